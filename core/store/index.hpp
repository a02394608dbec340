#pragma once
// The path index: for each tracked file of a workspace, the object id and
// size of its last recorded content. Kept in a workspace's index.json; the
// same entries map in compact form is the tree object a seal records.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/error.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/json_read.hpp"

namespace zorv {

struct IndexEntry {
  std::string hash;        // object id of the content
  std::uint64_t size = 0;  // content length in bytes

  bool operator==(const IndexEntry&) const = default;

  // One member of the entries map: exactly `hash` and `size`.
  static Result<IndexEntry> from_json(const json::Node& node);
};

struct Index {
  // Keyed by project-relative path with "/" separators; std::string orders
  // by unsigned bytes, which is the order the file and the tree are written in.
  std::map<std::string, IndexEntry> entries;

  bool operator==(const Index&) const = default;

  // A missing file (metadata unreadable) is an empty index; an existing file
  // that cannot be read is Io, malformed content is Json.
  static Result<Index> load(const std::filesystem::path& path);
  // Writes the index-file form atomically.
  Result<void> save(const std::filesystem::path& path) const;
  // The same, written and synced but not yet in place (see PendingWrite).
  Result<PendingWrite> prepare_save(const std::filesystem::path& path) const;

  // The index-file form: {"entries": {...}} and nothing else.
  static Result<Index> from_json(const json::Node& node);
  static Result<Index> parse(std::string_view text);

  // Inserts or replaces the entry for `path`.
  void upsert(std::string path, std::string hash, std::uint64_t size);
  // True when an entry was removed.
  bool remove(std::string_view path);
  // The content hash recorded for `path`; nothing when there is no entry.
  std::optional<std::string> hash_of(const std::string& path) const;
};

// The index-file form (with the `entries` wrapper), members in path order.
json::Json to_json(const Index& index);
json::Json to_json(const IndexEntry& entry);

// The tree form: compact JSON of the entries map alone, no wrapper.
std::string tree_json(const Index& index);
// Reads the tree form back, with the same entry rules as the index file.
Result<Index> parse_tree(std::string_view text);

}  // namespace zorv
