#pragma once
// The append-only security log: one compact JSON line per event in
// <.zorv>/security/events.jsonl, appended under an exclusive file lock so
// that concurrent processes never interleave their lines.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/jsonio.hpp"
#include "core/timeutil.hpp"

namespace zorv {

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
};

json::Json to_json(const SecurityEvent& event);

class SecurityEventLogger {
 public:
  // `zorv_dir` is the repository's .zorv directory.
  explicit SecurityEventLogger(const std::filesystem::path& zorv_dir);

  const std::filesystem::path& path() const { return path_; }

  // Appends the event as one line: creates the log's directory when
  // missing, opens the log for appending, waits for the exclusive lock,
  // writes the whole line at once, syncs and closes (releasing the lock).
  Result<void> emit_event(const SecurityEvent& event) const;

 private:
  std::filesystem::path path_;
};

}  // namespace zorv
