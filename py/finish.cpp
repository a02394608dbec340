// Repository.finish: the complete, uncommitted specs become git commits,
// one for all of them or one per spec, and each committed spec is marked
// with its commit. A dry run previews the commits and touches nothing.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/integrations/git_ops.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/finish_convergence.hpp"
#include "core/repo/finish_staging.hpp"
#include "core/repo/lifecycle.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/workspaces.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "py/repository.hpp"

namespace zorv::py {
namespace {

constexpr const char* kDryRunHash = "(dry-run)";

struct FinishArgs {
  std::string strategy = "single";
  std::optional<std::string> message;
  bool dry_run = false;
  std::optional<std::vector<std::string>> specs;
};

struct FinishCommit {
  std::string hash;
  std::string message;
  std::vector<std::string> specs;
};

struct FinishResult {
  std::vector<FinishCommit> commits;
  std::string strategy;
  bool dry_run = false;
  std::uint64_t specs_finished = 0;
  // Specs whose work was committed but that could not be marked: they stay
  // finishable and are not counted as finished.
  std::vector<MarkFailure> unmarked;
  // Nested git repositories that staging left out; told as warnings.
  std::vector<std::string> nested;
};

json::Json to_json(const FinishCommit& commit) {
  json::Json out = json::Json::object();
  out["hash"] = commit.hash;
  out["message"] = commit.message;
  out["specs"] = json::string_array(commit.specs);
  return out;
}

json::Json to_json(const FinishResult& result) {
  json::Json out = json::Json::object();
  out["commits"] = json::record_array(result.commits);
  out["strategy"] = result.strategy;
  out["dry_run"] = result.dry_run;
  out["specs_finished"] = result.specs_finished;
  json::Json unmarked = json::Json::array();
  for (const MarkFailure& failure : result.unmarked) {
    json::Json item = json::Json::object();
    item["spec_id"] = failure.spec_id;
    item["error"] = failure.error.message();
    unmarked.push_back(std::move(item));
  }
  out["unmarked"] = std::move(unmarked);
  return out;
}

std::vector<std::string> ids_of(const std::vector<Spec>& specs) {
  std::vector<std::string> ids;
  for (const Spec& s : specs) ids.push_back(s.id);
  return ids;
}

// The finishable specs in id order, only those named exactly when a list
// is given (an empty list names none).
std::vector<Spec> select_specs(std::vector<Spec> all,
                               const std::optional<std::vector<std::string>>& only) {
  std::erase_if(all, [&](const Spec& s) {
    return !is_finishable(s) || (only && std::ranges::find(*only, s.id) == only->end());
  });
  return all;
}

// The single commit's message: the caller's, else the commit lines of
// exactly the specs it covers (the project's summary would name every
// completed spec, committed or not).
std::string single_message(const std::vector<Spec>& selected, const FinishArgs& a) {
  if (a.message) return *a.message;
  std::string message;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (i > 0) message += "; ";
    message += commit_line(selected[i]);
  }
  return message;
}

void dry_run_commits(const std::vector<Spec>& selected, const FinishArgs& a, FinishResult& out) {
  if (a.strategy == "single") {
    out.commits.push_back(FinishCommit{kDryRunHash, single_message(selected, a), ids_of(selected)});
  } else {
    for (const Spec& s : selected) {
      out.commits.push_back(FinishCommit{kDryRunHash, spec_commit_message(s), {s.id}});
    }
  }
  out.specs_finished = selected.size();
}

Result<void> commit_single(const Repository& repo, const GitOps& git,
                           const std::vector<Spec>& selected, const FinishArgs& a,
                           const Result<SummaryOutput>& summary, FinishResult& out) {
  bool staged = false;
  if (a.specs) {
    // Only the named specs' work: other changes of the tree stay out.
    if (!summary) return fail(summary.error());
    const std::vector<std::string> changed = finish_changed_paths(*summary);
    ZORV_TRY(std::vector<std::string> paths, specs_own_paths(repo, selected, changed));
    ZORV_TRY(staged, stage_paths(git, paths));
  } else {
    ZORV_TRY(staged, stage_everything(git));
  }
  if (!staged) return {};
  const std::string message = single_message(selected, a);
  ZORV_TRY(std::string commit, git.commit(with_spec_trailers(message, ids_of(selected))));
  const std::vector<std::string> ids = ids_of(selected);
  out.unmarked = mark_specs_committed(repo, ids, commit);
  out.commits.push_back(FinishCommit{std::move(commit), message, ids});
  return {};
}

Result<void> commit_each(const Repository& repo, const GitOps& git,
                         const std::vector<Spec>& selected, const FinishArgs& a,
                         const Result<SummaryOutput>& summary, FinishResult& out) {
  if (!summary) return fail(summary.error());
  const PerSpecStaging staging = a.specs ? PerSpecStaging::OwnPaths : PerSpecStaging::Shared;
  return commit_per_spec(
      repo, git, selected, finish_changed_paths(*summary), staging,
      [&](const Spec& spec, const SpecCommit& made) {
        if (made.mark_error) {
          out.unmarked.push_back(MarkFailure{spec.id, *made.mark_error});
        }
        out.commits.push_back(FinishCommit{made.commit, made.message, {spec.id}});
      });
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "'" : ", '") + item + "'";
  return out;
}

// The work agents sealed in task workspaces is carried into main first, as
// the finish command carries it: committing main without it would mark
// specs committed whose work git never got. When it cannot be carried
// cleanly nothing is committed, and the specs left outside main are named.
Result<void> converge_task_workspaces(const Repository& repo, const std::vector<Spec>& selected,
                                      bool dry_run) {
  ZORV_TRY(std::vector<WorkspaceInfo> workspaces, list_workspaces(repo));
  std::vector<std::string> names;
  for (const WorkspaceInfo& ws : workspaces) {
    if (!ws.is_main) names.push_back(ws.name);
  }
  ZORV_TRY(FinishConvergence run, converge_for_finish(repo, names, dry_run));
  if (run.clean) return {};
  const std::vector<std::string> outside = specs_in_workspaces(repo, selected, names);
  const std::vector<std::string> blockers = convergence_blockers(run);
  return fail(ZorvError::other(fmt::format(
      "finish refused{}: the task workspaces do not converge cleanly into main ({}); nothing was "
      "committed. Run `zorv converge-all --apply` to merge their work language-aware, settle what "
      "it cannot with `zorv resolve`, then finish again",
      outside.empty() ? "" : ": main does not hold the work of spec(s) " + quoted_list(outside),
      blockers.empty() ? "the convergence was not applied"
                       : fmt::format("{}", fmt::join(blockers, "; ")))));
}

// A run cut short between a commit and marking its specs left their work
// committed under their Zorv-Spec trailers, with nothing left to stage:
// they are marked with that commit now and not committed again.
void mark_earlier_commits(const Repository& repo, const GitOps& git, std::vector<Spec>& selected,
                          FinishResult& out) {
  auto earlier = find_earlier_commits(git, selected);
  if (!earlier) return;  // no history to ask (an unborn branch): nothing was committed
  for (const EarlierCommit& found : *earlier) {
    if (auto marked = mark_spec_committed(repo, found.spec_id, found.commit); !marked) {
      out.unmarked.push_back(MarkFailure{found.spec_id, std::move(marked).error()});
    }
    std::erase_if(selected, [&](const Spec& s) { return s.id == found.spec_id; });
  }
}

Result<FinishResult> finish(const Repository& repo, const FinishArgs& a) {
  if (a.strategy != "single" && a.strategy != "per-spec") {
    return fail(ZorvError::other(
        fmt::format("unknown strategy: '{}' (expected 'single' or 'per-spec')", a.strategy)));
  }
  ZORV_TRY(std::vector<Spec> all, list_specs(repo));
  std::vector<Spec> selected = select_specs(std::move(all), a.specs);
  FinishResult out;
  out.strategy = a.strategy;
  out.dry_run = a.dry_run;
  if (selected.empty()) return out;
  ZORV_TRY_VOID(refuse_withdrawn_work_in_main(repo));
  ZORV_TRY_VOID(converge_task_workspaces(repo, selected, a.dry_run));
  if (!a.dry_run) {
    // The workspaces' work may have brought such work back into main.
    ZORV_TRY_VOID(refuse_withdrawn_work_in_main(repo));
    // The specs as the convergence left them.
    ZORV_TRY(std::vector<Spec> now, list_specs(repo));
    selected = select_specs(std::move(now), a.specs);
    if (selected.empty()) return out;
  }
  if (a.dry_run) {
    dry_run_commits(selected, a, out);
    return out;
  }

  ZORV_TRY(GitOps git, GitOps::open(repo.root()));
  mark_earlier_commits(repo, git, selected, out);
  if (selected.empty()) return out;
  // The summary gives the changed paths that scoped and named staging
  // work from.
  const Result<SummaryOutput> summary = zorv::summary(repo);
  Result<void> run = a.strategy == "single" ? commit_single(repo, git, selected, a, summary, out)
                                            : commit_each(repo, git, selected, a, summary, out);
  out.nested = git.nested_repositories();
  if (!run) return fail(std::move(run).error());
  for (const FinishCommit& c : out.commits) out.specs_finished += c.specs.size();
  out.specs_finished -= out.unmarked.size();
  return out;
}

PyObject* repo_finish(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    FinishArgs a;
    if (!read_args("Repository.finish()", args, kwargs,
                   {defaulted("strategy", &a.strategy), defaulted("message", &a.message),
                    defaulted("dry_run", &a.dry_run), defaulted("specs", &a.specs)}))
      return nullptr;
    auto result = finish(core_of(self), a);
    if (!result) return zorv_err(result.error());
    for (const std::string& path : result->nested) {
      const std::string text =
          fmt::format("nested git repository '{}' left out of the commit", path);
      if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) < 0) return nullptr;
    }
    return give(json_to_python(to_json(*result)));
  });
}

}  // namespace

const PyMethodDef method::finish = {
    "finish", ZORV_KW_METHOD(repo_finish), kInstanceMethod,
    "finish($self, strategy=\"single\", message=None, dry_run=False, specs=None)\n--\n\n"
    "Commit completed spec work to git (programmatic `zorv finish`).\n\n"
    "Parameters:\n"
    "- `strategy`: \"single\" (default) or \"per-spec\"\n"
    "- `message`: Optional commit message override. If None, auto-generates from spec "
    "summaries.\n"
    "- `dry_run`: If True, returns what would be committed without actually committing.\n"
    "- `specs`: Optional list of spec IDs to finish. If None, finishes all committable specs.\n\n"
    "Returns a dict with `commits` (list of {hash, message, specs}), `strategy`, `dry_run`."};

}  // namespace zorv::py
