#include "core/repo/branches.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"
#include "core/repo/seal_history.hpp"
#include "core/maintenance/security.hpp"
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
  history.save_cache();
  return rows;
}

Result<std::set<std::string>> spec_modified_files(const Repository& repo,
                                                  const std::vector<std::string>& seal_ids) {
  std::set<std::string> paths;
  for (const std::string& id : seal_ids) {
    ZORV_TRY(Seal seal, repo.load_seal(id));
    for (const FileChange& change : seal.changes) paths.insert(change.path);
  }
  return paths;
}

Result<std::optional<std::string>> file_content_at_tree(const Repository& repo, const Index& tree,
                                                        std::string_view path) {
  auto it = tree.entries.find(std::string(path));
  if (it == tree.entries.end()) return std::optional<std::string>{};
  ZORV_TRY(std::string bytes, repo.objects().retrieve(it->second.hash));
  return std::optional<std::string>{text::utf8_lossy(bytes)};
}

bool spec_eligible_for_convergence(const Repository& repo, const Spec& spec,
                                   const std::optional<Timestamp>& since,
                                   const std::optional<std::string>& bridge_tree,
                                   bool require_complete) {
  if (spec.sealed_by.empty()) return false;
  if (require_complete && spec.status != SpecStatus::Complete) return false;
  if (spec.commit_state != CommitState::Uncommitted) return false;
  if (since && !(spec.created_at > *since)) return false;
  if (bridge_tree && spec.genesis_tree && *bridge_tree != *spec.genesis_tree) {
    const SecurityEventLogger events(repo.zorv_dir());
    (void)events.emit_convergence_event_with_agent(
        "genesis_tree_mismatch", Severity::Info,
        fmt::format("spec '{}' genesis tree differs from bridge tree (soft check, allowed)",
                    spec.id),
        std::nullopt);
  }
  return true;
}

Result<void> archive_merged_head(const Repository& repo, std::string_view seal_id) {
  const fs::path file = repo.workspace_dir() / "merged-heads";
  std::string content;
  if (path_exists(file)) {
    ZORV_TRY(content, read_text_file(file));
  }
  std::string_view rest = content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line == seal_id) return {};
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!content.empty() && !content.ends_with('\n')) content += '\n';
  content += seal_id;
  content += '\n';
  return atomic_write(file, content);
}

}  // namespace zorv
