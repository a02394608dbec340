// The code scanner: which words of a text stay code and which fall inside
// a literal or a comment, for the literals each language family writes.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/convergence/code_text.hpp"
#include "core/foundation/text.hpp"

namespace zorv {
namespace {

bool word_in(std::string_view code, std::string_view word) {
  for (std::size_t at = code.find(word); at != std::string_view::npos; at = code.find(word, at + 1)) {
    const auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    if ((at == 0 || !part(code[at - 1])) && (at + word.size() == code.size() || !part(code[at + word.size()])))
      return true;
  }
  return false;
}

struct Case {
  const char* path;
  std::string text;
  std::vector<std::string> code;     // words that stay code
  std::vector<std::string> literal;  // words inside literals or comments
};

TEST(CodeText, KeepsCodeAndBlanksLiteralsAndComments) {
  const std::vector<Case> cases = {
      // Python
      {"a.py", "s = f\"{gone(1)} {{lit}}\"; use()\n", {"gone", "use"}, {"lit"}},
      {"a.py", "s = f\"{d[\"k\"]} {gone()}\"\n", {"gone", "d"}, {"k"}},
      {"a.py", "s = f'{x!r:>{width}} {y:%Y}'; z()\n", {"x", "width", "y", "z"}, {"Y"}},
      {"a.py", "s = f'{items[1:]} {d[k:v]}'; z()\n", {"items", "k", "v", "z"}, {}},
      {"a.py", "s = '''a\nlit'''; gone()\n", {"gone"}, {"lit"}},
      {"a.py", "s = r'\\d' + rb\"\\\"lit\"; gone()  # note\n", {"gone"}, {"d", "lit", "note"}},
      {"a.py", "x = 1  # don't\ngone()\n", {"gone"}, {"don"}},
      // JavaScript and TypeScript
      {"a.js", "const s = `a ${`b ${inner}`} ${gone()}`;\n", {"inner", "gone"}, {"a", "b"}},
      {"a.js", "const s = `lit\nlit2`; gone();\n", {"gone"}, {"lit", "lit2"}},
      {"a.js", "const r = /'lit/; gone();\n", {"gone"}, {"lit"}},
      {"a.js", "const r = a / b / c; gone('x');\n", {"a", "b", "c", "gone"}, {"x"}},
      {"a.js", "/* lit\nlit2 */ gone();\n", {"gone"}, {"lit", "lit2"}},
      {"a.jsx", "return <Card title=\"lit\">Don't {gone()} won't</Card>;\n", {"Card", "gone"}, {"lit", "Don", "won"}},
      {"a.jsx", "return (\n  <p>\n    lit\n  </p>\n);\nif (a <b) gone();\n", {"p", "a", "b", "gone"}, {"lit"}},
      {"a.tsx", "const f = <T,>(x: T) => gone(x);\n", {"T", "gone"}, {}},
      {"a.ts", "const n = <number>gone;\n", {"number", "gone"}, {}},
      // A generic function type is no element, and a closing tag naming
      // another element shows the elements were misread.
      {"a.tsx", "interface A {\n  map: <U>(f: (x: number) => U) => U[];\n}\nconst a = gone(1);\nconst E = \"</p> lit\";\n",
       {"map", "U", "gone"}, {"lit"}},
      {"a.tsx", "type Fn = <T>(x: T) => T;\nconst b = gone();\n", {"Fn", "T", "gone"}, {}},
      {"a.tsx", "type Fn = <T = string>(x: T) => T;\nconst b = gone();\n", {"Fn", "T", "gone"}, {}},
      {"a.tsx", "const f = <T,>(x: T) => <b>lit</b>;\nconst s = \"</i> lit2\"; gone();\n", {"f", "gone"}, {"lit", "lit2"}},
      {"a.jsx", "return <ul><li>lit</li>\n<li>lit2</li></ul>;\ngone();\n", {"ul", "li", "gone"}, {"lit", "lit2"}},
      // A regex right after the head of a statement, a division after a call.
      {"a.js", "if (p) /^src\\/*/.test(p) && go();\ngone();\n", {"p", "test", "go", "gone"}, {"src"}},
      {"a.js", "while (a(b))\n  /`lit/.test(s) && step();\ngone();\n", {"step", "gone"}, {"lit"}},
      {"a.js", "n = f(a) / k / g(b); if (x) y = m / q / r; gone();\n", {"k", "g", "q", "gone"}, {}},
      // Go
      {"a.go", "c := '\\''; gone()\n", {"gone"}, {}},
      {"a.go", "s := `lit\n\"lit2`; gone()\n", {"gone"}, {"lit", "lit2"}},
      {"a.go", "c := '\"'; gone(\"lit\")\n", {"gone"}, {"lit"}},
      // Rust
      {"a.rs", "fn f<'a>(x: &'static str) -> &'a str { gone(x) }\n", {"static", "gone", "str"}, {}},
      {"a.rs", "let s = r#\"lit \" lit2\"#; gone();\n", {"gone"}, {"lit", "lit2"}},
      {"a.rs", "let c = b'\"'; let d = '\\''; gone();\n", {"gone", "c", "d"}, {}},
      {"a.rs", "let s = \"lit\nlit2\"; gone();\n", {"gone"}, {"lit", "lit2"}},
      {"a.rs", "let s = cr\"lit\\\"; gone(); let t = cr#\"lit2 \" \"#; use();\n", {"gone", "use"}, {"lit", "lit2"}},
      {"a.rs", "/* a /* lit */ lit2 */ gone(); 'outer: loop {}\n", {"gone", "outer"}, {"lit", "lit2"}},
      // C and C++
      {"a.cpp", "int n = 1'000; gone(n);\n", {"gone"}, {}},
      {"a.cpp", "auto s = R\"x(lit \" )\" lit2)x\"; gone();\n", {"gone"}, {"lit", "lit2"}},
      {"a.cpp", "auto s = u8R\"(lit\nlit2)\"; gone();\n", {"gone"}, {"lit", "lit2"}},
      {"a.cpp", "char c = '\"'; gone(c);\n", {"gone"}, {}},
      {"a.cpp", "// lit \\\nlit2\ngone();\n", {"gone"}, {"lit", "lit2"}},
      {"a.h", "#define M(x) \\\n  gone(x)\n#error don't\nuse();\n", {"gone", "use"}, {}},
      // Java, Kotlin
      {"A.java", "String s = \"\"\"\n  lit \" lit2\n  \"\"\"; gone();\n", {"gone"}, {"lit", "lit2"}},
      {"A.kt", "val s = \"$name ${gone()} lit\"\n", {"name", "gone"}, {"lit"}},
      {"A.kt", "/* a /* lit */ lit2 */ gone()\n", {"gone"}, {"lit", "lit2"}},
      {"A.kt", "val s = \"\"\"\nlit \" ${gone()}\n\"\"\"; use()\n", {"gone", "use"}, {"lit"}},
      // C#
      {"A.cs", "var s = @\"lit \"\"\nlit2\"; Gone();\n", {"Gone"}, {"lit", "lit2"}},
      {"A.cs", "var s = $\"{Gone(1):N2} {{lit}}\"; Use();\n", {"Gone", "Use"}, {"N2", "lit"}},
      {"A.cs", "var s = $@\"{Gone()}\nlit\"; Use();\n", {"Gone", "Use"}, {"lit"}},
      {"A.cs", "var s = $\"{(ok ? \"lit\" : Gone())}\"; Use();\n", {"ok", "Gone", "Use"}, {"lit"}},
      {"A.cs", "var s = $$\"\"\"\n{lit} {{Gone()}}\n\"\"\"; Use();\n", {"Gone", "Use"}, {"lit"}},
      // Swift
      {"a.swift", "let s = \"\\(gone(\")\")) lit\"; use()\n", {"gone", "use"}, {"lit"}},
      {"a.swift", "let s = #\"lit \" \\#(gone())\"#; use()\n", {"gone", "use"}, {"lit"}},
      {"a.swift", "let s = \"\"\"\nlit\n\"\"\"; let c = don't\n", {"don", "c"}, {"lit"}},
  };
  for (const Case& c : cases) {
    const CodeText t = code_text(c.text, lexis_for_path(c.path));
    for (const std::string& w : c.code) EXPECT_TRUE(word_in(t.code, w)) << c.path << ": " << c.text << "\n" << t.code << "\nlost " << w;
    for (const std::string& w : c.literal)
      EXPECT_FALSE(word_in(t.code, w)) << c.path << ": " << c.text << "\n" << t.code << "\nkept " << w;
    EXPECT_EQ(t.code.size(), c.text.size() - 1) << c.path << ": lines keep their length";
    const std::string text = c.text;
    EXPECT_EQ(lines_in_code(text, text::split_lines(text), lexis_for_path(c.path)), t.in_code) << c.path << ": " << c.text;
  }
}

// Each line knows whether it starts inside a literal or a comment, and the
// brackets of the code stay where they stood.
TEST(CodeText, LinesStartingInCode) {
  const CodeText t = code_text("x = '''\n(\n''' + f(\"{\")\n", Lexis::Python);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(std::vector<char>(t.in_code.begin(), t.in_code.end()), (std::vector<char>{1, 0, 0}));
  EXPECT_EQ(t.line(1), " ");
  EXPECT_EQ(t.line(2), "''' + f(\" \")");
  const CodeText r = code_text("a\r\nb", Lexis::Go);
  EXPECT_EQ(r.code, "a\nb");
  // A quote left open at its line's end is read again as code, its
  // brackets counted once.
  const CodeShape b = code_shape({"x = f'{a(b)", "y = [\"]\"]"}, Lexis::Python);
  std::string brackets;
  for (const CodeBracket& c : b.brackets) brackets += std::to_string(c.line) + c.c;
  EXPECT_EQ(brackets, "0{0(0)1[1]");
}

// A line of a megabyte that keeps a naive reading busy (a quote left open
// that every later escaped quote reopens, slashes that each might open a
// regex) is read in time linear in its length.
TEST(CodeText, LongLinesReadInLinearTime) {
  std::string repeat_quote, repeat_double, repeat_slash, repeat_fstring;
  for (int k = 0; k < 500000; ++k) repeat_quote += "\\'";
  for (int k = 0; k < 500000; ++k) repeat_double += "\\\"";
  for (int k = 0; k < 330000; ++k) repeat_slash += "(\\/";
  for (int k = 0; k < 330000; ++k) repeat_fstring += "f'{";
  const std::vector<std::pair<Lexis, std::string>> texts = {
      {Lexis::Script, "x = '" + repeat_quote + "\ngone();\n"},
      {Lexis::Go, "x := \"" + repeat_double + "\ngone()\n"},
      {Lexis::Script, "x = /[" + repeat_slash + "\ngone();\n"},
      {Lexis::Python, "x = " + repeat_fstring + "\ngone()\n"},
  };
  const auto began = std::chrono::steady_clock::now();
  for (const auto& [lexis, text] : texts) {
    const CodeText t = code_text(text, lexis);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t.line(1).substr(0, 4), "gone");
    EXPECT_EQ(t.in_code, (std::vector<char>{1, 1}));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
}

}  // namespace
}  // namespace zorv
