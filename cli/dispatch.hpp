#pragma once
// Hands one parsed command to the code that carries it out, after the
// entry layer's shared resolutions (agent, format, strategy, watch
// settings).

#include <filesystem>
#include <string_view>

#include "cli/command.hpp"
#include "cli/commands.hpp"

namespace zorv::cli {

CommandResult dispatch(const Context& ctx, const Commands& command);

// The error of a command whose implementation is not part of this build.
CommandResult not_available(std::string_view command_path);

}  // namespace zorv::cli
