/*
 * Checks the project summary: the specs that plan creates, the moment the summary files appear,
 * and the exact headline, body and JSON built from specs and seals. The record tests serialize
 * hand-filled values. RepoSummaryTest goes through the real plan and seal calls, where the seal
 * that completes the last open spec also writes the files. SummaryBuilderTest writes seal records
 * itself, each on top of the one before, and moves HEAD along with them, because the summary finds
 * seals by following heads back through their parents.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/summary.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::read_text;
using zorv::testing::RepoTest;
using zorv::testing::TempDir;
using zorv::testing::write_text;

TEST(SummaryRecordTest, FullSummaryJson) {
  SummaryOutput s;
  s.headline = "h";
  s.body = "b";
  s.commit_message = "h\n\nb";
  s.specs_summary.push_back({"s1", "Login", "complete", 2, {"a1"}, {"x", "y"}});
  // Without seal summaries the seal_summaries key is left out altogether, whereas the empty agents
  // list is still written as [].
  s.specs_summary.push_back({"s2", "Other", "pending", 0, {}, {}});
  s.agents.push_back({"a1", 2, {"s1"}, "y"});
  // A missing latest summary is written as null, so the key is present for every agent, unlike
  // seal_summaries on a spec.
  s.agents.push_back({"a2", 0, {}, std::nullopt});
  s.total_seals = 2;
  s.files_changed = {"a.txt"};
  s.convergence_recommended = true;
  s.diverged_branch_count = 1;
  EXPECT_EQ(json::dump_compact(to_json(s)),
            R"({"headline":"h","body":"b","commit_message":"h\n\nb","specs_summary":[)"
            R"({"id":"s1","title":"Login","status":"complete","seal_count":2,"agents":["a1"],)"
            R"("seal_summaries":["x","y"]},{"id":"s2","title":"Other","status":"pending",)"
            R"("seal_count":0,"agents":[]}],"agents":[{"id":"a1","seal_count":2,)"
            R"("specs_touched":["s1"],"latest_summary":"y"},{"id":"a2","seal_count":0,)"
            R"("specs_touched":[],"latest_summary":null}],"total_seals":2,)"
            R"("files_changed":["a.txt"],"files_to_stage":[],"convergence_recommended":true,)"
            R"("diverged_branch_count":1})");
}

// The plan result serializes to a bare array in input order, with no enclosing object.
TEST(SummaryRecordTest, PlanResultJson) {
  std::vector<PlanResult> r{{"abc", "do-it", "Do it"}, {"def", "x", "X"}};
  EXPECT_EQ(json::dump_compact(to_json(r)),
            R"([{"spec_id":"abc","slug":"do-it","title":"Do it"},)"
            R"({"spec_id":"def","slug":"x","title":"X"}])");
}

class RepoSummaryTest : public RepoTest {
 protected:
  std::filesystem::path file(const char* name) const { return repo_.state_dir() / name; }
};

TEST_F(RepoSummaryTest, PlanCreatesOneSpecPerTitle) {
  auto r = zorv::plan(repo_, {"Add login", "Fix Bug #2"});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].slug, "add-login");
  // The space and the "#" together become a single hyphen, and the letters are lowered; the title
  // keeps its original spelling.
  EXPECT_EQ((*r)[1].slug, "fix-bug-2");
  EXPECT_EQ((*r)[1].title, "Fix Bug #2");
  for (const auto& p : *r) {
    EXPECT_EQ(p.spec_id.size(), 12u);
    auto spec = repo_.load_spec(p.spec_id);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->slug, p.slug);
    EXPECT_EQ(spec->title, p.title);
    EXPECT_EQ(spec->status, SpecStatus::Pending);
  }
  // No titles is a success with an empty result, not an error.
  auto empty = zorv::plan(repo_, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(RepoSummaryTest, FilesAppearWhenLastSpecCompletesThroughSeal) {
  ASSERT_TRUE(add_spec(repo_, Spec::with_slug("s1", "one", "One", "")));
  ASSERT_TRUE(add_spec(repo_, Spec::with_slug("s2", "two", "Two", "")));
  // Both specs are still pending, so the check must leave no file behind.
  check_all_specs_complete(repo_);
  EXPECT_FALSE(std::filesystem::exists(file("summary.json")));

  write_text(dir_ / "a.txt", "alpha");
  ASSERT_TRUE(zorv::seal(repo_, {.agent = AgentIdentity{.id = "a1"},
                                 .summary = "first",
                                 .spec_id = "s1",
                                 .status = TaskStatus::Complete,
                                 .allow_empty = false}));
  // s1 is complete but s2 is not, and one open spec is enough to hold both files back.
  EXPECT_FALSE(std::filesystem::exists(file("summary.json")));
  EXPECT_FALSE(std::filesystem::exists(file("summary.txt")));

  // No explicit check follows this seal: completing the last open spec through zorv::seal must
  // write the files by itself.
  write_text(dir_ / "b.txt", "beta");
  ASSERT_TRUE(zorv::seal(repo_, {.agent = AgentIdentity{.id = "a2"},
                                 .summary = "second",
                                 .spec_id = "s2",
                                 .status = TaskStatus::Complete,
                                 .allow_empty = false}));
  ASSERT_TRUE(std::filesystem::exists(file("summary.json")));
  ASSERT_TRUE(std::filesystem::exists(file("summary.txt")));

  // Built again after the files were written and compared with them byte for byte, so the summary
  // must depend only on the stored records and not on when it is made.
  auto expected = zorv::summary(repo_);
  ASSERT_TRUE(expected);
  const std::string text = read_text(file("summary.json"));
  EXPECT_EQ(text, json::dump_pretty(to_json(*expected)));
  EXPECT_NE(text.back(), '\n');
  // A rfind that starts at position 0 tests for a prefix. The literal is not a raw string, so the
  // file must hold the dash itself and not an escape sequence.
  EXPECT_EQ(text.rfind("{\n  \"headline\": \"zorv: 2 features complete \u2014 One, Two\",\n", 0), 0u)
      << text;
  EXPECT_EQ(read_text(file("summary.txt")), expected->commit_message);
  EXPECT_EQ(expected->commit_message, expected->headline + "\n\n" + expected->body);
  EXPECT_NE(expected->commit_message.back(), '\n');
  EXPECT_EQ(expected->total_seals, 2u);
  ASSERT_EQ(expected->specs_summary.size(), 2u);
  EXPECT_EQ(expected->specs_summary[0].status, "complete");
  EXPECT_EQ(expected->specs_summary[1].agents, std::vector<std::string>{"a2"});
  ASSERT_EQ(expected->agents.size(), 2u);
  EXPECT_EQ(expected->agents[0].latest_summary, "first");
  EXPECT_EQ(expected->files_changed, (std::vector<std::string>{"a.txt", "b.txt"}));
}

// Having no specs at all does not count as having all of them complete.
TEST_F(RepoSummaryTest, NoSpecsWritesNothing) {
  check_all_specs_complete(repo_);
  EXPECT_FALSE(std::filesystem::exists(file("summary.json")));
  EXPECT_FALSE(std::filesystem::exists(file("summary.txt")));
}

// Seals written as records on top of HEAD, so that times, workspaces and
// agents are what the test says.
class SummaryBuilderTest : public RepoSummaryTest {
 protected:
  // Appends one seal to the chain and returns its id. It bypasses zorv::seal, so it touches
  // neither the spec's record nor its head and triggers no summary files; a test that needs a spec
  // record makes it with spec().
  std::string add(const std::string& agent, std::optional<std::string> spec,
                  const std::string& summary, std::vector<std::string> paths = {},
                  const std::string& workspace = "main",
                  TaskStatus status = TaskStatus::InProgress) {
    std::vector<FileChange> changes;
    for (auto& p : paths) changes.push_back(FileChange{p, ChangeType::Modified, {}, {}});
    Seal seal = Seal::create(head_, "tree", AgentIdentity{.id = agent}, std::move(spec), status,
                             std::move(changes), {}, summary, {}, std::nullopt);
    // Each seal is dated one second after the last from a fixed start, so the order by time equals
    // the order of the calls: the first gets 1700000001, the second 1700000002.
    seal.timestamp = from_unix_seconds(1700000000 + static_cast<std::int64_t>(++clock_));
    seal.workspace = workspace;
    // Comes after the timestamp and workspace are set, since a seal whose fields change once it is
    // secured no longer matches its own hashes. The null argument leaves it unsigned.
    seal.secure(nullptr);
    EXPECT_TRUE(Repository::save_seal(repo_.state_dir(), seal));
    // HEAD has to follow each saved seal; otherwise the record would sit in the store with nothing
    // leading to it.
    EXPECT_TRUE(atomic_write(repo_.workspace_dir() / "HEAD", seal.id));
    head_ = seal.id;
    return seal.id;
  }
  // Saves the status directly, complete by default, so a spec can be complete without any seal
  // having made it so.
  void spec(const std::string& id, const std::string& title,
            SpecStatus status = SpecStatus::Complete) {
    Spec s = Spec::with_slug(id, "", title, "");
    s.status = status;
    ASSERT_TRUE(save_spec(repo_.state_dir(), s));
  }
  SummaryOutput summary() {
    // Qualified because this member hides the free function it calls.
    auto r = zorv::summary(repo_);
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : SummaryOutput{};
  }

  // Parent of the next seal. Empty until the first add, which makes that seal the root of the
  // chain.
  std::optional<std::string> head_;
  int clock_ = 0;
};

// With nothing to report, the Specs, Work and Agents sections vanish together with their headings,
// and only the two totals remain.
TEST_F(SummaryBuilderTest, EmptyProject) {
  SummaryOutput out = summary();
  EXPECT_EQ(out.headline, "zorv: no changes");
  EXPECT_EQ(out.body, "Files changed: 0\nTotal seals: 0");
  EXPECT_EQ(out.commit_message, "zorv: no changes\n\nFiles changed: 0\nTotal seals: 0");
  EXPECT_FALSE(out.convergence_recommended);
  EXPECT_TRUE(out.specs_summary.empty());
}

TEST_F(SummaryBuilderTest, SealsWithoutSpecs) {
  add("a1", std::nullopt, "first step", {"x"});
  // Seals by this agent are left out everywhere: the import is missing from the headline, the work
  // list and the agents, its file y is not counted (x and z make 2), and the total stays at 2.
  add("zorv-bridge", std::nullopt, "import", {"y"});
  add("a2", std::nullopt, "second step", {"x", "z"});
  SummaryOutput out = summary();
  EXPECT_EQ(out.headline, "zorv: first step, second step");
  EXPECT_EQ(out.body,
            "Work:\n"
            "  - first step (a1)\n"
            "  - second step (a2)\n"
            "\n"
            "Agents:\n"
            "  - a1: 1 seal(s) on \n"
            "  - a2: 1 seal(s) on \n"
            "\n"
            "Files changed: 2\n"
            "Total seals: 2");
  EXPECT_EQ(out.total_seals, 2u);

  // Ten distinct summaries now exist. The headline names the first six in order and folds the rest
  // into "+4 more".
  for (int i = 0; i < 8; ++i) add("a1", std::nullopt, fmt::format("more work {}", i));
  EXPECT_EQ(summary().headline,
            "zorv: first step, second step, more work 0, more work 1, more work 2, more work 3, "
            "+4 more");
}

TEST_F(SummaryBuilderTest, SpecRowsBodyAndNote) {
  spec("s1", "Login");
  spec("s2", "Search", SpecStatus::Pending);
  // Has no seals, so it gets no row: two rows are expected from three specs.
  spec("s3", "Unsealed", SpecStatus::Pending);
  add("alice", "s1", "start login", {"a"});
  // Repeats alice's summary on purpose. The bullet is printed once, but the seal still counts
  // towards the three of s1 and brings bob into its agents.
  add("bob", "s1", "start login", {"b"});
  add("alice", "s1", "finish login", {"a"}, "main", TaskStatus::Complete);
  add("carol", "s2", "search box", {"c"});
  // A spec branch off HEAD: one diverged branch.
  Seal branch = Seal::create(head_, "tree", AgentIdentity{.id = "carol"}, "s2",
                             TaskStatus::InProgress, {}, {}, "more search", {}, std::nullopt);
  // Older than every seal on the chain although its parent is the chain's tip. That puts "more
  // search" above "search box", which shows that bullets follow the timestamps and not the parent
  // links.
  branch.timestamp = from_unix_seconds(1690000000);
  branch.secure(nullptr);
  ASSERT_TRUE(Repository::save_seal(repo_.state_dir(), branch));
  // Only the head of s2 names this seal; HEAD stays where it was. That makes it a diverged branch,
  // and its seal still counts: four on the chain plus this one give 5.
  ASSERT_TRUE(repo_.write_spec_head("s2", branch.id));

  SummaryOutput out = summary();
  ASSERT_EQ(out.specs_summary.size(), 2u);
  EXPECT_EQ(out.specs_summary[1].status, "in-progress");  // pending, earned by its seals
  EXPECT_EQ(out.headline, "zorv: Login, Search — 5 seal(s) by 3 agent(s)");
  EXPECT_EQ(out.body,
            "Specs:\n"
            "  - s1 [complete]: Login (3 seal(s) by alice, bob)\n"
            "    • start login\n"
            "    • finish login\n"
            "  - s2 [in-progress]: Search (2 seal(s) by carol)\n"
            "    • more search\n"
            "    • search box\n"
            "\n"
            "Agents:\n"
            "  - alice: 2 seal(s) on s1\n"
            "  - bob: 1 seal(s) on s1\n"
            "  - carol: 2 seal(s) on s2\n"
            "\n"
            "Files changed: 3\n"
            "Total seals: 5\n"
            "\n"
            "Note: 1 diverged branch(es) — consider running `zorv converge` before committing.");
  EXPECT_EQ(out.diverged_branch_count, 1u);
  EXPECT_TRUE(out.convergence_recommended);
  EXPECT_EQ(out.commit_message, out.headline + "\n\n" + out.body);
}

TEST_F(SummaryBuilderTest, HeadlineCases) {
  spec("s1", "Login");
  add("a", "s1", "one");
  add("b", "s1", "two");
  // The second seal by "a" raises the seal count but not the agent count, hence 3 seals by 2
  // agents.
  add("a", "s1", "three");
  EXPECT_EQ(summary().headline, "zorv: Login — 3 seal(s) by 2 agent(s)");

  // A second completed spec switches the headline from seal and agent counts to the number of
  // features and their titles.
  spec("s2", "B");
  add("a", "s2", "b work");
  EXPECT_EQ(summary().headline, "zorv: 2 features complete — Login, B");
}

TEST_F(SummaryBuilderTest, WorkspacesAndBulletLimit) {
  spec("abc", "A");
  spec("def", "B");
  // Seven different summaries on one spec overrun the limit of five bullets: step 0 to step 4 are
  // listed and "... and 2 more" stands for the others. The file f is sealed seven times but counts
  // once.
  for (int i = 0; i < 7; ++i) add("x", "abc", fmt::format("step {}", i), {"f"}, "a");
  add("y", "def", "other", {"g"}, "b");
  // A seal without a spec still makes its workspace count, so w is named in the headline and
  // listed with 0 specs.
  add("y", std::nullopt, "loose", {}, "w");
  SummaryOutput out = summary();
  // More than one workspace turns the headline into a converge message, in place of the one for
  // completed features. The workspaces come from the seals' own field; all nine seals here lie on
  // a single chain.
  EXPECT_EQ(out.headline, "zorv: converge a, b, and w — 2 specs completed");
  EXPECT_NE(out.body.find("    • step 4\n    • ... and 2 more\n"), std::string::npos) << out.body;
  EXPECT_NE(out.body.find("Workspaces:\n"
                          "  - a: 1 spec (abc)\n"
                          "  - b: 1 spec (def)\n"
                          "  - w: 0 specs\n"
                          "\n"
                          "2 specs completed · 2 files merged · 3 workspaces\n"
                          "\n"
                          "Files changed: 2\n"),
            std::string::npos)
      << out.body;
}

TEST_F(SummaryBuilderTest, SealsOfOtherWorkspacesCountOnce) {
  spec("s", "S");
  const std::string base = add("a", "s", "main work", {"m"});
  // A workspace whose HEAD continues from main's history.
  Seal other = Seal::create(base, "tree", AgentIdentity{.id = "b"}, "s", TaskStatus::InProgress,
                            {FileChange{"o", ChangeType::Added, {}, {}}}, {}, "side work", {},
                            std::nullopt);
  other.workspace = "side";
  other.secure(nullptr);
  ASSERT_TRUE(Repository::save_seal(repo_.state_dir(), other));
  const auto side = repo_.state_dir() / "workspaces" / "side";
  // The seal itself lies in the shared store; a workspace adds only its HEAD and a directory of
  // spec heads.
  std::filesystem::create_directories(side / "heads");
  // The line break at the end must be tolerated when the id is read. The seal is also named by
  // heads/s below, and being reachable both ways must not count it twice.
  write_text(side / "HEAD", other.id + "\n");
  write_text(side / "heads" / "s", other.id);
  // A well-formed id that no seal has. Such a head is passed over, and the summary still succeeds
  // with the seals that can be found.
  write_text(side / "heads" / "broken", std::string(64, 'a'));
  SummaryOutput out = summary();
  EXPECT_EQ(out.total_seals, 2u);
  EXPECT_EQ(out.files_changed, (std::vector<std::string>{"m", "o"}));
  ASSERT_EQ(out.agents.size(), 2u);
  EXPECT_EQ(out.agents[1].latest_summary, "side work");
}

}  // namespace
}  // namespace zorv
