#pragma once
// The working state: the project's working tree compared with a workspace's
// path index under the ignore rules — which files are new, modified or
// deleted since the index was last saved.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/store/ignore.hpp"
#include "core/store/index.hpp"
#include "core/foundation/json_read.hpp"

namespace zorv {

class Background;

enum class FileStatus : std::uint8_t { New, Modified, Deleted };

std::string_view json_text(FileStatus status);
std::string_view display_name(FileStatus status);
std::optional<FileStatus> file_status_from_text(std::string_view text);

struct FileState {
  std::string path;  // relative to the root, "/" between components
  FileStatus status = FileStatus::New;
  std::optional<std::string> hash;  // current content's object id; none when deleted

  bool operator==(const FileState&) const = default;
};

struct WorkingState {
  std::vector<FileState> changes;   // sorted by path bytes
  std::uint64_t tracked_count = 0;  // entries of the compared index
  // One text per entry the walk had to skip, e.g. "skipped 'b\xffd.txt':
  // the name is not valid UTF-8" or "skipped 'a.txt': the file cannot be
  // read (Permission denied)", sorted. Not part of the JSON form.
  std::vector<std::string> warnings;

  bool operator==(const WorkingState&) const = default;

  // "clean", or e.g. "tracked:10 changes:1-new,2-modified,1-deleted".
  std::string brief() const;
};

// {"path", "status", "hash"} with hash null for a deleted file.
json::Json to_json(const FileState& state);
// {"changes", "tracked_count"}.
json::Json to_json(const WorkingState& state);

// What a scan read of the files it found new or modified, by path, for a
// caller that stores those contents next and need not read them again. A
// scan keeps at most `budget` bytes; a file beyond that is not kept.
struct ReadContents {
  std::size_t budget = 32u << 20;
  std::unordered_map<std::string, std::string> by_path;
};

// Walks the tree under `root` (links never followed, ignored directories not
// entered), hashes every regular file that passes the rules and compares it
// with `index`. Never fails: an entry that cannot be examined is left out.
// A file that cannot be read, and the tracked paths under a directory that
// exists but cannot be listed, are reported neither as changed nor as
// deleted; each such file or directory is named in a warning instead.
// The root directory itself is not subject to the name filter.
//
// Entries no path text can name faithfully (a name that is not valid UTF-8
// or holds a backslash) and entries whose path, joined to `root`, is too
// long to open are skipped with a warning and treated like unreadable ones.
// A directory below the root holding the pointer of a workspace registered
// at that very directory is another workspace's tree and is not entered;
// one holding any other pointer is walked as usual, with a warning. A
// pointer file is never recorded.
//
// With a stat cache file, a file whose stat data match its cache entry is
// not read, and the cache is rewritten after the scan (see StatCache); the
// result is the same as without it.
WorkingState compute_state(const std::filesystem::path& root, const Index& index,
                           const IgnoreRules& rules, const std::filesystem::path& stat_cache = {});
// The longest path (in bytes) below `root` that the walk takes: a longer
// one is too long to open there and is skipped, so it is never tracked.
std::size_t max_tracked_path_bytes(const std::filesystem::path& root);
// The same against the index file `index_file`, which is read while the
// tree is walked and, when `index` is given, left there; failing to read it
// is the result. Without `index` the file may not be read at all: while it
// keeps the stat data the stat cache marks its records with (see
// StatCache::index_mark), those records stand in for its entries. With
// `later`, the new stat cache is written there while the caller goes on.
// With `read` (which needs `index`), the contents read of new and modified
// files are kept there. With `tracked`, the paths of the entries the tree
// was compared with are left there, in path order, whether they came from
// the index file or from the stat cache standing in for it.
Result<WorkingState> compute_state(const std::filesystem::path& root,
                                   const std::filesystem::path& index_file, Index* index,
                                   const IgnoreRules& rules,
                                   const std::filesystem::path& stat_cache = {},
                                   Background* later = nullptr, ReadContents* read = nullptr,
                                   std::vector<std::string>* tracked = nullptr);

}  // namespace zorv
