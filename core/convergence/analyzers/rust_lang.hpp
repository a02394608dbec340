#pragma once
// Rust: use declarations and body-less module declarations, items with the
// attributes above them and their whole body, nested block comments, comment
// and blank runs and single-line statements.

#include <optional>
#include <utility>

#include "core/convergence/analyzers/analyzer.hpp"

namespace zorv {

class RustAnalyzer final : public UnitImportAnalyzer {
 public:
  RustAnalyzer() : UnitImportAnalyzer(parse_use_details) {}
  std::string name() const override { return "rust"; }
  std::vector<StructuralUnit> parse_structure(std::string_view text) const override;
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override;

  static std::string_view strip_visibility(std::string_view t);
  static std::string_view extract_ident(std::string_view t);
  static std::string_view skip_generics(std::string_view t);
  static bool is_rust_def_start(std::string_view t);
  // (kind, name)
  static std::pair<std::string, std::string> parse_rust_def_header(std::string_view t);
  static std::size_t find_brace_block_end(const std::vector<std::string_view>& lines,
                                          const std::vector<std::string>& brackets, std::size_t start);
  // The one reader of Rust imports; the merge patterns build on it.

  // A use declaration cut into its parts.
  struct UseParts {
    std::string_view visibility;  // "pub ", "pub(crate) " or empty
    std::string_view tree;        // after "use ", one final ";" dropped, untrimmed
    bool terminated = false;      // whether that ";" was there
  };
  // A use tree cut at its first "{".
  struct UseTree {
    std::string_view path;                 // before the "{"; the whole tree without one
    std::optional<std::string_view> list;  // after the "{", closing braces included
  };
  // The visibility a use declaration may carry: "pub(crate) ", "pub " or empty.
  static std::string_view use_visibility(std::string_view t);
  // Nothing for a trimmed line that is no use declaration.
  static std::optional<UseParts> split_use(std::string_view t);
  static UseTree split_use_tree(std::string_view tree);
  // Whether a trimmed line opens a use declaration ("use", "pub use",
  // "pub(crate) use") or an "extern crate".
  static bool is_use_statement(std::string_view t);
  // A use declaration, an "extern crate" or a body-less module declaration.
  static bool is_import_statement(std::string_view t);
  // (module, names); the names are the pieces after the first "{", trailing
  // "}" and ";" stripped.
  static std::pair<std::string, std::vector<std::string>> parse_use_details(std::string_view text);
  // The pieces between the first "{" and the last "}" (nested lists kept
  // whole), trimmed; with `drop_self` a "self" piece is left out.
  static std::vector<std::string> use_list(std::string_view text, bool drop_self);
};

}  // namespace zorv
