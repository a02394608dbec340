// The summary and plan records, the end-of-work summary, planning and the
// all-specs-complete check with its two summary files.

#include "core/repo/summary.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/fsutil.hpp"
#include "core/repo.hpp"

namespace zorv {

namespace {

constexpr std::string_view kBridgeAgent = "zorv-bridge";

json::Json string_array(const std::vector<std::string>& items) {
  json::Json out = json::Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

}  // namespace

json::Json to_json(const SpecSummaryEntry& entry) {
  json::Json out = json::Json::object();
  out["id"] = entry.id;
  out["title"] = entry.title;
  out["status"] = entry.status;
  out["seal_count"] = entry.seal_count;
  out["agents"] = string_array(entry.agents);
  if (!entry.seal_summaries.empty()) out["seal_summaries"] = string_array(entry.seal_summaries);
  return out;
}

json::Json to_json(const AgentSummaryEntry& entry) {
  json::Json out = json::Json::object();
  out["id"] = entry.id;
  out["seal_count"] = entry.seal_count;
  out["specs_touched"] = string_array(entry.specs_touched);
  if (entry.latest_summary) {
    out["latest_summary"] = *entry.latest_summary;
  } else {
    out["latest_summary"] = nullptr;
  }
  return out;
}

json::Json to_json(const SummaryOutput& summary) {
  json::Json out = json::Json::object();
  out["headline"] = summary.headline;
  out["body"] = summary.body;
  out["commit_message"] = summary.commit_message;
  json::Json specs = json::Json::array();
  for (const auto& row : summary.specs_summary) specs.push_back(to_json(row));
  out["specs_summary"] = std::move(specs);
  json::Json agents = json::Json::array();
  for (const auto& row : summary.agents) agents.push_back(to_json(row));
  out["agents"] = std::move(agents);
  out["total_seals"] = summary.total_seals;
  out["files_changed"] = string_array(summary.files_changed);
  out["files_to_stage"] = string_array(summary.files_to_stage);
  out["convergence_recommended"] = summary.convergence_recommended;
  out["diverged_branch_count"] = summary.diverged_branch_count;
  return out;
}

json::Json to_json(const PlanResult& result) {
  json::Json out = json::Json::object();
  out["spec_id"] = result.spec_id;
  out["slug"] = result.slug;
  out["title"] = result.title;
  return out;
}

json::Json to_json(const std::vector<PlanResult>& results) {
  json::Json out = json::Json::array();
  for (const auto& r : results) out.push_back(to_json(r));
  return out;
}

Result<std::vector<PlanResult>> Repository::plan(const std::vector<std::string>& titles) const {
  std::vector<PlanResult> results;
  results.reserve(titles.size());
  for (const auto& title : titles) {
    std::string id = generate_spec_id(title);
    std::string slug = slugify_title(title);
    ZORV_TRY_VOID(add_spec(Spec::with_slug(id, slug, title, "")));
    results.push_back(PlanResult{std::move(id), std::move(slug), title});
  }
  return results;
}

Result<SummaryOutput> Repository::summary() const {
  ZORV_TRY(std::vector<Seal> seals, log_all());
  std::stable_sort(seals.begin(), seals.end(),
                   [](const Seal& a, const Seal& b) { return a.timestamp > b.timestamp; });
  std::erase_if(seals, [](const Seal& s) { return s.agent.id == kBridgeAgent; });

  SummaryOutput out;
  out.total_seals = seals.size();

  ZORV_TRY(std::vector<Spec> specs, list_specs());
  for (const auto& spec : specs) {
    std::vector<const Seal*> own;  // newest first
    for (const auto& s : seals) {
      if (s.spec_id && *s.spec_id == spec.id) own.push_back(&s);
    }
    if (own.empty()) continue;
    SpecSummaryEntry row;
    row.id = spec.id;
    row.title = spec.title;
    row.seal_count = own.size();
    std::set<std::string> agents;
    bool any_complete = false;
    bool any_in_progress = false;
    for (const Seal* s : own) {
      agents.insert(s->agent.id);
      any_complete = any_complete || s->status == TaskStatus::Complete;
      any_in_progress = any_in_progress || s->status == TaskStatus::InProgress;
    }
    row.agents.assign(agents.begin(), agents.end());
    for (auto it = own.rbegin(); it != own.rend(); ++it) {
      if (row.seal_summaries.empty() || row.seal_summaries.back() != (*it)->summary) {
        row.seal_summaries.push_back((*it)->summary);
      }
    }
    if (spec.status != SpecStatus::Pending) {
      row.status = std::string(json_text(spec.status));
    } else if (any_complete) {
      row.status = std::string(json_text(SpecStatus::Complete));
    } else if (any_in_progress) {
      row.status = std::string(json_text(SpecStatus::InProgress));
    } else {
      row.status = std::string(json_text(SpecStatus::Pending));
    }
    out.specs_summary.push_back(std::move(row));
  }

  std::map<std::string, AgentSummaryEntry> agents;
  std::map<std::string, std::set<std::string>> touched;
  std::set<std::string> files;
  for (const auto& s : seals) {
    auto [it, fresh] = agents.try_emplace(s.agent.id);
    if (fresh) {
      it->second.id = s.agent.id;
      it->second.latest_summary = s.summary;
    }
    ++it->second.seal_count;
    auto& spec_ids = touched[s.agent.id];
    if (s.spec_id) spec_ids.insert(*s.spec_id);
    for (const auto& change : s.changes) files.insert(change.path);
  }
  for (auto& [id, row] : agents) {
    const auto& spec_ids = touched[id];
    row.specs_touched.assign(spec_ids.begin(), spec_ids.end());
    out.agents.push_back(std::move(row));
  }
  out.files_changed.assign(files.begin(), files.end());
  return out;
}

void Repository::check_all_specs_complete() const {
  auto specs = list_specs();
  if (!specs || specs->empty()) return;
  for (const auto& spec : *specs) {
    if (spec.status != SpecStatus::Complete) return;
  }
  auto summary_record = summary();
  if (!summary_record) return;
  if (auto text = json::checked_dump_pretty(to_json(*summary_record))) {
    (void)atomic_write(state_dir() / "summary.json", *text);
  }
  (void)atomic_write(state_dir() / "summary.txt", summary_record->commit_message);
}

}  // namespace zorv
