// State the program cannot trust as it reads it back — texts that came
// with pulled seals, damaged objects and records — printed and checked
// without harm: no terminal controls in human output, a failed verdict for
// a seal whose tree or file contents are gone, a warning for an agent
// record passed over.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/output.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/store/index.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Any byte a terminal acts on rather than shows (line breaks aside).
bool has_terminal_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: a byte from 0x80 up would turn negative there, pass
    // the test below 0x20 and make plain accented text count as a control.
    const auto b = static_cast<unsigned char>(text[i]);
    // A tab, a carriage return and the escape byte 0x1b all count as controls here. Only the line
    // feed is let through, because the outputs under test have several lines.
    if ((b < 0x20 && b != '\n') || b == 0x7f) return true;
    // The controls U+0080 to U+009F are the two bytes 0xc2 0x80 to 0xc2 0x9f in UTF-8, so the
    // second byte decides: 0xc2 0x9b is reported, while 0xc2 0xa0, the no-break space, is text.
    // The bound check keeps a trailing 0xc2 from reading past the end.
    if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return true;
  }
  return false;
}

// Runs each input through both modes of safe_text. The one-line form escapes tabs and line feeds,
// the multiline form keeps those two but still escapes a carriage return. Valid UTF-8 text passes
// unchanged, and a byte that is not valid UTF-8 becomes the replacement character U+FFFD instead
// of an escape.
TEST(SafeText, EscapesControlsAndKeepsText) {
  struct Case {
    std::string in;
    std::string one_line;
    std::string multiline;
  };
  // The literal is split before "2J" because a hex escape takes every hex digit that follows it,
  // so "\x9b2" would be read as one number. The input with a zero byte gives its length of 5,
  // since a std::string built from a bare literal would end at the zero.
  const std::vector<Case> cases = {
      {"plain text", "plain text", "plain text"},
      {"\x1b[31mred\x1b]0;t\x07", "\\x1b[31mred\\x1b]0;t\\x07", "\\x1b[31mred\\x1b]0;t\\x07"},
      {"a\tb\nc\r", "a\\x09b\\x0ac\\x0d", "a\tb\nc\\x0d"},
      {"del\x7f", "del\\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "2J", "csi\\u009b2J", "csi\\u009b2J"},
      {"caf\xc3\xa9 \xc2\xa0\xe2\x86\x92", "caf\xc3\xa9 \xc2\xa0\xe2\x86\x92", "caf\xc3\xa9 \xc2\xa0\xe2\x86\x92"},
      {"bad\x9b", "bad\xef\xbf\xbd", "bad\xef\xbf\xbd"},
      {std::string("nul\0x", 5), "nul\\x00x", "nul\\x00x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::safe_text(c.in), c.one_line) << c.in;
    EXPECT_EQ(cli::safe_text(c.in, true), c.multiline) << c.in;
  }
}

// Gives each test its own project and home directory, with a repository made by the real init
// command. Tests change the store's files directly through object_file or paths under root_, then
// run the program again and look at its status, output and errors.
class UntrustedStateTest : public ::testing::Test {
 protected:
  // EXPECT is used since the fatal ASSERT forms return from the function they stand in, which a
  // constructor does not allow.
  UntrustedStateTest() {
    const RunResult init = run({"init", "--yes", "--no-git"});
    EXPECT_EQ(init.status, 0) << init.err;
  }

  RunResult run(const std::vector<std::string>& args) const { return run_zorv(args, root_.path(), home_.path()); }

  // Writes a file and seals it; the new seal.
  Seal seal(const std::string& file, const std::string& summary) {
    // The file holds its own name, so files with different names have different contents and
    // therefore separate objects in the store.
    write_text(root_ / file, file + "\n");
    const RunResult r = run({"seal", "-s", summary});
    EXPECT_EQ(r.status, 0) << r.err;
    // The seal is read back from the repository instead of from the printed output, which gives
    // the test the full seal id and the tree id that it needs to find the stored objects.
    auto repo = Repository::open(root_.path());
    auto head = repo->read_head();
    auto sealed = repo->load_seal(**head);
    EXPECT_TRUE(sealed) << sealed.error().message();
    return *sealed;
  }

  // Tells where the store keeps an object, so that a test can delete or overwrite it behind the
  // program's back.
  fs::path object_file(const std::string& id) const {
    return Repository::open(root_.path())->objects().object_path(id);
  }

  TempDir root_;
  TempDir home_;
};

TEST_F(UntrustedStateTest, StoredTextsPrintWithoutTerminalControls) {
  // Two kinds of sequence in one text: a colour change, and a window title command ended by the
  // bell byte 0x07.
  const std::string hostile = "\x1b[31mred\x1b]0;title\x07";
  const Seal s = seal("a.txt", hostile);
  // The title adds a clear-screen sequence, a tab and the two-byte form of U+009B. A title is
  // shown on one line, so the tab has to come out as \x09 in the case for spec show.
  ASSERT_EQ(run({"spec", "add", "--id", "t1", "--title", "\x1b[2Jwipe\tout\xc2\x9b" "5m"}).status, 0);
  const std::string sid(cli::short_id(s.id));

  struct Case {
    std::vector<std::string> args;
    std::string shown;  // escaped text the output must hold
  };
  // Each row is a command and a piece of escaped text that its output must hold. For spec status
  // only the id is asked for, yet the check for control bytes still covers all that it prints.
  const std::vector<Case> cases = {
      {{"log"}, "\\x1b[31mred\\x1b]0;title\\x07"},
      {{"log", "--format", "brief"}, "\\x1b[31mred"},
      {{"show", sid}, "summary: \\x1b[31mred\\x1b]0;title\\x07"},
      {{"show", sid, "--format", "brief"}, "\\x1b[31mred"},
      {{"spec", "show", "t1"}, "\\x1b[2Jwipe\\x09out\\u009b5m"},
      {{"spec", "status"}, "t1"},
      {{"status", "--format", "human"}, "\\x1b[2Jwipe"},
      {{"context", "--format", "human"}, "\\x1b[31mred"},
      {{"summary"}, "zorv: \\x1b[31mred"},
      {{"summary", "--format", "commit"}, "zorv: \\x1b[31mred"},
      {{"summary", "--format", "pr"}, "\\x1b[31mred"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_EQ(r.status, 0) << r.err;
    // The absence of controls is not enough by itself, as output that dropped the text would pass
    // too. The check for the shown text below demands that the escaped form is really there.
    EXPECT_FALSE(has_terminal_control(r.out)) << r.out;
    EXPECT_FALSE(has_terminal_control(r.err)) << r.err;
    EXPECT_TRUE(contains(r.out, c.shown)) << r.out;
  }

  // JSON has its own escapes and carries the text unchanged.
  const RunResult j = run({"show", sid, "--format", "json"});
  ASSERT_EQ(j.status, 0) << j.err;
  auto parsed = json::parse(j.out);
  ASSERT_TRUE(parsed) << j.out;
  // Compared after parsing, which undoes the JSON escapes, so the raw control bytes have to come
  // back exactly as they were given to seal.
  EXPECT_EQ(parsed->get("summary")->string, hostile);
}

// Errors name what they could not find or tell apart: spec titles, ids and
// workspace names from outside are shown escaped there too.
TEST_F(UntrustedStateTest, ErrorsNamingStoredTextsPrintWithoutTerminalControls) {
  // Both ids begin with "ab", so asking for "ab" is ambiguous and the error has to list the
  // candidates with their titles. The other cases make the program quote an argument that it could
  // not find.
  ASSERT_EQ(run({"spec", "add", "--id", "ab1", "--title", "\x1b[2Jone"}).status, 0);
  ASSERT_EQ(run({"spec", "add", "--id", "ab2", "--title", "\x1b]0;two\x07"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{"spec", "show", "ab"}, "\\x1b[2Jone"},
      {{"spec", "show", "\x1b[2Jnone"}, "'\\x1b[2Jnone'"},
      {{"show", "\x1b[2J"}, "'\\x1b[2J'"},
      {{"workspace", "status", "w\x01"}, "'w\\x01'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_FALSE(has_terminal_control(r.err)) << r.err;
    EXPECT_TRUE(contains(r.err, c.shown)) << r.err;
  }
}

TEST_F(UntrustedStateTest, VerifyFailsWhenASealsTreeIsMissingOrDamaged) {
  // The second seal adds b.txt and so has a tree of its own. Harm to the first tree therefore
  // fails one seal only, which the count of failures below relies on.
  const Seal older = seal("a.txt", "first");
  seal("b.txt", "second");
  const fs::path tree = object_file(older.tree);
  // The bytes are kept so that each case can put the object back.
  const std::string intact = read_text(tree);
  const std::string sid(cli::short_id(older.id));
  // Shows that the history is valid before any harm is done, so the failures below come from the
  // change to the tree.
  ASSERT_EQ(run({"verify"}).status, 0);

  struct Case {
    const char* name;
    bool remove;
    std::string error;
  };
  for (const Case& c : {Case{"missing", true, "tree object not found: " + older.tree},
                        Case{"damaged", false, "tree object " + older.tree + ": object corrupted"}}) {
    SCOPED_TRACE(c.name);
    if (c.remove) {
      fs::remove(tree);
    } else {
      // The length is given because the text begins with a zero byte: 1 for the zero and 13 for
      // "other content" make 14. Without it the string would be empty.
      write_text(tree, std::string("\0other content", 14));
    }
    const RunResult chain = run({"verify"});
    EXPECT_EQ(chain.status, 1);
    EXPECT_TRUE(contains(chain.out, "FAIL " + sid + ": " + c.error)) << chain.out;
    EXPECT_TRUE(contains(chain.out, "INVALID")) << chain.out;

    const RunResult js = run({"verify", "--format", "json"});
    EXPECT_EQ(js.status, 1);
    auto parsed = json::parse(js.out);
    ASSERT_TRUE(parsed) << js.out;
    EXPECT_FALSE(parsed->get("valid")->boolean);
    ASSERT_EQ(parsed->get("failures")->items.size(), 1u);
    EXPECT_EQ(parsed->get("failures")->items[0].get("seal")->string, sid);
    // Each seal is counted once: as verified or as a failure.
    EXPECT_EQ(parsed->get("seals_verified")->uint_value + 1, parsed->get("seals_checked")->uint_value);

    const RunResult all = run({"verify", "--all-chains"});
    EXPECT_EQ(all.status, 1);
    EXPECT_TRUE(contains(all.out, "SOME CHAINS INVALID")) << all.out;

    // Putting the bytes back must make verify pass again. It also gives the next case a whole
    // store to start from.
    write_text(tree, intact);
    EXPECT_EQ(run({"verify"}).status, 0);
  }
}

TEST_F(UntrustedStateTest, VerifyFailsWhenAFileObjectIsMissingOrDamaged) {
  const Seal older = seal("a.txt", "first");
  const Seal newer = seal("b.txt", "second");
  // The tree of the newer seal is read to learn the object id of a.txt, which both seals share
  // because the file did not change between them.
  auto tree = parse_tree(*Repository::open(root_.path())->objects().retrieve(newer.tree));
  ASSERT_TRUE(tree);
  const std::string id = tree->entries.at("a.txt").hash;
  const fs::path object = object_file(id);
  const std::string intact = read_text(object);
  std::string flipped = intact;
  // Flipping the lowest bit always changes the byte but keeps the length, so a check of the size
  // alone would not notice it.
  flipped.back() = static_cast<char>(flipped.back() ^ 0x01);

  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: the object is deleted
    std::string error;
  };
  // The text expected for the flipped object stops after its id and a colon, which leaves the
  // wording of the cause open.
  for (const Case& c : {Case{"missing", std::nullopt, "file a.txt: object not found: " + id},
                        Case{"bit-flipped", flipped, "file a.txt: object " + id + ": "}}) {
    SCOPED_TRACE(c.name);
    if (c.bytes) {
      write_text(object, *c.bytes);
    } else {
      fs::remove(object);
    }
    // Both seals record a.txt with that content; each is named.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"verify"}, std::vector<std::string>{"verify", "--chain"}}) {
      const RunResult chain = run(args);
      EXPECT_EQ(chain.status, 1);
      for (const Seal& s : {older, newer}) {
        EXPECT_TRUE(contains(chain.out, "FAIL " + std::string(cli::short_id(s.id)) + ": " + c.error))
            << chain.out;
      }
      // One harmed object gives two errors, since failures are counted per seal that records the
      // file and not per object.
      EXPECT_TRUE(contains(chain.out, "INVALID (2 error(s))")) << chain.out;
    }
    const RunResult all = run({"verify", "--all-chains"});
    EXPECT_EQ(all.status, 1);
    EXPECT_TRUE(contains(all.out, c.error)) << all.out;
    EXPECT_TRUE(contains(all.out, "SOME CHAINS INVALID")) << all.out;

    write_text(object, intact);
    EXPECT_EQ(run({"verify", "--chain"}).status, 0);
    EXPECT_EQ(run({"verify", "--all-chains"}).status, 0);
  }
}

TEST_F(UntrustedStateTest, AgentListWarnsAboutSkippedRecords) {
  ASSERT_EQ(run({"agent", "register", "alpha"}).status, 0);
  const fs::path broken = root_ / ".zorv" / "agents" / "broken.json";
  // A lone opening brace is incomplete JSON, so the record cannot be parsed.
  write_text(broken, "{");
  const std::string warning = "warning: skipped agent record " + broken.string() + ": JSON error: ";

  const RunResult human = run({"agent", "list"});
  EXPECT_EQ(human.status, 0) << human.err;
  // Only the start is compared, as the rest of the line is the parser's own description.
  EXPECT_TRUE(human.err.starts_with(warning)) << human.err;
  EXPECT_TRUE(contains(human.out, "alpha")) << human.out;

  const RunResult js = run({"agent", "list", "--format", "json"});
  EXPECT_EQ(js.status, 0);
  EXPECT_TRUE(js.err.starts_with(warning)) << js.err;
  auto parsed = json::parse(js.out);
  ASSERT_TRUE(parsed) << js.out;
  // The one item is alpha. That the output parses at all shows the warning went to the error
  // stream and did not mix with the JSON.
  EXPECT_EQ(parsed->items.size(), 1u);
}

// A damaged seal file stops the history; the error names the file, so it
// can be found and restored.
TEST_F(UntrustedStateTest, DamagedSealFileIsNamedInTheError) {
  // The older seal is the one to be damaged. The head itself stays readable, and log fails when it
  // follows the history back to this file.
  const Seal first = seal("a.txt", "first");
  seal("b.txt", "second");
  const fs::path file = root_ / ".zorv" / "seals" / (first.id + ".json");
  const std::string whole = read_text(file);
  std::string no_summary = whole;
  const auto at = no_summary.find("  \"summary\": \"first\",\n");
  // Guards the edit below: if the layout of the seal file changed, the text would not be found,
  // and erase at npos would throw instead of giving a clear failure.
  ASSERT_NE(at, std::string::npos) << whole;
  // The whole line goes, its comma included, so the file remains well-formed JSON and the error
  // must come from the absent field and not from the syntax.
  no_summary.erase(at, std::string_view("  \"summary\": \"first\",\n").size());
  struct Case {
    std::string name;
    std::string text;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"a field removed", no_summary, "missing field `summary`"},
      {"cut short", whole.substr(0, whole.size() / 2), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the whole file from text prepared earlier, so nothing has to be restored
    // between cases.
    write_text(file, c.text);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"log"}, {"log", "--format", "json"}}) {
      const RunResult r = run(args);
      EXPECT_NE(r.status, 0);
      EXPECT_TRUE(contains(r.err, "JSON error: failed to read " + file.string() + ": " + c.cause)) << r.err;
    }
  }
}

}  // namespace
}  // namespace zorv::testing
