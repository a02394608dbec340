#pragma once
// File contents as every convergence carries them: the bytes as they were
// sealed, never a decoded copy. Only text (valid UTF-8 without NUL) is ever
// merged line by line; any other file is taken whole from the side that
// changed it, and both sides changing it differently is a conflict.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/foundation/error.hpp"
#include "core/store/index.hpp"

namespace zorv {

class Repository;

// A version of one file: its bytes, or nothing when the version has no
// such file.
using Content = std::optional<std::string>;

// Valid UTF-8 without a NUL byte: what a line merge may read.
bool merges_as_text(std::string_view bytes);

// The stored bytes of `path` in a tree; nothing when the tree has no such
// entry, the object store's error when the content cannot be read.
Result<Content> file_bytes_at_tree(const Repository& repo, const Index& tree,
                                   std::string_view path);
// file_bytes_at_tree for a run that reads one file in several trees, or a
// file twice (for its merge and again for the checks across files): each
// object is retrieved once. Holds `repo` by reference.
class TreeFiles {
 public:
  explicit TreeFiles(const Repository& repo) : repo_(repo) {}
  Result<Content> at(const Index& tree, const std::string& path);

 private:
  const Repository& repo_;
  std::map<std::string, std::string, std::less<>> read_;
};
// The same as a reader of files neither side of a merge changed, for the
// checks across files; a file that cannot be read reads as none. Holds
// `repo` and `tree` by reference.
std::function<std::optional<std::string>(const std::string&)> tree_file_reader(const Repository& repo,
                                                                               const Index& tree);

// The three-way merge of one file's versions at `path`. Equal sides, or a
// side left as the base had it, take the other side whole, whatever the
// bytes. Only when both changed it is it merged as text, and only when
// every version present is text; otherwise it is a conflict without
// regions. A text merged without conflict that fails a whole-file check of
// the file's language which every version passes is a conflict without
// regions too, with the problem said. An empty text merged from a version
// that deleted the file is the deletion.
struct ContentMerge {
  bool clean = false;
  Content merged;                       // clean only; nothing for a deletion
  std::vector<ConflictRegion> regions;  // a text conflict's regions
  std::string problem;                  // why a merge without regions was refused
};
ContentMerge merge_contents(std::string_view path, const Content& base, const Content& left,
                            const Content& right);

// The line merge reads lines without their "\r". Where the versions do not
// all break their lines one way ("\n" throughout, or "\r\n" throughout),
// `merged` (their merge, read so) is given back with each line's own break:
// the versions are merged again line by line with each break kept as part of
// its line, and that merge is taken when, read without "\r", it is `merged`.
// Nothing when it conflicts or differs (a side that changed every break, say,
// against an edit of the other): the breaks cannot be shown kept.
std::optional<std::string> with_line_breaks(std::string_view base, std::string_view left,
                                            std::string_view right, std::string merged);
// Why a merge with_line_breaks gave nothing for is not taken.
std::string line_breaks_problem(std::string_view path);

// The content as a record shows it to people and callers, which hold text:
// text as it is, other bytes with U+FFFD in place of invalid sequences.
std::string shown_text(std::string_view bytes);

// The content an escalation offers for writing back whole: only text, so
// that resolving never writes a decoded copy of a binary file.
std::optional<std::string> offered_text(const Content& bytes);

// Where a person finds a conflicted file's clash in each side's file: its
// conflict regions, or, when the texts merge line by line but the result
// was refused, the lines each side changed. None for content that is not
// text.
std::vector<EscalationRegion> conflict_places(const std::vector<ConflictRegion>& regions, const Content& base,
                                              const Content& left, const Content& right);

// `content` as given, unless it is the shown text of one of `sealed` that
// is not text: then that version's bytes. A report that travelled as text
// (a Python dictionary, say) thus writes back the bytes that were sealed.
std::string sealed_bytes(std::string content, const std::vector<const Content*>& sealed);

}  // namespace zorv
