/*
 * Exercises a list of flagged seals kept on disk as one JSON object per line, comparing both the
 * raw bytes of the file and what is read back from it. Nearly every call goes through a newly
 * built store, so what a later call sees has travelled through the file and not through memory.
 * Loading gives the records in file order with repeats kept, while asking for ids reduces the same
 * lines to a set. Other cases feed in hand-written lines, a last line cut short and several
 * processes appending at once.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/store/security.hpp"
#include "core/foundation/timeutil.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

class FlaggedSealTest : public ::testing::Test {
 protected:
  // The fixture never creates the two directories above the file, so the first flag_seal in a test
  // has to succeed without them.
  std::filesystem::path file() const { return dir_ / ".zorv" / "security" / "flagged-seals.jsonl"; }
  FlaggedSealStore store() const { return FlaggedSealStore(file()); }

  // The three times carry none, two and six fractional digits, which lets the line test show how
  // each is written: .25 comes out as .250, .123456 keeps all its digits, and a whole second gets
  // no fraction.
  static FlaggedSeal flag(std::string seal, FlagReason reason = FlagReason::AgentCompromised) {
    return FlaggedSeal{.seal_id = std::move(seal),
                       .agent_id = "mallory",
                       .reason = reason,
                       .compromise_window = {*parse_rfc3339("2026-01-01T00:00:00Z"),
                                             *parse_rfc3339("2026-01-02T12:30:00.25Z")},
                       .flagged_by = "system",
                       .flagged_at = *parse_rfc3339("2026-01-03T00:00:00.123456Z")};
  }

  // GoogleTest builds a new fixture object for each test, so no test sees lines that another one
  // wrote.
  TempDir dir_;
};

TEST_F(FlaggedSealTest, LineFormAndRoundTrip) {
  ASSERT_TRUE(store().flag_seal(flag("s1")));
  ASSERT_TRUE(store().flag_seal(flag("s2", FlagReason::DownstreamOfCompromised)));
  ASSERT_TRUE(store().flag_seal(flag("s1")));
  // Compared byte for byte, so key order, the lack of spaces and the closing line feed are all
  // part of the format. Flagging s1 again appends a third line and leaves the first alone.
  EXPECT_EQ(read_text(file()),
            "{\"seal_id\":\"s1\",\"agent_id\":\"mallory\",\"reason\":\"agent_compromised\","
            "\"compromise_window\":[\"2026-01-01T00:00:00Z\",\"2026-01-02T12:30:00.250Z\"],"
            "\"flagged_by\":\"system\",\"flagged_at\":\"2026-01-03T00:00:00.123456Z\"}\n"
            "{\"seal_id\":\"s2\",\"agent_id\":\"mallory\",\"reason\":\"downstream_of_compromised\","
            "\"compromise_window\":[\"2026-01-01T00:00:00Z\",\"2026-01-02T12:30:00.250Z\"],"
            "\"flagged_by\":\"system\",\"flagged_at\":\"2026-01-03T00:00:00.123456Z\"}\n"
            "{\"seal_id\":\"s1\",\"agent_id\":\"mallory\",\"reason\":\"agent_compromised\","
            "\"compromise_window\":[\"2026-01-01T00:00:00Z\",\"2026-01-02T12:30:00.250Z\"],"
            "\"flagged_by\":\"system\",\"flagged_at\":\"2026-01-03T00:00:00.123456Z\"}\n");
  auto all = store().load_all();
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(*all, (std::vector{flag("s1"), flag("s2", FlagReason::DownstreamOfCompromised), flag("s1")}));
  EXPECT_EQ(store().flagged_ids().value(), (std::set<std::string>{"s1", "s2"}));
}

// Reading must not create anything: even the .zorv directory is still absent afterwards.
TEST_F(FlaggedSealTest, MissingFileIsEmptyAndStaysMissing) {
  auto ids = store().flagged_ids();
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
  EXPECT_TRUE(store().load_all()->empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".zorv"));
}

TEST_F(FlaggedSealTest, ReadsLinesAsTheFileDefinesThem) {
  const std::string good =
      R"({"seal_id":"s1","agent_id":"a","reason":"agent_compromised","compromise_window":["2026-01-01T00:00:00Z","2026-01-02T00:00:00Z"],"flagged_by":"system","flagged_at":"2026-01-03T00:00:00Z"})";
  // Swaps the first occurrence of a piece of the good line. The piece must occur in it, since
  // replace throws std::out_of_range when find returns npos.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::size_t> flags;  // nullopt: a JSON error
  };
  // The offset time, 01:00 at +01:00, is the same instant as midnight UTC and is accepted. One bad
  // line fails the whole load: the "other reason" case starts with a good line and still gives an
  // error. A repeated key is an error too, not a case of the last value winning.
  const Case cases[] = {
      {"blank line between two", good + "\n \n" + good + "\r\n", 2},
      {"extra key", with("\"flagged_by\"", "\"note\":{\"x\":1},\"flagged_by\"") + "\n", 1},
      {"offset time", with("2026-01-03T00:00:00Z", "2026-01-03T01:00:00+01:00") + "\n", 1},
      {"one time in window", with(",\"2026-01-02T00:00:00Z\"", "") + "\n", std::nullopt},
      {"three times in window", with("\"2026-01-02T00:00:00Z\"", "\"2026-01-02T00:00:00Z\",\"2026-01-02T00:00:00Z\"") + "\n",
       std::nullopt},
      {"window not a list", with("[\"2026-01-01T00:00:00Z\",\"2026-01-02T00:00:00Z\"]", "\"2026\"") + "\n", std::nullopt},
      {"other reason", good + "\n" + with("agent_compromised", "compromised") + "\n", std::nullopt},
      {"no flagged_by", with(",\"flagged_by\":\"system\"", "") + "\n", std::nullopt},
      {"duplicate key", with("\"flagged_by\"", "\"agent_id\":\"b\",\"flagged_by\"") + "\n", std::nullopt},
  };
  for (const auto& c : cases) {
    write_text(file(), c.content);
    auto all = store().load_all();
    auto ids = store().flagged_ids();
    if (c.flags) {
      ASSERT_TRUE(all) << c.name << ": " << all.error().message();
      EXPECT_EQ(all->size(), *c.flags) << c.name;
      ASSERT_TRUE(ids) << c.name;
      EXPECT_EQ(*ids, std::set<std::string>{"s1"}) << c.name;
    } else {
      ASSERT_FALSE(all) << c.name;
      EXPECT_EQ(all.error().kind(), ErrorKind::Json) << c.name << ": " << all.error().message();
      ASSERT_FALSE(ids) << c.name;
      EXPECT_EQ(ids.error().kind(), ErrorKind::Json) << c.name;
    }
  }
}

TEST_F(FlaggedSealTest, TornFinalFragmentIsSkippedAndLaterFlagsStillLoad) {
  ASSERT_TRUE(store().flag_seal(flag("s1")));
  // Fifty characters are fewer than a whole record, so the fragment has neither a closing brace
  // nor a line feed.
  const std::string torn = json::dump_compact(to_json(flag("lost"))).substr(0, 50);
  write_text(file(), read_text(file()) + torn);
  std::size_t fragment = 0;
  auto all = store().load_all(&fragment);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->size(), 1u);
  // The out parameter receives the length of the skipped tail, which lets a caller tell a torn
  // file from a whole one.
  EXPECT_EQ(fragment, torn.size());

  // The new line must not be joined to the fragment, or s2 would be unreadable along with it.
  // Afterwards the file ends in a whole line, so the reported length drops to 0.
  ASSERT_TRUE(store().flag_seal(flag("s2")));
  all = store().load_all(&fragment);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(fragment, 0u);
  EXPECT_EQ(store().flagged_ids().value(), (std::set<std::string>{"s1", "s2"}));
}

TEST_F(FlaggedSealTest, ConcurrentFlaggersKeepEveryLineWhole) {
  constexpr int kProcs = 4, kFlags = 100;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which skips destructors; otherwise its copy of the fixture
    // would run the TempDir cleanup while the others still write.
    if (pid == 0) {
      const FlaggedSealStore s(file());
      // Ids such as 2-17-zzz... are unique across processes and over 3000 characters long, so an
      // append done in pieces could be interleaved with another.
      for (int i = 0; i < kFlags; ++i)
        if (!s.flag_seal(flag(fmt::format("{}-{}-{}", p, i, std::string(3000, 'z'))))) _exit(1);
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto ids = store().flagged_ids();
  ASSERT_TRUE(ids) << ids.error().message();
  // Four processes with 100 flags each must give 400 distinct ids; a lost line would lower the
  // count.
  EXPECT_EQ(ids->size(), static_cast<std::size_t>(kProcs * kFlags));
}

}  // namespace
}  // namespace zorv
