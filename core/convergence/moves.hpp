#pragma once
// Following a definition one side moves: the line merge sees a move as the
// old place deleted and the new one inserted, so the other side's edit of
// the definition meets a deletion. Read as a move, the edit goes with it.

#include <optional>
#include <string>
#include <string_view>

namespace zorv {

// The merge of the three texts when one side kept one whole top-level
// definition as the base has it, once (most often at a new place, beside
// edits of its own elsewhere), and the other side changed nothing but lines
// of that definition: the first side's text with the definition as the
// other side edited it. Absent when the texts are not so. The caller
// checks the text as any merge's.
std::optional<std::string> merge_following_move(std::string_view base, std::string_view left, std::string_view right);

}  // namespace zorv
