// The context report and the builders it assembles: agent activity, file
// contention, chain integrity, the recommended action and list shortening.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/foundation/parallel.hpp"
#include "core/maintenance/gc.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/context_report.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/store/security.hpp"
#include "core/foundation/text.hpp"
#include "core/repo/lifecycle.hpp"

namespace zorv {

namespace {

// The dependency rows read specs through the repository.
SpecLoader spec_loader(const Repository& repo) {
  // The loader holds a reference, so it must not outlive `repo`; the callers here pass it straight
  // into dependency_rows.
  return [&repo](std::string_view id) { return repo.load_spec(id); };
}

using reports::SealHeader;

// Seals the system makes itself, which are no agent's work: the git
// import and the record of an applied convergence.
template <class S>
bool is_system_seal(const S& seal) {
  return is_system_agent_id(seal.agent.id);
}

// The status name of task and dependency-context rows: lower case, no
// separator.
std::string_view lowercase_status(SpecStatus status) {
  switch (status) {
    case SpecStatus::Pending:
      return "pending";
    case SpecStatus::InProgress:
      return "inprogress";
    case SpecStatus::Complete:
      return "complete";
    case SpecStatus::Blocked:
      return "blocked";
  }
  // The cases above return for each status they name; this covers a value outside them and gives
  // the function a result on every path.
  return "pending";
}

// Whether an id can stand as a single file name. "v1.2" passes; "a/b", ".." and the empty string
// do not. context() tests the id as given and again as resolved, before reading a spec head with
// it.
bool plain_component(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

std::vector<std::string> changed_paths(const SealHeader& seal) {
  std::vector<std::string> paths;
  paths.reserve(seal.changes.size());
  for (const auto& c : seal.changes) paths.emplace_back(c.path);
  return paths;
}

// The violation row of a seal against `spec_id`; nothing when within scope.
std::optional<FileScopeViolation> violation_row(const Repository& repo, const SealHeader& seal,
                                                std::string_view spec_id) {
  const std::string spec(spec_id);
  auto warning = check_file_scope(repo, spec, changed_paths(seal));
  if (!warning) return std::nullopt;
  // The seal id is cut to 12 characters, the length a branch's tip_seal has too, so rows can be
  // compared by eye.
  return FileScopeViolation{
      std::string(text::prefix_chars(seal.id, 12)), std::string(seal.agent.id), spec,
      std::move(warning->out_of_scope_files), std::move(warning->declared_scope)};
}

DivergedBranchWarning warning_row(DivergedBranch branch) {
  DivergedBranchWarning w;
  // Formatted before the moves below, which take spec_id and agents out of `branch`.
  w.recommendation =
      fmt::format("Run converge() to merge spec '{}' ({} seal(s) by {}) into the main branch",
                  branch.spec_id, branch.seal_count, fmt::join(branch.agents, ", "));
  w.spec_id = std::move(branch.spec_id);
  w.tip_seal = std::move(branch.tip_seal);
  w.seal_count = branch.seal_count;
  w.agents = std::move(branch.agents);
  return w;
}

// The widest contention among the rows, 0 when there are none; it is one of the inputs of the
// integration risk.
std::size_t most_agents(const std::vector<FileContention>& rows) {
  std::size_t n = 0;
  for (const auto& r : rows) n = std::max(n, r.agents.size());
  return n;
}

// Paths a scoped view keeps: exact entries, and prefixes given with a
// trailing "/". Entries are not patterns.
struct Relevance {
  std::vector<std::string> paths;
  // Says whether `paths` may narrow anything. When false they are just reported: with an empty
  // list matches() refuses every path, so callers test this before filtering.
  bool active = false;

  bool matches(std::string_view path) const {
    for (const auto& entry : paths) {
      if (path == entry) return true;
      // The entry "src/" matches "src/a.cpp" but neither "src" nor "srcs/a.cpp", since the slash
      // is part of the prefix.
      if (entry.ends_with('/') && path.starts_with(entry)) return true;
    }
    return false;
  }
};

std::vector<std::string> keep_matching(const std::vector<std::string>& paths,
                                       const Relevance& rel) {
  std::vector<std::string> kept;
  for (const auto& p : paths) {
    if (rel.matches(p)) kept.push_back(p);
  }
  return kept;
}

// Narrows working state, pending diff and nudge to the relevant paths.
void narrow_working_state(ContextOutput& out, const Relevance& rel, std::string_view wording) {
  WorkingStateSummary& ws = out.working_state;
  ws.new_files = keep_matching(ws.new_files, rel);
  ws.modified_files = keep_matching(ws.modified_files, rel);
  ws.deleted_files = keep_matching(ws.deleted_files, rel);
  const std::uint64_t count =
      ws.new_files.size() + ws.modified_files.size() + ws.deleted_files.size();
  // From here on clean means no change among the relevant paths; the tree may have changes
  // elsewhere.
  ws.clean = count == 0;

  if (out.pending_changes) {
    DiffSummary kept;
    // Kept rows are moved into a new summary and the totals added up again from them, so the
    // header figures agree with the files listed. Two files of 3 and 5 additions with only the
    // first relevant leave a total of 3.
    for (auto& f : out.pending_changes->files) {
      if (!rel.matches(f.path)) continue;
      kept.total_additions += f.additions;
      kept.total_deletions += f.deletions;
      kept.files.push_back(std::move(f));
    }
    kept.files_changed = kept.files.size();
    out.pending_changes = std::move(kept);
  }

  // Replaces the nudge add_pending_changes made for the whole tree. This has to happen before
  // finish_scoped_view, which turns a remaining nudge into a recommendation to seal.
  if (count == 0) {
    out.seal_nudge.reset();
  } else {
    // The wording differs by view, so it is checked at run time rather than at compile time; it
    // must hold one placeholder for the count, as a malformed format string throws.
    out.seal_nudge = SealNudge{count, fmt::format(fmt::runtime(wording), count)};
  }
}

void narrow_contention(std::vector<FileContention>& rows, const Relevance& rel) {
  std::erase_if(rows, [&](const FileContention& r) { return !rel.matches(r.path); });
}

// The filter refers to `rel` instead of copying it, so `rel` must outlive each call of the filter.
std::function<bool(std::string_view)> path_filter(const Relevance& rel) {
  return [&rel](std::string_view p) { return rel.matches(p); };
}

// The chain check over a HEAD chain already in memory (HEAD first), so the
// report reads no seal twice.
std::optional<ChainIntegritySummary> chain_integrity_of(const Repository& repo,
                                                        const reports::SealHistory& history) {
  const ChainVerification v =
      verify_loaded_chain(repo, history.head_chain(), history.checker(repo));
  // With nothing verified and nothing failed there is no verdict to show, even when unsecured
  // seals were counted, so the report leaves the row out.
  if (v.verified == 0 && v.failures.empty()) return std::nullopt;
  ChainIntegritySummary out;
  out.verified = v.verified;
  out.failures = v.failures.size();
  out.unsecured = v.unsecured;
  out.total_seals = v.total_seals;
  out.valid = v.valid;
  return out;
}
// The builders below, over full seals or headers alike.
template <class S>
std::size_t change_count_of(std::span<const S> seals) {
  // An upper bound on distinct paths, used to size hash tables up front: repeated paths, deletions
  // and system seals are counted as well.
  std::size_t n = 0;
  for (const S& seal : seals) n += seal.changes.size();
  return n;
}

// Relies on `seals` running newest first, as the first seal met decides an agent's latest summary
// and a path's owner. If B's newer seal modifies x and A's older one adds x and y, B owns x and A
// owns y. The tables hold views into the seals, while the returned rows hold their own strings.
template <class S>
std::vector<AgentActivity> agent_activity_of(
    std::span<const S> seals, const std::function<bool(std::string_view)>& path_filter) {
  // One pass, newest seal first: an agent's row is made at its first seal,
  // and the newest seal that added or modified a path owns it.
  std::vector<AgentActivity> rows;
  std::unordered_map<std::string_view, std::size_t> row_of;
  // Beside each row's specs_touched, the same ids as a set: an agent may
  // have touched every spec, and a scan of its list per seal grows with both.
  std::vector<std::unordered_set<std::string_view>> specs_of;
  std::unordered_set<std::string_view> owned;
  std::vector<std::pair<std::string_view, std::size_t>> owners;  // path, row; first met
  owned.reserve(change_count_of(seals));
  for (const S& seal : seals) {
    if (is_system_seal(seal)) continue;
    // The index offered is that of the row about to be pushed. For an agent already known, emplace
    // changes nothing and hands back the earlier index.
    auto [it, fresh] = row_of.emplace(seal.agent.id, rows.size());
    if (fresh) {
      AgentActivity row;
      row.agent_id = seal.agent.id;
      row.latest_summary = seal.summary;
      row.latest_at = seal.timestamp;
      rows.push_back(std::move(row));
      specs_of.emplace_back();
    }
    // Rows are remembered by index because a push_back may move the vector; the reference below is
    // taken after the push and used only within this turn.
    const std::size_t at = it->second;
    AgentActivity& row = rows[at];
    ++row.seal_count;
    // insert reports true for the first sight of an id only, so specs_touched lists each spec
    // once, in the order met.
    if (seal.spec_id && specs_of[at].insert(*seal.spec_id).second) {
      row.specs_touched.emplace_back(*seal.spec_id);
    }
    for (const auto& c : seal.changes) {
      // A deletion claims no path, so an older seal that added or modified it can still become its
      // owner.
      if (c.change_type == ChangeType::Deleted) continue;
      if (owned.insert(c.path).second) owners.emplace_back(c.path, at);
    }
  }

  for (const auto& [path, at] : owners) {
    // The filter thins files_owned alone. An agent with no matching file keeps its row, with its
    // seal count and specs over all its seals.
    if (path_filter && !path_filter(path)) continue;
    rows[at].files_owned.emplace_back(path);
  }
  for (auto& row : rows) std::sort(row.files_owned.begin(), row.files_owned.end());

  // Every time has the same text form, so text order is time order.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each time is formatted once here rather than on every comparison, paired with the row's
    // index.
    keys.emplace_back(rows[i].latest_at ? format_rfc3339_offset(*rows[i].latest_at) : std::string(),
                      i);
  }
  // Rows with a time come first, newest at the top; the stable sort leaves agents with equal times
  // in the order they were met.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const bool ha = rows[a.second].latest_at.has_value();
    const bool hb = rows[b.second].latest_at.has_value();
    if (ha != hb) return ha;
    return a.first > b.first;
  });
  std::vector<AgentActivity> sorted;
  sorted.reserve(rows.size());
  // The comparator reads `rows`, so rows are moved out only once sorting is done. Each index
  // occurs once in `keys`, so no row is moved twice.
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
  return sorted;
}

// Tallies the distinct agents and the changes per path, then reports the paths that two or more
// agents touched. Deletions count here, unlike in agent_activity_of. The order of the seals does
// not affect the result.
template <class S>
std::vector<FileContention> file_contention_of(std::span<const S> seals) {
  // Most paths are touched by one agent or a few: a short list each, put in
  // order only for the paths that are reported.
  struct Tally {
    std::vector<std::string_view> agents;
    std::uint64_t seals = 0;
  };
  std::unordered_map<std::string_view, Tally> per_path;
  per_path.reserve(change_count_of(seals));
  for (const S& seal : seals) {
    if (is_system_seal(seal)) continue;
    const std::string_view agent = seal.agent.id;
    for (const auto& c : seal.changes) {
      Tally& t = per_path[c.path];
      if (std::find(t.agents.begin(), t.agents.end(), agent) == t.agents.end()) {
        t.agents.push_back(agent);
      }
      ++t.seals;
    }
  }
  std::vector<FileContention> rows;
  for (auto& [path, t] : per_path) {
    // Contention needs two agents: a path one agent sealed five times is dropped.
    if (t.agents.size() < 2) continue;
    std::sort(t.agents.begin(), t.agents.end());
    rows.push_back(FileContention{
        std::string(path), std::vector<std::string>(t.agents.begin(), t.agents.end()), t.seals});
  }
  // The hash map gives its paths in no fixed order. Sorting by agent count, then by path, which is
  // unique per row, makes the report the same from run to run.
  std::sort(rows.begin(), rows.end(), [](const FileContention& a, const FileContention& b) {
    if (a.agents.size() != b.agents.size()) return a.agents.size() > b.agents.size();
    return a.path < b.path;
  });
  // Cut after the sort, so the ten rows kept are those with the most agents.
  if (rows.size() > 10) rows.resize(10);
  return rows;
}

}  // namespace

// ---------------------------------------------------------------------------
// Builders

std::vector<AgentActivity> build_agent_activity(
    std::span<const Seal> seals, const std::function<bool(std::string_view)>& path_filter) {
  // An empty path_filter keeps every path, because the template tests it before calling it.
  return agent_activity_of(seals, path_filter);
}

std::vector<AgentActivity> build_agent_activity(
    std::span<const SealHeader> seals, const std::function<bool(std::string_view)>& path_filter) {
  return agent_activity_of(seals, path_filter);
}

std::vector<FileContention> build_file_contention(std::span<const Seal> seals) {
  return file_contention_of(seals);
}

std::vector<FileContention> build_file_contention(std::span<const SealHeader> seals) {
  return file_contention_of(seals);
}

// Reads the chain from the repository itself, where chain_integrity_of works on a history already
// loaded.
std::optional<ChainIntegritySummary> build_chain_integrity(const Repository& repo) {
  auto head = repo.read_head();
  // A HEAD that cannot be read drops the row instead of failing, since this function has no error
  // to return.
  if (!head) return std::nullopt;
  const ChainVerification v = verify_chain_from(repo, *head);
  if (v.verified == 0 && v.failures.empty()) return std::nullopt;
  // The values are given by position, so their order must follow the fields of
  // ChainIntegritySummary.
  return ChainIntegritySummary{v.valid, v.total_seals, v.verified, v.unsecured, v.failures.size()};
}

// The order of the tests is the priority, and the first that holds decides. An agent with an open
// dependency and unsealed files is told to wait, not to seal; high risk is reported only when no
// branch has diverged.
std::optional<RecommendedAction> compute_recommended_action(
    const std::optional<std::vector<DepStatus>>& dependencies, bool has_diverged,
    std::size_t diverged_count, const IntegrationRisk& risk, const std::optional<SealNudge>& nudge,
    bool all_complete) {
  // None means the view has no dependencies to judge, and resolved ones block nothing, so both
  // fall through to the next test.
  if (dependencies) {
    std::vector<std::string> open;
    for (const auto& d : *dependencies) {
      if (!d.resolved) open.push_back(d.spec_id);
    }
    if (!open.empty()) {
      return RecommendedAction{
          "wait_for_dependency",
          fmt::format("Blocked by incomplete {}: {} — coordinate with the owning agent or wait for "
                      "completion",
                      open.size() == 1 ? "dependency" : "dependencies", fmt::join(open, ", ")),
          "high"};
    }
  }
  if (has_diverged) {
    return RecommendedAction{
        "converge",
        fmt::format("{} diverged branch(es) detected — run `zorv converge-all` to merge before "
                    "continuing",
                    diverged_count),
        "high"};
  }
  // Just the level "high" counts; for any other level the score is not mentioned and the tests go
  // on.
  if (risk.level == "high") {
    return RecommendedAction{
        "review_risk",
        fmt::format("Integration risk is high (score {}) — review file_contention and "
                    "diverged_branches before starting new work",
                    risk.score),
        "medium"};
  }
  if (nudge) {
    return RecommendedAction{
        "seal",
        fmt::format("{} file(s) changed since last seal — checkpoint your work with seal()",
                    nudge->unsealed_file_count),
        "medium"};
  }
  // Reachable from the project view alone, as finish_scoped_view passes false for all_complete.
  if (all_complete) {
    return RecommendedAction{
        "finish", "All specs complete — run `zorv summary` or `zorv finish` to wrap up", "low"};
  }
  return std::nullopt;
}

// Joins items with ", " until the next would pass max_len bytes, then tells how many are left.
// "aa", "bb", "cc" with a limit of 6 give "aa, bb, +1 more": "aa, bb" is exactly 6 and fits, a
// further 4 does not. The first item is kept whole whatever its length, and the "more" note is not
// counted against the limit.
std::string truncate_list(const std::vector<std::string>& items, std::size_t max_len) {
  if (items.empty()) return {};
  std::string out = items.front();
  for (std::size_t i = 1; i < items.size(); ++i) {
    // The 2 is the ", " put before the item.
    const std::size_t piece = 2 + items[i].size();
    if (!out.empty() && out.size() + piece > max_len) {
      out += fmt::format(", +{} more", items.size() - i);
      break;
    }
    out += ", ";
    out += items[i];
  }
  return out;
}

namespace {

// Once every visible spec is complete: what the session did.
void add_session_summary(ContextOutput& out, std::span<const SealHeader> all, const std::vector<Spec>& visible) {
  // all_of holds for an empty list, so the caller must make sure there is a visible spec before
  // calling this.
  const bool all_done = std::all_of(visible.begin(), visible.end(), [](const Spec& s) {
    return s.status == SpecStatus::Complete;
  });
  if (!all_done) return;
  SessionSummary session;
  std::unordered_set<std::string_view> agents;
  std::unordered_set<std::string_view> files;
  for (const SealHeader& seal : all) {
    if (is_system_seal(seal)) continue;
    ++session.total_seals;
    agents.insert(seal.agent.id);
    // Distinct paths across the seals, deleted ones included; a file sealed many times counts
    // once.
    for (const auto& c : seal.changes) files.insert(c.path);
  }
  session.agent_count = agents.size();
  session.files_changed = files.size();
  session.specs_completed = visible.size();
  session.headline =
      fmt::format("{} spec(s) complete — {} seal(s) by {} agent(s)", session.specs_completed,
                  session.total_seals, session.agent_count);
  session.message =
      "All specs complete. Run `zorv summary` for the full report and suggested commit "
      "message.";
  // add_project_view passes this on as all_complete, so it has to be set before the recommended
  // action is computed.
  out.session_complete = true;
  out.session_summary = std::move(session);
}

// The specs a workspace sees: its own and the global ones; the specs they
// depend on beyond those become dependency rows.
std::vector<Spec> visible_specs(std::vector<Spec> specs, const ContextFilter& filter, ContextOutput& out) {
  std::vector<Spec> visible;
  if (filter.workspace) {
    const std::string& w = *filter.workspace;
    std::unordered_set<std::string> dep_ids;
    std::unordered_set<std::string> visible_ids;
    for (const Spec& spec : specs) {
      // A spec without a workspace is global and stays visible; only one that names another
      // workspace is passed over.
      if (spec.workspace && *spec.workspace != w) continue;
      visible.push_back(spec);
      visible_ids.insert(spec.id);
      dep_ids.insert(spec.depends_on.begin(), spec.depends_on.end());
    }
    // A second pass, because a spec can be listed before the one that depends on it, and dep_ids
    // is complete only after the first. If A of this workspace depends on B of workspace v, A is
    // visible and B becomes a row marked "v".
    for (const Spec& spec : specs) {
      if (!dep_ids.contains(spec.id) || visible_ids.contains(spec.id)) continue;
      out.dependencies.push_back(DependencyContext{spec.id, spec.title,
                                                   std::string(lowercase_status(spec.status)),
                                                   spec.workspace.value_or("global")});
    }
  } else {
    visible = std::move(specs);
  }
  return visible;
}

// The project view: every spec (or a workspace's), every seal.
Result<void> add_project_view(const Repository& repo, reports::SealHistory& history, reports::ReportReads& reads,
                              const ContextFilter& filter, std::size_t seal_limit, ContextOutput& out) {
  Result<std::vector<Spec>>& listed = reads.specs;
  if (!listed) return fail(std::move(listed.error()));
  // Takes the listing out of `reads`. context() has finished with its stale and unclaimed specs by
  // then and must not read the listing afterwards.
  std::vector<Spec> specs = std::move(*listed);
  // The tracked paths the working state was compared with.
  out.tracked_files = reads.tracked.size();
  // Moved after the count above was taken, since the move leaves reads.tracked without its paths.
  out.file_scope = std::move(reads.tracked);
  ZORV_TRY(std::span<const SealHeader> all, history.all());

  // The two passes over every seal run beside the rest, which reads the
  // history's chains; a workspace's view counts only its own seals' agents.
  std::array<std::exception_ptr, 2> failed;
  // Wraps a step so that an exception ends up in its slot of `failed` instead of leaving the
  // function run_beside was given. The slot is held by reference and the step by copy, so `failed`
  // must live until the steps are done.
  const auto guarded = [](std::exception_ptr& failure, auto step) {
    return [&failure, step] {
      try {
        step();
      } catch (...) {
        failure = std::current_exception();
      }
    };
  };
  std::vector<std::function<void()>> beside;
  // Each step writes its own field of `out` and reads only the span of seals. A step added here
  // must not touch a field that the other step or the code below uses during the run.
  beside.emplace_back(guarded(failed[0], [&out, all] { out.file_contention = build_file_contention(all); }));
  if (!filter.workspace)
    beside.emplace_back(guarded(failed[1], [&out, all] { out.agent_activity = build_agent_activity(all); }));
  Result<void> rest;
  run_beside(beside, [&] {
    // ZORV_TRY returns from the function around it, so the inner lambda gives it a Result<void> to
    // return from; the outcome is then kept in `rest` until run_beside is over.
    rest = [&]() -> Result<void> {
      ZORV_TRY(auto branches, reports::diverged_branches(repo, history));
      for (auto& b : branches) out.diverged_branches.push_back(warning_row(std::move(b)));
      out.convergence_recommended = !out.diverged_branches.empty();
      // Looks at the first seal_limit seals of the history, and those without a spec use up the
      // limit too.
      for (std::size_t i = 0; i < all.size() && i < seal_limit; ++i) {
        if (!all[i].spec_id) continue;
        if (auto v = violation_row(repo, all[i], *all[i].spec_id)) {
          out.file_scope_violations.push_back(std::move(*v));
        }
      }
      return {};
    }();
  });
  // Rethrown here on the calling thread and ahead of `rest`, so an exception wins over an error
  // result.
  for (const std::exception_ptr& failure : failed)
    if (failure) std::rethrow_exception(failure);
  ZORV_TRY_VOID(rest);
  // Needs file_contention, which one of the steps fills, so it cannot move above run_beside.
  out.integration_risk =
      IntegrationRisk::compute(out.diverged_branches.size(), most_agents(out.file_contention),
                               out.file_scope_violations.size(), out.file_contention.size());

  std::vector<Spec> visible = visible_specs(std::move(specs), filter, out);

  // Drawn from the HEAD chain and not from `all`, so a seal that HEAD does not reach is not listed
  // here.
  out.recent_seals = recent_seal_rows(std::span<const SealHeader* const>(history.head_chain()),
                                      filter, seal_limit);

  if (filter.workspace) {
    // build_agent_activity takes a contiguous span, so the workspace's headers are copied
    // together, still in the order of `all`.
    std::vector<SealHeader> in_workspace;
    for (const SealHeader& seal : all) {
      if (seal.workspace == *filter.workspace) in_workspace.push_back(seal);
    }
    out.agent_activity = build_agent_activity(in_workspace);
    // The first visible spec belonging to this workspace becomes the task; global specs are
    // visible as well but are passed over.
    for (const Spec& spec : visible) {
      if (spec.workspace && *spec.workspace == *filter.workspace) {
        out.task = TaskContext{spec.id, spec.title, std::string(lowercase_status(spec.status))};
        break;
      }
    }
  }

  // Without the test for an empty list, a project with no specs would be announced as complete.
  if (!visible.empty()) {
    add_session_summary(out, all, visible);
    out.all_specs = std::move(visible);
  }

  out.chain_integrity = chain_integrity_of(repo, history);
  // The project view judges no single line of work, so it passes no dependencies and the choice
  // starts at the diverged branches.
  out.recommended_action = compute_recommended_action(
      std::nullopt, out.convergence_recommended, out.diverged_branches.size(),
      out.integration_risk, out.seal_nudge, out.session_complete);
  return {};
}

// What concerns a spec: its declared scope, else the files its seals
// touched, else every tracked file (which narrows nothing).
Relevance spec_relevance(const Repository& repo, reports::SealHistory& history, const Spec& spec,
                         const std::vector<std::string>& tracked) {
  Relevance rel;
  if (!spec.file_scope.empty()) {
    rel.paths = spec.file_scope;
    rel.active = true;
  } else {
    std::set<std::string> touched;
    // A seal that cannot be had from the history is skipped, so the scope is built from the ones
    // that can.
    for (const auto& id : spec.sealed_by) {
      auto seal = history.get(repo, id);
      if (!seal) continue;
      for (const auto& c : (*seal)->changes) touched.emplace(c.path);
    }
    if (!touched.empty()) {
      rel.paths.assign(touched.begin(), touched.end());
      rel.active = true;
    } else {
      // `active` stays false, so nothing is narrowed, yet the callers still report these paths as
      // the file scope.
      rel.paths = tracked;
    }
  }
  return rel;
}

SpecProgress spec_progress_of(const Repository& repo, reports::SealHistory& history, const Spec& spec) {
  SpecProgress progress;
  // Counts every id listed, including seals that do not load below, so it can exceed what the
  // agents and the latest time were drawn from.
  progress.total_seals = spec.sealed_by.size();
  std::string latest_text;
  for (const auto& id : spec.sealed_by) {
    auto seal = history.get(repo, id);
    if (!seal) continue;
    const SealHeader& s = **seal;
    if (std::find(progress.agents_involved.begin(), progress.agents_involved.end(),
                  s.agent.id) == progress.agents_involved.end()) {
      progress.agents_involved.emplace_back(s.agent.id);
    }
    std::string t = format_rfc3339_offset(s.timestamp);
    // Takes the maximum rather than the last entry, so the order of sealed_by does not matter. The
    // times are compared in their text form, as in agent_activity_of.
    if (!progress.latest_seal_at || t > latest_text) {
      progress.latest_seal_at = s.timestamp;
      latest_text = std::move(t);
    }
  }
  // Worked out from the spec's seals rather than read from spec.status, so the two may differ.
  progress.current_status =
      std::string(json_text(effective_spec_status_from_sealed_by(repo, spec)));
  return progress;
}

// Agent activity and file contention over every seal, narrowed to the
// files of a spec's or an agent's view when it has any.
void add_scoped_activity(std::span<const SealHeader> all, const Relevance& rel, ContextOutput& out) {
  // The filter applies to owned files while the rows are built; contention has no filter of its
  // own and is narrowed afterwards.
  out.agent_activity =
      rel.active ? build_agent_activity(all, path_filter(rel)) : build_agent_activity(all);
  out.file_contention = build_file_contention(all);
  if (rel.active) narrow_contention(out.file_contention, rel);
}

// The last rows of a spec's or an agent's view: its risk, the action
// recommended from it, and the chain check.
void finish_scoped_view(const Repository& repo, const reports::SealHistory& history, ContextOutput& out) {
  // Must come after the contention, diverged branches, scope violations and dependency rows are
  // filled in, because both the risk and the recommendation are computed from them.
  out.integration_risk =
      IntegrationRisk::compute(out.diverged_branches.size(), most_agents(out.file_contention),
                               out.file_scope_violations.size(), out.file_contention.size());
  out.recommended_action = compute_recommended_action(
      out.dependency_status, out.convergence_recommended, out.diverged_branches.size(),
      out.integration_risk, out.seal_nudge, false);
  out.chain_integrity = chain_integrity_of(repo, history);
}

// The view of one spec and its line of work.
Result<void> add_spec_view(const Repository& repo, reports::SealHistory& history, const reports::ReportReads& reads,
                           const std::string& spec_id, Spec& spec, const std::optional<std::string>& spec_head,
                           const ContextFilter& filter, std::size_t seal_limit, ContextOutput& out) {
  ZORV_TRY(auto spec_chain, history.chain(repo, spec_head));

  for (const SealHeader* seal : spec_chain) {
    // The limit counts rows added, not seals walked: seals of other specs or ones the filter
    // refuses do not use it up.
    if (out.recent_seals.size() >= seal_limit) break;
    if (!seal->spec_id || *seal->spec_id != spec_id) continue;
    if (filter.status && seal->status != *filter.status) continue;
    if (filter.agent && seal->agent.id != *filter.agent) continue;
    out.recent_seals.push_back(SealSummary::from_seal_with_paths(*seal, true));
  }

  // Read before the working state is narrowed and before `spec` is moved into `out` at the end.
  const Relevance rel = spec_relevance(repo, history, spec, reads.tracked);
  out.file_scope = rel.paths;
  out.tracked_files = rel.paths.size();
  if (rel.active) {
    narrow_working_state(
        out, rel, "{} spec-relevant file(s) changed since last seal — consider checkpointing");
  }

  // Left unset for a spec without dependencies, which lets the recommendation pass on to its next
  // test.
  if (!spec.depends_on.empty()) out.dependency_status = dependency_rows(spec_loader(repo), spec.depends_on);

  if (!spec.sealed_by.empty()) out.spec_progress = spec_progress_of(repo, history, spec);

  ZORV_TRY(std::span<const SealHeader> all, history.all());
  add_scoped_activity(all, rel, out);
  ZORV_TRY(auto branches, reports::diverged_branches(repo, history));
  // Every diverged branch is listed, not just this spec's, whereas the agent view keeps to the
  // agent's own specs.
  for (auto& b : branches) out.diverged_branches.push_back(warning_row(std::move(b)));
  out.convergence_recommended = !out.diverged_branches.empty();

  std::size_t examined = 0;
  for (const SealHeader& seal : all) {
    if (examined >= seal_limit) break;
    if (!seal.spec_id || *seal.spec_id != spec_id) continue;
    // Counts this spec's seals whether or not they break the scope. With a limit of 5, its first
    // five seals in the history are checked and the rest are not.
    ++examined;
    if (auto v = violation_row(repo, seal, spec_id)) {
      out.file_scope_violations.push_back(std::move(*v));
    }
  }
  finish_scoped_view(repo, history, out);
  // Moved last, since the steps above still read the spec. The caller's object is left moved from,
  // and spec_id is a separate string that stays valid.
  out.active_spec = std::move(spec);
  return {};
}

// The view of one agent: the specs it sealed and the files it touched.
Result<void> add_agent_view(const Repository& repo, reports::SealHistory& history, const std::string& agent_id,
                            const ContextFilter& filter, std::size_t seal_limit, ContextOutput& out) {
  ZORV_TRY(std::span<const SealHeader> all, history.all());
  // The transparent comparator lets contains() look up an id in another string type without
  // building a std::string first.
  std::set<std::string, std::less<>> spec_ids;
  for (const SealHeader& seal : all) {
    if (seal.agent.id == agent_id && seal.spec_id) spec_ids.emplace(*seal.spec_id);
  }
  std::vector<Spec> agent_specs;
  for (const auto& id : spec_ids) {
    // A spec that does not load is left out of the list, but its id stays in spec_ids, so its
    // seals and branches are still shown.
    if (auto spec = repo.load_spec(id)) agent_specs.push_back(std::move(*spec));
  }

  Relevance rel;
  {
    std::set<std::string> paths;
    // The scope is the union of what the agent's specs declare and what its own seals changed, so
    // work outside the declared files is still in view.
    for (const Spec& spec : agent_specs)
      paths.insert(spec.file_scope.begin(), spec.file_scope.end());
    for (const SealHeader& seal : all) {
      if (seal.agent.id != agent_id) continue;
      for (const auto& c : seal.changes) paths.emplace(c.path);
    }
    rel.paths.assign(paths.begin(), paths.end());
    // There is no fallback to the tracked files as in spec_relevance: an agent with neither scope
    // nor changes gets an empty file scope and an unnarrowed report.
    rel.active = !rel.paths.empty();
  }
  out.file_scope = rel.paths;
  out.tracked_files = rel.paths.size();

  for (const SealHeader& seal : all) {
    if (out.recent_seals.size() >= seal_limit) break;
    // Selects by spec, not by agent, so seals of other agents on the same specs appear too unless
    // filter.agent rules them out.
    if (!seal.spec_id || !spec_ids.contains(*seal.spec_id)) continue;
    if (filter.status && seal.status != *filter.status) continue;
    if (filter.agent && seal.agent.id != *filter.agent) continue;
    out.recent_seals.push_back(SealSummary::from_seal_with_paths(seal, true));
  }

  if (rel.active) {
    narrow_working_state(
        out, rel, "{} file(s) in your scope changed since last seal — consider checkpointing");
  }
  add_scoped_activity(all, rel, out);

  ZORV_TRY(auto branches, reports::diverged_branches(repo, history));
  for (auto& b : branches) {
    if (spec_ids.contains(b.spec_id)) out.diverged_branches.push_back(warning_row(std::move(b)));
  }
  out.convergence_recommended = !out.diverged_branches.empty();

  std::size_t examined = 0;
  for (const SealHeader& seal : all) {
    if (examined >= seal_limit) break;
    if (seal.agent.id != agent_id) continue;
    ++examined;
    // Tested after the count, so a seal without a spec uses up the limit although it has no scope
    // to be checked against.
    if (!seal.spec_id) continue;
    if (auto v = violation_row(repo, seal, *seal.spec_id)) {
      out.file_scope_violations.push_back(std::move(*v));
    }
  }

  // A set, so a dependency shared by two of the agent's specs gives one row.
  std::set<std::string> dep_ids;
  for (const Spec& spec : agent_specs)
    dep_ids.insert(spec.depends_on.begin(), spec.depends_on.end());
  if (!dep_ids.empty()) {
    const std::vector<std::string> ids(dep_ids.begin(), dep_ids.end());
    out.dependency_status = dependency_rows(spec_loader(repo), ids);
  }

  finish_scoped_view(repo, history, out);
  // Moved after the dependency ids were gathered from it; with no loaded spec all_specs stays
  // unset.
  if (!agent_specs.empty()) out.all_specs = std::move(agent_specs);
  return {};
}

// A diff of the working state against the index: the tree is not scanned
// twice.
Result<void> add_pending_changes(const Repository& repo, const WorkingState& working, ContextOutput& out) {
  ZORV_TRY(Index index, repo.load_index());
  ZORV_TRY(DiffOutput diff_out, zorv::diff_working(repo, working, index));
  DiffSummary pending;
  pending.files_changed = diff_out.files_changed;
  pending.total_additions = diff_out.total_additions;
  pending.total_deletions = diff_out.total_deletions;
  pending.files.reserve(diff_out.files.size());
  for (auto& f : diff_out.files) {
    // Only the path, the kind of change and the line counts are carried over from the diff.
    pending.files.push_back(
        FileDiffSummary{std::move(f.path), f.change_type, f.additions, f.deletions});
  }
  out.pending_changes = std::move(pending);
  const std::uint64_t n = working.changes.size();
  // Made for the whole working state; the spec and agent views later replace or clear it when they
  // have files to narrow by.
  out.seal_nudge = SealNudge{
      n,
      fmt::format("{} file(s) changed since last seal — consider checkpointing with seal()", n)};
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// The report

Result<ContextOutput> context(const Repository& repo, ContextScope scope, std::size_t seal_limit,
                              const ContextFilter& filter) {
  ContextOutput out;

  // The working state, every seal (read once, through the history cache;
  // the HEAD chain is what log() gives) and the spec list, read at once.
  reports::ReportReads reads =
      reports::read_for_report(repo, false, reports::StateRead::StateAndTracked);
  if (!reads.working) return fail(std::move(reads.working.error()));
  WorkingState& working = *reads.working;
  if (!reads.history) return fail(std::move(reads.history.error()));
  reports::SealHistory& history = *reads.history;

  out.working_state = WorkingStateSummary::from_state(working);
  // With a clean tree the index is not loaded here, and both pending_changes and seal_nudge stay
  // unset, so no recommendation to seal can follow.
  if (!working.changes.empty()) ZORV_TRY_VOID(add_pending_changes(repo, working, out));

  // One listing serves the stale and unclaimed specs and the views; the
  // first two drop its failure, the views return it.
  GcConfig gc = GcConfig::development();
  // A configuration that does not load leaves the development settings in force and does not fail
  // the report.
  if (auto loaded = GcConfig::load(repo.state_dir())) gc = std::move(*loaded);
  Result<std::vector<Spec>>& listed = reads.specs;
  // Must run before the views, because add_project_view moves the listing away.
  if (listed) {
    for (auto& [id, idle] : stale_specs_of(*listed, gc)) out.stale_specs.push_back(std::move(id));
  }
  if (listed) {
    for (const Spec& spec : *listed) {
      // A withdrawn spec is no work to take up.
      if ((spec.status == SpecStatus::Pending || spec.status == SpecStatus::InProgress) &&
          !spec.claimed_by && !is_withdrawn(spec.lifecycle_state)) {
        out.unclaimed_specs.push_back(UnclaimedSpec{spec.id, spec.title});
      }
    }
  }

  // The HEAD this report saw.
  std::optional<std::string> spec_head;
  std::optional<std::string> seen_head;
  // A spec reference names its spec as everywhere else: id, slug or a
  // unique prefix of either. One that names none still records the
  // workspace HEAD before it fails.
  std::optional<Spec> scoped;
  std::optional<ZorvError> unresolved;
  if (scope.kind == ContextScope::Kind::ForSpec) {
    // Refused before any lookup, and unlike an unresolved reference this returns without recording
    // heads.
    if (!plain_component(scope.id)) return fail(ErrorKind::SpecNotFound, scope.id);
    if (auto found = resolve_spec(repo, scope.id)) {
      scoped = std::move(*found);
      scope.id = scoped->id;
      // The resolved id may differ from the reference given, a prefix for example, and it is what
      // read_spec_head receives, so it is tested in its own right.
      if (!plain_component(scope.id)) return fail(ErrorKind::SpecNotFound, scope.id);
      ZORV_TRY(spec_head, repo.read_spec_head(scope.id));
    } else {
      unresolved = std::move(found).error();
    }
    // A spec without a head of its own, or a reference that named none, falls back to the
    // workspace HEAD.
    if (spec_head) {
      seen_head = spec_head;
    } else {
      ZORV_TRY(seen_head, repo.read_head());
    }
  } else {
    ZORV_TRY(seen_head, repo.read_head());
  }
  // Beside it the workspace HEAD and the spec heads, so a later seal can be
  // compared with the head of its own line of work.
  std::optional<std::string> workspace_head;
  // When a spec head was found, read_head was not called, so the workspace HEAD is taken from the
  // front of the loaded chain; an empty chain leaves it unset.
  if (!spec_head) {
    workspace_head = seen_head;
  } else if (!history.head_chain().empty()) {
    workspace_head.emplace(history.head_chain().front()->id);
  }
  repo.set_context_heads(
      {.head = seen_head, .workspace_head = workspace_head, .spec_heads = history.spec_heads()});
  // Held back until the heads were recorded. Past this point a ForSpec scope has `scoped` set,
  // which the dereference below depends on.
  if (unresolved) return fail(std::move(*unresolved));

  out.workspace = filter.workspace;

  if (scope.kind == ContextScope::Kind::All) {
    ZORV_TRY_VOID(add_project_view(repo, history, reads, filter, seal_limit, out));
  } else if (scope.kind == ContextScope::Kind::ForSpec) {
    ZORV_TRY_VOID(add_spec_view(repo, history, reads, scope.id, *scoped, spec_head, filter, seal_limit, out));
  } else {
    ZORV_TRY_VOID(add_agent_view(repo, history, scope.id, filter, seal_limit, out));
  }
  // Skipped when a view fails, as its error returns first.
  history.save_cache();
  return out;
}

}  // namespace zorv
