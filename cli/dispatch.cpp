/*
 * Turns one parsed command into a call of the function that carries it out and hands back its
 * result. Some branches pass the arguments on unchanged, while others first fill in what the user
 * left out, such as the agent, the output format, the convergence strategy or the watch settings.
 * A flag that was given wins over what the context or the stored settings say. finish and watch
 * have several forms each, and their helpers pick one by testing the flags in a fixed order.
 */
#include "cli/dispatch.hpp"

#include <string>
#include <variant>

#include "cli/admin_handlers.hpp"
#include "cli/finish.hpp"
#include "cli/identity.hpp"
#include "cli/inline_commands.hpp"
#include "cli/mcp_commands.hpp"
#include "cli/output.hpp"
#include "cli/project_commands.hpp"
#include "cli/watch_ui.hpp"
#include "cli/work_handlers.hpp"
#include "core/store/config.hpp"
#include "core/repo.hpp"
#include "core/repo/project.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;

// The converge-all strategy: the flag, else the settings' convergence
// strategy, else "escalate"; a repository that does not open is no error here.
std::string converge_all_strategy(const Context& ctx, const std::optional<std::string>& flag) {
  if (flag) return *flag;
  // A missing state directory and an unset strategy both fall through to the last line. With
  // "most-recent" stored and no flag, the result is "most-recent".
  if (auto state_dir = Repository::state_dir_for(ctx.location())) {
    if (auto strategy = ZorvSettings::load(*state_dir).convergence.strategy) return *strategy;
  }
  return "escalate";
}

// The context command stays human on a terminal whatever the environment
// or configuration says; redirected, it follows the usual choice.
std::string context_format(const Context& ctx, const std::optional<std::string>& flag) {
  if (flag) return *flag;
  // This test has to come before resolve_format, which would otherwise let the environment or the
  // configuration choose the format on a terminal.
  if (ctx.terminal.out) return "human";
  return resolve_format(std::nullopt, ctx, "json");
}

CommandResult run_task(const Context& ctx, const Commands::Task& task) {
  // The grammar does not require a title, because `zorv task list` has none. A call with neither a
  // title nor a sub-command therefore gets this far and is refused with its own usage lines.
  if (!task.command && !task.title) {
    return refusal(
        "error: task description is required\n"
        "  usage: zorv task \"description\"\n"
        "  or:    zorv task list\n");
  }
  return run_task_command(ctx, task);
}

CommandResult run_finish(const Context& ctx, const Commands::Finish& f) {
  // The first form that matches wins, so --proposals together with --accept only lists. The flags
  // that do not belong to the chosen form are not passed on; --full and --strategy reach both the
  // proposal and the plain commit.
  if (f.proposals) return cmd_finish_proposals(ctx);
  if (f.accept) return cmd_finish_accept(ctx, *f.accept);
  if (f.reject) return cmd_finish_reject(ctx, *f.reject);
  if (f.propose) return cmd_finish_propose(ctx, f.full, f.strategy);
  if (f.auto_) return cmd_finish_auto(ctx);
  return cmd_finish(ctx, FinishOptions{.full = f.full,
                                       .dry_run = f.dry_run,
                                       .yes = f.yes,
                                       .cleanup = f.cleanup,
                                       .no_cleanup = f.no_cleanup,
                                       .strategy = f.strategy});
}

// The watch command needs its repository and valid settings before any of
// its four forms runs.
CommandResult run_watch(const Context& ctx, const Commands::Watch& w) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  warn_of_unreadable_config(ctx, repo->state_dir());
  // A configuration that does not load leaves the default-constructed value in place, and the
  // settings are then resolved from that.
  ProjectConfig project;
  if (auto loaded = ProjectConfig::load(repo->state_dir())) project = std::move(*loaded);
  GlobalConfig user;
  if (auto loaded = GlobalConfig::load()) user = std::move(*loaded);
  auto settings = resolve_watch_config(project, user);
  if (!settings) return std::unexpected(CommandError(settings.error()));
  if (w.stop) return cmd_watch_stop(ctx);
  if (w.watch_status) return cmd_watch_status(ctx);
  // The place is checked when the project has watch settings and no --log-file was given. A
  // relative path is joined to the context's directory, so "watch.log" in /work/app is checked as
  // /work/app/watch.log.
  if (project.watch && !w.log_file) {
    const fs::path configured(settings->log_file);
    if (auto r = check_configured_place(repo->root(), "watch.log_file",
                                        configured.is_absolute() ? configured : ctx.cwd / configured);
        !r) {
      return std::unexpected(CommandError(r.error()));
    }
  }
  // With --interval 10 and a configured 5 the run uses 10. --no-auto-converge can turn merging off
  // but cannot turn it on where the settings have it off.
  const WatchRun run{.interval = w.interval.value_or(settings->interval),
                     .auto_converge = settings->auto_converge && !w.no_auto_converge,
                     .max_retries = settings->max_retries,
                     .log_file = w.log_file.value_or(settings->log_file)};
  // The daemon test comes first, so --daemon given with a log file starts the daemon. A log file
  // alone marks the background process that the daemon start launched.
  if (w.daemon) return cmd_watch_daemon(ctx, run);
  if (w.log_file) return cmd_watch_daemon_child(ctx, run);
  return cmd_watch_foreground(ctx, run);
}

}  // namespace

CommandResult not_available(std::string_view command_path) {
  return command_error("`zorv " + std::string(command_path) + "` is not available yet");
}

CommandResult dispatch(const Context& ctx, const Commands& command) {
  using C = Commands;
  // std::visit needs a branch for each alternative of the variant, so a command type added to
  // Commands does not compile until it is handled here.
  return std::visit(
      Overloaded{
          [&](const C::Init& a) { return cmd_init(ctx, a); },
          [&](const C::Uninit& a) { return cmd_uninit(ctx, a); },
          [&](const C::Uninstall& a) { return cmd_uninstall(ctx, a); },
          [&](const C::Install& a) { return cmd_install(ctx, a); },
          [&](const C::Task& a) { return run_task(ctx, a); },
          [&](const C::Plan& a) { return cmd_plan(ctx, a); },
          [&](const C::State& a) { return cmd_state(ctx, a); },
          [&](const C::Seal& a) { return run_seal(ctx, a, resolve_agent(a.agent, ctx)); },
          [&](const C::Show& a) {
            // The format is settled before the call, so cmd_show receives a name and not an
            // optional. "human" is the last resort and has to agree with the fallback the grammar
            // states for this option.
            return cmd_show(ctx, a.seal_id, a.diff, resolve_format(a.format, ctx, "human"));
          },
          [&](const C::Log& a) { return cmd_log(ctx, a); },
          [&](const C::Diff& a) {
            const std::string format = resolve_format(a.format, ctx, "human");
            return cmd_diff(ctx, a.from, a.to, format, a.spec, a.agent, a.completed, a.all, a.file, a.stat,
                            a.name_only, a.cached);
          },
          [&](const C::Context& a) { return run_context(ctx, a, context_format(ctx, a.format)); },
          [&](const C::Summary& a) { return cmd_summary(ctx, a); },
          [&](const C::Status& a) {
            // The parsed command is const, so the settled format is written into a copy.
            C::Status resolved = a;
            // Asked to watch on a terminal, the person gets the live view
            // whatever format the environment or configuration sets.
            const bool live = a.watch && !a.format && ctx.terminal.in && ctx.terminal.out;
            // Both input and output must be terminals for the live view. With the output sent to a
            // file, --watch falls to resolve_format like a plain status.
            resolved.format = live ? std::string("human") : resolve_format(a.format, ctx, "human");
            return cmd_status(ctx, resolved);
          },
          [&](const C::Finish& a) { return run_finish(ctx, a); },
          [&](const C::Restore& a) { return cmd_restore(ctx, a); },
          [&](const C::Converge& a) { return cmd_converge(ctx, a); },
          [&](const C::ConvergeAll& a) {
            const std::string format = resolve_format(a.format, ctx, "json");
            // The grammar leaves an omitted strategy empty, which lets the stored setting be
            // consulted here.
            const std::string strategy = converge_all_strategy(ctx, a.strategy);
            return cmd_converge_all(ctx, format, a.apply, a.dry_run, strategy, a.auto_resolve);
          },
          [&](const C::ConvergeWorkspaces& a) { return cmd_converge_workspaces(ctx, a); },
          [&](const C::Spec& a) { return run_spec_command(ctx, a.command); },
          [&](const C::Bridge& a) { return run_bridge_command(ctx, a.command); },
          [&](const C::Push& a) { return cmd_push(ctx, a); },
          [&](const C::Pull& a) { return cmd_pull(ctx, a); },
          [&](const C::Remote& a) { return run_remote_command(ctx, a.command); },
          [&](const C::Verify& a) {
            return cmd_verify(ctx, a.chain, a.all_chains, a.seal, a.format);
          },
          [&](const C::Agent& a) { return run_agent_command(ctx, a.command); },
          [&](const C::Security& a) {
            // One lambda is enough while Events is the single alternative; a second one needs a
            // branch of its own.
            return std::visit([&](const SecurityCommands::Events& e) { return cmd_security_events(ctx, e); },
                              a.command.value);
          },
          [&](const C::Gc& a) { return run_gc_command(ctx, a.command); },
          [&](const C::Resolve& a) { return cmd_resolve(ctx, a); },
          [&](const C::Config& a) { return run_config_command(ctx, a.command); },
          [&](const C::McpServe&) { return cmd_mcp_serve(ctx); },
          [&](const C::McpInstall& a) { return cmd_mcp_install(ctx, a.desktop); },
          [&](const C::Workspace& a) { return run_workspace_command(ctx, a.command); },
          [&](const C::Watch& a) { return run_watch(ctx, a); },
          [&](const C::Doctor& a) { return cmd_doctor(ctx, a.json, a.fix); },
      },
      command.value);
}

}  // namespace zorv::cli
