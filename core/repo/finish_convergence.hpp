#pragma once
// The task workspaces' work brought into main before finished specs are
// committed to git: committing main without it would mark specs committed
// whose work git never received.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/foundation/error.hpp"
#include "core/records/spec.hpp"

namespace zorv {

class Repository;

struct FinishConvergence {
  // Converge-all, run first when the workspaces' line merge is not clean
  // (both changed one place of a file) and it had spec work to merge.
  std::optional<ConvergeAllReport> specs_merge = std::nullopt;
  // The workspace convergence; absent when converge-all left the work
  // unmerged, or previewed a merge in a dry run.
  std::optional<ConvergeAllReport> workspaces = std::nullopt;
  // Main holds (in a dry run: would hold) the workspaces' work.
  bool clean = true;
};

// Converges the named task workspaces into main as finish does: when the
// workspaces' line merge is not clean, converge-all (escalating, applied
// unless `dry_run`) merges the specs' work language-aware first, with the
// conflicts people settled with `zorv resolve`; the workspace convergence
// then carries what is left. Nothing is written unless every step is
// clean. Fails only when a convergence cannot run at all.
Result<FinishConvergence> converge_for_finish(const Repository& repo,
                                              const std::vector<std::string>& names,
                                              bool dry_run);

// What kept an unclean convergence from merging, one text each: a
// conflicting file and whose work its sides are, or a step that failed.
std::vector<std::string> convergence_blockers(const FinishConvergence& run);

// The ids of the specs with work in one of the named workspaces: a seal
// made there, or the spec assigned to it. In the specs' order.
std::vector<std::string> specs_in_workspaces(const Repository& repo, std::span<const Spec> specs,
                                             const std::vector<std::string>& names);

}  // namespace zorv
