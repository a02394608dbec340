#pragma once
// Many files written durably together: one sync of the file system for all
// of them instead of one a file.

#include <filesystem>
#include <mutex>
#include <optional>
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
// into place and makes the renames durable. A crash never leaves a file cut
// short under its final name. add() may be called from several threads at
// once; what is not committed is removed.
//
// Files go in place by rank, lower ranks first (so that what the files of
// a rank refer to is in place before them); within a rank each directory's
// files in the order added, several directories at once.
class WriteBatch {
 public:
  WriteBatch() = default;
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  ~WriteBatch();

  Result<void> add(const fs::path& target, std::string_view bytes, std::optional<unsigned> rank = std::nullopt);
  // The rank of the files added from now on without one of their own (0 at
  // first).
  void set_rank(unsigned rank) { rank_ = rank; }
  // Before any add() for it: `dir`, an empty directory, has the files of
  // this batch written under their own names into a new hidden directory
  // beside it, which commit() renames over it in one step, instead of one
  // rename a file. Should `dir` have gained an entry by then, the files are
  // moved in one by one. False, with nothing changed, when `dir` is not an
  // empty directory or the new one cannot be made.
  bool fill_empty_dir(const fs::path& dir);
  // Removes what batches of processes that died left beside `dir` while
  // filling it (fill_empty_dir does so itself).
  static void remove_abandoned_fills(const fs::path& dir);
  // Stops after the rank in which a rename fails: the files renamed before
  // it stay in place (and durable), the others are removed.
  Result<void> commit();
  // Removes everything added so far: none of it is put in place.
  void discard();
  std::size_t size() const { return staged_.size(); }

 private:
  struct Staged {
    fs::path target;
    fs::path temp;
    unsigned rank = 0;
    bool in_fill = false;  // written into the filling directory
  };
  struct Fill {
    fs::path dir;
    fs::path staging;
    bool placed = false;
  };
  Result<void> place_rank(std::vector<Staged*>& rank);
  Result<void> place_fill(std::vector<Staged*>& files);

  std::mutex mutex_;
  std::vector<Staged> staged_;
  std::optional<Fill> fill_;
  unsigned rank_ = 0;
};

}  // namespace zorv
