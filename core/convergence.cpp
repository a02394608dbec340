#include "core/convergence.hpp"

namespace zorv {

// --- merge order and rule-based resolver ---
// --- end merge order and rule-based resolver ---

// --- import merging and clean-up ---
// --- end import merging and clean-up ---

}  // namespace zorv
