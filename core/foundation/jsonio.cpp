#include "core/foundation/jsonio.hpp"

#include <exception>

namespace zorv::json {

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {
template <class Dump>
Result<std::string> checked_dump(const Json& value, Dump dump) {
  try {
    return dump(value);
  } catch (const std::exception& e) {
    return fail(ZorvError::json(e.what()));
  }
}
}  // namespace

Result<std::string> checked_dump_pretty(const Json& value) { return checked_dump(value, dump_pretty); }

Result<std::string> checked_dump_compact(const Json& value) { return checked_dump(value, dump_compact); }

Json string_array(const std::vector<std::string>& items) {
  Json list = Json::array();
  auto& values = list.get_ref<Json::array_t&>();
  values.reserve(items.size());
  for (const auto& s : items) values.emplace_back(s);
  return list;
}

Json to_json(const Node& node) {
  switch (node.type) {
    case Node::Type::Null: return nullptr;
    case Node::Type::Bool: return node.boolean;
    case Node::Type::Int: return node.int_value;
    case Node::Type::UInt: return node.uint_value;
    case Node::Type::Float: return node.float_value;
    case Node::Type::String: return node.string;
    case Node::Type::Array: {
      Json arr = Json::array();
      for (const auto& item : node.items) arr.push_back(to_json(item));
      return arr;
    }
    case Node::Type::Object: {
      Json obj = Json::object();
      for (std::size_t i = 0; i < node.keys.size(); ++i) obj[node.keys[i]] = to_json(node.values[i]);
      return obj;
    }
  }
  return nullptr;
}

}  // namespace zorv::json
