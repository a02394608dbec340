/*
 * Checks what zorv::status reports for a project: which list a spec lands in, how agents are
 * counted, which specs are stale, which changed files no spec accounts for, and the configured
 * commit mode. The fixture makes seals through zorv::seal and then overwrites the saved spec
 * record to give it the state a test needs, so the sealing has to come first. Tests also rewrite
 * config.toml between calls to status() on the same repository object, which pins that a changed
 * setting shows up in the very next report.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::RepoWithHomeTest;
using zorv::testing::TempDir;
using zorv::testing::write_text;

class RepoStatusTest : public RepoWithHomeTest {
 protected:
  // Seals with allow_empty off, so a test writes a changed file before calling this. The ASSERT
  // leaves only this helper when it fails; the calling test carries on.
  void seal(const std::string& agent, std::optional<std::string> spec) {
    auto s = zorv::seal(repo_, {.agent = AgentIdentity{.id = agent},
                                .summary = "work",
                                .spec_id = spec,
                                .status = TaskStatus::InProgress,
                                .allow_empty = false});
    ASSERT_TRUE(s) << s.error().message();
  }
  // A spec with one seal by `agent` changing `file` (none when agent is empty).
  void spec_with_seal(const std::string& id, const std::string& agent, const std::string& file,
                      SpecStatus status, CommitState commit = CommitState::Uncommitted,
                      LifecycleState life = LifecycleState::Active) {
    ASSERT_TRUE(add_spec(repo_, Spec::with_slug(id, id, "T" + id, "")));
    if (!agent.empty()) {
      // The id serves as the content, so specs sealed one after another differ in content as well
      // as in file name.
      write_text(dir_.path() / file, id);
      seal(agent, id);
    }
    // Loaded only after sealing, because sealing adds to the stored record. Saving a copy taken
    // earlier would overwrite what the seal left there.
    Spec s = *repo_.load_spec(id);
    s.status = status;
    s.commit_state = commit;
    s.lifecycle_state = life;
    ASSERT_TRUE(save_spec(repo_.state_dir(), s));
  }
  // Moves a spec's activity time without sleeping. Call it after spec_with_seal, which has to have
  // stored the spec first.
  void set_last_activity(const std::string& id, Timestamp t) {
    Spec s = *repo_.load_spec(id);
    s.last_activity = t;
    ASSERT_TRUE(save_spec(repo_.state_dir(), s));
  }
  StatusOutput status() {
    // Qualified because the member of the same name hides the free function. A failure is recorded
    // with EXPECT and yields an empty report, since ASSERT cannot be used in a function that
    // returns a value.
    auto r = zorv::status(repo_);
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : StatusOutput{};
  }
  // Keeps the order of the briefs, so comparing against a list of ids checks the sorting as well
  // as the membership.
  static std::vector<std::string> ids(const std::vector<SpecBrief>& briefs) {
    std::vector<std::string> out;
    for (const auto& b : briefs) out.push_back(b.id);
    return out;
  }
};

TEST_F(RepoStatusTest, EmptyProject) {
  write_text(repo_.state_dir() / "config.toml", "[project]\nname = \"demo\"\n");
  StatusOutput out = status();
  EXPECT_EQ(out.project_name, "demo");
  EXPECT_EQ(out.commit_mode, "user");
  const std::string text = json::dump_compact(to_json(out));
  // Matched as one unbroken run, so key order counts too. Empty lists are written as [], and the
  // closing brace right after commit_mode shows that no untracked_changes key follows when there
  // are none.
  EXPECT_NE(text.find(R"("agents":{"active":0,"done":0,"idle":0,"total":0},)"
                      R"("specs_in_progress":[],"specs_completed":[],"specs_committed":[],)"
                      R"("total_files_changed":0,"stale_specs":[],"commit_mode":"user"})"),
            std::string::npos)
      << text;
}

TEST_F(RepoStatusTest, PlacementAndAgentCounts) {
  spec_with_seal("p1", "", "", SpecStatus::Pending);                // no seals: "unknown"
  spec_with_seal("s2", "alice", "a.txt", SpecStatus::InProgress);
  spec_with_seal("s3", "alice", "b.txt", SpecStatus::Complete);     // alice stays active
  spec_with_seal("s4", "bob", "c.txt", SpecStatus::Complete, CommitState::Committed);
  spec_with_seal("s5", "carol", "d.txt", SpecStatus::Blocked);      // idle
  // A cancelled spec appears in no list, and dave, who worked on nothing else, is missing from the
  // agent counts.
  spec_with_seal("s6", "dave", "e.txt", SpecStatus::Complete, CommitState::Uncommitted,
                 LifecycleState::Cancelled);
  spec_with_seal("s7", "erin", "f.txt", SpecStatus::Complete, CommitState::Pushed,
                 LifecycleState::Archived);
  // Newest last activity first among in-progress specs.
  const Timestamp now = now_utc();
  // Ages of 30, 10 and 20 seconds must come out as s2, s5, p1, which differs from the creation
  // order p1, s2, s5.
  set_last_activity("p1", now - std::chrono::seconds(30));
  set_last_activity("s2", now - std::chrono::seconds(10));
  set_last_activity("s5", now - std::chrono::seconds(20));

  StatusOutput out = status();
  EXPECT_EQ(ids(out.specs_in_progress), (std::vector<std::string>{"s2", "s5", "p1"}));
  EXPECT_EQ(ids(out.specs_completed), (std::vector<std::string>{"s3"}));
  EXPECT_EQ(ids(out.specs_committed), (std::vector<std::string>{"s4", "s7"}));
  // One open spec keeps an agent active: alice has s2 in progress beside the completed s3 and is
  // counted once, here and not under done.
  EXPECT_EQ(out.agents.active, 2u);  // unknown, alice
  EXPECT_EQ(out.agents.done, 2u);    // bob, erin
  EXPECT_EQ(out.agents.idle, 1u);    // carol
  EXPECT_EQ(out.agents.total, 5u);
  // Six files were sealed by these specs, yet the total is 1, so this is not a count of every
  // sealed file.
  EXPECT_EQ(out.total_files_changed, 1u);
  const SpecBrief& p1 = out.specs_in_progress[2];
  EXPECT_EQ(p1.agent, "unknown");
  EXPECT_EQ(p1.seal_count, 0u);
  EXPECT_EQ(p1.status, "pending");
  const SpecBrief& s2 = out.specs_in_progress[0];
  EXPECT_EQ(s2.agent, "alice");
  EXPECT_EQ(s2.seal_count, 1u);
  EXPECT_EQ(s2.files_changed, 1u);
  EXPECT_TRUE(out.stale_specs.empty());
}

TEST_F(RepoStatusTest, StaleThreshold) {
  spec_with_seal("old", "a", "a.txt", SpecStatus::InProgress);
  spec_with_seal("fresh", "a", "b.txt", SpecStatus::InProgress);
  spec_with_seal("future", "a", "c.txt", SpecStatus::InProgress);
  spec_with_seal("idle", "", "", SpecStatus::Pending);  // never stale without seals
  const Timestamp now = now_utc();
  set_last_activity("old", now - std::chrono::seconds(3600));
  // Ten seconds short of the hour that makes "old" stale, which leaves room for the time that
  // passes between taking now and computing the report.
  set_last_activity("fresh", now - std::chrono::seconds(3590));
  // An activity time ahead of the clock gives a negative age, which must not be taken for a very
  // large one.
  set_last_activity("future", now + std::chrono::hours(5));
  set_last_activity("idle", now - std::chrono::hours(5));
  EXPECT_EQ(ids(status().stale_specs), (std::vector<std::string>{"old"}));

  // Zero switches the check off; it does not make every spec stale.
  write_text(repo_.state_dir() / "config.toml", "[workflow]\nstale_timeout = 0\n");
  EXPECT_TRUE(status().stale_specs.empty());
  // At 60 seconds the spec aged 3590 joins the list, while "idle", five hours old but without
  // seals, still stays out.
  write_text(repo_.state_dir() / "config.toml", "[workflow]\nstale_timeout = 60\n");
  EXPECT_EQ(ids(status().stale_specs), (std::vector<std::string>{"fresh", "old"}));
}

TEST_F(RepoStatusTest, UntrackedChangesAndCommitMode) {
  write_text(dir_.path() / "loose.txt", "1");
  seal("a", std::nullopt);  // no spec: accounts for nothing
  spec_with_seal("s", "a", "owned.txt", SpecStatus::InProgress);
  StatusOutput out = status();
  EXPECT_TRUE(out.untracked_changes.empty());
  EXPECT_EQ(json::dump_compact(to_json(out)).find("untracked_changes"), std::string::npos);

  // Three changes, two reported: owned.txt belongs to the spec in progress, loose.txt was sealed
  // without a spec, and brand-new.txt was never sealed.
  write_text(dir_.path() / "loose.txt", "2");
  write_text(dir_.path() / "owned.txt", "2");
  write_text(dir_.path() / "brand-new.txt", "x");
  out = status();
  EXPECT_EQ(out.untracked_changes, (std::vector<std::string>{"brand-new.txt", "loose.txt"}));

  // An unknown mode falls back to "user" and does not fail the report.
  write_text(repo_.state_dir() / "config.toml", "[workflow]\ncommit_mode = \"sometimes\"\n");
  EXPECT_EQ(status().commit_mode, "user");
  write_text(repo_.state_dir() / "config.toml", "[workflow]\ncommit_mode = \"propose\"\n");
  EXPECT_EQ(status().commit_mode, "propose");
}

}  // namespace
}  // namespace zorv
