#pragma once
// The project-level commands: init and install, uninit and uninstall, the
// status report and its live view, push and pull. Each takes the current
// directory first and the command's record.

#include <filesystem>

#include "cli/command.hpp"
#include "cli/commands.hpp"

namespace zorv::cli {

CommandResult cmd_init(const std::filesystem::path& cwd, const Commands::Init& args);
CommandResult cmd_install(const std::filesystem::path& cwd, const Commands::Install& args);
CommandResult cmd_uninit(const std::filesystem::path& cwd, const Commands::Uninit& args);
CommandResult cmd_uninstall(const std::filesystem::path& cwd, const Commands::Uninstall& args);
CommandResult cmd_status(const std::filesystem::path& cwd, const Commands::Status& args);
CommandResult cmd_push(const std::filesystem::path& cwd, const Commands::Push& args);
CommandResult cmd_pull(const std::filesystem::path& cwd, const Commands::Pull& args);

}  // namespace zorv::cli
