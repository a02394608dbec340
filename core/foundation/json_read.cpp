/*
 * Turns JSON text into a tree of positioned nodes and reads typed members out of it. The parse
 * call drives the library's SAX parser over an iterator that publishes how far it has read. The
 * builder turns each event into a node stamped with that position and hangs it on the innermost
 * open container. Record readers then open an object node, look members up by key and pass them to
 * the scalar conversions. Failures come back as Json errors, and those about a node or key carry
 * the line and column kept in the tree.
 */
#include "core/foundation/json_read.hpp"
#include "core/foundation/jsonio.hpp"

#include <fmt/format.h>

#include <exception>
#include <iterator>
#include <limits>
#include <unordered_set>

namespace zorv::json {

// Scans the keys in document order, so with duplicates allowed the first one wins. The pointer
// leads into this node's own values and holds only while the node lives unchanged.
const Node* Node::get(std::string_view key) const {
  if (type != Type::Object) return nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &values[i];
  }
  return nullptr;
}

std::string Node::describe() const {
  switch (type) {
    case Type::Null: return "null";
    case Type::Bool: return fmt::format("boolean `{}`", boolean ? "true" : "false");
    case Type::Int: return fmt::format("integer `{}`", int_value);
    case Type::UInt: return fmt::format("integer `{}`", uint_value);
    // The library's dump keeps a whole number recognisable as floating point: 1.0 is shown as
    // `1.0`, where plain formatting would give `1`.
    case Type::Float: return fmt::format("floating point `{}`", Json(float_value).dump());
    // Dumping adds the quotation marks and escapes; the replace handler keeps invalid UTF-8 from
    // throwing while an error message is being built.
    case Type::String: return fmt::format("string {}", Json(string).dump(-1, ' ', false, Json::error_handler_t::replace));
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

namespace {

// Forward iterator over the text that publishes how far the lexer has read,
// so every SAX event knows its position.
struct TrackingIter {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // Points at one variable owned by parse. The library copies iterators freely, and every copy
  // advances the same published position.
  const char** cursor = nullptr;

  reference operator*() const { return *p; }
  TrackingIter& operator++() {
    ++p;
    *cursor = p;
    return *this;
  }
  TrackingIter operator++(int) {
    TrackingIter old = *this;
    // Goes through the prefix form so that this step is published as well.
    ++*this;
    return old;
  }
  bool operator==(const TrackingIter& o) const { return p == o.p; }
  bool operator!=(const TrackingIter& o) const { return p != o.p; }
};

// Receives the SAX events and builds the tree. stack_ holds the containers still open, outermost
// first, and seen_ runs parallel to it with the keys met in each. A handler that returns false
// stops the parse, having first put the reason in error_.
class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const char** cursor, ParseOptions opts)
      : text_(text), cursor_(cursor), opts_(opts) {}

  bool null() { return scalar(Node{}); }
  bool boolean(bool v) {
    Node n;
    n.type = Node::Type::Bool;
    n.boolean = v;
    return scalar(std::move(n));
  }
  bool number_integer(std::int64_t v) {
    Node n;
    // The library reports integers with a minus sign here. Only -0 arrives as a non-negative
    // value, and storing it as UInt lets as_u64 accept it as 0.
    n.type = v < 0 ? Node::Type::Int : Node::Type::UInt;
    n.int_value = v;
    n.uint_value = v < 0 ? 0 : static_cast<std::uint64_t>(v);
    return number(std::move(n));
  }
  bool number_unsigned(std::uint64_t v) {
    Node n;
    n.type = Node::Type::UInt;
    n.uint_value = v;
    return number(std::move(n));
  }
  bool number_float(double v, const std::string&) {
    Node n;
    n.type = Node::Type::Float;
    n.float_value = v;
    return number(std::move(n));
  }
  bool string(std::string& v) {
    Node n;
    n.type = Node::Type::String;
    n.string = std::move(v);
    return scalar(std::move(n));
  }
  bool binary(nlohmann::json::binary_t&) { return fail_with("binary values are not JSON"); }
  bool start_object(std::size_t) {
    Node n;
    n.type = Node::Type::Object;
    return open(std::move(n));
  }
  bool key(std::string& k) {
    // Taken when the key's closing quotation mark has just been read, so errors about a key point
    // at the key and not at its value.
    Pos p = here();
    if (opts_.reject_duplicate_keys) {
      auto& seen = seen_.back();
      // The set takes a copy, which must happen before the key is moved into the node below.
      if (!seen.insert(k).second) {
        error_ = error_at(p, fmt::format("duplicate field `{}`", k));
        return false;
      }
    }
    Node& top = stack_.back();
    // The key goes in now and its value only when finished, so an open object may have one key
    // more than values. Once closed, the lists have equal length, which Node::get relies on.
    top.keys.push_back(std::move(k));
    top.key_positions.push_back(p);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    Node n;
    n.type = Node::Type::Array;
    return open(std::move(n));
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    if (what.starts_with("[json.exception.")) {
      auto close_bracket = what.find("] ");
      if (close_bracket != std::string::npos) what = what.substr(close_bracket + 2);
    }
    error_ = ZorvError::json(what);
    return false;
  }

  std::optional<ZorvError>& error() { return error_; }
  std::optional<Node>& root() { return root_; }

 private:
  Pos position_of(std::size_t offset) {
    // Positions only move forward, so count newlines incrementally.
    while (scanned_ < offset && scanned_ < text_.size()) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
      ++scanned_;
    }
    return Pos{line_, offset - line_start_};
  }
  Pos here() { return position_of(static_cast<std::size_t>(*cursor_ - text_.data())); }

  bool fail_with(std::string msg) {
    error_ = error_at(here(), msg);
    return false;
  }

  bool number(Node n) {
    // The lexer reads one character past a number before it reports it.
    std::size_t offset = static_cast<std::size_t>(*cursor_ - text_.data());
    // In `[12, 7]` the 12 is reported with the cursor at 4, past the comma, so the offset steps
    // back to 3. At the end of the text nothing extra was read and the last character is a digit,
    // so it stays. Without the step, a number before a line break would be placed on the next
    // line.
    if (offset > 0 && offset <= text_.size()) {
      char c = text_[offset - 1];
      bool part = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
      if (!part) --offset;
    }
    n.pos = position_of(offset);
    return attach(std::move(n));
  }

  bool scalar(Node n) {
    n.pos = here();
    return attach(std::move(n));
  }

  bool open(Node n) {
    // Checked before pushing, so max_depth containers may be open at once: with 128, the 129th
    // nested one is refused. This also bounds the recursion of code that walks the tree.
    if (stack_.size() >= opts_.max_depth) return fail_with("recursion limit exceeded");
    stack_.push_back(std::move(n));
    seen_.emplace_back();
    return true;
  }

  bool close() {
    // The container must leave the stack before it is attached; otherwise attach would take it for
    // its own parent.
    Node n = std::move(stack_.back());
    stack_.pop_back();
    seen_.pop_back();
    n.pos = here();
    return attach(std::move(n));
  }

  bool attach(Node n) {
    // With no container open, the finished value is the document itself.
    if (stack_.empty()) {
      root_ = std::move(n);
      return true;
    }
    Node& top = stack_.back();
    if (top.type == Node::Type::Array) {
      top.items.push_back(std::move(n));
    } else {
      top.values.push_back(std::move(n));
    }
    return true;
  }

  std::string_view text_;
  const char** cursor_;
  ParseOptions opts_;
  std::vector<Node> stack_;
  std::vector<std::unordered_set<std::string>> seen_;
  std::optional<Node> root_;
  std::optional<ZorvError> error_;
  std::size_t scanned_ = 0, line_ = 1, line_start_ = 0;
};

}  // namespace

Result<Node> parse(std::string_view text, ParseOptions options) {
  // Shared by both iterators and the builder, so it must outlive the sax_parse call. The finished
  // nodes own their strings and keep nothing of the text.
  const char* cursor = text.data();
  TrackingIter first{text.data(), &cursor};
  TrackingIter last{text.data() + text.size(), &cursor};
  TreeBuilder builder(text, &cursor, options);
  bool ok = false;
  try {
    // The last two arguments make trailing content an error and refuse comments.
    ok = Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return fail(ZorvError::json(e.what()));
  }
  // Both tests are needed: for `1 2` the root is already set to 1 when the second value fails the
  // parse.
  if (!ok || !builder.root()) {
    if (builder.error()) return fail(std::move(*builder.error()));
    return fail(ZorvError::json("invalid JSON"));
  }
  return std::move(*builder.root());
}

ZorvError file_error(const std::filesystem::path& path, const ZorvError& cause) {
  return ZorvError::json(fmt::format("failed to read {}: {}", path.string(), cause.text()));
}

ZorvError error_at(const Pos& pos, std::string_view message) {
  return ZorvError::json(fmt::format("{} at line {} column {}", message, pos.line, pos.column));
}

ZorvError type_error(const Node& node, std::string_view expected) {
  return error_at(node.pos, fmt::format("invalid type: {}, expected {}", node.describe(), expected));
}

ZorvError value_error(const Node& node, std::string_view expected) {
  return error_at(node.pos, fmt::format("invalid value: {}, expected {}", node.describe(), expected));
}

namespace {
// Words the expectation by count: none, "expected `a`", "expected `a` or `b`", or "expected one of
// `a`, `b`, `c`".
std::string expected_list(const std::vector<std::string_view>& names) {
  if (names.empty()) return "there are no fields";
  if (names.size() == 1) return fmt::format("expected `{}`", names[0]);
  if (names.size() == 2) return fmt::format("expected `{}` or `{}`", names[0], names[1]);
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}
}  // namespace

ZorvError unknown_variant(const Node& node, const std::vector<std::string_view>& variants) {
  // A string is shown as its bare text, without the quotation marks describe would add.
  std::string shown = node.is_string() ? node.string : node.describe();
  std::string list = expected_list(variants);
  if (variants.empty()) list = "there are no variants";
  return error_at(node.pos, fmt::format("unknown variant `{}`, {}", shown, list));
}

ZorvError unknown_variant(const Node& node, std::initializer_list<std::string_view> variants) {
  return unknown_variant(node, std::vector<std::string_view>(variants));
}

Result<std::string> as_string(const Node& node) {
  if (!node.is_string()) return fail(type_error(node, "a string"));
  return node.string;
}

Result<bool> as_bool(const Node& node) {
  if (node.type != Node::Type::Bool) return fail(type_error(node, "a boolean"));
  return node.boolean;
}

Result<std::uint64_t> as_u64(const Node& node) {
  if (node.type == Node::Type::UInt) return node.uint_value;
  // A negative integer is the right kind with an unusable value, so -5 gives "invalid value" while
  // 1.5 or a string gives "invalid type".
  if (node.type == Node::Type::Int) return fail(value_error(node, "u64"));
  return fail(type_error(node, "u64"));
}

Result<std::uint32_t> as_u32(const Node& node) {
  if (node.type == Node::Type::UInt && node.uint_value <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(node.uint_value);
  if (node.type == Node::Type::UInt || node.type == Node::Type::Int) return fail(value_error(node, "u32"));
  return fail(type_error(node, "u32"));
}

Result<std::int64_t> as_i64(const Node& node) {
  if (node.type == Node::Type::Int) return node.int_value;
  if (node.type == Node::Type::UInt) {
    // The bound is compared as unsigned before the cast; 9223372036854775807 passes and one more
    // is refused.
    if (node.uint_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(node.uint_value);
    return fail(value_error(node, "i64"));
  }
  return fail(type_error(node, "i64"));
}

Result<std::int32_t> as_i32(const Node& node) {
  auto v = as_i64(node);
  if (!v) {
    // as_i64 refuses a UInt only for its size, so that is a value error; anything else it refuses
    // has the wrong type. Its own error is dropped because it would name i64.
    if (node.type == Node::Type::UInt) return fail(value_error(node, "i32"));
    return fail(type_error(node, "i32"));
  }
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return fail(value_error(node, "i32"));
  return static_cast<std::int32_t>(*v);
}

Result<double> as_f64(const Node& node) {
  switch (node.type) {
    case Node::Type::Float: return node.float_value;
    // Integers beyond 2^53 may be rounded to the nearest double.
    case Node::Type::UInt: return static_cast<double>(node.uint_value);
    case Node::Type::Int: return static_cast<double>(node.int_value);
    default: return fail(type_error(node, "f64"));
  }
}

Result<std::vector<std::string>> as_string_list(const Node& node) {
  if (!node.is_array()) return fail(type_error(node, "a sequence"));
  std::vector<std::string> out;
  out.reserve(node.items.size());
  for (const auto& item : node.items) {
    // The first item that is not a string ends the reading, and the error carries that item's
    // position.
    ZORV_TRY(auto s, as_string(item));
    out.push_back(std::move(s));
  }
  return out;
}

Result<Timestamp> as_timestamp(const Node& node, std::string_view field) {
  ZORV_TRY(auto text, as_string(node));
  auto t = read_rfc3339(text);
  if (t) return *t;
  // Text that is no date-time and a date-time outside the supported range get different messages;
  // only the latter names the range and the field.
  if (t.error() == TimeTextError::Malformed) return fail(value_error(node, "an RFC 3339 date-time"));
  return fail(value_error(node, fmt::format("a date-time from {} to {}{}", earliest_time_text(),
                                            latest_time_text(),
                                            field.empty() ? std::string{} : fmt::format(" for field `{}`", field))));
}

// The reader keeps a pointer to the node, which must outlive it. The field list is used only for
// the check here and is not kept.
Result<ObjectReader> ObjectReader::open(const Node& node, std::string_view struct_name,
                                        std::vector<std::string_view> fields, UnknownKeys unknown) {
  if (!node.is_object()) return fail(type_error(node, fmt::format("struct {}", struct_name)));
  if (unknown == UnknownKeys::Refuse) {
    for (std::size_t i = 0; i < node.keys.size(); ++i) {
      bool known = false;
      for (auto f : fields) {
        if (f == node.keys[i]) {
          known = true;
          break;
        }
      }
      if (!known) {
        // Reports the first unknown member in document order, at its key.
        return fail(error_at(node.key_positions[i],
                             fmt::format("unknown field `{}`, {}", node.keys[i], expected_list(fields))));
      }
    }
  }
  return ObjectReader(&node);
}

bool ObjectReader::has_value(std::string_view key) const {
  const Node* n = get(key);
  return n && !n->is_null();
}

ZorvError ObjectReader::missing(std::string_view key) const {
  // The object's position is just after its closing brace, so that is where a missing member is
  // reported.
  return error_at(node_->pos, fmt::format("missing field `{}`", key));
}

Result<const Node*> ObjectReader::require(std::string_view key) const {
  const Node* n = get(key);
  if (!n) return fail(missing(key));
  return n;
}

// Each reader finds the member, then converts it. A null member counts as present here, so it
// fails in the conversion as a type error.
#define ZORV_REQUIRED(name, type, conv)                          \
  Result<type> ObjectReader::name(std::string_view key) const {  \
    ZORV_TRY(const Node* n, require(key));                       \
    return conv(*n);                                             \
  }
ZORV_REQUIRED(string, std::string, as_string)
ZORV_REQUIRED(boolean, bool, as_bool)
ZORV_REQUIRED(u64, std::uint64_t, as_u64)
ZORV_REQUIRED(u32, std::uint32_t, as_u32)
ZORV_REQUIRED(i64, std::int64_t, as_i64)
ZORV_REQUIRED(f64, double, as_f64)
#undef ZORV_REQUIRED

Result<Timestamp> ObjectReader::timestamp(std::string_view key) const {
  ZORV_TRY(const Node* n, require(key));
  // Written out instead of using the macro because the conversion also needs the key for its range
  // error.
  return as_timestamp(*n, key);
}

// Absent and null both succeed as nullopt, but a present value of the wrong type still fails.
#define ZORV_OPTIONAL(name, type, conv)                                          \
  Result<std::optional<type>> ObjectReader::name(std::string_view key) const {   \
    const Node* n = get(key);                                                    \
    if (!n || n->is_null()) return std::optional<type>{};                        \
    ZORV_TRY(auto v, conv(*n));                                                  \
    return std::optional<type>(std::move(v));                                    \
  }
ZORV_OPTIONAL(opt_string, std::string, as_string)
ZORV_OPTIONAL(opt_boolean, bool, as_bool)
ZORV_OPTIONAL(opt_u64, std::uint64_t, as_u64)
ZORV_OPTIONAL(opt_u32, std::uint32_t, as_u32)
ZORV_OPTIONAL(opt_i64, std::int64_t, as_i64)
ZORV_OPTIONAL(opt_f64, double, as_f64)
#undef ZORV_OPTIONAL

Result<std::optional<Timestamp>> ObjectReader::opt_timestamp(std::string_view key) const {
  const Node* n = get(key);
  if (!n || n->is_null()) return std::optional<Timestamp>{};
  ZORV_TRY(auto v, as_timestamp(*n, key));
  return std::optional<Timestamp>(v);
}

Result<std::vector<std::string>> ObjectReader::string_list(std::string_view key) const {
  const Node* n = get(key);
  if (!n || n->is_null()) return std::vector<std::string>{};
  return as_string_list(*n);
}

}  // namespace zorv::json
