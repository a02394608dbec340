/*
 * Composes a both-modified conflict by checking each non-blank base unit against the trimmed unit
 * texts of the two sides. A unit missing from a side ends the attempt with no proposal, unless it
 * is an import for which that side has a wider one. Whatever a side holds beyond the base and
 * those wider imports counts as its additions. The output keeps the base order, with widened
 * imports merged in place, and the confidence falls as the additions grow in number.
 */
#include "core/convergence/patterns/additive.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/convergence/patterns/import_utils.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace additive {

bool import_is_preserved(std::string_view before_text, std::string_view after_text) {
  return import_utils::import_is_preserved(import_utils::parse_import_content(before_text),
                                           import_utils::parse_import_content(after_text));
}

}  // namespace additive

namespace {

// Blank units drop out here and outer whitespace is cut, so the membership tests in resolve ignore
// indentation; kept_as_is makes up for that where it matters.
std::vector<std::string> side_texts(const std::vector<StructuralUnit>& units) {
  std::vector<std::string> out;
  for (const auto& u : units) {
    auto t = text::trim(u.content);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Whether a statement can be rebuilt from its module and names without
// losing a binding: the rebuilt forms carry no aliases, default or namespace
// imports, nested groups or comments.
bool rebuild_keeps_bindings(std::string_view t) {
  // These are plain substring tests, so a match inside a quoted path also refuses the statement;
  // that costs a proposal but cannot lose a binding.
  if (t.find(" as ") != std::string_view::npos || t.find('#') != std::string_view::npos ||
      t.find("//") != std::string_view::npos || t.find("/*") != std::string_view::npos)
    return false;
  switch (import_utils::detect_lang_from_content(t)) {
    case Language::TypeScript:
    case Language::JavaScript: {
      auto brace = t.find('{');
      if (brace == std::string_view::npos) return false;
      // Only a bare named import passes: "import React, { useState }" leaves the head "import
      // React," and is refused, since the default binding would be lost.
      auto head = text::trim(t.substr(0, brace));
      return head == "import" || head == "import type";
    }
    case Language::Rust:
      // One brace group is accepted, as in "use a::{b, c};", while a second opening brace means
      // nesting.
      return std::count(t.begin(), t.end(), '{') <= 1;
    case Language::Go:
      for (auto line : text::split_lines(t)) {
        auto l = text::trim(line);
        // Handles the single-line form and the parenthesised block alike: after the 7 characters
        // of "import " are cut, what is left is a quoted path, a lone parenthesis or a named
        // import.
        if (l.starts_with("import ")) l = text::trim(l.substr(7));
        if (l.empty() || l == "(" || l == ")") continue;
        if (l.front() != '"') return false;  // an alias, "_" or "."
      }
      return true;
    default:
      return true;
  }
}

// Trims only the end, so leading indentation has to match the base exactly.
bool kept_as_is(const std::vector<StructuralUnit>& side, std::string_view base_content) {
  const auto want = text::trim_end(base_content);
  return std::any_of(side.begin(), side.end(), [&](const StructuralUnit& u) { return text::trim_end(u.content) == want; });
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

std::vector<ConflictType> AdditiveComposition::applies_to() const { return {ConflictType::BothModified}; }

// With an empty base, resolve would treat all units of both sides as additions, so such conflicts
// are turned away here.
bool AdditiveComposition::matches(const ClassifiedConflict& conflict) const {
  return !conflict.region.base_units.empty();
}

std::optional<ResolutionProposal> AdditiveComposition::resolve(const ClassifiedConflict& conflict) const {
  const auto& base = conflict.region.base_units;
  auto left = side_texts(conflict.region.left_units);
  auto right = side_texts(conflict.region.right_units);

  // Per base index: the side text standing in for a base import.
  std::vector<std::optional<std::string>> left_repl(base.size()), right_repl(base.size());
  // Counts replacements per side, so one base import widened by both sides adds 2.
  std::size_t merged = 0;
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::string t(text::trim(base[i].content));
    if (t.empty()) continue;
    bool in_left = contains(left, t);
    bool in_right = contains(right, t);
    if (in_left && in_right) {
      // The base text is written as it was, so a side that re-indented it
      // (moved it into or out of a block) did not keep it.
      if (base[i].kind != UnitKind::Import && (!kept_as_is(conflict.region.left_units, base[i].content) ||
                                               !kept_as_is(conflict.region.right_units, base[i].content)))
        return std::nullopt;
      continue;
    }
    if (base[i].kind != UnitKind::Import) return std::nullopt;
    // Both the base import and the candidate must be rebuildable, because the merge writes a new
    // statement from their parsed parts. The first candidate in the side's order that still covers
    // the base import wins.
    auto find_wider = [&](const std::vector<std::string>& side) -> std::optional<std::string> {
      if (!rebuild_keeps_bindings(t)) return std::nullopt;
      for (const auto& s : side) {
        if (rebuild_keeps_bindings(s) && additive::import_is_preserved(t, s)) return s;
      }
      return std::nullopt;
    };
    if (!in_left) {
      left_repl[i] = find_wider(left);
      if (!left_repl[i]) return std::nullopt;
      ++merged;
    }
    if (!in_right) {
      right_repl[i] = find_wider(right);
      if (!right_repl[i]) return std::nullopt;
      ++merged;
    }
  }

  std::set<std::string> base_set;
  for (const auto& u : base) {
    auto t = text::trim(u.content);
    if (!t.empty()) base_set.emplace(t);
  }
  // A wider import already stands in for a base line; without this set it would also be listed as
  // an addition and appear twice.
  std::set<std::string> repl_set;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (left_repl[i]) repl_set.insert(*left_repl[i]);
    if (right_repl[i]) repl_set.insert(*right_repl[i]);
  }
  auto additions = [&](const std::vector<std::string>& side) {
    std::vector<std::string> out;
    for (const auto& s : side) {
      if (!base_set.count(s) && !repl_set.count(s)) out.push_back(s);
    }
    return out;
  };
  auto left_add = additions(left);
  auto right_add = additions(right);
  // Nothing was added or widened, for example when the sides differ from the base only in blank
  // lines, so there is nothing to compose.
  if (left_add.empty() && right_add.empty() && merged == 0) return std::nullopt;

  std::vector<std::string> lines;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (left_repl[i] || right_repl[i]) {
      std::string t(text::trim(base[i].content));
      auto b = import_utils::parse_import_content(t);
      // A side that kept the import passes the base text itself, so the three-way merge sees no
      // change from that side.
      auto l = import_utils::parse_import_content(left_repl[i] ? *left_repl[i] : t);
      auto r = import_utils::parse_import_content(right_repl[i] ? *right_repl[i] : t);
      lines.push_back(import_utils::merge_same_module(b, l, r));
    } else {
      lines.push_back(base[i].content);
    }
  }
  std::set<std::string> added;
  for (const auto* list : {&left_add, &right_add}) {
    for (const auto& s : *list) {
      // An addition made by both sides is written once, at its first position, though it counts
      // twice in the total below.
      if (added.insert(s).second) lines.push_back(s);
    }
  }

  const auto total = left_add.size() + right_add.size();
  double confidence;
  if (merged > 0 && total == 0) {
    confidence = 0.9;
  } else {
    // Up to 5 additions keep 0.88, then each further one costs 0.01: 8 additions give 0.88 - 0.03
    // = 0.85. The floor of 0.78 is reached at 15.
    confidence = total < 6 ? 0.88 : 0.88 - static_cast<double>(total - 5) * 0.01;
  }
  confidence = std::max(confidence, 0.78);

  ResolutionProposal p;
  p.strategy = name();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) p.content += '\n';
    p.content += lines[i];
  }
  p.explanation = merged > 0 ? fmt::format("Both sides preserved base content (including {} import extension(s)); "
                                           "composed {} left additions + {} right additions",
                                           merged, left_add.size(), right_add.size())
                             : fmt::format("Both sides preserved base content; composed {} left additions + {} right "
                                           "additions",
                                           left_add.size(), right_add.size());
  p.confidence = confidence;
  return p;
}

}  // namespace zorv
