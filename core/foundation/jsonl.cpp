/*
 * Keeps logs of one record per line that several processes can append to and read. An append takes
 * an exclusive lock, repairs whatever follows the last line end, writes the record as one line and
 * syncs it. Reading takes a shared lock and returns the whole content, which a separate walk then
 * splits into lines. Both sides use a caller's test to tell a complete last record lacking its
 * line end from a torn fragment.
 */
#include "core/foundation/jsonl.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/foundation/fsutil.hpp"

namespace zorv {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and lose it.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Gives up the descriptor before closing, so a later reset cannot close the number again after it
// has been reused. Must be called with a descriptor held; with none it returns false.
bool UniqueFd::close() { return ::close(std::exchange(fd_, -1)) == 0; }

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

constexpr std::size_t kBufferSize = 8192;

// The bytes after the last line end, read backwards in blocks so a long
// log costs no more than its final line.
Result<std::string> read_tail(int fd, off_t end, const fs::path& path) {
  std::string tail;
  off_t pos = end;
  char buf[kBufferSize];
  while (pos > 0) {
    // A 20000-byte file without a line end is read as 8192 bytes from 11808, 8192 from 3616 and
    // 3616 from 0.
    const off_t chunk = std::min<off_t>(pos, static_cast<off_t>(sizeof buf));
    ssize_t n;
    do {
      n = ::pread(fd, buf, static_cast<std::size_t>(chunk), pos - chunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(ZorvError::io_errno(errno, path));
    // The range lies within the size measured earlier, so a short read means the file has shrunk
    // since.
    if (n != chunk) return fail(ZorvError::io_message(path.string() + ": file changed while read"));
    std::string_view block(buf, static_cast<std::size_t>(n));
    const std::size_t nl = block.rfind('\n');
    if (nl != std::string_view::npos) {
      // Blocks arrive last to first, so each goes in front of what is already collected.
      tail.insert(0, block.substr(nl + 1));
      break;
    }
    tail.insert(0, block);
    pos -= chunk;
  }
  return tail;
}

// Under the exclusive lock: the prefix the next write must start with so
// that it begins a line of its own, cutting off a torn final fragment.
Result<std::string> mend_tail(int fd, const fs::path& path, const JsonlTailTest& is_whole_record) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(ZorvError::io_errno(errno, path));
  if (st.st_size == 0) return std::string();
  ZORV_TRY(std::string tail, read_tail(fd, st.st_size, path));
  if (tail.empty()) return std::string();
  // A complete record that lacks only its line end is kept, and the next write supplies the
  // missing break first.
  if (is_whole_record(tail)) return std::string("\n");
  // With 12 bytes of which the last 4 are a fragment, 8 are kept, ending at the previous line end
  // or at zero.
  const off_t keep = st.st_size - static_cast<off_t>(tail.size());
  int rc;
  do {
    rc = ::ftruncate(fd, keep);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(ZorvError::io_errno(errno, path));
  return std::string();
}

}  // namespace

// Returns a descriptor that holds the lock on the file the path names at that moment. An absent
// file without O_CREAT gives an empty UniqueFd, not an error.
Result<UniqueFd> jsonl_open_locked(const fs::path& path, int flags, int lock_op) {
  for (;;) {
    int raw;
    do {
      // A log is never a link: one planted in a copied state directory
      // would have records appended to whatever file it names.
      raw = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
      if (errno == ENOENT && !(flags & O_CREAT)) return UniqueFd();
      if (errno == ELOOP) {
        return fail(ZorvError::io_message(fmt::format(
            "{} is a symbolic link, which zorv does not follow here: remove it (zorv starts the log afresh)",
            path.string())));
      }
      return fail(ZorvError::io_errno(errno, path));
    }
    // Owned from here on, so another turn of the loop closes it and thereby drops a lock on a
    // stale file.
    UniqueFd fd(raw);
    int rc;
    do {
      rc = ::flock(fd.get(), lock_op);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail(ZorvError::io_errno(errno, path));

    // While waiting for the lock, the file may have been replaced or removed, leaving the lock on
    // one the path no longer names. Device and inode must match; otherwise the loop opens the path
    // again.
    struct stat held{}, named{};
    if (::fstat(fd.get(), &held) != 0) return fail(ZorvError::io_errno(errno, path));
    if (::stat(path.c_str(), &named) == 0) {
      if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) return fd;
    } else if (errno != ENOENT) {
      return fail(ZorvError::io_errno(errno, path));
    }
  }
}

Result<std::string> jsonl_read_fd(int fd, const fs::path& path) {
  std::string out;
  char buf[kBufferSize];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ZorvError::io_errno(errno, path));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Result<void> jsonl_append(const fs::path& path, std::string_view record,
                          const JsonlTailTest& is_whole_record) {
  // Read access is needed to inspect the tail, and the lock is held until the close so that
  // mending and writing are one step for other lock holders.
  ZORV_TRY(UniqueFd fd, jsonl_open_locked(path, O_RDWR | O_APPEND | O_CREAT, LOCK_EX));
  ZORV_TRY(std::string bytes, mend_tail(fd.get(), path, is_whole_record));
  bytes.append(record);
  bytes.push_back('\n');
  // Measured after mending, so undoing a failed write also removes the line break put before the
  // record but does not bring back a fragment.
  struct stat before{};
  if (::fstat(fd.get(), &before) != 0) return fail(ZorvError::io_errno(errno, path));
  // One write of the whole line, so a reader never sees part of it.
  if (!fd_write_all(fd.get(), bytes)) {
    // Taken back at once (a full disk) rather than left for the next append.
    const int err = errno;
    (void)::ftruncate(fd.get(), before.st_size);
    return fail(ZorvError::io_errno(err, path));
  }
  // Sync comes before close, and the result of close counts too, since some write errors appear
  // only there.
  if (!fd_full_sync(fd.get()) || !fd.close()) return fail(ZorvError::io_errno(errno, path));
  return {};
}

Result<std::string> jsonl_read_locked(const fs::path& path) {
  if (!path_exists(path)) return std::string();
  ZORV_TRY(UniqueFd fd, jsonl_open_locked(path, O_RDONLY, LOCK_SH));
  // Covers a file removed between the existence test and the open; it reads as empty, like an
  // absent one.
  if (!fd.valid()) return std::string();
  return jsonl_read_fd(fd.get(), path);
}

// Passes each line without its line end, empty lines included, and stops at the first error from
// on_line. For "a", "b" and an unterminated "c", the first two are passed on at once and "c" only
// if the test accepts it; otherwise it is skipped and its size reported as 1.
Result<void> jsonl_for_each_line(std::string_view content,
                                 const std::function<Result<void>(std::string_view line)>& on_line,
                                 const JsonlTailTest& tail_is_whole,
                                 std::size_t* skipped_fragment_bytes) {
  if (skipped_fragment_bytes) *skipped_fragment_bytes = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) break;
    ZORV_TRY_VOID(on_line(content.substr(start, end - start)));
    start = end + 1;
  }
  const std::string_view tail = content.substr(start);
  if (tail.empty()) return {};
  if (tail_is_whole(tail)) return on_line(tail);
  if (skipped_fragment_bytes) *skipped_fragment_bytes = tail.size();
  return {};
}

}  // namespace zorv
