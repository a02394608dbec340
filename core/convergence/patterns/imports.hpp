#pragma once
// Both sides touched only imports: the union of their statements, one
// statement per module where the language allows it.

#include "core/convergence/patterns/pattern.hpp"

namespace zorv {

class ImportAccumulation final : public Pattern {
 public:
  std::string name() const override { return "import_accumulation"; }
  std::vector<ConflictType> applies_to() const override;
  bool matches(const ClassifiedConflict& conflict) const override;
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict) const override;
};

}  // namespace zorv
