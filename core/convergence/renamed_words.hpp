#pragma once
// Names one side of a data, configuration or template file renames
// everywhere (a ConfigMap, a CI template, a handler, a volume, a mixin, a
// property), while the other side's new lines still use the old name: the
// line merge joins both cleanly into a file that points at nothing.

#include <string>
#include <string_view>

namespace zorv {

// Why a text merged from a base and two sides must not count as merged: a
// word one side replaced by another at two lines or more (a name and its
// uses), which the other side's new lines still use where the word is gone
// from that side, or in a line that side rewrote so and kept nowhere.
// Empty when nothing speaks against it.
std::string renamed_word_problem(std::string_view base, std::string_view left, std::string_view right,
                                 std::string_view merged);

}  // namespace zorv
