#include "core/foundation/jsonio.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace zorv::json {

namespace {

// The library's own dump, byte for byte, written straight into one string:
// its serializer passes every byte of every string through a UTF-8
// decoder, which is most of what a large report costs. A string of
// printable ASCII with no quotation mark or backslash (ids, paths, times:
// nearly all of them) is copied as it is; any other string, and every
// number, is written by the library itself.
class Writer {
 public:
  explicit Writer(int indent) : indent_(indent) {}

  void value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::object: object(v, depth); break;
      case Json::value_t::array: array(v, depth); break;
      case Json::value_t::string: string(v.get_ref<const Json::string_t&>()); break;
      case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
      case Json::value_t::null: out += "null"; break;
      default: out += v.dump(-1, ' ', false, Json::error_handler_t::replace); break;
    }
  }

  std::string out;

 private:
  void string(const std::string& text) {
    const bool plain = std::ranges::all_of(text, [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
    });
    if (!plain) {
      out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
    }
    out += '"';
    out += text;
    out += '"';
  }
  void line(int depth) {
    if (indent_ < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(depth * indent_), ' ');
  }
  // An object's or an array's brackets around its items, each item
  // written by `each` after the separator and line `next` gives.
  template <class Each>
  void container(const Json& v, int depth, char open, char close, Each&& each) {
    out += open;
    if (!v.empty()) {
      bool first = true;
      each([&] {
        if (!first) out += ',';
        first = false;
        line(depth + 1);
      });
      line(depth);
    }
    out += close;
  }
  void object(const Json& v, int depth) {
    container(v, depth, '{', '}', [&](const auto& next) {
      for (const auto& [key, member] : v.items()) {
        next();
        string(key);
        out += indent_ < 0 ? ":" : ": ";
        value(member, depth + 1);
      }
    });
  }
  void array(const Json& v, int depth) {
    container(v, depth, '[', ']', [&](const auto& next) {
      for (const Json& item : v) {
        next();
        value(item, depth + 1);
      }
    });
  }

  int indent_;
};

std::string dump_with(const Json& value, int indent) {
  Writer w(indent);
  w.value(value, 0);
  return std::move(w.out);
}

}  // namespace

std::string dump_pretty(const Json& value) { return dump_with(value, 2); }

std::string dump_compact(const Json& value) { return dump_with(value, -1); }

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
