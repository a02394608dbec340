#include "core/convergence/pipeline.hpp"

#include <gtest/gtest.h>

#include "core/convergence/decompose.hpp"
#include "core/convergence/phases.hpp"
#include "core/convergence/resolvers.hpp"
#include "core/convergence/rule_resolver.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/traceability.hpp"
#include "core/convergence/verifier.hpp"

namespace zorv {
namespace {

// Both sides append a different function at the end of a Python file: one
// BothInserted region that the non-overlapping-definitions pattern resolves
// with 0.92.
PipelineInput two_functions() {
  PipelineInput in;
  in.file_path = "app.py";
  in.base = "import os\n\n\ndef a():\n    return 1\n";
  in.left = in.base + "\n\ndef b():\n    return 2\n";
  in.right = in.base + "\n\ndef c():\n    return 3\n";
  in.left_spec = "s1";
  in.right_spec = "s2";
  return in;
}

ConvergencePipeline standard() { return ConvergencePipeline::with_config(PipelineConfig{}); }

TEST(Pipeline, CleanMergeSkipsEveryLaterPhase) {
  PipelineInput in = two_functions();
  in.right = in.base;
  const auto r = standard().run(in);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.merged_content, in.left);
  EXPECT_EQ(r.language, "python");
  EXPECT_TRUE(r.outcomes.empty());
  EXPECT_FALSE(r.verification);
  EXPECT_FALSE(r.traceability);
}

// Changes that never overlap merge without a conflict region, yet the file
// they make can be wrong: both sides adding one definition at different
// places. Such a merge escalates the whole file with the reason.
TEST(Pipeline, CleanMergeThatDefinesANameTwiceEscalates) {
  PipelineInput in;
  in.file_path = "counter.rs";
  in.base = "pub struct Counter {\n    n: u32,\n}\n\nimpl Counter {\n    pub fn new() -> Self {\n        Counter { n: 0 }\n"
            "    }\n}\n";
  const std::string by_value = "\nimpl Default for Counter {\n    fn default() -> Self {\n        Counter { n: 0 }\n    }\n}\n";
  const std::string by_new = "impl Default for Counter {\n    fn default() -> Self {\n        Counter::new()\n    }\n}\n\n";
  in.left = in.base + by_value;
  in.right = "pub struct Counter {\n    n: u32,\n}\n\n" + by_new + in.base.substr(in.base.find("impl Counter"));
  in.left_spec = "s1";
  in.right_spec = "s2";
  ASSERT_TRUE(three_way_merge(in.base, in.left, in.right).merged);
  const auto r = standard().run(in);
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.merged_content);
  ASSERT_EQ(r.escalations.size(), 1u);
  EXPECT_EQ(r.escalations[0].reason.kind, EscalationReasonKind::VerificationFailed);
  EXPECT_EQ(r.escalations[0].recommended_action,
            "Verification failed: both sides add a definition of 'Default for Counter', which the merged file would "
            "hold 2 times; keep one by hand");
  EXPECT_EQ(r.escalations[0].right_content, in.right);

  // One side's definition, or two of different names, still merge.
  in.right = "pub struct Counter {\n    n: u32,\n}\n\nimpl Clone for Counter {\n    fn clone(&self) -> Self {\n"
             "        Counter { n: self.n }\n    }\n}\n\n" + in.base.substr(in.base.find("impl Counter"));
  EXPECT_TRUE(standard().run(in).success);
}

TEST(Pipeline, ResolvesVerifiesAndTraces) {
  PipelineInput in = two_functions();
  in.left_trust = TrustLevel::Full;
  in.right_trust = TrustLevel::Full;
  const auto r = standard().run(in);
  ASSERT_TRUE(r.success) << (r.escalations.empty() ? "" : r.escalations[0].recommended_action);
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_TRUE(r.outcomes[0].status.is_resolved());
  EXPECT_EQ(r.outcomes[0].status.strategy, "non_overlapping_definitions");
  EXPECT_DOUBLE_EQ(r.outcomes[0].status.confidence, 0.92);
  EXPECT_EQ(r.outcomes[0].status.phase, 3);
  ASSERT_TRUE(r.merged_content);
  EXPECT_NE(r.merged_content->find("def b():"), std::string::npos);
  EXPECT_NE(r.merged_content->find("def c():"), std::string::npos);
  ASSERT_TRUE(r.verification);
  EXPECT_TRUE(r.verification->passed);
  ASSERT_TRUE(r.traceability);
  EXPECT_EQ(r.traceability->verdict, TraceabilityVerdict::Pass);
  EXPECT_EQ(r.timings.phase4_ms, 0u);
}

TEST(Pipeline, TrustCapTable) {
  using T = TrustLevel;
  struct Case {
    std::optional<T> left, right;
    std::optional<double> cap;
  };
  const std::vector<Case> cases = {
      {T::Full, T::Full, 1.0},          {T::Full, T::Standard, 0.75},      {T::Standard, T::Standard, 0.9},
      {T::Restricted, T::Full, 0.6},    {T::Full, T::Untrusted, 0.0},      {T::Standard, std::nullopt, 0.6},
      // the lower-trust side decides, also when the left one is unknown
      {std::nullopt, T::Untrusted, 0.0}, {std::nullopt, T::Full, 0.6},    {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(trust_cap(c.left, c.right), c.cap);
}

TEST(Pipeline, TrustCapTurnsProposalsIntoEscalations) {
  struct Case {
    std::optional<TrustLevel> left, right;
    EscalationReasonKind reason;
    std::optional<double> suggestion;
  };
  // The action says that trust held the region back.
  const std::vector<Case> cases = {
      {TrustLevel::Standard, TrustLevel::Full, EscalationReasonKind::LowConfidence, 0.75},
      {TrustLevel::Full, TrustLevel::Untrusted, EscalationReasonKind::NoPatternMatch, std::nullopt},
      {std::nullopt, TrustLevel::Untrusted, EscalationReasonKind::NoPatternMatch, std::nullopt},
  };
  const std::string review =
      "Review suggestion — the agents' trust level capped its confidence below automatic application";
  const std::string manual = "Manual review required — the agents' trust level capped the pattern's resolution";
  for (const auto& c : cases) {
    PipelineInput in = two_functions();
    in.left_trust = c.left;
    in.right_trust = c.right;
    const auto r = standard().run(in);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.merged_content);
    ASSERT_EQ(r.escalations.size(), 1u);
    EXPECT_EQ(r.escalations[0].reason.kind, c.reason);
    EXPECT_EQ(r.escalations[0].recommended_action, c.suggestion ? review : manual);
    EXPECT_EQ(r.outcomes[0].status.message, r.escalations[0].recommended_action);
    ASSERT_EQ(r.escalations[0].suggestion.has_value(), c.suggestion.has_value());
    if (c.suggestion) {
      EXPECT_DOUBLE_EQ(r.escalations[0].suggestion->confidence, *c.suggestion);
    }
    // the fallback resolver is told not to apply these regions
    EXPECT_EQ(r.trust_held_regions, std::vector<std::size_t>{0});
  }
}

// Import statements of one module folded into one line pass the
// no-additions check, so the pipeline completes the merge.
TEST(Pipeline, FoldedImportsAreMerged) {
  struct Case {
    const char* path;
    std::string base, left, right, line;
  };
  const std::vector<Case> cases = {
      {"m.py", "from typing import Dict\n\n\ndef f():\n    pass\n", "from typing import Dict, List\n\n\ndef f():\n    pass\n",
       "from typing import Dict, Set\n\n\ndef f():\n    pass\n", "from typing import Dict, List, Set\n"},
      {"lib.rs", "use std::collections::HashMap;\n\npub fn f() {}\n",
       "use std::collections::{HashMap, HashSet};\n\npub fn f() {}\n",
       "use std::collections::{BTreeMap, HashMap};\n\npub fn f() {}\n",
       "use std::collections::{BTreeMap, HashMap, HashSet};\n"},
  };
  for (const auto& c : cases) {
    PipelineInput in{c.path, c.base, c.left, c.right, "s1", "s2", std::nullopt, TrustLevel::Full, TrustLevel::Full};
    const auto r = standard().run(in);
    ASSERT_TRUE(r.success) << c.path << ": " << (r.escalations.empty() ? "" : r.escalations[0].recommended_action);
    EXPECT_EQ(r.merged_content->rfind(c.line, 0), 0u) << *r.merged_content;
  }
}

// A trust cap below automatic application holds every region, also those
// no pattern matched, and the fallback then resolves none of them.
TEST(Pipeline, TrustCapHoldsRegionsFromTheFallback) {
  using T = TrustLevel;
  struct Case {
    std::optional<T> left, right;
    bool held;
  };
  const std::vector<Case> cases = {
      {T::Full, T::Full, false},      {T::Standard, T::Standard, false}, {std::nullopt, std::nullopt, false},
      {T::Full, T::Standard, true},   {T::Standard, T::Untrusted, true}, {std::nullopt, T::Untrusted, true},
      {T::Restricted, T::Full, true},
  };
  PipelineInput in;
  in.file_path = "notes.txt";
  in.base = "a\nb\n";
  in.left = "a\nfrom the left\nb\n";
  in.right = "a\nfrom the right\nb\n";
  in.left_spec = "s1";
  in.right_spec = "s2";
  const auto regions = three_way_merge(in.base, in.left, in.right).conflicts;
  ASSERT_EQ(regions.size(), 1u);
  for (const auto& c : cases) {
    in.left_trust = c.left;
    in.right_trust = c.right;
    const auto r = standard().run(in);
    ASSERT_FALSE(r.success);
    EXPECT_EQ(r.escalations.at(0).reason.kind, EscalationReasonKind::NoPatternMatch);
    EXPECT_EQ(r.escalations.at(0).recommended_action,
              c.held ? "Manual review required — no deterministic pattern matched, and the agents' trust level caps "
                       "automatic resolution"
                     : recommended_action(escalation_reason(EscalationReasonKind::NoPatternMatch)));
    EXPECT_EQ(r.trust_held_regions, c.held ? std::vector<std::size_t>{0} : std::vector<std::size_t>{});
    const auto fallback =
        resolve_conflict_regions(in.file_path, in.base, in.left, in.right, regions, "s1", "s2", r.trust_held_regions);
    EXPECT_EQ(fallback.all_resolved, !c.held);
  }
}

TEST(Pipeline, DecomposedRegionsAreResolvedAndCapped) {
  PipelineInput in;
  in.file_path = "m.py";
  in.base = "x = 1\n";
  in.left = "import a\n\n\ndef f():\n    pass\nx = 1\n";
  in.right = "import b\n\n\ndef g():\n    pass\nx = 1\n";
  in.left_spec = "s1";
  in.right_spec = "s2";
  const auto free = standard().run(in);
  ASSERT_EQ(free.outcomes.size(), 1u);
  EXPECT_EQ(free.outcomes[0].conflict.scope, ConflictScope::Mixed);
  ASSERT_TRUE(free.outcomes[0].status.is_resolved()) << free.outcomes[0].status.message;
  EXPECT_EQ(free.outcomes[0].status.strategy, "decomposed");
  ASSERT_TRUE(free.outcomes[0].proposal);
  EXPECT_EQ(free.outcomes[0].proposal->explanation.rfind("Decomposed mixed region: imports:", 0), 0u);

  in.left_trust = TrustLevel::Full;
  in.right_trust = TrustLevel::Untrusted;
  const auto capped = standard().run(in);
  EXPECT_FALSE(capped.success);
  ASSERT_EQ(capped.outcomes.size(), 1u);
  EXPECT_FALSE(capped.outcomes[0].status.is_resolved());
  EXPECT_EQ(capped.trust_held_regions, std::vector<std::size_t>{0});
}

// Counts calls; proposes a fixed text.
class CountingLlm final : public LlmResolver {
 public:
  mutable int calls = 0;
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict&, const std::optional<ResolutionProposal>&,
                                            std::string_view) const override {
    ++calls;
    return ResolutionProposal{"llm-assisted(t)", "y", "e", {}, 0.9};
  }
};

// Proposes both sides' lines of a region, left first.
class BothSidesLlm final : public LlmResolver {
 public:
  std::optional<ResolutionProposal> resolve(const ClassifiedConflict& c, const std::optional<ResolutionProposal>&,
                                            std::string_view) const override {
    std::string text;
    for (const auto* side : {&c.region.left_units, &c.region.right_units})
      for (const auto& unit : *side) text += (text.empty() ? "" : "\n") + unit.content;
    return ResolutionProposal{"llm-assisted(t)", text, "e", {}, 0.9};
  }
};

// Each region resolved soundly, the file still wrong: the right side's key
// lands in a resolved region, the left side's far from it. The file
// escalates.
TEST(Pipeline, ResolvedFileThatHoldsAKeyTwiceEscalates) {
  PipelineConfig config;
  config.phase5_enabled = true;
  const auto pipeline = ConvergencePipeline::with_components(config, nullptr, std::make_unique<BothSidesLlm>(), nullptr);
  const auto dict = [](const std::string& first, const std::string& last) {
    return "DEFAULTS = {\n    \"host\": \"localhost\",\n" + first + "    \"port\": 8080,\n    \"debug\": False,\n" +
           last + "}\n";
  };
  PipelineInput in{"config.py", dict("", ""), dict("    \"timeout\": 30,\n", "    \"a\": 1,\n"),
                   dict("", "    \"timeout\": 60,\n"), "s1", "s2", std::nullopt, TrustLevel::Full, TrustLevel::Full};
  auto r = pipeline.run(in);
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.merged_content);
  ASSERT_EQ(r.escalations.size(), 1u);
  EXPECT_EQ(r.escalations[0].recommended_action,
            "Verification failed: both sides add the key 'timeout', which the merged file would hold 2 times in one "
            "block; keep one by hand");
  // Another key there merges.
  in.right = dict("", "    \"retries\": 3,\n");
  r = pipeline.run(in);
  ASSERT_TRUE(r.success) << (r.escalations.empty() ? "" : r.escalations[0].recommended_action);
  EXPECT_EQ(r.merged_content, dict("    \"timeout\": 30,\n", "    \"a\": 1,\n    \"retries\": 3,\n"));
}

TEST(Pipeline, DeleteVsModifyNeverReachesLaterPhases) {
  PipelineConfig config;
  config.phase4_enabled = config.phase5_enabled = true;
  auto llm = std::make_unique<CountingLlm>();
  const CountingLlm* seen = llm.get();
  const auto pipeline = ConvergencePipeline::with_components(config, nullptr, std::move(llm), nullptr);
  PipelineInput in;
  in.file_path = "f.txt";
  in.base = "a\nx\nb\n";
  in.left = "a\nb\n";
  in.right = "a\nz\nb\n";
  const auto r = pipeline.run(in);
  ASSERT_EQ(r.escalations.size(), 1u);
  EXPECT_EQ(r.escalations[0].reason.kind, EscalationReasonKind::DeleteVsModify);
  EXPECT_EQ(r.escalations[0].conflict_type, ConflictType::DeleteVsModify);
  EXPECT_EQ(seen->calls, 0);

  // a plain conflict is handed to the language model and resolved in phase 5
  in.left = "a\ny\nb\n";
  const auto resolved = pipeline.run(in);
  EXPECT_EQ(seen->calls, 1);
  ASSERT_TRUE(resolved.success);
  EXPECT_EQ(resolved.outcomes[0].status.phase, 5);
  EXPECT_EQ(resolved.merged_content, "a\ny\nb\n");
}

TEST(Pipeline, OneEscalationMeansNoMergedText) {
  PipelineInput in;
  in.file_path = "f.txt";
  in.base = "a\nx\nb\nq\nc\n";
  in.left = "a\nb\nq\nL\nc\n";
  in.right = "a\nz\nb\nq\nR\nc\n";
  const auto r = standard().run(in);
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.merged_content);
  EXPECT_EQ(r.outcomes.size(), 2u);
}

// Fails every text; the pipeline turns that into one whole-file escalation.
class FailingVerifier final : public Verifier {
 public:
  VerificationResult verify(std::string_view, std::string_view) const override {
    return VerificationResult{{"bad one", "bad two"}, false, VerificationVerdict::Failed};
  }
};

TEST(Pipeline, FailedVerificationEscalatesTheFile) {
  PipelineInput in = two_functions();
  const auto pipeline = ConvergencePipeline::with_components(PipelineConfig{}, nullptr, nullptr,
                                                             std::make_unique<FailingVerifier>());
  const auto r = pipeline.run(in);
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.merged_content);
  ASSERT_TRUE(r.verification);
  EXPECT_FALSE(r.traceability);
  ASSERT_EQ(r.escalations.size(), 1u);
  EXPECT_EQ(r.escalations[0].recommended_action, "Verification failed: bad one; bad two");
  EXPECT_EQ(r.escalations[0].left_content, in.left);
  EXPECT_EQ(r.escalations[0].conflict_type, ConflictType::BothModified);
}

TEST(Verifier, Checks) {
  const HardenedVerifier v(0.9, true);
  struct Case {
    std::string path, text;
    VerificationVerdict verdict;
    std::string first_issue;
  };
  const std::vector<Case> cases = {
      {"a.py", "x = 1\ny = 2\n  <<<<<<< HEAD\n", VerificationVerdict::Failed,
       "Conflict marker '<<<<<<<' found at line 3"},
      {"app.py", "", VerificationVerdict::Failed,
       "Merged output is empty for code file 'app.py' — possible content loss"},
      {"README.md", "", VerificationVerdict::Passed, ""},
      {"Makefile", " \n", VerificationVerdict::Passed, ""},
      {"a.py", "f(a, [b)\n", VerificationVerdict::Failed,
       "Unbalanced delimiter: found ')' at line 1 but expected closing for '[' opened at line 1"},
      {"a.py", "f(a\n", VerificationVerdict::Failed, "Unbalanced delimiters — unclosed: '(' opened at line 1"},
      {"a.py", ")\n", VerificationVerdict::Failed,
       "Unbalanced delimiter: unexpected ')' at line 1 with no matching opener"},
      {"a.py", "print(\")\")\nx = 1 # (\ns = 'a\\'('\n", VerificationVerdict::Passed, ""},
      // each language read as it is written: lifetimes, char literals,
      // floor division, private fields, docstrings, raw strings, attributes
      {"a.rs", "fn f<'a>(x: &'a str) -> &'a str {\n    x\n}\n", VerificationVerdict::Passed, ""},
      {"a.rs", "fn c() -> char {\n    let _ = '(';\n    'outer: loop { break 'outer; }\n    '\\''\n}\n",
       VerificationVerdict::Passed, ""},
      {"a.rs", "#[cfg(feature = \"a\")] fn f() {\n}\n", VerificationVerdict::Passed, ""},
      {"a.py", "y = f(n // 2)\n", VerificationVerdict::Passed, ""},
      {"a.py", "def f():\n    \"\"\"Returns (a\n    or b).\"\"\"\n    return 1\n", VerificationVerdict::Passed, ""},
      {"a.ts", "class C {\n  #n = 0;\n  inc() { this.#n += 1; return (this.#n); }\n}\n", VerificationVerdict::Passed, ""},
      {"a.go", "var re = `\\(`\n", VerificationVerdict::Passed, ""},
      {"a.ts", "const s = `a(${b}`; /* ( */\n", VerificationVerdict::Passed, ""},
      // regex literals, substitutions in template literals, Rust raw and
      // multi-line strings, nested block comments, Go raw strings without escapes
      {"a.js", "const re = /\\/'(/g;\nf(re);\n", VerificationVerdict::Passed, ""},
      {"a.js", "s.replace(/[/(\"]/g, \"\");\n", VerificationVerdict::Passed, ""},
      {"a.js", "function f(s) {\n  return /[\"{]/.test(s);\n}\n", VerificationVerdict::Passed, ""},
      {"a.js", "const ok =\n  /[(]/.test(b) ? 1 : 2;\n", VerificationVerdict::Passed, ""},
      {"a.ts", "const s = `${a(`)`)}`;\nf(s);\n", VerificationVerdict::Passed, ""},
      {"a.ts", "const s = `x ${o[`}`]} y`;\n", VerificationVerdict::Passed, ""},
      {"a.rs", "let s = r#\"\n  fn x() {\n\"#;\n", VerificationVerdict::Passed, ""},
      {"a.rs", "let s = br\"\\\";\nlet t = \"one\n} two\";\n", VerificationVerdict::Passed, ""},
      {"a.rs", "/* outer /* inner */ ( */\nfn f() {}\n", VerificationVerdict::Passed, ""},
      {"a.go", "var p = `C:\\`\nvar q = `(`\n", VerificationVerdict::Passed, ""},
      // a string goes on past a backslash at its line's end
      {"a.py", "warn(\"a \\\n  b (\", X)\nf(1)\n", VerificationVerdict::Passed, ""},
      {"a.js", "const s = 'a \\\n(b';\n", VerificationVerdict::Passed, ""},
      // real imbalance is still found: a division is no regex
      {"a.js", "const q = total / count; const r = (x / 2;\n", VerificationVerdict::Failed,
       "Unbalanced delimiters — unclosed: '(' opened at line 1"},
      {"a.js", "const q = a.return / 2; f(b / 2;\n", VerificationVerdict::Failed,
       "Unbalanced delimiters — unclosed: '(' opened at line 1"},
      {"a.ts", "const s = `${a(}`;\n", VerificationVerdict::Failed,
       "Unbalanced delimiters — unclosed: '(' opened at line 1"},
      {"a.rs", "let s = r\"(\";\nf(s\n", VerificationVerdict::Failed,
       "Unbalanced delimiters — unclosed: '(' opened at line 2"},
      {"a.rs", "fn f<'a>(x: &'a str) {\n", VerificationVerdict::Failed,
       "Unbalanced delimiters — unclosed: '{' opened at line 1"},
      {"a.rs", "let c = '(';\nf(c\n", VerificationVerdict::Failed,
       "Unbalanced delimiters — unclosed: '(' opened at line 2"},
      {"a.py", "y = f(n // 2\n", VerificationVerdict::Failed, "Unbalanced delimiters — unclosed: '(' opened at line 1"},
      {"a.ts", "this.#x = f(1;\n", VerificationVerdict::Failed,
       "Unbalanced delimiters — unclosed: '(' opened at line 1"},
      // definitions a language allows more than once
      {"a.go", "func (a A) String() string {\n}\n\nfunc (b *B) String() string {\n}\n", VerificationVerdict::Passed, ""},
      {"a.go", "func init() {\n}\n\nfunc init() {\n}\n", VerificationVerdict::Passed, ""},
      {"a.rs", "impl fmt::Display for A {\n}\n\nimpl fmt::Display for B {\n}\n\nimpl A {\n}\n\nimpl A {\n}\n",
       VerificationVerdict::Passed, ""},
      {"a.rs", "#[cfg(unix)]\nfn f() {}\n#[cfg(not(unix))]\nfn f() {}\n", VerificationVerdict::Passed, ""},
      {"a.py", "@overload\ndef f(x: int) -> int: ...\n\n\n@overload\ndef f(x: str) -> str: ...\n\n\ndef f(x):\n    return x\n",
       VerificationVerdict::Passed, ""},
      {"a.ts", "function f(a: string): string;\nfunction f(a: number): number;\nfunction f(a: any) {\n  return a;\n}\n",
       VerificationVerdict::Passed, ""},
      // and real duplicates still fail
      {"a.go", "func (a A) String() string {\n}\n\nfunc (a *A) String() string {\n}\n", VerificationVerdict::Failed,
       "Duplicate function definition 'A.String' found (2 occurrences)"},
      {"a.rs", "impl fmt::Display for A {\n}\n\nimpl fmt::Display for A {\n}\n", VerificationVerdict::Failed,
       "Duplicate impl definition 'fmt::Display for A' found (2 occurrences)"},
      {"a.rs", "fn f() {}\nfn f() {}\n", VerificationVerdict::Failed,
       "Duplicate function definition 'f' found (2 occurrences)"},
      {"a.py", "@overload\ndef f(x: int) -> int: ...\n\n\ndef f(x):\n    return x\n\n\ndef f(x):\n    return 2\n",
       VerificationVerdict::Failed, "Duplicate function definition 'f' found (2 occurrences)"},
      {"a.ts", "function f(a: any) {\n}\nfunction f(b: any) {\n}\n", VerificationVerdict::Failed,
       "Duplicate function definition 'f' found (2 occurrences)"},
      {"notes.txt", "f(a\n", VerificationVerdict::Passed, ""},
      {"a.py", "def load():\n    pass\n\n\ndef load():\n    pass\n", VerificationVerdict::Failed,
       "Duplicate function definition 'load' found (2 occurrences)"},
      {"a.py", "import os\nimport os\n", VerificationVerdict::PassedWithWarnings, "Duplicate import: 'import os'"},
  };
  for (const auto& c : cases) {
    const auto r = v.verify(c.text, c.path);
    EXPECT_EQ(r.verdict, c.verdict) << c.path << ": " << c.text;
    EXPECT_EQ(r.passed, c.verdict != VerificationVerdict::Failed);
    if (c.first_issue.empty()) {
      EXPECT_TRUE(r.issues.empty()) << r.issues[0];
    } else {
      ASSERT_FALSE(r.issues.empty()) << c.text;
      EXPECT_EQ(r.issues[0], c.first_issue);
    }
  }
  // the first failure ends the walk: only the marker message
  EXPECT_EQ(v.verify("<<<<<<< x\nf(\n", "a.py").issues.size(), 1u);
}

// A line where every "/" may open a regex literal and none closes one (each
// later slash escaped, or inside a character class from each slash on) is
// read once, not rescanned from every slash: at 400,000 slashes a rescan
// would take minutes.
TEST(Verifier, UnclosedRegexSlashesOnOneLongLineAreReadOnce) {
  const HardenedVerifier v(0.9, true);
  std::string escaped = "const x = f(/", in_class = "const x = f(/";
  for (int i = 0; i < 400000; ++i) escaped += "\\/";
  for (int i = 0; i < 200000; ++i) in_class += "[/";
  in_class += std::string(200000, ']');
  for (const std::string& line : {escaped, in_class}) {
    for (const std::string& tail : {std::string(");\n"), std::string("(;\n")}) {
      const auto r = v.verify(line + tail, "a.js");
      EXPECT_EQ(r.issues.empty(), tail == ");\n") << line.substr(0, 20);
    }
  }
  // What a literal is stays as before: a class holds a "/", an escape too.
  EXPECT_TRUE(v.verify("const r = s.replace(/[/(]/g, \"\").split(/\\//);\n", "a.js").issues.empty());
  EXPECT_FALSE(v.verify("const r = s.replace(/[/(]/g, \"\").split(/\\//;\n", "a.js").issues.empty());
}

// What the whole-file checks say of a text merged without conflict: only
// what the merge broke counts, never what the base or a side already had.
TEST(Verifier, LineMergeProblems) {
  struct Case {
    const char* name;
    std::string path, base, left, right, merged, problem;
  };
  const std::string helper_1 = "def helper(x):\n    return x + 1\n";
  const std::string helper_2 = "def helper(x):\n    return x * 2\n";
  const std::string load = "def load():\n    pass\n";
  const std::vector<Case> cases = {
      {"both add one function", "a.py", load, helper_1 + "\n\n" + load, load + "\n\n" + helper_2,
       helper_1 + "\n\n" + load + "\n\n" + helper_2,
       "both sides add a definition of 'helper', which the merged file would hold 2 times; keep one by hand"},
      {"one side's copy made twice", "a.py", helper_1 + "\n\n" + load, load + "\n\n" + helper_1,
       helper_1 + "\n\n" + load, helper_1 + "\n\n" + load + "\n\n" + helper_1,
       "the merged file would define 'helper' 2 times, more often than the base or either side; keep one by hand"},
      {"a duplicate the base already has", "a.py", load + load, load + load + helper_1, helper_2 + load + load,
       helper_2 + load + load + helper_1,
       "both sides add a definition of 'helper', which the merged file would hold 2 times; keep one by hand"},
      {"only the base's duplicate", "a.py", load + load, load + load + "x = 1\n", "y = 2\n" + load + load,
       "y = 2\n" + load + load + "x = 1\n", ""},
      {"methods of two receivers", "a.go", "package a\n",
       "package a\n\nfunc (a A) String() string {\n}\n", "package a\n\nfunc (b *B) String() string {\n}\n",
       "package a\n\nfunc (a A) String() string {\n}\n\nfunc (b *B) String() string {\n}\n", ""},
      {"two different names", "a.py", load, load + helper_1, "def save():\n    pass\n" + load,
       "def save():\n    pass\n" + load + helper_1, ""},
      {"brackets the merge broke", "a.py", "f(a)\n", "f(a,\n  b)\n", "f(a)\nx = 1\n", "f(a,\nx = 1\n",
       "the merged file's brackets do not balance although each version's do (Unbalanced delimiters — unclosed: "
       "'(' opened at `f(a,` (left line 1)); merge the edits by hand"},
      {"brackets already open in the base", "a.py", "f(a\n", "f(a\nb\n", "c\nf(a\n", "c\nf(a\nb\n", ""},
      {"a file of no language", "notes.txt", "", "f(\n", "f(\n", "f(\nf(\n", ""},
      {"one name imported from two modules far apart", "a.py", "import sys\n\n\n" + load,
       "from json import dumps\nimport sys\n\n\n" + load, "import sys\n\n\n" + load + "\n\nfrom ujson import dumps\n",
       "from json import dumps\nimport sys\n\n\n" + load + "\n\nfrom ujson import dumps\n",
       "the merged file's imports would bind 'dumps' 2 times, more often than the base or either side; keep one by "
       "hand"},
      {"one module imported again", "a.py", "import sys\n\n\n" + load, "import os\nimport sys\n\n\n" + load,
       "import sys\n\n\n" + load + "\n\nimport os\n", "import os\nimport sys\n\n\n" + load + "\n\nimport os\n",
       ""},
      {"one name imported twice in TypeScript", "a.ts", "export const a = 1;\n",
       "import { parse } from './a';\nexport const a = 1;\n", "export const a = 1;\nimport { parse } from './b';\n",
       "import { parse } from './a';\nexport const a = 1;\nimport { parse } from './b';\n",
       "the merged file's imports would bind 'parse' 2 times, more often than the base or either side; keep one by "
       "hand"},
      {"different names imported", "a.ts", "export const a = 1;\n",
       "import { parse } from './a';\nexport const a = 1;\n", "export const a = 1;\nimport { print } from './b';\n",
       "import { parse } from './a';\nexport const a = 1;\nimport { print } from './b';\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_merge_problem(c.path, c.base, c.left, c.right, c.merged), c.problem) << c.name;
  }
}

// One key added by both sides far apart in one block: the line merge sees
// no conflict, the block holds the key twice. Each case is the base, the
// lines the left side puts after the block's first line, those the right
// side puts before its last, and the problem (empty: merges clean).
TEST(Verifier, LineMergeKeysInOneBlock) {
  struct Case {
    const char* name;
    std::string path, head, body, tail, left_adds, right_adds, problem;
  };
  const auto both = [](const std::string& key) {
    return "both sides add the key '" + key + "', which the merged file would hold 2 times in one block; keep one "
           "by hand";
  };
  const std::string py_head = "DEFAULTS = {\n";
  const std::string py_body = "    \"host\": \"localhost\",\n    \"port\": 8080,\n    \"debug\": False,\n";
  const std::string go_head = "package config\n\ntype Config struct {\n";
  const std::string go_body = "\tHost  string\n\tPort  int\n\tDebug bool\n";
  const std::string rs_head = "pub struct Server {\n";
  const std::string rs_body = "    pub host: String,\n    pub port: u16,\n    pub workers: usize,\n";
  const std::string ts_head = "export interface User {\n";
  const std::string ts_body = "  id: string;\n  email: string;\n  age: number;\n";
  const std::string obj_head = "export const options = {\n";
  const std::string obj_body = "  retries: 3,\n  verbose: false,\n  level: 1,\n";
  const auto member = [](const std::string& name, const std::string& scope) {
    return "both sides add the member '" + name + "', which the merged file would define 2 times in one " + scope +
           "; keep one by hand";
  };
  const std::string cls_head = "class Shape:\n";
  const std::string cls_body =
      "    def __init__(self, w):\n        self.w = w\n\n    @property\n    def size(self):\n        return self.w\n\n"
      "    def area(self):\n        return self.w * self.w\n";
  const std::string fn_head = "def outer(x):\n";
  const std::string fn_body = "    a = 1\n    b = 2\n    c = 3\n";
  const std::string fn_tail = "    return a + b + c\n";
  const std::string tsc_head = "export class Conn {\n";
  const std::string tsc_body = "  host = \"\";\n  open(): void {}\n  send(data: any): void {}\n  close(): void {}\n";
  const std::string impl_head = "impl Store {\n";
  const std::string impl_body = "    pub fn a(&self) {}\n    pub fn b(&self) {}\n    pub fn c(&self) {}\n";
  const std::string enum_head = "pub enum Color {\n";
  const std::string enum_body = "    Red,\n    Green,\n    Blue,\n";
  const std::string api_head = "export const api = {\n";
  const std::string api_body = "  list() {\n    return [];\n  },\n  put(id: string, v: number) {\n    return v;\n  },\n"
                               "  base: \"/v1\",\n";
  const std::string get_method = "  get(id: string) {\n    return id;\n  },\n";
  const std::string trait_head = "pub trait Store {\n";
  const std::string trait_body = "    fn a(&self);\n    fn b(&self);\n    fn c(&self);\n";
  const std::vector<Case> cases = {
      {"python dict", "a.py", py_head, py_body, "}\n", "    \"timeout\": 30,\n", "    \"timeout\": 60,\n",
       both("timeout")},
      {"python dict, quoted two ways", "a.py", py_head, py_body, "}\n", "    \"timeout\": 30,\n",
       "    'timeout': 60,\n", both("timeout")},
      {"python dict, different keys", "a.py", py_head, py_body, "}\n", "    \"timeout\": 30,\n",
       "    \"retries\": 3,\n", ""},
      {"python dict, a name and a string are two keys", "a.py", py_head, py_body, "}\n", "    timeout: 30,\n",
       "    \"timeout\": 60,\n", ""},
      {"python keyword arguments", "a.py", "run(\n", "    host=1,\n    port=2,\n    debug=3,\n", ")\n",
       "    timeout=1,\n", "    timeout=2,\n", ""},
      {"go struct", "a.go", go_head, go_body, "}\n", "\tTimeout int\n", "\tTimeout int64\n", both("Timeout")},
      {"go struct, in a list of names", "a.go", go_head, go_body, "}\n", "\tA, Timeout int\n", "\tTimeout int64\n",
       both("Timeout")},
      {"go struct, an embedded type", "a.go", go_head, go_body, "}\n", "\t*sync.Mutex\n", "\tsync.Mutex\n",
       both("Mutex")},
      {"go struct, different fields", "a.go", go_head, go_body, "}\n", "\tTimeout int\n", "\tRetries int\n", ""},
      {"go map literal", "a.go", "package a\n\nvar limits = map[string]int{\n",
       "\t\"a\": 1,\n\t\"b\": 2,\n\t\"c\": 3,\n", "}\n", "\t\"d\": 4,\n", "\t\"d\": 5,\n", both("d")},
      {"go function body", "a.go", "package a\n\nfunc f() {\n", "\ta()\n\tb()\n\tc()\n", "}\n",
       "\tx := 1\n\t_ = x\n", "\tx := 2\n\t_ = x\n", ""},
      {"rust struct", "a.rs", rs_head, rs_body, "}\n", "    pub timeout: u64,\n", "    pub(crate) timeout: u32,\n",
       both("timeout")},
      {"rust struct, different fields", "a.rs", rs_head, rs_body, "}\n", "    pub timeout: u64,\n",
       "    pub backlog: u32,\n", ""},
      {"rust enum", "a.rs", enum_head, enum_body, "}\n", "    Yellow,\n", "    Yellow(u8),\n", both("Yellow")},
      {"rust enum, different variants", "a.rs", enum_head, enum_body, "}\n", "    Yellow,\n", "    Cyan,\n", ""},
      {"rust where clauses in one impl", "a.rs", "impl Store {\n", "    fn a() {}\n    fn b() {}\n    fn c() {}\n",
       "}\n", "    fn d<T>(t: T)\n    where\n        T: Clone,\n    {\n    }\n",
       "    fn e<T>(t: T)\n    where\n        T: Clone,\n    {\n    }\n", ""},
      {"rust match arms", "a.rs", "fn f(x: u8) -> u8 {\n    match x {\n",
       "        1 => 1,\n        2 => 2,\n        3 => 3,\n", "    }\n}\n", "        4 => 4,\n", "        4 => 4,\n",
       ""},
      {"typescript interface", "a.ts", ts_head, ts_body, "}\n", "  name: string;\n", "  name?: string | null;\n",
       both("name")},
      {"typescript interface, different fields", "a.ts", ts_head, ts_body, "}\n", "  name: string;\n",
       "  phone: string;\n", ""},
      {"typescript object literal", "a.ts", obj_head, obj_body, "};\n", "  timeout: 1000,\n",
       "  \"timeout\": 2500,\n", both("timeout")},
      {"typescript class fields", "a.ts", "export class Conn {\n",
       "  host: string = \"\";\n  port = 0;\n  open(): void {}\n", "}\n", "  private retries: number = 1;\n",
       "  retries: number = 2;\n", both("retries")},
      {"typescript labelled loops", "a.ts", "function f(xs: number[][]) {\n", "  a();\n  b();\n  c();\n", "}\n",
       "  outer: for (const x of xs) {\n    break outer;\n  }\n",
       "  outer: for (const y of xs) {\n    continue outer;\n  }\n", ""},
      {"javascript switch cases", "a.js", "function f(x) {\n  switch (x) {\n",
       "    case 1:\n      return 1;\n    case 2:\n      return 2;\n", "  }\n}\n",
       "    case 3:\n      return 3;\n", "    case 3:\n      return 3;\n", ""},
      // members of one class or impl, which Python would keep the later of
      {"python method", "a.py", cls_head, cls_body, "", "    def scaled(self, k):\n        return k\n\n",
       "\n    def scaled(self, k):\n        return 2 * k\n", member("scaled", "class")},
      {"python async method", "a.py", cls_head, cls_body, "",
       "    async def load(self):\n        pass\n\n", "\n    def load(self):\n        pass\n",
       member("load", "class")},
      {"python methods, different names", "a.py", cls_head, cls_body, "",
       "    def scaled(self, k):\n        return k\n\n", "\n    def moved(self, d):\n        return d\n", ""},
      {"python dataclass field", "a.py", "@dataclass\n" + cls_head, "    w: int = 0\n    h: int = 0\n    d: int = 0\n", "",
       "    name: str = \"\"\n", "    name: str | None = None\n", member("name", "class")},
      {"python class attribute", "a.py", cls_head, cls_body, "", "    retries = 3\n\n", "\n    retries = 5\n",
       member("retries", "class")},
      {"python nested class", "a.py", cls_head, cls_body, "", "    class Meta:\n        a = 1\n\n",
       "\n    class Meta:\n        a = 2\n", member("Meta", "class")},
      {"python property setter and deleter", "a.py", cls_head, cls_body, "",
       "    @size.setter\n    def size(self, v):\n        self.w = v\n\n",
       "\n    @size.deleter\n    def size(self):\n        del self.w\n", ""},
      {"python overloads of a method", "a.py", cls_head, cls_body + "\n    def get(self, k):\n        return k\n", "",
       "    @overload\n    def get(self, k: int) -> int: ...\n\n",
       "\n    @typing.overload\n    def get(self, k: str) -> str: ...\n", ""},
      {"python alternatives under if", "a.py", cls_head, cls_body, "",
       "    if TYPE_CHECKING:\n        def w2(self) -> int: ...\n\n",
       "\n    if not TYPE_CHECKING:\n        def w2(self):\n            return self.w\n", ""},
      {"python nested function", "a.py", fn_head, fn_body, fn_tail, "    def helper():\n        return 1\n",
       "    def helper():\n        return 2\n", member("helper", "function")},
      {"python local variable set again", "a.py", fn_head, fn_body, fn_tail, "    d = 1\n", "    d = 2\n", ""},
      {"python conditional nested functions", "a.py", fn_head, fn_body, fn_tail,
       "    if x:\n        def helper():\n            return 1\n",
       "    if not x:\n        def helper():\n            return 2\n", ""},
      {"go methods of one receiver", "a.go", "package a\n", "\nfunc A() {\n}\n\nfunc B() {\n}\n", "",
       "\nfunc (c *Config) Validate() error {\n\treturn nil\n}\n",
       "\nfunc (c Config) Validate() error {\n\treturn nil\n}\n",
       "both sides add a definition of 'Config.Validate', which the merged file would hold 2 times; keep one by hand"},
      {"typescript class method", "a.ts", tsc_head, tsc_body, "}\n",
       "  reset(hard: boolean): void {\n    this.close();\n  }\n", "  async reset(): Promise<void> {\n  }\n",
       member("reset", "class")},
      {"typescript class method over lines", "a.ts", tsc_head, tsc_body, "}\n",
       "  reset(\n    hard: boolean,\n  ): void {\n  }\n", "  private reset(): void {}\n", member("reset", "class")},
      {"javascript class method", "a.js", "class Conn {\n", "  open() {}\n  send(d) {}\n  close() {}\n", "}\n",
       "  reset() {\n  }\n", "  reset(hard) {\n  }\n", member("reset", "class")},
      {"typescript class field set with =", "a.ts", tsc_head, tsc_body, "}\n", "  retries = 1;\n",
       "  retries = 2;\n", both("retries")},
      {"typescript overload signatures", "a.ts", tsc_head, tsc_body, "}\n", "  send(data: string): void;\n",
       "  send(data: number): void;\n", ""},
      {"typescript getter and setter", "a.ts", tsc_head, tsc_body, "}\n",
       "  get size(): number {\n    return 1;\n  }\n", "  set size(v: number) {\n  }\n", ""},
      {"typescript static and instance method", "a.ts", tsc_head, tsc_body, "}\n",
       "  static create(): Conn {\n    return new Conn();\n  }\n", "  create(): void {}\n", ""},
      {"typescript methods, different names", "a.ts", tsc_head, tsc_body, "}\n", "  reset(): void {}\n",
       "  flush(): void {}\n", ""},
      {"rust impl method", "a.rs", impl_head, impl_body, "}\n", "    pub fn len(&self) -> usize {\n        0\n    }\n",
       "    fn len(&self) -> usize {\n        1\n    }\n", member("len", "impl or trait")},
      {"rust impl with a header over lines", "a.rs", "impl<T> Store<T>\nwhere\n    T: Clone,\n{\n", impl_body, "}\n",
       "    pub const fn len(&self) -> usize {\n        0\n    }\n", "    fn len(&self) -> usize {\n        1\n    }\n",
       member("len", "impl or trait")},
      {"rust trait method", "a.rs", "pub trait Shape {\n", "    fn a(&self);\n    fn b(&self);\n    fn c(&self);\n",
       "}\n", "    fn area(&self) -> f64;\n", "    fn area(&self) -> f64 {\n        0.0\n    }\n",
       member("area", "impl or trait")},
      {"rust impl methods under cfg", "a.rs", impl_head, impl_body, "}\n", "    #[cfg(unix)]\n    fn path() {}\n",
       "    #[cfg(windows)]\n    fn path() {}\n", ""},
      {"rust impl methods, different names", "a.rs", impl_head, impl_body, "}\n", "    fn len(&self) {}\n",
       "    fn is_empty(&self) {}\n", ""},
      {"rust struct fields under cfg", "a.rs", rs_head, rs_body, "}\n", "    #[cfg(unix)]\n    pub fd: i32,\n",
       "    #[cfg(windows)]\n    pub fd: u64,\n", ""},
      {"rust struct fields under one cfg", "a.rs", rs_head, rs_body, "}\n", "    #[cfg(unix)]\n    pub fd: i32,\n",
       "    #[cfg(unix)]\n    pub fd: u64,\n", both("fd #[cfg(unix)]")},
      {"rust struct with a where clause", "a.rs", "pub struct Pool<T>\nwhere\n    T: Send,\n{\n", rs_body, "}\n",
       "    pub timeout: u64,\n", "    timeout: u32,\n", both("timeout")},
      {"rust struct with an attribute on its line", "a.rs", "#[derive(Debug)] pub struct Server {\n", rs_body, "}\n",
       "    pub timeout: u64,\n", "    timeout: u32,\n", both("timeout")},
      {"rust struct literal", "a.rs", "fn make() -> Server {\n    Server {\n", "        host: h(),\n        port: 1,\n        workers: 2,\n",
       "    }\n}\n", "        timeout: 1,\n", "        timeout: 2,\n", both("timeout")},
      {"rust struct literal in a call", "a.rs", "fn make() -> Result<Server> {\n    Ok(config::Server {\n",
       "        host: h(),\n        port: 1,\n        workers: 2,\n", "    })\n}\n", "        timeout: 1,\n",
       "        timeout: 2,\n", both("timeout")},
      {"rust struct literal, different fields", "a.rs", "fn f() {\n    let s = Server {\n",
       "        host: h(),\n        port: 1,\n        workers: 2,\n", "    };\n}\n", "        timeout: 1,\n",
       "        backlog: 2,\n", ""},
      {"typescript class expression", "a.ts", "export const Conn = class {\n", tsc_body, "};\n",
       "  reset(): void {}\n", "  reset(hard = false): void {}\n", member("reset", "class")},
      {"typescript blocks that are no class", "a.ts", "function f(kind: string) {\n  if (kind === \"class\") {\n",
       "    a();\n    b();\n    c();\n", "  }\n}\n", "    if (x) {\n      y();\n    }\n",
       "    if (z) {\n      w();\n    }\n", ""},
      // methods of one object literal, which keeps the later of two
      {"typescript object method", "a.ts", api_head, api_body, "};\n", get_method,
       "  async get(id: string) {\n    return null;\n  },\n", both("get")},
      {"javascript object method and a function value", "a.js", "module.exports = {\n",
       "  list() {\n    return [];\n  },\n  base: 1,\n", "};\n", "  get(id) {\n    return id;\n  },\n",
       "  get: function (id) {\n    return null;\n  },\n", both("get")},
      {"typescript object method and an arrow value", "a.ts", api_head, api_body, "};\n",
       "  get: (id: string) => id,\n", get_method, both("get")},
      {"typescript object method typed and over lines", "a.ts", api_head, api_body, "};\n",
       "  get(id: string): Promise<{ v: number }> {\n    return load(id);\n  },\n",
       "  get(\n    id: string,\n  ): number {\n    return 1;\n  },\n", both("get")},
      {"javascript object method in a call's argument", "a.js", "register(\"api\", {\n",
       "  list() {},\n  put(v) {},\n  base: 1,\n", "});\n", "  *get(id) {\n    yield id;\n  },\n",
       "  get(id) {\n  },\n", both("get")},
      {"javascript default export's methods", "a.js", "export default {\n",
       "  name: \"list\",\n  data() {\n    return {};\n  },\n", "};\n", "  mounted() {\n  },\n",
       "  mounted() {\n    this.load();\n  },\n", both("mounted")},
      {"javascript object alone in an array", "a.js", "export const routes = [\n  {\n",
       "    path: \"/\",\n    guard() {},\n    name: \"home\",\n", "  },\n];\n", "    load() {},\n",
       "    load() {\n    },\n", both("load")},
      {"typescript object methods, different names", "a.ts", api_head, api_body, "};\n", get_method,
       "  remove(id: string) {\n    return id;\n  },\n", ""},
      {"typescript object getter and setter", "a.ts", api_head, api_body, "};\n",
       "  get size() {\n    return 1;\n  },\n", "  set size(v: number) {\n  },\n", ""},
      {"typescript object computed keys", "a.ts", api_head, api_body, "};\n",
       "  [Symbol.iterator]() {\n    return it();\n  },\n", "  [Symbol.iterator]() {\n    return it();\n  },\n", ""},
      {"typescript object spread entries", "a.ts", api_head, api_body, "};\n", "  ...defaults,\n",
       "  ...defaults,\n", ""},
      {"typescript overloads in a parameter's type literal", "a.ts", "function f(opts: {\n",
       "  list(): string[];\n  put(id: string): void;\n  base: string;\n", "}) {}\n",
       "  get(id: string): { v: number };\n", "  get(id: number): { v: string };\n", ""},
      {"typescript overloads in a type alias", "a.ts", "type Api = {\n",
       "  list(): string[];\n  put(id: string): void;\n  base: string;\n", "};\n",
       "  get(id: string): Promise<{ v: number }>;\n", "  get(id: number): Promise<{ v: string }>;\n", ""},
      {"typescript object method in two literals", "a.ts", "const a = {\n",
       "  list() {},\n  base: 1,\n};\nconst b = {\n  put() {},\n", "};\n", get_method, get_method, ""},
      {"javascript calls with callbacks in a function", "a.js", "function setup() {\n", "  a();\n  b();\n  c();\n",
       "}\n", "  it(\"works\", () => {\n    a();\n  });\n", "  it(\"works\", () => {\n    b();\n  });\n", ""},
      // associated constants and types of one impl or trait
      {"rust impl associated const", "a.rs", impl_head, impl_body, "}\n", "    pub const MAX: usize = 8;\n",
       "    const MAX: usize = 16;\n", member("MAX", "impl or trait")},
      {"rust impl associated type", "a.rs", "impl Iterator for Counter {\n", impl_body, "}\n",
       "    type Item = u32;\n", "    type Item = u64;\n", member("type Item", "impl or trait")},
      {"rust trait associated type", "a.rs", trait_head, trait_body, "}\n", "    type Item;\n",
       "    type Item: Clone;\n", member("type Item", "impl or trait")},
      {"rust trait associated const", "a.rs", trait_head, trait_body, "}\n", "    const N: usize;\n",
       "    const N: usize = 1;\n", member("N", "impl or trait")},
      {"rust associated consts under cfg", "a.rs", impl_head, impl_body, "}\n",
       "    #[cfg(unix)]\n    const SEP: char = '/';\n", "    #[cfg(windows)]\n    const SEP: char = '\\\\';\n", ""},
      {"rust associated type and function of one name", "a.rs", impl_head, impl_body, "}\n",
       "    type Len = usize;\n", "    fn Len() {}\n", ""},
      {"rust associated items, different names", "a.rs", trait_head, trait_body, "}\n", "    type Item;\n",
       "    const MAX: usize;\n", ""},
      {"rust function with a where clause", "a.rs", "fn run<T>(t: T)\nwhere\n    T: Clone,\n{\n",
       "    a();\n    b();\n    c();\n", "}\n", "    let x = 1;\n", "    let x = 2;\n", ""},
      // data files: a JSON object, a YAML mapping, a TOML table
      {"json object", "a.json", "{\n  \"deps\": {\n", "    \"a\": \"1\",\n    \"b\": \"2\",\n", "    \"z\": \"9\"\n  }\n}\n",
       "    \"x\": \"1\",\n", "    \"x\": \"2\",\n", both("x")},
      {"json objects of one name in two lists' items", "a.json", "[\n  {\n", "    \"a\": 1\n  },\n  {\n", "    \"b\": 1\n  }\n]\n",
       "    \"x\": 1,\n", "    \"x\": 2,\n", ""},
      {"json keys of one name in a string and a comment", "a.json", "{\n", "  \"a\": \"x: 1\",\n", "  \"b\": 2\n}\n",
       "  // \"x\": 1\n", "  \"c\": \"\\\"x\\\": 2\",\n", ""},
      {"yaml mapping", "a.yml", "server:\n", "  host: a\n  port: 1\n", "", "  timeout: 5\n", "  timeout: 6\n", both("timeout")},
      {"yaml keys of two list items", "a.yml", "steps:\n", "  - run: a\n  - run: b\n", "", "  - name: x\n", "  - name: y\n", ""},
      {"yaml key inside a block scalar", "a.yml", "a:\n", "  s: |\n    x: 1\n", "", "  x: 2\n", "  y: 3\n", ""},
      {"toml table", "a.toml", "[server]\n", "host = \"a\"\nport = 1\n", "", "timeout = 5\n", "timeout = 6\n",
       both("timeout")},
      {"toml table declared by both", "a.toml", "[a]\n", "x = 1\n", "", "\n[b]\ny = 1\n\n[a.c]\n", "\n[b]\ny = 2\n",
       "both sides add the table '[b]', which the merged file would hold 2 times in the file; keep one by hand"},
      {"toml keys of two array tables", "a.toml", "[[bin]]\n", "name = \"a\"\n\n[[bin]]\n", "", "path = \"x\"\n",
       "path = \"y\"\n", ""},
  };
  for (const Case& c : cases) {
    const std::string base = c.head + c.body + c.tail;
    const std::string left = c.head + c.left_adds + c.body + c.tail;
    const std::string right = c.head + c.body + c.right_adds + c.tail;
    const std::string merged = c.head + c.left_adds + c.body + c.right_adds + c.tail;
    ASSERT_EQ(three_way_merge(base, left, right).merged, merged) << c.name;
    EXPECT_EQ(line_merge_problem(c.path, base, left, right, merged), c.problem) << c.name;
  }
  // The same key in two blocks, or one the base already holds twice.
  const std::string two_blocks_base = "A = {\n    \"x\": 1,\n}\n\n\nB = {\n    \"y\": 1,\n}\n";
  EXPECT_EQ(line_merge_problem("a.py", two_blocks_base, "A = {\n    \"k\": 1,\n    \"x\": 1,\n}\n\n\nB = {\n    \"y\": 1,\n}\n",
                               "A = {\n    \"x\": 1,\n}\n\n\nB = {\n    \"y\": 1,\n    \"k\": 2,\n}\n",
                               "A = {\n    \"k\": 1,\n    \"x\": 1,\n}\n\n\nB = {\n    \"y\": 1,\n    \"k\": 2,\n}\n"),
            "");
  // The same method in two classes.
  const std::string two_classes = "class A:\n    def a(self):\n        pass\n\n\nclass B:\n    def b(self):\n        pass\n";
  const std::string m = "    def m(self):\n        pass\n\n";
  EXPECT_EQ(line_merge_problem("a.py", two_classes,
                               "class A:\n" + m + "    def a(self):\n        pass\n\n\nclass B:\n    def b(self):\n        pass\n",
                               two_classes + "\n" + m, "class A:\n" + m + "    def a(self):\n        pass\n\n\nclass B:\n"
                               "    def b(self):\n        pass\n\n" + m),
            "");
  // A key written on the block's opening line, there on one side only.
  const std::string one_line_base = "X = {\n    \"a\": 1,\n    \"b\": 2,\n    \"c\": 3,\n}\n";
  const std::string one_line_left = "X = {\"t\": 1,\n    \"a\": 1,\n    \"b\": 2,\n    \"c\": 3,\n}\n";
  const std::string one_line_right = "X = {\n    \"a\": 1,\n    \"b\": 2,\n    \"c\": 3,\n    \"t\": 2,\n}\n";
  const std::string one_line_merged = "X = {\"t\": 1,\n    \"a\": 1,\n    \"b\": 2,\n    \"c\": 3,\n    \"t\": 2,\n}\n";
  ASSERT_EQ(three_way_merge(one_line_base, one_line_left, one_line_right).merged, one_line_merged);
  EXPECT_EQ(line_merge_problem("a.py", one_line_base, one_line_left, one_line_right, one_line_merged), both("t"));
  const std::string doubled = "D = {\n    \"a\": 1,\n    \"b\": 2,\n    \"a\": 3,\n}\n";
  EXPECT_EQ(line_merge_problem("a.py", doubled, "D = {\n    \"c\": 0,\n    \"a\": 1,\n    \"b\": 2,\n    \"a\": 3,\n}\n",
                               "D = {\n    \"a\": 1,\n    \"b\": 2,\n    \"a\": 3,\n    \"d\": 4,\n}\n",
                               "D = {\n    \"c\": 0,\n    \"a\": 1,\n    \"b\": 2,\n    \"a\": 3,\n    \"d\": 4,\n}\n"),
            "");
  // One side's own key made twice by the merge (it moved the entry, the
  // other side kept it and added another line beside it).
  EXPECT_EQ(line_merge_problem("a.py", "D = {\n    \"a\": 1,\n    \"b\": 2,\n    \"c\": 3,\n}\n",
                               "D = {\n    \"b\": 2,\n    \"c\": 3,\n    \"a\": 1,\n}\n",
                               "D = {\n    \"a\": 1,\n    \"z\": 0,\n    \"b\": 2,\n    \"c\": 3,\n}\n",
                               "D = {\n    \"a\": 1,\n    \"z\": 0,\n    \"b\": 2,\n    \"c\": 3,\n    \"a\": 1,\n}\n"),
            "the merged file would hold the key 'a' 2 times in one block, more often than the base or either side; "
            "keep one by hand");
}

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

StructuralUnit unit(UnitKind k, std::string content, std::optional<std::string> name = std::nullopt) {
  return StructuralUnit::make(k, std::move(name), 0, 1, std::move(content));
}

TEST(Decompose, PartitionAndSplit) {
  using K = UnitKind;
  const auto sides = [](std::vector<UnitKind> kinds) {
    std::vector<StructuralUnit> units;
    for (auto k : kinds) units.push_back(unit(k, "x"));
    const auto [imports, body] = partition_units(units);
    return std::pair{imports.size(), body.size()};
  };
  EXPECT_EQ(sides({K::Import, K::Blank, K::Import}), (std::pair<std::size_t, std::size_t>{3, 0}));
  EXPECT_EQ(sides({K::Import, K::Comment, K::Definition}), (std::pair<std::size_t, std::size_t>{1, 2}));
  EXPECT_EQ(sides({K::Comment, K::Import}), (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(sides({K::Import, K::Blank, K::Blank}), (std::pair<std::size_t, std::size_t>{3, 0}));
  // a blank line opening the region ahead of its imports stays above them
  EXPECT_EQ(sides({K::Blank, K::Import, K::Blank, K::Definition}), (std::pair<std::size_t, std::size_t>{2, 2}));
  EXPECT_EQ(sides({K::Definition, K::Blank, K::Import}), (std::pair<std::size_t, std::size_t>{1, 2}));

  ClassifiedConflict c;
  c.scope = ConflictScope::Mixed;
  c.conflict_type = ConflictType::DeleteVsModify;
  c.region.left_units = {unit(K::Import, "import a"), unit(K::Comment, "# c")};
  c.region.right_units = {unit(K::Import, "import b")};
  EXPECT_FALSE(decompose_mixed_region(c));  // nothing but imports
  c.region.right_units.push_back(unit(K::Definition, "def f(): pass", "f"));
  const auto d = decompose_mixed_region(c);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->imports->delete_vs_modify);
  EXPECT_EQ(d->imports->conflict_type, ConflictType::DeleteVsModify);
  EXPECT_EQ(d->imports->scope, ConflictScope::Mixed);  // the comment stays with the imports
  EXPECT_EQ(d->body->scope, ConflictScope::Definition);
  c.scope = ConflictScope::Import;
  EXPECT_FALSE(decompose_mixed_region(c));
}

TEST(Classify, TypesAndScopes) {
  const auto analyzer = analyzer_for_path("f.txt");
  const auto classify = [&](std::vector<std::string> b, std::vector<std::string> l, std::vector<std::string> r) {
    return classify_region(build_structural_region(ConflictRegion{1, b, l, r}, *analyzer), *analyzer);
  };
  EXPECT_EQ(classify({"a"}, {}, {}).conflict_type, ConflictType::BothDeleted);
  EXPECT_EQ(classify({"a"}, {}, {"b"}).conflict_type, ConflictType::DeleteVsModify);
  EXPECT_TRUE(classify({"a"}, {"b"}, {}).delete_vs_modify);
  EXPECT_EQ(classify({"a"}, {""}, {"b"}).conflict_type, ConflictType::DeleteVsModify);  // one empty line: no units
  EXPECT_EQ(classify({}, {"x"}, {"x"}).conflict_type, ConflictType::Clean);
  EXPECT_EQ(classify({}, {"x"}, {"y"}).conflict_type, ConflictType::BothInserted);
  EXPECT_EQ(classify({"a"}, {"a"}, {"b"}).conflict_type, ConflictType::RightOnly);
  EXPECT_EQ(classify({"a"}, {"b"}, {"a"}).conflict_type, ConflictType::LeftOnly);
  EXPECT_EQ(classify({"a"}, {"b"}, {"c"}).conflict_type, ConflictType::BothModified);
  EXPECT_EQ(classify({"a"}, {"b"}, {"c"}).scope, ConflictScope::Mixed);
  EXPECT_EQ(conflict_scope_from_unit_kinds({UnitKind::Statement}, {UnitKind::IntraFunction}),
            ConflictScope::IntraFunction);
  EXPECT_EQ(conflict_scope_from_unit_kinds({UnitKind::Import}, {}), ConflictScope::Import);
  EXPECT_EQ(conflict_scope_from_unit_kinds({}, {}), ConflictScope::Mixed);
  EXPECT_EQ(to_text(EscalationReason::internal_error("disk \"full\"")), "InternalError(\"disk \\\"full\\\"\")");
  EXPECT_EQ(to_text(escalation_reason(EscalationReasonKind::LowConfidence)), "LowConfidence");
}

TEST(SpecResolver, Steps) {
  const SpecAwareResolver resolver;
  ClassifiedConflict c;
  c.conflict_type = ConflictType::BothModified;
  c.region.left_units = {unit(UnitKind::Other, "left")};
  c.region.right_units = {unit(UnitKind::Other, "right")};
  SpecContext ctx;
  ctx.file_path = "src/app.py";
  ctx.left_file_scope = {"src/"};
  ctx.right_file_scope = {"docs/"};
  auto p = resolver.resolve(c, std::nullopt, ctx);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->strategy, "spec_scope_authority");
  EXPECT_EQ(p->content, "left");
  EXPECT_EQ(p->explanation, "Left spec owns 'src/app.py' (in file_scope); right spec does not");
  EXPECT_DOUBLE_EQ(p->confidence, 0.9);

  EXPECT_TRUE(file_in_scope("src", {"src/"}));
  EXPECT_FALSE(file_in_scope("srcx/a.py", {"src/"}));
  EXPECT_TRUE(file_in_scope("src/a.py", {"src"}));
  EXPECT_FALSE(file_in_scope("src.py", {"src"}));
  EXPECT_TRUE(file_in_scope("src/a.py", {"src/*.py"}));

  ctx.left_file_scope = ctx.right_file_scope = {};
  ctx.file_path = "lib/util.py";
  c.conflict_type = ConflictType::DeleteVsModify;
  c.region.left_units.clear();
  ctx.left_criteria = {"drop util.py"};
  p = resolver.resolve(c, std::nullopt, ctx);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->strategy, "spec_delete_confirmation");
  EXPECT_EQ(p->content, "");
  ctx.left_criteria = {};
  ctx.right_notes = {"touches UTIL"};
  p = resolver.resolve(c, std::nullopt, ctx);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->content, "right");
  EXPECT_FALSE(spec_references_file({"io stuff"}, {}, "", "lib/io.py"));

  c.conflict_type = ConflictType::BothModified;
  const ResolutionProposal s{"import_accumulation", "merged", "x", {"w"}, 0.7};
  ctx.left_intent = "add retry logic to fetcher";
  ctx.right_intent = "remove retry logic";
  EXPECT_FALSE(resolver.resolve(c, s, ctx));
  ctx.left_intent = "add logging";
  ctx.right_intent = "improve caching";
  p = resolver.resolve(c, s, ctx);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->explanation,
            "Both agents' intents are compatible (left: 'add logging', right: 'improve caching'); confirming Phase 3 "
            "suggestion 'import_accumulation'");
  EXPECT_EQ(p->warnings, std::vector<std::string>{"w"});
  EXPECT_FALSE(resolver.resolve(c, std::nullopt, ctx));
  EXPECT_EQ(truncate(std::string(59, 'a') + "é"), std::string(59, 'a'));
}

// Answers with a fixed text and remembers the prompt.
class ScriptedBackend final : public LlmBackend {
 public:
  explicit ScriptedBackend(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  std::optional<std::string> complete(std::string_view prompt) const override {
    last_prompt = std::string(prompt);
    ++calls;
    return answer_;
  }
  std::string model_name() const override { return "m1"; }
  mutable std::string last_prompt;
  mutable int calls = 0;

 private:
  std::optional<std::string> answer_;
};

ClassifiedConflict llm_conflict() {
  ClassifiedConflict c;
  c.conflict_type = ConflictType::BothModified;
  c.scope = ConflictScope::Definition;
  c.region.left_units = {unit(UnitKind::Definition, "def a():\n    return 1", "a")};
  c.region.right_units = {unit(UnitKind::Definition, "def b():\n    return 2", "b")};
  return c;
}

TEST(LlmResolver, PromptText) {
  const std::string want =
      "You are a code merge assistant. Your task is to merge two conflicting versions of a code region into a single "
      "correct result.\n"
      "\n## File\nm.py\n\n## Conflict Type\nBoth sides modified the same region\n\n## Scope\nDefinition\n\n"
      "## Base Version (common ancestor)\n```\n(empty)\n```\n\n"
      "## Left Version (Agent A)\n```\ndef a():\n    return 1\n```\n\n"
      "## Right Version (Agent B)\n```\ndef b():\n    return 2\n```\n\n"
      "## Phase 3 Suggestion (confidence: 92%)\nPattern: p\nExplanation: why\nProposed content:\n```\nmerged\n```\n"
      "\n## Instructions\n"
      "1. Merge the left and right versions into a single correct result.\n"
      "2. Preserve ALL intentional changes from both sides.\n"
      "3. Do NOT silently drop any content — if content was added by either side, include it.\n"
      "4. If the changes are truly incompatible, respond with EXACTLY \"INCOMPATIBLE\" on the first line.\n"
      "5. Otherwise, respond with ONLY the merged code — no explanation, no markdown fences, no commentary.\n";
  const ResolutionProposal s{"p", "merged", "why", {}, 0.92};
  EXPECT_EQ(build_merge_prompt(llm_conflict(), s, "m.py"), want);
  const std::string none = build_merge_prompt(llm_conflict(), std::nullopt, "m.py");
  EXPECT_NE(none.find("return 2\n```\n\n## No Phase 3 suggestion available.\n\n## Instructions\n"), std::string::npos);
}

TEST(LlmResolver, AnswersAndScores) {
  const std::string good = "def a():\n    return 1\n\n\ndef b():\n    return 2";
  {
    auto backend = std::make_unique<ScriptedBackend>("```python\n" + good + "\n```\n");
    const ScriptedBackend* seen = backend.get();
    const StructuredLlmResolver resolver(std::move(backend));
    const auto p = resolver.resolve(llm_conflict(), std::nullopt, "m.py");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->strategy, "llm-assisted(m1)");
    EXPECT_EQ(p->content, good);
    EXPECT_EQ(p->explanation, "Resolved by LLM-assisted merge");
    EXPECT_DOUBLE_EQ(p->confidence, 0.7);
    EXPECT_EQ(seen->last_prompt, build_merge_prompt(llm_conflict(), std::nullopt, "m.py"));
    auto clean = llm_conflict();
    clean.conflict_type = ConflictType::Clean;
    EXPECT_FALSE(resolver.resolve(clean, std::nullopt, "m.py"));
    EXPECT_EQ(seen->calls, 1);
  }
  const auto c = llm_conflict();
  EXPECT_FALSE(parse_llm_response("INCOMPATIBLE: no", c, "m.py"));
  EXPECT_FALSE(parse_llm_response("```\n```", c, "m.py"));
  EXPECT_FALSE(parse_llm_response("  \n ", c, "m.py"));
  EXPECT_TRUE(parse_llm_response("incompatible", c, "f.txt"));
  EXPECT_EQ(parse_llm_response("```js\nx\n", c, "f.txt")->content, "```js\nx");
  // one of the two names missing
  const auto missing = parse_llm_response("def a():\n    return 1", c, "m.py");
  ASSERT_TRUE(missing);
  EXPECT_NEAR(missing->confidence, 0.6, 1e-9);
  // far shorter than either side and both names missing
  const auto short_answer = parse_llm_response("zzz", c, "m.py");
  ASSERT_TRUE(short_answer);
  EXPECT_NEAR(short_answer->confidence, 0.7 - 0.3 - 0.25, 1e-9);
  EXPECT_FALSE(StructuredLlmResolver(std::make_unique<NoOpBackend>()).resolve(c, std::nullopt, "m.py"));
  EXPECT_EQ(NoOpBackend().model_name(), "none");
}

}  // namespace
}  // namespace zorv
