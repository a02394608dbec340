/*
 * Drives the conflict patterns with small texts and compares the exact merged text, confidence,
 * explanation and warnings they give. Most tests take the same path: a path picks the analyzer,
 * which parses base, left and right into units, and a pattern then either matches and proposes a
 * resolution or declines. The registry tests run several patterns over one conflict and grade the
 * best proposal against two thresholds. The import helper tests work on single statements, below
 * the level of a conflict. Two tests pass merged imports to rustc or node when these are
 * installed. No test depends on state left by another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/patterns/additive.hpp"
#include "core/convergence/patterns/definitions.hpp"
#include "core/convergence/patterns/eof_append.hpp"
#include "core/convergence/patterns/import_utils.hpp"
#include "core/convergence/patterns/imports.hpp"
#include "core/convergence/patterns/pattern.hpp"
#include "core/convergence/patterns/superset.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using namespace import_utils;

// The conflict type is whatever the test passes; it is not worked out from the three texts. Many
// tests pass an empty base and still get the default BothModified, so a test that needs
// BothInserted has to say so.
ClassifiedConflict conflict(const std::string& path, const std::string& base, const std::string& left,
                            const std::string& right, ConflictType type = ConflictType::BothModified) {
  // The path serves to pick the analyzer and is not stored in the conflict, so names such as
  // "a.py" need no file on disk.
  auto a = analyzer_for_path(path);
  ClassifiedConflict c;
  c.region.base_units = a->parse_structure(base);
  c.region.left_units = a->parse_structure(left);
  c.region.right_units = a->parse_structure(right);
  c.conflict_type = type;
  // The flag is kept in step with the type here, because the registry looks at it on its own: the
  // end of GradesTheBestProposal sets it without changing the type.
  c.delete_vs_modify = type == ConflictType::DeleteVsModify;
  return c;
}

// Makes a unit by hand, without an analyzer, so that a test can fix the exact kind, indentation
// and name, or add metadata afterwards. Without a name argument the unit stays unnamed, which the
// definitions pattern treats differently from a named one.
StructuralUnit pattern_unit(UnitKind kind, std::string content, std::optional<std::string> name = std::nullopt) {
  StructuralUnit u;
  u.kind = kind;
  u.content = std::move(content);
  u.name = std::move(name);
  return u;
}

// A pattern with a fixed answer, for the registry's rules.
class FixedPattern final : public Pattern {
 public:
  // A confidence of nullopt makes a pattern that matches and then declines in resolve(); passing
  // false for matches makes one that is to be skipped before resolve() matters.
  FixedPattern(std::string name, std::optional<double> confidence, bool matches = true)
      : name_(std::move(name)), confidence_(confidence), matches_(matches) {}
  std::string name() const override { return name_; }
  std::vector<ConflictType> applies_to() const override { return {ConflictType::BothModified}; }
  bool matches(const ClassifiedConflict&) const override { return matches_; }
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict&) const override {
    if (!confidence_) return std::nullopt;
    ResolutionProposal p;
    p.strategy = name_;
    p.confidence = *confidence_;
    return p;
  }

 private:
  std::string name_;
  std::optional<double> confidence_;
  bool matches_;
};

// Takes ownership of the patterns, so callers move their vector in and build a new one for each
// registry.
PatternRegistry registry_of(std::vector<std::unique_ptr<Pattern>> patterns) {
  PatternRegistry r;
  r.patterns = std::move(patterns);
  // Both bounds are inclusive, as the cases below show: 0.85 is applied, 0.6 is suggested and 0.59
  // is no match. Expected confidences elsewhere in these tests are chosen around these two
  // numbers.
  r.auto_apply_threshold = 0.85;
  r.suggestion_threshold = 0.6;
  return r;
}

// The highest confidence wins whatever its position, and position decides between equals. The
// grade then comes from the winner's confidence alone.
TEST(PatternRegistry, GradesTheBestProposal) {
  ClassifiedConflict c;
  c.conflict_type = ConflictType::BothModified;
  struct Case {
    std::vector<std::optional<double>> confidences;
    PatternOutcome::Kind kind;
    std::string winner;
  };
  const std::vector<Case> cases = {
      {{0.7, 0.7}, PatternOutcome::Kind::Suggestion, "p0"},  // tie: the earlier pattern
      {{0.7, 0.9}, PatternOutcome::Kind::AutoApply, "p1"},   // a later, higher one still wins
      {{0.85}, PatternOutcome::Kind::AutoApply, "p0"},
      {{0.6}, PatternOutcome::Kind::Suggestion, "p0"},
      {{0.59}, PatternOutcome::Kind::NoMatch, ""},
      {{std::nullopt, 0.8}, PatternOutcome::Kind::Suggestion, "p1"},  // a decline is passed over
      {{}, PatternOutcome::Kind::NoMatch, ""},
  };
  for (const auto& cs : cases) {
    std::vector<std::unique_ptr<Pattern>> ps;
    for (std::size_t i = 0; i < cs.confidences.size(); ++i)
      ps.push_back(std::make_unique<FixedPattern>("p" + std::to_string(i), cs.confidences[i]));
    auto out = registry_of(std::move(ps)).evaluate(c);
    EXPECT_EQ(out.kind, cs.kind);
    // A proposal below the suggestion threshold is not handed out at all: with 0.59 a pattern did
    // resolve, yet the outcome carries no proposal.
    EXPECT_EQ(out.proposal.has_value(), cs.kind != PatternOutcome::Kind::NoMatch);
    if (out.proposal) {
      EXPECT_EQ(out.proposal->strategy, cs.winner);
    }
  }

  // Not matching, or a conflict type outside applies_to, skips the pattern.
  std::vector<std::unique_ptr<Pattern>> ps;
  // At 0.99 this pattern would win if its matches() were not asked, so "yes" with its lower 0.7
  // shows that it was skipped.
  ps.push_back(std::make_unique<FixedPattern>("no", 0.99, false));
  ps.push_back(std::make_unique<FixedPattern>("yes", 0.7));
  EXPECT_EQ(registry_of(std::move(ps)).evaluate(c).proposal->strategy, "yes");
  // FixedPattern applies to BothModified alone, so these types have to yield no match even at
  // 0.99.
  for (auto type : {ConflictType::Clean, ConflictType::LeftOnly, ConflictType::RightOnly, ConflictType::BothDeleted,
                    ConflictType::BothInserted}) {
    ClassifiedConflict other = c;
    other.conflict_type = type;
    std::vector<std::unique_ptr<Pattern>> one;
    one.push_back(std::make_unique<FixedPattern>("p", 0.99));
    EXPECT_EQ(registry_of(std::move(one)).evaluate(other).kind, PatternOutcome::Kind::NoMatch);
  }
  // The type stays BothModified, which applies_to accepts, so it is the flag alone that keeps the
  // pattern from being used here.
  ClassifiedConflict dvm = c;
  dvm.delete_vs_modify = true;
  std::vector<std::unique_ptr<Pattern>> one;
  one.push_back(std::make_unique<FixedPattern>("p", 0.99));
  EXPECT_EQ(registry_of(std::move(one)).evaluate(dvm).kind, PatternOutcome::Kind::NoMatch);
}

// The order is part of the contract: on equal confidence the earlier pattern wins, so moving one
// in the list can change which resolution is chosen.
TEST(PatternRegistry, StandardPatternsInOrder) {
  auto ps = standard_patterns();
  std::vector<std::string> names;
  for (const auto& p : ps) names.push_back(p->name());
  EXPECT_EQ(names, (std::vector<std::string>{"import_accumulation", "non_overlapping_definitions",
                                             "additive_composition", "superset_containment", "eof_append"}));
  // Appends at the end of a file: eof_append's 0.92 beats additive's 0.88.
  auto r = registry_of(standard_patterns());
  auto out = r.evaluate(conflict("a.txt", "a\n", "a\nb\n", "a\nc\n"));
  ASSERT_EQ(out.kind, PatternOutcome::Kind::AutoApply);
  EXPECT_EQ(out.proposal->strategy, "eof_append");
  EXPECT_DOUBLE_EQ(out.proposal->confidence, 0.92);
  // Only superset containment applies: a suggestion, never applied.
  auto sup = r.evaluate(conflict("a.txt", "", "a\nb\nc\n", "a\nc\n", ConflictType::BothInserted));
  // The superset test further down gets 0.82 for the same two texts, which lies between the
  // thresholds of 0.6 and 0.85.
  EXPECT_EQ(sup.kind, PatternOutcome::Kind::Suggestion);
  EXPECT_EQ(sup.proposal->strategy, "superset_containment");
}

TEST(ImportUtils, LanguageModuleAndNames) {
  // The language is guessed from the statement's text, so small differences decide: a quoted path
  // after import means Go, a bare word means Python, and a quoted source after from means
  // TypeScript. An incomplete "from a" stays Unknown instead of being taken for Python.
  const std::vector<std::pair<std::string, Language>> langs = {
      {"import os", Language::Python},           {"from a import b", Language::Python},
      {"from a", Language::Unknown},             {"use std::io;", Language::Rust},
      {"extern crate foo;", Language::Rust},     {"import \"fmt\"", Language::Go},
      {"import (", Language::Go},                {"import { a } from './b'", Language::TypeScript},
      {"import React from \"react\"", Language::TypeScript},
      {"const x = require('y')", Language::TypeScript},
      {"export * from './x'", Language::TypeScript}, {"#include <x>", Language::Unknown},
      {"", Language::Unknown},
  };
  for (const auto& [t, lang] : langs) EXPECT_EQ(detect_lang_from_content(t), lang) << t;

  // The metadata goes before the text. "import os" alone would read as Python, but a recorded
  // language the helpers do not handle gives Unknown and does not fall back to guessing.
  auto java = pattern_unit(UnitKind::Import, "import os");
  java.metadata["import_lang"] = "java";
  EXPECT_EQ(detect_lang(java), Language::Unknown);

  // Recorded names replace those in the text, so z is not reported, while the module is still read
  // from the text.
  auto u = pattern_unit(UnitKind::Import, "from m import z");
  u.metadata["import_names"] = "a, b";
  EXPECT_EQ(parse_import(u).names, (std::vector<std::string>{"a", "b"}));
  // An empty entry means that the import binds no names; it is not treated as a missing entry,
  // which would bring z back.
  u.metadata["import_names"] = "";
  EXPECT_TRUE(parse_import(u).names.empty());
  EXPECT_EQ(parse_import(u).module, "m");

  using V = std::vector<std::string>;
  // What counts as a name differs by language. Python drops the alias (b as c gives b), Rust keeps
  // it and leaves out self, Go gives the path without its alias, and TypeScript keeps the type
  // marker but drops the alias. Rebuilding a statement from such names can therefore lose a
  // binding, which is why AdditiveComposition declines some widened imports.
  EXPECT_EQ(parse_names_from_content("from a import (b as c, d)", Language::Python), (V{"b", "d"}));
  EXPECT_EQ(parse_names_from_content("use a::{self, B as C};", Language::Rust), (V{"B as C"}));
  EXPECT_EQ(parse_names_from_content("import (\n\t\"fmt\"\n\tf \"os\"\n)", Language::Go), (V{"fmt", "os"}));
  EXPECT_EQ(parse_names_from_content("import { A, type B as C } from 'x'", Language::TypeScript),
            (V{"A", "type B"}));
  EXPECT_EQ(parse_module_from_content("import a.b as c", Language::Python), "a.b");
  // Without braces the whole Rust path is the module, last segment included. The merge and
  // preserve checks below have to match this form against a::b::{C}.
  EXPECT_EQ(parse_module_from_content("pub use a::b::C;", Language::Rust), "a::b::C");
  EXPECT_EQ(parse_module_from_content("import `x`", Language::Go), std::nullopt);
}

TEST(ImportUtils, ReconstructMergeAndPreserve) {
  using V = std::vector<std::string>;
  // The last argument is the statement whose style is followed: pub is carried over from it, and
  // the second name makes braces necessary although it had none.
  EXPECT_EQ(reconstruct_import(Language::Rust, "a::b", V{"C", "D"}, "pub use a::b::C;"),
            "pub use a::b::{C, D};");
  // With a single name the original decides about the braces, so an untouched statement comes back
  // exactly as it was written.
  EXPECT_EQ(reconstruct_import(Language::Rust, "a::b", V{"C"}, "use a::b::C;"), "use a::b::C;");
  EXPECT_EQ(reconstruct_import(Language::Rust, "a::b", V{"C"}, "use a::b::{C};"), "use a::b::{C};");
  // The module "(grouped)" stands for Go's block form, where the names are the import paths and
  // each goes on a line of its own.
  EXPECT_EQ(reconstruct_import(Language::Go, "(grouped)", V{"fmt", "os"}, "import ("),
            "import (\n\t\"fmt\"\n\t\"os\"\n)");
  EXPECT_EQ(reconstruct_import(Language::TypeScript, "x", V{"a", "b"}, "import type {a} from 'x';"),
            "import type { a, b } from 'x';");
  // With no names there is nothing to rebuild, so the original statement comes back with its outer
  // spaces trimmed.
  EXPECT_EQ(reconstruct_import(Language::Python, "x", V{}, "  import x  "), "import x");

  auto p = [](const char* t) { return parse_import_content(t); };
  // The arguments are base, left and right.
  EXPECT_EQ(merge_same_module(p("from x import a"), p("from x import a, b"), p("from x import a, c")),
            "from x import a, b, c");
  // The base and the right side have a::b::C as their module, the left has a::b with a list. They
  // still merge, since the last segment of the path is taken as a name under a::b.
  EXPECT_EQ(merge_same_module(p("use a::b::C;"), p("use a::b::{C, D};"), p("use a::b::C;")), "use a::b::{C, D};");

  EXPECT_TRUE(import_is_preserved(p("import os"), p("import os")));
  // The first import is the one that has to survive, the second is where it is looked for. Here a
  // is gone, so the answer is no although the module is the same.
  EXPECT_FALSE(import_is_preserved(p("from x import a, b"), p("from x import b")));
  // A name that moved from a plain path into a list under the same parent still counts as kept.
  // The next check has C under a instead of a::b, which is a different item.
  EXPECT_TRUE(import_is_preserved(p("use a::b::C;"), p("use a::b::{C, D};")));
  EXPECT_FALSE(import_is_preserved(p("use a::b::C;"), p("use a::{C};")));

  // The third import repeats a module already seen for x, so it adds no second conflict.
  auto conflicts = detect_name_conflicts({p("from a import x"), p("from b import x"), p("from a import x")});
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0], (NameConflict{"x", "a", "b"}));
}

TEST(ImportAccumulation, UnionAndConfidence) {
  ImportAccumulation pat;
  // Both sides have os and the right adds sys. The count in the explanation is taken after
  // deduplication: 2 statements, not the 3 that were written.
  auto c = conflict("a.py", "", "import os\n", "import os\nimport sys\n");
  ASSERT_TRUE(pat.matches(c));
  auto p = pat.resolve(c);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->content, "import os\nimport sys");
  EXPECT_EQ(p->explanation, "Union of 2 import statements from both sides (deduplicated)");
  EXPECT_DOUBLE_EQ(p->confidence, 0.95);
  EXPECT_TRUE(p->warnings.empty());

  // Keys are trimmed; the left form is kept.
  ClassifiedConflict indented;
  indented.region.left_units = {pattern_unit(UnitKind::Import, "  import os")};
  indented.region.right_units = {pattern_unit(UnitKind::Import, "import os")};
  EXPECT_EQ(pat.resolve(indented)->content, "  import os");

  // Comments only: matches, then declines.
  auto comments = conflict("a.py", "", "# a\n", "\n# b\n");
  EXPECT_TRUE(pat.matches(comments));
  EXPECT_FALSE(pat.resolve(comments));
  // One ordinary statement beside the imports is enough for the pattern not to match, so x = 1 is
  // never at risk of being dropped by a union.
  EXPECT_FALSE(pat.matches(conflict("a.py", "", "import os\nx = 1\n", "import sys\n")));

  auto lines = [](int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += "import m" + std::to_string(i) + "\n";
    return s;
  };
  struct Size {
    int n;
    double confidence;
  };
  // The values fit 0.95 up to ten imports, then 0.02 less for each further one, with a floor of
  // 0.6. So 15 gives 0.95 - 0.10 = 0.85, 16 gives 0.83, and 28 would give 0.59 and is held at 0.6.
  for (auto [n, want] : std::vector<Size>{{10, 0.95}, {15, 0.85}, {16, 0.83}, {28, 0.6}, {40, 0.6}})
    EXPECT_NEAR(pat.resolve(conflict("a.py", "", lines(0, n), ""))->confidence, want, 1e-12) << n;

  // Two imports would score 0.95 by their number. The name x coming from both a and b brings that
  // down to 0.6, which registry_of's thresholds turn into a suggestion that is not applied.
  auto clash = pat.resolve(conflict("a.py", "", "from a import x\n", "from b import x\nfrom a import x\n"));
  EXPECT_DOUBLE_EQ(clash->confidence, 0.6);
  EXPECT_EQ(clash->warnings,
            (std::vector<std::string>{"Conflicting imports detected — same name imported from different modules"}));
}

// One base import that each side rewrote its own way, binding the same
// names, is one statement changed twice: no union. Rewrites that bind more
// names still make one.
TEST(ImportAccumulation, OneImportChangedTwoWaysIsNoUnion) {
  ImportAccumulation pat;
  // Both sides still bind just glob and differ from the base in the trailing comment alone. A
  // union would import glob twice.
  EXPECT_FALSE(pat.resolve(
      conflict("a.py", "    import glob\n", "    import glob  # kept\n", "    import glob  # needed\n")));
  EXPECT_TRUE(pat.resolve(conflict("a.py", "from typing import Dict\n", "from typing import Dict, List\n",
                                   "from typing import Dict, Set\n")));
}

// A base import one side re-indented (its function re-indented) beside the
// other side's change of it or addition: the union would keep one
// indentation and lose the other side's change. Re-indented alike by both,
// it stays a union.
TEST(ImportAccumulation, ImportReindentedOnOneSideIsNoUnion) {
  ImportAccumulation pat;
  EXPECT_FALSE(pat.resolve(conflict("a.py", "    import glob\n", "        import glob\n", "    import glob  # kept\n")));
  // The other side need not touch the re-indented line: adding std::io at the old indentation is
  // enough to decline, because the result would mix two indentations.
  EXPECT_FALSE(pat.resolve(conflict("a.rs", "    use std::fs;\n", "        use std::fs;\n", "    use std::fs;\n    use std::io;\n")));
  EXPECT_TRUE(pat.resolve(conflict("a.py", "    import glob\n", "        import glob\n        import os\n",
                                   "        import glob\n        import re\n")));
}

TEST(ImportAccumulation, SameModuleBecomesOneStatement) {
  ImportAccumulation pat;
  struct Case {
    std::string path, left, right, want;
  };
  // Merged names come out sorted: w from the right goes before x and y as z from the left, and a
  // list spread over lines becomes one line. Statements that differ in more than their names stay
  // apart, such as import type beside import, pub use beside use, or one with a trailing comment,
  // since one merged line could not be true to both.
  const std::vector<Case> cases = {
      {"a.ts", "import { a, b } from 'm';\n", "import { a, c } from 'm';\n", "import { a, b, c } from 'm';"},
      {"a.ts", "import type { A } from './t';\n", "import type { B } from './t';\nimport { c } from './t';\n",
       "import type { A, B } from './t';\nimport { c } from './t';"},
      {"a.js", "import {\n  x,\n  y as z,\n} from 'm'\n", "import { w } from 'm'\n", "import { w, x, y as z } from 'm'"},
      {"lib.rs", "use std::collections::{HashMap, HashSet};\n", "use std::collections::{BTreeMap, HashMap};\n",
       "use std::collections::{BTreeMap, HashMap, HashSet};"},
      {"lib.rs", "use std::collections::HashMap;\n", "use std::collections::{HashMap, HashSet};\n",
       "use std::collections::{HashMap, HashSet};"},
      {"lib.rs", "pub use a::B;\n", "use a::C;\n", "pub use a::B;\nuse a::C;"},  // visibility differs
      {"a.py", "from x import a\n", "from x import b as c\n", "from x import a, b as c"},
      {"a.py", "from x import a  # noqa\n", "from x import b\n", "from x import a  # noqa\nfrom x import b"},
      {"a.go", "import (\n\t\"fmt\"\n\t\"os\"\n)\n", "import (\n\t\"fmt\"\n\tf \"strings\"\n)\n",
       "import (\n\t\"fmt\"\n\t\"os\"\n\tf \"strings\"\n)"},
      // A default binding joins the named members; a second, different
      // default and a namespace import keep statements of their own.
      {"a.ts", "import React from 'react';\n", "import React, { useState } from 'react';\n",
       "import React, { useState } from 'react';"},
      {"a.ts", "import A from 'm';\n", "import B from 'm';\nimport { c } from 'm';\n",
       "import A, { c } from 'm';\nimport B from 'm';"},
      {"a.ts", "import * as ns from 'm';\n", "import { c } from 'm';\n", "import * as ns from 'm';\nimport { c } from 'm';"},
  };
  for (const auto& cs : cases) {
    // The base is empty, so neither side can have removed a name and the union holds the names of
    // both.
    auto p = pat.resolve(conflict(cs.path, "", cs.left, cs.right, ConflictType::BothInserted));
    ASSERT_TRUE(p) << cs.left;
    EXPECT_EQ(p->content, cs.want) << cs.left << "+" << cs.right;
  }
}

// A name one side stops importing from a module stays out of the union,
// whichever statement of the other side still names it; a nested path is
// an item of a list like any other.
TEST(ImportAccumulation, NameOneSideDropsStaysDropped) {
  ImportAccumulation pat;
  struct Case {
    std::string path, base, left, right, want;
  };
  // In the first case the left drops BTreeMap while the right keeps it and adds VecDeque. BTreeMap
  // is in the base and missing from one side, so it counts as removed, and HashMap and VecDeque
  // remain. In the third case neither side drops anything and both additions are kept.
  const std::vector<Case> cases = {
      {"lib.rs", "use std::collections::{BTreeMap, HashMap};\n", "use std::collections::HashMap;\n",
       "use std::collections::{BTreeMap, HashMap, VecDeque};\n", "use std::collections::{HashMap, VecDeque};"},
      {"lib.rs", "use std::{fs, io, path::Path};\n", "use std::{fs, io};\n",
       "use std::{collections::HashMap, fs, io, path::Path};\n", "use std::{collections::HashMap, fs, io};"},
      {"lib.rs", "use std::{fs, io};\n", "use std::{fs, io, path::Path};\n", "use std::{collections::HashMap, fs, io};\n",
       "use std::{collections::HashMap, fs, io, path::Path};"},
      {"a.py", "from x import a, b\n", "from x import a\n", "from x import a, b, c\n", "from x import a, c"},
      {"a.go", "import (\n\t\"fmt\"\n\t\"os\"\n)\n", "import (\n\t\"fmt\"\n)\n",
       "import (\n\t\"fmt\"\n\t\"os\"\n\t\"strings\"\n)\n", "import (\n\t\"fmt\"\n\t\"strings\"\n)"},
  };
  for (const auto& cs : cases) {
    auto p = pat.resolve(conflict(cs.path, cs.base, cs.left, cs.right));
    ASSERT_TRUE(p) << cs.left;
    EXPECT_EQ(p->content, cs.want) << cs.left << "+" << cs.right;
  }
}

TEST(ImportAccumulation, CommentsStayWithTheirImport) {
  ImportAccumulation pat;
  // The eslint directive acts on the line right after it, so it has to stay directly above the
  // import of b when c is added. The licence lines and the import of a are on both sides and have
  // to appear once.
  auto p = pat.resolve(conflict("a.ts", "",
                                "// Licence: MIT\n// (c) Example\nimport { a } from 'a';\n"
                                "// eslint-disable-next-line no-restricted-imports\nimport b from 'b';\n",
                                "// Licence: MIT\n// (c) Example\nimport { a } from 'a';\nimport c from 'c';\n",
                                ConflictType::BothInserted));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->content,
            "// Licence: MIT\n// (c) Example\nimport { a } from 'a';\n"
            "// eslint-disable-next-line no-restricted-imports\nimport b from 'b';\nimport c from 'c';");

  // A directive on the right side's copy of a shared import is not lost.
  auto q = pat.resolve(conflict("a.py", "", "import os\n", "# noqa: F401\nimport os\nimport sys\n"));
  EXPECT_EQ(q->content, "# noqa: F401\nimport os\nimport sys");
}

// Runs a language's own checker on merged text, when it is installed.
void expect_pattern_accepted(const std::string& tool_check, const std::string& tool, const std::string& file,
                     const std::string& content) {
  int st = 0;
  testing::run_capture("command -v " + tool + " >/dev/null 2>&1", &st);
  // GTEST_SKIP returns from this helper, not from the test that called it. The calls below are the
  // last statement of their tests; anything placed after them would still run.
  if (st != 0) GTEST_SKIP() << tool << " not installed";
  testing::TempDir dir;
  auto path = dir / file;
  testing::write_text(path, content);
  // tool_check goes to the shell as it stands, so it can carry options, and the path is quoted and
  // added at the end. Standard error is joined to the output so that a failure shows the tool's
  // own message.
  auto out = testing::run_capture(tool_check + " '" + path.string() + "' 2>&1", &st);
  EXPECT_EQ(st, 0) << content << "\n" << out;
}

TEST(ImportAccumulation, MergedRustImportsCompile) {
  ImportAccumulation pat;
  auto p = pat.resolve(conflict("lib.rs", "", "use std::collections::{HashMap, HashSet};\n",
                                "use std::collections::{BTreeMap, HashMap};\n", ConflictType::BothInserted));
  ASSERT_TRUE(p);
  // Takes the metadata file rustc writes, and has to stay alive until the check below has run.
  testing::TempDir out;
  // The added function uses all three types, so a name lost in the merge fails to compile, as does
  // HashMap if it is imported twice.
  expect_pattern_accepted("rustc --edition 2021 --crate-type lib --emit=metadata --out-dir '" + out.path().string() + "'",
                  "rustc", "lib.rs",
                  p->content + "\npub fn f() -> (HashMap<u8, u8>, HashSet<u8>, BTreeMap<u8, u8>) { Default::default() }\n");
}

TEST(ImportAccumulation, MergedJavaScriptImportsParse) {
  ImportAccumulation pat;
  auto p = pat.resolve(conflict("a.mjs", "", "import { a, b } from './m.mjs';\nimport D from './m.mjs';\n",
                                "import { a, c } from './m.mjs';\nimport D, { e } from './m.mjs';\n",
                                ConflictType::BothInserted));
  ASSERT_TRUE(p);
  // With --check node parses the file without running it, so ./m.mjs need not exist. The .mjs name
  // makes it a module, where binding a or D twice is a syntax error.
  expect_pattern_accepted("node --check", "node", "a.mjs", p->content + "\nconsole.log(a, b, c, e, D);\n");
}

TEST(NonOverlappingDefinitions, ComposesBothSides) {
  NonOverlappingDefinitions pat;
  auto c = conflict("a.py", "", "def a():\n    return 1\n", "def b():\n    return 2\n", ConflictType::BothInserted);
  ASSERT_TRUE(pat.matches(c));
  auto p = pat.resolve(c);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->content, "def a():\n    return 1\n\ndef b():\n    return 2");
  EXPECT_EQ(p->explanation, "Composed 2 non-overlapping definitions from both sides (left: [a], right: [b])");
  EXPECT_DOUBLE_EQ(p->confidence, 0.92);

  // Both sides define a, so the definitions overlap and the pattern declines even though the
  // bodies are short.
  EXPECT_FALSE(pat.resolve(conflict("a.py", "", "def a(): pass\n", "def a(): return 1\n")));
  // One-line constants stand together, as in a namespace or a block of them.
  auto consts = pat.resolve(conflict("a.ts", "", "export const A = 1;\n", "export const B = 2;\n", ConflictType::BothInserted));
  ASSERT_TRUE(consts);
  EXPECT_EQ(consts->content, "export const A = 1;\nexport const B = 2;");

  ClassifiedConflict mixed;
  // The two comments differ in indentation alone and count as the same one. The right's statement
  // has the same text too, but it is not a comment, so it is kept.
  mixed.region.left_units = {pattern_unit(UnitKind::Comment, "# same"), pattern_unit(UnitKind::Blank, ""),
                             pattern_unit(UnitKind::Definition, "def x(): pass", "x")};
  mixed.region.right_units = {pattern_unit(UnitKind::Comment, "  # same"), pattern_unit(UnitKind::Statement, "# same"),
                              pattern_unit(UnitKind::Blank, "\n"), pattern_unit(UnitKind::Definition, "f = 1"),
                              pattern_unit(UnitKind::Definition, "def y(): pass", "y")};
  auto m = pat.resolve(mixed);
  ASSERT_TRUE(m);
  // Each side's units as it wrote them, one blank line put between the two
  // sides where neither has one; the right's comment the left already has
  // is kept once, its blank line kept.
  EXPECT_EQ(m->content, "# same\n\ndef x(): pass\n\n# same\n\n\nf = 1\ndef y(): pass");
  // The unnamed definition f = 1 is in the content but is neither counted nor listed here.
  EXPECT_EQ(m->explanation, "Composed 2 non-overlapping definitions from both sides (left: [x], right: [y])");

  // The prefix keeps the names of the two sides apart; a shared name would make the pattern
  // decline before any confidence is given.
  auto defs = [](int n, const char* prefix) {
    std::vector<StructuralUnit> out;
    for (int i = 0; i < n; ++i) out.push_back(pattern_unit(UnitKind::Definition, "d", prefix + std::to_string(i)));
    return out;
  };
  // The values fit 0.92 less 0.02 for each definition beyond three, with a floor of 0.8: 4 gives
  // 0.90, 7 gives 0.84, and 12 would give 0.74 and is held at 0.8. An odd total such as 7 is split
  // into 3 and 4.
  for (auto [n, want] : std::vector<std::pair<int, double>>{{4, 0.90}, {7, 0.84}, {9, 0.8}, {12, 0.8}}) {
    ClassifiedConflict big;
    big.region.left_units = defs(n / 2, "l");
    big.region.right_units = defs(n - n / 2, "r");
    EXPECT_NEAR(pat.resolve(big)->confidence, want, 1e-12) << n;
  }
}

// Regions where one side kept base text that the other side changed next to
// it: writing both sides would keep what one side replaced, lose a
// re-indentation, or bring back a removed import.
TEST(Patterns, WhatOneSideNoLongerHasStaysGone) {
  struct Case {
    const char* name;
    std::string path, base, left, right;
    std::string want;  // empty: every pattern declines
  };
  const std::vector<Case> cases = {
      // the appended function follows the edited lines, which stay in theirs
      {"body line edited, function appended", "a.py", "    return 1\n", "    return 2\n",
       "    return 1\n\ndef g():\n    return 3\n", "    return 2\n\ndef g():\n    return 3"},
      {"function replaced, function appended", "a.py", "def f():\n    return 1\n", "def f2():\n    return 1\n",
       "def f():\n    return 1\n\ndef g():\n    return 3\n", "def f2():\n    return 1\n\ndef g():\n    return 3"},
      {"body line edited, body line appended", "a.py", "    return 1\n", "    return 2\n",
       "    return 1\n    log()\n", ""},
      {"body line edited, method appended", "a.py", "        return 1\n", "        return 2\n",
       "        return 1\n\n    def g(self):\n        return 3\n", ""},
      {"block opened, function appended", "a.py", "    return 1\n", "    if x:\n", "    return 1\n\ndef g():\n    pass\n",
       ""},
      {"same function on both sides", "a.py", "    return 1\n", "    return 2\n\ndef g():\n    pass\n",
       "    return 1\n\ndef g():\n    return 3\n", ""},
      {"line edited, line appended", "a.txt", "x\n", "y\n", "x\nz\n", ""},
      {"statement re-indented, statement appended", "a.py", "x = 1\n", "    x = 1\ny = 2\n", "x = 1\nz = 3\n", ""},
      {"import replaced, import added", "a.py", "import os\n", "import sys\n", "import os\nimport re\n",
       "import sys\nimport re"},
      {"import narrowed, import added", "a.py", "from x import a, b\n", "from x import a\n",
       "from x import a, b\nimport re\n", "from x import a\nimport re"},
      {"same import widened on both sides", "a.py", "from x import a\n", "from x import a, b\n",
       "from x import a, c\n", "from x import a, b, c"},
      {"blank line opening both sides", "a.py", "", "\nimport sys\n", "\nimport json\n", "\nimport sys\nimport json"},
  };
  // The patterns are asked one by one instead of through a registry, so each of them that is
  // confident enough has to give the wanted text, not just the one that would win.
  const auto patterns = standard_patterns();
  for (const auto& c : cases) {
    for (const bool swapped : {false, true}) {
      const auto conf = conflict(c.path, c.base, swapped ? c.right : c.left, swapped ? c.left : c.right);
      std::optional<std::string> got;
      for (const auto& pat : patterns) {
        // The same two conditions the registry sets, matches() and applies_to, are repeated here
        // because the registry is bypassed.
        if (!pat->matches(conf)) continue;
        auto types = pat->applies_to();
        if (std::find(types.begin(), types.end(), conf.conflict_type) == types.end()) continue;
        auto p = pat->resolve(conf);
        // 0.85 is registry_of's bound for applying a result unasked. Anything lower would be a
        // suggestion at most, so it neither breaks a case that should decline nor satisfies one
        // that needs an answer.
        if (!p || p->confidence < 0.85) continue;
        EXPECT_FALSE(c.want.empty()) << c.name << (swapped ? " (swapped)" : "") << ": " << pat->name() << " gave "
                                     << p->content;
        // Swapping the sides can swap the order of what they added, so the text is compared for
        // the written order alone. The swapped run still checks whether there is an answer.
        if (!c.want.empty() && !swapped) {
          EXPECT_EQ(p->content, c.want) << c.name << ": " << pat->name();
        }
        got = p->content;
      }
      if (!c.want.empty()) {
        EXPECT_TRUE(got) << c.name << (swapped ? " (swapped)" : "");
      }
    }
  }
}

TEST(AdditiveComposition, BaseKeptAndAdditionsComposed) {
  AdditiveComposition pat;
  auto p = pat.resolve(conflict("a.py", "x = 1\n", "x = 1\ny = 2\n", "x = 1\nz = 3\n"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->content, "x = 1\ny = 2\nz = 3");
  EXPECT_EQ(p->explanation, "Both sides preserved base content; composed 1 left additions + 1 right additions");
  EXPECT_DOUBLE_EQ(p->confidence, 0.88);

  // The left changed x = 1 itself, so the base is not kept and adding lines is not all that
  // happened. Below, two sides equal to the base have nothing to compose, and a side that dropped
  // a base import has not kept it either.
  EXPECT_FALSE(pat.resolve(conflict("a.py", "x = 1\n", "x = 2\ny = 2\n", "x = 1\n")));
  EXPECT_FALSE(pat.resolve(conflict("a.py", "x = 1\n", "x = 1\n", "x = 1\n")));
  EXPECT_FALSE(pat.resolve(conflict("a.py", "from x import a\n", "y = 1\n", "from x import a\n")));

  // A base import that gained a name counts as kept, in its wider form. It is reported as an
  // extension and not as an addition, hence 0 left additions beside the right's y = 2.
  auto widened = pat.resolve(conflict("a.py", "from x import a\n", "from x import a, b\n", "from x import a\ny = 2\n"));
  ASSERT_TRUE(widened);
  EXPECT_EQ(widened->content, "from x import a, b\ny = 2");
  EXPECT_DOUBLE_EQ(widened->confidence, 0.88);
  EXPECT_EQ(widened->explanation,
            "Both sides preserved base content (including 1 import extension(s)); composed 0 left additions + 1 right "
            "additions");
  // With an extension and no added lines the confidence is 0.9, a little above the 0.88 given once
  // y = 2 is added.
  auto only = pat.resolve(conflict("a.py", "from x import a\n", "from x import a, b\n", "from x import a\n"));
  EXPECT_DOUBLE_EQ(only->confidence, 0.9);

  // A widened import is rebuilt from module and names only where that keeps
  // every binding; otherwise the pattern declines.
  struct Widen {
    std::string path, base, left, want;
  };
  const std::vector<Widen> widen = {
      {"a.ts", "import { a } from 'x';\n", "import { a, b } from 'x';\n", "import { a, b } from 'x';"},
      {"a.ts", "import R, { a } from 'x';\n", "import R, { a, b } from 'x';\n", ""},
      {"a.py", "from x import a as b\n", "from x import a as b, c\n", ""},
      {"a.py", "from x import a  # noqa\n", "from x import a, c  # noqa\n", ""},
      {"lib.rs", "use a::b::C as D;\n", "use a::b::{C as D, E};\n", ""},
      {"lib.rs", "use a::{b::{C, D}};\n", "use a::{b::{C, D}, E};\n", ""},
      {"m.go", "import (\n\t\"os\"\n)\n", "import (\n\t\"fmt\"\n\t\"os\"\n)\n", "import (\n\t\"fmt\"\n\t\"os\"\n)"},
      {"m.go", "import (\n\tf \"fmt\"\n)\n", "import (\n\tf \"fmt\"\n\t\"os\"\n)\n", ""},
  };
  for (const auto& w : widen) {
    // The right side equals the base, so the widened import on the left is the only change. An
    // empty want means that the pattern has to decline: for Python's a as b, c the parsed names
    // are a and c, and a rebuilt statement would no longer bind b.
    auto got = pat.resolve(conflict(w.path, w.base, w.left, w.base));
    if (w.want.empty()) {
      EXPECT_FALSE(got) << w.left;
    } else {
      ASSERT_TRUE(got) << w.left;
      EXPECT_EQ(got->content, w.want);
    }
  }

  // Same addition on both sides: once in the content, twice in the counts.
  auto twice = pat.resolve(conflict("a.py", "x = 1\n\n", "x = 1\n\nw = 0\n", "x = 1\n\nw = 0\n"));
  EXPECT_EQ(twice->content, "x = 1\n\nw = 0");
  EXPECT_EQ(twice->explanation, "Both sides preserved base content; composed 1 left additions + 1 right additions");

  // Starts with the base line so that it counts as kept; different prefixes for the two sides keep
  // their additions from being taken for the same lines.
  auto adds = [](int n, const char* p) {
    std::string s = "x = 1\n";
    for (int i = 0; i < n; ++i) s += std::string(p) + std::to_string(i) + " = 1\n";
    return s;
  };
  // The additions of both sides are added up: 8 in total give 0.85, and 16 give 0.78, which is
  // below the bound for applying.
  EXPECT_NEAR(pat.resolve(conflict("a.py", "x = 1\n", adds(4, "l"), adds(4, "r")))->confidence, 0.85, 1e-12);
  EXPECT_NEAR(pat.resolve(conflict("a.py", "x = 1\n", adds(8, "l"), adds(8, "r")))->confidence, 0.78, 1e-12);
}

TEST(SupersetContainment, LargerSideWinsWithWarning) {
  SupersetContainment pat;
  auto p = pat.resolve(conflict("a.txt", "", "a\nb\nc\n", "a\nc\n"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->content, "a\nb\nc");
  EXPECT_EQ(p->explanation, "Left side is a strict superset of Right side");
  EXPECT_EQ(p->warnings,
            (std::vector<std::string>{"Right side may have intentionally removed content — review recommended"}));
  EXPECT_DOUBLE_EQ(p->confidence, 0.82);

  auto r = pat.resolve(conflict("a.txt", "", "a\n", "a\nb\n"));
  EXPECT_EQ(r->explanation, "Right side is a strict superset of Left side");

  // Trailing spaces aside, both sides hold the same two lines, so neither has anything extra and
  // there is no strict superset. In the next check each side has a line the other lacks.
  EXPECT_FALSE(pat.resolve(conflict("a.txt", "", "a\nb\n", "b\na  \n")));
  EXPECT_FALSE(pat.resolve(conflict("a.txt", "", "a\nb\n", "a\nc\n")));
  // A side with nothing but a blank line counts as contained in the other.
  EXPECT_TRUE(pat.resolve(conflict("a.txt", "", "\n", "x\n")));

  // The left has 4 extra lines here and 7 in the next check. The values fit 0.82 less 0.02 for
  // each extra line beyond three, with a floor of 0.75: 4 gives 0.80, and 7 would give 0.74 and is
  // held at 0.75.
  EXPECT_NEAR(pat.resolve(conflict("a.txt", "", "a\nb\nc\nd\ne\nf\ng\n", "a\nb\nc\n"))->confidence, 0.80, 1e-12);
  EXPECT_NEAR(pat.resolve(conflict("a.txt", "", "a\nb\nc\nd\ne\nf\ng\nh\n", "a\n"))->confidence, 0.75, 1e-12);
  // Blank units of the superset side count toward extra: extra 2.
  EXPECT_DOUBLE_EQ(pat.resolve(conflict("a.txt", "", "a\n\nb\n", "a\n"))->confidence, 0.82);
}

TEST(EofAppend, AppendsAfterTheBase) {
  EofAppend pat;
  // The result is the base, then the left's appended lines, then the right's, so c follows b
  // although both stood directly after a.
  auto p = pat.resolve(conflict("a.txt", "a\n", "a\nb\n", "a\nc\n"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->content, "a\nb\nc");
  EXPECT_EQ(p->explanation, "Both sides preserved base and appended content (left: 1 lines, right: 1 lines)");
  EXPECT_DOUBLE_EQ(p->confidence, 0.92);

  // It is enough that one side appended something; the other then counts 0 lines.
  EXPECT_EQ(pat.resolve(conflict("a.txt", "a\n", "a\n", "a\nc\n"))->explanation,
            "Both sides preserved base and appended content (left: 0 lines, right: 1 lines)");
  // The same line appended by both sides is written twice. AdditiveComposition differs here: it
  // writes a shared addition once.
  EXPECT_EQ(pat.resolve(conflict("a.txt", "a\n", "a\nx\n", "a\nx\n"))->content, "a\nx\nx");
  // A side that re-indented the base line did not keep it.
  EXPECT_FALSE(pat.resolve(conflict("a.txt", "a\n", "  a\nx\n", "a\n")));
  // The left lost the base line b, so it did not just append. In the next check it replaced a, and
  // in the last one neither side appended anything.
  EXPECT_FALSE(pat.resolve(conflict("a.txt", "a\nb\n", "a\n", "a\nb\nc\n")));
  EXPECT_FALSE(pat.resolve(conflict("a.txt", "a\n", "b\nc\n", "a\nc\n")));
  EXPECT_FALSE(pat.resolve(conflict("a.txt", "a\n", "a\n", "a\n")));

  auto n_lines = [](int n) {
    std::string s = "a\n";
    for (int i = 0; i < n; ++i) s += "l" + std::to_string(i) + "\n";
    return s;
  };
  // The values fit 0.92 less 0.01 for each full ten appended lines: 9 takes nothing off, 10 gives
  // 0.91, 29 gives 0.90 and 100 gives 0.82.
  for (auto [n, want] : std::vector<std::pair<int, double>>{{9, 0.92}, {10, 0.91}, {29, 0.90}, {100, 0.82}})
    EXPECT_NEAR(pat.resolve(conflict("a.txt", "a\n", n_lines(n), "a\n"))->confidence, want, 1e-12) << n;
}

}  // namespace
}  // namespace zorv
