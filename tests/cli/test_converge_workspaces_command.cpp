// End-to-end runs of zorv converge-workspaces in throw-away projects whose
// workspaces were made with `zorv workspace create` and sealed in their own
// directories: the report in its forms, what an applied run writes into
// main, and the refusals.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store/hash.hpp"
#include "core/foundation/jsonio.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOne = "a\nb\nc\nONE\ne\nf\ng\n";
constexpr const char* kTwo = "a\nb\nc\nTWO\ne\nf\ng\n";

// Files to write; nullopt deletes.
using Edits = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Each test gets its own project and its own home directory, so no state passes between tests. The
// helpers build on each other: `workspace` creates and seals, `diverge` makes two conflicting
// workspaces, and `converge_json` or `run` then runs the command under test.
class ConvergeWorkspacesCommand : public ::testing::Test {
 protected:
  // Both files must be on disk before the git project is made and `init` runs, because workspaces
  // created later start from what main holds at that point.
  void SetUp() override {
    write_text(proj_ / "shared.txt", kSevenLines);
    write_text(proj_ / "other.txt", "x\n");
    ASSERT_TRUE(make_git_project(proj_.path()));
    ok({"init", "--yes"}, proj_.path());
  }

  // Passes the temporary home to each run, so the settings of whoever runs the tests play no part.
  // `cwd` matters as well: it decides which workspace a command such as `seal` works on.
  RunResult run(const std::vector<std::string>& args, const fs::path& cwd) {
    return run_zorv(args, cwd, home_.path());
  }
  RunResult run(const std::vector<std::string>& args) { return run(args, proj_.path()); }
  // Checks a setup step. ASSERT_EQ needs a void function and on failure returns from this helper
  // only, so the calling test carries on; args[0] names the command that failed.
  void ok(const std::vector<std::string>& args, const fs::path& cwd) {
    const RunResult r = run(args, cwd);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  void create(const std::string& name) { ok({"workspace", "create", name}, proj_.path()); }
  // Applies the edits and seals them from within `dir`, so the seal belongs to the workspace of
  // that directory; passing the project root seals in main. An empty string still writes an empty
  // file, since only nullopt deletes.
  void seal_in(const fs::path& dir, const Edits& edits) {
    for (const auto& [path, text] : edits) {
      if (text) {
        write_text(dir / path, *text);
      } else {
        fs::remove(dir / path);
      }
    }
    ok({"seal", "-s", "work"}, dir);
  }
  // A new workspace with `edits` sealed in its directory.
  void workspace(const std::string& name, const Edits& edits) {
    create(name);
    seal_in(ws_dir(name), edits);
  }
  // w1 and w2 changing the same line of shared.txt differently.
  void diverge() {
    workspace("w1", {{"shared.txt", kOne}});
    workspace("w2", {{"shared.txt", kTwo}});
  }
  // The JSON report; `status` 1 for a run that applied nothing.
  json::Json converge_json(std::vector<std::string> args, int status = 0) {
    // The command name has to come first, and the format flags go last so that callers can pass
    // names and options in between. `args` is taken by value because it is extended here.
    args.insert(args.begin(), "converge-workspaces");
    args.insert(args.end(), {"--format", "json"});
    const RunResult r = run(args);
    // A non-fatal check, so the report is still parsed after a wrong status. A run that applied
    // nothing exits with 1 but prints its report on stdout all the same.
    EXPECT_EQ(r.status, status) << r.err;
    return json::Json::parse(r.out);
  }

  fs::path state() const { return proj_ / ".zorv"; }
  fs::path ws_dir(const std::string& name) const { return state() / "ws" / name; }
  std::string file(const std::string& rel) const { return read_text(proj_ / rel); }
  std::string main_index() const {
    return read_text(state() / "workspaces" / "main" / "index.json");
  }
  // The hash main's index records for a path, read afresh on each call. A path without an entry
  // gives "", which the deletion test relies on to tell that the entry is gone.
  std::string index_hash(const std::string& rel) const {
    const json::Json index = json::Json::parse(main_index());
    return index["entries"].contains(rel) ? index["entries"][rel]["hash"].get<std::string>() : "";
  }
  std::string events() const { return read_text(state() / "security" / "events.jsonl"); }
  // Main's files, index and HEAD, to tell that a run changed none of them.
  std::string snapshot() const {
    // The parts are joined without separators because the result is only compared with another
    // snapshot. The event log is left out, so a run that merely logs events still counts as having
    // changed nothing.
    std::string s = main_index() + read_text(state() / "workspaces" / "main" / "HEAD");
    for (const char* f : {"shared.txt", "other.txt"}) {
      // A missing file becomes "-" instead of being read, so a deletion shows up as a difference.
      s += fs::exists(proj_ / f) ? file(f) : std::string("-");
    }
    return s;
  }

  TempDir proj_;
  TempDir home_;
};

TEST_F(ConvergeWorkspacesCommand, OnlyMainPrintsTheNoWorkspacesMessage) {
  // Only `json` gets the status object; `json-compact` prints the same sentence as `human`. Having
  // nothing to converge is a success with status 0 in all three forms.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--format", "human"}, "No non-main workspaces found to converge.\n"},
      {{"--format", "json"},
       "{\"status\":\"no_workspaces\",\"message\":\"No non-main workspaces found\"}\n"},
      {{"--format", "json-compact"}, "No non-main workspaces found to converge.\n"},
  };
  for (const auto& [flags, expected] : cases) {
    std::vector<std::string> args = {"converge-workspaces"};
    args.insert(args.end(), flags.begin(), flags.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected) << flags[1];
  }
}

TEST_F(ConvergeWorkspacesCommand, RefusedNamesLeaveMainAsItWas) {
  // w1 has to exist so that the third case fails on the name `../w1` and not on the valid name
  // before it.
  create("w1");
  const std::string before = snapshot();
  // In the second case the unknown name is reported although `main` is refused too. The third
  // gives only the start of the message, which is why the loop compares with starts_with.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"main"},
       "error: invalid input: cannot converge 'main' into itself — specify non-main workspaces "
       "to merge\n"},
      {{"nope", "main"}, "error: invalid input: workspace 'nope' does not exist\n"},
      {{"w1", "../w1"}, "error: invalid input: "},
  };
  for (const auto& [names, expected] : cases) {
    std::vector<std::string> args = {"converge-workspaces", "--format", "human"};
    args.insert(args.end(), names.begin(), names.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << names.back();
    EXPECT_TRUE(r.err.starts_with(expected)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(snapshot(), before);
  // A refused call leaves no convergence event behind, so the names are checked before the start
  // of a run is logged.
  EXPECT_FALSE(contains(events(), "workspace_convergence"));
}

// A dry run with a conflict exits with 0, whereas the same merge without --dry-run exits with 1
// because it applied nothing.
TEST_F(ConvergeWorkspacesCommand, DryRunReportsWithoutWriting) {
  diverge();
  const std::string before = snapshot();
  const RunResult r = run({"converge-workspaces", "--dry-run", "--format", "human"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[dry-run] workspace convergence: 2 workspace(s) into main\n"
            "  strategy: three-way-merge, clean: no, applied: false\n"
            "\n"
            "  merge steps:\n"
            "    main <- w1: 1 auto-merged, 0 conflicts [clean]\n"
            "    main <- w2: 0 auto-merged, 1 conflicts [conflicts]\n"
            "\n"
            "  files changed: 1\n"
            "    shared.txt\n"
            "\n"
            "  conflicts:\n"
            "    shared.txt (workspace w2)\n"
            "\n"
            "  An apply would write nothing to main, and these conflicts are not kept for zorv resolve.\n"
            "  Run zorv converge-all --apply: it merges the same spec work language-aware and keeps what it\n"
            "  cannot settle for zorv resolve.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(snapshot(), before);

  // The output is captured rather than shown on a terminal, so colour has to be forced through the
  // environment. Code 36 is cyan, 31 red and 32 green; the values are coloured, not their labels.
  const RunResult coloured =
      run_zorv({"converge-workspaces", "--dry-run", "--format", "human"}, proj_.path(),
               home_.path(), {.env = {{"CLICOLOR_FORCE", "1"}}});
  EXPECT_TRUE(contains(coloured.out,
                       "  strategy: \x1b[36mthree-way-merge\x1b[0m, clean: \x1b[31mno\x1b[0m, "
                       "applied: false\n"))
      << coloured.out;
  EXPECT_TRUE(contains(coloured.out,
                       "    main <- w1: 1 auto-merged, 0 conflicts [\x1b[32mclean\x1b[0m]\n"));
  EXPECT_TRUE(contains(coloured.out,
                       "    main <- w2: 0 auto-merged, 1 conflicts [\x1b[31mconflicts\x1b[0m]\n"));

  // Events are logged even for a dry run; the snapshot compared above does not cover the log.
  EXPECT_TRUE(contains(events(),
                       "Workspace convergence started: 2 workspaces into main, "
                       "strategy=three-way-merge"));
  EXPECT_TRUE(contains(events(),
                       "Workspace convergence completed: 2 workspaces, 1 auto-merged, "
                       "1 conflicts, clean=false"));
}

// The apply is all or nothing: w1's step merges cleanly, yet its change stays out of main too
// because w2's step conflicts.
TEST_F(ConvergeWorkspacesCommand, UnresolvedConflictWritesNothing) {
  diverge();
  const std::string before = snapshot();
  const json::Json report = converge_json({}, 1);  // every non-main workspace, in name order
  EXPECT_EQ(report["merge_order"], json::Json::parse(R"(["w1","w2"])"));
  EXPECT_EQ(report["strategy"], "three-way-merge");
  EXPECT_EQ(report["is_clean"], false);
  EXPECT_EQ(report["applied"], false);
  // Index 1 is w2's step, as the merges follow merge_order.
  EXPECT_EQ(report["merges"][1]["conflict_files"], json::Json::parse(R"(["shared.txt"])"));
  EXPECT_EQ(report["merges"][1]["clean"], false);
  // Escalations appear only under the `escalate` strategy; the default one leaves the key out
  // altogether instead of giving an empty list.
  EXPECT_FALSE(report.contains("escalations"));
  EXPECT_FALSE(report.contains("quality_report"));
  EXPECT_EQ(snapshot(), before);

  // Nothing applied is a failure; the text form names each conflicted file
  // with its workspace and the way on.
  const RunResult json_run = run({"converge-workspaces", "--format", "json"});
  EXPECT_EQ(json_run.err,
            "error: nothing was applied to main: 1 conflicted file(s) — run `zorv converge-all --apply`, then "
            "settle what it escalates with `zorv resolve`\n");
  const RunResult human = run({"converge-workspaces", "--format", "human"});
  EXPECT_EQ(human.status, 1);
  EXPECT_TRUE(human.out.ends_with("  conflicts:\n"
                                  "    shared.txt (workspace w2)\n"
                                  "\n"
                                  "  Nothing was applied to main, and these conflicts are not kept for zorv "
                                  "resolve.\n"
                                  "  Run zorv converge-all --apply: it merges the same spec work language-aware "
                                  "and keeps what it\n"
                                  "  cannot settle for zorv resolve.\n"))
      << human.out;
  EXPECT_FALSE(contains(human.out, "Seal the result")) << human.out;
  // The error on stderr does not depend on the format, so scripts and people get the same next
  // step.
  EXPECT_EQ(human.err, json_run.err);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ConvergeWorkspacesCommand, EscalateRecordsTheConflict) {
  diverge();
  const std::string before = snapshot();
  const json::Json report = converge_json({"w1", "w2", "--strategy", "escalate"}, 1);
  EXPECT_EQ(report["is_clean"], false);
  ASSERT_EQ(report["escalations"].size(), 1u);
  EXPECT_EQ(report["escalations"][0], json::Json::parse(R"({
    "file_path": "shared.txt",
    "reason": "workspace-conflict",
    "conflict_class": "overlapping-modification",
    "left_spec": "accumulated",
    "right_spec": "w2",
    "recommended_action": "Review conflicting changes in 'shared.txt' between accumulated and workspace 'w2'",
    "left_content": "a\nb\nc\nONE\ne\nf\ng\n",
    "right_content": "a\nb\nc\nTWO\ne\nf\ng\n",
    "base_object": ")" + hash_bytes(kSevenLines) + R"(",
    "left_object": ")" + hash_bytes(kOne) + R"(",
    "right_object": ")" + hash_bytes(kTwo) + R"(",
    "left_work": "main as converged so far",
    "right_work": "workspace 'w2'",
    "regions": [{"left_start": 4, "left_lines": 1, "right_start": 4, "right_lines": 1}]
  })"));
  EXPECT_EQ(snapshot(), before);
  // Only converge-all keeps escalations for resolve.
  EXPECT_FALSE(fs::exists(state() / "convergence" / "pending.json"));

  const RunResult human =
      run({"converge-workspaces", "--strategy", "escalate", "--format", "human"});
  EXPECT_EQ(human.status, 1);
  // Where the two disagree in each side's file and the way on, with no
  // bare reason code.
  EXPECT_TRUE(contains(human.out,
                       "\n  escalations: 1\n"
                       "    ✗ shared.txt: both sides changed the same lines\n"
                       "      left:  main as converged so far\n"
                       "      right: workspace 'w2'\n"
                       "      conflict 1: left line 4, right line 4\n"
                       "      next: zorv converge-all --apply keeps it for zorv resolve shared.txt\n"))
      << human.out;
  EXPECT_FALSE(contains(human.out, "workspace-conflict")) << human.out;
  // No dead end: the report names the command whose escalations resolve
  // works through, and resolve itself points there too.
  EXPECT_TRUE(contains(human.out,
                       "\n  Nothing was applied to main, and these conflicts are not kept for zorv resolve.\n"
                       "  Run zorv converge-all --apply: it merges the same spec work language-aware and keeps "
                       "what it\n  cannot settle for zorv resolve.\n"))
      << human.out;
  // Shows from the other command's side that nothing was stored: `resolve` finds no pending work
  // and still exits with 0.
  const RunResult resolve = run({"resolve"});
  EXPECT_EQ(resolve.status, 0);
  EXPECT_EQ(resolve.out, "No pending escalations. Run zorv converge-all --apply first.\n");
}

// The route the report points to: two task workspaces add a function each
// at the same place, which the line merge of converge-workspaces cannot
// join; converge-all (the agents trusted fully) joins them language-aware,
// and a later workspace convergence finds their work already in main
// instead of conflicting on it.
TEST_F(ConvergeWorkspacesCommand, ConvergeAllSettlesWhatItEscalatedAndNothingIsLeftToCarry) {
  // `head` ends in blank lines, so a new function fits exactly between it and `tail`. Both agents
  // insert at that one spot, and the pieces can be joined again in either order for the later
  // check.
  const std::string head = "def f():\n    return 1\n\n\n";
  const std::string tail = "def main():\n    print(f())\n";
  const std::string g = "def g():\n    return 2\n\n\n";
  const std::string h = "def h():\n    return 3\n\n\n";
  const std::string base = head + tail;
  write_text(proj_ / "calc.py", base);
  // calc.py has to be sealed in main before the tasks are made, so that both task workspaces share
  // it as their base.
  ok({"seal", "-s", "base", "--agent", "tester"}, proj_.path());
  for (const auto& [id, added] : {std::pair{"a", g}, std::pair{"b", h}}) {
    const std::string agent = std::string("agent-") + id;
    ok({"agent", "register", agent, "--trust-level", "full"}, proj_.path());
    ok({"task", std::string("Task ") + id, "--id", id}, proj_.path());
    // Task workspaces live under `workspaces/<id>` in the project root, not under `.zorv/ws` like
    // those made with `workspace create`, so `ws_dir` does not apply here.
    write_text(proj_ / "workspaces" / id / "calc.py", head + added + tail);
    ok({"seal", "-s", id, "--spec", id, "--status", "complete", "--agent", agent},
       proj_ / "workspaces" / id);
  }
  const json::Json escalated = converge_json({"--strategy", "escalate"}, 1);
  ASSERT_EQ(escalated["escalations"].size(), 1u) << escalated.dump();
  EXPECT_EQ(escalated["escalations"][0]["file_path"], "calc.py");
  EXPECT_EQ(file("calc.py"), base);

  const RunResult all = run({"converge-all", "--apply", "--format", "json"});
  ASSERT_EQ(all.status, 0) << all.err;
  ASSERT_EQ(json::Json::parse(all.out)["applied"], true) << all.out;
  const std::string both = file("calc.py");
  // Either order of the two functions is accepted, but each must appear exactly once, with the
  // surrounding code unchanged.
  ASSERT_TRUE(both == head + g + h + tail || both == head + h + g + tail) << both;
  const std::string merged_hash = index_hash("calc.py");

  // Zero conflicts alone would not be enough: zero auto-merged files shows that the second run
  // found nothing to carry over, and the unchanged text and hash show that it did not rewrite
  // main.
  for (const char* strategy : {"three-way-merge", "escalate"}) {
    const json::Json again = converge_json({"--strategy", strategy});
    EXPECT_EQ(again["is_clean"], true) << strategy << ": " << again.dump();
    EXPECT_EQ(again["total_conflicts"], 0) << strategy;
    EXPECT_EQ(again["total_auto_merged"], 0) << strategy;
    EXPECT_FALSE(again.contains("escalations")) << strategy;
    EXPECT_EQ(file("calc.py"), both) << strategy;
    EXPECT_EQ(index_hash("calc.py"), merged_hash) << strategy;
  }
}

TEST_F(ConvergeWorkspacesCommand, MostRecentTakesTheLaterWorkspaceAndWarns) {
  diverge();
  const RunResult r =
      run({"converge-workspaces", "w1", "w2", "--strategy", "most-recent", "--format", "human"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "workspace convergence: 2 workspace(s) into main\n"
            "  strategy: most-recent, clean: yes, applied: true\n"
            "\n"
            "  merge steps:\n"
            "    main <- w1: 1 auto-merged, 0 conflicts [clean]\n"
            "    main <- w2: 0 auto-merged, 1 conflicts [clean]\n"
            "\n"
            "  files changed: 1\n"
            "    shared.txt\n"
            "\n"
            "  warnings:\n"
            "    shared.txt: Discarded 7 line(s) from accumulated in favor of workspace 'w2'\n"
            "\n"
            "  Changes applied to main workspace and sealed. Run zorv finish to commit the converged result.\n");
  EXPECT_EQ(file("shared.txt"), kTwo);
  EXPECT_EQ(index_hash("shared.txt"), hash_bytes(kTwo));
  // The run is clean and applied, but since it dropped lines it is logged as degraded with
  // severity warning.
  EXPECT_TRUE(contains(events(),
                       "\"severity\":\"warning\",\"event_type\":\"workspace_convergence_"
                       "degraded\",\"details\":\"Workspace convergence degraded: 2 "
                       "workspaces, 1 auto-merged, 1 conflicts, clean=true\""));
}

TEST_F(ConvergeWorkspacesCommand, MainsLaterSealAndAWorkspaceDeletionBothLand) {
  // The workspace must be created before main's next seal. Otherwise it would start from main's
  // new text, and there would be no two-sided merge to test.
  create("w1");
  // Main moves on after the workspace was made; the workspace changes
  // another line of the same file and deletes a file.
  seal_in(proj_.path(), {{"shared.txt", "MAIN\nb\nc\nd\ne\nf\ng\n"}});
  seal_in(ws_dir("w1"), {{"shared.txt", "a\nb\nc\nd\ne\nf\nWS\n"}, {"other.txt", std::nullopt}});
  // Read after main's own seal, so the comparison at the end covers the convergence alone.
  const std::string head = read_text(state() / "workspaces" / "main" / "HEAD");

  const json::Json report = converge_json({"w1"});
  EXPECT_EQ(report["is_clean"], true);
  EXPECT_EQ(report["applied"], true);
  EXPECT_EQ(report["files_changed"], json::Json::parse(R"(["other.txt","shared.txt"])"));
  EXPECT_EQ(file("shared.txt"), "MAIN\nb\nc\nd\ne\nf\nWS\n");
  EXPECT_EQ(index_hash("shared.txt"), hash_bytes("MAIN\nb\nc\nd\ne\nf\nWS\n"));
  EXPECT_FALSE(fs::exists(proj_ / "other.txt"));
  EXPECT_EQ(index_hash("other.txt"), "");
  // No seal is made and no head moves.
  EXPECT_EQ(read_text(state() / "workspaces" / "main" / "HEAD"), head);
}

TEST_F(ConvergeWorkspacesCommand, UnsealedEditInMainRefusesTheApply) {
  workspace("w1", {{"shared.txt", kOne}});
  write_text(proj_ / "shared.txt", "my own edit\n");
  // Taken after the unsealed edit, so the final comparison proves that the edit itself survives
  // the refusal. w1 changes the same file, so applying it would have overwritten that text.
  const std::string before = snapshot();
  const RunResult r = run({"converge-workspaces", "w1", "--format", "json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "'shared.txt' has changes that are not sealed")) << r.err;
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ConvergeWorkspacesCommand, RunInsideAWorkspaceWritesIntoMain) {
  workspace("w1", {{"shared.txt", kOne}});
  // The working directory is w1's own, yet the result has to land in the project's main; `file`
  // and `index_hash` both read from there.
  const RunResult r = run({"converge-workspaces", "w1", "--format", "json"}, ws_dir("w1"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file("shared.txt"), kOne);
  EXPECT_EQ(index_hash("shared.txt"), hash_bytes(kOne));
}

}  // namespace
}  // namespace zorv::testing
