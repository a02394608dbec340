/*
 * Pins the exact text and the error kinds of the workspace layer: name validation, the TOML of a
 * workspace config and of the .zorv-workspace pointer, the JSON of a workspace summary, and the
 * block added to .gitignore. The serializer tests compare whole strings, so key order, quoting and
 * the final newline are part of what they hold fixed. The tests that touch the disk work in a
 * TempDir of their own and read the files back after each call.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/records/workspace.hpp"
#include "support/matchers.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::IsOk;
using zorv::testing::read_text;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// The rows also fix the order of the checks: "a--" is reported for its last hyphen, not for the
// double one. The bad character is quoted whole, so a two-byte "ü" must not be cut after its first
// byte.
TEST(WorkspaceName, ValidityTable) {
  // Starts with the quote that closes the offending character: 'M plus this tail reads 'M' (only
  // lowercase ...).
  const std::string invalid_tail = "' (only lowercase letters, digits, and hyphens allowed)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "invalid input: workspace name cannot be empty"},
      {"-a", "invalid input: workspace name '-a' cannot start or end with a hyphen"},
      {"a-", "invalid input: workspace name 'a-' cannot start or end with a hyphen"},
      {"-", "invalid input: workspace name '-' cannot start or end with a hyphen"},
      {"a--", "invalid input: workspace name 'a--' cannot start or end with a hyphen"},
      {"a--b", "invalid input: workspace name 'a--b' cannot contain consecutive hyphens"},
      {"Main", "invalid input: workspace name 'Main' contains invalid character 'M" + invalid_tail},
      {"ws_1", "invalid input: workspace name 'ws_1' contains invalid character '_" + invalid_tail},
      {"über", "invalid input: workspace name 'über' contains invalid character 'ü" + invalid_tail},
      {"../x", "invalid input: workspace name '../x' contains invalid character '." + invalid_tail},
      {"a", ""},
      {"123", ""},
      {"main", ""},
      {"feature-2", ""},
  };
  // An empty message marks a name that must be accepted.
  for (const auto& [name, message] : cases) {
    auto r = validate_workspace_name(name);
    if (message.empty()) {
      EXPECT_TRUE(r) << name;
    } else {
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(r.error().message(), message);
    }
  }
}

TEST(WorkspaceConfigToml, ExactFormAndRoundTrip) {
  WorkspaceConfig c{"feature-2", "/proj/.zorv/ws/feature-2", "abc123", "main"};
  const std::string expected =
      "name = \"feature-2\"\n"
      "path = \"/proj/.zorv/ws/feature-2\"\n"
      "ancestor_seal = \"abc123\"\n"
      "created_from = \"main\"\n";
  auto text = c.to_toml();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, expected);
  auto back = WorkspaceConfig::parse(expected);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->name, "feature-2");
  EXPECT_EQ(back->path, "/proj/.zorv/ws/feature-2");
  EXPECT_EQ(back->ancestor_seal, "abc123");
  EXPECT_EQ(back->created_from, "main");
}

TEST(WorkspaceConfigToml, QuotingSurvivesRoundTrip) {
  // The path holds a quote, a backslash, a tab and a control byte, each of which a basic TOML
  // string must escape.
  WorkspaceConfig c{"a", "/p/we\"ird\\dir\tx\x01", std::nullopt, "main"};
  auto text = c.to_toml();
  ASSERT_TRUE(text);
  auto back = WorkspaceConfig::parse(*text);
  ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
  EXPECT_EQ(back->path, c.path);
  // The byte 0xff occurs in no UTF-8 text, so serializing has to fail instead of writing a file
  // that cannot be parsed.
  WorkspaceConfig bad{"a", std::string("/p/\xff"), std::nullopt, "main"};
  EXPECT_FALSE(bad.to_toml());
}

TEST(WorkspaceConfigToml, OptionalAndRequiredKeys) {
  // An unknown key such as "later" is accepted but not kept, and an absent ancestor_seal is left
  // out on writing instead of appearing as an empty string.
  auto r = WorkspaceConfig::parse("name = \"a\"\npath = \"/x\"\ncreated_from = \"main\"\nlater = 3\n");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->ancestor_seal);
  EXPECT_EQ(*r->to_toml(), "name = \"a\"\npath = \"/x\"\ncreated_from = \"main\"\n");

  // In turn: created_from is missing, path has the wrong type, and a string is not closed.
  for (const char* text : {"name = \"a\"\npath = \"/x\"\n", "name = \"a\"\npath = 5\ncreated_from = \"m\"\n",
                           "name = \"a\"\npath = \"/x\n"}) {
    EXPECT_FALSE(WorkspaceConfig::parse(text)) << text;
  }
  auto missing = WorkspaceConfig::parse("name = \"a\"\npath = \"/x\"\n");
  EXPECT_NE(missing.error().message().find("created_from"), std::string::npos);

  // The name is joined below .zorv/workspaces/ by callers.
  auto up = WorkspaceConfig::parse("name = \"../../x\"\npath = \"/x\"\ncreated_from = \"main\"\n");
  // From .zorv/workspaces/, "../../x" leads to x beside .zorv. The TOML itself is well formed, so
  // the refusal has a kind of its own.
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().kind(), ErrorKind::PathTraversal);
}

TEST(WorkspacePointerFile, WriteThenRead) {
  TempDir dir;
  const auto file = dir / ".zorv-workspace";
  ASSERT_TRUE(write_workspace_pointer(file, {"/proj/.zorv", "feature"}));
  EXPECT_EQ(read_text(file), "parent = \"/proj/.zorv\"\nworkspace = \"feature\"\n");
  auto p = parse_workspace_pointer(file);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->parent, "/proj/.zorv");
  EXPECT_EQ(p->workspace, "feature");

  // Replacement is whole; a relative parent is returned as written.
  ASSERT_TRUE(write_workspace_pointer(file, {"../.zorv", "b"}));
  p = parse_workspace_pointer(file);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->parent, "../.zorv");
  // A default-constructed iterator is the end, so this counts the directory's entries: after two
  // writes just the pointer is there, with no temporary file left over.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Three kinds are kept apart: Io when the text cannot be read, Other when it is read but does not
// parse, and PathTraversal when the workspace name leads out of its directory.
TEST(WorkspacePointerFile, ReadErrors) {
  TempDir dir;
  const auto file = dir / ".zorv-workspace";

  write_text(file, "parent = \"/p/.zorv\"\nworkspace = \"w\"\nextra = [1, 2]\n");
  EXPECT_TRUE(parse_workspace_pointer(file));

  write_text(file, "parent = \"/p/.zorv\"\n");
  auto r = parse_workspace_pointer(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Other);
  // rfind with position 0 is a starts-with test; the parser's own detail follows the prefix and is
  // left open.
  EXPECT_EQ(r.error().message().rfind("failed to parse .zorv-workspace file at '" + file.string() + "': ", 0), 0u)
      << r.error().message();

  write_text(file, "parent = = \n");
  r = parse_workspace_pointer(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Other);

  // Invalid UTF-8 counts as a failed read, like the missing file below, not as a parse error.
  write_text(file, "parent = \"\xff\"\nworkspace = \"w\"\n");
  r = parse_workspace_pointer(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);

  r = parse_workspace_pointer(dir / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);

  // "a/../../b" starts with a harmless part: the first ".." cancels "a" and the second climbs out,
  // so looking at the start of the name is not enough.
  for (const char* name : {"../../etc", "/etc", "a/../../b"}) {
    write_text(file, std::string("parent = \"/p/.zorv\"\nworkspace = \"") + name + "\"\n");
    r = parse_workspace_pointer(file);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), ErrorKind::PathTraversal) << name;
  }
}

TEST(WorkspacePointerFile, FailedWriteKeepsOldFile) {
  TempDir dir;
  const auto file = dir / ".zorv-workspace";
  ASSERT_TRUE(write_workspace_pointer(file, {"/p/.zorv", "old"}));
  const std::string before = read_text(file);
  // A file-size limit makes the write of the temporary file fail.
  struct rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write return an error that the code
  // can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old_limit;
  // Lowering just the soft limit lets the old value be restored without privileges.
  tiny.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto w = write_workspace_pointer(file, {"/p/.zorv", "new"});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  // Checked after the limit and the handler are restored, because a failing ASSERT returns at once
  // and would leave the one-byte limit on for later tests.
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), ErrorKind::Io);
  EXPECT_EQ(read_text(file), before);

  // Text that cannot be serialized is told apart from a failed write by kind Other and its own
  // prefix.
  auto bad = write_workspace_pointer(dir / "other", {std::string("/p/\xfe"), "w"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Other);
  EXPECT_EQ(bad.error().message().rfind("failed to serialize workspace pointer: ", 0), 0u);
}

// A missing head_seal is written as null, whereas the config's TOML drops its empty key.
TEST(WorkspaceInfoJson, ExactForm) {
  WorkspaceInfo main{"main", "/proj", std::nullopt, 3, true};
  EXPECT_EQ(json::dump_pretty(to_json(main)), R"({
  "name": "main",
  "path": "/proj",
  "head_seal": null,
  "spec_count": 3,
  "is_main": true
})");
  WorkspaceInfo ws{"w", "/proj/.zorv/ws/w", "abc", 0, false};
  EXPECT_EQ(json::dump_compact(to_json(ws)),
            R"({"name":"w","path":"/proj/.zorv/ws/w","head_seal":"abc","spec_count":0,"is_main":false})");
}

TEST(GitignoreBlock, Table) {
  struct Case {
    // No value means there is no .gitignore, which gives the block alone; an empty file gives two
    // newlines first.
    std::optional<std::string> before;
    std::string dir;
    std::string after;
  };
  const std::string block = "# zorv workspace directories\nworkspaces/\n";
  // An entry counts as present when its trimmed line equals the directory with one trailing slash,
  // so padding and a carriage return do not matter, while "workspaces" and "/workspaces/" still
  // get the block. A last line without a newline is ended first, so "target/" and "target/\n" give
  // the same result.
  const std::vector<Case> cases = {
      {std::nullopt, "workspaces", block},
      {std::nullopt, "ws//", "# zorv workspace directories\nws/\n"},
      {std::string("target/\n"), "workspaces/", "target/\n\n" + block},
      {std::string("target/"), "workspaces", "target/\n\n" + block},
      {std::string(""), "workspaces", "\n\n" + block},
      {std::string("  workspaces/  \n"), "workspaces", "  workspaces/  \n"},
      {std::string("a\nworkspaces/\r\nb\n"), "workspaces", "a\nworkspaces/\r\nb\n"},
      {std::string("workspaces\n"), "workspaces", "workspaces\n\n" + block},
      {std::string("/workspaces/\n"), "workspaces", "/workspaces/\n\n" + block},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.before) write_text(dir / ".gitignore", *c.before);
    auto r = ensure_workspaces_gitignored(dir.path(), c.dir);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(read_text(dir / ".gitignore"), c.after) << (c.before ? *c.before : "<none>");
    // The second run must find the line the first one added and change nothing.
    ASSERT_TRUE(ensure_workspaces_gitignored(dir.path(), c.dir));
    EXPECT_EQ(read_text(dir / ".gitignore"), c.after) << "second run";
  }
  TempDir dir;
  // A directory in the file's place makes the access fail, which must surface as Io.
  fs::create_directories(dir / ".gitignore");
  EXPECT_TRUE(ensure_workspaces_gitignored(dir.path(), "w").error().is(ErrorKind::Io));
}

}  // namespace
}  // namespace zorv
