// The fork-join helpers: every thread they start (and every thread of the
// tree walk) runs the program's thread-start hook before any of its work.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/store/ignore.hpp"
#include "core/store/index.hpp"
#include "core/foundation/parallel.hpp"
#include "core/records/state.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

thread_local bool prepared = false;
std::atomic<int> hook_calls{0};

void count_start() {
  prepared = true;
  ++hook_calls;
}

// Sets the hook for one test and takes it away again.
struct HookSet {
  HookSet() {
    hook_calls = 0;
    set_thread_start(count_start);
  }
  ~HookSet() { set_thread_start(nullptr); }
};

TEST(ThreadStart, EveryStartedThreadRunsTheHookBeforeItsWork) {
  const HookSet hook;
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::set<std::thread::id> workers;
  bool unprepared_work = false;
  const auto note = [&] {
    const std::lock_guard lock(mutex);
    if (std::this_thread::get_id() == caller) return;
    workers.insert(std::this_thread::get_id());
    if (!prepared) unprepared_work = true;
  };

  parallel_for(64, [&](std::size_t) {
    note();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  parallel_io_for(64, [&](std::size_t) {
    note();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  {
    Background later;
    later.run(note);
    later.run(note);
  }
  std::vector<std::function<void()>> beside{note};
  run_beside(beside, [] {});

  EXPECT_FALSE(unprepared_work);
  EXPECT_GE(hook_calls.load(), static_cast<int>(workers.size()));
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GE(workers.size(), 4u);
  }
}

TEST(ThreadStart, TheTreeWalkRunsTheHookOnItsThreads) {
  const testing::TempDir dir;
  const testing::TempDir cache_dir;
  const auto cache = cache_dir.path() / "stat-cache";
  for (int d = 0; d < 16; ++d) {
    const auto file = dir.path() / fmt::format("d{}", d) / "f.txt";
    testing::write_text(file, "x");
    // Old enough for the cache to vouch for it on the next scan.
    std::filesystem::last_write_time(
        file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  EXPECT_EQ(compute_state(dir.path(), Index{}, IgnoreRules::defaults(), cache).changes.size(), 16u);
  // Every file is in the cache now, so no file is read: the work handed to
  // other threads is the walk's and the cache's read. Those are the workers
  // of the first scan, which run the new hook before their next task (how
  // many of them a walk this short takes depends on the timing).
  const HookSet hook;
  EXPECT_EQ(compute_state(dir.path(), Index{}, IgnoreRules::defaults(), cache).changes.size(), 16u);
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GE(hook_calls.load(), 1);
  }
}

// Waiting work (file syncs) runs on more threads than the machine has
// cores; computing work never does.
TEST(ParallelFor, OnlyTheIoFormGoesPastTheCoreCount) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const auto threads_used = [](const auto& run) {
    std::mutex mutex;
    std::set<std::thread::id> ids;
    run([&](std::size_t) {
      {
        const std::lock_guard lock(mutex);
        ids.insert(std::this_thread::get_id());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    return ids.size();
  };
  const std::size_t n = 2 * hw + 8;
  EXPECT_LE(threads_used([&](const auto& fn) { parallel_for(n, fn, 64); }), hw);
  EXPECT_GT(threads_used([&](const auto& fn) { parallel_io_for(n, fn, n); }), hw);
  EXPECT_LE(threads_used([&](const auto& fn) { parallel_io_for(n, fn, 3); }), 3u);
}

// Threads are started once and kept: a step after another of the same
// width starts none, so the hook does not run again.
TEST(Workers, LaterStepsReuseTheThreadsOfEarlierOnes) {
  const HookSet hook;
  // Each task waits for all 16 to have begun, so every step runs on 16
  // threads at once.
  const auto step = [] {
    std::atomic<int> begun{0};
    parallel_io_for(16, [&](std::size_t) {
      ++begun;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (begun.load() < 16 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    return begun.load();
  };
  ASSERT_EQ(step(), 16);
  const int after_first = hook_calls.load();
  EXPECT_LE(after_first, 15);  // the caller is the sixteenth
  for (int k = 0; k < 3; ++k) ASSERT_EQ(step(), 16);
  EXPECT_EQ(hook_calls.load(), after_first);
}

// The child of a fork has none of the parent's threads: its helpers start
// their own instead of waiting for workers that are not there.
TEST(Workers, TheChildOfAForkRunsItsOwnSteps) {
  std::atomic<int> warm{0};
  parallel_for(32, [&](std::size_t) { ++warm; });  // workers idle in the parent
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(20);  // a hang fails the test instead of stalling it
    std::atomic<int> done{0};
    parallel_for(32, [&](std::size_t) { ++done; });
    {
      Background later;
      later.run([&] { ++done; });
    }
    ::_exit(done.load() == 33 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An embedding program's switch: every helper, the tree walk included,
// does all its work on the calling thread, and none is started or woken.
TEST(RunOnCaller, EveryHelperRunsItsWorkHere) {
  struct On {
    On() { set_run_on_caller(true); }
    ~On() { set_run_on_caller(false); }
  };
  const HookSet hook;
  const On on;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> done{0};
  std::atomic<int> elsewhere{0};
  const auto note = [&](std::size_t = 0) {
    ++done;
    if (std::this_thread::get_id() != caller) ++elsewhere;
  };
  parallel_for(64, note);
  parallel_io_for(64, note);
  {
    Background later;
    later.run([&] { note(); });
  }
  std::vector<std::function<void()>> beside{[&] { note(); }};
  run_beside(beside, [&] { note(); });

  const testing::TempDir dir;
  for (int d = 0; d < 16; ++d) {
    testing::write_text(dir.path() / fmt::format("d{}", d) / "f.txt", "x");
  }
  EXPECT_EQ(compute_state(dir.path(), Index{}, IgnoreRules::defaults()).changes.size(), 16u);

  EXPECT_EQ(done.load(), 64 + 64 + 1 + 2);
  EXPECT_EQ(elsewhere.load(), 0);
  EXPECT_EQ(hook_calls.load(), 0);
}

TEST(ThreadStart, WithoutAHookTheHelpersStillRunEverything) {
  set_thread_start(nullptr);
  std::atomic<int> done{0};
  parallel_for(32, [&](std::size_t) { ++done; });
  parallel_io_for(32, [&](std::size_t) { ++done; });
  {
    Background later;
    later.run([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 65);
}

// Work that throws still runs for every index, and the caller gets the
// exception of the lowest index that threw once all have ended.
TEST(ParallelFor, TheThrowingFormRunsEverythingAndThrowsTheFirst) {
  std::atomic<int> ran{0};
  try {
    parallel_for_throwing(64, [&](std::size_t i) {
      ++ran;
      if (i == 9 || i == 40) throw std::runtime_error(std::to_string(i));
    });
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "9");
  }
  EXPECT_EQ(ran.load(), 64);
  EXPECT_NO_THROW(parallel_for_throwing(0, [](std::size_t) { throw std::runtime_error("never"); }));
}

}  // namespace
}  // namespace zorv
