#pragma once
// What a merge owes each unit of a code file (a function, a class, a
// method or field, an impl item, a top-level assignment), checked on every
// text the system would call merged: the line merge aligns lines, not
// units, and can put one side's line into the other side's new function.

#include <string>
#include <string_view>

namespace zorv {

// Why a text merged from a base and two sides breaks a unit invariant: a
// unit only one side changed must stand in it as that side has it, once,
// under the same parent; one neither side changed as the base has it; one
// both sides changed as the line merge of its three versions gives it, when
// they merge. A unit one side removed and the other changed, a unit held
// more often than by any version, or a name one side removed or renamed
// that the other side's new code uses, is a conflict. Units are matched by
// parent and normalised name: quotes dropped, a shorthand property and a
// method of one name alike, one Rust type's inherent impl blocks as one
// parent, top-level assignments by their target. Empty when nothing speaks
// against the text, and always for a language the analyzers do not read.
std::string unit_invariant_problem(std::string_view file_path, std::string_view base, std::string_view left,
                                   std::string_view right, std::string_view merged);
// The same, reading the texts through those of the file merge.
class MergeTexts;
std::string unit_invariant_problem(MergeTexts& texts, std::string_view base, std::string_view left,
                                   std::string_view right, std::string_view merged);
// Reads into `texts` what the check compares of one text, ahead of the
// check: the texts of a merge can so be read at once on threads.
void read_unit_version(MergeTexts& texts, std::string_view text);

}  // namespace zorv
