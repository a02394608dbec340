#pragma once
// Views of spec work shared by every convergence: the spec branches whose
// work the workspace HEAD lacks, the paths a list of seals changed, a file's
// text in a stored tree, which specs take part in a convergence, and the
// merged-heads file that keeps merged branch tips reachable.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/store/index.hpp"
#include "core/foundation/json_read.hpp"
#include "core/records/spec.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

class Repository;

// One spec branch (of any workspace) with seals the active HEAD chain lacks.
struct DivergedBranch {
  std::string spec_id;   // the head file's name
  std::string tip_seal;  // first 12 characters of the head's seal id
  std::uint64_t seal_count = 0;
  std::vector<std::string> agents;  // each once, first met first

  bool operator==(const DivergedBranch&) const = default;
};

// {"spec_id", "tip_seal", "seal_count", "agents"} in this order.
json::Json to_json(const DivergedBranch& branch);

// The spec branches of the active workspace, and of every other
// workspace, whose seals are not all reachable from the active workspace's
// HEAD, by spec id (bytewise). A head file whose name names no spec is
// skipped; with `warnings` given, a line naming one of the active
// workspace's is appended there.
Result<std::vector<DivergedBranch>> diverged_branches(const Repository& repo,
                                                      std::vector<std::string>* warnings = nullptr);

// Every path the seals changed, deletions included; the first seal that
// does not load is the error.
Result<std::set<std::string>> spec_modified_files(const Repository& repo,
                                                  const std::vector<std::string>& seal_ids);

// What each path's change by a spec's seals went from and to: the file
// before its first seal of it and as its last seal left it (none: the
// spec deleted it). A seal that does not load (collected) shows nothing.
using SpecChanges = std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>>;
SpecChanges spec_changes(const Repository& repo, const Spec& spec);

// Whether a spec takes part in a convergence: it has seals, is complete
// when that is required, is uncommitted, and was created after `since`.
// A genesis tree other than `bridge_tree` is allowed but leaves a
// "genesis_tree_mismatch" security event. Never fails.
bool spec_eligible_for_convergence(const Repository& repo, const Spec& spec,
                                   const std::optional<Timestamp>& since,
                                   const std::optional<std::string>& bridge_tree,
                                   bool require_complete);

// Appends the seal id to the active workspace's merged-heads file unless it
// is listed already; the file is replaced atomically.
Result<void> archive_merged_head(const Repository& repo, std::string_view seal_id);

// The converged-seals file of a workspace (workspaces/<name>/converged-seals,
// one seal id a line): the seals whose whole work an applied convergence
// took into that workspace's recorded state. A later convergence of the
// same work starts from there instead of merging it a second time. A
// missing file lists none.
Result<std::set<std::string>> converged_seals(const Repository& repo, std::string_view workspace);

// What the applied convergences left recorded at the paths of the work
// they took into a workspace (workspaces/<name>/converged-files, a JSON
// object from path to object id, null where they removed the file), the
// latest apply of a path winning. The seals of converged_seals count as
// taken in at a path only while the workspace still records this there: a
// restore, say, may have put back a version without the converged work. A
// missing or malformed file lists none, so the work is merged again.
using ConvergedFiles = std::map<std::string, std::optional<std::string>>;
Result<ConvergedFiles> converged_files(const Repository& repo, std::string_view workspace);

// Records an apply that took the whole work of `seal_ids` in: what
// `applied` (the index it saved) records at `paths`, the paths of that
// work, then the ids not listed yet; each file is replaced atomically. The
// paths go first, so an apply cut short in between vouches for nothing.
Result<void> record_converged_seals(const Repository& repo, std::string_view workspace,
                                    const std::vector<std::string>& seal_ids, const Index& applied,
                                    const std::set<std::string>& paths);

// The head names of a workspace's heads/ directory that name no spec (a
// lookup error of this kind) are skipped by the history walks.
bool names_no_spec(const ZorvError& error);

}  // namespace zorv
