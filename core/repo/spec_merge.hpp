#pragma once
// Merging spec records between the project and a directory remote, field
// by field.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/timeutil.hpp"
#include "core/records/remote.hpp"

namespace zorv {

class Repository;
struct Seal;
class WriteBatch;

// Merges every spec file of `source_dir` into `dest_dir` field by field
// and writes each result atomically. Status, lifecycle and commit state
// merge as one: a withdrawal, lifecycle completion, reopen or commit made
// on either copy reaches the other; each lifecycle difference (and a
// reopen taken) is returned as a conflict, `local_value` being the
// destination's. A source file that is not a spec
// record named by its id ("<id>.json") is left out, with a warning naming
// it added to `skipped` when given. Takes no lock: a caller that writes
// into the local specs holds zorv.lock.
Result<std::pair<std::uint64_t, std::vector<SpecMergeConflict>>> merge_specs(
    const std::filesystem::path& source_dir, const std::filesystem::path& dest_dir,
    std::vector<std::string>* skipped = nullptr);

// Whether a seal id is one of the seals of a spec: (seal id, spec id).
using SealOfSpec = std::function<bool(const std::string&, const std::string&)>;

// Whether a tree id names a state the project can be shown to have been
// in by a given time.
using KnownTree = std::function<bool(const std::string& tree, Timestamp by)>;

// The trees a spec record from elsewhere may name as its genesis: the
// empty index's, and the tree of a seal, one of `arriving` or one held in
// the project, whose hashes and id hold, whose author checks (a seal
// anybody could have written is no evidence) and which was made by then:
// a genesis is the state a spec was created from, so a tree first sealed
// after the spec's creation (the work of another spec, say) is none. The
// seals held here are read only once a tree is asked for that the others
// do not answer. `arriving` must outlive the result.
KnownTree checked_seal_trees(const Repository& repo, std::vector<const Seal*> arriving);

// The same with the records to write added to `batch`, which the caller
// commits (with the other files of the same exchange). With `own`, a seal
// id the source lists in a spec's sealed_by that `own` does not find to be
// a seal of that spec is left out (and named in `skipped`): the last of
// those seals is the spec's work when its branch is merged, so a record
// from elsewhere may not make another spec's seal, or none, stand for it.
// With `known_tree`, a genesis_tree the source brings (a new spec, or one
// the destination's record lacks) that `known_tree` does not find is left
// out (and named): the oldest spec's genesis is the base of the merges of
// the specs' work, and a base chosen from outside (one side's version,
// say) would make the other side's change look like the only one. For the
// same reason an earlier created_at from the source is not taken for a
// spec whose genesis `known_tree` does not find by that time (named too).
Result<std::pair<std::uint64_t, std::vector<SpecMergeConflict>>> merge_specs(
    const std::filesystem::path& source_dir, const std::filesystem::path& dest_dir,
    WriteBatch& batch, std::vector<std::string>* skipped = nullptr, const SealOfSpec* own = nullptr,
    const KnownTree* known_tree = nullptr);

}  // namespace zorv
