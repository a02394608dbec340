/*
 * Keeps each workspace's list of pending escalations in a JSON file, and writes or removes single
 * files in the project tree. An update of the list runs load, change and store under one
 * repository lock, while the plain load, save and remove functions take no lock themselves. The
 * project file functions first resolve a relative path against the root and check it, then touch
 * the disk. Errors travel back as Result values.
 */
#include "core/repo/pending.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/lock.hpp"
#include "core/store/location.hpp"
#include "core/repo/tree_write.hpp"

namespace zorv {

namespace {

constexpr auto kLockTimeout = std::chrono::seconds(5);
constexpr std::string_view kMain = "main";

}  // namespace

// For "main" the result is zorv_dir/convergence/pending.json; for a workspace "dev" it is
// zorv_dir/workspaces/dev/convergence/pending.json.
fs::path pending_escalations_path(const fs::path& zorv_dir, std::string_view workspace) {
  const fs::path dir = workspace == kMain ? zorv_dir : zorv_dir / "workspaces" / std::string(workspace);
  return dir / "convergence" / "pending.json";
}

Result<std::vector<PipelineEscalation>> load_pending_escalations(const fs::path& zorv_dir,
                                                                 std::string_view workspace) {
  ZORV_TRY(std::optional<std::string> text,
           read_text_file_if_present(pending_escalations_path(zorv_dir, workspace), &kStateFileLimit));
  // No file means no pending escalations, which matches an emptied list being stored by removing
  // its file.
  if (!text) return std::vector<PipelineEscalation>{};
  return parse_pending_escalations(*text);
}

Result<void> save_pending_escalations(const fs::path& zorv_dir,
                                      const std::vector<PipelineEscalation>& escalations,
                                      std::string_view workspace) {
  const fs::path path = pending_escalations_path(zorv_dir, workspace);
  ZORV_TRY_VOID(create_dirs(path.parent_path()));
  return atomic_write(path, pending_escalations_text(escalations));
}

Result<void> remove_pending_escalations(const fs::path& zorv_dir, std::string_view workspace) {
  const fs::path path = pending_escalations_path(zorv_dir, workspace);
  std::error_code ec;
  // Removing a file that is already absent sets no error code, so the call can be repeated.
  fs::remove(path, ec);
  if (ec) return fail(ZorvError::io(ec, path));
  return {};
}

Result<void> update_pending_escalations(
    const fs::path& zorv_dir,
    const std::function<Result<void>(std::vector<PipelineEscalation>&)>& change,
    std::string_view workspace) {
  // The lock lives until the function returns, so a second updater cannot load the list between
  // this load and the store and then overwrite its result.
  ZORV_TRY(RepoLock lock, RepoLock::acquire_named(zorv_dir, "zorv.lock", kLockTimeout));
  ZORV_TRY(std::vector<PipelineEscalation> list, load_pending_escalations(zorv_dir, workspace));
  const std::vector<PipelineEscalation> before = list;
  Result<void> changed = change(list);
  // An emptied list goes with its file; a file left behind would keep
  // reporting escalations that were settled.
  if (changed && list.empty()) return remove_pending_escalations(zorv_dir, workspace);
  // Reached with a non-empty list or a failed change. An untouched list costs no write; a list
  // edited before the change failed is still stored, and the change's own error is the one
  // returned.
  if (list == before) return changed;
  Result<void> stored = list.empty() ? remove_pending_escalations(zorv_dir, workspace)
                                     : save_pending_escalations(zorv_dir, list, workspace);
  if (!changed) return changed;
  return stored;
}

namespace {

// The place of a project file to write or remove, checked: no way out of
// the tree, no link among its parents or as the file, nothing special.
Result<fs::path> checked_project_file(const fs::path& root, std::string_view relative_path) {
  if (relative_path.empty()) return fail(ZorvError::invalid_input("an empty path names no file"));
  ZORV_TRY(fs::path place, checked_tree_path(root, relative_path));
  ZORV_TRY_VOID(check_parents(root, place, relative_path, true));
  // The file itself is never followed either: a link there could point
  // anywhere, and a FIFO or device would take the write elsewhere.
  if (const auto st = lstat_of(place)) {
    if (S_ISLNK(st->st_mode)) return fail(ErrorKind::PathTraversal, std::string(relative_path));
    // A directory passes here; opening it for writing then fails with EISDIR.
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
      return fail(ZorvError::io_message(fmt::format("{}: not a regular file", place.string())));
    }
  }
  return place;
}

}  // namespace

Result<void> remove_project_file(const fs::path& root, std::string_view relative_path) {
  ZORV_TRY(fs::path place, checked_project_file(root, relative_path));
  // ENOENT and ENOTDIR both mean that no file exists at this path, which is the state wanted, so
  // they count as success.
  if (::unlink(place.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return fail(ZorvError::io_errno(errno, place));
  }
  return {};
}

Result<void> write_settled_file(const fs::path& root, std::string_view relative_path, std::string_view content) {
  ZORV_TRY(fs::path place, checked_tree_path(root, relative_path));
  // Walks up from the file's parent to the root: for "a/b/c" it looks at a/b, then a. If either is
  // a regular file, nothing is written and the call succeeds.
  for (fs::path above = place.parent_path(); above != root && above.has_relative_path();
       above = above.parent_path()) {
    if (const auto st = lstat_of(above); st && S_ISREG(st->st_mode)) return {};
    if (above == above.parent_path()) break;
  }
  return write_project_file(root, relative_path, content);
}

Result<void> write_project_file(const fs::path& root, std::string_view relative_path,
                                std::string_view content) {
  ZORV_TRY(fs::path place, checked_project_file(root, relative_path));
  const int fd =
      ::open(place.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) {
    if (errno == ELOOP) return fail(ErrorKind::PathTraversal, std::string(relative_path));
    return fail(ZorvError::io_errno(errno, place));
  }
  if (!fd_write_all(fd, content)) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(ZorvError::io_errno(err, place));
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return fail(ZorvError::io_errno(errno, place));
  return {};
}

}  // namespace zorv
