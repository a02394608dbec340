#pragma once
// Stored text made safe to print.

#include <string>
#include <string_view>

namespace zorv::text {

// Text as it may be printed: C0 controls, DEL and C1 controls become
// visible escapes ("\x1b", "\u009b"), and so do the invisible format
// characters (bidirectional controls, zero-width characters, "\u202e"), so
// stored text cannot drive a terminal, forge lines of a report or pass for
// other text; invalid UTF-8 shows as U+FFFD. Line
// breaks and tabs are escaped too unless `multiline`.
std::string escape_controls(std::string_view text, bool multiline = false);

}  // namespace zorv::text
