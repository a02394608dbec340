/*
 * Checks how conflicting regions of a three-way merge are settled by rules, and when they are
 * refused and handed on as escalations instead. The first tests mostly build one region by hand,
 * pass it through resolve_one and look at the strategy, confidence and lines; the later ones give
 * whole base, left and right texts to resolve_file, which runs three_way_merge first and so also
 * exercises the rebuild and the checks on the finished file. Both helpers call the sides "a" and
 * "b" unless told otherwise, which puts the left side first wherever the order is free.
 */
#include "core/convergence/rule_resolver.hpp"

#include <tuple>

#include <gtest/gtest.h>

#include "core/convergence/diff3.hpp"

namespace zorv {
namespace {

using Lines = std::vector<std::string>;

// Resolves one region given directly; the texts only feed the rebuild.
RegionResolution resolve_one(const ConflictRegion& region, std::string_view left_spec = "a",
                             std::string_view right_spec = "b", std::string_view path = "f.txt") {
  // A base long enough that base_start lies inside it unless a test says so.
  const std::string base = "1\n2\n3\n4\n5\n";
  const auto result = resolve_conflict_regions(path, base, base, base, {region}, left_spec, right_spec);
  // A failed count does not stop the helper, so at(0) below throws on an empty list instead of
  // reading past its end.
  EXPECT_EQ(result.resolutions.size(), 1u);
  return result.resolutions.at(0);
}

// Starts at 2, which lies inside the five-line base of resolve_one. A region with base lines and
// one without are scored differently: a superset gets 0.95 here and 0.9 as a pure insertion.
ConflictRegion general(Lines base, Lines left, Lines right) { return ConflictRegion{2, base, left, right}; }
ConflictRegion insertion(Lines left, Lines right) { return ConflictRegion{2, {}, left, right}; }

// One region and the resolution it must give. An unresolved region has confidence 0.0 and no
// lines, so empty lines must not be taken for a merge result without a look at the strategy.
struct Case {
  const char* name;
  ConflictRegion region;
  std::string strategy;
  double confidence;
  Lines lines;
};

TEST(RuleResolver, RuleLadder) {
  // In the additive row the base a, b stays in base order although the right side has b, a; then
  // come the left's c and the right's d. An addition both sides make is kept once, in the left's
  // spelling, even when it differs in indentation ("  z" and "z"), but x = 1 beside x = 2 stops
  // the rule, as one name would get two values. Rust imports that replace a base line are sorted,
  // while pure insertions stay in left-then-right order.
  const std::vector<Case> cases = {
      {"superset", general({"x"}, {"y", "z"}, {"z"}), "superset-detected", 0.95, {"y", "z"}},
      // the longer side keeps x, which the other side replaced
      {"superset undoing a change", general({"x"}, {"x", "y"}, {"y"}), "unresolved", 0.0, {}},
      {"additive", general({"a", "b"}, {"a", "b", "c"}, {"b", "a", "d"}), "additive-composition", 0.85,
       {"a", "b", "c", "d"}},
      {"additive trimmed duplicate dropped", general({"a"}, {"a", "  z"}, {"z", "a"}), "additive-composition", 0.85,
       {"a", "  z"}},
      {"additive same assignment kept once", general({"a"}, {"x = 1", "a"}, {"a", "x = 1"}), "additive-composition",
       0.85, {"a", "x = 1"}},
      {"additive two values of one name", general({"a"}, {"x = 1", "a"}, {"a", "x = 2"}), "unresolved", 0.0, {}},
      {"rust use union sorted", general({"use std::io;"}, {"use std::fs;", "use std::io::Read;"}, {"use std::net;"}),
       "import-accumulation", 0.92, {"use std::fs;", "use std::io::Read;", "use std::net;"}},
      {"decorators only", general({"pass"}, {"@a"}, {"@b"}), "decorator-consolidation", 0.92, {"@a", "@b"}},
      {"rust derives consolidated", general({"pass"}, {"#[derive(Debug)]"}, {"#[derive(Clone)]"}),
       "decorator-consolidation", 0.92, {"#[derive(Clone, Debug)]"}},
      {"insertion concatenated", insertion({"l1"}, {"r1"}), "concatenated", 0.9, {"l1", "r1"}},
      {"insertion superset", insertion({"l1", "r1"}, {"r1"}), "superset-detected", 0.9, {"l1", "r1"}},
      {"insertion bodiless mod", insertion({"mod a;"}, {"mod b;", "mod a;"}), "import-accumulation", 0.95,
       {"mod a;", "mod b;"}},
      {"insertion rust use not sorted", insertion({"use z::Z;"}, {"use a::A;"}), "import-accumulation", 0.95,
       {"use z::Z;", "use a::A;"}},
  };
  for (const auto& c : cases) {
    // The default names put "a" before "b", so in these rows the left side's lines lead. In the
    // bodiless mod row the right side holds all of the left's lines too; import accumulation is
    // still the expected answer, so for insertions it goes before the superset rule.
    const auto r = resolve_one(c.region);
    EXPECT_EQ(r.strategy, c.strategy) << c.name;
    EXPECT_DOUBLE_EQ(r.confidence, c.confidence) << c.name;
    EXPECT_EQ(r.lines, c.lines) << c.name;
  }
}

TEST(RuleResolver, SpecOrderDecidesWhichSideComesFirst) {
  // Each side adds one line, c on the left and d on the right, so the place of these two shows the
  // order. The base lines a and b come first whatever the names are.
  const auto region = general({"a", "b"}, {"a", "b", "c"}, {"b", "a", "d"});
  // alpha sorts before zeta, so the right side's d goes in front of c; with equal names the left
  // side leads, which keeps the result fixed.
  EXPECT_EQ(resolve_one(region, "zeta", "alpha").lines, (Lines{"a", "b", "d", "c"}));
  EXPECT_EQ(resolve_one(region, "same", "same").lines, (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(resolve_one(insertion({"l"}, {"r"}), "b", "a").lines, (Lines{"r", "l"}));
  // a proper prefix sorts first
  EXPECT_EQ(resolve_one(insertion({"l"}, {"r"}), "ab", "a").lines, (Lines{"r", "l"}));
}

TEST(RuleResolver, CodeIsNeverTreatedAsImports) {
  // Export declarations and module bodies are code: their lines are never
  // de-duplicated, sorted or dropped.
  const auto fns = resolve_one(general({"const a = 1;"}, {"export function f() {", "  return 1;", "}"},
                                       {"export function g() {", "  return 2;", "}"}),
                               "a", "b", "m.js");
  // Both sides replaced the base line, and neither holds all of the other's lines, so no rule
  // applies. Taking these as imports and merging by line could drop the second closing brace as a
  // duplicate.
  EXPECT_EQ(fns.strategy, "unresolved");
  EXPECT_TRUE(fns.lines.empty());

  const auto mods = resolve_one(insertion({"pub mod a {", "    fn f() {}", "}"}, {"pub mod b {", "    fn g() {}", "}"}),
                                "a", "b", "lib.rs");
  // With no base line involved, the same kind of code can simply be set one after the other; both
  // "}" lines are in the result.
  EXPECT_EQ(mods.strategy, "concatenated");
  EXPECT_EQ(mods.lines, (Lines{"pub mod a {", "    fn f() {}", "}", "pub mod b {", "    fn g() {}", "}"}));

  // A require that is an argument of a call does not make the line an import, while const fs =
  // require('fs') in the next test does. The region therefore falls to the superset rule: the
  // right side has the left's line and one more.
  const auto calls = resolve_one(insertion({"foo(require('x'));"}, {"foo(require('x'));", "bar();"}), "a", "b", "m.js");
  EXPECT_EQ(calls.strategy, "superset-detected");
}

TEST(RuleResolver, RealImportStatements) {
  // True only if the whole region consists of imports: one line x = 1 after import os is enough to
  // say no, and so is a region with nothing but a blank line. A statement over several lines
  // counts as one, so the member lines between its brackets need not look like imports. A mod
  // counts only without a body, an export only with a from.
  const std::vector<std::pair<Lines, bool>> cases = {
      {{"import os"}, true},
      {{"from a import b"}, true},
      {{"export * from './x';"}, true},
      {{"export { a, b } from \"./y\";"}, true},
      {{"export {", "  a,", "} from './y';"}, true},
      {{"use std::io;"}, true},
      {{"use std::{", "    fs,", "    io,", "};"}, true},
      {{"mod a;"}, true},
      {{"pub mod a;"}, true},
      {{"const fs = require('fs');"}, true},
      {{"#include <stdio.h>"}, true},
      {{"import (", "\t\"fmt\"", ")"}, true},
      {{"export function f() {", "}"}, false},
      {{"export const x = 1;"}, false},
      {{"pub mod a {", "}"}, false},
      {{"mod a {}"}, false},
      {{"foo(require('x'));"}, false},
      {{"import os", "x = 1"}, false},
      {{""}, false},
  };
  // Each row needs at least one line, because lines[0] labels a failure.
  for (const auto& [lines, want] : cases) EXPECT_EQ(is_import_statement_region(lines), want) << lines[0];
}

TEST(RuleResolver, BraceBlocksStayWhole) {
  const auto r = resolve_one(
      general({"use a::b;"}, {"use z::{", "    Alpha,", "    Beta,", "};"}, {"use c::d;"}), "a", "b", "lib.rs");
  // The block of four lines is sorted as one entry under its first line, so use c::d; goes before
  // use z::{ and the members stay in place. Sorting line by line would move the indented members
  // to the top, since a space sorts before letters.
  EXPECT_EQ(r.strategy, "import-accumulation");
  EXPECT_EQ(r.lines, (Lines{"use c::d;", "use z::{", "    Alpha,", "    Beta,", "};"}));

  // Two blocks with the same closing line: neither closing line is dropped.
  const auto ins = resolve_one(insertion({"use a::{", "    X,", "};"}, {"use b::{", "    Y,", "};"}), "a", "b", "lib.rs");
  // Treating lines one by one would see the second }; as a copy of the first and leave the block
  // of b open.
  EXPECT_EQ(ins.lines, (Lines{"use a::{", "    X,", "};", "use b::{", "    Y,", "};"}));
}

TEST(RuleResolver, DecoratorPreservationKeepsWholeItems) {
  // Each decorator stays with its item, and the second side's body and
  // closing brace are kept.
  const auto r = resolve_one(general({"x"}, {"@Input()", "foo() {", "}"}, {"@Output()", "bar() {", "}"}), "a", "b",
                             "c.ts");
  // The items under the decorators differ, foo and bar, so nothing is folded: the left item stands
  // whole, then the right one.
  EXPECT_EQ(r.strategy, "decorator-preservation");
  EXPECT_DOUBLE_EQ(r.confidence, 0.88);
  EXPECT_EQ(r.lines, (Lines{"@Input()", "foo() {", "}", "@Output()", "bar() {", "}"}));

  // The same item decorated differently on each side: decorators merged
  // once where their order means nothing (Rust attributes, pytest's marks).
  const auto same = resolve_one(general({"x"}, {"#[inline]", "fn f() {", "}"}, {"#[must_use]", "fn f() {", "}"}), "a",
                                "b", "lib.rs");
  EXPECT_EQ(same.strategy, "decorator-preservation");
  // The function both sides share appears once, under the left side's attribute and then the
  // right's.
  EXPECT_EQ(same.lines, (Lines{"#[inline]", "#[must_use]", "fn f() {", "}"}));
  const auto marks = resolve_one(general({"pass"}, {"@pytest.mark.slow", "def test_f():", "    pass"},
                                         {"@pytest.mark.net", "def test_f():", "    pass"}),
                                 "a", "b", "test_m.py");
  EXPECT_EQ(marks.strategy, "decorator-preservation");

  // Where decorators wrap in order (Python, JavaScript, TypeScript), two
  // sides' own decorators on one item have no order to take.
  for (const auto& [path, left, right] :
       {std::tuple{"m.py", Lines{"@a", "def f():", "    return 1"}, Lines{"@b", "def f():", "    return 1"}},
        std::tuple{"c.ts", Lines{"@Memo()", "run() {", "}"}, Lines{"@Trace()", "run() {", "}"}}}) {
    // This is the shape that folds above, the same item with the same body and one decorator of
    // its own per side; what differs is the kind of decorator. Putting either one outside the
    // other would be a guess, so the region stays unresolved.
    EXPECT_EQ(resolve_one(general({"pass"}, left, right), "a", "b", path).strategy, "unresolved") << left[0];
  }

  // The same item with different bodies cannot be folded without losing one.
  const auto clash = resolve_one(
      general({"pass"}, {"@a", "def f():", "    return 1"}, {"@b", "def f():", "    return 2"}), "a", "b", "m.py");
  EXPECT_EQ(clash.strategy, "unresolved");

  // A trailing decorator with nothing to decorate cannot be placed.
  const auto trailing = resolve_one(general({"p"}, {"x = 1", "@dec"}, {"y = 2"}), "a", "b", "m.py");
  EXPECT_EQ(trailing.strategy, "unresolved");
}

// One side re-indented lines, the other edited one in place: the edit with
// the new indentation; an edit that re-indents too, or adds a line, is no
// such pair.
TEST(RuleResolver, ReindentedLinesTakeAnEditInPlace) {
  // Four lines that each variant changes in its own way: wider doubles the indentation (4 to 8, 8
  // to 16 spaces), tabs replaces it, and edited keeps it but turns b(1) into b(2). The empty line
  // stays empty in all of them and carries no indentation to compare.
  const Lines base = {"    if a:", "        b(1)", "", "    return a"};
  const Lines wider = {"        if a:", "                b(1)", "", "        return a"};
  const Lines tabs = {"\tif a:", "\t\tb(1)", "", "\treturn a"};
  const Lines edited = {"    if a:", "        b(2)", "", "    return a"};
  for (const Lines& indent : {wider, tabs}) {
    const auto r = resolve_one(general(base, indent, edited), "a", "b", "m.py");
    EXPECT_EQ(r.strategy, "reindented-edit");
    // Only the second line was edited, so it takes its leading blanks from the re-indented side,
    // everything before the b, and its text from the other: 16 spaces or two tabs, then b(2). The
    // other lines are the re-indented ones unchanged.
    EXPECT_EQ(r.lines, (Lines{indent[0], indent[1].substr(0, indent[1].find('b')) + "b(2)", "", indent[3]}));
    // The result must not depend on which side did the re-indenting.
    EXPECT_EQ(resolve_one(general(base, edited, indent), "a", "b", "m.py").lines, r.lines);
  }
  // Each of these breaks the pairing of lines: here b(2) is also moved from 8 to 6 spaces, next
  // the empty line gives way to c(), and last the re-indented side itself changes return a to
  // return b.
  const Lines edit_reindents = {"    if a:", "      b(2)", "", "    return a"};
  const Lines edit_adds = {"    if a:", "        b(1)", "        c()", "    return a"};
  const Lines indent_changes_text = {"        if a:", "                b(1)", "", "        return b"};
  for (const auto& [indent, edit] : {std::pair{wider, edit_reindents}, std::pair{wider, edit_adds},
                                     std::pair{indent_changes_text, edited}}) {
    // Checks only that this one strategy is not used; it does not say whether another rule settles
    // the region or leaves it.
    EXPECT_NE(resolve_one(general(base, indent, edit), "a", "b", "m.py").strategy, "reindented-edit") << edit[1];
  }
}

TEST(RuleResolver, DeleteVsModifyEscalates) {
  const std::string base = "x\na\ny\n", left = "x\na2\ny\n", right = "x\ny\n";
  // Between x and y the left side turns a into a2 and the right side removes a, which gives one
  // region with an empty right side.
  const auto merged = three_way_merge(base, left, right);
  ASSERT_EQ(merged.conflicts.size(), 1u);
  const auto result = resolve_conflict_regions("src/m.py", base, left, right, merged.conflicts, "s1", "s2");
  EXPECT_FALSE(result.all_resolved);
  ASSERT_EQ(result.escalations.size(), 1u);
  const auto& e = result.escalations[0];
  EXPECT_EQ(e.file_path, "src/m.py");
  EXPECT_EQ(e.reason, "One side deleted lines the other side changed");
  EXPECT_EQ(e.conflict_class, "delete-vs-modify");
  EXPECT_EQ(e.recommended_action, "Review whether deletion or modification is correct");
  // The escalation carries the two whole files, not just the lines of the region, and no suggested
  // text, so whoever decides sees both versions in full.
  EXPECT_EQ(e.left_content, left);
  EXPECT_EQ(e.right_content, right);
  EXPECT_FALSE(e.suggested_content);
  // An escalated region also stays in unresolved, unchanged, so a caller that looks only there
  // does not miss it.
  EXPECT_EQ(result.unresolved, merged.conflicts);
  EXPECT_EQ(result.resolutions[0].strategy, "escalated-delete-vs-modify");
  EXPECT_TRUE(result.resolutions[0].lines.empty());
  // The rebuild still runs, with the modifying side's text.
  EXPECT_EQ(result.merged_content, "x\na2\ny\n");
}

TEST(RuleResolver, TailPathAndRebuild) {
  struct TailCase {
    std::string base, left, right, strategy, merged;
  };
  // Both sides add lines after the last line of the base, so the region has no base lines and lies
  // at the very end. In the second row the left side's b, c already holds the right side's c,
  // which must show up once and not twice.
  const std::vector<TailCase> cases = {
      {"a\n", "a\nb\n", "a\nc\n", "concatenated", "a\nb\nc\n"},
      {"a\n", "a\nb\nc\n", "a\nc\n", "superset-detected", "a\nb\nc\n"},
  };
  for (const auto& c : cases) {
    const auto merged = three_way_merge(c.base, c.left, c.right);
    ASSERT_EQ(merged.conflicts.size(), 1u);
    const auto result = resolve_conflict_regions("f", c.base, c.left, c.right, merged.conflicts, "a", "b");
    EXPECT_TRUE(result.all_resolved);
    EXPECT_EQ(result.resolutions[0].strategy, c.strategy);
    EXPECT_EQ(result.merged_content, c.merged);
  }
}

TEST(RuleResolver, EdgeRegions) {
  // No region means nothing to settle: all_resolved holds with an empty list, and the left side's
  // added b is still taken into the merged text.
  const auto none = resolve_conflict_regions("f", "a\n", "a\nb\n", "a\n", {}, "a", "b");
  EXPECT_TRUE(none.all_resolved);
  EXPECT_TRUE(none.resolutions.empty());
  EXPECT_EQ(none.merged_content, "a\nb\n");

  // An empty region and one whose base line both sides removed match no rule. The second is no
  // delete-vs-modify case, as neither side changed the line.
  EXPECT_EQ(resolve_one(ConflictRegion{2, {}, {}, {}}).strategy, "unresolved");
  EXPECT_EQ(resolve_one(ConflictRegion{2, {"a"}, {}, {}}).strategy, "unresolved");
}

TEST(RuleResolver, HeldRegionsStayUnresolved) {
  const std::string base = "b\n", left = "a\nb\n", right = "c\nb\n";
  const auto merged = three_way_merge(base, left, right);
  ASSERT_EQ(merged.conflicts.size(), 1u);
  // The last argument lists regions, by their index, that the rules must leave alone. Without the
  // hold the very same region resolves, as the second call shows: the insertions a and c are
  // joined in front of b.
  const auto held = resolve_conflict_regions("f", base, left, right, merged.conflicts, "a", "b", {0});
  EXPECT_FALSE(held.all_resolved);
  EXPECT_EQ(held.resolutions[0].strategy, "unresolved");
  EXPECT_EQ(held.unresolved.size(), 1u);
  const auto free = resolve_conflict_regions("f", base, left, right, merged.conflicts, "a", "b");
  EXPECT_TRUE(free.all_resolved);
  EXPECT_EQ(free.merged_content, "a\nc\nb\n");
}

// A whole file in three versions. What expected means depends on the table: the exact merged text
// where the merge should succeed, or a piece of the escalation's reason in the first table of
// refusals; the other tables of refusals do not look at it.
struct FileCase {
  const char* name;
  const char* path;
  std::string base, left, right;
  std::string expected;  // the merge, or a text the refusal names
};

RuleResolutionResult resolve_file(const FileCase& c) {
  const auto merged = three_way_merge(c.base, c.left, c.right);
  // Without a conflict the rules would have nothing to do, and the case would test three_way_merge
  // alone. A failure here is reported under the case's name, and the helper goes on.
  EXPECT_FALSE(merged.conflicts.empty()) << c.name;
  return resolve_conflict_regions(c.path, c.base, c.left, c.right, merged.conflicts, "a", "b");
}

// Each case's regions all resolved, to its expected text.
void expect_merged(const std::vector<FileCase>& cases) {
  for (const auto& c : cases) {
    const auto result = resolve_file(c);
    // The reason of the last escalation is printed with a failure; the guard is needed because
    // back() must not be called on an empty list.
    EXPECT_TRUE(result.all_resolved) << c.name << ": "
                                     << (result.escalations.empty() ? "" : result.escalations.back().reason);
    EXPECT_EQ(result.merged_content, c.expected) << c.name;
  }
}

// A merge that would define or bind one name twice, keep two versions of
// one change, or give one attribute two values is refused with its reason;
// so is a whole file that fails the checks of a pipeline result.
TEST(RuleResolver, RefusesMergesThatAreWrong) {
  // Base texts used in the table below; where a side only adds lines in front, it is written as
  // those lines plus the base.
  const std::string py_fn = "def divide(a, b):\n    return a / b\n";
  const std::string go_fn = "package load\n\nfunc Load(p *Item) error {\n\treturn p.Read()\n}\n";
  const std::string view = "def index():\n    return \"ok\"\n";
  const std::string fast = "pub fn fast() -> u32 {\n    1\n}\n";
  const std::string item_list = "export class ItemList {\n  items: string[] = [];\n}\n";
  const std::string rs_name = "\npub fn name() -> &'static str {\n    \"x\"\n}\n";
  // The expected text is a fragment of the reason, often the name or key at stake. In the first
  // row both sides append a helper with different bodies: placed one after the other they would
  // define helper twice, and in Python the later one would silently win. Rows whose fragment is
  // just "Rule-based merge refused" check no more than the refusal itself.
  const std::vector<FileCase> cases = {
      {"same python function", "m.py", "import os\n", "import os\n\n\ndef helper(x):\n    return x + 1\n",
       "import os\n\n\ndef helper(x):\n    return x * 2\n", "helper"},
      {"same go function", "s.go", "package store\n", "package store\n\nfunc Open(p string) error {\n\treturn nil\n}\n",
       "package store\n\nfunc Open(p string) error {\n\treturn fmt.Errorf(\"open %s\", p)\n}\n", "Open"},
      {"same rust function", "lib.rs", "pub struct C;\n", "pub struct C;\n\npub fn reset(c: &mut C) {\n    let _ = c;\n}\n",
       "pub struct C;\n\npub fn reset(c: &mut C) {\n    drop(c);\n}\n", "reset"},
      {"same typescript function", "m.ts", "export const a = 1;\n",
       "export const a = 1;\n\nexport function size(t: string): number {\n  return t.length;\n}\n",
       "export const a = 1;\n\nexport function size(t: string): number {\n  return t.trim().length;\n}\n", "size"},
      {"python guard two ways", "m.py", py_fn,
       "def divide(a, b):\n    if b == 0:\n        raise ValueError(\"b is zero\")\n    return a / b\n",
       "def divide(a, b):\n    if not b:\n        raise ZeroDivisionError(\"division by zero\")\n    return a / b\n",
       "condition on 'b'"},
      {"go guard two ways", "l.go", go_fn,
       "package load\n\nfunc Load(p *Item) error {\n\tif p == nil {\n\t\treturn nil\n\t}\n\treturn p.Read()\n}\n",
       "package load\n\nfunc Load(p *Item) error {\n\tif p == nil {\n\t\treturn ErrNoItem\n\t}\n\treturn p.Read()\n}\n",
       "'p'"},
      {"routes added", "v.py", view, "@route(\"/a\")\n" + view, "@route(\"/b\")\n" + view, "'route'"},
      {"route changed both ways", "v.py", "@route(\"/x\")\n" + view, "@route(\"/a\")\n" + view,
       "@route(\"/b\")\n" + view, "'route'"},
      {"cfg features", "lib.rs", fast, "#[cfg(feature = \"a\")]\n" + fast, "#[cfg(feature = \"b\")]\n" + fast, "'cfg'"},
      {"component decorators", "c.ts", item_list, "@Component({ selector: \"app-list\" })\n" + item_list,
       "@Component({ selector: \"item-list\" })\n" + item_list, "'Component'"},
      {"python name from two modules", "m.py", "import os\n", "import os\nfrom json import dumps\n",
       "import os\nfrom ujson import dumps\n", "'dumps' would be bound twice"},
      {"typescript name from two modules", "m.ts", "import { readFile } from \"fs\";\n",
       "import { readFile } from \"fs\";\nimport { parse } from \"./toml\";\n",
       "import { readFile } from \"fs\";\nimport { parse } from \"./yaml\";\n", "'parse' would be bound twice"},
      {"python import changed two ways", "m.py", "def run():\n    import glob\n    return glob\n",
       "def run():\n    import glob  # kept\n    return glob\n",
       "def run():\n    import glob  # needed\n    return glob\n",
       "both sides change the import 'import glob' differently"},
      {"rust use groups", "lib.rs", rs_name, "use std::collections::{HashMap, HashSet};\n" + rs_name,
       "use std::collections::{BTreeMap, HashMap};\n" + rs_name, "'HashMap' would be bound twice"},
      {"one heading twice", "CHANGELOG.md", "# Changelog\n\n## 1.0\n\n- First release.\n",
       "# Changelog\n\n## Unreleased\n\n- Faster start.\n\n## 1.0\n\n- First release.\n",
       "# Changelog\n\n## Unreleased\n\n- Dark mode.\n\n## 1.0\n\n- First release.\n", "## Unreleased"},
      {"one name assigned twice", "m.py", "A = 1\n", "A = 1\nTIMEOUT = 5\n", "A = 1\nTIMEOUT = 10\n", "'TIMEOUT'"},
      // Decorators wrap in order: which side's wraps the other is a guess.
      {"different decorators", "m.py", view, "@cache\n" + view, "@traced\n" + view, "decorators wrap in order"},
      {"two decorators of one route", "app.py", "@app.get(\"/u\")\n" + view,
       "@app.get(\"/u\")\n@login_required\n" + view, "@app.get(\"/u\")\n@limit(\"5/m\")\n" + view,
       "decorators wrap in order"},
      {"one dict key twice", "m.py", "X = {\n    \"a\": 1,\n}\n", "X = {\n    \"a\": 1,\n    \"retries\": 3,\n}\n",
       "X = {\n    \"a\": 1,\n    \"retries\": 5,\n}\n", "entry '\"retries\"'"},
      {"one interface field twice", "u.ts", "export interface U {\n  id: string;\n}\n",
       "export interface U {\n  id: string;\n  name: string;\n}\n",
       "export interface U {\n  id: string;\n  name?: string | null;\n}\n", "entry 'name'"},
      {"one struct field twice", "lib.rs", "pub struct S {\n    a: u8,\n}\n", "pub struct S {\n    a: u8,\n    pub n: u32,\n}\n",
       "pub struct S {\n    a: u8,\n    n: u64,\n}\n", "entry 'n'"},
      {"definition clashing with another region", "m.py", "def main():\n    pass\n\n\ndef tail():\n    pass\n",
       "def helper():\n    return 1\n\n\ndef main():\n    pass\n\n\ndef extra():\n    return 2\n\n\ndef tail():\n"
       "    pass\n",
       "def main():\n    pass\n\n\ndef helper():\n    return 3\n\n\ndef tail():\n    pass\n",
       "fails verification: Duplicate function definition 'helper'"},
      // Two arms or handlers at one place where one pattern may hold one
      // arm, or order decides which runs; two ends of one block.
      {"one match arm twice", "k.rs", "fn k(c: i32) -> i32 {\n    match c {\n        1 => 1,\n        _ => 0,\n    }\n}\n",
       "fn k(c: i32) -> i32 {\n    match c {\n        1 => 1,\n        2 => 2,\n        _ => 0,\n    }\n}\n",
       "fn k(c: i32) -> i32 {\n    match c {\n        1 => 1,\n        2 => 22,\n        _ => 0,\n    }\n}\n",
       "both sides add an arm for '2'"},
      {"one case label twice", "k.ts", "switch (c) {\n  case 1:\n    break;\n}\n",
       "switch (c) {\n  case 1:\n    break;\n  case 2:\n    f();\n    break;\n}\n",
       "switch (c) {\n  case 1:\n    break;\n  case 2:\n    g();\n    break;\n}\n", "both sides add an arm for '2'"},
      {"one go interface method twice", "s.go", "package m\n\ntype S interface {\n\tGet() int\n}\n",
       "package m\n\ntype S interface {\n\tGet() int\n\tPut(k, v string)\n}\n",
       "package m\n\ntype S interface {\n\tGet() int\n\tPut(k string, v []byte)\n}\n", "both sides add an arm for 'Put'"},
      {"else-if branches on one name", "g.js", "function g(x) {\n  if (x > 9) {\n    return 1;\n  }\n  return 0;\n}\n",
       "function g(x) {\n  if (x > 9) {\n    return 1;\n  } else if (x > 5) {\n    return 2;\n  }\n  return 0;\n}\n",
       "function g(x) {\n  if (x > 9) {\n    return 1;\n  } else if (x > 8) {\n    return 3;\n  }\n  return 0;\n}\n",
       "condition on 'x'"},
      {"elif branches on one name", "g.py", "def g(x):\n    if x > 9:\n        return 1\n    return 0\n",
       "def g(x):\n    if x > 9:\n        return 1\n    elif x > 5:\n        return 2\n    return 0\n",
       "def g(x):\n    if x > 9:\n        return 1\n    elif x > 8:\n        return 3\n    return 0\n", "condition on 'x'"},
      {"two except clauses", "l.py", "def l(p):\n    try:\n        return r(p)\n    except OSError:\n        return None\n",
       "def l(p):\n    try:\n        return r(p)\n    except OSError:\n        return None\n    except Exception:\n        return 0\n",
       "def l(p):\n    try:\n        return r(p)\n    except OSError:\n        return None\n    except ValueError:\n        return 1\n",
       "add a handler to the try"},
      {"two returns", "f.py", "def f(x):\n    y = x * 2\n", "def f(x):\n    y = x * 2\n    return y\n",
       "def f(x):\n    y = x * 2\n    return y + 1\n", "end the block"},
      // A decorator and other lines above one definition, one subscripted
      // target, one key registered by one call.
      {"a decorator against a new function above it", "m.py", "def f():\n    return 1\n",
       "@cache\ndef f():\n    return 1\n", "def g():\n    return 2\n\n\ndef f():\n    return 1\n",
       "one of them a decorator of it"},
      {"one config key set twice", "app.py", "app = App()\n", "app = App()\napp.config[\"SECURE\"] = True\n",
       "app = App()\napp.config[\"SECURE\"] = False\n", "'app.config[\"SECURE\"]'"},
      {"one option added twice", "cli.py", "p = Parser()\np.add_argument(\"src\")\n",
       "p = Parser()\np.add_argument(\"src\")\np.add_argument(\"--verbose\", action=\"store_true\")\n",
       "p = Parser()\np.add_argument(\"src\")\np.add_argument(\"--verbose\", \"-v\", action=\"count\")\n",
       "one thing registered twice"},
      {"one package target added twice", "Package.swift", "let p = Package(\n    targets: [\n        .target(name: \"Kit\"),\n    ]\n)\n",
       "let p = Package(\n    targets: [\n        .target(name: \"Kit\"),\n        .target(name: \"Net\", path: \"N\"),\n    ]\n)\n",
       "let p = Package(\n    targets: [\n        .target(name: \"Kit\"),\n        .target(name: \"Net\"),\n    ]\n)\n",
       "one thing registered twice"},
      // Arms that match by a comparison: their order decides which runs.
      {"comparison arms at one place", "S.cs", "var s = g switch\n{\n    > 1000 => \"bulk\",\n    _ => \"one\",\n};\n",
       "var s = g switch\n{\n    > 1000 => \"bulk\",\n    > 500 => \"large\",\n    _ => \"one\",\n};\n",
       "var s = g switch\n{\n    > 1000 => \"bulk\",\n    > 100 => \"medium\",\n    _ => \"one\",\n};\n",
       "the order of the two sides' arms decides which runs"},
      {"key clashing with another region", "m.py", "X = {\n    \"a\": 1,\n    \"b\": 2,\n}\n",
       "X = {\n    \"a\": 1,\n    \"retries\": 3,\n    \"b\": 2,\n    \"z\": 0,\n}\n",
       "X = {\n    \"a\": 1,\n    \"b\": 2,\n    \"retries\": 5,\n}\n",
       "fails verification: both sides add the key 'retries'"},
      // One order refused for what it means, not by the grammar: that says
      // the order matters, not that the other order is right.
      {"a return and a statement at one place", "m.py", "def save(db, x):\n    db.add(x)\n",
       "def save(db, x):\n    db.add(x)\n    return x.id\n", "def save(db, x):\n    db.add(x)\n    audit(x)\n",
       "after 'return x.id'"},
      {"an early return and a hook at one place", "Card.jsx",
       "export function Card({ user }) {\n  return <div>card</div>;\n}\n",
       "export function Card({ user }) {\n  if (!user) return null;\n  return <div>card</div>;\n}\n",
       "export function Card({ user }) {\n  const label = useMemo(() => user.name, [user]);\n  return <div>card</div>;\n}\n",
       "Rule-based merge refused"},
      {"a hook and an early return at one place", "Card.jsx",
       "export function Card({ user }) {\n  return <div>card</div>;\n}\n",
       "export function Card({ user }) {\n  const label = useMemo(() => user.name, [user]);\n  return <div>card</div>;\n}\n",
       "export function Card({ user }) {\n  if (!user) return null;\n  return <div>card</div>;\n}\n",
       "Rule-based merge refused"},
      // The definition above the call would change what the call takes; the
      // other order is refused so, and neither is shown right.
      {"a call of an imported name and a definition of it at one place", "app.py",
       "from lib import compute\n\n\ndef run():\n    return compute(2)\n",
       "from lib import compute\n\n\ndef run():\n    return compute(2)\n\n\nDEFAULT = compute(1)\n",
       "from lib import compute\n\n\ndef run():\n    return compute(2)\n\n\ndef compute(n):\n    return n * 2\n",
       "hides the imported compute"},
      {"a definition of an imported name and a call of it at one place", "app.py",
       "from lib import compute\n\n\ndef run():\n    return compute(2)\n",
       "from lib import compute\n\n\ndef run():\n    return compute(2)\n\n\ndef compute(n):\n    return n * 2\n",
       "from lib import compute\n\n\ndef run():\n    return compute(2)\n\n\nDEFAULT = compute(1)\n",
       "Rule-based merge refused"},
  };
  for (const auto& c : cases) {
    // Settling each region is not enough. In the row about a definition in another region, the
    // left side's helper goes in above main, while below main the left's extra meets the right
    // side's helper; only a check of the finished file sees two definitions of helper. Such
    // reasons hold the words "fails verification".
    const auto result = resolve_file(c);
    EXPECT_FALSE(result.all_resolved) << c.name << ":\n" << result.merged_content;
    // Fatal, because back() on an empty list below would be undefined behaviour.
    ASSERT_FALSE(result.escalations.empty()) << c.name;
    const auto& e = result.escalations.back();
    EXPECT_EQ(e.conflict_class, "rule-merge-refused") << c.name;
    EXPECT_NE(e.reason.find(c.expected), std::string::npos) << c.name << ": " << e.reason;
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(e.reason.rfind("Rule-based merge refused: ", 0), 0u) << c.name;
    EXPECT_EQ(e.left_content, c.left);
    EXPECT_EQ(e.right_content, c.right);
  }
}

// Merges that were right stay right: independent additions, unions of
// imports (folded ones too), merged derives, methods of one name on two
// types, marks both sides add to one test.
TEST(RuleResolver, KeepsSoundMerges) {
  const std::string f = "def f():\n    return 1\n";
  // Some rows are close in shape to the refusals above: guards on a and on b are both kept where
  // two guards on b were refused, and two lint attributes stack where two cfg attributes were not
  // allowed. In the folded import row both sides change one line, and the result is the union
  // Dict, List, Set on that line, not two import lines that bind Dict twice.
  const std::vector<FileCase> cases = {
      {"appended functions", "m.py", "import os\n", "import os\n\n\ndef a():\n    return 1\n",
       "import os\n\n\ndef b():\n    return 2\n", "import os\n\n\ndef a():\n    return 1\n\n\ndef b():\n    return 2\n"},
      {"folded python imports", "m.py", "from typing import Dict\n\n\n" + f,
       "from typing import Dict, List\n\n\n" + f, "from typing import Dict, Set\n\n\n" + f,
       "from typing import Dict, List, Set\n\n\n" + f},
      {"derives", "lib.rs", "#[derive(Debug)]\npub struct S;\n", "#[derive(Debug, Clone)]\npub struct S;\n",
       "#[derive(Debug, PartialEq)]\npub struct S;\n", "#[derive(Clone, Debug, PartialEq)]\npub struct S;\n"},
      {"methods of one name", "m.go", "package m\n",
       "package m\n\nfunc (a A) String() string {\n\treturn \"a\"\n}\n",
       "package m\n\nfunc (b B) String() string {\n\treturn \"b\"\n}\n",
       "package m\n\nfunc (a A) String() string {\n\treturn \"a\"\n}\n\nfunc (b B) String() string {\n\treturn "
       "\"b\"\n}\n"},
      {"lint levels", "lib.rs", "fn f() {}\n", "#[allow(dead_code)]\nfn f() {}\n", "#[allow(unused_mut)]\nfn f() {}\n",
       "#[allow(dead_code)]\n#[allow(unused_mut)]\nfn f() {}\n"},
      {"dict entries", "m.py", "X = {\n    \"a\": 1,\n}\n", "X = {\n    \"a\": 1,\n    \"b\": 2,\n}\n",
       "X = {\n    \"a\": 1,\n    \"c\": 3,\n}\n", "X = {\n    \"a\": 1,\n    \"b\": 2,\n    \"c\": 3,\n}\n"},
      {"interface fields", "u.ts", "export interface U {\n  id: string;\n}\n",
       "export interface U {\n  id: string;\n  name: string;\n}\n",
       "export interface U {\n  id: string;\n  email?: string;\n}\n",
       "export interface U {\n  id: string;\n  name: string;\n  email?: string;\n}\n"},
      // Both sides change the imports, so neither keeps the whole base
      // before the functions each appends at the file's end.
      {"imports and functions appended at the end", "main.go",
       "package main\n\nimport (\n\t\"fmt\"\n)\n\nfunc main() {\n}\n",
       "package main\n\nimport (\n\t\"fmt\"\n\t\"os\"\n)\n\nfunc main() {\n}\n\nfunc home() string {\n\treturn "
       "os.Getenv(\"HOME\")\n}\n",
       "package main\n\nimport (\n\t\"fmt\"\n\t\"strings\"\n)\n\nfunc main() {\n}\n\nfunc up(s string) string {\n\treturn "
       "strings.ToUpper(s)\n}\n",
       "package main\n\nimport (\n\t\"fmt\"\n\t\"os\"\n\t\"strings\"\n)\n\nfunc main() {\n}\n\nfunc home() string {\n\treturn "
       "os.Getenv(\"HOME\")\n}\n\nfunc up(s string) string {\n\treturn strings.ToUpper(s)\n}\n"},
      {"guards on different names", "m.py", "def f(a, b):\n    return a / b\n",
       "def f(a, b):\n    if not a:\n        return 0\n    return a / b\n",
       "def f(a, b):\n    if b == 0:\n        raise ValueError(\"b\")\n    return a / b\n",
       "def f(a, b):\n    if not a:\n        return 0\n    if b == 0:\n        raise ValueError(\"b\")\n    return a / b\n"},
      {"pytest marks", "test_m.py", f, "@pytest.mark.slow\n" + f, "@pytest.mark.net\n" + f,
       "@pytest.mark.slow\n@pytest.mark.net\n" + f},
      {"constant arms at one place", "S.cs", "var s = c switch\n{\n    \"DE\" => 19,\n    _ => 0,\n};\n",
       "var s = c switch\n{\n    \"DE\" => 19,\n    \"FR\" => 20,\n    _ => 0,\n};\n",
       "var s = c switch\n{\n    \"DE\" => 19,\n    \"IT\" => 22,\n    _ => 0,\n};\n",
       "var s = c switch\n{\n    \"DE\" => 19,\n    \"FR\" => 20,\n    \"IT\" => 22,\n    _ => 0,\n};\n"},

      // The order of the sides (the left first) the grammar refuses: the other.
      {"else and finally at one place", "m.py", "try:\n    f()\nexcept OSError:\n    pass\n",
       "try:\n    f()\nexcept OSError:\n    pass\nfinally:\n    g()\n", "try:\n    f()\nexcept OSError:\n    pass\nelse:\n    h()\n",
       "try:\n    f()\nexcept OSError:\n    pass\nelse:\n    h()\nfinally:\n    g()\n"},
  };
  for (const auto& c : cases) {
    const auto result = resolve_file(c);
    EXPECT_TRUE(result.all_resolved) << c.name << ": "
                                     << (result.escalations.empty() ? "" : result.escalations.back().reason);
    // Compared in full, so a lost blank line or a changed order fails as well as a lost change.
    EXPECT_EQ(result.merged_content, c.expected) << c.name;
    // A merge that succeeds must also leave no escalation behind, which expect_merged does not
    // check.
    EXPECT_TRUE(result.escalations.empty()) << c.name;
  }
}

// One side rewrote a line, the other kept it and added lines beside it:
// both, unless the additions may be the same change made another way or
// use a name the rewrite no longer assigns.
TEST(RuleResolver, RewriteBesideAdditions) {
  // In the first row one side rewrites the run line, adding dry=args.dry; the other leaves it
  // alone and puts setup_logging() in front. The two changes touch neighbouring lines and so
  // conflict, though they are independent.
  const std::string main_base = "def main(argv):\n    args = parse(argv)\n    run(args.src)\n    return 0\n";
  // In each row the unchanged copy of the rewritten line on the adding side shows which line the
  // rewrite replaces: the rewrite takes its place, and the addition stays where it was, before or
  // after it.
  const std::vector<FileCase> joined = {
      {"statement added before a rewritten call", "m.py", main_base,
       "def main(argv):\n    args = parse(argv)\n    run(args.src, dry=args.dry)\n    return 0\n",
       "def main(argv):\n    args = parse(argv)\n    setup_logging()\n    run(args.src)\n    return 0\n",
       "def main(argv):\n    args = parse(argv)\n    setup_logging()\n    run(args.src, dry=args.dry)\n    return 0\n"},
      {"statement added after a rewritten call", "m.js", "function f(x) {\n  a(x);\n  return x;\n}\n",
       "function f(x) {\n  a(x, true);\n  return x;\n}\n", "function f(x) {\n  a(x);\n  b(x);\n  return x;\n}\n",
       "function f(x) {\n  a(x, true);\n  b(x);\n  return x;\n}\n"},
      {"decorator added above a rewritten header", "app.py", "@route(\"/u\")\ndef u(a):\n    return a\n",
       "@route(\"/u\")\ndef u(a, b=1):\n    return a\n", "@route(\"/u\")\n@login_required\ndef u(a):\n    return a\n",
       "@route(\"/u\")\n@login_required\ndef u(a, b=1):\n    return a\n"},
  };
  expect_merged(joined);
  // Only the refusal is checked here, not its reason. In the second row total becomes subtotal on
  // the left while the right adds print(total); joined, that would read a name no longer assigned.
  // In the third, timeout = 20 would follow timeout = 30 and override the rewrite without notice.
  const std::vector<FileCase> refused = {
      {"the addition is the rewrite", "run.py", "def run(x):\n    x = prepare(x)\n    return x\n",
       "def run(x):\n    x = clean(x)\n    return x\n", "def run(x):\n    x = prepare(x)\n    x = clean(x)\n    return x\n", ""},
      {"the addition uses the name the rewrite gave up", "m.py", "total = load()\nshow()\n", "subtotal = load()\nshow()\n",
       "total = load()\nprint(total)\nshow()\n", ""},
      {"both assign one name", "m.py", "timeout = 10\nstart()\n", "timeout = 30\nstart()\n",
       "timeout = 10\ntimeout = 20\nstart()\n", ""},
  };
  for (const auto& c : refused) EXPECT_FALSE(resolve_file(c).all_resolved) << c.name;
}

// Two insertions at one place, where one goes on with the block open
// before it and the other opens a block or leaves one: the first goes
// first, whichever side made it, or it falls into the other's block.
TEST(RuleResolver, InsertionsAtOnePlaceKeepEachInItsBlock) {
  // A body two levels deep that ends with the inner function still open, so a following line of 8
  // spaces belongs to inner and one of 4 spaces to outer.
  const std::string outer = "def outer():\n    def inner():\n        a = 1\n";
  // In the first row b = 2 must come before return inner: the other way round the line of 8 spaces
  // would follow one of 4 and no longer belong to inner. In the TOML row z = 3 placed after [c]
  // would still parse, but as a key of c, so a syntax check would not catch a wrong order.
  const std::vector<FileCase> cases = {
      {"body lines of an inner and an outer function", "o.py", outer, outer + "        b = 2\n",
       outer + "    return inner\n", outer + "        b = 2\n    return inner\n"},
      {"a function's line and a new function", "o.py", "def f():\n    a = 1\n", "def f():\n    a = 1\n    b = 2\n",
       "def f():\n    a = 1\n\n\ndef g():\n    return 2\n", "def f():\n    a = 1\n    b = 2\n\n\ndef g():\n    return 2\n"},
      {"a table's key and a new table", "c.toml", "[b]\ny = 2\n", "[b]\ny = 2\nz = 3\n", "[b]\ny = 2\n\n[c]\nw = 4\n",
       "[b]\ny = 2\nz = 3\n\n[c]\nw = 4\n"},
      {"a mapping's key and a new top-level key", "c.yaml", "b:\n  y: 2\n", "b:\n  y: 2\n  z: 3\n", "b:\n  y: 2\nc: 4\n",
       "b:\n  y: 2\n  z: 3\nc: 4\n"},
      {"a list item and a new key", "c.yml", "steps:\n- run: a\n", "steps:\n- run: a\n- run: b\n",
       "steps:\n- run: a\nname: ci\n", "steps:\n- run: a\n- run: b\nname: ci\n"},
      {"a section's line and a new section", "R.md", "# T\n\n- run\n", "# T\n\n- run\n- stop\n",
       "# T\n\n- run\n\n## License\n", "# T\n\n- run\n- stop\n\n## License\n"},
  };
  for (const auto& c : cases) {
    for (const bool swapped : {false, true}) {
      // Both assignments of the sides must give the same text. The names stay "a" and "b", so
      // letting the first name lead would produce the wrong order in one of the two runs; the
      // block structure has to overrule it.
      const FileCase s{c.name, c.path, c.base, swapped ? c.right : c.left, swapped ? c.left : c.right, c.expected};
      const auto result = resolve_file(s);
      EXPECT_TRUE(result.all_resolved) << c.name << (swapped ? " (swapped)" : "") << ": "
                                       << (result.escalations.empty() ? "" : result.escalations.back().reason);
      EXPECT_EQ(result.merged_content, c.expected) << c.name << (swapped ? " (swapped)" : "");
    }
  }
}

// Each side appends a new unit at the end of one enclosing block (a Rust
// module or impl, a Python class, a class or object body): the units go one
// after the other, in either order, before the block's end. The same
// appends of one name still escalate.
TEST(RuleResolver, UnitsAppendedToOneBlockMerge) {
  // A file is put together as head, one side's addition and tail, so the additions sit right
  // before the end of the block. same_name is a second version of the unit in left, with the same
  // name and another body.
  struct Case {
    const char* path;
    std::string head, tail, left, right, same_name;
  };
  // The Python row has an empty tail because a class ends with its indentation and has no closing
  // line.
  const std::vector<Case> cases = {
      {"lib.rs",
       "pub fn add(a: u32, b: u32) -> u32 {\n    a + b\n}\n\n#[cfg(test)]\nmod tests {\n    use super::*;\n\n"
       "    #[test]\n    fn adds() {\n        assert_eq!(add(1, 2), 3);\n    }\n",
       "}\n", "\n    #[test]\n    fn adds_zero() {\n        assert_eq!(add(0, 2), 2);\n    }\n",
       "\n    #[test]\n    fn adds_big() {\n        assert_eq!(add(40, 2), 42);\n    }\n",
       "\n    #[test]\n    fn adds_zero() {\n        assert_eq!(add(2, 0), 2);\n    }\n"},
      {"counter.rs",
       "pub struct Counter {\n    n: u32,\n}\n\nimpl Counter {\n    pub fn new() -> Self {\n        Counter { n: 0 }\n"
       "    }\n",
       "}\n", "\n    pub fn get(&self) -> u32 {\n        self.n\n    }\n",
       "\n    pub fn reset(&mut self) {\n        self.n = 0;\n    }\n",
       "\n    pub fn get(&self) -> u32 {\n        self.n + 0\n    }\n"},
      {"shapes.py", "class Shape:\n    def __init__(self, w):\n        self.w = w\n", "",
       "\n    def area(self):\n        return self.w * self.w\n",
       "\n    def perimeter(self):\n        return 4 * self.w\n",
       "\n    def area(self):\n        return self.w ** 2\n"},
      {"queue.ts", "export class Queue {\n  items: number[] = [];\n\n  push(n: number): void {\n    this.items.push(n);\n  }\n",
       "}\n", "\n  size(): number {\n    return this.items.length;\n  }\n",
       "\n  clear(): void {\n    this.items = [];\n  }\n",
       "\n  size(): number {\n    return this.items.length + 0;\n  }\n"},
      {"api.js", "module.exports = {\n  load() {\n    return 1;\n  },\n", "};\n",
       "\n  save() {\n    return 2;\n  },\n", "\n  drop() {\n    return 3;\n  },\n",
       "\n  save() {\n    return 4;\n  },\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string base = c.head + c.tail;
    const std::string left = c.head + c.left + c.tail;
    const auto result = resolve_file({"appended", c.path, base, left, c.head + c.right + c.tail, ""});
    EXPECT_TRUE(result.all_resolved) << (result.escalations.empty() ? "" : result.escalations.back().reason);
    // Left unit, right unit, then the tail once. The additions have lines in common, such as the
    // blank line that opens each and, outside Python, the closing brace; these must be repeated
    // for each unit instead of shared.
    EXPECT_EQ(result.merged_content, c.head + c.left + c.right + c.tail);
    // Same place and same left side as before; only the name now clashes, so the refusal can be
    // put down to that.
    const auto same = resolve_file({"same name", c.path, base, left, c.head + c.same_name + c.tail, ""});
    EXPECT_FALSE(same.all_resolved);
  }
}

// Lists both sides extended: entries after a comma each side put on the last
// one, pattern files with a line both added, list items of one shape.
TEST(RuleResolver, ListsBothSidesExtended) {
  const std::string deps = "{\n  \"deps\": {\n    \"a\": \"1\"\n  }\n}\n";
  // Gives the file with a comma put after the entry "a" and new entries behind it. Both sides thus
  // change the old last line in the same way, and the entries passed in must bring any commas they
  // need between them.
  const auto with = [](const std::string& entries) { return "{\n  \"deps\": {\n    \"a\": \"1\",\n" + entries + "  }\n}\n"; };
  // Two more arguments look just like two more list entries; which one it is depends on what opens
  // the bracket, here a call.
  const std::string call = "run(\n    first\n)\n";
  // In the comma lists each side's last entry lacks the separator, so joining takes more than
  // placing lines: in the first row "2" must gain a comma once "c" follows it. The same goes for
  // closing marks: the ";" after PRO(10) becomes a comma and TEAM(20) keeps its own, and the
  // X-macro needs a "\" after X(IO, 1) but none after the last entry. In the ignore files the line
  // both sides add appears once.
  const std::vector<FileCase> merged = {
      {"json entries", "package.json", deps, with("    \"b\": \"2\"\n"), with("    \"c\": \"3\"\n"),
       with("    \"b\": \"2\",\n    \"c\": \"3\"\n")},
      {"json array values", "f.json", "[\n  1\n]\n", "[\n  1,\n  2\n]\n", "[\n  1,\n  3\n]\n", "[\n  1,\n  2,\n  3\n]\n"},
      {"json nested entries", "f.json", deps, with("    \"b\": {\n      \"x\": 1\n    }\n"),
       with("    \"c\": {\n      \"x\": 2\n    }\n"),
       with("    \"b\": {\n      \"x\": 1\n    },\n    \"c\": {\n      \"x\": 2\n    }\n")},
      {"python dict entries", "m.py", "X = {\n    \"a\": 1\n}\n", "X = {\n    \"a\": 1,\n    \"b\": 2\n}\n",
       "X = {\n    \"a\": 1,\n    \"c\": 3\n}\n", "X = {\n    \"a\": 1,\n    \"b\": 2,\n    \"c\": 3\n}\n"},
      {"ignore patterns sharing a first line", ".gitignore", "a/\n", "a/\ndist/\n.env\n", "a/\ndist/\ncov/\n",
       "a/\ndist/\n.env\ncov/\n"},
      {"ignore patterns sharing a last line", ".dockerignore", "a/\n", "a/\n.env\ndist/\n", "a/\ncov/\ndist/\n",
       "a/\n.env\ncov/\ndist/\n"},
      {"yaml list items of one shape", "ci.yml", "steps:\n  - name: a\n    run: a\n",
       "steps:\n  - name: a\n    run: a\n  - name: b\n    run: b\n", "steps:\n  - name: a\n    run: a\n  - name: c\n    run: c\n",
       "steps:\n  - name: a\n    run: a\n  - name: b\n    run: b\n  - name: c\n    run: c\n"},
      // an enumeration's members, the last without a comma or ending the
      // constants with ";", and an X-macro's entries parted by "\"
      {"c enum members", "c.h", "enum c {\n    RED\n};\n", "enum c {\n    RED,\n    BLUE\n};\n",
       "enum c {\n    RED,\n    CYAN = 4\n};\n", "enum c {\n    RED,\n    BLUE,\n    CYAN = 4\n};\n"},
      {"java enum constants", "P.java", "enum P {\n    FREE(0);\n\n    P(int p) {}\n}\n",
       "enum P {\n    FREE(0),\n    PRO(10);\n\n    P(int p) {}\n}\n", "enum P {\n    FREE(0),\n    TEAM(20);\n\n    P(int p) {}\n}\n",
       "enum P {\n    FREE(0),\n    PRO(10),\n    TEAM(20);\n\n    P(int p) {}\n}\n"},
      {"x-macro entries", "e.h", "#define E(X) \\\n    X(OK, 0)\n", "#define E(X) \\\n    X(OK, 0) \\\n    X(IO, 1)\n",
       "#define E(X) \\\n    X(OK, 0) \\\n    X(NOMEM, 2)\n", "#define E(X) \\\n    X(OK, 0) \\\n    X(IO, 1) \\\n    X(NOMEM, 2)\n"},
      // a SQL VALUES list's rows, the last ending the statement, and the
      // tuples of an Elixir list
      {"sql values rows", "seed.sql", "INSERT INTO r (id, n) VALUES\n    (1, 'a');\n",
       "INSERT INTO r (id, n) VALUES\n    (1, 'a'),\n    (2, 'b');\n", "INSERT INTO r (id, n) VALUES\n    (1, 'a'),\n    (3, 'c');\n",
       "INSERT INTO r (id, n) VALUES\n    (1, 'a'),\n    (2, 'b'),\n    (3, 'c');\n"},
      {"elixir deps", "mix.exs", "  [\n    {:a, \"~> 1.0\"}\n  ]\n", "  [\n    {:a, \"~> 1.0\"},\n    {:b, \"~> 2.0\"}\n  ]\n",
       "  [\n    {:a, \"~> 1.0\"},\n    {:c, \"~> 3.0\"}\n  ]\n",
       "  [\n    {:a, \"~> 1.0\"},\n    {:b, \"~> 2.0\"},\n    {:c, \"~> 3.0\"}\n  ]\n"},
  };
  expect_merged(merged);
  // Close to the rows above, but joining would change or break the file. BLUE = 1 and CYAN = 1
  // have different names and still clash over the value. The rows after SELECT f( look like those
  // of a VALUES list but belong to another kind of statement. An entry left open would swallow
  // whatever is joined after it.
  const std::vector<FileCase> refused = {
      {"json key added twice", "package.json", deps, with("    \"b\": \"2\"\n"), with("    \"b\": \"3\"\n"), ""},
      // a comma also parts a call's arguments: two added there are no list
      {"arguments of a call", "m.py", call, "run(\n    first,\n    second\n)\n", "run(\n    first,\n    third\n)\n", ""},
      {"entry left open", "f.json", deps, with("    \"b\": {\n"), with("    \"c\": 3\n"), ""},
      {"one key in one yaml mapping", "c.yml", "server:\n  host: a\n", "server:\n  host: a\n  port: 1\n",
       "server:\n  host: a\n  port: 2\n", ""},
      // one member, or one value, given by both; a C call's arguments
      {"one enum member added twice", "c.h", "enum c {\n    RED\n};\n", "enum c {\n    RED,\n    BLUE = 2\n};\n",
       "enum c {\n    RED,\n    BLUE = 3\n};\n", ""},
      {"one enum value taken twice", "c.h", "enum c {\n    RED = 0\n};\n", "enum c {\n    RED = 0,\n    BLUE = 1\n};\n",
       "enum c {\n    RED = 0,\n    CYAN = 1\n};\n", ""},
      {"one x-macro entry added twice", "e.h", "#define E(X) \\\n    X(OK, 0)\n",
       "#define E(X) \\\n    X(OK, 0) \\\n    X(IO, 1)\n", "#define E(X) \\\n    X(OK, 0) \\\n    X(IO, 2)\n", ""},
      {"one sql row key added twice", "seed.sql", "INSERT INTO r (id, n) VALUES\n    (1, 'a');\n",
       "INSERT INTO r (id, n) VALUES\n    (1, 'a'),\n    (2, 'b');\n", "INSERT INTO r (id, n) VALUES\n    (1, 'a'),\n    (2, 'c');\n", ""},
      {"rows of another statement", "seed.sql", "SELECT f(\n    (1, 'a');\n",
       "SELECT f(\n    (1, 'a'),\n    (2, 'b');\n", "SELECT f(\n    (1, 'a'),\n    (3, 'c');\n", ""},
      {"one elixir dep added twice", "mix.exs", "  [\n    {:a, \"~> 1.0\"}\n  ]\n",
       "  [\n    {:a, \"~> 1.0\"},\n    {:b, \"~> 2.0\"}\n  ]\n", "  [\n    {:a, \"~> 1.0\"},\n    {:b, \"~> 2.1\"}\n  ]\n", ""},
      {"c call arguments", "s.c", "int f(void) {\n    return g(\n        a\n    );\n}\n",
       "int f(void) {\n    return g(\n        a,\n        b\n    );\n}\n", "int f(void) {\n    return g(\n        a,\n        c\n    );\n}\n", ""},
  };
  for (const auto& c : refused) {
    const auto result = resolve_file(c);
    EXPECT_FALSE(result.all_resolved) << c.name << ":\n" << result.merged_content;
  }
}

// A block one side wrapped and the other edited: the edit inside the
// wrapper, re-indented; an edit that might belong outside it is refused.
TEST(RuleResolver, WrappedBlockTakesTheEditInside) {
  // In both languages the edit touches the line inside the loop, while the other side only pushes
  // the whole loop one level deeper.
  const std::string py = "def run(xs):\n    for x in xs:\n        go(x)\n    return 1\n";
  const std::string go = "func run(xs []int) {\n\tfor _, x := range xs {\n\t\tgo1(x)\n\t}\n}\n";
  // Lines the edit adds before the wrapped lines stay before the wrapper;
  // lines added between them run between them, inside it.
  const std::string lock = "def put(k, v):\n    d[k] = v\n    n.append(k)\n";
  // The two statements of lock one level deeper, under with lock:. Their text is the same apart
  // from the indentation, so the wrapped lines can still be matched to the base.
  const std::string locked = "def put(k, v):\n    with lock:\n        d[k] = v\n        n.append(k)\n";
  // An added line goes inside or outside by its neighbours: assert k stands before the first
  // wrapped line and stays at 4 spaces above with lock:, while the if between the two wrapped
  // lines moves from 4 to 8 spaces and its return from 8 to 12. In the Python try row the edited
  // call and log(x) go from 8 to 12.
  const std::vector<FileCase> merged = {
      {"line added before", "p.py", lock, locked, "def put(k, v):\n    assert k\n    d[k] = v\n    n.append(k)\n",
       "def put(k, v):\n    assert k\n    with lock:\n        d[k] = v\n        n.append(k)\n"},
      {"lines added between", "p.py", lock, locked,
       "def put(k, v):\n    d[k] = v\n    if v is None:\n        return\n    n.append(k)\n",
       "def put(k, v):\n    with lock:\n        d[k] = v\n        if v is None:\n            return\n        n.append(k)\n"},
      {"python try", "m.py", py,
       "def run(xs):\n    try:\n        for x in xs:\n            go(x)\n    except OSError:\n        pass\n    return 1\n",
       "def run(xs):\n    for x in xs:\n        go(x, 2)\n        log(x)\n    return 1\n",
       "def run(xs):\n    try:\n        for x in xs:\n            go(x, 2)\n            log(x)\n    except OSError:\n"
       "        pass\n    return 1\n"},
      {"go if", "m.go", go, "func run(xs []int) {\n\tif xs != nil {\n\t\tfor _, x := range xs {\n\t\t\tgo1(x)\n\t\t}\n\t}\n}\n",
       "func run(xs []int) {\n\tfor _, x := range xs {\n\t\tgo2(x)\n\t}\n}\n",
       "func run(xs []int) {\n\tif xs != nil {\n\t\tfor _, x := range xs {\n\t\t\tgo2(x)\n\t\t}\n\t}\n}\n"},
      // a wrapped line itself edited, first or last: the edit in its place
      {"first wrapped line edited", "p.py", lock, locked, "def put(k, v):\n    d[k] = v or 0\n    n.append(k)\n",
       "def put(k, v):\n    with lock:\n        d[k] = v or 0\n        n.append(k)\n"},
      {"last wrapped line edited", "p.py", lock, locked, "def put(k, v):\n    d[k] = v\n    n.append(k)  # kept\n",
       "def put(k, v):\n    with lock:\n        d[k] = v\n        n.append(k)  # kept\n"},
  };
  for (const auto& c : merged) {
    for (const bool swapped : {false, true}) {
      // A copy, because the table is const and the sides are exchanged for the second run. One
      // expected text serves both runs: which side wrapped the block must have no effect.
      FileCase one = c;
      if (swapped) std::swap(one.left, one.right);
      const auto result = resolve_file(one);
      EXPECT_TRUE(result.all_resolved) << c.name << ": "
                                       << (result.escalations.empty() ? "" : result.escalations.back().reason);
      EXPECT_EQ(result.merged_content, c.expected) << c.name;
    }
  }
  // Here an added statement has two possible places, and the program would behave differently in
  // each. Take done() after the loop: inside the try an OSError from it would be swallowed, after
  // the try it would not.
  const std::vector<FileCase> refused = {
      // a statement added after the loop: inside the "try" or after it?
      {"statement added at the block's level", "m.py", py,
       "def run(xs):\n    try:\n        for x in xs:\n            go(x)\n    except OSError:\n        pass\n    return 1\n",
       "def run(xs):\n    for x in xs:\n        go(x, 2)\n    done()\n    return 1\n", ""},
      // the same at the body's end: the wrapped lines written as the base
      // had them would leave the "try" empty
      {"statement appended after the wrapped lines", "f.py", "def f():\n    a()\n    b()\n",
       "def f():\n    try:\n        a()\n        b()\n    except E:\n        pass\n", "def f():\n    a()\n    b()\n    c()\n",
       ""},
      // the first or last wrapped line replaced by two: is one of them
      // before or after the block?
      {"first line replaced by two", "p.py", lock, locked, "def put(k, v):\n    check(k)\n    d[k] = v or 0\n    n.append(k)\n", ""},
      {"last line replaced by two", "p.py", lock, locked, "def put(k, v):\n    d[k] = v\n    n.append(k, 1)\n    done()\n", ""},
  };
  // The streamed call runs only if the check fails, so a passing case is resolved once.
  for (const auto& c : refused) EXPECT_FALSE(resolve_file(c).all_resolved) << c.name << ":\n" << resolve_file(c).merged_content;
}

TEST(RuleResolver, ExtractAdditions) {
  // Lines are matched without their indentation and one for one: the base's single a is used up by
  // the first a, so " a" counts as added, while in the next check "  a" finds a partner in the
  // base and only b is left.
  EXPECT_EQ(extract_additions({"a", " a", "b"}, {"a"}), (Lines{" a", "b"}));
  EXPECT_EQ(extract_additions({"  a", "b"}, {"a", "a"}), (Lines{"b"}));
  // Nothing is composed when neither side adds a line, nor, in the next check, when the right side
  // lost the base line a: the rule needs both sides to keep the base.
  EXPECT_FALSE(try_additive_composition({"a"}, {"a"}, {"a"}, true));
  EXPECT_FALSE(try_additive_composition({"a"}, {"a", "x"}, {"y"}, true));
  // Repeats inside one side are real and stay; it is an addition the other side makes as well that
  // is kept once, as the ladder's rows show.
  EXPECT_EQ(try_additive_composition({"a"}, {"a"}, {"a", "z", "z"}, true), (Lines{"a", "z", "z"}));
}

}  // namespace
}  // namespace zorv
