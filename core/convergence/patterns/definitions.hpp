#pragma once
// Both sides added definitions with different names: the left side in full,
// then the right side's definitions and the units the left lacks.

#include "core/convergence/patterns/pattern.hpp"

namespace zorv {

class NonOverlappingDefinitions final : public Pattern {
 public:
  std::string name() const override { return "non_overlapping_definitions"; }
  std::vector<ConflictType> applies_to() const override;
  bool matches(const ClassifiedConflict& conflict) const override;
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict) const override;
};

}  // namespace zorv
