#pragma once
// A text's code as its language reads it: the bytes inside string and
// character literals and every comment turned to spaces, so that neither a
// message nor a remark counts as a use, a declaration or a bracket. One
// scanner per family of languages, shared by the verifier and the checks
// that look across files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/language.hpp"

namespace zorv {

// How a family of languages writes strings and comments.
enum class Lexis : std::uint8_t {
  None,    // no code: the text is kept as it is
  Python,  // "#", triple quotes, f-strings
  Script,  // TypeScript: templates with "${}", regex literals
  Jsx,     // JavaScript and TSX: the same, and JSX elements
  Go,      // raw backtick strings, runes
  Rust,    // raw strings, lifetimes, nested comments
  C,       // C and C++: raw strings, digit separators, "\" continuations
  Java,    // text blocks
  Kotlin,  // "$name" and "${}" templates, raw strings, nested comments
  CSharp,  // verbatim, interpolated and raw strings
  Swift,   // "\()" interpolation, raw "#" strings, nested comments
};

Lexis lexis_for_path(std::string_view path);
Lexis lexis_for(Language language);
// The lexis of a file of `language` at `path` (a ".tsx" file's is Jsx).
Lexis lexis_for(Language language, std::string_view path);

// A bracket of the code (not of a literal or comment), where it stands.
struct CodeBracket {
  std::size_t line;
  std::size_t column;
  char c;
};

// The code of a text, line by line: the lines joined with "\n" (a "\r"
// before a line break dropped), each byte of a comment or inside a literal
// a space. Quotes stay, so a string still reads as a value; the code inside
// an interpolation ("${user.name}", f"{f(x)}", "\(x)") stays code.
struct CodeText {
  std::string code;
  std::vector<std::size_t> starts;  // where each line starts in `code`
  std::vector<char> in_code;        // per line: it starts outside every literal and comment
  std::size_t size() const { return starts.size(); }
  std::string_view line(std::size_t k) const;
};

CodeText code_text(const std::vector<std::string_view>& lines, Lexis lexis);
CodeText code_text(std::string_view text, Lexis lexis);

// What a walk over a text's brackets needs, without the code itself: where
// each line starts, and the brackets of the code in text order.
struct CodeShape {
  std::vector<char> in_code;
  std::vector<CodeBracket> brackets;
};
CodeShape code_shape(const std::vector<std::string_view>& lines, Lexis lexis);

// Only CodeText's `in_code` for `text`, whose lines split_lines gives as
// `lines`: for each, whether it starts outside every literal and comment.
// A text with nothing that can run over a line break is not scanned.
std::vector<char> lines_in_code(std::string_view text, const std::vector<std::string_view>& lines, Lexis lexis);

}  // namespace zorv
