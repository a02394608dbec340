#pragma once
// Changes of stored specs after their creation: field updates, lifecycle
// moves, completion, commit marks, orphan clean-up, the stale scan and
// workspace assignment.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/records/seal.hpp"
#include "core/records/spec.hpp"

namespace zorv {

class Repository;
struct GcConfig;

// Changes of stored specs. Every read-modify-write of a spec file below
// runs under zorv.lock (5 s), like the seal's own spec update, so
// concurrent changes and seals never drop each other's fields; none of
// them may be called while this process holds the lock.
//
// Sets the given status and replaces each given list; updated_at now.
// A status of complete then runs the all-specs-complete check.
Result<Spec> update_spec(const Repository& repo, std::string_view reference,
                         std::optional<SpecStatus> status,
                         std::optional<std::vector<std::string>> depends_on,
                         std::optional<std::vector<std::string>> file_scope,
                         std::optional<std::vector<std::string>> acceptance_criteria,
                         std::optional<std::vector<std::string>> design_notes,
                         std::optional<std::vector<std::string>> tech_stack);

// Moves the spec (exact id) along the lifecycle table; a move the table
// does not allow is InvalidLifecycleTransition.
Result<void> transition_spec_lifecycle(const Repository& repo, std::string_view id,
                                       LifecycleState target);

// Lifecycle to cancelled, unless already completed, cancelled or archived.
Result<void> cancel_spec(const Repository& repo, std::string_view reference);

// Lifecycle to completed for a spec (exact id) whose status is complete.
Result<void> complete_spec(const Repository& repo, std::string_view id);

// A complete, uncommitted spec back to in-progress and active, its
// completion and commit times cleared.
Result<void> reopen_spec(const Repository& repo, std::string_view reference);

// InvalidLifecycleTransition for a withdrawn (cancelled or archived) spec:
// its work is not to be declared done, and so never committed by finish.
Result<void> check_spec_can_be_done(const Spec& spec);

// Refused for a withdrawn spec (check_spec_can_be_done). Status complete with the summary and completed_at; an already complete
// spec only takes a new summary. Afterwards, unless config.toml defers it,
// the completed specs sharing files with this one are converged; nothing
// after the save can make this fail.
Result<Spec> mark_spec_done(const Repository& repo, std::string_view reference,
                            const std::optional<std::string>& completion_summary);

// Commit state committed with the hash; Other unless the spec is complete.
Result<Spec> mark_spec_committed(const Repository& repo, std::string_view id,
                                 std::string_view commit_hash);

// The seals made for the spec (exact id), newest first: its history from
// its head runs on through the seals it shares with HEAD, which are not
// its own.
Result<std::vector<Seal>> spec_own_seals(const Repository& repo, std::string_view id);

// Cancels every pending spec without seals and without claimant; the ids
// actually cancelled, in id order.
Result<std::vector<std::string>> archive_orphaned_specs(const Repository& repo);

// (id, idle seconds) of every active spec idle for at least the
// configuration's stale time-out, in id order. Changes nothing.
Result<std::vector<std::pair<std::string, std::uint64_t>>> scan_stale_specs(
    const Repository& repo, const GcConfig& gc_config);
// The same over specs already listed (in id order).
std::vector<std::pair<std::string, std::uint64_t>> stale_specs_of(std::span<const Spec> specs,
                                                                  const GcConfig& gc_config);

// Records the workspace on the spec (exact id); the workspace name must be
// one plain path component with a state directory (InvalidInput).
Result<void> assign_spec_to_workspace(const Repository& repo, std::string_view id,
                                      std::string_view workspace);

Result<void> unassign_spec_from_workspace(const Repository& repo, std::string_view reference);

}  // namespace zorv
