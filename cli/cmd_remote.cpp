// `zorv remote`: directory remotes — creating one, naming them in
// .zorv/config.json and comparing HEADs.

#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "cli/admin_handlers.hpp"
#include "cli/hints.hpp"
#include "cli/output.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/sync.hpp"
#include "core/repo/remotes.hpp"

namespace zorv::cli {

namespace {

// A side that has no HEAD yet is shown as "(none)" and is not treated as an error.
std::string head_text(const std::optional<std::string>& head) {
  return head ? std::string(short_id(*head)) : std::string("(none)");
}

// Works without opening a repository, so a remote can be created from a directory that is not a
// project.
CommandResult cmd_remote_init(const Context& ctx, const RemoteCommands::Init& a) {
  if (auto r = remote_init(a.path); !r) return std::unexpected(CommandError(r.error()));
  ctx.write_out(fmt::format("initialized bare remote at {}\n", a.path.string()));
  return {};
}

// The confirmation is printed only after remote_add succeeded. The name and path come from the
// user, so they pass through safe_text for display, while remote_add gets them unaltered.
CommandResult cmd_remote_add(const Context& ctx, const RemoteCommands::Add& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  if (auto r = remote_add(*repo, a.name, a.path); !r)
    return std::unexpected(CommandError(r.error()));
  ctx.write_out(fmt::format("remote '{}' added → {}\n", safe_text(a.name), safe_text(a.path)));
  return {};
}

CommandResult cmd_remote_remove(const Context& ctx, const RemoteCommands::Remove& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  if (auto r = remote_remove(*repo, a.name); !r) return std::unexpected(CommandError(r.error()));
  ctx.write_out(fmt::format("remote '{}' removed\n", safe_text(a.name)));
  return {};
}

// Listing changes nothing, so the repository is opened read-only, as it is for the status command.
CommandResult cmd_remote_list(const Context& ctx) {
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto remotes = remote_list(*repo);
  if (!remotes) return std::unexpected(CommandError(remotes.error()));
  // An empty list gets a message of its own, since the loop below would print nothing.
  if (remotes->empty()) {
    ctx.write_out("no remotes configured\n");
    return {};
  }
  std::string out;
  for (const auto& [name, entry] : *remotes) out += fmt::format("  {}\t{}\n", safe_text(name), safe_text(entry.path));
  ctx.write_out(out);
  return {};
}

// Prints both HEADs and how far the two sides are apart. The JSON form returns early with the
// status alone; the advice on a fork belongs to the text form. With 2 ahead and 0 behind there is
// no fork, so no advice is printed.
CommandResult cmd_remote_status(const Context& ctx, const RemoteCommands::Status& a) {
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto status = remote_status(*repo, a.remote);
  if (!status) return std::unexpected(CommandError(status.error()));
  if (a.format == "json") return admin::print_json(ctx, to_json(*status));
  std::string out = fmt::format("remote '{}' → {}\n", safe_text(status->name), safe_text(status->path));
  out += fmt::format("  local HEAD:  {}\n", head_text(status->local_head));
  out += fmt::format("  remote HEAD: {}\n", head_text(status->remote_head));
  out += fmt::format("  ahead:  {}\n", status->ahead);
  out += fmt::format("  behind: {}\n", status->behind);
  // Seals on both sides since the last one they share: a pull cannot
  // fast-forward, and once the remote's seals are here, pulling again
  // changes nothing.
  if (status->ahead > 0 && status->behind > 0) {
    // If the remote's HEAD seal can be loaded here, its seals were already pulled and advising
    // another pull would not help, so the other hint is used. The check of remote_head comes first
    // because it may be empty and must not be dereferenced then.
    const bool pulled = status->remote_head && repo->load_seal(*status->remote_head).has_value();
    out += "  forked: " +
           (pulled ? std::string(hint::kPulledFork)
                   : std::string("both sides sealed since the last seal they share; `zorv pull` brings the "
                                 "remote's seals here (its HEAD stays), then merge them with "
                                 "`zorv converge-all --apply`")) +
           "\n";
  }
  ctx.write_out(out);
  return {};
}

}  // namespace

// Hands the parsed subcommand to its handler and returns that handler's result unchanged.
CommandResult run_remote_command(const Context& ctx, const RemoteCommands& group) {
  return std::visit(
      [&](const auto& sub) -> CommandResult {
        using T = std::decay_t<decltype(sub)>;
        // The choice is made at compile time, because each handler accepts only its own argument
        // type and the branches not taken must not be instantiated. The last else stands for the
        // status command, so a new subcommand needs its own branch before it, or its type will not
        // fit cmd_remote_status.
        if constexpr (std::is_same_v<T, RemoteCommands::Init>) return cmd_remote_init(ctx, sub);
        else if constexpr (std::is_same_v<T, RemoteCommands::Add>) return cmd_remote_add(ctx, sub);
        else if constexpr (std::is_same_v<T, RemoteCommands::Remove>) return cmd_remote_remove(ctx, sub);
        else if constexpr (std::is_same_v<T, RemoteCommands::List>) return cmd_remote_list(ctx);
        else return cmd_remote_status(ctx, sub);
      },
      group.value);
}

}  // namespace zorv::cli
