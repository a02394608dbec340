#pragma once
// Registered agents under agents/<id>.json: registration with a fresh key
// pair, lookup, listing, updates, suspension and revocation.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/agent.hpp"
#include "core/foundation/error.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

class Repository;

// Registered agents under agents/<id>.json. Every agent id is checked
// before a path is built: non-empty and free of "/", "\" and ".."
// (PathTraversal otherwise), then letters, digits, "-", "_" and "."
// only (InvalidInput otherwise).
//
// Creates a fresh key pair in the key store and the record (status
// active). AgentAlreadyExists when a record is there; the key store's
// errors unchanged, with no record written.
Result<RegisteredAgent> register_agent(const Repository& repo, std::string_view agent_id,
                                       std::string_view registered_by, TrustLevel trust_level,
                                       std::vector<std::string> scope_constraints);

// AgentNotFound only when the record file does not exist; a record that
// cannot be read is Io, one that does not parse is Other ("agent JSON: "
// and the reader's message), and so is one whose agent_id is not the id
// its file is named after, or whose signature does not hold: sealing
// relies on this to fail closed. A record without a signature (written
// before records were signed) is accepted.
Result<RegisteredAgent> load_agent(const Repository& repo, std::string_view agent_id);

// The trust an agent's record grants here: Untrusted without a record that
// loads, and for one git tracks, which came with the repository (signed
// under keys every clone holds) rather than from registering the agent in
// this project.
TrustLevel granted_trust_level(const Repository& repo, std::string_view agent_id);

// The ids zorv seals under itself: the project key's agent and the bridge's.
bool is_system_agent_id(std::string_view id);

// The check of an agent id given by a user or a tool, the one every front
// end applies: the seal's format rule (1-128 ASCII letters, digits, "-",
// "." and "_"), and none of the system's own ids.
Result<void> check_agent_identity(std::string_view id);

// Every readable record named <valid id>.json, by agent id in byte order;
// empty when agents/ is absent, Io when it cannot be read. Other entries
// and unreadable or malformed records are skipped.
Result<std::vector<RegisteredAgent>> list_agents(const Repository& repo);

// The same, adding each skipped record's file and the reason to `skipped`.
Result<std::vector<RegisteredAgent>> list_agents(
    const Repository& repo, std::vector<std::pair<std::filesystem::path, std::string>>& skipped);

// Applies the present members of the update; the status is kept.
Result<RegisteredAgent> update_agent(const Repository& repo, std::string_view agent_id,
                                     AgentUpdate update);

// AgentInactive (the agent id) for a revoked agent, nothing written.
Result<RegisteredAgent> suspend_agent(const Repository& repo, std::string_view agent_id);

// AgentInactive (the agent id) for a revoked agent, nothing written;
// revoked_at and revocation_reason stay.
Result<RegisteredAgent> reactivate_agent(const Repository& repo, std::string_view agent_id);

// Marks the agent revoked now with the reason (also an agent whose record
// was changed by hand), then removes its keys,
// logs an agent_revoked event and flags the agent's seals within the
// compromise window (compromise time, or now, up to now) and every seal
// descending from one of them. Only loading and writing the record can
// fail; the later steps' failures are dropped.
Result<RegisteredAgent> revoke_agent_with_compromise(
    const Repository& repo, std::string_view agent_id, std::string_view reason,
    std::optional<Timestamp> compromise_time = std::nullopt);

}  // namespace zorv
