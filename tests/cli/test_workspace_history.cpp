// End-to-end runs, from the project root, of the commands that report
// recorded work (verify --all-chains, log, diff) while that work sits in
// task workspaces: every report covers the workspaces' seals, which live in
// the one seals/ store while their heads live in each workspace's state.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class WorkspaceHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(proj_ / "README.md", "readme\n");
    ASSERT_TRUE(make_git_project(proj_.path()));
    ok({"init", "--yes", "--bare"});
    imported_ = head_of("main");
    // Seals here never start a convergence of their own.
    write_text(state() / "config.toml",
               read_text(state() / "config.toml") + "\n[watch]\nauto_converge_on_seal = false\n");
    write_text(proj_ / "app.py", "print(1)\n");
    write_text(proj_ / "notes.txt", "n1\n");
    ok({"seal", "-s", "base", "--agent", "tester"});
    base_ = head_of("main");
    ok({"task", "Slug helper", "--id", "slug"});
    slug_ = seal_in("slug", "app.py", "print(1)\nslug()\n", "complete");
  }

  RunResult run(const std::vector<std::string>& args, const fs::path& cwd) {
    return run_zorv(args, cwd, home_.path());
  }
  RunResult run(const std::vector<std::string>& args) { return run(args, proj_.path()); }
  void ok(const std::vector<std::string>& args) {
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  fs::path state() const { return proj_ / ".zorv"; }
  std::string head_of(const std::string& ws) const {
    return read_text(state() / "workspaces" / ws / "HEAD");
  }
  // Seals `path` with `text` in task workspace `ws` against its spec;
  // returns the new seal's id.
  std::string seal_in(const std::string& ws, const std::string& path, const std::string& text,
                      const std::string& status) {
    write_text(proj_ / "workspaces" / ws / path, text);
    const RunResult r = run({"seal", "-s", ws + " work", "--spec", ws, "--status", status,
                             "--agent", "agent-" + ws},
                            proj_ / "workspaces" / ws);
    EXPECT_EQ(r.status, 0) << r.err;
    return head_of(ws);
  }
  std::vector<std::string> log_ids(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> command{"log", "--format", "json"};
    command.insert(command.end(), args.begin(), args.end());
    const RunResult r = run(command, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> ids;
    for (const json::Json& seal : json::Json::parse(r.out)) ids.push_back(seal["id"]);
    return ids;
  }

  TempDir proj_;
  TempDir home_;
  std::string imported_;  // the seal of init's import from git
  std::string base_;
  std::string slug_;
};

TEST_F(WorkspaceHistory, VerifyAllChainsChecksEveryWorkspaceAndNamesIt) {
  RunResult sound = run({"verify", "--all-chains"});
  ASSERT_EQ(sound.status, 0) << sound.out << sound.err;
  // The workspace's HEAD chain holds its own seal; main's history below it
  // was checked in main's chain already.
  EXPECT_TRUE(contains(sound.out,
                       "\n=== workspace slug: HEAD chain ===\n"
                       "  1 seals checked, 1 verified, 0 pre-security\n  result: VALID\n"))
      << sound.out;
  EXPECT_TRUE(sound.out.ends_with("\noverall: ALL CHAINS VALID\n")) << sound.out;

  // The workspace's seal altered after the fact.
  const fs::path file = state() / "seals" / (slug_ + ".json");
  std::string text = read_text(file);
  const std::string was = "\"slug work\"";
  ASSERT_NE(text.find(was), std::string::npos) << text;
  text.replace(text.find(was), was.size(), "\"other work\"");
  write_text(file, text);

  RunResult broken = run({"verify", "--all-chains"});
  EXPECT_NE(broken.status, 0) << broken.out;
  EXPECT_TRUE(contains(broken.out, "\n=== workspace slug: HEAD chain ===\n  1 seals checked, 0 verified, "
                                   "0 pre-security\n  FAIL " + slug_.substr(0, 12) +
                                       ": content_hash mismatch: expected "))
      << broken.out;
  EXPECT_TRUE(broken.out.ends_with("\noverall: SOME CHAINS INVALID\n")) << broken.out;

  RunResult as_json = run({"verify", "--all-chains", "--format", "json"});
  const json::Json report = json::Json::parse(as_json.out);
  EXPECT_EQ(report["all_valid"], false);
  EXPECT_EQ(report["head_chain"]["valid"], true);  // main's own chain is sound
  ASSERT_EQ(report["workspaces"].size(), 1u) << as_json.out;
  const json::Json& ws = report["workspaces"][0];
  EXPECT_EQ(ws["workspace"], "slug");
  EXPECT_EQ(ws["all_valid"], false);
  ASSERT_EQ(ws["head_chain"]["failures"].size(), 1u) << as_json.out;
  EXPECT_EQ(ws["head_chain"]["failures"][0]["seal"], slug_.substr(0, 12));
  // The spec head is the same seal, reported once, in the HEAD chain.
  ASSERT_EQ(ws["spec_chains"].size(), 1u) << as_json.out;
  EXPECT_EQ(ws["spec_chains"][0]["spec_id"], "slug");
  EXPECT_EQ(ws["spec_chains"][0]["seals_checked"], 0u);

  // Inside the workspace its own chain is the HEAD chain.
  RunResult inside = run({"verify", "--all-chains"}, proj_ / "workspaces" / "slug");
  EXPECT_TRUE(contains(inside.out, "=== HEAD chain ===\n  3 seals checked, 2 verified, 0 pre-security\n  FAIL " +
                                       slug_.substr(0, 12)))
      << inside.out;
  EXPECT_TRUE(contains(inside.out, "\n=== workspace main: HEAD chain ===\n  0 seals checked")) << inside.out;
}

TEST_F(WorkspaceHistory, LogFromTheRootShowsTheWorkspacesSeals) {
  using Ids = std::vector<std::string>;
  EXPECT_EQ(log_ids({}, proj_.path()), Ids({base_, imported_}));  // main's HEAD chain alone
  EXPECT_EQ(log_ids({"--all"}, proj_.path()), Ids({slug_, base_, imported_}));
  EXPECT_EQ(log_ids({"--spec", "slug"}, proj_.path()), Ids({slug_, base_, imported_}));

  RunResult human = run({"log", "--spec", "slug"});
  ASSERT_EQ(human.status, 0) << human.err;
  EXPECT_TRUE(human.out.starts_with("seal " + slug_.substr(0, 12) + "\n  agent:   agent-slug\n")) << human.out;

  // And the other way: main's later work from inside the workspace.
  write_text(proj_ / "notes.txt", "n2\n");
  ok({"seal", "-s", "notes", "--agent", "tester"});
  const std::string notes = head_of("main");
  EXPECT_EQ(log_ids({"--all"}, proj_ / "workspaces" / "slug"), Ids({notes, slug_, base_, imported_}));
}

TEST_F(WorkspaceHistory, DiffFiltersFromTheRootShowTheWorkspacesWork) {
  // A second task whose work is still in progress.
  ok({"task", "Notes", "--id", "wip"});
  seal_in("wip", "notes.txt", "n1\nmore\n", "in-progress");

  struct Case {
    std::vector<std::string> args;
    std::string names;
  };
  const std::vector<Case> cases = {
      {{"--completed"}, "app.py\n"},
      {{"--cached"}, "app.py\n"},
      {{"--completed", "--all"}, "app.py\nnotes.txt\n"},
      {{"--spec", "slug"}, "app.py\n"},
      {{"--spec", "wip"}, "notes.txt\n"},
      {{"--agent", "agent-wip"}, "notes.txt\n"},
      {{"--file", "app.py"}, "app.py\n"},
      // The bare diff is main's working tree alone: the task commands
      // wrote .gitignore there.
      {{}, ".gitignore\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"diff", "--name-only"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.names) << (c.args.empty() ? "" : c.args[0]);
  }

  RunResult human = run({"diff", "--completed"});
  EXPECT_EQ(human.out, "--- a/app.py\n+++ b/app.py\n@@ -1,1 +1,2 @@\n print(1)\n+slug()\n");
  const json::Json report = json::Json::parse(run({"diff", "--spec", "slug", "--format", "json"}).out);
  EXPECT_EQ(report["description"], "working tree vs HEAD (with the work of workspace(s): slug) (spec: slug)");
  EXPECT_EQ(report["files_changed"], 1u);
  EXPECT_EQ(report["total_additions"], 1u);
}

}  // namespace
}  // namespace zorv::testing
