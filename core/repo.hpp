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

#include "core/diff.hpp"
#include "core/error.hpp"
#include "core/index.hpp"
#include "core/object.hpp"
#include "core/repo/restore.hpp"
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
  // HEAD, spec-head and merged-head chains, each seal once, newest first.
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
