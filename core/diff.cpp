/*
 * Turns two texts into hunks of added, removed and context lines, and writes the results as JSON.
 * Both texts are split into lines and compared by an exact longest-common-subsequence table when
 * they are small enough, else by a greedy walk with bounded lookahead. Either path fills the same
 * list of script entries, from which the hunks are cut with the requested context. The line views
 * borrow from the input texts until the hunks copy them.
 */
#include "core/diff.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace zorv {

// Cell (i, j) holds the length of the longest common subsequence of the first i old and first j
// new lines. The loops start at 1, so row 0 and column 0 stay as constructed and must read as
// zero.
LcsTable lcs_table(std::span<const std::string_view> old_lines, std::span<const std::string_view> new_lines) {
  const std::size_t n = old_lines.size();
  const std::size_t m = new_lines.size();
  LcsTable t(n + 1, m + 1);
  for (std::size_t i = 1; i <= n; ++i) {
    const std::uint64_t* prev = t[i - 1];
    for (std::size_t j = 1; j <= m; ++j) {
      if (old_lines[i - 1] == new_lines[j - 1]) {
        t.at(i, j) = prev[j - 1] + 1;
      } else {
        t.at(i, j) = std::max(prev[j], t.at(i, j - 1));
      }
    }
  }
  return t;
}

// Walks from the bottom-right cell to the origin, then reverses the steps. For old a, b and new a,
// c the walk yields insert c, delete b, equal a, which reads equal a, delete b, insert c once
// reversed. The table must come from the same two line lists.
std::vector<LcsStep> lcs_backtrack(const LcsTable& table, std::span<const std::string_view> old_lines,
                                   std::span<const std::string_view> new_lines) {
  std::vector<LcsStep> steps;
  std::size_t i = old_lines.size();
  std::size_t j = new_lines.size();
  steps.reserve(i + j);
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && old_lines[i - 1] == new_lines[j - 1]) {
      steps.push_back(LcsStep::Equal(i - 1, j - 1));
      --i;
      --j;
    } else if (j == 0) {
      // The tests for an exhausted side come before the table lookup, since i - 1 or j - 1 would
      // wrap around at zero.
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
      steps.push_back(LcsStep::Delete(i - 1));
      --i;
    }
  }
  std::reverse(steps.begin(), steps.end());
  return steps;
}

namespace {
// Serves both output and parsing, so a spelling changed here changes what is written and what is
// read back.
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

// The spans view line lists owned by the caller, which must outlive this. Indexes passed in are
// 0-based; the stored line numbers are 1-based.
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

void script_from_lcs(Script& s) {
  LcsTable table = lcs_table(s.old_lines, s.new_lines);
  for (const LcsStep& step : lcs_backtrack(table, s.old_lines, s.new_lines)) {
    switch (step.kind) {
      case LcsStep::Kind::Equal: s.context(step.old_index, step.new_index); break;
      case LcsStep::Kind::Insert: s.add(step.new_index); break;
      case LcsStep::Kind::Delete: s.remove(step.old_index); break;
    }
  }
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
    // Tries the new side first: with x next on the old side and p, q, x on the new, p and q become
    // additions and the next pass matches x.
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
    // Reached when neither single-sided search matched. The smallest d that lines up both sides
    // wins, and the d lines skipped on each side are written as removals followed by additions.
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
    // With no match in reach, one line from each side is consumed, so the walk still advances and
    // ends.
    s.remove(i);
    s.add(j);
    ++i;
    ++j;
  }
  // At least one side is used up here, so at most one of these loops adds entries.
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
  // The table grows with the product of both line counts, so one side over the limit is enough to
  // take the greedy walk.
  if (old_lines.size() <= kLcsLineLimit && new_lines.size() <= kLcsLineLimit) {
    script_from_lcs(script);
  } else {
    script_greedy(script);
  }

  const std::vector<ScriptEntry>& entries = script.entries;
  const std::size_t len = entries.size();

  // Ranges [start, end) of script positions around each change; ranges that
  // overlap or touch merge into one hunk.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  // Identical texts give only context entries, hence no ranges and an empty result. With 3 context
  // lines, changes at positions 5 and 12 give [2, 9) and a start of 9, which touch and become [2,
  // 16).
  for (std::size_t c = 0; c < len; ++c) {
    if (entries[c].op == LineOp::Context) continue;
    // Clamped at 0 because the unsigned subtraction would wrap.
    const std::size_t start = c > context_lines ? c - context_lines : 0;
    // Saturating form of min(c + context_lines + 1, len).
    const std::size_t end = (len - c - 1 <= context_lines) ? len : c + context_lines + 1;
    if (!ranges.empty() && start <= ranges.back().second) {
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
      // A context line counts on both sides: one context line, one removal and two additions add 2
      // to the old count and 3 to the new.
      if (e.op != LineOp::Add) ++hunk.old_count;
      if (e.op != LineOp::Remove) ++hunk.new_count;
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
  // An added line has no old number and a removed line no new one.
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
  // The totals are written as stored, not recounted from the hunks, so whoever fills the record
  // must keep them in step.
  j["additions"] = file.additions;
  j["deletions"] = file.deletions;
  return j;
}

json::Json to_json(const DiffOutput& output) {
  json::Json j = json::Json::object();
  j["description"] = output.description;
  j["files"] = json::record_array(output.files);
  j["files_changed"] = output.files_changed;
  j["total_additions"] = output.total_additions;
  j["total_deletions"] = output.total_deletions;
  return j;
}

}  // namespace zorv
