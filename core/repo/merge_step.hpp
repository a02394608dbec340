#pragma once
// One merge step of a multi-spec convergence: a spec branch (the right
// side) merged file by file into the accumulated result (the left side),
// through the trivial cases, the convergence pipeline, the rule-based
// resolver and then the run's fallback strategy. The step changes only the
// run's in-memory state; writing it out is the caller's business.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/convergence/pipeline.hpp"
#include "core/convergence/report.hpp"
#include "core/foundation/error.hpp"
#include "core/repo/settlements.hpp"
#include "core/store/index.hpp"

namespace zorv {

class Repository;

// What stays in conflict receives: 0 manual, 1 most-recent, 2 orchestrator,
// 3 escalate.
enum class ConvergenceStrategy : std::uint8_t {
  Manual = 0,
  MostRecent = 1,
  Orchestrator = 2,
  Escalate = 3,
};

// "manual", "most-recent", "orchestrator" or "escalate".
std::string strategy_name(ConvergenceStrategy strategy);
// The strategy of one of those names, compared exactly; nothing for any
// other text.
std::optional<ConvergenceStrategy> strategy_from_name(std::string_view name);
// The refusal of a name strategy_from_name does not know, listing the
// names to use.
ZorvError unknown_strategy(std::string_view name);

// A file's versions by path; a path missing from a map is a file the
// version does not have (a deletion, when another version has it).
using FileVersions = std::map<std::string, std::string>;

// The files of one stored tree, each read on first use: a merge needs few
// of a big tree's files. Each is its bytes as sealed; a file that cannot be
// read counts as missing.
class LazyTreeFiles {
 public:
  LazyTreeFiles() = default;
  LazyTreeFiles(const Repository& repo, Index index) : repo_(&repo), index_(std::move(index)) {}

  const Index& index() const { return index_; }
  // Null when the tree has no readable file at `path`.
  const std::string* find(const std::string& path) const;

 private:
  const Repository* repo_ = nullptr;
  Index index_;
  mutable std::map<std::string, std::optional<std::string>> read_;
};

// The state of one run, shared by its steps.
struct CrossFileMemo;

struct MergeRun {
  MergeRun(const Repository& repo, std::string base_spec, ConvergenceStrategy strategy,
           const ConvergencePipeline& pipeline)
      : repo(repo), base_spec(std::move(base_spec)), strategy(strategy), pipeline(pipeline) {}

  const Repository& repo;
  std::string base_spec;  // the left side's name in every record
  ConvergenceStrategy strategy;
  const ConvergencePipeline& pipeline;

  LazyTreeFiles base_files;   // the common base of every three-way merge
  // False when the base is no sealed tree (a spec's genesis tree, or none
  // found): a file it lacks may have existed unrecorded, so one that both
  // sides hold is never merged against nothing (which could only join the
  // two versions whole).
  bool base_lists_every_file = true;
  FileVersions merged_files;  // the accumulated result
  // Paths changed on the left side so far.
  std::set<std::string> changed_paths;
  // Paths whose text in merged_files a step or the tidy step set or removed:
  // the only paths an apply writes.
  std::set<std::string> written_paths;
  // Paths whose text a line merge of this run composed: the only ones the
  // tidy step may touch. A file taken whole stays as its side sealed it.
  std::set<std::string> composed_paths;
  // (spec id, the seal the step merged), one per step that read its tree.
  std::vector<std::pair<std::string, std::string>> merged_specs;
  // The spec head each merged spec had when the step read it, so an apply
  // can tell that no seal landed since.
  std::map<std::string, std::optional<std::string>> observed_heads;

  // The conflicts people settled with `zorv resolve`, and the active
  // workspace's index they are read against.
  std::vector<Settlement> settlements;
  Index recorded;
  // Each path a settlement decided, with the object id of the file resolve
  // wrote there: an apply may replace that file although it is not sealed.
  std::map<std::string, std::string> settled_files;
  // The specs whose work each path's accumulated text holds, and each
  // spec's description ("spec <id> '<title>' by <agents>").
  std::map<std::string, std::vector<std::string>> path_specs;
  std::map<std::string, std::string> work_labels;

  // What the steps read of each code file version, for names taken away
  // in one file and used in another.
  std::shared_ptr<CrossFileMemo> cross_file_memo;
  std::vector<FileDecision> file_decisions;
  std::vector<TraceabilityReport> traceability_reports;
  std::vector<PipelineEscalation> escalations;
  std::vector<std::string> warnings;
  std::uint64_t total_resolutions = 0;
  std::uint64_t total_auto_merged = 0;
  std::uint64_t total_conflicts = 0;
  bool clean = true;
  bool degraded = false;
  std::vector<MergeStepResult> steps;
};

// Merges the spec `right_spec` into the run. On success the step's record is
// appended to run.steps; an error text means the right side could not be
// loaded (the caller records the failed step).
std::optional<std::string> merge_step(MergeRun& run, const std::string& right_spec);

// The record of a step that ended with `error`.
MergeStepResult failed_step(const MergeRun& run, const std::string& right_spec, std::string error);

// "\n" characters, plus one for a last line without a line break.
std::uint64_t line_count(std::string_view text);

// The stacking guard: false when the merged text has more than twice the
// lines of both inputs together (inputs of 20 lines or more only).
bool merge_output_sane(std::string_view left, std::string_view right, std::string_view merged);

// The bytes of every file of the stored tree `tree`, or only of those at
// `only` when given (a path that cannot be read is left out).
Result<FileVersions> tree_files(const Repository& repo, std::string_view tree,
                                const std::set<std::string>* only = nullptr);

}  // namespace zorv
