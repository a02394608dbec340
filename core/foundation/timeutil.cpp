/*
 * Converts between nanosecond time stamps and their UTC text. Formatting splits an instant into
 * civil fields with to_civil, and the fixed forms join them again through date_time, with fraction
 * adding what lies below a second. Reading goes the other way in read_rfc3339: fixed positions
 * first, then fraction and zone, then the range checks, and the time stamp is built last. Nothing
 * here keeps state between calls.
 */
#include "core/foundation/timeutil.hpp"

#include <fmt/format.h>

#include <limits>

namespace zorv {

namespace {

using namespace std::chrono;

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  std::int64_t nanos;
};

Civil to_civil(Timestamp t) {
  // Floor instead of truncation keeps rest at zero or above before 1970: one second before the
  // epoch is day -1 with 86399 s left, which reads 1969-12-31 23:59:59.
  auto days = floor<std::chrono::days>(t);
  year_month_day ymd{days};
  auto rest = t - days;
  auto h = duration_cast<hours>(rest);
  rest -= h;
  auto m = duration_cast<minutes>(rest);
  rest -= m;
  auto s = duration_cast<seconds>(rest);
  rest -= s;
  return Civil{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()), static_cast<unsigned>(h.count()),
               static_cast<unsigned>(m.count()), static_cast<unsigned>(s.count()),
               duration_cast<nanoseconds>(rest).count()};
}

// Expects nanos in 0 to 999999999 and takes the shortest group of three digits that loses nothing:
// 120000000 gives ".120", 123456000 gives ".123456", and 0 gives no point at all.
std::string fraction(std::int64_t nanos) {
  if (nanos == 0) return {};
  if (nanos % 1000000 == 0) return fmt::format(".{:03}", nanos / 1000000);
  if (nanos % 1000 == 0) return fmt::format(".{:06}", nanos / 1000);
  return fmt::format(".{:09}", nanos);
}

std::string date_time(const Civil& c, char sep) {
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", c.year, c.month, c.day, sep, c.hour,
                     c.minute, c.second);
}

// Reads exactly n ASCII digits at pos. Text that ends too early gives false, and out is written
// only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char ch = s[pos + i];
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  out = v;
  return true;
}

}  // namespace

Timestamp now_utc() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string format_rfc3339(Timestamp t) {
  Civil c = to_civil(t);
  return date_time(c, 'T') + fraction(c.nanos) + "Z";
}

std::string format_rfc3339_offset(Timestamp t) {
  Civil c = to_civil(t);
  return date_time(c, 'T') + fraction(c.nanos) + "+00:00";
}

std::string format_rfc3339_seconds(Timestamp t) { return date_time(to_civil(t), 'T') + "Z"; }

std::string format_human_utc(Timestamp t) { return date_time(to_civil(t), ' ') + " UTC"; }

std::string format_utc(Timestamp t, std::string_view pattern) {
  Civil c = to_civil(t);
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    char f = pattern[++i];
    switch (f) {
      case 'Y': out += fmt::format("{:04}", c.year); break;
      case 'm': out += fmt::format("{:02}", c.month); break;
      case 'd': out += fmt::format("{:02}", c.day); break;
      case 'H': out += fmt::format("{:02}", c.hour); break;
      case 'M': out += fmt::format("{:02}", c.minute); break;
      case 'S': out += fmt::format("{:02}", c.second); break;
      case '%': out.push_back('%'); break;
      default: out.push_back('%'); out.push_back(f); break;
    }
  }
  return out;
}

std::optional<Timestamp> parse_rfc3339(std::string_view s) {
  auto t = read_rfc3339(s);
  if (!t) return std::nullopt;
  return *t;
}

std::string_view earliest_time_text() { return "1677-09-21T00:12:43.145224192Z"; }
std::string_view latest_time_text() { return "2262-04-11T23:47:16.854775807Z"; }

std::expected<Timestamp, TimeTextError> read_rfc3339(std::string_view s) {
  const auto malformed = std::unexpected(TimeTextError::Malformed);
  int y, mo, d, h, mi, se;
  // The length test comes before the first direct index: with 19 characters present, s[4] through
  // s[16] are in range.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return malformed;
  char sep = s[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return malformed;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, se))
    return malformed;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos, count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are passed over uncounted, so the fraction is cut and not rounded,
      // and nanos stays below one second.
      if (count < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++count;
      }
      ++pos;
    }
    if (pos == start) return malformed;
    // Scales a short fraction to nanoseconds: ".12" leaves 12 with count 2, and seven more zeros
    // make 120000000.
    for (; count < 9; ++count) nanos *= 10;
  }
  if (pos >= s.size()) return malformed;
  std::int64_t offset_secs = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return malformed;
    // Subtracted further down: 10:00 at +02:00 has 7200 here and becomes 08:00 UTC.
    offset_secs = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return malformed;
  }
  if (pos != s.size()) return malformed;
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || se > 60) return malformed;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Covers month lengths and leap years, so 2023-02-29 ends here.
  if (!ymd.ok()) return malformed;
  if (se == 60) se = 59;  // leap second: clamp, as chrono-style parsers do
  // Nanoseconds since the epoch in 128 bits, so an instant a Timestamp cannot
  // hold is caught here instead of wrapping into a different one.
  const std::int64_t secs = std::int64_t{sys_days{ymd}.time_since_epoch().count()} * 86400 +
                            h * 3600 + mi * 60 + se - offset_secs;
  // The fraction is added before 1970 too, where secs is already the lower whole second. For the
  // earliest instant secs is -9223372037; times 1000000000 that lies below the 64-bit minimum, and
  // only adding 145224192 brings it back into range.
  const __int128 total = static_cast<__int128>(secs) * 1000000000 + nanos;
  if (total < std::numeric_limits<std::int64_t>::min() || total > std::numeric_limits<std::int64_t>::max())
    return std::unexpected(TimeTextError::OutOfRange);
  return Timestamp{nanoseconds{static_cast<std::int64_t>(total)}};
}



std::int64_t unix_seconds(Timestamp t) {
  // Rounds towards the past: one nanosecond before 1970 gives -1, where a plain cast would give 0.
  return floor<seconds>(t.time_since_epoch()).count();
}

std::int64_t unix_nanos(Timestamp t) { return t.time_since_epoch().count(); }

Timestamp from_unix_seconds(std::int64_t secs) { return Timestamp{seconds{secs}}; }

}  // namespace zorv
