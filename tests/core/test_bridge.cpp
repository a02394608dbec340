/*
 * Pins the JSON form of the bridge records: the state kept in bridge.json and the status, import
 * and export reports. full_state() and kFullStateText hold the same record as a value and as text,
 * so writing, saving and loading are checked against one pair. Texts are compared whole, which
 * makes key order, indentation and left-out members part of the format. On the reading side, a
 * missing file, refused JSON and a path that cannot be read have three different outcomes.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <iterator>

#include "core/records/bridge.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using testing::TempDir;
using testing::read_text;
using testing::write_text;

std::string pretty(const json::Json& j) { return json::dump_pretty(j); }

// Sets all seven members, each to a different value, so that two members swapped by the writer or
// the reader show up in the text.
BridgeState full_state() {
  BridgeState s;
  s.last_imported_git_commit = "1111111111111111111111111111111111111111";
  s.last_imported_seal_id = "seal-import";
  s.imported_from_ref = "HEAD~1";
  s.last_exported_seal_id = "seal-export";
  s.exported_to_branch = "zorv/export";
  s.last_exported_git_commit = "2222222222222222222222222222222222222222";
  // 1735787045 seconds is 2025-01-02T03:04:05Z; the extra 250 ms must come out as ".250Z", so a
  // clock cut to whole seconds fails the comparison.
  s.last_sync_at = from_unix_seconds(1735787045) + std::chrono::milliseconds(250);
  return s;
}

constexpr const char* kFullStateText =
    "{\n"
    "  \"last_imported_git_commit\": \"1111111111111111111111111111111111111111\",\n"
    "  \"last_imported_seal_id\": \"seal-import\",\n"
    "  \"imported_from_ref\": \"HEAD~1\",\n"
    "  \"last_exported_seal_id\": \"seal-export\",\n"
    "  \"exported_to_branch\": \"zorv/export\",\n"
    "  \"last_exported_git_commit\": \"2222222222222222222222222222222222222222\",\n"
    "  \"last_sync_at\": \"2025-01-02T03:04:05.250Z\"\n"
    "}";

TEST(BridgeStateTest, WritesSevenKeysInOrderAndEmptyAsBraces) {
  EXPECT_EQ(pretty(to_json(full_state())), kFullStateText);
  EXPECT_EQ(pretty(to_json(BridgeState{})), "{}");

  // Unset members are left out rather than written as null, and setting one group does not bring
  // in keys of the other.
  BridgeState import_only;
  import_only.last_imported_git_commit = "c";
  import_only.last_imported_seal_id = "s";
  EXPECT_EQ(json::dump_compact(to_json(import_only)),
            R"({"last_imported_git_commit":"c","last_imported_seal_id":"s"})");
}

TEST(BridgeStateTest, RoundTripsThroughFileAtomically) {
  TempDir dir;
  const auto file = dir / "bridge.json";
  ASSERT_TRUE(full_state().save(file));
  EXPECT_EQ(read_text(file), kFullStateText);
  // The saved file must be the only entry in the directory; a temporary file left beside it would
  // make the count 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  auto back = BridgeState::load(file);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(pretty(to_json(*back)), kFullStateText);
  EXPECT_EQ(back->last_sync_at, full_state().last_sync_at);
}

// A missing file is a successful load of an empty record, unlike the directory in ReaderErrors,
// which is an Io error.
TEST(BridgeStateTest, MissingFileGivesEmptyRecord) {
  TempDir dir;
  auto s = BridgeState::load(dir / "bridge.json");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(pretty(to_json(*s)), "{}");
}

TEST(BridgeStateTest, UnknownKeyIsRefusedWithExpectedKeyList) {
  auto s = BridgeState::parse(R"({"last_imported_seal_id": "s", "note": "hand edit"})");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), ErrorKind::Json);
  // The key list follows the writing order. Columns count from 1: the 30 characters up to the
  // comma and one space put "note" with its quotes at 32 to 37, so the position is that of the
  // closing quote.
  EXPECT_EQ(s.error().message(),
            "JSON error: unknown field `note`, expected one of `last_imported_git_commit`, "
            "`last_imported_seal_id`, `imported_from_ref`, `last_exported_seal_id`, "
            "`exported_to_branch`, `last_exported_git_commit`, `last_sync_at` at line 1 column 37");

  // load() must pass the refusal on, not fall back to the empty record it gives for a missing
  // file.
  TempDir dir;
  write_text(dir / "bridge.json", R"({"note": 1})");
  auto loaded = BridgeState::load(dir / "bridge.json");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Json);
}

TEST(BridgeStateTest, ReaderErrors) {
  struct Case {
    const char* text;
    // Text the message must contain. An empty string is found in every message, so the case with
    // the unclosed object checks only the error kind.
    const char* message_part;
  };
  const Case cases[] = {
      {R"({"exported_to_branch": "a", "exported_to_branch": "b"})", "duplicate field `exported_to_branch`"},
      {R"({"last_sync_at": "not a time"})", "invalid value"},
      {R"({"last_imported_seal_id": 7})", "invalid type"},
      {R"("text")", "expected struct BridgeState"},
      {R"({"last_imported_seal_id": "s")", ""},
  };
  for (const auto& c : cases) {
    auto s = BridgeState::parse(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().kind(), ErrorKind::Json) << c.text;
    EXPECT_NE(s.error().message().find(c.message_part), std::string::npos) << s.error().message();
  }

  // An explicit null reads as an absent member, though the writer leaves such keys out.
  auto nulls = BridgeState::parse(R"({"imported_from_ref": null, "last_sync_at": null})");
  ASSERT_TRUE(nulls) << nulls.error().message();
  EXPECT_FALSE(nulls->imported_from_ref);
  EXPECT_FALSE(nulls->last_sync_at);

  TempDir dir;
  // A directory at the file's path exists but cannot be read as a file, which gives Io instead of
  // Json or an empty record.
  std::filesystem::create_directories(dir / "bridge.json");
  auto unreadable = BridgeState::load(dir / "bridge.json");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::Io);
}

TEST(BridgeReportTest, StatusOmitsAbsentSummaries) {
  EXPECT_EQ(pretty(to_json(BridgeStatus{})),
            "{\n  \"initialized\": false,\n  \"pending_export_count\": 0\n}");

  // An empty git_ref inside a summary is still written; only a whole summary that is absent drops
  // out.
  BridgeStatus s;
  s.initialized = true;
  s.last_import = ImportSummary{"c1", "", "s1"};
  s.pending_export_count = 2;
  EXPECT_EQ(json::dump_compact(to_json(s)),
            R"({"initialized":true,"last_import":{"git_commit":"c1","git_ref":"","seal_id":"s1"},"pending_export_count":2})");

  s.last_export = ExportSummary{"s2", "c2", "zorv/export"};
  EXPECT_EQ(pretty(to_json(s)),
            "{\n"
            "  \"initialized\": true,\n"
            "  \"last_import\": {\n"
            "    \"git_commit\": \"c1\",\n"
            "    \"git_ref\": \"\",\n"
            "    \"seal_id\": \"s1\"\n"
            "  },\n"
            "  \"last_export\": {\n"
            "    \"seal_id\": \"s2\",\n"
            "    \"git_commit\": \"c2\",\n"
            "    \"branch\": \"zorv/export\"\n"
            "  },\n"
            "  \"pending_export_count\": 2\n"
            "}");
}

// The two lists differ when empty: "skipped" disappears, while "exported" stays as [].
TEST(BridgeReportTest, ImportAndExportResults) {
  EXPECT_EQ(json::dump_compact(to_json(ImportResult{"abc", "main", "s1", 12, {}})),
            R"({"git_commit":"abc","git_ref":"main","seal_id":"s1","files_imported":12})");
  EXPECT_EQ(json::dump_compact(to_json(ImportResult{"abc", "main", "s1", 1, {"a/.git"}})),
            R"({"git_commit":"abc","git_ref":"main","seal_id":"s1","files_imported":1,"skipped":["a/.git"]})");

  EXPECT_EQ(json::dump_compact(to_json(ExportResult{"zorv/export", {}, 0})),
            R"({"branch":"zorv/export","exported":[],"seals_exported":0})");

  // The second seal has no agent, so its object ends at "summary" with no null.
  ExportResult r{"b", {{"s1", "c1", "first", std::string("bot")}, {"s2", "c2", "second", std::nullopt}}, 2};
  EXPECT_EQ(pretty(to_json(r)),
            "{\n"
            "  \"branch\": \"b\",\n"
            "  \"exported\": [\n"
            "    {\n"
            "      \"seal_id\": \"s1\",\n"
            "      \"git_commit\": \"c1\",\n"
            "      \"summary\": \"first\",\n"
            "      \"agent_id\": \"bot\"\n"
            "    },\n"
            "    {\n"
            "      \"seal_id\": \"s2\",\n"
            "      \"git_commit\": \"c2\",\n"
            "      \"summary\": \"second\"\n"
            "    }\n"
            "  ],\n"
            "  \"seals_exported\": 2\n"
            "}");
}

}  // namespace
}  // namespace zorv
