// End-to-end: what a person meets on a first day with the program. A
// confirmation nobody can answer fails loudly, counts and lists say what
// they count, unknown format names and out-of-range numbers are named as
// such, and help shows its examples one per line.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class FirstDay : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(work_ / "main.py", "print('hi')\n");
    ASSERT_TRUE(make_git_project(work_.path()));
    RunResult init = run({"init", "--yes"});
    ASSERT_EQ(init.status, 0) << init.err;
  }
  RunResult run(const std::vector<std::string>& args, const RunOptions& extra = {}) const {
    RunOptions options = extra;
    options.env.emplace_back("XDG_CONFIG_HOME", (home_ / "xdg").string());
    return run_zorv(args, work_.path(), home_.path(), options);
  }
  RunResult ok(const std::vector<std::string>& args) const {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << args[0] << "\n" << r.err;
    return r;
  }
  std::string head_seal() const {
    const auto log = nlohmann::json::parse(ok({"log", "--format", "json"}).out);
    return log.at(0).at("id").get<std::string>();
  }

  TempDir home_;
  TempDir work_;
};

TEST_F(FirstDay, AConfirmationNobodyCanGiveFailsNamingTheFlag) {
  write_text(work_ / "main.py", "print('v2')\n");
  ok({"seal", "-s", "v2"});
  const std::string seal = head_seal();
  write_text(work_ / "main.py", "print('unsealed')\n");
  ok({"workspace", "create", "feat"});

  struct Case {
    std::vector<std::string> args;
    std::string cancelled;
    std::function<bool()> unchanged;
  };
  const std::vector<Case> cases = {
      {{"restore", seal}, "restore cancelled",
       [&] { return read_text(work_ / "main.py") == "print('unsealed')\n"; }},
      {{"uninit"}, "uninit cancelled", [&] { return fs::exists(work_ / ".zorv" / "config.toml"); }},
      {{"workspace", "delete", "feat"}, "Aborted.",
       [&] { return fs::exists(work_ / ".zorv" / "workspaces" / "feat"); }},
  };
  for (const Case& c : cases) {
    // Standard input from /dev/null, as from a script or a pipeline.
    RunResult silent = run(c.args);
    EXPECT_EQ(silent.status, 1) << c.args[0] << "\n" << silent.err;
    EXPECT_TRUE(contains(silent.err, c.cancelled + "\nerror: not confirmed: standard input is not "
                                                   "a terminal, so nothing was changed\n"
                                                   "  pass --force to go ahead without being asked\n"))
        << silent.err;
    EXPECT_TRUE(c.unchanged()) << c.args[0];
    // A person at a terminal who says no has not failed.
    RunResult declined = run(c.args, {.terminal_input = "n\n"});
    EXPECT_EQ(declined.status, 0) << c.args[0] << "\n" << declined.err;
    EXPECT_TRUE(declined.err.ends_with(c.cancelled + "\n")) << declined.err;
    EXPECT_TRUE(c.unchanged()) << c.args[0];
  }
}

TEST_F(FirstDay, CountsAndListsSayWhatTheyCount) {
  // Two finished specs that changed the same file: one file to finish.
  ok({"spec", "add", "--id", "alpha", "--title", "Alpha"});
  ok({"spec", "add", "--id", "beta", "--title", "Beta"});
  write_text(work_ / "shared.txt", "a\n");
  ok({"seal", "-s", "alpha", "--spec", "alpha", "--status", "complete"});
  write_text(work_ / "shared.txt", "a\nb\n");
  ok({"seal", "-s", "beta", "--spec", "beta", "--status", "complete"});
  RunResult status = ok({"status", "--format", "human"});
  EXPECT_TRUE(contains(status.out, "2 specs complete \u00b7 1 file changed")) << status.out;
  EXPECT_EQ(nlohmann::json::parse(ok({"status", "--format", "json"}).out)["total_files_changed"], 1);

  // A task list names each task and its workspace.
  ok({"task", "Add login page"});
  RunResult tasks = ok({"task", "list"});
  EXPECT_TRUE(contains(tasks.out, "Add login page  workspace: add-login-page\n")) << tasks.out;

  // A workspace with a long path keeps the spec counts in one column.
  const fs::path far = home_ / "elsewhere" / "a-rather-long-directory-name-for-a-workspace";
  ok({"workspace", "create", "long", "--path", far.string()});
  RunResult table = ok({"status", "--format", "human"});
  const std::size_t section = table.out.find("Workspaces");
  ASSERT_NE(section, std::string::npos) << table.out;
  std::vector<std::size_t> columns;  // where each row's spec count starts
  for (std::string_view row : {"\n  main ", "\n  long ", "\n  add-login-page "}) {
    const std::size_t at = table.out.find(row, section);
    ASSERT_NE(at, std::string::npos) << row << "\n" << table.out;
    const std::string_view line =
        std::string_view(table.out).substr(at + 1, table.out.find('\n', at + 1) - at - 1);
    const std::size_t specs = line.find(" specs");
    ASSERT_NE(specs, std::string_view::npos) << line;
    columns.push_back(line.rfind(' ', specs - 1));
  }
  EXPECT_EQ(columns[0], columns[1]) << table.out;
  EXPECT_EQ(columns[1], columns[2]) << table.out;
}

TEST_F(FirstDay, RefusalsNameWhatWasWrong) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
    std::string not_said;
  };
  const std::vector<Case> cases = {
      {{"status", "--format", "yaml"}, 2,
       "invalid value 'yaml' for '--format <FORMAT>': not a known format; the formats are human, "
       "brief, json, json-compact, toon, pr, commit",
       "Specs"},
      {{"log", "--limit", "-1"}, 2, "invalid value '-1' for '--limit <", "none was supplied"},
      // An unknown seal is the error, before any warning about overwriting.
      {{"restore", "0badc0de"}, 1, "error:", "warning: this will overwrite"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_FALSE(contains(r.err + r.out, c.not_said)) << r.err << r.out;
  }
}

TEST_F(FirstDay, HelpShowsItsExamplesOnePerLine) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"task", "--help"},
       {"\nExamples:\n", "\n  zorv task \"description\"   Create a new task\n",
        "\n  zorv task list            List all active tasks\n"}},
      {{"spec", "add", "--help"},
       {"\nExamples:\n", "\n  zorv spec add \"brief task description\"        (auto-generates hash ID)\n",
        "\n  zorv spec add --id my-id --title \"My task\"    (explicit ID, backward compat)\n"}},
  };
  for (const auto& [args, lines] : cases) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& line : lines) EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
  }
}

// The quick start as the README leads it: the project stays clean for git
// at every step.
class QuickStart : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(proj_ / "app.py", "def main():\n    return 1\n");
    ASSERT_TRUE(make_git_project(proj_.path()));
    git("config user.name Tester && git config user.email t@example.com");
  }
  RunResult run(const std::vector<std::string>& args, const fs::path& dir = {}) {
    return run_zorv(args, dir.empty() ? proj_.path() : dir, home_.path());
  }
  void ok(const std::vector<std::string>& args, const fs::path& dir = {}) {
    const RunResult r = run(args, dir);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }
  std::string git(const std::string& args) { return run_git(proj_.path(), home_.path(), args); }

  TempDir home_;
  TempDir proj_;
};

// What init writes is committed once; the first task, the agent's work and
// finish leave nothing for git that nobody asked for.
TEST_F(QuickStart, TreeStaysCleanThroughTaskAndFinish) {
  ok({"init", "--yes"});
  git("add -A && git commit -q -m 'Set up zorv'");
  ASSERT_EQ(git("status --porcelain"), "");

  const RunResult task = run({"task", "Add a helper", "--id", "helper", "--format", "json"});
  ASSERT_EQ(task.status, 0) << task.err;
  EXPECT_EQ(git("status --porcelain"), "") << "after task";
  const RunResult status = run({"status", "--format", "human"});
  EXPECT_FALSE(contains(status.out, ".gitignore")) << status.out;

  const fs::path ws = nlohmann::json::parse(task.out).at("workspace_path").get<std::string>();
  write_text(ws / "app.py", "def main():\n    return 1\n\n\ndef helper():\n    return 2\n");
  ok({"seal", "-s", "Add helper()", "--spec", "helper", "--status", "complete", "--agent",
      "agent-a"},
     ws);
  ok({"finish", "--yes"});
  EXPECT_EQ(git("status --porcelain"), "") << "after finish";
  EXPECT_EQ(git("show --stat --format= HEAD"), git("show --stat --format= HEAD -- app.py"))
      << "the feature commit holds the feature only";
}

}  // namespace
}  // namespace zorv::testing
