#pragma once
// Small fork-join helpers for the I/O-bound work of the core (hashing the
// working tree, writing object batches, measuring the state directory,
// reading independent parts of a report at once). Their tasks run on a
// process-wide set of worker threads, each started once and kept for the
// next task.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace zorv {

// Called on a worker thread before the first task it runs (and again
// before the next task after the hook was changed); the program sets it to
// prepare the thread's memory. None by default.
void set_thread_start(void (*hook)());

// Process-wide: with `on`, every task of the helpers below runs at once on
// the thread that hands it over, and no thread is started. For a program
// that embeds the core (the Python module) and keeps the threads it had;
// the command line leaves it off. Set before the first parallel step.
void set_run_on_caller(bool on);

// Runs fn(i) for every i below n on up to `max_threads` threads (the
// calling thread included); fn must not throw. When no thread can be
// started the calling thread does all the work.
void parallel_for(std::size_t n, const std::function<void(std::size_t)>& fn,
                  unsigned max_threads = 8);
// The same for a fn that may throw: every i still runs, and once all have
// ended the exception of the lowest i that threw is thrown again here.
void parallel_for_throwing(std::size_t n, const std::function<void(std::size_t)>& fn,
                           unsigned max_threads = 8);
// The same for work that mostly waits for the device (file syncs), where
// threads beyond the machine's cores still help: up to `max_threads`
// whatever the hardware.
void parallel_io_for(std::size_t n, const std::function<void(std::size_t)>& fn,
                     unsigned max_threads = 16);

// Runs each of `beside` on a thread of its own while `main` runs on this
// one, and waits for all of them (a task no thread can be started for runs
// here first). The tasks must not throw; `main` may.
void run_beside(std::vector<std::function<void()>>& beside, const std::function<void()>& main);

// Work that may finish while its caller goes on: each task runs on a thread
// of its own (or at once here, when none can be started), and all are
// waited for by wait() or on destruction. The tasks must not throw and must
// own what they use.
class Background {
 public:
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() { wait(); }

  void run(std::function<void()> task);
  void wait();

 private:
  void finished();

  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t running_ = 0;
};

}  // namespace zorv
