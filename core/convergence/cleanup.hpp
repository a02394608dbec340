#pragma once
// The clean-up of a merged file before it is written. Pure; never fails.

#include <string>
#include <string_view>

namespace zorv {

// Exactly two blank lines before every unindented "def " or "class " line.
std::string fix_python_formatting(std::string_view text);

// Removes repeated imports, folds Python from-imports of one module, drops
// unused Python from-imports and fixes Python blank lines; `path` only picks
// the language.
std::string post_merge_cleanup(std::string_view text, std::string_view path);
// Whether `word` occurs in `text` between non-word bytes (ASCII letters,
// digits and "_" are word bytes).
bool contains_word(std::string_view text, std::string_view word);

}  // namespace zorv
