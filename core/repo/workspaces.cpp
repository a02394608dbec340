// Parallel workspaces: creation from a source workspace with its files
// written out of the object store, deletion and the listing.

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/foundation/fsutil.hpp"
#include "core/store/ignore.hpp"
#include "core/store/index.hpp"
#include "core/records/state.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/lock.hpp"
#include "core/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/workspaces.hpp"
#include "core/repo/seal_intent.hpp"
#include "core/foundation/text.hpp"
#include "core/records/workspace.hpp"

namespace zorv {

namespace {

// A workspace name is joined below workspaces/ as one directory name.
Result<void> check_plain_name(std::string_view name) {
  // The explicit length 3 keeps the NUL in the search set; a plain C string would end before it.
  // So "", "..", "a/b" and "a\b" are refused, while "a.b" passes.
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (!plain) {
    return fail(ZorvError::invalid_input(
        fmt::format("workspace name '{}' is not a single path component", name)));
  }
  return {};
}

// Resolves links so that two spellings of one directory compare equal. A path that can't be
// resolved, such as one that does not exist, comes back unchanged, so callers then compare it as
// written.
fs::path canonical_or(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

// True when the directory has any entry; an unreadable one counts as in use.
bool has_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return true;
  return it != fs::directory_iterator();
}

// True when `inner` is `outer` or lies beneath it, comparing canonical
// component lists.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    // Whole components are compared, not characters: /p/app/x is within /p/app, but /p/app2 is
    // not, although the text of one begins with the other.
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// `dir` made absolute, with "." and ".." resolved and links followed as
// far as it exists: the directory a workspace there would really write to.
Result<fs::path> resolved_place(const fs::path& dir) {
  std::error_code ec;
  // weakly_canonical resolves the part that exists and appends the rest as written, so a directory
  // still to be created can be judged by where its existing parents really lead.
  fs::path place = fs::weakly_canonical(fs::absolute(dir, ec).lexically_normal(), ec);
  if (ec) return fail(ZorvError::io(ec, dir));
  while (!place.has_filename() && place.has_relative_path()) place = place.parent_path();
  return place;
}

// Refuses, for a new workspace at `dir` (resolved to `place`), anything
// inside a .git/ or .zorv/ directory but zorv's own area for workspaces
// (.zorv/ws/), and a path into the project that a link leads out of it.
// The project root and its ancestors are never empty, so never reach here.
Result<void> check_workspace_place(const Repository& repo, const fs::path& dir,
                                   const fs::path& place) {
  const fs::path root = canonical_or(repo.root());
  const fs::path area = canonical_or(repo.state_dir()) / "ws";
  const auto refuse = [&](std::string_view why) {
    return fail(ZorvError::other(fmt::format("target directory '{}' {}", dir.string(), why)));
  };
  // Only a place strictly below the area skips the component scan: <root>/.zorv/ws/a is accepted,
  // while .zorv/ws itself and .zorv/workspaces/a go through the scan and are refused for their
  // .zorv component.
  if (!(is_within(place, area) && place != area)) {
    for (const fs::path& part : place) {
      if (part == ".git" || part == ".zorv") return refuse("lies inside a .git/ or .zorv/ directory");
    }
  }
  std::error_code ec;
  const fs::path lexical = fs::absolute(dir, ec).lexically_normal();
  const fs::path lexical_root = fs::absolute(repo.root(), ec).lexically_normal();
  // Each form is compared with the root in the same form, so a project that is itself reached
  // through a link is not refused. With root /p and /p/out linking to /data, the target /p/out/a
  // is lexically inside but resolves to /data/out-of-project ground, and is refused.
  if (!ec && is_within(lexical, lexical_root) && !is_within(place, root)) {
    return refuse("leads out of the project through a symbolic link");
  }
  return {};
}

// Reads a HEAD file as an optional seal name. A missing file and one holding only blanks both mean
// no head; a failed read stays an error, so callers can tell the two apart.
Result<std::optional<std::string>> read_trimmed_head(const fs::path& path) {
  ZORV_TRY(auto text, read_text_file_if_present(path, &kHeadFileLimit));
  if (!text) return std::optional<std::string>();
  const std::string_view trimmed = text::trim(*text);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

// Copies the regular files directly inside `from` and skips other entries, without descending.
// `to` must exist already; create_workspace makes it first. A source without a heads directory has
// nothing to copy and succeeds.
Result<void> copy_spec_heads(const fs::path& from, const fs::path& to) {
  if (!path_exists(from)) return {};
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return fail(ZorvError::io(ec, from));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(ZorvError::io(ec, from));
    const bool regular = it->is_regular_file(ec);
    if (ec) return fail(ZorvError::io(ec, it->path()));
    if (!regular) continue;
    fs::copy_file(it->path(), to / it->path().filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ZorvError::io(ec, it->path()));
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it can run. Without this test a listing cut short would pass as a complete copy.
  if (ec) return fail(ZorvError::io(ec, from));
  return {};
}

}  // namespace

// Works in two phases: names, target, index paths and the source head are checked first, then the
// state directory, the files and the pointer are written in that order. A new check belongs before
// the first create_dirs, so that a refusal leaves nothing behind.
Result<WorkspaceInfo> create_workspace(const Repository& repo, const std::string_view name,
                                       const std::optional<fs::path>& directory,
                                       const std::optional<std::string>& source) {
  ZORV_TRY_VOID(validate_workspace_name(name));
  const fs::path state = repo.state_dir() / "workspaces" / name;
  if (path_exists(state)) {
    return fail(ZorvError::other(fmt::format("workspace '{}' already exists", name)));
  }
  const std::string source_name = source.value_or(repo.workspace());
  // The source name may come from the caller and is joined into a path just below, so it must be
  // one component before the file system is asked about it.
  ZORV_TRY_VOID(check_plain_name(source_name));
  const fs::path source_state = repo.state_dir() / "workspaces" / source_name;
  if (!path_exists(source_state)) {
    return fail(ZorvError::other(fmt::format("source workspace '{}' does not exist", source_name)));
  }

  fs::path dir;
  if (!directory) {
    dir = repo.state_dir() / "ws" / name;
  } else if (directory->is_absolute()) {
    dir = *directory;
  } else {
    // A relative directory is taken from the project root, not from the process's current
    // directory, so the result is the same wherever the caller runs.
    dir = repo.root() / *directory;
  }
  ZORV_TRY(const fs::path place, resolved_place(dir));
  if (path_exists(place / ".zorv")) {
    return fail(ZorvError::other(
        fmt::format("target directory '{}' already contains a .zorv/ directory", dir.string())));
  }
  if (path_exists(place / kWorkspacePointerFile)) {
    return fail(ZorvError::other(
        fmt::format("target directory '{}' is already a zorv workspace", dir.string())));
  }
  // Materialising writes over files by name; a directory that already holds
  // anything (user files, the project itself, one of its ancestors) is
  // someone else's and is not written into.
  if (path_exists(place) && (!fs::is_directory(place) || has_entries(place))) {
    return fail(ZorvError::other(
        fmt::format("target directory '{}' already exists and is not empty", dir.string())));
  }
  ZORV_TRY_VOID(check_workspace_place(repo, dir, place));
  // From here on the resolved path is used, so the files, the stored config path and the pointer
  // all refer to the directory that was checked, not to a spelling that runs through links.
  dir = place;

  ZORV_TRY(Index index, Index::load(source_state / "index.json"));
  // Every path is checked before anything is written; the check's place
  // (under this repository's work tree) is not where the files go.
  for (const auto& [path, entry] : index.entries) ZORV_TRY_VOID(repo.validate_tree_path(path));
  ZORV_TRY(std::optional<std::string> head, read_trimmed_head(source_state / "HEAD"));

  // Creating heads/ also creates the workspace's state directory above it, which the HEAD and
  // index writes below need.
  ZORV_TRY_VOID(create_dirs(state / "heads"));
  // Having no head is stored as an empty file, which read_trimmed_head later turns back into
  // nullopt.
  ZORV_TRY_VOID(write_file(state / "HEAD", head.value_or("")));
  ZORV_TRY_VOID(index.save(state / "index.json"));
  ZORV_TRY_VOID(copy_spec_heads(source_state / "heads", state / "heads"));

  WorkspaceConfig config;
  config.name = std::string(name);
  config.path = dir;
  // Records the head the workspace started from. release_workspaces compares it with the current
  // head to tell whether anything was sealed here since, so it must stay at this value when HEAD
  // moves on.
  config.ancestor_seal = head;
  config.created_from = source_name;
  ZORV_TRY(std::string toml, config.to_toml());
  ZORV_TRY_VOID(atomic_write(state / "config.toml", toml));

  ZORV_TRY_VOID(create_dirs(dir));
  // A script executable in the work tree it is copied from stays
  // executable here; the index records no modes.
  const std::optional<fs::path> from_tree =
      source_name == repo.workspace() ? std::optional<fs::path>(repo.work_tree()) : std::nullopt;
  // Contents come from the object store by the hash in the index, not from the source's directory,
  // so unsealed edits there are not carried over. Only the executable bit is looked up in the work
  // tree.
  for (const auto& [path, entry] : index.entries) {
    const fs::path target = dir / path;
    ZORV_TRY_VOID(create_dirs(target.parent_path()));
    ZORV_TRY(std::string bytes, repo.objects().retrieve(entry.hash));
    struct stat st {};
    // lstat does not follow a link at the path itself, so a link to a program does not count. Any
    // one execute bit is enough: 0755 & 0111 is nonzero, 0644 & 0111 is zero. A file missing from
    // the tree is written as not executable.
    const bool executable = from_tree && ::lstat((*from_tree / path).c_str(), &st) == 0 &&
                            S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
    ZORV_TRY_VOID(write_file(target, bytes, executable ? 0777 : 0666));
  }

  WorkspacePointer pointer;
  pointer.parent = canonical_or(repo.state_dir());
  pointer.workspace = std::string(name);
  // Written after all the files, so a creation that fails while copying leaves no pointer.
  // delete_workspace removes a directory only when this pointer names the same state directory and
  // workspace.
  ZORV_TRY_VOID(write_workspace_pointer(dir / kWorkspacePointerFile, pointer));

  WorkspaceInfo info;
  info.name = std::string(name);
  info.path = canonical_or(dir).string();
  info.head_seal = head;
  info.spec_count = 0;
  info.is_main = false;
  return info;
}

namespace {

// The directory a workspace's config.toml names; none without a config.
Result<std::optional<fs::path>> configured_dir(const fs::path& state, std::string_view name) {
  const fs::path config_path = state / "config.toml";
  // No config is an ordinary answer here, while a config that can't be read or parsed is an error.
  // Callers choose what absence means: the default directory when listing changes, no directory to
  // remove when deleting.
  if (!path_exists(config_path)) return std::optional<fs::path>();
  ZORV_TRY(std::string text, read_record_text(config_path, kWorkspaceRecordLimit));
  auto config = WorkspaceConfig::parse(text);
  if (!config) {
    return fail(ZorvError::other(fmt::format("failed to parse workspace config for '{}': {}", name,
                                             config.error().text())));
  }
  return std::optional<fs::path>(config->path);
}

// Joins two sources: the differences compute_state finds against the saved index, and a separate
// walk for symbolic links. Link entries carry an explanatory suffix, so the result is text for
// messages and not a list of paths to open.
Result<std::vector<std::string>> changes_in(const fs::path& state, const fs::path& dir) {
  std::vector<std::string> paths;
  std::error_code ec;
  // With no directory there is nothing that could be lost, so the result is empty, not every
  // indexed file reported as deleted; the index is not even loaded.
  if (!fs::is_directory(dir, ec)) return paths;
  ZORV_TRY(Index index, Index::load(state / "index.json"));
  const IgnoreRules rules = IgnoreRules::load(dir);
  const WorkingState working = compute_state(dir, index, rules);
  for (const FileState& change : working.changes) paths.push_back(change.path);
  // No seal records a symbolic link, and none is copied into a workspace
  // when it is made: one there is the agent's, and goes with the directory.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // An ignored directory is not entered, so links beneath it go unreported. For an ignored plain
    // file the disabled recursion has no effect.
    if (rules.is_ignored_name(name)) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code link_ec;
    // Tests the entry itself, not what it points to. The walk does not follow links to directories
    // by default, so such a link is reported once and its target is not searched.
    if (it->is_symlink(link_ec)) {
      paths.push_back(it->path().lexically_relative(dir).generic_string() +
                      " (a symbolic link, which no seal records)");
    }
  }
  std::ranges::sort(paths);
  return paths;
}

}  // namespace

Result<std::vector<std::string>> unsealed_workspace_changes(const Repository& repo,
                                                            std::string_view name) {
  ZORV_TRY_VOID(check_plain_name(name));
  const fs::path state = repo.state_dir() / "workspaces" / name;
  ZORV_TRY(std::optional<fs::path> dir, configured_dir(state, name));
  // Without a config the directory falls back to .zorv/ws/<name>, the same default that
  // create_workspace uses.
  return changes_in(state, dir.value_or(repo.state_dir() / "ws" / name));
}

Result<void> check_workspace_deletable(const Repository& repo, std::string_view name) {
  if (name == "main") return fail(ZorvError::invalid_input("cannot delete the main workspace"));
  ZORV_TRY_VOID(check_plain_name(name));
  if (!path_exists(repo.state_dir() / "workspaces" / name)) {
    return fail(ZorvError::other(fmt::format("workspace '{}' does not exist", name)));
  }
  return {};
}

// Decides first whether the directory may be removed, then takes the lock, collects reasons to
// keep the workspace, and only then unassigns specs and removes state and files. An empty optional
// in the result means the workspace is gone; a filled one means nothing was changed.
Result<std::optional<WorkspaceKept>> delete_workspace(const Repository& repo,
                                                      std::string_view name,
                                                      const WorkspaceDeletion& how) {
  ZORV_TRY_VOID(check_workspace_deletable(repo, name));
  const fs::path state = repo.state_dir() / "workspaces" / name;
  ZORV_TRY(const std::optional<fs::path> dir, configured_dir(state, name));

  // The stored path is only a claim: the directory goes only when its own
  // pointer says it is this project's workspace of this name, and never
  // when it holds the project or its state. Checked before anything changes.
  bool remove_dir = false;
  // When the files are to be kept, no directory is configured, or it no longer exists, remove_dir
  // stays false and only the state is deleted, with no pointer needed.
  if (!how.keep_files && dir && path_exists(*dir)) {
    const fs::path canonical_dir = canonical_or(*dir);
    const fs::path canonical_zorv = canonical_or(repo.state_dir());
    const Location there = locate(*dir);
    const bool ours = there.followed() && there.workspace == name &&
                      canonical_or(there.state_dir) == canonical_zorv;
    // With the project at /p/app, a workspace path of /p or /p/app contains the root and is
    // refused, even with a matching pointer. /p/app/.zorv/ws/a contains neither the root nor the
    // state directory and may go.
    const bool holds_project = is_within(canonical_or(repo.root()), canonical_dir) ||
                               is_within(canonical_zorv, canonical_dir) ||
                               canonical_dir == canonical_zorv;
    if (!ours || holds_project) {
      return fail(ZorvError::other(fmt::format(
          "refusing to remove '{}': it is not the directory of workspace '{}' (no matching {} "
          "pointer); keep its files to delete only the workspace state",
          dir->string(), name, kWorkspacePointerFile)));
    }
    remove_dir = true;
  }

  // A seal in the workspace takes this lock too: held from the checks to
  // the removal, nothing sealed in between can be removed unseen.
  ZORV_TRY(RepoLock lock,
           lock_for_writing(repo, std::chrono::seconds(5)));
  WorkspaceKept kept;
  if (how.expected_head) {
    ZORV_TRY(std::optional<std::string> head, read_trimmed_head(state / "HEAD"));
    // Optionals are compared here, so an expected inner nullopt matches a workspace without a
    // head, and a head that has appeared since then counts as moved.
    kept.head_moved = head != *how.expected_head;
  }
  // Unsealed changes matter only when the directory is to go. remove_dir also implies that `dir`
  // holds a value, which makes the dereference valid.
  if (remove_dir && !how.discard_unsealed) {
    ZORV_TRY(kept.unsealed, changes_in(state, *dir));
  }
  // Both reasons are gathered before returning, so the caller can report a moved head and unsealed
  // files together.
  if (kept.head_moved || !kept.unsealed.empty()) return std::optional<WorkspaceKept>(std::move(kept));

  ZORV_TRY(std::vector<Spec> specs, list_specs(repo));
  // Specs are released while the workspace state still exists. If a save fails, the workspace can
  // still be deleted by a second call, which skips the specs already released.
  for (Spec& spec : specs) {
    if (!spec.workspace || *spec.workspace != name) continue;
    spec.workspace.reset();
    ZORV_TRY_VOID(save_spec(repo.state_dir(), spec));
  }
  std::error_code ec;
  fs::remove_all(state, ec);
  if (ec) return fail(ZorvError::io(ec, state));
  // The directory lies outside `state`, by default under ws/ and not workspaces/, so it needs a
  // removal of its own.
  if (remove_dir) {
    fs::remove_all(*dir, ec);
    if (ec) return fail(ZorvError::io(ec, *dir));
  }
  return std::optional<WorkspaceKept>();
}

std::string unsealed_refusal(std::string_view name, const std::vector<std::string>& files) {
  std::string list;
  // File names may hold bytes that are not UTF-8, so they are converted for display. Two files "a"
  // and "b" give "a, b".
  for (const std::string& f : files) list += (list.empty() ? "" : ", ") + text::utf8_lossy(f);
  return fmt::format("workspace '{}' holds changes that no seal records ({}); seal them in the "
                     "workspace first",
                     name, list);
}

Result<void> delete_workspace(const Repository& repo, std::string_view name, bool keep_files) {
  ZORV_TRY(std::optional<WorkspaceKept> kept,
           delete_workspace(repo, name, WorkspaceDeletion{.keep_files = keep_files}));
  // No expected head is passed, so head_moved stays false and a kept workspace can only mean
  // unsealed files, which is what the message names.
  if (kept) return fail(ZorvError::other(unsealed_refusal(name, kept->unsealed)));
  return {};
}

Result<std::vector<std::string>> release_workspaces(const Repository& repo) {
  std::vector<std::string> notes;
  ZORV_TRY(std::vector<WorkspaceInfo> rows, list_workspaces(repo));
  const fs::path zorv = canonical_or(repo.state_dir());
  for (const WorkspaceInfo& ws : rows) {
    if (ws.is_main) continue;
    fs::path dir = ws.path;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    const Location there = locate(dir);
    // The directory must point back to this store under this name. One that belongs to another
    // project or workspace is left untouched, pointer included.
    if (!there.followed() || there.workspace != ws.name || canonical_or(there.state_dir) != zorv) continue;

    const fs::path state = repo.state_dir() / "workspaces" / ws.name;
    std::optional<std::string> ancestor;
    if (auto text = read_record_text(state / "config.toml", kWorkspaceRecordLimit)) {
      // An unreadable or invalid config leaves `ancestor` empty. A workspace with a head then
      // differs from it and counts as having its own work, so doubt leads to keeping the files.
      if (auto config = WorkspaceConfig::parse(*text)) ancestor = config->ancestor_seal;
    }
    auto unsealed = changes_in(state, dir);
    // A failed change scan also counts as own work, since it can't show that the directory holds
    // nothing new.
    const bool own_work = ws.head_seal != ancestor || !unsealed || !unsealed->empty();
    const bool in_store = is_within(canonical_or(dir), zorv);
    if (!own_work && in_store) continue;  // goes with the store
    if (own_work && in_store) {
      const fs::path kept = repo.root() / "zorv-kept-workspaces";
      fs::path target = kept / ws.name;
      // Finds a free name so that an earlier kept directory is not replaced: with "a" and "a-2"
      // taken, the target is "a-3".
      for (int n = 2; path_exists(target); ++n) target = kept / fmt::format("{}-{}", ws.name, n);
      ZORV_TRY_VOID(create_dirs(kept));
      fs::rename(dir, target, ec);
      if (ec) return fail(ZorvError::io(ec, dir));
      dir = target;
    }
    // Reached for directories outside the store and for those just moved out of it. One outside
    // without work of its own loses only its pointer, and gets no note.
    fs::remove(dir / kWorkspacePointerFile, ec);
    if (ec) return fail(ZorvError::io(ec, dir / kWorkspacePointerFile));
    if (own_work) {
      notes.push_back(fmt::format(
          "kept workspace '{}' at {}: its work is not in git, and zorv no longer records it",
          ws.name, text::utf8_lossy(dir.string())));
    }
  }
  return notes;
}

// Builds one row per directory under workspaces/. An unreadable HEAD or config does not fail the
// listing: the row then shows no head or the default path.
Result<std::vector<WorkspaceInfo>> list_workspaces(const Repository& repo) {
  std::vector<WorkspaceInfo> rows;
  const fs::path base = repo.state_dir() / "workspaces";
  if (!path_exists(base)) return rows;
  ZORV_TRY(std::vector<Spec> specs, list_specs(repo));

  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) return fail(ZorvError::io(ec, base));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(ZorvError::io(ec, base));
    const bool is_dir = it->is_directory(ec);
    if (ec) return fail(ZorvError::io(ec, it->path()));
    if (!is_dir) continue;

    WorkspaceInfo info;
    info.name = text::utf8_lossy(it->path().filename().string());
    info.is_main = info.name == "main";
    if (auto head = read_trimmed_head(it->path() / "HEAD")) info.head_seal = std::move(*head);
    for (const Spec& spec : specs) {
      // A spec assigned to no workspace counts for main. With specs assigned to none, "main" and
      // "a", main gets 2 and "a" gets 1.
      const bool counts = info.is_main ? (!spec.workspace || *spec.workspace == "main")
                                       : (spec.workspace && *spec.workspace == info.name);
      if (counts) ++info.spec_count;
    }
    if (info.is_main) {
      info.path = repo.root().string();
    } else {
      // The default location, replaced below when the config can be read and names another one.
      info.path = (repo.state_dir() / "ws" / it->path().filename()).string();
      if (auto text = read_record_text(it->path() / "config.toml", kWorkspaceRecordLimit)) {
        if (auto config = WorkspaceConfig::parse(*text)) info.path = config->path.string();
      }
    }
    rows.push_back(std::move(info));
  }
  if (ec) return fail(ZorvError::io(ec, base));
  std::ranges::stable_sort(rows, [](const WorkspaceInfo& a, const WorkspaceInfo& b) {
    // Main sorts ahead whatever its name compares to, so a workspace "alpha" still comes after it.
    if (a.is_main != b.is_main) return a.is_main;
    return a.name < b.name;
  });
  return rows;
}

}  // namespace zorv
