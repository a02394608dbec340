// The spec and LLM resolvers: their steps, the prompt and how answers score.

#include "core/convergence/resolvers.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "support/structural_unit.hpp"

namespace zorv {
namespace {

using zorv::testing::unit;

// The steps are tried on one conflict and one context that are changed in place, so the order of
// the blocks matters: file scope, then delete confirmation, then agreement of the intents. Fields
// set for an earlier step are reset so that it cannot answer for a later one.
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

  // A scope entry covers the directory itself and what lies below it, with or without its trailing
  // slash, but only at a path separator: "src" covers src/a.py and not src.py.
  EXPECT_TRUE(file_in_scope("src", {"src/"}));
  EXPECT_FALSE(file_in_scope("srcx/a.py", {"src/"}));
  EXPECT_TRUE(file_in_scope("src/a.py", {"src"}));
  EXPECT_FALSE(file_in_scope("src.py", {"src"}));
  EXPECT_TRUE(file_in_scope("src/a.py", {"src/*.py"}));

  ctx.left_file_scope = ctx.right_file_scope = {};
  ctx.file_path = "lib/util.py";
  c.conflict_type = ConflictType::DeleteVsModify;
  // An empty left side stands for the deletion. The left criteria naming util.py confirm it, so
  // the proposal is empty text; once only the right side's notes mention the file, the right text
  // is kept instead.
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
  // The word io alone does not count as a mention of lib/io.py, although it equals the file's name
  // without its extension.
  EXPECT_FALSE(spec_references_file({"io stuff"}, {}, "", "lib/io.py"));

  c.conflict_type = ConflictType::BothModified;
  const ResolutionProposal s{"import_accumulation", "merged", "x", {"w"}, 0.7};
  ctx.left_intent = "add retry logic to fetcher";
  // Adding and removing the same retry logic are opposed, so even a given suggestion is not
  // confirmed.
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
  // This step only confirms a suggestion; with the same compatible intents but none given there is
  // nothing to propose.
  EXPECT_FALSE(resolver.resolve(c, std::nullopt, ctx));
  // The last character takes two bytes in UTF-8, 61 bytes in all, and it is dropped whole instead
  // of being cut in half.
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

// Two definitions with different names and no base lines; the names a and b are what the scoring
// looks for in an answer.
ClassifiedConflict llm_conflict() {
  ClassifiedConflict c;
  c.conflict_type = ConflictType::BothModified;
  c.scope = ConflictScope::Definition;
  c.region.left_units = {unit(UnitKind::Definition, "def a():\n    return 1", "a")};
  c.region.right_units = {unit(UnitKind::Definition, "def b():\n    return 2", "b")};
  return c;
}

TEST(LlmResolver, PromptText) {
  // The whole prompt is compared, so a changed blank line fails too. An empty base is written as
  // (empty), and a confidence of 0.92 as 92%.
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
    // Taken before the move, as the resolver then owns the backend; the pointer is good only while
    // resolver lives.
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
    // Still 1 after two calls of resolve: a Clean conflict is answered without asking the backend.
    EXPECT_EQ(seen->calls, 1);
  }
  const auto c = llm_conflict();
  // The marker counts even with more text after it on the line, but only in capitals: the
  // lower-case word further down is taken as an ordinary answer.
  EXPECT_FALSE(parse_llm_response("INCOMPATIBLE: no", c, "m.py"));
  EXPECT_FALSE(parse_llm_response("```\n```", c, "m.py"));
  EXPECT_FALSE(parse_llm_response("  \n ", c, "m.py"));
  EXPECT_TRUE(parse_llm_response("incompatible", c, "f.txt"));
  // An opening fence without a closing one is kept as content, and only the trailing newline goes.
  EXPECT_EQ(parse_llm_response("```js\nx\n", c, "f.txt")->content, "```js\nx");
  // one of the two names missing
  const auto missing = parse_llm_response("def a():\n    return 1", c, "m.py");
  ASSERT_TRUE(missing);
  // One missing name takes 0.1 off the 0.7 a complete answer scores; the comparison is approximate
  // because such decimals are not exact in binary.
  EXPECT_NEAR(missing->confidence, 0.6, 1e-9);
  // far shorter than either side and both names missing
  const auto short_answer = parse_llm_response("zzz", c, "m.py");
  ASSERT_TRUE(short_answer);
  // The deductions add up: 0.7 - 0.3 - 0.25 leaves 0.15, and the answer is still proposed rather
  // than dropped.
  EXPECT_NEAR(short_answer->confidence, 0.7 - 0.3 - 0.25, 1e-9);
  EXPECT_FALSE(StructuredLlmResolver(std::make_unique<NoOpBackend>()).resolve(c, std::nullopt, "m.py"));
  EXPECT_EQ(NoOpBackend().model_name(), "none");
}

}  // namespace
}  // namespace zorv
