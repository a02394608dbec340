#pragma once
// Files whose rules a reader applies in order, the last or the first that
// matches a path or a request deciding: CODEOWNERS and .gitattributes (the
// last matching pattern wins), ignore files with re-inclusions ("!x"),
// nginx's regular-expression locations and Apache's rewrite rules (the
// first match wins). Where both sides add rules at one place, the merge
// chose their order, and it decides unless the rules can never match one
// thing.

#include <string>
#include <string_view>

namespace zorv {

// Why a merged text of such a file must not count as merged: a rule only
// the left side added and one only the right side added stand next to each
// other (no base rule between them) and may both match one path. Empty
// when nothing speaks against it, and always for files of other kinds.
std::string rule_order_problem(std::string_view file_path, std::string_view base, std::string_view left,
                               std::string_view right, std::string_view merged);

}  // namespace zorv
