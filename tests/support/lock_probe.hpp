#pragma once
// Tells a test when another thread has found a repository lock taken and
// is about to wait for it, so the test can act while it waits instead of
// guessing how long that takes.

#include <atomic>

#include "core/foundation/lock.hpp"

namespace zorv::testing {

class LockWaitProbe {
 public:
  LockWaitProbe() {
    parked_.store(false);
    RepoLock::set_wait_hook(&LockWaitProbe::note);
  }
  ~LockWaitProbe() { RepoLock::set_wait_hook(nullptr); }
  LockWaitProbe(const LockWaitProbe&) = delete;
  LockWaitProbe& operator=(const LockWaitProbe&) = delete;

  // Blocks until some acquisition has started waiting.
  void wait_until_parked() const { parked_.wait(false); }

 private:
  static void note() {
    parked_.store(true);
    parked_.notify_all();
  }
  static inline std::atomic<bool> parked_{false};
};

}  // namespace zorv::testing
