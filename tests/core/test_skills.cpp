// The built-in Claude Code skills: their texts, writing them only where they
// differ, and removing the program's skill directories.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/error.hpp"
#include "core/integrations/skills.hpp"
#include "core/foundation/text.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// One reference file a skill should carry. The headings are compared for equality with what
// headings_of returns, so they keep their leading "#" signs, and the first one doubles as the line
// the text must open with.
struct ExpectedReference {
  std::string file;
  std::vector<std::string> headings;  // every "#" line, in order
};

// One skill as the table wants it. Unlike the reference headings, the sections are stored without
// their "## ", because the layout test cuts that prefix off before it compares.
struct ExpectedSkill {
  std::string name;
  std::string description;
  std::vector<std::string> sections;  // the "## " headings, in order
  std::vector<ExpectedReference> references;
};

// The order of the entries is part of the expectation: the layout test pairs entry i with template
// i, and other tests rely on which skills come before or after zorv-diff. A new skill needs its
// entry at the matching position, and the literal totals of skills and reference files in the
// tests below change with it.
const std::vector<ExpectedSkill>& expected_skills() {
  // Built once, on the first call, and alive until the program ends, so the returned reference can
  // be kept. Neighbouring string literals join into one description, which is why pieces that are
  // continued end in a space.
  static const std::vector<ExpectedSkill> table = {
      {"zorv-context",
       "Understand the current project state, your assigned task, and recent activity. Use when "
       "starting a new "
       "task, checking what specs exist, or reviewing recent agent activity.",
       {"Command", "After Running Context", "When to Re-Run Context", "Output Format"},
       {{"reading-context.md",
         {"# Reading Zorv Context Output", "## Key Fields", "### `specs`", "### `unclaimed_specs`",
          "### `recent_seals`", "### `integration_risk`", "### `unsealed_changes`"}}}},
      {"zorv-seal",
       "Checkpoint your current work as an immutable snapshot. Use after completing a meaningful "
       "chunk of work, "
       "implementing a feature, or fixing a bug.",
       {"Command", "When to Seal", "Writing Good Summaries", "Options"},
       {{"seal-checklist.md", {"# Pre-Seal Checklist", "## After Sealing"}}}},
      {"zorv-spec-done",
       "Mark your task as complete when all requirements are met. Use when your task is fully "
       "finished, tests "
       "pass, and all changes are sealed.",
       {"Command", "When to Call Spec Done", "What Happens After Spec Done"},
       {{"completion-checklist.md", {"# Completion Checklist", "## After Spec Done"}}}},
      {"zorv-status",
       "Show the project dashboard with all specs, agents, and convergence state",
       {"Command", "What It Shows"},
       {}},
      {"zorv-diff", "Show changes since the last seal or between seals", {"Command"}, {}},
      {"zorv-log", "Show the seal history for this project", {"Command"}, {}},
      {"zorv-show",
       "Show details of a specific seal including changes and metadata",
       {"Command"},
       {}},
      {"zorv-spec-status", "List all specs and their current status", {"Command"}, {}},
      {"zorv-spec-show", "Show detailed information about a specific spec", {"Command"}, {}},
      {"zorv-spec-reopen", "Reopen a completed spec for additional work", {"Command"}, {}},
      {"zorv-spec-add",
       "Create a new task spec from your task description",
       {"Command", "When to Use", "Examples"},
       {}},
      {"zorv-finish",
       "Converge completed work and commit to git",
       {"Command", "What It Does", "Options"},
       {{"commit-strategies.md",
         {"# Commit Strategies", "## single (default)", "## per-spec", "## grouped"}}}},
      {"zorv-summary",
       "Generate a summary of all work done in this session",
       {"Command", "Options"},
       {{"format-examples.md", {"# Output Format Examples", "## TOON (default)", "## JSON"}}}},
      {"zorv-restore",
       "Restore working directory to a previous seal's state",
       {"Command", "How to Use"},
       {{"rollback-guide.md",
         {"# Rollback Guide", "## When to Restore", "## Steps", "## Important"}}}},
      {"zorv-converge",
       "Preview or apply convergence between specs",
       {"Commands", "Strategies"},
       {{"convergence-strategies.md",
         {"# Convergence Strategies", "## escalate (recommended)", "## manual", "## orchestrator",
          "## most-recent", "## When Convergence Runs"}}}},
      {"zorv-verify",
       "Verify seal chain integrity and cryptographic signatures",
       {"Command", "Options"},
       {}},
      {"zorv-doctor", "Diagnose zorv repository health and configuration issues", {"Command"}, {}},
      {"zorv-task",
       "Create a task with workspace isolation for competing rewrites",
       {"Command", "When to Use"},
       {{"task-naming.md", {"# Task Naming"}}}},
      {"zorv-workspace-create",
       "Create an isolated workspace for parallel development",
       {"Command", "When to Use"},
       {}},
      {"zorv-workspace-list", "List all workspaces in the project", {"Command"}, {}},
      {"zorv-workspace-status", "Show the status of a specific workspace", {"Command"}, {}},
  };
  return table;
}

// "zorv-spec-done" gives "# Zorv Spec Done".
std::string title_of(std::string_view name) {
  // The first four letters are replaced by this fixed text and the loop handles the rest. For
  // "zorv-spec-done" it sees "-spec-done": the first dash gives the space after "Zorv", and each
  // letter after a dash is raised.
  std::string title = "# Zorv";
  bool word_start = false;
  // substr throws when the name is shorter than the prefix, so a name needs at least four
  // characters. The prefix itself is not checked.
  for (char c : name.substr(std::string_view("zorv").size())) {
    if (c == '-') {
      title += ' ';
      word_start = true;
    } else {
      // toupper is undefined for negative values, hence the cast to unsigned char first. It
      // returns an int, so the cast back keeps a character, not a number, being appended.
      title += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      word_start = false;
    }
  }
  return title;
}

// Heading lines outside fenced blocks (a "#" inside a bash block is a comment).
std::vector<std::string> headings_of(std::string_view text) {
  std::vector<std::string> out;
  bool fenced = false;
  for (std::string_view line : text::split_lines(text)) {
    // Opening and closing fences look alike here, so each one just flips the flag. A fence left
    // open would hide all headings up to the next fence line, and the comparison with the table
    // would then fail.
    if (line.find("```") != std::string::npos) fenced = !fenced;
    if (!fenced && line.starts_with("#")) out.emplace_back(line);
  }
  return out;
}

// Where the generator is expected to put its skills below the project root; each skill has its own
// directory in it.
fs::path skills_dir(const TempDir& dir) { return dir / ".claude/skills"; }

// Checks the templates in memory, with no file written. For each skill it builds the exact opening
// from the table, then compares sections and references in order.
TEST(SkillTemplates, LayoutFollowsTheTable) {
  const auto templates = skill_templates();
  const auto& expected = expected_skills();
  // An assertion that stops the test, since the loop uses the index of the expected table on both
  // lists.
  ASSERT_EQ(templates.size(), expected.size());
  std::size_t reference_count = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const SkillTemplate& t = templates[i];
    const ExpectedSkill& want = expected[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(t.name, want.name);
    // The opening is the front matter, a blank line and the title line with its newline. Its
    // length also serves below as the position where the introduction may begin.
    const std::string head = "---\nname: \"" + want.name + "\"\ndescription: \"" +
                             want.description + "\"\n---\n\n" + title_of(want.name) + "\n";
    EXPECT_TRUE(t.skill_md.starts_with(head)) << t.skill_md.substr(0, head.size());
    EXPECT_TRUE(t.skill_md.ends_with("\n"));
    EXPECT_FALSE(t.skill_md.ends_with("\n\n"));

    std::vector<std::string> sections;
    for (const std::string& h : headings_of(t.skill_md)) {
      // The space in the prefix matters: it leaves out the "# " title as well as deeper "### "
      // headings. What remains after three characters is the bare section name.
      if (h.starts_with("## ")) sections.push_back(h.substr(3));
    }
    EXPECT_EQ(sections, want.sections);
    // An introduction stands between the title and the first section, and the
    // first section opens with the command in a bash block.
    const std::string first = "\n## " + want.sections.front() + "\n\n```bash\n";
    // The searched text begins with the newline before the heading. If only a blank line followed
    // the title, the match would be at head.size(), and with two blank lines at head.size() + 1,
    // so only a larger position proves there is text between. A failed search gives npos, which is
    // larger than any position, so it needs its own check.
    const std::size_t at = t.skill_md.find(first);
    EXPECT_NE(at, std::string_view::npos);
    EXPECT_GT(at, head.size() + 1);

    ASSERT_EQ(t.references.size(), want.references.size());
    for (std::size_t r = 0; r < want.references.size(); ++r) {
      const auto& [file, text] = t.references[r];
      EXPECT_EQ(file, want.references[r].file);
      EXPECT_EQ(headings_of(text), want.references[r].headings) << file;
      EXPECT_TRUE(text.starts_with(want.references[r].headings.front() + "\n")) << file;
      EXPECT_TRUE(text.ends_with("\n")) << file;
      EXPECT_FALSE(text.starts_with("<!--")) << file;  // the header is added on writing
    }
    reference_count += t.references.size();
  }
  EXPECT_EQ(reference_count, 8u);
}

// The three values differ so that two swapped fields would show. The comparison is on the dumped
// text because comparing parsed objects could miss a change of order.
TEST(SkillTemplates, ResultJsonKeepsItsKeyOrder) {
  EXPECT_EQ(to_json(SkillGenerateResult{1, 2, 3}).dump(),
            R"({"created":1,"updated":2,"skipped":3})");
}

// Every file under the skills directory with its inode and modification time:
// a rewrite through a temporary file changes at least the inode.
using Snapshot = std::map<std::string, std::pair<ino_t, fs::file_time_type>>;
// Paths are stored relative to the directory, and directories are entries too, so a file added or
// removed shows up both as a key and in its parent's modification time. A failed lstat is reported
// with EXPECT because ASSERT cannot be used in a function that returns a value.
Snapshot skills_snapshot(const fs::path& dir) {
  Snapshot out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
    out[fs::relative(e.path(), dir).string()] = {st.st_ino, fs::last_write_time(e.path())};
  }
  return out;
}

// The counts are of skills, judged by their SKILL.md; reference files do not enter them. A failed
// ASSERT leaves only this helper, before the result is dereferenced, and the calling test carries
// on.
void expect_counts(const Result<SkillGenerateResult>& r, std::uint64_t created,
                   std::uint64_t updated, std::uint64_t skipped) {
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->created, created);
  EXPECT_EQ(r->updated, updated);
  EXPECT_EQ(r->skipped, skipped);
}

TEST(GenerateSkills, FreshProjectGetsEveryFileAndASecondRunWritesNothing) {
  TempDir dir;
  // The arguments are created, updated and skipped, in that order: 21 skills, all new.
  expect_counts(generate_skills(dir.path()), 21, 0, 0);

  std::size_t skill_files = 0;
  std::size_t reference_files = 0;
  for (const SkillTemplate& t : skill_templates()) {
    const fs::path skill_dir = skills_dir(dir) / t.name;
    EXPECT_EQ(read_text(skill_dir / "SKILL.md"), t.skill_md);
    ++skill_files;
    for (const auto& [file, text] : t.references) {
      // On disk a reference file has the generated-file header in front of its text, while
      // SKILL.md is written exactly as the template has it, so that its front matter stays at the
      // top.
      EXPECT_EQ(read_text(skill_dir / file), std::string(kGeneratedFileHeader) + std::string(text));
      ++reference_files;
    }
  }
  EXPECT_EQ(skill_files, 21u);
  EXPECT_EQ(reference_files, 8u);
  EXPECT_EQ(skills_snapshot(skills_dir(dir)).size(), 50u);  // 21 directories, 29 files, no temporary files

  // The second run must count all 21 skills as skipped and leave each inode and time as it was.
  // The inode catches a rewrite that falls within the same clock tick.
  const auto before = skills_snapshot(skills_dir(dir));
  expect_counts(generate_skills(dir.path()), 0, 0, 21);
  EXPECT_EQ(skills_snapshot(skills_dir(dir)), before);
}

TEST(GenerateSkills, RestoresWhatDiffers) {
  TempDir dir;
  ASSERT_TRUE(generate_skills(dir.path()).has_value());
  const fs::path skills = skills_dir(dir);
  const auto& templates = skill_templates();
  // The search result is dereferenced without a test for the end, so the name must be one from the
  // table. The template is returned as a copy.
  const auto template_of = [&](std::string_view name) {
    return *std::find_if(templates.begin(), templates.end(),
                         [&](const SkillTemplate& t) { return t.name == name; });
  };

  // An edited SKILL.md is updated; a missing one is created.
  write_text(skills / "zorv-seal/SKILL.md", "my own notes\n");
  fs::remove(skills / "zorv-log/SKILL.md");
  // One created, one updated and the other 19 skipped, which adds up to the 21 skills.
  expect_counts(generate_skills(dir.path()), 1, 1, 19);
  EXPECT_EQ(read_text(skills / "zorv-seal/SKILL.md"), template_of("zorv-seal").skill_md);
  EXPECT_EQ(read_text(skills / "zorv-log/SKILL.md"), template_of("zorv-log").skill_md);

  // An edited or missing reference file is restored without being counted.
  const fs::path checklist = skills / "zorv-seal/seal-checklist.md";
  write_text(checklist, "edited\n");
  fs::remove(skills / "zorv-task/task-naming.md");
  // Both changes are to reference files, so all 21 skills still count as skipped although two
  // files are written again.
  expect_counts(generate_skills(dir.path()), 0, 0, 21);
  EXPECT_EQ(read_text(checklist), std::string(kGeneratedFileHeader) +
                                      std::string(template_of("zorv-seal").references[0].second));
  EXPECT_TRUE(fs::is_regular_file(skills / "zorv-task/task-naming.md"));

  // A SKILL.md that exists but cannot be read as a file (here a link to a
  // directory) counts as empty and is replaced by the template.
  TempDir elsewhere;
  // The regular file has to go first, since a link cannot be created under a name that is taken.
  fs::remove(skills / "zorv-diff/SKILL.md");
  fs::create_directory_symlink(elsewhere.path(), skills / "zorv-diff/SKILL.md");
  // The name exists, so the skill counts as updated, not created. The link itself must be
  // replaced: nothing may appear in the directory it points to.
  expect_counts(generate_skills(dir.path()), 0, 1, 20);
  EXPECT_FALSE(fs::is_symlink(skills / "zorv-diff/SKILL.md"));
  EXPECT_EQ(read_text(skills / "zorv-diff/SKILL.md"), template_of("zorv-diff").skill_md);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(GenerateSkills, StopsAtADirectoryItCannotCreateAndKeepsWhatItWrote) {
  TempDir dir;
  // A plain file sits where the directory for zorv-diff belongs. In the table zorv-status comes
  // just before it and zorv-log just after, so those two show where the run stopped.
  write_text(skills_dir(dir) / "zorv-diff", "not a directory\n");
  const auto r = generate_skills(dir.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  // The skills before it in table order were written; none after it.
  EXPECT_TRUE(fs::is_regular_file(skills_dir(dir) / "zorv-status/SKILL.md"));
  EXPECT_FALSE(fs::exists(skills_dir(dir) / "zorv-log"));
  EXPECT_EQ(read_text(skills_dir(dir) / "zorv-diff"), "not a directory\n");
}

TEST(RemoveSkills, DeletesOnlyTheProgramsSkillDirectories) {
  TempDir dir;
  TempDir outside;
  ASSERT_TRUE(generate_skills(dir.path()).has_value());
  const fs::path skills = skills_dir(dir);
  // Four cases around the rule: a directory without the "zorv-" prefix, a plain file with it, a
  // user's file inside a skill directory, and links with the prefix. Only entries that have the
  // prefix and lead to a directory are to go, along with whatever is inside them.
  write_text(skills / "my-skill/SKILL.md", "mine\n");
  write_text(skills / "zorv-notes", "a file, not a skill\n");
  write_text(skills / "zorv-context/extra.md", "added by the user\n");
  write_text(outside / "keep/data.txt", "precious\n");
  fs::create_directory_symlink(outside / "keep", skills / "zorv-linked");
  fs::create_symlink(outside / "missing", skills / "zorv-dangling");

  auto removed = remove_skills(dir.path());
  ASSERT_TRUE(removed.has_value()) << removed.error().message();

  std::vector<std::string> want;
  for (const SkillTemplate& t : skill_templates()) want.emplace_back(t.name);
  // The linked name counts as removed because it leads to a directory. The dangling link leads
  // nowhere, so it is neither listed nor deleted.
  want.emplace_back("zorv-linked");
  // Both lists are sorted before the comparison, so the order in which directories are removed is
  // not part of the contract.
  std::sort(want.begin(), want.end());
  std::sort(removed->begin(), removed->end());
  EXPECT_EQ(*removed, want);

  EXPECT_FALSE(fs::exists(skills / "zorv-context"));
  // symlink_status looks at the link itself. A plain exists would follow it, and would also say no
  // if the link were left behind with its target deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(skills / "zorv-linked")));
  EXPECT_EQ(read_text(outside / "keep/data.txt"), "precious\n");  // the link went, not its target
  EXPECT_EQ(read_text(skills / "my-skill/SKILL.md"), "mine\n");
  EXPECT_EQ(read_text(skills / "zorv-notes"), "a file, not a skill\n");
  EXPECT_TRUE(fs::is_symlink(skills / "zorv-dangling"));
}

TEST(RemoveSkills, RemovesTheEmptiedSkillsDirectoryButNotClaude) {
  TempDir dir;
  // A project without a skills directory is a success with an empty list, not an error.
  auto nothing = remove_skills(dir.path());
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());

  ASSERT_TRUE(generate_skills(dir.path()).has_value());
  write_text(dir / ".claude/settings.json", "{}\n");
  auto removed = remove_skills(dir.path());
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->size(), 21u);
  // With no other entries left the skills directory goes as well, whereas .claude stays because it
  // holds files that are not the program's.
  EXPECT_FALSE(fs::exists(skills_dir(dir)));
  EXPECT_EQ(read_text(dir / ".claude/settings.json"), "{}\n");
}

}  // namespace
}  // namespace zorv
