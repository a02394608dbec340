// `zorv workspace`: parallel workspaces, their spec assignments and their
// removal after a confirmation.

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cli/admin_handlers.hpp"
#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/workspaces.hpp"
#include "core/foundation/text.hpp"
#include "core/repo/lifecycle.hpp"

namespace zorv::cli {

namespace {

// Folds only the ASCII letters A to Z, so "Done" becomes "done"; every other byte, including those
// of multi-byte UTF-8 characters, passes through unchanged, and the locale plays no part.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Paths and heads come from the workspaces' records, which a copied state
// directory can fill with anything: shown escaped.
std::string location_of(const WorkspaceInfo& info) { return info.is_main ? std::string(".") : safe_text(info.path); }

// The workspace is created and reported before any spec is looked at, so an error from the later
// steps ends the command with the workspace already in place.
CommandResult cmd_workspace_create(const Context& ctx, const WorkspaceCommands::Create& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto info = create_workspace(*repo, a.name, a.path, a.from);
  if (!info) return std::unexpected(CommandError(info.error()));
  ctx.write_out(fmt::format("{} Created workspace '{}' at {}\n", ctx.green(glyph::kPass), info->name, info->path));
  if (!a.specs) return {};

  auto specs = list_specs(*repo);
  if (!specs) return std::unexpected(CommandError(specs.error()));
  std::uint64_t assigned = 0;
  const std::string& selection = *a.specs;
  // One '*' anywhere turns the whole selection into a single pattern. The stars are dropped and
  // what remains is searched for as a substring of each id, so "auth*" also picks "web-auth-2". A
  // lone "*" leaves an empty text, which is found in every id and so selects all specs.
  if (selection.find('*') != std::string::npos) {
    std::string core_text;
    for (char c : selection)
      if (c != '*') core_text += c;
    for (const auto& spec : *specs) {
      if (spec.id.find(core_text) == std::string::npos) continue;
      // Here the ids come from the repository's own list, so a failed assignment ends the command
      // at once; specs assigned in earlier rounds are not undone.
      if (auto r = assign_spec_to_workspace(*repo, spec.id, info->name); !r) {
        return std::unexpected(CommandError(r.error()));
      }
      ++assigned;
    }
  } else {
    // Walks a comma-separated list of ids: "a, b,,c" gives "a", "b" and "c", because pieces are
    // trimmed and empty ones skipped. The view points into the selection, which outlives the loop.
    std::string_view rest = selection;
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view piece = text::trim(rest.substr(0, comma));
      if (!piece.empty()) {
        // A typed id that cannot be assigned only earns a warning, and the remaining ids are still
        // tried.
        if (auto r = assign_spec_to_workspace(*repo, piece, info->name); r) {
          ++assigned;
        } else {
          ctx.write_err(fmt::format("  {}: {}\n", ctx.yellow("warning"), r.error().message()));
        }
      }
      // The last piece has no comma after it. This test must come before the next line, since npos
      // + 1 wraps to 0, which would remove nothing and repeat the loop forever.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Assigning nothing is a warning and not an error: the workspace exists, so the command still
  // succeeds.
  if (assigned == 0) {
    ctx.write_err(fmt::format("  {}: no specs matched pattern '{}'\n", ctx.yellow("warning"), selection));
  } else {
    ctx.write_out(fmt::format("{} Assigned {} spec{} to workspace '{}'\n", ctx.green(glyph::kPass), assigned,
                          plural(assigned), a.name));
  }
  return {};
}

CommandResult cmd_workspace_list(const Context& ctx, const WorkspaceCommands::List& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto list = list_workspaces(*repo);
  if (!list) return std::unexpected(CommandError(list.error()));
  // Checked before the empty case, so a JSON reader gets an array even when there are no
  // workspaces, not the plain sentence below.
  if (a.format == "json") return admin::print_json(ctx, json::record_array(*list));
  if (list->empty()) {
    ctx.write_out("No workspaces found.\n");
    return {};
  }
  std::string out;
  for (const auto& ws : *list) {
    // The widths 20 and 25 only pad; a longer name or path is printed whole and pushes the later
    // columns to the right.
    out += fmt::format("  {:<20} {:<25} {} specs{}\n", safe_text(ws.name), location_of(ws), ws.spec_count,
                       ws.is_main ? "  base workspace" : "");
  }
  ctx.write_out(out);
  return {};
}

CommandResult cmd_workspace_status(const Context& ctx, const WorkspaceCommands::Status& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  // Without a name the command describes the workspace this repository was opened in.
  const std::string target = a.name.value_or(repo->workspace());
  auto list = list_workspaces(*repo);
  if (!list) return std::unexpected(CommandError(list.error()));
  // Points into the list, which must therefore stay alive and unchanged until the last use of the
  // pointer below.
  const WorkspaceInfo* found = nullptr;
  for (const auto& ws : *list)
    if (ws.name == target) found = &ws;
  if (!found) return command_error(fmt::format("workspace '{}' not found", safe_text(target)));
  // The JSON form ends here with the workspace's record alone; the spec rows below belong to the
  // text form.
  if (a.format == "json") return admin::print_json(ctx, to_json(*found));

  std::string out = fmt::format("Workspace: {}\n", ctx.bold_cyan(safe_text(found->name)));
  out += fmt::format("  Path:       {}\n", location_of(*found));
  out += fmt::format("  Specs:      {}\n", found->spec_count);
  out += fmt::format("  HEAD seal:  {}\n", safe_text(found->head_seal.value_or("(none)")));
  if (found->is_main) out += "  Type:       base workspace\n";
  ctx.write_out(out);

  auto specs = list_specs(*repo);
  if (!specs) return std::unexpected(CommandError(specs.error()));
  std::string rows;
  for (const auto& spec : *specs) {
    // A spec with no workspace of its own counts as the base workspace's, so it shows up when the
    // base is asked for and under no other workspace.
    const bool mine = spec.workspace ? *spec.workspace == target : found->is_main;
    if (!mine) continue;
    rows += fmt::format("    {} — {} [{}]\n", safe_text(spec.id), safe_text(spec.title), lower(display_name(spec.status)));
  }
  if (!rows.empty()) ctx.write_out("\n  Specs:\n" + rows);
  return {};
}

CommandResult cmd_workspace_delete(const Context& ctx, const WorkspaceCommands::Delete& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  // What would be refused whatever the answer is refused before asking.
  if (auto deletable = check_workspace_deletable(*repo, a.name); !deletable) {
    return std::unexpected(CommandError(deletable.error()));
  }
  // Forcing skips only the question. The check above and the refusal over unsealed changes below
  // still apply, the latter unless discarding was asked for separately.
  if (!a.force) {
    std::string question =
        ctx.yellow(fmt::format("About to delete workspace '{}'. This removes workspace state.", a.name)) + "\n";
    if (!a.keep_files) question += ctx.yellow("  The parallel working directory will also be removed.") + "\n";
    question += "Continue? [y/N] ";
    // Two layers: an error means no answer could be obtained and is passed on, while a false value
    // is a real "no" and goes through the declined path, which is given the flag that avoids the
    // question.
    auto yes = confirm(ctx, question);
    if (!yes) return std::unexpected(yes.error());
    if (!*yes) return declined(ctx, "Aborted.", "--force");
  }
  // The core removes a directory only when it is this workspace's own
  // (matching pointer, not the project root or above it), and not while it
  // holds changes no seal records unless they are explicitly discarded.
  auto kept = delete_workspace(
      *repo, a.name, WorkspaceDeletion{.keep_files = a.keep_files, .discard_unsealed = a.discard_unsealed});
  if (!kept) return std::unexpected(CommandError(kept.error()));
  // Success of the call is not yet a deletion: a filled inner value means the workspace was kept
  // and carries its unsealed changes, which go into the refusal. Only an empty one leads to the
  // message below.
  if (*kept) {
    return command_error(fmt::format("{}, or run `zorv workspace delete {} --discard-unsealed` to delete "
                                     "the workspace and lose them (--keep-files keeps the directory)",
                                     unsealed_refusal(a.name, (*kept)->unsealed), a.name));
  }
  ctx.write_out(fmt::format("Workspace '{}' deleted.\n", a.name));
  return {};
}

}  // namespace

// Picks the handler at compile time from the type of the record held. The final else stands for
// Delete, so an alternative added to the variant without its own branch fails to compile there
// instead of running the wrong command.
CommandResult run_workspace_command(const Context& ctx, const WorkspaceCommands& group) {
  return std::visit(
      [&](const auto& sub) -> CommandResult {
        using T = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<T, WorkspaceCommands::Create>) return cmd_workspace_create(ctx, sub);
        else if constexpr (std::is_same_v<T, WorkspaceCommands::List>) return cmd_workspace_list(ctx, sub);
        else if constexpr (std::is_same_v<T, WorkspaceCommands::Status>) return cmd_workspace_status(ctx, sub);
        else return cmd_workspace_delete(ctx, sub);
      },
      group.value);
}

}  // namespace zorv::cli
