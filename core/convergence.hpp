#pragma once
// Convergence: the merge order of specs, the rule-based region resolver,
// language-aware import merging and the clean-up of a merged file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace zorv {

// --- merge order and rule-based resolver ---
// --- end merge order and rule-based resolver ---

// --- import merging and clean-up ---
// --- end import merging and clean-up ---

}  // namespace zorv
