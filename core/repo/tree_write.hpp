#pragma once
// What stands in the way of writing a stored tree over a working tree,
// worked out before anything is written.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/store/index.hpp"

namespace zorv {

// Metadata of the entry itself (links not followed); nullopt when absent.
std::optional<struct stat> lstat_of(const std::filesystem::path& path);

// `root` joined with a relative path from stored or merged data. A path
// starting with "/" or "\", holding a ".." component ("/" and "\" both
// separate components) or a NUL is PathTraversal. The empty path is the
// root itself.
Result<std::filesystem::path> checked_relative_path(const std::filesystem::path& root,
                                                    std::string_view relative_path);
// checked_relative_path for a path about to be written into a work tree:
// also PathTraversal for the empty path and when any component is empty
// (a doubled or trailing separator), ".", or ".zorv", ".git" or
// ".zorv-workspace" in any spelling (is_never_tracked_name): a tree key has
// one spelling, and no state directory, git's included at any depth, nor a
// workspace pointer is written from data.
Result<std::filesystem::path> checked_tree_path(const std::filesystem::path& root,
                                                std::string_view relative_path);
// The checks of checked_tree_path alone, for many keys at once.
Result<void> check_tree_key(std::string_view relative_path);

// Walks the parent components of `target` below `root`, refusing a symbolic
// link among them with PathTraversal naming `key`. With `create`, missing
// directories are made one at a time (a file in the way is Io); without it,
// false is returned when a component is missing or not a directory.
// `checked`, when given, holds the directories found sound by earlier calls
// (and gains those this one finds), so the files of one directory look at
// its parents once; it is only valid while no directory is removed.
using CheckedDirs = std::unordered_set<std::string>;
Result<bool> check_parents(const std::filesystem::path& root, const std::filesystem::path& target,
                           std::string_view key, bool create, CheckedDirs* checked = nullptr);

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
// of a target path is PathTraversal. `stats`, when given, receives what
// stands at each target path (in the target's order) as found then.
Result<std::vector<Obstruction>> find_obstructions(const std::filesystem::path& work_tree,
                                                   const Index& current, const Index& target,
                                                   std::string_view operation,
                                                   TreeWriteCheck check = {},
                                                   std::vector<std::optional<struct stat>>* stats = nullptr);

}  // namespace zorv
