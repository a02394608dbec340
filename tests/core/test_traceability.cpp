// Traceability: every merged line comes from the base or a side.

#include "core/convergence/traceability.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorv {
namespace {

TEST(Traceability, Verdicts) {
  TraceabilityInput in{"m.py", "def a():\n    return compute_value(1)\n", "def a():\n    return compute_value(1)\n",
                       "def a():\n    return compute_value(1)\n", ""};
  in.merged = "def a():\n      return   compute_value(1)\n";
  auto r = validate_no_additions_with_threshold(in, 0);
  EXPECT_EQ(r.verdict, TraceabilityVerdict::Pass);
  EXPECT_EQ(r.lines_checked, 2u);
  EXPECT_EQ(r.summary, "PASS: all 2 content lines traceable to inputs");

  in.merged = "def a():\n    return compute_value(2)\n";  // one byte in 26: traced by similarity
  EXPECT_EQ(validate_no_additions_with_threshold(in, 0).verdict, TraceabilityVerdict::Pass);

  in.merged = "def a():\n    return compute_value(1)\n\n\ndef cache_warm():\n    return compute_value(1)\n";
  r = validate_no_additions_with_threshold(in, 0);
  EXPECT_EQ(r.verdict, TraceabilityVerdict::Fail);
  ASSERT_EQ(r.novel_units.size(), 1u);
  EXPECT_EQ(r.novel_units[0].name, "cache_warm");
  EXPECT_EQ(r.summary.rfind("TIER 1 FAIL: 1 novel definition(s) not in any input: cache_warm", 0), 0u);

  in.merged = "zzzzzzzzzzzz\n";
  for (int k = 0; k < 6; ++k) in.merged += "qqqqqqqqqq" + std::to_string(k) + "\n";
  r = validate_no_additions_with_threshold(in, 0);
  ASSERT_EQ(r.untraced_lines.size(), 7u);
  EXPECT_FALSE(r.untraced_lines[0].best_match_source);
  EXPECT_EQ(r.untraced_lines[0].best_similarity, 0.0);
  EXPECT_NE(r.summary.find("TIER 2 FAIL: 7 untraced line(s) out of 7 checked (threshold: 0)\n  Line 1: "
                           "\"zzzzzzzzzzzz\" (best match: 0%)"),
            std::string::npos)
      << r.summary;
  EXPECT_EQ(r.summary.substr(r.summary.rfind('\n') + 1), "  ... and 2 more");
  EXPECT_EQ(validate_no_additions_with_threshold(in, 7).verdict, TraceabilityVerdict::Pass);

  // a list entry that gained or lost its separating comma is the entry
  in = TraceabilityInput{"f.json", "[\n  1\n]\n", "[\n  1,\n  22\n]\n", "[\n  1,\n  33\n]\n", "[\n  1,\n  22,\n  33\n]\n"};
  EXPECT_EQ(validate_no_additions_with_threshold(in, 0).verdict, TraceabilityVerdict::Pass);
  in.merged = "[\n  1,\n  22,\n  44\n]\n";
  EXPECT_EQ(validate_no_additions_with_threshold(in, 0).verdict, TraceabilityVerdict::Fail);

  EXPECT_TRUE(is_trivial("    return;", "a.rs"));
  EXPECT_TRUE(is_trivial("# note", "a.py"));
  EXPECT_FALSE(is_trivial("# note", "a.md"));
  EXPECT_TRUE(is_trivial("default:", "main.go"));
  EXPECT_EQ(normalize_line("  a \t b  "), "a b");
  // Unicode white space splits words too; ASCII-only lines take a shorter
  // road to the same result.
  EXPECT_EQ(normalize_line("\xC2\xA0x\xE2\x80\x83=\t\"\xC3\xA9\"\r"), "x = \"\xC3\xA9\"");
  EXPECT_EQ(normalize_line(" \v\f "), "");
  EXPECT_EQ(normalize_line("f(a,b)"), "f(a,b)");
}

// A statement folded from input statements is new text traced by its parts:
// every binding of an import, every trait of a derive, from some input.
TEST(Traceability, FoldsTraceByTheirParts) {
  struct Case {
    const char* path;
    std::string left, right, merged;
    TraceabilityVerdict verdict;
  };
  using V = TraceabilityVerdict;
  const std::vector<Case> cases = {
      {"m.py", "from typing import Dict, List\n", "from typing import Set\n", "from typing import Dict, List, Set\n",
       V::Pass},
      {"m.py", "from typing import Dict, List\n", "from typing import Set\n",
       "from typing import Any, Dict, List, Set\n", V::Fail},
      {"m.py", "from typing import Dict, List\n", "from typing import Set\n", "from typingx import Dict, List, Set\n",
       V::Fail},
      {"lib.rs", "use std::collections::{HashMap, HashSet};\n", "use std::collections::{BTreeMap, HashMap};\n",
       "use std::collections::{BTreeMap, HashMap, HashSet};\n", V::Pass},
      {"lib.rs", "use std::collections::{HashMap, HashSet};\n", "use std::collections::{BTreeMap, HashMap};\n",
       "pub use std::collections::{BTreeMap, HashMap, HashSet};\n", V::Fail},
      {"m.ts", "import { alpha } from 'x';\n", "import { beta } from 'x';\n", "import { alpha, beta } from 'x';\n",
       V::Pass},
      {"m.ts", "import { alpha } from 'x';\n", "import { beta } from 'x';\n", "import { alpha, beta } from 'y';\n",
       V::Fail},
      {"m.go", "import \"fmt\"\n", "import \"os\"\n", "import (\n\t\"fmt\"\n\t\"os\"\n)\n", V::Pass},
      {"m.go", "import \"fmt\"\n", "import \"os\"\n", "import (\n\t\"fmt\"\n\t\"net\"\n)\n", V::Fail},
      {"lib.rs", "#[derive(Debug, Clone)]\n", "#[derive(PartialEq)]\n", "#[derive(Clone, Debug, PartialEq)]\n", V::Pass},
      {"lib.rs", "#[derive(Debug, Clone)]\n", "#[derive(PartialEq)]\n", "#[derive(Clone, Debug, Eq)]\n", V::Fail},
  };
  for (const auto& c : cases) {
    const auto r = validate_no_additions_with_threshold(TraceabilityInput{c.path, "", c.left, c.right, c.merged}, 0);
    EXPECT_EQ(r.verdict, c.verdict) << c.merged << r.summary;
  }
}

// Lines that re-lay an input's text (one statement broken over lines, or
// lines joined) trace to it; a piece of it with other text does not.
TEST(Traceability, RelaidTextTracesToItsInput) {
  struct Case {
    std::string right, merged;
    TraceabilityVerdict verdict;
  };
  using V = TraceabilityVerdict;
  const std::string call = "out.write(format_row(total, len(rows), (rows[0])))\n";
  const std::vector<Case> cases = {
      {call, "out.write(format_row(total,\n        len(rows),\n        (rows[0])))\n", V::Pass},
      {"values = [\n    first_value,\n    second_value\n]\n", "values = [first_value, second_value]\n", V::Pass},
      // another argument, or an argument of an input's text left out
      {call, "out.write(format_row(total,\n        len(rows),\n        (rows[1])))\n", V::Fail},
      {call, "out.write(format_row(total,\n        (rows[0])))\n", V::Fail},
  };
  for (const auto& c : cases) {
    const auto r = validate_no_additions_with_threshold(TraceabilityInput{"m.py", "", "", c.right, c.merged}, 0);
    EXPECT_EQ(r.verdict, c.verdict) << c.merged << r.summary;
  }
}

}  // namespace
}  // namespace zorv
