// The verifier's checks of a merged text: syntax, brackets, duplicated
// definitions and keys, and the line-merge problems.

#include "core/convergence/verifier.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/convergence/bumped_counts.hpp"
#include "core/convergence/diff3.hpp"

namespace zorv {
namespace {

// Feeds one text at a time to verify() and compares the verdict and the first message. The path
// decides which checks run and how the text is read: "f(a" without a closer fails in a.py and
// passes in notes.txt, and an empty text fails in app.py but passes in README.md and Makefile.
TEST(Verifier, Checks) {
  const HardenedVerifier v(0.9, true);
  struct Case {
    // The extension of path picks the language rules, so the same characters can be a comment in
    // one case and code in another: "//" is floor division in a.py and would start a comment in
    // a.ts.
    std::string path, text;
    VerificationVerdict verdict;
    // The whole text of issues[0]. An empty string means that no issue at all may be given,
    // warnings included, since a repeated import passes and still leaves a message.
    std::string first_issue;
  };
  const std::vector<Case> cases = {
      {"a.py", "x = 1\ny = 2\n  <<<<<<< HEAD\n", VerificationVerdict::Failed,
       "Conflict marker '<<<<<<<' found at line 3"},
      {"app.py", "", VerificationVerdict::Failed,
       "Merged output is empty for code file 'app.py' — possible content loss"},
      {"README.md", "", VerificationVerdict::Passed, ""},
      {"Makefile", " \n", VerificationVerdict::Passed, ""},
      {"a.py", "f(a, [b)\n", VerificationVerdict::Failed,
       "Unbalanced delimiter: found ')' at line 1 but expected closing for '[' opened at line 1"},
      {"a.py", "f(a\n", VerificationVerdict::Failed, "Unbalanced delimiters — unclosed: '(' opened at line 1"},
      {"a.py", ")\n", VerificationVerdict::Failed,
       "Unbalanced delimiter: unexpected ')' at line 1 with no matching opener"},
      {"a.py", "print(\")\")\nx = 1 # (\ns = 'a\\'('\n", VerificationVerdict::Passed, ""},
      // each language read as it is written: lifetimes, char literals,
      // floor division, private fields, docstrings, raw strings, attributes
      {"a.rs", "fn f<'a>(x: &'a str) -> &'a str {\n    x\n}\n", VerificationVerdict::Passed, ""},
      {"a.rs", "fn c() -> char {\n    let _ = '(';\n    'outer: loop { break 'outer; }\n    '\\''\n}\n",
       VerificationVerdict::Passed, ""},
      {"a.rs", "#[cfg(feature = \"a\")] fn f() {\n}\n", VerificationVerdict::Passed, ""},
      {"a.py", "y = f(n // 2)\n", VerificationVerdict::Passed, ""},
      {"a.py", "def f():\n    \"\"\"Returns (a\n    or b).\"\"\"\n    return 1\n", VerificationVerdict::Passed, ""},
      {"a.ts", "class C {\n  #n = 0;\n  inc() { this.#n += 1; return (this.#n); }\n}\n", VerificationVerdict::Passed, ""},
      {"a.go", "var re = `\\(`\n", VerificationVerdict::Passed, ""},
      {"a.ts", "const s = `a(${b}`; /* ( */\n", VerificationVerdict::Passed, ""},
      // regex literals, substitutions in template literals, Rust raw and
      // multi-line strings, nested block comments, Go raw strings without escapes
      {"a.js", "const re = /\\/'(/g;\nf(re);\n", VerificationVerdict::Passed, ""},
      {"a.js", "s.replace(/[/(\"]/g, \"\");\n", VerificationVerdict::Passed, ""},
      {"a.js", "function f(s) {\n  return /[\"{]/.test(s);\n}\n", VerificationVerdict::Passed, ""},
      {"a.js", "const ok =\n  /[(]/.test(b) ? 1 : 2;\n", VerificationVerdict::Passed, ""},
      {"a.ts", "const s = `${a(`)`)}`;\nf(s);\n", VerificationVerdict::Passed, ""},
      {"a.ts", "const s = `x ${o[`}`]} y`;\n", VerificationVerdict::Passed, ""},
      {"a.rs", "let s = r#\"\n  fn x() {\n\"#;\n", VerificationVerdict::Passed, ""},
      {"a.rs", "let s = br\"\\\";\nlet t = \"one\n} two\";\n", VerificationVerdict::Passed, ""},
      {"a.rs", "/* outer /* inner */ ( */\nfn f() {}\n", VerificationVerdict::Passed, ""},
      {"a.go", "var p = `C:\\`\nvar q = `(`\n", VerificationVerdict::Passed, ""},
      // a string goes on past a backslash at its line's end
      {"a.py", "warn(\"a \\\n  b (\", X)\nf(1)\n", VerificationVerdict::Passed, ""},
      {"a.js", "const s = 'a \\\n(b';\n", VerificationVerdict::Passed, ""},
      // real imbalance is still found: a division is no regex
      {"a.js", "const q = total / count; const r = (x / 2;\n", VerificationVerdict::Failed,
       "Unbalanced delimiters — unclosed: '(' opened at line 1"},
      {"a.js", "const q = a.return / 2; f(b / 2;\n", VerificationVerdict::Failed,
       "Unbalanced delimiters — unclosed: '(' opened at line 1"},
      {"a.ts", "const s = `${a(}`;\n", VerificationVerdict::Failed,
       "Unbalanced delimiters — unclosed: '(' opened at line 1"},
      {"a.rs", "let s = r\"(\";\nf(s\n", VerificationVerdict::Failed,
       "Unbalanced delimiters — unclosed: '(' opened at line 2"},
      {"a.rs", "fn f<'a>(x: &'a str) {\n", VerificationVerdict::Failed,
       "Unbalanced delimiters — unclosed: '{' opened at line 1"},
      {"a.rs", "let c = '(';\nf(c\n", VerificationVerdict::Failed,
       "Unbalanced delimiters — unclosed: '(' opened at line 2"},
      {"a.py", "y = f(n // 2\n", VerificationVerdict::Failed, "Unbalanced delimiters — unclosed: '(' opened at line 1"},
      {"a.ts", "this.#x = f(1;\n", VerificationVerdict::Failed,
       "Unbalanced delimiters — unclosed: '(' opened at line 1"},
      // definitions a language allows more than once
      {"a.go", "func (a A) String() string {\n}\n\nfunc (b *B) String() string {\n}\n", VerificationVerdict::Passed, ""},
      {"a.go", "func init() {\n}\n\nfunc init() {\n}\n", VerificationVerdict::Passed, ""},
      {"a.rs", "impl fmt::Display for A {\n}\n\nimpl fmt::Display for B {\n}\n\nimpl A {\n}\n\nimpl A {\n}\n",
       VerificationVerdict::Passed, ""},
      {"a.rs", "#[cfg(unix)]\nfn f() {}\n#[cfg(not(unix))]\nfn f() {}\n", VerificationVerdict::Passed, ""},
      {"a.py", "@overload\ndef f(x: int) -> int: ...\n\n\n@overload\ndef f(x: str) -> str: ...\n\n\ndef f(x):\n    return x\n",
       VerificationVerdict::Passed, ""},
      {"a.ts", "function f(a: string): string;\nfunction f(a: number): number;\nfunction f(a: any) {\n  return a;\n}\n",
       VerificationVerdict::Passed, ""},
      // and real duplicates still fail
      {"a.go", "func (a A) String() string {\n}\n\nfunc (a *A) String() string {\n}\n", VerificationVerdict::Failed,
       "Duplicate function definition 'A.String' found (2 occurrences)"},
      {"a.rs", "impl fmt::Display for A {\n}\n\nimpl fmt::Display for A {\n}\n", VerificationVerdict::Failed,
       "Duplicate impl definition 'fmt::Display for A' found (2 occurrences)"},
      {"a.rs", "fn f() {}\nfn f() {}\n", VerificationVerdict::Failed,
       "Duplicate function definition 'f' found (2 occurrences)"},
      {"a.py", "@overload\ndef f(x: int) -> int: ...\n\n\ndef f(x):\n    return x\n\n\ndef f(x):\n    return 2\n",
       VerificationVerdict::Failed, "Duplicate function definition 'f' found (2 occurrences)"},
      {"a.ts", "function f(a: any) {\n}\nfunction f(b: any) {\n}\n", VerificationVerdict::Failed,
       "Duplicate function definition 'f' found (2 occurrences)"},
      {"notes.txt", "f(a\n", VerificationVerdict::Passed, ""},
      {"a.py", "def load():\n    pass\n\n\ndef load():\n    pass\n", VerificationVerdict::Failed,
       "Duplicate function definition 'load' found (2 occurrences)"},
      {"a.py", "import os\nimport os\n", VerificationVerdict::PassedWithWarnings, "Duplicate import: 'import os'"},
  };
  // Duplicates are counted by a key that depends on the language. Go methods use the receiver's
  // type without its star, so (a A) and (a *A) give A.String twice, while A and B do not clash. A
  // Rust impl uses trait and type together, and plain "impl A" blocks may repeat. Declarations
  // without a body and @overload stubs are left out of the count: one stub and two real Python
  // definitions give 2 occurrences, not 3. Rust functions under cfg attributes and Go's init may
  // occur more than once.
  for (const auto& c : cases) {
    const auto r = v.verify(c.text, c.path);
    EXPECT_EQ(r.verdict, c.verdict) << c.path << ": " << c.text;
    // passed is false for Failed alone; PassedWithWarnings still counts as passed, so a caller
    // that looks at passed alone does not see the warnings.
    EXPECT_EQ(r.passed, c.verdict != VerificationVerdict::Failed);
    if (c.first_issue.empty()) {
      // The streamed issues[0] is evaluated only when the expectation fails, which means there is
      // at least one issue to index.
      EXPECT_TRUE(r.issues.empty()) << r.issues[0];
    } else {
      // ASSERT rather than EXPECT, because the next line indexes issues[0] and an empty vector has
      // no such element.
      ASSERT_FALSE(r.issues.empty()) << c.text;
      EXPECT_EQ(r.issues[0], c.first_issue);
    }
  }
  // the first failure ends the walk: only the marker message
  EXPECT_EQ(v.verify("<<<<<<< x\nf(\n", "a.py").issues.size(), 1u);
}

// A line where every "/" may open a regex literal and none closes one (each
// later slash escaped, or inside a character class from each slash on) is
// read once, not rescanned from every slash: at 400,000 slashes a rescan
// would take minutes.
TEST(Verifier, UnclosedRegexSlashesOnOneLongLineAreReadOnce) {
  const HardenedVerifier v(0.9, true);
  // Both lines begin inside a call's argument, a place where a slash may open a regex literal. The
  // parenthesis of f( stays open until the tail is added.
  std::string escaped = "const x = f(/", in_class = "const x = f(/";
  // Every slash added here has a backslash before it, so none can close a literal opened by an
  // earlier slash. The line grows to more than 800,000 characters.
  for (int i = 0; i < 400000; ++i) escaped += "\\/";
  // Read from any of the slashes, the next character is "[", which opens a character class. The
  // slashes after it then lie within the class and cannot close the literal.
  for (int i = 0; i < 200000; ++i) in_class += "[/";
  // When no literal closes, the slashes are ordinary code and the 200,000 "[" are real openers.
  // This gives each its closer, so that the line's balance depends on the tail alone.
  in_class += std::string(200000, ']');
  for (const std::string& line : {escaped, in_class}) {
    // The first tail closes f( and leaves the text balanced. The second opens one more parenthesis
    // and must be reported, which shows that the reader went on past the unclosed slashes and did
    // not swallow the rest of the line.
    for (const std::string& tail : {std::string(");\n"), std::string("(;\n")}) {
      const auto r = v.verify(line + tail, "a.js");
      // Printing the first 20 characters keeps the huge line out of a failure message. The shared
      // start is 13 characters long, so the rest still tells the escaped line from the one with
      // classes.
      EXPECT_EQ(r.issues.empty(), tail == ");\n") << line.substr(0, 20);
    }
  }
  // What a literal is stays as before: a class holds a "/", an escape too.
  EXPECT_TRUE(v.verify("const r = s.replace(/[/(]/g, \"\").split(/\\//);\n", "a.js").issues.empty());
  // The same line without the parenthesis that closes split(. The "(" within the first literal's
  // class must not count, but the one of split( must, so exactly this missing closer makes the
  // difference.
  EXPECT_FALSE(v.verify("const r = s.replace(/[/(]/g, \"\").split(/\\//;\n", "a.js").issues.empty());
}

// What the whole-file checks say of a text merged without conflict: only
// what the merge broke counts, never what the base or a side already had.
TEST(Verifier, LineMergeProblems) {
  // The merged text is written out by hand in each case rather than produced by the merge, so the
  // check is tested apart from the algorithm that would call it.
  struct Case {
    const char* name;
    // problem is the full expected message; an empty string means that the merged text is to be
    // accepted.
    std::string path, base, left, right, merged, problem;
  };
  // The two helpers have the same name and different bodies: they are two separate additions, not
  // one edit made alike on both sides.
  const std::string helper_1 = "def helper(x):\n    return x + 1\n";
  const std::string helper_2 = "def helper(x):\n    return x * 2\n";
  // A function that both sides keep unchanged. It stands between the additions and gives the
  // doubled-in-base cases something to repeat.
  const std::string load = "def load():\n    pass\n";
  // Counts are compared across the four texts. If the base has no helper, each side has one and
  // the merged text has two, the message says that both sides add it. If base, left and right each
  // have one and the merged text has two, it says "more often than the base or either side". load
  // occurs twice in the base and twice after the merge, so it is not reported. Imports are counted
  // by the name they bind: dumps from json and from ujson clash, but "import os" written twice is
  // the same module and is accepted.
  const std::vector<Case> cases = {
      {"both add one function", "a.py", load, helper_1 + "\n\n" + load, load + "\n\n" + helper_2,
       helper_1 + "\n\n" + load + "\n\n" + helper_2,
       "both sides add a definition of 'helper', which the merged file would hold 2 times; keep one by hand"},
      {"one side's copy made twice", "a.py", helper_1 + "\n\n" + load, load + "\n\n" + helper_1,
       helper_1 + "\n\n" + load, helper_1 + "\n\n" + load + "\n\n" + helper_1,
       "the merged file would define 'helper' 2 times, more often than the base or either side; keep one by hand"},
      {"a duplicate the base already has", "a.py", load + load, load + load + helper_1, helper_2 + load + load,
       helper_2 + load + load + helper_1,
       "both sides add a definition of 'helper', which the merged file would hold 2 times; keep one by hand"},
      {"only the base's duplicate", "a.py", load + load, load + load + "x = 1\n", "y = 2\n" + load + load,
       "y = 2\n" + load + load + "x = 1\n", ""},
      {"methods of two receivers", "a.go", "package a\n",
       "package a\n\nfunc (a A) String() string {\n}\n", "package a\n\nfunc (b *B) String() string {\n}\n",
       "package a\n\nfunc (a A) String() string {\n}\n\nfunc (b *B) String() string {\n}\n", ""},
      {"two different names", "a.py", load, load + helper_1, "def save():\n    pass\n" + load,
       "def save():\n    pass\n" + load + helper_1, ""},
      {"brackets the merge broke", "a.py", "f(a)\n", "f(a,\n  b)\n", "f(a)\nx = 1\n", "f(a,\nx = 1\n",
       "the merged file's brackets do not balance although each version's do (Unbalanced delimiters — unclosed: "
       "'(' opened at `f(a,` (left line 1)); merge the edits by hand"},
      {"brackets already open in the base", "a.py", "f(a\n", "f(a\nb\n", "c\nf(a\n", "c\nf(a\nb\n", ""},
      {"a file of no language", "notes.txt", "", "f(\n", "f(\n", "f(\nf(\n", ""},
      {"one name imported from two modules far apart", "a.py", "import sys\n\n\n" + load,
       "from json import dumps\nimport sys\n\n\n" + load, "import sys\n\n\n" + load + "\n\nfrom ujson import dumps\n",
       "from json import dumps\nimport sys\n\n\n" + load + "\n\nfrom ujson import dumps\n",
       "the merged file's imports would bind 'dumps' 2 times, more often than the base or either side; keep one by "
       "hand"},
      {"one module imported again", "a.py", "import sys\n\n\n" + load, "import os\nimport sys\n\n\n" + load,
       "import sys\n\n\n" + load + "\n\nimport os\n", "import os\nimport sys\n\n\n" + load + "\n\nimport os\n",
       ""},
      {"one name imported twice in TypeScript", "a.ts", "export const a = 1;\n",
       "import { parse } from './a';\nexport const a = 1;\n", "export const a = 1;\nimport { parse } from './b';\n",
       "import { parse } from './a';\nexport const a = 1;\nimport { parse } from './b';\n",
       "the merged file's imports would bind 'parse' 2 times, more often than the base or either side; keep one by "
       "hand"},
      {"different names imported", "a.ts", "export const a = 1;\n",
       "import { parse } from './a';\nexport const a = 1;\n", "export const a = 1;\nimport { print } from './b';\n",
       "import { parse } from './a';\nexport const a = 1;\nimport { print } from './b';\n", ""},
  };
  for (const Case& c : cases) {
    // The path matters here too. "f(" stands open twice in notes.txt, yet no problem is expected
    // because the extension belongs to no known language. For a bracket problem the message names
    // the side and line the opener came from, not its line in the merged text.
    EXPECT_EQ(line_merge_problem(c.path, c.base, c.left, c.right, c.merged), c.problem) << c.name;
  }
}

// A declaration that ends on its own line (a Go variable set by a call, a
// Rust macro invoked with braces) leaves the function after it a unit of
// its own: its removal against a new call, or its name added twice, shows.
TEST(Verifier, DefinitionsAfterOneLineDeclarationsAreTheirOwn) {
  // problem is just a fragment of the message here, since these cases are about whether the
  // definition is seen, not about the full wording.
  struct Case {
    const char* name;
    std::string path, base, left, right, merged, problem;
  };
  // The variable's declaration ends with the closing parenthesis of a call, on its own line. If a
  // reader took the following lines as part of it, IsType would not show up as a definition and
  // its removal would go unnoticed.
  const std::string go_head = "package p\n\nvar kind = reflect.TypeOf(true)\n\n";
  // The function that the left side deletes. It comes directly after the one-line variable, so it
  // is the one at risk of being joined to it.
  const std::string is_type = "func IsType(t int) bool {\n\treturn t == 1\n}\n";
  // The right side's new function calls IsType. Nothing conflicts line by line, but the merged
  // text would hold the call without the function it needs.
  const std::string caller = "\nfunc use(v int) bool {\n\treturn IsType(v)\n}\n";
  // The macro's closing brace has no semicolon after it, and its body ends in an impl header
  // without a block. The body must stay one unit that ends at the brace, so that the functions
  // below are read as top-level definitions.
  const std::string rs_head = "into_par_vec! {\n    HashSet<T> => IntoIter<T>,\n    impl<T: Hash>\n}\n\n";
  const std::string rs_last = "fn last() {}\n";
  // Left adds this before last() and right adds helper_2 after it. The kept function separates the
  // two additions, and the merged file would define helper twice.
  const std::string helper_1 = "fn helper() -> u32 {\n    1\n}\n\n";
  const std::string helper_2 = "\nfn helper() -> u32 {\n    2\n}\n";
  // merged is again given by hand. In the Go case it is the base without IsType and with the new
  // caller; in the Rust case it holds both helpers around last().
  const std::vector<Case> cases = {
      {"a Go function removed, called anew", "f.go", go_head + is_type, go_head, go_head + is_type + caller,
       go_head + caller, "the left side removes or renames the function 'IsType'"},
      {"a Rust function added twice after a macro", "m.rs", rs_head + rs_last, rs_head + helper_1 + rs_last,
       rs_head + rs_last + helper_2, rs_head + helper_1 + rs_last + helper_2,
       "both sides add a definition of 'helper'"},
  };
  for (const Case& c : cases) {
    const std::string problem = line_merge_problem(c.path, c.base, c.left, c.right, c.merged);
    // find() looks for the fragment anywhere in the message, and the streamed text shows the whole
    // message when it is not there, an empty one included.
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
  }
}

// One key added by both sides far apart in one block: the line merge sees
// no conflict, the block holds the key twice. Each case is the base, the
// lines the left side puts after the block's first line, those the right
// side puts before its last, and the problem (empty: merges clean).
TEST(Verifier, LineMergeKeysInOneBlock) {
  // The four texts are built from these pieces in the loop below, so a case states just what is
  // particular to it.
  struct Case {
    const char* name;
    // head opens the block and tail closes it; body stays the same in all versions. head may run
    // over several lines, as for a where clause, and tail may be empty where indentation ends the
    // block, as in Python and YAML.
    std::string path, head, body, tail, left_adds, right_adds, problem;
  };
  // The message for keys, fields and entries. The count is fixed at 2 because each side adds the
  // key once and the base has none.
  const auto both = [](const std::string& key) {
    return "both sides add the key '" + key + "', which the merged file would hold 2 times in one block; keep one "
           "by hand";
  };
  // Python keys are compared by value and kind. "timeout" and 'timeout' are one key in spite of
  // the quotes, while the bare name timeout is a variable and so a different key from the string.
  const std::string py_head = "DEFAULTS = {\n";
  const std::string py_body = "    \"host\": \"localhost\",\n    \"port\": 8080,\n    \"debug\": False,\n";
  // Go fields count by name, whatever their type. "A, Timeout int" declares Timeout as well, and
  // an embedded *sync.Mutex or sync.Mutex is a field named Mutex.
  const std::string go_head = "package config\n\ntype Config struct {\n";
  // These fields stand between the two additions, which keeps them apart for a line merge.
  // Statements in a function body follow other rules: "x := 1" and "x := 2" are accepted, but one
  // flag name registered twice on cmd.Flags() is a clash, even through Bool and BoolP. Routes with
  // one path and different methods, or repeated log lines, are not.
  const std::string go_body = "\tHost  string\n\tPort  int\n\tDebug bool\n";
  // Visibility is no part of a Rust field's key, so pub and pub(crate) timeout clash. A cfg
  // attribute is: fd under unix and fd under windows may stand together, while two under unix are
  // reported as 'fd #[cfg(unix)]'.
  const std::string rs_head = "pub struct Server {\n";
  const std::string rs_body = "    pub host: String,\n    pub port: u16,\n    pub workers: usize,\n";
  // The optional mark and the type are left out of the key: "name: string" and "name?: string |
  // null" are one member.
  const std::string ts_head = "export interface User {\n";
  const std::string ts_body = "  id: string;\n  email: string;\n  age: number;\n";
  // In an object literal a bare name and a quoted one are the same property, so timeout and
  // "timeout" clash, unlike the name and the string in a Python dict.
  const std::string obj_head = "export const options = {\n";
  const std::string obj_body = "  retries: 3,\n  verbose: false,\n  level: 1,\n";
  // The message for definitions within a class, function, impl or trait. It says "member" and
  // names the scope, where the one above says "key" and "block"; the wording tells which kind of
  // check found the clash.
  const auto member = [](const std::string& name, const std::string& scope) {
    return "both sides add the member '" + name + "', which the merged file would define 2 times in one " + scope +
           "; keep one by hand";
  };
  const std::string cls_head = "class Shape:\n";
  // The body already has a property named size, so that a setter and a deleter can be added to it
  // without a clash. Overload stubs and definitions under opposite if branches are accepted as
  // well. Two plain definitions of one name clash, also when one is async, and so do two class
  // attributes or nested classes.
  const std::string cls_body =
      "    def __init__(self, w):\n        self.w = w\n\n    @property\n    def size(self):\n        return self.w\n\n"
      "    def area(self):\n        return self.w * self.w\n";
  // In a function, nested definitions count and plain assignments do not: two "def helper" are
  // reported, while setting d twice is ordinary code. Helpers in separate if blocks are accepted.
  const std::string fn_head = "def outer(x):\n";
  const std::string fn_body = "    a = 1\n    b = 2\n    c = 3\n";
  const std::string fn_tail = "    return a + b + c\n";
  // Class members are told apart by more than their name: a getter and a setter, or a static and
  // an instance method, may share one. Fields set with "=" are reported through the key message,
  // methods through the member message.
  const std::string tsc_head = "export class Conn {\n";
  // send() has a body here, so the bodiless signatures that the overload case adds are
  // declarations for it and not second definitions.
  const std::string tsc_body = "  host = \"\";\n  open(): void {}\n  send(data: any): void {}\n  close(): void {}\n";
  // In an impl, functions and constants count by name, with pub and const fn ignored, so "pub
  // const fn len" clashes with "fn len". An associated type is reported as 'type Item'; that
  // prefix keeps type Len and fn Len from clashing.
  const std::string impl_head = "impl Store {\n";
  const std::string impl_body = "    pub fn a(&self) {}\n    pub fn b(&self) {}\n    pub fn c(&self) {}\n";
  // Variants count by name alone: Yellow and Yellow(u8) cannot both stand in one enum, although
  // their lines differ.
  const std::string enum_head = "pub enum Color {\n";
  const std::string enum_body = "    Red,\n    Green,\n    Blue,\n";
  // For an object literal it makes no difference how a property gets its value: a method, an async
  // or generator method, a function value and an arrow function named get all use the same key. A
  // getter with a setter is accepted, and so is the same spread written twice.
  const std::string api_head = "export const api = {\n";
  const std::string api_body = "  list() {\n    return [];\n  },\n  put(id: string, v: number) {\n    return v;\n  },\n"
                               "  base: \"/v1\",\n";
  // Used by several cases, and by both sides in the one with two literals. There the body closes
  // the first object and opens a second, so the two methods end up in different blocks and are
  // accepted.
  const std::string get_method = "  get(id: string) {\n    return id;\n  },\n";
  // Trait items have no body here, yet they count: a declared area() and one with a default body
  // clash, as do two declarations of an associated type or constant.
  const std::string trait_head = "pub trait Store {\n";
  const std::string trait_body = "    fn a(&self);\n    fn b(&self);\n    fn c(&self);\n";
  // Most clashing cases have a near twin that must merge clean, so a check that reports too much
  // fails as surely as one that reports too little. Repeated match arms, case labels, loop labels
  // and test callbacks are no keys and are accepted. In data files a key counts within its own
  // object, mapping or table: two JSON list items, two YAML list items and two [[bin]] tables may
  // repeat one, and text in a YAML block scalar or a JSON comment is no key. A TOML table declared
  // by both sides is reported for the file, not for a block.
  const std::vector<Case> cases = {
      {"python dict", "a.py", py_head, py_body, "}\n", "    \"timeout\": 30,\n", "    \"timeout\": 60,\n",
       both("timeout")},
      {"python dict, quoted two ways", "a.py", py_head, py_body, "}\n", "    \"timeout\": 30,\n",
       "    'timeout': 60,\n", both("timeout")},
      {"python dict, different keys", "a.py", py_head, py_body, "}\n", "    \"timeout\": 30,\n",
       "    \"retries\": 3,\n", ""},
      {"python dict, a name and a string are two keys", "a.py", py_head, py_body, "}\n", "    timeout: 30,\n",
       "    \"timeout\": 60,\n", ""},
      // A keyword argument given twice: Python refuses to compile the call.
      {"python keyword arguments", "a.py", "run(\n", "    host=1,\n    port=2,\n    debug=3,\n", ")\n",
       "    timeout=1,\n", "    timeout=2,\n",
       "the merged file does not parse at `run(` (left line 1, right line 1) although the base and both sides parse; "
       "merge the edits there by hand"},
      {"go struct", "a.go", go_head, go_body, "}\n", "\tTimeout int\n", "\tTimeout int64\n", both("Timeout")},
      {"go struct, in a list of names", "a.go", go_head, go_body, "}\n", "\tA, Timeout int\n", "\tTimeout int64\n",
       both("Timeout")},
      {"go struct, an embedded type", "a.go", go_head, go_body, "}\n", "\t*sync.Mutex\n", "\tsync.Mutex\n",
       both("Mutex")},
      {"go struct, different fields", "a.go", go_head, go_body, "}\n", "\tTimeout int\n", "\tRetries int\n", ""},
      {"go map literal", "a.go", "package a\n\nvar limits = map[string]int{\n",
       "\t\"a\": 1,\n\t\"b\": 2,\n\t\"c\": 3,\n", "}\n", "\t\"d\": 4,\n", "\t\"d\": 5,\n", both("d")},
      {"go function body", "a.go", "package a\n\nfunc f() {\n", "\ta()\n\tb()\n\tc()\n", "}\n",
       "\tx := 1\n\t_ = x\n", "\tx := 2\n\t_ = x\n", ""},
      // One flag or path registered twice, by whichever call.
      {"go flag registered twice", "a.go", "package a\n\nfunc init() {\n", "\ta()\n\tb()\n\tc()\n", "}\n",
       "\tcmd.Flags().BoolP(\"verbose\", \"v\", false, \"\")\n", "\tcmd.Flags().Bool(\"verbose\", false, \"\")\n",
       both("cmd.Flags() \"verbose\"")},
      {"go flags of two names", "a.go", "package a\n\nfunc init() {\n", "\ta()\n\tb()\n\tc()\n", "}\n",
       "\tcmd.Flags().Bool(\"tls\", false, \"\")\n", "\tcmd.Flags().Bool(\"verbose\", false, \"\")\n", ""},
      {"go routes of one path and two methods", "a.go", "package a\n\nfunc routes() {\n", "\ta()\n\tb()\n\tc()\n", "}\n",
       "\tr.Get(\"/users\", list)\n", "\tr.Post(\"/users\", create)\n", ""},
      {"go one log line added twice", "a.go", "package a\n\nfunc f() {\n", "\ta()\n\tb()\n\tc()\n", "}\n",
       "\tlog.Printf(\"retry\")\n", "\tlog.Println(\"retry\", n)\n", ""},
      {"rust struct", "a.rs", rs_head, rs_body, "}\n", "    pub timeout: u64,\n", "    pub(crate) timeout: u32,\n",
       both("timeout")},
      {"rust struct, different fields", "a.rs", rs_head, rs_body, "}\n", "    pub timeout: u64,\n",
       "    pub backlog: u32,\n", ""},
      {"rust enum", "a.rs", enum_head, enum_body, "}\n", "    Yellow,\n", "    Yellow(u8),\n", both("Yellow")},
      {"rust enum, different variants", "a.rs", enum_head, enum_body, "}\n", "    Yellow,\n", "    Cyan,\n", ""},
      {"rust where clauses in one impl", "a.rs", "impl Store {\n", "    fn a() {}\n    fn b() {}\n    fn c() {}\n",
       "}\n", "    fn d<T>(t: T)\n    where\n        T: Clone,\n    {\n    }\n",
       "    fn e<T>(t: T)\n    where\n        T: Clone,\n    {\n    }\n", ""},
      {"rust match arms", "a.rs", "fn f(x: u8) -> u8 {\n    match x {\n",
       "        1 => 1,\n        2 => 2,\n        3 => 3,\n", "    }\n}\n", "        4 => 4,\n", "        4 => 4,\n",
       ""},
      {"typescript interface", "a.ts", ts_head, ts_body, "}\n", "  name: string;\n", "  name?: string | null;\n",
       both("name")},
      {"typescript interface, different fields", "a.ts", ts_head, ts_body, "}\n", "  name: string;\n",
       "  phone: string;\n", ""},
      {"typescript object literal", "a.ts", obj_head, obj_body, "};\n", "  timeout: 1000,\n",
       "  \"timeout\": 2500,\n", both("timeout")},
      {"typescript class fields", "a.ts", "export class Conn {\n",
       "  host: string = \"\";\n  port = 0;\n  open(): void {}\n", "}\n", "  private retries: number = 1;\n",
       "  retries: number = 2;\n", both("retries")},
      {"typescript labelled loops", "a.ts", "function f(xs: number[][]) {\n", "  a();\n  b();\n  c();\n", "}\n",
       "  outer: for (const x of xs) {\n    break outer;\n  }\n",
       "  outer: for (const y of xs) {\n    continue outer;\n  }\n", ""},
      {"javascript switch cases", "a.js", "function f(x) {\n  switch (x) {\n",
       "    case 1:\n      return 1;\n    case 2:\n      return 2;\n", "  }\n}\n",
       "    case 3:\n      return 3;\n", "    case 3:\n      return 3;\n", ""},
      // members of one class or impl, which Python would keep the later of
      {"python method", "a.py", cls_head, cls_body, "", "    def scaled(self, k):\n        return k\n\n",
       "\n    def scaled(self, k):\n        return 2 * k\n", member("scaled", "class")},
      {"python async method", "a.py", cls_head, cls_body, "",
       "    async def load(self):\n        pass\n\n", "\n    def load(self):\n        pass\n",
       member("load", "class")},
      {"python methods, different names", "a.py", cls_head, cls_body, "",
       "    def scaled(self, k):\n        return k\n\n", "\n    def moved(self, d):\n        return d\n", ""},
      {"python dataclass field", "a.py", "@dataclass\n" + cls_head, "    w: int = 0\n    h: int = 0\n    d: int = 0\n", "",
       "    name: str = \"\"\n", "    name: str | None = None\n", member("name", "class")},
      {"python class attribute", "a.py", cls_head, cls_body, "", "    retries = 3\n\n", "\n    retries = 5\n",
       member("retries", "class")},
      {"python nested class", "a.py", cls_head, cls_body, "", "    class Meta:\n        a = 1\n\n",
       "\n    class Meta:\n        a = 2\n", member("Meta", "class")},
      {"python property setter and deleter", "a.py", cls_head, cls_body, "",
       "    @size.setter\n    def size(self, v):\n        self.w = v\n\n",
       "\n    @size.deleter\n    def size(self):\n        del self.w\n", ""},
      {"python overloads of a method", "a.py", cls_head, cls_body + "\n    def get(self, k):\n        return k\n", "",
       "    @overload\n    def get(self, k: int) -> int: ...\n\n",
       "\n    @typing.overload\n    def get(self, k: str) -> str: ...\n", ""},
      {"python alternatives under if", "a.py", cls_head, cls_body, "",
       "    if TYPE_CHECKING:\n        def w2(self) -> int: ...\n\n",
       "\n    if not TYPE_CHECKING:\n        def w2(self):\n            return self.w\n", ""},
      {"python nested function", "a.py", fn_head, fn_body, fn_tail, "    def helper():\n        return 1\n",
       "    def helper():\n        return 2\n", member("helper", "function")},
      {"python local variable set again", "a.py", fn_head, fn_body, fn_tail, "    d = 1\n", "    d = 2\n", ""},
      {"python conditional nested functions", "a.py", fn_head, fn_body, fn_tail,
       "    if x:\n        def helper():\n            return 1\n",
       "    if not x:\n        def helper():\n            return 2\n", ""},
      {"go methods of one receiver", "a.go", "package a\n", "\nfunc A() {\n}\n\nfunc B() {\n}\n", "",
       "\nfunc (c *Config) Validate() error {\n\treturn nil\n}\n",
       "\nfunc (c Config) Validate() error {\n\treturn nil\n}\n",
       "both sides add a definition of 'Config.Validate', which the merged file would hold 2 times; keep one by hand"},
      {"typescript class method", "a.ts", tsc_head, tsc_body, "}\n",
       "  reset(hard: boolean): void {\n    this.close();\n  }\n", "  async reset(): Promise<void> {\n  }\n",
       member("reset", "class")},
      {"typescript class method over lines", "a.ts", tsc_head, tsc_body, "}\n",
       "  reset(\n    hard: boolean,\n  ): void {\n  }\n", "  private reset(): void {}\n", member("reset", "class")},
      {"javascript class method", "a.js", "class Conn {\n", "  open() {}\n  send(d) {}\n  close() {}\n", "}\n",
       "  reset() {\n  }\n", "  reset(hard) {\n  }\n", member("reset", "class")},
      {"typescript class field set with =", "a.ts", tsc_head, tsc_body, "}\n", "  retries = 1;\n",
       "  retries = 2;\n", both("retries")},
      {"typescript overload signatures", "a.ts", tsc_head, tsc_body, "}\n", "  send(data: string): void;\n",
       "  send(data: number): void;\n", ""},
      {"typescript getter and setter", "a.ts", tsc_head, tsc_body, "}\n",
       "  get size(): number {\n    return 1;\n  }\n", "  set size(v: number) {\n  }\n", ""},
      {"typescript static and instance method", "a.ts", tsc_head, tsc_body, "}\n",
       "  static create(): Conn {\n    return new Conn();\n  }\n", "  create(): void {}\n", ""},
      {"typescript methods, different names", "a.ts", tsc_head, tsc_body, "}\n", "  reset(): void {}\n",
       "  flush(): void {}\n", ""},
      {"rust impl method", "a.rs", impl_head, impl_body, "}\n", "    pub fn len(&self) -> usize {\n        0\n    }\n",
       "    fn len(&self) -> usize {\n        1\n    }\n", member("len", "impl or trait")},
      {"rust impl with a header over lines", "a.rs", "impl<T> Store<T>\nwhere\n    T: Clone,\n{\n", impl_body, "}\n",
       "    pub const fn len(&self) -> usize {\n        0\n    }\n", "    fn len(&self) -> usize {\n        1\n    }\n",
       member("len", "impl or trait")},
      {"rust trait method", "a.rs", "pub trait Shape {\n", "    fn a(&self);\n    fn b(&self);\n    fn c(&self);\n",
       "}\n", "    fn area(&self) -> f64;\n", "    fn area(&self) -> f64 {\n        0.0\n    }\n",
       member("area", "impl or trait")},
      {"rust impl methods under cfg", "a.rs", impl_head, impl_body, "}\n", "    #[cfg(unix)]\n    fn path() {}\n",
       "    #[cfg(windows)]\n    fn path() {}\n", ""},
      {"rust impl methods, different names", "a.rs", impl_head, impl_body, "}\n", "    fn len(&self) {}\n",
       "    fn is_empty(&self) {}\n", ""},
      {"rust struct fields under cfg", "a.rs", rs_head, rs_body, "}\n", "    #[cfg(unix)]\n    pub fd: i32,\n",
       "    #[cfg(windows)]\n    pub fd: u64,\n", ""},
      {"rust struct fields under one cfg", "a.rs", rs_head, rs_body, "}\n", "    #[cfg(unix)]\n    pub fd: i32,\n",
       "    #[cfg(unix)]\n    pub fd: u64,\n", both("fd #[cfg(unix)]")},
      {"rust struct with a where clause", "a.rs", "pub struct Pool<T>\nwhere\n    T: Send,\n{\n", rs_body, "}\n",
       "    pub timeout: u64,\n", "    timeout: u32,\n", both("timeout")},
      {"rust struct with an attribute on its line", "a.rs", "#[derive(Debug)] pub struct Server {\n", rs_body, "}\n",
       "    pub timeout: u64,\n", "    timeout: u32,\n", both("timeout")},
      {"rust struct literal", "a.rs", "fn make() -> Server {\n    Server {\n", "        host: h(),\n        port: 1,\n        workers: 2,\n",
       "    }\n}\n", "        timeout: 1,\n", "        timeout: 2,\n", both("timeout")},
      {"rust struct literal in a call", "a.rs", "fn make() -> Result<Server> {\n    Ok(config::Server {\n",
       "        host: h(),\n        port: 1,\n        workers: 2,\n", "    })\n}\n", "        timeout: 1,\n",
       "        timeout: 2,\n", both("timeout")},
      {"rust struct literal, different fields", "a.rs", "fn f() {\n    let s = Server {\n",
       "        host: h(),\n        port: 1,\n        workers: 2,\n", "    };\n}\n", "        timeout: 1,\n",
       "        backlog: 2,\n", ""},
      {"typescript class expression", "a.ts", "export const Conn = class {\n", tsc_body, "};\n",
       "  reset(): void {}\n", "  reset(hard = false): void {}\n", member("reset", "class")},
      {"typescript blocks that are no class", "a.ts", "function f(kind: string) {\n  if (kind === \"class\") {\n",
       "    a();\n    b();\n    c();\n", "  }\n}\n", "    if (x) {\n      y();\n    }\n",
       "    if (z) {\n      w();\n    }\n", ""},
      // methods of one object literal, which keeps the later of two
      {"typescript object method", "a.ts", api_head, api_body, "};\n", get_method,
       "  async get(id: string) {\n    return null;\n  },\n", both("get")},
      {"javascript object method and a function value", "a.js", "module.exports = {\n",
       "  list() {\n    return [];\n  },\n  base: 1,\n", "};\n", "  get(id) {\n    return id;\n  },\n",
       "  get: function (id) {\n    return null;\n  },\n", both("get")},
      {"typescript object method and an arrow value", "a.ts", api_head, api_body, "};\n",
       "  get: (id: string) => id,\n", get_method, both("get")},
      {"typescript object method typed and over lines", "a.ts", api_head, api_body, "};\n",
       "  get(id: string): Promise<{ v: number }> {\n    return load(id);\n  },\n",
       "  get(\n    id: string,\n  ): number {\n    return 1;\n  },\n", both("get")},
      {"javascript object method in a call's argument", "a.js", "register(\"api\", {\n",
       "  list() {},\n  put(v) {},\n  base: 1,\n", "});\n", "  *get(id) {\n    yield id;\n  },\n",
       "  get(id) {\n  },\n", both("get")},
      {"javascript default export's methods", "a.js", "export default {\n",
       "  name: \"list\",\n  data() {\n    return {};\n  },\n", "};\n", "  mounted() {\n  },\n",
       "  mounted() {\n    this.load();\n  },\n", both("mounted")},
      {"javascript object alone in an array", "a.js", "export const routes = [\n  {\n",
       "    path: \"/\",\n    guard() {},\n    name: \"home\",\n", "  },\n];\n", "    load() {},\n",
       "    load() {\n    },\n", both("load")},
      {"typescript object methods, different names", "a.ts", api_head, api_body, "};\n", get_method,
       "  remove(id: string) {\n    return id;\n  },\n", ""},
      {"typescript object getter and setter", "a.ts", api_head, api_body, "};\n",
       "  get size() {\n    return 1;\n  },\n", "  set size(v: number) {\n  },\n", ""},
      {"typescript object computed keys", "a.ts", api_head, api_body, "};\n",
       "  [Symbol.iterator]() {\n    return it();\n  },\n", "  [Symbol.iterator]() {\n    return it();\n  },\n",
       "the merged file holds the member '[Symbol.iterator]' of api = 2 times (left lines 2-4, right lines 9-11), more "
       "often than the base or either side; keep one by hand"},
      {"typescript object spread entries", "a.ts", api_head, api_body, "};\n", "  ...defaults,\n",
       "  ...defaults,\n", ""},
      {"typescript overloads in a parameter's type literal", "a.ts", "function f(opts: {\n",
       "  list(): string[];\n  put(id: string): void;\n  base: string;\n", "}) {}\n",
       "  get(id: string): { v: number };\n", "  get(id: number): { v: string };\n", ""},
      {"typescript overloads in a type alias", "a.ts", "type Api = {\n",
       "  list(): string[];\n  put(id: string): void;\n  base: string;\n", "};\n",
       "  get(id: string): Promise<{ v: number }>;\n", "  get(id: number): Promise<{ v: string }>;\n", ""},
      {"typescript object method in two literals", "a.ts", "const a = {\n",
       "  list() {},\n  base: 1,\n};\nconst b = {\n  put() {},\n", "};\n", get_method, get_method, ""},
      {"javascript calls with callbacks in a function", "a.js", "function setup() {\n", "  a();\n  b();\n  c();\n",
       "}\n", "  it(\"works\", () => {\n    a();\n  });\n", "  it(\"works\", () => {\n    b();\n  });\n", ""},
      // associated constants and types of one impl or trait
      {"rust impl associated const", "a.rs", impl_head, impl_body, "}\n", "    pub const MAX: usize = 8;\n",
       "    const MAX: usize = 16;\n", member("MAX", "impl or trait")},
      {"rust impl associated type", "a.rs", "impl Iterator for Counter {\n", impl_body, "}\n",
       "    type Item = u32;\n", "    type Item = u64;\n", member("type Item", "impl or trait")},
      {"rust trait associated type", "a.rs", trait_head, trait_body, "}\n", "    type Item;\n",
       "    type Item: Clone;\n", member("type Item", "impl or trait")},
      {"rust trait associated const", "a.rs", trait_head, trait_body, "}\n", "    const N: usize;\n",
       "    const N: usize = 1;\n", member("N", "impl or trait")},
      {"rust associated consts under cfg", "a.rs", impl_head, impl_body, "}\n",
       "    #[cfg(unix)]\n    const SEP: char = '/';\n", "    #[cfg(windows)]\n    const SEP: char = '\\\\';\n", ""},
      {"rust associated type and function of one name", "a.rs", impl_head, impl_body, "}\n",
       "    type Len = usize;\n", "    fn Len() {}\n", ""},
      {"rust associated items, different names", "a.rs", trait_head, trait_body, "}\n", "    type Item;\n",
       "    const MAX: usize;\n", ""},
      {"rust function with a where clause", "a.rs", "fn run<T>(t: T)\nwhere\n    T: Clone,\n{\n",
       "    a();\n    b();\n    c();\n", "}\n", "    let x = 1;\n", "    let x = 2;\n", ""},
      // data files: a JSON object, a YAML mapping, a TOML table
      {"json object", "a.json", "{\n  \"deps\": {\n", "    \"a\": \"1\",\n    \"b\": \"2\",\n", "    \"z\": \"9\"\n  }\n}\n",
       "    \"x\": \"1\",\n", "    \"x\": \"2\",\n", both("x")},
      {"json objects of one name in two lists' items", "a.json", "[\n  {\n", "    \"a\": 1\n  },\n  {\n", "    \"b\": 1\n  }\n]\n",
       "    \"x\": 1,\n", "    \"x\": 2,\n", ""},
      {"json keys of one name in a string and a comment", "a.json", "{\n", "  \"a\": \"x: 1\",\n", "  \"b\": 2\n}\n",
       "  // \"x\": 1\n", "  \"c\": \"\\\"x\\\": 2\",\n", ""},
      {"yaml mapping", "a.yml", "server:\n", "  host: a\n  port: 1\n", "", "  timeout: 5\n", "  timeout: 6\n", both("timeout")},
      {"yaml keys of two list items", "a.yml", "steps:\n", "  - run: a\n  - run: b\n", "", "  - name: x\n", "  - name: y\n", ""},
      {"yaml key inside a block scalar", "a.yml", "a:\n", "  s: |\n    x: 1\n", "", "  x: 2\n", "  y: 3\n", ""},
      {"toml table", "a.toml", "[server]\n", "host = \"a\"\nport = 1\n", "", "timeout = 5\n", "timeout = 6\n",
       both("timeout")},
      {"toml table declared by both", "a.toml", "[a]\n", "x = 1\n", "", "\n[b]\ny = 1\n\n[a.c]\n", "\n[b]\ny = 2\n",
       "both sides add the table '[b]', which the merged file would hold 2 times in the file; keep one by hand"},
      {"toml keys of two array tables", "a.toml", "[[bin]]\n", "name = \"a\"\n\n[[bin]]\n", "", "path = \"x\"\n",
       "path = \"y\"\n", ""},
  };
  for (const Case& c : cases) {
    // For the first case the base is a dict with host, port and debug. Left puts its timeout above
    // host, right puts its own below debug, and the three kept lines separate the two.
    const std::string base = c.head + c.body + c.tail;
    const std::string left = c.head + c.left_adds + c.body + c.tail;
    const std::string right = c.head + c.body + c.right_adds + c.tail;
    // Both additions go in, left's first. This is the text a line merge gives when it sees two
    // independent insertions.
    const std::string merged = c.head + c.left_adds + c.body + c.right_adds + c.tail;
    // Proves that the merge really yields this text without conflict; otherwise the check below
    // would judge a text that cannot come up. A mismatch ends the whole test, so the cases after
    // it do not run.
    ASSERT_EQ(three_way_merge(base, left, right).merged, merged) << c.name;
    // The path's extension matters as much as the text here: the same block is read as a Python
    // dict, a JSON object or a TypeScript literal depending on it.
    EXPECT_EQ(line_merge_problem(c.path, base, left, right, merged), c.problem) << c.name;
  }
  // The same key in two blocks, or one the base already holds twice.
  const std::string two_blocks_base = "A = {\n    \"x\": 1,\n}\n\n\nB = {\n    \"y\": 1,\n}\n";
  // k is added once in A and once in B. The file then holds it twice but each block just once, so
  // no problem is expected: counting by file instead of by block would fail here.
  EXPECT_EQ(line_merge_problem("a.py", two_blocks_base, "A = {\n    \"k\": 1,\n    \"x\": 1,\n}\n\n\nB = {\n    \"y\": 1,\n}\n",
                               "A = {\n    \"x\": 1,\n}\n\n\nB = {\n    \"y\": 1,\n    \"k\": 2,\n}\n",
                               "A = {\n    \"k\": 1,\n    \"x\": 1,\n}\n\n\nB = {\n    \"y\": 1,\n    \"k\": 2,\n}\n"),
            "");
  // The same method in two classes.
  const std::string two_classes = "class A:\n    def a(self):\n        pass\n\n\nclass B:\n    def b(self):\n        pass\n";
  // One method text goes into both classes. It ends in a blank line, so that it can stand before
  // another method as well as at the end of the file.
  const std::string m = "    def m(self):\n        pass\n\n";
  // Left adds m to A and right adds it to B. Each class defines it once, so the merged file is
  // accepted although "def m" occurs twice with the same indentation.
  EXPECT_EQ(line_merge_problem("a.py", two_classes,
                               "class A:\n" + m + "    def a(self):\n        pass\n\n\nclass B:\n    def b(self):\n        pass\n",
                               two_classes + "\n" + m, "class A:\n" + m + "    def a(self):\n        pass\n\n\nclass B:\n"
                               "    def b(self):\n        pass\n\n" + m),
            "");
  // A key written on the block's opening line, there on one side only.
  const std::string one_line_base = "X = {\n    \"a\": 1,\n    \"b\": 2,\n    \"c\": 3,\n}\n";
  // Here t shares a line with the opening brace. A reader that starts collecting keys on the line
  // after the brace would miss it and see just the right side's t.
  const std::string one_line_left = "X = {\"t\": 1,\n    \"a\": 1,\n    \"b\": 2,\n    \"c\": 3,\n}\n";
  const std::string one_line_right = "X = {\n    \"a\": 1,\n    \"b\": 2,\n    \"c\": 3,\n    \"t\": 2,\n}\n";
  const std::string one_line_merged = "X = {\"t\": 1,\n    \"a\": 1,\n    \"b\": 2,\n    \"c\": 3,\n    \"t\": 2,\n}\n";
  // Left changes the first line and right inserts before the last, so the merge takes both without
  // conflict. As in the loop, this must hold before the next check means anything.
  ASSERT_EQ(three_way_merge(one_line_base, one_line_left, one_line_right).merged, one_line_merged);
  EXPECT_EQ(line_merge_problem("a.py", one_line_base, one_line_left, one_line_right, one_line_merged), both("t"));
  // "a" is in the dict twice before either side touches it. The sides add c and d, and the merged
  // text still holds "a" twice, no more than the base, so nothing is reported.
  const std::string doubled = "D = {\n    \"a\": 1,\n    \"b\": 2,\n    \"a\": 3,\n}\n";
  // All four texts are spelled out, because the left addition is the entry right after the brace
  // and the right one the entry right before the closing brace.
  EXPECT_EQ(line_merge_problem("a.py", doubled, "D = {\n    \"c\": 0,\n    \"a\": 1,\n    \"b\": 2,\n    \"a\": 3,\n}\n",
                               "D = {\n    \"a\": 1,\n    \"b\": 2,\n    \"a\": 3,\n    \"d\": 4,\n}\n",
                               "D = {\n    \"c\": 0,\n    \"a\": 1,\n    \"b\": 2,\n    \"a\": 3,\n    \"d\": 4,\n}\n"),
            "");
  // One side's own key made twice by the merge (it moved the entry, the
  // other side kept it and added another line beside it).
  EXPECT_EQ(line_merge_problem("a.py", "D = {\n    \"a\": 1,\n    \"b\": 2,\n    \"c\": 3,\n}\n",
                               "D = {\n    \"b\": 2,\n    \"c\": 3,\n    \"a\": 1,\n}\n",
                               "D = {\n    \"a\": 1,\n    \"z\": 0,\n    \"b\": 2,\n    \"c\": 3,\n}\n",
                               "D = {\n    \"a\": 1,\n    \"z\": 0,\n    \"b\": 2,\n    \"c\": 3,\n    \"a\": 1,\n}\n"),
            "the merged file would hold the key 'a' 2 times in one block, more often than the base or either side; "
            "keep one by hand");
}

// Each side raises a number on one line alike and adds a line of its own
// below it; the merged text keeps the raise once and both lines.
TEST(BumpedCounts, ANumberRaisedAlikeForEachSidesOwnAddition) {
  // line is the base's line and raised is what both sides make of it. left_add and right_add are
  // the lines that each puts directly below; an empty string means that this side adds nothing.
  struct Case {
    std::string path, line, raised, left_add, right_add;
    // Says just whether a problem is expected; the wording of the message is not tested here.
    bool problem;
  };
  // Why the raise is suspect: 2 becomes 3 on each side for one new goroutine, so the merged file
  // starts two more and would need wg.Add(4), yet both sides agree on 3 and no conflict shows. The
  // header case is alike: a 4-byte field takes 8 to 12 on each side, while both fields together
  // take 16. The cases marked false each change one condition, such as a number that goes down or
  // a renamed constant.
  const std::vector<Case> cases = {
      {"crawl.go", "\twg.Add(2)\n", "\twg.Add(3)\n", "\tgo fetch(\"items\")\n", "\tgo fetch(\"carts\")\n", true},
      {"header.h", "_Static_assert(sizeof(struct h) == 8, \"8 bytes\");\n", "_Static_assert(sizeof(struct h) == 12, \"8 bytes\");\n",
       "uint32_t length;\n", "uint32_t crc;\n", true},
      // a version in a string, a decimal, a number lowered, a line told apart by more than numbers
      {"version.go", "const Version = \"1.2.0\"\n", "const Version = \"1.3.0\"\n", "func A() {}\n", "func B() {}\n", false},
      {"rate.go", "const rate = 0.5\n", "const rate = 0.6\n", "func A() {}\n", "func B() {}\n", false},
      {"pool.go", "const workers = 8\n", "const workers = 4\n", "func A() {}\n", "func B() {}\n", false},
      {"pool.go", "const workers = 8\n", "const threads = 9\n", "func A() {}\n", "func B() {}\n", false},
      // only one side adds beside the raise; a data file
      {"crawl.go", "\twg.Add(2)\n", "\twg.Add(3)\n", "\tgo fetch(\"items\")\n", "", false},
      {"deploy.yaml", "replicas: 2\n", "replicas: 3\n", "  a: 1\n", "  b: 2\n", false},
  };
  for (const Case& c : cases) {
    // Lines that no version changes, so that the differences lie between them and the raised line
    // is neither the first nor the last of the file.
    const std::string head = "// head\n", tail = "// tail\n";
    const std::string base = head + c.line + tail;
    const std::string left = head + c.raised + c.left_add + tail;
    const std::string right = head + c.raised + c.right_add + tail;
    // The raised line stands once because both sides wrote it alike, and the additions follow with
    // left's first. The text is put together by hand; three_way_merge is not run here.
    const std::string merged = head + c.raised + c.left_add + c.right_add + tail;
    // A non-empty message counts as a problem. The streamed path and raised line identify the case
    // on failure, which the path alone would not, since crawl.go and pool.go occur in more than
    // one.
    EXPECT_EQ(!bumped_count_problem(c.path, base, left, right, merged).empty(), c.problem) << c.path << ": " << c.raised;
  }
}

}  // namespace
}  // namespace zorv
