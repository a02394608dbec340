// Project initialisation and removal.

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "core/foundation/jsonio.hpp"
#include "core/integrations/env_scan.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/integrations/hooks.hpp"
#include "core/store/ignore.hpp"
#include "core/foundation/libcrypto_loader.hpp"
#include "core/foundation/libgit2_loader.hpp"
#include "core/repo.hpp"
#include "core/repo/git_bridge.hpp"
#include "core/repo/history.hpp"
#include "core/repo/project.hpp"
#include "core/repo/workspaces.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// Shortens a commit id for messages; substr clamps, so an id under 12 characters comes back whole.
std::string short_id(std::string_view id) { return std::string(id.substr(0, 12)); }

}  // namespace

Result<void> check_state_dir(const fs::path& root) {
  const fs::path state = root / ".zorv";
  std::error_code ec;
  // symlink_status looks at the link itself, where status would follow it and report the target. A
  // missing .zorv is not a link either and passes, which a first init relies on.
  if (!fs::is_symlink(fs::symlink_status(state, ec))) return {};
  const fs::path target = fs::read_symlink(state, ec);
  return fail(ZorvError::other(fmt::format(
      ".zorv is a symbolic link{}; refusing to adopt another directory's state as this "
      "project's (remove the link, then run zorv init again)",
      ec ? std::string() : " to " + text::utf8_lossy(target.string()))));
}

// A failed look into git is folded into false, so callers cannot tell it from an untracked
// directory.
bool state_dir_tracked_by_git(const fs::path& root) {
  auto tracked = git_tracks(root, ".zorv");
  return tracked && *tracked;
}

// Resolves both paths and looks at how the place reads from the root: with root /p, /p/a becomes
// "a" and passes, while /q becomes "../q" and is refused if git tracks the config file.
// weakly_canonical follows links in the part that exists, so a place not created yet can be judged
// too.
Result<void> check_configured_place(const fs::path& root, std::string_view key, const fs::path& place) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(root, ec);
  // Each step runs only if the one before had no error. A path that cannot be resolved therefore
  // gets no early pass and is decided by the git check below.
  const fs::path target = ec ? fs::path() : fs::weakly_canonical(place, ec);
  const fs::path rel = ec ? fs::path() : target.lexically_relative(base);
  // The root itself gives "." and passes. An empty result means no relative path exists between
  // the two, so it counts as outside.
  if (!ec && !rel.empty() && *rel.begin() != "..") return {};
  // Without a git index to read, nothing shows the file came with one.
  const auto tracked = git_tracks(root, ".zorv/config.toml");
  if (!tracked || !*tracked) return {};
  return fail(ZorvError::other(fmt::format(
      "not using {} = \"{}\" of .zorv/config.toml: git tracks that file, so the setting came with "
      "the repository, and it leads out of the project — set it in your own configuration, or take "
      "the state out of git (git rm -r --cached .zorv)",
      key, text::utf8_lossy(place.string()))));
}

Result<InitResult> init_project(const fs::path& root) {
  // The git detection and import below need libgit2: one that cannot be
  // loaded stops initialisation before .zorv/ is made, rather than passing
  // for a project without git. So do the digests and keys, which would
  // otherwise end the process half-way.
  ZORV_TRY_VOID(libgit2::start());
  ZORV_TRY_VOID(libcrypto::start());
  ZORV_TRY_VOID(check_state_dir(root));
  // .zorvignore is written, and .gitignore read into it.
  for (std::string_view file : {".zorvignore", ".gitignore"}) {
    // Only the check matters here; the location found is dropped.
    if (auto located = project_location(root, file); !located) return fail(std::move(located).error());
  }
  InitResult result;
  {
    std::error_code ec;
    const fs::path canonical = fs::canonical(root, ec);
    // When the root cannot be made canonical, the path is reported as the caller gave it.
    result.repo_root = text::utf8_lossy((ec ? root : canonical).string());
  }
  // A second init skips this and opens the existing state, leaving `initialized` false; the steps
  // below run either way.
  if (!path_exists(root / ".zorv")) {
    ZORV_TRY_VOID(Repository::init(root));
    result.initialized = true;
  }
  ZORV_TRY(Repository repo, Repository::open(root));
  ZORV_TRY(result.zorvignore_created, create_zorvignore(root));
  result.frameworks_detected = detect_frameworks(root);

  // Taken once, before the import: the branch, head and dirty fields filled in at the end come
  // from this snapshot and are not read again.
  ZORV_TRY(const std::optional<GitStateSnapshot> snap, git_state_snapshot(root));
  result.git_detected = snap.has_value();
  if (snap) {
    ZORV_TRY(BridgeState bridge, load_bridge_state(repo));
    const AgentIdentity agent{.id = "zorv-bridge", .agent_type = AgentType::Agent};
    const auto& recorded = bridge.last_imported_git_commit;
    // With nothing recorded the import is tried even if HEAD is unknown. With A recorded, HEAD at
    // B imports again, HEAD at A is already synced, and an unknown HEAD is skipped with a reason.
    if (!recorded || (snap->head_commit && *recorded != *snap->head_commit)) {
      auto imported = bridge_import(repo, std::nullopt, agent);
      if (imported) {
        result.git_imported = true;
        result.reimported = recorded.has_value();
        result.imported_seal_id = imported->seal_id;
        result.imported_files = imported->files_imported;
        result.import_skipped = std::move(imported->skipped);
      } else {
        // The error goes into the result, once raw and once with its context, and initialisation
        // carries on to the steps below.
        const std::string text = imported.error().message();
        result.import_error = text;
        result.import_skipped_reason =
            recorded ? fmt::format("re-import failed (prev: {}): {}", short_id(*recorded), text)
                     : fmt::format("import failed: {}", text);
      }
    } else if (!snap->head_commit) {
      // `recorded` is set in this branch and the next, since an empty one always takes the import
      // branch; that is what makes the dereference valid.
      result.import_skipped_reason = fmt::format(
          "previous import from {} but cannot resolve current HEAD", short_id(*recorded));
    } else {
      result.already_imported = true;
      result.import_skipped_reason = fmt::format("already synced at {}", short_id(*recorded));
      result.imported_seal_id = bridge.last_imported_seal_id;
    }
  }

  auto index = repo.load_index();
  // An index that cannot be loaded counts as 0 files rather than failing the init.
  result.tracked_files = index ? index->entries.size() : 0;
  result.available_operations = {"zorv context", "zorv state", "zorv seal --summary '...'",
                                 "zorv log", "zorv diff"};
  if (snap) {
    result.git_branch = snap->branch;
    result.git_head_short = snap->head_short;
    result.git_dirty = snap->dirty;
    result.git_dirty_count = snap->dirty_count;
  }
  return result;
}

// The order matters: counts, hooks and workspaces are handled while .zorv still exists, and the
// state goes after them. An error from the hooks or the workspaces returns early, with .zorv still
// in place.
Result<UninstallResult> uninstall(const fs::path& root, bool keep_zorvignore) {
  UninstallResult result;
  const fs::path state_dir = root / ".zorv";
  const bool present = path_exists(state_dir);
  std::optional<Repository> opened;
  if (present) {
    // The counts are best effort: state that does not open, or an index or history that does not
    // load, leaves them at their defaults and does not stop the removal.
    if (auto repo = Repository::open(root)) {
      if (auto index = repo->load_index()) result.tracked_files = index->entries.size();
      if (auto history = head_log(*repo)) result.seals_existed = history->size();
      // Moves the repository out, so it has to follow the two reads above.
      opened.emplace(std::move(*repo));
    }
  }
  ZORV_TRY(result.hooks_removed, uninstall_hooks(root));
  // The workspaces' own work is only in their directories once the store
  // is gone: kept, and said so.
  if (opened) {
    ZORV_TRY(std::vector<std::string> kept, release_workspaces(*opened));
    result.warnings.insert(result.warnings.end(), kept.begin(), kept.end());
  }

  if (!present) {
    result.warnings.push_back("no .zorv/ directory found");
  } else {
    std::error_code ec;
    fs::remove_all(state_dir, ec);
    if (ec) {
      // Returning here leaves .zorvignore untouched, though part of .zorv may already be gone.
      return fail(ZorvError::io_message(fmt::format("failed to remove .zorv/: {}", ec.message())));
    }
    result.zorv_dir_removed = true;
  }
  if (!keep_zorvignore) {
    const fs::path ignore = root / ".zorvignore";
    if (path_exists(ignore)) {
      std::error_code ec;
      fs::remove(ignore, ec);
      if (ec) return fail(ZorvError::io(ec, ignore));
      result.zorvignore_removed = true;
    }
  }
  return result;
}

// Unset optionals and empty lists are left out, while the plain flags and tracked_files are always
// written. A reader can so tell a missing git_dirty, where no value was known, from false.
json::Json to_json(const InitResult& v) {
  json::Json j = json::Json::object();
  j["initialized"] = v.initialized;
  j["git_detected"] = v.git_detected;
  j["git_imported"] = v.git_imported;
  if (v.imported_seal_id) j["imported_seal_id"] = *v.imported_seal_id;
  if (v.imported_files) j["imported_files"] = *v.imported_files;
  j["repo_root"] = v.repo_root;
  if (v.git_branch) j["git_branch"] = *v.git_branch;
  if (v.git_head_short) j["git_head_short"] = *v.git_head_short;
  if (v.git_dirty) j["git_dirty"] = *v.git_dirty;
  if (v.git_dirty_count) j["git_dirty_count"] = *v.git_dirty_count;
  if (v.import_skipped_reason) j["import_skipped_reason"] = *v.import_skipped_reason;
  if (v.import_error) j["import_error"] = *v.import_error;
  if (!v.import_skipped.empty()) j["import_skipped"] = json::string_array(v.import_skipped);
  j["zorvignore_created"] = v.zorvignore_created;
  j["already_imported"] = v.already_imported;
  j["reimported"] = v.reimported;
  j["tracked_files"] = v.tracked_files;
  if (!v.available_operations.empty()) {
    j["available_operations"] = json::string_array(v.available_operations);
  }
  if (!v.frameworks_detected.empty())
    j["frameworks_detected"] = json::record_array(v.frameworks_detected);
  // init_project does not fill this list, so the key appears only when a caller has added hooks to
  // the result.
  if (!v.hooks_installed.empty()) j["hooks_installed"] = json::record_array(v.hooks_installed);
  return j;
}

// Flags and counts are always present; the two lists appear only when they hold something.
json::Json to_json(const UninstallResult& v) {
  json::Json j = json::Json::object();
  j["zorv_dir_removed"] = v.zorv_dir_removed;
  j["zorvignore_removed"] = v.zorvignore_removed;
  j["seals_existed"] = v.seals_existed;
  j["tracked_files"] = v.tracked_files;
  if (!v.hooks_removed.empty()) j["hooks_removed"] = json::record_array(v.hooks_removed);
  if (!v.warnings.empty()) j["warnings"] = json::string_array(v.warnings);
  return j;
}

}  // namespace zorv
