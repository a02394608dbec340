// `zorv agent`: the registry of agents, their trust levels, scopes and
// revocation.

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cli/admin_handlers.hpp"
#include "cli/output.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/records/agent.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv::cli {

namespace {

// The items as they are printed: each made safe for the terminal.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes before each item but the first, so one item prints without it. An empty
    // list gives an empty string, so callers test for that first and print "unrestricted" instead.
    if (i) out += sep;
    out += safe_text(items[i]);
  }
  return out;
}

// The prefix is repeated in full on each line: with the prefix cmd_agent_show passes, two globs
// print two lines that both carry the "scope:" label. An empty scope gives an empty string, so the
// callers print "unrestricted" themselves.
std::string scope_lines(const std::vector<std::string>& scope, std::string_view prefix) {
  std::string out;
  for (const auto& glob : scope) out += fmt::format("{}{}\n", prefix, safe_text(glob));
  return out;
}

// Only the ASCII letters A to Z change; other bytes, those of multi-byte UTF-8 characters
// included, pass through, and the locale has no effect.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

CommandResult cmd_agent_register(const Context& ctx, const AgentCommands::Register& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  // Parsed before register_agent is called, so a misspelt level ends the command with no agent
  // registered.
  auto trust = trust_level_from_str_loose(a.trust_level);
  if (!trust) {
    return command_error(fmt::format("invalid trust level '{}' — use full, standard, restricted, or untrusted",
                                     a.trust_level));
  }
  // A scope that was not given becomes an empty list, which the output below shows as
  // "unrestricted".
  std::vector<std::string> scope = a.scope.value_or(std::vector<std::string>{});
  auto agent = register_agent(*repo, a.name, a.registered_by, *trust, std::move(scope));
  if (!agent) return std::unexpected(CommandError(agent.error()));
  if (a.format == "json") return admin::print_json(ctx, to_json(*agent));
  std::string out = fmt::format("registered agent '{}'\n", safe_text(agent->agent_id));
  out += fmt::format("  trust_level: {}\n", display_name(agent->trust_level));
  // substr stops at the end of the text, so a key shorter than 16 characters is printed whole,
  // still followed by the dots. cmd_agent_show prints the full key.
  out += fmt::format("  public_key:  {}...\n", std::string_view(agent->public_key).substr(0, 16));
  out += fmt::format("  scope:       {}\n",
                     agent->scope_constraints.empty() ? "unrestricted" : join(agent->scope_constraints, ", "));
  ctx.write_out(out);
  return {};
}

CommandResult cmd_agent_list(const Context& ctx, const AgentCommands::List& a) {
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  std::vector<std::pair<std::filesystem::path, std::string>> skipped;
  auto agents = list_agents(*repo, skipped);
  if (!agents) return std::unexpected(CommandError(agents.error()));
  // Unreadable records do not fail the listing. Their warnings go out through write_err, before
  // the format is looked at, so JSON readers get them too without their mixing into the JSON text.
  for (const auto& [path, reason] : skipped) {
    ctx.write_err(fmt::format("warning: skipped agent record {}: {}\n", safe_text(path.string()), safe_text(reason)));
  }
  // Stands before the test for an empty list, so with JSON an empty registry still goes through
  // record_array and not the plain sentence below.
  if (a.format == "json") return admin::print_json(ctx, json::record_array(*agents));
  if (agents->empty()) {
    ctx.write_out("no registered agents\n");
    return {};
  }
  std::string out = fmt::format("{:<20} {:<12} {:<10} SCOPE\n", "AGENT", "TRUST", "STATUS");
  for (const auto& agent : *agents) {
    // The widths are minimums: an id longer than 20 characters is not cut but pushes the rest of
    // its row to the right.
    out += fmt::format("{:<20} {:<12} {:<10} {}\n", safe_text(agent.agent_id), lower(display_name(agent.trust_level)),
                       lower(display_name(agent.status)),
                       agent.scope_constraints.empty() ? "unrestricted" : join(agent.scope_constraints, ", "));
  }
  ctx.write_out(out);
  return {};
}

CommandResult cmd_agent_show(const Context& ctx, const AgentCommands::Show& a) {
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto agent = load_agent(*repo, a.name);
  if (!agent) return std::unexpected(CommandError(agent.error()));
  if (a.format == "json") return admin::print_json(ctx, to_json(*agent));
  std::string out = fmt::format("agent: {}\n", safe_text(agent->agent_id));
  out += fmt::format("  status:        {}\n", display_name(agent->status));
  out += fmt::format("  trust_level:   {}\n", display_name(agent->trust_level));
  out += fmt::format("  public_key:    {}\n", agent->public_key);
  out += fmt::format("  registered_at: {}\n", format_rfc3339_offset(agent->registered_at));
  out += fmt::format("  registered_by: {}\n", safe_text(agent->registered_by));
  if (agent->scope_constraints.empty()) {
    out += "  scope:         unrestricted\n";
  } else {
    out += scope_lines(agent->scope_constraints, "  scope:         ");
  }
  // The reason decides whether this block is printed at all; the time is an optional line inside
  // it.
  if (agent->revocation_reason) {
    // A reason without a time is never written by the core; show what is there.
    if (agent->revoked_at) out += fmt::format("  revoked_at:    {}\n", format_rfc3339_offset(*agent->revoked_at));
    out += fmt::format("  reason:        {}\n", safe_text(*agent->revocation_reason));
  }
  ctx.write_out(out);
  return {};
}

CommandResult cmd_agent_revoke(const Context& ctx, const AgentCommands::Revoke& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  std::optional<Timestamp> start;
  if (a.compromise_timestamp) {
    // Parsed before the revocation, so a malformed time returns an error while the agent's record
    // is still untouched. Without the option, start stays empty and is passed on that way.
    start = parse_rfc3339(*a.compromise_timestamp);
    if (!start) {
      return command_error(fmt::format("invalid timestamp '{}': {}", *a.compromise_timestamp,
                                       "expected an RFC 3339 date-time such as 2025-03-01T09:30:00Z"));
    }
  }
  auto agent = revoke_agent_with_compromise(*repo, a.name, a.reason, start);
  if (!agent) return std::unexpected(CommandError(agent.error()));
  ctx.write_out(fmt::format("agent '{}' revoked: {}\n", a.name, a.reason));
  auto flagged = repo->flagged_seal_ids();
  // The revocation is already made and reported at this point, so an error here means only that
  // the flagged seals could not be read.
  if (!flagged) return std::unexpected(CommandError(flagged.error()));
  if (!flagged->empty()) {
    std::string out = fmt::format("  {} seal(s) flagged as potentially compromised\n", flagged->size());
    // A start given by the user takes precedence and prints a window up to now. Otherwise the
    // revocation time stands in for it, and with neither the window line is left out.
    if (start) {
      out += fmt::format("  compromise window: {} to now\n", format_rfc3339_offset(*start));
    } else if (agent->revoked_at) {
      out += fmt::format("  compromise window: {} (revocation time)\n", format_rfc3339_offset(*agent->revoked_at));
    }
    ctx.write_out(out);
  }
  return {};
}

CommandResult cmd_agent_suspend(const Context& ctx, const AgentCommands::Suspend& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto agent = suspend_agent(*repo, a.name);
  if (!agent) return std::unexpected(CommandError(agent.error()));
  ctx.write_out(fmt::format("agent '{}' suspended\n", a.name));
  return {};
}

CommandResult cmd_agent_reactivate(const Context& ctx, const AgentCommands::Reactivate& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto agent = reactivate_agent(*repo, a.name);
  if (!agent) return std::unexpected(CommandError(agent.error()));
  ctx.write_out(fmt::format("agent '{}' reactivated\n", a.name));
  return {};
}

// Hands update_agent a whole list, not a difference, so callers must pass every glob that is to
// remain. No other field of the update is set here. `updated` is optional and is filled only on
// success; on failure the caller's record keeps its old value.
CommandResult set_scope(const Repository& repo, std::string_view name, std::vector<std::string> scope,
                        RegisteredAgent* updated = nullptr) {
  AgentUpdate update;
  update.scope_constraints = std::move(scope);
  auto agent = update_agent(repo, name, std::move(update));
  if (!agent) return std::unexpected(CommandError(agent.error()));
  if (updated) *updated = std::move(*agent);
  return {};
}

// The options are tried in the order set, add, remove, and each branch returns, so one call makes
// at most one change; with none of them the current scope is printed. That one opening of the
// repository serves all four cases, which is why it does not ask for ReadOnly as list and show do.
CommandResult cmd_agent_scope(const Context& ctx, const AgentCommands::Scope& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  if (a.set) {
    // The grammar already splits each --set value at commas.
    RegisteredAgent updated;
    // Replaces the scope without loading the old one. What is printed below comes from the record
    // update_agent returned, not from the arguments.
    if (auto r = set_scope(*repo, a.name, *a.set, &updated); !r) return r;
    std::string out = fmt::format("scope for '{}' set to:\n", a.name);
    if (updated.scope_constraints.empty()) out += "  unrestricted\n";
    out += scope_lines(updated.scope_constraints, "  ");
    ctx.write_out(out);
    return {};
  }
  auto agent = load_agent(*repo, a.name);
  if (!agent) return std::unexpected(CommandError(agent.error()));
  std::vector<std::string> scope = agent->scope_constraints;
  if (a.add) {
    // Duplicates are found by exact text: adding "src/" to a scope that holds "src/" leaves one
    // entry, while "src" would become a second. The list is stored and the message printed in
    // either case.
    if (std::find(scope.begin(), scope.end(), *a.add) == scope.end()) scope.push_back(*a.add);
    if (auto r = set_scope(*repo, a.name, std::move(scope)); !r) return r;
    ctx.write_out(fmt::format("added '{}' to scope for '{}'\n", *a.add, a.name));
    return {};
  }
  if (a.remove) {
    // Drops each entry equal to the text; globs are not matched against each other. A text that is
    // not in the list leaves it as it was, and removing the last entry leaves an empty list, which
    // the commands here print as "unrestricted".
    std::erase(scope, *a.remove);
    if (auto r = set_scope(*repo, a.name, std::move(scope)); !r) return r;
    ctx.write_out(fmt::format("removed '{}' from scope for '{}'\n", *a.remove, a.name));
    return {};
  }
  if (scope.empty()) {
    ctx.write_out(fmt::format("scope for '{}': unrestricted\n", a.name));
    return {};
  }
  std::string out = fmt::format("scope for '{}':\n", a.name) + scope_lines(scope, "  ");
  ctx.write_out(out);
  return {};
}

}  // namespace

CommandResult run_agent_command(const Context& ctx, const AgentCommands& group) {
  return std::visit(
      [&](const auto& sub) -> CommandResult {
        using T = std::decay_t<decltype(sub)>;
        // The tests must be constexpr: the lambda is instantiated once for each alternative, and a
        // plain if would also have to compile the calls to handlers that take another type. The
        // last branch has no test and takes what is left, so a new sub-command needs its own line
        // above it.
        if constexpr (std::is_same_v<T, AgentCommands::Register>) return cmd_agent_register(ctx, sub);
        else if constexpr (std::is_same_v<T, AgentCommands::List>) return cmd_agent_list(ctx, sub);
        else if constexpr (std::is_same_v<T, AgentCommands::Show>) return cmd_agent_show(ctx, sub);
        else if constexpr (std::is_same_v<T, AgentCommands::Revoke>) return cmd_agent_revoke(ctx, sub);
        else if constexpr (std::is_same_v<T, AgentCommands::Suspend>) return cmd_agent_suspend(ctx, sub);
        else if constexpr (std::is_same_v<T, AgentCommands::Reactivate>) return cmd_agent_reactivate(ctx, sub);
        else return cmd_agent_scope(ctx, sub);
      },
      group.value);
}

}  // namespace zorv::cli
