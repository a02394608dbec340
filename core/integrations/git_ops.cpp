#include "core/integrations/git_ops.hpp"

#include <fmt/format.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <system_error>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/kill_point.hpp"
#include "core/foundation/process.hpp"
#include "core/foundation/libgit2_types.hpp"
#include "core/foundation/text.hpp"
#include "core/records/workspace.hpp"
#include "core/store/location.hpp"

namespace zorv {

namespace fs = std::filesystem;

namespace {

using Index = std::unique_ptr<git_index, gitlib::Deleter<git_index, git_index_free>>;
using Diff = std::unique_ptr<git_diff, gitlib::Deleter<git_diff, git_diff_free>>;

// An `Other` error: the text with the library's last message appended.
Unexpected git_fail(std::string_view text) {
  return fail(ZorvError::other(fmt::format("{}{}", text, gitlib::last_message())));
}

Result<gitlib::Repo> open_exact(const fs::path& path, std::string_view failure) {
  ZORV_TRY_VOID(gitlib::ensure_started());
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    return git_fail(failure);
  }
  return gitlib::Repo(raw);
}

Result<Index> read_index(git_repository* repo) {
  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo) != 0) return git_fail("failed to read git index: ");
  return Index(raw);
}

// What to do about a lock file of git's that stands in the way: zorv never
// removes one it cannot prove it left itself.
std::string lock_advice(const fs::path& lock) {
  if (!path_exists(lock)) return "";
  return fmt::format(" — git's lock file {} is in the way; if no git command is running (one that "
                     "was killed leaves it behind), remove it and run the command again",
                     lock.string());
}

Result<void> write_index(git_index* index) {
  if (git_index_write(index) != 0) {
    const std::string message = gitlib::last_message();
    const char* path = git_index_path(index);
    return fail(ZorvError::other(fmt::format("failed to write git index: {}{}", message,
                                             path ? lock_advice(fs::path(path).concat(".lock")) : "")));
  }
  return {};
}

// A commit names itself in the repository's git directory before it moves
// its branch: the ref, the new commit and the process. A process killed
// while git's library held the branch's lock leaves that lock behind
// holding the commit's id, which proves it is this file's and no other git
// process's.
constexpr std::string_view kCommitPending = "zorv-commit-pending";

struct PendingCommit {
  std::string refname;
  std::string commit;
  long pid = 0;
};

fs::path commit_pending_file(git_repository* repo) {
  return fs::path(git_repository_commondir(repo)) / std::string(kCommitPending);
}

std::optional<PendingCommit> read_pending_commit(const fs::path& file) {
  auto text = read_text_file_if_present(file);
  if (!text || !*text) return std::nullopt;
  const std::vector<std::string_view> lines = text::split_lines(**text);
  if (lines.size() < 3) return std::nullopt;
  PendingCommit pending{.refname = std::string(lines[0]), .commit = std::string(lines[1]), .pid = 0};
  const std::string pid(lines[2]);
  char* end = nullptr;
  pending.pid = std::strtol(pid.c_str(), &end, 10);
  if (pid.empty() || *end != '\0' || pending.pid <= 0) return std::nullopt;
  if (!pending.refname.starts_with("refs/") && pending.refname != "HEAD") return std::nullopt;
  if (pending.refname.find("..") != std::string::npos) return std::nullopt;
  return pending;
}

// Clears what a killed commit of an earlier process left: the branch lock
// when it holds exactly the commit that process recorded, and the record.
// A record of a process still running is left to it.
void clear_killed_commit(git_repository* repo) {
  const fs::path file = commit_pending_file(repo);
  if (!path_exists(file)) return;
  const std::optional<PendingCommit> pending = read_pending_commit(file);
  if (pending && (::kill(static_cast<pid_t>(pending->pid), 0) == 0 || errno != ESRCH)) return;
  // A ref at the commit already was moved by that process: a lock there
  // now is another process's.
  git_oid at;
  const bool landed = pending && git_reference_name_to_id(&at, repo, pending->refname.c_str()) == 0 &&
                      gitlib::oid_hex(at) == pending->commit;
  if (pending && !landed) {
    const fs::path lock = fs::path(git_repository_commondir(repo)) / (pending->refname + ".lock");
    if (auto held = read_text_file_if_present(lock); held && *held && text::trim(**held) == pending->commit) {
      std::error_code ec;
      fs::remove(lock, ec);
    }
  }
  std::error_code ec;
  fs::remove(file, ec);
}

// The ref a commit on HEAD moves: the branch HEAD names, or HEAD itself
// when it is detached.
Result<std::string> head_ref_name(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, "HEAD") != 0) return git_fail("failed to read HEAD: ");
  const gitlib::Reference head(raw);
  if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
    if (const char* target = git_reference_symbolic_target(head.get())) return std::string(target);
  }
  return std::string("HEAD");
}

// The repository's own state and the workspace pointer never go into git,
// whatever .gitignore says: `.zorv/` holds the master and signing keys.
// Nor does the temporary file of a replacement in the work tree.
bool is_reserved(std::string_view path) {
  bool first = true;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part == kWorkspacePointerFile || (first && part == ".zorv")) return true;
    if (slash == std::string_view::npos) return parse_temp_file_name(part).has_value();
    path.remove_prefix(slash + 1);
    first = false;
  }
  return false;
}

bool lexists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Notes a nested repository left out of staging, once.
void note_nested(std::vector<std::string>& nested, std::string path) {
  while (path.ends_with('/')) path.pop_back();
  if (std::ranges::find(nested, path) == nested.end()) nested.push_back(std::move(path));
}

// The work trees of other workspaces inside this one (a directory holding
// a workspace pointer that is followed there): their files are those
// workspaces' work, never this tree's commit, whatever .gitignore says.
// Each directory is looked at once.
class WorkspaceTrees {
 public:
  explicit WorkspaceTrees(fs::path root) : root_(std::move(root)) {}

  // Whether `path` lies in another workspace's tree (at `path` itself only
  // when `self`, for a directory).
  bool holds(std::string_view path, bool self = false) {
    for (std::size_t slash = path.find('/');; slash = path.find('/', slash + 1)) {
      const bool whole = slash == std::string_view::npos;
      if (whole && !self) return false;
      if (is_workspace(std::string(whole ? path : path.substr(0, slash)))) return true;
      if (whole) return false;
    }
  }

 private:
  bool is_workspace(const std::string& dir) {
    auto known = known_.find(dir);
    if (known == known_.end()) {
      const bool pointer = lexists(root_ / dir / std::string(kWorkspacePointerFile));
      known = known_.emplace(dir, pointer && locate(root_ / dir).followed()).first;
    }
    return known->second;
  }

  fs::path root_;
  std::map<std::string, bool> known_;
};

// What the libgit2 walk callbacks need.
struct WalkSkips {
  std::vector<std::string>& nested;
  WorkspaceTrees workspaces;
};

// libgit2 walk callbacks: a positive answer skips the path. The walk of
// every file names an untracked nested repository as its directory ("lib/"),
// which the index cannot take as a file: it is left out and noted.
int skip_reserved(const char* path, const char*, void* skips) {
  return is_reserved(path) || static_cast<WalkSkips*>(skips)->workspaces.holds(path) ? 1 : 0;
}
int skip_reserved_or_nested(const char* path, const char*, void* payload) {
  auto& skips = *static_cast<WalkSkips*>(payload);
  if (is_reserved(path) || skips.workspaces.holds(path)) return 1;
  if (std::string_view(path).ends_with('/')) {
    note_nested(skips.nested, path);
    return 1;
  }
  return 0;
}

// The nearest directory at or above `path` (below the work-tree root) that
// holds a repository of its own; `path` itself counts only when `self`.
std::optional<std::string> nested_root(const fs::path& root, std::string_view path, bool self) {
  for (std::size_t slash = path.find('/'); ; slash = path.find('/', slash + 1)) {
    const bool whole = slash == std::string_view::npos;
    if (whole && !self) return std::nullopt;
    const std::string_view dir = whole ? path : path.substr(0, slash);
    if (lexists(root / dir / ".git")) return std::string(dir);
    if (whole) return std::nullopt;
  }
}

// Whether git would leave the path out of `git add` without -f: ignored
// and not already tracked.
bool ignored_untracked(git_repository* repo, git_index* index, const std::string& path) {
  int ignored = 0;
  if (git_ignore_path_is_ignored(&ignored, repo, path.c_str()) != 0 || !ignored) return false;
  return git_index_get_bypath(index, path.c_str(), 0) == nullptr;
}

// Removes the index entries at `path` or below it whose files are gone from
// the work tree; returns how many went.
std::size_t remove_vanished(git_index* index, const fs::path& root, const std::string& path) {
  const std::string prefix = path + "/";
  std::vector<std::string> gone;
  for (std::size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    const std::string_view p = e->path;
    if ((p != path && !p.starts_with(prefix)) || is_reserved(p)) continue;
    if (!lexists(root / p)) gone.emplace_back(p);
  }
  std::size_t removed = 0;
  for (const std::string& p : gone) {
    // Every stage of a conflicted entry goes with it.
    if (git_index_remove_bypath(index, p.c_str()) == 0) ++removed;
  }
  return removed;
}

Unexpected stage_failure(std::string_view path, std::string_view why) {
  return fail(ZorvError::other(fmt::format("failed to stage '{}': {}", path, why)));
}

Result<void> add_path(git_index* index, const std::string& path) {
  if (git_index_add_bypath(index, path.c_str()) != 0) {
    return stage_failure(path, gitlib::last_message());
  }
  return {};
}

// Stages the files under a work-tree directory as `git add <dir>` would:
// ignored files not yet tracked and nested repositories (noted) are left
// out, symbolic links are staged as links and not followed.
Result<std::size_t> add_directory(git_repository* repo, git_index* index, const fs::path& root,
                                  const std::string& dir, std::vector<std::string>& nested,
                                  WorkspaceTrees& workspaces) {
  std::size_t added = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(root / dir, ec), end;
  if (ec) return stage_failure(dir, ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return stage_failure(dir, ec.message());
    const std::string rel = dir + "/" + it->path().lexically_relative(root / dir).generic_string();
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) return stage_failure(rel, ec.message());
    const bool is_dir = type == fs::file_type::directory;
    int ignored = 0;
    if (it->path().filename() == ".git" || is_reserved(rel) || workspaces.holds(rel, is_dir) ||
        (is_dir && git_ignore_path_is_ignored(&ignored, repo, (rel + "/").c_str()) == 0 &&
         ignored) ||
        (!is_dir && ignored_untracked(repo, index, rel))) {
      if (is_dir) it.disable_recursion_pending();
      continue;
    }
    if (is_dir) {
      if (lexists(it->path() / ".git")) {
        note_nested(nested, rel);
        it.disable_recursion_pending();
      }
      continue;
    }
    if (type != fs::file_type::regular && type != fs::file_type::symlink) continue;
    ZORV_TRY_VOID(add_path(index, rel));
    ++added;
  }
  return added + remove_vanished(index, root, dir);
}

// The path as the index names it, or none when it would leave the work tree.
std::optional<std::string> index_path(std::string_view path) {
  std::string out(path);
  while (out.size() > 1 && out.ends_with('/')) out.pop_back();
  const fs::path p(out);
  if (out.empty() || p.is_absolute()) return std::nullopt;
  for (const fs::path& part : p) {
    if (part == "..") return std::nullopt;
  }
  return out;
}

}  // namespace

Result<Git2Ops> Git2Ops::open(const fs::path& path) {
  ZORV_TRY(auto repo, open_exact(path, "not a git repository: "));
  return Git2Ops(path);
}

Result<std::size_t> Git2Ops::stage_files(const std::vector<std::string>& paths) const {
  ZORV_TRY(auto repo, open_exact(path_, "failed to open git repository: "));
  clear_killed_commit(repo.get());
  ZORV_TRY(auto index, read_index(repo.get()));
  WorkspaceTrees workspaces(path_);
  std::size_t staged = 0;
  for (const std::string& given : paths) {
    const std::optional<std::string> path = index_path(given);
    if (!path) return stage_failure(given, "path is outside the work tree");
    if (is_reserved(*path)) continue;
    const fs::path full = path_ / *path;
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(full, ec).type();
    if (workspaces.holds(*path, type == fs::file_type::directory)) continue;
    // A nested repository's files are its own: the outer index takes none.
    if (auto nested = nested_root(path_, *path, type == fs::file_type::directory)) {
      note_nested(nested_, std::move(*nested));
      continue;
    }
    if (type == fs::file_type::directory) {
      ZORV_TRY(std::size_t n, add_directory(repo.get(), index.get(), path_, *path, nested_, workspaces));
      staged += n;
    } else if (type == fs::file_type::not_found) {
      // A deleted file (or directory) is recorded as removed from the index.
      staged += remove_vanished(index.get(), path_, *path);
    } else if (!ignored_untracked(repo.get(), index.get(), *path)) {
      ZORV_TRY_VOID(add_path(index.get(), *path));
      ++staged;
    }
  }
  ZORV_TRY_VOID(write_index(index.get()));
  kill_point("git-staged");
  return staged;
}

Result<std::optional<std::string>> Git2Ops::current_branch() const {
  ZORV_TRY(auto repo, open_exact(path_, "failed to open git repository: "));
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo.get()) != 0) return std::nullopt;
  const gitlib::Reference head(raw);
  if (!git_reference_is_branch(head.get())) return std::nullopt;
  const char* name = git_reference_shorthand(head.get());
  if (!name || !text::is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

namespace {

// HEAD's tree against the index (the repository's own when none is given);
// an unborn HEAD compares with the empty tree.
Result<Diff> head_to_index(git_repository* repo, git_index* index) {
  gitlib::Tree tree;
  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo) == 0) {
    const gitlib::Reference head(raw_head);
    git_object* raw_tree = nullptr;
    if (git_reference_peel(&raw_tree, head.get(), GIT_OBJECT_TREE) != 0) {
      return git_fail("failed to get HEAD tree: ");
    }
    tree.reset(reinterpret_cast<git_tree*>(raw_tree));
  }
  git_diff* raw_diff = nullptr;
  if (git_diff_tree_to_index(&raw_diff, repo, tree.get(), index, nullptr) != 0) {
    return git_fail("failed to diff index: ");
  }
  return Diff(raw_diff);
}

// What stage_all does to the index, in memory.
Result<void> add_all(const fs::path& root, git_index* index, std::vector<std::string>& nested) {
  char star[] = "*";
  char* patterns[] = {star};
  const git_strarray all = {patterns, 1};
  WalkSkips skips{.nested = nested, .workspaces = WorkspaceTrees(root)};
  if (git_index_add_all(index, &all, GIT_INDEX_ADD_DEFAULT, skip_reserved_or_nested, &skips) !=
      0) {
    return git_fail("failed to stage all files: ");
  }
  if (git_index_update_all(index, &all, skip_reserved, &skips) != 0) {
    return git_fail("failed to update index for deletions: ");
  }
  return {};
}

}  // namespace

Result<bool> Git2Ops::has_staged_changes() const {
  ZORV_TRY(auto repo, open_exact(path_, "failed to open git repository: "));
  ZORV_TRY(Diff diff, head_to_index(repo.get(), nullptr));
  return git_diff_num_deltas(diff.get()) > 0;
}

Result<std::vector<std::string>> Git2Ops::paths_stage_all_would_commit() const {
  ZORV_TRY(auto repo, open_exact(path_, "failed to open git repository: "));
  ZORV_TRY(auto index, read_index(repo.get()));
  std::vector<std::string> nested;
  ZORV_TRY_VOID(add_all(path_, index.get(), nested));
  ZORV_TRY(Diff diff, head_to_index(repo.get(), index.get()));
  std::vector<std::string> paths;
  for (std::size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    if (delta == nullptr) continue;
    const char* path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
    if (path) paths.emplace_back(path);
  }
  std::ranges::sort(paths);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

Result<std::vector<Git2Ops::CommitInfo>> Git2Ops::first_parent_history(std::size_t limit) const {
  ZORV_TRY(auto repo, open_exact(path_, "failed to open git repository: "));
  std::vector<CommitInfo> out;
  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo.get()) != 0) return out;
  const gitlib::Reference head(raw_head);
  git_object* raw = nullptr;
  if (git_reference_peel(&raw, head.get(), GIT_OBJECT_COMMIT) != 0) {
    return git_fail("failed to resolve HEAD: ");
  }
  gitlib::Commit commit(reinterpret_cast<git_commit*>(raw));
  while (commit && out.size() < limit) {
    const char* message = git_commit_message(commit.get());
    out.push_back(CommitInfo{.id = gitlib::oid_hex(*git_commit_id(commit.get())),
                             .message = message ? message : "",
                             .time = static_cast<std::int64_t>(git_commit_time(commit.get()))});
    git_commit* parent = nullptr;
    if (git_commit_parentcount(commit.get()) == 0 ||
        git_commit_parent(&parent, commit.get(), 0) != 0) {
      break;
    }
    commit.reset(parent);
  }
  return out;
}

Result<void> Git2Ops::checkout_or_create_branch(std::string_view name) const {
  ZORV_TRY(auto repo, open_exact(path_, "failed to open git repository: "));
  const std::string branch(name);
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy = GIT_CHECKOUT_SAFE;

  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo.get(), branch.c_str(), GIT_BRANCH_LOCAL) == 0) {
    const gitlib::Reference ref(raw);
    const char* ref_name = git_reference_name(ref.get());
    if (!ref_name || !text::is_valid_utf8(ref_name))
      return fail(ZorvError::other("branch ref has no name"));
    // The safe strategy measures against HEAD's tree: files the two commits
    // share untouched keep their local changes, and a change that would be
    // overwritten stops the switch before any file is written.
    git_object* raw_target = nullptr;
    if (git_reference_peel(&raw_target, ref.get(), GIT_OBJECT_COMMIT) != 0) {
      return git_fail(fmt::format("failed to checkout {}: ", branch));
    }
    const gitlib::Object target(raw_target);
    if (git_checkout_tree(repo.get(), target.get(), &opts) != 0) {
      return git_fail(fmt::format("failed to checkout {}: ", branch));
    }
    if (git_repository_set_head(repo.get(), ref_name) != 0) {
      return git_fail(fmt::format("failed to set HEAD to {}: ", branch));
    }
    return {};
  }

  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo.get()) != 0) return git_fail("no HEAD to branch from: ");
  const gitlib::Reference head(raw_head);
  git_object* raw_commit = nullptr;
  if (git_reference_peel(&raw_commit, head.get(), GIT_OBJECT_COMMIT) != 0) {
    return git_fail("HEAD is not a commit: ");
  }
  const gitlib::Object commit(raw_commit);
  git_reference* raw_new = nullptr;
  if (git_branch_create(&raw_new, repo.get(), branch.c_str(),
                        reinterpret_cast<const git_commit*>(commit.get()), 0) != 0) {
    return git_fail(fmt::format("failed to create branch '{}': ", branch));
  }
  const gitlib::Reference created(raw_new);
  const char* new_name = git_reference_name(created.get());
  if (!new_name || !text::is_valid_utf8(new_name)) {
    return fail(ZorvError::other("new branch ref has no name"));
  }
  if (git_repository_set_head(repo.get(), new_name) != 0) return git_fail("failed to set HEAD: ");
  if (git_checkout_head(repo.get(), &opts) != 0) return git_fail("failed to checkout new branch: ");
  return {};
}

namespace {

// The repository's pre-commit hook runs before each commit as it would for
// `git commit`: it is the person's own guard over what enters the history
// (a check for secrets, a formatter run), and a commit it rejects is not
// made. The hook is found as git finds it: in core.hooksPath (relative to
// the work tree) when set, else in the repository's hooks directory. A hook
// that is missing or not executable is skipped, as git skips it.
Result<fs::path> pre_commit_hook_path(git_repository* repo, const fs::path& dir) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) != 0) return git_fail("failed to read git config: ");
  const std::unique_ptr<git_config, gitlib::Deleter<git_config, git_config_free>> config(raw);
  git_buf buf = GIT_BUF_INIT;
  const int found = git_config_get_path(&buf, config.get(), "core.hooksPath");
  if (found == 0) {
    fs::path hooks(buf.ptr ? buf.ptr : "");
    git_buf_dispose(&buf);
    return (hooks.is_relative() ? dir / hooks : hooks) / "pre-commit";
  }
  git_buf_dispose(&buf);
  if (found != GIT_ENOTFOUND) return git_fail("failed to read core.hooksPath: ");
  if (git_repository_item_path(&buf, repo, GIT_REPOSITORY_ITEM_HOOKS) != 0) {
    git_buf_dispose(&buf);
    return git_fail("failed to find the git hooks directory: ");
  }
  fs::path hooks(buf.ptr ? buf.ptr : "");
  git_buf_dispose(&buf);
  return hooks / "pre-commit";
}

Result<void> run_pre_commit_hook(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  if (!workdir) return {};
  const fs::path dir(workdir);
  ZORV_TRY(const fs::path hook, pre_commit_hook_path(repo, dir));
  std::error_code ec;
  if (!fs::is_regular_file(hook, ec) || ec || ::access(hook.c_str(), X_OK) != 0) return {};
  ZORV_TRY(ProcessOutput ran, run_process({hook.string()}, dir));
  if (ran.success()) return {};
  std::string said(text::trim(ran.err.empty() ? ran.out : ran.err));
  if (said.size() > 2000) said = "…" + said.substr(said.size() - 2000);
  return fail(ZorvError::other(fmt::format(
      "the git pre-commit hook {} rejected the commit ({}){}; this commit was not made",
      hook.string(), ran.exit_code ? fmt::format("exit status {}", *ran.exit_code) : "ended by a signal",
      said.empty() ? "" : ": " + said)));
}

}  // namespace

Result<std::string> Git2Ops::commit(std::string_view message) const {
  ZORV_TRY(auto repo, open_exact(path_, "failed to open git repository: "));
  clear_killed_commit(repo.get());
  ZORV_TRY_VOID(run_pre_commit_hook(repo.get()));
  git_signature* raw_sig = nullptr;
  if (git_signature_default(&raw_sig, repo.get()) != 0) {
    return git_fail("git user not configured (set user.name and user.email): ");
  }
  const gitlib::Signature sig(raw_sig);
  ZORV_TRY(auto index, read_index(repo.get()));
  git_oid tree_id;
  if (git_index_write_tree(&tree_id, index.get()) != 0) return git_fail("failed to write tree: ");
  git_tree* raw_tree = nullptr;
  if (git_tree_lookup(&raw_tree, repo.get(), &tree_id) != 0)
    return git_fail("failed to find tree: ");
  const gitlib::Tree tree(raw_tree);

  gitlib::Object parent;
  git_reference* raw_head = nullptr;
  const int head_rc = git_repository_head(&raw_head, repo.get());
  if (head_rc == 0) {
    const gitlib::Reference head(raw_head);
    git_object* raw_parent = nullptr;
    if (git_reference_peel(&raw_parent, head.get(), GIT_OBJECT_COMMIT) != 0) {
      return git_fail("failed to resolve HEAD: ");
    }
    parent.reset(raw_parent);
  } else if (head_rc != GIT_EUNBORNBRANCH && head_rc != GIT_ENOTFOUND) {
    // Only a branch without commits yields a root commit; a HEAD that is
    // merely unreadable must not start a history that replaces the branch.
    return git_fail("failed to resolve HEAD: ");
  }
  const git_commit* parents[1] = {reinterpret_cast<const git_commit*>(parent.get())};
  const std::string text(message);
  ZORV_TRY(const std::string refname, head_ref_name(repo.get()));
  git_oid id;
  if (git_commit_create(&id, repo.get(), nullptr, sig.get(), sig.get(), nullptr, text.c_str(),
                        tree.get(), parent ? 1 : 0, parents) != 0) {
    return git_fail("failed to create commit: ");
  }
  const std::string hex = gitlib::oid_hex(id);
  const fs::path pending = commit_pending_file(repo.get());
  ZORV_TRY_VOID(atomic_write(pending, fmt::format("{}\n{}\n{}\n", refname, hex, ::getpid())));
  kill_point("git-commit-object");
  // The branch moves only from the parent read above, as a commit on HEAD
  // would move it.
  const std::string log = "commit: " + std::string(text::trim(text.substr(0, text.find('\n'))));
  git_reference* raw_ref = nullptr;
  const int rc = parent ? git_reference_create_matching(&raw_ref, repo.get(), refname.c_str(), &id, 1,
                                                        git_commit_id(parents[0]), log.c_str())
                        : git_reference_create(&raw_ref, repo.get(), refname.c_str(), &id, 0, log.c_str());
  if (rc != 0) {
    const std::string why = gitlib::last_message();
    std::error_code ec;
    fs::remove(pending, ec);
    return fail(ZorvError::other(
        fmt::format("failed to create commit: {}{}", why,
                    lock_advice(fs::path(git_repository_commondir(repo.get())) / (refname + ".lock")))));
  }
  const gitlib::Reference moved(raw_ref);
  kill_point("git-ref");
  std::error_code ec;
  fs::remove(pending, ec);
  return hex;
}

Result<std::size_t> Git2Ops::stage_all() const {
  ZORV_TRY(auto repo, open_exact(path_, "failed to open git repository: "));
  clear_killed_commit(repo.get());
  ZORV_TRY(auto index, read_index(repo.get()));
  const std::size_t before = git_index_entrycount(index.get());
  ZORV_TRY_VOID(add_all(path_, index.get(), nested_));
  ZORV_TRY_VOID(write_index(index.get()));
  kill_point("git-staged");
  const std::size_t after = git_index_entrycount(index.get());
  return after > before ? after - before : before - after;
}

}  // namespace zorv
