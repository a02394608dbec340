/*
 * Builds several of the row records of the context report and renders the whole report as JSON.
 * Seals, full or as headers, pass through one shared template that filters them, stops at the
 * limit and shortens each to a summary row, while plain counts go into IntegrationRisk::compute
 * and dependency ids through a loader callback. The finished rows sit in a ContextOutput, whose
 * writer calls the smaller writers for its nested records. The writers compute nothing: totals and
 * flags are copied as given. They do decide which keys disappear when a value is absent, empty or
 * false.
 */
#include "core/records/context.hpp"

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/records/seal_header.hpp"
#include "core/foundation/text.hpp"

namespace zorv {
const std::vector<std::string>& context_available_operations() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Being local to the function, the list is also ready for a caller that runs during
  // static initialisation. Every ContextOutput starts with its own copy of it.
  static const std::vector<std::string> ops = {
      "state()",
      "seal(summary, agent_id?, spec_id?, status?, allow_empty?)",
      "log(limit?)",
      "diff()",
      "diff_seals(from_id, to_id)",
      "diff_seal(seal_id)",
      "get_seal(seal_id)",
      "restore(seal_id)",
      "context(spec?, seal_limit?, status?, agent?)",
      "add_spec(id, title, description?)",
      "update_spec(id, status?, depends_on?, file_scope?)",
      "list_specs()",
      "converge(left_spec, right_spec)",
      "apply_convergence(report, resolutions?)",
      "push(remote?)",
      "pull(remote?)",
      "remote_init(path)",
      "remote_add(name, path)",
      "remote_status(remote?)",
      "bridge_import(git_ref?)",
      "bridge_export(branch?)",
      "bridge_status()",
      "verify_chain(use_convergence_key?)",
      "verify_seal(seal_id, use_convergence_key?)",
  };
  return ops;
}

// ---------------------------------------------------------------------------
// Derivations

IntegrationRisk IntegrationRisk::compute(std::size_t diverged, std::size_t max_agents_per_file,
                                         std::size_t scope_violations, std::size_t contested_files) {
  // Four independent inputs add points, and each one that does also adds a factor text, so a score
  // of 0 goes with an empty factor list. Example: 2 diverged branches (30), 3 agents on one file
  // (15), 1 scope violation (5) and 1 contested file (0) give 50 points, which is just enough for
  // "high".
  IntegrationRisk risk;
  std::uint64_t points = 0;

  // Past three branches (and five violations) the per-item weight gives way
  // to a flat one, so the sum stays bounded.
  if (diverged > 3) {
    risk.factors.push_back(fmt::format("{} diverged branches (>3)", diverged));
    points += 40;
  } else if (diverged > 0) {
    risk.factors.push_back(fmt::format("{} diverged branch(es)", diverged));
    points += 15 * static_cast<std::uint64_t>(diverged);
  }

  // The higher threshold is tested first, so 5 agents earn 30 points and not 15 as well. One or
  // two agents on a file add neither points nor a factor.
  if (max_agents_per_file >= 5) {
    risk.factors.push_back(fmt::format("file touched by {} agents (>=5)", max_agents_per_file));
    points += 30;
  } else if (max_agents_per_file >= 3) {
    risk.factors.push_back(fmt::format("file touched by {} agents (>=3)", max_agents_per_file));
    points += 15;
  }

  if (scope_violations > 5) {
    risk.factors.push_back(fmt::format("{} scope violations (>5)", scope_violations));
    points += 20;
  } else if (scope_violations > 0) {
    risk.factors.push_back(fmt::format("{} scope violation(s)", scope_violations));
    points += 5 * static_cast<std::uint64_t>(scope_violations);
  }

  // Up to five contested files leave no trace in the result, not even a factor.
  if (contested_files > 5) {
    risk.factors.push_back(fmt::format("{} contested files", contested_files));
    points += 10;
  }

  // One point is enough to leave "low": a single scope violation scores 5 and already reads
  // "medium".
  risk.level = points >= 50 ? "high" : points > 0 ? "medium" : "low";
  // The cap is needed because the parts can pass 100: 3 branches (45), 5 agents (30), 5 violations
  // (25) and 6 contested files (10) make 110.
  risk.score = static_cast<std::uint32_t>(points > 100 ? 100 : points);
  return risk;
}

namespace {

// Over a full seal or a header alike.
template <class S>
SealSummary summary_row(const S& seal, bool with_paths) {
  SealSummary row;
  row.id = std::string(text::prefix_chars(seal.id, 12));
  row.timestamp = seal.timestamp;
  row.agent = seal.agent.id;
  row.summary = seal.summary;
  // Counts every change even when the paths are left out, so a row without changed_paths still
  // shows the size of the seal.
  row.files_changed = seal.changes.size();
  row.spec_id = seal.spec_id;
  row.status = seal.status;
  const Verification& v = seal.verification;
  // A seal with no verification recorded gets no verification member at all, instead of an empty
  // object in the JSON.
  if (v.tests_passed || v.tests_failed || v.linted) {
    row.verification = VerificationSummary{v.tests_passed, v.tests_failed, v.linted};
  }
  if (with_paths) {
    row.changed_paths.reserve(seal.changes.size());
    for (const auto& c : seal.changes) row.changed_paths.emplace_back(c.path);
  }
  return row;
}

// Walks the log in the order given and keeps the seals that pass every filter that is set; the
// filters combine as "and", with exact matches. The order of the rows is therefore the order of
// the log, and newest first holds only if the caller passes it that way.
template <class S>
std::vector<SealSummary> recent_rows(std::span<const S* const> log, const ContextFilter& filter,
                                     std::size_t limit) {
  std::vector<SealSummary> rows;
  for (const S* p : log) {
    const S& seal = *p;
    // Checked before the filters, so a limit of 0 gives no rows and a full list ends the walk
    // without looking at the remaining seals.
    if (rows.size() >= limit) break;
    if (filter.status && seal.status != *filter.status) continue;
    if (filter.agent && seal.agent.id != *filter.agent) continue;
    if (filter.workspace && seal.workspace != *filter.workspace) continue;
    // rows.size() is read before the row is added, so it is 0, 1 and 2 for the first three rows
    // kept. It counts kept rows, not log positions: if the filter drops the first two of five
    // seals, the third, fourth and fifth carry their paths.
    rows.push_back(summary_row(seal, rows.size() < 3));
  }
  return rows;
}

}  // namespace

// This and the next overload are the way in for callers elsewhere, as the template behind them is
// local to this file. It relies on Seal and SealHeader having the same member names, so a member
// renamed in one breaks the build here.
SealSummary SealSummary::from_seal_with_paths(const Seal& seal, bool with_paths) {
  return summary_row(seal, with_paths);
}

SealSummary SealSummary::from_seal_with_paths(const reports::SealHeader& seal, bool with_paths) {
  return summary_row(seal, with_paths);
}

WorkingStateSummary WorkingStateSummary::from_state(const WorkingState& state) {
  WorkingStateSummary row;
  for (const auto& c : state.changes) {
    // There is no default case: a status added to FileStatus later would land in none of the three
    // lists, yet still make `clean` false below, because that is taken from the changes
    // themselves.
    switch (c.status) {
      case FileStatus::New: row.new_files.push_back(c.path); break;
      case FileStatus::Modified: row.modified_files.push_back(c.path); break;
      case FileStatus::Deleted: row.deleted_files.push_back(c.path); break;
    }
  }
  row.clean = state.changes.empty();
  row.tracked_count = state.tracked_count;
  return row;
}

DepStatus DepStatus::from_spec(std::string_view spec_id, SpecStatus status) {
  // Only a complete spec resolves a dependency; every other status leaves it open.
  return DepStatus{std::string(spec_id), std::string(json_text(status)), status == SpecStatus::Complete};
}

DepStatus DepStatus::not_found(std::string_view spec_id) {
  // The id is kept so the reader can see which dependency is missing, and it counts as unresolved,
  // just like an unfinished one.
  return DepStatus{std::string(spec_id), "not-found", false};
}

std::vector<SealSummary> recent_seal_rows(std::span<const Seal> log, const ContextFilter& filter,
                                          std::size_t limit) {
  // Pointers spare a copy of each seal. They point into `log` and are used only during this call;
  // the returned rows hold their own strings, so they may outlive the log.
  std::vector<const Seal*> seals;
  seals.reserve(log.size());
  for (const Seal& seal : log) seals.push_back(&seal);
  return recent_seal_rows(std::span<const Seal* const>(seals), filter, limit);
}

std::vector<SealSummary> recent_seal_rows(std::span<const Seal* const> log,
                                          const ContextFilter& filter, std::size_t limit) {
  return recent_rows(log, filter, limit);
}

std::vector<SealSummary> recent_seal_rows(std::span<const reports::SealHeader* const> log,
                                          const ContextFilter& filter, std::size_t limit) {
  return recent_rows(log, filter, limit);
}

std::vector<DepStatus> dependency_rows(const SpecLoader& load_spec,
                                       std::span<const std::string> spec_ids) {
  std::vector<DepStatus> rows;
  rows.reserve(spec_ids.size());
  // The loader runs once per entry, so an id listed twice is loaded twice and gives two rows. Each
  // row carries the id that was asked for, not one taken from the loaded spec.
  for (const auto& id : spec_ids) {
    // Any load failure just marks the dependency as not found.
    auto spec = load_spec(id);
    rows.push_back(spec ? DepStatus::from_spec(id, spec->status) : DepStatus::not_found(id));
  }
  return rows;
}

// ---------------------------------------------------------------------------
// Writers

json::Json to_json(const TaskContext& v) {
  json::Json j = json::Json::object();
  j["id"] = v.id;
  j["title"] = v.title;
  j["status"] = v.status;
  return j;
}

json::Json to_json(const VerificationSummary& v) {
  json::Json j = json::Json::object();
  // Tests whether a count is present, not its value: 0 passed tests is written as 0, while an
  // unknown count has no key. For `linted`, false and unknown look the same, as only true is
  // written.
  if (v.tests_passed) j["tests_passed"] = *v.tests_passed;
  if (v.tests_failed) j["tests_failed"] = *v.tests_failed;
  if (v.linted) j["linted"] = true;
  return j;
}

json::Json to_json(const SealSummary& v) {
  json::Json j = json::Json::object();
  j["id"] = v.id;
  j["timestamp"] = format_rfc3339_offset(v.timestamp);
  j["agent"] = v.agent;
  j["summary"] = v.summary;
  j["files_changed"] = v.files_changed;
  if (v.spec_id) j["spec_id"] = *v.spec_id;
  j["status"] = json_text(v.status);
  if (v.verification) j["verification"] = to_json(*v.verification);
  // A missing key can mean that the seal changed nothing or that the row was built without paths;
  // files_changed tells the two apart.
  if (!v.changed_paths.empty()) j["changed_paths"] = json::string_array(v.changed_paths);
  return j;
}

json::Json to_json(const SealNudge& v) {
  json::Json j = json::Json::object();
  j["unsealed_file_count"] = v.unsealed_file_count;
  j["message"] = v.message;
  return j;
}

json::Json to_json(const FileDiffSummary& v) {
  json::Json j = json::Json::object();
  j["path"] = v.path;
  j["change_type"] = json_text(v.change_type);
  j["additions"] = v.additions;
  j["deletions"] = v.deletions;
  return j;
}

json::Json to_json(const DiffSummary& v) {
  json::Json j = json::Json::object();
  j["files_changed"] = v.files_changed;
  // The totals are taken as given and not summed from `files`, so the code that fills the record
  // must make them agree.
  j["total_additions"] = v.total_additions;
  j["total_deletions"] = v.total_deletions;
  j["files"] = json::record_array(v.files);
  return j;
}

json::Json to_json(const DepStatus& v) {
  json::Json j = json::Json::object();
  j["spec_id"] = v.spec_id;
  j["status"] = v.status;
  j["resolved"] = v.resolved;
  return j;
}

json::Json to_json(const DependencyContext& v) {
  json::Json j = json::Json::object();
  j["id"] = v.id;
  j["title"] = v.title;
  j["status"] = v.status;
  j["workspace"] = v.workspace;
  return j;
}

json::Json to_json(const SpecProgress& v) {
  json::Json j = json::Json::object();
  j["total_seals"] = v.total_seals;
  j["current_status"] = v.current_status;
  // Written even when empty, unlike latest_seal_at, whose key is missing when there is no time to
  // give.
  j["agents_involved"] = json::string_array(v.agents_involved);
  if (v.latest_seal_at) j["latest_seal_at"] = format_rfc3339_offset(*v.latest_seal_at);
  return j;
}

json::Json to_json(const AgentActivity& v) {
  json::Json j = json::Json::object();
  j["agent_id"] = v.agent_id;
  j["files_owned"] = json::string_array(v.files_owned);
  j["seal_count"] = v.seal_count;
  if (v.latest_summary) j["latest_summary"] = *v.latest_summary;
  if (v.latest_at) j["latest_at"] = format_rfc3339_offset(*v.latest_at);
  // Left out when empty, whereas files_owned above stays as an empty array.
  if (!v.specs_touched.empty()) j["specs_touched"] = json::string_array(v.specs_touched);
  return j;
}

json::Json to_json(const DivergedBranchWarning& v) {
  json::Json j = json::Json::object();
  j["spec_id"] = v.spec_id;
  j["tip_seal"] = v.tip_seal;
  j["seal_count"] = v.seal_count;
  j["agents"] = json::string_array(v.agents);
  j["recommendation"] = v.recommendation;
  return j;
}

json::Json to_json(const FileScopeViolation& v) {
  json::Json j = json::Json::object();
  j["seal_id"] = v.seal_id;
  j["agent_id"] = v.agent_id;
  j["spec_id"] = v.spec_id;
  j["out_of_scope_files"] = json::string_array(v.out_of_scope_files);
  j["declared_scope"] = json::string_array(v.declared_scope);
  return j;
}

json::Json to_json(const FileContention& v) {
  json::Json j = json::Json::object();
  j["path"] = v.path;
  j["agents"] = json::string_array(v.agents);
  j["total_seals"] = v.total_seals;
  return j;
}

json::Json to_json(const IntegrationRisk& v) {
  json::Json j = json::Json::object();
  j["level"] = v.level;
  j["factors"] = json::string_array(v.factors);
  j["score"] = v.score;
  return j;
}

json::Json to_json(const SessionSummary& v) {
  json::Json j = json::Json::object();
  j["headline"] = v.headline;
  j["total_seals"] = v.total_seals;
  j["agent_count"] = v.agent_count;
  j["specs_completed"] = v.specs_completed;
  j["files_changed"] = v.files_changed;
  j["message"] = v.message;
  return j;
}

json::Json to_json(const RecommendedAction& v) {
  json::Json j = json::Json::object();
  j["action"] = v.action;
  j["message"] = v.message;
  j["priority"] = v.priority;
  return j;
}

json::Json to_json(const ChainIntegritySummary& v) {
  json::Json j = json::Json::object();
  // Copied as given; nothing here derives it from the failure count.
  j["valid"] = v.valid;
  j["total_seals"] = v.total_seals;
  j["verified"] = v.verified;
  j["unsecured"] = v.unsecured;
  j["failures"] = v.failures;
  return j;
}

json::Json to_json(const WorkingStateSummary& v) {
  json::Json j = json::Json::object();
  j["clean"] = v.clean;
  // Each empty list is dropped, so a clean tree from from_state comes out as just `clean` and
  // `tracked_count`.
  if (!v.new_files.empty()) j["new_files"] = json::string_array(v.new_files);
  if (!v.modified_files.empty()) j["modified_files"] = json::string_array(v.modified_files);
  if (!v.deleted_files.empty()) j["deleted_files"] = json::string_array(v.deleted_files);
  j["tracked_count"] = v.tracked_count;
  return j;
}

json::Json to_json(const UnclaimedSpec& v) {
  json::Json j = json::Json::object();
  j["id"] = v.id;
  j["title"] = v.title;
  return j;
}

json::Json to_json(const ContextOutput& v) {
  // The lines below can set 27 keys, which fits the room for 30 asked for here. Six of them are
  // always written: zorv_version, working_state, recent_seals, file_scope, tracked_files and
  // available_operations.
  json::Json j = json::object_with_room(30);
  j["zorv_version"] = v.zorv_version;
  if (v.task) j["task"] = to_json(*v.task);
  if (v.workspace) j["workspace"] = *v.workspace;
  if (v.active_spec) j["active_spec"] = to_json(*v.active_spec);
  // An optional list has three outcomes: absent gives no key, present but empty gives an empty
  // array, otherwise the rows. dependency_status behaves the same way, while the plain lists
  // further down vanish when empty.
  if (v.all_specs) j["all_specs"] = json::record_array(*v.all_specs);
  j["working_state"] = to_json(v.working_state);
  j["recent_seals"] = json::record_array(v.recent_seals);
  if (v.pending_changes) j["pending_changes"] = to_json(*v.pending_changes);
  if (v.seal_nudge) j["seal_nudge"] = to_json(*v.seal_nudge);
  j["file_scope"] = json::string_array(v.file_scope);
  j["tracked_files"] = v.tracked_files;
  if (v.dependency_status) j["dependency_status"] = json::record_array(*v.dependency_status);
  if (v.spec_progress) j["spec_progress"] = to_json(*v.spec_progress);
  if (!v.agent_activity.empty()) j["agent_activity"] = json::record_array(v.agent_activity);
  if (!v.diverged_branches.empty()) j["diverged_branches"] = json::record_array(v.diverged_branches);
  if (v.convergence_recommended) j["convergence_recommended"] = true;
  if (!v.file_scope_violations.empty()) j["file_scope_violations"] = json::record_array(v.file_scope_violations);
  if (!v.file_contention.empty()) j["file_contention"] = json::record_array(v.file_contention);
  // Hides the default "low" risk. A result of IntegrationRisk::compute has both a score and
  // factors or neither, so either test would do for it; testing both also keeps a risk that was
  // filled in with only one of them.
  if (v.integration_risk.score != 0 || !v.integration_risk.factors.empty()) {
    j["integration_risk"] = to_json(v.integration_risk);
  }
  if (v.session_complete) j["session_complete"] = true;
  if (v.session_summary) j["session_summary"] = to_json(*v.session_summary);
  if (v.recommended_action) j["recommended_action"] = to_json(*v.recommended_action);
  if (v.chain_integrity) j["chain_integrity"] = to_json(*v.chain_integrity);
  if (!v.stale_specs.empty()) j["stale_specs"] = json::string_array(v.stale_specs);
  if (!v.unclaimed_specs.empty()) j["unclaimed_specs"] = json::record_array(v.unclaimed_specs);
  if (!v.dependencies.empty()) j["dependencies"] = json::record_array(v.dependencies);
  j["available_operations"] = json::string_array(v.available_operations);
  return j;
}

}  // namespace zorv
