// Marked instruction sections in CLAUDE.md / AGENTS.md, the Codex and
// generic integrations, the .gitignore entry, removal of them all and the
// .mcp.json server entry.

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/integrations/hooks.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The markers are copied into std::string so that the fixtures below can be joined with +. kBlock
// is built from both during initialization, so these two have to stay above it.
const std::string kBegin(kSectionBeginMarker);
const std::string kEnd(kSectionEndMarker);
// Ends in a blank line on purpose: the text closes with "\n\n", while kBlock has a single "\n"
// before the end marker. That makes the test of marked_block show the trimming of trailing line
// breaks.
const std::string kSection = "## Zorv Version Control (MANDATORY)\n\nSeal with zorv.\n\n";
// What marked_block(kSection) must be, spelled out.
const std::string kBlock =
    kBegin + "\n## Zorv Version Control (MANDATORY)\n\nSeal with zorv.\n" + kEnd + "\n";

// The exact bytes of a freshly generated file, with two-space indentation and a final line break.
// The tests compare against it byte for byte, so a change in JSON formatting shows up here first.
const std::string kMcp =
    "{\n"
    "  \"mcpServers\": {\n"
    "    \"zorv\": {\n"
    "      \"command\": \"zorv\",\n"
    "      \"args\": [\n"
    "        \"mcp-serve\"\n"
    "      ]\n"
    "    }\n"
    "  }\n"
    "}\n";

// One row of a table-driven test. Both texts are whole file contents, so unwanted changes outside
// the section fail too; the name appears in the failure message to tell the rows apart.
struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

// The marker sizes are pinned because installed files already carry these bytes: a marker changed
// by one character would no longer match the blocks in them.
TEST(MarkedSection, MarkersAndBlockHaveTheirExactBytes) {
  EXPECT_EQ(kSectionBeginMarker.size(), 58u);
  EXPECT_EQ(kSectionEndMarker.size(), 31u);
  EXPECT_EQ(marked_block(kSection), kBlock);
  // Blanks before or after the marker are accepted as long as nothing else is on its line.
  EXPECT_TRUE(has_marked_section("x\n  " + kBegin + " \ny"));
  // An end marker by itself does not count as a section; detection depends on the begin marker.
  EXPECT_FALSE(has_marked_section(kEnd));
  // Quoted by the user, in prose or in a code block, a marker is text.
  EXPECT_FALSE(has_marked_section("x " + kBegin + " y"));
  EXPECT_FALSE(has_marked_section("```\n" + kBegin + "\n```\n"));
  // The fence may also be made of tildes and carry an info string. Three tildes are too short to
  // close a fence opened with four, so by Markdown's rules the code runs to the end of the text
  // and the marker in it stays plain text.
  EXPECT_FALSE(has_marked_section("~~~~ md\n" + kBegin + "\n~~~\nstill code\n"));
}

// The result has LF line ends and one final line break whatever the input had. The new text goes
// where the first framed block stood, and further blocks are dropped.
TEST(MarkedSection, ReplaceKeepsSurroundingText) {
  const std::string nb = "NEW\n";
  // Take "second block leaves no copy": "a", block x, "b", block y, "c" becomes "a", "NEW", "b",
  // "c". The first block turns into the new text, the second vanishes, the user's lines between
  // them keep their order, and the missing line break after "c" is added.
  const std::vector<TextCase> cases = {
      {"between markers, CRLF to LF", "top\r\n" + kBegin + "\r\nold\r\n" + kEnd + "\r\nbottom\r\n",
       "top\nNEW\nbottom\n"},
      // A begin marker alone frames nothing: the user's text after it stays.
      {"no end marker replaces only the marker line", "top\n" + kBegin + "\nold\nbottom\n",
       "top\nNEW\nold\nbottom\n"},
      {"second block leaves no copy",
       "a\n" + kBegin + "\nx\n" + kEnd + "\nb\n" + kBegin + "\ny\n" + kEnd + "\nc",
       "a\nNEW\nb\nc\n"},
      {"stray end marker is dropped", "a\n" + kEnd + "\n" + kBegin + "\n" + kEnd + "\n",
       "a\nNEW\n"},
      {"marker alone on an indented line", "a\n  " + kBegin + " \nold\n" + kEnd + "\n",
       "a\nNEW\n"},
      // Only the pair outside code frames the block; the quote above stays.
      {"quoted markers in a code block stay",
       "a\n```\n" + kBegin + "\nquoted\n" + kEnd + "\n```\n## Build\nmake\n" + kBegin +
           "\nold\n" + kEnd + "\nz\n",
       "a\n```\n" + kBegin + "\nquoted\n" + kEnd + "\n```\n## Build\nmake\nNEW\nz\n"},
      {"a marker quoted in prose stays",
       "see " + kBegin + " here\n" + kBegin + "\nold\n" + kEnd + "\n",
       "see " + kBegin + " here\nNEW\n"},
  };
  for (const auto& c : cases) {
    // The replacement is passed with two extra line breaks, "NEW\n\n\n", yet each expected text
    // has just "NEW\n". Trailing line breaks of the new text must not pile up as blank lines in
    // the user's file.
    EXPECT_EQ(replace_marked_section(c.input, nb + "\n\n"), c.expected) << c.name;
  }
}

// Removal has to undo both layouts that installation writes: block, separator, user text and user
// text, separator, block. Only a separator next to the block belongs to it.
TEST(MarkedSection, RemoveTakesSeparatorAlong) {
  // For the first row the input is the block, "\n---\n\n" and "mine\n"; the block goes together
  // with the blank line, the rule and the blank line after it, which leaves "mine\n". In the row
  // with "------" after the separator just one rule is taken, so the user's own rule becomes the
  // first line.
  const std::vector<TextCase> cases = {
      {"block first (CLAUDE.md layout)", kBlock + "\n---\n\nmine\n", "mine\n"},
      {"block last (AGENTS.md layout)", "mine\n\n---\n\n" + kBlock, "mine\n"},
      {"block alone", kBlock, ""},
      {"no end marker removes only the marker line", "mine\n" + kBegin + "\nold\nmore\n",
       "mine\nold\nmore\n"},
      {"two blocks", "a\n" + kBlock + "b\n" + kBlock + "c\n", "a\nb\nc\n"},
      // Only the separator line the program writes goes; the user's rules stay.
      {"a user's six hyphens before the block stay", "mine\n------\n" + kBlock, "mine\n------\n"},
      {"a user's rule after the separator stays", kBlock + "\n---\n\n------\nmine\n",
       "------\nmine\n"},
      {"a user's text starting with dashes stays", kBlock + "\n---\n\n---x\n", "---x\n"},
      {"user text around, CRLF", "a\r\n" + kBegin + "\r\nx\r\n" + kEnd + "\r\nb\r\n", "a\nb\n"},
      {"a quoted block above the real one stays",
       "a\n```\n" + kBegin + "\n" + kEnd + "\n```\n## Deploy\nship\n" + kBlock,
       "a\n```\n" + kBegin + "\n" + kEnd + "\n```\n## Deploy\nship\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_marked_section(c.input), c.expected) << c.name;
}

// Lines of the program's own CLAUDE.md section, as an earlier version left
// them under its heading.
const std::string kOldBody =
    "**Before doing anything else, run `zorv context` to see the project state.**\n"
    "### Commands\n- `zorv log` \u2014 seal history\n";

// Two things decide whether an unmarked section is the program's: the exact level-two heading at
// the start of a line, and known lines beneath it. Trailing blanks after the heading are
// tolerated, further words are not, whether a space or a tab comes before them.
TEST(LegacySection, HeadingRecognition) {
  // The short heading "## Zorv" is too common to count without known text below it, so alone it
  // gives false, while the long "(MANDATORY)" heading alone gives true. The last row has heading
  // and body right but sits in a code fence, so it is a quotation.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"## Zorv\n" + kOldBody, true},
      {"## Zorv Version Control (MANDATORY)\n" + kOldBody, true},
      {"## Zorv  \n" + kOldBody, true},
      {"intro\r\n## Zorv\r\n" + kOldBody, true},
      // The program's heading alone is its own text.
      {"## Zorv Version Control (MANDATORY)", true},
      {"## Zorv notes\n" + kOldBody, false},
      {"## Zorv\tnotes\n" + kOldBody, false},
      {"## Zorvish\n" + kOldBody, false},
      {"### Zorv\n" + kOldBody, false},
      {" ## Zorv\n" + kOldBody, false},
      {"text ## Zorv\n" + kOldBody, false},
      // A heading without the program's text under it is the user's.
      {"## Zorv", false},
      {"## Zorv\nOur own notes on zorv.\n### Tips\nSeal often.\n", false},
      {"```\n## Zorv\n" + kOldBody + "```\n", false},
  };
  for (const auto& [content, expected] : cases) {
    // These rows have no name, so the content itself is printed to identify the one that failed.
    EXPECT_EQ(has_legacy_zorv_heading(content), expected) << content;
  }
}

// The section reaches from its heading to the next line that starts a level-two heading, or to the
// end of the text. Level-three headings such as "### Commands" lie inside it and go with it.
TEST(LegacySection, RemoveEndsAtNextLevelTwoHeading) {
  // In the first row "### Detail" and the blank line after it are removed too, but the blank line
  // before "## Zorv" stays and now separates "keep" from "## Other". In the last row two sections
  // share a heading: the first has the user's lines under it and is passed over, the second has
  // the program's and is cut.
  const std::vector<TextCase> cases = {
      {"between user sections",
       "## Mine\nkeep\n\n## Zorv\n" + kOldBody + "### Detail\n\n## Other\nstays\n",
       "## Mine\nkeep\n\n## Other\nstays\n"},
      {"runs to the end", "intro\n## Zorv\n" + kOldBody + "\n", "intro\n"},
      {"only content", "## Zorv\n" + kOldBody, ""},
      {"a user's own Zorv section ends it",
       "## Zorv\n" + kOldBody + "## Zorv notes\nb\n## Next\n", "## Zorv notes\nb\n## Next\n"},
      {"a user's own section under the same heading stays",
       "## Zorv\nOur notes.\n### Tips\nx\n## Zorv\n" + kOldBody,
       "## Zorv\nOur notes.\n### Tips\nx\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_zorv_section(c.input), c.expected) << c.name;
}

// Googletest builds a new fixture object for each TEST_F, so files written below dir_ by one test
// are not seen through another test's dir_. The short kSection stands in for the real section
// text, which lets the tests spell out whole files.
class SectionFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // The two descriptions differ in layout as well as in name: for CLAUDE.md the block goes before
  // the user's text, for AGENTS.md after it.
  SectionFile claude_ = claude_md_section_file(kSection);
  SectionFile agents_ = agents_md_section_file(kSection);

  fs::path path(const SectionFile& f) const { return dir_ / f.file_name; }

  // The outcome arrives in two ways: the return value tells success or failure, while r collects
  // the labels of files created or updated. The error message is streamed only when the
  // expectation fails, so error() is not called on a success.
  HookResult install(const SectionFile& f) {
    HookResult r;
    auto ok = install_section_in_file(dir_.path(), f, r);
    EXPECT_TRUE(ok) << ok.error().message();
    return r;
  }

  // Removal may print a notice, so stderr is captured around the call and handed out only if the
  // caller asks for it.
  UninstallHookResult remove(const SectionFile& f, std::string* err = nullptr) {
    UninstallHookResult r;
    ::testing::internal::CaptureStderr();
    auto ok = remove_section_from_file(dir_.path(), f, r);
    // The capture is always ended, even when err is null, because Googletest permits one stderr
    // capture at a time and the next call to remove would otherwise abort.
    std::string captured = ::testing::internal::GetCapturedStderr();
    if (err) *err = captured;
    EXPECT_TRUE(ok) << ok.error().message();
    return r;
  }
};

using Labels = std::vector<std::string>;

TEST_F(SectionFileTest, MissingFileIsCreatedAndSecondRunTouchesNothing) {
  HookResult first = install(claude_);
  EXPECT_EQ(first.files_created, Labels{"CLAUDE.md"});
  EXPECT_TRUE(first.files_updated.empty());
  EXPECT_EQ(read_text(path(claude_)), kBlock);

  // Setting the modification time back by a day makes a rewrite visible even when the bytes are
  // the same: writing again would move the time to now. Comparing contents alone would miss that.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(path(claude_), old_time);
  HookResult second = install(claude_);
  EXPECT_TRUE(second.files_created.empty());
  EXPECT_TRUE(second.files_updated.empty());
  EXPECT_EQ(fs::last_write_time(path(claude_)), old_time);
  EXPECT_EQ(read_text(path(claude_)), kBlock);
}

// Each row goes through install, a second install and removal on the same file, so the state left
// by one step is the input of the next.
TEST_F(SectionFileTest, AppendLayoutsAndRoundTrip) {
  struct Case {
    const SectionFile* file;
    std::string user;
    std::string installed;
    std::string after_removal;  // empty: the file is deleted
  };
  // The block without its final line break. In the CLAUDE.md layout the separator "\n\n---\n\n"
  // follows and brings its own, so using kBlock here would give one blank line too many.
  const std::string trimmed_block = kBlock.substr(0, kBlock.size() - 1);
  // In the first row "  my notes\n\n" loses the blanks around it and gets one final line break.
  // CRLF inside the user's text survives installation, as in "my notes\r\nmore\n", and becomes LF
  // on removal. An empty file still receives the separator, and after removal nothing of it is
  // left, so the file is deleted.
  const std::vector<Case> cases = {
      {&claude_, "  my notes\n\n", trimmed_block + "\n\n---\n\nmy notes\n", "my notes\n"},
      {&agents_, "# Agents\r\nrules\r\n\r\n", "# Agents\r\nrules\n\n---\n\n" + kBlock,
       "# Agents\nrules\n"},
      {&claude_, "my notes\r\nmore\r\n", trimmed_block + "\n\n---\n\nmy notes\r\nmore\n", "my notes\nmore\n"},
      {&claude_, "", trimmed_block + "\n\n---\n\n\n", ""},
      {&agents_, "", "\n\n---\n\n" + kBlock, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file->file_name + " with '" + c.user + "'");
    write_text(path(*c.file), c.user);
    HookResult in = install(*c.file);
    // An existing file counts as updated even if it was empty; files_created is for files that
    // were not there.
    EXPECT_TRUE(in.files_created.empty());
    EXPECT_EQ(in.files_updated, Labels{c.file->label});
    EXPECT_EQ(read_text(path(*c.file)), c.installed);
    // Nothing new to write: the user's CRLF lines stay as they are.
    HookResult again = install(*c.file);
    EXPECT_TRUE(again.files_created.empty());
    EXPECT_TRUE(again.files_updated.empty());
    EXPECT_EQ(read_text(path(*c.file)), c.installed);

    std::string err;
    UninstallHookResult out = remove(*c.file, &err);
    // An empty expectation means deletion, which has three signs: the file is gone, its label is
    // under files_removed instead of files_updated, and a notice is printed. A file that keeps
    // user text is updated silently.
    if (c.after_removal.empty()) {
      EXPECT_FALSE(fs::exists(path(*c.file)));
      EXPECT_EQ(out.files_removed, Labels{c.file->label});
      EXPECT_EQ(err, "notice: " + c.file->label + " contained only zorv content \u2014 removed\n");
    } else {
      EXPECT_EQ(read_text(path(*c.file)), c.after_removal);
      EXPECT_EQ(out.files_updated, Labels{c.file->label});
      EXPECT_TRUE(err.empty());
    }
  }
}

// Here the section really differs, so the file is written again and the lines around the block
// change from CRLF to LF. No separator is added, because the block is replaced where it stands and
// not installed anew.
TEST_F(SectionFileTest, ChangedSectionReplacesOnlyBetweenMarkers) {
  write_text(path(agents_), "before\r\n" + kBegin + "\r\nold text\r\n" + kEnd + "\r\nafter\r\n");
  HookResult r = install(agents_);
  EXPECT_EQ(r.files_updated, Labels{"AGENTS.md"});
  EXPECT_EQ(read_text(path(agents_)), "before\n" + kBlock + "after\n");
}

// With an old unmarked section present, the new block does not go to the top as usual for
// CLAUDE.md. The old section is cut out and the block is appended after a blank line, without a
// "---" line, and removal takes that blank line back so that the user's text returns exactly.
TEST_F(SectionFileTest, LegacySectionIsMigratedAndRemoved) {
  const std::string user = "## Mine\nkeep\n\n## Other\nstays\n";
  write_text(path(claude_), "## Mine\nkeep\n\n## Zorv\n" + kOldBody + "\n## Other\nstays\n");
  EXPECT_EQ(install(claude_).files_updated, Labels{"CLAUDE.md"});
  EXPECT_EQ(read_text(path(claude_)), "## Mine\nkeep\n\n## Other\nstays\n\n" + kBlock);
  EXPECT_EQ(remove(claude_).files_updated, Labels{"CLAUDE.md"});
  EXPECT_EQ(read_text(path(claude_)), user);

  // An unmarked "## Zorv" section whose lines are not the program's own
  // texts is the user's: kept through install and removal.
  write_text(path(claude_), kSection);
  EXPECT_EQ(install(claude_).files_updated, Labels{"CLAUDE.md"});
  const std::string installed = read_text(path(claude_));
  EXPECT_NE(installed.find(kBlock), std::string::npos) << installed;
  EXPECT_NE(installed.find("---\n\n" + kSection.substr(0, kSection.size() - 1)), std::string::npos)
      << installed;
  EXPECT_EQ(remove(claude_).files_updated, Labels{"CLAUDE.md"});
  EXPECT_EQ(read_text(path(claude_)), kSection.substr(0, kSection.size() - 1));
}

// Removal without a marked or recognised section must be a plain success that reports nothing. A
// missing file is not created, and a foreign one is not even converted from CRLF to LF.
TEST_F(SectionFileTest, RemovalLeavesForeignAndMissingFilesAlone) {
  UninstallHookResult missing = remove(claude_);
  EXPECT_TRUE(missing.files_removed.empty() && missing.files_updated.empty());
  EXPECT_FALSE(fs::exists(path(claude_)));

  write_text(path(agents_), "no zorv here\r\n");
  UninstallHookResult foreign = remove(agents_);
  EXPECT_TRUE(foreign.files_removed.empty() && foreign.files_updated.empty());
  EXPECT_EQ(read_text(path(agents_)), "no zorv here\r\n");

  // Only blank lines left over: the file goes.
  write_text(path(agents_), "\n \n\t\n" + kBlock);
  EXPECT_EQ(remove(agents_).files_removed, Labels{"AGENTS.md"});
}

// Two kinds of unreadable input: CLAUDE.md is a directory, and AGENTS.md contains the bytes 0xff
// and 0xfe, which do not occur in valid UTF-8. It also holds a complete block, so an edit would be
// possible if the encoding were ignored.
TEST_F(SectionFileTest, UnreadableFileFailsWithIo) {
  fs::create_directory(path(claude_));
  write_text(path(agents_), std::string("bad \xff\xfe utf-8\n") + kBlock);
  for (const SectionFile* f : {&claude_, &agents_}) {
    HookResult in;
    auto a = install_section_in_file(dir_.path(), *f, in);
    // ASSERT rather than EXPECT, since the next line calls error(), which needs a failed result.
    ASSERT_FALSE(a) << f->file_name;
    EXPECT_TRUE(a.error().is(ErrorKind::Io)) << a.error().message();
    UninstallHookResult out;
    auto b = remove_section_from_file(dir_.path(), *f, out);
    ASSERT_FALSE(b) << f->file_name;
    EXPECT_TRUE(b.error().is(ErrorKind::Io)) << b.error().message();
    // A failed call must leave the result records empty, so that a caller does not report changes
    // that did not happen.
    EXPECT_TRUE(in.files_created.empty() && in.files_updated.empty());
    EXPECT_TRUE(out.files_removed.empty() && out.files_updated.empty());
  }
  EXPECT_TRUE(fs::is_directory(path(claude_)));
}

class McpJsonTest : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path path() const { return dir_ / ".mcp.json"; }
};

// The generated file must equal mcp_json_content(), and a second run must not write at all, which
// the backdated modification time shows.
TEST_F(McpJsonTest, CreatesExactContentAndLeavesItUntouched) {
  EXPECT_EQ(mcp_json_content(), kMcp);
  ASSERT_TRUE(generate_mcp_json(dir_.path()));
  EXPECT_EQ(read_text(path()), kMcp);

  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(path(), old_time);
  ASSERT_TRUE(generate_mcp_json(dir_.path()));
  EXPECT_EQ(fs::last_write_time(path()), old_time);
}

TEST_F(McpJsonTest, MergesIntoExistingObjectAndThenLeavesItAlone) {
  // In the second row "b", "mcpServers" and "a" keep their order, which is not alphabetical, and
  // "zorv" stays behind "x" while its old command is replaced. In the first row the data is
  // already right, but the one-line form is still rewritten in the standard layout.
  const std::vector<TextCase> cases = {
      {"same members, other formatting",
       R"({"mcpServers":{"zorv":{"command":"zorv","args":["mcp-serve"]}}})", kMcp},
      {"other keys and servers keep their order",
       R"({"b": 1, "mcpServers": {"x": {"command": "x"}, "zorv": {"command": "old"}}, "a": 2})",
       "{\n  \"b\": 1,\n  \"mcpServers\": {\n    \"x\": {\n      \"command\": \"x\"\n    },\n"
       "    \"zorv\": {\n      \"command\": \"zorv\",\n      \"args\": [\n        \"mcp-serve\"\n"
       "      ]\n    }\n  },\n  \"a\": 2\n}\n"},
      {"no servers member yet", R"({"a": true})",
       "{\n  \"a\": true,\n  \"mcpServers\": {\n    \"zorv\": {\n      \"command\": \"zorv\",\n"
       "      \"args\": [\n        \"mcp-serve\"\n      ]\n    }\n  }\n}\n"},
  };
  // Taken once before the loop, so that each row compares with the very value it set on the file.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& c : cases) {
    write_text(path(), c.input);
    auto r = generate_mcp_json(dir_.path());
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(read_text(path()), c.expected) << c.name;
    // Replaced whole, so no temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
        << c.name;
    // Once merged, a second run finds nothing to write.
    fs::last_write_time(path(), old_time);
    ASSERT_TRUE(generate_mcp_json(dir_.path()));
    EXPECT_EQ(fs::last_write_time(path()), old_time) << c.name;
  }
}

// A file that cannot be merged into must lead to an error and stay as it is, byte for byte. The
// three texts fail at different depths: no JSON at all, a root that is no object, and an
// "mcpServers" that is an array.
TEST_F(McpJsonTest, RefusesToOverwriteWhatItCannotEdit) {
  for (const std::string bad : {"not json", "[1, 2]", R"({"mcpServers": []})"}) {
    write_text(path(), bad);
    EXPECT_FALSE(generate_mcp_json(dir_.path())) << bad;
    EXPECT_EQ(read_text(path()), bad);
  }
  // The file has to go first, because a directory cannot be created at a path that a regular file
  // occupies.
  fs::remove(path());
  fs::create_directory(path());
  auto r = generate_mcp_json(dir_.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Io));
}

// Walks through the three outcomes: nothing of ours found, the file deleted because only our entry
// was in it, and the file rewritten without our entry.
TEST_F(McpJsonTest, Removal) {
  EXPECT_EQ(remove_mcp_json(dir_.path()).value(), McpJsonRemoval::Untouched);

  ASSERT_TRUE(generate_mcp_json(dir_.path()));
  EXPECT_EQ(remove_mcp_json(dir_.path()).value(), McpJsonRemoval::Removed);
  EXPECT_FALSE(fs::exists(path()));

  write_text(
      path(),
      R"({"z": 0, "mcpServers": {"x": {}, "zorv": {"command": "zorv", "args": ["mcp-serve"]}}})");
  // "x" remains, so "mcpServers" is kept and the rest is written in the standard layout. Had
  // "zorv" been the sole content, the file would have been deleted as above.
  EXPECT_EQ(remove_mcp_json(dir_.path()).value(), McpJsonRemoval::Updated);
  EXPECT_EQ(read_text(path()), "{\n  \"z\": 0,\n  \"mcpServers\": {\n    \"x\": {}\n  }\n}\n");

  // The entry is found by its name under "mcpServers", not by its command: the last text has our
  // command and arguments under "x" and stays. Text that is not JSON counts as Untouched here,
  // whereas generate_mcp_json reports an error for it.
  for (const std::string foreign :
       {R"({"mcpServers": {"x": {"args": ["mcp-serve"]}}})", "\"zorv\" mcp-serve but not json",
        R"({"mcpServers": {"x": {"command": "zorv", "args": ["mcp-serve"]}}})"}) {
    write_text(path(), foreign);
    EXPECT_EQ(remove_mcp_json(dir_.path()).value(), McpJsonRemoval::Untouched) << foreign;
    EXPECT_EQ(read_text(path()), foreign);
  }
}

// ---- the integrations built on the sections ----------------------------------

// Each needle found after the one before it.
void expect_in_order(std::string_view text, const std::vector<std::string_view>& needles) {
  // The position moves past each match, so needles cannot overlap and a repeated one needs a
  // second occurrence: in "abab" the needles "ab", "ab" match at 0 and 2, in "ab" the second is
  // missing. A failed ASSERT leaves only this helper; the calling test goes on.
  std::size_t at = 0;
  for (std::string_view needle : needles) {
    const std::size_t found = text.find(needle, at);
    ASSERT_NE(found, std::string_view::npos) << "missing in order: " << needle;
    at = found + needle.size();
  }
}

// Checks headings and key commands by their order instead of the full wording, so sentences in the
// texts can be edited without touching this test.
TEST(IntegrationTexts, SectionsAndInstructionsHaveTheirStructure) {
  expect_in_order(
      claude_md_section_text(),
      {"## Zorv Version Control (MANDATORY)\n", "`zorv context`",
       "1. `zorv spec add \"brief description", "2. `zorv seal -s \"<summary>\"`",
       "3. `zorv spec done`", "### Commands", "### Rules", "### Multi-Agent (Same Directory)"});
  expect_in_order(agents_md_section_text(),
                  {"## Version Control \u2014 Zorv (MANDATORY)\n", "### Required Workflow",
                   "### Commands", "`zorv restore <seal-id>`"});
  // This heading starts with "## Version Control", so the section must not be mistaken for the old
  // unmarked one that migration cuts out.
  EXPECT_FALSE(has_legacy_zorv_heading(agents_md_section_text()));
  expect_in_order(
      generic_instructions_text(),
      {"# Zorv \u2014 Agent Workflow Instructions (MANDATORY)\n", "\n---\n", "## Setup",
       "## Required Workflow", "## Spec Lifecycle", "## Token-Efficient Context", "## Key Commands",
       "## Rules", "## Integration Examples", "### System Prompt Snippet",
       "### Tool Definition (for function-calling agents)", "\"zorv_seal\"", "\"zorv_spec_done\""});
  // The text closes with a code fence followed by a single line break; without it the last example
  // would stay open.
  EXPECT_TRUE(generic_instructions_text().ends_with("```\n"));
}

class IntegrationTest : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path root() const { return dir_.path(); }
};

// The same migration as for the short section, now with the real section text and a file that has
// CRLF throughout. One known line under "## Zorv" is enough for recognition, and the cut stops at
// "## Build".
TEST_F(IntegrationTest, CrlfClaudeMdWithLegacySectionMigratesAndComesBack) {
  write_text(dir_ / "CLAUDE.md",
             "# Project\r\n\r\nIntro.\r\n\r\n## Zorv\r\n**Before doing anything else, run "
             "`zorv context` to see the project state.**\r\n### Commands\r\n\r\n## "
             "Build\r\nmake\r\n");
  const SectionFile claude = claude_md_section_file(std::string(claude_md_section_text()));
  HookResult in;
  ASSERT_TRUE(install_section_in_file(root(), claude, in));
  EXPECT_EQ(in.files_updated, Labels{"CLAUDE.md"});
  EXPECT_EQ(read_text(dir_ / "CLAUDE.md"),
            "# Project\n\nIntro.\n\n## Build\nmake\n\n" + marked_block(claude_md_section_text()));
  UninstallHookResult out;
  ASSERT_TRUE(remove_section_from_file(root(), claude, out));
  EXPECT_EQ(read_text(dir_ / "CLAUDE.md"), "# Project\n\nIntro.\n\n## Build\nmake\n");
}

// The separator supplies the line break that the user's last line lacks: "Be kind." is followed
// directly by "\n\n---\n\n". A second hook reports no files, and unhooking leaves one line break
// at the end.
TEST_F(IntegrationTest, CodexBlockFollowsTheUsersTextAndRemovalGivesItBack) {
  write_text(dir_ / "AGENTS.md", "# Team notes\nBe kind.");  // no final newline
  auto in = hook_codex(root());
  ASSERT_TRUE(in) << in.error().message();
  EXPECT_EQ(in->framework, Framework::Codex);
  EXPECT_EQ(in->files_updated, Labels{"AGENTS.md"});
  EXPECT_EQ(read_text(dir_ / "AGENTS.md"),
            "# Team notes\nBe kind.\n\n---\n\n" + marked_block(agents_md_section_text()));
  auto again = hook_codex(root());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->files_created.empty() && again->files_updated.empty());

  auto out = unhook_codex(root());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->framework, Framework::Codex);
  EXPECT_EQ(out->files_updated, Labels{"AGENTS.md"});
  // The user's text, now with a final line break.
  EXPECT_EQ(read_text(dir_ / "AGENTS.md"), "# Team notes\nBe kind.\n");
}

// Follows one link through four stages: install through it, remove the section, remove a file that
// holds only our block, and install through a link whose target does not exist yet. Reports name
// the link, "CLAUDE.md", and not the file it leads to.
TEST_F(IntegrationTest, LinkedInstructionFileIsWrittenThroughInsideTheProject) {
  fs::create_directories(dir_ / "docs");
  write_text(dir_ / "docs" / "claude.md", "notes\n");
  // A relative target is resolved from the directory of the link, here the project root.
  fs::create_symlink("docs/claude.md", dir_ / "CLAUDE.md");
  const SectionFile claude = claude_md_section_file(kSection);
  const std::string trimmed_block = kBlock.substr(0, kBlock.size() - 1);

  HookResult in;
  ASSERT_TRUE(install_section_in_file(root(), claude, in));
  EXPECT_EQ(in.files_updated, Labels{"CLAUDE.md"});
  // Writing a new file over the path would replace the link by a regular file and leave
  // docs/claude.md outdated, so both the link and its target are checked.
  EXPECT_TRUE(fs::is_symlink(dir_ / "CLAUDE.md"));
  EXPECT_EQ(read_text(dir_ / "docs" / "claude.md"), trimmed_block + "\n\n---\n\nnotes\n");

  UninstallHookResult out;
  ASSERT_TRUE(remove_section_from_file(root(), claude, out));
  EXPECT_EQ(out.files_updated, Labels{"CLAUDE.md"});
  EXPECT_TRUE(fs::is_symlink(dir_ / "CLAUDE.md"));
  EXPECT_EQ(read_text(dir_ / "docs" / "claude.md"), "notes\n");

  // Nothing but our block: the file and its link go together.
  write_text(dir_ / "docs" / "claude.md", kBlock);
  UninstallHookResult gone;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(remove_section_from_file(root(), claude, gone));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(gone.files_removed, Labels{"CLAUDE.md"});
  // symlink_status looks at the link itself. Plain exists on the path follows links and would also
  // be false for a link left dangling, hiding that it had not been removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "CLAUDE.md")));
  EXPECT_FALSE(fs::exists(dir_ / "docs" / "claude.md"));

  // A link to a file not made yet: the target is created, the link kept.
  fs::create_symlink("docs/new.md", dir_ / "CLAUDE.md");
  // The link could be created again under the same name only because the step before deleted the
  // old one. Since its target was missing, the label goes to files_created although the link was
  // there.
  HookResult created;
  ASSERT_TRUE(install_section_in_file(root(), claude, created));
  EXPECT_EQ(created.files_created, Labels{"CLAUDE.md"});
  EXPECT_TRUE(fs::is_symlink(dir_ / "CLAUDE.md"));
  EXPECT_EQ(read_text(dir_ / "docs" / "new.md"), kBlock);
}

TEST_F(IntegrationTest, LinkedInstructionFileOutsideTheProjectIsRefused) {
  TempDir outside;
  // The file outside holds a complete block with its separator, so both installing and removing
  // would find something to work on if the link were followed.
  write_text(outside / "AGENTS.md", "theirs\n\n---\n\n" + kBlock);
  fs::create_directory_symlink(outside.path(), dir_ / "shared");
  const SectionFile agents = agents_md_section_file(kSection);
  // Two ways out of the project: a link straight to the outside file, and "shared/AGENTS.md",
  // which looks local but passes through a directory link. The second is only noticed when each
  // part of the path is resolved.
  for (const fs::path& link : {outside / "AGENTS.md", fs::path("shared/AGENTS.md")}) {
    SCOPED_TRACE(link.string());
    // Deletes the link of the round before and not its target. In the first round nothing is
    // there, and remove just returns false.
    fs::remove(dir_ / "AGENTS.md");
    fs::create_symlink(link, dir_ / "AGENTS.md");
    HookResult in;
    auto a = install_section_in_file(root(), agents, in);
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().message().find("AGENTS.md"), std::string::npos) << a.error().message();
    UninstallHookResult out;
    auto b = remove_section_from_file(root(), agents, out);
    ASSERT_FALSE(b);
    EXPECT_TRUE(in.files_created.empty() && in.files_updated.empty());
    EXPECT_TRUE(out.files_removed.empty() && out.files_updated.empty());
    EXPECT_EQ(read_text(outside / "AGENTS.md"), "theirs\n\n---\n\n" + kBlock);
    EXPECT_TRUE(fs::is_symlink(dir_ / "AGENTS.md"));
  }
}

// Every file below `dir` with its bytes.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  // Keyed by relative path, so two snapshots compare equal regardless of the order in which the
  // directory is walked. Only regular files are recorded; an empty directory leaves no trace in
  // the map.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).generic_string()] = read_text(e.path());
  }
  return files;
}

TEST_F(IntegrationTest, EveryWriterAndRemoverRefusesALinkOutOfTheProject) {
  using Step = std::function<bool(const fs::path&)>;
  // The functions return different result types, so each is wrapped to yield just success or
  // failure. That lets one table hold them all.
  const Step claude_in = [](const fs::path& r) { return hook_claude_code(r).has_value(); };
  const Step claude_out = [](const fs::path& r) { return unhook_claude_code(r).has_value(); };
  const Step mcp_in = [](const fs::path& r) { return generate_mcp_json(r).has_value(); };
  const Step mcp_out = [](const fs::path& r) { return remove_mcp_json(r).has_value(); };
  const Step ignore_in = [](const fs::path& r) { return append_gitignore(r).has_value(); };
  const Step ignore_out = [](const fs::path& r) { return remove_gitignore_entry(r).has_value(); };
  const Step generic_in = [](const fs::path& r) { return hook_generic(r).has_value(); };
  const Step generic_out = [](const fs::path& r) { return unhook_generic(r).has_value(); };
  // The link is given relative to the project and is also the name expected in the error message.
  // Each step runs against the same project, installer first and then remover.
  struct Case {
    std::string link;
    std::string target;  // below the outside directory
    std::vector<Step> steps;
  };
  // The links sit at different depths: the .claude directory itself, a folder in it, a single
  // skill and single files. "nowhere" does not exist, so that row shows that a dangling link is
  // not used to create something outside.
  const std::vector<Case> cases = {
      {".claude", "claude", {claude_in, claude_out}},
      {".claude/skills", "claude/skills", {claude_in, claude_out}},
      {".claude/commands", "claude/commands", {claude_in, claude_out}},
      {".claude/settings.json", "claude/settings.json", {claude_in, claude_out}},
      {".claude/skills/zorv-seal", "claude/skills/zorv-context", {claude_in, claude_out}},
      {".claude", "nowhere", {claude_in, claude_out}},
      {".mcp.json", "mcp.json", {mcp_in, mcp_out}},
      {".gitignore", "gitignore", {ignore_in, ignore_out}},
      {".zorv/AGENT_INSTRUCTIONS.md", "instructions.md", {generic_in, generic_out}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    TempDir project;
    TempDir outside;
    // What the user keeps elsewhere, holding entries the program would edit.
    write_text(outside / "claude" / "settings.json",
               R"j({"permissions":{"allow":["Bash(zorv *)","mcp__zorv__*"]}})j");
    write_text(outside / "claude" / "skills" / "zorv-context" / "SKILL.md", "theirs\n");
    write_text(outside / "claude" / "commands" / "zorv-log.md", "theirs\n");
    write_text(outside / "mcp.json", kMcp);
    write_text(outside / "gitignore", ".zorv/\n");
    write_text(outside / "instructions.md", "theirs\n");
    fs::create_directories(project / ".zorv");
    // The link needs an existing parent. For ".claude" that is the project directory and nothing
    // happens; for ".claude/skills/zorv-seal" it creates .claude/skills as real directories, so
    // that only the last part is a link.
    fs::create_directories((project / c.link).parent_path());
    fs::create_symlink(outside / c.target, project / c.link);
    const auto before = files_below(outside.path());

    ::testing::internal::CaptureStderr();
    for (const Step& step : c.steps) EXPECT_FALSE(step(project.path()));
    ::testing::internal::GetCapturedStderr();
    // Refusing is not enough: the outside files must have the same names and bytes as before,
    // which also rules out a step that writes first and fails later.
    EXPECT_EQ(files_below(outside.path()), before);
    // Checked separately because the snapshot would not show a newly made empty directory.
    EXPECT_FALSE(fs::exists(outside / "nowhere"));
    auto located = project_location(project.path(), c.link);
    ASSERT_FALSE(located);
    EXPECT_TRUE(located.error().message().starts_with(c.link + " is a symbolic link to "))
        << located.error().message();
    // The combined check must fail for each of these links as well, without any installer having
    // to run.
    EXPECT_FALSE(check_generated_paths(project.path(), true, true, true));
  }

  // Links that stay inside resolve to where they lead.
  fs::create_directories(dir_ / "shared" / "claude");
  fs::create_symlink("shared/claude", dir_ / ".claude");
  auto inside = project_location(root(), ".claude/settings.json");
  ASSERT_TRUE(inside) << inside.error().message();
  // The root is made canonical because the temporary directory may itself be reached through a
  // link. settings.json does not exist yet, so a missing last part must not prevent resolving the
  // path.
  EXPECT_EQ(*inside, fs::canonical(root()) / "shared" / "claude" / "settings.json");
  EXPECT_TRUE(check_generated_paths(root(), true, true, true));
}

// Without a .zorv directory the hook succeeds but does nothing, and above all does not create the
// directory. Callers can tell that case by the empty lists, not by an error.
TEST_F(IntegrationTest, GenericInstructionsOnlyOnceTheStoreExists) {
  const fs::path file = dir_ / ".zorv" / "AGENT_INSTRUCTIONS.md";
  auto before = hook_generic(root());
  ASSERT_TRUE(before);
  EXPECT_EQ(before->framework, Framework::Custom);
  EXPECT_TRUE(before->files_created.empty() && before->files_updated.empty());
  EXPECT_FALSE(fs::exists(dir_ / ".zorv"));

  fs::create_directory(dir_ / ".zorv");
  const Labels label = {".zorv/AGENT_INSTRUCTIONS.md"};
  EXPECT_EQ(hook_generic(root())->files_created, label);
  EXPECT_EQ(read_text(file), generic_instructions_text());

  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(file, old_time);
  auto second = hook_generic(root());
  EXPECT_TRUE(second->files_created.empty() && second->files_updated.empty());
  EXPECT_EQ(fs::last_write_time(file), old_time);

  // This file belongs wholly to the program and has no markers, so edits by hand are overwritten
  // instead of being kept around a block.
  write_text(file, "edited by hand\n");
  auto third = hook_generic(root());
  EXPECT_TRUE(third->files_created.empty());
  EXPECT_EQ(third->files_updated, label);
  EXPECT_EQ(read_text(file), generic_instructions_text());

  EXPECT_EQ(unhook_generic(root())->files_removed, label);
  EXPECT_FALSE(fs::exists(file));
  // A second unhook finds no file and still succeeds, with nothing to report.
  EXPECT_TRUE(unhook_generic(root())->files_removed.empty());
}

// Each row runs append and then removal on the same file. The two are not exact opposites: removal
// also takes entries the user had written before, and turns CRLF into LF.
TEST_F(IntegrationTest, GitignoreEntryIsAddedOnceAndRemovedAgain) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // absent: no .gitignore
    std::string after_append;
    bool appended;
    std::optional<std::string> after_removal;  // absent: the file is deleted
  };
  const std::string entry = "# Zorv version control state\n.zorv/\n";
  // The task workspaces' directory is kept out of git from the start too.
  const std::string workspaces = "\n# zorv workspace directories\nworkspaces/\n";
  const std::string both = entry + workspaces;
  // "node_modules" gets its missing line break plus a blank line before the entry. A padded "
  // .zorv/  " counts as present, so only the workspaces part is appended. Plain ".zorv" does not
  // count when appending, yet removal takes it too and deletes the file that is then empty.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, both, true, std::nullopt},
      {"text without final newline", "node_modules", "node_modules\n\n" + both, true,
       "node_modules\n"},
      {"empty file", "", "\n\n" + both, true, std::nullopt},
      {"entry with blanks around it", "  .zorv/  \n", "  .zorv/  \n" + workspaces, true,
       std::nullopt},
      {"entry without the slash", ".zorv", ".zorv\n\n" + both, true, std::nullopt},
      {"CRLF lines", "a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n\n" + both, true, "a\n\nb\n"},
      {"only our lines", both, both, false, std::nullopt},
  };
  const fs::path file = dir_ / ".gitignore";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the row before may have left; the row without a file depends on it.
    fs::remove(file);
    if (c.before) write_text(file, *c.before);
    auto appended = append_gitignore(root());
    ASSERT_TRUE(appended) << appended.error().message();
    EXPECT_EQ(*appended, c.appended);
    EXPECT_EQ(read_text(file), c.after_append);
    auto removed = remove_gitignore_entry(root());
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_TRUE(*removed);
    if (c.after_removal) {
      EXPECT_EQ(read_text(file), *c.after_removal);
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
  }
  // The last row ended with the file deleted, so this call meets a missing .gitignore and must
  // return false instead of failing.
  EXPECT_FALSE(remove_gitignore_entry(root()).value());
  // ".zorvignore" begins with the same letters as the entry. Lines are compared whole, so it is
  // not touched.
  write_text(file, "dist/\n.zorvignore\n");
  EXPECT_FALSE(remove_gitignore_entry(root()).value());
  EXPECT_EQ(read_text(file), "dist/\n.zorvignore\n");
}

// Three rounds in one project: nothing installed, Codex alone, and everything. A framework without
// anything to remove gets no record, not an empty one.
TEST_F(IntegrationTest, UninstallReportsOnlyFrameworksThatHadSomethingToRemove) {
  write_text(dir_ / "main.py", "print(1)\n");
  write_text(dir_ / ".gitignore", "dist/\n");
  auto clean = uninstall_hooks(root());
  ASSERT_TRUE(clean) << clean.error().message();
  EXPECT_TRUE(clean->empty());
  EXPECT_EQ(read_text(dir_ / ".gitignore"), "dist/\n");
  // Two entries, main.py and .gitignore, show that uninstalling left no new file or directory
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 2);

  // The file holds nothing but the block, so it is deleted and reported under files_removed.
  write_text(dir_ / "AGENTS.md", marked_block(agents_md_section_text()));
  ::testing::internal::CaptureStderr();
  auto codex = uninstall_hooks(root());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(codex) << codex.error().message();
  ASSERT_EQ(codex->size(), 1u);
  EXPECT_EQ((*codex)[0].framework, Framework::Codex);
  EXPECT_EQ((*codex)[0].files_removed, Labels{"AGENTS.md"});
  EXPECT_TRUE((*codex)[0].files_updated.empty());
  EXPECT_FALSE(fs::exists(dir_ / "AGENTS.md"));
  EXPECT_EQ(err, "notice: AGENTS.md contained only zorv content \u2014 removed\n");

  // Everything installed: one record each, Claude Code first, and the
  // .gitignore lines go too.
  fs::create_directory(dir_ / ".zorv");
  ASSERT_TRUE(hook_claude_code(root()));
  ASSERT_TRUE(hook_codex(root()));
  ASSERT_TRUE(hook_generic(root()));
  ASSERT_TRUE(append_gitignore(root()));
  ::testing::internal::CaptureStderr();
  auto all = uninstall_hooks(root());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(all) << all.error().message();
  // Three frameworks were hooked, so there are three records. The .gitignore was changed as well
  // but gets no record of its own; its restored content is checked below.
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].framework, Framework::ClaudeCode);
  EXPECT_EQ((*all)[1].framework, Framework::Codex);
  EXPECT_EQ((*all)[2].framework, Framework::Custom);
  EXPECT_EQ((*all)[2].files_removed, Labels{".zorv/AGENT_INSTRUCTIONS.md"});
  EXPECT_EQ(read_text(dir_ / ".gitignore"), "dist/\n");
}

}  // namespace
}  // namespace zorv
