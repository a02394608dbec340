/*
 * Decides what can be cleaned from a state directory, carries that out and logs the run.
 * GcPlan::generate reads specs, events, seals and objects and turns them into a list of actions
 * without changing anything. execute_plan then takes the repository lock and hands each action to
 * an Executor, which checks the current files again because time may have passed since planning.
 * Deletions leave tombstones, and a completed run ends with one audit record. Object pruning rests
 * on a full set of references, so a source that cannot be read stops it.
 */
#include "core/maintenance/gc.hpp"
#include "core/store/hash.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <limits>
#include <new>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "core/store/crypto.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/store/index.hpp"
#include "core/foundation/jsonl.hpp"
#include "core/foundation/lock.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSecsPerDay = 86400;
// Bounds a retention so that turning days into seconds cannot overflow: the limit gives
// 9223372036828800 seconds, which fits a signed 64-bit count even after multiplying by 1000.
constexpr std::int64_t kMaxRetentionDays = 106751991167;

// ---- small helpers -----------------------------------------------------------

// Ids taken from files become file names and must stay inside their directory.
bool is_plain_file_name(std::string_view id) {
  // The empty name and the two dot names contain no separator, so they need their own test.
  if (id.empty() || id == "." || id == "..") return false;
  // The length 3 is given explicitly because the set ends in a NUL byte, which a plain C string
  // would drop. An id with an embedded NUL would otherwise be cut short when passed to the system
  // as a path.
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}


// Repeats the open while a signal interrupts it. Other failures come back as a negative descriptor
// with errno untouched, which callers use to tell a vanished file from a real error. Close-on-exec
// keeps the descriptor out of child processes.
int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whole seconds from `from` to `to`, truncated; below one second (the
// future included) is 0.
std::uint64_t age_secs(Timestamp to, Timestamp from) {
  // The counts are nanoseconds, and the difference of two 64-bit counts can exceed 64 bits, hence
  // the wider type. A gap of 1.9 seconds gives 1, and a timestamp ahead of the clock gives 0, so a
  // spec dated in the future looks fresh.
  __int128 diff = static_cast<__int128>(to.time_since_epoch().count()) -
                  static_cast<__int128>(from.time_since_epoch().count());
  __int128 secs = diff / 1000000000;
  if (secs < 1) return 0;
  if (secs > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(secs);
}

// The age of `t` at `now` is strictly greater than `retention`.
bool older_than(Timestamp now, Timestamp t, std::chrono::seconds retention) {
  // Compares in nanoseconds without rounding: an event exactly 30 days old is not older than 30
  // days, one nanosecond more is. The product needs 128 bits because a large retention in seconds
  // times 1000000000 does not fit in 64.
  __int128 diff = static_cast<__int128>(now.time_since_epoch().count()) -
                  static_cast<__int128>(t.time_since_epoch().count());
  return diff > static_cast<__int128>(retention.count()) * 1000000000;
}

// Separates two mistakes in the error text: an integer that does not fit, such as 300, is a value
// error, while a string or another kind of node is a type error.
Result<std::uint8_t> read_u8(const json::ObjectReader& r, std::string_view key) {
  ZORV_TRY(const json::Node* n, r.require(key));
  if (n->type == json::Node::Type::UInt && n->uint_value <= 255)
    return static_cast<std::uint8_t>(n->uint_value);
  if (n->type == json::Node::Type::UInt || n->type == json::Node::Type::Int)
    return fail(json::value_error(*n, "u8"));
  return fail(json::type_error(*n, "u8"));
}

Result<std::int32_t> read_i32(const json::ObjectReader& r, std::string_view key) {
  ZORV_TRY(const json::Node* n, r.require(key));
  return json::as_i32(*n);
}

// Files hold days and memory holds seconds, so 30 becomes 2592000. The range is checked before the
// multiplication, since signed overflow would be undefined. Negative values are accepted down to
// the same bound.
Result<std::chrono::seconds> read_days(const json::ObjectReader& r, std::string_view key) {
  ZORV_TRY(const json::Node* n, r.require(key));
  ZORV_TRY(std::int64_t days, json::as_i64(*n));
  if (days < -kMaxRetentionDays || days > kMaxRetentionDays)
    return fail(json::value_error(*n, "a retention between -106751991167 and 106751991167 days"));
  return std::chrono::seconds(days * kSecsPerDay);
}

// Reverse of read_days. Values loaded from a file or a profile are whole days and survive the
// round trip; 36 hours set in code would be written as 1.
json::Json days_json(std::chrono::seconds d) {
  // Integer division truncates toward zero.
  return static_cast<std::int64_t>(d.count() / kSecsPerDay);
}

// One table serves both writing and reading, so a value written as "manual" is read back through
// the same entry. A new enumerator needs a row here and a larger size.
constexpr json::EnumTable<GcTrigger, 2> kTriggers{{
    {GcTrigger::Manual, "manual", "Manual"},
    {GcTrigger::Scheduled, "scheduled", "Scheduled"},
}};

constexpr json::EnumTable<GcMode, 3> kModes{{
    {GcMode::Manual, "manual", "Manual"},
    {GcMode::Scheduled, "scheduled", "Scheduled"},
    {GcMode::Daemon, "daemon", "Daemon"},
}};

}  // namespace

// ---- audit log ---------------------------------------------------------------

std::string_view json_text(GcTrigger trigger) { return json::enum_entry(kTriggers, trigger).json; }
std::string_view display_name(GcTrigger trigger) {
  return json::enum_entry(kTriggers, trigger).display;
}
std::optional<GcTrigger> gc_trigger_from_text(std::string_view text) {
  return json::enum_from_text(kTriggers, text);
}

Result<SkippedAction> SkippedAction::from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(node, "SkippedAction", {"action", "reason"},
                                            json::UnknownKeys::Skip));
  SkippedAction s;
  ZORV_TRY(s.action, r.string("action"));
  ZORV_TRY(s.reason, r.string("reason"));
  return s;
}

json::Json to_json(const SkippedAction& skipped) {
  json::Json j = json::Json::object();
  j["action"] = skipped.action;
  j["reason"] = skipped.reason;
  return j;
}

// Called once the actions are done, so executed_at marks the end of a run, not its start. The
// counters are stored as given; nothing here checks that they add up.
GcAuditRecord GcAuditRecord::create(GcTrigger triggered_by, std::uint64_t actions_planned,
                                    std::uint64_t actions_executed, std::uint64_t actions_skipped,
                                    std::uint64_t actions_failed, std::uint64_t space_freed_bytes,
                                    std::uint64_t duration_ms,
                                    std::vector<SkippedAction> skipped_details) {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so `got` tracks
  // how much is filled. Any other error leaves the loop with a short count, which selects the
  // fallback below.
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got < bytes.size()) {
    // Without getrandom the system's random device still seeds from the OS.
    std::random_device rd;
    // Refills all 16 bytes, including those getrandom had already delivered, so the id never
    // depends on how far the first attempt came.
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }

  // The hashed text is the time in nanoseconds followed by the bytes in decimal, for example
  // "1700000000000000000:[7, 255, ...]". The random bytes keep two records made at the same
  // instant apart.
  std::string text = fmt::format("{}:[", unix_nanos(now_utc()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ", ";
    text += fmt::format("{}", static_cast<unsigned>(bytes[i]));
  }
  text += "]";

  GcAuditRecord r;
  // Keeps 16 hex digits, that is 64 bits of the hash, which makes a short id for a log that is
  // read by people.
  r.id = blake3_hex(text).substr(0, 16);
  r.executed_at = now_utc();
  r.triggered_by = triggered_by;
  r.actions_planned = actions_planned;
  r.actions_executed = actions_executed;
  r.actions_skipped = actions_skipped;
  r.actions_failed = actions_failed;
  r.space_freed_bytes = space_freed_bytes;
  r.duration_ms = duration_ms;
  r.skipped_details = std::move(skipped_details);
  return r;
}

// The keys are read one after another and the first bad one ends the parse, so a caller never
// receives a half-filled record. Keys outside the list are skipped, which lets a record with
// additional fields still be read.
Result<GcAuditRecord> GcAuditRecord::from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(
                       node, "GcAuditRecord",
                       {"id", "executed_at", "triggered_by", "actions_planned", "actions_executed",
                        "actions_skipped", "actions_failed", "space_freed_bytes", "duration_ms",
                        "skipped_details"},
                       json::UnknownKeys::Skip));
  GcAuditRecord rec;
  ZORV_TRY(rec.id, r.string("id"));
  ZORV_TRY(rec.executed_at, r.timestamp("executed_at"));
  ZORV_TRY(const json::Node* trig, r.require("triggered_by"));
  ZORV_TRY(rec.triggered_by, json::read_enum(*trig, kTriggers));
  ZORV_TRY(rec.actions_planned, r.u64("actions_planned"));
  ZORV_TRY(rec.actions_executed, r.u64("actions_executed"));
  ZORV_TRY(rec.actions_skipped, r.u64("actions_skipped"));
  ZORV_TRY(rec.actions_failed, r.u64("actions_failed"));
  ZORV_TRY(rec.space_freed_bytes, r.u64("space_freed_bytes"));
  ZORV_TRY(rec.duration_ms, r.u64("duration_ms"));
  // An absent list means that nothing was skipped, because to_json leaves the key out when the
  // list is empty. A present value must be an array, and one bad entry rejects the whole record.
  if (const json::Node* list = r.get("skipped_details")) {
    if (!list->is_array()) return fail(json::type_error(*list, "a sequence"));
    for (const auto& item : list->items) {
      ZORV_TRY(auto s, SkippedAction::from_json(item));
      rec.skipped_details.push_back(std::move(s));
    }
  }
  return rec;
}

Result<GcAuditRecord> GcAuditRecord::parse(std::string_view text) {
  ZORV_TRY(auto node, json::parse(text));
  return from_json(node);
}

json::Json to_json(const GcAuditRecord& record) {
  json::Json j = json::Json::object();
  j["id"] = record.id;
  j["executed_at"] = format_rfc3339(record.executed_at);
  j["triggered_by"] = json_text(record.triggered_by);
  j["actions_planned"] = record.actions_planned;
  j["actions_executed"] = record.actions_executed;
  j["actions_skipped"] = record.actions_skipped;
  j["actions_failed"] = record.actions_failed;
  j["space_freed_bytes"] = record.space_freed_bytes;
  j["duration_ms"] = record.duration_ms;
  if (!record.skipped_details.empty()) j["skipped_details"] = json::record_array(record.skipped_details);
  return j;
}

// Only fixes the path. The directory is created by the first write, so building a logger just to
// read leaves the disk unchanged.
GcAuditLogger::GcAuditLogger(const std::filesystem::path& state_dir)
    : path_(state_dir / "gc" / "audit.jsonl") {}

namespace {

// A final line without its line end is kept only when it is a whole
// record; anything else, blank text included, is cut off by an append.
bool is_whole_audit_record(std::string_view tail) {
  // Shared by the append and the read, so both judge an unfinished last line alike: a record that
  // readers accept is not cut off by the next write. UTF-8 is checked first because the parser
  // should see valid text only.
  return text::is_valid_utf8(tail) && GcAuditRecord::parse(text::trim(tail)).has_value();
}

// Removes one carriage return at most, so lines ending in CR LF parse like those ending in LF.
std::string_view strip_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

Result<void> GcAuditLogger::write_record(const GcAuditRecord& record) const {
  // The record is serialised before the disk is touched, so a value that cannot be written as JSON
  // leaves the log as it was.
  ZORV_TRY(std::string body, json::checked_dump_compact(to_json(record)));
  ZORV_TRY_VOID(create_dirs(path_.parent_path()));
  return jsonl_append(path_, body, is_whole_audit_record);
}

// Two kinds of damage are treated differently. A complete line that is not a valid record makes
// the whole read fail, while an unfinished last line, as left by an interrupted write, is passed
// over and its size reported through the pointer. Blank lines are ignored. Passing null means the
// caller does not want the size.
Result<std::vector<GcAuditRecord>> GcAuditLogger::read_records(
    std::size_t* skipped_fragment_bytes) const {
  // Cleared before anything can fail, so the caller never sees a leftover value, not even next to
  // an error.
  if (skipped_fragment_bytes) *skipped_fragment_bytes = 0;
  std::vector<GcAuditRecord> out;
  ZORV_TRY(std::string data, jsonl_read_locked(path_));
  ZORV_TRY_VOID(jsonl_for_each_line(
      data,
      [&](std::string_view raw) -> Result<void> {
        const std::string_view line = strip_cr(raw);
        if (!text::is_valid_utf8(line))
          return fail(ZorvError::io_message(path_.string() + ": stream did not contain valid UTF-8"));
        std::string_view t = text::trim(line);
        if (t.empty()) return {};
        ZORV_TRY(auto rec, GcAuditRecord::parse(t));
        out.push_back(std::move(rec));
        return {};
      },
      // A blank tail is no fragment; a whole record that only lacks its
      // line end is kept.
      [](std::string_view tail) {
        return text::is_valid_utf8(tail) && (text::trim(tail).empty() || is_whole_audit_record(tail));
      },
      skipped_fragment_bytes));
  return out;
}

// Reads the whole log and then drops the front, keeping file order: asking for 2 of 5 records
// returns the fourth and fifth. A count of 0 gives an empty list.
Result<std::vector<GcAuditRecord>> GcAuditLogger::read_last(
    std::size_t count, std::size_t* skipped_fragment_bytes) const {
  ZORV_TRY(auto all, read_records(skipped_fragment_bytes));
  // The comparison keeps the iterator arithmetic in range; with a count larger than the list, end
  // minus count would point before the beginning.
  if (count < all.size()) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(count));
  return all;
}

// ---- configuration -----------------------------------------------------------

std::string_view json_text(GcMode mode) { return json::enum_entry(kModes, mode).json; }
std::string_view display_name(GcMode mode) { return json::enum_entry(kModes, mode).display; }
std::optional<GcMode> gc_mode_from_text(std::string_view text) {
  return json::enum_from_text(kModes, text);
}

namespace {

// Filled by position in the profiles below, so the order of the fields matters: reordering them
// would shift numbers silently between fields of the same type. Budget and object size are in
// bytes, the four spec times in seconds and the event retentions in days.
struct ProfileValues {
  std::uint64_t budget;
  std::uint64_t stale, expiry, retention, grace;
  std::int64_t critical_days, warning_days, info_days;
  std::int32_t level;
  std::uint64_t max_object;
};

// Holds what the profiles have in common, leaving ProfileValues with what differs between them.
// The four shares 60, 25, 10 and 5 add up to 100.
GcConfig make_profile(const ProfileValues& v) {
  GcConfig c;
  c.mode = GcMode::Manual;
  c.budget_bytes = v.budget;
  c.specs = {v.stale, v.expiry, v.retention, v.grace};
  c.security_events = {std::chrono::seconds(v.critical_days * kSecsPerDay),
                       std::chrono::seconds(v.warning_days * kSecsPerDay),
                       std::chrono::seconds(v.info_days * kSecsPerDay)};
  c.allocation = {60, 25, 10, 5};
  c.warning_threshold_pct = 80;
  c.storage = {"zstd", v.level, v.max_object};
  return c;
}

// A budget of 500 MiB. Active specs go stale after 1 hour and expire after another 12, completed
// ones are kept 1 day and cancelled ones 30 minutes, and objects are limited to 10 MiB.
constexpr ProfileValues kRaspberryPi{524288000, 3600, 43200, 86400, 1800, 730, 30, 7, 1, 10485760};
// A budget of 5 GiB, with 2 hours to stale, 1 day to expiry, 7 days of retention and 1 hour of
// grace. It is also what GcConfig::load returns when no configuration was saved.
constexpr ProfileValues kDevelopment{5368709120ULL, 7200, 86400, 604800, 3600, 730, 180, 30, 3,
                                     104857600};
// A budget of 100 GiB, with 4 hours to stale, 2 days to expiry, 30 days of retention and 1 hour of
// grace.
constexpr ProfileValues kProduction{107374182400ULL, 14400, 172800, 2592000, 3600, 730, 365, 30, 3,
                                    104857600};
// The largest 64-bit value serves as the budget, so no real directory can exceed it. Specs go
// stale after 8 hours, expire after 7 days and are retained for 90 days once completed.
constexpr ProfileValues kEnterprise{std::numeric_limits<std::uint64_t>::max(), 28800, 604800,
                                    7776000, 7200, 730, 730, 90, 6, 268435456};

}  // namespace

GcConfig GcConfig::development() { return make_profile(kDevelopment); }

// Names are matched exactly, including case. Both spellings of the first profile and the short
// forms "dev" and "prod" are accepted, though the error message lists just the main names.
Result<GcConfig> GcConfig::from_profile(std::string_view name) {
  if (name == "raspberry-pi" || name == "raspberry_pi") return make_profile(kRaspberryPi);
  if (name == "development" || name == "dev") return make_profile(kDevelopment);
  if (name == "production" || name == "prod") return make_profile(kProduction);
  if (name == "enterprise") return make_profile(kEnterprise);
  return fail(ZorvError::invalid_input(fmt::format(
      "unknown GC profile: '{}'. Valid profiles: raspberry-pi, development, production, enterprise",
      name)));
}

// The sections for specs, security events and allocation are required, and each is opened with its
// own list of known keys. Percentages are checked to fit in a byte, not to stay below 100 or to
// add up.
Result<GcConfig> GcConfig::from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(node, "GcConfig",
                                            {"mode", "budget_bytes", "specs", "security_events",
                                             "allocation", "warning_threshold_pct", "storage"},
                                            json::UnknownKeys::Skip));
  GcConfig c;
  ZORV_TRY(const json::Node* mode, r.require("mode"));
  ZORV_TRY(c.mode, json::read_enum(*mode, kModes));
  ZORV_TRY(c.budget_bytes, r.u64("budget_bytes"));

  ZORV_TRY(const json::Node* specs_node, r.require("specs"));
  ZORV_TRY(auto sr, json::ObjectReader::open(*specs_node, "SpecGcConfig",
                                             {"stale_timeout_secs", "expiry_timeout_secs",
                                              "retention_period_secs", "grace_period_secs"},
                                             json::UnknownKeys::Skip));
  ZORV_TRY(c.specs.stale_timeout_secs, sr.u64("stale_timeout_secs"));
  ZORV_TRY(c.specs.expiry_timeout_secs, sr.u64("expiry_timeout_secs"));
  ZORV_TRY(c.specs.retention_period_secs, sr.u64("retention_period_secs"));
  ZORV_TRY(c.specs.grace_period_secs, sr.u64("grace_period_secs"));

  ZORV_TRY(const json::Node* ev_node, r.require("security_events"));
  ZORV_TRY(auto er, json::ObjectReader::open(*ev_node, "SecurityEventGcConfig",
                                             {"retention_critical", "retention_warning",
                                              "retention_info"},
                                             json::UnknownKeys::Skip));
  ZORV_TRY(c.security_events.retention_critical, read_days(er, "retention_critical"));
  ZORV_TRY(c.security_events.retention_warning, read_days(er, "retention_warning"));
  ZORV_TRY(c.security_events.retention_info, read_days(er, "retention_info"));

  ZORV_TRY(const json::Node* al_node, r.require("allocation"));
  ZORV_TRY(auto ar, json::ObjectReader::open(*al_node, "StorageAllocation",
                                             {"seal_pct", "working_state_pct",
                                              "security_event_pct", "headroom_pct"},
                                             json::UnknownKeys::Skip));
  ZORV_TRY(c.allocation.seal_pct, read_u8(ar, "seal_pct"));
  ZORV_TRY(c.allocation.working_state_pct, read_u8(ar, "working_state_pct"));
  ZORV_TRY(c.allocation.security_event_pct, read_u8(ar, "security_event_pct"));
  ZORV_TRY(c.allocation.headroom_pct, read_u8(ar, "headroom_pct"));

  ZORV_TRY(c.warning_threshold_pct, read_u8(r, "warning_threshold_pct"));

  // The one optional section. Without it the defaults of StorageConfig remain; when it is present,
  // each of its three keys is read from it.
  if (const json::Node* st_node = r.get("storage")) {
    ZORV_TRY(auto str, json::ObjectReader::open(
                           *st_node, "StorageConfig",
                           {"compression", "compression_level", "max_object_size_bytes"},
                           json::UnknownKeys::Skip));
    ZORV_TRY(c.storage.compression, str.string("compression"));
    ZORV_TRY(c.storage.compression_level, read_i32(str, "compression_level"));
    ZORV_TRY(c.storage.max_object_size_bytes, str.u64("max_object_size_bytes"));
  }
  return c;
}

Result<GcConfig> GcConfig::parse(std::string_view text) {
  ZORV_TRY(auto node, json::parse(text));
  return from_json(node);
}

// A missing file means defaults, but a file that exists and cannot be read or parsed is an error.
// Replacing a damaged configuration by defaults here would apply retention times the user did not
// choose.
Result<GcConfig> GcConfig::load(const std::filesystem::path& state_dir) {
  const auto path = state_dir / "gc" / "config.json";
  if (!path_exists(path)) return development();
  ZORV_TRY(auto text, read_record_text(path, kStateFileLimit));
  return parse(text);
}

Result<void> GcConfig::save(const std::filesystem::path& state_dir) const {
  const auto dir = state_dir / "gc";
  ZORV_TRY_VOID(create_dirs(dir));
  // Dumped before the file is opened for writing, so a failed conversion leaves the saved
  // configuration in place.
  ZORV_TRY(auto text, json::checked_dump_pretty(to_json(*this)));
  return write_file(dir / "config.json", text);
}

json::Json to_json(const SpecGcConfig& c) {
  json::Json j = json::Json::object();
  j["stale_timeout_secs"] = c.stale_timeout_secs;
  j["expiry_timeout_secs"] = c.expiry_timeout_secs;
  j["retention_period_secs"] = c.retention_period_secs;
  j["grace_period_secs"] = c.grace_period_secs;
  return j;
}

// Converts back to days, the unit read_days expects, although the fields hold seconds.
json::Json to_json(const SecurityEventGcConfig& c) {
  json::Json j = json::Json::object();
  j["retention_critical"] = days_json(c.retention_critical);
  j["retention_warning"] = days_json(c.retention_warning);
  j["retention_info"] = days_json(c.retention_info);
  return j;
}

json::Json to_json(const StorageAllocation& a) {
  json::Json j = json::Json::object();
  j["seal_pct"] = a.seal_pct;
  j["working_state_pct"] = a.working_state_pct;
  j["security_event_pct"] = a.security_event_pct;
  j["headroom_pct"] = a.headroom_pct;
  return j;
}

json::Json to_json(const StorageConfig& c) {
  json::Json j = json::Json::object();
  j["compression"] = c.compression;
  j["compression_level"] = c.compression_level;
  j["max_object_size_bytes"] = c.max_object_size_bytes;
  return j;
}

json::Json to_json(const GcConfig& c) {
  json::Json j = json::Json::object();
  j["mode"] = json_text(c.mode);
  j["budget_bytes"] = c.budget_bytes;
  j["specs"] = to_json(c.specs);
  j["security_events"] = to_json(c.security_events);
  j["allocation"] = to_json(c.allocation);
  j["warning_threshold_pct"] = c.warning_threshold_pct;
  j["storage"] = to_json(c.storage);
  return j;
}

// ---- storage report ----------------------------------------------------------

namespace {

// Calls `fn(path, stat)` for every regular file with a temporary file's
// name directly in objects/ or in one of its subdirectories.
template <class Fn>
Result<void> for_each_temp_file(const std::filesystem::path& state_dir, Fn&& fn) {
  const std::filesystem::path objects = state_dir / "objects";
  // The directories are collected before the callback runs for the first time, so a callback that
  // deletes files does not disturb this outer listing. Only direct subdirectories are added, and
  // symbolic links are left out to keep the walk inside objects/.
  std::vector<std::filesystem::path> dirs{objects};
  {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(objects, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code tec;
      if (it->is_directory(tec) && !it->is_symlink(tec)) dirs.push_back(it->path());
    }
  }
  for (const std::filesystem::path& dir : dirs) {
    std::error_code ec;
    // A directory that cannot be listed ends its own loop quietly and the next one is tried.
    // Errors returned by the callback, in contrast, end the whole walk and reach the caller.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!is_temp_file_name(it->path().filename().native())) continue;
      struct stat st;
      // lstat looks at the entry itself, so a symbolic link is not taken for the file behind it.
      // An entry that has vanished since the listing is skipped the same way.
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      ZORV_TRY_VOID(fn(it->path(), st));
    }
  }
  return {};
}

}  // namespace

TempFiles count_temp_files(const std::filesystem::path& state_dir) {
  TempFiles found;
  discard_result(
      for_each_temp_file(state_dir,
                         [&](const std::filesystem::path&, const struct stat& st) -> Result<void> {
                           ++found.count;
                           found.bytes += static_cast<std::uint64_t>(st.st_size);
                           return {};
                         }),
      "an unreadable corner counts as holding no temporary files");
  return found;
}

// The minimum age protects temporary files that a running store may still be writing: a recent
// modification time is taken as a sign of use.
Result<TempFiles> remove_stale_temp_files(const std::filesystem::path& state_dir,
                                          std::chrono::seconds min_age) {
  const auto cutoff = std::chrono::system_clock::now() - min_age;
  const std::int64_t cutoff_secs =
      std::chrono::duration_cast<std::chrono::seconds>(cutoff.time_since_epoch()).count();
  TempFiles removed;
  ZORV_TRY_VOID(for_each_temp_file(
      state_dir, [&](const std::filesystem::path& path, const struct stat& st) -> Result<void> {
        // Works in whole seconds and keeps a file right on the limit. With the clock at 1000.9 and
        // a minimum age of 60, the cutoff 940.9 becomes 940, so a file modified in second 940
        // stays and one from 939 goes.
        if (static_cast<std::int64_t>(st.st_mtim.tv_sec) >= cutoff_secs) return {};
        if (::unlink(path.c_str()) != 0) {
          // Someone else finished with the file first. It is not an error, and it is not counted
          // as removed either.
          if (errno == ENOENT) return {};
          return fail(ZorvError::io_errno(errno, path));
        }
        ++removed.count;
        removed.bytes += static_cast<std::uint64_t>(st.st_size);
        return {};
      }));
  return removed;
}

namespace {

// Calls fn(entry, size) for every regular file under the state directory; an
// unreadable size counts as 0.
template <typename Fn>
void for_each_sized_file(const std::filesystem::path& state_dir, Fn&& fn) {
  for_each_regular_file(state_dir, [&](const std::filesystem::directory_entry& entry) {
    std::error_code zec;
    std::uint64_t size = entry.file_size(zec);
    if (zec) size = 0;
    fn(entry, size);
  });
}

}  // namespace

std::uint64_t StorageReport::total_bytes_of(const std::filesystem::path& state_dir) {
  return total_file_size(state_dir);
}

// Sizes come from one walk, sorted by the first path component below the state directory;
// corrections for the index follow afterwards. A missing directory gives a report of zeros that
// still carries the budget.
Result<StorageReport> StorageReport::scan(const std::filesystem::path& state_dir,
                                          std::uint64_t budget_bytes) {
  StorageReport r;
  r.budget_bytes = budget_bytes;
  if (!path_exists(state_dir)) return r;

  for_each_sized_file(state_dir, [&](const std::filesystem::directory_entry& entry,
                                     std::uint64_t size) {
    r.total_bytes += size;

    // For example "seals/abc.json" yields "seals" and adds to seal_bytes. Whatever matches no
    // known directory lands in other_bytes, so the parts add up to the total, and that includes
    // everything under objects/.
    std::filesystem::path rel = entry.path().lexically_relative(state_dir);
    std::string first = rel.empty() ? std::string() : rel.begin()->string();
    if (rel.empty() || first == ".." || !text::is_valid_utf8(first)) {
      r.other_bytes += size;
    } else if (first == "seals") {
      r.seal_bytes += size;
    } else if (first == "specs" || first == "heads") {
      r.working_state_bytes += size;
    } else if (first == "security") {
      r.security_event_bytes += size;
    } else if (first == "keys") {
      r.key_bytes += size;
    } else if (first == "agents") {
      r.agent_bytes += size;
    } else if (first == "gc") {
      r.gc_bytes += size;
    } else {
      r.other_bytes += size;
    }
  });

  // The index was counted as other during the walk, since neither "workspaces" nor "index.json"
  // has a branch there, but it belongs to the working state. The workspace layout is preferred and
  // the old location is tried only when that file is absent.
  std::filesystem::path index;
  if (path_exists(state_dir / "workspaces" / "main" / "index.json"))
    index = state_dir / "workspaces" / "main" / "index.json";
  else if (path_exists(state_dir / "index.json"))
    index = state_dir / "index.json";
  if (!index.empty()) {
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(index, ec);
    if (!ec) {
      // Moves the size without touching the total: with 10000 other bytes and an index of 4096,
      // 5904 remain and 4096 go to the working state. The comparison prevents an unsigned
      // wraparound if the index has grown since the walk.
      r.other_bytes = r.other_bytes > size ? r.other_bytes - size : 0;
      r.working_state_bytes += size;
    }
  }

  if (path_exists(state_dir / "objects")) {
    ObjectStore store{.objects_dir = state_dir / "objects"};
    r.compression = store.compression_stats();
    // These numbers overlap with the ones above: regular temporary files under objects/ are
    // already in other_bytes, so adding temp_bytes to the total would count them twice.
    const TempFiles temps = count_temp_files(state_dir);
    r.temp_files = temps.count;
    r.temp_bytes = temps.bytes;
  }
  return r;
}

json::Json to_json(const StorageReport& r) {
  json::Json j = json::Json::object();
  j["total_bytes"] = r.total_bytes;
  j["seal_bytes"] = r.seal_bytes;
  j["working_state_bytes"] = r.working_state_bytes;
  j["security_event_bytes"] = r.security_event_bytes;
  j["key_bytes"] = r.key_bytes;
  j["agent_bytes"] = r.agent_bytes;
  j["gc_bytes"] = r.gc_bytes;
  j["other_bytes"] = r.other_bytes;
  j["budget_bytes"] = r.budget_bytes;
  j["temp_files"] = r.temp_files;
  j["temp_bytes"] = r.temp_bytes;
  // Absent when there is no objects directory, so readers have to treat the key as optional.
  if (r.compression) j["compression"] = to_json(*r.compression);
  return j;
}

// ---- plan --------------------------------------------------------------------

std::string_view action_name(const GcAction& action) {
  // The numbers follow the order of the alternatives in GcAction's variant. Reordering that
  // variant requires the same change here; the compiler would not notice, and the default case
  // would hide a newly added alternative.
  switch (action.value.index()) {
    case 0: return "CleanSpec";
    case 1: return "TransitionSpec";
    case 2: return "CleanSecurityEvents";
    case 3: return "PruneObjects";
    default: return "RecompressObjects";
  }
}

json::Json to_json(const GcAction& action) {
  json::Json j = json::Json::object();
  j["action"] = action_name(action);
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        // Each action becomes a flat object whose "action" name tells which other keys to expect.
        // The last branch takes whatever the earlier ones do not, so it relies on
        // RecompressObjects being the sole remaining type.
        if constexpr (std::is_same_v<T, GcAction::CleanSpec>) {
          j["spec_id"] = a.spec_id;
          j["lifecycle_state"] = a.lifecycle_state;
        } else if constexpr (std::is_same_v<T, GcAction::TransitionSpec>) {
          j["spec_id"] = a.spec_id;
          j["from"] = a.from;
          j["to"] = a.to;
        } else if constexpr (std::is_same_v<T, GcAction::CleanSecurityEvents>) {
          j["count"] = a.count;
          j["severity"] = a.severity;
        } else if constexpr (std::is_same_v<T, GcAction::PruneObjects>) {
          j["count"] = a.count;
          j["total_bytes"] = a.total_bytes;
        } else {
          j["count"] = a.count;
          j["estimated_savings_bytes"] = a.estimated_savings_bytes;
        }
        j["reason"] = a.reason;
      },
      action.value);
  return j;
}

json::Json to_json(const GcSummary& s) {
  json::Json j = json::Json::object();
  j["total_actions"] = s.total_actions;
  j["transitions"] = s.transitions;
  j["deletions"] = s.deletions;
  j["events_to_clean"] = s.events_to_clean;
  j["objects_to_prune"] = s.objects_to_prune;
  j["objects_to_recompress"] = s.objects_to_recompress;
  j["summary_line"] = s.summary_line;
  return j;
}

json::Json to_json(const GcPlan& plan) {
  json::Json j = json::Json::object();
  j["generated_at"] = format_rfc3339(plan.generated_at);
  j["storage"] = to_json(plan.storage);
  j["actions"] = json::record_array(plan.actions);
  j["summary"] = to_json(plan.summary);
  return j;
}

// Stops at the first seal that cannot be read or parsed instead of leaving it out. The result
// feeds the search for orphans, where a missing seal would make its objects look unused. A missing
// seals directory is the normal state of a new repository and gives an empty list.
Result<std::vector<Seal>> load_all_seals(const std::filesystem::path& state_dir) {
  std::vector<Seal> seals;
  const auto dir = state_dir / "seals";
  if (!path_exists(dir)) return seals;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return fail(ZorvError::io(ec, dir));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(ZorvError::io(ec, dir));
    const auto& p = it->path();
    if (p.extension() != ".json") continue;
    ZORV_TRY(auto text, read_record_text(p, kSealRecordLimit));
    auto seal = Seal::parse(text);
    if (!seal) return fail(json::file_error(p, seal.error()));
    seals.push_back(std::move(*seal));
  }
  if (ec) return fail(ZorvError::io(ec, dir));
  return seals;
}

namespace {

// Calls `fn(hash, path)` for every regular file in the two-character
// fan-out directories of objects/.
template <class Fn>
Result<void> walk_objects(const std::filesystem::path& state_dir, Fn fn) {
  // The listing must be complete or fail, because callers draw conclusions from it. For that
  // reason unreadable directories are errors here, unlike in the walk over temporary files.
  const auto dir = state_dir / "objects";
  if (!path_exists(dir)) return {};
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return fail(ZorvError::io(ec, dir));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(ZorvError::io(ec, dir));
    std::error_code tec;
    bool is_dir = it->is_directory(tec);
    if (tec) return fail(ZorvError::io(tec, it->path()));
    if (!is_dir) continue;
    std::string name = it->path().filename().string();
    // Object directories have names of two characters; others cannot hold objects and are passed
    // over without being opened.
    if (name.size() != 2 || !text::is_valid_utf8(name)) continue;
    std::filesystem::directory_iterator sub(it->path(), ec);
    if (ec) return fail(ZorvError::io(ec, it->path()));
    for (; sub != end; sub.increment(ec)) {
      if (ec) return fail(ZorvError::io(ec, it->path()));
      std::error_code fec;
      auto st = sub->symlink_status(fec);
      // A temporary file renamed into place by a concurrent store is gone.
      if (fec == std::errc::no_such_file_or_directory) continue;
      if (fec) return fail(ZorvError::io(fec, sub->path()));
      if (!std::filesystem::is_regular_file(st)) continue;
      // Only <2 hex>/<62 hex> names are objects; a store's abandoned
      // temporary file or other stray is not.
      std::string hash = name + sub->path().filename().string();
      // The id is the directory name joined with the file name, 2 plus 62 digits. Testing the
      // joined text also covers the directory part, so a directory with two characters that are
      // not hex digits contributes nothing.
      if (!is_object_id(hash)) continue;
      ZORV_TRY_VOID(fn(std::move(hash), sub->path()));
    }
    // A failing increment moves the iterator to the end and leaves the loop before the check
    // inside it can run, so the error has to be picked up here.
    if (ec) return fail(ZorvError::io(ec, it->path()));
  }
  if (ec) return fail(ZorvError::io(ec, dir));
  return {};
}

// Every string in the document that has the form of an object id.
void collect_ids(const json::Node& node, std::unordered_set<std::string>& out) {
  // Looks at array items and object values at any depth, but not at keys. It does not need to know
  // the document's layout: a string that merely looks like an id keeps one object too many, which
  // costs space and no data.
  switch (node.type) {
    case json::Node::Type::String:
      if (is_object_id(node.string)) out.insert(node.string);
      break;
    case json::Node::Type::Array:
      for (const auto& item : node.items) collect_ids(item, out);
      break;
    case json::Node::Type::Object:
      for (const auto& v : node.values) collect_ids(v, out);
      break;
    default:
      break;
  }
}

// Lists the entries of `dir` (absent: none); failures are Io.
Result<std::vector<std::filesystem::directory_entry>> list_dir(const std::filesystem::path& dir) {
  // Returns copies of the entries, so callers can work through them after the directory iteration
  // has ended.
  std::vector<std::filesystem::directory_entry> out;
  if (!path_exists(dir)) return out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return fail(ZorvError::io(ec, dir));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(ZorvError::io(ec, dir));
    out.push_back(*it);
  }
  if (ec) return fail(ZorvError::io(ec, dir));
  return out;
}

// Everything an object can be reached through. Any source that cannot be
// read or parsed is an error: a missing reference could mean deleting
// live data.
Result<std::unordered_set<std::string>> referenced_objects(const std::filesystem::path& state_dir,
                                                           const std::vector<Seal>& seals) {
  std::unordered_set<std::string> refs;
  // Kept apart from `refs` because an id may already be there as the hash of a change. Using
  // `refs` to decide whether a tree was read would then skip that tree, and the files it lists
  // would look orphaned.
  std::unordered_set<std::string> trees_read;

  StorageConfig storage;
  // Only the size limit for reading trees is taken from the configuration, so one that fails to
  // load is tolerated here and the defaults of StorageConfig apply.
  if (auto cfg = GcConfig::load(state_dir)) storage = cfg->storage;
  ObjectStore store{.objects_dir = state_dir / "objects",
                    .max_object_size = storage.max_object_size_bytes};

  // Marks the tree itself and the entries it lists. Several seals may share one tree, which is
  // then read and parsed a single time. A tree that cannot be read is an error, since its entries
  // would remain unknown.
  auto add_tree = [&](const std::string& id) -> Result<void> {
    refs.insert(id);
    if (!trees_read.insert(id).second) return {};
    auto content = store.retrieve(id);
    if (!content)
      return fail(ZorvError::other(fmt::format("tree {}: {}", id, content.error().message())));
    auto tree = parse_tree(*content);
    if (!tree)
      return fail(ZorvError::other(fmt::format("tree {}: {}", id, tree.error().message())));
    for (const auto& [path, entry] : tree->entries) refs.insert(entry.hash);
    return {};
  };

  for (const auto& seal : seals) {
    ZORV_TRY_VOID(add_tree(seal.tree));
    for (const auto& c : seal.changes) {
      // Both sides of a change count as references, so content from before the change stays
      // available even if no recorded tree lists it.
      if (c.old_hash) refs.insert(*c.old_hash);
      if (c.new_hash) refs.insert(*c.new_hash);
    }
  }

  // Files in a workspace index may not be part of any seal yet. Without this step their stored
  // content would be pruned before the user could seal it.
  auto add_index = [&](const std::filesystem::path& path) -> Result<void> {
    ZORV_TRY(auto index, Index::load(path));
    for (const auto& [p, entry] : index.entries) refs.insert(entry.hash);
    return {};
  };
  ZORV_TRY(auto workspaces, list_dir(state_dir / "workspaces"));
  for (const auto& ws : workspaces) {
    std::error_code ec;
    if (!ws.is_directory(ec)) continue;
    ZORV_TRY_VOID(add_index(ws.path() / "index.json"));
  }
  // Older layouts kept the main index directly in .zorv.
  ZORV_TRY_VOID(add_index(state_dir / "index.json"));

  ZORV_TRY(auto spec_files, list_dir(state_dir / "specs"));
  for (const auto& f : spec_files) {
    if (f.path().extension() != ".json") continue;
    ZORV_TRY(auto text, read_record_text(f.path(), kSpecRecordLimit));
    auto spec = Spec::parse(text);
    if (!spec)
      return fail(ZorvError::json(fmt::format("{}: {}", f.path().string(), spec.error().text())));
    // A spec can name a starting tree that no seal contains, so its tree is followed in the same
    // way as a seal's.
    if (spec->genesis_tree) ZORV_TRY_VOID(add_tree(*spec->genesis_tree));
  }

  // Convergence state can hold ids that appear nowhere else. Each location is optional, but one
  // that exists must parse, or the search for references fails.
  for (const auto& rel : {"convergence_v3_pending.json", "convergence/pending.json",
                          "convergence_state.json"}) {
    const auto path = state_dir / rel;
    if (!path_exists(path)) continue;
    ZORV_TRY(auto text, read_record_text(path, kStateFileLimit));
    auto node = json::parse(text);
    if (!node)
      return fail(ZorvError::json(fmt::format("{}: {}", path.string(), node.error().text())));
    collect_ids(*node, refs);
  }
  return refs;
}

}  // namespace

// Collects the references first and then reports each stored object that is not among them. During
// planning the result is an estimate; the Executor repeats the search under the lock before it
// deletes anything. Passing an incomplete list of seals would report live objects as orphans.
Result<std::vector<OrphanedObject>> find_orphaned_objects(const std::filesystem::path& state_dir,
                                                          const std::vector<Seal>& seals) {
  std::vector<OrphanedObject> out;
  if (!path_exists(state_dir / "objects")) return out;
  ZORV_TRY(auto refs, referenced_objects(state_dir, seals));
  ZORV_TRY_VOID(walk_objects(state_dir, [&](std::string hash,
                                            const std::filesystem::path& path) -> Result<void> {
    if (refs.contains(hash)) return {};
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(path, ec);
    // Renamed away since the listing (a store finishing its temporary
    // file): not an object of this store any more.
    if (ec == std::errc::no_such_file_or_directory) return {};
    if (ec) return fail(ZorvError::io(ec, path));
    out.push_back({std::move(hash), size});
    return {};
  }));
  return out;
}

// Recognises an older object by its first byte: one that is neither the raw nor the compressed tag
// means the content was stored without a tag. The listed size is that of the file on disk.
Result<std::vector<UncompressedObject>> find_uncompressed_objects(
    const std::filesystem::path& state_dir) {
  std::vector<UncompressedObject> out;
  ZORV_TRY_VOID(walk_objects(state_dir, [&](std::string hash,
                                            const std::filesystem::path& path) -> Result<void> {
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec == std::errc::no_such_file_or_directory) return {};
    if (ec) return fail(ZorvError::io(ec, path));
    // An empty file has no first byte to judge by, so it is left out.
    if (size == 0) return {};
    int fd = open_retry(path.c_str(), O_RDONLY);
    if (fd < 0 && errno == ENOENT) return {};
    if (fd < 0) return fail(ZorvError::io_errno(errno, path));
    unsigned char first = 0;
    ssize_t n;
    do {
      n = ::read(fd, &first, 1);
    } while (n < 0 && errno == EINTR);
    // Saved before the close, which may overwrite errno and hide the cause of a failed read.
    int err = errno;
    ::close(fd);
    if (n < 0) return fail(ZorvError::io_errno(err, path));
    if (n == 0 || first == kObjectTagRaw || first == kObjectTagZstd) return {};
    out.push_back({std::move(hash), size});
    return {};
  }));
  return out;
}

// Works on the specs and events passed in and on what the state directory holds, and changes
// neither. Actions are listed in a fixed order: specs, events, objects to prune, objects to
// recompress. Unreadable seals, references or objects make the whole plan fail instead of
// shortening it.
Result<GcPlan> GcPlan::generate(const std::filesystem::path& state_dir, const GcConfig& config,
                                const std::vector<Spec>& specs,
                                const std::vector<SecurityEvent>& events) {
  GcPlan plan;
  plan.generated_at = now_utc();
  const Timestamp now = plan.generated_at;
  // Sizes and budget are informative: none of the actions below is chosen because of them.
  ZORV_TRY(plan.storage, StorageReport::scan(state_dir, config.budget_bytes));

  const SpecGcConfig& sc = config.specs;
  for (const auto& spec : specs) {
    // Two clocks are used. Active specs are measured from their last activity, the other timed
    // states from their last update, which a transition sets to the current time. A spec just
    // marked stale therefore gets its full expiry time before it is cancelled.
    const std::uint64_t idle = age_secs(now, spec.last_activity);
    const std::uint64_t age = age_secs(now, spec.updated_at);
    switch (spec.lifecycle_state) {
      case LifecycleState::Active:
        // Reaching the timeout is enough. With a threshold of 7200 seconds, 10000 seconds idle
        // gives "No activity for 2h (threshold: 2h)", because the message cuts to whole hours
        // while the comparison uses seconds.
        if (idle >= sc.stale_timeout_secs)
          plan.actions.push_back({GcAction::TransitionSpec{
              spec.id, "active", "stale",
              fmt::format("No activity for {}h (threshold: {}h)", idle / 3600,
                          sc.stale_timeout_secs / 3600)}});
        break;
      case LifecycleState::Stale:
        // A plan moves a spec one state at a time. Cancelling comes first, and the file is removed
        // by a later plan once the grace period has passed as well.
        if (age >= sc.expiry_timeout_secs)
          plan.actions.push_back({GcAction::TransitionSpec{
              spec.id, "stale", "cancelled",
              fmt::format("Stale for {}h, past expiry timeout of {}h", age / 3600,
                          sc.expiry_timeout_secs / 3600)}});
        break;
      case LifecycleState::Completed:
        // With a retention of 604800 seconds, a completed spec becomes eligible when 7 days have
        // passed since its last update.
        if (age >= sc.retention_period_secs)
          plan.actions.push_back({GcAction::CleanSpec{
              spec.id, "completed",
              fmt::format("Completed {}d ago, past retention of {}d", age / 86400,
                          sc.retention_period_secs / 86400)}});
        break;
      case LifecycleState::Cancelled:
        if (age >= sc.grace_period_secs)
          plan.actions.push_back({GcAction::CleanSpec{
              spec.id, "cancelled",
              fmt::format("Cancelled {}h ago, past grace period of {}h", age / 3600,
                          sc.grace_period_secs / 3600)}});
        break;
      case LifecycleState::Archived:
        // Archived specs have no waiting time, so they are listed in each plan as soon as they
        // reach that state.
        plan.actions.push_back(
            {GcAction::CleanSpec{spec.id, "archived", "Archived spec eligible for cleanup"}});
        break;
    }
  }

  std::uint64_t info = 0, warning = 0, critical = 0;
  const SecurityEventGcConfig& rc = config.security_events;
  for (const auto& e : events) {
    switch (e.severity) {
      case Severity::Info:
        // Events use a strict comparison, so one whose age equals the retention is kept, whereas
        // specs are acted on when their age equals the timeout.
        if (older_than(now, e.timestamp, rc.retention_info)) ++info;
        break;
      case Severity::Warning:
        if (older_than(now, e.timestamp, rc.retention_warning)) ++warning;
        break;
      case Severity::Critical:
        if (older_than(now, e.timestamp, rc.retention_critical)) ++critical;
        break;
    }
  }
  auto days = [](std::chrono::seconds d) { return d.count() / kSecsPerDay; };
  if (info > 0)
    plan.actions.push_back({GcAction::CleanSecurityEvents{
        info, "info", fmt::format("{} Info events older than {}d", info, days(rc.retention_info))}});
  if (warning > 0)
    plan.actions.push_back({GcAction::CleanSecurityEvents{
        warning, "warning",
        fmt::format("{} Warning events older than {}d", warning, days(rc.retention_warning))}});
  // Critical events past their retention are listed for information. The Executor refuses this
  // action and records it as skipped.
  if (critical > 0)
    plan.actions.push_back({GcAction::CleanSecurityEvents{
        critical, "critical",
        fmt::format("{} Critical events older than {}d", critical, days(rc.retention_critical))}});

  ZORV_TRY(auto seals, load_all_seals(state_dir));
  ZORV_TRY(auto orphans, find_orphaned_objects(state_dir, seals));
  if (!orphans.empty()) {
    std::uint64_t total = 0;
    // Added up for the reason text, where MB means 1048576 bytes: 3145728 bytes are shown as 3.0
    // MB.
    for (const auto& o : orphans) total += o.size_bytes;
    plan.actions.push_back({GcAction::PruneObjects{
        orphans.size(), total,
        fmt::format("{} orphaned object(s), {:.1f} MB reclaimable", orphans.size(),
                    static_cast<double>(total) / 1048576.0)}});
  }

  ZORV_TRY(auto legacy, find_uncompressed_objects(state_dir));
  if (!legacy.empty()) {
    std::uint64_t total = 0;
    // The plan compresses nothing, so it estimates a saving of one third: 900 bytes of older
    // objects give 300. The real saving is known after execution and is reported separately.
    for (const auto& o : legacy) total += o.size_bytes;
    plan.actions.push_back({GcAction::RecompressObjects{
        legacy.size(), total / 3, fmt::format("{} legacy uncompressed object(s)", legacy.size())}});
  }

  GcSummary& s = plan.summary;
  s.total_actions = plan.actions.size();
  // Deletions count specs alone. Events and objects have their own fields, which hold the number
  // of items and not the number of actions.
  for (const auto& a : plan.actions) {
    if (std::holds_alternative<GcAction::TransitionSpec>(a.value)) ++s.transitions;
    if (std::holds_alternative<GcAction::CleanSpec>(a.value)) ++s.deletions;
  }
  s.events_to_clean = info + warning + critical;
  s.objects_to_prune = orphans.size();
  s.objects_to_recompress = legacy.size();
  std::vector<std::string> parts;
  if (s.deletions) parts.push_back(fmt::format("{} spec(s)", s.deletions));
  if (s.events_to_clean) parts.push_back(fmt::format("{} event(s)", s.events_to_clean));
  if (s.transitions) parts.push_back(fmt::format("{} transition(s)", s.transitions));
  if (s.objects_to_prune) parts.push_back(fmt::format("{} object(s) to prune", s.objects_to_prune));
  if (s.objects_to_recompress)
    parts.push_back(fmt::format("{} object(s) to recompress", s.objects_to_recompress));
  // Parts with a count of zero are left out, so two specs and one transition read "Clean: 2
  // spec(s), 1 transition(s)".
  s.summary_line = parts.empty() ? "Nothing to clean" : fmt::format("Clean: {}", fmt::join(parts, ", "));
  return plan;
}

// ---- execution ---------------------------------------------------------------

json::Json to_json(const Tombstone& t) {
  json::Json j = json::Json::object();
  j["id"] = t.id;
  j["object_type"] = t.object_type;
  j["final_state"] = t.final_state;
  j["cleaned_at"] = format_rfc3339(t.cleaned_at);
  j["reason"] = t.reason;
  return j;
}

// Adds one line to an append-only log, so a deleted item leaves a trace with its final state and
// the reason. The gc directory must already exist; execute_plan creates it before the first
// action.
Result<void> write_tombstone(const std::filesystem::path& gc_dir, const Tombstone& tombstone) {
  ZORV_TRY(std::string body, json::checked_dump_compact(to_json(tombstone)));
  // Tombstones are never read back as records; a final line that is whole
  // JSON is kept, anything else is a torn line.
  return jsonl_append(gc_dir / "tombstones.jsonl", body, [](std::string_view tail) {
    return text::is_valid_utf8(tail) && json::parse(tail).has_value();
  });
}

json::Json to_json(const GcExecutionResult& r) {
  json::Json j = json::Json::object();
  j["audit"] = to_json(r.audit);
  j["specs_cleaned"] = json::string_array(r.specs_cleaned);
  // Each transition is written as an array of three strings, id, old state and new state, not as
  // an object with keys. Readers depend on that order.
  json::Json transitions = json::Json::array();
  for (const auto& t : r.transitions_applied) {
    json::Json item = json::Json::array();
    item.push_back(t.spec_id);
    item.push_back(t.from);
    item.push_back(t.to);
    transitions.push_back(std::move(item));
  }
  j["events_cleaned"] = r.events_cleaned;
  j["transitions_applied"] = std::move(transitions);
  j["objects_pruned"] = r.objects_pruned;
  j["bytes_freed"] = r.bytes_freed;
  j["objects_recompressed"] = r.objects_recompressed;
  j["recompression_savings"] = r.recompression_savings;
  return j;
}

namespace {

constexpr std::string_view kChangedReason = "spec changed since the plan (safety rule)";
constexpr std::string_view kInvalidIdReason = "invalid spec id (safety rule)";

// Returns a pointer into the caller's list, valid as long as that list is unchanged, or null if
// the id is unknown. The first match wins.
const Spec* find_spec(const std::vector<Spec>& specs, std::string_view id) {
  for (const auto& s : specs)
    if (s.id == id) return &s;
  return nullptr;
}

Result<Spec> read_spec_file(const std::filesystem::path& path) {
  ZORV_TRY(auto text, read_record_text(path, kSpecRecordLimit));
  auto spec = Spec::parse(text);
  // Turns other kinds of parse error into a JSON error with the same message, so callers see one
  // kind for a file whose content is bad.
  if (!spec) {
    if (spec.error().is(ErrorKind::Json)) return fail(std::move(spec).error());
    return fail(ZorvError::json(spec.error().message()));
  }
  return std::move(*spec);
}

// The spec moved on since the plan saw it.
bool changed_since(const Spec& current, const Spec* planned) {
  // Compares against the spec as the plan's caller saw it. If that list does not contain the spec,
  // the answer is false, and callers depend on their separate check of the lifecycle state.
  return planned && (current.updated_at != planned->updated_at ||
                     current.last_activity != planned->last_activity ||
                     current.lifecycle_state != planned->lifecycle_state);
}

// Carries out one plan. There is a run() overload for each kind of action, chosen by std::visit.
// An overload that returns success has either raised `executed` or added an entry to `skipped`; an
// error means the run must stop. The specs are held by reference, so the caller's vector has to
// outlive the object, and the repository lock must be held during the calls.
class Executor {
 public:
  Executor(const std::filesystem::path& state_dir, const std::vector<Spec>& specs)
      : state_dir_(state_dir), gc_dir_(state_dir / "gc"), specs_(specs) {}

  GcExecutionResult result;
  std::uint64_t executed = 0;
  std::vector<SkippedAction> skipped;

  void skip(std::string action, std::string_view reason) {
    skipped.push_back({std::move(action), std::string(reason)});
  }

  // Checks go from cheap to expensive, and the tests on the id come before a path is built from
  // it. A refusal is recorded and the plan goes on; an unreadable spec file is an error and ends
  // the run.
  Result<void> run(const GcAction::CleanSpec& a) {
    const std::string label = fmt::format("CleanSpec '{}'", a.spec_id);
    const Spec* planned = find_spec(specs_, a.spec_id);
    if (planned && planned->lifecycle_state == LifecycleState::Active) {
      skip(label, "still Active (safety rule)");
      return {};
    }
    if (!is_plain_file_name(a.spec_id)) {
      skip(label, kInvalidIdReason);
      return {};
    }
    const auto path = spec_path(a.spec_id);
    const bool exists = path_exists(path);
    if (exists) {
      // The file is what counts: it may have been reopened since the plan.
      ZORV_TRY(Spec current, read_spec_file(path));
      if (current.lifecycle_state == LifecycleState::Active) {
        skip(label, "still Active (safety rule)");
        return {};
      }
      // The state must be the one the plan named and the timestamps must be unchanged. A spec
      // touched in between is left for the next plan to judge.
      if (json_text(current.lifecycle_state) != a.lifecycle_state || changed_since(current, planned)) {
        skip(label, kChangedReason);
        return {};
      }
    }
    // Written before the file is deleted, so a crash between the two steps leaves a tombstone
    // without a deletion instead of a deletion without a trace. A spec whose file is already gone
    // also gets one and counts as cleaned.
    ZORV_TRY_VOID(write_tombstone(gc_dir_, {a.spec_id, "spec", a.lifecycle_state, now_utc(), a.reason}));
    // A file that disappears just before the call is in the wanted state already, so that error is
    // ignored.
    if (exists && ::unlink(path.c_str()) != 0 && errno != ENOENT)
      return fail(ZorvError::io_errno(errno, path));
    result.specs_cleaned.push_back(a.spec_id);
    ++executed;
    return {};
  }

  // Reads the spec, changes its state and writes it back, so other fields keep the values on disk
  // and not those of the plan. Unlike CleanSpec, a missing file means the action is skipped, as
  // there is nothing to change.
  Result<void> run(const GcAction::TransitionSpec& a) {
    const std::string label = fmt::format("TransitionSpec '{}'", a.spec_id);
    if (!is_plain_file_name(a.spec_id)) {
      skip(label, kInvalidIdReason);
      return {};
    }
    const auto path = spec_path(a.spec_id);
    if (!path_exists(path)) {
      skip(label, "spec file not found");
      return {};
    }
    ZORV_TRY(Spec spec, read_spec_file(path));
    std::optional<LifecycleState> target;
    // Active is deliberately not an allowed target: a plan can move a spec onwards but not reopen
    // it. Such an action is recorded as skipped.
    if (a.to == "stale" || a.to == "completed" || a.to == "cancelled" || a.to == "archived")
      target = lifecycle_state_from_text(a.to);
    if (!target) {
      skip(label, fmt::format("unknown target state '{}'", a.to));
      return {};
    }
    if (json_text(spec.lifecycle_state) != a.from || changed_since(spec, find_spec(specs_, a.spec_id))) {
      skip(label, kChangedReason);
      return {};
    }
    spec.lifecycle_state = *target;
    // Restarts the clock for the next state. Without it, a spec idle for a long time could be
    // marked stale and then qualify for cancelling in the very next plan.
    spec.updated_at = now_utc();
    ZORV_TRY(auto text, json::checked_dump_pretty(to_json(spec)));
    // Replaces the file in one step, so a reader sees the old spec or the new one, never half of
    // it.
    ZORV_TRY_VOID(atomic_write(path, text));
    result.transitions_applied.push_back({a.spec_id, a.from, a.to});
    ++executed;
    return {};
  }

  Result<void> run(const GcAction::CleanSecurityEvents& a) {
    // The check is made here as well as being a matter of configuration, so a short retention for
    // critical events cannot lead to their removal.
    if (a.severity == "critical") {
      skip("CleanSecurityEvents (Critical)", "Critical events are never cleaned (safety rule)");
      return {};
    }
    result.events_cleaned += a.count;
    ++executed;
    return {};
  }

  Result<void> run(const GcAction::PruneObjects& a) {
    // Searched again now, under the lock: the plan's list may be stale.
    auto seals = load_all_seals(state_dir_);
    Result<std::vector<OrphanedObject>> orphans =
        seals ? find_orphaned_objects(state_dir_, *seals)
              : Result<std::vector<OrphanedObject>>(fail(seals.error()));
    // Incomplete references skip this action instead of failing the run. The remaining actions
    // still take place, and the audit record keeps the cause.
    if (!orphans) {
      skip("PruneObjects",
           fmt::format("references could not be read, nothing pruned: {}", orphans.error().message()));
      return {};
    }
    for (const auto& o : *orphans) {
      if (o.hash.size() <= 2) continue;  // no usable file name
      const auto fanout = state_dir_ / "objects" / o.hash.substr(0, 2);
      const auto path = fanout / o.hash.substr(2);
      // Objects already gone are passed over without a tombstone and without adding to the freed
      // bytes, so the result counts what this run removed.
      if (!path_exists(path)) continue;
      if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) continue;
        return fail(ZorvError::io_errno(errno, path));
      }
      result.bytes_freed += o.size_bytes;
      ZORV_TRY_VOID(write_tombstone(gc_dir_, {o.hash, "object", "orphaned", now_utc(), a.reason}));
      (void)::rmdir(fanout.c_str());  // only succeeds when it is empty
      ++result.objects_pruned;
    }
    // Counted once per action however many objects were deleted, even when none were left; the
    // number of objects is in the result.
    ++executed;
    return {};
  }

  // Rewrites older objects so that they carry a tag byte, compressed where that helps. File names
  // stay the same, since they come from the id and not from the stored bytes, so references remain
  // valid. The list is built anew, and objects converted since the plan do not appear in it.
  Result<void> run(const GcAction::RecompressObjects&) {
    ZORV_TRY(auto legacy, find_uncompressed_objects(state_dir_));
    std::int32_t level = kDefaultCompressionLevel;
    std::uint64_t limit = StorageConfig{}.max_object_size_bytes;
    // If the configuration cannot be loaded, the defaults set just above stay in force and the
    // work goes on.
    if (auto cfg = GcConfig::load(state_dir_)) {
      level = cfg->storage.compression_level;
      limit = cfg->storage.max_object_size_bytes;
    }
    for (const auto& o : legacy) {
      const auto path = state_dir_ / "objects" / o.hash.substr(0, 2) / o.hash.substr(2);
      if (o.hash.size() <= 2 || !path_exists(path)) continue;
      ZORV_TRY(auto bytes, read_regular_file(path));
      std::string packed;
      try {
        // Retrieval holds compressed objects to the size limit: larger
        // content stays raw so it can still be read back.
        if (bytes.size() <= limit) packed = compress_object(bytes, level);
      } catch (const std::bad_alloc&) {
        return fail(ZorvError::other(fmt::format("could not compress object {}", o.hash)));
      }
      // An empty `packed` means that compression was not attempted because the content exceeds the
      // limit. Compressed data that is not smaller is discarded as well, since keeping it would
      // cost space and time on each read.
      if (!packed.empty() && packed.size() < bytes.size()) {
        ZORV_TRY_VOID(atomic_write(path, packed));
        ++result.objects_recompressed;
        // Counts actual savings: an object shrinking from 1000 to 400 bytes adds 600.
        result.recompression_savings += bytes.size() - packed.size();
      } else {
        std::string raw;
        raw.reserve(bytes.size() + 1);
        // The content is kept as it is behind a raw tag, so 100 bytes become 101. The extra byte
        // is worth it: the next search sees the tag and does not try to compress the object again.
        // This case adds nothing to the recompression count.
        raw.push_back(static_cast<char>(kObjectTagRaw));
        raw += bytes;
        ZORV_TRY_VOID(atomic_write(path, raw));
      }
    }
    ++executed;
    return {};
  }

 private:
  std::filesystem::path spec_path(std::string_view id) const {
    return state_dir_ / "specs" / (std::string(id) + ".json");
  }

  std::filesystem::path state_dir_;
  std::filesystem::path gc_dir_;
  // A reference, not a copy, because it is only looked up during the run.
  const std::vector<Spec>& specs_;
};

}  // namespace

// Applies the plan in order and returns what was done, with the audit record included. The specs
// should be the ones the plan was generated from, since they are used to notice later changes. The
// first error ends the run: finished actions stay in effect, and no audit record is written for
// it.
Result<GcExecutionResult> execute_plan(const std::filesystem::path& state_dir, const GcPlan& plan,
                                       const std::vector<Spec>& specs) {
  // Taken before the lock, so the recorded duration includes the time spent waiting for it.
  const auto start = std::chrono::steady_clock::now();
  // Seals, restores and convergence hold this lock while they store objects
  // and write indexes and seal files; pruning beside them could delete an
  // object a seal is about to reference. A run that cannot take it leaves
  // the directory as it was.
  ZORV_TRY(RepoLock lock, RepoLock::acquire_named(state_dir, "zorv.lock", 5s));
  // Tombstones are appended here during the actions, so the directory has to exist before the
  // first one runs.
  ZORV_TRY_VOID(create_dirs(state_dir / "gc"));

  Executor ex(state_dir, specs);
  for (const auto& action : plan.actions) {
    ZORV_TRY_VOID(std::visit([&](const auto& a) { return ex.run(a); }, action.value));
  }

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // Read into its own variable because the list is moved in the call below, and the order in which
  // arguments are evaluated is not fixed. Calling size() there could see an emptied list.
  const std::uint64_t skipped_count = ex.skipped.size();
  // The failed count is 0 because a failing action has already returned from the loop above. Freed
  // space combines pruned objects with recompression savings.
  ex.result.audit = GcAuditRecord::create(
      GcTrigger::Manual, plan.actions.size(), ex.executed, skipped_count, 0,
      ex.result.bytes_freed + ex.result.recompression_savings,
      static_cast<std::uint64_t>(elapsed.count()), std::move(ex.skipped));
  // The lock object lives until the function returns, so the record is written while the lock is
  // still held. If the write fails, the caller gets the error, although the actions have been
  // carried out.
  ZORV_TRY_VOID(GcAuditLogger(state_dir).write_record(ex.result.audit));
  // A member of a local object is not moved by a plain return, so the explicit move avoids copying
  // the lists.
  return std::move(ex.result);
}

}  // namespace zorv
