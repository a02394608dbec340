#pragma once
// Push and pull between the project and a directory remote, and the
// copies of objects and spec heads they make.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/records/remote.hpp"

namespace zorv {

class Repository;

// Push and pull run under the remote's remote.lock (10 s); pull also
// holds zorv.lock (5 s) while it changes local state. Every file is copied
// under a temporary name and renamed into place, so an interrupted run
// leaves nothing half-written, and a rerun completes it. HEAD and spec
// heads move only forward; a diverged HEAD is refused after the copies.
// The copies of one run are made durable together. A push copies the
// project's objects as its store holds them; what a pull brings in is
// checked first.
Result<PushResult> push(const Repository& repo, std::string_view remote);

// A fast-forward also brings the working tree and the index to the new
// HEAD; it is refused, before anything is copied, while the working tree
// has unsealed changes.
Result<PullResult> pull(const Repository& repo, std::string_view remote);

// Copies the objects the destination lacks or holds damaged (content not
// hashing to its id); damaged source objects are not copied.
Result<std::uint64_t> sync_objects(const Repository& repo, const std::filesystem::path& source,
                                   const std::filesystem::path& destination);

// Moves each destination spec head forward to the source's when the
// source head descends from it (over the local seals) or the destination
// has none. Heads that diverged are left alone and reported in
// `diverged` (field "head") when it is given.
Result<std::uint64_t> sync_heads(const Repository& repo, const std::filesystem::path& source,
                                 const std::filesystem::path& destination,
                                 std::vector<SpecMergeConflict>* diverged = nullptr);

}  // namespace zorv
