#pragma once
// The enum classes AgentType, TaskStatus and SpecStatus, and the parsers
// that read agent types and task statuses from the texts methods take.

#include <string_view>

#include "core/foundation/error.hpp"
#include "core/records/seal.hpp"
#include "py/pyref.hpp"

namespace zorv::py {

// Adds the three classes to the module, in that order; false with the
// interpreter's error set when a step fails.
bool add_enum_classes(PyObject* module);

// Lower-cased by the Unicode rules, untrimmed: "human" or "agent".
Result<AgentType> parse_agent_type(std::string_view text);
// Lower-cased likewise: "in-progress" (or "in_progress", "inprogress"),
// "complete" (or "completed"), "blocked".
Result<TaskStatus> parse_task_status(std::string_view text);

}  // namespace zorv::py
