/*
 * Builds the JSON row of a workspace and keeps the workspaces directory listed in .gitignore. The
 * new text is worked out from the old without touching the disk; ensure_workspaces_gitignored does
 * the reading and writes only when there is new text.
 */
#include "core/records/workspace.hpp"

#include <fmt/format.h>

#include <string>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/text.hpp"
#include "core/store/config.hpp"

namespace zorv {

json::Json to_json(const WorkspaceInfo& info) {
  json::Json out = json::Json::object();
  out["name"] = info.name;
  out["path"] = info.path;
  out["head_seal"] = json::value_or_null(info.head_seal);
  out["spec_count"] = info.spec_count;
  out["is_main"] = info.is_main;
  return out;
}

// The .gitignore block that keeps task workspace directories out of git.

std::string configured_workspaces_dir(const std::filesystem::path& zorv_dir) {
  // A load error is dropped here and leads to the default, like a missing root.
  if (auto config = ProjectConfig::load(zorv_dir);
      config && config->workspace && config->workspace->root) {
    return *config->workspace->root;
  }
  return "workspaces";
}

// "ws" and "ws//" both give "ws/", so the configured spelling does not cause a second entry.
std::string workspaces_gitignore_entry(std::string_view workspaces_dir) {
  while (workspaces_dir.ends_with('/')) workspaces_dir.remove_suffix(1);
  return fmt::format("{}/", workspaces_dir);
}

std::optional<std::string> with_workspaces_gitignored(const std::optional<std::string>& old,
                                                      std::string_view workspaces_dir) {
  const std::string entry = workspaces_gitignore_entry(workspaces_dir);
  if (!old) return fmt::format("{}\n{}\n", kWorkspacesGitignoreComment, entry);
  for (std::string_view line : text::split_lines(*old)) {
    // Only the exact entry counts: "/workspaces/" or "workspaces" does not stop the append.
    if (text::trim(line) == entry) return std::nullopt;
  }
  // Ends an unfinished last line first, so "a" and "a\n" give the same result.
  const std::string_view separator = old->ends_with('\n') ? "" : "\n";
  return fmt::format("{}{}\n{}\n{}\n", *old, separator, kWorkspacesGitignoreComment, entry);
}

Result<bool> ensure_workspaces_gitignored(const std::filesystem::path& root,
                                          std::string_view workspaces_dir) {
  const fs::path path = root / ".gitignore";
  std::optional<std::string> old;
  if (path_exists(path)) {
    // A failed read returns before the write, so existing rules are not replaced by the block
    // alone.
    ZORV_TRY(old, read_text_file(path));
  }
  const auto content = with_workspaces_gitignored(old, workspaces_dir);
  if (!content) return false;
  ZORV_TRY_VOID(atomic_write(path, *content));
  return true;
}

}  // namespace zorv
