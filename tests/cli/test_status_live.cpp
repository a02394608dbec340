// The live view of `zorv status --watch` on a real terminal (a private tmux
// server): keys, redraws, and that the terminal mode is restored however
// the view ends.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/status_live.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"
#include "support/tmux_view.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the live status view at three levels: the key classifier and the interval limit called
// directly, the program run in a terminal that the fixture drives, and the program run without
// one. The terminal tests keep one order: start the view, act on it by key or signal, wait for its
// exit status, and only then look at what it left behind. A test that runs several views calls
// reset() between them. Project and home directory lie under one temporary directory, set up anew
// for each test.
TEST(LiveKeys, WhatEachInputDoes) {
  using cli::LiveKey;
  // Each case is one whole chunk of input. A lone escape byte quits, but with bytes after it, it
  // opens a sequence, so "\x1bq" only redraws although it holds a q. In the last case x and the
  // arrow sequence are passed over and the q after them quits.
  const struct {
    std::string_view bytes;
    LiveKey key;
  } cases[] = {
      {"q", LiveKey::Quit},       {"\x1b", LiveKey::Quit},     {"\x03", LiveKey::Quit},  // Escape, Ctrl+C
      {"d", LiveKey::Diff},       {"f", LiveKey::Finish},      {"Q", LiveKey::Redraw},
      {"D", LiveKey::Redraw},     {"x", LiveKey::Redraw},      {"\x1b[A", LiveKey::Redraw},  // arrow up
      {"\x1bOP", LiveKey::Redraw}, {"\x1b[15~", LiveKey::Redraw}, {"\x1bq", LiveKey::Redraw},  // F1, F5, Alt+q
      {"x\x1b[Bq", LiveKey::Quit},
  };
  // PrintToString escapes the control bytes, so a failure message stays readable.
  for (const auto& c : cases) EXPECT_EQ(cli::classify_live_input(c.bytes), c.key) << ::testing::PrintToString(std::string(c.bytes));
  EXPECT_EQ(cli::live_interval(0), 1u);
  EXPECT_EQ(cli::live_interval(7), 7u);
}

class LiveView : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test meets the unset paths.
    if (!TmuxView::available()) GTEST_SKIP() << "tmux is not installed";
    dir_ = root_ / "proj";
    home_ = root_ / "home";
    fs::create_directories(dir_);
    fs::create_directories(home_);
    // Written before the git project is made, so that tests writing "a = 2" later have an earlier
    // version to differ from.
    write_text(dir_ / "app.py", "a = 1\n");
    ASSERT_TRUE(make_git_project(dir_));
    ASSERT_EQ(run_zorv({"init", "--yes", "--bare"}, dir_, home_).status, 0);
  }

  // Starts the view in a fresh terminal and waits for its first frame.
  void start(const std::string& options, const std::string& env = "NO_COLOR=1") {
    view_.start(dir_, home_, env, "status --watch --format human " + options);
    // Keys sent after this reach a view that has drawn its prompt. ASSERT_TRUE needs a void
    // function and returns from this helper only, not from the calling test.
    ASSERT_TRUE(view_.wait_for_screen("Press q to quit")) << view_.screen();
  }

  std::string screen(bool escapes = false) { return view_.screen(escapes); }
  void keys(const std::string& k) { view_.keys(k); }
  // The status comes as text; an empty string means the view had not ended within `wait`.
  std::string exit_status(std::chrono::milliseconds wait = 5000ms) { return view_.exit_status(wait); }
  void expect_terminal_restored() { EXPECT_TRUE(view_.terminal_restored()); }
  void reset() { view_.reset(); }

  // Declared before view_, whose initialiser uses its path; members are destroyed in reverse, so
  // the view goes before the directory.
  TempDir root_;
  fs::path dir_;
  fs::path home_;
  TmuxView view_{root_.path()};
};

TEST_F(LiveView, QuitKeysEndTheViewAndRestoreTheTerminal) {
  // These are tmux key names, not the bytes that the classifier test passes.
  for (const std::string key : {"q", "Escape", "C-c"}) {
    start("--interval 1");
    keys(key);
    EXPECT_EQ(exit_status(), "0") << key;
    expect_terminal_restored();
    reset();
  }
}

TEST_F(LiveView, OtherKeysOnlyRedraw) {
  // An interval of 30 seconds keeps timed redraws well outside the 800 ms wait below.
  start("--interval 30");
  keys("Q");
  keys("x");
  keys("Up");
  EXPECT_EQ(exit_status(800ms), "") << "the view ended on a key that only redraws";
  EXPECT_TRUE(contains(screen(), "── zorv status ── proj ── LIVE (30s) ── "));
  keys("q");
  EXPECT_EQ(exit_status(), "0");
  expect_terminal_restored();
}

TEST_F(LiveView, TerminationSignalsRestoreTheTerminal) {
  // The expected statuses follow the shell convention of 128 plus the signal number: 128 + 15 for
  // TERM, 128 + 1 for HUP.
  for (const auto& [signal, status] : {std::pair{"TERM", "143"}, std::pair{"HUP", "129"}}) {
    start("--interval 1");
    const std::string pid = view_.pid();
    ASSERT_EQ(std::system(("kill -" + std::string(signal) + " " + pid).c_str()), 0);
    EXPECT_EQ(exit_status(), status) << signal;
    expect_terminal_restored();
    reset();
  }
}

TEST_F(LiveView, IntervalZeroIsHeldAtOneSecondAndKeepsRedrawing) {
  start("--interval 0");
  const std::string first = screen();
  EXPECT_TRUE(contains(first, "LIVE (1s)")) << first;
  // No key is sent before this, so a changed screen can only come from the timer.
  EXPECT_TRUE(view_.wait_for_screen_change(first)) << "the clock in the header should have moved";
  keys("q");
  EXPECT_EQ(exit_status(), "0");
}

TEST_F(LiveView, DiffKeyLeavesAndShowsTheWorkingDiff) {
  write_text(dir_ / "app.py", "a = 2\n");
  start("--interval 30");
  keys("d");
  EXPECT_EQ(exit_status(), "0");
  // Read after the exit, when the diff has taken the place of the live frame.
  const std::string s = screen();
  EXPECT_TRUE(contains(s, "--- a/app.py")) << s;
  EXPECT_TRUE(contains(s, "+a = 2")) << s;
  expect_terminal_restored();
}

TEST_F(LiveView, FinishKeyLeavesAndRunsFinish) {
  // finish makes a git commit, which needs an author; the identity is set in this repository
  // alone.
  const std::string git = "git -C '" + dir_.string() + "' ";
  ASSERT_EQ(std::system((git + "config user.name Tester && " + git +
                         "config user.email tester@example.com").c_str()),
            0);
  write_text(dir_ / "app.py", "a = 2\n");
  start("--interval 30");
  keys("f");
  EXPECT_EQ(exit_status(), "0");
  // No spec is complete: finish takes its legacy path and commits the change.
  const std::string s = screen();
  EXPECT_TRUE(contains(s, "Committed ")) << s;
  // The state directory never goes into git; the ignore file does.
  EXPECT_EQ(run_capture(git + "show --format= --name-only HEAD"), ".zorvignore\napp.py\n");
  expect_terminal_restored();
}

TEST_F(LiveView, ColourOnlyWithoutNoColor) {
  // The empty environment replaces the default NO_COLOR=1 of start().
  start("--interval 30", "");
  // Passing true keeps the escape sequences in the captured text; without them colour could not be
  // seen.
  EXPECT_TRUE(contains(screen(true), "\x1b[")) << "a terminal gets colour";
  keys("q");
  EXPECT_EQ(exit_status(), "0");
  reset();
  start("--interval 30", "NO_COLOR=1");
  EXPECT_FALSE(contains(screen(true), "\x1b[")) << "NO_COLOR turns colour off";
  keys("q");
  EXPECT_EQ(exit_status(), "0");
}

// Stored texts reach the terminal as visible escapes, never as control
// sequences: a title or project name holding ESC [2J would clear the screen.
TEST_F(LiveView, StoredTextsAreShownEscaped) {
  // The spec must exist before the seal names it. The argument counts, 6 and then 7, give app.py a
  // different text each time, so the seal has a change to record.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"spec", "add", "--id", "evil", "--title", "Stale work"},
        std::vector<std::string>{"seal", "-s", "work", "--spec", "evil", "--agent", "bot"}}) {
    write_text(dir_ / "app.py", "a = " + std::to_string(args.size()) + "\n");
    RunResult r = run_zorv(args, dir_, home_);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const fs::path spec = dir_ / ".zorv" / "specs" / "evil.json";
  std::string text = read_text(spec);
  text = std::regex_replace(text, std::regex(R"("title": "Stale work")"), R"("title": "Evil\u001b[2Jtitle")");
  // A date this old is what brings up the "(possibly stale)" mark expected below.
  text = std::regex_replace(text, std::regex(R"("last_activity": "[^"]*")"),
                            R"("last_activity": "2020-01-01T00:00:00Z")");
  write_text(spec, text);
  const fs::path config = dir_ / ".zorv" / "config.toml";
  write_text(config, std::regex_replace(read_text(config), std::regex(R"(name = "[^"]*")"),
                                        R"(name = "Evil\u001b[2Jproj")"));

  start("--interval 30");
  const std::string s = screen();
  // The doubled backslash stands for one literal backslash: the screen must show the four
  // characters \x1b.
  EXPECT_TRUE(contains(s, "── zorv status ── Evil\\x1b[2Jproj ── LIVE (30s)")) << s;
  EXPECT_TRUE(contains(s, " evil  Evil\\x1b[2Jtitle  (possibly stale)")) << s;
  keys("q");
  EXPECT_EQ(exit_status(), "0");
}

// The project's format is toon, yet a person asking to watch at a terminal
// gets the live view; a format given on the command line still decides.
TEST_F(LiveView, WatchWithoutFormatIsLiveAtATerminal) {
  ASSERT_TRUE(contains(read_text(dir_ / ".zorv" / "config.toml"), "format = \"toon\"")) << "fixture";
  // Calls view_ directly because start() would add --format human, the very option this test
  // leaves out.
  view_.start(dir_, home_, "NO_COLOR=1", "status --watch --interval 30");
  ASSERT_TRUE(view_.wait_for_screen("Press q to quit")) << screen();
  EXPECT_TRUE(contains(screen(), "── zorv status ── proj ── LIVE (30s) ── ")) << screen();
  keys("q");
  EXPECT_EQ(exit_status(), "0");
  expect_terminal_restored();
  reset();
  view_.start(dir_, home_, "NO_COLOR=1", "status --watch --format toon");
  EXPECT_EQ(exit_status(), "0") << "an explicit format prints the report once";
  EXPECT_FALSE(contains(screen(), "Press q to quit")) << screen();
}

// Stands outside the fixture, so it runs even where tmux is not installed.
TEST(LiveViewWithoutTerminal, RawModeFailureIsTheCommandsError) {
  TempDir home;
  TempDir dir;
  ASSERT_EQ(run_zorv({"init", "--yes", "--bare", "--no-git"}, dir.path(), home.path()).status, 0);
  RunResult r = run_zorv({"status", "--watch", "--format", "human"}, dir.path(), home.path());
  EXPECT_EQ(r.status, 1);
  // Only the prefix is compared; the system's reason after it may differ.
  EXPECT_TRUE(r.err.starts_with("error: cannot enable raw mode: ")) << r.err;
  EXPECT_EQ(r.out, "");
  // Without --format and without a terminal: one report in the project's format.
  RunResult once = run_zorv({"status", "--watch"}, dir.path(), home.path());
  EXPECT_EQ(once.status, 0) << once.err;
  // The two reports come from separate runs, so their timestamps are cut from both before
  // comparing.
  const std::regex times(R"(timestamp: \S+)");
  EXPECT_EQ(std::regex_replace(once.out, times, ""),
            std::regex_replace(run_zorv({"status", "--format", "toon"}, dir.path(), home.path()).out, times, ""));
}

}  // namespace
}  // namespace zorv::testing
