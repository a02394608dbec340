/*
 * Runs a conflict through the registered patterns and turns the best proposal into an outcome. A
 * pattern must list the conflict type, pass its pre-test and return a proposal before its
 * confidence counts. Patterns run in vector order, which also settles ties, so the order built by
 * standard_patterns matters.
 */
#include "core/convergence/patterns/pattern.hpp"

#include <algorithm>

#include "core/convergence/patterns/additive.hpp"
#include "core/convergence/patterns/definitions.hpp"
#include "core/convergence/patterns/eof_append.hpp"
#include "core/convergence/patterns/imports.hpp"
#include "core/convergence/patterns/superset.hpp"

namespace zorv {

PatternOutcome PatternRegistry::evaluate(const ClassifiedConflict& conflict) const {
  // A deletion against a modification never reaches a pattern, so it gets no proposal here.
  if (conflict.delete_vs_modify) return PatternOutcome::no_match();
  std::optional<ResolutionProposal> best;
  for (const auto& pattern : patterns) {
    if (!pattern) continue;
    auto types = pattern->applies_to();
    if (std::find(types.begin(), types.end(), conflict.conflict_type) == types.end()) continue;
    if (!pattern->matches(conflict)) continue;
    auto proposal = pattern->resolve(conflict);
    if (!proposal) continue;
    if (!best || proposal->confidence > best->confidence) best = std::move(proposal);
  }
  if (!best) return PatternOutcome::no_match();
  // The stricter threshold is tested first. With the defaults 0.95 is applied, 0.82 is suggested
  // and 0.5 is dropped.
  if (best->confidence >= auto_apply_threshold) return PatternOutcome::auto_apply(std::move(*best));
  if (best->confidence >= suggestion_threshold) return PatternOutcome::suggestion(std::move(*best));
  return PatternOutcome::no_match();
}

std::vector<std::unique_ptr<Pattern>> standard_patterns() {
  std::vector<std::unique_ptr<Pattern>> out;
  out.push_back(std::make_unique<ImportAccumulation>());
  out.push_back(std::make_unique<NonOverlappingDefinitions>());
  out.push_back(std::make_unique<AdditiveComposition>());
  out.push_back(std::make_unique<SupersetContainment>());
  out.push_back(std::make_unique<EofAppend>());
  return out;
}

}  // namespace zorv
