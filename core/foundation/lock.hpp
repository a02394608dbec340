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

  RepoLock(RepoLock&& other) noexcept;
  RepoLock& operator=(RepoLock&& other) noexcept;
  RepoLock(const RepoLock&) = delete;
  RepoLock& operator=(const RepoLock&) = delete;
  // Closing the descriptor releases the lock; nothing is written.
  ~RepoLock();

 private:
  explicit RepoLock(int fd) noexcept : fd_(fd) {}
  void release() noexcept;

  int fd_ = -1;
};

}  // namespace zorv
