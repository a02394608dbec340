#pragma once
// The registered-agent record (.zorv/agents/<id>.json) and the path scope
// check applied to an agent's changes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/crypto.hpp"
#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"
#include "core/foundation/timeutil.hpp"
#include "core/records/trust_level.hpp"

namespace zorv {

enum class AgentStatus { Active, Suspended, Revoked };

std::string_view json_text(AgentStatus status);
std::string_view display_name(AgentStatus status);

// Exact JSON texts only.
std::optional<AgentStatus> agent_status_from_text(std::string_view text);

struct RegisteredAgent {
  std::string agent_id;
  std::string public_key;  // 64 lowercase hex digits
  Timestamp registered_at{};
  std::string registered_by;
  TrustLevel trust_level = TrustLevel::Standard;
  std::vector<std::string> scope_constraints;  // empty: no restriction
  AgentStatus status = AgentStatus::Active;
  std::optional<Timestamp> revoked_at;
  std::optional<std::string> revocation_reason;
  // The project key's signature over the other members (record_signed_bytes);
  // absent in records written before records were signed.
  std::optional<std::string> signature;

  // Unknown keys are skipped.
  static Result<RegisteredAgent> from_json(const json::Node& node);
  static Result<RegisteredAgent> parse(std::string_view text);

  // The path check against this agent's scope_constraints.
  bool is_in_scope(std::string_view path) const;
};

json::Json to_json(const RegisteredAgent& agent);

// The compact JSON of every member but `signature`: what the record's
// signature covers.
std::string record_signed_bytes(const RegisteredAgent& agent);

// Sets the record's signature.
void sign_record(RegisteredAgent& agent, const SigningKey& project_key);

// Signs the record and writes it to `path` as pretty JSON, replacing the
// file atomically.
Result<void> write_signed_record(const std::filesystem::path& path, RegisteredAgent& agent,
                                 const SigningKey& project_key);

enum class RecordSignature {
  Signed,    // signed by the project key
  Unsigned,  // written before records were signed
  Broken,    // changed since it was signed, or signed by another key
};

RecordSignature check_record_signature(const RegisteredAgent& agent, const PublicKey& project_key);

// How far a stored record can be trusted.
enum class AgentRecordStatus {
  Signed,     // signed by the project key
  Unsigned,   // written before records were signed
  Broken,     // changed since it was signed
  Unchecked,  // signed, but the project key cannot be loaded
};

// Against the project key of the key store in `state_dir`/keys.
AgentRecordStatus agent_record_status(const std::filesystem::path& state_dir,
                                      const RegisteredAgent& agent);

// A record under `state_dir`/agents that does not check: `failed` for one
// changed by hand or unreadable, not for one merely written before records
// were signed.
struct AgentRecordProblem {
  std::string agent_id;
  std::string problem;
  bool failed = false;
};

// Every agents/<id>.json that does not check, by agent id. Never fails: an
// unreadable directory is one problem.
std::vector<AgentRecordProblem> agent_record_problems(const std::filesystem::path& state_dir);

// The replacement values of an agent update; a present list replaces the
// whole scope, and an empty list is a valid replacement.
struct AgentUpdate {
  std::optional<TrustLevel> trust_level;
  std::optional<std::vector<std::string>> scope_constraints;
};

// Normalises a project-relative path for the scope check: strips leading
// "./", collapses "//", drops one trailing "/". Nothing for a traversal
// ("../", "..\", ".."), an absolute or a drive-prefixed path.
std::optional<std::string> canonicalize_path(std::string_view path);

// True when the path lies within the scope. An empty scope allows every
// path; otherwise the normalised path must match one pattern: "dir/" covers
// the directory and everything beneath it ("/" the whole project), a pattern
// with "*" is a wildcard over the whole path, anything else a literal path
// and what lies beneath it.
bool is_in_scope(const std::vector<std::string>& scope, std::string_view path);

}  // namespace zorv
