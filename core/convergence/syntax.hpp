#pragma once
// A real grammar behind the line-based analyzers: a text parsed with the
// tree-sitter grammar of its path's language, to check what the analyzers
// and the line merge produce. tree-sitter's own header stays in syntax.cpp.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct TSTree;  // tree-sitter's tree; its header stays in syntax.cpp

namespace zorv {

class MergeTexts;

// One text parsed once, and what its tree says. The same text (by content)
// asked again while it is among the last few parsed is answered without
// parsing it again, so the checks of one file merge share the parses of its
// versions.
class ParsedText {
 public:
  // The grammar's name for a path ("python", "go", "rust", "javascript",
  // "typescript", "tsx"), the analyzers' language with TypeScript's JSX
  // files apart; empty when no grammar reads the path.
  static std::string_view grammar_for_path(std::string_view path);

  // The parse of a text with the grammar of a path; absent when no grammar
  // reads the path or the parser gave up.
  static std::shared_ptr<const ParsedText> parse(std::string_view path, std::string_view text);

  ~ParsedText();
  ParsedText(const ParsedText&) = delete;
  ParsedText& operator=(const ParsedText&) = delete;

  std::string_view grammar() const;
  // Whether the tree holds an ERROR or a MISSING node, or (Python) what
  // the grammar takes and the language refuses: a keyword as a name, a
  // block with no statement.
  bool has_error() const;
  // The 1-based line of the first ERROR or MISSING node in text order.
  std::optional<std::size_t> first_error_line() const;
  // Python: the 1-based line of a lone string right after the leading
  // future imports, a docstring put where it is none. Not an error: the
  // text parses and runs.
  std::optional<std::size_t> loose_docstring_line() const;

  struct Impl;

 private:
  friend std::string syntax_problem(MergeTexts&, std::string_view, std::string_view, std::string_view,
                                    std::string_view);
  // Parsed from `near_tree`, the tree of `near_text`, when given; the new
  // tree goes to `keep` when given.
  static std::shared_ptr<const ParsedText> parse_in(std::string_view grammar, std::string_view text,
                                                    const TSTree* near_tree, std::string_view near_text,
                                                    TSTree** keep);
  explicit ParsedText(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether a text, cut into parts of about `part_bytes` before lines where
// it may be cut without changing how its statements read (at column 0
// outside strings and brackets, opening a definition, decorator, import or
// assignment that cannot continue the statement before), parses without
// fault part by part (the parts at once, on threads). True only when it was
// cut and every part parses; then the whole text parses too. Python alone
// is cut; false for other grammars.
bool parses_clean_in_parts(std::string_view grammar, std::string_view text, std::size_t part_bytes);

// Why a merged text must not count as merged for its grammar: it does not
// parse although the base and both sides do ("the merged file does not
// parse at line N ..."). Empty when it parses, when an input does not parse
// either (the grammar then cannot tell the merge's fault from the code's),
// and for a path no grammar reads.
std::string syntax_problem(std::string_view file_path, std::string_view base, std::string_view left,
                           std::string_view right, std::string_view merged);
// The same, reading the texts' lines and lexing through those of the file
// merge.
std::string syntax_problem(MergeTexts& texts, std::string_view base, std::string_view left, std::string_view right,
                           std::string_view merged);

}  // namespace zorv
