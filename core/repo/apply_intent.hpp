#pragma once
// An applied convergence writes many work-tree files one by one, then
// records the merge (a seal, or the index) and then moves spec heads and
// its records. Before its first file is written the whole apply is named
// in the workspace's "apply-pending" file: each file's content before and
// after, the tree the apply leaves and what follows the record. A process
// killed halfway leaves it behind; the next writer under zorv.lock then
// puts the files back when the merge was never recorded (a half-merged
// tree is never sealed as the merge), or completes what followed when it
// was.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/error.hpp"

namespace zorv {

class Repository;
struct Index;

// One file the apply changes: its content's object id before and after
// (none where there is no file), and for a file removed, the target of the
// symbolic link the apply puts in its place.
struct AppliedFile {
  std::string path;
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::optional<std::string> link = std::nullopt;
};

// A spec head the apply moves: to `to`, or to the seal the apply recorded
// (the workspace HEAD after it) when `to` is none.
struct SpecHeadMove {
  std::string spec_id;
  std::optional<std::string> to;
};

// What follows the record of the merge. Each step is idempotent, so a
// completion that is itself cut short can be run again.
struct ApplyTail {
  // Recorded as taken into the workspace with the paths of their work.
  std::vector<std::string> converged_seals = {};
  std::set<std::string> converged_paths = {};
  // The seal the apply made is taken in too, unless HEAD is still this.
  std::optional<std::string> head_taken_in_unless = {};
  // HEAD when the apply made no seal and there is no HEAD.
  std::optional<std::string> head_fallback = {};
  std::vector<SpecHeadMove> spec_heads = {};
  // A spec whose head follows HEAD when it differs.
  std::optional<std::string> spec_follows_head = {};
  bool converged_at = false;       // convergence_state.json gets the time
  bool summary = false;            // the all-specs-complete summary is tried
  // The pending seal-tree record goes while it holds the bytes of this
  // object id (the record the apply materialised, not a later one).
  std::optional<std::string> drop_seal_tree_pending = {};
};

struct ApplyIntent {
  std::string operation;  // as the refusals name it
  std::string target_tree = {};  // object id of the index the apply leaves
  std::vector<AppliedFile> files = {};
  ApplyTail tail = {};
};

// Names the apply on stable storage; `target` is the index it leaves,
// whose tree object this stores.
Result<void> begin_apply(const Repository& repo, ApplyIntent intent, const Index& target);

// After the merge is recorded: runs the named apply's tail and removes the
// file. Nothing to do when none is named. `held`, the index the caller gave
// begin_apply and still holds, stands in for reading its tree back.
Result<void> finish_apply(const Repository& repo, const Index* held = nullptr);

// Under zorv.lock: puts back or completes an interrupted apply of the
// active workspace.
Result<void> settle_interrupted_apply(const Repository& repo);

bool apply_pending(const Repository& repo);

}  // namespace zorv
