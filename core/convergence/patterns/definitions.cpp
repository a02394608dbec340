#include "core/convergence/patterns/definitions.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/foundation/text.hpp"

namespace zorv {

namespace {

std::vector<std::string> definition_names(const std::vector<StructuralUnit>& units) {
  std::vector<std::string> out;
  for (const auto& u : units) {
    if (u.kind == UnitKind::Definition && u.name) out.push_back(*u.name);
  }
  return out;
}

// A definition written on one line that declares a value ("const OK =
// 200;", "TIMEOUT = 5"), not a function or class.
bool one_line_declaration(const StructuralUnit& u) {
  const auto t = text::trim(u.content);
  if (u.kind != UnitKind::Definition || t.contains('\n')) return false;
  const auto head = text::after_words(t, {"export ", "default ", "declare ", "async "});
  for (std::string_view word : {"def ", "class ", "function", "fn ", "func "})
    if (head.starts_with(word)) return false;
  return true;
}

}  // namespace

std::vector<ConflictType> NonOverlappingDefinitions::applies_to() const {
  return {ConflictType::BothInserted, ConflictType::BothModified};
}

bool NonOverlappingDefinitions::matches(const ClassifiedConflict& conflict) const {
  if (conflict.shared_definition) return false;
  auto is_def = [](const StructuralUnit& u) { return u.kind == UnitKind::Definition; };
  const auto& r = conflict.region;
  // A statement beside the other side's definition runs before or after it
  // as the two are written: which one the sides meant is a guess (a guard
  // that returns early and a hook that reads what it guards).
  auto runs = [](const StructuralUnit& u) {
    return u.kind == UnitKind::Statement || u.kind == UnitKind::IntraFunction || u.kind == UnitKind::Other;
  };
  if (std::any_of(r.left_units.begin(), r.left_units.end(), runs) ||
      std::any_of(r.right_units.begin(), r.right_units.end(), runs))
    return false;
  return std::any_of(r.left_units.begin(), r.left_units.end(), is_def) ||
         std::any_of(r.right_units.begin(), r.right_units.end(), is_def);
}

std::optional<ResolutionProposal> NonOverlappingDefinitions::resolve(const ClassifiedConflict& conflict) const {
  const auto& left = conflict.region.left_units;
  const auto& right = conflict.region.right_units;
  // Both sides' units are written one after the other, which is right only
  // where each side replaced the base text there. A side that kept a base
  // unit changed next to the other side's change: writing both would keep
  // what the other side replaced, or move a line out of its unit.
  for (const auto& b : conflict.region.base_units) {
    const auto t = text::trim(b.content);
    if (t.empty()) continue;
    const auto kept = [&](const StructuralUnit& u) { return text::trim(u.content) == t; };
    if (std::any_of(left.begin(), left.end(), kept) || std::any_of(right.begin(), right.end(), kept))
      return std::nullopt;
  }
  auto left_names = definition_names(left);
  auto right_names = definition_names(right);
  for (const auto& n : left_names) {
    if (std::find(right_names.begin(), right_names.end(), n) != right_names.end()) return std::nullopt;
  }
  // Each side's units as that side wrote them, blank lines included; a
  // blank line between the two sides only where neither has one there and
  // they are not both one-line declarations (constants of a block or a
  // namespace stand together).
  std::vector<const StructuralUnit*> parts;
  for (const auto& u : left) parts.push_back(&u);
  const std::size_t left_parts = parts.size();
  for (const auto& u : right) {
    if (u.kind != UnitKind::Definition) {
      auto t = text::trim(u.content);
      bool repeat = !t.empty() && std::any_of(left.begin(), left.end(), [&](const StructuralUnit& l) {
        return l.kind == u.kind && text::trim(l.content) == t;
      });
      if (repeat) continue;
    }
    parts.push_back(&u);
  }
  std::string content;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      const bool spaced = parts[i - 1]->kind == UnitKind::Blank || parts[i]->kind == UnitKind::Blank;
      const bool one_liners = one_line_declaration(*parts[i - 1]) && one_line_declaration(*parts[i]);
      content += i == left_parts && !spaced && !one_liners ? "\n\n" : "\n";
    }
    content += parts[i]->content;
  }
  const auto total = left_names.size() + right_names.size();
  double confidence = total < 4 ? 0.92 : std::max(0.92 - static_cast<double>(total - 3) * 0.02, 0.8);
  ResolutionProposal p;
  p.strategy = name();
  p.content = std::move(content);
  p.explanation = fmt::format("Composed {} non-overlapping definitions from both sides (left: [{}], right: [{}])",
                              total, fmt::join(left_names, ", "), fmt::join(right_names, ", "));
  p.confidence = confidence;
  return p;
}

}  // namespace zorv
