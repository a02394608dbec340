/*
 * Pins how the import sections of two versions of a file are merged for Python, Go and JavaScript,
 * down to the exact lines produced. Lines are first recognised as imports and given a language,
 * then parsed, united by module, sorted and rendered again, with comments travelling along with
 * the statement they describe. Further tests cover Python blank-line formatting and the grouping
 * of decorators and Rust derives. The binding tests work on whole statements: they list the names
 * a statement binds and use those lists to tell whether a merged section loses a name or binds one
 * twice. Where a language tool is installed, merged output is also run through it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/convergence/cleanup.hpp"
#include "core/convergence/decorators.hpp"
#include "core/convergence/import_merge.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using V = std::vector<std::string>;

// Puts a newline after each line, the last one included, so a merged vector can be written out as
// file text. An empty vector gives an empty string.
std::string joined(const V& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Runs a language's own checker on a file, when it is installed.
void expect_accepted(const std::string& check, const std::string& tool, const std::string& file,
                     const std::string& content) {
  int st = 0;
  testing::run_capture("command -v " + tool + " >/dev/null 2>&1", &st);
  // The skip returns from this helper alone, not from the test that called it, so callers put the
  // call last. Expectations that ran earlier in the test still count.
  if (st != 0) GTEST_SKIP() << tool << " not installed";
  testing::TempDir dir;
  testing::write_text(dir / file, content);
  // `check` goes in unquoted because it may carry its own arguments, while the path is wrapped in
  // single quotes and so must not contain one. Sending stderr to stdout puts the tool's
  // diagnostics into the failure text.
  auto out = testing::run_capture(check + " '" + (dir / file).string() + "' 2>&1", &st);
  EXPECT_EQ(st, 0) << content << "\n" << out;
}

TEST(ImportLines, RecognisesImportLines) {
  // Leading blanks are ignored, and a keyword alone isn't enough: `from x` lacks its `import`, and
  // a bare `#include` names no header. A line that only opens something, such as `mod inner {`,
  // still counts because the decision is made on that one line.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"  from x import y", true}, {"from x", false},          {"const a = require('a')", true},
      {"export default App;", true}, {"#include<stdio.h>", true}, {"#include", false},
      {"", false},                 {"   ", false},             {"mod util;", true},
      {"pub use a::B;", true},     {"x = 1", false},           {"import{a} from 'b'", true},
      {"pub(crate) use a::B;", false}, {"mod inner {", true},   {"export const x = 1;", true},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(is_import_line(line), want) << line;
}

TEST(ImportLines, ImportRegions) {
  // A region needs at least one import, so empty or blank-only input is refused, and a single
  // other line such as `x = 1` disqualifies the whole region. Brace and Go parenthesis blocks may
  // span lines but must be closed; a Python parenthesised list over several lines isn't accepted.
  EXPECT_FALSE(is_import_region({}));
  EXPECT_FALSE(is_import_region({"", "  "}));
  EXPECT_TRUE(is_import_region({"import {", "  a,", "} from 'x';"}));
  EXPECT_TRUE(is_import_region({"import (", "\t\"fmt\"", ")"}));
  EXPECT_FALSE(is_import_region({"from x import (", "    a,", ")"}));
  EXPECT_FALSE(is_import_region({"import os", "x = 1"}));
  EXPECT_FALSE(is_import_region({"import {"}));
}

TEST(ImportLines, DetectsLanguage) {
  // Plain `import os` lines don't settle the language, so they give Unknown until a `from ...
  // import` line makes it Python. A quoted path makes `import "fmt"` Go, and the closing `} from
  // 'x';` of a longer statement is enough for JavaScript.
  const std::vector<std::pair<V, Language>> cases = {
      {{"import os", "import sys"}, Language::Unknown},
      {{"import os", "from a import b"}, Language::Python},
      {{"use std::io;"}, Language::Rust},
      {{"pub use a::B;"}, Language::Rust},
      {{"import (", "\t\"fmt\"", ")"}, Language::Go},
      {{"import \"fmt\""}, Language::Go},
      {{"#include <x.h>"}, Language::C},
      {{"import React from 'react'"}, Language::JavaScript},
      {{"", "x"}, Language::Unknown},
      {{"pub(crate) use a::B;"}, Language::Unknown},
      {{"} from 'x';"}, Language::JavaScript},
  };
  // The failure text reads `lines[0]`, so a case added here must hold at least one line.
  for (const auto& [lines, want] : cases) EXPECT_EQ(detect_import_language(lines), want) << lines[0];
}

TEST(PythonImports, ParseGroupAndRender) {
  auto p = parse_python_import("from a import (b, c)");
  ASSERT_TRUE(p);
  // After the module and its names come two flags: the first is true for a plain `import`, the
  // second for a star import. Star imports leave the name list empty.
  EXPECT_EQ(*p, (PyImport{"a", {"b", "c"}, false, false}));
  EXPECT_EQ(*parse_python_import("from a import  *  "), (PyImport{"a", {}, false, true}));
  EXPECT_EQ(*parse_python_import("from . import x"), (PyImport{".", {"x"}, false, false}));
  // A plain import keeps everything after the keyword as one module text, so `a, b` isn't split
  // into two imports.
  EXPECT_EQ(*parse_python_import("import a, b"), (PyImport{"a, b", {}, true, false}));
  EXPECT_EQ(*parse_python_import("import os"), (PyImport{"os", {}, true, false}));
  EXPECT_FALSE(parse_python_import("from a"));
  // The opening line of a parenthesised import parses with no names, unlike `from a`, which gives
  // no result at all. `import_bindings` is stricter and refuses the same line.
  EXPECT_EQ(*parse_python_import("from a import ("), (PyImport{"a", {}, false, false}));

  const std::vector<std::pair<std::string, PythonImportGroup>> groups = {
      {"__future__", PythonImportGroup::Future},          {".x", PythonImportGroup::Relative},
      {"os.path", PythonImportGroup::StandardLibrary},    {"json", PythonImportGroup::StandardLibrary},
      {"requests", PythonImportGroup::ThirdParty},        {"numpy as np", PythonImportGroup::ThirdParty},
      {"__future__.x", PythonImportGroup::StandardLibrary}, {"os as o", PythonImportGroup::ThirdParty},
  };
  for (const auto& [m, g] : groups) EXPECT_EQ(python_import_group(m), g) << m;
  // The fixed count catches a module name dropped from or added to the table by accident.
  EXPECT_EQ(PYTHON_STDLIB_MODULES.size(), 202u);

  PyImport unsorted{"x", {"b", "a"}, false, false};
  EXPECT_EQ(render_python_import(unsorted), "from x import a, b");
  // Rendering sorts the names for output but leaves the argument's own order alone.
  EXPECT_EQ(unsorted.names, (V{"b", "a"}));
}

TEST(PythonImports, MergeGroupsAndSorts) {
  // Groups come out as future, standard library, then third party, with one blank line between
  // groups that have content. The two `from x` lines become one statement with the names `a, b`
  // sorted.
  EXPECT_EQ(merge_python_imports({"import os", "from x import b"}, {"from x import a", "from __future__ import annotations"}),
            (V{"from __future__ import annotations", "", "import os", "", "from x import a, b"}));
  EXPECT_EQ(merge_python_imports({"from x import a"}, {"from x import a"}), (V{"from x import a"}));
  EXPECT_EQ(merge_python_imports({"import x"}, {"from x import a"}), (V{"from x import a", "import x"}));
  // A line that isn't an import simply vanishes from the result, so code handed to the merge would
  // be lost.
  EXPECT_TRUE(merge_python_imports({"x = 1"}, {}).empty());
}

TEST(PythonImports, CommentsStayWithTheirImport) {
  auto merged = merge_python_imports({"# Licence: MIT", "import os", "from x import a  # noqa: F401"},
                                     {"from x import b", "# keep for plugins", "import zz_plugin"});
  // The `noqa` comment belonged to `a` alone but ends up behind the joined statement, since `a`
  // and `b` now share a line. A comment on its own line stays directly above the import it
  // preceded.
  EXPECT_EQ(merged, (V{"# Licence: MIT", "import os", "", "from x import a, b  # noqa: F401", "# keep for plugins",
                       "import zz_plugin"}));
  // `ast.parse` only reads the syntax and imports nothing, so the made-up modules needn't exist.
  // The file path appended by the helper arrives as `sys.argv[1]`.
  expect_accepted("/usr/bin/python3 -c 'import ast,sys; ast.parse(open(sys.argv[1]).read())'", "/usr/bin/python3",
                  "m.py", joined(merged));
}

TEST(PythonImports, FixFormatting) {
  EXPECT_EQ(fix_python_formatting("import os\ndef f():\n    pass\n"), "import os\n\n\ndef f():\n    pass\n");
  // Five blank lines before the class shrink to two, and the missing final newline isn't added.
  // The nested `def` in the next case gets no blank lines because the rule is for top-level
  // definitions.
  EXPECT_EQ(fix_python_formatting("x = 1\n\n\n\n\n\nclass A:\n    pass"), "x = 1\n\n\nclass A:\n    pass");
  EXPECT_EQ(fix_python_formatting("def f():\n    def g():\n        pass\n"), "def f():\n    def g():\n        pass\n");
  EXPECT_EQ(fix_python_formatting("x\n\n\n"), "x\n\n");
  // Lines of a string spanning lines are its text, not definitions.
  const std::string usage = "HELP = \"\"\"Usage:\nclass names are listed\n@file reads a file\ndef lines too\n\"\"\"\n";
  EXPECT_EQ(fix_python_formatting(usage), usage);
  // The `def` inside the quotes is left alone, while the real one after the closing quotes gets
  // its two blank lines, so the scan must notice where the string ends.
  EXPECT_EQ(fix_python_formatting("X = '''\ndef\n'''\ndef f():\n    pass\n"), "X = '''\ndef\n'''\n\n\ndef f():\n    pass\n");
}

// Comments directly above a top-level definition head it: the blank lines
// go above them, decorators or not; a comment with a blank line below it
// stands on its own, and one heading the file gets no blank line above.
TEST(PythonImports, FixFormattingKeepsHeadingCommentsOnTheirDefinition) {
  // A decorator between comment and class belongs to the same head, so the blank lines go above `#
  // A shape.` and four of them shrink to two. An indented comment such as `# inside f` belongs to
  // the body before it, so there the blank lines go below it.
  const struct {
    std::string in, out;
  } cases[] = {
      {"import os\n\n# Reads.\n# All of it.\ndef load():\n    pass\n",
       "import os\n\n\n# Reads.\n# All of it.\ndef load():\n    pass\n"},
      {"x = 1\n\n\n\n\n# A shape.\n@dataclass\nclass A:\n    pass\n", "x = 1\n\n\n# A shape.\n@dataclass\nclass A:\n    pass\n"},
      {"x = 1\n# helpers\n\ndef f():\n    pass\n", "x = 1\n# helpers\n\n\ndef f():\n    pass\n"},
      {"#!/usr/bin/env python3\n# Tool.\ndef main():\n    pass\n", "#!/usr/bin/env python3\n# Tool.\ndef main():\n    pass\n"},
      {"def f():\n    pass\n    # inside f\ndef g():\n    pass\n", "def f():\n    pass\n    # inside f\n\n\ndef g():\n    pass\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(fix_python_formatting(c.in), c.out) << c.in;
}

TEST(GoImports, MergeBlock) {
  // One spec left after removing duplicates is written as a single line; two or more need the
  // parenthesised block.
  EXPECT_EQ(merge_go_imports({"import \"fmt\""}, {"import \"fmt\""}), (V{"import \"fmt\""}));
  EXPECT_EQ(merge_go_imports({"import \"fmt\""}, {"import \"os\""}), (V{"import (", "\t\"fmt\"", "\t\"os\"", ")"}));
  // A trailing semicolon is dropped from a spec. Standard library specs come first, and a blank
  // line sets the others apart, with an alias such as `yaml` kept in front of its path.
  EXPECT_EQ(merge_go_imports({"import (", "\t\"os\"", "\t\"fmt\";", ")"}, {"import (", "\tyaml \"gopkg.in/yaml.v3\"",
                                                                          "\t\"os\" // files", ")"}),
            (V{"import (", "\t\"fmt\"", "\t\"os\"", "\t\"os\" // files", "", "\tyaml \"gopkg.in/yaml.v3\"", ")"}));
  EXPECT_EQ(merge_go_imports({}, {}), (V{"import (", ")"}));
  // The quoted path decides, so neither an alias before it nor a comment after it changes the
  // answer.
  EXPECT_TRUE(is_go_stdlib("f \"fmt\""));
  EXPECT_FALSE(is_go_stdlib("x \"github.com/a/b\""));
  EXPECT_TRUE(is_go_stdlib("\"net/http\" // web"));
}

TEST(GoImports, OneLineAliasedImportsAreCollected) {
  // The `import` keyword is stripped but an alias, `_` or `.` stays in front of the path, since it
  // changes what the import does. Lines that aren't imports are skipped.
  EXPECT_EQ(extract_go_imports({"import f \"fmt\"", "import _ \"embed\"", "import . \"math\"", "import \"os\"",
                                "var x = 1"}),
            (V{"f \"fmt\"", "_ \"embed\"", ". \"math\"", "\"os\""}));
  auto merged = merge_go_imports({"import f \"fmt\""}, {"import _ \"embed\"", "import \"os\""});
  // The order follows the whole spec text rather than the path: a quote sorts before `_`, and `_`
  // before `f`, so `"os"` precedes `_ "embed"`.
  EXPECT_EQ(merged, (V{"import (", "\t\"os\"", "\t_ \"embed\"", "\tf \"fmt\"", ")"}));
  // A comment line keeps its place above the spec it describes.
  EXPECT_EQ(merge_go_imports({"import (", "\t// for the templates", "\t_ \"embed\"", ")"}, {"import \"fmt\""}),
            (V{"import (", "\t\"fmt\"", "\t// for the templates", "\t_ \"embed\"", ")"}));
}

TEST(GoImports, MergedBlockIsValidGo) {
  auto merged = merge_go_imports({"import f \"fmt\"", "import (", "\t// for the templates", "\t_ \"embed\"", ")"},
                                 {"import . \"math\"", "import \"os\""});
  // gofmt parses without resolving or type-checking, so unused imports are no error here. Go
  // requires the package clause ahead of the imports, which is why it is put in front.
  expect_accepted("gofmt -e", "gofmt", "m.go", "package m\n\n" + joined(merged));
}

TEST(JsImports, JoinMultiline) {
  // Each statement ends up on one line and blank lines between statements are dropped, so later
  // steps can treat one line as one statement.
  EXPECT_EQ(join_multiline_imports({"import {", "  a,", "  b", "} from 'x';", "", "import c from 'c';"}),
            (V{"import { a, b } from 'x';", "import c from 'c';"}));
  // A statement that never closes is joined as far as it goes instead of being discarded.
  EXPECT_EQ(join_multiline_imports({"import {", "  a"}), (V{"import { a"}));
  // A line comment inside the braces must not swallow the lines after it.
  EXPECT_EQ(join_multiline_imports({"import {", "  a, // first", "  b", "} from 'x'; // why"}),
            (V{"import { a, /* first */ b } from 'x'; // why"}));
}

TEST(JsImports, MergePerModule) {
  struct Case {
    V left, right, want;
  };
  // Statements unite when kind and specifier text both match. Quotes are part of that text, so
  // `"x"` and `'x'` stay separate, and type imports aren't mixed with value imports. A bare
  // `import 'x'` disappears beside a binding import of the same module, which loads the module
  // anyway. Statements such as `export const` pass through, with exact repeats written once.
  const std::vector<Case> cases = {
      {{"import { b } from 'x'"}, {"import { a } from 'x'"}, {"import { a, b } from 'x';"}},
      {{"import React, {useState} from 'react'"}, {"import {useEffect} from 'react';"},
       {"import React, { useEffect, useState } from 'react';"}},
      {{"import type { T } from 'x'"}, {"import { v } from 'x'"}, {"import { v } from 'x';", "import type { T } from 'x';"}},
      {{"import a from 'x'"}, {"import b from \"x\""}, {"import b from \"x\";", "import a from 'x';"}},
      {{"import 'x'"}, {"import a from 'x'"}, {"import a from 'x';"}},
      {{"import a from 'x'"}, {"import 'x'"}, {"import a from 'x';"}},
      {{"export * from 'y'"}, {"export * as ns from 'y'"}, {"export * from 'y';", "export * as ns from 'y';"}},
      {{"export const x = 1;", "const fs = require('fs');"}, {"export const x = 1;"},
       {"export const x = 1;", "const fs = require('fs');"}},
      {{"import {", "  a,", "} from 'm';"}, {"export { z } from 'm';"}, {"import { a } from 'm';", "export { z } from 'm';"}},
      // A statement's comment is no part of its source: it stays on the merged line.
      {{"import { b } from 'x'; // keep"}, {"import { a } from 'x';"}, {"import { a, b } from 'x'; // keep"}},
      {{"import {", "  b, // why", "} from 'x';"}, {"import { a } from 'x';"}, {"import { a, b } from 'x'; /* why */"}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_js_imports(c.left, c.right), c.want) << c.left[0] << " + " << c.right[0];
}

TEST(JsImports, EveryBindingIsKept) {
  struct Case {
    V left, right, want;
  };
  // One import statement has room for one default plus either a namespace or a list of names.
  // Whatever doesn't fit goes into a second statement: `D`, `ns` and `{ a }` from one module need
  // two.
  const std::vector<Case> cases = {
      // Two different defaults of one module: both bindings survive.
      {{"import a from 'x'"}, {"import b from 'x'"}, {"import a from 'x';", "import b from 'x';"}},
      // Default plus namespace: one statement holds both.
      {{"import D from 'm';"}, {"import * as ns from 'm';"}, {"import D, * as ns from 'm';"}},
      {{"import D, * as ns from 'm';"}, {"import { a } from 'm';"},
       {"import D, * as ns from 'm';", "import { a } from 'm';"}},
      // A namespace cannot share a statement with named members.
      {{"import * as ns from 'm';"}, {"import { a } from 'm';"}, {"import * as ns from 'm';", "import { a } from 'm';"}},
      {{"import * as a from 'm';"}, {"import * as b from 'm';"}, {"import * as a from 'm';", "import * as b from 'm';"}},
      // An empty re-export list stays a statement.
      {{"export {} from 'm';"}, {}, {"export {} from 'm';"}},
  };
  for (const auto& c : cases) {
    auto merged = merge_js_imports(c.left, c.right);
    // Only `left[0]` goes into the failure text because a case here may have an empty right side.
    EXPECT_EQ(merged, c.want) << c.left[0];
  }
  // The merged statements of one module are a valid module.
  auto merged = merge_js_imports({"import a from './m.mjs';", "import * as ns from './m.mjs';"},
                                 {"import b from './m.mjs';", "import { c } from './m.mjs';"});
  // `--check` parses without running, so `./m.mjs` needn't exist. The `.mjs` name makes node read
  // the file as a module, where importing the same name twice is a syntax error.
  expect_accepted("node --check", "node", "t.mjs", joined(merged) + "console.log(a, b, c, ns);\n");
}

TEST(JsImports, CommentsStayWithTheirImport) {
  auto merged = merge_js_imports({"// eslint-disable-next-line import/no-unresolved", "import z from 'z';"},
                                 {"import { a } from 'a';", "/* polyfills */", "import 'core-js';"});
  // Sorting by module moves `z` from first to last, and its lint comment has to move too, or it
  // would apply to a different import.
  EXPECT_EQ(merged, (V{"import { a } from 'a';", "/* polyfills */", "import 'core-js';",
                       "// eslint-disable-next-line import/no-unresolved", "import z from 'z';"}));
}

TEST(JsImports, UnreadableSpecifierPassesThrough) {
  // Text that can't be parsed as an import is returned unchanged instead of being dropped or
  // rebuilt wrongly.
  EXPECT_EQ(merge_js_imports({"import a } b { from 'x';"}, {}), (V{"import a } b { from 'x';"}));
  EXPECT_EQ(render_js_import(JsImport{"'x'", std::nullopt, std::nullopt, {}, false, false}), "import 'x';");
}

TEST(Decorators, LinesGroupsAndDerives) {
  // The line must hold decorators and nothing else: `@Input() label = "";` also declares a field,
  // so it isn't one. An unfinished `@Component({` and a trailing comment are both accepted.
  const std::vector<std::pair<std::string, bool>> lines = {
      {"@app.route('/')", true}, {"  @property", true}, {"@_private", true}, {"@1x", false}, {"@", false},
      {"#[test]", true},         {"#![allow(dead_code)]", true}, {"# comment", false}, {"#", false},
      {"@élan", true}, {"@Input() label = \"\";", false}, {"@Input() @Optional() x?: string;", false},
      {"@Component({", true}, {"@retry(3)  # flaky", true},
  };
  for (const auto& [l, want] : lines) EXPECT_EQ(is_decorator_line(l), want) << l;

  // Blank lines don't break a run of decorators, so `@a` and `@b` both attach to `def f():`. The
  // final `@c` has no target line after it and yields no group.
  auto groups = parse_decorator_groups({"@a", "", "@b", "def f():", "@c"});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], (DecoratorGroup{"def f():", {"@a", "@b"}}));
  EXPECT_EQ(parse_decorator_groups({"x = 1", "  y = 2"}),
            (std::vector<DecoratorGroup>{{"x = 1", {}}, {"  y = 2", {}}}));

  EXPECT_EQ(consolidate_rust_derives({"#[derive(Debug, Clone)]", "#[derive(Clone, PartialEq)]"}),
            (V{"#[derive(Clone, Debug, PartialEq)]"}));
  // The combined derive goes ahead of the other attributes and loses its indentation.
  EXPECT_EQ(consolidate_rust_derives({"#[repr(C)]", "    #[derive(Copy)]"}), (V{"#[derive(Copy)]", "#[repr(C)]"}));
  EXPECT_TRUE(consolidate_rust_derives({"#[derive()]"}).empty());
  // A derive with a trailing comment isn't taken apart, so the comment can't be lost.
  EXPECT_EQ(consolidate_rust_derives({"#[derive(Debug)] // note", ""}), (V{"#[derive(Debug)] // note", ""}));
  // Traits sort by their full path in byte order, capitals first; sorting by last segment would
  // have put `zz::Alpha` in front.
  EXPECT_EQ(consolidate_rust_derives({"#[derive(zz::Alpha, Debug, eq)]"}), (V{"#[derive(Debug, eq, zz::Alpha)]"}));
}


TEST(ImportBindings, NamesAStatementBinds) {
  using L = Language;
  using B = std::vector<ImportBinding>;
  struct Case {
    std::string statement;
    L language;
    // No value means the statement couldn't be read as a whole, which differs from a list of
    // bindings. Unclosed Python parentheses and a Rust `use` without its semicolon both give this.
    std::optional<B> bindings;
  };
  // Each binding pairs the local name with a text for its origin. Python's `import os.path` binds
  // only `os`, Rust's `self` binds the enclosing module, and Go drops version parts, so
  // `example.com/m/v2` binds `m`. A re-export is named `export b`, which keeps it apart from a
  // local `b`, and a side-effect import has an empty name.
  const std::vector<Case> cases = {
      {"from typing import Dict, List as L  # types", L::Python, B{{"Dict", "typing.Dict"}, {"L", "typing.List"}}},
      {"from . import x", L::Python, B{{"x", ".x"}}},
      {"import os.path, numpy as np", L::Python, B{{"os", "os"}, {"np", "numpy"}}},
      {"from a import *", L::Python, B{{"*", "a.*"}}},
      {"from a import (", L::Python, std::nullopt},
      {"use std::collections::{HashMap, hash_map::{self, Entry as E}};", L::Rust,
       B{{"HashMap", "std::collections::HashMap"},
         {"hash_map", "std::collections::hash_map"},
         {"E", "std::collections::hash_map::Entry"}}},
      {"pub use crate::a::B;", L::Rust, B{{"B", "pub crate::a::B"}}},
      {"use std::io::*;", L::Rust, B{{"*", "std::io::*"}}},
      {"mod util;", L::Rust, B{{"util", "mod util"}}},
      {"use std::io", L::Rust, std::nullopt},
      {"import (\n\t\"fmt\"\n\tr \"math/rand\"\n\t_ \"embed\"\n\t\"gopkg.in/yaml.v3\"\n\t\"example.com/m/v2\"\n)", L::Go,
       B{{"fmt", "fmt"}, {"r", "math/rand"}, {"_", "embed"}, {"yaml", "gopkg.in/yaml.v3"}, {"m", "example.com/m/v2"}}},
      {"import \"crypto/rand\"", L::Go, B{{"rand", "crypto/rand"}}},
      {"import React, { useState, type FC as F } from 'react';", L::JavaScript,
       B{{"React", "'react' default"}, {"useState", "'react' useState"}, {"F", "type 'react' FC"}}},
      {"import * as path from \"path\"", L::JavaScript, B{{"path", "\"path\" *"}}},
      {"export { a as b } from './x';", L::JavaScript, B{{"export b", "'./x' a"}}},
      {"import './side-effect';", L::JavaScript, B{{"", "'./side-effect'"}}},
      {"const { a, b: c } = require('m');", L::JavaScript, B{{"a", "m a"}, {"c", "m b"}}},
      {"import { a } from './x'; // why", L::JavaScript, B{{"a", "'./x' a"}}},
      {"import {\n  a, // first\n  b, /* second */\n} from 'm'; /* end */", L::JavaScript,
       B{{"a", "'m' a"}, {"b", "'m' b"}}},
      {"import './polyfill'; // side effect", L::JavaScript, B{{"", "'./polyfill'"}}},
      {"x = 1", L::Python, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(import_bindings(c.statement, c.language), c.bindings) << c.statement;
}

TEST(ImportBindings, UnionProblems) {
  using L = Language;
  struct Case {
    V merged, left, right;
    L language;
    std::string problem;  // empty: a sound union
  };
  // Two Python imports may bind `os` to the same origin without harm, but Rust rejects a repeated
  // name even when both mean `a::B`. A binding found on either side and missing from the merged
  // lines is reported as lost. Repeated C includes bind no names and raise no problem.
  const std::vector<Case> cases = {
      {{"from a import x, y"}, {"from a import x"}, {"from a import y"}, L::Python, ""},
      {{"import os", "import os.path"}, {"import os"}, {"import os.path"}, L::Python, ""},
      {{"from a import x", "from b import x"}, {"from a import x"}, {"from b import x"}, L::Python,
       "'x' would be bound twice (a.x and b.x)"},
      {{"from a import x"}, {"from a import x"}, {"from a import y"}, L::Python, "'y' (a.y) would be lost"},
      {{"use a::{B, C};", "use a::B;"}, {"use a::{B, C};"}, {"use a::B;"}, L::Rust,
       "'B' would be bound twice (a::B and a::B)"},
      {{"import (", "\t\"crypto/rand\"", "\t\"math/rand\"", ")"}, {"import \"crypto/rand\""}, {"import \"math/rand\""},
       L::Go, "'rand' would be bound twice (crypto/rand and math/rand)"},
      {{"import a from 'x';"}, {"import a from 'x';"}, {"import b from 'x';"}, L::JavaScript,
       "'b' ('x' default) would be lost"},
      {{"#include <a.h>", "#include <a.h>"}, {"#include <a.h>"}, {"#include <a.h>"}, L::C, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(import_union_problem(c.merged, c.left, c.right, c.language).value_or(""), c.problem) << c.merged[0];
  }
}

}  // namespace
}  // namespace zorv
