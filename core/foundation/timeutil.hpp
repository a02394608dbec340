#pragma once
// UTC time stamps and their text forms. Stored times are RFC 3339 in UTC
// with "Z" and 0, 3, 6 or 9 fractional digits, as few as the value needs.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

Timestamp now_utc();

// "2026-12-15T03:21:45Z", "...45.120Z", "...45.123456Z", "...45.123456789Z".
std::string format_rfc3339(Timestamp t);
// The same with "+00:00" in place of "Z".
std::string format_rfc3339_offset(Timestamp t);
// "%Y-%m-%dT%H:%M:%SZ": whole seconds only.
std::string format_rfc3339_seconds(Timestamp t);
// "%Y-%m-%d %H:%M:%S UTC" for human output.
std::string format_human_utc(Timestamp t);
// strftime-style rendering in UTC ("%Y", "%m", "%d", "%H", "%M", "%S" and
// literal text); enough for the fixed patterns the system prints.
std::string format_utc(Timestamp t, std::string_view pattern);

// Any RFC 3339 date-time with "Z" or a numeric offset, converted to UTC.
// "T", "t" or a blank separates date and time; up to 9 fractional digits
// count (further digits are dropped). An instant outside what a Timestamp
// holds (about 1677-09-21 to 2262-04-11) is refused, never wrapped.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

// Why a text is not a Timestamp: not RFC 3339, or a valid date-time outside
// the range a Timestamp holds.
enum class TimeTextError { Malformed, OutOfRange };
std::expected<Timestamp, TimeTextError> read_rfc3339(std::string_view text);

// The first and last instants a Timestamp holds, in the stored text form.
std::string_view earliest_time_text();
std::string_view latest_time_text();

std::int64_t unix_seconds(Timestamp t);
std::int64_t unix_nanos(Timestamp t);
Timestamp from_unix_seconds(std::int64_t secs);

}  // namespace zorv
