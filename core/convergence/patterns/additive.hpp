#pragma once
// Both sides kept the base and only added to it (a base import may be widened):
// the base, then the left additions, then the right ones.

#include "core/convergence/patterns/pattern.hpp"

namespace zorv {

class AdditiveComposition final : public Pattern {
 public:
  std::string name() const override { return "additive_composition"; }
  std::vector<ConflictType> applies_to() const override;
  bool matches(const ClassifiedConflict& conflict) const override;
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict) const override;
};

}  // namespace zorv

namespace zorv::additive {

// Whether after_text still provides everything before_text imported.
bool import_is_preserved(std::string_view before_text, std::string_view after_text);

}  // namespace zorv::additive
