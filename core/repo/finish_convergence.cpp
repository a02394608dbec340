/*
 * Converges the work of the named workspaces into main ahead of a finish and turns whatever
 * blocked it into readable lines. It refuses outright if main holds work that was restored away,
 * then previews the workspace convergence, and merges across specs first only when that preview
 * succeeds but is not clean. The result carries up to two reports, one per stage, and the blocker
 * listing reads them in that same order.
 */
#include "core/repo/finish_convergence.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "core/repo.hpp"
#include "core/repo/converge_all.hpp"
#include "core/repo/converge_workspaces.hpp"
#include "core/repo/restored_away.hpp"

namespace zorv {

namespace {

constexpr std::string_view kLineMerge = "three-way-merge";

// A dry run is judged on conflicts alone; in a real run a conflict-free report that was not
// applied still counts as unclean.
bool merged_cleanly(const ConvergeAllReport& report, bool dry_run) {
  return report.is_clean && report.escalations.empty() && (dry_run || report.applied);
}

// Converge-all escalates each conflicting file it lists; the workspace
// convergence leaves its conflicts open, listed in its steps.
void add_blockers(const ConvergeAllReport& report, bool open_conflicts,
                  std::vector<std::string>& out) {
  for (const PipelineEscalation& e : report.escalations) {
    out.push_back(fmt::format("{}: {} against {}", e.file_path, e.left_work.value_or(e.left_spec),
                              e.right_work.value_or(e.right_spec)));
  }
  // With open_conflicts set, a step with an error and two conflict files yields three lines;
  // without it, only the error line.
  for (const MergeStepResult& step : report.merges) {
    if (step.error) out.push_back(fmt::format("{}: {}", step.right_spec, *step.error));
    if (!open_conflicts) continue;
    for (const std::string& path : step.conflict_files) {
      out.push_back(fmt::format("{}: main as converged so far against workspace '{}'", path,
                                step.right_spec));
    }
  }
}

}  // namespace

Result<FinishConvergence> converge_for_finish(const Repository& repo,
                                              const std::vector<std::string>& names,
                                              bool dry_run) {
  // Work a workspace's restore took away, after a convergence had taken
  // it into main, would reach git as finished work: refused, naming it.
  ZORV_TRY(std::vector<RestoredWorkInMain> restored, restored_work_in_main(repo));
  // Tested before the empty-names return, so a finish without workspaces, or a dry run, is refused
  // too.
  if (!restored.empty()) {
    std::vector<std::string> named;
    for (const RestoredWorkInMain& r : restored) {
      named.push_back(fmt::format("{} (seal {} of workspace '{}')", r.path, r.seal_id.substr(0, 12), r.workspace));
    }
    return fail(ZorvError::other(fmt::format(
        "finish refused: main holds work that a restore took away in its workspace after a convergence "
        "brought it into main: {}; nothing was committed. Restore main to a seal before that convergence "
        "(`zorv log` lists them) or seal those files in main as they should be, then finish again",
        fmt::join(named, ", "))));
  }
  FinishConvergence out;
  if (names.empty()) return out;
  // A preview that fails leaves the failure to the convergence itself.
  auto preview = converge_workspaces(repo, names, kLineMerge, true);
  if (preview && !preview->is_clean) {
    ZORV_TRY(ConvergeAllReport merged, converge_all(repo, ConvergenceStrategy::Escalate, !dry_run));
    // A merge without steps is dropped, leaving specs_merge unset, and the workspace convergence
    // below decides the outcome.
    if (!merged.merges.empty()) {
      // Must be computed before the report is moved from.
      const bool clean = merged_cleanly(merged, dry_run);
      out.specs_merge = std::move(merged);
      if (!clean) {
        out.clean = false;
        return out;
      }
      // Unapplied, the merge leaves nothing for a preview of the rest.
      if (dry_run) return out;
    }
  }
  ZORV_TRY(ConvergeAllReport carried, converge_workspaces(repo, names, kLineMerge, dry_run));
  out.clean = merged_cleanly(carried, dry_run);
  out.workspaces = std::move(carried);
  return out;
}

// An empty list does not prove a clean run: a report that was merely not applied adds no line, so
// clean has to be checked as well.
std::vector<std::string> convergence_blockers(const FinishConvergence& run) {
  std::vector<std::string> out;
  if (run.specs_merge) add_blockers(*run.specs_merge, false, out);
  if (run.workspaces) add_blockers(*run.workspaces, true, out);
  return out;
}

// Keeps the order of specs. A spec matches through its own workspace or through any one of its
// seals.
std::vector<std::string> specs_in_workspaces(const Repository& repo, std::span<const Spec> specs,
                                             const std::vector<std::string>& names) {
  const auto named = [&](const std::string& name) {
    return std::ranges::find(names, name) != names.end();
  };
  std::vector<std::string> out;
  for (const Spec& spec : specs) {
    bool there = spec.workspace && named(*spec.workspace);
    for (const std::string& id : spec.sealed_by) {
      if (there) break;
      // A seal that fails to load counts as no match instead of failing the call.
      auto seal = repo.load_seal(id);
      there = seal && named(seal->workspace);
    }
    if (there) out.push_back(spec.id);
  }
  return out;
}

}  // namespace zorv
