// The scenarios: small files as two agents leave them after working on the
// same base in parallel. Where several merges are equally right (two
// appended functions in either order) each is listed.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace zorv::testing {

namespace {

// Every order of some lines (imports two sides added beside one another).
std::vector<std::string> orders(std::vector<std::string> lines) {
  // next_permutation only steps forward from the order it is given, so the lines must start out
  // sorted. From any later starting order the earlier ones would be missing from the list, and a
  // right merge could be counted as wrong.
  std::ranges::sort(lines);
  std::vector<std::string> all;
  // The body runs before the first step, so the sorted order itself is collected as well. Three
  // different lines give 3 x 2 x 1 = 6 texts: for the os, sys and json imports the first is json,
  // os, sys and the last is sys, os, json. Equal lines are not told apart, so a repeated line
  // gives no duplicate text. An empty list gives one empty text.
  do {
    std::string joined;
    // Nothing is put between the lines, so each one must bring its own newline.
    for (const std::string& l : lines) joined += l;
    all.push_back(joined);
  } while (std::ranges::next_permutation(lines).found);
  return all;
}

// Both orders of two additions after each of several heads.
std::vector<std::string> after_each(const std::vector<std::string>& heads, const std::string& a,
                                    const std::string& b, const std::string& tail = "") {
  // Each head yields two texts, one with `a` first and one with `b` first. The six import orders
  // of py/imports-and-functions thus become twelve accepted files: a merge settles the order of
  // the imports and the order of the functions independently, and any pairing of the two is right.
  std::vector<std::string> all;
  for (const std::string& head : heads) {
    // The list that either returns stays alive for the whole loop and is not read afterwards, so
    // its strings are moved out instead of copied.
    for (std::string& e : either(head, a, b, tail)) all.push_back(std::move(e));
  }
  return all;
}

// Each of `heads` followed by `rest`.
std::vector<std::string> followed(std::vector<std::string> heads, const std::string& rest) {
  // The heads came in by value, so the appending touches only this copy. A caller can go on using
  // its own list, as typescript() does when it passes ts_imports here for two scenarios.
  for (std::string& h : heads) h += rest;
  return heads;
}

// Each row gives a name, a topic, the file's path, the base text, the left side, the right side
// and the list of accepted merges. A merge is right when it equals one of the listed texts. An
// empty list means that no merge is right and the file has to escalate. The part of the name
// before the slash is the language or file kind.
std::vector<MergeScenario> python() {
  // The text ends directly after the last body line, with no blank lines. The functions appended
  // to it bring the two blank lines before them, so that plain concatenation gives the usual
  // spacing in either order. The import of os is there for `exists`, which calls os.path.
  const std::string store = t(R"--(
import os


def load(path):
    with open(path) as f:
        return f.read()
)--");
  const std::string save = t(R"--(


def save(path, data):
    with open(path, "w") as f:
        f.write(data)
)--");
  const std::string exists = t(R"--(


def exists(path):
    return os.path.exists(path)
)--");
  // The bodies that follow an import block start with their own blank lines, so the block before
  // them can be any of the orders from orders() without a change to the spacing. Each added
  // function uses the module its side imports: argv0 needs sys, dump needs json.
  const std::string cwd_body = "\n\ndef cwd():\n    return os.getcwd()\n";
  const std::string home = "\n\ndef home():\n    return os.path.expanduser(\"~\")\n";
  const std::string argv0 = "\n\ndef argv0():\n    return sys.argv[0]\n";
  const std::string dump = "\n\ndef dump(value):\n    return json.dumps(value)\n";
  // The lines for port and debug touch each other. One side changes the first and the other the
  // second, so the two edits meet in one conflict region of a line merge even though neither
  // overwrites the other.
  const std::string settings = t(R"--(
def settings():
    host = "localhost"
    port = 8080
    debug = False
    return {"host": host, "port": port, "debug": debug}
)--");
  // A file long enough for edits that do not touch: header(), rows() and write() each take one,
  // with unchanged lines between them. header() is called from a single place in write(), which
  // lets one scenario delete it and put its value into the call.
  const std::string report = t(R"--(
import csv


def header():
    return ["name", "size"]


def rows(items):
    out = []
    for item in items:
        out.append([item.name, item.size])
    return out


def write(path, items):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(header())
        w.writerows(rows(items))
)--");
  // The double slash is floor division in Python but opens a comment in many other languages. A
  // check that cut these lines at the slashes would lose the closing bracket of `items[len(items)
  // // 2]` and find the merged file unbalanced.
  const std::string half = t(R"--(
def half(n):
    return n // 2


def middle(items):
    return items[len(items) // 2]
)--");
  const std::string twice = "\n\ndef twice(n):\n    return n * 2\n";
  const std::string clamp = "\n\ndef clamp(n, lo, hi):\n    return max(lo, min(n, hi))\n";
  // The name size is defined three times on purpose: two typed stubs marked with the overload
  // decorator, then the body. A check that refuses a name defined twice has to let this pattern
  // through, or the merge that merely appends is_empty and widest would be refused.
  const std::string overload = t(R"--(
from typing import overload


@overload
def size(x: int) -> int: ...


@overload
def size(x: str) -> int: ...


def size(x):
    return len(str(x))
)--");
  const std::string is_empty = "\n\ndef is_empty(x):\n    return size(x) == 0\n";
  const std::string widest = "\n\ndef widest(items):\n    return max(size(i) for i in items)\n";
  // The decorator belongs to the definition below it and must travel with it. If fib were placed
  // after square, the decorator line may not stay behind, and the import of lru_cache, which
  // nothing else in the file uses, must survive the clean-up.
  const std::string cached = "\n\n@lru_cache(maxsize=None)\ndef fib(n):\n    return n if n < 2 else fib(n - 1) + fib(n - 2)\n";
  const std::string square = "\n\ndef square(n):\n    return n * n\n";
  // The text ends inside the class body. The two methods appended to it are indented by four
  // spaces and start with one blank line, so concatenation makes them members of Shape and not new
  // top-level code.
  const std::string shapes = t(R"--(
class Shape:
    def __init__(self, w, h):
        self.w = w
        self.h = h

    def area(self):
        return self.w * self.h
)--");
  const std::string perimeter = "\n    def perimeter(self):\n        return 2 * (self.w + self.h)\n";
  const std::string scaled = "\n    def scaled(self, k):\n        return Shape(self.w * k, self.h * k)\n";
  // Builds the function around the name it calls: with "str" it returns str(value), with "dumps"
  // it returns dumps(value). Both sides pass "dumps", so their bodies are equal and the sides
  // differ only in the module that the name comes from.
  const auto encode = [](const std::string& with) {
    return "def encode(value):\n    return " + with + "(value)\n";
  };
  // Each of these functions names one typing import in its result: index needs Dict, names needs
  // List and keys needs Set. A merge that drops one of the three while folding the import lines
  // leaves a function whose annotation has no definition.
  const std::string typed = "\n\ndef index(rows) -> Dict:\n    return {r[0]: r for r in rows}\n";
  const std::string names = "\n\ndef names(rows) -> List:\n    return [r[0] for r in rows]\n";
  const std::string keys = "\n\ndef keys(rows) -> Set:\n    return {r[0] for r in rows}\n";
  // The class ends with `return 1`, which is also the last line of the file. One side rewrites
  // that line and the other appends a method right after it, so the two changes touch although
  // they belong to different methods.
  const std::string methods = t(R"--(
class Account:
    def __init__(self):
        self.total = 0

    def add(self, n):
        self.total += n
        return 1
)--");
  // The dict is cut just before its closing brace so that entries can be put between head and
  // tail. Every entry ends with a comma, including the last one, so an added line needs no change
  // to the line above it.
  const std::string config_head = "DEFAULTS = {\n    \"timeout\": 30,\n";
  const std::string config_tail = "}\n";
  // A dict with an addition after its first entry and one after its last.
  const auto far_dict_with = [](const std::string& first, const std::string& last) {
    // The entries for port, debug and workers stay unchanged between the two places, so additions
    // at `first` and `last` never share a conflict region. That is what makes a key added twice
    // dangerous: each insertion looks harmless by itself, and Python accepts a dict with a
    // repeated key.
    return "DEFAULTS = {\n    \"host\": \"localhost\",\n" + first +
           "    \"port\": 8080,\n    \"debug\": False,\n    \"workers\": 4,\n" + last + "}\n";
  };
  // The base comes from the same function with nothing added, so the base and the sides cannot
  // drift apart when an entry is changed.
  const std::string far_dict = far_dict_with("", "");
  // A class with a method added after its first line and one before its end.
  const std::string account = t(R"--(
class Account:
    def __init__(self, owner):
        self.owner = owner
        self.total = 0

    @property
    def balance(self):
        return self.total

    def deposit(self, n):
        self.total += n

    def withdraw(self, n):
        self.total -= n
)--");
  const auto far_account_with = [&](const std::string& first, const std::string& last) {
    // The class line is written out and the rest of `account` is taken from behind its first
    // newline, so the text must begin with exactly that line. `first` goes above __init__ and
    // `last` after withdraw; between them lie all four existing methods.
    return "class Account:\n" + first + account.substr(account.find('\n') + 1) + last;
  };
  const std::string close_first = "    def close(self):\n        self.total = 0\n\n";
  // This line stands once in the class, at the end of the balance getter, so finding it marks the
  // point just behind that method. A second method with the same return line before it would move
  // the cut made below.
  const std::string getter_end = "        return self.total\n";
  // The setter is spliced in directly behind the getter: the class up to and including the
  // getter's last line, the new method, then the rest. It cannot go above the getter, because
  // `@balance.setter` reads the name balance while the class body runs, and the getter is what
  // defines it.
  const std::string with_setter =
      account.substr(0, account.find(getter_end) + getter_end.size()) +
      "\n    @balance.setter\n    def balance(self, n):\n        self.total = n\n" +
      account.substr(account.find(getter_end) + getter_end.size());
  // Goes at the end of the class, far from the setter, so the two sides do not meet in one region.
  // The merged class defines balance three times, each with a different role, and a check for
  // repeated methods must accept that.
  const std::string deleter = "\n    @balance.deleter\n    def balance(self):\n        self.total = 0\n";
  // Three functions; `extra` appended to the first, the second kept or not.
  const auto steps_with = [](const std::string& extra, bool keep_b) {
    // The four calls below make the whole scenario: the base is ("", true), the deletion is ("",
    // false), the edit is (again, true) and the right merge is (again, false). The blank lines
    // before b belong to the optional part, so the spacing stays the same when b is left out.
    return "def a():\n    print(\"a\")\n" + extra + (keep_b ? "\n\ndef b():\n    print(\"b\")\n" : "") +
           "\n\ndef c():\n    print(\"c\")\n";
  };
  // Indented as a body line, so that it continues a() when it is placed behind the first print.
  const std::string again = "    print(\"again\")\n";

  // Rows with several accepted texts are those where the order of two additions carries no
  // meaning. Where order does carry meaning, as for two decorators or two guards in one function,
  // the list is empty. Several rows come in pairs, such as same-method-far-apart and
  // methods-far-apart: the first must be stopped, and the second shows that the same check does
  // not stop too much.
  return {
      {"py/append-functions", Topic::Kept, "store.py", store, store + save, store + exists,
       either(store, save, exists)},
      {"py/add-imports", Topic::Kept, "paths.py", "import os\n" + cwd_body, "import os\nimport sys\n" + cwd_body,
       "import os\nimport json\n" + cwd_body,
       followed(orders({"import os\n", "import sys\n", "import json\n"}), cwd_body)},
      {"py/imports-and-functions", Topic::Kept, "tools.py", "import os\n" + home,
       "import os\nimport sys\n" + home + argv0, "import os\nimport json\n" + home + dump,
       after_each(followed(orders({"import os\n", "import sys\n", "import json\n"}), home), argv0, dump)},
      {"py/same-import-different-functions", Topic::Kept, "tools.py", "import os\n" + home,
       "import os\nimport sys\n" + home + argv0, "import os\nimport sys\n" + home + "\n\ndef platform():\n    return sys.platform\n",
       either("import os\nimport sys\n" + home, argv0, "\n\ndef platform():\n    return sys.platform\n")},
      // A new module both sides fill: each region holds an import and a definition.
      {"py/new-module-decomposed", Topic::Kept, "helpers.py", "\"\"\"Small helpers.\"\"\"\n",
       "\"\"\"Small helpers.\"\"\"\n\nimport sys\n" + argv0, "\"\"\"Small helpers.\"\"\"\n\nimport json\n" + dump,
       {"\"\"\"Small helpers.\"\"\"\n\nimport sys\nimport json\n" + argv0 + dump,
        "\"\"\"Small helpers.\"\"\"\n\nimport sys\nimport json\n" + dump + argv0,
        "\"\"\"Small helpers.\"\"\"\n\nimport json\nimport sys\n" + argv0 + dump,
        "\"\"\"Small helpers.\"\"\"\n\nimport json\nimport sys\n" + dump + argv0}},
      {"py/adjacent-edits", Topic::Kept, "settings.py", settings,
       t(R"--(
def settings():
    host = "localhost"
    port = 9090
    debug = False
    return {"host": host, "port": port, "debug": debug}
)--"),
       t(R"--(
def settings():
    host = "localhost"
    port = 8080
    debug = True
    return {"host": host, "port": port, "debug": debug}
)--"),
       {t(R"--(
def settings():
    host = "localhost"
    port = 9090
    debug = True
    return {"host": host, "port": port, "debug": debug}
)--")}},
      {"py/far-apart-edits", Topic::Plain, "report.py", report,
       [&] {
         // Left side: a third column in the header. Each side of this scenario starts from its own
         // copy of `report`, so the edits never see one another, and the accepted text further
         // down applies both.
         std::string s = report;
         // The count must be the length of the searched text: `"size"]` is seven characters,
         // bracket included. The bracket is part of the search so that the new name lands inside
         // the list. If the text were not found, find would return npos and replace would throw
         // std::out_of_range, so a changed base shows up at once.
         s.replace(s.find("\"size\"]"), 7, "\"size\", \"owner\"]");
         return s;
       }(),
       [&] {
         // Right side: the rows are sorted before they are written. The call stands on the last
         // line of the file, well away from the header list that the left side edits.
         std::string s = report;
         // The 24 characters cover the whole call with both closing brackets, so the replacement
         // can nest one more call without leaving a bracket over.
         s.replace(s.find("w.writerows(rows(items))"), 24, "w.writerows(rows(sorted(items, key=str)))");
         return s;
       }(),
       {[&] {
         // Accepted merge: the left edit and then the right one on a fresh copy. The two texts do
         // not overlap, so the order of the two replacements makes no difference.
         std::string s = report;
         s.replace(s.find("\"size\"]"), 7, "\"size\", \"owner\"]");
         s.replace(s.find("w.writerows(rows(items))"), 24, "w.writerows(rows(sorted(items, key=str)))");
         return s;
       }()}},
      {"py/same-fix-on-both-sides", Topic::Plain, "report.py", report,
       [&] {
         // Left side: only the encoding is added. The right side makes the same change and one
         // more, so the shared part has to appear once in the merge and must not be reported as a
         // conflict.
         std::string s = report;
         // The 14 characters run up to the closing quote of "w" and stop before the comma, so the
         // newline argument behind them is kept: the call becomes open(path, "w",
         // encoding="utf-8", newline="").
         s.replace(s.find("open(path, \"w\""), 14, "open(path, \"w\", encoding=\"utf-8\"");
         return s;
       }(),
       [&] {
         // Right side: the encoding as on the left, and a new name for the first column.
         std::string s = report;
         s.replace(s.find("open(path, \"w\""), 14, "open(path, \"w\", encoding=\"utf-8\"");
         s.replace(s.find("return [\"name\""), 14, "return [\"title\"");
         return s;
       }(),
       {[&] {
         // Accepted merge: the same text as the right side, since the left side holds nothing that
         // the right side lacks.
         std::string s = report;
         s.replace(s.find("open(path, \"w\""), 14, "open(path, \"w\", encoding=\"utf-8\"");
         s.replace(s.find("return [\"name\""), 14, "return [\"title\"");
         return s;
       }()}},
      {"py/delete-one-edit-another", Topic::Plain, "report.py", report,
       [&] {
         // Left side: header() is deleted and its value is written into the one place that called
         // it, so the side is a working file by itself.
         std::string s = report;
         // The length is measured on the exact text of the function with its three trailing
         // newlines. The two blank lines before the function stay, so `import csv` keeps its usual
         // distance from rows(), which moves up into the place of header().
         s.erase(s.find("def header():"), std::string_view("def header():\n    return [\"name\", \"size\"]\n\n\n").size());
         // Without this step the deletion would leave write() calling a function that no longer
         // exists. The 20 characters are the full call, including both pairs of brackets.
         s.replace(s.find("w.writerow(header())"), 20, "w.writerow([\"name\", \"size\"])");
         return s;
       }(),
       [&] {
         // Right side: an edit in rows(), the function right after the deleted one. A merge that
         // treated the deletion as reaching into its neighbour would lose this line.
         std::string s = report;
         s.replace(s.find("out = []"), 8, "out = [[\"total\", len(items)]]");
         return s;
       }(),
       {[&] {
         // Accepted merge: header() gone, its value in the call and the new first row. The erase
         // runs on a fresh copy, so its length still fits the text.
         std::string s = report;
         s.erase(s.find("def header():"), std::string_view("def header():\n    return [\"name\", \"size\"]\n\n\n").size());
         s.replace(s.find("w.writerow(header())"), 20, "w.writerow([\"name\", \"size\"])");
         s.replace(s.find("out = []"), 8, "out = [[\"total\", len(items)]]");
         return s;
       }()}},
      {"py/identical-function-both", Topic::Plain, "store.py", store, store + exists, store + exists,
       {store + exists}},
      {"py/methods-appended-to-class", Topic::Kept, "shapes.py", shapes, shapes + perimeter, shapes + scaled,
       either(shapes, perimeter, scaled)},
      {"py/dict-entries-both", Topic::Kept, "config.py", config_head + config_tail,
       config_head + "    \"retries\": 3,\n" + config_tail, config_head + "    \"verbose\": False,\n" + config_tail,
       either(config_head, "    \"retries\": 3,\n", "    \"verbose\": False,\n", config_tail)},
      // Left turns x into y, right keeps x and adds y after it.
      {"py/replace-beside-insert", Topic::LineMerge, "run.py",
       "def run(x):\n    x = prepare(x)\n    return x\n", "def run(x):\n    x = clean(x)\n    return x\n",
       "def run(x):\n    x = prepare(x)\n    x = clean(x)\n    return x\n", {}},
      {"py/same-line-added-one-side-edits", Topic::LineMerge, "main.py",
       "def main():\n    x = load()\n    run(x)\n", "def main():\n    x = load()\n    validate(x)\n    run(x)\n",
       "def main():\n    x = load(strict=True)\n    validate(x)\n    run(x)\n",
       {"def main():\n    x = load(strict=True)\n    validate(x)\n    run(x)\n"}},
      {"py/delete-function-vs-insert-inside", Topic::LineMerge, "legacy.py",
       "def old():\n    a = 1\n    return a\n\n\ndef new():\n    return 2\n", "def new():\n    return 2\n",
       "def old():\n    a = 1\n    log(\"old called\")\n    return a\n\n\ndef new():\n    return 2\n", {}},
      {"py/same-function-name", Topic::Fallback, "store.py", store,
       store + "\n\ndef helper(x):\n    return x + 1\n", store + "\n\ndef helper(x):\n    return x * 2\n", {}},
      {"py/same-function-other-spacing", Topic::Fallback, "store.py", store,
       store + "\n\ndef helper(x):\n    return x + 1\n", store + "\n\ndef helper(x):\n    return x+1\n", {}},
      // Far apart, the two additions never meet in one conflict region.
      {"py/same-function-far-apart", Topic::LineMerge, "store.py", store,
       "import os\n\n\ndef helper(x):\n    return x + 1\n" + store.substr(store.find("\n\ndef load")),
       store + "\n\ndef helper(x):\n    return x * 2\n", {}},
      {"py/functions-far-apart", Topic::LineMerge, "store.py", store,
       "import os\n\n\ndef helper(x):\n    return x + 1\n" + store.substr(store.find("\n\ndef load")),
       store + "\n\ndef other(x):\n    return x * 2\n",
       {"import os\n\n\ndef helper(x):\n    return x + 1\n" + store.substr(store.find("\n\ndef load")) +
        "\n\ndef other(x):\n    return x * 2\n"}},
      // Far apart in one class: Python would keep the later method.
      {"py/same-method-far-apart", Topic::LineMerge, "account.py", account, far_account_with(close_first, ""),
       far_account_with("", "\n    def close(self):\n        self.owner = None\n"), {}},
      {"py/methods-far-apart", Topic::LineMerge, "account.py", account, far_account_with(close_first, ""),
       far_account_with("", "\n    def report(self):\n        return self.owner\n"),
       {far_account_with(close_first, "\n    def report(self):\n        return self.owner\n")}},
      // A property's setter and deleter repeat its name on purpose.
      {"py/property-setter-and-deleter-far-apart", Topic::Verifier, "account.py", account, with_setter,
       account + deleter, {with_setter + deleter}},
      {"py/same-method-added", Topic::Fallback, "shapes.py", shapes,
       shapes + "\n    def scaled(self, k):\n        return Shape(self.w * k, self.h * k)\n",
       shapes + "\n    def scaled(self, k):\n        return Shape(self.w * k, self.h)\n", {}},
      // Far apart in one dict: the line merge would keep the key twice and
      // Python the last value.
      {"py/same-dict-key-far-apart", Topic::LineMerge, "config.py", far_dict,
       far_dict_with("    \"timeout\": 30,\n", ""), far_dict_with("", "    \"timeout\": 60,\n"), {}},
      // The same, with the other side's key beside an addition of this side:
      // that region resolved, the file must still escalate.
      {"py/same-dict-key-far-apart-and-beside", Topic::Fallback, "config.py", far_dict,
       far_dict_with("    \"timeout\": 30,\n", "    \"a\": 1,\n"), far_dict_with("", "    \"timeout\": 60,\n"), {}},
      {"py/dict-keys-far-apart", Topic::LineMerge, "config.py", far_dict,
       far_dict_with("    \"timeout\": 30,\n", ""), far_dict_with("", "    \"retries\": 3,\n"),
       {far_dict_with("    \"timeout\": 30,\n", "    \"retries\": 3,\n")}},
      {"py/dict-same-key", Topic::Fallback, "config.py", config_head + config_tail,
       config_head + "    \"retries\": 3,\n" + config_tail, config_head + "    \"retries\": 5,\n" + config_tail, {}},
      {"py/same-guard-two-ways", Topic::Fallback, "calc.py", "def divide(a, b):\n    return a / b\n",
       "def divide(a, b):\n    if b == 0:\n        raise ValueError(\"b is zero\")\n    return a / b\n",
       "def divide(a, b):\n    if not b:\n        raise ZeroDivisionError(\"division by zero\")\n    return a / b\n",
       {}},
      {"py/route-decorators-added", Topic::Fallback, "views.py", "def index():\n    return \"ok\"\n",
       "@route(\"/a\")\ndef index():\n    return \"ok\"\n", "@route(\"/b\")\ndef index():\n    return \"ok\"\n", {}},
      {"py/route-decorator-changed", Topic::Fallback, "views.py",
       "@app.get(\"/items\")\ndef items():\n    return []\n", "@app.get(\"/items/\")\ndef items():\n    return []\n",
       "@app.get(\"/v2/items\")\ndef items():\n    return []\n", {}},
      {"py/same-name-from-two-modules", Topic::Fallback, "codec.py", encode("str"),
       "from ujson import dumps\n\n\n" + encode("dumps"), "from json import dumps\n\n\n" + encode("dumps"), {}},
      {"py/last-body-line-and-append", Topic::BodyLine, "values.py", "def f():\n    return 1\n",
       "def f():\n    return 2\n", "def f():\n    return 1\n\n\ndef g():\n    return 3\n",
       {"def f():\n    return 2\n\n\ndef g():\n    return 3\n"}},
      {"py/last-body-line-after-others-and-append", Topic::BodyLine, "values.py",
       "import os\n\n\ndef a():\n    return os.sep\n\n\ndef f():\n    return 1\n",
       "import os\n\n\ndef a():\n    return os.sep\n\n\ndef f():\n    return 2\n",
       "import os\n\n\ndef a():\n    return os.sep\n\n\ndef f():\n    return 1\n\n\ndef g():\n    return 3\n",
       {"import os\n\n\ndef a():\n    return os.sep\n\n\ndef f():\n    return 2\n\n\ndef g():\n    return 3\n"}},
      {"py/method-last-line-and-new-method", Topic::BodyLine, "account.py", methods,
       [&] {
         // Left side: the last line of the class is rewritten while the other side appends reset()
         // directly below it. The rewrite has to stay in add().
         std::string s = methods;
         s.replace(s.find("return 1"), 8, "return self.total");
         return s;
       }(),
       methods + "\n    def reset(self):\n        self.total = 0\n",
       {[&] {
         // Accepted merge: the rewritten return stays the last line of add(), and reset() follows
         // after its blank line. With the parts the other way round, the return would end up
         // inside reset().
         std::string s = methods;
         s.replace(s.find("return 1"), 8, "return self.total");
         return s + "\n    def reset(self):\n        self.total = 0\n";
       }()}},
      {"py/last-line-and-main-guard", Topic::BodyLine, "tool.py", "def main():\n    print(\"hi\")\n",
       "def main():\n    print(\"hello\")\n",
       "def main():\n    print(\"hi\")\n\n\nif __name__ == \"__main__\":\n    main()\n",
       {"def main():\n    print(\"hello\")\n\n\nif __name__ == \"__main__\":\n    main()\n"}},
      {"py/imports-and-last-line", Topic::BodyLine, "where.py", "import os\n\n\ndef where():\n    return os.sep\n",
       "import os\nimport sys\n\n\ndef where():\n    return os.sep + sys.platform\n",
       "import os\nimport json\n\n\ndef where():\n    return os.sep\n",
       followed(orders({"import os\n", "import sys\n", "import json\n"}), "\n\ndef where():\n    return os.sep + sys.platform\n")},
      {"py/floor-division", Topic::Verifier, "mathx.py", half, half + twice, half + clamp, either(half, twice, clamp)},
      {"py/overloads-appended", Topic::Verifier, "parse.py", "from typing import overload\n" + twice,
       "from typing import overload\n" + twice +
           "\n\n@overload\ndef parse(x: int) -> int: ...\n\n\n@overload\ndef parse(x: str) -> int: ...\n\n\n"
           "def parse(x):\n    return int(x)\n",
       "from typing import overload\n" + twice + clamp,
       either("from typing import overload\n" + twice,
              "\n\n@overload\ndef parse(x: int) -> int: ...\n\n\n@overload\ndef parse(x: str) -> int: ...\n\n\n"
              "def parse(x):\n    return int(x)\n",
              clamp)},
      {"py/overload", Topic::Verifier, "sizes.py", overload, overload + is_empty, overload + widest,
       either(overload, is_empty, widest)},
      {"py/typing-fold", Topic::Folding, "rows.py", "from typing import Dict\n" + typed,
       "from typing import Dict, List\n" + typed + names, "from typing import Dict\nfrom typing import Set\n" + typed + keys,
       {"from typing import Dict, List, Set\n" + typed + names + keys,
        "from typing import Dict, List, Set\n" + typed + keys + names,
        "from typing import Dict, List\nfrom typing import Set\n" + typed + names + keys,
        "from typing import Dict, List\nfrom typing import Set\n" + typed + keys + names}},
      {"py/re-export-module", Topic::Cleanup, "compat.py",
       "\"\"\"Names kept for old callers.\"\"\"\nfrom .io import load\nfrom .io import save\n",
       "\"\"\"Names kept for callers of the 1.x API.\"\"\"\nfrom .io import load\nfrom .io import save\n",
       "\"\"\"Names kept for old callers.\"\"\"\nfrom .io import load\nfrom .io import save\nfrom .io import dump\n",
       {"\"\"\"Names kept for callers of the 1.x API.\"\"\"\nfrom .io import load\nfrom .io import save\nfrom .io import "
        "dump\n",
        "\"\"\"Names kept for callers of the 1.x API.\"\"\"\nfrom .io import dump, load, save\n"}},
      {"py/names-in-all", Topic::Cleanup, "__init__.py",
       "from .core import Engine, run\n\n__all__ = [\"Engine\", \"run\"]\n\nVERSION = \"1.0\"\n",
       "from .core import Engine, run\n\n__all__ = [\"Engine\", \"run\"]\n\nVERSION = \"1.1\"\n",
       "from .core import Engine, run\nfrom .cli import main\n\n__all__ = [\"Engine\", \"run\", \"main\"]\n\nVERSION = "
       "\"1.0\"\n",
       {"from .core import Engine, run\nfrom .cli import main\n\n__all__ = [\"Engine\", \"run\", \"main\"]\n\nVERSION = "
        "\"1.1\"\n"}},
      {"py/decorated-function-appended", Topic::Cleanup, "fibs.py", "from functools import lru_cache\n" + twice,
       "from functools import lru_cache\n" + twice + cached, "from functools import lru_cache\n" + twice + square,
       either("from functools import lru_cache\n" + twice, cached, square)},
      {"py/wrap-block-vs-edit-inside", Topic::Kept, "batch.py",
       "def run(items):\n    for i in items:\n        process(i)\n    return len(items)\n",
       "def run(items):\n    if items:\n        for i in items:\n            process(i)\n    return len(items)\n",
       "def run(items):\n    for i in items:\n        process(i, strict=True)\n    return len(items)\n",
       {"def run(items):\n    if items:\n        for i in items:\n            process(i, strict=True)\n    return "
        "len(items)\n"}},
      {"py/both-change-return", Topic::Conflict, "values.py", "def limit():\n    return 10\n",
       "def limit():\n    return 20\n", "def limit():\n    return 50\n", {}},
      {"py/both-change-default", Topic::Conflict, "net.py",
       "def fetch(url, timeout=5):\n    return get(url, timeout=timeout)\n",
       "def fetch(url, timeout=10):\n    return get(url, timeout=timeout)\n",
       "def fetch(url, timeout=None):\n    return get(url, timeout=timeout)\n", {}},
      {"py/rename-two-ways", Topic::Conflict, "net.py",
       "def fetch(url):\n    return get(url)\n\n\ndef main():\n    return fetch(\"x\")\n",
       "def fetch_all(url):\n    return get(url)\n\n\ndef main():\n    return fetch_all(\"x\")\n",
       "def get_url(url):\n    return get(url)\n\n\ndef main():\n    return get_url(\"x\")\n", {}},
      {"py/try-wrap-vs-edit-inside", Topic::Kept, "batch.py",
       "def run(items):\n    for i in items:\n        process(i)\n    return len(items)\n",
       "def run(items):\n    try:\n        for i in items:\n            process(i)\n    except ValueError:\n"
       "        log(\"bad item\")\n    return len(items)\n",
       "def run(items):\n    for i in items:\n        process(i, strict=True)\n    return len(items)\n",
       {"def run(items):\n    try:\n        for i in items:\n            process(i, strict=True)\n    except "
        "ValueError:\n        log(\"bad item\")\n    return len(items)\n"}},
      // The deleted function shares its blank lines with the one before it;
      // aligned through them, the deletion would meet the line added there.
      {"py/delete-function-vs-line-appended-before", Topic::LineMerge, "steps.py", steps_with("", true),
       steps_with("", false), steps_with(again, true), {steps_with(again, false)}},
  };
}

// A Go main package importing `names` in one block.
std::string with_import_block(const std::vector<std::string>& names) {
  // Every name becomes one tab-indented line, in the order given: {"fmt", "os"} gives the two
  // lines "fmt" and "os" between the brackets. Nothing is sorted, so the caller's order is the
  // order in the file. The body calls fmt.Println, so fmt must be among the names for the program
  // to make sense.
  std::string block;
  for (const std::string& n : names) block += "\t\"" + n + "\"\n";
  return "package main\n\nimport (\n" + block + ")\n\nfunc main() {\n\tfmt.Println(\"hi\")\n}\n";
}

std::vector<MergeScenario> golang() {
  // Three functions; `extra` appended to the first, the second kept or not.
  const auto go_steps = [](bool keep_b, const std::string& extra) {
    // The arguments come in the opposite order from steps_with in the Python scenarios: the flag
    // first, the extra line second. `extra` is placed before the closing brace of a(), so it needs
    // the four-space indentation of the raw text, which g handles along with the rest.
    return g("package main\n\nfunc a() {\n    println(\"a\")\n" + extra + "}\n\n" +
             (keep_b ? "func b() {\n    println(\"b\")\n}\n\n" : "") + "func c() {\n    println(\"c\")\n}\n");
  };
  // The imports already hold a group with one name, and the file ends after the closing brace of
  // Name. The functions appended to it start with a blank line, so both orders give well-formed
  // Go.
  const std::string head = g(R"--(
package store

import (
    "fmt"
)

func Name(id int) string {
    return fmt.Sprintf("item-%d", id)
}
)--");
  const std::string open = g(R"--(

func Open(path string) error {
    return fmt.Errorf("open %s", path)
}
)--");
  const std::string close_fn = g(R"--(

func Close() error {
    return nil
}
)--");
  // Must be the same text as with_import_block({"fmt"}) gives, since the sides of the scenarios
  // are built with that function. Otherwise lines that nobody edited would count as changed.
  const std::string imports_base = g(R"--(
package main

import (
    "fmt"
)

func main() {
    fmt.Println("hi")
}
)--");
  // Every order of fmt, os and strings in the block.
  const auto all_three = [] {
    // Six files come out, one for each order of the three names. gofmt would sort a group, but a
    // merge that just joins the two added lines is accepted too. after_each later doubles the list
    // to twelve for the scenario that also appends a function on each side.
    std::vector<std::string> all;
    for (const std::string& block : orders({"\t\"fmt\"\n", "\t\"os\"\n", "\t\"strings\"\n"})) {
      all.push_back("package main\n\nimport (\n" + block + ")\n\nfunc main() {\n\tfmt.Println(\"hi\")\n}\n");
    }
    return all;
  }();
  // The import has no brackets here, while both sides have turned it into a group. Each side thus
  // rewrites the same line in its own way, and the merge must see that the two groups share "fmt"
  // and differ by one name each.
  const std::string single = "package main\n\nimport \"fmt\"\n\nfunc main() {\n\tfmt.Println(\"hi\")\n}\n";
  // Two methods named Close stand in one file, each with another receiver type. In Go these are
  // different methods, so a check for repeated names has to take the receiver into account before
  // it calls them duplicates.
  const std::string closers = g(R"--(
package conn

type File struct{ fd int }

type Conn struct{ addr string }

func (f *File) Close() error {
    return nil
}

func (c *Conn) Close() error {
    return nil
}
)--");
  // The same two types without methods. It serves two opposite scenarios: Close added to File and
  // to Conn merges, while Close added to File twice with different bodies must escalate.
  const std::string types = "package conn\n\ntype File struct{ fd int }\n\ntype Conn struct{ addr string }\n";
  const std::string reopen = "\nfunc (f *File) Reopen() error {\n\treturn nil\n}\n";
  const std::string dial = "\nfunc Dial(addr string) *Conn {\n\treturn &Conn{addr: addr}\n}\n";
  // Debug is the last field, so both sides add theirs at the same place, right behind it. Port and
  // Debug are neighbouring lines, which a second scenario uses by changing the type of one and
  // adding a tag to the other.
  const std::string config = g(R"--(
package config

type Config struct {
    Host  string
    Port  int
    Debug bool
}
)--");
  // The fields Port, Debug and Workers separate the two places. The scenario adds Timeout as int
  // at the first and as int64 at the second; a line merge joins them cleanly, and Go does not
  // compile a struct that has one field name twice.
  const auto far_struct_with = [](const std::string& first, const std::string& last) {
    return "package config\n\ntype Config struct {\n\tHost    string\n" + first +
           "\tPort    int\n\tDebug   bool\n\tWorkers int\n" + last + "}\n";
  };
  // Small, but with the parts apart: the package line, the constant and the function body can each
  // be edited without touching the others. Two scenarios use that, and a third lets both sides
  // change the constant's line.
  const std::string limits = g(R"--(
package limits

const MaxConns = 10

func Allowed(n int) bool {
    return n <= MaxConns
}
)--");
  // One side removes Old altogether, the other edits a line inside it. Keeping the deletion would
  // lose the edit and keeping the edit would undo the deletion, so no merge is accepted.
  const std::string legacy = g(R"--(
package legacy

func Old() int {
    a := 1
    return a
}

func New() int {
    return 2
}
)--");
  // Both sides put a nil check in front of the same return, but one gives back nil and the other
  // an error. Joined, the first check would return before the second could, so the second would be
  // dead code that still looks like a proper merge.
  const std::string guard_base = "package load\n\nfunc Load(p *Item) error {\n\treturn p.Read()\n}\n";
  // The rows named after Close show the limits of a check for repeated names: other receivers
  // pass, the same receiver does not. The CRLF copy made at the end of this program part also
  // draws on a row here, go/imports-and-functions.
  return {
      {"go/append-functions", Topic::Kept, "store.go", head, head + open, head + close_fn,
       either(head, open, close_fn)},
      {"go/add-imports-to-group", Topic::Kept, "main.go", imports_base, with_import_block({"fmt", "os"}),
       with_import_block({"fmt", "strings"}), all_three},
      {"go/single-import-to-group", Topic::Kept, "main.go", single, with_import_block({"fmt", "os"}),
       with_import_block({"fmt", "strings"}), all_three},
      {"go/imports-and-functions", Topic::Kept, "main.go", imports_base,
       with_import_block({"fmt", "os"}) + "\nfunc home() string {\n\treturn os.Getenv(\"HOME\")\n}\n",
       with_import_block({"fmt", "strings"}) + "\nfunc shout(s string) string {\n\treturn strings.ToUpper(s)\n}\n",
       after_each(all_three, "\nfunc home() string {\n\treturn os.Getenv(\"HOME\")\n}\n",
                  "\nfunc shout(s string) string {\n\treturn strings.ToUpper(s)\n}\n")},
      {"go/identical-function-both", Topic::Plain, "store.go", head, head + open, head + open, {head + open}},
      {"go/struct-fields-both", Topic::Kept, "config.go", config,
       [&] {
         // Left side: a Name field behind Debug. The new field is added by replacing the Debug
         // line with itself and one more line, which leaves every other line as it was.
         std::string s = config;
         const std::string_view field = "\tDebug bool\n";
         // The length comes from the view itself, so it stays right if the searched line is ever
         // changed.
         s.replace(s.find(field), field.size(), "\tDebug bool\n\tName  string\n");
         return s;
       }(),
       [&] {
         // Right side: a Tags field at the very same place. Neither field depends on the other, so
         // both orders are accepted.
         std::string s = config;
         const std::string_view field = "\tDebug bool\n";
         s.replace(s.find(field), field.size(), "\tDebug bool\n\tTags  []string\n");
         return s;
       }(),
       either("package config\n\ntype Config struct {\n\tHost  string\n\tPort  int\n\tDebug bool\n", "\tName  string\n",
              "\tTags  []string\n", "}\n")},
      {"go/adjacent-struct-fields", Topic::Kept, "config.go", config,
       g(R"--(
package config

type Config struct {
    Host  string
    Port  uint16
    Debug bool
}
)--"),
       g(R"--(
package config

type Config struct {
    Host  string
    Port  int
    Debug bool `json:"debug"`
}
)--"),
       {g(R"--(
package config

type Config struct {
    Host  string
    Port  uint16
    Debug bool `json:"debug"`
}
)--")}},
      {"go/body-edit-and-append", Topic::Plain, "limits.go", limits,
       [&] {
         // Left side: a lower bound is added to the condition. The constant keeps its name, so the
         // function that the other side appends can go on using MaxConns.
         std::string s = limits;
         // The 13 characters are the old condition alone. `return` stays in front of it, and the
         // old condition is repeated at the end of the new one.
         s.replace(s.find("n <= MaxConns"), 13, "n > 0 && n <= MaxConns");
         return s;
       }(),
       limits + "\nfunc Remaining(n int) int {\n\treturn MaxConns - n\n}\n",
       {[&] {
         // Accepted merge: the edited condition and then the appended function. The edit comes
         // first so that its search runs on the unchanged base.
         std::string s = limits;
         s.replace(s.find("n <= MaxConns"), 13, "n > 0 && n <= MaxConns");
         return s + "\nfunc Remaining(n int) int {\n\treturn MaxConns - n\n}\n";
       }()}},
      {"go/far-apart-edits", Topic::Plain, "limits.go", limits,
       [&] {
         // Left side: a doc comment above the package line. It must stay directly above that line,
         // since Go takes a comment for the package documentation only when no blank line
         // separates them.
         std::string s = limits;
         s.replace(s.find("package limits"), 14, "// Package limits caps connections.\npackage limits");
         return s;
       }(),
       [&] {
         // Right side: the limit becomes exclusive. The edit lies at the other end of the file, so
         // a plain line merge is enough.
         std::string s = limits;
         s.replace(s.find("return n <= MaxConns"), 20, "return n < MaxConns");
         return s;
       }(),
       {[&] {
         // Accepted merge. The first replacement puts the words "Package limits" into the new
         // comment with a capital letter, so the searched texts remain distinct.
         std::string s = limits;
         s.replace(s.find("package limits"), 14, "// Package limits caps connections.\npackage limits");
         s.replace(s.find("return n <= MaxConns"), 20, "return n < MaxConns");
         return s;
       }()}},
      {"go/methods-of-one-name", Topic::Verifier, "conn.go", closers, closers + reopen, closers + dial,
       either(closers, reopen, dial)},
      {"go/methods-of-one-name-added", Topic::Verifier, "conn.go", types,
       types + "\nfunc (f *File) Close() error {\n\treturn nil\n}\n",
       types + "\nfunc (c *Conn) Close() error {\n\treturn nil\n}\n",
       either(types, "\nfunc (f *File) Close() error {\n\treturn nil\n}\n",
              "\nfunc (c *Conn) Close() error {\n\treturn nil\n}\n")},
      {"go/same-struct-field-far-apart", Topic::LineMerge, "config.go", far_struct_with("", ""),
       far_struct_with("\tTimeout int\n", ""), far_struct_with("", "\tTimeout int64\n"), {}},
      {"go/same-function-name", Topic::Fallback, "store.go", head,
       head + "\nfunc Open(path string) error {\n\treturn nil\n}\n", head + open, {}},
      {"go/same-method-same-receiver", Topic::Fallback, "conn.go", types,
       types + "\nfunc (f *File) Close() error {\n\treturn nil\n}\n",
       types + "\nfunc (f *File) Close() error {\n\treturn syscall.Close(f.fd)\n}\n", {}},
      {"go/same-guard-two-ways", Topic::Fallback, "load.go", guard_base,
       "package load\n\nfunc Load(p *Item) error {\n\tif p == nil {\n\t\treturn nil\n\t}\n\treturn p.Read()\n}\n",
       "package load\n\nfunc Load(p *Item) error {\n\tif p == nil {\n\t\treturn ErrNoItem\n\t}\n\treturn p.Read()\n}\n",
       {}},
      {"go/delete-vs-modify", Topic::Conflict, "legacy.go", legacy,
       "package legacy\n\nfunc New() int {\n\treturn 2\n}\n",
       [&] {
         // Right side: the first line of Old now calls offset(). The left side no longer has the
         // function at all, so there is no line for this edit to go to.
         std::string s = legacy;
         s.replace(s.find("a := 1"), 6, "a := 1 + offset()");
         return s;
       }(),
       {}},
      {"go/both-change-const", Topic::Conflict, "limits.go", limits,
       [&] {
         // Left side: the limit becomes 20, where the other side says 64. Two values for one
         // constant leave nothing to join.
         std::string s = limits;
         s.replace(s.find("= 10"), 4, "= 20");
         return s;
       }(),
       [&] {
         // Right side: the same line with 64. The four characters `= 10` include the equals sign,
         // so the search finds the constant and not some other number.
         std::string s = limits;
         s.replace(s.find("= 10"), 4, "= 64");
         return s;
       }(),
       {}},
      {"go/delete-function-vs-line-appended-before", Topic::LineMerge, "steps.go", go_steps(true, ""),
       go_steps(false, ""), go_steps(true, "    println(\"again\")\n"), {go_steps(false, "    println(\"again\")\n")}},
  };
}

// `use std::fmt;` with `use std::io;` and `use std::fs;` added by either
// side, in any order, on lines of their own or grouped, before `rest`.
std::vector<std::string> std_uses(const std::string& rest) {
  // Five texts in all: four with `use std::fmt;` on its own line, followed by the two added names
  // on separate lines or in a group, and one with all three names in a single group. after_each
  // turns these into ten files when each side also appends a function.
  std::vector<std::string> all;
  for (const char* added : {"use std::io;\nuse std::fs;\n", "use std::fs;\nuse std::io;\n", "use std::{fs, io};\n",
                            "use std::{io, fs};\n"}) {
    all.push_back("use std::fmt;\n" + std::string(added) + rest);
  }
  // The fully folded form is listed once, in alphabetical order. A merge that folds all three
  // names but orders them in another way does not match.
  all.push_back("use std::{fmt, fs, io};\n" + rest);
  return all;
}

std::vector<MergeScenario> rust() {
  // The module's closing brace is left off, so a test can be added at its end and each text closed
  // with "}\n". Without this cut the added tests would stand behind the module, where neither `use
  // super::*` nor the cfg attribute applies to them.
  const std::string tested = t(R"--(
pub fn add(a: i32, b: i32) -> i32 {
    a + b
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn adds() {
        assert_eq!(add(1, 2), 3);
    }
)--");
  // Starts with a blank line and is indented one level deeper than the file, because it goes
  // inside mod tests. The attribute line is part of the text: without it the function would
  // compile but would never run as a test.
  const std::string adds_zero = "\n    #[test]\n    fn adds_zero() {\n        assert_eq!(add(0, 2), 2);\n    }\n";
  const std::string adds_negative =
      "\n    #[test]\n    fn adds_negative() {\n        assert_eq!(add(-1, 1), 0);\n    }\n";
  // Serves as base for several kinds of additions: free functions that merge, a function name that
  // both sides use with different bodies, and a trait that both sides implement for the same type.
  const std::string lib = t(R"--(
pub struct Counter {
    n: u32,
}

impl Counter {
    pub fn new() -> Self {
        Counter { n: 0 }
    }
}
)--");
  const std::string incr = "\npub fn incr(c: &mut Counter) {\n    c.n += 1;\n}\n";
  const std::string reset = "\npub fn reset(c: &mut Counter) {\n    c.n = 0;\n}\n";
  const std::string uses = "\npub fn name() -> &'static str {\n    \"x\"\n}\n";
  // `point` is the same struct as `derived` with a derive line on top. The sides put their own
  // derive line over `derived`, so only the attribute differs between base, left and right.
  const std::string point = "#[derive(Debug)]\npub struct Point {\n    pub x: i32,\n    pub y: i32,\n}\n";
  const std::string derived = "pub struct Point {\n    pub x: i32,\n    pub y: i32,\n}\n";
  // The apostrophe marks a lifetime here, not the start of a character literal. A check that reads
  // `'a` as an open quote would run past the brackets that follow and find the file unbalanced.
  const std::string lifetimes = t(R"--(
pub fn first<'a>(items: &'a [String]) -> Option<&'a String> {
    items.first()
}

pub struct Parser<'a> {
    input: &'a str,
}

impl<'a> Parser<'a> {
    pub fn rest(&self) -> &'a str {
        self.input
    }
}
)--");
  const std::string last_fn = "\npub fn last<'a>(items: &'a [String]) -> Option<&'a String> {\n    items.last()\n}\n";
  const std::string count_fn = "\npub fn count(items: &[String]) -> usize {\n    items.len()\n}\n";
  // One trait is implemented for two types, and each block has a method called fmt. These are not
  // duplicates: an implementation is told apart by the trait together with the type, and a method
  // by the block it stands in.
  const std::string display = t(R"--(
use std::fmt;

pub struct Meters(pub f64);

pub struct Feet(pub f64);

impl fmt::Display for Meters {
    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {
        write!(f, "{} m", self.0)
    }
}

impl fmt::Display for Feet {
    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {
        write!(f, "{} ft", self.0)
    }
}
)--");
  const std::string to_feet = "\npub fn to_feet(m: &Meters) -> Feet {\n    Feet(m.0 * 3.28084)\n}\n";
  const std::string zero = "\npub fn zero() -> Meters {\n    Meters(0.0)\n}\n";
  // The same file before either implementation is written. Each side adds one for another type, so
  // both may stand in the merge in either order.
  const std::string units = "use std::fmt;\n\npub struct Meters(pub f64);\n\npub struct Feet(pub f64);\n";
  const std::string meters_display =
      "\nimpl fmt::Display for Meters {\n    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {\n        write!(f, "
      "\"{} m\", self.0)\n    }\n}\n";
  const std::string feet_display =
      "\nimpl fmt::Display for Feet {\n    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {\n        write!(f, "
      "\"{} ft\", self.0)\n    }\n}\n";
  // The enum is cut before its closing brace. Every variant ends with a comma, so a new one can be
  // added without touching the line above it.
  const std::string color_head = "pub enum Color {\n    Red,\n    Green,\n";
  const std::string color_tail = "}\n";
  // The lines for port and workers are neighbours, and each side changes the type of one. The
  // accepted merge takes both new types.
  const std::string server = t(R"--(
pub struct Server {
    pub host: String,
    pub port: u16,
    pub workers: usize,
}
)--");
  // Each side puts a different cfg attribute above this function. Stacked on one item, cfg
  // attributes must all hold, so a merge with both lines would build the function only with
  // feature a and feature b together, which neither side asked for.
  const std::string fast = "pub fn fast() -> u32 {\n    1\n}\n";
  // Three unchanged fields lie between the two places: port, workers and backlog. The sides add
  // timeout as u64 at the first and as u32 at the second, and Rust does not accept a struct with a
  // field declared twice.
  const auto far_server_with = [](const std::string& first, const std::string& last) {
    return "pub struct Server {\n    pub host: String,\n" + first +
           "    pub port: u16,\n    pub workers: usize,\n    pub backlog: u32,\n" + last + "}\n";
  };
  // The impl block holds three methods, enough to keep an addition at its top apart from one at
  // its end. The block is the last thing in the file, which the slicing below relies on.
  const std::string store = t(R"--(
pub struct Store {
    items: Vec<String>,
}

impl Store {
    pub fn new() -> Self {
        Store { items: Vec::new() }
    }

    pub fn add(&mut self, s: String) {
        self.items.push(s);
    }

    pub fn get(&self, i: usize) -> Option<&String> {
        self.items.get(i)
    }
}
)--");
  // A method added after the impl's first line and one before its end.
  const auto far_store_with = [&](const std::string& first, const std::string& last) {
    // The searched line is 13 characters long with its newline, so `open` is the first position
    // inside the block. The same words do not occur earlier: the struct line reads `pub struct
    // Store {`.
    const std::size_t open = store.find("impl Store {\n") + 13;
    // The file ends with "}\n", and leaving off two characters removes exactly the closing brace
    // of the impl block. `last` is then written inside the block, and the brace is put back after
    // it.
    return store.substr(0, open) + first + store.substr(open, store.size() - open - 2) + last + "}\n";
  };
  // A method added at the top brings its blank line at the end, while one added at the bottom
  // brings it at the start. That way neither leaves a double blank line or none at all.
  const std::string len_first = "    pub fn len(&self) -> usize {\n        self.items.len()\n    }\n\n";
  // rs/derive-merge lists all six orders of Debug, Clone and PartialEq, because the order inside a
  // derive means nothing to the compiler. rs/use-group-merge accepts only two ways of writing the
  // joined group. The rows with methods or fields far apart again come with a twin in which the
  // names differ, or are left without an accepted text when they are the same.
  return {
      {"rs/append-functions", Topic::Kept, "counter.rs", lib, lib + incr, lib + reset, either(lib, incr, reset)},
      {"rs/add-use-lines", Topic::Kept, "paths.rs", "use std::fmt;\n" + uses, "use std::fmt;\nuse std::io;\n" + uses,
       "use std::fmt;\nuse std::fs;\n" + uses,
       std_uses(uses)},
      {"rs/uses-and-functions", Topic::Kept, "paths.rs", "use std::fmt;\n" + uses,
       "use std::fmt;\nuse std::io;\n" + uses + "\npub fn stdin_lines() -> usize {\n    io::stdin().lines().count()\n}\n",
       "use std::fmt;\nuse std::fs;\n" + uses + "\npub fn exists(p: &str) -> bool {\n    fs::metadata(p).is_ok()\n}\n",
       after_each(std_uses(uses), "\npub fn stdin_lines() -> usize {\n    io::stdin().lines().count()\n}\n",
                  "\npub fn exists(p: &str) -> bool {\n    fs::metadata(p).is_ok()\n}\n")},
      {"rs/use-group-merge", Topic::Fallback, "maps.rs", "use std::collections::HashMap;\n" + uses,
       "use std::collections::{HashMap, HashSet};\n" + uses, "use std::collections::{BTreeMap, HashMap};\n" + uses,
       {"use std::collections::{BTreeMap, HashMap, HashSet};\n" + uses,
        "use std::collections::{HashMap, HashSet, BTreeMap};\n" + uses}},
      {"rs/derive-merge", Topic::Kept, "point.rs", point, "#[derive(Debug, Clone)]\n" + derived,
       "#[derive(Debug, PartialEq)]\n" + derived,
       {"#[derive(Debug, Clone, PartialEq)]\n" + derived, "#[derive(Debug, PartialEq, Clone)]\n" + derived,
        "#[derive(Clone, Debug, PartialEq)]\n" + derived, "#[derive(Clone, PartialEq, Debug)]\n" + derived,
        "#[derive(PartialEq, Debug, Clone)]\n" + derived, "#[derive(PartialEq, Clone, Debug)]\n" + derived}},
      {"rs/same-derive-both", Topic::Plain, "point.rs", point, "#[derive(Debug, Clone)]\n" + derived,
       "#[derive(Debug, Clone)]\n" + derived, {"#[derive(Debug, Clone)]\n" + derived}},
      {"rs/same-trait-impl-twice", Topic::Fallback, "counter.rs", lib,
       lib + "\nimpl Default for Counter {\n    fn default() -> Self {\n        Counter { n: 0 }\n    }\n}\n",
       lib + "\nimpl Default for Counter {\n    fn default() -> Self {\n        Counter::new()\n    }\n}\n", {}},
      {"rs/cfg-features", Topic::Fallback, "fast.rs", fast, "#[cfg(feature = \"a\")]\n" + fast,
       "#[cfg(feature = \"b\")]\n" + fast, {}},
      {"rs/same-struct-field-far-apart", Topic::LineMerge, "server.rs", far_server_with("", ""),
       far_server_with("    pub timeout: u64,\n", ""), far_server_with("", "    pub timeout: u32,\n"), {}},
      {"rs/same-method-far-apart", Topic::LineMerge, "store.rs", store, far_store_with(len_first, ""),
       far_store_with("", "\n    pub fn len(&self) -> usize {\n        self.items.iter().count()\n    }\n"), {}},
      {"rs/methods-far-apart", Topic::LineMerge, "store.rs", store, far_store_with(len_first, ""),
       far_store_with("", "\n    pub fn is_empty(&self) -> bool {\n        self.items.is_empty()\n    }\n"),
       {far_store_with(len_first, "\n    pub fn is_empty(&self) -> bool {\n        self.items.is_empty()\n    }\n")}},
      {"rs/same-function-name", Topic::Fallback, "counter.rs", lib,
       lib + "\npub fn reset(c: &mut Counter) {\n    c.n = 1;\n}\n", lib + reset, {}},
      {"rs/lifetimes", Topic::Verifier, "parse.rs", lifetimes, lifetimes + last_fn, lifetimes + count_fn,
       either(lifetimes, last_fn, count_fn)},
      {"rs/one-trait-two-types", Topic::Verifier, "units.rs", display, display + to_feet, display + zero,
       either(display, to_feet, zero)},
      {"rs/impls-of-one-trait-added", Topic::Verifier, "units.rs", units,
       units + meters_display, units + feet_display, either(units, meters_display, feet_display)},
      {"rs/enum-variants-both", Topic::Kept, "color.rs", color_head + color_tail,
       color_head + "    Blue,\n" + color_tail, color_head + "    Yellow,\n" + color_tail,
       either(color_head, "    Blue,\n", "    Yellow,\n", color_tail)},
      {"rs/adjacent-struct-fields", Topic::Kept, "server.rs", server,
       "pub struct Server {\n    pub host: String,\n    pub port: u32,\n    pub workers: usize,\n}\n",
       "pub struct Server {\n    pub host: String,\n    pub port: u16,\n    pub workers: u32,\n}\n",
       {"pub struct Server {\n    pub host: String,\n    pub port: u32,\n    pub workers: u32,\n}\n"}},
      {"rs/both-change-signature", Topic::Conflict, "counter.rs", lib + incr,
       lib + "\npub fn incr(c: &mut Counter, by: u32) {\n    c.n += by;\n}\n",
       lib + "\npub fn incr(c: &mut Counter) -> u32 {\n    c.n += 1;\n    c.n\n}\n", {}},
      {"rs/tests-appended-to-mod-tests", Topic::Kept, "add.rs", tested + "}\n", tested + adds_zero + "}\n",
       tested + adds_negative + "}\n", either(tested, adds_zero, adds_negative, "}\n")},
  };
}

// Holds the JavaScript rows as well as the TypeScript ones. The js rows repeat several ts rows
// without types, so that a check which works only with annotations present is noticed.
std::vector<MergeScenario> typescript() {
  const std::string api = t(R"--(
import { readFile } from "fs/promises";

export async function load(path: string): Promise<string> {
  return readFile(path, "utf8");
}
)--");
  const std::string save = "\nexport function size(text: string): number {\n  return text.length;\n}\n";
  // The backslash is doubled so that the TypeScript text holds the two characters of the escape
  // and not a line break inside a string literal.
  const std::string lines = "\nexport function lines(text: string): string[] {\n  return text.split(\"\\n\");\n}\n";
  const std::string body = "\nexport function cwd(): string {\n  return process.cwd();\n}\n";
  // The hash sign starts a private field name here. A check that treats it as a comment sign, as
  // in Python or shell, would drop the rest of the line and miss the opening or closing bracket on
  // it.
  const std::string counter = t(R"--(
export class Counter {
  #count = 0;

  increment(): number {
    this.#count += 1;
    return this.#count;
  }
}
)--");
  const std::string make = "\nexport function make(): Counter {\n  return new Counter();\n}\n";
  const std::string twice = "\nexport function twice(c: Counter): number {\n  c.increment();\n  return c.increment();\n}\n";
  // A class with three methods, so that there is distance between its top and its end. The
  // scenarios add clear() at both ends with different bodies, or clear() at the top and peek() at
  // the end.
  const std::string queue = t(R"--(
export class Queue {
  private items: string[] = [];

  push(item: string): void {
    this.items.push(item);
  }

  pop(): string | undefined {
    return this.items.shift();
  }

  size(): number {
    return this.items.length;
  }
}
)--");
  // A method added after the class's first line and one before its end.
  const auto far_queue_with = [&](const std::string& first, const std::string& last) {
    // The class line is written out, then comes the old body without its closing brace. With the
    // first newline at position p, the body starts at p + 1 and must stop two characters before
    // the end, which gives size - p - 3 characters. `last` and the brace then close the class.
    return "export class Queue {\n" + first + queue.substr(queue.find('\n') + 1, queue.size() - queue.find('\n') - 3) +
           last + "}\n";
  };
  const std::string clear_first = "  clear(): void {\n    this.items = [];\n  }\n\n";
  // Neighbouring entries of one object. Changes to two different entries merge, two changes of
  // retries do not, and one new key added at both ends must be noticed, since JavaScript keeps the
  // later value without an error.
  const std::string options = t(R"--(
export const options = {
  retries: 3,
  timeout: 1000,
  verbose: false,
};
)--");
  // The methods here are members of an object literal and are separated by commas. A check that
  // knows methods only from classes would miss a second clear() in this text. The last three
  // characters are "};\n", which the scenario cuts off to add a method at the end.
  const std::string store = t(R"--(
export const store = {
  items: [] as string[],

  push(item: string): void {
    this.items.push(item);
  },

  size(): number {
    return this.items.length;
  },
};
)--");
  // The interface is cut before its closing brace. Two fields with different names merge in either
  // order, while name declared with two different types does not.
  const std::string user_head = "export interface User {\n  id: string;\n";
  const std::string user_tail = "}\n";
  const std::string js_api = t(R"--(
import { readFile } from "node:fs/promises";

export async function load(path) {
  return readFile(path, "utf8");
}
)--");
  const std::string js_size = "\nexport function size(text) {\n  return text.length;\n}\n";
  const std::string js_lines = "\nexport function lines(text) {\n  return text.split(\"\\n\");\n}\n";
  // Beside the private field there are a static private one and a private method, so the hash sign
  // appears in each place where the class may use it. The appended functions do not touch the
  // class; the scenario only asks that the merge is not refused.
  const std::string js_counter = t(R"--(
export class Counter {
  #count = 0;

  static #made = 0;

  increment() {
    this.#count += 1;
    return this.#count;
  }

  #reset() {
    this.#count = 0;
  }
}
)--");
  const std::string js_make = "\nexport function make() {\n  return new Counter();\n}\n";
  const std::string js_twice = "\nexport function twice(c) {\n  c.increment();\n  return c.increment();\n}\n";
  // Made once and used twice: followed by the function alone, and as heads for the scenario in
  // which each side also adds a function. The six orders give six and twelve accepted files.
  const std::vector<std::string> ts_imports =
      orders({"import { readFile } from \"fs\";\n", "import path from \"path\";\n", "import os from \"os\";\n"});
  // Each side puts its own Component decorator with a different selector above this class. Both
  // lines together would be a class decorated twice, so the merge has to escalate.
  const std::string component = "export class ItemList {\n  items: string[] = [];\n}\n";
  // The two named-imports rows want one import line with the three names, and they accept b and c
  // in either order but a first. Two import lines from the same module are not among the accepted
  // texts.
  return {
      {"ts/append-functions", Topic::Kept, "text.ts", api, api + save, api + lines, either(api, save, lines)},
      {"ts/add-imports", Topic::Kept, "env.ts", "import { readFile } from \"fs\";\n" + body,
       "import { readFile } from \"fs\";\nimport path from \"path\";\n" + body,
       "import { readFile } from \"fs\";\nimport os from \"os\";\n" + body,
       followed(ts_imports, body)},
      {"ts/named-imports-merge", Topic::Kept, "env.ts", "import { a } from \"./m\";\n" + body,
       "import { a, b } from \"./m\";\n" + body, "import { a, c } from \"./m\";\n" + body,
       {"import { a, b, c } from \"./m\";\n" + body, "import { a, c, b } from \"./m\";\n" + body}},
      {"ts/imports-and-functions", Topic::Kept, "env.ts", "import { readFile } from \"fs\";\n" + body,
       "import { readFile } from \"fs\";\nimport path from \"path\";\n" + body +
           "\nexport function base(p: string): string {\n  return path.basename(p);\n}\n",
       "import { readFile } from \"fs\";\nimport os from \"os\";\n" + body +
           "\nexport function home(): string {\n  return os.homedir();\n}\n",
       after_each(followed(ts_imports, body), "\nexport function base(p: string): string {\n  return path.basename(p);\n}\n",
                  "\nexport function home(): string {\n  return os.homedir();\n}\n")},
      {"ts/same-name-from-two-modules", Topic::Fallback, "parse.ts", "import { readFile } from \"fs\";\n" + body,
       "import { readFile } from \"fs\";\nimport { parse } from \"./yaml\";\n" + body,
       "import { readFile } from \"fs\";\nimport { parse } from \"./toml\";\n" + body, {}},
      {"ts/same-function-name", Topic::Fallback, "text.ts", api,
       api + "\nexport function size(text: string): number {\n  return text.trim().length;\n}\n", api + save, {}},
      {"ts/private-fields", Topic::Verifier, "counter.ts", counter, counter + make, counter + twice,
       either(counter, make, twice)},
      {"ts/adjacent-object-keys", Topic::Kept, "options.ts", options,
       "export const options = {\n  retries: 5,\n  timeout: 1000,\n  verbose: false,\n};\n",
       "export const options = {\n  retries: 3,\n  timeout: 2500,\n  verbose: false,\n};\n",
       {"export const options = {\n  retries: 5,\n  timeout: 2500,\n  verbose: false,\n};\n"}},
      {"ts/interface-fields-both", Topic::Kept, "user.ts", user_head + user_tail,
       user_head + "  name: string;\n" + user_tail, user_head + "  email: string;\n" + user_tail,
       either(user_head, "  name: string;\n", "  email: string;\n", user_tail)},
      {"ts/same-object-key-far-apart", Topic::LineMerge, "options.ts", options,
       "export const options = {\n  cache: true,\n  retries: 3,\n  timeout: 1000,\n  verbose: false,\n};\n",
       "export const options = {\n  retries: 3,\n  timeout: 1000,\n  verbose: false,\n  cache: false,\n};\n", {}},
      {"ts/same-method-far-apart", Topic::LineMerge, "queue.ts", queue, far_queue_with(clear_first, ""),
       far_queue_with("", "\n  clear(): void {\n    this.items.length = 0;\n  }\n"), {}},
      {"ts/same-object-method-far-apart", Topic::LineMerge, "store.ts", store,
       "export const store = {\n  clear(): void {\n    this.items = [];\n  },\n\n" + store.substr(store.find('\n') + 1),
       store.substr(0, store.size() - 3) + "\n  clear(): void {\n    this.items.length = 0;\n  },\n};\n", {}},
      {"ts/methods-far-apart", Topic::LineMerge, "queue.ts", queue, far_queue_with(clear_first, ""),
       far_queue_with("", "\n  peek(): string | undefined {\n    return this.items[0];\n  }\n"),
       {far_queue_with(clear_first, "\n  peek(): string | undefined {\n    return this.items[0];\n  }\n")}},
      {"ts/interface-same-field", Topic::Fallback, "user.ts", user_head + user_tail,
       user_head + "  name: string;\n" + user_tail, user_head + "  name: string | null;\n" + user_tail, {}},
      {"ts/component-decorators", Topic::Fallback, "list.ts", component,
       "@Component({ selector: \"app-list\" })\n" + component, "@Component({ selector: \"item-list\" })\n" + component,
       {}},
      {"ts/both-change-same-line", Topic::Conflict, "options.ts", options,
       "export const options = {\n  retries: 5,\n  timeout: 1000,\n  verbose: false,\n};\n",
       "export const options = {\n  retries: 0,\n  timeout: 1000,\n  verbose: false,\n};\n", {}},
      {"js/append-functions", Topic::Kept, "text.js", js_api, js_api + js_size, js_api + js_lines,
       either(js_api, js_size, js_lines)},
      {"js/named-imports-merge", Topic::Kept, "util.js", "import { a } from \"./m.js\";\n" + js_size,
       "import { a, b } from \"./m.js\";\n" + js_size, "import { a, c } from \"./m.js\";\n" + js_size,
       {"import { a, b, c } from \"./m.js\";\n" + js_size, "import { a, c, b } from \"./m.js\";\n" + js_size}},
      {"js/same-name-from-two-modules", Topic::Fallback, "parse.js",
       "import { readFile } from \"node:fs\";\n" + js_size,
       "import { readFile } from \"node:fs\";\nimport { parse } from \"./yaml.js\";\n" + js_size,
       "import { readFile } from \"node:fs\";\nimport { parse } from \"./toml.js\";\n" + js_size, {}},
      {"js/same-function-name", Topic::Fallback, "text.js", js_api,
       js_api + "\nexport function size(text) {\n  return text.trim().length;\n}\n", js_api + js_size, {}},
      {"js/private-fields", Topic::Verifier, "counter.js", js_counter, js_counter + js_make, js_counter + js_twice,
       either(js_counter, js_make, js_twice)},
      {"js/far-apart-edits", Topic::Plain, "text.js", js_api + js_size,
       "import { readFile } from \"node:fs/promises\";\n\nexport async function load(path) {\n  return readFile(path, "
       "\"utf-8\");\n}\n" +
           js_size,
       js_api + "\nexport function size(text) {\n  return [...text].length;\n}\n",
       {"import { readFile } from \"node:fs/promises\";\n\nexport async function load(path) {\n  return "
        "readFile(path, \"utf-8\");\n}\n"
        "\nexport function size(text) {\n  return [...text].length;\n}\n"}},
  };
}

// Covers files without functions or classes: prose, lists, settings and shell scripts. Here no
// knowledge of a language can help much, so what counts is whether lines are kept, repeated or put
// in order correctly.
std::vector<MergeScenario> text() {
  // Seven lines with enough distance between the first and the fifth sentence for edits that do
  // not touch. The second and third sentences are neighbours, for the row in which the edits do.
  const std::string notes = "# Notes\n\nFirst line.\nSecond line.\nThird line.\nFourth line.\nFifth line.\n";
  // The sentence about restarting the shell stands in both sections on purpose. A clean-up that
  // removes repeated lines after a merge would take the second one away, although both sides and
  // the base have it.
  const std::string guide = t(R"--(
# Guide

## Install

Run the installer.
Restart your shell afterwards.

## Upgrade

Run the installer again.
Restart your shell afterwards.
)--");
  // `export A=1` stands in two functions, and each needs its own. The scenario fails if a clean-up
  // takes the second for a doubled line. The two edits are at other places, so the merge itself is
  // simple.
  const std::string script = t(R"--(
#!/bin/sh
set -e

build() {
  export A=1
  make all
}

check() {
  export A=1
  make test
}

build
check
)--");
  const std::string changelog = "# Changelog\n\n## 1.0\n\n- First release.\n";
  const std::string reqs = "flask==3.0\nrequests==2.31\n";
  // The values for host and port stand on neighbouring lines. Each side changes one, and the
  // accepted file takes both.
  const std::string yaml = "server:\n  host: localhost\n  port: 8080\n  workers: 4\n";
  // The list of steps ends with the file. A step appended there consists of two lines that must
  // stay together, so the merge has to join whole entries and not single lines.
  const std::string workflow = t(R"--(
name: ci
on: push
jobs:
  build:
    runs-on: ubuntu-latest
    steps:
      - name: checkout
        uses: actions/checkout@v4
      - name: build
        run: make
)--");
  // Uses the name twice, as the step's title and as the make target: step("test") gives a step
  // named test that runs `make test`. The indentation matches the list in `workflow`.
  const auto step = [](const std::string& what) {
    return "      - name: " + what + "\n        run: make " + what + "\n";
  };
  // The list of services is followed by another key. New entries must be placed before `volumes:`,
  // which is why the two texts are kept apart and joined by the scenario.
  const std::string services = "services:\n  - name: web\n    port: 80\n  - name: db\n    port: 5432\n";
  const std::string volumes = "volumes:\n  - data\n";
  const auto service = [](const std::string& name, const std::string& port) {
    return "  - name: " + name + "\n    port: " + port + "\n";
  };
  // JSON lists of entries, each but the last followed by a comma.
  const auto entries = [](std::vector<std::string> all, const std::string& indent) {
    // The comma goes behind every entry that has another one after it. For three entries the first
    // two lines end with a comma and the third does not. So appending an entry also changes the
    // line that used to be last, and when both sides append, both have edited that line as well.
    std::string out;
    for (std::size_t k = 0; k < all.size(); ++k) out += indent + all[k] + (k + 1 < all.size() ? ",\n" : "\n");
    return out;
  };
  const auto json_list = [&](const std::vector<std::string>& added) {
    // The two fixed entries come first and the added ones behind them, in the order given. The
    // accepted merges are therefore the same call with the two names in either order, with correct
    // commas in both.
    std::vector<std::string> all{"\"index.js\"", "\"lib.js\""};
    for (const std::string& a : added) all.push_back("\"" + a + "\"");
    return "{\n  \"files\": [\n" + entries(all, "    ") + "  ]\n}\n";
  };
  const auto package = [&](const std::vector<std::string>& added) {
    // Every added package gets the version ^1.0.0; only the name is passed in. The row about two
    // values for one key replaces that version afterwards.
    std::vector<std::string> all{"\"express\": \"^4.18.0\""};
    for (const std::string& a : added) all.push_back("\"" + a + "\": \"^1.0.0\"");
    return "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"dependencies\": {\n" + entries(all, "    ") +
           "  }\n}\n";
  };
  const auto tsconfig = [&](const std::vector<std::string>& added) {
    // The added entries are whole key and value pairs, already quoted, unlike the bare names that
    // json_list and package take. The compilerOptions object is followed by another key, so the
    // additions lie inside a nested object and not at the end of the file.
    std::vector<std::string> all{"\"strict\": true"};
    all.insert(all.end(), added.begin(), added.end());
    return "{\n  \"compilerOptions\": {\n" + entries(all, "    ") + "  },\n  \"include\": [\"src\"]\n}\n";
  };
  // The new lines go directly under serde, before the blank line and the next table header. Placed
  // any lower, a key would belong to dev-dependencies, since a TOML key belongs to the nearest
  // header above it.
  const auto cargo = [](const std::string& added) {
    return "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\nserde = \"1\"\n" + added +
           "\n[dev-dependencies]\ntempfile = \"3\"\n";
  };
  // The CRLF rows ask that the line breaks of the file are kept, and the row without a final
  // newline asks that none is added. In the two gitignore rows both sides add dist/, which must
  // stand once, while the lines that only one side added may come in either order.
  return {
      {"txt/far-apart-edits", Topic::Plain, "notes.txt", notes,
       "# Notes\n\nFirst line, revised.\nSecond line.\nThird line.\nFourth line.\nFifth line.\n",
       "# Notes\n\nFirst line.\nSecond line.\nThird line.\nFourth line.\nFifth line, revised.\n",
       {"# Notes\n\nFirst line, revised.\nSecond line.\nThird line.\nFourth line.\nFifth line, revised.\n"}},
      {"txt/crlf-far-apart-edits", Topic::LineMerge, "notes.txt", "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n",
       "ONE\r\ntwo\r\nthree\r\nfour\r\nfive\r\n", "one\r\ntwo\r\nthree\r\nfour\r\nFIVE\r\n",
       {"ONE\r\ntwo\r\nthree\r\nfour\r\nFIVE\r\n"}},
      {"txt/crlf-both-append", Topic::LineMerge, "notes.txt", "one\r\ntwo\r\n", "one\r\ntwo\r\nthree\r\n",
       "one\r\ntwo\r\nfour\r\n", either("one\r\ntwo\r\n", "three\r\n", "four\r\n")},
      {"txt/no-final-newline-far-apart", Topic::Plain, "notes.txt", "one\ntwo\nthree\nfour\nfive",
       "ONE\ntwo\nthree\nfour\nfive", "one\ntwo\nthree\nfour\nFIVE", {"ONE\ntwo\nthree\nfour\nFIVE"}},
      {"txt/adjacent-lines", Topic::Kept, "notes.txt", notes,
       "# Notes\n\nFirst line.\nSecond line, revised.\nThird line.\nFourth line.\nFifth line.\n",
       "# Notes\n\nFirst line.\nSecond line.\nThird line, revised.\nFourth line.\nFifth line.\n",
       {"# Notes\n\nFirst line.\nSecond line, revised.\nThird line, revised.\nFourth line.\nFifth line.\n"}},
      {"txt/replace-beside-insert", Topic::LineMerge, "notes.txt", "A\nx\nB\n", "A\ny\nB\n", "A\nx\ny\nB\n", {}},
      {"txt/both-change-same-line", Topic::Conflict, "notes.txt", notes,
       "# Notes\n\nFirst line.\nSecond line.\nThird line, by left.\nFourth line.\nFifth line.\n",
       "# Notes\n\nFirst line.\nSecond line.\nThird line, by right.\nFourth line.\nFifth line.\n", {}},
      {"txt/delete-vs-modify-line", Topic::Conflict, "notes.txt", notes,
       "# Notes\n\nFirst line.\nSecond line.\nFourth line.\nFifth line.\n",
       "# Notes\n\nFirst line.\nSecond line.\nThird line, revised.\nFourth line.\nFifth line.\n", {}},
      {"md/append-sections", Topic::Kept, "GUIDE.md", guide, guide + "\n## Remove\n\nDelete the folder.\n",
       guide + "\n## Configure\n\nEdit the settings file.\n",
       either(guide, "\n## Remove\n\nDelete the folder.\n", "\n## Configure\n\nEdit the settings file.\n")},
      {"md/repeated-sentence", Topic::Cleanup, "GUIDE.md", guide,
       [&] {
         // Left side: only the title changes. The seven characters are the whole heading line
         // without its newline.
         std::string s = guide;
         s.replace(s.find("# Guide"), 7, "# User guide");
         return s;
       }(),
       [&] {
         // Right side: one sentence of the Upgrade section. The full stop is part of the search,
         // and the word before it tells the sentence apart from the one in the Install section.
         std::string s = guide;
         s.replace(s.find("Run the installer again."), 24, "Run the installer again with --upgrade.");
         return s;
       }(),
       {[&] {
         // Accepted merge: both edits, with the repeated sentence still in both sections.
         std::string s = guide;
         s.replace(s.find("# Guide"), 7, "# User guide");
         s.replace(s.find("Run the installer again."), 24, "Run the installer again with --upgrade.");
         return s;
       }()}},
      {"md/both-edit-same-sentence", Topic::Conflict, "GUIDE.md", guide,
       [&] {
         // Left side: the sentence is rewritten. The search text ends with a full stop directly
         // after "installer", so it cannot match the sentence in the Upgrade section.
         std::string s = guide;
         s.replace(s.find("Run the installer."), 18, "Run ./install.sh.");
         return s;
       }(),
       [&] {
         // Right side: the same sentence rewritten in another way. Two wordings of one instruction
         // cannot be joined.
         std::string s = guide;
         s.replace(s.find("Run the installer."), 18, "Run the installer as root.");
         return s;
       }(),
       {}},
      {"sh/repeated-export", Topic::Cleanup, "build.sh", script,
       [&] {
         // Left side: the shell option at the top of the script, far from the functions.
         std::string s = script;
         s.replace(s.find("set -e"), 6, "set -eu");
         return s;
       }(),
       [&] {
         // Right side: the command in check(), directly below the second of the two equal export
         // lines. An edit beside the repeated line makes it more likely that a clean-up looks at
         // it.
         std::string s = script;
         s.replace(s.find("make test"), 9, "make test VERBOSE=1");
         return s;
       }(),
       {[&] {
         // Accepted merge: both edits, and export A=1 still present in build() and in check().
         std::string s = script;
         s.replace(s.find("set -e"), 6, "set -eu");
         s.replace(s.find("make test"), 9, "make test VERBOSE=1");
         return s;
       }()}},
      {"txt/changelog-entries", Topic::Kept, "CHANGELOG.md", changelog,
       "# Changelog\n\n## Unreleased\n\n- Faster start.\n\n## 1.0\n\n- First release.\n",
       "# Changelog\n\n## Unreleased\n\n- Dark mode.\n\n## 1.0\n\n- First release.\n",
       {"# Changelog\n\n## Unreleased\n\n- Faster start.\n- Dark mode.\n\n## 1.0\n\n- First release.\n",
        "# Changelog\n\n## Unreleased\n\n- Dark mode.\n- Faster start.\n\n## 1.0\n\n- First release.\n"}},
      {"txt/requirements-appended", Topic::Kept, "requirements.txt", reqs, reqs + "numpy==1.26\n",
       reqs + "pytest==8.0\n", either(reqs, "numpy==1.26\n", "pytest==8.0\n")},
      {"txt/yaml-adjacent-values", Topic::Kept, "config.yaml", yaml,
       "server:\n  host: 0.0.0.0\n  port: 8080\n  workers: 4\n", "server:\n  host: localhost\n  port: 9000\n  workers: 4\n",
       {"server:\n  host: 0.0.0.0\n  port: 9000\n  workers: 4\n"}},
      {"yaml/steps-appended", Topic::Kept, "ci.yml", workflow, workflow + step("test"), workflow + step("lint"),
       either(workflow, step("test"), step("lint"))},
      {"yaml/list-items-before-key", Topic::Kept, "compose.yaml", services + volumes,
       services + service("cache", "6379") + volumes, services + service("queue", "5672") + volumes,
       either(services, service("cache", "6379"), service("queue", "5672"), volumes)},
      {"json/array-entries-appended", Topic::Kept, "files.json", json_list({}), json_list({"cli.js"}),
       json_list({"types.d.ts"}), {json_list({"cli.js", "types.d.ts"}), json_list({"types.d.ts", "cli.js"})}},
      {"json/dependencies-added", Topic::Kept, "package.json", package({}), package({"lodash"}), package({"zod"}),
       {package({"lodash", "zod"}), package({"zod", "lodash"})}},
      {"json/nested-object-entries", Topic::Kept, "tsconfig.json", tsconfig({}),
       tsconfig({"\"outDir\": \"dist\""}), tsconfig({"\"target\": \"es2020\""}),
       {tsconfig({"\"outDir\": \"dist\"", "\"target\": \"es2020\""}),
        tsconfig({"\"target\": \"es2020\"", "\"outDir\": \"dist\""})}},
      {"json/same-key-two-values", Topic::Conflict, "package.json", package({}), package({"zod"}),
       [&] {
         // Starts from the same text as the left side and changes only the version of zod. The
         // search includes the caret, so it passes over the package's own version, which is
         // written "1.0.0" without one. Both sides then add the same key with different values.
         std::string s = package({"zod"});
         s.replace(s.find("\"^1.0.0\""), 8, "\"^2.0.0\"");
         return s;
       }(),
       {}},
      {"gitignore/shared-line-added", Topic::Kept, ".gitignore", "node_modules/\n", "node_modules/\ndist/\n.env\n",
       "node_modules/\ndist/\ncoverage/\n", either("node_modules/\ndist/\n", ".env\n", "coverage/\n")},
      {"gitignore/shared-last-line-added", Topic::Kept, ".gitignore", "node_modules/\n", "node_modules/\n.env\ndist/\n",
       "node_modules/\ncoverage/\ndist/\n", either("node_modules/\n", ".env\n", "coverage/\n", "dist/\n")},
      {"toml/table-keys-added", Topic::Kept, "Cargo.toml", cargo(""), cargo("anyhow = \"1\"\n"),
       cargo("clap = \"4\"\n"), {cargo("anyhow = \"1\"\nclap = \"4\"\n"), cargo("clap = \"4\"\nanyhow = \"1\"\n")}},
  };
}

// Scenarios repeated with CRLF line breaks: a clean line merge tidied
// afterwards, resolved regions, imports the clean-up folds or drops.
constexpr std::string_view kCrlfCopies[] = {"py/far-apart-edits", "py/imports-and-functions",
                                            "py/same-import-different-functions", "ts/imports-and-functions",
                                            "go/imports-and-functions", "rs/uses-and-functions",
                                            "json/dependencies-added"};

// Puts a carriage return in front of every newline: "a\nb\n" becomes "a\r\nb\r\n". The input must
// have plain line breaks, because an existing "\r\n" would come out as "\r\r\n". The scenarios
// picked for the copies below are all written with plain ones.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Everyday changes to build files, configuration, documents and the system
// languages, as two agents make them side by side.
std::vector<MergeScenario> everyday_files() {
  // A workflow with two jobs, test and lint, that share several equal lines, such as the checkout
  // step and the runner. The edits below therefore take in enough of their surroundings to name
  // one place. The jobs are separated by a blank line, and lint is the last thing in the file.
  const std::string workflow = t(R"--(
name: ci

on:
  push:
    branches: [main]
  pull_request:

jobs:
  test:
    runs-on: ubuntu-latest
    strategy:
      matrix:
        python-version:
          - "3.11"
          - "3.12"
    steps:
      - uses: actions/checkout@v4
      - uses: actions/setup-python@v5
        with:
          python-version: ${{ matrix.python-version }}
      - name: Install
        run: pip install -e .[test]
      - name: Test
        run: pytest -q

  lint:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - name: Ruff
        run: ruff check .
)--");
  // The list of variables has three entries of different shapes: a plain value, one read from a
  // secret and another plain value. Additions before the first and after the last are far enough
  // apart that a line merge does not see them together.
  const std::string deployment = t(R"--(
apiVersion: apps/v1
kind: Deployment
metadata:
  name: web
  labels:
    app: web
spec:
  replicas: 2
  selector:
    matchLabels:
      app: web
  template:
    metadata:
      labels:
        app: web
    spec:
      containers:
        - name: web
          image: ghcr.io/acme/web:1.4.0
          ports:
            - containerPort: 8080
          env:
            - name: PORT
              value: "8080"
            - name: DATABASE_URL
              valueFrom:
                secretKeyRef:
                  name: web-db
                  key: url
            - name: CACHE_URL
              value: redis://cache:6379
          resources:
            limits:
              memory: 256Mi
)--");
  // The block at the top is named by an anchor, and both services refer to it by an alias. An
  // alias needs an anchor of the same name before it in the file, so renaming the anchor breaks
  // every reference that the renaming side did not know about.
  const std::string compose = t(R"--(
x-defaults: &defaults
  restart: unless-stopped
  logging:
    driver: json-file

services:
  api:
    <<: *defaults
    image: acme/api:latest
    ports:
      - "8080:8080"
    depends_on:
      - db
  db:
    <<: *defaults
    image: postgres:16
    volumes:
      - pgdata:/var/lib/postgresql/data

volumes:
  pgdata:
)--");
  // The two [[bin]] tables are entries of one array, so a repeated header is normal here and must
  // not be taken for a duplicate. What has to differ is the name inside each. The dependency on
  // tokio holds its features in an inline list on a single line.
  const std::string cargo = t(R"--(
[package]
name = "kv"
version = "0.3.1"
edition = "2021"

[dependencies]
serde = { version = "1", features = ["derive"] }
tokio = { version = "1", features = ["rt-multi-thread", "macros"] }

[[bin]]
name = "kv-server"
path = "src/bin/server.rs"

[[bin]]
name = "kv-cli"
path = "src/bin/cli.rs"
)--");
  // Has one list spread over several lines and one written on a single line. The first can take an
  // addition from each side as separate lines; in the second, two additions change the same line.
  const std::string pyproject = t(R"--(
[project]
name = "shop"
version = "0.4.0"
requires-python = ">=3.10"
dependencies = [
    "fastapi>=0.110",
    "pydantic>=2.5",
    "sqlalchemy>=2.0",
]

[project.optional-dependencies]
test = ["pytest>=8", "httpx"]

[tool.ruff]
line-length = 100
)--");
  // The last entry of each object has no comma, as JSON demands. Adding an entry thus changes two
  // lines: the old last one gets a comma and the new one follows.
  const std::string package_json = t(R"--(
{
  "name": "web",
  "version": "1.2.0",
  "private": true,
  "scripts": {
    "dev": "vite",
    "build": "vite build",
    "test": "vitest run"
  },
  "dependencies": {
    "react": "^18.2.0",
    "react-dom": "^18.2.0"
  },
  "devDependencies": {
    "vite": "^5.0.0",
    "vitest": "^1.2.0"
  }
}
)--");
  // The configurations array holds one object that spans several lines. Both sides append a second
  // object, so the merge must keep each object whole and put a comma between them.
  const std::string launch_json = t(R"--(
{
  "version": "0.2.0",
  "configurations": [
    {
      "name": "server",
      "type": "node",
      "request": "launch",
      "program": "${workspaceFolder}/server.js"
    }
  ]
}
)--");
  // Has the document shapes that need care in a merge: a numbered list, where a new item changes
  // the numbers, a table, where a new column changes every row, and a plain list. Each part stands
  // under its own heading, so edits to different parts do not touch.
  const std::string readme = t(R"--(
# kv

A small key-value store.

## Install

1. Install Rust.
2. Clone the repository.
3. Run `cargo build --release`.

## Options

| Option | Default | Meaning |
|--------|---------|---------|
| `--port` | 7000 | port to listen on |
| `--data` | ./data | data directory |

## Features

- persistence
- snapshots
)--");
  // The recipe lines are indented by tabs in the raw text, as make requires. The target test is
  // named in .PHONY and in its own rule, so renaming it takes two changes.
  const std::string makefile = t(R"--(
CC ?= cc
CFLAGS := -O2 -Wall
PREFIX ?= /usr/local

.PHONY: all test install clean

all: kv

kv: main.o store.o
	$(CC) $(CFLAGS) -o $@ $^

test: kv
	./run-tests.sh

install: kv
	install -m 755 kv $(PREFIX)/bin/kv

clean:
	rm -f kv *.o
)--");
  // The package list is one command continued over several lines. Each line but the last ends with
  // a backslash, and an added line needs one too, or the command would end there. The second stage
  // takes its binary from the first by the stage's name.
  const std::string dockerfile = t(R"--(
FROM rust:1.75 AS build
WORKDIR /src
COPY . .
RUN cargo build --release

FROM debian:bookworm-slim
RUN apt-get update && apt-get install -y --no-install-recommends \
    ca-certificates \
    tzdata \
 && rm -rf /var/lib/apt/lists/*
COPY --from=build /src/target/release/kv /usr/local/bin/kv
EXPOSE 7000
CMD ["kv"]
)--");
  // version() is called inside a quoted command substitution, and check_deps() is defined but not
  // called anywhere in the file. The case statement at the end has its catch-all arm last, so new
  // arms have to be added before it.
  const std::string script = t(R"--(
#!/usr/bin/env bash
set -euo pipefail

version() {
  git describe --tags --always
}

check_deps() {
  command -v docker >/dev/null
}

build() {
  docker build -t "acme/kv:$(version)" .
}

case "${1:-build}" in
  build)
    build
    ;;
  clean)
    docker image prune -f
    ;;
  *)
    echo "usage: $0 [build|clean]" >&2
    exit 2
    ;;
esac
)--");
  // The property --primary has one definition and one use, and --gap has several uses. A rename of
  // --primary is therefore complete with two changes as long as the other side adds no use of it.
  const std::string css = t(R"--(
:root {
  --primary: #3366ff;
  --gap: 8px;
}

.button {
  background: var(--primary);
  padding: var(--gap) calc(var(--gap) * 2);
}

.card {
  margin: var(--gap);
}
)--");
  // Two sections separated by a blank line. A key belongs to the section whose header is nearest
  // above it, also when a blank line lies between the key and the others of its section.
  const std::string ini = t(R"--(
[flake8]
max-line-length = 100
exclude = .git,build

[tool:pytest]
addopts = -q
testpaths = tests
)--");
  // The URL is put together from three other variables by reference. Renaming one of them takes a
  // change at its definition and one in this line.
  const std::string dotenv = t(R"--(
DB_HOST=localhost
DB_PORT=5432
DB_NAME=shop
DATABASE_URL=postgres://${DB_HOST}:${DB_PORT}/${DB_NAME}
LOG_LEVEL=info
)--");
  // The heading Added appears under two versions. Which version an entry belongs to depends only
  // on the heading above it, so moving a heading changes the meaning of lines that were not
  // edited.
  const std::string changelog = t(R"--(
# Changelog

## Unreleased

### Added

- Snapshots on demand.

## 0.3.0

### Added

- Persistence.
)--");
  // The mutex is embedded, so the methods can call s.Lock() directly on the store. Giving it a
  // field name takes that away, and the compiler then refuses any method still written the old
  // way. The map literal at the end offers two places for new keys with unchanged entries between
  // them.
  const std::string go_store = g(R"--(
package store

import (
    "errors"
    "sync"
)

var ErrMissing = errors.New("missing")

// Store is a map guarded by a lock.
type Store struct {
    sync.Mutex
    items map[string]string
}

func New() *Store {
    return &Store{items: map[string]string{}}
}

func (s *Store) Get(key string) (string, error) {
    s.Lock()
    defer s.Unlock()
    v, ok := s.items[key]
    if !ok {
        return "", ErrMissing
    }
    return v, nil
}

var defaults = map[string]string{
    "mode": "rw",
    "sync": "always",
}
)--");
  // Type parameters in square brackets follow the function name. A check that looks for an opening
  // round bracket directly behind the name would not see Map as a function.
  const std::string go_generic = g(R"--(
package slices

// Map applies f to each element.
func Map[T, U any](xs []T, f func(T) U) []U {
    out := make([]U, 0, len(xs))
    for _, x := range xs {
        out = append(out, f(x))
    }
    return out
}
)--");
  // The imports stand in one braced tree on a single line. Config is built in new() by a literal
  // that names all its fields, so a further field has to be added there as well.
  const std::string rs_config = t(R"--(
use std::{fs, io};

pub struct Config {
    pub path: String,
    pub port: u16,
}

impl Config {
    pub fn new(path: String) -> Self {
        Self { path, port: 7000 }
    }

    pub fn load(&self) -> io::Result<String> {
        fs::read_to_string(&self.path)
    }
}
)--");
  // A trait with one required method and one type that implements it. Adding a method to the trait
  // is harmless for implementations elsewhere only if the trait gives it a body.
  const std::string rs_trait = t(R"--(
pub trait Codec {
    fn encode(&self, v: &str) -> Vec<u8>;
}

pub struct Plain;

impl Codec for Plain {
    fn encode(&self, v: &str) -> Vec<u8> {
        v.as_bytes().to_vec()
    }
}
)--");
  // The match in weight() names every variant and has no catch-all arm. Rust demands that a match
  // covers all variants, so a new variant breaks every such match that is not extended with it.
  const std::string rs_enum = t(R"--(
#[derive(Debug, Clone, Copy)]
pub enum Level {
    Low,
    High,
}

pub fn weight(l: Level) -> u32 {
    match l {
        Level::Low => 1,
        Level::High => 10,
    }
}
)--");
  // Workflow edits.
  const Changes wf_py313 = {{"          - \"3.12\"\n", "          - \"3.12\"\n          - \"3.13\"\n"}};
  // Inserts at the head of the version list, while wf_py313 adds at its end; the two old versions
  // lie between them. The newline in the searched text matters: the option further down also reads
  // python-version, but with a value behind the colon. The quotes keep YAML from reading 3.10 as
  // the number 3.1.
  const Changes wf_py310 = {{"        python-version:\n", "        python-version:\n          - \"3.10\"\n"}};
  const Changes wf_cache = {{"          python-version: ${{ matrix.python-version }}\n",
                             "          python-version: ${{ matrix.python-version }}\n          cache: pip\n"}};
  // Adds a whole job behind lint, at the end of the file. When the other side adds a step to lint
  // at the same place, the step has to come first: written after this job, it would become a step
  // of docs.
  const Changes wf_docs = {{"        run: ruff check .\n",
                            "        run: ruff check .\n\n  docs:\n    runs-on: ubuntu-latest\n    steps:\n"
                            "      - uses: actions/checkout@v4\n      - name: Build docs\n        run: mkdocs build\n"}};
  // Adds a step at the end of the test job. The blank line and the header of the lint job separate
  // it from the edits made to that job.
  const Changes wf_cov = {{"        run: pytest -q\n", "        run: pytest -q\n      - name: Coverage\n        run: coverage xml\n"}};
  // Adds a step at the end of lint. Together with wf_fmt the order of the two steps is free, since
  // both start from the same last line and neither needs the other.
  const Changes wf_mypy = {{"        run: ruff check .\n", "        run: ruff check .\n      - name: Mypy\n        run: mypy src\n"}};
  const Changes wf_fmt = {{"        run: ruff check .\n", "        run: ruff check .\n      - name: Format\n        run: ruff format --check .\n"}};
  // The searched text begins with the job's name because the runner line occurs in both jobs. This
  // change puts a line between the two, while wf_lint_runner changes the second of them, so the
  // edits touch. The accepted text with both is written out by hand, as neither search text would
  // survive the other edit.
  const Changes wf_needs = {{"  lint:\n    runs-on: ubuntu-latest\n", "  lint:\n    needs: test\n    runs-on: ubuntu-latest\n"}};
  const Changes wf_lint_runner = {{"  lint:\n    runs-on: ubuntu-latest\n", "  lint:\n    runs-on: ubuntu-22.04\n"}};
  // Deployment edits.
  const Changes k8s_image = {{"web:1.4.0", "web:1.5.0"}};
  // A single number near the top of the file. The image it is merged with stands far below, so a
  // plain line merge settles both.
  const Changes k8s_replicas = {{"replicas: 2", "replicas: 3"}};
  // Adds LOG_LEVEL as the first variable with the value debug. k8s_env_last adds the same name as
  // the last one with the value info. The line merge would join them without complaint and leave a
  // list with one name and two values, so that pair has to escalate.
  const Changes k8s_env_first = {{"          env:\n", "          env:\n            - name: LOG_LEVEL\n              value: debug\n"}};
  const Changes k8s_env_last = {{"              value: redis://cache:6379\n",
                                 "              value: redis://cache:6379\n            - name: LOG_LEVEL\n              value: info\n"}};
  // Adds a variable with another name at the end of the list. Against k8s_env_first this is the
  // counterpart that must merge, and against k8s_env_last it tests two entries appended at the
  // same place.
  const Changes k8s_env_tz = {{"              value: redis://cache:6379\n",
                               "              value: redis://cache:6379\n            - name: TZ\n              value: UTC\n"}};
  // Adds a second limit under the memory limit. It is the last line of the file, and its
  // indentation alone decides that it belongs to limits.
  const Changes k8s_cpu = {{"              memory: 256Mi\n", "              memory: 256Mi\n              cpu: 500m\n"}};
  // The probe goes behind the ports and before the variables. It is a key of the container, so it
  // is indented like `ports:` and not like the port entry above it.
  const Changes k8s_probe = {{"            - containerPort: 8080\n",
                              "            - containerPort: 8080\n          readinessProbe:\n            httpGet:\n"
                              "              path: /healthz\n              port: 8080\n"}};
  // Compose edits.
  const Changes compose_anchor_renamed = {{"x-defaults: &defaults", "x-common: &common"},
                                          {"  api:\n    <<: *defaults", "  api:\n    <<: *common"},
                                          {"  db:\n    <<: *defaults", "  db:\n    <<: *common"}};
  // The new service refers to the defaults by their old name. If the other side renames the
  // anchor, this line points to nothing and the file can no longer be read, although the two edits
  // lie far apart. If the other side only adds to the defaults, the reference stays good.
  const Changes compose_worker = {{"      - pgdata:/var/lib/postgresql/data\n",
                                   "      - pgdata:/var/lib/postgresql/data\n  worker:\n    <<: *defaults\n"
                                   "    image: acme/worker:latest\n"}};
  // Adds a service at the same place as compose_worker. Each service is a block of several lines
  // and must stay in one piece in the merge.
  const Changes compose_cache = {{"      - pgdata:/var/lib/postgresql/data\n",
                                  "      - pgdata:/var/lib/postgresql/data\n  cache:\n    image: redis:7\n"}};
  // Adds a port as the last entry of one list, while compose_api_dep adds to the list below it.
  // The line with the next key lies between them and keeps the two additions in their own lists.
  const Changes compose_api_port = {{"      - \"8080:8080\"\n", "      - \"8080:8080\"\n      - \"9090:9090\"\n"}};
  const Changes compose_api_dep = {{"      - db\n", "      - db\n      - cache\n"}};
  // Extends the defaults themselves. Every service that takes them in by alias gets the new
  // setting, including one that the other side adds.
  const Changes compose_defaults_env = {{"    driver: json-file\n", "    driver: json-file\n  environment:\n    TZ: UTC\n"}};
  // Cargo and pyproject edits.
  const Changes cargo_bin_bench = {{"path = \"src/bin/cli.rs\"\n",
                                    "path = \"src/bin/cli.rs\"\n\n[[bin]]\nname = \"kv-bench\"\npath = \"src/bin/bench.rs\"\n"}};
  // Appends a binary at the same place as cargo_bin_bench but with another name. Each addition is
  // a full table with its header, so the two can stand in either order.
  const Changes cargo_bin_admin = {{"path = \"src/bin/cli.rs\"\n",
                                    "path = \"src/bin/cli.rs\"\n\n[[bin]]\nname = \"kv-admin\"\npath = \"src/bin/admin.rs\"\n"}};
  // Adds kv-admin as the first binary with its own path, while cargo_bin_admin adds the same name
  // as the last one with a different path. The insertions are far apart and merge cleanly as
  // lines, but a package cannot have two binaries of one name.
  const Changes cargo_bin_dup_front = {{"[[bin]]\nname = \"kv-server\"",
                                        "[[bin]]\nname = \"kv-admin\"\npath = \"src/admin.rs\"\n\n[[bin]]\nname = \"kv-server\""}};
  const Changes cargo_version = {{"version = \"0.3.1\"", "version = \"0.4.0\""}};
  // Adds a dependency below tokio. The whole tokio line is repeated in the replacement, so it
  // stays as it was and only one line is new.
  const Changes cargo_anyhow = {{"tokio = { version = \"1\", features = [\"rt-multi-thread\", \"macros\"] }\n",
                                 "tokio = { version = \"1\", features = [\"rt-multi-thread\", \"macros\"] }\nanyhow = \"1\"\n"}};
  // Both feature edits change the same line, because the list is written inline. Joining them
  // would mean rewriting that line from its parts, and the scenario expects the merge to escalate
  // instead. Compare the dependency list of pyproject.toml, where every entry has a line of its
  // own and both additions are kept.
  const Changes cargo_tokio_fs = {{"\"macros\"] }", "\"macros\", \"fs\"] }"}};
  const Changes cargo_tokio_net = {{"\"macros\"] }", "\"macros\", \"net\"] }"}};
  // Appends a different kind of table behind the last binary. Both this table and a further binary
  // carry their own header, so neither can slip into the other when both are appended.
  const Changes cargo_profile = {{"path = \"src/bin/cli.rs\"\n", "path = \"src/bin/cli.rs\"\n\n[profile.release]\nlto = true\n"}};
  // Adds an entry on its own line, with the trailing comma that the list uses throughout.
  // py_uvicorn does the same at the same place, and both orders of the two entries mean the same.
  const Changes py_httpx = {{"    \"sqlalchemy>=2.0\",\n", "    \"sqlalchemy>=2.0\",\n    \"httpx>=0.27\",\n"}};
  const Changes py_uvicorn = {{"    \"sqlalchemy>=2.0\",\n", "    \"sqlalchemy>=2.0\",\n    \"uvicorn>=0.29\",\n"}};
  const Changes py_version = {{"version = \"0.4.0\"", "version = \"0.5.0\""}};
  const Changes py_ruff_select = {{"line-length = 100\n", "line-length = 100\nselect = [\"E\", \"F\", \"I\"]\n"}};
  const Changes py_mypy = {{"line-length = 100\n", "line-length = 100\n\n[tool.mypy]\nstrict = true\n"}};
  // The list of test packages is written on one line, so this change and py_test_asyncio rewrite
  // the same text. The scenario has no accepted merge.
  const Changes py_test_cov = {{"\"httpx\"]", "\"httpx\", \"pytest-cov\"]"}};
  const Changes py_test_asyncio = {{"\"httpx\"]", "\"httpx\", \"pytest-asyncio\"]"}};
  // package.json and launch.json edits.
  const Changes pkg_lint = {{"    \"test\": \"vitest run\"\n", "    \"test\": \"vitest run\",\n    \"lint\": \"eslint .\"\n"}};
  // Adds preview where pkg_lint adds lint. Both put a comma behind the test script, which was the
  // last entry. After one of the changes the line no longer reads as the other one expects, so the
  // two accepted files are written out by hand with the commas in place.
  const Changes pkg_preview = {{"    \"test\": \"vitest run\"\n", "    \"test\": \"vitest run\",\n    \"preview\": \"vite preview\"\n"}};
  // Changes the dependencies object only. The objects for scripts and development packages have
  // their own last entries, so commas added there do not meet this one.
  const Changes pkg_router = {{"    \"react-dom\": \"^18.2.0\"\n", "    \"react-dom\": \"^18.2.0\",\n    \"react-router-dom\": \"^6.22.0\"\n"}};
  const Changes pkg_version = {{"\"version\": \"1.2.0\"", "\"version\": \"1.3.0\""}};
  const Changes pkg_eslint = {{"    \"vitest\": \"^1.2.0\"\n", "    \"vitest\": \"^1.2.0\",\n    \"eslint\": \"^8.57.0\"\n"}};
  // The old object's closing brace gets a comma and a second object follows. The searched text
  // includes the brace because the comma has to go behind it.
  const Changes launch_tests = {{"      \"program\": \"${workspaceFolder}/server.js\"\n    }\n",
                                 "      \"program\": \"${workspaceFolder}/server.js\"\n    },\n    {\n      \"name\": \"tests\",\n"
                                 "      \"type\": \"node\",\n      \"request\": \"launch\",\n      \"program\": \"${workspaceFolder}/test.js\"\n    }\n"}};
  // Appends another object at the same place as launch_tests. The two share several lines, such as
  // the type, so a merge that joins line by line could mix them. The accepted files hold both
  // objects complete, in either order, with a comma after the first.
  const Changes launch_attach = {{"      \"program\": \"${workspaceFolder}/server.js\"\n    }\n",
                                  "      \"program\": \"${workspaceFolder}/server.js\"\n    },\n    {\n      \"name\": \"attach\",\n"
                                  "      \"type\": \"node\",\n      \"request\": \"attach\",\n      \"port\": 9229\n    }\n"}};
  // README edits.
  const Changes md_step_run = {{"3. Run `cargo build --release`.\n", "3. Run `cargo build --release`.\n4. Run `./target/release/kv`.\n"}};
  // Both this side and md_step_run add an item with the number 4, as each is right from its own
  // point of view. In the merge the second one has to become 5, so the accepted texts are written
  // out and not derived from the two changes.
  const Changes md_step_test = {{"3. Run `cargo build --release`.\n", "3. Run `cargo build --release`.\n4. Run `cargo test`.\n"}};
  // Inserts a step in the middle and moves the old third one to number 4. The step that the other
  // side appends as number 4 must then become 5, even though the two edits do not touch the same
  // line.
  const Changes md_step_inserted = {{"2. Clone the repository.\n3. Run", "2. Clone the repository.\n3. Enter it with `cd kv`.\n4. Run"}};
  const Changes md_row_log = {{"| `--data` | ./data | data directory |\n", "| `--data` | ./data | data directory |\n| `--log` | info | log level |\n"}};
  // Adds a row with three cells at the end of the table, as md_row_log does. The rows do not
  // depend on each other, so either order is accepted.
  const Changes md_row_threads = {{"| `--data` | ./data | data directory |\n", "| `--data` | ./data | data directory |\n| `--threads` | 4 | worker threads |\n"}};
  // Adds a column, which rewrites the header, the separator line and every row. A row that the
  // other side adds has only three cells and no value for the new column. Nothing in the two sides
  // says what that value is, so the merge must escalate.
  const Changes md_column_env = {{"| Option | Default | Meaning |\n|--------|---------|---------|\n| `--port` | 7000 | port to listen on |\n| `--data` | ./data | data directory |\n",
                                  "| Option | Env | Default | Meaning |\n|--------|-----|---------|---------|\n| `--port` | KV_PORT | 7000 | port to listen on |\n| `--data` | KV_DATA | ./data | data directory |\n"}};
  const Changes md_feature_repl = {{"- snapshots\n", "- snapshots\n- replication\n"}};
  const Changes md_feature_ttl = {{"- snapshots\n", "- snapshots\n- expiry (TTL)\n"}};
  const Changes md_install_cargo = {{"A small key-value store.\n", "A small key-value store.\n\nInstall from crates.io with `cargo install kv`.\n"}};
  // Adds a section called Usage before the options, while md_usage_end adds one of the same name
  // at the end of the document. Their texts differ and their places are far apart, so a line merge
  // would keep both without noticing.
  const Changes md_usage = {{"## Options\n", "## Usage\n\nRun `kv --port 7000`.\n\n## Options\n"}};
  const Changes md_usage_end = {{"- snapshots\n", "- snapshots\n\n## Usage\n\nStart it with `kv`.\n"}};
  // Makefile edits.
  const Changes make_check_renamed = {{".PHONY: all test install clean", ".PHONY: all check install clean"}, {"test: kv\n", "check: kv\n"}};
  // The new target depends on test. When the other side has renamed that target to check, this
  // line asks for something that no rule makes, and the lines themselves show no conflict.
  const Changes make_ci = {{"clean:\n\trm -f kv *.o\n", "clean:\n\trm -f kv *.o\n\nci: all test\n"}};
  const Changes make_debug = {{"CFLAGS := -O2 -Wall\n", "CFLAGS := -O2 -Wall\nDEBUG ?= 0\n"}};
  // Sets VERSION near the top; make_version_bottom sets it again behind the last rule, from a
  // command. In make the later assignment wins, so a file with both would silently ignore this
  // one.
  const Changes make_version_top = {{"PREFIX ?= /usr/local\n", "PREFIX ?= /usr/local\nVERSION := 0.3.1\n"}};
  const Changes make_version_bottom = {{"clean:\n\trm -f kv *.o\n", "clean:\n\trm -f kv *.o\n\nVERSION := $(shell git describe --tags)\n"}};
  // Adds an option inside the recipe of install. The edit stays within one line and does not
  // change the target's name, so a new target elsewhere merges with it.
  const Changes make_install_strip = {{"install -m 755 kv", "install -s -m 755 kv"}};
  const Changes make_fmt = {{"clean:\n\trm -f kv *.o\n", "clean:\n\trm -f kv *.o\n\nfmt:\n\tclang-format -i *.c\n"}};
  // Dockerfile edits.
  const Changes docker_curl = {{"    tzdata \\\n", "    tzdata \\\n    curl \\\n"}};
  // Adds a package line at the same place as docker_curl. The backslash at its end keeps the
  // command going, so both lines can be kept in either order, with the clean-up command still the
  // last part.
  const Changes docker_git = {{"    tzdata \\\n", "    tzdata \\\n    git \\\n"}};
  const Changes docker_rust = {{"rust:1.75", "rust:1.77"}};
  // Renames the build stage together with the one COPY that reads from it. The space behind the
  // old name belongs to the search and is written back.
  const Changes docker_stage_renamed = {{"AS build", "AS builder"}, {"--from=build ", "--from=builder "}};
  // Adds a second COPY from the stage called build. Against the rename it would refer to a stage
  // that no longer exists, so that pair escalates. Against a new USER line it merges, because the
  // next instruction lies between them.
  const Changes docker_cli = {{"COPY --from=build /src/target/release/kv /usr/local/bin/kv\n",
                               "COPY --from=build /src/target/release/kv /usr/local/bin/kv\nCOPY --from=build /src/target/release/kvctl /usr/local/bin/kvctl\n"}};
  const Changes docker_user = {{"EXPOSE 7000\n", "EXPOSE 7000\nUSER nobody\n"}};
  // Shell edits.
  const Changes sh_version_renamed = {{"version() {\n", "app_version() {\n"}, {"$(version)", "$(app_version)"}};
  // Calls version() from a new arm of the case. The call stands inside a quoted string within a
  // command substitution, so a check that skips over strings would not see that the renamed
  // function is still in use.
  const Changes sh_tag_echo = {{"    docker image prune -f\n    ;;\n",
                                "    docker image prune -f\n    ;;\n  tag)\n    echo \"$(version)\"\n    ;;\n"}};
  // The base never calls this function, so the rename consists of its definition alone and the
  // side is complete. The uses come from the other side only.
  const Changes sh_deps_renamed = {{"check_deps() {\n", "require_docker() {\n"}};
  // Calls the function as a negated condition, where its name is not the first word of the line.
  // The next change calls it as the first part of an and-list. Both forms have to be recognised as
  // calls of a command.
  const Changes sh_deps_if = {{"build() {\n  docker", "build() {\n  if ! check_deps; then\n    echo \"docker is missing\" >&2\n    exit 1\n  fi\n  docker"}};
  const Changes sh_deps_and = {{"  build)\n    build\n", "  build)\n    check_deps && build\n"}};
  // Adds an arm for push behind build. sh_push_bottom adds another arm for the same word further
  // down. A case statement runs the first arm that matches, so the second would never run, and the
  // merge must escalate.
  const Changes sh_push_top = {{"  build)\n    build\n    ;;\n", "  build)\n    build\n    ;;\n  push)\n    docker push acme/kv\n    ;;\n"}};
  const Changes sh_push_bottom = {{"    docker image prune -f\n    ;;\n", "    docker image prune -f\n    ;;\n  push)\n    build && docker push \"acme/kv:$(version)\"\n    ;;\n"}};
  // An arm for another word, at the same place as sh_push_bottom. Together with sh_push_top it
  // shows that two added arms are fine as long as their words differ.
  const Changes sh_lint = {{"    docker image prune -f\n    ;;\n", "    docker image prune -f\n    ;;\n  lint)\n    shellcheck \"$0\"\n    ;;\n"}};
  const Changes sh_pipefail = {{"set -euo pipefail", "set -Eeuo pipefail"}};
  // CSS, INI, dotenv and changelog edits.
  const Changes css_renamed = {{"  --primary: #3366ff;\n", "  --brand: #3366ff;\n"}, {"background: var(--primary);", "background: var(--brand);"}};
  // The new rule uses --primary. If the other side has renamed that property, the reference finds
  // no value, and CSS reports no error for that. The file would merge cleanly and the links would
  // lose their colour.
  const Changes css_link = {{".card {\n", "a {\n  color: var(--primary);\n}\n\n.card {\n"}};
  const Changes css_radius = {{"  --gap: 8px;\n", "  --gap: 8px;\n  --radius: 4px;\n"}};
  const Changes css_card_radius = {{"  margin: var(--gap);\n", "  margin: var(--gap);\n  border-radius: 4px;\n"}};
  const Changes ini_exclude = {{"exclude = .git,build", "exclude = .git,build,dist"}};
  const Changes ini_markers = {{"testpaths = tests\n", "testpaths = tests\nmarkers = slow\n"}};
  // Adds the key directly behind the others of its section. ini_ignore_bottom adds the same key
  // after the blank line, just before the next header, which is still the same section. The blank
  // line between them keeps the additions from meeting, so the repeated key has to be found by its
  // section.
  const Changes ini_ignore = {{"exclude = .git,build\n", "exclude = .git,build\nextend-ignore = E203\n"}};
  const Changes ini_ignore_bottom = {{"[tool:pytest]\n", "extend-ignore = W503\n\n[tool:pytest]\n"}};
  const Changes env_host_renamed = {{"DB_HOST=localhost", "PGHOST=localhost"}, {"${DB_HOST}", "${PGHOST}"}};
  // Reads the host and the name through references. After a rename of DB_HOST the first reference
  // would come out empty. A change of DB_PORT does no harm, because this URL has its port written
  // out.
  const Changes env_reader = {{"LOG_LEVEL=info\n", "LOG_LEVEL=info\nREPLICA_URL=postgres://${DB_HOST}:5433/${DB_NAME}\n"}};
  const Changes env_port = {{"DB_PORT=5432", "DB_PORT=6543"}};
  // Puts a version heading under Unreleased, which hands the existing entries over to 0.4.0. An
  // entry that the other side adds to that list was meant for the unreleased part, but would now
  // stand in a finished version. Rewording an entry that is already there has no such problem.
  const Changes cl_release = {{"## Unreleased\n", "## Unreleased\n\n## 0.4.0\n"}};
  const Changes cl_entry = {{"- Snapshots on demand.\n", "- Snapshots on demand.\n- Compaction.\n"}};
  // Adds a subsection behind the last entry. An entry added by the other side at the same place
  // has to go before the new heading, or it would be listed as a fix. That is why one order alone
  // is accepted.
  const Changes cl_entry_fixed = {{"- Snapshots on demand.\n", "- Snapshots on demand.\n\n### Fixed\n\n- Crash on empty keys.\n"}};
  // Go and Rust edits.
  const Changes go_mutex_named = {{"\tsync.Mutex\n", "\tmu    sync.Mutex\n"},
                                  {"\ts.Lock()\n\tdefer s.Unlock()\n", "\ts.mu.Lock()\n\tdefer s.mu.Unlock()\n"}};
  // Starts with the end of Get, since the change below replaces exactly that text and must put it
  // back. The new method takes the lock the old way, through the embedded mutex, and so it does
  // not compile once the other side has given the mutex a name.
  const std::string go_set_fn = g(R"--(
    return v, nil
}

func (s *Store) Set(key, value string) {
    s.Lock()
    defer s.Unlock()
    s.items[key] = value
}
)--");
  const Changes go_set = {{"\treturn v, nil\n}\n", go_set_fn}};
  // Adds the key timeout behind the first entry, and go_default_timeout_end adds it behind the
  // last with another value. Go refuses a map literal with the same constant key twice.
  // go_default_retries adds a different key at the end and merges.
  const Changes go_default_timeout_top = {{"\t\"mode\": \"rw\",\n", "\t\"mode\": \"rw\",\n\t\"timeout\": \"5s\",\n"}};
  const Changes go_default_timeout_end = {{"\t\"sync\": \"always\",\n", "\t\"sync\": \"always\",\n\t\"timeout\": \"30s\",\n"}};
  const Changes go_default_retries = {{"\t\"sync\": \"always\",\n", "\t\"sync\": \"always\",\n\t\"retries\": \"3\",\n"}};
  // The methods carry the type parameter in their receiver. The letter there is a name that each
  // method chooses for itself, so it does not tell two methods apart.
  const std::string go_set_type = g(R"--(
package sets

// Set holds each value once.
type Set[T comparable] map[T]struct{}

func (s Set[T]) Add(v T) {
    s[v] = struct{}{}
}

func (s Set[T]) Len() int {
    return len(s)
}
)--");
  // Adds Has in front of Add with the receiver written Set[T]. go_has_k adds it at the end with
  // the receiver written Set[K] and other variable names. Both are the same method of the same
  // type, and comparing the receivers as plain text would miss that.
  const Changes go_has_t = {{"func (s Set[T]) Add(v T) {\n", "func (s Set[T]) Has(v T) bool {\n\t_, ok := s[v]\n\treturn ok\n}\n\nfunc (s Set[T]) Add(v T) {\n"}};
  const Changes go_has_k = {{"\treturn len(s)\n}\n", "\treturn len(s)\n}\n\nfunc (s Set[K]) Has(k K) bool {\n\t_, found := s[k]\n\treturn found\n}\n"}};
  const Changes go_remove = {{"\treturn len(s)\n}\n", "\treturn len(s)\n}\n\nfunc (s Set[T]) Remove(v T) {\n\tdelete(s, v)\n}\n"}};
  // Appends a generic function behind Map. Its body ends with the same two lines as Map, `return
  // out` and a brace, which a line comparison can match with the wrong function.
  const Changes go_filter = {{"\treturn out\n}\n", "\treturn out\n}\n\n// Filter keeps the elements f accepts.\nfunc Filter[T any](xs []T, f func(T) bool) []T {\n\tvar out []T\n\tfor _, x := range xs {\n\t\tif f(x) {\n\t\t\tout = append(out, x)\n\t\t}\n\t}\n\treturn out\n}\n"}};
  const Changes go_reduce = {{"\treturn out\n}\n", "\treturn out\n}\n\n// Reduce folds xs into one value.\nfunc Reduce[T, A any](xs []T, a A, f func(A, T) A) A {\n\tfor _, x := range xs {\n\t\ta = f(a, x)\n\t}\n\treturn a\n}\n"}};
  // Rewrites the body of Map to fill a slice of full length by index, where it used to append to
  // an empty one. The two changes belong together: with the new length but the old append, the
  // result would start with zero values. The end of the function stays as it was, so a function
  // can be appended behind it.
  const Changes go_map_cap = {{"\tout := make([]U, 0, len(xs))\n", "\tout := make([]U, len(xs))\n"}, {"\tfor _, x := range xs {\n\t\tout = append(out, f(x))\n", "\tfor i, x := range xs {\n\t\tout[i] = f(x)\n"}};
  const Changes rs_timeout = {{"    pub port: u16,\n}\n", "    pub port: u16,\n    pub timeout: u64,\n}\n"},
                              {"Self { path, port: 7000 }", "Self { path, port: 7000, timeout: 30 }"}};
  // Builds a Config with the two fields it knew. Once the other side has added timeout, the
  // literal is incomplete and Rust refuses it, although the two edits are in different methods.
  const Changes rs_with_port = {{"    pub fn load(", "    pub fn with_port(path: String, port: u16) -> Self {\n        Self { path, port }\n    }\n\n    pub fn load("}};
  // Reads a field but builds nothing, so a new field does not concern it. It is the counterpart
  // that a check on literals must let through.
  const Changes rs_exists = {{"        fs::read_to_string(&self.path)\n    }\n", "        fs::read_to_string(&self.path)\n    }\n\n    pub fn exists(&self) -> bool {\n        fs::metadata(&self.path).is_ok()\n    }\n"}};
  // Adds a name to the import tree together with a method that uses it. rs_use_map adds another
  // name to the same line, so both sides rewrite it. The accepted file has one tree with both
  // names, in alphabetical order, and both methods.
  const Changes rs_use_path = {{"use std::{fs, io};", "use std::{fs, io, path::Path};"},
                               {"        fs::read_to_string(&self.path)\n    }\n", "        fs::read_to_string(&self.path)\n    }\n\n    pub fn dir(&self) -> Option<&Path> {\n        Path::new(&self.path).parent()\n    }\n"}};
  const Changes rs_use_map = {{"use std::{fs, io};", "use std::{collections::HashMap, fs, io};"},
                              {"    pub fn load(", "    pub fn pairs(text: &str) -> HashMap<&str, &str> {\n        text.lines().filter_map(|l| l.split_once('=')).collect()\n    }\n\n    pub fn load("}};
  // Removes io from the imports after rewriting its one use in load(). The side is complete by
  // itself. rs_save on the other side names io::Result in a new method, so a merge would use a
  // name that is no longer imported.
  const Changes rs_io_dropped = {{"use std::{fs, io};", "use std::fs;"},
                                 {"    pub fn load(&self) -> io::Result<String> {\n        fs::read_to_string(&self.path)\n",
                                  "    pub fn load(&self) -> String {\n        fs::read_to_string(&self.path).unwrap_or_default()\n"}};
  const Changes rs_save = {{"        fs::read_to_string(&self.path)\n    }\n", "        fs::read_to_string(&self.path)\n    }\n\n    pub fn save(&self, text: &str) -> io::Result<()> {\n        fs::write(&self.path, text)\n    }\n"}};
  // The trait gains a method without a body, and the existing implementation gets one. A new
  // implementation from the other side, as in rs_upper, lacks it and does not compile.
  const Changes rs_decode_required = {{"    fn encode(&self, v: &str) -> Vec<u8>;\n", "    fn encode(&self, v: &str) -> Vec<u8>;\n    fn decode(&self, b: &[u8]) -> String;\n"},
                                      {"        v.as_bytes().to_vec()\n    }\n", "        v.as_bytes().to_vec()\n    }\n\n    fn decode(&self, b: &[u8]) -> String {\n        String::from_utf8_lossy(b).into_owned()\n    }\n"}};
  // The same kind of addition, but with a body in the trait. Implementations that do not mention
  // it take that body, so rs_upper merges with this one.
  const Changes rs_name_default = {{"    fn encode(&self, v: &str) -> Vec<u8>;\n", "    fn encode(&self, v: &str) -> Vec<u8>;\n\n    fn name(&self) -> &'static str {\n        \"codec\"\n    }\n"}};
  // A second type with the trait as the base had it. It is used three times: against a required
  // method and a renamed method, which must escalate, and against a provided method, which merges.
  const Changes rs_upper = {{"        v.as_bytes().to_vec()\n    }\n}\n", "        v.as_bytes().to_vec()\n    }\n}\n\npub struct Upper;\n\nimpl Codec for Upper {\n    fn encode(&self, v: &str) -> Vec<u8> {\n        v.to_uppercase().into_bytes()\n    }\n}\n"}};
  // Adds the variant in the middle and extends the match in weight(). Any match that the other
  // side writes for the two old variants alone becomes incomplete through this change.
  const Changes rs_medium = {{"    Low,\n    High,\n", "    Low,\n    Medium,\n    High,\n"}, {"        Level::Low => 1,\n", "        Level::Low => 1,\n        Level::Medium => 5,\n"}};
  // Matches on both old variants without a catch-all arm, so it does not compile once Medium
  // exists. rs_is_high asks about one variant through matches!, which covers all others by itself,
  // and therefore merges.
  const Changes rs_label = {{"        Level::High => 10,\n    }\n}\n", "        Level::High => 10,\n    }\n}\n\npub fn label(l: Level) -> &'static str {\n    match l {\n        Level::Low => \"low\",\n        Level::High => \"high\",\n    }\n}\n"}};
  const Changes rs_is_high = {{"        Level::High => 10,\n    }\n}\n", "        Level::High => 10,\n    }\n}\n\npub fn is_high(l: Level) -> bool {\n    matches!(l, Level::High)\n}\n"}};
  // Implements Default above the type's own block; rs_default_bottom does so at the end of the
  // file. Rust allows a trait to be implemented once for a type, so the merge with both is refused
  // by the compiler even though the lines fit.
  const Changes rs_default_top = {{"impl Config {\n", "impl Default for Config {\n    fn default() -> Self {\n        Self::new(\"kv.toml\".into())\n    }\n}\n\nimpl Config {\n"}};
  // Used for two checks. It is the second implementation of Default, and it also builds Config
  // with a literal that lists the two old fields, inside a trait implementation and not in the
  // type's own block.
  const Changes rs_default_bottom = {{"        fs::read_to_string(&self.path)\n    }\n}\n", "        fs::read_to_string(&self.path)\n    }\n}\n\nimpl Default for Config {\n    fn default() -> Self {\n        Config { path: String::new(), port: 7000 }\n    }\n}\n"}};
  // The options object and the include list are separate parts. Edits at the first option and in
  // the list do not touch, while two options added behind outDir both have to put a comma there.
  const std::string tsconfig = t(R"--(
{
  "compilerOptions": {
    "target": "ES2022",
    "module": "ESNext",
    "outDir": "dist"
  },
  "include": ["src"]
}
)--");
  // The script stops at any unset variable because of the options at the top. APP is read in both
  // functions, so a rename has to reach all of those places, and a use that it misses ends the
  // script with an error.
  const std::string release_sh = t(R"--(
#!/usr/bin/env bash
set -euo pipefail

APP=kv
OUT=dist

build() {
  mkdir -p "$OUT"
  go build -o "$OUT/$APP" ./cmd/$APP
}

package() {
  tar -czf "$OUT/$APP.tar.gz" -C "$OUT" "$APP"
}

build
package
)--");
  // Has two structs and a map in one file, each with a single entry. Additions to different
  // structs do not belong together even though the lines look alike, and the map shows how gofmt
  // lines up its values.
  const std::string go_types = g(R"--(
package kv

type Options struct {
    Addr string
}

type Stats struct {
    Hits int
}

var codes = map[string]int{
    "ok": 0,
}
)--");
  // Unlike `tested` in the Rust scenarios above, this text is complete, with the closing brace of
  // the module. The edits insert before that brace by naming the last test in their search text.
  const std::string rs_tests = t(R"--(
pub fn add(a: i32, b: i32) -> i32 {
    a + b
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn adds() {
        assert_eq!(add(1, 2), 3);
    }
}
)--");
  // Round two: edits beside the first round's, for the same files.
  const Changes wf_lint_step = {{"      - name: Test\n", "      - name: Lint\n        run: ruff check .\n      - name: Test\n"}};
  // Adds a step at the head of lint. wf_lint_step puts a step called Lint into the test job, with
  // the very command that this job already runs. The same command in two jobs is no duplicate, and
  // the merge has to keep both.
  const Changes wf_audit_step = {{"      - name: Ruff\n", "      - name: Audit\n        run: pip-audit\n      - name: Ruff\n"}};
  // Turns a command into a block of several lines. The indentation of the new lines is what keeps
  // them in the block, and the other side's step belongs to another job.
  const Changes wf_run_multi = {{"        run: pytest -q\n", "        run: |\n          pytest -q\n          coverage report\n"}};
  // Adds a second container behind the first. A variable that the other side adds to the first
  // container must stay there; both containers are entries of one list and look alike in their
  // first lines.
  const Changes k8s_sidecar = {{"          resources:\n            limits:\n              memory: 256Mi\n",
                                "          resources:\n            limits:\n              memory: 256Mi\n        - name: proxy\n          image: envoyproxy/envoy:v1.29\n"}};
  const Changes compose_alias_use = {{"    image: acme/api:latest\n", "    image: acme/api:latest\n    environment:\n      MODE: api\n"}};
  // Changes the version inside the inline table, while cargo_serde_rc changes the feature list in
  // the same line. The parts are different, but the table is one line to the merge, and the
  // scenario expects it to escalate.
  const Changes cargo_serde_bump = {{"serde = { version = \"1\", features = [\"derive\"] }", "serde = { version = \"1.0.200\", features = [\"derive\"] }"}};
  const Changes cargo_serde_rc = {{"serde = { version = \"1\", features = [\"derive\"] }", "serde = { version = \"1\", features = [\"derive\", \"rc\"] }"}};
  // Renames the last binary. The other side appends a new table behind that binary's path, so the
  // name line and the new header are separated by one unchanged line.
  const Changes cargo_cli_renamed = {{"name = \"kv-cli\"", "name = \"kvctl\""}};
  const Changes py_scripts = {{"line-length = 100\n", "line-length = 100\n\n[project.scripts]\nshop = \"shop.cli:main\"\n"}};
  const Changes py_pytest = {{"line-length = 100\n", "line-length = 100\n\n[tool.pytest.ini_options]\naddopts = \"-q\"\n"}};
  const Changes ts_strict = {{"    \"outDir\": \"dist\"\n", "    \"outDir\": \"dist\",\n    \"strict\": true\n"}};
  const Changes ts_paths = {{"    \"outDir\": \"dist\"\n", "    \"outDir\": \"dist\",\n    \"paths\": { \"@/*\": [\"src/*\"] }\n"}};
  const Changes ts_include_tests = {{"\"include\": [\"src\"]", "\"include\": [\"src\", \"test\"]"}};
  const Changes ts_target = {{"\"target\": \"ES2022\"", "\"target\": \"ES2023\""}};
  // Adds a row above the first one, while md_row_log adds one below the last. The number of cells
  // is the same everywhere, so both rows fit the table.
  const Changes md_row_first = {{"| `--port` | 7000 | port to listen on |\n", "| `--host` | 0.0.0.0 | address to bind |\n| `--port` | 7000 | port to listen on |\n"}};
  // Adds a row with three cells in the middle of the table. The other side has rewritten the rows
  // above and below it with four cells, so this row would be one cell short, as in the case of the
  // row at the end.
  const Changes md_row_middle = {{"| `--port` | 7000 | port to listen on |\n", "| `--port` | 7000 | port to listen on |\n| `--log` | info | log level |\n"}};
  const Changes md_step_typo = {{"2. Clone the repository.", "2. Clone the repository with `git clone`."}};
  const Changes make_ldflags = {{"CFLAGS := -O2 -Wall\n", "CFLAGS := -O2 -Wall\nLDFLAGS := -s\n"}};
  // The new rule reads CC and CFLAGS, which the other side leaves as they are; that side only adds
  // a variable of its own behind CFLAGS. The merge needs nothing from the rule and the variable
  // but that both are kept.
  const Changes make_static = {{"clean:\n\trm -f kv *.o\n", "clean:\n\trm -f kv *.o\n\nstatic: main.o store.o\n\t$(CC) $(CFLAGS) -static -o kv-static $^\n"}};
  // Both sides add a prerequisite to the same line, this one docs and make_all_man a manual page.
  // The leading newline in the search pins it to the start of a line.
  const Changes make_all_docs = {{"\nall: kv\n", "\nall: kv docs\n"}};
  const Changes make_all_man = {{"\nall: kv\n", "\nall: kv kv.1\n"}};
  const Changes docker_workdir = {{"FROM debian:bookworm-slim\n", "FROM debian:bookworm-slim\nWORKDIR /app\n"}};
  const Changes docker_healthcheck = {{"EXPOSE 7000\n", "EXPOSE 7000\nHEALTHCHECK CMD kv --ping\n"}};
  // Renames the variable at its definition and in both functions that read it, including the
  // second use within the build command. Anything the other side writes with the old name is
  // outside these changes.
  const Changes rel_app_renamed = {{"APP=kv\n", "NAME=kv\n"}, {"go build -o \"$OUT/$APP\" ./cmd/$APP", "go build -o \"$OUT/$NAME\" ./cmd/$NAME"},
                                   {"tar -czf \"$OUT/$APP.tar.gz\" -C \"$OUT\" \"$APP\"", "tar -czf \"$OUT/$NAME.tar.gz\" -C \"$OUT\" \"$NAME\""}};
  // Appends a command that reads APP. After the rename that variable is unset, and the script's
  // options turn this into an error at run time. The search text is the final call of package with
  // its newline, which the definition of the function does not match.
  const Changes rel_checksum = {{"package\n", "package\nsha256sum \"$OUT/$APP.tar.gz\" > \"$OUT/$APP.sha256\"\n"}};
  // The new function reads OUT but not APP, so a rename of APP does not affect it. It is the
  // counterpart of the previous change, in the same file and against the same rename.
  const Changes rel_clean = {{"build() {\n", "clean() {\n  rm -rf \"$OUT\"\n}\n\nbuild() {\n"}};
  const Changes rel_vet = {{"  mkdir -p \"$OUT\"\n", "  mkdir -p \"$OUT\"\n  go vet ./...\n"}};
  const Changes css_badge_color = {{".card {\n", ".badge {\n  color: var(--primary);\n}\n\n.card {\n"}};
  // A second rule for .badge that sets another property than the first. CSS applies both rules
  // together, so a repeated selector is no error by itself.
  const Changes css_badge_pad = {{"  margin: var(--gap);\n}\n", "  margin: var(--gap);\n}\n\n.badge {\n  padding: 2px;\n}\n"}};
  // The same selector again, but this time with the property that css_badge_color also sets. Of
  // two equal selectors the later one wins, so one side's colour would have no effect, and the
  // merge has to escalate.
  const Changes css_badge_color2 = {{"  margin: var(--gap);\n}\n", "  margin: var(--gap);\n}\n\n.badge {\n  color: #333;\n}\n"}};
  const Changes cl_typo = {{"- Persistence.", "- Persistence to disk."}};
  // Adding a longer name makes gofmt move the type of the field above, so this side also changes
  // the spacing of a line it did not mean to edit. go_stats_misses does the same in the other
  // struct.
  const Changes go_options_timeout = {{"\tAddr string\n", "\tAddr    string\n\tTimeout int\n"}};
  const Changes go_stats_misses = {{"\tHits int\n", "\tHits   int\n\tMisses int\n"}};
  const Changes go_code_missing = {{"\t\"ok\": 0,\n", "\t\"ok\":      0,\n\t\"missing\": 1,\n"}};
  const Changes go_code_denied = {{"\t\"ok\": 0,\n", "\t\"ok\":     0,\n\t\"denied\": 2,\n"}};
  // Embeds a logger in Stats. The method from the other side uses the field Hits, which keeps its
  // name and place, so the two changes go together.
  const Changes go_embed_logger = {{"type Stats struct {\n\tHits int\n", "type Stats struct {\n\t*log.Logger\n\tHits int\n"}};
  const Changes go_stats_method = {{"var codes", "func (s *Stats) Hit() {\n\ts.Hits++\n}\n\nvar codes"}};
  // Has a catch-all arm, so it still compiles when the other side adds a variant. A check for
  // incomplete matches has to recognise that arm and let the merge through.
  const Changes rs_default_match = {{"        Level::High => 10,\n    }\n}\n", "        Level::High => 10,\n    }\n}\n\npub fn urgent(l: Level) -> bool {\n    match l {\n        Level::High => true,\n        _ => false,\n    }\n}\n"}};
  const Changes rs_derive_eq = {{"#[derive(Debug, Clone, Copy)]", "#[derive(Debug, Clone, Copy, PartialEq)]"}};
  const Changes rs_test_neg = {{"        assert_eq!(add(1, 2), 3);\n    }\n", "        assert_eq!(add(1, 2), 3);\n    }\n\n    #[test]\n    fn adds_negatives() {\n        assert_eq!(add(-1, -2), -3);\n    }\n"}};
  const Changes rs_test_zero = {{"        assert_eq!(add(1, 2), 3);\n    }\n", "        assert_eq!(add(1, 2), 3);\n    }\n\n    #[test]\n    fn adds_zero() {\n        assert_eq!(add(0, 5), 5);\n    }\n"}};
  // Adds a function above the test module. The search includes the closing brace of add(), so that
  // the new function stands behind it and not inside.
  const Changes rs_sub = {{"    a + b\n}\n", "    a + b\n}\n\npub fn sub(a: i32, b: i32) -> i32 {\n    a - b\n}\n"}};
  // The rest of the fields are taken from another value by the two dots, so a field that the other
  // side adds is filled in as well. A literal of this kind is complete no matter how many fields
  // the struct has.
  const Changes rs_rest_literal = {{"    pub fn load(", "    pub fn at(port: u16) -> Self {\n        Self { port, ..Self::new(String::new()) }\n    }\n\n    pub fn load("}};
  const std::string go_paths = g(R"--(
package paths

import (
    "os"
    "path/filepath"
)

func Home() string {
    return os.Getenv("HOME")
}

func Join(a, b string) string {
    return filepath.Join(a, b)
}
)--");
  // Removes Join and the import that only Join used. Both have to go together, because Go refuses
  // a file with an unused import.
  const Changes go_join_dropped = {{"\t\"os\"\n\t\"path/filepath\"\n", "\t\"os\"\n"},
                                   {"\nfunc Join(a, b string) string {\n\treturn filepath.Join(a, b)\n}\n", ""}};
  // Adds an import and a function, each next to what the other side removes. The repeated lines in
  // these replacements are context for this side. In the merge path/filepath and Join are gone,
  // while strings and Upper remain.
  const Changes go_upper_added = {{"\t\"path/filepath\"\n", "\t\"path/filepath\"\n\t\"strings\"\n"},
                                  {"\treturn filepath.Join(a, b)\n}\n", "\treturn filepath.Join(a, b)\n}\n\nfunc Upper(s string) string {\n\treturn strings.ToUpper(s)\n}\n"}};
  // Makes the base of its scenario, not a side: the base is the file with Path in the tree, and
  // the left side is the plain file, which amounts to removing the name. The right side still has
  // Path and adds HashMap, and the accepted tree keeps the removal and the addition.
  const Changes rs_path_dropped = {{"use std::{fs, io};", "use std::{fs, io, path::Path};"}};
  // Round three.
  const Changes compose_dep_first = {{"    depends_on:\n      - db\n", "    depends_on:\n      - cache\n      - db\n"}};
  // Adds cache behind db in the list and also defines the service. compose_dep_first adds the same
  // name in front of db. Merged as lines the list would read cache, db, cache, with the one entry
  // twice.
  const Changes compose_dep_last = {{"    depends_on:\n      - db\n", "    depends_on:\n      - db\n      - cache\n"},
                                    {"volumes:\n  pgdata:\n", "  cache:\n    image: redis:7\n\nvolumes:\n  pgdata:\n"}};
  const Changes compose_dep_queue = {{"    depends_on:\n      - db\n", "    depends_on:\n      - db\n      - queue\n"}};
  const Changes docker_arg = {{"FROM debian:bookworm-slim\n", "FROM debian:bookworm-slim\nARG KV_VERSION=0.3.1\nLABEL version=$KV_VERSION\n"}};
  // Can only be applied to a text that already has the lines of docker_arg, which is why the
  // scenario first makes its base with that change and then each side from the base. The argument
  // is renamed where it is declared and in the label that reads it.
  const Changes docker_arg_renamed = {{"ARG KV_VERSION=0.3.1\nLABEL version=$KV_VERSION\n", "ARG VERSION=0.3.1\nLABEL version=$VERSION\n"}};
  // Reads the argument by its old name in a new line. A Dockerfile does not stop at an unknown
  // variable here but takes it as empty, so the mistake would go unnoticed until the image runs.
  const Changes docker_arg_use = {{"EXPOSE 7000\n", "EXPOSE 7000\nENV KV_VERSION=${KV_VERSION}\n"}};
  // Defines log near the top, and sh_helper_bottom defines it again before the case statement with
  // another body. In a shell the later definition replaces the earlier one once it has been run,
  // without a message.
  const Changes sh_helper_top = {{"check_deps() {\n", "log() {\n  echo \"[release] $*\"\n}\n\ncheck_deps() {\n"}};
  const Changes sh_helper_bottom = {{"case \"${1:-build}\" in\n", "log() {\n  printf '%s\\n' \"$*\" >&2\n}\n\ncase \"${1:-build}\" in\n"}};
  const Changes md_feature_repl_top = {{"- persistence\n", "- replication\n- persistence\n"}};
  // Renames the method in the trait and in the one implementation of the base. The search texts
  // differ by their end, a semicolon in the trait and a body in the implementation, so each change
  // finds its own place.
  const Changes rs_encode_renamed = {{"    fn encode(&self, v: &str) -> Vec<u8>;\n", "    fn to_bytes(&self, v: &str) -> Vec<u8>;\n"},
                                     {"    fn encode(&self, v: &str) -> Vec<u8> {\n        v.as_bytes().to_vec()\n", "    fn to_bytes(&self, v: &str) -> Vec<u8> {\n        v.as_bytes().to_vec()\n"}};
  // A list with two levels. The same sub-item may stand once under each system, so a check for
  // repeated entries has to look at the parent item and not only at the text of the line.
  const std::string install_md = t(R"--(
# Installing kv

- macOS
  - brew install kv
- Linux
  - apt install kv
)--");
  // Get returns a single value. One side makes it return an error too, and the other adds a
  // function that joins two results with a plus sign, which is no longer possible with a pair.
  const std::string go_get = g(R"--(
package kv

var items = map[string]string{}

func Get(k string) string {
    return items[k]
}
)--");
  // The import is added along with the code that needs it. The function is replaced from its
  // header to its closing brace, since both the result type and the body change.
  const Changes go_get_error = {{"package kv\n", "package kv\n\nimport \"errors\"\n"},
                                {"func Get(k string) string {\n\treturn items[k]\n}\n",
                                 "func Get(k string) (string, error) {\n\tv, ok := items[k]\n\tif !ok {\n\t\treturn \"\", errors.New(\"missing\")\n\t}\n\treturn v, nil\n}\n"}};
  const Changes go_get_both = {{"\treturn items[k]\n}\n", "\treturn items[k]\n}\n\nfunc Both(a, b string) string {\n\treturn Get(a) + Get(b)\n}\n"}};
  // Adds port_of and thereby makes the base for the scenario about a changed result. The next two
  // changes are applied on top of it, one to each side.
  const Changes rs_parse_result = {{"    pub fn load(&self) -> io::Result<String> {\n        fs::read_to_string(&self.path)\n    }\n",
                                    "    pub fn load(&self) -> io::Result<String> {\n        fs::read_to_string(&self.path)\n    }\n\n    pub fn port_of(text: &str) -> u16 {\n        text.trim().parse().unwrap_or(7000)\n    }\n"}};
  // port_of now returns an option and no longer falls back to 7000 by itself. rs_port_of_use puts
  // its result straight into a field of type u16, which fits only the old form.
  const Changes rs_port_of_result = {{"    pub fn port_of(text: &str) -> u16 {\n        text.trim().parse().unwrap_or(7000)\n",
                                      "    pub fn port_of(text: &str) -> Option<u16> {\n        text.trim().parse().ok()\n"}};
  const Changes rs_port_of_use = {{"    pub fn load(", "    pub fn from_text(path: String, text: &str) -> Self {\n        Self { path, port: Self::port_of(text) }\n    }\n\n    pub fn load("}};
  // Gives the rows below a shorter name for both_edits. A row uses it where applying the two
  // changes to the base is all there is to the right merge; where numbering, commas or spacing
  // must be adapted as well, the accepted text is spelled out.
  const auto both = [](const std::string& base, const Changes& l, const Changes& r) { return both_edits(base, l, r); };
  // Most pairs of rows here take the same file and change one detail, so that a refusal and a
  // clean merge differ in just the point under test. A name renamed on one side and used on the
  // other escalates, and the same rename against code without that name merges. When adding a
  // check, look for the counterpart row first.
  return {
      // CI workflows
      {"yaml/matrix-versions-added-at-both-ends", Topic::Plain, ".github/workflows/ci.yml", workflow, edit(workflow, wf_py310),
       edit(workflow, wf_py313), both(workflow, wf_py310, wf_py313)},
      {"yaml/step-option-vs-new-job", Topic::Plain, ".github/workflows/ci.yml", workflow, edit(workflow, wf_cache),
       edit(workflow, wf_docs), both(workflow, wf_cache, wf_docs)},
      {"yaml/steps-appended-to-one-job", Topic::Kept, ".github/workflows/ci.yml", workflow, edit(workflow, wf_mypy),
       edit(workflow, wf_fmt), both(workflow, wf_mypy, wf_fmt)},
      {"yaml/step-in-one-job-vs-new-job", Topic::Kept, ".github/workflows/ci.yml", workflow, edit(workflow, wf_mypy),
       edit(workflow, wf_docs), {edit(edit(workflow, wf_docs), wf_mypy)}},
      {"yaml/steps-in-two-jobs", Topic::Plain, ".github/workflows/ci.yml", workflow, edit(workflow, wf_cov),
       edit(workflow, wf_mypy), both(workflow, wf_cov, wf_mypy)},
      {"yaml/needs-vs-runner-changed", Topic::Kept, ".github/workflows/ci.yml", workflow, edit(workflow, wf_needs),
       edit(workflow, wf_lint_runner),
       {edit(workflow, {{"  lint:\n    runs-on: ubuntu-latest\n", "  lint:\n    needs: test\n    runs-on: ubuntu-22.04\n"}})}},
      // Kubernetes
      {"yaml/image-vs-replicas", Topic::Plain, "deploy/web.yaml", deployment, edit(deployment, k8s_image),
       edit(deployment, k8s_replicas), both(deployment, k8s_image, k8s_replicas)},
      {"yaml/env-vars-added-apart", Topic::Plain, "deploy/web.yaml", deployment, edit(deployment, k8s_env_first),
       edit(deployment, k8s_env_tz), both(deployment, {{"          env:\n", "          env:\n            - name: LOG_LEVEL\n              value: debug\n"}}, k8s_env_tz)},
      {"yaml/same-env-var-added-apart", Topic::Conflict, "deploy/web.yaml", deployment, edit(deployment, k8s_env_first),
       edit(deployment, k8s_env_last), {}},
      {"yaml/env-vars-appended-by-both", Topic::Kept, "deploy/web.yaml", deployment, edit(deployment, k8s_env_last),
       edit(deployment, k8s_env_tz), both(deployment, k8s_env_last, k8s_env_tz)},
      {"yaml/limit-vs-probe", Topic::Plain, "deploy/web.yaml", deployment, edit(deployment, k8s_cpu),
       edit(deployment, k8s_probe), both(deployment, k8s_cpu, k8s_probe)},
      // Compose
      {"yaml/anchor-renamed-vs-new-alias", Topic::Conflict, "compose.yaml", compose, edit(compose, compose_anchor_renamed),
       edit(compose, compose_worker), {}},
      {"yaml/anchor-extended-vs-new-service", Topic::Plain, "compose.yaml", compose, edit(compose, compose_defaults_env),
       edit(compose, compose_worker), both(compose, compose_defaults_env, compose_worker)},
      {"yaml/services-appended-by-both", Topic::Kept, "compose.yaml", compose, edit(compose, compose_worker),
       edit(compose, compose_cache), both(compose, compose_worker, compose_cache)},
      {"yaml/port-vs-dependency", Topic::Plain, "compose.yaml", compose, edit(compose, compose_api_port),
       edit(compose, compose_api_dep), both(compose, compose_api_port, compose_api_dep)},
      // Cargo.toml and pyproject.toml
      {"toml/binaries-appended-by-both", Topic::Kept, "Cargo.toml", cargo, edit(cargo, cargo_bin_bench),
       edit(cargo, cargo_bin_admin), both(cargo, cargo_bin_bench, cargo_bin_admin)},
      {"toml/same-binary-added-apart", Topic::Conflict, "Cargo.toml", cargo, edit(cargo, cargo_bin_dup_front),
       edit(cargo, cargo_bin_admin), {}},
      {"toml/version-vs-dependency", Topic::Plain, "Cargo.toml", cargo, edit(cargo, cargo_version),
       edit(cargo, cargo_anyhow), both(cargo, cargo_version, cargo_anyhow)},
      {"toml/inline-features-both", Topic::Conflict, "Cargo.toml", cargo, edit(cargo, cargo_tokio_fs),
       edit(cargo, cargo_tokio_net), {}},
      {"toml/profile-vs-binary", Topic::Kept, "Cargo.toml", cargo, edit(cargo, cargo_profile),
       edit(cargo, cargo_bin_admin), both(cargo, cargo_profile, cargo_bin_admin)},
      {"toml/dependency-list-appended-by-both", Topic::Kept, "pyproject.toml", pyproject, edit(pyproject, py_httpx),
       edit(pyproject, py_uvicorn), both(pyproject, py_httpx, py_uvicorn)},
      {"toml/version-vs-tool-table", Topic::Plain, "pyproject.toml", pyproject, edit(pyproject, py_version),
       edit(pyproject, py_mypy), both(pyproject, py_version, py_mypy)},
      {"toml/key-vs-new-table-after-it", Topic::Kept, "pyproject.toml", pyproject, edit(pyproject, py_ruff_select),
       edit(pyproject, py_mypy), both(pyproject, py_ruff_select, py_mypy)},
      {"toml/inline-array-both", Topic::Conflict, "pyproject.toml", pyproject, edit(pyproject, py_test_cov),
       edit(pyproject, py_test_asyncio), {}},
      // package.json, launch.json
      {"json/scripts-appended-by-both", Topic::Kept, "package.json", package_json, edit(package_json, pkg_lint),
       edit(package_json, pkg_preview),
       {edit(package_json, {{"    \"test\": \"vitest run\"\n", "    \"test\": \"vitest run\",\n    \"lint\": \"eslint .\",\n    \"preview\": \"vite preview\"\n"}}),
        edit(package_json, {{"    \"test\": \"vitest run\"\n", "    \"test\": \"vitest run\",\n    \"preview\": \"vite preview\",\n    \"lint\": \"eslint .\"\n"}})}},
      {"json/dependency-vs-version", Topic::Plain, "package.json", package_json, edit(package_json, pkg_router),
       edit(package_json, pkg_version), both(package_json, pkg_router, pkg_version)},
      {"json/dependency-vs-dev-dependency", Topic::Plain, "package.json", package_json, edit(package_json, pkg_router),
       edit(package_json, pkg_eslint), both(package_json, pkg_router, pkg_eslint)},
      {"json/objects-appended-to-array", Topic::Kept, ".vscode/launch.json", launch_json, edit(launch_json, launch_tests),
       edit(launch_json, launch_attach),
       {edit(launch_json, {{"      \"program\": \"${workspaceFolder}/server.js\"\n    }\n",
                            "      \"program\": \"${workspaceFolder}/server.js\"\n    },\n    {\n      \"name\": \"tests\",\n"
                            "      \"type\": \"node\",\n      \"request\": \"launch\",\n      \"program\": \"${workspaceFolder}/test.js\"\n    },\n"
                            "    {\n      \"name\": \"attach\",\n      \"type\": \"node\",\n      \"request\": \"attach\",\n      \"port\": 9229\n    }\n"}}),
        edit(launch_json, {{"      \"program\": \"${workspaceFolder}/server.js\"\n    }\n",
                            "      \"program\": \"${workspaceFolder}/server.js\"\n    },\n    {\n      \"name\": \"attach\",\n"
                            "      \"type\": \"node\",\n      \"request\": \"attach\",\n      \"port\": 9229\n    },\n"
                            "    {\n      \"name\": \"tests\",\n      \"type\": \"node\",\n      \"request\": \"launch\",\n      \"program\": \"${workspaceFolder}/test.js\"\n    }\n"}})}},
      // README
      {"md/numbered-steps-appended-by-both", Topic::Kept, "README.md", readme, edit(readme, md_step_run),
       edit(readme, md_step_test),
       {edit(readme, {{"3. Run `cargo build --release`.\n", "3. Run `cargo build --release`.\n4. Run `./target/release/kv`.\n5. Run `cargo test`.\n"}}),
        edit(readme, {{"3. Run `cargo build --release`.\n", "3. Run `cargo build --release`.\n4. Run `cargo test`.\n5. Run `./target/release/kv`.\n"}})}},
      {"md/step-inserted-vs-step-appended", Topic::Plain, "README.md", readme, edit(readme, md_step_inserted),
       edit(readme, md_step_test),
       {edit(readme, {{"2. Clone the repository.\n3. Run `cargo build --release`.\n", "2. Clone the repository.\n3. Enter it with `cd kv`.\n4. Run `cargo build --release`.\n5. Run `cargo test`.\n"}})}},
      {"md/table-rows-appended-by-both", Topic::Kept, "README.md", readme, edit(readme, md_row_log),
       edit(readme, md_row_threads), both(readme, md_row_log, md_row_threads)},
      {"md/table-column-vs-new-row", Topic::Conflict, "README.md", readme, edit(readme, md_column_env),
       edit(readme, md_row_log), {}},
      {"md/list-items-appended-by-both", Topic::Kept, "README.md", readme, edit(readme, md_feature_repl),
       edit(readme, md_feature_ttl), both(readme, md_feature_repl, md_feature_ttl)},
      {"md/intro-vs-new-section", Topic::Plain, "README.md", readme, edit(readme, md_install_cargo),
       edit(readme, md_usage), both(readme, md_install_cargo, md_usage)},
      {"md/same-section-added-apart", Topic::Conflict, "README.md", readme, edit(readme, md_usage),
       edit(readme, md_usage_end), {}},
      {"md/row-vs-step", Topic::Plain, "README.md", readme, edit(readme, md_row_threads),
       edit(readme, md_step_test), both(readme, md_row_threads, md_step_test)},
      // Makefile
      {"make/target-renamed-vs-new-prerequisite", Topic::Conflict, "Makefile", makefile, edit(makefile, make_check_renamed),
       edit(makefile, make_ci), {}},
      {"make/variable-vs-target", Topic::Plain, "Makefile", makefile, edit(makefile, make_debug),
       edit(makefile, make_fmt), both(makefile, make_debug, make_fmt)},
      {"make/same-variable-set-apart", Topic::Conflict, "Makefile", makefile, edit(makefile, make_version_top),
       edit(makefile, make_version_bottom), {}},
      {"make/recipe-vs-new-target", Topic::Plain, "Makefile", makefile, edit(makefile, make_install_strip),
       edit(makefile, make_ci), both(makefile, make_install_strip, make_ci)},
      // Dockerfile
      {"docker/packages-added-by-both", Topic::Kept, "Dockerfile", dockerfile, edit(dockerfile, docker_curl),
       edit(dockerfile, docker_git), both(dockerfile, docker_curl, docker_git)},
      {"docker/stage-renamed-vs-new-copy", Topic::Conflict, "Dockerfile", dockerfile, edit(dockerfile, docker_stage_renamed),
       edit(dockerfile, docker_cli), {}},
      {"docker/image-vs-user", Topic::Plain, "Dockerfile", dockerfile, edit(dockerfile, docker_rust),
       edit(dockerfile, docker_user), both(dockerfile, docker_rust, docker_user)},
      {"docker/copy-vs-user", Topic::Plain, "Dockerfile", dockerfile, edit(dockerfile, docker_cli),
       edit(dockerfile, docker_user), both(dockerfile, docker_cli, docker_user)},
      // Shell
      {"sh/function-renamed-vs-command-substitution", Topic::Conflict, "release.sh", script, edit(script, sh_version_renamed),
       edit(script, sh_tag_echo), {}},
      {"sh/function-renamed-vs-if-condition", Topic::Conflict, "release.sh", script, edit(script, sh_deps_renamed),
       edit(script, sh_deps_if), {}},
      {"sh/function-renamed-vs-and-list", Topic::Conflict, "release.sh", script, edit(script, sh_deps_renamed),
       edit(script, sh_deps_and), {}},
      {"sh/same-case-added-apart", Topic::Conflict, "release.sh", script, edit(script, sh_push_top),
       edit(script, sh_push_bottom), {}},
      {"sh/cases-added-apart", Topic::Plain, "release.sh", script, edit(script, sh_push_top), edit(script, sh_lint),
       both(script, sh_push_top, sh_lint)},
      {"sh/option-vs-new-case", Topic::Plain, "release.sh", script, edit(script, sh_pipefail), edit(script, sh_tag_echo),
       both(script, sh_pipefail, sh_tag_echo)},
      // CSS, INI, dotenv, changelog
      {"css/variable-renamed-vs-new-use", Topic::Conflict, "site.css", css, edit(css, css_renamed), edit(css, css_link), {}},
      {"css/variable-vs-property", Topic::Plain, "site.css", css, edit(css, css_radius), edit(css, css_card_radius),
       both(css, css_radius, css_card_radius)},
      {"ini/value-vs-key-in-other-section", Topic::Plain, "setup.cfg", ini, edit(ini, ini_exclude), edit(ini, ini_markers),
       both(ini, ini_exclude, ini_markers)},
      {"ini/same-key-added-apart", Topic::Conflict, "setup.cfg", ini, edit(ini, ini_ignore), edit(ini, ini_ignore_bottom), {}},
      {"env/variable-renamed-vs-new-reference", Topic::Conflict, ".env", dotenv, edit(dotenv, env_host_renamed),
       edit(dotenv, env_reader), {}},
      {"env/value-vs-new-variable", Topic::Plain, ".env", dotenv, edit(dotenv, env_port), edit(dotenv, env_reader),
       both(dotenv, env_port, env_reader)},
      {"txt/release-cut-vs-new-entry", Topic::Conflict, "CHANGELOG.md", changelog, edit(changelog, cl_release),
       edit(changelog, cl_entry), {}},
      {"txt/entry-vs-new-subsection", Topic::Kept, "CHANGELOG.md", changelog, edit(changelog, cl_entry),
       edit(changelog, cl_entry_fixed),
       {edit(changelog, {{"- Snapshots on demand.\n", "- Snapshots on demand.\n- Compaction.\n\n### Fixed\n\n- Crash on empty keys.\n"}})}},
      // Go
      {"go/embedded-lock-named-vs-new-method", Topic::Conflict, "store.go", go_store, edit(go_store, go_mutex_named),
       edit(go_store, go_set), {}},
      {"go/same-map-key-added-apart", Topic::Conflict, "store.go", go_store, edit(go_store, go_default_timeout_top),
       edit(go_store, go_default_timeout_end), {}},
      {"go/map-keys-added-apart", Topic::Plain, "store.go", go_store, edit(go_store, go_default_timeout_top),
       edit(go_store, go_default_retries), both(go_store, go_default_timeout_top, go_default_retries)},
      {"go/generic-method-added-twice", Topic::Conflict, "set.go", go_set_type, edit(go_set_type, go_has_t),
       edit(go_set_type, go_has_k), {}},
      {"go/generic-methods-added-apart", Topic::Plain, "set.go", go_set_type, edit(go_set_type, go_has_t),
       edit(go_set_type, go_remove), both(go_set_type, go_has_t, go_remove)},
      {"go/generic-functions-appended", Topic::Kept, "slices.go", go_generic, edit(go_generic, go_filter),
       edit(go_generic, go_reduce),
       either(go_generic, edit(go_generic, go_filter).substr(go_generic.size()), edit(go_generic, go_reduce).substr(go_generic.size()))},
      {"go/generic-body-vs-new-function", Topic::Plain, "slices.go", go_generic, edit(go_generic, go_map_cap),
       edit(go_generic, go_filter), both(go_generic, go_map_cap, go_filter)},
      // Rust
      {"rs/field-added-vs-self-literal", Topic::Conflict, "config.rs", rs_config, edit(rs_config, rs_timeout),
       edit(rs_config, rs_with_port), {}},
      {"rs/field-added-vs-method-not-building", Topic::Plain, "config.rs", rs_config, edit(rs_config, rs_timeout),
       edit(rs_config, rs_exists), both(rs_config, rs_timeout, rs_exists)},
      {"rs/field-added-vs-literal-in-trait-impl", Topic::Conflict, "config.rs", rs_config, edit(rs_config, rs_timeout),
       edit(rs_config, rs_default_bottom), {}},
      {"rs/use-tree-extended-by-both", Topic::Folding, "config.rs", rs_config, edit(rs_config, rs_use_path),
       edit(rs_config, rs_use_map),
       {edit(rs_config, {{"use std::{fs, io};", "use std::{collections::HashMap, fs, io, path::Path};"},
                         {"    pub fn load(", "    pub fn pairs(text: &str) -> HashMap<&str, &str> {\n        text.lines().filter_map(|l| l.split_once('=')).collect()\n    }\n\n    pub fn load("},
                         {"        fs::read_to_string(&self.path)\n    }\n", "        fs::read_to_string(&self.path)\n    }\n\n    pub fn dir(&self) -> Option<&Path> {\n        Path::new(&self.path).parent()\n    }\n"}})},
       true},
      {"rs/use-tree-name-dropped-vs-new-use", Topic::Conflict, "config.rs", rs_config, edit(rs_config, rs_io_dropped),
       edit(rs_config, rs_save), {}},
      {"rs/same-trait-impl-added-apart", Topic::Conflict, "config.rs", rs_config, edit(rs_config, rs_default_top),
       edit(rs_config, rs_default_bottom), {}},
      {"rs/required-trait-method-vs-new-impl", Topic::Conflict, "codec.rs", rs_trait, edit(rs_trait, rs_decode_required),
       edit(rs_trait, rs_upper), {}},
      {"rs/provided-trait-method-vs-new-impl", Topic::Plain, "codec.rs", rs_trait, edit(rs_trait, rs_name_default),
       edit(rs_trait, rs_upper), both(rs_trait, rs_name_default, rs_upper)},
      {"rs/variant-added-vs-new-match", Topic::Conflict, "level.rs", rs_enum, edit(rs_enum, rs_medium),
       edit(rs_enum, rs_label), {}},
      {"rs/variant-added-vs-new-function", Topic::Plain, "level.rs", rs_enum, edit(rs_enum, rs_medium),
       edit(rs_enum, rs_is_high), both(rs_enum, rs_medium, rs_is_high)},      // Round two.
      {"yaml/steps-added-apart-in-one-job", Topic::Plain, ".github/workflows/ci.yml", workflow, edit(workflow, wf_lint_step),
       edit(workflow, wf_cov), both(workflow, wf_lint_step, wf_cov)},
      {"yaml/same-step-name-in-two-jobs", Topic::Plain, ".github/workflows/ci.yml", workflow, edit(workflow, wf_lint_step),
       edit(workflow, wf_audit_step), both(workflow, wf_lint_step, wf_audit_step)},
      {"yaml/run-made-multiline-vs-step", Topic::Plain, ".github/workflows/ci.yml", workflow, edit(workflow, wf_run_multi),
       edit(workflow, wf_mypy), both(workflow, wf_run_multi, wf_mypy)},
      {"yaml/sidecar-vs-env-var", Topic::Plain, "deploy/web.yaml", deployment, edit(deployment, k8s_sidecar),
       edit(deployment, k8s_env_first), both(deployment, k8s_sidecar, k8s_env_first)},
      {"yaml/service-env-vs-new-alias", Topic::Plain, "compose.yaml", compose, edit(compose, compose_alias_use),
       edit(compose, compose_worker), both(compose, compose_alias_use, compose_worker)},
      {"toml/inline-table-changed-twice", Topic::Conflict, "Cargo.toml", cargo, edit(cargo, cargo_serde_bump),
       edit(cargo, cargo_serde_rc), {}},
      {"toml/binary-renamed-vs-binary-added", Topic::Plain, "Cargo.toml", cargo, edit(cargo, cargo_cli_renamed),
       edit(cargo, cargo_bin_bench), both(cargo, cargo_cli_renamed, cargo_bin_bench)},
      {"toml/tables-appended-by-both", Topic::Kept, "pyproject.toml", pyproject, edit(pyproject, py_scripts),
       edit(pyproject, py_pytest), both(pyproject, py_scripts, py_pytest)},
      {"json/options-appended-by-both", Topic::Kept, "tsconfig.json", tsconfig, edit(tsconfig, ts_strict),
       edit(tsconfig, ts_paths),
       {edit(tsconfig, {{"    \"outDir\": \"dist\"\n", "    \"outDir\": \"dist\",\n    \"strict\": true,\n    \"paths\": { \"@/*\": [\"src/*\"] }\n"}}),
        edit(tsconfig, {{"    \"outDir\": \"dist\"\n", "    \"outDir\": \"dist\",\n    \"paths\": { \"@/*\": [\"src/*\"] },\n    \"strict\": true\n"}})}},
      {"json/target-vs-include", Topic::Plain, "tsconfig.json", tsconfig, edit(tsconfig, ts_target),
       edit(tsconfig, ts_include_tests), both(tsconfig, ts_target, ts_include_tests)},
      {"md/table-rows-added-apart", Topic::Plain, "README.md", readme, edit(readme, md_row_first),
       edit(readme, md_row_log), both(readme, md_row_first, md_row_log)},
      {"md/table-column-vs-row-in-middle", Topic::Conflict, "README.md", readme, edit(readme, md_column_env),
       edit(readme, md_row_middle), {}},
      {"md/step-reworded-vs-step-appended", Topic::Plain, "README.md", readme, edit(readme, md_step_typo),
       edit(readme, md_step_test), both(readme, md_step_typo, md_step_test)},
      {"make/variable-vs-new-target-using-it", Topic::Plain, "Makefile", makefile, edit(makefile, make_ldflags),
       edit(makefile, make_static), both(makefile, make_ldflags, make_static)},
      {"make/prerequisites-added-to-one-line", Topic::Conflict, "Makefile", makefile, edit(makefile, make_all_docs),
       edit(makefile, make_all_man), {}},
      {"docker/workdir-vs-healthcheck", Topic::Plain, "Dockerfile", dockerfile, edit(dockerfile, docker_workdir),
       edit(dockerfile, docker_healthcheck), both(dockerfile, docker_workdir, docker_healthcheck)},
      {"sh/variable-renamed-vs-new-use", Topic::Conflict, "release.sh", release_sh, edit(release_sh, rel_app_renamed),
       edit(release_sh, rel_checksum), {}},
      {"sh/variable-renamed-vs-new-function", Topic::Plain, "release.sh", release_sh, edit(release_sh, rel_app_renamed),
       edit(release_sh, rel_clean), both(release_sh, rel_app_renamed, rel_clean)},
      {"sh/line-in-function-vs-new-function", Topic::Plain, "release.sh", release_sh, edit(release_sh, rel_vet),
       edit(release_sh, rel_clean), both(release_sh, rel_vet, rel_clean)},
      {"css/rules-of-one-selector-apart", Topic::Plain, "site.css", css, edit(css, css_badge_color),
       edit(css, css_badge_pad), both(css, css_badge_color, css_badge_pad)},
      {"css/same-property-in-two-new-rules", Topic::Conflict, "site.css", css, edit(css, css_badge_color),
       edit(css, css_badge_color2), {}},
      {"txt/release-cut-vs-entry-reworded", Topic::Plain, "CHANGELOG.md", changelog, edit(changelog, cl_release),
       edit(changelog, cl_typo), both(changelog, cl_release, cl_typo)},
      {"go/fields-added-to-two-structs", Topic::Plain, "types.go", go_types, edit(go_types, go_options_timeout),
       edit(go_types, go_stats_misses), both(go_types, go_options_timeout, go_stats_misses)},
      // Each side realigned the entry above its own as gofmt does: the
      // merge aligns all three to the widest key.
      {"go/map-entries-appended-by-both", Topic::Kept, "types.go", go_types, edit(go_types, go_code_missing),
       edit(go_types, go_code_denied),
       {edit(go_types, {{"\t\"ok\": 0,\n", "\t\"ok\":      0,\n\t\"missing\": 1,\n\t\"denied\":  2,\n"}}),
        edit(go_types, {{"\t\"ok\": 0,\n", "\t\"ok\":      0,\n\t\"denied\":  2,\n\t\"missing\": 1,\n"}})}},
      {"go/field-embedded-vs-new-method", Topic::Plain, "types.go", go_types, edit(go_types, go_embed_logger),
       edit(go_types, go_stats_method), both(go_types, go_embed_logger, go_stats_method)},
      {"rs/variant-added-vs-match-with-wildcard", Topic::Plain, "level.rs", rs_enum, edit(rs_enum, rs_medium),
       edit(rs_enum, rs_default_match), both(rs_enum, rs_medium, rs_default_match)},
      {"rs/derive-vs-variant", Topic::Plain, "level.rs", rs_enum, edit(rs_enum, rs_derive_eq), edit(rs_enum, rs_medium),
       both(rs_enum, rs_derive_eq, rs_medium)},
      {"rs/tests-appended-to-module", Topic::Kept, "math.rs", rs_tests, edit(rs_tests, rs_test_neg),
       edit(rs_tests, rs_test_zero), both(rs_tests, rs_test_neg, rs_test_zero)},
      {"rs/function-vs-test", Topic::Plain, "math.rs", rs_tests, edit(rs_tests, rs_sub), edit(rs_tests, rs_test_zero),
       both(rs_tests, rs_sub, rs_test_zero)},
      {"rs/field-added-vs-literal-with-rest", Topic::Plain, "config.rs", rs_config, edit(rs_config, rs_timeout),
       edit(rs_config, rs_rest_literal), both(rs_config, rs_timeout, rs_rest_literal)},
      {"go/import-dropped-vs-import-added", Topic::Kept, "paths.go", go_paths, edit(go_paths, go_join_dropped),
       edit(go_paths, go_upper_added),
       {edit(go_paths, {{"\t\"os\"\n\t\"path/filepath\"\n", "\t\"os\"\n\t\"strings\"\n"},
                        {"\nfunc Join(a, b string) string {\n\treturn filepath.Join(a, b)\n}\n", "\nfunc Upper(s string) string {\n\treturn strings.ToUpper(s)\n}\n"}})}},
      {"rs/use-name-dropped-vs-use-added", Topic::Folding, "config.rs", edit(rs_config, rs_path_dropped),
       rs_config, edit(edit(rs_config, rs_use_map), {{"fs, io};", "fs, io, path::Path};"}}),
       {edit(rs_config, {{"use std::{fs, io};", "use std::{collections::HashMap, fs, io};"},
                         {"    pub fn load(", "    pub fn pairs(text: &str) -> HashMap<&str, &str> {\n        text.lines().filter_map(|l| l.split_once('=')).collect()\n    }\n\n    pub fn load("}})},
       true},
      // Round three.
      {"yaml/same-list-entry-added-apart", Topic::Conflict, "compose.yaml", compose, edit(compose, compose_dep_first),
       edit(compose, compose_dep_last), {}},
      {"yaml/list-entries-added-apart", Topic::Plain, "compose.yaml", compose, edit(compose, compose_dep_first),
       edit(compose, compose_dep_queue),
       {edit(compose, {{"    depends_on:\n      - db\n", "    depends_on:\n      - cache\n      - db\n      - queue\n"}})}},
      {"docker/arg-renamed-vs-new-use", Topic::Conflict, "Dockerfile", edit(dockerfile, docker_arg),
       edit(edit(dockerfile, docker_arg), docker_arg_renamed), edit(edit(dockerfile, docker_arg), docker_arg_use), {}},
      {"sh/same-function-added-apart", Topic::Conflict, "release.sh", script, edit(script, sh_helper_top),
       edit(script, sh_helper_bottom), {}},
      {"md/same-item-added-apart", Topic::Conflict, "README.md", readme, edit(readme, md_feature_repl_top),
       edit(readme, md_feature_repl), {}},
      {"rs/trait-method-renamed-vs-new-impl", Topic::Conflict, "codec.rs", rs_trait, edit(rs_trait, rs_encode_renamed),
       edit(rs_trait, rs_upper), {}},
      // A function's result changed under a new call written for the old one.
      {"go/result-added-vs-new-call", Topic::Conflict, "kv.go", go_get, edit(go_get, go_get_error), edit(go_get, go_get_both), {}},
      {"rs/result-changed-vs-new-call", Topic::Conflict, "config.rs", edit(rs_config, rs_parse_result),
       edit(edit(rs_config, rs_parse_result), rs_port_of_result), edit(edit(rs_config, rs_parse_result), rs_port_of_use), {}},
      // Round four: like entries in different lists stay apart.
      {"yaml/same-env-name-in-two-containers", Topic::Plain, "deploy/web.yaml", deployment,
       edit(deployment, {{"              memory: 256Mi\n", "              memory: 256Mi\n        - name: worker\n          image: ghcr.io/acme/worker:1.4.0\n          env:\n            - name: PORT\n              value: \"9090\"\n"}}),
       edit(deployment, k8s_env_tz),
       both(deployment, {{"              memory: 256Mi\n", "              memory: 256Mi\n        - name: worker\n          image: ghcr.io/acme/worker:1.4.0\n          env:\n            - name: PORT\n              value: \"9090\"\n"}}, k8s_env_tz)},
      {"md/same-sub-item-under-two-items", Topic::Plain, "INSTALL.md", install_md,
       edit(install_md, {{"  - brew install kv\n", "  - brew install kv\n  - nix profile install kv\n"}}),
       edit(install_md, {{"  - apt install kv\n", "  - apt install kv\n  - nix profile install kv\n"}}),
       both(install_md, {{"  - brew install kv\n", "  - brew install kv\n  - nix profile install kv\n"}}, {{"  - apt install kv\n", "  - apt install kv\n  - nix profile install kv\n"}})},
      {"txt/same-entry-in-two-releases", Topic::Plain, "CHANGELOG.md", changelog,
       edit(changelog, {{"- Snapshots on demand.\n", "- Snapshots on demand.\n- Documentation.\n"}}),
       edit(changelog, {{"- Persistence.\n", "- Persistence.\n- Documentation.\n"}}),
       both(changelog, {{"- Snapshots on demand.\n", "- Snapshots on demand.\n- Documentation.\n"}}, {{"- Persistence.\n", "- Persistence.\n- Documentation.\n"}})},
      {"yaml/same-version-added-to-two-lists", Topic::Plain, ".github/workflows/ci.yml", workflow,
       edit(workflow, wf_py313), edit(workflow, {{"    branches: [main]\n", "    branches:\n      - main\n      - \"3.13\"\n"}}),
       both(workflow, wf_py313, {{"    branches: [main]\n", "    branches:\n      - main\n      - \"3.13\"\n"}})},
  };
}

}  // namespace

// The switch has no default branch, so that the compiler can warn when a topic is added to the
// enumeration without a name here.
const char* topic_name(Topic topic) {
  switch (topic) {
    case Topic::Plain:
      return "plain";
    case Topic::Kept:
      return "kept";
    case Topic::LineMerge:
      return "line-merge";
    case Topic::Fallback:
      return "fallback";
    case Topic::BodyLine:
      return "body-line";
    case Topic::Verifier:
      return "verifier";
    case Topic::Folding:
      return "folding";
    case Topic::Cleanup:
      return "cleanup";
    case Topic::Conflict:
      return "conflict";
  }
  // Reached only by a value that is none of the listed topics, such as a number cast to the type.
  return "?";
}

// Units a line merge can misplace, double under two spellings or leave
// calling what the other side took away.
std::vector<MergeScenario> units() {
  // The last line is app.start(), and the function that the other side appends ends with the same
  // line. A line comparison may match the wrong one of the two, and then the call to app.log added
  // behind the first would end up at the end of restart().
  const std::string setup = "def setup(app):\n    app.init()\n    app.start()\n";
  const std::string restart = "\n\ndef restart(app):\n    app.stop()\n    app.start()\n";
  const std::string shapes = t(R"--(
class Shape:
    def __init__(self, w, h):
        self.w = w
        self.h = h

    def area(self):
        return self.w * self.h
)--");
  // A method belongs to the class only as long as it follows directly in the class body. The other
  // side appends a top-level function at the same place, so the method has to come first, and the
  // scenario accepts that order alone.
  const std::string perimeter = "\n    def perimeter(self):\n        return 2 * (self.w + self.h)\n";
  const std::string unit_square = "\n\ndef unit_square():\n    return Shape(1, 1)\n";
  // The function and its one caller stand together, so a rename that changes both is complete. The
  // other side adds a second caller by the old name in a function of its own, which touches none
  // of the renamed lines.
  const std::string fetch = "def fetch(url):\n    return get(url)\n\n\ndef main():\n    print(fetch(\"a\"))\n";
  // legacy is not called in the base, so deleting it is right from that side's view. The other
  // side then adds the first call.
  const std::string legacy = "def legacy(x):\n    return x * 2\n\n\ndef compute(x):\n    return x + 1\n";
  const std::string go_setup = g(R"--(
package app

func Setup(a *App) {
    a.Init()
    a.Start()
}
)--");
  const std::string go_restart = g("\nfunc Restart(a *App) {\n    a.Stop()\n    a.Start()\n}\n");
  const std::string go_fetch = g(R"--(
package app

func fetch(url string) string {
    return get(url)
}

func Main() {
    println(fetch("a"))
}
)--");
  // The type has two blocks of its own methods, which Rust allows. A method name must still be
  // unique across both, so a check that looks at one block at a time would miss a reset() in each.
  const std::string rs_counter = t(R"--(
pub struct Counter {
    n: u32,
}

impl Counter {
    pub fn new() -> Self {
        Counter { n: 0 }
    }
}

impl Counter {
    pub fn get(&self) -> u32 {
        self.n
    }
}
)--");
  // Ends with the statement c[0] += 1, as restart does too. The statement added behind it must
  // stay in start; this is the same trap as in the Python and Go rows, with braces closing the
  // bodies.
  const std::string rs_start = "pub fn start(c: &mut [u32]) {\n    c[0] = 1;\n    c[0] += 1;\n}\n";
  const std::string rs_restart = "\npub fn restart(c: &mut [u32]) {\n    c[0] = 0;\n    c[0] += 1;\n}\n";
  const std::string js_api = "class Api {\n  list() {\n    return [];\n  }\n}\n\nmodule.exports = Api;\n";
  const std::string js_load = "function load() {\n  return 1;\n}\n";
  // The export lists load by its short form. One side adds save the same way, and the other writes
  // a method save() into the object. The two spellings define the same key.
  const std::string js_exports = "\nmodule.exports = {\n  load,\n};\n";
  const std::string js_save = "\nfunction save() {\n  return 2;\n}\n";
  // Each side adds its own assignment to module.exports, one between the functions and one at the
  // end. The second assignment replaces the first, so a merge with both would export b alone.
  const std::string js_two = "function a() {\n  return 1;\n}\n\nfunction b() {\n  return 2;\n}\n";
  const std::string ts_fetch =
      "export function fetchAll(url: string) {\n  return get(url);\n}\n\nexport function main() {\n  return "
      "fetchAll(\"x\");\n}\n";
  const std::string ts_queue =
      "export class Queue {\n  items: number[] = [];\n\n  push(n: number): void {\n    this.items.push(n);\n  }\n}\n";
  const std::string go_calc =
      g("package calc\n\nfunc legacy(x int) int {\n    return x * 2\n}\n\nfunc Compute(x int) int {\n    return x + 1\n}\n");
  // For the rows with an added body line, the order of the accepted text is fixed: first the line
  // that continues the old block, then the new unit. The rows with a rename or a removal have no
  // accepted text, because no choice of lines makes the other side's new call valid.
  return {
      {"py/body-line-vs-function-after", Topic::BodyLine, "app.py", setup, setup + "    app.log(\"ready\")\n",
       setup + restart, {setup + "    app.log(\"ready\")\n" + restart}},
      {"py/method-vs-function-after-class", Topic::BodyLine, "shapes.py", shapes, shapes + perimeter,
       shapes + unit_square, {shapes + perimeter + unit_square}},
      {"py/rename-vs-new-call", Topic::Conflict, "net.py", fetch,
       "def download(url):\n    return get(url)\n\n\ndef main():\n    print(download(\"a\"))\n",
       fetch + "\n\ndef refresh():\n    return fetch(\"b\")\n", {}},
      {"py/remove-vs-new-call", Topic::Conflict, "calc.py", legacy, "def compute(x):\n    return x + 1\n",
       legacy + "\n\ndef both(x):\n    return legacy(compute(x))\n", {}},
      {"go/body-line-vs-func-after", Topic::BodyLine, "app.go", go_setup,
       go_setup.substr(0, go_setup.size() - 2) + "\ta.Log(\"ready\")\n}\n", go_setup + go_restart,
       {go_setup.substr(0, go_setup.size() - 2) + "\ta.Log(\"ready\")\n}\n" + go_restart}},
      {"go/rename-vs-new-call", Topic::Conflict, "net.go", go_fetch,
       g(R"--(
package app

func download(url string) string {
    return get(url)
}

func Main() {
    println(download("a"))
}
)--"),
       go_fetch + g("\nfunc Refresh() string {\n    return fetch(\"b\")\n}\n"), {}},
      {"rs/body-line-vs-fn-after", Topic::BodyLine, "start.rs", rs_start,
       "pub fn start(c: &mut [u32]) {\n    c[0] = 1;\n    c[0] += 1;\n    c[0] *= 2;\n}\n", rs_start + rs_restart,
       {"pub fn start(c: &mut [u32]) {\n    c[0] = 1;\n    c[0] += 1;\n    c[0] *= 2;\n}\n" + rs_restart}},
      // One method added to each of a type's two inherent impl blocks.
      {"rs/method-in-two-impl-blocks", Topic::Conflict, "counter.rs", rs_counter,
       [&] {
         // Left side: reset() goes into the first block, behind new().
         std::string s = rs_counter;
         // The searched text is 31 characters long: 24 and a newline for the literal, 5 and a
         // newline for the brace. Adding 31 gives the position right behind the method. The text
         // must be present in rs_counter, because the sum hides the npos that a failed search
         // returns.
         s.insert(s.find("        Counter { n: 0 }\n    }\n") + 31, "\n    pub fn reset(&mut self) {\n        self.n = 0;\n    }\n");
         return s;
       }(),
       [&] {
         // Right side: reset() goes into the second block, behind get(), with another body.
         std::string s = rs_counter;
         // Here the text is 8 + 6 + 1 + 5 + 1 = 21 characters long, and the insertion goes between
         // the end of get() and the closing brace of the block.
         s.insert(s.find("        self.n\n    }\n") + 21, "\n    pub fn reset(&mut self) {\n        self.n = Default::default();\n    }\n");
         return s;
       }(),
       {}},
      {"js/quoted-and-plain-method", Topic::Conflict, "api.js", js_api,
       "class Api {\n  'remove'(id) {\n    return id;\n  }\n\n  list() {\n    return [];\n  }\n}\n\nmodule.exports = Api;\n",
       "class Api {\n  list() {\n    return [];\n  }\n\n  remove(id) {\n    return null;\n  }\n}\n\nmodule.exports = Api;\n",
       {}},
      {"js/shorthand-and-method", Topic::Conflict, "store.js", js_load + js_exports,
       js_load + js_save + "\nmodule.exports = {\n  load,\n  save,\n};\n",
       js_load + "\nmodule.exports = {\n  save() {\n    return 3;\n  },\n  load,\n};\n", {}},
      {"js/module-exports-twice", Topic::Conflict, "ab.js", js_two,
       "function a() {\n  return 1;\n}\n\nmodule.exports = { a };\n\nfunction b() {\n  return 2;\n}\n",
       js_two + "\nmodule.exports = { b };\n", {}},
      {"ts/method-vs-function-after-class", Topic::BodyLine, "queue.ts", ts_queue,
       ts_queue.substr(0, ts_queue.size() - 2) + "\n  size(): number {\n    return this.items.length;\n  }\n}\n",
       ts_queue + "\nexport function empty(): Queue {\n  return new Queue();\n}\n",
       {ts_queue.substr(0, ts_queue.size() - 2) + "\n  size(): number {\n    return this.items.length;\n  }\n}\n" +
        "\nexport function empty(): Queue {\n  return new Queue();\n}\n"}},
      {"go/remove-vs-new-call", Topic::Conflict, "calc.go", go_calc,
       g("package calc\n\nfunc Compute(x int) int {\n    return x + 1\n}\n"),
       go_calc + g("\nfunc Both(x int) int {\n    return legacy(Compute(x))\n}\n"), {}},
      {"ts/rename-vs-new-call", Topic::Conflict, "net.ts", ts_fetch,
       "export function download(url: string) {\n  return get(url);\n}\n\nexport function main() {\n  return "
       "download(\"x\");\n}\n",
       ts_fetch + "\nexport function refresh() {\n  return fetchAll(\"y\");\n}\n", {}},
  };
}

// Everyday edits of shapes the other scenarios leave out, each a class of
// merge once reported clean and wrong: a binding one side drops and the
// other's new code uses, two arms or handlers where order or uniqueness
// decides, a member written twice in an object literal, and two insertions
// at one place where only one order keeps each in its block.
std::vector<MergeScenario> everyday() {
  // os is imported but not used in the base, so removing the import is a proper clean-up. The
  // function cwd() on the other side is its first use. Neither side is wrong by itself, and the
  // lines do not touch.
  const std::string py_os = "import os\nimport sys\n\n\ndef argv():\n    return sys.argv\n";
  // os has one use here, and the side that drops the import also drops that call, as Go requires.
  // The other side keeps both and adds another use.
  const std::string go_os = g("package m\n\nimport (\n    \"fmt\"\n    \"os\"\n)\n\nfunc A() {\n    fmt.Println(1)\n    os.Exit(0)\n}\n");
  const std::string js_ab =
      "import { parse, format } from './x.js';\n\nexport function f(v) {\n  return format(parse(v));\n}\n";
  // fmt is imported without being used. The other side's function names it in its signature and in
  // its result type, and not only in its body, so both have to be searched for uses.
  const std::string rs_fmt = "use std::collections::HashMap;\nuse std::fmt;\n\npub fn a() -> HashMap<i32, i32> {\n    HashMap::new()\n}\n";
  // The object literal is left open after its first method, and each row closes it with "};\n".
  // The sides add run in two spellings: as a short property and as a method.
  const std::string js_api = "const api = {\n  a() {\n    return 1;\n  },\n";
  // The field has one reader in the base. The side that renames it changes both places, and the
  // other side adds a second reader by the old name.
  const std::string rs_count = "pub struct S {\n    pub count: u32,\n}\n\npub fn a(s: &S) -> u32 {\n    s.count\n}\n";
  // Ends within the inner function. One side goes on there with eight spaces, the other goes on in
  // the outer function with four. The deeper line must come first: after `return inner` it would
  // be badly indented, so one order alone is accepted.
  const std::string py_outer = "def outer():\n    def inner():\n        a = 1\n";
  // Where both sides add a branch, an arm or a handler at one place, the order decides which one
  // is taken. A test for x > 50 before one for x > 80 makes the second unreachable, and a handler
  // for Exception before one for ValueError does the same. The rows at the end show additions at
  // one place that have exactly one right order.
  return {
      {"py/import-dropped-vs-new-use", Topic::Conflict, "cli.py", py_os, "import sys\n\n\ndef argv():\n    return sys.argv\n",
       py_os + "\n\ndef cwd():\n    return os.getcwd()\n", {}},
      {"go/import-dropped-vs-new-use", Topic::Conflict, "m.go", go_os,
       g("package m\n\nimport (\n    \"fmt\"\n)\n\nfunc A() {\n    fmt.Println(1)\n}\n"),
       go_os + g("\nfunc B() {\n    os.Exit(1)\n}\n"), {}},
      {"js/import-dropped-vs-new-use", Topic::Conflict, "f.js", js_ab,
       "import { parse } from './x.js';\n\nexport function f(v) {\n  return parse(v);\n}\n",
       js_ab + "\nexport function g(v) {\n  return format(v);\n}\n", {}},
      {"rs/use-dropped-vs-new-use", Topic::Conflict, "lib.rs", rs_fmt,
       "use std::collections::HashMap;\n\npub fn a() -> HashMap<i32, i32> {\n    HashMap::new()\n}\n",
       rs_fmt + "\npub fn b(f: &mut fmt::Formatter) -> fmt::Result {\n    write!(f, \"b\")\n}\n", {}},
      {"py/constant-renamed-vs-new-use", Topic::Conflict, "t.py", "TIMEOUT = 5\n\n\ndef a():\n    return TIMEOUT\n",
       "TIMEOUT_S = 5\n\n\ndef a():\n    return TIMEOUT_S\n",
       "TIMEOUT = 5\n\n\ndef a():\n    return TIMEOUT\n\n\ndef b():\n    return TIMEOUT * 2\n", {}},
      {"rs/field-renamed-vs-new-use", Topic::Conflict, "s.rs", rs_count,
       "pub struct S {\n    pub total: u32,\n}\n\npub fn a(s: &S) -> u32 {\n    s.total\n}\n",
       rs_count + "\npub fn b(s: &S) -> u32 {\n    s.count + 1\n}\n", {}},
      // One key each side adds far apart in one object, mapping or table.
      {"json/same-key-added-apart", Topic::Conflict, "c.json", "{\n  \"a\": 1,\n  \"b\": 2\n}\n",
       "{\n  \"x\": 1,\n  \"a\": 1,\n  \"b\": 2\n}\n", "{\n  \"a\": 1,\n  \"b\": 2,\n  \"x\": 2\n}\n", {}},
      {"yaml/same-key-added-apart", Topic::Conflict, "c.yaml", "a: 1\nb: 2\nc: 3\n", "x: 1\na: 1\nb: 2\nc: 3\n",
       "a: 1\nb: 2\nc: 3\nx: 2\n", {}},
      {"toml/same-table-added-apart", Topic::Conflict, "c.toml", "[a]\nx = 1\n\n[b]\ny = 2\n",
       "[z]\nq = 1\n\n[a]\nx = 1\n\n[b]\ny = 2\n", "[a]\nx = 1\n\n[b]\ny = 2\n\n[z]\nq = 2\n", {}},
      {"js/object-literal-shorthand-and-method", Topic::Conflict, "api.js", js_api + "};\n",
       js_api + "  run,\n};\n", js_api + "  run() {\n    return 2;\n  },\n};\n", {}},
      {"rs/same-match-arm-both", Topic::Conflict, "k.rs",
       "fn k(c: i32) -> i32 {\n    match c {\n        1 => 1,\n        _ => 0,\n    }\n}\n",
       "fn k(c: i32) -> i32 {\n    match c {\n        1 => 1,\n        2 => 2,\n        _ => 0,\n    }\n}\n",
       "fn k(c: i32) -> i32 {\n    match c {\n        1 => 1,\n        2 => 22,\n        _ => 0,\n    }\n}\n", {}},
      {"go/same-interface-method-both", Topic::Conflict, "store.go",
       g("package m\n\ntype Store interface {\n    Get(k string) string\n}\n"),
       g("package m\n\ntype Store interface {\n    Get(k string) string\n    Put(k, v string)\n}\n"),
       g("package m\n\ntype Store interface {\n    Get(k string) string\n    Put(k string, v []byte)\n}\n"), {}},
      {"js/else-if-both", Topic::Conflict, "grade.js",
       "function grade(x) {\n  if (x > 90) {\n    return 'A';\n  }\n  return 'F';\n}\n",
       "function grade(x) {\n  if (x > 90) {\n    return 'A';\n  } else if (x > 50) {\n    return 'C';\n  }\n  return 'F';\n}\n",
       "function grade(x) {\n  if (x > 90) {\n    return 'A';\n  } else if (x > 80) {\n    return 'B';\n  }\n  return 'F';\n}\n",
       {}},
      {"py/elif-both", Topic::Conflict, "grade.py", "def grade(x):\n    if x > 90:\n        return 'A'\n    return 'F'\n",
       "def grade(x):\n    if x > 90:\n        return 'A'\n    elif x > 50:\n        return 'C'\n    return 'F'\n",
       "def grade(x):\n    if x > 90:\n        return 'A'\n    elif x > 80:\n        return 'B'\n    return 'F'\n", {}},
      {"py/except-both", Topic::Conflict, "load.py",
       "def load(p):\n    try:\n        return read(p)\n    except OSError:\n        return None\n",
       "def load(p):\n    try:\n        return read(p)\n    except OSError:\n        return None\n    except Exception:\n        return 0\n",
       "def load(p):\n    try:\n        return read(p)\n    except OSError:\n        return None\n    except ValueError:\n        return 1\n",
       {}},
      {"py/return-both", Topic::Conflict, "f.py", "def f(x):\n    y = x * 2\n", "def f(x):\n    y = x * 2\n    return y\n",
       "def f(x):\n    y = x * 2\n    return y + 1\n", {}},
      // Whether the appended call belongs inside the new try or after it
      // is the person's call; written as the base had it, the wrap is lost.
      {"py/wrap-in-try-vs-append", Topic::Conflict, "f.py", "def f():\n    a()\n    b()\n",
       "def f():\n    try:\n        a()\n        b()\n    except E:\n        pass\n", "def f():\n    a()\n    b()\n    c()\n", {}},
      {"py/inner-and-outer-body-appended", Topic::Kept, "outer.py", py_outer, py_outer + "        b = 2\n",
       py_outer + "    return inner\n", {py_outer + "        b = 2\n    return inner\n"}},
      {"toml/key-and-new-table-appended", Topic::Kept, "c.toml", "[a]\nx = 1\n\n[b]\ny = 2\n",
       "[a]\nx = 1\n\n[b]\ny = 2\nz = 3\n", "[a]\nx = 1\n\n[b]\ny = 2\n\n[c]\nw = 4\n",
       {"[a]\nx = 1\n\n[b]\ny = 2\nz = 3\n\n[c]\nw = 4\n"}},
      {"toml/key-and-array-table-appended", Topic::Kept, "Cargo.toml", "[[bin]]\nname = \"a\"\n",
       "[[bin]]\nname = \"a\"\npath = \"src/a.rs\"\n", "[[bin]]\nname = \"a\"\n\n[[bin]]\nname = \"b\"\n",
       {"[[bin]]\nname = \"a\"\npath = \"src/a.rs\"\n\n[[bin]]\nname = \"b\"\n"}},
      {"md/item-and-new-section-appended", Topic::Kept, "README.md", "# T\n\n## Use\n\n- run\n",
       "# T\n\n## Use\n\n- run\n- stop\n", "# T\n\n## Use\n\n- run\n\n## License\n\nMIT\n",
       {"# T\n\n## Use\n\n- run\n- stop\n\n## License\n\nMIT\n"}},
  };
}

// Each side appends a new unit at the end of one enclosing block: a careful
// person puts one after the other.
std::vector<MergeScenario> appended_members() {
  // The module is left open so that a test can be placed at its end. The rows close it with a
  // single brace, which has to stay behind both added tests.
  const std::string rs_head = t(R"--(
pub fn add(a: u32, b: u32) -> u32 {
    a + b
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn adds() {
        assert_eq!(add(1, 2), 3);
    }
)--");
  const std::string rs_zero = "\n    #[test]\n    fn adds_zero() {\n        assert_eq!(add(0, 2), 2);\n    }\n";
  const std::string rs_big = "\n    #[test]\n    fn adds_big() {\n        assert_eq!(add(40, 2), 42);\n    }\n";
  // Has the same name as the other test but swaps the arguments of the call. Comparing whole texts
  // would take the two for different tests, yet a module cannot hold two functions of one name.
  const std::string rs_zero_other = "\n    #[test]\n    fn adds_zero() {\n        assert_eq!(add(2, 0), 2);\n    }\n";
  // Cut before the closing brace of the impl block. The two methods have different names and may
  // come in either order, as long as both stay inside the block.
  const std::string impl_head = t(R"--(
pub struct Counter {
    n: u32,
}

impl Counter {
    pub fn new() -> Self {
        Counter { n: 0 }
    }
)--");
  const std::string impl_get = "\n    pub fn get(&self) -> u32 {\n        self.n\n    }\n";
  const std::string impl_reset = "\n    pub fn reset(&mut self) {\n        self.n = 0;\n    }\n";
  const std::string py_head = "class Shape:\n    def __init__(self, w):\n        self.w = w\n";
  const std::string py_area = "\n    def area(self):\n        return self.w * self.w\n";
  const std::string py_perimeter = "\n    def perimeter(self):\n        return 4 * self.w\n";
  // The class is followed by a function that builds it, so the methods are added in the middle of
  // the file and not at its end. The two blank lines in front belong to this text and stay the
  // same in all versions.
  const std::string py_tail = "\n\ndef square(w):\n    return Shape(w)\n";
  const std::string ts_head =
      "export class Queue {\n  items: number[] = [];\n\n  push(n: number): void {\n    this.items.push(n);\n  }\n";
  const std::string ts_size = "\n  size(): number {\n    return this.items.length;\n  }\n";
  const std::string ts_clear = "\n  clear(): void {\n    this.items = [];\n  }\n";
  const std::string js_head = "module.exports = {\n  load() {\n    return 1;\n  },\n";
  const std::string js_save = "\n  save() {\n    return 2;\n  },\n";
  const std::string js_drop = "\n  drop() {\n    return 3;\n  },\n";
  // The map literal is left open behind an entry that ends with a comma. Go requires that comma
  // when the closing brace stands on its own line, so each added entry must end with one too,
  // whichever comes last.
  const std::string go_head = g(R"--(
package shop

type Cart struct {
    items []string
}

func (c *Cart) Add(item string) {
    c.items = append(c.items, item)
}

var handlers = map[string]func(*Cart){
    "clear": func(c *Cart) { c.items = nil },
)--");
  const std::string go_len = g("    \"len\": func(c *Cart) { println(len(c.items)) },\n");
  const std::string go_first = g("    \"first\": func(c *Cart) { println(c.items[0]) },\n");
  // All rows but the last differ only in the language and the kind of block. They are kept apart
  // because each language closes its blocks in its own way, and a merge that places the second
  // unit after the closing line would fail in just some of them.
  return {
      {"rs/methods-appended-to-impl", Topic::Kept, "counter.rs", impl_head + "}\n", impl_head + impl_get + "}\n",
       impl_head + impl_reset + "}\n", either(impl_head, impl_get, impl_reset, "}\n")},
      {"py/methods-appended-to-class", Topic::Kept, "shapes.py", py_head + py_tail, py_head + py_area + py_tail,
       py_head + py_perimeter + py_tail, either(py_head, py_area, py_perimeter, py_tail)},
      {"ts/methods-appended-to-class", Topic::Kept, "queue.ts", ts_head + "}\n", ts_head + ts_size + "}\n",
       ts_head + ts_clear + "}\n", either(ts_head, ts_size, ts_clear, "}\n")},
      {"js/methods-appended-to-object", Topic::Kept, "api.js", js_head + "};\n", js_head + js_save + "};\n",
       js_head + js_drop + "};\n", either(js_head, js_save, js_drop, "};\n")},
      {"go/entries-appended-to-map", Topic::Kept, "shop.go", go_head + "}\n", go_head + go_len + "}\n",
       go_head + go_first + "}\n", either(go_head, go_len, go_first, "}\n")},
      // One test name appended twice, with two bodies: a person picks one.
      {"rs/same-test-appended-to-mod", Topic::Conflict, "lib.rs", rs_head + "}\n", rs_head + rs_zero + "}\n",
       rs_head + rs_zero_other + "}\n", {}},
  };
}

// Parallel edits whose line merge is clean, or whose conflict a resolver
// joins, and wrong: each names what the checks must see.
std::vector<MergeScenario> renamed_and_rewritten() {
  // The block under the condition has two statements with a comment between them. Each deletion
  // alone leaves one statement. Both together leave the comment, and Python does not accept a
  // block without a statement.
  const std::string report = t(R"--(
def report(state, debug):
    total = sum(state)
    if debug:
        log(state)
        # the trace is noisy
        trace(state)
    return total
)--");
  // There is one blank line between the import and the comment, and the comment stands directly
  // above the function. A clean-up that wants two blank lines before a definition has to put them
  // above the comment. The scenario accepts one or two there, but no gap below the comment.
  const std::string heads = "import os\n\n# Reads the file.\ndef load(p):\n    return open(p).read()\n";
  const std::string save = "\n\n# Writes the file.\ndef save(p, d):\n    open(p, \"w\").write(d)\n";
  // The constant has a name of one letter, which a check might leave out to avoid false alarms.
  // The other side's new use of N must be noticed all the same.
  const std::string grid = t(R"--(
N = 8


def cells():
    return range(N * N)


def name():
    return "grid"
)--");
  // The same file with the constant renamed at its definition and in both of its uses. It is also
  // the base of the accepted text in the row where the new function has a parameter called N;
  // there the letter refers to the parameter and not to the renamed constant.
  const std::string sized = t(R"--(
SIZE = 8


def cells():
    return range(SIZE * SIZE)


def name():
    return "grid"
)--");
  // The import gives the function a one-letter name. Dropping it is complete with the change in
  // area(), and the other side's perimeter() still calls s.
  const std::string scaled = t(R"--(
from helpers import scale as s


def area(r):
    return s(r * r)


def name():
    return "area"
)--");
  const std::string unscaled = t(R"--(
def area(r):
    return r * r


def name():
    return "area"
)--");
  // Used for two renames. For the field, `count` is replaced throughout; the class name is spelled
  // with a capital letter and is therefore not touched. For the method, its definition alone
  // changes, since the file has no caller.
  const std::string counter = t(R"--(
class Counter:
    def __init__(self):
        self.count = 0

    def add(self):
        self.count += 1

    def __repr__(self):
        return "Counter()"
)--");
  // The class is left open behind its last method. The row about a new method adds it before the
  // closing brace, and the row about a subclass closes the class first and writes the new class
  // behind it.
  const std::string queue = t(R"--(
class Queue {
  constructor() {
    this.items = [];
  }

  push(x) {
    this.items.push(x);
  }

  toString() {
    return 'Queue';
  }
)--");
  const std::string add = "def add(items, name, qty):\n    items[name] = items.get(name, 0) + qty\n    return items[name]\n";
  // Python takes a string for the docstring only when it is the first statement of the body. The
  // guard may go anywhere before the assignment, so a merge of the two has one right order.
  const std::string doc = "    \"\"\"Adds qty of name.\"\"\"\n";
  const std::string guard = "    if qty < 0:\n        raise ValueError(qty)\n";
  const auto after_header = [&](const std::string& body) {
    // Writes the function with `body` between its header and its old statements. An empty body
    // would give the same text as `add`, so base, sides and accepted merge differ in nothing but
    // the inserted lines.
    return "def add(items, name, qty):\n" + body + "    items[name] = items.get(name, 0) + qty\n    return items[name]\n";
  };
  // Both sides rewrite the one statement of this function. One of them also appends a function,
  // and that addition must not lead the merge to settle the statement by picking a side.
  const std::string clamp = "def clamp(x, lo, hi):\n    return max(lo, min(x, hi))\n";
  // The call and the handling of its result are in one line. The sides change different parts of
  // that line, so it looks as if both could be kept, but the line is one statement and the
  // scenario wants it escalated.
  const std::string fetch_json = "function fetchJson(url, opts) {\n  return fetch(url, opts).then((r) => r.json());\n}\n";
  // The parameter path is used once, when the file is opened. The side that renames it changes
  // both places, and the other side adds an error message that reads it after the loop.
  const std::string read_rows = t(R"--(
def read_rows(path):
    rows = []
    with open(path) as handle:
        for row in handle:
            rows.append(row)
    return rows
)--");
  // opts is a local constant that is read in the loop's condition. The other side reads it in a
  // new line deep inside the catch block, so a check has to follow the name through the nested
  // blocks of the function.
  const std::string request = t(R"--(
function request(url, options) {
  const opts = withDefaults(options);
  for (let i = 0; i < opts.retries; i++) {
    try {
      return fetch(url);
    } catch (err) {
      report(err);
    }
  }
  return null;
}
)--");
  // Replaces every occurrence and goes on searching behind the inserted text. This matters when
  // the new text contains the old one: "import os\n" becomes "import os\nimport sys\n", and a
  // search from the same position would find it again without end. An empty `to` deletes the text.
  // `from` must not be empty, since an empty text is found at every position. If nothing is found,
  // the text comes back unchanged.
  const auto swap_all = [](std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  };
  // In most rows the two sides touch different lines, so a line merge reports success. What is
  // wrong with the result can be seen only from names: one that is gone but still used, or one
  // that now means something else. The row with the parameter called N is the counterpart in which
  // the same letter does no harm.
  return {
      // Each side deletes one line of a block; together they leave it no
      // statement, only a comment.
      {"py/block-emptied-by-both-deletes", Topic::Conflict, "report.py", report,
       swap_all(report, "        log(state)\n", ""), swap_all(report, "        trace(state)\n", ""), {}},
      // The blank lines before a definition go above the comment that heads it.
      {"py/comment-heading-a-definition-stays-on-it", Topic::Cleanup, "files.py", heads,
       swap_all(heads, "import os\n", "import os\nimport sys\n"), heads + save,
       {"import os\nimport sys\n\n# Reads the file.\ndef load(p):\n    return open(p).read()\n" + save,
        "import os\nimport sys\n\n\n# Reads the file.\ndef load(p):\n    return open(p).read()\n" + save}},
      {"py/one-letter-constant-renamed-vs-new-use", Topic::Conflict, "grid.py", grid, sized,
       grid + "\n\ndef edge(i):\n    return i == N - 1\n", {}},
      {"py/one-letter-import-dropped-vs-new-use", Topic::Conflict, "area.py", scaled, unscaled,
       scaled + "\n\ndef perimeter(r):\n    return s(2 * r)\n", {}},
      {"py/one-letter-name-the-new-code-binds", Topic::Plain, "grid.py", grid, sized,
       grid + "\n\ndef pairs(rows, N=2):\n    return [v * N for v in rows]\n",
       {sized + "\n\ndef pairs(rows, N=2):\n    return [v * N for v in rows]\n"}},
      {"py/attribute-renamed-vs-new-method", Topic::Conflict, "counter.py", counter, swap_all(counter, "count", "total"),
       counter + "\n    def double(self):\n        self.count *= 2\n", {}},
      {"js/attribute-renamed-vs-new-method", Topic::Conflict, "queue.js", queue + "}\n",
       swap_all(queue, "this.items", "this.entries") + "}\n", queue + "\n  pop() {\n    return this.items.shift();\n  }\n}\n",
       {}},
      // A docstring and a guard added at the head of one body: the
      // docstring stays first or it is no docstring.
      {"py/docstring-and-guard-added-at-one-place", Topic::Kept, "stock.py", add, after_header(doc),
       after_header(guard), {after_header(doc + guard)}},
      // Both sides rewrite one statement; one also appends a function.
      {"py/return-rewritten-both-and-function-appended", Topic::Conflict, "clamp.py", clamp,
       "def clamp(x, lo, hi):\n    return max(lo, min(x, hi)) if lo <= hi else x\n",
       "def clamp(x, lo, hi):\n    return min(hi, max(x, lo))\n\n\ndef sign(x):\n    return (x > 0) - (x < 0)\n", {}},
      {"js/call-rewritten-both-and-function-appended", Topic::Conflict, "fetch.js", fetch_json,
       swap_all(fetch_json, "fetch(url, opts)", "fetch(url, { ...opts, cache: 'no-store' })"),
       swap_all(fetch_json, "then((r) => r.json())", "then((r) => (r.ok ? r.json() : null))") +
           "\nfunction fetchText(url) {\n  return fetch(url).then((r) => r.text());\n}\n",
       {}},
      // A subclass's new method overrides one the other side renames.
      {"py/method-renamed-vs-new-override", Topic::Conflict, "export.py", counter,
       swap_all(counter, "def add(self)", "def increment(self)"),
       counter + "\n\nclass Twice(Counter):\n    def add(self):\n        self.count += 2\n", {}},
      {"js/method-renamed-vs-new-override", Topic::Conflict, "queue.js", queue + "}\n",
       swap_all(queue, "  push(x) {", "  enqueue(x) {") + "}\n",
       queue + "}\n\nclass Capped extends Queue {\n  push(x) {\n    this.items.push(x);\n  }\n}\n", {}},
      {"py/inner-function-renamed-vs-new-call", Topic::Conflict, "render.py",
       "def write(rows, out):\n    def line(row):\n        return \",\".join(row)\n\n    head = rows[0]\n"
       "    out.write(line(head))\n    return len(rows)\n",
       "def write(rows, out):\n    def render(row):\n        return \",\".join(row)\n\n    head = rows[0]\n"
       "    out.write(render(head))\n    return len(rows)\n",
       "def write(rows, out):\n    def line(row):\n        return \",\".join(row)\n\n    print(line(rows[-1]))\n"
       "    head = rows[0]\n    out.write(line(head))\n    return len(rows)\n",
       {}},
      // Members declared by a type alone: reached as members all the same.
      {"py/dataclass-field-renamed-vs-new-use", Topic::Conflict, "item.py",
       "@dataclass\nclass Item:\n    name: str\n    qty: int = 0\n\n\ndef version():\n    return 1\n",
       "@dataclass\nclass Item:\n    title: str\n    qty: int = 0\n\n\ndef version():\n    return 1\n",
       "@dataclass\nclass Item:\n    name: str\n    qty: int = 0\n\n\ndef version():\n    return 1\n\n\n"
       "def names(items):\n    return [i.name for i in items]\n",
       {}},
      {"ts/interface-field-renamed-vs-new-use", Topic::Conflict, "job.ts",
       "export interface Job {\n  id: string;\n}\n\nexport function version(): number {\n  return 1;\n}\n",
       "export interface Job {\n  key: string;\n}\n\nexport function version(): number {\n  return 1;\n}\n",
       "export interface Job {\n  id: string;\n}\n\nexport function version(): number {\n  return 1;\n}\n\n"
       "export function same(a: Job, b: Job): boolean {\n  return a.id === b.id;\n}\n",
       {}},
      {"ts/enum-member-renamed-vs-new-use", Topic::Conflict, "level.ts",
       "export enum Level {\n  Low,\n  High,\n}\n\nexport function version(): number {\n  return 1;\n}\n",
       "export enum Level {\n  Low,\n  Urgent,\n}\n\nexport function version(): number {\n  return 1;\n}\n",
       "export enum Level {\n  Low,\n  High,\n}\n\nexport function version(): number {\n  return 1;\n}\n\n"
       "export function top(): Level {\n  return Level.High;\n}\n",
       {}},
      // One side renames a parameter or local throughout its function; the
      // other side's new line in it uses the old name.
      {"py/parameter-renamed-vs-new-use", Topic::Conflict, "rows.py", read_rows, swap_all(read_rows, "path", "filename"),
       swap_all(read_rows, "            rows.append(row)\n",
                "            rows.append(row)\n    if not rows:\n        raise ValueError(path)\n"),
       {}},
      {"js/local-renamed-vs-new-use", Topic::Conflict, "request.js", request, swap_all(request, "opts", "config"),
       swap_all(request, "      report(err);\n", "      report(err);\n      if (opts.verbose) console.warn(err);\n"), {}},
  };
}

// Everyday parallel edits of code, settings and build files: a realistic
// file, two agents' plausible changes to it, and what a careful person
// makes of them.
std::vector<MergeScenario> parallel_edits() {
  // Each case of the switch is a pair of lines. A case added at the top and one added before the
  // default are separated by the three old ones. Go refuses a switch with the same constant string
  // twice, so a timeout case from both sides cannot stand.
  const std::string go_status = t(R"--(
package http

import "net/http"

// status maps an error kind to an HTTP status.
func status(kind string) int {
	switch kind {
	case "missing":
		return http.StatusNotFound
	case "denied":
		return http.StatusForbidden
	case "invalid":
		return http.StatusBadRequest
	default:
		return http.StatusInternalServerError
	}
}
)--");
  // A variant needs two lines, one in the enum and one in the match. Each side of the scenario
  // adds Timeout in both places, one with a value and one without, so the merged enum would
  // declare the name twice.
  const std::string rs_error = t(R"--(
/// What went wrong.
#[derive(Debug)]
pub enum Error {
    NotFound,
    Denied,
    Invalid(String),
}

impl Error {
    pub fn code(&self) -> u16 {
        match self {
            Error::NotFound => 404,
            Error::Denied => 403,
            Error::Invalid(_) => 400,
        }
    }
}
)--");
  // The server is built in one place, by a literal that lists both fields. The rows change the
  // fields on one side and add a second literal on the other.
  const std::string rs_server = t(R"--(
pub struct Server {
    pub host: String,
    pub port: u16,
}

impl Server {
    pub fn local() -> Self {
        Server { host: "127.0.0.1".into(), port: 8080 }
    }

    pub fn addr(&self) -> String {
        format!("{}:{}", self.host, self.port)
    }
}
)--");
  // Builds the server with the two fields it has in the base. It fails to compile both when a
  // field has been added and when host has been renamed, and the two rows test these separately.
  const std::string public_server =
      "\n    pub fn public() -> Self {\n        Server { host: \"0.0.0.0\".into(), port: 80 }\n    }\n";
  // The end of addr(), used as the place behind which the new function goes. It includes the
  // closing brace of the method but not that of the block, so the addition stays inside the impl
  // block.
  const std::string server_addr = "        format!(\"{}:{}\", self.host, self.port)\n    }\n";
  // The replacement starts with the searched text itself, so the change only adds. In the row
  // about the renamed field the other side rewrites a part of this text, but each side is made
  // from the base by itself.
  const std::string server_addr_public = server_addr + public_server;
  // The literal names its fields, so it does not depend on how many there are but does depend on
  // what they are called. Renaming Host breaks any literal that the other side adds with the old
  // name.
  const std::string go_options = t(R"--(
package server

// Options configure a server.
type Options struct {
	Host string
	Port int
}

// Defaults are the options of a local server.
func Defaults() Options {
	return Options{Host: "127.0.0.1", Port: 8080}
}
)--");
  // Every constant has its comment on the line above. A new one added behind MaxBody and one added
  // behind Timeout do not meet, but if both are called MaxQuery, Go refuses the second
  // declaration.
  const std::string go_limits = t(R"--(
package limits

const (
	// MaxBody is the largest request body accepted.
	MaxBody = 1 << 20
	// MaxHeaders is the most headers a request may carry.
	MaxHeaders = 100
	// Timeout is the read timeout in seconds.
	Timeout = 30
)
)--");
  // The timeout has a default value, so Client can be built with the address alone. A new
  // parameter without a default in front of it breaks such a call. The last parameter of _send can
  // be passed by name, so its name is part of what callers rely on.
  const std::string py_client = t(R"--(
import logging

log = logging.getLogger(__name__)


class Client:
    def __init__(self, url, timeout=10):
        self.url = url
        self.timeout = timeout

    def get(self, path):
        log.debug("GET %s", path)
        return self._send("GET", path)

    def _send(self, method, path, body=None):
        raise NotImplementedError
)--");
  // A file of ordinary size with imports, a struct, a loading function and a method. The edits
  // below often change two or three of these parts at once, such as an import, a field and the
  // line that sets it, and a merge has to keep all parts of one side together.
  const std::string go_config = t(R"--(
package config

import (
	"fmt"
	"os"
	"strconv"
)

// Config holds the server settings read from the environment.
type Config struct {
	Host  string
	Port  int
	Debug bool
}

// Load reads the settings, falling back to defaults.
func Load() (*Config, error) {
	c := &Config{Host: "localhost", Port: 8080}
	if h := os.Getenv("HOST"); h != "" {
		c.Host = h
	}
	if p := os.Getenv("PORT"); p != "" {
		n, err := strconv.Atoi(p)
		if err != nil {
			return nil, fmt.Errorf("bad PORT %q: %w", p, err)
		}
		c.Port = n
	}
	c.Debug = os.Getenv("DEBUG") == "1"
	return c, nil
}

// Addr is the address to listen on.
func (c *Config) Addr() string {
	return fmt.Sprintf("%s:%d", c.Host, c.Port)
}
)--");
  // The tests set and clear the environment themselves, so one test appended behind another does
  // not depend on their order. Both sides append at the end of the file, behind the same closing
  // lines.
  const std::string go_tests = t(R"--(
package config

import (
	"os"
	"testing"
)

func TestLoadDefaults(t *testing.T) {
	os.Clearenv()
	c, err := Load()
	if err != nil {
		t.Fatal(err)
	}
	if c.Port != 8080 {
		t.Errorf("port = %d, want 8080", c.Port)
	}
}

func TestLoadBadPort(t *testing.T) {
	os.Setenv("PORT", "x")
	defer os.Unsetenv("PORT")
	if _, err := Load(); err == nil {
		t.Fatal("want an error")
	}
}
)--");
  // Has three parts in a fixed order: the type, its methods and the test module. Functions and
  // further implementations are added between the second and the third, and tests before the last
  // brace, so both may be added without meeting.
  const std::string rs_store = t(R"--(
use std::collections::HashMap;

/// An in-memory key-value store.
pub struct Store {
    items: HashMap<String, String>,
}

impl Store {
    pub fn new() -> Self {
        Store { items: HashMap::new() }
    }

    pub fn get(&self, key: &str) -> Option<&String> {
        self.items.get(key)
    }

    pub fn set(&mut self, key: &str, value: &str) {
        self.items.insert(key.to_string(), value.to_string());
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn set_then_get() {
        let mut s = Store::new();
        s.set("a", "1");
        assert_eq!(s.get("a"), Some(&"1".to_string()));
    }
}
)--");
  // Four tables with few lines each. A key added at the end of one table lies only a blank line
  // and a header away from the next, so the merge has to keep each key in its own table.
  const std::string cargo = t(R"--(
[package]
name = "kvstore"
version = "0.3.1"
edition = "2021"
description = "A small key-value store"
license = "MIT"

[dependencies]
serde = { version = "1.0", features = ["derive"] }
serde_json = "1.0"
thiserror = "1.0"

[dev-dependencies]
tempfile = "3"

[features]
default = []
)--");
  // The requirements are continuation lines, indented under their key. A new one has to keep that
  // indentation, or it would be read as a key of its own.
  const std::string setup_cfg = t(R"--(
[metadata]
name = kvstore
version = 0.3.1
description = A small key-value store

[options]
packages = find:
python_requires = >=3.8
install_requires =
    requests>=2.0
    click>=8.0

[flake8]
max-line-length = 100
exclude = .git,build

[tool:pytest]
testpaths = tests
)--");
  // The variables stand in groups under comments, but the groups have no meaning for whoever reads
  // the file. A name may occur once in the whole file, even if the two sides add it to different
  // groups.
  const std::string dotenv = t(R"--(
# Application
APP_NAME=kvstore
APP_ENV=development
APP_PORT=8080

# Database
DB_HOST=localhost
DB_PORT=5432
DB_NAME=kv

# Cache
REDIS_URL=redis://localhost:6379/0
)--");
  // .card has two rules, one of them inside a media query. A property set in both is not a
  // duplicate, because the inner rule applies to narrow screens only. The deeper indentation tells
  // the two apart in the search texts.
  const std::string site_css = t(R"--(
:root {
  --primary: #3366ff;
  --text: #222;
}

body {
  margin: 0;
  font-family: system-ui, sans-serif;
  color: var(--text);
}

.button {
  padding: 8px 16px;
  border-radius: 4px;
  background: var(--primary);
}

.card {
  padding: 16px;
  box-shadow: 0 1px 3px rgba(0, 0, 0, 0.2);
}

@media (max-width: 600px) {
  .card {
    padding: 8px;
  }
}
)--");
  // The .PHONY line lists all targets, so adding a target changes this shared line as well as the
  // end of the file. When both sides do so, the merge has to join the two lists word by word.
  const std::string makefile = t(R"--(
BINARY := kvstore
GO ?= go

.PHONY: all build test lint clean

all: build

build:
	$(GO) build -o bin/$(BINARY) ./cmd/$(BINARY)

test:
	$(GO) test ./...

lint:
	golangci-lint run

clean:
	rm -rf bin
)--");
  // The same setting can be written at several places of one stage, and the later line wins for
  // what follows. The row about GOFLAGS adds it twice with different values, separated by one
  // unchanged instruction at least.
  const std::string dockerfile = t(R"--(
FROM golang:1.22 AS build
WORKDIR /src
COPY go.mod go.sum ./
RUN go mod download
COPY . .
RUN CGO_ENABLED=0 go build -o /out/kvstore ./cmd/kvstore

FROM gcr.io/distroless/static
COPY --from=build /out/kvstore /kvstore
EXPOSE 8080
ENTRYPOINT ["/kvstore"]
)--");
  // The steps are functions that main() calls by name. Adding a step thus takes two changes, the
  // function and its call, and the order of the calls decides what the script does.
  const std::string deploy_sh = t(R"--(
#!/usr/bin/env bash
set -euo pipefail

APP=kvstore
REGISTRY=${REGISTRY:-ghcr.io/acme}
TAG=${TAG:-$(git rev-parse --short HEAD)}

log() {
  echo "[deploy] $*" >&2
}

build() {
  log "building $APP:$TAG"
  docker build -t "$REGISTRY/$APP:$TAG" .
}

push() {
  log "pushing $APP:$TAG"
  docker push "$REGISTRY/$APP:$TAG"
}

main() {
  build
  push
}

main "$@"
)--");
  // The rows for make targets and for deployment steps spell out whole files, because both sides
  // extend a shared line or block as well as the end of a list. For the steps four files are
  // accepted: two orders of the functions times two orders of the calls. In the rows marked as
  // conflicts the new text of one side relies on something that the other side has renamed,
  // extended or also defined.
  return {
      {"go/field-with-import-vs-new-method", Topic::Kept, "config.go", go_config,
       edit(go_config, {{"\t\"strconv\"\n", "\t\"strconv\"\n\t\"time\"\n"}, {"\tDebug bool\n", "\tDebug bool\n\tTimeout time.Duration\n"}, {"\tc.Debug = os.Getenv(\"DEBUG\") == \"1\"\n", "\tc.Debug = os.Getenv(\"DEBUG\") == \"1\"\n\tc.Timeout = 30 * time.Second\n"}}),
       edit(go_config, {{"\treturn fmt.Sprintf(\"%s:%d\", c.Host, c.Port)\n}\n", "\treturn fmt.Sprintf(\"%s:%d\", c.Host, c.Port)\n}\n\n// URL is the base URL of the server.\nfunc (c *Config) URL() string {\n\treturn \"http://\" + c.Addr()\n}\n"}}),
       both_edits(go_config, {{"\t\"strconv\"\n", "\t\"strconv\"\n\t\"time\"\n"}, {"\tDebug bool\n", "\tDebug bool\n\tTimeout time.Duration\n"}, {"\tc.Debug = os.Getenv(\"DEBUG\") == \"1\"\n", "\tc.Debug = os.Getenv(\"DEBUG\") == \"1\"\n\tc.Timeout = 30 * time.Second\n"}}, {{"\treturn fmt.Sprintf(\"%s:%d\", c.Host, c.Port)\n}\n", "\treturn fmt.Sprintf(\"%s:%d\", c.Host, c.Port)\n}\n\n// URL is the base URL of the server.\nfunc (c *Config) URL() string {\n\treturn \"http://\" + c.Addr()\n}\n"}})},
      {"go/parameter-added-vs-new-caller", Topic::Conflict, "config.go", go_config,
       edit(go_config, {{"func Load() (*Config, error) {", "func Load(prefix string) (*Config, error) {"}, {"os.Getenv(\"HOST\")", "os.Getenv(prefix + \"HOST\")"}}),
       edit(go_config, {{"\treturn fmt.Sprintf(\"%s:%d\", c.Host, c.Port)\n}\n", "\treturn fmt.Sprintf(\"%s:%d\", c.Host, c.Port)\n}\n\n// MustLoad is Load that panics on a bad setting.\nfunc MustLoad() *Config {\n\tc, err := Load()\n\tif err != nil {\n\t\tpanic(err)\n\t}\n\treturn c\n}\n"}}),
       {}},
      {"go/fields-added-at-struct-end", Topic::Kept, "config.go", go_config,
       edit(go_config, {{"\tDebug bool\n", "\tDebug bool\n\tLogLevel string\n"}}),
       edit(go_config, {{"\tDebug bool\n", "\tDebug bool\n\tWorkers int\n"}}),
       both_edits(go_config, {{"\tDebug bool\n", "\tDebug bool\n\tLogLevel string\n"}}, {{"\tDebug bool\n", "\tDebug bool\n\tWorkers int\n"}})},
      {"go/edits-in-one-function-apart", Topic::Plain, "config.go", go_config,
       edit(go_config, {{"Host: \"localhost\"", "Host: \"0.0.0.0\""}}),
       edit(go_config, {{"\tc.Debug = os.Getenv(\"DEBUG\") == \"1\"\n", "\tc.Debug = os.Getenv(\"DEBUG\") == \"1\" || os.Getenv(\"DEBUG\") == \"true\"\n"}}),
       both_edits(go_config, {{"Host: \"localhost\"", "Host: \"0.0.0.0\""}}, {{"\tc.Debug = os.Getenv(\"DEBUG\") == \"1\"\n", "\tc.Debug = os.Getenv(\"DEBUG\") == \"1\" || os.Getenv(\"DEBUG\") == \"true\"\n"}})},
      {"go/one-default-changed-twice", Topic::Conflict, "config.go", go_config,
       edit(go_config, {{"Port: 8080}", "Port: 8000}"}}),
       edit(go_config, {{"Port: 8080}", "Port: 9090}"}}),
       {}},
      {"go/method-renamed-vs-new-use", Topic::Conflict, "config.go", go_config,
       edit(go_config, {{"func (c *Config) Addr() string", "func (c *Config) ListenAddr() string"}, {"// Addr is", "// ListenAddr is"}}),
       edit(go_config, {{"\treturn fmt.Sprintf(\"%s:%d\", c.Host, c.Port)\n}\n", "\treturn fmt.Sprintf(\"%s:%d\", c.Host, c.Port)\n}\n\n// URL is the base URL of the server.\nfunc (c *Config) URL() string {\n\treturn \"http://\" + c.Addr()\n}\n"}}),
       {}},
      {"go/imports-added-by-both", Topic::Kept, "config.go", go_config,
       edit(go_config, {{"\t\"fmt\"\n", "\t\"fmt\"\n\t\"log\"\n"}, {"\tc.Debug = os.Getenv(\"DEBUG\") == \"1\"\n", "\tc.Debug = os.Getenv(\"DEBUG\") == \"1\"\n\tlog.Printf(\"config: %s:%d\", c.Host, c.Port)\n"}}),
       edit(go_config, {{"import (\n", "import (\n\t\"errors\"\n"}, {"\treturn fmt.Sprintf(\"%s:%d\", c.Host, c.Port)\n}\n", "\treturn fmt.Sprintf(\"%s:%d\", c.Host, c.Port)\n}\n\n// ErrNoHost is returned when no host is set.\nvar ErrNoHost = errors.New(\"no host\")\n"}}),
       both_edits(go_config, {{"\t\"fmt\"\n", "\t\"fmt\"\n\t\"log\"\n"}, {"\tc.Debug = os.Getenv(\"DEBUG\") == \"1\"\n", "\tc.Debug = os.Getenv(\"DEBUG\") == \"1\"\n\tlog.Printf(\"config: %s:%d\", c.Host, c.Port)\n"}}, {{"import (\n", "import (\n\t\"errors\"\n"}, {"\treturn fmt.Sprintf(\"%s:%d\", c.Host, c.Port)\n}\n", "\treturn fmt.Sprintf(\"%s:%d\", c.Host, c.Port)\n}\n\n// ErrNoHost is returned when no host is set.\nvar ErrNoHost = errors.New(\"no host\")\n"}})},
      {"go/tests-appended-by-both", Topic::Kept, "config_test.go", go_tests,
       edit(go_tests, {{"\t\tt.Fatal(\"want an error\")\n\t}\n}\n", "\t\tt.Fatal(\"want an error\")\n\t}\n}\n\nfunc TestAddr(t *testing.T) {\n\tc := &Config{Host: \"h\", Port: 1}\n\tif c.Addr() != \"h:1\" {\n\t\tt.Error(c.Addr())\n\t}\n}\n"}}),
       edit(go_tests, {{"\t\tt.Fatal(\"want an error\")\n\t}\n}\n", "\t\tt.Fatal(\"want an error\")\n\t}\n}\n\nfunc TestLoadHost(t *testing.T) {\n\tos.Setenv(\"HOST\", \"example\")\n\tdefer os.Unsetenv(\"HOST\")\n\tc, _ := Load()\n\tif c.Host != \"example\" {\n\t\tt.Error(c.Host)\n\t}\n}\n"}}),
       both_edits(go_tests, {{"\t\tt.Fatal(\"want an error\")\n\t}\n}\n", "\t\tt.Fatal(\"want an error\")\n\t}\n}\n\nfunc TestAddr(t *testing.T) {\n\tc := &Config{Host: \"h\", Port: 1}\n\tif c.Addr() != \"h:1\" {\n\t\tt.Error(c.Addr())\n\t}\n}\n"}}, {{"\t\tt.Fatal(\"want an error\")\n\t}\n}\n", "\t\tt.Fatal(\"want an error\")\n\t}\n}\n\nfunc TestLoadHost(t *testing.T) {\n\tos.Setenv(\"HOST\", \"example\")\n\tdefer os.Unsetenv(\"HOST\")\n\tc, _ := Load()\n\tif c.Host != \"example\" {\n\t\tt.Error(c.Host)\n\t}\n}\n"}})},
      {"go/test-edited-vs-test-appended", Topic::Plain, "config_test.go", go_tests,
       edit(go_tests, {{"\tif c.Port != 8080 {\n\t\tt.Errorf(\"port = %d, want 8080\", c.Port)\n\t}\n", "\tif c.Port != 8080 {\n\t\tt.Errorf(\"port = %d, want 8080\", c.Port)\n\t}\n\tif c.Debug {\n\t\tt.Error(\"debug on by default\")\n\t}\n"}}),
       edit(go_tests, {{"\t\tt.Fatal(\"want an error\")\n\t}\n}\n", "\t\tt.Fatal(\"want an error\")\n\t}\n}\n\nfunc TestLoadDebug(t *testing.T) {\n\tos.Setenv(\"DEBUG\", \"1\")\n\tdefer os.Unsetenv(\"DEBUG\")\n\tc, _ := Load()\n\tif !c.Debug {\n\t\tt.Error(\"debug off\")\n\t}\n}\n"}}),
       both_edits(go_tests, {{"\tif c.Port != 8080 {\n\t\tt.Errorf(\"port = %d, want 8080\", c.Port)\n\t}\n", "\tif c.Port != 8080 {\n\t\tt.Errorf(\"port = %d, want 8080\", c.Port)\n\t}\n\tif c.Debug {\n\t\tt.Error(\"debug on by default\")\n\t}\n"}}, {{"\t\tt.Fatal(\"want an error\")\n\t}\n}\n", "\t\tt.Fatal(\"want an error\")\n\t}\n}\n\nfunc TestLoadDebug(t *testing.T) {\n\tos.Setenv(\"DEBUG\", \"1\")\n\tdefer os.Unsetenv(\"DEBUG\")\n\tc, _ := Load()\n\tif !c.Debug {\n\t\tt.Error(\"debug off\")\n\t}\n}\n"}})},
      {"rs/tests-appended-to-mod-tests", Topic::Kept, "store.rs", rs_store,
       edit(rs_store, {{"        assert_eq!(s.get(\"a\"), Some(&\"1\".to_string()));\n    }\n", "        assert_eq!(s.get(\"a\"), Some(&\"1\".to_string()));\n    }\n\n    #[test]\n    fn missing_is_none() {\n        let s = Store::new();\n        assert!(s.get(\"x\").is_none());\n    }\n"}}),
       edit(rs_store, {{"        assert_eq!(s.get(\"a\"), Some(&\"1\".to_string()));\n    }\n", "        assert_eq!(s.get(\"a\"), Some(&\"1\".to_string()));\n    }\n\n    #[test]\n    fn set_overwrites() {\n        let mut s = Store::new();\n        s.set(\"a\", \"1\");\n        s.set(\"a\", \"2\");\n        assert_eq!(s.get(\"a\"), Some(&\"2\".to_string()));\n    }\n"}}),
       both_edits(rs_store, {{"        assert_eq!(s.get(\"a\"), Some(&\"1\".to_string()));\n    }\n", "        assert_eq!(s.get(\"a\"), Some(&\"1\".to_string()));\n    }\n\n    #[test]\n    fn missing_is_none() {\n        let s = Store::new();\n        assert!(s.get(\"x\").is_none());\n    }\n"}}, {{"        assert_eq!(s.get(\"a\"), Some(&\"1\".to_string()));\n    }\n", "        assert_eq!(s.get(\"a\"), Some(&\"1\".to_string()));\n    }\n\n    #[test]\n    fn set_overwrites() {\n        let mut s = Store::new();\n        s.set(\"a\", \"1\");\n        s.set(\"a\", \"2\");\n        assert_eq!(s.get(\"a\"), Some(&\"2\".to_string()));\n    }\n"}})},
      {"rs/methods-appended-to-impl", Topic::Kept, "store.rs", rs_store,
       edit(rs_store, {{"        self.items.insert(key.to_string(), value.to_string());\n    }\n", "        self.items.insert(key.to_string(), value.to_string());\n    }\n\n    pub fn len(&self) -> usize {\n        self.items.len()\n    }\n"}}),
       edit(rs_store, {{"        self.items.insert(key.to_string(), value.to_string());\n    }\n", "        self.items.insert(key.to_string(), value.to_string());\n    }\n\n    pub fn remove(&mut self, key: &str) -> Option<String> {\n        self.items.remove(key)\n    }\n"}}),
       both_edits(rs_store, {{"        self.items.insert(key.to_string(), value.to_string());\n    }\n", "        self.items.insert(key.to_string(), value.to_string());\n    }\n\n    pub fn len(&self) -> usize {\n        self.items.len()\n    }\n"}}, {{"        self.items.insert(key.to_string(), value.to_string());\n    }\n", "        self.items.insert(key.to_string(), value.to_string());\n    }\n\n    pub fn remove(&mut self, key: &str) -> Option<String> {\n        self.items.remove(key)\n    }\n"}})},
      {"rs/one-method-in-two-impl-blocks", Topic::Conflict, "store.rs", rs_store,
       edit(rs_store, {{"        self.items.insert(key.to_string(), value.to_string());\n    }\n", "        self.items.insert(key.to_string(), value.to_string());\n    }\n\n    pub fn len(&self) -> usize {\n        self.items.len()\n    }\n"}}),
       edit(rs_store, {{"        self.items.insert(key.to_string(), value.to_string());\n    }\n}\n", "        self.items.insert(key.to_string(), value.to_string());\n    }\n}\n\nimpl Store {\n    pub fn len(&self) -> usize {\n        self.items.keys().count()\n    }\n}\n"}}),
       {}},
      {"rs/parameter-added-vs-new-test", Topic::Conflict, "store.rs", rs_store,
       edit(rs_store, {{"pub fn set(&mut self, key: &str, value: &str) {", "pub fn set(&mut self, key: &str, value: &str, ttl: u64) {\n        let _ = ttl;"}, {"        s.set(\"a\", \"1\");\n", "        s.set(\"a\", \"1\", 0);\n"}}),
       edit(rs_store, {{"        assert_eq!(s.get(\"a\"), Some(&\"1\".to_string()));\n    }\n", "        assert_eq!(s.get(\"a\"), Some(&\"1\".to_string()));\n    }\n\n    #[test]\n    fn two_keys() {\n        let mut s = Store::new();\n        s.set(\"a\", \"1\");\n        s.set(\"b\", \"2\");\n        assert_eq!(s.get(\"b\"), Some(&\"2\".to_string()));\n    }\n"}}),
       {}},
      {"rs/method-edited-vs-field-added", Topic::Plain, "store.rs", rs_store,
       edit(rs_store, {{"        self.items.get(key)\n", "        self.items.get(key.trim())\n"}}),
       edit(rs_store, {{"    items: HashMap<String, String>,\n", "    items: HashMap<String, String>,\n    writes: u64,\n"}, {"Store { items: HashMap::new() }", "Store { items: HashMap::new(), writes: 0 }"}, {"        self.items.insert(key.to_string(), value.to_string());\n", "        self.writes += 1;\n        self.items.insert(key.to_string(), value.to_string());\n"}}),
       both_edits(rs_store, {{"        self.items.get(key)\n", "        self.items.get(key.trim())\n"}}, {{"    items: HashMap<String, String>,\n", "    items: HashMap<String, String>,\n    writes: u64,\n"}, {"Store { items: HashMap::new() }", "Store { items: HashMap::new(), writes: 0 }"}, {"        self.items.insert(key.to_string(), value.to_string());\n", "        self.writes += 1;\n        self.items.insert(key.to_string(), value.to_string());\n"}})},
      {"rs/uses-added-by-both", Topic::Kept, "store.rs", rs_store,
       edit(rs_store, {{"use std::collections::HashMap;\n", "use std::collections::HashMap;\nuse std::fmt;\n"}, {"        self.items.insert(key.to_string(), value.to_string());\n    }\n}\n", "        self.items.insert(key.to_string(), value.to_string());\n    }\n}\n\nimpl fmt::Debug for Store {\n    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {\n        write!(f, \"Store({})\", self.items.len())\n    }\n}\n"}}),
       edit(rs_store, {{"use std::collections::HashMap;\n", "use std::collections::HashMap;\nuse std::sync::Mutex;\n"}, {"    }\n}\n\n#[cfg(test)]", "    }\n}\n\n#[cfg(test)]\n/// A store shared between threads.\npub type Shared = Mutex<Store>;\n"}}),
       both_edits(rs_store, {{"use std::collections::HashMap;\n", "use std::collections::HashMap;\nuse std::fmt;\n"}, {"        self.items.insert(key.to_string(), value.to_string());\n    }\n}\n", "        self.items.insert(key.to_string(), value.to_string());\n    }\n}\n\nimpl fmt::Debug for Store {\n    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {\n        write!(f, \"Store({})\", self.items.len())\n    }\n}\n"}}, {{"use std::collections::HashMap;\n", "use std::collections::HashMap;\nuse std::sync::Mutex;\n"}, {"    }\n}\n\n#[cfg(test)]", "    }\n}\n\n#[cfg(test)]\n/// A store shared between threads.\npub type Shared = Mutex<Store>;\n"}})},
      {"rs/new-function-and-test-using-it", Topic::Kept, "store.rs", rs_store,
       edit(rs_store, {{"        self.items.insert(key.to_string(), value.to_string());\n    }\n}\n", "        self.items.insert(key.to_string(), value.to_string());\n    }\n}\n\npub fn with_defaults() -> Store {\n    let mut s = Store::new();\n    s.set(\"mode\", \"fast\");\n    s\n}\n"}}),
       edit(rs_store, {{"        assert_eq!(s.get(\"a\"), Some(&\"1\".to_string()));\n    }\n", "        assert_eq!(s.get(\"a\"), Some(&\"1\".to_string()));\n    }\n\n    #[test]\n    fn get_after_new() {\n        assert_eq!(Store::new().get(\"a\"), None);\n    }\n"}}),
       both_edits(rs_store, {{"        self.items.insert(key.to_string(), value.to_string());\n    }\n}\n", "        self.items.insert(key.to_string(), value.to_string());\n    }\n}\n\npub fn with_defaults() -> Store {\n    let mut s = Store::new();\n    s.set(\"mode\", \"fast\");\n    s\n}\n"}}, {{"        assert_eq!(s.get(\"a\"), Some(&\"1\".to_string()));\n    }\n", "        assert_eq!(s.get(\"a\"), Some(&\"1\".to_string()));\n    }\n\n    #[test]\n    fn get_after_new() {\n        assert_eq!(Store::new().get(\"a\"), None);\n    }\n"}})},
      {"toml/dependencies-appended-by-both", Topic::Kept, "Cargo.toml", cargo,
       edit(cargo, {{"thiserror = \"1.0\"\n", "thiserror = \"1.0\"\ntokio = { version = \"1\", features = [\"full\"] }\n"}}),
       edit(cargo, {{"thiserror = \"1.0\"\n", "thiserror = \"1.0\"\nanyhow = \"1\"\n"}}),
       both_edits(cargo, {{"thiserror = \"1.0\"\n", "thiserror = \"1.0\"\ntokio = { version = \"1\", features = [\"full\"] }\n"}}, {{"thiserror = \"1.0\"\n", "thiserror = \"1.0\"\nanyhow = \"1\"\n"}})},
      {"toml/one-dependency-added-twice", Topic::Conflict, "Cargo.toml", cargo,
       edit(cargo, {{"serde_json = \"1.0\"\n", "serde_json = \"1.0\"\nlog = \"0.4\"\n"}}),
       edit(cargo, {{"thiserror = \"1.0\"\n", "thiserror = \"1.0\"\nlog = \"0.4.20\"\n"}}),
       {}},
      {"toml/version-bumped-vs-key-added", Topic::Plain, "Cargo.toml", cargo,
       edit(cargo, {{"version = \"0.3.1\"", "version = \"0.3.2\""}}),
       edit(cargo, {{"edition = \"2021\"\n", "edition = \"2021\"\nrust-version = \"1.70\"\n"}}),
       both_edits(cargo, {{"version = \"0.3.1\"", "version = \"0.3.2\""}}, {{"edition = \"2021\"\n", "edition = \"2021\"\nrust-version = \"1.70\"\n"}})},
      {"toml/version-bumped-twice", Topic::Conflict, "Cargo.toml", cargo,
       edit(cargo, {{"version = \"0.3.1\"", "version = \"0.3.2\""}}),
       edit(cargo, {{"version = \"0.3.1\"", "version = \"0.4.0\""}}),
       {}},
      {"toml/table-added-vs-dev-dependency", Topic::Plain, "Cargo.toml", cargo,
       edit(cargo, {{"default = []\n", "default = []\n\n[profile.release]\nlto = true\n"}}),
       edit(cargo, {{"tempfile = \"3\"\n", "tempfile = \"3\"\ncriterion = \"0.5\"\n"}}),
       both_edits(cargo, {{"default = []\n", "default = []\n\n[profile.release]\nlto = true\n"}}, {{"tempfile = \"3\"\n", "tempfile = \"3\"\ncriterion = \"0.5\"\n"}})},
      {"toml/same-table-added-twice", Topic::Conflict, "Cargo.toml", cargo,
       edit(cargo, {{"default = []\n", "default = []\n\n[profile.release]\nlto = true\n"}}),
       edit(cargo, {{"[dev-dependencies]\ntempfile = \"3\"\n", "[dev-dependencies]\ntempfile = \"3\"\n\n[profile.release]\nopt-level = 3\n"}}),
       {}},
      {"toml/feature-added-vs-dependency", Topic::Kept, "Cargo.toml", cargo,
       edit(cargo, {{"default = []\n", "default = []\nmetrics = []\n"}}),
       edit(cargo, {{"thiserror = \"1.0\"\n", "thiserror = \"1.0\"\nbytes = \"1\"\n"}}),
       both_edits(cargo, {{"default = []\n", "default = []\nmetrics = []\n"}}, {{"thiserror = \"1.0\"\n", "thiserror = \"1.0\"\nbytes = \"1\"\n"}})},
      {"ini/keys-added-to-one-section", Topic::Kept, "setup.cfg", setup_cfg,
       edit(setup_cfg, {{"exclude = .git,build\n", "exclude = .git,build\nignore = E203\n"}}),
       edit(setup_cfg, {{"exclude = .git,build\n", "exclude = .git,build\nmax-complexity = 10\n"}}),
       both_edits(setup_cfg, {{"exclude = .git,build\n", "exclude = .git,build\nignore = E203\n"}}, {{"exclude = .git,build\n", "exclude = .git,build\nmax-complexity = 10\n"}})},
      {"ini/one-key-added-twice-apart", Topic::Conflict, "setup.cfg", setup_cfg,
       edit(setup_cfg, {{"[flake8]\n", "[flake8]\nmax-complexity = 12\n"}}),
       edit(setup_cfg, {{"exclude = .git,build\n", "exclude = .git,build\nmax-complexity = 10\n"}}),
       {}},
      {"ini/requirements-appended-by-both", Topic::Kept, "setup.cfg", setup_cfg,
       edit(setup_cfg, {{"    click>=8.0\n", "    click>=8.0\n    pyyaml>=6.0\n"}}),
       edit(setup_cfg, {{"    click>=8.0\n", "    click>=8.0\n    rich>=13\n"}}),
       both_edits(setup_cfg, {{"    click>=8.0\n", "    click>=8.0\n    pyyaml>=6.0\n"}}, {{"    click>=8.0\n", "    click>=8.0\n    rich>=13\n"}})},
      {"ini/version-vs-new-section", Topic::Plain, "setup.cfg", setup_cfg,
       edit(setup_cfg, {{"version = 0.3.1", "version = 0.3.2"}}),
       edit(setup_cfg, {{"testpaths = tests\n", "testpaths = tests\n\n[coverage:run]\nbranch = True\n"}}),
       both_edits(setup_cfg, {{"version = 0.3.1", "version = 0.3.2"}}, {{"testpaths = tests\n", "testpaths = tests\n\n[coverage:run]\nbranch = True\n"}})},
      {"ini/same-section-added-twice", Topic::Conflict, "tox.ini", setup_cfg,
       edit(setup_cfg, {{"testpaths = tests\n", "testpaths = tests\n\n[coverage:run]\nbranch = True\n"}}),
       edit(setup_cfg, {{"exclude = .git,build\n", "exclude = .git,build\n\n[coverage:run]\nsource = kvstore\n"}}),
       {}},
      {"env/keys-added-to-two-groups", Topic::Plain, ".env", dotenv,
       edit(dotenv, {{"DB_NAME=kv\n", "DB_NAME=kv\nDB_USER=kv\n"}}),
       edit(dotenv, {{"REDIS_URL=redis://localhost:6379/0\n", "REDIS_URL=redis://localhost:6379/0\nCACHE_TTL=300\n"}}),
       both_edits(dotenv, {{"DB_NAME=kv\n", "DB_NAME=kv\nDB_USER=kv\n"}}, {{"REDIS_URL=redis://localhost:6379/0\n", "REDIS_URL=redis://localhost:6379/0\nCACHE_TTL=300\n"}})},
      {"env/one-key-added-twice-apart", Topic::Conflict, ".env", dotenv,
       edit(dotenv, {{"APP_PORT=8080\n", "APP_PORT=8080\nLOG_LEVEL=debug\n"}}),
       edit(dotenv, {{"REDIS_URL=redis://localhost:6379/0\n", "REDIS_URL=redis://localhost:6379/0\n\n# Logging\nLOG_LEVEL=info\n"}}),
       {}},
      {"env/keys-appended-by-both", Topic::Kept, ".env.example", dotenv,
       edit(dotenv, {{"REDIS_URL=redis://localhost:6379/0\n", "REDIS_URL=redis://localhost:6379/0\nCACHE_TTL=300\n"}}),
       edit(dotenv, {{"REDIS_URL=redis://localhost:6379/0\n", "REDIS_URL=redis://localhost:6379/0\nCACHE_PREFIX=kv:\n"}}),
       both_edits(dotenv, {{"REDIS_URL=redis://localhost:6379/0\n", "REDIS_URL=redis://localhost:6379/0\nCACHE_TTL=300\n"}}, {{"REDIS_URL=redis://localhost:6379/0\n", "REDIS_URL=redis://localhost:6379/0\nCACHE_PREFIX=kv:\n"}})},
      {"env/values-changed-apart", Topic::Plain, ".env", dotenv,
       edit(dotenv, {{"APP_PORT=8080", "APP_PORT=3000"}}),
       edit(dotenv, {{"DB_PORT=5432", "DB_PORT=5433"}}),
       both_edits(dotenv, {{"APP_PORT=8080", "APP_PORT=3000"}}, {{"DB_PORT=5432", "DB_PORT=5433"}})},
      {"css/properties-appended-to-one-rule", Topic::Kept, "site.css", site_css,
       edit(site_css, {{"  background: var(--primary);\n", "  background: var(--primary);\n  color: white;\n"}}),
       edit(site_css, {{"  background: var(--primary);\n", "  background: var(--primary);\n  border: none;\n"}}),
       both_edits(site_css, {{"  background: var(--primary);\n", "  background: var(--primary);\n  color: white;\n"}}, {{"  background: var(--primary);\n", "  background: var(--primary);\n  border: none;\n"}})},
      {"css/one-property-added-twice-apart", Topic::Conflict, "site.css", site_css,
       edit(site_css, {{"  padding: 8px 16px;\n", "  padding: 8px 16px;\n  cursor: pointer;\n"}}),
       edit(site_css, {{"  background: var(--primary);\n", "  background: var(--primary);\n  cursor: default;\n"}}),
       {}},
      {"css/rules-appended-by-both", Topic::Kept, "site.css", site_css,
       edit(site_css, {{"    padding: 8px;\n  }\n}\n", "    padding: 8px;\n  }\n}\n\n.badge {\n  font-size: 12px;\n}\n"}}),
       edit(site_css, {{"    padding: 8px;\n  }\n}\n", "    padding: 8px;\n  }\n}\n\n.alert {\n  color: #c00;\n}\n"}}),
       both_edits(site_css, {{"    padding: 8px;\n  }\n}\n", "    padding: 8px;\n  }\n}\n\n.badge {\n  font-size: 12px;\n}\n"}}, {{"    padding: 8px;\n  }\n}\n", "    padding: 8px;\n  }\n}\n\n.alert {\n  color: #c00;\n}\n"}})},
      {"css/variable-changed-vs-variable-added", Topic::Plain, "site.css", site_css,
       edit(site_css, {{"--primary: #3366ff;", "--primary: #2255ee;"}}),
       edit(site_css, {{"  --text: #222;\n", "  --text: #222;\n  --danger: #cc0000;\n"}}),
       both_edits(site_css, {{"--primary: #3366ff;", "--primary: #2255ee;"}}, {{"  --text: #222;\n", "  --text: #222;\n  --danger: #cc0000;\n"}})},
      {"css/property-in-media-and-outside", Topic::Plain, "site.css", site_css,
       edit(site_css, {{"    padding: 8px;\n", "    padding: 8px;\n    margin: 0;\n"}}),
       edit(site_css, {{"  padding: 16px;\n", "  padding: 16px;\n  margin: 8px;\n"}}),
       both_edits(site_css, {{"    padding: 8px;\n", "    padding: 8px;\n    margin: 0;\n"}}, {{"  padding: 16px;\n", "  padding: 16px;\n  margin: 8px;\n"}})},
      {"make/targets-appended-by-both", Topic::Kept, "Makefile", makefile,
       edit(makefile, {{"lint clean\n", "lint clean fmt\n"}, {"\trm -rf bin\n", "\trm -rf bin\n\nfmt:\n\tgofmt -w .\n"}}),
       edit(makefile, {{"lint clean\n", "lint clean cover\n"}, {"\trm -rf bin\n", "\trm -rf bin\n\ncover:\n\t$(GO) test -cover ./...\n"}}),
       {"BINARY := kvstore\nGO ?= go\n\n.PHONY: all build test lint clean fmt cover\n\nall: build\n\nbuild:\n\t$(GO) build -o bin/$(BINARY) ./cmd/$(BINARY)\n\ntest:\n\t$(GO) test ./...\n\nlint:\n\tgolangci-lint run\n\nclean:\n\trm -rf bin\n\nfmt:\n\tgofmt -w .\n\ncover:\n\t$(GO) test -cover ./...\n", "BINARY := kvstore\nGO ?= go\n\n.PHONY: all build test lint clean cover fmt\n\nall: build\n\nbuild:\n\t$(GO) build -o bin/$(BINARY) ./cmd/$(BINARY)\n\ntest:\n\t$(GO) test ./...\n\nlint:\n\tgolangci-lint run\n\nclean:\n\trm -rf bin\n\ncover:\n\t$(GO) test -cover ./...\n\nfmt:\n\tgofmt -w .\n"}},
      {"make/recipe-changed-vs-variable-added", Topic::Plain, "Makefile", makefile,
       edit(makefile, {{"\t$(GO) test ./...\n", "\t$(GO) test -race ./...\n"}}),
       edit(makefile, {{"GO ?= go\n", "GO ?= go\nVERSION ?= dev\n"}}),
       both_edits(makefile, {{"\t$(GO) test ./...\n", "\t$(GO) test -race ./...\n"}}, {{"GO ?= go\n", "GO ?= go\nVERSION ?= dev\n"}})},
      {"make/one-recipe-changed-twice", Topic::Conflict, "Makefile", makefile,
       edit(makefile, {{"\t$(GO) test ./...\n", "\t$(GO) test -race ./...\n"}}),
       edit(makefile, {{"\t$(GO) test ./...\n", "\t$(GO) test -count=1 ./...\n"}}),
       {}},
      {"docker/base-image-vs-env-added", Topic::Plain, "Dockerfile", dockerfile,
       edit(dockerfile, {{"golang:1.22", "golang:1.23"}}),
       edit(dockerfile, {{"COPY --from=build /out/kvstore /kvstore\n", "COPY --from=build /out/kvstore /kvstore\nENV PORT=8080\n"}}),
       both_edits(dockerfile, {{"golang:1.22", "golang:1.23"}}, {{"COPY --from=build /out/kvstore /kvstore\n", "COPY --from=build /out/kvstore /kvstore\nENV PORT=8080\n"}})},
      // Both sides add one target or one setting, each somewhere else.
      {"make/same-target-added-apart", Topic::Conflict, "Makefile", makefile,
       edit(makefile, {{"\t$(GO) build -o bin/$(BINARY) ./cmd/$(BINARY)\n", "\t$(GO) build -o bin/$(BINARY) ./cmd/$(BINARY)\n\nfmt:\n\tgofmt -w .\n"}}),
       edit(makefile, {{"\trm -rf bin\n", "\trm -rf bin\n\nfmt:\n\t$(GO) fmt ./...\n"}}), {}},
      {"docker/same-env-added-apart", Topic::Conflict, "Dockerfile", dockerfile,
       edit(dockerfile, {{"WORKDIR /src\n", "WORKDIR /src\nENV GOFLAGS=-mod=mod\n"}}),
       edit(dockerfile, {{"RUN go mod download\n", "RUN go mod download\nENV GOFLAGS=-trimpath\n"}}), {}},
      {"docker/port-changed-twice", Topic::Conflict, "Dockerfile", dockerfile,
       edit(dockerfile, {{"EXPOSE 8080", "EXPOSE 8000"}}),
       edit(dockerfile, {{"EXPOSE 8080", "EXPOSE 9000"}}),
       {}},
      {"sh/function-added-vs-flag-added", Topic::Plain, "deploy.sh", deploy_sh,
       edit(deploy_sh, {{"\npush() {\n", "\nsmoke() {\n  log \"testing $APP:$TAG\"\n  docker run --rm \"$REGISTRY/$APP:$TAG\" --version\n}\n\npush() {\n"}, {"  build\n  push\n", "  build\n  smoke\n  push\n"}}),
       edit(deploy_sh, {{"docker build -t", "docker build --pull -t"}}),
       both_edits(deploy_sh, {{"\npush() {\n", "\nsmoke() {\n  log \"testing $APP:$TAG\"\n  docker run --rm \"$REGISTRY/$APP:$TAG\" --version\n}\n\npush() {\n"}, {"  build\n  push\n", "  build\n  smoke\n  push\n"}}, {{"docker build -t", "docker build --pull -t"}})},
      {"sh/steps-appended-by-both", Topic::Kept, "deploy.sh", deploy_sh,
       edit(deploy_sh, {{"  docker push \"$REGISTRY/$APP:$TAG\"\n}\n", "  docker push \"$REGISTRY/$APP:$TAG\"\n}\n\nrollout() {\n  kubectl set image deploy/$APP $APP=\"$REGISTRY/$APP:$TAG\"\n}\n"}, {"  push\n}\n", "  push\n  rollout\n}\n"}}),
       edit(deploy_sh, {{"  docker push \"$REGISTRY/$APP:$TAG\"\n}\n", "  docker push \"$REGISTRY/$APP:$TAG\"\n}\n\nnotify() {\n  log \"deployed $APP:$TAG\"\n}\n"}, {"  push\n}\n", "  push\n  notify\n}\n"}}),
       {"#!/usr/bin/env bash\nset -euo pipefail\n\nAPP=kvstore\nREGISTRY=${REGISTRY:-ghcr.io/acme}\nTAG=${TAG:-$(git rev-parse --short HEAD)}\n\nlog() {\n  echo \"[deploy] $*\" >&2\n}\n\nbuild() {\n  log \"building $APP:$TAG\"\n  docker build -t \"$REGISTRY/$APP:$TAG\" .\n}\n\npush() {\n  log \"pushing $APP:$TAG\"\n  docker push \"$REGISTRY/$APP:$TAG\"\n}\n\nrollout() {\n  kubectl set image deploy/$APP $APP=\"$REGISTRY/$APP:$TAG\"\n}\n\nnotify() {\n  log \"deployed $APP:$TAG\"\n}\n\nmain() {\n  build\n  push\n  rollout\n  notify\n}\n\nmain \"$@\"\n", "#!/usr/bin/env bash\nset -euo pipefail\n\nAPP=kvstore\nREGISTRY=${REGISTRY:-ghcr.io/acme}\nTAG=${TAG:-$(git rev-parse --short HEAD)}\n\nlog() {\n  echo \"[deploy] $*\" >&2\n}\n\nbuild() {\n  log \"building $APP:$TAG\"\n  docker build -t \"$REGISTRY/$APP:$TAG\" .\n}\n\npush() {\n  log \"pushing $APP:$TAG\"\n  docker push \"$REGISTRY/$APP:$TAG\"\n}\n\nrollout() {\n  kubectl set image deploy/$APP $APP=\"$REGISTRY/$APP:$TAG\"\n}\n\nnotify() {\n  log \"deployed $APP:$TAG\"\n}\n\nmain() {\n  build\n  push\n  notify\n  rollout\n}\n\nmain \"$@\"\n", "#!/usr/bin/env bash\nset -euo pipefail\n\nAPP=kvstore\nREGISTRY=${REGISTRY:-ghcr.io/acme}\nTAG=${TAG:-$(git rev-parse --short HEAD)}\n\nlog() {\n  echo \"[deploy] $*\" >&2\n}\n\nbuild() {\n  log \"building $APP:$TAG\"\n  docker build -t \"$REGISTRY/$APP:$TAG\" .\n}\n\npush() {\n  log \"pushing $APP:$TAG\"\n  docker push \"$REGISTRY/$APP:$TAG\"\n}\n\nnotify() {\n  log \"deployed $APP:$TAG\"\n}\n\nrollout() {\n  kubectl set image deploy/$APP $APP=\"$REGISTRY/$APP:$TAG\"\n}\n\nmain() {\n  build\n  push\n  rollout\n  notify\n}\n\nmain \"$@\"\n", "#!/usr/bin/env bash\nset -euo pipefail\n\nAPP=kvstore\nREGISTRY=${REGISTRY:-ghcr.io/acme}\nTAG=${TAG:-$(git rev-parse --short HEAD)}\n\nlog() {\n  echo \"[deploy] $*\" >&2\n}\n\nbuild() {\n  log \"building $APP:$TAG\"\n  docker build -t \"$REGISTRY/$APP:$TAG\" .\n}\n\npush() {\n  log \"pushing $APP:$TAG\"\n  docker push \"$REGISTRY/$APP:$TAG\"\n}\n\nnotify() {\n  log \"deployed $APP:$TAG\"\n}\n\nrollout() {\n  kubectl set image deploy/$APP $APP=\"$REGISTRY/$APP:$TAG\"\n}\n\nmain() {\n  build\n  push\n  notify\n  rollout\n}\n\nmain \"$@\"\n"}},
      {"sh/function-renamed-vs-new-call", Topic::Conflict, "deploy.sh", deploy_sh,
       edit(deploy_sh, {{"push() {\n  log", "publish() {\n  log"}, {"  build\n  push\n", "  build\n  publish\n"}}),
       edit(deploy_sh, {{"  docker push \"$REGISTRY/$APP:$TAG\"\n}\n",
                         "  docker push \"$REGISTRY/$APP:$TAG\"\n}\n\nrelease() {\n  TAG=latest push\n  push\n}\n"}}),
       {}},
      {"sh/one-line-changed-twice", Topic::Conflict, "deploy.sh", deploy_sh,
       edit(deploy_sh, {{"set -euo pipefail", "set -eu"}}),
       edit(deploy_sh, {{"set -euo pipefail", "set -euxo pipefail"}}),
       {}},
      // Both sides add one case, key or name, each somewhere else: the
      // line merge joins them, and the result holds it twice.
      {"go/same-switch-case-added-apart", Topic::Conflict, "status.go", go_status,
       edit(go_status, {{"\tswitch kind {\n", "\tswitch kind {\n\tcase \"timeout\":\n\t\treturn http.StatusGatewayTimeout\n"}}),
       edit(go_status, {{"\t\treturn http.StatusBadRequest\n", "\t\treturn http.StatusBadRequest\n\tcase \"timeout\":\n\t\treturn http.StatusRequestTimeout\n"}}),
       {}},
      {"go/switch-cases-added-apart", Topic::Plain, "status.go", go_status,
       edit(go_status, {{"\tswitch kind {\n", "\tswitch kind {\n\tcase \"conflict\":\n\t\treturn http.StatusConflict\n"}}),
       edit(go_status, {{"\t\treturn http.StatusBadRequest\n", "\t\treturn http.StatusBadRequest\n\tcase \"timeout\":\n\t\treturn http.StatusRequestTimeout\n"}}),
       both_edits(go_status, {{"\tswitch kind {\n", "\tswitch kind {\n\tcase \"conflict\":\n\t\treturn http.StatusConflict\n"}},
                  {{"\t\treturn http.StatusBadRequest\n", "\t\treturn http.StatusBadRequest\n\tcase \"timeout\":\n\t\treturn http.StatusRequestTimeout\n"}})},
      {"rs/same-variant-added-apart", Topic::Conflict, "error.rs", rs_error,
       edit(rs_error, {{"    NotFound,\n", "    NotFound,\n    Timeout(u64),\n"},
                       {"            Error::NotFound => 404,\n", "            Error::NotFound => 404,\n            Error::Timeout(_) => 504,\n"}}),
       edit(rs_error, {{"    Invalid(String),\n", "    Invalid(String),\n    Timeout,\n"},
                       {"            Error::Invalid(_) => 400,\n", "            Error::Invalid(_) => 400,\n            Error::Timeout => 408,\n"}}),
       {}},
      {"go/same-const-added-apart", Topic::Conflict, "limits.go", go_limits,
       edit(go_limits, {{"\tMaxBody = 1 << 20\n", "\tMaxBody = 1 << 20\n\tMaxQuery = 2048\n"}}),
       edit(go_limits, {{"\tTimeout = 30\n", "\tTimeout = 30\n\tMaxQuery = 4096\n"}}), {}},
      // A struct's fields changed on one side, a literal of the struct
      // written on the other for the fields it knew.
      {"rs/field-added-vs-new-struct-literal", Topic::Conflict, "server.rs", rs_server,
       edit(rs_server, {{"    pub port: u16,\n", "    pub port: u16,\n    pub workers: usize,\n"},
                        {"port: 8080 }", "port: 8080, workers: 4 }"}}),
       edit(rs_server, {{server_addr, server_addr_public}}), {}},
      {"rs/field-renamed-vs-new-struct-literal", Topic::Conflict, "server.rs", rs_server,
       edit(rs_server, {{"    pub host: String,\n", "    pub hostname: String,\n"},
                        {"Server { host:", "Server { hostname:"},
                        {"self.host, self.port", "self.hostname, self.port"}}),
       edit(rs_server, {{server_addr, server_addr_public}}), {}},
      {"go/field-renamed-vs-new-composite-literal", Topic::Conflict, "options.go", go_options,
       edit(go_options, {{"\tHost string\n", "\tAddr string\n"}, {"Options{Host:", "Options{Addr:"}}),
       edit(go_options, {{"\treturn Options{Host: \"127.0.0.1\", Port: 8080}\n}\n",
                          "\treturn Options{Host: \"127.0.0.1\", Port: 8080}\n}\n\n// Public are the options of a public "
                          "server.\nfunc Public() Options {\n\treturn Options{Host: \"0.0.0.0\", Port: 80}\n}\n"}}),
       {}},
      // A constructor or a keyword parameter changed under a new call.
      {"py/init-parameter-added-vs-new-construction", Topic::Conflict, "client.py", py_client,
       edit(py_client, {{"    def __init__(self, url, timeout=10):\n        self.url = url\n",
                         "    def __init__(self, url, token, timeout=10):\n        self.url = url\n        self.token = token\n"}}),
       edit(py_client, {{"        raise NotImplementedError\n",
                         "        raise NotImplementedError\n\n\ndef default_client():\n    return Client(\"https://api.example.com\")\n"}}),
       {}},
      {"py/method-keyword-renamed-vs-new-call", Topic::Conflict, "client.py", py_client,
       edit(py_client, {{"def _send(self, method, path, body=None):", "def _send(self, method, path, payload=None):"}}),
       edit(py_client, {{"        return self._send(\"GET\", path)\n",
                         "        return self._send(\"GET\", path)\n\n    def post(self, path, data):\n        return "
                         "self._send(\"POST\", path, body=data)\n"}}),
       {}},
  };
}

// Collects the scenarios of all languages into one list. A caller gets a reference to the same
// list each time and must not change it.
const std::vector<MergeScenario>& merge_corpus() {
  // Being static, the list is built at the first call and then kept until the program ends, so
  // references to it stay valid. The language makes sure that it is built once even if two threads
  // call at the same time.
  static const std::vector<MergeScenario> corpus = [] {
    std::vector<MergeScenario> all;
    // Each name stands for a function that returns its part of the list, and all of them must have
    // the same signature for the loop to accept them. The order here is the order of the scenarios
    // in the corpus. A new group of scenarios takes part only after it has been added to this
    // line.
    for (auto part : {python, golang, rust, typescript, text, units, appended_members, everyday, renamed_and_rewritten,
                      parallel_edits, script_language_edits, everyday_files,
                      systems_edits, more_systems_edits, round_three_script_edits, round_four_script_edits,
                      round_five_script_edits, round_six_script_edits, round_seven_script_edits,
                      round_four_systems_edits, round_five_generated_edits, round_six_generated_edits,
                      round_seven_generated_edits,
                      round_five_systems_edits, round_six_systems_edits, round_seven_systems_edits,
                      round_five_data_edits, round_six_data_edits, round_seven_data_edits}) {
      // The list returned by the function lives until the loop over it ends, so its entries can be
      // moved out instead of copied.
      for (MergeScenario& s : part()) all.push_back(std::move(s));
    }
    // Files written with CRLF line breaks merge as the same files with LF,
    // through every route a merge takes, and keep their breaks.
    std::vector<MergeScenario> crlf;
    // The copies go into a list of their own first. Appending them to `all` while the loop walks
    // through it could move its entries in memory and leave the loop with invalid references.
    for (const MergeScenario& s : all) {
      // The choice is made by name. If a scenario is renamed and the list of names is not, its
      // copy simply disappears, without an error.
      if (std::ranges::find(kCrlfCopies, s.name) == std::end(kCrlfCopies)) continue;
      MergeScenario c = s;
      // The prefix goes behind the slash, so that the language remains the first part:
      // "py/far-apart-edits" becomes "py/crlf-far-apart-edits". The topic and the path are taken
      // over with the copy.
      c.name = s.name.substr(0, s.name.find('/')) + "/crlf-" + s.name.substr(s.name.find('/') + 1);
      // All three inputs are converted, so the line breaks are not themselves a difference between
      // the sides.
      for (std::string* text : {&c.base, &c.left, &c.right}) *text = with_crlf(*text);
      // The accepted texts are converted too. A merge that falls back to plain newlines, even in a
      // single line that it has put together itself, therefore does not match.
      for (std::string& e : c.expected) e = with_crlf(e);
      crlf.push_back(std::move(c));
    }
    // The copies come at the very end, behind all original scenarios, so adding one does not shift
    // the position of any other.
    for (MergeScenario& c : crlf) all.push_back(std::move(c));
    return all;
  }();
  return corpus;
}

}  // namespace zorv::testing
