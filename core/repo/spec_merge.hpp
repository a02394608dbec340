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
#include "core/records/remote.hpp"

namespace zorv {

class WriteBatch;

// Merges every spec file of `source_dir` into `dest_dir` field by field
// and writes each result atomically. A source file that is not a spec
// record named by its id ("<id>.json") is left out, with a warning naming
// it added to `skipped` when given. Takes no lock: a caller that writes
// into the local specs holds zorv.lock.
Result<std::pair<std::uint64_t, std::vector<SpecMergeConflict>>> merge_specs(
    const std::filesystem::path& source_dir, const std::filesystem::path& dest_dir,
    std::vector<std::string>* skipped = nullptr);

// Whether a seal id is one of the seals of a spec: (seal id, spec id).
using SealOfSpec = std::function<bool(const std::string&, const std::string&)>;

// The same with the records to write added to `batch`, which the caller
// commits (with the other files of the same exchange). With `own`, a seal
// id the source lists in a spec's sealed_by that `own` does not find to be
// a seal of that spec is left out (and named in `skipped`): the last of
// those seals is the spec's work when its branch is merged, so a record
// from elsewhere may not make another spec's seal, or none, stand for it.
Result<std::pair<std::uint64_t, std::vector<SpecMergeConflict>>> merge_specs(
    const std::filesystem::path& source_dir, const std::filesystem::path& dest_dir,
    WriteBatch& batch, std::vector<std::string>* skipped = nullptr, const SealOfSpec* own = nullptr);

}  // namespace zorv
