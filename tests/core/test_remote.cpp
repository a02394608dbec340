/*
 * Pins the JSON text, reading rules and on-disk effects of the remote records, so that a changed
 * key order, default or error kind shows up as a mismatch. The record tests build or parse a
 * value, turn it back into text through to_json and compare whole strings; the load and save tests
 * do the same through files. The last group runs remote_init, remote_add, remote_remove and their
 * companions against real directories and checks what lands in config.json. Tests that touch the
 * disk create their own TempDir, so none depends on another having run first.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/records/remote.hpp"
#include "core/repo.hpp"
#include "core/repo/sync.hpp"
#include "core/repo/remotes.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using testing::TempDir;
using testing::read_text;
using testing::write_text;

// Adds the nanosecond part to whole Unix seconds: remote_at(1735787045, 500'000'000) is half a
// second after 2025-01-02T03:04:05Z. The value never passes through the time parser, so comparing
// it with a loaded record checks that parser independently.
Timestamp remote_at(std::int64_t secs, std::int64_t nanos = 0) {
  return from_unix_seconds(secs) + std::chrono::nanoseconds(nanos);
}

// Gives two-space indents and no final newline, the same layout the save tests below find on disk.
std::string remote_pretty(const json::Json& j) { return json::dump_pretty(j); }

// ---------------------------------------------------------------------------
// RemoteConfig

TEST(RemoteConfigTest, WritesRemotesByNameInByteOrder) {
  // Inserted in neither sorted nor output order, so the expected text can't match by insertion
  // order alone. 'B' is 0x42 and 'a' is 0x61, which puts "Beta" ahead of "alpha".
  RemoteConfig config;
  config.remotes["zeta"] = RemoteEntry{"/srv/zeta"};
  config.remotes["alpha"] = RemoteEntry{"../alpha"};
  config.remotes["Beta"] = RemoteEntry{"b"};  // upper case sorts before lower case
  EXPECT_EQ(remote_pretty(to_json(config)),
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

// `remotes` may be left out on input but is written even when the map is empty, so `{}` does not
// come back as `{}`.
TEST(RemoteConfigTest, EmptyObjectReadsAsNoRemotesAndWritesEmptyMap) {
  auto config = RemoteConfig::parse("{}");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_TRUE(config->remotes.empty());
  EXPECT_EQ(remote_pretty(to_json(*config)), "{\n  \"remotes\": {}\n}");
}

TEST(RemoteConfigTest, ReaderSkipsUnknownKeysAtEveryLevel) {
  // Unknown keys sit before and after `remotes` as well as inside the entry, and one holds a
  // nested object. The reader has to consume each such value whole, or it would lose its place
  // before reaching the end.
  auto config = RemoteConfig::parse(
      R"({"version": 3, "remotes": {"origin": {"path": "/r", "kind": "dir", "extra": {"a": 1}}}, "z": null})");
  ASSERT_TRUE(config) << config.error().message();
  ASSERT_EQ(config->remotes.size(), 1u);
  EXPECT_EQ(config->remotes.at("origin").path, "/r");
}

// Remote names are map keys, so a repeat replaces the earlier entry. Repeated record fields are
// treated differently: a second `path` or `remotes` is an error, as the malformed cases show.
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
  // Covers absent, repeated and wrongly typed parts at each level. In the first case `url` is
  // skipped as unknown, which leaves `path` missing, so the error names the field that was needed
  // and not the one that was found.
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
    // ASSERT leaves the test at the first text that parses, so error() is not called on a result
    // holding a value. The streamed text identifies the case that failed.
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().kind(), ErrorKind::Json) << c.text;
    EXPECT_NE(config.error().message().find(c.message_part), std::string::npos)
        << c.text << " -> " << config.error().message();
  }
}

TEST(RemoteConfigTest, MissingPathNamesFieldWithPosition) {
  // The outer brace is column 1, the `remotes` object opens at 13, the entry opens at 19 and
  // closes at 20. The reported column is therefore the closing brace of the entry, where the
  // reader first knows that `path` will not come.
  auto config = RemoteConfig::parse("{\"remotes\": {\"o\": {}}}");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "JSON error: missing field `path` at line 1 column 20");
}

TEST(RemoteConfigTest, LoadAndSaveInPlace) {
  TempDir dir;
  const auto file = dir / "config.json";

  // A file that does not exist loads as a config without remotes, not as an Io error, so callers
  // need no existence check before the first save.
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

// The error kind tells which stage failed: Io when the bytes can't be obtained as text, Json when
// the text was read but doesn't form a record.
TEST(RemoteConfigTest, LoadReportsUnreadableAndTruncatedFiles) {
  TempDir dir;
  std::filesystem::create_directories(dir / "config.json");  // a directory cannot be read as a file
  auto unreadable = RemoteConfig::load(dir / "config.json");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::Io);

  // Cut off in the middle of a key. The bytes read without trouble, so the failure belongs to the
  // parser.
  write_text(dir / "trunc.json", "{\n  \"remotes\": {\n    \"o\": {\n      \"pa");
  auto truncated = RemoteConfig::load(dir / "trunc.json");
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind(), ErrorKind::Json);

  // The byte 0xff cannot occur in UTF-8, while the JSON around it is well formed. Expecting Io
  // means the encoding is checked as part of reading, before parsing.
  write_text(dir / "bad-utf8.json", "{\"remotes\": {\"\xff\": {\"path\": \"x\"}}}");
  auto bad = RemoteConfig::load(dir / "bad-utf8.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Io);
}

// ---------------------------------------------------------------------------
// SyncState

TEST(SyncStateTest, FreshStateIsEmptyObject) {
  // Unset fields are left out instead of being written as null, so a state with nothing recorded
  // has no keys at all.
  EXPECT_EQ(remote_pretty(to_json(SyncState{})), "{}");
  TempDir dir;
  ASSERT_TRUE(SyncState{}.save(dir / "sync.json"));
  EXPECT_EQ(read_text(dir / "sync.json"), "{}");
}

// The keys come out in a fixed order that follows neither the assignments here nor the alphabet:
// push precedes pull, and each time precedes its seal id. Whole seconds print without a fraction,
// half a second as `.500`.
TEST(SyncStateTest, FullRecordKeyOrderAndTimeForm) {
  SyncState s;
  s.remote_head = "h";
  s.last_pull_seal_id = "pull";
  s.last_pull_at = remote_at(1735787045, 500'000'000);
  s.last_push_seal_id = "push";
  s.last_push_at = remote_at(1735787045);
  EXPECT_EQ(remote_pretty(to_json(s)),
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
  // 123'456'000 ns prints as `.123456`: six digits, where half a second needed three. The zero
  // nanosecond digits at the end are dropped.
  pushed.last_push_at = remote_at(1735787045, 123'456'000);
  pushed.last_push_seal_id = "aaa";
  pushed.remote_head = "aaa";
  ASSERT_TRUE(pushed.save(file));
  auto after_push = SyncState::load(file);
  ASSERT_TRUE(after_push) << after_push.error().message();
  EXPECT_EQ(remote_pretty(to_json(*after_push)), remote_pretty(to_json(pushed)));
  EXPECT_EQ(after_push->last_push_at, pushed.last_push_at);  // fraction survives the round trip
  EXPECT_FALSE(after_push->last_pull_at);

  // A pull from a remote without a HEAD drops the pull seal and remote head.
  SyncState pulled = *after_push;
  // 55 seconds after the push, which turns 03:04:05 into 03:05:00.
  pulled.last_pull_at = remote_at(1735787100);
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
  // Null counts as absent for an optional field, and an unknown key may even appear twice. The
  // time carries a +01:00 offset, so 04:04:05 local is 03:04:05 UTC, the instant 1735787045.
  auto lenient = SyncState::parse(
      R"({"remote_head": null, "last_pull_at": "2025-01-02T04:04:05+01:00", "future": [1, 2], "future": 3})");
  ASSERT_TRUE(lenient) << lenient.error().message();
  EXPECT_FALSE(lenient->remote_head);
  ASSERT_TRUE(lenient->last_pull_at);
  EXPECT_EQ(*lenient->last_pull_at, remote_at(1735787045));

  // Known fields stay strict: a time must be a parsable string, a seal id must be a string, and a
  // repeated known key is an error even though a repeated unknown one passes.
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
  // The parent directory is absent as well as the file; both count as nothing recorded yet.
  auto missing = SyncState::load(dir / "none" / "sync.json");
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(remote_pretty(to_json(*missing)), "{}");
}

// ---------------------------------------------------------------------------
// Result records

TEST(RemoteResultTest, PushResultAlwaysHasFiveKeys) {
  // Zero counts and a false flag are still written, so readers of this output can rely on every
  // key being there.
  EXPECT_EQ(json::dump_compact(to_json(PushResult{"origin", 0, 0, 0, false})),
            R"({"remote":"origin","objects_pushed":0,"seals_pushed":0,"specs_pushed":0,"head_updated":false})");
}

TEST(RemoteResultTest, PullResultOmitsEmptyConflicts) {
  // With no conflicts the key disappears altogether. Adding one below makes `spec_conflicts`
  // appear as the last key, leaving the order of the others unchanged.
  PullResult r{"origin", 3, 2, 1, true, {}};
  EXPECT_EQ(json::dump_compact(to_json(r)),
            R"({"remote":"origin","objects_pulled":3,"seals_pulled":2,"specs_pulled":1,"head_updated":true})");
  r.spec_conflicts.push_back({"s1", "title", "Local", "Remote", "kept local"});
  EXPECT_EQ(remote_pretty(to_json(r)),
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
  // Here a missing head is written as null and keeps its key, unlike SyncState, which omits unset
  // fields.
  RemoteStatus s{"origin", "/srv/o", std::string("abc"), std::nullopt, 4, 0};
  EXPECT_EQ(json::dump_compact(to_json(s)),
            R"({"name":"origin","path":"/srv/o","local_head":"abc","remote_head":null,"ahead":4,"behind":0})");
  // Swaps which head is missing so both null paths are covered. The counts stay at 4 and 0, since
  // to_json only writes the stored numbers and does not derive them from the heads.
  s.local_head.reset();
  s.remote_head = "def";
  EXPECT_EQ(json::dump_compact(to_json(s)),
            R"({"name":"origin","path":"/srv/o","local_head":null,"remote_head":"def","ahead":4,"behind":0})");
}

// ---------------------------------------------------------------------------
// Remote directories and the remote list of a repository

namespace fs = std::filesystem;

TEST(RemoteDirTest, InitCreatesLayoutOnceAndCompletesPartialOnes) {
  TempDir dir;
  // Neither `a` nor `b` exists yet, so remote_init has to create the parent directories too.
  const fs::path remote = dir / "a/b/remote";
  ASSERT_TRUE(remote_init(remote));
  for (const char* sub : {"objects", "seals", "specs", "heads"}) {
    EXPECT_TRUE(fs::is_directory(remote / sub)) << sub;
  }
  EXPECT_EQ(read_text(remote / "HEAD"), "");
  EXPECT_TRUE(validate_remote(remote));

  // A complete remote is refused, not silently accepted, so callers can tell a new remote from one
  // that was already there.
  auto again = remote_init(remote);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::AlreadyExists);

  const fs::path partial = dir / "partial";
  // `objects` alone does not pass validation, yet remote_init accepts such a directory below and
  // fills in the rest. Its refusal therefore depends on more than the directory existing.
  fs::create_directories(partial / "objects");
  EXPECT_EQ(validate_remote(partial).error().kind(), ErrorKind::InvalidRemote);
  write_text(partial / "HEAD", "");
  ASSERT_TRUE(remote_init(partial));
  EXPECT_TRUE(fs::is_directory(partial / "seals"));
  EXPECT_EQ(read_text(partial / "HEAD"), "");
  // A HEAD that names no seal is someone's own file, not a remote's.
  const fs::path foreign = dir / "foreign";
  fs::create_directories(foreign / "objects");
  write_text(foreign / "HEAD", "stale");
  EXPECT_FALSE(remote_init(foreign));
  EXPECT_EQ(read_text(foreign / "HEAD"), "stale");

  // seals/ as a file is not a remote.
  const fs::path odd = dir / "odd";
  // `objects` is a proper directory here, so the wrong type of `seals` has to be noticed; checking
  // for existence alone would not do. The message repeats the path as the caller gave it.
  fs::create_directories(odd / "objects");
  write_text(odd / "seals", "");
  auto invalid = validate_remote(odd);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "not a valid zorv remote: " + odd.string());
}

TEST(RemoteDirTest, AddRemoveAndListKeepConfigSorted) {
  TempDir dir;
  auto repo = Repository::init(dir.path());
  ASSERT_TRUE(repo);
  const fs::path config = repo->state_dir() / "config.json";
  // The target need not exist when it is added, and the path is stored as typed: `../rel` stays
  // relative in the file.
  ASSERT_TRUE(remote_add(*repo, "origin", "/does/not/exist"));
  ASSERT_TRUE(remote_add(*repo, "backup", "../rel"));
  ASSERT_TRUE(remote_add(*repo, "Zeta", "upper-case"));
  // A name that could not be printed or named back is refused.
  for (const std::string name : {"", "a/b", "../../x", "a\x1b[2J"}) {
    auto refused = remote_add(*repo, name, "elsewhere");
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
  }
  // Taken after the refused names, so the comparison also proves that none of them left an entry.
  // The text is kept to show later that a failed add changes nothing.
  const std::string written = read_text(config);
  EXPECT_EQ(written,
            "{\n"
            "  \"remotes\": {\n"
            "    \"Zeta\": {\n"
            "      \"path\": \"upper-case\"\n"
            "    },\n"
            "    \"backup\": {\n"
            "      \"path\": \"../rel\"\n"
            "    },\n"
            "    \"origin\": {\n"
            "      \"path\": \"/does/not/exist\"\n"
            "    }\n"
            "  }\n"
            "}");

  // Adding an existing name does not update its path; the old entry stays and the file keeps the
  // same bytes.
  auto dup = remote_add(*repo, "origin", "/else");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind(), ErrorKind::RemoteAlreadyExists);
  EXPECT_EQ(read_text(config), written);

  auto list = remote_list(*repo);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  // The list comes back in the same byte order as the file, upper case first.
  EXPECT_EQ(list->begin()->first, "Zeta");
  EXPECT_EQ(list->at("backup").path, "../rel");

  EXPECT_EQ(remote_remove(*repo, "nope").error().kind(), ErrorKind::RemoteNotFound);
  // Removing the last remote leaves the file in place with an empty map instead of deleting it.
  ASSERT_TRUE(remote_remove(*repo, "Zeta"));
  ASSERT_TRUE(remote_remove(*repo, "backup"));
  ASSERT_TRUE(remote_remove(*repo, "origin"));
  EXPECT_EQ(read_text(config), "{\n  \"remotes\": {}\n}");
  EXPECT_TRUE(remote_list(*repo)->empty());

  // A config without the `remotes` key behaves like one with an empty map, so a lookup by name
  // reports RemoteNotFound and not a parse error.
  write_text(config, "{}");
  EXPECT_TRUE(remote_list(*repo)->empty());
  EXPECT_EQ(remote_status(*repo, "origin").error().kind(), ErrorKind::RemoteNotFound);
}

TEST(RemoteDirTest, AddRefusesPathsInsideTheProjectState) {
  TempDir dir;
  auto repo = Repository::init(dir.path());
  ASSERT_TRUE(repo);
  const fs::path state = repo->state_dir();
  // Gives the state directory a second name, so a check that only compares path text would miss
  // `link/remote`.
  fs::create_symlink(state, dir / "link");
  const fs::path config = state / "config.json";
  // Different spellings that all end up in the state directory: a trailing slash, parts that don't
  // exist yet, a `..` step and a symlink. The check has to resolve a path before comparing, and
  // cope when its tail is not on disk.
  const std::vector<std::string> inside = {
      state.string(),
      state.string() + "/",
      (state / "objects").string(),
      (state / "not" / "yet").string(),
      (dir / "sub" / ".." / ".zorv" / "seals").string(),
      (dir / "link" / "remote").string(),
  };
  for (const std::string& path : inside) {
    auto r = remote_add(*repo, "origin", path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput) << path;
    EXPECT_NE(r.error().message().find("'" + path + "'"), std::string::npos) << r.error().message();
    // No config file exists after init, so its absence shows that the refusal came before anything
    // was written. It also lets each round reuse the name "origin".
    EXPECT_FALSE(fs::exists(config)) << path;
  }
  // Anywhere else in the project too: its files would be sealed with it.
  for (const fs::path& path : {dir / ".zorv-remote", dir / "remote", state / ".." / "other"}) {
    EXPECT_FALSE(remote_add(*repo, path.filename().string(), path.string())) << path;
  }
  // Outside the project, even with a name that shares its prefix.
  TempDir elsewhere;
  for (const fs::path& path : {elsewhere / ".zorv-remote", elsewhere / "remote"}) {
    EXPECT_TRUE(remote_add(*repo, path.filename().string(), path.string())) << path;
  }
}

}  // namespace
}  // namespace zorv
