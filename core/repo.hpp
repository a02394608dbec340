#pragma once
// The repository handle: the project root, its .zorv state directory, the
// object store, the active workspace and the settings read at open, plus
// the small accessors the rest of the core builds on (workspace paths,
// HEAD, spec heads, the path index, seal files, path validation, the
// working state and the flagged-seal ids).

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/agent.hpp"
#include "core/diff.hpp"
#include "core/error.hpp"
#include "core/index.hpp"
#include "core/object.hpp"
#include "core/repo/restore.hpp"
#include "core/repo/summary.hpp"
#include "core/repo/verify.hpp"
#include "core/seal.hpp"
#include "core/settings.hpp"
#include "core/spec.hpp"
#include "core/state.hpp"

namespace zorv {

class Repository {
 public:
  // A handle on an existing state directory without opening it: empty
  // settings, default object-store settings, workspace "main". The
  // operations below (init, open, ...) are the normal way to get one.
  Repository(std::filesystem::path root, std::filesystem::path zorv_dir);

  Repository(Repository&&) noexcept = default;
  Repository& operator=(Repository&&) noexcept = default;
  Repository(const Repository&) = delete;
  Repository& operator=(const Repository&) = delete;

  // Creates root/.zorv (AlreadyExists when it is there; nothing is rolled
  // back after a later failure) and returns it opened.
  static Result<Repository> init(const std::filesystem::path& root);
  // Opens root/.zorv for the workspace "main": NotARepo when it is absent;
  // the schema step under zorv.lock; then the object-store settings of
  // gc/config.json and the older settings of settings.json, each falling
  // back to defaults when it cannot be loaded.
  static Result<Repository> open(const std::filesystem::path& root);
  // Opens root/.zorv with `name` as the active workspace. The name must be
  // one plain path component and workspaces/<name> must exist; both
  // failures are InvalidInput.
  static Result<Repository> open_workspace(const std::filesystem::path& root,
                                           std::string_view name);
  // The parent project of a workspace directory (one holding a
  // .zorv-workspace pointer), or the project whose root `dir` is. No parent
  // directory is searched.
  static Result<Repository> open_from_dir(const std::filesystem::path& dir);

  // The root exactly as given, and root/.zorv.
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& state_dir() const { return zorv_dir_; }
  const std::filesystem::path& zorv_dir() const { return zorv_dir_; }
  const ZorvSettings& settings() const { return settings_; }
  const ObjectStore& objects() const { return objects_; }
  const std::string& workspace() const { return workspace_; }
  // True only when settings.json sets enforce_scope to true.
  bool enforce_scope() const { return enforce_scope_; }

  // state_dir/workspaces/<workspace>
  std::filesystem::path workspace_dir() const;
  // The active workspace's index.json: absent is empty, unreadable Io,
  // malformed Json.
  Result<Index> load_index() const;
  // workspace_dir()/HEAD, trimmed; empty means none. A file that cannot be
  // read, a missing one included, is Io.
  Result<std::optional<std::string>> read_head() const;
  // workspace_dir()/heads/<spec_id>, trimmed; absent or empty means none,
  // unreadable is Io. A spec id that is not one plain path component is
  // InvalidInput.
  Result<std::optional<std::string>> read_spec_head(std::string_view spec_id) const;
  // Creates heads/ when missing and replaces heads/<spec_id> atomically with
  // the seal id as given, without a line end. Spec ids as for read_spec_head.
  Result<void> write_spec_head(std::string_view spec_id, std::string_view seal_id) const;
  // The spec head when a spec id is given and it has one, else read_head().
  Result<std::optional<std::string>> resolve_parent(
      const std::optional<std::string>& spec_id) const;

  // Writes state_dir/seals/<id>.json atomically as indented JSON. An id that
  // is not 64 lowercase hex digits is InvalidInput; an existing file is
  // never replaced (SealAlreadyExists).
  static Result<void> save_seal(const std::filesystem::path& state_dir, const Seal& seal);
  // Reads seals/<seal_id>.json by the full id: SealNotFound when the id is
  // not 64 lowercase hex digits or the file is absent; Io when unreadable;
  // Json when it is not a seal.
  Result<Seal> load_seal(std::string_view seal_id) const;

  // root joined with a relative path from stored or merged data. A path
  // starting with "/" or "\", holding a ".." component ("/" and "\" both
  // separate components) or a NUL is PathTraversal. The empty path is the
  // root itself.
  Result<std::filesystem::path> validate_path(std::string_view relative_path) const;

  // The working tree against the active workspace's index.
  Result<WorkingState> state() const;
  // Every seal id in security/flagged-seals.jsonl, each once.
  Result<std::set<std::string>> flagged_seal_ids() const;

  // The head the latest context report on this value saw; each call locks
  // the slot's mutex for the copy or the change.
  std::optional<std::string> last_context_head() const;
  void set_context_head(std::optional<std::string> seal_id) const;
  void clear_context_head() const;

  // Reads .zorv/specs/<id>.json. SpecNotFound when the id is not a plain
  // file name ("", ".", "..", or holding "/", "\" or NUL) or nothing is
  // there; Io when it cannot be read as text; Json when it is not a spec.
  // An empty stored slug is returned as the slug of the title; the file is
  // never rewritten and no lock is taken.
  Result<Spec> load_spec(std::string_view id) const;

  // --- specs ---
  // A new spec id for a title: the first 6 bytes of BLAKE3(title, the UTC
  // nanoseconds as 8 bytes little-endian, 8 random bytes) as 12 lowercase
  // hex digits. Never fails.
  static std::string generate_spec_id(std::string_view title);
  // The specs whose effective slug (the slug, or the title's slug when it is
  // empty) equals `text` byte for byte, in the given order.
  static std::vector<const Spec*> specs_with_slug(const std::vector<Spec>& specs,
                                                  std::string_view text);
  // Writes <zorv_dir>/specs/<id>.json atomically as indented JSON, creating
  // or replacing it. An id that is not a plain file name is InvalidInput.
  static Result<void> save_spec(const std::filesystem::path& zorv_dir, const Spec& spec);
  // Stores a copy of a new spec: SpecAlreadyExists when its file exists. A
  // copy without genesis tree gets the active index stored as a tree object
  // (failures there are dropped and leave it without one).
  Result<void> add_spec(const Spec& spec) const;
  // Every <id>.json in .zorv/specs, sorted by id in byte order; an absent
  // directory is empty. Other entries are skipped; an unreadable file is Io,
  // an unparsable one Json.
  Result<std::vector<Spec>> list_specs() const;
  // The one spec a trimmed reference names: exact id, unique id prefix,
  // slug equal to the lower-cased reference, unique slug prefix. Blank is
  // InvalidInput; several matches AmbiguousSpec; none SpecNotFound.
  Result<Spec> resolve_spec(std::string_view reference) const;
  // The id of the explicit spec, or of the one pending or in-progress spec
  // claimed by `agent` (none or several are Other).
  Result<std::string> resolve_spec_for_agent(const std::optional<std::string>& explicit_ref,
                                             std::string_view agent) const;
  // Records `agent` as the claimant; a claim by the same agent writes
  // nothing, one by another agent is SpecAlreadyClaimed.
  Result<void> spec_claim(std::string_view reference, std::string_view agent) const;
  // The agent of the last seal in the spec's sealed_by; nothing on any
  // failure.
  std::optional<std::string> spec_latest_agent(std::string_view spec_id) const;
  // A pending spec's status as earned by its loadable seals (complete over
  // in-progress); any other status is returned unchanged.
  SpecStatus effective_spec_status_from_sealed_by(const Spec& spec) const;
  // --- end specs ---

  // --- agents ---
  // Registered agents under agents/<id>.json. Every agent id is checked
  // before a path is built: non-empty and free of "/", "\" and ".."
  // (PathTraversal otherwise), then letters, digits, "-", "_" and "."
  // only (InvalidInput otherwise).
  //
  // Creates a fresh key pair in the key store and the record (status
  // active). AgentAlreadyExists when a record is there; the key store's
  // errors unchanged, with no record written.
  Result<RegisteredAgent> register_agent(std::string_view agent_id,
                                         std::string_view registered_by,
                                         TrustLevel trust_level,
                                         std::vector<std::string> scope_constraints) const;
  // AgentNotFound only when the record file does not exist; a record that
  // cannot be read is Io, one that does not parse is Other ("agent JSON: "
  // and the reader's message).
  Result<RegisteredAgent> load_agent(std::string_view agent_id) const;
  // Every readable record named <valid id>.json, by agent id in byte order;
  // empty when agents/ is absent, Io when it cannot be read. Other entries
  // and unreadable or malformed records are skipped.
  Result<std::vector<RegisteredAgent>> list_agents() const;
  // Applies the present members of the update; the status is kept.
  Result<RegisteredAgent> update_agent(std::string_view agent_id, AgentUpdate update) const;
  // AgentInactive (the agent id) for a revoked agent, nothing written.
  Result<RegisteredAgent> suspend_agent(std::string_view agent_id) const;
  // AgentInactive (the agent id) for a revoked agent, nothing written.
  Result<RegisteredAgent> reactivate_agent(std::string_view agent_id) const;
  // Marks the agent revoked now with the reason, then removes its keys,
  // logs an agent_revoked event and flags the agent's seals within the
  // compromise window (compromise time, or now, up to now) and every seal
  // descending from one of them. Only loading and writing the record can
  // fail; the later steps' failures are dropped.
  Result<RegisteredAgent> revoke_agent_with_compromise(
      std::string_view agent_id, std::string_view reason,
      std::optional<Timestamp> compromise_time = std::nullopt) const;
  // --- end agents ---

  // --- sealing ---
  // FileScopeWarning and SealConflictWarning are defined in
  // core/repo/seal_types.hpp; include it to use these results.
  //
  // Records the working tree as a seal under zorv.lock (5 s): validates the
  // agent id (1-128 bytes of letters, digits, "-", "." or "_"), refuses a
  // suspended or revoked agent and an agent record that exists but cannot
  // be read, stores new contents and the tree, collects the warnings,
  // secures the seal (signed when the agent's key loads; a public key whose
  // signing key cannot be loaded gives a SIGNING_KEY warning) and writes the
  // seal file, HEAD, the index and, for a spec seal, the spec head and spec.
  Result<Seal> seal(const AgentIdentity& agent, std::string_view summary,
                    const std::optional<std::string>& spec_id, TaskStatus status,
                    const Verification& verification, bool allow_empty) const;
  // The same, recording only the changes at or under one of `paths` (a path
  // equal to one of them or beginning with one followed by "/"); other
  // changes stay pending. The spec's status and claim are left alone.
  Result<Seal> seal_paths(const AgentIdentity& agent, std::string_view summary,
                          const std::optional<std::string>& spec_id, TaskStatus status,
                          const Verification& verification, bool allow_empty,
                          const std::vector<std::string>& paths) const;
  // seal(), then the seals that landed since `expected_head` (id or unique
  // prefix) when it is known and differs from the head followed.
  Result<std::pair<Seal, std::optional<struct SealConflictWarning>>> seal_with_check(
      const AgentIdentity& agent, std::string_view summary,
      const std::optional<std::string>& spec_id, TaskStatus status,
      const Verification& verification, bool allow_empty,
      const std::optional<std::string>& expected_head) const;
  // The paths that none of the spec's file_scope patterns matches; none
  // when the spec cannot be loaded, has no scope, or every path matches.
  // "dir/" matches "dir" and everything under "dir/"; a pattern with "*"
  // is a wildcard over the whole path; anything else the path itself and
  // what lies under it. Never fails.
  std::optional<struct FileScopeWarning> check_file_scope(
      std::string_view spec_id, const std::vector<std::string>& paths) const;
  // The tree of this agent's latest seal on the spec's chain, else the
  // spec's genesis tree, else an empty index.
  Result<Index> load_spec_baseline(std::string_view spec_id, std::string_view agent_id) const;
  // Walks from the spec head through parents to the first seal by this
  // agent for this spec.
  Result<std::optional<Seal>> find_last_seal_for_spec_and_agent(std::string_view spec_id,
                                                                std::string_view agent_id) const;
  // Path -> new content id of every change of every other spec's head seal.
  Result<std::map<std::string, std::string>> collect_other_spec_file_hashes(
      std::string_view spec_id) const;
  // A storage_pressure event when the storage use reaches the configured
  // warning threshold of the budget. Never fails.
  void check_storage_pressure(const Seal& seal) const;
  // --- end sealing ---

  // --- summary and plan ---
  // One new pending spec per title, in order, with a generated id and the
  // title's slug; the first failure ends the run (earlier specs stay).
  Result<std::vector<PlanResult>> plan(const std::vector<std::string>& titles) const;
  // The end-of-work summary built from the recorded seals and the specs.
  Result<SummaryOutput> summary() const;
  // When there is at least one spec and every spec is complete, writes
  // summary.json (indented) and summary.txt (the commit message) into the
  // state directory. Never fails; every failure is dropped.
  void check_all_specs_complete() const;
  // --- end summary and plan ---

  // --- verification and history ---
  // One seal's hashes, and its signature when a key is given (a failed
  // signature is logged as an authentication failure). Never fails.
  SealVerification verify_seal(const Seal& seal,
                               const std::optional<PublicKey>& key = std::nullopt) const;
  // The chain from `start` (nothing when absent). Every failure is a record
  // and a security event. Never fails.
  ChainVerification verify_chain_from(const std::optional<std::string>& start,
                                      const std::optional<PublicKey>& key = std::nullopt) const;
  // The chain behind the active workspace's HEAD; Io when HEAD is unreadable.
  Result<ChainVerification> verify_chain(const std::optional<PublicKey>& key = std::nullopt) const;
  // The HEAD chain and every spec head's chain of the active workspace.
  Result<AllChainsVerification> verify_all_chains(
      const std::optional<PublicKey>& key = std::nullopt) const;

  // A full seal id or a unique prefix of one, expanded to the full id.
  Result<std::string> resolve_seal_id(std::string_view reference) const;
  Result<Seal> get_seal(std::string_view reference) const;
  // The HEAD chain, HEAD first; all or nothing.
  Result<std::vector<Seal>> log() const;
  // The chain behind the head of the spec `reference` names (resolved as by
  // resolve_spec), the spec head first and down to the root, the history
  // before the spec included; empty without a head. All or nothing.
  Result<std::vector<Seal>> spec_log(std::string_view reference) const;
  // HEAD, spec-head and merged-head chains, each seal once, newest first.
  // Each spec head's name is resolved as a spec reference; one that names
  // no spec is an error.
  Result<std::vector<Seal>> log_all() const;
  // Seals from `from` down to, not including, `to`. Never fails.
  std::uint64_t count_seals_between(std::string_view from, std::string_view to) const;
  // The number of seal files (<64 hex>.json) in a directory; 0 when absent.
  static Result<std::uint64_t> count_seals_in_dir(const std::filesystem::path& dir);
  // --- end verification and history ---

  // --- diffs and restore ---
  // The index held by tree object `tree`: the object store's retrieval
  // errors, Json when the content is not a tree.
  Result<Index> load_tree_index(std::string_view tree) const;
  // One file's line diff with 3 context lines. A side with a zero byte among
  // its first 8192 bytes makes the file binary: no hunks, no counts.
  static FileDiff compute_file_diff(std::string_view path, ChangeType change_type,
                                    std::string_view old_bytes, std::string_view new_bytes);
  // The file diffs leading from `old_index` to `new_index`, ascending by
  // path; contents are retrieved only where the hashes differ.
  Result<std::vector<FileDiff>> diff_indices(const Index& old_index, const Index& new_index) const;
  // The working tree against the active workspace's HEAD seal ("working
  // tree vs HEAD", or "working tree vs empty" without a HEAD).
  Result<DiffOutput> diff() const;
  // A seal against its parent, by full seal id.
  Result<DiffOutput> diff_seal(std::string_view seal_id) const;
  // From one seal to another, by full seal ids.
  Result<DiffOutput> diff_seals(std::string_view from_seal_id, std::string_view to_seal_id) const;
  // Puts the working tree back to the tree of a seal (by full id) under
  // zorv.lock and makes it the active workspace's HEAD (and its spec's
  // head). Every path is validated and no parent component may be a
  // symbolic link; files are replaced atomically before the index and HEAD
  // are written, so a rerun after an interruption completes the restore.
  Result<RestoreResult> restore(std::string_view seal_id) const;
  // --- end diffs and restore ---

 private:
  struct ContextHead {
    std::mutex mutex;
    std::optional<std::string> head;
  };

  std::filesystem::path root_;
  std::filesystem::path zorv_dir_;
  ZorvSettings settings_;
  ObjectStore objects_;
  std::string workspace_ = "main";
  bool enforce_scope_ = false;
  // Held by pointer so the handle stays movable; null only once moved from.
  std::unique_ptr<ContextHead> context_head_;
};

}  // namespace zorv
