#pragma once
// The repository handle: the project root, its .zorv state directory, the
// object store, the active workspace and the settings read at open, plus
// the small accessors the rest of the core builds on (workspace paths,
// HEAD, spec heads, the path index, seal files, path validation, the
// working state and the flagged-seal ids).
//
// Operations of one area live beside their implementation as free
// functions taking the handle first, each area with its own header:
//   core/repo/sealing.hpp    seal, file-scope checks
//   core/repo/specs.hpp      spec storage, listing, lookup, claims
//   core/repo/lifecycle.hpp  spec updates, lifecycle, completion
//   core/repo/summary.hpp    plan, end-of-work summary records
//   core/repo/agents.hpp     registered agents
//   core/repo/history.hpp    verification, seal lookup, logs
//   core/repo/diff_restore.hpp  diffs, restore
//   core/repo/status_report.hpp, context_report.hpp, summary_builder.hpp
//                            status, context report, end-of-work summary
//   core/repo/remotes.hpp    directory remotes
//   core/repo/sync.hpp       push, pull
//   core/repo/spec_merge.hpp spec records merged between repositories
//   core/repo/git_bridge.hpp git import, export and status
//   core/repo/proposals.hpp  commit proposals
//   core/repo/workspaces.hpp workspaces
//   core/repo/tasks.hpp      tasks
//   core/repo/project.hpp    project set-up and removal

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/foundation/error.hpp"
#include "core/store/index.hpp"
#include "core/store/location.hpp"
#include "core/store/object.hpp"
#include "core/records/seal.hpp"
#include "core/store/settings.hpp"
#include "core/records/spec.hpp"
#include "core/records/state.hpp"

namespace zorv {

// What a command means to do with the repository it opens. A command that
// only reads opens it without needing write access to .zorv/ (see
// open_schema), unless the state directory must be migrated first.
enum class RepoAccess : std::uint8_t { ReadWrite, ReadOnly };

class Repository {
 public:
  // A handle on an existing state directory without opening it: empty
  // settings, default object-store settings, workspace "main". The
  // operations below (init, open, ...) are the normal way to get one.
  Repository(std::filesystem::path root, std::filesystem::path state_dir);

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
  static Result<Repository> open(const std::filesystem::path& root,
                                 RepoAccess access = RepoAccess::ReadWrite);
  // Opens root/.zorv with `name` as the active workspace. The name must be
  // one plain path component and workspaces/<name> must exist; both
  // failures are InvalidInput. The work tree is the `path` of the
  // workspace's config.toml (relative paths against the root), or
  // .zorv/ws/<name> without one; a config.toml that cannot be read or
  // parsed is its reader's error.
  static Result<Repository> open_workspace(const std::filesystem::path& root,
                                           std::string_view name);
  // The repository a location stands for: the project the pointer names,
  // with that workspace active and the directory as its work tree, when a
  // pointer is followed; the directory's own project otherwise. A broken
  // pointer is its error (Location::usable).
  static Result<Repository> open_at(const Location& where,
                                    RepoAccess access = RepoAccess::ReadWrite);
  // open_at(locate(dir)), for a caller that has no location at hand.
  static Result<Repository> open_from_dir(const std::filesystem::path& dir,
                                          RepoAccess access = RepoAccess::ReadWrite);
  // The state directory open_at would open, found without opening it (no
  // lock, no schema step): for reading settings before a command opens the
  // repository itself. None when there is no repository there.
  static std::optional<std::filesystem::path> state_dir_for(const Location& where);

  // The project root exactly as given (where .zorv/, config.toml and the
  // project's ignore file live), and root/.zorv.
  const std::filesystem::path& root() const { return root_; }
  // The directory holding the active workspace's files: the project root
  // for "main", the workspace's own directory otherwise. Working-tree
  // scans, seals, diffs against the working tree, restore and every path
  // from stored data resolve against it.
  const std::filesystem::path& work_tree() const { return work_tree_; }
  // The work tree when it is a directory; InvalidInput naming the
  // workspace and the directory when it is gone, so a missing workspace
  // directory is never scanned as an empty tree.
  Result<std::filesystem::path> checked_work_tree() const;
  const std::filesystem::path& state_dir() const { return state_dir_; }
  const ZorvSettings& settings() const { return settings_; }
  const ObjectStore& objects() const { return objects_; }
  const std::string& workspace() const { return workspace_; }
  // True when settings.json sets enforce_scope to true, or once switched on
  // for this handle (the seal command's --enforce-scope).
  bool enforce_scope() const { return enforce_scope_; }
  void set_enforce_scope(bool on) { enforce_scope_ = on; }

  // state_dir/workspaces/<workspace>
  std::filesystem::path workspace_dir() const;
  // The active workspace's index.json.
  std::filesystem::path index_file() const;
  // That file: absent is empty, unreadable Io, malformed Json.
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
  // The same in two steps: the seal's file written and synced beside its
  // place, then put there by publish().
  static Result<PendingWrite> prepare_seal(const std::filesystem::path& state_dir,
                                           const Seal& seal);
  // Reads seals/<seal_id>.json by the full id: SealNotFound when the id is
  // not 64 lowercase hex digits or the file is absent; Io when unreadable;
  // Json when it is not a seal.
  Result<Seal> load_seal(std::string_view seal_id) const;

  // work_tree() joined with a relative path from stored or merged data. A path
  // starting with "/" or "\", holding a ".." component ("/" and "\" both
  // separate components) or a NUL is PathTraversal. The empty path is the
  // root itself.
  Result<std::filesystem::path> validate_path(std::string_view relative_path) const;
  // validate_path for a path of a stored, pulled or merged tree that is
  // about to be written into the work tree: also PathTraversal for the
  // empty path and when any component is empty, ".", ".zorv", ".git" or
  // ".zorv-workspace" (checked_tree_path).
  Result<std::filesystem::path> validate_tree_path(std::string_view relative_path) const;

  // The work tree against the active workspace's index, under the work
  // tree's own ignore file.
  Result<WorkingState> state() const;
  // The same against a given index (one the caller loaded or changed).
  Result<WorkingState> state_against(const Index& index) const;
  // state(), leaving the workspace's index (read while the tree is walked)
  // in `index` for a caller that goes on with it; with none, the index may
  // not be read at all (see compute_state); with `later`, the stat cache is
  // written there; with `read`, the contents read of changed files are kept;
  // with `tracked`, the compared entries' paths are left there.
  Result<WorkingState> state_loading(Index* index, Background* later = nullptr,
                                     ReadContents* read = nullptr,
                                     std::vector<std::string>* tracked = nullptr) const;
  // Every seal id in security/flagged-seals.jsonl, each once.
  Result<std::set<std::string>> flagged_seal_ids() const;

  // What the latest context report on this value saw: the head it names
  // (a spec view's spec head, otherwise the workspace HEAD), and beside it
  // the workspace HEAD and each spec's head. Each call locks the slot's
  // mutex for the copy or the change.
  struct ContextHeads {
    std::optional<std::string> head;
    std::optional<std::string> workspace_head;
    std::map<std::string, std::string> spec_heads;
  };
  std::optional<std::string> last_context_head() const;
  void set_context_heads(ContextHeads heads) const;
  // A report that saw only `seal_id`, as the workspace HEAD.
  void set_context_head(std::optional<std::string> seal_id) const;
  void clear_context_head() const;
  // The head a seal linked to `spec_id` (none: a seal without spec) would
  // have followed when the latest report ran: that spec's head then, or the
  // workspace HEAD when it had none. A later seal is so compared with its
  // own line of work, not with another spec's. Nothing when the slot is
  // empty.
  std::optional<std::string> context_head_for(const std::optional<std::string>& spec_id) const;

  // Reads .zorv/specs/<id>.json. SpecNotFound when the id is not a plain
  // file name ("", ".", "..", or holding "/", "\" or NUL) or nothing is
  // there; Io when it cannot be read as text; Json when it is not a spec.
  // An empty stored slug is returned as the slug of the title; the file is
  // never rewritten and no lock is taken. A seal of the spec whose writes
  // were cut short before its record (see seal_intent.hpp) is in it.
  Result<Spec> load_spec(std::string_view id) const;
  // The same, as the file holds it.
  Result<Spec> load_spec_as_stored(std::string_view id) const;

 private:
  // open_workspace with the work tree given (open_at) or read from
  // the workspace's config.toml.
  static Result<Repository> open_named_workspace(
      const std::filesystem::path& root, std::string_view name,
      const std::optional<std::filesystem::path>& work_tree,
      RepoAccess access = RepoAccess::ReadWrite);

  struct ContextHead {
    std::mutex mutex;
    ContextHeads seen;
  };

  std::filesystem::path root_;
  std::filesystem::path work_tree_;
  std::filesystem::path state_dir_;
  ZorvSettings settings_;
  ObjectStore objects_;
  std::string workspace_ = "main";
  bool enforce_scope_ = false;
  // Held by pointer so the handle stays movable; null only once moved from.
  std::unique_ptr<ContextHead> context_head_;
  // What the readers last made of an interrupted move (seal_intent.cpp),
  // kept while its file stays the same; made with the handle.
  std::shared_ptr<void> move_memo_;

  friend const std::shared_ptr<void>& move_memo_of(const Repository& repo);
};

inline const std::shared_ptr<void>& move_memo_of(const Repository& repo) { return repo.move_memo_; }

}  // namespace zorv
