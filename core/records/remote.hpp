#pragma once
// Directory-remote records: the remote list of `.zorv/config.json`, the
// push/pull bookkeeping of `.zorv/sync.json`, and the results of push, pull
// and remote status.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

struct RemoteEntry {
  std::string path;  // the remote's directory, as given when it was added

  static Result<RemoteEntry> from_json(const json::Node& node);
};

struct RemoteConfig {
  // Ordered by name in byte order, which is also the written order.
  std::map<std::string, RemoteEntry> remotes;

  static Result<RemoteConfig> from_json(const json::Node& node);
  static Result<RemoteConfig> parse(std::string_view text);
  // A missing file gives the empty record.
  static Result<RemoteConfig> load(const std::filesystem::path& file);
  // Indented JSON without a final newline, written in place.
  Result<void> save(const std::filesystem::path& file) const;
};

struct SyncState {
  std::optional<Timestamp> last_push_at;
  std::optional<std::string> last_push_seal_id;
  std::optional<Timestamp> last_pull_at;
  std::optional<std::string> last_pull_seal_id;
  std::optional<std::string> remote_head;

  static Result<SyncState> from_json(const json::Node& node);
  static Result<SyncState> parse(std::string_view text);
  // A missing file gives the record with every value absent.
  static Result<SyncState> load(const std::filesystem::path& file);
  // Indented JSON without a final newline, written in place.
  Result<void> save(const std::filesystem::path& file) const;
};

struct PushResult {
  std::string remote;
  std::uint64_t objects_pushed = 0;
  std::uint64_t seals_pushed = 0;
  std::uint64_t specs_pushed = 0;
  bool head_updated = false;
  std::vector<std::string> warnings{};  // spec files left out; left out when empty
};

struct SpecMergeConflict {
  std::string spec_id;
  std::string field;
  std::string local_value;
  std::string remote_value;
  std::string resolution;
};

struct PullResult {
  std::string remote;
  std::uint64_t objects_pulled = 0;
  std::uint64_t seals_pulled = 0;
  std::uint64_t specs_pulled = 0;
  bool head_updated = false;
  std::vector<SpecMergeConflict> spec_conflicts;  // left out when empty
  // Pulled seals whose author cannot be checked here (another project's
  // key, or none), each "<id>: <reason>"; left out when empty.
  std::vector<std::string> unverified_seals{};
  // Spec files, and fields of pulled spec records, left out; left out when empty.
  std::vector<std::string> warnings{};
};

struct RemoteStatus {
  std::string name;
  std::string path;
  std::optional<std::string> local_head;   // written as null when absent
  std::optional<std::string> remote_head;  // written as null when absent
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
};

json::Json to_json(const RemoteEntry& entry);
json::Json to_json(const RemoteConfig& config);
json::Json to_json(const SyncState& state);
json::Json to_json(const PushResult& result);
json::Json to_json(const SpecMergeConflict& conflict);
json::Json to_json(const PullResult& result);
json::Json to_json(const RemoteStatus& status);

}  // namespace zorv
