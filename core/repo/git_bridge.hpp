#pragma once
// The git bridge: recording a git commit as a seal, exporting seals as git
// commits onto a branch, the bridge state file and the bridge status. When
// the project root lies below the git work tree's top, only the subtree
// under the root is imported and exported, with paths relative to the root.

#include <optional>
#include <string>
#include <utility>

#include "core/records/agent.hpp"
#include "core/records/bridge.hpp"
#include "core/foundation/error.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

class Repository;

// Records a git commit's tree (default "HEAD") as one seal of `agent` on
// the active workspace under zorv.lock, moves HEAD, reconciles the index
// with the working tree and rewrites bridge.json.
Result<ImportResult> bridge_import(const Repository& repo,
                                   const std::optional<std::string>& git_ref,
                                   const AgentIdentity& agent);

Result<BridgeState> load_bridge_state(const Repository& repo);

// Under zorv.lock: records in bridge.json an import of the active
// workspace that was killed after its seal landed, and forgets one that
// never sealed.
Result<void> settle_interrupted_import(const Repository& repo);
bool import_pending(const Repository& repo);

// Timestamp and tree of the newest import seal in the HEAD history: one by
// "zorv-bridge" (initialisation) or "bridge" (the default import agent)
// whose content holds and whose signer this project verifies (SealSigners).
std::optional<std::pair<Timestamp, std::string>> bridge_epoch_and_tree(const Repository& repo);

// One git commit per seal since the last import or export, chained onto
// the last git commit, and the branch (default "zorv/export") moved to
// the newest. The branch checked out in the git work tree is refused, and
// so is an existing branch that would not move forward (BridgeError),
// unless it is at the last export.
Result<ExportResult> bridge_export(const Repository& repo,
                                   const std::optional<std::string>& branch);

Result<BridgeStatus> bridge_status(const Repository& repo);

}  // namespace zorv
