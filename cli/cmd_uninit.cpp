// `zorv uninit` (and its older name `uninstall`): removes zorv from a
// project, leaving source files and git alone.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "cli/admin_handlers.hpp"
#include "cli/output.hpp"
#include "cli/project_commands.hpp"
#include "cli/prompt.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/integrations/hooks.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/repo/project.hpp"

namespace zorv::cli {

namespace {

// Reports through two channels: the result carries errors, and `proceed` carries the answer. The
// caller must check both, since a result without an error does not by itself mean yes. `proceed`
// is left untouched when the prompt fails.
CommandResult confirm_removal(const Context& ctx, bool keep_zorvignore, bool& proceed) {
  std::uint64_t seals = 0;
  std::uint64_t tracked = 0;
  // The counts are only for information. If the repository or its log cannot be read they stay 0
  // and the question is still asked, so a damaged store can be removed too.
  if (auto repo = Repository::open_at(ctx.location())) {
    if (auto log = head_log(*repo)) seals = log->size();
    if (auto state = repo->state()) tracked = state->tracked_count;
  }
  std::string prompt = "warning: this will remove zorv from this project\n";
  prompt += fmt::format("  .zorv/ directory ({} seal(s), {} tracked file(s))\n", seals, tracked);
  // Listed only when the file exists and is not being kept, so the prompt does not announce a
  // removal that will not take place.
  if (!keep_zorvignore && path_exists(ctx.cwd / ".zorvignore")) prompt += "  .zorvignore\n";
  prompt += "  framework hooks (CLAUDE.md sections, command files, AGENTS.md sections)\n";
  prompt += "\n";
  prompt += "  note: this does NOT affect git or your source files\n";
  ctx.write_err(prompt);

  auto answer = confirm(ctx, "continue? [y/N] ");
  if (!answer) return std::unexpected(answer.error());
  proceed = *answer;
  if (!proceed) return declined(ctx, "uninit cancelled", "--force");
  return {};
}

}  // namespace

CommandResult cmd_uninit(const Context& ctx, const Commands::Uninit& args) {
  const bool as_json = args.format == "json";
  // A workspace directory is never a project to remove, whatever stands
  // beside its pointer.
  if (auto usable = admin::place_usable(ctx); !usable) return usable;
  // Both output forms end as a failure. The text branch returns its refusal directly, so only the
  // JSON branch, which has already written its error object to standard output, reaches
  // silent_failure.
  if (!path_exists(ctx.cwd / ".zorv") || admin::in_workspace_directory(ctx)) {
    if (as_json) {
      json::Json j = json::Json::object();
      j["error"] = "no zorv repository found";
      ctx.write_out(json::dump_pretty(j) + "\n");
    } else {
      return refusal("error: no zorv repository found in current directory\n");
    }
    return silent_failure();
  }

  // --force skips the summary as well as the question. The JSON format does not imply it, so a
  // JSON run without --force still asks, with the summary on the error stream.
  if (!args.force) {
    bool proceed = false;
    if (auto r = confirm_removal(ctx, args.keep_zorvignore, proceed); !r) return r;
    if (!proceed) return {};
  }

  // The point of no return: everything before it only looks and asks. The .mcp.json entry is
  // handled after this has succeeded, and an error there counts as Untouched, so it cannot turn a
  // finished removal into a failure.
  auto result = uninstall(ctx.cwd, args.keep_zorvignore);
  if (!result) return std::unexpected(CommandError(result.error()));
  // The registration goes with the store; a file that cannot be read or
  // edited stays as it is.
  const McpJsonRemoval mcp = remove_mcp_json(ctx.cwd).value_or(McpJsonRemoval::Untouched);

  if (as_json) {
    auto text = json::checked_dump_pretty(to_json(*result));
    if (!text) return std::unexpected(CommandError(text.error()));
    ctx.write_out(*text + "\n");
    return {};
  }

  std::string out;
  // Each line depends on what was really done, so the list may be short or empty. In the lines for
  // hooks, "-" marks a deleted file and "~" one that stays without its zorv section.
  if (result->zorv_dir_removed) {
    out += fmt::format("removed .zorv/ ({} seal(s), {} tracked file(s))\n", result->seals_existed,
                       result->tracked_files);
  }
  if (result->zorvignore_removed) out += "removed .zorvignore\n";
  if (mcp == McpJsonRemoval::Removed) out += "removed .mcp.json\n";
  if (mcp == McpJsonRemoval::Updated) out += "  ~ .mcp.json (zorv server entry removed)\n";
  for (const auto& hook : result->hooks_removed) {
    for (const auto& f : hook.files_removed) out += fmt::format("  - {}\n", f);
    for (const auto& f : hook.files_updated)
      out += fmt::format("  ~ {} (zorv section removed)\n", f);
  }
  ctx.write_out(out);
  for (const auto& w : result->warnings) ctx.write_err(fmt::format("warning: {}\n", w));
  ctx.write_out(
      "\n"
      "zorv has been removed. your source files and git history are untouched.\n"
      "to reinitialize: zorv init\n");
  return {};
}

CommandResult cmd_uninstall(const Context& ctx, const Commands::Uninstall& args) {
  // The notice goes to the error stream, so JSON on standard output stays parseable. All three
  // options are handed on, which makes the old name behave just like `zorv uninit` from here.
  ctx.write_err(ctx.bold_yellow("notice:") +
                " `zorv uninstall` is deprecated — use `zorv uninit` instead\n");
  return cmd_uninit(ctx, Commands::Uninit{.force = args.force,
                                          .keep_zorvignore = args.keep_zorvignore,
                                          .format = args.format});
}

}  // namespace zorv::cli
