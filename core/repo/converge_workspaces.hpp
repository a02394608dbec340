#pragma once
// Workspace convergence: the work sealed in parallel workspaces carried back
// into main's recorded state, one merge step per workspace, and written into
// main's directory and index under the repository lock. It reads recorded
// indexes only (never a workspace's directory), creates no seal and moves no
// head.

#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/foundation/error.hpp"

namespace zorv {

class Repository;

// The withdrawn (cancelled or archived) specs whose seals a workspace's
// own history holds (from its HEAD down to the seal it was made from), in
// the order met, and whether that history holds other work too.
struct WithdrawnWork {
  std::vector<std::string> specs;
  bool other_work = false;
  bool only_withdrawn() const { return !specs.empty() && !other_work; }
};
Result<WithdrawnWork> withdrawn_work(const Repository& repo, const std::string& name);

// Merges the named workspaces, in order, into main. Withdrawn work is
// never merged: a workspace whose own seals are all of withdrawn specs is
// left out with a warning, and one that holds such seals beside other work
// fails its step. A path a workspace
// changed since its ancestor seal (or since the newest of its seals whose
// work an applied convergence took into main, see converged_seals) is
// taken over as it is when main still holds the ancestor's text, and
// three-way merged against what main (and
// the earlier workspaces of the run) made of it otherwise; a conflict is
// settled by the strategy text ("most-recent" takes the workspace's text,
// "escalate" records an escalation, any other text leaves it unresolved).
// Unless `dry_run`, a clean run writes the paths it changed (deletions
// included) into main's directory and index, and records each workspace's
// HEAD whose tree its index is as taken in; a file there with unsealed
// changes, or a path that may not be written, refuses the apply before
// anything is written.
//
// Fails only before the first step (a bad, unknown or "main" name, main's
// index unreadable) or while applying; a workspace that cannot be read is
// reported in its step and makes the run unclean.
Result<ConvergeAllReport> converge_workspaces(const Repository& repo,
                                              const std::vector<std::string>& names,
                                              std::string_view strategy_text, bool dry_run);

}  // namespace zorv
