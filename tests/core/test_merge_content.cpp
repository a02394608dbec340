// The three-way merge of one file's versions as convergence carries them:
// bytes, merged line by line only when every version is text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/text.hpp"
#include "core/repo/merge_content.hpp"

namespace zorv {
namespace {

using namespace std::string_literals;

const Content kNone;
const Content kBin = "\x89PNG\0\x80\xff"s;
const Content kBin2 = "\x89PNG\0\x80\xfe\x01"s;
const Content kBin3 = "\x89PNG\0\x81"s;

TEST(MergeContents, TakesWholeSidesAndMergesOnlyText) {
  struct Case {
    const char* name;
    Content base, left, right;
    bool clean;
    Content merged;
  };
  const std::vector<Case> cases = {
      {"same on both sides", kBin, kBin2, kBin2, true, kBin2},
      {"binary changed on the right only", kBin, kBin, kBin2, true, kBin2},
      {"binary changed on the left only", kBin, kBin2, kBin, true, kBin2},
      {"binary changed on both sides", kBin, kBin2, kBin3, false, kNone},
      {"binary added on both sides", kNone, kBin2, kBin3, false, kNone},
      {"text over a binary base", kBin, Content("a\n"), Content("b\n"), false, kNone},
      {"NUL in text changed on both sides", Content("a\0\n"s), Content("a\0\nb\n"s),
       Content("c\na\0\n"s), false, kNone},
      {"invalid UTF-8 on one side", Content("a\nb\n"), Content("A\nb\n"), Content("a\nb\xff\n"), false,
       kNone},
      {"CRLF and no final newline kept", Content("1\r\n2\r\n3"), Content("0\r\n1\r\n2\r\n3"),
       Content("1\r\n2\r\n3"), true, Content("0\r\n1\r\n2\r\n3")},
      {"text merged line by line", Content("a\nb\nc\n"), Content("A\nb\nc\n"), Content("a\nb\nC\n"), true,
       Content("A\nb\nC\n")},
      {"deleted on both sides", Content("x\n"), kNone, kNone, true, kNone},
      {"deleted on one side", Content("x\n"), kNone, Content("x\n"), true, kNone},
      {"binary deleted on one side, changed on the other", kBin, kNone, kBin2, false, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ContentMerge got = merge_contents("f.txt", c.base, c.left, c.right);
    EXPECT_EQ(got.clean, c.clean);
    if (c.clean) {
      EXPECT_EQ(got.merged, c.merged);
    }
  }
  // A text conflict keeps its regions; a binary one has none.
  EXPECT_FALSE(merge_contents("f.txt", Content("a\n"), Content("b\n"), Content("c\n")).regions.empty());
  EXPECT_TRUE(merge_contents("f.bin", kBin, kBin2, kBin3).regions.empty());
}

// Both sides add one function at different places: the lines merge without
// conflict, but the file would define it twice. Every convergence that
// merges contents through here sees a conflict with the problem said.
TEST(MergeContents, RefusesALineMergeThatDefinesANameTwice) {
  const std::string load = "def load():\n    pass\n";
  const Content base(load);
  const Content left("def helper(x):\n    return x + 1\n\n\n" + load);
  const Content right(load + "\n\ndef helper(x):\n    return x * 2\n");
  const ContentMerge got = merge_contents("app.py", base, left, right);
  EXPECT_FALSE(got.clean);
  EXPECT_TRUE(got.regions.empty());
  EXPECT_EQ(got.problem,
            "both sides add a definition of 'helper', which the merged file would hold 2 times; keep one by hand");
  // The same lines in a file of no language merge; so do two names.
  EXPECT_TRUE(merge_contents("notes.txt", base, left, right).clean);
  const Content other(load + "\n\ndef save(x):\n    return x\n");
  const ContentMerge two = merge_contents("app.py", base, left, other);
  EXPECT_TRUE(two.clean);
  EXPECT_TRUE(two.problem.empty());
}

TEST(MergeContents, TextShownAndOfferedAndSealedBytesTakenBack) {
  EXPECT_EQ(shown_text("a\r\nb"), "a\r\nb");
  EXPECT_EQ(shown_text(*kBin), text::utf8_lossy(*kBin));
  EXPECT_EQ(offered_text(kNone), "");
  EXPECT_EQ(offered_text(Content("t\n")), "t\n");
  EXPECT_EQ(offered_text(kBin), std::nullopt);

  // The shown text of a sealed binary version is written as its bytes;
  // any other text, and text versions, stay as given.
  const std::vector<const Content*> tips = {&kBin2, &kBin};
  EXPECT_EQ(sealed_bytes(text::utf8_lossy(*kBin), tips), *kBin);
  EXPECT_EQ(sealed_bytes(text::utf8_lossy(*kBin2), tips), *kBin2);
  EXPECT_EQ(sealed_bytes("edited\n", tips), "edited\n");
  const Content text = Content("plain\n");
  EXPECT_EQ(sealed_bytes("plain\n", {&text, &kNone}), "plain\n");
}

}  // namespace
}  // namespace zorv
