#pragma once
// A workspace's move to a seal (a new seal, or a restore), which puts in
// place several files one by one: the seal's own file, HEAD, the index, the
// spec head and the spec record. Before the first of them lands, the move
// is named in the workspace's "move-pending" file; a process killed halfway
// leaves it behind, and the next writer under zorv.lock completes the move
// (or drops it when the seal's file never landed). Readers see the
// completed move meanwhile without writing anything.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/error.hpp"
#include "core/foundation/kill_point.hpp"
#include "core/foundation/lock.hpp"
#include "core/records/seal.hpp"
#include "core/records/spec.hpp"
#include "core/store/index.hpp"

namespace zorv {

class Repository;

// What follows HEAD and the index in a move.
enum class MoveFinish {
  Nothing,              // a seal without a spec
  SpecHead,             // a restore of a spec's seal: the spec head moves too
  SpecRecord,           // a spec seal: spec head, then the spec records the seal
  SpecRecordPathsOnly,  // the same for a path-list seal (status and claim stay)
};

struct PendingMove {
  std::string seal_id;
  std::optional<std::string> head_before;  // HEAD as it was when the move began
  MoveFinish finish = MoveFinish::Nothing;
};

// Names the move on stable storage; done before the move's first file lands.
Result<void> begin_move(const Repository& repo, const PendingMove& move);
// The move is complete: the file goes.
Result<void> end_move(const Repository& repo);

// The seal and tree of an interrupted move that still applies: the seal's
// file is in place and HEAD is either where the move began or at the seal.
struct MovedTo {
  Seal seal;
  MoveFinish finish = MoveFinish::Nothing;
  Index index;  // the seal's tree

  // The spec whose head the move puts at the seal, if any.
  std::optional<std::string> spec_head() const;
  // Whether the spec's record takes the seal in.
  bool records_in(std::string_view spec_id) const;
};
// Shared, unchanged while the move's file and HEAD stay as they are: the
// readers of one repository handle parse the seal and its tree once.
std::shared_ptr<const MovedTo> interrupted_move(const Repository& repo);
// What a repository handle keeps for interrupted_move, made with it.
std::shared_ptr<void> new_move_memo();

// HEAD, the index (when `current` differs from `target`) and, with
// `move_spec_head` for a seal of a spec, the spec head put at `seal`. A head
// file that already holds exactly the id is left as it is.
Result<void> put_moved_state(const Repository& repo, const Seal& seal, const Index& target,
                             const Index& current, bool move_spec_head);

// The spec as a seal of it leaves it: `sealed_by` gets the seal's id, the
// claim and status follow the seal unless `paths_only`. False, and the spec
// untouched, when it holds the seal's id already.
bool take_seal_into_spec(Spec& spec, const Seal& seal, bool paths_only);

// The spec's part of a spec seal: its head names the seal, `sealed_by` gets
// the seal's id (once), the claim and status follow the seal unless
// `paths_only`. Done already when `sealed_by` holds the id.
Result<void> record_seal_in_spec(const Repository& repo, const Seal& seal, bool paths_only);

// Under zorv.lock: completes an interrupted move of the active workspace,
// or drops it when its seal never landed or HEAD has moved on since.
Result<void> settle_interrupted_move(const Repository& repo);

// The same for a caller that does not hold zorv.lock: takes it (5 s) only
// when a move is pending.
Result<void> settle_pending_move(const Repository& repo);

// zorv.lock for a writer of HEAD, the index or the spec heads, with an
// interrupted move settled first.
Result<RepoLock> lock_for_writing(const Repository& repo, std::chrono::nanoseconds timeout);

}  // namespace zorv
