#pragma once
// Workspaces: each with its own state and directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/records/workspace.hpp"

namespace zorv {

class Repository;

// A new workspace `name` from `source` (default: the active workspace):
// its state (HEAD, index, spec heads, config.toml) and its directory
// (default .zorv/ws/<name>, relative paths against the project root) with
// the index's files and a .zorv-workspace pointer. A directory holding
// .zorv/, a pointer, or anything at all is refused before it is written.
Result<WorkspaceInfo> create_workspace(const Repository& repo, std::string_view name,
                                       const std::optional<std::filesystem::path>& directory,
                                       const std::optional<std::string>& source);

struct WorkspaceDeletion {
  bool keep_files = false;
  // The directory goes even when its files differ from what the
  // workspace's seals recorded.
  bool discard_unsealed = false;
  // Set: the workspace goes only while its HEAD still names this seal (an
  // inner nullopt: no head), checked under the lock a seal takes, so work
  // sealed after the caller looked is never removed.
  std::optional<std::optional<std::string>> expected_head = std::nullopt;
};

// Why a deletion left the workspace as it was.
struct WorkspaceKept {
  // The files of the directory that differ from the workspace's index,
  // sorted; the directory would have gone with them.
  std::vector<std::string> unsealed = {};
  // HEAD no longer names the expected seal.
  bool head_moved = false;
};

// The refusals of a deletion that no answer to a prompt can change: the
// main workspace, a name that is not one plain component, a workspace that
// does not exist.
Result<void> check_workspace_deletable(const Repository& repo, std::string_view name);

// Removes the workspace state and unassigns its specs. Unless keep_files,
// its directory goes too, but only when it holds a .zorv-workspace pointer
// naming this project and this workspace and is neither the project root
// nor one of its ancestors; any other existing directory is refused
// before anything changes. Under zorv.lock, the workspace is kept (and
// the reason returned) when its HEAD moved from `expected_head` or, unless
// keep_files or discard_unsealed, its directory holds unsealed changes.
Result<std::optional<WorkspaceKept>> delete_workspace(const Repository& repo,
                                                      std::string_view name,
                                                      const WorkspaceDeletion& how);
// "workspace '<name>' holds changes that no seal records (<files>); seal
// them in the workspace first", for a caller to add how to override it.
std::string unsealed_refusal(std::string_view name, const std::vector<std::string>& files);
// The same with unsealed changes refused as an error naming the files.
Result<void> delete_workspace(const Repository& repo, std::string_view name, bool keep_files);

// The files of the workspace's directory that differ from its index
// (new, modified or deleted), sorted; none when the directory is gone.
Result<std::vector<std::string>> unsealed_workspace_changes(const Repository& repo,
                                                            std::string_view name);

// "main" first, then by name.
Result<std::vector<WorkspaceInfo>> list_workspaces(const Repository& repo);

// For the removal of the store: every task workspace directory that holds
// work of its own (sealed there since it was made, or changed since its
// last seal) is kept, moved out of .zorv/ to
// <root>/zorv-kept-workspaces/<name> when it lies there; every workspace
// pointer naming the store is removed. One note per kept directory; a
// failure leaves the store in place for the caller not to remove.
Result<std::vector<std::string>> release_workspaces(const Repository& repo);

}  // namespace zorv
