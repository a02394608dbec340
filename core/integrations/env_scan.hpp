#pragma once
// What initialisation finds in the directory it starts in: the enclosing git
// repository and its state, zorv and agent-framework marker files, the
// per-user configuration and the project's name. Scanning only reads; it
// changes nothing, starts no process and never fails.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/integrations/frameworks.hpp"

namespace zorv {

// Where the project name came from, in the order the sources are tried.
enum class ProjectNameSource { CargoToml, PackageJson, PyprojectToml, DirectoryName };

// "Cargo.toml", "package.json", "pyproject.toml" or "directory name".
std::string_view display_text(ProjectNameSource source);

struct EnvironmentScan {
  // The scanned directory, absolute with links resolved; as passed in when
  // that fails.
  std::filesystem::path root;

  bool is_git_repo = false;               // found by discovery, so an enclosing repository counts
  std::optional<std::string> git_branch;  // absent when detached, unborn or unreadable
  std::optional<std::string> git_head;    // 40 hex digits
  std::optional<std::string> git_head_short;  // first 12 of git_head
  std::uint64_t git_dirty_count = 0;          // status entries not merely ignored
  bool git_dirty = false;

  bool has_zorv_dir = false;  // `.zorv` exists, file or directory
  bool has_settings_json = false;
  bool has_config_toml = false;
  bool has_claude_md = false;
  bool has_claude_dir = false;  // `.claude` is a directory
  bool has_agents_md = false;
  bool has_codex_dir = false;  // `.codex` is a directory

  std::vector<FrameworkDetection> frameworks;

  std::optional<std::filesystem::path> global_config_path;  // ~/.zorv/config
  bool has_global_config = false;

  std::string project_name;
  ProjectNameSource project_name_source = ProjectNameSource::DirectoryName;

  // Scans `path`; whatever cannot be read counts as absent.
  static EnvironmentScan scan(const std::filesystem::path& path);

  // "{branch} @ {short id}", with "(detached)" and "unknown" standing in for
  // what is absent; nothing outside a git repository.
  std::optional<std::string> git_display() const;

  bool claude_detected() const;
  bool codex_detected() const;
};

// Branch, HEAD commit and dirty count of the git repository enclosing
// `path`, found by discovery; nothing outside a repository. Dirty entries
// are those of git's default status (index and work tree, untracked files
// one by one) that are not merely ignored. Fails only when libgit2 cannot
// be loaded.
Result<std::optional<GitStateSnapshot>> git_state_snapshot(const std::filesystem::path& path);

// Whether the git repository enclosing `root` tracks `relative` (a path
// below `root`, taken as written: links on it are not followed): an index
// entry for it, for a file below it, or for a file or link standing where
// one of its folders would be. False outside a repository; an error when
// libgit2 cannot be loaded or the index cannot be read.
Result<bool> git_tracks(const std::filesystem::path& root, std::string_view relative);

// The state directories ("pkg/.zorv") below `root`, not `root`'s own, that
// the enclosing git repository tracks files of, in index order without
// repeats. Empty outside a repository; errors as git_tracks.
Result<std::vector<std::string>> git_tracked_nested_state_dirs(const std::filesystem::path& root);

// The name the user is greeted by: git's `user.name` from the default
// configuration, else `USER`, else the host name, else "unknown".
std::string detect_user_name();

// The double-quoted value of one `key = "value"` line, verbatim; nothing for
// a line without "=" or with any other kind of value.
std::optional<std::string> extract_toml_string_value(std::string_view line);

}  // namespace zorv
