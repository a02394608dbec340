// The summary and plan records, planning and the all-specs-complete check
// with its two summary files.

#include "core/repo/summary.hpp"

#include <fmt/format.h>

#include <cstddef>

#include "core/foundation/jsonio.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/summary_builder.hpp"

#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"

namespace zorv {

namespace {

// An empty list comes out as [] and not null, since the value is made an array before the first
// item is added.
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
  // Left out when empty, while `agents` is written even as []; a reader has to test for this key.
  if (!entry.seal_summaries.empty()) out["seal_summaries"] = string_array(entry.seal_summaries);
  return out;
}

json::Json to_json(const AgentSummaryEntry& entry) {
  json::Json out = json::Json::object();
  out["id"] = entry.id;
  out["seal_count"] = entry.seal_count;
  out["specs_touched"] = string_array(entry.specs_touched);
  // The key is present either way, null standing for an agent without a summary.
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

// Specs are added one at a time, each add_spec taking and releasing the lock itself. If one fails,
// its error is returned and the specs added before it stay on disk. The results keep the order of
// `titles`.
Result<std::vector<PlanResult>> plan(const Repository& repo,
                                     const std::vector<std::string>& titles) {
  // Every title is checked before the first spec is added, so a refused
  // plan adds none.
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // add_spec checks the id but not the title, so blank ones are refused here. The check's own
    // error is replaced by one giving the position from 1: for {"a", " "} it says "task 2 of 2".
    if (auto checked = check_spec_title(titles[i]); !checked) {
      return fail(ZorvError::invalid_input(
          fmt::format("task {} of {} has a blank title: give each task a title", i + 1,
                      titles.size())));
    }
  }
  std::vector<PlanResult> results;
  results.reserve(titles.size());
  for (const auto& title : titles) {
    // Equal titles still get ids of their own, as time and random bytes go into the hash, but they
    // share a slug, so that slug then matches both specs.
    std::string id = generate_spec_id(title);
    std::string slug = slugify_title(title);
    ZORV_TRY_VOID(add_spec(repo, Spec::with_slug(id, slug, title, "")));
    results.push_back(PlanResult{std::move(id), std::move(slug), title});
  }
  return results;
}

// Returns nothing: on any failure or unfinished spec it stops quietly, and summary files from an
// earlier run stay as they are.
void check_all_specs_complete(const Repository& repo) {
  auto specs = list_specs(repo);
  // Without the empty test, a project with no specs would pass the loop below and get a summary.
  if (!specs || specs->empty()) return;
  for (const auto& spec : *specs) {
    // The stored status counts, not one derived from seals. A cancelled spec is not passed over as
    // status() does, so it too must be Complete.
    if (spec.status != SpecStatus::Complete) return;
  }
  auto summary_record = summary(repo);
  if (!summary_record) return;
  // The two files are written independently: if the JSON cannot be dumped, summary.txt is still
  // written.
  if (auto text = json::checked_dump_pretty(to_json(*summary_record))) {
    discard_result(atomic_write(repo.state_dir() / "summary.json", *text),
                   "the summary files are a view for people; the specs hold the record");
  }
  discard_result(atomic_write(repo.state_dir() / "summary.txt", summary_record->commit_message),
                 "the summary files are a view for people; the specs hold the record");
}

}  // namespace zorv
