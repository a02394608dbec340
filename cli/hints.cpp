#include "cli/hints.hpp"

#include <array>
#include <filesystem>
#include <system_error>

namespace zorv::cli {

namespace {

struct HintRow {
  std::string_view phrase;
  std::string_view hint;
};

// Tried in order; the first phrase found in the message decides.
constexpr std::array<HintRow, 16> kRows = {{
    {"not a zorv repository", "run `zorv init` to create one"},
    {".zorv/ already exists", "this directory already has zorv initialized — use `zorv uninit` first to start fresh"},
    {"no changes to seal",
     "your working directory matches the last seal. This can happen if:\n"
     "  — another agent in the same directory sealed your files first\n"
     "  — your changes were already captured by a previous seal\n"
     "  Use `--allow-empty` to create a metadata-only seal."},
    {"seal not found", "use `zorv log` to see available seal IDs (prefix match supported)"},
    {"spec not found", "use `zorv spec status` to see available specs, or try a different slug/ID prefix"},
    {"multiple specs match", "use the full spec ID (12 hex chars) to disambiguate"},
    {"agent not found", "use `zorv agent list` to see registered agents"},
    // The lock goes away when its holder exits; removing a held lock would
    // let two writers run at once, so never suggest deleting it.
    {"could not acquire repository lock",
     "another zorv process holds `.zorv/zorv.lock` — wait for it to finish, then retry"},
    {"no git repository found", "run `git init` first, then `zorv init`"},
    {"unresolved conflicts", "re-run with `zorv finish --auto` to auto-resolve"},
    {"push rejected", "pull first with `zorv pull`, resolve, then push again"},
    {"Push rejected", "pull first with `zorv pull`, resolve, then push again"},
    {"histories diverged", "use `zorv converge-all --apply` to merge diverged branches after pulling"},
    {"remote not found", "use `zorv remote list` to see configured remotes"},
    {"path rejected (traversal)",
     "zorv does not allow absolute paths or `..` — use relative paths within the project"},
    {"decompression bomb", "this object decompresses beyond the safety limit — it may be corrupted"},
}};

// A spec that already exists, met from inside a workspace: show how to seal
// onto it there.
std::optional<std::string> workspace_hint(std::string_view message) {
  if (message.find("already exists") == std::string_view::npos) return std::nullopt;
  constexpr std::string_view kMarker = "spec '";
  const std::size_t at = message.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + kMarker.size();
  const std::size_t end = message.find('\'', start);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view spec_id = message.substr(start, end - start);

  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  // A directory of that name counts too; a missing or unreadable entry does not.
  if (!std::filesystem::exists(std::filesystem::status(here / ".zorv-workspace", ec))) return std::nullopt;
  return "this spec is assigned to your workspace — use it with:\n  zorv seal -s \"your summary\" --spec " +
         std::string(spec_id);
}

}  // namespace

std::optional<std::string> error_hint(std::string_view message) {
  for (const HintRow& row : kRows) {
    if (message.find(row.phrase) != std::string_view::npos) return std::string(row.hint);
  }
  return workspace_hint(message);
}

}  // namespace zorv::cli
