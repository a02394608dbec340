// The work-command handlers live in cmd_seal.cpp, cmd_context.cpp,
// cmd_spec.cpp and cmd_task.cpp; this unit only checks that the shared
// header stands on its own.
#include "cli/work_handlers.hpp"
