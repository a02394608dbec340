#pragma once
// Seal-tree convergence: the files that several completed specs changed,
// merged straight from the trees of the specs' latest seals over the
// oldest spec's genesis tree. A run only stores the merged contents and a
// record of the run (and leaves that record in
// .zorv/convergence_v3_pending.json); materialising the report later
// writes the merged files and the index.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"
#include "core/repo/merge_step.hpp"
#include "core/records/spec.hpp"

namespace zorv {

class Repository;

// The merge of one file that more than one spec changed.
struct SealTreeMergeResult {
  std::string path;
  std::string base_hash;  // empty when the base tree has no such file
  // (spec id, the file's hash in that spec's latest tree or empty), in
  // merge order.
  std::vector<std::pair<std::string, std::string>> spec_versions;
  // Object id of the merged (or kept) content; empty when every spec that
  // changed the file deleted it.
  std::string merged_hash;
  double confidence = 1.0;  // 1.0 merged cleanly, 0.0 not
  bool clean = true;

  bool operator==(const SealTreeMergeResult&) const = default;
};

struct SealTreeConvergenceReport {
  std::vector<SealTreeMergeResult> merged_files;
  std::vector<PipelineEscalation> escalations;
  std::optional<std::string> convergence_seal_id;  // the stored run record
  bool is_clean = true;
  std::vector<std::string> specs_converged;
  // (path, merged object id or empty for a deletion), one per merged_files
  // entry: all that materialising reads.
  std::vector<std::pair<std::string, std::string>> shadow_results;

  bool operator==(const SealTreeConvergenceReport&) const = default;
};

// Members in field order; pairs as two-element arrays,
// convergence_seal_id null when absent.
json::Json to_json(const SealTreeMergeResult& record);
json::Json to_json(const SealTreeConvergenceReport& record);

// Merges, file by file, the versions of every path that more than one of
// the specs changed, oldest spec first (created_at, then id). A true
// conflict raises an escalation and keeps the text merged so far, whatever
// the strategy: no side's work is dropped silently. Stores the merged
// texts and the run record as objects and writes the pending record; the
// working tree and the index are not touched. Fewer than two specs with
// seals, or no contested file, gives the empty clean report naming the
// given ids.
Result<SealTreeConvergenceReport> converge_from_seal_trees(const Repository& repo,
                                                           const std::vector<std::string>& spec_ids,
                                                           ConvergenceStrategy strategy);

// The specs among `specs`, in their order, that a seal-tree convergence
// takes in: eligible for convergence with completion required, since the
// newest git-bridge seal when there is one.
std::vector<const Spec*> completed_specs_for_convergence(const Repository& repo,
                                                         const std::vector<Spec>& specs);

// Every spec, in list order, that a convergence would take in now: like
// completed_specs_for_convergence, but whatever its status.
Result<std::vector<Spec>> convergence_eligible_specs(const Repository& repo);

// converge_from_seal_trees (escalate) over completed_specs_for_convergence
// of every spec, in list order; with fewer than two of them the empty
// clean report naming those. A file is not merged again when the newest
// seal of every spec that changed it is one whose work an applied
// convergence took into the active workspace (converged_seals) and the
// workspace still records there what that convergence left
// (converged_files): its recorded state is the converged result.
Result<SealTreeConvergenceReport> finalize_convergence(const Repository& repo);

// Writes the report's merged files, byte for byte, into the work tree and
// their entries into the active workspace's index, under zorv.lock; a file
// every spec deleted is removed from both. A report with an
// escalation or an unclean file is refused (UnresolvedConflicts) before
// anything is read. Every path is checked before the first write: one that
// may not be written (PathTraversal), or a file with changes nobody sealed,
// refuses the whole write. The pending record is removed only when it is
// the record of this report and every one of its files was written.
Result<void> materialize_convergence(const Repository& repo,
                                     const SealTreeConvergenceReport& report);

}  // namespace zorv
