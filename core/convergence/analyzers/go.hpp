#pragma once
// Go: package clause, single and grouped imports, declarations with their
// bodies or groups, comments, blank runs and single-line statements, found by
// line prefixes and bracket counting.

#include <optional>
#include <utility>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zorv {

class GoAnalyzer final : public UnitImportAnalyzer {
 public:
  GoAnalyzer() : UnitImportAnalyzer(parse_go_import_details) {}
  std::string name() const override { return "go"; }
  std::vector<StructuralUnit> parse_structure(std::string_view text) const override;
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override;

  static std::string extract_go_ident(std::string_view text);
  // The one reader of Go imports; the merge patterns and the import merging
  // build on it.

  // Whether a trimmed line opens an import. With `path_first` only a block
  // or a one-line import whose quoted path comes first counts, so that
  // "import x" lines of other languages are not taken for Go.
  static bool is_import_statement(std::string_view t, bool path_first = false);
  // Module ("(grouped)" for a block) and the double-quoted paths of a block.
  static std::pair<std::string, std::vector<std::string>> parse_go_import_details(std::string_view text);
  // The text between the first two double quotes (possibly empty).
  static std::optional<std::string> quoted_path(std::string_view s);
  // The path of one import spec, raw strings too: a line that is one quoted
  // or back-quoted string whole, else the first double-quoted text, else the
  // first back-quoted one.
  static std::optional<std::string> spec_path(std::string_view line);
  // Whether a trimmed line opens an import block the way gofmt writes it.
  static bool opens_import_block(std::string_view t) { return t == "import ("; }
  // The specs of one import statement as written: all after "import " of a
  // one-line import, each trimmed non-blank line of a block ("import (" up to
  // a last line ")"); nothing for other text.
  static std::optional<std::vector<std::string>> statement_specs(std::string_view text);
  // The spec of a one-line "import" as written (alias, "_" or "." kept,
  // trailing ";" dropped); nothing for a block opener or a spec without a
  // quoted path.
  static std::optional<std::string> single_line_spec(std::string_view t);
};

}  // namespace zorv
