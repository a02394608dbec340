#pragma once
// The work-command handlers: seal, context, tasks and the spec group. The
// entry layer resolves what the dispatch table gives it (the seal's agent,
// the context's format) before calling them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cli/commands.hpp"

namespace zorv::cli {

CommandResult run_seal(const std::filesystem::path& cwd, const Commands::Seal& args,
                       const std::string& agent);
CommandResult run_context(const std::filesystem::path& cwd, const Commands::Context& args,
                          const std::string& format);
// `task list`, or the creation of a task with a title (the entry layer has
// already refused a task without one).
CommandResult run_task_command(const std::filesystem::path& cwd, const Commands::Task& args);
CommandResult run_spec_command(const std::filesystem::path& cwd, const SpecCommands& group);

// The context token, `.zorv/.context_token` under the directory a command
// runs in: the Unix seconds of the last context run. The seal command
// reminds environment agents whose token is missing or older than this.
inline constexpr std::int64_t kContextTokenMaxAge = 14400;

// The number in a token file's content (surrounding white space and one
// leading sign allowed); nothing for an empty, non-numeric or overflowing
// content.
std::optional<std::int64_t> parse_context_token(std::string_view content);
// True while `now - token` is below the maximum age (a future token is fresh).
bool context_token_fresh(std::optional<std::int64_t> token, std::int64_t now);

}  // namespace zorv::cli
