/*
 * Turns a JSON value tree into indented TOON text in one recursive walk. Encoder holds the text so
 * far, and its methods call one another by the kind of value: objects go member by member, while
 * arrays are written inline, as a table or as a list, depending on what they hold. Scalars and
 * keys pass through the free functions, which settle number form and quoting. Bad input is thrown
 * as EncodeError from any depth, and toon_encode turns it into a failed Result, so no partial text
 * gets out.
 */
#include "core/foundation/toon.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/text.hpp"

namespace zorv {
namespace {

using json::Json;

constexpr std::size_t kIndent = 2;
// Also part of the kQuoted table, so a string that holds the delimiter is quoted and cannot split
// a row.
constexpr char kDelimiter = ',';

// Thrown inside the encoder only; toon_encode turns it into a Result.
struct EncodeError {
  std::string message;
};

// Binary and discarded values count as primitive too; append_primitive is where they are refused.
bool is_primitive(const Json& v) { return !v.is_array() && !v.is_object(); }

bool all_primitive(const Json& arr) {
  for (const auto& item : arr) {
    if (!is_primitive(item)) return false;
  }
  return true;
}

// ---- numbers ---------------------------------------------------------------

// Shortest round-trip digits of a finite, non-zero double, written without
// an exponent inside [1e-6, 1e21) and as "<mantissa>e<sign><exp>" outside.
std::string format_double(double d) {
  if (!std::isfinite(d)) return "null";
  if (d == 0.0) return "0";  // also -0
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double.
  // That is at most 24 characters, so buf is large enough and the error code needs no check.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  // Splits the text into bare digits and a power of ten: 1234.5 arrives as "1.2345e+03" and leaves
  // digits "12345" with exponent 3.
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  std::string out = negative ? "-" : "";
  const double mag = std::fabs(d);
  if (mag >= 1e-6 && mag < 1e21) {
    // Can be zero or negative. 0.00123 has digits "123" and exponent -3, so point is -2 and two
    // zeros follow "0."; 1500 has "15" and point 4, so two zeros are appended; 1234.5 is cut after
    // its fourth digit.
    const long point = static_cast<long>(exponent) + 1;  // digits before the point
    const long n = static_cast<long>(digits.size());
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(point - n), '0');
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(point));
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    // Drops the padding zero that to_chars puts in the exponent: 1.5e-07 becomes 1.5e-7.
    out += fmt::format("e{}{}", exponent < 0 ? '-' : '+', std::abs(exponent));
  }
  return out;
}

// ---- strings ---------------------------------------------------------------

void check_utf8(std::string_view s) {
  if (!text::is_valid_utf8(s)) throw EncodeError{"string is not valid UTF-8"};
}

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char ch : s) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control character
    // below; unsigned, it is copied as part of its UTF-8 sequence.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// /^-?\d+(?:\.\d+)?(?:e[+-]?\d+)?$/i
bool is_numeric_like(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Leftover text means it is no number: "1.2.3" stops at the second point and "12px" at the p.
  return i == s.size();
}

// The code point a valid UTF-8 sequence starting at `s` encodes.
char32_t code_point_at(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The shifted mask keeps the payload bits of the lead byte. For the bytes C3 A9, n is 2 and the
  // mask 0x1F, so cp starts as 3 and ends as 3 * 64 + 0x29 = 0xE9.
  char32_t cp = n == 1 ? lead : lead & (0x7F >> n);
  for (std::size_t i = 1; i < n && i < s.size(); ++i) {
    cp = cp << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
  }
  return cp;
}

// `s` is valid UTF-8 (checked before): only its first and last code points
// are decoded.
bool has_outer_whitespace(std::string_view s) {
  if (s.empty()) return false;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last character.
  std::size_t last = s.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
  return text::is_whitespace(code_point_at(s)) ||
         text::is_whitespace(code_point_at(s.substr(last)));
}

bool needs_quotes(std::string_view s) {
  if (s.empty()) return true;
  if (has_outer_whitespace(s)) return true;
  // Left bare, these strings would read as literals, and those of the next test as numbers; the
  // quotes keep them strings.
  if (s == "true" || s == "false" || s == "null") return true;
  if (is_numeric_like(s)) return true;
  // A leading hyphen could be taken for the marker of a list item.
  if (s.front() == '-') return true;
  // Control characters and the structural ones; a table, since every
  // string of a large report passes through here.
  static constexpr auto kQuoted = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (unsigned char c : {':', '"', '\\', '[', ']', '{', '}', kDelimiter}) t[c] = true;
    return t;
  }();
  return std::any_of(s.begin(), s.end(),
                     [](char ch) { return kQuoted[static_cast<unsigned char>(ch)]; });
}

void append_string(std::string& out, std::string_view s) {
  check_utf8(s);
  if (needs_quotes(s)) {
    append_quoted(out, s);
  } else {
    out += s;
  }
}

// ^[A-Za-z_][A-Za-z0-9_.]*$
bool is_bare_key(std::string_view k) {
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (k.empty() || !alpha(k.front())) return false;
  for (char c : k.substr(1)) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '.') return false;
  }
  return true;
}

// Keys are held to a narrower rule than strings: "my key" is quoted as a key but stands bare as a
// value.
void append_key(std::string& out, std::string_view k) {
  check_utf8(k);
  if (is_bare_key(k)) {
    out += k;
  } else {
    append_quoted(out, k);
  }
}

void append_primitive(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      fmt::format_to(std::back_inserter(out), "{}", v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      fmt::format_to(std::back_inserter(out), "{}", v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      out += format_double(v.get<double>());
      return;
    case Json::value_t::string:
      append_string(out, v.get_ref<const std::string&>());
      return;
    default:
      throw EncodeError{fmt::format("cannot encode a {} value", v.type_name())};
  }
}

void append_primitives(std::string& out, const Json& arr) {
  bool first = true;
  for (const auto& item : arr) {
    if (!first) out.push_back(kDelimiter);
    first = false;
    append_primitive(out, item);
  }
}

// The field names of a tabular array (first object's order), or nullopt
// when the elements are not non-empty objects with one key set and only
// primitive values.
std::optional<std::vector<std::string>> tabular_fields(const Json& arr) {
  if (arr.empty() || !arr.front().is_object() || arr.front().empty()) return std::nullopt;
  std::vector<std::string> fields;
  for (const auto& [k, v] : arr.front().items()) fields.push_back(k);
  for (const auto& item : arr) {
    // Equal sizes, plus every field of the first object found, mean the key sets are the same even
    // where their order differs. A single object that deviates rules out the table for the whole
    // array.
    if (!item.is_object() || item.size() != fields.size()) return std::nullopt;
    for (const auto& f : fields) {
      auto it = item.find(f);
      if (it == item.end() || !is_primitive(*it)) return std::nullopt;
    }
  }
  return fields;
}

// ---- structure -------------------------------------------------------------

class Encoder {
 public:
  // Moves the text out, so it has to be the last call on an Encoder.
  std::string finish() { return std::move(out_); }

  void root(const Json& v) {
    if (v.is_object()) {
      // An object without members starts no line, so an empty root object gives empty text.
      fields(v, 0);
    } else if (v.is_array()) {
      if (v.empty()) {
        start_line(0);
        out_ += "[]";
      } else {
        array(nullptr, v, 0, false, 1, true);
      }
    } else {
      start_line(0);
      append_primitive(out_, v);
    }
  }

 private:
  // The text so far: lines joined by line breaks, no break after the last.
  std::string out_;
  bool first_line_ = true;

  // Starts a line indented to `depth`; its content is appended to out_.
  void start_line(std::size_t depth) {
    if (!first_line_) out_.push_back('\n');
    first_line_ = false;
    out_.append(depth * kIndent, ' ');
  }

  void fields(const Json& obj, std::size_t depth) {
    for (const auto& [k, v] : obj.items()) field(k, v, depth, false, depth + 1);
  }

  // One "key: ..." member. The first line goes at `depth` (after "- " when
  // it opens a list item); nested content goes at `child_depth`.
  void field(const std::string& key, const Json& v, std::size_t depth, bool hyphen,
             std::size_t child_depth) {
    // array starts the line and writes hyphen and key itself, since the length follows the key
    // directly, as in "a[3]: 1,2,3".
    if (v.is_array() && !v.empty()) {
      array(&key, v, depth, hyphen, child_depth, true);
      return;
    }
    start_line(depth);
    if (hyphen) out_ += "- ";
    append_key(out_, key);
    if (v.is_array()) {
      out_ += ": []";
    } else if (v.is_object()) {
      // An empty object ends at this colon, which tells it from an empty array with its "[]".
      out_ += ':';
      fields(v, child_depth);
    } else {
      out_ += ": ";
      append_primitive(out_, v);
    }
  }

  // A non-empty array with an optional key. Tabular form needs a place for
  // the field list, which a keyless list item does not have.
  void array(const std::string* key, const Json& arr, std::size_t depth, bool hyphen,
             std::size_t child_depth, bool tabular_allowed) {
    std::optional<std::vector<std::string>> cols;
    const bool primitive = all_primitive(arr);
    // Columns are sought only when some element is not primitive, as a table needs objects. An
    // array that fits neither form falls through to the list at the end.
    if (!primitive && tabular_allowed) cols = tabular_fields(arr);
    start_line(depth);
    if (hyphen) out_ += "- ";
    if (key) append_key(out_, *key);
    fmt::format_to(std::back_inserter(out_), "[{}]", arr.size());

    if (primitive) {
      out_ += ": ";
      append_primitives(out_, arr);
      return;
    }
    if (cols) {
      out_ += '{';
      for (std::size_t i = 0; i < cols->size(); ++i) {
        if (i) out_.push_back(kDelimiter);
        append_key(out_, (*cols)[i]);
      }
      out_ += "}:";
      for (const auto& item : arr) {
        start_line(child_depth);
        for (std::size_t i = 0; i < cols->size(); ++i) {
          if (i) out_.push_back(kDelimiter);
          // Values are fetched by column name, so {"x":1,"y":2} and {"y":4,"x":3} under "{x,y}"
          // give the rows "1,2" and "3,4".
          append_primitive(out_, item.at((*cols)[i]));
        }
      }
      return;
    }
    out_ += ':';
    for (const auto& item : arr) list_item(item, child_depth);
  }

  void list_item(const Json& v, std::size_t depth) {
    if (v.is_array()) {
      if (v.empty()) {
        start_line(depth);
        out_ += "- [0]:";
      } else {
        array(nullptr, v, depth, true, depth + 1, false);
      }
    } else if (v.is_object()) {
      if (v.empty()) {
        start_line(depth);
        // The lone hyphen still stands for one item, so the items match the length in the header.
        out_ += '-';
        return;
      }
      // First member on the hyphen line; its nested content two levels
      // deeper, the remaining members one level deeper.
      bool first = true;
      for (const auto& [k, member] : v.items()) {
        if (first) {
          // At depth 1, {"a":{"b":1},"c":2} gives "- a:" after 2 blanks, "b: 1" after 6 and "c: 2"
          // after 4. The hyphen and its blank are as wide as one indent, which lines up a with c.
          field(k, member, depth, true, depth + 2);
          first = false;
        } else {
          field(k, member, depth + 1, false, depth + 2);
        }
      }
    } else {
      start_line(depth);
      out_ += "- ";
      append_primitive(out_, v);
    }
  }
};

}  // namespace

Result<std::string> toon_encode(const json::Json& value) {
  // EncodeError does not derive from std::exception, so it has a handler of its own; the second
  // one turns library exceptions, such as a failed allocation, into the same kind of error.
  try {
    Encoder enc;
    enc.root(value);
    return enc.finish();
  } catch (const EncodeError& e) {
    return fail(ZorvError::other(e.message));
  } catch (const std::exception& e) {
    return fail(ZorvError::other(e.what()));
  }
}

}  // namespace zorv
