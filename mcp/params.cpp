/*
 * Turns JSON tool parameters into typed C++ values and builds the JSON schema that describes such
 * parameters. Each take overload checks one value and returns an error text, or nullopt on
 * success; it writes its output only after the checks have passed. The error texts share one form,
 * built by invalid_type and describe, which name what was received and what was expected.
 * SchemaBuilder is separate from the checks: add collects fields one at a time and finish wraps
 * them into a document. Both sides must agree on which kinds accept null, so change them together.
 */
#include "mcp/params.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace zorv::mcp::detail {

namespace {

// A string value as the messages quote it.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Whole floating-point values keep a fraction part, so 10.0 does not read as
// the integer 10.
std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  // An exponent already marks a float, so 1e+20 stays as it is, and infinities and NaN get no
  // suffix.
  if (std::isfinite(d) && s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// Scalars are shown with their value, while arrays and objects are named by kind only, which keeps
// messages short for large input.
std::string describe(const json::Json& v) {
  switch (v.type()) {
    case json::Json::value_t::null:
      return "null";
    case json::Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case json::Json::value_t::string:
      return "string " + quoted(v.get_ref<const std::string&>());
    case json::Json::value_t::array:
      return "sequence";
    case json::Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// The number 5 where text is needed gives: invalid type: integer `5`, expected a string.
std::string invalid_type(const json::Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// A NUL would cut the text short where it becomes a command-line argument,
// so the command would act on a different value than the one sent.
std::optional<std::string> text_error(const json::Json& value) {
  // The type check must come first, since get_ref on a value that isn't a string is an error in
  // the JSON library.
  if (!value.is_string()) return invalid_type(value, "a string");
  if (value.get_ref<const std::string&>().find('\0') != std::string::npos) {
    return fmt::format("invalid value: {}, expected a string without NUL characters",
                       describe(value));
  }
  return std::nullopt;
}

}  // namespace

std::string not_a_struct(const json::Json& value, std::string_view record) {
  return invalid_type(value, fmt::format("struct {}", record));
}

// The required form: null is refused here like any other value that isn't a string.
std::optional<std::string> take(const json::Json& value, std::string& out) {
  if (auto error = text_error(value)) return error;
  out = value.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> take(const json::Json& value, std::optional<std::string>& out) {
  // Null counts as not given and leaves `out` as it was; it doesn't clear a value already there.
  if (value.is_null()) return std::nullopt;
  if (auto error = text_error(value)) return error;
  out = value.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> take(const json::Json& value, std::optional<bool>& out) {
  if (value.is_null()) return std::nullopt;
  // Nothing is converted: 0, 1 and "true" are all refused.
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

std::optional<std::string> take(const json::Json& value, std::optional<std::uint32_t>& out) {
  if (value.is_null()) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // This branch goes first because is_number_integer is also true for unsigned values. 4294967295
  // is accepted and 4294967296 is refused, instead of wrapping to 0 in the cast.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > kMax) return fmt::format("invalid value: {}, expected u32", describe(value));
    out = static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > kMax) {
      return fmt::format("invalid value: {}, expected u32", describe(value));
    }
    out = static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  // Floats end up here even when whole, so 5.0 is an invalid type, whereas -1 is an integer out of
  // range and gives an invalid value.
  return invalid_type(value, "u32");
}

std::optional<std::string> take(const json::Json& value,
                                std::optional<std::vector<std::string>>& out) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) return invalid_type(value, "a sequence");
  // Items gather in a local list, so a bad item halfway leaves `out` untouched. An empty array
  // yields a present but empty list, unlike null.
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const auto& item : value) {
    if (auto error = text_error(item)) return error;
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return std::nullopt;
}

// Add each name once: a repeated one replaces the earlier property, but a repeated Text field is
// listed as required twice.
void SchemaBuilder::add(std::string_view name, FieldKind kind, std::string_view description) {
  json::Json field = json::Json::object();
  field["description"] = description;
  switch (kind) {
    case FieldKind::Text:
      field["type"] = "string";
      break;
    case FieldKind::OptionalText:
      field["type"] = "string";
      break;
    case FieldKind::OptionalFlag:
      field["type"] = "boolean";
      break;
    case FieldKind::OptionalCount:
      // The schema states only the lower bound as a number; the upper one is implied by the format
      // and enforced by the uint32 overload of take.
      field["type"] = "integer";
      field["format"] = "uint32";
      field["minimum"] = 0;
      break;
    case FieldKind::OptionalTextList:
      field["type"] = "array";
      field["items"] = json::Json{{"type", "string"}};
      break;
  }
  // Text is the only required kind. The others are marked nullable, matching the take overloads
  // that accept null.
  if (kind == FieldKind::Text) {
    required_.push_back(name);
  } else {
    field["nullable"] = true;
  }
  properties_[std::string(name)] = std::move(field);
}

// Callable only on an rvalue, because the collected members are moved out and the builder is spent
// afterwards.
json::Json SchemaBuilder::finish(std::string_view record, std::string_view tool) && {
  json::Json doc = json::Json::object();
  doc["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  doc["title"] = record;
  doc["description"] = fmt::format("Parameters for {} tool.", tool);
  doc["type"] = "object";
  doc["properties"] = std::move(properties_);
  // With no required field the member is left out rather than written as an empty list.
  if (!required_.empty()) doc["required"] = std::move(required_);
  return doc;
}

}  // namespace zorv::mcp::detail
