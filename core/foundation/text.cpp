/*
 * Text helpers over UTF-8 bytes: checking and decoding, character classes, trimming, splitting,
 * case mapping and quoting. Decoding, counting and trimming share one validator, so they agree on
 * where a character ends and how long a malformed run is. ASCII mostly takes short paths; other
 * characters go to ICU for their properties and case. Functions that return string views point
 * into their input, which must outlive the result.
 */
#include "core/foundation/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "core/foundation/libicu_loader.hpp"

namespace zorv::text {

namespace {

// Length of the valid sequence starting at s[i], or 0 when invalid; for an
// invalid start, `bad` receives the length of the maximal invalid subpart.
std::size_t valid_seq_len(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  // The limits for the second byte depend on the first: after E0 and F0 they shut out overlong
  // forms, after ED the surrogates, after F4 values above U+10FFFF. Later bytes take the full 80
  // to BF range.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) { bad = k; return 0; }
    unsigned char d = b(i + k);
    unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
    // For E2 82 41 the third byte fails at k = 2, so `bad` is 2: E2 82 counts as one malformed
    // unit and 41 is read again as a character of its own.
    if (d < l || d > h) { bad = k; return 0; }
  }
  return need + 1;
}

// Does no checking: `len` must be the nonzero length valid_seq_len gave for the same position.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  switch (len) {
    case 1: return b(i);
    case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
             (b(i + 3) & 0x3F);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
    std::size_t n = valid_seq_len(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Each maximal malformed run becomes one U+FFFD, written here as its three bytes, so the result
// can be longer than the input.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    std::size_t n = valid_seq_len(s, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Replaces malformed runs just as utf8_lossy does, so the result has as many elements as
// count_chars reports.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    std::size_t n = valid_seq_len(s, i, bad);
    if (n == 0) {
      out.push_back(U'\uFFFD');
      i += bad;
    } else {
      out.push_back(decode_at(s, i, n));
      i += n;
    }
  }
  return out;
}

// Picks the length by range and spreads the bits six at a time from the low end: U+20AC becomes E2
// 82 AC. The value isn't checked, so surrogates and values above U+10FFFF must be kept out by the
// caller.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

bool is_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(u);
  // ICU's alphabetic property leaves out digits and other numbers, so these are accepted by
  // category.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

namespace {

bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

std::string_view trim_start_decoding(std::string_view s) {
  std::size_t i = 0, bad = 0;
  // Indentation, the most common leading white space, four blanks at a time.
  constexpr std::uint32_t kFourBlanks = 0x20202020;
  for (std::uint32_t four = 0; i + 4 <= s.size(); i += 4) {
    // memcpy allows an unaligned read, and four equal bytes compare alike in either byte order.
    // With six leading blanks this loop takes four and the next one the remaining two.
    std::memcpy(&four, s.data() + i, 4);
    if (four != kFourBlanks) break;
  }
  while (i < s.size()) {
    // ASCII, nearly every byte of code, needs no decoding.
    if (const auto c = static_cast<unsigned char>(s[i]); c < 0x80) {
      if (!ascii_space(c)) break;
      ++i;
      continue;
    }
    std::size_t n = valid_seq_len(s, i, bad);
    // A malformed sequence counts as text and ends the trimming.
    if (n == 0 || !is_whitespace(decode_at(s, i, n))) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_end_decoding(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    if (const auto c = static_cast<unsigned char>(s[end - 1]); c < 0x80) {
      if (!ascii_space(c)) break;
      --end;
      continue;
    }
    // Steps back over continuation bytes to a possible lead byte, at most four bytes in all. For
    // E3 80 80 (U+3000) `start` ends up three bytes before `end`.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t bad = 0;
    std::size_t n = valid_seq_len(s, start, bad);
    // The sequence must fill the span exactly; a shorter one would mean stray continuation bytes
    // after it, which are kept as text.
    if (n != end - start || !is_whitespace(decode_at(s, start, n))) break;
    end = start;
  }
  return s.substr(0, end);
}

// Strips the words in any order and repeatedly, until a full pass removes none. A match needs no
// word boundary, so "a" is also taken off "ab"; without_leading_words is the stricter form. The
// words must not be empty, as an empty one matches every time.
std::string_view after_words(std::string_view s, std::initializer_list<std::string_view> words) {
  s = trim(s);
  for (bool again = true; again;) {
    again = false;
    for (std::string_view w : words) {
      if (s.starts_with(w)) {
        s = trim(s.substr(w.size()));
        again = true;
      }
    }
  }
  return s;
}

std::string_view prefix_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, bad = 0, count = 0;
  while (i < s.size() && count < n) {
    std::size_t len = valid_seq_len(s, i, bad);
    // A malformed run counts as one character, and the cut never falls inside a valid sequence.
    i += len == 0 ? bad : len;
    ++count;
  }
  return s.substr(0, i);
}

std::size_t count_chars(std::string_view s) {
  std::size_t i = 0, bad = 0, count = 0;
  while (i < s.size()) {
    std::size_t len = valid_seq_len(s, i, bad);
    i += len == 0 ? bad : len;
    ++count;
  }
  return count;
}

// Splits at `sep` only outside quotes and brackets: "f(a, b), c" with a comma gives "f(a, b)" and
// "c". Bracket kinds share one depth counter and aren't matched against each other.
std::vector<std::string_view> top_level_items(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  int depth = 0;
  char quote = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      // Inside quotes a backslash hides the next character, so an escaped quote doesn't end the
      // string.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == sep && depth == 0) {
      out.push_back(trim(s.substr(from, i - from)));
      from = i + 1;
    }
  }
  // Only an empty last item is dropped; empty ones before it stay, so "a,,b," gives "a", "" and
  // "b".
  if (const auto last = trim(s.substr(from)); !last.empty()) out.push_back(last);
  return out;
}

// A final newline opens no extra line: "a\r\n\nb\n" gives "a", "" and "b". A carriage return is
// removed only directly before a newline, so an unterminated last line keeps its own.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      break;
    }
    std::size_t end = nl;
    if (end > start && s[end - 1] == '\r') --end;
    lines.push_back(s.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

namespace {

// ICU maps case on UTF-16. Invalid UTF-8 and unpaired surrogates become
// U+FFFD either way, as ICU's own string class converts them.
std::u16string to_utf16(std::string_view s) {
  // Never more code units than UTF-8 bytes.
  std::u16string out(s.size(), u'\0');
  UErrorCode err = U_ZERO_ERROR;
  std::int32_t len = 0;
  u_strFromUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &len, s.data(),
                       static_cast<std::int32_t>(s.size()), 0xFFFD, nullptr, &err);
  out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(len) : 0);
  return out;
}

std::string to_utf8(std::u16string_view s) {
  // At most three bytes per code unit.
  std::string out(s.size() * 3, '\0');
  UErrorCode err = U_ZERO_ERROR;
  std::int32_t len = 0;
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &len, s.data(),
                     static_cast<std::int32_t>(s.size()), 0xFFFD, nullptr, &err);
  out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(len) : 0);
  return out;
}

// Full case mapping; a null `locale` is the process's default locale.
std::string map_case(std::string_view s, bool upper, const char* locale) {
  const std::u16string src = to_utf16(s);
  const auto srclen = static_cast<std::int32_t>(src.size());
  std::u16string out(src.size() + 16, u'\0');
  // One mapping may grow the text; the second try has the length it needs.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const auto cap = static_cast<std::int32_t>(out.size());
    const std::int32_t len =
        upper ? u_strToUpper(out.data(), cap, src.data(), srclen, locale, &err)
              : u_strToLower(out.data(), cap, src.data(), srclen, locale, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length needed. Twenty "ß" in upper case need 40 units but
      // get 36 at first, so the second pass runs with exactly 40; the missing terminator is then
      // only a warning, not a failure.
      out.assign(static_cast<std::size_t>(len), u'\0');
      continue;
    }
    if (U_FAILURE(err)) break;
    out.resize(static_cast<std::size_t>(len));
    return to_utf8(out);
  }
  // A failed mapping yields an empty string, which callers can't tell from empty input.
  return {};
}

}  // namespace

std::string to_lower(std::string_view s) {
  // ASCII without 'I' lower-cases alike in every locale (only Turkish,
  // Azeri and Lithuanian map 'I' otherwise), so it needs no ICU.
  if (std::all_of(s.begin(), s.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != 'I'; })) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return map_case(s, false, nullptr);
}

// The empty locale name selects ICU's root locale, so unlike to_lower the result doesn't vary with
// the process's locale.
std::string to_upper_root(std::string_view s) { return map_case(s, true, ""); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
      // added and the string reopened: a'b becomes 'a'\''b'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::string_view without_leading_words(std::string_view t, std::span<const std::string_view> words) {
  for (bool again = true; again;) {
    again = false;
    for (const std::string_view w : words) {
      // The word must be followed by a blank or tab, so longer words that start with it stay, and
      // so does a text that is just the word.
      if (t.size() > w.size() && t.starts_with(w) && (t[w.size()] == ' ' || t[w.size()] == '\t')) {
        t = trim_start(t.substr(w.size()));
        again = true;
      }
    }
  }
  return t;
}

// Compares lines as a multiset, ignoring surrounding white space and position: a line moved or
// re-indented isn't reported. If `base` holds a line twice and `side` three times, only the third
// is returned. A null `base` makes every non-blank line count as added.
std::vector<std::pair<std::size_t, std::string_view>> added_lines(const std::string* base, std::string_view side) {
  std::map<std::string_view, long> count;
  if (base) {
    for (std::string_view line : split_lines(*base)) ++count[trim(line)];
  }
  std::vector<std::pair<std::size_t, std::string_view>> out;
  std::size_t number = 0;
  for (std::string_view line : split_lines(side)) {
    // Counted before blank lines are skipped, so numbers are 1-based positions in `side`.
    ++number;
    const std::string_view t = trim(line);
    if (t.empty()) continue;
    if (auto it = count.find(t); it != count.end() && it->second > 0) {
      // Each base line can cancel only one line of `side`.
      --it->second;
      continue;
    }
    out.emplace_back(number, line);
  }
  return out;
}

}  // namespace zorv::text
