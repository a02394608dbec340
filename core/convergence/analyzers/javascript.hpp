/*
 * Passes each text straight to the shared ts functions. Only parse_structure sends a flag, the
 * false that selects the plain JavaScript reading; import extraction and equivalence call those
 * functions with nothing but the texts.
 */
#pragma once
// JavaScript: the TypeScript parser without decorators and TypeScript-only
// declarations.

#include "core/convergence/analyzers/typescript.hpp"

namespace zorv {

class JavaScriptAnalyzer final : public LanguageAnalyzer {
 public:
  std::string name() const override { return "javascript"; }
  std::vector<StructuralUnit> parse_structure(std::string_view text) const override {
    return ts::parse_ts_structure(text, false);
  }
  std::vector<Import> extract_imports(std::string_view text) const override { return ts::extract_ts_imports(text); }
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override {
    return ts::ts_semantic_equivalent(a, b);
  }
};

}  // namespace zorv
