#pragma once
// Line-level three-way merge of a base text and two versions, and the
// rebuild of the merged text once every conflict region has replacement
// lines.
//
// Each version is aligned with the base by the longest-common-subsequence
// walk of the line diff (walking back from the ends: equal lines step
// diagonally, otherwise an insertion when T[i][j-1] >= T[i-1][j], else a
// deletion). Where lines repeat, other diff algorithms pick other
// alignments and so other merges; this one reproduces that walk exactly
// while keeping memory near-linear: the common prefix and suffix are
// crossed without a table, the lines between are interned as integers, and
// their table rows are computed bit-parallel, with only every k-th row kept
// and the rows between recomputed block by block during the walk.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/convergence/types.hpp"
#include "core/records/diff.hpp"

namespace zorv {

// The lines of a text for merging: cut after each "\n", the "\n" and a "\r"
// right before it dropped; a final piece without "\n" counts when not
// empty (a "\r" ending it stays).
std::vector<std::string_view> merge_lines(std::string_view text);
// The same lines handed to `f` one by one, first to last, until it returns
// false: for a caller that reads only the first few.
template <class F>
void for_each_merge_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    if (!f(text.substr(start, end - start))) return;
    start = nl + 1;
  }
}
// Whether every line break of a text is "\r\n" (and it has one): such a
// text is merged and tidied with "\r\n" breaks throughout.
bool crlf_only(std::string_view text);

// The edit script of `new_lines` against `old_lines`, first step to last:
// the same steps as lcs_backtrack over the full lcs_table.
std::vector<LcsStep> lcs_script(std::span<const std::string_view> old_lines,
                                std::span<const std::string_view> new_lines);
// Which of `new_lines` that script inserts (lines new against the old).
std::vector<bool> inserted_lines(std::span<const std::string_view> old_lines,
                                 std::span<const std::string_view> new_lines);
// The same on interned lines (equal numbers mean equal lines).
std::vector<LcsStep> lcs_script_ids(std::span<const std::uint32_t> old_ids, std::span<const std::uint32_t> new_ids);

struct LineAction {
  enum class Kind : std::uint8_t { Keep, Delete, Replace };

  Kind kind = Kind::Keep;
  std::vector<std::string> lines;  // Replace only; never empty there

  bool operator==(const LineAction&) const = default;
};

struct ActionTable {
  std::vector<LineAction> actions;               // one per base line
  std::vector<std::vector<std::string>> slots;   // base lines + 1; slot i precedes base line i
  std::vector<std::string> end_lines;            // inserted after the last base line

  bool operator==(const ActionTable&) const = default;
};

ActionTable build_action_table(std::span<const std::string_view> base_lines,
                               std::span<const std::string_view> version_lines);

// Either the merged text or the conflict regions in walk order (never an
// empty list).
struct MergeOutcome {
  std::optional<std::string> merged;
  std::vector<ConflictRegion> conflicts;

  bool is_clean() const { return merged.has_value(); }
};

MergeOutcome three_way_merge(std::string_view base, std::string_view left, std::string_view right);

// A clean merge of the texts checked against the line merge of the same
// texts with every line's indentation taken away, when a version
// re-indents lines of the base (wraps a body in a block, dedents one): the
// plain alignment may then anchor the other side's edit on a line that
// only looks like the one it edited. The line of `merged` (from 1) where
// the two disagree, blank lines and indentation aside; none when no
// version re-indents, the indentation-free merge conflicts, or they agree.
std::optional<std::size_t> reindented_disagreement(std::string_view base, std::string_view left,
                                                   std::string_view right, std::string_view merged);
// The same for the four texts cut into lines.
std::optional<std::size_t> reindented_disagreement(const std::vector<std::string_view>& base,
                                                   const std::vector<std::string_view>& left,
                                                   const std::vector<std::string_view>& right,
                                                   const std::vector<std::string_view>& merged);

// MergePlan::taking_side for the three texts.
std::string merge_taking_side(std::string_view base, std::string_view left, std::string_view right,
                              bool left_side);

// Where each side's changes against the base stand in that side's file,
// from its first changed line to its last (a count of 0: the side only
// removed lines, before its line `start`). For a file whose two changes
// merge line by line but whose merged text was refused: the region a
// person looks at in each file.
EscalationRegion changed_spans(std::string_view base, std::string_view left, std::string_view right);

// Where the line `line` of a merged text stands in the person's files:
// "left line 5, right line 7", each side's place of that text inside its
// own changes first, else its first place; empty when neither side has it.
std::string place_in_sides(std::string_view line, std::string_view base, std::string_view left,
                           std::string_view right);
// The line as a person finds it: "`text` (left line 5, right line 7)", or
// "`text`" when neither side has it.
std::string line_in_sides(std::string_view line, std::string_view base, std::string_view left,
                          std::string_view right);

// `regions` are what three_way_merge returned for the same texts;
// resolution n replaces region n when it has lines, otherwise the region's
// fallback text (both sides' lines) is kept.
std::string rebuild_with_resolutions(std::string_view base, std::string_view left, std::string_view right,
                                     const std::vector<ConflictRegion>& regions,
                                     const std::vector<RegionResolution>& resolutions);

// Both alignments of one base/left/right triple, computed once (on first
// use) and shared by a merge and a later rebuild of the same texts. The
// plan borrows the three texts; they must outlive it.
class MergePlan {
 public:
  MergePlan(std::string_view base, std::string_view left, std::string_view right);
  ~MergePlan();
  MergePlan(const MergePlan&) = delete;
  MergePlan& operator=(const MergePlan&) = delete;

  MergeOutcome merge() const;
  std::string rebuild(const std::vector<ConflictRegion>& regions,
                      const std::vector<RegionResolution>& resolutions) const;
  // The merge with every conflict region settled by one side's lines
  // (`left_side`: the left's), each side's changes elsewhere kept.
  std::string taking_side(bool left_side) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorv
