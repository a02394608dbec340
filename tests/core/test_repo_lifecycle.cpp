/*
 * Exercises the life of a spec: its lifecycle transitions, completion, commit marking, field
 * updates, orphan and stale scans, and workspace assignment. Work status and lifecycle state are
 * separate fields, and many cases check that an operation changes one without the other. The tests
 * act on specs through the repository functions, then reload them from disk, comparing raw file
 * text where a call must write nothing. The last test forks processes that seal and update one
 * spec at the same time, to show that no recorded seal is lost.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/maintenance/gc.hpp"
#include "core/repo.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/store/security.hpp"
#include "core/repo/lifecycle.hpp"
#include "support/matchers.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ErrorIs;
using zorv::testing::IsOk;
using zorv::testing::read_text;
using zorv::testing::RepoTest;
using zorv::testing::TempDir;
using zorv::testing::write_text;

class LifecycleTest : public RepoTest {
 protected:
  Spec add(const std::string& id, SpecStatus status = SpecStatus::Pending,
           LifecycleState state = LifecycleState::Active) {
    // The slug differs from the id, so tests can tell a lookup by slug from a lookup by id.
    Spec spec = Spec::with_slug(id, id + "-slug", "Title " + id, "");
    spec.status = status;
    spec.lifecycle_state = state;
    auto r = add_spec(repo_, spec);
    EXPECT_THAT(r, IsOk());
    // This is the spec as built here, not reloaded, so its timestamps serve as a baseline for
    // later comparisons.
    return spec;
  }
  Spec load(const std::string& id) const { return repo_.load_spec(id).value(); }
  fs::path spec_file(const std::string& id) const {
    return dir_.path() / ".zorv/specs" / (id + ".json");
  }
  // Gives "ok" for success, so one string comparison covers both outcomes and an unexpected error
  // shows its message in the test output.
  std::string error_of(const Result<void>& r) const { return r ? "ok" : r.error().message(); }
};

TEST_F(LifecycleTest, TransitionTableEveryCell) {
  using L = LifecycleState;
  // Five states give 25 ordered pairs: the 8 listed below must succeed and the other 17 must be
  // refused, among them the five from a state to itself.
  const std::vector<L> states = {L::Active, L::Stale, L::Completed, L::Cancelled, L::Archived};
  const std::set<std::pair<L, L>> allowed = {
      {L::Active, L::Stale},     {L::Active, L::Completed}, {L::Active, L::Cancelled},
      {L::Stale, L::Active},     {L::Stale, L::Cancelled},  {L::Completed, L::Active},
      {L::Completed, L::Archived}, {L::Cancelled, L::Archived},
  };
  int n = 0;
  for (L from : states) {
    for (L to : states) {
      // A fresh spec per pair keeps an earlier transition from affecting a later one. Ids follow
      // the loop order: t7 is Stale to Completed, which is refused.
      const std::string id = "t" + std::to_string(n++);
      add(id, SpecStatus::Pending, from);
      const std::string before = read_text(spec_file(id));
      auto r = transition_spec_lifecycle(repo_, id, to);
      if (allowed.contains({from, to})) {
        ASSERT_TRUE(r) << id << ": " << r.error().message();
        EXPECT_EQ(load(id).lifecycle_state, to);
      } else {
        ASSERT_FALSE(r) << id;
        EXPECT_TRUE(r.error().is(ErrorKind::InvalidLifecycleTransition));
        EXPECT_EQ(r.error().message(),
                  "invalid lifecycle transition: spec '" + id + "': " +
                      std::string(display_name(from)) + " → " + std::string(display_name(to)) +
                      " is not a legal transition");
        // A refused transition must leave the stored file byte for byte as it was.
        EXPECT_EQ(read_text(spec_file(id)), before);
      }
    }
  }
}

TEST_F(LifecycleTest, CancelCompleteReopenRules) {
  add("st", SpecStatus::Pending, LifecycleState::Stale);
  EXPECT_EQ(error_of(cancel_spec(repo_, "st-slug")), "ok");  // by slug
  EXPECT_EQ(load("st").lifecycle_state, LifecycleState::Cancelled);

  add("cm", SpecStatus::Complete, LifecycleState::Completed);
  // The leading blank does not prevent the lookup, since the error is about the spec's state; the
  // message quotes the argument as it was passed.
  EXPECT_EQ(error_of(cancel_spec(repo_, " cm")),
            "invalid lifecycle transition: spec ' cm': cannot cancel from Completed (already "
            "terminal)");

  // The lifecycle is Active, from which completion is legal, so only the work status stands in the
  // way.
  add("ip", SpecStatus::InProgress);
  EXPECT_EQ(error_of(complete_spec(repo_, "ip")),
            "invalid lifecycle transition: spec 'ip': status must be 'complete' before lifecycle "
            "completion (current: InProgress)");
  // Here the status is complete, so the refusal comes from the transition rules instead.
  add("cs", SpecStatus::Complete, LifecycleState::Stale);
  EXPECT_EQ(error_of(complete_spec(repo_, "cs")),
            "invalid lifecycle transition: spec 'cs': Stale → Completed is not a legal transition");
  // Completing twice is an error, not a silent success, and has its own wording.
  EXPECT_EQ(error_of(complete_spec(repo_, "cm")),
            "invalid lifecycle transition: spec 'cm': cannot complete from Completed");
  add("ca", SpecStatus::Complete);
  EXPECT_EQ(error_of(complete_spec(repo_, "ca")), "ok");
  EXPECT_EQ(load("ca").lifecycle_state, LifecycleState::Completed);

  // Reopen: a complete, uncommitted, cancelled spec comes back whole.
  Spec spec = Spec::with_slug("ro", "ro", "Ro", "");
  // Cancelled to Active is refused by the plain transition call, so reopening is a separate way
  // back that goes by the status being complete.
  spec.status = SpecStatus::Complete;
  spec.lifecycle_state = LifecycleState::Cancelled;
  spec.completed_at = now_utc();
  spec.completion_summary = "kept";
  spec.claimed_by = "a";
  ASSERT_TRUE(add_spec(repo_, spec));
  EXPECT_EQ(error_of(reopen_spec(repo_, "ro")), "ok");
  Spec back = load("ro");
  EXPECT_EQ(back.status, SpecStatus::InProgress);
  EXPECT_EQ(back.lifecycle_state, LifecycleState::Active);
  // Only the completion time is cleared; the summary and the claim survive.
  EXPECT_FALSE(back.completed_at);
  EXPECT_EQ(back.completion_summary, "kept");
  EXPECT_EQ(back.claimed_by, "a");
  // The first reopen set the status to InProgress, so a second one no longer qualifies.
  EXPECT_EQ(error_of(reopen_spec(repo_, "ro")),
            "invalid lifecycle transition: spec 'ro': can only reopen completed specs (current "
            "status: InProgress)");

  // The spec "ca" was completed above, so its status would allow reopening; the commit mark alone
  // blocks it.
  ASSERT_TRUE(mark_spec_committed(repo_, "ca", "abc123"));
  EXPECT_EQ(error_of(reopen_spec(repo_, "ca")),
            "invalid lifecycle transition: spec 'ca': cannot reopen a committed spec "
            "(commit_state: Committed)");
}

TEST_F(LifecycleTest, MarkDoneAndCommitted) {
  add("d1", SpecStatus::InProgress);
  auto done = mark_spec_done(repo_, "d1", std::string("finished"));
  ASSERT_THAT(done, IsOk());
  EXPECT_EQ(done->status, SpecStatus::Complete);
  EXPECT_EQ(done->completion_summary, "finished");
  ASSERT_TRUE(done->completed_at);
  // Both fields must carry the same instant, so a completion time taken from a second clock
  // reading would fail here.
  EXPECT_EQ(*done->completed_at, done->updated_at);
  // Marking done changes the work status only; moving the lifecycle to Completed takes a separate
  // complete_spec call.
  EXPECT_EQ(done->lifecycle_state, LifecycleState::Active);
  const Timestamp first_completed = *done->completed_at;

  // Already complete: no summary writes nothing; a summary replaces only it.
  const std::string stored = read_text(spec_file("d1"));
  // Comparing the whole file also catches a rewrite that merely refreshes updated_at.
  ASSERT_TRUE(mark_spec_done(repo_, "d1", std::nullopt));
  EXPECT_EQ(read_text(spec_file("d1")), stored);
  auto again = mark_spec_done(repo_, "d1", std::string("second"));
  ASSERT_TRUE(again);
  EXPECT_EQ(load("d1").completion_summary, "second");
  EXPECT_EQ(load("d1").completed_at, first_completed);

  // Still Pending, so it cannot be marked as committed.
  add("d2");
  auto not_done = mark_spec_committed(repo_, "d2", "h");
  ASSERT_FALSE(not_done);
  EXPECT_EQ(not_done.error().message(), "spec 'd2' is not complete, cannot mark as committed");

  auto committed = mark_spec_committed(repo_, "d1", "deadbeef");
  ASSERT_TRUE(committed);
  EXPECT_EQ(committed->commit_state, CommitState::Committed);
  EXPECT_EQ(committed->commit_hash, "deadbeef");
  EXPECT_EQ(committed->committed_at, committed->updated_at);
  EXPECT_EQ(load("d1").commit_hash, "deadbeef");
}

TEST_F(LifecycleTest, UpdateReplacesGivenListsAndWritesSummaryWhenAllComplete) {
  Spec spec = add("u1");
  add("u2", SpecStatus::Blocked);
  ASSERT_TRUE(update_spec(repo_, "u1", std::nullopt, std::vector<std::string>{"u2"},
                                 std::vector<std::string>{"src/"}, std::nullopt, std::nullopt,
                                 std::nullopt));
  // Arguments left as nullopt keep the stored value: the dependency and scope set by the first
  // update must still be there after this one.
  ASSERT_TRUE(update_spec(repo_, "u1", SpecStatus::Complete, std::nullopt, std::nullopt,
                                 std::vector<std::string>{"works"}, std::nullopt, std::nullopt));
  Spec u1 = load("u1");
  EXPECT_EQ(u1.status, SpecStatus::Complete);
  EXPECT_EQ(u1.depends_on, std::vector<std::string>{"u2"});
  EXPECT_EQ(u1.file_scope, std::vector<std::string>{"src/"});
  EXPECT_EQ(u1.acceptance_criteria, std::vector<std::string>{"works"});
  // Setting the status through update_spec does not stamp a completion time, unlike
  // mark_spec_done.
  EXPECT_FALSE(u1.completed_at);
  EXPECT_EQ(u1.lifecycle_state, LifecycleState::Active);
  EXPECT_GT(u1.updated_at, spec.updated_at);
  EXPECT_FALSE(fs::exists(dir_.path() / ".zorv/summary.json"));  // u2 still blocked

  // With u1 already complete, this was the last open spec, so the update also has to produce both
  // summary files.
  ASSERT_TRUE(update_spec(repo_, "u2-slug", SpecStatus::Complete, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(fs::exists(dir_.path() / ".zorv/summary.json"));
  EXPECT_TRUE(fs::exists(dir_.path() / ".zorv/summary.txt"));
}

TEST_F(LifecycleTest, DeferredTriggerIsReadExactly) {
  // Marking done never fails after the save, whatever config.toml holds.
  add("c1", SpecStatus::InProgress);
  // Each config gets its own unfinished spec, because marking an already complete one without a
  // summary returns without writing and would not test the save.
  add("c2", SpecStatus::InProgress);
  write_text(dir_.path() / ".zorv/config.toml", "[convergence]\ntrigger = \"deferred\"\n");
  EXPECT_TRUE(mark_spec_done(repo_, "c1", std::nullopt));
  write_text(dir_.path() / ".zorv/config.toml", "not = [valid toml");
  EXPECT_TRUE(mark_spec_done(repo_, "c2", std::nullopt));
  EXPECT_EQ(load("c2").status, SpecStatus::Complete);
}

TEST_F(LifecycleTest, OrphanCleanupAndStaleScan) {
  // Only o1 is an orphan: pending, active, unclaimed and unsealed. Each of the others differs in
  // one respect that must spare it: a claim, a recorded seal, an archived lifecycle or work in
  // progress.
  add("o1");
  Spec claimed = Spec::with_slug("o2", "o2", "O2", "");
  claimed.claimed_by = "a";
  ASSERT_TRUE(add_spec(repo_, claimed));
  Spec sealed = Spec::with_slug("o3", "o3", "O3", "");
  sealed.sealed_by = {std::string(64, 'b')};
  ASSERT_TRUE(add_spec(repo_, sealed));
  add("o4", SpecStatus::Pending, LifecycleState::Archived);  // cannot be cancelled
  add("o5", SpecStatus::InProgress);
  auto cancelled = archive_orphaned_specs(repo_);
  ASSERT_THAT(cancelled, IsOk());
  EXPECT_EQ(*cancelled, std::vector<std::string>{"o1"});
  EXPECT_EQ(load("o1").lifecycle_state, LifecycleState::Cancelled);

  // Stale scan: the boundary is inclusive, non-active specs never appear.
  GcConfig gc;
  // With a limit of 3600 seconds, 3601 seconds idle is stale and 3500 is not. The 100 second
  // margin keeps a slow run from pushing s-new over the limit.
  gc.specs.stale_timeout_secs = 3600;
  const Timestamp now = now_utc();
  auto put = [&](const std::string& id, Timestamp activity, LifecycleState state) {
    Spec s = Spec::with_slug(id, id, id, "");
    s.last_activity = activity;
    s.lifecycle_state = state;
    // ASSERT_TRUE returns from the enclosing function, so a failure here ends only the lambda, not
    // the test.
    ASSERT_TRUE(save_spec(dir_.path() / ".zorv", s));
  };
  put("s-old", now - std::chrono::seconds(3601), LifecycleState::Active);
  put("s-new", now - std::chrono::seconds(3500), LifecycleState::Active);
  put("s-future", now + std::chrono::hours(1), LifecycleState::Active);
  put("s-stale", now - std::chrono::hours(5), LifecycleState::Stale);
  auto stale = scan_stale_specs(repo_, gc);
  ASSERT_TRUE(stale);
  ASSERT_EQ(stale->size(), 1u);
  EXPECT_EQ((*stale)[0].first, "s-old");
  // At least, not exactly, because the scan may read the clock later than now was taken.
  EXPECT_GE((*stale)[0].second, 3601u);

  // With a limit of zero, an idle time of zero already counts. Activity one hour ahead is reported
  // as 0 seconds, not as a negative or wrapped value, so s-future is listed.
  gc.specs.stale_timeout_secs = 0;
  auto all = scan_stale_specs(repo_, gc);
  ASSERT_TRUE(all);
  std::set<std::string> ids;
  for (const auto& [id, idle] : *all) {
    ids.insert(id);
    if (id == "s-future") {
      EXPECT_EQ(idle, 0u);
    }
  }
  EXPECT_TRUE(ids.contains("s-future"));
  EXPECT_FALSE(ids.contains("s-stale"));
  EXPECT_FALSE(ids.contains("o1"));  // cancelled
}

TEST_F(LifecycleTest, WorkspaceAssignment) {
  add("w1");
  const std::string before = read_text(spec_file("w1"));
  // Path-like names must fail just as an unknown name does: "../main" and "main/x" must not
  // resolve through the existing main workspace.
  for (const char* bad : {"nope", "../main", ".", "main/x"}) {
    auto r = assign_spec_to_workspace(repo_, "w1", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), std::string("invalid input: workspace '") + bad +
                                       "' does not exist");
  }
  EXPECT_EQ(read_text(spec_file("w1")), before);
  // Assigning a workspace must not change updated_at.
  const Timestamp updated = load("w1").updated_at;
  ASSERT_TRUE(assign_spec_to_workspace(repo_, "w1", "main"));
  EXPECT_EQ(load("w1").workspace, "main");
  EXPECT_EQ(load("w1").updated_at, updated);
  ASSERT_TRUE(unassign_spec_from_workspace(repo_, "w1-slug"));
  EXPECT_FALSE(load("w1").workspace);
}

// Spec updates from some processes race seals of the same spec from others;
// every seal must stay recorded in sealed_by. On a loaded machine a seal
// may time out waiting for the lock: it then made no seal, which is no
// loss, so each sealer reports how many it made.
TEST_F(LifecycleTest, UpdatesRacingSealsLoseNoSealedBy) {
  add("race");
  constexpr int kSealers = 4;
  constexpr int kUpdaters = 4;
  constexpr int kSealRounds = 5;
  constexpr int kUpdateRounds = 40;
  // A child's exit status carries only 8 bits. A sealer reports at most 5 seals, so 255 cannot be
  // mistaken for a count.
  constexpr int kFailed = 255;
  // The pipe is a starting gate: children block reading it until every copy of the write end is
  // closed, then all see end of file. Each child therefore closes its own copy first, and the
  // parent closes its copy after the last fork.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kSealers + kUpdaters; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so destructors and exit handlers of the test program run
    // only in the parent.
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)::read(gate[0], &c, 1);
      int failures = 0;
      int sealed = 0;
      const auto timed_out = [](const ZorvError& e) { return e.kind() == ErrorKind::LockTimeout; };
      const int rounds = i < kSealers ? kSealRounds : kUpdateRounds;
      for (int round = 0; round < rounds; ++round) {
        if (i < kSealers) {
          // The sealer and round numbers make each file name unique, so no two writes touch the
          // same file.
          write_text(dir_.path() / ("f" + std::to_string(i) + "-" + std::to_string(round)), "x");
          auto s = zorv::seal(repo_, {.agent = AgentIdentity{.id = "agent-" + std::to_string(i)},
                                       .summary = "work",
                                       .spec_id = std::string("race"),
                                       .status = TaskStatus::InProgress,
                                       .allow_empty = true});
          if (s) {
            ++sealed;
          } else if (!timed_out(s.error())) {
            ++failures;
          }
        } else {
          // Only the notes are passed. An update that wrote back an older copy of the whole spec
          // would drop seals added meanwhile, which is the loss this test looks for.
          auto u = update_spec(repo_,
              "race", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
              std::vector<std::string>{"note " + std::to_string(i)}, std::nullopt);
          failures += !u && !timed_out(u.error());
        }
      }
      ::_exit(failures > 0 ? kFailed : sealed);
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::size_t made = 0;
  // Children were pushed in fork order, so the first kSealers entries are the sealers; updaters
  // exit with 0 unless they failed.
  for (std::size_t i = 0; i < pids.size(); ++i) {
    int status = 0;
    ::waitpid(pids[i], &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), kFailed);
    if (i < kSealers) made += static_cast<std::size_t>(WEXITSTATUS(status));
  }
  // If every seal had timed out, the comparison below would hold for an empty list and prove
  // nothing.
  EXPECT_GT(made, 0u);
  Spec spec = load("race");
  // Without timeouts this is 4 * 5 = 20.
  EXPECT_EQ(spec.sealed_by.size(), made);
  // Checked besides the size, since one lost id and one duplicate would still give the right
  // count.
  const std::set<std::string> unique(spec.sealed_by.begin(), spec.sealed_by.end());
  EXPECT_EQ(unique.size(), spec.sealed_by.size());
  for (const std::string& id : spec.sealed_by) EXPECT_TRUE(repo_.load_seal(id)) << id;
  // Every update replaces the list with a single note, so one remains however the updates
  // interleave, and the seals must not drop it.
  EXPECT_EQ(spec.design_notes.size(), 1u);
}

}  // namespace
}  // namespace zorv
