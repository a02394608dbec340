#pragma once
// The commit proposal record (.zorv/proposals/<id>.json): a proposed git
// commit covering a set of completed specs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

enum class ProposalStatus { Pending, Accepted, Rejected, Superseded };

std::string_view json_text(ProposalStatus status);
std::string_view display_name(ProposalStatus status);
std::optional<ProposalStatus> proposal_status_from_text(std::string_view text);

struct Proposal {
  std::string id;  // "prop-%Y%m%d-%H%M%S" of the creation time, UTC
  std::vector<std::string> spec_ids;
  std::string message;
  std::string proposed_by;
  std::string strategy;
  ProposalStatus status = ProposalStatus::Pending;
  Timestamp created_at{};
  std::optional<Timestamp> resolved_at;
  std::optional<std::string> commit_hash;
  std::optional<std::string> superseded_by;

  // A pending proposal; id and created_at come from one clock reading, the
  // id keeping whole seconds only.
  static Proposal create(std::vector<std::string> spec_ids, std::string message,
                         std::string proposed_by, std::string strategy);
  // The same with a given creation time.
  static Proposal create_at(Timestamp created_at, std::vector<std::string> spec_ids,
                            std::string message, std::string proposed_by, std::string strategy);

  // Unknown keys are skipped.
  static Result<Proposal> from_json(const json::Node& node);
  static Result<Proposal> parse(std::string_view text);
};

json::Json to_json(const Proposal& proposal);

}  // namespace zorv
