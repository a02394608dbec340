#include <gtest/gtest.h>

#include <chrono>

#include "core/jsonio.hpp"
#include "core/remote.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using testing::TempDir;
using testing::read_text;
using testing::write_text;

Timestamp at(std::int64_t secs, std::int64_t nanos = 0) {
  return from_unix_seconds(secs) + std::chrono::nanoseconds(nanos);
}

std::string pretty(const json::Json& j) { return json::dump_pretty(j); }

// ---------------------------------------------------------------------------
// RemoteConfig

TEST(RemoteConfigTest, WritesRemotesByNameInByteOrder) {
  RemoteConfig config;
  config.remotes["zeta"] = RemoteEntry{"/srv/zeta"};
  config.remotes["alpha"] = RemoteEntry{"../alpha"};
  config.remotes["Beta"] = RemoteEntry{"b"};  // upper case sorts before lower case
  EXPECT_EQ(pretty(to_json(config)),
            "{\n"
            "  \"remotes\": {\n"
            "    \"Beta\": {\n"
            "      \"path\": \"b\"\n"
            "    },\n"
            "    \"alpha\": {\n"
            "      \"path\": \"../alpha\"\n"
            "    },\n"
            "    \"zeta\": {\n"
            "      \"path\": \"/srv/zeta\"\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(RemoteConfigTest, EmptyObjectReadsAsNoRemotesAndWritesEmptyMap) {
  auto config = RemoteConfig::parse("{}");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_TRUE(config->remotes.empty());
  EXPECT_EQ(pretty(to_json(*config)), "{\n  \"remotes\": {}\n}");
}

TEST(RemoteConfigTest, ReaderSkipsUnknownKeysAtEveryLevel) {
  auto config = RemoteConfig::parse(
      R"({"version": 3, "remotes": {"origin": {"path": "/r", "kind": "dir", "extra": {"a": 1}}}, "z": null})");
  ASSERT_TRUE(config) << config.error().message();
  ASSERT_EQ(config->remotes.size(), 1u);
  EXPECT_EQ(config->remotes.at("origin").path, "/r");
}

TEST(RemoteConfigTest, RemoteNameGivenTwiceKeepsLastEntry) {
  auto config = RemoteConfig::parse(R"({"remotes": {"o": {"path": "/first"}, "o": {"path": "/second"}}})");
  ASSERT_TRUE(config) << config.error().message();
  ASSERT_EQ(config->remotes.size(), 1u);
  EXPECT_EQ(config->remotes.at("o").path, "/second");
}

TEST(RemoteConfigTest, MalformedRecordsFailWithJsonKind) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  const Case cases[] = {
      {R"({"remotes": {"o": {"url": "/x"}}})", "missing field `path`"},
      {R"({"remotes": {"o": {"path": "/a", "path": "/b"}}})", "duplicate field `path`"},
      {R"({"remotes": {}, "remotes": {}})", "duplicate field `remotes`"},
      {R"({"remotes": []})", "invalid type"},
      {R"({"remotes": {"o": {"path": 5}}})", "invalid type"},
      {R"({"remotes": {"o": "/x"}})", "expected struct RemoteEntry"},
      {R"([])", "expected struct RemoteConfig"},
      {R"({"remotes": {})", ""},  // truncated
  };
  for (const auto& c : cases) {
    auto config = RemoteConfig::parse(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().kind(), ErrorKind::Json) << c.text;
    EXPECT_NE(config.error().message().find(c.message_part), std::string::npos)
        << c.text << " -> " << config.error().message();
  }
}

TEST(RemoteConfigTest, MissingPathNamesFieldWithPosition) {
  auto config = RemoteConfig::parse("{\"remotes\": {\"o\": {}}}");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "JSON error: missing field `path` at line 1 column 20");
}

TEST(RemoteConfigTest, LoadAndSaveInPlace) {
  TempDir dir;
  const auto file = dir / "config.json";

  auto missing = RemoteConfig::load(file);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_TRUE(missing->remotes.empty());

  RemoteConfig config;
  config.remotes["origin"] = RemoteEntry{"/srv/origin"};
  ASSERT_TRUE(config.save(file));
  EXPECT_EQ(read_text(file), "{\n  \"remotes\": {\n    \"origin\": {\n      \"path\": \"/srv/origin\"\n    }\n  }\n}");
  // Written in place: no temporary sibling is involved.
  EXPECT_FALSE(std::filesystem::exists(dir / "config.tmp"));

  auto back = RemoteConfig::load(file);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->remotes.at("origin").path, "/srv/origin");
}

TEST(RemoteConfigTest, LoadReportsUnreadableAndTruncatedFiles) {
  TempDir dir;
  std::filesystem::create_directories(dir / "config.json");  // a directory cannot be read as a file
  auto unreadable = RemoteConfig::load(dir / "config.json");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::Io);

  write_text(dir / "trunc.json", "{\n  \"remotes\": {\n    \"o\": {\n      \"pa");
  auto truncated = RemoteConfig::load(dir / "trunc.json");
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind(), ErrorKind::Json);

  write_text(dir / "bad-utf8.json", "{\"remotes\": {\"\xff\": {\"path\": \"x\"}}}");
  auto bad = RemoteConfig::load(dir / "bad-utf8.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Io);
}

// ---------------------------------------------------------------------------
// SyncState

TEST(SyncStateTest, FreshStateIsEmptyObject) {
  EXPECT_EQ(pretty(to_json(SyncState{})), "{}");
  TempDir dir;
  ASSERT_TRUE(SyncState{}.save(dir / "sync.json"));
  EXPECT_EQ(read_text(dir / "sync.json"), "{}");
}

TEST(SyncStateTest, FullRecordKeyOrderAndTimeForm) {
  SyncState s;
  s.remote_head = "h";
  s.last_pull_seal_id = "pull";
  s.last_pull_at = at(1735787045, 500'000'000);
  s.last_push_seal_id = "push";
  s.last_push_at = at(1735787045);
  EXPECT_EQ(pretty(to_json(s)),
            "{\n"
            "  \"last_push_at\": \"2025-01-02T03:04:05Z\",\n"
            "  \"last_push_seal_id\": \"push\",\n"
            "  \"last_pull_at\": \"2025-01-02T03:04:05.500Z\",\n"
            "  \"last_pull_seal_id\": \"pull\",\n"
            "  \"remote_head\": \"h\"\n"
            "}");
}

TEST(SyncStateTest, PushThenPullKeepsThePushValues) {
  TempDir dir;
  const auto file = dir / "sync.json";

  // A push from a workspace with a HEAD.
  SyncState pushed;
  pushed.last_push_at = at(1735787045, 123'456'000);
  pushed.last_push_seal_id = "aaa";
  pushed.remote_head = "aaa";
  ASSERT_TRUE(pushed.save(file));
  auto after_push = SyncState::load(file);
  ASSERT_TRUE(after_push) << after_push.error().message();
  EXPECT_EQ(pretty(to_json(*after_push)), pretty(to_json(pushed)));
  EXPECT_EQ(after_push->last_push_at, pushed.last_push_at);  // fraction survives the round trip
  EXPECT_FALSE(after_push->last_pull_at);

  // A pull from a remote without a HEAD drops the pull seal and remote head.
  SyncState pulled = *after_push;
  pulled.last_pull_at = at(1735787100);
  pulled.last_pull_seal_id.reset();
  pulled.remote_head.reset();
  ASSERT_TRUE(pulled.save(file));
  EXPECT_EQ(read_text(file),
            "{\n"
            "  \"last_push_at\": \"2025-01-02T03:04:05.123456Z\",\n"
            "  \"last_push_seal_id\": \"aaa\",\n"
            "  \"last_pull_at\": \"2025-01-02T03:05:00Z\"\n"
            "}");
}

TEST(SyncStateTest, ReaderRules) {
  auto lenient = SyncState::parse(
      R"({"remote_head": null, "last_pull_at": "2025-01-02T04:04:05+01:00", "future": [1, 2], "future": 3})");
  ASSERT_TRUE(lenient) << lenient.error().message();
  EXPECT_FALSE(lenient->remote_head);
  ASSERT_TRUE(lenient->last_pull_at);
  EXPECT_EQ(*lenient->last_pull_at, at(1735787045));

  const char* bad[] = {
      R"({"last_push_at": "yesterday"})",
      R"({"last_push_at": 5})",
      R"({"remote_head": "a", "remote_head": "b"})",
      R"({"last_push_seal_id": true})",
  };
  for (const char* text : bad) {
    auto s = SyncState::parse(text);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().kind(), ErrorKind::Json) << text;
  }

  TempDir dir;
  auto missing = SyncState::load(dir / "none" / "sync.json");
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(pretty(to_json(*missing)), "{}");
}

// ---------------------------------------------------------------------------
// Result records

TEST(RemoteResultTest, PushResultAlwaysHasFiveKeys) {
  EXPECT_EQ(json::dump_compact(to_json(PushResult{"origin", 0, 0, 0, false})),
            R"({"remote":"origin","objects_pushed":0,"seals_pushed":0,"specs_pushed":0,"head_updated":false})");
}

TEST(RemoteResultTest, PullResultOmitsEmptyConflicts) {
  PullResult r{"origin", 3, 2, 1, true, {}};
  EXPECT_EQ(json::dump_compact(to_json(r)),
            R"({"remote":"origin","objects_pulled":3,"seals_pulled":2,"specs_pulled":1,"head_updated":true})");
  r.spec_conflicts.push_back({"s1", "title", "Local", "Remote", "kept local"});
  EXPECT_EQ(pretty(to_json(r)),
            "{\n"
            "  \"remote\": \"origin\",\n"
            "  \"objects_pulled\": 3,\n"
            "  \"seals_pulled\": 2,\n"
            "  \"specs_pulled\": 1,\n"
            "  \"head_updated\": true,\n"
            "  \"spec_conflicts\": [\n"
            "    {\n"
            "      \"spec_id\": \"s1\",\n"
            "      \"field\": \"title\",\n"
            "      \"local_value\": \"Local\",\n"
            "      \"remote_value\": \"Remote\",\n"
            "      \"resolution\": \"kept local\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(RemoteResultTest, RemoteStatusWritesAbsentHeadsAsNull) {
  RemoteStatus s{"origin", "/srv/o", std::string("abc"), std::nullopt, 4, 0};
  EXPECT_EQ(json::dump_compact(to_json(s)),
            R"({"name":"origin","path":"/srv/o","local_head":"abc","remote_head":null,"ahead":4,"behind":0})");
  s.local_head.reset();
  s.remote_head = "def";
  EXPECT_EQ(json::dump_compact(to_json(s)),
            R"({"name":"origin","path":"/srv/o","local_head":null,"remote_head":"def","ahead":4,"behind":0})");
}

}  // namespace
}  // namespace zorv
