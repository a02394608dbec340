// `zorv converge-workspaces [names...]`: the named workspaces (or every one
// but main) merged into main, the report printed as JSON or as the coloured
// text form.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/escalation_text.hpp"
#include "cli/output.hpp"
#include "cli/work_handlers.hpp"
#include "core/convergence/report.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/converge_workspaces.hpp"
#include "core/repo/pending.hpp"
#include "core/repo/workspaces.hpp"

namespace zorv::cli {

namespace {

std::unexpected<CommandError> failed(const ZorvError& e) {
  return std::unexpected(CommandError(e));
}

std::string render_step(const Context& ctx, const MergeStepResult& step) {
  std::string out =
      "    " + safe_text(step.left_spec) + " <- " + safe_text(step.right_spec) +
      fmt::format(": {} auto-merged, {} conflicts [", step.auto_merged, step.conflicts) +
      (step.clean ? ctx.green("clean") : ctx.red("conflicts")) + "]\n";
  if (step.error) out += "      error: " + ctx.red(safe_text(*step.error)) + "\n";
  return out;
}

// Each conflicted file with the workspace whose work met it, and what to do:
// escalations kept for resolve are settled there and taken by the next run;
// otherwise the way on is converge-all, which merges the same sealed spec
// work language-aware and keeps what it cannot settle, or, for work of no
// spec, a run with the escalate strategy, which keeps them here.
std::string way_on(const Context& ctx, const ConvergeAllReport& report, bool dry_run, bool kept) {
  std::string listed;
  for (const MergeStepResult& step : report.merges) {
    for (const std::string& path : step.conflict_files) {
      listed += "    " + safe_text(path) + " (workspace " + safe_text(step.right_spec) + ")\n";
    }
  }
  // A conflict of the converged tree as a whole is no step's.
  if (listed.empty()) {
    for (const PipelineEscalation& e : report.escalations) listed += "    " + safe_text(e.file_path) + "\n";
  }
  const std::string nothing = dry_run ? "An apply would write nothing to main" : "Nothing was applied to main";
  if (listed.empty()) {
    return "\n  " + nothing + ": fix what the error above names, then run " + ctx.cyan("zorv converge-workspaces") +
           " again.\n";
  }
  if (kept) {
    return "\n  " + ctx.red("conflicts:") + "\n" + listed + "\n  " + nothing + "; the conflicts are kept for " +
           ctx.cyan("zorv resolve") + ".\n  Settle each with " + ctx.cyan("zorv resolve <file> --accept <choice>") +
           ", then run " + ctx.cyan("zorv converge-workspaces") + " again.\n";
  }
  return "\n  " + ctx.red("conflicts:") + "\n" + listed + "\n  " + nothing + ", and these conflicts are not kept for " +
         ctx.cyan("zorv resolve") + ".\n  Run " + ctx.cyan("zorv converge-all --apply") +
         ": it merges the same spec work language-aware and keeps what it\n  cannot settle for " +
         ctx.cyan("zorv resolve") + ". For work of no spec, run " +
         ctx.cyan("zorv converge-workspaces --strategy escalate") + ",\n  which keeps them for " +
         ctx.cyan("zorv resolve") + ".\n";
}

std::string render_report(const Context& ctx, const ConvergeAllReport& report, bool dry_run, bool kept) {
  const std::size_t count = report.merge_order.size();
  std::string out = std::string(dry_run ? "[dry-run] " : "") +
                    fmt::format("workspace convergence: {} workspace(s) into main\n", count);
  out += "  strategy: " + ctx.cyan(safe_text(report.strategy)) +
         ", clean: " + (report.is_clean ? ctx.green("yes") : ctx.red("no")) +
         ", applied: " + (report.applied ? "true" : "false") + "\n";
  if (!report.merges.empty()) {
    out += "\n  merge steps:\n";
    for (const MergeStepResult& step : report.merges) out += render_step(ctx, step);
  }
  if (!report.files_changed.empty()) {
    out += fmt::format("\n  files changed: {}\n", report.files_changed.size());
    for (const std::string& path : report.files_changed) out += "    " + safe_text(path) + "\n";
  }
  if (!report.warnings.empty()) {
    out += "\n  warnings:\n";
    for (const std::string& w : report.warnings) out += "    " + ctx.yellow(safe_text(w)) + "\n";
  }
  if (!report.escalations.empty()) {
    out += fmt::format("\n  escalations: {}\n", report.escalations.size());
    for (const PipelineEscalation& e : report.escalations) {
      out += escalation_block(ctx, e, "    ", kept ? next_for_kept(ctx, e) : next_for_unkept(ctx, e.file_path));
    }
  }
  if (!report.is_clean) out += way_on(ctx, report, dry_run, kept);
  if (report.applied) {
    // The apply seals its result itself: a seal asked for here would find
    // nothing left to record.
    out += "\n  " + ctx.green("Changes applied to main workspace and sealed.") + " Run " + ctx.cyan("zorv finish") +
           " to commit the converged result.\n";
  }
  return out;
}

void print_converge_workspaces_report(const Context& ctx, const ConvergeAllReport& report,
                                      std::string_view format, bool dry_run, bool kept) {
  if (format == "json") {
    auto text = json::checked_dump_pretty(to_json(report));
    ctx.write_out((text ? *text : std::string()) + "\n");
    return;
  }
  ctx.write_out(render_report(ctx, report, dry_run, kept));
}

}  // namespace

CommandResult cmd_converge_workspaces(const Context& ctx,
                                      const Commands::ConvergeWorkspaces& args) {
  const std::string format = resolve_format(args.format, ctx, "json");
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return failed(repo.error());

  std::vector<std::string> names = args.workspaces;
  if (names.empty()) {
    auto rows = list_workspaces(*repo);
    if (!rows) return failed(rows.error());
    for (const WorkspaceInfo& row : *rows) {
      if (!row.is_main) names.push_back(row.name);
    }
  }
  if (names.empty()) {
    ctx.write_out(
        format == "json"
            ? "{\"status\":\"no_workspaces\",\"message\":\"No non-main workspaces found\"}\n"
            : "No non-main workspaces found to converge.\n");
    return {};
  }

  std::unique_ptr<Spinner> spinner;
  if (format != "json") spinner = make_spinner(ctx, "converging workspaces...");
  auto report = converge_workspaces(*repo, names, args.strategy, args.dry_run);
  if (spinner) spinner->finish_and_clear();
  if (!report) return failed(report.error());
  // Escalations of an apply run in main are kept for resolve there, as
  // converge-all keeps its own; the next run takes what was settled.
  const bool kept = !args.dry_run && !report->applied && !report->escalations.empty() && repo->workspace() == "main";
  if (kept) {
    auto stored = update_pending_escalations(
        repo->state_dir(),
        [&](std::vector<PipelineEscalation>& list) -> Result<void> {
          list = report->escalations;
          return {};
        },
        "main");
    if (!stored) return failed(stored.error());
  }
  print_converge_workspaces_report(ctx, *report, format, args.dry_run, kept);
  // Nothing applied is no success: the report is out, what is left is the
  // status and one line saying so.
  if (args.dry_run || report->applied || report->is_clean) return {};
  std::size_t conflicted = 0;
  std::vector<std::string> failed;
  for (const MergeStepResult& step : report->merges) {
    conflicted += step.conflict_files.size();
    if (step.error) failed.push_back(step.right_spec);
  }
  // A conflict of the converged tree as a whole (a file where another
  // workspace put a directory) is no step's.
  if (conflicted == 0 && failed.empty()) conflicted = report->escalations.size();
  if (conflicted == 0) {
    return command_error(fmt::format(
        "nothing was applied to main: the merge of workspace(s) {} failed — fix what its error names, then "
        "run `zorv converge-workspaces` again",
        fmt::join(failed, ", ")));
  }
  if (kept) {
    return command_error(fmt::format(
        "nothing was applied to main: {} conflicted file(s), kept for `zorv resolve` — settle each with `zorv "
        "resolve <file> --accept <choice>`, then run `zorv converge-workspaces` again",
        conflicted));
  }
  return command_error(fmt::format(
      "nothing was applied to main: {} conflicted file(s) — run `zorv converge-all --apply`, then settle "
      "what it escalates with `zorv resolve` (for work of no spec, `zorv converge-workspaces --strategy "
      "escalate` keeps them for it)",
      conflicted));
}

}  // namespace zorv::cli
