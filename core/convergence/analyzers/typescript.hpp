#pragma once
// TypeScript and JavaScript share one line-and-bracket parser; the TypeScript
// flag adds decorators and the TypeScript-only declarations.

#include <utility>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zorv {

namespace ts {

std::string_view strip_ts_prefix(std::string_view t);
std::string_view extract_js_ident(std::string_view t);
bool is_ts_import(std::string_view t, bool typescript);
bool is_ts_def_start(std::string_view t, bool typescript);
// (kind, name)
std::pair<std::string, std::string> parse_ts_def_header(std::string_view t, bool typescript);
std::size_t find_js_block_end(const std::vector<std::string_view>& lines, std::size_t start);
std::size_t find_semicolon_or_newline_end(const std::vector<std::string_view>& lines, std::size_t first);
std::string extract_ts_import_module(std::string_view text);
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
