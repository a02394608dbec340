/*
 * Plain value records that carry what setting up a project, or removing it, did, together with the
 * conversions that turn each into JSON.
 */
#pragma once
// Results of project initialisation and removal; the agent-framework records
// they carry are the integrations' (core/integrations/frameworks.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"
#include "core/integrations/frameworks.hpp"

namespace zorv {

// A default-built value reports that nothing happened: flags are false, the count is zero, and
// optional fields and lists are empty.
struct InitResult {
  bool initialized = false;
  bool git_detected = false;
  bool git_imported = false;
  std::optional<std::string> imported_seal_id;
  std::optional<std::uint64_t> imported_files;
  std::string repo_root;
  std::optional<std::string> git_branch;
  std::optional<std::string> git_head_short;
  // No value is a third state beside true and false. Test for presence and then read the value:
  // used alone as a condition, the optional is true even when it holds false.
  std::optional<bool> git_dirty;
  std::optional<std::uint64_t> git_dirty_count;
  std::optional<std::string> import_skipped_reason;
  std::optional<std::string> import_error;
  std::vector<std::string> import_skipped;  // paths the import left out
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

json::Json to_json(const InitResult& v);
json::Json to_json(const UninstallResult& v);

}  // namespace zorv
