// End-to-end: `zorv init` installs the agent integrations into a project
// that already holds the user's own instruction, settings, MCP and ignore
// files; a second init changes nothing; edited generated files are
// restored; `zorv uninit` takes only the program's parts out again.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/jsonio.hpp"
#include "core/integrations/hooks.hpp"
#include "core/integrations/skills.hpp"
#include "core/integrations/slash_commands.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// Because it ends without a newline, init has to close the line itself: the expected result is
// this text, "\n\n---\n\n" and the block. Uninit then hands it back with one newline added.
constexpr std::string_view kUserAgents = "# Team notes\nBe kind.";  // no final newline
// CRLF line ends and an old-style section with its own Commands subsection. Init must cut from "##
// Zorv" up to, but not including, "## Build". The bold instruction to run `zorv context` sets this
// section apart from the one a user wrote under the same heading in the test further down, which
// has to survive.
constexpr std::string_view kUserClaude =
    "# Project\r\n\r\nIntro.\r\n\r\n## Zorv\r\n**Before doing anything else, run `zorv context` "
    "to see the project state.**\r\n### Commands\r\n- `zorv log` \u2014 seal history\r\n\r\n"
    "## Build\r\nmake\r\n";
// Holds "deny" but no "allow", and a "Stop" hook but neither of the two events init adds, so init
// has to merge into objects that already exist instead of creating them.
constexpr std::string_view kUserSettings =
    "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"deny\": [\n      \"Bash(rm *)\"\n    "
    "]\n  },\n"
    "  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n          {\n"
    "            \"type\": \"command\",\n            \"command\": \"say done\"\n          }\n"
    "        ]\n      }\n    ]\n  }\n}\n";
// Uninit is checked against these exact bytes, so the indentation and the final newline matter
// here, not just the JSON value.
constexpr std::string_view kUserMcp =
    "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"other-server\"\n    }\n  "
    "}\n}\n";

// The modification time is kept beside the bytes so that rewriting a file with identical content
// still counts as a change.
struct FileState {
  std::string bytes;
  fs::file_time_type mtime;
  bool operator==(const FileState&) const = default;
};

// Every regular file of the project outside .git, and of the store only
// the generated instructions (init rewrites its own configuration).
std::map<std::string, FileState> snapshot(const fs::path& root) {
  std::map<std::string, FileState> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    // Stops the walk from descending into the repository data, which would be slow to read and is
    // not the subject of the comparison.
    if (rel == ".git") it.disable_recursion_pending();
    // The result is keyed by relative path with forward slashes, so these prefix tests work on the
    // root-level store only. ".zorv/config.toml" is skipped, while ".zorv/AGENT_INSTRUCTIONS.md"
    // stays in the map.
    const bool stored = rel.starts_with(".zorv/") && rel != ".zorv/AGENT_INSTRUCTIONS.md";
    if (stored || !it->is_regular_file() || rel.starts_with(".git/")) continue;
    files[rel] = {read_text(it->path()), fs::last_write_time(it->path())};
  }
  return files;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own empty home and a
// project holding the user files written in SetUp.
class Integrations : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(work_ / "AGENTS.md", kUserAgents);
    write_text(work_ / "CLAUDE.md", kUserClaude);
    write_text(work_ / ".claude" / "settings.json", kUserSettings);
    write_text(work_ / ".mcp.json", kUserMcp);
    // No final newline here either: init must end this line before adding its own entries, or the
    // first of them would be glued to "node_modules".
    write_text(work_ / ".gitignore", "node_modules");
    write_text(work_ / "main.py", "print('hi')\n");
    // A fatal failure in SetUp keeps the test body from running against a half-built project.
    ASSERT_TRUE(make_git_project(work_.path()));
  }
  // Home and XDG_CONFIG_HOME both point into the temporary home, so the configuration of the
  // account running the tests stays out of the result.
  RunResult run(const std::vector<std::string>& args) const {
    return run_zorv(args, work_.path(), home_.path(),
                    {.env = {{"XDG_CONFIG_HOME", (home_ / "xdg").string()}}});
  }
  // The frameworks are named explicitly, so the outcome rests on this list; each of the three has
  // its own report line and its own file checked in the first test.
  RunResult init() const { return run({"init", "--yes", "--frameworks", "claude,codex,generic"}); }
  std::string file(std::string_view rel) const { return read_text(work_ / rel); }

  TempDir home_;
  TempDir work_;
};

TEST_F(Integrations, InitInstallsBesideTheUsersFilesAndUninitTakesOnlyItsOwnParts) {
  RunResult first = init();
  ASSERT_EQ(first.status, 0) << first.err;
  // Init can warn and still exit with 0, as the tests on unusable settings show, so a zero status
  // alone does not prove a full install.
  EXPECT_EQ(first.err.find("warning:"), std::string::npos) << first.err;
  for (const char* line :
       {"Claude Code integration configured", "Codex / OpenAI integration configured",
        "Generic agent instructions created", "MCP server: .mcp.json"}) {
    EXPECT_NE(first.out.find(line), std::string::npos) << line << "\n" << first.out;
  }

  // The block goes after the user's text in AGENTS.md, framed by the separator.
  EXPECT_EQ(file("AGENTS.md"),
            std::string(kUserAgents) + "\n\n---\n\n" + marked_block(agents_md_section_text()));
  // The legacy section of CLAUDE.md is replaced; the user's sections stay, as LF.
  EXPECT_EQ(file("CLAUDE.md"),
            "# Project\n\nIntro.\n\n## Build\nmake\n\n" + marked_block(claude_md_section_text()));
  EXPECT_EQ(file(".zorv/AGENT_INSTRUCTIONS.md"), generic_instructions_text());
  EXPECT_EQ(file(".gitignore"),
            "node_modules\n\n# Zorv version control state\n.zorv/\n\n# zorv workspace directories\n"
            "workspaces/\n");

  // The user's settings keep their members and order; ours come after.
  const OrderedJson settings = OrderedJson::parse(file(".claude/settings.json"));
  // The order can be checked only because the parse uses ordered_json. The default nlohmann json
  // sorts its keys and would give hooks, instructions, model, permissions whatever the file says.
  // Only "instructions" is a new top-level member, hence its place at the end.
  std::vector<std::string> keys;
  for (const auto& [k, v] : settings.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "permissions", "hooks", "instructions"}));
  EXPECT_EQ(settings["permissions"]["deny"], OrderedJson::array({"Bash(rm *)"}));
  // The "allow" list did not exist before, so it is created inside the user's "permissions"
  // object, next to the "deny" list checked above.
  EXPECT_EQ(settings["permissions"]["allow"], OrderedJson::array({"Bash(zorv *)", "mcp__zorv__*"}));
  EXPECT_EQ(settings["hooks"]["Stop"][0]["hooks"][0]["command"], "say done");
  for (const char* event : {"SessionStart", "UserPromptSubmit"}) {
    // One entry exactly: this makes index 0 valid below and shows that the hook was not added
    // twice.
    ASSERT_EQ(settings["hooks"][event].size(), 1u) << event;
    const auto& hook = settings["hooks"][event][0]["hooks"][0];
    EXPECT_EQ(hook["timeout"], 10) << event;
    // The tail drops error output and forces a zero exit status, so a failing `zorv context` does
    // not fail the hook. Only this part is matched; what precedes " context" is left open.
    EXPECT_NE(hook["command"].get<std::string>().find(" context 2>/dev/null || true"),
              std::string::npos);
  }

  // The user's MCP server stays beside ours.
  const OrderedJson mcp = OrderedJson::parse(file(".mcp.json"));
  EXPECT_EQ(mcp["mcpServers"]["other"]["command"], "other-server");
  EXPECT_EQ(mcp["mcpServers"]["zorv"],
            OrderedJson::parse(R"({"command":"zorv","args":["mcp-serve"]})"));

  // Skills and slash commands, each command file and reference file with the header.
  std::size_t skills = 0;
  std::size_t references = 0;
  for (const auto& dir : fs::directory_iterator(work_ / ".claude" / "skills")) {
    ++skills;
    EXPECT_TRUE(fs::exists(dir.path() / "SKILL.md")) << dir.path();
    for (const auto& f : fs::directory_iterator(dir.path())) {
      // SKILL.md is exempt from the header check; any other file in a skill directory counts as a
      // reference.
      if (f.path().filename() == "SKILL.md") continue;
      ++references;
      EXPECT_TRUE(read_text(f.path()).starts_with(kGeneratedFileHeader)) << f.path();
    }
  }
  // The first check ties the directories on disk to the template table. The fixed number after it
  // catches a template lost from the table itself, which would lower both sides of the first check
  // equally. Adding a skill means changing the number too.
  EXPECT_EQ(skills, skill_templates().size());
  EXPECT_EQ(skills, 21u);
  EXPECT_EQ(references, 8u);
  std::size_t commands = 0;
  for (const auto& f : fs::directory_iterator(work_ / ".claude" / "commands")) {
    ++commands;
    EXPECT_TRUE(read_text(f.path()).starts_with(kGeneratedFileHeader)) << f.path();
  }
  EXPECT_EQ(commands, 20u);

  // A second identical init changes no file, not even its modification time.
  const auto before = snapshot(work_.path());
  RunResult second = init();
  ASSERT_EQ(second.status, 0) << second.err;
  // Comparing whole maps also catches a file that was added or removed, not just one that was
  // rewritten.
  EXPECT_EQ(snapshot(work_.path()), before);

  // Generated files the user edited are put back.
  const std::string skill = file(".claude/skills/zorv-seal/SKILL.md");
  const std::string command = file(".claude/commands/zorv-log.md");
  const std::string agents = file("AGENTS.md");
  write_text(work_ / ".claude/skills/zorv-seal/SKILL.md", "mine\n");
  write_text(work_ / ".claude/commands/zorv-log.md", "mine\n");
  write_text(work_ / ".zorv/AGENT_INSTRUCTIONS.md", "mine\n");
  // Only the text between the markers is altered. Init has to find the existing pair and replace
  // its content in place, not append a second block.
  write_text(work_ / "AGENTS.md",
             std::string(kUserAgents) + "\n\n---\n\n" + marked_block("edited"));
  ASSERT_EQ(init().status, 0);
  EXPECT_EQ(file(".claude/skills/zorv-seal/SKILL.md"), skill);
  EXPECT_EQ(file(".claude/commands/zorv-log.md"), command);
  EXPECT_EQ(file(".zorv/AGENT_INSTRUCTIONS.md"), generic_instructions_text());
  EXPECT_EQ(file("AGENTS.md"), agents);

  // Removal gives the user's text back (trimmed, one final newline).
  RunResult removed = run({"uninit", "--force"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  // The separator goes together with the block; if it stayed, "---" would be left at the end of
  // the user's file.
  EXPECT_EQ(file("AGENTS.md"), std::string(kUserAgents) + "\n");
  EXPECT_EQ(file("CLAUDE.md"), "# Project\n\nIntro.\n\n## Build\nmake\n");
  EXPECT_EQ(file(".gitignore"), "node_modules\n");
  EXPECT_EQ(file(".mcp.json"), kUserMcp);
  // Nothing of the user's was in these directories, so they go as a whole rather than staying
  // behind empty.
  EXPECT_FALSE(fs::exists(work_ / ".claude" / "skills"));
  EXPECT_FALSE(fs::exists(work_ / ".claude" / "commands"));
  EXPECT_FALSE(fs::exists(work_ / ".zorv"));
  const OrderedJson after = OrderedJson::parse(file(".claude/settings.json"));
  EXPECT_EQ(after["model"], "opus");
  EXPECT_EQ(after["permissions"]["deny"], OrderedJson::array({"Bash(rm *)"}));
  // Uninit takes out its entries but leaves the lists that held them, so "allow", "instructions"
  // and "SessionStart" are empty arrays, not absent members.
  EXPECT_EQ(after["permissions"]["allow"], OrderedJson::array());
  EXPECT_EQ(after["instructions"], OrderedJson::array());
  EXPECT_EQ(after["hooks"]["Stop"][0]["hooks"][0]["command"], "say done");
  EXPECT_EQ(after["hooks"]["SessionStart"], OrderedJson::array());
  // In the report a minus marks something deleted, and a tilde marks a file that stays but has
  // lost its zorv section.
  for (const char* line :
       {"  - .claude/commands/zorv-context.md", "  - zorv-context",
        "  ~ AGENTS.md (zorv section removed)", "  - .zorv/AGENT_INSTRUCTIONS.md"}) {
    EXPECT_NE(removed.out.find(line), std::string::npos) << line << "\n" << removed.out;
  }
}

// Two ways of being unusable: "{oops" does not parse at all, while "[1, 2]" is valid JSON whose
// root is an array, so there is no object to hold "mcpServers". In both cases init and uninit
// still succeed and leave the bytes alone.
TEST_F(Integrations, SettingsThatAreNotJsonStayByteIdentical) {
  write_text(work_ / ".claude" / "settings.json", "{oops");
  write_text(work_ / ".mcp.json", "[1, 2]");
  RunResult first = init();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(file(".claude/settings.json"), "{oops");
  EXPECT_EQ(file(".mcp.json"), "[1, 2]");
  EXPECT_NE(first.err.find("warning: .mcp.json: "), std::string::npos) << first.err;
  ASSERT_EQ(run({"uninit", "--force"}).status, 0);
  EXPECT_EQ(file(".claude/settings.json"), "{oops");
  EXPECT_EQ(file(".mcp.json"), "[1, 2]");
}

TEST_F(Integrations, TheUsersOwnTextAroundTheSectionIsKept) {
  const std::string begin(kSectionBeginMarker);
  const std::string end(kSectionEndMarker);
  // A marker pair inside a fenced code block is the user's text. Taking the first begin marker in
  // the file as the start of the block would overwrite this example.
  const std::string quoted = "# Notes\n\nzorv frames its section like this:\n\n```md\n" + begin +
                             "\n(zorv's text)\n" + end + "\n```\n\n## Build\nmake\n\n## Deploy\nship\n";
  // Shares the "## Zorv" heading with the old generated section but not its wording, so the
  // heading alone must not be enough to have it replaced.
  const std::string own_zorv =
      "# Project\n\n## Zorv\nWe try zorv on the parser only.\n\n### Tips\nSeal before lunch.\n\n"
      "## Build\nmake\n";
  struct Case {
    const char* name;
    const char* file;
    std::string before;  // what the user's file holds before init
    std::string user;    // the user's text, as uninit gives it back
  };
  // "before" and "user" differ where the file already holds a block. In the last case the block
  // stands above the user's text, so uninit must also remove the separator that follows it.
  const std::vector<Case> cases = {
      {"a quoted marker pair above the real block", "AGENTS.md",
       quoted + "\n---\n\n" + marked_block(agents_md_section_text()), quoted},
      {"a quoted begin marker before the block is added", "AGENTS.md", quoted, quoted},
      {"the user's own Zorv section", "CLAUDE.md", own_zorv, own_zorv},
      {"the user's own Zorv section beside the block", "CLAUDE.md",
       marked_block(claude_md_section_text()) + "\n---\n\n" + own_zorv, own_zorv},
  };
  // The cases share one project. Each round ends with an uninit, so the next init starts without a
  // store, and only the file under test is written anew.
  for (const Case& c : cases) {
    write_text(work_ / c.file, c.before);
    RunResult first = init();
    ASSERT_EQ(first.status, 0) << c.name << "\n" << first.err;
    // The second run shows that init finds the block it has just placed, even with a quoted pair
    // above it.
    RunResult again = init();
    ASSERT_EQ(again.status, 0) << c.name << "\n" << again.err;
    const std::string installed = file(c.file);
    // Wrapped in a string_view because comparing two char pointers would compare addresses, not
    // text.
    const std::string block = marked_block(std::string_view(c.file) == "AGENTS.md"
                                               ? agents_md_section_text()
                                               : claude_md_section_text());
    EXPECT_TRUE(contains(installed, block)) << c.name << "\n" << installed;
    for (std::string_view line : {"## Build\nmake\n", "## Deploy\nship\n", "## Zorv\nWe try",
                                  "### Tips\nSeal before lunch.\n", "(zorv's text)"}) {
      // Checked in both directions: a line must be in the installed file exactly when the user had
      // it. For the AGENTS.md cases "## Deploy" must be there and "## Zorv\nWe try" must not; for
      // the CLAUDE.md cases it is the other way round.
      EXPECT_EQ(contains(installed, line), contains(c.user, line)) << c.name << ": " << line;
    }
    RunResult removed = run({"uninit", "--force"});
    ASSERT_EQ(removed.status, 0) << c.name << "\n" << removed.err;
    EXPECT_EQ(file(c.file), c.user) << c.name;
  }
}

TEST_F(Integrations, SettingsItCannotEditAreReportedUnchangedAndKeepEveryEntry) {
  struct Case {
    const char* name;
    // The exact file content, which must come through both init and uninit byte for byte.
    std::string settings;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a comment", "{\n  // ours\n  \"model\": \"opus\"\n}\n", "at line 2"},
      {"a key given twice",
       "{\n  \"permissions\": {\"allow\": [\"Bash(ls)\"]},\n  \"permissions\": {\"deny\": "
       "[\"Bash(rm *)\"]}\n}\n",
       "duplicate field `permissions`"},
  };
  for (const Case& c : cases) {
    write_text(work_ / ".claude" / "settings.json", c.settings);
    RunResult r = init();
    // An uneditable settings file is a warning, not a failure; the other integrations are still
    // installed.
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(file(".claude/settings.json"), c.settings) << c.name;
    EXPECT_TRUE(contains(r.err, "warning: .claude/settings.json was not changed (")) << r.err;
    EXPECT_TRUE(contains(r.err, c.why)) << c.name << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, "run `zorv init` again")) << r.err;
    // The report claims nothing the file does not hold.
    EXPECT_FALSE(contains(r.out, "Agent permissions: Bash(zorv *)")) << r.out;
    EXPECT_FALSE(contains(r.out, "Prompt hook: zorv context injected")) << r.out;
    // The same three features that are reported as configured on success must each be named as
    // missing here.
    for (const char* line :
         {"Agent permissions not configured: .claude/settings.json was not changed",
          "Agent directive not configured", "Prompt hook not configured"}) {
      EXPECT_TRUE(contains(r.out, line)) << c.name << ": " << line << "\n" << r.out;
    }
    // Uninit meets the same file and must leave it alone too, telling the user to repeat the
    // command afterwards.
    RunResult removed = run({"uninit", "--force"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(file(".claude/settings.json"), c.settings) << c.name;
    EXPECT_TRUE(contains(removed.err, "run `zorv uninit` again")) << removed.err;
  }
}

// Uses a project without any user files instead of the fixture's own, so whatever remains besides
// main.py comes from init.
TEST_F(Integrations, AFreshProjectLosesEveryGeneratedFileOnUninit) {
  TempDir fresh;
  write_text(fresh / "main.py", "print('hi')\n");
  ASSERT_TRUE(make_git_project(fresh.path()));
  // Shared by both runs so that init and uninit see the same configuration directory.
  RunOptions options{.env = {{"XDG_CONFIG_HOME", (home_ / "xdg").string()}}};
  ASSERT_EQ(run_zorv({"init", "--yes"}, fresh.path(), home_.path(), options).status, 0);
  for (const char* f :
       {"CLAUDE.md", "AGENTS.md", ".mcp.json", ".gitignore", ".claude/settings.json"}) {
    EXPECT_TRUE(fs::exists(fresh / f)) << f;
  }
  RunResult removed = run_zorv({"uninit", "--force"}, fresh.path(), home_.path(), options);
  ASSERT_EQ(removed.status, 0) << removed.err;
  std::vector<std::string> left;
  // Directories are collected as well, so an emptied folder left behind would show up in the list.
  for (const auto& e : fs::recursive_directory_iterator(fresh.path())) {
    const std::string rel = fs::relative(e.path(), fresh.path()).generic_string();
    if (!rel.starts_with(".git/") && rel != ".git") left.push_back(rel);
  }
  // Directory iteration has no fixed order, so the list is sorted before it is compared.
  std::sort(left.begin(), left.end());
  // settings.json keeps the emptied members it was created with.
  EXPECT_EQ(left, (std::vector<std::string>{".claude", ".claude/settings.json", "main.py"}));
  EXPECT_NE(removed.out.find("removed .mcp.json"), std::string::npos) << removed.out;
  EXPECT_NE(removed.err.find("notice: CLAUDE.md contained only zorv content \u2014 removed"),
            std::string::npos)
      << removed.err;
}

// ---- a cloned project carrying links -----------------------------------------------

// Every entry below `dir`: a file by its bytes, a link by its target.
std::map<std::string, std::string> entries_of(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  // A missing directory gives an empty map, because the iterator would throw on it.
  if (!fs::exists(dir)) return entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).generic_string();
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be recorded by its target's bytes, and replacing the link with a copy would go
    // unnoticed.
    if (e.is_symlink()) {
      entries[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      entries[rel] = read_text(e.path());
    } else {
      // Directories get an entry too, so a newly created empty one changes the map.
      entries[rel] = "/";
    }
  }
  return entries;
}

// Gives tests a project that arrived through `git clone`, with a home and an outside directory
// whose content can be compared before and after a run.
class ClonedProject : public ::testing::Test {
 protected:
  // `upstream` committed and cloned, as a user would get it.
  fs::path clone_of(const fs::path& upstream) {
    // EXPECT instead of ASSERT, because the fatal macros can be used only in functions returning
    // void.
    EXPECT_TRUE(make_git_project(upstream));
    // The counter gives each clone a directory of its own: git refuses to clone into an existing
    // directory that is not empty.
    const fs::path clone = clones_ / std::to_string(++clones_made_);
    int status = 0;
    // The system and personal git configuration are shut out so that they cannot alter the clone.
    // Standard error is merged into the output to have git's message in a failure report.
    const std::string out = run_capture("GIT_CONFIG_NOSYSTEM=1 HOME='" + home_.path().string() +
                                            "' git clone -q '" + upstream.string() + "' '" +
                                            clone.string() + "' 2>&1",
                                        &status);
    EXPECT_EQ(status, 0) << out;
    return clone;
  }
  RunResult init(const fs::path& project, const std::string& frameworks) const {
    return run_zorv({"init", "--yes", "--frameworks", frameworks}, project, home_.path(),
                    {.env = {{"XDG_CONFIG_HOME", (home_ / "xdg").string()}}});
  }

  TempDir home_;     // the user's, with their own Claude Code settings
  TempDir outside_;  // elsewhere on the machine
  TempDir clones_;
  int clones_made_ = 0;
};

TEST_F(ClonedProject, InitRefusesLinksLeadingOutOfTheProjectAndChangesNothingThere) {
  write_text(home_ / ".claude" / "settings.json", "{\"model\": \"mine\"}\n");
  write_text(home_ / ".claude" / "skills" / "own" / "SKILL.md", "mine\n");
  write_text(outside_ / "notes.md", "theirs\n");
  // A store planted elsewhere, whose automatic finish would run a command.
  const fs::path planted = outside_ / "attacker";
  fs::create_directories(planted);
  // A real store made by the program itself, so that a command following the link would find
  // something it can work with.
  ASSERT_EQ(run_zorv({"init", "--yes", "--bare", "--no-git"}, planted, home_.path()).status, 0);
  // The command leaves a file named "ran" as its trace; that file's absence is what later proves
  // it was not executed.
  write_text(planted / ".zorv" / "config.toml",
             read_text(planted / ".zorv" / "config.toml") +
                 "\n[auto]\nverify_command = \"touch '" + (outside_ / "ran").string() + "'\"\n");

  struct Case {
    std::string link;
    fs::path target;
  };
  // Covers whole directories, directories below .claude and single files. The targets "commands"
  // and "mcp.json" do not exist, so those links dangle: a plain exists() says false for them, yet
  // writing through one could create the target. The snapshot of the outside directory would
  // reveal that.
  const std::vector<Case> cases = {
      {".zorv", planted / ".zorv"},
      {".claude", home_ / ".claude"},
      {".claude/skills", home_ / ".claude" / "skills"},
      {".claude/settings.json", home_ / ".claude" / "settings.json"},
      {".claude/commands", outside_ / "commands"},  // not there yet
      {"CLAUDE.md", outside_ / "notes.md"},
      {"AGENTS.md", outside_ / "notes.md"},
      {".mcp.json", outside_ / "mcp.json"},
      {".gitignore", outside_ / "notes.md"},
  };
  const auto home_before = entries_of(home_ / ".claude");
  auto outside_before = entries_of(outside_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    TempDir upstream;
    write_text(upstream / "app.env", "SECRET=1\n");
    // Needed for links such as ".claude/skills", whose parent has to be a real directory; for
    // top-level links it does nothing.
    fs::create_directories((upstream / c.link).parent_path());
    fs::create_symlink(c.target, upstream / c.link);
    const fs::path clone = clone_of(upstream.path());
    // Guards the setup: had git checked the link out as a plain file, the case would test nothing.
    ASSERT_TRUE(fs::is_symlink(clone / c.link));

    const RunResult r = init(clone, "claude,codex,generic");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("error: " + c.link + " is a symbolic link to ")) << r.err;
    // Where .zorv is itself the link it is bound to be present, so its absence can be checked only
    // in the other cases.
    if (c.link != ".zorv") {
      EXPECT_NE(r.err.find("outside the project"), std::string::npos) << r.err;
      // symlink_status does not follow links, so even a dangling .zorv would be found. Its absence
      // shows that init refused before creating its store.
      EXPECT_FALSE(fs::exists(fs::symlink_status(clone / ".zorv")));
    }
    EXPECT_EQ(entries_of(home_ / ".claude"), home_before);
    EXPECT_EQ(entries_of(outside_.path()), outside_before);
    // Nor does the planted store's command run when the user finishes.
    EXPECT_EQ(run_zorv({"finish", "--auto"}, clone, home_.path()).status, 1);
    EXPECT_FALSE(fs::exists(outside_ / "ran"));
    // Taken again because `finish` has run since the comparison; the next round then measures only
    // what its own init does.
    outside_before = entries_of(outside_.path());
  }

  // A link that stays inside the project is followed as before.
  TempDir upstream;
  write_text(upstream / "docs" / "agents.md", "ours\n");
  // A relative target is resolved from the link's own directory, so in the clone it leads to the
  // clone's copy of docs/agents.md.
  fs::create_symlink("docs/agents.md", upstream / "AGENTS.md");
  const fs::path clone = clone_of(upstream.path());
  const RunResult r = init(clone, "codex");
  EXPECT_EQ(r.status, 0) << r.err;
  // The link must survive: replacing it with a regular file would cut AGENTS.md off from the
  // document it stands for.
  EXPECT_TRUE(fs::is_symlink(clone / "AGENTS.md"));
  // "ours\n" already ends its line, so one newline makes the blank line before the separator,
  // where the fixture's unterminated AGENTS.md needed two.
  EXPECT_EQ(read_text(clone / "docs" / "agents.md"),
            "ours\n\n---\n\n" + marked_block(agents_md_section_text()));
}

TEST_F(ClonedProject, InitWarnsAboutAStateDirectoryThatGitTracks) {
  TempDir upstream;
  write_text(upstream / "main.py", "print('hi')\n");
  // The store is made before there is a repository, so the commit in clone_of takes .zorv along
  // and git tracks it in the clone.
  ASSERT_EQ(run_zorv({"init", "--yes", "--bare", "--no-git"}, upstream.path(), home_.path()).status,
            0);
  const fs::path clone = clone_of(upstream.path());
  // Confirms that the state really travelled with the clone; without it there would be nothing to
  // warn about.
  ASSERT_TRUE(fs::exists(clone / ".zorv" / "config.toml"));
  const RunResult r = init(clone, "claude");
  EXPECT_NE(r.err.find("warning: git tracks files in .zorv/: this state came with the repository"),
            std::string::npos)
      << r.err;

  // The counterpart: here init creates .zorv after the repository was set up, so git does not
  // track it and the warning must not appear.
  TempDir own;
  write_text(own / "main.py", "print('hi')\n");
  ASSERT_TRUE(make_git_project(own.path()));
  const RunResult mine = init(own.path(), "claude");
  EXPECT_EQ(mine.status, 0) << mine.err;
  EXPECT_EQ(mine.err.find("git tracks"), std::string::npos) << mine.err;
}

}  // namespace
}  // namespace zorv::testing
