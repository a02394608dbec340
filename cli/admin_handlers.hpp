#pragma once
// The administrative command groups: agent, workspace, config, remote,
// bridge and gc. Each router runs the group's sub-command.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cli/commands.hpp"
#include "core/foundation/json_read.hpp"

namespace zorv::cli {

CommandResult run_agent_command(const Context& ctx, const AgentCommands& group);
CommandResult run_workspace_command(const Context& ctx, const WorkspaceCommands& group);
CommandResult run_config_command(const Context& ctx, const ConfigCommands& group);
CommandResult run_remote_command(const Context& ctx, const RemoteCommands& group);
CommandResult run_bridge_command(const Context& ctx, const BridgeCommands& group);
CommandResult run_gc_command(const Context& ctx, const GcCommands& group);

// Helpers the six groups share.
namespace admin {

// Prints the value as two-space indented JSON and a line end on the output
// output; a value that cannot be rendered is the command's error.
CommandResult print_json(const Context& ctx, const json::Json& value);

// Whether cwd is a workspace's directory (its .zorv-workspace pointer is
// followed): such a directory has no state of its own, even where a .zorv/
// stands beside the pointer.
bool in_workspace_directory(const Context& ctx);

// Fails with the one error of a broken workspace pointer in cwd.
CommandResult place_usable(const Context& ctx);

// cwd/.zorv for the commands that work on the current directory's own state
// (no workspace pointer followed); "not a zorv repository (no .zorv
// directory)" when it is missing or cwd is a workspace's directory; a
// broken pointer's error.
std::expected<std::filesystem::path, CommandError> local_state_dir(const Context& ctx);

// The text padded on the right with blanks to `width` visible characters,
// then painted with `painter`; colour codes do not count towards the width.
template <class Painter>
std::string pad_painted(std::string_view text, std::size_t width, Painter painter);

std::string pad_right(std::string_view text, std::size_t width);

template <class Painter>
std::string pad_painted(std::string_view text, std::size_t width, Painter painter) {
  std::string padded = pad_right(text, width);
  return painter(text) + padded.substr(text.size());
}

// Bytes shown as MB with one decimal.
std::string megabytes(std::uint64_t bytes);

}  // namespace admin

}  // namespace zorv::cli
