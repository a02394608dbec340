/*
 * Creates proposals and converts them to and from JSON. create_at builds one from a given time and
 * derives the id from it; create supplies the current time. to_json and from_json rely on the same
 * key names, so a renamed key must change in both. Reading stops at the first problem and returns
 * it as an error Result.
 */
#include "core/records/proposal.hpp"
#include "core/foundation/jsonio.hpp"

#include <utility>

namespace zorv {

namespace {

// The status word is written and read through this one table, so both directions stay in step.
constexpr json::EnumTable<ProposalStatus, 4> kStatus{{
    {ProposalStatus::Pending, "pending", "Pending"},
    {ProposalStatus::Accepted, "accepted", "Accepted"},
    {ProposalStatus::Rejected, "rejected", "Rejected"},
    {ProposalStatus::Superseded, "superseded", "Superseded"},
}};

// The keys handed to the ObjectReader. A new field belongs here as well as in to_json and
// from_json.
const std::vector<std::string_view> kFields = {
    "id", "spec_ids", "message", "proposed_by", "strategy",
    "status", "created_at", "resolved_at", "commit_hash", "superseded_by",
};

}  // namespace

std::string_view json_text(ProposalStatus status) { return json::enum_entry(kStatus, status).json; }
std::string_view display_name(ProposalStatus status) {
  return json::enum_entry(kStatus, status).display;
}

std::optional<ProposalStatus> proposal_status_from_text(std::string_view text) {
  return json::enum_from_text(kStatus, text);
}

Proposal Proposal::create(std::vector<std::string> spec_ids, std::string message,
                          std::string proposed_by, std::string strategy) {
  // The clock is read once, so the id and created_at come from the same instant.
  return create_at(now_utc(), std::move(spec_ids), std::move(message), std::move(proposed_by),
                   std::move(strategy));
}

Proposal Proposal::create_at(Timestamp created_at, std::vector<std::string> spec_ids,
                             std::string message, std::string proposed_by, std::string strategy) {
  Proposal p;
  // The id depends on created_at alone, cut to whole seconds: a UTC time of 09:30:05 makes it end
  // in -093005.
  p.id = "prop-" + format_utc(created_at, "%Y%m%d-%H%M%S");
  p.spec_ids = std::move(spec_ids);
  p.message = std::move(message);
  p.proposed_by = std::move(proposed_by);
  p.strategy = std::move(strategy);
  p.created_at = created_at;
  // Fields not set above, such as status and resolved_at, keep the defaults that Proposal
  // declares.
  return p;
}

json::Json to_json(const Proposal& p) {
  json::Json out = json::Json::object();
  out["id"] = p.id;
  out["spec_ids"] = json::Json::array();
  for (const auto& s : p.spec_ids) out["spec_ids"].push_back(s);
  out["message"] = p.message;
  out["proposed_by"] = p.proposed_by;
  out["strategy"] = p.strategy;
  out["status"] = json_text(p.status);
  out["created_at"] = format_rfc3339(p.created_at);
  // Empty optionals are left out instead of written as null; from_json does not require these
  // three keys.
  if (p.resolved_at) out["resolved_at"] = format_rfc3339(*p.resolved_at);
  if (p.commit_hash) out["commit_hash"] = *p.commit_hash;
  if (p.superseded_by) out["superseded_by"] = *p.superseded_by;
  return out;
}

Result<Proposal> Proposal::from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(node, "Proposal", kFields, json::UnknownKeys::Skip));
  Proposal p;
  // Every present value is checked before a missing required one is named.
  if (r.get("id")) { ZORV_TRY(p.id, r.string("id")); }
  // The get test lets an absent key pass for now, so that the loop at the end can report it.
  if (const json::Node* n = r.get("spec_ids")) { ZORV_TRY(p.spec_ids, json::as_string_list(*n)); }
  if (r.get("message")) { ZORV_TRY(p.message, r.string("message")); }
  if (r.get("proposed_by")) { ZORV_TRY(p.proposed_by, r.string("proposed_by")); }
  if (r.get("strategy")) { ZORV_TRY(p.strategy, r.string("strategy")); }
  if (const json::Node* n = r.get("status")) { ZORV_TRY(p.status, json::read_enum(*n, kStatus)); }
  if (const json::Node* n = r.get("created_at")) { ZORV_TRY(p.created_at, json::as_timestamp(*n)); }
  // A null counts as absent, so only a real value is parsed as a timestamp.
  if (const json::Node* n = r.get("resolved_at"); n && !n->is_null()) {
    ZORV_TRY(p.resolved_at, json::as_timestamp(*n));
  }
  ZORV_TRY(p.commit_hash, r.opt_string("commit_hash"));
  ZORV_TRY(p.superseded_by, r.opt_string("superseded_by"));
  // The first absent key in this order is the one reported. An object with a malformed status and
  // no id fails on the status above and never gets here.
  for (std::string_view key :
       {"id", "spec_ids", "message", "proposed_by", "strategy", "status", "created_at"}) {
    if (!r.get(key)) return fail(r.missing(key));
  }
  return p;
}

Result<Proposal> Proposal::parse(std::string_view text) {
  // A text that does not parse returns its error here, before any field is looked at.
  ZORV_TRY(auto node, json::parse(text));
  return from_json(node);
}

}  // namespace zorv
