#include "core/convergence/patterns/imports.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/convergence/analyzers/go.hpp"
#include "core/convergence/analyzers/python.hpp"
#include "core/convergence/analyzers/rust_lang.hpp"
#include "core/convergence/analyzers/typescript.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/patterns/import_utils.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

bool has(std::string_view s, std::string_view x) { return s.find(x) != std::string_view::npos; }

// A statement that can be folded with others importing from the same place
// into one statement of the union. Two statements binding the same name from
// one module are a syntax or redefinition error in TypeScript and Rust (and
// a duplicate import in Go), so the union must be one statement.
struct Foldable {
  std::string key;    // language, statement form and module
  std::string head;   // rendering parts that come from the first statement
  std::string tail;
  std::vector<std::string> names;  // aliases kept
  std::optional<std::string> default_name;  // TypeScript and JavaScript
  bool go = false;
  bool ts = false;
};

std::optional<Foldable> fold_python(std::string_view content) {
  auto t = text::trim(content);
  if (!t.starts_with("from ") || has(t, "\n") || has(t, "#") || has(t, "(") || has(t, "\\") || has(t, ";"))
    return std::nullopt;
  auto parts = PythonAnalyzer::split_import(t);
  if (!parts) return std::nullopt;
  auto module = parts->module;
  auto names = analyzer_detail::split_trim(parts->names, ",");
  if (module.empty() || names.empty() || std::find(names.begin(), names.end(), "*") != names.end())
    return std::nullopt;
  auto indent = content.substr(0, content.size() - text::trim_start(content).size());
  Foldable f;
  f.key = fmt::format("py\x1f{}", module);
  f.head = fmt::format("{}from {} import ", indent, module);
  f.names = std::move(names);
  return f;
}

std::optional<Foldable> fold_rust(std::string_view content) {
  auto t = text::trim(content);
  if (has(t, "//") || has(t, "/*")) return std::nullopt;
  auto use = RustAnalyzer::split_use(t);
  if (!use || !use->terminated) return std::nullopt;
  auto vis = use->visibility;
  auto [module, list] = RustAnalyzer::split_use_tree(text::trim(use->tree));
  std::vector<std::string> names;
  if (list) {
    // One flat list only.
    if (!list->ends_with("}") || has(*list, "{")) return std::nullopt;
    if (!module.ends_with("::")) return std::nullopt;
    module.remove_suffix(2);
    names = analyzer_detail::split_trim(list->substr(0, list->size() - 1), ",");
  } else {
    if (has(module, "}") || has(module, "*")) return std::nullopt;
    auto p = module.rfind("::");
    if (p == std::string_view::npos) return std::nullopt;
    names.emplace_back(text::trim(module.substr(p + 2)));
    module = module.substr(0, p);
  }
  if (module.empty() || names.empty()) return std::nullopt;
  // A nested path ("path::Path" of "std::{fs, path::Path}") is an item of
  // the list like any other; a glob or a nested list is not folded.
  for (const auto& n : names) {
    if (n == "self" || has(n, "*") || has(n, "{") || has(n, "}") || n.starts_with("::") || n.ends_with("::"))
      return std::nullopt;
  }
  Foldable f;
  f.key = fmt::format("rs\x1f{}\x1f{}", vis, module);
  f.head = fmt::format("{}use {}::", vis, module);
  f.tail = ";";
  f.names = std::move(names);
  return f;
}

std::optional<Foldable> fold_ts(std::string_view content) {
  auto joined = analyzer_detail::one_line(content);
  if (has(joined, "//") || has(joined, "/*")) return std::nullopt;
  auto imp = ts::split_named_import(joined);
  if (!imp) return std::nullopt;
  auto module = imp->source.substr(1, imp->source.size() - 2);
  Foldable f;
  f.key = fmt::format("ts\x1f{}\x1f{}", imp->keyword, module);
  f.head = fmt::format("{} ", imp->keyword);
  f.tail = fmt::format(" from {}{}", imp->source, imp->semicolon ? ";" : "");
  f.names = std::move(imp->names);
  if (imp->default_name) f.default_name = std::string(*imp->default_name);
  f.ts = true;
  return f;
}

std::optional<Foldable> fold_go(std::string_view content) {
  auto specs = GoAnalyzer::statement_specs(content);
  if (!specs || specs->empty()) return std::nullopt;
  Foldable f;
  f.key = "go";
  f.go = true;
  f.names = std::move(*specs);
  return f;
}

std::optional<Foldable> foldable(const StructuralUnit& unit) {
  switch (import_utils::detect_lang(unit)) {
    case Language::Python:
      return fold_python(unit.content);
    case Language::Rust:
      return fold_rust(unit.content);
    case Language::TypeScript:
    case Language::JavaScript:
      return fold_ts(unit.content);
    case Language::Go:
      return fold_go(unit.content);
    case Language::C:
    case Language::Unknown:
      break;
  }
  return std::nullopt;
}

std::string render(const Foldable& f) {
  if (f.go) {
    if (f.names.size() == 1) return "import " + f.names[0];
    std::string out = "import (";
    for (const auto& n : f.names) out += "\n\t" + n;
    return out + "\n)";
  }
  auto names = f.names;
  std::sort(names.begin(), names.end());
  if (f.ts) {
    std::string parts = f.default_name.value_or("");
    if (!names.empty()) parts += fmt::format("{}{{ {} }}", parts.empty() ? "" : ", ", fmt::join(names, ", "));
    return f.head + parts + f.tail;
  }
  if (f.key.starts_with("rs") && names.size() == 1) return f.head + names[0] + f.tail;
  if (f.key.starts_with("rs")) return fmt::format("{}{{{}}}{}", f.head, fmt::join(names, ", "), f.tail);
  return fmt::format("{}{}{}", f.head, fmt::join(names, ", "), f.tail);
}

// One statement of the result with the comments written above it.
struct Entry {
  std::vector<std::string> comments;
  std::string text;
  std::optional<Foldable> fold;
};

void add_comment(Entry& e, const std::string& comment) {
  auto t = text::trim(comment);
  for (const auto& c : e.comments) {
    if (text::trim(c) == t) return;
  }
  e.comments.push_back(comment);
}

}  // namespace

std::vector<ConflictType> ImportAccumulation::applies_to() const {
  return {ConflictType::BothInserted, ConflictType::BothModified};
}

bool ImportAccumulation::matches(const ClassifiedConflict& conflict) const {
  const auto& r = conflict.region;
  auto ok = [](const StructuralUnit& u) {
    return u.kind == UnitKind::Import || u.kind == UnitKind::Comment || u.kind == UnitKind::Blank;
  };
  return !(r.left_units.empty() && r.right_units.empty()) && std::all_of(r.left_units.begin(), r.left_units.end(), ok) &&
         std::all_of(r.right_units.begin(), r.right_units.end(), ok);
}

std::optional<ResolutionProposal> ImportAccumulation::resolve(const ClassifiedConflict& conflict) const {
  // One base statement both sides rewrote their own way is no union.
  {
    const auto import_lines = [](const std::vector<StructuralUnit>& units) {
      std::vector<std::string> out;
      for (const auto& u : units)
        if (u.kind == UnitKind::Import) out.push_back(u.content);
      return out;
    };
    const auto base = import_lines(conflict.region.base_units);
    const auto left = import_lines(conflict.region.left_units);
    const auto right = import_lines(conflict.region.right_units);
    std::vector<std::string> all = left;
    all.insert(all.end(), right.begin(), right.end());
    Language language = detect_import_language(all);
    // Plain "import x" lines name no language by themselves; only Python writes them.
    if (language == Language::Unknown && !all.empty() &&
        std::all_of(all.begin(), all.end(), [](const std::string& line) {
          return PythonAnalyzer::is_import_statement(text::trim(line));
        })) {
      language = Language::Python;
    }
    if (!import_rewritten_twice(base, left, right, language).empty()) return std::nullopt;
    // A base statement one side re-indented and the other did not: the
    // union keeps one of its forms and loses the other side's change.
    const auto lead = [](std::string_view l) { return l.substr(0, std::min(l.size(), l.find_first_not_of(" \t"))); };
    std::map<std::string_view, std::string_view> indentation;  // trimmed base statement -> its indentation
    for (const std::string& l : base) indentation.try_emplace(text::trim(l), lead(l));
    for (const auto& [side, other] : {std::pair{&left, &right}, std::pair{&right, &left}}) {
      for (const std::string& l : *side) {
        const auto at = indentation.find(text::trim(l));
        if (at != indentation.end() && at->second != lead(l) && std::ranges::find(*other, l) == other->end()) {
          return std::nullopt;
        }
      }
    }
  }
  std::vector<Entry> entries;
  std::map<std::string, std::size_t> by_key;  // trimmed statement -> entry
  std::vector<import_utils::ParsedImport> parsed;
  std::set<std::string> block_comments;  // multi-line comments (licence notes) written once
  std::vector<std::string> trailing;     // comments after the last import of a side
  std::size_t collected = 0;

  // A base statement that one side no longer has was removed or rewritten
  // there: the union keeps the sides' new statements, not the old one.
  const auto trimmed_imports = [](const std::vector<StructuralUnit>& units) {
    std::set<std::string> out;
    for (const auto& u : units)
      if (u.kind == UnitKind::Import) out.emplace(text::trim(u.content));
    return out;
  };
  const auto left_keys = trimmed_imports(conflict.region.left_units);
  const auto right_keys = trimmed_imports(conflict.region.right_units);
  std::set<std::string> removed;
  for (const auto& key : trimmed_imports(conflict.region.base_units))
    if (!left_keys.count(key) || !right_keys.count(key)) removed.insert(key);

  for (const auto* side : {&conflict.region.left_units, &conflict.region.right_units}) {
    // Comments are kept with the import that follows them: lint directives
    // and licence notes must not be lost in the union.
    std::vector<std::string> pending;
    for (const auto& unit : *side) {
      if (unit.kind == UnitKind::Comment) {
        pending.push_back(unit.content);
        continue;
      }
      if (unit.kind != UnitKind::Import) continue;
      std::string key(text::trim(unit.content));
      if (removed.count(key)) continue;  // its comments go with the next statement
      auto it = by_key.find(key);
      std::size_t index;
      if (it == by_key.end()) {
        index = entries.size();
        by_key.emplace(key, index);
        entries.push_back(Entry{{}, unit.content, foldable(unit)});
        parsed.push_back(import_utils::parse_import(unit));
        ++collected;
      } else {
        index = it->second;
      }
      for (const auto& c : pending) {
        bool block = has(text::trim(c), "\n");
        if (block && !block_comments.insert(std::string(text::trim(c))).second) continue;
        add_comment(entries[index], c);
      }
      pending.clear();
    }
    for (const auto& c : pending) {
      auto t = text::trim(c);
      bool seen = std::any_of(trailing.begin(), trailing.end(), [&](const std::string& x) { return text::trim(x) == t; });
      if (!seen && !(has(t, "\n") && block_comments.count(std::string(t)))) trailing.push_back(c);
    }
  }
  if (collected == 0) return std::nullopt;

  // A name a base statement imports from a module that one side no
  // longer imports from it was removed there: the union leaves it out.
  const auto names_by_module = [](const std::vector<StructuralUnit>& units) {
    std::map<std::string, std::set<std::string>> out;
    for (const auto& u : units) {
      if (u.kind != UnitKind::Import) continue;
      if (const auto f = foldable(u)) out[f->key].insert(f->names.begin(), f->names.end());
    }
    return out;
  };
  const auto base_names = names_by_module(conflict.region.base_units);
  const std::array<std::map<std::string, std::set<std::string>>, 2> side_names = {
      names_by_module(conflict.region.left_units), names_by_module(conflict.region.right_units)};
  std::map<std::string, std::set<std::string>> removed_names;
  for (const auto& [key, names] : base_names) {
    for (const auto& n : names) {
      for (const auto& side : side_names) {
        const auto it = side.find(key);
        if (it == side.end() || !it->second.contains(n)) removed_names[key].insert(n);
      }
    }
  }
  for (auto& e : entries) {
    if (!e.fold || !removed_names.contains(e.fold->key)) continue;
    const auto& gone = removed_names.at(e.fold->key);
    const auto before = e.fold->names.size();
    std::erase_if(e.fold->names, [&](const std::string& n) { return gone.contains(n); });
    if (e.fold->names.size() != before && !e.fold->names.empty()) e.text = render(*e.fold);
  }

  // Fold statements of one module into the first of them.
  std::map<std::string, std::size_t> first_of_fold;
  std::vector<bool> dropped(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i)
    dropped[i] = entries[i].fold && entries[i].fold->names.empty() && !entries[i].fold->default_name;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].fold || dropped[i]) continue;
    auto [it, inserted] = first_of_fold.emplace(entries[i].fold->key, i);
    if (inserted) continue;
    auto& target = entries[it->second];
    const auto& d = entries[i].fold->default_name;
    // Two different default bindings stay in statements of their own.
    if (d && target.fold->default_name && *d != *target.fold->default_name) continue;
    if (d) target.fold->default_name = d;
    for (const auto& n : entries[i].fold->names) {
      if (std::find(target.fold->names.begin(), target.fold->names.end(), n) == target.fold->names.end())
        target.fold->names.push_back(n);
    }
    for (const auto& c : entries[i].comments) add_comment(target, c);
    target.text = render(*target.fold);
    dropped[i] = true;
  }

  std::vector<std::string> lines;
  // A blank line that opens every side stays at the top.
  bool opens_blank = false;
  for (const auto* side : {&conflict.region.left_units, &conflict.region.right_units}) {
    if (side->empty()) continue;
    opens_blank = side->front().kind == UnitKind::Blank;
    if (!opens_blank) break;
  }
  if (opens_blank) lines.emplace_back();
  // Python takes "from __future__" imports only before every other
  // statement: they lead the union whichever side wrote them.
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_partition(order.begin(), order.end(), [&](std::size_t i) {
    return text::trim(entries[i].text).starts_with("from __future__ import");
  });
  for (const std::size_t i : order) {
    if (dropped[i]) continue;
    for (const auto& c : entries[i].comments) lines.push_back(c);
    lines.push_back(entries[i].text);
  }
  for (const auto& c : trailing) lines.push_back(c);

  const bool clash = !import_utils::detect_name_conflicts(parsed).empty();
  const auto n = collected;
  const double penalty = n > 10 ? static_cast<double>(n - 10) * 0.02 : 0.0;
  const double start = clash ? 0.6 : 0.95;

  ResolutionProposal p;
  p.strategy = name();
  p.content = fmt::format("{}", fmt::join(lines, "\n"));
  p.explanation = fmt::format("Union of {} import statements from both sides (deduplicated)", n);
  if (clash) p.warnings.push_back("Conflicting imports detected — same name imported from different modules");
  p.confidence = std::max(start - penalty, 0.6);
  return p;
}

}  // namespace zorv
