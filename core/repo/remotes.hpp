#pragma once
// Directory remotes: creation, the remote list of config.json, the sync
// bookkeeping of sync.json, the validity check and the status comparison.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/foundation/error.hpp"
#include "core/records/remote.hpp"

namespace zorv {

class Repository;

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

// InvalidRemote unless objects/ and seals/ are directories there, and
// unless each of objects/, seals/, specs/, heads/ and HEAD that is there
// is a plain directory or file (no symbolic link).
Result<void> validate_remote(const std::filesystem::path& path);

// Seals from `from` down to, not including, `to` over the remote's
// seals/; stops at the first unreadable seal. Never fails.
std::uint64_t count_remote_seals_between(const std::filesystem::path& remote, std::string_view from,
                                         std::string_view to);

}  // namespace zorv
