// Names one side takes away from a file while the other side's new code in
// another file still reaches them.

#include "core/convergence/cross_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorv {
namespace {

// One file's texts; nullopt is a version without the file.
struct File {
  std::string path;
  std::optional<std::string> base, left, right;
};

struct Case {
  const char* name;
  std::vector<File> files;
  std::vector<std::string> flagged;  // paths, in order
};

std::vector<std::string> flagged(const std::vector<File>& files, bool swapped) {
  std::vector<ProjectFile> project;
  for (const File& f : files) {
    const auto* left = f.left ? &*f.left : nullptr;
    const auto* right = f.right ? &*f.right : nullptr;
    project.push_back({f.path, f.base ? &*f.base : nullptr, swapped ? right : left, swapped ? left : right});
  }
  std::vector<std::string> out;
  for (const CrossFileProblem& p : cross_file_problems(project, "left", "right")) out.push_back(p.path);
  return out;
}

const std::string kNamesUtil = "def fetch_user(uid):\n    return {\"id\": uid}\n\n\ndef fetch_group(gid):\n    return gid\n";
const std::string kUtilRenamed = "def load_user(uid):\n    return {\"id\": uid}\n\n\ndef fetch_group(gid):\n    return gid\n";
const std::string kNamesJobs = "import util\n\n\ndef nightly():\n    return util.fetch_group(1)\n";

std::string plus(const std::string& text, const std::string& more) { return text + more; }

TEST(CrossFile, NewCodeReachingANameTheOtherSideTookAway) {
  const std::vector<Case> cases = {
      {"python module attribute",
       {{"util.py", kNamesUtil, kUtilRenamed, kNamesUtil},
        {"jobs.py", kNamesJobs, kNamesJobs, plus(kNamesJobs, "\n\ndef audit():\n    return util.fetch_user(7)\n")}},
       {"jobs.py"}},
      {"python from-import in a new file",
       {{"pkg/util.py", kNamesUtil, kUtilRenamed, kNamesUtil},
        {"pkg/report.py", std::nullopt, std::nullopt, "from pkg.util import fetch_user\n\nprint(fetch_user(1))\n"}},
       {"pkg/report.py"}},
      {"python function deleted, aliased import used",
       {{"util.py", kNamesUtil, "def fetch_group(gid):\n    return gid\n", kNamesUtil},
        {"app.py", "import os\n", "import os\n", "import os\nimport util as u\n\nu.fetch_user(3)\n"}},
       {"app.py"}},
      {"javascript named import",
       {{"src/api.js", "export function fetchUser(id) {\n  return id;\n}\n",
         "export function loadUser(id) {\n  return id;\n}\n", "export function fetchUser(id) {\n  return id;\n}\n"},
        {"src/page.ts", "export const x = 1;\n", "export const x = 1;\n",
         "import { fetchUser } from './api.js';\nexport const x = 1;\nfetchUser(2);\n"}},
       {"src/page.ts"}},
      {"javascript require of a directory's index",
       {{"lib/store/index.js", "function open() {}\nmodule.exports = { open };\n",
         "function connect() {}\nmodule.exports = { connect };\n", "function open() {}\nmodule.exports = { open };\n"},
        {"bin/cli.js", "'use strict';\n", "'use strict';\n", "'use strict';\nconst store = require('../lib/store');\nstore.open();\n"}},
       {"bin/cli.js"}},
      {"go same package",
       {{"srv/a.go", "package srv\n\nfunc helper() int {\n\treturn 1\n}\n", "package srv\n",
         "package srv\n\nfunc helper() int {\n\treturn 1\n}\n"},
        {"srv/b.go", std::nullopt, std::nullopt, "package srv\n\nfunc Use() int {\n\treturn helper()\n}\n"}},
       {"srv/b.go"}},
      {"go other package",
       {{"store/db.go", "package store\n\nfunc Open() {}\n", "package store\n\nfunc Connect() {}\n",
         "package store\n\nfunc Open() {}\n"},
        {"cmd/main.go", "package main\n\nimport \"example.com/m/store\"\n\nfunc main() {}\n",
         "package main\n\nimport \"example.com/m/store\"\n\nfunc main() {}\n",
         "package main\n\nimport \"example.com/m/store\"\n\nfunc main() {\n\tstore.Open()\n}\n"}},
       {"cmd/main.go"}},
      {"python module moved away",
       {{"util.py", kNamesUtil, std::nullopt, kNamesUtil},
        {"helpers.py", std::nullopt, kNamesUtil, std::nullopt},
        {"jobs.py", kNamesJobs, kNamesJobs, plus(kNamesJobs, "\nfrom util import fetch_group as g\n")}},
       {"jobs.py"}},
      {"typescript module removed",
       {{"src/legacy.ts", "export const a = 1;\n", std::nullopt, "export const a = 1;\n"},
        {"src/page.ts", "export {};\n", "export {};\n", "import { b } from './legacy';\nexport {};\n"}},
       {"src/page.ts"}},
      {"rust path",
       {{"src/config.rs", "pub fn parse(s: &str) -> u32 {\n    0\n}\n", "pub fn read(s: &str) -> u32 {\n    0\n}\n",
         "pub fn parse(s: &str) -> u32 {\n    0\n}\n"},
        {"src/main.rs", "mod config;\n\nfn main() {}\n", "mod config;\n\nfn main() {}\n",
         "mod config;\n\nfn main() {\n    let n = crate::config::parse(\"1\");\n}\n"}},
       {"src/main.rs"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flagged(c.files, false), c.flagged) << c.name;
    EXPECT_EQ(flagged(c.files, true), c.flagged) << c.name << " (swapped)";
  }
}

// One Go package: both sides define one name, each in another file. Each
// file merges apart; the package defines it twice. The right side's file
// is the one flagged.
TEST(CrossFile, OneNameDefinedInTwoFilesOfAGoPackage) {
  const std::string a = "package srv\n\ntype T struct {\n\tn int\n}\n\nfunc (t *T) Get() int {\n\treturn t.n\n}\n";
  const std::string b = "package srv\n\nfunc helper() int {\n\treturn 1\n}\n";
  const auto with = [](const std::string& text, const std::string& more) { return text + "\n" + more; };
  const std::string size = "func (t *T) Size() int {\n\treturn 2\n}\n";
  const std::string size_value = "func (t T) Size() int {\n\treturn 3\n}\n";
  const std::string len = "func (t *T) Len() int {\n\treturn 2\n}\n";
  const std::string free = "func Size() int {\n\treturn 2\n}\n";
  const std::string init = "func init() {\n}\n";
  struct TwiceCase {
    const char* name;
    std::vector<File> files;
    std::vector<std::string> flagged, swapped;
  };
  const std::vector<TwiceCase> cases = {
      {"one method name", {{"srv/a.go", a, with(a, size), a}, {"srv/b.go", b, b, with(b, size)}}, {"srv/b.go"}, {"srv/a.go"}},
      {"one method name, value and pointer receivers",
       {{"srv/a.go", a, with(a, size), a}, {"srv/b.go", b, b, with(b, size_value)}}, {"srv/b.go"}, {"srv/a.go"}},
      {"one function name in a new file",
       {{"srv/a.go", a, with(a, free), a}, {"srv/c.go", std::nullopt, std::nullopt, "package srv\n\n" + free}},
       {"srv/c.go"}, {"srv/a.go"}},
      // apart: other names, a method and a function of one name, init
      // functions, other directories, one side's work alone
      {"two method names", {{"srv/a.go", a, with(a, size), a}, {"srv/b.go", b, b, with(b, len)}}, {}, {}},
      {"a method and a function", {{"srv/a.go", a, with(a, size), a}, {"srv/b.go", b, b, with(b, free)}}, {}, {}},
      {"init functions", {{"srv/a.go", a, with(a, init), a}, {"srv/b.go", b, b, with(b, init)}}, {}, {}},
      {"two packages",
       {{"srv/a.go", a, with(a, free), a}, {"cli/b.go", "package cli\n", "package cli\n", "package cli\n\n" + free}},
       {}, {}},
      {"one side moves it", {{"srv/a.go", a, with(a, size), a}, {"srv/b.go", with(b, size), b, with(b, size)}}, {}, {}},
  };
  for (const TwiceCase& c : cases) {
    EXPECT_EQ(flagged(c.files, false), c.flagged) << c.name;
    EXPECT_EQ(flagged(c.files, true), c.swapped) << c.name << " (swapped)";
  }
}

// A function kept under its name whose calls no longer fit its form.
TEST(CrossFile, NewCallsOfAFunctionTheOtherSideReshaped) {
  const std::string jobs_call = plus(kNamesJobs, "\n\ndef audit():\n    return util.fetch_user(7)\n");
  const auto util_with = [](const std::string& header) {
    std::string text = kNamesUtil;
    text.replace(0, text.find('\n'), header);
    return text;
  };
  struct Shape {
    const char* name;
    std::string header;
    bool flagged;
  };
  const std::vector<Shape> shapes = {
      {"a required parameter added", "def fetch_user(uid, tenant):", true},
      {"made async", "async def fetch_user(uid):", true},
      {"a parameter renamed", "def fetch_user(user_id):", true},
      {"an optional parameter added", "def fetch_user(uid, tenant=None):", false},
      {"keyword-only parameters with defaults", "def fetch_user(uid, *, cache=True):", false},
      {"an annotation added", "def fetch_user(uid: int) -> dict:", false},
  };
  for (const Shape& shape : shapes) {
    const std::vector<File> files = {{"util.py", kNamesUtil, util_with(shape.header), kNamesUtil},
                                     {"jobs.py", kNamesJobs, kNamesJobs, jobs_call}};
    const std::vector<std::string> expected = shape.flagged ? std::vector<std::string>{"jobs.py"} : std::vector<std::string>{};
    EXPECT_EQ(flagged(files, false), expected) << shape.name;
    EXPECT_EQ(flagged(files, true), expected) << shape.name << " (swapped)";
  }
  const std::vector<Case> cases = {
      {"a reference passed on, not called",
       {{"util.py", kNamesUtil, util_with("def fetch_user(uid, tenant):"), kNamesUtil},
        {"jobs.py", kNamesJobs, kNamesJobs, plus(kNamesJobs, "\nHOOKS = [util.fetch_user]\n")}},
       {}},
      {"go result added",
       {{"store/db.go", "package store\n\nfunc Open() {\n}\n", "package store\n\nfunc Open() error {\n\treturn nil\n}\n",
         "package store\n\nfunc Open() {\n}\n"},
        {"cmd/main.go", "package main\n\nimport \"example.com/m/store\"\n\nfunc main() {}\n",
         "package main\n\nimport \"example.com/m/store\"\n\nfunc main() {}\n",
         "package main\n\nimport \"example.com/m/store\"\n\nfunc main() {\n\tstore.Open()\n}\n"}},
       {"cmd/main.go"}},
      {"typescript optional and required parameters",
       {{"src/api.ts", "export function load(id: string): User {\n  return get(id);\n}\n",
         "export function load(id: string, opts?: Options): User {\n  return get(id);\n}\n",
         "export function load(id: string): User {\n  return get(id);\n}\n"},
        {"src/page.ts", "import { load } from './api';\n", "import { load } from './api';\n",
         "import { load } from './api';\nload('a');\n"}},
       {}},
      {"typescript result made a promise",
       {{"src/api.ts", "export function load(id: string): User {\n  return get(id);\n}\n",
         "export function load(id: string): Promise<User> {\n  return get(id);\n}\n",
         "export function load(id: string): User {\n  return get(id);\n}\n"},
        {"src/page.ts", "import { load } from './api';\n", "import { load } from './api';\n",
         "import { load } from './api';\nconst u = load('a');\n"}},
       {"src/page.ts"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flagged(c.files, false), c.flagged) << c.name;
    EXPECT_EQ(flagged(c.files, true), c.flagged) << c.name << " (swapped)";
  }
}

// A method renamed with its callers, called anew on a value elsewhere.
TEST(CrossFile, NewCallsOfAMethodTheOtherSideRenamed) {
  const std::string models = "class User:\n    def __init__(self, n):\n        self.n = n\n\n    def full_name(self):\n        return self.n\n\n    def save(self):\n        pass\n";
  const auto renamed = [&](const std::string& from, const std::string& to) {
    std::string text = models;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::vector<Case> cases = {
      {"python, from a module that imports the class",
       {{"models.py", models, renamed("full_name", "display_name"), models},
        {"views.py", std::nullopt, std::nullopt, "from models import User\n\n\ndef show(u: User):\n    return u.full_name()\n"}},
       {"views.py"}},
      {"python, a name made of words needs no import",
       {{"models.py", models, renamed("full_name", "display_name"), models},
        {"report.py", "import db\n", "import db\n", "import db\n\nprint(db.first().full_name())\n"}},
       {"report.py"}},
      {"python, a plain short name from code that does not reach the class",
       {{"models.py", models, renamed("def save", "def store"), models},
        {"cache.py", "import db\n", "import db\n", "import db\n\ndb.conn.save()\n"}},
       {}},
      {"javascript class method",
       {{"src/cart.js", "export class Cart {\n  addItem(x) {\n    this.items.push(x);\n  }\n}\n",
         "export class Cart {\n  add(x) {\n    this.items.push(x);\n  }\n}\n",
         "export class Cart {\n  addItem(x) {\n    this.items.push(x);\n  }\n}\n"},
        {"src/shop.js", "import { Cart } from './cart.js';\n", "import { Cart } from './cart.js';\n",
         "import { Cart } from './cart.js';\nexport function fill(c) {\n  c.addItem(1);\n}\n"}},
       {"src/shop.js"}},
      {"go method in its package",
       {{"srv/server.go", "package srv\n\ntype Server struct{}\n\nfunc (s *Server) Start() {}\n",
         "package srv\n\ntype Server struct{}\n\nfunc (s *Server) Run() {}\n",
         "package srv\n\ntype Server struct{}\n\nfunc (s *Server) Start() {}\n"},
        {"srv/boot.go", std::nullopt, std::nullopt, "package srv\n\nfunc Boot(s *Server) {\n\ts.Start()\n}\n"}},
       {"srv/boot.go"}},
      {"go struct field in its package",
       {{"srv/user.go", "package srv\n\ntype User struct {\n\tName  string\n\tEmail string\n}\n",
         "package srv\n\ntype User struct {\n\tFullName string\n\tEmail    string\n}\n",
         "package srv\n\ntype User struct {\n\tName  string\n\tEmail string\n}\n"},
        {"srv/greet.go", std::nullopt, std::nullopt, "package srv\n\nfunc Greet(u User) string {\n\treturn u.Name\n}\n"}},
       {"srv/greet.go"}},
      {"typescript interface field",
       {{"src/types.ts", "export interface User {\n  id: string;\n  fullName: string;\n}\n",
         "export interface User {\n  id: string;\n  displayName: string;\n}\n",
         "export interface User {\n  id: string;\n  fullName: string;\n}\n"},
        {"src/card.ts", std::nullopt, std::nullopt,
         "import type { User } from './types';\nexport const title = (u: User) => u.fullName;\n"}},
       {"src/card.ts"}},
      {"python dataclass field by a name made of words",
       {{"models.py", "@dataclass\nclass Order:\n    total_cents: int\n", "@dataclass\nclass Order:\n    amount_cents: int\n",
         "@dataclass\nclass Order:\n    total_cents: int\n"},
        {"report.py", "import db\n", "import db\n", "import db\n\nprint(db.last().total_cents)\n"}},
       {"report.py"}},
      {"a short field from code that does not reach the struct",
       {{"models.py", "@dataclass\nclass Order:\n    ref: str\n", "@dataclass\nclass Order:\n    code: str\n",
         "@dataclass\nclass Order:\n    ref: str\n"},
        {"git.py", "import repo\n", "import repo\n", "import repo\n\nprint(repo.head().ref)\n"}},
       {}},
      {"rust method of an impl block",
       {{"src/store.rs", "pub struct Store;\n\nimpl Store {\n    pub fn open_all(&self) {}\n}\n",
         "pub struct Store;\n\nimpl Store {\n    pub fn open_every(&self) {}\n}\n",
         "pub struct Store;\n\nimpl Store {\n    pub fn open_all(&self) {}\n}\n"},
        {"src/main.rs", "mod store;\nuse crate::store::Store;\n\nfn main() {}\n", "mod store;\nuse crate::store::Store;\n\nfn main() {}\n",
         "mod store;\nuse crate::store::Store;\n\nfn main() {\n    Store.open_all();\n}\n"}},
       {"src/main.rs"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flagged(c.files, false), c.flagged) << c.name;
    EXPECT_EQ(flagged(c.files, true), c.flagged) << c.name << " (swapped)";
  }
}

// A class whose construction the other side changed, a module constant
// it renamed.
TEST(CrossFile, NewConstructionsAndConstantsTheOtherSideChanged) {
  const std::string user = "class User:\n    def __init__(self, name):\n        self.name = name\n";
  const std::string point = "from dataclasses import dataclass\n\n\n@dataclass\nclass Point:\n    x: int\n    y: int\n";
  const std::string uses_user = "from models import User\n\nADMIN = User(\"root\")\n";
  const std::string uses_point = "from geo import Point\n\nORIGIN = Point(0, 0)\n";
  const std::vector<Case> cases = {
      {"a required constructor parameter",
       {{"models.py", user, "class User:\n    def __init__(self, name, email):\n        self.name = name\n", user},
        {"seed.py", std::nullopt, std::nullopt, uses_user}},
       {"seed.py"}},
      {"an optional constructor parameter",
       {{"models.py", user, "class User:\n    def __init__(self, name, email=None):\n        self.name = name\n", user},
        {"seed.py", std::nullopt, std::nullopt, uses_user}},
       {}},
      {"a dataclass field without a default",
       {{"geo.py", point, point + "    z: int\n", point}, {"scene.py", std::nullopt, std::nullopt, uses_point}},
       {"scene.py"}},
      {"a dataclass field with a default",
       {{"geo.py", point, point + "    z: int = 0\n", point}, {"scene.py", std::nullopt, std::nullopt, uses_point}},
       {}},
      {"a typescript constructor parameter",
       {{"src/cart.ts", "export class Cart {\n  constructor(private owner: string) {}\n}\n",
         "export class Cart {\n  constructor(private owner: string, private currency: string) {}\n}\n",
         "export class Cart {\n  constructor(private owner: string) {}\n}\n"},
        {"src/shop.ts", std::nullopt, std::nullopt, "import { Cart } from './cart';\nexport const c = new Cart('me');\n"}},
       {"src/shop.ts"}},
      {"a module constant renamed",
       {{"config.py", "TIMEOUT = 5\nRETRIES: int = 3\n", "DEFAULT_TIMEOUT = 5\nRETRIES: int = 3\n",
         "TIMEOUT = 5\nRETRIES: int = 3\n"},
        {"client.py", "import config\n", "import config\n", "import config\n\nWAIT = config.TIMEOUT * 2\n"}},
       {"client.py"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flagged(c.files, false), c.flagged) << c.name;
    EXPECT_EQ(flagged(c.files, true), c.flagged) << c.name << " (swapped)";
  }
}

TEST(CrossFile, UsesThatDoNotReachTheRemovedName) {
  const std::vector<Case> cases = {
      {"a method of that name on another object",
       {{"util.py", kNamesUtil, kUtilRenamed, kNamesUtil},
        {"svc.py", "from util import fetch_group\n", "from util import fetch_group\n",
         "from util import fetch_group\n\n\nclass S:\n    def go(self):\n        return self.fetch_user(1)\n"}},
       {}},
      {"the old name kept as an alias",
       {{"util.py", kNamesUtil, plus(kUtilRenamed, "\n\nfetch_user = load_user\n"), kNamesUtil},
        {"jobs.py", kNamesJobs, kNamesJobs, plus(kNamesJobs, "\n\ndef audit():\n    return util.fetch_user(7)\n")}},
       {}},
      {"only in a string or a comment",
       {{"util.py", kNamesUtil, kUtilRenamed, kNamesUtil},
        {"jobs.py", kNamesJobs, kNamesJobs, plus(kNamesJobs, "\n\n# util.fetch_user is slow\nLOG = \"util.fetch_user\"\n")}},
       {}},
      {"a module that does not import it",
       {{"tasks.py", "def run():\n    pass\n", "def start():\n    pass\n", "def run():\n    pass\n"},
        {"ops.py", "import subprocess\n", "import subprocess\n", "import subprocess\n\nsubprocess.run(['ls'])\n"}},
       {}},
      {"a definition of its own",
       {{"util.py", kNamesUtil, kUtilRenamed, kNamesUtil},
        {"local.py", std::nullopt, std::nullopt, "def fetch_user(uid):\n    return uid\n\n\nprint(fetch_user(1))\n"}},
       {}},
      {"a use the base had already",
       {{"util.py", kNamesUtil, kUtilRenamed, kNamesUtil},
        {"app.py", "from util import fetch_user\nfetch_user(1)\n", "from util import load_user\nload_user(1)\n",
         "from util import fetch_user\nfetch_user(1)\nprint(2)\n"}},
       {}},
      {"a go method called on a value",
       {{"srv/a.go", "package srv\n\nfunc Close() {}\n", "package srv\n", "package srv\n\nfunc Close() {}\n"},
        {"srv/b.go", std::nullopt, std::nullopt, "package srv\n\nfunc Use(f File) {\n\tf.Close()\n}\n"}},
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flagged(c.files, false), c.flagged) << c.name;
    EXPECT_EQ(flagged(c.files, true), c.flagged) << c.name << " (swapped)";
  }
}

}  // namespace
}  // namespace zorv
