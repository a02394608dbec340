#pragma once
// Noticing parallel spec work that collides: the files that several active
// specs changed to different contents, and the convergence that a seal may
// start when there are any.

#include <string>
#include <utility>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/records/seal.hpp"

namespace zorv {

class Repository;

// One file that several active specs changed differently.
struct OverlapDetail {
  std::string path;  // relative to the project root, as the seals record it
  // (spec id, content id of the file in that spec's latest tree), in the
  // order of the spec list.
  std::vector<std::pair<std::string, std::string>> versions;

  bool operator==(const OverlapDetail&) const = default;
};

// The overlaps of one detection run.
struct OverlapSet {
  std::vector<std::string> files;      // the details' paths, in their order
  std::vector<std::string> specs;      // every spec of some detail, once, bytewise ascending
  std::vector<OverlapDetail> details;  // by path, bytewise ascending

  bool operator==(const OverlapSet&) const = default;
};

// The files that two or more active specs changed to different contents,
// judged by each spec's latest seal: at most one set, none when nothing
// overlaps. A spec is active when it has seals and is not complete, or
// completed after the last converge-all that applied (any completed one
// when there was none). Only reads; no lock.
Result<std::vector<OverlapSet>> detect_same_directory_overlaps(const Repository& repo);

// With overlaps, converge-all with the escalate strategy, applied, and its
// outcome condensed; the default result (nothing attempted) without any or
// when detection fails. Never fails: a converge-all that fails or refuses
// to apply is reported in the message. Takes zorv.lock through
// converge-all, so the caller must not hold it.
SealConvergenceResult try_post_seal_convergence(const Repository& repo);

}  // namespace zorv
