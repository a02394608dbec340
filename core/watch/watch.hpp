#pragma once
// The watch loop: polls the repository, reports new seals, detects
// overlapping work between active specs and converges each new
// constellation of overlapping specs once. It prints nothing: everything
// goes out as events over a channel; the watch command owns the output.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/foundation/channel.hpp"
#include "core/repo/merge_step.hpp"
#include "core/repo/post_seal.hpp"
#include "core/foundation/error.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {
class Repository;
}

namespace zorv::watch {

// Runtime settings of one loop run (built by the watch command from the
// resolved configuration).
struct WatchConfig {
  std::filesystem::path log_file = ".zorv/watch.log";
  std::uint64_t interval = 5;  // seconds
  std::uint32_t max_retries = 3;
  bool auto_converge = true;
  ConvergenceStrategy strategy = ConvergenceStrategy::Escalate;
  // Called after each cycle, before the wait: a test's latch on the loop.
  std::function<void()> after_cycle;
};

struct SealDetected {
  std::string seal_id;  // first 12 characters
  std::string agent_id;
  std::string spec_id;  // empty without a spec
  std::vector<std::string> files;
  Timestamp timestamp;
};
struct OverlapDetected {
  std::vector<std::string> files;
  std::vector<std::string> specs;
  Timestamp timestamp;
};
struct ConvergenceStarted {
  std::vector<std::string> files;
  std::vector<std::string> specs;  // what the view names; every overlapping spec once
  Timestamp timestamp;
};
struct ConvergenceCompleted {
  std::vector<std::string> files;
  std::uint64_t merged_count = 0;
  Timestamp timestamp;
};
struct ConvergenceFailed {
  std::vector<std::string> files;
  std::string error;
  Timestamp timestamp;
};
struct ConflictRecorded {
  std::string file_path;
  std::string reason;
  std::vector<std::string> agents;
  Timestamp timestamp;
  // The record's file (".zorv/conflicts/<id>.json" below the project
  // root); empty when it could not be written.
  std::string record_file;
};
struct AlreadyConverged {
  std::string seal_id;  // first 12 characters
  std::vector<std::string> specs;
  std::uint64_t files_merged = 0;
  Timestamp timestamp;
};
using WatchEvent =
    std::variant<SealDetected, OverlapDetected, ConvergenceStarted, ConvergenceCompleted,
                 ConvergenceFailed, ConflictRecorded, AlreadyConverged>;

struct WatchSummary {
  std::uint64_t seals_detected = 0;
  std::uint64_t overlaps_detected = 0;
  std::uint64_t convergences_triggered = 0;
  std::uint64_t convergences_succeeded = 0;
  std::uint64_t convergences_failed = 0;
  std::uint64_t conflicts = 0;
  std::uint64_t cycles = 0;
};

struct StopMessage {};

// What the loop remembers between cycles. Only the converged fingerprints
// outlive a run, in .zorv/watch_state.json.
struct WatchState {
  std::set<std::string> known_seals;             // reported or present at start
  std::set<std::string> converged_fingerprints;  // constellations already converged
  bool first_cycle = true;

  // Every seal of the history counts as known; the fingerprints come from
  // the state file (a missing or malformed one gives none). Only a history
  // that cannot be read is an error.
  static Result<WatchState> load(const Repository& repo);
  // Writes .zorv/watch_state.json in place; Json or Io on failure.
  Result<void> save(const Repository& repo) const;
};

// The file form of the converged fingerprints.
struct PersistedWatchState {
  std::vector<std::string> converged_fingerprints;

  // Two-space indentation, no final line break; Json when it cannot be
  // written.
  Result<std::string> to_json_text() const;
  // Other members are ignored; anything unreadable gives no fingerprints.
  static PersistedWatchState parse(std::string_view text);
};

// One escalation of a watch-triggered convergence, kept as
// .zorv/conflicts/<id>.json.
struct ConflictRecord {
  std::string id;  // BLAKE3 of "<file_path>:<unix nanoseconds>:<reason>"
  std::string file_path;
  std::string spec_a;
  std::string spec_b;
  std::string agent_a;
  std::string agent_b;
  std::string seal_a;
  std::string seal_b;
  std::string reason;
  Timestamp timestamp{};

  // The record of `escalation` made at `at`, with both specs' latest seals
  // and their agents looked up.
  static ConflictRecord from_escalation(const Repository& repo,
                                        const PipelineEscalation& escalation, Timestamp at);
  // Members in field order, two-space indentation, no final line break.
  std::string to_json_text() const;
};

// (agent id, seal id) of the last seal in the spec's sealed_by; two empty
// texts when the spec or that seal cannot be loaded or it has none.
std::pair<std::string, std::string> lookup_spec_last_agent(const Repository& repo,
                                                           std::string_view spec_id);

// "a:s1|b:s2": every spec of the sets, sorted, each with its latest seal id
// (empty when it cannot be loaded or has none). A new seal on any of them
// gives a new fingerprint.
std::string overlap_fingerprint(const Repository& repo, const std::vector<OverlapSet>& sets);

// One poll: reports new seals, looks for overlaps (always on the first
// cycle, afterwards only when a seal arrived) and converges a constellation
// not converged before. A history that cannot be read and a failed overlap
// detection are errors; a failed convergence is only an event.
Result<void> run_cycle(const Repository& repo, bool auto_converge, ConvergenceStrategy strategy,
                       WatchState& state, WatchSummary& summary, Channel<WatchEvent>& events);

// Runs until a stop message arrives or the stop channel's sender closes;
// closes the event channel's sending end when it returns.
Result<WatchSummary> run_watch_loop(const Repository& repo, const WatchConfig& config,
                                    std::shared_ptr<Channel<WatchEvent>> events,
                                    std::shared_ptr<Channel<StopMessage>> stop);

}  // namespace zorv::watch
