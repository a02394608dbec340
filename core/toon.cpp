/*
 * Turns a JSON value into indented TOON text. The public function at the end hands the value to an
 * encoder, which walks it recursively and appends finished lines to a list that is joined once the
 * walk is over. Scalars, strings and keys go through the free helpers above it, which hold the
 * quoting and number rules. An array is written in one of three shapes, tried from the most
 * compact: inline scalars, a table with one row per object, or a list with hyphens. Text that is
 * not UTF-8 stops the walk by an exception, so no partial output leaves the file.
 */
#include "core/toon.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace zorv {
namespace {

using json::Json;

// Spaces per level. It equals the width of "- ", which is what lines up the later members of an
// object in a list under its first member.
constexpr std::size_t kIndent = 2;
// Used both to join values and in needs_quotes, so a string holding the delimiter is quoted and
// cannot split a row.
constexpr char kDelimiter = ',';

// Thrown inside the encoder only; toon_encode turns it into a Result.
struct EncodeError {
  std::string message;
};

// Everything but arrays and objects counts, including types that encode_primitive then rejects,
// such as binary.
bool is_primitive(const Json& v) { return !v.is_array() && !v.is_object(); }

// True for an empty array as well; the callers of Encoder::array handle empty arrays before this
// test matters.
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
  // NaN and the infinities have no number form, so they become null rather than an error.
  if (!std::isfinite(d)) return "null";
  if (d == 0.0) return "0";  // also -0
  // Ample: the longest shortest-form double, such as -1.7976931348623157e+308, takes 24
  // characters.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // atoi takes the sign and drops the zero padding of to_chars: "-07" gives -7.
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  std::string out = negative ? "-" : "";
  const double mag = std::fabs(d);
  if (mag >= 1e-6 && mag < 1e21) {
    // The value is 0.DIGITS times ten to the power `point`. For 1500 the digits are "15" and the
    // exponent 3, so point is 4 and two zeros follow: "1500". For 12.5, "125" with point 2 splits
    // into "12.5". For 0.00025, "25" with point -3 gets three zeros after "0.".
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
    out += fmt::format("e{}{}", exponent < 0 ? '-' : '+', std::abs(exponent));
  }
  return out;
}

// ---- strings ---------------------------------------------------------------

void check_utf8(std::string_view s) {
  if (!text::is_valid_utf8(s)) throw EncodeError{"string is not valid UTF-8"};
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Through unsigned char, because with a signed char the bytes of multi-byte characters would
    // be negative and pass for control characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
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
  // The whole text must be used up: "1.2.3" stops at its second point and is not a number.
  return i == s.size();
}

// Decodes first so that a multi-byte character at either end is tested whole, not by its bytes.
bool has_outer_whitespace(std::string_view s) {
  const std::u32string cps = text::decode_utf8(s);
  return !cps.empty() && (text::is_whitespace(cps.front()) || text::is_whitespace(cps.back()));
}

// A bare string must not be mistaken for something else: nothing at all, a literal, a number, or
// structure. The literals match by exact case, so "True" stays bare.
bool needs_quotes(std::string_view s) {
  if (s.empty()) return true;
  if (has_outer_whitespace(s)) return true;
  if (s == "true" || s == "false" || s == "null") return true;
  if (is_numeric_like(s)) return true;
  // A leading hyphen would look like the marker that opens a list item.
  if (s.front() == '-') return true;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) return true;
    switch (ch) {
      case ':': case '"': case '\\': case '[': case ']': case '{': case '}': case kDelimiter:
        return true;
      default: break;
    }
  }
  return false;
}

// The UTF-8 check comes first because needs_quotes decodes the text.
std::string encode_string(std::string_view s) {
  check_utf8(s);
  return needs_quotes(s) ? quote(s) : std::string(s);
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

// Keys have a stricter rule than values: "a-b" is quoted as a key but bare as a value, while a key
// named "true" stays bare.
std::string encode_key(std::string_view k) {
  check_utf8(k);
  return is_bare_key(k) ? std::string(k) : quote(k);
}

std::string encode_primitive(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: return format_double(v.get<double>());
    case Json::value_t::string: return encode_string(v.get_ref<const std::string&>());
    default: throw EncodeError{fmt::format("cannot encode a {} value", v.type_name())};
  }
}

std::string join_primitives(const Json& arr) {
  std::string out;
  bool first = true;
  for (const auto& item : arr) {
    if (!first) out.push_back(kDelimiter);
    first = false;
    out += encode_primitive(item);
  }
  return out;
}

// The field names of a tabular array (first object's order), or nullopt
// when the elements are not non-empty objects with one key set and only
// primitive values.
std::optional<std::vector<std::string>> tabular_fields(const Json& arr) {
  if (arr.empty() || !arr.front().is_object() || arr.front().empty()) return std::nullopt;
  std::vector<std::string> fields;
  for (const auto& [k, v] : arr.front().items()) fields.push_back(k);
  for (const auto& item : arr) {
    // Equal size plus every field found means the same key set, whatever the order: {"a":1,"b":2}
    // and {"b":3,"a":4} share a table.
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
  // Puts newlines between lines and none at the end; an empty root object has no lines and gives
  // an empty string.
  std::string finish() {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i) out.push_back('\n');
      out += lines_[i];
    }
    return out;
  }

  void root(const Json& v) {
    if (v.is_object()) {
      fields(v, 0);
    } else if (v.is_array()) {
      if (v.empty()) {
        line(0, "[]");
      } else {
        array(std::nullopt, v, 0, false, 1, true);
      }
    } else {
      line(0, encode_primitive(v));
    }
  }

 private:
  std::vector<std::string> lines_;

  void line(std::size_t depth, std::string_view content) {
    std::string l(depth * kIndent, ' ');
    l += content;
    lines_.push_back(std::move(l));
  }

  void fields(const Json& obj, std::size_t depth) {
    for (const auto& [k, v] : obj.items()) field(k, v, depth, false, depth + 1);
  }

  // One "key: ..." member. The first line goes at `depth` (after "- " when
  // it opens a list item); nested content goes at `child_depth`.
  void field(const std::string& key, const Json& v, std::size_t depth, bool hyphen,
             std::size_t child_depth) {
    const std::string prefix = hyphen ? "- " : "";
    if (v.is_array()) {
      if (v.empty()) {
        line(depth, prefix + encode_key(key) + ": []");
      } else {
        array(encode_key(key), v, depth, hyphen, child_depth, true);
      }
    } else if (v.is_object()) {
      // An empty object leaves just this line, since fields then adds nothing below it.
      line(depth, prefix + encode_key(key) + ":");
      fields(v, child_depth);
    } else {
      line(depth, prefix + encode_key(key) + ": " + encode_primitive(v));
    }
  }

  // A non-empty array with an optional (encoded) key. Tabular form needs a
  // place for the field list, which a keyless list item does not have.
  void array(const std::optional<std::string>& key, const Json& arr, std::size_t depth,
             bool hyphen, std::size_t child_depth, bool tabular_allowed) {
    std::string head = hyphen ? "- " : "";
    if (key) head += *key;
    head += fmt::format("[{}]", arr.size());

    // Tested before the table and list forms: [1,2,3] under the key a becomes "a[3]: 1,2,3".
    if (all_primitive(arr)) {
      line(depth, head + ": " + join_primitives(arr));
      return;
    }
    if (tabular_allowed) {
      // Under the key u, [{"a":1,"b":"x"},{"a":2,"b":"y"}] gives the head "u[2]{a,b}:" and the
      // rows "1,x" and "2,y".
      if (auto cols = tabular_fields(arr)) {
        head += '{';
        for (std::size_t i = 0; i < cols->size(); ++i) {
          if (i) head.push_back(kDelimiter);
          head += encode_key((*cols)[i]);
        }
        head += "}:";
        line(depth, head);
        for (const auto& item : arr) {
          std::string row;
          for (std::size_t i = 0; i < cols->size(); ++i) {
            if (i) row.push_back(kDelimiter);
            // Looked up by name, since a later object may hold its keys in another order than the
            // head.
            row += encode_primitive(item.at((*cols)[i]));
          }
          line(child_depth, row);
        }
        return;
      }
    }
    // Mixed or nested elements end up here, as do objects whose keys differ.
    line(depth, head + ":");
    for (const auto& item : arr) list_item(item, child_depth);
  }

  void list_item(const Json& v, std::size_t depth) {
    if (v.is_array()) {
      if (v.empty()) {
        line(depth, "- [0]:");
      } else {
        array(std::nullopt, v, depth, true, depth + 1, false);
      }
    } else if (v.is_object()) {
      if (v.empty()) {
        // A lone hyphen keeps the item's place, so the number of items still agrees with the count
        // in the head.
        line(depth, "-");
        return;
      }
      // First member on the hyphen line; its nested content two levels
      // deeper, the remaining members one level deeper.
      bool first = true;
      for (const auto& [k, member] : v.items()) {
        if (first) {
          // At depth 1, {"a":{"b":1},"c":2} puts "- a:" after 2 spaces, "b: 1" after 6 and "c: 2"
          // after 4, so c stands under a and b is nested below a.
          field(k, member, depth, true, depth + 2);
          first = false;
        } else {
          field(k, member, depth + 1, false, depth + 2);
        }
      }
    } else {
      line(depth, "- " + encode_primitive(v));
    }
  }
};

}  // namespace

Result<std::string> toon_encode(const json::Json& value) {
  try {
    Encoder enc;
    enc.root(value);
    return enc.finish();
  } catch (const EncodeError& e) {
    return fail(ZorvError::other(e.message));
  } catch (const std::exception& e) {
    // EncodeError does not derive from std::exception, hence the two handlers; this one turns
    // exceptions from the libraries into a failed Result too.
    return fail(ZorvError::other(e.what()));
  }
}

}  // namespace zorv
