#pragma once
// Go: package clause, single and grouped imports, declarations with their
// bodies or groups, comments, blank runs and single-line statements, found by
// line prefixes and bracket counting.

#include <utility>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zorv {

class GoAnalyzer final : public LanguageAnalyzer {
 public:
  std::string name() const override { return "go"; }
  std::vector<StructuralUnit> parse_structure(std::string_view text) const override;
  std::vector<Import> extract_imports(std::string_view text) const override;
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override;
  bool ordering_matters(UnitKind kind) const override;

  static std::string extract_go_ident(std::string_view text);
  // Module ("(grouped)" for a block) and the double-quoted paths of a block.
  static std::pair<std::string, std::vector<std::string>> parse_go_import_details(std::string_view text);
};

}  // namespace zorv
