#pragma once
// Many files written durably together: one sync of the file system for all
// of them instead of one a file.

#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"

namespace zorv {

namespace fs = std::filesystem;

// Linux syncs a whole file system in one call, which covers every file
// written on it; elsewhere a file written for a batch is synced as it is
// written.
#ifdef __linux__
constexpr bool kSyncsFileSystems = true;
#else
constexpr bool kSyncsFileSystems = false;
#endif

// Makes everything written so far on the file systems holding `dirs`
// durable, data and directory entries alike: one sync of each file system
// where the platform has it, else a sync of each directory (whose files the
// caller has synced). Far cheaper than a sync a file for many files.
Result<void> sync_file_systems(const std::set<fs::path>& dirs);

// Many files put in place together, each as atomic_write would but without
// a sync of its own: add() writes a file under a temporary name beside its
// target, commit() makes all of their data durable at once, renames them
// into place in the order added and makes the renames durable. A crash never
// leaves a file cut short under its final name. add() may be called from
// several threads at once; what is not committed is removed.
class WriteBatch {
 public:
  WriteBatch() = default;
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  ~WriteBatch();

  Result<void> add(const fs::path& target, std::string_view bytes);
  // Stops at the first rename that fails: the files renamed before it stay
  // in place (and durable), the others are removed.
  Result<void> commit();
  std::size_t size() const { return staged_.size(); }

 private:
  struct Staged {
    fs::path target;
    fs::path temp;
  };
  std::mutex mutex_;
  std::vector<Staged> staged_;
};

}  // namespace zorv
