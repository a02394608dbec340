// End-to-end: a team's specs through their lifecycle — proposals decided
// after the work moved on, agents held to their scopes, specs done, closed
// and reopened. Each refusal must leave the state directory as it was, say
// what was wrong and name a next step that works at that point.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/team_project.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class TeamLifecycle : public TeamProjectTest {
 protected:
  void SetUp() override {
    write_text(proj_ / "src" / "core.txt", "core\n");
    write_text(proj_ / "docs" / "guide.txt", "guide\n");
    start_project();
  }

  // The state directory without what any opening or refusal may add: the
  // event log, the history and claims caches, the last-opened stamp, and
  // contents a refused seal had stored already (no record names them).
  std::map<std::string, std::string> recorded_state() {
    std::map<std::string, std::string> files = files_below(proj_ / ".zorv");
    std::erase_if(files, [](const auto& file) {
      return file.first == "security/events.jsonl" || file.first.starts_with("history-cache") ||
             file.first == "spec-claims" || file.first == "version.toml" ||
             file.first.starts_with("objects/");
    });
    return files;
  }

  nlohmann::json spec_record(const std::string& id) {
    return nlohmann::json::parse(read_text(proj_ / ".zorv" / "specs" / (id + ".json")));
  }

  std::string newest_proposal() {
    const RunResult listed = ok({"finish", "--proposals"});
    const std::size_t at = listed.out.find("ID: ");
    EXPECT_NE(at, std::string::npos) << listed.out;
    return listed.out.substr(at + 4, listed.out.find('\n', at) - at - 4);
  }
};

// A proposal accepted after its specs reached git another way would commit
// whatever else is in the tree under its message, while the specs whose work
// that is stay uncommitted in their records. It is refused; the hint's way on
// (reject, propose again once work is done) ends with every spec committed.
TEST_F(TeamLifecycle, AProposalOvertakenByFinishIsRefusedAndItsHintLeadsOn) {
  for (const std::string id : {"alpha", "beta"}) {
    const fs::path ws = task(id);
    write_text(ws / "src" / (id + ".txt"), id + "\n");
    seal_in(ws, id, id + " work", true);
  }
  ok({"converge-workspaces"});
  ok({"finish", "--propose"});
  const std::string stale = newest_proposal();
  ok({"finish", "-y"});  // the lead commits directly meanwhile
  const std::string committed = git("rev-parse HEAD");

  // A third agent's work, not done yet, sits in the main tree.
  ok({"spec", "add", "--id", "gamma", "Gamma"});
  write_text(proj_ / "src" / "gamma.txt", "gamma half done\n");
  ok({"seal", "-s", "gamma started", "--spec", "gamma"}, {}, "agent-gamma");

  const auto before = recorded_state();
  const RunResult refused = run({"finish", "--accept", stale});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_TRUE(contains(refused.err, "proposal '" + stale + "'")) << refused.err;
  EXPECT_TRUE(contains(refused.err, "alpha, beta")) << refused.err;
  EXPECT_TRUE(contains(refused.err, "zorv finish --reject " + stale)) << refused.err;
  EXPECT_EQ(recorded_state(), before);
  EXPECT_EQ(git("rev-parse HEAD"), committed);
  EXPECT_EQ(spec_record("gamma").value("commit_state", "uncommitted"), "uncommitted");

  ok({"finish", "--reject", stale});
  ok({"spec", "done", "gamma"}, {}, "agent-gamma");
  ok({"finish", "--propose"});
  ok({"finish", "--accept", newest_proposal()});
  EXPECT_EQ(git("show HEAD:src/gamma.txt"), "gamma half done\n");
  EXPECT_EQ(spec_record("gamma").value("commit_state", ""), "committed");
  EXPECT_TRUE(contains(ok({"status", "--format", "human"}).out, "committed")) ;
  EXPECT_EQ(git("status --porcelain --untracked-files=no"), "");
}

// Refusals a team meets in a spec's life, each leaving the state as it was
// and naming commands that then work.
TEST_F(TeamLifecycle, ScopeAndLifecycleRefusalsNameAWayOn) {
  ok({"agent", "register", "agent-src", "--scope", "src/**"});
  ok({"spec", "add", "--id", "tidy", "Tidy"});
  write_text(proj_ / "src" / "core.txt", "core tidied\n");
  write_text(proj_ / "docs" / "guide.txt", "guide rewritten\n");

  auto before = recorded_state();
  const RunResult outside = run({"seal", "-s", "tidy", "--spec", "tidy", "--enforce-scope"}, {}, "agent-src");
  EXPECT_EQ(outside.status, 1) << outside.out << outside.err;
  EXPECT_TRUE(contains(outside.err, "docs/guide.txt")) << outside.err;
  EXPECT_TRUE(contains(outside.err, "zorv seal --paths")) << outside.err;
  EXPECT_TRUE(contains(outside.err, "zorv agent scope")) << outside.err;
  EXPECT_EQ(recorded_state(), before);
  // The hint's first way: seal only what lies in scope; the rest stays.
  ok({"seal", "-s", "tidy", "--spec", "tidy", "--enforce-scope", "--paths", "src/core.txt"}, {},
     "agent-src");
  ok({"agent", "show", "agent-src"});
  EXPECT_TRUE(contains(ok({"state"}).out, "docs/guide.txt"));
  // The hint's other way: the lead widens the scope, and the rest is sealed.
  ok({"agent", "scope", "agent-src", "--add", "docs/**"});
  ok({"seal", "-s", "guide", "--spec", "tidy", "--enforce-scope"}, {}, "agent-src");

  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> refusals = {
      {{"spec", "reopen", "tidy"}, "can only reopen completed specs"},
      {{"spec", "complete", "tidy"}, "status must be 'complete'"},
  };
  for (const Case& c : refusals) {
    before = recorded_state();
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1] << ": " << r.out << r.err;
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(contains(r.err, "zorv spec show")) << r.err;
    EXPECT_EQ(recorded_state(), before) << c.args[1];
  }
  // An agent holding two specs is told how to name one: by position.
  ok({"spec", "add", "--id", "notes", "Notes"});
  ok({"spec", "claim", "notes"}, {}, "agent-src");
  before = recorded_state();
  const RunResult two = run({"spec", "done"}, {}, "agent-src");
  EXPECT_EQ(two.status, 1) << two.out << two.err;
  EXPECT_TRUE(contains(two.err, "notes, tidy")) << two.err;
  EXPECT_TRUE(contains(two.err, "hint: name the spec to complete: `zorv spec done <id>`")) << two.err;
  EXPECT_EQ(recorded_state(), before);
  ok({"spec", "status"});
  ok({"spec", "done", "notes"}, {}, "agent-src");

  ok({"spec", "show", "tidy"});
  ok({"spec", "done", "tidy"}, {}, "agent-src");
  ok({"spec", "complete", "tidy"});
  ok({"spec", "reopen", "tidy"});
  EXPECT_EQ(spec_record("tidy").value("status", ""), "in-progress");
  ok({"verify", "--all-chains"});
}

// A cancelled spec's work is withdrawn: marking it done is refused without
// a trace (no final seal either), a seal on it is kept but leaves it
// unfinished, and finish commits no record of it. The spec that replaces
// it, as the refusal says, goes the whole way.
TEST_F(TeamLifecycle, ACancelledSpecIsNeverMadeDoneOrCommitted) {
  ok({"spec", "add", "--id", "dropped", "Dropped"});
  write_text(proj_ / "src" / "core.txt", "core half changed\n");
  ok({"seal", "-s", "started", "--spec", "dropped"}, {}, "agent-a");
  ok({"spec", "cancel", "dropped"});

  const auto before = recorded_state();
  for (const std::string& agent : {std::string(), std::string("agent-a")}) {
    const RunResult refused = run({"spec", "done", "dropped", "-s", "finished"}, {}, agent);
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_TRUE(contains(refused.err, "spec 'dropped' is Cancelled")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "`zorv spec add`")) << refused.err;
    EXPECT_EQ(recorded_state(), before);
  }
  // Nor is it the work anyone holds when no spec is named.
  const std::vector<std::pair<std::string, std::string>> unnamed = {
      {"agent-a", "no spec claimed"}, {"", "no active specs to complete"}};
  for (const auto& [agent, says] : unnamed) {
    const RunResult refused = run({"spec", "done"}, {}, agent);
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_TRUE(contains(refused.err, says)) << refused.err;
    EXPECT_EQ(recorded_state(), before);
  }
  // Claiming it is allowed, but says what the claim does not give.
  const RunResult claimed = ok({"spec", "claim", "dropped", "--agent", "agent-a"});
  EXPECT_TRUE(contains(claimed.err, "spec 'dropped' is Cancelled: seals do not fall back on it"))
      << claimed.err;
  write_text(proj_ / "src" / "core.txt", "core changed\n");
  ok({"seal", "-s", "more", "--spec", "dropped", "--status", "complete"}, {}, "agent-a");
  EXPECT_EQ(spec_record("dropped").value("status", ""), "in-progress");
  EXPECT_EQ(spec_record("dropped").value("lifecycle_state", ""), "cancelled");

  ok({"spec", "add", "--id", "redo", "Redo"});
  write_text(proj_ / "docs" / "guide.txt", "guide redone\n");
  ok({"seal", "-s", "redone", "--spec", "redo"}, {}, "agent-a");
  ok({"spec", "done", "redo"}, {}, "agent-a");
  // Main still holds the cancelled spec's work, which a commit of main's
  // tree would take: finish refuses, naming it, until it is backed out.
  const auto held = recorded_state();
  const RunResult holding = run({"finish", "--yes"});
  EXPECT_EQ(holding.status, 1) << holding.out << holding.err;
  EXPECT_TRUE(contains(holding.err, "main holds work of withdrawn spec(s) dropped, which finish would commit: "
                                    "src/core.txt"))
      << holding.err;
  EXPECT_EQ(recorded_state(), held);
  write_text(proj_ / "src" / "core.txt", "core\n");
  ok({"seal", "-s", "back out the dropped work"});
  const RunResult finished = ok({"finish", "--yes"});
  EXPECT_TRUE(contains(finished.out, "1 spec(s) marked as committed.")) << finished.out;
  EXPECT_EQ(spec_record("redo").value("commit_state", ""), "committed");
  EXPECT_EQ(spec_record("dropped").value("commit_state", "uncommitted"), "uncommitted");
  EXPECT_EQ(git("show HEAD:src/core.txt"), "core\n");
  EXPECT_EQ(git("show HEAD:docs/guide.txt"), "guide redone\n");

  // A spec cancelled once complete can be reopened, as the refusal says,
  // and then done.
  ok({"spec", "add", "--id", "late", "Late"});
  ok({"spec", "done", "late"});
  ok({"spec", "cancel", "late"});
  // Complete but cancelled is withdrawn: finish commits none of it, and no
  // status update makes a cancelled spec complete behind the refusal above.
  const RunResult skipped = ok({"finish", "--yes"});
  EXPECT_FALSE(contains(skipped.out, "late")) << skipped.out;
  EXPECT_EQ(spec_record("late").value("commit_state", "uncommitted"), "uncommitted");
  const auto cancelled_state = recorded_state();
  const RunResult updated = run({"spec", "update", "dropped", "--status", "complete"});
  EXPECT_EQ(updated.status, 1) << updated.out << updated.err;
  EXPECT_TRUE(contains(updated.err, "spec 'dropped' is Cancelled")) << updated.err;
  EXPECT_EQ(recorded_state(), cancelled_state);
  const RunResult refused = run({"spec", "done", "late"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_TRUE(contains(refused.err, "reopen it with `zorv spec reopen late`")) << refused.err;
  ok({"spec", "reopen", "late"});
  ok({"spec", "done", "late"});
  EXPECT_EQ(spec_record("late").value("lifecycle_state", "active"), "active");
  EXPECT_EQ(spec_record("late").value("status", ""), "complete");
}

// A task cancelled after its agent sealed it in its workspace: its work is
// withdrawn, so no convergence of the workspaces carries it into main and
// finish commits none of it, keeping the workspace for a reopen. A
// workspace that holds withdrawn work beside other work cannot be taken
// apart and refuses the convergence, naming the spec.
TEST_F(TeamLifecycle, ACancelledTasksWorkspaceWorkNeverReachesGit) {
  const fs::path keep = task("keep");
  const fs::path drop = task("drop");
  write_text(keep / "src" / "core.txt", "kept\n");
  seal_in(keep, "keep", "kept work", true);
  write_text(drop / "docs" / "guide.txt", "dropped\n");
  seal_in(drop, "drop", "dropped work", true);
  ok({"spec", "cancel", "drop"});

  const RunResult converged = ok({"converge-workspaces", "--dry-run", "--format", "human"});
  EXPECT_TRUE(contains(converged.out, "workspace 'drop' holds only the work of withdrawn spec(s) drop"))
      << converged.out;
  const RunResult finished = ok({"finish", "--yes"});
  EXPECT_TRUE(contains(finished.err, "kept")) << finished.err;
  EXPECT_EQ(git("show HEAD:src/core.txt"), "kept\n");
  EXPECT_EQ(git("show HEAD:docs/guide.txt"), "guide\n");
  EXPECT_EQ(read_text(proj_ / "docs" / "guide.txt"), "guide\n");
  EXPECT_EQ(read_text(drop / "docs" / "guide.txt"), "dropped\n");
  EXPECT_FALSE(fs::exists(keep));

  // Other work sealed beside it in the same workspace.
  ok({"spec", "add", "--id", "more", "More"});
  write_text(drop / "src" / "core.txt", "more\n");
  ok({"seal", "-s", "more work", "--spec", "more", "--status", "complete"}, drop, "agent-more");
  const RunResult refused = run({"finish", "--yes"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_TRUE(contains(refused.out + refused.err, "holds the work of withdrawn spec(s) drop beside other work"))
      << refused.out << refused.err;
  EXPECT_EQ(git("show HEAD:docs/guide.txt"), "guide\n");
  EXPECT_TRUE(contains(ok({"verify", "--all-chains"}).out, "ALL CHAINS VALID"));
}

// Work converge-all took into main before its spec was cancelled is the
// cancelled spec's however main got it: as merged, rewritten around it by
// a later convergence, or brought back by the specs' merge from a
// workspace made while main held it. Finish refuses each time before it
// writes or commits anything; backed out in main and in that workspace, it
// commits the rest.
TEST_F(TeamLifecycle, ACancelledSpecsMergedWorkIsCaughtHoweverMainHoldsIt) {
  const std::string lines = "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\n";
  write_text(proj_ / "src" / "core.txt", lines);
  ok({"seal", "-s", "nine lines"});
  const auto edit = [](const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = read_text(file);
    text.replace(text.find(from), from.size(), to);
    write_text(file, text);
  };
  for (const auto& [id, line] : std::vector<std::pair<std::string, std::string>>{{"drop", "l1"}, {"keep", "l5"}}) {
    const fs::path ws = task(id);
    edit(ws / "src" / "core.txt", line, id);
    seal_in(ws, id, id + " work", true);
  }
  ok({"converge-all", "--apply"});
  ok({"spec", "cancel", "drop"});
  const fs::path later = task("later");  // made while main holds drop's line
  edit(later / "src" / "core.txt", "l9", "later");
  seal_in(later, "later", "later work", true);

  const auto refused = [&](const std::string& step) {
    const std::string head = git("rev-parse HEAD");
    const std::string main_file = read_text(proj_ / "src" / "core.txt");
    const RunResult r = run({"finish", "--yes"});
    EXPECT_EQ(r.status, 1) << step << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "main holds work of withdrawn spec(s) drop, which finish would commit: src/core.txt"))
        << step << "\n" << r.err;
    EXPECT_EQ(git("rev-parse HEAD"), head) << step;
    EXPECT_EQ(read_text(proj_ / "src" / "core.txt"), main_file) << step;
  };
  refused("as merged");
  ok({"converge-workspaces"});
  ASSERT_EQ(read_text(proj_ / "src" / "core.txt"), "drop\nl2\nl3\nl4\nkeep\nl6\nl7\nl8\nlater\n");
  refused("rewritten by a later convergence");
  edit(proj_ / "src" / "core.txt", "drop", "l1");
  ok({"seal", "-s", "back out the dropped line"});
  refused("brought back from the later workspace");
  edit(later / "src" / "core.txt", "drop", "l1");
  seal_in(later, "later", "later without the dropped line", true);
  ok({"finish", "--yes"});
  EXPECT_EQ(git("show HEAD:src/core.txt"), "l1\nl2\nl3\nl4\nkeep\nl6\nl7\nl8\nlater\n");
  EXPECT_EQ(spec_record("drop").value("commit_state", "uncommitted"), "uncommitted");
  EXPECT_TRUE(contains(ok({"verify", "--all-chains"}).out, "ALL CHAINS VALID"));
}

// An agent restores its bad seal away after converge-all took it into
// main: finish would commit the bad work as the spec's. It refuses, naming
// the file and the seal; once main is restored to before that convergence,
// finish merges the restored work and git gets it.
TEST_F(TeamLifecycle, WorkARestoreTookAwayAfterAConvergenceNeverReachesGit) {
  const std::string before_merge = read_text(proj_ / ".zorv/workspaces/main/HEAD");
  const fs::path a = task("a");
  const fs::path b = task("b");
  write_text(a / "src" / "core.txt", "core good\n");
  seal_in(a, "a", "good");
  const std::string good = read_text(proj_ / ".zorv/workspaces/a/HEAD");
  write_text(a / "src" / "core.txt", "core bad\n");
  seal_in(a, "a", "bad", true);
  write_text(b / "docs" / "guide.txt", "guide by b\n");
  seal_in(b, "b", "b work", true);
  ok({"converge-all", "--apply"});
  ASSERT_EQ(read_text(proj_ / "src" / "core.txt"), "core bad\n");
  ok({"restore", good, "--force"}, a);

  const auto state = recorded_state();
  const RunResult refused = run({"finish", "--yes"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_TRUE(contains(refused.err, "main holds work that a restore took away")) << refused.err;
  EXPECT_TRUE(contains(refused.err, "src/core.txt (seal ")) << refused.err;
  EXPECT_EQ(git("show HEAD:src/core.txt"), "core\n");
  EXPECT_EQ(recorded_state(), state);

  ok({"restore", before_merge, "--force"});
  ok({"finish", "--yes"});
  EXPECT_EQ(git("show HEAD:src/core.txt"), "core good\n");
  EXPECT_EQ(git("show HEAD:docs/guide.txt"), "guide by b\n");
  EXPECT_EQ(git("status --porcelain"), "");
  EXPECT_TRUE(contains(ok({"verify", "--all-chains"}).out, "ALL CHAINS VALID"));
}

// A spec without a title could be named by its id alone and shows as
// nothing in every list: plan, spec add and task refuse one, before any
// spec is written, and say what to give.
TEST_F(TeamLifecycle, BlankTitlesAreRefusedBeforeAnySpecIsWritten) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"plan", "Parser", ""}, "task 2 of 2 has a blank title"},
      {{"plan", " \t ", "Printer"}, "task 1 of 2 has a blank title"},
      {{"spec", "add", "   "}, "a spec title cannot be blank"},
      {{"spec", "add", "--id", "x", "--title", " "}, "a spec title cannot be blank"},
      {{"task", "--id", "t", " "}, "a spec title cannot be blank"},
  };
  const auto before = recorded_state();
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << ": " << r.out << r.err;
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_EQ(recorded_state(), before) << c.args[0];
  }
  EXPECT_FALSE(fs::exists(proj_ / "workspaces" / "t"));
  // A title with blanks around it is a title, kept as typed.
  ok({"plan", "  Parser  "});
}

}  // namespace
}  // namespace zorv::testing
