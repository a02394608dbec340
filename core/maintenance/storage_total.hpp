#pragma once
// The total size of the state directory, measured after every seal. The
// object store's fan-out directories hold most of its files, and an object
// file never changes once it has its name, so the sum of a fan-out
// directory's files stays right for as long as the directory's own stat
// data do: adding, renaming or removing an object changes them. The same
// holds for the seals directory, whose files are written once by rename.
// Those sums are kept in gc/object-sizes between runs; everything else is
// measured afresh each time.
//
// A fan-out directory's sum is kept only when the directory was last
// changed before the measurement began (by the file system's coarse clock):
// a change in the same clock tick could leave its times as they were. The
// seals directory changes with every seal, so its sum is kept regardless,
// and while its times are that recent its count of files must also agree
// (see seal_file_coming), except across a seal's own file: the seal holds
// zorv.lock, as every writer of that directory does. The file is only ever a shortcut: a missing,
// unreadable or damaged one reads as empty, and a failed write is dropped.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/store/added_objects.hpp"
#include "core/store/stat_cache.hpp"

namespace zorv {

// The cache file of a state directory.
std::filesystem::path object_sizes_file(const std::filesystem::path& state_dir);

// The same figure as total_file_size(state_dir) gives once it returns: the
// sizes of every regular file below it, links not followed, what cannot be
// measured counting as nothing, and the cache file as this updates it
// (when gc/ exists).
std::uint64_t measure_state_total(const std::filesystem::path& state_dir);

// The same figure in two steps, for a caller that writes other files after
// its last object: the object store is measured first (possibly beside
// those writes), the rest of the directory once they are done.
class StateTotal {
 public:
  explicit StateTotal(std::filesystem::path state_dir);
  ~StateTotal();
  // The object store as it is now; with `added`, what this process added
  // to it since noting it (a directory changed otherwise is measured
  // afresh).
  void measure_objects(const AddedObjects* added = nullptr);
  // The whole figure: the rest of the directory as it is now, with the
  // object store as measured before.
  std::uint64_t finish();

  // Around the writing of one new seal file: before anything of it is in
  // the seals directory (its temporary file included), and once it has its
  // name, so the directory's kept sum follows it instead of every seal file
  // being measured again.
  void seal_file_coming();
  void seal_file_added(const std::filesystem::path& file);

 private:
  friend std::uint64_t measure_state_total(const std::filesystem::path& state_dir);
  std::uint64_t finish_with(std::uint64_t rest);

  struct Sums;
  std::filesystem::path state_dir_;
  std::uint64_t objects_ = 0;
  std::unique_ptr<Sums> sums_;  // as read and as now, kept between the steps
  // What was noted of the seal file added to the seals directory.
  std::optional<AddedObjects::Dir> seal_file_;
};

}  // namespace zorv
