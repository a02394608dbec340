#pragma once
// Result records of the work-item operations of the repository handle
// (tasks), and the forward declarations their signatures need.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/foundation/error.hpp"
#include "core/foundation/jsonio.hpp"

namespace zorv {

struct GcConfig;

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

}  // namespace zorv

namespace zorv::detail {

// Publishes a new file whole and only when nothing is at `path` yet: the
// bytes go to a synced temporary file that is then hard-linked into place,
// so a reader never sees a partial file and of two writers exactly one
// wins. False (nothing written) when the path is taken.
Result<bool> publish_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zorv::detail
