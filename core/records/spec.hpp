#pragma once
// The spec record: one unit of requested work, stored as
// .zorv/specs/<id>.json, and its three enumerations.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

enum class SpecStatus { Pending, InProgress, Complete, Blocked };
enum class LifecycleState { Active, Stale, Completed, Cancelled, Archived };
enum class CommitState { Uncommitted, Committed, Pushed };

// JSON texts ("in-progress") and display names ("InProgress").
std::string_view json_text(SpecStatus status);
std::string_view display_name(SpecStatus status);
std::string_view json_text(LifecycleState state);
std::string_view display_name(LifecycleState state);
std::string_view json_text(CommitState state);
std::string_view display_name(CommitState state);

// Exact JSON texts only.
std::optional<SpecStatus> spec_status_from_text(std::string_view text);
std::optional<LifecycleState> lifecycle_state_from_text(std::string_view text);
// Cancelled and archived specs are withdrawn: no seal, mark or finish
// moves their work status any more.
bool is_withdrawn(LifecycleState state);
std::optional<CommitState> commit_state_from_text(std::string_view text);

// Lenient parse of user input: lower-cased (not trimmed), and also accepts
// "in_progress", "inprogress" and "completed". The error is a plain message,
// "unknown spec status: '<lower-cased input>'".
std::expected<SpecStatus, std::string> spec_status_from_str(std::string_view text);

struct Spec {
  std::string id;
  std::string slug;  // left out of the JSON form when empty
  std::string title;
  std::string description;
  SpecStatus status = SpecStatus::Pending;
  std::vector<std::string> depends_on;
  std::vector<std::string> file_scope;
  Timestamp created_at{};
  Timestamp updated_at{};
  std::vector<std::string> sealed_by;
  std::vector<std::string> acceptance_criteria;
  std::vector<std::string> design_notes;
  std::vector<std::string> tech_stack;
  LifecycleState lifecycle_state = LifecycleState::Active;
  Timestamp last_activity{};
  std::optional<std::string> completion_summary;
  CommitState commit_state = CommitState::Uncommitted;
  std::optional<Timestamp> completed_at;
  std::optional<std::string> commit_hash;
  std::optional<Timestamp> committed_at;
  std::optional<std::string> workspace;
  std::optional<std::string> claimed_by;
  std::optional<std::string> genesis_tree;

  // A new pending spec; the three times hold one reading of the clock.
  static Spec with_slug(std::string id, std::string slug, std::string title,
                        std::string description);

  // Unknown keys are refused; a missing last_activity reads as now.
  static Result<Spec> from_json(const json::Node& node);
  static Result<Spec> parse(std::string_view text);
};

json::Json to_json(const Spec& spec);

// The slug of a title: lower-cased, every run of non-alphanumeric characters
// turned into one hyphen, no hyphen at either end, at most 50 bytes.
std::string slugify_title(std::string_view title);

}  // namespace zorv
