#pragma once
// The seals a workspace's restores took off its HEAD chain, kept in the
// workspace's "restored-away" file (one seal id a line). A restore is a
// person's decision that those seals are not the workspace's work: a pull
// may not bring them back as HEAD, as a spec head or into a spec's list of
// seals. Restoring one of them (or a seal after it) takes it back.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/records/seal.hpp"

namespace zorv {

class Repository;

// The active workspace's record; empty when there is none. An unreadable
// record reads as empty: it only holds pulls back.
std::set<std::string> restored_away(const Repository& repo);

// The same for the named workspace.
std::set<std::string> restored_away_in(const Repository& repo, const std::string& workspace);

// A file main's recorded state holds as a seal another workspace's restore
// took away wrote it, while that workspace no longer holds it so: a
// convergence took the seal's work into main before the restore.
struct RestoredWorkInMain {
  std::string path;
  std::string workspace;
  std::string seal_id;
};
// Every such file, by workspace name, seal and path; workspaces or seals
// that cannot be read count as holding none.
Result<std::vector<RestoredWorkInMain>> restored_work_in_main(const Repository& repo);

// Records the move of the active workspace's HEAD from `old_head` to
// `target`: the seals of the old chain that are not on the target's chain
// join the record, and those of the target's chain leave it. Nothing is
// written when the record stays the same.
Result<void> note_head_move(const Repository& repo, const std::optional<std::string>& old_head,
                            const Seal& target);

}  // namespace zorv
