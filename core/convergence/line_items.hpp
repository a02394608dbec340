#pragma once
// The merge of one line that both sides extended: items added to one list
// on it ("__all__ = [...]", "{ title, body }", a call's arguments), or one
// literal changed beside an item added elsewhere on the line. Pure; never
// fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

// The base line with both sides' edits, when each edit of a side is an item
// appended after another ("..., x") or one literal replaced by another, and
// the two sides' edits sit apart or are appended at one place. Items
// appended at one place go in one order throughout (`left_first`); one
// appended alike by both is kept once; two that set one keyword or key are
// no merge. Each place where both append items whose place gives them
// their meaning (positional arguments, parameters, unpacked targets) counts
// in `positional_shared`. Absent when the edits are no such thing.
std::optional<std::string> merge_line_items(std::string_view base, std::string_view left, std::string_view right,
                                            bool left_first, std::size_t& positional_shared);

// The same for lines changed on both sides one for one (a region of as many
// base, left and right lines), so that lists that pair up by position
// ("[a, b] = await Promise.all([fa(), fb()])", a test's strategies and its
// parameters) stay paired; a single such place is no merge.
std::optional<std::vector<std::string>> merge_lines_items(const std::vector<std::string>& base,
                                                          const std::vector<std::string>& left,
                                                          const std::vector<std::string>& right, bool left_first);

}  // namespace zorv
