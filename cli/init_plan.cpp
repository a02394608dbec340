/*
 * Gathers the decisions for initializing a project and returns them as an InitPlan. plan_init
 * drives it: it scans the directory, loads or creates the per-user configuration, lets the decide_
 * functions settle git, frameworks, format and mode, and copies the answers into the project
 * configuration. Each decision weighs command-line options against saved values and, where still
 * open, a prompt; `yes` skips all prompts. Planning has two lasting effects of its own, saving a
 * first-run global configuration and running `git init` when chosen, and a later cancellation
 * undoes neither. All output goes through the Context that plan_init prepares.
 */
#include "cli/init_plan.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "cli/status_live.hpp"
#include "core/records/format.hpp"
#include "core/foundation/process.hpp"
#include "core/integrations/skills.hpp"
#include "core/integrations/slash_commands.hpp"
#include "core/foundation/text.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv::cli {

namespace {

constexpr std::string_view kDefaultFormat = "toon";
constexpr std::string_view kDefaultMode = "user";

// Called without text it prints a blank line, which is how the dialogue spaces its blocks.
void out(const Context& ctx, std::string_view text = {}) {
  ctx.write_out(std::string(text) + "\n");
}
void err(const Context& ctx, std::string_view text) { ctx.write_err(std::string(text) + "\n"); }

// "  <glyph> <text>", the glyph already coloured.
std::string status_line(std::string_view glyph, std::string_view text) {
  return fmt::format("  {} {}", glyph, text);
}

void section(const Context& ctx, std::string_view title) {
  out(ctx);
  out(ctx, ctx.dim(status_section_header(title)));
}

// These strings must match the names decide_frameworks looks up, or a saved default would switch
// its framework off.
std::vector<std::string> framework_names() { return {"claude", "codex", "generic"}; }

// Both the output section and its format key may be absent; either gap gives the built-in default.
std::string saved_format(const GlobalConfig& g) {
  return g.output && g.output->format ? *g.output->format : std::string(kDefaultFormat);
}
std::string saved_mode(const GlobalConfig& g) {
  return g.workflow && g.workflow->commit_mode ? *g.workflow->commit_mode
                                               : std::string(kDefaultMode);
}

// A mode other than these two gets an empty description.
std::string_view mode_description(std::string_view mode) {
  if (mode == "user") return "run `zorv finish` to promote completed work to git";
  if (mode == "auto") return "fully autonomous commits";
  return {};
}

// ---- first-run setup ---------------------------------------------------------------

GlobalConfig build_user_config(std::string name, std::string format, std::string mode) {
  GlobalConfig g;
  g.user = UserConfig{.name = std::move(name)};
  g.init = InitDefaults{.defaults = InitDefaultValues{.frameworks = framework_names()}};
  g.output = OutputConfig{.format = std::move(format)};
  // Strategy and timeout are left unset, so the saved file does not pin values the user was never
  // asked about.
  g.workflow =
      WorkflowConfig{.commit_mode = std::move(mode), .commit_strategy = {}, .stale_timeout = {}};
  return g;
}

// A failed save is only a warning: the configuration in memory still serves this run.
void warn_save_failed(const Context& ctx, const ZorvError& e) {
  err(ctx, fmt::format("warning: could not save global config: {}", e.message()));
}

// One numbered choice list of the welcome dialogue; the fallback is the first item.
std::string choose_default(const Context& ctx, std::string_view heading,
                           std::span<const std::pair<std::string, std::string_view>> choices,
                           std::size_t width) {
  out(ctx);
  out(ctx, heading);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // The inner braces take `width`, so names are padded and the descriptions form a column;
    // "json" with width 15 gets eleven blanks.
    out(ctx, fmt::format("  ({}) {:<{}} {}", i + 1, choices[i].first, width, choices[i].second));
    names.push_back(choices[i].first);
  }
  // prompt_select answers with an index from 0 while the menu counts from 1, so item 2 comes back
  // as 1. `choices` must not be empty, because a missing answer reads the first name.
  return names[prompt_select(ctx, "Choose", names, 0).value_or(0)];
}

GlobalConfig first_run_dialogue(const Context& ctx, const EnvironmentScan& scan) {
  out(ctx);
  out(ctx, ctx.bold("Welcome to zorv — version control for coding agents."));
  out(ctx);
  out(ctx, "No global configuration found. Let's set up your preferences.");
  out(ctx, "These apply to all your projects. To customize a specific project later,");
  out(ctx, fmt::format("run {} in that project's directory.", ctx.bold("zorv init --reconfigure")));
  out(ctx);

  // Serves twice: as the default offered in the prompt and as the name taken when no answer comes.
  const std::string detected = detect_user_name();
  std::string name =
      prompt_text(ctx, "Your name (for seal attribution)", detected, false).value_or(detected);

  const std::array<std::pair<std::string, std::string_view>, 3> formats{{
      {"toon", "Token-Oriented Object Notation (20-33% fewer bytes)"},
      {"json", "Standard JSON (maximum compatibility)"},
      {"json-compact", "Minified JSON"},
  }};
  std::string format = choose_default(ctx, "Default output format for agent context:", formats, 15);
  out(ctx,
      status_line(ctx.green(glyph::kArrow),
                  fmt::format("Agents will receive context in {} format by default.", format)));

  const std::array<std::pair<std::string, std::string_view>, 2> modes{{
      {"user", "You run `zorv finish` manually (recommended)"},
      {"auto", "Fully autonomous (CI/pipelines)"},
  }};
  std::string mode = choose_default(
      ctx, "Default workflow mode (how completed work becomes git commits):", modes, 10);
  out(ctx, status_line(ctx.green(glyph::kArrow), fmt::format("Workflow: {} mode", mode)));

  // The three strings are moved from here, so the lines that echo the choices have to come before
  // this one.
  GlobalConfig config = build_user_config(std::move(name), std::move(format), std::move(mode));
  if (auto saved = config.save(); !saved) {
    warn_save_failed(ctx, saved.error());
  } else {
    out(ctx);
    out(ctx, fmt::format("Global config written to {}", scan.global_config_path
                                                            ? scan.global_config_path->string()
                                                            : std::string("~/.zorv/config")));
  }
  return config;
}

// ---- planning steps --------------------------------------------------------------------

void report_environment(const Context& ctx, const EnvironmentScan& scan, const InitOptions& options,
                        const UserSetup& user) {
  const std::string dot = ctx.dim(glyph::kDot);
  const std::string tick = ctx.green(glyph::kPass);
  const std::string warn = ctx.yellow(glyph::kWarning);
  out(ctx);
  out(ctx, fmt::format("Initializing zorv in {}", ctx.bold(safe_text(scan.root.string()))));
  out(ctx);
  out(ctx, "Scanning environment...");
  if (auto git = scan.git_display()) {
    out(ctx, status_line(tick, fmt::format("Git repository detected ({})", safe_text(*git))));
    if (scan.git_dirty)
      out(ctx, status_line(warn, fmt::format("{} uncommitted change(s)", scan.git_dirty_count)));
  } else {
    out(ctx, status_line(dot, "No git repository detected"));
  }
  if (scan.has_zorv_dir) {
    out(ctx, status_line(warn, "Zorv already initialized in this directory"));
    if (scan.has_settings_json)
      out(ctx, status_line(dot, "Legacy settings.json found (will migrate to config.toml)"));
  }
  if (scan.claude_detected()) {
    std::vector<std::string_view> markers;
    if (scan.has_claude_md) markers.push_back("CLAUDE.md");
    if (scan.has_claude_dir) markers.push_back(".claude/");
    out(ctx, status_line(tick, fmt::format("Claude Code detected ({})", fmt::join(markers, ", "))));
  } else {
    out(ctx, status_line(dot, "No CLAUDE.md found — will create"));
  }
  out(ctx, scan.codex_detected() ? status_line(tick, "Codex detected")
                                 : status_line(dot, "No AGENTS.md found — will create"));
  out(ctx,
      status_line(dot, fmt::format("Project: {} (from {})", ctx.bold(safe_text(scan.project_name)),
                                   display_text(scan.project_name_source))));
  // Shown only when the saved values will be used without a question. A first run has just asked
  // for them, and `reconfigure` is about to ask again.
  if (!user.first_run && !options.yes && !options.reconfigure) {
    out(ctx);
    out(ctx, status_line(ctx.green(glyph::kArrow),
                         fmt::format("Using saved preferences: format={}, workflow={}",
                                     ctx.bold(saved_format(user.effective)),
                                     ctx.bold(saved_mode(user.effective)))));
    out(ctx, status_line(dot, fmt::format("Run {} to override for this project.",
                                          ctx.bold("zorv init --reconfigure"))));
  }
}

// Runs `git init` in the project; false (reported) when it does not succeed.
bool run_git_init(const Context& ctx, const EnvironmentScan& scan) {
  const std::string cross = ctx.red(glyph::kFail);
  // Two failures are told apart: no result means the process could not be run at all, while a
  // result without success means git ran and refused.
  auto ran = run_process({"git", "init"}, scan.root);
  if (!ran) {
    // ENOENT gets its own message, since installing git or correcting PATH is something the user
    // can act on.
    if (ran.error().io_code() == std::error_code(ENOENT, std::generic_category())) {
      err(ctx,
          status_line(cross, "git is not installed or not on PATH. Install git and try again."));
    } else {
      err(ctx, status_line(cross, fmt::format("failed to run git: {}", ran.error().message())));
    }
    return false;
  }
  if (!ran->success()) {
    // Git's error output may hold any bytes, so it is turned into valid UTF-8 before it is put in
    // the message; trimming drops its final newline.
    err(ctx, status_line(cross, fmt::format("git init failed: {}",
                                            text::trim(text::utf8_lossy(ran->err)))));
    return false;
  }
  out(ctx, status_line(ctx.green(glyph::kPass), "git init complete"));
  return true;
}

// `no_git` wins over everything. `yes` accepts a repository that is already there but does not
// create one, so an unattended run in a plain directory goes on without git.
bool decide_git(const Context& ctx, const EnvironmentScan& scan, const InitOptions& options) {
  if (options.no_git) return false;
  if (options.yes) return scan.is_git_repo;
  section(ctx, "Git Integration");
  if (scan.is_git_repo) {
    out(ctx, fmt::format("Git repository found ({}).", safe_text(scan.git_display().value_or(""))));
    return prompt_yes_no(ctx, "Use git alongside zorv for agentic development?", true)
        .value_or(true);
  }
  out(ctx, "No git repository detected.");
  out(ctx, "Zorv works standalone but works best alongside git for pushing to remotes.");
  const std::vector<std::string> items{"Initialize git here too (runs git init)",
                                       "Use zorv without git"};
  // Compares an optional with 0, so a missing answer counts as different and means no git.
  // Creating a repository takes an actual choice of the first item.
  if (prompt_select(ctx, "Choose", items, 0) != 0) return false;
  // A failed `git init` has already been reported and yields false, so planning continues without
  // git instead of stopping.
  return run_git_init(ctx, scan);
}

// All switches start off, so an empty value is the complete answer for a bare setup.
struct Switches {
  bool claude = false;
  bool codex = false;
  bool generic = false;
};

bool named(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The sources are tried in order: `bare`, an explicit list, the `no_` options, the saved defaults,
// then the toggle menu. The first two settle the matter without a prompt.
Switches decide_frameworks(const Context& ctx, const InitOptions& options,
                           const GlobalConfig& user) {
  if (options.bare) return {};
  // An explicit list replaces the other sources, so the `no_` options are not consulted. Names
  // other than these three have no effect on the switches.
  if (options.frameworks) {
    const auto& list = *options.frameworks;
    return {.claude = named(list, "claude"),
            .codex = named(list, "codex"),
            .generic = named(list, "generic")};
  }
  Switches s{
      .claude = !options.no_claude, .codex = !options.no_codex, .generic = !options.no_generic};
  // Returns before the saved list is read, so with `yes` only the `no_` options narrow the set.
  if (options.yes) return s;
  // Saved defaults can only switch frameworks off. With `no_codex` and a saved list of claude and
  // codex, the menu opens with claude alone marked.
  if (user.init && user.init->defaults) {
    const auto& wanted = user.init->defaults->frameworks;
    s.claude = s.claude && named(wanted, "claude");
    s.codex = s.codex && named(wanted, "codex");
    s.generic = s.generic && named(wanted, "generic");
  }
  section(ctx, "Agent Frameworks");
  out(ctx, "Configure zorv for which agent frameworks?");
  // Redraws the menu after each round of toggles and leaves on an empty answer. A missing answer
  // is turned into an empty one, so the loop also ends when no input can be had.
  while (true) {
    auto mark = [](bool on) { return on ? glyph::kPass : std::string_view(" "); };
    out(ctx, fmt::format("  [{}] 1. Claude Code", mark(s.claude)));
    out(ctx, fmt::format("  [{}] 2. Codex / OpenAI agents", mark(s.codex)));
    out(ctx, fmt::format("  [{}] 3. Generic / custom agents", mark(s.generic)));
    const std::string answer =
        prompt_text(ctx, "Press enter to accept, or type number to toggle", std::nullopt, true)
            .value_or("");
    const std::string_view typed = text::trim(answer);
    if (typed.empty()) return s;
    // Each digit toggles by itself and other characters are ignored: "13" flips the first and
    // third, "1,3" does the same, and "11" changes nothing. A framework switched off by an option
    // can be switched on again here.
    for (char c : typed) {
      if (c == '1') s.claude = !s.claude;
      if (c == '2') s.codex = !s.codex;
      if (c == '3') s.generic = !s.generic;
    }
  }
}

// Asks whether to override a value the per-user configuration gives; an
// answer `valid` refuses keeps the saved value.
std::string override_saved(const Context& ctx, std::string_view kind, const std::string& saved,
                           bool (*valid)(std::string_view)) {
  const std::string answer =
      prompt_text(ctx,
                  fmt::format("Override for this project? [enter to keep / type {} name]", kind),
                  std::nullopt, true)
          .value_or("");
  // `typed` is a view into `answer`, which must stay alive while it is used; the accepted value is
  // copied into a new string for the same reason.
  const std::string_view typed = text::trim(answer);
  if (typed.empty()) return saved;
  if (valid(typed)) return std::string(typed);
  // A mistyped name is reported but not asked for again, so the dialogue goes on with the saved
  // value.
  err(ctx, fmt::format("Unknown {} '{}', keeping '{}'", kind, typed, saved));
  return saved;
}

std::string decide_format(const Context& ctx, const InitOptions& options,
                          const GlobalConfig& user) {
  // Questions are asked only for `reconfigure` without `yes`; otherwise the saved or built-in
  // value is taken silently. decide_mode follows the same rule.
  if (!options.reconfigure || options.yes) return saved_format(user);
  section(ctx, "Output Format");
  if (user.output && user.output->format) {
    const std::string& saved = *user.output->format;
    out(ctx,
        fmt::format("Context output format for agents: {} (from global config)", ctx.bold(saved)));
    return override_saved(ctx, "format", saved, is_valid_format);
  }
  out(ctx, "zorv can output context in multiple formats. For LLM agents, TOON uses 20-33%");
  out(ctx, "fewer bytes than JSON with identical information.");
  const std::vector<std::string> items{
      "toon          Token-Oriented Object Notation (recommended for agents)",
      "json          Standard JSON (maximum compatibility)", "json-compact  Minified JSON"};
  // The case numbers are positions in `items`, so reordering the list means changing them too. The
  // first item and a missing answer both reach the default.
  switch (prompt_select(ctx, "Choose", items, 0).value_or(0)) {
    case 1:
      return "json";
    case 2:
      return "json-compact";
    default:
      return std::string(kDefaultFormat);
  }
}

std::string decide_mode(const Context& ctx, const InitOptions& options, const GlobalConfig& user) {
  if (!options.reconfigure || options.yes) return saved_mode(user);
  section(ctx, "Workflow Mode");
  if (user.workflow && user.workflow->commit_mode) {
    const std::string& saved = *user.workflow->commit_mode;
    out(ctx, fmt::format("How should completed work become git commits? {} (from global config)",
                         ctx.bold(saved)));
    return override_saved(ctx, "mode", saved, is_valid_commit_mode);
  }
  out(ctx, "How should completed work become git commits?");
  const std::vector<std::string> items{"user      You run `zorv finish` manually (recommended)",
                                       "auto      Fully autonomous (CI/pipelines)"};
  // A missing answer is not equal to 1, so autonomous commits are chosen only by picking the
  // second item.
  return prompt_select(ctx, "Choose", items, 0) == 1 ? "auto" : std::string(kDefaultMode);
}

// Only prints what the finished plan would lead to; the rows depend on the plan's switches and on
// which files the scan found.
void print_summary(const Context& ctx, const InitPlan& plan, const std::string& format,
                   const std::string& mode) {
  section(ctx, "Summary");
  out(ctx, "Will create:");
  auto row = [&](std::string_view path, std::string_view what) {
    out(ctx, fmt::format("  {} {}", pad_right(path, 40), what));
  };
  const EnvironmentScan& scan = plan.scan;
  row(".zorv/", "zorv state directory");
  row(".zorv/config.toml", "project configuration");
  if (plan.generic) row(".zorv/AGENT_INSTRUCTIONS.md", "generic agent instructions");
  if (plan.claude) {
    // The counts come from the template lists themselves, so the summary follows when templates
    // are added or removed.
    row(".claude/skills/zorv-*/",
        fmt::format("{} skills (auto-invoke enabled)", skill_templates().size()));
    row(".claude/commands/zorv-*.md",
        fmt::format("{} slash commands", slash_command_templates().size()));
    row(".mcp.json", "MCP server for native tool integration");
    row("CLAUDE.md",
        scan.has_claude_md ? "append zorv section (file exists)" : "agent workflow (new file)");
  }
  if (plan.codex)
    row("AGENTS.md",
        scan.has_agents_md ? "append zorv section (file exists)" : "codex workflow (new file)");
  // The scan was taken before any `git init`, so a repository created during planning shows only
  // in `git_enabled`. The first test also keeps the row for an existing repository whose use was
  // declined.
  if (scan.is_git_repo || plan.git_enabled)
    row(".gitignore", "append .zorv/ and workspaces/ entries");
  out(ctx);
  out(ctx, fmt::format("Output format: {} (token-optimized)", ctx.bold(format)));
  out(ctx, fmt::format("Workflow: {} mode ({})", ctx.bold(mode), mode_description(mode)));
  out(ctx);
}

}  // namespace

// Has three outcomes: a loaded configuration, built-in defaults when the file cannot be loaded, or
// a newly made one. Only the last sets `created` and `first_run`.
UserSetup setup_user_config(const Context& ctx, const EnvironmentScan& scan, bool yes) {
  if (scan.has_global_config) {
    auto loaded = GlobalConfig::load();
    if (loaded)
      return {.effective = std::move(*loaded), .created = std::nullopt, .first_run = false};
    err(ctx, fmt::format("{} could not load global config (~/.zorv/config): {}",
                         ctx.bold_yellow("warning:"), loaded.error().message()));
    err(ctx, "  Using defaults. Fix the file or delete it to re-run first-time setup.");
    // The unreadable file is left as it is and the first-run dialogue is not started, so the
    // user's settings are not overwritten by defaults.
    return {.effective = {}, .created = std::nullopt, .first_run = false};
  }
  GlobalConfig config;
  if (yes) {
    config = build_user_config(detect_user_name(), std::string(kDefaultFormat),
                               std::string(kDefaultMode));
    if (auto saved = config.save(); !saved) warn_save_failed(ctx, saved.error());
  } else {
    config = first_run_dialogue(ctx, scan);
  }
  // `created` is set even when saving failed, so it says that a configuration was made in this
  // run, not that it is on disk.
  return {.effective = config, .created = config, .first_run = true};
}

std::expected<InitPlan, CommandError> plan_init(const Context& caller, const InitOptions& options) {
  const bool as_json = options.format == "json";
  // In json mode standard output carries the JSON report alone, so the
  // dialogue (its questions, choices and the fallbacks taken in their
  // place) goes to standard error, coloured as that stream allows.
  TerminalFacts facts = caller.terminal;
  if (as_json) facts.out = facts.err;
  // Everything below must write through `ctx`, not `caller`, or dialogue text would end up inside
  // the JSON report. The other fields are passed on unchanged.
  const Context ctx{.cwd = caller.cwd,
                    .out = as_json ? caller.err : caller.out,
                    .err = caller.err,
                    .in = caller.in,
                    .env = caller.env,
                    .terminal = facts,
                    .located = caller.located};
  InitPlan plan;
  plan.scan = EnvironmentScan::scan(ctx.cwd);
  // Refers to the scan inside the plan, so the helpers and the returned plan share one snapshot.
  // It is not refreshed after `git init`.
  const EnvironmentScan& scan = plan.scan;

  // Comes before the decisions because they read `user.effective`. It also runs before the
  // reinitialize question, so a new global configuration remains even if that is declined.
  UserSetup user = setup_user_config(ctx, scan, options.yes);
  plan.global_config = user.created;
  if (!as_json) report_environment(ctx, scan, options, user);

  if (scan.has_zorv_dir) {
    if (options.yes) {
      if (!as_json)
        ctx.write_err(ctx.bold_cyan("notice:") + " Reinitializing (--yes, preserving seals)\n");
    } else if (!prompt_yes_no(ctx,
                              "Zorv already initialized. Reinitialize? (preserves existing seals)",
                              false)
                    .value_or(false)) {
      return command_error("Init cancelled — zorv already initialized.");
    }
  }

  plan.git_enabled = decide_git(ctx, scan, options);
  const Switches s = decide_frameworks(ctx, options, user.effective);
  plan.claude = s.claude;
  plan.codex = s.codex;
  plan.generic = s.generic;
  // `output_fmt` counts only together with `reconfigure`, where it replaces the format question.
  std::string format = options.reconfigure && options.output_fmt
                           ? *options.output_fmt
                           : decide_format(ctx, options, user.effective);
  std::string mode = decide_mode(ctx, options, user.effective);

  plan.project_name = options.name.value_or(scan.project_name);
  ProjectConfig& pc = plan.project_config;
  pc.project = ProjectMeta{.name = plan.project_name, .initialized = now_utc()};
  // The baseline is the head found by the scan, so it dates from before any `git init` done in
  // this run. With git off it stays empty even if the directory is a repository.
  pc.git =
      GitConfig{.enabled = plan.git_enabled,
                .baseline_ref = plan.git_enabled ? scan.git_head : std::optional<std::string>()};
  pc.frameworks = FrameworksConfig{
      .claude = plan.claude, .codex = plan.codex, .generic = plan.generic, .extra = {}};
  pc.output = OutputConfig{.format = format};
  // Not asked about: each planned project configuration starts with scope enforcement on.
  pc.security = SecurityConfig{.scope_enforcement = true};
  pc.workflow = WorkflowConfig{.commit_mode = mode, .commit_strategy = {}, .stale_timeout = {}};

  // JSON mode skips the summary and this confirmation, though the earlier questions are still
  // asked on standard error unless `yes` is given.
  if (!options.yes && !as_json) {
    print_summary(ctx, plan, format, mode);
    // Only an explicit no cancels. A missing answer is an empty optional, which does not equal
    // false, so planning goes through, unlike at the reinitialize question.
    if (prompt_yes_no(ctx, "Proceed?", true) == false)
      return command_error("Init cancelled by user.");
  }
  return plan;
}

}  // namespace zorv::cli
