// The end-of-work summary: seals of every workspace, spec and agent rows,
// the headline, the body and the suggested commit message.

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/summary_builder.hpp"
#include "core/repo/context_report.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/specs.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// "a", "a and b", "a, b, and c".
std::string join_names(const std::vector<std::string>& names) {
  // The list must hold at least one name, since the general case takes the last one; make_headline
  // calls this only after checking that the workspace names are not empty.
  if (names.size() == 1) return names.front();
  if (names.size() == 2) return fmt::format("{} and {}", names[0], names[1]);
  const std::vector<std::string> head(names.begin(), names.end() - 1);
  return fmt::format("{}, and {}", fmt::join(head, ", "), names.back());
}

// Zero takes the plural too: "0 specs", "1 spec", "2 specs".
std::string plural_s(std::size_t n) { return n == 1 ? "" : "s"; }

using Seals = std::vector<const reports::SealHeader*>;

// Every seal the summary counts, this workspace's and those left in the
// others, newest first, without the bridge's.
Seals collect_seals(const Repository& repo, reports::SealHistory& history,
                    std::span<const reports::SealHeader> recorded) {
  // The list holds pointers, not copies, so the headers behind `recorded` and the history must
  // stay in place for as long as the result is used.
  Seals seals;
  seals.reserve(recorded.size());
  std::unordered_set<std::string_view> recorded_ids;
  recorded_ids.reserve(recorded.size());
  for (const reports::SealHeader& seal : recorded) {
    seals.push_back(&seal);
    recorded_ids.insert(seal.id);
  }

  // Work left in other workspaces.
  for (const reports::SealHeader* seal : reports::other_workspace_seals(repo, history, recorded_ids)) {
    seals.push_back(seal);
  }

  // Everything built from this list relies on the newest-first order: the agents' latest summaries
  // come from the first seal met, and the oldest-first texts from walking it backwards. The sort
  // is stable, so seals with equal timestamps keep the order they were gathered in, this
  // workspace's before the others'.
  std::stable_sort(seals.begin(), seals.end(),
                   [](const reports::SealHeader* a, const reports::SealHeader* b) {
                     return a->timestamp > b->timestamp;
                   });
  // The system's own seals (git imports, applied convergences) are no
  // agent's work: the agents' seals already hold what they merged.
  std::erase_if(seals,
                [](const reports::SealHeader* s) { return is_system_agent_id(s->agent.id); });

  return seals;
}

// One row per spec that has seals, with its agents, its distinct seal
// summaries oldest first and the status it shows.
void add_spec_rows(SummaryOutput& out, const std::vector<Spec>& specs, const Seals& seals) {
  // Newest first.
  std::unordered_map<std::string_view, std::vector<const reports::SealHeader*>> by_spec;
  // A seal without a spec gets no place here, but still counts in the total and in its agent's
  // row. The keys are views into the headers.
  for (const reports::SealHeader* s : seals) {
    if (s->spec_id) by_spec[*s->spec_id].push_back(s);
  }
  // Rows follow the order of the spec list. A spec without seals gets no row whatever its status,
  // and seals naming a spec that is not in the list produce none either.
  for (const Spec& spec : specs) {
    auto it = by_spec.find(spec.id);
    if (it == by_spec.end()) continue;
    const std::vector<const reports::SealHeader*>& own = it->second;
    SpecSummaryEntry row;
    row.id = spec.id;
    row.title = spec.title;
    row.seal_count = own.size();
    // The set drops repeats and gives the row its agents sorted by id.
    std::set<std::string, std::less<>> agents;
    bool any_complete = false;
    bool any_in_progress = false;
    for (const reports::SealHeader* s : own) {
      agents.emplace(s->agent.id);
      any_complete = any_complete || s->status == TaskStatus::Complete;
      any_in_progress = any_in_progress || s->status == TaskStatus::InProgress;
    }
    row.agents.assign(agents.begin(), agents.end());
    // Walking backwards turns newest first into oldest first. Only a summary equal to the one just
    // kept is dropped, so A, A, B, A becomes A, B, A, while seal_count stays 4.
    for (auto s = own.rbegin(); s != own.rend(); ++s) {
      if (row.seal_summaries.empty() || row.seal_summaries.back() != (*s)->summary) {
        row.seal_summaries.emplace_back((*s)->summary);
      }
    }
    // Only a pending spec has its status derived from its seals; any other recorded status is
    // shown as it is. One complete seal is enough, so a complete seal followed by a newer
    // in-progress one still shows complete. The spec record itself is not changed.
    SpecStatus shown = spec.status;
    if (shown == SpecStatus::Pending) {
      shown = any_complete      ? SpecStatus::Complete
              : any_in_progress ? SpecStatus::InProgress
                                : SpecStatus::Pending;
    }
    row.status = std::string(json_text(shown));
    out.specs_summary.push_back(std::move(row));
  }

}

// One row per agent, and the files every seal changed.
void add_agent_rows(SummaryOutput& out, const Seals& seals) {
  // Ordered containers keep the agent rows, their spec ids and the file list sorted, so the same
  // seals give the same text.
  std::map<std::string, AgentSummaryEntry, std::less<>> agents;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> touched;
  std::set<std::string, std::less<>> files;
  for (const reports::SealHeader* s : seals) {
    // The first seal met for an agent is its newest, so the latest summary is set only when the
    // row is created; later seals just raise the count.
    auto [it, fresh] = agents.try_emplace(std::string(s->agent.id));
    if (fresh) {
      it->second.id = s->agent.id;
      it->second.latest_summary = s->summary;
    }
    ++it->second.seal_count;
    auto& spec_ids = touched[std::string(s->agent.id)];
    if (s->spec_id) spec_ids.emplace(*s->spec_id);
    // A path changed by three seals is listed, and counted, once.
    for (const auto& change : s->changes) files.emplace(change.path);
  }
  for (auto& [id, row] : agents) {
    const auto& spec_ids = touched[id];
    row.specs_touched.assign(spec_ids.begin(), spec_ids.end());
    out.agents.push_back(std::move(row));
  }
  out.files_changed.assign(files.begin(), files.end());

}

// Work per workspace other than "main": its spec ids, first met newest
// first.
std::map<std::string, std::vector<std::string>> workspace_spec_ids(const Seals& seals) {
  std::map<std::string, std::vector<std::string>> workspace_specs;
  for (const reports::SealHeader* s : seals) {
    if (s->workspace == "main") continue;
    // The entry is made before the spec is looked at, so a workspace whose seals name no spec is
    // still listed, with an empty id list.
    auto& ids = workspace_specs[std::string(s->workspace)];
    if (s->spec_id && std::find(ids.begin(), ids.end(), *s->spec_id) == ids.end()) {
      ids.emplace_back(*s->spec_id);
    }
  }
  return workspace_specs;
}

// Needs the spec and agent rows already filled in. The cases are tried in order and the first
// match wins, so moving one changes which headline is chosen.
std::string make_headline(const SummaryOutput& out, const Seals& seals,
                          const std::map<std::string, std::vector<std::string>>& workspace_specs) {
  std::vector<std::string> workspace_names;
  for (const auto& [name, ids] : workspace_specs) workspace_names.push_back(name);

  const std::size_t spec_rows = out.specs_summary.size();
  std::size_t complete_rows = 0;
  std::vector<std::string> complete_titles;
  std::vector<std::string> all_titles;
  for (const auto& row : out.specs_summary) {
    all_titles.push_back(row.title);
    if (row.status == json_text(SpecStatus::Complete)) {
      ++complete_rows;
      complete_titles.push_back(row.title);
    }
  }
  std::vector<std::string> summaries_oldest_first;
  for (auto s = seals.rbegin(); s != seals.rend(); ++s) {
    summaries_oldest_first.emplace_back((*s)->summary);
  }

  const std::size_t seal_total = seals.size();
  const std::size_t agent_total = out.agents.size();
  // With workspaces "a" and "b" and three complete specs this gives "zorv: converge a and b — 3
  // specs completed". The count covers all complete rows, also those worked on only in "main".
  if (!workspace_names.empty() && complete_rows >= 2) {
    return fmt::format("zorv: converge {} — {} specs completed",
                       join_names(workspace_names), complete_rows);
  } else if (spec_rows == 0) {
    // Seals can exist without any spec row, and then their own summaries stand in for titles.
    return seal_total >= 1
               ? fmt::format("zorv: {}", truncate_list(summaries_oldest_first, 80))
               : std::string("zorv: no changes");
  } else if (spec_rows == 1 && complete_rows == 1) {
    return fmt::format("zorv: {} — {} seal(s) by {} agent(s)",
                       out.specs_summary.front().title, seal_total, agent_total);
  } else if (complete_rows >= 2) {
    return fmt::format("zorv: {} features complete — {}", complete_rows,
                       truncate_list(complete_titles, 60));
  } else {
    // Reached with a single unfinished spec, or with several of which at most one is complete; the
    // titles then include the unfinished ones.
    return fmt::format("zorv: {} — {} seal(s) by {} agent(s)",
                       truncate_list(all_titles, 60), seal_total, agent_total);
  }
}

// Needs the rows, the changed files and the diverged count already set. Sections with nothing to
// show are left out, but the two closing totals are always written. Each empty string in `lines`
// becomes a blank line once they are joined.
std::string make_body(const SummaryOutput& out, const Seals& seals,
                      const std::map<std::string, std::vector<std::string>>& workspace_specs) {
  const std::size_t spec_rows = out.specs_summary.size();
  const std::size_t seal_total = seals.size();
  std::vector<std::string> lines;
  // Seals are listed one by one only when there are no spec rows to carry their summaries.
  if (spec_rows == 0 && seal_total >= 1) {
    lines.emplace_back("Work:");
    for (auto s = seals.rbegin(); s != seals.rend(); ++s) {
      lines.push_back(fmt::format("  - {} ({})", (*s)->summary, (*s)->agent.id));
    }
    lines.emplace_back();
  }
  if (spec_rows > 0) {
    lines.emplace_back("Specs:");
    for (const auto& row : out.specs_summary) {
      lines.push_back(fmt::format("  - {} [{}]: {} ({} seal(s) by {})", row.id, row.status,
                                  row.title, row.seal_count, fmt::join(row.agents, ", ")));
      // The five oldest summaries are shown: with seven, the two newest are folded into "... and 2
      // more".
      for (std::size_t i = 0; i < row.seal_summaries.size() && i < 5; ++i) {
        lines.push_back(fmt::format("    • {}", row.seal_summaries[i]));
      }
      if (row.seal_summaries.size() > 5) {
        lines.push_back(fmt::format("    • ... and {} more", row.seal_summaries.size() - 5));
      }
    }
    lines.emplace_back();
  }
  if (!out.agents.empty()) {
    lines.emplace_back("Agents:");
    for (const auto& row : out.agents) {
      lines.push_back(fmt::format("  - {}: {} seal(s) on {}", row.id, row.seal_count,
                                  fmt::join(row.specs_touched, ", ")));
    }
    lines.emplace_back();
  }
  if (!workspace_specs.empty()) {
    lines.emplace_back("Workspaces:");
    std::size_t spec_ids_total = 0;
    for (const auto& [name, ids] : workspace_specs) {
      spec_ids_total += ids.size();
      // A workspace without spec ids prints "0 specs" and no parentheses.
      lines.push_back(
          fmt::format("  - {}: {} spec{}{}", name, ids.size(), plural_s(ids.size()),
                      ids.empty() ? std::string() : fmt::format(" ({})", fmt::join(ids, ", "))));
    }
    lines.emplace_back();
    lines.push_back(fmt::format("{} specs completed · {} files merged · {} workspace{}",
                                spec_ids_total, out.files_changed.size(), workspace_specs.size(),
                                plural_s(workspace_specs.size())));
    lines.emplace_back();
  }
  lines.push_back(fmt::format("Files changed: {}", out.files_changed.size()));
  lines.push_back(fmt::format("Total seals: {}", seal_total));
  if (out.diverged_branch_count > 0) {
    lines.emplace_back();
    lines.push_back(fmt::format(
        "Note: {} diverged branch(es) — consider running `zorv converge` before committing.",
        out.diverged_branch_count));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

Result<SummaryOutput> summary(const Repository& repo) {
  // The history, the spec list and the working state, read at once.
  reports::ReportReads reads = reports::read_for_report(repo, false, reports::StateRead::State);
  // The three reads carry separate results, each checked just before it is used. `history` refers
  // into `reads`, which must therefore outlive the seal pointers.
  if (!reads.history) return fail(std::move(reads.history.error()));
  reports::SealHistory& history = *reads.history;
  ZORV_TRY(std::span<const reports::SealHeader> recorded, history.all());

  const Seals seals = collect_seals(repo, history, recorded);

  SummaryOutput out;
  // Counted after the system agents' seals were taken out.
  out.total_seals = seals.size();

  if (!reads.specs) return fail(std::move(reads.specs.error()));
  std::vector<Spec>& specs = *reads.specs;
  add_spec_rows(out, specs, seals);
  add_agent_rows(out, seals);

  if (!reads.working) return fail(std::move(reads.working.error()));
  WorkingState& working = *reads.working;
  // These paths come from the working tree's current changes, whatever their status, whereas
  // files_changed comes from the seals.
  for (const auto& c : working.changes) out.files_to_stage.push_back(c.path);
  std::sort(out.files_to_stage.begin(), out.files_to_stage.end());

  // A failed lookup counts as nothing diverged.
  if (auto branches = reports::diverged_branches(repo, history)) {
    out.diverged_branch_count = branches->size();
  }
  out.convergence_recommended = out.diverged_branch_count > 0;

  const auto workspace_specs = workspace_spec_ids(seals);
  // Headline and body read the fields set above, so they come after the rows and the diverged
  // count.
  out.headline = make_headline(out, seals, workspace_specs);
  out.body = make_body(out, seals, workspace_specs);
  // The blank line sets the headline apart as the subject, as git expects of a commit message.
  out.commit_message = fmt::format("{}\n\n{}", out.headline, out.body);
  // Reached only on success; an earlier error return leaves the cache unsaved.
  history.save_cache();
  return out;
}

}  // namespace zorv
