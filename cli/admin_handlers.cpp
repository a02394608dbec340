/*
 * Shared helpers that print JSON, pad text and settle where a command may work. local_state_dir
 * calls place_usable first, so a broken pointer gives its own error and not the one for missing
 * state.
 */
#include "cli/admin_handlers.hpp"

#include <fmt/format.h>

#include "cli/output.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"

namespace zorv::cli::admin {

CommandResult print_json(const Context& ctx, const json::Json& value) {
  // The text is rendered in full before anything is written, so a failure leaves no partial
  // output.
  auto text = json::checked_dump_pretty(value);
  if (!text) return std::unexpected(CommandError(text.error()));
  ctx.write_out(*text + "\n");
  return {};
}

bool in_workspace_directory(const Context& ctx) { return ctx.location().followed(); }

CommandResult place_usable(const Context& ctx) {
  auto usable = ctx.location().usable();
  if (!usable) return std::unexpected(CommandError(usable.error()));
  return {};
}

std::expected<std::filesystem::path, CommandError> local_state_dir(const Context& ctx) {
  if (auto usable = place_usable(ctx); !usable) return std::unexpected(std::move(usable.error()));
  auto dir = ctx.cwd / ".zorv";
  if (!path_exists(dir) || in_workspace_directory(ctx)) return std::unexpected(no_local_state());
  return dir;
}

std::string pad_right(std::string_view text, std::size_t width) { return fmt::format("{:<{}}", text, width); }

std::string megabytes(std::uint64_t bytes) {
  // Divides by 1024 * 1024: 1572864 bytes gives 1.5.
  return fmt::format("{:.1f}", static_cast<double>(bytes) * (1.0 / 1048576.0));
}

}  // namespace zorv::cli::admin
