#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/jsonio.hpp"
#include "core/repo.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::read_text;
using zorv::testing::TempDir;
using zorv::testing::write_text;

TEST(SummaryRecordTest, FullSummaryJson) {
  SummaryOutput s;
  s.headline = "h";
  s.body = "b";
  s.commit_message = "h\n\nb";
  s.specs_summary.push_back({"s1", "Login", "complete", 2, {"a1"}, {"x", "y"}});
  s.specs_summary.push_back({"s2", "Other", "pending", 0, {}, {}});
  s.agents.push_back({"a1", 2, {"s1"}, "y"});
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

TEST(SummaryRecordTest, PlanResultJson) {
  std::vector<PlanResult> r{{"abc", "do-it", "Do it"}, {"def", "x", "X"}};
  EXPECT_EQ(json::dump_compact(to_json(r)),
            R"([{"spec_id":"abc","slug":"do-it","title":"Do it"},)"
            R"({"spec_id":"def","slug":"x","title":"X"}])");
}

class RepoSummaryTest : public ::testing::Test {
 protected:
  RepoSummaryTest() : repo_(std::move(*Repository::init(dir_.path()))) {}
  std::filesystem::path file(const char* name) const { return repo_.state_dir() / name; }
  TempDir dir_;
  Repository repo_;
};

TEST_F(RepoSummaryTest, PlanCreatesOneSpecPerTitle) {
  auto r = repo_.plan({"Add login", "Fix Bug #2"});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].slug, "add-login");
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
  auto empty = repo_.plan({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(RepoSummaryTest, FilesAppearWhenLastSpecCompletesThroughSeal) {
  ASSERT_TRUE(repo_.add_spec(Spec::with_slug("s1", "one", "One", "")));
  ASSERT_TRUE(repo_.add_spec(Spec::with_slug("s2", "two", "Two", "")));
  repo_.check_all_specs_complete();
  EXPECT_FALSE(std::filesystem::exists(file("summary.json")));

  write_text(dir_ / "a.txt", "alpha");
  ASSERT_TRUE(repo_.seal(AgentIdentity{.id = "a1"}, "first", "s1", TaskStatus::Complete, {}, false));
  EXPECT_FALSE(std::filesystem::exists(file("summary.json")));
  EXPECT_FALSE(std::filesystem::exists(file("summary.txt")));

  write_text(dir_ / "b.txt", "beta");
  ASSERT_TRUE(repo_.seal(AgentIdentity{.id = "a2"}, "second", "s2", TaskStatus::Complete, {}, false));
  ASSERT_TRUE(std::filesystem::exists(file("summary.json")));
  ASSERT_TRUE(std::filesystem::exists(file("summary.txt")));

  auto expected = repo_.summary();
  ASSERT_TRUE(expected);
  const std::string text = read_text(file("summary.json"));
  EXPECT_EQ(text, json::dump_pretty(to_json(*expected)));
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.rfind("{\n  \"headline\": \"\",\n  \"body\": \"\",\n", 0), 0u);
  // Headline and body are not built yet, so the commit message is empty.
  EXPECT_EQ(read_text(file("summary.txt")), "");
  EXPECT_EQ(read_text(file("summary.txt")), expected->commit_message);
  EXPECT_EQ(expected->total_seals, 2u);
  ASSERT_EQ(expected->specs_summary.size(), 2u);
  EXPECT_EQ(expected->specs_summary[0].status, "complete");
  EXPECT_EQ(expected->specs_summary[1].agents, std::vector<std::string>{"a2"});
  ASSERT_EQ(expected->agents.size(), 2u);
  EXPECT_EQ(expected->agents[0].latest_summary, "first");
  EXPECT_EQ(expected->files_changed, (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(RepoSummaryTest, NoSpecsWritesNothing) {
  repo_.check_all_specs_complete();
  EXPECT_FALSE(std::filesystem::exists(file("summary.json")));
  EXPECT_FALSE(std::filesystem::exists(file("summary.txt")));
}

}  // namespace
}  // namespace zorv
