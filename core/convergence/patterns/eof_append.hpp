#pragma once
// Both sides left the base untouched and appended after it: the base, the
// left appendix, the right appendix.

#include "core/convergence/patterns/pattern.hpp"

namespace zorv {

class EofAppend final : public Pattern {
 public:
  std::string name() const override { return "eof_append"; }
  std::vector<ConflictType> applies_to() const override;
  bool matches(const ClassifiedConflict& conflict) const override;
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict) const override;
};

}  // namespace zorv
