#pragma once
// Garbage collection and storage as every front end runs it: the storage
// report against the project's budget, the plan with what it was made
// from, and the run that carries a plan out and then drops old security
// events. The command line and the Python module call these, so both take
// the same locks and safety skips.

#include <cstdint>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/maintenance/gc.hpp"
#include "core/foundation/json_read.hpp"
#include "core/repo.hpp"
#include "core/records/spec.hpp"

namespace zorv {

// The state directory scanned against the budget of gc/config.json (the
// development profile when it is absent).
Result<StorageReport> storage_report(const Repository& repo);

// total ÷ budget × 100; 0 when there is no budget or it is unlimited.
double storage_usage_pct(const StorageReport& report);

// The number of specs in each lifecycle state.
struct LifecycleCounts {
  std::uint64_t total = 0;
  std::uint64_t active = 0;
  std::uint64_t stale = 0;
  std::uint64_t completed = 0;
  std::uint64_t cancelled = 0;
  std::uint64_t archived = 0;
};

LifecycleCounts count_lifecycles(const std::vector<Spec>& specs);
// total, active, stale, completed, cancelled, archived.
json::Json to_json(const LifecycleCounts& counts);

// A plan with the configuration and spec list it was made from; the run
// needs the same list to notice specs that changed since.
struct PlannedGc {
  GcConfig config;
  std::vector<Spec> specs;
  GcPlan plan;
};

// Lists the specs, reads the security log and generates the plan under
// `config`. Changes nothing.
Result<PlannedGc> plan_gc(const Repository& repo, GcConfig config);

struct GcRun {
  GcExecutionResult execution;
  // Security events the clean-up really removed; the execution's count is
  // what the plan expected.
  std::uint64_t events_removed = 0;
  // The store's abandoned temporary files removed first.
  TempFiles temp_removed;
};

// Removes the store's temporary files older than an hour, carries the
// plan out under zorv.lock, then, when the plan named events
// to clean, removes those past the plan configuration's retention. What
// the execution did stays done when the clean-up fails.
Result<GcRun> run_gc(const Repository& repo, const PlannedGc& planned);

}  // namespace zorv
