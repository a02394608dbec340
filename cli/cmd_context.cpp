// `zorv context`: the project state an agent reads before it works, in the
// chosen format, followed by the context token the seal command checks.

#include <fmt/format.h>

#include <ctime>
#include <string>
#include <vector>

#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "cli/risk.hpp"
#include "cli/work_handlers.hpp"
#include "core/integrations/agent_rules.hpp"
#include "core/records/context.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/reports.hpp"
#include "core/foundation/text.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;

// Builds one report on the state of the repository and prints it in the requested format.
// run_context opens the repository read-only, turns the arguments into a scope and a filter, and
// passes both to zorv::context. The resulting report goes to render_human, a one-line summary, a
// formatter or pretty JSON, and the small helpers colour and pad the cells of the human form. The
// context token is written last, so a run that fails earlier does not touch it.
std::string status_word(SpecStatus status) { return text::to_lower(display_name(status)); }

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when a status is added. Such a value would still be shown, uncoloured, by the last return.
std::string status_cell(const Context& ctx, SpecStatus status) {
  const std::string word = status_word(status);
  switch (status) {
    case SpecStatus::Pending: return ctx.dim(word);
    case SpecStatus::InProgress: return ctx.yellow(word);
    case SpecStatus::Complete: return ctx.green(word);
    case SpecStatus::Blocked: return ctx.red(word);
  }
  return word;
}

// A painted cell padded to `width` visible characters of its plain text.
std::string cell(const std::string& painted, std::string_view plain, std::size_t width) {
  // The width is counted on the plain text because colour codes in the painted one take no room on
  // screen. `pending` has 7 characters, so a width of 14 adds 7 spaces; a text that is too long is
  // not cut and pushes the rest of its row to the right.
  const std::size_t n = text::count_chars(plain);
  return n >= width ? painted : painted + std::string(width - n, ' ');
}

// The line character takes several bytes in UTF-8, so it is appended as a string 60 times; the
// fill constructor of std::string repeats only a single char.
std::string divider(const Context& ctx) {
  std::string line;
  for (int i = 0; i < 60; ++i) line += "─";
  return "  " + ctx.dim(line) + "\n";
}

// Sections are appended in a fixed order, and those with nothing to say are left out; the header
// and the working state appear in every report. Where safe_text is used, it runs inside the paint
// call, so it sees the recorded text and not the colour codes added around it.
std::string render_human(const Context& ctx, const ContextOutput& r) {
  std::string out = "\n";
  {
    // A missing workspace and one named main both show as `project`, giving a header such as `|
    // project | 12 tracked`.
    const std::string label = (r.workspace && *r.workspace != "main") ? safe_text(*r.workspace) : "project";
    std::string meta = fmt::format("| {} | {} tracked", label, r.tracked_files);
    if (r.all_specs && !r.all_specs->empty()) {
      meta += fmt::format(" | {} spec{}", r.all_specs->size(), plural(r.all_specs->size()));
    }
    out += "  " + ctx.bold_green("zorv context") + " " + ctx.dim(meta) + "\n";
  }

  if (r.session_summary) {
    out += "\n  " + ctx.bold_green("SESSION COMPLETE") + " " + safe_text(r.session_summary->headline) + "\n";
    out += fmt::format("  {} file(s) changed. {}\n", r.session_summary->files_changed,
                       safe_text(r.session_summary->message));
  }

  if (r.active_spec) {
    const Spec& s = *r.active_spec;
    out += "\n  " + ctx.bold("spec:") + " " + ctx.cyan(safe_text(s.id)) + (s.slug.empty() ? "" : "  " + ctx.dim(safe_text(s.slug))) +
           " " + ctx.dim("(" + status_word(s.status) + ")") + "\n";
    if (!s.title.empty()) out += "        " + safe_text(s.title) + "\n";
  }

  // A report with an active spec has shown that spec just above, so the table is skipped, although
  // the header still counts all the specs.
  if (r.all_specs && !r.all_specs->empty() && !r.active_spec) {
    out += "\n  " + ctx.bold("Specs") + "\n" + divider(ctx);
    for (const Spec& s : *r.all_specs) {
      // The name, status word and claimant are kept unpainted in variables of their own because
      // cell needs the plain text to measure and the painted one to print.
      const std::string name = safe_text(s.slug.empty() ? s.id : s.id + " " + s.slug);
      const std::string word = status_word(s.status);
      const std::string claimant = safe_text(s.claimed_by.value_or("unclaimed"));
      const std::string seals =
          s.sealed_by.empty() ? std::string() : fmt::format("{} seal{}", s.sealed_by.size(), plural(s.sealed_by.size()));
      out += "  " + cell(ctx.cyan(name), name, 30) + " " + cell(status_cell(ctx, s.status), word, 14) + " " +
             cell(ctx.dim(claimant), claimant, 16) + " " + (seals.empty() ? seals : ctx.dim(seals)) + "\n";
    }
  }

  if (!r.unclaimed_specs.empty()) {
    out += "\n  " + ctx.bold("Unclaimed") + " " + ctx.dim(fmt::format("({} available)", r.unclaimed_specs.size())) + "\n";
    for (const UnclaimedSpec& u : r.unclaimed_specs) {
      out += "    " + ctx.cyan(safe_text(u.id)) + " " + ctx.dim(safe_text(u.title)) + "\n";
    }
  }

  {
    const WorkingStateSummary& w = r.working_state;
    std::string state;
    if (w.clean) {
      state = ctx.green("clean");
    } else {
      // Only counts above zero become parts, and the separator goes before each part but the
      // first. Two new files and one deleted file give `+2 new, -1 deleted`.
      std::vector<std::string> parts;
      if (!w.new_files.empty()) parts.push_back(ctx.green(fmt::format("+{} new", w.new_files.size())));
      if (!w.modified_files.empty()) parts.push_back(ctx.yellow(fmt::format("~{} modified", w.modified_files.size())));
      if (!w.deleted_files.empty()) parts.push_back(ctx.red(fmt::format("-{} deleted", w.deleted_files.size())));
      for (std::size_t i = 0; i < parts.size(); ++i) state += (i == 0 ? "" : ", ") + parts[i];
    }
    out += "\n  " + ctx.bold("Working state:") + " " + state + "\n";
  }

  if (r.pending_changes && r.pending_changes->files_changed != 0) {
    const DiffSummary& p = *r.pending_changes;
    out += fmt::format("  {} {} file(s) changed ({}, {})\n", ctx.bold("Pending:"), p.files_changed,
                       ctx.green(fmt::format("+{}", p.total_additions)), ctx.red(fmt::format("-{}", p.total_deletions)));
  }

  if (r.seal_nudge) out += "  " + ctx.bold_yellow("Nudge:") + " " + safe_text(r.seal_nudge->message) + "\n";

  if (!r.recent_seals.empty()) {
    out += "\n  " + ctx.bold("Recent Seals") + "\n" + divider(ctx);
    for (const SealSummary& s : r.recent_seals) {
      // An id shorter than eight characters is taken whole; substr throws only when the start lies
      // past the end.
      out += fmt::format("  {}  {}  {}  {} file{}", ctx.yellow(s.id.substr(0, 8)), ctx.cyan(safe_text(s.agent)),
                         safe_text(s.summary), s.files_changed, plural(s.files_changed));
      if (s.spec_id) out += "  " + ctx.dim(safe_text(*s.spec_id));
      out += "\n";
    }
  }

  // A score of 0 does not hide the section while factors are listed; both have to be empty for
  // that.
  if (r.integration_risk.score != 0 || !r.integration_risk.factors.empty()) {
    out += fmt::format("\n  {} {} (score: {})\n", ctx.bold("Risk:"), color_risk_level(ctx, r.integration_risk.level),
                       r.integration_risk.score);
    for (const std::string& f : r.integration_risk.factors) out += "    " + ctx.dim("-") + " " + safe_text(f) + "\n";
  }

  if (r.convergence_recommended) {
    out += "\n  " + ctx.bold_yellow("CONVERGE:") + " Diverged branches detected. Run " + ctx.cyan("zorv converge-all") + ".\n";
  }

  if (!r.stale_specs.empty()) {
    out += "\n  " + ctx.bold_yellow("Stale:") + " " + ctx.dim(fmt::format("{} spec(s) inactive", r.stale_specs.size())) + "\n";
  }

  if (!r.file_scope_violations.empty()) {
    out += fmt::format("\n  {} {} violation(s)\n", ctx.bold_red("Scope:"), r.file_scope_violations.size());
  }

  if (r.recommended_action) out += "\n  " + ctx.bold("Next:") + " " + safe_text(r.recommended_action->message) + "\n";

  out += "\n";
  return out;
}

}  // namespace

CommandResult run_context(const Context& ctx, const Commands::Context& args, const std::string& format) {
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  note_interrupted_writes(ctx, repo->state_dir());

  // A spec takes precedence over for_agent, and with neither the report covers the whole project.
  ContextScope scope = ContextScope::all();
  if (args.spec) {
    scope = ContextScope::for_spec(*args.spec);
  } else if (args.for_agent) {
    scope = ContextScope::for_agent(*args.for_agent);
  }

  ContextFilter filter;
  // The names are matched exactly, so `Complete` is refused. An unknown name ends the command
  // before any report is built, instead of being dropped and giving an unfiltered report.
  if (args.status) {
    if (*args.status == "in-progress") {
      filter.status = TaskStatus::InProgress;
    } else if (*args.status == "complete") {
      filter.status = TaskStatus::Complete;
    } else if (*args.status == "blocked") {
      filter.status = TaskStatus::Blocked;
    } else {
      return command_error("unknown status filter: '" + *args.status +
                           "' (use in-progress, complete, or blocked)");
    }
  }
  // This is separate from for_agent above: that one selects the scope, while this one goes into
  // the filter, and both can be given in one run.
  filter.agent = args.agent;
  // The filter's workspace is left unset when running from main; only a run in another workspace
  // passes its own name.
  if (repo->workspace() != "main") filter.workspace = repo->workspace();

  auto report = zorv::context(*repo, scope, args.seal_limit, filter);
  if (!report) return std::unexpected(CommandError(report.error()));

  // Brief and human are handled here by name; any other format is offered to make_formatter, and
  // one it has no formatter for ends up as pretty JSON.
  if (format == "brief") {
    // A report without pending changes and one whose summary has no files both print `changes:0`.
    // An unscoped run may read `scope:full tracked:12 changes:0 seals:3`.
    ctx.write_out(fmt::format("scope:{} tracked:{} changes:{} seals:{}\n",
                          report->active_spec ? safe_text(report->active_spec->id) : std::string("full"),
                          report->tracked_files,
                          report->pending_changes ? report->pending_changes->files_changed : 0,
                          report->recent_seals.size()));
  } else if (format == "human") {
    ctx.write_out(render_human(ctx, *report));
    // Only the human form adds these warnings; the other formats print the report alone, which
    // keeps their output parseable.
    print_diverged_branch_warnings(ctx, *repo);
  } else if (auto formatter = make_formatter(format, ctx)) {
    // The whole text is produced before any of it is written, here and in the JSON branch, so a
    // failed conversion prints no partial report.
    auto text = formatter->format_context(*report);
    if (!text) return std::unexpected(CommandError(text.error()));
    ctx.write_out(*text + "\n");
  } else {
    auto text = json::checked_dump_pretty(to_json(*report));
    if (!text) return std::unexpected(CommandError(text.error()));
    ctx.write_out(*text + "\n");
  }

  // Every failure above returns first, so the token is written only after a report went out. The
  // repository was opened read-only, which is why this call takes the location and not `repo`.
  discard_result(
      write_context_token(ctx.location(), static_cast<std::int64_t>(std::time(nullptr))),
      "the token only reminds agents; a state directory that cannot take it fails no report");
  return {};
}

}  // namespace zorv::cli
