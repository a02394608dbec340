// The built-in slash command files: what they hold, that a second run
// changes nothing, that damaged files are restored, and that removal goes
// by the file name.

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/integrations/skills.hpp"
#include "core/integrations/slash_commands.hpp"
#include "support/matchers.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using testing::ErrorIs;
using testing::IsOk;
using testing::read_text;
using testing::TempDir;
using ::testing::UnorderedElementsAreArray;
using testing::write_text;

// A std::string, so that it can be joined with a body using + when a whole file is compared. It is
// the same header that skill reference files get.
const std::string kCommandHeader(kGeneratedFileHeader);

// The fields point at string literals, so one of them must be wrapped in std::string before it can
// be joined with + to another literal.
struct Expected {
  const char* name;
  const char* first_line;
  const char* command_line;  // the first line of the bash block
};

// The table order, each command's first line and its command line.
const std::vector<Expected> kExpected = {
    {"zorv-context", "Show the current zorv context for this project.", "zorv context"},
    {"zorv-seal", "Seal the current work as a zorv checkpoint.",
     "zorv seal -s \"$ARGUMENTS\" --spec <spec-id>"},
    {"zorv-spec-add", "Create a new task spec.",
     "zorv spec add --id $ARGUMENTS --title \"<description>\""},
    {"zorv-spec-done", "Mark a spec as complete.", "zorv spec done $ARGUMENTS"},
    {"zorv-status", "Show fleet overview: agents, specs, and recent activity.", "zorv status"},
    {"zorv-diff", "View file changes tracked by zorv.", "zorv diff"},
    {"zorv-log", "Show seal history (checkpoints created by agents).", "zorv log"},
    {"zorv-show", "Inspect a specific seal (checkpoint) in detail.", "zorv show $ARGUMENTS"},
    {"zorv-spec-status", "List all specs and their current lifecycle state.", "zorv spec status"},
    {"zorv-spec-show", "Show detailed information about a specific spec.",
     "zorv spec show $ARGUMENTS"},
    {"zorv-spec-reopen", "Reopen a completed spec to resume work on it.",
     "zorv spec reopen $ARGUMENTS"},
    {"zorv-finish", "Promote completed specs to git commits.", "zorv finish"},
    {"zorv-summary", "Generate a commit message or PR description from zorv history.",
     "zorv summary"},
    {"zorv-restore", "Rollback the working directory to a previous seal's state.",
     "zorv restore $ARGUMENTS"},
    {"zorv-converge", "Merge diverged branches from parallel agent work.", "# two specs"},
    {"zorv-verify", "Verify seal chain integrity and cryptographic signatures.", "zorv verify"},
    {"zorv-doctor", "Run a health check on the zorv repository.", "zorv doctor"},
    {"zorv-workspace-create", "Create an isolated parallel workspace.",
     "zorv workspace create $ARGUMENTS"},
    {"zorv-workspace-list", "List all workspaces with paths and spec counts.",
     "zorv workspace list"},
    {"zorv-workspace-status", "Show detailed status for a specific workspace.",
     "zorv workspace status $ARGUMENTS"},
};

// Commands are single files directly in this directory, unlike skills, which have a directory
// each.
fs::path commands_dir(const TempDir& root) { return root / ".claude/commands"; }

// The names as the generator and the remover report them: relative to the project root, with the
// ending, such as ".claude/commands/zorv-log.md". They follow the table order, which the test of a
// fresh run relies on.
std::vector<std::string> all_labels() {
  std::vector<std::string> labels;
  for (const Expected& e : kExpected)
    labels.push_back(".claude/commands/" + std::string(e.name) + ".md");
  return labels;
}

// Directory iteration has no fixed order, so the names are sorted, by byte value: "Zorv-x.md"
// comes before "my-zorv-x.md". Since everything is listed, a leftover temporary file shows too.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SlashCommands, EveryFileIsTheHeaderAndItsBodyInTheTableLayout) {
  auto templates = slash_command_templates();
  // Must stop the test on a mismatch, since the loop indexes the templates by the position in the
  // expected table.
  ASSERT_EQ(templates.size(), kExpected.size());
  TempDir root;
  ASSERT_THAT(generate_slash_commands(root.path()), IsOk());
  for (std::size_t i = 0; i < kExpected.size(); ++i) {
    const Expected& e = kExpected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(templates[i].name, e.name);
    const std::string body(templates[i].body);
    EXPECT_EQ(read_text(commands_dir(root) / (std::string(e.name) + ".md")), kCommandHeader + body);
    EXPECT_TRUE(
        body.starts_with(std::string(e.first_line) + "\n\n```bash\n" + e.command_line + "\n"))
        << body;
    // Looks for the closing fence. The opening one cannot match, as "bash" and not a newline
    // follows its backticks. The options must come after this point, so a mention inside the bash
    // block does not count.
    const auto fence_end = body.find("\n```\n", body.find("```bash"));
    ASSERT_NE(fence_end, std::string::npos) << body;
    EXPECT_NE(body.find("\nOptions:", fence_end), std::string::npos) << body;
    EXPECT_TRUE(body.ends_with("\n"));
  }
}

TEST(SlashCommands, FreshRunCreatesAllInOrderAndASecondRunTouchesNothing) {
  TempDir root;
  auto first = generate_slash_commands(root.path());
  ASSERT_THAT(first, IsOk());
  // ElementsAreArray compares the order as well, so the files must be reported in table order.
  EXPECT_THAT(first->created, ElementsAreArray(all_labels()));
  EXPECT_TRUE(first->updated.empty());

  std::map<std::string, fs::file_time_type> times;
  for (const auto& entry : fs::directory_iterator(commands_dir(root))) {
    times[entry.path().filename().string()] = entry.last_write_time();
  }
  ASSERT_EQ(times.size(), kExpected.size());
  // Coarse file-system clocks would hide a rewrite within the same tick.
  for (const auto& [name, t] : times) {
    // Each file is set back one hour. A second run that rewrote a file would give it the present
    // time, which differs clearly from the stored time minus an hour.
    fs::last_write_time(commands_dir(root) / name, t - std::chrono::hours(1));
  }

  auto second = generate_slash_commands(root.path());
  ASSERT_THAT(second, IsOk());
  EXPECT_TRUE(second->created.empty());
  EXPECT_TRUE(second->updated.empty());
  for (const auto& [name, t] : times) {
    EXPECT_EQ(fs::last_write_time(commands_dir(root) / name), t - std::chrono::hours(1)) << name;
  }
  EXPECT_EQ(entries_of(commands_dir(root)).size(), kExpected.size()) << "no temporary files left";
}

TEST(SlashCommands, EditedFileIsRestoredAndMissingOneRecreated) {
  TempDir root;
  ASSERT_THAT(generate_slash_commands(root.path()), IsOk());
  const fs::path seal = commands_dir(root) / "zorv-seal.md";
  const std::string wanted = read_text(seal);
  // The file still begins with the right header and body and only has a line added, so the
  // generator must compare the whole content to notice it.
  write_text(seal, wanted + "my own note\n");
  fs::remove(commands_dir(root) / "zorv-log.md");

  auto r = generate_slash_commands(root.path());
  ASSERT_THAT(r, IsOk());
  // The lists name just the files that were written; the unchanged ones appear in neither.
  EXPECT_THAT(r->created, ElementsAreArray({std::string(".claude/commands/zorv-log.md")}));
  EXPECT_THAT(r->updated, ElementsAreArray({std::string(".claude/commands/zorv-seal.md")}));
  EXPECT_EQ(read_text(seal), wanted);
}

TEST(SlashCommands, DirectoryInPlaceOfACommandFileFailsAfterTheEarlierFiles) {
  TempDir root;
  // A directory takes the name of the zorv-log file. zorv-diff stands just before it in the table
  // and zorv-show just after, which is why these two are checked.
  fs::create_directories(commands_dir(root) / "zorv-log.md");
  EXPECT_THAT(generate_slash_commands(root.path()), ErrorIs(ErrorKind::Io));
  // Files before it in the table were written and stay; later ones are not.
  EXPECT_TRUE(fs::is_regular_file(commands_dir(root) / "zorv-diff.md"));
  EXPECT_FALSE(fs::exists(commands_dir(root) / "zorv-show.md"));
  EXPECT_TRUE(fs::is_directory(commands_dir(root) / "zorv-log.md"));
}

TEST(SlashCommands, CommandsDirectoryThatCannotBeMadeFails) {
  TempDir root;
  // With a plain file named .claude the directories below it cannot be created. The call must
  // report that and leave the file alone.
  write_text(root / ".claude", "a file, not a directory\n");
  EXPECT_THAT(generate_slash_commands(root.path()), ErrorIs(ErrorKind::Io));
  EXPECT_EQ(read_text(root / ".claude"), "a file, not a directory\n");
}

// Runs generate as a user who cannot read an existing command file; true
// when it failed with Io. As root the call runs in a child that drops to
// nobody, since root reads any file.
bool generate_fails_unreadable(const TempDir& root, const fs::path& file) {
  // Removing all permissions shuts out the file's owner too, so an ordinary user can make the call
  // directly in this process.
  fs::permissions(file, fs::perms::none);
  if (::geteuid() != 0) {
    auto r = generate_slash_commands(root.path());
    return !r && r.error().kind() == ErrorKind::Io;
  }
  struct passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return false;
  const auto open = fs::perms::all;
  // The child must be able to enter and write in these directories as nobody. Otherwise the call
  // could fail with Io for a directory, and the test would pass without the unreadable file being
  // the cause.
  for (const fs::path& p : {root.path(), root / ".claude", commands_dir(root)})
    fs::permissions(p, open);
  // Dropping root cannot be undone by the process that does it, so it happens in a child and the
  // test itself keeps its rights.
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The group has to change first: once the user is no longer root, setgid would be refused.
    // _exit ends the child without running the test program's exit handlers. Status 0 means the
    // expected Io error, 10 that the rights could not be dropped, and 11 any other outcome.
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(10);
    auto r = generate_slash_commands(root.path());
    ::_exit(!r && r.error().kind() == ErrorKind::Io ? 0 : 11);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  // The exit status has a meaning only after a normal exit, so a child killed by a signal gives
  // false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SlashCommands, UnreadableExistingFileFailsAndIsNotOverwritten) {
  // Without this user the helper would return false as root, which would look like a failure of
  // the generator.
  if (::geteuid() == 0 && !::getpwnam("nobody")) GTEST_SKIP() << "no user nobody to drop to";
  TempDir root;
  const fs::path context = commands_dir(root) / "zorv-context.md";
  write_text(context, "the user's own text\n");
  EXPECT_TRUE(generate_fails_unreadable(root, context));
  // Gives the owner access again, as the test reads the file next and may not be running as root.
  fs::permissions(context, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_text(context), "the user's own text\n");
  // zorv-context is first in the table, so the failure must come before any other command file is
  // written, and no temporary file may remain.
  EXPECT_EQ(entries_of(commands_dir(root)), std::vector<std::string>{"zorv-context.md"});
}

TEST(SlashCommands, RemovalGoesByTheNameAndKeepsOtherFiles) {
  TempDir root;
  ASSERT_THAT(generate_slash_commands(root.path()), IsOk());
  // The byte 0xff never occurs in valid UTF-8. The file must still be deleted under its real name,
  // while the reported label has U+FFFD in place of that byte.
  const std::string invalid = "zorv-\xff.md";
  // Only the first two names both start with "zorv-" and end in ".md", so they go although they
  // are in no table. Each of the others misses part of the rule: the prefix, its dash, its lower
  // case, its place at the start, or the ending.
  for (const std::string& name :
       {std::string("zorv-mine.md"), invalid, std::string("notes.md"), std::string("zorv-x.txt"),
        std::string("zorv.md"), std::string("Zorv-x.md"), std::string("my-zorv-x.md")}) {
    write_text(commands_dir(root) / name, "mine\n");
  }

  auto removed = remove_slash_commands(root.path());
  ASSERT_THAT(removed, IsOk());
  std::vector<std::string> expected = all_labels();
  expected.push_back(".claude/commands/zorv-mine.md");
  expected.push_back(".claude/commands/zorv-\xEF\xBF\xBD.md");  // invalid byte replaced
  EXPECT_THAT(*removed, UnorderedElementsAreArray(expected));
  EXPECT_EQ(
      entries_of(commands_dir(root)),
      (std::vector<std::string>{"Zorv-x.md", "my-zorv-x.md", "notes.md", "zorv-x.txt", "zorv.md"}));
}

TEST(SlashCommands, RemovalDeletesTheEmptiedDirectoryButNotClaude) {
  TempDir root;
  // Nothing has been generated yet, so the commands directory does not exist; this is a success
  // with an empty list.
  auto none = remove_slash_commands(root.path());
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());

  write_text(root / ".claude/settings.json", "{}\n");
  ASSERT_THAT(generate_slash_commands(root.path()), IsOk());
  auto removed = remove_slash_commands(root.path());
  ASSERT_THAT(removed, IsOk());
  EXPECT_THAT(*removed, UnorderedElementsAreArray(all_labels()));
  // The last command file leaves the directory empty and it is removed, but .claude stays with the
  // user's settings in it.
  EXPECT_FALSE(fs::exists(commands_dir(root)));
  EXPECT_EQ(read_text(root / ".claude/settings.json"), "{}\n");
}

TEST(SlashCommands, RemovalFailsOnADirectoryWithACommandName) {
  TempDir root;
  // The name fits the rule but belongs to a directory with a file inside. Removal must report Io
  // and not delete recursively, unlike the removal of skills, where whole directories are the
  // unit.
  fs::create_directories(commands_dir(root) / "zorv-old.md");
  write_text(commands_dir(root) / "zorv-old.md/inside", "kept\n");
  EXPECT_THAT(remove_slash_commands(root.path()), ErrorIs(ErrorKind::Io));
  EXPECT_EQ(read_text(commands_dir(root) / "zorv-old.md/inside"), "kept\n");
}

}  // namespace
}  // namespace zorv
