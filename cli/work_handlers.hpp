#pragma once
// The work-command handlers: seal, context, tasks, the spec group and
// converge-all. The entry layer resolves what the dispatch table gives it
// (the seal's agent, the context's and converge-all's format, the
// converge-all strategy) before calling them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cli/commands.hpp"

namespace zorv::cli {

CommandResult run_seal(const Context& ctx, const Commands::Seal& args,
                       const std::string& agent);
CommandResult run_context(const Context& ctx, const Commands::Context& args,
                          const std::string& format);
// `task list`, or the creation of a task with a title (the entry layer has
// already refused a task without one).
CommandResult run_task_command(const Context& ctx, const Commands::Task& args);
CommandResult run_spec_command(const Context& ctx, const SpecCommands& group);
// `format` and `strategy_text` as the entry layer resolved them; an unknown
// strategy fails before the repository is opened.
CommandResult cmd_converge_all(const Context& ctx, std::string_view format, bool apply, bool dry_run,
                               std::string_view strategy_text, bool auto_resolve);
// `zorv converge <left> <right> [--apply]` and `zorv converge-workspaces`;
// each resolves its own output format.
CommandResult cmd_converge(const Context& ctx, const Commands::Converge& args);
CommandResult cmd_converge_workspaces(const Context& ctx, const Commands::ConvergeWorkspaces& args);

}  // namespace zorv::cli
