/*
 * Turns framework values and the results of detecting, installing and removing hooks into text and
 * JSON. One table serves the lookups from value to text and back, and the to_json overloads write
 * the framework through json_text, so its spelling in their output follows that table.
 */
#include "core/integrations/frameworks.hpp"
#include "core/foundation/jsonio.hpp"

namespace zorv {

namespace {

// A new Framework value needs a row here and a larger table size, because each lookup below goes
// through these rows.
constexpr json::EnumTable<Framework, 3> kFrameworks = {{
    {Framework::ClaudeCode, "claude-code", "ClaudeCode"},
    {Framework::Codex, "codex", "Codex"},
    {Framework::Custom, "custom", "Custom"},
}};

}  // namespace

std::string_view json_text(Framework v) { return json::enum_entry(kFrameworks, v).json; }
std::string_view display_name(Framework v) { return json::enum_entry(kFrameworks, v).display; }
std::optional<Framework> framework_from_text(std::string_view text) {
  return json::enum_from_text(kFrameworks, text);
}

json::Json to_json(const FrameworkDetection& v) {
  json::Json j = json::Json::object();
  j["framework"] = json_text(v.framework);
  j["detected"] = v.detected;
  j["indicators"] = json::string_array(v.indicators);
  return j;
}

json::Json to_json(const HookResult& v) {
  json::Json j = json::Json::object();
  j["framework"] = json_text(v.framework);
  j["files_created"] = json::string_array(v.files_created);
  j["files_updated"] = json::string_array(v.files_updated);
  return j;
}

json::Json to_json(const UninstallHookResult& v) {
  json::Json j = json::Json::object();
  j["framework"] = json_text(v.framework);
  j["files_removed"] = json::string_array(v.files_removed);
  j["files_updated"] = json::string_array(v.files_updated);
  return j;
}

}  // namespace zorv
