// The shared pieces of the command line: error hints, agent identity, the
// output-format choice, formatters and the colour rule.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/hints.hpp"
#include "cli/identity.hpp"
#include "cli/output.hpp"
#include "core/repo.hpp"
#include "support/env_guard.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

using cli::error_hint;

const std::vector<const char*> kAgentVars = {"ZORV_AGENT_ID",        "CLAUDE_CODE_SESSION_ID", "CLAUDE_SESSION_ID",
                                             "ANTHROPIC_SESSION_ID", "CLAUDECODE",             "CODEX_SESSION",
                                             "CODEX_SESSION_ID"};

// ---- hints ----------------------------------------------------------------------

TEST(ErrorHint, CoreMessagesMeetTheirRows) {
  struct Case {
    ZorvError error;
    std::optional<std::string> hint;
  };
  const std::vector<Case> cases = {
      {ZorvError(ErrorKind::NotARepo), "run `zorv init` to create one"},
      {ZorvError(ErrorKind::AlreadyExists),
       "this directory already has zorv initialized — use `zorv uninit` first to start fresh"},
      {ZorvError(ErrorKind::SealNotFound, "abc"), "use `zorv log` to see available seal IDs (prefix match supported)"},
      {ZorvError(ErrorKind::SpecNotFound, "x"),
       "use `zorv spec status` to see available specs, or try a different slug/ID prefix"},
      {ZorvError::ambiguous_spec("au", {{"a1", "auth", "Auth"}, {"a2", "audit", "Audit"}}),
       "use the full spec ID (12 hex chars) to disambiguate"},
      {ZorvError(ErrorKind::AgentNotFound, "bot"), "use `zorv agent list` to see registered agents"},
      {ZorvError(ErrorKind::NoGitRepo), "run `git init` first, then `zorv init`"},
      {ZorvError(ErrorKind::PushDiverged), "pull first with `zorv pull`, resolve, then push again"},
      {ZorvError(ErrorKind::PullDiverged), "use `zorv converge-all --apply` to merge diverged branches after pulling"},
      {ZorvError(ErrorKind::RemoteNotFound, "origin"), "use `zorv remote list` to see configured remotes"},
      {ZorvError(ErrorKind::PathTraversal, "../x"),
       "zorv does not allow absolute paths or `..` — use relative paths within the project"},
      {ZorvError::decompression_bomb("0123456789abcdef", 10),
       "this object decompresses beyond the safety limit — it may be corrupted"},
      {ZorvError::unresolved_conflicts(2), std::nullopt},
      {ZorvError(ErrorKind::AgentAlreadyExists, "bot"), std::nullopt},
      {ZorvError(ErrorKind::RemoteLockTimeout), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_hint(cli::CommandError(c.error)), c.hint) << c.error.message();
  }
}

TEST(ErrorHint, NothingToSealGivesTheFourLineHint) {
  EXPECT_EQ(error_hint(cli::CommandError(ZorvError(ErrorKind::NothingToSeal))),
            "your working directory matches the last seal. This can happen if:\n"
            "  — another agent in the same directory sealed your files first\n"
            "  — your changes were already captured by a previous seal\n"
            "  Use `--allow-empty` to create a metadata-only seal.");
}

TEST(ErrorHint, LockHintNamesTheLockFileAndNeverSaysToDeleteIt) {
  auto hint = error_hint(cli::CommandError(ZorvError(ErrorKind::LockTimeout)));
  ASSERT_TRUE(hint);
  EXPECT_NE(hint->find("`.zorv/zorv.lock`"), std::string::npos);
  for (std::string_view word : {"remove", "delete", "rm "}) EXPECT_EQ(hint->find(word), std::string::npos) << *hint;
}

TEST(ErrorHint, KindOrTheCommandsOwnHintDecides) {
  using cli::CommandError;
  // A text alone carries no hint, whatever phrases it holds.
  EXPECT_EQ(error_hint(CommandError("Not a zorv repository")), std::nullopt);
  EXPECT_EQ(error_hint(CommandError("not a zorv repository (missing .zorv/)")), std::nullopt);
  EXPECT_EQ(error_hint(CommandError("Push rejected by remote", ErrorKind::PushDiverged)),
            "pull first with `zorv pull`, resolve, then push again");
  // The kind decides, not phrases of other rows in the text.
  EXPECT_EQ(error_hint(CommandError(ZorvError(ErrorKind::SealNotFound, "spec not found"))),
            "use `zorv log` to see available seal IDs (prefix match supported)");
  EXPECT_EQ(error_hint(CommandError(ZorvError(ErrorKind::SpecNotFound, "not a zorv repository"))),
            "use `zorv spec status` to see available specs, or try a different slug/ID prefix");
  EXPECT_EQ(error_hint(CommandError("convergence has unresolved conflicts")
                           .with_hint(std::string(cli::hint::kUnresolvedConflicts))),
            "re-run with `zorv finish --auto` to auto-resolve");
  EXPECT_EQ(error_hint(cli::no_local_state()), "run `zorv init` to create one");
  EXPECT_EQ(cli::no_local_state().text, "not a zorv repository (no .zorv directory)");
  // A command's own hint wins over its kind's; a refusal has none.
  EXPECT_EQ(error_hint(CommandError(ZorvError(ErrorKind::NotARepo)).with_hint("h")), "h");
  EXPECT_EQ(error_hint(cli::CommandError::refusal("error: seal not found\n")), std::nullopt);
}

TEST(ErrorHint, WorkspaceRowNeedsAFollowedPointerWhereTheCommandRan) {
  TempDir dir;
  const cli::CommandError exists(ZorvError(ErrorKind::SpecAlreadyExists, "auth-login"));
  EXPECT_EQ(error_hint(exists, locate(dir.path())), std::nullopt);
  EXPECT_EQ(error_hint(cli::CommandError("spec 'x already exists")), std::nullopt);

  // A pointer naming no workspace makes no workspace of the directory.
  const std::filesystem::path ws = dir / ".zorv/ws/w";
  write_text(ws / ".zorv-workspace", "parent = \"" + (dir / ".zorv").string() + "\"\nworkspace = \"w\"\n");
  EXPECT_EQ(error_hint(exists, locate(ws)), std::nullopt);
  std::filesystem::create_directories(dir / ".zorv/workspaces/w");
  EXPECT_EQ(error_hint(exists, locate(ws)),
            "this spec is assigned to your workspace — use it with:\n  zorv seal -s \"your summary\" --spec auth-login");
  EXPECT_EQ(error_hint(cli::CommandError("spec 'x already exists"), locate(ws)), std::nullopt);
  EXPECT_EQ(error_hint(cli::CommandError(ZorvError(ErrorKind::AlreadyExists)), locate(ws)),
            "this directory already has zorv initialized — use `zorv uninit` first to start fresh");
}

// ---- identity -------------------------------------------------------------------

TEST(Identity, ShortHashIsStable) {
  EXPECT_EQ(cli::short_hash("abc"), "251d");
  EXPECT_EQ(cli::short_hash(""), "3def");
  EXPECT_EQ(cli::short_hash("a longer session value over eight bytes"),
            cli::short_hash("a longer session value over eight bytes"));
  EXPECT_EQ(cli::short_hash("abcdefgh12345").size(), 4u);
}

TEST(Identity, EnvironmentVariablesInTheirOrder) {
  EnvGuard env;
  for (const char* v : kAgentVars) env.unset(v);
  EXPECT_EQ(cli::detect_agent_from_env(cli::Context::process({})), std::nullopt);

  env.set("CODEX_SESSION_ID", "abc");
  EXPECT_EQ(cli::detect_agent_from_env(cli::Context::process({})), "codex-251d");
  env.set("CLAUDE_SESSION_ID", "abc");
  EXPECT_EQ(cli::detect_agent_from_env(cli::Context::process({})), "claude-code-251d");
  env.set("CLAUDE_CODE_SESSION_ID", "caf\xC3");  // not UTF-8: skipped
  EXPECT_EQ(cli::detect_agent_from_env(cli::Context::process({})), "claude-code-251d");
  env.set("ZORV_AGENT_ID", "");
  EXPECT_EQ(cli::detect_agent_from_env(cli::Context::process({})), "");

  for (const char* v : kAgentVars) env.unset(v);
  env.set("CLAUDECODE", "");
  EXPECT_EQ(cli::detect_agent_from_env(cli::Context::process({})), "claude-code-" + cli::short_hash(std::to_string(getpid())));
}

TEST(Identity, ResolveAgentPrecedence) {
  EnvGuard env;
  for (const char* v : kAgentVars) env.unset(v);
  TempDir outside;
  EXPECT_EQ(cli::resolve_agent(std::nullopt, cli::Context::process(outside.path())), "human");
  EXPECT_EQ(cli::resolve_agent(std::string(""), cli::Context::process(outside.path())), "");
  env.set("ZORV_AGENT_ID", "env-bot");
  EXPECT_EQ(cli::resolve_agent(std::nullopt, cli::Context::process(outside.path())), "env-bot");

  TempDir project;
  ASSERT_TRUE(Repository::init(project.path()));
  write_text(project / ".zorv/settings.json", R"({"default_agent": "settings-bot"})");
  EXPECT_EQ(cli::resolve_agent(std::nullopt, cli::Context::process(project.path())), "settings-bot");
  EXPECT_EQ(cli::resolve_agent(std::string("flag-bot"), cli::Context::process(project.path())), "flag-bot");
}

// ---- format choice --------------------------------------------------------------

class FormatChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path().string());
    env_.unset("ZORV_FORMAT");
    ASSERT_TRUE(Repository::init(project_.path()));
  }
  void project_format(const std::string& f) {
    write_text(project_ / ".zorv/config.toml", "[output]\nformat = \"" + f + "\"\n");
  }
  void user_format(const std::string& f) { write_text(home_ / ".zorv/config", "[output]\nformat = \"" + f + "\"\n"); }

  EnvGuard env_;
  TempDir home_;
  TempDir project_;
  TempDir outside_;
};

TEST_F(FormatChoice, FlagThenEnvironmentThenProjectThenUserThenDefault) {
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "human");
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "json"), "json");
  user_format("json");
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "json");
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(outside_.path()), "human"), "json");
  project_format("toon");
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "toon");
  env_.set("ZORV_FORMAT", "brief");
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "brief");
  EXPECT_EQ(cli::resolve_format(std::string("xml"), cli::Context::process(project_.path()), "human"), "xml");
}

TEST_F(FormatChoice, UnknownEnvironmentValueWarnsAndFallsThrough) {
  project_format("toon");
  env_.set("ZORV_FORMAT", "JSON");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "toon");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: ZORV_FORMAT='JSON' is not a recognized format, ignoring\n");

  env_.set("ZORV_FORMAT", "");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "toon");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(FormatChoice, BrokenConfigurationFallsThrough) {
  write_text(project_ / ".zorv/config.toml", "[output\nformat = ");
  user_format("json-compact");
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "json-compact");
  write_text(home_ / ".zorv/config", "not toml [");
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "human");
}

TEST_F(FormatChoice, FormatterNamesTheProjectOrTheDirectory) {
  EXPECT_EQ(cli::make_formatter("human", cli::Context::process(project_.path())), nullptr);
  EXPECT_EQ(cli::make_formatter("JSON", cli::Context::process(project_.path())), nullptr);
  ASSERT_NE(cli::make_formatter("json", cli::Context::process(project_.path())), nullptr);
  EXPECT_EQ(cli::make_formatter("json-compact", cli::Context::process(project_.path()))->name(), "json-compact");

  auto toon = cli::make_formatter("toon", cli::Context::process(project_.path()));
  ASSERT_NE(toon, nullptr);
  auto text = toon->format_seal_log({});
  ASSERT_TRUE(text);
  const std::string dir_name = project_.path().filename().string();
  EXPECT_NE(text->find("| project: " + dir_name + " |"), std::string::npos) << *text;

  write_text(project_ / ".zorv/config.toml", "[project]\nname = \"widgets\"\n");
  text = cli::make_formatter("toon", cli::Context::process(project_.path()))->format_seal_log({});
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("| project: widgets |"), std::string::npos) << *text;

  text = cli::make_formatter("toon", cli::Context::process("/"))->format_seal_log({});
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("| project: unknown |"), std::string::npos) << *text;
}

// ---- colour ---------------------------------------------------------------------

TEST(Colour, RuleFirstMatchWins) {
  EnvGuard env;
  env.unset("CLICOLOR");
  env.set("CLICOLOR_FORCE", "1");
  env.set("NO_COLOR", "1");
  EXPECT_TRUE(cli::Context::process({}).colour());
  EXPECT_EQ(cli::Context::process({}).bold_red("error:"), "\x1b[1;31merror:\x1b[0m");
  env.set("CLICOLOR_FORCE", "0");
  EXPECT_FALSE(cli::Context::process({}).colour());
  EXPECT_EQ(cli::Context::process({}).bold_red("error:"), "error:");
  env.unset("NO_COLOR");
  env.unset("CLICOLOR_FORCE");
  // Terminal or not, CLICOLOR=0 turns colour off.
  env.set("CLICOLOR", "0");
  EXPECT_FALSE(cli::Context::process({}).colour());
  env.unset("CLICOLOR");
  EXPECT_EQ(cli::Context::process({}).colour(), isatty(STDOUT_FILENO) == 1);
}

// An in-process caller's own context: its environment and terminal facts
// decide colour and format, and what is written lands in its outputs.
TEST(Context, CapturedContextReadsItsOwnEnvironmentAndStreams) {
  EnvGuard process_env;
  process_env.set("CLICOLOR_FORCE", "1");
  process_env.set("ZORV_FORMAT", "json");
  TempDir dir;
  // The user configuration is read from HOME; the machine's own must not count.
  process_env.set("HOME", dir.path().string());
  cli::StringOutput out;
  cli::StringOutput err;
  std::istringstream in;
  std::map<std::string, std::string, std::less<>> vars;
  const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  cli::Context ctx{.cwd = dir.path(), .out = out, .err = err, .in = in, .env = lookup, .terminal = {}};

  EXPECT_FALSE(ctx.colour());
  EXPECT_EQ(ctx.bold_red("error:"), "error:");
  ctx.terminal.out = true;
  EXPECT_EQ(ctx.bold_red("error:"), "\x1b[1;31merror:\x1b[0m");
  vars["NO_COLOR"] = "";
  EXPECT_FALSE(ctx.colour());

  EXPECT_EQ(cli::resolve_format(std::nullopt, ctx, "human"), "human");
  vars["ZORV_FORMAT"] = "xml";
  EXPECT_EQ(cli::resolve_format(std::nullopt, ctx, "human"), "human");
  EXPECT_EQ(err.text(), "warning: ZORV_FORMAT='xml' is not a recognized format, ignoring\n");
  vars["ZORV_AGENT_ID"] = "captured-bot";
  EXPECT_EQ(cli::detect_agent_from_env(ctx), "captured-bot");
  EXPECT_EQ(cli::resolve_agent(std::nullopt, ctx), "captured-bot");

  ctx.write_out("result\n");
  EXPECT_EQ(out.text(), "result\n");

  // A spinner draws on the context's error stream when that is a terminal
  // and erases its line when cleared.
  ctx.terminal.err = true;
  auto spinner = cli::make_spinner(ctx, "working");
  EXPECT_TRUE(spinner->visible());
  spinner->finish_and_clear();
  EXPECT_TRUE(err.text().ends_with("\r\x1b[2K")) << err.text();
  EXPECT_NE(err.text().find(" working"), std::string::npos);
}

TEST(Spinner, HiddenWithoutTerminalAndHarmless) {
  if (isatty(STDERR_FILENO) == 1) GTEST_SKIP() << "standard error is a terminal";
  ::testing::internal::CaptureStderr();
  {
    auto spinner = cli::make_spinner(cli::Context::process({}), "verifying seal chain...");
    EXPECT_FALSE(spinner->visible());
    spinner->set_message("still going");
    spinner->finish_and_clear();
    spinner->finish_and_clear();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zorv::testing
