// End-to-end: what becomes of whole files when two agents' task work
// converges and reaches git: a file turned into a directory of its name (or
// the reverse), a file on one side where the other has a directory, line
// endings, modes and the workspaces beside main. Each test plays the agents
// in their task workspaces of a throw-away git project and compares git's
// tree with the known merge.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/team_project.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class FileLevelMerge : public TeamProjectTest {
 protected:
  // The project's files as git's HEAD commit holds them (mode, then
  // content), zorv's own files left out.
  std::map<std::string, std::string> git_tree() {
    std::map<std::string, std::string> files;
    const std::string listing = git("ls-tree -r --full-tree HEAD");
    std::size_t at = 0;
    while (at < listing.size()) {
      std::size_t end = listing.find('\n', at);
      if (end == std::string::npos) end = listing.size();
      const std::string line = listing.substr(at, end - at);
      at = end + 1;
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::string path = line.substr(tab + 1);
      if (path.starts_with(".claude") || path == "CLAUDE.md" || path == "AGENTS.md" || path == ".mcp.json" ||
          path == ".gitignore" || path == ".zorvignore") {
        continue;
      }
      files[path] = line.substr(0, 6) + " " + git("show HEAD:'" + path + "'");
    }
    return files;
  }
  // The file at `path` in `dir` replaced by a symbolic link to `target`.
  static void make_link(const fs::path& dir, const std::string& path, const std::string& target) {
    fs::remove(dir / path);
    fs::create_symlink(target, dir / path);
  }
  // Both tasks sealed complete after `edit` made their work.
  void two_tasks(const Edits& alpha_edits, const Edits& beta_edits) {
    const fs::path alpha = task("alpha");
    const fs::path beta = task("beta");
    apply_edits(alpha, alpha_edits);
    seal_in(alpha, "alpha", "alpha work", true);
    apply_edits(beta, beta_edits);
    seal_in(beta, "beta", "beta work", true);
  }
  // converge-workspaces killed once it removed `cfg`, which workspace w1
  // deleted or, with `carried`, replaced by a link leading there.
  void kill_apply_removing_cfg(const char* carried) {
    write_text(proj_ / "cfg", "c\n");
    write_text(proj_ / "target.txt", "t\n");
    start_project();
    ok({"workspace", "create", "w1"});
    const fs::path w1 = proj_ / ".zorv/ws/w1";
    fs::remove(w1 / "cfg");
    if (carried) fs::create_symlink(carried, w1 / "cfg");
    ok({"seal", "-s", "w1 work"}, w1);
    RunOptions killed;
    killed.env.emplace_back("ZORV_TEST_KILL_AT", "apply-file");
    EXPECT_EQ(run_zorv({"converge-workspaces"}, proj_.path(), home_.path(), killed).status, -1);
  }
  // The state directory without the event log and the caches a refused run
  // may add to.
  std::map<std::string, std::string> recorded_state() {
    std::map<std::string, std::string> files = files_below(proj_ / ".zorv");
    std::erase_if(files, [](const auto& file) {
      return file.first == "security/events.jsonl" || file.first.starts_with("history-cache") ||
             file.first.ends_with("stat-cache") || file.first == "version.toml";
    });
    return files;
  }
};

// A file one agent turned into a directory of that name, or a directory
// turned into a file, while the other agent worked elsewhere: the file
// gives way to the directory (and the reverse) in main and in git.
TEST_F(FileLevelMerge, AFileTurnedIntoADirectoryOfItsNameAndTheReverseReachGit) {
  write_text(proj_ / "conf", "one file\n");
  write_text(proj_ / "lib/a.txt", "a\n");
  write_text(proj_ / "lib/deep/b.txt", "b\n");
  start_project();
  const fs::path alpha = task("alpha");
  const fs::path beta = task("beta");
  fs::remove(alpha / "conf");
  write_text(alpha / "conf/main.conf", "now a directory\n");
  fs::remove_all(alpha / "lib");
  write_text(alpha / "lib", "now a file\n");
  seal_in(alpha, "alpha", "alpha work", true);
  write_text(beta / "other.txt", "beta\n");
  seal_in(beta, "beta", "beta work", true);

  ok({"converge-all", "--apply"});
  EXPECT_EQ(read_text(proj_ / "conf/main.conf"), "now a directory\n");
  EXPECT_EQ(read_text(proj_ / "lib"), "now a file\n");
  ok({"finish", "--yes"});
  EXPECT_EQ(git_tree(), (std::map<std::string, std::string>{{"conf/main.conf", "100644 now a directory\n"},
                                                            {"lib", "100644 now a file\n"},
                                                            {"other.txt", "100644 beta\n"}}));
  EXPECT_EQ(git("status --porcelain"), "");
  EXPECT_TRUE(nlohmann::json::parse(ok({"verify", "--all-chains", "--format", "json"}).out).at("all_valid").get<bool>());
}

// One agent adds a file where the other adds a directory of that name: no
// tree holds both, so converge-all and the two-spec converge report a
// conflict and write nothing. Taking the side offered keeps the
// directory, and git ends so.
TEST_F(FileLevelMerge, AFileWhereTheOtherSideHasADirectoryEscalatesUntilAPersonChooses) {
  write_text(proj_ / "keep.txt", "keep\n");
  start_project();
  two_tasks({{"out", "a file\n"}}, {{"out/x.txt", "in a directory\n"}});
  const std::map<std::string, std::string> before = recorded_state();

  const nlohmann::json preview = nlohmann::json::parse(ok({"converge-all", "--format", "json"}).out);
  EXPECT_FALSE(preview.at("is_clean").get<bool>());
  ASSERT_EQ(preview.at("escalations").size(), 1u) << preview.dump();
  EXPECT_EQ(preview.at("escalations")[0].at("file_path"), "out");
  EXPECT_EQ(preview.at("escalations")[0].at("reason"), "FileDirectoryClash");
  const nlohmann::json two = nlohmann::json::parse(ok({"converge", "alpha", "beta", "--format", "json"}).out);
  EXPECT_FALSE(two.at("is_clean").get<bool>());
  ASSERT_EQ(two.at("conflicts").size(), 1u) << two.dump();
  EXPECT_EQ(two.at("conflicts")[0].at("path"), "out");
  EXPECT_EQ(run({"converge", "alpha", "beta", "--apply"}).status, 1);
  EXPECT_EQ(recorded_state(), before);

  const RunResult applied = run({"converge-all", "--apply", "--format", "human"});
  EXPECT_EQ(applied.status, 1) << applied.out << applied.err;
  EXPECT_TRUE(contains(applied.out, "one side has a file where the other has a directory")) << applied.out;
  EXPECT_FALSE(fs::exists(proj_ / "out"));

  // The side without the file is the one offered to keep the directory.
  const nlohmann::json pending = nlohmann::json::parse(ok({"resolve", "--format", "json"}).out);
  ASSERT_EQ(pending.size(), 1u);
  const std::string side = pending[0].at("left_object") == "" ? "left" : "right";
  ok({"resolve", "out", "--accept", side});
  ok({"converge-all", "--apply"});
  EXPECT_EQ(read_text(proj_ / "out/x.txt"), "in a directory\n");
  ok({"finish", "--yes"});
  EXPECT_EQ(git_tree(), (std::map<std::string, std::string>{{"keep.txt", "100644 keep\n"},
                                                            {"out/x.txt", "100644 in a directory\n"}}));
}

// An agent's .gitignore that no longer names the task workspaces (it was
// rewritten whole) is merged as written, yet finish commits nothing of the
// workspaces' trees beside main: their files are their workspaces' work,
// and finish removes those trees after the commit.
TEST_F(FileLevelMerge, FinishCommitsNothingOfTheWorkspaceTreesWhateverGitignoreSays) {
  write_text(proj_ / "keep.txt", "keep\n");
  start_project();
  for (const char* strategy : {"single", "per-spec"}) {
    SCOPED_TRACE(strategy);
    ASSERT_TRUE(contains(read_text(proj_ / ".gitignore"), "workspaces/")) << read_text(proj_ / ".gitignore");
    const std::string alpha = std::string("alpha-") + strategy;
    const std::string beta = std::string("beta-") + strategy;
    const fs::path a = task(alpha);
    const fs::path b = task(beta);
    apply_edits(a, {{".gitignore", ".zorv/\n*.log\n"}});
    seal_in(a, alpha, "ignore logs", true);
    apply_edits(b, {{beta + ".txt", "beta\n"}});
    seal_in(b, beta, "beta work", true);
    ok({"finish", "--yes", "--strategy", strategy});
    const std::string tracked = git("ls-files");
    EXPECT_FALSE(contains(tracked, "workspaces/")) << tracked;
    EXPECT_TRUE(contains(tracked, beta + ".txt")) << tracked;
    EXPECT_EQ(git("show HEAD:.gitignore"), ".zorv/\n*.log\n");
    EXPECT_EQ(git("status --porcelain"), "");
    // The next round's workspaces are ignored again.
    apply_edits(proj_.path(), {{".gitignore", read_text(proj_ / ".gitignore") + "workspaces/\n"}});
    int status = 0;
    git("commit -qam 'ignore workspaces'", &status);
    ASSERT_EQ(status, 0);
    ok({"seal", "-s", "ignore workspaces again"});
  }
}

// The same between two workspaces of no spec: workspace convergence says
// so in its preview and its apply, and writes nothing.
TEST_F(FileLevelMerge, WorkspaceConvergenceOfAFileAndADirectoryOfOneNameWritesNothing) {
  write_text(proj_ / "keep.txt", "keep\n");
  start_project();
  ok({"workspace", "create", "w1"});
  ok({"workspace", "create", "w2"});
  write_text(proj_ / ".zorv/ws/w1/out", "a file\n");
  ok({"seal", "-s", "w1"}, proj_ / ".zorv/ws/w1");
  write_text(proj_ / ".zorv/ws/w2/out/x.txt", "in a directory\n");
  ok({"seal", "-s", "w2"}, proj_ / ".zorv/ws/w2");
  const std::map<std::string, std::string> index = files_below(proj_ / ".zorv/workspaces/main");

  const RunResult preview = ok({"converge-workspaces", "--dry-run", "--format", "human"});
  EXPECT_TRUE(contains(preview.out, "clean: no")) << preview.out;
  EXPECT_TRUE(contains(preview.out, "one side has a file where the other has a directory")) << preview.out;
  const RunResult applied = run({"converge-workspaces"});
  EXPECT_EQ(applied.status, 1) << applied.out << applied.err;
  EXPECT_TRUE(contains(applied.err, "1 conflicted file(s)")) << applied.err;
  EXPECT_FALSE(fs::exists(proj_ / "out"));
  EXPECT_EQ(read_text(proj_ / ".zorv/workspaces/main/index.json"), index.at("index.json"));
  EXPECT_EQ(read_text(proj_ / ".zorv/workspaces/main/HEAD"), index.at("HEAD"));
}

// The same clash settled through resolve: the side without the file keeps
// the directory, whichever side made the file (a workspace, or main before
// the workspaces were made); keeping the file settles nothing. Then the
// workspaces converge and finish commits the directory alone.
TEST_F(FileLevelMerge, WorkspaceConvergenceSettlesAFileAndDirectoryClashAsAPersonChooses) {
  write_text(proj_ / "keep.txt", "keep\n");
  start_project();
  ok({"workspace", "create", "w1"});
  ok({"workspace", "create", "w2"});
  // Main's own file, sealed after the workspaces were made.
  write_text(proj_ / "main-file", "main's file\n");
  ok({"seal", "-s", "main's file"});
  write_text(proj_ / ".zorv/ws/w1/out", "a file\n");
  write_text(proj_ / ".zorv/ws/w1/main-file/inside.txt", "made a directory\n");
  ok({"seal", "-s", "w1"}, proj_ / ".zorv/ws/w1");
  write_text(proj_ / ".zorv/ws/w2/out/x.txt", "in a directory\n");
  ok({"seal", "-s", "w2"}, proj_ / ".zorv/ws/w2");

  EXPECT_EQ(run({"converge-workspaces"}).status, 1);
  const nlohmann::json pending = nlohmann::json::parse(ok({"resolve", "--format", "json"}).out);
  ASSERT_EQ(pending.size(), 2u) << pending.dump();
  std::map<std::string, std::string> directory_side;
  for (const nlohmann::json& e : pending) {
    EXPECT_EQ(e.at("reason"), "FileDirectoryClash");
    directory_side[e.at("file_path")] = e.at("left_object") == "" ? "left" : "right";
  }
  ASSERT_EQ(directory_side.size(), 2u);
  // Keeping the file leaves the clash standing.
  const std::string file_side = directory_side.at("out") == "left" ? "right" : "left";
  ok({"resolve", "out", "--accept", file_side});
  ok({"resolve", "main-file", "--accept", directory_side.at("main-file")});
  EXPECT_FALSE(fs::exists(proj_ / "main-file"));
  const RunResult still = run({"converge-workspaces", "--format", "json"});
  EXPECT_EQ(still.status, 1) << still.out << still.err;
  const nlohmann::json left_open = nlohmann::json::parse(ok({"resolve", "--format", "json"}).out);
  ASSERT_EQ(left_open.size(), 1u) << left_open.dump();
  EXPECT_EQ(left_open[0].at("file_path"), "out");
  fs::remove(proj_ / "out");
  ok({"resolve", "out", "--accept", directory_side.at("out")});

  const RunResult applied = ok({"converge-workspaces", "--format", "human"});
  EXPECT_TRUE(contains(applied.out, "applied: true")) << applied.out;
  EXPECT_EQ(read_text(proj_ / "out/x.txt"), "in a directory\n");
  ok({"finish", "--yes"});
  EXPECT_EQ(git_tree(), (std::map<std::string, std::string>{
                            {"keep.txt", "100644 keep\n"},
                            {"main-file/inside.txt", "100644 made a directory\n"},
                            {"out/x.txt", "100644 in a directory\n"}}));
  EXPECT_EQ(git("status --porcelain"), "");
  EXPECT_TRUE(contains(ok({"verify", "--all-chains"}).out, "ALL CHAINS VALID"));
}

// No seal records a symbolic link: one an agent made in its workspace is
// in no commit, so neither finish nor a workspace deletion removes it with
// the directory unless the person discards it on purpose.
TEST_F(FileLevelMerge, ALinkAnAgentMadeInItsWorkspaceIsNeverRemovedUnasked) {
  write_text(proj_ / "keep.txt", "keep\n");
  start_project();
  const fs::path alpha = task("alpha");
  apply_edits(alpha, {{"tool.sh", "echo tool\n"}});
  fs::create_symlink("tool.sh", alpha / "tool-link");
  seal_in(alpha, "alpha", "alpha work", true);
  const RunResult finished = ok({"finish", "--yes"});
  EXPECT_TRUE(contains(finished.err, "tool-link (a symbolic link, which no seal records)")) << finished.err;
  EXPECT_EQ(git("show HEAD:tool.sh"), "echo tool\n");
  EXPECT_TRUE(fs::is_symlink(alpha / "tool-link"));
  const RunResult refused = run({"workspace", "delete", "alpha", "--force"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_TRUE(contains(refused.err, "tool-link")) << refused.err;
  EXPECT_TRUE(fs::is_symlink(alpha / "tool-link"));
  ok({"workspace", "delete", "alpha", "--force", "--discard-unsealed"});
  EXPECT_FALSE(fs::exists(alpha));
}

// Both agents move one file, each to a name of its own: the merge would
// hold it twice, which neither made, so the second name waits for a
// person; keeping the first alone reaches git as one file.
TEST_F(FileLevelMerge, AFileBothSidesMovedApartIsKeptOnceAsAPersonChooses) {
  write_text(proj_ / "orig.txt", "r1\nr2\nr3\n");
  write_text(proj_ / "empty.txt", "");
  start_project();
  // An empty file moved apart says nothing: both names stay.
  two_tasks({{"orig.txt", std::nullopt}, {"a-name.txt", "r1\nr2\nr3\n"}, {"empty.txt", std::nullopt},
             {"a-empty.txt", ""}},
            {{"orig.txt", std::nullopt}, {"b-name.txt", "r1\nr2\nr3\n"}, {"empty.txt", std::nullopt},
             {"b-empty.txt", ""}});
  const RunResult r = run({"converge-all", "--apply", "--format", "json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  ASSERT_EQ(report.at("escalations").size(), 1u) << report.dump();
  EXPECT_EQ(report.at("escalations")[0].at("file_path"), "b-name.txt");
  EXPECT_EQ(report.at("escalations")[0].at("reason"), "RenamedApart");
  EXPECT_FALSE(fs::exists(proj_ / "a-name.txt"));

  ok({"resolve", "b-name.txt", "--accept", "left"});
  ok({"converge-all", "--apply"});
  ok({"finish", "--yes"});
  EXPECT_EQ(git_tree(), (std::map<std::string, std::string>{{"a-empty.txt", "100644 "},
                                                            {"a-name.txt", "100644 r1\nr2\nr3\n"},
                                                            {"b-empty.txt", "100644 "}}));
}

// Git's symbolic links come into the baseline as files of their targets'
// paths; restoring that baseline leaves each link standing (it is that
// entry), never a file of its text in its place, and git sees no change.
TEST_F(FileLevelMerge, RestoringTheGitBaselineKeepsItsSymbolicLinks) {
  write_text(proj_ / "target.txt", "precious\n");
  write_text(proj_ / "keep.txt", "keep\n");
  fs::create_directories(proj_ / "d");
  fs::create_symlink("target.txt", proj_ / "link");
  fs::create_symlink("../target.txt", proj_ / "d/up");
  start_project();
  const nlohmann::json log = nlohmann::json::parse(ok({"log", "--format", "json"}).out);
  const std::string baseline = log.back().at("id");
  write_text(proj_ / "keep.txt", "edited\n");
  ok({"seal", "-s", "edit"});
  ok({"restore", baseline, "--force"});
  EXPECT_EQ(read_text(proj_ / "keep.txt"), "keep\n");
  for (const char* path : {"link", "d/up"}) {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(proj_ / path))) << path;
  }
  EXPECT_EQ(read_text(proj_ / "target.txt"), "precious\n");
  EXPECT_EQ(git("status --porcelain -- link d target.txt keep.txt"), "");
}

// Each line keeps its own break through a merge, whichever way the file
// breaks its lines, by converge-all and by workspace convergence; where the
// sides break them differently and the breaks cannot be shown kept (one
// side changed every break, the other a line), the file escalates.
TEST(FileLevelLineBreaks, EachLineKeepsItsBreakOrTheFileEscalates) {
  struct Case {
    const char* name;
    std::string base, alpha, beta;
    std::optional<std::string> merged;  // none: escalates
  };
  const std::vector<Case> cases{
      {"mixed", "l1\r\nl2\nl3\r\nl4\nl5\r\nl6", "A1\r\nl2\nl3\r\nl4\nl5\r\nl6", "l1\r\nl2\nl3\r\nl4\nl5\r\nB6",
       "A1\r\nl2\nl3\r\nl4\nl5\r\nB6"},
      {"one line added with its own break", "l1\nl2\nl3\nl4\nl5\n", "A1\nl2\nl3\nl4\nl5\n",
       "l1\nl2\nl3\nnew\r\nl4\nl5\n", "A1\nl2\nl3\nnew\r\nl4\nl5\n"},
      {"crlf throughout", "l1\r\nl2\r\nl3\r\nl4\r\n", "A1\r\nl2\r\nl3\r\nl4\r\n", "l1\r\nl2\r\nl3\r\nB4\r\n",
       "A1\r\nl2\r\nl3\r\nB4\r\n"},
      {"every break changed against an edit", "l1\nl2\nl3\nl4\n", "l1\r\nl2\r\nl3\r\nl4\r\n", "l1\nl2\nl3\nB4\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    for (const std::string route : {"converge-all", "converge-workspaces"}) {
      SCOPED_TRACE(std::string(c.name) + " by " + route);
      TempDir proj;
      TempDir home;
      write_text(proj / "w.txt", c.base);
      ASSERT_TRUE(make_git_project(proj.path()));
      const auto in = [&](const fs::path& dir, const std::vector<std::string>& args, const std::string& agent = "") {
        RunOptions options;
        if (!agent.empty()) options.env.emplace_back("ZORV_AGENT_ID", agent);
        return run_zorv(args, dir, home.path(), options);
      };
      ASSERT_EQ(in(proj.path(), {"init", "--yes"}).status, 0);
      std::vector<std::pair<fs::path, std::vector<std::string>>> sides;
      if (route == "converge-all") {
        for (const char* id : {"alpha", "beta"}) {
          ASSERT_EQ(in(proj.path(), {"task", "--id", id, id}).status, 0);
          sides.push_back({proj / "workspaces" / id, {"seal", "-s", id, "--spec", id, "--status", "complete"}});
        }
      } else {
        for (const char* id : {"alpha", "beta"}) {
          ASSERT_EQ(in(proj.path(), {"workspace", "create", id}).status, 0);
          sides.push_back({proj / ".zorv/ws" / id, {"seal", "-s", id}});
        }
      }
      write_text(sides[0].first / "w.txt", c.alpha);
      // Workspace seals of no spec are a person's.
      const bool agents = route == "converge-all";
      ASSERT_EQ(in(sides[0].first, sides[0].second, agents ? "agent-alpha" : "").status, 0);
      write_text(sides[1].first / "w.txt", c.beta);
      ASSERT_EQ(in(sides[1].first, sides[1].second, agents ? "agent-beta" : "").status, 0);

      const std::vector<std::string> apply =
          route == "converge-all" ? std::vector<std::string>{"converge-all", "--apply", "--format", "human"}
                                  : std::vector<std::string>{"converge-workspaces", "--strategy", "escalate"};
      const RunResult r = in(proj.path(), apply);
      if (c.merged) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_text(proj / "w.txt"), *c.merged);
      } else {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(read_text(proj / "w.txt"), c.base);
        if (route == "converge-all") {
          EXPECT_TRUE(contains(r.out, "end their lines differently")) << r.out;
        }
      }
    }
  }
}

// A script one side made executable beside an edit, while the other side
// edited another line: the merged script stays executable in main, in the
// commit finish makes and in the bridge export (no seal records a mode, so
// nothing took the bit away), by converge-all and by workspace convergence.
TEST_F(FileLevelMerge, AScriptMadeExecutableBesideAnEditStaysExecutable) {
  constexpr const char* kScript = "#!/bin/sh\necho 1\necho 2\necho 3\necho 4\necho 5\n";
  write_text(proj_ / "run.sh", kScript);
  write_text(proj_ / "tool.sh", kScript);
  fs::permissions(proj_ / "tool.sh", static_cast<fs::perms>(0755));
  start_project();
  const fs::path alpha = task("alpha");
  const fs::path beta = task("beta");
  apply_edits(alpha, {{"run.sh", "#!/bin/sh\necho ONE\necho 2\necho 3\necho 4\necho 5\n"},
                      {"tool.sh", "#!/bin/sh\necho ONE\necho 2\necho 3\necho 4\necho 5\n"}});
  fs::permissions(alpha / "run.sh", static_cast<fs::perms>(0755));
  seal_in(alpha, "alpha", "alpha work", true);
  apply_edits(beta, {{"run.sh", "#!/bin/sh\necho 1\necho 2\necho 3\necho 4\necho FIVE\n"},
                     {"tool.sh", "#!/bin/sh\necho 1\necho 2\necho 3\necho 4\necho FIVE\n"}});
  seal_in(beta, "beta", "beta work", true);
  ok({"converge-all", "--apply"});
  const std::string merged = "#!/bin/sh\necho ONE\necho 2\necho 3\necho 4\necho FIVE\n";
  for (const char* path : {"run.sh", "tool.sh"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(read_text(proj_ / path), merged);
    struct stat st {};
    ASSERT_EQ(::stat((proj_ / path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
  ok({"bridge", "export"});
  ok({"finish", "--yes"});
  for (const char* path : {"run.sh", "tool.sh"}) {
    EXPECT_TRUE(git(std::string("ls-tree HEAD ") + path).starts_with("100755 ")) << path;
  }
  // The export knows only the modes its parent commit had.
  EXPECT_TRUE(git("ls-tree zorv/export tool.sh").starts_with("100755 ")) << git("ls-tree zorv/export");

  // Two plain workspaces, merged into main by workspace convergence; a
  // private script edited in one keeps its own mode.
  fs::permissions(proj_ / "run.sh", static_cast<fs::perms>(0644));
  fs::permissions(proj_ / "tool.sh", static_cast<fs::perms>(0700));
  ok({"workspace", "create", "w1"});
  ok({"workspace", "create", "w2"});
  const fs::path w1 = proj_ / ".zorv/ws/w1";
  const fs::path w2 = proj_ / ".zorv/ws/w2";
  write_text(w1 / "run.sh", "#!/bin/sh\necho W1\necho 2\necho 3\necho 4\necho FIVE\n");
  fs::permissions(w1 / "run.sh", static_cast<fs::perms>(0744));
  write_text(w1 / "tool.sh", "#!/bin/sh\necho private\n");
  ok({"seal", "-s", "w1"}, w1);
  write_text(w2 / "run.sh", "#!/bin/sh\necho ONE\necho 2\necho 3\necho 4\necho W2\n");
  ok({"seal", "-s", "w2"}, w2);
  ok({"converge-workspaces"});
  EXPECT_EQ(read_text(proj_ / "run.sh"), "#!/bin/sh\necho W1\necho 2\necho 3\necho 4\necho W2\n");
  struct stat st {};
  ASSERT_EQ(::stat((proj_ / "run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << std::oct << st.st_mode;
  ASSERT_EQ(::stat((proj_ / "tool.sh").c_str(), &st), 0);
  EXPECT_EQ(read_text(proj_ / "tool.sh"), "#!/bin/sh\necho private\n");
  EXPECT_EQ(st.st_mode & 0777, 0700u) << std::oct << st.st_mode;
}


// No seal records a symbolic link, so a file an agent replaced by one is
// sealed as deleted; what reaches main and git is the link, not the
// deletion: through converge-all when both agents made it (also where
// their deletions agree and so choose nothing), and through finish's
// workspace convergence when one did. Links that lead to different places,
// or out of the project, are refused before anything is written.
TEST_F(FileLevelMerge, AFileAgentsTurnedIntoALinkReachesGitAsThatLink) {
  apply_edits(proj_.path(), {{"target.txt", "t\n"}, {"other.txt", "o\n"}, {"both.txt", "b\n"}, {"one.txt", "1\n"}});
  start_project();
  const fs::path alpha = task("alpha");
  const fs::path beta = task("beta");
  make_link(alpha, "both.txt", "target.txt");
  make_link(beta, "both.txt", "other.txt");
  seal_in(alpha, "alpha", "alpha links", true);
  seal_in(beta, "beta", "beta links", true);
  const auto before = recorded_state();
  const RunResult apart = run({"converge-all", "--apply"});
  EXPECT_EQ(apart.status, 1) << apart.out << apart.err;
  EXPECT_TRUE(contains(apart.err, "'both.txt' became a symbolic link to 'target.txt'")) << apart.err;
  EXPECT_EQ(read_text(proj_ / "both.txt"), "b\n");
  EXPECT_EQ(recorded_state(), before);

  make_link(beta, "both.txt", "target.txt");
  ok({"converge-all", "--apply"});
  EXPECT_TRUE(fs::is_symlink(proj_ / "both.txt"));

  // One agent alone, and one whose link leads out of the project.
  const fs::path gamma = task("gamma");
  make_link(gamma, "one.txt", "../outside");
  seal_in(gamma, "gamma", "gamma links", true);
  const RunResult out = run({"finish", "--yes"});
  EXPECT_EQ(out.status, 1) << out.out << out.err;
  EXPECT_TRUE(contains(out.err, "'one.txt' became a symbolic link to '../outside'")) << out.err;
  EXPECT_EQ(read_text(proj_ / "one.txt"), "1\n");
  make_link(gamma, "one.txt", "other.txt");
  ok({"finish", "--yes"});
  const std::map<std::string, std::string> expected = {
      {"target.txt", "100644 t\n"}, {"other.txt", "100644 o\n"},
      {"both.txt", "120000 target.txt"}, {"one.txt", "120000 other.txt"}};
  EXPECT_EQ(git_tree(), expected);
  EXPECT_TRUE(contains(ok({"state"}).out, "nothing to seal"));
  EXPECT_TRUE(contains(ok({"verify", "--all-chains"}).out, "ALL CHAINS VALID"));
  int status = 0;
  const std::string fsck = git("fsck --no-progress", &status);
  EXPECT_EQ(status, 0) << fsck;
}

// Both agents turned one file into a directory of its name and wrote the
// same file there differently: the person's choice cannot be written while
// the file still stands in main, so it waits for the convergence, which
// writes it with the rest of the directory.
TEST_F(FileLevelMerge, AChoiceBelowAFileTurnedIntoADirectoryIsWrittenByTheConvergence) {
  write_text(proj_ / "conf", "one file\n");
  start_project();
  two_tasks({{"conf", std::nullopt}, {"conf/a", "alpha\n"}},
            {{"conf", std::nullopt}, {"conf/a", "beta\n"}, {"conf/b", "b\n"}});
  const RunResult met = run({"converge-all", "--apply"});
  EXPECT_EQ(met.status, 1) << met.out << met.err;
  const nlohmann::json pending = nlohmann::json::parse(ok({"resolve", "--format", "json"}).out);
  ASSERT_EQ(pending.size(), 1u) << pending.dump();
  EXPECT_EQ(pending[0].at("file_path"), "conf/a");
  ok({"resolve", "conf/a", "--accept", contains(pending[0].value("left_content", ""), "beta") ? "left" : "right"});
  EXPECT_EQ(read_text(proj_ / "conf"), "one file\n");
  ok({"converge-all", "--apply"});
  ok({"finish", "--yes"});
  const std::map<std::string, std::string> expected = {{"conf/a", "100644 beta\n"}, {"conf/b", "100644 b\n"}};
  EXPECT_EQ(git_tree(), expected);
  EXPECT_TRUE(contains(ok({"state"}).out, "nothing to seal"));
}


// One agent deleted a file, the other put a link in its place: both seals
// say deleted, so which stands waits for a person; with the link gone the
// deletion reaches git.
TEST_F(FileLevelMerge, AFileOneAgentDeletedAndAnotherTurnedIntoALinkWaitsForAPerson) {
  apply_edits(proj_.path(), {{"target.txt", "t\n"}, {"gone.txt", "g\n"}});
  start_project();
  const fs::path alpha = task("alpha");
  const fs::path beta = task("beta");
  fs::remove(alpha / "gone.txt");
  make_link(beta, "gone.txt", "target.txt");
  seal_in(alpha, "alpha", "alpha deletes", true);
  seal_in(beta, "beta", "beta links", true);
  const RunResult met = run({"converge-all", "--apply"});
  EXPECT_EQ(met.status, 1) << met.out << met.err;
  EXPECT_TRUE(contains(met.err, "'gone.txt' was deleted in " + alpha.string() + " and became a symbolic link"))
      << met.err;
  EXPECT_EQ(read_text(proj_ / "gone.txt"), "g\n");
  fs::remove(beta / "gone.txt");
  ok({"converge-all", "--apply"});
  ok({"finish", "--yes"});
  EXPECT_EQ(git_tree(), (std::map<std::string, std::string>{{"target.txt", "100644 t\n"}}));
  EXPECT_TRUE(contains(ok({"state"}).out, "nothing to seal"));
}

// converge-all killed while it puts agents' links in files' places: the
// next run puts the files back or completes the apply, and the link still
// reaches git. Completing an apply recorded before every file was moved
// makes the link a removed file gives way to, whether the file is still
// there (the apply was cut short one file earlier) or already gone.
struct LinkKill {
  const char* step;
  enum { AsLeft, FileStillThere, FileGone } then;
};

class LinkApplyKilled : public FileLevelMerge, public ::testing::WithParamInterface<LinkKill> {};

TEST_P(LinkApplyKilled, TheRerunStillBringsTheLinkToGit) {
  write_text(proj_ / "target.txt", "t1\nt2\nt3\n");
  write_text(proj_ / "both.txt", "b\n");
  start_project();
  const fs::path alpha = task("alpha");
  const fs::path beta = task("beta");
  for (const fs::path& ws : {alpha, beta}) make_link(ws, "both.txt", "target.txt");
  apply_edits(alpha, {{"target.txt", "A1\nt2\nt3\n"}});
  apply_edits(beta, {{"target.txt", "t1\nt2\nB3\n"}});
  seal_in(alpha, "alpha", "alpha work", true);
  seal_in(beta, "beta", "beta work", true);
  RunOptions killed;
  killed.env.emplace_back("ZORV_TEST_KILL_AT", GetParam().step);
  EXPECT_EQ(run_zorv({"converge-all", "--apply"}, proj_.path(), home_.path(), killed).status, -1);
  if (GetParam().then != LinkKill::AsLeft) {
    ASSERT_TRUE(fs::is_symlink(proj_ / "both.txt"));
    fs::remove(proj_ / "both.txt");
    if (GetParam().then == LinkKill::FileStillThere) write_text(proj_ / "both.txt", "b\n");
  }
  run({"converge-all", "--apply"});
  ok({"finish", "--yes"});
  const std::map<std::string, std::string> expected = {{"target.txt", "100644 A1\nt2\nB3\n"},
                                                       {"both.txt", "120000 target.txt"}};
  EXPECT_EQ(git_tree(), expected);
  EXPECT_TRUE(contains(ok({"state"}).out, "nothing to seal"));
}

INSTANTIATE_TEST_SUITE_P(Steps, LinkApplyKilled,
                         ::testing::Values(LinkKill{"apply-file", LinkKill::AsLeft},
                                           LinkKill{"apply-recorded", LinkKill::AsLeft},
                                           LinkKill{"apply-recorded", LinkKill::FileStillThere},
                                           LinkKill{"apply-recorded", LinkKill::FileGone}));

// converge-workspaces killed after it removed a file, and a person then
// put a link of their own there: putting the apply back restores the file
// only where the very link the apply made stands; any other link is the
// person's and stays, after a plain deletion as after a carried link.
struct PersonsLink {
  const char* what;
  const char* carried;  // the link the workspace put there, none for a plain deletion
};

void PrintTo(const PersonsLink& c, std::ostream* os) { *os << c.what; }

class KilledApplyPutBack : public FileLevelMerge, public ::testing::WithParamInterface<PersonsLink> {};

TEST_P(KilledApplyPutBack, LeavesAPersonsLinkAlone) {
  kill_apply_removing_cfg(GetParam().carried);
  fs::remove(proj_ / "cfg");
  fs::create_symlink("o", proj_ / "cfg");
  ok({"spec", "add", "--id", "q"});
  ASSERT_TRUE(fs::is_symlink(proj_ / "cfg"));
  EXPECT_EQ(fs::read_symlink(proj_ / "cfg"), "o");
  EXPECT_EQ(read_text(proj_ / "target.txt"), "t\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledApplyPutBack,
                         ::testing::Values(PersonsLink{"deletion", nullptr},
                                           PersonsLink{"carried", "target.txt"}),
                         [](const ::testing::TestParamInfo<PersonsLink>& info) { return info.param.what; });

// A record of a killed apply naming a link with nothing it stood in place
// of names nothing to put back: it is dropped and the link left standing.
TEST_F(FileLevelMerge, AKilledApplysLinkWithNoFileBeforeIsNotPutBack) {
  kill_apply_removing_cfg("target.txt");
  const fs::path record = proj_ / ".zorv/workspaces/main/apply-pending";
  nlohmann::json intent = nlohmann::json::parse(read_text(record));
  for (nlohmann::json& f : intent.at("files")) {
    if (f.at("path") == "cfg") f.erase("before");
  }
  write_text(record, intent.dump());
  ok({"spec", "add", "--id", "q"});
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(fs::read_symlink(proj_ / "cfg"), "target.txt");
}

// Links that would lead out of the project's files, into a directory no
// tree tracks, or by way of another link (which decides where they lead)
// are refused before anything is written; a link whose `..` only leads is
// taken.
struct StrayLink {
  const char* what;
  std::vector<std::pair<std::string, std::string>> links;  // path -> target
  const char* refusal;  // none when the links are taken
};

void PrintTo(const StrayLink& c, std::ostream* os) { *os << c.what; }

class LinkLeadingAstray : public FileLevelMerge, public ::testing::WithParamInterface<StrayLink> {};

TEST_P(LinkLeadingAstray, IsRefusedBeforeAnythingIsWritten) {
  const StrayLink& c = GetParam();
  apply_edits(proj_.path(), {{"one.txt", "1\n"}, {"d/up", "u\n"}, {"d/e/f", "f\n"}, {"sub/x", "x\n"}});
  fs::create_symlink("sub", proj_ / "wl");  // a link main's work tree holds
  start_project();
  const fs::path gamma = task("gamma");
  for (const auto& [path, target] : c.links) make_link(gamma, path, target);
  seal_in(gamma, "gamma", "gamma links", true);
  const auto before = recorded_state();
  const RunResult r = run({"finish", "--yes"});
  if (!c.refusal) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& [path, target] : c.links) EXPECT_EQ(fs::read_symlink(proj_ / path), target) << path;
    return;
  }
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, c.refusal)) << r.err;
  EXPECT_EQ(read_text(proj_ / "one.txt"), "1\n");
  EXPECT_EQ(read_text(proj_ / "d/up"), "u\n");
  EXPECT_EQ(recorded_state(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkLeadingAstray,
    ::testing::Values(
        StrayLink{"up then down", {{"d/up", "../sub/x"}}, nullptr},
        StrayLink{"out", {{"one.txt", "../outside"}}, "leads out of the project's files"},
        StrayLink{"absolute", {{"one.txt", "/etc/passwd"}}, "leads out of the project's files"},
        StrayLink{"to the project itself", {{"d/up", ".."}}, "leads out of the project's files"},
        StrayLink{"down then up", {{"one.txt", "d/e/../../.."}}, "climbs back up after going down"},
        StrayLink{"through a link made up",
                  {{"d/up", ".."}, {"one.txt", "d/up/.."}},
                  "'d/up' became a symbolic link to '..'"},
        StrayLink{"into git", {{"one.txt", ".git/config"}}, "leads into '.git'"},
        StrayLink{"into a directory the walk leaves out", {{"one.txt", "sub/node_modules/x"}},
                  "leads into 'node_modules'"},
        StrayLink{"into another workspace", {{"one.txt", "workspaces/gamma/one.txt"}}, "another workspace"},
        StrayLink{"into git from below", {{"d/up", "../.git"}}, "leads into '.git'"},
        StrayLink{"into a state directory", {{"one.txt", "sub/.ZORV/x"}}, "leads into '.ZORV'"},
        StrayLink{"through another planned link", {{"d/up", "../sub"}, {"one.txt", "d/up/x"}},
                  "goes through 'd/up', which is a symbolic link"},
        StrayLink{"through a link of the work tree", {{"d/up", "../wl/x"}},
                  "goes through 'wl', which is a symbolic link"}),
    [](const ::testing::TestParamInfo<StrayLink>& info) {
      std::string name;
      for (const char ch : std::string(info.param.what)) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      }
      return name;
    });

}  // namespace
}  // namespace zorv::testing
