#pragma once
// Sealing: recording the working tree (or the changes under a list of
// paths) as a seal, the optional expected-head check, and the file-scope
// check the reports share.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/json_read.hpp"
#include "core/records/seal.hpp"
#include "core/store/crypto.hpp"

namespace zorv {

class Repository;

// Paths checked against a spec's declared file scope.
struct FileScopeWarning {
  std::string spec_id;                       // as the caller gave it
  std::vector<std::string> declared_scope;   // the spec's file_scope, as stored
  std::vector<std::string> out_of_scope_files;  // caller's order
  std::vector<std::string> in_scope_files;      // caller's order

  bool operator==(const FileScopeWarning&) const = default;
};

// Seals that landed between the head a caller expected and the head its
// seal followed.
struct SealConflictWarning {
  std::string expected_head;  // full seal id
  std::string actual_head;
  std::vector<std::string> intervening_seals;  // newest first
  std::vector<std::string> intervening_files;  // sorted
  std::vector<std::string> overlapping_files;  // sorted
  bool is_clean = true;

  bool operator==(const SealConflictWarning&) const = default;
};

// Keys in field order.
json::Json to_json(const FileScopeWarning& w);
json::Json to_json(const SealConflictWarning& w);

// The agent ids a seal may carry: 1-128 bytes of ASCII letters, digits,
// "-", "." and "_" (InvalidInput otherwise).
Result<void> check_seal_agent_id(std::string_view id);

// What a seal creator decides about a new seal; the writer adds the rest.
struct SealDraft {
  std::optional<std::string> parent = std::nullopt;
  std::string tree = {};
  AgentIdentity agent = {};
  std::optional<std::string> spec_id = std::nullopt;
  TaskStatus status = TaskStatus::Complete;
  std::vector<FileChange> changes = {};
  Verification verification = {};
  std::string summary = {};
  std::vector<std::string> warnings = {};
};

// A creator's own work between the steps of the write; each may be empty.
struct SealWriteSteps {
  // Before the seal's file is begun.
  std::function<void()> seal_file_coming = {};
  // Once the seal and HEAD are ready, before either is in place: what the
  // seal names must be on stable storage by then.
  std::function<Result<void>()> before_publish = {};
  // Right after the seal's file is in place.
  std::function<void(const std::filesystem::path&)> seal_file_added = {};
  // A path-list seal of a spec: the spec records the seal, its status and
  // claim stay as they are.
  bool paths_only = false;
};

// Writes a new seal of the active workspace; the caller holds zorv.lock.
// Links the draft to its parent (the parent's chain hash, or a CHAIN_BREAK
// warning when the parent cannot be loaded), signs it with the agent's own
// key when it has a key pair, else with the project's (a key pair whose
// secret cannot be loaded leaves it unsigned with a SIGNING_KEY warning),
// secures it, and puts in place the seal file, then HEAD naming it, then
// `index`, the workspace index the caller prepared (which must hold the
// draft's tree), then for a spec seal the spec head and the spec record.
// The move is named in the workspace first, so a process killed halfway
// leaves a move the next writer completes. A failure before the seal file
// is in place leaves nothing of the seal behind.
Result<Seal> write_seal(const Repository& repo, SealDraft draft, Result<PendingWrite> index,
                        const SealWriteSteps& steps = {});

// What to seal and how.
struct SealRequest {
  AgentIdentity agent;
  std::string summary;
  std::optional<std::string> spec_id = std::nullopt;
  TaskStatus status = TaskStatus::InProgress;
  Verification verification = {};
  bool allow_empty = false;
  // Records only the changes at or under one of these paths (a path equal
  // to one of them or beginning with one followed by "/"); other changes
  // stay pending. The spec's status and claim are left alone, and no
  // storage-pressure check follows.
  std::optional<std::vector<std::string>> paths = std::nullopt;
  // After sealing, reports the seals that landed since this head (id or
  // unique prefix) when it is known and differs from the head followed.
  std::optional<std::string> expected_head = std::nullopt;
};

struct SealResult {
  Seal seal;
  // Only with an expected head that resolves and differs from the head the
  // seal followed.
  std::optional<SealConflictWarning> conflict;
};

// Records the working tree as a seal under zorv.lock (5 s): validates the
// agent id, refuses a suspended or revoked agent and an agent record that
// exists but cannot be read, stores new contents and the tree, collects the
// warnings, secures the seal (signed when the agent's key loads; a public
// key whose signing key cannot be loaded gives a SIGNING_KEY warning) and
// writes the seal file, HEAD, the index and, for a spec seal, the spec head
// and spec. A spec seal follows the spec's head, so it is refused (Other,
// naming converge-all) when that head is not on the working tree's
// history (or taken in by an applied convergence): the seal would drop the
// spec's earlier work. A seal without a spec on a working tree that
// matches the index records what an applied convergence wrote into the
// index beyond HEAD's tree (a two-spec apply leaves its merge there,
// unsealed). A spec seal's changes are
// what leads from the parent's tree to the new one (less, once the agent
// sealed the spec before, what other specs' heads recorded; a path-list
// seal keeps them all). A seal that completes its spec stamps the spec's
// completed_at. With an expected head, the head about to be followed is read
// before the lock is taken and the check runs after it is released; the
// check never changes the seal. A spec seal of the whole working tree, in a
// project whose config.toml has [watch] auto_converge_on_seal on, then
// runs post-seal convergence once the lock is released and carries its
// outcome in the returned seal's `convergence` only (the stored record is
// never rewritten); a path-list seal runs none.
Result<SealResult> seal(const Repository& repo, const SealRequest& request);

// Whether one file_scope pattern covers the path: "dir/" matches "dir" and
// everything under "dir/"; a pattern with "*" is a wildcard over the whole
// path; anything else the path itself and what lies under it.
bool scope_pattern_matches(std::string_view pattern, std::string_view path);

// The paths that none of the spec's file_scope patterns matches; none when
// the spec cannot be loaded, has no scope, or every path matches. "dir/"
// matches "dir" and everything under "dir/"; a pattern with "*" is a
// wildcard over the whole path; anything else the path itself and what lies
// under it. Never fails.
std::optional<FileScopeWarning> check_file_scope(const Repository& repo, std::string_view spec_id,
                                                 const std::vector<std::string>& paths);

}  // namespace zorv
