#pragma once
// Where a command runs. A directory is a project (its own .zorv/, which
// need not exist yet), or a workspace of another project named by the
// .zorv-workspace pointer in it. The pointer is read, checked and followed
// in one place, locate(); everything else (opening the repository, the
// pending list, the context token, the tree walk, the command line's
// warnings and refusals) takes the Location it returns. Also the two files
// that decide it: the pointer and a workspace's config.toml.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/error.hpp"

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

// Replaces the file at `path` atomically with the pointer's TOML form.
Result<void> write_workspace_pointer(const std::filesystem::path& path,
                                     const WorkspacePointer& pointer);

enum class LocationKind : std::uint8_t {
  // No pointer: the directory is its own project's root.
  Project,
  // A pointer in the directory its workspace is registered at: the
  // directory is that workspace's work tree in the project the pointer
  // names.
  Workspace,
  // A pointer naming an existing workspace whose files are elsewhere (one
  // copied, checked out or planted here): not followed, the directory is
  // plain files of its own project, as without it.
  UnfollowedPointer,
  // A pointer that cannot be followed: unreadable, not a regular file, not
  // a pointer, naming no project, a workspace that does not exist or one
  // whose config.toml is damaged. Nothing may run against it.
  BrokenPointer,
};

// What locate() found. For a project and an unfollowed pointer, root and
// work tree are the directory itself, with workspace "main"; for a
// workspace, the project root the pointer names, its state directory and
// the workspace with this directory as its work tree. A broken pointer
// has the directory's own paths, which nothing is to use.
struct Location {
  LocationKind kind = LocationKind::Project;
  std::filesystem::path dir;        // the directory asked about
  std::filesystem::path root;       // the project root
  std::filesystem::path state_dir;  // root/.zorv; it need not exist
  std::string workspace = "main";
  std::filesystem::path work_tree;
  // Why the pointer is not followed (unfollowed or broken), phrased to
  // follow "is not followed, as"; empty otherwise.
  std::string reason;

  bool followed() const { return kind == LocationKind::Workspace; }
  // dir/.zorv-workspace
  std::filesystem::path pointer_file() const;
  // The one error every consumer gives for a broken pointer (InvalidInput,
  // naming the pointer, what is wrong with it and what to do); success for
  // every other kind.
  Result<void> usable() const;
};

// Reads and checks dir/.zorv-workspace, if there is one, and says what the
// directory stands for. Never fails: a pointer that cannot be followed is
// a BrokenPointer with its reason. A pointer only ever leads to the state
// directory of the project it names and to the work tree that project has
// registered for the workspace; no parent directory is searched.
Location locate(const std::filesystem::path& dir);

// The project state directory and workspace whose pending list belongs to
// a location: its own .zorv for a project directory (which need not
// exist), the project and workspace a followed pointer names; a broken
// pointer's error.
struct PendingPlace {
  std::filesystem::path zorv_dir;
  std::string workspace;
};
Result<PendingPlace> pending_place(const Location& where);

}  // namespace zorv
