// End-to-end runs of the entry layer: where commands find their
// repository, the error line and its hint, colour, the entry layer's own
// refusals, the watch settings and the output-format choice.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/lock.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/repo/project.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Compared as the whole of stderr in one test and as the tail after a warning in another, so a
// change of wording or of the newlines must be made here too.
const std::string kNotARepo =
    "error: not a zorv repository (missing .zorv/) — run `zorv init` to initialize\n"
    "  hint: run `zorv init` to create one\n";

// SetUp builds the repository in process, through the library, and the tests then run the built
// program against it. A failed ASSERT in SetUp makes GoogleTest skip the test body, so a body can
// rely on an initialized work_ and a filled head_.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(work_ / "main.go", "package main\n");
    ASSERT_TRUE(make_git_project(work_.path()));
    auto init = init_project(work_.path());
    ASSERT_TRUE(init) << init.error().message();
    auto log = head_log(*Repository::open(work_.path()));
    // The result is tested before it is dereferenced, and emptiness before front(), which is
    // undefined on an empty container.
    ASSERT_TRUE(log && !log->empty());
    head_ = log->front().id;
  }

  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_zorv(args, work_.path(), home_.path(), options);
  }
  // Differs from run() only in the working directory; the home stays the same, so user settings
  // apply equally.
  RunResult run_in(const fs::path& dir, const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_zorv(args, dir, home_.path(), options);
  }

  TempDir home_;
  TempDir work_;
  TempDir outside_;
  // Full id of the first entry in the log right after initialization; tests cut it down where the
  // program prints a short form.
  std::string head_;
};

TEST_F(Dispatch, CommandsNeedTheRepositoryInTheCurrentDirectory) {
  const fs::path sub = work_ / "pkg";
  fs::create_directories(sub);
  // Arguments such as "abc" name nothing real. That does not matter, since the missing repository
  // has to be reported before they are looked up.
  const std::vector<std::vector<std::string>> commands = {
      {"state"},   {"log"},         {"show", "abc"}, {"diff"},   {"summary"},          {"restore", "abc", "--force"},
      {"verify"},  {"doctor"},      {"plan", "A"},   {"watch", "--stop"}, {"watch", "--status"},
  };
  // sub lies inside the initialized project and outside_ does not. Both must give the same error,
  // which shows that parent directories are not searched for .zorv.
  for (const fs::path& dir : {sub, outside_.path()}) {
    for (const auto& args : commands) {
      RunResult r = run_in(dir, args);
      EXPECT_EQ(r.status, 1) << args[0];
      EXPECT_EQ(r.out, "") << args[0];
      EXPECT_EQ(r.err, kNotARepo) << args[0];
    }
  }
  // 11 commands ran in sub, and none may have created a .zorv or any other file there.
  EXPECT_TRUE(fs::is_empty(sub));
}

TEST_F(Dispatch, AWorkspacePointerOpensTheParentProjectOnlyInItsWorkspacesDirectory) {
  const fs::path ws = work_ / "ws";
  // The relative path resolves against the directory of the run, so the workspace lands in
  // work_/ws.
  ASSERT_EQ(run({"workspace", "create", "feat", "--path", "ws"}).status, 0);
  RunResult r = run_in(ws, {"log", "--format", "brief", "-l", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The brief line opens with the first 12 characters of the id and a space. Matching the parent's
  // head_ proves that the log read from ws is the parent project's.
  EXPECT_TRUE(r.out.starts_with(head_.substr(0, 12) + " ")) << r.out;
  EXPECT_EQ(r.err, "");

  // The same pointer anywhere else is not followed, and says so.
  const fs::path copy = work_ / "copy";
  fs::create_directories(copy);
  // The pointer is copied unchanged, so its location is the only thing that can make the outcome
  // differ.
  fs::copy_file(ws / ".zorv-workspace", copy / ".zorv-workspace");
  r = run_in(copy, {"log", "--format", "brief", "-l", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The pointer's own path is expected as it was reached, while the project and workspace paths
  // are expected with links resolved. fs::canonical throws on a missing path, so both must still
  // exist here.
  EXPECT_EQ(r.err, "warning: " + (copy / ".zorv-workspace").string() + " is not followed, as it names workspace 'feat' of " +
                       fs::canonical(work_ / ".zorv").string() + ", whose files are in " + fs::canonical(ws).string() +
                       "; this directory is not that workspace\n" + kNotARepo);
}

TEST_F(Dispatch, TaskWithoutTitleIsRefusedWithoutHint) {
  // The second row shows that an id does not stand in for the description.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"task"}, {"task", "--id", "x"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The whole of stderr is compared, so an added hint line would fail the test.
    EXPECT_EQ(r.err,
              "error: task description is required\n"
              "  usage: zorv task \"description\"\n"
              "  or:    zorv task list\n");
  }
}

TEST_F(Dispatch, ErrorAndHintAreColouredOnlyWhenColourIsOn) {
  RunResult plain = run({"show", "nope"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err,
            "error: seal not found: 'nope' — run `zorv log` to see available seals\n"
            "  hint: use `zorv log` to see available seal IDs (prefix match supported)\n");

  // Only the labels are coloured: 1;31 is bold red, 33 is yellow, and the reset follows each label
  // directly, leaving the message text plain.
  RunResult forced = run({"show", "nope"}, {.env = {{"CLICOLOR_FORCE", "1"}}, .unset = {}, .input = {}});
  EXPECT_EQ(forced.err,
            "\x1b[1;31merror:\x1b[0m seal not found: 'nope' — run `zorv log` to see available seals\n"
            "  \x1b[33mhint:\x1b[0m use `zorv log` to see available seal IDs (prefix match supported)\n");

  // NO_COLOR is set but empty here, beside CLICOLOR=1; the output must still match the plain run
  // byte for byte.
  RunResult no_colour = run({"show", "nope"}, {.env = {{"NO_COLOR", ""}, {"CLICOLOR", "1"}}, .unset = {}, .input = {}});
  EXPECT_EQ(no_colour.err, plain.err);

  // Colour in human output too, never in JSON.
  RunResult human = run({"show", head_}, {.env = {{"CLICOLOR_FORCE", "1"}}, .unset = {}, .input = {}});
  EXPECT_NE(human.out.find("\x1b[1mseal\x1b[0m"), std::string::npos) << human.out;
  RunResult json = run({"show", head_, "--format", "json"}, {.env = {{"CLICOLOR_FORCE", "1"}}, .unset = {}, .input = {}});
  // Looking for the bare escape byte catches any colour sequence, not just the ones used above.
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
}

TEST_F(Dispatch, HeldLockIsReportedWithASafeHint) {
  // The test process takes the lock itself and keeps it in a local that lives to the end of the
  // test, so the program meets a lock held by another process.
  auto lock = RepoLock::acquire_named(work_ / ".zorv", "zorv.lock", std::chrono::seconds(1));
  ASSERT_TRUE(lock);
  RunResult r = run({"restore", head_, "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: could not acquire repository lock")) << r.err;
  EXPECT_NE(r.err.find("\n  hint: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("`.zorv/zorv.lock`"), std::string::npos) << r.err;
  // A user might follow advice to remove the file while the holder is still working, so the word
  // must not appear anywhere in the output.
  EXPECT_EQ(r.err.find("remove"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(work_ / ".zorv/zorv.lock"));
}

TEST_F(Dispatch, WatchChecksItsSettingsFirst) {
  // An interval of 0 is below the minimum of 1. No watcher is started here, so getting this error
  // for `--stop` and `--status` too shows that the settings are checked before any watcher is
  // looked for.
  write_text(work_ / ".zorv/config.toml", "[watch]\ninterval = 0\n");
  for (const std::string flag : {"--stop", "--status", "--daemon"}) {
    RunResult r = run({"watch", flag});
    EXPECT_EQ(r.status, 1) << flag;
    EXPECT_EQ(r.err, "error: watch interval must be >= 1 second\n") << flag;
  }
}

// The format each command picks with no flag: ZORV_FORMAT, then the
// project's output.format, then the user's, then the command's default.
TEST_F(Dispatch, FormatChoiceTable) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string zorv_format;  // empty: unset
    std::string project;      // output.format of config.toml, empty: none
    std::string user;         // output.format of ~/.zorv/config, empty: none
    std::string expected_start;
  };
  // In "project beats user" the variable is unset, so the project's json wins over the user's
  // brief and the output opens with indented JSON instead of "clean". "JSON" in capitals is not
  // recognized, so that row falls through to the project's brief.
  const std::vector<Case> cases = {
      {"default human", {"state"}, "", "", "", "nothing to seal"},
      {"env brief", {"state"}, "brief", "json", "json", "clean\n"},
      {"flag beats env", {"state", "--format", "brief"}, "json", "", "", "clean\n"},
      {"project beats user", {"state"}, "", "json", "brief", "{\n  \"changes\""},
      {"user alone", {"state"}, "", "", "brief", "clean\n"},
      {"unknown env falls through", {"state"}, "JSON", "brief", "", "clean\n"},
      {"empty env falls through", {"state"}, "=", "", "json-compact", "{\"changes\""},
      {"log toon is human", {"log"}, "toon", "", "", "seal "},
      {"plan ignores env and config", {"plan", "Task"}, "json", "json", "json", "\n  1 specs created:"},
      {"security ignores env", {"security", "events"}, "json", "", "", "no security events recorded"},
  };
  // All rows share one repository and run in order. The `plan` row reports creating a spec, so the
  // `state` rows, which expect nothing to seal, come before it.
  for (const Case& c : cases) {
    if (c.project.empty()) {
      // Both settings files are rewritten or removed for each row, so no value leaks in from the
      // row before. fs::remove just returns false when the file is not there.
      fs::remove(work_ / ".zorv/config.toml");
    } else {
      write_text(work_ / ".zorv/config.toml", "[output]\nformat = \"" + c.project + "\"\n");
    }
    if (c.user.empty()) {
      fs::remove(home_ / ".zorv/config");
    } else {
      write_text(home_ / ".zorv/config", "[output]\nformat = \"" + c.user + "\"\n");
    }
    RunOptions options;
    // "=" marks a variable that is set but empty, because an empty field in the table already
    // means unset.
    if (c.zorv_format == "=") {
      options.env.emplace_back("ZORV_FORMAT", "");
    } else if (!c.zorv_format.empty()) {
      options.env.emplace_back("ZORV_FORMAT", c.zorv_format);
    }
    RunResult r = run(c.args, options);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with(c.expected_start)) << c.name << ": " << r.out;
    // Only the unrecognized value may warn. The empty value, and the variable that `plan` and
    // `security` ignore, must leave stderr empty.
    if (c.zorv_format == "JSON") {
      EXPECT_EQ(r.err, "warning: ZORV_FORMAT='JSON' is not a recognized format, ignoring\n") << c.name;
    } else {
      EXPECT_EQ(r.err, "") << c.name;
    }
  }
}

}  // namespace
}  // namespace zorv::testing
