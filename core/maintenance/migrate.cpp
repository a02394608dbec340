/*
 * Brings a state directory up to the current schema, stamps version.toml at each opening that may
 * write, and reports on the health of the same files. open_schema takes zorv.lock, loads the
 * version record and calls migrate when the recorded number is behind. migrate runs one step
 * function per schema number and records that number only after the step succeeds, so an
 * interrupted run resumes at the unfinished step, and each step has to cope with its own partial
 * results. DoctorReport::run is separate: it calls independent checks that turn problems into
 * statuses instead of stopping at the first one.
 */
#include "core/maintenance/migrate.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <toml++/toml.h>

#include "core/foundation/jsonio.hpp"
#include "core/store/config.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/store/index.hpp"
#include "core/store/keystore.hpp"
#include "core/foundation/lock.hpp"
#include "core/maintenance/gc.hpp"
#include "core/records/agent.hpp"
#include "core/records/seal.hpp"
#include "core/records/spec.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

constexpr std::string_view kVersionFile = "version.toml";
constexpr std::string_view kVersionBackup = "version.toml.bak";

// ---------------------------------------------------------------------------
// version.toml text

using ReadError = std::string;

std::string where(const toml::node& n) {
  const auto& src = n.source();
  if (src.begin.line == 0) return {};
  return fmt::format(" at line {} column {}", src.begin.line, src.begin.column);
}

// Returns a copy, so the text outlives the table. A missing key and a key of the wrong type give
// different messages; an empty string is accepted.
std::expected<std::string, ReadError> req_text(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!n->is_string()) {
    return std::unexpected(fmt::format("invalid type for key `{}`, expected a string{}", key, where(*n)));
  }
  return n->as_string()->get();
}

// Times are written as RFC 3339 strings, and only that form is read back.
std::expected<std::optional<Timestamp>, ReadError> opt_time(const toml::table& t, std::string_view key) {
  // An absent key is a success holding nullopt, while a key that is present but wrong is an error.
  // An unquoted TOML date-time is not a string node, so it is refused here even if its digits are
  // valid.
  const toml::node* n = t.get(key);
  if (!n) return std::optional<Timestamp>{};
  if (!n->is_string()) {
    return std::unexpected(
        fmt::format("invalid type for key `{}`, expected an RFC 3339 date-time string{}", key, where(*n)));
  }
  auto ts = parse_rfc3339(n->as_string()->get());
  if (!ts) {
    return std::unexpected(
        fmt::format("invalid value for key `{}`, expected an RFC 3339 date-time{}", key, where(*n)));
  }
  return std::optional<Timestamp>{*ts};
}

// ---------------------------------------------------------------------------
// File moves of the workspace step

// Copies through a temporary file and a rename, so a destination that exists
// is always a whole copy, even after a crash in the middle of the copy.
Result<void> copy_whole(const fs::path& from, const fs::path& to) {
  ZORV_TRY(std::string bytes, read_file(from));
  return atomic_write(to, bytes);
}

Result<void> remove_file(const fs::path& path) {
  // fs::remove reports no error for a path that does not exist, so removing a file that is already
  // gone counts as success.
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(ZorvError::io(ec, path));
  return {};
}

// Moves `from` to `to` as a copy followed by a removal. A destination that
// already holds the same bytes is the copy of an interrupted earlier run, so
// only the removal is left to do. A destination with other content is
// replaced on a first run; when finishing an interrupted run it is kept
// (with the source) because it may be all that remains of the moved state.
Result<void> move_file(const fs::path& from, const fs::path& to, bool replace_differing) {
  if (path_exists(to)) {
    ZORV_TRY(std::string src, read_file(from));
    // An unreadable destination is treated as differing instead of ending the move: it is
    // overwritten on a first run, and left alone together with the source when resuming. An
    // unreadable source is an error.
    auto dst = read_file(to);
    const bool same = dst && *dst == src;
    if (!same) {
      // This is success with `from` still in place, so a caller cannot assume that the source is
      // gone. In the workspace step, a spec head kept this way also keeps the old heads/ directory
      // from being removed.
      if (!replace_differing) return {};
      ZORV_TRY_VOID(atomic_write(to, src));
    }
  } else {
    ZORV_TRY_VOID(copy_whole(from, to));
  }
  // The source goes last, once the destination is known to hold the same bytes. A crash just
  // before this leaves two equal files, which the next run recognises by comparing them, and only
  // this removal remains.
  return remove_file(from);
}

// The error_code overload does not throw: a path that cannot be examined simply reads as not being
// a directory. Symbolic links are followed.
bool dir_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool regular_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// ---------------------------------------------------------------------------
// Steps

Result<void> step_base_layout(const fs::path& state_dir) {
  // Only what is missing gets created, so the step can run again over a partly built layout
  // without touching existing contents. The heads/ directory and HEAD made here belong to schema
  // 1; the workspace step moves them on afterwards.
  static constexpr std::array<std::string_view, 9> kDirs{
      "objects", "seals", "specs", "heads", "keys", "agents", "proposals", "security", "security/events"};
  for (std::string_view dir : kDirs) {
    const fs::path p = state_dir / dir;
    if (path_exists(p)) continue;
    ZORV_TRY_VOID(create_dirs(p));
  }
  const fs::path head = state_dir / "HEAD";
  // An existing HEAD is kept whatever it holds; only a missing one is created, empty.
  if (!path_exists(head)) ZORV_TRY_VOID(write_file(head, ""));
  if (path_exists(state_dir / "settings.json") && !path_exists(state_dir / "config.toml")) {
    ZORV_TRY_VOID(ProjectConfig{}.save(state_dir));
  }
  return {};
}

// Moves index.json, HEAD and heads/ into workspaces/main/. A workspace index
// that is already there means an earlier run moved the index and may have
// stopped before HEAD and the spec heads: those moves are finished here
// instead of being skipped, so the workspace never ends up without a HEAD.
Result<void> step_workspace_layout(const fs::path& state_dir) {
  const fs::path ws = state_dir / "workspaces" / "main";
  const fs::path ws_index = ws / "index.json";
  // Must be read before anything below creates the workspace index, or every run would look like a
  // resumed one. Example: a run moves index.json and stops; the next one finds ws_index, sets this
  // to true, and still copies HEAD because the workspace has none yet.
  const bool resuming = path_exists(ws_index);

  ZORV_TRY_VOID(create_dirs(ws / "heads"));

  const fs::path index = state_dir / "index.json";
  // There are three cases: a root index is moved, a first run without one gets a default Index,
  // and a resumed run without one has nothing left to do because the workspace index is already in
  // place.
  if (path_exists(index)) {
    ZORV_TRY_VOID(move_file(index, ws_index, !resuming));
  } else if (!resuming) {
    ZORV_TRY_VOID(Index{}.save(ws_index));
  }

  const fs::path head = state_dir / "HEAD";
  const fs::path ws_head = ws / "HEAD";
  if (path_exists(head)) {
    ZORV_TRY_VOID(move_file(head, ws_head, !resuming));
  } else if (!path_exists(ws_head)) {
    // Reached only when neither place has a HEAD, so the workspace gets an empty one and an
    // existing one is never blanked.
    ZORV_TRY_VOID(write_file(ws_head, ""));
  }

  const fs::path heads = state_dir / "heads";
  if (dir_exists(heads)) {
    std::error_code ec;
    fs::directory_iterator it(heads, ec);
    if (ec) return fail(ZorvError::io(ec, heads));
    // The paths are gathered before any is moved, because move_file deletes from this same
    // directory, and whether a running directory_iterator notices such changes is unspecified.
    std::vector<fs::path> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // An abandoned temporary file is not a head and stays behind.
      if (is_temp_file_name(it->path().filename().string())) continue;
      if (regular_file_exists(it->path())) files.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, so the loop can finish as if
    // the listing were complete. This check after the loop keeps a partial list from being moved
    // and the step from being recorded.
    if (ec) return fail(ZorvError::io(ec, heads));
    for (const fs::path& file : files) {
      ZORV_TRY_VOID(move_file(file, ws / "heads" / file.filename(), !resuming));
    }
    // Removes only an empty directory; anything left in it stays.
    std::error_code ignored;
    fs::remove(heads, ignored);
  }
  return {};
}

// Signs with the project key every agent record written before records
// were signed, so that from now on each one is checked. A record that
// carries a signature, sound or not, is left as it is: one changed by hand
// must still be reported, never vouched for. So is one that does not read
// as the record of the agent it is named after (the doctor reports it).
Result<void> step_sign_agent_records(const fs::path& state_dir) {
  const fs::path dir = state_dir / "agents";
  if (!dir_exists(dir)) return {};
  // Records are collected first and written after the listing ends, so rewriting files in agents/
  // cannot disturb the iteration. It also means the signing key is loaded only when there is
  // something to sign.
  std::vector<std::pair<fs::path, RegisteredAgent>> unsigned_records;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json" || !regular_file_exists(path)) continue;
    auto text = read_text_file(path);
    if (!text) continue;
    auto agent = RegisteredAgent::parse(*text);
    // The file name has to agree with the content: a record for agent `a` stored as b.json is
    // passed over. Skipping records that already have a signature also makes the step repeatable.
    if (!agent || agent->signature || agent->agent_id != path.stem().string()) continue;
    unsigned_records.emplace_back(path, std::move(*agent));
  }
  // A single unreadable record is skipped above, but a failed listing ends the step, so schema 3
  // is not recorded and the next migration tries again.
  if (ec) return fail(ZorvError::io(ec, dir));
  if (unsigned_records.empty()) return {};
  auto key = KeyStore(state_dir / "keys").load_project_signing_key();
  if (!key) {
    // Opening goes on: the records stay unsigned, as the doctor reports.
    fmt::print(stderr, "zorv: agent records left unsigned: {}\n", key.error().message());
    std::fflush(stderr);
    // Returning success lets migrate record schema 3, so later openings do not come back to this
    // step to sign the records.
    return {};
  }
  for (auto& [path, agent] : unsigned_records) {
    // A failure part way leaves the earlier records signed. The rerun skips those by their
    // signature and goes on with the rest.
    ZORV_TRY_VOID(write_signed_record(path, agent, *key));
  }
  return {};
}

// Loads the existing record first so that created_by and created_at survive each migration step.
Result<void> record_step(const fs::path& state_dir, std::uint32_t schema) {
  ZORV_TRY(auto loaded, RepoVersion::load(state_dir));
  RepoVersion record = loaded ? std::move(*loaded) : RepoVersion::create();
  // This assignment is essential after create(), which fills in the current schema number. When a
  // directory without version.toml goes from 0 to 3, the first step must record 1; otherwise a
  // crash after it would make steps 2 and 3 look done.
  record.schema_version = schema;
  record.last_opened_by = std::string(kZorvVersion);
  record.last_opened_at = now_utc();
  return record.save(state_dir);
}

}  // namespace

// ---------------------------------------------------------------------------
// RepoVersion

RepoVersion RepoVersion::create() {
  // The clock is read once, so a new record has equal creation and last-opened times.
  const Timestamp now = now_utc();
  RepoVersion v;
  v.schema_version = kCurrentSchemaVersion;
  v.created_by = std::string(kZorvVersion);
  v.last_opened_by = std::string(kZorvVersion);
  v.created_at = now;
  v.last_opened_at = now;
  return v;
}

// Exceptions from toml++ are turned into error texts here. parse_error is caught before
// std::exception because it derives from it and carries the position used in the message.
std::expected<RepoVersion, std::string> RepoVersion::parse(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return std::unexpected(fmt::format("{} at line {} column {}", e.description(), at.line, at.column));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }

  // Keys other than the five read below are ignored, and to_toml writes only those five, so
  // loading and saving a file drops any extra keys.
  RepoVersion v;
  const toml::node* schema = table.get("schema_version");
  if (!schema) return std::unexpected(std::string("missing field `schema_version`"));
  if (!schema->is_integer()) {
    return std::unexpected(
        fmt::format("invalid type for key `schema_version`, expected u32{}", where(*schema)));
  }
  const std::int64_t n = schema->as_integer()->get();
  // TOML integers are signed 64-bit, so the range is checked before narrowing. Without this,
  // 4294967296 would wrap to 0, and open_schema would take the file for an unversioned directory
  // and run every step.
  if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return std::unexpected(
        fmt::format("invalid value for key `schema_version`: {}, expected u32{}", n, where(*schema)));
  }
  v.schema_version = static_cast<std::uint32_t>(n);

  auto created_by = req_text(table, "created_by");
  if (!created_by) return std::unexpected(std::move(created_by).error());
  v.created_by = std::move(*created_by);
  auto last_opened_by = req_text(table, "last_opened_by");
  if (!last_opened_by) return std::unexpected(std::move(last_opened_by).error());
  v.last_opened_by = std::move(*last_opened_by);
  // The value is an optional inside an expected, so this test catches only a malformed time. An
  // absent one passes and is stored as nullopt.
  auto created_at = opt_time(table, "created_at");
  if (!created_at) return std::unexpected(std::move(created_at).error());
  v.created_at = *created_at;
  auto last_opened_at = opt_time(table, "last_opened_at");
  if (!last_opened_at) return std::unexpected(std::move(last_opened_at).error());
  v.last_opened_at = *last_opened_at;
  return v;
}

// Writes the form that parse accepts: strings go through toml_basic_string for quoting, and absent
// times leave out their whole line. Text that cannot be quoted fails the call before anything
// reaches the disk.
Result<std::string> RepoVersion::to_toml() const {
  std::string out = fmt::format("schema_version = {}\n", schema_version);
  for (auto [key, value] : {std::pair<std::string_view, std::string_view>{"created_by", created_by},
                            {"last_opened_by", last_opened_by}}) {
    auto quoted = toml_basic_string(value);
    if (!quoted) {
      return fail(ZorvError::other(
          fmt::format("failed to serialize version.toml: value of `{}` is not valid UTF-8", key)));
    }
    out += fmt::format("{} = {}\n", key, *quoted);
  }
  // The quotes matter: opt_time accepts times only as TOML strings.
  if (created_at) out += fmt::format("created_at = \"{}\"\n", format_rfc3339(*created_at));
  if (last_opened_at) out += fmt::format("last_opened_at = \"{}\"\n", format_rfc3339(*last_opened_at));
  return out;
}

// A missing file is a success holding nullopt, distinct from the error for an unreadable or
// malformed one. Callers depend on this: open_schema reads a missing file as schema 0 but stops on
// a damaged one.
Result<std::optional<RepoVersion>> RepoVersion::load(const fs::path& state_dir) {
  const fs::path path = state_dir / kVersionFile;
  if (!path_exists(path)) return std::optional<RepoVersion>{};
  ZORV_TRY(std::string text, read_file(path));
  auto parsed = parse(text);
  if (!parsed) return fail(ZorvError::other("failed to parse version.toml: " + parsed.error()));
  return std::optional<RepoVersion>{std::move(*parsed)};
}

Result<void> RepoVersion::save(const fs::path& state_dir) const {
  ZORV_TRY(std::string text, to_toml());
  return atomic_write(state_dir / kVersionFile, text);
}

// Meant for the last-opened stamp, where losing the newest write costs little. Schema numbers go
// through save() instead, because record_step's result decides which steps run next.
Result<void> RepoVersion::save_stamp(const fs::path& state_dir) const {
  ZORV_TRY(std::string text, to_toml());
  std::set<fs::path> unsynced;  // left unsynced on purpose
  return atomic_write(state_dir / kVersionFile, text, unsynced);
}

// ---------------------------------------------------------------------------
// Migration

Result<void> migrate(const fs::path& state_dir, std::uint32_t from, std::uint32_t to) {
  // Returning before the backup keeps a call with nothing to do from replacing an existing
  // version.toml.bak.
  if (from >= to) return {};

  const fs::path version = state_dir / kVersionFile;
  if (path_exists(version)) {
    std::error_code ec;
    // Overwriting is needed because an earlier attempt may have left a backup, and copy_file would
    // otherwise fail on it. Only version.toml is copied, not the data the steps move. If a run
    // stopped after step 2, the next backup holds schema 2, not the number the first run started
    // from.
    fs::copy_file(version, state_dir / kVersionBackup, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ZorvError::io(ec, state_dir / kVersionBackup));
  }

  // The counter is 64-bit so that incrementing it cannot wrap when `to` is the largest 32-bit
  // value. Going from 0 to 3 runs steps 1, 2 and 3; going from 2 to 3 runs only step 3.
  for (std::uint64_t step = std::uint64_t{from} + 1; step <= to; ++step) {
    fmt::print(stderr, "zorv: migrating .zorv schema v{} \u2192 v{}\n", step - 1, step);
    std::fflush(stderr);
    switch (step) {
      case 1: ZORV_TRY_VOID(step_base_layout(state_dir)); break;
      case 2: ZORV_TRY_VOID(step_workspace_layout(state_dir)); break;
      case 3: ZORV_TRY_VOID(step_sign_agent_records(state_dir)); break;
      // Raising kCurrentSchemaVersion without adding a case here ends in this error, after the
      // steps before it have already been done and recorded.
      default:
        return fail(ZorvError::other(
            fmt::format("unknown migration step: v{} \u2192 v{}", step - 1, step)));
    }
    // Recorded after the step, never before it. A crash between the two repeats the step, which is
    // why the steps accept work that is already done.
    ZORV_TRY_VOID(record_step(state_dir, static_cast<std::uint32_t>(step)));
  }
  return {};
}

Result<RepoVersion> open_schema(const fs::path& state_dir, bool read_only) {
  constexpr auto kTimeout = std::chrono::seconds(5);
  // One lock covers the load, the migration and the stamp; migrate takes none itself and relies on
  // its caller. A read-only opening may still end up with an exclusive lock, so the code below
  // asks lock.exclusive() and does not go by read_only alone.
  ZORV_TRY(RepoLock lock, read_only ? RepoLock::acquire_named_for_reading(state_dir, "zorv.lock", kTimeout)
                                    : RepoLock::acquire_named(state_dir, "zorv.lock", kTimeout));
  ZORV_TRY(auto loaded, RepoVersion::load(state_dir));
  const std::uint32_t schema = loaded ? loaded->schema_version : 0;
  // A newer schema is refused even for reading, before anything is written.
  if (schema > kCurrentSchemaVersion) {
    return fail(ZorvError::other(fmt::format(
        "this repo uses schema version {}, but this binary only supports up to {} \u2014 please update zorv",
        schema, kCurrentSchemaVersion)));
  }
  if (schema < kCurrentSchemaVersion) {
    // Only a read-only opening under a shared lock stops here. One that did get the exclusive lock
    // migrates just as a writing one does.
    if (!lock.exclusive()) {
      return fail(ZorvError::other(fmt::format(
          "this repo uses schema version {} and must be migrated to {} first, which needs write "
          "access to {}",
          schema, kCurrentSchemaVersion, state_dir.string())));
    }
    ZORV_TRY_VOID(migrate(state_dir, schema, kCurrentSchemaVersion));
  }

  // Read again because migrate rewrites version.toml, so `loaded` may still hold the old schema
  // number.
  ZORV_TRY(auto reloaded, RepoVersion::load(state_dir));
  RepoVersion record = reloaded ? std::move(*reloaded) : RepoVersion::create();
  // The stamp is written only under the exclusive lock: two writers of
  // version.toml at once would race for it.
  if (read_only && !lock.exclusive()) return record;
  record.last_opened_by = std::string(kZorvVersion);
  record.last_opened_at = now_utc();
  auto stamped = record.save_stamp(state_dir);
  // A failed stamp matters only to a writing opening. A read-only one goes on, and the record it
  // returns then carries the new stamp although the file does not.
  if (!stamped && !read_only) return fail(std::move(stamped).error());
  return record;
}

// ---------------------------------------------------------------------------
// Doctor report

namespace {

// Holds both spellings of each status, for writing and for reading back. A new status needs a row
// here, a larger table size and a case in DoctorReport::run.
constexpr json::EnumTable<CheckStatus, 3> kCheckStatus{{
    {CheckStatus::Pass, "pass", "Pass"},
    {CheckStatus::Fail, "fail", "Fail"},
    {CheckStatus::Warning, "warning", "Warning"},
}};

DoctorCheck check(std::string_view name, CheckStatus status, std::string message) {
  return DoctorCheck{std::string(name), status, std::move(message)};
}

DoctorCheck check_version_file(const fs::path& state_dir) {
  constexpr std::string_view kName = "version_file";
  const fs::path path = state_dir / kVersionFile;
  if (!path_exists(path)) {
    // Only a warning, because open_schema treats a missing file as schema 0 and migrates from
    // there.
    return check(kName, CheckStatus::Warning, "missing .zorv/version.toml (pre-versioning repo)");
  }
  auto text = read_file(path);
  if (!text) return check(kName, CheckStatus::Fail, "version.toml is corrupt: " + text.error().message());
  auto parsed = RepoVersion::parse(*text);
  if (!parsed) return check(kName, CheckStatus::Fail, "version.toml is corrupt: " + parsed.error());
  return check(kName, CheckStatus::Pass, "version.toml exists and parses");
}

// The severity follows what open_schema would do: an older schema can be migrated and is a
// warning, while a newer one is refused and fails. A damaged version.toml fails both this check
// and the version file check, so it counts twice in the totals.
DoctorCheck check_schema_version(const fs::path& state_dir) {
  constexpr std::string_view kName = "schema_version";
  auto loaded = RepoVersion::load(state_dir);
  if (!loaded) return check(kName, CheckStatus::Fail, "failed to read version: " + loaded.error().message());
  if (!*loaded) {
    return check(kName, CheckStatus::Warning, "no version file, cannot determine schema version");
  }
  const std::uint32_t schema = (*loaded)->schema_version;
  if (schema == kCurrentSchemaVersion) {
    return check(kName, CheckStatus::Pass, fmt::format("schema version {} is current", schema));
  }
  if (schema < kCurrentSchemaVersion) {
    return check(kName, CheckStatus::Warning,
                 fmt::format("schema version {} is behind current ({}), migration needed", schema,
                             kCurrentSchemaVersion));
  }
  return check(kName, CheckStatus::Fail,
               fmt::format("schema version {} is newer than this binary supports ({})", schema,
                           kCurrentSchemaVersion));
}

DoctorCheck check_directories(const fs::path& state_dir) {
  std::vector<std::string_view> missing;
  // heads/ is not expected here, since the workspace step empties it and then removes it.
  for (std::string_view dir : {"objects", "seals", "specs", "keys", "agents"}) {
    if (!dir_exists(state_dir / dir)) missing.push_back(dir);
  }
  if (!missing.empty()) {
    return check("directories", CheckStatus::Fail,
                 fmt::format("missing directories: {}", fmt::join(missing, ", ")));
  }
  // A killed store leaves its temporary files behind for good.
  if (const TempFiles temps = count_temp_files(state_dir); temps.count != 0) {
    return check("directories", CheckStatus::Warning,
                 fmt::format("all expected directories present; objects/ holds {} abandoned temporary "
                             "file(s), {} bytes (`zorv gc run` removes those over an hour old)",
                             temps.count, temps.bytes));
  }
  return check("directories", CheckStatus::Pass, "all expected directories present");
}

DoctorCheck check_index(const fs::path& state_dir) {
  constexpr std::string_view kName = "index";
  fs::path path = state_dir / "workspaces" / "main" / "index.json";
  // The root copy is consulted only when the workspace has no index, as before the workspace step.
  // A damaged workspace index is reported and not hidden by a good root copy.
  if (!path_exists(path)) {
    path = state_dir / "index.json";
    if (!path_exists(path)) {
      return check(kName, CheckStatus::Fail, "missing index.json (checked workspaces/main/ and root)");
    }
  }
  auto index = Index::load(path);
  if (!index) return check(kName, CheckStatus::Fail, "index.json is corrupt: " + index.error().message());
  return check(kName, CheckStatus::Pass, "index.json exists and deserializes");
}

DoctorCheck check_workspace_layout(const fs::path& state_dir) {
  constexpr std::string_view kName = "workspace_layout";
  const fs::path workspaces = state_dir / "workspaces";
  if (!dir_exists(workspaces)) return check(kName, CheckStatus::Fail, "missing .zorv/workspaces/ directory");
  const fs::path main = workspaces / "main";
  if (!dir_exists(main)) return check(kName, CheckStatus::Fail, "missing .zorv/workspaces/main/ directory");
  // All the gaps are collected first so that one message names them together. Interrupted writes
  // are looked for only once the layout is complete.
  std::vector<std::string_view> missing;
  if (!path_exists(main / "index.json")) missing.push_back("index.json");
  if (!path_exists(main / "HEAD")) missing.push_back("HEAD");
  if (!dir_exists(main / "heads")) missing.push_back("heads/");
  if (!missing.empty()) {
    return check(kName, CheckStatus::Fail, fmt::format("main workspace missing: {}", fmt::join(missing, ", ")));
  }
  if (std::vector<std::string> left = interrupted_writes(state_dir); !left.empty()) {
    return check(kName, CheckStatus::Warning,
                 fmt::format("writes cut short are left: {} — the next command that writes completes "
                             "them or puts them back",
                             fmt::join(left, ", ")));
  }
  return check(kName, CheckStatus::Pass, "workspace layout is valid (main workspace present)");
}

DoctorCheck check_config(const fs::path& state_dir) {
  constexpr std::string_view kName = "config";
  // Loading only an existing file keeps the doctor from migrating settings.json.
  if (!path_exists(state_dir / "config.toml")) {
    return check(kName, CheckStatus::Pass, "no config.toml (using defaults)");
  }
  auto config = ProjectConfig::load(state_dir);
  if (!config) return check(kName, CheckStatus::Fail, "config.toml is corrupt: " + config.error().message());
  return check(kName, CheckStatus::Pass, "config.toml exists and parses");
}

DoctorCheck check_master_key(const fs::path& state_dir) {
  // Tests presence only; the key is not read, so a damaged one still passes here.
  if (path_exists(state_dir / "keys" / ".master")) {
    return check("master_key", CheckStatus::Pass, "master key present");
  }
  return check("master_key", CheckStatus::Fail, "missing keys/.master");
}

// `failed` is part of `examined`, so a message such as 2/40 means that 2 of the 40 files did not
// parse.
struct JsonFileScan {
  std::uint64_t examined = 0;
  std::uint64_t failed = 0;
};

// Lists `dir` and parses its *.json entries with `parse`, stopping after
// `max_entries` listed entries (counted whatever their kind). Entries that
// cannot be read are skipped; a file that cannot be read counts as failed.
template <class Parse>
std::expected<JsonFileScan, std::string> scan_json_files(const fs::path& dir, std::uint64_t max_entries,
                                                         Parse parse) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec.message());
  JsonFileScan scan;
  std::uint64_t listed = 0;
  // The limit counts listed entries, not JSON files: with a limit of 50, ten other entries among
  // the first 50 leave 40 examined. Directory order is unspecified, so a limited scan is not a
  // sample of the newest files.
  for (; it != fs::directory_iterator() && listed < max_entries; it.increment(ec)) {
    if (ec) break;
    ++listed;
    const fs::path path = it->path();
    if (path.extension() != ".json") continue;
    ++scan.examined;
    auto text = read_file(path);
    if (!text || !parse(*text)) ++scan.failed;
  }
  return scan;
}

DoctorCheck check_specs(const fs::path& state_dir) {
  constexpr std::string_view kName = "specs";
  const fs::path dir = state_dir / "specs";
  if (!dir_exists(dir)) return check(kName, CheckStatus::Warning, "specs directory missing");
  // The largest 64-bit value means no practical limit, so every spec is parsed, unlike the seals.
  // An empty directory passes with a count of 0.
  auto scan = scan_json_files(dir, std::numeric_limits<std::uint64_t>::max(),
                              [](std::string_view text) { return Spec::parse(text).has_value(); });
  if (!scan) return check(kName, CheckStatus::Fail, "cannot read specs/: " + scan.error());
  if (scan->failed > 0) {
    return check(kName, CheckStatus::Fail,
                 fmt::format("{}/{} spec file(s) failed to deserialize", scan->failed, scan->examined));
  }
  return check(kName, CheckStatus::Pass, fmt::format("{} spec file(s) OK", scan->examined));
}

DoctorCheck check_seals(const fs::path& state_dir) {
  constexpr std::string_view kName = "seals";
  // A sample keeps the doctor fast on long histories.
  constexpr std::uint64_t kSealSample = 50;
  const fs::path dir = state_dir / "seals";
  if (!dir_exists(dir)) return check(kName, CheckStatus::Warning, "seals directory missing");
  auto scan = scan_json_files(dir, kSealSample,
                              [](std::string_view text) { return Seal::parse(text).has_value(); });
  if (!scan) return check(kName, CheckStatus::Fail, "cannot read seals/: " + scan.error());
  if (scan->failed > 0) {
    return check(kName, CheckStatus::Fail,
                 fmt::format("{}/{} sampled seal file(s) failed to deserialize", scan->failed, scan->examined));
  }
  return check(kName, CheckStatus::Pass, fmt::format("{} seal file(s) sampled, all OK", scan->examined));
}

// A record changed by hand (a trust level raised) fails; one written before
// records were signed is a warning.
DoctorCheck check_agent_records(const fs::path& state_dir) {
  constexpr std::string_view kName = "agents";
  const std::vector<AgentRecordProblem> problems = agent_record_problems(state_dir);
  if (problems.empty()) return check(kName, CheckStatus::Pass, "agent records signed by the project key");
  // One failed record makes the whole check fail, but the message still lists every problem,
  // including those that alone would be only a warning.
  const bool failed = std::ranges::any_of(problems, [](const AgentRecordProblem& p) { return p.failed; });
  std::string message;
  for (const AgentRecordProblem& p : problems) {
    if (!message.empty()) message += "; ";
    message += fmt::format("agent record '{}' {}", p.agent_id, p.problem);
  }
  return check(kName, failed ? CheckStatus::Fail : CheckStatus::Warning, std::move(message));
}

}  // namespace

std::string_view json_text(CheckStatus status) { return json::enum_entry(kCheckStatus, status).json; }
std::string_view display_name(CheckStatus status) { return json::enum_entry(kCheckStatus, status).display; }
std::optional<CheckStatus> check_status_from_text(std::string_view text) {
  return json::enum_from_text(kCheckStatus, text);
}

// Looks for three marker files in each workspace, so one workspace can add up to three entries. A
// missing or unreadable workspaces/ sets `ec`, the loop does not run, and the result is empty.
std::vector<std::string> interrupted_writes(const fs::path& state_dir) {
  constexpr std::size_t kMaxWorkspaces = 10000;
  std::vector<std::string> left;
  std::error_code ec;
  std::size_t listed = 0;
  for (fs::directory_iterator it(state_dir / "workspaces", ec), end; !ec && it != end && listed < kMaxWorkspaces;
       it.increment(ec), ++listed) {
    const std::string name = it->path().filename().string();
    if (path_exists(it->path() / "move-pending")) left.push_back(name + "/move-pending (a seal or restore)");
    if (path_exists(it->path() / "apply-pending")) left.push_back(name + "/apply-pending (a convergence apply)");
    if (path_exists(it->path() / "import-pending")) left.push_back(name + "/import-pending (a git import)");
  }
  // Directory order can differ between systems; sorting keeps the report stable.
  std::ranges::sort(left);
  return left;
}

DoctorReport DoctorReport::run(const fs::path& state_dir) {
  DoctorReport report;
  // The checks run in the order written, which is also their order in the report. Each one reads
  // the files for itself, so a failure in one does not keep the others from running.
  report.checks = {
      check_version_file(state_dir), check_schema_version(state_dir), check_directories(state_dir),
      check_index(state_dir),        check_workspace_layout(state_dir), check_config(state_dir),
      check_master_key(state_dir),   check_specs(state_dir),          check_seals(state_dir),
      check_agent_records(state_dir),
  };
  // Each check adds to exactly one counter, so the counters add up to the number of checks.
  for (const DoctorCheck& c : report.checks) {
    switch (c.status) {
      case CheckStatus::Pass: ++report.passed; break;
      case CheckStatus::Fail: ++report.failed; break;
      case CheckStatus::Warning: ++report.warnings; break;
    }
  }
  return report;
}

json::Json to_json(const RepoVersion& version) {
  json::Json out = json::Json::object();
  out["schema_version"] = version.schema_version;
  out["created_by"] = version.created_by;
  out["last_opened_by"] = version.last_opened_by;
  // Absent times are left out instead of being written as null, matching to_toml.
  if (version.created_at) out["created_at"] = format_rfc3339(*version.created_at);
  if (version.last_opened_at) out["last_opened_at"] = format_rfc3339(*version.last_opened_at);
  return out;
}

json::Json to_json(const DoctorCheck& c) {
  json::Json out = json::Json::object();
  out["name"] = c.name;
  // Uses the lowercase JSON spelling, which check_status_from_text looks up in the same table.
  out["status"] = json_text(c.status);
  out["message"] = c.message;
  return out;
}

json::Json to_json(const DoctorReport& report) {
  json::Json out = json::Json::object();
  json::Json checks = json::Json::array();
  for (const DoctorCheck& c : report.checks) checks.push_back(to_json(c));
  out["checks"] = std::move(checks);
  out["passed"] = report.passed;
  out["failed"] = report.failed;
  out["warnings"] = report.warnings;
  return out;
}

}  // namespace zorv
