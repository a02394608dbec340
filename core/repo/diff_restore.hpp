#pragma once
// Diffs between indices, seals and the working tree, and restoring the
// working tree to a seal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"
#include "core/records/diff.hpp"
#include "core/store/index.hpp"
#include "core/records/state.hpp"

namespace zorv {

class Repository;

struct RestoreResult {
  std::string seal_id;               // id of the restored seal
  std::vector<std::string> created;  // written paths that did not exist, ascending
  std::vector<std::string> modified; // existing paths overwritten with other content, ascending
  std::vector<std::string> deleted;  // tracked paths outside the tree that were removed, ascending
  std::uint64_t total_files = 0;     // entries of the seal's tree

  bool operator==(const RestoreResult&) const = default;
};

// {"seal_id", "created", "modified", "deleted", "total_files"} in this order.
json::Json to_json(const RestoreResult& result);

// The index held by tree object `tree`: the object store's retrieval
// errors, Json when the content is not a tree.
Result<Index> load_tree_index(const Repository& repo, std::string_view tree);

// One file's line diff with 3 context lines. A side with a zero byte among
// its first 8192 bytes makes the file binary: no hunks, no counts.
FileDiff compute_file_diff(std::string_view path, ChangeType change_type,
                           std::string_view old_bytes, std::string_view new_bytes);

// The working tree against the active workspace's HEAD seal ("working
// tree vs HEAD", or "working tree vs empty" without a HEAD).
Result<DiffOutput> diff(const Repository& repo);
// The same for a working state the caller already has, found against
// `index`: the tree is not scanned again.
Result<DiffOutput> diff_working(const Repository& repo, const WorkingState& state,
                                const Index& index);

// A seal against its parent, by full seal id.
Result<DiffOutput> diff_seal(const Repository& repo, std::string_view seal_id);

// From one seal to another, by full seal ids.
Result<DiffOutput> diff_seals(const Repository& repo, std::string_view from_seal_id,
                              std::string_view to_seal_id);

// Which files of a diff to keep: those that some recorded seals changed.
// The first rule given decides: one exact path (no normalisation), the
// seals of one spec (a reference resolved as by resolve_spec; only the
// seals linked to that spec count, not the history its chain grew from),
// or the seals of every history by `agent` and, with `completed`, of
// complete specs only unless `include_all` widens it to every seal.
struct DiffFilter {
  std::optional<std::string> file;
  std::optional<std::string> spec;
  std::optional<std::string> agent;
  bool completed = false;
  bool include_all = false;

  bool active() const { return file || spec || agent || completed; }
};

// Keeps the files of `diff` the filter admits, in their order, and
// recomputes the totals; the description is left as it is. An inactive
// filter changes nothing. A spec reference that matches no spec or several
// is an error (SpecNotFound, AmbiguousSpec), as are unreadable histories.
Result<void> filter_diff(const Repository& repo, DiffOutput& diff, const DiffFilter& filter);

// The working tree against the active workspace's HEAD seal (diff), and
// with an active filter narrowed by it (filter_diff) and joined by the
// work the other workspaces hold beyond the active HEAD chain: each one's
// HEAD tree against the last seal it shares with that chain, narrowed to
// the paths the filter takes from its own seals. Those files are sorted in
// by path, and the description names the workspaces they come from.
Result<DiffOutput> filtered_working_diff(const Repository& repo, const DiffFilter& filter);

// Puts the working tree back to the tree of a seal (by full id) under
// zorv.lock and makes it the active workspace's HEAD (and its spec's
// head). Every path is validated and no parent component may be a
// symbolic link; files are replaced atomically before the index and HEAD
// are written, so a rerun after an interruption completes the restore.
Result<RestoreResult> restore(const Repository& repo, std::string_view seal_id);

// restore() for a caller that already holds zorv.lock; `move_spec_head`
// false leaves the spec heads alone.
Result<RestoreResult> restore_under_lock(const Repository& repo, std::string_view seal_id,
                                         bool move_spec_head);

}  // namespace zorv
