#pragma once
// What push and pull remember of the directories they made agree: for each
// pair of a source and a destination directory (an object fan-out
// directory, the seals directory) the stat data both had when the
// destination was last found to hold every file of the source. A pair whose
// two directories still show the same stat data needs no look at its files:
// a file added to or removed from either side changes its directory's
// modification time.
//
// As in the stat cache, recorded stat data are trusted only when both times
// are older than the moment before they were taken, so a change made in the
// same clock tick cannot hide behind them. That rule holds only where this
// machine's clock sets the times, so only directories on the project's own
// file system are trusted: a remote on a mounted share, whose server's
// clock may lag or whose times may be coarse, is compared file by file.
// The file `.zorv/sync-cache` is a shortcut only: missing or damaged, it
// reads as empty and every file is compared, and a failed write is dropped.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/store/stat_cache.hpp"

namespace zorv {

class SyncMarks {
 public:
  // A directory's stat data and the file clock just before they were taken.
  struct Look {
    FileStat stat;
    std::int64_t taken_ns = 0;
    bool operator==(const Look&) const = default;
  };
  // None when the path is not a directory.
  static std::optional<Look> look(const std::filesystem::path& dir);

  static std::filesystem::path file_in(const std::filesystem::path& zorv_dir);
  static SyncMarks load(const std::filesystem::path& zorv_dir);

  // Whether the pair was recorded as agreeing and neither side changed since.
  bool agree(const std::filesystem::path& source, const Look& source_now,
             const std::filesystem::path& destination, const Look& destination_now) const;
  // Records that the destination holds every file the source held when it
  // was looked at.
  void record(const std::filesystem::path& source, const Look& source_then,
              const std::filesystem::path& destination, const Look& destination_now);
  // Writes the file when a record changed; false when that failed.
  bool save();

 private:
  struct Pair {
    Look source;
    Look destination;
    bool operator==(const Pair&) const = default;
  };
  std::filesystem::path file_;
  std::optional<std::uint64_t> device_;  // of the state directory
  std::map<std::pair<std::string, std::string>, Pair> pairs_;
  bool dirty_ = false;
};

}  // namespace zorv
