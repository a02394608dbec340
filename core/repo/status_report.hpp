#pragma once
// The project status report.

#include <vector>

#include "core/foundation/error.hpp"
#include "core/records/spec.hpp"
#include "core/records/status.hpp"

namespace zorv {

class Repository;

// The project status report of the active workspace: specs by state with
// the seals of every workspace (agent, count, files), agent counts, commit
// mode and working-tree changes no spec seal of the HEAD chain accounts
// for. Reads only; takes no lock. `specs_read`, when given, receives the
// spec list the report was made from.
Result<StatusOutput> status(const Repository& repo, std::vector<Spec>* specs_read = nullptr);

}  // namespace zorv
