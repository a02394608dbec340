/*
 * Moves the git-bridge bookkeeping between memory and its JSON file, and renders the results of
 * import, export and status as JSON. On the way in, load reads the text, parse turns it into a
 * node and from_json checks the keys and fills a BridgeState. On the way out, save renders the
 * whole state with to_json and replaces the file. Optional values that are absent leave no key
 * behind in either direction. The other writers are output only and have no reader here.
 */
#include "core/records/bridge.hpp"

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"

namespace zorv {
namespace {

// The only keys from_json accepts, since it opens the record with UnknownKeys::Refuse. A new
// member has to be added here as well as in from_json and to_json; if only the writer knew it, the
// next load would refuse the file that save had written.
const std::vector<std::string_view> kStateFields = {
    "last_imported_git_commit", "last_imported_seal_id",    "imported_from_ref", "last_exported_seal_id",
    "exported_to_branch",       "last_exported_git_commit", "last_sync_at"};

// An absent value writes no key rather than a null, so a default BridgeState comes out as an empty
// object.
void put_opt(json::Json& j, const char* key, const std::optional<std::string>& value) {
  if (value) j[key] = *value;
}

}  // namespace

// The first member that cannot be read ends the call with its error, so a half-filled state is
// never returned.
Result<BridgeState> BridgeState::from_json(const json::Node& node) {
  ZORV_TRY(auto reader, json::ObjectReader::open(node, "BridgeState", kStateFields, json::UnknownKeys::Refuse));
  BridgeState state;
  ZORV_TRY(state.last_imported_git_commit, reader.opt_string("last_imported_git_commit"));
  ZORV_TRY(state.last_imported_seal_id, reader.opt_string("last_imported_seal_id"));
  ZORV_TRY(state.imported_from_ref, reader.opt_string("imported_from_ref"));
  ZORV_TRY(state.last_exported_seal_id, reader.opt_string("last_exported_seal_id"));
  ZORV_TRY(state.exported_to_branch, reader.opt_string("exported_to_branch"));
  ZORV_TRY(state.last_exported_git_commit, reader.opt_string("last_exported_git_commit"));
  ZORV_TRY(state.last_sync_at, reader.opt_timestamp("last_sync_at"));
  return state;
}

Result<BridgeState> BridgeState::parse(std::string_view text) {
  // The default reader refuses every duplicate key, which is the rule here.
  ZORV_TRY(json::Node node, json::parse(text));
  return from_json(node);
}

Result<BridgeState> BridgeState::load(const std::filesystem::path& file) {
  ZORV_TRY(auto text, read_text_file_if_present(file, &kStateFileLimit));
  // Only a missing file counts as a blank state. A file that exists but is empty still goes to
  // parse.
  if (!text) return BridgeState{};
  return parse(*text);
}

// Writes the full record and merges nothing: a member that is absent in memory loses its key in
// the file. To change one value, load the state first and save that same object.
Result<void> BridgeState::save(const std::filesystem::path& file) const {
  return atomic_write(file, json::dump_pretty(to_json(*this)));
}

json::Json to_json(const BridgeState& state) {
  json::Json j = json::Json::object();
  put_opt(j, "last_imported_git_commit", state.last_imported_git_commit);
  put_opt(j, "last_imported_seal_id", state.last_imported_seal_id);
  put_opt(j, "imported_from_ref", state.imported_from_ref);
  put_opt(j, "last_exported_seal_id", state.last_exported_seal_id);
  put_opt(j, "exported_to_branch", state.exported_to_branch);
  put_opt(j, "last_exported_git_commit", state.last_exported_git_commit);
  if (state.last_sync_at) j["last_sync_at"] = format_rfc3339(*state.last_sync_at);
  return j;
}

json::Json to_json(const ImportSummary& summary) {
  json::Json j = json::Json::object();
  j["git_commit"] = summary.git_commit;
  j["git_ref"] = summary.git_ref;
  j["seal_id"] = summary.seal_id;
  return j;
}

json::Json to_json(const ExportSummary& summary) {
  json::Json j = json::Json::object();
  j["seal_id"] = summary.seal_id;
  j["git_commit"] = summary.git_commit;
  j["branch"] = summary.branch;
  return j;
}

json::Json to_json(const BridgeStatus& status) {
  json::Json j = json::Json::object();
  j["initialized"] = status.initialized;
  // A missing last_import or last_export key is how a reader sees that there is none; the flag and
  // the count are written in every case.
  if (status.last_import) j["last_import"] = to_json(*status.last_import);
  if (status.last_export) j["last_export"] = to_json(*status.last_export);
  j["pending_export_count"] = status.pending_export_count;
  return j;
}

json::Json to_json(const ImportResult& result) {
  json::Json j = json::Json::object();
  j["git_commit"] = result.git_commit;
  j["git_ref"] = result.git_ref;
  j["seal_id"] = result.seal_id;
  j["files_imported"] = result.files_imported;
  if (!result.skipped.empty()) j["skipped"] = json::string_array(result.skipped);
  return j;
}

std::string skipped_import_warning(std::string_view path) {
  // The path is an argument and not part of the format text, so braces in a file name are printed
  // as they stand.
  return fmt::format("skipped '{}' from git: zorv never writes that name into a work tree", path);
}

json::Json to_json(const ExportedSeal& seal) {
  json::Json j = json::Json::object();
  j["seal_id"] = seal.seal_id;
  j["git_commit"] = seal.git_commit;
  j["summary"] = seal.summary;
  put_opt(j, "agent_id", seal.agent_id);
  return j;
}

json::Json to_json(const ExportResult& result) {
  json::Json j = json::Json::object();
  j["branch"] = result.branch;
  j["exported"] = json::record_array(result.exported);
  // Copied from its own field, not counted from `exported`; whoever fills the result has to keep
  // the two in step.
  j["seals_exported"] = result.seals_exported;
  return j;
}

}  // namespace zorv
