// End-to-end runs of the built program: which stream each outcome goes
// to, the exit statuses, and that a refused command line leaves no trace.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

// Each test gets a fresh fixture object, so home_ and work_ are shared by the runs within one test
// but not between tests. run() starts the program in work_ with home_ as its home, and what one
// run leaves behind stays visible to the next. That lets a single work_dir_empty() after a whole
// table of runs vouch for every row in it.
class Entry : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) { return run_zorv(args, work_.path(), home_.path()); }

  bool work_dir_empty() const { return std::filesystem::is_empty(work_.path()); }

  TempDir home_;
  TempDir work_;
};

TEST_F(Entry, HelpAndVersionGoToStdoutWithStatusZero) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"help"}, {"help", "seal"}, {"seal", "--help"}, {"gc", "help"}, {"gc", "--help"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_NE(r.out.find("Usage: zorv"), std::string::npos) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
  RunResult v = run({"-V"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "zorv 0.1.0\n");
  EXPECT_EQ(v.err, "");
  EXPECT_EQ(run({"--version"}).out, "zorv 0.1.0\n");
}

TEST_F(Entry, EmptyRootOrGroupPrintsHelpOnStderrWithStatusTwo) {
  // The first row is the bare program with no arguments, so the failure messages here cannot quote
  // args[0] as the other tests do.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"gc"}, {"spec"}, {"agent"}, {"workspace"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: zorv"), std::string::npos);
    // Status 2 is shared with real usage errors; the missing "error:" is what tells plain help
    // apart from them.
    EXPECT_EQ(r.err.find("error:"), std::string::npos);
  }
}

TEST_F(Entry, UsageErrorsGoToStderrWithStatusTwoAndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // In the last row \xC3 opens a two-byte UTF-8 sequence that never gets its second byte.
  const std::vector<Case> cases = {
      {{"seal"}, "error: the following required arguments were not provided:"},
      {{"init", "--bogus"}, "error: unexpected argument '--bogus' found"},
      {{"sael"}, "error: unrecognized subcommand 'sael'"},
      {{"seal", "--version"}, "error: unexpected argument '--version' found"},
      {{"log", "--format", "json", "--format", "toon"},
       "error: the argument '--format <FORMAT>' cannot be used multiple times"},
      {{"init", "--title", "T"}, "error: the following required arguments were not provided:"},
      {{"seal", "-s", "caf\xC3"}, "error: invalid UTF-8 was detected in one or more arguments"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.first_line;
    EXPECT_EQ(r.out, "") << c.first_line;
    // Only the text before the first newline is compared; without a newline find gives npos and
    // substr takes the whole output.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_TRUE(r.err.ends_with("For more information, try '--help'.\n")) << r.err;
  }
  EXPECT_TRUE(work_dir_empty());
}

// Lines the grammar accepts reach their command: whatever the command then
// says, it is not a usage error.
TEST_F(Entry, AcceptedLinesAreNotUsageErrors) {
  // These rows cover a value starting with a dash, an option-like word after "--", and an option
  // before the subcommand. The broken UTF-8 that `seal -s` refuses is accepted by `remote init`.
  const std::vector<std::vector<std::string>> cases = {
      {"seal", "--summary=-x"},
      {"spec", "add", "--", "--not-an-option"},
      {"task", "--id", "x", "list"},
      {"task", "list"},
      {"remote", "init", "caf\xC3"},
      {"watch", "--interval", "5", "--log-file", ".zorv/watch.log", "--no-auto-converge"},
  };
  for (const auto& args : cases) {
    RunResult r = run(args);
    EXPECT_NE(r.status, 2) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err.find("For more information"), std::string::npos) << args[0] << ": " << r.err;
  }
}

}  // namespace
}  // namespace zorv::testing
