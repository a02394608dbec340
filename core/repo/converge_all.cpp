#include "core/repo/converge_all.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/foundation/jsonio.hpp"
#include "core/convergence/cleanup.hpp"
#include "core/convergence/merge_order.hpp"
#include "core/store/crypto.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/lock.hpp"
#include "core/repo.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/merge_apply.hpp"
#include "core/repo/git_bridge.hpp"
#include "core/repo/quality.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/tree_write.hpp"
#include "core/repo/validation.hpp"
#include "core/repo/workspaces.hpp"
#include "core/repo/seal_intent.hpp"
#include "core/store/index.hpp"
#include "core/store/keystore.hpp"
#include "core/store/location.hpp"
#include "core/store/security.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

constexpr auto kLockTimeout = std::chrono::seconds(5);
constexpr double kAutoApplyThreshold = 0.85;
constexpr double kSuggestionThreshold = 0.6;
constexpr double kLowConfidence = 0.85;

void log_event(const Repository& repo, std::string_view type, Severity severity,
               const std::string& details) {
  const SecurityEventLogger events(repo.state_dir());
  discard_result(events.emit_convergence_event_with_agent(type, severity, details, std::nullopt),
                 kBestEffortLog);
}

// Halves away from zero; nothing below 0.
long whole_percent(double value) { return std::max(0L, std::lround(value * 100.0)); }

// A diverged-branch record for an eligible spec that is not diverged.
DivergedBranch candidate_from_spec(const Repository& repo, const Spec& spec) {
  DivergedBranch b;
  b.spec_id = spec.id;
  b.tip_seal = std::string(text::prefix_chars(spec.sealed_by.back(), 12));
  b.seal_count = spec.sealed_by.size();
  for (const std::string& id : spec.sealed_by) {
    auto seal = repo.load_seal(id);
    if (!seal) continue;
    if (std::find(b.agents.begin(), b.agents.end(), seal->agent.id) == b.agents.end()) {
      b.agents.push_back(seal->agent.id);
    }
  }
  return b;
}

std::set<std::string> modified_or_empty(const Repository& repo, const std::string& spec_id) {
  auto spec = repo.load_spec(spec_id);
  if (!spec) return {};
  auto files = spec_modified_files(repo, spec->sealed_by);
  return files ? std::move(*files) : std::set<std::string>{};
}

std::unordered_set<std::string> unordered(const std::set<std::string>& paths) {
  return {paths.begin(), paths.end()};
}

// The newest tree of each step's left and right specs, the first
// insertion of a path winning.
// Adds the texts the spec's newest tree has of the `wanted` paths, and
// takes those paths off the list: the first tree that has a path gives
// its text.
void add_newest_tree(const Repository& repo, const std::string& spec_id,
                     std::set<std::string>& wanted, FileVersions& into) {
  if (wanted.empty()) return;
  auto spec = repo.load_spec(spec_id);
  if (!spec || spec->sealed_by.empty()) return;
  auto seal = repo.load_seal(spec->sealed_by.back());
  if (!seal) return;
  auto files = tree_files(repo, seal->tree, &wanted);
  if (!files) return;
  for (auto& [path, text] : *files) {
    wanted.erase(path);
    into.emplace(path, std::move(text));
  }
}

// The common base of a run's merges, and whether it is a sealed tree: the
// common base seal's tree; failing that, the genesis tree of the oldest
// spec that has one, else nothing.
struct CommonBase {
  std::optional<Index> tree;
  bool sealed = false;
};

Result<CommonBase> common_base(const Repository& repo, reports::SealHistory& seals,
                               const std::vector<Spec>& specs) {
  ZORV_TRY(std::optional<std::string> base_seal, common_base_seal(repo, seals, specs));
  if (base_seal) {
    ZORV_TRY(Seal seal, repo.load_seal(*base_seal));
    ZORV_TRY(Index tree, load_tree_index(repo, seal.tree));
    return CommonBase{.tree = std::move(tree), .sealed = true};
  }

  const Spec* oldest = nullptr;
  for (const Spec& spec : specs) {
    if (!spec.genesis_tree) continue;
    if (!oldest || spec.created_at < oldest->created_at ||
        (spec.created_at == oldest->created_at && spec.id < oldest->id)) {
      oldest = &spec;
    }
  }
  if (!oldest) return CommonBase{};
  ZORV_TRY(Index genesis, load_tree_index(repo, *oldest->genesis_tree));
  return CommonBase{.tree = std::move(genesis), .sealed = false};
}

std::vector<std::string> without_repeats(std::vector<std::string> items) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (std::string& item : items) {
    if (seen.insert(item).second) out.push_back(std::move(item));
  }
  return out;
}

// The specs merged, and the base spec, must still be where the run read
// them: a seal that landed meanwhile would be lost under the moved heads.
Result<void> check_heads_unchanged(const Repository& repo, const MergeRun& run) {
  for (const auto& [spec_id, seen] : run.observed_heads) {
    ZORV_TRY(auto now, repo.read_spec_head(spec_id));
    if (now != seen) {
      return fail(ZorvError::other(
          fmt::format("spec '{}' received a new seal while converging — nothing was applied; run "
                      "converge-all again",
                      spec_id)));
    }
  }
  for (const auto& [spec_id, seal_id] : run.merged_specs) {
    ZORV_TRY(Spec spec, repo.load_spec(spec_id));
    if (spec.sealed_by.empty() || spec.sealed_by.back() != seal_id) {
      return fail(ZorvError::other(
          fmt::format("spec '{}' received a new seal while converging — nothing was applied; run "
                      "converge-all again",
                      spec_id)));
    }
  }
  return {};
}

// Whether the applied result holds the whole work of `seal_id`: every path
// its tree changed from the common base was one the run merged for it
// (`merged_for`, all paths when absent) and the index now records the
// merged text there. A seal whose tree also differs elsewhere (work sealed
// outside its spec's changes) is not taken in whole. The paths of a seal
// taken in are added to `work`.
bool holds_seal_work(const Repository& repo, const MergeRun& run, const Index& applied,
                     const std::string& seal_id, const std::set<std::string>* merged_for,
                     std::set<std::string>& work) {
  auto seal = repo.load_seal(seal_id);
  if (!seal) return false;
  auto tree = load_tree_index(repo, seal->tree);
  if (!tree) return false;
  const Index& base = run.base_files.index();
  std::set<std::string> paths;
  for (const auto& [path, entry] : tree->entries) paths.insert(path);
  for (const auto& [path, entry] : base.entries) paths.insert(path);
  std::set<std::string> changed;
  for (const std::string& path : paths) {
    if (tree->hash_of(path) == base.hash_of(path)) continue;
    if (merged_for && !merged_for->contains(path)) return false;
    auto merged = run.merged_files.find(path);
    const std::optional<std::string> result =
        merged == run.merged_files.end() ? std::nullopt
                                         : std::optional<std::string>(hash_bytes(merged->second));
    if (applied.hash_of(path) != result) return false;
    changed.insert(path);
  }
  work.merge(changed);
  return true;
}

// The seals whose work the applied result holds whole: the base spec's
// newest seal and each merged spec's, recorded so that a later convergence
// of the same work (finish converging the task workspaces, say) starts
// from the converged result instead of merging it again. The merge's own
// seal, which holds all of it, is added once it is made.
void taken_in(const Repository& repo, const MergeRun& run, const Index& applied, const std::string& base_head,
              ApplyTail& tail) {
  tail.head_taken_in_unless = base_head;
  if (!base_head.empty()) tail.head_fallback = base_head;
  if (!base_head.empty() && holds_seal_work(repo, run, applied, base_head, nullptr, tail.converged_paths)) {
    tail.converged_seals.push_back(base_head);
  }
  for (const auto& [spec_id, seal_id] : run.merged_specs) {
    auto spec = repo.load_spec(spec_id);
    if (!spec) continue;
    auto merged_for = spec_modified_files(repo, spec->sealed_by);
    if (merged_for && holds_seal_work(repo, run, applied, seal_id, &*merged_for, tail.converged_paths)) {
      tail.converged_seals.push_back(seal_id);
    }
  }
}

// The writes an apply makes: every path a step wrote, and the base spec's
// own changes where the index still records the common base's version
// (the work tree need not hold the base spec's newest tree: another spec
// may have sealed last). A path recorded since with other content is left
// as it is.
Result<std::vector<PlannedWrite>> plan_apply(const Repository& repo, const MergeRun& run,
                                             const Index& index) {
  std::set<std::string> paths = run.written_paths;
  for (const std::string& path : run.changed_paths) {
    if (paths.contains(path)) continue;
    const auto recorded = index.entries.find(path);
    const std::string* common = run.base_files.find(path);
    const bool at_base = recorded == index.entries.end()
                             ? common == nullptr
                             : common != nullptr && hash_bytes(*common) == recorded->second.hash;
    if (at_base) paths.insert(path);
  }
  return plan_writes(repo, paths, run.merged_files, index, "converge-all apply",
                     &run.settled_files);
}

// A planned write may replace only what the merge holds: the version the
// common base, a merged spec's seal or a person's settlement has at that
// path. Anything else recorded there was sealed in this workspace outside
// the specs (a person's fix on main, say), and writing the merge over it
// would drop that work from the next seal, so the apply is refused.
Result<void> check_no_unmerged_work(const Repository& repo, const MergeRun& run, const Index& index,
                                    const std::vector<PlannedWrite>& plan) {
  std::set<std::string> wanted;
  for (const PlannedWrite& w : plan) {
    if (!w.unchanged) wanted.insert(w.path);
  }
  if (wanted.empty()) return {};
  // The paths whose recorded content neither the base nor a merged spec's
  // seal has yet been found to hold; the specs' seals are read newest
  // first, and no further once every path is explained.
  std::set<std::string> unexplained;
  for (const std::string& path : wanted) {
    if (index.hash_of(path) != run.base_files.index().hash_of(path)) unexplained.insert(path);
  }
  std::vector<std::string> spec_ids{run.base_spec};
  for (const auto& [spec_id, seal_id] : run.merged_specs) spec_ids.push_back(spec_id);
  std::set<std::string> seen;
  for (const std::string& spec_id : spec_ids) {
    auto spec = repo.load_spec(spec_id);
    if (!spec) continue;
    for (auto id = spec->sealed_by.rbegin(); id != spec->sealed_by.rend(); ++id) {
      const std::string& seal_id = *id;
      if (!seen.insert(seal_id).second || unexplained.empty()) continue;
      auto seal = repo.load_seal(seal_id);
      if (!seal) continue;
      auto tree = load_tree_index(repo, seal->tree);
      if (!tree) continue;
      std::erase_if(unexplained, [&](const std::string& path) { return tree->hash_of(path) == index.hash_of(path); });
    }
  }
  // The newest seal of this workspace's history that changed a path: an
  // earlier converge-all merge (recorded as taken in, which a workspace
  // convergence's own seal is not, since it merged this workspace's work
  // too) or a merged spec's own seal holds no work of the workspace's own;
  // nor does a seal that recorded there just what an applied convergence
  // wrote and the index still holds (a person sealing a two-spec merge).
  std::optional<std::set<std::string>> taken_in;
  std::optional<ConvergedFiles> converged;
  const auto last_sealed_by_merge = [&](const std::string& path) -> Result<bool> {
    if (!taken_in) {
      ZORV_TRY(taken_in, converged_seals(repo, repo.workspace()));
      ZORV_TRY(converged, converged_files(repo, repo.workspace()));
    }
    const auto written = converged->find(path);
    const auto merge_output = [&](const FileChange& c) {
      return written != converged->end() && written->second == c.new_hash &&
             written->second == index.hash_of(path);
    };
    ZORV_TRY(std::optional<std::string> at, repo.read_head());
    std::set<std::string> walked;
    while (at && walked.insert(*at).second) {
      ZORV_TRY(Seal seal, repo.load_seal(*at));
      const auto change =
          std::ranges::find_if(seal.changes, [&](const FileChange& c) { return c.path == path; });
      if (change != seal.changes.end()) {
        return taken_in->contains(seal.id) || seen.contains(seal.id) || merge_output(*change);
      }
      at = seal.parent;
    }
    return true;
  };
  for (const std::string& path : wanted) {
    const std::optional<std::string> recorded = index.hash_of(path);
    if (!unexplained.contains(path)) continue;
    if (const auto s = run.settled_files.find(path); s != run.settled_files.end() && s->second == recorded) {
      continue;
    }
    // A file the base does not list may have been there unrecorded all along.
    if (!recorded && !run.base_lists_every_file) continue;
    ZORV_TRY(const bool merged_before, last_sealed_by_merge(path));
    if (merged_before) continue;
    return fail(ZorvError::other(fmt::format(
        "converge-all apply refused: '{}' holds work sealed in this workspace that no merged spec "
        "holds, and the merge would {} it — nothing was applied; run `zorv converge-workspaces` to "
        "merge the workspaces onto this workspace as it is, or put that change on a spec's branch "
        "and run `zorv converge-all --apply` again",
        path, recorded ? "overwrite" : "bring back")));
  }
  return {};
}

// What an apply would change, for a report that applies nothing. A plan
// the apply would refuse lists every path it would have written.
std::vector<std::string> would_change(const Repository& repo, const MergeRun& run) {
  auto index = repo.load_index();
  auto plan = index ? plan_apply(repo, run, *index) : Result<std::vector<PlannedWrite>>(fail(index.error()));
  if (plan) return changed_by(*plan);
  return std::vector<std::string>(run.written_paths.begin(), run.written_paths.end());
}

// A file new to the work tree takes the permission bits of its copy in the
// workspace where a spec whose work it holds was last sealed (an agent's
// new executable script stays executable), a file replaced that copy's
// executable state (a script an agent made executable), and a file deleted
// the link a workspace put in its place (agreeing_link).
Result<void> take_modes_from_workspaces(const Repository& repo, const MergeRun& run,
                                        std::vector<PlannedWrite>& plan) {
  std::map<std::string, std::optional<std::filesystem::path>> trees;
  const auto tree_of = [&](const std::string& spec_id) -> std::optional<std::filesystem::path> {
    if (auto known = trees.find(spec_id); known != trees.end()) return known->second;
    std::optional<std::filesystem::path>& tree = trees[spec_id];
    auto spec = repo.load_spec(spec_id);
    if (!spec || spec->sealed_by.empty()) return tree;
    auto seal = repo.load_seal(spec->sealed_by.back());
    if (!seal || seal->workspace == repo.workspace() || !validate_workspace_name(seal->workspace)) return tree;
    // Read from its config, not opened: opening takes the lock this apply holds.
    auto text = read_text_file_if_present(repo.state_dir() / "workspaces" / seal->workspace / "config.toml",
                                          &kWorkspaceRecordLimit);
    if (!text || !*text) return tree;
    if (auto config = WorkspaceConfig::parse(**text); config && config->path.is_absolute()) tree = config->path;
    return tree;
  };
  std::vector<std::string> run_specs{run.base_spec};
  for (const auto& [spec, seal] : run.merged_specs) run_specs.push_back(spec);
  // The paths a spec's own seals deleted and its latest seal still lacks:
  // the spec took that file away (read once a deletion asks).
  std::map<std::string, SpecChanges> changes_of;
  const auto spec_deleted = [&](const std::string& spec_id, const std::string& path) {
    auto [at, fresh] = changes_of.try_emplace(spec_id);
    if (fresh) {
      if (auto spec = repo.load_spec(spec_id)) at->second = spec_changes(repo, *spec);
    }
    const auto change = at->second.find(path);
    return change != at->second.end() && !change->second.second;
  };
  for (PlannedWrite& w : plan) {
    if (w.unchanged) continue;
    if (!w.text) {
      // A file the merge deletes: a spec's workspace holding a link there
      // put it in the file's place, which its seal records as a deletion.
      // Every merged spec whose own seals deleted it counts, also one whose
      // deletion matched another's and so chose nothing.
      std::vector<std::filesystem::path> trees;
      for (const std::string& spec : run_specs) {
        std::optional<std::filesystem::path> tree = tree_of(spec);
        if (tree && spec_deleted(spec, w.path)) trees.push_back(*tree);
      }
      ZORV_TRY(w.link, agreeing_link(w.path, trees));
      continue;
    }
    const auto specs = run.path_specs.find(w.path);
    if (specs == run.path_specs.end()) continue;
    // For a file replaced, a copy executable where it is not (or the
    // reverse) is the one that changed that.
    const bool replaced = path_exists(w.target);
    for (auto spec = specs->second.rbegin(); spec != specs->second.rend(); ++spec) {
      std::optional<std::filesystem::path> tree = tree_of(*spec);
      if (!tree) continue;
      if (!w.mode_from) w.mode_from = *tree / w.path;
      if (!replaced) break;
      if (executable_bits_differ(w.target, *tree / w.path)) {
        w.mode_from = *tree / w.path;
        break;
      }
    }
  }
  return {};
}

// Returns the paths whose files the apply changed.
Result<std::vector<std::string>> apply(const Repository& repo, const MergeRun& run,
                                       const std::string& base_head,
                                       const std::set<std::string>& diverged) {
  ZORV_TRY_VOID(repo.checked_work_tree());
  ZORV_TRY(RepoLock lock, lock_for_writing(repo, kLockTimeout));
  ZORV_TRY_VOID(check_heads_unchanged(repo, run));
  ZORV_TRY(Index index, repo.load_index());
  ZORV_TRY(std::vector<PlannedWrite> plan, plan_apply(repo, run, index));
  ZORV_TRY_VOID(check_no_unmerged_work(repo, run, index, plan));
  ZORV_TRY_VOID(take_modes_from_workspaces(repo, run, plan));

  // Everything after the merge's seal is named with the writes, so an
  // apply cut short after it is completed rather than merged again.
  ApplyIntent intent{.operation = "converge-all apply"};
  taken_in(repo, run, planned_index(index, plan), base_head, intent.tail);
  // Each merged spec's head names the seal that holds its work merged.
  for (const auto& [spec_id, seal_id] : run.merged_specs) intent.tail.spec_heads.push_back({spec_id, std::nullopt});
  if (diverged.contains(run.base_spec)) intent.tail.spec_follows_head = run.base_spec;
  intent.tail.summary = true;
  intent.tail.converged_at = true;
  ZORV_TRY_VOID(write_planned(repo, plan, index, std::move(intent)));
  std::vector<std::string> specs{run.base_spec};
  for (const auto& [spec_id, seal_id] : run.merged_specs) specs.push_back(spec_id);
  ZORV_TRY_VOID(seal_applied_merge(repo, index,
                                   fmt::format("converged {} spec(s): {}", specs.size(), fmt::join(specs, ", "))));
  kill_point("apply-recorded");
  ZORV_TRY_VOID(finish_apply(repo, &index));
  return changed_by(plan);
}

std::map<std::string, std::string> pattern_versions() {
  std::map<std::string, std::string> v;
  for (const char* name : {"import_accumulation", "additive_composition", "superset",
                           "non_overlapping_definitions", "eof_append"}) {
    v.emplace(name, "1.0");
  }
  return v;
}

}  // namespace

void save_last_converged_at(const Repository& repo) {
  json::Json j = json::Json::object();
  j["last_converged_at"] = format_rfc3339_offset(now_utc());
  discard_result(atomic_write(repo.state_dir() / "convergence_state.json", json::dump_pretty(j)),
                 "the time of the last convergence is shown, never relied on");
}

namespace {

// The base is the first complete spec that has not diverged, else the one
// with the most seals.
Result<const Spec*> pick_base(const std::vector<const Spec*>& eligible, const std::set<std::string>& diverged) {
  const Spec* base = nullptr;
  for (const Spec* spec : eligible) {
    if (spec->status == SpecStatus::Complete && !diverged.contains(spec->id)) {
      base = spec;
      break;
    }
  }
  if (!base) {
    if (eligible.empty()) {
      // Only branches of specs that never converge again (committed, or
      // older than the git baseline): say so, so the person knows nothing
      // of theirs waits here.
      const std::string first = diverged.empty() ? std::string("<id>") : *diverged.begin();
      return fail(ZorvError::other(fmt::format(
          "No specs available for convergence base: the diverged branch(es) {} are of specs committed to git "
          "already or created before the newest git baseline, which converge-all does not merge again, so "
          "nothing is left to converge (`zorv log --spec {}` shows that branch's seals)",
          fmt::join(diverged, ", "), first)));
    }
    for (const Spec* spec : eligible) {
      if (!base || spec->sealed_by.size() > base->sealed_by.size()) base = spec;
    }
  }
  return base;
}

// What merges onto the base: the diverged branches and the other eligible
// specs.
std::vector<DivergedBranch> gather_candidates(const Repository& repo, const std::vector<DivergedBranch>& branches,
                                              const std::vector<const Spec*>& eligible,
                                              const std::set<std::string>& diverged, const std::string& base_id) {
  std::vector<DivergedBranch> candidates;
  for (const DivergedBranch& b : branches) {
    if (b.spec_id != base_id) candidates.push_back(b);
  }
  for (const Spec* spec : eligible) {
    if (spec->id != base_id && !diverged.contains(spec->id)) {
      candidates.push_back(candidate_from_spec(repo, *spec));
    }
  }
  return candidates;
}

// The candidates in merge order, fewest overlaps with what merged first.
void order_candidates(const Repository& repo, std::vector<DivergedBranch>& candidates,
                      const std::set<std::string>& base_changes) {
  std::vector<MergeCandidate> merge_candidates;
  for (const DivergedBranch& c : candidates) {
    merge_candidates.push_back(
        MergeCandidate{.spec_id = c.spec_id,
                       .modified_files = unordered(modified_or_empty(repo, c.spec_id)),
                       .seal_count = c.seal_count});
  }
  const std::vector<std::string> order =
      compute_merge_order(merge_candidates, unordered(base_changes));
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < order.size(); ++i) position.emplace(order[i], i);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const DivergedBranch& a, const DivergedBranch& b) {
                     const auto pa = position.find(a.spec_id);
                     const auto pb = position.find(b.spec_id);
                     const std::size_t ia = pa == position.end() ? order.size() : pa->second;
                     const std::size_t ib = pb == position.end() ? order.size() : pb->second;
                     return ia < ib;
                   });
}

// Fills the run's starting state: the common base, the base spec's files as
// of its last seal (whose id goes to `base_head`), the settlements and the
// spec heads observed.
Result<void> prepare_run(const Repository& repo, MergeRun& run, reports::SealHistory& seals,
                         const std::vector<Spec>& involved_specs, const std::string& base_id,
                         const std::set<std::string>& base_changes, std::string& base_head) {
  ZORV_TRY(CommonBase common, common_base(repo, seals, involved_specs));
  if (common.tree) run.base_files = LazyTreeFiles(repo, std::move(*common.tree));
  run.base_lists_every_file = common.sealed;

  ZORV_TRY(Spec base_again, repo.load_spec(base_id));
  if (!base_again.sealed_by.empty() && !base_again.sealed_by.back().empty()) {
    base_head = base_again.sealed_by.back();
    ZORV_TRY(Seal seal, repo.load_seal(base_head));
    ZORV_TRY(run.merged_files, tree_files(repo, seal.tree));
  }
  run.changed_paths = base_changes;
  for (const std::string& path : base_changes) run.path_specs[path].push_back(base_id);
  ZORV_TRY(run.settlements, load_settlements(repo.state_dir(), repo.workspace()));
  if (!run.settlements.empty()) {
    ZORV_TRY(run.recorded, repo.load_index());
  }
  {
    auto head = repo.read_spec_head(base_id);
    if (head) run.observed_heads[base_id] = *head;
  }

  return {};
}

void tidy_composed(MergeRun& run) {
  // Only what a line merge composed is tidied: a file no step touched, or
  // one taken whole from a side, keeps every byte.
  for (const std::string& path : run.composed_paths) {
    auto it = run.merged_files.find(path);
    if (it == run.merged_files.end()) continue;
    std::string tidy = post_merge_cleanup(it->second, path);
    if (tidy != it->second) it->second = std::move(tidy);
  }

}

// A warning for each file three or more agents touched.
void warn_contention(MergeRun& run, reports::SealHistory& seals) {
  if (auto all = seals.all()) {
    for (const FileContention& c : build_file_contention(*all)) {
      if (c.agents.size() < 3) continue;
      run.warnings.push_back(
          fmt::format("{}: touched by {} agents ({}) — review for semantic consistency", c.path,
                      c.agents.size(), fmt::join(c.agents, ", ")));
    }
  }

}

// The applied files checked against both sides' versions of them.
void validate_applied(const Repository& repo, MergeRun& run, const std::string& base_id) {
  FileVersions left;
  FileVersions right;
  // Only the decisions' files are looked at, and a spec's tree only for
  // those no earlier step's tree had; every step has the base spec on its
  // left.
  std::set<std::string> read_left, read_right, want_left;
  for (const FileDecision& d : run.file_decisions) want_left.insert(d.path);
  std::set<std::string> want_right = want_left;
  for (const MergeStepResult& step : run.steps) {
    if (read_left.insert(step.left_spec).second) {
      add_newest_tree(repo, step.left_spec, want_left, left);
    }
    if (read_right.insert(step.right_spec).second) {
      add_newest_tree(repo, step.right_spec, want_right, right);
    }
  }
  for (std::string& finding :
       post_convergence_validation(repo.work_tree(), run.file_decisions, left, right, base_id)) {
    run.warnings.push_back(std::move(finding));
  }
}

// Logs the outcome and fills the report from the run, with the record the
// convergence seal carries.
void finish_report(const Repository& repo, ConvergeAllReport& report, MergeRun& run,
                   const std::vector<DivergedBranch>& candidates, bool apply_result) {
  ConvergenceQualityReport quality =
      build_quality_report(std::move(run.file_decisions), repo.work_tree(), apply_result,
                           run.total_conflicts, run.total_resolutions);
  if (quality.min_confidence < kLowConfidence) {
    log_event(
        repo, "convergence_low_confidence", Severity::Warning,
        fmt::format("Low confidence detected: min={}%, avg={}%",
                    whole_percent(quality.min_confidence), whole_percent(quality.avg_confidence)));
  }

  for (const auto& [path, text] : run.merged_files) report.files_changed.push_back(path);

  const std::string outcome = run.degraded ? "degraded" : "completed";
  log_event(repo, run.degraded ? "convergence_degraded" : "convergence_completed",
            run.degraded ? Severity::Warning : Severity::Info,
            fmt::format("Convergence {}: {} merges, {} auto-merged, {} conflicts, {} resolutions, "
                        "{} escalations, clean={}",
                        outcome, run.steps.size(), run.total_auto_merged, run.total_conflicts,
                        run.total_resolutions, run.escalations.size(), run.clean));

  report.merges = std::move(run.steps);
  report.total_auto_merged = run.total_auto_merged;
  report.total_conflicts = run.total_conflicts;
  report.total_resolutions = run.total_resolutions;
  report.is_clean = run.clean;
  report.degraded = run.degraded;
  report.escalations = std::move(run.escalations);
  report.quality_report = std::move(quality);

  std::vector<std::string> input_hashes;
  for (const DivergedBranch& c : candidates) input_hashes.push_back(c.tip_seal);
  const std::string config_hash =
      blake3_hex(fmt::format("strategy={};auto_resolve={};suggest={}", report.strategy,
                             kAutoApplyThreshold, kSuggestionThreshold));
  ConvergenceSealRecord record = ConvergenceSealRecord::from_report(
      "pending", report, std::move(run.traceability_reports), std::move(input_hashes), "0.1.0",
      pattern_versions(), config_hash);
  report.convergence_record = std::move(record);
}

}  // namespace

Result<ConvergeAllReport> converge_all(const Repository& repo, ConvergenceStrategy strategy,
                                       bool apply_result) {
  ConvergeAllReport report;
  report.strategy = strategy_name(strategy);

  const auto epoch = bridge_epoch_and_tree(repo);
  const std::optional<Timestamp> since =
      epoch ? std::optional<Timestamp>(epoch->first) : std::nullopt;
  const std::optional<std::string> bridge_tree =
      epoch ? std::optional<std::string>(epoch->second) : std::nullopt;

  ZORV_TRY(std::vector<Spec> specs, list_specs(repo));
  std::vector<const Spec*> eligible;
  for (const Spec& spec : specs) {
    if (!spec.sealed_by.empty() &&
        spec_eligible_for_convergence(repo, spec, since, bridge_tree, false)) {
      eligible.push_back(&spec);
    }
  }

  std::vector<std::string> stray_warnings;
  // One read of the recorded histories serves the diverged branches, the
  // common base and the contention warnings.
  ZORV_TRY(reports::SealHistory seals, reports::SealHistory::read(repo));
  ZORV_TRY(std::vector<DivergedBranch> branches,
           reports::branches_off_head(repo, seals, &stray_warnings));
  std::set<std::string> diverged;
  for (const DivergedBranch& b : branches) diverged.insert(b.spec_id);

  if (branches.empty() && eligible.size() < 2) return report;

  ZORV_TRY(const Spec* base, pick_base(eligible, diverged));
  const std::string base_id = base->id;
  report.base_spec = base_id;

  std::vector<DivergedBranch> candidates = gather_candidates(repo, branches, eligible, diverged, base_id);
  if (candidates.empty()) return report;

  ZORV_TRY(Spec base_spec, repo.load_spec(base_id));
  const std::set<std::string> base_changes = modified_or_empty(repo, base_id);

  order_candidates(repo, candidates, base_changes);
  for (const DivergedBranch& c : candidates) report.merge_order.push_back(c.spec_id);

  const ConvergencePipeline pipeline =
      ConvergencePipeline::with_config(PipelineConfig{.auto_apply_threshold = kAutoApplyThreshold,
                                                      .suggestion_threshold = kSuggestionThreshold,
                                                      .phase4_enabled = false,
                                                      .phase5_enabled = false,
                                                      .phase6_enabled = true});
  log_event(repo, "convergence_started", Severity::Info,
            fmt::format("Convergence started: {} specs, base='{}', strategy={}",
                        candidates.size() + 1, base_id, report.strategy));

  std::vector<Spec> involved_specs{base_spec};
  for (const DivergedBranch& c : candidates) {
    if (auto spec = repo.load_spec(c.spec_id)) involved_specs.push_back(std::move(*spec));
  }

  MergeRun run(repo, base_id, strategy, pipeline);
  run.warnings = std::move(stray_warnings);

  std::string base_head;
  ZORV_TRY_VOID(prepare_run(repo, run, seals, involved_specs, base_id, base_changes, base_head));
  for (const DivergedBranch& c : candidates) {
    if (auto error = merge_step(run, c.spec_id)) {
      run.steps.push_back(failed_step(run, c.spec_id, std::move(*error)));
      run.clean = false;
    }
  }

  tidy_composed(run);

  if (apply_result && run.clean) {
    ZORV_TRY(report.files_written, apply(repo, run, base_head, diverged));
    report.applied = true;
  } else if (!apply_result) {
    // Only a preview plans what an apply would write; a refused apply wrote nothing.
    report.files_written = would_change(repo, run);
  }

  warn_contention(run, seals);
  if (apply_result) validate_applied(repo, run, base_id);
  report.warnings = without_repeats(std::move(run.warnings));

  finish_report(repo, report, run, candidates, apply_result);
  return report;
}

Result<std::optional<std::string>> common_base_seal(const Repository& repo, reports::SealHistory& seals,
                                                   const std::vector<Spec>& specs) {
  std::set<std::string, std::less<>> involved;
  for (const Spec& spec : specs) involved.insert(spec.sealed_by.begin(), spec.sealed_by.end());

  const std::vector<const reports::SealHeader*>& history = seals.head_chain();
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (!involved.contains((*it)->id)) continue;
    if ((*it)->parent) return std::optional<std::string>(*(*it)->parent);
    return std::optional<std::string>{};
  }

  // The ancestors of each spec's first seal, newest first; the first
  // ancestor of one spec that all the others share is the common one.
  std::vector<std::vector<std::string>> lines;
  for (const Spec& spec : specs) {
    if (spec.sealed_by.empty()) continue;
    auto first = seals.get(repo, spec.sealed_by.front());
    if (!first) continue;
    std::vector<std::string> line;
    if ((*first)->parent) {
      if (auto chain = seals.chain(repo, std::string(*(*first)->parent))) {
        for (const reports::SealHeader* seal : *chain) {
          if (!involved.contains(seal->id)) line.emplace_back(seal->id);
        }
      }
    }
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return std::optional<std::string>{};
  for (const std::string& candidate : lines.front()) {
    const bool shared = std::all_of(lines.begin() + 1, lines.end(), [&](const auto& line) {
      return std::find(line.begin(), line.end(), candidate) != line.end();
    });
    if (shared) return std::optional<std::string>(candidate);
  }
  return std::optional<std::string>{};
}

}  // namespace zorv
