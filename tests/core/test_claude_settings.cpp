// Claude Code integration: the edits of .claude/settings.json, the session
// hook command and the whole installation and removal.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/integrations/hooks.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/integrations/skills.hpp"
#include "core/integrations/slash_commands.hpp"
#include "support/env_guard.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::read_text;
using testing::run_capture;
using testing::TempDir;
using testing::write_text;
using Labels = std::vector<std::string>;
using Step = std::function<Result<SettingsEdit>(const fs::path&)>;

// Holds only characters the shell takes as they are, so session_hook_command() leaves it unquoted
// in the expected groups.
constexpr std::string_view kProgram = "/opt/zorv/bin/zorv";
// What an edit returns when it changed the file, and the name under which the installation lists
// it. An empty SettingsEdit means the file was left as it was.
const std::string kLabel = ".claude/settings.json";

// A JSON string literal of the text.
std::string json_string(std::string_view s) { return json::Json(std::string(s)).dump(); }

// Bytes and modification time of every file below a directory.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const fs::path& dir) {
  // Keys are relative to the directory. Since the time is kept next to the bytes, a file rewritten
  // with the same content still makes two snapshots differ.
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) {
      files[fs::relative(e.path(), dir).string()] = {read_text(e.path()), e.last_write_time()};
    }
  }
  return files;
}

class ClaudeSettings : public ::testing::Test {
 protected:
  // HOME points to an empty temporary directory apart from root_, so code that looks it up does
  // not meet the real home of whoever runs the tests.
  void SetUp() override { env_.set("HOME", home_.path().string()); }

  TempDir home_;
  EnvGuard env_;
  TempDir root_;

  fs::path settings() const { return root_ / ".claude" / "settings.json"; }
  json::Json settings_json() const { return json::Json::parse(read_text(settings())); }

  // Binds kProgram so that the hook edit has the one-argument shape of a Step, like the other
  // edits.
  static Result<SettingsEdit> add_hook(const fs::path& root) {
    return add_claude_hook(root, kProgram);
  }
  // The order matters for a fresh file: its top-level members appear in the order in which these
  // steps add them.
  static std::vector<Step> add_steps() {
    return {add_claude_permissions, add_claude_instruction, add_hook};
  }
  static std::vector<Step> remove_steps() {
    return {remove_claude_permissions, remove_claude_instruction, remove_claude_hook};
  }

  // Runs the steps one after another on the same file. A failed step is reported but still adds an
  // empty edit, so the result keeps one entry per step and can be compared by position.
  std::vector<SettingsEdit> run(const std::vector<Step>& steps) const {
    std::vector<SettingsEdit> out;
    for (const Step& step : steps) {
      auto r = step(root_.path());
      EXPECT_TRUE(r) << r.error().message();
      out.push_back(r ? *r : SettingsEdit{});
    }
    return out;
  }

  // The program's hook group as the file holds it.
  static std::string our_group() {
    return R"j({"hooks": [{"type": "command", "command": )j" +
           json_string(session_hook_command(kProgram)) + R"j(, "timeout": 10}]})j";
  }
};

TEST(ClaudeTexts, FixedTextsAndHookCommand) {
  // The size counts bytes, and the em dash near the end takes three in UTF-8. Together with the
  // checks of both ends it also catches a change of length in the middle of the text.
  EXPECT_EQ(claude_instruction_entry().size(), 642u);
  EXPECT_TRUE(claude_instruction_entry().starts_with(
      "MANDATORY: This project uses zorv for version control."));
  EXPECT_TRUE(claude_instruction_entry().ends_with("\u2014 the user handles git."));
  EXPECT_TRUE(claude_md_section_text().starts_with("## Zorv Version Control (MANDATORY)\n"));
  // The section written today must itself pass the heading check.
  EXPECT_TRUE(has_legacy_zorv_heading(claude_md_section_text()));

  const std::string prefix =
      "echo '## Zorv VCS Active' && echo 'This project uses zorv for version control.' && echo "
      "'Your FIRST "
      "action: create or claim a spec for your task.' && echo '  - If unclaimed specs exist below, "
      "claim one: "
      "zorv spec claim <id>' && echo '  - If none match your task, create one: zorv spec add "
      "\"brief task "
      "description\"' && echo '' && ";
  // Checks the test's own literal, which is joined from several pieces; a space lost at a join
  // would otherwise look like a fault in the command.
  ASSERT_EQ(prefix.size(), 329u);
  // Plain paths stay as they are; anything else is quoted for the shell,
  // with the program's name left outside the quotes so "zorv context" is
  // still found in the command.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/local/bin/zorv", "/usr/local/bin/zorv"}, {"zorv", "zorv"},
      {"/home/a b/bin/zorv", "'/home/a b/bin/'zorv"}, {"/x/it's;rm/zorv", "'/x/it'\\''s;rm/'zorv"},
      {"/opt/$(x)/other", "'/opt/$(x)/other'"},
  };
  // A single quote inside the path closes the quoting, adds an escaped quote and opens it again,
  // giving '\'' in the command. The last path does not end in zorv, so its name stays inside the
  // quotes. The tail drops stderr and makes the command succeed even when the program fails.
  for (const auto& [path, program] : cases) {
    EXPECT_EQ(session_hook_command(path), prefix + program + " context 2>/dev/null || true")
        << path;
  }
}

TEST(ClaudeTexts, HookCommandRunsTheProgramWhichFinds) {
  TempDir tmp;
  // The directory name holds a space, a single quote and a command substitution. Were it left
  // unquoted, the shell would run the touch and leave a file named pwned in its working directory.
  const fs::path bin = tmp / "my bin's $(touch pwned) dir";
  fs::create_directories(bin);
  write_text(bin / "zorv", "#!/bin/sh\n[ \"$1\" = context ] && echo ZORV-CONTEXT-MARKER\nexit 0\n");
  fs::permissions(bin / "zorv",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // Setting the variable may invalidate the pointer from getenv. The new value is built completely
  // before set() is called, and the old directories stay at its end so that the ordinary tools are
  // still found.
  const char* old_path = std::getenv("PATH");
  EnvGuard env;
  env.set("PATH", bin.string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));

  // `which` ends its line with a newline; the path comes without it.
  const std::string program = zorv_program_path();
  ASSERT_EQ(program, (bin / "zorv").string());

  const std::string command = session_hook_command(program);
  EXPECT_NE(command.find("zorv context"), std::string::npos);
  // Goes through a script file so that the command reaches sh without a second layer of quoting.
  write_text(tmp / "hook.sh", command + "\n");
  // Starts at -1 so that a status that was never filled in cannot pass for success.
  int status = -1;
  // Running inside tmp decides where a stray touch would leave its file, which is the place
  // checked at the end.
  const std::string out = run_capture("cd '" + tmp.path().string() + "' && sh hook.sh", &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(out.starts_with("## Zorv VCS Active\n")) << out;
  EXPECT_NE(out.find("ZORV-CONTEXT-MARKER\n"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
}

TEST_F(ClaudeSettings, FreshProjectGetsExactFileAndSecondRunChangesNothing) {
  EXPECT_EQ(run(add_steps()), (std::vector<SettingsEdit>{kLabel, kLabel, kLabel}));
  // The same group is expected under both events. It ends without a comma because it is the only
  // element of each array.
  const std::string group =
      "      {\n        \"hooks\": [\n          {\n            \"type\": \"command\",\n"
      "            \"command\": " +
      json_string(session_hook_command(kProgram)) +
      ",\n            \"timeout\": 10\n          }\n        ]\n      }\n";
  EXPECT_EQ(
      read_text(settings()),
      "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(zorv *)\",\n      \"mcp__zorv__*\"\n"
      "    ]\n  },\n  \"instructions\": [\n    " +
          json_string(claude_instruction_entry()) +
          "\n  ],\n  \"hooks\": {\n    \"SessionStart\": [\n" + group +
          "    ],\n    \"UserPromptSubmit\": [\n" + group + "    ]\n  }\n}\n");

  // Moves the time back a day so that a rewrite shows even on a file system with coarse
  // timestamps; comparing the bytes alone would miss a rewrite with equal content.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(settings(), old_time);
  const std::string before = read_text(settings());
  // Three empty edits, one for each step that found its entry already there.
  EXPECT_EQ(run(add_steps()), (std::vector<SettingsEdit>(3)));
  EXPECT_EQ(read_text(settings()), before);
  EXPECT_EQ(fs::last_write_time(settings()), old_time);
}

TEST_F(ClaudeSettings, UserMembersStayFirstAndRemovalTakesOnlyOurs) {
  const std::string user_group = R"j({"hooks": [{"type": "command", "command": "echo hi"}]})j";
  fs::create_directories(root_ / ".claude");
  // The raw strings need the delimiter j because the JSON holds a closing parenthesis followed by
  // a quote, as in "Read(*)", which would end a plain raw string.
  write_text(settings(),
             R"j({"model": "opus", "permissions": {"allow": ["Read(*)"], "deny": ["Bash(rm *)"]},
    "hooks": {"SessionStart": [)j" +
                 user_group + R"j(], "Stop": []}, "env": {"A": "1"}})j");

  // New entries go after the user's in the existing arrays, and missing members are added after
  // those already present. The user's Stop event gets no group.
  EXPECT_EQ(run(add_steps()), (std::vector<SettingsEdit>{kLabel, kLabel, kLabel}));
  EXPECT_EQ(settings_json(),
            json::Json::parse(R"j({"model": "opus",
    "permissions": {"allow": ["Read(*)", "Bash(zorv *)", "mcp__zorv__*"], "deny": ["Bash(rm *)"]},
    "hooks": {"SessionStart": [)j" +
                              user_group + ", " + our_group() +
                              R"j(], "Stop": [], "UserPromptSubmit": [)j" + our_group() + R"j(]},
    "env": {"A": "1"}, "instructions": [)j" +
                              json_string(claude_instruction_entry()) + "]}"));

  // Removal takes out entries, not their containers: "instructions" and "UserPromptSubmit" did not
  // exist at first and now stay behind as empty arrays.
  EXPECT_EQ(run(remove_steps()), (std::vector<SettingsEdit>{kLabel, kLabel, kLabel}));
  EXPECT_EQ(settings_json(), json::Json::parse(R"j({"model": "opus",
    "permissions": {"allow": ["Read(*)"], "deny": ["Bash(rm *)"]},
    "hooks": {"SessionStart": [)j" + user_group +
                                               R"j(], "Stop": [], "UserPromptSubmit": []},
    "env": {"A": "1"}, "instructions": []})j"));
  // The input was laid out by hand, but an edited file is written back whole in the pretty form
  // with a final newline.
  EXPECT_EQ(read_text(settings()), json::dump_pretty(settings_json()) + "\n");
  EXPECT_EQ(run(remove_steps()), (std::vector<SettingsEdit>(3)));
}

TEST_F(ClaudeSettings, EntriesOfOursAreRecognisedByTheirTests) {
  struct Case {
    const char* name;
    std::string input;
    Step step;
    // Whether the step must return a label; false means an empty edit.
    bool changed;
    std::string expected;  // the whole file afterwards, as JSON
  };
  // Differs from our_group() in its matcher, program path and extra option and has no timeout.
  // What it shares is the text "zorv context" in the command, so recognition cannot rest on
  // comparing whole groups.
  const std::string hand_made =
      R"j({"matcher": "", "hooks": [{"type": "command", "command": "/home/me/bin/zorv context --format toon"}]})j";
  const std::vector<Case> cases = {
      {"hand-made hook group counts as ours",
       R"j({"hooks": {"SessionStart": [)j" + hand_made + "]}}", add_hook, true,
       R"j({"hooks": {"SessionStart": [)j" + hand_made + R"j(], "UserPromptSubmit": [)j" +
           our_group() + "]}}"},
      {"and is removed as ours",
       R"j({"hooks": {"SessionStart": [)j" + hand_made + R"j(], "UserPromptSubmit": [)j" +
           hand_made + "]}}",
       remove_claude_hook, true, R"j({"hooks": {"SessionStart": [], "UserPromptSubmit": []}})j"},
      {"edited instruction still naming the workflow",
       R"j({"instructions": ["We use zorv for version control here."]})j", add_claude_instruction,
       false, R"j({"instructions": ["We use zorv for version control here."]})j"},
      {"other instruction gets ours beside it", R"j({"instructions": ["Be brief."]})j",
       add_claude_instruction, true,
       R"j({"instructions": ["Be brief.", )j" + json_string(claude_instruction_entry()) + "]}"},
      {"one permission present", R"j({"permissions": {"allow": ["Bash(zorv *)"]}})j",
       add_claude_permissions, true,
       R"j({"permissions": {"allow": ["Bash(zorv *)", "mcp__zorv__*"]}})j"},
      {"event member of another type is skipped", R"j({"hooks": {"SessionStart": {}}})j", add_hook,
       true, R"j({"hooks": {"SessionStart": {}, "UserPromptSubmit": [)j" + our_group() + "]}}"},
  };
  // Each case overwrites the settings file, so the cases do not depend on one another. The result
  // is compared as JSON because an edit also changes the layout.
  for (const Case& c : cases) {
    fs::create_directories(root_ / ".claude");
    write_text(settings(), c.input);
    auto r = c.step(root_.path());
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->has_value(), c.changed) << c.name;
    EXPECT_EQ(settings_json(), json::Json::parse(c.expected)) << c.name;
  }
}

// Content of an unexpected shape is neither an error nor a reason to warn: the steps succeed with
// an empty edit. A file that cannot be read is treated differently, as the last test shows.
TEST_F(ClaudeSettings, WhatIsNotOursToEditStaysByteForByte) {
  struct Case {
    std::string input;
    std::vector<Step> steps;
  };
  // Input that is not a JSON object goes through all six steps; the other cases list only the
  // steps that deal with the malformed member.
  std::vector<Step> all = add_steps();
  for (const Step& s : remove_steps()) all.push_back(s);
  // Several inputs hold text that would be recognised in the right place, such as "zorv context"
  // as a plain string, so a search that ignores the structure would fail here. The last case only
  // removes, since adding could still create the missing UserPromptSubmit.
  const std::vector<Case> cases = {
      {"{oops", all},
      {"[1, 2]", all},
      {"\"text\"", all},
      {R"j({"permissions": []})j", {add_claude_permissions, remove_claude_permissions}},
      {R"j({"permissions": {"allow": "Bash(zorv *)"}})j",
       {add_claude_permissions, remove_claude_permissions}},
      {R"j({"instructions": "zorv for version control"})j",
       {add_claude_instruction, remove_claude_instruction}},
      {R"j({"hooks": ["zorv context"]})j", {add_hook, remove_claude_hook}},
      {R"j({"hooks": {"SessionStart": [{"hooks": "zorv context"}]}})j", {remove_claude_hook}},
  };
  fs::create_directories(root_ / ".claude");
  for (const Case& c : cases) {
    // Written once per case: no step may change the file, so the next one starts from the same
    // bytes.
    write_text(settings(), c.input);
    ::testing::internal::CaptureStderr();
    for (const Step& step : c.steps) {
      auto r = step(root_.path());
      ASSERT_TRUE(r) << c.input << ": " << r.error().message();
      EXPECT_FALSE(r->has_value()) << c.input;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.input;
    EXPECT_EQ(read_text(settings()), c.input);
  }
}

// Removal must not create the directory or an empty settings file on its way to finding nothing.
TEST_F(ClaudeSettings, RemovalWithoutSettingsCreatesNothing) {
  EXPECT_EQ(run(remove_steps()), (std::vector<SettingsEdit>(3)));
  EXPECT_FALSE(fs::exists(root_ / ".claude"));
}

TEST_F(ClaudeSettings, InstallationListsWhatItWroteAndRunsTwiceQuietly) {
  auto first = hook_claude_code(root_.path());
  ASSERT_TRUE(first) << first.error().message();
  // Builds the expected list in order: CLAUDE.md, one entry per slash command, a single entry for
  // all skills, and the settings file last and only once although three edits touch it.
  Labels created = {"CLAUDE.md"};
  for (const auto& c : slash_command_templates())
    created.push_back(".claude/commands/" + std::string(c.name) + ".md");
  created.push_back(fmt::format(".claude/skills/zorv-*/ ({} skills, auto-invoke enabled)",
                                skill_templates().size()));
  created.push_back(kLabel);
  // 23 entries less CLAUDE.md, the skills line and the settings file leave 20 slash commands, so
  // adding or dropping a template means changing this number.
  EXPECT_EQ(created.size(), 23u);
  EXPECT_EQ(first->framework, Framework::ClaudeCode);
  EXPECT_EQ(first->files_created, created);
  EXPECT_TRUE(first->files_updated.empty());
  const json::Json doc = settings_json();
  // The order is not alphabetical, which shows that members keep the order in which they were
  // added.
  Labels keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Labels{"permissions", "instructions", "hooks"}));

  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // With old times on all files, the snapshots also reveal a second run that writes identical
  // content again.
  for (const auto& e : fs::recursive_directory_iterator(root_.path())) {
    if (e.is_regular_file()) fs::last_write_time(e.path(), old_time);
  }
  const auto before = snapshot(root_.path());
  auto second = hook_claude_code(root_.path());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(second->files_created.empty());
  EXPECT_TRUE(second->files_updated.empty());
  EXPECT_EQ(snapshot(root_.path()), before);

  // Installed settings with one permission taken out come back as updated.
  json::Json edited = settings_json();
  // Takes out "mcp__zorv__*". The settings file already exists, so the next run lists it as
  // updated and not as created, and the files that are still complete are not listed at all.
  edited["permissions"]["allow"] = json::Json::array({"Bash(zorv *)"});
  write_text(settings(), json::dump_pretty(edited) + "\n");
  auto third = hook_claude_code(root_.path());
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_TRUE(third->files_created.empty());
  EXPECT_EQ(third->files_updated, Labels{kLabel});
  EXPECT_EQ(settings_json()["permissions"]["allow"],
            json::Json::array({"Bash(zorv *)", "mcp__zorv__*"}));

  // The other files are deleted and do not appear among the updated ones. The settings file stays,
  // with its arrays emptied.
  auto removed = unhook_claude_code(root_.path());
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(removed->framework, Framework::ClaudeCode);
  EXPECT_EQ(removed->files_updated, Labels{kLabel});
  EXPECT_FALSE(fs::exists(root_ / "CLAUDE.md"));
  EXPECT_FALSE(fs::exists(root_ / ".claude" / "commands"));
  EXPECT_FALSE(fs::exists(root_ / ".claude" / "skills"));
  EXPECT_EQ(settings_json(),
            json::Json::parse(R"j({"permissions": {"allow": []}, "instructions": [],
    "hooks": {"SessionStart": [], "UserPromptSubmit": []}})j"));
}

TEST_F(ClaudeSettings, UnreadableSettingsAreWarningsAndTheRestGoesOn) {
  fs::create_directories(settings());  // a directory cannot be read as the file
  ::testing::internal::CaptureStderr();
  auto in = hook_claude_code(root_.path());
  auto out = unhook_claude_code(root_.path());
  // Ends the capture before the first ASSERT, which would otherwise return from the test with
  // stderr still redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(in) << in.error().message();
  ASSERT_TRUE(out) << out.error().message();
  // The installation still succeeds and writes the rest; only the settings label is missing from
  // the end of the list.
  EXPECT_EQ(in->files_created.front(), "CLAUDE.md");
  EXPECT_NE(in->files_created.back(), kLabel);
  // One warning a step, each naming the file left unchanged and what to do.
  const std::vector<std::string> lines = {
      "warning: .claude/settings.json was not changed (I/O error: ",
      "fix the file and run `zorv init` again\n",
      "warning: .claude/settings.json was not changed (I/O error: ",
      "fix the file and run `zorv uninit` again\n"};
  std::size_t at = 0;
  // Each search starts where the previous text was found, which enforces the order. The repeated
  // warning line cannot match its first occurrence again, because the "zorv init" text found in
  // between has already moved the start past it.
  for (const std::string& line : lines) {
    at = err.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\nin:\n" << err;
  }
  EXPECT_FALSE(fs::exists(root_ / "CLAUDE.md"));
  // The uninstall must leave the directory in place of the settings file alone, while CLAUDE.md is
  // gone.
  EXPECT_TRUE(fs::is_directory(settings()));
}

}  // namespace
}  // namespace zorv
