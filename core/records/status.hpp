#pragma once
// The project status report: specs by state, agent counts, changed files,
// commit mode and unaccounted working-tree changes. Output only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/json_read.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

struct SpecBrief {
  std::string id;
  std::string title;
  std::string agent;
  std::uint64_t seal_count = 0;
  std::uint64_t files_changed = 0;
  Timestamp last_activity{};
  std::string status;  // "pending", "in-progress", "complete" or "blocked"
  std::optional<std::string> completion_summary;  // left out when absent
};

struct AgentSummary {
  std::uint64_t active = 0;
  std::uint64_t done = 0;
  std::uint64_t idle = 0;
  std::uint64_t total = 0;
};

struct StatusOutput {
  std::string project_name;
  Timestamp timestamp{};
  AgentSummary agents;
  std::vector<SpecBrief> specs_in_progress;
  std::vector<SpecBrief> specs_completed;
  std::vector<SpecBrief> specs_committed;
  std::uint64_t total_files_changed = 0;
  std::vector<SpecBrief> stale_specs;
  std::string commit_mode;
  std::vector<std::string> untracked_changes;  // left out when empty
};

json::Json to_json(const SpecBrief& brief);
json::Json to_json(const AgentSummary& agents);
json::Json to_json(const StatusOutput& status);

}  // namespace zorv
