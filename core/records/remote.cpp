/*
 * Converts the remote list, the sync bookkeeping and the push, pull and status results to JSON,
 * and reads the first two back. Loading runs from load through parse to from_json; saving runs
 * through to_json and an indented dump. Both readers parse with repeated keys allowed and then
 * refuse repeats of the record's own keys, so only remote names and keys the records do not know
 * may occur twice.
 */
#include "core/records/remote.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"

namespace zorv {
namespace {

// These files are parsed with duplicate keys allowed, because a remote name
// given twice keeps its last entry; a record's own key given twice is still
// an error.
Result<void> refuse_duplicate_fields(const json::Node& node,
                                     const std::vector<std::string_view>& fields) {
  if (!node.is_object()) return {};
  for (std::size_t i = 0; i < node.keys.size(); ++i) {
    bool known = false;
    for (auto f : fields) known = known || f == node.keys[i];
    if (!known) continue;
    // A known key is compared with the keys before it, so the error points at the later
    // occurrence. With keys path, x, x, path, both x entries are passed over and the match is
    // found at i = 3, j = 0.
    for (std::size_t j = 0; j < i; ++j) {
      if (node.keys[j] == node.keys[i]) {
        return fail(json::error_at(node.key_positions[i],
                                   fmt::format("duplicate field `{}`", node.keys[i])));
      }
    }
  }
  return {};
}

// Keeps repeated keys in the node instead of failing, which leaves the decision to from_json:
// refused for a record field, last entry kept for a remote name.
Result<json::Node> parse_lenient(std::string_view text) {
  json::ParseOptions options;
  options.reject_duplicate_keys = false;
  return json::parse(text, options);
}

// Each list is used twice, for opening the reader and for the duplicate check, so a field added to
// a record must be entered here to be covered by both.
const std::vector<std::string_view> kEntryFields = {"path"};
const std::vector<std::string_view> kConfigFields = {"remotes"};
const std::vector<std::string_view> kSyncFields = {
    "last_push_at", "last_push_seal_id", "last_pull_at", "last_pull_seal_id", "remote_head"};

}  // namespace

Result<RemoteEntry> RemoteEntry::from_json(const json::Node& node) {
  ZORV_TRY(auto reader, json::ObjectReader::open(node, "RemoteEntry", kEntryFields, json::UnknownKeys::Skip));
  ZORV_TRY_VOID(refuse_duplicate_fields(node, kEntryFields));
  RemoteEntry entry;
  ZORV_TRY(entry.path, reader.string("path"));
  return entry;
}

Result<RemoteConfig> RemoteConfig::from_json(const json::Node& node) {
  ZORV_TRY(auto reader, json::ObjectReader::open(node, "RemoteConfig", kConfigFields, json::UnknownKeys::Skip));
  ZORV_TRY_VOID(refuse_duplicate_fields(node, kConfigFields));
  RemoteConfig config;
  const json::Node* remotes = reader.get("remotes");
  // An absent key means no remotes. A null value is still a node, so it goes on to the type check
  // below and fails there.
  if (!remotes) return config;
  if (!remotes->is_object()) return fail(json::type_error(*remotes, "a map"));
  for (std::size_t i = 0; i < remotes->keys.size(); ++i) {
    // An entry is read before it is stored, so a malformed one fails the whole config even when a
    // later entry of the same name would replace it.
    ZORV_TRY(RemoteEntry entry, RemoteEntry::from_json(remotes->values[i]));
    config.remotes.insert_or_assign(remotes->keys[i], std::move(entry));
  }
  return config;
}

Result<RemoteConfig> RemoteConfig::parse(std::string_view text) {
  ZORV_TRY(json::Node node, parse_lenient(text));
  return from_json(node);
}

Result<RemoteConfig> RemoteConfig::load(const std::filesystem::path& file) {
  ZORV_TRY(auto text, read_text_file_if_present(file, &kStateFileLimit));
  if (!text) return RemoteConfig{};
  auto config = parse(*text);
  // The parse knows only the text, so the file is added to its error here.
  if (!config) return fail(json::file_error(file, config.error()));
  return config;
}

// Writes the record alone: keys that from_json skipped while loading are not carried into the
// file.
Result<void> RemoteConfig::save(const std::filesystem::path& file) const {
  return write_file(file, json::dump_pretty(to_json(*this)));
}

Result<SyncState> SyncState::from_json(const json::Node& node) {
  ZORV_TRY(auto reader, json::ObjectReader::open(node, "SyncState", kSyncFields, json::UnknownKeys::Skip));
  ZORV_TRY_VOID(refuse_duplicate_fields(node, kSyncFields));
  SyncState state;
  ZORV_TRY(state.last_push_at, reader.opt_timestamp("last_push_at"));
  ZORV_TRY(state.last_push_seal_id, reader.opt_string("last_push_seal_id"));
  ZORV_TRY(state.last_pull_at, reader.opt_timestamp("last_pull_at"));
  ZORV_TRY(state.last_pull_seal_id, reader.opt_string("last_pull_seal_id"));
  ZORV_TRY(state.remote_head, reader.opt_string("remote_head"));
  return state;
}

Result<SyncState> SyncState::parse(std::string_view text) {
  ZORV_TRY(json::Node node, parse_lenient(text));
  return from_json(node);
}

Result<SyncState> SyncState::load(const std::filesystem::path& file) {
  ZORV_TRY(auto text, read_text_file_if_present(file, &kStateFileLimit));
  if (!text) return SyncState{};
  auto state = parse(*text);
  if (!state) return fail(json::file_error(file, state.error()));
  return state;
}

Result<void> SyncState::save(const std::filesystem::path& file) const {
  return write_file(file, json::dump_pretty(to_json(*this)));
}

json::Json to_json(const RemoteEntry& entry) {
  json::Json j = json::Json::object();
  j["path"] = entry.path;
  return j;
}

json::Json to_json(const RemoteConfig& config) {
  json::Json remotes = json::Json::object();
  for (const auto& [name, entry] : config.remotes) remotes[name] = to_json(entry);
  json::Json j = json::Json::object();
  j["remotes"] = std::move(remotes);
  return j;
}

json::Json to_json(const SyncState& state) {
  json::Json j = json::Json::object();
  // Absent values are left out and not written as null, so a state with only a push time gives an
  // object with that single key.
  if (state.last_push_at) j["last_push_at"] = format_rfc3339(*state.last_push_at);
  if (state.last_push_seal_id) j["last_push_seal_id"] = *state.last_push_seal_id;
  if (state.last_pull_at) j["last_pull_at"] = format_rfc3339(*state.last_pull_at);
  if (state.last_pull_seal_id) j["last_pull_seal_id"] = *state.last_pull_seal_id;
  if (state.remote_head) j["remote_head"] = *state.remote_head;
  return j;
}

json::Json to_json(const PushResult& result) {
  json::Json j = json::Json::object();
  j["remote"] = result.remote;
  j["objects_pushed"] = result.objects_pushed;
  j["seals_pushed"] = result.seals_pushed;
  j["specs_pushed"] = result.specs_pushed;
  j["head_updated"] = result.head_updated;
  if (!result.warnings.empty()) j["warnings"] = json::string_array(result.warnings);
  return j;
}

json::Json to_json(const SpecMergeConflict& conflict) {
  json::Json j = json::Json::object();
  j["spec_id"] = conflict.spec_id;
  j["field"] = conflict.field;
  j["local_value"] = conflict.local_value;
  j["remote_value"] = conflict.remote_value;
  j["resolution"] = conflict.resolution;
  return j;
}

// Counters and the head flag are written even when zero or false, while an empty list drops its
// key, so a consumer has to take a missing list as empty.
json::Json to_json(const PullResult& result) {
  json::Json j = json::Json::object();
  j["remote"] = result.remote;
  j["objects_pulled"] = result.objects_pulled;
  j["seals_pulled"] = result.seals_pulled;
  j["specs_pulled"] = result.specs_pulled;
  j["head_updated"] = result.head_updated;
  if (!result.spec_conflicts.empty()) j["spec_conflicts"] = json::record_array(result.spec_conflicts);
  if (!result.unverified_seals.empty()) j["unverified_seals"] = json::string_array(result.unverified_seals);
  if (!result.warnings.empty()) j["warnings"] = json::string_array(result.warnings);
  return j;
}

json::Json to_json(const RemoteStatus& status) {
  json::Json j = json::Json::object();
  j["name"] = status.name;
  j["path"] = status.path;
  j["local_head"] = json::value_or_null(status.local_head);
  j["remote_head"] = json::value_or_null(status.remote_head);
  j["ahead"] = status.ahead;
  j["behind"] = status.behind;
  return j;
}

}  // namespace zorv
