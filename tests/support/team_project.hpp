#pragma once
// A git project run by zorv for one end-to-end team test: people run
// commands in the project, agents in their task workspaces under the
// agent id the hooks would set.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {

class TeamProjectTest : public ::testing::Test {
 protected:
  // Commits what the test wrote into the project, sets zorv up and commits
  // what init wrote, so git starts clean.
  void start_project() {
    int status = 0;
    git("init -q -b main && git config user.name Lead && git config user.email lead@example.com && "
        "git add -A && git commit -q -m base",
        &status);
    ASSERT_EQ(status, 0);
    ok({"init", "--yes"});
    git("add -A && git commit -q -m 'zorv setup'", &status);
    ASSERT_EQ(status, 0);
  }

  RunResult run(const std::vector<std::string>& args, const std::filesystem::path& dir = {},
                const std::string& agent = "") {
    RunOptions options;
    if (!agent.empty()) options.env.emplace_back("ZORV_AGENT_ID", agent);
    return run_zorv(args, dir.empty() ? proj_.path() : dir, home_.path(), options);
  }
  RunResult ok(const std::vector<std::string>& args, const std::filesystem::path& dir = {},
               const std::string& agent = "") {
    RunResult r = run(args, dir, agent);
    EXPECT_EQ(r.status, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << "\n" << r.out << r.err;
    return r;
  }
  std::string git(const std::string& args, int* status = nullptr) {
    return run_git(proj_.path(), home_.path(), args, status);
  }

  // A task for `id` whose agent "agent-<id>" works in its workspace.
  std::filesystem::path task(const std::string& id) {
    ok({"task", "--id", id, "Work " + id});
    const std::filesystem::path ws = proj_ / "workspaces" / id;
    EXPECT_TRUE(std::filesystem::is_directory(ws)) << ws;
    return ws;
  }
  void seal_in(const std::filesystem::path& ws, const std::string& id, const std::string& summary,
               bool complete = false) {
    std::vector<std::string> args{"seal", "-s", summary, "--spec", id};
    if (complete) args.insert(args.end(), {"--status", "complete"});
    ok(args, ws, "agent-" + id);
  }

  TempDir home_;
  TempDir proj_;
};

}  // namespace zorv::testing
