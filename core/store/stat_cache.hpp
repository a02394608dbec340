#pragma once
// The stat cache of a workspace: for each file the last scan hashed, its
// stat data (size, modification and change times in nanoseconds, inode,
// device) and content hash. A file whose stat data still match is not read
// again. Like git's index, an entry is trusted only when the file's
// modification time is older than the cache file's own: a file changed in
// the same clock tick as the scan that recorded it could change again
// without moving its times.
//
// The cache is only ever a shortcut: a missing, unreadable or damaged file
// reads as an empty cache, and a failed write is dropped.

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/fsutil.hpp"

namespace zorv {

// Nanoseconds since the epoch of a file time.
std::int64_t nanoseconds(const struct timespec& t);
// Now, by the coarse clock file times are stamped from: a file changed
// after this moment gets times not below it.
std::int64_t file_clock_now_ns();

struct FileStat {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;

  static FileStat of(const struct stat& st);
  // Both times before `t`: a change after `t` must move one of them.
  bool settled_before(std::int64_t t) const { return mtime_ns < t && ctime_ns < t; }
  bool operator==(const FileStat&) const = default;
};

class StatCache {
 public:
  // One entry as the cache holds it; the views point into the cache (or,
  // for save(), into the caller's data).
  struct Record {
    std::string_view path;
    FileStat stat;
    std::string_view hash;
    bool operator==(const Record&) const = default;
  };

  StatCache() = default;
  StatCache(StatCache&&) noexcept = default;
  StatCache& operator=(StatCache&&) noexcept = default;
  StatCache(const StatCache&) = delete;
  StatCache& operator=(const StatCache&) = delete;

  // The cache file of a workspace directory.
  static std::filesystem::path file_in(const std::filesystem::path& workspace_dir);

  static StatCache load(const std::filesystem::path& file);
  // The index mark at the head of the file, read without checking the rest:
  // a hint that load() must confirm.
  static std::optional<FileStat> read_index_mark(const std::filesystem::path& file);

  // The hash of one of this cache's records for a file with stat data `st`:
  // when they match the record's and the file last changed before the cache
  // file was written; empty otherwise. The view lives as long as the cache.
  std::optional<std::string_view> trusted_hash(const Record& r, const FileStat& st) const {
    if (!written_ns_ || r.stat != st || !st.settled_before(*written_ns_)) return std::nullopt;
    return r.hash;
  }
  // In path order.
  const std::vector<Record>& records() const { return entries_; }

  void put(std::string path, const FileStat& st, std::string hash);
  std::size_t size() const { return entries_.size(); }
  bool operator==(const StatCache& other) const {
    return entries_ == other.entries_ && index_mark_ == other.index_mark_;
  }

  // When set, the stat data of the index file the records were last found
  // equal to: their paths and hashes are exactly that file's entries, so
  // while the file keeps these stat data the records can stand in for it.
  const std::optional<FileStat>& index_mark() const { return index_mark_; }
  void set_index_mark(std::optional<FileStat> mark) { index_mark_ = mark; }

  // Replaces the file atomically; false when it could not be written.
  bool save(const std::filesystem::path& file) const;
  // Writes `records` (any order, paths unique) as a cache file.
  static bool save(const std::filesystem::path& file, std::vector<Record> records,
                   const std::optional<FileStat>& index_mark = std::nullopt);

 private:
  // The loaded file: entries point into it, so a load costs one buffer
  // rather than an allocation per file.
  FileBytes bytes_;
  std::deque<std::string> owned_;  // texts given to put()
  std::vector<Record> entries_;    // ascending by path
  // The loaded file's modification time; entries from the same tick or
  // later are not trusted.
  std::optional<std::int64_t> written_ns_;
  std::optional<FileStat> index_mark_;
};

}  // namespace zorv
