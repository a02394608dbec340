/*
 * Proposes the larger side when its texts include everything on the other side and more. Units are
 * compared as sets of trimmed texts, so order, repeats and blanks do not count, but the output
 * joins the winner's units as they stand. Confidence peaks at 0.82, below the registry's default
 * for automatic use.
 */
#include "core/convergence/patterns/superset.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/foundation/text.hpp"

namespace zorv {

namespace {

std::set<std::string> text_set(const std::vector<StructuralUnit>& units) {
  std::set<std::string> out;
  for (const auto& u : units) {
    auto t = text::trim(u.content);
    if (!t.empty()) out.emplace(t);
  }
  return out;
}

// std::includes needs both ranges sorted alike, which std::set guarantees.
bool includes(const std::set<std::string>& big, const std::set<std::string>& small) {
  return std::includes(big.begin(), big.end(), small.begin(), small.end());
}

}  // namespace

std::vector<ConflictType> SupersetContainment::applies_to() const {
  return {ConflictType::BothModified, ConflictType::BothInserted};
}

bool SupersetContainment::matches(const ClassifiedConflict& conflict) const {
  return !conflict.region.left_units.empty() && !conflict.region.right_units.empty();
}

std::optional<ResolutionProposal> SupersetContainment::resolve(const ClassifiedConflict& conflict) const {
  const auto& left = conflict.region.left_units;
  const auto& right = conflict.region.right_units;
  auto ls = text_set(left);
  auto rs = text_set(right);
  bool left_wins;
  // The size test rules out equal sets, which include each other. A side of blanks only gives an
  // empty set and loses to any text.
  if (includes(ls, rs) && ls.size() > rs.size()) {
    left_wins = true;
  } else if (includes(rs, ls) && rs.size() > ls.size()) {
    left_wins = false;
  } else {
    return std::nullopt;
  }
  const auto& winner = left_wins ? left : right;
  const auto other_size = left_wins ? rs.size() : ls.size();
  std::string content;
  for (std::size_t i = 0; i < winner.size(); ++i) {
    if (i > 0) content += '\n';
    content += winner[i].content;
  }
  std::size_t extra = winner.size() > other_size ? winner.size() - other_size : 0;
  // Up to 3 extra units cost nothing, then 0.02 each: 5 extra give 0.78, and from 7 on the floor
  // of 0.75 holds.
  double confidence = extra < 4 ? 0.82 : std::max(0.82 - static_cast<double>(extra - 3) * 0.02, 0.75);
  std::string_view big = left_wins ? "Left" : "Right";
  std::string_view small = left_wins ? "Right" : "Left";
  ResolutionProposal p;
  p.strategy = name();
  p.content = std::move(content);
  p.explanation = fmt::format("{} side is a strict superset of {} side", big, small);
  p.warnings.push_back(fmt::format("{} side may have intentionally removed content — review recommended", small));
  p.confidence = confidence;
  return p;
}

}  // namespace zorv
