// Following a definition one side moved while the other edited it.

#include "core/convergence/moves.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorv {
namespace {

const std::string kBase = "import os\n\n\ndef a():\n    return 1\n\n\ndef b(x):\n    y = x\n    return y\n\n\ndef c():\n    return 3\n";
// b moved to the end: the line diff reads it as c moved up.
const std::string kMoved = "import os\n\n\ndef a():\n    return 1\n\n\ndef c():\n    return 3\n\n\ndef b(x):\n    y = x\n    return y\n";

std::string with(std::string text, const std::string& old, const std::string& now) {
  text.replace(text.find(old), old.size(), now);
  return text;
}

TEST(Moves, TheEditGoesWithTheMovedDefinition) {
  struct Case {
    const char* name;
    std::string left, right, expected;
  };
  const std::vector<Case> cases = {
      {"line added at its end", kMoved, with(kBase, "    return y\n", "    return y\n    print(y)\n"),
       with(kMoved, "    return y\n", "    return y\n    print(y)\n")},
      {"line edited inside", kMoved, with(kBase, "    y = x\n", "    y = x * 2\n"), with(kMoved, "    y = x\n", "    y = x * 2\n")},
      {"renamed", kMoved, with(kBase, "def b(x):", "def bee(x):"), with(kMoved, "def b(x):", "def bee(x):")},
      {"moved beside other edits", with(kMoved, "import os\n", "import os\nimport re\n"),
       with(kBase, "    y = x\n", "    y = x * 2\n"),
       with(with(kMoved, "import os\n", "import os\nimport re\n"), "    y = x\n", "    y = x * 2\n")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_following_move(kBase, c.left, c.right), c.expected) << c.name;
    EXPECT_EQ(merge_following_move(kBase, c.right, c.left), c.expected) << c.name << " (swapped)";
  }
}

// A decorated definition moves with its decorators, and an edit of one of
// them goes with it too.
TEST(Moves, TheDecoratorsMoveWithTheDefinition) {
  const std::string base = "@app.get(\"/a\")\ndef a():\n    return 1\n\n\ndef b():\n    return 2\n";
  const std::string moved = "def b():\n    return 2\n\n\n@app.get(\"/a\")\ndef a():\n    return 1\n";
  for (const auto& [old, now] : std::vector<std::pair<std::string, std::string>>{
           {"    return 1\n", "    return 11\n"}, {"@app.get(\"/a\")", "@app.get(\"/aa\")"}}) {
    EXPECT_EQ(merge_following_move(base, moved, with(base, old, now)), with(moved, old, now)) << now;
    EXPECT_EQ(merge_following_move(base, with(base, old, now), moved), with(moved, old, now)) << now;
  }
}

TEST(Moves, NoMoveToFollow) {
  const std::string edited = with(kBase, "    y = x\n", "    y = x * 2\n");
  const std::vector<std::pair<const char*, std::string>> lefts = {
      // copied, not moved: the edit may belong to either copy
      {"copied", kBase + "\n\ndef b(x):\n    y = x\n    return y\n"},
      // moved and changed: not the definition the other side edited
      {"moved and edited", with(kMoved, "    return y\n", "    return -y\n")},
  };
  for (const auto& [name, left] : lefts) EXPECT_EQ(merge_following_move(kBase, left, edited), std::nullopt) << name;
  // Lines the mover writes on from the definition could be its own edit
  // of it; a definition of one line has no body to tell it by.
  EXPECT_EQ(merge_following_move(kBase, with(kMoved, "    return y\n", "    return y\n    log(y)\n"), edited), std::nullopt);
  EXPECT_EQ(merge_following_move("t = 1\ngo()\n", "t = 3\ngo()\n", "t = 1\nt = 2\ngo()\n"), std::nullopt);
  // The other side also edits elsewhere, or adds a definition beside it.
  EXPECT_EQ(merge_following_move(kBase, kMoved, with(edited, "    return 1\n", "    return 0\n")), std::nullopt);
  EXPECT_EQ(merge_following_move(kBase, kMoved, with(kBase, "    return y\n", "    return y\n\n\ndef d():\n    pass\n")),
            std::nullopt);
}

}  // namespace
}  // namespace zorv
