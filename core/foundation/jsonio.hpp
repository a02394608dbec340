#pragma once
// JSON text in and out.
//
// Writing goes through nlohmann's ordered JSON, which keeps insertion order
// (every record writes its members in field order) and escapes exactly the
// quotation mark, the backslash and characters below U+0020. Reading is
// core/foundation/json_read.hpp, which this header includes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"

namespace zorv::json {

// Two-space indentation, ": " after keys, "{}" and "[]" for empty values,
// no final line break.
std::string dump_pretty(const Json& value);
// No whitespace outside strings.
std::string dump_compact(const Json& value);
// The same, with a failing dump reported as a Json error.
Result<std::string> checked_dump_pretty(const Json& value);
Result<std::string> checked_dump_compact(const Json& value);

// The value, or null when absent.
template <class T>
Json value_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// An object with room for `members` members at once. An ordered object
// keeps its members in a vector of pairs with const keys, so each growth
// copies every member set so far instead of moving it: a large one set
// early (a list of every spec) would be copied whole at each growth.
inline Json object_with_room(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

// A JSON array of the strings, or of each record's to_json.
Json string_array(const std::vector<std::string>& items);
template <class T>
Json record_array(const std::vector<T>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(to_json(item));
  return list;
}

// Converts a parsed node into an ordered JSON value (member order kept).
Json to_json(const Node& node);

}  // namespace zorv::json
