#pragma once
// The schema version record `.zorv/version.toml`, the step-wise migration
// of older state directories to the current layout, and the doctor report
// that examines a state directory without changing it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/version.hpp"
#include "core/foundation/json_read.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

// The release text written into version.toml; the command line reports the
// same text as its version.
// The layout this build reads and writes: the default workspace's index,
// HEAD and heads/ live in .zorv/workspaces/main/ (from schema 2), and every
// agent record is signed by the project key (from schema 3).
inline constexpr std::uint32_t kCurrentSchemaVersion = 3;

struct RepoVersion {
  std::uint32_t schema_version = 0;
  std::string created_by;
  std::string last_opened_by;
  std::optional<Timestamp> created_at;
  std::optional<Timestamp> last_opened_at;

  bool operator==(const RepoVersion&) const = default;

  // A record for the current schema, created and opened by this release at
  // one reading of the clock.
  static RepoVersion create();

  // Reads `state_dir`/version.toml. No record when the file's metadata
  // cannot be read; Io when it exists but cannot be read; Other
  // "failed to parse version.toml: ..." when the text is not a record.
  static Result<std::optional<RepoVersion>> load(const std::filesystem::path& state_dir);
  // Replaces `state_dir`/version.toml atomically.
  Result<void> save(const std::filesystem::path& state_dir) const;
  // The same for the stamp of an open: the new file reaches stable storage
  // before it takes the name, but the rename itself is not waited for, as
  // a crash that brings back the previous record loses only that stamp.
  Result<void> save_stamp(const std::filesystem::path& state_dir) const;

  // The record of a version.toml text; the error is the TOML reader's or the
  // record rules' message alone, without the file prefix.
  static std::expected<RepoVersion, std::string> parse(std::string_view text);
  // The file text: plain top-level keys in field order, absent times left
  // out. Other "failed to serialize version.toml: ..." for text that TOML
  // cannot hold.
  Result<std::string> to_toml() const;
};

// Fields in order; an absent time is left out.
json::Json to_json(const RepoVersion& version);

// Brings `state_dir` from schema `from` to schema `to` one step at a time,
// backing up version.toml first and recording each finished step. Takes no
// lock: the caller holds zorv.lock. Nothing happens when `from` >= `to`.
Result<void> migrate(const std::filesystem::path& state_dir, std::uint32_t from, std::uint32_t to);

// The schema step of opening a repository, under zorv.lock (5 s): load the
// record, refuse a schema newer than this build, migrate an older one, then
// stamp the record as opened by this release and save it. Returns the
// record as saved.
//
// With `read_only` (a command that only reads), the stamp is not needed:
// it is written only when the lock could be taken for writing, and failing
// to write it (a full disk, say) is not an error; a reader that may not
// write the lock file shares it or, when it cannot open it at all, takes
// none. A migration still needs write access: without the exclusive lock
// it fails saying so.
Result<RepoVersion> open_schema(const std::filesystem::path& state_dir, bool read_only = false);

// ---------------------------------------------------------------------------
// Doctor report

enum class CheckStatus { Pass, Fail, Warning };

std::string_view json_text(CheckStatus status);     // "pass", "fail", "warning"
std::string_view display_name(CheckStatus status);  // "Pass", "Fail", "Warning"
std::optional<CheckStatus> check_status_from_text(std::string_view text);

struct DoctorCheck {
  std::string name;
  CheckStatus status = CheckStatus::Pass;
  std::string message;

  bool operator==(const DoctorCheck&) const = default;
};

struct DoctorReport {
  std::vector<DoctorCheck> checks;  // always the ten checks, in fixed order
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t warnings = 0;

  // Examines `state_dir` read-only and without a lock; every problem found
  // becomes one check's result, so the run itself cannot fail.
  static DoctorReport run(const std::filesystem::path& state_dir);

  // Healthy means no check failed; warnings do not count against it.
  bool is_healthy() const { return failed == 0; }
};

// The files a killed seal, restore, convergence apply or git import left
// naming what it was doing, as "<workspace>/<file> (<what>)", sorted; the
// listing of workspaces is bounded.
std::vector<std::string> interrupted_writes(const std::filesystem::path& state_dir);

json::Json to_json(const DoctorCheck& check);
json::Json to_json(const DoctorReport& report);

}  // namespace zorv
