// Garbage-collection configuration and profiles, the storage report and the
// audit log.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/foundation/jsonio.hpp"
#include "core/maintenance/gc.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// ---- profiles ------------------------------------------------------------------

struct ProfileCase {
  // Each row gives the name passed to from_profile and the values the result must hold, in the
  // order the braces of the table fill them.
  const char* name;
  std::uint64_t budget;
  // Seconds, in the same order as the positional SpecGcConfig built from them below; swapping two
  // here would silently compare the wrong timeouts.
  std::uint64_t stale, expiry, retention, grace;
  // Days, and signed like the duration count they are compared with once multiplied by 86400.
  std::int64_t critical_days, warning_days, info_days;
  std::int32_t level;
  // Largest object size in bytes, the last member of the StorageConfig compared below.
  std::uint64_t max_object;
};

// An alias repeats the row of its full name, so changing a profile means changing both rows. Only
// "enterprise" has a single spelling here, and its budget is the largest 64-bit unsigned value,
// 2^64 - 1.
TEST(GcProfiles, EveryProfileAndAliasHasItsValues) {
  const ProfileCase cases[] = {
      {"raspberry-pi", 524288000, 3600, 43200, 86400, 1800, 730, 30, 7, 1, 10485760},
      {"raspberry_pi", 524288000, 3600, 43200, 86400, 1800, 730, 30, 7, 1, 10485760},
      {"development", 5368709120ULL, 7200, 86400, 604800, 3600, 730, 180, 30, 3, 104857600},
      {"dev", 5368709120ULL, 7200, 86400, 604800, 3600, 730, 180, 30, 3, 104857600},
      {"production", 107374182400ULL, 14400, 172800, 2592000, 3600, 730, 365, 30, 3, 104857600},
      {"prod", 107374182400ULL, 14400, 172800, 2592000, 3600, 730, 365, 30, 3, 104857600},
      {"enterprise", 18446744073709551615ULL, 28800, 604800, 7776000, 7200, 730, 730, 90, 6,
       268435456},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = GcConfig::from_profile(c.name);
    // This has to be an ASSERT, because the lines after it dereference the result.
    ASSERT_TRUE(cfg) << cfg.error().message();
    // A profile never selects the mode: all seven names come back as Manual.
    EXPECT_EQ(cfg->mode, GcMode::Manual);
    EXPECT_EQ(cfg->budget_bytes, c.budget);
    EXPECT_EQ(cfg->specs, (SpecGcConfig{c.stale, c.expiry, c.retention, c.grace}));
    // Retention is held in seconds, so 730 days must appear as 730 * 86400 = 63072000.
    EXPECT_EQ(cfg->security_events.retention_critical.count(), c.critical_days * 86400);
    EXPECT_EQ(cfg->security_events.retention_warning.count(), c.warning_days * 86400);
    EXPECT_EQ(cfg->security_events.retention_info.count(), c.info_days * 86400);
    // The shares are percentages that add up to 100 (60 + 25 + 10 + 5) and are the same for every
    // profile.
    EXPECT_EQ(cfg->allocation, (StorageAllocation{60, 25, 10, 5}));
    EXPECT_EQ(cfg->warning_threshold_pct, 80);
    EXPECT_EQ(cfg->storage, (StorageConfig{"zstd", c.level, c.max_object}));
  }
  // Ties the direct factory to the named profile, because the load tests below use development()
  // as the expected value.
  EXPECT_EQ(GcConfig::development(), *GcConfig::from_profile("development"));
}

// Matching is exact: a capital letter or a trailing space is enough to fail, and "daemon" is
// refused although a GcMode has that name. The message quotes the name unchanged, even when empty,
// and lists the four full names without their aliases.
TEST(GcProfiles, UnknownNamesAreInvalidInput) {
  for (const char* name : {"Development", "", "daemon", "dev "}) {
    auto cfg = GcConfig::from_profile(name);
    ASSERT_FALSE(cfg) << name;
    EXPECT_EQ(cfg.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(cfg.error().message(),
              fmt::format("invalid input: unknown GC profile: '{}'. Valid profiles: raspberry-pi, "
                          "development, production, enterprise",
                          name));
  }
}

// ---- load and save -------------------------------------------------------------

TEST(GcConfigFile, MissingFileGivesDevelopmentAndCreatesNothing) {
  // load takes the state directory and looks for gc/config.json below it. A missing file is not an
  // error, and reading must not leave a gc directory behind.
  TempDir tmp;
  auto cfg = GcConfig::load(tmp.path());
  ASSERT_TRUE(cfg);
  EXPECT_EQ(*cfg, GcConfig::development());
  EXPECT_FALSE(fs::exists(tmp / "gc"));
}

TEST(GcConfigFile, SavedFileHasTheExactFormAndReadsBack) {
  TempDir tmp;
  // Neither "state" nor "state/gc" exists yet, so save has to create the whole path.
  ASSERT_TRUE(GcConfig::development().save(tmp / "state"));
  // The entire text is compared, so key order, two-space indent and the missing final newline are
  // all part of the format. Retentions are written in days although they are held in seconds:
  // 15552000 s becomes 180.
  EXPECT_EQ(read_text(tmp / "state/gc/config.json"),
            R"({
  "mode": "manual",
  "budget_bytes": 5368709120,
  "specs": {
    "stale_timeout_secs": 7200,
    "expiry_timeout_secs": 86400,
    "retention_period_secs": 604800,
    "grace_period_secs": 3600
  },
  "security_events": {
    "retention_critical": 730,
    "retention_warning": 180,
    "retention_info": 30
  },
  "allocation": {
    "seal_pct": 60,
    "working_state_pct": 25,
    "security_event_pct": 10,
    "headroom_pct": 5
  },
  "warning_threshold_pct": 80,
  "storage": {
    "compression": "zstd",
    "compression_level": 3,
    "max_object_size_bytes": 104857600
  }
})");
  // Each profile is saved over the previous one at the same path, so save must replace the old
  // content completely.
  for (const char* name : {"raspberry-pi", "production", "enterprise"}) {
    auto cfg = *GcConfig::from_profile(name);
    // from_profile returns Manual, so a different mode proves that the field is read from the file
    // and not left at a profile's value.
    cfg.mode = GcMode::Daemon;
    ASSERT_TRUE(cfg.save(tmp.path()));
    auto back = GcConfig::load(tmp.path());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, cfg) << name;
  }
  // The loop ends with "enterprise", so the file still holds its budget. The number must stay an
  // exact unsigned integer; passing through a signed or floating type would change its digits.
  EXPECT_NE(read_text(tmp / "gc/config.json").find("\"budget_bytes\": 18446744073709551615"),
            std::string::npos);
}

// A valid file with one piece replaced.
std::string config_text(std::string_view storage = R"(,"storage":{"compression":"none","compression_level":-5,"max_object_size_bytes":1})",
                        std::string_view retention_info = "30", std::string_view pct = "80",
                        std::string_view mode = "\"scheduled\"") {
  // The arguments are raw JSON text, which lets a caller put in a wrong type or even a second key.
  // The storage piece brings its own leading comma, so an empty string drops the section and
  // leaves valid JSON. The values are passed in placeholder order, which differs from the
  // parameter order, and doubled braces are literal ones for fmt.
  return fmt::format(
      R"({{"mode":{},"budget_bytes":7,"extra":[1],"specs":{{"stale_timeout_secs":1,"expiry_timeout_secs":2,)"
      R"("retention_period_secs":3,"grace_period_secs":4,"x":0}},"security_events":{{"retention_critical":-2,)"
      R"("retention_warning":0,"retention_info":{}}},"allocation":{{"seal_pct":1,"working_state_pct":2,)"
      R"("security_event_pct":3,"headroom_pct":255}},"warning_threshold_pct":{}{}}})",
      mode, retention_info, pct, storage);
}

// The helper's text carries two unknown keys, "extra" at the top level and "x" inside specs; both
// must be passed over.
TEST(GcConfigFile, ReadsFieldsIgnoresUnknownKeysAndDefaultsStorage) {
  auto cfg = GcConfig::parse(config_text());
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->mode, GcMode::Scheduled);
  EXPECT_EQ(cfg->budget_bytes, 7u);
  EXPECT_EQ(cfg->specs, (SpecGcConfig{1, 2, 3, 4}));
  // Negative and zero retentions are accepted as they stand: -2 days becomes -172800 seconds.
  EXPECT_EQ(cfg->security_events.retention_critical.count(), -2 * 86400);
  EXPECT_EQ(cfg->security_events.retention_warning.count(), 0);
  EXPECT_EQ(cfg->security_events.retention_info.count(), 2592000);
  // Parsing does not require the shares to add up to 100: here they are 1, 2, 3 and 255.
  EXPECT_EQ(cfg->allocation.headroom_pct, 255);
  EXPECT_EQ(cfg->storage, (StorageConfig{"none", -5, 1}));

  // With no storage section at all, the values match those of the development profile. A section
  // that is present but incomplete is an error, as the next test shows.
  auto defaults = GcConfig::parse(config_text(""));
  ASSERT_TRUE(defaults) << defaults.error().message();
  EXPECT_EQ(defaults->storage, (StorageConfig{"zstd", 3, 104857600}));
}

TEST(GcConfigFile, MalformedFilesAreJsonErrors) {
  // In order: empty text, a storage section without its level, a level beyond 32 bits, a
  // percentage just above and just below 0 to 255, a retention one day too long in each direction,
  // an unknown mode, a duplicate key, and missing sections.
  const std::string cases[] = {
      "",
      config_text(R"(,"storage":{"compression":"zstd","max_object_size_bytes":1})"),
      config_text(R"(,"storage":{"compression":"zstd","compression_level":3000000000,"max_object_size_bytes":1})"),
      config_text("", "30", "256"),
      config_text("", "30", "-1"),
      config_text("", "106751991168"),
      config_text("", "-106751991168"),
      config_text("", "30", "80", "\"weekly\""),
      config_text("", "30", "80", "\"scheduled\",\"mode\":\"manual\""),
      R"({"mode":"manual"})",
  };
  for (const auto& text : cases) {
    auto cfg = GcConfig::parse(text);
    ASSERT_FALSE(cfg) << text;
    EXPECT_EQ(cfg.error().kind(), ErrorKind::Json) << text;
  }
  // The limit is where the retention in milliseconds still fits a signed 64-bit integer:
  // 106751991167 * 86400000 = 9223372036828800000, just under 9223372036854775807. One more day
  // goes past it.
  EXPECT_TRUE(GcConfig::parse(config_text("", "106751991167")));
  EXPECT_TRUE(GcConfig::parse(config_text("", "-106751991167")));

  // An existing but empty file is malformed, unlike a missing one, which load answers with the
  // development values.
  TempDir tmp;
  write_text(tmp / "gc/config.json", "");
  auto loaded = GcConfig::load(tmp.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Json);
}

// ---- storage report ------------------------------------------------------------

TEST(StorageReportScan, CountsEachAreaOnce) {
  // Every file has its own size, so a wrong sum shows which file went to the wrong area.
  TempDir tmp;
  const fs::path sd = tmp / ".zorv";
  write_text(sd / "seals/a.json", std::string(100, 's'));
  write_text(sd / "config.toml", std::string(50, 'c'));
  write_text(sd / "specs/x.json", std::string(7, 'p'));
  write_text(sd / "heads/h", std::string(3, 'h'));
  write_text(sd / "security/events.jsonl", std::string(11, 'e'));
  write_text(sd / "keys/.master", std::string(32, 'k'));
  write_text(sd / "agents/a.json", std::string(13, 'a'));
  write_text(sd / "gc/audit.jsonl", std::string(17, 'g'));
  // Area names are matched with their case, so "Seals" counts as other and not as seals.
  write_text(sd / "Seals/b.json", std::string(19, 'S'));
  write_text(sd / "workspaces/main/index.json", std::string(40, 'i'));
  write_text(sd / "workspaces/other/index.json", std::string(23, 'o'));
  write_text(sd / "index.json", std::string(5, 'l'));  // not used while main's exists
  // The link must add nothing, neither its own size nor a second count of its target; seal_bytes
  // stays at 100.
  fs::create_symlink(sd / "seals/a.json", sd / "seals/link.json");

  auto r = StorageReport::scan(sd, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->seal_bytes, 100u);
  // Specs, heads and the index of the main workspace: 7 + 3 + 40 = 50.
  EXPECT_EQ(r->working_state_bytes, 7u + 3 + 40);
  EXPECT_EQ(r->security_event_bytes, 11u);
  EXPECT_EQ(r->key_bytes, 32u);
  EXPECT_EQ(r->agent_bytes, 13u);
  EXPECT_EQ(r->gc_bytes, 17u);
  // What no named area claims: config.toml, "Seals", the other workspace's index and the unused
  // top-level index, 50 + 19 + 23 + 5 = 97.
  EXPECT_EQ(r->other_bytes, 50u + 19 + 23 + 5);
  // The areas must add up to the total without gap or overlap: 100 + 50 + 11 + 32 + 13 + 17 + 97 =
  // 320.
  EXPECT_EQ(r->total_bytes, 100u + 50 + 7 + 3 + 11 + 32 + 13 + 17 + 19 + 40 + 23 + 5);
  EXPECT_EQ(StorageReport::total_bytes_of(sd), r->total_bytes);
  EXPECT_EQ(r->budget_bytes, 0u);
  EXPECT_FALSE(r->compression);
  // Without an object store the key is left out of the JSON, not written as null.
  EXPECT_FALSE(to_json(*r).contains("compression"));
}

TEST(StorageReportScan, LegacyIndexObjectsAndEdges) {
  TempDir tmp;
  const fs::path sd = tmp / ".zorv";
  write_text(sd / "seals/a.json", std::string(100, 's'));
  write_text(sd / "config.toml", std::string(50, 'c'));
  // The largest budget must pass through the report and its JSON without losing a digit.
  auto small = StorageReport::scan(sd, 18446744073709551615ULL);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->total_bytes, 150u);
  EXPECT_EQ(small->seal_bytes, 100u);
  EXPECT_EQ(small->other_bytes, 50u);
  EXPECT_EQ(small->working_state_bytes, 0u);
  EXPECT_EQ(to_json(*small)["budget_bytes"].dump(), "18446744073709551615");

  // With no workspaces/main/index.json, the top-level index counts as working state; in the test
  // above the same file was other.
  write_text(sd / "index.json", std::string(9, 'l'));
  ObjectStore store{.objects_dir = sd / "objects"};
  ASSERT_TRUE(store.store("hello"));
  auto r = StorageReport::scan(sd, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->working_state_bytes, 9u);
  ASSERT_TRUE(r->compression);
  EXPECT_EQ(r->compression->total_objects, 1u);
  // Stored objects have no area of their own: their size on disk is counted in other, next to the
  // 50 bytes of config.toml.
  EXPECT_EQ(r->other_bytes, 50u + r->compression->total_disk_bytes);
  auto keys = to_json(*r);
  std::vector<std::string> order;
  // Iteration follows the order of the JSON object, so this fixes the order in which the report
  // prints its keys, with compression last.
  for (auto it = keys.begin(); it != keys.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"total_bytes", "seal_bytes", "working_state_bytes",
                                             "security_event_bytes", "key_bytes", "agent_bytes",
                                             "gc_bytes", "other_bytes", "budget_bytes",
                                             "temp_files", "temp_bytes", "compression"}));

  // A missing directory gives a report of zeros, not an error, and the budget is still the one
  // passed in.
  auto none = StorageReport::scan(tmp / "missing", 42);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->total_bytes, 0u);
  EXPECT_EQ(none->budget_bytes, 42u);
  EXPECT_FALSE(none->compression);
}

// ---- audit log -----------------------------------------------------------------

GcAuditRecord record(std::uint64_t planned, std::vector<SkippedAction> skipped = {}) {
  // The planned count is the mark by which the tests tell records apart. The other numbers are
  // fixed, and 4096 and 12 reappear in the exact line checked below.
  return GcAuditRecord::create(GcTrigger::Manual, planned, 1, skipped.size(), 0, 4096, 12,
                               std::move(skipped));
}

// Two hundred records made in quick succession must not share an id, so the id cannot rest on a
// coarse clock alone.
TEST(GcAudit, RecordIdsAreFreshSixteenHexDigits) {
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    auto r = record(0);
    ASSERT_EQ(r.id.size(), 16u);
    EXPECT_EQ(r.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    ids.insert(r.id);
  }
  EXPECT_EQ(ids.size(), 200u);
}

TEST(GcAudit, LinesHaveTheFileFormAndReadBack) {
  TempDir tmp;
  GcAuditLogger log(tmp / ".zorv");
  // Reading a log that does not exist gives an empty list and creates no directory.
  auto empty = log.read_records();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(fs::exists(tmp / ".zorv"));

  GcAuditRecord plain = record(2);
  // The id and time differ on each run, so both are pinned to make the whole line comparable. The
  // half second also shows that the time is written with three decimals, .500.
  plain.id = "0123456789abcdef";
  plain.executed_at = *parse_rfc3339("2026-03-01T10:00:00.5Z");
  ASSERT_TRUE(log.write_record(plain));
  GcAuditRecord with_skip = record(3, {{"CleanSpec 'a'", "still Active (safety rule)"}});
  with_skip.triggered_by = GcTrigger::Scheduled;
  ASSERT_TRUE(log.write_record(with_skip));

  const std::string text = read_text(log.path());
  // Takes the first line with its newline. It has no skipped_details key, because the record
  // skipped nothing.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            R"({"id":"0123456789abcdef","executed_at":"2026-03-01T10:00:00.500Z","triggered_by":"manual",)"
            R"("actions_planned":2,"actions_executed":1,"actions_skipped":0,"actions_failed":0,)"
            R"("space_freed_bytes":4096,"duration_ms":12})"
            "\n");
  // The raw string needs the delimiter x, since the text itself contains a closing parenthesis
  // followed by a quote.
  EXPECT_NE(text.find(R"x("skipped_details":[{"action":"CleanSpec 'a'","reason":"still Active (safety rule)"}]})x"),
            std::string::npos);

  auto back = log.read_records();
  ASSERT_TRUE(back);
  // with_skip keeps the time it was created with, so equality also shows that the written form
  // loses none of that time's precision.
  EXPECT_EQ(*back, (std::vector<GcAuditRecord>{plain, with_skip}));
}

TEST(GcAudit, ReadLastKeepsTheNewestInFileOrder) {
  TempDir tmp;
  GcAuditLogger log(tmp.path());
  for (std::uint64_t i = 1; i <= 25; ++i) ASSERT_TRUE(log.write_record(record(i)));
  auto last = log.read_last(10);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->size(), 10u);
  // Of the records 1 to 25 the last ten are 16 to 25, still oldest first.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ((*last)[i].actions_planned, 16 + i);
  // A count above the log's length returns everything, and zero returns an empty list rather than
  // an error.
  EXPECT_EQ(log.read_last(100)->size(), 25u);
  EXPECT_TRUE(log.read_last(0)->empty());
}

TEST(GcAudit, ReaderLineRules) {
  TempDir tmp;
  GcAuditLogger log(tmp.path());
  const std::string a = json::dump_compact(to_json(record(1)));
  const std::string b = json::dump_compact(to_json(record(2)));
  // CRLF endings, blank lines, an unknown key and an offset time are fine.
  std::string other = b;
  // Puts an unknown key in front of "id" by replacing the four characters of the quoted name.
  other.replace(other.find("\"id\""), 4, "\"zz\":1,\"id\"");
  write_text(log.path(), a + "\r\n\n   \n" + other + "\n");
  auto ok = log.read_records();
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->size(), 2u);

  struct Bad {
    std::string text;
    ErrorKind kind;
  };
  std::string daemon = a;
  // "daemon" is a valid mode in the configuration but not a valid trigger in a record.
  daemon.replace(daemon.find("\"manual\""), 8, "\"daemon\"");
  std::string dup = a;
  // The line now holds duration_ms twice, which must fail rather than let one of the values win.
  dup.replace(dup.find("\"id\""), 4, "\"duration_ms\":1,\"id\"");
  std::string missing = a;
  // Renaming the key turns it into an unknown one, which is ignored, so the failure comes from the
  // required key being absent.
  missing.replace(missing.find("\"actions_failed\""), 16, "\"actions_failedx\"");
  // A bad line fails the read even with a good record after it. Bytes that are not valid UTF-8 are
  // reported as Io, while text that does not form a record is Json.
  const Bad bad[] = {
      {daemon + "\n", ErrorKind::Json},
      {dup + "\n", ErrorKind::Json},
      {missing + "\n", ErrorKind::Json},
      {"not json\n" + a + "\n", ErrorKind::Json},
      {a + "\n\xff\xfe\n", ErrorKind::Io},
  };
  for (const auto& c : bad) {
    write_text(log.path(), c.text);
    auto r = log.read_records();
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), c.kind) << c.text;
    // read_last checks the whole log before it cuts the list, so even a count of zero reports the
    // bad line.
    EXPECT_FALSE(log.read_last(0)) << "a bad line fails whatever the count";
  }
}

TEST(GcAudit, TornFinalFragmentIsSkippedAndCutOffByTheNextAppend) {
  TempDir tmp;
  GcAuditLogger log(tmp.path());
  const std::string a = json::dump_compact(to_json(record(1)));
  // Thirty bytes of a record with no newline look like an append that was interrupted.
  write_text(log.path(), a + "\n" + a.substr(0, 30));
  std::size_t fragment = 0;
  // The optional out parameter receives the length of the skipped fragment, and the read itself
  // still succeeds.
  auto r = log.read_records(&fragment);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size(), 1u);
  EXPECT_EQ(fragment, 30u);

  ASSERT_TRUE(log.write_record(record(2)));
  // The earlier record must survive byte for byte; only the 30 bytes after its newline may go.
  EXPECT_EQ(read_text(log.path()).substr(0, a.size() + 1), a + "\n");
  r = log.read_records(&fragment);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 2u);
  // The variable still held 30 from the first read, so zero shows that it is written even when
  // there is no fragment.
  EXPECT_EQ(fragment, 0u);

  // A complete record that only lacks its line end is kept and completed.
  write_text(log.path(), a);
  EXPECT_EQ(log.read_records()->size(), 1u);
  // The append has to supply the missing newline first, or both records would share one line and
  // neither could be read.
  ASSERT_TRUE(log.write_record(record(3)));
  EXPECT_EQ(log.read_records()->size(), 2u);
}

TEST(GcAudit, AppendStoppedHalfWayIsTakenBack) {
  TempDir tmp;
  GcAuditLogger log(tmp.path());
  ASSERT_TRUE(log.write_record(record(1)));
  const std::string before = read_text(log.path());
  // The size limit applies to a whole process, so a child takes it and the parent can go on
  // writing files normally.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The file-size limit stops the write part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // Leaves room for only 40 bytes after the existing record, fewer than one record line needs.
    // Ignoring the signal above makes the write return an error instead of ending the child.
    rlimit limit{.rlim_cur = before.size() + 40, .rlim_max = RLIM_INFINITY};
    // Exit code 3 means the limit could not be set, so it is not mistaken for a wrong result,
    // which is 1.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    auto r = GcAuditLogger(tmp.path()).write_record(record(2));
    // _exit skips destructors and exit handlers, so the child does not clean up objects the parent
    // is still using.
    _exit(!r && r.error().kind() == ErrorKind::Io ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The failed call must remove its own partial bytes, leaving the log exactly as it was.
  EXPECT_EQ(read_text(log.path()), before);
}

}  // namespace
}  // namespace zorv
