#pragma once
// The seal record: one immutable checkpoint of a workspace, with the hashes
// and signature that make history tamper-evident.
//
// Every written form (compact, indented, value) carries the same keys in the
// same order. `parent`, `spec_id`, a change's hashes and the verification
// counts are always written (null when absent); the securing fields and
// `convergence` are left out when absent. The compact bytes are hashed, so
// member order and escaping are part of the format.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

class SigningKey;  // core/store/crypto.hpp

enum class AgentType { Human, Agent };
enum class TaskStatus { InProgress, Complete, Blocked };
enum class ChangeType { Added, Modified, Deleted };

std::string_view json_text(AgentType v);
std::string_view display_name(AgentType v);
std::optional<AgentType> agent_type_from_text(std::string_view text);

std::string_view json_text(TaskStatus v);
std::string_view display_name(TaskStatus v);
std::optional<TaskStatus> task_status_from_text(std::string_view text);

std::string_view json_text(ChangeType v);
std::string_view display_name(ChangeType v);
std::optional<ChangeType> change_type_from_text(std::string_view text);

// The workspace of a seal that names none, and of every new seal: "main".
std::string default_workspace();

struct AgentIdentity {
  std::string id;
  AgentType agent_type = AgentType::Agent;

  // Refuses unknown keys.
  static Result<AgentIdentity> from_json(const json::Node& node);
  bool operator==(const AgentIdentity&) const = default;
};

struct FileChange {
  std::string path;
  ChangeType change_type = ChangeType::Modified;
  std::optional<std::string> old_hash;  // none for an added path
  std::optional<std::string> new_hash;  // none for a deleted path

  // Refuses unknown keys.
  static Result<FileChange> from_json(const json::Node& node);
  bool operator==(const FileChange&) const = default;
};

struct Verification {
  std::optional<std::uint32_t> tests_passed;
  std::optional<std::uint32_t> tests_failed;
  bool linted = false;

  // Refuses unknown keys.
  static Result<Verification> from_json(const json::Node& node);
  bool operator==(const Verification&) const = default;
};

struct SealConvergenceResult {
  bool attempted = false;
  bool succeeded = false;
  std::uint64_t files_merged = 0;
  std::uint64_t overlaps_detected = 0;
  std::vector<std::string> specs_involved;
  std::optional<std::string> message;

  // Skips unknown keys.
  static Result<SealConvergenceResult> from_json(const json::Node& node);
  bool operator==(const SealConvergenceResult&) const = default;
};

struct Seal {
  std::string id;
  std::optional<std::string> parent;
  Timestamp timestamp{};
  std::string tree;
  AgentIdentity agent;
  std::optional<std::string> spec_id;
  TaskStatus status = TaskStatus::InProgress;
  std::vector<FileChange> changes;
  Verification verification;
  std::string summary;
  std::vector<std::string> warnings;
  std::optional<std::string> parent_seal_hash;
  std::optional<std::string> content_hash;
  std::optional<std::string> chain_hash;
  std::optional<std::string> signature;
  std::string workspace = default_workspace();
  std::optional<SealConvergenceResult> convergence;

  // Assembles a seal stamped with the current time, workspace "main", no
  // securing fields and a provisional id (SHA-256 of the compact form with
  // an empty id).
  static Seal create(std::optional<std::string> parent, std::string tree, AgentIdentity agent,
                     std::optional<std::string> spec_id, TaskStatus status,
                     std::vector<FileChange> changes, Verification verification,
                     std::string summary, std::vector<std::string> warnings,
                     std::optional<std::string> parent_seal_hash);

  // Sets content hash, chain hash, signature (only when a key is given) and
  // the final id. Deterministic: securing twice with one key changes nothing.
  void secure(const SigningKey* signing_key);

  // SHA-256 of the compact form written with an empty id; equals `id` for a
  // seal that has not been altered since it was created or secured.
  std::string compute_id() const;

  // Compact form (no whitespace) and indented form (two spaces, no final
  // line break).
  std::string to_compact_json() const;
  std::string to_pretty_json() const;

  // Skips unknown top-level keys.
  static Result<Seal> from_json(const json::Node& node);
  // Reads a seal file's text; failures are Json errors.
  static Result<Seal> parse(std::string_view text);

  bool operator==(const Seal&) const = default;
};

// The parent and agent id read from the first members of a seal file's
// text, the text after them unread (it may be cut off). None unless those
// members are laid out as seal files lay them out: plain strings, no
// member twice before both are found. A hint for walks that follow parent
// links; a full parse of the file decides.
struct SealLinkPeek {
  std::optional<std::string> parent;
  std::string agent;
};
std::optional<SealLinkPeek> peek_seal_link(std::string_view text);

// The compact JSON of the eleven hashed members of a seal (`parent` through
// `parent_seal_hash`, nulls always written): what its content hash covers.
std::string canonical_bytes(const Seal& seal);

// The written JSON value of each record: member order and omissions as in
// every written form.
json::Json to_json(const AgentIdentity& v);
json::Json to_json(const FileChange& v);
json::Json to_json(const Verification& v);
json::Json to_json(const SealConvergenceResult& v);
json::Json to_json(const Seal& v);

}  // namespace zorv
