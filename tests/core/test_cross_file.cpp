// Names one side takes away from a file while the other side's new code in
// another file still reaches them.

#include "core/convergence/cross_file.hpp"
#include "support/project_files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorv {
namespace {

using testing::File;

// One row of a test table. The three texts after a path in files are the base, one side and the
// other side, and std::nullopt stands for a file that version does not have. flagged is compared
// as a whole vector, so the order of the paths and a path listed twice both matter, and an empty
// list says that nothing may be reported.
struct Case {
  const char* name;
  std::vector<File> files;
  std::vector<std::string> flagged;  // paths, in order
};

// Runs the check over a small project and keeps just the path of each problem. There is one entry
// per problem and none are folded together, so a file reported twice comes back twice and fails
// against a single expected path. swapped asks for the same project with its two sides exchanged.
std::vector<std::string> flagged(const std::vector<File>& files, bool swapped) {
  std::vector<std::string> out;
  for (const CrossFileProblem& p : testing::project_problems(files, swapped)) out.push_back(p.path);
  return out;
}

// Holds two functions so that one can vanish while the other stays. fetch_group is in both
// versions of the module, so code that calls only fetch_group gives no reason for a report.
const std::string kNamesUtil = "def fetch_user(uid):\n    return {\"id\": uid}\n\n\ndef fetch_group(gid):\n    return gid\n";
// Differs from kNamesUtil in the name of the first function alone. The body and parameters are
// equal, so what a row built on the pair tests is the missing name fetch_user.
const std::string kUtilRenamed = "def load_user(uid):\n    return {\"id\": uid}\n\n\ndef fetch_group(gid):\n    return gid\n";
// The base text of a file that already imports util and calls a function which the rename leaves
// in place. A report on jobs.py must therefore come from the text a row appends to it.
const std::string kNamesJobs = "import util\n\n\ndef nightly():\n    return util.fetch_group(1)\n";

// Joins two texts with nothing in between, so the caller brings its own line breaks. kNamesJobs
// ends in one newline, and an addition that starts with two more leaves two blank lines before the
// new def.
std::string plus(const std::string& text, const std::string& more) { return text + more; }

// In these rows the second text of one file drops a name or a whole module, and the third text of
// another file starts to use it. The path expected is that of the file with the new use, not of
// the file that lost the name, because the use is what breaks once both changes are merged.
TEST(CrossFile, NewCodeReachingANameTheOtherSideTookAway) {
  // Several rows pin how a use is traced to its file. "import util as u" has to lead from
  // u.fetch_user back to util.py, and '../lib/store' has to lead to the index.js in that
  // directory. A module moved to helpers.py still breaks "from util import", though its functions
  // live on under the new path. The legacy.ts row imports b, which that module never exported, so
  // the missing module alone is enough for a report. In the last row the quote of 'static must not
  // open a string that would hide the call after it.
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
      {"rust path after a lifetime on its line",
       {{"src/config.rs", "pub fn parse(s: &str) -> u32 {\n    0\n}\n", "pub fn read(s: &str) -> u32 {\n    0\n}\n",
         "pub fn parse(s: &str) -> u32 {\n    0\n}\n"},
        {"src/main.rs", "mod config;\n\nfn main() {}\n", "mod config;\n\nfn main() {}\n",
         "mod config;\n\nfn count(s: &'static str) -> u32 { crate::config::parse(s) }\n\nfn main() {}\n"}},
       {"src/main.rs"}},
  };
  // Both orders expect the same list, since just one file in a row gains a use and it stays the
  // broken one whichever side wrote it. EXPECT_EQ lets the loop go on after a mismatch, and the
  // streamed name tells which row and which order failed.
  for (const Case& c : cases) {
    EXPECT_EQ(flagged(c.files, false), c.flagged) << c.name;
    EXPECT_EQ(flagged(c.files, true), c.flagged) << c.name << " (swapped)";
  }
}

// One Go package: both sides define one name, each in another file. Each
// file merges apart; the package defines it twice. The right side's file
// is the one flagged.
TEST(CrossFile, OneNameDefinedInTwoFilesOfAGoPackage) {
  // The base of srv/a.go. It declares the type T that the method snippets below use as receiver,
  // so that a snippet added to b.go attaches to a type from the other file of the package.
  const std::string a = "package srv\n\ntype T struct {\n\tn int\n}\n\nfunc (t *T) Get() int {\n\treturn t.n\n}\n";
  const std::string b = "package srv\n\nfunc helper() int {\n\treturn 1\n}\n";
  // Adds a snippet after one extra newline. The base texts end in a newline themselves, so this
  // leaves exactly one blank line before the new function.
  const auto with = [](const std::string& text, const std::string& more) { return text + "\n" + more; };
  const std::string size = "func (t *T) Size() int {\n\treturn 2\n}\n";
  // Has a value receiver where size has a pointer receiver. Go does not let a type declare two
  // methods of one name even when the receivers differ in this way, so the pair must still count
  // as a double definition.
  const std::string size_value = "func (t T) Size() int {\n\treturn 3\n}\n";
  const std::string len = "func (t *T) Len() int {\n\treturn 2\n}\n";
  // A function without a receiver. Go keeps methods apart from package-level names, so this Size
  // may stand beside the method Size of T but not beside a second function Size.
  const std::string free = "func Size() int {\n\treturn 2\n}\n";
  // init is the one function name Go lets a package declare many times, across files as well as
  // within one, so two of them are no clash.
  const std::string init = "func init() {\n}\n";
  // Needs two expected lists where Case has one. Here both files define the name and the right
  // side's file takes the report, so exchanging the sides moves the report to the other file.
  struct TwiceCase {
    const char* name;
    std::vector<File> files;
    std::vector<std::string> flagged, swapped;
  };
  // In the first row a.go gains Size in its second text and b.go gains it in its third, so b.go is
  // reported, and a.go once the sides are exchanged. In the last row the base has Size in b.go and
  // one side moves it to a.go while the other side changes nothing. The merged package then
  // defines it once, and neither order may report it.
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
  // The second check reads c.swapped rather than c.flagged. For rows that expect no report both
  // lists are empty, so the order of the sides makes no difference there.
  for (const TwiceCase& c : cases) {
    EXPECT_EQ(flagged(c.files, false), c.flagged) << c.name;
    EXPECT_EQ(flagged(c.files, true), c.swapped) << c.name << " (swapped)";
  }
}

// A function kept under its name whose calls no longer fit its form.
TEST(CrossFile, NewCallsOfAFunctionTheOtherSideReshaped) {
  // The new call passes one positional argument, 7. The headers below are judged against that
  // count, so changing this call changes what the rows mean.
  const std::string jobs_call = plus(kNamesJobs, "\n\ndef audit():\n    return util.fetch_user(7)\n");
  // Puts another header in place of the first line of kNamesUtil, up to but not including its
  // newline, so a header is given without a line break. It relies on fetch_user being the first
  // function of that text. The body and fetch_group stay as they were, which leaves the header as
  // the only difference from the base.
  const auto util_with = [](const std::string& header) {
    std::string text = kNamesUtil;
    text.replace(0, text.find('\n'), header);
    return text;
  };
  // A row here needs just a new header and a yes or no, because the files are otherwise the same
  // and jobs.py is the only one that can be expected.
  struct Shape {
    const char* name;
    std::string header;
    bool flagged;
  };
  // The call passes one argument. With (uid, tenant) two are required, so it falls short, while
  // with tenant=None one to two are accepted and it fits. An async def returns a coroutine where
  // the caller expects the mapping, so it counts although the parameters match. A renamed
  // parameter is expected to be reported too, even though a positional 7 would still bind to it.
  const std::vector<Shape> shapes = {
      {"a required parameter added", "def fetch_user(uid, tenant):", true},
      {"made async", "async def fetch_user(uid):", true},
      {"a parameter renamed", "def fetch_user(user_id):", true},
      {"an optional parameter added", "def fetch_user(uid, tenant=None):", false},
      {"keyword-only parameters with defaults", "def fetch_user(uid, *, cache=True):", false},
      {"an annotation added", "def fetch_user(uid: int) -> dict:", false},
  };
  for (const Shape& shape : shapes) {
    // Just the second text of util.py carries the new header and just the third text of jobs.py
    // carries the call. Neither file is changed by both sides, so each would merge without a
    // conflict of its own.
    const std::vector<File> files = {{"util.py", kNamesUtil, util_with(shape.header), kNamesUtil},
                                     {"jobs.py", kNamesJobs, kNamesJobs, jobs_call}};
    // Both arms spell out the vector type because a bare braced list cannot be an operand of the
    // conditional operator.
    const std::vector<std::string> expected = shape.flagged ? std::vector<std::string>{"jobs.py"} : std::vector<std::string>{};
    EXPECT_EQ(flagged(files, false), expected) << shape.name;
    EXPECT_EQ(flagged(files, true), expected) << shape.name << " (swapped)";
  }
  // The first row names the function without calling it, so there is no argument list to compare
  // and nothing is reported. Go's Open gains a result but no parameter, and the call is still
  // expected to be reported. In the Promise row the arguments fit as well, and it is the changed
  // result type that counts. In the last two rows greet goes from one parameter to two while the
  // new call passes one, which can only be seen if the quotes in &'a and 'it\'s' do not upset the
  // splitting of the list at its commas.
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
      // The quotes of a lifetime or of an escaped default split no
      // parameter list.
      {"rust parameter added after lifetimes",
       {{"src/util.rs", "pub fn greet<'a>(name: &'a str) -> &'a str {\n    name\n}\n",
         "pub fn greet<'a>(name: &'a str, loud: bool) -> &'a str {\n    name\n}\n",
         "pub fn greet<'a>(name: &'a str) -> &'a str {\n    name\n}\n"},
        {"src/app.rs", "use crate::util;\n", "use crate::util;\n",
         "use crate::util;\n\nfn f() -> usize {\n    util::greet(\"x\").len()\n}\n"}},
       {"src/app.rs"}},
      {"typescript parameter added after an escaped quote",
       {{"src/api.ts", "export function greet(name: string = 'it\\'s'): string {\n  return name;\n}\n",
         "export function greet(name: string = 'it\\'s', loud: boolean): string {\n  return name;\n}\n",
         "export function greet(name: string = 'it\\'s'): string {\n  return name;\n}\n"},
        {"src/page.ts", "import { greet } from './api';\n", "import { greet } from './api';\n",
         "import { greet } from './api';\nconst g = greet('a');\n"}},
       {"src/page.ts"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flagged(c.files, false), c.flagged) << c.name;
    EXPECT_EQ(flagged(c.files, true), c.flagged) << c.name << " (swapped)";
  }
}

// A method renamed with its callers, called anew on a value elsewhere.
TEST(CrossFile, NewCallsOfAMethodTheOtherSideRenamed) {
  // Offers two kinds of method name. full_name is made of two words and is unlikely to belong to
  // something else, while save is a short name that many unrelated objects have. The rows below
  // expect these to be treated differently.
  const std::string models = "class User:\n    def __init__(self, n):\n        self.n = n\n\n    def full_name(self):\n        return self.n\n\n    def save(self):\n        pass\n";
  // Replaces the first occurrence only, so the text to replace must be specific enough to hit the
  // definition. It also has to occur, because replace throws std::out_of_range when find has
  // returned npos. "def save" is passed with its keyword for that reason of precision.
  const auto renamed = [&](const std::string& from, const std::string& to) {
    std::string text = models;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // A member call seldom shows the type of its object, so these rows fix how much evidence a
  // report needs. views.py imports User, and that is enough. report.py imports only db, yet
  // full_name is reported because a name of several words is telling by itself. cache.py also
  // imports only db, and save is too common to be tied to User. Fields follow the same rule:
  // total_cents is reported without an import and ref is not. The Go rows need no import, since
  // files in one directory share a package.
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
  // The rows that expect nothing matter as much as the others here. Loosening the match to catch
  // more calls would show up first in the rows for save and ref.
  for (const Case& c : cases) {
    EXPECT_EQ(flagged(c.files, false), c.flagged) << c.name;
    EXPECT_EQ(flagged(c.files, true), c.flagged) << c.name << " (swapped)";
  }
}

// A class whose construction the other side changed, a module constant
// it renamed.
TEST(CrossFile, NewConstructionsAndConstantsTheOtherSideChanged) {
  const std::string user = "class User:\n    def __init__(self, name):\n        self.name = name\n";
  // A dataclass gets its __init__ from its fields in order. A field added at the end of this text
  // therefore changes what Point(...) accepts, although no def line is touched. The text ends in a
  // newline so that a row can append an indented field straight to the class body.
  const std::string point = "from dataclasses import dataclass\n\n\n@dataclass\nclass Point:\n    x: int\n    y: int\n";
  // A construction at module level with one argument, which suits the base class. It is used as a
  // wholly new file, so both its import and its call are new.
  const std::string uses_user = "from models import User\n\nADMIN = User(\"root\")\n";
  const std::string uses_point = "from geo import Point\n\nORIGIN = Point(0, 0)\n";
  // User("root") passes one argument: a required email makes that one too few, and email=None
  // keeps it enough. Point(0, 0) passes two, so a field z without a default needs three and is
  // reported, while z: int = 0 accepts two or three and is not. In the constant row TIMEOUT
  // becomes DEFAULT_TIMEOUT, which still contains the old name, so the check has to compare whole
  // identifiers and not search for a piece of text.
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

// A function kept with its parameters whose result the other side gave
// another shape, its old shape used by new code elsewhere.
TEST(CrossFile, NewUsesOfAResultShapeTheOtherSideChanged) {
  // The base result is a mapping with the keys count and sum. The variants below keep the line
  // "def totals(rows):" unchanged, so comparing names and parameters finds no difference and only
  // the return statement tells them apart.
  const std::string stats = "def totals(rows):\n    return {\"count\": len(rows), \"sum\": sum(rows)}\n";
  const std::string as_tuple = "def totals(rows):\n    return len(rows), sum(rows)\n";
  // Returns an object that has count and sum as attributes. A plain dataclass instance cannot be
  // subscripted, so t['sum'] stops working although the field is still there.
  const std::string as_class =
      "@dataclass\nclass Totals:\n    count: int\n    sum: int\n\n\ndef totals(rows):\n    return Totals(len(rows), sum(rows))\n";
  // Its return also reads as a call of Totals, just as in as_class, but a TypedDict is an ordinary
  // dict at run time and ["count"] keeps working. What separates the two is the base class of
  // Totals, so the check has to look at the class and not only at the return line.
  const std::string as_typed_dict = "class Totals(TypedDict):\n    count: int\n    sum: int\n\n\n"
                                    "def totals(rows):\n    return Totals(count=len(rows), sum=sum(rows))\n";
  const std::string pair = "def bounds(xs):\n    return (min(xs), max(xs))\n";
  // Unpacking this into lo, hi would raise no error, since iterating over a dict gives its keys
  // and there are two of them. The caller would get "lo" and "hi" in place of the numbers.
  // Indexing it with [0] raises KeyError, as 0 is not a key.
  const std::string pair_dict = "def bounds(xs):\n    return {\"lo\": min(xs), \"hi\": max(xs)}\n";
  const std::string report = "import stats\n";
  // Builds the pair of files for a Python row: stats.py goes from was to now on one side, and
  // report.py gains use on the other. The import is in the base of report.py already, so the
  // appended use is the only new thing there.
  const auto py = [&](const std::string& was, const std::string& now, const std::string& use) {
    return std::vector<File>{{"stats.py", was, now, was}, {"report.py", report, report, report + use}};
  };
  const std::string js = "export function load(id) {\n  return { id, name: 'x' };\n}\n";
  // Taking { name } out of an array is legal JavaScript and yields undefined, so nothing but a
  // check of the shape would show this change before the value is used.
  const std::string js_array = "export function load(id) {\n  return [id, 'x'];\n}\n";
  const std::string page = "import { load } from './api.js';\n";
  // A report needs both a changed shape and a use that depends on the old one. Printing the whole
  // result depends on neither keys nor positions, and a list of two unpacks just as a tuple of two
  // does, so those rows expect nothing. The second row takes the key one line after the call,
  // which means following the name t back to stats.totals. An object made by new User(id) may well
  // have a name property, so its destructuring is left alone.
  const std::vector<Case> cases = {
      {"a key of a mapping now a tuple", py(stats, as_tuple, "print(stats.totals([1])[\"count\"])\n"), {"report.py"}},
      {"a key through a name, now an object",
       py(stats, as_class, "t = stats.totals([1])\nprint(t['sum'])\n"), {"report.py"}},
      {"a key of a mapping now a typed dict", py(stats, as_typed_dict, "print(stats.totals([1])[\"count\"])\n"), {}},
      {"the result passed on whole", py(stats, as_tuple, "print(stats.totals([1]))\n"), {}},
      {"a tuple unpacked, now a mapping", py(pair, pair_dict, "lo, hi = stats.bounds([3, 1])\n"), {"report.py"}},
      {"a tuple indexed, now a mapping", py(pair, pair_dict, "lo = stats.bounds([3, 1])[0]\n"), {"report.py"}},
      {"a tuple unpacked, the shape kept",
       py(pair, "def bounds(xs):\n    return [min(xs), max(xs)]\n", "lo, hi = stats.bounds([3, 1])\n"), {}},
      {"javascript object destructured, now an array",
       {{"src/api.js", js, js_array, js}, {"src/page.js", page, page, page + "const { name } = load(1);\n"}},
       {"src/page.js"}},
      {"javascript object destructured, now an object of a class",
       {{"src/api.js", js, "export function load(id) {\n  return new User(id);\n}\n", js},
        {"src/page.js", page, page, page + "const { name } = load(1);\n"}},
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flagged(c.files, false), c.flagged) << c.name;
    EXPECT_EQ(flagged(c.files, true), c.flagged) << c.name << " (swapped)";
  }
}

// The counterpart of the tests above. One side still removes or renames a definition and the other
// side's text still contains that name, but the name there means something else, is still defined,
// or is not new. A report in this test is a false alarm.
TEST(CrossFile, UsesThatDoNotReachTheRemovedName) {
  // self.fetch_user belongs to the class S and f.Close() to the value f, so neither refers to the
  // function that was removed. The alias row renames the function but assigns the old name again,
  // so util.fetch_user still resolves. In the row for a use the base had, the call is in all but
  // the renaming side's text of app.py. The other side adds only print(2), so it brings no new
  // use, and both sides have changed that same file.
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
  // The expected list is empty in all of these rows, so a failure prints the paths that were
  // reported without cause.
  for (const Case& c : cases) {
    EXPECT_EQ(flagged(c.files, false), c.flagged) << c.name;
    EXPECT_EQ(flagged(c.files, true), c.flagged) << c.name << " (swapped)";
  }
}

// Java, Kotlin and C#: a member or type one side changed in one file,
// reached by the other side's new code in another.
TEST(CrossFile, TheJvmAndDotNetLanguages) {
  // One class with a member of each kind the rows change: a constant, a constructor, a method with
  // two parameters, and close, whose name many other classes share. The rows pick their spot by
  // searching this text, so rewording it can move or break their replacements.
  const std::string mailer =
      "package shop.mail;\n\npublic class Mailer {\n    public static final int MAX_RETRIES = 3;\n\n"
      "    public Mailer(String host) {\n        this.host = host;\n    }\n\n"
      "    public void sendMail(String to, String body) {\n    }\n\n    public void close() {\n    }\n}\n";
  // Changes the first match only and needs a match to exist, since replace throws on the npos that
  // a failed find returns. The string "String host" picks the constructor's parameter because it
  // comes first there.
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string text = mailer;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Places body inside done(String to), so a row may use the parameter to and the field mailer
  // without declaring them. The field's declared type is what ties mailer.sendMail to the class
  // Mailer. A body has to bring its own indentation and final newline.
  const auto signup = [](const std::string& body) {
    return "package shop.web;\n\nimport shop.mail.Mailer;\n\npublic class Signup {\n    private final Mailer mailer = new "
           "Mailer(\"smtp\");\n\n    void done(String to) {\n" + body + "    }\n}\n";
  };
  // With an empty body this is the version before the new code. It already contains new
  // Mailer("smtp"), so in the constructor row the new use is the added new Mailer("b").
  const std::string base_signup = signup("");
  // side is the whole changed text of Mailer.java and body is just the lines added to done. The
  // two edits fall in different files, which keeps either file free of a merge conflict.
  const auto java = [&](const std::string& side, const std::string& body) {
    return std::vector<File>{{"src/shop/mail/Mailer.java", mailer, side, mailer},
                             {"src/shop/web/Signup.java", base_signup, base_signup, signup(body)}};
  };
  const std::string status = "package shop.mail;\n\npublic enum Status {\n    OPEN,\n    DONE\n}\n";
  const std::string kt_user = "package shop.model\n\ndata class User(val name: String)\n";
  const std::string cs_mailer =
      "using System;\n\nnamespace Shop.Mail\n{\n    public class Mailer\n    {\n        public void SendMail(string to)\n"
      "        {\n        }\n    }\n}\n";
  const auto cs_changed = [&](const std::string& from, const std::string& to) {
    std::string text = cs_mailer;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The variable is declared with var, so its type has to be read from new Mailer() on the same
  // line. The using directive names a namespace and not a class, so Mailer must be found among the
  // types of Shop.Mail.
  const std::string cs_signup = "using Shop.Mail;\n\nnamespace Shop.Web\n{\n    public class Signup\n    {\n"
                                "        public void Done()\n        {\n            var mailer = new Mailer();\n"
                                "            mailer.SendMail(\"a@b\");\n        }\n    }\n}\n";
  // The calls to sendMail pass two arguments, so a third required parameter breaks them, also when
  // the call is spread over several lines. With an overload added, the old form still takes two
  // and nothing is reported. Moving Mailer to Mail.java within its package is harmless, because a
  // Java import names the package and class and not the file. For a removed class, Digest reaches
  // it bare from the same package and is reported, but not when it imports shop.legacy.Mailer
  // instead. Tool is in another package without an import, so its Mailer is not taken for this
  // one.
  const std::vector<Case> cases = {
      {"java method renamed", java(changed("sendMail", "deliverMail"), "        mailer.sendMail(to, \"hi\");\n"),
       {"src/shop/web/Signup.java"}},
      {"java required parameter added",
       java(changed("String body)", "String body, int retries)"), "        mailer.sendMail(to, \"hi\");\n"),
       {"src/shop/web/Signup.java"}},
      {"java call over several lines, one argument short",
       java(changed("String body)", "String body, int retries)"), "        mailer.sendMail(\n            to,\n            \"hi\");\n"),
       {"src/shop/web/Signup.java"}},
      {"java overload added, the old one kept",
       java(changed("    public void close", "    public void sendMail(String to, String body, int n) {\n    }\n\n    public void close"),
            "        mailer.sendMail(to, \"hi\");\n"),
       {}},
      {"java constructor given another parameter",
       java(changed("String host)", "String host, int port)"), "        Mailer backup = new Mailer(\"b\");\n"),
       {"src/shop/web/Signup.java"}},
      {"java constant removed", java(changed("MAX_RETRIES", "RETRIES"), "        int n = Mailer.MAX_RETRIES;\n"),
       {"src/shop/web/Signup.java"}},
      {"java method of that name on another object",
       java(changed("public void close() {\n    }\n", ""), "        java.net.Socket socket = open();\n        socket.close();\n"),
       {}},
      {"java use only in a string and a comment",
       java(changed("sendMail", "deliverMail"), "        log(\"mailer.sendMail(to)\"); // mailer.sendMail is gone\n"), {}},
      {"java enum constant removed",
       {{"src/shop/mail/Status.java", status, "package shop.mail;\n\npublic enum Status {\n    OPEN,\n    CLOSED\n}\n", status},
        {"src/shop/mail/Report.java", std::nullopt, std::nullopt,
         "package shop.mail;\n\nclass Report {\n    boolean done(Status s) {\n        return s == Status.DONE;\n    }\n}\n"}},
       {"src/shop/mail/Report.java"}},
      {"java static import of a removed constant",
       {{"src/shop/mail/Mailer.java", mailer, changed("MAX_RETRIES", "RETRIES"), mailer},
        {"src/shop/web/Retry.java", std::nullopt, std::nullopt,
         "package shop.web;\n\nimport static shop.mail.Mailer.MAX_RETRIES;\n\nclass Retry {\n    int n = MAX_RETRIES;\n}\n"}},
       {"src/shop/web/Retry.java"}},
      {"java class moved to another file of its package",
       {{"src/shop/mail/Mailer.java", mailer, std::nullopt, mailer},
        {"src/shop/mail/Mail.java", std::nullopt, mailer, std::nullopt},
        {"src/shop/web/Signup.java", base_signup, base_signup, signup("        mailer.sendMail(to, \"hi\");\n")}},
       {}},
      {"java class removed, used from a package that does not import it",
       {{"src/shop/mail/Mailer.java", mailer, std::nullopt, mailer},
        {"src/other/Tool.java", std::nullopt, std::nullopt,
         "package other;\n\nclass Tool {\n    Mailer m = new Mailer(\"x\");\n}\n"}},
       {}},
      {"java class removed, another package's class of that name imported",
       {{"src/shop/mail/Mailer.java", mailer, std::nullopt, mailer},
        {"src/shop/mail/Digest.java", std::nullopt, std::nullopt,
         "package shop.mail;\n\nimport shop.legacy.Mailer;\n\nclass Digest {\n    Mailer m = new Mailer(\"x\");\n}\n"}},
       {}},
      {"java class removed, used bare in its package",
       {{"src/shop/mail/Mailer.java", mailer, std::nullopt, mailer},
        {"src/shop/mail/Digest.java", std::nullopt, std::nullopt,
         "package shop.mail;\n\nclass Digest {\n    Mailer m = new Mailer(\"x\");\n}\n"}},
       {"src/shop/mail/Digest.java"}},
      {"kotlin top-level function renamed",
       {{"src/shop/util/Text.kt", "package shop.util\n\nfun slugify(s: String): String = s.lowercase()\n",
         "package shop.util\n\nfun toSlug(s: String): String = s.lowercase()\n",
         "package shop.util\n\nfun slugify(s: String): String = s.lowercase()\n"},
        {"src/shop/web/Page.kt", std::nullopt, std::nullopt,
         "package shop.web\n\nimport shop.util.slugify\n\nfun page(title: String) = slugify(title)\n"}},
       {"src/shop/web/Page.kt"}},
      {"kotlin data class given a required property",
       {{"src/shop/model/User.kt", kt_user, "package shop.model\n\ndata class User(val name: String, val email: String)\n", kt_user},
        {"src/shop/model/Seed.kt", std::nullopt, std::nullopt, "package shop.model\n\nval admin = User(\"root\")\n"}},
       {"src/shop/model/Seed.kt"}},
      {"kotlin data class given a property with a default",
       {{"src/shop/model/User.kt", kt_user, "package shop.model\n\ndata class User(val name: String, val email: String = \"\")\n", kt_user},
        {"src/shop/model/Seed.kt", std::nullopt, std::nullopt, "package shop.model\n\nval admin = User(\"root\")\n"}},
       {}},
      {"c# method renamed",
       {{"Mail/Mailer.cs", cs_mailer, cs_changed("SendMail", "Deliver"), cs_mailer},
        {"Web/Signup.cs", std::nullopt, std::nullopt, cs_signup}},
       {"Web/Signup.cs"}},
      {"c# required parameter added",
       {{"Mail/Mailer.cs", cs_mailer, cs_changed("string to)", "string to, int retries)"), cs_mailer},
        {"Web/Signup.cs", std::nullopt, std::nullopt, cs_signup}},
       {"Web/Signup.cs"}},
      {"c# optional parameter added",
       {{"Mail/Mailer.cs", cs_mailer, cs_changed("string to)", "string to, int retries = 3)"), cs_mailer},
        {"Web/Signup.cs", std::nullopt, std::nullopt, cs_signup}},
       {}},
  };
  // A single pass covers three languages, so the language at the start of a row's name is what
  // tells a failure in one from a failure in another.
  for (const Case& c : cases) {
    EXPECT_EQ(flagged(c.files, false), c.flagged) << c.name;
    EXPECT_EQ(flagged(c.files, true), c.flagged) << c.name << " (swapped)";
  }
}

// C and C++: what a header declares, reached by a file that includes it.
TEST(CrossFile, TheCLanguages) {
  // Declares a function and defines a macro with parameters, both of which an including file can
  // call. Rows delete or replace parts of this text by exact match, down to the newline after the
  // declaration.
  const std::string header = "#ifndef MAIL_H\n#define MAIL_H\n\n/* Sends one message. */\nint send_mail(const char *to, const char *body);\n"
                             "#define MAIL_MAX(a, b) ((a) > (b) ? (a) : (b))\n\n#endif\n";
  const std::string source = "#include \"mail.h\"\n\nint send_mail(const char *to, const char *body) {\n  return 0;\n}\n";
  // Replaces every occurrence and goes on searching after the inserted text. That step matters
  // because some replacements contain what they replace: main_with turns "  return 0;\n" into a
  // new line followed by the same "  return 0;\n", and starting again at the same place would
  // never end. For the same reason from must not be empty. If nothing matches, the text comes back
  // unchanged, which lets one call serve both the header and the source.
  const auto changed = [](std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  };
  // The include is written as a path from the project root, while main.c itself sits in app/.
  // Finding lib/mail.h from it therefore takes more than looking in the directory of the including
  // file.
  const std::string base_main = "#include <stdio.h>\n#include \"lib/mail.h\"\n\nint main(void) {\n  return 0;\n}\n";
  // Puts the new lines just before the return, inside main. The base has that return once, so the
  // lines are added once.
  const auto main_with = [&](const std::string& line) {
    return changed(base_main, "  return 0;\n", line + "  return 0;\n");
  };
  // Makes the same change in the header and in the source, as a real rename would. The macro row
  // matches nothing in mail.c, so there the source stays the same on both sides and only the
  // header changes.
  const auto c = [&](const std::string& from, const std::string& to, const std::string& call) {
    return std::vector<File>{{"lib/mail.h", header, changed(header, from, to), header},
                             {"lib/mail.c", source, changed(source, from, to), source},
                             {"app/main.c", base_main, base_main, main_with(call)}};
  };
  const std::string cpp_header = "#pragma once\n#include <string>\n\nclass Mailer {\n public:\n  explicit Mailer(std::string host);\n"
                                 "  void send(const std::string& to);\n};\n";
  // Changes the header on one side and fills the empty run() on the other. The include of
  // mailer.hpp is in the base of app.cpp, so what is new there is just the body.
  const auto cpp = [&](const std::string& from, const std::string& to, const std::string& body) {
    const std::string app = "#include \"mailer.hpp\"\n\nvoid run() {\n}\n";
    return std::vector<File>{{"src/mailer.hpp", cpp_header, changed(cpp_header, from, to), cpp_header},
                             {"src/app.cpp", app, app, changed(app, "void run() {\n", "void run() {\n" + body)}};
  };
  const std::vector<Case> cases = {
      {"c function renamed in header and source", c("send_mail", "deliver_mail", "  send_mail(\"a\", \"b\");\n"),
       {"app/main.c"}},
      {"c function given another parameter", c("const char *body)", "const char *body, int flags)", "  send_mail(\"a\", \"b\");\n"),
       {"app/main.c"}},
      {"c call that already fits the new form", c("const char *body)", "const char *body, int flags)", "  send_mail(\"a\", \"b\", 0);\n"),
       {}},
      {"c macro given another parameter", c("MAIL_MAX(a, b)", "MAIL_MAX(a, b, c)", "  int m = MAIL_MAX(1, 2);\n"),
       {"app/main.c"}},
      {"c function of a header the file does not include",
       {{"lib/mail.h", header, changed(header, "send_mail", "deliver_mail"), header},
        {"app/other.c", std::nullopt, std::nullopt, "#include \"net.h\"\n\nvoid f(void) {\n  send_mail(\"a\", \"b\");\n}\n"}},
       {}},
      {"c header removed, an include the base had already",
       {{"lib/mail.h", header, std::nullopt, header}, {"app/main.c", base_main, base_main, main_with("  puts(\"x\");\n")}},
       {}},
      {"c header removed, a new file includes it",
       {{"lib/mail.h", header, std::nullopt, header},
        {"app/send.c", std::nullopt, std::nullopt, "#include \"lib/mail.h\"\n\nvoid f(void) {}\n"}},
       {"app/send.c"}},
      {"c function moved to a header the old one includes",
       {{"lib/mail.h", header, changed(changed(header, "int send_mail(const char *to, const char *body);\n", ""),
                                       "#define MAIL_H\n", "#define MAIL_H\n#include \"send.h\"\n"), header},
        {"lib/send.h", std::nullopt, "#pragma once\nint send_mail(const char *to, const char *body);\n", std::nullopt},
        {"app/main.c", base_main, base_main, main_with("  send_mail(\"a\", \"b\");\n")}},
       {}},
      {"c old name kept as a macro", c("int send_mail(", "#define send_mail deliver_mail\nint deliver_mail(",
                                       "  send_mail(\"a\", \"b\");\n"),
       {}},
      {"c call inside a block comment",
       c("send_mail", "deliver_mail", "  /* later:\n     send_mail(\"a\", \"b\"); */\n"), {}},
      {"c++ function of a namespace renamed",
       {{"src/net.hpp", "#pragma once\nnamespace net {\nint dial(const char* host);\n}\n",
         "#pragma once\nnamespace net {\nint connect_to(const char* host);\n}\n",
         "#pragma once\nnamespace net {\nint dial(const char* host);\n}\n"},
        {"src/app.cpp", std::nullopt, std::nullopt, "#include \"net.hpp\"\n\nint run() { return net::dial(\"h\"); }\n"}},
       {"src/app.cpp"}},
      {"c++ function of that name in another namespace",
       {{"src/net.hpp", "#pragma once\nnamespace net {\nint dial(const char* host);\n}\n",
         "#pragma once\nnamespace net {\nint connect_to(const char* host);\n}\n",
         "#pragma once\nnamespace net {\nint dial(const char* host);\n}\n"},
        {"src/app.cpp", std::nullopt, std::nullopt, "#include \"net.hpp\"\n\nint run() { return phone::dial(\"h\"); }\n"}},
       {}},
      {"c++ method renamed", cpp("void send(", "void deliver(", "  Mailer m(\"smtp\");\n  m.send(\"a\");\n"), {"src/app.cpp"}},
      {"c++ method of that name on another object",
       cpp("void send(", "void deliver(", "  Socket sock;\n  sock.send(\"a\");\n"), {}},
      {"c++ constructor given another parameter",
       cpp("Mailer(std::string host)", "Mailer(std::string host, int port)", "  auto* m = new Mailer(\"smtp\");\n"),
       {"src/app.cpp"}},
  };
  // The loop variable c hides the helper lambda c from here on. The lambda was needed only while
  // the table was being built.
  for (const Case& c : cases) {
    EXPECT_EQ(flagged(c.files, false), c.flagged) << c.name;
    EXPECT_EQ(flagged(c.files, true), c.flagged) << c.name << " (swapped)";
  }
}

}  // namespace
}  // namespace zorv
