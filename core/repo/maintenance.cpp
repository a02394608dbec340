/*
 * Measures the state directory against its budget, tallies specs by lifecycle state, and splits
 * garbage collection into planning and running. plan_gc gathers specs and security events into a
 * PlannedGc, which run_gc later takes unchanged, so a caller can inspect the plan in between.
 * Errors from the store are passed straight up.
 */
#include "core/repo/maintenance.hpp"

#include <limits>
#include <utility>

#include "core/foundation/jsonio.hpp"
#include "core/repo/specs.hpp"
#include "core/store/security.hpp"

namespace zorv {

Result<StorageReport> storage_report(const Repository& repo) {
  ZORV_TRY(GcConfig config, GcConfig::load(repo.state_dir()));
  return StorageReport::scan(repo.state_dir(), config.budget_bytes);
}

double storage_usage_pct(const StorageReport& report) {
  // Zero would divide by zero, and the maximum value stands for no limit. Otherwise the result is
  // not capped: 300 bytes used of 200 gives 150.0.
  if (report.budget_bytes == 0 ||
      report.budget_bytes == std::numeric_limits<std::uint64_t>::max()) {
    return 0.0;
  }
  return static_cast<double>(report.total_bytes) / static_cast<double>(report.budget_bytes) * 100.0;
}

LifecycleCounts count_lifecycles(const std::vector<Spec>& specs) {
  LifecycleCounts counts;
  counts.total = specs.size();
  for (const Spec& spec : specs) {
    // No default case: a value outside these five would count in total alone.
    switch (spec.lifecycle_state) {
      case LifecycleState::Active:
        ++counts.active;
        break;
      case LifecycleState::Stale:
        ++counts.stale;
        break;
      case LifecycleState::Completed:
        ++counts.completed;
        break;
      case LifecycleState::Cancelled:
        ++counts.cancelled;
        break;
      case LifecycleState::Archived:
        ++counts.archived;
        break;
    }
  }
  return counts;
}

json::Json to_json(const LifecycleCounts& counts) {
  json::Json out = json::Json::object();
  out["total"] = counts.total;
  out["active"] = counts.active;
  out["stale"] = counts.stale;
  out["completed"] = counts.completed;
  out["cancelled"] = counts.cancelled;
  out["archived"] = counts.archived;
  return out;
}

Result<PlannedGc> plan_gc(const Repository& repo, GcConfig config) {
  ZORV_TRY(std::vector<Spec> specs, list_specs(repo));
  ZORV_TRY(std::vector<SecurityEvent> events, SecurityEventLogger(repo.state_dir()).read_events());
  ZORV_TRY(GcPlan plan, GcPlan::generate(repo.state_dir(), config, specs, events));
  // The moves come last because generate reads config and specs.
  return PlannedGc{std::move(config), std::move(specs), std::move(plan)};
}

Result<GcRun> run_gc(const Repository& repo, const PlannedGc& planned) {
  GcRun run;
  // A failure here returns before the plan is touched.
  ZORV_TRY(run.temp_removed, remove_stale_temp_files(repo.state_dir(), kStaleTempAge));
  ZORV_TRY(run.execution, execute_plan(repo.state_dir(), planned.plan, planned.specs));
  // With no events in the plan, the log is left alone and events_removed stays 0.
  if (run.execution.events_cleaned != 0) {
    ZORV_TRY(run.events_removed,
             SecurityEventLogger(repo.state_dir()).clean_events(planned.config.security_events));
  }
  return run;
}

}  // namespace zorv
