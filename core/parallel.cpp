/*
 * Spreads indexed work over short-lived threads and runs whole tasks beside a main function. The
 * two loop functions differ only in how they cap the thread count; both hand over to run_on, where
 * the caller works too and returns once every index is done. Each new thread calls the installed
 * start hook before its work.
 */
#include "core/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace zorv {

namespace {
std::atomic<void (*)()> thread_start_hook{nullptr};
}  // namespace

void set_thread_start(void (*hook)()) { thread_start_hook.store(hook); }

void thread_started() {
  if (auto* hook = thread_start_hook.load(std::memory_order_relaxed)) hook();
}

namespace {

void run_on(std::size_t n, const std::function<void(std::size_t)>& fn, std::size_t want) {
  // Threads claim indices one at a time from this shared counter, so a slow item does not hold up
  // a fixed share of others.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) fn(i);
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < want; ++t) {
    try {
      threads.emplace_back([&work] {
        thread_started();
        work();
      });
    } catch (const std::system_error&) {
      // No index belongs to a particular thread, so those already running and the caller still
      // cover them all.
      break;
    }
  }
  work();
  for (auto& t : threads) t.join();
}

}  // namespace

void parallel_for(std::size_t n, const std::function<void(std::size_t)>& fn, unsigned max_threads) {
  const unsigned hw = std::thread::hardware_concurrency();
  run_on(n, fn, std::min<std::size_t>({hw == 0 ? 4 : hw, std::max(1u, max_threads), n}));
}

// Unlike parallel_for, not capped by the processor count.
void parallel_io_for(std::size_t n, const std::function<void(std::size_t)>& fn,
                     unsigned max_threads) {
  run_on(n, fn, std::min<std::size_t>(std::max(1u, max_threads), n));
}

void run_beside(std::vector<std::function<void()>>& beside, const std::function<void()>& main) {
  // Waited for however `main` ends.
  Background tasks;
  for (auto& task : beside) tasks.run([&task] { task(); });
  main();
}

void Background::run(std::function<void()> task) {
  try {
    // A copy: the task still runs here when no thread starts.
    threads_.emplace_back([task] {
      thread_started();
      task();
    });
  } catch (const std::exception&) {
    task();  // no thread: here, at once
  }
}

void Background::wait() {
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

}  // namespace zorv
