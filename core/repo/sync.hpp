#pragma once
// Directory remotes and synchronisation: the remote configuration and sync
// state, push and pull, the copies of objects, seals and spec heads, and
// the field-by-field merge of spec files between repositories.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/records/remote.hpp"

namespace zorv {

class Repository;
class WriteBatch;

// Directory remotes. A remote holds objects/, seals/, specs/, heads/, HEAD
// and the lock file remote.lock; it is valid when objects/ and seals/ are
// directories.
Result<void> remote_init(const std::filesystem::path& path);

// InvalidInput for a path inside .zorv/ (canonical where it exists).
Result<void> remote_add(const Repository& repo, std::string_view name, std::string_view path);

Result<void> remote_remove(const Repository& repo, std::string_view name);

Result<std::map<std::string, RemoteEntry>> remote_list(const Repository& repo);

// Local and remote HEAD with the seals each side lacks (each history
// counted down to the first seal the other holds); the counts never fail
// (an unreadable count is 0).
Result<RemoteStatus> remote_status(const Repository& repo, std::string_view name);

Result<RemoteConfig> load_remote_config(const std::filesystem::path& zorv_dir);

Result<void> save_remote_config(const std::filesystem::path& zorv_dir, const RemoteConfig& config);

Result<SyncState> load_sync_state(const std::filesystem::path& zorv_dir);

Result<void> save_sync_state(const std::filesystem::path& zorv_dir, const SyncState& state);

Result<void> validate_remote(const std::filesystem::path& path);

// Seals from `from` down to, not including, `to` over the remote's
// seals/; stops at the first unreadable seal. Never fails.
std::uint64_t count_remote_seals_between(const std::filesystem::path& remote, std::string_view from,
                                         std::string_view to);

// Push and pull run under the remote's remote.lock (10 s); pull also
// holds zorv.lock (5 s) while it changes local state. Every file is copied
// under a temporary name and renamed into place, so an interrupted run
// leaves nothing half-written, and a rerun completes it. HEAD and spec
// heads move only forward; a diverged HEAD is refused after the copies.
// The copies of one run are made durable together. A push copies the
// project's objects as its store holds them; what a pull brings in is
// checked first.
Result<PushResult> push(const Repository& repo, std::string_view remote);

// A fast-forward also brings the working tree and the index to the new
// HEAD; it is refused, before anything is copied, while the working tree
// has unsealed changes.
Result<PullResult> pull(const Repository& repo, std::string_view remote);

// Copies the objects the destination lacks or holds damaged (content not
// hashing to its id); damaged source objects are not copied.
Result<std::uint64_t> sync_objects(const Repository& repo, const std::filesystem::path& source,
                                   const std::filesystem::path& destination);

// Moves each destination spec head forward to the source's when the
// source head descends from it (over the local seals) or the destination
// has none. Heads that diverged are left alone and reported in
// `diverged` (field "head") when it is given.
Result<std::uint64_t> sync_heads(const Repository& repo, const std::filesystem::path& source,
                                 const std::filesystem::path& destination,
                                 std::vector<SpecMergeConflict>* diverged = nullptr);

// Merges every spec file of `source_dir` into `dest_dir` field by field
// and writes each result atomically. A source file that is not a spec
// record named by its id ("<id>.json") is left out, with a warning naming
// it added to `skipped` when given. Takes no lock: a caller that writes
// into the local specs holds zorv.lock.
Result<std::pair<std::uint64_t, std::vector<SpecMergeConflict>>> merge_specs(
    const std::filesystem::path& source_dir, const std::filesystem::path& dest_dir,
    std::vector<std::string>* skipped = nullptr);

// The same with the records to write added to `batch`, which the caller
// commits (with the other files of the same exchange).
Result<std::pair<std::uint64_t, std::vector<SpecMergeConflict>>> merge_specs(
    const std::filesystem::path& source_dir, const std::filesystem::path& dest_dir,
    WriteBatch& batch, std::vector<std::string>* skipped = nullptr);

}  // namespace zorv
