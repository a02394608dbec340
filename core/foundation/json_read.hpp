#pragma once
// Reading JSON text: a strict parser that keeps positions, so record
// readers can report missing, duplicate, unknown and mistyped members with
// the line and column where they stand ("missing field `hash` at line 3
// column 5"), and the readers of records' members and enums. The JSON
// library itself is not needed here; record headers include this one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_fwd.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv::json {

struct Pos {
  std::size_t line = 1;
  std::size_t column = 0;
};

class Node {
 public:
  enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };

  Type type = Type::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Type::Int (negative integers)
  std::uint64_t uint_value = 0;  // Type::UInt (non-negative integers)
  double float_value = 0.0;      // Type::Float
  std::string string;            // Type::String
  std::vector<Node> items;       // Type::Array
  std::vector<std::string> keys; // Type::Object, in document order
  std::vector<Pos> key_positions;
  std::vector<Node> values;      // Type::Object, parallel to keys
  Pos pos;                       // just after the value

  bool is_null() const { return type == Type::Null; }
  bool is_object() const { return type == Type::Object; }
  bool is_array() const { return type == Type::Array; }
  bool is_string() const { return type == Type::String; }
  bool is_number() const { return type == Type::Int || type == Type::UInt || type == Type::Float; }

  // Member look-up (first match); nullptr when absent or not an object.
  const Node* get(std::string_view key) const;

  // "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`",
  // "null", "map", "sequence": how error messages name an unexpected value.
  std::string describe() const;
};

struct ParseOptions {
  bool reject_duplicate_keys = true;
  std::size_t max_depth = 128;
};

// Parses one JSON document; anything but white space after it is an error,
// and so is invalid UTF-8. Failures are Json errors naming line and column.
Result<Node> parse(std::string_view text, ParseOptions options = {});

// "<message> at line L column C".
ZorvError error_at(const Pos& pos, std::string_view message);
// A failure to read a file's content as its record, as a Json error that
// names the file: "failed to read <path>: <the cause's text>".
ZorvError file_error(const std::filesystem::path& path, const ZorvError& cause);
// "invalid type: <describe>, expected <expected> at line L column C".
ZorvError type_error(const Node& node, std::string_view expected);
// "invalid value: <describe>, expected <expected> at line L column C".
ZorvError value_error(const Node& node, std::string_view expected);
// "unknown variant `x`, expected one of `a`, `b` at line L column C".
ZorvError unknown_variant(const Node& node, std::initializer_list<std::string_view> variants);
ZorvError unknown_variant(const Node& node, const std::vector<std::string_view>& variants);

// Scalar conversions; each fails with a positioned type or value error.
Result<std::string> as_string(const Node& node);
Result<bool> as_bool(const Node& node);
Result<std::uint64_t> as_u64(const Node& node);
Result<std::uint32_t> as_u32(const Node& node);
Result<std::int64_t> as_i64(const Node& node);
Result<std::int32_t> as_i32(const Node& node);
Result<double> as_f64(const Node& node);  // integers are accepted
Result<std::vector<std::string>> as_string_list(const Node& node);
// Any RFC 3339 date-time; other text is "expected an RFC 3339 date-time".
// A date-time outside the range a Timestamp holds is a value error naming
// `field` (when given) and the range.
Result<Timestamp> as_timestamp(const Node& node, std::string_view field = {});

// One variant of an enum with its JSON text and its display name. An enum's
// table lists its variants in the order error messages name them.
template <class E>
struct EnumText {
  E value;
  std::string_view json;
  std::string_view display;
};

template <class E, std::size_t N>
using EnumTable = std::array<EnumText<E>, N>;

// The entry of `value`; a value outside the table gets the first entry.
template <class E, std::size_t N>
constexpr const EnumText<E>& enum_entry(const EnumTable<E, N>& table, E value) {
  for (const auto& e : table)
    if (e.value == value) return e;
  return table[0];
}

// The same with the entry of `fallback` for a value outside the table.
template <class E, std::size_t N>
constexpr const EnumText<E>& enum_entry(const EnumTable<E, N>& table, E value, E fallback) {
  for (const auto& e : table)
    if (e.value == value) return e;
  return enum_entry(table, fallback);
}

// The variant whose JSON text is exactly `text`.
template <class E, std::size_t N>
constexpr std::optional<E> enum_from_text(const EnumTable<E, N>& table, std::string_view text) {
  for (const auto& e : table)
    if (e.json == text) return e.value;
  return std::nullopt;
}

// Reads a string naming one variant; other text gives unknown_variant
// listing every JSON text of the table.
template <class E, std::size_t N>
Result<E> read_enum(const Node& node, const EnumTable<E, N>& table) {
  ZORV_TRY(auto text, as_string(node));
  if (auto v = enum_from_text(table, text)) return *v;
  std::vector<std::string_view> variants;
  variants.reserve(N);
  for (const auto& e : table) variants.push_back(e.json);
  return fail(unknown_variant(node, variants));
}

enum class UnknownKeys { Skip, Refuse };

// Reads the members of one record object.
class ObjectReader {
 public:
  // Fails with "invalid type: ..., expected struct <name>" when the node is
  // not an object, and (for Refuse) with "unknown field `k`, expected ..."
  // for a member outside `fields`.
  static Result<ObjectReader> open(const Node& node, std::string_view struct_name,
                                   std::vector<std::string_view> fields, UnknownKeys unknown);

  const Node& node() const { return *node_; }
  // The member, or nullptr when absent.
  const Node* get(std::string_view key) const { return node_->get(key); }
  // Present and not null.
  bool has_value(std::string_view key) const;
  // "missing field `key` at line L column C" (position: end of the object).
  ZorvError missing(std::string_view key) const;

  // Required members: absent gives the missing-field error, null a type error.
  Result<const Node*> require(std::string_view key) const;
  Result<std::string> string(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<double> f64(std::string_view key) const;
  Result<Timestamp> timestamp(std::string_view key) const;

  // Optional members: absent or null give nullopt.
  Result<std::optional<std::string>> opt_string(std::string_view key) const;
  Result<std::optional<bool>> opt_boolean(std::string_view key) const;
  Result<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  Result<std::optional<std::uint32_t>> opt_u32(std::string_view key) const;
  Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
  Result<std::optional<double>> opt_f64(std::string_view key) const;
  Result<std::optional<Timestamp>> opt_timestamp(std::string_view key) const;
  // Absent or null give an empty list.
  Result<std::vector<std::string>> string_list(std::string_view key) const;

 private:
  explicit ObjectReader(const Node* node) : node_(node) {}
  const Node* node_;
};

}  // namespace zorv::json
