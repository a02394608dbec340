#pragma once
// A number in code that both sides raise alike on one line while each adds
// lines of its own beside it: a count of goroutines to wait for, a struct's
// size in an assertion, a table's length. Each side counted its own
// addition in; the line merge keeps the one raise and both additions.

#include <string>
#include <string_view>

namespace zorv {

// Why a code file merged from a base and two sides must not count as
// merged: a base line both sides replaced by the same line, told from it
// only by numbers (not in strings, not parts of a decimal or a version)
// that grow, while both sides add code of their own near it that the
// merged text keeps. Empty when nothing speaks against it, and always for
// a file that is no code.
std::string bumped_count_problem(std::string_view file_path, std::string_view base, std::string_view left,
                                 std::string_view right, std::string_view merged);

}  // namespace zorv
