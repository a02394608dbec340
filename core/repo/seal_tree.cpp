#include "core/repo/seal_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "core/convergence/cross_file.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/lock.hpp"
#include "core/repo.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/git_bridge.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/merge_apply.hpp"
#include "core/repo/merge_content.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/seal_intent.hpp"
#include "core/foundation/text.hpp"
#include "core/foundation/timeutil.hpp"
#include "core/store/hash.hpp"

namespace zorv {

namespace {

constexpr std::string_view kPendingFile = "convergence_v3_pending.json";
constexpr auto kLockTimeout = std::chrono::seconds(5);

using TextPairs = std::vector<std::pair<std::string, std::string>>;

json::Json pair_array(const TextPairs& pairs) {
  json::Json list = json::Json::array();
  for (const auto& [first, second] : pairs) list.push_back(json::Json::array({first, second}));
  return list;
}

// The report of a run that merged nothing.
SealTreeConvergenceReport nothing_merged(std::vector<std::string> spec_ids) {
  SealTreeConvergenceReport report;
  report.specs_converged = std::move(spec_ids);
  return report;
}

// A spec with the tree of its latest seal, and why that seal is no
// evidence of the spec's work (empty when it is).
struct SpecTree {
  const Spec* spec = nullptr;
  Index tree;
  std::string doubt;
};

// One spec's version of a contested file: its bytes (nothing when the
// spec's tree lacks it) and the entry's hash (empty then).
struct Version {
  const std::string* spec_id = nullptr;
  Content bytes;
  std::string hash;
};

Result<std::pair<Content, std::string>> bytes_and_hash(TreeFiles& files, const Index& tree,
                                                       const std::string& path) {
  ZORV_TRY(Content bytes, files.at(tree, path));
  auto entry = tree.entries.find(path);
  return std::pair{std::move(bytes),
                   entry == tree.entries.end() ? std::string() : entry->second.hash};
}

// What a conflicting version is merged against: the first version alone,
// else everything before it.
std::string left_side_name(const std::vector<Version>& versions, std::size_t at) {
  if (at == 1) return *versions[0].spec_id;
  std::string name = "accumulated(";
  for (std::size_t i = 0; i < at; ++i) {
    if (i > 0) name += "+";
    name += *versions[i].spec_id;
  }
  return name + ")";
}

PipelineEscalation conflict_escalation(const std::string& path,
                                       const std::vector<Version>& versions, std::size_t at,
                                       const Content& base, const Content& accumulated,
                                       const ContentMerge& outcome) {
  const std::vector<ConflictRegion>& regions = outcome.regions;
  std::string reason = "True conflict in seal-tree merge: ";
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (i > 0) reason += "; ";
    reason += fmt::format("base@{}: {} lines vs {} lines", regions[i].base_start,
                          regions[i].left_lines.size(), regions[i].right_lines.size());
  }
  if (!outcome.problem.empty()) {
    reason += outcome.problem;
  } else if (regions.empty()) {
    reason += "both changed content that is not text";
  }
  return PipelineEscalation{
      .file_path = path,
      .reason = std::move(reason),
      .conflict_class = "seal_tree_conflict",
      .left_spec = left_side_name(versions, at),
      .right_spec = *versions[at].spec_id,
      .recommended_action =
          outcome.problem.empty()
              ? "Manual resolution required — both specs modified the same region"
              : "Manual resolution required — the specs' changes do not overlap, but merged they "
                "make a wrong file",
      .left_content = offered_text(accumulated),
      .right_content = offered_text(versions[at].bytes),
      .suggested_content = std::nullopt,
      .suggestion_confidence = std::nullopt,
      .regions = conflict_places(regions, base, accumulated, versions[at].bytes),
  };
}

// A contested file one side of which comes from a seal that vouches for
// nothing.
PipelineEscalation unvouched_escalation(const std::string& path, const SpecTree& side) {
  return PipelineEscalation{
      .file_path = path,
      .reason = fmt::format("Spec {}'s version cannot be shown to be its work: {}", side.spec->id, side.doubt),
      .conflict_class = "seal_tree_unverified",
      .left_spec = std::string(),
      .right_spec = side.spec->id,
      .recommended_action = "Check who made the spec's latest seal (zorv verify) before taking its version",
      .left_content = std::nullopt,
      .right_content = std::nullopt,
      .suggested_content = std::nullopt,
      .suggestion_confidence = std::nullopt,
      .regions = {},
  };
}

// Merges the versions of one contested file into the report. When every
// version deleted the file, the result is its deletion: no content is
// stored and the merged id is empty.
Result<void> merge_contested(const Repository& repo, TreeFiles& files, const std::string& path,
                             const Index& base, const std::vector<const SpecTree*>& changed_by,
                             SealTreeConvergenceReport& report) {
  ZORV_TRY(auto base_version, bytes_and_hash(files, base, path));
  std::vector<Version> versions;
  for (const SpecTree* side : changed_by) {
    ZORV_TRY(auto version, bytes_and_hash(files, side->tree, path));
    versions.push_back({&side->spec->id, std::move(version.first), std::move(version.second)});
  }
  // A version no seal vouches for is not merged in as a spec's work
  // unseen, however cleanly its text would merge.
  std::vector<PipelineEscalation> unvouched;
  for (const SpecTree* side : changed_by) {
    if (!side->doubt.empty()) unvouched.push_back(unvouched_escalation(path, *side));
  }

  Content accumulated = versions.front().bytes;
  bool clean = true;
  for (std::size_t at = 1; at < versions.size(); ++at) {
    ContentMerge outcome = merge_contents(path, base_version.first, accumulated, versions[at].bytes);
    if (outcome.clean) {
      accumulated = std::move(outcome.merged);
      continue;
    }
    // Every strategy escalates: picking one side's text would drop the
    // other's work without anyone seeing it.
    report.escalations.push_back(
        conflict_escalation(path, versions, at, base_version.first, accumulated, outcome));
    clean = false;
    report.is_clean = false;
  }

  if (!unvouched.empty()) {
    clean = false;
    report.is_clean = false;
    for (PipelineEscalation& e : unvouched) report.escalations.push_back(std::move(e));
  }
  std::string merged_id;
  if (accumulated) {
    ZORV_TRY(merged_id, repo.objects().store(*accumulated));
  }
  SealTreeMergeResult result{.path = path,
                             .base_hash = std::move(base_version.second),
                             .spec_versions = {},
                             .merged_hash = merged_id,
                             .confidence = clean ? 1.0 : 0.0,
                             .clean = clean};
  for (const Version& version : versions)
    result.spec_versions.emplace_back(*version.spec_id, version.hash);
  report.shadow_results.emplace_back(path, std::move(merged_id));
  report.merged_files.push_back(std::move(result));
  return {};
}

// A name one spec took away from a file (its callers there updated) that
// another spec's new code in another file still reaches: each file merges
// or is taken cleanly on its own, the project fails when it runs. Each
// pair of specs is looked at; a calling file waits for a person once,
// unless an applied convergence of both took it in (`held`).
Result<void> escalate_cross_file(const Repository& repo, TreeFiles& files, const Index& base,
                                 const std::vector<SpecTree>& sides,
                                 const std::map<std::string, std::vector<const SpecTree*>>& changed_by,
                                 const std::function<bool(const std::string&, const std::vector<std::string>&)>& held,
                                 SealTreeConvergenceReport& report) {
  const UnchangedFile unchanged = tree_file_reader(repo, base);
  std::map<std::string, Content> base_texts;
  std::vector<std::map<std::string, Content>> side_texts(sides.size());
  for (const auto& [path, changers] : changed_by) {
    ZORV_TRY(base_texts[path], files.at(base, path));
    for (const SpecTree* side : changers) {
      ZORV_TRY(side_texts[static_cast<std::size_t>(side - sides.data())][path], files.at(side->tree, path));
    }
  }
  if (base_texts.empty()) return {};
  const auto text = [](const Content& c) { return c ? &*c : nullptr; };
  const auto memo = make_cross_file_memo();
  std::set<std::string> waiting;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    for (std::size_t j = i + 1; j < sides.size(); ++j) {
      std::vector<ProjectFile> files;
      for (const auto& [path, base_text] : base_texts) {
        const auto left = side_texts[i].find(path);
        const auto right = side_texts[j].find(path);
        if (left == side_texts[i].end() && right == side_texts[j].end()) continue;
        files.push_back({path, text(base_text), text(left == side_texts[i].end() ? base_text : left->second),
                         text(right == side_texts[j].end() ? base_text : right->second)});
      }
      const auto problems = cross_file_problems(files, fmt::format("spec '{}'", sides[i].spec->id),
                                                fmt::format("spec '{}'", sides[j].spec->id), memo.get(), &unchanged);
      for (const CrossFileProblem& p : problems) {
        if (held(p.path, {sides[i].spec->sealed_by.back(), sides[j].spec->sealed_by.back()}) ||
            !waiting.insert(p.path).second)
          continue;
        const ProjectFile& f = *std::ranges::find(files, p.path, &ProjectFile::path);
        report.escalations.push_back(PipelineEscalation{
            .file_path = p.path,
            .reason = "NameRemovedElsewhere",
            .conflict_class = "seal_tree_conflict",
            .left_spec = sides[i].spec->id,
            .right_spec = sides[j].spec->id,
            .recommended_action = p.reason,
            .left_content = offered_text(f.left ? Content(*f.left) : Content()),
            .right_content = offered_text(f.right ? Content(*f.right) : Content()),
            .suggested_content = std::nullopt,
            .suggestion_confidence = std::nullopt,
            .regions = {},
        });
        report.is_clean = false;
      }
    }
  }
  return {};
}

// The run's record: what was converged, when, and whether it was clean.
json::Json convergence_record(const std::vector<std::string>& spec_ids,
                              const SealTreeConvergenceReport& report) {
  json::Json paths = json::Json::array();
  json::Json deleted = json::Json::array();
  for (const SealTreeMergeResult& file : report.merged_files) {
    paths.push_back(file.path);
    if (file.merged_hash.empty()) deleted.push_back(file.path);
  }
  json::Json record = json::Json::object();
  record["type"] = "convergence_v3";
  record["specs"] = json::string_array(spec_ids);
  record["merged_files"] = std::move(paths);
  // Named only when there are any, so a record without deletions keeps
  // its form.
  if (!deleted.empty()) record["deleted_files"] = std::move(deleted);
  record["is_clean"] = report.is_clean;
  record["timestamp"] = format_rfc3339_offset(now_utc());
  return record;
}

std::filesystem::path pending_path(const Repository& repo) {
  return repo.state_dir() / kPendingFile;
}

// True when the pending record is the record of `report` and names exactly
// the files of its shadow results, so removing it loses nothing
// outstanding. Anything unreadable counts as another run's record.
bool is_pending_record(const Repository& repo, const SealTreeConvergenceReport& report) {
  if (!report.convergence_seal_id) return false;
  auto pending = read_text_file_if_present(pending_path(repo), &kStateFileLimit);
  if (!pending || !*pending) return false;
  auto stored = repo.objects().retrieve(*report.convergence_seal_id);
  if (!stored) return false;
  auto pending_node = json::parse(**pending);
  auto stored_node = json::parse(*stored);
  if (!pending_node || !stored_node) return false;
  const json::Json record = json::to_json(*stored_node);
  if (json::to_json(*pending_node) != record || !record.contains("merged_files")) return false;
  json::Json paths = json::Json::array();
  for (const auto& [path, id] : report.shadow_results) paths.push_back(path);
  return record.at("merged_files") == paths;
}

}  // namespace

json::Json to_json(const SealTreeMergeResult& r) {
  json::Json j = json::Json::object();
  j["path"] = r.path;
  j["base_hash"] = r.base_hash;
  j["spec_versions"] = pair_array(r.spec_versions);
  j["merged_hash"] = r.merged_hash;
  j["confidence"] = float_json(r.confidence);
  j["clean"] = r.clean;
  return j;
}

json::Json to_json(const SealTreeConvergenceReport& r) {
  json::Json j = json::Json::object();
  j["merged_files"] = json::record_array(r.merged_files);
  j["escalations"] = json::record_array(r.escalations);
  j["convergence_seal_id"] = json::value_or_null(r.convergence_seal_id);
  j["is_clean"] = r.is_clean;
  j["specs_converged"] = json::string_array(r.specs_converged);
  j["shadow_results"] = pair_array(r.shadow_results);
  return j;
}

namespace {

// What applied convergences took into the active workspace, and what it
// records now.
struct TakenIn {
  std::set<std::string> seals;
  ConvergedFiles files;
  Index recorded;

  // Whether the workspace still records at `path` what the convergence
  // that took these seals in left there.
  bool holds(const std::string& path, const std::vector<std::string>& newest_seals) const {
    if (!std::all_of(newest_seals.begin(), newest_seals.end(),
                     [&](const std::string& id) { return seals.contains(id); })) {
      return false;
    }
    auto it = files.find(path);
    return it != files.end() && it->second == recorded.hash_of(path);
  }
};

// The merge itself. A contested file that the workspace still records as
// a convergence of every changer's newest seal left it is left out:
// merging the seals again over the genesis tree could only redo (or
// differ from) that result. Where the workspace went back since (a
// restore, say), the file is merged again, so no spec's work is lost.
Result<SealTreeConvergenceReport> converge_seal_trees(const Repository& repo,
                                                      const std::vector<std::string>& spec_ids,
                                                      const TakenIn& taken_in) {
  if (spec_ids.size() < 2) return nothing_merged(spec_ids);

  std::vector<Spec> specs;
  for (const std::string& id : spec_ids) {
    ZORV_TRY(Spec spec, repo.load_spec(id));
    specs.push_back(std::move(spec));
  }
  std::stable_sort(specs.begin(), specs.end(), [](const Spec& a, const Spec& b) {
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.id < b.id;
  });

  auto base_spec = std::find_if(specs.begin(), specs.end(),
                                [](const Spec& spec) { return spec.genesis_tree.has_value(); });
  if (base_spec == specs.end()) return fail(ZorvError::other("No genesis tree found for any spec"));
  ZORV_TRY(Index base, load_tree_index(repo, *base_spec->genesis_tree));

  std::vector<SpecTree> sides;
  SealSigners signers(repo);
  for (const Spec& spec : specs) {
    if (spec.sealed_by.empty()) continue;
    ZORV_TRY(Seal latest, repo.load_seal(spec.sealed_by.back()));
    ZORV_TRY(Index tree, load_tree_index(repo, latest.tree));
    std::string doubt = seal_doubt(repo, signers, latest);
    if (!doubt.empty()) doubt = fmt::format("its latest seal {} {}", latest.id.substr(0, 12), doubt);
    sides.push_back({&spec, std::move(tree), std::move(doubt)});
  }
  if (sides.size() < 2) return nothing_merged(spec_ids);

  // Path order makes runs over the same seals give the same report.
  std::map<std::string, std::vector<const SpecTree*>> changed_by;
  for (const SpecTree& side : sides) {
    ZORV_TRY(std::set<std::string> paths, spec_modified_files(repo, side.spec->sealed_by));
    for (const std::string& path : paths) changed_by[path].push_back(&side);
  }

  SealTreeConvergenceReport report;
  TreeFiles files(repo);
  for (const auto& [path, changers] : changed_by) {
    if (changers.size() < 2) continue;
    std::vector<std::string> newest;
    for (const SpecTree* side : changers) newest.push_back(side->spec->sealed_by.back());
    if (taken_in.holds(path, newest)) continue;
    ZORV_TRY_VOID(merge_contested(repo, files, path, base, changers, report));
  }
  ZORV_TRY_VOID(escalate_cross_file(
      repo, files, base, sides, changed_by,
      [&](const std::string& path, const std::vector<std::string>& newest) { return taken_in.holds(path, newest); },
      report));
  if (report.merged_files.empty()) {
    SealTreeConvergenceReport nothing = nothing_merged(spec_ids);
    nothing.escalations = std::move(report.escalations);
    nothing.is_clean = report.is_clean;
    return nothing;
  }

  const json::Json record = convergence_record(spec_ids, report);
  ZORV_TRY(std::string compact, json::checked_dump_compact(record));
  ZORV_TRY(std::string record_id, repo.objects().store(compact));
  report.convergence_seal_id = std::move(record_id);
  if (auto pretty = json::checked_dump_pretty(record)) {
    discard_result(write_file(pending_path(repo), *pretty),
                   "only a marker for people and tools: a run does not fail on it");
  }

  for (const SpecTree& side : sides) report.specs_converged.push_back(side.spec->id);
  return report;
}

}  // namespace

Result<SealTreeConvergenceReport> converge_from_seal_trees(const Repository& repo,
                                                           const std::vector<std::string>& spec_ids,
                                                           ConvergenceStrategy /*strategy*/) {
  return converge_seal_trees(repo, spec_ids, TakenIn{});
}

namespace {

std::vector<const Spec*> specs_for_convergence(const Repository& repo,
                                               const std::vector<Spec>& specs,
                                               bool require_complete) {
  const auto epoch = bridge_epoch_and_tree(repo);
  const std::optional<Timestamp> since =
      epoch ? std::optional<Timestamp>(epoch->first) : std::nullopt;
  const std::optional<std::string> bridge_tree =
      epoch ? std::optional<std::string>(epoch->second) : std::nullopt;
  std::vector<const Spec*> eligible;
  for (const Spec& spec : specs) {
    if (spec_eligible_for_convergence(repo, spec, since, bridge_tree, require_complete)) {
      eligible.push_back(&spec);
    }
  }
  return eligible;
}

}  // namespace

std::vector<const Spec*> completed_specs_for_convergence(const Repository& repo,
                                                         const std::vector<Spec>& specs) {
  return specs_for_convergence(repo, specs, true);
}

Result<std::vector<Spec>> convergence_eligible_specs(const Repository& repo) {
  ZORV_TRY(std::vector<Spec> specs, list_specs(repo));
  std::vector<Spec> eligible;
  for (const Spec* spec : specs_for_convergence(repo, specs, false)) eligible.push_back(*spec);
  return eligible;
}

Result<SealTreeConvergenceReport> finalize_convergence(const Repository& repo) {
  ZORV_TRY(std::vector<Spec> specs, list_specs(repo));
  std::vector<std::string> ids;
  for (const Spec* spec : completed_specs_for_convergence(repo, specs)) ids.push_back(spec->id);
  if (ids.size() < 2) return nothing_merged(std::move(ids));
  TakenIn taken_in;
  ZORV_TRY(taken_in.seals, converged_seals(repo, repo.workspace()));
  if (!taken_in.seals.empty()) {
    ZORV_TRY(taken_in.files, converged_files(repo, repo.workspace()));
    ZORV_TRY(taken_in.recorded, repo.load_index());
  }
  return converge_seal_trees(repo, ids, taken_in);
}

Result<void> materialize_convergence(const Repository& repo,
                                     const SealTreeConvergenceReport& report) {
  // A file that stayed in conflict holds only one side's text: writing it
  // would present a partial merge as the converged result.
  std::size_t unsettled = report.escalations.size();
  if (unsettled == 0) {
    unsettled = static_cast<std::size_t>(
        std::count_if(report.merged_files.begin(), report.merged_files.end(),
                      [](const SealTreeMergeResult& file) { return !file.clean; }));
  }
  if (unsettled > 0) return fail(ZorvError::unresolved_conflicts(unsettled));
  if (report.shadow_results.empty()) return {};

  for (const auto& [path, id] : report.shadow_results) {
    if (auto checked = repo.validate_tree_path(path); !checked) return fail(checked.error());
  }

  ZORV_TRY(RepoLock lock, lock_for_writing(repo, kLockTimeout));
  FileVersions merged;
  std::set<std::string> paths;
  // The stored bytes go out as they are; an empty id is a file every
  // spec deleted.
  for (const auto& [path, id] : report.shadow_results) {
    paths.insert(path);
    if (id.empty()) {
      merged.erase(path);
      continue;
    }
    ZORV_TRY(merged[path], repo.objects().retrieve(id));
  }
  // The index is the record of every tracked file: one that cannot be read
  // is an error, never replaced by the merged entries alone.
  ZORV_TRY(Index index, repo.load_index());
  ZORV_TRY(std::vector<PlannedWrite> plan,
           plan_writes(repo, paths, merged, index, "materialize convergence"));
  ApplyIntent intent{.operation = "materialize convergence"};
  if (is_pending_record(repo, report)) {
    if (auto pending = read_text_file_if_present(pending_path(repo)); pending && *pending) {
      intent.tail.drop_seal_tree_pending = hash_bytes(**pending);
    }
  }
  ZORV_TRY_VOID(write_planned(repo, plan, index, std::move(intent)));
  ZORV_TRY_VOID(index.save(repo.workspace_dir() / "index.json"));
  kill_point("apply-recorded");
  return finish_apply(repo, &index);
}

}  // namespace zorv
