// End-to-end: what becomes of whole files when two agents' task work
// converges and reaches git: a file turned into a directory of its name (or
// the reverse), a file on one side where the other has a directory, line
// endings, modes and the workspaces beside main. Each test plays the agents
// in their task workspaces of a throw-away git project and compares git's
// tree with the known merge.

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  // Both tasks sealed complete after `edit` made their work.
  void two_tasks(const Edits& alpha_edits, const Edits& beta_edits) {
    const fs::path alpha = task("alpha");
    const fs::path beta = task("beta");
    apply_edits(alpha, alpha_edits);
    seal_in(alpha, "alpha", "alpha work", true);
    apply_edits(beta, beta_edits);
    seal_in(beta, "beta", "beta work", true);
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
// tree holds both, so the run escalates and writes nothing, neither in its
// report (not clean) nor on disk. Taking the side offered keeps the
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

}  // namespace
}  // namespace zorv::testing
