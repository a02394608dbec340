/*
 * Turns a status report into JSON, the top-level conversion handing the agent counts to one
 * overload and each list of specs to a shared helper that converts its briefs in the order given.
 * Values are copied as they stand, apart from times, which go through format_rfc3339.
 */
#include "core/status.hpp"

namespace zorv {
namespace {

// Starts from an explicit array, so an empty list is written as [] and not null.
json::Json brief_list(const std::vector<SpecBrief>& briefs) {
  json::Json list = json::Json::array();
  for (const auto& b : briefs) list.push_back(to_json(b));
  return list;
}

}  // namespace

json::Json to_json(const SpecBrief& brief) {
  json::Json j = json::Json::object();
  j["id"] = brief.id;
  j["title"] = brief.title;
  j["agent"] = brief.agent;
  j["seal_count"] = brief.seal_count;
  j["files_changed"] = brief.files_changed;
  j["last_activity"] = format_rfc3339(brief.last_activity);
  j["status"] = brief.status;
  // Without a summary the key is left out, not written as null.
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
  json::Json j = json::Json::object();
  j["project_name"] = status.project_name;
  j["timestamp"] = format_rfc3339(status.timestamp);
  j["agents"] = to_json(status.agents);
  j["specs_in_progress"] = brief_list(status.specs_in_progress);
  j["specs_completed"] = brief_list(status.specs_completed);
  j["specs_committed"] = brief_list(status.specs_committed);
  j["total_files_changed"] = status.total_files_changed;
  j["stale_specs"] = brief_list(status.stale_specs);
  j["commit_mode"] = status.commit_mode;
  // Unlike the spec lists, this key is absent when there is nothing to list.
  if (!status.untracked_changes.empty()) j["untracked_changes"] = status.untracked_changes;
  return j;
}

}  // namespace zorv
