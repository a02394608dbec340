/*
 * Turns security events into compact JSON lines and appends them to a log under an exclusive file
 * lock. emit_event builds the line through to_json, which takes the severity word from json_text,
 * before it opens the file; then it locks, writes, syncs and closes. The logger holds only the
 * path, so each call opens the log anew.
 */
#include "core/security.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/fsutil.hpp"

namespace zorv {

std::string_view json_text(Severity severity) {
  switch (severity) {
    case Severity::Info: return "info";
    case Severity::Warning: return "warning";
    case Severity::Critical: return "critical";
  }
  return "info";
}

std::string_view display_name(Severity severity) {
  switch (severity) {
    case Severity::Info: return "Info";
    case Severity::Warning: return "Warning";
    case Severity::Critical: return "Critical";
  }
  return "Info";
}

// Accepts exactly the words json_text writes; "Info", the display_name form, gives nullopt.
std::optional<Severity> severity_from_text(std::string_view text) {
  if (text == "info") return Severity::Info;
  if (text == "warning") return Severity::Warning;
  if (text == "critical") return Severity::Critical;
  return std::nullopt;
}

json::Json to_json(const SecurityEvent& event) {
  json::Json j = json::Json::object();
  j["timestamp"] = format_rfc3339(event.timestamp);
  j["severity"] = json_text(event.severity);
  j["event_type"] = event.event_type;
  if (event.agent_id) j["agent_id"] = *event.agent_id;
  j["details"] = event.details;
  return j;
}

SecurityEventLogger::SecurityEventLogger(const std::filesystem::path& zorv_dir)
    : path_(zorv_dir / "security" / "events.jsonl") {}

Result<void> SecurityEventLogger::emit_event(const SecurityEvent& event) const {
  // The line is complete before the file is touched, so it goes out in one
  // write and a reader under the shared lock never sees part of it.
  const std::string line = json::dump_compact(to_json(event)) + "\n";

  ZORV_TRY_VOID(create_dirs(path_.parent_path()));
  int fd;
  do {
    fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(ZorvError::io_errno(errno, path_));

  int rc;
  do {
    // Blocks until other holders release the lock; a signal during the wait only restarts it.
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || !fd_write_all(fd, line) || !fd_full_sync(fd)) {
    // Saved before close, which may overwrite errno and hide the reason of the failure.
    int err = errno;
    ::close(fd);
    return fail(ZorvError::io_errno(err, path_));
  }
  ::close(fd);
  return {};
}

}  // namespace zorv
