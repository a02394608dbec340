#pragma once
// The agent frameworks zorv installs its instructions and hooks for, what
// their detection found, what installing and removing the hooks changed,
// and the git state a project directory shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/json_read.hpp"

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

json::Json to_json(const FrameworkDetection& v);
json::Json to_json(const HookResult& v);
json::Json to_json(const UninstallHookResult& v);

}  // namespace zorv
