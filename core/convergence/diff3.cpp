#include "core/convergence/diff3.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/foundation/heap.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

bool crlf_only(std::string_view s) {
  bool any = false;
  for (std::size_t p = s.find('\n'); p != std::string_view::npos; p = s.find('\n', p + 1)) {
    if (p == 0 || s[p - 1] != '\r') return false;
    any = true;
  }
  return any;
}

std::vector<std::string_view> merge_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_merge_line(text, [&](std::string_view line) {
    lines.push_back(line);
    return true;
  });
  return lines;
}

namespace {

// Below this a merge fills what the heap was prepared with at the start.
constexpr std::size_t kLargeMergeBytes = std::size_t{1} << 20;

struct Span {
  std::size_t start = 1;  // 1-based
  std::size_t count = 0;
};

// From the first line the side changed to its last: the lines between the
// common head and the common tail of base and side.
Span changed_span(const std::vector<std::string_view>& base, const std::vector<std::string_view>& side) {
  std::size_t head = 0;
  while (head < base.size() && head < side.size() && base[head] == side[head]) ++head;
  std::size_t tail = 0;
  while (tail < base.size() - head && tail < side.size() - head &&
         base[base.size() - 1 - tail] == side[side.size() - 1 - tail])
    ++tail;
  return {head + 1, side.size() - head - tail};
}

}  // namespace

EscalationRegion changed_spans(std::string_view base, std::string_view left, std::string_view right) {
  const auto b = merge_lines(base);
  const Span l = changed_span(b, merge_lines(left));
  const Span r = changed_span(b, merge_lines(right));
  return {.left_start = l.start, .left_lines = l.count, .right_start = r.start, .right_lines = r.count};
}

std::string place_in_sides(std::string_view line, std::string_view base, std::string_view left,
                           std::string_view right) {
  const auto b = merge_lines(base);
  std::string out;
  for (const auto& [name, text] : {std::pair{"left", left}, std::pair{"right", right}}) {
    const auto lines = merge_lines(text);
    const Span changed = changed_span(b, lines);
    std::optional<std::size_t> first, inside;
    for (std::size_t k = 0; k < lines.size() && !inside; ++k) {
      if (lines[k] != line) continue;
      if (!first) first = k;
      if (k + 1 >= changed.start && k + 1 < changed.start + changed.count) inside = k;
    }
    if (const auto at = inside ? inside : first) {
      out += (out.empty() ? "" : ", ") + std::string(name) + " line " + std::to_string(*at + 1);
    }
  }
  return out;
}

std::string line_in_sides(std::string_view line, std::string_view base, std::string_view left,
                          std::string_view right) {
  const std::string where = place_in_sides(line, base, left, right);
  std::string out = "`" + std::string(text::trim(line)) + "`";
  if (!where.empty()) out += " (" + where + ")";
  return out;
}

namespace {

using Views = std::vector<std::string_view>;

// Interns lines so the alignment compares integers; one interner serves all
// three texts of a merge.
class Interner {
 public:
  std::vector<std::uint32_t> ids(std::span<const std::string_view> lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (std::string_view line : lines) {
      auto [it, inserted] = map_.try_emplace(line, static_cast<std::uint32_t>(map_.size()));
      out.push_back(it->second);
    }
    return out;
  }
  std::size_t size() const { return map_.size(); }

 private:
  std::unordered_map<std::string_view, std::uint32_t> map_;
};

// Bit-parallel rows of the LCS table of a (rows) against b (columns).
// Row i is a bit vector V_i with bit c clear exactly when
// T[i][c + 1] = T[i][c] + 1, so T[i][j] = j - popcount(V_i & bits below j).
// Row 0 is all ones. V_i = (V + U) | (V & ~U) with U = V & match(a[i-1]).
class BitRows {
 public:
  BitRows(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b)
      : a_(a), words_((b.size() + 63) / 64), scratch_(words_, 0) {
    std::uint32_t max_id = 0;
    for (std::uint32_t x : b) max_id = std::max(max_id, x);
    for (std::uint32_t x : a) max_id = std::max(max_id, x);
    start_.assign(static_cast<std::size_t>(max_id) + 2, 0);
    for (std::uint32_t x : b) ++start_[x + 1];
    for (std::size_t k = 1; k < start_.size(); ++k) start_[k] += start_[k - 1];
    positions_.resize(b.size());
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t j = 0; j < b.size(); ++j) positions_[fill[b[j]]++] = static_cast<std::uint32_t>(j);
    // Lines that occur often (blank lines, closing braces) get a ready match
    // vector; setting their bits row by row would cost more than the row.
    dense_index_.assign(start_.size() - 1, kNoDense);
    const std::size_t often = std::max<std::size_t>(8, words_ / 4);
    for (std::size_t sym = 0; sym + 1 < start_.size(); ++sym) {
      if (start_[sym + 1] - start_[sym] < often) continue;
      dense_index_[sym] = static_cast<std::uint32_t>(dense_.size() / words_);
      dense_.resize(dense_.size() + words_, 0);
      std::uint64_t* vec = dense_.data() + dense_.size() - words_;
      for (std::uint32_t k = start_[sym]; k < start_[sym + 1]; ++k)
        vec[positions_[k] / 64] |= std::uint64_t{1} << (positions_[k] % 64);
    }
  }

  std::size_t words() const { return words_; }

  static void first_row(std::uint64_t* row, std::size_t words) {
    std::fill(row, row + words, ~std::uint64_t{0});
  }

  // Turns row i - 1 (in place) into row i, for the words below `limit`
  // only. Carries run towards higher columns, so the low words never depend
  // on the high ones.
  void advance(std::uint64_t* v, std::size_t i, std::size_t limit) {
    const std::uint32_t sym = a_[i - 1];
    const std::uint32_t from = start_[sym];
    const std::uint32_t to = start_[sym + 1];
    if (from == to) return;
    if (dense_index_[sym] != kNoDense) {
      step(v, dense_.data() + static_cast<std::size_t>(dense_index_[sym]) * words_, 0, limit);
      return;
    }
    std::size_t first_word = limit;
    for (std::uint32_t k = from; k < to; ++k) {
      const std::uint32_t j = positions_[k];
      scratch_[j / 64] |= std::uint64_t{1} << (j % 64);
      first_word = std::min<std::size_t>(first_word, j / 64);
    }
    step(v, scratch_.data(), first_word, limit);
    for (std::uint32_t k = from; k < to; ++k) scratch_[positions_[k] / 64] = 0;
  }

 private:
  static constexpr std::uint32_t kNoDense = UINT32_MAX;

  // V = (V + U) | (V & ~U), U = V & match, over words [first, limit). Words
  // below the first match word are unchanged: no match and no carry.
  static void step(std::uint64_t* v, const std::uint64_t* match, std::size_t first, std::size_t limit) {
    unsigned long long carry = 0;
    for (std::size_t w = first; w < limit; ++w) {
      const std::uint64_t x = v[w];
      const std::uint64_t u = x & match[w];
      unsigned long long sum = 0;
      const unsigned long long c1 = __builtin_uaddll_overflow(x, u, &sum);
      const unsigned long long c2 = __builtin_uaddll_overflow(sum, carry, &sum);
      carry = c1 | c2;
      v[w] = sum | (x & ~u);
    }
  }

  std::span<const std::uint32_t> a_;
  std::size_t words_;
  std::vector<std::uint64_t> scratch_;
  std::vector<std::uint32_t> start_;
  std::vector<std::uint32_t> positions_;
  std::vector<std::uint32_t> dense_index_;
  std::vector<std::uint64_t> dense_;
};

// The ones of each row word below word w, for w in [0, words]: out[w] is
// the count over words [0, w). Cloned for CPUs with a popcount instruction,
// picked when the program loads; others take the portable loop.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("popcnt", "default")))
#endif
void prefix_ones(const std::uint64_t* row, std::size_t words, std::uint32_t* out) {
  std::uint32_t n = 0;
  for (std::size_t w = 0; w < words; ++w) {
    out[w] = n;
    n += static_cast<std::uint32_t>(__builtin_popcountll(row[w]));
  }
  out[words] = n;
}

bool bit_at(const std::uint64_t* row, std::size_t c) { return (row[c / 64] >> (c % 64)) & 1U; }

// Where a walk over the middle of two lists stopped: one of the two is used
// up.
struct WalkEnd {
  std::size_t i = 0;
  std::size_t j = 0;
};

// The backward walk over a (old) and b (new), which neither start nor end
// alike, until one of them is used up; appends the steps in walk order
// (last first), their indexes moved by `offset`.
WalkEnd core_walk(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::size_t offset,
                  std::vector<LcsStep>& out) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::size_t i = n;
  std::size_t j = m;
  if (n == 0 || m == 0) return {i, j};

  BitRows rows(a, b);
  const std::size_t words = rows.words();
  // Checkpoints every k rows; the rows of one block are recomputed when the
  // walk enters it, so memory stays about (n / k + k) rows.
  const std::size_t k = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(n))));
  const std::size_t checkpoints = n / k + 1;
  std::vector<std::uint64_t> saved(checkpoints * words);
  {
    std::vector<std::uint64_t> v(words);
    BitRows::first_row(v.data(), words);
    std::memcpy(saved.data(), v.data(), words * sizeof(std::uint64_t));
    for (std::size_t r = 1; r <= n; ++r) {
      rows.advance(v.data(), r, words);
      if (r % k == 0 && r / k < checkpoints)
        std::memcpy(saved.data() + (r / k) * words, v.data(), words * sizeof(std::uint64_t));
    }
  }

  std::vector<std::uint64_t> block((k + 1) * words);
  // Per block row, the ones below each word, so that a table value costs
  // one word's popcount instead of a row's.
  std::vector<std::uint32_t> ones((k + 1) * (words + 1));
  std::size_t block_first = SIZE_MAX;  // first row held in `block`
  // The walk only moves left from here on, so a block needs the columns
  // below the current j alone.
  const auto load_block = [&](std::size_t r) {
    const std::size_t c = r / k;
    const std::size_t limit = std::min(words, j / 64 + 1);
    block_first = c * k;
    std::memcpy(block.data(), saved.data() + c * words, limit * sizeof(std::uint64_t));
    const std::size_t last = std::min(n, block_first + k);
    prefix_ones(block.data(), limit, ones.data());
    for (std::size_t x = block_first + 1; x <= last; ++x) {
      std::uint64_t* dst = block.data() + (x - block_first) * words;
      std::memcpy(dst, dst - words, limit * sizeof(std::uint64_t));
      rows.advance(dst, x, limit);
      prefix_ones(dst, limit, ones.data() + (x - block_first) * (words + 1));
    }
  };
  // The row pair (r, r - 1) for r >= 1, both held in one block.
  const auto row = [&](std::size_t r) -> const std::uint64_t* {
    return block.data() + (r - block_first) * words;
  };
  const auto ensure = [&](std::size_t r) {  // rows r and r - 1 available
    if (block_first == SIZE_MAX || r - 1 < block_first || r > block_first + k) load_block(r - 1);
  };
  // T[r][j] = j - the ones of row r below column j.
  const auto value = [&](std::size_t r) -> std::uint64_t {
    const std::uint32_t* counts = ones.data() + (r - block_first) * (words + 1);
    std::uint64_t below = counts[j / 64];
    if (const std::size_t rest = j % 64)
      below += static_cast<std::uint64_t>(std::popcount(row(r)[j / 64] & ((std::uint64_t{1} << rest) - 1)));
    return j - below;
  };

  // T[i][j] and T[i-1][j], kept up to date as the walk moves.
  ensure(i);
  std::uint64_t cur = value(i);
  std::uint64_t up = value(i - 1);
  const auto move_up = [&]() {
    // i -> i - 1 at the same j
    --i;
    cur = up;
    if (i > 0 && j > 0) {
      ensure(i);
      up = value(i - 1);
    }
  };
  const auto move_left = [&]() {
    // j -> j - 1 at the same i: T drops by one where the column's bit is clear
    --j;
    if (!bit_at(row(i), j)) --cur;
    if (!bit_at(row(i - 1), j)) --up;
  };

  while (i > 0 && j > 0) {
    if (a[i - 1] == b[j - 1]) {
      out.push_back(LcsStep::Equal(offset + i - 1, offset + j - 1));
      move_left();
      move_up();
    } else {
      // T[i][j-1] >= T[i-1][j]: insertion
      const std::uint64_t left = cur - (bit_at(row(i), j - 1) ? 0 : 1);
      if (left >= up) {
        out.push_back(LcsStep::Insert(offset + j - 1));
        move_left();
      } else {
        out.push_back(LcsStep::Delete(offset + i - 1));
        move_up();
      }
    }
  }
  return {i, j};
}

// The walk over two lists of n and m lines, `equal(i, j)` telling whether
// old line i equals new line j; `middle(p, n', m', out)` walks the lines
// [p, n') and [p, m') that remain once the common prefix p and suffix are
// set aside, as core_walk does, and says where it stopped.
//
// The walk crosses a common suffix diagonally on line equality alone, so
// that needs no table. Over a common prefix of p lines T[i][j] = min(i, j)
// wherever i <= p or j <= p, and T[i][j] = p + the middle's table beyond;
// so the walk over the middle alone takes the same steps until it reaches
// row or column p, and from there the table is known.
template <class Equal, class Middle>
std::vector<LcsStep> trimmed_script(std::size_t n, std::size_t m, Equal equal, Middle middle) {
  std::size_t s = 0;
  while (s < n && s < m && equal(n - 1 - s, m - 1 - s)) ++s;
  std::size_t p = 0;
  while (p < n - s && p < m - s && equal(p, p)) ++p;
  std::vector<LcsStep> steps;
  steps.reserve(n + m - s - p);
  const WalkEnd end = middle(p, n - s, m - s, steps);
  // Above the diagonal an unequal pair inserts (T[i][j-1] = i > T[i-1][j]),
  // below it deletes; equal lines step diagonally, which may leave the
  // diagonal before the prefix ends.
  std::size_t i = p + end.i;
  std::size_t j = p + end.j;
  while (i > 0 && j > 0) {
    if (equal(i - 1, j - 1)) {
      steps.push_back(LcsStep::Equal(i - 1, j - 1));
      --i;
      --j;
    } else if (j > i) {
      steps.push_back(LcsStep::Insert(--j));
    } else {
      steps.push_back(LcsStep::Delete(--i));
    }
  }
  while (j > 0) steps.push_back(LcsStep::Insert(--j));
  while (i > 0) steps.push_back(LcsStep::Delete(--i));
  std::reverse(steps.begin(), steps.end());
  for (std::size_t x = 0; x < s; ++x) steps.push_back(LcsStep::Equal(n - s + x, m - s + x));
  return steps;
}

}  // namespace

std::vector<LcsStep> lcs_script_ids(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  return trimmed_script(
      a.size(), b.size(), [&](std::size_t i, std::size_t j) { return a[i] == b[j]; },
      [&](std::size_t p, std::size_t ea, std::size_t eb, std::vector<LcsStep>& out) {
        return core_walk(a.subspan(p, ea - p), b.subspan(p, eb - p), p, out);
      });
}

std::vector<bool> inserted_lines(std::span<const std::string_view> old_lines,
                                 std::span<const std::string_view> new_lines) {
  std::vector<bool> out(new_lines.size(), false);
  for (const LcsStep& step : lcs_script(old_lines, new_lines))
    if (step.kind == LcsStep::Kind::Insert) out[step.new_index] = true;
  return out;
}

std::vector<LcsStep> lcs_script(std::span<const std::string_view> old_lines,
                                std::span<const std::string_view> new_lines) {
  // Only the middle is interned: the prefix and suffix compare as bytes.
  return trimmed_script(
      old_lines.size(), new_lines.size(), [&](std::size_t i, std::size_t j) { return old_lines[i] == new_lines[j]; },
      [&](std::size_t p, std::size_t ea, std::size_t eb, std::vector<LcsStep>& out) {
        Interner interner;
        const auto a = interner.ids(old_lines.subspan(p, ea - p));
        const auto b = interner.ids(new_lines.subspan(p, eb - p));
        return core_walk(a, b, p, out);
      });
}

namespace {

struct ViewAction {
  LineAction::Kind kind = LineAction::Kind::Keep;
  Views lines;
};

struct ViewTable {
  std::vector<ViewAction> actions;
  std::vector<Views> slots;
  Views end_lines;
};

ViewTable view_table(std::span<const std::string_view> base, std::span<const std::string_view> version,
                     const std::vector<LcsStep>& steps) {
  const std::size_t n = base.size();
  ViewTable t;
  t.actions.resize(n);
  t.slots.resize(n + 1);
  Views pending;
  const auto flush = [&](std::size_t i) {
    if (pending.empty()) return;
    auto& slot = t.slots[i];
    slot.insert(slot.end(), pending.begin(), pending.end());
    pending.clear();
  };
  for (const LcsStep& step : steps) {
    switch (step.kind) {
      case LcsStep::Kind::Equal: flush(step.old_index); break;
      case LcsStep::Kind::Delete:
        flush(step.old_index);
        t.actions[step.old_index].kind = LineAction::Kind::Delete;
        break;
      case LcsStep::Kind::Insert: pending.push_back(version[step.new_index]); break;
    }
  }
  t.end_lines = std::move(pending);

  // A run of deletions takes the lines inserted around it as its replacement.
  std::size_t i = 0;
  while (i < n) {
    if (t.actions[i].kind != LineAction::Kind::Delete) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && t.actions[j].kind == LineAction::Kind::Delete) ++j;
    Views taken;
    for (std::size_t s = i; s <= j; ++s) {
      taken.insert(taken.end(), t.slots[s].begin(), t.slots[s].end());
      t.slots[s].clear();
    }
    if (!taken.empty()) {
      t.actions[i].kind = LineAction::Kind::Replace;
      t.actions[i].lines = std::move(taken);
    }
    i = j;
  }
  return t;
}

std::vector<std::string> strings_of(const Views& views) { return {views.begin(), views.end()}; }

bool ends_with_newline(std::string_view s) { return !s.empty() && s.back() == '\n'; }

// Lines are joined with "\n", or with "\r\n" where both versions break
// every line that way: a merge must not rewrite every line ending of a file.
std::string join_result(const Views& lines, std::string_view left, std::string_view right) {
  const std::string_view eol = crlf_only(left) && crlf_only(right) ? "\r\n" : "\n";
  std::string out;
  std::size_t total = 0;
  for (auto l : lines) total += l.size() + eol.size();
  out.reserve(total);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k) out += eol;
    out += lines[k];
  }
  if ((ends_with_newline(left) || ends_with_newline(right)) && !out.empty() && out.back() != '\n') out += eol;
  return out;
}

// One side's change against the base: base lines [s, e) give way to
// `lines`; s == e is an insertion just before base line s.
struct Change {
  std::size_t s = 0;
  std::size_t e = 0;
  Views lines;

  bool insertion() const { return s == e; }
};

using Changes = std::vector<Change>;

// A side's changes in base order, read straight from the edit script
// (without a table of every base line): the lines inserted before base
// line i (slot i) are an insertion there; a run of deleted lines takes the
// slots from its first line to the line after it. A run of deleted lines
// that ends the file takes the lines appended after it, as a run elsewhere
// takes the lines inserted around it: a changed last line is one change,
// not a deletion and an unrelated append.
Changes changes_of(std::size_t n, std::span<const std::string_view> version, const std::vector<LcsStep>& steps) {
  std::vector<std::pair<std::size_t, Views>> slots;  // non-empty ones, in base order
  std::vector<std::size_t> deleted;                  // in base order
  Views pending;
  for (const LcsStep& step : steps) {
    if (step.kind == LcsStep::Kind::Insert) {
      pending.push_back(version[step.new_index]);
      continue;
    }
    if (!pending.empty()) slots.emplace_back(step.old_index, std::move(pending));
    pending.clear();
    if (step.kind == LcsStep::Kind::Delete) deleted.push_back(step.old_index);
  }
  Changes out;
  std::size_t si = 0;
  for (std::size_t di = 0; di < deleted.size();) {
    const std::size_t i = deleted[di];
    for (; si < slots.size() && slots[si].first < i; ++si) out.push_back({slots[si].first, slots[si].first, std::move(slots[si].second)});
    std::size_t j = i;
    while (di < deleted.size() && deleted[di] == j) {
      ++di;
      ++j;
    }
    Views taken;
    for (; si < slots.size() && slots[si].first <= j; ++si)
      taken.insert(taken.end(), slots[si].second.begin(), slots[si].second.end());
    out.push_back({i, j, std::move(taken)});
  }
  for (; si < slots.size(); ++si) out.push_back({slots[si].first, slots[si].first, std::move(slots[si].second)});
  if (!pending.empty()) {
    if (!out.empty() && out.back().e == n) {
      out.back().lines.insert(out.back().lines.end(), pending.begin(), pending.end());
    } else {
      out.push_back({n, n, std::move(pending)});
    }
  }
  return out;
}

bool blank_line(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// A pure deletion of base lines [s, e) may often sit elsewhere: when
// base[s] == base[e] deleting [s + 1, e + 1) leaves the same text, and when
// base[s - 1] == base[e - 1] so does deleting [s - 1, e - 1). The alignment
// picks one of these positions blindly; a deleted function that shares its
// blank lines with the one before it then looks like the tail of that
// function. Each deletion goes where it removes a whole block, as a reader
// sees it: starting at a non-blank line after a blank one (or the file's
// start) and ending with a blank line before a non-blank one (or the file's
// end). Where no position scores better the deletion stays.
void slide_deletions(Changes& side, std::span<const std::string_view> base) {
  const std::size_t n = base.size();
  const auto score = [&](std::size_t s, std::size_t e) {
    const bool starts = !blank_line(base[s]) && (s == 0 || blank_line(base[s - 1]));
    const bool ends = blank_line(base[e - 1]) && (e == n || !blank_line(base[e]));
    return int{starts} + int{ends};
  };
  for (std::size_t k = 0; k < side.size(); ++k) {
    Change& c = side[k];
    if (c.insertion() || !c.lines.empty()) continue;
    // How far the run may move without touching this side's other changes.
    const std::size_t floor = k == 0 ? 0 : side[k - 1].e + 1;
    const std::size_t ceiling = k + 1 == side.size() ? n : side[k + 1].s - 1;
    std::size_t lo = c.s;
    while (lo > floor && base[lo - 1] == base[lo - 1 + (c.e - c.s)]) --lo;
    std::size_t hi = c.s;
    while (hi + (c.e - c.s) < ceiling && base[hi] == base[hi + (c.e - c.s)]) ++hi;
    // A deletion that may slide up to the side's next or previous change
    // is part of it: a line replaced among copies of itself ("x, x" made
    // "x, y") reads as one copy deleted and "y" inserted further on, and
    // the other side's edit of the same line would then stand beside this
    // one instead of meeting it.
    const std::size_t len = c.e - c.s;
    if (k + 1 < side.size() && hi + len == ceiling && base[hi] == base[hi + len] && !blank_line(base[hi])) {
      Change& next = side[k + 1];
      next.s = hi + 1;
      side.erase(side.begin() + static_cast<std::ptrdiff_t>(k));
      --k;
      continue;
    }
    if (k > 0 && lo == floor && base[lo - 1] == base[lo - 1 + len] && !blank_line(base[lo - 1])) {
      Change& prev = side[k - 1];
      prev.e += len;
      side.erase(side.begin() + static_cast<std::ptrdiff_t>(k));
      --k;
      continue;
    }
    if (lo == hi) continue;
    std::size_t best = c.s;
    int best_score = score(c.s, c.e);
    for (std::size_t s = lo; s <= hi; ++s) {
      const int here = score(s, s + (c.e - c.s));
      if (here > best_score) {
        best = s;
        best_score = here;
      }
    }
    c.e = best + (c.e - c.s);
    c.s = best;
  }
}

// The brackets a line opens less those it closes (double-quoted strings and
// line comments aside), and the lowest that count falls to along the line.
std::pair<long, long> bracket_profile(std::string_view line) {
  long depth = 0, low = 0;
  bool quoted = false;
  for (std::size_t c = 0; c < line.size(); ++c) {
    const char ch = line[c];
    if (quoted) {
      if (ch == '\\') ++c;
      else if (ch == '"') quoted = false;
      continue;
    }
    if (ch == '"') quoted = true;
    else if (ch == '/' && c + 1 < line.size() && line[c + 1] == '/') break;
    else if (ch == '(' || ch == '[' || ch == '{') ++depth;
    else if (ch == ')' || ch == ']' || ch == '}') low = std::min(low, --depth);
  }
  return {depth, low};
}

// Whether inserted lines make whole blocks: every bracket they open they
// close, and none they did not open.
bool whole_blocks(const Views& lines) {
  long depth = 0;
  for (std::string_view l : lines) {
    const auto [net, low] = bracket_profile(l);
    if (depth + low < 0) return false;
    depth += net;
  }
  return depth == 0;
}

std::size_t indentation_of(std::string_view line) { return line.find_first_not_of(" \t"); }

// Whether inserted lines make whole indented entries before the line
// `next` (none at the file's end): the first of them is indented least,
// and `next` is indented no deeper than it, so that it does not become a
// child of the last inserted entry.
bool whole_entries(const Views& lines, const std::string_view* next) {
  std::size_t first = std::string_view::npos, least = std::string_view::npos;
  for (std::string_view l : lines) {
    if (blank_line(l)) continue;
    if (first == std::string_view::npos) first = indentation_of(l);
    least = std::min(least, indentation_of(l));
  }
  if (first == std::string_view::npos) return true;
  return first == least && (!next || blank_line(*next) || indentation_of(*next) <= first);
}

// Moves an insertion to the nearest position where `fits(lines, position)`
// holds: inserting [x, rest...] before a line x is the text of keeping x
// and inserting [rest..., x] after it. Stays where it fits or nothing does.
template <class Fits>
void slide_to_fit(Change& c, std::span<const std::string_view> base, std::size_t floor, std::size_t ceiling,
                  const Fits& fits) {
  const std::size_t n = base.size();
  if (fits(c.lines, c.s)) return;
  const std::size_t count = c.lines.size();
  // Whether the first (last) `step` inserted lines are the base lines after
  // (before) the place: grown a line a step, the lines copied only for a
  // position they may move to.
  bool down = true, up = true;
  for (std::size_t step = 1; step <= count && (down || up); ++step) {
    // Down: the first inserted line is the base line after the place.
    down = down && c.s + step <= ceiling && c.s + step <= n && c.lines[step - 1] == base[c.s + step - 1];
    if (down) {
      Views lines = c.lines;
      std::rotate(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(step % count), lines.end());
      if (fits(lines, c.s + step)) {
        c.s = c.e = c.s + step;
        c.lines = std::move(lines);
        return;
      }
    }
    // Up: the last inserted line is the base line before it.
    up = up && c.s >= step && c.s - step >= floor && c.lines[count - step] == base[c.s - step];
    if (up) {
      Views lines = c.lines;
      std::rotate(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(step % count), lines.end());
      if (fits(lines, c.s - step)) {
        c.s = c.e = c.s - step;
        c.lines = std::move(lines);
        return;
      }
    }
  }
}

// The alignment places an insertion blindly where it could sit a line
// further up or down; a function added at the end of a block then looks
// like the closing line of the block's last function followed by the new
// one without its own. An insertion that does not make whole blocks where
// it is goes to the nearest position where it does, if any.
void slide_insertions(Changes& side, std::span<const std::string_view> base) {
  const std::size_t n = base.size();
  for (std::size_t k = 0; k < side.size(); ++k) {
    Change& c = side[k];
    if (!c.insertion() || c.lines.empty()) continue;
    const std::size_t floor = k == 0 ? 0 : side[k - 1].e + 1;
    const std::size_t ceiling = k + 1 == side.size() ? n : side[k + 1].s - 1;
    slide_to_fit(c, base, floor, ceiling, [](const Views& lines, std::size_t) { return whole_blocks(lines); });
  }
}

// An entry added after a twin entry (a path with the same fields, a
// package with the same lines) may be aligned as the twin's tail and its
// own head; where the other side edits the lines it could slide over, that
// puts the edit into the new entry. There it goes where it makes whole
// indented entries (the two then meet, or the edit stays with the twin);
// elsewhere every position gives the same text and it stays.
void slide_entries(Changes& side, const Changes& other, std::span<const std::string_view> base) {
  const std::size_t n = base.size();
  const auto fits = [&](const Views& lines, std::size_t at) {
    return whole_blocks(lines) && whole_entries(lines, at < n ? &base[at] : nullptr);
  };
  for (std::size_t k = 0; k < side.size(); ++k) {
    Change& c = side[k];
    if (!c.insertion() || c.lines.empty() || !whole_blocks(c.lines)) continue;
    const std::size_t floor = k == 0 ? 0 : side[k - 1].e + 1;
    const std::size_t ceiling = k + 1 == side.size() ? n : side[k + 1].s - 1;
    Change moved = c;
    slide_to_fit(moved, base, floor, ceiling, fits);
    const std::size_t lo = std::min(c.s, moved.s), hi = std::max(c.s, moved.s);
    const bool edited_between = std::ranges::any_of(other, [&](const Change& o) {
      return o.insertion() ? o.s > lo && o.s < hi : o.s < hi && o.e > lo;
    });
    if (edited_between) c = std::move(moved);
  }
}

// The change of a side that sits at position p (an insertion there, or a
// run that p is inside or at the edge of); a side has at most one.
const Change* touching(const Changes& side, std::size_t p) {
  auto it = std::upper_bound(side.begin(), side.end(), p, [](std::size_t v, const Change& c) { return v < c.s; });
  if (it == side.begin()) return nullptr;
  --it;
  return it->e >= p ? &*it : nullptr;
}

// An insertion of `side` at the edge of a run that `other` changed can often
// be aligned one line further away: inserting [x, rest...] before a line x
// is the same text as keeping x and inserting [rest..., x] after it. When
// such a shift leaves a line that both sides keep between the insertion and
// the other side's change, the two no longer meet; otherwise the insertion
// stays where it is and the two make one conflict.
void shift_edge_insertions(Changes& side, const Changes& other, std::span<const std::string_view> base) {
  const std::size_t n = base.size();
  for (Change& c : side) {
    if (!c.insertion()) continue;
    const Change* met = touching(other, c.s);
    if (!met || met->insertion()) continue;
    const bool down = c.s == met->e;
    if (!down && c.s != met->s) continue;  // inside the run
    std::size_t q = c.s;
    Views lines = c.lines;
    bool freed = false;
    for (std::size_t step = 0; step < c.lines.size() && !freed; ++step) {
      if (down) {
        if (q >= n || lines.front() != base[q] || touching(side, q + 1)) break;
        std::rotate(lines.begin(), lines.begin() + 1, lines.end());
        ++q;
      } else {
        if (q == 0 || lines.back() != base[q - 1] || touching(side, q - 1)) break;
        std::rotate(lines.begin(), lines.end() - 1, lines.end());
        --q;
      }
      freed = touching(other, q) == nullptr;
    }
    if (freed) {
      c.s = c.e = q;
      c.lines = std::move(lines);
    }
  }
}

// The walk shared by the merge and the rebuild. Without `resolutions` it
// collects regions; with them it writes each region's replacement.
//
// Changes of the two sides that overlap, or where one side inserts inside or
// at the edge of a run the other side changed, form one chunk, as in diff3.
// A chunk changed by one side only, or changed identically, or where both
// sides only deleted, merges cleanly; any other chunk is a conflict region.
// Changes to adjacent base lines do not meet.
struct Walk {
  std::span<const std::string_view> base;
  const Changes& left;
  const Changes& right;
  const std::vector<RegionResolution>* resolutions = nullptr;  // rebuild only
  // Set: every conflict region takes that side's lines (true: left).
  std::optional<bool> take_left;

  Views merged;
  std::vector<ConflictRegion> found;
  std::size_t counter = 0;

  Walk(std::span<const std::string_view> b, const Changes& l, const Changes& r,
       const std::vector<RegionResolution>* res = nullptr)
      : base(b), left(l), right(r), resolutions(res) {}

  void append(const Views& lines) { merged.insert(merged.end(), lines.begin(), lines.end()); }

  // A conflict over base lines [s, e); without a resolution that has lines
  // the rebuild keeps both sides' text there, left first. `ls` and `rs` are
  // where it starts in each side's text (0-based).
  void conflict(std::size_t s, std::size_t e, const Views& l, const Views& r, std::size_t ls,
                std::size_t rs) {
    if (take_left) {
      append(*take_left ? l : r);
      return;
    }
    if (!resolutions) {
      ConflictRegion region;
      region.base_start = s + 1;
      region.left_start = ls + 1;
      region.right_start = rs + 1;
      for (std::size_t i = s; i < e; ++i) region.base_lines.emplace_back(base[i]);
      region.left_lines = strings_of(l);
      region.right_lines = strings_of(r);
      found.push_back(std::move(region));
      return;
    }
    const std::size_t n = counter++;
    if (n < resolutions->size() && !(*resolutions)[n].lines.empty()) {
      for (const auto& line : (*resolutions)[n].lines) merged.emplace_back(line);
      return;
    }
    // Both sides' text stays when nothing replaces the region, even when the
    // caller passed fewer regions than the texts produce: dropping it would
    // lose content.
    append(l);
    append(r);
  }

  // A side's text for base lines [s, e), with its changes [from, to) there.
  Views version(const Changes& side, std::size_t from, std::size_t to, std::size_t s, std::size_t e) const {
    Views out;
    std::size_t i = s;
    for (std::size_t k = from; k < to; ++k) {
      for (; i < side[k].s; ++i) out.push_back(base[i]);
      out.insert(out.end(), side[k].lines.begin(), side[k].lines.end());
      i = side[k].e;
    }
    for (; i < e; ++i) out.push_back(base[i]);
    return out;
  }

  static bool only_deletions(const Changes& side, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
      if (!side[k].lines.empty()) return false;
    return true;
  }

  void run() {
    const std::size_t n = base.size();
    std::size_t pos = 0;  // next base line not yet walked
    std::size_t li = 0, ri = 0;
    // How far each side's text has moved from the base's line numbers by
    // the changes walked so far.
    std::ptrdiff_t left_shift = 0, right_shift = 0;
    const auto shift = [](const Changes& side, std::size_t from, std::size_t to) {
      std::ptrdiff_t d = 0;
      for (std::size_t k = from; k < to; ++k) {
        d += static_cast<std::ptrdiff_t>(side[k].lines.size()) -
             static_cast<std::ptrdiff_t>(side[k].e - side[k].s);
      }
      return d;
    };
    while (li < left.size() || ri < right.size()) {
      const bool take_left = ri == right.size() || (li < left.size() && left[li].s <= right[ri].s);
      const std::size_t cs = take_left ? left[li].s : right[ri].s;
      for (; pos < cs; ++pos) merged.push_back(base[pos]);
      const std::size_t l0 = li, r0 = ri;
      std::size_t ce = cs;
      bool insertion_at_end = false;  // some insertion of the chunk sits at ce
      const auto absorb = [&](const Change& c) {
        if (c.insertion()) {
          if (c.s == ce) insertion_at_end = true;
        } else if (c.e > ce) {
          ce = c.e;
          insertion_at_end = false;
        }
      };
      const auto joins = [&](const Change& c) {
        if (c.insertion()) return c.s <= ce;
        return c.s < ce || (c.s == ce && insertion_at_end);
      };
      absorb(take_left ? left[li++] : right[ri++]);
      for (bool grew = true; grew;) {
        grew = false;
        for (; li < left.size() && joins(left[li]); ++li, grew = true) absorb(left[li]);
        for (; ri < right.size() && joins(right[ri]); ++ri, grew = true) absorb(right[ri]);
      }
      pos = ce;
      const std::size_t left_at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(cs) + left_shift);
      const std::size_t right_at =
          static_cast<std::size_t>(static_cast<std::ptrdiff_t>(cs) + right_shift);
      left_shift += shift(left, l0, li);
      right_shift += shift(right, r0, ri);

      const Views lv = version(left, l0, li, cs, ce);
      if (r0 == ri) {
        append(lv);
        continue;
      }
      const Views rv = version(right, r0, ri, cs, ce);
      if (l0 == li || lv == rv) {
        append(rv);
        continue;
      }
      if (only_deletions(left, l0, li) && only_deletions(right, r0, ri)) {
        // Each side removed lines; what neither removed stays.
        std::vector<bool> gone(ce - cs, false);
        const auto remove = [&](const Changes& side, std::size_t from, std::size_t to) {
          for (std::size_t k = from; k < to; ++k)
            for (std::size_t i = side[k].s; i < side[k].e; ++i) gone[i - cs] = true;
        };
        remove(left, l0, li);
        remove(right, r0, ri);
        for (std::size_t i = cs; i < ce; ++i)
          if (!gone[i - cs]) merged.push_back(base[i]);
        continue;
      }
      conflict(cs, ce, lv, rv, left_at, right_at);
    }
    for (; pos < n; ++pos) merged.push_back(base[pos]);
  }
};

}  // namespace

ActionTable build_action_table(std::span<const std::string_view> base_lines,
                               std::span<const std::string_view> version_lines) {
  const ViewTable v = view_table(base_lines, version_lines, lcs_script(base_lines, version_lines));
  ActionTable t;
  t.actions.reserve(v.actions.size());
  for (const auto& a : v.actions) t.actions.push_back(LineAction{a.kind, strings_of(a.lines)});
  t.slots.reserve(v.slots.size());
  for (const auto& s : v.slots) t.slots.push_back(strings_of(s));
  t.end_lines = strings_of(v.end_lines);
  return t;
}

struct MergePlan::Impl {
  std::string_view base_text, left_text, right_text;
  Views base, left, right;
  bool built = false;
  Changes left_changes, right_changes;

  void build() {
    if (built) return;
    built = true;
    base = merge_lines(base_text);
    left = merge_lines(left_text);
    right = merge_lines(right_text);
    left_changes = changes_of(base.size(), left, lcs_script(base, left));
    // The same line list aligns the same way; compute it once.
    right_changes = std::ranges::equal(left, right) ? left_changes
                                                    : changes_of(base.size(), right, lcs_script(base, right));
    slide_deletions(left_changes, base);
    slide_deletions(right_changes, base);
    slide_insertions(left_changes, base);
    slide_insertions(right_changes, base);
    slide_entries(left_changes, right_changes, base);
    slide_entries(right_changes, left_changes, base);
    shift_edge_insertions(left_changes, right_changes, base);
    shift_edge_insertions(right_changes, left_changes, base);
  }
};

MergePlan::MergePlan(std::string_view base, std::string_view left, std::string_view right)
    : impl_(std::make_unique<Impl>()) {
  // What the merge and its checks fill for large texts (lines, units, parse
  // trees) is some tens of times their size, in small allocations.
  if (const std::size_t bytes = base.size() + left.size() + right.size(); bytes >= kLargeMergeBytes)
    extend_prepared_heap(32 * bytes);
  impl_->base_text = base;
  impl_->left_text = left;
  impl_->right_text = right;
}

MergePlan::~MergePlan() = default;

MergeOutcome MergePlan::merge() const {
  const Impl& p = *impl_;
  if (p.left_text == p.right_text) return {std::string(p.left_text), {}};
  if (p.base_text == p.left_text) return {std::string(p.right_text), {}};
  if (p.base_text == p.right_text) return {std::string(p.left_text), {}};
  impl_->build();
  Walk walk(p.base, p.left_changes, p.right_changes);
  walk.run();
  if (!walk.found.empty()) return {std::nullopt, std::move(walk.found)};
  return {join_result(walk.merged, p.left_text, p.right_text), {}};
}

std::string MergePlan::rebuild(const std::vector<ConflictRegion>& /*regions*/,
                               const std::vector<RegionResolution>& resolutions) const {
  impl_->build();
  const Impl& p = *impl_;
  Walk walk(p.base, p.left_changes, p.right_changes, &resolutions);
  walk.run();
  return join_result(walk.merged, p.left_text, p.right_text);
}

MergeOutcome three_way_merge(std::string_view base, std::string_view left, std::string_view right) {
  return MergePlan(base, left, right).merge();
}

std::string MergePlan::taking_side(bool left_side) const {
  impl_->build();
  const Impl& p = *impl_;
  Walk walk(p.base, p.left_changes, p.right_changes);
  walk.take_left = left_side;
  walk.run();
  return join_result(walk.merged, p.left_text, p.right_text);
}

std::string merge_taking_side(std::string_view base, std::string_view left, std::string_view right,
                              bool left_side) {
  return MergePlan(base, left, right).taking_side(left_side);
}

std::string rebuild_with_resolutions(std::string_view base, std::string_view left, std::string_view right,
                                     const std::vector<ConflictRegion>& regions,
                                     const std::vector<RegionResolution>& resolutions) {
  return MergePlan(base, left, right).rebuild(regions, resolutions);
}

namespace {

std::string_view without_indentation(std::string_view line) {
  const std::size_t from = line.find_first_not_of(" \t");
  if (from == std::string_view::npos) return {};
  const std::size_t to = line.find_last_not_of(" \t\r");
  return line.substr(from, to + 1 - from);
}

// Whether `version` holds lines of the base at another indentation: a few,
// so that one line that happens to look like another does not count. The
// lines a version shares with the base at its start and end are base lines,
// which never count: only the lines between are looked up, in one pass over
// the base (a long file edited in a few places reads no map of all its lines).
bool reindents(const std::vector<std::string_view>& base, const std::vector<std::string_view>& version) {
  constexpr std::size_t kAtLeast = 2;
  const Span changed = changed_span(base, version);
  const auto middle = std::span(version).subspan(changed.start - 1, changed.count);
  if (middle.size() < kAtLeast) return false;
  // What the base holds of the middle's lines: the line itself (true) or
  // only its text without indentation (false).
  std::unordered_map<std::string_view, bool> seen;
  for (std::string_view l : middle) {
    seen.try_emplace(l, false);
    if (const std::string_view t = without_indentation(l); !t.empty()) seen.try_emplace(t, false);
  }
  std::unordered_map<std::string_view, bool> held;
  for (std::string_view l : base) {
    if (seen.contains(l)) held[l] = true;
    if (const std::string_view t = without_indentation(l); !t.empty() && seen.contains(t)) held.try_emplace(t, false);
  }
  std::size_t moved = 0;
  for (std::string_view l : middle) {
    if (const auto it = held.find(l); it != held.end() && it->second) continue;
    const std::string_view t = without_indentation(l);
    if (!t.empty() && held.contains(t) && ++moved >= kAtLeast) return true;
  }
  return false;
}

std::string indentation_free(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::string_view l : lines) {
    out.append(without_indentation(l));
    out.push_back('\n');
  }
  return out;
}

}  // namespace

std::optional<std::size_t> reindented_disagreement(std::string_view base, std::string_view left,
                                                   std::string_view right, std::string_view merged) {
  return reindented_disagreement(merge_lines(base), merge_lines(left), merge_lines(right), merge_lines(merged));
}

std::optional<std::size_t> reindented_disagreement(const std::vector<std::string_view>& b,
                                                   const std::vector<std::string_view>& l,
                                                   const std::vector<std::string_view>& r,
                                                   const std::vector<std::string_view>& got) {
  if (!reindents(b, l) && !reindents(b, r)) return std::nullopt;
  const MergeOutcome loose = three_way_merge(indentation_free(b), indentation_free(l), indentation_free(r));
  if (!loose.merged) return std::nullopt;
  const std::vector<std::string_view> want = merge_lines(*loose.merged);
  std::size_t i = 0, j = 0;
  for (;; ++i, ++j) {
    while (i < want.size() && want[i].empty()) ++i;
    while (j < got.size() && without_indentation(got[j]).empty()) ++j;
    if (i == want.size() || j == got.size()) break;
    if (want[i] != without_indentation(got[j])) return j + 1;
  }
  if (i == want.size() && j == got.size()) return std::nullopt;
  return std::min(j, got.size() - (got.empty() ? 0 : 1)) + 1;
}

}  // namespace zorv
