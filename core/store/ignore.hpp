#pragma once
// Ignore rules (.zorvignore) and the system's one wildcard matcher.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"

namespace zorv {

// The names ignored when the project has no usable .zorvignore, in order.
inline constexpr std::array<std::string_view, 7> kDefaultIgnoreNames = {
    ".zorv", ".git", "target", "node_modules", ".venv", "__pycache__", ".pytest_cache"};

// Never tracked at any depth, whatever the rule file says: the system's own
// state, git's (which holds credentials and is no project content) and the
// pointer file of a workspace directory.
inline constexpr std::array<std::string_view, 3> kNeverTrackedNames = {".zorv", ".git",
                                                                       ".zorv-workspace"};

// Whether a path component is one of kNeverTrackedNames as some file system
// takes it, so data may not reach one by another spelling: in any ASCII
// letter case (macOS folds case by default), with code points HFS+ ignores
// (".g\u200cit"), with the trailing dots and spaces or the stream suffix NTFS
// drops (".git.", ".git::$INDEX_ALLOCATION"), or as NTFS's short name
// ("GIT~1"). git refuses the same spellings of its own directory.
bool is_never_tracked_name(std::string_view name);

struct IgnoreRules {
  // Exact names, compared with the own name (last component) of every
  // walked entry; an ignored directory is not entered.
  std::vector<std::string> names;
  // Wildcard patterns, matched against base names of regular files only.
  std::vector<std::string> patterns;

  // The rules of <root>/.zorvignore, or the default names when that file is
  // absent, unreadable or not UTF-8. Never fails.
  static IgnoreRules load(const std::filesystem::path& root);
  // Never fails: unusable lines are skipped.
  static IgnoreRules parse(std::string_view text);
  // The default names and no patterns.
  static IgnoreRules defaults();

  // True when an entry (file or directory) with this own name is ignored;
  // always true for the never-tracked names.
  bool is_ignored_name(std::string_view name) const;
  // True when a regular file with this base name matches a pattern.
  bool matches_pattern(std::string_view base_name) const;

  bool operator==(const IgnoreRules&) const = default;
};

// Whole-text wildcard match over Unicode scalar values, case-sensitive:
// "*" matches any run of characters (none, and "/", included), "?" exactly
// one character, anything else only itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Writes the commented default <root>/.zorvignore, folding in the project's
// .gitignore. False (nothing written) when a .zorvignore already exists.
Result<bool> create_zorvignore(const std::filesystem::path& root);

}  // namespace zorv
