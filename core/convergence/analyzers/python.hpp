#pragma once
// Python: top-level imports, decorated definitions with their indented
// bodies, comment and blank runs, single-line statements. Recognised by first
// characters and indentation only.

#include <optional>
#include <utility>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zorv {

class PythonAnalyzer final : public UnitImportAnalyzer {
 public:
  PythonAnalyzer() : UnitImportAnalyzer(parse_import_details) {}
  std::string name() const override { return "python"; }
  std::vector<StructuralUnit> parse_structure(std::string_view text) const override;
  std::vector<StructuralUnit> parse_structure_of(std::string_view text,
                                                 const std::vector<std::string_view>& lines) const override;
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override;

  // The one reader of Python import lines; the merge patterns and the import
  // merging build on it.

  // One import line cut into its parts, each trimmed.
  struct ImportParts {
    bool from = false;           // "from M import N"; else "import M"
    std::string_view module;     // "from": the text before " import "; else all after "import "
    std::string_view names;      // "from": the text after " import " as written; else empty
  };
  // Whether the trimmed line opens an import: "import ..." or "from ... import ...".
  static bool is_import_statement(std::string_view t);
  // Nothing for a line that is no import or a from-line without " import ".
  static std::optional<ImportParts> split_import(std::string_view line);
  // The module's first word for "from", the text up to white space or a comma
  // for "import"; the line must be an import.
  static std::string import_module(std::string_view t);
  // The members of a from-import names part: surrounding parentheses dropped,
  // cut at commas, trimmed, empty pieces dropped; with `cut_alias` each
  // " as ..." is dropped too.
  static std::vector<std::string> import_names(std::string_view names, bool cut_alias);
  // Module text and imported names of one import line.
  static std::pair<std::string, std::vector<std::string>> parse_import_details(std::string_view line);
};

}  // namespace zorv
