/*
 * Keeps two JSON-lines files, one of security events and one of flagged seals, and turns their
 * records to and from JSON. Both files share the same templates: append_line writes one record,
 * read_records returns them in order, and for_each_record splits, skips and parses the lines for
 * reading and for clean-up. The typed emitters build an event with make_event and pass it to
 * emit_event. Clean-up takes the exclusive lock, reads the whole log, collects the lines to keep
 * and swaps in a new file through replace_locked, with the lock held until the swap is done. The
 * classes hold only a path, so state shared between calls or processes lives in the files.
 */
#include "core/store/security.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonl.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

// ---- enums ---------------------------------------------------------------------

namespace {

// Each row ties a value to its JSON text and its display text. Writing, reading and display all go
// through this table, so a new severity needs a row here and the array size raised to match.
constexpr json::EnumTable<Severity, 3> kSeverities{{
    {Severity::Info, "info", "Info"},
    {Severity::Warning, "warning", "Warning"},
    {Severity::Critical, "critical", "Critical"},
}};

// The display column repeats the JSON text because flag reasons have no display_name function that
// would read it.
constexpr json::EnumTable<FlagReason, 2> kFlagReasons{{
    {FlagReason::AgentCompromised, "agent_compromised", "agent_compromised"},
    {FlagReason::DownstreamOfCompromised, "downstream_of_compromised", "downstream_of_compromised"},
}};

}  // namespace

std::string_view json_text(Severity severity) { return json::enum_entry(kSeverities, severity).json; }
std::string_view display_name(Severity severity) {
  return json::enum_entry(kSeverities, severity).display;
}
std::optional<Severity> severity_from_text(std::string_view text) {
  return json::enum_from_text(kSeverities, text);
}

std::string_view json_text(FlagReason reason) { return json::enum_entry(kFlagReasons, reason).json; }
std::optional<FlagReason> flag_reason_from_text(std::string_view text) {
  return json::enum_from_text(kFlagReasons, text);
}

// ---- records -------------------------------------------------------------------

json::Json to_json(const SecurityEvent& event) {
  json::Json j = json::Json::object();
  j["timestamp"] = format_rfc3339(event.timestamp);
  j["severity"] = json_text(event.severity);
  j["event_type"] = event.event_type;
  // The key is written only when an agent is set, and from_json reads it back with opt_string, so
  // an event without an agent survives the round trip.
  if (event.agent_id) j["agent_id"] = *event.agent_id;
  j["details"] = event.details;
  return j;
}

// Fields are read in a fixed order and the first failure returns at once, so a record with several
// bad fields reports just one of them. Skipping unknown keys lets a record with additional fields
// still load.
Result<SecurityEvent> SecurityEvent::from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(node, "SecurityEvent",
                                            {"timestamp", "severity", "event_type", "agent_id", "details"},
                                            json::UnknownKeys::Skip));
  SecurityEvent e;
  ZORV_TRY(e.timestamp, r.timestamp("timestamp"));
  ZORV_TRY(const json::Node* severity, r.require("severity"));
  ZORV_TRY(e.severity, json::read_enum(*severity, kSeverities));
  ZORV_TRY(e.event_type, r.string("event_type"));
  ZORV_TRY(e.agent_id, r.opt_string("agent_id"));
  ZORV_TRY(e.details, r.string("details"));
  return e;
}

json::Json to_json(const FlaggedSeal& flag) {
  json::Json j = json::Json::object();
  j["seal_id"] = flag.seal_id;
  j["agent_id"] = flag.agent_id;
  j["reason"] = json_text(flag.reason);
  // The pair becomes an array of two timestamps, start first. from_json takes them back by
  // position, so the order here and there must stay the same.
  json::Json window = json::Json::array();
  window.push_back(format_rfc3339(flag.compromise_window.first));
  window.push_back(format_rfc3339(flag.compromise_window.second));
  j["compromise_window"] = std::move(window);
  j["flagged_by"] = flag.flagged_by;
  j["flagged_at"] = format_rfc3339(flag.flagged_at);
  return j;
}

Result<FlaggedSeal> FlaggedSeal::from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(
                       node, "FlaggedSeal",
                       {"seal_id", "agent_id", "reason", "compromise_window", "flagged_by", "flagged_at"},
                       json::UnknownKeys::Skip));
  FlaggedSeal f;
  ZORV_TRY(f.seal_id, r.string("seal_id"));
  ZORV_TRY(f.agent_id, r.string("agent_id"));
  ZORV_TRY(const json::Node* reason, r.require("reason"));
  ZORV_TRY(f.reason, json::read_enum(*reason, kFlagReasons));
  ZORV_TRY(const json::Node* window, r.require("compromise_window"));
  if (!window->is_array()) return fail(json::type_error(*window, "a tuple of size 2"));
  // The length is checked before items[0] and items[1] are touched. An array of one or three
  // entries is an error that carries the position of the array in the text.
  if (window->items.size() != 2) {
    return fail(json::error_at(
        window->pos, fmt::format("invalid length {}, expected a tuple of size 2", window->items.size())));
  }
  ZORV_TRY(f.compromise_window.first, json::as_timestamp(window->items[0]));
  ZORV_TRY(f.compromise_window.second, json::as_timestamp(window->items[1]));
  ZORV_TRY(f.flagged_by, r.string("flagged_by"));
  ZORV_TRY(f.flagged_at, r.timestamp("flagged_at"));
  return f;
}

// ---- JSON-lines files ------------------------------------------------------------

namespace {

using Fd = UniqueFd;

// The set covers the six ASCII white-space characters, and an empty view counts as blank because
// no other character is found in it.
bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// Checks the encoding before the JSON parser sees the line, so bad bytes give an error that names
// the file. The path serves only that message. R needs a static from_json, which both record types
// have.
template <class R>
Result<R> parse_record(std::string_view line, const fs::path& path) {
  if (!text::is_valid_utf8(line)) {
    return fail(ZorvError::io_message(path.string() + ": stream did not contain valid UTF-8"));
  }
  ZORV_TRY(auto node, json::parse(line));
  return R::from_json(node);
}

// Removes one carriage return at most: "a\r" becomes "a", while "a\r\r" keeps its first one.
std::string_view strip_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Text after the last line end that is blank or a whole record (a file
// written without a final line end) is kept; anything else is torn.
template <class R>
bool is_whole_tail(std::string_view tail, const fs::path& path) {
  const std::string_view line = strip_cr(tail);
  return is_blank(line) || parse_record<R>(line, path).has_value();
}

// Calls on_record(line, record) for every line that is not blank, in file
// order; `line` is the line without its "\n" or "\r\n". The first bad line
// ends the walk with its error; a torn final fragment is skipped and its
// size reported through *fragment.
template <class R, class F>
Result<void> for_each_record(std::string_view content, const fs::path& path, std::size_t* fragment,
                             F&& on_record) {
  // The tail test is handed to the line walker, which applies it to text after the last line end.
  // With "A\nB", where B is a complete record, B still reaches on_record. With "A\n{\"ti" the five
  // bytes after the line end are a torn fragment and go to *fragment instead of failing the walk.
  return jsonl_for_each_line(
      content,
      [&](std::string_view raw) -> Result<void> {
        const std::string_view line = strip_cr(raw);
        if (is_blank(line)) return {};
        ZORV_TRY(R record, parse_record<R>(line, path));
        return on_record(line, record);
      },
      [&](std::string_view tail) { return is_whole_tail<R>(tail, path); }, fragment);
}

// Appends one record line, creating the directory and file when missing.
template <class R>
Result<void> append_line(const fs::path& path, std::string_view record) {
  // The directory has to exist before the log can be created in it. The same tail test as in
  // reading is passed on, so that appending and reading agree on which unfinished last line is a
  // record and which is torn.
  ZORV_TRY_VOID(create_dirs(path.parent_path()));
  return jsonl_append(path, record, [&](std::string_view tail) { return is_whole_tail<R>(tail, path); });
}

// Every record of the file in order, under the shared lock; a missing file
// gives none.
template <class R>
Result<std::vector<R>> read_records(const fs::path& path, std::size_t* fragment) {
  // Cleared before anything can fail, so the caller finds 0 and not an old value when the read
  // returns an error.
  if (fragment) *fragment = 0;
  std::vector<R> out;
  ZORV_TRY(std::string content, jsonl_read_locked(path));
  ZORV_TRY_VOID(for_each_record<R>(content, path, fragment, [&](std::string_view, const R& r) -> Result<void> {
    out.push_back(r);
    return {};
  }));
  return out;
}

// Syncs the directory itself, since syncing a file does not by itself make its new name durable
// after a rename.
Result<void> sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(ZorvError::io_errno(errno, dir));
  Fd guard(fd);
  // Some file systems cannot sync a directory and answer EINVAL or ENOTSUP. Those two are
  // accepted, because otherwise every clean-up there would end in an error after the log had been
  // replaced.
  if (!fd_full_sync(fd) && errno != EINVAL && errno != ENOTSUP) return fail(ZorvError::io_errno(errno, dir));
  return {};
}

// Replaces the log (whose locked descriptor is `held`) by `bytes`: a
// temporary sibling is written and synced first and then renamed over the
// log, so a crash at any moment leaves the old log or the new one whole.
Result<void> replace_locked(const fs::path& path, int held, std::string_view bytes) {
  struct stat st{};
  // Reads the mode from the locked descriptor and not from the path, so the bits are those of the
  // very file whose content was read.
  if (::fstat(held, &st) != 0) return fail(ZorvError::io_errno(errno, path));
  ZORV_TRY(TempFile created, create_temp_file(path));
  const fs::path tmp = std::move(created.path);
  Fd out(created.fd);
  // Closes and removes the temporary file, then reports the error. The error number comes in as an
  // argument, so it is read before close and unlink can overwrite errno.
  auto abandon = [&](int err, const fs::path& where) {
    out.reset();
    ::unlink(tmp.c_str());
    return fail(ZorvError::io_errno(err, where));
  };
  // The log keeps its permission bits.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return abandon(errno, tmp);
  // The data must be on disk before the rename below. In the other order a crash could leave the
  // log's name on a file whose content was never written out.
  if (!fd_write_all(out.get(), bytes) || !fd_full_sync(out.get())) return abandon(errno, tmp);
  // Closed explicitly because close can still report a failed write, and here it is early enough
  // to give up with the old log in place.
  if (!out.close()) return abandon(errno, tmp);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, as the unlink that follows may change errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(ZorvError::io_errno(err, path));
  }
  // A failure from here on is reported although the new log already stands under the path.
  return sync_dir(path.parent_path());
}

// Configured retentions reach far past what 64-bit nanoseconds hold.
__int128 total_nanos(std::chrono::nanoseconds d) { return static_cast<__int128>(d.count()); }
__int128 total_nanos(std::chrono::seconds d) { return static_cast<__int128>(d.count()) * 1'000'000'000; }

}  // namespace

// ---- the security event log ------------------------------------------------------

SecurityEventLogger::SecurityEventLogger(const std::filesystem::path& zorv_dir)
    : path_(zorv_dir / "security" / "events.jsonl") {}

// Compact JSON escapes line breaks inside strings, so details that span several lines still make
// one line in the log.
Result<void> SecurityEventLogger::emit_event(const SecurityEvent& event) const {
  return append_line<SecurityEvent>(path_, json::dump_compact(to_json(event)));
}

Result<std::vector<SecurityEvent>> SecurityEventLogger::read_events(std::optional<Severity> severity,
                                                                    std::size_t* skipped_fragment_bytes) const {
  ZORV_TRY(auto events, read_records<SecurityEvent>(path_, skipped_fragment_bytes));
  // The filter runs after the whole file has been parsed. A bad line therefore fails the call even
  // if the caller asked for another severity, and the fragment size does not depend on the filter.
  if (severity) std::erase_if(events, [&](const SecurityEvent& e) { return e.severity != *severity; });
  return events;
}

namespace {

// Walks the log once and returns how many events expired. The retentions are 128-bit nanoseconds
// so that both public overloads can share this function.
Result<std::uint64_t> clean_log(const fs::path& path, __int128 warning_ns, __int128 info_ns,
                                std::size_t* fragment) {
  if (fragment) *fragment = 0;
  if (!path_exists(path)) return 0;
  // The lock is exclusive although the descriptor is read-only, since the log is never written
  // through it. It must cover both the read and the rename: an event appended between them would
  // be missing from the new file.
  ZORV_TRY(Fd fd, jsonl_open_locked(path, O_RDONLY, LOCK_EX));
  if (!fd.valid()) return 0;
  ZORV_TRY(std::string content, jsonl_read_fd(fd.get(), path));

  // Taken once, so that every event is measured against the same instant.
  const __int128 now = unix_nanos(now_utc());
  std::string kept;
  kept.reserve(content.size());
  std::uint64_t removed = 0;
  ZORV_TRY_VOID(for_each_record<SecurityEvent>(
      content, path, fragment, [&](std::string_view line, const SecurityEvent& e) -> Result<void> {
        // Critical events skip the age test and go straight to the kept text.
        if (e.severity != Severity::Critical) {
          const __int128 age = now - static_cast<__int128>(unix_nanos(e.timestamp));
          const __int128 retention = e.severity == Severity::Warning ? warning_ns : info_ns;
          // Only a strictly greater age expires. With a retention of 30 days, an event 31 days old
          // goes and one of exactly 30 days stays. A timestamp in the future gives a negative age,
          // which is kept under any retention of zero or more.
          if (age > retention) {
            ++removed;
            return {};
          }
        }
        // Copies the original text instead of dumping the record again, so keys that from_json
        // ignores are not lost.
        kept.append(line);
        kept.push_back('\n');
        return {};
      }));
  // Nothing to drop, nothing to rewrite.
  if (kept == content) return removed;
  ZORV_TRY_VOID(replace_locked(path, fd.get(), kept));
  return removed;  // closing `fd` releases the lock on the old file
}

}  // namespace

Result<std::uint64_t> SecurityEventLogger::clean_events(std::chrono::nanoseconds retention_warning,
                                                        std::chrono::nanoseconds retention_info,
                                                        std::size_t* skipped_fragment_bytes) const {
  return clean_log(path_, total_nanos(retention_warning), total_nanos(retention_info),
                   skipped_fragment_bytes);
}

Result<std::uint64_t> SecurityEventLogger::clean_events(const SecurityEventGcConfig& retention,
                                                        std::size_t* skipped_fragment_bytes) const {
  // retention_critical is not passed on, as clean_log has no limit for critical events.
  return clean_log(path_, total_nanos(retention.retention_warning), total_nanos(retention.retention_info),
                   skipped_fragment_bytes);
}

// ---- typed emitters ----------------------------------------------------------------

namespace {

// Stamps the time at the call. Without an agent the event has no agent_id key in the log.
SecurityEvent make_event(std::string_view type, Severity severity, std::optional<std::string> agent,
                         std::string details) {
  return SecurityEvent{.timestamp = now_utc(),
                       .severity = severity,
                       .event_type = std::string(type),
                       .agent_id = std::move(agent),
                       .details = std::move(details)};
}

// The count covers every file; the list names the first ten.
std::string first_ten(const std::vector<std::string>& files) {
  // For 12 files the emitters print the count 12 followed by ten names separated by commas. The
  // limit keeps the length of a line from growing with the number of files.
  std::string out;
  for (std::size_t i = 0; i < files.size() && i < 10; ++i) {
    if (i) out += ", ";
    out += files[i];
  }
  return out;
}

}  // namespace

Result<void> SecurityEventLogger::emit_agent_revoked(std::string_view agent_id, std::string_view reason) const {
  return emit_event(make_event("agent_revoked", Severity::Critical, std::string(agent_id),
                               fmt::format("Agent '{}' revoked: {}", agent_id, reason)));
}

Result<void> SecurityEventLogger::emit_scope_violation(std::string_view agent_id, std::string_view spec_id,
                                                       const std::vector<std::string>& files) const {
  return emit_event(make_event("scope_violation", Severity::Critical, std::string(agent_id),
                               fmt::format("Agent '{}' sealed {} file(s) outside scope of spec '{}': {}",
                                           agent_id, files.size(), spec_id, first_ten(files))));
}

Result<void> SecurityEventLogger::emit_agent_scope_violation(std::string_view agent_id,
                                                             const std::vector<std::string>& files) const {
  return emit_event(make_event("agent_scope_violation", Severity::Critical, std::string(agent_id),
                               fmt::format("Agent '{}' sealed {} file(s) outside scope constraints: {}",
                                           agent_id, files.size(), first_ten(files))));
}

// Logged as a warning, so clean_events may remove it once it is older than the warning retention.
Result<void> SecurityEventLogger::emit_unrecognized_agent(std::string_view agent_id) const {
  return emit_event(make_event("unrecognized_agent", Severity::Warning, std::string(agent_id),
                               fmt::format("Agent '{}' is not registered in agent identity store", agent_id)));
}

// Also a warning and so subject to clean-up, unlike an authentication failure, which is critical
// and stays. The seal is named in the details and no agent is recorded.
Result<void> SecurityEventLogger::emit_chain_hash_failure(std::string_view seal_id, std::string_view reason) const {
  return emit_event(make_event("chain_hash_failure", Severity::Warning, std::nullopt,
                               fmt::format("Seal '{}': {}", seal_id, reason)));
}

Result<void> SecurityEventLogger::emit_authentication_failure(std::string_view seal_id,
                                                              std::string_view reason) const {
  return emit_event(make_event("authentication_failure", Severity::Critical, std::nullopt,
                               fmt::format("Seal '{}': {}", seal_id, reason)));
}

// The caller picks type and severity, and with the severity also which retention applies to the
// event.
Result<void> SecurityEventLogger::emit_convergence_event(std::string_view event_type, Severity severity,
                                                         std::string_view details) const {
  return emit_event(make_event(event_type, severity, std::nullopt, std::string(details)));
}

Result<void> SecurityEventLogger::emit_convergence_event_with_agent(std::string_view event_type,
                                                                    Severity severity, std::string_view details,
                                                                    std::optional<std::string> agent_id) const {
  return emit_event(make_event(event_type, severity, std::move(agent_id), std::string(details)));
}

// ---- the flagged-seal store ----------------------------------------------------------

Result<void> FlaggedSealStore::flag_seal(const FlaggedSeal& flag) const {
  return append_line<FlaggedSeal>(path_, json::dump_compact(to_json(flag)));
}

Result<std::vector<FlaggedSeal>> FlaggedSealStore::load_all(std::size_t* skipped_fragment_bytes) const {
  return read_records<FlaggedSeal>(path_, skipped_fragment_bytes);
}

// Seals flagged more than once collapse in the set. The ids can be moved out because the loaded
// flags are local and dropped on return.
Result<std::set<std::string>> FlaggedSealStore::flagged_ids() const {
  ZORV_TRY(auto flags, load_all());
  std::set<std::string> ids;
  for (auto& f : flags) ids.insert(std::move(f.seal_id));
  return ids;
}

}  // namespace zorv
