// End-to-end runs of the project commands (init and install, status, push
// and pull, uninit and uninstall) in throw-away git projects, plus the
// pieces of their output that are hard to reach from outside.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/project_commands.hpp"
#include "core/integrations/hooks.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/records/remote.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/sync.hpp"
#include "core/repo/tasks.hpp"
#include "core/records/workspace.hpp"
#include "core/repo/lifecycle.hpp"
#include "core/repo/remotes.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Drives the zorv command line through run_zorv against a scratch project and checks the exit
// status, both output streams and the files left on disk. The Project fixture gives each test a
// committed git repository and a separate home directory under one TempDir, and StatusReport puts
// an initialised bare store on top. Commands that need a store must come after init, so tests
// build their state in order and later runs rely on earlier ones. Some steps open the same store
// through Repository, to prepare specs, tasks and remotes or to count seals. The rendering of sync
// results and the editing of .mcp.json are tested by direct calls.
constexpr std::string_view kWatchTemplate =
    "\n\n"
    "# Watch daemon configuration (uncomment to customize)\n"
    "# Run `zorv watch` to monitor agent activity in real time.\n"
    "# [watch]\n"
    "# interval = 5              # seconds between polls (min: 1)\n"
    "# auto_converge = true       # auto-converge overlapping seals\n"
    "# max_retries = 3            # max convergence retries (min: 1)\n"
    "# log_file = \".zorv/watch.log\"  # log file, relative to project root\n";
// Follows the watch template at the very end of config.toml. Apart from blank lines, both
// templates are TOML comments throughout, so they document settings without changing one. The
// comparison is byte for byte, so a change of wording or spacing has to be made here as well.
constexpr std::string_view kConvergenceTemplate =
    "\n"
    "# Convergence configuration (uncomment to customize)\n"
    "# Controls how seal-tree convergence fires when specs complete.\n"
    "# [convergence]\n"
    "# trigger = \"incremental\"       # \"incremental\" (on each spec completion) or \"deferred\" (only at "
    "finish)\n"
    "# surface_conflicts = true      # show conflicts immediately in watch output\n"
    "# strategy = \"escalate\"         # \"escalate\" (safe), \"three-way-merge\", or \"most-recent\" (lossy)\n";

// What init writes when the project has no .mcp.json yet, compared byte for byte. The removal test
// feeds the same text back in, which ties the two together: a file that holds just this entry is
// deleted, not rewritten.
constexpr std::string_view kOurMcpJson =
    "{\n  \"mcpServers\": {\n    \"zorv\": {\n      \"command\": \"zorv\",\n      \"args\": [\n"
    "        \"mcp-serve\"\n      ]\n    }\n  }\n}\n";

// With the given text on standard input, for the confirmation prompts.
RunResult run_with_input(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& home,
                         const std::string& input) {
  // Input given here is piped, so the command sees an answer but no terminal. Init and uninit
  // treat that differently: init declines even a "y", while uninit accepts it.
  return run_zorv(args, cwd, home, {.input = input});
}

// The tests depend on the directory being called proj, because status prints that name in its
// header. Other directories a test needs, such as a remote or a second project, go beside it under
// root_, so that they are not part of the project's own files.
class Project : public ::testing::Test {
 protected:
  // The directories have to exist before make_git_project runs, since each git call first changes
  // into the project and uses home_ as HOME.
  void SetUp() override {
    dir_ = root_ / "proj";
    home_ = root_ / "home";
    fs::create_directories(dir_);
    fs::create_directories(home_);
    make_git_project(dir_);
  }

  // Runs git with a fixed identity and without the system configuration, and with HOME in the
  // scratch area, so the settings of the machine cannot alter a commit. Standard error is folded
  // into the output so that a failure message shows why git stopped. A failed cd also gives a
  // non-zero status, and git is then not run. The path and home are put in single quotes for the
  // shell, so neither may contain one.
  std::string git(const fs::path& where, const std::string& args) {
    int status = 0;
    std::string out = run_capture("cd '" + where.string() + "' && GIT_CONFIG_NOSYSTEM=1 HOME='" + home_.string() +
                                      "' git -c user.name='Zorv Test' -c user.email=test@example.com " + args +
                                      " 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << args << ": " << out;
    return out;
  }

  // Inside the fixture this member hides a namespace function of the same name, so the tests here
  // get this set of files. It ends with everything committed, which gives init a baseline to
  // import and later edits something to differ from.
  void make_git_project(const fs::path& where) {
    // The branch name is set explicitly because the first init test expects "main @" in the
    // report, whatever default branch the installed git has.
    git(where, "init -q -b main");
    write_text(where / "src" / "app.py", "def main():\n    return 1\n");
    write_text(where / "README.md", "# demo\n");
    std::string bytes("bin\0\x01\x02\xff data", 14);
    write_text(where / "data.bin", bytes);
    git(where, "add -A");
    git(where, "commit -q -m initial");
  }

  RunResult run(const std::vector<std::string>& args) { return run_zorv(args, dir_, home_); }
  RunResult run_in(const fs::path& where, const std::vector<std::string>& args) {
    return run_zorv(args, where, home_);
  }

  // The files a seal of the whole project records: all but .git/ and .zorv/.
  std::size_t project_file_count() {
    // Counts on disk, independently of the store, so the number can be compared with the tracked
    // files uninit reports. It has to be taken while the generated files are still there.
    std::size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(dir_); it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      // The two names are skipped at the top level only; the same name deeper down would be
      // counted. Turning off the pending recursion must happen before the iterator advances,
      // otherwise it would descend into the directory just skipped.
      if (it.depth() == 0 && (name == ".git" || name == ".zorv")) {
        it.disable_recursion_pending();
      } else if (it->is_regular_file()) {
        ++n;
      }
    }
    return n;
  }

  // Opens the store afresh on each call, so it sees what the last command wrote. Only seals in the
  // log of HEAD count, and a log that cannot be read gives 0, which then fails the caller's
  // comparison.
  std::size_t seal_count(const fs::path& where) {
    auto repo = Repository::open_from_dir(where);
    EXPECT_TRUE(repo.has_value());
    auto log = head_log(*repo);
    return log ? log->size() : 0;
  }

  TempDir root_;
  fs::path dir_;
  fs::path home_;
};

// ---- init -----------------------------------------------------------------------------

TEST_F(Project, FirstInitReportsWhatItDidAndWritesItsFiles) {
  RunResult r = run({"init", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // What planning found comes first, then what init did.
  EXPECT_TRUE(r.out.starts_with("\nInitializing zorv in ")) << r.out;
  // The leading blank line and the two check marks are matched as one string, which fixes the
  // order as well: the store is reported before the git import.
  EXPECT_TRUE(contains(r.out, "\n\n✓ Initialized .zorv/\n✓ Imported git baseline (main @ ")) << r.out;
  EXPECT_TRUE(contains(r.out, " files, seal ")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n✓ Created .zorvignore\n"));
  EXPECT_TRUE(contains(r.out, "\n✓ Output format: toon\n"));
  EXPECT_TRUE(contains(r.out, "\n✓ Workflow: user mode (run `zorv finish` to promote completed work to git)\n"));
  EXPECT_TRUE(r.out.ends_with("\n\nReady. Agents in this directory will use zorv automatically.\n"));
  EXPECT_FALSE(contains(r.out, "Reinitialized"));
  // Both streams are joined so that a colour escape in either one fails the test.
  EXPECT_FALSE(contains(r.out + r.err, "\x1b[")) << "no colour when piped";

  // Only an integration that was written is reported as configured.
  const std::pair<std::string_view, std::string_view> integrations[] = {
      {"Claude Code hook: ", "Claude Code integration configured"},
      {"Codex hook: ", "Codex / OpenAI integration configured"},
      {"Generic hook: ", "Generic agent instructions created"}};
  for (const auto& [warning, configured] : integrations) {
    // Comparing two booleans for inequality demands exactly one of them. A warning on stderr with
    // no success line passes, and so does a success line with no warning; both together, or
    // neither, fail. The test therefore holds whether or not an integration can be set up on the
    // machine.
    EXPECT_NE(contains(r.err, warning), contains(r.out, configured)) << warning;
  }

  const std::string config = read_text(dir_ / ".zorv" / "config.toml");
  // Matching the end of the file proves that the two templates come last and in this order, while
  // leaving the generated settings above them free to change.
  EXPECT_TRUE(config.ends_with(std::string(kWatchTemplate) + std::string(kConvergenceTemplate)));
  EXPECT_TRUE(fs::exists(dir_ / ".zorv" / "gc" / "config.json"));
  EXPECT_EQ(read_text(dir_ / ".mcp.json"), kOurMcpJson);
  EXPECT_TRUE(contains(read_text(dir_ / ".gitignore"), "\n.zorv/\n"));
  // The git import and the post-init baseline.
  EXPECT_EQ(seal_count(dir_), 2u);
}

// The edit to app.py stands for uncommitted work that a second init finds. It must survive
// unchanged, be mentioned in the report, and not be met with advice that would throw it away.
TEST_F(Project, ReinitKeepsSealsAndGivesOnlySafeAdviceAboutDirtyFiles) {
  ASSERT_EQ(run({"init", "--yes"}).status, 0);
  const std::size_t before = seal_count(dir_);
  write_text(dir_ / "src" / "app.py", "def main():\n    return 2\n");

  RunResult r = run({"init", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\n\n✓ Reinitialized .zorv/ (seals preserved)\n✓ Git baseline already synced\n"))
      << r.out;
  // The first init also left files such as .mcp.json and .gitignore that were never committed, yet
  // the count is 1: only the edited app.py is reported.
  EXPECT_TRUE(contains(r.out, "⚠ Working directory has 1 file(s) changed since last git commit\n"));
  EXPECT_TRUE(contains(r.out, "  → These may be stale changes from a previous session\n"));
  EXPECT_TRUE(contains(r.out, "git stash"));
  EXPECT_FALSE(contains(r.out, "checkout")) << "advice must never discard uncommitted work";
  EXPECT_TRUE(contains(r.err, "notice: Reinitializing (--yes, preserving seals)\n"));
  // A lower bound, because reinitialising may add a seal but must not lose one.
  EXPECT_GE(seal_count(dir_), before);
  EXPECT_EQ(read_text(dir_ / "src" / "app.py"), "def main():\n    return 2\n");

  // The templates are not appended twice.
  const std::string config = read_text(dir_ / ".zorv" / "config.toml");
  // The first and last positions agree only if the heading does not occur twice. They would also
  // agree if it were missing, but the first init test already requires it to be there.
  EXPECT_EQ(config.find("# [watch]"), config.rfind("# [watch]"));
}

// Agreeing takes a terminal (the init dialogue tests answer there).
TEST_F(Project, ReinitWithoutYesIsCancelledWithoutATerminal) {
  ASSERT_EQ(run({"init", "--yes"}).status, 0);
  // Both answers are refused, so the "y" case shows that the missing terminal decides and not the
  // text that was piped in.
  for (const std::string answer : {"n\n", "y\n"}) {
    RunResult r = run_with_input({"init"}, dir_, home_, answer);
    EXPECT_EQ(r.status, 1) << answer;
    EXPECT_TRUE(contains(r.err, "error: Init cancelled — zorv already initialized.\n")) << r.err;
  }
}

TEST_F(Project, InitRefusesAWorkspacePointerItCannotFollow) {
  // This directory lies beside the project, not in it, so the pointer file is the only link to a
  // store. The parent it names does not exist.
  const fs::path ws = root_ / "ws";
  fs::create_directories(ws);
  ASSERT_TRUE(write_workspace_pointer(ws / ".zorv-workspace",
                                      WorkspacePointer{.parent = "/srv/parent/.zorv", .workspace = "feature"}));
  RunResult r = run_in(ws, {"init", "--yes"});
  EXPECT_EQ(r.status, 1);
  // Empty standard output shows that the refusal comes before the report starts, and the missing
  // .zorv below shows that nothing was created on the way.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: invalid input: " + (ws / ".zorv-workspace").string() +
                       " cannot be followed: it names workspace 'feature' of /srv/parent/.zorv, which "
                       "does not exist. Remove .zorv-workspace (git rm it if git tracks it); this directory "
                       "is then plain files\n");
  EXPECT_FALSE(fs::exists(ws / ".zorv"));

  // A pointer that does not parse is named too, not taken for nothing.
  write_text(ws / ".zorv-workspace", "this is = = not toml [");
  // The pointer is still checked with --bare, which leaves out integrations but not this refusal.
  RunResult again = run_in(ws, {"init", "--yes", "--bare"});
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_TRUE(contains(again.err, ".zorv-workspace")) << again.err;
  EXPECT_FALSE(fs::exists(ws / ".zorv"));
}

TEST_F(Project, InitErrorsAndVariants) {
  RunResult bad = run({"init", "--yes", "--profile", "tiny"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(contains(bad.err,
                       "error: invalid input: unknown GC profile: 'tiny'. Valid profiles: raspberry-pi, "
                       "development, production, enterprise\n"))
      << bad.err;
  // The profile is rejected after the store has been created, so the next run in this test is a
  // reinitialisation and needs --yes to get past the confirmation.
  EXPECT_TRUE(fs::exists(dir_ / ".zorv"));

  // JSON form: the record only; the first spec is still created.
  RunResult js = run({"init", "--yes", "--format", "json", "--spec", "login"});
  ASSERT_EQ(js.status, 0) << js.err;
  auto doc = json::Json::parse(js.out);
  // This checks key order as well as presence. "git_detected" sorts before "initialized", so the
  // first key can only be "initialized" if the parsed document keeps the order in which it was
  // written.
  EXPECT_EQ(doc.begin().key(), "initialized");
  EXPECT_EQ(doc["git_detected"], true);
  EXPECT_FALSE(contains(js.out, "spec: created"));
  EXPECT_TRUE(fs::exists(dir_ / ".zorv" / "specs" / "login.json"));

  // The same spec again fails after the report was printed.
  RunResult dup = run({"init", "--yes", "--spec", "login"});
  EXPECT_EQ(dup.status, 1);
  EXPECT_TRUE(contains(dup.out, "Ready. Agents"));
  EXPECT_TRUE(contains(dup.err, "already exists")) << dup.err;

  RunResult titled = run({"init", "--yes", "--spec", "signup", "--title", "Sign up flow"});
  EXPECT_EQ(titled.status, 0);
  EXPECT_TRUE(titled.out.ends_with("spec: created 'signup' (Sign up flow)\n")) << titled.out;
}

// Bare still imports the git history and appends the configuration templates. What it leaves out
// is the integration files, the .gitignore entry and the second seal, hence one seal here against
// two after a full init.
TEST_F(Project, BareInitWritesNoIntegrationsAndNoBaselineSeal) {
  RunResult r = run({"init", "--yes", "--bare"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(dir_ / ".mcp.json"));
  EXPECT_FALSE(fs::exists(dir_ / ".gitignore"));
  EXPECT_TRUE(read_text(dir_ / ".zorv" / "config.toml").ends_with(std::string(kConvergenceTemplate)));
  EXPECT_EQ(seal_count(dir_), 1u);  // the git import alone
}

TEST_F(Project, InstallIsInitWithYesAfterANotice) {
  // A store must already exist for this to prove anything: plain init would now be cancelled for
  // want of a terminal, so success shows that install implies --yes.
  ASSERT_EQ(run({"init", "--yes"}).status, 0);
  RunResult r = run({"install"});  // stdin is /dev/null: it must not ask
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("notice: `zorv install` is deprecated — use `zorv init` instead\n")) << r.err;
  EXPECT_TRUE(contains(r.out, "Reinitialized .zorv/ (seals preserved)"));
}

// ---- status ---------------------------------------------------------------------------

class StatusReport : public Project {
 protected:
  // The base setup has to run first, since init needs the project directory and its commit. A
  // fatal failure here keeps the test body from running on a store that was not made.
  void SetUp() override {
    Project::SetUp();
    ASSERT_EQ(run({"init", "--yes", "--bare"}).status, 0);
  }

  // `pending` in-progress rows and `complete` completed ones.
  void make_specs(int pending, int complete) {
    // Writes the specs through the library, so they have no seals and no agent. A failed assertion
    // only leaves this helper, not the calling test, which would then see too few rows.
    auto repo = Repository::open_from_dir(dir_);
    ASSERT_TRUE(repo.has_value());
    for (int i = 0; i < pending + complete; ++i) {
      // One counter runs through both groups, so the numbers do not restart: three pending and two
      // complete give open00, open01, open02, done03 and done04.
      const std::string id = fmt::format("{}{:02}", i < pending ? "open" : "done", i);
      ASSERT_TRUE(add_spec(*repo, Spec::with_slug(id, id, "Title " + id, "")));
      if (i >= pending) {
        ASSERT_TRUE(update_spec(*repo, id, SpecStatus::Complete, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt));
      }
    }
  }

  // Counts each occurrence of the prefix, moving on by one character after a match. Callers start
  // the prefix with a newline and the indentation, so an id elsewhere in a line is not taken for a
  // row.
  static std::size_t rows(const std::string& out, std::string_view prefix) {
    std::size_t n = 0;
    for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) ++n;
    return n;
  }
};

TEST_F(StatusReport, HumanReportSectionsAndLimits) {
  make_specs(3, 2);
  RunResult r = run({"status", "--format", "human"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\n── zorv status ── proj ── ")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n── Completed (ready to finish) ─────────────────────\n"));
  EXPECT_TRUE(contains(r.out, "\n── In Progress ─────────────────────────────────────\n"));
  EXPECT_EQ(rows(r.out, "\n  open"), 3u);
  EXPECT_EQ(rows(r.out, "\n  done"), 2u);
  // The row is matched whole to fix the column padding. No seal was made for the spec, so the
  // agent shows as unknown and the seal count as 0.
  EXPECT_TRUE(contains(r.out, "\n  done03  Title done03                   unknown  0 seals   just now\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n  2 specs complete · 0 files changed · run `zorv finish` when ready\n"));
  EXPECT_TRUE(r.out.ends_with("\n\n"));

  // An agent filter that matches nothing hides the spec sections only.
  RunResult none = run({"status", "--format", "human", "--agent", "nobody"});
  EXPECT_FALSE(contains(none.out, "In Progress"));
  EXPECT_TRUE(contains(none.out, "  No specs yet. Create one with `zorv spec add`.\n"));
  // The filter reaches only half of this line: the agent is still counted, while the specs drop to
  // 0 although three are open.
  EXPECT_TRUE(contains(none.out, "  Active    1 agent   0 specs in progress\n")) << none.out;
}

// Three open specs were listed one by one in the test before; four are folded into a single
// summary line, while the four completed ones are still all shown. Asking for the active ones
// brings the rows back.
TEST_F(StatusReport, LongListsAreCutDown) {
  make_specs(4, 4);
  RunResult r = run({"status", "--format", "human"});
  EXPECT_EQ(rows(r.out, "\n  open"), 0u);
  EXPECT_EQ(rows(r.out, "\n  done"), 4u);
  EXPECT_TRUE(contains(r.out, "\n  4 specs across 1 agent\n")) << r.out;
  RunResult active = run({"status", "--format", "human", "--active"});
  EXPECT_EQ(rows(active.out, "\n  open"), 4u);
}

TEST_F(StatusReport, TwentyCompletedShowFiveAndACount) {
  make_specs(0, 20);
  RunResult r = run({"status", "--format", "human"});
  EXPECT_EQ(rows(r.out, "\n  done"), 5u);
  // The remainder is the total less the rows shown: 20 - 5 = 15. With --completed the cut is
  // lifted and all 20 rows appear.
  EXPECT_TRUE(contains(r.out, "\n  15 more completed specs (use --completed to see all)\n")) << r.out;
  RunResult all = run({"status", "--format", "human", "--completed"});
  EXPECT_EQ(rows(all.out, "\n  done"), 20u);
}

TEST_F(StatusReport, TasksAndWorkspacesSections) {
  auto repo = Repository::open_from_dir(dir_);
  ASSERT_TRUE(repo.has_value());
  // Creating a task also makes a workspace with a spec in it, which is why the workspace section
  // below shows one spec for api and none for main.
  auto task = create_task(*repo, "Build API", std::string("api"));
  ASSERT_TRUE(task.has_value()) << task.error().message();
  RunResult r = run({"status", "--format", "human"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\n── Tasks ───────────────────────────────────────────\n"));
  EXPECT_TRUE(contains(r.out, "\n  api                      0 seals    pending\n")) << r.out;
  // A task that is still pending is counted on the in-progress side of this line.
  EXPECT_TRUE(contains(r.out, "\n  0 complete / 1 in progress\n"));
  EXPECT_TRUE(contains(r.out, "\n── Workspaces ──────────────────────────────────────\n"));
  // The path column is as wide as the longest path.
  const std::string ws_path = task->workspace_path;
  // The base workspace's path is ".", one character wide, so it needs one space fewer than the
  // longest path has characters. For a path of 11 characters that makes 10 spaces, and the
  // expected text adds the column separator itself. The path must not be empty, or the subtraction
  // would wrap round.
  const std::string pad(ws_path.size() - 1, ' ');
  EXPECT_TRUE(contains(r.out, "\n  main                 ." + pad + " 0 specs  base workspace\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "\n  api                  " + ws_path + " 1 specs\n")) << r.out;
}

TEST_F(StatusReport, MachineFormsCarryTheWholeReport) {
  make_specs(1, 1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status", "--format", "json"},
        std::vector<std::string>{"status", "--format", "json", "--watch", "--agent", "nobody"}}) {
    // The second set of arguments includes --watch, yet the command must finish and print a single
    // document: with JSON it does not go into a loop.
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto doc = json::Json::parse(r.out);
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    // Compares the names as a list, so a key that is added, dropped or moved fails the test.
    EXPECT_EQ(keys, (std::vector<std::string>{"project_name", "timestamp", "agents", "specs_in_progress",
                                              "specs_completed", "specs_committed", "total_files_changed",
                                              "stale_specs", "commit_mode"}));
    EXPECT_EQ(doc["specs_in_progress"].size(), 1u) << "filters do not apply to JSON";
    EXPECT_TRUE(r.out.ends_with("}\n"));
  }
  RunResult toon = run({"status", "--format", "toon"});
  EXPECT_TRUE(toon.out.starts_with("# zorv status | project: proj | format: toon | timestamp: ")) << toon.out;
  // The project configuration's format (toon after init) is the default.
  EXPECT_TRUE(run({"status"}).out.starts_with("# zorv status"));
}

// The fixture has a git repository but no store, so git alone is not enough for status. The error
// goes to stderr and no part of a report is printed.
TEST_F(Project, StatusOutsideARepositoryFails) {
  RunResult r = run({"status", "--format", "human"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: not a zorv repository")) << r.err;
  EXPECT_EQ(r.out, "");
}

// ---- push and pull --------------------------------------------------------------------

TEST_F(Project, PushAndPullThroughADirectoryRemote) {
  ASSERT_EQ(run({"init", "--yes"}).status, 0);
  const fs::path remote = root_ / "remote";
  ASSERT_TRUE(remote_init(remote));
  {
    // The block ends the Repository object's life before the commands below work on the same
    // store.
    auto repo = Repository::open_from_dir(dir_);
    ASSERT_TRUE(remote_add(*repo, "origin", remote.string()));
  }

  RunResult missing = run({"push", "--remote", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("error: remote not found: 'nope'\n")) << missing.err;

  RunResult push = run({"push"});
  ASSERT_EQ(push.status, 0) << push.err;
  EXPECT_TRUE(push.out.starts_with("pushed to 'origin'\n  objects: ")) << push.out;
  // The two seals are the git import and the baseline that a full init adds.
  EXPECT_TRUE(contains(push.out, "\n  seals:   2\n"));
  EXPECT_TRUE(push.out.ends_with("  HEAD updated\n"));
  EXPECT_EQ(run({"push"}).out, "everything up-to-date with 'origin'\n");
  RunResult push_json = run({"push", "--format", "json"});
  EXPECT_EQ(json::Json::parse(push_json.out)["head_updated"], false);
  // Push has no toon form of its own, so this format gives the same sentence as the default one.
  EXPECT_EQ(run({"push", "--format", "toon"}).out, "everything up-to-date with 'origin'\n");

  // A second project, without git, pulls the history and the files.
  const fs::path other = root_ / "other";
  fs::create_directories(other);
  // Without git there is no import, and bare adds no baseline, so the pulled history does not meet
  // seals made here. The files checked below can only have come from the remote.
  ASSERT_EQ(run_in(other, {"init", "--yes", "--bare", "--no-git"}).status, 0);
  {
    auto repo = Repository::open_from_dir(other);
    ASSERT_TRUE(remote_add(*repo, "origin", remote.string()));
  }
  RunResult pull = run_in(other, {"pull"});
  ASSERT_EQ(pull.status, 0) << pull.err;
  EXPECT_TRUE(pull.out.starts_with("pulled from 'origin'\n")) << pull.out;
  EXPECT_TRUE(pull.out.ends_with("  HEAD updated\n"));
  for (const char* file : {"src/app.py", "README.md", "data.bin"}) {
    EXPECT_EQ(read_text(other / file), read_text(dir_ / file)) << file;
  }
  EXPECT_EQ(run_in(other, {"pull"}).out, "already up-to-date with 'origin'\n");
  RunResult pull_json = run_in(other, {"pull", "--format", "json"});
  // The key is left out when there are no conflicts, not written as an empty list.
  EXPECT_FALSE(contains(pull_json.out, "spec_conflicts"));

  // A spec is reported where it moved, once; afterwards both sides are up
  // to date again, whichever way they exchange.
  ASSERT_EQ(run({"spec", "add", "--id", "s1", "--title", "One"}).status, 0);
  // Adding a spec makes no seal and does not move HEAD, so the output has the specs line alone.
  EXPECT_EQ(run({"push"}).out, "pushed to 'origin'\n  specs:   1\n");
  EXPECT_EQ(run({"push"}).out, "everything up-to-date with 'origin'\n");
  EXPECT_EQ(json::Json::parse(run({"push", "--format", "json"}).out)["specs_pushed"], 0);
  EXPECT_EQ(run_in(other, {"pull"}).out, "pulled from 'origin'\n  specs:   1\n");
  EXPECT_EQ(run_in(other, {"pull"}).out, "already up-to-date with 'origin'\n");
  // The other project holds the spec only because it pulled it. Sending it back must not count as
  // a change, or the two sides would keep reporting the same spec to each other.
  EXPECT_EQ(run_in(other, {"push"}).out, "everything up-to-date with 'origin'\n");
  EXPECT_EQ(run({"pull"}).out, "already up-to-date with 'origin'\n");
}

TEST(SyncLines, UpToDateOnlyWhenNothingMoved) {
  // Specs alone are enough to count as a push, even with no objects, no seals and HEAD unchanged.
  // Lines whose count is zero are left out.
  PushResult specs_only{.remote = "origin", .specs_pushed = 2};
  EXPECT_EQ(cli::render_push(specs_only), "pushed to 'origin'\n  specs:   2\n");
  EXPECT_EQ(cli::render_push(PushResult{.remote = "o"}), "everything up-to-date with 'o'\n");

  PullResult conflicted;
  conflicted.remote = "origin";
  // A conflict also counts as something to report although nothing else moved. The line shows the
  // field and both values, but not the resolution.
  conflicted.spec_conflicts.push_back(SpecMergeConflict{.spec_id = "s1",
                                                        .field = "status",
                                                        .local_value = "complete",
                                                        .remote_value = "pending",
                                                        .resolution = "kept local"});
  EXPECT_EQ(cli::render_pull(conflicted),
            "pulled from 'origin'\n"
            "  spec conflicts: 1\n"
            "    s1 — field 'status': local='complete' remote='pending'\n");
  PullResult head_only;
  head_only.remote = "r";
  head_only.head_updated = true;
  EXPECT_EQ(cli::render_pull(head_only), "pulled from 'r'\n  HEAD updated\n");
  PullResult nothing;
  nothing.remote = "r";
  EXPECT_EQ(cli::render_pull(nothing), "already up-to-date with 'r'\n");
}

// ---- uninit ---------------------------------------------------------------------------

TEST_F(Project, UninitWithoutAStore) {
  RunResult r = run({"uninit", "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: no zorv repository found in current directory\n");
  // In JSON form the error is a document on standard output, so a script can parse the failure
  // too. The missing store is noticed before any confirmation, which is why --force is not needed
  // here.
  RunResult js = run({"uninit", "--format", "json"});
  EXPECT_EQ(js.status, 1);
  EXPECT_EQ(js.out, "{\n  \"error\": \"no zorv repository found\"\n}\n");
}

TEST_F(Project, UninitAsksAndOnlyASingleYProceeds) {
  ASSERT_EQ(run({"init", "--yes"}).status, 0);
  // The empty string is input that ends without an answer, and "yes" is refused because only the
  // single letter counts. The store must survive each refusal, which also lets the next round
  // start from the same state.
  for (const std::string declined : {"yes\n", "\n", "", "n\n"}) {
    RunResult r = run_with_input({"uninit"}, dir_, home_, declined);
    // Piped, the refusal is a failure a script can see.
    EXPECT_EQ(r.status, 1) << declined;
    EXPECT_TRUE(contains(r.err, "continue? [y/N] uninit cancelled\nerror: not confirmed")) << r.err;
    // The baseline seal recorded the generated integration files too.
    EXPECT_TRUE(contains(r.err, fmt::format("  .zorv/ directory (2 seal(s), {} tracked file(s))\n  .zorvignore\n",
                                            project_file_count())))
        << r.err;
    EXPECT_TRUE(fs::exists(dir_ / ".zorv"));
  }
  // Spaces around the letter and its case do not matter. This run comes last because it removes
  // the store the refusals need.
  RunResult yes = run_with_input({"uninit", "--keep-zorvignore"}, dir_, home_, "  Y \n");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_FALSE(contains(yes.err, "  .zorvignore\n"));
  EXPECT_FALSE(fs::exists(dir_ / ".zorv"));
  EXPECT_TRUE(fs::exists(dir_ / ".zorvignore"));
}

TEST_F(Project, UninitRemovesZorvButNotSourcesOrOtherServers) {
  // A file the user already had, with another server and a key outside the server list. Init has
  // to merge its entry into it, and uninit has to take out that entry and nothing else.
  write_text(dir_ / ".mcp.json",
             "{\n  \"mcpServers\": {\n    \"other\": {\"command\": \"other-server\", \"args\": []}\n  },\n"
             "  \"note\": \"kept\"\n}\n");
  ASSERT_EQ(run({"init", "--yes"}).status, 0);
  auto merged = json::Json::parse(read_text(dir_ / ".mcp.json"));
  ASSERT_TRUE(merged["mcpServers"].contains("other"));
  ASSERT_TRUE(merged["mcpServers"].contains("zorv"));

  // Taken before uninit, because the command removes generated files that the reported number
  // includes.
  const std::size_t tracked = project_file_count();
  RunResult r = run({"uninit", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(
      fmt::format("removed .zorv/ (2 seal(s), {} tracked file(s))\nremoved .zorvignore\n", tracked)))
      << r.out;
  EXPECT_FALSE(contains(r.out, "removed .mcp.json"));
  EXPECT_TRUE(r.out.ends_with(
      "\nzorv has been removed. your source files and git history are untouched.\nto reinitialize: zorv init\n"));
  auto left = json::Json::parse(read_text(dir_ / ".mcp.json"));
  EXPECT_TRUE(left["mcpServers"].contains("other"));
  EXPECT_FALSE(left["mcpServers"].contains("zorv"));
  EXPECT_EQ(left["note"], "kept");
  EXPECT_FALSE(fs::exists(dir_ / ".zorv"));
  EXPECT_EQ(read_text(dir_ / "src" / "app.py"), "def main():\n    return 1\n");
}

// Workspace work that is not in git outlives the store: kept, without the
// pointer to the removed store, and named; a workspace with nothing of its
// own goes with the store.
TEST_F(Project, UninitKeepsWorkspaceWorkThatIsNotInGit) {
  // Three workspaces cover the cases: sealed has its work inside the store directory, drafts has
  // an unsealed file in a directory outside it, and idle has no work at all.
  ASSERT_EQ(run({"init", "--yes"}).status, 0);
  ASSERT_EQ(run({"workspace", "create", "sealed"}).status, 0);
  const fs::path sealed = dir_ / ".zorv" / "ws" / "sealed";
  write_text(sealed / "src" / "app.py", "def main():\n    return 2\n");
  ASSERT_EQ(run_in(sealed, {"seal", "-s", "two"}).status, 0);
  ASSERT_EQ(run({"workspace", "create", "drafts", "--path", "workspaces/drafts"}).status, 0);
  write_text(dir_ / "workspaces" / "drafts" / "notes.txt", "draft\n");
  ASSERT_EQ(run({"workspace", "create", "idle"}).status, 0);

  RunResult r = run({"uninit", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A workspace under .zorv would vanish with the store, so its files are moved out to this
  // directory. The drafts workspace already lies outside and stays where it is.
  const fs::path kept = dir_ / "zorv-kept-workspaces" / "sealed";
  EXPECT_TRUE(contains(r.err, "warning: kept workspace 'sealed' at " + kept.string() +
                                  ": its work is not in git, and zorv no longer records it\n"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "warning: kept workspace 'drafts' at " +
                                  (dir_ / "workspaces" / "drafts").string()))
      << r.err;
  // The quotes matter: warnings put the workspace name in them, so this looks for the name itself
  // and not for a chance match within a path.
  EXPECT_FALSE(contains(r.err, "'idle'")) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / ".zorv"));
  EXPECT_EQ(read_text(kept / "src" / "app.py"), "def main():\n    return 2\n");
  // A pointer left behind would name a store that is gone, and init refuses to run in a directory
  // with such a pointer.
  EXPECT_FALSE(fs::exists(kept / ".zorv-workspace"));
  EXPECT_EQ(read_text(dir_ / "workspaces" / "drafts" / "notes.txt"), "draft\n");
  EXPECT_FALSE(fs::exists(dir_ / "workspaces" / "drafts" / ".zorv-workspace"));
  EXPECT_FALSE(fs::exists(dir_ / "zorv-kept-workspaces" / "idle"));
}

TEST_F(Project, UninstallIsUninitAfterANotice) {
  ASSERT_EQ(run({"init", "--yes"}).status, 0);
  RunResult r = run({"uninstall", "--force"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.starts_with("notice: `zorv uninstall` is deprecated — use `zorv uninit` instead\n"));
  EXPECT_TRUE(contains(r.out, "removed .mcp.json\n")) << "a file holding only our entry goes";
  EXPECT_FALSE(fs::exists(dir_ / ".mcp.json"));
  EXPECT_FALSE(fs::exists(dir_ / ".zorv"));
}

// Removal depends on the parsed structure, not on the words found in the text. The entry must be
// called zorv, sit under mcpServers and carry the mcp-serve argument; text that merely contains
// both words, or is not a JSON object, is left alone.
TEST(McpJsonRemoval, EditsOnlyWhatItUnderstands) {
  const struct {
    std::string text;
    McpJsonRemoval action;
  } cases[] = {
      {std::string(kOurMcpJson), McpJsonRemoval::Removed},
      {R"({"mcpServers": {"zorv": {"command": "zorv", "args": ["mcp-serve"]}, "x": {}}})",
       McpJsonRemoval::Updated},
      {R"({"mcpServers": {"other": {"args": ["mcp-serve"]}}})", McpJsonRemoval::Untouched},  // no quoted name
      {R"({"mcpServers": {"zorv": {"args": ["serve"]}}})", McpJsonRemoval::Untouched},       // not our command
      {"\"zorv\" mcp-serve, not JSON", McpJsonRemoval::Untouched},
      {R"(["zorv", "mcp-serve"])", McpJsonRemoval::Untouched},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / ".mcp.json", c.text);
    EXPECT_EQ(remove_mcp_json(dir.path()).value(), c.action) << c.text;
    if (c.action == McpJsonRemoval::Removed) {
      EXPECT_FALSE(fs::exists(dir / ".mcp.json"));
    } else if (c.action == McpJsonRemoval::Updated) {
      // The remaining server keeps the file alive. It is written out again with two-space
      // indentation, so the one-line input does not keep its layout.
      EXPECT_EQ(read_text(dir / ".mcp.json"), "{\n  \"mcpServers\": {\n    \"x\": {}\n  }\n}\n");
    } else {
      // Untouched means the same bytes: the compact cases would show it if the file had been
      // parsed and written back.
      EXPECT_EQ(read_text(dir / ".mcp.json"), c.text);
    }
  }
}

}  // namespace
}  // namespace zorv::testing
