/*
 * Checks what post_convergence_validation reports for merged files on disk. A test writes the
 * merged text below a temporary directory, names it in a decision built by validated_decision, and
 * passes the left and right texts as maps keyed by the same relative path. Findings are strings
 * compared whole, so wording, numbers and order are all fixed here. The file has to be written
 * before the call, because a path that names no file gives no findings.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/repo/validation.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::TempDir;
using zorv::testing::write_text;
using FileTexts = std::map<std::string, std::string>;

// The spec ids choose which texts are judged for lost lines. With the default empty list no
// NO_LOSS finding is expected, so the bracket and import tests can compare the full result.
FileDecision validated_decision(std::string path, std::vector<std::string> alternative_specs = {}) {
  FileDecision d;
  d.path = std::move(path);
  d.decision = "escalated";
  for (auto& spec : alternative_specs) d.alternatives.push_back({std::move(spec), 0, "reason"});
  return d;
}

// "l0\nl1\n...": n distinct lines.
std::string numbered(int n, std::string_view prefix = "line ") {
  // Every line ends in a newline, the last one too. A different prefix gives a text that shares no
  // line with the default one, which shows which map a finding was counted from.
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(prefix) + std::to_string(i) + "\n";
  return s;
}

std::string orphan(std::string_view path, std::string_view module) {
  return "IMPORT_ORPHAN: " + std::string(path) + ": imports '" + std::string(module) +
         "' but no matching file found — may be orphaned after merge";
}

TEST(ValidationTest, DeletedMergedFileGivesNothing) {
  TempDir dir;
  // gone.py is in both maps but is not written to dir. A merged file that kept none of the ten
  // lines would be reported, so this separates a missing file from a bad merge.
  const FileTexts left = {{"gone.py", numbered(10)}};
  const auto findings = post_convergence_validation(
      dir.path(), {validated_decision("gone.py", {"accumulated", "spec-b"})}, left, left);
  EXPECT_TRUE(findings.empty());
  EXPECT_TRUE(post_convergence_validation(dir.path(), {}, {}, {}).empty());
}

TEST(ValidationTest, NoLoss) {
  struct Case {
    std::string name;
    std::string spec;
    // nullopt leaves lib.txt out of that map, which is not the same as an empty text there.
    std::optional<std::string> left, right;
    std::string merged;
    std::string base_spec;
    std::optional<std::string> want;  // "<lines> <percent>"
  };
  const std::string ten = numbered(10);
  const std::string indented = "    a\n    b\n    c\n    d\n";
  const std::string acc = "accumulated";
  // A text needs more than three non-blank lines to be judged; 20% kept is reported, 30% is not.
  // Percentages round half to even: 1 of 8 is 12.5 and prints 12, 3 of 40 is 7.5 and prints 8. A
  // line is kept if it occurs anywhere in the merged text with its indentation, so "x    ay    b"
  // keeps two of four. Carriage returns are dropped first, or "a" and "d" would not match in the
  // CRLF case.
  const std::vector<Case> cases = {
      {"2 of 10", acc, ten, {}, "line 0\nline 1\n", "", "10 20"},
      {"3 of 10 is enough", acc, ten, {}, "line 0\nline 1\nline 2\n", "", {}},
      {"3 lines never judged", acc, numbered(3), {}, "", "", {}},
      {"blank lines do not count", acc, "a\n\n  \n\t\nb\nc\n", {}, "", "", {}},
      {"4 lines none kept", acc, "a\n\nb\nc\nd", {}, "x", "", "4 0"},
      {"12.5 to even", acc, numbered(8), {}, "line 0", "", "8 12"},
      {"7.5 to even", acc, numbered(40), {}, "line 0\nline 1\nline 2\n", "", "40 8"},
      {"indentation is kept", acc, indented, {}, "a\nb\nc\nd\n", "", "4 0"},
      {"substring anywhere", acc, indented, {}, "x    ay    b\n", "", {}},
      {"CRLF lines", acc, "a\r\nb\r\nc\r\nd\r", {}, "a\nd", "", {}},
      {"spec id: right map", "spec-b", ten, numbered(10, "right "), "line 0\n", "", "10 0"},
      {"spec id absent", "spec-b", ten, {}, "", "", {}},
      {"accumulated absent", acc, {}, ten, "", "", {}},
      {"base spec: left map", "base", numbered(10, "left "), ten, "line 0\n", "base", "10 0"},
      {"base spec not named", "base", numbered(10, "left "), ten, "line 0\n", "", "10 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "lib.txt", c.merged);
    FileTexts left, right;
    if (c.left) left["lib.txt"] = *c.left;
    if (c.right) right["lib.txt"] = *c.right;
    const auto findings = post_convergence_validation(dir.path(), {validated_decision("lib.txt", {c.spec})},
                                                      left, right, c.base_spec);
    if (!c.want) {
      EXPECT_TRUE(findings.empty()) << (findings.empty() ? "" : findings[0]);
      continue;
    }
    const auto space = c.want->find(' ');
    EXPECT_EQ(findings,
              std::vector<std::string>{"NO_LOSS: lib.txt: spec '" + c.spec + "' contributed " +
                                       c.want->substr(0, space) + " significant lines but only " +
                                       c.want->substr(space + 1) + "% appear in merged result"});
  }
}

TEST(ValidationTest, BracketBalance) {
  struct Case {
    std::string merged;
    std::optional<std::string> left, right;
    bool finding;
  };
  // The reported text has two openers and one closer. One input that was already unbalanced, on
  // either side, is enough to silence the finding.
  const std::vector<Case> cases = {
      {"((\n)", "()", {}, true},
      {"((\n)", "(()", {}, false},  // the left side was already unbalanced
      {"((\n)", "()", "[", false},
      {"((\n)", {}, {}, true},  // absent inputs count as balanced
      {"((\n)", "", "{}", true},
      {"([{}])", "(", "(", false},  // a balanced merge is never reported
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.merged + " / " + c.left.value_or("-") + " / " + c.right.value_or("-"));
    TempDir dir;
    write_text(dir / "app.py", c.merged);
    FileTexts left, right;
    if (c.left) left["app.py"] = *c.left;
    if (c.right) right["app.py"] = *c.right;
    const auto findings =
        post_convergence_validation(dir.path(), {validated_decision("app.py")}, left, right);
    if (c.finding) {
      EXPECT_EQ(findings,
                std::vector<std::string>{"BRACKET_BALANCE: app.py: merged file has unbalanced "
                                         "brackets (opens=2, closes=1) but both inputs were "
                                         "balanced"});
    } else {
      EXPECT_TRUE(findings.empty());
    }
  }
}

TEST(ValidationTest, ImportsThatAreNeverReported) {
  TempDir dir;
  // These lines escape for different reasons: os, typing and collections are standard modules, two
  // imports are relative, a.b is dotted, "import missing" has no from, and the last line has no
  // import clause.
  write_text(dir / "app.py",
             "from os import path\nfrom . import x\nfrom .models import Y\nfrom a.b import c\n"
             "from typing import List\n    from collections import deque\nimport missing\n"
             "from nowhere_import\n");
  write_text(dir / "app.js", "import x from 'nowhere';\n");
  write_text(dir / "app.rs", "from nowhere import x\n");
  write_text(dir / "py", "from nowhere import x\n");
  EXPECT_TRUE(post_convergence_validation(
                  dir.path(),
                  {validated_decision("app.py"), validated_decision("app.js"), validated_decision("app.rs"), validated_decision("py")}, {},
                  {})
                  .empty());
}

TEST(ValidationTest, LocalModules) {
  // One of these is enough for utils to count as local: the module file or the package's
  // __init__.py, at the root or beside src/app.py.
  const std::vector<std::string> locations = {"utils.py", "utils/__init__.py", "src/utils.py",
                                              "src/utils/__init__.py", "utils/__init__.py/"};
  for (const auto& location : locations) {
    SCOPED_TRACE(location);
    TempDir dir;
    write_text(dir / "src/app.py", "from utils import f\n");
    if (location.ends_with("/")) {
      std::filesystem::create_directories(dir / location);  // a directory counts too
    } else {
      write_text(dir / location, "");
    }
    EXPECT_TRUE(post_convergence_validation(dir.path(), {validated_decision("src/app.py")}, {}, {}).empty());
  }

  TempDir dir;
  // Extra spaces do not hide an import, and case matters: Typing is reported although typing is a
  // known module.
  write_text(dir / "src/app.py", "from utils import f\n  from  Typing  import X\n");
  write_text(dir / "other/utils.py", "");  // not beside the importing file
  write_text(dir / "m.ts", "from utils import f\n");
  write_text(dir / ".py", "from utils import f\n");
  EXPECT_EQ(post_convergence_validation(
                dir.path(), {validated_decision("src/app.py"), validated_decision("m.ts"), validated_decision(".py")}, {}, {}),
            (std::vector<std::string>{orphan("src/app.py", "utils"), orphan("src/app.py", "Typing"),
                                      orphan("m.ts", "utils"), orphan(".py", "utils")}));
}

TEST(ValidationTest, DeclaredDependencies) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> manifests;
    std::vector<std::string> declared, undeclared;  // module names
  };
  // Names from requirements.txt and pyproject.toml are lowercased and their hyphens become
  // underscores, while the import stays as written: PyYAML declares pyyaml, so "from PyYAML" is an
  // orphan. In pyproject.toml a key of two or more letters counts as well, hence name but not x.
  // package.json names keep case and hyphens, and a scoped name gives the part after its first
  // slash, so @s/deep/er declares deep. A list in place of an object is skipped, and malformed
  // JSON declares nothing.
  const std::vector<Case> cases = {
      {"requirements",
       {{"requirements.txt",
         "requests>=2.0\nPyYAML\n  my-lib ; python_version > '3'\n# commented\n-r other\n--flag\n"
         "Ünïcode_pkg==1\n"}},
       {"requests", "pyyaml", "my_lib", "ünïcode_pkg"},
       {"yaml", "my-lib", "PyYAML", "commented", "r", "other", "flag"}},
      {"requirements case",
       {{"requirements.txt", "Requests==2.31\r\n"}},
       {"requests"},
       {"Requests"}},
      {"pyproject",
       {{"pyproject.toml",
         "[project]\nname = \"demo\"\nx = 1\ndependencies = [\n  \"flask>=2\",\n  'Django',\n]\n"
         "- \"my-tool\"\n9lives = 1\n\"ab\"\n[tool.ruff]\n"}},
       {"name", "dependencies", "flask", "django", "my_tool", "ab"},
       {"x", "project", "Django", "demo", "9lives", "tool"}},
      {"package.json",
       {{"package.json",
         R"({"dependencies": {"my-lib": "1", "@scope/pkg": "2", "@bare": "3", "@s/deep/er": "4"},
             "devDependencies": {"Upper": "1"}, "peerDependencies": {"peer": "1"}})"}},
       {"my-lib", "pkg", "@bare", "deep", "Upper"},
       {"my_lib", "scope", "upper", "peer", "er"}},
      {"package.json members of the wrong type",
       {{"package.json", R"({"dependencies": ["arr"], "devDependencies": {"dev": 1}})"}},
       {"dev"},
       {"arr"}},
      {"malformed package.json", {{"package.json", R"({"dependencies": {"a": )"}}, {}, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, content] : c.manifests) write_text(dir / name, content);
    std::string merged;
    // Declared modules come first, and want lists just the undeclared ones in their order, so one
    // comparison proves both halves.
    for (const auto& module : c.declared) merged += "from " + module + " import x\n";
    for (const auto& module : c.undeclared) merged += "from " + module + " import x\n";
    write_text(dir / "app.py", merged);
    std::vector<std::string> want;
    for (const auto& module : c.undeclared) want.push_back(orphan("app.py", module));
    EXPECT_EQ(post_convergence_validation(dir.path(), {validated_decision("app.py")}, {}, {}), want);
  }
}

TEST(ValidationTest, FindingOrderAndRepeats) {
  TempDir dir;
  // The open bracket stands between the two imports, yet its finding comes before both: the order
  // is by check, not by line.
  write_text(dir / "a.py", "from zeta import q\n(\nfrom alpha import r\n");
  write_text(dir / "b.txt", "[");
  const FileTexts left = {{"a.py", numbered(5, "left ")}};
  const FileTexts right = {{"a.py", numbered(6, "right ")}};
  const auto findings =
      post_convergence_validation(dir.path(),
                                  {validated_decision("a.py", {"accumulated", "spec-b"}),
                                   validated_decision("missing.py"), validated_decision("b.txt"), validated_decision("a.py")},
                                  left, right);
  const std::string bracket_a =
      "BRACKET_BALANCE: a.py: merged file has unbalanced brackets (opens=1, closes=0) but both "
      "inputs "
      "were balanced";
  // a.py is listed twice, so its bracket and import findings come twice; its second entry names no
  // specs, so the NO_LOSS pair does not. b.txt is in neither map and counts as balanced before the
  // merge.
  EXPECT_EQ(
      findings,
      (std::vector<std::string>{
          "NO_LOSS: a.py: spec 'accumulated' contributed 5 significant lines but only 0% appear "
          "in merged result",
          "NO_LOSS: a.py: spec 'spec-b' contributed 6 significant lines but only 0% appear in "
          "merged result",
          bracket_a, orphan("a.py", "zeta"), orphan("a.py", "alpha"),
          "BRACKET_BALANCE: b.txt: merged file has unbalanced brackets (opens=1, closes=0) but "
          "both inputs were balanced",
          bracket_a, orphan("a.py", "zeta"), orphan("a.py", "alpha")}));
}

}  // namespace
}  // namespace zorv
