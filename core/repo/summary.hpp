#pragma once
// The end-of-work summary record with its spec and agent rows, and the
// record of one spec created by a plan, with their JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"

namespace zorv {

class Repository;

struct SpecSummaryEntry {
  std::string id;
  std::string title;
  std::string status;  // the spec status as its JSON text
  std::uint64_t seal_count = 0;
  std::vector<std::string> agents;
  std::vector<std::string> seal_summaries;  // left out of the JSON when empty
};

struct AgentSummaryEntry {
  std::string id;
  std::uint64_t seal_count = 0;
  std::vector<std::string> specs_touched;
  std::optional<std::string> latest_summary;  // null in the JSON when absent
};

struct SummaryOutput {
  std::string headline;
  std::string body;
  std::string commit_message;
  std::vector<SpecSummaryEntry> specs_summary;
  std::vector<AgentSummaryEntry> agents;
  std::uint64_t total_seals = 0;
  std::vector<std::string> files_changed;
  std::vector<std::string> files_to_stage;
  bool convergence_recommended = false;
  std::uint64_t diverged_branch_count = 0;
};

struct PlanResult {
  std::string spec_id;
  std::string slug;
  std::string title;
};

json::Json to_json(const SpecSummaryEntry& entry);
json::Json to_json(const AgentSummaryEntry& entry);
json::Json to_json(const SummaryOutput& summary);
json::Json to_json(const PlanResult& result);
json::Json to_json(const std::vector<PlanResult>& results);

// When there is at least one spec and every spec is complete, writes
// summary.json (indented) and summary.txt (the commit message) into the
// state directory. Never fails; every failure is dropped.
void check_all_specs_complete(const Repository& repo);

// One new pending spec per title, in order, with a generated id and the
// title's slug; the first failure ends the run (earlier specs stay).
Result<std::vector<PlanResult>> plan(const Repository& repo,
                                     const std::vector<std::string>& titles);

}  // namespace zorv
