#pragma once
// Workspace records: the per-workspace config.toml, the .zorv-workspace
// pointer file in a workspace's working directory, and the listing row.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/error.hpp"
#include "core/foundation/jsonio.hpp"

namespace zorv {

// The file name of the pointer placed in a workspace's working directory.
inline constexpr std::string_view kWorkspacePointerFile = ".zorv-workspace";

// Fails with InvalidInput unless the name is non-empty, made of "a"-"z",
// "0"-"9" and single inner hyphens.
Result<void> validate_workspace_name(std::string_view name);

// .zorv/workspaces/<name>/config.toml
struct WorkspaceConfig {
  std::string name;
  std::filesystem::path path;  // the working directory as resolved at creation
  std::optional<std::string> ancestor_seal;
  std::string created_from;

  // Unknown keys are ignored. A TOML or field error is Other with the
  // reader's description; a name that is absolute or has a ".." component
  // is PathTraversal, since callers join it below .zorv/workspaces/.
  static Result<WorkspaceConfig> parse(std::string_view text);
  // One key = value line per present field, in field order. Fails (Other)
  // only for a value TOML cannot hold (text that is not UTF-8).
  Result<std::string> to_toml() const;
};

// <workspace directory>/.zorv-workspace
struct WorkspacePointer {
  std::filesystem::path parent;  // the project's .zorv directory, as stored
  std::string workspace;
};

// `path` is the pointer file itself. A file that cannot be read as UTF-8 is
// Io; a TOML or field error is Other ("failed to parse .zorv-workspace file
// at '<path>': <reason>"); a workspace name that is absolute or has a ".."
// component is PathTraversal. `parent` is returned as written.
Result<WorkspacePointer> parse_workspace_pointer(const std::filesystem::path& path);

// The project a pointer names: the parent of its `parent` (a trailing
// separator dropped first). Other (".zorv-workspace points to '<parent>'
// which has no parent directory") when there is none.
Result<std::filesystem::path> pointer_project_root(const WorkspacePointer& pointer);

// The directory workspace `name` of the project at `project_root` (state
// directory `state_dir`) keeps its files in: the project root for "main";
// otherwise the `path` of its config.toml (a relative one against the
// root), or state_dir/ws/<name> without one. A config.toml that cannot be
// read is Io, one that does not parse Other.
Result<std::filesystem::path> registered_workspace_dir(const std::filesystem::path& project_root,
                                                       const std::filesystem::path& state_dir,
                                                       std::string_view name);

// Why `pointer`, read from the pointer file in `dir`, is not to be
// followed; none when `dir` is the registered directory of the workspace
// the pointer names (the same directory, links resolved). A pointer copied
// or planted anywhere else names a workspace whose files are not there.
std::optional<std::string> unregistered_pointer(const std::filesystem::path& dir,
                                                const WorkspacePointer& pointer);

// The project state directory and workspace whose pending list (and context
// token) belongs to the directory `dir`: its own .zorv for a project
// directory (which need not exist), the project named by the
// .zorv-workspace pointer for a workspace directory (the pointer's error
// when it cannot be read).
struct PendingPlace {
  std::filesystem::path zorv_dir;
  std::string workspace;
};
Result<PendingPlace> pending_place_for(const std::filesystem::path& dir);

// Replaces the file at `path` atomically with the pointer's TOML form.
Result<void> write_workspace_pointer(const std::filesystem::path& path,
                                     const WorkspacePointer& pointer);

// One row of the workspace listing; written only.
struct WorkspaceInfo {
  std::string name;
  std::string path;
  std::optional<std::string> head_seal;  // written as null when absent
  std::uint64_t spec_count = 0;
  bool is_main = false;
};

json::Json to_json(const WorkspaceInfo& info);

// The comment line above the workspaces directory's entry in .gitignore.
inline constexpr std::string_view kWorkspacesGitignoreComment = "# zorv workspace directories";

// The directory task workspaces are made in, relative to the project root:
// the project configuration's workspace root, else "workspaces".
std::string configured_workspaces_dir(const std::filesystem::path& zorv_dir);

// The .gitignore entry of a workspaces directory: the name without trailing
// "/" plus one "/".
std::string workspaces_gitignore_entry(std::string_view workspaces_dir);

// Makes sure <root>/.gitignore lists the workspaces directory: the entry is
// `workspaces_dir` without trailing "/" plus one "/", and when no trimmed
// line equals it a block "# zorv workspace directories" with the entry is
// appended (after one empty line). Replaced atomically; true when it
// changed.
Result<bool> ensure_workspaces_gitignored(const std::filesystem::path& root,
                                          std::string_view workspaces_dir);

}  // namespace zorv
