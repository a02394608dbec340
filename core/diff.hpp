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

#include "core/jsonio.hpp"
#include "core/seal.hpp"

namespace zorv {

// Either side of compute_line_diff above this many lines switches from the
// LCS table (quadratic memory) to the linear greedy walk.
inline constexpr std::size_t kLcsLineLimit = 10000;

// The context width the repository core uses for every comparison.
inline constexpr std::size_t kDefaultContextLines = 3;

// T[i][j] = length of the LCS of the first i old lines and the first j new
// lines; (n + 1) rows by (m + 1) columns, stored in one block.
class LcsTable {
 public:
  LcsTable() = default;
  LcsTable(std::size_t rows, std::size_t cols) : rows_(rows), cols_(cols), cells_(rows * cols, 0) {}

  std::size_t rows() const noexcept { return rows_; }
  std::size_t cols() const noexcept { return cols_; }
  std::uint64_t at(std::size_t i, std::size_t j) const noexcept { return cells_[i * cols_ + j]; }
  std::uint64_t& at(std::size_t i, std::size_t j) noexcept { return cells_[i * cols_ + j]; }
  // Row access so T[i][j] reads naturally.
  const std::uint64_t* operator[](std::size_t i) const noexcept { return cells_.data() + i * cols_; }

 private:
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::vector<std::uint64_t> cells_;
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

LcsTable lcs_table(std::span<const std::string_view> old_lines, std::span<const std::string_view> new_lines);

// Walks `table` (built by lcs_table from the same lists) from the end and
// returns the steps first to last. Every old index occurs once (Equal or
// Delete) and every new index once (Equal or Insert), each side in
// increasing order; within a run of differences removals precede additions.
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
