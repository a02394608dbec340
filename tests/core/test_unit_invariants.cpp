#include "core/convergence/unit_invariants.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/convergence/diff3.hpp"
#include "core/convergence/verifier.hpp"
#include "core/foundation/parallel.hpp"

namespace zorv {
namespace {

struct Case {
  std::string name;
  std::string path;
  std::string base, left, right, merged;
  std::string problem;  // a part of the reason; empty when the merge is sound
};

// Some 100 KB of functions in the path's language, the same in every
// version: appended to each, they make a merge large enough for its texts
// to be read and checked on threads.
std::string long_tail(const std::string& path) {
  std::string pad;
  for (int k = 0; pad.size() < 100 * 1024; ++k) {
    if (path.ends_with(".py")) pad += fmt::format("\n\ndef tail_{}(v):\n    return v + {}\n", k, k);
    else if (path.ends_with(".rs")) pad += fmt::format("\nfn tail_{}(v: u32) -> u32 {{\n    v + {}\n}}\n", k, k);
    else if (path.ends_with(".go")) pad += fmt::format("\nfunc tail{}(v int) int {{\n\treturn v + {}\n}}\n", k, k);
    else pad += fmt::format("\nfunction tail{}(v) {{\n  return v + {};\n}}\n", k, k);
  }
  return pad;
}

// `text` with `old` (there once) replaced by `now`.
std::string edit_line(std::string text, const std::string& old, const std::string& now) {
  text.replace(text.find(old), old.size(), now);
  return text;
}

// Each case's merge is refused with its reason, or passes when it has none.
// With a long tail on every version the texts are checked on threads: the
// answer is word for word the one of the same checks run one by one.
void expect_problems(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string problem = unit_invariant_problem(c.path, c.base, c.left, c.right, c.merged);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
    const std::string tail = long_tail(c.path);
    const auto long_problem = [&] {
      return unit_invariant_problem(c.path, c.base + tail, c.left + tail, c.right + tail, c.merged + tail);
    };
    const std::string on_threads = long_problem();
    set_run_on_caller(true);
    const std::string one_by_one = long_problem();
    set_run_on_caller(false);
    EXPECT_EQ(on_threads, one_by_one) << c.name << " with a long tail";
  }
}

const std::string kSetup = "def setup(app):\n    app.init()\n    app.start()\n";
const std::string kRestart = "\n\ndef restart(app):\n    app.stop()\n    app.start()\n";
const std::string kShape =
    "class Shape:\n    def __init__(self, w):\n        self.w = w\n\n    def area(self):\n        return self.w\n";
const std::string kLoadJs = "function load() {\n  return 1;\n}\n";
const std::string kCounter =
    "pub struct Counter {\n    n: u32,\n}\n\nimpl Counter {\n    pub fn new() -> Self {\n        Counter { n: 0 }\n    "
    "}\n}\n\nimpl Counter {\n    pub fn get(&self) -> u32 {\n        self.n\n    }\n}\n";
const std::string kReset0 = "\n    pub fn reset(&mut self) {\n        self.n = 0;\n    }\n";
const std::string kReset1 = "\n    pub fn reset(&mut self) {\n        self.n = 1;\n    }\n";

const std::string kTests =
    "pub fn add(a: u32) -> u32 {\n    a\n}\n\nmod tests {\n    use super::*;\n\n    #[test]\n    fn adds() {\n"
    "        assert_eq!(add(1), 1);\n    }\n";
const std::string kAddsZero = "\n    #[test]\n    fn adds_zero() {\n        assert_eq!(add(0), 0);\n    }\n";
const std::string kAddsBig = "\n    #[test]\n    fn adds_big() {\n        assert!(true);\n    }\n";

std::string with_reset_in(const std::string& after, const std::string& reset) {
  std::string s = kCounter;
  s.insert(s.find(after) + after.size(), reset);
  return s;
}

TEST(UnitInvariants, RefusesMergesThatBreakAUnitAndAcceptsSoundOnes) {
  const std::string ready = "    app.log(\"ready\")\n";
  const std::vector<Case> cases = {
      // The line merge aligns the old body's last line with the new
      // function's and puts the left's line under the new function.
      {"body line lands in the new function", "app.py", kSetup, kSetup + ready, kSetup + kRestart,
       kSetup + kRestart + ready, "the function 'setup' (left lines 1-4, right lines 1-3) is changed only on the left"},
      {"body line and new function, merged right", "app.py", kSetup, kSetup + ready, kSetup + kRestart,
       kSetup + ready + kRestart, ""},
      {"method lands in the function after the class", "shapes.py", kShape,
       kShape + "\n    def grow(self):\n        self.w += 1\n", kShape + "\n\ndef unit():\n    return Shape(1)\n",
       kShape + "\n\ndef unit():\n    return Shape(1)\n\n    def grow(self):\n        self.w += 1\n",
       "member 'grow' of class Shape (left lines 8-9) is changed only on the left, but the merged file lacks it"},
      {"unchanged unit altered", "app.py", kSetup + kRestart, kSetup + kRestart + "\n\nX = 1\n",
       kSetup + kRestart, kSetup.substr(0, kSetup.size() - 16) + kRestart + "\n\nX = 1\n",
       "the function 'setup' (left lines 1-3, right lines 1-3) is changed on neither side"},
      {"both sides edit one function apart", "app.py", "def f():\n    a = 1\n    b = 2\n    c = 3\n",
       "def f():\n    a = 10\n    b = 2\n    c = 3\n", "def f():\n    a = 1\n    b = 2\n    c = 30\n",
       "def f():\n    a = 10\n    b = 2\n    c = 30\n", ""},
      {"removed on one side, changed on the other", "app.py", kSetup + kRestart, kRestart.substr(2),
       kSetup + ready + kRestart, kRestart.substr(2), "the function 'setup' is removed on the left side"},
      {"quoted and plain method of one name", "api.js", "class Api {\n  list() {\n    return [];\n  }\n}\n",
       "class Api {\n  'remove'(id) {\n    return id;\n  }\n\n  list() {\n    return [];\n  }\n}\n",
       "class Api {\n  list() {\n    return [];\n  }\n\n  remove(id) {\n    return null;\n  }\n}\n",
       "class Api {\n  'remove'(id) {\n    return id;\n  }\n\n  list() {\n    return [];\n  }\n\n  remove(id) {\n    "
       "return null;\n  }\n}\n",
       "the merged file holds the member 'remove' of class Api 2 times"},
      {"shorthand and method of one name", "store.js", kLoadJs + "\nmodule.exports = {\n  load,\n};\n",
       kLoadJs + "\nmodule.exports = {\n  load,\n  save,\n};\n",
       kLoadJs + "\nmodule.exports = {\n  save() {\n    return 3;\n  },\n  load,\n};\n",
       kLoadJs + "\nmodule.exports = {\n  save() {\n    return 3;\n  },\n  load,\n  save,\n};\n",
       "the merged file holds the member 'save' of module.exports = 2 times"},
      {"shorthand and method of one name in a const object", "api.js", "const api = {\n  a: 1,\n};\n",
       "const api = {\n  a: 1,\n  run,\n};\n", "const api = {\n  a: 1,\n  run() {\n    return 2;\n  },\n};\n",
       "const api = {\n  a: 1,\n  run,\n  run() {\n    return 2;\n  },\n};\n",
       "the merged file holds the member 'run' of api = 2 times"},
      {"module.exports set by both sides", "ab.js", kLoadJs, kLoadJs + "\nmodule.exports = { load };\n",
       "module.exports = {};\n\n" + kLoadJs, "module.exports = {};\n\n" + kLoadJs + "\nmodule.exports = { load };\n",
       "the merged file holds the assignment to 'module.exports' 2 times"},
      {"one method in two impl blocks of one type", "counter.rs", kCounter,
       with_reset_in("        Counter { n: 0 }\n    }\n", kReset0), with_reset_in("        self.n\n    }\n", kReset1),
       with_reset_in("        self.n\n    }\n", kReset1).insert(kCounter.find("        Counter { n: 0 }\n    }\n") + 31,
                                                            kReset0),
       "the merged file holds the member 'reset' of impl Counter 2 times"},
      {"methods in two impl blocks of one type, apart", "counter.rs", kCounter,
       with_reset_in("        Counter { n: 0 }\n    }\n", kReset0),
       with_reset_in("        self.n\n    }\n", "\n    pub fn bump(&mut self) {\n        self.n += 1;\n    }\n"),
       with_reset_in("        self.n\n    }\n", "\n    pub fn bump(&mut self) {\n        self.n += 1;\n    }\n")
           .insert(kCounter.find("        Counter { n: 0 }\n    }\n") + 31, kReset0),
       ""},
      // A trait's arguments tell its impls for one type apart.
      {"impls of one trait for two sources", "e.rs", "pub enum E {}\n",
       "pub enum E {}\n\nimpl From<u8> for E {\n    fn from(_: u8) -> Self {\n        todo!()\n    }\n}\n",
       "pub enum E {}\n\nimpl From<u16> for E {\n    fn from(_: u16) -> Self {\n        todo!()\n    }\n}\n",
       "pub enum E {}\n\nimpl From<u8> for E {\n    fn from(_: u8) -> Self {\n        todo!()\n    }\n}\n\n"
       "impl From<u16> for E {\n    fn from(_: u16) -> Self {\n        todo!()\n    }\n}\n",
       ""},
      {"renamed on one side, called anew by the other", "net.py",
       "def fetch(url):\n    return get(url)\n\n\ndef main():\n    print(fetch(\"a\"))\n",
       "def download(url):\n    return get(url)\n\n\ndef main():\n    print(download(\"a\"))\n",
       "def fetch(url):\n    return get(url)\n\n\ndef main():\n    print(fetch(\"a\"))\n\n\ndef again():\n    return "
       "fetch(\"b\")\n",
       "def download(url):\n    return get(url)\n\n\ndef main():\n    print(download(\"a\"))\n\n\ndef again():\n    "
       "return fetch(\"b\")\n",
       "the left side removes or renames the function 'fetch' (base lines 1-2), but the right side's new code uses "
       "it (right line 10)"},
      {"removed on one side, a method of that name called by the other", "net.go",
       "package app\n\nfunc fetch() int {\n\treturn 1\n}\n\nfunc Main() {\n}\n", "package app\n\nfunc Main() {\n}\n",
       "package app\n\nfunc fetch() int {\n\treturn 1\n}\n\nfunc Main() {\n\tc.fetch()\n}\n",
       "package app\n\nfunc Main() {\n\tc.fetch()\n}\n", ""},
      // A block's closing line is not its last member's: a member appended
      // after that one leaves it as it was.
      {"members appended at the end of a module", "lib.rs", kTests + "}\n", kTests + kAddsZero + "}\n",
       kTests + kAddsBig + "}\n", kTests + kAddsZero + kAddsBig + "}\n", ""},
      {"an appended member's line moved into the other's", "lib.rs", kTests + "}\n", kTests + kAddsZero + "}\n",
       kTests + kAddsBig + "}\n",
       kTests + kAddsZero.substr(0, kAddsZero.size() - 6) + kAddsBig.substr(1, kAddsBig.size() - 7) +
           "        assert!(true);\n    }\n}\n",
       "member 'adds_zero' of mod tests"},
      // The analyzer's definitions take the function into the variable of
      // the body before it; the rename is still seen.
      {"renamed function after a body's variable, called anew", "enc.js",
       "X.prototype.write = function (str) {\n  var q = str.length\n  return q\n}\n\nfunction foo (a) {\n}\n",
       "X.prototype.write = function (str) {\n  var q = str.length\n  return q\n}\n\nfunction foo2 (a) {\n}\n",
       "X.prototype.write = function (str) {\n  var q = str.length\n  return q\n}\n\nfunction foo (a) {\n}\n\n"
       "function h(v) {\n  return foo(v);\n}\n",
       "X.prototype.write = function (str) {\n  var q = str.length\n  return q\n}\n\nfunction foo2 (a) {\n}\n\n"
       "function h(v) {\n  return foo(v);\n}\n",
       "the left side removes or renames the function 'foo'"},
      // The new call repeats a line the base has elsewhere: still new code.
      {"renamed, called anew by a line the base also has", "p.js",
       "function parse(v) {\n  return v;\n}\n\nfunction size(v) {\n  return parse(v);\n}\n",
       "function parse2(v) {\n  return v;\n}\n\nfunction size(v) {\n  return parse2(v);\n}\n",
       "function parse(v) {\n  return v;\n}\n\nfunction size(v) {\n  return parse(v);\n}\n\nfunction again(v) {\n"
       "  return parse(v);\n}\n",
       "function parse2(v) {\n  return v;\n}\n\nfunction size(v) {\n  return parse2(v);\n}\n\nfunction again(v) "
       "{\n  return parse(v);\n}\n",
       "the left side removes or renames the function 'parse'"},
      // A rename is seen past what the line lexer must read as the
      // language does (a regex literal, a template literal, a raw
      // string), and in every form a use takes (a path, a method call, an
      // item of a module called by its bare name).
      {"renamed after a regex literal, called anew", "esc.js",
       "function esc(s) {\n  return s.replace(/\\//g, \",\");\n}\n\nfunction decode(v) {\n  return v;\n}\n",
       "function esc(s) {\n  return s.replace(/\\//g, \",\");\n}\n\nfunction decode2(v) {\n  return v;\n}\n",
       "function esc(s) {\n  return s.replace(/\\//g, \",\");\n}\n\nfunction decode(v) {\n  return v;\n}\n\n"
       "function h(v) {\n  return decode(v);\n}\n",
       "function esc(s) {\n  return s.replace(/\\//g, \",\");\n}\n\nfunction decode2(v) {\n  return v;\n}\n\n"
       "function h(v) {\n  return decode(v);\n}\n",
       "the left side removes or renames the function 'decode'"},
      {"renamed after a template literal holding code, called anew", "view.ts",
       "const row = (x: T) => `<td>${x.map((c) => `(${c}`)}</td>`;\n\nexport function cell(v: T) {\n  return v;\n}\n",
       "const row = (x: T) => `<td>${x.map((c) => `(${c}`)}</td>`;\n\nexport function cell2(v: T) {\n  return v;\n}\n",
       "const row = (x: T) => `<td>${x.map((c) => `(${c}`)}</td>`;\n\nexport function cell(v: T) {\n  return v;\n}\n\n"
       "export function h(v: T) {\n  return cell(v);\n}\n",
       "const row = (x: T) => `<td>${x.map((c) => `(${c}`)}</td>`;\n\nexport function cell2(v: T) {\n  return v;\n}\n\n"
       "export function h(v: T) {\n  return cell(v);\n}\n",
       "the left side removes or renames the function 'cell'"},
      {"test renamed in a module, called anew by its bare name", "lib.rs", kTests + "}\n",
       "pub fn add(a: u32) -> u32 {\n    a\n}\n\nmod tests {\n    use super::*;\n\n    #[test]\n    fn adds_one() {\n"
       "        assert_eq!(add(1), 1);\n    }\n}\n",
       kTests + "\n    fn again() {\n        adds();\n    }\n}\n",
       "pub fn add(a: u32) -> u32 {\n    a\n}\n\nmod tests {\n    use super::*;\n\n    #[test]\n    fn adds_one() {\n"
       "        assert_eq!(add(1), 1);\n    }\n\n    fn again() {\n        adds();\n    }\n}\n",
       "the left side removes or renames the member 'adds' of mod tests"},
      {"method renamed, called anew through a path", "counter.rs", kCounter,
       std::string(kCounter).replace(kCounter.find("fn get"), 6, "fn value"),
       kCounter + "\npub fn twice(c: &Counter) -> u32 {\n    Counter::get(c) * 2\n}\n",
       std::string(kCounter).replace(kCounter.find("fn get"), 6, "fn value") +
           "\npub fn twice(c: &Counter) -> u32 {\n    Counter::get(c) * 2\n}\n",
       "the left side removes or renames the member 'get' of impl Counter"},
      {"renamed after a raw string, called anew", "msg.rs",
       "fn usage() -> &'static str {\n    r#\"say \"hi (\"#\n}\n\nfn show() {\n    print!(\"{}\", usage());\n}\n",
       "fn usage() -> &'static str {\n    r#\"say \"hi (\"#\n}\n\nfn display() {\n    print!(\"{}\", usage());\n}\n",
       "fn usage() -> &'static str {\n    r#\"say \"hi (\"#\n}\n\nfn show() {\n    print!(\"{}\", usage());\n}\n\nfn main() {\n"
       "    show();\n}\n",
       "fn usage() -> &'static str {\n    r#\"say \"hi (\"#\n}\n\nfn display() {\n    print!(\"{}\", usage());\n}\n\nfn main() {\n"
       "    show();\n}\n",
       "the left side removes or renames the function 'show'"},
      // Both sides add at the head of one body: the docstring must stay first.
      {"docstring put below the other side's new first line", "d.py", "def f(x):\n    return x\n",
       "def f(x):\n    \"\"\"Doubles.\"\"\"\n    return x\n", "def f(x):\n    check(x)\n    return x\n",
       "def f(x):\n    check(x)\n    \"\"\"Doubles.\"\"\"\n    return x\n", "the docstring of the function 'f' (left line 2)"},
      {"docstring kept first under a comment set apart", "d.py", "x = 1\n\n# About f.\n\ndef f(x):\n    \"\"\"F.\"\"\"\n    return x\n",
       "x = 2\n\n# About f.\n\ndef f(x):\n    \"\"\"F.\"\"\"\n    return x\n", "x = 1\n\n# About f.\n\ndef f(x):\n    \"\"\"F.\"\"\"\n    return x + 1\n",
       "x = 2\n\n# About f.\n\ndef f(x):\n    \"\"\"F.\"\"\"\n    return x + 1\n", ""},
      {"docstring kept first", "d.py", "def f(x):\n    return x\n", "def f(x):\n    \"\"\"Doubles.\"\"\"\n    return x\n",
       "def f(x):\n    check(x)\n    return x\n", "def f(x):\n    \"\"\"Doubles.\"\"\"\n    check(x)\n    return x\n", ""},
      // Both sides rewrite one statement; a merge keeping both versions
      // runs both (or never reaches the second).
      {"one return rewritten by both, both kept", "c.py", "def c(x):\n    return x\n", "def c(x):\n    return x + 1\n",
       "def c(x):\n    return abs(x)\n", "def c(x):\n    return x + 1\n    return abs(x)\n",
       "both sides rewrite the function 'c' differently"},
      {"one call rewritten by both, both kept", "u.js", "function u(a) {\n  go(a);\n}\n", "function u(a) {\n  go(a, 1);\n}\n",
       "function u(a) {\n  go(a, 2);\n  done();\n}\n", "function u(a) {\n  go(a, 1);\n  go(a, 2);\n  done();\n}\n",
       "both sides rewrite the function 'u' differently"},
      // Additions at one place joined, or one rewrite taken over the
      // other's, keep no two versions of a line.
      {"two additions at one place joined", "c.py", "def c(x):\n    return x\n", "def c(x):\n    a(x)\n    return x\n",
       "def c(x):\n    b(x)\n    return x\n", "def c(x):\n    a(x)\n    b(x)\n    return x\n", ""},
      {"a rewrite wrapped by the other side's try", "c.py", "def c(x):\n    go(x)\n",
       "def c(x):\n    try:\n        go(x)\n    except E:\n        pass\n", "def c(x):\n    go(x, 1)\n",
       "def c(x):\n    try:\n        go(x, 1)\n    except E:\n        pass\n", ""},
      // An import one side drops as unused that the other side's new code
      // needs: the merge lacks the binding.
      {"import dropped, used by the other side's new code", "cli.py", "import os\nimport sys\n\n\ndef a():\n    return sys\n",
       "import sys\n\n\ndef a():\n    return sys\n",
       "import os\nimport sys\n\n\ndef a():\n    return sys\n\n\ndef b():\n    return os.getcwd()\n",
       "import sys\n\n\ndef a():\n    return sys\n\n\ndef b():\n    return os.getcwd()\n",
       "the left side removes the import of 'os', but the right side's new code uses it (right line 10)"},
      {"go import dropped, used anew", "m.go", "package m\n\nimport (\n\t\"fmt\"\n\t\"os\"\n)\n\nfunc A() {\n\tos.Exit(fmt.Print())\n}\n",
       "package m\n\nimport (\n\t\"fmt\"\n)\n\nfunc A() {\n\tfmt.Print()\n}\n",
       "package m\n\nimport (\n\t\"fmt\"\n\t\"os\"\n)\n\nfunc A() {\n\tos.Exit(fmt.Print())\n}\n\nfunc B() {\n\tos.Exit(1)\n}\n",
       "package m\n\nimport (\n\t\"fmt\"\n)\n\nfunc A() {\n\tfmt.Print()\n}\n\nfunc B() {\n\tos.Exit(1)\n}\n",
       "the left side removes the import of 'os'"},
      {"module constant renamed, used anew", "t.py", "TIMEOUT = 5\n\n\ndef a():\n    return TIMEOUT\n",
       "TIMEOUT_S = 5\n\n\ndef a():\n    return TIMEOUT_S\n",
       "TIMEOUT = 5\n\n\ndef a():\n    return TIMEOUT\n\n\ndef b():\n    return TIMEOUT * 2\n",
       "TIMEOUT_S = 5\n\n\ndef a():\n    return TIMEOUT_S\n\n\ndef b():\n    return TIMEOUT * 2\n",
       "the left side removes or renames the assignment to 'TIMEOUT'"},
      {"struct field renamed, used anew", "s.rs", "pub struct S {\n    pub count: u32,\n}\n",
       "pub struct S {\n    pub total: u32,\n}\n", "pub struct S {\n    pub count: u32,\n}\n\nfn b(s: &S) -> u32 {\n    s.count\n}\n",
       "pub struct S {\n    pub total: u32,\n}\n\nfn b(s: &S) -> u32 {\n    s.count\n}\n",
       "the left side removes or renames the member 'count' of struct S"},
      {"go struct field renamed, used anew", "s.go", "package m\n\ntype S struct {\n\tCount int\n}\n",
       "package m\n\ntype S struct {\n\tTotal int\n}\n",
       "package m\n\ntype S struct {\n\tCount int\n}\n\nfunc B(s S) int {\n\treturn s.Count\n}\n",
       "package m\n\ntype S struct {\n\tTotal int\n}\n\nfunc B(s S) int {\n\treturn s.Count\n}\n",
       "the left side removes or renames the member 'Count' of struct S"},
      // A function renamed on one side and edited inside on the other:
      // the edit belongs in it under its new name.
      {"renamed on one side, edited inside on the other", "m.rs",
       "fn pow_test() {\n    let a = 1;\n    let b = 2;\n}\n\nfn other() {}\n",
       "fn pow_test_fast() {\n    let a = 1;\n    let b = 2;\n}\n\nfn other() {}\n",
       "fn pow_test() {\n    let a = 1;\n    let b = 3;\n}\n\nfn other() {}\n",
       "fn pow_test_fast() {\n    let a = 1;\n    let b = 3;\n}\n\nfn other() {}\n", ""},
      {"renamed on one side, the other's edit lost", "m.rs",
       "fn pow_test() {\n    let a = 1;\n    let b = 2;\n}\n\nfn other() {}\n",
       "fn pow_test_fast() {\n    let a = 1;\n    let b = 2;\n}\n\nfn other() {}\n",
       "fn pow_test() {\n    let a = 1;\n    let b = 3;\n}\n\nfn other() {}\n",
       "fn pow_test_fast() {\n    let a = 1;\n    let b = 2;\n}\n\nfn other() {}\n", "function 'pow_test'"},
      {"renamed and changed on one side, edited on the other", "m.py",
       "def load(p):\n    a = 1\n    return p\n", "def read(p):\n    a = 2\n    return p\n",
       "def load(p):\n    a = 1\n    return p + 1\n", "def read(p):\n    a = 2\n    return p + 1\n",
       "the function 'load' is removed on the left side"},
      // The left drops the field but keeps the line using it; the right
      // only edits that line: the merge adds no new use.
      {"field dropped, its kept use edited on the other side", "s.rs",
       "pub struct S {\n    pub count: u32,\n}\n\nfn b(s: &S) -> u32 {\n    s.count\n}\n",
       "fn b(s: &S) -> u32 {\n    s.count\n}\n",
       "pub struct S {\n    pub count: u32,\n}\n\nfn b(s: &S) -> u32 {\n    s.count // checked\n}\n",
       "fn b(s: &S) -> u32 {\n    s.count // checked\n}\n", ""},
      // A literal of the struct names its fields as keys.
      {"go field renamed, named anew in a literal", "o.go", "package m\n\ntype O struct {\n\tHost string\n}\n",
       "package m\n\ntype O struct {\n\tAddr string\n}\n",
       "package m\n\ntype O struct {\n\tHost string\n}\n\nfunc P() O {\n\treturn O{Host: \"h\"}\n}\n",
       "package m\n\ntype O struct {\n\tAddr string\n}\n\nfunc P() O {\n\treturn O{Host: \"h\"}\n}\n",
       "the left side removes or renames the member 'Host' of struct O"},
      {"rust field renamed, named anew in a literal", "s.rs", "pub struct S {\n    pub host: String,\n}\n",
       "pub struct S {\n    pub hostname: String,\n}\n",
       "pub struct S {\n    pub host: String,\n}\n\nfn p() -> S {\n    S {\n        host: String::new(),\n    }\n}\n",
       "pub struct S {\n    pub hostname: String,\n}\n\nfn p() -> S {\n    S {\n        host: String::new(),\n    }\n}\n",
       "the left side removes or renames the member 'host' of struct S"},
      {"go constant added twice to a block", "l.go", "package m\n\nconst (\n\tA = 1\n\tB = 2\n)\n",
       "package m\n\nconst (\n\tQ = 3\n\tA = 1\n\tB = 2\n)\n", "package m\n\nconst (\n\tA = 1\n\tB = 2\n\tQ = 4\n)\n",
       "package m\n\nconst (\n\tQ = 3\n\tA = 1\n\tB = 2\n\tQ = 4\n)\n", "member 'Q' of const block 2 times"},
      {"go constants added to a block apart", "l.go", "package m\n\nconst (\n\tA = 1\n\tB = 2\n)\n",
       "package m\n\nconst (\n\tQ = 3\n\tA = 1\n\tB = 2\n)\n", "package m\n\nconst (\n\tA = 1\n\tB = 2\n\tR = 4\n)\n",
       "package m\n\nconst (\n\tQ = 3\n\tA = 1\n\tB = 2\n\tR = 4\n)\n", ""},
      // A field added on one side; the other side's new literal lists the
      // fields it knew.
      {"rust field added, a new literal lacks it", "s.rs", "pub struct S {\n    pub a: u8,\n}\n",
       "pub struct S {\n    pub a: u8,\n    pub b: u8,\n}\n",
       "pub struct S {\n    pub a: u8,\n}\n\nfn p() -> S {\n    S { a: 1 }\n}\n",
       "pub struct S {\n    pub a: u8,\n    pub b: u8,\n}\n\nfn p() -> S {\n    S { a: 1 }\n}\n",
       "the right side's new code builds a struct S of its own fields (right line 6)"},
      {"rust field added, a new literal fills the rest", "s.rs", "pub struct S {\n    pub a: u8,\n}\n",
       "pub struct S {\n    pub a: u8,\n    pub b: u8,\n}\n",
       "pub struct S {\n    pub a: u8,\n}\n\nfn p() -> S {\n    S {\n        a: 1,\n        ..S::new()\n    }\n}\n",
       "pub struct S {\n    pub a: u8,\n    pub b: u8,\n}\n\nfn p() -> S {\n    S {\n        a: 1,\n        ..S::new()\n    }\n}\n",
       ""},
      {"go field added, a new literal without keys lacks it", "o.go", "package m\n\ntype O struct {\n\tA int\n}\n",
       "package m\n\ntype O struct {\n\tA int\n\tB int\n}\n",
       "package m\n\ntype O struct {\n\tA int\n}\n\nfunc P() O {\n\treturn O{1}\n}\n",
       "package m\n\ntype O struct {\n\tA int\n\tB int\n}\n\nfunc P() O {\n\treturn O{1}\n}\n",
       "builds a struct O of its own fields"},
      {"go field added, a new keyed literal", "o.go", "package m\n\ntype O struct {\n\tA int\n}\n",
       "package m\n\ntype O struct {\n\tA int\n\tB int\n}\n",
       "package m\n\ntype O struct {\n\tA int\n}\n\nfunc P() O {\n\treturn O{A: 1}\n}\n",
       "package m\n\ntype O struct {\n\tA int\n\tB int\n}\n\nfunc P() O {\n\treturn O{A: 1}\n}\n", ""},
      // Each side adds one case to a switch, apart; the same case twice
      // never runs its second body.
      {"go case added twice to a switch", "k.go",
       "package m\n\nfunc k(s string) int {\n\tswitch s {\n\tcase \"a\":\n\t\treturn 1\n\tcase \"b\":\n\t\treturn 2\n\t}\n\treturn 0\n}\n",
       "package m\n\nfunc k(s string) int {\n\tswitch s {\n\tcase \"t\":\n\t\treturn 3\n\tcase \"a\":\n\t\treturn 1\n\tcase \"b\":\n\t\treturn 2\n\t}\n\treturn 0\n}\n",
       "package m\n\nfunc k(s string) int {\n\tswitch s {\n\tcase \"a\":\n\t\treturn 1\n\tcase \"b\":\n\t\treturn 2\n\tcase \"t\":\n\t\treturn 4\n\t}\n\treturn 0\n}\n",
       "package m\n\nfunc k(s string) int {\n\tswitch s {\n\tcase \"t\":\n\t\treturn 3\n\tcase \"a\":\n\t\treturn 1\n\tcase \"b\":\n\t\treturn 2\n\tcase \"t\":\n\t\treturn 4\n\t}\n\treturn 0\n}\n",
       "holds the case 'case \"t\":' 2 times"},
      {"rust arm added twice to a match", "k.rs", "fn k(c: u8) -> u8 {\n    match c {\n        1 => 1,\n        _ => 0,\n    }\n}\n",
       "fn k(c: u8) -> u8 {\n    match c {\n        2 => 2,\n        1 => 1,\n        _ => 0,\n    }\n}\n",
       "fn k(c: u8) -> u8 {\n    match c {\n        1 => 1,\n        2 => 3,\n        _ => 0,\n    }\n}\n",
       "fn k(c: u8) -> u8 {\n    match c {\n        2 => 2,\n        1 => 1,\n        2 => 3,\n        _ => 0,\n    }\n}\n",
       "holds the case '2' 2 times"},
      {"js cases added to a switch apart", "k.js",
       "function k(s) {\n  switch (s) {\n    case 'a':\n      return 1;\n    default:\n      return 0;\n  }\n}\n",
       "function k(s) {\n  switch (s) {\n    case 'b':\n      return 2;\n    case 'a':\n      return 1;\n    default:\n      return 0;\n  }\n}\n",
       "function k(s) {\n  switch (s) {\n    case 'a':\n      return 1;\n    case 'c':\n      return 3;\n    default:\n      return 0;\n  }\n}\n",
       "function k(s) {\n  switch (s) {\n    case 'b':\n      return 2;\n    case 'a':\n      return 1;\n    case 'c':\n      return 3;\n    default:\n      return 0;\n  }\n}\n",
       ""},
      {"import dropped, the other side's new code keeps off it", "cli.py", "import os\nimport sys\n\n\ndef a():\n    return sys\n",
       "import sys\n\n\ndef a():\n    return sys\n",
       "import os\nimport sys\n\n\ndef a():\n    return sys\n\n\ndef b():\n    return 2\n",
       "import sys\n\n\ndef a():\n    return sys\n\n\ndef b():\n    return 2\n", ""},
      {"renamed, and the other side's new code keeps off it", "net.ts",
       "export function fetchAll(u: string) {\n  return u;\n}\n",
       "export function download(u: string) {\n  return u;\n}\n",
       "export function fetchAll(u: string) {\n  return u;\n}\n\nexport function size() {\n  return 2;\n}\n",
       "export function download(u: string) {\n  return u;\n}\n\nexport function size() {\n  return 2;\n}\n", ""},
  };
  expect_problems(cases);
}

// One side changes a function's parameters and its own callers; the other
// side adds a caller. The line merge joins both: sound when the new call
// still fits the merged parameters, a conflict when it was written for the
// old ones.
TEST(UnitInvariants, NewCallOfAFunctionWhoseParametersTheOtherSideChanged) {
  struct Sig {
    std::string name, path, head, base_def, left_def, tail, call;
    bool conflict;
  };
  const std::string py_body = ":\n    return 1\n";
  const std::vector<Sig> cases = {
      {"python required parameter added", "m.py", "", "def load(path)", "def load(path, mode)", py_body,
       "load(\"a.txt\")", true},
      {"python parameter with a default added", "m.py", "", "def load(path)", "def load(path, mode=\"r\")", py_body,
       "load(\"a.txt\")", false},
      {"python variadic added", "m.py", "", "def load(path)", "def load(path, *more, **options)", py_body,
       "load(\"a.txt\")", false},
      {"python parameter removed", "m.py", "", "def load(path, mode)", "def load(path)", py_body,
       "load(\"a.txt\", \"r\")", true},
      {"python parameters swapped", "m.py", "", "def copy(src, dst)", "def copy(dst, src)", py_body,
       "copy(\"a\", \"b\")", true},
      {"python keyword parameter renamed", "m.py", "", "def fetch(url, timeout=5)", "def fetch(url, deadline=5)",
       py_body, "fetch(\"u\",\n        timeout=3)", true},
      {"python keyword-only parameter required", "m.py", "", "def fetch(url)", "def fetch(url, *, retries)", py_body,
       "fetch(\"u\")", true},
      {"python call already fitting both", "m.py", "", "def fetch(url, timeout=5)", "def fetch(url, timeout)",
       py_body, "fetch(\"u\", timeout=1)", false},
      {"python method gains a parameter", "m.py", "class Cache:\n", "    def get(self, key)",
       "    def get(self, key, default)", ":\n        return key\n", "Cache().get(\"k\")", true},
      {"python method gains an optional one", "m.py", "class Cache:\n", "    def get(self, key)",
       "    def get(self, key, default=None)", ":\n        return key\n", "Cache().get(\"k\")", false},
      {"go parameter added", "m.go", "package m\n\n", "func Open(path string) int", "func Open(path string, mode int) int",
       " {\n\treturn 1\n}\n", "Open(\"a\")", true},
      {"go variadic added", "m.go", "package m\n\n", "func Log(msg string)", "func Log(msg string, args ...any)",
       " {\n}\n", "Log(\"a\")", false},
      {"go parameter type changed", "m.go", "package m\n\n", "func Send(id int)", "func Send(id string)", " {\n}\n",
       "Send(42)", true},
      {"rust parameter type changed", "m.rs", "", "pub fn send(id: u32)", "pub fn send(id: &str)", " {\n}\n",
       "send(42)", true},
      {"go method parameter added", "m.go", "package m\n\ntype S struct{}\n\n", "func (s *S) Put(k string)",
       "func (s *S) Put(k, v string)", " {\n}\n", "(&S{}).Put(\"a\")", true},
      {"rust parameter added", "m.rs", "", "pub fn parse(s: &str) -> u32", "pub fn parse(s: &str, radix: u32) -> u32",
       " {\n    1\n}\n", "parse(\"1\")", true},
      {"rust method parameters swapped", "m.rs", "pub struct P;\n\nimpl P {\n",
       "    pub fn span<'a>(&self, from: &'a str, to: &'a str) -> u32", "    pub fn span<'a>(&self, to: &'a str, from: &'a str) -> u32",
       " {\n        1\n    }\n}\n", "P.span(\"a\", \"b\")", true},
      {"js parameter added", "m.js", "", "function load(path)", "function load(path, opts)", " {\n  return 1;\n}\n",
       "load('a')", true},
      {"js parameter with a default added", "m.js", "", "function load(path)", "function load(path, opts = {})",
       " {\n  return 1;\n}\n", "load('a')", false},
      {"ts optional parameter added", "m.ts", "", "export const load = (path: string)",
       "export const load = (path: string, retries?: number)", " => 1;\n", "load('a')", false},
      {"python constructor gains a parameter", "m.py", "class Client:\n", "    def __init__(self, url)",
       "    def __init__(self, url, token)", ":\n        self.url = url\n", "Client(\"u\")", true},
      {"python constructor gains an optional one", "m.py", "class Client:\n", "    def __init__(self, url)",
       "    def __init__(self, url, token=None)", ":\n        self.url = url\n", "Client(\"u\")", false},
      {"js constructor gains a parameter", "m.js", "class Client {\n", "  constructor(url)",
       "  constructor(url, token)", " {\n    this.url = url;\n  }\n}\n", "new Client('u')", true},
      {"ts parameter removed", "m.ts", "", "export function load(path: string, opts: Map<string, number>)",
       "export function load(path: string)", " {\n  return 1;\n}\n", "load('a', new Map())", true},
      // Parameters written one a line, and calls whose arguments cannot
      // be counted.
      {"python parameters on lines made keyword-only", "m.py", "", "def send(\n    to,\n    sender=None,\n)",
       "def send(\n    to,\n    *,\n    sender=None,\n)", py_body, "send(\"a\", \"b\")", true},
      {"python parameter on lines renamed", "m.py", "", "def send(\n    to,\n    body,\n)",
       "def send(\n    to,\n    text,\n)", py_body, "send(to=\"a\", body=\"b\")", true},
      {"python parameter added under a starred call", "m.py", "", "def send(to, body)", "def send(to, body, sender)",
       py_body, "send(*args)", true},
      {"python parameter renamed under a double-starred call", "m.py", "", "def send(to, body)",
       "def send(to, text)", py_body, "send(**fields)", true},
      {"js parameter added under a spread call", "m.js", "", "function log(msg)", "function log(level, msg)",
       " {\n  return 1;\n}\n", "log(...parts)", true},
      // A TypeScript call is checked against its parameters' types too.
      {"ts parameter type changed", "m.ts", "", "export function label(code: number)", "export function label(code: string)",
       " {\n  return 1;\n}\n", "label(3)", true},
      // A component's props, set by an element's attributes.
      {"jsx prop renamed", "m.jsx", "", "export function Card({ title, onOpen })", "export function Card({ title, onShow })",
       " {\n  return null;\n}\n", "<Card title=\"a\" onOpen={go} />", true},
      {"jsx prop added", "m.jsx", "", "export function Card({ title })", "export function Card({ title, footer = null })",
       " {\n  return null;\n}\n", "<Card\n    title=\"a\"\n  />", false},
      {"python parameter annotation changed", "m.py", "", "def label(code: int)", "def label(code: int | str)", py_body,
       "label(3)", false},
  };
  for (const Sig& c : cases) {
    const bool py = c.path.ends_with(".py");
    const bool go = c.path.ends_with(".go");
    const bool rs = c.path.ends_with(".rs");
    const std::string caller =
        py ? "\n\ndef use():\n    return " + c.call + "\n"
           : go ? "\nfunc Use() {\n\t" + c.call + "\n}\n"
                : rs ? "\nfn use_it() {\n    " + c.call + ";\n}\n" : "\nfunction use() {\n  return " + c.call + ";\n}\n";
    const std::string base = c.head + c.base_def + c.tail;
    const std::string left = c.head + c.left_def + c.tail;
    const std::string problem = unit_invariant_problem(c.path, base, left, base + caller, left + caller);
    const std::string swapped = unit_invariant_problem(c.path, base, base + caller, left, left + caller);
    if (c.conflict) {
      EXPECT_NE(problem.find("new code calls the"), std::string::npos) << c.name << ": " << problem;
      EXPECT_NE(swapped.find("new code calls the"), std::string::npos) << c.name << " (swapped): " << swapped;
    } else {
      EXPECT_EQ(problem, "") << c.name;
      EXPECT_EQ(swapped, "") << c.name << " (swapped)";
    }
  }
}

// A function one side makes async, a property or a getter, used by the
// other side's new code as its own version has it.
TEST(UnitInvariants, NewUseOfAFunctionWhoseCallingFormTheOtherSideChanged) {
  struct Form {
    std::string name, path, base_def, left_def, use;
    bool conflict;
  };
  const std::vector<Form> cases = {
      {"python made async", "m.py", "def load(p):\n    return 1\n", "async def load(p):\n    return 1\n",
       "\n\ndef port():\n    return load(\"c\")\n", true},
      {"python method made a property", "m.py", "class Order:\n    def total(self):\n        return 1\n",
       "class Order:\n    @property\n    def total(self):\n        return 1\n",
       "\n\ndef receipt(o):\n    return o.total()\n", true},
      {"python decorator kept, body changed", "m.py", "@cache\ndef load(p):\n    return 1\n",
       "@cache\ndef load(p):\n    return 2\n", "\n\ndef port():\n    return load(\"c\")\n", false},
      {"python cache added", "m.py", "def load(p):\n    return 1\n", "@functools.lru_cache(maxsize=None)\ndef load(p):\n    return 1\n",
       "\n\ndef port():\n    return load(\"c\")\n", false},
      {"python made async, not used by the new code", "m.py", "def load(p):\n    return 1\n",
       "async def load(p):\n    return 1\n", "\n\ndef port():\n    return 8080\n", false},
      {"js made async", "m.js", "function start(p) {\n  return p;\n}\n", "async function start(p) {\n  return p;\n}\n",
       "\nfunction restart() {\n  return start(1).port;\n}\n", true},
      {"js arrow made async", "m.js", "export const start = (p) => {\n  return p;\n};\n",
       "export const start = async (p) => {\n  return p;\n};\n", "\nfunction restart() {\n  return start(1).port;\n}\n",
       true},
      {"ts field made read-only, assigned anew", "m.ts", "class A {\n  id: number;\n}\n", "class A {\n  readonly id: number;\n}\n",
       "\nexport function renumber(a: A) {\n  a.id = 2;\n}\n", true},
      {"ts field made read-only, read anew", "m.ts", "class A {\n  id: number;\n}\n", "class A {\n  readonly id: number;\n}\n",
       "\nexport function show(a: A) {\n  return a.id === 2;\n}\n", false},
      {"ts method made a getter", "m.ts", "class Cart {\n  total() {\n    return 1;\n  }\n}\n",
       "class Cart {\n  get total() {\n    return 1;\n  }\n}\n",
       "\nexport function show(c: Cart) {\n  return c.total();\n}\n", true},
      {"python made a generator", "m.py", "def rows(p):\n    return [p]\n", "def rows(p):\n    yield p\n",
       "\n\ndef count(p):\n    return len(rows(p))\n", true},
      {"python generator's body changed", "m.py", "def rows(p):\n    yield p\n", "def rows(p):\n    yield from p\n",
       "\n\ndef count(p):\n    return len(list(rows(p)))\n", false},
  };
  for (const Form& c : cases) {
    const std::string problem = unit_invariant_problem(c.path, c.base_def, c.left_def, c.base_def + c.use, c.left_def + c.use);
    const std::string swapped = unit_invariant_problem(c.path, c.base_def, c.base_def + c.use, c.left_def, c.left_def + c.use);
    for (const std::string& p : {problem, swapped}) {
      if (c.conflict) {
        EXPECT_NE(p.find("new code uses the"), std::string::npos) << c.name << ": " << p;
      } else {
        EXPECT_EQ(p, "") << c.name;
      }
    }
  }
}

// A class one side changes (its constructor's parameters, a member made
// abstract), derived from anew by the other side's code as it knew it.
TEST(UnitInvariants, NewSubclassOfAClassTheOtherSideChanged) {
  struct Sub {
    std::string name, path, base, left, added, problem;  // no problem: the merge is sound
  };
  const std::string py_base = "class Shape:\n    def __init__(self, name):\n        self.name = name\n";
  const std::string py_sub = "\n\nclass Square(Shape):\n    def __init__(self, side):\n        super().__init__(\"square\")\n"
                             "        self.side = side\n";
  const std::string ts_base = "export abstract class Repo {\n  abstract check(x: string): boolean;\n}\n";
  const std::string ts_sub = "\nexport class Users extends Repo {\n  check(x: string): boolean {\n    return !!x;\n  }\n}\n";
  const std::vector<Sub> cases = {
      {"python base constructor gains a parameter", "m.py", py_base,
       edit_line(py_base, "(self, name)", "(self, name, colour)"), py_sub, "new code calls the"},
      {"python base constructor gains an optional one", "m.py", py_base,
       edit_line(py_base, "(self, name)", "(self, name, colour=None)"), py_sub, ""},
      {"js base constructor gains a parameter", "m.js", "class Shape {\n  constructor(name) {\n    this.name = name;\n  }\n}\n",
       "class Shape {\n  constructor(name, colour) {\n    this.name = name;\n  }\n}\n",
       "\nclass Square extends Shape {\n  constructor(side) {\n    super(\"square\");\n  }\n}\n", "new code calls the"},
      {"ts member made abstract", "m.ts", ts_base,
       edit_line(ts_base, "boolean;\n", "boolean;\n  abstract label(): string;\n"), ts_sub, "derives from"},
      {"ts concrete member added", "m.ts", ts_base,
       edit_line(ts_base, "boolean;\n", "boolean;\n  label(): string {\n    return \"\";\n  }\n"), ts_sub, ""},
      {"ts member made abstract, new class abstract too", "m.ts", ts_base,
       edit_line(ts_base, "boolean;\n", "boolean;\n  abstract label(): string;\n"),
       "\nexport abstract class Base extends Repo {}\n", ""},
      {"python method made abstract", "m.py", "class Store:\n    def get(self, key):\n        return None\n",
       "class Store:\n    @abstractmethod\n    def get(self, key):\n        return None\n",
       "\n\nclass Memory(Store):\n    pass\n", "derives from"},
      {"python subclass hook demands a keyword", "m.py", "class Plugin:\n    registry = {}\n",
       "class Plugin:\n    registry = {}\n\n    def __init_subclass__(cls, *, fmt, **kw):\n        Plugin.registry[fmt] = cls\n",
       "\n\nclass Csv(Plugin):\n    pass\n", "__init_subclass__"},
      {"python subclass hook added, new class of another base", "m.py", "class Plugin:\n    registry = {}\n",
       "class Plugin:\n    registry = {}\n\n    def __init_subclass__(cls, *, fmt, **kw):\n        Plugin.registry[fmt] = cls\n",
       "\n\nclass Csv(Exporter):\n    pass\n", ""},
  };
  for (const Sub& c : cases) {
    const std::string problem = unit_invariant_problem(c.path, c.base, c.left, c.base + c.added, c.left + c.added);
    const std::string swapped = unit_invariant_problem(c.path, c.base, c.base + c.added, c.left, c.left + c.added);
    for (const std::string& p : {problem, swapped}) {
      if (c.problem.empty()) {
        EXPECT_EQ(p, "") << c.name;
      } else {
        EXPECT_NE(p.find(c.problem), std::string::npos) << c.name << ": " << p;
      }
    }
  }
}

// A dataclass's fields or an interface's required fields changed on one
// side, the other side's new code building one for the fields it knew.
TEST(UnitInvariants, NewConstructionOfARecordTheOtherSideChanged) {
  const std::string order = "@dataclass\nclass Order:\n    id: int\n    customer: str\n";
  const std::string user = "export interface User {\n  id: number;\n  name: string;\n}\n";
  const std::string point = "class Point(NamedTuple):\n    x: int\n    y: int\n";
  const std::vector<Case> cases = {
      {"dataclass field put before others", "m.py", order, edit_line(order, "    customer: str\n", "    currency: str\n    customer: str\n"),
       order + "\n\ndef rush(i, c):\n    return Order(i, c)\n",
       edit_line(order, "    customer: str\n", "    currency: str\n    customer: str\n") + "\n\ndef rush(i, c):\n    return Order(i, c)\n",
       "builds the dataclass Order"},
      {"dataclass field with a value appended", "m.py", order, order + "    status: str = \"new\"\n",
       order + "\n\ndef rush(i, c):\n    return Order(i, c)\n",
       order + "    status: str = \"new\"\n\n\ndef rush(i, c):\n    return Order(i, c)\n", ""},
      {"dataclass field without a value appended, keywords given", "m.py", order, order + "    note: str\n",
       order + "\n\ndef rush(i, c):\n    return Order(id=i, customer=c)\n",
       order + "    note: str\n\n\ndef rush(i, c):\n    return Order(id=i, customer=c)\n", "builds the dataclass Order"},
      {"interface gains a required field", "u.ts", user, edit_line(user, "  name: string;\n", "  name: string;\n  email: string;\n"),
       user + "\nexport const guest: User = { id: 0, name: \"guest\" };\n",
       edit_line(user, "  name: string;\n", "  name: string;\n  email: string;\n") +
           "\nexport const guest: User = { id: 0, name: \"guest\" };\n",
       "without its field 'email'"},
      {"interface gains an optional field", "u.ts", user, edit_line(user, "  name: string;\n", "  name: string;\n  email?: string;\n"),
       user + "\nexport const guest: User = { id: 0, name: \"guest\" };\n",
       edit_line(user, "  name: string;\n", "  name: string;\n  email?: string;\n") +
           "\nexport const guest: User = { id: 0, name: \"guest\" };\n",
       ""},
      {"named tuple field appended, new positional build", "m.py", point, point + "    z: int\n",
       point + "\n\ndef origin():\n    return Point(0, 0)\n", point + "    z: int\n\n\ndef origin():\n    return Point(0, 0)\n",
       "builds the dataclass Point"},
      {"named tuple field with a value appended, new unpacking", "m.py", point, point + "    z: int = 0\n",
       point + "\n\ndef norm(p):\n    x, y = p\n    return x + y\n",
       point + "    z: int = 0\n\n\ndef norm(p):\n    x, y = p\n    return x + y\n", "unpacks 2 names"},
      {"named tuple field with a value appended, new swap", "m.py", point, point + "    z: int = 0\n",
       point + "\n\ndef flip(a, b):\n    a, b = b, a\n    return a\n",
       point + "    z: int = 0\n\n\ndef flip(a, b):\n    a, b = b, a\n    return a\n", ""},
      {"literal spreading another", "u.ts", user, edit_line(user, "  name: string;\n", "  name: string;\n  email: string;\n"),
       user + "\nexport const guest: User = { ...base, id: 0 };\n",
       edit_line(user, "  name: string;\n", "  name: string;\n  email: string;\n") +
           "\nexport const guest: User = { ...base, id: 0 };\n",
       ""},
  };
  expect_problems(cases);
  for (Case c : cases) {
    std::swap(c.left, c.right);
    c.name += " (swapped)";
    expect_problems({c});
  }
}

// A module holds one default export.
TEST(UnitInvariants, AModuleKeepsOneDefaultExport) {
  expect_problems({{"two default exports", "r.js", "const r = 1;\n", "const r = 1;\n\nexport default r;\n",
                    "const r = 1;\n\nexport default function h() {}\n",
                    "const r = 1;\n\nexport default r;\n\nexport default function h() {}\n", "default export"},
                   {"one default export kept", "r.js", "export default 1;\n", "export default 1;\nexport const a = 2;\n",
                    "export const b = 3;\nexport default 1;\n", "export const b = 3;\nexport default 1;\nexport const a = 2;\n", ""}});
}

// One-letter names and instance attributes that one side renames or drops
// and the other side's new code still uses; a one-letter name the new code
// binds itself is its own.
TEST(UnitInvariants, ShortNamesAndAttributesRenamedOnOneSideAndUsedAnew) {
  const std::string grid = "N = 8\n\n\ndef cells():\n    return range(N)\n";
  const std::string sized = "SIZE = 8\n\n\ndef cells():\n    return range(SIZE)\n";
  const auto with = [](const std::string& s, const std::string& added) { return s + "\n\n" + added; };
  const std::string scale = "from helpers import scale as s\n\n\ndef a(x):\n    return s(x)\n";
  const std::string unscaled = "def a(x):\n    return x\n";
  const std::string counter = "class Counter:\n    def __init__(self):\n        self.count = 0\n\n"
                              "    def add(self):\n        self.count += 1\n";
  const std::string totals = "class Counter:\n    def __init__(self):\n        self.total = 0\n\n"
                             "    def add(self):\n        self.total += 1\n";
  const std::string double_it = "\n    def double(self):\n        self.count *= 2\n";
  const std::string queue = "class Queue {\n  constructor() {\n    this.items = [];\n  }\n\n  push(x) {\n"
                            "    this.items.push(x);\n  }\n";
  const std::string entries = "class Queue {\n  constructor() {\n    this.entries = [];\n  }\n\n  push(x) {\n"
                              "    this.entries.push(x);\n  }\n";
  const std::string pop = "\n  pop() {\n    return this.items.shift();\n  }\n";
  const std::string store = "class Store:\n    def fetch(self, k):\n        return k\n";
  const std::string fetch_one = "class Store:\n    def fetch_one(self, k):\n        return k\n";
  const std::string many = "def many(st, ks):\n    return [st.fetch(k) for k in ks]\n";
  const std::vector<Case> cases = {
      {"one-letter constant renamed, used anew", "g.py", grid, sized, with(grid, "def edge(i):\n    return i == N - 1\n"),
       with(sized, "def edge(i):\n    return i == N - 1\n"), "removes or renames the assignment to 'N'"},
      {"one-letter import dropped, used anew", "c.py", scale, unscaled, with(scale, "def b(x):\n    return s(2 * x)\n"),
       with(unscaled, "def b(x):\n    return s(2 * x)\n"), "removes the import of 's'"},
      {"the new code binds the one-letter name itself", "g.py", grid, sized,
       with(grid, "def scaled(vs, N=2):\n    return [v * N for v in vs]\n\n\ndef firsts(rows):\n"
                  "    return [N for N, _ in rows]\n\n\ndef loop(xs):\n    for N in xs:\n        yield N\n\n\n"
                  "def local():\n    N = 3\n    return N\n\n\nf = lambda N: N + 1\n"),
       with(sized, "def scaled(vs, N=2):\n    return [v * N for v in vs]\n\n\ndef firsts(rows):\n"
                   "    return [N for N, _ in rows]\n\n\ndef loop(xs):\n    for N in xs:\n        yield N\n\n\n"
                   "def local():\n    N = 3\n    return N\n\n\nf = lambda N: N + 1\n"),
       ""},
      // A default value or a loop over it is a use, not a binding.
      {"the one-letter name as a default value", "g.py", grid, sized, with(grid, "def f(x=N):\n    return x\n"),
       with(sized, "def f(x=N):\n    return x\n"), "assignment to 'N'"},
      {"the one-letter name looped over", "g.py", grid, sized, with(grid, "def f(x):\n    for i in N:\n        x(i)\n"),
       with(sized, "def f(x):\n    for i in N:\n        x(i)\n"), "assignment to 'N'"},
      {"self attribute renamed, used by a new method", "c.py", counter, totals, counter + double_it,
       totals + double_it, "removes or renames the attribute 'count' (base line 3)"},
      {"this attribute renamed, used by a new method", "q.js", queue + "}\n", entries + "}\n", queue + pop + "}\n",
       entries + pop + "}\n", "removes or renames the attribute 'items'"},
      {"attribute renamed, the new method keeps off it", "c.py", counter, totals,
       counter + "\n    def name(self):\n        return 'c'\n", totals + "\n    def name(self):\n        return 'c'\n", ""},
      {"method renamed, called anew", "s.py", store, fetch_one, with(store, many), with(fetch_one, many),
       "removes or renames the member 'fetch' of class Store"},
      // A function's own names: a parameter or local renamed throughout it
      // on one side, used by the other side's new line in it.
      {"parameter renamed, used by a new line of the function", "r.py",
       "def read(path):\n    data = load(path)\n    return data\n", "def read(name):\n    data = load(name)\n    return data\n",
       "def read(path):\n    data = load(path)\n    log(path)\n    return data\n",
       "def read(name):\n    data = load(name)\n    log(path)\n    return data\n",
       "the left side renames or removes 'path' in the function 'read'"},
      {"local renamed, used by a new line of the function", "r.js",
       "function r(o) {\n  const opts = norm(o);\n  go(opts);\n  return 1;\n}\n",
       "function r(o) {\n  const cfg = norm(o);\n  go(cfg);\n  return 1;\n}\n",
       "function r(o) {\n  const opts = norm(o);\n  go(opts);\n  log(opts);\n  return 1;\n}\n",
       "function r(o) {\n  const cfg = norm(o);\n  go(cfg);\n  log(opts);\n  return 1;\n}\n",
       "the left side renames or removes 'opts' in the function 'r'"},
      {"inner function renamed, called by a new line of the function", "w.py",
       "def w(d):\n    def line(k):\n        return k\n\n    go(d)\n    return line(d)\n",
       "def w(d):\n    def render(k):\n        return k\n\n    go(d)\n    return render(d)\n",
       "def w(d):\n    def line(k):\n        return k\n\n    go(d)\n    log(line(1))\n    return line(d)\n",
       "def w(d):\n    def render(k):\n        return k\n\n    go(d)\n    log(line(1))\n    return render(d)\n",
       "the left side renames or removes 'line' in the function 'w'"},
      {"local renamed, the new line binds its own", "r.py",
       "def read(path):\n    data = load(path)\n    return data\n", "def read(path):\n    raw = load(path)\n    return raw\n",
       "def read(path):\n    data = load(path)\n    return data\n\n    data = 2\n    log(data)\n",
       "def read(path):\n    raw = load(path)\n    return raw\n\n    data = 2\n    log(data)\n", ""},
      // A subclass's new method meant to override one the other side renames.
      {"method renamed, overridden anew", "s.py", store, fetch_one,
       with(store, "class Cached(Store):\n    def fetch(self, k):\n        return 0\n"),
       with(fetch_one, "class Cached(Store):\n    def fetch(self, k):\n        return 0\n"),
       "removes or renames the member 'fetch' of class Store"},
      {"method renamed, the new subclass adds another", "s.py", store, fetch_one,
       with(store, "class Cached(Store):\n    def clear(self):\n        return 0\n"),
       with(fetch_one, "class Cached(Store):\n    def clear(self):\n        return 0\n"), ""},
      {"method renamed, overridden anew in a script", "e.js", "class E {\n  render() {\n    return 1;\n  }\n}\n",
       "class E {\n  format() {\n    return 1;\n  }\n}\n",
       "class E {\n  render() {\n    return 1;\n  }\n}\n\nclass T extends E {\n  render() {\n    return 2;\n  }\n}\n",
       "class E {\n  format() {\n    return 1;\n  }\n}\n\nclass T extends E {\n  render() {\n    return 2;\n  }\n}\n",
       "removes or renames the member 'render' of class E"},
      // Members declared without a body or value: a dataclass field, an
      // interface field, an enum member.
      {"dataclass field renamed, used anew", "i.py", "@dataclass\nclass I:\n    name: str\n    qty: int = 0\n",
       "@dataclass\nclass I:\n    title: str\n    qty: int = 0\n",
       "@dataclass\nclass I:\n    name: str\n    qty: int = 0\n\n\ndef names(xs):\n    return [x.name for x in xs]\n",
       "@dataclass\nclass I:\n    title: str\n    qty: int = 0\n\n\ndef names(xs):\n    return [x.name for x in xs]\n",
       "removes or renames the member 'name' of class I"},
      {"interface field renamed, used anew", "j.ts", "export interface Job {\n  id: string;\n}\n",
       "export interface Job {\n  key: string;\n}\n",
       "export interface Job {\n  id: string;\n}\n\nexport const same = (a: Job, b: Job) => a.id === b.id;\n",
       "export interface Job {\n  key: string;\n}\n\nexport const same = (a: Job, b: Job) => a.id === b.id;\n",
       "removes or renames the member 'id' of interface Job"},
      {"object type field renamed, used anew", "o.ts", "export type O = {\n  retries: number;\n};\n",
       "export type O = {\n  attempts: number;\n};\n", "export type O = {\n  retries: number;\n};\n\nexport const once = (o: O) => o.retries;\n",
       "export type O = {\n  attempts: number;\n};\n\nexport const once = (o: O) => o.retries;\n",
       "removes or renames the member 'retries' of type O"},
      {"enum member renamed, used anew", "l.ts", "export enum Level {\n  Low,\n  High,\n}\n", "export enum Level {\n  Low,\n  Urgent,\n}\n",
       "export enum Level {\n  Low,\n  High,\n}\n\nexport const top = Level.High;\n",
       "export enum Level {\n  Low,\n  Urgent,\n}\n\nexport const top = Level.High;\n",
       "removes or renames the member 'High' of enum Level"},
      {"interface fields added by both at one place", "j.ts", "export interface Job {\n  id: string;\n}\n",
       "export interface Job {\n  id: string;\n  a?: number;\n}\n", "export interface Job {\n  id: string;\n  b?: number;\n}\n",
       "export interface Job {\n  id: string;\n  a?: number;\n  b?: number;\n}\n", ""},
      {"class renamed, built anew", "s.py", store, "class Repo:\n    def fetch(self, k):\n        return k\n",
       with(store, "def make():\n    return Store()\n"),
       "class Repo:\n    def fetch(self, k):\n        return k\n\n\ndef make():\n    return Store()\n",
       "removes or renames the class 'Store'"},
  };
  expect_problems(cases);
}

// Every route to a clean result asks line_merge_problem; a text the line
// merge itself joins wrongly is refused there too.
TEST(UnitInvariants, LineMergeProblemRefusesAMisplacedBodyLine) {
  const std::string left = kSetup + "    app.log(\"ready\")\n";
  const std::string right = kSetup + kRestart;
  const std::string wrong = kSetup + kRestart + "    app.log(\"ready\")\n";
  EXPECT_NE(line_merge_problem("app.py", kSetup, left, right, wrong).find("function 'setup'"), std::string::npos);
  EXPECT_EQ(unit_invariant_problem("notes.txt", "a\n", "b\n", "a\n", "c\n"), "");
  const MergeOutcome line_merge = three_way_merge(kSetup, left, right);
  if (line_merge.merged) {
    const std::string problem = line_merge_problem("app.py", kSetup, left, right, *line_merge.merged);
    EXPECT_TRUE(*line_merge.merged == kSetup + "    app.log(\"ready\")\n" + kRestart || !problem.empty());
  }
}

// Keys, directives, enumeration values, slots, joined orders and props:
// each side's edit sound, their merge wrong when it runs.
TEST(UnitInvariants, ScriptEditsThatBreakWhenJoined) {
  const std::string rec = "def to(u):\n    return {\"email\": u.e}\n\n\ndef mail(r):\n    return r[\"email\"]\n";
  const std::string renamed = "def to(u):\n    return {\"address\": u.e}\n\n\ndef mail(r):\n    return r[\"address\"]\n";
  const std::string read_email = "\n\ndef low(r):\n    return r[\"email\"].lower()\n";
  const std::string read_name = "\n\ndef low(r):\n    return r[\"name\"].lower()\n";
  const std::string color = "from enum import Enum\n\n\nclass C(Enum):\n    A = 1\n";
  const std::string point = "class P:\n    def __init__(self):\n        self.x = 1\n";
  const std::string slotted = "class P:\n    __slots__ = (\"x\",)\n\n    def __init__(self):\n        self.x = 1\n";
  const std::string chain = "q = (\n    db.query(U)\n    .all()\n)\n";
  const std::string call = "f(\n    a,\n)\n";
  const std::string card = "export function Card(props) {\n  return <h2>{props.title}</h2>;\n}\n";
  const std::string heading = "export function Card(props) {\n  return <h2>{props.heading}</h2>;\n}\n";
  expect_problems({
      {"key renamed, new read", "r.py", rec, renamed, rec + read_email, renamed + read_email, "key 'email'"},
      {"key renamed, new read of another", "r.py", rec, renamed, rec + read_name, renamed + read_name, ""},
      {"directive put second", "p.js", "import a from \"a\";\n", "\"use client\";\nimport a from \"a\";\n",
       "import b from \"b\";\nimport a from \"a\";\n", "import b from \"b\";\n\"use client\";\nimport a from \"a\";\n", "directive"},
      {"directive kept first", "p.js", "import a from \"a\";\n", "\"use client\";\nimport a from \"a\";\n",
       "import b from \"b\";\nimport a from \"a\";\n", "\"use client\";\nimport b from \"b\";\nimport a from \"a\";\n", ""},
      {"one value taken twice", "c.py", color, color + "    B = 2\n", color + "    D = 2\n", color + "    B = 2\n    D = 2\n", "value 2"},
      {"two values", "c.py", color, color + "    B = 2\n", color + "    D = 3\n", color + "    B = 2\n    D = 3\n", ""},
      {"ts enum value taken twice", "c.ts", "enum C {\n  A = 1,\n}\n", "enum C {\n  A = 1,\n  B = 2,\n}\n",
       "enum C {\n  A = 1,\n  D = 2,\n}\n", "enum C {\n  A = 1,\n  B = 2,\n  D = 2,\n}\n", "value 2"},
      // A member without a value takes the one after its predecessor's.
      {"ts enum value taken by a member without one", "c.ts", "enum C {\n  A,\n}\n", "enum C {\n  A,\n  B = 1,\n}\n",
       "enum C {\n  A,\n  D,\n}\n", "enum C {\n  A,\n  D,\n  B = 1,\n}\n", "value 1"},
      {"ts enum members without values", "c.ts", "enum C {\n  A,\n}\n", "enum C {\n  A,\n  B = 1,\n}\n",
       "enum C {\n  A,\n  D,\n}\n", "enum C {\n  A,\n  B = 1,\n  D,\n}\n", ""},
      {"frozen object value taken twice", "c.js", "const C = Object.freeze({\n  A: 1,\n});\n",
       "const C = Object.freeze({\n  A: 1,\n  B: 2,\n});\n", "const C = Object.freeze({\n  A: 1,\n  D: 2,\n});\n",
       "const C = Object.freeze({\n  A: 1,\n  B: 2,\n  D: 2,\n});\n", "value 2"},
      {"attribute outside new slots", "p.py", point, slotted, point + "\n    def tag(self):\n        self.label = 1\n",
       slotted + "\n    def tag(self):\n        self.label = 1\n", "__slots__"},
      {"slot attribute", "p.py", point, slotted, point + "\n    def move(self):\n        self.x = 2\n",
       slotted + "\n    def move(self):\n        self.x = 2\n", ""},
      {"chain steps joined", "q.py", chain, edit_line(chain, "    .all()\n", "    .limit(5)\n    .all()\n"),
       edit_line(chain, "    .all()\n", "    .order_by(U.id)\n    .all()\n"),
       edit_line(chain, "    .all()\n", "    .order_by(U.id)\n    .limit(5)\n    .all()\n"), "order"},
      {"keywords joined", "f.py", call, edit_line(call, "    a,\n", "    a,\n    b=1,\n"), edit_line(call, "    a,\n", "    a,\n    c=2,\n"),
       edit_line(call, "    a,\n", "    a,\n    b=1,\n    c=2,\n"), ""},
      {"positional arguments joined", "f.js", "f(\n  a,\n);\n", "f(\n  a,\n  b,\n);\n", "f(\n  a,\n  c,\n);\n", "f(\n  a,\n  b,\n  c,\n);\n",
       "order"},
      {"tuple items joined", "t.py", "T = (\n    'a',\n)\n", "T = (\n    'a',\n    'b',\n)\n", "T = (\n    'a',\n    'c',\n)\n",
       "T = (\n    'a',\n    'b',\n    'c',\n)\n", ""},
      {"prop renamed, new element", "c.jsx", card, heading, card + "\nexport const A = () => <Card title=\"x\" />;\n",
       heading + "\nexport const A = () => <Card title=\"x\" />;\n", "props"},
      {"prop renamed, new object literal", "c.jsx", card, heading, card + "\nexport const B = (h) => h(Card, { title: \"x\" });\n",
       heading + "\nexport const B = (h) => h(Card, { title: \"x\" });\n", "props"},
      {"prop renamed, new element with the new name", "c.jsx", card, heading, card + "\nexport const A = () => <Card heading=\"x\" />;\n",
       heading + "\nexport const A = () => <Card heading=\"x\" />;\n", ""},
      {"keyword renamed, new partial", "n.py", "def get(u, timeout=1):\n    return u\n",
       "def get(u, limit=1):\n    return u\n", "def get(u, timeout=1):\n    return u\n\n\ng = partial(get, timeout=2)\n",
       "def get(u, limit=1):\n    return u\n\n\ng = partial(get, timeout=2)\n", "calls"},
      {"keyword kept, new partial", "n.py", "def get(u, timeout=1):\n    return u\n",
       "def get(u, timeout=1, limit=1):\n    return u\n", "def get(u, timeout=1):\n    return u\n\n\ng = partial(get, timeout=2)\n",
       "def get(u, timeout=1, limit=1):\n    return u\n\n\ng = partial(get, timeout=2)\n", ""},
  });
}

// `text` with `added` put right after `after`.
std::string edit_after(const std::string& text, const std::string& after, const std::string& added) {
  std::string out = text;
  return out.insert(out.find(after) + after.size(), added);
}

// Order inside literals, decorated and computed members, names a top-level
// block binds, keys read under a new name and tables of an enumeration.
TEST(UnitInvariants, ClassAndLiteralEditsThatBreakWhenJoined) {
  const std::string py_map = "d = {\n    **base,\n    \"a\": 1,\n}\n";
  const std::string js_obj = "const c = {\n  ...base,\n  a: 1,\n};\n";
  const std::string badge = "class B {\n  @Input() label = \"\";\n\n  size = 1;\n}\n";
  const std::string text_badge = "class B {\n  @Input() text = \"\";\n\n  size = 1;\n}\n";
  const auto method = [](const std::string& cls, const std::string& m) { return cls.substr(0, cls.size() - 2) + m + "}\n"; };
  const std::string bag = "class Bag {\n  add(x) {\n    this.xs.push(x);\n  }\n}\n";
  const std::string gen = "\n  *[Symbol.iterator]() {\n    yield* this.xs;\n  }\n";
  const std::string values = "\n  [Symbol.iterator]() {\n    return this.xs.values();\n  }\n";
  const std::string async_gen = "\n  async *[Symbol.asyncIterator]() {\n    yield* this.xs;\n  }\n";
  const std::string dag = "with DAG(\"d\") as dag:\n    load = Op(task_id=\"load\")\n    load >> done\n";
  const std::string dag_renamed = "with DAG(\"d\") as dag:\n    load_all = Op(task_id=\"load\")\n    load_all >> done\n";
  const std::string frame = "df = read()\nprint(df[\"amount\"])\n";
  const std::string totals = "df = read().rename(columns={\"amount\": \"total\"})\nprint(df[\"total\"])\n";
  const std::string roles = "enum Role {\n  A = \"a\",\n}\n";
  const std::string more_roles = "enum Role {\n  A = \"a\",\n  B = \"b\",\n}\n";
  const std::string table = "\nconst icons = {\n  [Role.A]: \"x\",\n} satisfies Record<Role, string>;\n";
  const std::string partial = "\nconst icons: Partial<Record<Role, string>> = {\n  [Role.A]: \"x\",\n};\n";
  expect_problems({
      {"key and unpacked mapping at one place", "d.py", py_map, edit_after(py_map, "    \"a\": 1,\n", "    \"b\": 2,\n"),
       edit_after(py_map, "    \"a\": 1,\n", "    **extra,\n"),
       edit_after(py_map, "    \"a\": 1,\n", "    \"b\": 2,\n    **extra,\n"), "order decides"},
      {"key and spread object at one place", "c.js", js_obj, edit_after(js_obj, "  a: 1,\n", "  b: 2,\n"),
       edit_after(js_obj, "  a: 1,\n", "  ...more,\n"), edit_after(js_obj, "  a: 1,\n", "  ...more,\n  b: 2,\n"),
       "order decides"},
      {"two keys after an unpacked mapping", "d.py", py_map, edit_after(py_map, "    \"a\": 1,\n", "    \"b\": 2,\n"),
       edit_after(py_map, "    \"a\": 1,\n", "    \"c\": 3,\n"),
       edit_after(py_map, "    \"a\": 1,\n", "    \"b\": 2,\n    \"c\": 3,\n"), ""},
      {"decorated field renamed, used anew", "b.ts", badge, text_badge,
       method(badge, "\n  get up() {\n    return this.label;\n  }\n"),
       method(text_badge, "\n  get up() {\n    return this.label;\n  }\n"), "member 'label'"},
      {"decorated field renamed, the new getter keeps off it", "b.ts", badge, text_badge,
       method(badge, "\n  get big() {\n    return this.size * 2;\n  }\n"),
       method(text_badge, "\n  get big() {\n    return this.size * 2;\n  }\n"), ""},
      {"one computed method given twice", "b.js", bag, method(bag, gen), method(bag, values),
       method(bag, gen + values), "2 times"},
      {"two computed methods", "b.js", bag, method(bag, gen), method(bag, async_gen), method(bag, gen + async_gen), ""},
      {"name a top-level block binds renamed, used anew", "dag.py", dag, dag_renamed, dag + "    load >> report\n",
       dag_renamed + "    load >> report\n", "renames or removes 'load' in the block 'with DAG"},
      {"key read under a new name, read anew", "r.py", frame, totals, frame + "print(df[\"amount\"].sum())\n",
       totals + "print(df[\"amount\"].sum())\n", "key 'amount' wherever it is read"},
      {"key read under a new name, another read anew", "r.py", frame, totals, frame + "print(df[\"qty\"].sum())\n",
       totals + "print(df[\"qty\"].sum())\n", ""},
      {"enumeration grown, new table of it", "r.ts", roles, more_roles, roles + table, more_roles + table,
       "adds B to the enumeration Role"},
      {"enumeration grown, new partial table of it", "r.ts", roles, more_roles, roles + partial, more_roles + partial, ""},
  });
}

// Cases, registrations and literal types both sides touched, where the
// merged order or shape is one neither side wrote for.
TEST(UnitInvariants, CasesRegistrationsAndLiteralTypesBothSidesTouched) {
  const std::string match = "def f(e):\n    match e:\n        case {\"t\": \"a\"}:\n            return 1\n        case _:\n"
                            "            return 0\n";
  const auto cases_at = [&](const std::string& added) { return edit_after(match, "            return 1\n", added); };
  const std::string key_upper = "        case {\"t\": \"k\", \"k\": k} if len(k) > 1:\n            return 2\n";
  const std::string key_enter = "        case {\"t\": \"k\", \"k\": \"Enter\"}:\n            return 3\n";
  const std::string scroll = "        case {\"t\": \"s\"} | {\"t\": \"w\"}:\n            return 4\n";
  const std::string pair = "        case [x, y]:\n            return 5\n";
  const std::string triple = "        case [x, y, z]:\n            return 6\n";
  const std::string dispatch = "@singledispatch\ndef enc(v):\n    raise TypeError\n";
  const auto reg = [](const std::string& type, const std::string& body) {
    return "\n\n@enc.register\ndef _(v: " + type + "):\n    return " + body + "\n";
  };
  const std::string paths = "const paths = {\n  home: \"/\",\n};\n";
  const std::string typed = "const paths = {\n  home: \"/\",\n} satisfies Record<Route, string>;\n";
  const std::string constant = "const paths = {\n  home: \"/\",\n} as const;\n";
  const std::string page = "export default function Page() {\n  return null;\n}\n";
  const std::string meta = "\nexport const metadata = { title: \"Blog\" };\n";
  const std::string gen_meta = "\nexport async function generateMetadata() {\n  return { title: \"Blog\" };\n}\n";
  const std::string gen_view = "\nexport function generateViewport() {\n  return { themeColor: \"black\" };\n}\n";
  const std::string lint = "export default [\n  js.configs.recommended,\n];\n";
  const std::string app = "const app = express();\napp.get(\"/items\", list);\n\nmodule.exports = app;\n";
  const std::string items = "app.get(\"/items\", list);\n";
  const std::string not_found = "app.use((req, res) => res.sendStatus(404));\n";
  const std::string logger = "app.use((req, res, next) => next());\n";
  const std::string health = "app.get(\"/health\", health);\n";
  const auto lint_block = [](const std::string& rule) { return "  {\n    rules: { " + rule + " },\n  },\n"; };
  const auto lint_with = [&](const std::string& rule) { return edit_after(lint, "  js.configs.recommended,\n", lint_block(rule)); };
  const auto with_about = [](std::string text) { return edit_after(text, "  home: \"/\",\n", "  about: \"/about\",\n"); };
  expect_problems({
      {"cases that one subject can match, at one place", "m.py", match, cases_at(key_upper), cases_at(key_enter),
       cases_at(key_upper + key_enter), "one subject can match both"},
      {"cases on other literals, at one place", "m.py", match, cases_at(key_upper), cases_at(scroll),
       cases_at(key_upper + scroll), ""},
      {"sequence cases of other lengths, at one place", "m.py", match, cases_at(pair), cases_at(triple),
       cases_at(pair + triple), ""},
      {"one type registered by both", "m.py", dispatch, dispatch + reg("Decimal", "str(v)"),
       dispatch + reg("Decimal", "float(v)"), dispatch + reg("Decimal", "str(v)") + reg("Decimal", "float(v)"), "2 times"},
      {"two types registered", "m.py", dispatch, dispatch + reg("Decimal", "str(v)"), dispatch + reg("set", "sorted(v)"),
       dispatch + reg("Decimal", "str(v)") + reg("set", "sorted(v)"), ""},
      {"literal given a type, the other side adds an entry", "p.ts", paths, typed, with_about(paths), with_about(typed),
       "another type"},
      {"literal made constant, the other side adds an entry", "p.ts", paths, constant, with_about(paths),
       with_about(constant), ""},
      {"static and generated metadata", "page.tsx", page, page + meta, page + gen_meta, page + meta + gen_meta,
       "exports both 'metadata' and 'generateMetadata'"},
      {"metadata and a generated viewport", "page.tsx", page, page + meta, page + gen_view, page + meta + gen_view, ""},
      {"one rule set twice in a flat config", "eslint.config.js", lint, lint_with("\"no-console\": \"error\""),
       lint_with("\"no-console\": \"off\""), edit_after(lint, "  js.configs.recommended,\n", lint_block("\"no-console\": \"error\"") + lint_block("\"no-console\": \"off\"")),
       "the later block wins"},
      {"route after a catch-all handler", "app.js", app, edit_after(app, items, not_found), edit_after(app, items, health),
       edit_after(app, items, not_found + health), "never reached"},
      {"route before a catch-all handler", "app.js", app, edit_after(app, items, not_found), edit_after(app, items, health),
       edit_after(app, items, health + not_found), ""},
      {"route after middleware that passes on", "app.js", app, edit_after(app, items, logger), edit_after(app, items, health),
       edit_after(app, items, logger + health), ""},
      {"two rules in a flat config", "eslint.config.js", lint, lint_with("\"no-console\": \"error\""),
       lint_with("eqeqeq: \"error\""), edit_after(lint, "  js.configs.recommended,\n", lint_block("\"no-console\": \"error\"") + lint_block("eqeqeq: \"error\"")), ""},
  });
}

// Two sides' own decorators on one item: where decorators wrap in order
// the merged order is a guess; where they only tag, or order nothing, or
// both sides add the same one, the merge stands.
TEST(UnitInvariants, DecoratorsBothSidesPutOnOneItem) {
  const std::string py = "class V:\n    def get(self):\n        return 1\n";
  const std::string ts = "export class P {\n  render() {\n    return 1;\n  }\n}\n";
  const std::string rs = "pub fn size(v: &[u8]) -> usize {\n    v.len()\n}\n";
  const std::string test = "def test_load():\n    assert load()\n";
  const auto above = [](const std::string& text, const std::string& header, const std::string& lines) {
    return edit_line(text, header, lines + header);
  };
  const std::string get = "    def get(self):\n", render = "  render() {\n", size = "pub fn size(", load = "def test_load";
  expect_problems({
      {"two python decorators", "m.py", py, above(py, get, "    @cached\n"), above(py, get, "    @login_required\n"),
       above(py, get, "    @cached\n    @login_required\n"), "decorators wrap in order"},
      {"two typescript decorators", "p.ts", ts, above(ts, render, "  @Memo()\n"), above(ts, render, "  @Trace()\n"),
       above(ts, render, "  @Memo()\n  @Trace()\n"), "decorators wrap in order"},
      {"one python decorator by both", "m.py", py, above(py, get, "    @cached\n"), above(py, get, "    @cached\n"),
       above(py, get, "    @cached\n"), ""},
      {"two pytest marks", "test_m.py", test, above(test, load, "@pytest.mark.slow\n"),
       above(test, load, "@pytest.mark.net\n"), above(test, load, "@pytest.mark.slow\n@pytest.mark.net\n"), ""},
      {"one decorator rewritten, another added", "m.py", above(py, get, "    @cached\n"),
       above(py, get, "    @cached(ttl=5)\n"), above(py, get, "    @login_required\n    @cached\n"),
       above(py, get, "    @login_required\n    @cached(ttl=5)\n"), ""},
      {"two rust attributes", "lib.rs", rs, above(rs, size, "#[inline]\n"), above(rs, size, "#[must_use]\n"),
       above(rs, size, "#[inline]\n#[must_use]\n"), ""},
  });
}

// A long file's units that stand alike in all four texts are passed over
// in runs: a unit changed anywhere among them is still compared.
TEST(UnitInvariants, ALongFilesChangedUnitsAreCheckedAmongUnchangedOnes) {
  const auto module = [](const std::vector<std::pair<int, std::string>>& bodies) {
    std::string out;
    for (int f = 0; f < 5000; ++f) {
      std::string body = fmt::format("    return value * {}", f % 13);
      for (const auto& [at, text] : bodies)
        if (at == f) body = text;
      out += fmt::format("def function_{}(value):\n{}\n\n\n", f, body);
    }
    return out;
  };
  const std::string base = module({});
  const std::string left = module({{10, "    return value - 1"}});
  const std::string right = module({{4500, "    return value + 1"}});
  struct Case {
    const char* what;
    std::string merged;
    const char* found;  // in the problem; empty for none
  };
  const std::vector<Case> cases = {
      {"both edits where they were made", module({{10, "    return value - 1"}, {4500, "    return value + 1"}}), ""},
      {"a unit neither side changed, changed", module({{10, "    return value - 1"}, {4500, "    return value + 1"},
                                                       {3000, "    return 0"}}),
       "function 'function_3000'"},
      {"one side's edit put into the next unit", module({{10, "    return value - 1"}, {4501, "    return value + 1"}}),
       "function 'function_4500'"},
  };
  for (const Case& c : cases) {
    const std::string problem = unit_invariant_problem("m.py", base, left, right, c.merged);
    if (std::string_view(c.found).empty()) {
      EXPECT_EQ(problem, "") << c.what;
    } else {
      EXPECT_NE(problem.find(c.found), std::string::npos) << c.what << ": " << problem;
    }
  }
}

}  // namespace
}  // namespace zorv
