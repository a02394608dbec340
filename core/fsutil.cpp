#include "core/fsutil.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.hpp"

namespace zorv {

namespace {

// Writes all bytes, retrying short writes and interrupted calls.
bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The strongest sync the platform offers: F_FULLFSYNC where it exists
// (macOS, which also empties the drive cache), fsync elsewhere.
bool full_sync(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
  return ::fsync(fd) == 0;
}

}  // namespace

fs::path atomic_temp_path(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  std::string tmp_name;
  if (dot != std::string::npos && dot > 0) {
    tmp_name = name.substr(0, dot) + ".tmp";
  } else {
    tmp_name = name + ".tmp";
  }
  return path.parent_path() / tmp_name;
}

Result<void> atomic_write(const fs::path& path, std::string_view bytes) {
  fs::path tmp = atomic_temp_path(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(ZorvError::io_errno(errno, tmp));
  if (!write_all(fd, bytes) || !full_sync(fd)) {
    int err = errno;
    ::close(fd);
    return fail(ZorvError::io_errno(err, tmp));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::close(fd);
    return fail(ZorvError::io_errno(err, path));
  }
  ::close(fd);
  return {};
}

bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(ZorvError::io_errno(errno, path));
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(ZorvError::io_errno(err, path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_text_file(const fs::path& path) {
  ZORV_TRY(std::string bytes, read_file(path));
  if (!text::is_valid_utf8(bytes)) {
    return fail(ZorvError::io_message(path.string() + ": stream did not contain valid UTF-8"));
  }
  return bytes;
}

Result<void> write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(ZorvError::io_errno(errno, path));
  if (!write_all(fd, bytes)) {
    int err = errno;
    ::close(fd);
    return fail(ZorvError::io_errno(err, path));
  }
  if (::close(fd) != 0) return fail(ZorvError::io_errno(errno, path));
  return {};
}

Result<void> create_dirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(ZorvError::io(ec, path));
  return {};
}

}  // namespace zorv
