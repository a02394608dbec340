/*
 * Reads, writes and replaces files through POSIX descriptors, turning each failed call into a
 * Result that carries errno and the path. Both writers push bytes through fd_write_all;
 * atomic_write goes on to sync, rename and sync the directory, while write_file stops after
 * closing. read_file and read_regular_file differ in how they open, then hand the descriptor to
 * read_fd, which closes it on every path. Error paths copy errno before calling close, since close
 * may overwrite it.
 */
#include "core/fsutil.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/text.hpp"

namespace zorv {

// write() may take fewer bytes than asked, so the loop goes on from where it stopped: if 4 of 10
// bytes are taken, `p` moves by 4 and 6 are left. On false, errno still holds the cause and the
// callers read it at once. Empty input succeeds without a call.
bool fd_write_all(int fd, std::string_view bytes) {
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

// Keeps the directories still to visit on its own stack, so a deep tree does not deepen the call
// stack. The order of visits is not defined, and a directory that cannot be opened adds nothing
// while the walk goes on.
void for_each_regular_file(const fs::path& root, const std::function<void(const fs::directory_entry&)>& fn) {
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code st_ec;
      // symlink_status looks at the link itself: a link to a directory is not entered, so links
      // cannot make the walk loop, and a link to a file is not reported.
      const auto status = it->symlink_status(st_ec);
      if (st_ec) continue;
      if (fs::is_directory(status)) {
        pending.push_back(it->path());
        continue;
      }
      if (fs::is_regular_file(status)) fn(*it);
    }
  }
}

bool fd_full_sync(int fd) {
#ifdef F_FULLFSYNC
  // On macOS fsync may leave data in the drive's own cache; F_FULLFSYNC asks the drive to flush
  // that too. Where it is refused, plain fsync decides the result and errno.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
  return ::fsync(fd) == 0;
}

namespace {

// Makes a rename inside `dir` durable. File systems that cannot sync a
// directory (EINVAL, ENOTSUP) give no stronger guarantee to ask for.
Result<void> sync_directory(const fs::path& dir) {
  // The parent of a bare file name is the empty path, which open() rejects; "." names the same
  // directory.
  const fs::path d = dir.empty() ? fs::path(".") : dir;
  int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(ZorvError::io_errno(errno, d));
  if (!fd_full_sync(fd) && errno != EINVAL && errno != ENOTSUP) {
    int err = errno;
    ::close(fd);
    return fail(ZorvError::io_errno(err, d));
  }
  ::close(fd);
  return {};
}

}  // namespace

fs::path atomic_temp_path(const fs::path& path) {
  std::string name = path.filename().string();
  // "data.json" gives "data.tmp" and "data" gives "data.tmp" as well. A dot at position 0 starts a
  // hidden name, not an extension, so ".data" gives ".data.tmp".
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
  // O_TRUNC clears what an interrupted earlier write may have left under this name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(ZorvError::io_errno(errno, tmp));
  // The data must be on disk before the rename, or a crash could leave the final name on a file
  // with missing content.
  if (!fd_write_all(fd, bytes) || !fd_full_sync(fd)) {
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
  // Without this a crash shortly after returning could bring back the old
  // directory entry, losing a replacement the caller was told had happened.
  return sync_directory(path.parent_path());
}

bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

// Reads everything from an open descriptor and closes it.
Result<std::string> read_fd(int fd, const fs::path& path) {
  // Takes the error as an argument, so errno is read before close can change it.
  auto read_failed = [&](int err) {
    ::close(fd);
    return fail(ZorvError::io_errno(err, path));
  };
  // A regular file is read straight into a buffer of its size.
  std::size_t expected = 0;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expected = static_cast<std::size_t>(st.st_size);
  }
  std::string out(expected, '\0');
  std::size_t len = 0;
  bool at_end = false;
  while (len < out.size()) {
    ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failed(errno);
    }
    // The file shrank after fstat: with 100 bytes expected and 60 read, the buffer is cut to 60
    // and the chunk loop is skipped. A buffer filled exactly still needs that loop to find the
    // end.
    if (n == 0) {
      at_end = true;
      break;
    }
    len += static_cast<std::size_t>(n);
  }
  out.resize(len);
  // Whatever lies past the size the metadata gave (a growing file, or one
  // without a size) is appended in chunks.
  if (!at_end) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return read_failed(errno);
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(ZorvError::io_errno(errno, path));
  return read_fd(fd, path);
}

Result<std::string> read_regular_file(const fs::path& path) {
  // No link is followed and a FIFO swapped in under the name cannot block
  // the open; anything but a regular file is refused.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(ZorvError::io_errno(errno, path));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(ZorvError::io_errno(err, path));
  }
  // The check is made on the open descriptor, so it holds for the file that is then read, even if
  // the name is pointed elsewhere meanwhile.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(ZorvError::io_errno(EINVAL, path));
  }
  // O_NONBLOCK was needed for the open alone; the reads run without it.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return read_fd(fd, path);
}

Result<std::string> read_text_file(const fs::path& path) {
  ZORV_TRY(std::string bytes, read_file(path));
  if (!text::is_valid_utf8(bytes)) {
    return fail(ZorvError::io_message(path.string() + ": stream did not contain valid UTF-8"));
  }
  return bytes;
}

Result<std::optional<std::string>> read_text_file_if_present(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) {
    const auto code = text.error().io_code();
    // ENOTDIR means that a parent in the path is not a directory, so the file cannot exist either.
    // Other failures, invalid UTF-8 among them, are passed on.
    if (text.error().is(ErrorKind::Io) && code.category() == std::system_category() &&
        (code.value() == ENOENT || code.value() == ENOTDIR)) {
      return std::optional<std::string>{};
    }
    return fail(std::move(text).error());
  }
  return std::optional<std::string>(std::move(*text));
}

Result<void> write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(ZorvError::io_errno(errno, path));
  if (!fd_write_all(fd, bytes)) {
    int err = errno;
    ::close(fd);
    return fail(ZorvError::io_errno(err, path));
  }
  // Some file systems, NFS for one, report a failed write only at close, so its result counts.
  // Nothing is synced here: success does not mean the bytes would survive a power cut.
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
