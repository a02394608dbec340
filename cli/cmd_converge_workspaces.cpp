// `zorv converge-workspaces` (being written).

#include "cli/work_handlers.hpp"

namespace zorv::cli {

CommandResult cmd_converge_workspaces(const Context&, const Commands::ConvergeWorkspaces&) {
  return command_error("`zorv converge-workspaces` is not available yet");
}

}  // namespace zorv::cli
