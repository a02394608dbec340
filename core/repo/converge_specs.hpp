#pragma once
// Two-spec convergence: the newest work of two specs merged file by file
// over their common base and reported (reading only), and the separate
// step that writes a report out and retires the right spec's branch.

#include <string_view>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/foundation/error.hpp"

namespace zorv {

class Repository;

// Merges the newest trees of the specs `left_id` and `right_id` (exact ids)
// over the tree of the parent of the oldest of their seals on the active
// workspace's HEAD history (no base, so the empty tree, when that seal is
// the first one or none of their seals is on the history). Files both
// specs changed are auto-merged or conflicts (merged line by line only
// when every version is text; a file that is not text is taken whole from
// the side that changed it); the rest are one-sided. The report holds
// text: other bytes show with U+FFFD. Writes nothing; list entries come
// in path order.
Result<ConvergenceReport> converge(const Repository& repo, std::string_view left_id,
                                   std::string_view right_id);

// Writes `report` into the active workspace: the merged files, the
// one-sided files as their spec's newest tree has them, byte for byte (a
// path that tree lacks is deleted), and the `resolutions` (whole files;
// later entries win; a text that shows a tip's non-text file is written as
// that tip's bytes),
// then the index, recording both tips as taken in with what it wrote (no
// seal is made: the person seals the merge); moves the right spec's head
// to the left tip and archives its former head. A conflict without a
// resolution is UnresolvedConflicts, and a resolution for a path that is
// not a conflict of the report InvalidInput, both before the lock is taken. Under zorv.lock, a right spec that received a
// seal since the report was made, a path that may not be written and a
// file with unsealed changes refuse the apply before anything is written.
Result<void> apply_convergence(const Repository& repo, const ConvergenceReport& report,
                               const std::vector<MergedFile>& resolutions);

}  // namespace zorv
