/*
 * Checks the security event log, which holds one compact JSON object per line in
 * security/events.jsonl and is written, read back and cleaned by age through SecurityEventLogger.
 * Tests seed the log with write_text when they need exact bytes and with emit_event otherwise,
 * then compare parsed events, error kinds or the raw file text. Loggers and forked processes are
 * given nothing in common but a directory path, so what one sees of another has to come from disk.
 * In the multi-process tests the parent reaps its children before the final checks. An unfinished
 * last line is skipped and reported as a byte count, while a bad complete line fails the whole
 * read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "core/maintenance/gc.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/store/security.hpp"
#include "core/foundation/timeutil.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Fixes the event type to "test", so events built here differ only in time, severity, details and
// agent. The reading cases rely on that: their JSON text also says "test", which lets them compare
// whole events.
SecurityEvent event(Timestamp ts, Severity sev, std::string details,
                    std::optional<std::string> agent = std::nullopt) {
  return SecurityEvent{.timestamp = ts, .severity = sev, .event_type = "test", .agent_id = std::move(agent),
                       .details = std::move(details)};
}

// Gives the bytes the logger is expected to append for an event, line end included. Tests use it
// both to seed the log and to predict the file text, so a change of key order or spacing in
// to_json shows up on both sides; the literal strings in JsonFormAndSeverityTexts pin the form
// itself.
std::string line_of(const SecurityEvent& e) { return json::dump_compact(to_json(e)) + "\n"; }

// Gives a test its own directory and creates nothing below it, which the missing-log test depends
// on. logger() builds a new object on every call, so an event emitted by one call and read by the
// next must have gone through the file.
class SecurityLogTest : public ::testing::Test {
 protected:
  std::filesystem::path zorv() const { return dir_ / ".zorv"; }
  std::filesystem::path log() const { return zorv() / "security" / "events.jsonl"; }
  SecurityEventLogger logger() const { return SecurityEventLogger(zorv()); }

  TempDir dir_;
};

// ---- reading ------------------------------------------------------------------

TEST_F(SecurityLogTest, ReadsLinesAsTheFileDefinesThem) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::vector<SecurityEvent>> expected;  // nullopt: a JSON error
  };
  const Timestamp t = *parse_rfc3339("2026-03-04T05:06:07.5Z");
  // A valid line without agent_id. It serves as the good neighbour in the failing cases, showing
  // that one bad line fails the read even when another line parses.
  const std::string ok = R"({"timestamp":"2026-03-04T05:06:07.5Z","severity":"info","event_type":"test","details":"d"})";
  const Case cases[] = {
      {"null agent", R"({"timestamp":"2026-03-04T05:06:07.5Z","severity":"warning","event_type":"test","agent_id":null,"details":"d"})" "\n",
       std::vector{event(t, Severity::Warning, "d")}},
      {"extra key and agent", R"({"timestamp":"2026-03-04T05:06:07.5Z","severity":"critical","event_type":"test","agent_id":"a","details":"d","x":[1]})" "\n",
       std::vector{event(t, Severity::Critical, "d", "a")}},
      {"offset time, crlf, blank lines", "\n  \t\n" R"({"timestamp":"2026-03-04T07:06:07.5+02:00","severity":"info","event_type":"test","details":"d"})" "\r\n\r\n",
       std::vector{event(t, Severity::Info, "d")}},
      {"missing details", ok + "\n" + R"({"timestamp":"2026-03-04T05:06:07Z","severity":"info","event_type":"test"})" "\n",
       std::nullopt},
      {"unknown severity", R"({"timestamp":"2026-03-04T05:06:07Z","severity":"Info","event_type":"test","details":"d"})" "\n" + ok + "\n",
       std::nullopt},
      {"duplicate key", R"({"timestamp":"2026-03-04T05:06:07Z","severity":"info","severity":"info","event_type":"test","details":"d"})" "\n",
       std::nullopt},
      {"bad time", R"({"timestamp":"yesterday","severity":"info","event_type":"test","details":"d"})" "\n", std::nullopt},
      {"torn line in the middle", ok.substr(0, 30) + "\n" + ok + "\n", std::nullopt},
  };
  // The offset case expects 07:06:07.5+02:00 to equal 05:06:07.5Z, so times are compared as
  // instants, not as text. The torn line in the middle ends with a line end and is therefore a
  // complete but broken record: it gives an error instead of being skipped like an unfinished last
  // line.
  for (const auto& c : cases) {
    // Replaces what the previous case left; if it were added to the end, a bad line from one case
    // would fail the later ones.
    write_text(log(), c.content);
    auto r = logger().read_events();
    if (c.expected) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind(), ErrorKind::Json) << c.name << ": " << r.error().message();
    }
  }

  // The bytes 0xff and 0xfe can't occur in UTF-8. Such a line is reported as an Io error, apart
  // from the Json errors above, although it is complete and follows a good record.
  write_text(log(), ok + "\n\xff\xfe\n");
  auto r = logger().read_events();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

TEST_F(SecurityLogTest, FiltersBySeverityInFileOrder) {
  const Timestamp t = now_utc();
  // The two warnings are kept apart by the critical and info events, so the filter has to skip
  // entries between matches and still return w1 before w2.
  for (auto [sev, d] : {std::pair{Severity::Warning, "w1"}, {Severity::Critical, "c1"}, {Severity::Info, "i1"},
                        {Severity::Warning, "w2"}})
    ASSERT_TRUE(logger().emit_event(event(t, sev, d)));
  auto warnings = logger().read_events(Severity::Warning);
  ASSERT_TRUE(warnings);
  ASSERT_EQ(warnings->size(), 2u);
  EXPECT_EQ((*warnings)[0].details, "w1");
  EXPECT_EQ((*warnings)[1].details, "w2");
  EXPECT_EQ(logger().read_events()->size(), 4u);
}

TEST_F(SecurityLogTest, MissingLogReadsEmptyAndCleansToZeroWithoutCreatingAnything) {
  // Starts at 99 to prove that the reader sets the count to 0 itself when there is no log, rather
  // than leaving the caller's value alone.
  std::size_t fragment = 99;
  auto events = logger().read_events(std::nullopt, &fragment);
  ASSERT_TRUE(events);
  EXPECT_TRUE(events->empty());
  EXPECT_EQ(fragment, 0u);
  EXPECT_EQ(logger().clean_events(1s, 1s).value(), 0u);
  // Neither reading nor cleaning may create the directory as a side effect; emit_event is the call
  // that does so.
  EXPECT_FALSE(std::filesystem::exists(zorv()));
}

// ---- typed emitters -----------------------------------------------------------

TEST_F(SecurityLogTest, TypedEmittersFixTheirWording) {
  std::vector<std::string> twelve;
  // Twelve names go past the point where the message stops listing files: the expected text below
  // counts 12 files but names just f1.rs to f10.rs.
  for (int i = 1; i <= 12; ++i) twelve.push_back(fmt::format("f{}.rs", i));
  const auto l = logger();
  // The two clock readings enclose all the emit calls. The events are checked after a round trip
  // through the file, so a stored time cut to fewer digits could fall below this value and fail
  // the check.
  const Timestamp before = now_utc();
  ASSERT_TRUE(l.emit_agent_revoked("bot", "key leaked"));
  ASSERT_TRUE(l.emit_scope_violation("bot", "spec-7", twelve));
  ASSERT_TRUE(l.emit_agent_scope_violation("bot", {"a", "b"}));
  ASSERT_TRUE(l.emit_unrecognized_agent("ghost"));
  ASSERT_TRUE(l.emit_chain_hash_failure("abc", "broken link"));
  ASSERT_TRUE(l.emit_authentication_failure("abc", "bad signature"));
  ASSERT_TRUE(l.emit_convergence_event("convergence_started", Severity::Info, "go"));
  ASSERT_TRUE(l.emit_convergence_event_with_agent("auto_commit", Severity::Warning, "done", "bot"));
  ASSERT_TRUE(l.emit_convergence_event_with_agent("auto_commit", Severity::Warning, "done", std::nullopt));
  const Timestamp after = now_utc();

  struct Want {
    const char* type;
    Severity severity;
    std::optional<std::string> agent;
    std::string details;
  };
  // Rows stand in the same order as the emit calls above, because the loop below pairs them with
  // the events by index. A new emitter call needs its row at the matching place.
  const Want want[] = {
      {"agent_revoked", Severity::Critical, "bot", "Agent 'bot' revoked: key leaked"},
      {"scope_violation", Severity::Critical, "bot",
       "Agent 'bot' sealed 12 file(s) outside scope of spec 'spec-7': "
       "f1.rs, f2.rs, f3.rs, f4.rs, f5.rs, f6.rs, f7.rs, f8.rs, f9.rs, f10.rs"},
      {"agent_scope_violation", Severity::Critical, "bot", "Agent 'bot' sealed 2 file(s) outside scope constraints: a, b"},
      {"unrecognized_agent", Severity::Warning, "ghost", "Agent 'ghost' is not registered in agent identity store"},
      {"chain_hash_failure", Severity::Warning, std::nullopt, "Seal 'abc': broken link"},
      {"authentication_failure", Severity::Critical, std::nullopt, "Seal 'abc': bad signature"},
      {"convergence_started", Severity::Info, std::nullopt, "go"},
      {"auto_commit", Severity::Warning, "bot", "done"},
      {"auto_commit", Severity::Warning, std::nullopt, "done"},
  };
  auto events = l.read_events();
  ASSERT_TRUE(events);
  // Has to stop the test on a mismatch, since the loop indexes both lists up to the size of want.
  ASSERT_EQ(events->size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto& e = (*events)[i];
    EXPECT_EQ(e.event_type, want[i].type);
    EXPECT_EQ(e.severity, want[i].severity) << want[i].type;
    EXPECT_EQ(e.agent_id, want[i].agent) << want[i].type;
    EXPECT_EQ(e.details, want[i].details);
    EXPECT_TRUE(e.timestamp >= before && e.timestamp <= after) << want[i].type;
  }
  // Lines without an agent carry no agent_id key at all.
  EXPECT_EQ(read_text(log()).find("\"agent_id\":null"), std::string::npos);
}

// ---- torn final lines -----------------------------------------------------------

TEST_F(SecurityLogTest, TornFinalFragmentIsSkippedAndCutOffByTheNextAppend) {
  const Timestamp t = now_utc();
  const std::string a = line_of(event(t, Severity::Info, "a"));
  // An append that died inside a two-byte character.
  const std::string torn = line_of(event(t, Severity::Critical, "caf\xc3\xa9 lost")).substr(0, 80);
  // Makes sure the 80-byte cut really removed the line end; with it the text would be a complete
  // record and not a fragment.
  ASSERT_EQ(torn.find('\n'), std::string::npos);
  write_text(log(), a + torn);

  std::size_t fragment = 0;
  auto events = logger().read_events(std::nullopt, &fragment);
  ASSERT_TRUE(events) << events.error().message();
  ASSERT_EQ(events->size(), 1u);
  // The count is the length of the skipped tail in bytes, so a caller can tell how much was
  // ignored.
  EXPECT_EQ(fragment, torn.size());

  const auto b = event(t, Severity::Warning, "b");
  ASSERT_TRUE(logger().emit_event(b));
  // The append must first cut the fragment off. Writing straight after it would join both into one
  // broken line, which would then fail every later read.
  EXPECT_EQ(read_text(log()), a + line_of(b));
  events = logger().read_events(std::nullopt, &fragment);
  ASSERT_TRUE(events) << events.error().message();
  EXPECT_EQ(events->size(), 2u);
  EXPECT_EQ(fragment, 0u);
}

TEST_F(SecurityLogTest, WholeRecordWithoutLineEndIsKept) {
  const Timestamp t = now_utc();
  std::string a = line_of(event(t, Severity::Info, "a"));
  // Only the line end is missing, so the last line still parses. That is what separates it from a
  // fragment: it counts as an event and the fragment size is 0.
  a.pop_back();
  write_text(log(), a);
  std::size_t fragment = 1;
  EXPECT_EQ(logger().read_events(std::nullopt, &fragment)->size(), 1u);
  EXPECT_EQ(fragment, 0u);
  const auto b = event(t, Severity::Info, "b");
  ASSERT_TRUE(logger().emit_event(b));
  // The append supplies the missing line end before its own record, so the two objects don't end
  // up on one line.
  EXPECT_EQ(read_text(log()), a + "\n" + line_of(b));
}

TEST_F(SecurityLogTest, AppendStoppedHalfWayIsTakenBack) {
  const std::string first = line_of(event(now_utc(), Severity::Info, "first"));
  write_text(log(), first);
  // Runs in a child because the file-size limit and the ignored signal apply to the whole process
  // and would otherwise affect the tests that follow.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The file-size limit stops the write part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // Leaves room for 40 more bytes while the details alone take 500, so the record can't fit.
    // SIGXFSZ must already be ignored here: by default it kills the process, but when ignored the
    // write fails with an error that emit_event can return.
    rlimit limit{.rlim_cur = first.size() + 40, .rlim_max = RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    auto r = SecurityEventLogger(zorv()).emit_event(event(now_utc(), Severity::Info, std::string(500, 'x')));
    // Exit codes tell the parent what happened: 0 for the expected Io error, 1 for any other
    // result, 3 when the limit could not be set.
    _exit(!r && r.error().kind() == ErrorKind::Io ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The part that did fit must be gone again, so a failed append leaves the log byte for byte as
  // it was.
  EXPECT_EQ(read_text(log()), first);
}

// ---- retention clean-up -----------------------------------------------------------

TEST_F(SecurityLogTest, CleanupRemovesByAgeAndSeverityAndKeepsLinesVerbatim) {
  const Timestamp now = now_utc();
  const auto warn_ret = 10 * 24h, info_ret = 2 * 24h;
  // The clean-up reads the clock later than this test does, so events meant to stay get a margin
  // of 30 seconds. Events meant to go need no more than 1ns past the limit, as the later clock
  // only makes them older.
  const std::string kept_warn = line_of(event(now - warn_ret + 30s, Severity::Warning, "young warning"));
  const std::string old_warn = line_of(event(now - warn_ret - 1ns, Severity::Warning, "old warning"));
  const std::string kept_info = line_of(event(now - info_ret + 30s, Severity::Info, "young info"));
  const std::string old_info = line_of(event(now - info_ret - 1ns, Severity::Info, "old info"));
  const std::string ancient_critical = line_of(event(now - 100 * 365 * 24h, Severity::Critical, "ancient"));
  const std::string future = line_of(event(now + 365 * 24h, Severity::Info, "future"));
  // Written with an offset and extra spacing: must survive unchanged.
  const std::string odd =
      R"({ "timestamp" : "2200-01-01T02:00:00+02:00", "severity":"warning","event_type":"x","details":"odd" ,"extra":1})";
  // Puts a carriage return before the line end. The record is expected back as kept_info, without
  // it, so verbatim covers the record's text but not its line ending.
  std::string crlf = kept_info;
  crlf.insert(crlf.size() - 1, "\r");

  write_text(log(), kept_warn + old_warn + "   \n" + crlf + old_info + "\n" + ancient_critical + future + odd +
                        "\n");
  ::chmod(log().c_str(), 0640);
  auto removed = logger().clean_events(warn_ret, info_ret);
  ASSERT_TRUE(removed) << removed.error().message();
  // Counts old_warn and old_info. The two blank lines also vanish from the file but aren't
  // counted, and the critical event stays at an age of 100 years.
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(read_text(log()), kept_warn + kept_info + ancient_critical + future + odd + "\n");
  struct stat st{};
  ASSERT_EQ(::stat(log().c_str(), &st), 0);
  // Replacing the file must carry over its permissions; a new file created with default ones could
  // open the log to other users or shut out the group.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(std::filesystem::exists(zorv() / "security" / "events.tmp"));

  // Retentions from the configuration, even the largest it accepts, keep
  // young events and never overflow.
  SecurityEventGcConfig config{.retention_critical = std::chrono::seconds(0),
                               .retention_warning = std::chrono::seconds(106751991167LL * 86400),
                               .retention_info = std::chrono::seconds(0)};
  // The warning retention is about 9.2e15 seconds, while a signed 64-bit count of nanoseconds ends
  // near 9.2e9 seconds. Converting it carelessly would wrap round and make this 200-year-old event
  // look expired.
  ASSERT_TRUE(logger().emit_event(event(now - 200 * 365 * 24h, Severity::Warning, "very old warning")));
  removed = logger().clean_events(config);
  ASSERT_TRUE(removed) << removed.error().message();
  // The info retention of zero removes the young info event but not the future one, whose time is
  // still ahead. The critical event survives its zero retention too.
  EXPECT_EQ(*removed, 1u);  // only "young info": the warnings are within ~292 billion years
  // The three are the young warning, the odd-spaced record and the 200-year-old one.
  EXPECT_EQ(logger().read_events(Severity::Warning)->size(), 3u);
}

TEST_F(SecurityLogTest, CleanupMeetingABadLineLeavesTheFileUntouched) {
  const Timestamp old = now_utc() - 1000 * 24h;
  // The middle line is complete JSON but lacks required keys. Old events stand on both sides, so a
  // clean-up that changed the file before checking every line would be caught.
  const std::string content = line_of(event(old, Severity::Info, "old")) + "{\"severity\":\"info\"}\n" +
                              line_of(event(old, Severity::Info, "old too"));
  write_text(log(), content);
  auto r = logger().clean_events(1s, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Json);
  EXPECT_EQ(read_text(log()), content);
}

TEST_F(SecurityLogTest, CleanupDropsATornFinalFragment) {
  const Timestamp now = now_utc();
  const std::string keep = line_of(event(now, Severity::Info, "keep"));
  write_text(log(), keep + line_of(event(now, Severity::Info, "torn")).substr(0, 40));
  std::size_t fragment = 0;
  // The dropped fragment isn't part of the returned count, which covers whole events. A result of
  // 0 therefore doesn't mean the file was left unchanged.
  EXPECT_EQ(logger().clean_events(24h, 24h, &fragment).value(), 0u);
  EXPECT_EQ(fragment, 40u);
  EXPECT_EQ(read_text(log()), keep);
}

// ---- several processes ---------------------------------------------------------------

void wait_ok(const std::vector<pid_t>& kids) {
  // Reaps the children and requires exit code 0 from each. A failed ASSERT here returns from this
  // helper alone, so the calling test carries on with its own checks.
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << " status " << status;
  }
}

TEST_F(SecurityLogTest, ConcurrentAppendersNeverShowAReaderAPartialLine) {
  constexpr int kProcs = 5, kEvents = 150;
  const std::string filler(5000, 'x');  // long lines make a torn write likely if locking were broken
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit. Returning would run the rest of the test a second time,
    // and a plain exit would run the exit handlers and flush the output buffers copied from the
    // parent.
    if (pid == 0) {
      const SecurityEventLogger l(zorv());
      for (int i = 0; i < kEvents; ++i)
        if (!l.emit_event(event(now_utc(), Severity::Critical, fmt::format("{}/{}/{}", p, i, filler)))) _exit(1);
      _exit(0);
    }
    kids.push_back(pid);
  }
  // Read while they write: every read must succeed, show only whole lines
  // and never fewer events than before.
  std::size_t last = 0, reads = 0;
  for (;;) {
    bool running = false;
    for (pid_t pid : kids) {
      siginfo_t info{};
      // WNOWAIT leaves a finished child unreaped so that wait_ok can still collect its status.
      // With WNOHANG, a child that is still running leaves si_pid at 0, which is why info is
      // zeroed on each pass.
      running |= waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    std::size_t fragment = 0;
    auto events = logger().read_events(std::nullopt, &fragment);
    ASSERT_TRUE(events) << events.error().message();
    ASSERT_EQ(fragment, 0u);
    // Nobody removes events here, so the count may only grow; a drop would mean that a reader
    // missed records that were already written.
    ASSERT_GE(events->size(), last);
    last = events->size();
    ++reads;
    // The running check comes before the read, so the last pass reads the log after all writers
    // have ended.
    if (!running) break;
  }
  wait_ok(kids);
  auto events = logger().read_events();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), static_cast<std::size_t>(kProcs * kEvents));
  std::set<std::string> seen;
  for (const auto& e : *events) {
    EXPECT_TRUE(e.details.ends_with(filler));
    seen.insert(e.details);
  }
  // Details start with the process and event number, so 5 * 150 = 750 distinct texts rule out a
  // record written twice in place of a lost one.
  EXPECT_EQ(seen.size(), events->size());
  // Holds only if some writer was still running at the first check, which proves that reading and
  // writing overlapped.
  EXPECT_GT(reads, 1u);
}

TEST_F(SecurityLogTest, AppendsDuringRepeatedCleanupsAreNeverLost) {
  constexpr int kProcs = 4, kEvents = 100, kCleanups = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const SecurityEventLogger l(zorv());
      // These events are far younger than the 24h retention, so the cleaner has no reason to
      // remove them. One that goes missing was appended to a file that was being replaced.
      for (int i = 0; i < kEvents; ++i)
        if (!l.emit_event(event(now_utc(), Severity::Info, fmt::format("fresh {}/{}", p, i)))) _exit(1);
      _exit(0);
    }
    kids.push_back(pid);
  }
  pid_t cleaner = fork();
  ASSERT_GE(cleaner, 0);
  if (cleaner == 0) {
    // Every round has something to remove, so every round replaces the file.
    const SecurityEventLogger l(zorv());
    for (int round = 0; round < kCleanups; ++round) {
      // The cleaner writes its own stale events, aged 48h against a retention of 24h, and cleans
      // after each batch. None can remain after the last round, which the check on "stale" below
      // relies on.
      for (int i = 0; i < 20; ++i)
        if (!l.emit_event(event(now_utc() - 48h, Severity::Info, "stale"))) _exit(1);
      if (!l.clean_events(24h, 24h)) _exit(2);
    }
    _exit(0);
  }
  kids.push_back(cleaner);
  wait_ok(kids);

  auto events = logger().read_events();
  ASSERT_TRUE(events) << events.error().message();
  std::set<std::string> fresh;
  for (const auto& e : *events) {
    EXPECT_NE(e.details, "stale");
    fresh.insert(e.details);
  }
  EXPECT_EQ(fresh.size(), static_cast<std::size_t>(kProcs * kEvents));
  // The set merges equal texts, so comparing sizes also catches events that were copied twice
  // during a replacement.
  EXPECT_EQ(events->size(), fresh.size());
}

TEST_F(SecurityLogTest, KillingTheCleanupAtAnyMomentLosesNoKeptEvent) {
  const Timestamp now = now_utc();
  const std::string pad(100, 'p');
  std::string content;
  std::set<std::string> kept;
  constexpr int kLines = 12000;
  for (int i = 0; i < kLines; ++i) {
    // Two in three are stale info events; the rest are old critical ones.
    const bool stale = i % 3 != 0;
    const std::string d = fmt::format("{} {} {}", stale ? "stale" : "keep", i, pad);
    content += line_of(event(now - 100 * 24h, stale ? Severity::Info : Severity::Critical, d));
    if (!stale) kept.insert(d);
  }
  const std::size_t stale_count = kLines - kept.size();

  // How long one clean-up takes, to spread the kills across it.
  write_text(log(), content);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(logger().clean_events(24h, 24h).value(), stale_count);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);

  std::mt19937 rng(12345);
  int interrupted = 0;
  for (int round = 0; round < 12; ++round) {
    write_text(log(), content);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(SecurityEventLogger(zorv()).clean_events(24h, 24h) ? 0 : 1);
    // Delays run from zero to 110% of the measured time, so kills can land before, during or after
    // the work. The lower bound of 1 keeps the range valid if the measured span rounds to 0.
    std::uniform_int_distribution<long> delay(0, std::max<long>(1, span.count() * 11 / 10));
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    // The child may already have finished, but until waitpid collects it the pid can't be given to
    // another process, so the signal can't hit a stranger.
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child that finished before the kill exits normally and isn't counted. The check after the
    // loop requires at least one real interruption, or the rounds would have proved nothing.
    if (WIFSIGNALED(status)) ++interrupted;

    std::size_t fragment = 0;
    auto events = logger().read_events(std::nullopt, &fragment);
    ASSERT_TRUE(events) << "round " << round << ": " << events.error().message();
    EXPECT_EQ(fragment, 0u);
    std::set<std::string> critical;
    std::size_t stale = 0;
    for (const auto& e : *events) {
      if (e.severity == Severity::Critical) critical.insert(e.details);
      else ++stale;
    }
    ASSERT_EQ(critical, kept) << "round " << round;
    // The old log or the new one, nothing in between.
    EXPECT_TRUE(stale == 0 || stale == stale_count) << "round " << round << ": " << stale;
    EXPECT_EQ(events->size(), kept.size() + stale);

    // A clean-up after the kill finishes the job over any leftover file.
    EXPECT_EQ(logger().clean_events(24h, 24h).value(), stale);
    EXPECT_EQ(logger().read_events()->size(), kept.size());
  }
  EXPECT_GT(interrupted, 0);
}

// The appender the store reports into.

TEST(SecurityEventTest, JsonFormAndSeverityTexts) {
  SecurityEvent e{.timestamp = *parse_rfc3339("2026-01-02T03:04:05.120Z"),
                  .severity = Severity::Warning,
                  .event_type = "scope_violation",
                  .agent_id = std::nullopt,
                  .details = "line \"one\"\n"};
  EXPECT_EQ(json::dump_compact(to_json(e)),
            "{\"timestamp\":\"2026-01-02T03:04:05.120Z\",\"severity\":\"warning\","
            "\"event_type\":\"scope_violation\",\"details\":\"line \\\"one\\\"\\n\"}");
  // Setting the agent adds the key between event_type and details; without it the key is left out
  // entirely.
  e.agent_id = "claude-1";
  EXPECT_EQ(json::dump_compact(to_json(e)),
            "{\"timestamp\":\"2026-01-02T03:04:05.120Z\",\"severity\":\"warning\","
            "\"event_type\":\"scope_violation\",\"agent_id\":\"claude-1\",\"details\":\"line \\\"one\\\"\\n\"}");
  const std::tuple<Severity, std::string_view, std::string_view> sev[] = {
      {Severity::Info, "info", "Info"},
      {Severity::Warning, "warning", "Warning"},
      {Severity::Critical, "critical", "Critical"},
  };
  for (const auto& [s, text, name] : sev) {
    EXPECT_EQ(json_text(s), text);
    EXPECT_EQ(display_name(s), name);
    EXPECT_EQ(severity_from_text(text), s);
  }
  // Parsing accepts just the lower-case stored form, so the display name "Critical" can't be used
  // as input.
  EXPECT_FALSE(severity_from_text("Critical"));
}

TEST(SecurityEventLoggerTest, AppendsLinesCreatingTheDirectory) {
  TempDir dir;
  SecurityEventLogger logger(dir / ".zorv");
  EXPECT_EQ(logger.path(), dir / ".zorv" / "security" / "events.jsonl");
  SecurityEvent e{.timestamp = now_utc(), .severity = Severity::Info, .event_type = "t",
                  .agent_id = std::nullopt, .details = "d"};
  // With this mask a file requested as 0666 gets 0640, the mode checked below. The mask applies to
  // the whole process, so it is restored straight after the append that creates the file.
  const mode_t old = ::umask(027);
  ASSERT_TRUE(logger.emit_event(e));
  ::umask(old);
  ASSERT_TRUE(logger.emit_event(e));
  const std::string log = read_text(logger.path());
  const std::string line = json::dump_compact(to_json(e)) + "\n";
  EXPECT_EQ(log, line + line);
  EXPECT_EQ(std::filesystem::status(logger.path()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);

  // A regular file stands where the logger needs its directory, so the directory can't be made and
  // the append has to report an Io error.
  write_text(dir / "blocked" / "security", "not a directory");
  auto r = SecurityEventLogger(dir / "blocked").emit_event(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

TEST(SecurityEventLoggerTest, ConcurrentAppendersWriteWholeLines) {
  TempDir dir;
  constexpr int kProcs = 6;
  constexpr int kEvents = 100;
  // Lines well past the size the kernel writes in one piece for pipes.
  const std::string filler(6000, 'f');
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SecurityEventLogger logger(dir / ".zorv");
      for (int i = 0; i < kEvents; ++i) {
        SecurityEvent e{.timestamp = now_utc(), .severity = Severity::Critical, .event_type = "stress",
                        .agent_id = "p" + std::to_string(p), .details = std::to_string(i) + filler};
        if (!logger.emit_event(e)) _exit(1);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string log = read_text(dir / ".zorv" / "security" / "events.jsonl");
  // The loop below needs this. Without a final line end, find would return npos, end + 1 would
  // wrap to 0 and the scan would start over for ever.
  ASSERT_TRUE(log.ends_with("\n"));
  std::map<std::string, int> per_agent;
  std::size_t start = 0, lines = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    // The slice leaves out the line end. Two records mixed together would fail to parse here or
    // lose the filler at the end of their details.
    auto node = json::parse(std::string_view(log).substr(start, end - start));
    ASSERT_TRUE(node) << "line " << lines << ": " << node.error().message();
    EXPECT_TRUE(node->get("details")->string.ends_with(filler));
    ++per_agent[node->get("agent_id")->string];
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kProcs * kEvents));
  EXPECT_EQ(per_agent.size(), static_cast<std::size_t>(kProcs));
  // The total of 600 could hide one process losing a line while another wrote one twice, so the
  // count is checked for each process too.
  for (const auto& [agent, n] : per_agent) EXPECT_EQ(n, kEvents) << agent;
}

}  // namespace
}  // namespace zorv
