#pragma once
// Tasks: a new spec paired with a workspace of its own.

#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"

namespace zorv {

class Repository;

// What creating a task made: the spec, its workspace and a prompt to hand to
// an agent.
struct TaskCreationResult {
  std::string spec_id;
  std::string title;
  std::string workspace_path;  // canonical workspace directory
  std::string workspace_name;
  std::string suggested_prompt;
};

// Every key always written, in field order.
json::Json to_json(const TaskCreationResult& result);

// A new spec for the title, a workspace of its own (named after the given
// id, else the slug) under the configured workspaces directory, the
// assignment and the .gitignore entry. A workspace name that breaks the
// name rules is refused before the spec is added; when the workspace
// cannot be created the new spec is removed again.
Result<TaskCreationResult> create_task(const Repository& repo, std::string_view title,
                                       const std::optional<std::string>& spec_id);

}  // namespace zorv
