/*
 * Pins down the exact text that post_merge_cleanup returns for a given text and path, and the word
 * boundaries that contains_word respects. The path's extension selects the treatment, and a path
 * without one falls back on the import lines in the text. Results are compared as whole strings,
 * so a gained or lost blank line, final newline or carriage return fails a case. Most tests walk a
 * local table with EXPECT_EQ, which lets the remaining rows run after a mismatch. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/convergence/cleanup.hpp"

namespace zorv {
namespace {

TEST(CleanupTest, FilesWithoutImports) {
  // Even with nothing to import, Python gets two blank lines before a top-level def.
  EXPECT_EQ(post_merge_cleanup("x = 1\ndef f():\n    pass\n", "m.py"), "x = 1\n\n\ndef f():\n    pass\n");
  // JavaScript gets no such spacing: the run of three blank lines survives untouched.
  EXPECT_EQ(post_merge_cleanup("let a = 1;\n\n\n\nfunction f() {}\n", "m.js"), "let a = 1;\n\n\n\nfunction f() {}\n");
}

TEST(CleanupTest, RepeatsRemovedPerLanguage) {
  struct Case {
    std::string path, in, want;
  };
  // Only whole repeated statements go. The two imports from 'x' with different names both stay,
  // since script imports are not merged the way Python's are. The Python rows keep one "import os"
  // although nothing uses it.
  const std::vector<Case> cases = {
      {"a.js", "import a from 'x';\nimport a from 'x';\nf(a);\n", "import a from 'x';\nf(a);\n"},
      {"a.js", "import {a} from 'x'\nimport {b} from 'x'\n", "import {a} from 'x'\nimport {b} from 'x'\n"},
      {"a.js", "export default App;\nexport default App;\n", "export default App;\n"},
      {"a.rs", "use std::io;\nuse std::io;\nfn main() {}\n", "use std::io;\nfn main() {}\n"},
      {"a.go", "import \"fmt\"\nimport \"fmt\"\n", "import \"fmt\"\n"},
      {"a.rs", "use a::b;\nuse a::b;", "use a::b;"},  // no final newline added
      // every extension of the languages read, stubs and module forms too
      {"a.py", "import os\nimport os\n", "import os\n"},
      {"stubs/a.pyi", "import os\nimport os\n", "import os\n"},
      {"a.ts", "import a from 'x';\nimport a from 'x';\n", "import a from 'x';\n"},
      {"App.tsx", "import a from 'x';\nimport a from 'x';\n", "import a from 'x';\n"},
      {"App.jsx", "import a from 'x';\nimport a from 'x';\n", "import a from 'x';\n"},
      {"a.mjs", "import a from 'x';\nimport a from 'x';\n", "import a from 'x';\n"},
      {"a.cjs", "const a = require('x');\nconst a = require('x');\n", "const a = require('x');\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(post_merge_cleanup(c.in, c.path), c.want) << c.path << ": " << c.in;
}

TEST(CleanupTest, OtherTextAndReexportsAreKept) {
  struct Case {
    // One text serves as both input and expected result, so a row can only state that nothing
    // changes.
    std::string path, text;
  };
  // Several rows would change if handled as ordinary Python: the three ".io" imports would fold
  // into one line and their unused names would be dropped. A module holding only a docstring,
  // comments and imports, or one that lists its names in __all__, must keep them for its callers.
  const std::vector<Case> cases = {
      // import-like lines in files of no language whose imports are read
      {"env.sh", "export A=1\nexport A=1\n"},
      {"bin/setup", "export A=1\nrun\nexport A=1\n"},
      {"README.md", "export the tables first.\n\nexport the tables first.\n"},
      {"a.txt", "import os\nimport os\n"},
      {"A.PY", "import os\nimport os\n"},  // extensions compare as bytes
      // modules that exist to re-export what they import
      {"compat.py", "from new.place import thing\n"},
      {"compat.py", "\"\"\"Old import path.\n\nKept for callers.\n\"\"\"\n# moved\nfrom new.place import thing, other\n"},
      {"compat.py", "\"\"\"Kept for old callers.\"\"\"\nfrom .io import load\nfrom .io import save\nfrom .io import dump\n"},
      {"api.py", "from .impl import run, stop\n\n__all__ = [\n    \"run\",\n    \"stop\",\n]\n"},
      // one module under two sets of attributes: each is its own item
      {"lib.rs", "#[cfg(ffi)]\n#[path = \"ffi_avx2.rs\"]\nmod avx2;\n#[cfg(rust)]\n#[path = \"rust_avx2.rs\"]\nmod avx2;\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(post_merge_cleanup(c.text, c.path), c.text) << c.path << ": " << c.text;
}

TEST(CleanupTest, DecoratorsStayAttached) {
  struct Case {
    std::string in, want;
  };
  // The two blank lines go above the first decorator, never between a decorator and its def or
  // class, even when the decorator's arguments span lines. Spacing that is already right is not
  // doubled, and an indented decorator inside a class gets none.
  const std::vector<Case> cases = {
      {"import os\nx = os.sep\n@dec\ndef f():\n    pass\n", "import os\nx = os.sep\n\n\n@dec\ndef f():\n    pass\n"},
      {"x = 1\n@a\n@b(1)\nclass C:\n    pass\n", "x = 1\n\n\n@a\n@b(1)\nclass C:\n    pass\n"},
      {"x = 1\n@route(\n    \"/x\",\n)\ndef f():\n    pass\n", "x = 1\n\n\n@route(\n    \"/x\",\n)\ndef f():\n    pass\n"},
      {"@dec\ndef f():\n    pass\n\n\n@dec\ndef g():\n    pass\n", "@dec\ndef f():\n    pass\n\n\n@dec\ndef g():\n    pass\n"},
      {"class C:\n    @property\n    def p(self):\n        return 1\n", "class C:\n    @property\n    def p(self):\n        return 1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(post_merge_cleanup(c.in, "m.py"), c.want) << c.in;
}

TEST(CleanupTest, PythonFoldsAndDropsUnused) {
  // The later statement's names join the first statement for that module, and the later line
  // disappears. The import of os in between keeps its place.
  EXPECT_EQ(post_merge_cleanup("from x import a\nimport os\nfrom x import b\n\nprint(a, b, os)\n", "m.py"),
            "from x import a, b\nimport os\n\nprint(a, b, os)\n");
  // Folding and dropping combine: b is unused, so only a is left.
  EXPECT_EQ(post_merge_cleanup("from x import a\nfrom x import b\n\nprint(a)\n", "m.py"), "from x import a\n\nprint(a)\n");
  // A "from" import goes entirely once its last name is unused, while a plain "import os" stays
  // though os is never used.
  EXPECT_EQ(post_merge_cleanup("from typing import List\nimport os\nx = 1\n", "m.py"), "import os\nx = 1\n");
  // With an alias, the name that must appear in the code is b, not a.
  EXPECT_EQ(post_merge_cleanup("from x import a as b\nb()\n", "m.py"), "from x import a as b\nb()\n");
  EXPECT_EQ(post_merge_cleanup("from x import a, c\nimport os\nimport os\na()\n", "m.py"),
            "from x import a\nimport os\na()\n");
  // No extension: a Python "from" import decides the treatment.
  EXPECT_EQ(post_merge_cleanup("from x import a\nfrom y import b\nb()\n", "script"), "from y import b\nb()\n");
  // A "use" line comes first here, so the Python rules do not apply and the unused a stays.
  EXPECT_EQ(post_merge_cleanup("use a::b;\nfrom x import a\n", "script"), "use a::b;\nfrom x import a\n");
}

TEST(CleanupTest, StatementsTheRulesCannotReadAreKept) {
  // A parenthesised import over several lines stays whole.
  const std::string multi = "from m import (\n    a,\n    b,\n)\nfrom m import (\n    c,\n)\n\nprint(a, b, c)\n";
  EXPECT_EQ(post_merge_cleanup(multi, "m.py"), multi);
  const std::string js = "import {\n  a,\n} from 'x';\nimport {\n  b,\n} from 'y';\nf(a, b);\n";
  EXPECT_EQ(post_merge_cleanup(js, "m.ts"), js);
  // Imports in a function body are not folded into, or dropped against,
  // top-level ones.
  const std::string nested = "import os\n\n\ndef f():\n    import os\n    from x import y\n    return y, os\n";
  EXPECT_EQ(post_merge_cleanup(nested, "m.py"), nested);
  // Imports that act without being named, and lines with a comment.
  const std::string future = "from __future__ import annotations\nfrom x import a  # noqa: F401\nx = 1\n";
  EXPECT_EQ(post_merge_cleanup(future, "m.py"), future);
  // A package's initialisation module re-exports what it imports.
  const std::string init = "from .core import Engine\nfrom .util import helper\n";
  EXPECT_EQ(post_merge_cleanup(init, "pkg/__init__.py"), init);
}

TEST(CleanupTest, FinalNewlines) {
  EXPECT_EQ(post_merge_cleanup("import os\nos.x()", "m.py"), "import os\nos.x()");
  EXPECT_EQ(post_merge_cleanup("import os\nos.x()\n", "m.py"), "import os\nos.x()\n");
  // Each rebuilding step loses one of several final newlines, keeping one.
  EXPECT_EQ(post_merge_cleanup("use a;\n\n\n", "m.rs"), "use a;\n\n");
  // Five final newlines come back as two, so three were lost.
  EXPECT_EQ(post_merge_cleanup("import os\nos.x()\n\n\n\n\n", "m.py"), "import os\nos.x()\n\n");
  // Two become one and the loss stops there, so the last line still ends in a break.
  EXPECT_EQ(post_merge_cleanup("import os\nos.x()\n\n", "m.py"), "import os\nos.x()\n");
}

// A file that breaks every line with "\r\n" keeps that through each kind of
// tidying; one with mixed breaks is tidied as before.
TEST(CleanupTest, CrlfBreaksStay) {
  struct Case {
    std::string path, in, want;
  };
  // Rows are written with "\n" for readability; the loop converts both input and expectation.
  const std::vector<Case> cases = {
      {"m.py", "x = 1\ndef f():\n    pass\n", "x = 1\n\n\ndef f():\n    pass\n"},
      {"m.py", "import os\nimport os\nos.sep\n", "import os\nos.sep\n"},
      {"m.py", "from a import b\nfrom a import c\nb(c)\n", "from a import b, c\nb(c)\n"},
      {"m.py", "from a import b, c\nb()\n", "from a import b\nb()\n"},
      {"a.js", "import a from 'x';\nimport a from 'x';\nf(a);\n", "import a from 'x';\nf(a);\n"},
      {"a.rs", "use a::b;\nuse a::b;", "use a::b;"},
  };
  // Expects text without "\r", since an existing "\r\n" would become "\r\r\n".
  const auto crlf = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  for (const auto& c : cases) EXPECT_EQ(post_merge_cleanup(crlf(c.in), c.path), crlf(c.want)) << c.path << ": " << c.in;
  // The repeat is recognised although its two lines end differently, and every break comes out as
  // "\n".
  EXPECT_EQ(post_merge_cleanup("import os\r\nimport os\nos.sep\r\n", "m.py"), "import os\nos.sep\n");
}

TEST(CleanupTest, ContainsWord) {
  struct Case {
    std::string text, word;
    bool want;
  };
  // Letters, digits and underscores next to a hit rule it out, but the bytes of "é" do not, so
  // "ébar" matches. An empty word never matches. In "yx.x.x" the hit at index 1 fails because of
  // the "y", and the one at index 3 overlaps it, so a search must not skip past a whole failed
  // hit.
  const std::vector<Case> cases = {
      {"foo_bar baz", "bar", false}, {"a.bar(b)", "bar", true}, {"bar", "bar", true}, {"bars bar", "bar", true},
      {"x", "", false},              {"", "bar", false},        {"é_bar", "bar", false}, {"ébar", "bar", true},
      {"bar1", "bar", false},        {"yx.x.x", "x.x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_word(c.text, c.word), c.want) << c.text << " / " << c.word;
}

}  // namespace
}  // namespace zorv
