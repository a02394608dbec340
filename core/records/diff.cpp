/*
 * Compares two lists of lines, groups the differences into hunks with context, and writes the
 * records as JSON. compute_line_diff splits both texts and gets a script of context, remove and
 * add entries in one of two ways: from the LCS table, built by try_lcs_table and walked backwards
 * by lcs_backtrack, or from a greedy walk when an input is long or the table cannot be built. Both
 * routes fill the same Script, so hunk building does not depend on which one ran. The table and
 * its walk must be given the same two lists.
 */
#include "core/records/diff.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

LcsTable::LcsTable(std::size_t rows, std::size_t cols)
    : rows_(rows), cols_(cols), core_rows_(rows), core_cols_(cols) {
  // No count can exceed the shorter side, so that side picks the cell type: 65535 still fits 2
  // bytes, 65536 needs 4. core_at reads the vector that width_ selects, so the width and the
  // filled vector must agree.
  const std::size_t side = std::min(rows, cols);
  width_ = side <= 0xFFFFu ? 2 : side <= 0xFFFFFFFFu ? 4 : 8;
  switch (width_) {
    case 2: cells16_.assign(rows * cols, 0); break;
    case 4: cells32_.assign(rows * cols, 0); break;
    default: cells64_.assign(rows * cols, 0); break;
  }
}

std::uint64_t LcsTable::at(std::size_t i, std::size_t j) const noexcept {
  if (!ok_) return 0;
  // Inside the common prefix the shorter of the two starts matches in full, so min(i, j) is exact.
  // Past this line both core indices are at least 1.
  if (i <= prefix_ || j <= prefix_) return std::min(i, j);
  const std::size_t ci = i - prefix_;
  const std::size_t cj = j - prefix_;
  const std::size_t last_i = core_rows_ - 1;
  const std::size_t last_j = core_cols_ - 1;
  if (ci <= last_i && cj <= last_j) return prefix_ + core_at(ci, cj);
  // Inside the stripped suffix: exact on its diagonal, a lower bound beside it.
  const std::size_t di = ci > last_i ? ci - last_i : 0;
  const std::size_t dj = cj > last_j ? cj - last_j : 0;
  // With old lines a, x, c and new lines a, y, c, one line is cut at each end and the core is 2 x
  // 2. at(3, 3) has ci = cj = 2, clamped to 1, and gives 1 + 0 + 1 = 2; at(3, 2) has dj = 0 and
  // gives 1.
  return prefix_ + core_at(std::min(ci, last_i), std::min(cj, last_j)) + std::min(di, dj);
}

namespace {

// Fills the (rows x cols) block of `cells` for the line ids of both sides.
template <class Cell>
void fill_lcs(std::vector<Cell>& cells, std::size_t cells_count, const std::vector<std::uint32_t>& a,
              const std::vector<std::uint32_t>& b) {
  // Zeroing the block also sets row 0 and column 0, the base cases that the loops read but never
  // write. The allocation may throw, which try_lcs_table turns into an error.
  cells.assign(cells_count, 0);
  const std::size_t cols = b.size() + 1;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    const Cell* prev = cells.data() + (i - 1) * cols;
    Cell* cur = cells.data() + i * cols;
    const std::uint32_t line = a[i - 1];
    for (std::size_t j = 1; j < cols; ++j) {
      if (line == b[j - 1]) {
        // A match extends the best result without either line; the cast undoes integer promotion
        // for the narrow cells.
        cur[j] = static_cast<Cell>(prev[j - 1] + 1);
      } else {
        // Otherwise one of the two lines is dropped. Both neighbours are already final because
        // rows run downwards and columns left to right.
        cur[j] = std::max(prev[j], cur[j - 1]);
      }
    }
  }
}

}  // namespace

// Trims the shared ends, checks the sizes and only then allocates, so an oversized request fails
// before memory is taken.
Result<LcsTable> try_lcs_table(std::span<const std::string_view> old_lines,
                               std::span<const std::string_view> new_lines, std::size_t max_cells) {
  const std::size_t n = old_lines.size();
  const std::size_t m = new_lines.size();
  LcsTable t;
  t.rows_ = n + 1;
  t.cols_ = m + 1;
  // Common suffix first, then the common prefix of what is left, so the two
  // never overlap.
  std::size_t s = 0;
  while (s < n && s < m && old_lines[n - 1 - s] == new_lines[m - 1 - s]) ++s;
  // For old a and new a, a the suffix takes one line, n - s is 0 and p stays 0 although the first
  // lines are equal too. Counting that line twice would make cn wrap around.
  std::size_t p = 0;
  while (p < n - s && p < m - s && old_lines[p] == new_lines[p]) ++p;
  t.prefix_ = p;
  t.suffix_ = s;
  const std::size_t cn = n - s - p;
  const std::size_t cm = m - s - p;
  // The extra row and column stand for taking no core line, so both sizes are at least 1 even for
  // identical lists.
  t.core_rows_ = cn + 1;
  t.core_cols_ = cm + 1;
  const std::size_t side = std::min(cn, cm);
  t.width_ = side <= 0xFFFFu ? 2 : side <= 0xFFFFFFFFu ? 4 : 8;

  // Tested by division because the product itself could wrap and then pass the limit check below.
  if (t.core_cols_ != 0 && t.core_rows_ > SIZE_MAX / t.core_cols_) {
    return fail(ZorvError::other(fmt::format("line diff table of {} x {} cells is too large", t.core_rows_,
                                             t.core_cols_)));
  }
  const std::size_t cells = t.core_rows_ * t.core_cols_;
  // cn + cm bounds the number of distinct line ids, which are 32-bit.
  if (cells > max_cells || cells > SIZE_MAX / t.width_ || cn + cm > 0xFFFFFFFFu) {
    return fail(ZorvError::other(fmt::format("line diff table of {} x {} cells is too large", t.core_rows_,
                                             t.core_cols_)));
  }

  try {
    // Lines as small ids, so the quadratic loop compares integers.
    std::unordered_map<std::string_view, std::uint32_t> ids;
    ids.reserve(cn + cm);
    auto id_of = [&ids](std::string_view line) {
      // The size is read before the insertion, so distinct lines get 0, 1, 2 and so on, while a
      // repeated line keeps its first id. Both sides share the map: old x, y and new y, x become
      // 0, 1 and 1, 0.
      return ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second;
    };
    std::vector<std::uint32_t> a;
    std::vector<std::uint32_t> b;
    a.reserve(cn);
    b.reserve(cm);
    for (std::size_t k = 0; k < cn; ++k) a.push_back(id_of(old_lines[p + k]));
    for (std::size_t k = 0; k < cm; ++k) b.push_back(id_of(new_lines[p + k]));
    switch (t.width_) {
      case 2: fill_lcs(t.cells16_, cells, a, b); break;
      case 4: fill_lcs(t.cells32_, cells, a, b); break;
      default: fill_lcs(t.cells64_, cells, a, b); break;
    }
  } catch (const std::bad_alloc&) {
    return fail(ZorvError::other(
        fmt::format("not enough memory for a line diff table of {} x {} cells", t.core_rows_, t.core_cols_)));
  } catch (const std::length_error&) {
    return fail(ZorvError::other(fmt::format("line diff table of {} x {} cells is too large", t.core_rows_,
                                             t.core_cols_)));
  }
  return t;
}

LcsTable lcs_table(std::span<const std::string_view> old_lines, std::span<const std::string_view> new_lines) {
  Result<LcsTable> built = try_lcs_table(old_lines, new_lines);
  if (built) return std::move(*built);
  // The error text is dropped here. The failed table keeps the full dimensions, but at() returns 0
  // for every cell.
  LcsTable failed;
  failed.rows_ = old_lines.size() + 1;
  failed.cols_ = new_lines.size() + 1;
  failed.ok_ = false;
  return failed;
}

std::vector<LcsStep> lcs_backtrack(const LcsTable& table, std::span<const std::string_view> old_lines,
                                   std::span<const std::string_view> new_lines) {
  std::vector<LcsStep> steps;
  if (!table.ok()) return steps;
  std::size_t i = old_lines.size();
  std::size_t j = new_lines.size();
  // Each step lowers i, j or both, so this capacity always suffices.
  steps.reserve(i + j);
  while (i > 0 || j > 0) {
    // Equality is tested before any cell is read, since pairing two equal last lines never
    // shortens the common subsequence. This carries the walk through the cut suffix, where cells
    // off the diagonal are only bounds.
    if (i > 0 && j > 0 && old_lines[i - 1] == new_lines[j - 1]) {
      steps.push_back(LcsStep::Equal(i - 1, j - 1));
      --i;
      --j;
    } else if (j == 0) {
      steps.push_back(LcsStep::Delete(i - 1));
      --i;
    } else if (i == 0) {
      steps.push_back(LcsStep::Insert(j - 1));
      --j;
    } else if (table.at(i, j - 1) >= table.at(i - 1, j)) {
      // Ties take the insertion while walking backwards, so in the final
      // order removals come before additions.
      steps.push_back(LcsStep::Insert(j - 1));
      --j;
    } else {
      // Here dropping the old line keeps strictly more matches than dropping the new one.
      steps.push_back(LcsStep::Delete(i - 1));
      --i;
    }
  }
  // For old x against new y the walk records Insert, then Delete; reversing puts the removal
  // first.
  std::reverse(steps.begin(), steps.end());
  return steps;
}

namespace {
// Writing and parsing share this table, so a word changed here changes in both directions.
constexpr json::EnumTable<LineOp, 3> kLineOp{{
    {LineOp::Add, "add", "Add"},
    {LineOp::Remove, "remove", "Remove"},
    {LineOp::Context, "context", "Context"},
}};
}  // namespace

std::string_view json_text(LineOp op) { return json::enum_entry(kLineOp, op, LineOp::Context).json; }
std::string_view display_name(LineOp op) {
  return json::enum_entry(kLineOp, op, LineOp::Context).display;
}
std::optional<LineOp> line_op_from_text(std::string_view text) {
  return json::enum_from_text(kLineOp, text);
}

namespace {

// One entry of the line script; content borrows from the compared texts.
struct ScriptEntry {
  LineOp op;
  std::string_view content;
  std::optional<std::uint64_t> old_lineno;
  std::optional<std::uint64_t> new_lineno;
};

// Collects the entries of either algorithm. The spans refer to vectors owned by compute_line_diff,
// which must outlive the script.
struct Script {
  std::span<const std::string_view> old_lines;
  std::span<const std::string_view> new_lines;
  std::vector<ScriptEntry> entries;

  void context(std::size_t i, std::size_t j) {
    entries.push_back({LineOp::Context, old_lines[i], i + 1, j + 1});
  }
  void add(std::size_t j) { entries.push_back({LineOp::Add, new_lines[j], std::nullopt, j + 1}); }
  void remove(std::size_t i) { entries.push_back({LineOp::Remove, old_lines[i], i + 1, std::nullopt}); }
};

// False when the table cannot be built; the script is then left empty.
bool script_from_lcs(Script& s) {
  Result<LcsTable> table = try_lcs_table(s.old_lines, s.new_lines);
  // Nothing has been appended yet, so the caller can run script_greedy on the same script.
  if (!table) return false;
  for (const LcsStep& step : lcs_backtrack(*table, s.old_lines, s.new_lines)) {
    switch (step.kind) {
      case LcsStep::Kind::Equal: s.context(step.old_index, step.new_index); break;
      case LcsStep::Kind::Insert: s.add(step.new_index); break;
      case LcsStep::Kind::Delete: s.remove(step.old_index); break;
    }
  }
  return true;
}

// Linear walk for large inputs: each step looks at most 7 lines ahead on
// the new side, the old side and the diagonal for a resynchronisation point.
void script_greedy(Script& s) {
  constexpr std::size_t kLookahead = 8;
  const auto& a = s.old_lines;
  const auto& b = s.new_lines;
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      s.context(i, j);
      ++i;
      ++j;
      continue;
    }
    bool found = false;
    // The new side is searched first, so a line that could resynchronise on either side counts as
    // an insertion. For old a, b and new x, a, b the hit is k = 1: x is added, j becomes 1, and
    // the next pass records a as context.
    for (std::size_t k = j + 1; k < std::min(m, j + kLookahead); ++k) {
      if (b[k] == a[i]) {
        for (std::size_t x = j; x < k; ++x) s.add(x);
        j = k;
        found = true;
        break;
      }
    }
    if (found) continue;
    for (std::size_t l = i + 1; l < std::min(n, i + kLookahead); ++l) {
      if (a[l] == b[j]) {
        for (std::size_t x = i; x < l; ++x) s.remove(x);
        i = l;
        found = true;
        break;
      }
    }
    if (found) continue;
    // Skips equally many lines on both sides. Old x, c and new y, c meet at d = 1, giving remove
    // x, add y, then c as context.
    for (std::size_t d = 1; d < kLookahead; ++d) {
      if (i + d < n && j + d < m && a[i + d] == b[j + d]) {
        for (std::size_t x = i; x < i + d; ++x) s.remove(x);
        for (std::size_t x = j; x < j + d; ++x) s.add(x);
        i += d;
        j += d;
        found = true;
        break;
      }
    }
    if (found) continue;
    // With no match nearby, one line replaces the other. Advancing both sides guarantees that the
    // loop ends.
    s.remove(i);
    s.add(j);
    ++i;
    ++j;
  }
  // One side is used up here, so at most one of these loops runs.
  for (; i < n; ++i) s.remove(i);
  for (; j < m; ++j) s.add(j);
}

}  // namespace

std::vector<DiffHunk> compute_line_diff(std::string_view old_text, std::string_view new_text,
                                        std::size_t context_lines) {
  const std::vector<std::string_view> old_lines = text::split_lines(old_text);
  const std::vector<std::string_view> new_lines = text::split_lines(new_text);

  Script script{old_lines, new_lines, {}};
  script.entries.reserve(old_lines.size() + new_lines.size());
  // The limit is inclusive. Two texts of 10000 lines with no shared ends need 10001 x 10001 cells
  // of 2 bytes, about 200 MB.
  const bool small = old_lines.size() <= kLcsLineLimit && new_lines.size() <= kLcsLineLimit;
  if (!small || !script_from_lcs(script)) script_greedy(script);

  const std::vector<ScriptEntry>& entries = script.entries;
  const std::size_t len = entries.size();

  // Ranges [start, end) of script positions around each change; ranges that
  // overlap or touch merge into one hunk.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t c = 0; c < len; ++c) {
    if (entries[c].op == LineOp::Context) continue;
    // With 3 context lines and 20 entries, a change at 5 covers [2, 9). A change at 12 starts at
    // 9, which touches that end, so both become [2, 16).
    const std::size_t start = c > context_lines ? c - context_lines : 0;
    // Saturating form of min(c + context_lines + 1, len).
    const std::size_t end = (len - c - 1 <= context_lines) ? len : c + context_lines + 1;
    if (!ranges.empty() && start <= ranges.back().second) {
      // c only grows, so the new end is never before the old one.
      ranges.back().second = end;
    } else {
      ranges.emplace_back(start, end);
    }
  }

  std::vector<DiffHunk> hunks;
  hunks.reserve(ranges.size());
  for (const auto& [start, end] : ranges) {
    DiffHunk hunk;
    hunk.old_start = entries[start].old_lineno.value_or(1);
    hunk.new_start = entries[start].new_lineno.value_or(1);
    hunk.lines.reserve(end - start);
    for (std::size_t p = start; p < end; ++p) {
      const ScriptEntry& e = entries[p];
      // A context line counts on both sides: one context, one removed and two added lines give
      // old_count 2 and new_count 3.
      if (e.op != LineOp::Add) ++hunk.old_count;
      if (e.op != LineOp::Remove) ++hunk.new_count;
      // The content is copied because entries only borrow from the input texts, while the hunks go
      // back to the caller.
      hunk.lines.push_back(DiffLine{e.op, std::string(e.content), e.old_lineno, e.new_lineno});
    }
    hunks.push_back(std::move(hunk));
  }
  return hunks;
}

json::Json to_json(const DiffLine& line) {
  json::Json j = json::Json::object();
  j["op"] = json_text(line.op);
  j["content"] = line.content;
  j["old_lineno"] = json::value_or_null(line.old_lineno);
  j["new_lineno"] = json::value_or_null(line.new_lineno);
  return j;
}

json::Json to_json(const DiffHunk& hunk) {
  json::Json j = json::Json::object();
  j["old_start"] = hunk.old_start;
  j["old_count"] = hunk.old_count;
  j["new_start"] = hunk.new_start;
  j["new_count"] = hunk.new_count;
  j["lines"] = json::record_array(hunk.lines);
  return j;
}

json::Json to_json(const FileDiff& file) {
  json::Json j = json::Json::object();
  j["path"] = file.path;
  j["change_type"] = json_text(file.change_type);
  j["hunks"] = json::record_array(file.hunks);
  j["is_binary"] = file.is_binary;
  // Both counts are written as stored in the record, not recomputed from the hunks.
  j["additions"] = file.additions;
  j["deletions"] = file.deletions;
  return j;
}

json::Json to_json(const DiffOutput& output) {
  json::Json j = json::Json::object();
  j["description"] = output.description;
  j["files"] = json::record_array(output.files);
  j["files_changed"] = output.files_changed;
  // The totals also come from the record and are not summed over the files here.
  j["total_additions"] = output.total_additions;
  j["total_deletions"] = output.total_deletions;
  return j;
}

}  // namespace zorv
