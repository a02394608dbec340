#pragma once
// Git-bridge records: the bookkeeping of `.zorv/bridge.json` and the results
// of import, export and bridge status.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

struct BridgeState {
  std::optional<std::string> last_imported_git_commit;
  std::optional<std::string> last_imported_seal_id;
  std::optional<std::string> imported_from_ref;
  std::optional<std::string> last_exported_seal_id;
  std::optional<std::string> exported_to_branch;
  std::optional<std::string> last_exported_git_commit;
  std::optional<Timestamp> last_sync_at;

  // Unknown keys are refused.
  static Result<BridgeState> from_json(const json::Node& node);
  static Result<BridgeState> parse(std::string_view text);
  // A missing file gives the record with every value absent.
  static Result<BridgeState> load(const std::filesystem::path& file);
  // Indented JSON without a final newline, replaced atomically.
  Result<void> save(const std::filesystem::path& file) const;
};

struct ImportSummary {
  std::string git_commit;
  std::string git_ref;  // empty when the import recorded no revision text
  std::string seal_id;
};

struct ExportSummary {
  std::string seal_id;
  std::string git_commit;
  std::string branch;
};

struct BridgeStatus {
  bool initialized = false;
  std::optional<ImportSummary> last_import;
  std::optional<ExportSummary> last_export;
  std::uint64_t pending_export_count = 0;
};

struct ImportResult {
  std::string git_commit;
  std::string git_ref;
  std::string seal_id;
  std::uint64_t files_imported = 0;
  // Paths of the commit left out, each with everything below it: names zorv
  // never writes into a work tree (printable form).
  std::vector<std::string> skipped;
};

struct ExportedSeal {
  std::string seal_id;
  std::string git_commit;
  std::string summary;
  std::optional<std::string> agent_id;  // left out when absent
};

struct ExportResult {
  std::string branch;
  std::vector<ExportedSeal> exported;  // oldest first
  std::uint64_t seals_exported = 0;
};

json::Json to_json(const BridgeState& state);
json::Json to_json(const ImportSummary& summary);
json::Json to_json(const ExportSummary& summary);
json::Json to_json(const BridgeStatus& status);
json::Json to_json(const ImportResult& result);
// The warning for one path an import left out.
std::string skipped_import_warning(std::string_view path);
json::Json to_json(const ExportedSeal& seal);
json::Json to_json(const ExportResult& result);

}  // namespace zorv
