#pragma once
// JSON-lines files shared by several logs: locked appends of one whole line,
// locked reads, and a line walk that sets aside the torn remains of an
// interrupted append.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/foundation/error.hpp"

namespace zorv {

// Owns a file descriptor; closing on destruction also drops its flock.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and tells whether the close succeeded (errno set if not).
  bool close();
  void reset();

 private:
  int fd_ = -1;
};

// Tells whether `tail`, the non-empty text after a file's last line end,
// is a whole record (kept) rather than a torn fragment.
using JsonlTailTest = std::function<bool(std::string_view tail)>;

// Opens `path` with `flags` and takes flock `lock_op`, retrying EINTR and
// waiting without a time limit. When a rename replaced the file while we
// waited, the lock guards a file nobody looks at any more, so the open is
// repeated on what the path names now. An invalid descriptor means the
// file is absent (only without O_CREAT).
Result<UniqueFd> jsonl_open_locked(const std::filesystem::path& path, int flags, int lock_op);

// Reads from the descriptor's offset to the end of the file.
Result<std::string> jsonl_read_fd(int fd, const std::filesystem::path& path);

// Appends `record` and a line end in one write under an exclusive lock.
// The file is created when missing (its directory must exist). A final
// line without its line end is kept and given one when `is_whole_record`
// accepts it, and is cut off otherwise: left in place it would swallow the
// new line. A write that fails half-way is taken back; the file is synced.
Result<void> jsonl_append(const std::filesystem::path& path, std::string_view record,
                          const JsonlTailTest& is_whole_record);

// The whole file read under a shared lock; a missing file reads as empty.
Result<std::string> jsonl_read_locked(const std::filesystem::path& path);

// Calls on_line for every line of `content` in order, without its "\n"
// (a "\r" before it is left to the caller); the first error ends the walk.
// Text after the last line end goes to on_line too when `tail_is_whole`
// accepts it; otherwise it is the remains of an interrupted append, skipped
// and its size stored in *skipped_fragment_bytes (0 when there is none).
Result<void> jsonl_for_each_line(std::string_view content,
                                 const std::function<Result<void>(std::string_view line)>& on_line,
                                 const JsonlTailTest& tail_is_whole,
                                 std::size_t* skipped_fragment_bytes);

}  // namespace zorv
