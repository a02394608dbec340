#include "core/foundation/lock.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace zorv {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

std::atomic<RepoLock::WaitHook> g_wait_hook{nullptr};

// Close-on-exec: a daemon started while the lock is held must not keep it.
// A link in place of the lock file is not followed: opening it would create
// a file wherever the link leads (a remote's remote.lock is written by
// whoever can write the remote). Nor does a FIFO there hold the open up.
int open_lock_file(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Errors that mean this process may not write the lock file (or create it),
// as opposed to the file being unusable.
bool write_refused(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT;
}

}  // namespace

Result<RepoLock> RepoLock::lock_fd(int fd, bool exclusive, std::chrono::nanoseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  for (bool first = true;; first = false) {
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return RepoLock(fd, exclusive);
    if (std::chrono::steady_clock::now() - start >= timeout) break;
    if (first) {
      if (const WaitHook hook = g_wait_hook.load()) hook();
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  ::close(fd);
  return fail(ErrorKind::LockTimeout);
}

Result<RepoLock> RepoLock::acquire_named(const std::filesystem::path& dir, std::string_view name,
                                         std::chrono::nanoseconds timeout) {
  const std::filesystem::path path = dir / name;
  const int fd = open_lock_file(path, O_WRONLY | O_CREAT);
  if (fd < 0) return fail(ZorvError::io_errno(errno, path));
  return lock_fd(fd, true, timeout);
}

Result<RepoLock> RepoLock::acquire_named_for_reading(const std::filesystem::path& dir,
                                                     std::string_view name,
                                                     std::chrono::nanoseconds timeout) {
  const std::filesystem::path path = dir / name;
  int fd = open_lock_file(path, O_WRONLY | O_CREAT);
  if (fd >= 0) return lock_fd(fd, true, timeout);
  if (!write_refused(errno)) return fail(ZorvError::io_errno(errno, path));
  // flock does not care how the file was opened, so a reader that may not
  // write it still shares the lock with other readers.
  fd = open_lock_file(path, O_RDONLY);
  if (fd >= 0) return lock_fd(fd, false, timeout);
  if (errno == ENOENT || write_refused(errno)) return RepoLock(-1, false);
  return fail(ZorvError::io_errno(errno, path));
}

void RepoLock::set_wait_hook(WaitHook hook) noexcept { g_wait_hook.store(hook); }

RepoLock::RepoLock(RepoLock&& other) noexcept : fd_(other.fd_), exclusive_(other.exclusive_) {
  other.fd_ = -1;
}

RepoLock& RepoLock::operator=(RepoLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    exclusive_ = other.exclusive_;
    other.fd_ = -1;
  }
  return *this;
}

RepoLock::~RepoLock() { release(); }

void RepoLock::release() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace zorv
