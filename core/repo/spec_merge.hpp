#pragma once
// Merging spec records between the project and a directory remote, field
// by field.

#include <cstdint>
#include <filesystem>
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

// The same with the records to write added to `batch`, which the caller
// commits (with the other files of the same exchange).
Result<std::pair<std::uint64_t, std::vector<SpecMergeConflict>>> merge_specs(
    const std::filesystem::path& source_dir, const std::filesystem::path& dest_dir,
    WriteBatch& batch, std::vector<std::string>* skipped = nullptr);

}  // namespace zorv
