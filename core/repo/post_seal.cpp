/*
 * Compares the latest sealed tree of each active spec, groups the content ids by path, and keeps
 * the paths where the contents differ. Detection only reads, so it can run alone;
 * try_post_seal_convergence runs it first and starts an applied converge-all only when it found
 * something. The time of the last applied converge-all, read from the state directory, decides
 * which completed specs still count. Errors inside detection travel up as results, while the
 * convergence step folds them into its own result, so the seal that came before is never affected.
 */
#include "core/repo/post_seal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/converge_all.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/specs.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

namespace {

// When converge-all last applied; nothing when the state file is missing,
// unreadable or holds no valid time, which only widens what counts as active.
std::optional<Timestamp> last_converged_at(const Repository& repo) {
  const auto path = repo.state_dir() / "convergence_state.json";
  if (!path_exists(path)) return std::nullopt;
  auto text = read_record_file(path, kStateFileLimit);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc) return std::nullopt;
  const json::Node* member = doc->get("last_converged_at");
  if (!member || !member->is_string()) return std::nullopt;
  return parse_rfc3339(member->string);
}

// The comparison is strict: with a converge-all at 12:00:00, a spec completed at 12:00:00 is out
// and one completed at 12:00:01 is in. A complete spec without a completion time is left out, even
// when no converge-all has run.
bool is_active(const Spec& spec, const std::optional<Timestamp>& since) {
  if (spec.sealed_by.empty()) return false;
  if (spec.status != SpecStatus::Complete) return true;
  if (!spec.completed_at) return false;
  return !since || *spec.completed_at > *since;
}

}  // namespace

Result<std::vector<OverlapSet>> detect_same_directory_overlaps(const Repository& repo) {
  ZORV_TRY(std::vector<Spec> specs, list_specs(repo));
  const std::optional<Timestamp> since = last_converged_at(repo);
  std::erase_if(specs, [&](const Spec& s) { return !is_active(s, since); });
  if (specs.size() < 2) return std::vector<OverlapSet>{};

  // The map keeps the paths sorted bytewise; versions arrive in spec order.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> versions;
  for (const Spec& spec : specs) {
    ZORV_TRY(std::set<std::string> changed, spec_modified_files(repo, spec.sealed_by));
    // back() needs a non-empty list, which holds because is_active dropped every spec without
    // seals.
    ZORV_TRY(Seal latest, repo.load_seal(spec.sealed_by.back()));
    ZORV_TRY(Index tree, load_tree_index(repo, latest.tree));
    for (const std::string& path : changed) {
      // A path the spec deleted has no version of its own.
      auto it = tree.entries.find(path);
      if (it != tree.entries.end()) versions[path].emplace_back(spec.id, it->second.hash);
    }
  }

  OverlapSet set;
  std::set<std::string> involved;
  for (auto& [path, list] : versions) {
    if (list.size() < 2) continue;
    // Contents a, a, b count as an overlap and keep all three versions, the agreeing ones too; a,
    // a does not.
    const bool same = std::all_of(list.begin(), list.end(),
                                  [&](const auto& v) { return v.second == list.front().second; });
    if (same) continue;
    for (const auto& v : list) involved.insert(v.first);
    set.files.push_back(path);
    // The list is moved out of the map here, so the spec ids had to be gathered before this.
    set.details.push_back(OverlapDetail{.path = path, .versions = std::move(list)});
  }
  if (set.details.empty()) return std::vector<OverlapSet>{};
  set.specs.assign(involved.begin(), involved.end());
  return std::vector<OverlapSet>{std::move(set)};
}

SealConvergenceResult try_post_seal_convergence(const Repository& repo) {
  SealConvergenceResult out;
  auto overlaps = detect_same_directory_overlaps(repo);
  if (!overlaps || overlaps->empty()) return out;

  std::set<std::string> specs;
  std::uint64_t files = 0;
  for (const OverlapSet& set : *overlaps) {
    files += set.files.size();
    specs.insert(set.specs.begin(), set.specs.end());
  }

  out.attempted = true;
  out.overlaps_detected = files;
  out.specs_involved.assign(specs.begin(), specs.end());

  // An apply refused because a file holds unsealed work, or because a spec
  // sealed meanwhile, arrives here as an error: the seal stands regardless.
  auto report = converge_all(repo, ConvergenceStrategy::Escalate, true);
  if (!report) {
    // The counts set above stay in the result, so a failed run still tells what was detected.
    out.message = "convergence failed: " + report.error().message();
    return out;
  }
  out.succeeded = report->is_clean;
  out.files_merged = report->total_auto_merged + report->total_resolutions;
  // A report can be unclean without a single escalation, and then the message speaks of warnings
  // instead of a count.
  if (!report->is_clean) {
    out.message = report->escalations.empty()
                      ? std::string("convergence completed with warnings")
                      : fmt::format("{} escalations", report->escalations.size());
  }
  return out;
}

}  // namespace zorv
