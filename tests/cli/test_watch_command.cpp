// `zorv watch`: the event lines and summary pieces, the background process
// (start, status, stop, stale and foreign process ids) and the live view on
// a real terminal (a private tmux server).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/watch_ui.hpp"
#include "core/foundation/timeutil.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"
#include "support/tmux_view.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `done` every 50 ms for up to `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  // Only the sleeps are counted, not the time spent in the check. With the default limit of 10 s
  // that gives 200 rounds of 50 ms, so a slow check can make the whole wait longer than the limit.
  for (auto waited = 0ms; waited < limit; waited += 50ms) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last look after the final sleep, so a condition that came true during it is not missed.
  return done();
}

// Signal 0 delivers nothing and only asks whether the process can be signalled. A child that has
// ended but was not yet waited for still counts as existing, which matters where the test itself
// is the parent.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// The id of a process that has ended and been reaped.
pid_t reaped_pid() {
  const pid_t child = fork();
  // The child leaves through _exit so that it does not run the test program's exit handlers or
  // write out buffers copied from the parent.
  if (child == 0) _exit(0);
  int status = 0;
  // Until it is waited for, an ended child keeps its id and would still answer signal 0. After
  // this call the id belongs to no process unless the system hands it out again.
  waitpid(child, &status, 0);
  return child;
}

// Covers both sides of each change of unit. From an hour on the seconds are dropped, so 3700,
// which is 1 h 1 min 40 s, gives "1h 1m". Hours do not turn into days: 90061 is 25 times 3600 plus
// 61 and gives "25h 1m".
TEST(WatchText, DurationForms) {
  const struct {
    std::uint64_t seconds;
    std::string text;
  } cases[] = {{0, "0s"},         {59, "59s"},     {60, "1m 0s"},   {61, "1m 1s"},
               {3599, "59m 59s"}, {3600, "1h 0m"}, {3700, "1h 1m"}, {90061, "25h 1m"}};
  for (const auto& c : cases) EXPECT_EQ(cli::watch_duration_text(c.seconds), c.text) << c.seconds;
}

TEST(WatchText, EventLines) {
  // The event lines show local time. With the zone fixed to UTC, 15:04:05 must read 3:04:05 PM on
  // any machine, and tzset makes the C library take up the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  cli::StringOutput out;
  cli::StringOutput err;
  std::istringstream in;
  const cli::Context ctx{.cwd = "/", .out = out, .err = err, .in = in, .env = {}, .terminal = {}};
  Timestamp at = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 15h + 4min + 5s;
  const std::string t = "[3:04:05 PM]";
  const std::string step = std::string(22, ' ') + "→ ";
  const std::string detail(24, ' ');
  const std::string settle = "to settle it run `zorv converge-all --apply`, then `zorv resolve`\n";
  using namespace watch;
  const struct {
    WatchEvent event;
    // Holds the expected text without its two leading spaces, which the loop adds before comparing
    // either form.
    std::string line;
  } cases[] = {
      {SealDetected{"0123456789ab", "alice", "spec-1", {"a.py"}, at},
       t + " seal 01234567 (alice, spec-1): 1 file\n"},
      {SealDetected{"0123456789ab", "bob", "", {"a.py", "b.py"}, at},
       t + " seal 01234567 (bob, ): 2 files\n"},
      {OverlapDetected{{"a.py"}, {"s1", "s2"}, at},
       t + " 1 file overlap detected between specs: s1, s2\n"},
      {OverlapDetected{{"a.py", "b.py"}, {"s1", "s2"}, at},
       t + " 2 files overlap detected between specs: s1, s2\n"},
      {ConvergenceStarted{{"a.py", "b.py"}, {"s1", "s2"}, at}, step + "auto-converging s1, s2\n"},
      {ConvergenceCompleted{{"a.py"}, 1, at}, step + "convergence complete: 1 file merged\n"},
      {ConvergenceCompleted{{}, 0, at}, step + "convergence complete: 0 files merged\n"},
      {ConvergenceFailed{{"a.py"}, "lock busy", at}, step + "convergence failed: lock busy\n"},
      // A conflict names where it was recorded, when it could be, and the way on.
      {ConflictRecorded{"a.py", "both changed", {"alice", "bob"}, at, ".zorv/conflicts/ab12.json"},
       step + "CONFLICT a.py (both changed)\n  " + detail + "agents: alice, bob\n  " + detail +
           "recorded in .zorv/conflicts/ab12.json; " + settle},
      {ConflictRecorded{"a.py", "both changed", {}, at, ""},
       step + "CONFLICT a.py (both changed)\n  " + detail + settle},
      {AlreadyConverged{"0123456789ab", {"s1", "s2"}, 1, at},
       step + "handled: seal 0123456789ab already converged 1 file (s1, s2)\n"},
      {AlreadyConverged{"0123456789ab", {"s1"}, 3, at},
       step + "handled: seal 0123456789ab already converged 3 files (s1)\n"},
      // Stored text cannot drive the terminal.
      {SealDetected{"0123456789ab", "x\x1b[2Jy", "", {}, at},
       t + " seal 01234567 (x\\x1b[2Jy, ): 0 files\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::watch_event_lines(ctx, c.event, false), "  " + c.line);
    // On the raw terminal every line starts with a carriage return and ends with one before its
    // line feed.
    std::string raw;
    std::istringstream lines("  " + c.line);
    // Builds the raw form from the plain one, so "a\nb\n" becomes "\ra\r\n\rb\r\n". In raw mode a
    // line feed alone moves down without going back to the first column, and the next line would
    // start where the last one ended.
    for (std::string line; std::getline(lines, line);) raw += "\r" + line + "\r\n";
    EXPECT_EQ(cli::watch_event_lines(ctx, c.event, true), raw);
  }
  // The function returns its text and leaves printing to the caller, so the output held by the
  // context must stay untouched.
  EXPECT_EQ(out.text(), "");
}

// Each test gets a git project with the program set up in it and a separate home directory.
// Daemons started here are real processes, known to the tests through the PID file, the log and
// /proc, so what they do is waited for with eventually.
class WatchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(dir_ / "app.py", "a = 1\n");
    ASSERT_TRUE(make_git_project(dir_.path()));
    ASSERT_EQ(run({"init", "--yes", "--bare"}).status, 0);
  }

  void TearDown() override {
    // Never leave a background process behind, whatever the test did.
    if (fs::exists(pid_file())) (void)run({"watch", "--stop"});
  }

  RunResult run(const std::vector<std::string>& args) {
    return run_zorv(args, dir_.path(), home_.path());
  }
  fs::path pid_file() const { return dir_ / ".zorv/watch.pid"; }
  void config(const std::string& toml) {
    // Appended, so the settings written by init stay in force. The new text should open with its
    // own table header, or its keys would fall into whichever table comes last in the file.
    write_text(dir_ / ".zorv/config.toml", read_text(dir_ / ".zorv/config.toml") + "\n" + toml);
  }
  // Needs a PID file that holds a number: stol throws when there is none to read.
  pid_t recorded_pid() { return static_cast<pid_t>(std::stol(read_text(pid_file()))); }

  TempDir dir_;
  TempDir home_;
  TempDir root_;  // scratch space outside the project
};

TEST_F(WatchCommand, NoDaemon) {
  // Stopping or asking after a daemon that is not there counts as success: status 0 and a note on
  // the normal output.
  RunResult stop = run({"watch", "--stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "  note: no zorv watch daemon is running.\n");
  EXPECT_EQ(stop.err, "");
  RunResult status = run({"watch", "--status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out, "  status: no zorv watch daemon is running.\n");
}

TEST_F(WatchCommand, StalePidFileIsCleanedUp) {
  const pid_t gone = reaped_pid();
  write_text(pid_file(), std::to_string(gone));
  RunResult status = run({"watch", "--status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out, "  status: daemon is not running (stale PID " + std::to_string(gone) +
                            " cleaned up).\n");
  EXPECT_FALSE(fs::exists(pid_file()));

  // The status command has already removed the file, so it is written again to let stop meet the
  // same stale id.
  write_text(pid_file(), std::to_string(gone));
  RunResult stop = run({"watch", "--stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "  note: daemon (PID " + std::to_string(gone) +
                          ") is not running (stale PID file removed)\n");
  EXPECT_FALSE(fs::exists(pid_file()));
}

// A recorded id that now belongs to another program is stale: it is
// reported as such and never signalled.
TEST_F(WatchCommand, ForeignProcessIsNeverSignalled) {
  const pid_t other = fork();
  if (other == 0) {
    // The child becomes a sleep, a program that has nothing to do with zorv. Its 30 seconds also
    // limit how long it can linger if the test ends early. The exit with 127 is reached only if
    // sleep could not be started.
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (const std::string form : {"--stop", "--status", "--daemon"}) {
    // Written anew in each round, since the command of the round before treats the file as stale
    // and removes or replaces it.
    write_text(pid_file(), std::to_string(other));
    RunResult r = run({"watch", form, "--interval", "1"});
    EXPECT_EQ(r.status, 0) << form << r.err;
    // The stop and status forms report the stale id, while the daemon form passes over it and
    // starts a daemon of its own.
    EXPECT_TRUE(contains(r.out, "stale PID") || contains(r.out, "started.")) << form << r.out;
    EXPECT_TRUE(process_exists(other)) << form;
    int status = 0;
    // Because sleep is a child of this test, it would still answer signal 0 after being killed,
    // until waited for. A result of 0 with WNOHANG proves that it has not ended.
    EXPECT_EQ(waitpid(other, &status, WNOHANG), 0) << form << ": the unrelated process was ended";
    // This round did start a real daemon, which must be gone before the test goes on.
    if (form == "--daemon") (void)run({"watch", "--stop"});
  }
  kill(other, SIGKILL);
  // Waiting for the killed child frees its process id, so the test leaves no ended process behind.
  waitpid(other, nullptr, 0);
}

TEST_F(WatchCommand, DaemonStartStatusStop) {
  RunResult start = run({"watch", "--daemon", "--interval", "1"});
  ASSERT_EQ(start.status, 0) << start.err;
  ASSERT_TRUE(fs::exists(pid_file()));
  const pid_t pid = recorded_pid();
  const std::string p = std::to_string(pid);
  // The whole output is compared, with the id taken from the PID file, so the printed number and
  // the recorded one must agree.
  EXPECT_EQ(start.out, "  started. zorv watch daemon started (PID " + p + ")\n" +
                           "  PID file: " + pid_file().string() + "\n" +
                           "  Log file: " + (dir_ / ".zorv/watch.log").string() + "\n" +
                           "  Run `zorv watch --stop` to stop.\n");
  EXPECT_TRUE(process_exists(pid));

  RunResult again = run({"watch", "--daemon"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error: zorv watch daemon is already running (PID " + p + ")\n" +
                           "  Run `zorv watch --stop` to stop it first.\n");
  EXPECT_EQ(again.out, "");
  // A refused start must leave the record alone. Otherwise the running daemon could no longer be
  // found and stopped.
  EXPECT_EQ(read_text(pid_file()), p);

  // A seal made meanwhile shows up in the log, and so in the status.
  write_text(dir_ / "app.py", "a = 2\n");
  ASSERT_EQ(run({"seal", "-s", "change a"}).status, 0);
  // The daemon looks for seals once per second here, so the line appears some time after the seal
  // command returns.
  ASSERT_TRUE(eventually([&] { return contains(read_text(dir_ / ".zorv/watch.log"), " seal "); }))
      << read_text(dir_ / ".zorv/watch.log");
  RunResult status = run({"watch", "--status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_TRUE(status.out.starts_with("  active zorv watch daemon is running (PID " + p +
                                     ")\n\n  Recent activity:\n"))
      << status.out;
  // The six spaces are the two that the log line itself begins with, after the four that the
  // status output puts before each line of the log.
  EXPECT_TRUE(contains(status.out,
                       "\n      zorv watch active — monitoring for new seals (1s interval)...\n"))
      << status.out;
  EXPECT_TRUE(contains(status.out, " seal ")) << status.out;
  EXPECT_TRUE(contains(status.out, "(human, ): 1 file\n")) << status.out;
  EXPECT_FALSE(contains(status.out, "\r")) << "the log has no raw-mode carriage returns";

  RunResult stop = run({"watch", "--stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "  stopped. zorv watch daemon stopped (PID " + p + ").\n");
  EXPECT_FALSE(fs::exists(pid_file()));
  // The process may still be on its way out when the stop command returns, so its end is waited
  // for.
  EXPECT_TRUE(eventually([&] { return !process_exists(pid); }));
  const std::string log = read_text(dir_ / ".zorv/watch.log");
  // On stop the daemon writes its closing summary to the log, so a count of 1 shows that it ended
  // in an orderly way and saw the seal made above.
  EXPECT_TRUE(contains(log, "  zorv watch stopped.\n    Seals detected:  1\n")) << log;
}

TEST_F(WatchCommand, DaemonWithoutAutoConvergeSaysSo) {
  RunResult start = run({"watch", "--daemon", "--interval", "1", "--no-auto-converge"});
  ASSERT_EQ(start.status, 0) << start.err;
  // The line in the log shows that the child has really started its loop, so its command line can
  // be read below.
  ASSERT_TRUE(
      eventually([&] { return contains(read_text(dir_ / ".zorv/watch.log"), "disabled"); }));
  EXPECT_TRUE(contains(read_text(dir_ / ".zorv/watch.log"),
                       "  auto-convergence disabled (watch and report only)\n"));
  // The system keeps the arguments in this file one after another, each followed by a zero byte.
  const std::string cmdline =
      read_text(fs::path("/proc") / std::to_string(recorded_pid()) / "cmdline");
  std::string expected;
  for (const char* arg :
       {"watch", "--interval", "1", "--log-file", ".zorv/watch.log", "--no-auto-converge"}) {
    // Building the expected text with the same zero bytes compares whole arguments in their order.
    // The list shows what the background process is run with: the plain watch form with a log file
    // in place of --daemon. Whatever stands before "watch", such as the program's path, is left
    // open.
    expected += arg;
    expected.push_back('\0');
  }
  EXPECT_TRUE(cmdline.ends_with(expected)) << cmdline;
}

// A child that cannot even write its log ends at once: the start reports
// that as a failure naming the log, and leaves no PID file.
TEST_F(WatchCommand, DaemonThatEndsAtOnceIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The device /dev/full can be opened, but each write to it fails as if the disk were full. The
  // start therefore gets past opening the log, and the failure happens in the child.
  fs::create_symlink("/dev/full", dir_ / ".zorv/full.log");
  config("[watch]\nlog_file = \".zorv/full.log\"\n");
  RunResult start = run({"watch", "--daemon"});
  EXPECT_EQ(start.status, 1);
  EXPECT_EQ(start.out, "");
  EXPECT_TRUE(start.err.starts_with("error: zorv watch daemon (PID ")) << start.err;
  // The message is checked in two pieces because the process id between them cannot be known here:
  // no PID file is left to read it from.
  EXPECT_TRUE(contains(start.err, "exited right after starting; see its log file " +
                                      (dir_ / ".zorv/full.log").string() + "\n"))
      << start.err;
  EXPECT_FALSE(fs::exists(pid_file()));
}

TEST_F(WatchCommand, DaemonLogThatCannotBeOpenedIsTheError) {
  // A regular file stands where the log's directory should be, so the log cannot even be opened.
  // In the test before this one opening works and only writing fails.
  write_text(dir_ / "blocker", "a file, not a directory\n");
  config("[watch]\nlog_file = \"blocker/watch.log\"\n");
  RunResult start = run({"watch", "--daemon"});
  EXPECT_EQ(start.status, 1);
  EXPECT_TRUE(start.err.starts_with("error: ")) << start.err;
  EXPECT_FALSE(fs::exists(pid_file()));
}

// The background processes running the watch loop in `dir`, whatever
// program file they were started from.
std::vector<pid_t> watch_daemons_in(const fs::path& dir) {
  std::vector<pid_t> found;
  std::error_code ec;
  // The cwd links under /proc give resolved paths, so the directory has to be resolved too before
  // the two can be compared.
  const fs::path here = fs::canonical(dir);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only entries whose names are all digits are processes; the others hold information about the
    // system.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code cwd_ec;
    // A process may end during the scan or belong to another user. It is then passed over, and its
    // error goes into a separate code so that it does not mix with that of the directory listing.
    if (fs::read_symlink(entry.path() / "cwd", cwd_ec) != here || cwd_ec) continue;
    const std::string cmdline = read_text(entry.path() / "cmdline");
    // The length is given because of the zero bytes: 5 and 1 for "watch", 10 and 1 for
    // "--interval" make 17. A command that is still starting a daemon has --daemon between the two
    // words and so is not counted.
    if (contains(cmdline, std::string("watch\0--interval\0", 17))) found.push_back(std::stoi(name));
  }
  return found;
}

// Starts made at the same moment agree on one daemon: the check and the
// PID file are one step under the repository lock.
TEST_F(WatchCommand, ConcurrentStartsLeaveOneDaemon) {
  // The vector has its full size before any thread starts, so the references into it stay valid
  // and each thread writes to an element of its own.
  std::vector<RunResult> results(5);
  {
    std::vector<std::thread> starts;
    for (RunResult& result : results) {
      starts.emplace_back([&] { result = run({"watch", "--daemon", "--interval", "1"}); });
    }
    // All threads must be joined before the results are read below and before the vector of
    // threads is destroyed, as destroying a thread that is still joinable ends the program.
    for (std::thread& t : starts) t.join();
  }
  int started = 0;
  for (const RunResult& r : results) {
    if (r.status == 0) {
      ++started;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(contains(r.err, "zorv watch daemon is already running (PID ")) << r.err;
    }
  }
  EXPECT_EQ(started, 1);
  // Counting successes is not enough, since a losing start could leave a process behind. The scan
  // must find exactly one daemon, and it must be the one in the PID file.
  EXPECT_EQ(watch_daemons_in(dir_.path()), std::vector<pid_t>{recorded_pid()});
}

// A copy of a project (cp -a, PID file and all) does not own the
// original's daemon: there it is stale, and a daemon of its own starts.
// A daemon started by a copy of the program is still this project's.
TEST_F(WatchCommand, DaemonBelongsToItsProjectWhicheverProgramStartedIt) {
  const fs::path program = root_ / "zorv-copy";
  fs::copy_file(ZORV_BINARY, program);
  // The daemon now runs from a program file at another path, so a check that went by the program's
  // path would not recognise it.
  RunResult start = run_program(program, {"watch", "--daemon", "--interval", "1"}, dir_.path(), home_.path());
  ASSERT_EQ(start.status, 0) << start.err;
  const pid_t original = recorded_pid();

  const fs::path copy = root_ / "copy";
  int status = 0;
  run_capture("cp -a " + dir_.path().string() + " " + copy.string(), &status);
  ASSERT_EQ(status, 0);
  const auto in_copy = [&](const std::vector<std::string>& args) {
    return run_zorv(args, copy, home_.path());
  };
  EXPECT_EQ(in_copy({"watch", "--status"}).out,
            "  status: daemon is not running (stale PID " + std::to_string(original) + " cleaned up).\n");
  // The status command has just removed the copy's PID file, so the original's id is put back for
  // stop, and once more below for the daemon start.
  write_text(copy / ".zorv/watch.pid", std::to_string(original));
  RunResult stop_copy = in_copy({"watch", "--stop"});
  EXPECT_TRUE(contains(stop_copy.out, "stale PID file removed")) << stop_copy.out;
  EXPECT_TRUE(process_exists(original));
  write_text(copy / ".zorv/watch.pid", std::to_string(original));
  RunResult own = in_copy({"watch", "--daemon", "--interval", "1"});
  EXPECT_EQ(own.status, 0) << own.err;
  // Stops the copy's own daemon; the next check shows that this did not reach the original.
  EXPECT_EQ(in_copy({"watch", "--stop"}).status, 0);
  EXPECT_TRUE(process_exists(original));

  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the output begins with this text.
  EXPECT_EQ(run({"watch", "--status"}).out.rfind("  active zorv watch daemon is running (PID " +
                                                     std::to_string(original) + ")\n", 0),
            0u);
  // The usual program stops a daemon that the copied program started, as both work on the same
  // project.
  RunResult stop = run({"watch", "--stop"});
  EXPECT_EQ(stop.out, "  stopped. zorv watch daemon stopped (PID " + std::to_string(original) + ").\n");
  EXPECT_TRUE(eventually([&] { return !process_exists(original); }));
}

// The status form shows the last ten lines of .zorv/watch.log, whatever
// their line ends; here the daemon logs elsewhere so the file is ours.
TEST_F(WatchCommand, StatusShowsTheLastTenLogLines) {
  // With the daemon's own output sent to another file, watch.log does not exist until the test
  // writes it, and no line of the daemon can slip into the text compared below.
  config("[watch]\nlog_file = \".zorv/daemon.log\"\n");
  ASSERT_EQ(run({"watch", "--daemon", "--interval", "1"}).status, 0);
  const std::string head =
      "  active zorv watch daemon is running (PID " + std::to_string(recorded_pid()) + ")\n";
  EXPECT_EQ(run({"watch", "--status"}).out, head) << "no log: the status line only";

  write_text(dir_ / ".zorv/watch.log", "one\ntwo\r\nthree\n");
  EXPECT_EQ(run({"watch", "--status"}).out,
            head + "\n  Recent activity:\n    one\n    two\n    three\n");

  std::string log;
  std::string expected = head + "\n  Recent activity:\n";
  for (int i = 1; i <= 25; ++i) {
    log += "line " + std::to_string(i) + (i % 2 ? "\n" : "\r\n");
    // Of 25 lines the last ten are 16 to 25. Even numbers end in a carriage return and line feed,
    // odd ones in a line feed, so both line ends occur among the lines shown, and the carriage
    // returns must be gone.
    if (i >= 16) expected += "    line " + std::to_string(i) + "\n";
  }
  write_text(dir_ / ".zorv/watch.log", log);
  EXPECT_EQ(run({"watch", "--status"}).out, expected);
}

TEST_F(WatchCommand, ForegroundNeedsATerminal) {
  RunResult r = run({"watch", "--interval", "1"});
  // The program has no terminal here, so switching to raw mode fails. The banner comes before that
  // step, which is why it is still in the output.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: cannot enable raw mode: ")) << r.err;
  EXPECT_EQ(r.out,
            "\n  zorv watch active — monitoring for new seals (1s interval)...\n  Press 'q' to "
            "stop.\n\n");
}

// Runs the foreground view inside a private tmux server, so that tests can press keys, read the
// screen and check the terminal's state afterwards. Seals are still made by ordinary commands from
// outside the view.
class WatchView : public WatchCommand {
 protected:
  void SetUp() override {
    // A skip here returns before the project is set up, and the test body is not run. TearDown is
    // still called, but finds no PID file and does nothing.
    if (!TmuxView::available()) GTEST_SKIP() << "tmux is not installed";
    WatchCommand::SetUp();
  }

  // Starts the view in a fresh terminal and waits for its banner.
  void start(const std::string& options) {
    view_.start(dir_.path(), home_.path(),
                "XDG_CONFIG_HOME='" + home_.path().string() + "/.config' TZ=UTC NO_COLOR=1",
                "watch " + options, 200, 50);
    // The banner shows that the view is up. Keys or signals sent before it could reach the shell
    // or a program that is not ready.
    ASSERT_TRUE(view_.wait_for_screen("Press 'q' to stop.")) << view_.screen();
  }

  // Uses root_ from the base class, which is built before this member and destroyed after it, so
  // the directory outlasts the view.
  TmuxView view_{root_.path()};
};

TEST_F(WatchView, ShowsSealsAndStopsOnlyOnQuitKeys) {
  start("--interval 1");
  EXPECT_TRUE(
      contains(view_.screen(), "zorv watch active — monitoring for new seals (1s interval)..."))
      << view_.screen();

  write_text(dir_ / "app.py", "a = 2\n");
  ASSERT_EQ(run({"seal", "-s", "change a"}).status, 0);
  ASSERT_TRUE(view_.wait_for_screen("(human, ): 1 file")) << view_.screen();
  EXPECT_TRUE(contains(view_.screen(), "  [")) << view_.screen();

  // The arrow key arrives as a sequence that begins with the escape byte, so the view must tell it
  // apart from the Escape key, which does stop it.
  view_.keys("Up");
  view_.keys("Q");
  view_.keys("x");
  // The wait of 800 ms gives the view time to react to the three keys; only then does the real
  // quit key follow.
  EXPECT_EQ(view_.exit_status(800ms), "") << "the view ended on a key that does not stop it";
  view_.keys("q");
  EXPECT_EQ(view_.exit_status(), "0");
  const std::string s = view_.screen();
  EXPECT_TRUE(contains(s, "  zorv watch stopped.\n    Seals detected:  1\n    Cycles:          "))
      << s;
  EXPECT_TRUE(contains(s, "    Duration:        ")) << s;
  EXPECT_TRUE(view_.terminal_restored());
}

TEST_F(WatchView, EscapeAndCtrlCStop) {
  for (const std::string key : {"Escape", "C-c"}) {
    start("--interval 1 --no-auto-converge");
    EXPECT_TRUE(contains(view_.screen(), "auto-convergence disabled (watch and report only)"))
        << view_.screen();
    view_.keys(key);
    // In raw mode Ctrl-C arrives as a key and not as an interrupt signal, so both keys lead to the
    // ordinary end with status 0.
    EXPECT_EQ(view_.exit_status(), "0") << key;
    EXPECT_TRUE(view_.wait_for_screen("zorv watch stopped.")) << key << view_.screen();
    EXPECT_TRUE(view_.terminal_restored());
    // Clears the ended view so that the next key gets a fresh terminal.
    view_.reset();
  }
}

TEST_F(WatchView, TerminationSignalsRestoreTheTerminal) {
  // The expected status is 128 plus the signal's number: 15 for TERM gives 143, and 1 for HUP
  // gives 129.
  for (const auto& [signal, status] : {std::pair{"TERM", "143"}, std::pair{"HUP", "129"}}) {
    start("--interval 1");
    const std::string pid = view_.pid();
    ASSERT_EQ(std::system(("kill -" + std::string(signal) + " " + pid).c_str()), 0);
    EXPECT_EQ(view_.exit_status(), status) << signal;
    // A signal that simply ended the process would leave the terminal in raw mode, so the view has
    // to put it back before it exits.
    EXPECT_TRUE(view_.terminal_restored());
    view_.reset();
  }
}

}  // namespace
}  // namespace zorv::testing
