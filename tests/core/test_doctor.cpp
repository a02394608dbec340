/*
 * Runs DoctorReport::run on a state directory built on disk for each test and checks the status
 * and text of the checks it reports. The fixture lays down a healthy directory, a test then
 * removes or spoils part of it, and expect() runs the doctor again and compares one check looked
 * up by name. As each run sees the disk as it is at that moment, a test can walk through several
 * states in a row, and later steps build on files the earlier ones left. Other tests pin the
 * order, counts and JSON form of the whole report, and that a run creates no files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/store/index.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/maintenance/migrate.hpp"
#include "core/records/seal.hpp"
#include "core/records/spec.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::read_text;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// Goes through the real Spec type and to_json, so the content follows the format when fields
// change. The id also feeds the slug and title, which keeps two specs in one directory distinct.
std::string spec_json(const std::string& id) {
  return json::dump_pretty(to_json(Spec::with_slug(id, "slug-" + id, "Title " + id, "")));
}

// Of the arguments passed here only the text `seal {n}` varies, so n is what tells one generated
// seal from another.
std::string seal_json(int n) {
  Seal seal = Seal::create(std::nullopt, std::string(64, '0'), AgentIdentity{"agent-1", AgentType::Agent},
                           std::nullopt, TaskStatus::InProgress, {}, Verification{},
                           fmt::format("seal {}", n), {}, std::nullopt);
  return seal.to_pretty_json();
}

// A state directory as a fresh repository leaves it.
class DoctorTest : public ::testing::Test {
 protected:
  // Each directory named here must exist for the fresh-repository test to pass. create_directories
  // also makes the parents, so the last entry creates workspaces/main, where HEAD and index.json
  // are written below. A failed ASSERT in SetUp keeps the test body from running on a half-built
  // directory.
  void SetUp() override {
    for (const char* d : {"objects", "seals", "specs", "keys", "agents", "workspaces/main/heads"}) {
      fs::create_directories(dir / d);
    }
    write_text(dir / "keys" / ".master", std::string(32, 'k'));
    // An empty HEAD is enough for the workspace_layout check, which only has to find the file.
    write_text(dir / "workspaces" / "main" / "HEAD", "");
    ASSERT_TRUE(Index{}.save(dir / "workspaces" / "main" / "index.json"));
    ASSERT_TRUE(RepoVersion::create().save(dir));
  }

  // Returns a copy, because callers may pass a temporary report that is gone after the call.
  // ASSERT macros cannot be used in a function that returns a value, so an unknown name records a
  // failure and yields an empty check for the caller to go on with.
  DoctorCheck find(const DoctorReport& report, std::string_view name) {
    for (const DoctorCheck& c : report.checks) {
      if (c.name == name) return c;
    }
    ADD_FAILURE() << "no check " << name;
    return {};
  }

  // Runs the complete doctor on every call, so changes made to dir since the last call are seen.
  // The first expectation prints the actual message, which explains an unexpected status.
  void expect(std::string_view name, CheckStatus status, const std::string& message) {
    const DoctorCheck c = find(DoctorReport::run(dir), name);
    EXPECT_EQ(c.status, status) << name << ": " << c.message;
    EXPECT_EQ(c.message, message) << name;
  }

  // Must stay above dir: members are initialised in declaration order, and the path of dir is
  // built from tmp.
  TempDir tmp;
  fs::path dir = tmp / ".zorv";
};

TEST_F(DoctorTest, FreshRepositoryPassesAllTenInOrder) {
  const DoctorReport report = DoctorReport::run(dir);
  const json::Json j = to_json(report);
  // Pins the order of the checks, the order of the keys and the totals in one string. Two lines
  // use the raw-string delimiter x because their messages end in a parenthesis followed by a
  // quote, which would close a plain raw literal early.
  const std::string expected =
      R"({"checks":[)"
      R"({"name":"version_file","status":"pass","message":"version.toml exists and parses"},)"
      R"({"name":"schema_version","status":"pass","message":"schema version 3 is current"},)"
      R"({"name":"directories","status":"pass","message":"all expected directories present"},)"
      R"({"name":"index","status":"pass","message":"index.json exists and deserializes"},)"
      R"x({"name":"workspace_layout","status":"pass","message":"workspace layout is valid (main workspace present)"},)x"
      R"x({"name":"config","status":"pass","message":"no config.toml (using defaults)"},)x"
      R"({"name":"master_key","status":"pass","message":"master key present"},)"
      R"({"name":"specs","status":"pass","message":"0 spec file(s) OK"},)"
      R"({"name":"seals","status":"pass","message":"0 seal file(s) sampled, all OK"})"
      R"(,{"name":"agents","status":"pass","message":"agent records signed by the project key"})"
      R"(],"passed":10,"failed":0,"warnings":0})";
  EXPECT_EQ(json::dump_compact(j), expected);
  EXPECT_TRUE(report.is_healthy());
}

// A missing version.toml turns both version_file and schema_version into warnings, and the missing
// key fails master_key, so 10 checks split into 7 passed, 2 warnings and 1 failed.
TEST_F(DoctorTest, CountsFollowStatusesAndAFailureIsUnhealthy) {
  fs::remove(dir / "version.toml");
  fs::remove(dir / "keys" / ".master");
  const DoctorReport report = DoctorReport::run(dir);
  ASSERT_EQ(report.checks.size(), 10u);
  EXPECT_EQ(report.passed + report.warnings + report.failed, 10u) << json::dump_compact(to_json(report));
  EXPECT_EQ(report.passed, 7u) << json::dump_compact(to_json(report));
  EXPECT_EQ(report.warnings, 2u);
  EXPECT_EQ(report.failed, 1u);
  EXPECT_FALSE(report.is_healthy());
  // Index 6 is the seventh check in the fixed report order, so inserting a check before master_key
  // breaks this line.
  EXPECT_EQ(json::dump_compact(to_json(report.checks[6])),
            R"({"name":"master_key","status":"fail","message":"missing keys/.master"})");
}

TEST(CheckStatusText, Table) {
  for (auto [status, text, display] : {std::tuple{CheckStatus::Pass, "pass", "Pass"},
                                       std::tuple{CheckStatus::Fail, "fail", "Fail"},
                                       std::tuple{CheckStatus::Warning, "warning", "Warning"}}) {
    EXPECT_EQ(json_text(status), text);
    EXPECT_EQ(display_name(status), display);
    EXPECT_EQ(check_status_from_text(text), status);
  }
  // Parsing is case-sensitive and takes the JSON form, not the display form.
  EXPECT_FALSE(check_status_from_text("Pass"));
}

// Takes one version file through the states missing, older, newer, malformed and unreadable. An
// absent or older version only warns, while a newer or unusable one fails.
TEST_F(DoctorTest, VersionAndSchemaChecks) {
  fs::remove(dir / "version.toml");
  expect("version_file", CheckStatus::Warning, "missing .zorv/version.toml (pre-versioning repo)");
  expect("schema_version", CheckStatus::Warning, "no version file, cannot determine schema version");

  // Yields a complete record in which only the schema number varies, so the next steps test the
  // version comparison and not the parser.
  const auto record = [](int schema) {
    return fmt::format("schema_version = {}\ncreated_by = \"0.1.0\"\nlast_opened_by = \"0.1.0\"\n", schema);
  };
  // Schema 1 parses without trouble, so version_file passes and only the comparison 1 < 3 warns.
  write_text(dir / "version.toml", record(1));
  expect("version_file", CheckStatus::Pass, "version.toml exists and parses");
  expect("schema_version", CheckStatus::Warning, "schema version 1 is behind current (3), migration needed");

  // 4 > 3 is a failure and not a warning, since this binary does not support a layout newer than
  // its own.
  write_text(dir / "version.toml", record(4));
  expect("version_file", CheckStatus::Pass, "version.toml exists and parses");
  expect("schema_version", CheckStatus::Fail, "schema version 4 is newer than this binary supports (3)");

  // A bad record is reported by both checks, the second with the load error.
  write_text(dir / "version.toml", "schema_version = 2\nlast_opened_by = \"0.1.0\"\n");
  const DoctorReport report = DoctorReport::run(dir);
  const DoctorCheck file = find(report, "version_file");
  const DoctorCheck schema = find(report, "schema_version");
  EXPECT_EQ(file.status, CheckStatus::Fail);
  EXPECT_EQ(file.message, "version.toml is corrupt: missing field `created_by`");
  EXPECT_EQ(schema.status, CheckStatus::Fail);
  EXPECT_EQ(schema.message, "failed to read version: failed to parse version.toml: missing field `created_by`");

  // Present but unreadable is a failure, not a warning.
  fs::remove(dir / "version.toml");
  // A directory in place of the file exists but cannot be read as one, whatever rights the test
  // user has. The file had to be removed first, as create_directories does not replace it.
  fs::create_directories(dir / "version.toml");
  const DoctorReport unreadable = DoctorReport::run(dir);
  EXPECT_EQ(find(unreadable, "version_file").status, CheckStatus::Fail);
  // Only the prefix is compared, because the rest is the text of the underlying I/O error.
  EXPECT_TRUE(find(unreadable, "version_file").message.starts_with("version.toml is corrupt: I/O error: "));
  EXPECT_EQ(find(unreadable, "schema_version").status, CheckStatus::Fail);
}

TEST_F(DoctorTest, MissingDirectoriesAndMasterKey) {
  fs::remove_all(dir / "keys");
  fs::remove_all(dir / "agents");
  expect("directories", CheckStatus::Fail, "missing directories: keys, agents");
  expect("master_key", CheckStatus::Fail, "missing keys/.master");

  // A regular file under an expected name counts as a missing directory, so the message stays the
  // same.
  write_text(dir / "agents", "a file, not a directory");
  expect("directories", CheckStatus::Fail, "missing directories: keys, agents");
}

TEST_F(DoctorTest, IndexAndWorkspaceLayout) {
  const fs::path main = dir / "workspaces" / "main";
  fs::remove_all(main);
  // Recreated empty, so that the layout check gets past the directory itself and lists what is
  // absent inside it.
  fs::create_directories(main);
  expect("workspace_layout", CheckStatus::Fail, "main workspace missing: index.json, HEAD, heads/");
  expect("index", CheckStatus::Fail, "missing index.json (checked workspaces/main/ and root)");

  // A schema 1 layout still passes the index check through the top-level file.
  ASSERT_TRUE(Index{}.save(dir / "index.json"));
  expect("index", CheckStatus::Pass, "index.json exists and deserializes");
  write_text(dir / "index.json", "{not json");
  const DoctorCheck corrupt = find(DoctorReport::run(dir), "index");
  EXPECT_EQ(corrupt.status, CheckStatus::Fail);
  EXPECT_TRUE(corrupt.message.starts_with("index.json is corrupt: JSON error: ")) << corrupt.message;

  // The workspace index wins over the top-level one when both exist.
  ASSERT_TRUE(Index{}.save(main / "index.json"));
  // The top-level index.json is still corrupt here, so a pass shows that the workspace copy was
  // the one read.
  expect("index", CheckStatus::Pass, "index.json exists and deserializes");
  // With index.json saved and HEAD written, heads/ is the only one left of the three missing
  // entries.
  write_text(main / "HEAD", "");
  expect("workspace_layout", CheckStatus::Fail, "main workspace missing: heads/");

  // From here the message names the outermost level that is missing: first main/, then workspaces/
  // itself.
  fs::remove_all(main);
  expect("workspace_layout", CheckStatus::Fail, "missing .zorv/workspaces/main/ directory");
  fs::remove_all(dir / "workspaces");
  expect("workspace_layout", CheckStatus::Fail, "missing .zorv/workspaces/ directory");
}

TEST_F(DoctorTest, ConfigIsLoadedOnlyWhenPresent) {
  write_text(dir / "settings.json", "{\"enforce_scope\":true}");
  expect("config", CheckStatus::Pass, "no config.toml (using defaults)");
  EXPECT_FALSE(fs::exists(dir / "config.toml"));  // the doctor never migrates settings.json

  write_text(dir / "config.toml", "[output]\nformat = \"json\"\n");
  expect("config", CheckStatus::Pass, "config.toml exists and parses");

  // The table header is never closed, so the file is present but does not parse.
  write_text(dir / "config.toml", "[output\n");
  const DoctorCheck c = find(DoctorReport::run(dir), "config");
  EXPECT_EQ(c.status, CheckStatus::Fail);
  EXPECT_TRUE(c.message.starts_with("config.toml is corrupt: failed to parse project config: ")) << c.message;
}

TEST_F(DoctorTest, SpecFiles) {
  write_text(dir / "specs" / "aaaaaaaaaaaa.json", spec_json("aaaaaaaaaaaa"));
  write_text(dir / "specs" / "bbbbbbbbbbbb.json", spec_json("bbbbbbbbbbbb"));
  write_text(dir / "specs" / "notes.txt", "not a spec");
  // Broken content in a file that does not end in .json must not matter: neither this one nor
  // notes.txt is counted.
  write_text(dir / "specs" / "spec.json.bak", "{");
  expect("specs", CheckStatus::Pass, "2 spec file(s) OK");

  // Cut-off JSON: the total rises to 3, of which 1 fails.
  write_text(dir / "specs" / "cccccccccccc.json", "{\"id\": ");
  expect("specs", CheckStatus::Fail, "1/3 spec file(s) failed to deserialize");
  // A .json entry that cannot be read counts as failed.
  fs::create_directories(dir / "specs" / "dddddddddddd.json");
  expect("specs", CheckStatus::Fail, "2/4 spec file(s) failed to deserialize");

  fs::remove_all(dir / "specs");
  expect("specs", CheckStatus::Warning, "specs directory missing");
}

TEST_F(DoctorTest, SealSample) {
  for (int i = 0; i < 3; ++i) write_text(dir / "seals" / fmt::format("s{}.json", i), seal_json(i));
  // Valid JSON but an array, so it fails as a seal and not as JSON. With 4 files, fewer than the
  // 50 the sample can hold, the bad one is sure to be included.
  write_text(dir / "seals" / "bad.json", "[]");
  expect("seals", CheckStatus::Fail, "1/4 sampled seal file(s) failed to deserialize");

  fs::remove_all(dir / "seals");
  expect("seals", CheckStatus::Warning, "seals directory missing");

  // 120 files are capped at a sample of 50. All of them are valid, so the result does not depend
  // on which ones are picked. The directory was removed above, so write_text has to create it
  // again.
  for (int i = 0; i < 120; ++i) write_text(dir / "seals" / fmt::format("s{:03}.json", i), seal_json(i));
  expect("seals", CheckStatus::Pass, "50 seal file(s) sampled, all OK");
}

// Removes what a repair would restore and adds a settings.json that a migration would convert,
// then checks that the run did neither and left no lock file.
TEST_F(DoctorTest, ReadsWithoutChangingAnything) {
  fs::remove(dir / "version.toml");
  fs::remove_all(dir / "workspaces");
  write_text(dir / "settings.json", "{}");
  DoctorReport::run(dir);
  EXPECT_FALSE(fs::exists(dir / "version.toml"));
  EXPECT_FALSE(fs::exists(dir / "workspaces"));
  EXPECT_FALSE(fs::exists(dir / "config.toml"));
  EXPECT_FALSE(fs::exists(dir / "zorv.lock"));
}

}  // namespace
}  // namespace zorv
