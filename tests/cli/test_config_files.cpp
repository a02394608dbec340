// End-to-end: settings and configuration files that cannot be read are
// never replaced, by `config set`/`config unset` or by a repeated `init`,
// and a repeated `init` keeps what the user put into config.toml.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/store/config.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    RunResult init = run({"init", "--yes"});
    ASSERT_EQ(init.status, 0) << init.err;
  }
  RunResult run(const std::vector<std::string>& args) const { return run_zorv(args, work_.path(), home_.path()); }
  fs::path state(std::string_view file) const { return work_.path() / ".zorv" / file; }

  // Passed as the home directory of each run, so a user-level config exists only when a test
  // writes one here.
  TempDir home_;
  TempDir work_;
};

TEST_F(ConfigFiles, ConfigCommandsNeverReplaceADamagedFile) {
  const std::string truncated = R"({"default_agent": "alice", "convergence": {"strategy": "man)";
  const std::string damaged_toml = "[output]\nformat = \"json\"\n[project\n";
  struct Case {
    std::vector<std::string> args;
    const char* file;
    std::string content;
    // Expected exit status; a nonzero one also turns on the checks of the error text and of the
    // empty standard output.
    int status;
  };
  // The third case starts with byte 0xff, which cannot occur in UTF-8, and asks for JSON output:
  // the error must still be plain text on standard error.
  const std::vector<Case> cases = {
      {{"config", "set", "default_format", "json"}, "settings.json", truncated, 1},
      {{"config", "unset", "default_agent"}, "settings.json", truncated, 1},
      {{"config", "set", "enforce_scope", "true", "--format", "json"}, "settings.json", "\xff{}", 1},
      // config.toml is not the config commands' file: they work, and leave it be.
      {{"config", "set", "default_format", "json"}, "config.toml", damaged_toml, 0},
  };
  for (const auto& c : cases) {
    const std::string where = fmt::format("zorv {} with a damaged {}", fmt::join(c.args, " "), c.file);
    // Clears the previous case's settings file. The config.toml case depends on it: with truncated
    // JSON still in place, its `config set` would fail instead of returning 0.
    fs::remove(state("settings.json"));
    write_text(state(c.file), c.content);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << where << "\n" << r.err;
    if (c.status != 0) {
      EXPECT_TRUE(r.err.starts_with("error: cannot update .zorv/settings.json: it cannot be read (")) << where
                                                                                                       << r.err;
      EXPECT_NE(r.err.find("): fix or remove it first"), std::string::npos) << where << r.err;
      EXPECT_EQ(r.out, "") << where;
    }
    EXPECT_EQ(read_text(state(c.file)), c.content) << where;
  }
  // The last case succeeded and so left a settings file behind; it must go for the next command to
  // meet an absent one. config.toml is still damaged here.
  fs::remove(state("settings.json"));
  ASSERT_EQ(run({"config", "set", "default_agent", "bob"}).status, 0) << "an absent file is written fresh";
  EXPECT_EQ(run({"config", "get", "default_agent"}).out, "default_agent: bob\n");
}

TEST_F(ConfigFiles, RepeatedInitKeepsTheUsersConfig) {
  const std::string edited =
      "[output]\nformat = \"json\"\n\n[security]\nscope_enforcement = false\n\n[team]\nowner = \"ada\"\n";
  write_text(state("config.toml"), edited);
  RunResult again = run({"init", "--yes"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("Output format: json\n"), std::string::npos) << again.out;

  const std::string text = read_text(state("config.toml"));
  // The user's text must survive as an exact prefix, so new tables may only be appended after it.
  EXPECT_TRUE(text.starts_with(edited)) << text;
  EXPECT_NE(text.find("\n[project]\nname = "), std::string::npos) << "missing tables are added:\n" << text;
  EXPECT_NE(text.find("# [watch]"), std::string::npos) << text;
  // Parsing the result shows that the appended text does not clash with the user's tables, since
  // TOML forbids defining a table twice.
  auto config = ProjectConfig::parse(text);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->output, OutputConfig{"json"});
  EXPECT_EQ(config->security, SecurityConfig{false});
  // The edited text has no workflow table, so this value can only come from what init added.
  ASSERT_TRUE(config->workflow);

  ASSERT_EQ(run({"init", "--yes"}).status, 0);
  EXPECT_EQ(read_text(state("config.toml")), text) << "a third run has nothing to add";
}

// A settings file shared through a link stays shared, and a file the user
// made owner-only (it may hold a webhook address) stays owner-only, when a
// command rewrites it.
TEST_F(ConfigFiles, RewritesKeepLinksAndModes) {
  struct Case {
    const char* file;
    std::string content;
    std::vector<std::string> args;
    // Text the command must have added, looked for in the link's target.
    std::string written;
  };
  const std::vector<Case> cases = {
      {"settings.json", "{}", {"config", "set", "default_agent", "bob"}, "\"default_agent\": \"bob\""},
      {"config.toml", "[auto]\nwebhook_url = \"https://hooks.example/t0ken\"\n", {"init", "--yes"},
       "\n[project]\nname = "},
  };
  for (const auto& c : cases) {
    const fs::path shared = work_.path() / (std::string("shared-") + c.file);
    write_text(shared, c.content);
    fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(state(c.file));
    // A relative link target resolves from the link's own directory, so ../shared-settings.json
    // seen from .zorv/ is the file in the project root.
    fs::create_symlink(fs::path("..") / shared.filename(), state(c.file));

    RunResult r = run(c.args);
    ASSERT_EQ(r.status, 0) << c.file << "\n" << r.err;
    // Replacing the path by renaming a new file over it would leave a regular file here and the
    // shared one unchanged.
    EXPECT_TRUE(fs::is_symlink(state(c.file))) << c.file;
    const std::string text = read_text(shared);
    EXPECT_NE(text.find(c.written), std::string::npos) << c.file << ":\n" << text;
    EXPECT_EQ(fs::status(shared).permissions(), fs::perms::owner_read | fs::perms::owner_write) << c.file;
    // Puts the real file where the link was, so the project has an ordinary state file again
    // before the next command runs.
    fs::remove(state(c.file));
    fs::rename(shared, state(c.file));
  }
  // The plain owner-only file, rewritten by a re-init that adds tables.
  write_text(state("config.toml"), "[auto]\nwebhook_url = \"https://hooks.example/t0ken\"\n");
  fs::permissions(state("config.toml"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(run({"init", "--yes"}).status, 0);
  EXPECT_NE(read_text(state("config.toml")).find("[project]"), std::string::npos);
  EXPECT_EQ(fs::status(state("config.toml")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ConfigFiles, RepeatedInitLeavesADamagedConfigWithAWarning) {
  const std::string damaged = "[output]\nformat = \"json\"\n[project\n";
  write_text(state("config.toml"), damaged);
  RunResult again = run({"init", "--yes"});
  // Unlike `config set` on damaged settings, init still succeeds and only warns.
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("warning: cannot update .zorv/config.toml: it cannot be read (failed to parse project "
                           "config: "),
            std::string::npos)
      << again.err;
  EXPECT_NE(again.out.find("Reinitialized .zorv/"), std::string::npos) << again.out;
  EXPECT_EQ(read_text(state("config.toml")), damaged);
}

// Commands that go on with the defaults when a configuration cannot be read
// (convergence on seal off, the default workspace root) say so, whether
// they then succeed or not, naming the file and the line at fault; a sound
// one says nothing.
TEST_F(ConfigFiles, CommandsOnDefaultsNameTheUnreadableConfig) {
  const fs::path user_file = home_.path() / ".zorv" / "config";
  struct Case {
    fs::path file;
    std::string content;
    std::string said;  // what the warning names of the fault
  };
  // The second case is valid TOML with a number where the log file's name belongs, so the warning
  // must name the key as well as the line. The third puts the fault in the user-level file while
  // the project's own is sound.
  const std::vector<Case> cases = {
      {state("config.toml"), "[output]\nformat = \"json\"\n[project\n", "at line 3"},
      {state("config.toml"), "[watch]\ninterval = 2\nlog_file = 7\n", "for key `watch.log_file` at line 3"},
      {user_file, "[watch]\nmax_retries = \"x\"\n", "at line 2"},
  };
  const std::string sound = read_text(state("config.toml"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status"}, {"watch", "--status"}, {"seal", "-s", "s", "--allow-empty"},
        {"task", "T", "--format", "json"}}) {
    // Baseline with sound files; it holds for each later command only because the inner loop
    // restores both files after every case.
    RunResult quiet = run(args);
    EXPECT_FALSE(contains(quiet.err, "cannot be read")) << args[0] << quiet.err;
    for (const auto& c : cases) {
      // Needed for the user-level file, whose directory may not exist yet; for the project's file
      // it does nothing.
      fs::create_directories(c.file.parent_path());
      write_text(c.file, c.content);
      RunResult r = run(args);
      const std::string where = args[0] + " with " + c.content;
      EXPECT_TRUE(contains(r.err, "warning: " + c.file.string() + " cannot be read (")) << where << r.err;
      EXPECT_TRUE(contains(r.err, c.said)) << where << r.err;
      EXPECT_TRUE(contains(r.err, "its settings are not used, the defaults are\n")) << where << r.err;
      // Both files are reset whichever one the case damaged; removing a user file that is absent
      // is not an error.
      write_text(state("config.toml"), sound);
      fs::remove(user_file);
    }
  }
}

}  // namespace
}  // namespace zorv::testing
