/*
 * Turns the status report and its nested records into JSON objects, copying values as they stand
 * and writing times through format_rfc3339. The report's overload calls the agent one for its
 * "agents" member.
 */
#include "core/records/status.hpp"
#include "core/foundation/jsonio.hpp"

namespace zorv {
json::Json to_json(const SpecBrief& brief) {
  json::Json j = json::Json::object();
  j["id"] = brief.id;
  j["title"] = brief.title;
  j["agent"] = brief.agent;
  j["seal_count"] = brief.seal_count;
  j["files_changed"] = brief.files_changed;
  j["last_activity"] = format_rfc3339(brief.last_activity);
  j["status"] = brief.status;
  // The key is left out, not set to null, when there is no summary; a summary that is present but
  // empty is still written.
  if (brief.completion_summary) j["completion_summary"] = *brief.completion_summary;
  return j;
}

json::Json to_json(const AgentSummary& agents) {
  json::Json j = json::Json::object();
  j["active"] = agents.active;
  j["done"] = agents.done;
  j["idle"] = agents.idle;
  j["total"] = agents.total;
  return j;
}

json::Json to_json(const StatusOutput& status) {
  json::Json j = json::object_with_room(11);
  j["project_name"] = status.project_name;
  j["timestamp"] = format_rfc3339(status.timestamp);
  j["agents"] = to_json(status.agents);
  j["specs_in_progress"] = json::record_array(status.specs_in_progress);
  j["specs_completed"] = json::record_array(status.specs_completed);
  j["specs_committed"] = json::record_array(status.specs_committed);
  j["total_files_changed"] = status.total_files_changed;
  j["stale_specs"] = json::record_array(status.stale_specs);
  j["commit_mode"] = status.commit_mode;
  // An empty list leaves no key, so readers must take its absence as no untracked changes.
  if (!status.untracked_changes.empty()) j["untracked_changes"] = status.untracked_changes;
  return j;
}

}  // namespace zorv
