#include "core/convergence/patterns/eof_append.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/foundation/text.hpp"

namespace zorv {

namespace {

bool unindented(std::string_view content) { return !content.empty() && content[0] != ' ' && content[0] != '\t'; }

// Net bracket depth of a text and whether its last non-blank line opens a
// block with a colon: what decides whether the text that follows it is
// read as its continuation.
std::pair<long, bool> open_end(const std::vector<StructuralUnit>& units) {
  long depth = 0;
  std::string_view last;
  for (const auto& u : units) {
    for (char c : u.content) {
      if (c == '(' || c == '[' || c == '{') ++depth;
      else if (c == ')' || c == ']' || c == '}') --depth;
    }
    if (!text::trim(u.content).empty()) last = text::trim_end(u.content);
  }
  return {depth, last.ends_with(":")};
}

// One side replaced the base text here, the other kept it and appended after
// it: the replacement, then the appended units. Only where the appended part
// begins a new top-level definition or import (so it cannot take over the
// replaced lines, which stay in the unit they belong to), the replacement
// ends like the base did, and nothing appended repeats the replacement.
std::optional<std::vector<std::string_view>> replaced_then_appended(const std::vector<StructuralUnit>& b,
                                                                    const std::vector<StructuralUnit>& replaced,
                                                                    const std::vector<StructuralUnit>& kept) {
  if (kept.size() <= b.size() || replaced.empty()) return std::nullopt;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (text::trim_end(kept[i].content) != text::trim_end(b[i].content)) return std::nullopt;
  const auto first = std::find_if(kept.begin() + static_cast<std::ptrdiff_t>(b.size()), kept.end(),
                                  [](const StructuralUnit& u) { return u.kind != UnitKind::Blank; });
  if (first == kept.end() || (first->kind != UnitKind::Definition && first->kind != UnitKind::Import) ||
      !unindented(first->content))
    return std::nullopt;
  const auto base_end = open_end(b);
  if (open_end(replaced) != base_end || base_end != std::pair<long, bool>{0, false}) return std::nullopt;
  for (std::size_t i = b.size(); i < kept.size(); ++i) {
    const auto t = text::trim(kept[i].content);
    if (t.empty()) continue;
    for (const auto& r : replaced) {
      if (text::trim(r.content) == t) return std::nullopt;
      if (kept[i].name && r.name && *kept[i].name == *r.name) return std::nullopt;
    }
  }
  std::vector<std::string_view> parts;
  for (const auto& u : replaced) parts.push_back(u.content);
  for (std::size_t i = b.size(); i < kept.size(); ++i) parts.push_back(kept[i].content);
  return parts;
}

}  // namespace

std::vector<ConflictType> EofAppend::applies_to() const { return {ConflictType::BothModified}; }

bool EofAppend::matches(const ClassifiedConflict& conflict) const { return !conflict.region.base_units.empty(); }

std::optional<ResolutionProposal> EofAppend::resolve(const ClassifiedConflict& conflict) const {
  const auto& b = conflict.region.base_units;
  const auto& l = conflict.region.left_units;
  const auto& r = conflict.region.right_units;
  const auto keeps_base = [&](const std::vector<StructuralUnit>& side) {
    if (side.size() < b.size()) return false;
    // The base text is written as it was, so a side must have kept it with
    // its indentation: a re-indented line moved into or out of a block.
    for (std::size_t i = 0; i < b.size(); ++i)
      if (text::trim_end(side[i].content) != text::trim_end(b[i].content)) return false;
    return true;
  };
  const bool left_kept = keeps_base(l), right_kept = keeps_base(r);
  if (left_kept != right_kept) {
    auto parts = left_kept ? replaced_then_appended(b, r, l) : replaced_then_appended(b, l, r);
    if (!parts) return std::nullopt;
    const auto appended = (left_kept ? l.size() : r.size()) - b.size();
    ResolutionProposal p;
    p.strategy = name();
    p.content = fmt::format("{}", fmt::join(*parts, "\n"));
    p.explanation = fmt::format("{} side changed the base, {} side preserved it and appended content ({} lines)",
                                left_kept ? "Right" : "Left", left_kept ? "left" : "right", appended);
    p.confidence = std::max(0.92 - static_cast<double>(appended / 10) * 0.01, 0.82);
    return p;
  }
  if (!left_kept) return std::nullopt;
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
