/*
 * Checks the conversion between timestamps and RFC 3339 text in both directions. Expected instants
 * are built from Unix seconds plus nanoseconds, so the parser is tested without relying on the
 * formatter. The later tests cover the two ends of the representable range and the round trip of
 * the current time.
 */
#include <gtest/gtest.h>

#include "core/foundation/timeutil.hpp"

#include <limits>

namespace zorv {
namespace {

using namespace std::chrono;

// The sum must fit a signed 64-bit count of nanoseconds, which limits secs to about 9.2 billion
// either way.
Timestamp time_at(std::int64_t secs, std::int64_t nanos = 0) {
  return Timestamp{seconds{secs}} + std::chrono::nanoseconds{nanos};
}

TEST(TimeTest, FractionDigitsAreAsFewAsNeeded) {
  const std::int64_t t = 1765768905;  // 2025-12-15T03:21:45Z
  EXPECT_EQ(format_rfc3339(time_at(t)), "2025-12-15T03:21:45Z");
  // The fraction grows in groups of three digits, so 120000000 ns prints as .120 and not .12. The
  // seconds-only form cuts the fraction: 999999999 ns still gives second 45.
  EXPECT_EQ(format_rfc3339(time_at(t, 120000000)), "2025-12-15T03:21:45.120Z");
  EXPECT_EQ(format_rfc3339(time_at(t, 123456000)), "2025-12-15T03:21:45.123456Z");
  EXPECT_EQ(format_rfc3339(time_at(t, 123456789)), "2025-12-15T03:21:45.123456789Z");
  EXPECT_EQ(format_rfc3339_offset(time_at(t, 5000000)), "2025-12-15T03:21:45.005+00:00");
  EXPECT_EQ(format_rfc3339_seconds(time_at(t, 999999999)), "2025-12-15T03:21:45Z");
  EXPECT_EQ(format_human_utc(time_at(t)), "2025-12-15 03:21:45 UTC");
  EXPECT_EQ(format_utc(time_at(t), "%Y%m%d-%H%M%S"), "20251215-032145");
}

TEST(TimeTest, ParsesOffsetsIntoUtc) {
  const std::int64_t t = 1765768905;
  struct Case {
    std::string text;
    Timestamp expected;
  };
  // The offset is subtracted to reach UTC: 22:21:45-05:00 on the 14th is 03:21:45 on the 15th.
  // Digits after the ninth are cut, not rounded.
  const std::vector<Case> cases = {
      {"2025-12-15T03:21:45Z", time_at(t)},
      {"2025-12-15T05:21:45+02:00", time_at(t)},
      {"2025-12-14T22:21:45-05:00", time_at(t)},
      {"2025-12-15t03:21:45.5z", time_at(t, 500000000)},
      {"2025-12-15 03:21:45.123456789123Z", time_at(t, 123456789)},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
  for (std::string bad : {"2025-12-15T03:21:45", "2025-13-01T00:00:00Z", "2025-02-30T00:00:00Z",
                          "2025-12-15T03:21:45.Z", "2025-12-15T03:21:45Zjunk", "", "yesterday"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

// A date-time beyond what a Timestamp holds is refused as out of range,
// never read as a different instant; the two ends still read exactly.
TEST(TimeTest, InstantsOutsideTheRangeAreRefused) {
  EXPECT_EQ(format_rfc3339(*parse_rfc3339(latest_time_text())), latest_time_text());
  EXPECT_EQ(unix_nanos(*parse_rfc3339(earliest_time_text())), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(unix_nanos(*parse_rfc3339(latest_time_text())), std::numeric_limits<std::int64_t>::max());
  // The fractional Z entries lie one nanosecond past each end. The last two look in range until
  // the offset is applied: 23:47:16-00:01 is 23:48:16 UTC, past the latest instant.
  for (std::string far : {"2300-01-01T00:00:00Z", "1600-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
                          "0000-01-01T00:00:00Z", "2262-04-11T23:47:16.854775808Z",
                          "1677-09-21T00:12:43.145224191Z", "2262-04-11T23:47:16-00:01",
                          "1677-09-21T00:12:43.2+00:01"}) {
    auto r = read_rfc3339(far);
    ASSERT_FALSE(r) << far << " read as " << format_rfc3339(*r);
    EXPECT_EQ(r.error(), TimeTextError::OutOfRange) << far;
    EXPECT_FALSE(parse_rfc3339(far)) << far;
  }
  // The year is out of range too, but the impossible month decides the error.
  EXPECT_EQ(read_rfc3339("2300-13-01T00:00:00Z").error(), TimeTextError::Malformed);
}

TEST(TimeTest, RoundTripsThroughText) {
  Timestamp now = now_utc();
  EXPECT_EQ(parse_rfc3339(format_rfc3339(now)).value(), now);
  EXPECT_EQ(unix_seconds(from_unix_seconds(1700000000)), 1700000000);
}

}  // namespace
}  // namespace zorv
