#pragma once
// Committing the work of completed specs to git, shared by the finish
// command and the Python module: which changed paths a spec's commit
// stages, the per-spec commit run, and marking the committed specs.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/integrations/git_ops.hpp"
#include "core/repo/summary.hpp"
#include "core/records/spec.hpp"

namespace zorv {

class Repository;

// Finish commits main's whole tree: it refuses while a file there is as an
// uncommitted withdrawn (cancelled or archived) spec's seal on main's
// history last wrote it, or holds the change such a spec's seals made
// wherever they were made, also where a convergence rewrote the file
// around it since (taking it back out would change main's file), naming
// the files and specs. Work main no longer holds is no matter. With
// `incoming`, the versions a convergence is about to write (path to
// object id, none for a removal) are checked as main's.
using IncomingVersions = std::map<std::string, std::optional<std::string>>;
Result<void> refuse_withdrawn_work_in_main(const Repository& repo, const IncomingVersions& incoming = {});

// Complete and not yet committed.
bool is_finishable(const Spec& spec);

// What a spec's commit says about it: its completion summary when it has
// one, else its title.
const std::string& commit_line(const Spec& spec);
// The message of a commit of one spec: "<id>: <commit line>".
std::string spec_commit_message(const Spec& spec);

// The message followed by one "Zorv-Spec: <id>" trailer per spec: a finish
// interrupted between its commit and marking the specs finds the commit
// again by them.
std::string with_spec_trailers(std::string_view message, const std::vector<std::string>& ids);

// The specs, of those given, that a commit on HEAD's first-parent line
// (the newest 100) names in a Zorv-Spec trailer and that was made no
// earlier than the spec's completion, in the order given, each with the
// newest such commit id.
struct EarlierCommit {
  std::string spec_id;
  std::string commit;
};
Result<std::vector<EarlierCommit>> find_earlier_commits(const GitOps& git,
                                                        std::span<const Spec> specs);

// The paths the finished work may have changed, sorted and unique: every
// path a seal recorded (deletions included), every path changed since,
// and `extra`.
std::vector<std::string> finish_changed_paths(const SummaryOutput& summary,
                                              const std::vector<std::string>& extra = {});

// A file scope names directories and globs as well as files; git stages
// files, so the scope becomes the changed paths it covers, matched as the
// seal's scope check matches them, in the order of `changed`.
std::vector<std::string> expand_scope(const std::vector<std::string>& scope,
                                      const std::vector<std::string>& changed);

// The scope entries of the specs, in order.
std::vector<std::string> scope_of(std::span<const Spec> specs);

// The specs' own work: the paths their seals recorded and the changed
// paths their scopes cover, sorted and unique.
Result<std::vector<std::string>> specs_own_paths(const Repository& repo,
                                                 std::span<const Spec> specs,
                                                 const std::vector<std::string>& changed);

// Stages the paths (a tracked one gone from the work tree as a removal)
// and tells whether the index now differs from HEAD.
Result<bool> stage_paths(const GitOps& git, const std::vector<std::string>& paths);
Result<bool> stage_everything(const GitOps& git);
// Everything for a commit without a scope, except the changed paths that
// scoped commits still to come will take: staged here, their specs would
// find nothing left and stay uncommitted although their work is in git.
Result<bool> stage_rest(const GitOps& git, const std::vector<std::string>& changed,
                        const std::vector<std::string>& later_scopes);

struct MarkFailure {
  std::string spec_id;
  ZorvError error;
};

// Marks each spec committed with the commit; the specs that could not be
// marked, with the reason, in order.
std::vector<MarkFailure> mark_specs_committed(const Repository& repo,
                                              const std::vector<std::string>& spec_ids,
                                              const std::string& commit);

// Earliest completion first, specs without a completion time before all
// others; ties keep their order.
void sort_by_completion(std::vector<Spec>& specs);

enum class PerSpecStaging {
  // A scoped spec stages the changed paths its scope covers, a spec
  // without a scope the paths its seals recorded; the first spec without a
  // scope also takes the changes that no later spec claims.
  Shared,
  // Each spec stages only its own work (specs_own_paths), so nothing of
  // the specs left out of the run reaches a commit.
  OwnPaths,
};

struct SpecCommit {
  std::string commit;
  std::string message;                  // "<id>: <commit line>", without the trailer
  std::optional<ZorvError> mark_error;  // set when the spec stays unmarked
};

// A commit of a run that failed: the failure, the commits the run made
// before it ("<hash> (<ids>)"), which stay, and whose changes stay staged.
ZorvError commit_not_made(const ZorvError& why, const std::vector<std::string>& made,
                          std::string_view unmade);

// One commit per spec, in completion order; a spec that finds nothing
// staged is skipped. Each commit is reported as it is made; the first
// failure ends the run, and what was committed and marked before stays.
Result<void> commit_per_spec(const Repository& repo, const GitOps& git, std::vector<Spec> specs,
                             const std::vector<std::string>& changed, PerSpecStaging staging,
                             const std::function<void(const Spec&, const SpecCommit&)>& on_commit);

}  // namespace zorv
