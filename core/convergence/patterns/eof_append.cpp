#include "core/convergence/patterns/eof_append.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/foundation/text.hpp"

namespace zorv {

std::vector<ConflictType> EofAppend::applies_to() const { return {ConflictType::BothModified}; }

bool EofAppend::matches(const ClassifiedConflict& conflict) const { return !conflict.region.base_units.empty(); }

std::optional<ResolutionProposal> EofAppend::resolve(const ClassifiedConflict& conflict) const {
  const auto& b = conflict.region.base_units;
  const auto& l = conflict.region.left_units;
  const auto& r = conflict.region.right_units;
  if (l.size() < b.size() || r.size() < b.size()) return std::nullopt;
  // The base text is written as it was, so each side must have kept it with
  // its indentation: a re-indented line moved into or out of a block.
  for (std::size_t i = 0; i < b.size(); ++i) {
    auto t = text::trim_end(b[i].content);
    if (text::trim_end(l[i].content) != t || text::trim_end(r[i].content) != t) return std::nullopt;
  }
  const auto left_extra = l.size() - b.size();
  const auto right_extra = r.size() - b.size();
  if (left_extra == 0 && right_extra == 0) return std::nullopt;
  std::vector<std::string_view> parts;
  for (const auto& u : b) parts.push_back(u.content);
  for (std::size_t i = b.size(); i < l.size(); ++i) parts.push_back(l[i].content);
  for (std::size_t i = b.size(); i < r.size(); ++i) parts.push_back(r[i].content);
  const auto q = (left_extra + right_extra) / 10;
  ResolutionProposal p;
  p.strategy = name();
  p.content = fmt::format("{}", fmt::join(parts, "\n"));
  p.explanation = fmt::format("Both sides preserved base and appended content (left: {} lines, right: {} lines)",
                              left_extra, right_extra);
  p.confidence = std::max(0.92 - static_cast<double>(q) * 0.01, 0.82);
  return p;
}

}  // namespace zorv
