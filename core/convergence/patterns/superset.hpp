#pragma once
// One side holds every line of the other and more: take it whole, with a
// warning that the smaller side may have removed something on purpose.

#include "core/convergence/patterns/pattern.hpp"

namespace zorv {

class SupersetContainment final : public Pattern {
 public:
  std::string name() const override { return "superset_containment"; }
  std::vector<ConflictType> applies_to() const override;
  bool matches(const ClassifiedConflict& conflict) const override;
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict) const override;
};

}  // namespace zorv
