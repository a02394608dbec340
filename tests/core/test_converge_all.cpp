// Converge-all over real seals: two specs that diverged from one base seal,
// merged in memory and written out under the lock.

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/crypto.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/lock.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/converge_all.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "support/lock_probe.hpp"
#include "support/matchers.hpp"
#include "support/repo_fixture.hpp"

namespace zorv {
namespace {

using testing::ErrorIs;
using ::testing::HasSubstr;
using testing::IsOk;
using testing::read_text;
using testing::RepoTest;
using testing::write_text;

// The fixture turns a repository into one with two diverged specs and reads back what a run left
// behind. Most tests call diverge(), which leaves the working tree holding spec "b"'s files, then
// call converge_all() and compare the tree, index, spec heads and state files with the seal ids
// kept here. A file that still has b's text after a run is therefore one the run did not write.
class ConvergeAllTest : public RepoTest {
 protected:
  // Checks with EXPECT rather than ASSERT because an ASSERT macro can only return from a void
  // function. When sealing fails the test is marked failed and an empty id comes back, so the
  // comparisons that follow use "".
  std::string seal(const std::string& summary, std::optional<std::string> spec = std::nullopt,
                   TaskStatus status = TaskStatus::InProgress) {
    auto s = testing::seal_as_spec_agent(repo_, spec, summary, status);
    EXPECT_THAT(s, IsOk());
    return s ? s->seal.id : std::string();
  }
  // The call is qualified with the namespace because this member has the same name and would
  // otherwise hide the free function. A failed ASSERT leaves only this helper; the caller carries
  // on.
  void add_spec(const std::string& id) {
    ASSERT_THAT(zorv::add_spec(repo_, Spec::with_slug(id, id, "Title " + id, "")), IsOk());
  }
  void write(const std::string& rel, const std::string& content) {
    write_text(dir_ / rel, content);
  }
  std::string read(const std::string& rel) { return read_text(dir_ / rel); }
  // Gives "" for a path the index does not list, so a test can check a deletion by comparing with
  // the empty string.
  std::string index_hash(const std::string& rel) {
    auto index = repo_.load_index();
    auto it = index->entries.find(rel);
    return it == index->entries.end() ? "" : it->second.hash;
  }

  // A base seal, then spec "a" sealed on it, the tree put back to the base,
  // and spec "b" (complete, the base of the run) sealed on the base too.
  void diverge(const std::map<std::string, std::string>& base,
               const std::map<std::string, std::optional<std::string>>& a,
               const std::map<std::string, std::optional<std::string>>& b) {
    for (const auto& [path, text] : base) write(path, text);
    // Sealed without a spec, so the base belongs to neither side. Its id is needed again below to
    // put the tree back.
    base_seal_ = seal("base");
    add_spec("a");
    add_spec("b");
    apply_edits(a);
    a_seal_ = seal("work on a", "a");
    // Without this step b's edits would be made on top of a's and its seal would carry both,
    // leaving nothing to merge.
    ASSERT_THAT(restore(repo_, base_seal_), IsOk());
    apply_edits(b);
    // Sealed after "a", which makes "b" the newer side; the most-recent test depends on this
    // order.
    b_seal_ = seal("work on b", "b", TaskStatus::Complete);
  }
  void apply_edits(const std::map<std::string, std::optional<std::string>>& edits) {
    for (const auto& [path, text] : edits) {
      // No value means the path is deleted, while an empty string would write an empty file. A
      // path that is not in the map keeps its present text.
      if (text) {
        write(path, *text);
      } else {
        std::filesystem::remove(dir_ / path);
      }
    }
  }

  // Filled in by diverge() and empty until then. They keep the ids from before the run, so a test
  // can tell whether a head has moved.
  std::string base_seal_, a_seal_, b_seal_;
};

TEST_F(ConvergeAllTest, NothingDivergedGivesTheEmptyReport) {
  write("f.txt", "x\n");
  seal("base");
  // Run with apply on, so the missing state file checked at the end comes from having nothing to
  // merge and not from a dry run.
  auto report = converge_all(repo_, ConvergenceStrategy::Escalate, true);
  ASSERT_THAT(report, IsOk());
  EXPECT_TRUE(report->base_spec.empty());
  EXPECT_TRUE(report->merges.empty());
  EXPECT_EQ(report->strategy, "escalate");
  EXPECT_TRUE(report->is_clean);
  EXPECT_FALSE(report->quality_report);
  EXPECT_FALSE(path_exists(repo_.state_dir() / "convergence_state.json"));
}

TEST_F(ConvergeAllTest, CleanOverlapIsMergedAndAppliedUnderTheLock) {
  // Spec "a" changes line one of f.txt and "b" changes line three, so the same file is edited on
  // both sides without a clash. The other files cover an addition, a deletion and a file that
  // neither side changes.
  diverge({{"f.txt", "one\ntwo\nthree\n"}, {"gone.txt", "old\n"}, {"keep.txt", "k\n"}},
          {{"f.txt", "ONE\ntwo\nthree\n"}, {"new.txt", "added by a\n"}, {"gone.txt", std::nullopt}},
          {{"f.txt", "one\ntwo\nTHREE\n"}});
  // An edit nobody sealed, in a file the merge does not touch.
  write("keep.txt", "unsealed\n");

  // The dry run has to come first, while the specs are still apart. It works out the same base and
  // merge order but leaves f.txt with b's text.
  auto dry = converge_all(repo_, ConvergenceStrategy::Escalate, false);
  ASSERT_THAT(dry, IsOk());
  EXPECT_EQ(dry->base_spec, "b");
  EXPECT_EQ(dry->merge_order, (std::vector<std::string>{"a"}));
  EXPECT_FALSE(dry->applied);
  EXPECT_EQ(read("f.txt"), "one\ntwo\nTHREE\n");

  auto report = converge_all(repo_, ConvergenceStrategy::Escalate, true);
  ASSERT_THAT(report, IsOk());
  // Stops the test here if the count is wrong, since the next line takes a reference to the first
  // element.
  ASSERT_EQ(report->merges.size(), 1u);
  const MergeStepResult& step = report->merges[0];
  EXPECT_EQ(step.left_spec, "b");
  EXPECT_EQ(step.right_spec, "a");
  EXPECT_TRUE(step.clean);
  // f.txt is not counted because both sides changed it, and keep.txt is not because neither seal
  // did.
  EXPECT_EQ(step.right_only, 2u);  // new.txt added, gone.txt deleted
  EXPECT_TRUE(report->is_clean);
  EXPECT_TRUE(report->applied);

  // Line one comes from "a", line three from "b" and line two from the base.
  EXPECT_EQ(read("f.txt"), "ONE\ntwo\nTHREE\n");
  EXPECT_EQ(read("new.txt"), "added by a\n");
  EXPECT_FALSE(path_exists(dir_ / "gone.txt"));  // a deletion is never an empty file
  EXPECT_EQ(read("keep.txt"), "unsealed\n");
  // The index must hold the hash of the merged bytes, matching what is now on disk.
  EXPECT_EQ(index_hash("f.txt"), hash_bytes("ONE\ntwo\nTHREE\n"));
  EXPECT_EQ(index_hash("new.txt"), hash_bytes("added by a\n"));
  EXPECT_EQ(index_hash("gone.txt"), "");
  // keep.txt is listed although the merge did not write it, because its unsealed edit is in the
  // tree when the result is sealed. gone.txt is left out although the merge deleted it.
  EXPECT_EQ(report->files_changed, (std::vector<std::string>{"f.txt", "keep.txt", "new.txt"}));

  // The result is sealed on HEAD by the project's own agent; the merged
  // spec's head names that seal.
  const std::string merge_seal = repo_.read_head()->value();
  auto sealed = repo_.load_seal(merge_seal);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->agent.id, "convergence");
  // The merge seal continues from b's seal, the base of the run, and a's seal is not its parent.
  // The link to a's work is kept by the merged-heads file checked below.
  EXPECT_EQ(sealed->parent, b_seal_);
  EXPECT_EQ(*repo_.read_spec_head("a"), merge_seal);
  // Once a's head names the merge seal it no longer leads to the seal that was merged, so that id
  // is written here on a line of its own.
  EXPECT_EQ(read_text(repo_.workspace_dir() / "merged-heads"), a_seal_ + "\n");
  const std::string state = read_text(repo_.state_dir() / "convergence_state.json");
  // The state file's format is fixed down to details: the time carries a numeric UTC offset and
  // the text has no newline at its end.
  EXPECT_THAT(state, HasSubstr("+00:00\""));
  EXPECT_FALSE(state.ends_with("\n"));
  ASSERT_TRUE(report->convergence_record);
  // Only the merged-in spec is listed, by the first 12 characters of its seal id; the base spec
  // "b" does not appear.
  EXPECT_EQ(report->convergence_record->input_seal_hashes,
            (std::vector<std::string>{a_seal_.substr(0, 12)}));
  // The hash covers this exact text, so a change to the key names, their order or the way a number
  // is printed gives a different hash even when the settings are the same.
  EXPECT_EQ(report->convergence_record->configuration_hash,
            blake3_hex("strategy=escalate;auto_resolve=0.85;suggest=0.6"));
  const std::string events = read_text(repo_.state_dir() / "security" / "events.jsonl");
  EXPECT_THAT(events, HasSubstr("convergence_started"));
  EXPECT_THAT(events, HasSubstr("convergence_completed"));
}

TEST_F(ConvergeAllTest, SameLineConflictEscalatesAndWritesNothing) {
  // Both sides rewrite line two, one to A and the other to B, so no choice keeps both edits.
  diverge({{"f.txt", "one\ntwo\nthree\n"}}, {{"f.txt", "one\nA\nthree\n"}},
          {{"f.txt", "one\nB\nthree\n"}});
  // Apply is requested, yet one open conflict is enough to hold back all writing: the file, a's
  // head and the state file are checked below.
  auto report = converge_all(repo_, ConvergenceStrategy::Escalate, true);
  ASSERT_THAT(report, IsOk());
  EXPECT_FALSE(report->is_clean);
  EXPECT_FALSE(report->applied);
  EXPECT_EQ(report->total_conflicts, 1u);
  EXPECT_EQ(report->total_resolutions, 0u);
  EXPECT_EQ(report->merges[0].conflict_files, (std::vector<std::string>{"f.txt"}));
  ASSERT_TRUE(report->quality_report);
  // The list must not be empty before its first element is read.
  ASSERT_FALSE(report->quality_report->file_decisions.empty());
  EXPECT_EQ(report->quality_report->file_decisions[0].decision, "escalated");
  EXPECT_EQ(read("f.txt"), "one\nB\nthree\n");
  EXPECT_EQ(*repo_.read_spec_head("a"), a_seal_);
  EXPECT_FALSE(path_exists(repo_.state_dir() / "convergence_state.json"));
}

// The rule-based fallback applies nothing that the trust of the agents
// holds back: the default identities are unregistered, so untrusted.
TEST_F(ConvergeAllTest, TheFallbackKeepsWhatTrustHoldsBack) {
  // Both sides insert a line at the same place, between "one" and "two", and neither changes a
  // line of the base.
  diverge({{"f.txt", "one\ntwo\n"}}, {{"f.txt", "one\nfrom a\ntwo\n"}}, {{"f.txt", "one\nfrom b\ntwo\n"}});
  auto report = converge_all(repo_, ConvergenceStrategy::Escalate, true);
  ASSERT_THAT(report, IsOk());
  EXPECT_FALSE(report->applied);
  EXPECT_EQ(report->total_resolutions, 0u);
  ASSERT_EQ(report->escalations.size(), 1u);
  EXPECT_EQ(report->escalations[0].reason, "NoPatternMatch");
  EXPECT_EQ(read("f.txt"), "one\nfrom b\ntwo\n");
}

// Who worked on a spec is told by its last seal: a spec that names none
// that loads is untrusted, never free of the cap. The same imports merge
// once both agents are trusted.
TEST_F(ConvergeAllTest, ASpecNamingNoSealOfItsOwnIsHeldToTheCap) {
  // Each side adds its own import below "import os", and "a" also changes the print line. The text
  // stays the same throughout the test; what changes is who is known to have made it.
  diverge({{"app.py", "import os\n\nprint(os.sep)\n"}},
          {{"app.py", "import os\nimport sys\n\nprint(os.sep, sys.argv)\n"}},
          {{"app.py", "import os\nimport re\n\nprint(os.sep)\n"}});
  // The two ways to name no usable seal: an empty list, and a list whose only id belongs to no
  // seal.
  const std::vector<std::vector<std::string>> listings = {
      {}, {std::string(64, 'e')}};
  for (const auto& sealed_by : listings) {
    auto spec = repo_.load_spec("a");
    ASSERT_THAT(spec, IsOk());
    spec->sealed_by = sealed_by;
    ASSERT_THAT(save_spec(repo_.state_dir(), *spec), IsOk());
    // A dry run, so each pass and the final check start from the same diverged specs.
    auto report = converge_all(repo_, ConvergenceStrategy::Escalate, false);
    ASSERT_THAT(report, IsOk());
    // The printed size tells which listing failed: 0 for the empty one, 1 for the unknown id.
    EXPECT_FALSE(report->is_clean) << sealed_by.size();
    EXPECT_EQ(report->total_resolutions, 0u) << sealed_by.size();
  }
  for (const char* agent : {"agent-a", "agent-b"})
    ASSERT_THAT(register_agent(repo_, agent, "tester", TrustLevel::Standard, {}), IsOk());
  auto spec = repo_.load_spec("a");
  // The loop left an unknown id in the spec. The real seal has to be put back, as registering the
  // agents does not help a spec whose seal cannot be loaded.
  spec->sealed_by = {a_seal_};
  ASSERT_THAT(save_spec(repo_.state_dir(), *spec), IsOk());
  auto report = converge_all(repo_, ConvergenceStrategy::Escalate, false);
  ASSERT_THAT(report, IsOk());
  EXPECT_TRUE(report->is_clean);
}

// Trusted agents: the fallback's merge defining one function twice is
// refused, its reason told in the file's one record, and nothing is
// written.
TEST_F(ConvergeAllTest, TheFallbackRefusesAMergeDefiningANameTwice) {
  // Full trust takes the trust cap out of the picture, so a refusal here is due to the merged text
  // itself.
  for (const char* agent : {"agent-a", "agent-b", "agent-base"})
    ASSERT_THAT(register_agent(repo_, agent, "test", TrustLevel::Full, {}), IsOk());
  const std::string base = "import os\n";
  const std::string b = base + "\n\ndef helper(x):\n    return x * 2\n";
  // Both sides append a function called helper with different bodies. Keeping both additions would
  // read as a plain merge, but in Python the later definition would silently replace the earlier
  // one.
  diverge({{"m.py", base}}, {{"m.py", base + "\n\ndef helper(x):\n    return x + 1\n"}}, {{"m.py", b}});
  auto report = converge_all(repo_, ConvergenceStrategy::Escalate, true);
  ASSERT_THAT(report, IsOk());
  EXPECT_FALSE(report->applied);
  EXPECT_EQ(report->total_resolutions, 0u);
  ASSERT_EQ(report->escalations.size(), 1u);
  // The refusal must not show up as a record of its own class. With the single escalation checked
  // above, this means the reason has been folded into the record of the file's conflict.
  EXPECT_NE(report->escalations[0].conflict_class, "rule-merge-refused");
  EXPECT_THAT(report->escalations[0].recommended_action,
              HasSubstr("both sides add a definition of 'helper'"));
  EXPECT_EQ(read("m.py"), b);
}

TEST_F(ConvergeAllTest, MostRecentTakesTheNewerSideAndReportsTheLoss) {
  diverge({{"f.txt", "one\ntwo\nthree\n"}}, {{"f.txt", "one\nA\nthree\n"}},
          {{"f.txt", "one\nB\nthree\n"}});
  auto report = converge_all(repo_, ConvergenceStrategy::MostRecent, false);
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->strategy, "most-recent");
  // Clean and degraded hold together: no conflict is left open, but one side's content was dropped
  // to get there.
  EXPECT_TRUE(report->is_clean);
  EXPECT_TRUE(report->degraded);
  ASSERT_EQ(report->merges[0].resolutions.size(), 1u);
  const ResolutionRecord& r = report->merges[0].resolutions[0];
  EXPECT_EQ(r.strategy, "most-recent");
  EXPECT_EQ(r.chosen_spec, "b");  // sealed last
  // The count of 3 matches the whole of a's f.txt ("one", "A", "three"), although only the middle
  // line differs from b's.
  EXPECT_EQ(r.lost_content_warning, "Discarded 3 line(s) from 'a' in favor of 'b'");
}

TEST_F(ConvergeAllTest, AnUnsealedEditInAMergedFileRefusesTheApply) {
  diverge({{"f.txt", "one\ntwo\nthree\n"}}, {{"f.txt", "ONE\ntwo\nthree\n"}},
          {{"f.txt", "one\ntwo\nTHREE\n"}});
  // Unlike the unsealed keep.txt in the clean overlap test, this edit is in a file the merge has
  // to write, so applying would destroy it.
  write("f.txt", "someone's unsealed work\n");
  auto report = converge_all(repo_, ConvergenceStrategy::Escalate, true);
  ASSERT_THAT(report,
              ErrorIs(ErrorKind::Other, HasSubstr("'f.txt' has changes that are not sealed")));
  EXPECT_EQ(read("f.txt"), "someone's unsealed work\n");
  // The refusal leaves nothing half done: a's head still names its own seal and no merged-heads
  // file exists.
  EXPECT_EQ(*repo_.read_spec_head("a"), a_seal_);
  EXPECT_FALSE(path_exists(repo_.workspace_dir() / "merged-heads"));
}

TEST_F(ConvergeAllTest, ASealLandingWhileTheRunWaitsForTheLockStopsTheApply) {
  diverge({{"f.txt", "one\ntwo\nthree\n"}}, {{"f.txt", "ONE\ntwo\nthree\n"}},
          {{"f.txt", "one\ntwo\nTHREE\n"}});
  // Taken before the thread starts, so the run is certain to find the lock held and has to wait.
  auto lock = RepoLock::acquire_named(repo_.state_dir(), "zorv.lock", std::chrono::seconds(1));
  ASSERT_THAT(lock, IsOk());
  // Filled by the other thread and read only after join(), which is what makes the access free of
  // a data race.
  std::optional<Result<ConvergeAllReport>> result;
  testing::LockWaitProbe probe;
  std::thread run(
      [&] { result.emplace(converge_all(repo_, ConvergenceStrategy::Escalate, true)); });
  // The change to spec "a" has to land after the run has begun and before it holds the lock.
  // Changing the spec without this wait could put the new seal in place before the run first looks
  // at it.
  probe.wait_until_parked();
  // What a seal of spec "a" leaves behind while the run is parked on the lock.
  Spec a = *repo_.load_spec("a");
  a.sealed_by.push_back(std::string(64, 'e'));
  ASSERT_THAT(save_spec(repo_.state_dir(), a), IsOk());
  // Both the spec's list of seals and its head file are changed, as both name the latest seal. The
  // id belongs to no real seal; it only has to differ from the one the run started with.
  ASSERT_THAT(repo_.write_spec_head("a", std::string(64, 'e')), IsOk());
  { auto released = std::move(*lock); }
  // Must follow the release of the lock in the block above, where the moved-to local is destroyed
  // at the closing brace. Joining earlier would wait for a run that is itself waiting for this
  // thread's lock.
  run.join();
  ASSERT_TRUE(result);
  EXPECT_THAT(*result, ErrorIs(ErrorKind::Other, HasSubstr("received a new seal")));
  EXPECT_EQ(read("f.txt"), "one\ntwo\nTHREE\n");
  // The head keeps the id that landed during the wait; overwriting it would lose track of that
  // seal.
  EXPECT_EQ(*repo_.read_spec_head("a"), std::string(64, 'e'));
  EXPECT_FALSE(path_exists(repo_.workspace_dir() / "merged-heads"));
}

TEST_F(ConvergeAllTest, AStrayHeadFileIsAWarningNotAFailure) {
  diverge({{"f.txt", "one\ntwo\nthree\n"}}, {{"f.txt", "ONE\ntwo\nthree\n"}},
          {{"f.txt", "one\ntwo\nTHREE\n"}});
  // A head file whose name matches no spec, though the id inside it is a real seal.
  write_text(repo_.workspace_dir() / "heads" / "no-such-spec", a_seal_);
  auto report = converge_all(repo_, ConvergenceStrategy::Escalate, false);
  ASSERT_THAT(report, IsOk());
  EXPECT_THAT(report->warnings, ::testing::Contains(HasSubstr("heads/no-such-spec")));
  // The stray name is not treated as a spec to merge, and "a" is still handled as usual.
  EXPECT_EQ(report->merge_order, (std::vector<std::string>{"a"}));
}

// Ordinary parallel edits of one file, each run with spec "a" as the right
// side and "b" as the left, and swapped. Each either merges to exactly
// `merged` (or `merged_swapped`, where the order of the two sides' additions
// shows) and is applied, or (no `merged`) escalates and leaves the file as
// it was: never a clean but wrong file.
struct Scenario {
  const char* name;
  std::string path, base, a, b;
  // Left empty for edits that must escalate in both directions.
  std::optional<std::string> merged;
  // Needed only when the order of additions shows. Left empty, `merged` is expected in both
  // directions. The default lets most entries stop after `merged`.
  std::optional<std::string> merged_swapped = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Scenario. Without it a failing case would print the struct as raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Adds parameters to the existing fixture through WithParamInterface, since TestWithParam would
// bring in a second test base class. The bool in the tuple says whether the two sides are swapped.
class ConvergeAllScenario : public ConvergeAllTest,
                            public ::testing::WithParamInterface<std::tuple<Scenario, bool>> {};

TEST_P(ConvergeAllScenario, MergesRightOrEscalates) {
  // A copy, because the parameter is const and the swap below changes it.
  Scenario c = std::get<0>(GetParam());
  if (std::get<1>(GetParam())) {
    // The left side's additions come first, so a swap can change the expected text. In
    // both_add_imports, "b" adds re and "a" adds sys: the plain run gives os, re, sys and the
    // swapped run os, sys, re.
    std::swap(c.a, c.b);
    if (c.merged_swapped) c.merged = c.merged_swapped;
  }
  // Two standard agents: the trust cap lets the patterns' merges through.
  for (const char* agent : {"agent-a", "agent-b"})
    ASSERT_THAT(register_agent(repo_, agent, "tester", TrustLevel::Standard, {}), IsOk());
  diverge({{c.path, c.base}}, {{c.path, c.a}}, {{c.path, c.b}});
  auto report = converge_all(repo_, ConvergenceStrategy::Escalate, true);
  ASSERT_THAT(report, IsOk());
  if (c.merged) {
    EXPECT_TRUE(report->is_clean);
    EXPECT_TRUE(report->applied);
    EXPECT_EQ(read(c.path), *c.merged);
  } else {
    EXPECT_FALSE(report->is_clean);
    EXPECT_FALSE(report->applied);
    // After a swap c.b is the text that was sealed as spec "b", so this compares with what
    // diverge() left in the tree in either direction.
    EXPECT_EQ(read(c.path), c.b);
  }
}

// Combine runs each scenario in both directions. The escalating ones show where line merging
// misleads: in insertion_after_a_replaced_line, "a" adds y after x while "b" replaces x with y, so
// the result could hold y once or twice. In same_insertion_and_an_edit_of_the_line_above, both add
// validate(x) but only "b" changes the load line. In insertion_inside_a_deleted_function, the
// added log(a) has lost the function around it. A new entry needs `merged_swapped` if both sides
// add text at the same place.
INSTANTIATE_TEST_SUITE_P(
    ParallelEdits, ConvergeAllScenario,
    ::testing::Combine(::testing::Values(
        // merges that must stay right
        Scenario{"both_append_functions", "app.py", "import os\n\n\ndef a():\n    return os.sep\n",
                 "import os\n\n\ndef a():\n    return os.sep\n\n\ndef b():\n    return 2\n",
                 "import os\n\n\ndef a():\n    return os.sep\n\n\ndef c():\n    return 3\n",
                 "import os\n\n\ndef a():\n    return os.sep\n\n\ndef c():\n    return 3\n\n\ndef b():\n    return 2\n",
                 "import os\n\n\ndef a():\n    return os.sep\n\n\ndef b():\n    return 2\n\n\ndef c():\n    return 3\n"},
        Scenario{"both_add_imports", "app.py", "import os\n\nprint(os.sep)\n",
                 "import os\nimport sys\n\nprint(os.sep, sys.argv)\n",
                 "import os\nimport re\n\nprint(os.sep)\n",
                 "import os\nimport re\nimport sys\n\nprint(os.sep, sys.argv)\n",
                 "import os\nimport sys\nimport re\n\nprint(os.sep, sys.argv)\n"},
        Scenario{"decomposed_imports_and_definitions", "m.py", "x = 1\n",
                 "import a\n\n\ndef f():\n    pass\nx = 1\n", "import b\n\n\ndef g():\n    pass\nx = 1\n",
                 "import b\nimport a\n\n\ndef g():\n    pass\n\n\ndef f():\n    pass\nx = 1\n",
                 "import a\nimport b\n\n\ndef f():\n    pass\n\n\ndef g():\n    pass\nx = 1\n"},
        Scenario{"new_module_decomposed", "helpers.py", "\"\"\"Small helpers.\"\"\"\n",
                 "\"\"\"Small helpers.\"\"\"\n\nimport sys\n\n\ndef argv0():\n    return sys.argv[0]\n",
                 "\"\"\"Small helpers.\"\"\"\n\nimport json\n\n\ndef dump(value):\n    return json.dumps(value)\n",
                 "\"\"\"Small helpers.\"\"\"\n\nimport json\nimport sys\n\n\ndef dump(value):\n    return "
                 "json.dumps(value)\n\n\ndef argv0():\n    return sys.argv[0]\n",
                 "\"\"\"Small helpers.\"\"\"\n\nimport sys\nimport json\n\n\ndef argv0():\n    return "
                 "sys.argv[0]\n\n\ndef dump(value):\n    return json.dumps(value)\n"},
        Scenario{"derives_merged", "s.rs", "#[derive(Debug)]\nstruct S;\n", "#[derive(Debug, Clone)]\nstruct S;\n",
                 "#[derive(Debug, PartialEq)]\nstruct S;\n", "#[derive(Clone, Debug, PartialEq)]\nstruct S;\n"},
        Scenario{"crlf_line_endings_kept", "notes.txt", "one\r\ntwo\r\nthree\r\n", "ONE\r\ntwo\r\nthree\r\n",
                 "one\r\ntwo\r\nTHREE\r\n", "ONE\r\ntwo\r\nTHREE\r\n"},
        Scenario{"adjacent_edits", "f.txt", "one\ntwo\nthree\n", "one\nTWO\nthree\n", "one\ntwo\nTHREE\n",
                 "one\nTWO\nTHREE\n"},
        Scenario{"function_inserted_after_an_edited_last_line", "app.py",
                 "def f():\n    return 1\n\n\ndef h():\n    pass\n",
                 "def f():\n    return 1\n\n\ndef g():\n    return 3\n\n\ndef h():\n    pass\n",
                 "def f():\n    return 2\n\n\ndef h():\n    pass\n",
                 "def f():\n    return 2\n\n\ndef g():\n    return 3\n\n\ndef h():\n    pass\n"},
        Scenario{"decorated_definition_kept_whole", "app.py",
                 "import os\nx = 1\n\n\n@dec\ndef f():\n    return os.sep\n",
                 "import os\nx = 2\n\n\n@dec\ndef f():\n    return os.sep\n",
                 "import os\nx = 1\n\n\n@dec\ndef f():\n    return os.name\n",
                 "import os\nx = 2\n\n\n@dec\ndef f():\n    return os.name\n"},
        Scenario{"shell_script_repeats_a_line", "run.sh", "head\nexport A=1\nstep1\nmid\nend\n",
                 "head\nexport A=1\nstep1\nmid\nexport A=1\nstep2\nend\n",
                 "HEAD\nexport A=1\nstep1\nmid\nend\n",
                 "HEAD\nexport A=1\nstep1\nmid\nexport A=1\nstep2\nend\n"},
        Scenario{"markdown_repeats_a_sentence", "README.md", "# T\n\nexport the data first.\n\nmore\n\nend\n",
                 "# T\n\nexport the data first.\n\nmore\n\nexport the data first.\n\nend\n",
                 "# Title\n\nexport the data first.\n\nmore\n\nend\n",
                 "# Title\n\nexport the data first.\n\nmore\n\nexport the data first.\n\nend\n"},
        Scenario{"reexport_module_keeps_its_import", "compat.py", "from pkg.old import thing\n# shim\n",
                 "from pkg.new import thing\n# shim\n", "from pkg.old import thing\n# shim for callers\n",
                 "from pkg.new import thing\n# shim for callers\n"},
        // merges that a line merge cannot show right
        Scenario{"insertion_after_a_replaced_line", "notes.txt", "A\nx\nB\n", "A\nx\ny\nB\n", "A\ny\nB\n",
                 std::nullopt},
        Scenario{"same_insertion_and_an_edit_of_the_line_above", "app.py", "x = load()\nuse(x)\n",
                 "x = load()\nvalidate(x)\nuse(x)\n", "x = load2()\nvalidate(x)\nuse(x)\n", std::nullopt},
        Scenario{"insertion_inside_a_deleted_function", "app.py",
                 "def old():\n    a = 1\n    return a\n\n\ndef keep():\n    pass\n",
                 "def old():\n    a = 1\n    log(a)\n    return a\n\n\ndef keep():\n    pass\n",
                 "def keep():\n    pass\n", std::nullopt},
        // the edited last body line stays in its function, above the one
        // the other side appended
        Scenario{"changed_last_line_and_an_appended_function", "app.py", "def f():\n    return 1\n",
                 "def f():\n    return 1\n\n\ndef g():\n    return 3\n", "def f():\n    return 2\n",
                 "def f():\n    return 2\n\n\ndef g():\n    return 3\n"},
        Scenario{"imports_on_both_sides_and_a_changed_last_line", "app.py",
                 "import os\n\n\ndef f():\n    return os.sep\n",
                 "import os\nimport re\n\n\ndef f():\n    return os.sep\n\n\ndef g():\n    return re\n",
                 "import os\nimport sys\n\n\ndef f():\n    return sys.argv\n",
                 "import os\nimport sys\nimport re\n\n\ndef f():\n    return sys.argv\n\n\ndef g():\n    return re\n",
                 "import os\nimport re\nimport sys\n\n\ndef f():\n    return sys.argv\n\n\ndef g():\n    return re\n"}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Scenario, bool>>& info) {
      // Test names must be unique and hold only letters, digits and underscores. The suffix
      // separates the two runs of one scenario, and scenario names have to keep to the same
      // characters.
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_swapped" : "");
    });

TEST(MergeStepRules, LineCountAndStackingGuard) {
  EXPECT_EQ(line_count(""), 0u);
  EXPECT_EQ(line_count("a\n"), 1u);
  // A last line without a newline still counts, so this gives 2 although the text has only one
  // newline.
  EXPECT_EQ(line_count("a\nb"), 2u);
  const auto lines = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "x\n";
    return s;
  };
  // The limit is inclusive: with ten lines on each side, a merge of 40 lines passes and one of 41
  // is rejected as stacked-up copies.
  EXPECT_TRUE(merge_output_sane(lines(10), lines(10), lines(40)));
  EXPECT_FALSE(merge_output_sane(lines(10), lines(10), lines(41)));
  // With only nine lines on one side the limit no longer applies, and even 500 lines pass. Small
  // files can grow many times over in an ordinary edit.
  EXPECT_TRUE(merge_output_sane(lines(9), lines(10), lines(500)));
  EXPECT_EQ(strategy_name(ConvergenceStrategy::Manual), "manual");
  EXPECT_EQ(strategy_name(ConvergenceStrategy::Orchestrator), "orchestrator");
}

}  // namespace
}  // namespace zorv
