#include "core/convergence/diff3.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zorv {
namespace {

std::string text_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The plain full-table walk: T over all lines, back from the end, equal
// lines diagonal, otherwise insert when T[i][j-1] >= T[i-1][j].
std::vector<LcsStep> reference_script(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::uint64_t>> t(n + 1, std::vector<std::uint64_t>(m + 1, 0));
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  std::vector<LcsStep> steps;
  std::size_t i = n, j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
      steps.push_back(LcsStep::Equal(i - 1, j - 1));
      --i;
      --j;
    } else if (j > 0 && (i == 0 || t[i][j - 1] >= t[i - 1][j])) {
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

std::vector<std::string> random_lines(std::mt19937& rng, std::size_t max_len, int alphabet) {
  std::uniform_int_distribution<std::size_t> len(0, max_len);
  std::uniform_int_distribution<int> sym(0, alphabet - 1);
  std::vector<std::string> out(len(rng));
  for (auto& l : out) l = std::string(1, static_cast<char>('a' + sym(rng)));
  return out;
}

std::vector<std::string_view> views(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST(Diff3LcsScript, MatchesFullTableWalkOnRepeatedLines) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    // Tiny alphabets force repeated lines, where tie-breaking decides.
    const int alphabet = 1 + round % 4;
    const auto a = random_lines(rng, 12, alphabet);
    const auto b = random_lines(rng, 12, alphabet);
    const auto va = views(a), vb = views(b);
    ASSERT_EQ(lcs_script(va, vb), reference_script(va, vb)) << text_of(a) << "--\n" << text_of(b);
  }
}

TEST(Diff3LcsScript, MatchesFullTableWalkAcrossWordBoundaries) {
  // Lists longer than 64 lines exercise the carries between words and the
  // block recomputation of the rows.
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    const auto a = random_lines(rng, 300, 3 + round % 5);
    auto b = a;
    std::uniform_int_distribution<std::size_t> pos(0, b.empty() ? 0 : b.size() - 1);
    for (int e = 0; e < 20 && !b.empty(); ++e) {
      const std::size_t p = pos(rng) % b.size();
      if (e % 3 == 0) b.erase(b.begin() + static_cast<std::ptrdiff_t>(p));
      else if (e % 3 == 1) b.insert(b.begin() + static_cast<std::ptrdiff_t>(p), "z");
      else b[p] = "a";
    }
    const auto va = views(a), vb = views(b);
    ASSERT_EQ(lcs_script(va, vb), reference_script(va, vb)) << round;
  }
  // Longer lists mixing frequent and rare lines, with unrelated tails.
  std::vector<std::string> a, b;
  std::uniform_int_distribution<int> rare(0, 400);
  for (int k = 0; k < 1500; ++k) {
    a.push_back(k % 3 == 0 ? "}" : "line " + std::to_string(rare(rng)));
    b.push_back(k % 4 == 0 ? "}" : "line " + std::to_string(rare(rng)));
  }
  ASSERT_EQ(lcs_script(views(a), views(b)), reference_script(views(a), views(b)));
}

TEST(Diff3LcsScript, CommonEndsSetAsideKeepTheFullTableWalk) {
  // The walk over the differing middle must continue through a common
  // prefix exactly as the full table does: where a middle line repeats a
  // prefix line the walk leaves the diagonal there. Short and long (more
  // than one word of columns) middles, empty ones, and prefixes or
  // suffixes covering a whole list.
  std::mt19937 rng(23);
  for (int round = 0; round < 3000; ++round) {
    const int alphabet = 1 + round % 3;
    const std::size_t longest = round % 10 == 0 ? 150 : 6;
    const auto prefix = random_lines(rng, longest, alphabet);
    const auto suffix = random_lines(rng, longest, alphabet);
    auto a = prefix, b = prefix;
    const auto ma = random_lines(rng, longest, alphabet + 1);
    const auto mb = random_lines(rng, longest, alphabet + 1);
    a.insert(a.end(), ma.begin(), ma.end());
    b.insert(b.end(), mb.begin(), mb.end());
    a.insert(a.end(), suffix.begin(), suffix.end());
    b.insert(b.end(), suffix.begin(), suffix.end());
    const auto va = views(a), vb = views(b);
    ASSERT_EQ(lcs_script(va, vb), reference_script(va, vb)) << text_of(a) << "--\n" << text_of(b);
  }
}

TEST(Diff3MergeLines, CutsLinesAtNewlines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a\n\n", {"a", ""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\nb\r", {"a", "b\r"}},
      {"a\r\r\n", {"a\r"}},
  };
  for (const auto& c : cases) {
    const auto got = merge_lines(c.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << c.text;
  }
}

TEST(Diff3ActionTable, ChangedMiddleLineIsReplaceChangedLastLineIsDeleteWithEndLines) {
  const std::vector<std::string_view> base = {"a", "b", "c"};
  const std::vector<std::string_view> mid = {"a", "B", "c"};
  auto t = build_action_table(base, mid);
  ASSERT_EQ(t.actions.size(), 3u);
  EXPECT_EQ(t.actions[1].kind, LineAction::Kind::Replace);
  EXPECT_EQ(t.actions[1].lines, std::vector<std::string>{"B"});
  EXPECT_EQ(t.slots.size(), 4u);
  for (const auto& s : t.slots) EXPECT_TRUE(s.empty());

  const std::vector<std::string_view> last = {"a", "b", "C"};
  t = build_action_table(base, last);
  EXPECT_EQ(t.actions[2].kind, LineAction::Kind::Delete);
  EXPECT_EQ(t.end_lines, std::vector<std::string>{"C"});
}

struct RegionCase {
  const char* name;
  std::vector<std::string> base, left, right;
  ConflictRegion region;
};

TEST(Diff3ThreeWayMerge, SingleRegionExamples) {
  const std::vector<RegionCase> cases = {
      {"two replacements", {"a", "x", "b"}, {"a", "y", "b"}, {"a", "z", "b"}, {2, {"x"}, {"y"}, {"z"}}},
      {"replaced last line", {"x"}, {"y"}, {"z"}, {1, {"x"}, {"y"}, {"z"}}},
      {"two insertions", {"b"}, {"a", "b"}, {"c", "b"}, {1, {}, {"a"}, {"c"}}},
      {"delete vs replace", {"a", "x", "b"}, {"a", "b"}, {"a", "z", "b"}, {2, {"x"}, {}, {"z"}}},
      {"delete vs replace of the last line", {"a", "x"}, {"a"}, {"a", "z"}, {2, {"x"}, {}, {"z"}}},
      // An insertion inside or at the edge of what the other side replaced
      // or deleted meets that change: the merge cannot tell where it goes.
      {"insertion after a replaced line", {"A", "x", "B"}, {"A", "y", "B"}, {"A", "x", "y", "B"},
       {2, {"x"}, {"y"}, {"x", "y"}}},
      {"insertion before a replaced line", {"A", "x", "B"}, {"A", "y", "B"}, {"A", "w", "x", "B"},
       {2, {"x"}, {"y"}, {"w", "x"}}},
      {"same insertion, one side also edits the line above",
       {"x = load()", "use(x)"},
       {"x = load2()", "validate(x)", "use(x)"},
       {"x = load()", "validate(x)", "use(x)"},
       {1, {"x = load()"}, {"x = load2()", "validate(x)"}, {"x = load()", "validate(x)"}}},
      {"insertion inside a deleted function",
       {"def old():", "    a = 1", "    return a", "", "def keep():", "    pass"},
       {"def keep():", "    pass"},
       {"def old():", "    a = 1", "    log(a)", "    return a", "", "def keep():", "    pass"},
       {1, {"def old():", "    a = 1", "    return a", ""}, {}, {"def old():", "    a = 1", "    log(a)", "    return a", ""}}},
      {"append after a deleted last line", {"a", "x"}, {"a"}, {"a", "x", "z"}, {2, {"x"}, {}, {"x", "z"}}},
      {"changed last line against an appended function",
       {"def f():", "    return 1"},
       {"def f():", "    return 2"},
       {"def f():", "    return 1", "", "def g():", "    return 3"},
       {2, {"    return 1"}, {"    return 2"}, {"    return 1", "", "def g():", "    return 3"}}},
  };
  for (const auto& c : cases) {
    for (const bool swapped : {false, true}) {
      const auto& l = swapped ? c.right : c.left;
      const auto& r = swapped ? c.left : c.right;
      ConflictRegion want = c.region;
      if (swapped) std::swap(want.left_lines, want.right_lines);
      // Nothing changes before the region: it starts at its base line in
      // both sides.
      want.left_start = want.right_start = want.base_start;
      const auto out = three_way_merge(text_of(c.base), text_of(l), text_of(r));
      ASSERT_FALSE(out.is_clean()) << c.name << (swapped ? " (swapped)" : "");
      ASSERT_EQ(out.conflicts.size(), 1u) << c.name << (swapped ? " (swapped)" : "");
      EXPECT_EQ(out.conflicts[0], want) << c.name << (swapped ? " (swapped)" : "");
    }
  }
}

TEST(Diff3ThreeWayMerge, CleanResults) {
  struct Case {
    std::string base, left, right, merged;
  };
  const std::vector<Case> cases = {
      {"a\nb\nc\n", "a\nB\nc\n", "a\nb\nC\n", "a\nB\nC\n"},
      // a deletion next to the other side's replacement
      {"a\nb\nc\n", "a\nc\n", "a\nb\nC\n", "a\nC\n"},
      // identical changes on both sides, each side also changing more
      {"A\nx\nB\nC\n", "A\ny\nB\nC\n", "A\ny\nB\nC\nD\n", "A\ny\nB\nC\nD\n"},
      {"a\nb\nc\n", "a\nn\nb\nC\n", "a\nn\nb\nc\n", "a\nn\nb\nC\n"},
      // an insertion away from the other side's change
      {"a\nb\nc\nd\n", "a\nX\nc\nd\n", "a\nb\nc\ne\nd\n", "a\nX\nc\ne\nd\n"},
      // overlapping deletions: what either side removed is gone
      {"a\nb\nc\nd\n", "a\nd\n", "a\nb\nd\n", "a\nd\n"},
      // a function inserted after an edited last body line aligns after the
      // blank line both sides keep, so the edit stays in its function
      {"def f():\n    return 1\n\ndef h():\n    pass\n",
       "def f():\n    return 2\n\ndef h():\n    pass\n",
       "def f():\n    return 1\n\ndef g():\n    return 3\n\ndef h():\n    pass\n",
       "def f():\n    return 2\n\ndef g():\n    return 3\n\ndef h():\n    pass\n"},
      // a deletion wins over keeping
      {"a\nb\nc\n", "a\nc\n", "a\nb\nc\nd\n", "a\nc\nd\n"},
      // short cuts keep the text byte for byte
      {"a\n", "x\r\ny", "x\r\ny", "x\r\ny"},
      {"a\n", "a\n", "b\r\n", "b\r\n"},
      {"a\n", "q", "a\n", "q"},
      // the general path keeps "\r\n" where both versions use it throughout,
      // and writes "\n" otherwise
      {"a\r\nb\r\nc\r\n", "A\r\nb\r\nc\r\n", "a\r\nb\r\nC\r\n", "A\r\nb\r\nC\r\n"},
      {"a\r\nb\r\nc\r\n", "A\r\nb\r\nc", "a\r\nb\r\nC\r\n", "A\r\nb\r\nC\r\n"},
      {"a\r\nb\r\nc\r\n", "A\r\nb\r\nc\r\n", "a\nb\nC\n", "A\nb\nC\n"},
      // a last empty line already ends the joined text with "\n"
      {"a\nb\n", "a\nb\n\n", "A\nb\n", "A\nb\n"},
      // everything deleted: the empty text
      {"a\nb\n", "", "b\n", ""},
      // a deleted function sharing its blank lines with the one before it is
      // aligned as the whole block it is, clear of a line appended there
      {"def a():\n    x\n\n\ndef b():\n    y\n\n\ndef c():\n    z\n", "def a():\n    x\n\n\ndef c():\n    z\n",
       "def a():\n    x\n    w\n\n\ndef b():\n    y\n\n\ndef c():\n    z\n", "def a():\n    x\n    w\n\n\ndef c():\n    z\n"},
      {"func a() {\n\tx()\n}\n\nfunc b() {\n\ty()\n}\n\nfunc c() {\n}\n", "func a() {\n\tx()\n}\n\nfunc c() {\n}\n",
       "func a() {\n\tx()\n\tw()\n}\n\nfunc b() {\n\ty()\n}\n\nfunc c() {\n}\n",
       "func a() {\n\tx()\n\tw()\n}\n\nfunc c() {\n}\n"},
      // and so is the first one, against a line added to the one after it
      {"def a():\n    x\n\n\ndef b():\n    y\n", "def b():\n    y\n", "def a():\n    x\n\n\ndef b():\n    w\n    y\n",
       "def b():\n    w\n    y\n"},
  };
  for (const auto& c : cases) {
    const auto out = three_way_merge(c.base, c.left, c.right);
    ASSERT_TRUE(out.is_clean()) << c.left << "|" << c.right;
    EXPECT_EQ(*out.merged, c.merged) << c.left << "|" << c.right;
  }
}

TEST(Diff3ThreeWayMerge, EditsAtTheEdgesOfTheFile) {
  // Changes touching the first or last line, or a whole side, where the
  // common start and end of the texts are set aside before aligning.
  struct Case {
    std::string base, left, right;
    std::optional<std::string> merged;  // absent: one conflict region
  };
  const std::vector<Case> cases = {
      {"a\nb\nc\n", "X\nb\nc\n", "a\nb\nY\n", "X\nb\nY\n"},
      {"a\nb\n", "n\na\nb\n", "a\nb\nz\n", "n\na\nb\nz\n"},
      {"a\nb\nc\n", "b\nc\n", "a\nb\n", "b\n"},
      // no final newline on any version
      {"a\nb", "A\nb", "a\nB", "A\nB"},
      {"a\nb", "a\nb\nc", "z\na\nb", "z\na\nb\nc"},
      // the first and last lines changed on the same side, CRLF throughout
      {"a\r\nm\r\nn\r\nz\r\n", "A\r\nm\r\nn\r\nZ\r\n", "a\r\nm\r\nM\r\nn\r\nz\r\n", "A\r\nm\r\nM\r\nn\r\nZ\r\n"},
      // an empty base or side
      {"", "a\n", "b\n", std::nullopt},
      {"a\nb\n", "", "a\nb\nc\n", std::nullopt},
      {"a\n", "a\nb\n", "", std::nullopt},
      // both sides prepend the same line, one also appends
      {"a\n", "p\na\n", "p\na\nq\n", "p\na\nq\n"},
  };
  for (const auto& c : cases) {
    const auto out = three_way_merge(c.base, c.left, c.right);
    if (c.merged) {
      ASSERT_TRUE(out.is_clean()) << c.left << "|" << c.right;
      EXPECT_EQ(*out.merged, *c.merged) << c.left << "|" << c.right;
    } else {
      ASSERT_FALSE(out.is_clean()) << c.left << "|" << c.right;
      EXPECT_EQ(out.conflicts.size(), 1u) << c.left << "|" << c.right;
    }
  }
}

// The action table built by hand from the reference walk.
ActionTable reference_table(const std::vector<std::string>& base, const std::vector<std::string>& version) {
  const auto steps = reference_script(views(base), views(version));
  ActionTable t;
  t.actions.resize(base.size());
  t.slots.resize(base.size() + 1);
  std::vector<std::string> pending;
  for (const auto& s : steps) {
    if (s.kind == LcsStep::Kind::Insert) {
      pending.push_back(version[s.new_index]);
      continue;
    }
    auto& slot = t.slots[s.old_index];
    slot.insert(slot.end(), pending.begin(), pending.end());
    pending.clear();
    if (s.kind == LcsStep::Kind::Delete) t.actions[s.old_index].kind = LineAction::Kind::Delete;
  }
  t.end_lines = pending;
  for (std::size_t i = 0; i < base.size();) {
    if (t.actions[i].kind != LineAction::Kind::Delete) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < base.size() && t.actions[j].kind == LineAction::Kind::Delete) ++j;
    std::vector<std::string> taken;
    for (std::size_t k = i; k <= j; ++k) {
      taken.insert(taken.end(), t.slots[k].begin(), t.slots[k].end());
      t.slots[k].clear();
    }
    if (!taken.empty()) t.actions[i] = LineAction{LineAction::Kind::Replace, taken};
    i = j;
  }
  return t;
}

TEST(Diff3ActionTable, RepeatedLinesFollowTheFullTableWalk) {
  // With repeated lines the placement of an insertion depends on the walk's
  // tie-break; the table must be the one the full-table walk gives.
  std::mt19937 rng(3);
  for (int round = 0; round < 2000; ++round) {
    const auto base = random_lines(rng, 9, 1 + round % 3);
    const auto version = random_lines(rng, 9, 2);
    ASSERT_EQ(build_action_table(views(base), views(version)), reference_table(base, version))
        << text_of(base) << "--\n" << text_of(version);
  }
}

TEST(Diff3ThreeWayMerge, RepeatedLineTieBreak) {
  // Base a, a. Walking back from the end, the right side a, b matches its a
  // with the second base a (the tie takes the insertion of b first), so it
  // reads as deleting the first a and appending b; that deletion slides to
  // the second a, which b then replaces. The left side inserts x between
  // the two, at the edge of that replacement.
  const auto out = three_way_merge("a\na\n", "a\nx\na\n", "a\nb\n");
  ASSERT_FALSE(out.is_clean());
  ASSERT_EQ(out.conflicts.size(), 1u);
  EXPECT_EQ(out.conflicts[0], (ConflictRegion{2, {"a"}, {"x", "a"}, {"b"}, 2, 2}));
}

// Each side replaces the second of two alike lines. The alignment may read
// a side as deleting the first and adding its line after the second; the
// two replacements must still meet, not stand one after the other.
TEST(Diff3ThreeWayMerge, LineReplacedAmongCopiesMeetsTheOtherSidesEdit) {
  const auto out = three_way_merge("a\nx\nx\nz\n", "a\nx\nl1\nl2\nz\n", "a\nx\nr\nz\n");
  ASSERT_FALSE(out.is_clean());
  ASSERT_EQ(out.conflicts.size(), 1u);
  EXPECT_EQ(out.conflicts[0].base_lines.size(), 1u);
  EXPECT_EQ(out.conflicts[0].right_lines, (std::vector<std::string>{"r"}));
  // Blank lines are layout: an insertion after a run of them stays apart
  // from the other side's.
  EXPECT_TRUE(three_way_merge("a\n\n\nz\n", "a\n\nb\nz\n", "a\n\n\nz\ny\n").is_clean());
}

// A function appended at the end of a block repeats the block's last
// closing line; the alignment may take that line for the insertion's first.
// The region holds whole blocks: the new function with its own closing
// line, the base's left where it was.
TEST(Diff3ThreeWayMerge, InsertionsAlignedAsWholeBlocks) {
  const std::string head = "mod t {\n    fn a() {\n        one();\n    }\n";
  const auto out = three_way_merge(head + "}\n", head + "\n    fn b() {\n        two();\n    }\n}\n",
                                   head + "\n    fn c() {\n        three();\n    }\n}\n");
  ASSERT_EQ(out.conflicts.size(), 1u);
  EXPECT_EQ(out.conflicts[0], (ConflictRegion{5, {}, {"", "    fn b() {", "        two();", "    }"},
                                              {"", "    fn c() {", "        three();", "    }"}, 5, 5}));
}

// An entry added after a twin (a path or a patch with the same fields)
// repeats the twin's lines; the alignment may take the twin's tail for the
// new entry's and so move the other side's edit of the twin's last lines
// into the new entry, cleanly. The entry is aligned whole (its key first,
// the line after it no deeper), right after the edited line: the two meet.
TEST(Diff3ThreeWayMerge, TwinEntriesAlignedAsWholeEntries) {
  struct Case {
    const char* name;
    std::string base, left, right;
    std::vector<std::string> entry;  // the new entry's lines, whole
  };
  const std::string orders = "  /orders:\n    get:\n      description: OK\n";
  const std::string carts = "  /carts:\n    get:\n      description: OK\n";
  const std::string users = "  /users:\n    get:\n      description: OK\n";
  const std::string edited = "  /orders:\n    get:\n      description: Orders\n";
  const std::string api = "  - path: a.yaml\n    target:\n      name: api\n";
  const std::string twin = "  - path: b.yaml\n    target:\n      name: api\n";
  const std::string web = "  - path: a.yaml\n    target:\n      name: web\n";
  const std::vector<Case> cases = {
      {"entry inserted after its twin", "paths:\n" + orders + users, "paths:\n" + orders + carts + users,
       "paths:\n" + edited + users, {"  /carts:", "    get:", "      description: OK"}},
      {"entry appended after its twin", "patches:\n" + api, "patches:\n" + web, "patches:\n" + api + twin,
       {"  - path: b.yaml", "    target:", "      name: api"}},
  };
  for (const Case& c : cases) {
    for (const bool swapped : {false, true}) {
      const auto out = swapped ? three_way_merge(c.base, c.right, c.left) : three_way_merge(c.base, c.left, c.right);
      ASSERT_EQ(out.conflicts.size(), 1u) << c.name;
      const ConflictRegion& r = out.conflicts[0];
      const auto& inserting = (c.left.find(c.entry[0]) != std::string::npos) != swapped ? r.left_lines : r.right_lines;
      ASSERT_GE(inserting.size(), c.entry.size()) << c.name;
      EXPECT_TRUE(std::equal(c.entry.begin(), c.entry.end(), inserting.end() - c.entry.size())) << c.name;
    }
  }
}

TEST(Diff3ThreeWayMerge, RegionsStartWhereEachSideHasThem) {
  // The left side inserts two lines at the top and the right side deletes
  // one, so the region over base line 4 stands at line 6 in left's file
  // and at line 3 in right's; the second region follows each side's
  // own earlier changes too.
  const auto out = three_way_merge("a\nb\nc\nx\nd\ne\ny\n", "n1\nn2\na\nb\nc\nX\nd\ne\nY\n",
                                   "a\nc\nxx\nd\ne\nyy\nmore\n");
  ASSERT_EQ(out.conflicts.size(), 2u);
  EXPECT_EQ(out.conflicts[0].base_start, 4u);
  EXPECT_EQ(out.conflicts[0].left_start, 6u);
  EXPECT_EQ(out.conflicts[0].right_start, 3u);
  EXPECT_EQ(out.conflicts[1].base_start, 7u);
  EXPECT_EQ(out.conflicts[1].left_start, 9u);
  EXPECT_EQ(out.conflicts[1].right_start, 6u);
}

TEST(Diff3ThreeWayMerge, SidesSwappedGiveTheSameMerge) {
  // Which version is called left decides nothing but the order of the two
  // sides' lines within a region.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    const int alphabet = 2 + round % 3;
    const auto base = text_of(random_lines(rng, 8, alphabet));
    const auto left = text_of(random_lines(rng, 8, alphabet));
    const auto right = text_of(random_lines(rng, 8, alphabet));
    const auto a = three_way_merge(base, left, right);
    const auto b = three_way_merge(base, right, left);
    ASSERT_EQ(a.merged, b.merged) << base << "--\n" << left << "--\n" << right;
    ASSERT_EQ(a.conflicts.size(), b.conflicts.size()) << base << "--\n" << left << "--\n" << right;
    for (std::size_t k = 0; k < a.conflicts.size(); ++k) {
      EXPECT_EQ(a.conflicts[k].base_start, b.conflicts[k].base_start);
      EXPECT_EQ(a.conflicts[k].base_lines, b.conflicts[k].base_lines);
      EXPECT_EQ(a.conflicts[k].left_lines, b.conflicts[k].right_lines);
    }
  }
}

TEST(Diff3Rebuild, ResolutionLinesOrFallback) {
  const std::string base = "x\n", left = "y\n", right = "z\n";
  auto out = three_way_merge(base, left, right);
  ASSERT_EQ(out.conflicts.size(), 1u);
  EXPECT_EQ(rebuild_with_resolutions(base, left, right, out.conflicts, {RegionResolution{{"m"}, "t", 1.0}}), "m\n");
  EXPECT_EQ(rebuild_with_resolutions(base, left, right, out.conflicts, {RegionResolution{{}, "t", 1.0}}), "y\nz\n");

  const std::string b2 = "a\nx\nb\n", l2 = "a\nb\n", r2 = "a\nz\nb\n";
  out = three_way_merge(b2, l2, r2);
  ASSERT_EQ(out.conflicts.size(), 1u);
  EXPECT_EQ(rebuild_with_resolutions(b2, l2, r2, out.conflicts, {RegionResolution{}}), "a\nz\nb\n");
  EXPECT_EQ(rebuild_with_resolutions(b2, l2, r2, out.conflicts, {RegionResolution{{"w"}, "t", 1.0}}), "a\nw\nb\n");
  // Two different replacements fall back to left then right.
  const std::string b3 = "a\nx\nb\n", l3 = "a\ny\nb\n", r3 = "a\nz\nb\n";
  out = three_way_merge(b3, l3, r3);
  EXPECT_EQ(rebuild_with_resolutions(b3, l3, r3, out.conflicts, {}), "a\ny\nz\nb\n");
}

TEST(Diff3Rebuild, MissingRegionsNeverDropContent) {
  // Without the region list, a mid-file conflict still keeps both sides.
  const std::string b = "a\nx\nb\n", l = "a\ny\nb\n", r = "a\nz\nb\n";
  EXPECT_EQ(rebuild_with_resolutions(b, l, r, {}, {}), "a\ny\nz\nb\n");
}

TEST(Diff3MergePlan, MergeAndRebuildShareTheAlignment) {
  const std::string b = "a\nx\nb\nx\nc\n", l = "a\ny\nb\nx\nc\n", r = "a\nz\nb\nx\nc\nd\n";
  MergePlan plan(b, l, r);
  const auto out = plan.merge();
  ASSERT_EQ(out.conflicts.size(), 1u);
  EXPECT_EQ(out.conflicts, three_way_merge(b, l, r).conflicts);
  EXPECT_EQ(plan.rebuild(out.conflicts, {RegionResolution{{"q"}, "s", 1.0}}), "a\nq\nb\nx\nc\nd\n");
}

// A merge refused as a whole is shown where each side changed the file,
// and a line of the merged text where the person finds it in the sides.
TEST(Diff3ConflictPlaces, ChangedSpansAndMergedLinesInTheSidesFiles) {
  const std::string base = "a\nb\nc\nd\n";
  const struct {
    const char* name;
    std::string left, right;
    EscalationRegion spans;
  } cases[] = {
      {"one side at the top, one at the end", "new\na\nb\nc\nd\n", "a\nb\nc\nd\nx\ny\n", {1, 1, 5, 2}},
      {"a change in the middle, a deletion", "a\nB\nC\nd\n", "a\nd\n", {2, 2, 2, 0}},
      {"one side unchanged", base, "a\nb\nz\nd\n", {5, 0, 3, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(changed_spans(base, c.left, c.right), c.spans) << c.name;

  // "else:" stands earlier in both files too: the place inside each side's
  // own change is named.
  const std::string chain = "if a:\n    x = 1\nelse:\n    x = 0\nif b:\n    y = 1\n";
  EXPECT_EQ(place_in_sides("else:", chain, chain + "else:\n    y = 2\n", chain + "# note\nelse:\n    y = 3\n"),
            "left line 7, right line 8");
  EXPECT_EQ(place_in_sides("    y = 3", chain, chain + "else:\n    y = 2\n", chain + "else:\n    y = 3\n"),
            "right line 8");
  EXPECT_EQ(place_in_sides("nowhere", chain, chain, chain), "");
}

// A side that wraps a body in a block re-indents its lines: one of them
// can then look like another base line, and the plain alignment anchors
// the other side's edit on it. The merge read without indentation puts
// the edit where it belongs, and the disagreement shows.
TEST(Diff3ReindentedDisagreement, AnEditOnALookAlikeLineShows) {
  const std::string base =
      "def f(a):\n    if a:\n        if a > 1:\n            return False\n        return False\n    return None\n";
  const std::string left =
      "def f(a):\n    try:\n        if a:\n            if a > 1:\n                return False\n"
      "            return False\n        return None\n    finally:\n        pass\n";
  const std::string right =
      "def f(a):\n    if a:\n        if a > 1:\n            return False  # edited\n        return False\n"
      "    return None\n";
  const MergeOutcome plain = three_way_merge(base, left, right);
  ASSERT_TRUE(plain.merged);
  // The edit went to the line that only looks like its own.
  EXPECT_NE(plain.merged->find("            return False  # edited"), std::string::npos);
  EXPECT_EQ(reindented_disagreement(base, left, right, *plain.merged), 5u);
  const std::string right_merge =
      "def f(a):\n    try:\n        if a:\n            if a > 1:\n                return False  # edited\n"
      "            return False\n        return None\n    finally:\n        pass\n";
  EXPECT_EQ(reindented_disagreement(base, left, right, right_merge), std::nullopt);
  // The same with "\r\n" endings and tabs.
  const auto crlf_tabs = [](std::string t) {
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t.compare(i, 4, "    ") == 0) {
        out += '\t';
        i += 3;
      } else {
        out += t[i] == '\n' ? std::string("\r\n") : std::string(1, t[i]);
      }
    }
    return out;
  };
  EXPECT_EQ(reindented_disagreement(crlf_tabs(base), crlf_tabs(left), crlf_tabs(right), crlf_tabs(*plain.merged)), 5u);
  EXPECT_EQ(reindented_disagreement(crlf_tabs(base), crlf_tabs(left), crlf_tabs(right), crlf_tabs(right_merge)),
            std::nullopt);
  // Nobody re-indents: nothing to compare, whatever the merge.
  EXPECT_EQ(reindented_disagreement("a\nb\n", "a\nB\n", "A\nb\n", "x\n"), std::nullopt);
  // The indentation-free merge conflicts too: it has no say.
  EXPECT_EQ(reindented_disagreement("x\n  y\n  z\n", "x\n    y\n    z\n", "x\n  q\n  z\n", "x\n  q\n  z\n"),
            std::nullopt);
}

}  // namespace
}  // namespace zorv
