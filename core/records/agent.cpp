#include "core/records/agent.hpp"

#include "core/store/ignore.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

constexpr json::EnumTable<TrustLevel, 4> kTrust{{
    {TrustLevel::Full, "full", "Full"},
    {TrustLevel::Standard, "standard", "Standard"},
    {TrustLevel::Restricted, "restricted", "Restricted"},
    {TrustLevel::Untrusted, "untrusted", "Untrusted"},
}};

constexpr json::EnumTable<AgentStatus, 3> kStatus{{
    {AgentStatus::Active, "active", "Active"},
    {AgentStatus::Suspended, "suspended", "Suspended"},
    {AgentStatus::Revoked, "revoked", "Revoked"},
}};

const std::vector<std::string_view> kFields = {
    "agent_id", "public_key", "registered_at", "registered_by", "trust_level",
    "scope_constraints", "status", "revoked_at", "revocation_reason",
};

// Every run of slashes becomes one slash.
std::string collapse_slashes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

bool pattern_matches(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return path.empty();
  if (pattern.back() == '/') {
    if (pattern.size() == 1) return true;
    const std::string_view dir = pattern.substr(0, pattern.size() - 1);
    return path == dir || path.starts_with(pattern);
  }
  if (pattern.find('*') != std::string_view::npos) return glob_match(pattern, path);
  if (path == pattern) return true;
  return path.size() > pattern.size() && path.starts_with(pattern) && path[pattern.size()] == '/';
}

}  // namespace

std::string_view json_text(TrustLevel level) { return json::enum_entry(kTrust, level).json; }
std::string_view display_name(TrustLevel level) { return json::enum_entry(kTrust, level).display; }
std::string_view json_text(AgentStatus status) { return json::enum_entry(kStatus, status).json; }
std::string_view display_name(AgentStatus status) { return json::enum_entry(kStatus, status).display; }

std::optional<TrustLevel> trust_level_from_text(std::string_view text) {
  return json::enum_from_text(kTrust, text);
}
std::optional<AgentStatus> agent_status_from_text(std::string_view text) {
  return json::enum_from_text(kStatus, text);
}

std::optional<TrustLevel> trust_level_from_str_loose(std::string_view text) {
  return trust_level_from_text(text::to_lower(text));
}

json::Json to_json(const RegisteredAgent& a) {
  json::Json out = json::Json::object();
  out["agent_id"] = a.agent_id;
  out["public_key"] = a.public_key;
  out["registered_at"] = format_rfc3339(a.registered_at);
  out["registered_by"] = a.registered_by;
  out["trust_level"] = json_text(a.trust_level);
  out["scope_constraints"] = json::Json::array();
  for (const auto& p : a.scope_constraints) out["scope_constraints"].push_back(p);
  out["status"] = json_text(a.status);
  if (a.revoked_at) out["revoked_at"] = format_rfc3339(*a.revoked_at);
  if (a.revocation_reason) out["revocation_reason"] = *a.revocation_reason;
  return out;
}

Result<RegisteredAgent> RegisteredAgent::from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(node, "RegisteredAgent", kFields, json::UnknownKeys::Skip));
  RegisteredAgent a;
  // Every present value is checked before a missing required one is named.
  if (r.get("agent_id")) { ZORV_TRY(a.agent_id, r.string("agent_id")); }
  if (r.get("public_key")) { ZORV_TRY(a.public_key, r.string("public_key")); }
  if (const json::Node* n = r.get("registered_at")) { ZORV_TRY(a.registered_at, json::as_timestamp(*n)); }
  if (r.get("registered_by")) { ZORV_TRY(a.registered_by, r.string("registered_by")); }
  if (const json::Node* n = r.get("trust_level")) {
    ZORV_TRY(a.trust_level, json::read_enum(*n, kTrust));
  }
  // Absent reads as the empty scope; null is refused.
  if (const json::Node* n = r.get("scope_constraints")) {
    ZORV_TRY(a.scope_constraints, json::as_string_list(*n));
  }
  if (const json::Node* n = r.get("status")) {
    ZORV_TRY(a.status, json::read_enum(*n, kStatus));
  }
  if (const json::Node* n = r.get("revoked_at"); n && !n->is_null()) {
    ZORV_TRY(a.revoked_at, json::as_timestamp(*n));
  }
  ZORV_TRY(a.revocation_reason, r.opt_string("revocation_reason"));
  for (std::string_view key :
       {"agent_id", "public_key", "registered_at", "registered_by", "trust_level", "status"}) {
    if (!r.get(key)) return fail(r.missing(key));
  }
  return a;
}

Result<RegisteredAgent> RegisteredAgent::parse(std::string_view text) {
  ZORV_TRY(auto node, json::parse(text));
  return from_json(node);
}

bool RegisteredAgent::is_in_scope(std::string_view path) const {
  return zorv::is_in_scope(scope_constraints, path);
}

std::optional<std::string> canonicalize_path(std::string_view path) {
  if (path == ".." || path.find("../") != std::string_view::npos ||
      path.find("..\\") != std::string_view::npos)
    return std::nullopt;
  while (path.starts_with("./")) path.remove_prefix(2);
  std::string s = collapse_slashes(path);
  if (s.empty()) return s;
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s.front() == '/' || s.front() == '\\') return std::nullopt;
  if (s.size() > 1 && s[1] == ':') return std::nullopt;
  return s;
}

bool is_in_scope(const std::vector<std::string>& scope, std::string_view path) {
  if (scope.empty()) return true;
  const auto normalised = canonicalize_path(path);
  if (!normalised) return false;
  for (const auto& pattern : scope) {
    if (pattern_matches(pattern, *normalised)) return true;
  }
  return false;
}

}  // namespace zorv
