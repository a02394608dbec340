// A workspace's commands work on the workspace's own directory: state, seal,
// diff and restore run inside it touch only its files and its chain, and
// main's files, HEAD and index stay as they were.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sealing.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class WorkspaceTree : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(project() / "src" / "app.py", "print('main')\n");
    write_text(project() / "README.md", "readme\n");
    ASSERT_TRUE(make_git_project(project()));
    const RunResult init = run({"init", "--yes"});
    ASSERT_EQ(init.status, 0) << init.out << init.err;
    const RunResult create = run({"workspace", "create", "feat"});
    ASSERT_EQ(create.status, 0) << create.out << create.err;
    ASSERT_TRUE(fs::exists(ws() / ".zorv-workspace"));
    main_head_ = read_text(state_dir() / "workspaces" / "main" / "HEAD");
    main_index_ = read_text(state_dir() / "workspaces" / "main" / "index.json");
  }

  fs::path project() const { return dir_.path() / "project"; }
  fs::path state_dir() const { return project() / ".zorv"; }
  fs::path ws(std::string_view name = "feat") const { return state_dir() / "ws" / name; }

  RunResult run(const std::vector<std::string>& args) const { return run_in(project(), args); }
  RunResult run_in(const fs::path& cwd, const std::vector<std::string>& args) const {
    return run_zorv(args, cwd, home_.path());
  }

  json::Json state_json(const fs::path& cwd) const {
    const RunResult r = run_in(cwd, {"state", "--format", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::Json::parse(r.out);
  }

  static std::vector<std::string> changed_paths(const json::Json& state) {
    std::vector<std::string> out;
    for (const auto& c : state["changes"]) out.push_back(c["path"].get<std::string>());
    return out;
  }

  void expect_main_untouched() const {
    EXPECT_EQ(read_text(project() / "src" / "app.py"), "print('main')\n");
    EXPECT_EQ(read_text(state_dir() / "workspaces" / "main" / "HEAD"), main_head_);
    EXPECT_EQ(read_text(state_dir() / "workspaces" / "main" / "index.json"), main_index_);
  }

  TempDir dir_;
  TempDir home_;
  std::string main_head_;
  std::string main_index_;
};

TEST_F(WorkspaceTree, StateSealAndDiffWorkOnTheWorkspaceFiles) {
  write_text(ws() / "src" / "app.py", "print('feature')\n");
  write_text(project() / "main-only.txt", "unsealed in main\n");

  EXPECT_EQ(changed_paths(state_json(ws())), std::vector<std::string>{"src/app.py"});
  EXPECT_EQ(changed_paths(state_json(project())), std::vector<std::string>{"main-only.txt"});

  const RunResult diff = run_in(ws(), {"diff"});
  ASSERT_EQ(diff.status, 0) << diff.err;
  EXPECT_NE(diff.out.find("+print('feature')"), std::string::npos) << diff.out;
  EXPECT_EQ(diff.out.find("main-only.txt"), std::string::npos) << diff.out;

  const RunResult seal = run_in(ws(), {"seal", "-s", "feature edit"});
  ASSERT_EQ(seal.status, 0) << seal.out << seal.err;
  EXPECT_TRUE(changed_paths(state_json(ws())).empty());

  auto repo = Repository::open_workspace(project(), "feat");
  ASSERT_TRUE(repo.has_value()) << repo.error().message();
  auto head = repo->read_head();
  ASSERT_TRUE(head.has_value() && head->has_value());
  auto sealed = repo->load_seal(**head);
  ASSERT_TRUE(sealed.has_value());
  ASSERT_EQ(sealed->changes.size(), 1u);
  EXPECT_EQ(sealed->changes[0].path, "src/app.py");
  EXPECT_EQ(sealed->workspace, "feat");
  auto index = repo->load_index();
  ASSERT_TRUE(index.has_value());
  EXPECT_FALSE(index->entries.contains(".zorv-workspace"));
  EXPECT_FALSE(index->entries.contains("main-only.txt"));

  expect_main_untouched();
  EXPECT_EQ(changed_paths(state_json(project())), std::vector<std::string>{"main-only.txt"});
}

TEST_F(WorkspaceTree, RestoreInsideAWorkspaceRewritesOnlyItsFiles) {
  const std::string first = read_text(state_dir() / "workspaces" / "feat" / "HEAD");
  write_text(ws() / "src" / "app.py", "print('feature')\n");
  write_text(ws() / "new.txt", "new\n");
  ASSERT_EQ(run_in(ws(), {"seal", "-s", "feature edit"}).status, 0);

  const RunResult restore = run_in(ws(), {"restore", first, "--force"});
  ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
  EXPECT_EQ(read_text(ws() / "src" / "app.py"), "print('main')\n");
  EXPECT_FALSE(fs::exists(ws() / "new.txt"));
  EXPECT_TRUE(fs::exists(ws() / ".zorv-workspace"));
  EXPECT_EQ(read_text(state_dir() / "workspaces" / "feat" / "HEAD"), first);
  expect_main_untouched();
}

TEST_F(WorkspaceTree, OpenByNameUsesTheWorkspaceDirectoryAndRefusesAMissingOne) {
  write_text(ws() / "only-in-ws.txt", "x\n");
  {
    auto repo = Repository::open_workspace(project(), "feat");
    ASSERT_TRUE(repo.has_value());
    EXPECT_EQ(fs::canonical(repo->work_tree()), fs::canonical(ws()));
    auto state = repo->state();
    ASSERT_TRUE(state.has_value());
    ASSERT_EQ(state->changes.size(), 1u);
    EXPECT_EQ(state->changes[0].path, "only-in-ws.txt");
    auto place = repo->validate_path("src/app.py");
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(*place, repo->work_tree() / "src/app.py");
  }

  fs::remove_all(ws());
  auto repo = Repository::open_workspace(project(), "feat");
  ASSERT_TRUE(repo.has_value());
  auto state = repo->state();
  ASSERT_FALSE(state.has_value());
  EXPECT_NE(state.error().message().find("workspace 'feat' has no working directory"),
            std::string::npos)
      << state.error().message();
  auto diff = zorv::diff(*repo);
  ASSERT_FALSE(diff.has_value());
  AgentIdentity agent;
  agent.id = "human";
  auto seal = zorv::seal(*repo, {.agent = agent,
                                 .summary = "nothing",
                                 .spec_id = std::nullopt,
                                 .status = TaskStatus::InProgress,
                                 .verification = {},
                                 .allow_empty = true});
  ASSERT_FALSE(seal.has_value());
  EXPECT_EQ(read_text(state_dir() / "workspaces" / "feat" / "HEAD"),
            read_text(state_dir() / "workspaces" / "main" / "HEAD"));
}

TEST_F(WorkspaceTree, TwoAgentsSealingInTwoWorkspacesAtOnceRecordTheirOwnFiles) {
  ASSERT_EQ(run({"workspace", "create", "other"}).status, 0);
  write_text(ws("feat") / "src" / "app.py", "print('feat')\n");
  write_text(ws("other") / "README.md", "other readme\n");

  RunResult a;
  RunResult b;
  std::thread ta([&] { a = run_in(ws("feat"), {"seal", "-s", "feat work", "--agent", "agent-a"}); });
  std::thread tb([&] { b = run_in(ws("other"), {"seal", "-s", "other work", "--agent", "agent-b"}); });
  ta.join();
  tb.join();
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  ASSERT_EQ(b.status, 0) << b.out << b.err;

  for (const auto& [name, path, agent] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"feat", "src/app.py", "agent-a"}, {"other", "README.md", "agent-b"}}) {
    auto repo = Repository::open_workspace(project(), name);
    ASSERT_TRUE(repo.has_value());
    auto head = repo->read_head();
    ASSERT_TRUE(head.has_value() && head->has_value()) << name;
    auto sealed = repo->load_seal(**head);
    ASSERT_TRUE(sealed.has_value()) << name;
    EXPECT_EQ(sealed->agent.id, agent);
    ASSERT_EQ(sealed->changes.size(), 1u) << name;
    EXPECT_EQ(sealed->changes[0].path, path) << name;
    auto chain = verify_chain(*repo);
    ASSERT_TRUE(chain.has_value());
    EXPECT_TRUE(chain->valid) << name;
  }
  expect_main_untouched();
  EXPECT_EQ(read_text(project() / "README.md"), "readme\n");
}

}  // namespace
}  // namespace zorv::testing
