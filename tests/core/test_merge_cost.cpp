// The merge checks stay linear in a line's length and in the number of
// lines the sides add: inputs like these once took minutes and gigabytes.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/merge_texts.hpp"
#include "core/convergence/rule_resolver.hpp"
#include "core/convergence/verifier.hpp"

namespace zorv {
namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Far above what the checks take now (a second or two), far below what
// they took when their cost grew with the square of the input (minutes).
constexpr double kSeconds = 10.0;

std::string text_of_lines(const Lines& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(MergeCost, OneLongLineOfBracketsIsCheckedInLinearTime) {
  struct Case {
    const char* path;
    const char* head;  // opens the long line
    const char* item;  // repeated with its index
    const char* tail;
    const char* first;  // short lines the sides change, far apart
    const char* last;
  };
  const std::vector<Case> cases = {
      {"data.js", "const DATA = [", "{{id:{},pos:{{x:1,y:[2]}},f:g(3)}},", "];", "let a = 1;", "let z = 1;"},
      {"data.ts", "export const DATA = [", "{{id:{},tags:[\"a\"],at:new Date(1)}},", "];", "let a = 1;",
       "let z = 1;"},
      {"data.rs", "pub const DATA: &[P] = &[", "P {{ x: {}, y: [1, 2], z: f(3) }}, ", "];", "const A: u32 = 1;",
       "const Z: u32 = 1;"},
      {"data.go", "var data = []P{", "{{X: {}, Y: []int{{1, 2}}, Z: f(3)}}, ", "}", "var a = 1", "var z = 1"},
      {"data.py", "DATA = [", "{{\"id\": {}, \"pos\": (1, [2]), \"f\": g(3)}}, ", "]", "a = 1", "z = 1"},
  };
  for (const auto& c : cases) {
    std::string data = c.head;
    for (std::size_t k = 0; data.size() < 256 * 1024; ++k) data += fmt::format(fmt::runtime(c.item), k);
    data += c.tail;
    const Lines base = {c.first, "", data, "", c.last};
    Lines left = base, right = base;
    left[0] = std::string(c.first) + " // left";
    right[4] = std::string(c.last) + " // right";
    if (std::string_view(c.path).ends_with(".py")) {
      left[0] = std::string(c.first) + "  # left";
      right[4] = std::string(c.last) + "  # right";
    }
    const MergeOutcome merged = three_way_merge(text_of_lines(base), text_of_lines(left), text_of_lines(right));
    ASSERT_TRUE(merged.merged) << c.path;
    const auto started = Clock::now();
    EXPECT_EQ(line_merge_problem(c.path, text_of_lines(base), text_of_lines(left), text_of_lines(right), *merged.merged), "") << c.path;
    EXPECT_LT(seconds_since(started), kSeconds) << c.path;
  }
}

TEST(MergeCost, ThousandsOfAddedLinesAreResolvedInLinearTime) {
  Lines base;
  for (int k = 0; k < 50; ++k) base.push_back(fmt::format("setting_{}: {}", k, k));
  Lines left = base, right = base;
  for (int k = 0; k < 16000; ++k) {
    left.push_back(fmt::format("left_key_{}: value {}", k, k));
    right.push_back(fmt::format("right_key_{}: value {}", k, k));
  }
  const auto resolve = [](const Lines& b, const Lines& l, const Lines& r) {
    const MergeOutcome merged = three_way_merge(text_of_lines(b), text_of_lines(l), text_of_lines(r));
    EXPECT_FALSE(merged.merged);
    const auto started = Clock::now();
    auto result = resolve_conflict_regions("config.yaml", text_of_lines(b), text_of_lines(l), text_of_lines(r), merged.conflicts, "a", "b");
    EXPECT_LT(seconds_since(started), kSeconds);
    return result;
  };
  EXPECT_TRUE(resolve(base, left, right).all_resolved);

  // One key both sides add, last of thousands: still found.
  left.push_back("shared: 1");
  right.push_back("shared: 2");
  const auto refused = resolve(base, left, right);
  EXPECT_FALSE(refused.all_resolved);
  ASSERT_FALSE(refused.escalations.empty());
  EXPECT_NE(refused.escalations.back().reason.find("both sides add an entry 'shared' at the same place"),
            std::string::npos)
      << refused.escalations.back().reason;

  // Both sides keep a long region and add to it: additions are told from
  // the region's own lines without comparing every pair.
  Lines region(base), left_region, right_region;
  for (int k = 0; k < 8000; ++k) region.push_back(fmt::format("kept_{}: {}", k, k));
  left_region = region;
  // The right side's lines go before the region, the last added first.
  for (int k = 8000; k-- > 0;) right_region.push_back(fmt::format("right_{}: {}", k, k));
  right_region.insert(right_region.end(), region.begin(), region.end());
  for (int k = 0; k < 8000; ++k) left_region.push_back(fmt::format("left_{}: {}", k, k));
  const std::string text = "1\n2\n3\n";
  const auto started = Clock::now();
  const auto composed = resolve_conflict_regions("config.yaml", text, text, text,
                                                 {ConflictRegion{2, region, left_region, right_region}}, "a", "b");
  EXPECT_LT(seconds_since(started), kSeconds);
  ASSERT_EQ(composed.resolutions.size(), 1u);
  EXPECT_EQ(composed.resolutions[0].strategy, "additive-composition");
  EXPECT_EQ(composed.resolutions[0].lines.size(), region.size() + 16000);
}

// The checks of one merge read each text once: asked again, by the same
// bytes in another buffer, the texts give what they gave, as the analyzer
// reads it.
TEST(MergeCost, MergeTextsParseEachTextOnce) {
  const std::string text = "import os\nfrom a import b\n\n\ndef f():\n    return os.sep\n\n\nclass C:\n    x = 1\n";
  MergeTexts texts("m.py");
  const auto& units = texts.import_units(text);
  const auto& definitions = texts.definitions(text);
  const auto& imports = texts.imports(text);
  const std::string copy = text;
  EXPECT_EQ(&units, &texts.import_units(copy));
  EXPECT_EQ(&definitions, &texts.definitions(copy));
  EXPECT_EQ(&imports, &texts.imports(copy));
  EXPECT_EQ(&texts.lines(text), &texts.lines(copy));

  const auto analyzer = analyzer_for_path("m.py");
  EXPECT_EQ(definitions, analyzer->extract_definitions(text));
  EXPECT_EQ(imports, analyzer->extract_imports(text));
  const auto all = analyzer->parse_structure(text);
  EXPECT_EQ(units.size(), static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const StructuralUnit& u) {
              return u.kind == UnitKind::Import;
            })));
  EXPECT_FALSE(texts.structure(text).has_other);
  std::uint64_t covered = 0;
  for (const auto& u : all) covered += u.end_line - u.start_line;
  EXPECT_EQ(texts.structure(text).covered_lines, covered);
  EXPECT_EQ(texts.lines(text), merge_lines(text));
  // Other bytes are another text.
  EXPECT_NE(&units, &texts.import_units(text + "y = 2\n"));
}

// A check's own reading of a text is made once per text and type, and a
// reading of one text is never handed out for another.
TEST(MergeCost, MergeTextsKeepEachChecksReadingOfEachText) {
  struct Count {
    std::size_t lines = 0;
  };
  struct Length {
    std::size_t bytes = 0;
  };
  MergeTexts texts("m.py");
  int made = 0;
  const auto count = [&](const std::string& text) -> const Count& {
    return texts.derived<Count>(text, [&] {
      ++made;
      return Count{texts.lines(text).size()};
    });
  };
  const std::string one = "a = 1\n", two = "a = 1\nb = 2\n";
  const Count& first = count(one);
  EXPECT_EQ(first.lines, 1u);
  EXPECT_EQ(count(two).lines, 2u);
  EXPECT_EQ(&count(std::string(one)), &first);
  EXPECT_EQ(made, 2);
  // Another type read from the same text is made apart.
  EXPECT_EQ(texts.derived<Length>(one, [&] { return Length{one.size()}; }).bytes, one.size());
  EXPECT_EQ(count(one).lines, 1u);
  EXPECT_EQ(made, 2);
}

// A reading several threads ask for at once is made once: the others wait
// for it. A make that throws leaves the reading to the next asker.
TEST(MergeCost, AReadingAskedOnThreadsAtOnceIsMadeOnce) {
  struct Count {
    std::size_t lines = 0;
  };
  std::string text;
  for (int k = 0; k < 20000; ++k) text += fmt::format("x_{} = {}\n", k, k);
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    MergeTexts texts("m.py");
    (void)texts.lines(text);  // entered before the threads look it up
    std::atomic<int> made{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    std::vector<const Count*> got(kThreads, nullptr);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        got[t] = &texts.derived<Count>(text, [&] {
          ++made;
          std::size_t n = 0;
          for (std::string_view line : merge_lines(text)) n += line.empty() ? 0 : 1;
          return Count{n};
        });
      });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(made.load(), 1) << "round " << round;
    for (const Count* c : got) EXPECT_EQ(c, got[0]);
    EXPECT_EQ(got[0]->lines, 20000u);
  }

  MergeTexts texts("m.py");
  const std::string one = "a = 1\n";
  EXPECT_THROW((void)texts.derived<Count>(one, []() -> Count { throw std::runtime_error("no memory"); }),
               std::runtime_error);
  EXPECT_EQ(texts.derived<Count>(one, [] { return Count{1}; }).lines, 1u);
}

// The repeated checks of the fallback give what a fresh reading gives: the
// versions' readings kept from one merged text do not leak into the next.
TEST(MergeCost, SharedTextsGiveTheAnswersOfFreshOnes) {
  const std::string base = "def f():\n    return 1\n\n\ndef g():\n    return 2\n";
  const std::string left = "def f():\n    return 10\n\n\ndef g():\n    return 2\n";
  const std::string right = "def f():\n    return 1\n\n\ndef g():\n    return 20\n";
  const std::vector<std::string> merged = {
      "def f():\n    return 10\n\n\ndef g():\n    return 20\n",                         // the sound merge
      "def f():\n    return 10\n\n\ndef g():\n    return 20\n\n\ndef g():\n    return 2\n",  // g twice
      "def f():\n    return 1\n\n\ndef g():\n    return 20\n",                          // left's change lost
  };
  MergeTexts shared("m.py");
  for (const std::string& m : merged) {
    SCOPED_TRACE(m);
    EXPECT_EQ(line_merge_problem(shared, base, left, right, m), line_merge_problem("m.py", base, left, right, m));
  }
  EXPECT_TRUE(line_merge_problem(shared, base, left, right, merged[0]).empty());
  EXPECT_FALSE(line_merge_problem(shared, base, left, right, merged[1]).empty());
  EXPECT_FALSE(line_merge_problem(shared, base, left, right, merged[2]).empty());
}

// Large texts are read on threads: each reader once for each distinct text,
// the tasks beside them once, and a reader's exception thrown to the caller
// once all have ended.
TEST(MergeCost, ReadEachReadsEveryDistinctTextOnce) {
  const std::string a(600 * 1024, 'a'), b(600 * 1024, 'b');
  MergeTexts texts("m.py");
  std::mutex mutex;
  std::map<std::pair<int, char>, int> reads;
  const auto reader = [&](int which) {
    return [&, which](std::string_view text) {
      const std::lock_guard lock(mutex);
      ++reads[{which, text.front()}];
    };
  };
  const std::array<std::function<void(std::string_view)>, 2> readers = {reader(0), reader(1)};
  std::atomic<int> beside_runs{0};
  const std::array<std::function<void()>, 1> beside = {[&] { ++beside_runs; }};
  const std::array<std::string_view, 3> given = {a, b, std::string_view(a)};
  texts.read_each(given, readers, beside);
  EXPECT_EQ(reads, (std::map<std::pair<int, char>, int>{{{0, 'a'}, 1}, {{0, 'b'}, 1}, {{1, 'a'}, 1}, {{1, 'b'}, 1}}));
  EXPECT_EQ(beside_runs.load(), 1);

  std::atomic<int> ended{0};
  const std::array<std::function<void(std::string_view)>, 1> failing = {[&](std::string_view text) {
    ++ended;
    if (text.front() == 'b') throw std::runtime_error("unreadable");
  }};
  EXPECT_THROW(texts.read_each(given, failing), std::runtime_error);
  EXPECT_EQ(ended.load(), 2);
}

// A merge large enough for its texts to be read on threads finds what the
// same merge finds small: the versions share a long stretch of other code.
TEST(MergeCost, ALargeMergeIsCheckedAsASmallOne) {
  std::string pad;
  for (int k = 0; pad.size() < 300 * 1024; ++k) pad += fmt::format("def pad_{}(v):\n    return v + {}\n\n\n", k, k);
  const std::string f1 = "def f():\n    return 1\n\n\n", f10 = "def f():\n    return 10\n\n\n";
  const std::string g = "def g():\n    if a:\n        return 2\n";
  const std::string else3 = "    else:\n        return 3\n", else4 = "    else:\n        return 4\n";
  const std::string h2 = "def h():\n    return 1\n\n\ndef h():\n    return 2\n\n\n";
  const auto keys = [](const std::string& more) { return "X = {\n    'a': 1,\n" + more + "}\n\n\n"; };
  struct Case {
    std::string base, left, right, merged;
    std::string found;  // in the problem; empty: none
  };
  const std::vector<Case> cases = {
      {f1 + g, f10 + g, f1 + g + else4, f10 + g + else4, ""},
      {f1 + g, f10 + g, f1 + g + else4, f10 + g + else4 + "\n\ndef g():\n    return 5\n", "'g'"},
      {f1 + g, f10 + g, f1 + g + else4, f1 + g + else4, "'f'"},
      {f1 + g, f10 + g + else3, f1 + g + else4, f10 + g + else3 + else4, "does not parse"},
      // What the merged text repeats is compared with the versions: a
      // name every version defines twice, a key or a binding both add.
      {f1 + h2, f10 + h2, f1 + h2 + g, f10 + h2 + g, ""},
      {f1 + keys(""), f10 + keys("    'b': 2,\n"), f1 + keys("    'b': 3,\n"),
       f10 + keys("    'b': 2,\n    'b': 3,\n"), "key 'b'"},
      {"import os\n" + f1, "import os\nimport json as j\n" + f1, "import os\nimport yaml as j\n" + f1,
       "import os\nimport json as j\nimport yaml as j\n" + f1, "bind 'j'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.merged);
    const std::string small = line_merge_problem("m.py", c.base, c.left, c.right, c.merged);
    const std::string large = line_merge_problem("m.py", pad + c.base, pad + c.left, pad + c.right, pad + c.merged);
    EXPECT_EQ(large.empty(), c.found.empty()) << large;
    EXPECT_EQ(small.empty(), c.found.empty()) << small;
    if (!c.found.empty()) {
      EXPECT_NE(large.find(c.found), std::string::npos) << large;
    }
  }
}

}  // namespace
}  // namespace zorv
