#pragma once
// Storage maintenance: the garbage-collection configuration and its
// profiles (.zorv/gc/config.json), the storage report, the plan of what to
// clean, its execution with tombstones (.zorv/gc/tombstones.jsonl) and the
// audit trail of every run (.zorv/gc/audit.jsonl).
//
// Every operation takes the state directory (.zorv) and reads seals, specs,
// workspace indexes and objects straight from their files.
//
// Nothing that is still reachable is ever pruned: the referenced set covers
// every seal's tree object and its entries, the seals' changes, every
// workspace index, every spec's genesis tree and its entries, and any
// object id held by the pending convergence records. When any of these
// cannot be read the prune is skipped rather than guessed at. Execution
// holds zorv.lock, so the store cannot change under it through a seal.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"
#include "core/store/object.hpp"
#include "core/records/seal.hpp"
#include "core/store/security.hpp"
#include "core/records/spec.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

// ---- audit log ---------------------------------------------------------------

enum class GcTrigger { Manual, Scheduled };

std::string_view json_text(GcTrigger trigger);     // "manual", "scheduled"
std::string_view display_name(GcTrigger trigger);  // "Manual", "Scheduled"
std::optional<GcTrigger> gc_trigger_from_text(std::string_view text);

struct SkippedAction {
  std::string action;
  std::string reason;

  static Result<SkippedAction> from_json(const json::Node& node);
  bool operator==(const SkippedAction&) const = default;
};

struct GcAuditRecord {
  std::string id;  // 16 lowercase hex digits
  Timestamp executed_at{};
  GcTrigger triggered_by = GcTrigger::Manual;
  std::uint64_t actions_planned = 0;
  std::uint64_t actions_executed = 0;
  std::uint64_t actions_skipped = 0;
  std::uint64_t actions_failed = 0;
  std::uint64_t space_freed_bytes = 0;
  std::uint64_t duration_ms = 0;
  std::vector<SkippedAction> skipped_details;

  // A complete record with a fresh random id and the current time.
  static GcAuditRecord create(GcTrigger triggered_by, std::uint64_t actions_planned,
                              std::uint64_t actions_executed, std::uint64_t actions_skipped,
                              std::uint64_t actions_failed, std::uint64_t space_freed_bytes,
                              std::uint64_t duration_ms, std::vector<SkippedAction> skipped_details);

  // Unknown keys are ignored; `skipped_details` may be absent.
  static Result<GcAuditRecord> from_json(const json::Node& node);
  static Result<GcAuditRecord> parse(std::string_view text);
  bool operator==(const GcAuditRecord&) const = default;
};

json::Json to_json(const SkippedAction& skipped);
// `skipped_details` is left out when empty.
json::Json to_json(const GcAuditRecord& record);

class GcAuditLogger {
 public:
  // A logger on <state_dir>/gc/audit.jsonl. No file access.
  explicit GcAuditLogger(const std::filesystem::path& state_dir);

  const std::filesystem::path& path() const { return path_; }

  // Appends one line under an exclusive lock. The line is built in memory
  // and written at once; a write that fails half-way is cut off again, and
  // a fragment left by a process that died mid-write is cut off before the
  // new line goes out (a fragment that is a whole record only gets its line
  // end), so every record after it stays readable. The line is synced to
  // stable storage before the call returns.
  Result<void> write_record(const GcAuditRecord& record) const;

  // Every record in file order, read under a shared lock; a missing log is
  // an empty list. A final fragment without a line end that is not a whole
  // record is skipped, not fatal; its size goes to `*skipped_fragment_bytes`
  // (0 when there was none). Any other bad line fails the read.
  Result<std::vector<GcAuditRecord>> read_records(std::size_t* skipped_fragment_bytes = nullptr) const;

  // The last `count` records, oldest first.
  Result<std::vector<GcAuditRecord>> read_last(std::size_t count,
                                               std::size_t* skipped_fragment_bytes = nullptr) const;

 private:
  std::filesystem::path path_;
};

// ---- configuration -----------------------------------------------------------

enum class GcMode { Manual, Scheduled, Daemon };

std::string_view json_text(GcMode mode);     // "manual", "scheduled", "daemon"
std::string_view display_name(GcMode mode);  // "Manual", "Scheduled", "Daemon"
std::optional<GcMode> gc_mode_from_text(std::string_view text);

struct SpecGcConfig {
  std::uint64_t stale_timeout_secs = 0;
  std::uint64_t expiry_timeout_secs = 0;
  std::uint64_t retention_period_secs = 0;
  std::uint64_t grace_period_secs = 0;

  bool operator==(const SpecGcConfig&) const = default;
};

struct StorageAllocation {
  std::uint8_t seal_pct = 0;
  std::uint8_t working_state_pct = 0;
  std::uint8_t security_event_pct = 0;
  std::uint8_t headroom_pct = 0;

  bool operator==(const StorageAllocation&) const = default;
};

struct StorageConfig {
  std::string compression = "zstd";
  std::int32_t compression_level = kDefaultCompressionLevel;
  std::uint64_t max_object_size_bytes = kDefaultMaxObjectSize;

  bool operator==(const StorageConfig&) const = default;
};

struct GcConfig {
  GcMode mode = GcMode::Manual;
  std::uint64_t budget_bytes = 0;
  SpecGcConfig specs;
  SecurityEventGcConfig security_events;
  StorageAllocation allocation;
  std::uint8_t warning_threshold_pct = 0;
  StorageConfig storage;

  // The development profile.
  static GcConfig development();
  // "raspberry-pi"/"raspberry_pi", "development"/"dev", "production"/"prod"
  // or "enterprise", exactly; anything else is InvalidInput.
  static Result<GcConfig> from_profile(std::string_view name);
  // <state_dir>/gc/config.json; the development profile when it is absent.
  static Result<GcConfig> load(const std::filesystem::path& state_dir);
  // Writes <state_dir>/gc/config.json in place, creating gc/ when missing.
  Result<void> save(const std::filesystem::path& state_dir) const;

  static Result<GcConfig> from_json(const json::Node& node);
  static Result<GcConfig> parse(std::string_view text);

  bool operator==(const GcConfig&) const = default;
};

json::Json to_json(const SpecGcConfig& config);
json::Json to_json(const SecurityEventGcConfig& config);  // whole days
json::Json to_json(const StorageAllocation& allocation);
json::Json to_json(const StorageConfig& config);
json::Json to_json(const GcConfig& config);

// ---- abandoned temporary files -------------------------------------------------

// Temporary files left in objects/ (and its fan-out directories) by a
// store that never finished, e.g. a killed seal; nothing ever reuses them.
struct TempFiles {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

// The temporary files of the object store, whatever their age; entries
// that cannot be examined are skipped.
TempFiles count_temp_files(const std::filesystem::path& state_dir);

// Removes the object store's temporary files last modified more than
// `min_age` ago (a younger one may belong to a store still running) and
// returns what was removed. A file that cannot be removed is Io.
Result<TempFiles> remove_stale_temp_files(const std::filesystem::path& state_dir,
                                          std::chrono::seconds min_age);

// How old a temporary file must be before `gc run` removes it.
inline constexpr std::chrono::seconds kStaleTempAge{3600};

// ---- storage report ----------------------------------------------------------

struct StorageReport {
  std::uint64_t total_bytes = 0;
  std::uint64_t seal_bytes = 0;
  std::uint64_t working_state_bytes = 0;
  std::uint64_t security_event_bytes = 0;
  std::uint64_t key_bytes = 0;
  std::uint64_t agent_bytes = 0;
  std::uint64_t gc_bytes = 0;
  std::uint64_t other_bytes = 0;
  std::uint64_t budget_bytes = 0;
  // Abandoned temporary files of the object store, counted in the totals
  // above as well.
  std::uint64_t temp_files = 0;
  std::uint64_t temp_bytes = 0;
  std::optional<CompressionStats> compression;

  // Sizes of the regular files under `state_dir` by area; unreadable
  // entries are skipped, so it never actually fails.
  static Result<StorageReport> scan(const std::filesystem::path& state_dir,
                                    std::uint64_t budget_bytes);
  // The `total_bytes` of scan() alone: sizes only, no object is opened.
  static std::uint64_t total_bytes_of(const std::filesystem::path& state_dir);
};

// `compression` is left out when absent.
json::Json to_json(const StorageReport& report);

// ---- plan --------------------------------------------------------------------

struct GcAction {
  struct CleanSpec {
    std::string spec_id;
    std::string lifecycle_state;  // "completed", "cancelled" or "archived"
    std::string reason;
    bool operator==(const CleanSpec&) const = default;
  };
  struct TransitionSpec {
    std::string spec_id;
    std::string from;
    std::string to;
    std::string reason;
    bool operator==(const TransitionSpec&) const = default;
  };
  struct CleanSecurityEvents {
    std::uint64_t count = 0;
    std::string severity;  // "info", "warning" or "critical"
    std::string reason;
    bool operator==(const CleanSecurityEvents&) const = default;
  };
  struct PruneObjects {
    std::uint64_t count = 0;
    std::uint64_t total_bytes = 0;
    std::string reason;
    bool operator==(const PruneObjects&) const = default;
  };
  struct RecompressObjects {
    std::uint64_t count = 0;
    std::uint64_t estimated_savings_bytes = 0;
    std::string reason;
    bool operator==(const RecompressObjects&) const = default;
  };

  std::variant<CleanSpec, TransitionSpec, CleanSecurityEvents, PruneObjects, RecompressObjects> value;

  bool operator==(const GcAction&) const = default;
};

// The variant name: "CleanSpec", "TransitionSpec", ...
std::string_view action_name(const GcAction& action);
// {"action": <variant name>, <the variant's fields>...}
json::Json to_json(const GcAction& action);

struct GcSummary {
  std::uint64_t total_actions = 0;
  std::uint64_t transitions = 0;
  std::uint64_t deletions = 0;
  std::uint64_t events_to_clean = 0;
  std::uint64_t objects_to_prune = 0;
  std::uint64_t objects_to_recompress = 0;
  std::string summary_line;
};

json::Json to_json(const GcSummary& summary);

struct OrphanedObject {
  std::string hash;  // fan-out directory name followed by the file name
  std::uint64_t size_bytes = 0;
};

struct UncompressedObject {
  std::string hash;
  std::uint64_t size_bytes = 0;
};

struct GcPlan {
  Timestamp generated_at{};
  StorageReport storage;
  std::vector<GcAction> actions;
  GcSummary summary;

  // Lists what should be cleaned; changes nothing. `specs` are all spec
  // records, `events` every event of the security log.
  static Result<GcPlan> generate(const std::filesystem::path& state_dir, const GcConfig& config,
                                 const std::vector<Spec>& specs,
                                 const std::vector<SecurityEvent>& events);
};

json::Json to_json(const GcPlan& plan);

// Every seals/*.json in directory order; a missing seals/ is an empty list,
// any unreadable or invalid seal file an error.
Result<std::vector<Seal>> load_all_seals(const std::filesystem::path& state_dir);

// Object files that nothing references (see the header comment for what
// counts as a reference). Fails, rather than under-counting references,
// when a tree object, workspace index, spec file or convergence record
// cannot be read or parsed.
Result<std::vector<OrphanedObject>> find_orphaned_objects(const std::filesystem::path& state_dir,
                                                          const std::vector<Seal>& seals);

// Non-empty object files whose first byte is neither tag byte.
Result<std::vector<UncompressedObject>> find_uncompressed_objects(
    const std::filesystem::path& state_dir);

// ---- execution ---------------------------------------------------------------

struct Tombstone {
  std::string id;
  std::string object_type;  // "spec" or "object"
  std::string final_state;
  Timestamp cleaned_at{};
  std::string reason;
};

json::Json to_json(const Tombstone& tombstone);

// Appends one line to <gc_dir>/tombstones.jsonl the way write_record
// appends to the audit log; the directory must exist.
Result<void> write_tombstone(const std::filesystem::path& gc_dir, const Tombstone& tombstone);

struct AppliedTransition {
  std::string spec_id;
  std::string from;
  std::string to;
  bool operator==(const AppliedTransition&) const = default;
};

struct GcExecutionResult {
  GcAuditRecord audit;
  std::vector<std::string> specs_cleaned;
  std::uint64_t events_cleaned = 0;
  std::vector<AppliedTransition> transitions_applied;
  std::uint64_t objects_pruned = 0;
  std::uint64_t bytes_freed = 0;
  std::uint64_t objects_recompressed = 0;
  std::uint64_t recompression_savings = 0;
};

// Transitions are written as [spec id, from, to].
json::Json to_json(const GcExecutionResult& result);

// Carries out the plan under zorv.lock and appends one audit record.
// `specs` is the list the plan was made from: an action whose spec file
// changed since (reopened, moved to another state, updated) is skipped.
Result<GcExecutionResult> execute_plan(const std::filesystem::path& state_dir, const GcPlan& plan,
                                       const std::vector<Spec>& specs);

}  // namespace zorv
