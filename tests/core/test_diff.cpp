/*
 * Exercises the line diff from cutting text into lines, through the LCS table and its backtrack,
 * to the hunks and their JSON form. Small helpers build numbered text and shrink hunks to
 * operation strings or counts, so that a whole script can be compared at a glance. Inputs of up to
 * 10000 lines a side are expected to go through the table and longer ones through a greedy walk,
 * and the two give different scripts for the same kind of edit. A plain reference table and walk,
 * defined here, supply the expected steps for random inputs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/records/diff.hpp"
#include "core/foundation/jsonio.hpp"

namespace zorv {
namespace {

using Op = LineOp;

// The lines of `text` as the diff cuts them: every line of an all-new diff.
std::vector<std::string> cut(std::string_view text) {
  // With an empty old side no line can match, so each line of the text comes back as an addition
  // and the context width of 3 has no effect.
  std::vector<std::string> out;
  for (const DiffHunk& h : compute_line_diff("", text, 3)) {
    for (const DiffLine& l : h.lines) out.push_back(l.content);
  }
  return out;
}

// The range is half open: numbered("c", 0, 3) gives "c0\nc1\nc2\n". Line numbers start at 1, so
// the line with suffix k is line k + 1 when from is 0.
std::string numbered(const std::string& prefix, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t k = from; k < to; ++k) s += prefix + std::to_string(k) + "\n";
  return s;
}

// Sums over all hunks, since one diff may be spread over several; each comparison adds 0 or 1.
std::size_t count_op(const std::vector<DiffHunk>& hunks, LineOp op) {
  std::size_t n = 0;
  for (const DiffHunk& h : hunks) {
    for (const DiffLine& l : h.lines) n += l.op == op;
  }
  return n;
}

// Writes one character per diff line, so position k in the string is h.lines[k]; the tests use
// this to pick out single lines by index.
std::string ops_of(const DiffHunk& h) {
  std::string s;
  for (const DiffLine& l : h.lines) s += l.op == Op::Add ? '+' : l.op == Op::Remove ? '-' : ' ';
  return s;
}

// Only "\n" ends a line, and a single "\r" right before it goes with it: "a\r\r\n" keeps one "\r",
// and a "\r" with no "\n" after it is content. A final newline closes the last line without
// opening another, so "\n" is one empty line while "" is none.
TEST(LineCutting, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\n", {"a\rb"}},
      {"a\r", {"a\r"}},
      {"a\r\r\n", {"a\r"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\n\n", {"a", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(cut(c.text), c.lines) << ::testing::PrintToString(c.text);
}

// Equality is judged on the cut lines, so a missing final newline or a switch from "\r\n" to "\n"
// is no change at all.
TEST(LineDiff, SameLinesGiveNoHunks) {
  EXPECT_TRUE(compute_line_diff("", "", 3).empty());
  EXPECT_TRUE(compute_line_diff("a\nb\n", "a\nb\n", 3).empty());
  EXPECT_TRUE(compute_line_diff("a\nb", "a\nb\n", 3).empty());
  EXPECT_TRUE(compute_line_diff("a\r\nb\r\n", "a\nb", 3).empty());
}

TEST(LineDiff, AllAddedAndAllRemoved) {
  auto added = compute_line_diff("", "x\ny\n", 3);
  ASSERT_EQ(added.size(), 1u);
  // The hunk fields run old_start, old_count, new_start, new_count. The empty side has count 0 but
  // still starts at 1, and an added line has no old number.
  const DiffHunk expected_add{1, 0, 1, 2,
                              {{Op::Add, "x", std::nullopt, 1}, {Op::Add, "y", std::nullopt, 2}}};
  EXPECT_EQ(added[0], expected_add);

  auto removed = compute_line_diff("x\ny\n", "", 3);
  ASSERT_EQ(removed.size(), 1u);
  const DiffHunk expected_remove{1, 2, 1, 0,
                                 {{Op::Remove, "x", 1, std::nullopt}, {Op::Remove, "y", 2, std::nullopt}}};
  EXPECT_EQ(removed[0], expected_remove);
}

TEST(LineDiff, SingleReplacementWithThreeContextLines) {
  auto hunks = compute_line_diff("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n", "a\nb\nc\nd\nE\nf\ng\nh\ni\nj\n", 3);
  ASSERT_EQ(hunks.size(), 1u);
  const DiffHunk expected{2, 7, 2, 7,
                          {{Op::Context, "b", 2, 2},
                           {Op::Context, "c", 3, 3},
                           {Op::Context, "d", 4, 4},
                           {Op::Remove, "e", 5, std::nullopt},
                           {Op::Add, "E", std::nullopt, 5},
                           {Op::Context, "f", 6, 6},
                           {Op::Context, "g", 7, 7},
                           {Op::Context, "h", 8, 8}}};
  EXPECT_EQ(hunks[0], expected);
}

TEST(LineDiff, RemovalComesBeforeAddition) {
  auto replaced = compute_line_diff("a\n", "b\n", 3);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].lines, (std::vector<DiffLine>{{Op::Remove, "a", 1, std::nullopt},
                                                      {Op::Add, "b", std::nullopt, 1}}));

  // Keeping "a" or keeping "b" would be equally long; the expected script keeps "b", so that the
  // removal comes first and the addition last. The context line carries different numbers on its
  // two sides, 2 and 1.
  auto swapped = compute_line_diff("a\nb\n", "b\na\n", 3);
  ASSERT_EQ(swapped.size(), 1u);
  EXPECT_EQ(swapped[0].lines, (std::vector<DiffLine>{{Op::Remove, "a", 1, std::nullopt},
                                                     {Op::Context, "b", 2, 1},
                                                     {Op::Add, "a", std::nullopt, 2}}));
  EXPECT_EQ(swapped[0].old_count, 2u);
  EXPECT_EQ(swapped[0].new_count, 2u);
}

TEST(LineDiff, HunkStartsAtTopOfFile) {
  // First line an addition: no old number, so old_start is 1.
  auto add_first = compute_line_diff("a\nb\n", "X\na\nb\n", 3);
  ASSERT_EQ(add_first.size(), 1u);
  EXPECT_EQ(add_first[0].old_start, 1u);
  EXPECT_EQ(add_first[0].new_start, 1u);
  EXPECT_EQ(add_first[0].old_count, 2u);
  EXPECT_EQ(add_first[0].new_count, 3u);

  // First line a removal: no new number, so new_start is 1.
  auto remove_first = compute_line_diff("X\na\n", "a\n", 3);
  ASSERT_EQ(remove_first.size(), 1u);
  EXPECT_EQ(remove_first[0].old_start, 1u);
  EXPECT_EQ(remove_first[0].new_start, 1u);
  EXPECT_EQ(ops_of(remove_first[0]), "- ");
}

// Two changes share a hunk as long as the context after the first touches the context before the
// second, which for a width of 3 means at most 3 + 3 = 6 unchanged lines.
TEST(LineDiff, ContextMergesHunksUpToSixUnchangedLines) {
  // Changes at lines 1 and 1 + gap + 1, with `gap` unchanged lines between.
  auto make = [](std::size_t gap, bool changed) {
    std::string s = changed ? "X\n" : "a\n";
    s += numbered("m", 0, gap);
    s += changed ? "Y\n" : "b\n";
    s += numbered("t", 0, 5);
    return s;
  };
  auto six = compute_line_diff(make(6, false), make(6, true), 3);
  ASSERT_EQ(six.size(), 1u);
  EXPECT_EQ(ops_of(six[0]), "-+      -+   ");

  auto seven = compute_line_diff(make(7, false), make(7, true), 3);
  ASSERT_EQ(seven.size(), 2u);
  EXPECT_EQ(ops_of(seven[0]), "-+   ");
  EXPECT_EQ(seven[0].old_start, 1u);
  EXPECT_EQ(ops_of(seven[1]), "   -+   ");
  EXPECT_EQ(seven[1].old_start, 6u);  // m4, m5, m6 before b at line 9
  EXPECT_EQ(seven[1].new_start, 6u);
  EXPECT_EQ(seven[1].old_count, 7u);
  EXPECT_EQ(seven[1].new_count, 7u);
}

TEST(LineDiff, ContextWidthIsHonoured) {
  const std::string old_text = numbered("l", 0, 20);
  std::string new_text = old_text;
  new_text.replace(new_text.find("l10\n"), 4, "L10\n");
  auto zero = compute_line_diff(old_text, new_text, 0);
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(ops_of(zero[0]), "-+");
  EXPECT_EQ(zero[0].old_start, 11u);
  // The largest possible width must act as "the whole file" and not wrap around when added to a
  // position: 19 unchanged lines plus the remove/add pair make 21.
  auto huge = compute_line_diff(old_text, new_text, SIZE_MAX);
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_EQ(huge[0].lines.size(), 21u);
}

// A block of 20 lines dropped at the top: the table finds pure removals,
// the greedy walk (7-line look-ahead) cannot resynchronise and pairs them.
TEST(LineDiff, TableUpToTenThousandLinesGreedyAbove) {
  const std::string head = numbered("p", 0, 20);
  const std::string short_side = numbered("c", 0, 20);

  // The old side has 20 + 9980 = 10000 lines, the last count still tabled. c0 to c19 are matched,
  // so nothing is added and 10000 - 20 = 9980 lines are removed.
  auto at_limit = compute_line_diff(head + numbered("c", 0, 9980), short_side, 3);
  EXPECT_EQ(count_op(at_limit, Op::Add), 0u);
  EXPECT_EQ(count_op(at_limit, Op::Remove), 9980u);

  // One line more switches to the greedy walk. c0 lies 20 lines ahead on the old side, beyond the
  // look-ahead, and pairing moves both sides on together, so the distance never shrinks: all 20
  // new lines are added and all 10001 old ones removed.
  auto over_old = compute_line_diff(head + numbered("c", 0, 9981), short_side, 3);
  EXPECT_EQ(count_op(over_old, Op::Add), 20u);
  EXPECT_EQ(count_op(over_old, Op::Remove), 10001u);

  // The same input with its sides swapped shows that a long new side alone also leaves the table.
  auto over_new = compute_line_diff(short_side, head + numbered("c", 0, 9981), 3);
  EXPECT_EQ(count_op(over_new, Op::Remove), 20u);
  EXPECT_EQ(count_op(over_new, Op::Add), 10001u);
}

TEST(LineDiff, GreedyWalkCases) {
  // One changed line among distinct lines: diagonal step of 1.
  const std::string old_text = numbered("l", 0, 10001);
  std::string new_text = old_text;
  new_text.replace(new_text.find("l5000\n"), 6, "L5000\n");
  auto one = compute_line_diff(old_text, new_text, 3);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(ops_of(one[0]), "   -+   ");
  EXPECT_EQ(one[0].lines[3].content, "l5000");
  EXPECT_EQ(one[0].lines[4].content, "L5000");
  EXPECT_EQ(one[0].old_start, 4998u);

  // Ten replaced lines: three remove/add pairs, then a diagonal jump of 7.
  auto block = compute_line_diff(numbered("x", 0, 10) + numbered("c", 0, 10000),
                                 numbered("y", 0, 10) + numbered("c", 0, 10000), 3);
  ASSERT_EQ(block.size(), 1u);
  EXPECT_EQ(ops_of(block[0]), "-+-+-+-------+++++++   ");
  EXPECT_EQ(block[0].lines[6].content, "x3");
  EXPECT_EQ(block[0].lines[13].content, "y3");
  EXPECT_EQ(block[0].lines[13].new_lineno, 4u);

  // Look-ahead on the new side: inserted lines, then back in step.
  auto inserted = compute_line_diff(old_text, "n1\nn2\n" + old_text, 3);
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(ops_of(inserted[0]), "++   ");
  // Leftovers after the loop: removals first, then additions.
  auto tail = compute_line_diff(old_text + "r1\nr2\n", old_text, 3);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(ops_of(tail[0]), "   --");
}

TEST(Lcs, TableAndStepsForSmallCases) {
  const std::vector<std::string_view> ab = {"a", "b"};
  const std::vector<std::string_view> ba = {"b", "a"};
  // Row i and column j stand for the first i and j lines, hence one more row and column than there
  // are lines, and zeros for the empty prefix. t[1][2] is 1 because "a" occurs in "b", "a".
  LcsTable t = lcs_table(ab, ba);
  ASSERT_EQ(t.rows(), 3u);
  ASSERT_EQ(t.cols(), 3u);
  EXPECT_EQ(t[0][0], 0u);
  EXPECT_EQ(t[1][2], 1u);
  EXPECT_EQ(t[2][1], 1u);
  EXPECT_EQ(t[2][2], 1u);
  EXPECT_EQ(lcs_backtrack(t, ab, ba),
            (std::vector<LcsStep>{LcsStep::Delete(0), LcsStep::Equal(1, 0), LcsStep::Insert(1)}));

  const std::vector<std::string_view> none;
  // With one or both sides empty there is nothing to compare, and the walk must still emit every
  // line of the other side in ascending order.
  EXPECT_TRUE(lcs_backtrack(lcs_table(none, none), none, none).empty());
  EXPECT_EQ(lcs_backtrack(lcs_table(ab, none), ab, none),
            (std::vector<LcsStep>{LcsStep::Delete(0), LcsStep::Delete(1)}));
  EXPECT_EQ(lcs_backtrack(lcs_table(none, ab), none, ab),
            (std::vector<LcsStep>{LcsStep::Insert(0), LcsStep::Insert(1)}));

  const std::vector<std::string_view> base = {"a", "b", "c", "d"};
  const std::vector<std::string_view> side = {"a", "x", "c", "d", "e"};
  EXPECT_EQ(lcs_backtrack(lcs_table(base, side), base, side),
            (std::vector<LcsStep>{LcsStep::Equal(0, 0), LcsStep::Delete(1), LcsStep::Insert(1),
                                  LcsStep::Equal(2, 2), LcsStep::Equal(3, 3), LcsStep::Insert(4)}));
}

// The merge relies on these invariants for any input, not just the examples.
TEST(Lcs, BacktrackInvariantsOnRandomInputs) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(12345);
  const std::vector<std::string> alphabet = {"a", "b", "c", "d"};
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string_view> a, b;
    const std::size_t n = rng() % 9, m = rng() % 9;
    // Old lines draw on three letters and new lines on four, so "d" can turn up only on the new
    // side and never match. Lengths run from 0 to 8, which includes empty sides.
    for (std::size_t k = 0; k < n; ++k) a.push_back(alphabet[rng() % 3]);
    for (std::size_t k = 0; k < m; ++k) b.push_back(alphabet[rng() % 4]);
    LcsTable t = lcs_table(a, b);
    auto steps = lcs_backtrack(t, a, b);

    // next_old and next_new hold the index that the next step must use; together with the end
    // checks they prove that each line is used exactly once and in order.
    std::size_t next_old = 0, next_new = 0, equal = 0;
    bool seen_insert_in_run = false;
    for (const LcsStep& s : steps) {
      switch (s.kind) {
        case LcsStep::Kind::Equal:
          ASSERT_EQ(s.old_index, next_old++);
          ASSERT_EQ(s.new_index, next_new++);
          ASSERT_EQ(a[s.old_index], b[s.new_index]);
          ++equal;
          // A match ends the run of changes, so a removal is allowed again after it. Without this
          // reset, a valid second change block would fail.
          seen_insert_in_run = false;
          break;
        case LcsStep::Kind::Delete:
          ASSERT_EQ(s.old_index, next_old++);
          ASSERT_FALSE(seen_insert_in_run) << "removal after addition in one run";
          break;
        case LcsStep::Kind::Insert:
          ASSERT_EQ(s.new_index, next_new++);
          seen_insert_in_run = true;
          break;
      }
    }
    EXPECT_EQ(next_old, n);
    EXPECT_EQ(next_new, m);
    // The number of matches must equal the corner cell, so the walk has lost none of the common
    // lines that the table counted.
    EXPECT_EQ(equal, t[n][m]);
  }
}

// The plain table and walk, kept here as the reference: a full table of
// 64-bit cells, no stripping, no narrowing.
using RefTable = std::vector<std::vector<std::uint64_t>>;

// Row 0 and column 0 stay 0 for the empty prefix. Matching lines extend the diagonal cell by one;
// otherwise the better of the cells above and to the left carries over.
RefTable ref_table(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  RefTable t(a.size() + 1, std::vector<std::uint64_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    }
  }
  return t;
}

// Walks from the bottom right corner to the origin and reverses the result. For "a", "b" against
// "b", "a" it starts at (2, 2), where the tie gives Insert(1), then finds Equal(1, 0), then
// Delete(0); reversed, the removal comes first.
std::vector<LcsStep> ref_backtrack(const RefTable& t, const std::vector<std::string_view>& a,
                                   const std::vector<std::string_view>& b) {
  std::vector<LcsStep> steps;
  std::size_t i = a.size(), j = b.size();
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
      steps.push_back(LcsStep::Equal(--i, --j));
    } else if (j == 0) {
      // The two edge cases must come before the cell comparison, where j - 1 or i - 1 would wrap
      // around at 0.
      steps.push_back(LcsStep::Delete(--i));
    } else if (i == 0) {
      steps.push_back(LcsStep::Insert(--j));
    } else if (t[i][j - 1] >= t[i - 1][j]) {
      // On a tie the insertion is taken first. Because the steps are reversed at the end, it then
      // follows the removals of its run; a strict > here would change the expected scripts.
      steps.push_back(LcsStep::Insert(--j));
    } else {
      steps.push_back(LcsStep::Delete(--i));
    }
  }
  return {steps.rbegin(), steps.rend()};
}

std::string joined(const std::vector<std::string_view>& lines) {
  std::string s;
  for (std::string_view l : lines) (s += l) += '\n';
  return s;
}

// Random lists over a tiny alphabet (many ties), often with a shared prefix
// and suffix: the stripped, narrow table gives exactly the reference steps,
// both directly and through compute_line_diff.
TEST(Lcs, OptimizedTableWalksLikeTheReference) {
  std::mt19937 rng(20240611);
  const std::vector<std::string> alphabet = {"a", "b", "c"};
  // Lengths run from 0 to max_len inclusive. The views point into the alphabet strings, which
  // therefore have to outlive every list built from them.
  auto random_lines = [&](std::size_t max_len) {
    std::vector<std::string_view> v(rng() % (max_len + 1));
    for (auto& l : v) l = alphabet[rng() % alphabet.size()];
    return v;
  };
  std::size_t stripped_rounds = 0;
  for (int round = 0; round < 500; ++round) {
    // Every third round asks for no shared prefix and every fourth for no shared suffix, so rounds
    // with either, both or neither planned are mixed.
    const auto prefix = random_lines(round % 3 == 0 ? 0 : 4);
    const auto suffix = random_lines(round % 4 == 0 ? 0 : 4);
    std::vector<std::string_view> a = prefix, b = prefix;
    for (auto l : random_lines(8)) a.push_back(l);
    for (auto l : random_lines(8)) b.push_back(l);
    a.insert(a.end(), suffix.begin(), suffix.end());
    b.insert(b.end(), suffix.begin(), suffix.end());
    const std::size_t n = a.size(), m = b.size();
    SCOPED_TRACE(joined(a) + "|\n" + joined(b));

    const RefTable ref = ref_table(a, b);
    const std::vector<LcsStep> expected = ref_backtrack(ref, a, b);
    const LcsTable t = lcs_table(a, b);
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t.rows(), n + 1);
    ASSERT_EQ(t.cols(), m + 1);
    ASSERT_EQ(lcs_backtrack(t, a, b), expected);
    // Adds 1 when anything was stripped, since the comparison binds tighter than the assignment.
    // The count checked after the loop must pass half of the 500 rounds, or the test would hardly
    // touch the stripping.
    stripped_rounds += t.common_prefix() + t.common_suffix() > 0;

    // Every cell the walk can read is exact; beside the suffix diagonal a
    // lower bound; the corner is the LCS length.
    const std::size_t s = t.common_suffix();
    for (std::size_t i = 0; i <= n; ++i) {
      for (std::size_t j = 0; j <= m; ++j) {
        // The first condition covers the block before the common suffix, the second the diagonal
        // that runs through the suffix to the corner. With n = 5, m = 4 and s = 2, cell (4, 3) is
        // on that diagonal and must be exact, while (4, 2) only must not exceed the reference.
        if ((i <= n - s && j <= m - s) || n - i == m - j) {
          ASSERT_EQ(t[i][j], ref[i][j]) << i << "," << j;
        } else {
          ASSERT_LE(t[i][j], ref[i][j]) << i << "," << j;
        }
      }
    }
    ASSERT_EQ(t[n][m], ref[n][m]);

    // The line diff turns the same steps into its script.
    std::string want, got;
    for (const LcsStep& st : expected) {
      want += st.kind == LcsStep::Kind::Equal ? ' ' : st.kind == LcsStep::Kind::Insert ? '+' : '-';
    }
    // Unlimited context puts the whole script into one hunk, so it can be compared character by
    // character with the steps.
    const auto hunks = compute_line_diff(joined(a), joined(b), SIZE_MAX);
    ASSERT_LE(hunks.size(), 1u);
    // Identical inputs give no hunk at all; their script is n matches, so n blanks stand in for
    // it.
    got = hunks.empty() ? std::string(n, ' ') : ops_of(hunks[0]);
    ASSERT_EQ(got, want);
  }
  EXPECT_GT(stripped_rounds, 250u);
}

// 10000 lines a side sharing 9950 trailing lines: only the 50 x 50 head is
// tabled, so the diff is quick, and it is the plain removal/addition block.
TEST(Lcs, LongCommonSuffixStaysSmallAndFast) {
  const std::string common = numbered("c", 0, 9950);
  const std::string old_text = numbered("o", 0, 50) + common;
  const std::string new_text = numbered("n", 0, 50) + common;

  const auto start = std::chrono::steady_clock::now();
  const auto hunks = compute_line_diff(old_text, new_text, 3);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // A wall-clock bound, so a loaded machine counts against it. Without stripping, the table would
  // need 10001 x 10001 cells, about 100 million.
  EXPECT_LT(elapsed, std::chrono::seconds(2));
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(ops_of(hunks[0]), std::string(50, '-') + std::string(50, '+') + "   ");
  EXPECT_EQ(hunks[0].lines[49].content, "o49");
  EXPECT_EQ(hunks[0].lines[50].content, "n0");
  EXPECT_EQ(hunks[0].lines[100].old_lineno, 51u);
  EXPECT_EQ(hunks[0].old_count, 53u);
  EXPECT_EQ(hunks[0].new_count, 53u);

  // The views made below point into these strings, so both vectors must stay alive and unchanged
  // for as long as the table and the steps are used.
  std::vector<std::string> old_store, new_store;
  for (const std::string& l : cut(old_text)) old_store.push_back(l);
  for (const std::string& l : cut(new_text)) new_store.push_back(l);
  const std::vector<std::string_view> a(old_store.begin(), old_store.end());
  const std::vector<std::string_view> b(new_store.begin(), new_store.end());
  const LcsTable t = lcs_table(a, b);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.common_suffix(), 9950u);
  EXPECT_EQ(t.common_prefix(), 0u);
  // 50 unmatched lines a side plus the zero row and column give 51 x 51 stored cells. Indexing
  // still uses full positions, so t[10000][10000] is readable and counts the 9950 suffix lines.
  EXPECT_EQ(t.stored_cells(), 51u * 51u);
  EXPECT_EQ(t.cell_bytes(), 2u);
  EXPECT_EQ(t[10000][10000], 9950u);
  const auto steps = lcs_backtrack(t, a, b);
  // 50 removals, 50 additions and 9950 matches: the stripped lines are put back as steps with
  // their indexes in the full lists.
  ASSERT_EQ(steps.size(), 10050u);
  EXPECT_EQ(steps[0], LcsStep::Delete(0));
  EXPECT_EQ(steps[50], LcsStep::Insert(0));
  EXPECT_EQ(steps[100], LcsStep::Equal(50, 50));
  EXPECT_EQ(steps.back(), LcsStep::Equal(9999, 9999));
}

TEST(Lcs, TableTooLargeIsAnError) {
  const std::vector<std::string_view> a = {"x", "a", "b", "y"};
  const std::vector<std::string_view> b = {"x", "b", "a", "y"};
  // Prefix and suffix stripped: a 3 x 3 block is stored.
  auto fits = try_lcs_table(a, b, 9);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->stored_cells(), 9u);
  auto too_big = try_lcs_table(a, b, 8);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().kind(), ErrorKind::Other);
}

TEST(DiffJson, RecordsWriteEveryKeyInOrder) {
  DiffHunk hunk{3, 1, 3, 1, {{Op::Remove, "old", 3, std::nullopt}, {Op::Add, "new", std::nullopt, 3}}};
  // Compared as a whole string because the key order is part of the format; a line number that is
  // not there is written as null and not left out.
  EXPECT_EQ(json::dump_compact(to_json(hunk)),
            R"({"old_start":3,"old_count":1,"new_start":3,"new_count":1,"lines":[)"
            R"({"op":"remove","content":"old","old_lineno":3,"new_lineno":null},)"
            R"({"op":"add","content":"new","old_lineno":null,"new_lineno":3}]})");

  DiffOutput out;
  out.description = "working tree vs HEAD";
  out.files.push_back(FileDiff{"src/a.rs", ChangeType::Modified, {hunk}, false, 1, 1});
  out.files.push_back(FileDiff{"img.png", ChangeType::Added, {}, true, 0, 0});
  out.files_changed = 2;
  out.total_additions = 1;
  out.total_deletions = 1;
  const std::string compact = json::dump_compact(to_json(out));
  // Cutting at the first "files" key proves that the description stands alone in front of it; the
  // quotes in the search text keep "files_changed" from matching.
  EXPECT_EQ(compact.substr(0, compact.find("\"files\"")), R"({"description":"working tree vs HEAD",)");
  // The binary file still writes its empty hunks array and zero counts, so a reader finds the same
  // keys in every file record.
  EXPECT_NE(compact.find(R"({"path":"img.png","change_type":"added","hunks":[],"is_binary":true,)"
                         R"("additions":0,"deletions":0})"),
            std::string::npos);
  EXPECT_NE(compact.find(R"("change_type":"modified","hunks":[{"old_start":3)"), std::string::npos);
  EXPECT_TRUE(compact.ends_with(R"(],"files_changed":2,"total_additions":1,"total_deletions":1})"));

  EXPECT_EQ(json::dump_pretty(to_json(DiffOutput{})),
            "{\n  \"description\": \"\",\n  \"files\": [],\n  \"files_changed\": 0,\n"
            "  \"total_additions\": 0,\n  \"total_deletions\": 0\n}");
}

TEST(DiffJson, LineOpTexts) {
  // Each operation must survive the trip to its JSON text and back. That text is lower case and
  // separate from the capitalised display name, and parsing is case sensitive, so "Add" yields no
  // value.
  for (LineOp op : {Op::Add, Op::Remove, Op::Context}) {
    EXPECT_EQ(line_op_from_text(json_text(op)), op);
  }
  EXPECT_EQ(json_text(Op::Context), "context");
  EXPECT_EQ(display_name(Op::Remove), "Remove");
  EXPECT_FALSE(line_op_from_text("Add").has_value());
}

}  // namespace
}  // namespace zorv
