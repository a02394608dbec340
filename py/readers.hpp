#pragma once
// Python data back into core records: the inverse of to_pydict for the
// convergence reports a caller hands back. Keys are the records' field
// names; unknown keys are skipped, a known key is read by its field's kind
// at once (the first bad value ends the reading), and required keys are
// checked last, in field order. A failure is ZorvError (Other) whose text
// is the reader's message alone, for example "missing field `content`".

#include <vector>

#include "core/convergence/report.hpp"
#include "core/foundation/error.hpp"
#include "core/repo/seal_tree.hpp"
#include "py/pyref.hpp"

namespace zorv::py {

// The dictionary that converge() returns.
Result<ConvergenceReport> read_convergence_report(PyObject* value);
// A sequence of {"path", "content"} mappings: the caller's resolutions.
Result<std::vector<MergedFile>> read_resolutions(PyObject* value);
// The dictionary that converge_from_seal_trees() and
// finalize_convergence() return.
Result<SealTreeConvergenceReport> read_seal_tree_report(PyObject* value);

}  // namespace zorv::py
