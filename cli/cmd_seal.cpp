// `zorv seal`: records the working tree's changes as a seal, with the
// reminders agents need (context run, spec link) and the report people read.

#include <fmt/format.h>

#include <ctime>
#include <string>
#include <vector>

#include "cli/identity.hpp"
#include "cli/output.hpp"
#include "cli/work_handlers.hpp"
#include "core/integrations/agent_rules.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/store/security.hpp"
#include "core/repo/lifecycle.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;

// Matches the exact, case-sensitive spelling. Any other text gives no value, which run_seal turns
// into a warning and InProgress, so "Complete" or "done" is sealed as in progress and not as
// complete.
std::optional<TaskStatus> seal_status(std::string_view text) {
  if (text == "in-progress") return TaskStatus::InProgress;
  if (text == "complete") return TaskStatus::Complete;
  if (text == "blocked") return TaskStatus::Blocked;
  return std::nullopt;
}

// The path goes through safe_text because file names come from the working tree and end up on a
// terminal; the marker is coloured separately so its escape codes stay intact.
std::string change_line(const Context& ctx, const FileChange& c) {
  std::string g;
  switch (c.change_type) {
    case ChangeType::Added: g = ctx.green("+"); break;
    case ChangeType::Modified: g = ctx.yellow("~"); break;
    case ChangeType::Deleted: g = ctx.red("-"); break;
  }
  return "    " + g + " " + safe_text(c.path) + "\n";
}

// Loading the spec only adds its slug. When the load fails or the slug is empty, the line falls
// back to the bare spec id, since the seal is already stored and the report must still name it.
std::string seal_line(const Context& ctx, const Repository& repo, const Seal& seal) {
  std::string line = ctx.bold_green("sealed") + " " + ctx.cyan(short_id(seal.id));
  if (seal.spec_id) {
    auto spec = repo.load_spec(*seal.spec_id);
    if (spec && !spec->slug.empty()) {
      line += "  spec: " + ctx.cyan(safe_text(*seal.spec_id)) + " (" + ctx.dim(safe_text(spec->slug)) + ")";
    } else {
      line += "  spec: " + ctx.cyan(safe_text(*seal.spec_id));
    }
  }
  return line + "\n";
}

// Both forms mean HEAD moved while the work was being done; is_clean only says whether the seals
// in between touched the same files. Without overlap one note with the count is enough, otherwise
// each shared file is listed. This is advice only: the seal exists by the time it prints.
std::string head_check_lines(const Context& ctx, const SealConflictWarning& w) {
  if (w.is_clean) {
    return fmt::format("  {} HEAD moved ({} intervening seal(s)), but no file overlap\n", ctx.dim("note:"),
                       w.intervening_seals.size());
  }
  std::string out =
      fmt::format("  {} HEAD moved, {} overlapping file(s):\n", ctx.bold_yellow("WARNING:"), w.overlapping_files.size());
  for (const std::string& f : w.overlapping_files) out += "    " + ctx.yellow("!") + " " + ctx.red(safe_text(f)) + "\n";
  out += "  consider running " + ctx.cyan("`zorv converge`") + " to reconcile\n";
  return out;
}

// Runs after the seal is stored, so nothing here can undo it or fail the command: lookups that
// fail just leave their part out. The main report is gathered in one string and written in one go;
// the skipped paths and the hint about early completion follow through write_err.
void print_report(const Context& ctx, const Repository& repo, const Commands::Seal& args, const Seal& seal,
                  const std::optional<SealConflictWarning>& head_warning) {
  std::string out = seal_line(ctx, repo, seal);
  if (head_warning) out += head_check_lines(ctx, *head_warning);
  out += "  " + ctx.dim("summary:") + " " + safe_text(seal.summary) + "\n";

  // These figures are the ones the caller passed on the command line, repeated and not measured.
  // The line is left out when none was given, and each count appears only if its own option was
  // set.
  if (args.tests_passed || args.tests_failed || args.linted) {
    out += "  " + ctx.dim("verified") + ":";
    if (args.tests_passed) out += " " + ctx.green(std::to_string(*args.tests_passed)) + " passed";
    if (args.tests_failed) out += " " + ctx.red(std::to_string(*args.tests_failed)) + " failed";
    if (args.linted) out += " " + ctx.green("linted");
    out += "\n";
  }

  out += fmt::format("  {} {} file(s)\n", ctx.dim("changes:"), seal.changes.size());
  for (const FileChange& c : seal.changes) out += change_line(ctx, c);

  // A convergence that was not attempted prints nothing; one that was tried without success shows
  // its message, or "incomplete" when it has none.
  if (seal.convergence && seal.convergence->attempted) {
    const SealConvergenceResult& cr = *seal.convergence;
    if (cr.succeeded) {
      out += fmt::format("  {} merged {} file(s) across {} specs\n", ctx.bold_green("converged:"), cr.files_merged,
                         cr.specs_involved.size());
    } else {
      out += "  " + ctx.bold_yellow("convergence:") + " " + cr.message.value_or("incomplete") + "\n";
    }
  }

  // An empty seal that was asked for with allow_empty is no surprise, so the hint stays silent
  // then.
  if (seal.changes.empty() && !args.allow_empty && !seal.summary.empty()) {
    out += "  " + ctx.bold_yellow("HINT:") + " 0 file changes but summary is non-empty.\n";
    out += "        Another agent may have sealed overlapping files first.\n";
    out += "        Check " + ctx.cyan("`zorv context`") + " for file ownership.\n";
  }

  // Only reports files outside the spec's scope. Enforcement is a separate matter, switched on in
  // the repository by run_seal before it seals.
  if (seal.spec_id) {
    std::vector<std::string> paths;
    paths.reserve(seal.changes.size());
    for (const FileChange& c : seal.changes) paths.push_back(c.path);
    if (auto scope = check_file_scope(repo, *seal.spec_id, paths)) {
      out += fmt::format("  {} {} file(s) outside spec '{}' scope:\n", ctx.bold_yellow("SCOPE:"),
                         scope->out_of_scope_files.size(), ctx.cyan(*seal.spec_id));
      for (const std::string& f : scope->out_of_scope_files) out += "    " + ctx.yellow("!") + " " + ctx.red(safe_text(f)) + "\n";
    }
  }
  ctx.write_out(out);

  // Stored warnings stay in the record, but what the walk left out of the
  // seal must reach the person who sealed.
  constexpr std::string_view kSkipped = "SKIPPED_PATH: ";
  // Only warnings with this prefix are shown, and the prefix is cut off: "SKIPPED_PATH: a/b"
  // prints as "warning: a/b".
  for (const std::string& w : seal.warnings) {
    if (w.starts_with(kSkipped)) ctx.write_err(ctx.bold_yellow("warning:") + " " + w.substr(kSkipped.size()) + "\n");
  }

  // Asks whether the spec was completed in a single step. With this seal alone in the history the
  // hint appears; a second seal of the spec makes the size 2 and silences it, whatever its status.
  if (seal.spec_id && seal.status == TaskStatus::Complete) {
    std::vector<Seal> history;
    if (auto own = spec_own_seals(repo, *seal.spec_id)) history = std::move(*own);
    bool other_in_progress = false;
    for (const Seal& s : history) {
      if (s.id != seal.id && s.status == TaskStatus::InProgress) other_in_progress = true;
    }
    if (!other_in_progress && history.size() <= 1) {
      ctx.write_err("  " + ctx.bold_yellow("HINT:") + " This is the only seal for spec '" + ctx.cyan(*seal.spec_id) +
                "' and it's marked 'complete'.\n" +
                "        Consider using --status in-progress for intermediate work,\n"
                "        reserving --status complete for the final checkpoint.\n");
    }
  }
}

}  // namespace

// Everything that can refuse comes before the call to seal, so an early return leaves no seal
// behind. The order is identity, repository, spec, then status; once the seal is stored the
// command succeeds, whatever the report warns about.
CommandResult run_seal(const Context& ctx, const Commands::Seal& args, const std::string& agent) {
  if (auto checked = check_agent_identity(agent); !checked) return std::unexpected(CommandError(checked.error()));
  // Decides two things: whether a missing context run is worth a warning, and, further down,
  // whether a seal without a spec is refused. It depends on the environment and not on the agent
  // name passed in.
  const bool env_agent = detect_agent_from_env(ctx).has_value();
  const bool stale_context =
      env_agent && !context_token_fresh(read_context_token(ctx.location()), static_cast<std::int64_t>(std::time(nullptr)));
  if (stale_context) {
    ctx.write_err(ctx.bold_yellow("warning:") + " No `zorv context` run detected this session.\n" +
              "  Run `zorv context` first to get project state.\n");
  }

  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  warn_of_unreadable_config(ctx, repo->state_dir());  // convergence on seal is off then
  // Enforcement is on when the settings or the flag ask for it; the flag
  // never switches the setting off.
  if (args.enforce_scope) repo->set_enforce_scope(true);

  // A spec named in the arguments must resolve or the command stops, and its resolved id is kept
  // instead of the text typed. Without one, the agent's own spec is looked up, and finding none is
  // not an error here.
  std::optional<std::string> spec_id;
  if (args.spec) {
    auto spec = resolve_spec(*repo, *args.spec);
    if (!spec) return std::unexpected(CommandError(spec.error()));
    spec_id = spec->id;
  } else if (auto claimed = resolve_spec_for_agent(*repo, std::nullopt, agent)) {
    spec_id = *claimed;
  }
  // Has to come before the seal is made, so that a refused agent can add a spec and retry with its
  // changes still unsealed.
  if (seal_without_spec_refused(env_agent, spec_id.has_value())) {
    return refusal(ctx.bold_red("ERROR:") + " No active spec for this seal.\n" +
              "  Create one: zorv spec add \"brief description of your task\"\n"
              "  Then retry your seal.\n"
              "\n"
              "  Agents must link seals to specs for tracking and coordination.\n");
  }
  // Reached without a spec only when the check above let it through, so this warns and goes on.
  if (!spec_id) {
    ctx.write_err(ctx.bold_yellow("warning:") + " This seal has no spec. Run `zorv spec add` for tracking.\n");
  }

  // Only the exact name "human" is recorded as a person; every other name counts as an agent.
  const AgentIdentity identity{agent, agent == "human" ? AgentType::Human : AgentType::Agent};

  TaskStatus status = TaskStatus::InProgress;
  if (auto parsed = seal_status(args.status)) {
    status = *parsed;
  } else {
    ctx.write_err("WARNING: unknown status '" + args.status + "', using 'in-progress'\n");
  }

  const Verification verification{args.tests_passed, args.tests_failed, args.linted};

  // --paths and --expected-head combine: the path-list seal with the head check.
  auto sealed = seal(*repo, {.agent = identity,
                             .summary = args.summary,
                             .spec_id = spec_id,
                             .status = status,
                             .verification = verification,
                             .allow_empty = args.allow_empty,
                             .paths = args.paths,
                             .expected_head = args.expected_head});
  if (!sealed) {
    // "Nothing to seal" is only half the truth when the walk skipped paths
    // it could not read: name them, as a seal that goes ahead does.
    if (sealed.error().is(ErrorKind::NothingToSeal) && !args.paths) {
      // A failure to read the state is dropped, because the error from sealing is the one to
      // return. Unlike in the report, all warnings are printed here, with their prefix.
      if (auto working = repo->state()) {
        for (const std::string& w : working->warnings) ctx.write_err(ctx.bold_yellow("warning:") + " " + w + "\n");
      }
    }
    return std::unexpected(CommandError(sealed.error()));
  }

  // Only now is it true that the seal was saved.
  if (stale_context) ctx.write_err("  Seal saved, but your work may conflict with other agents.\n");

  print_report(ctx, *repo, args, sealed->seal, sealed->conflict);
  return {};
}

}  // namespace zorv::cli
