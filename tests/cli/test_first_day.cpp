// A person's first day with zorv, as the README's quick start leads it: the
// project stays clean for git at every step.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class FirstDay : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(proj_ / "app.py", "def main():\n    return 1\n");
    ASSERT_TRUE(make_git_project(proj_.path()));
    git("config user.name Tester && git config user.email t@example.com");
  }
  RunResult run(const std::vector<std::string>& args, const fs::path& dir = {}) {
    return run_zorv(args, dir.empty() ? proj_.path() : dir, home_.path());
  }
  void ok(const std::vector<std::string>& args, const fs::path& dir = {}) {
    const RunResult r = run(args, dir);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }
  std::string git(const std::string& args) { return run_git(proj_.path(), home_.path(), args); }

  TempDir home_;
  TempDir proj_;
};

// What init writes is committed once; the first task, the agent's work and
// finish leave nothing for git that nobody asked for.
TEST_F(FirstDay, TreeStaysCleanThroughTaskAndFinish) {
  ok({"init", "--yes"});
  git("add -A && git commit -q -m 'Set up zorv'");
  ASSERT_EQ(git("status --porcelain"), "");

  const RunResult task = run({"task", "Add a helper", "--id", "helper", "--format", "json"});
  ASSERT_EQ(task.status, 0) << task.err;
  EXPECT_EQ(git("status --porcelain"), "") << "after task";
  const RunResult status = run({"status", "--format", "human"});
  EXPECT_FALSE(contains(status.out, ".gitignore")) << status.out;

  const fs::path ws = json::Json::parse(task.out).at("workspace_path").get<std::string>();
  write_text(ws / "app.py", "def main():\n    return 1\n\n\ndef helper():\n    return 2\n");
  ok({"seal", "-s", "Add helper()", "--spec", "helper", "--status", "complete", "--agent",
      "agent-a"},
     ws);
  ok({"finish", "--yes"});
  EXPECT_EQ(git("status --porcelain"), "") << "after finish";
  EXPECT_EQ(git("show --stat --format= HEAD"), git("show --stat --format= HEAD -- app.py"))
      << "the feature commit holds the feature only";
}

}  // namespace
}  // namespace zorv::testing
