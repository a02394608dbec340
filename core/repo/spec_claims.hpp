#pragma once
// What the seal path asks of every spec (its id, claimant and status),
// read through a cache keyed by each spec file's stat data, so that a seal
// does not parse every spec's list of seals, which grows with the history.
//
// As with the history cache, a record is used only when the file's stat
// data (size, modification and change times in nanoseconds, inode,
// device) still match and both times are older than the run that recorded
// it began and than the cache file itself; every other spec file is read
// and parsed as list_specs reads it. The cache is only ever a shortcut: a
// missing, unreadable or damaged file reads as empty, a failed write is
// dropped.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/records/spec.hpp"

namespace zorv {

class Repository;

struct SpecClaim {
  std::string id;
  std::optional<std::string> claimed_by;
  SpecStatus status = SpecStatus::Pending;
  bool withdrawn = false;  // lifecycle cancelled or archived
};

// The cache file of a state directory.
std::filesystem::path spec_claims_file(const std::filesystem::path& zorv_dir);

// The specs list_specs gives, in its order and with its failures, each
// cut to its claim.
Result<std::vector<SpecClaim>> list_spec_claims(const Repository& repo);

}  // namespace zorv
