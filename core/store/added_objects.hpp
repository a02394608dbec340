#pragma once
// What the object store adds during one seal, by fan-out directory, so that
// the measured size of the state directory can follow the additions
// instead of measuring every object again (see storage_total).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/store/stat_cache.hpp"

namespace zorv {

// The objects a seal adds, by fan-out directory: each directory's stat data
// from before the first of its new files (their temporary files included)
// is there, and the sizes of the files added, so that the directory's kept
// sum can follow them instead of every file in it being measured again.
class AddedObjects {
 public:
  struct Dir {
    std::optional<FileStat> before;  // none: measured afresh
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
  };

  // Before any new file is in the fan-out directory `dir`.
  void coming(const std::filesystem::path& dir);
  // A file of `bytes` that now has its name in `dir`.
  void added(const std::filesystem::path& dir, std::uint64_t bytes);
  // Takes in what was noted beside this; a directory both noted with other
  // stat data from before is measured afresh.
  void merge(const AddedObjects& other);

  // A directory's stat data before anything is added to it; none when it
  // is not a directory.
  static Dir before_adding(const std::filesystem::path& dir);

  const std::map<std::string, Dir>& dirs() const { return dirs_; }

 private:
  std::map<std::string, Dir> dirs_;
};

}  // namespace zorv
