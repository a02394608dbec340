#pragma once
// What stands in the way of writing a stored tree over a working tree,
// worked out before anything is written.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/index.hpp"

namespace zorv {

// Metadata of the entry itself (links not followed); nullopt when absent.
std::optional<struct stat> lstat_of(const std::filesystem::path& path);

// A tracked entry to remove before the tree can be written: a file where a
// target path needs a directory, or a directory where a target needs a file.
struct Obstruction {
  std::string path;                 // relative to the work tree
  bool is_directory = false;
  std::vector<std::string> files;   // tracked files to remove (the path itself for a file)
  std::vector<std::string> subdirs; // directories below `path`, parents before children
};

struct TreeWriteCheck {
  // Refuse a target path held by an untracked file whose content differs,
  // rather than overwriting it.
  bool keep_untracked = false;
};

// Checks `target` against the work tree and the `current` index before
// anything is written. Only tracked files whose content equals their entry
// in `current` may be in the way (directories of nothing else included);
// anything untracked or changed there refuses the whole write with Other,
// naming the path and prefixed with "<operation> refused". A tree holding a
// path and also paths below it is Json; a symbolic link among the parents
// of a target path is PathTraversal.
Result<std::vector<Obstruction>> find_obstructions(const std::filesystem::path& work_tree,
                                                   const Index& current, const Index& target,
                                                   std::string_view operation,
                                                   TreeWriteCheck check = {});

}  // namespace zorv
