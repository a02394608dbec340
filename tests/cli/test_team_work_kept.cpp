// End-to-end: what a team's work must keep on its way from workspaces
// through convergence, finish, git and remotes. Each test plays people and
// agents (the agent id set per agent, as the hooks do) in a throw-away git
// project and checks, from the files, the history and git itself, that no
// sealed work, no file mode and no head is lost, and that every refusal
// leaves the state directory as it was and says what to do.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/team_project.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScript = "#!/bin/sh\necho one\necho two\necho three\necho four\necho five\n";
constexpr const char* kLines = "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\n";

std::string with_line(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

unsigned file_mode(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Runs zorv in `dir` of a project of the test's own (HOME `home`), as
// `agent` when one is named, and expects `status`.
RunResult run_expecting(const fs::path& home, const fs::path& dir, const std::vector<std::string>& args,
                        int status = 0, const std::string& agent = "") {
  RunOptions options;
  if (!agent.empty()) options.env.emplace_back("ZORV_AGENT_ID", agent);
  const RunResult r = run_zorv(args, dir, home, options);
  EXPECT_EQ(r.status, status) << args[0] << ": " << r.out << r.err;
  return r;
}

class TeamWorkKept : public TeamProjectTest {
 protected:
  void SetUp() override {
    write_text(proj_ / "run.sh", kScript);
    fs::permissions(proj_ / "run.sh", static_cast<fs::perms>(0755));
    write_text(proj_ / "shared.txt", kLines);
    start_project();
  }

  // Two tasks that edit the script and the shared file on lines of their own.
  void two_tasks_apart() {
    const fs::path alpha = task("alpha");
    const fs::path beta = task("beta");
    apply_edits(alpha, {{"run.sh", with_line(kScript, "one", "ONE")}, {"shared.txt", with_line(kLines, "l1", "A1")}});
    seal_in(alpha, "alpha", "alpha work", true);
    apply_edits(beta, {{"run.sh", with_line(kScript, "five", "FIVE")}, {"shared.txt", with_line(kLines, "l9", "B9")}});
    seal_in(beta, "beta", "beta work", true);
  }
  nlohmann::json newest_seal() {
    const nlohmann::json log = nlohmann::json::parse(ok({"log", "--format", "json"}).out);
    return log.empty() ? nlohmann::json() : log.at(0);
  }

  // The directory remote "origin" at <outside>/remote, with this project
  // pushed to it.
  fs::path pushed_remote(const TempDir& outside) {
    const fs::path remote = outside / "remote";
    ok({"remote", "init", remote.string()});
    ok({"remote", "add", "origin", remote.string()});
    ok({"push"});
    return remote;
  }

  // The state directory without the event log and the history cache,
  // which a refused run may add to.
  std::map<std::string, std::string> recorded_state() {
    std::map<std::string, std::string> files = files_below(proj_ / ".zorv");
    std::erase_if(files, [](const auto& file) {
      return file.first == "security/events.jsonl" || file.first.starts_with("history-cache");
    });
    return files;
  }

};

// Every way a merge reaches the work tree keeps an executable script
// executable, and so does a workspace made from it; git gets it as 100755.
class ScriptModeKept : public TeamWorkKept, public ::testing::WithParamInterface<std::string> {};

TEST_P(ScriptModeKept, ThroughTheMergeWriteAndIntoGit) {
  two_tasks_apart();
  EXPECT_EQ(file_mode(proj_ / "workspaces/alpha/run.sh"), 0755u);
  if (GetParam() == "converge-all") {
    ok({"converge-all", "--apply"});
  } else if (GetParam() == "converge-workspaces") {
    ok({"converge-workspaces"});
  } else {
    // A third task changes alpha's line: the person takes a side, then the
    // merge applies.
    const fs::path gamma = task("gamma");
    apply_edits(gamma, {{"run.sh", with_line(kScript, "one", "GAMMA")}});
    seal_in(gamma, "gamma", "gamma work", true);
    EXPECT_EQ(run({"converge-all", "--apply"}).status, 1);
    ok({"resolve", "run.sh", "--accept", "right"});
    EXPECT_EQ(file_mode(proj_ / "run.sh"), 0755u) << "after resolve";
    ok({"converge-all", "--apply"});
  }
  EXPECT_NE(read_text(proj_ / "run.sh"), kScript);
  EXPECT_EQ(file_mode(proj_ / "run.sh"), 0755u);
  ok({"finish", "--yes"});
  EXPECT_TRUE(git("ls-files -s run.sh").starts_with("100755 ")) << git("ls-files -s run.sh");
}

INSTANTIATE_TEST_SUITE_P(Routes, ScriptModeKept,
                         ::testing::Values("converge-all", "converge-workspaces", "resolve"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

// A script new to main comes from the workspace it was sealed in with
// that copy's mode, by either convergence.
TEST_F(TeamWorkKept, ANewScriptFromAWorkspaceKeepsItsMode) {
  const fs::path alpha = task("alpha");
  const fs::path beta = task("beta");
  write_text(alpha / "tools/spec.sh", "#!/bin/sh\necho spec\n");
  fs::permissions(alpha / "tools/spec.sh", static_cast<fs::perms>(0750));
  seal_in(alpha, "alpha", "alpha tool", true);
  write_text(beta / "notes.txt", "plain\n");
  seal_in(beta, "beta", "beta notes", true);
  ok({"converge-all", "--apply"});
  EXPECT_EQ(file_mode(proj_ / "tools/spec.sh"), 0750u);
  EXPECT_EQ(file_mode(proj_ / "notes.txt") & 0111u, 0u);

  ok({"workspace", "create", "w1"});
  const fs::path w1 = proj_ / ".zorv/ws/w1";
  write_text(w1 / "tools/plain.sh", "#!/bin/sh\necho plain\n");
  fs::permissions(w1 / "tools/plain.sh", static_cast<fs::perms>(0700));
  ok({"seal", "-s", "tools"}, w1);
  ok({"converge-workspaces", "w1"});
  EXPECT_EQ(file_mode(proj_ / "tools/plain.sh"), 0700u);
  ok({"finish", "--yes"});
  for (const char* path : {"tools/spec.sh", "tools/plain.sh"}) {
    EXPECT_TRUE(git(std::string("ls-files -s ") + path).starts_with("100755 ")) << path;
  }
}

// Workspace work sealed without a spec: converge-all has nothing to merge
// and says where it goes; converge-workspaces seals what it applies, so it
// reaches the history, finish, git and the bridge export.
TEST_F(TeamWorkKept, WorkspaceWorkWithoutASpecIsSealedAndReachesGit) {
  ok({"workspace", "create", "w1"});
  ok({"workspace", "create", "w2"});
  const fs::path w1 = proj_ / ".zorv/ws/w1";
  const fs::path w2 = proj_ / ".zorv/ws/w2";
  apply_edits(w1, {{"shared.txt", with_line(kLines, "l1", "W1")}, {"w1.txt", "one\n"}});
  ok({"seal", "-s", "w1 work"}, w1);
  apply_edits(w2, {{"shared.txt", with_line(kLines, "l9", "W9")}, {"run.sh", std::nullopt}});
  ok({"seal", "-s", "w2 work"}, w2);

  const RunResult nothing = ok({"converge-all", "--format", "human"});
  EXPECT_EQ(nothing.out,
            "No diverged branches — nothing to converge.\n"
            "  Workspace(s) w1, w2 hold sealed work main does not have yet: run zorv converge-workspaces to merge it "
            "into main, or zorv finish to converge and commit it.\n");

  const RunResult converged = ok({"converge-workspaces", "--format", "human"});
  EXPECT_TRUE(contains(converged.out, "Changes applied to main workspace and sealed.")) << converged.out;
  EXPECT_FALSE(contains(converged.out, "zorv seal")) << converged.out;
  const nlohmann::json seal = newest_seal();
  EXPECT_EQ(seal.at("agent").at("id"), "convergence") << seal.dump();
  EXPECT_EQ(seal.at("summary"), "converged 2 workspace(s): w1, w2");
  EXPECT_EQ(run({"seal", "-s", "again"}).status, 1);
  EXPECT_TRUE(nlohmann::json::parse(ok({"verify", "--format", "json"}).out).at("valid").get<bool>());
  // Taken in: nothing is pointed at any more.
  EXPECT_EQ(ok({"converge-all", "--format", "human"}).out, "No diverged branches — nothing to converge.\n");

  const std::string merged = with_line(with_line(kLines, "l1", "W1"), "l9", "W9");
  ok({"bridge", "export"});
  EXPECT_EQ(git("show zorv/export:shared.txt"), merged);
  ok({"finish", "--yes"});
  EXPECT_EQ(git("show HEAD:shared.txt"), merged);
  EXPECT_EQ(git("show HEAD:w1.txt"), "one\n");
  EXPECT_EQ(git("ls-files run.sh"), "");
  EXPECT_EQ(git("status --porcelain --untracked-files=no"), "");
}

// Two workspaces without a spec change one line: converge-all has no spec
// branch to merge, so the escalating workspace convergence keeps the
// conflict for resolve, and the settled side reaches git.
TEST_F(TeamWorkKept, ConflictingWorkOfNoSpecIsSettledThroughResolve) {
  ok({"workspace", "create", "w1"});
  ok({"workspace", "create", "w2"});
  apply_edits(proj_ / ".zorv/ws/w1", {{"shared.txt", with_line(kLines, "l2", "W1")}});
  ok({"seal", "-s", "w1"}, proj_ / ".zorv/ws/w1");
  apply_edits(proj_ / ".zorv/ws/w2", {{"shared.txt", with_line(kLines, "l2", "W2")}});
  ok({"seal", "-s", "w2"}, proj_ / ".zorv/ws/w2");

  // Finish names the run that keeps them, not converge-all (no spec work
  // to merge), and the person follows that.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"finish", "--yes"}, {"finish", "--dry-run"}}) {
    const RunResult refused = run(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "Run `zorv converge-workspaces --strategy escalate` to keep them for `zorv "
                                      "resolve`"))
        << refused.err;
    EXPECT_FALSE(contains(refused.err, "converge-all")) << refused.err;
  }
  EXPECT_TRUE(
      ok({"converge-all", "--format", "human"}).out.starts_with("No diverged branches — nothing to converge.\n"));
  const RunResult plain = run({"converge-workspaces"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_TRUE(contains(plain.err, "`zorv converge-workspaces --strategy escalate` keeps them")) << plain.err;
  const RunResult kept = run({"converge-workspaces", "--strategy", "escalate"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_TRUE(contains(kept.err, "kept for `zorv resolve`")) << kept.err;
  // The way on it names is the workspace convergence, not converge-all,
  // which has no spec branch to merge here; both routes it names work.
  const RunResult listing = ok({"resolve"});
  EXPECT_TRUE(contains(listing.out, "then run zorv converge-workspaces or zorv finish.")) << listing.out;
  const RunResult resolved = ok({"resolve", "shared.txt", "--accept", "right"});
  EXPECT_TRUE(contains(resolved.out, "next: zorv converge-workspaces (or zorv finish) takes the settled files"))
      << resolved.out;
  // The copy's workspace records name this project's directories: its
  // finish removes none.
  const TempDir copy;
  fs::copy(proj_.path(), copy.path(), fs::copy_options::recursive);
  for (const fs::path& dir : {proj_.path(), copy.path()}) {
    SCOPED_TRACE(dir == proj_.path() ? "converge-workspaces, then finish" : "finish");
    if (dir == proj_.path()) {
      const RunResult converged = ok({"converge-workspaces", "--format", "human"}, dir);
      EXPECT_TRUE(contains(converged.out, "applied: true")) << converged.out;
    }
    ok({"finish", "--yes", "--no-cleanup"}, dir);
    EXPECT_EQ(run_git(dir, home_.path(), "show HEAD:shared.txt"), with_line(kLines, "l2", "W2"));
    EXPECT_EQ(run_git(dir, home_.path(), "status --porcelain --untracked-files=no"), "");
  }
}

// Spec work that converge-workspaces took into main stays a converge-all
// candidate until it is committed: the run then writes nothing, and says
// so instead of asking for an apply. A lone spec's later work in its
// workspace is named as main's to take in, and taking it keeps what the
// other spec already committed.
TEST_F(TeamWorkKept, SpecWorkTakenInByWorkspaceConvergenceIsNotOfferedAgain) {
  two_tasks_apart();
  ok({"converge-workspaces"});
  const std::string merged = read_text(proj_ / "shared.txt");
  const std::size_t seals = nlohmann::json::parse(ok({"log", "--format", "json"}).out).size();

  const RunResult preview = ok({"converge-all", "--format", "human"});
  EXPECT_TRUE(contains(preview.out, "Main already holds this merge: --apply would write nothing. Run `zorv finish` "
                                    "to commit it.\n"))
      << preview.out;
  EXPECT_FALSE(contains(preview.out, "Run with --apply")) << preview.out;
  const RunResult applied = ok({"converge-all", "--apply", "--format", "human"});
  EXPECT_TRUE(contains(applied.out, "The work tree already held this merge; no file was written.")) << applied.out;
  EXPECT_FALSE(contains(applied.out, "All merges applied.")) << applied.out;
  EXPECT_EQ(nlohmann::json::parse(ok({"log", "--format", "json"}).out).size(), seals);
  EXPECT_EQ(read_text(proj_ / "shared.txt"), merged);

  // Unsealed edits at a merged path are not "held": the preview still
  // offers the apply.
  write_text(proj_ / "shared.txt", with_line(kLines, "l1", "A1"));
  EXPECT_TRUE(contains(ok({"converge-all", "--format", "human"}).out, "Run with --apply"));
  write_text(proj_ / "shared.txt", merged);

  // beta goes to git; alpha works on alone.
  ok({"spec", "reopen", "alpha"});
  ok({"finish", "--yes", "--no-cleanup"});
  apply_edits(proj_ / "workspaces/alpha", {{"run.sh", with_line(with_line(kScript, "one", "ONE"), "three", "THREE")}});
  seal_in(proj_ / "workspaces/alpha", "alpha", "alpha more", true);
  const RunResult lone = ok({"converge-all", "--format", "human"});
  EXPECT_TRUE(contains(lone.out, "Workspace(s) alpha hold sealed work main does not have yet: run zorv "
                                 "converge-workspaces"))
      << lone.out;
  ok({"converge-workspaces", "alpha"});
  EXPECT_EQ(read_text(proj_ / "run.sh"), with_line(with_line(with_line(kScript, "one", "ONE"), "three", "THREE"),
                                                   "five", "FIVE"));
  EXPECT_EQ(read_text(proj_ / "shared.txt"), merged);
  ok({"finish", "--yes"});
  EXPECT_EQ(git("show HEAD:run.sh"), read_text(proj_ / "run.sh"));
  EXPECT_EQ(git("status --porcelain --untracked-files=no"), "");
  // Both specs are in git now: status says so, not that there are none.
  const RunResult status = ok({"status", "--format", "human"});
  EXPECT_TRUE(contains(status.out, "  No open specs: all 2 are committed or cancelled. Create a new one with `zorv "
                                   "spec add`.\n"))
      << status.out;
  EXPECT_FALSE(contains(status.out, "No specs yet")) << status.out;
}

// A commit made in git while the agents worked, taken in by a bridge
// import: where it changed a line an agent also changed, finish refuses,
// the way it names keeps the conflict for resolve, and git ends with the
// side chosen and every other change of both.
TEST_F(TeamWorkKept, AGitCommitMadeMeanwhileIsMergedAndSettledAsChosen) {
  for (const char* side : {"left", "right"}) {
    SCOPED_TRACE(side);
    TempDir proj;
    TempDir home;
    write_text(proj / "shared.txt", kLines);
    ASSERT_TRUE(make_git_project(proj.path()));
    run_git(proj.path(), home.path(), "config user.name Lead && git config user.email lead@example.com");
    const auto in = [&](const fs::path& dir, const std::vector<std::string>& args, int status = 0,
                        const std::string& agent = "") { return run_expecting(home.path(), dir, args, status, agent); };
    in(proj.path(), {"init", "--yes"});
    in(proj.path(), {"task", "--id", "alpha", "A"});
    in(proj.path(), {"task", "--id", "beta", "B"});
    write_text(proj / "workspaces/alpha/shared.txt", with_line(kLines, "l1", "A1"));
    in(proj / "workspaces/alpha", {"seal", "-s", "a", "--spec", "alpha", "--status", "complete"}, 0, "agent-a");
    write_text(proj / "workspaces/beta/shared.txt", with_line(kLines, "l9", "B9"));
    in(proj / "workspaces/beta", {"seal", "-s", "b", "--spec", "beta", "--status", "complete"}, 0, "agent-b");
    write_text(proj / "shared.txt", with_line(with_line(kLines, "l1", "GIT1"), "l5", "GIT5"));
    run_git(proj.path(), home.path(), "commit -qam meanwhile");
    in(proj.path(), {"bridge", "import"});

    const RunResult refused = in(proj.path(), {"finish", "--yes"}, 1);
    EXPECT_TRUE(contains(refused.err, "`zorv converge-workspaces --strategy escalate`")) << refused.err;
    in(proj.path(), {"converge-workspaces", "--strategy", "escalate"}, 1);
    const RunResult resolved = in(proj.path(), {"resolve", "shared.txt", "--accept", side});
    EXPECT_TRUE(contains(resolved.out, "next: zorv converge-workspaces (or zorv finish)")) << resolved.out;
    in(proj.path(), {"finish", "--yes"});
    const std::string first = std::string(side) == "left" ? "GIT1" : "A1";
    EXPECT_EQ(run_git(proj.path(), home.path(), "show HEAD:shared.txt"),
              with_line(with_line(with_line(kLines, "l1", first), "l5", "GIT5"), "l9", "B9"));
    EXPECT_EQ(run_git(proj.path(), home.path(), "status --porcelain --untracked-files=no"), "");
    EXPECT_TRUE(contains(in(proj.path(), {"verify", "--all-chains"}).out, "ALL CHAINS VALID"));
  }
}

// An agent that runs finish in its workspace directory (no git repository
// of its own) is refused before anything converges, told where finish
// works, and that works.
TEST_F(TeamWorkKept, FinishInAWorkspaceDirectoryIsRefusedBeforeItChangesAnything) {
  two_tasks_apart();
  const auto state = recorded_state();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"finish", "--yes"}, {"finish", "--auto"}}) {
    const RunResult refused = run(args, proj_ / "workspaces/alpha", "agent-alpha");
    EXPECT_EQ(refused.status, 1) << args[1];
    EXPECT_TRUE(contains(refused.err, "run `zorv finish` in the project directory " + proj_.path().string()))
        << refused.err;
    EXPECT_TRUE(recorded_state() == state) << args[1];
  }
  EXPECT_EQ(read_text(proj_ / "shared.txt"), kLines);
  ok({"finish", "--yes"});
  EXPECT_EQ(git("show HEAD:shared.txt"), with_line(with_line(kLines, "l1", "A1"), "l9", "B9"));
}

// A person merges two specs by hand with `zorv converge --apply` and seals
// the result as its hint says; then a third spec that conflicts goes
// through converge-all and resolve: the later apply takes the sealed merge
// as spec work (not as the workspace's own to protect), and git ends with
// all three.
TEST_F(TeamWorkKept, ATwoSpecMergeSealedByHandAndTheRestConvergesOnTopOfIt) {
  // alpha works in its task workspace, beta on main (where the two-spec
  // merge finds their common base), gamma in a workspace against alpha.
  const fs::path alpha = task("alpha");
  apply_edits(alpha, {{"run.sh", with_line(kScript, "one", "ONE")}, {"shared.txt", with_line(kLines, "l1", "A1")}});
  seal_in(alpha, "alpha", "alpha work", true);
  ok({"spec", "add", "--id", "beta", "--title", "Beta"});
  apply_edits(proj_.path(),
              {{"run.sh", with_line(kScript, "five", "FIVE")}, {"shared.txt", with_line(kLines, "l9", "B9")}});
  ok({"seal", "-s", "beta work", "--spec", "beta", "--status", "complete"}, {}, "agent-beta");
  const fs::path gamma = task("gamma");
  // Its copy holds beta's line already.
  apply_edits(gamma, {{"shared.txt", with_line(read_text(gamma / "shared.txt"), "l1", "G1")}});
  seal_in(gamma, "gamma", "gamma work", true);

  const RunResult two = ok({"converge", "alpha", "beta", "--apply", "--format", "human"});
  EXPECT_TRUE(contains(two.out, "seal with zorv seal to capture the converged state")) << two.out;
  const std::string both = with_line(with_line(kLines, "l1", "A1"), "l9", "B9");
  EXPECT_EQ(read_text(proj_ / "shared.txt"), both);
  ok({"seal", "-s", "alpha and beta merged"});
  EXPECT_EQ(newest_seal().at("summary"), "alpha and beta merged");
  EXPECT_EQ(run({"seal", "-s", "again"}).status, 1);

  EXPECT_EQ(run({"converge-all", "--apply"}).status, 1);
  ok({"resolve", "shared.txt", "--accept", "right"});
  const RunResult applied = ok({"converge-all", "--apply", "--format", "json"});
  EXPECT_TRUE(nlohmann::json::parse(applied.out).at("applied").get<bool>()) << applied.out << applied.err;
  ok({"finish", "--yes"});
  EXPECT_EQ(git("show HEAD:shared.txt"), with_line(both, "A1", "G1"));
  EXPECT_EQ(git("show HEAD:run.sh"), with_line(with_line(kScript, "one", "ONE"), "five", "FIVE"));
  EXPECT_TRUE(contains(ok({"verify", "--all-chains"}).out, "ALL CHAINS VALID"));
}

// Work a person sealed on main at a path the specs' merge writes is not
// overwritten: the apply is refused, nothing changes, and the route it
// names keeps all three changes.
TEST_F(TeamWorkKept, ConvergeAllRefusesToOverwriteWorkSealedOnMain) {
  two_tasks_apart();
  write_text(proj_ / "shared.txt", with_line(kLines, "l5", "MAIN5"));
  ok({"seal", "-s", "main fix"});

  const auto state = recorded_state();
  const RunResult refused = run({"converge-all", "--apply", "--format", "json"});
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_TRUE(contains(refused.err, "'shared.txt' holds work sealed in this workspace that no merged spec holds"))
      << refused.err;
  EXPECT_TRUE(contains(refused.err, "zorv converge-workspaces")) << refused.err;
  EXPECT_TRUE(recorded_state() == state);
  EXPECT_EQ(read_text(proj_ / "shared.txt"), with_line(kLines, "l5", "MAIN5"));

  ok({"converge-workspaces"});
  EXPECT_EQ(read_text(proj_ / "shared.txt"), with_line(with_line(with_line(kLines, "l1", "A1"), "l5", "MAIN5"), "l9", "B9"));
  ok({"finish", "--yes"});
  EXPECT_TRUE(contains(git("show HEAD:shared.txt"), "MAIN5\n")) << git("show HEAD:shared.txt");
}

// What an earlier merge sealed on main is the specs' own work: the next
// convergence after more spec work writes over it, as it must.
TEST_F(TeamWorkKept, AnEarlierMergeIsNoWorkOfMainsOwn) {
  two_tasks_apart();
  ok({"converge-all", "--apply"});
  apply_edits(proj_ / "workspaces/alpha", {{"shared.txt", with_line(with_line(kLines, "l1", "A1"), "l2", "A2")}});
  ok({"seal", "-s", "alpha more", "--spec", "alpha"}, proj_ / "workspaces/alpha", "agent-alpha");
  const RunResult again = ok({"converge-all", "--apply", "--format", "json"});
  EXPECT_TRUE(nlohmann::json::parse(again.out).at("applied").get<bool>()) << again.out << again.err;
  EXPECT_EQ(read_text(proj_ / "shared.txt"), with_line(with_line(with_line(kLines, "l1", "A1"), "l2", "A2"), "l9", "B9"));
}

// One agent deletes a file the other edits: taking the deletion removes
// the file (an empty one would be sealed as the choice), taking the edit
// keeps it, and git ends as chosen.
TEST_F(TeamWorkKept, TakingTheSideThatDeletedAFileRemovesIt) {
  for (const char* side : {"left", "right"}) {
    SCOPED_TRACE(side);
    TempDir proj;
    TempDir home;
    write_text(proj / "gone.txt", "x\ny\n");
    ASSERT_TRUE(make_git_project(proj.path()));
    run_git(proj.path(), home.path(), "config user.name Lead && git config user.email lead@example.com");
    const auto in = [&](const fs::path& dir, const std::vector<std::string>& args, const std::string& agent = "") {
      return run_expecting(home.path(), dir, args, 0, agent);
    };
    in(proj.path(), {"init", "--yes"});
    in(proj.path(), {"task", "--id", "alpha", "A"});
    in(proj.path(), {"task", "--id", "beta", "B"});
    fs::remove(proj / "workspaces/alpha/gone.txt");
    in(proj / "workspaces/alpha", {"seal", "-s", "drop", "--spec", "alpha", "--status", "complete"}, "agent-a");
    write_text(proj / "workspaces/beta/gone.txt", "x\ny2\n");
    in(proj / "workspaces/beta", {"seal", "-s", "edit", "--spec", "beta", "--status", "complete"}, "agent-b");
    // The run that meets the conflict applies nothing and says so by failing.
    EXPECT_EQ(run_zorv({"converge-all", "--apply"}, proj.path(), home.path()).status, 1);
    const nlohmann::json pending = nlohmann::json::parse(in(proj.path(), {"resolve", "--format", "json"}).out);
    ASSERT_EQ(pending.size(), 1u);
    // The side that deleted it is the one without an object.
    const bool take_deletion = pending[0][std::string(side) + "_object"] == "";
    in(proj.path(), {"resolve", "gone.txt", "--accept", side});
    EXPECT_EQ(fs::exists(proj / "gone.txt"), !take_deletion);
    in(proj.path(), {"converge-all", "--apply"});
    in(proj.path(), {"finish", "--yes"});
    const std::string tracked = run_git(proj.path(), home.path(), "ls-files gone.txt");
    EXPECT_EQ(tracked.empty(), take_deletion) << tracked;
    if (!take_deletion) {
      EXPECT_EQ(read_text(proj / "gone.txt"), "x\ny2\n");
    }
  }
}

// A second clone of the git project, set up on its own, cannot take the
// remote's history (its own baseline is no ancestor of it); what the pull
// brings in is committed work the clone has through git already, and
// converge-all says that nothing is left to merge instead of failing with
// no way on.
TEST_F(TeamWorkKept, ASecondCloneHasTheCommittedWorkAndIsToldNothingWaits) {
  two_tasks_apart();
  ok({"converge-all", "--apply"});
  ok({"finish", "--yes"});
  TempDir outside;
  const fs::path remote = pushed_remote(outside);

  const fs::path clone = outside / "clone";
  git("clone -q . " + clone.string());
  ok({"init", "--yes"}, clone);
  ok({"remote", "add", "origin", remote.string()}, clone);
  const RunResult pulled = run({"pull"}, clone);
  EXPECT_EQ(pulled.status, 1);
  EXPECT_TRUE(contains(pulled.err, "histories diverged")) << pulled.err;
  for (const char* path : {"run.sh", "shared.txt"}) {
    EXPECT_EQ(read_text(clone / path), read_text(proj_ / path)) << path;
  }
  const RunResult converged = run({"converge-all", "--apply"}, clone);
  EXPECT_EQ(converged.status, 1);
  EXPECT_TRUE(contains(converged.err, "the diverged branch(es) beta are of specs committed to git already"))
      << converged.err;
  EXPECT_TRUE(contains(converged.err, "nothing is left to converge (`zorv log --spec beta` shows")) << converged.err;
  EXPECT_EQ(run({"log", "--spec", "beta"}, clone).status, 0);
  EXPECT_EQ(run_git(clone, home_.path(), "status --porcelain --untracked-files=no"), "");
}

// Two copies of one project each seal a spec of their own. The second
// pulls the first's, merges both and commits them to git; its zorv
// history then forks from the remote's for good, and the refused push
// says so and names the way that works instead of sending it back to pull.
TEST_F(TeamWorkKept, AForkedCopyIsToldToShareThroughGitAndItsCommitHoldsBoth) {
  TempDir outside;
  const fs::path remote = pushed_remote(outside);
  const fs::path other = outside / "other";
  fs::copy(proj_.path(), other, fs::copy_options::recursive);

  ok({"spec", "add", "--id", "s1", "--title", "One"});
  write_text(proj_ / "shared.txt", with_line(kLines, "l1", "S1"));
  ok({"seal", "-s", "s1", "--spec", "s1", "--status", "complete"}, {}, "agent-a");
  ok({"push"});
  ok({"spec", "add", "--id", "s2", "--title", "Two"}, other);
  write_text(other / "shared.txt", with_line(kLines, "l9", "S9"));
  ok({"seal", "-s", "s2", "--spec", "s2", "--status", "complete"}, other, "agent-b");

  // Before pulling, pulling is the way on; the status says so too.
  EXPECT_TRUE(contains(run({"push"}, other).err, "pull first with `zorv pull`"));
  const std::string forked = ok({"remote", "status"}, other).out;
  EXPECT_TRUE(contains(forked, "ahead:  1\n  behind: 1\n  forked: both sides sealed since the last seal they "
                               "share; `zorv pull` brings the remote's seals here"))
      << forked;
  const RunResult pulled = run({"pull"}, other);
  EXPECT_EQ(pulled.status, 1);
  EXPECT_TRUE(contains(pulled.err, "`zorv converge-all --apply`")) << pulled.err;
  // Once pulled, the status no longer sends it back to pull.
  const std::string held = ok({"remote", "status"}, other).out;
  EXPECT_TRUE(contains(held, "behind: 1\n  forked: this project holds the remote's seals already (pulled)")) << held;
  EXPECT_FALSE(contains(held, "`zorv pull`")) << held;
  ok({"converge-all", "--apply"}, other);
  const std::string both = with_line(with_line(kLines, "l1", "S1"), "l9", "S9");
  EXPECT_EQ(read_text(other / "shared.txt"), both);
  const RunResult pushed = run({"push"}, other);
  EXPECT_EQ(pushed.status, 1);
  EXPECT_TRUE(contains(pushed.err, "this project holds the remote's seals already (pulled)")) << pushed.err;
  EXPECT_TRUE(contains(pushed.err, "`zorv finish`, then `git push`")) << pushed.err;
  EXPECT_FALSE(contains(pushed.err, "pull first with")) << pushed.err;
  ok({"finish", "--yes"}, other);
  EXPECT_EQ(run_git(other, home_.path(), "show HEAD:shared.txt"), both);
  EXPECT_TRUE(contains(ok({"verify", "--all-chains"}, other).out, "ALL CHAINS VALID"));
}

// Heads from a remote must lead to a seal: one naming a seal neither side
// holds is skipped with a warning, and the pull and what follows work.
TEST_F(TeamWorkKept, PullSkipsARemoteHeadNamingAnUnknownSeal) {
  const fs::path alpha = task("alpha");
  apply_edits(alpha, {{"shared.txt", with_line(kLines, "l1", "A1")}});
  seal_in(alpha, "alpha", "alpha", true);
  TempDir outside;
  const fs::path remote = pushed_remote(outside);
  const fs::path clone = outside / "clone";
  fs::copy(proj_.path(), clone, fs::copy_options::recursive);
  const fs::path heads = clone / ".zorv/workspaces/main/heads";
  const std::string alpha_head = fs::exists(heads / "alpha") ? read_text(heads / "alpha") : "";

  const std::string unknown(64, 'f');
  write_text(remote / "heads/alpha", unknown + "\n");
  write_text(remote / "heads/ghost", unknown + "\n");
  const RunResult pulled = run_zorv({"pull"}, clone, home_.path());
  EXPECT_EQ(pulled.status, 0) << pulled.err;
  for (const char* spec : {"alpha", "ghost"}) {
    EXPECT_TRUE(contains(pulled.err, std::string("spec '") + spec + "': the remote's head names seal ffffffffffff, "
                                     "which neither side holds — head left unchanged"))
        << pulled.err;
  }
  EXPECT_FALSE(fs::exists(heads / "ghost"));
  EXPECT_EQ(fs::exists(heads / "alpha") ? read_text(heads / "alpha") : "", alpha_head);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"log"}, {"converge-all", "--dry-run"}, {"context"}}) {
    const RunResult r = run_zorv(args, clone, home_.path());
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
}

// A remote's record that is a symbolic link is refused saying so.
TEST_F(TeamWorkKept, ARemoteRecordThatIsALinkIsRefusedSayingSo) {
  ok({"spec", "add", "--id", "s", "--title", "S"});
  TempDir outside;
  const fs::path remote = pushed_remote(outside);
  const fs::path spec = remote / "specs/s.json";
  fs::rename(spec, outside / "s.json");
  fs::create_symlink(outside / "s.json", spec);
  const RunResult r = run({"pull"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, spec.string() + " is a symbolic link, which is not followed here — put the file itself "
                                              "in its place"))
      << r.err;
  EXPECT_FALSE(contains(r.err, "Too many levels")) << r.err;
}

}  // namespace
}  // namespace zorv::testing
