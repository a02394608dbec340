#pragma once
// Splitting a Mixed conflict region into an import part and a body part, so
// each can be offered to the merge patterns on its own.

#include <optional>
#include <utility>
#include <vector>

#include "core/convergence/types.hpp"

namespace zorv {

struct DecomposedRegion {
  std::optional<ClassifiedConflict> imports;
  std::optional<ClassifiedConflict> body;
};

// Import units, plus the comments and blank lines between or after imports,
// on the first side; everything else on the second; input order kept.
std::pair<std::vector<StructuralUnit>, std::vector<StructuralUnit>> partition_units(
    const std::vector<StructuralUnit>& units);

ClassifiedConflict build_sub_conflict(const std::vector<StructuralUnit>& base_units,
                                      const std::vector<StructuralUnit>& left_units,
                                      const std::vector<StructuralUnit>& right_units, LineRange base_range,
                                      ConflictType conflict_type);

// Absent unless the scope is Mixed and both an import part and a body part
// exist.
std::optional<DecomposedRegion> decompose_mixed_region(const ClassifiedConflict& conflict);

}  // namespace zorv
