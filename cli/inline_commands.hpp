#pragma once
// The commands the entry layer carries out itself: show, state, log, plan,
// summary, restore, diff, verify, resolve, security events and doctor, plus the two
// report helpers other commands share (the HEAD-chain verification and the
// diverged-branch warnings).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cli/context.hpp"
#include "cli/commands.hpp"

namespace zorv {
class Repository;
}

namespace zorv::cli {

using OptStr = std::optional<std::string>;

// `format` is already resolved by the entry layer.
CommandResult cmd_show(const Context& ctx, std::string_view seal_id, bool diff,
                       std::string_view format);

// Each resolves its own format from the record's optional flag.
CommandResult cmd_state(const Context& ctx, const Commands::State& args);
CommandResult cmd_log(const Context& ctx, const Commands::Log& args);
CommandResult cmd_summary(const Context& ctx, const Commands::Summary& args);
CommandResult cmd_restore(const Context& ctx, const Commands::Restore& args);
// Refuses with its own usage lines when no task title was given.
CommandResult cmd_plan(const Context& ctx, const Commands::Plan& args);

// The working tree against HEAD, or two seals against each other, with the
// optional path filters and output forms. `format` is already resolved.
CommandResult cmd_diff(const Context& ctx, const OptStr& from, const OptStr& to,
                       std::string_view format, const OptStr& spec, const OptStr& agent, bool completed,
                       bool all, const OptStr& file, bool stat, bool name_only, bool cached);

// Verification of one seal, of every chain, or of the HEAD chain. After
// printing the report, an invalid verdict fails silently (status 1).
CommandResult cmd_verify(const Context& ctx, bool chain, bool all_chains, const OptStr& seal,
                         const OptStr& format);
// The HEAD chain's report; returns whether the chain is valid.
std::expected<bool, CommandError> cmd_verify_chain(const Context& ctx, const Repository& repo, std::string_view format);

// Lists or settles the escalations kept for the current directory (its
// project's or, through a workspace pointer, its workspace's); opens no
// repository.
CommandResult cmd_resolve(const Context& ctx, const Commands::Resolve& args);

// Refuses with its own line a severity it does not know.
CommandResult cmd_security_events(const Context& ctx, const SecurityCommands::Events& args);
// Fails silently (status 1) after a human report with a failed check.
CommandResult cmd_doctor(const Context& ctx, bool json, bool fix);

// Warns on standard error about spec branches with seals HEAD cannot reach.
// Never fails; a failed lookup prints nothing.
void print_diverged_branch_warnings(const Context& ctx, const Repository& repo);

}  // namespace zorv::cli
