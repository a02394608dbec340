// End-to-end runs of zorv seal in projects where two specs seal diverging
// work on one base: the convergence line the second seal prints when
// config.toml turns convergence on seal on, and what the run leaves behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/records/seal.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

using ::testing::HasSubstr;
using ::testing::Not;

using TextEdits = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kThreeLines = "one\ntwo\nthree\n";

class PostSealCommand : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }

  // A new project with the base files, two agents and specs a and b.
  void fresh() {
    proj_ = std::make_unique<TempDir>();
    write_text(*proj_ / "shared.txt", kThreeLines);
    write_text(*proj_ / ".zorvignore", ".git\n");
    ASSERT_TRUE(make_git_project(proj_->path()));
    ok({"init", "--yes"});
    ok({"agent", "register", "ra"});
    ok({"agent", "register", "rb"});
    ok({"spec", "add", "--id", "a"});
    ok({"spec", "add", "--id", "b"});
  }

  RunResult run(const std::vector<std::string>& args) {
    return run_zorv(args, proj_->path(), home_.path());
  }
  RunResult ok(const std::vector<std::string>& args) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    return r;
  }
  void on_seal() {
    write_text(state() / "config.toml",
               read_text(state() / "config.toml") + "\n[watch]\nauto_converge_on_seal = true\n");
  }
  void edit(const TextEdits& edits) {
    for (const auto& [path, text] : edits) write_text(*proj_ / path, text);
  }
  // Spec a sealed on the base, the tree put back, spec b sealed on the
  // base too, both with `status`; b's seal output.
  RunResult diverge(const TextEdits& a, const TextEdits& b,
                    const std::string& status = "in-progress") {
    const std::string base = read_text(state() / "workspaces" / "main" / "HEAD");
    edit(a);
    ok({"seal", "-s", "work a", "--spec", "a", "--agent", "ra", "--status", status});
    ok({"restore", base, "--force"});
    edit(b);
    return ok({"seal", "-s", "work b", "--spec", "b", "--agent", "rb", "--status", status});
  }

  fs::path state() const { return *proj_ / ".zorv"; }
  bool converged() const { return fs::exists(state() / "convergence_state.json"); }
  std::string file(const std::string& rel) const { return read_text(*proj_ / rel); }

  std::unique_ptr<TempDir> proj_;
  TempDir home_;
};

TEST_F(PostSealCommand, OverlappingSealsConvergeAndSayHowMuch) {
  on_seal();
  const RunResult r = diverge({{"shared.txt", "ONE\ntwo\nthree\n"}, {"a.txt", "a\n"}},
                              {{"shared.txt", "one\ntwo\nTHREE\n"}});
  EXPECT_THAT(r.out, HasSubstr("\n  converged: merged 1 file(s) across 2 specs\n"));
  EXPECT_EQ(file("shared.txt"), "ONE\ntwo\nTHREE\n");
  EXPECT_EQ(file("a.txt"), "a\n");
  EXPECT_TRUE(converged());
  // The seals stay as they were signed and chained; the merge is one seal
  // of its own on top.
  const RunResult v = run({"verify"});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  int merge_seals = 0;
  for (const auto& entry : fs::directory_iterator(state() / "seals")) {
    const std::string text = read_text(entry.path());
    auto seal = Seal::parse(text);
    ASSERT_TRUE(seal) << entry.path();
    if (seal->agent.id == "convergence") {
      ++merge_seals;
      continue;
    }
    EXPECT_THAT(text, Not(HasSubstr("\"convergence\"")));
  }
  EXPECT_EQ(merge_seals, 1);
}

// Specs completed by their seals count as newly completed work: the seal
// stamps the completion time that overlap detection asks for.
TEST_F(PostSealCommand, SpecsCompletedBySealsConverge) {
  on_seal();
  const RunResult r = diverge({{"shared.txt", "ONE\ntwo\nthree\n"}},
                              {{"shared.txt", "one\ntwo\nTHREE\n"}}, "complete");
  EXPECT_THAT(r.out, HasSubstr("\n  converged: merged 1 file(s) across 2 specs\n"));
  EXPECT_EQ(file("shared.txt"), "ONE\ntwo\nTHREE\n");
  for (const char* id : {"a", "b"}) {
    EXPECT_THAT(read_text(state() / "specs" / (std::string(id) + ".json")),
                HasSubstr("\"completed_at\": \"20"))
        << id;
  }
}

TEST_F(PostSealCommand, WithoutTheWatchTableNothingRuns) {
  const RunResult r =
      diverge({{"shared.txt", "ONE\ntwo\nthree\n"}}, {{"shared.txt", "one\ntwo\nTHREE\n"}});
  EXPECT_THAT(r.out, Not(HasSubstr("converged:")));
  EXPECT_THAT(r.out, Not(HasSubstr("convergence:")));
  EXPECT_EQ(file("shared.txt"), "one\ntwo\nTHREE\n");
  EXPECT_FALSE(converged());
}

TEST_F(PostSealCommand, UnsettledOrRefusedConvergenceIsReportedAndTheSealStands) {
  const struct {
    TextEdits a, b;
    std::string line;
    std::string kept;  // shared.txt afterwards
  } cases[] = {
      {{{"shared.txt", "one from a\n"}},
       {{"shared.txt", "one from b\n"}},
       "\n  convergence: 1 escalations\n",
       "one from b\n"},
      // draft.txt is ignored when b seals: someone's unsealed work that a
      // merge of a's draft.txt would overwrite.
      {{{"shared.txt", "ONE\ntwo\nthree\n"}, {"draft.txt", "a's draft\n"}},
       {{"shared.txt", "one\ntwo\nTHREE\n"},
        {".zorvignore", ".git\ndraft.txt\n"},
        {"draft.txt", "unsealed\n"}},
       "\n  convergence: convergence failed: converge-all apply refused: 'draft.txt' has changes "
       "that are not sealed",
       "one\ntwo\nTHREE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    fresh();  // each case in a project of its own
    on_seal();
    const RunResult r = diverge(c.a, c.b);
    EXPECT_THAT(r.out, HasSubstr("sealed "));
    EXPECT_THAT(r.out, HasSubstr(c.line));
    EXPECT_EQ(file("shared.txt"), c.kept);
    EXPECT_FALSE(converged());
  }
  EXPECT_EQ(file("draft.txt"), "unsealed\n");
}

}  // namespace
}  // namespace zorv::testing
