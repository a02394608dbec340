#include "core/maintenance/platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/lock.hpp"
#include "support/test_support.hpp"

// POSIX leaves this declaration to the program. It has to stand at global scope to name the C
// library's variable.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The test program doubles as the stand-in daemon: started with this flag
// it runs one of the behaviours below instead of the tests.
constexpr const char* kDaemonFlag = "--zorv-test-daemon";

// Modes other than "ignore-term" and "fds", such as "sleep", just print the two lines and wait.
// The wait is 300 naps of 100 ms, about 30 seconds.
int run_stand_in(const std::string& mode) {
  // Set before anything is printed, so a test that has seen "daemon out" knows that SIGTERM is
  // already ignored.
  if (mode == "ignore-term") std::signal(SIGTERM, SIG_IGN);
  if (mode == "fds") {
    std::string fds;
    for (int fd = 0; fd < 1024; ++fd) {
      // F_GETFD fails on a number that is not open, so probing them in turn lists the open
      // descriptors without opening a new one, as reading a directory of them would.
      if (::fcntl(fd, F_GETFD) != -1) fds += (fds.empty() ? "" : " ") + std::to_string(fd);
    }
    char target[256] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back provide it.
    ssize_t n = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
    std::printf("fds: %s\nstdin: %s\n", fds.c_str(), n > 0 ? target : "?");
  }
  std::printf("daemon out\n");
  // With stdout going to a file the line would stay in the buffer. Flushing makes it visible to
  // the polling test and puts it ahead of the stderr line.
  std::fflush(stdout);
  std::fprintf(stderr, "daemon err\n");
  // Bounded, so a stand-in that escapes every clean-up still goes away.
  for (int i = 0; i < 300; ++i) std::this_thread::sleep_for(100ms);
  return 0;
}

// The kernel's link names the running executable whatever argv[0] or the working directory is.
fs::path self_exe() { return fs::read_symlink("/proc/self/exe"); }

// The stand-in started in `dir`, whichever copy of the program runs it.
zorv::DaemonIdentity stand_in_identity(const fs::path& dir) { return {{kDaemonFlag}, dir}; }

// Kills and reaps a child of this process on every exit path of a test.
struct ChildGuard {
  pid_t pid = -1;
  explicit ChildGuard(pid_t p) : pid(p) {}
  // A copy would make two guards responsible for reaping the same child.
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    // For kill and waitpid, 0 and negative values mean groups or all processes, so an id that
    // names no single child must never reach them.
    if (pid <= 0) return;
    int status;
    // Still our unreaped child, so the id cannot have been reused.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  // Alive and not yet ended (a zombie counts as ended).
  bool alive() const {
    int status;
    // 0 means that the child exists and has not ended. If it has ended, this call reaps it, and
    // later calls, the destructor's included, get -1 and send no signal.
    return ::waitpid(pid, &status, WNOHANG) == 0;
  }
};

pid_t spawn_sleep() {
  pid_t pid = -1;
  const char* argv[] = {"sleep", "30", nullptr};
  // posix_spawnp returns the error number itself. The cast is needed because its signature takes
  // non-const strings.
  if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    return -1;
  }
  return pid;
}

// The id of a process that has ended and been reaped.
std::uint32_t ended_pid() {
  pid_t pid = ::fork();
  // _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
  // run or be written twice.
  if (pid == 0) ::_exit(0);
  int status;
  ::waitpid(pid, &status, 0);
  return static_cast<std::uint32_t>(pid);
}

bool wait_for_text(const fs::path& file, const std::string& needle) {
  // Polls 500 times at 10 ms, so it gives up after about 5 seconds.
  for (int i = 0; i < 500; ++i) {
    if (zorv::testing::read_text(file).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string pid_text(std::uint32_t pid) { return std::to_string(pid); }

// ---------------------------------------------------------------------------

TEST(PidFile, WrittenAsBareDecimalAndReadBack) {
  zorv::testing::TempDir dir;
  ASSERT_TRUE(zorv::write_pid_file(dir.path(), 4242));
  EXPECT_EQ(zorv::testing::read_text(dir / "watch.pid"), "4242");
  EXPECT_FALSE(fs::exists(dir / "watch.tmp"));
  auto pid = zorv::read_pid_file(dir.path());
  // Two layers: the result says whether reading worked, the optional inside it whether a PID file
  // was there.
  ASSERT_TRUE(pid);
  EXPECT_EQ(*pid, std::optional<std::uint32_t>(4242));
}

TEST(PidFile, ReadsTrimmedUnsigned32BitNumbers) {
  struct Case {
    std::string content;
    std::optional<std::uint32_t> pid;  // none: the parser message below
    std::string parser_message;
  };
  // White space is trimmed at both ends and one leading plus is accepted, so " \t+7 \r\n" gives 7.
  // 4294967295 is the largest 32-bit value and 4294967296 the first that is too large. A minus
  // sign counts as a bad digit, not as a range error.
  const Case cases[] = {
      {"12345\n", 12345, ""},
      {" \t+7 \r\n", 7, ""},
      {"4294967295", 4294967295u, ""},
      {"abc", std::nullopt, "invalid digit found in string"},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {" \n", std::nullopt, "cannot parse integer from empty string"},
      {"4294967296", std::nullopt, "number too large to fit in target type"},
      {"-1", std::nullopt, "invalid digit found in string"},
      {"++1", std::nullopt, "invalid digit found in string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"12 34", std::nullopt, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("content: '" + c.content + "'");
    zorv::testing::TempDir dir;
    zorv::testing::write_text(dir / "watch.pid", c.content);
    auto got = zorv::read_pid_file(dir.path());
    if (c.pid) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.pid);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().is(zorv::ErrorKind::Other));
      EXPECT_EQ(got.error().message(),
                "invalid PID in " + (dir / "watch.pid").string() + ": " + c.parser_message);
    }
  }
}

TEST(PidFile, AbsentUnreadableAndRemoval) {
  zorv::testing::TempDir dir;
  auto none = zorv::read_pid_file(dir.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Removing a file that is not there succeeds, so callers need not check first.
  EXPECT_TRUE(zorv::remove_pid_file(dir.path()));

  ASSERT_TRUE(zorv::write_pid_file(dir.path(), 1));
  ASSERT_TRUE(zorv::remove_pid_file(dir.path()));
  EXPECT_FALSE(fs::exists(dir / "watch.pid"));

  // A directory in its place exists but can be neither read nor removed.
  zorv::testing::write_text(dir / "watch.pid" / "inner", "x");
  auto unreadable = zorv::read_pid_file(dir.path());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().is(zorv::ErrorKind::Io));
  // The inner file keeps the directory non-empty, so even a removal call that accepts empty
  // directories fails.
  auto removal = zorv::remove_pid_file(dir.path());
  ASSERT_FALSE(removal);
  EXPECT_TRUE(removal.error().is(zorv::ErrorKind::Io));
}

// ---------------------------------------------------------------------------

TEST(SendSignal, ProbesOneProcessAndRefusesGroupIds) {
  EXPECT_TRUE(zorv::send_signal(static_cast<std::uint32_t>(::getpid()), zorv::DaemonSignal::Probe));

  const std::uint32_t gone = ended_pid();
  // 0 would probe our own process group, values above INT32_MAX become
  // negative ids (a group, or with -1 every process).
  for (std::uint32_t pid : {gone, 0u, 2147483648u, 4294967295u}) {
    SCOPED_TRACE(pid);
    auto r = zorv::send_signal(pid, zorv::DaemonSignal::Probe);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(zorv::ErrorKind::Other));
    // Refused ids give the same text as a process that has ended, so a caller handles both in one
    // way.
    EXPECT_EQ(r.error().message(),
              "failed to send signal to PID " + pid_text(pid) + ": No such process (os error 3)");
  }
}

// ---------------------------------------------------------------------------

TEST(Daemon, StartCheckStopRoundTrip) {
  zorv::testing::TempDir dir;
  const fs::path log = dir / "logs" / "deep" / "watch.log";  // directories absent

  auto started = zorv::daemonize(self_exe(), {kDaemonFlag, "sleep"}, log, dir.path(), dir.path());
  ASSERT_TRUE(started) << started.error().message();
  // Created right after the start is confirmed, so a failing assertion further down cannot leave
  // the daemon running.
  ChildGuard guard(static_cast<pid_t>(started->second));
  const std::uint32_t pid = started->second;

  EXPECT_EQ(started->first, dir / "watch.pid");
  EXPECT_EQ(zorv::testing::read_text(dir / "watch.pid"), pid_text(pid));
  // A session id equal to its own pid shows that the daemon leads a new session, detached from the
  // caller's.
  EXPECT_EQ(::getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
  // The stderr line is printed last, so once it is in the log the stdout line must be there too.
  ASSERT_TRUE(wait_for_text(log, "daemon err\n"));
  EXPECT_NE(zorv::testing::read_text(log).find("daemon out\n"), std::string::npos);

  auto status = zorv::check_daemon(dir.path(), stand_in_identity(dir.path()));
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_TRUE(*status);
  // The pair holds the pid and whether it is the running daemon. The identity names just the flag
  // while the daemon also got "sleep", so matching the leading arguments is enough.
  EXPECT_EQ(**status, std::pair(pid, true));
  EXPECT_TRUE(fs::exists(dir / "watch.pid"));

  const auto before = std::chrono::steady_clock::now();
  auto stopped = zorv::stop_daemon(dir.path(), stand_in_identity(dir.path()));
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(*stopped, pid);
  // Well below the 5 second limit for stopping, so the stop returns soon after the daemon ends and
  // does not sit out the full wait.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_FALSE(fs::exists(dir / "watch.pid"));
  EXPECT_FALSE(guard.alive());

  auto after = zorv::check_daemon(dir.path(), stand_in_identity(dir.path()));
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  auto again = zorv::stop_daemon(dir.path(), stand_in_identity(dir.path()));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "no daemon running (no PID file found)");

  // A second start appends to the existing log.
  const std::string first_log = zorv::testing::read_text(log);
  auto second = zorv::daemonize(self_exe(), {kDaemonFlag, "sleep"}, log, dir.path(), dir.path());
  ASSERT_TRUE(second) << second.error().message();
  ChildGuard guard2(static_cast<pid_t>(second->second));
  // The searched text joins the old log to the new line, so it is found only if the second run
  // wrote directly after the first.
  ASSERT_TRUE(wait_for_text(log, first_log + "daemon out\n"));
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(zorv::testing::read_text(log).rfind(first_log, 0), 0u);
  auto stopped2 = zorv::stop_daemon(dir.path(), stand_in_identity(dir.path()));
  ASSERT_TRUE(stopped2) << stopped2.error().message();
}

TEST(Daemon, InheritsOnlyStandardDescriptors) {
  zorv::testing::TempDir dir;
  const fs::path log = dir / "watch.log";

  // An inheritable descriptor and a held lock in the caller.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  auto lock = zorv::RepoLock::acquire_named(dir.path(), "zorv.lock", 0s);
  ASSERT_TRUE(lock);

  // The result is checked after the descriptor is closed, so a failed start does not leave it open
  // for later tests.
  auto started = zorv::daemonize(self_exe(), {kDaemonFlag, "fds"}, log, dir.path(), dir.path());
  ::close(leaky);
  ASSERT_TRUE(started) << started.error().message();
  ChildGuard guard(static_cast<pid_t>(started->second));
  ASSERT_TRUE(wait_for_text(log, "daemon out\n"));

  const std::string out = zorv::testing::read_text(log);
  EXPECT_NE(out.find("fds: 0 1 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("stdin: /dev/null\n"), std::string::npos) << out;

  // Once the caller lets go, the lock is free although the daemon runs.
  { auto released = std::move(*lock); }
  auto relock = zorv::RepoLock::acquire_named(dir.path(), "zorv.lock", 0s);
  EXPECT_TRUE(relock) << relock.error().message();
  EXPECT_TRUE(guard.alive());
  EXPECT_TRUE(zorv::stop_daemon(dir.path(), stand_in_identity(dir.path())));
}

TEST(Daemon, StartFailuresWriteNoPidFile) {
  zorv::testing::TempDir dir;
  zorv::testing::write_text(dir / "plain.txt", "not a program");  // no execute bit
  fs::create_directories(dir / "logdir");

  struct Case {
    fs::path program;
    fs::path log;
    std::string message;
  };
  const Case cases[] = {
      {dir / "missing-program", dir / "a.log",
       "failed to spawn daemon process: No such file or directory (os error 2)"},
      {dir / "plain.txt", dir / "b.log", "failed to spawn daemon process: Permission denied (os error 13)"},
      {self_exe(), dir / "logdir",
       "cannot open log file " + (dir / "logdir").string() + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = zorv::daemonize(c.program, {kDaemonFlag, "sleep"}, c.log, dir.path(), dir.path());
    // If a start succeeds against expectation, this guard ends the process at once, before the
    // assertion below leaves the test.
    if (r) ChildGuard guard(static_cast<pid_t>(r->second));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(zorv::ErrorKind::Other));
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_FALSE(fs::exists(dir / "watch.pid"));
  }

  // The log's directory cannot be made under a regular file.
  auto r = zorv::daemonize(self_exe(), {kDaemonFlag, "sleep"}, dir / "plain.txt" / "watch.log", dir.path(), dir.path());
  if (r) ChildGuard guard(static_cast<pid_t>(r->second));
  ASSERT_FALSE(r);
  // A log directory that cannot be made is reported as Io, unlike the cases above, which are
  // Other.
  EXPECT_TRUE(r.error().is(zorv::ErrorKind::Io));
  EXPECT_FALSE(fs::exists(dir / "watch.pid"));
}

// ---------------------------------------------------------------------------

TEST(StalePidFile, EndedProcessIsReportedAndForgotten) {
  zorv::testing::TempDir dir;
  const std::uint32_t gone = ended_pid();

  ASSERT_TRUE(zorv::write_pid_file(dir.path(), gone));
  auto status = zorv::check_daemon(dir.path(), stand_in_identity(dir.path()));
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_TRUE(*status);
  EXPECT_EQ(**status, std::pair(gone, false));
  // The first check reports the ended process and removes the file, so the second finds no daemon
  // at all.
  EXPECT_FALSE(fs::exists(dir / "watch.pid"));
  auto second = zorv::check_daemon(dir.path(), stand_in_identity(dir.path()));
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);

  // An id of 0 in the file is handled like an ended process and is never taken as this process's
  // own group.
  for (std::uint32_t pid : {gone, 0u}) {
    SCOPED_TRACE(pid);
    ASSERT_TRUE(zorv::write_pid_file(dir.path(), pid));
    auto stopped = zorv::stop_daemon(dir.path(), stand_in_identity(dir.path()));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(),
              "daemon (PID " + pid_text(pid) + ") is not running (stale PID file removed)");
    EXPECT_FALSE(fs::exists(dir / "watch.pid"));
  }
}

TEST(StalePidFile, ReusedIdOfUnrelatedProcessIsNeverSignalled) {
  zorv::testing::TempDir dir;
  const pid_t other = spawn_sleep();
  ASSERT_GT(other, 0);
  ChildGuard guard(other);
  const auto pid = static_cast<std::uint32_t>(other);

  ASSERT_TRUE(zorv::write_pid_file(dir.path(), pid));
  auto status = zorv::check_daemon(dir.path(), stand_in_identity(dir.path()));
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_TRUE(*status);
  EXPECT_EQ(**status, std::pair(pid, false));
  EXPECT_FALSE(fs::exists(dir / "watch.pid"));

  // The check above removed the file, so it is written again to give the stop the same starting
  // point.
  ASSERT_TRUE(zorv::write_pid_file(dir.path(), pid));
  auto stopped = zorv::stop_daemon(dir.path(), stand_in_identity(dir.path()));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "daemon (PID " + pid_text(pid) + ") is not running (stale PID file removed)");
  EXPECT_FALSE(fs::exists(dir / "watch.pid"));
  // A signal takes effect some time after kill returns; the pause lets one sent by mistake end the
  // sleep before it is looked at.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(guard.alive());

  // Our own program with other leading arguments is not the daemon either.
  auto started = zorv::daemonize(self_exe(), {kDaemonFlag, "sleep"}, dir / "watch.log", dir.path(), dir.path());
  ASSERT_TRUE(started) << started.error().message();
  ChildGuard guard2(static_cast<pid_t>(started->second));
  ASSERT_TRUE(wait_for_text(dir / "watch.log", "daemon out\n"));
  auto mismatch = zorv::stop_daemon(dir.path(), {{kDaemonFlag, "fds"}, dir.path()});
  ASSERT_FALSE(mismatch);
  EXPECT_FALSE(fs::exists(dir / "watch.pid"));
  EXPECT_TRUE(guard2.alive());
}

// The daemon is known by its arguments and its project directory: one
// started by a copy of the program is ours, and a copied project whose PID
// file names the original's daemon does not own it.
TEST(StalePidFile, DaemonIsKnownByItsProjectNotItsProgramPath) {
  zorv::testing::TempDir dir;
  const fs::path program = dir / "copied-program";
  fs::copy_file(self_exe(), program);
  const fs::path project = dir / "project";
  const fs::path copy = dir / "copy";
  fs::create_directories(project);
  fs::create_directories(copy);

  auto started = zorv::daemonize(program, {kDaemonFlag, "sleep"}, project / "watch.log", project, project);
  ASSERT_TRUE(started) << started.error().message();
  ChildGuard guard(static_cast<pid_t>(started->second));
  const std::uint32_t pid = started->second;
  ASSERT_TRUE(wait_for_text(project / "watch.log", "daemon out\n"));

  // Stands for a project directory that was copied along with its PID file: the id is alive, but
  // it belongs to the other project.
  ASSERT_TRUE(zorv::write_pid_file(copy, pid));
  auto in_copy = zorv::check_daemon(copy, stand_in_identity(copy));
  ASSERT_TRUE(in_copy) << in_copy.error().message();
  EXPECT_EQ(*in_copy, std::optional(std::pair(pid, false)));
  // Written again because the check above dropped it as stale.
  ASSERT_TRUE(zorv::write_pid_file(copy, pid));
  EXPECT_FALSE(zorv::stop_daemon(copy, stand_in_identity(copy)));
  EXPECT_TRUE(guard.alive());

  auto here = zorv::check_daemon(project, stand_in_identity(project));
  ASSERT_TRUE(here) << here.error().message();
  // The attempts made from the copy touched neither the daemon nor the original's PID file.
  EXPECT_EQ(*here, std::optional(std::pair(pid, true)));
  auto stopped = zorv::stop_daemon(project, stand_in_identity(project));
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(*stopped, pid);
  EXPECT_FALSE(guard.alive());
}

TEST(StalePidFile, BadContentsFailAndStay) {
  zorv::testing::TempDir dir;
  zorv::testing::write_text(dir / "watch.pid", "abc");
  const std::string expected =
      "invalid PID in " + (dir / "watch.pid").string() + ": invalid digit found in string";

  auto status = zorv::check_daemon(dir.path(), stand_in_identity(dir.path()));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), expected);
  auto stopped = zorv::stop_daemon(dir.path(), stand_in_identity(dir.path()));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), expected);
  // Text that is no number does not show that the daemon has ended, so the file is kept, unlike
  // one naming an ended process.
  EXPECT_EQ(zorv::testing::read_text(dir / "watch.pid"), "abc");
}

// Takes the full wait of about 5 seconds.
TEST(StopTimeout, ProcessIgnoringTermIsLeftRunningWithoutPidFile) {
  zorv::testing::TempDir dir;
  auto started = zorv::daemonize(self_exe(), {kDaemonFlag, "ignore-term"}, dir / "watch.log", dir.path(), dir.path());
  ASSERT_TRUE(started) << started.error().message();
  ChildGuard guard(static_cast<pid_t>(started->second));
  ASSERT_TRUE(wait_for_text(dir / "watch.log", "daemon out\n"));

  const auto before = std::chrono::steady_clock::now();
  auto stopped = zorv::stop_daemon(dir.path(), stand_in_identity(dir.path()));
  const auto waited = std::chrono::steady_clock::now() - before;
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "daemon (PID " + pid_text(started->second) +
                ") did not stop within 5 seconds. PID file removed; process may still be running.");
  // The bound is half a second under the nominal 5 seconds to leave room for timing differences.
  EXPECT_GE(waited, 4500ms);
  EXPECT_FALSE(fs::exists(dir / "watch.pid"));
  EXPECT_TRUE(guard.alive());
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before InitGoogleTest, so a launched daemon never starts running tests itself. The
  // count of 3 makes sure that argv[2], the mode, exists.
  if (argc >= 3 && std::strcmp(argv[1], kDaemonFlag) == 0) return run_stand_in(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
