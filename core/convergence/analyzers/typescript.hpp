#pragma once
// TypeScript and JavaScript share one line-and-bracket parser; the TypeScript
// flag adds decorators and the TypeScript-only declarations.

#include <optional>
#include <utility>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zorv {

// One import or re-export statement, as the import merging reads it.
struct JsImport {
  std::string module;  // quotes included
  std::optional<std::string> default_import;
  std::optional<std::string> namespace_name;
  std::vector<std::string> names;  // aliases included as written
  bool is_type_only = false;
  bool is_export = false;
  std::string comment{};  // the statement's comments, as written ("// why"), kept on its line

  bool operator==(const JsImport&) const = default;
};

namespace ts {

std::string_view strip_ts_prefix(std::string_view t);
std::string_view extract_js_ident(std::string_view t);
// The one reader of JavaScript and TypeScript import statements; the merge
// patterns and the import merging build on it.

// Whether a trimmed line opens an import or re-export statement. With
// `needs_source` an import must name its source (" from '...'", ' from "..."'
// or require) and an export list needs " from ", so that Python and Go lines
// are not taken for one.
bool is_ts_import(std::string_view t, bool typescript, bool needs_source = false);
bool is_ts_def_start(std::string_view t, bool typescript);
// (kind, name)
std::pair<std::string, std::string> parse_ts_def_header(std::string_view t, bool typescript);
std::size_t find_js_block_end(const std::vector<std::string_view>& lines, const std::vector<std::string>& brackets,
                              std::size_t start);
std::size_t find_semicolon_or_newline_end(const std::vector<std::string_view>& lines, std::size_t first);
// One statement joined onto one line, read into its bindings; nothing for a
// statement to pass through unchanged (require, "export default", unreadable
// braces).
std::optional<JsImport> parse_js_statement(std::string_view s);
// A statement without its comments ("//" to the line's end, "/* ... */")
// outside quoted strings, and those comments as written, joined by blanks.
std::pair<std::string, std::string> split_js_comments(std::string_view statement);
// The quoted source after "from " or "require(" (single quotes first).
std::optional<std::string> find_ts_import_module(std::string_view text);
// A statement importing or re-exporting named members or a default
// binding from one quoted source, on one line.
struct JsNamedImport {
  std::string_view keyword;                      // "import", "import type", "export" or "export type"
  std::optional<std::string_view> default_name;  // "import" only; may share the statement with a list
  std::vector<std::string> names;                // the brace list as written, aliases kept
  std::string_view source;                       // quotes included
  bool semicolon = false;
};
// Nothing for a namespace import, a nested or empty list, a statement
// without " from " and one quoted source, or a line that is no import or
// export.
std::optional<JsNamedImport> split_named_import(std::string_view t);
// find_ts_import_module, or "" when there is none.
std::string extract_ts_import_module(std::string_view text);
// The pieces between the first "{" and the first "}" after it, trimmed; with
// `cut_alias` each " as ..." dropped.
std::vector<std::string> ts_import_names(std::string_view text, bool cut_alias);
std::vector<StructuralUnit> parse_ts_structure(std::string_view text, bool typescript);
// The import records of a text, without the parser (comments not recognised).
std::vector<Import> extract_ts_imports(std::string_view text);
bool ts_semantic_equivalent(std::string_view a, std::string_view b);

}  // namespace ts

class TypeScriptAnalyzer final : public LanguageAnalyzer {
 public:
  std::string name() const override { return "typescript"; }
  std::vector<StructuralUnit> parse_structure(std::string_view text) const override {
    return ts::parse_ts_structure(text, true);
  }
  std::vector<Import> extract_imports(std::string_view text) const override { return ts::extract_ts_imports(text); }
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override {
    return ts::ts_semantic_equivalent(a, b);
  }
};

}  // namespace zorv
