// The project commands live in cmd_init.cpp, cmd_uninit.cpp, cmd_status.cpp
// (with the live view in status_live.cpp) and cmd_sync.cpp.
#include "cli/project_commands.hpp"
