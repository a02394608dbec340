#pragma once
// Commit proposals: created, accepted or rejected, and listed.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/records/proposal.hpp"

namespace zorv {

class Repository;

// Commit proposals under proposals/<id>.json. Ids are checked as one plain
// path component (InvalidInput) before a path is built from them.
//
// A pending proposal with id "prop-" + UTC "%Y%m%d-%H%M%S" ("-2", "-3" ...
// appended when that id is taken), created exclusively; older pending
// proposals sharing a spec id become superseded by it.
Result<Proposal> create_proposal(const Repository& repo, std::vector<std::string> spec_ids,
                                 std::string message, std::string proposed_by,
                                 std::string strategy);

// Pending to accepted (commit_hash empty until recorded) or rejected;
// other statuses are Other.
Result<Proposal> accept_proposal(const Repository& repo, std::string_view id);

Result<Proposal> reject_proposal(const Repository& repo, std::string_view id);

Result<void> update_proposal_hash(const Repository& repo, std::string_view id,
                                  std::string_view commit_hash);

// Other "proposal '<id>' not found" when absent; Other when malformed.
Result<Proposal> load_proposal(const Repository& repo, std::string_view id);

// Replaces proposals/<id>.json atomically, creating the directory.
Result<void> save_proposal(const std::filesystem::path& zorv_dir, const Proposal& proposal);

// Every parsable proposal, newest first.
Result<std::vector<Proposal>> list_proposals(const Repository& repo);

}  // namespace zorv
