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
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zorv {

struct FileStat {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;

  static FileStat of(const struct stat& st);
  bool operator==(const FileStat&) const = default;
};

class StatCache {
 public:
  // The cache file of a workspace directory.
  static std::filesystem::path file_in(const std::filesystem::path& workspace_dir);

  static StatCache load(const std::filesystem::path& file);

  // The recorded hash of `path` when its stat data match and the entry is
  // older than the cache file; nullptr otherwise.
  const std::string* lookup(const std::string& path, const FileStat& st) const;

  void put(std::string path, const FileStat& st, std::string hash);
  std::size_t size() const { return entries_.size(); }
  bool operator==(const StatCache& other) const { return entries_ == other.entries_; }

  // Replaces the file atomically; false when it could not be written.
  bool save(const std::filesystem::path& file) const;

 private:
  struct Entry {
    FileStat stat;
    std::string hash;
    bool operator==(const Entry&) const = default;
  };
  std::unordered_map<std::string, Entry> entries_;
  // The loaded file's modification time; entries from the same tick or
  // later are not trusted.
  std::optional<std::int64_t> written_ns_;
};

}  // namespace zorv
