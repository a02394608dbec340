#include "core/store/index.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

using json::Json;

// Reads an entries map (the value of `entries`, or a whole tree object).
// Members are walked in document order straight from the parsed node, and
// inserted with an end hint, so a sorted file loads in linear time.
Result<Index> entries_from_node(const json::Node& node) {
  if (!node.is_object()) return fail(json::type_error(node, "a map"));
  Index index;
  auto& entries = index.entries;
  for (std::size_t i = 0; i < node.keys.size(); ++i) {
    ZORV_TRY(IndexEntry entry, IndexEntry::from_json(node.values[i]));
    // Duplicate keys are refused by the parser; emplace keeps the first
    // should a caller hand in a node parsed without that check.
    entries.emplace_hint(entries.end(), node.keys[i], std::move(entry));
  }
  return index;
}

// ---- fast paths ------------------------------------------------------------
// An index and a tree hold one member per tracked file, so a large project
// reads and writes megabytes of them on every seal. These paths produce and
// accept exactly what the general JSON code does for this one shape; any
// input they do not recognise goes to the general reader, which gives the
// positioned error (or, for forms only it accepts, the same result).

bool needs_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// A JSON string as the JSON library writes it: '"', '\' and control
// characters escaped (\b \f \n \r \t, else \u00xx), everything else as is.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Paths and ids rarely hold anything to escape: copy the runs between.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(s.substr(run));
  out.push_back('"');
}

// At least the length append_json_string gives `s` (at most 6 bytes per
// escaped byte).
std::size_t json_string_bound(std::string_view s) {
  std::size_t n = 2 + s.size();
  for (char ch : s) {
    if (needs_escape(static_cast<unsigned char>(ch))) n += 5;
  }
  return n;
}

// False when some text is not valid UTF-8: the general writer decides then.
bool all_text_valid(const Index& index) {
  for (const auto& [path, entry] : index.entries) {
    if (!text::is_valid_utf8(path) || !text::is_valid_utf8(entry.hash)) return false;
  }
  return true;
}

// The entries map, compact (indent < 0) or indented by `indent` spaces at
// nesting depth `depth` as the library's pretty form lays it out.
std::string write_entries(const Index& index, int indent, int depth, std::string_view before = {},
                          std::string_view after = {}) {
  std::string out;
  if (index.entries.empty()) return fmt::format("{}{{}}{}", before, after);
  const bool pretty = indent >= 0;
  const std::string pad1 = pretty ? std::string((depth + 1) * indent, ' ') : std::string();
  const std::string pad2 = pretty ? std::string((depth + 2) * indent, ' ') : std::string();
  const std::string pad0 = pretty ? std::string(depth * indent, ' ') : std::string();
  // Sized once: growing a text of megabytes copies it and touches fresh
  // memory each time.
  {
    const std::size_t fixed = 2 * pad1.size() + 2 * pad2.size() + 48;
    std::size_t bound = 3 + pad0.size() + before.size() + after.size();
    for (const auto& [path, entry] : index.entries) {
      bound += fixed + json_string_bound(path) + json_string_bound(entry.hash);
    }
    out.reserve(bound);
    prepare_for_writing(out.data(), bound);
  }
  out.append(before);
  out.push_back('{');
  bool first = true;
  for (const auto& [path, entry] : index.entries) {
    if (!first) out.push_back(',');
    first = false;
    if (pretty) {
      out.push_back('\n');
      out += pad1;
    }
    append_json_string(out, path);
    out += pretty ? ": {\n" : ":{";
    if (pretty) out += pad2;
    out += pretty ? "\"hash\": " : "\"hash\":";
    append_json_string(out, entry.hash);
    out += pretty ? ",\n" : ",";
    if (pretty) out += pad2;
    out += pretty ? "\"size\": " : "\"size\":";
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, entry.size);
    out.append(digits, written.ptr);
    if (pretty) {
      out.push_back('\n');
      out += pad1;
    }
    out.push_back('}');
  }
  if (pretty) {
    out.push_back('\n');
    out += pad0;
  }
  out.push_back('}');
  out.append(after);
  return out;
}

// Builds an index straight from parser events for the two shapes
// {"entries": {path: {"hash": h, "size": n}}} and {path: {...}}. Returns
// false (abandoning the parse) on anything else.
class EntriesSax {
 public:
  using Json = json::Json;
  explicit EntriesSax(bool wrapped) : wrapped_(wrapped) {}

  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(Json::number_integer_t) { return false; }
  bool number_float(Json::number_float_t, const std::string&) { return false; }
  bool binary(Json::binary_t&) { return false; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool start_object(std::size_t) {
    if (depth_ == entry_depth()) {
      if (!pending_key_) return false;
      have_hash_ = have_size_ = false;
    } else if (depth_ == map_depth()) {
      if (map_seen_ || (wrapped_ && !entries_key_)) return false;
      map_seen_ = true;
    } else if (!(wrapped_ && depth_ == 0)) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool key(std::string& k) {
    if (wrapped_ && depth_ == 1) {
      if (k != "entries" || entries_key_) return false;
      entries_key_ = true;
      return true;
    }
    if (depth_ == map_depth() + 1) {
      key_ = std::move(k);
      pending_key_ = true;
      return true;
    }
    if (depth_ == entry_depth() + 1) {
      if (k == "hash" && !have_hash_) {
        field_ = Field::Hash;
      } else if (k == "size" && !have_size_) {
        field_ = Field::Size;
      } else {
        return false;
      }
      return true;
    }
    return false;
  }
  bool string(std::string& v) {
    if (depth_ != entry_depth() + 1 || field_ != Field::Hash) return false;
    entry_.hash = std::move(v);
    have_hash_ = true;
    field_ = Field::None;
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (depth_ != entry_depth() + 1 || field_ != Field::Size) return false;
    entry_.size = v;
    have_size_ = true;
    field_ = Field::None;
    return true;
  }
  bool end_object() {
    --depth_;
    if (depth_ == entry_depth()) {
      if (!have_hash_ || !have_size_) return false;
      const auto before = index.entries.size();
      index.entries.emplace_hint(index.entries.end(), std::move(key_), std::move(entry_));
      if (index.entries.size() == before) return false;  // duplicate path
      pending_key_ = false;
      entry_ = {};
      return true;
    }
    if (wrapped_ && depth_ == 0) return entries_key_ && map_seen_;
    return true;
  }

  Index index;

 private:
  enum class Field { None, Hash, Size };
  int map_depth() const { return wrapped_ ? 1 : 0; }
  int entry_depth() const { return map_depth() + 1; }

  bool wrapped_;
  int depth_ = 0;
  bool entries_key_ = false;
  bool map_seen_ = false;
  bool pending_key_ = false;
  bool have_hash_ = false;
  bool have_size_ = false;
  Field field_ = Field::None;
  std::string key_;
  IndexEntry entry_;
};

// Reads the one shape straight from the bytes, JSON whitespace allowed
// anywhere: what the writers above produce loads without a tokenizer or
// one allocation per token. Gives up (nullopt) on anything else, including
// any string holding an escape, a control character or invalid UTF-8 and
// any number that is not a plain unsigned integer, so the JSON reader
// decides those.
class ShapeReader {
 public:
  explicit ShapeReader(std::string_view text) : in_(text) {}

  std::optional<Index> read(bool wrapped) {
    if (!take('{')) return std::nullopt;
    if (wrapped) {
      std::string_view key;
      if (!string(key) || key != "entries" || !take(':') || !take('{')) return std::nullopt;
    }
    Index index;
    if (!take('}')) {
      do {
        std::string_view path;
        if (!string(path) || !take(':') || !take('{')) return std::nullopt;
        IndexEntry entry;
        bool have_hash = false;
        bool have_size = false;
        do {
          std::string_view key;
          if (!string(key) || !take(':')) return std::nullopt;
          if (key == "hash" && !have_hash) {
            std::string_view hash;
            if (!string(hash)) return std::nullopt;
            entry.hash = hash;
            have_hash = true;
          } else if (key == "size" && !have_size) {
            if (!number(entry.size)) return std::nullopt;
            have_size = true;
          } else {
            return std::nullopt;
          }
        } while (take(','));
        if (!have_hash || !have_size || !take('}')) return std::nullopt;
        const auto before = index.entries.size();
        index.entries.emplace_hint(index.entries.end(), std::string(path), std::move(entry));
        if (index.entries.size() == before) return std::nullopt;  // duplicate path
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    if (wrapped && !take('}')) return std::nullopt;
    skip_blanks();
    if (pos_ != in_.size()) return std::nullopt;
    return index;
  }

 private:
  void skip_blanks() {
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }
  bool take(char c) {
    skip_blanks();
    if (pos_ >= in_.size() || in_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const std::size_t start = pos_;
    bool ascii = true;
    while (pos_ < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
      if (c >= 0x80) ascii = false;
      ++pos_;
    }
    if (pos_ >= in_.size()) return false;
    out = in_.substr(start, pos_ - start);
    ++pos_;
    return ascii || text::is_valid_utf8(out);
  }
  bool number(std::uint64_t& out) {
    skip_blanks();
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
      const std::uint64_t digit = static_cast<std::uint64_t>(in_[pos_] - '0');
      if (value > (UINT64_MAX - digit) / 10) return false;  // the JSON reader makes it a float
      value = value * 10 + digit;
      ++pos_;
    }
    const std::size_t digits = pos_ - start;
    if (digits == 0 || (digits > 1 && in_[start] == '0')) return false;
    if (pos_ < in_.size() && (in_[pos_] == '.' || in_[pos_] == 'e' || in_[pos_] == 'E')) {
      return false;
    }
    out = value;
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

std::optional<Index> fast_parse(std::string_view text, bool wrapped) {
  // The JSON library skips a leading byte-order mark; the general reader
  // does not, so such input is left to it.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (auto index = ShapeReader(text).read(wrapped)) return index;
  EntriesSax sax(wrapped);
  try {
    if (!Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true)) {
      return std::nullopt;
    }
  } catch (...) {
    return std::nullopt;
  }
  return std::move(sax.index);
}

json::Json entries_to_json(const Index& index) {
  json::Json map = json::Json::object();
  // Appending to the ordered map's storage directly: the map's own insert
  // searches for the key first, which is quadratic over a large index.
  // Keys come from a std::map, so they are unique and already in order.
  auto& members = map.get_ref<json::Json::object_t&>();
  members.reserve(index.entries.size());
  for (const auto& [path, entry] : index.entries) members.emplace_back(path, to_json(entry));
  return map;
}

}  // namespace

json::Json to_json(const IndexEntry& entry) {
  json::Json j = json::Json::object();
  j["hash"] = entry.hash;
  j["size"] = entry.size;
  return j;
}

json::Json to_json(const Index& index) {
  json::Json j = json::Json::object();
  j["entries"] = entries_to_json(index);
  return j;
}

Result<IndexEntry> IndexEntry::from_json(const json::Node& node) {
  ZORV_TRY(auto reader, json::ObjectReader::open(node, "IndexEntry", {"hash", "size"},
                                                 json::UnknownKeys::Refuse));
  IndexEntry entry;
  ZORV_TRY(entry.hash, reader.string("hash"));
  ZORV_TRY(entry.size, reader.u64("size"));
  return entry;
}

Result<Index> Index::from_json(const json::Node& node) {
  ZORV_TRY(auto reader,
           json::ObjectReader::open(node, "Index", {"entries"}, json::UnknownKeys::Refuse));
  ZORV_TRY(const json::Node* entries, reader.require("entries"));
  return entries_from_node(*entries);
}

Result<Index> Index::parse(std::string_view text) {
  if (auto fast = fast_parse(text, true)) return std::move(*fast);
  ZORV_TRY(json::Node node, json::parse(text));
  return from_json(node);
}

Result<Index> Index::load(const std::filesystem::path& path) {
  // A workspace that has never been sealed has no index file.
  if (!path_exists(path)) return Index{};
  // A regular file only: a link a copied state directory put here (to a
  // device, say) is refused, not read without end.
  ZORV_TRY(FileBytes bytes, read_file_bytes(path, true, nullptr, &kIndexFileLimit));
  const std::string_view text = bytes.view();
  // The shape reader takes only valid UTF-8 strings between ASCII
  // punctuation, so a file it reads is valid text; the whole file is
  // checked only when it declines.
  if (!text.starts_with("\xEF\xBB\xBF")) {
    if (auto index = ShapeReader(text).read(true)) return std::move(*index);
  }
  if (!text::is_valid_utf8(text)) {
    ZORV_TRY(std::string checked, read_record_text(path, kIndexFileLimit));  // its error for invalid text
    return parse(checked);
  }
  auto index = parse(text);
  if (!index) return fail(json::file_error(path, index.error()));
  return index;
}

Result<void> Index::save(const std::filesystem::path& path) const {
  ZORV_TRY(PendingWrite pending, prepare_save(path));
  return pending.publish();
}

Result<PendingWrite> Index::prepare_save(const std::filesystem::path& path) const {
  if (all_text_valid(*this)) {
    return PendingWrite::prepare(path, write_entries(*this, 2, 1, "{\n  \"entries\": ", "\n}"));
  }
  ZORV_TRY(std::string text, json::checked_dump_pretty(to_json(*this)));
  return PendingWrite::prepare(path, text);
}

void Index::upsert(std::string path, std::string hash, std::uint64_t size) {
  entries.insert_or_assign(std::move(path), IndexEntry{std::move(hash), size});
}

std::optional<std::string> Index::hash_of(const std::string& path) const {
  auto it = entries.find(path);
  return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second.hash);
}

bool Index::remove(std::string_view path) {
  auto it = entries.find(std::string(path));
  if (it == entries.end()) return false;
  entries.erase(it);
  return true;
}

std::string tree_json(const Index& index) {
  if (all_text_valid(index)) return write_entries(index, -1, 0);
  return json::dump_compact(entries_to_json(index));
}

Result<Index> parse_tree(std::string_view text) {
  if (auto fast = fast_parse(text, false)) return std::move(*fast);
  ZORV_TRY(json::Node node, json::parse(text));
  return entries_from_node(node);
}

}  // namespace zorv
