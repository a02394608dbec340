#pragma once
// The project-level commands: init and install, uninit and uninstall, the
// status report and its live view, push and pull. Each takes the current
// directory first and the command's record.

#include <filesystem>
#include <string>

#include "cli/command.hpp"
#include "cli/commands.hpp"

namespace zorv {
struct PushResult;
struct PullResult;
}  // namespace zorv

namespace zorv::cli {

CommandResult cmd_init(const Context& ctx, const Commands::Init& args);
CommandResult cmd_install(const Context& ctx, const Commands::Install& args);
CommandResult cmd_uninit(const Context& ctx, const Commands::Uninit& args);
CommandResult cmd_uninstall(const Context& ctx, const Commands::Uninstall& args);
CommandResult cmd_status(const Context& ctx, const Commands::Status& args);
CommandResult cmd_push(const Context& ctx, const Commands::Push& args);
CommandResult cmd_pull(const Context& ctx, const Commands::Pull& args);

// The human lines of a push or pull result.
std::string render_push(const PushResult& result);
std::string render_pull(const PullResult& result);

}  // namespace zorv::cli
