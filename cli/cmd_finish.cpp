// `zorv finish`: completed specs become git commits (one commit, one per
// spec or one per group of specs sharing a directory), after parallel
// workspaces and the specs' seal trees have been converged; the automatic
// mode driven by config.toml's [auto] table; and finish proposals that
// another party reviews before anything reaches git.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/finish.hpp"
#include "cli/escalation_text.hpp"
#include "cli/output.hpp"
#include "core/store/config.hpp"
#include "core/integrations/env_scan.hpp"
#include "core/integrations/git_ops.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/process.hpp"
#include "core/records/proposal.hpp"
#include "core/repo.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/pending.hpp"
#include "core/repo/converge_workspaces.hpp"
#include "core/repo/finish_convergence.hpp"
#include "core/repo/finish_staging.hpp"
#include "core/repo/history.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/seal_tree.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/proposals.hpp"
#include "core/repo/workspaces.hpp"
#include "core/store/hash.hpp"
#include "core/store/security.hpp"
#include "core/foundation/timeutil.hpp"
#include "core/records/workspace.hpp"
#include "core/repo/lifecycle.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;

// The returned unexpected converts both to CommandResult and to the std::expected that `ask`
// returns, so one call carries an error from a Repository, git or I/O step out of each kind of
// function here.
std::unexpected<CommandError> failed(const ZorvError& e) {
  return std::unexpected(CommandError(e));
}

constexpr std::size_t kShortHash = 8;

// substr clamps the count, so an id of fewer than eight characters comes back whole rather than
// failing. "0123456789ab" gives "01234567". For display only: marking and trailers use the full
// hash.
std::string short_hash(std::string_view id) { return std::string(id.substr(0, kShortHash)); }

// Without a newline, find returns npos and substr clamps that to the whole text, so a one-line
// message comes back unchanged. The result is a view into the caller's text and must not outlive
// it.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// The separator goes in only once something has been written, so an empty list gives an empty
// string and {"a", "b"} gives "a, b". A leading empty item leaves no separator behind it.
std::string joined(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

// Narrows a view from both ends without copying, so the result borrows from `text`. Text made only
// of blanks ends up empty, because each loop tests for that before it looks at a character.
std::string_view trimmed(std::string_view text) {
  // The parameter is an unsigned char because std::isspace is undefined for negative values, which
  // bytes of non-ASCII text can have where char is signed.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Makes typed answers comparable with plain lower-case literals: " Yes\r" becomes "yes". It works
// byte by byte, which is enough for the y/n words the prompts look for.
std::string trimmed_lower(std::string_view text) {
  std::string out(trimmed(text));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Used for the preview's "not included" list, not for deciding what is committed. A cancelled
// lifecycle state rules a spec out even while its status still reads pending or in progress.
bool is_in_progress(const Spec& s) {
  return (s.status == SpecStatus::Pending || s.status == SpecStatus::InProgress) &&
         s.lifecycle_state != LifecycleState::Cancelled;
}

// is_finishable is the single test for what may be committed: the interactive, automatic and
// proposing commands filter through here, and accepting a proposal asks the same question again
// per spec. The input order is kept; it decides which title leads the combined message and how
// automatic batches are cut.
std::vector<Spec> completed_of(const std::vector<Spec>& specs) {
  std::vector<Spec> out;
  for (const Spec& s : specs) {
    if (is_finishable(s)) out.push_back(s);
  }
  return out;
}

// Keeps the order of the specs. Commit trailers and the marking that follows are both built from
// this list, so they name the same specs.
std::vector<std::string> ids_of(const std::vector<Spec>& specs) {
  std::vector<std::string> out;
  for (const Spec& s : specs) out.push_back(s.id);
  return out;
}

// A spec that cannot be marked stays finishable; the commit stands.
void mark_committed(const Repository& repo, const std::vector<std::string>& ids,
                    const std::string& commit) {
  (void)mark_specs_committed(repo, ids, commit);
}

// Writes the prompt on standard output and reads one line, trimmed and
// lower-cased; end of input reads as the empty answer.
std::expected<std::string, CommandError> ask(const Context& ctx, std::string_view prompt) {
  ctx.write_out(prompt);
  // The prompt ends without a newline, so it could sit in the buffer while the program waits for
  // input. Flushing first makes sure the person sees the question.
  if (!ctx.out.flush()) return failed(ZorvError::io_message("failed to flush standard output"));
  std::string line;
  // getline also fails at plain end of input, so bad() is what tells a real read error from that.
  // End of input then yields an empty answer, which both [Y/n] prompts in this command take as
  // yes.
  if (!std::getline(ctx.in, line)) {
    if (ctx.in.bad()) return failed(ZorvError::io_message("failed to read standard input"));
    line.clear();
  }
  return trimmed_lower(line);
}

// Staging leaves a nested git repository (a cloned dependency) out: its
// files are its own history's, and the rest is committed without it.
void warn_nested(const Context& ctx, const GitOps& git) {
  for (const std::string& path : git.nested_repositories()) {
    ctx.write_err(fmt::format("{} nested git repository '{}' left out of the commit\n",
                              ctx.bold_yellow("warning:"), safe_text(path)));
  }
}

// ---- convergence before committing --------------------------------------------

// The escalations a converge-all run of finish left, kept for `zorv
// resolve` and listed with the way on.
CommandResult refuse_escalated(const Context& ctx, const Repository& repo,
                               const ConvergeAllReport& report, bool keep) {
  // With `keep` false, as in a dry run, nothing is stored, and the advice printed further down
  // changes to match.
  if (keep && !report.escalations.empty()) {
    auto kept = update_pending_escalations(
        repo.state_dir(),
        [&](std::vector<PipelineEscalation>& list) -> Result<void> {
          // The stored list is replaced, not extended, so conflicts left from an earlier run do
          // not linger next to those of this one.
          list = report.escalations;
          return {};
        },
        repo.workspace());
    // Returning here comes before the text that sends the user to `zorv resolve`, which would
    // otherwise point at a list that was not saved.
    if (!kept) return failed(kept.error());
  }
  std::string err = "\n" + ctx.bold_red("error:") + " the agents' work conflicts and needs a person:\n";
  // The report is wrapped in a FinishConvergence with nothing else set, so the blockers listed are
  // those of this merge alone.
  for (const std::string& blocker : convergence_blockers(FinishConvergence{.specs_merge = report})) {
    // An escalated file is told in full below.
    const bool escalated = std::ranges::any_of(report.escalations, [&](const PipelineEscalation& e) {
      // The colon and space are part of the match, so an escalation for "src/a.c" does not swallow
      // a blocker that begins "src/a.cpp: ". Blockers that match are skipped because the loop
      // below prints the full block for that file.
      return blocker.starts_with(e.file_path + ": ");
    });
    if (!escalated) err += "  " + ctx.red(glyph::kDot) + " " + safe_text(blocker) + "\n";
  }
  for (const PipelineEscalation& e : report.escalations) {
    err += escalation_block(ctx, e, "  ", keep ? next_for_kept(ctx, e) : next_for_unkept(ctx, e.file_path));
  }
  if (!report.escalations.empty() && keep) {
    err += "\n  Run " + ctx.bold("`zorv resolve`") + " to see both sides, " +
           ctx.bold("`zorv resolve <file> --accept left|right`") +
           " to settle each, then " + ctx.bold("`zorv finish`") + " again.\n";
  } else if (!report.escalations.empty()) {
    // A dry run keeps nothing: resolve would find an empty list.
    err += "\n  A dry run keeps nothing for " + ctx.bold("`zorv resolve`") + ": run " + ctx.bold("`zorv finish`") +
           " without --dry-run (or " + ctx.bold("`zorv converge-all --apply`") +
           ") to keep them, then settle each with " + ctx.bold("`zorv resolve <file> --accept left|right`") +
           ".\n";
  }
  ctx.write_err(err);
  // An unclean run need not hold an escalation; a blocker such as a failed step is enough to get
  // here. The returned error says which of the two cases stopped the finish.
  return command_error(report.escalations.empty() ? "convergence is not clean"
                                                  : "convergence has unresolved escalations");
}

// The specs' work converge-all merged first, where the workspaces' line
// merge could not carry it.
void print_specs_merge(const Context& ctx, const ConvergeAllReport& report, bool dry_run) {
  std::size_t settled = 0;
  for (const MergeStepResult& step : report.merges) {
    for (const ResolutionRecord& r : step.resolutions) {
      // The count is of resolution records whose strategy starts with "settled:", taken over every
      // merge step, while the merged figure beside it comes from the report's own total.
      if (r.strategy.starts_with("settled:")) ++settled;
    }
  }
  ctx.write_out(fmt::format("  {} {} the specs' work language-aware: {} file{} merged{}.\n",
                            ctx.green(glyph::kPass), dry_run ? "Would merge" : "Merged",
                            report.total_auto_merged, plural(report.total_auto_merged),
                            settled > 0 ? fmt::format(", {} settled by hand", settled) : ""));
}

// `incoming` gets the paths the convergence writes (in a dry run: would
// write) into main.
CommandResult converge_task_workspaces(const Context& ctx, const Repository& repo,
                                       const std::vector<std::string>& names, bool dry_run,
                                       std::vector<std::string>& incoming) {
  // With no task workspace there is nothing to bring in, and `incoming` stays as it was.
  // cmd_finish still goes on to the seal trees after this.
  if (names.empty()) return {};
  ctx.write_out(fmt::format("  {} {} {} workspace{}...\n", ctx.dim(glyph::kArrow),
                            dry_run ? "Would converge" : "Converging", names.size(),
                            plural(names.size())));
  auto run = converge_for_finish(repo, names, dry_run);
  if (!run) return failed(run.error());
  if (run->specs_merge) {
    // No workspace report together with an unclean result means the run stopped at the specs'
    // merge, so that report holds the reason. In a dry run the escalations are shown but not kept.
    if (!run->workspaces && !run->clean) {
      return refuse_escalated(ctx, repo, *run->specs_merge, !dry_run);
    }
    // Paths are recorded even though the line merge of the workspaces may add more below.
    // would_commit removes the duplicates later.
    incoming.insert(incoming.end(), run->specs_merge->files_written.begin(),
                    run->specs_merge->files_written.end());
    print_specs_merge(ctx, *run->specs_merge, dry_run);
  }
  // The specs' merge carried everything there was, or nothing needed merging, so there is no
  // workspace report to check.
  if (!run->workspaces) return {};
  const ConvergeAllReport* report = &*run->workspaces;

  const auto& escalations = report->escalations;
  if (!escalations.empty()) {
    std::string err =
        "\n" + fmt::format("{} {} escalation{} need resolution:\n", ctx.bold_red("error:"),
                           escalations.size(), plural(escalations.size()));
    for (const PipelineEscalation& e : escalations) {
      // This branch saves no escalations to the pending list, so each block carries the advice
      // meant for conflicts that were not kept.
      err += escalation_block(ctx, e, "  ", next_for_unkept(ctx, e.file_path));
    }
    err += "\n  Resolve escalations before finishing. Run " +
           ctx.bold("`zorv converge-all --dry-run`") + " to see details.\n";
    ctx.write_err(err);
    return command_error("convergence has unresolved escalations");
  }

  // A conflict the merge left open, a workspace that could not be read or an
  // apply that did not happen leaves work outside main: committing (and
  // cleaning up) now would drop it.
  if (!report->is_clean || (!dry_run && !report->applied)) {
    std::string err =
        "\n" + ctx.bold_red("error:") + " workspace convergence did not merge cleanly:\n";
    // A step can carry an error, conflicting files or both, and each is listed. The workspace name
    // from `right_spec` goes with every line, since the same path may conflict in several
    // workspaces.
    for (const MergeStepResult& step : report->merges) {
      if (step.error) {
        err += "  " + ctx.red(glyph::kDot) + " " + safe_text(step.right_spec) + ": " +
               safe_text(*step.error) + "\n";
      }
      for (const std::string& path : step.conflict_files) {
        err += "  " + ctx.red(glyph::kDot) + " " + safe_text(path) + " (" +
               safe_text(step.right_spec) + ")\n";
      }
    }
    // Converge-all has merged what spec work it could (or had none): what
    // is left is the workspaces' own, which only their convergence keeps.
    err += "\n  Resolve conflicts before finishing. Run " +
           ctx.bold("`zorv converge-workspaces --strategy escalate`") + " to keep them for " +
           ctx.bold("`zorv resolve`") + ", settle each with " +
           ctx.bold("`zorv resolve <file> --accept left|right`") + ", then run " + ctx.bold("`zorv finish`") +
           " again.\n";
    ctx.write_err(err);
    return command_error("workspace convergence is not clean");
  }
  // Reached only after a clean merge that, outside a dry run, was also applied. A refused
  // convergence therefore adds none of its workspace paths to `incoming`.
  incoming.insert(incoming.end(), report->files_written.begin(), report->files_written.end());
  ctx.write_out(fmt::format("  {} Converged {} file{} cleanly.\n", ctx.green(glyph::kPass),
                            report->total_auto_merged, plural(report->total_auto_merged)));
  return {};
}

// Whether the work tree already holds a merged file's result byte for
// byte: writing it changes nothing git would stage.
bool work_tree_holds(const Repository& repo, const SealTreeMergeResult& m) {
  auto disk = read_file(repo.work_tree() / m.path);
  // An empty merged hash stands for a file the merge removes, so a missing file already matches
  // it. A file that cannot be read is treated like a missing one. If the file is still on disk and
  // the hash is empty, the answer is false and the removal counts as a change.
  if (!disk) return m.merged_hash.empty();
  return !m.merged_hash.empty() && hash_bytes(*disk) == m.merged_hash;
}

// Works in the order check, refuse, record, write. Conflicts and withdrawn work are refused before
// materialize_convergence runs, so a refusal leaves the work tree as it was on entry. The paths
// that will change are added to `incoming` for the preview and for the path that has no completed
// specs.
CommandResult converge_seal_trees(const Context& ctx, const Repository& repo, bool dry_run,
                                  std::vector<std::string>& incoming) {
  auto report = finalize_convergence(repo);
  if (!report) {
    // A check that could not run is reported as a warning and the finish goes on without this
    // merge. Conflicts the check did find are handled below and do stop it.
    ctx.write_err(fmt::format("  {} Seal-tree convergence check failed: {}\n",
                              ctx.yellow(glyph::kWarning), report.error().message()));
    return {};
  }
  // Escalations refuse the finish even when nothing merged: a conflict
  // between completed specs must not reach git as whichever text is on disk.
  const auto& escalations = report->escalations;
  // This test comes before the one for an empty merge list; swapped, a run that produced only
  // conflicts would return early as though nothing had happened.
  if (!escalations.empty()) {
    std::string err =
        "\n" + fmt::format("{} Seal-tree convergence found {} unresolved conflict{}:\n",
                           ctx.bold_red("error:"), escalations.size(), plural(escalations.size()));
    for (const PipelineEscalation& e : escalations) {
      err += escalation_block(ctx, e, "  ", next_for_unkept(ctx, e.file_path));
    }
    err += "\n  Resolve conflicts before finishing. Run " +
           ctx.bold("`zorv converge-all --dry-run`") + " to preview.\n";
    ctx.write_err(err);
    return command_error("convergence has unresolved conflicts");
  }
  if (report->merged_files.empty()) return {};
  // The specs' trees may hold a withdrawn spec's work that main backed
  // out (a workspace made from main while main held it): nothing is
  // written then.
  IncomingVersions writes;
  for (const SealTreeMergeResult& m : report->merged_files) {
    // The empty hash of a removed file becomes nullopt, the same reading work_tree_holds gives it.
    // Passing the empty string on would present the removal as a version with a hash.
    writes[m.path] = m.merged_hash.empty() ? std::nullopt : std::optional<std::string>(m.merged_hash);
  }
  if (auto withdrawn = refuse_withdrawn_work_in_main(repo, writes); !withdrawn) return failed(withdrawn.error());
  // The comparison has to happen before the files are written below. Afterwards each disk file
  // would equal its merged result and no path would be recorded.
  for (const SealTreeMergeResult& m : report->merged_files) {
    if (!work_tree_holds(repo, m)) incoming.push_back(m.path);
  }
  if (!dry_run) {
    if (auto written = materialize_convergence(repo, *report); !written)
      return failed(written.error());
  }
  const std::size_t merged = report->merged_files.size();
  ctx.write_out(fmt::format("  {} Seal-tree convergence: {} file{} merged across {} specs.\n",
                            ctx.green(glyph::kPass), merged, plural(merged),
                            report->specs_converged.size()));
  return {};
}

// Work whose seals were altered after the fact is not committed: the
// chains of every workspace whose work finish brings together (HEAD and
// each spec head) are verified first.
CommandResult refuse_unverified(const Repository& repo,
                                const std::vector<WorkspaceInfo>& workspaces) {
  // All at once: the workspaces share most of their history.
  std::vector<std::string> names;
  // The names include main, since cmd_finish passes the full workspace list rather than only the
  // tasks it converges.
  for (const WorkspaceInfo& ws : workspaces) names.push_back(ws.name);
  auto checked = verify_workspaces_chains(repo, names);
  if (!checked) return failed(checked.error());
  for (const WorkspaceChains& ws : *checked) {
    if (ws.all_valid) continue;
    // One failure is enough to refuse, so the first of the HEAD chain is preferred, and the spec
    // chains are searched only if that chain lists none. The `!bad` guard below keeps the first
    // one found instead of the last.
    const SealVerification* bad = ws.head_chain.failures.empty() ? nullptr : &ws.head_chain.failures.front();
    for (const SpecChainResult& spec : ws.spec_chains) {
      if (!bad && !spec.chain.failures.empty()) bad = &spec.chain.failures.front();
    }
    if (!bad) continue;
    return command_error(fmt::format(
        "seal {} of workspace '{}' fails verification ({}); finish commits no work whose "
        "seals do not verify. Run `zorv verify --all-chains` in that workspace to see the chain",
        safe_text(bad->seal_id.substr(0, 12)), safe_text(ws.workspace),
        safe_text(bad->error.value_or("unknown"))));
  }
  return {};
}

// A finish interrupted between a commit and marking its specs left them
// complete and uncommitted, though the commit (named by its Zorv-Spec
// trailers) holds their work: they are marked with it now and taken out of
// `completed`. Returns how many; none without a git repository to ask.
std::size_t mark_interrupted(const Context& ctx, const Repository& repo,
                             std::vector<Spec>& completed, bool dry_run) {
  auto git = GitOps::open(ctx.cwd);
  // Without a repository no commit can hold the work, so nothing is recovered and no error is
  // raised here. A real run reports the missing repository when it opens git to commit.
  if (!git) return 0;
  auto earlier = find_earlier_commits(*git, completed);
  if (!earlier || earlier->empty()) return 0;
  for (const EarlierCommit& found : *earlier) {
    // A dry run skips the marking but still drops the spec from `completed` below, so its preview
    // shows the same specs a real run would commit.
    if (!dry_run) mark_committed(repo, {found.spec_id}, found.commit);
    ctx.write_out(fmt::format("  {} {} is already committed in {}; {} as committed.\n",
                              ctx.green(glyph::kPass), ctx.cyan(safe_text(found.spec_id)),
                              ctx.cyan(short_hash(found.commit)),
                              dry_run ? "would mark it" : "marked it"));
    // Leaving the spec in would commit it a second time, or list it in the trailers of a commit
    // that does not hold its work.
    std::erase_if(completed, [&](const Spec& s) { return s.id == found.spec_id; });
  }
  // cmd_finish uses the count to tell two empty lists apart: zero means there was nothing
  // completed at all, more means the completed work was already in git and only clean-up remains.
  return earlier->size();
}

// ---- preview ----------------------------------------------------------------------

std::string single_message(const std::vector<Spec>& completed) {
  // The list must not be empty, since front() is undefined then; cmd_finish has returned before
  // this when no spec is left. Three specs led by "Add login" give "zorv: 3 features complete —
  // Add login, +2 more (3 specs)".
  if (completed.size() == 1) return "zorv: " + completed.front().title;
  return fmt::format("zorv: {} features complete — {}, +{} more ({} specs)", completed.size(),
                     completed.front().title, completed.size() - 1, completed.size());
}

// What a completed spec did: the summary given when it was marked done,
// else that of its newest seal in any workspace (a spec completed by a
// seal has no summary of its own).
std::optional<std::string_view> spec_summary(const Spec& spec, const SummaryOutput& summary) {
  // The returned view points into `spec` or `summary`, so both have to stay alive while it is
  // used.
  if (spec.completion_summary) return *spec.completion_summary;
  for (const SpecSummaryEntry& row : summary.specs_summary) {
    // Only the last summary of a row is looked at. If it is empty the search moves on to other
    // rows with the same id, and when none has text the list shows "(no summary)".
    if (row.id == spec.id && !row.seal_summaries.empty() && !row.seal_summaries.back().empty()) {
      return row.seal_summaries.back();
    }
  }
  return std::nullopt;
}

// Shows what will be committed and, dimmed, what will not. An unfinished spec that nobody has
// sealed is set apart as possibly abandoned, because it holds no recorded work that could be
// waiting to be finished.
void print_spec_lists(const Context& ctx, const std::vector<Spec>& completed,
                      const std::vector<Spec>& in_progress, const SummaryOutput& summary) {
  std::string out = "\n" + ctx.bold("Completed specs ready to commit:") + "\n";
  for (const Spec& s : completed) {
    const std::optional<std::string_view> text = spec_summary(s, summary);
    out += fmt::format("  {} {} — {}\n", ctx.green(glyph::kPass), ctx.cyan(safe_text(s.id)),
                       text ? safe_text(*text) : "(no summary)");
  }
  if (!in_progress.empty()) {
    out += "\n" + ctx.dim("In-progress specs (not included):") + "\n";
    for (const Spec& s : in_progress) {
      if (!s.sealed_by.empty()) {
        out += "  " + ctx.dim(glyph::kDot) + " " + ctx.dim(safe_text(s.id)) + "\n";
      } else {
        out += "  " + ctx.yellow(glyph::kWarning) + " " + ctx.yellow(safe_text(s.id)) + " " +
               ctx.dim("(0 seals — possibly abandoned)") + "\n";
      }
    }
  }
  ctx.write_out(out);
}

// Prints the subject line, or the whole message when `full` is set, followed by the strategy. Each
// line is cleaned by safe_text separately, so the message's own line breaks survive and get the
// indent.
void print_message_preview(const Context& ctx, std::string_view message, bool full,
                           std::string_view strategy) {
  std::string out = "\n" + ctx.bold("Commit message") + ":\n";
  bool first = true;
  // `start <= size` lets the last line through even when it is empty. For "a\nb" the size is 3:
  // the first pass prints "a" and moves start to 2, the second finds no newline, takes end as 3,
  // prints "b" and moves start to 4, which ends the loop.
  for (std::size_t start = 0; start <= message.size();) {
    // find returns npos on the last line, and min turns that into the message length. Without it,
    // `end + 1` would wrap to zero and the loop would start again.
    const std::size_t end = std::min(message.find('\n', start), message.size());
    if (first || full) out += "  " + safe_text(message.substr(start, end - start)) + "\n";
    first = false;
    start = end + 1;
  }
  out += "Strategy: " + safe_text(strategy) + "\n";
  ctx.write_out(out);
}

// "Warning: <n> <what>:", the paths and the note; nothing without paths.
void print_file_warning(const Context& ctx, const std::vector<std::string>& paths,
                        std::string_view what, std::string_view note) {
  if (paths.empty()) return;
  // `what` is itself a format string with one placeholder for the plural ending, so callers must
  // pass exactly that shape. It needs fmt::runtime because it is not known at compile time.
  std::string out =
      "\n" +
      ctx.bold_yellow(fmt::format("Warning: {} {}", paths.size(),
                                  fmt::format(fmt::runtime(what), plural(paths.size())))) +
      "\n";
  for (const std::string& path : paths)
    out += "  " + ctx.yellow(glyph::kDot) + "  " + safe_text(path) + "\n";
  out += "  " + ctx.dim(note) + "\n";
  ctx.write_out(out);
}

void print_untracked(const Context& ctx, const std::vector<std::string>& untracked) {
  print_file_warning(ctx, untracked, "file{} changed but not captured in any seal:",
                     "These will be included in the git commit but have no zorv attribution.");
}

// What the commit of every change would hold: what git would stage of the
// work tree now and what the convergence writes into main first. Without
// a git repository to ask (the commit itself would fail) the summary's
// list stands in.
std::vector<std::string> would_commit(const Context& ctx, std::vector<std::string> incoming,
                                      const SummaryOutput& summary) {
  std::vector<std::string> paths = std::move(incoming);
  // The optional keeps two cases apart: an empty list means git was asked and would stage nothing,
  // while no value means git could not be asked and the summary's list is used.
  std::optional<std::vector<std::string>> now;
  if (auto git = GitOps::open(ctx.cwd)) {
    if (auto staged = git->paths_stage_all_would_commit()) now = std::move(*staged);
  }
  const std::vector<std::string>& staged = now ? *now : summary.files_to_stage;
  paths.insert(paths.end(), staged.begin(), staged.end());
  // unique only drops equal neighbours, so the sort must come first. Incoming {b, a} and staged
  // {b, c} sort to a, b, b, c and end as a, b, c, so a path already changed on disk that the merge
  // also writes is counted once.
  std::ranges::sort(paths);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// Sealed files changed since their seal: the commit takes the file as it
// is, not the sealed bytes, under the specs' names.
void print_edited_since_sealed(const Context& ctx, const Repository& repo,
                               const std::vector<std::string>& untracked) {
  auto working = repo.state();
  // The warning is extra information for the preview, so a state that cannot be read leaves it out
  // instead of stopping the finish.
  if (!working) return;
  std::vector<std::string> edited;
  for (const FileState& change : working->changes) {
    // binary_search needs `untracked` in ascending order; with an unsorted list it could miss
    // entries. Paths found there are skipped because print_untracked has already shown them under
    // their own heading.
    if (!std::ranges::binary_search(untracked, change.path)) edited.push_back(change.path);
  }
  print_file_warning(ctx, edited, "sealed file{} changed since the last seal:",
                     "The git commit takes these files as they are now, which no seal records; "
                     "seal them first to commit what the seals hold.");
}

std::string staged_list(const std::vector<std::string>& paths) {
  std::string out = fmt::format("Files that would be staged ({}):\n", paths.size());
  for (const std::string& path : paths) out += "  " + safe_text(path) + "\n";
  return out;
}

// ---- strategies -----------------------------------------------------------------

struct CommitRun {
  // Everything but `changed` is held by reference, so the context, repository and git handle must
  // outlive the run. cmd_finish builds it on its own stack next to them and uses it for one
  // strategy.
  const Context& ctx;
  const Repository& repo;
  const GitOps& git;
  std::vector<std::string> changed;
};

// One commit of every change; false when nothing was staged.
Result<bool> commit_single(const CommitRun& run, const std::vector<Spec>& completed,
                           const std::string& message) {
  // Staging reports whether there is anything to commit. On false the specs stay unmarked, so a
  // later finish can still take them.
  ZORV_TRY(bool staged, stage_everything(run.git));
  if (!staged) {
    run.ctx.write_out("Nothing to commit — working tree clean.\n");
    return false;
  }
  // The specs are marked only after the commit exists, so a failed commit leaves them finishable.
  // The trailers name each spec inside the commit; if the process stops before the marking,
  // mark_interrupted finds the commit through them on the next run.
  ZORV_TRY(std::string commit, run.git.commit(with_spec_trailers(message, ids_of(completed))));
  mark_committed(run.repo, ids_of(completed), commit);
  const Context& ctx = run.ctx;
  ctx.write_out(fmt::format("\n  {} Committed {} — {}\n  {} {} spec(s) marked as committed.\n",
                            ctx.bold(glyph::kPass), ctx.cyan(short_hash(commit)),
                            safe_text(first_line(message)), ctx.bold(glyph::kPass),
                            completed.size()));
  return true;
}

Result<void> commit_each_spec(const CommitRun& run, const std::vector<Spec>& completed) {
  const Context& ctx = run.ctx;
  // commit_per_spec drives the work and calls the lambda with a spec and the commit made for it.
  // The lambda only prints the line, so output follows the commits as they are made.
  return commit_per_spec(
      run.repo, run.git, completed, run.changed, PerSpecStaging::Shared,
      [&](const Spec& spec, const SpecCommit& made) {
        ctx.write_out(fmt::format("  {} {} — {} ({})\n", ctx.green(glyph::kPass),
                                  ctx.cyan(short_hash(made.commit)), safe_text(spec.id),
                                  safe_text(commit_line(spec))));
      });
}

Result<void> commit_grouped(const CommitRun& run, const std::vector<Spec>& completed) {
  const Context& ctx = run.ctx;
  // Groups arrive in the sorted order of their directory keys, and the loop below relies on that
  // order being fixed: each group's staging depends on which groups are still to come.
  const std::vector<SpecGroup> groups = compute_spec_groups(completed);
  if (groups.size() == 1) {
    ctx.write_out(fmt::format("  {} All specs share the same area — committing as single group.\n",
                              ctx.dim(glyph::kArrow)));
  } else {
    std::string out = fmt::format("  {} {} groups detected by directory prefix:\n",
                                  ctx.dim(glyph::kArrow), groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
      out += fmt::format("    Group {}: \"{}\" ({})\n", i + 1, safe_text(groups[i].label),
                         safe_text(joined(ids_of(groups[i].specs))));
    }
    ctx.write_out(out + "\n");
  }
  std::vector<std::string> made;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const SpecGroup& group = groups[g];
    const std::vector<std::string> scope = scope_of(group.specs);
    bool staged = false;
    if (!scope.empty()) {
      // A group with a declared scope stages only the changed paths that fall under it, leaving
      // the others for their own groups.
      ZORV_TRY(staged, stage_paths(run.git, expand_scope(scope, run.changed)));
    } else {
      // A group without any scope cannot say which files are its own, so it takes what is left
      // over. The scopes of later groups are held back, or this commit would swallow their files.
      // Earlier groups need no such care, because their files are already committed.
      std::vector<std::string> later;
      for (std::size_t h = g + 1; h < groups.size(); ++h) {
        const std::vector<std::string> more = scope_of(groups[h].specs);
        later.insert(later.end(), more.begin(), more.end());
      }
      ZORV_TRY(staged, stage_rest(run.git, run.changed, later));
    }
    // A group with nothing staged gets no commit, and its specs are not marked, since no new
    // commit holds work for them.
    if (!staged) continue;
    std::string message;
    if (group.specs.size() == 1) {
      // A lone spec keeps its own message. Several specs share one: the directory label as
      // subject, a blank line, then each spec's message, so a group "src/" with two specs reads
      // "src/", blank, first message, second message.
      message = spec_commit_message(group.specs.front());
    } else {
      std::vector<std::string> lines;
      for (const Spec& s : group.specs) lines.push_back(spec_commit_message(s));
      message = group.label + "\n\n" + joined(lines, "\n");
    }
    const std::vector<std::string> ids = ids_of(group.specs);
    Result<std::string> committed = run.git.commit(with_spec_trailers(message, ids));
    if (!committed) {
      // Commits of earlier groups stand when a later one fails, so the error is given the list in
      // `made` as well as the specs that were not committed. Joining with "', '" inside outer
      // quotes turns the ids a and b into 'a', 'b'.
      return fail(commit_not_made(committed.error(), made, fmt::format("'{}'", joined(ids, "', '"))));
    }
    const std::string commit = std::move(*committed);
    made.push_back(fmt::format("{} ({})", short_hash(commit), joined(ids)));
    // Marking happens group by group rather than once at the end, so a failure further on leaves
    // only the specs of the remaining groups finishable.
    mark_committed(run.repo, ids, commit);
    ctx.write_out(fmt::format("  {} {} — {} ({})\n", ctx.green(glyph::kPass),
                              ctx.cyan(short_hash(commit)), safe_text(group.label),
                              safe_text(joined(ids))));
  }
  return {};
}

// ---- clean-up -------------------------------------------------------------------

void print_kept(const Context& ctx, const WorkspaceInfo& ws, const WorkspaceKept& kept) {
  // A moved HEAD means sealed work arrived after convergence, and another finish brings it in. The
  // other case is unsealed files, which finish cannot bring in by itself, so those are listed by
  // name with the choice to seal or discard them.
  if (kept.head_moved) {
    ctx.write_err(fmt::format(
        "  warning: could not remove {}: workspace '{}' was sealed again after converging; run "
        "`zorv finish` again to bring that work in\n",
        safe_text(ws.path), safe_text(ws.name)));
    return;
  }
  std::string files;
  for (const std::string& f : kept.unsealed) files += "\n      " + safe_text(f);
  ctx.write_err(fmt::format(
      "  warning: could not remove {}: workspace '{}' holds changes no seal records, which are "
      "not in the commit:{}\n    seal them in the workspace and run `zorv finish` again, or "
      "delete it with `zorv workspace delete {} --discard-unsealed`\n",
      safe_text(ws.path), safe_text(ws.name), files, safe_text(ws.name)));
}

// For tests of what lands while finish cleans up: with
// ZORV_TEST_CLEANUP_GATE set to a path, finish creates "<path>.waiting" and
// waits (at most 30 s) for the path to exist before removing workspaces.
void pause_before_cleanup(const Context& ctx) {
  const std::optional<std::string> gate = ctx.getenv("ZORV_TEST_CLEANUP_GATE");
  // An unset or empty variable skips the gate, so ordinary runs do not wait.
  if (!gate || gate->empty()) return;
  discard_result(write_file(fs::path(*gate + ".waiting"), ""),
                 "a test gate: the wait below ends on its own");
  // steady_clock is used because a change of the wall clock would lengthen or cut short the limit.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!path_exists(fs::path(*gate)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Runs once the completed work is in git and removes the task workspaces one at a time. A
// workspace that cannot go is reported and the loop moves on, so one refusal does not hold back
// the others or turn a finished commit into a failed command.
CommandResult clean_up(const Context& ctx, const Repository& repo,
                       const std::vector<WorkspaceInfo>& tasks, const FinishOptions& options) {
  if (tasks.empty()) return {};
  ctx.write_out(fmt::format("\n  {} {} task{} committed.\n", ctx.bold(glyph::kPass), tasks.size(),
                            plural(tasks.size())));
  // This is tested before the other options, so no_cleanup wins even when `yes` or `cleanup` is
  // also set.
  if (options.no_cleanup) return {};
  if (!options.yes && !options.cleanup) {
    // Without a terminal on input nobody can answer, so the workspaces are kept unless an option
    // asked for their removal.
    if (!ctx.terminal.in) return {};
    auto answer = ask(ctx, "\n  Clean up workspaces? [Y/n]: ");
    if (!answer) return std::unexpected(std::move(answer).error());
    // Only an empty answer, "y" or "yes" removes anything, so a mistyped word keeps the
    // workspaces. The "Proceed?" prompt in cmd_finish is read the other way round: there only "n"
    // or "no" stops.
    if (!answer->empty() && *answer != "y" && *answer != "yes") return {};
  }
  pause_before_cleanup(ctx);
  for (const WorkspaceInfo& ws : tasks) {
    // Withdrawn work is in no commit: its workspace stays for a reopen.
    if (auto withdrawn = withdrawn_work(repo, ws.name); withdrawn && withdrawn->only_withdrawn()) {
      ctx.write_err(fmt::format(
          "  warning: kept {}: workspace '{}' holds only the work of withdrawn spec(s) {}, which is not in "
          "the commit; reopen the spec to take it up again, or delete it with `zorv workspace delete {}`\n",
          safe_text(ws.path), safe_text(ws.name), safe_text(fmt::format("{}", fmt::join(withdrawn->specs, ", "))),
          safe_text(ws.name)));
      continue;
    }
    // The workspace goes only while its HEAD is the one read before it was
    // converged and its directory holds nothing unsealed, both checked under
    // the lock a seal takes: work it got since is not in main.
    WorkspaceDeletion how{.expected_head = ws.head_seal};
    std::error_code ec;
    // The check has to come before the deletion, because afterwards the directory is gone either
    // way and the messages below could not tell whether there had been one. The error_code
    // overload returns false instead of throwing when the path cannot be examined.
    const bool existed = !ws.path.empty() && fs::exists(ws.path, ec);
    auto removed = delete_workspace(repo, ws.name, how);
    // delete_workspace has three outcomes: success with nothing kept, which ends this workspace
    // here; success carrying a WorkspaceKept, which explains why it stayed; and an error, handled
    // further down.
    if (removed && !*removed) {
      if (existed) ctx.write_out(fmt::format("  removed {}/\n", safe_text(ws.path)));
      continue;
    }
    if (removed) {
      print_kept(ctx, ws, **removed);
      continue;
    }
    // The workspace deletion removes the directory only when its own
    // pointer names this project and workspace and it holds neither the
    // project nor its state; anything else is refused and left alone.
    if (existed) {
      ctx.write_err(fmt::format("  warning: could not remove {}: {}\n", safe_text(ws.path),
                                removed.error().message()));
    }
    // After an error the deletion is tried once more with the files left in place, so a directory
    // that must stay does not hold back the rest. `expected_head` is still set in `how`, so a
    // workspace sealed again since is still kept and reported.
    how.keep_files = true;
    if (auto state = delete_workspace(repo, ws.name, how); state && *state) {
      print_kept(ctx, ws, **state);
    }
  }
  return {};
}

// Housekeeping after the commit. A failure here prints nothing and does not change the result,
// because the commits and markings before it already stand.
void archive_orphans(const Context& ctx, const Repository& repo) {
  auto archived = archive_orphaned_specs(repo);
  if (archived && !archived->empty()) {
    ctx.write_out(fmt::format("  {} {} orphaned spec(s) archived (created but never claimed).\n",
                              ctx.bold(glyph::kPass), archived->size()));
  }
}

// Every change committed in the git repository of the current directory;
// nothing, with the note printed, when nothing is staged.
Result<std::optional<std::string>> commit_all(const Context& ctx, std::string_view message) {
  ZORV_TRY(GitOps git, GitOps::open(ctx.cwd));
  // The nested repositories are warned about after staging but before the check for an empty
  // result, so the user hears of them even when leaving them out is what made the commit empty.
  ZORV_TRY(bool staged, stage_everything(git));
  warn_nested(ctx, git);
  if (!staged) {
    ctx.write_out("Nothing to commit — working tree clean.\n");
    // Nothing staged is not an error, so it gets a value of its own: an empty optional inside a
    // successful result. Callers test first for the error, then for the missing hash, and stop
    // quietly on the second.
    return std::optional<std::string>();
  }
  ZORV_TRY(std::string commit, git.commit(message));
  return std::optional<std::string>(std::move(commit));
}

// ---- legacy path ----------------------------------------------------------------

CommandResult finish_legacy(const Context& ctx, const std::string& message,
                            const std::vector<std::string>& files, bool dry_run, bool full) {
  if (dry_run) {
    std::string out = "DRY RUN — would execute:\n\n  git add .\n";
    out += fmt::format("  git commit -m \"{}\"\n", safe_text(first_line(message)));
    if (full) {
      std::string rule;
      // The rule is built by appending because "─" takes several bytes in UTF-8, and std::string's
      // repeat constructor repeats only a single char.
      for (int i = 0; i < 62; ++i) rule += "─";
      out +=
          "\nFull commit message:\n" + rule + "\n" + safe_text(message, true) + "\n" + rule + "\n";
    }
    ctx.write_out(out + "\n" + staged_list(files));
    return {};
  }
  auto commit = commit_all(ctx, message);
  if (!commit) return failed(commit.error());
  // commit_all has already printed that the tree is clean, so there is nothing to add.
  if (!*commit) return {};
  ctx.write_out(fmt::format("  {} Committed {} — {}\n", ctx.bold(glyph::kPass),
                            ctx.cyan(short_hash(**commit)), safe_text(first_line(message))));
  return {};
}

// The path taken when no spec is completed and none was recovered. It commits whatever git would
// take under a message drawn from the summary, but marks no spec and removes no workspace, since
// no spec's completion is behind the commit.
CommandResult legacy(const Context& ctx, const Repository& repo, const FinishOptions& options,
                     std::vector<std::string> incoming) {
  auto summary = zorv::summary(repo);
  if (!summary) return failed(summary.error());
  // What git would take, not only what is unsealed: work sealed without a
  // spec (a person's seal, a workspace convergence) is still to commit.
  std::vector<std::string> files = would_commit(ctx, std::move(incoming), *summary);
  if (files.empty()) {
    ctx.write_out(
        fmt::format("Nothing to commit — no completed specs and no changes.\n\n  {} Use `zorv spec "
                    "done <id>` to mark a "
                    "spec as complete.\n  {} Use `zorv status` to see current progress.\n",
                    ctx.dim(glyph::kArrow), ctx.dim(glyph::kArrow)));
    return {};
  }
  // The short form adds the number of changed files to the headline: with 4 files, "<headline> (4
  // files)". The full form replaces it with the summary's complete message.
  const std::string message =
      options.full ? summary->commit_message
                   : fmt::format("{} ({} files)", summary->headline, summary->files_changed.size());
  return finish_legacy(ctx, message, files, options.dry_run, options.full);
}

// ---- automatic mode -------------------------------------------------------------

std::string exit_text(const ProcessOutput& p) {
  // No exit code means the process was ended by a signal. The result reads "exit status: 2" in the
  // first case and, for example, "signal: 11 (core dumped)" in the second.
  if (p.exit_code) return fmt::format("exit status: {}", *p.exit_code);
  return fmt::format("signal: {}{}", p.signal.value_or(0), p.core_dumped ? " (core dumped)" : "");
}

// Runs the verify command; false when it failed (the block is printed).
Result<bool> run_verify(const Context& ctx, const std::string& command) {
  ctx.write_err("Running verify command: " + safe_text(command) + "\n");
  // Going through `sh -c` lets the configured command use pipes and `&&`. A command that could not
  // be run comes back as an error, whereas one that ran and failed returns false after its block
  // is printed.
  ZORV_TRY(ProcessOutput result, run_process({"sh", "-c", command}, ctx.cwd));
  if (result.success()) {
    ctx.write_err(fmt::format("  {} Verify command passed.\n", ctx.green(glyph::kPass)));
    return true;
  }
  std::string err = ctx.bold_red("Auto-commit BLOCKED: verify command failed.") + "\n";
  err += "  Command: " + safe_text(command) + "\n";
  err += "  Exit code: " + exit_text(result) + "\n";
  if (!result.err.empty()) err += "  stderr: " + safe_text(trimmed(result.err), true) + "\n";
  ctx.write_err(err);
  return false;
}

}  // namespace

// Gives each spec one key, the directory part of the longest text its scope entries share, and
// collects specs with equal keys. The map sorts the keys, so the groups come out in the same order
// for the same specs, with "misc" first because its key is the empty string. Within a group the
// input order is kept.
std::vector<SpecGroup> compute_spec_groups(const std::vector<Spec>& completed) {
  std::map<std::string, std::vector<Spec>> by_key;
  for (const Spec& spec : completed) {
    std::string key;
    if (!spec.file_scope.empty()) {
      // The prefix starts as the first entry and shrinks against each one, character by character.
      // "src/core/a.cpp" and "src/cli/b.cpp" share "src/c", which is not a directory yet.
      std::string prefix = spec.file_scope.front();
      for (const std::string& entry : spec.file_scope) {
        std::size_t n = 0;
        while (n < prefix.size() && n < entry.size() && prefix[n] == entry[n]) ++n;
        prefix.resize(n);
      }
      // Cutting after the last slash turns "src/c" into "src/". A lone "README.md" has no slash
      // and keeps the empty key, as does a spec without scope. An entry "src/core" gives "src/",
      // but "src/core/" stays whole.
      const std::size_t slash = prefix.rfind('/');
      if (slash != std::string::npos) key = prefix.substr(0, slash + 1);
    }
    by_key[key].push_back(spec);
  }
  std::vector<SpecGroup> groups;
  for (auto& [key, specs] : by_key) {
    // The empty key is given a readable name only here, since the label becomes the subject of a
    // grouped commit.
    groups.push_back(SpecGroup{.label = key.empty() ? "misc" : key, .specs = std::move(specs)});
  }
  return groups;
}

// The git repository of the directory finish runs in; in a workspace
// directory without one of its own, the error names where finish works.
std::expected<GitOps, CommandError> open_git_here(const Context& ctx, const Repository& repo) {
  auto git = GitOps::open(ctx.cwd);
  if (git) return std::move(*git);
  if (!ctx.location().followed()) return std::unexpected(CommandError(git.error()));
  return std::unexpected(CommandError(fmt::format(
      "{} — finish commits to the git repository of the directory it runs in, and this workspace "
      "directory has none of its own: run `zorv finish` in the project directory {}",
      git.error().message(), safe_text(repo.root().string()))));
}

// Seals are verified and withdrawn work refused before anything is written. The workspaces are
// then converged, then the seal trees, and only after that are the completed specs read,
// previewed, confirmed and committed. Clean-up is last because it deletes the directories the work
// came from. `incoming` gathers the paths both convergences write, so a dry run can list them
// although they are not on disk.
CommandResult cmd_finish(const Context& ctx, const FinishOptions& options) {
  auto opened = Repository::open_at(ctx.location());
  if (!opened) return failed(opened.error());
  const Repository& repo = *opened;

  // Read before any convergence on purpose: the head_seal held in each entry is what clean_up
  // later compares with, to notice a workspace sealed in the meantime. Reading the list again
  // after converging would defeat that check.
  auto workspaces = list_workspaces(repo);
  if (!workspaces) return failed(workspaces.error());
  std::vector<WorkspaceInfo> tasks;
  std::vector<std::string> task_names;
  for (const WorkspaceInfo& ws : *workspaces) {
    // Main is what the other workspaces converge into, so it is neither converged nor offered for
    // removal.
    if (ws.is_main) continue;
    tasks.push_back(ws);
    task_names.push_back(ws.name);
  }
  if (auto r = refuse_unverified(repo, *workspaces); !r) return r;
  if (auto withdrawn = refuse_withdrawn_work_in_main(repo); !withdrawn) return failed(withdrawn.error());
  // A workspace directory with no git repository of its own would fail
  // only after the convergence had written into main: refuse first.
  if (!options.dry_run && ctx.location().followed()) {
    if (auto git = open_git_here(ctx, repo); !git) return std::unexpected(std::move(git.error()));
  }
  std::vector<std::string> incoming;
  if (auto r = converge_task_workspaces(ctx, repo, task_names, options.dry_run, incoming); !r)
    return r;
  // The workspaces' work may have brought such work back into main.
  if (auto withdrawn = refuse_withdrawn_work_in_main(repo); !withdrawn) return failed(withdrawn.error());
  if (auto r = converge_seal_trees(ctx, repo, options.dry_run, incoming); !r) return r;

  // Listed only after both convergences, so any change they made to the specs is seen here.
  auto specs = list_specs(repo);
  if (!specs) return failed(specs.error());
  std::vector<Spec> completed = completed_of(*specs);
  const std::size_t recovered = mark_interrupted(ctx, repo, completed, options.dry_run);
  if (completed.empty()) {
    // Zero recovered specs means nothing was completed, so any other changes go through the plain
    // commit. Otherwise the completed work is already in git and the run continues straight to the
    // clean-up it missed.
    if (recovered == 0) return legacy(ctx, repo, options, std::move(incoming));
    // mark_interrupted has already said what it would mark, and a dry run must not remove
    // workspaces or archive specs.
    if (options.dry_run) return {};
    if (auto r = clean_up(ctx, repo, tasks, options); !r) return r;
    archive_orphans(ctx, repo);
    ctx.write_out(fmt::format("\n  {} Run `git push` when ready.\n", ctx.dim(glyph::kArrow)));
    return {};
  }
  std::vector<Spec> in_progress;
  for (const Spec& s : *specs) {
    if (is_in_progress(s)) in_progress.push_back(s);
  }
  auto summary = zorv::summary(repo);
  if (!summary) return failed(summary.error());
  print_spec_lists(ctx, completed, in_progress, *summary);

  // Only the single strategy commits under this message. The other two write one per spec or per
  // group as they go.
  const std::string message = single_message(completed);
  print_message_preview(ctx, message, options.full, options.strategy);

  auto status = zorv::status(repo);
  if (!status) return failed(status.error());
  print_untracked(ctx, status->untracked_changes);
  print_edited_since_sealed(ctx, repo, status->untracked_changes);

  // Returns before the prompt, the staging and the clean-up. The convergence steps above were told
  // of the dry run as well, so the list has to add `incoming` to what git sees on disk.
  if (options.dry_run) {
    ctx.write_out("\n" + ctx.bold_yellow("DRY RUN — no changes made.") + "\n\n" +
                  staged_list(would_commit(ctx, std::move(incoming), *summary)));
    return {};
  }
  if (!options.yes) {
    auto answer = ask(ctx, "\nProceed? [Y/n] ");
    if (!answer) return std::unexpected(std::move(answer).error());
    // Only these two words stop the run. An empty answer, end of input or other text goes on, as
    // the capital Y in the prompt suggests.
    if (*answer == "n" || *answer == "no") {
      ctx.write_out("Aborted.\n");
      return {};
    }
  }

  auto git = GitOps::open(ctx.cwd);
  if (!git) return failed(git.error());
  // Checked before anything is staged. Past this point the branch below can treat whatever is
  // neither "single" nor "per-spec" as "grouped".
  if (options.strategy != "single" && options.strategy != "per-spec" &&
      options.strategy != "grouped") {
    return refusal(fmt::format("error: unknown strategy '{}'. Use: single, per-spec, grouped\n",
                               safe_text(options.strategy)));
  }
  const CommitRun run{ctx, repo, *git, finish_changed_paths(*summary, status->untracked_changes)};
  if (options.strategy == "single") {
    auto committed = commit_single(run, completed, message);
    // The warning comes before the result is examined, so the repositories left out are named even
    // when the commit failed or there was nothing to commit.
    warn_nested(ctx, *git);
    if (!committed) return failed(committed.error());
    // Nothing was committed, so the run ends here: the workspaces are kept and the specs stay
    // unmarked.
    if (!*committed) return {};
  } else {
    auto committed = options.strategy == "per-spec" ? commit_each_spec(run, completed)
                                                    : commit_grouped(run, completed);
    warn_nested(ctx, *git);
    if (!committed) return failed(committed.error());
  }

  if (auto r = clean_up(ctx, repo, tasks, options); !r) return r;
  archive_orphans(ctx, repo);
  ctx.write_out(fmt::format("\n  {} Run `git push` when ready.\n", ctx.dim(glyph::kArrow)));
  return {};
}

// Unlike cmd_finish it asks no question, converges no workspaces and removes none; it commits what
// the work tree already holds. The order is settings, branch, verify command, batches: each step
// can stop the run, and the first commit comes after all of them.
CommandResult cmd_finish_auto(const Context& ctx) {
  auto opened = Repository::open_at(ctx.location());
  if (!opened) return failed(opened.error());
  const Repository& repo = *opened;
  AutoModeConfig settings;
  // A missing file leaves the default settings in place, so no verify command runs and all specs
  // go into one batch. A file that exists but cannot be loaded stops the run instead.
  if (auto config = ProjectConfig::load(repo.state_dir())) {
    if (config->auto_mode) settings = *config->auto_mode;
  } else if (path_exists(repo.state_dir() / "config.toml")) {
    // A damaged [auto] table would otherwise drop its verify command and
    // commit unverified work.
    return std::unexpected(CommandError(fmt::format(
        "cannot run the automatic finish: .zorv/config.toml cannot be read ({}); fix it first",
        config.error().message())));
  }
  if (settings.verify_command) {
    // A configuration git tracks came with the repository: its command is
    // someone else's shell command, not one this user chose to run.
    auto tracked = git_tracks(repo.state_dir().parent_path(),
                              (repo.state_dir().filename() / "config.toml").generic_string());
    // If git cannot say whether the file is tracked, the command is not run either.
    if (!tracked) return failed(tracked.error());
    if (*tracked) {
      return std::unexpected(CommandError(
          "not running the [auto] verify_command: git tracks .zorv/config.toml, so the command "
          "came with the repository rather than from you; check it, take the state out of git "
          "(git rm -r --cached .zorv) and run again"));
    }
  }

  auto git = open_git_here(ctx, repo);
  if (!git) return std::unexpected(std::move(git.error()));
  const auto main_like = [](std::string_view b) { return b == "main" || b == "master"; };
  if (settings.branch) {
    if (main_like(*settings.branch)) {
      ctx.write_err(
          ctx.bold_yellow(
              "WARNING: auto mode targeting main/master branch. This is not recommended.") +
          "\n");
    }
    // The branch is switched before the verify command runs, so the command tests the tree that
    // will be committed.
    if (auto r = git->checkout_or_create_branch(*settings.branch); !r) return failed(r.error());
  } else if (auto branch = git->current_branch(); branch && *branch && main_like(**branch)) {
    ctx.write_err(
        ctx.bold_yellow("WARNING: auto mode on main/master. Set [auto] branch in config.toml.") +
        "\n");
  }

  if (settings.verify_command) {
    auto passed = run_verify(ctx, *settings.verify_command);
    if (!passed) return failed(passed.error());
    // run_verify has already printed the reason, so the failure is returned without a second
    // message.
    if (!*passed) return silent_failure();
  }

  auto specs = list_specs(repo);
  if (!specs) return failed(specs.error());
  const std::vector<Spec> completed = completed_of(*specs);
  if (completed.empty()) {
    ctx.write_err("Auto mode: no completed specs to commit.\n");
    return {};
  }

  // Without a limit the batch size is the number of specs, which gives one batch. The lower bound
  // of 1 matters for a configured 0: the loop below advances by this size and would not end.
  const std::size_t size =
      std::max<std::size_t>(1, settings.max_specs_per_commit.value_or(completed.size()));
  std::vector<std::vector<Spec>> batches;
  // Seven specs with a limit of 3 give batches of 3, 3 and 1; min stops the last one at the end of
  // the list.
  for (std::size_t i = 0; i < completed.size(); i += size) {
    batches.emplace_back(
        completed.begin() + static_cast<std::ptrdiff_t>(i),
        completed.begin() + static_cast<std::ptrdiff_t>(std::min(i + size, completed.size())));
  }
  // Read once, before the first commit, so all batches share one headline and the changed paths
  // are those of the whole run, not what is left after earlier batches.
  auto summary = zorv::summary(repo);
  if (!summary) return failed(summary.error());
  const std::vector<std::string> changed = finish_changed_paths(*summary);
  std::vector<std::vector<std::string>> staging;
  // The last batch is left out because it stages everything that remains. Working out the paths of
  // the others before committing means a failure here leaves git without any of the batches. `i +
  // 1 < size` avoids subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < batches.size(); ++i) {
    auto paths = specs_own_paths(repo, batches[i], changed);
    if (!paths) return failed(paths.error());
    staging.push_back(std::move(*paths));
  }

  const SecurityEventLogger events(repo.state_dir());
  std::size_t committed_specs = 0;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    const std::vector<Spec>& batch = batches[i];
    // Each batch stages its own specs' work, so every batch commits what it
    // marks; the last one also takes whatever is left.
    auto staged = i + 1 < batches.size() ? stage_paths(*git, staging[i]) : stage_everything(*git);
    if (!staged) return failed(staged.error());
    // A batch with nothing staged makes no commit, and its specs are neither marked nor counted.
    if (!*staged) continue;
    const std::string message =
        batches.size() == 1
            ? summary->headline
            : fmt::format("{} (batch {}/{})", summary->headline, i + 1, batches.size());
    // Each batch is committed and marked before the next is staged, so when a later one fails the
    // earlier ones stand complete and the next run starts with the rest.
    auto commit = git->commit(with_spec_trailers(message, ids_of(batch)));
    if (!commit) return failed(commit.error());
    mark_committed(repo, ids_of(batch), *commit);
    ctx.write_err(fmt::format("  {} {} — {} ({} specs)\n", ctx.green(glyph::kPass),
                              short_hash(*commit), safe_text(first_line(message)), batch.size()));
    // The event is only a record of a commit that already exists, so failing to write it does not
    // stop the remaining batches.
    discard_result(events.emit_event(SecurityEvent{
                       .timestamp = now_utc(),
                       .severity = Severity::Info,
                       .event_type = "auto_commit",
                       .agent_id = std::nullopt,
                       .details = fmt::format("Auto-committed {} specs: {}", batch.size(), *commit),
                   }),
                   kBestEffortLog);
    committed_specs += batch.size();
  }
  warn_nested(ctx, *git);
  // Progress and warnings in this mode go to standard error, so with this setting a script reads
  // just the one result line from standard output.
  if (settings.notify && *settings.notify == "stdout") {
    ctx.write_out(fmt::format("AUTO: committed {} spec(s) in {} batch(es).\n", committed_specs,
                              batches.size()));
  }
  return {};
}

// ---- proposals ------------------------------------------------------------------

CommandResult cmd_finish_propose(const Context& ctx, bool full, const std::string& strategy) {
  // Only a proposal record is made here: git is not opened, nothing is staged and no spec is
  // marked. That waits until the proposal is accepted.
  auto opened = Repository::open_at(ctx.location());
  if (!opened) return failed(opened.error());
  const Repository& repo = *opened;
  auto specs = list_specs(repo);
  if (!specs) return failed(specs.error());
  const std::vector<Spec> completed = completed_of(*specs);
  if (completed.empty()) {
    return refusal(
        fmt::format("No completed specs to propose.\n  {} Use `zorv spec done <id>` first.\n",
                    ctx.dim(glyph::kArrow)));
  }
  auto summary = zorv::summary(repo);
  if (!summary) return failed(summary.error());
  // `full` takes the complete message. Otherwise one spec gets the bare headline, and three get
  // "<headline> (3 specs)". The text is stored with the proposal, so accepting it later commits
  // under these words and not under a fresh summary.
  std::string message = full ? summary->commit_message
                        : completed.size() == 1
                            ? summary->headline
                            : fmt::format("{} ({} specs)", summary->headline, completed.size());
  auto proposal = create_proposal(repo, ids_of(completed), std::move(message), "cli", strategy);
  if (!proposal) return failed(proposal.error());
  const std::string id = safe_text(proposal->id);
  ctx.write_out(
      fmt::format("\n  {} Proposal {} created.\n  Specs: {}\n  Message: {}\n\n  {} Review: `zorv "
                  "finish --proposals`\n"
                  "  {} Accept: `zorv finish --accept {}`\n",
                  ctx.bold_green(glyph::kPass), ctx.cyan(id), safe_text(joined(proposal->spec_ids)),
                  safe_text(first_line(proposal->message)), ctx.dim(glyph::kArrow),
                  ctx.dim(glyph::kArrow), id));
  return {};
}

CommandResult cmd_finish_proposals(const Context& ctx) {
  auto opened = Repository::open_at(ctx.location());
  if (!opened) return failed(opened.error());
  auto proposals = list_proposals(*opened);
  if (!proposals) return failed(proposals.error());
  std::string out;
  for (const Proposal& p : *proposals) {
    // Accepted and rejected proposals stay in the list that was loaded, so they have to be skipped
    // here.
    if (p.status != ProposalStatus::Pending) continue;
    out += fmt::format("\n  {} {}\n  {} {}\n  {} {}\n  {} {} ({})\n", ctx.dim("ID:"),
                       ctx.cyan(safe_text(p.id)), ctx.dim("Specs:"), safe_text(joined(p.spec_ids)),
                       ctx.dim("Message:"), safe_text(first_line(p.message)), ctx.dim("By:"),
                       safe_text(p.proposed_by), format_utc(p.created_at, "%Y-%m-%d %H:%M"));
  }
  // The test is on the printed text, not on the loaded list, so a project whose proposals are all
  // settled gets the same answer as one that has none.
  if (out.empty()) {
    ctx.write_out(
        fmt::format("No pending proposals.\n  {} Use `zorv finish --propose` to create one.\n",
                    ctx.dim(glyph::kArrow)));
    return {};
  }
  ctx.write_out(
      "\n" + ctx.bold("Pending proposals:") + "\n" + out +
      fmt::format(
          "\n  {} Accept: `zorv finish --accept <id>`\n  {} Reject: `zorv finish --reject <id>`\n",
          ctx.dim(glyph::kArrow), ctx.dim(glyph::kArrow)));
  return {};
}

// The specs a proposal names that cannot be committed by accepting it: gone,
// not complete, or committed already. Accepting commits every staged change
// under the proposal's message, so a proposal naming none of its work would
// put other specs' work into git while their records still call it pending.
std::vector<std::string> unfinishable_specs(const Repository& repo, const Proposal& proposal) {
  std::vector<std::string> out;
  for (const std::string& spec_id : proposal.spec_ids) {
    auto spec = load_spec_exact(repo, spec_id);
    // A spec that fails to load counts as unfinishable, so a deleted one blocks the proposal like
    // one that is incomplete or already committed.
    if (!spec || !is_finishable(*spec)) out.push_back(spec_id);
  }
  return out;
}

CommandError stale_proposal(const std::string& id, const std::vector<std::string>& stale) {
  // An empty list gets its own wording: the caller also comes here when the proposal names no
  // specs at all, and then there are no ids to show.
  const std::string what =
      stale.empty() ? std::string("names no spec")
                    : fmt::format("names spec(s) that are not complete or already committed: {}",
                                  safe_text(joined(stale)));
  return CommandError(fmt::format("proposal '{}' {} — accepting it would commit other work "
                                  "under its message",
                                  safe_text(id), what))
      .with_hint(fmt::format("reject it with `zorv finish --reject {}`, then propose the completed "
                             "specs again with `zorv finish --propose`",
                             safe_text(id)));
}

// Loads the proposal, checks that it is pending, checks its specs, commits, and only then records
// the acceptance. The specs are checked again although they were complete when proposed, because
// they may have been committed or reopened since.
CommandResult cmd_finish_accept(const Context& ctx, const std::string& id) {
  auto opened = Repository::open_at(ctx.location());
  if (!opened) return failed(opened.error());
  const Repository& repo = *opened;
  // The proposal is marked accepted only once its commit exists: a missing
  // git repository or a failed commit leaves it pending, to accept again.
  auto proposal = load_proposal(repo, id);
  if (!proposal) return failed(proposal.error());
  if (proposal->status != ProposalStatus::Pending) {
    return failed(ZorvError::other(fmt::format("proposal '{}' is not pending (status: {})", id,
                                               display_name(proposal->status))));
  }
  if (auto stale = unfinishable_specs(repo, *proposal);
      !stale.empty() || proposal->spec_ids.empty()) {
    return std::unexpected(stale_proposal(id, stale));
  }
  // The trailers name the proposal's specs in the commit. If the run stops before they are marked,
  // the next `zorv finish` can find the commit through them and mark the specs then.
  auto made = commit_all(ctx, with_spec_trailers(proposal->message, proposal->spec_ids));
  if (!made) return failed(made.error());
  // With nothing to commit the proposal stays pending and its specs stay unmarked, since there is
  // no commit to record for them.
  if (!*made) return {};
  const std::string& commit = **made;
  // Accepted before its specs are marked. When this step fails the commit still exists, and its
  // trailers are what link the specs to it.
  if (auto accepted = accept_proposal(repo, id); !accepted) return failed(accepted.error());
  discard_result(update_proposal_hash(repo, id, commit),
                 "the commit stands and the proposal is accepted; only its hash goes unrecorded");
  mark_committed(repo, proposal->spec_ids, commit);
  ctx.write_out(fmt::format(
      "\n  {} Proposal {} accepted.\n  {} Committed {} — {}\n  {} {} spec(s) marked as "
      "committed.\n\n"
      "  {} Run `git push` when ready.\n",
      ctx.bold_green(glyph::kPass), ctx.cyan(safe_text(id)), ctx.bold_green(glyph::kPass),
      ctx.cyan(short_hash(commit)), safe_text(first_line(proposal->message)),
      ctx.bold_green(glyph::kPass), proposal->spec_ids.size(), ctx.dim(glyph::kArrow)));
  return {};
}

// Only the proposal is handed on for change; no spec is loaded or marked here and git is not
// opened. The specs can therefore be proposed again or committed directly with `zorv finish`.
CommandResult cmd_finish_reject(const Context& ctx, const std::string& id) {
  auto opened = Repository::open_at(ctx.location());
  if (!opened) return failed(opened.error());
  auto rejected = reject_proposal(*opened, id);
  if (!rejected) return failed(rejected.error());
  ctx.write_out(
      fmt::format("\n  {} Proposal {} rejected.\n  Specs remain completed — create a new proposal "
                  "when ready.\n",
                  ctx.bold_red(glyph::kFail), ctx.cyan(safe_text(id))));
  return {};
}

}  // namespace zorv::cli
