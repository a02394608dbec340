#pragma once
// Python: top-level imports, decorated definitions with their indented
// bodies, comment and blank runs, single-line statements. Recognised by first
// characters and indentation only.

#include <utility>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zorv {

class PythonAnalyzer final : public LanguageAnalyzer {
 public:
  std::string name() const override { return "python"; }
  std::vector<StructuralUnit> parse_structure(std::string_view text) const override;
  std::vector<Import> extract_imports(std::string_view text) const override;
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override;
  bool ordering_matters(UnitKind kind) const override;

  // Module text and imported names of one import line.
  static std::pair<std::string, std::vector<std::string>> parse_import_details(std::string_view line);
};

}  // namespace zorv
