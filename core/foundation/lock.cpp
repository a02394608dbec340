#include "core/foundation/lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace zorv {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

}  // namespace

Result<RepoLock> RepoLock::acquire_named(const std::filesystem::path& dir, std::string_view name,
                                         std::chrono::nanoseconds timeout) {
  const std::filesystem::path path = dir / name;
  // Close-on-exec: a daemon started while the lock is held must not keep it.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(ZorvError::io_errno(errno, path));

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return RepoLock(fd);
    if (std::chrono::steady_clock::now() - start >= timeout) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  ::close(fd);
  return fail(ErrorKind::LockTimeout);
}

RepoLock::RepoLock(RepoLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

RepoLock& RepoLock::operator=(RepoLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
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
