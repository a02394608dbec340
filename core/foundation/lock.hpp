#pragma once
// Named lock files: an exclusive advisory lock on a file in a directory,
// held for the life of the value. The processes that change a repository
// share nothing else at run time, so this is their mutual exclusion.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/foundation/error.hpp"

namespace zorv {

class RepoLock {
 public:
  // Opens (creating when missing, never truncating) `dir`/`name` and tries
  // to lock it every 10 ms until `timeout` has passed on a monotonic clock;
  // at least one attempt is made. LockTimeout when it stays taken, Io when
  // the file cannot be opened. The lock belongs to the open file, so a
  // second acquisition in the same process waits like any other holder.
  static Result<RepoLock> acquire_named(const std::filesystem::path& dir, std::string_view name,
                                        std::chrono::nanoseconds timeout);
  // For a process that only reads: the exclusive lock when the file can be
  // opened for writing; a shared lock when it can only be read; no lock at
  // all when it can be neither opened nor created (a reader on a store it
  // may not write). LockTimeout as above.
  static Result<RepoLock> acquire_named_for_reading(const std::filesystem::path& dir,
                                                    std::string_view name,
                                                    std::chrono::nanoseconds timeout);

  // For tests that must know a thread is parked on a lock: called by the
  // waiting thread the first time an acquisition finds the lock taken,
  // before its first wait. Null (the default) calls nothing.
  using WaitHook = void (*)();
  static void set_wait_hook(WaitHook hook) noexcept;

  // Whether this value holds the lock exclusively.
  bool exclusive() const noexcept { return fd_ >= 0 && exclusive_; }

  RepoLock(RepoLock&& other) noexcept;
  RepoLock& operator=(RepoLock&& other) noexcept;
  RepoLock(const RepoLock&) = delete;
  RepoLock& operator=(const RepoLock&) = delete;
  // Closing the descriptor releases the lock; nothing is written.
  ~RepoLock();

 private:
  // Locks the open `fd` (closing it on a timeout).
  static Result<RepoLock> lock_fd(int fd, bool exclusive, std::chrono::nanoseconds timeout);
  RepoLock(int fd, bool exclusive) noexcept : fd_(fd), exclusive_(exclusive) {}
  void release() noexcept;

  int fd_ = -1;
  bool exclusive_ = false;
};

}  // namespace zorv
