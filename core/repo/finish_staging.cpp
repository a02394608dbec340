#include "core/repo/finish_staging.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <cstddef>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "core/foundation/kill_point.hpp"
#include "core/foundation/timeutil.hpp"
#include "core/convergence/diff3.hpp"
#include "core/repo.hpp"
#include "core/store/index.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/lifecycle.hpp"

namespace zorv {

bool is_finishable(const Spec& spec) {
  // Cancelled or archived work is withdrawn: complete or not, it is not
  // committed as finished.
  return spec.status == SpecStatus::Complete && spec.commit_state == CommitState::Uncommitted &&
         !is_withdrawn(spec.lifecycle_state);
}

namespace {

// A file's bytes by object id ("" for a version without the file).
Result<std::string> object_text(const Repository& repo, const std::optional<std::string>& id) {
  if (!id) return std::string();
  return repo.objects().retrieve(*id);
}

// Whether main's version of a file (`now`) holds the change a spec's seals
// made to it, from `before` (the file before its first seal of it) to
// `after` (as its last seal left it): main is as the spec left it, or
// taking the change back out of main's version is a clean line merge that
// changes it (a later merge rewrote the file around the spec's lines). A
// change main no longer holds, or whose lines later work rewrote, is not.
Result<bool> holds_change(const Repository& repo, const std::optional<std::string>& before,
                          const std::optional<std::string>& after, const std::optional<std::string>& now) {
  if (before == after) return false;
  if (now == after) return true;
  if (!now || !after) return false;
  ZORV_TRY(const std::string main_text, object_text(repo, now));
  ZORV_TRY(const std::string after_text, object_text(repo, after));
  ZORV_TRY(const std::string before_text, object_text(repo, before));
  const auto binary = [](const std::string& t) { return t.find('\0') != std::string::npos; };
  if (binary(main_text) || binary(after_text) || binary(before_text)) return false;
  const MergeOutcome backed_out = three_way_merge(after_text, main_text, before_text);
  return backed_out.is_clean() && *backed_out.merged != main_text;
}

// The paths whose change by a withdrawn spec's seals main still holds,
// wherever the seals were made (a convergence may have taken them in); a
// change that other work made the same (`kept`: path and version left by
// a spec not withdrawn) is that work's too, and not counted.
Result<std::vector<std::string>> held_paths(
    const Repository& repo, const Spec& spec, const std::set<std::pair<std::string, std::string>>& kept,
    const std::function<std::optional<std::string>(const std::string&)>& now_of) {
  std::vector<std::string> held;
  for (const auto& [path, versions] : spec_changes(repo, spec)) {
    if (kept.contains({path, versions.second.value_or("")})) continue;
    ZORV_TRY(const bool holds, holds_change(repo, versions.first, versions.second, now_of(path)));
    if (holds) held.push_back(path);
  }
  return held;
}

}  // namespace

Result<void> refuse_withdrawn_work_in_main(const Repository& repo, const IncomingVersions& incoming) {
  ZORV_TRY(Index index, repo.load_index());
  const auto now_of = [&](const std::string& path) -> std::optional<std::string> {
    if (const auto in = incoming.find(path); in != incoming.end()) return in->second;
    return index.hash_of(path);
  };
  // Mostly no spec is withdrawn and uncommitted: then main's history is
  // not walked at all.
  ZORV_TRY(const std::vector<Spec> all, list_specs(repo));
  const auto out = [](const Spec& spec) {
    return is_withdrawn(spec.lifecycle_state) && spec.commit_state == CommitState::Uncommitted;
  };
  std::set<std::string> withdrawn;
  for (const Spec& spec : all) {
    if (out(spec)) withdrawn.insert(spec.id);
  }
  if (withdrawn.empty()) return {};
  ZORV_TRY(std::vector<Seal> history, head_log(repo));
  std::set<std::string> seen;
  std::set<std::string> paths;
  std::vector<std::string> specs;
  const auto note = [&](const std::string& spec_id, const std::string& path) {
    paths.insert(path);
    if (std::ranges::find(specs, spec_id) == specs.end()) specs.push_back(spec_id);
  };
  for (const Seal& seal : history) {
    for (const FileChange& change : seal.changes) {
      // Only the newest change of a path says what main holds there.
      if (!seen.insert(change.path).second || !seal.spec_id || !withdrawn.contains(*seal.spec_id)) continue;
      if (!change.new_hash || now_of(change.path) != change.new_hash) continue;
      note(*seal.spec_id, change.path);
    }
  }
  std::set<std::pair<std::string, std::string>> kept;
  for (const Spec& spec : all) {
    if (out(spec)) continue;
    for (const auto& [path, versions] : spec_changes(repo, spec)) kept.emplace(path, versions.second.value_or(""));
  }
  for (const Spec& spec : all) {
    if (!out(spec)) continue;
    ZORV_TRY(const std::vector<std::string> held, held_paths(repo, spec, kept, now_of));
    for (const std::string& path : held) note(spec.id, path);
  }
  if (paths.empty()) return {};
  return fail(ZorvError::other(fmt::format(
      "finish refused: main holds work of withdrawn spec(s) {}, which finish would commit: {}; nothing was "
      "committed. Restore main to a seal before that work (`zorv log` lists them), seal those files in main as "
      "they should be (and in each task workspace whose work still holds it, which a convergence brings back), "
      "or reopen the spec, then finish again",
      fmt::join(specs, ", "), fmt::join(paths, ", "))));
}

const std::string& commit_line(const Spec& spec) {
  return spec.completion_summary ? *spec.completion_summary : spec.title;
}

std::string spec_commit_message(const Spec& spec) {
  return fmt::format("{}: {}", spec.id, commit_line(spec));
}

namespace {
constexpr std::string_view kSpecTrailer = "Zorv-Spec: ";
}  // namespace

std::string with_spec_trailers(std::string_view message, const std::vector<std::string>& ids) {
  std::string out(message);
  if (ids.empty()) return out;
  while (out.ends_with('\n')) out.pop_back();
  out += "\n\n";
  for (const std::string& id : ids) out += fmt::format("{}{}\n", kSpecTrailer, id);
  return out;
}

Result<std::vector<EarlierCommit>> find_earlier_commits(const GitOps& git,
                                                        std::span<const Spec> specs) {
  std::vector<EarlierCommit> found;
  if (specs.empty()) return found;
  ZORV_TRY(std::vector<GitOps::CommitInfo> history, git.first_parent_history(100));
  for (const Spec& spec : specs) {
    const std::int64_t completed = spec.completed_at ? unix_seconds(*spec.completed_at) : 0;
    for (const GitOps::CommitInfo& commit : history) {
      if (commit.time < completed) break;  // older still: the spec was not done yet
      bool names = false;
      for (std::size_t at = 0; at < commit.message.size();) {
        const std::size_t end = std::min(commit.message.find('\n', at), commit.message.size());
        const std::string_view line = std::string_view(commit.message).substr(at, end - at);
        if (line.starts_with(kSpecTrailer) && line.substr(kSpecTrailer.size()) == spec.id) {
          names = true;
          break;
        }
        at = end + 1;
      }
      if (names) {
        found.push_back(EarlierCommit{.spec_id = spec.id, .commit = commit.id});
        break;
      }
    }
  }
  return found;
}

std::vector<std::string> finish_changed_paths(const SummaryOutput& summary,
                                              const std::vector<std::string>& extra) {
  std::set<std::string> all(summary.files_changed.begin(), summary.files_changed.end());
  all.insert(summary.files_to_stage.begin(), summary.files_to_stage.end());
  all.insert(extra.begin(), extra.end());
  return {all.begin(), all.end()};
}

std::vector<std::string> expand_scope(const std::vector<std::string>& scope,
                                      const std::vector<std::string>& changed) {
  std::vector<std::string> out;
  for (const std::string& path : changed) {
    if (std::ranges::any_of(scope,
                            [&](const std::string& p) { return scope_pattern_matches(p, path); })) {
      out.push_back(path);
    }
  }
  return out;
}

std::vector<std::string> scope_of(std::span<const Spec> specs) {
  std::vector<std::string> out;
  for (const Spec& s : specs) out.insert(out.end(), s.file_scope.begin(), s.file_scope.end());
  return out;
}

Result<std::vector<std::string>> specs_own_paths(const Repository& repo,
                                                 std::span<const Spec> specs,
                                                 const std::vector<std::string>& changed) {
  std::set<std::string> paths;
  for (const Spec& s : specs) {
    ZORV_TRY(std::set<std::string> sealed, spec_modified_files(repo, s.sealed_by));
    paths.insert(sealed.begin(), sealed.end());
    for (std::string& p : expand_scope(s.file_scope, changed)) paths.insert(std::move(p));
  }
  return std::vector<std::string>(paths.begin(), paths.end());
}

Result<bool> stage_paths(const GitOps& git, const std::vector<std::string>& paths) {
  if (!paths.empty()) ZORV_TRY_VOID(git.stage_files(paths));
  return git.has_staged_changes();
}

Result<bool> stage_everything(const GitOps& git) {
  ZORV_TRY_VOID(git.stage_all());
  return git.has_staged_changes();
}

Result<bool> stage_rest(const GitOps& git, const std::vector<std::string>& changed,
                        const std::vector<std::string>& later_scopes) {
  if (later_scopes.empty()) return stage_everything(git);
  const std::vector<std::string> claimed = expand_scope(later_scopes, changed);
  std::vector<std::string> rest;
  std::ranges::set_difference(changed, claimed, std::back_inserter(rest));
  return stage_paths(git, rest);
}

std::vector<MarkFailure> mark_specs_committed(const Repository& repo,
                                              const std::vector<std::string>& spec_ids,
                                              const std::string& commit) {
  std::vector<MarkFailure> failures;
  for (const std::string& id : spec_ids) {
    if (auto marked = mark_spec_committed(repo, id, commit); !marked) {
      failures.push_back(MarkFailure{id, std::move(marked).error()});
    }
    kill_point("spec-marked");
  }
  return failures;
}

void sort_by_completion(std::vector<Spec>& specs) {
  std::ranges::stable_sort(specs, [](const Spec& a, const Spec& b) {
    if (!a.completed_at || !b.completed_at) return !a.completed_at && b.completed_at;
    return *a.completed_at < *b.completed_at;
  });
}

ZorvError commit_not_made(const ZorvError& why, const std::vector<std::string>& made,
                          std::string_view unmade) {
  std::string text = why.message();
  if (!made.empty()) {
    text += "; committed before it: ";
    for (std::size_t i = 0; i < made.size(); ++i) text += (i ? ", " : "") + made[i];
  }
  return ZorvError::other(fmt::format("{}; the changes of {} stay staged", text, unmade));
}

Result<void> commit_per_spec(const Repository& repo, const GitOps& git, std::vector<Spec> specs,
                             const std::vector<std::string>& changed, PerSpecStaging staging,
                             const std::function<void(const Spec&, const SpecCommit&)>& on_commit) {
  sort_by_completion(specs);
  // Each spec's own paths, worked out before the first commit, so a seal
  // that cannot be read fails the run before anything is committed.
  std::vector<std::vector<std::string>> own;
  for (const Spec& spec : specs) {
    if (staging == PerSpecStaging::Shared && !spec.file_scope.empty()) {
      own.push_back(expand_scope(spec.file_scope, changed));
      continue;
    }
    ZORV_TRY(std::vector<std::string> paths,
             specs_own_paths(repo, std::span<const Spec>(&spec, 1), changed));
    own.push_back(std::move(paths));
  }
  bool rest_taken = staging == PerSpecStaging::OwnPaths;
  std::vector<std::string> made_so_far;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const Spec& spec = specs[i];
    bool staged = false;
    if (!rest_taken && spec.file_scope.empty()) {
      // The first spec without a scope also takes the changes no spec
      // claims, but none that a spec still to come will commit as its own.
      rest_taken = true;
      std::set<std::string> later;
      for (std::size_t j = i + 1; j < specs.size(); ++j) later.insert(own[j].begin(), own[j].end());
      if (later.empty()) {
        ZORV_TRY(staged, stage_everything(git));
      } else {
        std::set<std::string> paths(own[i].begin(), own[i].end());
        for (const std::string& path : changed) {
          if (!later.contains(path)) paths.insert(path);
        }
        ZORV_TRY(staged, stage_paths(git, std::vector<std::string>(paths.begin(), paths.end())));
      }
    } else {
      ZORV_TRY(staged, stage_paths(git, own[i]));
    }
    if (!staged) continue;
    SpecCommit made;
    made.message = spec_commit_message(spec);
    Result<std::string> committed = git.commit(with_spec_trailers(made.message, {spec.id}));
    if (!committed) return fail(commit_not_made(committed.error(), made_so_far, "'" + spec.id + "'"));
    made.commit = std::move(*committed);
    made_so_far.push_back(fmt::format("{} ({})", made.commit.substr(0, 8), spec.id));
    if (auto marked = mark_spec_committed(repo, spec.id, made.commit); !marked) {
      made.mark_error = std::move(marked).error();
    }
    on_commit(spec, made);
  }
  return {};
}

}  // namespace zorv
