#pragma once
// The end-of-work summary built from the recorded history.

#include "core/foundation/error.hpp"
#include "core/repo/summary.hpp"

namespace zorv {

class Repository;

// The end-of-work summary built from the recorded seals and the specs.
Result<SummaryOutput> summary(const Repository& repo);

}  // namespace zorv
