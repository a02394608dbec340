/*
 * Writes seals as JSON, reads them back, and derives the hashes that identify and chain them. A
 * new seal goes through create, which hashes its compact JSON into the id, and then secure, which
 * adds the content hash, chain hash and optional signature and derives the id again. Reading goes
 * through parse, which tries a direct scan of the change list for large texts and otherwise, or
 * when the scan gives up, uses the general JSON parse. Because the hashes are taken over
 * serialized text, the writers here also define what is hashed.
 */
#include "core/records/seal.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/text.hpp"
#include "core/store/crypto.hpp"
#include "core/store/hash.hpp"

namespace zorv {

// ---- enums ---------------------------------------------------------------

namespace {

// A row holds the enumerator, its JSON text and its display name; the count in the type must grow
// with the rows. The JSON text enters the hashed bytes, so changing one changes the ids and
// content hashes computed for seals that use it.
constexpr json::EnumTable<AgentType, 2> kAgentType{{
    {AgentType::Human, "human", "Human"},
    {AgentType::Agent, "agent", "Agent"},
}};

constexpr json::EnumTable<TaskStatus, 3> kTaskStatus{{
    {TaskStatus::InProgress, "in-progress", "InProgress"},
    {TaskStatus::Complete, "complete", "Complete"},
    {TaskStatus::Blocked, "blocked", "Blocked"},
}};

constexpr json::EnumTable<ChangeType, 3> kChangeType{{
    {ChangeType::Added, "added", "Added"},
    {ChangeType::Modified, "modified", "Modified"},
    {ChangeType::Deleted, "deleted", "Deleted"},
}};

}  // namespace

std::string_view json_text(AgentType v) {
  return json::enum_entry(kAgentType, v, AgentType::Agent).json;
}
std::string_view display_name(AgentType v) {
  return json::enum_entry(kAgentType, v, AgentType::Agent).display;
}
std::optional<AgentType> agent_type_from_text(std::string_view text) {
  return json::enum_from_text(kAgentType, text);
}

std::string_view json_text(TaskStatus v) { return json::enum_entry(kTaskStatus, v).json; }
std::string_view display_name(TaskStatus v) { return json::enum_entry(kTaskStatus, v).display; }
std::optional<TaskStatus> task_status_from_text(std::string_view text) {
  return json::enum_from_text(kTaskStatus, text);
}

std::string_view json_text(ChangeType v) {
  return json::enum_entry(kChangeType, v, ChangeType::Modified).json;
}
std::string_view display_name(ChangeType v) {
  return json::enum_entry(kChangeType, v, ChangeType::Modified).display;
}
std::optional<ChangeType> change_type_from_text(std::string_view text) {
  return json::enum_from_text(kChangeType, text);
}

// Shared by create and from_json, so a new seal and one read without a workspace key get the same
// value.
std::string default_workspace() { return "main"; }

// ---- writing ---------------------------------------------------------------

json::Json to_json(const AgentIdentity& v) {
  json::Json out = json::Json::object();
  out["id"] = v.id;
  out["agent_type"] = std::string(json_text(v.agent_type));
  return out;
}

json::Json to_json(const FileChange& v) {
  json::Json out = json::Json::object();
  out["path"] = v.path;
  out["change_type"] = std::string(json_text(v.change_type));
  out["old_hash"] = json::value_or_null(v.old_hash);
  out["new_hash"] = json::value_or_null(v.new_hash);
  return out;
}

json::Json to_json(const Verification& v) {
  json::Json out = json::Json::object();
  out["tests_passed"] = json::value_or_null(v.tests_passed);
  out["tests_failed"] = json::value_or_null(v.tests_failed);
  out["linted"] = v.linted;
  return out;
}

json::Json to_json(const SealConvergenceResult& v) {
  json::Json out = json::Json::object();
  out["attempted"] = v.attempted;
  out["succeeded"] = v.succeeded;
  out["files_merged"] = v.files_merged;
  out["overlaps_detected"] = v.overlaps_detected;
  out["specs_involved"] = json::string_array(v.specs_involved);
  if (v.message) out["message"] = *v.message;
  return out;
}

// The id is a hash of this output, so a renamed key, another value format or a switch between null
// and a missing key gives a different id. An absent parent or spec_id is written as null, while
// absent hashes, signature and convergence leave no key at all.
json::Json to_json(const Seal& v) {
  json::Json out = json::Json::object();
  out["id"] = v.id;
  out["parent"] = json::value_or_null(v.parent);
  out["timestamp"] = format_rfc3339(v.timestamp);
  out["tree"] = v.tree;
  out["agent"] = to_json(v.agent);
  out["spec_id"] = json::value_or_null(v.spec_id);
  out["status"] = std::string(json_text(v.status));
  out["changes"] = json::record_array(v.changes);
  out["verification"] = to_json(v.verification);
  out["summary"] = v.summary;
  out["warnings"] = json::string_array(v.warnings);
  if (v.parent_seal_hash) out["parent_seal_hash"] = *v.parent_seal_hash;
  if (v.content_hash) out["content_hash"] = *v.content_hash;
  if (v.chain_hash) out["chain_hash"] = *v.chain_hash;
  if (v.signature) out["signature"] = *v.signature;
  out["workspace"] = v.workspace;
  if (v.convergence) out["convergence"] = to_json(*v.convergence);
  return out;
}

std::string Seal::to_compact_json() const { return json::dump_compact(to_json(*this)); }

std::string Seal::to_pretty_json() const { return json::dump_pretty(to_json(*this)); }

// ---- reading ---------------------------------------------------------------

Result<AgentIdentity> AgentIdentity::from_json(const json::Node& node) {
  // Unknown keys are refused here and in FileChange and Verification, but skipped in Seal and
  // SealConvergenceResult. A member added to one of the strict records therefore makes it
  // unreadable to code that still has the shorter list.
  ZORV_TRY(auto r, json::ObjectReader::open(node, "AgentIdentity", {"id", "agent_type"},
                                            json::UnknownKeys::Refuse));
  AgentIdentity out;
  ZORV_TRY(out.id, r.string("id"));
  ZORV_TRY(const json::Node* t, r.require("agent_type"));
  ZORV_TRY(out.agent_type, json::read_enum(*t, kAgentType));
  return out;
}

Result<FileChange> FileChange::from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(node, "FileChange",
                                            {"path", "change_type", "old_hash", "new_hash"},
                                            json::UnknownKeys::Refuse));
  FileChange out;
  ZORV_TRY(out.path, r.string("path"));
  ZORV_TRY(const json::Node* t, r.require("change_type"));
  ZORV_TRY(out.change_type, json::read_enum(*t, kChangeType));
  ZORV_TRY(out.old_hash, r.opt_string("old_hash"));
  ZORV_TRY(out.new_hash, r.opt_string("new_hash"));
  return out;
}

Result<Verification> Verification::from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(node, "Verification",
                                            {"tests_passed", "tests_failed", "linted"},
                                            json::UnknownKeys::Refuse));
  Verification out;
  ZORV_TRY(out.tests_passed, r.opt_u32("tests_passed"));
  ZORV_TRY(out.tests_failed, r.opt_u32("tests_failed"));
  ZORV_TRY(out.linted, r.boolean("linted"));
  return out;
}

Result<SealConvergenceResult> SealConvergenceResult::from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(node, "SealConvergenceResult",
                                            {"attempted", "succeeded", "files_merged",
                                             "overlaps_detected", "specs_involved", "message"},
                                            json::UnknownKeys::Skip));
  SealConvergenceResult out;
  ZORV_TRY(out.attempted, r.boolean("attempted"));
  ZORV_TRY(out.succeeded, r.boolean("succeeded"));
  ZORV_TRY(out.files_merged, r.u64("files_merged"));
  ZORV_TRY(out.overlaps_detected, r.u64("overlaps_detected"));
  ZORV_TRY(const json::Node* specs, r.require("specs_involved"));
  ZORV_TRY(out.specs_involved, json::as_string_list(*specs));
  ZORV_TRY(out.message, r.opt_string("message"));
  return out;
}

// Stops at the first field that fails. The id, hashes and signature are taken as written and not
// recomputed; compute_id is there for a caller that wants to compare the id.
Result<Seal> Seal::from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(
                       node, "Seal",
                       {"id", "parent", "timestamp", "tree", "agent", "spec_id", "status", "changes",
                        "verification", "summary", "warnings", "parent_seal_hash", "content_hash",
                        "chain_hash", "signature", "workspace", "convergence"},
                       json::UnknownKeys::Skip));
  Seal out;
  ZORV_TRY(out.id, r.string("id"));
  ZORV_TRY(out.parent, r.opt_string("parent"));
  ZORV_TRY(out.timestamp, r.timestamp("timestamp"));
  ZORV_TRY(out.tree, r.string("tree"));
  ZORV_TRY(const json::Node* agent, r.require("agent"));
  ZORV_TRY(out.agent, AgentIdentity::from_json(*agent));
  ZORV_TRY(out.spec_id, r.opt_string("spec_id"));
  ZORV_TRY(const json::Node* status, r.require("status"));
  ZORV_TRY(out.status, json::read_enum(*status, kTaskStatus));
  ZORV_TRY(const json::Node* changes, r.require("changes"));
  if (!changes->is_array()) return fail(json::type_error(*changes, "a sequence"));
  out.changes.reserve(changes->items.size());
  for (const auto& item : changes->items) {
    ZORV_TRY(auto c, FileChange::from_json(item));
    out.changes.push_back(std::move(c));
  }
  ZORV_TRY(const json::Node* verification, r.require("verification"));
  ZORV_TRY(out.verification, Verification::from_json(*verification));
  ZORV_TRY(out.summary, r.string("summary"));
  // A present `warnings` must be a list: null is a type error, not "empty".
  if (const json::Node* w = r.get("warnings")) {
    ZORV_TRY(out.warnings, json::as_string_list(*w));
  }
  ZORV_TRY(out.parent_seal_hash, r.opt_string("parent_seal_hash"));
  ZORV_TRY(out.content_hash, r.opt_string("content_hash"));
  ZORV_TRY(out.chain_hash, r.opt_string("chain_hash"));
  ZORV_TRY(out.signature, r.opt_string("signature"));
  if (const json::Node* w = r.get("workspace")) {
    ZORV_TRY(out.workspace, json::as_string(*w));
  } else {
    out.workspace = default_workspace();
  }
  // An explicit null counts as absent here, unlike for the warnings above.
  if (const json::Node* c = r.get("convergence"); c && !c->is_null()) {
    ZORV_TRY(auto conv, SealConvergenceResult::from_json(*c));
    out.convergence = std::move(conv);
  }
  return out;
}

namespace {

// A seal that lists many changes is mostly its change list, whose general
// parse (a node per member, positions kept for errors) costs most of a
// large seal's load. Such a list, as seal files lay it out, is read
// directly here; anything the reader does not expect gives none, and the
// general parse then reads the whole text and names any fault.
constexpr std::size_t kDirectChangesFrom = 64 * 1024;

// A cursor over text it does not own: the views it returns point into that text. A failed read may
// leave the cursor anywhere, even one past the end after a trailing backslash, so the callers
// abandon the scan at the first failure; only eat may fail and be followed by another try.
struct SealScan {
  std::string_view t;
  std::size_t i = 0;

  void space() {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
  }
  // On a mismatch only whitespace has been consumed, so a caller can test for a comma and then for
  // the closing bracket at the same place.
  bool eat(char c) {
    space();
    if (i >= t.size() || t[i] != c) return false;
    ++i;
    return true;
  }
  // A string without escapes or control characters, in valid UTF-8.
  std::optional<std::string_view> plain_string() {
    space();
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    const std::size_t begin = ++i;
    while (i < t.size() && t[i] != '"') {
      // Without the cast, a UTF-8 byte from 0x80 up would be negative where char is signed and
      // would pass for a control character.
      const auto c = static_cast<unsigned char>(t[i]);
      if (c == '\\' || c < 0x20) return std::nullopt;
      ++i;
    }
    if (i >= t.size()) return std::nullopt;
    // Takes the length and steps past the closing quote in one go: with begin 5 and the quote at
    // 8, the string has 3 bytes and the cursor ends at 9.
    const std::string_view s = t.substr(begin, i++ - begin);
    if (!text::is_valid_utf8(s)) return std::nullopt;
    return s;
  }
  // Steps over one value without judging it (the general parse does).
  bool skip_value() {
    space();
    // Counts open brackets of both kinds together. For {"a":[1,2]} followed by a comma, depth goes
    // 1, 2, 1, 0 and the cursor stops on that comma. A number or literal at depth 0 ends at the
    // comma or closing bracket after it, which is left for the caller.
    std::size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        for (++i; i < t.size() && t[i] != '"'; ++i) {
          // Steps over the escaped character as well, so an escaped quote does not end the string.
          if (t[i] == '\\') ++i;
        }
        if (i >= t.size()) return false;
        ++i;
        if (depth == 0) return true;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++i;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return true;
        ++i;
        if (--depth == 0) return true;
      } else if (c == ',' && depth == 0) {
        return true;
      } else {
        ++i;
      }
    }
    // The text ended inside the value. A bare number at the very end fails too, since a member's
    // value must be followed by a comma or bracket.
    return false;
  }
  // Two levels of absence: an empty outer optional means the text was not as expected, an empty
  // inner one means a JSON null. Callers must test the outer one before using the result.
  std::optional<std::optional<std::string>> opt_plain_string() {
    space();
    if (t.substr(i, 4) == "null") {
      i += 4;
      return std::optional<std::string>{};
    }
    auto s = plain_string();
    if (!s) return std::nullopt;
    return std::optional<std::string>(std::string(*s));
  }
  // Accepts the members in any order, with path and change_type required and the hashes optional.
  // An unknown or repeated key, an empty object or a trailing comma gives none, which sends the
  // whole seal to the general parse.
  std::optional<FileChange> change() {
    if (!eat('{')) return std::nullopt;
    FileChange c;
    bool path = false, type = false, old_hash = false, new_hash = false;
    do {
      const auto key = plain_string();
      if (!key || !eat(':')) return std::nullopt;
      if (*key == "path" && !path) {
        auto v = plain_string();
        if (!v) return std::nullopt;
        c.path = std::string(*v);
        path = true;
      } else if (*key == "change_type" && !type) {
        auto v = plain_string();
        auto parsed = v ? change_type_from_text(*v) : std::nullopt;
        if (!parsed) return std::nullopt;
        c.change_type = *parsed;
        type = true;
      } else if ((*key == "old_hash" && !old_hash) || (*key == "new_hash" && !new_hash)) {
        auto v = opt_plain_string();
        if (!v) return std::nullopt;
        (*key == "old_hash" ? c.old_hash : c.new_hash) = std::move(*v);
        (*key == "old_hash" ? old_hash : new_hash) = true;
      } else {
        return std::nullopt;
      }
    } while (eat(','));
    if (!eat('}') || !path || !type) return std::nullopt;
    return c;
  }
  std::optional<std::vector<FileChange>> changes() {
    if (!eat('[')) return std::nullopt;
    std::vector<FileChange> out;
    if (eat(']')) return out;
    do {
      auto c = change();
      if (!c) return std::nullopt;
      out.push_back(std::move(*c));
    } while (eat(','));
    if (!eat(']')) return std::nullopt;
    return out;
  }
};

}  // namespace

// Gets the parent and the agent's id without building a seal, and stops once it has both, so later
// keys are not read and a result does not show that the text is a valid seal. A null parent is a
// result, but a missing parent key gives none, although from_json accepts it.
std::optional<SealLinkPeek> peek_seal_link(std::string_view text) {
  SealScan scan{text};
  if (!scan.eat('{')) return std::nullopt;
  std::optional<std::optional<std::string>> parent;
  std::optional<std::string> agent;
  do {
    const auto key = scan.plain_string();
    if (!key || !scan.eat(':')) return std::nullopt;
    // This consumes the id value, which is why the last branch below excludes the id key from
    // skip_value.
    if (*key == "id" && !scan.plain_string()) return std::nullopt;
    if (*key == "parent") {
      if (parent) return std::nullopt;
      parent = scan.opt_plain_string();
      if (!parent) return std::nullopt;
    } else if (*key == "agent") {
      if (agent || !scan.eat('{')) return std::nullopt;
      do {
        const auto member = scan.plain_string();
        if (!member || !scan.eat(':')) return std::nullopt;
        const auto value = scan.plain_string();
        if (!value) return std::nullopt;
        if (*member == "id") agent = std::string(*value);
      } while (scan.eat(','));
      if (!scan.eat('}') || !agent) return std::nullopt;
    } else if (*key != "id" && !scan.skip_value()) {
      return std::nullopt;
    }
    if (parent && agent) return SealLinkPeek{std::move(*parent), std::move(*agent)};
  } while (scan.eat(','));
  return std::nullopt;
}

namespace {

// The seal with its top-level change list read directly and the rest of
// the text, the list left empty, by the general parse; none when either
// meets what it does not expect.
std::optional<Seal> parse_with_direct_changes(std::string_view text) {
  SealScan scan{text};
  if (!scan.eat('{')) return std::nullopt;
  do {
    const auto key = scan.plain_string();
    if (!key || !scan.eat(':')) return std::nullopt;
    if (*key != "changes") {
      if (!scan.skip_value()) return std::nullopt;
      // In a do-while loop this jumps to the condition, so the comma after the skipped value is
      // still consumed.
      continue;
    }
    scan.space();
    // The list spans from begin to scan.i and is replaced by [], which still satisfies from_json's
    // need for a changes array. With begin 400, scan.i 90000 and a text of 90300 bytes, the
    // general parse gets 400 + 2 + 300 = 702 bytes. A second changes key would remain in that text
    // for it to meet.
    const std::size_t begin = scan.i;
    auto changes = scan.changes();
    if (!changes) return std::nullopt;
    std::string rest;
    rest.reserve(begin + 2 + (text.size() - scan.i));
    rest.append(text.substr(0, begin)).append("[]").append(text.substr(scan.i));
    auto node = json::parse(rest);
    // The error is dropped because its position would refer to the shortened text; the reread in
    // Seal::parse reports it against the real one.
    if (!node) return std::nullopt;
    auto seal = Seal::from_json(*node);
    if (!seal) return std::nullopt;
    seal->changes = std::move(*changes);
    return std::move(*seal);
  } while (scan.eat(','));
  return std::nullopt;
}

}  // namespace

Result<Seal> Seal::parse(std::string_view text) {
  // The limit is 65536 bytes of whole text, not of change list. A large text the scan cannot take
  // is read again from the start, so falling back costs time but gives the general parse's result
  // or error.
  if (text.size() >= kDirectChangesFrom) {
    if (auto seal = parse_with_direct_changes(text)) return std::move(*seal);
  }
  ZORV_TRY(auto node, json::parse(text));
  return from_json(node);
}

// ---- creation and securing -------------------------------------------------

std::string Seal::compute_id() const {
  // The id cannot cover itself, so it is blanked in a copy. This is the same form that create and
  // secure hash, so the result equals the stored id as long as no field has changed since.
  Seal copy = *this;
  copy.id.clear();
  return hash_bytes(copy.to_compact_json());
}

Seal Seal::create(std::optional<std::string> parent, std::string tree, AgentIdentity agent,
                  std::optional<std::string> spec_id, TaskStatus status,
                  std::vector<FileChange> changes, Verification verification, std::string summary,
                  std::vector<std::string> warnings, std::optional<std::string> parent_seal_hash) {
  Seal s;
  s.timestamp = now_utc();
  s.parent = std::move(parent);
  s.tree = std::move(tree);
  s.agent = std::move(agent);
  s.spec_id = std::move(spec_id);
  s.status = status;
  s.changes = std::move(changes);
  s.verification = verification;
  s.summary = std::move(summary);
  s.warnings = std::move(warnings);
  s.parent_seal_hash = std::move(parent_seal_hash);
  // Must be set before the id is taken, since the workspace is part of the hashed JSON. Changing a
  // field after create leaves the id stale until secure derives it again.
  s.workspace = default_workspace();
  s.id = hash_bytes(s.to_compact_json());  // id is still empty here
  return s;
}

// The input of the content hash. It leaves out the id, content hash, chain hash and signature,
// which are derived later, so securing a seal does not alter these bytes. Workspace and
// convergence are not part of it either and enter only the id.
std::string canonical_bytes(const Seal& seal) {
  json::Json out = json::Json::object();
  out["parent"] = json::value_or_null(seal.parent);
  out["timestamp"] = format_rfc3339(seal.timestamp);
  out["tree"] = seal.tree;
  out["agent"] = to_json(seal.agent);
  out["spec_id"] = json::value_or_null(seal.spec_id);
  out["status"] = std::string(json_text(seal.status));
  out["changes"] = json::record_array(seal.changes);
  out["verification"] = to_json(seal.verification);
  out["summary"] = seal.summary;
  out["warnings"] = json::string_array(seal.warnings);
  // Written as null when absent, whereas to_json leaves the key out; the two forms are hashed
  // separately and must not be merged.
  out["parent_seal_hash"] = json::value_or_null(seal.parent_seal_hash);
  return json::dump_compact(out);
}

// The order matters: the chain hash and signature are made from the content hash, and the id comes
// last because it covers all three. A parent_seal_hash has to be in place before the call, as it
// enters both the content and the chain hash.
void Seal::secure(const SigningKey* signing_key) {
  std::string content = blake3_hex(canonical_bytes(*this));
  chain_hash = compute_chain_hash(parent_seal_hash, content);
  // Signs the hex text of the content hash, so this must run before content is moved away below.
  // Without a key the signature field stays as it was.
  if (signing_key) signature = sign(content, *signing_key);
  content_hash = std::move(content);
  // The id from create must be blanked first, or it would enter the new hash and compute_id would
  // no longer agree.
  id.clear();
  id = hash_bytes(to_compact_json());
}

}  // namespace zorv
