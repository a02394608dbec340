// `zorv converge` (being written).

#include "cli/work_handlers.hpp"

namespace zorv::cli {

CommandResult cmd_converge(const Context&, const Commands::Converge&) {
  return command_error("`zorv converge` is not available yet");
}

}  // namespace zorv::cli
