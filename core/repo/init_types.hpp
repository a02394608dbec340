#pragma once
// Results of project initialisation and removal, and the agent-framework
// records they carry.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/jsonio.hpp"

namespace zorv {

enum class Framework { ClaudeCode, Codex, Custom };

std::string_view json_text(Framework v);
std::string_view display_name(Framework v);
std::optional<Framework> framework_from_text(std::string_view text);

struct FrameworkDetection {
  Framework framework = Framework::ClaudeCode;
  bool detected = false;
  std::vector<std::string> indicators;  // marker files found, in test order
};

struct HookResult {
  Framework framework = Framework::ClaudeCode;
  std::vector<std::string> files_created;
  std::vector<std::string> files_updated;
};

struct UninstallHookResult {
  Framework framework = Framework::ClaudeCode;
  std::vector<std::string> files_removed;
  std::vector<std::string> files_updated;
};

// The git state seen at initialisation.
struct GitStateSnapshot {
  std::optional<std::string> branch;
  std::optional<std::string> head_commit;
  std::optional<std::string> head_short;
  std::uint64_t dirty_count = 0;
  bool dirty = false;
};

struct InitResult {
  bool initialized = false;
  bool git_detected = false;
  bool git_imported = false;
  std::optional<std::string> imported_seal_id;
  std::optional<std::uint64_t> imported_files;
  std::string repo_root;
  std::optional<std::string> git_branch;
  std::optional<std::string> git_head_short;
  std::optional<bool> git_dirty;
  std::optional<std::uint64_t> git_dirty_count;
  std::optional<std::string> import_skipped_reason;
  std::optional<std::string> import_error;
  bool zorvignore_created = false;
  bool already_imported = false;
  bool reimported = false;
  std::uint64_t tracked_files = 0;
  std::vector<std::string> available_operations;
  std::vector<FrameworkDetection> frameworks_detected;
  std::vector<HookResult> hooks_installed;
};

struct UninstallResult {
  bool zorv_dir_removed = false;
  bool zorvignore_removed = false;
  std::uint64_t seals_existed = 0;
  std::uint64_t tracked_files = 0;
  std::vector<UninstallHookResult> hooks_removed;
  std::vector<std::string> warnings;
};

json::Json to_json(const FrameworkDetection& v);
json::Json to_json(const HookResult& v);
json::Json to_json(const UninstallHookResult& v);
json::Json to_json(const InitResult& v);
json::Json to_json(const UninstallResult& v);

}  // namespace zorv
