// Changes of stored specs after their creation: field updates, the
// lifecycle table, cancel, completion, reopen, done and committed marks,
// orphan clean-up, the stale scan and workspace assignment.
//
// Every read-modify-write takes zorv.lock, the lock the seal holds while it
// appends to sealed_by, so no change is lost between processes. The bodies
// below run with the lock held and call only the lock-free spec helpers.

#include "core/repo/lifecycle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "core/foundation/fsutil.hpp"
#include "core/maintenance/gc.hpp"
#include "core/foundation/lock.hpp"
#include "core/repo.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/history.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/seal_intent.hpp"
#include "core/repo/seal_tree.hpp"
#include "core/repo/specs.hpp"
#include "core/store/security.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

namespace {

constexpr auto kLockTimeout = std::chrono::seconds(5);

// A seal cut short before its spec record is completed first, so the
// update builds on the record the seal left.
Result<RepoLock> lock_repo(const Repository& repo) { return lock_for_writing(repo, kLockTimeout); }

// The table of lifecycle moves that apply_transition enforces. A state never leads to itself, so
// repeating a move is refused, and nothing leaves Archived. Cancelled leads only to Archived here;
// reopen_spec is the one path that sets Active without asking this table.
bool transition_allowed(LifecycleState from, LifecycleState to) {
  using L = LifecycleState;
  switch (from) {
    case L::Active: return to == L::Stale || to == L::Completed || to == L::Cancelled;
    case L::Stale: return to == L::Active || to == L::Cancelled;
    case L::Completed: return to == L::Active || to == L::Archived;
    case L::Cancelled: return to == L::Archived;
    case L::Archived: return false;
  }
  // Each case above returns, so this is reached only by a value outside the enumerators. With no
  // default label, compilers that check switches can point out a newly added state that has no
  // row.
  return false;
}

// Terminal here means that cancel and complete refuse the spec, not that it can never move: the
// table still lets Completed go to Active or Archived, and Cancelled to Archived.
bool is_terminal(LifecycleState state) {
  return state == LifecycleState::Completed || state == LifecycleState::Cancelled ||
         state == LifecycleState::Archived;
}

ZorvError lifecycle_error(std::string text) {
  return ZorvError(ErrorKind::InvalidLifecycleTransition, std::move(text));
}

// The transition of a loaded spec; the caller holds the lock.
Result<void> apply_transition(const fs::path& zorv_dir, Spec spec, LifecycleState target) {
  // The check comes before any change, so a refused move writes nothing. The spec is a by-value
  // copy, and a caller that needs the new state has to load it again.
  if (!transition_allowed(spec.lifecycle_state, target)) {
    return fail(lifecycle_error(fmt::format("spec '{}': {} → {} is not a legal transition",
                                            spec.id, display_name(spec.lifecycle_state),
                                            display_name(target))));
  }
  spec.lifecycle_state = target;
  spec.updated_at = now_utc();
  return save_spec(zorv_dir, spec);
}

// Needs zorv.lock held by the caller. Keeping the lock out of this body lets
// archive_orphaned_specs cancel many specs under a single lock, while cancel_spec wraps it for
// one.
Result<void> cancel_locked(const Repository& repo, std::string_view reference) {
  ZORV_TRY(Spec spec, resolve_spec(repo, reference));
  // The table would refuse these states too; testing them first gives a message that says why.
  // Only Active and Stale get past, and both may move to Cancelled.
  if (is_terminal(spec.lifecycle_state)) {
    return fail(lifecycle_error(fmt::format("spec '{}': cannot cancel from {} (already terminal)",
                                            reference, display_name(spec.lifecycle_state))));
  }
  return apply_transition(repo.state_dir(), std::move(spec), LifecycleState::Cancelled);
}

// A workspace name becomes one directory name under workspaces/.
bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL byte in the set; built from the bare literal, the view
  // would end before it. So "a/b" and a name with an embedded NUL are refused, while "a..b"
  // passes, since only the whole names "." and ".." are special.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// True when config.toml sets [convergence] trigger = "deferred" exactly.
bool completion_convergence_deferred(const fs::path& zorv_dir) {
  auto text = read_record_text(zorv_dir / "config.toml", kSettingsFileLimit);
  // An unreadable settings file counts as not deferred, so convergence runs by default.
  if (!text) return false;
  try {
    const toml::table table = toml::parse(*text);
    // A missing table or key, or a value that is not a string, gives an empty optional here
    // instead of an exception, and so also counts as not deferred.
    const auto trigger = table["convergence"]["trigger"].value<std::string>();
    return trigger && *trigger == "deferred";
  } catch (const std::exception&) {
    // Text that is not valid TOML ends here, with the same answer as a missing setting.
    return false;
  }
}

// Converges the completed specs that share a changed path with `id`. Every
// failure ends it quietly: the spec is already marked done.
void run_completion_convergence(const Repository& repo, const std::string& id) {
  auto specs = list_specs(repo);
  if (!specs) return;
  // These pointers refer to elements of specs, which must stay alive and unchanged until the
  // function ends.
  const std::vector<const Spec*> eligible = completed_specs_for_convergence(repo, *specs);
  // Convergence needs a partner: with fewer than two eligible specs there is nothing to compare.
  if (eligible.size() < 2) return;
  auto self = std::find_if(eligible.begin(), eligible.end(),
                           [&](const Spec* spec) { return spec->id == id; });
  // The spec just completed need not be among the eligible ones; without it there is no set of
  // paths to compare against.
  if (self == eligible.end()) return;

  auto own = spec_modified_files(repo, (*self)->sealed_by);
  if (!own) return;
  std::vector<std::string> participants{id};
  for (const Spec* spec : eligible) {
    if (spec == *self) continue;
    auto theirs = spec_modified_files(repo, spec->sealed_by);
    // One spec whose files cannot be read ends the whole run, so convergence never goes ahead with
    // an incomplete list of participants.
    if (!theirs) return;
    const auto shared = [&](const std::string& path) { return own->contains(path); };
    // Overlap is measured against the completed spec only, not from partner to partner. If it
    // changed a.cpp and b.cpp, a spec that changed b.cpp and c.cpp joins, but one that changed
    // only c.cpp stays out.
    if (std::ranges::any_of(*theirs, shared)) participants.push_back(spec->id);
  }
  if (participants.size() < 2) return;

  const SecurityEventLogger log(repo.state_dir());
  auto report = converge_from_seal_trees(repo, participants, ConvergenceStrategy::Escalate);
  // From here on the outcome is logged, success or failure; the earlier returns leave no event.
  if (!report) {
    discard_result(log.emit_convergence_event_with_agent(
                       "completion_convergence_error", Severity::Warning,
                       fmt::format("Convergence failed after spec '{}' completed: {}", id,
                                   report.error().message()),
                       std::nullopt),
                   kBestEffortLog);
    return;
  }
  discard_result(
      log.emit_convergence_event_with_agent(
          "completion_convergence", report->is_clean ? Severity::Info : Severity::Warning,
          fmt::format("Spec '{}' completed, convergence fired: {} files merged, {} escalations, "
                      "clean={}",
                      id, report->merged_files.size(), report->escalations.size(),
                      report->is_clean ? "true" : "false"),
          std::nullopt),
      kBestEffortLog);
}

}  // namespace

// An argument without a value leaves its field alone, while an empty list is a value and clears
// the field. The spec returned is the one that was saved.
Result<Spec> update_spec(const Repository& repo, std::string_view reference,
                         std::optional<SpecStatus> status,
                         std::optional<std::vector<std::string>> depends_on,
                         std::optional<std::vector<std::string>> file_scope,
                         std::optional<std::vector<std::string>> acceptance_criteria,
                         std::optional<std::vector<std::string>> design_notes,
                         std::optional<std::vector<std::string>> tech_stack) {
  Spec spec;
  {
    // The inner block bounds the lock: it is released before check_all_specs_complete runs. The
    // spec is declared outside so that it outlives the block.
    ZORV_TRY(RepoLock lock, lock_repo(repo));
    ZORV_TRY(spec, resolve_spec(repo, reference));
    // Setting "complete" is marking done by another road, with its refusal.
    if (status == SpecStatus::Complete) ZORV_TRY_VOID(check_spec_can_be_done(spec));
    if (status) spec.status = *status;
    if (depends_on) spec.depends_on = std::move(*depends_on);
    if (file_scope) spec.file_scope = std::move(*file_scope);
    if (acceptance_criteria) spec.acceptance_criteria = std::move(*acceptance_criteria);
    if (design_notes) spec.design_notes = std::move(*design_notes);
    if (tech_stack) spec.tech_stack = std::move(*tech_stack);
    spec.updated_at = now_utc();
    ZORV_TRY_VOID(save_spec(repo.state_dir(), spec));
  }
  // This tests the resulting status, not the argument, so editing another field of a spec that is
  // already complete runs the check as well.
  if (spec.status == SpecStatus::Complete) check_all_specs_complete(repo);
  return spec;
}

// Only the lifecycle table decides here; the spec's status is not looked at. Use complete_spec
// where the status must be complete first.
Result<void> transition_spec_lifecycle(const Repository& repo, std::string_view id,
                                       LifecycleState target) {
  ZORV_TRY(RepoLock lock, lock_repo(repo));
  ZORV_TRY(Spec spec, load_spec_exact(repo, id));
  return apply_transition(repo.state_dir(), std::move(spec), target);
}

Result<void> cancel_spec(const Repository& repo, std::string_view reference) {
  ZORV_TRY(RepoLock lock, lock_repo(repo));
  return cancel_locked(repo, reference);
}

// Status and lifecycle state are separate fields: the status must already be Complete, and this
// call then moves only the lifecycle state.
Result<void> complete_spec(const Repository& repo, std::string_view id) {
  ZORV_TRY(RepoLock lock, lock_repo(repo));
  ZORV_TRY(Spec spec, load_spec_exact(repo, id));
  if (spec.status != SpecStatus::Complete) {
    return fail(lifecycle_error(
        fmt::format("spec '{}': status must be 'complete' before lifecycle completion (current: {})",
                    spec.id, display_name(spec.status))));
  }
  // Active and Stale remain after this check, but the table lets only Active go on to Completed. A
  // Stale spec is therefore refused by apply_transition and has to become Active first.
  if (is_terminal(spec.lifecycle_state)) {
    return fail(lifecycle_error(fmt::format("spec '{}': cannot complete from {}", spec.id,
                                            display_name(spec.lifecycle_state))));
  }
  return apply_transition(repo.state_dir(), std::move(spec), LifecycleState::Completed);
}

// Both checks come before any field is touched, so a refused reopen leaves the stored spec as it
// was.
Result<void> reopen_spec(const Repository& repo, std::string_view reference) {
  ZORV_TRY(RepoLock lock, lock_repo(repo));
  ZORV_TRY(Spec spec, resolve_spec(repo, reference));
  if (spec.status != SpecStatus::Complete) {
    return fail(lifecycle_error(
        fmt::format("spec '{}': can only reopen completed specs (current status: {})", reference,
                    display_name(spec.status))));
  }
  if (spec.commit_state != CommitState::Uncommitted) {
    return fail(lifecycle_error(
        fmt::format("spec '{}': cannot reopen a committed spec (commit_state: {})", reference,
                    display_name(spec.commit_state))));
  }
  spec.status = SpecStatus::InProgress;
  // Set directly, not through apply_transition: the table has no way from Cancelled or Archived to
  // Active, yet a complete, uncommitted spec in such a state may be reopened.
  spec.lifecycle_state = LifecycleState::Active;
  // The completion and commit marks are cleared to agree with the in-progress status. The
  // completion summary stays until mark_spec_done next replaces it.
  spec.completed_at.reset();
  spec.commit_hash.reset();
  spec.committed_at.reset();
  spec.updated_at = now_utc();
  return save_spec(repo.state_dir(), spec);
}

// Reads only the spec it is given and takes no lock, so callers pass one loaded under zorv.lock.
// Its choice of advice mirrors the two checks in reopen_spec; change them together, or the message
// may suggest a command that is refused.
Result<void> check_spec_can_be_done(const Spec& spec) {
  if (!is_withdrawn(spec.lifecycle_state)) return {};
  // Only a complete, uncommitted spec reopens; any other needs a new spec.
  const bool reopens = spec.status == SpecStatus::Complete &&
                       spec.commit_state == CommitState::Uncommitted;
  return fail(lifecycle_error(fmt::format(
      "spec '{}' is {}: its work is withdrawn and cannot be marked done — {}",
      spec.id, display_name(spec.lifecycle_state),
      reopens ? fmt::format("reopen it with `zorv spec reopen {}` to take it up again", spec.id)
              : std::string("add a new spec with `zorv spec add` for work that goes on"))));
}

Result<Spec> mark_spec_done(const Repository& repo, std::string_view reference,
                            const std::optional<std::string>& completion_summary) {
  Spec spec;
  {
    ZORV_TRY(RepoLock lock, lock_repo(repo));
    ZORV_TRY(spec, resolve_spec(repo, reference));
    ZORV_TRY_VOID(check_spec_can_be_done(spec));
    // Marking a complete spec again is not an error. Without a summary nothing is written; with
    // one, only the summary and updated_at change, so completed_at keeps the first time. Both
    // returns leave the function, so convergence does not run again.
    if (spec.status == SpecStatus::Complete) {
      if (!completion_summary) return spec;
      spec.completion_summary = completion_summary;
      spec.updated_at = now_utc();
      ZORV_TRY_VOID(save_spec(repo.state_dir(), spec));
      return spec;
    }
    // One reading of the clock serves both fields, so completed_at and updated_at are equal after
    // the first completion.
    const Timestamp now = now_utc();
    spec.status = SpecStatus::Complete;
    // Assigned even when no summary was given, so one left from before a reopen does not carry
    // over.
    spec.completion_summary = completion_summary;
    spec.completed_at = now;
    spec.updated_at = now;
    ZORV_TRY_VOID(save_spec(repo.state_dir(), spec));
  }
  // Convergence takes zorv.lock itself, so it runs after the release.
  if (!completion_convergence_deferred(repo.state_dir())) run_completion_convergence(repo, spec.id);
  return spec;
}

// Keeps only the seals of spec_log whose spec_id equals the given text exactly, in their existing
// order. Pass the full id, since no reference is resolved for the comparison.
Result<std::vector<Seal>> spec_own_seals(const Repository& repo, std::string_view id) {
  ZORV_TRY(std::vector<Seal> seals, spec_log(repo, id));
  std::erase_if(seals, [&](const Seal& s) { return s.spec_id != id; });
  return seals;
}

// Once this is saved, reopen_spec refuses the spec. A second call is accepted and replaces the
// hash and the commit time.
Result<Spec> mark_spec_committed(const Repository& repo, std::string_view id,
                                 std::string_view commit_hash) {
  ZORV_TRY(RepoLock lock, lock_repo(repo));
  ZORV_TRY(Spec spec, repo.load_spec(id));
  if (spec.status != SpecStatus::Complete) {
    return fail(ZorvError::other(
        fmt::format("spec '{}' is not complete, cannot mark as committed", spec.id)));
  }
  const Timestamp now = now_utc();
  spec.commit_state = CommitState::Committed;
  spec.commit_hash = std::string(commit_hash);
  spec.committed_at = now;
  spec.updated_at = now;
  ZORV_TRY_VOID(save_spec(repo.state_dir(), spec));
  return spec;
}

// The specs end up Cancelled, not Archived, and the ids returned are those this call changed. One
// lock covers both the listing and the updates, so no other writer that takes it can seal or claim
// a spec in between.
Result<std::vector<std::string>> archive_orphaned_specs(const Repository& repo) {
  ZORV_TRY(RepoLock lock, lock_repo(repo));
  ZORV_TRY(std::vector<Spec> specs, list_specs(repo));
  std::vector<std::string> cancelled;
  for (const Spec& spec : specs) {
    // An orphan is pending, has no seals and is claimed by no one; failing one of these is enough
    // to be left alone.
    if (spec.status != SpecStatus::Pending || !spec.sealed_by.empty() || spec.claimed_by) continue;
    // A refusal or failed save skips that spec and the loop goes on. Cancelling leaves the status
    // Pending, so a later run meets the same spec again, is refused as already terminal, and does
    // not list it twice.
    if (cancel_locked(repo, spec.id)) cancelled.push_back(spec.id);
  }
  return cancelled;
}

// Only reports: it takes no lock and moves no spec to Stale. Each pair holds a spec's id and its
// idle time in seconds.
Result<std::vector<std::pair<std::string, std::uint64_t>>> scan_stale_specs(
    const Repository& repo, const GcConfig& gc_config) {
  ZORV_TRY(std::vector<Spec> specs, list_specs(repo));
  return stale_specs_of(specs, gc_config);
}

std::vector<std::pair<std::string, std::uint64_t>> stale_specs_of(std::span<const Spec> specs,
                                                                  const GcConfig& gc_config) {
  // Read once, so all specs are measured against the same moment.
  const Timestamp now = now_utc();
  std::vector<std::pair<std::string, std::uint64_t>> stale;
  for (const Spec& spec : specs) {
    if (spec.lifecycle_state != LifecycleState::Active) continue;
    // Idle time stays zero when the last activity lies at or after now, as after a clock change;
    // casting a negative difference to unsigned would give a huge value and list the spec as
    // stale.
    std::uint64_t idle = 0;
    if (spec.last_activity < now) {
      idle = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(now - spec.last_activity).count());
    }
    // The limit itself counts as stale. Fractions of a second are dropped first, so with a limit
    // of 3600, 3599.9 seconds becomes 3599 and is not listed, while 3600 is. A limit of 0 lists
    // every Active spec.
    if (idle >= gc_config.specs.stale_timeout_secs) stale.emplace_back(spec.id, idle);
  }
  return stale;
}

Result<void> assign_spec_to_workspace(const Repository& repo, std::string_view id,
                                      std::string_view workspace) {
  // The name is checked before it is joined to the path; otherwise ".." would name the state
  // directory itself, which exists, and be accepted.
  if (!is_plain_component(workspace) || !path_exists(repo.state_dir() / "workspaces" / workspace)) {
    return fail(ZorvError::invalid_input(fmt::format("workspace '{}' does not exist", workspace)));
  }
  ZORV_TRY(RepoLock lock, lock_repo(repo));
  ZORV_TRY(Spec spec, repo.load_spec(id));
  spec.workspace = std::string(workspace);
  return save_spec(repo.state_dir(), spec);
}

// A spec without a workspace is saved again unchanged, and the call succeeds.
Result<void> unassign_spec_from_workspace(const Repository& repo, std::string_view reference) {
  ZORV_TRY(RepoLock lock, lock_repo(repo));
  ZORV_TRY(Spec spec, resolve_spec(repo, reference));
  spec.workspace.reset();
  return save_spec(repo.state_dir(), spec);
}

}  // namespace zorv
