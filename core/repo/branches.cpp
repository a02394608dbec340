/*
 * Keeps track of which spec work a workspace still lacks and which it has already taken in.
 * Questions about history go through the seal history cache or load seals one at a time, while the
 * results of applied convergences live in small files under the state directory's workspaces
 * folder. Those files are read whole, changed in memory and replaced through atomic_write, and a
 * missing one reads as empty, so no setup step is needed. record_converged_seals writes the pair
 * of files that converged_seals and converged_files later read back.
 */
#include "core/repo/branches.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"
#include "core/repo/seal_history.hpp"
#include "core/store/security.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

json::Json to_json(const DivergedBranch& branch) {
  json::Json j = json::Json::object();
  j["spec_id"] = branch.spec_id;
  j["tip_seal"] = branch.tip_seal;
  j["seal_count"] = branch.seal_count;
  j["agents"] = branch.agents;
  return j;
}

bool names_no_spec(const ZorvError& error) {
  return error.is(ErrorKind::SpecNotFound) || error.is(ErrorKind::AmbiguousSpec);
}

Result<std::vector<DivergedBranch>> diverged_branches(const Repository& repo,
                                                      std::vector<std::string>* warnings) {
  ZORV_TRY(reports::SealHistory history, reports::SealHistory::read_cached(repo));
  ZORV_TRY(auto rows, reports::diverged_branches(repo, history, warnings));
  ZORV_TRY_VOID(reports::add_other_workspace_branches(repo, history, rows));
  // Reached only when both walks succeeded, since a failure in either returns before this.
  history.save_cache();
  return rows;
}

Result<std::set<std::string>> spec_modified_files(const Repository& repo,
                                                  const std::vector<std::string>& seal_ids) {
  // The set folds repeats: a path changed by three of the seals comes out once, in bytewise order.
  std::set<std::string> paths;
  for (const std::string& id : seal_ids) {
    ZORV_TRY(Seal seal, repo.load_seal(id));
    for (const FileChange& change : seal.changes) paths.insert(change.path);
  }
  return paths;
}

SpecChanges spec_changes(const Repository& repo, const Spec& spec) {
  SpecChanges changed;
  for (const std::string& seal_id : spec.sealed_by) {
    auto seal = repo.load_seal(seal_id);
    if (!seal) continue;
    for (const FileChange& change : seal->changes) {
      // The first seal of a path stores both ends, a later one moves only the far end. Changes h1
      // to h2 and then h2 to h3 leave (h1, h3), which relies on sealed_by running oldest first.
      auto [at, fresh] = changed.try_emplace(change.path, change.old_hash, change.new_hash);
      if (!fresh) at->second.second = change.new_hash;
    }
  }
  return changed;
}

bool spec_eligible_for_convergence(const Repository& repo, const Spec& spec,
                                   const std::optional<Timestamp>& since,
                                   const std::optional<std::string>& bridge_tree,
                                   bool require_complete) {
  if (spec.sealed_by.empty()) return false;
  // A cancelled or archived spec's work is not to be merged.
  if (is_withdrawn(spec.lifecycle_state)) return false;
  if (require_complete && spec.status != SpecStatus::Complete) return false;
  if (spec.commit_state != CommitState::Uncommitted) return false;
  // Strictly later: a spec created at exactly `since` does not take part.
  if (since && !(spec.created_at > *since)) return false;
  if (bridge_tree && spec.genesis_tree && *bridge_tree != *spec.genesis_tree) {
    const SecurityEventLogger events(repo.state_dir());
    // The event is a side note, so a failure to write it does not change the answer.
    discard_result(
        events.emit_convergence_event_with_agent(
            "genesis_tree_mismatch", Severity::Info,
            fmt::format("spec '{}' genesis tree differs from bridge tree (soft check, allowed)",
                        spec.id),
            std::nullopt),
        kBestEffortLog);
  }
  return true;
}

namespace {

// The lines of a seal-id list, without a "\r" before a line break.
std::vector<std::string> seal_id_lines(std::string_view rest) {
  std::vector<std::string> ids;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // With no line break left, `end` is npos and substr takes the whole rest. "a\r\nb" gives "a"
    // and "b", and "a\n" gives just "a", because the rest is then empty and the loop ends.
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ids.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return ids;
}

// The file's text; a missing file is empty.
Result<std::string> list_text(const fs::path& file) {
  // Absence alone counts as empty. A failed read is returned as an error, otherwise
  // append_seal_ids would replace an existing list with just the new ids.
  if (!path_exists(file)) return std::string();
  return read_record_text(file, kStateFileLimit);
}

// Appends each id the file does not list yet; nothing is written when all
// are listed.
Result<void> append_seal_ids(const fs::path& file, const std::vector<std::string>& seal_ids) {
  ZORV_TRY(std::string content, list_text(file));
  std::vector<std::string> listed = seal_id_lines(content);
  bool added = false;
  for (const std::string& id : seal_ids) {
    // `listed` grows with each id added, so an id repeated within seal_ids is written once too.
    if (id.empty() || std::find(listed.begin(), listed.end(), id) != listed.end()) continue;
    // Without this, a last line lacking its line break would fuse with the new id: "abc" and "def"
    // would become "abcdef".
    if (!content.empty() && !content.ends_with('\n')) content += '\n';
    content += id;
    content += '\n';
    listed.push_back(id);
    added = true;
  }
  if (!added) return {};
  return atomic_write(file, content);
}

fs::path converged_seals_file(const Repository& repo, std::string_view workspace) {
  return repo.state_dir() / "workspaces" / std::string(workspace) / "converged-seals";
}

fs::path converged_files_file(const Repository& repo, std::string_view workspace) {
  return repo.state_dir() / "workspaces" / std::string(workspace) / "converged-files";
}

}  // namespace

Result<void> archive_merged_head(const Repository& repo, std::string_view seal_id) {
  return append_seal_ids(repo.workspace_dir() / "merged-heads", {std::string(seal_id)});
}

Result<std::set<std::string>> converged_seals(const Repository& repo, std::string_view workspace) {
  ZORV_TRY(std::string content, list_text(converged_seals_file(repo, workspace)));
  std::set<std::string> ids;
  for (const std::string& line : seal_id_lines(content)) {
    std::string id(text::trim(line));
    if (!id.empty()) ids.insert(std::move(id));
  }
  return ids;
}

Result<ConvergedFiles> converged_files(const Repository& repo, std::string_view workspace) {
  ZORV_TRY(std::string content, list_text(converged_files_file(repo, workspace)));
  ConvergedFiles files;
  if (content.empty()) return files;
  auto doc = json::parse(content);
  // Text that does not parse counts as no record, whereas a file that cannot be read is still an
  // error from list_text above.
  if (!doc || !doc->is_object()) return ConvergedFiles{};
  for (std::size_t i = 0; i < doc->keys.size(); ++i) {
    const json::Node& value = doc->values[i];
    if (value.is_string()) {
      files[doc->keys[i]] = value.string;
    } else if (value.is_null()) {
      files[doc->keys[i]] = std::nullopt;
    } else {
      // One value of another kind discards the entries already gathered, so a half-understood
      // record is not used.
      return ConvergedFiles{};
    }
  }
  return files;
}

Result<void> record_converged_seals(const Repository& repo, std::string_view workspace,
                                    const std::vector<std::string>& seal_ids, const Index& applied,
                                    const std::set<std::string>& paths) {
  if (!paths.empty()) {
    ZORV_TRY(ConvergedFiles files, converged_files(repo, workspace));
    // Paths outside `paths` keep what an earlier apply recorded, because the new hashes are laid
    // over the map just read. A path `applied` has no hash for is written as null.
    for (const std::string& path : paths) files[path] = applied.hash_of(path);
    json::Json out = json::Json::object();
    for (const auto& [path, hash] : files) out[path] = json::value_or_null(hash);
    ZORV_TRY(std::string text, json::checked_dump_pretty(out));
    ZORV_TRY_VOID(atomic_write(converged_files_file(repo, workspace), text));
  }
  return append_seal_ids(converged_seals_file(repo, workspace), seal_ids);
}

}  // namespace zorv
