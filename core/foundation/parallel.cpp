#include "core/foundation/parallel.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zorv {

namespace {

std::atomic<void (*)()> thread_start_hook{nullptr};
std::atomic<bool> on_caller{false};

// Starting a thread costs a few hundred microseconds on some machines (its
// stack, its first page faults, the allocator's heap for it), and a command
// runs dozens of short parallel steps. So a worker that finishes its task
// waits for the next one instead of ending: each step takes idle workers
// first and starts threads only for the rest. Workers live as long as the
// process; the pool is never destroyed, so none waits on a freed object at
// exit.
class Pool {
 public:
  // Runs `task` on an idle worker or a new thread, then `done` once the
  // worker is idle again (so a step right after this one finds it idle);
  // false, with both left as they were, when no thread could be started.
  bool run(std::function<void()>& task, std::function<void()>& done) {
    std::unique_lock lock(mutex_);
    if (!idle_.empty()) {
      Worker* worker = idle_.back();
      idle_.pop_back();
      worker->task = std::move(task);
      worker->done = std::move(done);
      lock.unlock();
      worker->wake.notify_one();
      return true;
    }
    lock.unlock();
    Worker* worker = nullptr;
    try {
      worker = new Worker;
      worker->task = std::move(task);
      worker->done = std::move(done);
      std::thread([this, worker] { serve(worker); }).detach();
    } catch (const std::exception&) {
      if (worker != nullptr) {
        task = std::move(worker->task);
        done = std::move(worker->done);
        delete worker;
      }
      return false;
    }
    return true;
  }

 private:
  struct Worker {
    std::condition_variable wake;
    std::function<void()> task;  // set while the worker has work
    std::function<void()> done;
    void (*prepared_by)() = nullptr;
    bool started = false;
  };

  void serve(Worker* worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
      worker->wake.wait(lock, [worker] { return static_cast<bool>(worker->task); });
      std::function<void()> task = std::move(worker->task);
      std::function<void()> done = std::move(worker->done);
      worker->task = nullptr;
      lock.unlock();
      // Every task runs on a thread the current start hook has prepared.
      auto* const hook = thread_start_hook.load(std::memory_order_relaxed);
      if (!worker->started || worker->prepared_by != hook) {
        worker->started = true;
        worker->prepared_by = hook;
        if (hook) hook();
      }
      task();
      task = nullptr;  // what it holds is let go before its end is told
      lock.lock();
      idle_.push_back(worker);
      lock.unlock();
      done();
      done = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::vector<Worker*> idle_;
};

Pool* current_pool = nullptr;

Pool& pool() {
  // The child of a fork has none of the parent's workers: it starts a pool
  // of its own.
  static const bool made = [] {
    current_pool = new Pool;
    ::pthread_atfork(nullptr, nullptr, [] { current_pool = new Pool; });
    return true;
  }();
  (void)made;
  return *current_pool;
}

}  // namespace

void set_thread_start(void (*hook)()) { thread_start_hook.store(hook); }

void set_run_on_caller(bool on) { on_caller.store(on); }

void Background::run(std::function<void()> task) {
  // Each helper takes a task no thread can be found for here, at once, so
  // running them all here changes only the speed.
  if (on_caller.load(std::memory_order_relaxed)) {
    task();
    return;
  }
  std::function<void()> done;
  try {
    done = [this] { finished(); };
  } catch (const std::bad_alloc&) {
    task();  // too little memory to hand it over: here, at once
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    ++running_;
  }
  if (!pool().run(task, done)) {
    task();  // no thread: here, at once
    finished();
  }
}

void Background::finished() {
  const std::lock_guard lock(mutex_);
  if (--running_ == 0) done_.notify_all();
}

void Background::wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
}

namespace {

void run_on(std::size_t n, const std::function<void(std::size_t)>& fn, std::size_t want) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) fn(i);
  };
  Background helpers;
  for (std::size_t t = 1; t < want; ++t) helpers.run(work);
  work();
  helpers.wait();
}

}  // namespace

void parallel_for(std::size_t n, const std::function<void(std::size_t)>& fn, unsigned max_threads) {
  const unsigned hw = std::thread::hardware_concurrency();
  run_on(n, fn, std::min<std::size_t>({hw == 0 ? 4 : hw, std::max(1u, max_threads), n}));
}

void parallel_for_throwing(std::size_t n, const std::function<void(std::size_t)>& fn, unsigned max_threads) {
  std::vector<std::exception_ptr> failed(n);
  parallel_for(
      n,
      [&](std::size_t i) {
        try {
          fn(i);
        } catch (...) {
          failed[i] = std::current_exception();
        }
      },
      max_threads);
  for (const auto& e : failed)
    if (e) std::rethrow_exception(e);
}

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

}  // namespace zorv
