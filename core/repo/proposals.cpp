// Commit proposals: creation with superseding, accept, reject, the commit
// hash and the listing.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/records/proposal.hpp"
#include "core/repo.hpp"
#include "core/repo/proposals.hpp"
#include "core/repo/specs.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

namespace {

fs::path proposals_dir(const fs::path& zorv_dir) { return zorv_dir / "proposals"; }

// A proposal id names one file inside proposals/; it must not leave it.
Result<void> check_proposal_id(std::string_view id) {
  // The explicit length 3 keeps the NUL byte in the searched set; built from the literal alone,
  // the view would end before it. Both slash forms are refused on every platform.
  const bool plain = !id.empty() && id != "." && id != ".." &&
                     id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (!plain) {
    return fail(ZorvError::invalid_input(
        fmt::format("proposal id '{}' is not a single file-name component", id)));
  }
  return {};
}

// Does no checking of its own; load_proposal and save_proposal run check_proposal_id before they
// come here.
fs::path proposal_path(const fs::path& zorv_dir, std::string_view id) {
  return proposals_dir(zorv_dir) / (std::string(id) + ".json");
}

// One common spec id is enough: {a, b} and {b, c} share, and a proposal without specs shares with
// none.
bool shares_spec(const Proposal& a, const Proposal& b) {
  return std::ranges::any_of(a.spec_ids, [&](const std::string& id) {
    return std::ranges::find(b.spec_ids, id) != b.spec_ids.end();
  });
}

// The one way from pending to accepted or rejected. Any other status is an error that leaves the
// file as it was, so a decision cannot be taken twice or reversed here.
Result<Proposal> resolve(const Repository& repo, std::string_view id, ProposalStatus to) {
  ZORV_TRY(Proposal proposal, load_proposal(repo, id));
  if (proposal.status != ProposalStatus::Pending) {
    return fail(ZorvError::other(fmt::format("proposal '{}' is not pending (status: {})", id,
                                             display_name(proposal.status))));
  }
  proposal.status = to;
  // Acceptance stores an empty hash, which update_proposal_hash replaces once the commit's hash is
  // given to it.
  if (to == ProposalStatus::Accepted) proposal.commit_hash = std::string();
  proposal.resolved_at = now_utc();
  ZORV_TRY_VOID(save_proposal(repo.state_dir(), proposal));
  return proposal;
}

}  // namespace

// Overwrites whatever the id already names, which suits updates; a new proposal goes through
// create_proposal, which claims its file exclusively. The id is checked and the record serialised
// before any file is written.
Result<void> save_proposal(const fs::path& zorv_dir, const Proposal& proposal) {
  ZORV_TRY_VOID(check_proposal_id(proposal.id));
  ZORV_TRY_VOID(create_dirs(proposals_dir(zorv_dir)));
  ZORV_TRY(std::string bytes, json::checked_dump_pretty(to_json(proposal)));
  return atomic_write(proposal_path(zorv_dir, proposal.id), bytes);
}

Result<Proposal> load_proposal(const Repository& repo, std::string_view id) {
  ZORV_TRY_VOID(check_proposal_id(id));
  const fs::path path = proposal_path(repo.state_dir(), id);
  if (!path_exists(path)) return fail(ZorvError::other(fmt::format("proposal '{}' not found", id)));
  ZORV_TRY(std::string text, read_record_text(path, kStateFileLimit));
  auto proposal = Proposal::parse(text);
  if (!proposal) {
    return fail(ZorvError::other(
        fmt::format("failed to parse proposal: {}", proposal.error().text())));
  }
  return std::move(*proposal);
}

// Newest first. A missing directory gives an empty list, but a file that cannot be read fails the
// whole listing.
Result<std::vector<Proposal>> list_proposals(const Repository& repo) {
  std::vector<Proposal> proposals;
  const fs::path dir = proposals_dir(repo.state_dir());
  if (!path_exists(dir)) return proposals;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ZorvError::io(ec, dir));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(ZorvError::io(ec, dir));
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    ZORV_TRY(std::string text, read_record_file(path, kStateFileLimit));
    auto proposal = Proposal::parse(text);
    // One damaged record does not hide the others; load_proposal reports the parse error when
    // asked for it by id.
    if (!proposal) continue;
    proposals.push_back(std::move(*proposal));
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop, so the error
  // has to be checked once more here.
  if (ec) return fail(ZorvError::io(ec, dir));
  // Directory order is unspecified, and the stable sort keeps that order among proposals with
  // equal times.
  std::ranges::stable_sort(proposals, [](const Proposal& a, const Proposal& b) {
    return a.created_at > b.created_at;
  });
  return proposals;
}

Result<Proposal> create_proposal(const Repository& repo, std::vector<std::string> spec_ids,
                                 std::string message, std::string proposed_by,
                                 std::string strategy) {
  ZORV_TRY_VOID(create_dirs(proposals_dir(repo.state_dir())));
  Proposal proposal = Proposal::create(std::move(spec_ids), std::move(message),
                                       std::move(proposed_by), std::move(strategy));

  // Claim the id first by creating the file exclusively: a second proposal
  // in the same second takes the next free suffix instead of replacing it.
  const std::string base = proposal.id;
  // For base "p" the names tried are p, p-2, p-3 and so on. The record holds its own id, so it is
  // serialised again for each attempt.
  for (unsigned n = 1;; ++n) {
    proposal.id = n == 1 ? base : fmt::format("{}-{}", base, n);
    ZORV_TRY(std::string bytes, json::checked_dump_pretty(to_json(proposal)));
    ZORV_TRY(bool created,
             detail::publish_new_file(proposal_path(repo.state_dir(), proposal.id), bytes));
    if (created) break;
  }

  auto stored = list_proposals(repo);
  // Gives the claimed file up again when a later step fails. An error of the removal is ignored so
  // that the caller sees the one that caused it.
  auto withdraw = [&](ZorvError error) -> Result<Proposal> {
    std::error_code ignored;
    fs::remove(proposal_path(repo.state_dir(), proposal.id), ignored);
    return fail(std::move(error));
  };
  if (!stored) return withdraw(std::move(stored).error());
  for (Proposal& older : *stored) {
    // The listing already contains the new proposal, so without the id test it would supersede
    // itself. Proposals already accepted, rejected or superseded keep their status.
    if (older.id == proposal.id || older.status != ProposalStatus::Pending) continue;
    if (!shares_spec(older, proposal)) continue;
    older.status = ProposalStatus::Superseded;
    older.superseded_by = proposal.id;
    older.resolved_at = now_utc();
    if (auto saved = save_proposal(repo.state_dir(), older); !saved) {
      return withdraw(std::move(saved).error());
    }
  }
  return proposal;
}

Result<Proposal> accept_proposal(const Repository& repo, std::string_view id) {
  return resolve(repo, id, ProposalStatus::Accepted);
}

Result<Proposal> reject_proposal(const Repository& repo, std::string_view id) {
  return resolve(repo, id, ProposalStatus::Rejected);
}

// Does not look at the status, and replaces any hash stored before.
Result<void> update_proposal_hash(const Repository& repo, std::string_view id,
                                  std::string_view commit_hash) {
  ZORV_TRY(Proposal proposal, load_proposal(repo, id));
  proposal.commit_hash = std::string(commit_hash);
  return save_proposal(repo.state_dir(), proposal);
}

}  // namespace zorv
