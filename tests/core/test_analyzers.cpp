/*
 * Tests how source text is cut into units, definitions and imports for Python, Go, Rust,
 * TypeScript and JavaScript, with one unit per line for other files. A typical test parses a short
 * text, hands the units to expect_shapes with the expected kinds, line ranges and names, and reads
 * further details through meta. Lines count from 0 and an end line is exclusive, and in the
 * expected lists each unit starts where the one before it ends. Other tests cover the choice of
 * analyzer, the readers that split import statements, and the comparison that ignores mere layout.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/analyzers/go.hpp"
#include "core/convergence/analyzers/python.hpp"
#include "core/convergence/analyzers/rust_lang.hpp"
#include "core/convergence/analyzers/typescript.hpp"

namespace zorv {
namespace {

// A compact view of a unit: kind, range, name, and selected metadata.
struct Shape {
  UnitKind kind;
  // Zero-based, with the end not included: 3 and 8 stand for the fourth to the eighth line.
  std::uint64_t start, end;
  std::string name;  // "-" when the unit has none
};

// Checks the count first, because the loop indexes both lists. The ASSERT leaves only this helper,
// so a calling test runs on after a mismatch. Units are also expected to have no children: methods
// stay inside their class's unit.
void expect_shapes(const std::vector<StructuralUnit>& units, const std::vector<Shape>& want) {
  ASSERT_EQ(units.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "unit " << i << ": " << units[i].content);
    EXPECT_EQ(units[i].kind, want[i].kind);
    EXPECT_EQ(units[i].start_line, want[i].start);
    EXPECT_EQ(units[i].end_line, want[i].end);
    EXPECT_EQ(units[i].name.value_or("-"), want[i].name);
    EXPECT_TRUE(units[i].children.empty());
  }
}

// Returns a marker for a missing key, so a test can tell it from a key that is present with an
// empty value, as in the Go import with an alias.
std::string meta(const StructuralUnit& u, const std::string& key) {
  auto it = u.metadata.find(key);
  return it == u.metadata.end() ? "<absent>" : it->second;
}

// The results fit one rule: take what follows the last dot of the whole path, or the whole path if
// it has no dot, and compare it with case. So "go" selects Go, "bin/go" does not, and
// "v1.2/Makefile" yields "2/Makefile", which is no known extension.
TEST(AnalyzerSelection, ExtensionDecides) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.py", "python"},        {"stubs/a.pyi", "python"}, {"src/lib.rs", "rust"},
      {"types.d.ts", "typescript"}, {"App.tsx", "typescript"}, {"a.js", "javascript"},
      {"a.jsx", "javascript"},  {"a.mjs", "javascript"},    {"a.cjs", "javascript"},
      {"main.go", "go"},         {"README.md", "generic"},  {"A.PY", "generic"},
      {"x.Go", "generic"},       {".", "generic"},          {"", "generic"},
      {"go", "go"},              {"bin/go", "generic"},     {"v1.2/Makefile", "generic"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(analyzer_for_path(path)->name(), name) << path;
}

TEST(GenericAnalyzer, OneUnitPerLine) {
  auto a = analyzer_for_path("notes.txt");
  EXPECT_TRUE(a->parse_structure("").empty());
  auto one = a->parse_structure("x\n");
  expect_shapes(one, {{UnitKind::Other, 0, 1, "-"}});
  // Four lines: a newline ends a line and does not start another, and a line of spaces alone
  // counts as blank but keeps its spaces.
  auto units = a->parse_structure("x\n\n  \ny\r");
  expect_shapes(units, {{UnitKind::Other, 0, 1, "-"},
                        {UnitKind::Blank, 1, 2, "-"},
                        {UnitKind::Blank, 2, 3, "-"},
                        {UnitKind::Other, 3, 4, "-"}});
  EXPECT_EQ(units[2].content, "  ");
  EXPECT_EQ(units[3].content, "y\r");  // a lone carriage return stays
  EXPECT_TRUE(a->extract_imports("import os\n").empty());
  EXPECT_TRUE(a->extract_definitions("def f():\n  pass\n").empty());
  EXPECT_FALSE(a->are_semantically_equivalent("x\n", "x"));
  EXPECT_TRUE(a->are_semantically_equivalent("x\n", "x\n"));
  EXPECT_TRUE(a->ordering_matters(UnitKind::Definition));
  EXPECT_FALSE(a->ordering_matters(UnitKind::Import));
}

const char* kPython =
    "import os\n"
    "from typing import Optional, List\n"
    "\n"
    "@app.route('/')\n"
    "def index(request):\n"
    "    x = 1\n"
    "\n"
    "    return x\n"
    "\n"
    "\n"
    "print(index(None))\n";

TEST(PythonAnalyzer, UnitsOfAModule) {
  PythonAnalyzer a;
  auto units = a.parse_structure(kPython);
  expect_shapes(units, {{UnitKind::Import, 0, 1, "os"},
                        {UnitKind::Import, 1, 2, "typing"},
                        {UnitKind::Blank, 2, 3, "-"},
                        {UnitKind::Definition, 3, 8, "index"},
                        {UnitKind::Blank, 8, 10, "-"},
                        {UnitKind::Statement, 10, 11, "-"}});
  EXPECT_EQ(meta(units[0], "import_names"), "<absent>");
  EXPECT_EQ(meta(units[0], "import_lang"), "python");
  // Metadata lists the names in sorted order, not as written; a plain import has no such entry.
  EXPECT_EQ(meta(units[1], "import_names"), "List, Optional");
  EXPECT_EQ(meta(units[3], "def_kind"), "function");
  EXPECT_EQ(meta(units[3], "decorators"), "@app.route('/')");
  EXPECT_EQ(units[4].content, "\n");

  auto defs = a.extract_definitions(kPython);
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].name, "index");
  EXPECT_EQ(defs[0].kind, "function");
  EXPECT_EQ(defs[0].start_line, 3u);
  EXPECT_EQ(defs[0].end_line, 8u);
}

TEST(PythonAnalyzer, DefinitionsDecoratorsAndStatements) {
  PythonAnalyzer a;
  // Stacked decorators; class with methods in one unit; async function.
  auto units = a.parse_structure(
      "@a\n@b(1)\nclass Foo(Base):\n    def run(self):\n        pass\nasync def fetch():\n    pass\nclass Empty:\n"
      "    ...\n");
  expect_shapes(units, {{UnitKind::Definition, 0, 5, "Foo"},
                        {UnitKind::Definition, 5, 7, "fetch"},
                        {UnitKind::Definition, 7, 9, "Empty"}});
  EXPECT_EQ(meta(units[0], "decorators"), "@a, @b(1)");
  EXPECT_EQ(meta(units[0], "def_kind"), "class");
  EXPECT_EQ(meta(units[1], "def_kind"), "async_function");

  // A decorator cut off by a blank line or a comment is a statement.
  auto cut = a.parse_structure("@cache\n\ndef f():\n    pass\n@x\n# note\ndef g(): pass\n");
  expect_shapes(cut, {{UnitKind::Statement, 0, 1, "-"},
                      {UnitKind::Blank, 1, 2, "-"},
                      {UnitKind::Definition, 2, 4, "f"},
                      {UnitKind::Statement, 4, 5, "-"},
                      {UnitKind::Comment, 5, 6, "-"},
                      {UnitKind::Definition, 6, 7, "g"}});
  EXPECT_EQ(meta(cut[2], "decorators"), "<absent>");

  // Parenthesised continuation lines are statements of their own; so are
  // look-alikes of imports.
  auto cont = a.parse_structure("from x import (\n    a,\n)\nfrom x\nimportlib.reload(x)\nimport\n    def f(): pass\n");
  // Only the first line is read as an import, and since its names stand on the lines after it, no
  // names are recorded. The indented def on the last line is a statement too, because it is not at
  // the top level.
  expect_shapes(cont, {{UnitKind::Import, 0, 1, "x"},
                       {UnitKind::Statement, 1, 2, "-"},
                       {UnitKind::Statement, 2, 3, "-"},
                       {UnitKind::Statement, 3, 4, "-"},
                       {UnitKind::Statement, 4, 5, "-"},
                       {UnitKind::Statement, 5, 6, "-"},
                       {UnitKind::Statement, 6, 7, "-"}});
  EXPECT_EQ(meta(cont[0], "import_names"), "<absent>");
}

// A long module is read in parts at once: its units must be those of one
// reading, whatever lies where the parts meet. Most definitions are
// decorated, so a part begun at a header would take a decorator from its
// definition.
TEST(PythonAnalyzer, ALongModuleReadInPartsHasTheUnitsOfOneReading) {
  std::vector<std::string> lines;
  std::vector<Shape> want;
  std::vector<std::string> decorators;  // of each unit, "<absent>" when none
  const auto add = [&](UnitKind kind, std::vector<std::string> unit, std::string name, std::string decorated) {
    // The range is taken from the current number of lines, so this has to come before the unit's
    // lines are appended.
    want.push_back({kind, lines.size(), lines.size() + unit.size(), std::move(name)});
    decorators.push_back(std::move(decorated));
    lines.insert(lines.end(), unit.begin(), unit.end());
  };
  // One pass through the six cases adds 33 lines, so about 1200 passes spread each kind of unit
  // over the whole text, and a meeting point can fall on a decorator, a body, a comment or a blank
  // line.
  for (int i = 0; lines.size() < 40000; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 6) {
      case 0:
      case 1:
        add(UnitKind::Definition, {"@dec_" + n, "def f_" + n + "(x):", "    return x"}, "f_" + n, "@dec_" + n);
        break;
      case 2:
        add(UnitKind::Definition, {"@a", "  @b(1)", "def g_" + n + "():", "    y = 1", "", "    def inner():",
                                   "        pass"},
            "g_" + n, "@a, @b(1)");
        add(UnitKind::Comment, {"# note " + n, "# more"}, "-", "<absent>");
        break;
      case 3:
        // The blank line keeps this decorator from h, and the parser must see that even if a part
        // begins between them.
        add(UnitKind::Statement, {"@orphan_" + n}, "-", "<absent>");
        add(UnitKind::Blank, {""}, "-", "<absent>");
        add(UnitKind::Definition, {"def h_" + n + "():", "    pass"}, "h_" + n, "<absent>");
        break;
      case 4:
        add(UnitKind::Definition, {"class C_" + n + ":", "    @property", "    def p(self):", "        return 1"},
            "C_" + n, "<absent>");
        break;
      default:
        add(UnitKind::Definition, {"async def plain_" + n + "():", "    pass"}, "plain_" + n, "<absent>");
        add(UnitKind::Blank, {"", ""}, "-", "<absent>");
    }
    // A plain statement at column 0 closes each pass, so the blank or comment unit before it can't
    // run into the next pass.
    add(UnitKind::Statement, {"sep_" + n + " = " + n}, "-", "<absent>");
  }
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  const auto units = PythonAnalyzer().parse_structure(text);
  expect_shapes(units, want);
  // Both sizes bound the loop because a failed count in expect_shapes does not stop this test.
  // ASSERT is used inside so that one shift is reported once, not for thousands of units.
  for (std::size_t i = 0; i < units.size() && i < want.size(); ++i) {
    std::string content;
    for (std::size_t k = want[i].start; k < want[i].end; ++k) content += (k > want[i].start ? "\n" : "") + lines[k];
    ASSERT_EQ(units[i].content, content) << "unit " << i;
    ASSERT_EQ(meta(units[i], "decorators"), decorators[i]) << "unit " << i;
  }
}

TEST(PythonAnalyzer, ImportRecordsAndModules) {
  PythonAnalyzer a;
  // The unit takes only the first module as its name, without an alias: "import os, sys" is named
  // os.
  auto units = a.parse_structure("import os, sys\nimport numpy as np\nfrom . import views\nfrom x import *\n");
  EXPECT_EQ(units[0].name.value_or(""), "os");
  EXPECT_EQ(units[1].name.value_or(""), "numpy");
  EXPECT_EQ(units[2].name.value_or(""), ".");
  auto imports = a.extract_imports("import os, sys\nimport numpy as np\nfrom . import views\nfrom x import *\n"
                                   "from y import (b as c, d)\n");
  ASSERT_EQ(imports.size(), 5u);
  // An import record, by contrast, keeps the module text as written, with the second module and
  // the alias.
  EXPECT_EQ(imports[0].module, "os, sys");
  EXPECT_EQ(imports[1].module, "numpy as np");
  EXPECT_EQ(imports[2].module, ".");
  EXPECT_EQ(imports[2].names, (std::vector<std::string>{"views"}));
  EXPECT_EQ(imports[3].names, (std::vector<std::string>{"*"}));
  // Parentheses on one line are taken off, and the alias stays with its name.
  EXPECT_EQ(imports[4].names, (std::vector<std::string>{"b as c", "d"}));
  EXPECT_EQ(imports[4].text, "from y import (b as c, d)");
  EXPECT_TRUE(a.parse_structure("").empty());
}

TEST(PythonAnalyzer, Equivalence) {
  PythonAnalyzer a;
  // Spaces at line ends, blank lines at either end and the length of a blank run are ignored.
  // Indentation is syntax in Python, so it counts, and so does the text of a comment.
  EXPECT_TRUE(a.are_semantically_equivalent("\nx = 1  \n\n\n\ny = 2\n\n", "x = 1\n\ny = 2"));
  EXPECT_FALSE(a.are_semantically_equivalent("if a:\n    x\n", "if a:\n  x\n"));
  EXPECT_FALSE(a.are_semantically_equivalent("x  # a\n", "x  # b\n"));
  EXPECT_FALSE(a.ordering_matters(UnitKind::Definition));
  EXPECT_TRUE(a.ordering_matters(UnitKind::Statement));
}

const char* kGo =
    "package main\n"
    "\n"
    "import (\n"
    "\t\"os\"\n"
    "\tf \"fmt\"\n"
    ")\n"
    "\n"
    "func main() {\n"
    "\tf.Println(os.Args)\n"
    "}\n";

TEST(GoAnalyzer, UnitsOfAFile) {
  GoAnalyzer a;
  auto units = a.parse_structure(kGo);
  expect_shapes(units, {{UnitKind::Statement, 0, 1, "-"},
                        {UnitKind::Blank, 1, 2, "-"},
                        {UnitKind::Import, 2, 6, "(grouped)"},
                        {UnitKind::Blank, 6, 7, "-"},
                        {UnitKind::Definition, 7, 10, "main"}});
  EXPECT_EQ(meta(units[2], "import_module"), "(grouped)");
  // Sorted and without the alias f; the import record below keeps the order of the source, os
  // before fmt.
  EXPECT_EQ(meta(units[2], "import_names"), "fmt, os");
  EXPECT_EQ(meta(units[4], "def_kind"), "function");
  auto imports = a.extract_imports(kGo);
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].module, "(grouped)");
  EXPECT_EQ(imports[0].names, (std::vector<std::string>{"os", "fmt"}));
}

TEST(GoAnalyzer, DeclarationsAndImports) {
  GoAnalyzer a;
  auto units = a.parse_structure(
      "import \"strings\"\n"
      "import f \"fmt\"\n"
      "func (s *Server) Start() error {\n\treturn nil\n}\n"
      "func (s Server)Stop() {}\n"
      "const (\n\tA = 1\n)\n"
      "const Max = 3\n"
      "type Point struct {\n\tX int\n}\n"
      "type Reader interface{ Read() }\n"
      "type ID string\n"
      "/* one */\n"
      "var x = compute(1)\n"
      "// c\n"
      "func g() {\n}\n"
      "}\n"
      "func stub(x int) int\n"
      "var y = map[string]int{\n\t\"a\": f(1),\n}\n"
      "func h() {}\n");
  expect_shapes(units, {{UnitKind::Import, 0, 1, "strings"},
                        {UnitKind::Import, 1, 2, ""},
                        {UnitKind::Definition, 2, 5, "Start"},
                        {UnitKind::Definition, 5, 6, ""},
                        {UnitKind::Definition, 6, 9, "const_block"},
                        {UnitKind::Definition, 9, 10, "Max"},
                        {UnitKind::Definition, 10, 13, "Point"},
                        {UnitKind::Definition, 13, 14, "Reader"},
                        {UnitKind::Definition, 14, 15, "ID"},
                        {UnitKind::Comment, 15, 16, "-"},
                        // initialised by a call, or a function without a
                        // body: its own line, the next declaration apart
                        {UnitKind::Definition, 16, 17, "x"},
                        {UnitKind::Comment, 17, 18, "-"},
                        {UnitKind::Definition, 18, 20, "g"},
                        {UnitKind::Statement, 20, 21, "-"},
                        {UnitKind::Definition, 21, 22, "stub"},
                        {UnitKind::Definition, 22, 25, "y"},
                        {UnitKind::Definition, 25, 26, "h"}});
  EXPECT_EQ(meta(units[0], "import_module"), "strings");
  EXPECT_EQ(meta(units[1], "import_module"), "");
  EXPECT_EQ(meta(units[6], "def_kind"), "struct");
  EXPECT_EQ(meta(units[7], "def_kind"), "interface");
  // A type that is neither struct nor interface, such as ID, is recorded as type_alias.
  EXPECT_EQ(meta(units[8], "def_kind"), "type_alias");
  EXPECT_EQ(meta(units[4], "def_kind"), "const");
  auto imports = a.extract_imports("import \"strings\"\n");
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].module, "strings");

  // Unclosed constructs run to the end of the text.
  expect_shapes(a.parse_structure("/* open\nx\nfunc f() {\n  y\n"),
                {{UnitKind::Comment, 0, 4, "-"}});
  expect_shapes(a.parse_structure("func f() {\n  y\n"), {{UnitKind::Definition, 0, 2, "f"}});
  EXPECT_TRUE(a.are_semantically_equivalent("a  \n\n\nb", "a\nb\n"));
  EXPECT_FALSE(a.are_semantically_equivalent("\ta\n", "a\n"));
}

const char* kRust =
    "//! Crate docs.\n"
    "//! More.\n"
    "\n"
    "use std::collections::{\n"
    "    HashMap, BTreeMap,\n"
    "};\n"
    "\n"
    "#[derive(Debug)]\n"
    "pub struct Config {\n"
    "    a: u32,\n"
    "    b: u32,\n"
    "}\n"
    "\n"
    "impl Config {\n"
    "    fn new() -> Self { Self { a: 0, b: 0 } }\n"
    "}\n";

// A macro invoked with braces is one statement to its closing brace: an
// "impl<T>" inside it is the macro's, not an item running on into the
// functions after it.
TEST(RustAnalyzer, MacroBlocksHoldTheirLines) {
  expect_shapes(RustAnalyzer().parse_structure("into_par_vec! {\n    HashSet<T> => IntoIter<T>,\n    impl<T: Hash>\n}\n"
                                               "\nfn a() -> u32 {\n    1\n}\nfn b() {}\n"),
                {{UnitKind::Statement, 0, 4, "-"},
                 {UnitKind::Blank, 4, 5, "-"},
                 {UnitKind::Definition, 5, 8, "a"},
                 {UnitKind::Definition, 8, 9, "b"}});
}

TEST(RustAnalyzer, UnitsOfAFile) {
  RustAnalyzer a;
  auto units = a.parse_structure(kRust);
  expect_shapes(units, {{UnitKind::Comment, 0, 2, "-"},
                        {UnitKind::Blank, 2, 3, "-"},
                        {UnitKind::Import, 3, 6, "std::collections::"},
                        {UnitKind::Blank, 6, 7, "-"},
                        {UnitKind::Definition, 7, 12, "Config"},
                        {UnitKind::Blank, 12, 13, "-"},
                        {UnitKind::Definition, 13, 16, "Config"}});
  // The unit's name is the text up to the brace, "std::collections::", while the module drops the
  // final colons. Names are sorted here and in source order in the import record.
  EXPECT_EQ(meta(units[2], "import_module"), "std::collections");
  EXPECT_EQ(meta(units[2], "import_names"), "BTreeMap, HashMap");
  EXPECT_EQ(meta(units[4], "def_kind"), "struct");
  EXPECT_EQ(meta(units[4], "decorators"), "#[derive(Debug)]");
  EXPECT_EQ(meta(units[6], "def_kind"), "impl");
  auto imports = a.extract_imports(kRust);
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].module, "std::collections");
  EXPECT_EQ(imports[0].names, (std::vector<std::string>{"HashMap", "BTreeMap"}));
}

// A block ends where its code's braces close: braces inside a string or
// a comment (a Rust raw string, a Go raw string, a template literal) do
// not open or close one.
TEST(BraceBlocks, EndWhereTheCodesBracesClose) {
  // The raw string opens two braces and closes none; if they counted, T would swallow both
  // functions. The brace in the comment would close a one line early, at 4 instead of 5.
  const std::string rs = "const T: &str = r#\"{ \"a\": {\"#;\n\nfn a() -> i32 {\n    1 // }\n}\n\nfn b() {}\n";
  expect_shapes(RustAnalyzer().parse_structure(rs), {{UnitKind::Definition, 0, 1, "T"},
                                                     {UnitKind::Blank, 1, 2, "-"},
                                                     {UnitKind::Definition, 2, 5, "a"},
                                                     {UnitKind::Blank, 5, 6, "-"},
                                                     {UnitKind::Definition, 6, 7, "b"}});
  const std::string go = "package m\n\nfunc A() string {\n\treturn `{\n{`\n}\n\nfunc B() {}\n";
  expect_shapes(GoAnalyzer().parse_structure(go), {{UnitKind::Statement, 0, 1, "-"},
                                                   {UnitKind::Blank, 1, 2, "-"},
                                                   {UnitKind::Definition, 2, 6, "A"},
                                                   {UnitKind::Blank, 6, 7, "-"},
                                                   {UnitKind::Definition, 7, 8, "B"}});
  // In a, the braces of ${x} balance but the one after them is plain text; counted, it would keep
  // a open into b. In b, the quoted brace would end the unit before its last line.
  const std::string js = "function a() {\n  return `${x} {`;\n}\n\nfunction b() {\n  return '}';\n}\n";
  expect_shapes(TypeScriptAnalyzer().parse_structure(js), {{UnitKind::Definition, 0, 3, "a"},
                                                           {UnitKind::Blank, 3, 4, "-"},
                                                           {UnitKind::Definition, 4, 7, "b"}});
}

TEST(RustAnalyzer, ItemsAttributesAndImports) {
  RustAnalyzer a;
  auto units = a.parse_structure(
      "mod util;\n"
      "mod tests { }\n"
      "#[cfg(test)]\n"
      "use super::*;\n"
      "#[inline]\n"
      "// gap\n"
      "fn f() {}\n"
      "pub(crate) struct Unit;\n"
      "const T: [u8; 3] = [\n    1, 2,\n    3];\n"
      "impl<T: Clone> From<T> for Wrapper<T> {\n}\n"
      "/* a /* nested */ still\n*/\n"
      "use a::{b,\nc}\n;\n");
  expect_shapes(units, {{UnitKind::Import, 0, 1, "util"},
                        {UnitKind::Definition, 1, 2, "tests"},
                        {UnitKind::Statement, 2, 3, "-"},
                        {UnitKind::Import, 3, 4, "super::*"},
                        {UnitKind::Statement, 4, 5, "-"},
                        {UnitKind::Comment, 5, 6, "-"},
                        {UnitKind::Definition, 6, 7, "f"},
                        {UnitKind::Definition, 7, 8, "Unit"},
                        {UnitKind::Definition, 8, 11, "T"},
                        {UnitKind::Definition, 11, 13, "From"},
                        {UnitKind::Comment, 13, 15, "-"},
                        {UnitKind::Import, 15, 18, "a::"}});
  EXPECT_EQ(meta(units[0], "import_module"), "util");
  EXPECT_EQ(meta(units[1], "def_kind"), "module");
  EXPECT_EQ(meta(units[6], "decorators"), "<absent>");
  EXPECT_EQ(meta(units[8], "def_kind"), "const");
  EXPECT_EQ(meta(units[11], "import_names"), "b, c");

  // An impl of a trait is named after the trait, not the type it is for.
  EXPECT_EQ(RustAnalyzer::parse_rust_def_header("impl Display for Point {").second, "Display");
  // Without a space after the exclamation mark the line still starts a definition, but its kind
  // comes out as unknown.
  EXPECT_EQ(RustAnalyzer::parse_rust_def_header("macro_rules!m {").first, "unknown");
  EXPECT_TRUE(RustAnalyzer::is_rust_def_start("macro_rules!m {"));
  EXPECT_EQ(RustAnalyzer::parse_use_details("use foo as bar;").first, "foo");
  EXPECT_EQ(RustAnalyzer::parse_use_details("extern crate serde;").first, "serde");
  // A comma before the closing brace and the final newline do not count, on one line or over
  // several; indentation does.
  EXPECT_TRUE(a.are_semantically_equivalent("S { a: 1, b: 2, }\n", "S { a: 1, b: 2 }"));
  EXPECT_TRUE(a.are_semantically_equivalent("S {\n    a: 1,\n}\n", "S {\n    a: 1\n}"));
  EXPECT_FALSE(a.are_semantically_equivalent("    x\n", "x\n"));
}

const char* kTs =
    "import { useState, Component } from 'react';\n"
    "import App from './App';\n"
    "\n"
    "export interface Props {\n"
    "  name: string;\n"
    "  age: number;\n"
    "}\n"
    "\n"
    "@Injectable()\n"
    "export class Service {\n"
    "  run() { return 1; }\n"
    "}\n";

// The statement readers the import folding builds on.
TEST(ImportStatementReaders, CutStatementsIntoParts) {
  struct UseCase {
    std::string line;
    bool use;
    std::string visibility, tree;
    bool terminated;
  };
  // pub(crate) is split off with its space; pub(super) is not accepted, and the whole line is
  // refused. Where use is false the remaining columns are not compared.
  const std::vector<UseCase> uses = {
      {"pub(crate) use a::{B, C};", true, "pub(crate) ", "a::{B, C}", true},
      {"use a::B", true, "", "a::B", false},
      {"use a::B;;", true, "", "a::B;", true},  // one final ";" only
      {"pub(super) use a::B;", false, "", "", false},
      {"extern crate serde;", false, "", "", false},
  };
  for (const auto& c : uses) {
    auto u = RustAnalyzer::split_use(c.line);
    ASSERT_EQ(u.has_value(), c.use) << c.line;
    if (!u) continue;
    EXPECT_EQ(u->visibility, c.visibility) << c.line;
    EXPECT_EQ(u->tree, c.tree) << c.line;
    EXPECT_EQ(u->terminated, c.terminated) << c.line;
  }
  auto tree = RustAnalyzer::split_use_tree("a::{B, {C}}");
  EXPECT_EQ(tree.path, "a::");
  // The list is all the text after the first opening brace, so the outer closing brace is still at
  // its end and a caller has to deal with it.
  EXPECT_EQ(tree.list, "B, {C}}");
  EXPECT_EQ(RustAnalyzer::split_use_tree("a::B").path, "a::B");
  EXPECT_FALSE(RustAnalyzer::split_use_tree("a::B").list);

  struct TsCase {
    std::string line;
    bool read;
    std::string keyword, default_name;
    std::vector<std::string> names;
    std::string source;
  };
  // Only a default name, a flat list of names or both can be read. A namespace import, empty
  // braces, a nested list or text after the source is refused as a whole. The source keeps its
  // quotes, and so the style in which it was written.
  const std::vector<TsCase> ts_cases = {
      {"import React, { useState } from 'react';", true, "import", "React", {"useState"}, "'react'"},
      {"export type { A, B as C } from \"./t\"", true, "export type", "", {"A", "B as C"}, "\"./t\""},
      {"import{a}from 'm'", true, "import", "", {"a"}, "'m'"},
      {"import D from 'm'", true, "import", "D", {}, "'m'"},
      {"import * as ns from 'm'", false, "", "", {}, ""},
      {"import {} from 'm'", false, "", "", {}, ""},
      {"import { a, { b } } from 'm'", false, "", "", {}, ""},
      {"import { a } from 'm' + x", false, "", "", {}, ""},
      {"export default App;", false, "", "", {}, ""},
  };
  for (const auto& c : ts_cases) {
    auto imp = ts::split_named_import(c.line);
    ASSERT_EQ(imp.has_value(), c.read) << c.line;
    if (!imp) continue;
    EXPECT_EQ(imp->keyword, c.keyword) << c.line;
    EXPECT_EQ(std::string(imp->default_name.value_or("")), c.default_name) << c.line;
    EXPECT_EQ(imp->names, c.names) << c.line;
    EXPECT_EQ(imp->source, c.source) << c.line;
    EXPECT_EQ(imp->semicolon, c.line.ends_with(";")) << c.line;
  }

  using Specs = std::optional<std::vector<std::string>>;
  // No value means the text can't be read, an empty list means a group with nothing in it. A group
  // needs its parentheses at line ends: the unclosed one and the one on a single line are refused.
  // Blank lines inside are skipped and aliases stay with their path.
  const std::vector<std::pair<std::string, Specs>> go_cases = {
      {"import f \"fmt\"", std::vector<std::string>{"f \"fmt\""}},
      {"import (\n\t\"os\"\n\n\t_ \"embed\"\n)", std::vector<std::string>{"\"os\"", "_ \"embed\""}},
      {"import(\n\"os\"\n)", std::vector<std::string>{"\"os\""}},
      {"import (\n)\n", std::vector<std::string>{}},
      {"import (\n\"os\"", std::nullopt},
      {"import (\"os\")", std::nullopt},
      {"var x = 1", std::nullopt},
  };
  for (const auto& [text, want] : go_cases) EXPECT_EQ(GoAnalyzer::statement_specs(text), want) << text;
}

TEST(TypeScriptAnalyzer, UnitsOfAFileInBothLanguages) {
  TypeScriptAnalyzer ts;
  auto units = ts.parse_structure(kTs);
  expect_shapes(units, {{UnitKind::Import, 0, 1, "react"},
                        {UnitKind::Import, 1, 2, "./App"},
                        {UnitKind::Blank, 2, 3, "-"},
                        {UnitKind::Definition, 3, 7, "Props"},
                        {UnitKind::Blank, 7, 8, "-"},
                        {UnitKind::Definition, 8, 12, "Service"}});
  EXPECT_EQ(meta(units[0], "import_names"), "Component, useState");
  EXPECT_EQ(meta(units[0], "import_lang"), "typescript");
  EXPECT_EQ(meta(units[3], "def_kind"), "interface");
  EXPECT_EQ(meta(units[3], "visibility"), "export");
  EXPECT_EQ(meta(units[5], "decorators"), "@Injectable()");
  EXPECT_EQ(meta(units[5], "visibility"), "<absent>");

  auto js = analyzer_for_path("a.js");
  auto junits = js->parse_structure(kTs);
  // A lower bound is enough to index units 0, 3 and the last two; how the interface body splits
  // into statements is left open.
  ASSERT_GE(junits.size(), 9u);
  EXPECT_EQ(meta(junits[0], "import_lang"), "javascript");
  EXPECT_EQ(junits[3].kind, UnitKind::Statement);  // no interfaces in JavaScript
  EXPECT_EQ(junits[junits.size() - 2].kind, UnitKind::Statement);  // the decorator
  EXPECT_EQ(junits.back().kind, UnitKind::Definition);
  // In JavaScript the decorator is a unit of its own, so the class starts at its export line and
  // gets the visibility that it lacks above.
  EXPECT_EQ(meta(junits.back(), "visibility"), "export");
}

TEST(TypeScriptAnalyzer, EquivalenceIgnoresSemicolonsAndTrailingCommas) {
  TypeScriptAnalyzer ts;
  EXPECT_TRUE(ts.are_semantically_equivalent("const a = { x: 1, };;\n\n\n", "const a = { x: 1 }"));
  // A comma at the end of a line is ignored even between two arguments, as after a.
  EXPECT_TRUE(ts.are_semantically_equivalent("f(a,\n  b,\n)\n", "f(a\n  b\n)"));
  EXPECT_FALSE(ts.are_semantically_equivalent("  x;\n", "x;\n"));
}

TEST(TypeScriptAnalyzer, ImportsDeclarationsAndComments) {
  TypeScriptAnalyzer a;
  auto units = a.parse_structure(
      "import {\n  a,\n  b as c,\n} from './x';\n"
      "import d from 'd'\n"
      "import e from 'e'\n"
      "const fs = require('fs');\n"
      "require('x');\n"
      "export { a } from './x';\n"
      "export * from './all';\n"
      "export { a };\n"
      "export async function load() {\n}\n"
      "const h = async () => 1;\n"
      "function* gen() {}\n"
      "/**\n * Doc.\n */\n"
      "export default function () {}\n");
  expect_shapes(units, {{UnitKind::Import, 0, 4, "./x"},
                        {UnitKind::Import, 4, 6, "d"},
                        {UnitKind::Import, 6, 7, "fs"},
                        {UnitKind::Statement, 7, 8, "-"},
                        {UnitKind::Import, 8, 9, "./x"},
                        {UnitKind::Import, 9, 10, "./all"},
                        {UnitKind::Statement, 10, 11, "-"},
                        {UnitKind::Definition, 11, 13, "load"},
                        {UnitKind::Definition, 13, 14, "h"},
                        {UnitKind::Statement, 14, 15, "-"},
                        {UnitKind::Comment, 15, 18, "-"},
                        {UnitKind::Definition, 18, 19, ""}});
  EXPECT_EQ(meta(units[0], "import_names"), "a, b");
  EXPECT_EQ(meta(units[7], "async"), "true");
  EXPECT_EQ(meta(units[7], "visibility"), "export");
  EXPECT_EQ(meta(units[8], "async"), "true");
  EXPECT_EQ(meta(units[8], "def_kind"), "variable");
  EXPECT_EQ(ts::parse_ts_def_header("function*() {", false), (std::pair<std::string, std::string>{"function", ""}));

  auto imports = a.extract_imports("import {\n  a,\n  b as c,\n} from './x';\n/*\nimport z from 'z';\n*/\n");
  ASSERT_EQ(imports.size(), 2u);  // comments are not recognised by the scan
  EXPECT_EQ(imports[0].module, "./x");
  EXPECT_EQ(imports[0].names, (std::vector<std::string>{"a", "b as c"}));
  EXPECT_EQ(imports[1].module, "z");

  EXPECT_TRUE(a.are_semantically_equivalent("const a = { x: 1, };  \n\n\nfoo();\n", "const a = { x: 1 }\n\nfoo()"));
  EXPECT_FALSE(a.are_semantically_equivalent("  foo();\n", "foo();\n"));
}

}  // namespace
}  // namespace zorv
