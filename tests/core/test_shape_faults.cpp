/*
 * Checks new_shape_fault, which takes the base, left, right and merged texts of one source and
 * returns a description of a fault the merge brought about, or an empty string. A fault here is a
 * pair of changes that do not fit together although each side is sound by itself. Two tables feed
 * the same check: one covers the shape of classes, imports and components, the other the order of
 * statements and names. Many faulty rows have a near twin that must stay silent, which guards
 * against false reports.
 */
#include "core/convergence/shape_faults.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorv {
namespace {

// One merge, with all four versions given in full. The merged text is spelled out by the row and
// not computed from the sides, so a change to left or right has to be repeated in merged, or the
// row no longer describes a merge of its own sides.
struct Case {
  const char* name;
  Language language;
  std::string base, left, right, merged;
  std::string fault;  // a part of the description; empty when none is new
};

TEST(ShapeFaults, PairsTwoSidesBringApartAreFoundOnlyWhenNoVersionHasThem) {
  // The first ten characters are exactly "@dataclass", which is why rows use substr(10) to put a
  // decorator with arguments in their place.
  const std::string order = "@dataclass\nclass Order:\n    id: int\n\n    def count(self):\n        return 1\n";
  // Starts with a blank line and is indented by four spaces, so appending it to a text that ends
  // inside the class adds one more method. The method assigns a field, which a frozen dataclass
  // refuses when it runs.
  const std::string renumber = "\n    def renumber(self, n):\n        self.id = n\n";
  // Differs from order in the decorator alone, so a row that goes from order to frozen changes
  // nothing but the freezing.
  const std::string frozen = "@dataclass(frozen=True)\nclass Order:\n    id: int\n\n    def count(self):\n        return 1\n";
  // "class Job:" and its newline take eleven characters, so substr(11) is the class body, ready to
  // follow a __slots__ line. The text ends inside __init__: a line appended with eight spaces
  // belongs to that method, while a def with four spaces becomes a new one.
  const std::string job = "class Job:\n    def __init__(self, cmd):\n        self.cmd = cmd\n";
  // A protocol of two members. In its row one side adds a third, drop, and the other adds a class
  // that has only get and put; the class matches the protocol its own side knew but not the merged
  // one.
  const std::string proto = "class Cache(Protocol):\n    def get(self, k): ...\n\n    def put(self, k, v): ...\n";
  // The import takes up the first line, so the rows replace it by cutting at the first newline.
  // User serves only as a type here, which is why making the import type-only is harmless on that
  // side.
  const std::string greet = "import { User } from \"./user\";\n\nexport function greet(u: User) {\n  return u.name;\n}\n";
  // Calls new on User and so needs the value at run time, which a type-only import does not
  // provide.
  const std::string guest = "\nexport function guest() {\n  return new User(\"guest\");\n}\n";
  // Has one hook and a single return at the end. The rows add a second hook on one side and an
  // early return on the other, and only their order in the merge decides: a hook below the return
  // would be skipped in some renders, a hook above it runs in all of them.
  const std::string profile = "export function Profile({ user }) {\n  const [open] = useState(false);\n  return null;\n}\n";
  // Language rules lie behind the Python pairs. A cached property stores its result in the
  // instance dictionary, which __slots__ removes unless "__dict__" is listed. A class that defines
  // __eq__ without __hash__ has unhashable instances, so a cache keyed by self fails. The second
  // row has the frozen class and the assignment in every version, the base included, so the fault
  // is not new and the answer must be empty.
  const std::vector<Case> cases = {
      {"frozen class vs new assignment", Language::Python, order, frozen, order + renumber, frozen + renumber, "is frozen"},
      {"frozen class assigning in every version", Language::Python, frozen + renumber, frozen + renumber + "\n",
       frozen + renumber, frozen + renumber + "\n", ""},
      {"frozen class set through object.__setattr__", Language::Python, order, frozen,
       order + "\n    def __post_init__(self):\n        object.__setattr__(self, \"id\", 1)\n",
       frozen + "\n    def __post_init__(self):\n        object.__setattr__(self, \"id\", 1)\n", ""},
      {"method vs instance attribute of its name", Language::Python, job,
       job + "\n    def timeout(self):\n        return 30\n", job + "        self.timeout = 5\n",
       job + "        self.timeout = 5\n\n    def timeout(self):\n        return 30\n", "hides the method"},
      {"property set through its setter", Language::Python, job,
       job + "\n    @property\n    def label(self):\n        return self._label\n\n    @label.setter\n    def label(self, v):\n"
             "        self._label = v\n",
       job + "        self.label = cmd\n",
       job + "        self.label = cmd\n\n    @property\n    def label(self):\n        return self._label\n\n"
             "    @label.setter\n    def label(self, v):\n        self._label = v\n",
       ""},
      {"slots vs cached property", Language::Python, job, "class Job:\n    __slots__ = (\"cmd\",)\n\n" + job.substr(11),
       job + "\n    @cached_property\n    def parts(self):\n        return self.cmd.split()\n",
       "class Job:\n    __slots__ = (\"cmd\",)\n\n" + job.substr(11) +
           "\n    @cached_property\n    def parts(self):\n        return self.cmd.split()\n",
       "cached property parts"},
      {"slots with a dictionary and a cached property", Language::Python, job,
       "class Job:\n    __slots__ = (\"cmd\", \"__dict__\")\n\n" + job.substr(11),
       job + "\n    @cached_property\n    def parts(self):\n        return 1\n",
       "class Job:\n    __slots__ = (\"cmd\", \"__dict__\")\n\n" + job.substr(11) +
           "\n    @cached_property\n    def parts(self):\n        return 1\n",
       ""},
      {"cached method vs instances made unhashable", Language::Python, job,
       job + "\n    @cache\n    def parts(self):\n        return 1\n", job + "\n    def __eq__(self, o):\n        return True\n",
       job + "\n    @cache\n    def parts(self):\n        return 1\n\n    def __eq__(self, o):\n        return True\n", "unhashable"},
      {"cached method beside a hash", Language::Python, job + "\n    def __hash__(self):\n        return 1\n",
       job + "\n    def __hash__(self):\n        return 1\n\n    @cache\n    def parts(self):\n        return 1\n",
       job + "\n    def __hash__(self):\n        return 1\n\n    def __eq__(self, o):\n        return True\n",
       job + "\n    def __hash__(self):\n        return 1\n\n    @cache\n    def parts(self):\n        return 1\n\n"
             "    def __eq__(self, o):\n        return True\n",
       ""},
      {"dataclass slots vs cached property", Language::Python, order, "@dataclass(slots=True)" + order.substr(10),
       order + "\n    @cached_property\n    def n(self):\n        return 1\n",
       "@dataclass(slots=True)" + order.substr(10) + "\n    @cached_property\n    def n(self):\n        return 1\n",
       "cached property n"},
      {"protocol member vs new near-implementer", Language::Python, proto,
       proto + "\n    def drop(self, k): ...\n",
       proto + "\n\nclass Null:\n    def get(self, k):\n        return None\n\n    def put(self, k, v):\n        pass\n",
       proto + "\n    def drop(self, k): ...\n\n\nclass Null:\n    def get(self, k):\n        return None\n\n"
               "    def put(self, k, v):\n        pass\n",
       "protocol Cache but drop"},
      {"type-only import vs new construction", Language::TypeScript, greet,
       "import type { User } from \"./user\";\n" + greet.substr(greet.find('\n') + 1), greet + guest,
       "import type { User } from \"./user\";\n" + greet.substr(greet.find('\n') + 1) + guest, "for its type only"},
      {"inline type-only name used as a type", Language::TypeScript, greet,
       "import { type User } from \"./user\";\n" + greet.substr(greet.find('\n') + 1),
       greet + "\nexport const none: User | null = null;\n",
       "import { type User } from \"./user\";\n" + greet.substr(greet.find('\n') + 1) +
           "\nexport const none: User | null = null;\n",
       ""},
      {"exports replaced vs property set", Language::JavaScript, "exports.parse = parse;\n",
       "module.exports = { parse };\n", "exports.parse = parse;\nexports.format = format;\n",
       "module.exports = { parse };\nexports.format = format;\n", "replaces module.exports"},
      {"hook after an early return", Language::JavaScript, profile,
       "export function Profile({ user }) {\n  const [open] = useState(false);\n  if (!user) return null;\n  return null;\n}\n",
       "export function Profile({ user }) {\n  const [open] = useState(false);\n  const t = useContext(T);\n  return null;\n}\n",
       "export function Profile({ user }) {\n  const [open] = useState(false);\n  if (!user) return null;\n"
       "  const t = useContext(T);\n  return null;\n}\n",
       "after an early return"},
      {"hook before an early return", Language::JavaScript, profile,
       "export function Profile({ user }) {\n  const [open] = useState(false);\n  if (!user) return null;\n  return null;\n}\n",
       "export function Profile({ user }) {\n  const [open] = useState(false);\n  const t = useContext(T);\n  return null;\n}\n",
       "export function Profile({ user }) {\n  const [open] = useState(false);\n  const t = useContext(T);\n"
       "  if (!user) return null;\n  return null;\n}\n",
       ""},
      {"index signature vs member of another type", Language::TypeScript, "interface H {\n  a: string;\n}\n",
       "interface H {\n  a: string;\n  [k: string]: string;\n}\n", "interface H {\n  a: string;\n  n?: number;\n}\n",
       "interface H {\n  a: string;\n  [k: string]: string;\n  n?: number;\n}\n", "index signature of type string"},
      {"index signature vs member of its type", Language::TypeScript, "interface H {\n  a: string;\n}\n",
       "interface H {\n  a: string;\n  [k: string]: string;\n}\n", "interface H {\n  a: string;\n  b: string;\n}\n",
       "interface H {\n  a: string;\n  [k: string]: string;\n  b: string;\n}\n", ""},
  };
  // The body is open at the end, so appended lines with four spaces continue the function. In the
  // merge, "return item.id" followed by "audit(item)" leaves the call unreachable, while the
  // reverse order keeps both.
  const std::string save = "def save(db, item):\n    db.add(item)\n";
  // A function declaration is hoisted, so a call above it in the same file works.
  const std::string start = "export function start() {\n  return 1;\n}\n";
  // The same function as a constant, which cannot be used before its own line has run. One side
  // makes this change and the other adds a call above it; each works alone, but the merge calls a
  // name that is not yet initialised. A call inside an arrow body is harmless because it runs
  // later.
  const std::string arrow = "export const start = () => {\n  return 1;\n};\n";
  const std::string account = "export class Account {\n  balance = 0;\n}\n";
  // The same class with the member made private. Reads through this inside the class stay legal,
  // so only a reader outside it conflicts.
  const std::string hidden = "export class Account {\n  private balance = 0;\n}\n";
  // Reads balance from outside the class, which is valid against account but not against hidden.
  const std::string total = "\nexport const total = (a: Account) => a.balance;\n";
  // Position decides most of these rows. Python runs a module from top to bottom, so a call at
  // module level needs its name bound above it; a def further down does not help. A case label
  // after a break can still be reached, and the lines of an object begun on the return line belong
  // to that return, so neither counts as code after an exit. Elsewhere one side removes what the
  // other relies on, as when parse becomes static while new code in it uses self.
  const std::vector<Case> flow = {
      {"statement after a new return", Language::Python, save, save + "    return item.id\n", save + "    audit(item)\n",
       save + "    return item.id\n    audit(item)\n", "never runs"},
      {"statement before a new return", Language::Python, save, save + "    return item.id\n", save + "    audit(item)\n",
       save + "    audit(item)\n    return item.id\n", ""},
      {"return broken over lines", Language::JavaScript, "function f() {\n  g();\n}\n",
       "function f() {\n  g();\n  return {\n    a: 1,\n  };\n}\n", "function f() {\n  g();\n  h();\n}\n",
       "function f() {\n  g();\n  h();\n  return {\n    a: 1,\n  };\n}\n", ""},
      {"break before the next case", Language::JavaScript, "switch (x) {\n  case 1:\n    f();\n}\n",
       "switch (x) {\n  case 1:\n    f();\n    break;\n}\n", "switch (x) {\n  case 1:\n    f();\n  case 2:\n    g();\n}\n",
       "switch (x) {\n  case 1:\n    f();\n    break;\n  case 2:\n    g();\n}\n", ""},
      {"static method using self", Language::Python, "class P:\n    def parse(self, t):\n        return t\n",
       "class P:\n    @staticmethod\n    def parse(t):\n        return t\n",
       "class P:\n    def parse(self, t):\n        self.n = 1\n        return t\n",
       "class P:\n    @staticmethod\n    def parse(t):\n        self.n = 1\n        return t\n", "takes no instance"},
      {"declaration made a constant below a new call", Language::JavaScript, start, arrow,
       "export const one = start();\n\n" + start, "export const one = start();\n\n" + arrow, "above its definition"},
      {"call inside an arrow above a constant", Language::JavaScript, start, arrow,
       "export const one = () => start();\n\n" + start, "export const one = () => start();\n\n" + arrow, ""},
      {"module-level call above a moved definition", Language::Python, "def load():\n    return 1\n\n\nX = load()\n",
       "X = None\n\n\ndef load():\n    return 1\n", "def load():\n    return 1\n\n\nX = load()\nY = load()\n",
       "X = None\nY = load()\n\n\ndef load():\n    return 1\n", "above its definition"},
      // A name bound above the call (imported, aliased, declared with var,
      // defined earlier) is what the call takes, whatever is defined below.
      {"imported name called above a definition of it", Language::Python, "from lib import compute\n",
       "from lib import compute\n\nDEFAULT = compute(1)\n", "from lib import compute\n\n\ndef compute(n):\n    return n\n",
       "from lib import compute\n\nDEFAULT = compute(1)\n\n\ndef compute(n):\n    return n\n", ""},
      {"imported name called below a definition of it", Language::Python, "from lib import compute\n",
       "from lib import compute\n\nDEFAULT = compute(1)\n", "from lib import compute\n\n\ndef compute(n):\n    return n\n",
       "from lib import compute\n\n\ndef compute(n):\n    return n\n\nDEFAULT = compute(1)\n", "hides the imported"},
      {"name imported in brackets and aliased", Language::Python, "from lib import (\n    a,\n    b as compute,\n)\n",
       "from lib import (\n    a,\n    b as compute,\n)\nX = compute(1)\n",
       "from lib import (\n    a,\n    b as compute,\n)\n\n\ndef compute(n):\n    return n\n",
       "from lib import (\n    a,\n    b as compute,\n)\nX = compute(1)\n\n\ndef compute(n):\n    return n\n", ""},
      {"module imported, its name called", Language::Python, "import json as compute\n",
       "import json as compute\nX = compute(1)\n", "import json as compute\n\n\ndef compute(n):\n    return n\n",
       "import json as compute\nX = compute(1)\n\n\ndef compute(n):\n    return n\n", ""},
      {"star import binds no name it shows", Language::Python, "from lib import *\n",
       "from lib import *\nX = compute(1)\n", "from lib import *\n\n\ndef compute(n):\n    return n\n",
       "from lib import *\nX = compute(1)\n\n\ndef compute(n):\n    return n\n", "above its definition"},
      {"script import called above a constant of its name", Language::JavaScript, "import { b as start } from \"./b\";\n",
       "import { b as start } from \"./b\";\nexport const one = start();\n",
       "import { b as start } from \"./b\";\n\nexport const start = () => 1;\n",
       "import { b as start } from \"./b\";\nexport const one = start();\n\nexport const start = () => 1;\n", ""},
      {"var bound above the call", Language::JavaScript, "var start = () => 0;\n",
       "var start = () => 0;\nexport const one = start();\n", "var start = () => 0;\n\nstart = () => 1;\nconst start2 = 1;\n",
       "var start = () => 0;\nexport const one = start();\n\nstart = () => 1;\nconst start2 = 1;\n", ""},
      {"call above a var", Language::JavaScript, "export const a = 1;\n", "export const a = 1;\nexport const one = start();\n",
       "export const a = 1;\n\nvar start = () => 1;\n",
       "export const a = 1;\nexport const one = start();\n\nvar start = () => 1;\n", "above its definition"},
      // Strings and comments are no code: a docstring's "return" leaves no
      // block, a call written in a message calls nothing, and a template's
      // braces close no statement.
      {"return inside a docstring", Language::Python, save, save + "    \"\"\"Saves.\n\n    return item.id\n    \"\"\"\n",
       save + "    audit(item)\n", save + "    \"\"\"Saves.\n\n    return item.id\n    \"\"\"\n    audit(item)\n", ""},
      {"call inside a string above a definition", Language::Python, "X = 1\n", "X = 1\nHELP = \"run load() first\"\n",
       "X = 1\n\n\ndef load():\n    return 1\n", "X = 1\nHELP = \"run load() first\"\n\n\ndef load():\n    return 1\n", ""},
      {"return of a template with nested braces", Language::JavaScript, "function f(a) {\n  g();\n}\n",
       "function f(a) {\n  g();\n  return `${a.map((x) => `${x}}`)}`;\n}\n", "function f(a) {\n  g();\n  h();\n}\n",
       "function f(a) {\n  g();\n  return `${a.map((x) => `${x}}`)}`;\n  h();\n}\n", "never runs"},
      {"member made private vs outside read", Language::TypeScript, account, hidden, account + total, hidden + total,
       "keeps balance private"},
      {"private member read inside its class", Language::TypeScript, account, hidden,
       "export class Account {\n  balance = 0;\n  get twice() {\n    return this.balance * 2;\n  }\n}\n",
       "export class Account {\n  private balance = 0;\n  get twice() {\n    return this.balance * 2;\n  }\n}\n", ""},
  };
  // Failures inside the loop are recorded with EXPECT, so one bad row does not hide the results of
  // the rows after it.
  for (const Case& c : flow) {
    // The versions go in as base, left, right, merged. All four are strings, so a swapped pair
    // would still compile and quietly test something else.
    const std::string found = new_shape_fault(c.language, c.base, c.left, c.right, c.merged);
    // An empty fault needs its own branch: searching for an empty string succeeds at position 0 in
    // any text, so the substring check would pass even when a fault was wrongly reported.
    if (c.fault.empty()) {
      EXPECT_EQ(found, "") << c.name;
    } else {
      // Only a part of the description is compared, which leaves the rest of its wording free to
      // change. The row name and the full text found are printed on failure, since the line number
      // is the same for all rows.
      EXPECT_NE(found.find(c.fault), std::string::npos) << c.name << ": " << found;
    }
  }
  // The first table goes through the same steps as flow; a change to how rows are judged has to be
  // made in both loops.
  for (const Case& c : cases) {
    const std::string found = new_shape_fault(c.language, c.base, c.left, c.right, c.merged);
    if (c.fault.empty()) {
      // Comparing with the empty string, rather than testing empty(), makes a failure print the
      // description that was wrongly returned.
      EXPECT_EQ(found, "") << c.name;
    } else {
      EXPECT_NE(found.find(c.fault), std::string::npos) << c.name << ": " << found;
    }
  }
}

}  // namespace
}  // namespace zorv
