// What files of one project share, which each side's work can break
// together though each file merges alone: a package's scope of names, a
// chain of schema migrations, pytest fixtures, paths naming files, modules
// an aggregator gathers with a star.

#include "core/convergence/cross_file.hpp"
#include "support/project_files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorv {
namespace {

using testing::File;

// One project, file by file, and the verdict expected of the merged whole. Each File holds a path
// and up to three texts in the order base, left, right; an unset text means that this version
// lacks the file.
struct Case {
  const char* name;
  std::vector<File> files;
  bool broken;  // whether the merged project breaks
};

// Runs one case under two fixed side labels. check() looks for both labels in each reason, so the
// texts here and there must change together. With swapped set, left and right trade places.
std::vector<CrossFileProblem> problems(const std::vector<File>& files, bool swapped) {
  return testing::project_problems(files, swapped, "spec 'a'", "spec 'b'");
}

// A file only the left side adds, and one only the right side adds.
File left_new(std::string path, std::string text) { return {std::move(path), std::nullopt, std::move(text), std::nullopt}; }
// A lone text in the last place is a file that only the right side has. The unset base differs
// from any set text, which is how check() sees an added file as that side's work.
File right_new(std::string path, std::string text) { return {std::move(path), std::nullopt, std::nullopt, std::move(text)}; }

// Differs from kGoClean only in the function body. At two paths the files merge without a textual
// conflict, yet Go refuses a package that declares Normalize twice.
const std::string kGoSlug = "package text\n\nimport \"strings\"\n\nfunc Normalize(s string) string {\n\treturn strings.ToLower(s)\n}\n";
const std::string kGoClean = "package text\n\nimport \"strings\"\n\nfunc Normalize(s string) string {\n\treturn strings.TrimSpace(s)\n}\n";
const std::string kGoServer = "package api\n\ntype Server struct {\n\taddr string\n}\n";

// Rows set clashes beside near misses that must stay quiet. The scope of a name is, for Go, the
// directory plus the package clause, so text and text_test are apart; for Kotlin the package
// clause, whatever the folder; for C# the namespace; for Swift the target's folder under Sources.
// What counts as one name differs too: Close on *Server and on Server is one method, while
// slug(String) and slug(Int) are two Kotlin functions and greet(name:) and greet(to:) two Swift
// ones.
const std::vector<Case> kPackageCases = {
    {"go functions of one name in two new files of one package",
     {left_new("text/slug.go", kGoSlug), right_new("text/clean.go", kGoClean)}, true},
    {"the same in two directories: two packages",
     {left_new("text/slug.go", kGoSlug), right_new("other/clean.go", kGoClean)}, false},
    {"one file both sides add: the file's own merge decides",
     {{"text/slug.go", std::nullopt, kGoSlug, kGoClean}}, false},
    {"a package's test package is a scope of its own",
     {left_new("text/slug.go", kGoSlug),
      right_new("text/slug_test.go", "package text_test\n\nfunc Normalize(s string) string { return s }\n")},
     false},
    {"init functions and blank names may repeat",
     {left_new("text/a.go", "package text\n\nfunc init() {}\n\nvar _ = 1\n"),
      right_new("text/b.go", "package text\n\nfunc init() {}\n\nvar _ = 2\n")},
     false},
    {"a method of one name on one type, in two files",
     {{"api/server.go", kGoServer, kGoServer + "\nfunc (s *Server) Close() error { return nil }\n", kGoServer},
      right_new("api/close.go", "package api\n\nfunc (s Server) Close() error {\n\treturn nil\n}\n")},
     true},
    {"methods of one name on two types",
     {{"api/server.go", kGoServer, kGoServer + "\nfunc (s *Server) Close() error { return nil }\n", kGoServer},
      right_new("api/pool.go", "package api\n\ntype Pool struct{}\n\nfunc (p *Pool) Close() error { return nil }\n")},
     false},
    {"a field one side adds and a method of that name the other adds",
     {{"api/server.go", kGoServer, "package api\n\ntype Server struct {\n\taddr string\n\tName string\n}\n", kGoServer},
      right_new("api/name.go", "package api\n\nfunc (s *Server) Name() string { return s.addr }\n")},
     true},
    {"a constant in a group and a variable of its name",
     {left_new("cfg/a.go", "package cfg\n\nconst (\n\tLimit = 10\n\tBurst = 2\n)\n"),
      right_new("cfg/b.go", "package cfg\n\nvar Limit, Window = 5, 3\n")},
     true},
    {"declarations inside a raw string or a comment are none",
     {left_new("text/a.go", "package text\n\nvar tmpl = `\nfunc Normalize() {}\n`\n"),
      right_new("text/b.go", "package text\n\n/*\nfunc Normalize() {}\n*/\nfunc Other() {}\n")},
     false},
    {"a name both sides already had, edited apart",
     {{"text/a.go", kGoSlug, kGoSlug + "\n// left\n", kGoSlug}, {"text/b.go", "package text\n", "package text\n", "package text\n\n// right\n"}},
     false},
    {"kotlin functions of one signature in one package",
     {left_new("src/a/Slug.kt", "package shop.text\n\nfun slug(s: String): String = s.lowercase()\n"),
      right_new("src/b/Clean.kt", "package shop.text\n\nfun slug(value: String) = value.trim()\n")},
     true},
    {"kotlin overloads and file-private functions",
     {left_new("src/Slug.kt", "package shop.text\n\nfun slug(s: String): String = s\n\nprivate fun helper() = 1\n"),
      right_new("src/Clean.kt", "package shop.text\n\nfun slug(n: Int): String = n.toString()\n\nprivate fun helper() = 2\n")},
     false},
    {"kotlin classes of one name in two packages",
     {left_new("src/A.kt", "package shop.a\n\ndata class Item(val id: Int)\n"),
      right_new("src/B.kt", "package shop.b\n\nclass Item\n")},
     false},
    {"c# classes of one name in one namespace",
     {left_new("Api/Mailer.cs", "namespace Shop.Api;\n\npublic class Mailer\n{\n}\n"),
      right_new("Api/SmtpMailer.cs", "namespace Shop.Api\n{\n    internal sealed class Mailer\n    {\n        class Inner {}\n    }\n}\n")},
     true},
    {"c# partial classes, nested types and generic arities",
     {left_new("Api/A.cs", "namespace Shop.Api;\n\npublic partial class Mailer { }\n\npublic class Box { class Inner {} }\n"),
      right_new("Api/B.cs", "namespace Shop.Api;\n\npublic partial class Mailer { }\n\npublic class Box<T> { }\n\npublic class Inner { }\n")},
     false},
    {"swift functions of one signature in one target",
     {left_new("Sources/App/Greet.swift", "func greet(name: String) -> String {\n    \"hi \\(name)\"\n}\n"),
      right_new("Sources/App/Hello.swift", "@discardableResult\npublic func greet(name: String) -> String {\n    \"hello\"\n}\n")},
     true},
    {"swift: a raw string and an interpolation holding brackets before the function",
     {left_new("Sources/App/Greet.swift", "func greet(name: String) -> String {\n    \"hi\"\n}\n"),
      right_new("Sources/App/Hello.swift", "let face = #\"a \"( \"#\nlet paren = \"\\(\"(\")\"\n\n"
                                            "func greet(name: String) -> String {\n    \"hello\"\n}\n")},
     true},
    {"swift: another target, other labels, a file-private one",
     {left_new("Sources/App/Greet.swift", "func greet(name: String) {}\nfileprivate func pad() {}\n"),
      right_new("Sources/Tool/Greet2.swift", "func greet(name: String) {}\n"),
      right_new("Sources/App/Hello.swift", "func greet(to name: String) {}\nfileprivate func pad() {}\n")},
     false},
};

// Each case as given and with the sides swapped: a broken one is flagged
// on the files the right side added or changed, and only there.
void check(const std::vector<Case>& cases, const char* kind) {
  for (const Case& c : cases) {
    // The second pass exchanges left and right, so a clash has to be found whichever side brought
    // it, and the flagged file then moves to the other one.
    for (bool swapped : {false, true}) {
      const auto found = problems(c.files, swapped);
      EXPECT_EQ(found.empty(), !c.broken) << c.name << (swapped ? " (swapped)" : "");
      for (const CrossFileProblem& p : found) {
        EXPECT_EQ(p.kind, kind) << c.name;
        // Finds the case's file by its path member. The result is dereferenced at once, so a
        // reported path must be one of the case's own files.
        const File& f = *std::ranges::find(c.files, p.path, &File::path);
        // After a swap, the side standing on the right is the one stored as left. Its text must
        // differ from the base: in the plain pass over slug.go and clean.go, clean.go has right
        // set and base unset and passes, while slug.go has both unset and would fail.
        EXPECT_NE(swapped ? f.left : f.right, f.base) << c.name << ": " << p.path;
        EXPECT_NE(p.reason.find("spec 'a'"), std::string::npos) << p.reason;
        EXPECT_NE(p.reason.find("spec 'b'"), std::string::npos) << p.reason;
      }
    }
  }
}

TEST(ProjectScope, ANameBothSidesDeclareInOnePackageIsFlagged) { check(kPackageCases, "NameDeclaredTwice"); }

// Builds a migration that depends on one parent: django("0004_order", "note") has dependencies =
// [("shop", "0004_order")]. The app stays shop even for the row under users/migrations, so that
// row differs from its partner by folder and parent name.
std::string django(const std::string& parent, const std::string& field) {
  return "from django.db import migrations, models\n\n\nclass Migration(migrations.Migration):\n    dependencies = "
         "[(\"shop\", \"" + parent + "\")]\n\n    operations = [\n        migrations.AddField(\"order\", \"" + field +
         "\", models.TextField()),\n    ]\n";
}
// The place in the chain is in the text: alembic("a1b2", "9f00") says that a1b2 follows 9f00.
// down_revision carries a type annotation and revision does not, so finding the parent has to cope
// with text between the name and the equals sign.
std::string alembic(const std::string& id, const std::string& parent) {
  return "\"\"\"add column\"\"\"\nfrom alembic import op\n\nrevision = \"" + id + "\"\ndown_revision: Union[str, None] = \"" +
         parent + "\"\n\n\ndef upgrade():\n    op.add_column(\"t\", sa.Column(\"c\", sa.Text()))\n";
}

// A chain forks when both sides add a migration at the same place. For Django and Alembic that is
// a shared parent: a1b2 and c3d4 clash when both follow 9f00, but not when they follow 9f00 and
// 7e11. For versioned SQL it is a shared number: V7 and V7 clash, V7 and V8 do not, and 000012
// equals 12 once leading zeros are dropped. Only added files matter, so editing the V7 of the base
// while the other side adds V8 stays quiet.
const std::vector<Case> kMigrationCases = {
    {"two django migrations after one latest, in one app",
     {left_new("shop/migrations/0005_order_note.py", django("0004_order", "note")),
      right_new("shop/migrations/0005_order_gift.py", django("0004_order", "gift"))},
     true},
    {"django migrations of two apps",
     {left_new("shop/migrations/0005_order_note.py", django("0004_order", "note")),
      right_new("users/migrations/0003_user_nick.py", django("0002_user", "nick"))},
     false},
    {"a file in a migrations folder that is no migration",
     {left_new("shop/migrations/0005_order_note.py", django("0004_order", "note")),
      right_new("shop/migrations/0006_helpers.py", "def copy_rows(apps, schema_editor):\n    pass\n")},
     false},
    {"two alembic revisions of one parent",
     {left_new("alembic/versions/a1b2_add_note.py", alembic("a1b2", "9f00")),
      right_new("alembic/versions/c3d4_add_gift.py", alembic("c3d4", "9f00"))},
     true},
    {"alembic revisions of two branches",
     {left_new("alembic/versions/a1b2_add_note.py", alembic("a1b2", "9f00")),
      right_new("alembic/versions/c3d4_add_gift.py", alembic("c3d4", "7e11"))},
     false},
    {"flyway versions that meet",
     {left_new("db/migration/V7__add_note.sql", "ALTER TABLE orders ADD note text;\n"),
      right_new("db/migration/V7__add_gift.sql", "ALTER TABLE orders ADD gift text;\n")},
     true},
    {"flyway versions one apart",
     {left_new("db/migration/V7__add_note.sql", "ALTER TABLE orders ADD note text;\n"),
      right_new("db/migration/V8__add_gift.sql", "ALTER TABLE orders ADD gift text;\n")},
     false},
    {"numbered up and down files of one number, zeros aside",
     {left_new("migrations/000012_note.up.sql", "ALTER TABLE orders ADD note text;\n"),
      left_new("migrations/000012_note.down.sql", "ALTER TABLE orders DROP note;\n"),
      right_new("migrations/12_gift.up.sql", "ALTER TABLE orders ADD gift text;\n")},
     true},
    {"one side edits a migration the base had, the other adds one",
     {{"db/migration/V7__add_note.sql", "ALTER TABLE orders ADD note text;\n", "ALTER TABLE orders ADD note varchar;\n",
       "ALTER TABLE orders ADD note text;\n"},
      right_new("db/migration/V8__add_gift.sql", "ALTER TABLE orders ADD gift text;\n")},
     false},
};

// check() does not count the problems, only that there are some and that each lies on the right
// side's work. This suits the row where one side adds both an up and a down file, two candidates
// after the swap.
TEST(ProjectScope, MigrationsBothSidesAddToOneChainAreFlagged) { check(kMigrationCases, "MigrationsForked"); }

// Two fixtures that get their names in different ways: db_session from its function, api from the
// decorator's name argument, which replaces the function name _api_client for tests.
const std::string kConftest =
    "import pytest\n\n\n@pytest.fixture\ndef db_session():\n    return {\"conn\": 1}\n\n\n"
    "@pytest.fixture(name=\"api\")\ndef _api_client():\n    return object()\n";
// Both fixture names change: db_session becomes db, api becomes client. The function _api_client
// stays, so comparing function names alone would miss the second change.
const std::string kConftestRenamed =
    "import pytest\n\n\n@pytest.fixture\ndef db():\n    return {\"conn\": 1}\n\n\n"
    "@pytest.fixture(name=\"client\")\ndef _api_client():\n    return object()\n";
const std::string kOldTest = "def test_list(db_session):\n    assert db_session\n";

// A fixture the left side renames (tests/conftest.py), and a right-side
// test file: the paths flagged, the same with the sides swapped.
struct FixtureCase {
  const char* name;
  std::vector<File> files;
  // Compared as a whole list, so order and repeats matter, and an empty list means that nothing
  // may be reported. kReferenceCases and kStarCases reuse this shape.
  std::vector<std::string> flagged;
};

// A request breaks when no conftest.py visible from the test still provides the name. A
// conftest.py serves its own folder and those below, so tests/sub/test_api.py is hit and
// other/test_x.py is not, and a db_session in tests/sub/conftest.py takes the place of the lost
// one. Requests are parameters of test functions, on one line or several, and usefixtures marks;
// the parameter of open_db is an ordinary one. In test_users.py only the added mark is new, as the
// base already had the parameter.
const std::vector<FixtureCase> kFixtureCases = {
    {"a new test asks for the fixture by its old name",
     {{"tests/conftest.py", kConftest, kConftestRenamed, kConftest},
      right_new("tests/test_orders.py", "def test_orders(db_session, tmp_path):\n    assert db_session\n")},
     {"tests/test_orders.py"}},
    {"a fixture named by its decorator, asked for over two lines",
     {{"tests/conftest.py", kConftest, kConftestRenamed, kConftest},
      right_new("tests/sub/test_api.py", "async def test_get(\n    tmp_path,\n    api: object,\n):\n    pass\n")},
     {"tests/sub/test_api.py"}},
    {"usefixtures in a new line of a test the base had",
     {{"tests/conftest.py", kConftest, kConftestRenamed, kConftest},
      {"tests/test_users.py", kOldTest, kOldTest, "import pytest\n\n\n@pytest.mark.usefixtures(\"db_session\")\n" + kOldTest}},
     {"tests/test_users.py"}},
    {"a test outside the conftest's folder, and a helper's parameter",
     {{"tests/conftest.py", kConftest, kConftestRenamed, kConftest},
      right_new("other/test_x.py", "def test_x(db_session):\n    pass\n"),
      right_new("tests/helpers.py", "def open_db(db_session):\n    return db_session\n")},
     {}},
    {"the fixture moved nearer the test by the side that took it",
     {{"tests/conftest.py", kConftest, kConftestRenamed, kConftest},
      left_new("tests/sub/conftest.py", "import pytest\n\n\n@pytest.fixture\ndef db_session():\n    return 1\n"),
      right_new("tests/sub/test_a.py", "def test_a(db_session):\n    pass\n")},
     {}},
    {"the body of a fixture edited",
     {{"tests/conftest.py", kConftest, "import pytest\n\n\n@pytest.fixture\ndef db_session():\n    return {}\n\n\n"
                                       "@pytest.fixture(name=\"api\")\ndef _api_client():\n    return object()\n", kConftest},
      right_new("tests/test_orders.py", "def test_orders(db_session, api):\n    pass\n")},
     {}},
    // What a string spanning lines holds declares and asks for nothing.
    {"the renamed fixture kept only as an example in a string",
     {{"tests/conftest.py", kConftest, kConftestRenamed + "\nEXAMPLE = '''\n@pytest.fixture\ndef db_session():\n'''\n",
       kConftest},
      right_new("tests/test_orders.py", "def test_orders(db_session):\n    pass\n")},
     {"tests/test_orders.py"}},
    {"a test asking for it only in a docstring",
     {{"tests/conftest.py", kConftest, kConftestRenamed, kConftest},
      right_new("tests/test_orders.py", "\"\"\"Write tests as\n\ndef test_x(db_session):\n\"\"\"\n")},
     {}},
};

TEST(ProjectScope, NewTestsAskingForAFixtureTheOtherSideTookAway) {
  for (const FixtureCase& c : kFixtureCases) {
    for (bool swapped : {false, true}) {
      std::vector<std::string> paths;
      // Unlike check(), this expects the same path in both passes: the problem belongs to the file
      // that asks for the fixture, whichever side wrote it, and not to conftest.py.
      for (const CrossFileProblem& p : problems(c.files, swapped)) {
        paths.push_back(p.path);
        EXPECT_EQ(p.kind, "NameRemovedElsewhere") << c.name;
        EXPECT_NE(p.reason.find("fixture"), std::string::npos) << p.reason;
      }
      EXPECT_EQ(paths, c.flagged) << c.name << (swapped ? " (swapped)" : "");
    }
  }
}

// The left side moves or deletes files; the right side's new lines name
// paths: the files flagged, the same with the sides swapped.
const std::string kCi = "jobs:\n  test:\n    steps:\n      - run: pytest\n";
// The right side keeps the base text and the left side drops the file. Paired with a left_new of
// the same text at another path, it makes a move.
File left_deletes(std::string path) { return {std::move(path), "x\n", std::nullopt, "x\n"}; }

// A new line is flagged when it holds the full old path of a file that is gone, whatever surrounds
// it: a leading ./ and arguments after it, or the full stop of a sentence. The top-level
// requirements.txt has its bare name as its whole path, while a bare deploy.sh does not stand for
// scripts/deploy.sh. In node_modules/scripts/deploy.sh the path is only the tail of another one.
// shop/list.html still ends the template's new path, and old/run.sh was deleted by both sides, so
// neither is flagged.
const std::vector<FixtureCase> kReferenceCases = {
    {"a workflow step running a script the other side moved",
     {left_deletes("scripts/deploy.sh"), left_new("tools/deploy.sh", "x\n"),
      {".github/workflows/ci.yml", kCi, kCi, kCi + "      - run: ./scripts/deploy.sh --prod\n"}},
     {".github/workflows/ci.yml"}},
    {"a top-level file a Dockerfile copies, and a document's sentence",
     {left_deletes("requirements.txt"), left_deletes("docs/setup.md"),
      {"Dockerfile", "FROM python\n", "FROM python\n", "FROM python\nCOPY requirements.txt /app/\n"},
      right_new("README.md", "See docs/setup.md.\n")},
     {"Dockerfile", "README.md"}},
    {"a template moved to a folder that keeps its name",
     {left_deletes("templates/shop/list.html"), left_new("shop/templates/shop/list.html", "x\n"),
      right_new("shop/views.py", "def detail(request):\n    return render(request, \"shop/list.html\")\n")},
     {}},
    {"a longer path, a bare file name, a file both sides delete",
     {left_deletes("scripts/deploy.sh"), {"old/run.sh", "x\n", std::nullopt, std::nullopt},
      right_new("package-lock.json", "{\"node_modules/scripts/deploy.sh\": 1}\n"),
      right_new("notes.txt", "deploy.sh is gone; old/run.sh too\n")},
     {}},
};

TEST(ProjectScope, NewLinesNamingAFileTheOtherSideMovedOrRemoved) {
  for (const FixtureCase& c : kReferenceCases) {
    for (bool swapped : {false, true}) {
      std::vector<std::string> paths;
      for (const CrossFileProblem& p : problems(c.files, swapped)) paths.push_back(p.path);
      EXPECT_EQ(paths, c.flagged) << c.name << (swapped ? " (swapped)" : "");
    }
  }
}

// Aggregators gathering modules with `*`: the left side adds a name to one
// module, the right side to another.
File same(std::string path, std::string text) { return {std::move(path), text, text, text}; }
// Gathers both modules into one namespace, where a later star import silently replaces a name from
// an earlier one: with slugify in both, the one from strings wins.
const std::string kInit = "from .text import *\nfrom .strings import *\n";
const std::string kText = "def title(s):\n    return s.title()\n";
const std::string kStrings = "def upper(s):\n    return s.upper()\n";
const std::string kSlug = "\n\ndef slugify(s):\n    return s.lower()\n";
// Names its modules in two styles: ./dates has no extension, and ./format.js has to lead to
// src/format.ts for the barrel row to be flagged.
const std::string kBarrel = "export * from './dates';\nexport * from \"./format.js\";\n";

// Both sides must add the same name, and one aggregator must gather both modules with a star. A
// name counts only if the star carries it: __all__ = ["upper"] holds slugify back, _pad is private
// by its underscore, and export * does not pass on a default export. In the last row, from .
// import strings binds the module itself, so its slugify stays behind strings. The flagged paths
// are those of the plain pass.
const std::vector<FixtureCase> kStarCases = {
    {"python modules a package gathers",
     {same("utils/__init__.py", kInit), {"utils/text.py", kText, kText + kSlug, kText},
      {"utils/strings.py", kStrings, kStrings, kStrings + kSlug}},
     {"utils/strings.py"}},
    {"a typescript barrel",
     {same("src/index.ts", kBarrel), {"src/dates.ts", "export const a = 1;\n", "export const a = 1;\nexport function formatDate() {}\n", "export const a = 1;\n"},
      right_new("src/format.ts", "export const formatDate = (d: Date) => d.toISOString();\n")},
     {"src/format.ts"}},
    {"a name __all__ leaves out, a private name, a default export",
     {same("utils/__init__.py", kInit), {"utils/text.py", kText, kText + kSlug + "\n\ndef _pad(s):\n    return s\n", kText},
      {"utils/strings.py", kStrings, kStrings, "__all__ = [\"upper\"]\n" + kStrings + kSlug + "\n\ndef _pad(s):\n    return s\n"},
      same("src/index.ts", kBarrel), {"src/dates.ts", "", "export default function fmt() {}\n", ""},
      right_new("src/format.ts", "export default function fmt() {}\n")},
     {}},
    {"a definition only in a docstring's example",
     {same("utils/__init__.py", kInit), {"utils/text.py", kText, kText + kSlug, kText},
      {"utils/strings.py", kStrings, kStrings, "\"\"\"Usage:\n\ndef slugify(s):\n    ...\n\"\"\"\n" + kStrings}},
     {}},
    {"modules no aggregator gathers both of",
     {same("utils/__init__.py", "from .text import *\nfrom . import strings\n"), {"utils/text.py", kText, kText + kSlug, kText},
      {"utils/strings.py", kStrings, kStrings, kStrings + kSlug}},
     {}},
};

TEST(ProjectScope, ANameBothSidesAddToModulesOneAggregatorGathers) {
  for (const FixtureCase& c : kStarCases) {
    for (bool swapped : {false, true}) {
      std::vector<std::string> paths;
      for (const CrossFileProblem& p : problems(c.files, swapped)) {
        paths.push_back(p.path);
        EXPECT_EQ(p.kind, "NameDeclaredTwice") << c.name;
      }
      // Here the flagged file changes with the swap, so the row's list is copied and adapted. The
      // mapping knows two pairs, utils/strings.py with utils/text.py and src/format.ts with
      // src/dates.ts; a flagged row with other modules needs its own entry.
      std::vector<std::string> expected = c.flagged;
      // Swapped, the other module is the right side's.
      if (swapped && !expected.empty())
        expected = {expected[0] == "utils/strings.py" ? "utils/text.py" : "src/dates.ts"};
      EXPECT_EQ(paths, expected) << c.name << (swapped ? " (swapped)" : "");
    }
  }
  // An aggregator neither side changed is read from the base.
  const std::string text_left = kText + kSlug;
  const std::string strings_right = kStrings + kSlug;
  // The entries point at their texts, in the order base, left, right, so the strings are named
  // variables that outlive the calls below. utils/__init__.py is not in the list, so its star
  // imports can be learnt only through the lookup.
  const std::vector<ProjectFile> project = {{"utils/text.py", &kText, &text_left, &kText},
                                            {"utils/strings.py", &kStrings, &kStrings, &strings_right}};
  const UnchangedFile base = [&](const std::string& path) -> std::optional<std::string> {
    if (path == "utils/__init__.py") return kInit;
    return std::nullopt;
  };
  const auto found = cross_file_problems(project, "a", "b", nullptr, &base);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "utils/strings.py");
  // Without the lookup both modules still gain slugify, but a name shared by two Python modules
  // does no harm unless something gathers them.
  EXPECT_TRUE(cross_file_problems(project, "a", "b").empty()) << "no aggregator seen, nothing to say";
}

}  // namespace
}  // namespace zorv
