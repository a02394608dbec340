#include "core/foundation/fsutil.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/parallel.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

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

void for_each_regular_file(const fs::path& root,
                           const std::function<void(const fs::directory_entry&)>& fn) {
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code st_ec;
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
  if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
  return ::fsync(fd) == 0;
}

// Makes a rename inside `dir` durable. File systems that cannot sync a
// directory (EINVAL, ENOTSUP) give no stronger guarantee to ask for.
Result<void> sync_directory(const fs::path& dir) {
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

fs::path atomic_temp_path(const fs::path& path) {
  return path.parent_path() / (path.filename().string() + ".tmp.");
}

Result<TempFile> create_temp_file(const fs::path& target, unsigned mode) {
  const std::string prefix = atomic_temp_path(target).string() + std::to_string(::getpid()) + ".";
  // A name taken by another writer (or a leftover) just means drawing again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t r = 0;
    ssize_t got;
    do {
      got = ::getrandom(&r, sizeof r, 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof r))
      return fail(ZorvError::io_errno(got < 0 ? errno : EIO, target));
    fs::path tmp = prefix + fmt::format("{:016x}", r);
    int fd;
    do {
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return TempFile{fd, std::move(tmp)};
    if (errno != EEXIST) return fail(ZorvError::io_errno(errno, tmp));
  }
  return fail(ZorvError::io_errno(EEXIST, prefix));
}

bool is_temp_file_name(std::string_view name) {
  const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  const std::string_view hex = name.substr(dot + 1);
  if (!std::all_of(hex.begin(), hex.end(), is_hex)) return false;
  name = name.substr(0, dot);
  const auto pid_dot = name.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot + 1 == name.size()) return false;
  const std::string_view pid = name.substr(pid_dot + 1);
  if (!std::all_of(pid.begin(), pid.end(), is_digit)) return false;
  return name.substr(0, pid_dot).ends_with(".tmp");
}

std::optional<TempFileName> parse_temp_file_name(std::string_view name) {
  constexpr std::size_t kHexDigits = 16;
  constexpr std::string_view kMarker = ".tmp.";
  const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (name.size() < kHexDigits + 1) return std::nullopt;
  const std::string_view hex = name.substr(name.size() - kHexDigits);
  if (!std::all_of(hex.begin(), hex.end(), is_hex)) return std::nullopt;
  name.remove_suffix(kHexDigits);
  if (!name.ends_with('.')) return std::nullopt;
  name.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < name.size() && name[name.size() - 1 - digits] >= '0' &&
         name[name.size() - 1 - digits] <= '9') {
    ++digits;
  }
  // Process ids are small; a longer run of digits is some other name.
  if (digits == 0 || digits > 9) return std::nullopt;
  const std::string_view pid = name.substr(name.size() - digits);
  name.remove_suffix(digits);
  if (!name.ends_with(kMarker) || name.size() == kMarker.size()) return std::nullopt;
  name.remove_suffix(kMarker.size());
  TempFileName out{.target = name, .pid = 0};
  for (char c : pid) out.pid = out.pid * 10 + (c - '0');
  return out;
}

void remove_stale_temp_files(const fs::path& dir, const std::set<std::string>& targets) {
  if (targets.empty()) return;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(listing.get())) {
    const std::optional<TempFileName> temp = parse_temp_file_name(e->d_name);
    if (!temp || !targets.contains(std::string(temp->target))) continue;
    // Signal 0 only asks whether the process is there; one that exists but
    // is not ours to signal still counts as running.
    if (temp->pid == ::getpid() || ::kill(static_cast<pid_t>(temp->pid), 0) == 0 ||
        errno != ESRCH) {
      continue;
    }
    stale.emplace_back(e->d_name);
  }
  for (const std::string& name : stale) (void)::unlinkat(::dirfd(listing.get()), name.c_str(), 0);
}

Result<PendingWrite> PendingWrite::prepare(const fs::path& path, std::string_view bytes,
                                           const struct stat* keep) {
  // A file that keeps another's mode starts owner-only, so its content is
  // never readable more widely than the file it replaces.
  ZORV_TRY(TempFile tmp, create_temp_file(path, keep ? 0600 : 0666));
  // The owner first: changing it may clear set-id bits that the mode then
  // restores. Only a privileged process may give a file away, and only to a
  // group it belongs to, so what is refused stays this process's own.
  if (keep && ::fchown(tmp.fd, keep->st_uid, keep->st_gid) != 0 &&
      (errno != EPERM || (::fchown(tmp.fd, static_cast<uid_t>(-1), keep->st_gid) != 0 && errno != EPERM))) {
    const int err = errno;
    ::close(tmp.fd);
    ::unlink(tmp.path.c_str());
    return fail(ZorvError::io_errno(err, tmp.path));
  }
  if (keep && ::fchmod(tmp.fd, keep->st_mode & 07777) != 0) {
    const int err = errno;
    ::close(tmp.fd);
    ::unlink(tmp.path.c_str());
    return fail(ZorvError::io_errno(err, tmp.path));
  }
  // Nothing reuses an abandoned temporary file, so a failure removes it.
  if (!fd_write_all(tmp.fd, bytes) || !fd_full_sync(tmp.fd)) {
    const int err = errno;
    ::close(tmp.fd);
    ::unlink(tmp.path.c_str());
    return fail(ZorvError::io_errno(err, tmp.path));
  }
  if (::close(tmp.fd) != 0) {
    const int err = errno;
    ::unlink(tmp.path.c_str());
    return fail(ZorvError::io_errno(err, tmp.path));
  }
  return PendingWrite(path, std::move(tmp.path));
}

PendingWrite::PendingWrite(PendingWrite&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})) {}

PendingWrite& PendingWrite::operator=(PendingWrite&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
  }
  return *this;
}

PendingWrite::~PendingWrite() { discard(); }

void PendingWrite::discard() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Result<void> PendingWrite::publish(std::set<fs::path>* unsynced_dirs) {
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    discard();
    return fail(ZorvError::io_errno(err, target_));
  }
  temp_.clear();
  if (unsynced_dirs != nullptr) {
    unsynced_dirs->insert(target_.parent_path());
    return {};
  }
  // Without this a crash shortly after returning could bring back the old
  // directory entry, losing a replacement the caller was told had happened.
  return sync_directory(target_.parent_path());
}

Result<void> atomic_write(const fs::path& path, std::string_view bytes) {
  ZORV_TRY(PendingWrite pending, PendingWrite::prepare(path, bytes));
  return pending.publish();
}

Result<void> atomic_write(const fs::path& path, std::string_view bytes,
                          std::set<fs::path>& unsynced_dirs) {
  ZORV_TRY(PendingWrite pending, PendingWrite::prepare(path, bytes));
  return pending.publish(&unsynced_dirs);
}

Result<void> atomic_rewrite(const fs::path& path, std::string_view bytes) {
  // Follow the links as open() would, so the file that changes is the one
  // an in-place write would have changed.
  fs::path target = path;
  struct stat st {};
  bool exists = false;
  for (int hops = 0;; ++hops) {
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(ZorvError::io_errno(errno, target));
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    if (hops == 40) return fail(ZorvError::io_errno(ELOOP, path));
    std::error_code ec;
    const fs::path link = fs::read_symlink(target, ec);
    if (ec) return fail(ZorvError::io_errno(ec.value(), target));
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  ZORV_TRY(PendingWrite pending, PendingWrite::prepare(target, bytes, exists ? &st : nullptr));
  return pending.publish();
}

bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

// A record larger than any of its kind: refused by name.
ZorvError too_large(const fs::path& path, const ReadLimit& limit) {
  return ZorvError::io_message(fmt::format(
      "{} is larger than any {} ({} bytes at most), so zorv did not write it — remove or replace it",
      path.string(), limit.what, limit.bytes));
}

// Reads everything from an open descriptor and closes it; more than
// `limit` bytes, found by the metadata or while reading, is refused.
Result<std::string> read_fd(int fd, const fs::path& path, const ReadLimit* limit = nullptr) {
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
  if (limit && expected > limit->bytes) {
    ::close(fd);
    return fail(too_large(path, *limit));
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
      if (limit && out.size() > limit->bytes) {
        ::close(fd);
        return fail(too_large(path, *limit));
      }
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

namespace {

// No link is followed and a FIFO swapped in under the name cannot block the
// open; anything but a regular file is refused.
Result<std::string> read_regular_fd(int fd, const fs::path& path, struct stat* info = nullptr,
                                    const ReadLimit* limit = nullptr) {
  if (fd < 0 && errno == ELOOP) {
    return fail(ZorvError::io_message(fmt::format(
        "{} is a symbolic link, which is not followed here — put the file itself in its place", path.string())));
  }
  if (fd < 0) return fail(ZorvError::io_errno(errno, path));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(ZorvError::io_errno(err, path));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(ZorvError::io_message(fmt::format("{} is not a regular file", path.string())));
  }
  if (info != nullptr) *info = st;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return read_fd(fd, path, limit);
}

constexpr int kRegularOpenFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

}  // namespace

Result<std::string> read_regular_file(const fs::path& path, struct stat* info) {
  return read_regular_fd(::open(path.c_str(), kRegularOpenFlags), path, info);
}

Result<std::string> read_record_file(const fs::path& path, const ReadLimit& limit) {
  const int flags = limit.follow_link ? kRegularOpenFlags & ~O_NOFOLLOW : kRegularOpenFlags;
  return read_regular_fd(::open(path.c_str(), flags), path, nullptr, &limit);
}

Result<std::string> read_record_file_following(const fs::path& path, const ReadLimit& limit) {
  return read_regular_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), path, nullptr, &limit);
}

Result<std::string> read_regular_file_at(int dir_fd, const std::string& relative) {
  return read_regular_fd(::openat(dir_fd, relative.c_str(), kRegularOpenFlags), relative);
}

bool replace_file_unsynced(const fs::path& path, std::string_view bytes) {
  auto temp = create_temp_file(path, 0644);
  if (!temp) return false;
  const bool written = fd_write_all(temp->fd, bytes);
  const bool closed = ::close(temp->fd) == 0;
  std::error_code ec;
  if (written && closed) {
    fs::rename(temp->path, path, ec);
    if (!ec) return true;
  }
  fs::remove(temp->path, ec);
  return false;
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      text_(std::move(other.text_)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    if (map_) ::munmap(map_, mapped_);
    map_ = std::exchange(other.map_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    text_ = std::move(other.text_);
  }
  return *this;
}

FileBytes::~FileBytes() {
  if (map_) ::munmap(map_, mapped_);
}

namespace {
// Fills a range with zeroed pages in one call (Linux 5.14 on; older
// systems refuse it and the reads below fault the pages in instead).
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif
constexpr std::size_t kLargePage = std::size_t{2} << 20;
}  // namespace

void prepare_for_writing(char* data, std::size_t size) {
  if (size < kLargePage / 2) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end <= begin) return;
  void* const at = reinterpret_cast<void*>(begin);
  (void)::madvise(at, end - begin, MADV_HUGEPAGE);
  (void)::madvise(at, end - begin, kPopulateWrite);
}

Result<FileBytes> read_file_bytes(const fs::path& path, bool regular_only, struct stat* info,
                                  const ReadLimit* limit) {
  if (!regular_only) limit = nullptr;
  // Below this a heap buffer costs little; so does anything odd (no size,
  // a special file), which the ordinary readers handle with their errors.
  constexpr std::size_t kMapAtLeast = 256 * 1024;
  const int fd = ::open(path.c_str(), regular_only ? kRegularOpenFlags : O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A refused link is described as the regular-file reader describes it.
    if (regular_only) return fail(read_regular_fd(fd, path).error());
    return fail(ZorvError::io_errno(errno, path));
  }
  // The ordinary readers, on the descriptor already open (they close it).
  const auto ordinary = [&]() -> Result<FileBytes> {
    FileBytes out;
    ZORV_TRY(out.text_, regular_only ? read_regular_fd(fd, path, info, limit) : read_fd(fd, path));
    return out;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) < kMapAtLeast) {
    return ordinary();
  }
  if (limit && static_cast<std::uint64_t>(st.st_size) > limit->bytes) {
    ::close(fd);
    return fail(too_large(path, *limit));
  }
  // One byte more than the size shows a file that grew while it was read.
  const std::size_t length = static_cast<std::size_t>(st.st_size) + 1;
  // From a megabyte on, large pages cost a fraction of the faults and
  // zeroing of small ones; the mapping is a whole number of them so that
  // the system can place it on their boundaries. Both are only advice.
  const bool large = length >= kLargePage / 2;
  const std::size_t mapped = large ? (length + kLargePage - 1) / kLargePage * kLargePage : length;
  void* map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | (large ? 0 : MAP_POPULATE), -1, 0);
  if (map == MAP_FAILED) return ordinary();
  if (large) prepare_for_writing(static_cast<char*>(map), mapped);
  FileBytes out;
  out.map_ = static_cast<char*>(map);
  out.mapped_ = mapped;
  while (out.size_ < length) {
    const ssize_t n = ::read(fd, out.map_ + out.size_, length - out.size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(ZorvError::io_errno(err, path));
    }
    if (n == 0) break;
    out.size_ += static_cast<std::size_t>(n);
  }
  if (out.size_ == length) {
    // Grown while read: from the start the ordinary way, which takes any size.
    if (::lseek(fd, 0, SEEK_SET) == 0) return ordinary();
    const int err = errno;
    ::close(fd);
    return fail(ZorvError::io_errno(err, path));
  }
  ::close(fd);
  if (info != nullptr) *info = st;
  return out;
}

std::uint64_t total_file_size(const fs::path& root,
                              std::initializer_list<std::string_view> skip_dirs) {
  // Directories are listed on one thread (their entries carry their type);
  // the files' sizes are then read in parallel, relative to their
  // directory, which is most of the work in a large object store.
  struct Dir {
    int fd;
    std::vector<std::string> files;
  };
  std::vector<Dir> dirs;
  std::vector<int> pending;
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return 0;
  pending.push_back(root_fd);
  bool at_root = true;  // the first directory listed
  for (; !pending.empty(); at_root = false) {
    const int fd = pending.back();
    pending.pop_back();
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      ::close(fd);
      continue;
    }
    Dir entry{::dup(::dirfd(d)), {}};
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        if (at_root && std::find(skip_dirs.begin(), skip_dirs.end(), name) != skip_dirs.end()) {
          continue;
        }
        const int sub =
            ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) pending.push_back(sub);
      } else if (type == DT_REG) {
        entry.files.emplace_back(name);
      }
    }
    ::closedir(d);
    if (entry.fd >= 0) dirs.push_back(std::move(entry));
  }
  std::vector<std::uint64_t> sums(dirs.size(), 0);
  parallel_for(dirs.size(), [&](std::size_t k) {
    for (const std::string& name : dirs[k].files) {
      struct stat st;
      if (::fstatat(dirs[k].fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode)) {
        sums[k] += static_cast<std::uint64_t>(st.st_size);
      }
    }
  });
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < dirs.size(); ++k) {
    total += sums[k];
    ::close(dirs[k].fd);
  }
  return total;
}

namespace {

Result<std::string> checked_text(const fs::path& path, std::string bytes) {
  if (!text::is_valid_utf8(bytes)) {
    return fail(ZorvError::io_message(path.string() + ": stream did not contain valid UTF-8"));
  }
  return bytes;
}

}  // namespace

Result<std::string> read_text_file(const fs::path& path) {
  ZORV_TRY(std::string bytes, read_file(path));
  return checked_text(path, std::move(bytes));
}

Result<std::string> read_record_text(const fs::path& path, const ReadLimit& limit) {
  ZORV_TRY(std::string bytes, read_record_file(path, limit));
  return checked_text(path, std::move(bytes));
}

Result<std::optional<std::string>> read_text_file_if_present(const fs::path& path,
                                                             const ReadLimit* limit) {
  auto text = limit ? read_record_text(path, *limit) : read_text_file(path);
  if (!text) {
    const auto code = text.error().io_code();
    if (text.error().is(ErrorKind::Io) && code.category() == std::system_category() &&
        (code.value() == ENOENT || code.value() == ENOTDIR)) {
      return std::optional<std::string>{};
    }
    return fail(std::move(text).error());
  }
  return std::optional<std::string>(std::move(*text));
}

Result<void> write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  // A link in place of the file is not written through: the state
  // directory may be a copy someone else made.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
  if (fd < 0) return fail(ZorvError::io_errno(errno, path));
  if (!fd_write_all(fd, bytes)) {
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
