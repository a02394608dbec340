#pragma once
// The security event log (<.zorv>/security/events.jsonl) and the flagged-seal
// store (<.zorv>/security/flagged-seals.jsonl): JSON-lines files shared by
// every process working on the project.
//
// Each line is built in memory and appended with one write on an O_APPEND
// descriptor under an exclusive flock; readers take a shared flock. The
// retention clean-up writes the kept lines to a temporary file, syncs it and
// renames it over the log while holding the exclusive lock, so a crash
// leaves either the old log or the new one whole. Because the lock belongs
// to the old file, every operation checks after locking that the path still
// names the file it locked, and reopens when it does not.
//
// An append that died mid-write can leave a final fragment without a line
// end. Readers skip it (and say so through `skipped_fragment_bytes`) instead
// of failing; the next append cuts it off before writing, so the events
// after it read normally. A final line that lacks only its line end but is a
// complete record is kept.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

// Retention per severity, as garbage collection configures it. Stored as
// whole days; values from the file and the profiles are always whole
// seconds, so a seconds count holds them.
struct SecurityEventGcConfig {
  std::chrono::seconds retention_critical{0};
  std::chrono::seconds retention_warning{0};
  std::chrono::seconds retention_info{0};

  bool operator==(const SecurityEventGcConfig&) const = default;
};

// ---- security events --------------------------------------------------------

enum class Severity { Info, Warning, Critical };

std::string_view json_text(Severity severity);      // "info", "warning", "critical"
std::string_view display_name(Severity severity);   // "Info", "Warning", "Critical"
std::optional<Severity> severity_from_text(std::string_view text);

struct SecurityEvent {
  Timestamp timestamp;
  Severity severity = Severity::Info;
  std::string event_type;
  std::optional<std::string> agent_id;  // the key is left out when absent
  std::string details;

  // Unknown keys are ignored; a null `agent_id` reads as none.
  static Result<SecurityEvent> from_json(const json::Node& node);
  bool operator==(const SecurityEvent&) const = default;
};

json::Json to_json(const SecurityEvent& event);

class SecurityEventLogger {
 public:
  // `zorv_dir` is the repository's .zorv directory. No file access.
  explicit SecurityEventLogger(const std::filesystem::path& zorv_dir);

  const std::filesystem::path& path() const { return path_; }

  // Appends the event unchanged as one line, creating the log's directory
  // and the file when missing.
  Result<void> emit_event(const SecurityEvent& event) const;

  // The events in file order, only those of `severity` when one is given.
  // A missing log is an empty list. When a final fragment without a line
  // end was skipped, its size goes to `*skipped_fragment_bytes` (0 when
  // there was none).
  Result<std::vector<SecurityEvent>> read_events(std::optional<Severity> severity = std::nullopt,
                                                 std::size_t* skipped_fragment_bytes = nullptr) const;

  // Removes warning and info events older than the retention of their
  // severity (`retention_warning`, `retention_info`); critical events always
  // stay. Kept lines stay byte for byte ("\r\n" becomes "\n"); blank lines
  // and a final fragment are dropped without being counted. Returns the
  // number of events removed; a missing log gives 0. One bad line fails the
  // clean-up and leaves the log untouched.
  Result<std::uint64_t> clean_events(const SecurityEventGcConfig& retention,
                                     std::size_t* skipped_fragment_bytes = nullptr) const;
  // The same with the two retentions given directly.
  Result<std::uint64_t> clean_events(std::chrono::nanoseconds retention_warning,
                                     std::chrono::nanoseconds retention_info,
                                     std::size_t* skipped_fragment_bytes = nullptr) const;

  // Typed emitters: each stamps the current UTC time and appends.
  Result<void> emit_agent_revoked(std::string_view agent_id, std::string_view reason) const;
  Result<void> emit_scope_violation(std::string_view agent_id, std::string_view spec_id,
                                    const std::vector<std::string>& files) const;
  Result<void> emit_agent_scope_violation(std::string_view agent_id,
                                          const std::vector<std::string>& files) const;
  Result<void> emit_unrecognized_agent(std::string_view agent_id) const;
  Result<void> emit_chain_hash_failure(std::string_view seal_id, std::string_view reason) const;
  Result<void> emit_authentication_failure(std::string_view seal_id, std::string_view reason) const;
  Result<void> emit_convergence_event(std::string_view event_type, Severity severity,
                                      std::string_view details) const;
  Result<void> emit_convergence_event_with_agent(std::string_view event_type, Severity severity,
                                                 std::string_view details,
                                                 std::optional<std::string> agent_id) const;

 private:
  std::filesystem::path path_;
};

// ---- flagged seals -------------------------------------------------------------

enum class FlagReason { AgentCompromised, DownstreamOfCompromised };

std::string_view json_text(FlagReason reason);  // "agent_compromised", "downstream_of_compromised"
std::optional<FlagReason> flag_reason_from_text(std::string_view text);

struct FlaggedSeal {
  std::string seal_id;
  std::string agent_id;
  FlagReason reason = FlagReason::AgentCompromised;
  std::pair<Timestamp, Timestamp> compromise_window;  // start, end
  std::string flagged_by;
  Timestamp flagged_at;

  // All six keys are required; unknown keys are ignored.
  static Result<FlaggedSeal> from_json(const json::Node& node);
  bool operator==(const FlaggedSeal&) const = default;
};

json::Json to_json(const FlaggedSeal& flag);

class FlaggedSealStore {
 public:
  // `file` is <.zorv>/security/flagged-seals.jsonl. No file access.
  explicit FlaggedSealStore(std::filesystem::path file) : path_(std::move(file)) {}

  const std::filesystem::path& path() const { return path_; }

  // Appends one flag, creating the directory and file when missing. The
  // same seal may be flagged any number of times.
  Result<void> flag_seal(const FlaggedSeal& flag) const;
  // Every flag in file order; a missing file is an empty list. A skipped
  // final fragment is reported as for the event log.
  Result<std::vector<FlaggedSeal>> load_all(std::size_t* skipped_fragment_bytes = nullptr) const;
  // The seal ids of all flags, each once.
  Result<std::set<std::string>> flagged_ids() const;

 private:
  std::filesystem::path path_;
};

}  // namespace zorv
