// The output side of the command line: the output-format choice, the
// context's streams, the colour rule and the spinner.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/identity.hpp"
#include "cli/output.hpp"
#include "core/repo.hpp"
#include "support/env_guard.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

// ---- format choice --------------------------------------------------------------

class FormatChoice : public ::testing::Test {
 protected:
  // HOME has to point at the temporary home, and ZORV_FORMAT has to be absent, before a test
  // resolves anything. Otherwise the settings of the machine running the suite would leak into the
  // expected values.
  void SetUp() override {
    env_.set("HOME", home_.path().string());
    env_.unset("ZORV_FORMAT");
    ASSERT_TRUE(Repository::init(project_.path()));
  }
  // Replaces the project's whole config.toml, so a later call or a direct write in a test leaves
  // nothing of the earlier settings.
  void project_format(const std::string& f) {
    write_text(project_ / ".zorv/config.toml", "[output]\nformat = \"" + f + "\"\n");
  }
  void user_format(const std::string& f) { write_text(home_ / ".zorv/config", "[output]\nformat = \"" + f + "\"\n"); }

  EnvGuard env_;
  TempDir home_;
  TempDir project_;
  // No repository is set up here, so resolving from it shows what applies without a project.
  TempDir outside_;
};

// Each step adds a stronger source and leaves the weaker ones in place, so every new answer shows
// an override and not just the lone value present.
TEST_F(FormatChoice, FlagThenEnvironmentThenProjectThenUserThenDefault) {
  // With no source set, the caller's third argument comes back. Two different values rule out a
  // fixed default.
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "human");
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "json"), "json");
  user_format("json");
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "json");
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(outside_.path()), "human"), "json");
  project_format("toon");
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "toon");
  env_.set("ZORV_FORMAT", "brief");
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "brief");
  // The flag wins over ZORV_FORMAT=brief and is returned as given: "xml" passes here, though the
  // same word from the environment is rejected with a warning.
  EXPECT_EQ(cli::resolve_format(std::string("xml"), cli::Context::process(project_.path()), "human"), "xml");
}

TEST_F(FormatChoice, UnknownEnvironmentValueWarnsAndFallsThrough) {
  project_format("toon");
  // Names match case-sensitively, so "JSON" is unknown and the project's "toon" is used.
  env_.set("ZORV_FORMAT", "JSON");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "toon");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: ZORV_FORMAT='JSON' is not a recognized format, ignoring\n");

  // An empty value counts as unset: the same fall through to "toon", but without a warning.
  env_.set("ZORV_FORMAT", "");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "toon");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(FormatChoice, BrokenConfigurationFallsThrough) {
  // The table header is never closed, so the project file does not parse and the user's
  // "json-compact" decides.
  write_text(project_ / ".zorv/config.toml", "[output\nformat = ");
  user_format("json-compact");
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "json-compact");
  // Now both files are unreadable as TOML, which leaves only the default.
  write_text(home_ / ".zorv/config", "not toml [");
  EXPECT_EQ(cli::resolve_format(std::nullopt, cli::Context::process(project_.path()), "human"), "human");
}

TEST_F(FormatChoice, FormatterNamesTheProjectOrTheDirectory) {
  // Null is the answer for "human" as well as for an unrecognized name, so a caller must check
  // before using the result.
  EXPECT_EQ(cli::make_formatter("human", cli::Context::process(project_.path())), nullptr);
  EXPECT_EQ(cli::make_formatter("JSON", cli::Context::process(project_.path())), nullptr);
  ASSERT_NE(cli::make_formatter("json", cli::Context::process(project_.path())), nullptr);
  EXPECT_EQ(cli::make_formatter("json-compact", cli::Context::process(project_.path()))->name(), "json-compact");

  auto toon = cli::make_formatter("toon", cli::Context::process(project_.path()));
  ASSERT_NE(toon, nullptr);
  // An empty log is enough, because the header carrying the project name is written even without
  // seals.
  auto text = toon->format_seal_log({});
  ASSERT_TRUE(text);
  const std::string dir_name = project_.path().filename().string();
  EXPECT_NE(text->find("| project: " + dir_name + " |"), std::string::npos) << *text;

  write_text(project_ / ".zorv/config.toml", "[project]\nname = \"widgets\"\n");
  text = cli::make_formatter("toon", cli::Context::process(project_.path()))->format_seal_log({});
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("| project: widgets |"), std::string::npos) << *text;

  // The root path has an empty filename, so there is no directory name to fall back on.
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
  // A value of 0 does not force colour, so NO_COLOR, still set, is free to turn it off.
  env.set("CLICOLOR_FORCE", "0");
  EXPECT_FALSE(cli::Context::process({}).colour());
  EXPECT_EQ(cli::Context::process({}).bold_red("error:"), "error:");
  // Both stronger variables must go first; a remaining NO_COLOR would give false by itself and
  // hide what CLICOLOR does.
  env.unset("NO_COLOR");
  env.unset("CLICOLOR_FORCE");
  // Terminal or not, CLICOLOR=0 turns colour off.
  env.set("CLICOLOR", "0");
  EXPECT_FALSE(cli::Context::process({}).colour());
  env.unset("CLICOLOR");
  // With none of the three set, only the terminal decides, so the expectation is computed to hold
  // both in a console and under a pipe.
  EXPECT_EQ(cli::Context::process({}).colour(), isatty(STDOUT_FILENO) == 1);
}

// An in-process caller's own context: its environment and terminal facts
// decide colour and format, and what is written lands in its outputs.
TEST(Context, CapturedContextReadsItsOwnEnvironmentAndStreams) {
  // The process environment is set to contradict the context: reading it by mistake would give
  // colour and "json" where the checks below expect neither.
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
  // Captures vars by reference, so later assignments reach the context without rebuilding it; vars
  // must outlive ctx.
  const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  cli::Context ctx{.cwd = dir.path(), .out = out, .err = err, .in = in, .env = lookup, .terminal = {}};

  EXPECT_FALSE(ctx.colour());
  EXPECT_EQ(ctx.bold_red("error:"), "error:");
  ctx.terminal.out = true;
  EXPECT_EQ(ctx.bold_red("error:"), "\x1b[1;31merror:\x1b[0m");
  // Being present is enough for NO_COLOR, even when empty, and it beats the terminal.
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
  // Carriage return, then the sequence that erases the line. Only the end is compared because this
  // stream already holds the format warning.
  EXPECT_TRUE(err.text().ends_with("\r\x1b[2K")) << err.text();
  EXPECT_NE(err.text().find(" working"), std::string::npos);
}

TEST(Spinner, HiddenWithoutTerminalAndHarmless) {
  // Checked before the capture, which points the descriptor at a file and would make the answer no
  // every time.
  if (isatty(STDERR_FILENO) == 1) GTEST_SKIP() << "standard error is a terminal";
  ::testing::internal::CaptureStderr();
  {
    // The inner scope destroys the spinner before the captured text is read, so output from its
    // destructor would count too.
    auto spinner = cli::make_spinner(cli::Context::process({}), "verifying seal chain...");
    EXPECT_FALSE(spinner->visible());
    spinner->set_message("still going");
    spinner->finish_and_clear();
    // Finishing twice must be harmless and print nothing.
    spinner->finish_and_clear();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zorv::testing
