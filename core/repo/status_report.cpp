// The project status report.

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "core/store/config.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/repo/status_report.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/specs.hpp"

namespace zorv {

namespace {

constexpr std::uint64_t kDefaultStaleSeconds = 3600;

struct SpecTally {
  std::string agent;  // of the spec's newest seal
  Timestamp newest{};
  std::uint64_t seals = 0;
  std::unordered_set<std::string_view> paths;
};

}  // namespace

Result<StatusOutput> status(const Repository& repo, std::vector<Spec>* specs_read) {
  // The spec files, the HEAD chain (through the history cache) and the
  // working state are read at once; failures are reported in that order.
  reports::ReportReads reads = reports::read_for_report(repo, true, reports::StateRead::State);
  if (!reads.specs) return fail(std::move(reads.specs.error()));
  std::vector<Spec>& specs = *reads.specs;

  StatusOutput out;
  out.timestamp = now_utc();

  // Configuration never fails the report.
  ProjectConfig project;
  if (auto loaded = ProjectConfig::load(repo.state_dir())) project = std::move(*loaded);
  GlobalConfig user;
  if (auto loaded = GlobalConfig::load()) user = std::move(*loaded);

  out.project_name = project.project && project.project->name ? *project.project->name : "unknown";
  auto mode = resolve_commit_mode(std::nullopt, project, user);
  out.commit_mode = mode ? *mode : "user";

  std::uint64_t stale_after = kDefaultStaleSeconds;
  if (project.workflow && project.workflow->stale_timeout) {
    stale_after = *project.workflow->stale_timeout;
  } else if (user.workflow && user.workflow->stale_timeout) {
    stale_after = *user.workflow->stale_timeout;
  }

  // The HEAD chain, HEAD first.
  if (!reads.history) return fail(std::move(reads.history.error()));
  reports::SealHistory& read = *reads.history;
  const std::vector<const reports::SealHeader*>& history = read.head_chain();

  // The HEAD chain runs newest first, so the first seal met for a spec
  // names its agent; a seal from another workspace names it only when it
  // is newer still.
  std::unordered_map<std::string_view, SpecTally> tallies;
  const auto tally = [&](const reports::SealHeader& seal, bool newer_only) {
    if (!seal.spec_id) return;
    auto [it, fresh] = tallies.try_emplace(*seal.spec_id);
    SpecTally& t = it->second;
    if (fresh || (newer_only && seal.timestamp > t.newest)) {
      t.agent = seal.agent.id;
      t.newest = seal.timestamp;
    }
    ++t.seals;
    for (const auto& c : seal.changes) t.paths.insert(c.path);
  };
  for (const reports::SealHeader* seal : history) tally(*seal, false);
  // Specs worked on in task workspaces have their seals there until the
  // work is converged: without them the report would show such a spec
  // with no seals and no agent.
  std::unordered_set<std::string_view> in_chain;
  in_chain.reserve(history.size());
  for (const reports::SealHeader* seal : history) in_chain.insert(seal->id);
  for (const reports::SealHeader* seal : reports::other_workspace_seals(repo, read, in_chain)) {
    tally(*seal, true);
  }

  std::unordered_set<std::string> all_agents;
  std::unordered_set<std::string> active;
  std::unordered_set<std::string> done;
  // A file two finished specs both changed is one file to finish.
  std::unordered_set<std::string_view> finished_paths;
  for (const Spec& spec : specs) {
    if (spec.lifecycle_state == LifecycleState::Cancelled) continue;
    SpecBrief brief;
    brief.id = spec.id;
    brief.title = spec.title;
    brief.agent = "unknown";
    if (auto it = tallies.find(spec.id); it != tallies.end()) {
      brief.agent = it->second.agent;
      brief.seal_count = it->second.seals;
      brief.files_changed = it->second.paths.size();
    }
    brief.last_activity = spec.last_activity;
    brief.status = std::string(json_text(spec.status));
    brief.completion_summary = spec.completion_summary;
    all_agents.insert(brief.agent);

    switch (spec.status) {
      case SpecStatus::Pending:
      case SpecStatus::InProgress: {
        const auto idle =
            std::chrono::duration_cast<std::chrono::seconds>(out.timestamp - spec.last_activity)
                .count();
        const std::uint64_t idle_secs = idle > 0 ? static_cast<std::uint64_t>(idle) : 0;
        if (stale_after != 0 && brief.seal_count >= 1 && idle_secs >= stale_after) {
          out.stale_specs.push_back(brief);
        }
        active.insert(brief.agent);
        out.specs_in_progress.push_back(std::move(brief));
        break;
      }
      case SpecStatus::Complete:
        done.insert(brief.agent);
        if (spec.commit_state == CommitState::Uncommitted) {
          if (auto it = tallies.find(spec.id); it != tallies.end()) {
            finished_paths.insert(it->second.paths.begin(), it->second.paths.end());
          }
          out.specs_completed.push_back(std::move(brief));
        } else {
          out.specs_committed.push_back(std::move(brief));
        }
        break;
      case SpecStatus::Blocked:
        out.specs_in_progress.push_back(std::move(brief));
        break;
    }
  }
  out.total_files_changed = finished_paths.size();

  for (const auto& agent : active) done.erase(agent);
  out.agents.active = active.size();
  out.agents.done = done.size();
  out.agents.total = all_agents.size();
  for (const auto& agent : all_agents) {
    if (!active.contains(agent) && !done.contains(agent)) ++out.agents.idle;
  }

  const auto newest_first = [](const SpecBrief& a, const SpecBrief& b) {
    return a.last_activity > b.last_activity;
  };
  std::stable_sort(out.specs_in_progress.begin(), out.specs_in_progress.end(), newest_first);
  std::stable_sort(out.specs_completed.begin(), out.specs_completed.end(), newest_first);

  if (!reads.working) return fail(std::move(reads.working.error()));
  const WorkingState& working = *reads.working;
  if (!working.changes.empty()) {
    std::unordered_set<std::string_view> sealed;
    for (const reports::SealHeader* seal : history) {
      if (!seal->spec_id) continue;
      for (const auto& c : seal->changes) sealed.insert(c.path);
    }
    for (const auto& c : working.changes) {
      if (!sealed.contains(c.path)) out.untracked_changes.push_back(c.path);
    }
    std::sort(out.untracked_changes.begin(), out.untracked_changes.end());
  }
  read.save_cache();
  if (specs_read) *specs_read = std::move(specs);
  return out;
}

}  // namespace zorv
