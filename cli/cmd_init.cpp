// `zorv init` (and its older name `install`): makes the current directory
// a zorv project, or refreshes an existing one, and reports what it did.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/init_plan.hpp"
#include "cli/output.hpp"
#include "cli/project_commands.hpp"
#include "core/records/bridge.hpp"
#include "core/store/config.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/maintenance/gc.hpp"
#include "core/integrations/env_scan.hpp"
#include "core/integrations/hooks.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/process.hpp"
#include "core/repo.hpp"
#include "core/repo/project.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/foundation/text.hpp"
#include "core/records/workspace.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;

// Every line here is commented out, so appending the text leaves the parsed configuration as it
// was. The literal "[watch]" inside it is also the marker run_init searches for, so once added it
// is found on the next run and not added again. The two leading newlines set the block apart even
// when the file does not end with one.
constexpr std::string_view kWatchTemplate =
    "\n\n"
    "# Watch daemon configuration (uncomment to customize)\n"
    "# Run `zorv watch` to monitor agent activity in real time.\n"
    "# [watch]\n"
    "# interval = 5              # seconds between polls (min: 1)\n"
    "# auto_converge = true       # auto-converge overlapping seals\n"
    "# max_retries = 3            # max convergence retries (min: 1)\n"
    "# log_file = \".zorv/watch.log\"  # log file, relative to project root\n";

// It starts with one newline because it usually follows kWatchTemplate, which ends its own last
// line; that gives one blank line between them. Like the other template, it carries its own
// marker, "[convergence]".
constexpr std::string_view kConvergenceTemplate =
    "\n"
    "# Convergence configuration (uncomment to customize)\n"
    "# Controls how seal-tree convergence fires when specs complete.\n"
    "# [convergence]\n"
    "# trigger = \"incremental\"       # \"incremental\" (on each spec completion) or \"deferred\" "
    "(only at "
    "finish)\n"
    "# surface_conflicts = true      # show conflicts immediately in watch output\n"
    "# strategy = \"escalate\"         # \"escalate\" (safe), \"three-way-merge\", or "
    "\"most-recent\" (lossy)\n";

// With no text given it prints just the newline, which the report uses for blank lines.
void out_line(const Context& ctx, std::string_view text = {}) {
  std::string s(text);
  s.push_back('\n');
  ctx.write_out(s);
}

// Compares the working tree with HEAD, so staged and unstaged edits to tracked files both count,
// while untracked files do not.
void print_stale_changes_note(const Context& ctx) {
  // Its exit status does not matter: without a commit there is nothing to say.
  auto ran = run_process({"git", "diff", "--stat", "HEAD"}, ctx.cwd);
  // git could not be run at all, so the note is dropped and the report goes on.
  if (!ran) return;
  const std::string textual = text::utf8_lossy(ran->out);
  if (text::trim(textual).empty()) return;
  std::size_t lines = text::split_lines(textual).size();
  // The guard keeps a one-line output counted as 1 instead of 0. With three changed files there
  // are three rows and the summary, so 4 becomes 3.
  if (lines >= 2) lines -= 1;  // the last line is git's summary
  out_line(ctx, fmt::format("{} Working directory has {} file(s) changed since last git commit",
                            ctx.yellow(glyph::kWarning), lines));
  out_line(ctx, fmt::format("  {} These may be stale changes from a previous session",
                            ctx.yellow(glyph::kArrow)));
  // Only non-destructive advice: the changes may be someone's unsaved work.
  out_line(
      ctx,
      fmt::format(
          "  {} Review them with `git status` and `git diff`, or set them aside with `git stash`",
          ctx.yellow(glyph::kArrow)));
}

// Records which integrations were written in this run, as opposed to which ones the plan asked
// for. Each flag turns true only when its hook call succeeded, and all of them stay false with the
// bare option.
struct Installed {
  bool claude = false;
  bool codex = false;
  bool generic = false;
};

// Turns the finished result into text and decides nothing itself. The plan must already hold the
// configuration that write_init_config returned, because the format and workflow lines are read
// from it. Progress goes to standard output, while skipped imports and an import error go to
// standard error.
void print_human_report(const Context& ctx, const InitResult& result, const InitPlan& plan,
                        const Installed& installed) {
  const std::string tick = ctx.green(glyph::kPass);
  out_line(ctx);
  out_line(ctx, result.initialized ? tick + " Initialized .zorv/"
                                   : tick + " Reinitialized .zorv/ (seals preserved)");
  // A fresh import takes precedence over "already synced". When neither flag is set, the report
  // says nothing about a git baseline.
  if (result.git_imported) {
    const std::string seal = result.imported_seal_id
                                 ? std::string(short_id(*result.imported_seal_id))
                                 : std::string("?");
    // Each field has its own fallback, so a partly filled result still prints a full line, such as
    // "Imported git baseline (main @ 1a2b3c4, 12 files, seal ?)" when no seal id was recorded.
    out_line(ctx, fmt::format("{}{}{} @ {}, {} files, seal {})", tick,
                              result.reimported ? " Re-imported git baseline ("
                                                : " Imported git baseline (",
                              result.git_branch.value_or("(detached)"),
                              result.git_head_short.value_or("unknown"),
                              result.imported_files.value_or(0), seal));
  } else if (result.already_imported) {
    out_line(ctx, tick + " Git baseline already synced");
  }
  for (const std::string& path : result.import_skipped) {
    ctx.write_err(ctx.bold_yellow("warning:") + " " + skipped_import_warning(path) + "\n");
  }
  // The note speaks of a previous session, which makes sense only when the project existed before
  // this run.
  if (!result.initialized) print_stale_changes_note(ctx);

  // Only integrations that were really written are reported as configured.
  if (installed.claude) {
    const std::string arrow = ctx.green(glyph::kArrow);
    out_line(ctx, tick + " Claude Code integration configured");
    // What the settings file really holds: one the program could not edit
    // (comments, a repeated key) keeps the user's text and none of ours.
    const ClaudeSettingsState settings = claude_settings_state(ctx.cwd);
    const std::string missing = ctx.yellow(glyph::kFail);
    // Prints either the done text or a line saying that the setting is missing from the settings
    // file, so a hook that succeeded without being able to edit that file is not reported as
    // complete.
    const auto item = [&](bool present, std::string_view done, std::string_view what) {
      if (present) {
        out_line(ctx, fmt::format("  {} {}", arrow, done));
      } else {
        out_line(ctx, fmt::format("  {} {} not configured: .claude/settings.json was not changed",
                                  missing, what));
      }
    };
    item(settings.permissions, "Agent permissions: Bash(zorv *), mcp__zorv__*",
         "Agent permissions");
    item(settings.instruction, "Agent directive: zorv usage instruction added", "Agent directive");
    item(settings.hooks, "Prompt hook: zorv context injected at conversation start",
         "Prompt hook");
    // This looks at the disk because a failed generate_mcp_json only adds a warning and leaves
    // installed.claude true. A file from an earlier run also counts.
    if (path_exists(ctx.cwd / ".mcp.json")) {
      out_line(ctx, fmt::format("  {} MCP server: .mcp.json (native tool integration)", arrow));
    }
    out_line(ctx, fmt::format("  {} Tip: run {} to monitor agent activity when multiple agents "
                              "work in the same directory",
                              arrow, ctx.bold("zorv watch")));
  }
  if (installed.codex) out_line(ctx, tick + " Codex / OpenAI integration configured");
  if (installed.generic) out_line(ctx, tick + " Generic agent instructions created");
  if (result.zorvignore_created) out_line(ctx, tick + " Created .zorvignore");

  const ProjectConfig& pc = plan.project_config;
  // Both the section and the value inside it are optional. If either is missing, "json" is shown,
  // and the workflow mode below falls back to "user" in the same way.
  const std::string format = pc.output && pc.output->format ? *pc.output->format : "json";
  out_line(ctx, fmt::format("{} Output format: {}", tick, format));
  const std::string mode =
      pc.workflow && pc.workflow->commit_mode ? *pc.workflow->commit_mode : "user";
  std::string_view description;
  if (mode == "user") description = "run `zorv finish` to promote completed work to git";
  if (mode == "auto") description = "fully autonomous commits";
  out_line(ctx, fmt::format("{} Workflow: {} mode ({})", tick, mode, description));
  // An import error does not fail the command: it is printed here and the closing "Ready" line
  // still follows.
  if (result.import_error)
    ctx.write_err(
        fmt::format("{} Import error: {}\n", ctx.red(glyph::kFail), *result.import_error));
  out_line(ctx);
  out_line(ctx, ctx.bold("Ready. Agents in this directory will use zorv automatically."));
}

// Wraps a core error in the command layer's error type, so a failed step can return in one
// expression.
CommandResult fail_with(const ZorvError& e) { return std::unexpected(CommandError(e)); }

// Runs init in a fixed order: refusals and path checks, then the state directory, configuration,
// integrations, baseline seal, report and finally the optional spec. A failing step returns at
// once, and nothing here undoes the steps before it. Integration failures are the exception, as
// they only become warnings.
CommandResult run_init(const Context& ctx, const Commands::Init& args, const InitOptions& options) {
  // A workspace directory belongs to its parent project. A pointer that is
  // not followed here (one a clone carried, say) leaves this directory
  // plain files: init goes on. A broken one would make every later command
  // here fail, so init refuses with that error.
  const Location& where = ctx.location();
  if (where.kind == LocationKind::BrokenPointer) return fail_with(where.usable().error());
  if (where.followed()) {
    return refusal(
        fmt::format("error: This directory is a zorv workspace (parent: {}).\n"
                    "  Zorv commands work here automatically — no init needed.\n"
                    "  To reinitialize the parent project: cd {} && zorv init\n",
                    where.state_dir.string(), where.root.string()));
  }
  if (where.kind == LocationKind::UnfollowedPointer) {
    // The entry has said why the pointer is not followed.
    ctx.write_err(ctx.bold_yellow("warning:") +
                  " initializing this directory as its own project; .zorv-workspace stays "
                  "unfollowed (remove it to silence this)\n");
  }

  // A cloned project can carry links: the state directory must be the
  // project's own, and nothing init writes may land outside the project.
  if (auto r = check_state_dir(ctx.cwd); !r) return fail_with(r.error());
  auto planned = plan_init(ctx, options);
  // plan_init already returns the command layer's error type, so its error is passed on without
  // fail_with.
  if (!planned) return std::unexpected(planned.error());
  InitPlan plan = std::move(*planned);
  // The bare option writes no integration files, so their paths need no check. The conditions
  // passed to check_generated_paths must match those that guard the hook calls further down;
  // otherwise a file could be written whose path was never checked.
  const bool hooked = !options.bare;
  if (auto r = check_generated_paths(ctx.cwd, hooked && plan.claude, hooked && plan.codex,
                                     hooked && plan.generic);
      !r) {
    return fail_with(r.error());
  }
  if (state_dir_tracked_by_git(ctx.cwd)) {
    ctx.write_err(ctx.bold_yellow("warning:") +
                  " git tracks files in .zorv/: this state came with the repository, so its "
                  "seals, keys and settings are not your own; `zorv finish --auto` will not run "
                  "its [auto] verify_command\n");
  }
  // No value here means the question could not be answered, and init goes on without a warning.
  // The directory names come from the repository, which is why the message goes through safe_text
  // before it is printed.
  if (auto nested = git_tracked_nested_state_dirs(ctx.cwd); nested) {
    for (const std::string& dir : *nested) {
      ctx.write_err(ctx.bold_yellow("warning:") +
                    safe_text(fmt::format(" git tracks files in {}/: a state directory that came "
                                          "with the repository; zorv refuses to open it — untrack "
                                          "it (git rm -r --cached {}) and remove it",
                                          dir, dir)) +
                    "\n");
    }
  }

  // The result stays modifiable because the hook step adds to it. Its import flags later decide
  // whether a baseline seal is made, and both report forms read it.
  auto result = init_project(ctx.cwd);
  if (!result) return fail_with(result.error());

  const fs::path zorv_dir = ctx.cwd / ".zorv";
  // Unlike config.toml, the gc configuration is written anew from the profile on every run, so
  // hand edits to it do not survive another init.
  auto gc = GcConfig::from_profile(args.profile);
  if (!gc) return fail_with(gc.error());
  if (auto r = create_dirs(zorv_dir / "gc"); !r) return fail_with(r.error());
  auto gc_text = json::checked_dump_pretty(to_json(*gc));
  if (!gc_text) return fail_with(gc_text.error());
  // Configuration is replaced atomically: a crash never leaves it half-written.
  if (auto r = atomic_write(zorv_dir / "gc" / "config.json", *gc_text); !r)
    return fail_with(r.error());

  // An existing config.toml keeps the user's settings; a damaged one is
  // left for the user to mend rather than replaced.
  auto config = write_init_config(zorv_dir, plan.project_config);
  if (!config) return fail_with(config.error());
  // From here on the plan holds the settings in effect, not those asked for, so the report shows
  // what an existing config.toml kept.
  plan.project_config = std::move(config->config);
  // A warning means the file was left for the user to mend, so the templates are not appended
  // either. A file that cannot be read is passed over quietly.
  if (config->warning) {
    ctx.write_err(ctx.bold_yellow("warning:") + " " + *config->warning + "\n");
  } else if (auto current = read_text_file(zorv_dir / "config.toml")) {
    std::string updated = *current;
    // This is a plain text search, so a commented "# [watch]" counts as present. On a second run
    // both markers are found, the text is unchanged and nothing is written.
    if (current->find("[watch]") == std::string::npos) updated += kWatchTemplate;
    if (current->find("[convergence]") == std::string::npos) updated += kConvergenceTemplate;
    if (updated != *current) {
      discard_result(
          atomic_rewrite(zorv_dir / "config.toml", updated),
          "the added sections only spell out defaults; an old config.toml works without them");
    }
  }

  Installed installed;
  if (!options.bare) {
    std::vector<std::string> warnings;
    // Queues a failure as a prefixed message and returns whether the step succeeded. It takes any
    // result type because the steps return different ones; a failure here never stops init.
    auto note = [&](std::string_view prefix, const auto& r) {
      if (!r) warnings.push_back(std::string(prefix) + r.error().message());
      return r.has_value();
    };
    // A framework's files, once written, are listed in the JSON report.
    auto hook = [&](std::string_view prefix, Result<HookResult> r) {
      if (r) result->hooks_installed.push_back(*r);
      return note(prefix, r);
    };
    if (plan.claude) installed.claude = hook("Claude Code hook: ", hook_claude_code(ctx.cwd));
    if (plan.codex) installed.codex = hook("Codex hook: ", hook_codex(ctx.cwd));
    if (plan.generic) installed.generic = hook("Generic hook: ", hook_generic(ctx.cwd));
    // The ignore entries are added whichever frameworks were chosen, while .mcp.json goes only
    // with the Claude integration.
    note(".gitignore: ", append_gitignore(ctx.cwd));
    if (plan.claude) note(".mcp.json: ", generate_mcp_json(ctx.cwd));
    for (const auto& w : warnings) ctx.write_err(ctx.bold_yellow("warning:") + " " + w + "\n");

    // The extra seal is made only on top of a git baseline, whether imported now or earlier. It
    // has to come after the hooks so that their files are on disk to be captured. allow_empty
    // covers a repeated init where nothing changed. Failing to open the repository ends the
    // command, but a failed seal does not.
    if (result->git_imported || result->already_imported) {
      auto repo = Repository::open_at(ctx.location());
      if (!repo) return fail_with(repo.error());
      discard_result(
          seal(*repo, {.agent = AgentIdentity{.id = "zorv-bridge", .agent_type = AgentType::Agent},
                       .summary = "post-init baseline (captures generated files)",
                       .status = TaskStatus::Complete,
                       .allow_empty = true}),
          "the baseline only records what the integrations generated; nothing else depends on it");
    }
  }

  // Only the exact value "json" selects the machine report; anything else gets the human one.
  // hooks_installed must be filled by now to appear in it.
  if (args.format == "json") {
    auto text = json::checked_dump_pretty(to_json(*result));
    if (!text) return fail_with(text.error());
    ctx.write_out(*text + "\n");
  } else {
    print_human_report(ctx, *result, plan, installed);
  }
  (void)ctx.out.flush();

  // The spec comes after the report has been printed and flushed, so an error here follows a
  // complete init report. The repository is opened again because the handle above lives only
  // inside its own block.
  if (args.spec) {
    auto repo = Repository::open_at(ctx.location());
    if (!repo) return fail_with(repo.error());
    // Without a title the spec's id serves as one, so a spec "login" is also titled "login".
    const std::string title = args.title.value_or(*args.spec);
    Spec spec = Spec::with_slug(*args.spec, *args.spec, title, args.description.value_or(""));
    if (auto r = add_spec(*repo, spec); !r) return fail_with(r.error());
    // In JSON mode this line is left out, so standard output remains a single document.
    if (args.format != "json")
      out_line(ctx, fmt::format("spec: created '{}' ({})", *args.spec, title));
  }
  return {};
}

}  // namespace

// Copies the parsed flags into the options that plan_init reads. The arguments are passed along
// too, since run_init takes the format, profile and spec fields from them. Designated initializers
// must follow the declaration order of InitOptions.
CommandResult cmd_init(const Context& ctx, const Commands::Init& args) {
  InitOptions options{.profile = args.profile,
                      .format = args.format,
                      .frameworks = args.frameworks,
                      .output_fmt = args.output_fmt,
                      .name = args.name,
                      .yes = args.yes,
                      .bare = args.bare,
                      .no_git = args.no_git,
                      .no_claude = args.no_claude,
                      .no_codex = args.no_codex,
                      .no_generic = args.no_generic,
                      .reconfigure = args.reconfigure};
  return run_init(ctx, args, options);
}

// Maps the older command onto run_init, with yes set so the plan is made as if the user had
// agreed. Options it does not set keep the defaults of InitOptions. The notice goes to standard
// error, so a JSON report on standard output stays parseable.
CommandResult cmd_install(const Context& ctx, const Commands::Install& args) {
  ctx.write_err(ctx.bold_yellow("notice:") +
                " `zorv install` is deprecated — use `zorv init` instead\n");
  Commands::Init init;
  init.format = args.format;
  init.profile = args.profile;
  init.spec = args.spec;
  init.title = args.title;
  init.description = args.description;
  init.yes = true;
  InitOptions options;
  options.profile = args.profile;
  options.format = args.format;
  options.yes = true;
  return run_init(ctx, init, options);
}

}  // namespace zorv::cli
