// End-to-end: one project on two machines. Machine A holds the git
// repository; machine B got a copy of the project with its state
// directory, and both share zorv's work through a directory remote on a
// share both mount. Each machine has its own HOME and its own agents. The
// journeys check, from the files, git and the chains, that what one machine
// sealed, settled, cancelled or restored reaches the other as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLines = "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\n";
constexpr const char* kScript = "#!/bin/sh\necho one\n";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct Machine {
  fs::path dir;
  TempDir home;
};

class MachinesJourney : public ::testing::Test {
 protected:
  void SetUp() override {
    a_.dir = space_ / "a";
    b_.dir = space_ / "b";
    fs::create_directories(a_.dir);
    write_text(a_.dir / "f.txt", kLines);
    write_text(a_.dir / "run.sh", kScript);
    fs::permissions(a_.dir / "run.sh", static_cast<fs::perms>(0755));
    fs::create_symlink("f.txt", a_.dir / "link");
    for (const char* step : {"init -q -b main", "config user.name Lead", "config user.email lead@example.com",
                             "add -A", "commit -q -m base"}) {
      git_ok(a_, step);
    }
    ok(a_, {"init", "--yes"});
    git_ok(a_, "add -A");
    git_ok(a_, "commit -q -m 'zorv setup'");
    ok(a_, {"remote", "init", (space_ / "share").string()});
    ok(a_, {"remote", "add", "origin", (space_ / "share").string()});
    ok(a_, {"push"});
    fs::copy(a_.dir, b_.dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  RunResult run(const Machine& m, const std::vector<std::string>& args, const std::string& agent = "",
                const fs::path& sub = {}) {
    RunOptions options;
    if (!agent.empty()) options.env.emplace_back("ZORV_AGENT_ID", agent);
    return run_zorv(args, sub.empty() ? m.dir : m.dir / sub, m.home.path(), options);
  }
  RunResult ok(const Machine& m, const std::vector<std::string>& args, const std::string& agent = "",
               const fs::path& sub = {}) {
    RunResult r = run(m, args, agent, sub);
    EXPECT_EQ(r.status, 0) << m.dir.filename() << " " << args[0] << " " << (args.size() > 1 ? args[1] : "")
                           << "\n" << r.out << r.err;
    return r;
  }
  std::string git(const Machine& m, const std::string& args, int* status = nullptr) {
    return run_git(m.dir, m.home.path(), args, status);
  }
  void git_ok(const Machine& m, const std::string& args) {
    int status = 0;
    const std::string out = git(m, args, &status);
    ASSERT_EQ(status, 0) << args << ": " << out;
  }

  // A task on machine `m` whose agent "agent-<id>" edits `files` in its
  // workspace and seals them complete.
  void task_work(Machine& m, const std::string& id, const Edits& files) {
    ok(m, {"task", "--id", id, "Work " + id});
    apply_edits(m.dir / "workspaces" / id, files);
    ok(m, {"seal", "-s", id + " work", "--spec", id, "--status", "complete"}, "agent-" + id,
       fs::path("workspaces") / id);
  }

  // Both machines' chains verify, no change is left unsealed, and git's
  // store is sound.
  void expect_sound() {
    for (Machine* m : {&a_, &b_}) {
      EXPECT_TRUE(contains(ok(*m, {"verify", "--all-chains"}).out, "ALL CHAINS VALID")) << m->dir;
      EXPECT_TRUE(contains(ok(*m, {"state"}).out, "nothing to seal")) << m->dir;
    }
    int status = 0;
    const std::string fsck = git(a_, "fsck --no-progress", &status);
    EXPECT_EQ(status, 0) << fsck;
  }

  TempDir space_;
  Machine a_;
  Machine b_;
};

// Round one: each machine's agent works on a spec of its own, and the two
// change one line. A pushes its spec's work; B pulls, meets the conflict,
// settles it and pushes; A pulls the settled merge, settles the conflict
// its own workspace meets the same way and commits it. Round two: B's agent changes the script after that finish; A pulls
// and commits it. Git ends with every change, the script's mode and the
// link as they were.
TEST_F(MachinesJourney, WorkSettledOnOneMachineIsCommittedOnTheOther) {
  task_work(a_, "alpha", {{"f.txt", replaced(replaced(kLines, "l1", "A1"), "l5", "A5")}});
  task_work(b_, "beta", {{"f.txt", replaced(replaced(kLines, "l9", "B9"), "l5", "B5")}, {"notes.txt", "b\n"}});
  ok(a_, {"converge-all", "--apply"});
  ok(a_, {"push"});

  ok(b_, {"pull"});
  const RunResult met = run(b_, {"converge-all", "--apply", "--format", "json"});
  EXPECT_EQ(met.status, 1) << met.out << met.err;
  const nlohmann::json pending = nlohmann::json::parse(ok(b_, {"resolve", "--format", "json"}).out);
  ASSERT_EQ(pending.size(), 1u) << pending.dump();
  EXPECT_EQ(pending.at(0).at("file_path"), "f.txt");
  const char* beta_side = contains(pending.at(0).value("left_content", ""), "B5") ? "left" : "right";
  ok(b_, {"resolve", "f.txt", "--accept", beta_side});
  ok(b_, {"converge-all", "--apply"});
  const std::string settled = replaced(replaced(replaced(kLines, "l1", "A1"), "l5", "B5"), "l9", "B9");
  EXPECT_EQ(read_text(b_.dir / "f.txt"), settled);
  ok(b_, {"push"});

  const RunResult pulled = ok(a_, {"pull"});
  EXPECT_TRUE(contains(pulled.out, "HEAD updated")) << pulled.out;
  EXPECT_EQ(read_text(a_.dir / "f.txt"), settled);
  EXPECT_EQ(read_text(a_.dir / "notes.txt"), "b\n");
  // B's settlement is B's own record: A's finish, taking in alpha's
  // workspace, meets the conflict again and commits nothing until A's
  // person settles it too.
  const std::string before = git(a_, "rev-parse HEAD");
  const RunResult again = run(a_, {"finish", "--yes"});
  EXPECT_EQ(again.status, 1) << again.out << again.err;
  EXPECT_TRUE(contains(again.err, "f.txt: both sides changed the same lines")) << again.err;
  EXPECT_EQ(git(a_, "rev-parse HEAD"), before);
  EXPECT_EQ(read_text(a_.dir / "f.txt"), settled);
  const nlohmann::json on_a = nlohmann::json::parse(ok(a_, {"resolve", "--format", "json"}).out);
  ASSERT_EQ(on_a.size(), 1u) << on_a.dump();
  ok(a_, {"resolve", "f.txt", "--accept",
          contains(on_a.at(0).value("left_content", ""), "B5") ? "left" : "right"});
  ok(a_, {"finish", "--yes"});
  EXPECT_EQ(git(a_, "show HEAD:f.txt"), settled);
  EXPECT_EQ(git(a_, "show HEAD:notes.txt"), "b\n");
  ok(a_, {"push"});

  // Round two, on B after A's finish.
  ok(b_, {"pull"});
  task_work(b_, "delta", {{"run.sh", std::string(kScript) + "echo two\n"}});
  // alpha and beta reached B as committed, so delta's is the one spec
  // branch left: its workspace comes into main as a workspace does.
  ok(b_, {"converge-workspaces"});
  ok(b_, {"push"});
  ok(a_, {"pull"});
  EXPECT_EQ(read_text(a_.dir / "run.sh"), std::string(kScript) + "echo two\n");
  ok(a_, {"finish", "--yes"});
  EXPECT_EQ(git(a_, "show HEAD:run.sh"), std::string(kScript) + "echo two\n");
  EXPECT_EQ(git(a_, "show HEAD:f.txt"), settled);
  const std::string tree = git(a_, "ls-tree HEAD");
  EXPECT_TRUE(contains(tree, "100755 blob")) << tree;
  EXPECT_TRUE(contains(git(a_, "ls-tree HEAD run.sh"), "100755")) << tree;
  EXPECT_TRUE(contains(git(a_, "ls-tree HEAD link"), "120000")) << tree;
  EXPECT_EQ(git(a_, "cat-file -p HEAD:link"), "f.txt");
  EXPECT_EQ(git(a_, "status --porcelain --untracked-files=no"), "");
  for (const char* id : {"alpha", "beta", "delta"}) {
    const nlohmann::json spec = nlohmann::json::parse(read_text(a_.dir / ".zorv/specs" / (std::string(id) + ".json")));
    EXPECT_EQ(spec.value("commit_state", ""), "committed") << id;
  }
  ok(b_, {"pull"});
  EXPECT_EQ(read_text(b_.dir / "run.sh"), std::string(kScript) + "echo two\n");
  expect_sound();
}

// A cancels a spec on a copy that never saw its work while B's agent seals
// it: the cancel does not withdraw work it never saw (a finish's cleanup of
// specs it takes for orphans cancels just so), so A's pull keeps the spec
// going, names the difference, and A's finish commits the work.
TEST_F(MachinesJourney, ACancelThatNeverSawTheWorkDoesNotWithdrawIt) {
  ok(a_, {"spec", "add", "--id", "gamma", "--title", "Gamma"});
  ok(a_, {"spec", "add", "--id", "kept", "--title", "Kept"});
  ok(a_, {"push"});
  ok(b_, {"pull"});
  ok(a_, {"spec", "cancel", "gamma"});
  write_text(b_.dir / "f.txt", replaced(kLines, "l5", "G5"));
  ok(b_, {"seal", "-s", "gamma work", "--spec", "gamma", "--status", "complete"}, "agent-g");
  write_text(b_.dir / "notes.txt", "kept\n");
  ok(b_, {"seal", "-s", "kept work", "--spec", "kept", "--status", "complete"}, "agent-k");
  ok(b_, {"push"});
  const RunResult told = ok(a_, {"pull"});
  EXPECT_TRUE(contains(told.out, "gamma — field 'lifecycle_state': local='cancelled' remote='active'")) << told.out;
  ASSERT_EQ(read_text(a_.dir / "f.txt"), replaced(kLines, "l5", "G5"));
  const nlohmann::json gamma = nlohmann::json::parse(read_text(a_.dir / ".zorv/specs/gamma.json"));
  EXPECT_FALSE(gamma.contains("lifecycle_state")) << gamma.dump();

  ok(a_, {"finish", "--yes"});
  EXPECT_EQ(git(a_, "show HEAD:f.txt"), replaced(kLines, "l5", "G5"));
  EXPECT_EQ(git(a_, "show HEAD:notes.txt"), "kept\n");
  ok(a_, {"push"});
  ok(b_, {"pull"});
  const nlohmann::json on_b = nlohmann::json::parse(read_text(b_.dir / ".zorv/specs/gamma.json"));
  EXPECT_EQ(on_b.value("commit_state", ""), "committed") << on_b.dump();
  expect_sound();
}

// A person's decisions on one machine reach the other through the remote
// although B's agent kept sealing (and so stamping the spec) meanwhile: A's
// cancel, made after A saw the work, keeps B's finish from committing the
// withdrawn work; a reopen of the cancelled spec is no cancel's undoing the
// other copy can tell from a copy that never saw the cancel, so it does not
// reach B and A's next pull names it; and the commit B's finish made of the rest
// reaches A.
TEST_F(MachinesJourney, CancelReopenAndCommitReachTheOtherMachine) {
  ok(a_, {"spec", "add", "--id", "gamma", "--title", "Gamma"});
  ok(a_, {"spec", "add", "--id", "kept", "--title", "Kept"});
  ok(a_, {"push"});
  ok(b_, {"pull"});
  write_text(b_.dir / "f.txt", replaced(kLines, "l5", "G5"));
  ok(b_, {"seal", "-s", "gamma work", "--spec", "gamma", "--status", "complete"}, "agent-g");
  ok(b_, {"push"});
  ok(a_, {"pull"});
  ok(a_, {"spec", "cancel", "gamma"});
  ok(a_, {"push"});
  write_text(b_.dir / "notes.txt", "kept\n");
  ok(b_, {"seal", "-s", "kept work", "--spec", "kept", "--status", "complete"}, "agent-k");
  const RunResult told = ok(b_, {"pull"});
  EXPECT_TRUE(contains(told.out, "gamma — field 'lifecycle_state': local='active' remote='cancelled'")) << told.out;
  const std::string head = git(b_, "rev-parse HEAD");
  const RunResult refused = run(b_, {"finish", "--yes"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_TRUE(contains(refused.err, "withdrawn spec(s) gamma")) << refused.err;
  EXPECT_EQ(git(b_, "rev-parse HEAD"), head);

  ok(a_, {"spec", "reopen", "gamma"});
  ok(a_, {"push"});
  ok(b_, {"pull"});
  const nlohmann::json gamma = nlohmann::json::parse(read_text(b_.dir / ".zorv/specs/gamma.json"));
  EXPECT_EQ(gamma.value("lifecycle_state", ""), "cancelled") << gamma.dump();
  const RunResult kept_cancel = ok(a_, {"pull"});
  EXPECT_TRUE(contains(kept_cancel.out, "gamma — field 'lifecycle_state': local='active' remote='cancelled'"))
      << kept_cancel.out;
  write_text(b_.dir / "f.txt", kLines);
  ok(b_, {"seal", "-s", "back out the cancelled work"});
  ok(b_, {"finish", "--yes"});
  EXPECT_EQ(git(b_, "show HEAD:f.txt"), kLines);
  EXPECT_EQ(git(b_, "show HEAD:notes.txt"), "kept\n");
  ok(b_, {"push"});

  const RunResult took = ok(a_, {"pull"});
  EXPECT_TRUE(contains(took.out, "kept — field 'commit_state': local='uncommitted' remote='committed'")) << took.out;
  const nlohmann::json kept = nlohmann::json::parse(read_text(a_.dir / ".zorv/specs/kept.json"));
  EXPECT_EQ(kept.value("commit_state", ""), "committed");
  EXPECT_EQ(kept.value("commit_hash", ""), git(b_, "rev-parse HEAD").substr(0, 40));
  const nlohmann::json on_a = nlohmann::json::parse(read_text(a_.dir / ".zorv/specs/gamma.json"));
  EXPECT_EQ(on_a.value("lifecycle_state", ""), "cancelled") << on_a.dump();
  EXPECT_FALSE(on_a.contains("commit_state")) << on_a.dump();
  expect_sound();
}

// Decisions on one machine survive the other machine's later work: A's
// reopen stands although B, which still had the spec complete, edited it
// afterwards; when B, not knowing of A's cancel, finishes the cancelled
// spec, its commit is not taken in with the cancel (B's next pull names
// that), so A's finish does not commit the withdrawn work with the next
// spec's; and the spec B's finish cancelled as an orphan (B's copy had no
// seal of it) stays A's sealed work.
TEST_F(MachinesJourney, AReopenOrACancelIsNotUndoneByTheOtherMachinesLaterWork) {
  for (const char* id : {"delta", "eps", "kept"}) ok(a_, {"spec", "add", "--id", id, "--title", id});
  ok(a_, {"push"});
  ok(b_, {"pull"});
  write_text(b_.dir / "f.txt", replaced(kLines, "l5", "D5"));
  ok(b_, {"seal", "-s", "delta work", "--spec", "delta", "--status", "complete"}, "agent-d");
  write_text(b_.dir / "e.txt", "eps\n");
  ok(b_, {"seal", "-s", "eps work", "--spec", "eps", "--status", "complete"}, "agent-e");
  ok(b_, {"push"});
  ok(a_, {"pull"});
  ok(a_, {"spec", "reopen", "delta"});
  ok(a_, {"push"});
  ok(b_, {"spec", "update", "delta", "--file-scope", "src/"});
  const RunResult reopened = ok(b_, {"pull"});
  EXPECT_TRUE(contains(reopened.out, "delta — field 'status': local='complete' remote='in-progress'"))
      << reopened.out;
  ok(b_, {"push"});
  ok(a_, {"pull"});
  for (const Machine* m : {&a_, &b_}) {
    const nlohmann::json delta = nlohmann::json::parse(read_text(m->dir / ".zorv/specs/delta.json"));
    EXPECT_EQ(delta.value("status", ""), "in-progress") << delta.dump();
  }

  ok(a_, {"spec", "cancel", "eps"});
  ok(a_, {"push"});
  write_text(a_.dir / "notes.txt", "kept\n");
  ok(a_, {"seal", "-s", "kept work", "--spec", "kept", "--status", "complete"}, "agent-k");
  ok(b_, {"finish", "--yes"});
  EXPECT_EQ(git(b_, "show HEAD:e.txt"), "eps\n");
  ok(b_, {"push"});
  const RunResult told = ok(a_, {"pull"});
  EXPECT_TRUE(contains(told.out, "kept — field 'lifecycle_state': local='active' remote='cancelled'")) << told.out;
  const nlohmann::json eps = nlohmann::json::parse(read_text(a_.dir / ".zorv/specs/eps.json"));
  EXPECT_EQ(eps.value("lifecycle_state", ""), "cancelled") << eps.dump();
  EXPECT_FALSE(eps.contains("commit_state")) << eps.dump();
  const nlohmann::json kept = nlohmann::json::parse(read_text(a_.dir / ".zorv/specs/kept.json"));
  EXPECT_FALSE(kept.contains("lifecycle_state")) << kept.dump();

  const std::string head = git(a_, "rev-parse HEAD");
  const RunResult refused = run(a_, {"finish", "--yes"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_TRUE(contains(refused.err, "withdrawn spec(s) eps")) << refused.err;
  EXPECT_EQ(git(a_, "rev-parse HEAD"), head);
  fs::remove(a_.dir / "e.txt");
  ok(a_, {"seal", "-s", "back out the cancelled work"});
  ok(a_, {"finish", "--yes"});
  EXPECT_EQ(git(a_, "show HEAD:notes.txt"), "kept\n");
  EXPECT_TRUE(contains(git(a_, "show HEAD:e.txt"), "fatal")) << git(a_, "show HEAD:e.txt");
  ok(a_, {"push"});
  // B keeps the commit it made of its own, and is told the spec stays
  // cancelled without it elsewhere.
  const RunResult on_b = ok(b_, {"pull"});
  EXPECT_TRUE(contains(on_b.out, "eps — field 'commit_state': local='committed' remote='uncommitted'")) << on_b.out;
  const nlohmann::json eps_b = nlohmann::json::parse(read_text(b_.dir / ".zorv/specs/eps.json"));
  EXPECT_EQ(eps_b.value("lifecycle_state", ""), "cancelled") << eps_b.dump();
  EXPECT_EQ(eps_b.value("commit_state", ""), "committed") << eps_b.dump();
  expect_sound();
}

// A restores its main to an earlier seal after pushing: the remote only
// moves forward, so the push is refused as behind (not as a fork), and the
// way it names puts the restored files in a seal B pulls.
TEST_F(MachinesJourney, ARestoreOnOneMachineReachesTheOtherAsASealOnTop) {
  const std::string before = read_text(a_.dir / ".zorv/workspaces/main/HEAD");
  write_text(a_.dir / "f.txt", replaced(kLines, "l1", "bad"));
  ok(a_, {"seal", "-s", "bad change"});
  ok(a_, {"push"});
  ok(b_, {"pull"});
  ASSERT_EQ(read_text(b_.dir / "f.txt"), replaced(kLines, "l1", "bad"));

  ok(a_, {"restore", before.substr(0, 12), "--force"});
  ASSERT_EQ(read_text(a_.dir / "f.txt"), kLines);
  const std::string remote_head = read_text(space_ / "share/HEAD");
  const RunResult refused = run(a_, {"push"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.err, "is an earlier seal of the remote's history (a restore took it back)"))
      << refused.err;
  EXPECT_TRUE(contains(refused.err, "`zorv restore " + remote_head.substr(0, 12) + "`")) << refused.err;
  EXPECT_FALSE(contains(refused.err, "forks")) << refused.err;

  const std::string kept = read_text(a_.dir / "f.txt");
  ok(a_, {"restore", remote_head.substr(0, 12), "--force"});
  write_text(a_.dir / "f.txt", kept);
  ok(a_, {"seal", "-s", "take the bad change back"});
  ok(a_, {"push"});
  ok(b_, {"pull"});
  EXPECT_EQ(read_text(b_.dir / "f.txt"), kLines);
  ok(a_, {"finish", "--yes"});
  EXPECT_EQ(git(a_, "show HEAD:f.txt"), kLines);
  expect_sound();
}

// Two machines of a project set up without integrations, whose .gitignore
// lists no workspaces: A's first seal pushed, B a copy of A.
class MachinesBareJourney : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(a);
    write_text(a / "f.txt", kLines);
    write_text(a / ".gitignore", "*.log\n");
    zorv(a, home_a, {"init", "--bare", "--yes"});
    zorv(a, home_a, {"seal", "-s", "base"});
    zorv(a, home_a, {"remote", "init", (space.path() / "share").string()});
    zorv(a, home_a, {"remote", "add", "origin", (space.path() / "share").string()});
    zorv(a, home_a, {"push"});
    fs::copy(a, b, fs::copy_options::recursive);
  }
  static RunResult zorv(const fs::path& dir, const TempDir& home, const std::vector<std::string>& args) {
    RunResult r = run_zorv(args, dir, home.path());
    EXPECT_EQ(r.status, 0) << dir.filename() << " " << args[0] << "\n" << r.out << r.err;
    return r;
  }

  TempDir space;
  TempDir home_a;
  TempDir home_b;
  const fs::path a = space.path() / "a";
  const fs::path b = space.path() / "b";
};

// A project set up without integrations has no .gitignore entry for task
// workspaces until its first task writes one: that change is zorv's own,
// so pulls the other machine's seals go on and the entry stays.
TEST_F(MachinesBareJourney, ATasksOwnGitignoreEntryLetsPullsGoOn) {
  zorv(a, home_a, {"task", "--id", "t1", "Task one"});
  const std::string with_entry = read_text(a / ".gitignore");
  ASSERT_NE(with_entry, "*.log\n");

  for (const char* line : {"l2", "l7"}) {
    write_text(b / "f.txt", replaced(read_text(b / "f.txt"), line, std::string(line) + "b"));
    zorv(b, home_b, {"seal", "-s", std::string("edit ") + line});
    zorv(b, home_b, {"push"});
    EXPECT_TRUE(contains(zorv(a, home_a, {"pull"}).out, "HEAD updated"));
    EXPECT_EQ(read_text(a / "f.txt"), read_text(b / "f.txt"));
    EXPECT_EQ(read_text(a / ".gitignore"), with_entry);
  }
  // A person's own edit of the file still holds the pull up.
  write_text(a / ".gitignore", with_entry + "*.tmp\n");
  write_text(b / "f.txt", replaced(read_text(b / "f.txt"), "l9", "l9b"));
  zorv(b, home_b, {"seal", "-s", "edit l9"});
  zorv(b, home_b, {"push"});
  const RunResult held = run_zorv({"pull"}, a, home_a.path());
  EXPECT_EQ(held.status, 1) << held.out << held.err;
  EXPECT_TRUE(contains(held.err, "1 unsealed change(s)")) << held.err;
  zorv(a, home_a, {"seal", "-s", "ignore rules"});
  EXPECT_TRUE(contains(zorv(a, home_a, {"verify", "--all-chains"}).out, "ALL CHAINS VALID"));
}

// The same entry in a workspace's own .gitignore, pulled into from inside
// the workspace: it is put back there, and the project's file is left as
// it was.
TEST_F(MachinesBareJourney, AWorkspacesOwnGitignoreEntryStaysInTheWorkspace) {
  zorv(a, home_a, {"workspace", "create", "w1"});
  const fs::path w1 = a / ".zorv/ws/w1";
  ASSERT_EQ(read_text(w1 / ".gitignore"), "*.log\n");
  const std::string with_entry = "*.log\n\n# zorv workspace directories\nworkspaces/\n";
  write_text(w1 / ".gitignore", with_entry);
  write_text(b / "f.txt", replaced(kLines, "l2", "l2b"));
  zorv(b, home_b, {"seal", "-s", "edit l2"});
  zorv(b, home_b, {"push"});
  EXPECT_TRUE(contains(zorv(w1, home_a, {"pull"}).out, "HEAD updated"));
  EXPECT_EQ(read_text(w1 / "f.txt"), replaced(kLines, "l2", "l2b"));
  EXPECT_EQ(read_text(w1 / ".gitignore"), with_entry);
  EXPECT_EQ(read_text(a / ".gitignore"), "*.log\n");
}

}  // namespace
}  // namespace zorv::testing
