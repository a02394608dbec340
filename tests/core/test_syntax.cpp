// The grammar check behind the line-based analyzers: a text parsed by the
// tree-sitter grammar of its path, and a merged text that does not parse
// although its base and both sides do refused as a merge.

#include "core/convergence/syntax.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/convergence/diff3.hpp"
#include "core/convergence/pipeline.hpp"
#include "core/convergence/rule_resolver.hpp"
#include "core/convergence/verifier.hpp"
#include "core/repo/merge_content.hpp"

namespace zorv {
namespace {

TEST(ParsedText, EachGrammarFindsTheFirstErrorLine) {
  struct Case {
    const char* path;
    std::string_view grammar;
    std::string text;
    std::optional<std::size_t> error_line;  // none: parses clean
  };
  const std::vector<Case> cases = {
      {"a.py", "python", "if a:\n    x = 1\nelse:\n    x = 2\n", std::nullopt},
      {"a.pyi", "python", "def f(x: int) -> int: ...\n", std::nullopt},
      {"a.go", "go", "package a\n\nfunc f() int {\n\treturn 1\n}\n", std::nullopt},
      {"a.go", "go", "package a\n\nfunc f() int {\n\treturn 1 +\n}\n", 4},
      {"a.rs", "rust", "fn f() -> u32 {\n    1\n}\n", std::nullopt},
      {"a.rs", "rust", "fn f() -> u32 {\n    let x = ;\n    x\n}\n", 2},
      {"a.js", "javascript", "const f = (a) => <b>{a}</b>;\n", std::nullopt},
      {"a.mjs", "javascript", "export function f() {\n  return 1;\n}\n}\n", 4},
      {"a.ts", "typescript", "interface A {\n  n: number;\n}\nconst a: A = { n: 1 };\n", std::nullopt},
      // A cast in angle brackets is TypeScript, not TSX.
      {"a.ts", "typescript", "const n = <number>x;\n", std::nullopt},
      {"a.tsx", "tsx", "const e = <div>{n}</div>;\n", std::nullopt},
      {"a.tsx", "tsx", "const e = <div>{n}</div>;\nconst f = (: number) => 1;\n", 2},
      {"a.py", "python", "x = f(1,\n", 1},
      // A MISSING node: the parser put in the closing bracket.
      {"a.rs", "rust", "fn f() {\n    g(1;\n}\n", 2},
      // A keyword the grammar would take for a name (an annotated assignment to "else").
      {"a.py", "python", "if a:\n    x = 1\nelse:\n    x = 2\nelse:\n    x = 3\n", 5},
      {"a.py", "python", "print(x)\nexec(y)\nmatch = type = 1\n", std::nullopt},
      // The same at the very end of a text without a final newline, and
      // keywords inside longer names, which are no fault.
      {"a.py", "python", "def f(a):\n    if a:\n        x = 1\n    else:\n        x = 2\n    else:\n        x = 3", 6},
      {"a.py", "python", "this_is = 1\nif_ = classes = 2\nfor x in range(3): pass\n", std::nullopt},
      // A block left with no statement, or with only a comment, which the
      // grammar takes and Python refuses; named at its header's line.
      {"a.py", "python", "def f(a):\n    if a:\n        # later\n    return a\n", 2},
      {"a.py", "python", "x = 1\ntry:\nexcept ValueError:\n    pass\n", 2},
      {"a.py", "python", "class A:\n    def f(self):\n\n\nclass B:\n    pass\n", 2},
      {"a.py", "python", "for x in y:\n    # one\n    # two\n", 1},
      {"a.py", "python", "if a:\n    pass  # kept\nwhile b: c()\nclass C: ...\n", std::nullopt},
      // Deeper down, beside colons of other kinds (a lambda, a dict, a slice).
      {"a.py", "python", "match x:\n    case 1:\n        # none\n    case 2:\n        y = {'a': 2}\n", 2},
      {"a.py", "python", "class A:\n    def f(self):\n        with open(p) as h:\n            # todo\n        return {'a': 1}\n",
       3},
      {"a.py", "python", "def f(a):\n    g = lambda v: v[1:]\n    if a:\n        pass\n    elif b:\n        # gone\n    return g\n",
       5},
      // A keyword argument or a parameter given twice, which Python
      // refuses when it compiles the text.
      {"a.py", "python", "setup(\n    name=\"a\",\n    zip_safe=False,\n    zip_safe=True,\n)\n", 1},
      {"a.py", "python", "x = 1\n\n\ndef f(a, b: int = 1, *, b=2):\n    return a\n", 4},
      {"a.py", "python", "g = lambda a, a: a\n", 1},
      {"a.py", "python", "f(a, a, key=1, other=key)\ndef g(a, *args, **kw):\n    return h(a=1, **kw)\n", std::nullopt},
      // Faults of both kinds in one text: the first line of either.
      {"a.py", "python", "if a:\n    x = 1\nelse:\n    x = 2\nelse:\n    x = 3\ndef g(b, b):\n    return b\n", 5},
      {"a.py", "python", "def g(b, b):\n    return b\nif a:\n    x = 1\nelse:\n    x = 2\nelse:\n    x = 3\n", 1},
      {"a.py", "python", "def f(a):\n    if a:\n        # later\n    return a\nif a:\n    x = 1\nelse:\n    x = 2\nelse:\n    x = 3\n",
       2},
      // Arguments and parameters out of the order Python takes them in, as
      // two sides' additions at one place joined the wrong way round give.
      {"a.py", "python", "gather(\n    a(),\n    return_exceptions=True,\n    b(),\n)\n", 1},
      {"a.py", "python", "x = 1\nf(**kw, *rest)\n", 2},
      {"a.py", "python", "def f(a, b=1, c):\n    return a\n", 1},
      {"a.py", "python", "h = lambda a=1, b: a\n", 1},
      {"a.py", "python", "f(a, *b, c=1, *d, **e)\ng(x=1, *rest)\ndef k(a, b=1, *args, c, d=2, **kw):\n    pass\n",
       std::nullopt},
      // A future import only at the top: after the docstring and comments.
      {"a.py", "python", "import logging\nfrom __future__ import annotations\n", 2},
      {"a.py", "python", "#!/usr/bin/env python3\n\"\"\"Tools.\"\"\"\n# note\nfrom __future__ import annotations\n"
       "from __future__ import division\nimport os\n", std::nullopt},
      // A docstring put below the future imports is no docstring, but no
      // error either (see the loose docstring test).
      {"a.py", "python", "from __future__ import annotations\n\n\"\"\"Tools.\"\"\"\n\nimport os\n", std::nullopt},
      // One try takes "except" or "except*" clauses, not both.
      {"a.py", "python", "try:\n    f()\nexcept* ValueError:\n    pass\nexcept KeyError:\n    pass\n", 5},
      {"a.py", "python", "try:\n    f()\nexcept* ValueError:\n    pass\nexcept* KeyError:\n    pass\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParsedText::grammar_for_path(c.path), c.grammar) << c.path;
    const auto tree = ParsedText::parse(c.path, c.text);
    ASSERT_TRUE(tree) << c.path << ": " << c.text;
    EXPECT_EQ(tree->grammar(), c.grammar);
    EXPECT_EQ(tree->has_error(), c.error_line.has_value()) << c.path << ": " << c.text;
    EXPECT_EQ(tree->first_error_line(), c.error_line) << c.path << ": " << c.text;
  }
  for (const char* path : {"notes.txt", "config.json", "Makefile", "a.c"}) {
    EXPECT_EQ(ParsedText::grammar_for_path(path), "") << path;
    EXPECT_FALSE(ParsedText::parse(path, "x\n")) << path;
  }
}

// The checks of one file merge ask for the same versions again: a text is
// parsed once and its parse shared, per grammar.
TEST(ParsedText, ATextParsedAgainSharesItsParse) {
  const std::string text = "def shared_once():\n    return 1\n";
  const auto first = ParsedText::parse("a.py", text);
  const auto again = ParsedText::parse("b/c.py", std::string(text));
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), again.get());
  const auto other = ParsedText::parse("a.py", text + "\n");
  EXPECT_NE(first.get(), other.get());
  // The same bytes in another grammar are another parse.
  const auto as_rust = ParsedText::parse("a.rs", text);
  ASSERT_TRUE(as_rust);
  EXPECT_NE(first.get(), as_rust.get());
  EXPECT_TRUE(as_rust->has_error());
  EXPECT_FALSE(first->has_error());
}

// The refusal names the failing line by its text and its places in the
// sides' files, never by a line of the merged text nobody sees.
std::string syntax_refusal(const std::string& spot) {
  return "the merged file does not parse at " + spot +
         " although the base and both sides parse; merge the edits there by hand";
}

// Merged texts whose brackets balance and whose names are defined once, so
// that the line-based checks pass them, while the grammar does not.
TEST(SyntaxCheck, AMergedTextThatDoesNotParseIsRefused) {
  const std::string py_base = "if a:\n    x = 1\nelif b:\n    x = 2\n";
  const std::string go_base = "package a\n\nfunc f(a bool) {\n\tif a {\n\t\tx()\n\t}\n}\n";
  const std::string rs_base = "fn f(a: bool) {\n    if a {\n        x();\n    }\n}\n";
  const std::string js_base = "function f(a) {\n  if (a) {\n    x();\n  }\n}\n";
  const std::string ts_base = "function f(a: boolean): void {\n  if (a) {\n    x();\n  }\n}\n";
  struct Case {
    const char* name;
    const char* path;
    std::string base, left, right, merged;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"two else branches for one Python if", "a.py", py_base, py_base + "else:\n    x = 3\n",
       py_base + "else:\n    x = 4\n", py_base + "else:\n    x = 3\nelse:\n    x = 4\n", syntax_refusal("`else:` (left line 5, right line 5)")},
      {"the same else branch kept once", "a.py", py_base, py_base + "else:\n    x = 3\n",
       py_base + "else:\n    x = 3\n", py_base + "else:\n    x = 3\n", ""},
      {"two else blocks for one Go if", "a.go", go_base,
       "package a\n\nfunc f(a bool) {\n\tif a {\n\t\tx()\n\t} else {\n\t\ty()\n\t}\n}\n",
       "package a\n\nfunc f(a bool) {\n\tif a {\n\t\tx()\n\t} else {\n\t\tz()\n\t}\n}\n",
       "package a\n\nfunc f(a bool) {\n\tif a {\n\t\tx()\n\t} else {\n\t\ty()\n\t} else {\n\t\tz()\n\t}\n}\n",
       syntax_refusal("`} else {` (left line 6, right line 6)")},
      {"two else blocks for one Rust if", "a.rs", rs_base,
       "fn f(a: bool) {\n    if a {\n        x();\n    } else {\n        y();\n    }\n}\n",
       "fn f(a: bool) {\n    if a {\n        x();\n    } else {\n        z();\n    }\n}\n",
       "fn f(a: bool) {\n    if a {\n        x();\n    } else {\n        y();\n    } else {\n        z();\n    }\n}\n",
       syntax_refusal("`z();` (right line 5)")},
      {"two else blocks for one JavaScript if", "a.js", js_base,
       "function f(a) {\n  if (a) {\n    x();\n  } else {\n    y();\n  }\n}\n",
       "function f(a) {\n  if (a) {\n    x();\n  } else {\n    z();\n  }\n}\n",
       "function f(a) {\n  if (a) {\n    x();\n  } else {\n    y();\n  } else {\n    z();\n  }\n}\n",
       syntax_refusal("`} else {` (left line 4, right line 4)")},
      {"two else blocks for one TypeScript if", "a.ts", ts_base,
       "function f(a: boolean): void {\n  if (a) {\n    x();\n  } else {\n    y();\n  }\n}\n",
       "function f(a: boolean): void {\n  if (a) {\n    x();\n  } else {\n    z();\n  }\n}\n",
       "function f(a: boolean): void {\n  if (a) {\n    x();\n  } else {\n    y();\n  } else {\n    z();\n  }\n}\n",
       syntax_refusal("`} else {` (left line 4, right line 4)")},
      {"one TypeScript parameter added by each side on its own line", "a.ts",
       "function f(\n  a: boolean,\n): void {}\n", "function f(\n  a: boolean,\n  b: number\n): void {}\n",
       "function f(\n  a: boolean,\n  c: string\n): void {}\n",
       "function f(\n  a: boolean,\n  b: number\n  c: string\n): void {}\n", syntax_refusal("`c: string` (right line 3)")},
      {"a side that does not parse either", "a.py", py_base, py_base + "else:\n    x = 3\nelse:\n",
       py_base + "else:\n    x = 4\n", py_base + "else:\n    x = 3\nelse:\n\nelse:\n    x = 4\n", ""},
      {"a base that does not parse", "a.py", "x = (\n", "x = (\ny = 1\n", "x = (\nz = 2\n",
       "x = (\ny = 1\nz = 2\nelse:\n", ""},
      {"a file no grammar reads", "a.toml", "a = 1\n", "a = 1\nb = 2\n", "a = 1\nc = 3\n", "a = 1\nb = 2 c\n",
       ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(syntax_problem(c.path, c.base, c.left, c.right, c.merged), c.problem) << c.name;
    // Every route that decides a merge is clean asks line_merge_problem.
    EXPECT_EQ(line_merge_problem(c.path, c.base, c.left, c.right, c.merged), c.problem) << c.name;
  }
}

// A long Python text is parsed in parts cut before top-level definitions.
// Whatever the cuts meet (a string or brackets open across a definition
// line, a backslash, a decorator, an else after a blank line, a block left
// with no statement), the parts
// never pass a text whose whole parse fails, and they pass a clean text they
// could cut.
TEST(SyntaxCheck, PartsPassOnlyWhatTheWholeParsePasses) {
  const std::string f = "def f():\n    return 1\n\n";
  const std::vector<std::string> texts = {
      f + "def g():\n    return 2\n\nclass C:\n    pass\n\n@d\ndef h():\n    pass\n",
      "x = 1 + \\\n\ndef g():\n    pass\n",
      "x = 1 \\\ndef g():\n    pass\n",
      f + "s = \"\"\"\n\ndef g():\n    pass\n\"\"\"\n",
      f + "s = \"\"\"\n\ndef g():\n    pass\n",
      f + "s = '''\n\ndef g(:\n'''\n\ndef k():\n    pass\n",
      f + "x = (\n\ndef g():\n    pass\n)\n",
      f + "@d\n\ndef g():\n    pass\n",
      "if a:\n    x = 1\n\nelse:\n    x = 2\n\n" + f,
      f + "def g():\n    if a:\n        pass\n    else:\n        pass\n    else:\n        pass\n\n" + f,
      f + "def g(:\n    pass\n\n" + f,
      f + "else = 1\n\n" + f,
      f + "async def g():\n    await x\n\nclass D(\n\nclass E:\n    pass\n",
      f + "def g():\n    if a:\n        # gone\n\n" + f,
      f + "def g():\n    for x in y:\n\n" + f + f,
      f + "from __future__ import annotations\n\n" + f,
      // The lines a cut may stand before beyond definitions: imports and
      // assignments, after a string or brackets left open, a backslash, a
      // decorator with a comment under it, or with the fault in the last part.
      f + "s = \"\"\"\nimport os\nx = 1\n" + f,
      f + "x = [\nimport os\n]\n" + f,
      f + "y = f(1,\nz = 2\n" + f,
      f + "x = 1 + \\\nimport os\n",
      f + "@d\n# note\nx = 1\n" + f,
      f + "@d(\n    1,\n)\nfrom a import b\n" + f,
      f + "x = 1\nelse:\n    pass\n" + f,
      f + "x = 1\nimport os\n" + f + "def g(:\n    pass\n",
      f + "import os\nx == 1\n" + f + "y = (\n",
  };
  for (const std::string& text : texts) {
    const auto whole = ParsedText::parse("a.py", text);
    ASSERT_TRUE(whole) << text;
    for (std::size_t part : {std::size_t{1}, std::size_t{8}, std::size_t{40}}) {
      if (whole->has_error()) {
        EXPECT_FALSE(parses_clean_in_parts("python", text, part)) << part << "\n" << text;
      }
    }
  }
  EXPECT_TRUE(parses_clean_in_parts("python", texts[0], 1));
  EXPECT_FALSE(parses_clean_in_parts("go", "package a\n\nfunc f() {}\n\nfunc g() {}\n", 1));
  // Clean texts cut before each kind of line a part may start with pass
  // part by part: a cut stands between whole statements.
  for (const std::string& text :
       {f + "import os\nfrom a import (\n    b,\n)\nx = 1\nname: int = 2\n@d\nclass C:\n    pass\n",
        "# notes\n\"\"\"The module.\"\"\"\nfrom __future__ import annotations\nimport os\n" + f,
        f + "s = \"\"\"\nimport os\n\"\"\"\nt = '''\nx = 1\n'''\ny = [\n    1,\n]\nasync def g():\n    pass\n"}) {
    ASSERT_FALSE(ParsedText::parse("a.py", text)->has_error()) << text;
    EXPECT_TRUE(parses_clean_in_parts("python", text, 1)) << text;
  }
}

// A docstring below the future imports is refused only where the merge put
// it there; a file whose versions all have it keeps the grammar's say over
// its real faults.
TEST(SyntaxCheck, ALooseDocstringIsRefusedOnlyWhereTheMergeMadeIt) {
  const std::string future = "from __future__ import annotations\n", doc = "\"\"\"Helpers.\"\"\"\n";
  const auto loose = ParsedText::parse("m.py", future + doc + "a = 1\n");
  ASSERT_TRUE(loose);
  EXPECT_FALSE(loose->has_error());
  EXPECT_EQ(loose->loose_docstring_line(), 2u);
  EXPECT_EQ(ParsedText::parse("m.py", doc + future + "a = 1\n")->loose_docstring_line(), std::nullopt);
  // Every version has it: an indentation fault the merge made is found.
  const std::string head = future + doc + "\na = 1\nif a:\n";
  const std::string base = head + "    x = 1\n    # note\n    y = 2\nz = 3\n";
  const std::string left = head + "    # note\n    y = 2\nz = 3\n";
  const std::string right = head + "    x = 1\n    # note\nz = 3\n";
  EXPECT_NE(syntax_problem("m.py", base, left, right, head + "    # note\nz = 3\n"), "");
  EXPECT_EQ(syntax_problem("m.py", base, left, right, head + "    y = 3\nz = 3\n"), "");
  // Made by the merge: refused; held by a version: its own.
  const std::string body = "\nimport os\n";
  EXPECT_NE(syntax_problem("m.py", body, future + body, doc + body, future + doc + body), "");
  EXPECT_EQ(syntax_problem("m.py", future + doc + body, future + doc + body + "a = 1\n", future + doc + "b = 2\n" + body,
                           future + doc + "b = 2\n" + body + "a = 1\n"),
            "");
}

// A long merged text's parts that one of its versions holds as they are are
// not parsed again: they parse when that version does, and a version that
// does not parse leaves the merge without a say from the grammar anyway.
// What the parts leave (where the sides' edits meet) is parsed, and a fault
// there is named as the whole parse names it.
TEST(SyntaxCheck, ALongMergedTextParsesOnlyThePartsNoVersionHolds) {
  std::string base;
  for (int k = 0; base.size() < 400 * 1024; ++k)
    base += "def function_" + std::to_string(k) + "(a):\n    total = a * " + std::to_string(k % 13) +
            "\n    return total\n\n";
  const auto replaced = [&](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string near = "def function_100(a):\n", far = "def function_7000(a):\n";
  const std::string left = replaced(base, near, near + "    a += 1\n");
  const std::string right = replaced(base, far, far + "    a -= 1\n");
  const std::string merged = replaced(left, far, far + "    a -= 1\n");
  EXPECT_EQ(syntax_problem("m.py", base, left, right, merged), "");
  // A fault far from both sides' edits, which no version holds: found.
  const std::string mid = "def function_3000(a):\n";
  const std::string broken = replaced(merged, mid, mid + "    else:\n");
  EXPECT_NE(syntax_problem("m.py", base, left, right, broken), "");
  // Both sides' edits meeting in one part: parsed, and refused there.
  const std::string with_if = replaced(base, far, far + "    if a:\n        a = 0\n");
  const std::string branch = far + "    if a:\n        a = 0\n";
  const std::string left_else = replaced(with_if, branch, branch + "    else:\n        a = 2\n");
  const std::string right_else = replaced(with_if, branch, branch + "    else:\n        a = 1\n");
  const std::string doubled = replaced(left_else, branch + "    else:\n        a = 2\n",
                                       branch + "    else:\n        a = 2\n    else:\n        a = 1\n");
  ASSERT_FALSE(ParsedText::parse("m.py", right_else)->has_error());
  EXPECT_NE(syntax_problem("m.py", with_if, left_else, right_else, doubled).find("`else:`"), std::string::npos);
  // A part one version holds which that version's own fault sits in: the
  // versions do not all parse, so the grammar has no say.
  const std::string bad_base = replaced(base, near, near + "    else:\n");
  const std::string bad_left = replaced(bad_base, far, far + "    a += 1\n");
  const std::string twenty = "def function_20(a):\n";
  const std::string bad_right = replaced(bad_base, twenty, twenty + "    a -= 1\n");
  const std::string bad_merged = replaced(bad_left, twenty, twenty + "    a -= 1\n");
  EXPECT_EQ(syntax_problem("m.py", bad_base, bad_left, bad_right, bad_merged), "");
  // A future import starts no part: whether it may stand where it stands
  // depends on what comes before it, and a version's part holding one after
  // another statement holds it late wherever it stands.
  const std::string future = "from __future__ import annotations\n";
  EXPECT_EQ(syntax_problem("m.py", future + base, future + left, future + right, future + merged), "");
  const std::string late = replaced(merged, "def function_5000(a):\n", future + "def function_5000(a):\n");
  EXPECT_NE(syntax_problem("m.py", base, left, right, late), "");
}

// The check of a merged text long enough to be parsed in parts answers as
// the whole parse does: clean, or the failing line named in the sides.
TEST(SyntaxCheck, ALongMergedTextIsCheckedWhole) {
  std::string base;
  for (int k = 0; base.size() < 400 * 1024; ++k)
    base += "def function_" + std::to_string(k) + "(a):\n    if a:\n        return " + std::to_string(k) +
            "\n    return 0\n\n";
  const std::string far = "def function_3000(a):\n    if a:\n        return 3000\n";
  ASSERT_NE(base.find(far), std::string::npos);
  const std::size_t at = base.find(far) + far.size();
  const std::string left_else = "    else:\n        return -1\n";
  const std::string right_else = "    else:\n        return -2\n";
  std::string left = base, right = base, merged = base;
  left.insert(at, left_else);
  right.insert(at, right_else);
  merged.insert(at, left_else + right_else);
  const std::string problem = syntax_problem("m.py", base, left, right, merged);
  EXPECT_NE(problem.find("`else:` (left line"), std::string::npos) << problem;
  std::string clean = left;
  clean.insert(0, "import os\n\n");
  EXPECT_EQ(syntax_problem("m.py", base, left, "import os\n\n" + base, clean), "");
}

// The route without conflict regions: each side adds an else branch to one
// if chain, one before the comments after it and one after them (where
// Python allows it too), so the lines merge without a conflict into a chain
// with two else branches.
TEST(SyntaxCheck, ACleanLineMergeThatDoesNotParseIsNotClean) {
  const std::string chain = "if a:\n    x = 1\nelif b:\n    x = 2\n";
  const std::string notes = "# x is set\n# on every path\n";
  const std::string base = chain + notes + "print(x)\n";
  const std::string left = chain + "else:\n    x = 3\n" + notes + "print(x)\n";
  const std::string right = chain + notes + "else:\n    x = 4\n" + "print(x)\n";
  const MergeOutcome lines = three_way_merge(base, left, right);
  ASSERT_TRUE(lines.merged) << "the case needs a merge without conflict regions";
  ASSERT_FALSE(ParsedText::parse("a.py", right)->has_error());

  const ContentMerge merged = merge_contents("a.py", Content(base), Content(left), Content(right));
  EXPECT_FALSE(merged.clean);
  EXPECT_EQ(merged.problem, syntax_refusal("`else:` (left line 5, right line 7)"));

  PipelineInput in;
  in.file_path = "a.py";
  in.base = base;
  in.left = left;
  in.right = right;
  const PipelineResult r = ConvergencePipeline::with_config(PipelineConfig{}).run(in);
  EXPECT_FALSE(r.success);
  ASSERT_EQ(r.escalations.size(), 1u);
  EXPECT_EQ(r.escalations[0].recommended_action, "Verification failed: " + syntax_refusal("`else:` (left line 5, right line 7)"));
}

// Both sides append a different else branch at the end: the rule-based
// fallback keeps both sides' lines, so the rebuilt file has two else
// branches; it is refused, and the pipeline escalates the region.
TEST(SyntaxCheck, AResolvedMergeThatDoesNotParseIsRefused) {
  const std::string base = "def f(a, b):\n    if a:\n        return 1\n    elif b:\n        return 2\n";
  const std::string left = base + "    else:\n        return 3\n";
  const std::string right = base + "    else:\n        raise ValueError(a)\n";
  const MergeOutcome lines = three_way_merge(base, left, right);
  ASSERT_FALSE(lines.merged);
  const RuleResolutionResult rules = resolve_conflict_regions("a.py", base, left, right, lines.conflicts, "a", "b");
  EXPECT_FALSE(rules.all_resolved) << rules.merged_content;
  ASSERT_FALSE(rules.escalations.empty());
  const auto refusal = std::find_if(rules.escalations.begin(), rules.escalations.end(), [](const auto& e) {
    return e.reason == "Rule-based merge refused: the merged file fails verification: " + syntax_refusal("`else:` (left line 6, right line 6)");
  });
  EXPECT_NE(refusal, rules.escalations.end()) << rules.escalations.back().reason;

  PipelineInput in;
  in.file_path = "a.py";
  in.base = base;
  in.left = left;
  in.right = right;
  const PipelineResult r = ConvergencePipeline::with_config(PipelineConfig{}).run(in);
  EXPECT_FALSE(r.success) << r.merged_content.value_or("");
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

// The parses of one check start from each other's trees; what they answer
// must be what a parse of each text on its own answers. Random line edits
// of small modules in every grammar, sound and broken alike, each decided
// both ways: the check's answer against the fresh parses of the four texts.
TEST(SyntaxCheck, ParsesFromAnotherVersionsTreeAnswerAsFreshParses) {
  struct Source {
    const char* path;
    std::vector<std::string> lines;
    std::vector<std::string> extra;  // lines an edit may put in, some of them breaking the code
  };
  const std::vector<Source> sources = {
      {"m.py",
       {"import os", "", "class Box:", "    def __init__(self, v):", "        self.v = v", "",
        "    def get(self):", "        if self.v:", "            return self.v", "        else:",
        "            return None", "", "def load(path):", "    with open(path) as f:", "        return f.read()",
        "", "DATA = [1, 2, 3]"},
       {"else:", "    x = 1", "def extra():", "        pass", "elif v:", "y = (1,", ")", "    return 2", "try:",
        "        else:\n            return 0", "else:\n    pass", "def extra():\n    pass", "try:\n    x = 1"}},
      {"m.go",
       {"package m", "", "import \"fmt\"", "", "type Box struct {", "\tv int", "}", "", "func (b Box) Get() int {",
        "\tif b.v > 0 {", "\t\treturn b.v", "\t}", "\treturn 0", "}", "", "func Show() {", "\tfmt.Println(1)", "}"},
       {"}", "{", "\tx := 1", "func Extra() {", "\treturn", "var y = 2", "\tif x {", "type T int", "\t} else {\n\t\treturn 1",
        "\t} else {"}},
      {"m.rs",
       {"use std::fmt;", "", "pub struct Boxed {", "    v: u32,", "}", "", "impl Boxed {", "    pub fn get(&self) -> u32 {",
        "        if self.v > 0 {", "            self.v", "        } else {", "            0", "        }", "    }", "}",
        "", "fn show() {", "    println!(\"{}\", 1);", "}"},
       {"}", "{", "    let x = 1;", "fn extra() {", "    x", "const Y: u32 = 2;", "    } else {", "#[test]",
        "        } else {\n            1"}},
      {"m.js",
       {"const fs = require('fs');", "", "class Box {", "  constructor(v) {", "    this.v = v;", "  }", "  get() {",
        "    if (this.v) {", "      return this.v;", "    }", "    return null;", "  }", "}", "", "function load(p) {",
        "  return fs.readFileSync(p);", "}", "module.exports = { Box, load };"},
       {"}", "{", "  let x = 1;", "function extra() {", "  return 2;", "const y = [1,", "];", "  } else {",
        "    } else {\n      return 1;"}},
      {"m.ts",
       {"import { a } from './a';", "", "interface Shape {", "  area(): number;", "}", "", "export class Box implements Shape {",
        "  constructor(private v: number) {}", "  area(): number {", "    if (this.v > 0) {", "      return this.v;", "    }",
        "    return 0;", "  }", "}", "", "export function load(p: string): string {", "  return a(p);", "}"},
       {"}", "{", "  let x: number = 1;", "function extra(): void {", "  return;", "type T = {", "};", "  } else {",
        "    } else {\n      return 1;"}},
      {"m.tsx",
       {"import React from 'react';", "", "export function View(p: { n: number }) {", "  if (p.n > 0) {",
        "    return <div>{p.n}</div>;", "  }", "  return <span />;", "}"},
       {"}", "{", "  return <b>{x}</b>;", "const y = (", ");", "  } else {", "  } else {\n    return null;"}},
  };
  std::mt19937 random(20261217);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  // A version: the base with one to three line edits.
  const auto edited = [&](const Source& s, std::vector<std::string> lines) {
    for (std::size_t n = 1 + pick(3); n > 0; --n) {
      const std::size_t at = pick(lines.size());
      switch (pick(4)) {
        case 0: lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 1: lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), s.extra[pick(s.extra.size())]); break;
        case 2: lines[at] = s.extra[pick(s.extra.size())]; break;
        default: lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), lines[pick(lines.size())]); break;
      }
      if (lines.empty()) lines.push_back(s.lines.front());
    }
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
  };
  // Answers are kept for the last few texts: enough others parsed, none of
  // these is among them.
  auto forget = [n = 0]() mutable {
    for (int k = 0; k < 16; ++k) (void)ParsedText::parse("forget.py", "x = " + std::to_string(n++) + "\n");
  };
  std::size_t refused = 0, inputs_broken = 0;
  for (const Source& s : sources) {
    for (int round = 0; round < 60; ++round) {
      std::string base;
      for (const auto& l : s.lines) base += l + "\n";
      if (round % 3 == 0) base = edited(s, s.lines);  // a base that may not parse either
      // Sides that parse, where the merge alone can break the code.
      const auto side = [&] {
        std::string text = edited(s, s.lines);
        for (int tries = 0; round % 2 == 1 && tries < 200 && ParsedText::parse(s.path, text)->has_error(); ++tries)
          text = edited(s, s.lines);
        return text;
      };
      const std::string left = side();
      const std::string right = side();
      const MergeOutcome lines = three_way_merge(base, left, right);
      // A merge that is clean line by line, else one side's text with the
      // other side's edits put on top as rebuilt by the fallback.
      const std::string merged = lines.merged ? *lines.merged
                                              : rebuild_with_resolutions(base, left, right, lines.conflicts, {});
      forget();
      const std::string problem = syntax_problem(s.path, base, left, right, merged);
      // What the check parsed is kept now: read its answers back.
      const std::vector<const std::string*> texts = {&base, &left, &right, &merged};
      std::vector<std::optional<std::size_t>> checked;
      for (const std::string* t : texts)
        checked.push_back(ParsedText::parse(s.path, *t)->first_error_line());
      forget();
      std::vector<std::optional<std::size_t>> fresh;
      for (const std::string* t : texts)
        fresh.push_back(ParsedText::parse(s.path, *t)->first_error_line());
      EXPECT_EQ(checked, fresh) << s.path << "\n--- base\n" << base << "--- left\n" << left << "--- right\n" << right;
      const bool refuse = merged != base && merged != left && merged != right && fresh[3] && !fresh[0] && !fresh[1] &&
                          !fresh[2];
      EXPECT_EQ(!problem.empty(), refuse) << s.path << ": " << problem << "\n--- merged\n" << merged;
      refused += refuse;
      inputs_broken += fresh[0] || fresh[1] || fresh[2];
    }
  }
  // The edits reach both answers.
  EXPECT_GE(refused, 3u);
  EXPECT_GT(inputs_broken, 50u);
}

}  // namespace
}  // namespace zorv
