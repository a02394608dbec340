/*
 * Reads one import statement into a ParsedImport and writes such records back as text. The
 * language is settled first, because module and name parsing both branch on it. parse_import
 * prefers a unit's metadata and falls back to its content, while parse_import_content has only the
 * text to go on. Merging, the preservation test and the clash search all work on these records,
 * and a merge ends in reconstruct_import, which borrows style details from an existing statement.
 * Nothing is kept between calls.
 */
#include "core/convergence/patterns/import_utils.hpp"

#include <algorithm>
#include <map>

#include "core/convergence/analyzers/go.hpp"
#include "core/convergence/analyzers/python.hpp"
#include "core/convergence/analyzers/rust_lang.hpp"
#include "core/convergence/analyzers/typescript.hpp"
#include "core/foundation/text.hpp"

namespace zorv::import_utils {

namespace {

bool has(std::string_view s, std::string_view x) { return s.find(x) != std::string_view::npos; }

}  // namespace

// An import_lang entry decides even when the content looks like another language; the text is
// examined only when the entry is absent.
Language detect_lang(const StructuralUnit& unit) {
  auto it = unit.metadata.find("import_lang");
  if (it == unit.metadata.end()) return detect_lang_from_content(unit.content);
  return language_named(it->second);
}

// The first test that accepts the text wins, so reordering these lines changes the answer for text
// that more than one test accepts.
Language detect_lang_from_content(std::string_view text) {
  auto t = text::trim(text);
  if (RustAnalyzer::is_use_statement(t)) return Language::Rust;
  if (GoAnalyzer::is_import_statement(t, true)) return Language::Go;
  if (ts::is_ts_import(t, true, true)) return Language::TypeScript;
  if (PythonAnalyzer::is_import_statement(t)) return Language::Python;
  return Language::Unknown;
}

std::optional<std::string> parse_module_from_content(std::string_view text, Language lang) {
  auto t = text::trim(text);
  switch (lang) {
    case Language::Python: {
      if (!t.starts_with("from ") && !t.starts_with("import ")) return std::nullopt;
      auto module = PythonAnalyzer::import_module(t);
      // A from statement without a readable module is absent, but a plain import returns its
      // module even when empty, which stops parse_import from falling back to the unit's name.
      if (module.empty() && t.starts_with("from ")) return std::nullopt;
      return module;
    }
    case Language::Rust:
      // Only a use declaration names a module path here.
      if (!RustAnalyzer::is_use_statement(t) || t.starts_with("extern crate ")) return std::nullopt;
      return RustAnalyzer::parse_use_details(t).first;
    case Language::Go:
      // A group holds several paths, so a fixed marker stands in for the module. Two groups
      // therefore compare as the same module and differ only in their names.
      if (has(t, "(")) return std::string("(grouped)");
      return GoAnalyzer::quoted_path(t);
    case Language::TypeScript:
    case Language::JavaScript:
      return ts::find_ts_import_module(t);
    case Language::C:
    case Language::Unknown:
      break;
  }
  return std::nullopt;
}

std::vector<std::string> parse_names_from_content(std::string_view text, Language lang) {
  auto t = text::trim(text);
  switch (lang) {
    case Language::Python: {
      auto parts = PythonAnalyzer::split_import(t);
      // A plain "import x" has no name list, so its whole meaning stays in the module.
      if (!parts || !parts->from) return {};
      return PythonAnalyzer::import_names(parts->names, true);
    }
    case Language::Rust:
      return RustAnalyzer::use_list(t, true);
    // For Go the names are the import paths themselves, one for each line of a group that
    // spec_path can read; other lines are skipped.
    case Language::Go: {
      std::vector<std::string> out;
      if (has(t, "(")) {
        for (auto line : text::split_lines(t)) {
          if (auto n = GoAnalyzer::spec_path(line)) out.push_back(std::move(*n));
        }
      } else if (auto n = GoAnalyzer::spec_path(t)) {
        out.push_back(std::move(*n));
      }
      return out;
    }
    case Language::TypeScript:
    case Language::JavaScript:
      // A "}" before the first "{" leaves no list to read.
      if (t.find('}') < t.find('{')) return {};
      // Text without any brace also arrives here, since both finds return npos and npos is not
      // less than itself.
      return ts::ts_import_names(t, true);
    case Language::C:
    case Language::Unknown:
      break;
  }
  return {};
}

ParsedImport parse_import(const StructuralUnit& unit) {
  ParsedImport p;
  p.lang = detect_lang(unit);
  // Sources in falling order: metadata, the content, then the unit's own name. If none is there
  // the module stays empty.
  if (auto it = unit.metadata.find("import_module"); it != unit.metadata.end()) {
    p.module = it->second;
  } else if (auto m = parse_module_from_content(unit.content, p.lang)) {
    p.module = *m;
  } else if (unit.name) {
    p.module = *unit.name;
  }
  // An entry that is present but empty means no names; the content is not parsed in that case.
  if (auto it = unit.metadata.find("import_names"); it != unit.metadata.end()) {
    std::string_view v = it->second;
    std::size_t pos = 0;
    while (pos <= v.size()) {
      // Only a comma followed by a space separates: "a, b" is cut at 1, continues at 3 and gives
      // "a" and "b", while "a,b" stays one name. After a trailing separator pos equals the size,
      // which substr still accepts.
      auto next = v.find(", ", pos);
      auto piece = v.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
      if (!piece.empty()) p.names.emplace_back(piece);
      if (next == std::string_view::npos) break;
      pos = next + 2;
    }
  } else {
    p.names = parse_names_from_content(unit.content, p.lang);
  }
  p.text = unit.content;
  return p;
}

ParsedImport parse_import_content(std::string_view text) {
  ParsedImport p;
  p.lang = detect_lang_from_content(text);
  p.module = parse_module_from_content(text, p.lang).value_or("");
  p.names = parse_names_from_content(text, p.lang);
  p.text = std::string(text);
  return p;
}

std::string reconstruct_import(Language lang, std::string_view module, const std::vector<std::string>& names,
                               std::string_view statement) {
  auto t = text::trim(statement);
  // Without names there is nothing to rebuild, so the statement comes back trimmed but otherwise
  // unchanged, whatever module was passed.
  if (names.empty()) return std::string(t);
  auto joined = analyzer_detail::join(names, ", ");
  switch (lang) {
    case Language::Python:
      if (t.starts_with("from ")) return "from " + std::string(module) + " import " + joined;
      return "import " + joined;
    case Language::Rust: {
      std::string prefix(RustAnalyzer::use_visibility(t));
      // One name goes without braces unless the statement already had them: "File" from "std::fs"
      // gives "use std::fs::File;" or "use std::fs::{File};".
      if (names.size() == 1 && !has(statement, "{")) return prefix + "use " + std::string(module) + "::" + joined + ";";
      return prefix + "use " + std::string(module) + "::{" + joined + "};";
    }
    case Language::Go: {
      // The module is not used for Go, because the names already are the full paths.
      if (names.size() == 1) return "import \"" + names[0] + "\"";
      std::string out = "import (";
      for (const auto& n : names) out += "\n\t\"" + n + "\"";
      out += "\n)";
      return out;
    }
    case Language::TypeScript:
    case Language::JavaScript: {
      char q = has(statement, "'") ? '\'' : '"';
      std::string type = t.starts_with("import type ") ? "type " : "";
      return "import " + type + "{ " + joined + " } from " + q + std::string(module) + q + ";";
    }
    case Language::C:
    case Language::Unknown:
      break;
  }
  return std::string(t);
}

// Takes the union of the names in all three versions, without duplicates and sorted, so the order
// does not depend on which side added a name.
std::string merge_same_module(const ParsedImport& base, const ParsedImport& left, const ParsedImport& right) {
  std::vector<std::string> names;
  auto add = [&](const std::string& n) {
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  // A Rust path without a list carries its item in the module: "std::fs::File" contributes "File",
  // so that it joins the names of a side that turned it into a list.
  if (base.names.empty() && base.lang == Language::Rust) {
    auto p = base.module.rfind("::");
    if (p != std::string::npos) add(base.module.substr(p + 2));
  }
  for (const auto& n : base.names) add(n);
  for (const auto& n : left.names) add(n);
  for (const auto& n : right.names) add(n);
  std::sort(names.begin(), names.end());
  // The module comes from a side that has names, left first, since a version without names may
  // still have the item at the end of its path.
  const std::string& module = !left.names.empty() ? left.module : !right.names.empty() ? right.module : base.module;
  return reconstruct_import(left.lang, module, names, left.text);
}

bool import_is_preserved(const ParsedImport& before, const ParsedImport& after) {
  auto contains = [](const std::vector<std::string>& v, std::string_view n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  if (before.module == after.module) {
    // With no names to compare, the statement must be the same apart from outer whitespace.
    if (before.names.empty()) return text::trim(before.text) == text::trim(after.text);
    if (after.names.empty()) return false;
    // Names may be added or reordered, but none may be lost.
    return std::all_of(before.names.begin(), before.names.end(),
                       [&](const std::string& n) { return contains(after.names, n); });
  }
  // The modules differ, yet a Rust import may have moved into a list: "use std::fs::File;"
  // survives in "use std::fs::{File, Read};", as "std::fs" matches the new module and "File" is
  // among its names.
  if (before.lang != Language::Rust || !before.names.empty() || after.names.empty()) return false;
  auto p = before.module.rfind("::");
  if (p == std::string::npos) return false;
  return after.module == before.module.substr(0, p) && contains(after.names, before.module.substr(p + 2));
}

std::vector<NameConflict> detect_name_conflicts(const std::vector<ParsedImport>& imports) {
  std::map<std::string, std::string> first;
  std::vector<NameConflict> out;
  for (const auto& imp : imports) {
    for (const auto& n : imp.names) {
      // emplace leaves an existing entry alone, so later modules are reported against the first
      // one: a name from x, y and z yields (x, y) and (x, z). Repeats from the first module are no
      // clash.
      auto [it, inserted] = first.emplace(n, imp.module);
      if (!inserted && it->second != imp.module) out.push_back({n, it->second, imp.module});
    }
  }
  return out;
}

}  // namespace zorv::import_utils
