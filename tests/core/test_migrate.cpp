/*
 * Checks how a repository's on-disk schema is recorded and brought up to date. A version record is
 * written to and read from version.toml; migrate runs numbered steps between two schemas, and
 * open_schema adds the lock, the newer-schema refusal and the last-opened stamp. The fixture gives
 * each test a fresh .zorv directory, which the test fills with one layout before running the code
 * and comparing files byte for byte. Progress lines on standard error are captured, because they
 * show which steps ran and in what order.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/store/index.hpp"
#include "core/foundation/lock.hpp"
#include "core/maintenance/migrate.hpp"
#include "core/records/agent.hpp"
#include "core/store/crypto.hpp"
#include "core/store/keystore.hpp"
#include "core/foundation/timeutil.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::read_text;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// The two ids differ so that a HEAD written where a spec head belongs, or the reverse, fails a
// comparison.
const std::string kHeadId(64, 'a');
const std::string kSpecHeadId(64, 'b');

// The schema number varies; the versions and times stay fixed at old values. A test can therefore
// tell a field carried over (0.0.9, 2025) from one stamped by the running code (0.1.0, now).
std::string record_text(std::uint32_t schema) {
  return fmt::format(
      "schema_version = {}\ncreated_by = \"0.0.9\"\nlast_opened_by = \"0.0.9\"\n"
      "created_at = \"2025-01-02T03:04:05Z\"\nlast_opened_at = \"2025-01-02T03:04:05Z\"\n",
      schema);
}

// Takes the expected bytes from Index's own save, so the migration tests do not repeat the index
// format. The text is read into the result before the temporary directory goes out of scope.
std::string empty_index_text() {
  TempDir tmp;
  EXPECT_TRUE(Index{}.save(tmp / "index.json"));
  return read_text(tmp / "index.json");
}

// Gives each test its own repository directory with no version.toml in it, so a test that writes
// no record starts at schema 0.
class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir); }

  // EXPECT does not stop the test, so the last line must not dereference a failed or empty result;
  // it falls back to a default record after the failure is reported.
  RepoVersion load_record() {
    auto r = RepoVersion::load(dir);
    EXPECT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : RepoVersion{};
  }

  // Runs `fn` and returns what it wrote to standard error.
  template <class Fn>
  std::string stderr_of(Fn fn) {
    ::testing::internal::CaptureStderr();
    // An ASSERT inside the lambda returns from the lambda alone, so the capture is still ended
    // below and the calling test goes on.
    fn();
    return ::testing::internal::GetCapturedStderr();
  }

  // Declaration order matters: dir is initialised from tmp and ws from dir.
  TempDir tmp;
  fs::path dir = tmp / ".zorv";
  fs::path ws = dir / "workspaces" / "main";
};

// --- the record and its file ---

TEST_F(MigrateTest, RecordTextIsExactAndRoundTrips) {
  RepoVersion v;
  v.schema_version = 2;
  v.created_by = "0.1.0";
  // The quotes make the writer escape a value, and the load below must undo it.
  v.last_opened_by = "0.1.\"0\"";
  // One time has milliseconds and the other does not: the text must show .120 for the first and no
  // fraction for the second.
  v.created_at = *parse_rfc3339("2026-01-02T03:04:05.120Z");
  v.last_opened_at = *parse_rfc3339("2026-01-02T03:04:06Z");
  ASSERT_TRUE(v.save(dir));
  EXPECT_EQ(read_text(dir / "version.toml"),
            "schema_version = 2\ncreated_by = \"0.1.0\"\nlast_opened_by = \"0.1.\\\"0\\\"\"\n"
            "created_at = \"2026-01-02T03:04:05.120Z\"\nlast_opened_at = \"2026-01-02T03:04:06Z\"\n");
  // Nothing may remain under the temporary name after a successful save.
  EXPECT_FALSE(fs::exists(dir / "version.tmp"));
  EXPECT_EQ(load_record(), v);

  // Times that are not set leave their lines out altogether, and loading gives them back as unset.
  v.created_at.reset();
  v.last_opened_at.reset();
  ASSERT_TRUE(v.save(dir));
  EXPECT_EQ(read_text(dir / "version.toml"),
            "schema_version = 2\ncreated_by = \"0.1.0\"\nlast_opened_by = \"0.1.\\\"0\\\"\"\n");
  EXPECT_EQ(load_record(), v);

  // The byte 0xff cannot occur in UTF-8, so serializing has to fail and the error must reach the
  // caller.
  v.created_by = "\xff";
  auto bad = v.save(dir);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed to serialize version.toml: ")) << bad.error().message();
}

TEST_F(MigrateTest, CreateIsCurrentWithOneInstant) {
  const RepoVersion v = RepoVersion::create();
  EXPECT_EQ(v.schema_version, 3u);
  EXPECT_EQ(v.created_by, "0.1.0");
  EXPECT_EQ(v.last_opened_by, "0.1.0");
  ASSERT_TRUE(v.created_at);
  // Two separate clock readings would usually differ, so equality shows that one instant fills
  // both fields.
  EXPECT_EQ(v.created_at, v.last_opened_at);
}

TEST_F(MigrateTest, LoadRules) {
  // A missing file is a success that holds no record. Callers must tell this apart from an error,
  // since it stands for schema 0 when opening.
  auto none = RepoVersion::load(dir);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // An unknown key is ignored and both times may be absent; the number and the two version strings
  // are required.
  write_text(dir / "version.toml", "schema_version = 1\ncreated_by = \"a\"\nlast_opened_by = \"b\"\nextra = 5\n");
  const RepoVersion v = load_record();
  EXPECT_EQ(v.schema_version, 1u);
  EXPECT_EQ(v.created_by, "a");
  EXPECT_EQ(v.last_opened_by, "b");
  EXPECT_FALSE(v.created_at);
  EXPECT_FALSE(v.last_opened_at);

  // The first three each lack one required key. Then come a repeated key, a negative number,
  // 4294967296 (one more than 32 unsigned bits hold), wrong value types, a time that does not
  // parse, a bare TOML date-time where a string is expected, and text that is not TOML.
  const std::vector<std::string> bad = {
      "created_by = \"a\"\nlast_opened_by = \"b\"\n",
      "schema_version = 1\nlast_opened_by = \"b\"\n",
      "schema_version = 1\ncreated_by = \"a\"\n",
      "schema_version = 1\nschema_version = 2\ncreated_by = \"a\"\nlast_opened_by = \"b\"\n",
      "schema_version = -1\ncreated_by = \"a\"\nlast_opened_by = \"b\"\n",
      "schema_version = 4294967296\ncreated_by = \"a\"\nlast_opened_by = \"b\"\n",
      "schema_version = \"2\"\ncreated_by = \"a\"\nlast_opened_by = \"b\"\n",
      "schema_version = 1\ncreated_by = 3\nlast_opened_by = \"b\"\n",
      "schema_version = 1\ncreated_by = \"a\"\nlast_opened_by = \"b\"\ncreated_at = \"yesterday\"\n",
      "schema_version = 1\ncreated_by = \"a\"\nlast_opened_by = \"b\"\ncreated_at = 2025-01-01T00:00:00Z\n",
      "this is not toml",
  };
  for (const std::string& text : bad) {
    write_text(dir / "version.toml", text);
    auto r = RepoVersion::load(dir);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), ErrorKind::Other) << text;
    EXPECT_TRUE(r.error().message().starts_with("failed to parse version.toml: ")) << r.error().message();
  }

  // A directory under the file's name exists but cannot be read as a file. That must be an Io
  // error, neither "no record" nor a parse failure.
  fs::remove(dir / "version.toml");
  fs::create_directories(dir / "version.toml");
  auto unreadable = RepoVersion::load(dir);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::Io);
}

// --- migration steps ---

TEST_F(MigrateTest, FromSchemaZeroBuildsTheCurrentLayout) {
  // With no record on disk, both steps run in turn and each prints its line.
  const std::string err = stderr_of([&] { ASSERT_TRUE(migrate(dir, 0, 2)); });
  EXPECT_EQ(err,
            "zorv: migrating .zorv schema v0 \u2192 v1\n"
            "zorv: migrating .zorv schema v1 \u2192 v2\n");
  // There was no version.toml to copy, so a backup would have nothing to hold.
  EXPECT_FALSE(fs::exists(dir / "version.toml.bak"));
  for (const char* d : {"objects", "seals", "specs", "keys", "agents", "proposals", "security", "security/events"}) {
    EXPECT_TRUE(fs::is_directory(dir / d)) << d;
  }
  // Step 1 puts an empty HEAD at the top level and step 2 moves it under workspaces/main, so the
  // top level must end without it.
  EXPECT_FALSE(fs::exists(dir / "heads"));
  EXPECT_FALSE(fs::exists(dir / "HEAD"));
  EXPECT_TRUE(fs::is_directory(ws / "heads"));
  EXPECT_EQ(read_text(ws / "HEAD"), "");
  EXPECT_EQ(read_text(ws / "index.json"), empty_index_text());
  EXPECT_FALSE(fs::exists(dir / "config.toml"));

  const RepoVersion v = load_record();
  // The run stops at the requested schema 2, although a record from create() would carry 3.
  EXPECT_EQ(v.schema_version, 2u);
  EXPECT_EQ(v.created_by, "0.1.0");
  EXPECT_EQ(v.last_opened_by, "0.1.0");
  EXPECT_TRUE(v.last_opened_at);
}

TEST_F(MigrateTest, SchemaOneStateMovesIntoMainWorkspace) {
  write_text(dir / "version.toml", record_text(1));
  // The text is compared exactly below, so the index must be carried over as bytes and not parsed
  // and written again.
  write_text(dir / "index.json", "{\"entries\":{}}");
  write_text(dir / "HEAD", kHeadId);
  write_text(dir / "heads" / "spec1", kSpecHeadId);

  const std::string err = stderr_of([&] { ASSERT_TRUE(migrate(dir, 1, 2)); });
  EXPECT_EQ(err, "zorv: migrating .zorv schema v1 \u2192 v2\n");
  // The backup is taken before the first step, so it still says schema 1.
  EXPECT_EQ(read_text(dir / "version.toml.bak"), record_text(1));
  EXPECT_EQ(read_text(ws / "index.json"), "{\"entries\":{}}");
  EXPECT_EQ(read_text(ws / "HEAD"), kHeadId);
  EXPECT_EQ(read_text(ws / "heads" / "spec1"), kSpecHeadId);
  // The sources must be gone, and the heads directory with them once it is empty: the state is
  // moved, not duplicated.
  EXPECT_FALSE(fs::exists(dir / "index.json"));
  EXPECT_FALSE(fs::exists(dir / "HEAD"));
  EXPECT_FALSE(fs::exists(dir / "heads"));

  const RepoVersion v = load_record();
  EXPECT_EQ(v.schema_version, 2u);
  EXPECT_EQ(v.created_by, "0.0.9");  // kept from the old record
  EXPECT_EQ(v.created_at, parse_rfc3339("2025-01-02T03:04:05Z"));
  EXPECT_EQ(v.last_opened_by, "0.1.0");
}

TEST_F(MigrateTest, SchemaOneWithoutIndexOrHeadGetsEmptyOnes) {
  // Neither index.json nor HEAD exists here. The workspace must still end up with both, or it
  // would be incomplete.
  write_text(dir / "version.toml", record_text(1));
  stderr_of([&] { ASSERT_TRUE(migrate(dir, 1, 2)); });
  EXPECT_EQ(read_text(ws / "index.json"), empty_index_text());
  EXPECT_EQ(read_text(ws / "HEAD"), "");
}

TEST_F(MigrateTest, HeadsSubdirectoryStaysAndFilesMove) {
  write_text(dir / "version.toml", record_text(1));
  write_text(dir / "heads" / "spec1", kSpecHeadId);
  // A directory among the spec heads is not itself a spec head. It stays with its content, which
  // keeps the old heads directory alive, and the step still counts as done.
  write_text(dir / "heads" / "nested" / "x", "keep");
  stderr_of([&] { ASSERT_TRUE(migrate(dir, 1, 2)); });
  EXPECT_EQ(read_text(ws / "heads" / "spec1"), kSpecHeadId);
  EXPECT_FALSE(fs::exists(dir / "heads" / "spec1"));
  EXPECT_EQ(read_text(dir / "heads" / "nested" / "x"), "keep");
  EXPECT_EQ(load_record().schema_version, 2u);
}

TEST_F(MigrateTest, StepOneWritesEmptyConfigOnlyBesideSettings) {
  write_text(dir / "settings.json", "{\"enforce_scope\":true}");
  // Stopping at 1 shows the first step by itself: settings.json brings an empty config.toml and
  // keeps its own text.
  stderr_of([&] { ASSERT_TRUE(migrate(dir, 0, 1)); });
  EXPECT_EQ(read_text(dir / "config.toml"), "");
  EXPECT_EQ(read_text(dir / "settings.json"), "{\"enforce_scope\":true}");
  EXPECT_EQ(load_record().schema_version, 1u);

  // A second repository is needed because the first now has a config.toml. One that already exists
  // keeps its text.
  TempDir other;
  const fs::path d2 = other / ".zorv";
  write_text(d2 / "settings.json", "{}");
  write_text(d2 / "config.toml", "[output]\nformat = \"json\"\n");
  stderr_of([&] { ASSERT_TRUE(migrate(d2, 0, 1)); });
  EXPECT_EQ(read_text(d2 / "config.toml"), "[output]\nformat = \"json\"\n");
  EXPECT_EQ(read_text(d2 / "settings.json"), "{}");
}

TEST_F(MigrateTest, NothingToDoWritesNothing) {
  write_text(dir / "version.toml", record_text(2));
  // Equal schemas and a start above the target both succeed without doing anything; 3 to 2 is not
  // a downgrade.
  for (auto [from, to] : {std::pair{2u, 2u}, std::pair{3u, 2u}}) {
    const std::string err = stderr_of([&] { ASSERT_TRUE(migrate(dir, from, to)); });
    EXPECT_EQ(err, "");
  }
  EXPECT_FALSE(fs::exists(dir / "version.toml.bak"));
  EXPECT_EQ(read_text(dir / "version.toml"), record_text(2));
}

TEST_F(MigrateTest, UnknownStepFailsAfterItsLine) {
  write_text(dir / "version.toml", record_text(3));
  Result<void> r;
  // No step leads from 3 to 4. The progress line comes before the step is looked up, so it appears
  // although the step fails, and the record stays at 3.
  const std::string err = stderr_of([&] { r = migrate(dir, 3, 4); });
  EXPECT_EQ(err, "zorv: migrating .zorv schema v3 \u2192 v4\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unknown migration step: v3 \u2192 v4");
  EXPECT_EQ(load_record().schema_version, 3u);
}

TEST_F(MigrateTest, FailedBackupStopsBeforeAnyStep) {
  write_text(dir / "version.toml", record_text(1));
  write_text(dir / "index.json", "{\"entries\":{}}");
  // The directory makes the backup copy fail. Nothing may be changed without that copy, so the old
  // record, the index and the missing workspace are all checked.
  write_text(dir / "version.toml.bak" / "blocker", "");  // a directory where the copy goes
  Result<void> r;
  const std::string err = stderr_of([&] { r = migrate(dir, 1, 2); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  // No progress line means the backup is attempted before the first step is announced.
  EXPECT_EQ(err, "");
  EXPECT_EQ(read_text(dir / "version.toml"), record_text(1));
  EXPECT_TRUE(fs::exists(dir / "index.json"));
  EXPECT_FALSE(fs::exists(ws));
}

TEST_F(MigrateTest, FailedStepKeepsLastFinishedStepAndNextOpenResumes) {
  // A plain file here lets step 1 succeed and makes step 2 fail, because workspaces/main cannot be
  // created beneath it.
  write_text(dir / "workspaces", "a file where the workspaces directory belongs");
  Result<RepoVersion> r;
  stderr_of([&] { r = open_schema(dir); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  // The record is saved after each finished step, not once at the end, so it says 1 and not 0.
  EXPECT_EQ(load_record().schema_version, 1u);
  EXPECT_TRUE(fs::exists(dir / "HEAD"));

  fs::remove(dir / "workspaces");
  const std::string err = stderr_of([&] { r = open_schema(dir); });
  ASSERT_TRUE(r) << r.error().message();
  // The second open starts from the recorded 1: step 1 is not announced again.
  EXPECT_EQ(err,
            "zorv: migrating .zorv schema v1 \u2192 v2\n"
            "zorv: migrating .zorv schema v2 \u2192 v3\n");
  EXPECT_EQ(load_record().schema_version, 3u);
  EXPECT_EQ(read_text(ws / "HEAD"), "");
}

// An earlier run moved the index and stopped before HEAD and the spec heads:
// the next open must finish those moves, not mark the step done and leave a
// workspace without a HEAD.
TEST_F(MigrateTest, InterruptedWorkspaceStepIsFinished) {
  // Leaves the step halfway: the index is already in the workspace, HEAD and spec1 are still at
  // the top, and spec2 is in both places with equal content.
  write_text(dir / "version.toml", record_text(1));
  write_text(ws / "index.json", "{\"entries\":{}}");
  write_text(dir / "HEAD", kHeadId);
  write_text(dir / "heads" / "spec1", kSpecHeadId);
  write_text(dir / "heads" / "spec2", kHeadId);
  write_text(ws / "heads" / "spec2", kHeadId);  // copied, source not yet removed

  Result<RepoVersion> r;
  stderr_of([&] { r = open_schema(dir); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->schema_version, 3u);
  EXPECT_EQ(read_text(ws / "HEAD"), kHeadId);
  EXPECT_EQ(read_text(ws / "heads" / "spec1"), kSpecHeadId);
  EXPECT_EQ(read_text(ws / "heads" / "spec2"), kHeadId);
  EXPECT_EQ(read_text(ws / "index.json"), "{\"entries\":{}}");
  // The leftover spec2 source must be removed too; otherwise heads could not go away.
  EXPECT_FALSE(fs::exists(dir / "HEAD"));
  EXPECT_FALSE(fs::exists(dir / "heads"));
}

// Finishing an interrupted run never overwrites workspace state that differs
// from what is left at the top: that may be the only copy of a moved HEAD.
TEST_F(MigrateTest, FinishingNeverOverwritesWorkspaceState) {
  // A schema 2 layout whose version.toml was lost: step 1 adds an empty
  // top-level HEAD, which must not replace the real one.
  write_text(ws / "index.json", "{\"entries\":{}}");
  // This id exists nowhere else in the test's files, so replacing it with the empty HEAD from step
  // 1 would lose it.
  write_text(ws / "HEAD", kHeadId);
  write_text(ws / "heads" / "spec1", kSpecHeadId);
  // Differs from the workspace index, so neither file can stand in for the other.
  write_text(dir / "index.json", "{\"entries\":{\"other\":{\"hash\":\"x\",\"size\":1}}}");

  Result<RepoVersion> r;
  stderr_of([&] { r = open_schema(dir); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(read_text(ws / "HEAD"), kHeadId);
  EXPECT_EQ(read_text(ws / "heads" / "spec1"), kSpecHeadId);
  EXPECT_EQ(read_text(ws / "index.json"), "{\"entries\":{}}");
  // The differing top-level index is left alone rather than lost.
  EXPECT_TRUE(fs::exists(dir / "index.json"));
  EXPECT_EQ(load_record().schema_version, 3u);
}

// Step 3 signs what the older release wrote unsigned, and nothing else: a
// signed record, sound or changed by hand, keeps its bytes. Without the
// project key the records stay as they are and the step still completes.
TEST_F(MigrateTest, SchemaThreeSignsOnlyUnsignedAgentRecords) {
  // Builds the file text of an agent record with or without a signature, so the tests can compare
  // whole files afterwards.
  const auto record = [](const std::string& id, std::optional<std::string> signature) {
    RegisteredAgent agent;
    agent.agent_id = id;
    agent.public_key = std::string(64, 'c');
    agent.registered_by = "old";
    agent.signature = std::move(signature);
    return *json::checked_dump_pretty(to_json(agent));
  };
  const fs::path agents = dir / "agents";
  // The signature is a filler that does not come from signing this record. Signing over it would
  // hide that the record had been changed.
  const std::string tampered = record("tampered", std::string(128, 'd'));
  write_text(agents / "tampered.json", tampered);
  write_text(agents / "old.json", record("old", std::nullopt));
  // The id inside is "other" while the file is called misnamed. Such a record must stay unsigned
  // even when the project key is there.
  write_text(agents / "misnamed.json", record("other", std::nullopt));

  // No project key yet: the step completes and leaves every record alone.
  write_text(dir / "version.toml", record_text(2));
  std::string err = stderr_of([&] { ASSERT_TRUE(migrate(dir, 2, 3)); });
  EXPECT_TRUE(err.find("zorv: agent records left unsigned: ") != std::string::npos) << err;
  EXPECT_EQ(load_record().schema_version, 3u);
  EXPECT_FALSE(RegisteredAgent::parse(read_text(agents / "old.json"))->signature);

  fs::create_directories(dir / "keys");
  const KeyStore keys(dir / "keys");
  ASSERT_TRUE(keys.ensure_master_key());
  const KeyPair project = generate_keypair();
  ASSERT_TRUE(keys.store_agent_key(kProjectKeyAgent, project.signing_key, project.public_key));
  // The first run left the record at 3. Setting it back to 2 makes step 3 run again, now with a
  // key.
  write_text(dir / "version.toml", record_text(2));
  err = stderr_of([&] { ASSERT_TRUE(migrate(dir, 2, 3)); });
  // An exact match also shows that the note about unsigned records is gone.
  EXPECT_EQ(err, "zorv: migrating .zorv schema v2 \u2192 v3\n");
  auto old = RegisteredAgent::parse(read_text(agents / "old.json"));
  ASSERT_TRUE(old);
  // The signature must verify with the project's public key; the mere presence of one would prove
  // less.
  EXPECT_EQ(check_record_signature(*old, project.public_key), RecordSignature::Signed);
  EXPECT_EQ(old->registered_by, "old");
  EXPECT_EQ(read_text(agents / "tampered.json"), tampered);
  EXPECT_FALSE(RegisteredAgent::parse(read_text(agents / "misnamed.json"))->signature);
}

// --- the open sequence ---

TEST_F(MigrateTest, OpenAtCurrentSchemaOnlyStamps) {
  write_text(dir / "version.toml", record_text(3));
  Result<RepoVersion> r;
  const std::string err = stderr_of([&] { r = open_schema(dir); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(err, "");
  // Neither a backup nor a workspace appears: at the current schema, opening does not fill in a
  // missing layout.
  EXPECT_FALSE(fs::exists(dir / "version.toml.bak"));
  EXPECT_FALSE(fs::exists(ws));
  const RepoVersion v = load_record();
  // The record handed back is the same as the one saved, including the new stamp.
  EXPECT_EQ(v, *r);
  EXPECT_EQ(v.schema_version, 3u);
  EXPECT_EQ(v.created_by, "0.0.9");
  EXPECT_EQ(v.created_at, parse_rfc3339("2025-01-02T03:04:05Z"));
  EXPECT_EQ(v.last_opened_by, "0.1.0");
  EXPECT_GT(*v.last_opened_at, *parse_rfc3339("2025-01-02T03:04:05Z"));
}

TEST_F(MigrateTest, OpenRefusesNewerSchemaAndBadRecordUntouched) {
  // One above the supported 3. The file is compared afterwards because stamping it would rewrite a
  // record this code may not fully understand.
  write_text(dir / "version.toml", record_text(4));
  auto r = open_schema(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "this repo uses schema version 4, but this binary only supports up to 3 \u2014 please update zorv");
  EXPECT_EQ(read_text(dir / "version.toml"), record_text(4));

  // A record that exists but lacks required keys is an error. Treating it as absent would run the
  // migration from schema 0 over existing data, which the missing objects directory rules out.
  write_text(dir / "version.toml", "schema_version = 1\n");
  r = open_schema(dir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to parse version.toml: "));
  EXPECT_FALSE(fs::exists(dir / "version.toml.bak"));
  EXPECT_FALSE(fs::exists(dir / "objects"));
}

TEST_F(MigrateTest, OpenWaitsForRepositoryLock) {
  write_text(dir / "version.toml", record_text(3));
  // The lock is held for the rest of the test, so the open has to give up. The unchanged record
  // shows that the lock is needed before the stamp is written.
  auto held = RepoLock::acquire_named(dir, "zorv.lock", std::chrono::seconds(1));
  ASSERT_TRUE(held);
  auto r = open_schema(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::LockTimeout);
  EXPECT_EQ(read_text(dir / "version.toml"), record_text(3));
}

}  // namespace
}  // namespace zorv
