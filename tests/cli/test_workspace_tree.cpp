// A workspace's commands work on the workspace's own directory: state, seal,
// diff and restore run inside it touch only its files and its chain, and
// main's files, HEAD and index stay as they were.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sealing.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary project, set up through the command line: a git project,
// initialised, with one workspace called feat. Tests edit files on either side, run commands in
// one directory or the other, and then compare file bytes or open the repository directly to read
// what was recorded. Main's HEAD and index are copied at the end of SetUp, after feat exists, and
// expect_main_untouched later compares against those copies.
class WorkspaceTree : public ::testing::Test {
 protected:
  // The files must exist before the project is made and initialised, so that main's first state
  // holds them and feat starts from the same text. A failed ASSERT here keeps gtest from running
  // the test body on a half-built project.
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
  // A workspace has two places: its files lie here under .zorv/ws, while its HEAD, index and
  // context token lie under .zorv/workspaces with the same name. Deleting one leaves the other,
  // which the open-by-name test relies on.
  fs::path ws(std::string_view name = "feat") const { return state_dir() / "ws" / name; }

  RunResult run(const std::vector<std::string>& args) const { return run_in(project(), args); }
  RunResult run_in(const fs::path& cwd, const std::vector<std::string>& args,
                   const RunOptions& options = {}) const {
    return run_zorv(args, cwd, home_.path(), options);
  }
  // A task's workspace directory, made by `zorv task`.
  fs::path task(const std::string& id, const std::string& title) const {
    const RunResult r = run({"task", title, "--id", id, "--format", "json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return json::Json::parse(r.out).at("workspace_path").get<std::string>();
  }

  json::Json state_json(const fs::path& cwd) const {
    const RunResult r = run_in(cwd, {"state", "--format", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::Json::parse(r.out);
  }

  // Keeps the reported order and every path, so comparing with a one-element vector also proves
  // that nothing else, such as the .zorv-workspace marker, is listed as changed.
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

  // The two edits are made before either state is read, so each side has a chance to pick up the
  // other's: feat must list only its app.py, main only its new file.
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
  // The marker is part of the directory but not of the content: were it indexed, it would be
  // sealed and restored like a source file.
  EXPECT_FALSE(index->entries.contains(".zorv-workspace"));
  EXPECT_FALSE(index->entries.contains("main-only.txt"));

  expect_main_untouched();
  EXPECT_EQ(changed_paths(state_json(project())), std::vector<std::string>{"main-only.txt"});
}

TEST_F(WorkspaceTree, RestoreInsideAWorkspaceRewritesOnlyItsFiles) {
  // Feat has no seal of its own yet, so this is the seal it started from, in which app.py has
  // main's text and new.txt does not exist.
  const std::string first = read_text(state_dir() / "workspaces" / "feat" / "HEAD");
  write_text(ws() / "src" / "app.py", "print('feature')\n");
  write_text(ws() / "new.txt", "new\n");
  ASSERT_EQ(run_in(ws(), {"seal", "-s", "feature edit"}).status, 0);

  const RunResult restore = run_in(ws(), {"restore", first, "--force"});
  ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
  EXPECT_EQ(read_text(ws() / "src" / "app.py"), "print('main')\n");
  // new.txt is in the seal being left but not in the target, so restore has to delete it, while
  // the marker, which is not tracked, has to survive.
  EXPECT_FALSE(fs::exists(ws() / "new.txt"));
  EXPECT_TRUE(fs::exists(ws() / ".zorv-workspace"));
  // Restore moves HEAD back to the chosen seal instead of adding a new one on top.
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
    // A relative path is resolved against the workspace directory, not the project root, although
    // the repository was opened with the project's path.
    auto place = repo->validate_path("src/app.py");
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(*place, repo->work_tree() / "src/app.py");
  }

  // Only the files go; the state under .zorv/workspaces/feat stays. Opening therefore still
  // succeeds, and it is state, diff and seal that must each refuse, rather than take a missing
  // directory for one whose files were all deleted.
  fs::remove_all(ws());
  auto repo = Repository::open_workspace(project(), "feat");
  ASSERT_TRUE(repo.has_value());
  auto state = repo->state();
  ASSERT_FALSE(state.has_value());
  EXPECT_NE(state.error().message().find("workspace 'feat' has no working directory"),
            std::string::npos)
      << state.error().message();
  // The namespace is needed because the new variable already hides the function of the same name
  // in its own initialiser; the same goes for seal below.
  auto diff = zorv::diff(*repo);
  ASSERT_FALSE(diff.has_value());
  AgentIdentity agent;
  agent.id = "human";
  // Empty seals are allowed here so that the refusal can't come from having nothing to record.
  auto seal = zorv::seal(*repo, {.agent = agent,
                                 .summary = "nothing",
                                 .status = TaskStatus::InProgress,
                                 .allow_empty = true});
  ASSERT_FALSE(seal.has_value());
  EXPECT_EQ(read_text(state_dir() / "workspaces" / "feat" / "HEAD"),
            read_text(state_dir() / "workspaces" / "main" / "HEAD"));
}

TEST_F(WorkspaceTree, TwoAgentsSealingInTwoWorkspacesAtOnceRecordTheirOwnFiles) {
  ASSERT_EQ(run({"workspace", "create", "other"}).status, 0);
  write_text(ws("feat") / "src" / "app.py", "print('feat')\n");
  write_text(ws("other") / "README.md", "other readme\n");

  // Each thread fills its own result, and both are joined before either is checked: an ASSERT that
  // returned with a thread still joinable would end the process through std::terminate.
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

TEST_F(WorkspaceTree, AgentsInTaskWorkspacesKeepTheirOwnContextAndShowInStatus) {
  const fs::path slug = task("slug", "Add a slug helper");
  const fs::path count = task("count", "Add a word count");
  const fs::path docs = task("docs", "Write the docs");
  const std::string reminder = "No `zorv context` run detected";
  const auto as = [](const std::string& agent) {
    return RunOptions{.env = {{"ZORV_AGENT_ID", agent}}};
  };

  // Two agents at once, each reading its context in its own workspace
  // before it seals: neither is reminded.
  RunResult a;
  RunResult b;
  // Context has to run before the seal, since it writes the token that keeps the reminder away.
  // The seal's result goes out through a reference so that the main thread can check it after the
  // join.
  const auto session = [&](const fs::path& dir, const std::string& agent, const std::string& spec,
                           const std::string& summary, RunResult& sealed) {
    const RunResult context = run_in(dir, {"context", "--spec", spec, "--format", "brief"}, as(agent));
    EXPECT_EQ(context.status, 0) << context.err;
    write_text(dir / (spec + ".txt"), spec + "\n");
    sealed = run_in(dir, {"seal", "-s", summary, "--spec", spec, "--status", "complete"}, as(agent));
  };
  std::thread ta([&] { session(slug, "agent-a", "slug", "Add slugify()", a); });
  std::thread tb([&] { session(count, "agent-b", "count", "Add word_count()", b); });
  ta.join();
  tb.join();
  for (const RunResult* r : {&a, &b}) {
    ASSERT_EQ(r->status, 0) << r->out << r->err;
    EXPECT_EQ(r->err.find(reminder), std::string::npos) << r->err;
  }
  // Each token lies with its workspace's state in the project; nothing was
  // written into the workspace directories.
  for (const char* name : {"slug", "count"}) {
    EXPECT_TRUE(fs::exists(state_dir() / "workspaces" / name / ".context_token")) << name;
  }
  for (const fs::path& dir : {slug, count, docs}) EXPECT_FALSE(fs::exists(dir / ".zorv")) << dir;

  // The other agents' tokens do not count for a workspace whose agent read
  // no context, nor for the project itself.
  write_text(docs / "docs.txt", "docs\n");
  const RunResult unread = run_in(docs, {"seal", "-s", "First docs", "--spec", "docs"}, as("agent-c"));
  ASSERT_EQ(unread.status, 0) << unread.err;
  EXPECT_NE(unread.err.find(reminder), std::string::npos) << unread.err;
  // Sealing must not create a token by itself, or the reminder would vanish without any context
  // having been read.
  EXPECT_FALSE(fs::exists(state_dir() / "workspaces" / "docs" / ".context_token"));
  fs::remove(state_dir() / ".context_token");
  // (Refused for want of a spec, after the reminder.)
  const RunResult in_main = run_in(project(), {"seal", "-s", "x"}, as("agent-d"));
  EXPECT_EQ(in_main.status, 1);
  // A find result of 0 means the warning opens stderr, ahead of the refusal.
  EXPECT_EQ(in_main.err.find("warning: " + reminder), 0u) << in_main.err;

  // A pointer copied elsewhere is not followed: the copy neither reads nor
  // writes the token of the workspace it names.
  const fs::path planted = dir_.path() / "planted";
  fs::create_directories(planted);
  fs::copy_file(slug / ".zorv-workspace", planted / ".zorv-workspace");
  // The token named by the pointer is made fresh first. If the copy followed its pointer, the seal
  // would find it and stay quiet, so the reminder proves that it was not read.
  write_text(state_dir() / "workspaces" / "slug" / ".context_token", std::to_string(std::time(nullptr)));
  const RunResult copied = run_in(planted, {"seal", "-s", "x", "--spec", "slug"}, as("agent-a"));
  EXPECT_EQ(copied.status, 1);
  EXPECT_NE(copied.err.find(reminder), std::string::npos) << copied.err;
  // A value to recognise later: a context run that wrote here would replace it with the current
  // time.
  write_text(state_dir() / "workspaces" / "slug" / ".context_token", "1");
  EXPECT_EQ(run_in(planted, {"context", "--format", "brief"}, as("agent-a")).status, 1);
  EXPECT_EQ(read_text(state_dir() / "workspaces" / "slug" / ".context_token"), "1");
  EXPECT_FALSE(fs::exists(planted / ".zorv"));

  // The project's status sees the seals of every workspace: the agent of
  // each spec's newest seal and its seal count.
  const RunResult status = run({"status", "--format", "json"});
  ASSERT_EQ(status.status, 0) << status.err;
  const json::Json report = json::Json::parse(status.out);
  std::vector<std::tuple<std::string, std::string, std::uint64_t, std::uint64_t>> rows;
  for (const char* list : {"specs_completed", "specs_in_progress"}) {
    for (const auto& row : report.at(list)) {
      rows.emplace_back(row.at("id").get<std::string>(), row.at("agent").get<std::string>(),
                        row.at("seal_count").get<std::uint64_t>(),
                        row.at("files_changed").get<std::uint64_t>());
    }
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::tuple<std::string, std::string, std::uint64_t, std::uint64_t>>{
                      {"count", "agent-b", 1, 1},
                      {"docs", "agent-c", 1, 1},
                      {"slug", "agent-a", 1, 1}}));
  // Agent-a and agent-b sealed with status complete and count as done, while agent-c's docs spec
  // is still open. Agent-d's seal was refused, so it is not counted.
  EXPECT_EQ(report.at("agents").at("done"), 2);
  EXPECT_EQ(report.at("agents").at("active"), 1);
  const RunResult human = run({"status", "--format", "human"});
  ASSERT_EQ(human.status, 0) << human.err;
  const std::string title = "Add a slug helper";
  // The title column is 30 wide: this title has 17 characters and gets 13 spaces. It must stay at
  // 30 or fewer, because the unsigned subtraction would wrap. The space after "seal" rules out a
  // plural.
  EXPECT_NE(human.out.find("  slug  " + title + std::string(30 - title.size(), ' ') + " agent-a  1 seal "),
            std::string::npos)
      << human.out;
}

}  // namespace
}  // namespace zorv::testing
