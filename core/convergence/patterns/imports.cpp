#include "core/convergence/patterns/imports.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/convergence/analyzers/python.hpp"
#include "core/convergence/patterns/import_utils.hpp"
#include "core/text.hpp"

namespace zorv {

namespace {

using import_utils::ParsedImportLang;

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
  std::string_view vis;
  if (t.starts_with("pub(crate) ")) vis = "pub(crate) ";
  else if (t.starts_with("pub ")) vis = "pub ";
  auto s = t.substr(vis.size());
  if (!s.starts_with("use ") || !s.ends_with(";")) return std::nullopt;
  auto r = text::trim(s.substr(4, s.size() - 5));
  std::string_view module;
  std::vector<std::string> names;
  auto brace = r.find('{');
  if (brace != std::string_view::npos) {
    if (!r.ends_with("}") || r.find('{', brace + 1) != std::string_view::npos) return std::nullopt;
    module = r.substr(0, brace);
    if (!module.ends_with("::")) return std::nullopt;
    module.remove_suffix(2);
    names = analyzer_detail::split_trim(r.substr(brace + 1, r.size() - brace - 2), ",");
  } else {
    if (has(r, "}") || has(r, "*")) return std::nullopt;
    auto p = r.rfind("::");
    if (p == std::string_view::npos) return std::nullopt;
    module = r.substr(0, p);
    names.emplace_back(text::trim(r.substr(p + 2)));
  }
  if (module.empty() || names.empty()) return std::nullopt;
  for (const auto& n : names) {
    if (n == "self" || n == "*" || has(n, "{") || has(n, "}") || has(n, "::")) return std::nullopt;
  }
  Foldable f;
  f.key = fmt::format("rs\x1f{}\x1f{}", vis, module);
  f.head = fmt::format("{}use {}::", vis, module);
  f.tail = ";";
  f.names = std::move(names);
  return f;
}

std::optional<Foldable> fold_ts(std::string_view content) {
  std::string joined;
  for (auto line : text::split_lines(content)) {
    auto l = text::trim(line);
    if (l.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += l;
  }
  std::string_view t = joined;
  if (has(t, "//") || has(t, "/*")) return std::nullopt;
  bool semi = t.ends_with(";");
  while (t.ends_with(";")) t = text::trim(t.substr(0, t.size() - 1));
  std::string_view keyword;
  if (t.starts_with("import type ")) keyword = "import type";
  else if (t.starts_with("import ") || t.starts_with("import{")) keyword = "import";
  else if (t.starts_with("export type ")) keyword = "export type";
  else if (t.starts_with("export ")) keyword = "export";
  else return std::nullopt;
  auto rest = text::trim(t.substr(keyword.size()));
  std::optional<std::string> default_name;
  if (keyword == "import" && !rest.starts_with("{")) {
    // "D from 'm'" or "D, { ... } from 'm'": a default binding may share the
    // statement with named members, a namespace may not.
    auto end = rest.find_first_of(", ");
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    default_name = std::string(rest.substr(0, end));
    if (has(*default_name, "*") || has(*default_name, "{")) return std::nullopt;
    rest = text::trim(rest.substr(end));
    if (rest.starts_with(",")) {
      rest = text::trim(rest.substr(1));
      if (!rest.starts_with("{")) return std::nullopt;
    } else if (!rest.starts_with("from")) {
      return std::nullopt;
    }
  }
  std::vector<std::string> names;
  if (rest.starts_with("{")) {
    auto close = rest.find('}');
    if (close == std::string_view::npos || rest.find('{', 1) != std::string_view::npos) return std::nullopt;
    names = analyzer_detail::split_trim(rest.substr(1, close - 1), ",");
    if (names.empty()) return std::nullopt;
    rest = text::trim(rest.substr(close + 1));
  } else if (!default_name) {
    return std::nullopt;
  }
  if (!rest.starts_with("from")) return std::nullopt;
  auto spec = text::trim(rest.substr(4));
  if (spec.size() < 2 || (spec.front() != '\'' && spec.front() != '"') || spec.back() != spec.front() ||
      spec.find(spec.front(), 1) != spec.size() - 1)
    return std::nullopt;
  auto module = spec.substr(1, spec.size() - 2);
  Foldable f;
  f.key = fmt::format("ts\x1f{}\x1f{}", keyword, module);
  f.head = fmt::format("{} ", keyword);
  f.tail = fmt::format(" from {}{}", spec, semi ? ";" : "");
  f.names = std::move(names);
  f.default_name = std::move(default_name);
  f.ts = true;
  return f;
}

std::optional<Foldable> fold_go(std::string_view content) {
  auto lines = text::split_lines(content);
  if (lines.empty()) return std::nullopt;
  Foldable f;
  f.key = "go";
  f.go = true;
  auto first = text::trim(lines.front());
  if (lines.size() == 1) {
    if (!first.starts_with("import ") || has(first, "(")) return std::nullopt;
    f.names.emplace_back(text::trim(first.substr(7)));
    return f;
  }
  if ((first != "import (" && first != "import(") || text::trim(lines.back()) != ")") return std::nullopt;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    auto l = text::trim(lines[i]);
    if (!l.empty()) f.names.emplace_back(l);
  }
  if (f.names.empty()) return std::nullopt;
  return f;
}

std::optional<Foldable> foldable(const StructuralUnit& unit) {
  switch (import_utils::detect_lang(unit)) {
    case ParsedImportLang::Python:
      return fold_python(unit.content);
    case ParsedImportLang::Rust:
      return fold_rust(unit.content);
    case ParsedImportLang::TypeScript:
    case ParsedImportLang::JavaScript:
      return fold_ts(unit.content);
    case ParsedImportLang::Go:
      return fold_go(unit.content);
    case ParsedImportLang::Unknown:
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
  std::vector<Entry> entries;
  std::map<std::string, std::size_t> by_key;  // trimmed statement -> entry
  std::vector<import_utils::ParsedImport> parsed;
  std::set<std::string> block_comments;  // multi-line comments (licence notes) written once
  std::vector<std::string> trailing;     // comments after the last import of a side
  std::size_t collected = 0;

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

  // Fold statements of one module into the first of them.
  std::map<std::string, std::size_t> first_of_fold;
  std::vector<bool> dropped(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].fold) continue;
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
  for (std::size_t i = 0; i < entries.size(); ++i) {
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
