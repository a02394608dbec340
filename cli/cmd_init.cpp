// `zorv init` (and its older name `install`): makes the current directory
// a zorv project, or refreshes an existing one, and reports what it did.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "cli/project_commands.hpp"
#include "core/config.hpp"
#include "core/fsutil.hpp"
#include "core/gc.hpp"
#include "core/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/project.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWatchTemplate =
    "\n\n"
    "# Watch daemon configuration (uncomment to customize)\n"
    "# Run `zorv watch` to monitor agent activity in real time.\n"
    "# [watch]\n"
    "# interval = 5              # seconds between polls (min: 1)\n"
    "# auto_converge = true       # auto-converge overlapping seals\n"
    "# max_retries = 3            # max convergence retries (min: 1)\n"
    "# log_file = \".zorv/watch.log\"  # log file, relative to project root\n";

constexpr std::string_view kConvergenceTemplate =
    "\n"
    "# Convergence configuration (uncomment to customize)\n"
    "# Controls how seal-tree convergence fires when specs complete.\n"
    "# [convergence]\n"
    "# trigger = \"incremental\"       # \"incremental\" (on each spec completion) or \"deferred\" (only at "
    "finish)\n"
    "# surface_conflicts = true      # show conflicts immediately in watch output\n"
    "# strategy = \"escalate\"         # \"escalate\" (safe), \"three-way-merge\", or \"most-recent\" (lossy)\n";

void out_line(const Context& ctx, std::string_view text = {}) {
  std::string s(text);
  s.push_back('\n');
  ctx.write_out(s);
}

// ---- initialisation planning ---------------------------------------------------
//
// STAND-IN: the environment scan and the interactive planner are not part
// of this build. This keeps to what a run with --yes (or without a
// terminal to ask on) decides: the re-initialisation question is the only
// one asked, there is no first-run setup and no `git init` offer, and the
// project name is the directory's name unless --name gives one.

struct InitOptions {
  std::string format;
  std::optional<std::vector<std::string>> frameworks;
  std::optional<std::string> output_fmt;
  std::optional<std::string> name;
  bool yes = false;
  bool bare = false;
  bool no_git = false;
  bool no_claude = false;
  bool no_codex = false;
  bool no_generic = false;
  bool reconfigure = false;
};

struct InitPlan {
  ProjectConfig project_config;
  bool claude = false;
  bool codex = false;
  bool generic = false;
};

bool inside_git_work_tree(const fs::path& dir) {
  std::error_code ec;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p / ".git", ec)) return true;
    if (p == p.parent_path()) break;
  }
  return false;
}

GlobalConfig load_user_config(const Context& ctx) {
  auto loaded = GlobalConfig::load();
  if (loaded) return *loaded;
  ctx.write_err(ctx.bold_yellow("warning:") + " could not load global config (~/.zorv/config): " +
            loaded.error().message() + "\n" +
            "  Using defaults. Fix the file or delete it to re-run first-time setup.\n");
  return {};
}

std::expected<InitPlan, CommandError> plan_init(const Context& ctx, const InitOptions& options) {
  const bool as_json = options.format == "json";
  const GlobalConfig user = load_user_config(ctx);

  if (path_exists(ctx.cwd / ".zorv")) {
    if (options.yes) {
      if (!as_json) ctx.write_err(ctx.bold_cyan("notice:") + " Reinitializing (--yes, preserving seals)\n");
    } else {
      ctx.write_err("Zorv already initialized. Reinitialize? (preserves existing seals) [y/N] ");
      std::string answer;
      if (!std::getline(ctx.in, answer)) answer.clear();
      const std::string a = text::to_lower(text::trim(answer));
      if (a != "y" && a != "yes") return std::unexpected(CommandError("Init cancelled — zorv already initialized."));
    }
  }

  InitPlan plan;
  if (options.bare) {
    // no integrations at all
  } else if (options.frameworks) {
    for (const std::string& value : *options.frameworks) {
      std::string_view rest = value;
      while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        if (name == "claude") plan.claude = true;
        if (name == "codex") plan.codex = true;
        if (name == "generic") plan.generic = true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  } else {
    plan.claude = !options.no_claude;
    plan.codex = !options.no_codex;
    plan.generic = !options.no_generic;
    if (!options.yes && user.init && user.init->defaults) {
      const auto& wanted = user.init->defaults->frameworks;
      auto named = [&](std::string_view n) { return std::find(wanted.begin(), wanted.end(), n) != wanted.end(); };
      plan.claude = plan.claude && named("claude");
      plan.codex = plan.codex && named("codex");
      plan.generic = plan.generic && named("generic");
    }
  }

  std::string format = user.output && user.output->format ? *user.output->format : "toon";
  if (options.reconfigure && options.output_fmt) format = *options.output_fmt;
  std::string mode = user.workflow && user.workflow->commit_mode ? *user.workflow->commit_mode : "user";
  if (!is_valid_commit_mode(mode)) mode = "user";

  std::string project_name = options.name.value_or(ctx.cwd.filename().string());
  const bool git_enabled = !options.no_git && inside_git_work_tree(ctx.cwd);

  ProjectConfig& pc = plan.project_config;
  pc.project = ProjectMeta{.name = std::move(project_name), .initialized = now_utc()};
  pc.git = GitConfig{.enabled = git_enabled, .baseline_ref = std::nullopt};
  pc.frameworks = FrameworksConfig{.claude = plan.claude, .codex = plan.codex, .generic = plan.generic, .extra = {}};
  pc.output = OutputConfig{.format = std::move(format)};
  pc.security = SecurityConfig{.scope_enforcement = true};
  pc.workflow = WorkflowConfig{.commit_mode = std::move(mode), .commit_strategy = {}, .stale_timeout = {}};
  return plan;
}

// ---- integrations ----------------------------------------------------------------

// STAND-IN: the Claude Code, Codex and generic integration writers are not
// part of this build; each reports so, which init turns into a warning.
Result<void> hook_claude_code(const fs::path&) {
  return std::unexpected(ZorvError::other("the Claude Code integration is not part of this build"));
}
Result<void> hook_codex(const fs::path&) {
  return std::unexpected(ZorvError::other("the Codex integration is not part of this build"));
}
Result<void> hook_generic(const fs::path&) {
  return std::unexpected(ZorvError::other("the generic agent instructions are not part of this build"));
}

// Keeps the state directory out of git.
Result<void> append_gitignore(const fs::path& root) {
  const fs::path path = root / ".gitignore";
  constexpr std::string_view kBlock = "# Zorv version control state\n.zorv/\n";
  if (!path_exists(path)) return atomic_write(path, kBlock);
  ZORV_TRY(std::string old, read_text_file(path));
  for (std::string_view l : text::split_lines(old)) {
    if (text::trim(l) == ".zorv/") return {};
  }
  std::string updated = old;
  if (updated.empty() || !updated.ends_with('\n')) updated += "\n";
  updated += "\n";
  updated += kBlock;
  return atomic_write(path, updated);
}

json::Json mcp_entry() {
  json::Json server = json::Json::object();
  server["command"] = "zorv";
  server["args"] = json::Json::array({"mcp-serve"});
  return server;
}

// Registers the MCP server for Claude Code. Servers the user registered
// stay; a file that is not a JSON object is left alone rather than lost.
Result<void> generate_mcp_json(const fs::path& root) {
  const fs::path path = root / ".mcp.json";
  json::Json doc = json::Json::object();
  doc["mcpServers"] = json::Json::object();
  doc["mcpServers"]["zorv"] = mcp_entry();
  const std::string wanted = json::dump_pretty(doc) + "\n";
  if (!path_exists(path)) return atomic_write(path, wanted);
  ZORV_TRY(std::string current, read_text_file(path));
  if (current == wanted) return {};
  json::Json existing = json::Json::parse(current, nullptr, /*allow_exceptions=*/false);
  if (existing.is_discarded() || !existing.is_object()) {
    return std::unexpected(ZorvError::other("existing file is not a JSON object; left unchanged"));
  }
  auto servers = existing.find("mcpServers");
  if (servers == existing.end()) {
    existing["mcpServers"] = json::Json::object();
    servers = existing.find("mcpServers");
  } else if (!servers->is_object()) {
    return std::unexpected(ZorvError::other("\"mcpServers\" is not a JSON object; left unchanged"));
  }
  (*servers)["zorv"] = mcp_entry();
  return atomic_write(path, json::dump_pretty(existing) + "\n");
}

// ---- helpers -------------------------------------------------------------------

// Runs a program (no shell) in `dir` and returns its standard output, or
// nothing when it cannot be started. Its exit status is not looked at.
std::optional<std::string> capture_stdout(const std::vector<std::string>& argv, const fs::path& dir) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return std::nullopt;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return std::nullopt;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {pipefd[0], pipefd[1], ready[0], ready[1]}) close(fd);
    return std::nullopt;
  }
  if (pid == 0) {
    close(pipefd[0]);
    close(ready[0]);
    dup2(pipefd[1], STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    if (chdir(dir.c_str()) == 0) {
      std::vector<char*> args;
      std::vector<std::string> copy = argv;
      for (auto& a : copy) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
    }
    const char failed = 1;
    (void)!write(ready[1], &failed, 1);
    _exit(127);
  }
  close(pipefd[1]);
  close(ready[1]);
  std::string output;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(pipefd[0]);
  char failed = 0;
  const ssize_t got = read(ready[0], &failed, 1);
  close(ready[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == 1) return std::nullopt;  // exec failed
  return output;
}

void print_stale_changes_note(const Context& ctx) {
  auto output = capture_stdout({"git", "diff", "--stat", "HEAD"}, ctx.cwd);
  if (!output) return;
  const std::string textual = text::utf8_lossy(*output);
  if (text::trim(textual).empty()) return;
  std::size_t lines = text::split_lines(textual).size();
  if (lines >= 2) lines -= 1;  // the last line is git's summary
  out_line(ctx, fmt::format("{} Working directory has {} file(s) changed since last git commit",
                       ctx.yellow(glyph::kWarning), lines));
  out_line(ctx, fmt::format("  {} These may be stale changes from a previous session", ctx.yellow(glyph::kArrow)));
  // Only non-destructive advice: the changes may be someone's unsaved work.
  out_line(ctx, fmt::format("  {} Review them with `git status` and `git diff`, or set them aside with `git stash`",
                       ctx.yellow(glyph::kArrow)));
}

struct Installed {
  bool claude = false;
  bool codex = false;
  bool generic = false;
};

void print_human_report(const Context& ctx, const InitResult& result, const InitPlan& plan,
                        const Installed& installed) {
  const std::string tick = ctx.green(glyph::kPass);
  out_line(ctx);
  out_line(ctx, result.initialized ? tick + " Initialized .zorv/" : tick + " Reinitialized .zorv/ (seals preserved)");
  if (result.git_imported) {
    const std::string seal =
        result.imported_seal_id ? std::string(short_id(*result.imported_seal_id)) : std::string("?");
    out_line(ctx, fmt::format("{}{}{} @ {}, {} files, seal {})", tick,
                         result.reimported ? " Re-imported git baseline (" : " Imported git baseline (",
                         result.git_branch.value_or("(detached)"), result.git_head_short.value_or("unknown"),
                         result.imported_files.value_or(0), seal));
  } else if (result.already_imported) {
    out_line(ctx, tick + " Git baseline already synced");
  }
  if (!result.initialized) print_stale_changes_note(ctx);

  // Only integrations that were really written are reported as configured.
  if (installed.claude) {
    const std::string arrow = ctx.green(glyph::kArrow);
    out_line(ctx, tick + " Claude Code integration configured");
    out_line(ctx, fmt::format("  {} Agent permissions: Bash(zorv *), mcp__zorv__*", arrow));
    out_line(ctx, fmt::format("  {} Agent directive: zorv usage instruction added", arrow));
    out_line(ctx, fmt::format("  {} Prompt hook: zorv context injected at conversation start", arrow));
    if (path_exists(ctx.cwd / ".mcp.json")) {
      out_line(ctx, fmt::format("  {} MCP server: .mcp.json (native tool integration)", arrow));
    }
    out_line(ctx, fmt::format("  {} Tip: run {} to monitor agent activity when multiple agents work in the same directory",
                         arrow, ctx.bold("zorv watch")));
  }
  if (installed.codex) out_line(ctx, tick + " Codex / OpenAI integration configured");
  if (installed.generic) out_line(ctx, tick + " Generic agent instructions created");
  if (result.zorvignore_created) out_line(ctx, tick + " Created .zorvignore");

  const ProjectConfig& pc = plan.project_config;
  const std::string format = pc.output && pc.output->format ? *pc.output->format : "json";
  out_line(ctx, fmt::format("{} Output format: {}", tick, format));
  const std::string mode = pc.workflow && pc.workflow->commit_mode ? *pc.workflow->commit_mode : "user";
  std::string_view description;
  if (mode == "user") description = "run `zorv finish` to promote completed work to git";
  if (mode == "auto") description = "fully autonomous commits";
  out_line(ctx, fmt::format("{} Workflow: {} mode ({})", tick, mode, description));
  if (result.import_error) ctx.write_err(fmt::format("{} Import error: {}\n", ctx.red(glyph::kFail), *result.import_error));
  out_line(ctx);
  out_line(ctx, ctx.bold("Ready. Agents in this directory will use zorv automatically."));
}

CommandResult fail_with(const ZorvError& e) { return std::unexpected(CommandError(e)); }

CommandResult run_init(const Context& ctx, const Commands::Init& args, const InitOptions& options) {
  // A workspace directory belongs to its parent project.
  const fs::path pointer_path = ctx.cwd / ".zorv-workspace";
  if (path_exists(pointer_path)) {
    if (auto pointer = parse_workspace_pointer(pointer_path)) {
      const fs::path& parent = pointer->parent;
      const fs::path project = parent.has_parent_path() ? parent.parent_path() : parent;
      return refusal(fmt::format(
          "error: This directory is a zorv workspace (parent: {}).\n"
          "  Zorv commands work here automatically — no init needed.\n"
          "  To reinitialize the parent project: cd {} && zorv init\n",
          parent.string(), project.string()));
    }
  }

  auto planned = plan_init(ctx, options);
  if (!planned) return std::unexpected(planned.error());
  InitPlan plan = std::move(*planned);

  auto result = init_project(ctx.cwd);
  if (!result) return fail_with(result.error());

  const fs::path zorv_dir = ctx.cwd / ".zorv";
  auto gc = GcConfig::from_profile(args.profile);
  if (!gc) return fail_with(gc.error());
  if (auto r = create_dirs(zorv_dir / "gc"); !r) return fail_with(r.error());
  auto gc_text = json::checked_dump_pretty(to_json(*gc));
  if (!gc_text) return fail_with(gc_text.error());
  // Configuration is replaced atomically: a crash never leaves it half-written.
  if (auto r = atomic_write(zorv_dir / "gc" / "config.json", *gc_text); !r) return fail_with(r.error());

  // An existing config.toml keeps the user's settings; a damaged one is
  // left for the user to mend rather than replaced.
  auto config = write_init_config(zorv_dir, plan.project_config);
  if (!config) return fail_with(config.error());
  plan.project_config = std::move(config->config);
  if (config->warning) {
    ctx.write_err(ctx.bold_yellow("warning:") + " " + *config->warning + "\n");
  } else if (auto current = read_text_file(zorv_dir / "config.toml")) {
    std::string updated = *current;
    if (current->find("[watch]") == std::string::npos) updated += kWatchTemplate;
    if (current->find("[convergence]") == std::string::npos) updated += kConvergenceTemplate;
    if (updated != *current) (void)atomic_write(zorv_dir / "config.toml", updated);
  }

  Installed installed;
  if (!options.bare) {
    std::vector<std::string> warnings;
    auto note = [&](std::string_view prefix, const Result<void>& r) {
      if (!r) warnings.push_back(std::string(prefix) + r.error().message());
      return r.has_value();
    };
    if (plan.claude) installed.claude = note("Claude Code hook: ", hook_claude_code(ctx.cwd));
    if (plan.codex) installed.codex = note("Codex hook: ", hook_codex(ctx.cwd));
    if (plan.generic) installed.generic = note("Generic hook: ", hook_generic(ctx.cwd));
    note(".gitignore: ", append_gitignore(ctx.cwd));
    if (plan.claude) note(".mcp.json: ", generate_mcp_json(ctx.cwd));
    for (const auto& w : warnings) ctx.write_err(ctx.bold_yellow("warning:") + " " + w + "\n");

    if (result->git_imported || result->already_imported) {
      auto repo = Repository::open_from_dir(ctx.cwd);
      if (!repo) return fail_with(repo.error());
      // The baseline captures what the integrations generated; a failure
      // here only means there was nothing worth recording.
      (void)seal(*repo, {.agent = AgentIdentity{.id = "zorv-bridge", .agent_type = AgentType::Agent},
                         .summary = "post-init baseline (captures generated files)",
                         .spec_id = std::nullopt,
                         .status = TaskStatus::Complete,
                         .verification = Verification{},
                         .allow_empty = true});
    }
  }

  if (args.format == "json") {
    auto text = json::checked_dump_pretty(to_json(*result));
    if (!text) return fail_with(text.error());
    ctx.write_out(*text + "\n");
  } else {
    print_human_report(ctx, *result, plan, installed);
  }
  (void)ctx.out.flush();

  if (args.spec) {
    auto repo = Repository::open_from_dir(ctx.cwd);
    if (!repo) return fail_with(repo.error());
    const std::string title = args.title.value_or(*args.spec);
    Spec spec = Spec::with_slug(*args.spec, *args.spec, title, args.description.value_or(""));
    if (auto r = add_spec(*repo, spec); !r) return fail_with(r.error());
    if (args.format != "json") out_line(ctx, fmt::format("spec: created '{}' ({})", *args.spec, title));
  }
  return {};
}

}  // namespace

CommandResult cmd_init(const Context& ctx, const Commands::Init& args) {
  InitOptions options{.format = args.format,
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

CommandResult cmd_install(const Context& ctx, const Commands::Install& args) {
  ctx.write_err(ctx.bold_yellow("notice:") + " `zorv install` is deprecated — use `zorv init` instead\n");
  Commands::Init init;
  init.format = args.format;
  init.profile = args.profile;
  init.spec = args.spec;
  init.title = args.title;
  init.description = args.description;
  init.yes = true;
  InitOptions options;
  options.format = args.format;
  options.yes = true;
  return run_init(ctx, init, options);
}

}  // namespace zorv::cli
