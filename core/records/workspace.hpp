#pragma once
// Workspace records: the listing row and the workspaces directory's
// .gitignore entry. The pointer file and config.toml, which decide where a
// command runs, are the store's (core/store/location.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"
#include "core/store/location.hpp"

namespace zorv {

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

// What ensure_workspaces_gitignored makes of a .gitignore holding `old`
// (none: no file), or nothing when it would leave it as it is.
std::optional<std::string> with_workspaces_gitignored(const std::optional<std::string>& old,
                                                      std::string_view workspaces_dir);

}  // namespace zorv
