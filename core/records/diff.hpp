#pragma once
// Line diff: the longest-common-subsequence table and walk (shared with the
// three-way merge, which passes the base lines as the old side), context
// hunks, and the report records the diff and show commands print.
//
// Texts are cut into lines with text::split_lines: "\n" ends a line, a "\r"
// directly before it belongs to the line break, a lone "\r" stays in the
// line, and a final line ending adds no empty line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_fwd.hpp"
#include "core/records/seal.hpp"

namespace zorv {

// Either side of compute_line_diff above this many lines switches from the
// LCS table (quadratic memory) to the linear greedy walk.
inline constexpr std::size_t kLcsLineLimit = 10000;

// The context width the repository core uses for every comparison.
inline constexpr std::size_t kDefaultContextLines = 3;

// T[i][j] = length of the LCS of the first i old lines and the first j new
// lines; (n + 1) rows by (m + 1) columns.
//
// lcs_table keeps only the part of T that the walk can read, in the narrowest
// unsigned cell type that holds the counts:
// - the common suffix of the two lists (s lines) is cut off before the table
//   is built. The walk crosses it on the diagonal by line equality alone, so
//   its cells are never compared. On that diagonal, T[n - k][m - k] is exact
//   (T[n][m] is the LCS length of the whole lists); beside it, in the last s
//   rows or columns, at() gives only a lower bound.
// - the common prefix of what remains (p lines) is not stored either: where
//   i <= p or j <= p, T[i][j] is exactly min(i, j), and elsewhere in the kept
//   part p plus the cell of the table of the lines between prefix and suffix.
// A table that could not be built (too many cells for memory or for the
// given limit) reports !ok(); lcs_backtrack gives no steps for it.
class LcsTable {
 public:
  // Read access to one row, so T[i][j] reads naturally.
  class Row {
   public:
    Row(const LcsTable& table, std::size_t i) noexcept : table_(&table), i_(i) {}
    std::uint64_t operator[](std::size_t j) const noexcept { return table_->at(i_, j); }

   private:
    const LcsTable* table_;
    std::size_t i_;
  };

  LcsTable() = default;
  // A table of rows x cols zeros.
  LcsTable(std::size_t rows, std::size_t cols);

  std::size_t rows() const noexcept { return rows_; }
  std::size_t cols() const noexcept { return cols_; }
  std::uint64_t at(std::size_t i, std::size_t j) const noexcept;
  Row operator[](std::size_t i) const noexcept { return Row(*this, i); }

  bool ok() const noexcept { return ok_; }
  // Lengths of the common prefix and suffix left out of the stored cells.
  std::size_t common_prefix() const noexcept { return prefix_; }
  std::size_t common_suffix() const noexcept { return suffix_; }
  // Number of cells actually stored and the bytes of one cell (2, 4 or 8).
  std::size_t stored_cells() const noexcept { return core_rows_ * core_cols_; }
  std::size_t cell_bytes() const noexcept { return width_; }

 private:
  friend Result<LcsTable> try_lcs_table(std::span<const std::string_view>, std::span<const std::string_view>,
                                        std::size_t);
  friend LcsTable lcs_table(std::span<const std::string_view>, std::span<const std::string_view>);

  std::uint64_t core_at(std::size_t i, std::size_t j) const noexcept {
    const std::size_t k = i * core_cols_ + j;
    switch (width_) {
      case 2: return cells16_[k];
      case 4: return cells32_[k];
      default: return cells64_[k];
    }
  }

  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::size_t prefix_ = 0;
  std::size_t suffix_ = 0;
  // The stored block: (rows_ - prefix_ - suffix_) x (cols_ - prefix_ - suffix_).
  std::size_t core_rows_ = 0;
  std::size_t core_cols_ = 0;
  std::size_t width_ = 2;
  bool ok_ = true;
  std::vector<std::uint16_t> cells16_;
  std::vector<std::uint32_t> cells32_;
  std::vector<std::uint64_t> cells64_;
};

// One step of the walk through the table, 0-based line indices. Equal
// carries both indices, Insert only the new one, Delete only the old one
// (the unused index is 0).
struct LcsStep {
  enum class Kind : std::uint8_t { Equal, Insert, Delete };

  Kind kind = Kind::Equal;
  std::uint64_t old_index = 0;
  std::uint64_t new_index = 0;

  static LcsStep Equal(std::uint64_t old_index, std::uint64_t new_index) {
    return {Kind::Equal, old_index, new_index};
  }
  static LcsStep Insert(std::uint64_t new_index) { return {Kind::Insert, 0, new_index}; }
  static LcsStep Delete(std::uint64_t old_index) { return {Kind::Delete, old_index, 0}; }

  bool operator==(const LcsStep&) const = default;
};

// Builds the table of the two lists. Never fails outright: when the table
// cannot be allocated the result reports !ok().
LcsTable lcs_table(std::span<const std::string_view> old_lines, std::span<const std::string_view> new_lines);

// The same table, or an error (kind Other) when it would need more than
// `max_cells` stored cells, more than the address space holds, or more
// memory than can be allocated.
Result<LcsTable> try_lcs_table(std::span<const std::string_view> old_lines,
                               std::span<const std::string_view> new_lines,
                               std::size_t max_cells = SIZE_MAX);

// Walks `table` (built by lcs_table from the same lists) from the end and
// returns the steps first to last. Every old index occurs once (Equal or
// Delete) and every new index once (Equal or Insert), each side in
// increasing order; within a run of differences removals precede additions.
// A table that is not ok() gives no steps.
std::vector<LcsStep> lcs_backtrack(const LcsTable& table, std::span<const std::string_view> old_lines,
                                   std::span<const std::string_view> new_lines);

enum class LineOp : std::uint8_t { Add, Remove, Context };

std::string_view json_text(LineOp op);
std::string_view display_name(LineOp op);
std::optional<LineOp> line_op_from_text(std::string_view text);

struct DiffLine {
  LineOp op = LineOp::Context;
  std::string content;  // without its line ending; the old text for context
  std::optional<std::uint64_t> old_lineno;  // 1-based; none for add
  std::optional<std::uint64_t> new_lineno;  // 1-based; none for remove

  bool operator==(const DiffLine&) const = default;
};

struct DiffHunk {
  std::uint64_t old_start = 1;
  std::uint64_t old_count = 0;  // remove + context lines
  std::uint64_t new_start = 1;
  std::uint64_t new_count = 0;  // add + context lines
  std::vector<DiffLine> lines;

  bool operator==(const DiffHunk&) const = default;
};

struct FileDiff {
  std::string path;
  ChangeType change_type = ChangeType::Modified;
  std::vector<DiffHunk> hunks;  // empty for a binary file
  bool is_binary = false;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
};

struct DiffOutput {
  std::string description;
  std::vector<FileDiff> files;
  std::uint64_t files_changed = 0;
  std::uint64_t total_additions = 0;
  std::uint64_t total_deletions = 0;
};

// The hunks that turn old_text into new_text, in order of position; empty
// when both texts have the same lines. Never fails.
std::vector<DiffHunk> compute_line_diff(std::string_view old_text, std::string_view new_text,
                                        std::size_t context_lines);

// The written JSON forms: every key always present, absent line numbers as
// null. The indented and one-line texts are json::dump_pretty and
// json::dump_compact of these values.
json::Json to_json(const DiffLine& line);
json::Json to_json(const DiffHunk& hunk);
json::Json to_json(const FileDiff& file);
json::Json to_json(const DiffOutput& output);

}  // namespace zorv
