/*
 * Checks the quality report of a merge: decisions go in with a folder and the conflict totals, and
 * a score, confidence figures, consistency checks and a one-line summary come out. The fixture
 * writes files into a temporary folder and builds the report from decisions on them, so a file
 * must be written before the report is built. Consistency checks read that folder and are made
 * only for an applied merge; each failed one takes a fixed amount from a score that starts at 100.
 * Lookups by metric tell a check that is missing from one that passed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/repo/quality.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::TempDir;
using zorv::testing::write_text;

// With no confidence given, a decision is left out of the minimum and the average. The default
// kind also keeps the file from being a target of the cross-file check, which looks at most-recent
// files.
FileDecision decision(std::string path, std::string kind = "auto-merged",
                      std::optional<double> confidence = std::nullopt) {
  FileDecision d;
  d.path = std::move(path);
  d.decision = std::move(kind);
  d.confidence = confidence;
  return d;
}

class QualityTest : public ::testing::Test {
 protected:
  void put(const std::string& path, std::string_view content) { write_text(dir_ / path, content); }

  ConvergenceQualityReport build(std::vector<FileDecision> decisions, bool applied = true,
                                 std::uint64_t conflicts = 0, std::uint64_t resolutions = 0) {
    return build_quality_report(std::move(decisions), dir_.path(), applied, conflicts, resolutions);
  }

  // Decisions for every path, each written with its content.
  std::vector<FileDecision> files(
      const std::vector<std::pair<std::string, std::string>>& contents) {
    // Keeps the order of contents in the decisions, which shows in the order of a check's values.
    std::vector<FileDecision> decisions;
    for (const auto& [path, content] : contents) {
      put(path, content);
      decisions.push_back(decision(path));
    }
    return decisions;
  }

  TempDir dir_;
};

// Returns a pointer into the report, valid only while the report lives, so callers keep the report
// in a variable. Null means that the check was not made at all, which differs from one that was
// made and passed.
const ConsistencyCheck* find_check(const ConvergenceQualityReport& report,
                                   std::string_view metric) {
  for (const auto& check : report.consistency_checks)
    if (check.metric == metric) return &check;
  return nullptr;
}

// path -> value of one metric.
std::map<std::string, std::uint64_t> values_of(const ConvergenceQualityReport& report,
                                               std::string_view metric) {
  // A missing check and one with no values both give an empty map. The map sorts by path and so
  // hides the order of the values; tests of that order read the check itself.
  std::map<std::string, std::uint64_t> out;
  if (const auto* check = find_check(report, metric))
    for (const auto& v : check->values) out[v.path] = v.value;
  return out;
}

TEST_F(QualityTest, EmptyRun) {
  const auto report = build({});
  EXPECT_TRUE(report.file_decisions.empty());
  EXPECT_TRUE(report.consistency_checks.empty());
  EXPECT_EQ(report.quality_score, 100u);
  EXPECT_EQ(report.min_confidence, 1.0);
  EXPECT_EQ(report.avg_confidence, 1.0);
  EXPECT_EQ(
      report.summary,
      "0 file(s) processed: 0 auto-merged, 0 resolved by strategy, 0 unresolved conflict(s), 0 "
      "consistency issue(s)");
}

TEST_F(QualityTest, ScoreFromTotalsAndConfidence) {
  struct Case {
    std::uint64_t conflicts, resolutions;
    std::optional<double> confidence;
    std::uint32_t want;
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Each open conflict costs 15, counted as conflicts less resolutions and not below zero: 2 and 0
  // give 70. The lowest confidence adds one step: nothing off from 0.85 up, 10 off below that, 25
  // off below 0.5. The last row has both, 100 - 15 - 25 = 60.
  const std::vector<Case> cases = {
      {0, 0, std::nullopt, 100},
      {2, 0, std::nullopt, 70},
      {9, 2, std::nullopt, 0},     // 100 - 105, clamped
      {1, 3, std::nullopt, 100},   // more resolutions than conflicts
      {kMax, 0, std::nullopt, 0},  // no wrap-around
      {0, 0, 0.85, 100},
      {0, 0, 0.84, 90},
      {0, 0, 0.5, 90},
      {0, 0, 0.49, 75},
      {1, 0, 0.0, 60},
  };
  for (const auto& c : cases) {
    std::vector<FileDecision> decisions;
    if (c.confidence) decisions.push_back(decision("a.txt", "most-recent", c.confidence));
    EXPECT_EQ(build(std::move(decisions), false, c.conflicts, c.resolutions).quality_score, c.want)
        << c.conflicts << "/" << c.resolutions << " confidence " << c.confidence.value_or(-1);
  }
}

TEST_F(QualityTest, DryRunHasNoChecksAndLeavesThemOutOfJson) {
  // Unbalanced and with a repeated import, so an applied run would report it; here the zero score
  // comes from the totals 9 and 2 alone.
  put("bad.py", "f((x)\nfrom os import path\nfrom os import path\n");
  auto decisions = std::vector{decision("bad.py", "most-recent", 0.7), decision("gone.py")};
  decisions[0].alternatives.push_back({"spec-b", 3, "discarded: not most recent"});
  // Passes a copy, so the original is still there to compare with below.
  const auto report = build(decisions, false, 9, 2);
  EXPECT_TRUE(report.consistency_checks.empty());
  EXPECT_EQ(report.quality_score, 0u);
  // The decisions move in unchanged and in order.
  ASSERT_EQ(report.file_decisions.size(), 2u);
  EXPECT_EQ(json::dump_compact(to_json(report.file_decisions[0])),
            json::dump_compact(to_json(decisions[0])));
  EXPECT_EQ(report.file_decisions[1].path, "gone.py");
  EXPECT_FALSE(to_json(report).contains("consistency_checks"));
}

TEST_F(QualityTest, ConfidenceRangeAndSummarySuffix) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<std::optional<double>> confidences;
    double min;
    std::optional<double> avg;  // nullopt: not a number
    std::string suffix;
  };
  // Decisions without a confidence do not count: the first row averages 0.7 and 1.0 to 0.85. The
  // suffix appears only when the minimum is below 1. Percentages are held to the range of a 32-bit
  // unsigned number, so -0.25 prints as 0 and infinity as 4294967295, and NaN prints as 0. NaN
  // does not become the minimum but does carry over into the average.
  const std::vector<Case> cases = {
      {{0.7, 1.0, std::nullopt}, 0.7, 0.85, " — confidence: min=70% avg=85%"},
      {{0.875}, 0.875, 0.875, " — confidence: min=88% avg=88%"},         // 87.5 rounds up
      {{0.125, 0.125}, 0.125, 0.125, " — confidence: min=13% avg=13%"},  // halves away from zero
      {{1.0, 1.0}, 1.0, 1.0, ""},
      {{std::nullopt}, 1.0, 1.0, ""},
      {{-0.25}, -0.25, -0.25, " — confidence: min=0% avg=0%"},
      {{5e7}, 5e7, 5e7, ""},
      {{-inf}, 1.0, -inf, ""},  // an infinite minimum is replaced
      {{nan, 0.6}, 0.6, std::nullopt, " — confidence: min=60% avg=0%"},
      {{nan}, 1.0, std::nullopt, ""},
      {{inf, 0.2}, 0.2, inf, " — confidence: min=20% avg=4294967295%"},
  };
  for (const auto& c : cases) {
    std::vector<FileDecision> decisions;
    for (const auto& confidence : c.confidences)
      decisions.push_back(decision("f.txt", "auto-resolved", confidence));
    const auto report = build(std::move(decisions), false);
    const std::string n = std::to_string(c.confidences.size());
    SCOPED_TRACE(n + " decisions, min " + std::to_string(c.min));
    EXPECT_EQ(report.min_confidence, c.min);
    if (c.avg) {
      EXPECT_DOUBLE_EQ(report.avg_confidence, *c.avg);
    } else {
      // NaN is unequal even to itself, so it needs its own test.
      EXPECT_TRUE(std::isnan(report.avg_confidence));
    }
    EXPECT_EQ(report.summary, n + " file(s) processed: 0 auto-merged, " + n +
                                  " resolved by strategy, 0 unresolved conflict(s), 0 consistency "
                                  "issue(s)" +
                                  c.suffix);
  }
}

TEST_F(QualityTest, SummaryCountsDecisionKinds) {
  std::vector<FileDecision> decisions;
  // Two kinds count as resolved by strategy, auto-resolved and most-recent, and two as unresolved,
  // conflict-unresolved and escalated. left-only and right-only show up only in the total of 8.
  for (const char* kind : {"auto-merged", "auto-merged", "auto-resolved", "most-recent",
                           "conflict-unresolved", "escalated", "left-only", "right-only"}) {
    decisions.push_back(decision("missing.txt", kind));
  }
  // Files that do not exist add no checks; the score follows the totals.
  const auto report = build(std::move(decisions), true, 4, 1);
  EXPECT_TRUE(report.consistency_checks.empty());
  // 100 - 15 * (4 - 1) = 55. The 2 unresolved in the summary come from the decision kinds instead,
  // so the two need not agree.
  EXPECT_EQ(report.quality_score, 55u);
  EXPECT_EQ(
      report.summary,
      "8 file(s) processed: 2 auto-merged, 2 resolved by strategy, 2 unresolved conflict(s), 0 "
      "consistency issue(s)");
}

TEST_F(QualityTest, HtmlChecks) {
  const auto items = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<li>x</li>\n";
    return s;
  };
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> pages;
    std::vector<std::string> missing;               // decisions without a file
    std::map<std::string, std::uint64_t> nav, css;  // empty: check absent
    std::optional<std::string> nav_warning, css_warning;
    std::uint32_t score;
  };
  // The checks need at least two readable .html pages. Nav counts may differ by two, CSS counts
  // not at all, and each failure costs 10. Items are found by the opening letters of the li tag,
  // closed or not, so a link tag counts as an item too. c.HTML is passed over, as its extension is
  // in capitals.
  const std::vector<Case> cases = {
      {"one page", {{"a.html", items(1)}}, {}, {}, {}, {}, {}, 100},
      {"second page unreadable", {{"a.html", items(1)}}, {"b.html"}, {}, {}, {}, {}, 100},
      {"within two",
       {{"a.html", items(10)}, {"b.html", items(12)}},
       {},
       {{"a.html", 10}, {"b.html", 12}},
       {{"a.html", 0}, {"b.html", 0}},
       {},
       {},
       100},
      {"beyond two",
       {{"a.html", items(10)}, {"b.html", items(13)}},
       {},
       {{"a.html", 10}, {"b.html", 13}},
       {{"a.html", 0}, {"b.html", 0}},
       "nav item counts vary from 10 to 13 across HTML files",
       {},
       90},
      {"links count as items",
       {{"a.html", "<link a>"}, {"b.html", "<link a><link b>"}},
       {},
       {{"a.html", 1}, {"b.html", 2}},
       {{"a.html", 1}, {"b.html", 2}},
       {},
       "CSS link counts vary from 1 to 2 across HTML files",
       90},
      {"both differ",
       {{"a.html", "<li<li<li<li"}, {"b.html", "<link>"}, {"c.HTML", "<li"}},
       {},
       {{"a.html", 4}, {"b.html", 1}},
       {{"a.html", 0}, {"b.html", 1}},
       "nav item counts vary from 1 to 4 across HTML files",
       "CSS link counts vary from 0 to 1 across HTML files",
       80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows reuse the names a.html and b.html, so a shared folder could let a page from one row
    // turn up in another.
    TempDir dir;
    std::vector<FileDecision> decisions;
    for (const auto& [path, content] : c.pages) {
      write_text(dir / path, content);
      decisions.push_back(decision(path));
    }
    for (const auto& path : c.missing) decisions.push_back(decision(path));
    const auto report = build_quality_report(std::move(decisions), dir.path(), true, 0, 0);
    EXPECT_EQ(values_of(report, "nav_item_count"), c.nav);
    EXPECT_EQ(values_of(report, "css_link_count"), c.css);
    // An empty nav stands for an absent check, where find_check gives null and there is nothing to
    // read through.
    if (!c.nav.empty()) {
      EXPECT_EQ(find_check(report, "nav_item_count")->warning, c.nav_warning);
      EXPECT_EQ(find_check(report, "nav_item_count")->consistent, !c.nav_warning);
      EXPECT_EQ(find_check(report, "css_link_count")->warning, c.css_warning);
    }
    EXPECT_EQ(report.quality_score, c.score);
  }
}

TEST_F(QualityTest, BracketBalance) {
  put("bad.txt", "\xff(");  // not UTF-8: skipped
  auto decisions =
      files({{"app.py", "print((1)\n"}, {"ok.json", "{\"a\": [1]}"}, {"close.md", ")]}"}});
  decisions.push_back(decision("bad.txt"));
  decisions.push_back(decision("absent.c"));
  const auto report = build(std::move(decisions));
  // Counts what is left unmatched, openers and closers alike: one opener in app.py, three closers
  // in close.md. bad.txt and absent.c have no value but still count among the 5 files.
  EXPECT_EQ(values_of(report, "bracket_balance"),
            (std::map<std::string, std::uint64_t>{{"app.py", 1}, {"ok.json", 0}, {"close.md", 3}}));
  const auto* check = find_check(report, "bracket_balance");
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(check->consistent);
  EXPECT_EQ(check->warning,
            "one or more merged files have unbalanced brackets — structural corruption likely");
  EXPECT_EQ(check->values.front().path, "app.py");  // decision order
  // The failed check costs 25 once, though two files are unbalanced.
  EXPECT_EQ(report.quality_score, 75u);
  EXPECT_EQ(
      report.summary,
      "5 file(s) processed: 5 auto-merged, 0 resolved by strategy, 0 unresolved conflict(s), 1 "
      "consistency issue(s)");

  const auto balanced = build(files({{"ok.json", "{}"}}));
  ASSERT_NE(find_check(balanced, "bracket_balance"), nullptr);
  EXPECT_TRUE(find_check(balanced, "bracket_balance")->consistent);
  EXPECT_EQ(find_check(balanced, "bracket_balance")->warning, std::nullopt);
}

TEST_F(QualityTest, DuplicateDefinitions) {
  const auto report = build(files({
      {"a.rs", "pub fn run(\nfn run<T>(\n"},
      {"b.py", "class :\ndef x:\ndef x:\n"},  // empty names and names ending in ":" dropped
      {"c.py", "def f(a):\n    pass\n\n    def f(b):\r\n"},
      {"d.py", "class A(B):\nclass A:\nclass A{\n"},
      {"e.go", "struct S {\npub struct S<T>\nstruct T(\n"},
      {"f.tsx", "function g\nfunction g\n"},
      {"g.jsx", "function  h () {}\nfunction h(x) {}\n"},
      {"h.rb", "def f\ndef f\ndef f\n"},
      {"i.ts", "def f(\nfn f(\nclass f\nstruct f\nfunction f(\n"},  // different kinds
      {"notes.txt", "def f(\ndef f(\n"},
      {"upper.PY", "def f(\ndef f(\n"},
      {"py", "def f(\ndef f(\n"},
  }));
  // The value counts repeats after the first, so three def f in h.rb make 2. The kind of
  // definition is part of the key, so i.ts has none. Names end before any opening bracket, which
  // makes the generic run equal to the plain one, and for class before a colon as well. The last
  // three files have no value: .txt is not a checked type, extensions must be in lower case, and a
  // file called just py has none.
  EXPECT_EQ(values_of(report, "duplicate_definitions"),
            (std::map<std::string, std::uint64_t>{{"a.rs", 1},
                                                  {"b.py", 0},
                                                  {"c.py", 1},
                                                  {"d.py", 2},
                                                  {"e.go", 1},
                                                  {"f.tsx", 1},
                                                  {"g.jsx", 1},
                                                  {"h.rb", 2},
                                                  {"i.ts", 0}}));
  const auto* check = find_check(report, "duplicate_definitions");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(
      check->warning,
      "one or more files contain duplicate definitions (functions, classes, structs) — likely "
      "merge corruption");
}

TEST_F(QualityTest, DuplicateImports) {
  const auto report = build(files({
      {"a.py", "import os\nimport os\nfrom x import y\n  from x import y\r\n"},
      {"b.ts", "import a from 'b';\nimport a from 'b';"},
      {"c.js", "import a\nimport b\nimport  a\n"},
      {"d.tsx", "import a\nimport a\n"},
      {"e.jsx", "import a\nimport a\n"},
  }));
  // Lines are compared after trimming both ends, so the indented copy with a carriage return
  // counts in a.py, while the double space inside a line of c.js makes it a different one. The
  // .tsx and .jsx files get no value here, although duplicate definitions are checked in them.
  EXPECT_EQ(values_of(report, "duplicate_imports"),
            (std::map<std::string, std::uint64_t>{{"a.py", 2}, {"b.ts", 1}, {"c.js", 0}}));
  EXPECT_EQ(find_check(report, "duplicate_imports")->warning,
            "one or more files contain duplicate import statements");
}

TEST_F(QualityTest, UnusedImports) {
  // A name is used if it stands as a whole word in the lines that are not imports, so alpha is not
  // found in alphabet. Aliased names and stars are skipped. The extra closing brackets in the two
  // parenthesised rows keep those files balanced, so that the bracket check takes nothing from the
  // score tested below.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"from x import a,\nprint(a)\n", 1},  // the empty piece is never used
      {"from os import path, sep as s, *\nprint(path)\n", 0},
      {"from os import path, sep as s, *\n", 1},
      {"from x import (a, b\nprint(b, (a)))\n", 0},  // "(a" is checked as it is
      {"from x import (a, b\nprint(b))\n", 1},
      {"import os\nfrom x import a\n", 1},  // "import" lines are not checked
      {"from x import a\nimport a\n", 1},   // nor part of the body
      {"from x import alpha\nalphabet = 1\n", 1},
      {"from x import_a\nfrom ximport a\n", 0},
      {"  from x import a, b\n    return a + b\n", 0},
  };
  std::vector<std::pair<std::string, std::string>> contents;
  std::map<std::string, std::uint64_t> want;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string path = "m" + std::to_string(i) + ".py";
    contents.emplace_back(path, cases[i].first);
    want[path] = cases[i].second;
  }
  contents.emplace_back("m.js", "from x import a\n");  // Python only
  const auto report = build(files(contents));
  EXPECT_EQ(values_of(report, "unused_imports"), want);
  EXPECT_EQ(find_check(report, "unused_imports")->warning,
            "one or more files contain unused imports");
  // The check costs 3 once, not once per file.
  EXPECT_EQ(report.quality_score, 97u);
}

TEST_F(QualityTest, CrossFileReferenceIntegrity) {
  put("util.py", "def helper():\n    return 1\n");
  put("db.py", "def connect():\n    pass\n");
  // Only parse_args, on two lines, and session are missing from their modules. The alias, the star
  // and the empty piece after the last comma are passed over.
  put("main.py",
      "from util import parse_args, helper, x as y, *,\nfrom db import connect, session\n"
      "from util import parse_args\n");
  put("pkg/__init__.py", "");
  put("other.py", "from pkg import thing\nfrom __init__ import thing\n");
  // Written but not among the decisions, so its import is not read; otherwise util.py would stand
  // at 3.
  put("notdecided.py", "from util import absent\n");
  const auto report =
      build({decision("util.py", "most-recent"), decision("main.py"),
             decision("db.py", "most-recent"), decision("pkg/__init__.py", "most-recent"),
             decision("gone.py", "most-recent"), decision("other.py")});
  const auto* check = find_check(report, "cross_file_reference_integrity");
  ASSERT_NE(check, nullptr);
  // pkg/__init__.py and gone.py are most-recent too but give no value, the first for its name and
  // the second for having no file.
  ASSERT_EQ(check->values.size(), 2u);
  EXPECT_EQ(check->values[0].path, "util.py");
  EXPECT_EQ(check->values[0].value, 2u);  // parse_args, once per importing line
  EXPECT_EQ(check->values[1].path, "db.py");
  EXPECT_EQ(check->values[1].value, 1u);
  EXPECT_FALSE(check->consistent);
  EXPECT_EQ(
      check->warning,
      "3 symbol(s) imported from 'util', 'db' not found in merged version — content loss from "
      "most-recent strategy");
  // Checks stand in their fixed order.
  std::vector<std::string> metrics;
  for (const auto& c : report.consistency_checks) metrics.push_back(c.metric);
  EXPECT_EQ(metrics, (std::vector<std::string>{"bracket_balance", "duplicate_definitions",
                                               "duplicate_imports", "unused_imports",
                                               "cross_file_reference_integrity"}));
}

TEST_F(QualityTest, CrossFileCheckPresence) {
  put("util.py", "def parse_args():\n    pass\n");
  put("main.py", "from util import parse_args\nparse_args()\n");
  put("__init__.py", "");

  // A target whose imported names are all present still gets a check, with value 0. main.py also
  // calls parse_args, which keeps the unused import check quiet and the score at 100.
  const auto intact = build({decision("util.py", "most-recent"), decision("main.py")});
  const auto* check = find_check(intact, "cross_file_reference_integrity");
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->consistent);
  EXPECT_EQ(check->values.size(), 1u);
  EXPECT_EQ(check->values[0].value, 0u);
  EXPECT_EQ(intact.quality_score, 100u);

  // No target with a value: no check.
  for (const auto& target :
       {decision("util.py", "auto-merged"), decision("__init__.py", "most-recent"),
        decision("gone.py", "most-recent")}) {
    // main.py imports from util each time, so the absence comes from the target: one that is not
    // most-recent, an __init__.py, or a file that does not exist.
    const auto report = build({target, decision("main.py")});
    EXPECT_EQ(find_check(report, "cross_file_reference_integrity"), nullptr) << target.path;
  }
}

TEST_F(QualityTest, PenaltiesAddUpAndClamp) {
  put("a.html", "<li>");
  put("b.html", "<link><link><link><link>");
  // Fails four checks alone: two open brackets, f defined twice, a repeated import, and gone never
  // used. util.py, which lacks gone, adds the fifth, and the two pages add the rest with nav
  // counts of 1 and 4 and CSS counts of 0 and 4.
  put("main.py", "from util import gone\nfrom util import gone\ndef f(:\ndef f(:\n");
  put("util.py", "x = 1\n");
  const auto report = build({decision("a.html"), decision("b.html"), decision("main.py"),
                             decision("util.py", "most-recent")});
  // 10 + 10 + 25 + 30 + 5 + 3 + 25 = 108 points off.
  EXPECT_EQ(report.consistency_checks.size(), 7u);
  for (const auto& check : report.consistency_checks)
    EXPECT_FALSE(check.consistent) << check.metric;
  EXPECT_EQ(report.quality_score, 0u);
  EXPECT_EQ(
      report.summary,
      "4 file(s) processed: 3 auto-merged, 1 resolved by strategy, 0 unresolved conflict(s), 7 "
      "consistency issue(s)");
}

}  // namespace
}  // namespace zorv
