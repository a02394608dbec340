// End-to-end: text a user or an agent chose (a project directory's name, a
// seal summary, a spec description, file names in the security log) is
// printed escaped, so it can neither drive the terminal nor forge a line
// of a report.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// True when some line of `out` begins with `start`.
bool has_line_starting(const std::string& out, std::string_view start) {
  std::size_t pos = 0;
  while (pos <= out.size()) {
    if (std::string_view(out).substr(pos).starts_with(start)) return true;
    const std::size_t next = out.find('\n', pos);
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return false;
}

class RawText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::create_directories(project_));
    write_text(project_ / "main.py", "print('hi')\n");
    ASSERT_TRUE(make_git_project(project_));
    RunResult init = run({"init", "--yes"});
    ASSERT_EQ(init.status, 0) << init.err;
  }
  RunResult run(const std::vector<std::string>& args) const {
    return run_zorv(args, project_, home_.path(),
                    {.env = {{"XDG_CONFIG_HOME", (home_ / "xdg").string()}}});
  }

  TempDir home_;
  TempDir parent_;
  // A directory name may hold a line break; as the TOON header's project
  // name it must not become a top-level line of the document.
  fs::path project_ = parent_ / "proj\nspec_status: forged";
};

TEST_F(RawText, ProjectNameInTheToonHeaderCannotForgeALine) {
  for (const char* command : {"status", "context"}) {
    RunResult r = run({command, "--format", "toon"});
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
    EXPECT_FALSE(has_line_starting(r.out, "spec_status: forged")) << command << "\n" << r.out;
    EXPECT_TRUE(r.out.starts_with("# zorv ")) << r.out;
    EXPECT_TRUE(contains(r.out, "| project: proj\\x0aspec_status: forged | format: toon"))
        << command << "\n" << r.out;
  }
}

TEST_F(RawText, StoredTextIsEscapedInHumanOutput) {
  // A seal's summary as the seal echoes it.
  write_text(project_ / "main.py", "print('changed')\n");
  RunResult sealed = run({"seal", "-s", "fix\x1b[2J\nstatus: forged"});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_TRUE(contains(sealed.out, "fix\\x1b[2J\\x0astatus: forged")) << sealed.out;

  // A spec's description as `spec show` prints it.
  RunResult added = run({"spec", "add", "Parser", "--description", "one\nstatus: done\x07"});
  ASSERT_EQ(added.status, 0) << added.err;
  RunResult shown = run({"spec", "show", "parser"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_TRUE(contains(shown.out, "  description: one\\x0astatus: done\\x07\n")) << shown.out;
  EXPECT_FALSE(has_line_starting(shown.out, "status: done")) << shown.out;

  // File names an agent chose, as the security log quotes them.
  write_text(project_ / ".zorv" / "security" / "events.jsonl",
             R"({"timestamp":"2026-01-01T00:00:00Z","severity":"warning",)"
             R"("event_type":"path_rejected\u001b[1m","agent_id":"bob\u009b",)"
             R"("details":"rejected \u001b[31mevil.py\n[CRITICAL] forged"})"
             "\n");
  RunResult events = run({"security", "events"});
  ASSERT_EQ(events.status, 0) << events.err;
  EXPECT_FALSE(contains(events.out, "\x1b")) << events.out;
  EXPECT_FALSE(has_line_starting(events.out, "[CRITICAL] forged")) << events.out;
  EXPECT_TRUE(contains(events.out, "rejected \\x1b[31mevil.py\\x0a[CRITICAL] forged")) << events.out;
  EXPECT_TRUE(contains(events.out, "path_rejected\\x1b[1m agent=bob\\u009b")) << events.out;
}

// Invisible format characters (a right-to-left override, zero-width space
// and joiner, a byte order mark) would make one name pass for another or
// reverse the rest of a line: they show as escapes wherever controls do,
// in stored text and in the errors that quote what was given.
TEST_F(RawText, InvisibleFormatCharactersAreShownEscaped) {
  const std::string title = "Pay\u200bment \u202eevil\u200d\ufeff\u00ad\U000e0041";
  const std::string escaped = "Pay\\u200bment \\u202eevil\\u200d\\ufeff\\u00ad\\ue0041";
  RunResult added = run({"spec", "add", title});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(contains(added.out, "title: " + escaped)) << added.out;
  RunResult status = run({"status", "--format", "human"});
  EXPECT_TRUE(contains(status.out, escaped)) << status.out;
  EXPECT_FALSE(contains(status.out, "\u202e")) << status.out;

  const struct {
    std::vector<std::string> args;
    std::string shown;
  } refused[] = {
      {{"agent", "register", "bob\u202e\x1b[2J"}, "bob\\u202e\\x1b[2J"},
      {{"task", "start", "ws\u2066"}, "ws\\u2066"},
      {{"status", "--bogus\u200b"}, "--bogus\\u200b"},
  };
  for (const auto& c : refused) {
    RunResult r = run(c.args);
    EXPECT_NE(r.status, 0) << c.args[0];
    EXPECT_TRUE(contains(r.err, c.shown)) << c.args[0] << "\n" << r.err;
    EXPECT_FALSE(contains(r.err, "\u202e") || contains(r.err, "\x1b") || contains(r.err, "\u200b"))
        << c.args[0] << "\n" << r.err;
  }
}

}  // namespace
}  // namespace zorv::testing
