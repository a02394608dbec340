#pragma once
// The language analyzers: line-based recognisers that cut a source text into
// structural units, list its imports and definitions and compare two texts
// after the language's own normalisation. They never fail and hold no state.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/convergence/types.hpp"

namespace zorv {

// One import statement of a text.
struct Import {
  std::string module;
  std::vector<std::string> names;  // in statement order
  std::string text;                // the import unit's whole content

  bool operator==(const Import&) const = default;
};

// One definition of a text.
struct Definition {
  std::string name;  // empty when the unit has none
  std::string kind;  // the unit's def_kind, else "unknown"
  std::string content;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;

  bool operator==(const Definition&) const = default;
};

class LanguageAnalyzer {
 public:
  virtual ~LanguageAnalyzer() = default;

  virtual std::string name() const = 0;
  virtual std::vector<StructuralUnit> parse_structure(std::string_view text) const = 0;
  // The same for a caller that holds the text's lines (lines_of) already.
  virtual std::vector<StructuralUnit> parse_structure_of(std::string_view text,
                                                         const std::vector<std::string_view>& lines) const {
    (void)lines;
    return parse_structure(text);
  }
  virtual std::vector<Import> extract_imports(std::string_view text) const = 0;
  // Every Definition unit of parse_structure, in order.
  virtual std::vector<Definition> extract_definitions(std::string_view text) const;
  // The same two read from the units parse_structure cut the text into,
  // for a caller that holds them already.
  virtual std::vector<Import> imports_in(std::string_view text, const std::vector<StructuralUnit>& units) const;
  virtual std::vector<Definition> definitions_in(const std::vector<StructuralUnit>& units) const;
  // The same for a caller done with the units' texts: those of the
  // Definition units are moved out, not copied. An analyzer with its own
  // definitions_in gives this one the same answer.
  virtual std::vector<Definition> definitions_taken(std::vector<StructuralUnit>& units) const;
  virtual bool are_semantically_equivalent(std::string_view a, std::string_view b) const = 0;
  // Definitions, statements and other lines keep their order; imports,
  // comments and blank runs may be reordered.
  virtual bool ordering_matters(UnitKind kind) const;

  // Scanners the analyzers' parse_structure share.

  // How a language writes comments: "#" lines, or "//" lines and "/* */"
  // blocks (nesting in Rust).
  enum class CommentStyle : std::uint8_t { Hash, Slash, NestedSlash };
  // When line `i` starts a run of blank lines, a run of line comments or a
  // block comment, appends that run's unit to `out` and returns the line
  // after it; otherwise returns `i`. An unclosed block runs to the end.
  static std::size_t scan_blank_or_comment(const std::vector<std::string_view>& lines, std::size_t i,
                                           CommentStyle style, std::vector<StructuralUnit>& out);
};

// An analyzer whose import records are its own import units, each read into
// module and names by one function, and whose definitions may be reordered
// (statements keep their order).
class UnitImportAnalyzer : public LanguageAnalyzer {
 public:
  using ImportDetails = std::pair<std::string, std::vector<std::string>> (*)(std::string_view);

  std::vector<Import> extract_imports(std::string_view text) const override;
  std::vector<Import> imports_in(std::string_view text, const std::vector<StructuralUnit>& units) const override;
  bool ordering_matters(UnitKind kind) const override;

 protected:
  explicit UnitImportAnalyzer(ImportDetails details) : details_(details) {}

 private:
  ImportDetails details_ = nullptr;
};

// A new analyzer for the path's language (language_for_path); the generic
// analyzer for any other path.
std::unique_ptr<LanguageAnalyzer> analyzer_for_path(std::string_view path);

namespace analyzer_detail {

// The lines of a text ("\n" cut, "\r\n" dropped, no empty last line).
std::vector<std::string_view> lines_of(std::string_view text);
// The lines [from, to) joined with "\n".
std::string join_range(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// The non-blank lines of a text, trimmed and joined with single blanks: a
// statement written over several lines read as one.
std::string one_line(std::string_view text);
// A unit with no name, no metadata and no children.
StructuralUnit make_unit(UnitKind kind, std::size_t start, std::size_t end, std::string content);
// The longest prefix of letters, digits (any script) and the given extra
// ASCII characters.
std::string_view ident_prefix(std::string_view s, std::string_view extra);
// Removes trailing Unicode white space.
std::string_view rtrim(std::string_view s);
// Index of the first Unicode white-space character, or npos.
std::size_t find_ws(std::string_view s);
// The first white-space-separated word.
std::string_view first_word(std::string_view s);
// Pieces of s cut at each sep, each trimmed, empty pieces dropped.
std::vector<std::string> split_trim(std::string_view s, std::string_view sep);
// The Definition records of the Definition units; the second takes the
// units' texts.
std::vector<Definition> definitions_from_units(const std::vector<StructuralUnit>& units);
std::vector<Definition> definitions_taken_from_units(std::vector<StructuralUnit>& units);
// Sorted names joined with ", ".
std::string sorted_names(std::vector<std::string> names);
// Every occurrence of `from` replaced by `to`, left to right.
std::string replace_all(std::string s, std::string_view from, std::string_view to);
// The end (one past the last line) of the brace block starting at line
// `start`: a first line that ends with one of the `one_line_ends`
// characters and opens no brace is a block by itself; otherwise the line
// where the first opened brace closes, or, before any brace opens, a later
// line ending with ";"; the end of the text when neither comes. Braces are
// read from `brackets`, each line's brackets outside strings and comments
// (code_brackets).
std::size_t brace_block_end(const std::vector<std::string_view>& lines, const std::vector<std::string>& brackets,
                            std::size_t start, std::string_view one_line_ends);
// The end (one past the last line) of the lines from `start` that its
// brackets hold together: the first line from `start` at whose end every
// bracket opened since `start` is closed again; the end of the text when
// they never are.
std::size_t bracket_group_end(const std::vector<std::string>& brackets, std::size_t start);
// The comparison form of brace-language code: trailing white space gone,
// runs of blank lines cut to one and none at either end; from each line's
// end every character of `trailing`, in turn, stripped as often as it
// repeats; a comma before a closing brace dropped.
std::string normalise_braced(std::string_view text, std::string_view trailing);
}  // namespace analyzer_detail

}  // namespace zorv
