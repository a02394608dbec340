#pragma once
// The pending-escalation file: the conflicts an applied converge-all left
// for a person, worked through by resolve, kept per workspace in the
// project's state directory. Both sides change it only under the
// repository lock and replace it atomically, so neither loses the other's
// update and no reader sees half a file. Also the checked write of a
// chosen version into the project.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/foundation/error.hpp"
#include "core/store/location.hpp"

namespace zorv {

// Where the pending list of a workspace lives in the project's state
// directory: zorv_dir/convergence/pending.json for main,
// zorv_dir/workspaces/<name>/convergence/pending.json for another one. A
// workspace directory thus never holds a .zorv/ of its own.
std::filesystem::path pending_escalations_path(const std::filesystem::path& zorv_dir,
                                               std::string_view workspace = "main");

// The escalations in file order; a missing file holds none. Unreadable is
// Io, a file that is not an array of escalation records Json.
Result<std::vector<PipelineEscalation>> load_pending_escalations(
    const std::filesystem::path& zorv_dir, std::string_view workspace = "main");

// Creates the file's directory when missing and replaces the file
// atomically with the two-space-indented array (no final line break). No
// lock is taken.
Result<void> save_pending_escalations(const std::filesystem::path& zorv_dir,
                                      const std::vector<PipelineEscalation>& escalations,
                                      std::string_view workspace = "main");

// Removes the file; a missing one is success.
Result<void> remove_pending_escalations(const std::filesystem::path& zorv_dir,
                                        std::string_view workspace = "main");

// Under zorv_dir/zorv.lock (5 s, LockTimeout after): loads the list, lets
// `change` edit it, and stores what it left. A list left empty by a
// successful change removes the file (a failed removal is ignored);
// otherwise a changed list is saved. When `change` fails, what it changed
// so far is still stored, so work already done does not stay pending, and
// its error is returned (ahead of any error of storing). The state
// directory must exist.
Result<void> update_pending_escalations(
    const std::filesystem::path& zorv_dir,
    const std::function<Result<void>(std::vector<PipelineEscalation>&)>& change,
    std::string_view workspace = "main");

// Writes `content` as the whole file at `relative_path` below `root`, with
// the checks of writing a stored tree: PathTraversal, before anything is
// written, for an absolute path, a ".." component, a first component
// ".zorv" or ".git", a ".zorv-workspace" component, a symbolic link among
// the parents or as the file itself; the empty path is InvalidInput.
// Missing parent directories are created; an existing file is overwritten
// in place and keeps its permissions.
Result<void> write_project_file(const std::filesystem::path& root, std::string_view relative_path,
                                std::string_view content);

// write_project_file for the version a person (or a suggestion) settled a
// conflict with: where a file stands in place of one of its directories,
// which the merge turns into a directory, nothing is written yet; the
// convergence that takes the settlement writes it there with the rest.
Result<void> write_settled_file(const std::filesystem::path& root, std::string_view relative_path,
                                std::string_view content);

// Removes the file at `relative_path` below `root` with the same checks;
// a file already gone (or a file standing where a directory of its path
// would be) is no error.
Result<void> remove_project_file(const std::filesystem::path& root, std::string_view relative_path);

}  // namespace zorv
