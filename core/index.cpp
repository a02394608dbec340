#include "core/index.hpp"

#include <utility>

#include "core/fsutil.hpp"

namespace zorv {

namespace {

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
  ZORV_TRY(auto reader, json::ObjectReader::open(node, "Index", {"entries"}, json::UnknownKeys::Refuse));
  ZORV_TRY(const json::Node* entries, reader.require("entries"));
  return entries_from_node(*entries);
}

Result<Index> Index::parse(std::string_view text) {
  ZORV_TRY(json::Node node, json::parse(text));
  return from_json(node);
}

Result<Index> Index::load(const std::filesystem::path& path) {
  // A workspace that has never been sealed has no index file.
  if (!path_exists(path)) return Index{};
  ZORV_TRY(std::string text, read_text_file(path));
  return parse(text);
}

Result<void> Index::save(const std::filesystem::path& path) const {
  ZORV_TRY(std::string text, json::checked_dump_pretty(to_json(*this)));
  return atomic_write(path, text);
}

void Index::upsert(std::string path, std::string hash, std::uint64_t size) {
  entries.insert_or_assign(std::move(path), IndexEntry{std::move(hash), size});
}

bool Index::remove(std::string_view path) {
  auto it = entries.find(std::string(path));
  if (it == entries.end()) return false;
  entries.erase(it);
  return true;
}

std::string tree_json(const Index& index) {
  return json::dump_compact(entries_to_json(index));
}

Result<Index> parse_tree(std::string_view text) {
  ZORV_TRY(json::Node node, json::parse(text));
  return entries_from_node(node);
}

}  // namespace zorv
