#pragma once
// The context report an agent reads before it starts or resumes work, its
// row records, the request filter, and the functions that build some rows.
//
// Output only: every record has a writer and no reader. The writers fix key
// order and omissions for every rendering. Times in the seal, spec-progress
// and agent-activity rows are written with "+00:00" instead of "Z"; embedded
// specs keep their own form.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/foundation/json_read.hpp"
#include "core/records/seal.hpp"
#include "core/records/spec.hpp"
#include "core/records/state.hpp"
#include "core/foundation/timeutil.hpp"
#include "core/foundation/version.hpp"

namespace zorv {

namespace reports {
struct SealHeader;  // core/records/seal_header.hpp
}

// Seal rows a context report lists unless the caller asks for another number.
inline constexpr std::size_t kDefaultContextSealLimit = 10;

// The operation signatures every report lists, in order.
const std::vector<std::string>& context_available_operations();

struct TaskContext {
  std::string id;
  std::string title;
  std::string status;
};

struct VerificationSummary {
  std::optional<std::uint32_t> tests_passed;
  std::optional<std::uint32_t> tests_failed;
  bool linted = false;
};

struct SealSummary {
  std::string id;  // first 12 characters of the seal id
  Timestamp timestamp{};
  std::string agent;
  std::string summary;
  std::uint64_t files_changed = 0;
  std::optional<std::string> spec_id;
  TaskStatus status = TaskStatus::InProgress;
  std::optional<VerificationSummary> verification;
  std::vector<std::string> changed_paths;

  static SealSummary from_seal_with_paths(const Seal& seal, bool with_paths);
  static SealSummary from_seal_with_paths(const reports::SealHeader& seal, bool with_paths);
};

struct SealNudge {
  std::uint64_t unsealed_file_count = 0;
  std::string message;
};

struct FileDiffSummary {
  std::string path;
  ChangeType change_type = ChangeType::Modified;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
};

struct DiffSummary {
  std::uint64_t files_changed = 0;
  std::uint64_t total_additions = 0;
  std::uint64_t total_deletions = 0;
  std::vector<FileDiffSummary> files;
};

struct DepStatus {
  std::string spec_id;
  std::string status;  // a spec status text, or "not-found"
  bool resolved = false;

  static DepStatus from_spec(std::string_view spec_id, SpecStatus status);
  static DepStatus not_found(std::string_view spec_id);
};

struct DependencyContext {
  std::string id;
  std::string title;
  std::string status;
  std::string workspace;
};

struct SpecProgress {
  std::uint64_t total_seals = 0;
  std::string current_status;
  std::vector<std::string> agents_involved;
  std::optional<Timestamp> latest_seal_at;
};

struct AgentActivity {
  std::string agent_id;
  std::vector<std::string> files_owned;
  std::uint64_t seal_count = 0;
  std::optional<std::string> latest_summary;
  std::optional<Timestamp> latest_at;
  std::vector<std::string> specs_touched;
};

struct DivergedBranchWarning {
  std::string spec_id;
  std::string tip_seal;
  std::uint64_t seal_count = 0;
  std::vector<std::string> agents;
  std::string recommendation;
};

struct FileScopeViolation {
  std::string seal_id;
  std::string agent_id;
  std::string spec_id;
  std::vector<std::string> out_of_scope_files;
  std::vector<std::string> declared_scope;
};

struct FileContention {
  std::string path;
  std::vector<std::string> agents;
  std::uint64_t total_seals = 0;
};

struct IntegrationRisk {
  std::string level = "low";  // "low", "medium" or "high"
  std::vector<std::string> factors;
  std::uint32_t score = 0;  // 0 to 100

  // Counts: diverged branches listed, most agents on one contested file,
  // file-scope violations listed, contested files listed.
  static IntegrationRisk compute(std::size_t diverged, std::size_t max_agents_per_file,
                                 std::size_t scope_violations, std::size_t contested_files);

  bool operator==(const IntegrationRisk&) const = default;
};

struct SessionSummary {
  std::string headline;
  std::uint64_t total_seals = 0;
  std::uint64_t agent_count = 0;
  std::uint64_t specs_completed = 0;
  std::uint64_t files_changed = 0;
  std::string message;
};

struct RecommendedAction {
  std::string action;
  std::string message;
  std::string priority;  // "high", "medium" or "low"
};

struct ChainIntegritySummary {
  bool valid = false;
  std::uint64_t total_seals = 0;
  std::uint64_t verified = 0;
  std::uint64_t unsecured = 0;
  std::uint64_t failures = 0;
};

struct WorkingStateSummary {
  bool clean = true;
  std::vector<std::string> new_files;
  std::vector<std::string> modified_files;
  std::vector<std::string> deleted_files;
  std::uint64_t tracked_count = 0;

  static WorkingStateSummary from_state(const WorkingState& state);
};

struct UnclaimedSpec {
  std::string id;
  std::string title;
};

// The view a context report takes: the whole project, one spec (by exact
// id) or one agent (by exact id).
struct ContextScope {
  enum class Kind { All, ForSpec, ForAgent };
  Kind kind = Kind::All;
  std::string id;  // the spec or agent id; empty for All

  static ContextScope all() { return {}; }
  static ContextScope for_spec(std::string spec_id) { return {Kind::ForSpec, std::move(spec_id)}; }
  static ContextScope for_agent(std::string agent_id) {
    return {Kind::ForAgent, std::move(agent_id)};
  }
};

// Narrows the seals of a context request; an absent field narrows nothing.
struct ContextFilter {
  std::optional<std::string> agent;
  std::optional<std::string> workspace;
  std::optional<TaskStatus> status;
};

struct ContextOutput {
  std::string zorv_version{kZorvVersion};
  std::optional<TaskContext> task;
  std::optional<std::string> workspace;
  std::optional<Spec> active_spec;
  std::optional<std::vector<Spec>> all_specs;
  WorkingStateSummary working_state;
  std::vector<SealSummary> recent_seals;
  std::optional<DiffSummary> pending_changes;
  std::optional<SealNudge> seal_nudge;
  std::vector<std::string> file_scope;
  std::uint64_t tracked_files = 0;
  std::optional<std::vector<DepStatus>> dependency_status;
  std::optional<SpecProgress> spec_progress;
  std::vector<AgentActivity> agent_activity;
  std::vector<DivergedBranchWarning> diverged_branches;
  bool convergence_recommended = false;
  std::vector<FileScopeViolation> file_scope_violations;
  std::vector<FileContention> file_contention;
  IntegrationRisk integration_risk;
  bool session_complete = false;
  std::optional<SessionSummary> session_summary;
  std::optional<RecommendedAction> recommended_action;
  std::optional<ChainIntegritySummary> chain_integrity;
  std::vector<std::string> stale_specs;
  std::vector<UnclaimedSpec> unclaimed_specs;
  std::vector<DependencyContext> dependencies;
  std::vector<std::string> available_operations = context_available_operations();
};

// The recent-seal rows of a report with neither a spec nor an agent focus:
// `log` newest first, narrowed by `filter`, at most `limit` rows; the first
// three rows carry their changed paths.
std::vector<SealSummary> recent_seal_rows(std::span<const Seal> log, const ContextFilter& filter,
                                          std::size_t limit);
std::vector<SealSummary> recent_seal_rows(std::span<const Seal* const> log,
                                          const ContextFilter& filter, std::size_t limit);
std::vector<SealSummary> recent_seal_rows(std::span<const reports::SealHeader* const> log,
                                          const ContextFilter& filter, std::size_t limit);

// Reads the spec of an id (the repository's load_spec).
using SpecLoader = std::function<Result<Spec>(std::string_view id)>;

// One row per dependency id, in the order given; a spec that cannot be
// loaded, for whatever reason, gives a "not-found" row.
std::vector<DepStatus> dependency_rows(const SpecLoader& load_spec,
                                       std::span<const std::string> spec_ids);

json::Json to_json(const TaskContext& v);
json::Json to_json(const VerificationSummary& v);
json::Json to_json(const SealSummary& v);
json::Json to_json(const SealNudge& v);
json::Json to_json(const FileDiffSummary& v);
json::Json to_json(const DiffSummary& v);
json::Json to_json(const DepStatus& v);
json::Json to_json(const DependencyContext& v);
json::Json to_json(const SpecProgress& v);
json::Json to_json(const AgentActivity& v);
json::Json to_json(const DivergedBranchWarning& v);
json::Json to_json(const FileScopeViolation& v);
json::Json to_json(const FileContention& v);
json::Json to_json(const IntegrationRisk& v);
json::Json to_json(const SessionSummary& v);
json::Json to_json(const RecommendedAction& v);
json::Json to_json(const ChainIntegritySummary& v);
json::Json to_json(const WorkingStateSummary& v);
json::Json to_json(const UnclaimedSpec& v);
json::Json to_json(const ContextOutput& v);

}  // namespace zorv
