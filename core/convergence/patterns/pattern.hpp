#pragma once
// Deterministic merge patterns and the registry that tries them on a
// classified conflict region, keeps the best proposal and grades it against
// the auto-apply and suggestion thresholds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/convergence/types.hpp"

namespace zorv {

class Pattern {
 public:
  virtual ~Pattern() = default;

  virtual std::string name() const = 0;
  // The conflict types on which the pattern may be tried.
  virtual std::vector<ConflictType> applies_to() const = 0;
  // The cheap structural pre-test.
  virtual bool matches(const ClassifiedConflict& conflict) const = 0;
  // Absent when the pattern declines.
  virtual std::optional<ResolutionProposal> resolve(const ClassifiedConflict& conflict) const = 0;
};

struct PatternOutcome {
  enum class Kind : std::uint8_t { AutoApply, Suggestion, NoMatch };

  Kind kind = Kind::NoMatch;
  std::optional<ResolutionProposal> proposal;  // absent for NoMatch

  static PatternOutcome auto_apply(ResolutionProposal p) { return {Kind::AutoApply, std::move(p)}; }
  static PatternOutcome suggestion(ResolutionProposal p) { return {Kind::Suggestion, std::move(p)}; }
  static PatternOutcome no_match() { return {Kind::NoMatch, std::nullopt}; }
};

struct PatternRegistry {
  std::vector<std::unique_ptr<Pattern>> patterns;
  double auto_apply_threshold = 0.85;
  double suggestion_threshold = 0.6;

  // Every applicable pattern is tried; the highest confidence wins, the
  // earlier pattern on a tie.
  PatternOutcome evaluate(const ClassifiedConflict& conflict) const;
};

// The five patterns in trial order: import accumulation, non-overlapping
// definitions, additive composition, superset containment, end-of-file append.
std::vector<std::unique_ptr<Pattern>> standard_patterns();

}  // namespace zorv
