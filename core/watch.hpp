#pragma once
// The watch loop: polls the repository, reports new seals, detects
// overlapping work between active specs and converges each new
// constellation of overlapping specs once. It prints nothing: everything
// goes out as events over a channel; the watch command owns the output.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/repo/merge_step.hpp"
#include "core/error.hpp"
#include "core/timeutil.hpp"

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
};
struct AlreadyConverged {
  std::string seal_id;  // first 12 characters
  std::vector<std::string> specs;
  std::uint64_t files_merged = 0;
  Timestamp timestamp;
};
using WatchEvent = std::variant<SealDetected, OverlapDetected, ConvergenceStarted,
                                ConvergenceCompleted, ConvergenceFailed, ConflictRecorded,
                                AlreadyConverged>;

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

// Runs until a stop message arrives or the stop channel's sender closes;
// closes the event channel's sending end when it returns.
Result<WatchSummary> run_watch_loop(const Repository& repo, const WatchConfig& config,
                                    std::shared_ptr<Channel<WatchEvent>> events,
                                    std::shared_ptr<Channel<StopMessage>> stop);

}  // namespace zorv::watch
