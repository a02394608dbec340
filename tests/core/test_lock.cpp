/*
 * Checks how RepoLock::acquire_named takes, waits for and releases a lock, inside one thread and
 * between processes, each test in its own temporary directory. For a lock held elsewhere,
 * spawn_holder forks a child and returns only once that child has reported holding the lock, so
 * the parent never races it to the first acquisition. Waits are measured with ms_since on a steady
 * clock, and wait_exit collects the child, whose end is what frees its lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/foundation/lock.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TempDir;

long ms_since(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A child process that takes the lock, tells the parent through a pipe and
// then ends as `finish` says. The parent reads one byte before going on.
template <class Finish>
pid_t spawn_holder(const std::filesystem::path& dir, Finish finish) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto lock = RepoLock::acquire_named(dir, "zorv.lock", 2s);
    // Leaves by _exit because the child is a copy of the test process and must not go on into the
    // remaining tests. Its end closes the pipe, so the parent reads zero bytes and returns -1.
    if (!lock) _exit(2);
    char c = 'x';
    if (write(fds[1], &c, 1) != 1) _exit(3);
    finish(*lock);
    // No destructors run here, so the lock is still held until the process itself ends.
    _exit(0);
  }
  // The parent's copy of the write end has to go before the read; otherwise a child that died
  // early would leave the read waiting forever instead of giving end of file.
  close(fds[1]);
  char c = 0;
  if (pid > 0 && read(fds[0], &c, 1) != 1) pid = -1;
  close(fds[0]);
  return pid;
}

// Reaps the child and returns the raw wait status, which callers take apart with WIFEXITED and
// WEXITSTATUS.
int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(RepoLockTest, CreatesAnEmptyLockFileThatOutlivesTheLock) {
  TempDir dir;
  {
    auto lock = RepoLock::acquire_named(dir.path(), "zorv.lock", 0s);
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_TRUE(std::filesystem::exists(dir / "zorv.lock"));
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "zorv.lock"));
  EXPECT_EQ(std::filesystem::file_size(dir / "zorv.lock"), 0u);
  // An existing file is neither truncated nor read.
  testing::write_text(dir / "remote.lock", "keep");
  ASSERT_TRUE(RepoLock::acquire_named(dir.path(), "remote.lock", 0s));
  EXPECT_EQ(testing::read_text(dir / "remote.lock"), "keep");
}

TEST(RepoLockTest, MissingDirectoryGivesIo) {
  TempDir dir;
  auto lock = RepoLock::acquire_named(dir / "missing", "zorv.lock", 0s);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind(), ErrorKind::Io);
}

TEST(RepoLockTest, SecondValueInOneThreadWaitsOutItsTimeout) {
  TempDir dir;
  auto first = RepoLock::acquire_named(dir.path(), "zorv.lock", 0s);
  ASSERT_TRUE(first);

  auto start = Clock::now();
  // The lock is not reentrant: `first` still holds it, so even the same thread is refused.
  auto second = RepoLock::acquire_named(dir.path(), "zorv.lock", 0s);
  long zero_ms = ms_since(start);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "could not acquire repository lock within timeout");
  EXPECT_LT(zero_ms, 10) << "a zero timeout makes one attempt, no sleep";

  start = Clock::now();
  auto third = RepoLock::acquire_named(dir.path(), "zorv.lock", 120ms);
  long waited = ms_since(start);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().kind(), ErrorKind::LockTimeout);
  EXPECT_GE(waited, 120);
  // Leaves 130 ms above the timeout for sleep granularity and a busy machine.
  EXPECT_LT(waited, 250);
}

TEST(RepoLockTest, MovedValueKeepsTheLockAndAssignmentReleasesTheOldOne) {
  TempDir dir;
  auto a = RepoLock::acquire_named(dir.path(), "a.lock", 0s);
  auto b = RepoLock::acquire_named(dir.path(), "b.lock", 0s);
  ASSERT_TRUE(a && b);
  {
    RepoLock moved = std::move(*a);
    EXPECT_FALSE(RepoLock::acquire_named(dir.path(), "a.lock", 0s));
    moved = std::move(*b);  // lets a.lock go, now holds b.lock
    // The temporary result releases the lock again at the end of the statement, so this probe
    // leaves nothing held.
    EXPECT_TRUE(RepoLock::acquire_named(dir.path(), "a.lock", 0s));
    EXPECT_FALSE(RepoLock::acquire_named(dir.path(), "b.lock", 0s));
  }
  // `moved` released b.lock at the end of its scope, although the moved-from `b` is still alive.
  EXPECT_TRUE(RepoLock::acquire_named(dir.path(), "b.lock", 0s));
}

TEST(RepoLockTest, HolderInAnotherProcessMakesUsTimeOut) {
  TempDir dir;
  // The hold of 1500 ms far outlasts the 200 ms timeout, so the lock cannot come free during the
  // wait.
  pid_t holder = spawn_holder(dir.path(), [](RepoLock&) { std::this_thread::sleep_for(1500ms); });
  ASSERT_GT(holder, 0);
  auto start = Clock::now();
  auto lock = RepoLock::acquire_named(dir.path(), "zorv.lock", 200ms);
  long waited = ms_since(start);
  // Ends the holder before the assertions, since a failing ASSERT returns at once and would leave
  // it running.
  kill(holder, SIGKILL);
  wait_exit(holder);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind(), ErrorKind::LockTimeout);
  EXPECT_GE(waited, 200);
  EXPECT_LT(waited, 400);
}

constexpr long kHoldMs = 150;

TEST(RepoLockTest, EarlyReleaseByAnotherProcessIsTakenPromptly) {
  TempDir dir;
  pid_t holder = spawn_holder(dir.path(), [](RepoLock&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
  });
  ASSERT_GT(holder, 0);
  auto start = Clock::now();
  auto lock = RepoLock::acquire_named(dir.path(), "zorv.lock", 5s);
  long waited = ms_since(start);
  int status = wait_exit(holder);
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child may begin its sleep before the parent reads the clock, so a wait slightly under 150
  // ms is right: 130 to 229 passes.
  EXPECT_GE(waited, kHoldMs - 20);
  EXPECT_LT(waited, kHoldMs + 80);
}

TEST(RepoLockTest, HolderThatDiesWithoutUnlockingReleasesIt) {
  struct Case {
    const char* name;
    void (*finish)(RepoLock&);
  };
  const Case cases[] = {
      {"_exit", [](RepoLock&) { _exit(0); }},
      {"SIGKILL", [](RepoLock&) { raise(SIGKILL); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    pid_t holder = spawn_holder(dir.path(), c.finish);
    ASSERT_GT(holder, 0) << c.name;
    // The holder must be gone first, because a zero timeout makes a single attempt.
    wait_exit(holder);
    auto lock = RepoLock::acquire_named(dir.path(), "zorv.lock", 0s);
    EXPECT_TRUE(lock) << c.name;
  }
}

TEST(RepoLockTest, ProgramStartedWhileHoldingDoesNotInheritTheLock) {
  TempDir dir;
  pid_t daemon = -1;
  {
    auto lock = RepoLock::acquire_named(dir.path(), "zorv.lock", 0s);
    ASSERT_TRUE(lock);
    daemon = fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
      // The sleep of 10 s outlasts the polling below, at most 500 steps of 10 ms, so the program
      // is still running when the lock is asked for again.
      execl("/bin/sleep", "sleep", "10", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Once the child runs the other program, check that our release was enough.
  for (int i = 0; i < 500 && testing::read_text("/proc/" + std::to_string(daemon) + "/comm") != "sleep\n";
       ++i) {
    std::this_thread::sleep_for(10ms);
  }
  auto again = RepoLock::acquire_named(dir.path(), "zorv.lock", 200ms);
  kill(daemon, SIGKILL);
  wait_exit(daemon);
  EXPECT_TRUE(again);
}

}  // namespace
}  // namespace zorv
