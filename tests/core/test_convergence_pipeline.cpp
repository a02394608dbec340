/*
 * Runs the convergence pipeline on small three-way inputs and checks what one run hands back:
 * merged text, an outcome per conflict region, escalations, trust-held regions, verification and
 * traceability. Many cases take the input of two_functions() or write their own base, left and
 * right, then call standard(), which uses the default configuration. Cases that need a language
 * model or a forced verification verdict put a stub in through with_components instead. Several
 * change one field of the same input and run again, so the second result differs from the first
 * for that reason alone. Two cases also call three_way_merge directly, to pin down the line merge
 * that the pipeline result rests on.
 */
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
  // Both additions start right after the last line of base, so they meet at one insertion point.
  // The trust levels stay unset, which means no cap: a test that needs one sets left_trust and
  // right_trust itself.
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
  // With right equal to base only the left side has changes, so the line merge takes left as it
  // is. No conflict region arises, and the results of the later phases stay unset instead of
  // holding empty objects.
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
  // This block goes after the last brace of base, while by_new goes between the struct and its
  // impl. The two insertions touch different places, so the line merge sees no overlap although
  // both define the same trait impl.
  const std::string by_value = "\nimpl Default for Counter {\n    fn default() -> Self {\n        Counter { n: 0 }\n    }\n}\n";
  const std::string by_new = "impl Default for Counter {\n    fn default() -> Self {\n        Counter::new()\n    }\n}\n\n";
  in.left = in.base + by_value;
  // Rebuilds base with by_new in the middle. The text before it must equal the start of base, and
  // "impl Counter" must occur in base, as substr throws when find returns npos.
  in.right = "pub struct Counter {\n    n: u32,\n}\n\n" + by_new + in.base.substr(in.base.find("impl Counter"));
  in.left_spec = "s1";
  in.right_spec = "s2";
  // Without this precondition the escalation below could come from an ordinary conflict region,
  // and the test would no longer show that a clean line merge is checked too.
  ASSERT_TRUE(three_way_merge(in.base, in.left, in.right).merged);
  const auto r = standard().run(in);
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.merged_content);
  ASSERT_EQ(r.escalations.size(), 1u);
  EXPECT_EQ(r.escalations[0].reason.kind, EscalationReasonKind::VerificationFailed);
  EXPECT_EQ(r.escalations[0].recommended_action,
            "Verification failed: both sides add a definition of 'Default for Counter', which the merged file would "
            "hold 2 times; keep one by hand");
  // The escalation covers the whole file, so it carries the full right text and not one region of
  // it.
  EXPECT_EQ(r.escalations[0].right_content, in.right);

  // One side's definition, or two of different names, still merge.
  in.right = "pub struct Counter {\n    n: u32,\n}\n\nimpl Clone for Counter {\n    fn clone(&self) -> Self {\n"
             "        Counter { n: self.n }\n    }\n}\n\n" + in.base.substr(in.base.find("impl Counter"));
  EXPECT_TRUE(standard().run(in).success);
}

TEST(Pipeline, ResolvesVerifiesAndTraces) {
  PipelineInput in = two_functions();
  // Two fully trusted sides give a cap of 1.0, so the pattern's 0.92 comes through unchanged in
  // the confidence check below.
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
  // The region was already resolved in phase 3, so no time may be booked on phase 4.
  EXPECT_EQ(r.timings.phase4_ms, 0u);
}

TEST(Pipeline, TrustCapTable) {
  using T = TrustLevel;
  struct Case {
    std::optional<T> left, right;
    // An empty cap means that confidence is not limited at all, which differs from 0.0, where
    // nothing can pass.
    std::optional<double> cap;
  };
  // The caps don't simply grow with trust: Full with Standard gives 0.75, less than the 0.9 of two
  // Standard sides. One unknown side beside Full or Standard gives 0.6, but two unknown sides give
  // no cap.
  const std::vector<Case> cases = {
      {T::Full, T::Full, 1.0},          {T::Full, T::Standard, 0.75},      {T::Standard, T::Standard, 0.9},
      {T::Restricted, T::Full, 0.6},    {T::Full, T::Untrusted, 0.0},      {T::Standard, std::nullopt, 0.6},
      // the lower-trust side decides, also when the left one is unknown
      {std::nullopt, T::Untrusted, 0.0}, {std::nullopt, T::Full, 0.6},    {std::nullopt, std::nullopt, std::nullopt},
  };
  // Compares optionals, so an empty cap equals only an empty cap, and numbers must match exactly,
  // without a tolerance.
  for (const auto& c : cases) EXPECT_EQ(trust_cap(c.left, c.right), c.cap);
}

TEST(Pipeline, TrustCapTurnsProposalsIntoEscalations) {
  struct Case {
    std::optional<TrustLevel> left, right;
    EscalationReasonKind reason;
    // The capped confidence expected on the suggestion, or empty when the escalation must carry
    // none. The pattern offers 0.92: a cap of 0.75 lowers it to 0.75 and keeps it as a suggestion,
    // while a cap of 0.0 leaves no proposal, and the reason becomes NoPatternMatch.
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
    // The region's outcome and the file's escalation must show the same words, so a change to one
    // text has to reach both.
    EXPECT_EQ(r.outcomes[0].status.message, r.escalations[0].recommended_action);
    // Stops the test on a mismatch, since the next check dereferences both optionals.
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
  // A name that stands on both sides must come out once, and the names end up sorted: Dict from
  // base, List from left and Set from right give "Dict, List, Set".
  const std::vector<Case> cases = {
      {"m.py", "from typing import Dict\n\n\ndef f():\n    pass\n", "from typing import Dict, List\n\n\ndef f():\n    pass\n",
       "from typing import Dict, Set\n\n\ndef f():\n    pass\n", "from typing import Dict, List, Set\n"},
      {"lib.rs", "use std::collections::HashMap;\n\npub fn f() {}\n",
       "use std::collections::{HashMap, HashSet};\n\npub fn f() {}\n",
       "use std::collections::{BTreeMap, HashMap};\n\npub fn f() {}\n",
       "use std::collections::{BTreeMap, HashMap, HashSet};\n"},
  };
  for (const auto& c : cases) {
    // The values are matched to the members of PipelineInput by position, so a member added or
    // moved there shifts them. The last two are the trust levels; Full on both sides keeps a cap
    // from holding the region.
    PipelineInput in{c.path, c.base, c.left, c.right, "s1", "s2", std::nullopt, TrustLevel::Full, TrustLevel::Full};
    const auto r = standard().run(in);
    ASSERT_TRUE(r.success) << c.path << ": " << (r.escalations.empty() ? "" : r.escalations[0].recommended_action);
    // rfind with position 0 matches only at the start, so the folded line must be the first line
    // of the merged file.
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
  // The rows bracket the limit for automatic application: a cap of 0.75 (Full with Standard) holds
  // the region, a cap of 0.9 (two Standard sides) does not. Two unknown sides have no cap and so
  // hold nothing.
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
  // The fallback takes the regions as an argument, and the held indices refer to positions in this
  // list. It is built from the same three texts as the pipeline run, so index 0 means the same
  // region in both.
  const auto regions = three_way_merge(in.base, in.left, in.right).conflicts;
  ASSERT_EQ(regions.size(), 1u);
  for (const auto& c : cases) {
    in.left_trust = c.left;
    in.right_trust = c.right;
    const auto r = standard().run(in);
    // The run fails in the rows without a hold too, because no pattern matches two different
    // free-text lines. Only the advice and the held list tell the rows apart.
    ASSERT_FALSE(r.success);
    EXPECT_EQ(r.escalations.at(0).reason.kind, EscalationReasonKind::NoPatternMatch);
    EXPECT_EQ(r.escalations.at(0).recommended_action,
              c.held ? "Manual review required — no deterministic pattern matched, and the agents' trust level caps "
                       "automatic resolution"
                     : recommended_action(escalation_reason(EscalationReasonKind::NoPatternMatch)));
    EXPECT_EQ(r.trust_held_regions, c.held ? std::vector<std::size_t>{0} : std::vector<std::size_t>{});
    const auto fallback =
        resolve_conflict_regions(in.file_path, in.base, in.left, in.right, regions, "s1", "s2", r.trust_held_regions);
    // An index in the held list keeps the fallback from resolving that region. With an empty list
    // it resolves the same region, so all_resolved is the exact opposite of held.
    EXPECT_EQ(fallback.all_resolved, !c.held);
  }
}

TEST(Pipeline, DecomposedRegionsAreResolvedAndCapped) {
  PipelineInput in;
  in.file_path = "m.py";
  in.base = "x = 1\n";
  // Each side puts an import and a function in front of the same line. That makes one region with
  // two kinds of content, which no single-kind pattern covers and which is split up before it is
  // resolved.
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

  // Same texts as before, now with a cap of 0.0, which shows that the resolutions of the split
  // parts obey the trust cap as well.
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
  // Mutable because resolve is const in the interface. The test reads it through a pointer to
  // const while the pipeline owns the object.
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
    // The newline is added only once text holds something, so the proposal has no leading or
    // trailing line break. Units with empty content at the very start therefore add no blank line.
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
  // The last argument, the verifier, is null here, yet the repeated key must still be found.
  const auto pipeline = ConvergencePipeline::with_components(config, nullptr, std::make_unique<BothSidesLlm>(), nullptr);
  // Builds the file with two places for extra lines: first goes after "host", last goes after
  // "debug". The lines between them are equal in all versions and keep the two places apart.
  const auto dict = [](const std::string& first, const std::string& last) {
    return "DEFAULTS = {\n    \"host\": \"localhost\",\n" + first + "    \"port\": 8080,\n    \"debug\": False,\n" +
           last + "}\n";
  };
  // Left adds timeout 30 in the first place and "a" in the last; right adds timeout 60 in the
  // last. The first place merges cleanly, the last is a conflict that the stub fills with "a" and
  // timeout 60. The file would then hold timeout twice, although the resolved region by itself
  // holds it once.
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
  // The clean insertion keeps its place, and within the resolved region "a" stands before
  // "retries" because the stub lists the left lines first.
  EXPECT_EQ(r.merged_content, dict("    \"timeout\": 30,\n", "    \"a\": 1,\n    \"retries\": 3,\n"));
}

TEST(Pipeline, DeleteVsModifyNeverReachesLaterPhases) {
  PipelineConfig config;
  // Both later phases are switched on, so the zero calls expected below can only come from the
  // kind of conflict and not from a disabled phase.
  config.phase4_enabled = config.phase5_enabled = true;
  auto llm = std::make_unique<CountingLlm>();
  // Taken before the move, because llm is null afterwards. The object itself keeps its address and
  // lives as long as the pipeline, which outlasts the uses of this pointer.
  const CountingLlm* seen = llm.get();
  const auto pipeline = ConvergencePipeline::with_components(config, nullptr, std::move(llm), nullptr);
  PipelineInput in;
  in.file_path = "f.txt";
  in.base = "a\nx\nb\n";
  // Left drops the line x and right turns it into z.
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
  // The count covers both runs: none from the first, one from this one.
  EXPECT_EQ(seen->calls, 1);
  ASSERT_TRUE(resolved.success);
  EXPECT_EQ(resolved.outcomes[0].status.phase, 5);
  // The stub's fixed text "y" takes the place of the line x, and it is also what the left side
  // wrote.
  EXPECT_EQ(resolved.merged_content, "a\ny\nb\n");
}

TEST(Pipeline, OneEscalationMeansNoMergedText) {
  PipelineInput in;
  in.file_path = "f.txt";
  // The unchanged lines b and q separate two conflicts: x is deleted on the left but changed on
  // the right, and after q each side adds its own line. The outcomes list both regions even though
  // no merged text is returned.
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
  // Trust is unset, so the pattern's resolution passes uncapped and a complete merged text reaches
  // the verifier.
  PipelineInput in = two_functions();
  const auto pipeline = ConvergencePipeline::with_components(PipelineConfig{}, nullptr, nullptr,
                                                             std::make_unique<FailingVerifier>());
  const auto r = pipeline.run(in);
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.merged_content);
  ASSERT_TRUE(r.verification);
  // A failed verification ends the run before traceability, while the verification result itself
  // stays available to the caller.
  EXPECT_FALSE(r.traceability);
  ASSERT_EQ(r.escalations.size(), 1u);
  EXPECT_EQ(r.escalations[0].recommended_action, "Verification failed: bad one; bad two");
  EXPECT_EQ(r.escalations[0].left_content, in.left);
  // The region was a double insertion, but the escalation stands for the whole file, and that is
  // reported as BothModified with the complete left text.
  EXPECT_EQ(r.escalations[0].conflict_type, ConflictType::BothModified);
}

}  // namespace
}  // namespace zorv
