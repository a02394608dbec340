#include "core/store/stat_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <time.h>
#include <system_error>
#include <vector>

#include "core/store/cache_file.hpp"
#include "core/foundation/fsutil.hpp"

namespace zorv {
namespace {

// In the cache-file frame, a line "index <size> <mtime> <ctime> <inode>
// <device> " (the index mark) or "index -", then one line per entry:
// "<hash> <size> <mtime> <ctime> <inode> <device> <path length>:<path>".
constexpr std::string_view kHeader = "zorv stat cache 3\n";
constexpr std::string_view kMarkLabel = "index ";

// Reads the index-mark line from the front of `in`; false when malformed.
bool read_mark(std::string_view& in, std::optional<FileStat>& mark) {
  if (!in.starts_with(kMarkLabel)) return false;
  in.remove_prefix(kMarkLabel.size());
  if (in.starts_with("-\n")) {
    mark.reset();
    in.remove_prefix(2);
    return true;
  }
  FileStat st;
  if (!cache_file::read_stat(in, st) || !in.starts_with('\n')) return false;
  in.remove_prefix(1);
  mark = st;
  return true;
}

using cache_file::read_number;

bool is_hash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t file_clock_now_ns() {
  struct timespec t {};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &t) != 0) ::clock_gettime(CLOCK_REALTIME, &t);
  return nanoseconds(t);
}

FileStat FileStat::of(const struct stat& st) {
  return {.size = static_cast<std::uint64_t>(st.st_size),
          .mtime_ns = nanoseconds(st.st_mtim),
          .ctime_ns = nanoseconds(st.st_ctim),
          .inode = static_cast<std::uint64_t>(st.st_ino),
          .device = static_cast<std::uint64_t>(st.st_dev)};
}

std::filesystem::path StatCache::file_in(const std::filesystem::path& workspace_dir) {
  return workspace_dir / "stat-cache";
}

StatCache StatCache::load(const std::filesystem::path& file) {
  StatCache cache;
  // The times come from the file that was read, in the same open.
  struct stat st;
  auto bytes = read_file_bytes(file, true, &st, &kCacheFileLimit);
  if (!bytes || !bytes->view().starts_with(kHeader)) return cache;

  StatCache read;
  read.bytes_ = std::move(*bytes);
  const auto body = cache_file::open(read.bytes_.view(), kHeader);
  if (!body) return cache;
  const std::size_t count = body->count;
  std::string_view in = body->records;
  if (!read_mark(in, read.index_mark_)) return cache;
  // Never more entries than the smallest line allows: a damaged count
  // cannot make the reservation huge.
  read.entries_.reserve(std::min(count, in.size() / 76));
  while (!in.empty()) {
    if (in.size() < 65 || in[64] != ' ' || !is_hash(in.substr(0, 64))) return cache;
    Record r;
    r.hash = in.substr(0, 64);
    in.remove_prefix(65);
    if (!cache_file::read_stat(in, r.stat) || !cache_file::read_sized(in, r.path) ||
        !in.starts_with('\n')) {
      return cache;
    }
    in.remove_prefix(1);
    read.entries_.push_back(r);
  }
  if (read.entries_.size() != count) return cache;
  // Written in order; a file in another order is sorted, one naming a path
  // twice is damaged.
  const auto by_path = [](const Record& a, const Record& b) { return a.path < b.path; };
  if (!std::is_sorted(read.entries_.begin(), read.entries_.end(), by_path)) {
    std::sort(read.entries_.begin(), read.entries_.end(), by_path);
  }
  const auto same_path = [](const Record& a, const Record& b) { return a.path == b.path; };
  if (std::adjacent_find(read.entries_.begin(), read.entries_.end(), same_path) !=
      read.entries_.end()) {
    return cache;
  }
  read.written_ns_ = nanoseconds(st.st_mtim);
  return read;
}

std::optional<FileStat> StatCache::read_index_mark(const std::filesystem::path& file) {
  // The header and the mark line fit well within this.
  char head[256];
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view in(head, static_cast<std::size_t>(n));
  if (!in.starts_with(kHeader)) return std::nullopt;
  in.remove_prefix(kHeader.size());
  std::optional<FileStat> mark;
  if (!read_mark(in, mark)) return std::nullopt;
  return mark;
}

void StatCache::put(std::string path, const FileStat& st, std::string hash) {
  const std::string_view p = owned_.emplace_back(std::move(path));
  const std::string_view h = owned_.emplace_back(std::move(hash));
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), p,
                                   [](const Record& r, std::string_view q) { return r.path < q; });
  if (it != entries_.end() && it->path == p) {
    *it = Record{p, st, h};
  } else {
    entries_.insert(it, Record{p, st, h});
  }
}

bool StatCache::save(const std::filesystem::path& file) const {
  return save(file, entries_, index_mark_);
}

bool StatCache::save(const std::filesystem::path& file, std::vector<Record> records,
                     const std::optional<FileStat>& index_mark) {
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) { return a.path < b.path; });
  std::string out(kHeader);
  // A line holds the hash, at most 20 digits and a blank per number, and the
  // sized path: reserved once, so the text is never moved while it grows.
  std::size_t length = kHeader.size() + 128 + 128;
  for (const Record& r : records) length += r.hash.size() + 1 + 6 * 21 + r.path.size() + 1;
  out.reserve(length);
  out += kMarkLabel;
  if (index_mark) {
    cache_file::append_stat(out, *index_mark);
  } else {
    out += '-';
  }
  out += '\n';
  for (const Record& r : records) {
    out += r.hash;
    out += ' ';
    cache_file::append_stat(out, r.stat);
    cache_file::append_sized(out, r.path);
    out += '\n';
  }
  return cache_file::save(file, std::move(out), records.size());
}

}  // namespace zorv
