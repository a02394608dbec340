// The agent identity: its short hash, the environment variables that name
// an agent, and the order in which a flag, the environment and the settings
// decide.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/context.hpp"
#include "cli/identity.hpp"
#include "core/repo.hpp"
#include "support/env_guard.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

// Checks how an agent's name is found when several sources could give it: the hash that shortens a
// session value, the order among the environment variables, and the order of flag, settings and
// environment. The two tests that read the environment clear these variables first, because the
// tests may themselves run inside an agent's session. A newly recognised variable therefore
// belongs in this list as well.
const std::vector<const char*> kAgentVars = {"ZORV_AGENT_ID",        "CLAUDE_CODE_SESSION_ID", "CLAUDE_SESSION_ID",
                                             "ANTHROPIC_SESSION_ID", "CLAUDECODE",             "CODEX_SESSION",
                                             "CODEX_SESSION_ID"};

TEST(Identity, ShortHashIsStable) {
  // Fixed values: the names expected below, such as "codex-251d", are built from them.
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

  // The variables are added from the weakest to the strongest and none is cleared in between, so
  // each new result shows which one wins.
  env.set("CODEX_SESSION_ID", "abc");
  EXPECT_EQ(cli::detect_agent_from_env(cli::Context::process({})), "codex-251d");
  env.set("CLAUDE_SESSION_ID", "abc");
  EXPECT_EQ(cli::detect_agent_from_env(cli::Context::process({})), "claude-code-251d");
  env.set("CLAUDE_CODE_SESSION_ID", "caf\xC3");  // not UTF-8: skipped
  EXPECT_EQ(cli::detect_agent_from_env(cli::Context::process({})), "claude-code-251d");
  // Set but empty still counts as a name: the result is an empty string, not nullopt.
  env.set("ZORV_AGENT_ID", "");
  EXPECT_EQ(cli::detect_agent_from_env(cli::Context::process({})), "");

  for (const char* v : kAgentVars) env.unset(v);
  // This variable carries no session value, and being set is enough even when empty. The suffix is
  // then the hash of the process ID, which matches getpid() because the call runs inside the test
  // process.
  env.set("CLAUDECODE", "");
  EXPECT_EQ(cli::detect_agent_from_env(cli::Context::process({})), "claude-code-" + cli::short_hash(std::to_string(getpid())));
}

TEST(Identity, ResolveAgentPrecedence) {
  EnvGuard env;
  for (const char* v : kAgentVars) env.unset(v);
  TempDir outside;
  EXPECT_EQ(cli::resolve_agent(std::nullopt, cli::Context::process(outside.path())), "human");
  // An empty flag is taken as given and does not fall through to "human".
  EXPECT_EQ(cli::resolve_agent(std::string(""), cli::Context::process(outside.path())), "");
  env.set("ZORV_AGENT_ID", "env-bot");
  EXPECT_EQ(cli::resolve_agent(std::nullopt, cli::Context::process(outside.path())), "env-bot");

  TempDir project;
  ASSERT_TRUE(Repository::init(project.path()));
  write_text(project / ".zorv/settings.json", R"({"default_agent": "settings-bot"})");
  // ZORV_AGENT_ID is still "env-bot" here, so this shows the settings winning over the
  // environment.
  EXPECT_EQ(cli::resolve_agent(std::nullopt, cli::Context::process(project.path())), "settings-bot");
  EXPECT_EQ(cli::resolve_agent(std::string("flag-bot"), cli::Context::process(project.path())), "flag-bot");
}

}  // namespace
}  // namespace zorv::testing
