/*
 * Turns agent records into JSON and back, signs them with the project key, and decides which paths
 * an agent's scope covers. Signing and checking both work on the bytes of unsigned_json, built
 * anew from the fields, so a record read from disk is checked by its parsed values and not by the
 * file's own text. The directory check reads each record, parses it, compares its id with the file
 * name and only then looks at the signature. Scope tests first bring the path to one relative form
 * and then try the patterns in turn.
 */
#include "core/records/agent.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/store/ignore.hpp"
#include "core/store/keystore.hpp"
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
    "scope_constraints", "status", "revoked_at", "revocation_reason", "signature",
};

// The one source of the signed content, used by to_json as well as record_signed_bytes. Changing a
// key, a text form or a default here changes those bytes, and signatures already stored stop
// matching. The signature itself is left out because it cannot cover itself.
json::Json unsigned_json(const RegisteredAgent& a) {
  json::Json out = json::Json::object();
  out["agent_id"] = a.agent_id;
  out["public_key"] = a.public_key;
  out["registered_at"] = format_rfc3339(a.registered_at);
  out["registered_by"] = a.registered_by;
  out["trust_level"] = json_text(a.trust_level);
  out["scope_constraints"] = json::Json::array();
  for (const auto& p : a.scope_constraints) out["scope_constraints"].push_back(p);
  out["status"] = json_text(a.status);
  // Left out when unset, not written as null, so an active agent's signed bytes contain no
  // revocation keys.
  if (a.revoked_at) out["revoked_at"] = format_rfc3339(*a.revoked_at);
  if (a.revocation_reason) out["revocation_reason"] = *a.revocation_reason;
  return out;
}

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

// Expects a path already through canonicalize_path. A pattern takes one of three forms: with a
// trailing slash, a directory and what is below it; with '*', a glob; otherwise an exact file or
// directory name. An empty pattern matches only the empty path.
bool pattern_matches(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return path.empty();
  // Tested before '*', so a star in a pattern ending in a slash is taken literally. "src/" matches
  // "src" and "src/a.c" but not "src2/a.c"; "/" alone matches every path.
  if (pattern.back() == '/') {
    if (pattern.size() == 1) return true;
    const std::string_view dir = pattern.substr(0, pattern.size() - 1);
    return path == dir || path.starts_with(pattern);
  }
  if (pattern.find('*') != std::string_view::npos) return glob_match(pattern, path);
  if (path == pattern) return true;
  // The character after the prefix must be a slash: "src" covers "src/a.c", while for "src2/a.c"
  // the character at index 3 is '2' and the match fails.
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

// Lowers the case first, so "FULL" is looked up as "full"; trust_level_from_text looks the text up
// as given.
std::optional<TrustLevel> trust_level_from_str_loose(std::string_view text) {
  return trust_level_from_text(text::to_lower(text));
}

json::Json to_json(const RegisteredAgent& a) {
  json::Json out = unsigned_json(a);
  if (a.signature) out["signature"] = *a.signature;
  return out;
}

std::string record_signed_bytes(const RegisteredAgent& agent) {
  return json::dump_compact(unsigned_json(agent));
}

// Replaces any earlier signature. It has to be the last change to the record, since a field
// altered afterwards no longer agrees with the signed bytes.
void sign_record(RegisteredAgent& agent, const SigningKey& project_key) {
  agent.signature = sign(record_signed_bytes(agent), project_key);
}

// Signs the caller's object in place before writing, so the new signature stays in `agent` even
// when the dump or the write fails.
Result<void> write_signed_record(const std::filesystem::path& path, RegisteredAgent& agent,
                                 const SigningKey& project_key) {
  sign_record(agent, project_key);
  ZORV_TRY(std::string bytes, json::checked_dump_pretty(to_json(agent)));
  return atomic_write(path, bytes);
}

RecordSignature check_record_signature(const RegisteredAgent& agent, const PublicKey& project_key) {
  if (!agent.signature) return RecordSignature::Unsigned;
  return verify_signature(record_signed_bytes(agent), *agent.signature, project_key)
             ? RecordSignature::Signed
             : RecordSignature::Broken;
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
  // Null counts as absent here, so the agent simply has no revocation time.
  if (const json::Node* n = r.get("revoked_at"); n && !n->is_null()) {
    ZORV_TRY(a.revoked_at, json::as_timestamp(*n));
  }
  ZORV_TRY(a.revocation_reason, r.opt_string("revocation_reason"));
  ZORV_TRY(a.signature, r.opt_string("signature"));
  // Names the first missing key in this order. scope_constraints is not among them, and neither
  // are the revocation fields or the signature, which may be absent.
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

// A record without a signature is reported as Unsigned before the key is loaded, so that answer
// does not depend on the key. Unchecked means there is a signature but no key to test it with.
AgentRecordStatus agent_record_status(const std::filesystem::path& state_dir,
                                      const RegisteredAgent& agent) {
  if (!agent.signature) return AgentRecordStatus::Unsigned;
  auto key = KeyStore(state_dir / "keys").load_project_public_key();
  if (!key) return AgentRecordStatus::Unchecked;
  return check_record_signature(agent, *key) == RecordSignature::Signed ? AgentRecordStatus::Signed
                                                                        : AgentRecordStatus::Broken;
}

// Reports at most one problem per record file, the first found, because each later test needs the
// earlier ones to have passed. Without an agents directory the result is empty.
std::vector<AgentRecordProblem> agent_record_problems(const std::filesystem::path& state_dir) {
  namespace fs = std::filesystem;
  std::vector<AgentRecordProblem> out;
  const fs::path dir = state_dir / "agents";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  fs::directory_iterator it(dir, ec);
  // A failed step sets `ec` and ends the loop; problems found until then are kept, and the failure
  // is added as an entry of its own below.
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    const std::string id = path.stem().string();
    // Files whose stem is not a valid agent id are passed over silently, not reported.
    if (!validate_agent_id(id)) continue;
    const auto problem = [&](std::string text, bool failed) {
      out.push_back({.agent_id = id, .problem = std::move(text), .failed = failed});
    };
    auto text = read_record_text(path, kStateFileLimit);
    if (!text) {
      problem("cannot be read: " + text.error().message(), true);
      continue;
    }
    auto agent = RegisteredAgent::parse(*text);
    if (!agent) {
      problem("does not parse: " + agent.error().message(), true);
      continue;
    }
    // The file name is the id the record is reported under. If bob.json holds a record for alice,
    // the problem is listed for bob and its signature is not looked at.
    if (agent->agent_id != id) {
      problem(fmt::format("names agent '{}'", agent->agent_id), true);
      continue;
    }
    switch (agent_record_status(state_dir, *agent)) {
      case AgentRecordStatus::Signed: break;
      case AgentRecordStatus::Broken:
        problem("was changed outside zorv (its signature does not match) — restore it, or revoke "
                "the agent with `zorv agent revoke " + id + "`",
                true);
        break;
      case AgentRecordStatus::Unsigned:
        problem("is not signed (written before agent records were signed) — check its trust level "
                "and scope, then have zorv rewrite it signed (an active agent: `zorv agent reactivate " +
                    id + "`)",
                false);
        break;
      case AgentRecordStatus::Unchecked:
        problem("cannot be checked: the project key cannot be loaded", false);
        break;
    }
  }
  if (ec) out.push_back({.agent_id = "", .problem = "agents/ cannot be read: " + ec.message(), .failed = true});
  // Directory order is unspecified, so sorting by id gives a repeatable list. The entry for an
  // unreadable directory has an empty id and comes first.
  std::ranges::stable_sort(out, [](const auto& a, const auto& b) { return a.agent_id < b.agent_id; });
  return out;
}

bool RegisteredAgent::is_in_scope(std::string_view path) const {
  return zorv::is_in_scope(scope_constraints, path);
}

// Gives a relative path with single slashes and no trailing one, or none when the path is refused.
// "./src//a/" loses its "./", becomes "src/a/" and ends as "src/a".
std::optional<std::string> canonicalize_path(std::string_view path) {
  if (path == ".." || path.find("../") != std::string_view::npos ||
      path.find("..\\") != std::string_view::npos)
    return std::nullopt;
  while (path.starts_with("./")) path.remove_prefix(2);
  std::string s = collapse_slashes(path);
  // "" and "./" end here as an empty path, which is a value and not a refusal. The return also
  // keeps front() below from being called on an empty string.
  if (s.empty()) return s;
  // A lone "/" keeps its slash so that the next test sees it and refuses it as absolute.
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s.front() == '/' || s.front() == '\\') return std::nullopt;
  // A colon in second place is read as a drive prefix, as in "C:/x" or "C:x".
  if (s.size() > 1 && s[1] == ':') return std::nullopt;
  return s;
}

bool is_in_scope(const std::vector<std::string>& scope, std::string_view path) {
  // An empty scope means no restriction and is answered before the path is examined. With any
  // pattern present, a path that canonicalize_path refuses is out of scope whatever the patterns
  // say.
  if (scope.empty()) return true;
  const auto normalised = canonicalize_path(path);
  if (!normalised) return false;
  for (const auto& pattern : scope) {
    if (pattern_matches(pattern, *normalised)) return true;
  }
  return false;
}

}  // namespace zorv
