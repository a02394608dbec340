#pragma once
// Converge-all: every open line of spec work of the active workspace merged
// in one pass onto a base spec, optionally written out under the repository
// lock, with its quality report, validation findings and provenance record.

#include <optional>
#include <string>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/foundation/error.hpp"
#include "core/repo/merge_step.hpp"

namespace zorv {

class Repository;
struct Spec;
namespace reports {
class SealHistory;
}

// Picks the base spec, lines up the other diverged or eligible specs in
// merge order and merges them one after another over their common base,
// carrying each file's sealed bytes. With `apply`, a clean run writes the
// paths the merge changed (tidied only where a line merge composed them)
// into the work tree, the workspace
// index and the spec heads under zorv.lock; a file changed on disk since it
// was last recorded, a path that may not be written, or a spec that
// received a seal while the run merged refuses the apply before anything
// is written. Unclean runs and failed steps are reported, not errors.
Result<ConvergeAllReport> converge_all(const Repository& repo, ConvergenceStrategy strategy,
                                       bool apply);

// The seal the specs' work was started from: the parent of the oldest of
// their seals on the active workspace's history, when one is there (none
// when that seal has no parent). Work sealed in other workspaces is not on
// that history: then the newest seal that every spec's first seal descends
// from through its own parent links. None when there is no such seal.
Result<std::optional<std::string>> common_base_seal(const Repository& repo, reports::SealHistory& seals,
                                                   const std::vector<Spec>& specs);

// Writes .zorv/convergence_state.json with the current time; failures are
// dropped.
void save_last_converged_at(const Repository& repo);

}  // namespace zorv
