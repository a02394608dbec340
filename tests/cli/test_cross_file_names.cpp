// End-to-end: one agent renames a function in one file and updates its
// callers, another agent's new code in another file still calls the old
// name. Every file merges cleanly on its own; the project would fail when
// it runs, so each convergence waits for a person on the calling file.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/team_project.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// `fetch_user` stands once here and twice in app.py, and not at all in jobs.py. A rename over
// util.py and app.py is therefore complete on its own, and jobs.py stays free for the other task
// to edit. The tests derive both the edited files and the expected merge results from these texts,
// so an edit here moves both.
const std::string kNamesUtil = "def fetch_user(uid):\n    return {\"id\": uid}\n\n\ndef fetch_group(gid):\n    return gid\n";
const std::string kNamesApp = "from util import fetch_user\n\n\ndef show(uid):\n    print(fetch_user(uid))\n";
// The text ends in a newline, so an appended "\n\ndef audit()..." leaves two blank lines before
// the new function. `import util` is already in the base, which lets the added code call
// `util.<name>` without touching an import.
const std::string kNamesJobs = "import util\n\n\ndef nightly():\n    return util.fetch_group(1)\n";

// Holds a small Python project in which util.py defines names, app.py imports one by name and
// jobs.py reaches the module through `util.`. The helpers keep the two tasks on separate files, so
// that no text overlaps and only the link between the names can hold a merge back.
class CrossFileNames : public TeamProjectTest {
 protected:
  // The files go in before start_project, so they belong to the base that both sides change.
  // Written later, they would be additions of their own and not a common starting point.
  void SetUp() override {
    write_text(proj_ / "util.py", kNamesUtil);
    write_text(proj_ / "app.py", kNamesApp);
    write_text(proj_ / "jobs.py", kNamesJobs);
    start_project();
  }
  // The rename with its callers, in one task.
  void rename_in(const fs::path& ws, const std::string& id) {
    // The new text is made from the constant and not from the file in the workspace, so it
    // replaces whatever the task had written there before.
    write_text(ws / "util.py", replace(kNamesUtil, "fetch_user", "load_user"));
    write_text(ws / "app.py", replace(kNamesApp, "fetch_user", "load_user"));
    seal_in(ws, id, "rename fetch_user", true);
  }
  // New code in another file, calling `name` through the module.
  void call_in(const fs::path& ws, const std::string& id, const std::string& name) {
    // With `fetch_user` as the name, the last line becomes `return util.fetch_user(7)`. That is
    // valid against the base util.py and broken once the rename is merged.
    write_text(ws / "jobs.py", kNamesJobs + "\n\ndef audit():\n    return util." + name + "(7)\n");
    seal_in(ws, id, "audit job", true);
  }
  // Every convergence escalates the calling file until a person chooses;
  // `renamer_first`: the renamer's spec is the left side of converge-all.
  void escalates_until_chosen(bool renamer_first) {
    // The two ids decide the sides. The renamer's task is created and sealed first in both cases,
    // yet with `renamer_first` false the caller "alpha" is expected on the left, so the side does
    // not follow the order of creation.
    const std::string renamer = renamer_first ? "alpha" : "omega";
    const std::string caller = renamer_first ? "omega" : "alpha";
    const fs::path a = task(renamer);
    const fs::path b = task(caller);
    rename_in(a, renamer);
    call_in(b, caller, "fetch_user");

    // Without `--apply` this is a preview. The escalation is read from its JSON, and the project
    // files are left for the later steps to check.
    const nlohmann::json preview = nlohmann::json::parse(ok({"converge-all", "--format", "json"}).out);
    // A fatal assertion, because the lines below index element 0 of a const JSON array, which is
    // undefined behaviour when the array is empty. The dump shows what came back instead.
    ASSERT_EQ(preview.at("escalations").size(), 1u) << preview.dump(1);
    EXPECT_EQ(preview.at("escalations")[0].at("file_path"), "jobs.py");
    EXPECT_EQ(preview.at("escalations")[0].at("reason"), "NameRemovedElsewhere");
    // Matches just the fragment that ties the lost name to the file that defined it; the rest of
    // the sentence can be reworded without breaking the test.
    EXPECT_NE(preview.at("escalations")[0].at("recommended_action").get<std::string>().find(
                  "'fetch_user' from 'util.py'"),
              std::string::npos);

    // Goes through `run` and leaves the exit status unchecked: the JSON is what counts here.
    // Output that is not JSON makes parse throw, which fails the test.
    const nlohmann::json ws = nlohmann::json::parse(
        run({"converge-workspaces", renamer, caller, "--dry-run", "--format", "json"}).out);
    ASSERT_EQ(ws.at("escalations").size(), 1u) << ws.dump(1);
    EXPECT_EQ(ws.at("escalations")[0].at("file_path"), "jobs.py");

    // One waiting file holds back the whole apply. util.py has no escalation of its own, so
    // finding its base text afterwards shows that the rename was not written ahead of the choice.
    EXPECT_EQ(run({"converge-all", "--apply"}).status, 1);
    EXPECT_EQ(read_text(proj_ / "util.py"), kNamesUtil) << "nothing applied";

    // The person takes the caller's file, to mend the call after it.
    ok({"resolve", "jobs.py", "--accept", renamer_first ? "right" : "left"});
    // The same command that gave 1 above must now succeed with no new seal in between, so the
    // recorded choice is the only thing that changed. Both tasks' work then lands: the renamed
    // util.py and the caller's `audit`, which still holds the old call.
    ok({"converge-all", "--apply"});
    EXPECT_EQ(read_text(proj_ / "util.py"), replace(kNamesUtil, "fetch_user", "load_user"));
    EXPECT_NE(read_text(proj_ / "jobs.py").find("def audit"), std::string::npos);
  }
  // Replaces each occurrence and goes on searching after the inserted text, so `to` may itself
  // contain `from`. `from` must not be empty, since an empty text is found at each position and
  // the loop would not end. Text without `from` comes back unchanged, which would turn a rename
  // into no edit at all.
  static std::string replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  }
};

// The renamer is "alpha" on the left and the caller "omega" on the right, so the person accepts
// "right" to keep jobs.py with its new function.
TEST_F(CrossFileNames, ANewCallOfANameRenamedInAnotherFileWaitsForAPerson) { escalates_until_chosen(true); }

// With the ids swapped the caller is the left side and is kept with "left". This guards against a
// check that only compares the later side with names removed by the earlier one.
TEST_F(CrossFileNames, TheSameWithTheCallerMergedFirst) { escalates_until_chosen(false); }

// Finish converges the tasks itself: it commits nothing while the calling
// file waits.
TEST_F(CrossFileNames, FinishCommitsNothingUntilAPersonChooses) {
  const fs::path a = task("alpha");
  const fs::path b = task("beta");
  rename_in(a, "alpha");
  call_in(b, "beta", "fetch_user");
  // Read after both seals and just before finish, so that the comparison at the end covers finish
  // alone.
  const std::string head = git("rev-parse HEAD");
  const RunResult r = run({"finish", "--yes"});
  EXPECT_NE(r.status, 0) << r.out << r.err;
  // The waiting file may be named on either stream, so both are searched together.
  EXPECT_NE((r.out + r.err).find("jobs.py"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(git("rev-parse HEAD"), head);
}

// Once a person chose and converge-all applied, finish commits: the
// choice stands for every later convergence of the same seals.
TEST_F(CrossFileNames, FinishCommitsOnceAPersonChose) {
  const fs::path a = task("alpha");
  const fs::path b = task("beta");
  rename_in(a, "alpha");
  call_in(b, "beta", "fetch_user");
  // The first apply stops with 1 and leaves jobs.py waiting. "beta" is the right side here, so
  // "right" keeps the new caller, and the second apply then goes through.
  EXPECT_EQ(run({"converge-all", "--apply"}).status, 1);
  ok({"resolve", "jobs.py", "--accept", "right"});
  ok({"converge-all", "--apply"});
  // Taken after the apply, so a moved HEAD can only come from finish and not from the convergence
  // before it.
  const std::string head = git("rev-parse HEAD");
  const RunResult r = run({"finish", "--yes"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(git("rev-parse HEAD"), head);
}

// Two specs sealed one after the other in main, on one base seal: the
// two-spec converge reports the calling file as a conflict and applies
// nothing.
TEST_F(CrossFileNames, TheTwoSpecConvergeReportsTheCallingFile) {
  // init sealed the git commit: that seal is the base.
  const std::string base = read_text(proj_ / ".zorv/workspaces/main/HEAD");
  // Both specs are worked on in the main project directory instead of in task workspaces, so the
  // two seals are told apart by the `--spec` given to each.
  ok({"spec", "add", "--id", "renamer"});
  ok({"spec", "add", "--id", "caller"});
  write_text(proj_ / "util.py", replace(kNamesUtil, "fetch_user", "load_user"));
  write_text(proj_ / "app.py", replace(kNamesApp, "fetch_user", "load_user"));
  ok({"seal", "-s", "rename", "--spec", "renamer"});
  // Puts main back on the base, so that the second seal starts from the same point as the rename
  // and does not follow it. The id is cut at its last character that is not a line end: "abc\n"
  // gives index 2, so length 3 and "abc". If there is no such character, npos + 1 wraps to 0 and
  // the id is empty.
  ok({"restore", base.substr(0, base.find_last_not_of("\r\n") + 1), "--force"});
  // The restore brought back the old util.py, so this call is valid in the directory as it stands
  // when it is sealed.
  write_text(proj_ / "jobs.py", kNamesJobs + "\n\ndef audit():\n    return util.fetch_user(7)\n");
  ok({"seal", "-s", "audit", "--spec", "caller"});
  // The result must not depend on which spec is named first. In both orders jobs.py is the
  // conflict, and the reason names 'renamer', the spec that took the name away, whether it stands
  // left or right.
  for (const auto& [left, right] : {std::pair{"renamer", "caller"}, std::pair{"caller", "renamer"}}) {
    const nlohmann::json two = nlohmann::json::parse(ok({"converge", left, right, "--format", "json"}).out);
    EXPECT_FALSE(two.at("is_clean").get<bool>()) << left;
    ASSERT_EQ(two.at("conflicts").size(), 1u) << two.dump(1);
    EXPECT_EQ(two.at("conflicts")[0].at("path"), "jobs.py");
    EXPECT_NE(two.at("conflicts")[0].at("reason").get<std::string>().find("spec 'renamer'"), std::string::npos);
  }
  // The directory still holds the restored util.py, so its base text after the failed apply shows
  // that the renamer's seal was not written over it.
  EXPECT_EQ(run({"converge", "renamer", "caller", "--apply"}).status, 1);
  EXPECT_EQ(read_text(proj_ / "util.py"), kNamesUtil) << "nothing applied";
}

// A function kept with its parameters that now gives back a tuple, its
// result read by key in the other task's new code.
TEST_F(CrossFileNames, ANewKeyReadOfAResultMadeATupleWaitsForAPerson) {
  const fs::path a = task("alpha");
  const fs::path b = task("beta");
  // Only the return line differs: name and parameters stay, so a check of names or argument counts
  // alone would find nothing. The other task's `["id"]` works on the dict of the base but raises a
  // TypeError on the tuple `(uid, None)`.
  write_text(a / "util.py", replace(kNamesUtil, "return {\"id\": uid}", "return uid, None"));
  seal_in(a, "alpha", "fetch_user gives a pair", true);
  write_text(b / "jobs.py", kNamesJobs + "\n\ndef audit():\n    return util.fetch_user(7)[\"id\"]\n");
  seal_in(b, "beta", "audit job", true);
  const nlohmann::json preview = nlohmann::json::parse(ok({"converge-all", "--format", "json"}).out);
  ASSERT_EQ(preview.at("escalations").size(), 1u) << preview.dump(1);
  EXPECT_EQ(preview.at("escalations")[0].at("file_path"), "jobs.py");
  // The reason is the same one a rename gives, although `fetch_user` still exists. Only the text
  // of the recommended action tells the two cases apart, hence the separate check on its wording.
  EXPECT_EQ(preview.at("escalations")[0].at("reason"), "NameRemovedElsewhere");
  EXPECT_NE(preview.at("escalations")[0].at("recommended_action").get<std::string>().find("gives back in the shape"),
            std::string::npos);
  const nlohmann::json ws = nlohmann::json::parse(run({"converge-workspaces", "alpha", "beta", "--dry-run", "--format", "json"}).out);
  ASSERT_EQ(ws.at("escalations").size(), 1u) << ws.dump(1);
  EXPECT_EQ(ws.at("escalations")[0].at("file_path"), "jobs.py");
}

// The counterpart to the tests above: the check must not fire on any mention of the old name.
// `util.fetch_group` survives the rename, and `client.fetch_user` belongs to a parameter that has
// no tie to util.py.
TEST_F(CrossFileNames, WorkThatReachesNoRemovedNameMergesAsBefore) {
  const fs::path a = task("alpha");
  const fs::path b = task("beta");
  rename_in(a, "alpha");
  // A name the renamer kept, and a method of the old name on another object.
  write_text(b / "jobs.py", kNamesJobs + "\n\ndef weekly(client):\n    client.fetch_user(1)\n    return util.fetch_group(2)\n");
  seal_in(b, "beta", "weekly job", true);
  // Applies straight away with no resolve before it, so success here means that nothing was
  // waiting for a person.
  ok({"converge-all", "--apply"});
  EXPECT_EQ(read_text(proj_ / "util.py"), replace(kNamesUtil, "fetch_user", "load_user"));
  EXPECT_NE(read_text(proj_ / "jobs.py").find("def weekly"), std::string::npos);
}

// Two agents each write a file that, merged with the other's, breaks the
// project though each file merges alone: a helper of one name in one Go
// package, a Django migration after one latest migration, a test asking
// for a fixture the other agent renamed. The second file
// waits for a person in every convergence, and finish commits nothing.
struct NewFilePair {
  // Shown when a case fails. It may contain spaces because the test's own name is built from
  // `reason`.
  const char* name;
  // Path and text of the files written before the project is started, so both tasks begin with
  // them.
  std::vector<std::pair<std::string, std::string>> base;
  // Path and text of the one file each task writes. The test expects beta's file to wait and
  // alpha's to stay, so beta's path must not exist in `base`.
  std::pair<std::string, std::string> alpha, beta;
  // The expected reason in the escalation and also the suffix of the test's name. It must
  // therefore be unique among the pairs and hold only letters, digits and underscores.
  const char* reason;
};

// `FIELD` is a placeholder. The dependency is fixed on 0001_initial, so two migrations made from
// this text both follow the same parent and leave the app with two latest migrations.
const std::string kMigration =
    "from django.db import migrations, models\n\n\nclass Migration(migrations.Migration):\n"
    "    dependencies = [(\"shop\", \"0001_initial\")]\n\n    operations = [\n"
    "        migrations.AddField(\"order\", \"FIELD\", models.TextField(default=\"\")),\n    ]\n";

// The 5 is the length of the placeholder. The search is case-sensitive, so `AddField` before it is
// passed over. If the placeholder were gone, find would give npos and replace would throw.
std::string migration_adding(const std::string& field) {
  std::string out = kMigration;
  return out.replace(out.find("FIELD"), 5, field);
}

// Each pair is valid file by file. The Go files both declare `normalize` in package main, and the
// migrations "note" and "gift" both depend on 0001_initial. In the pytest pair alpha edits an
// existing conftest.py, turning `db_session` into `db`, while beta's new test still asks for
// `db_session`.
const NewFilePair kNewFilePairs[] = {
    {"go helpers",
     {{"go.mod", "module example.com/app\n\ngo 1.21\n"}, {"main.go", "package main\n\nfunc main() {}\n"}},
     {"slug.go", "package main\n\nimport \"strings\"\n\nfunc normalize(s string) string {\n\treturn strings.ToLower(s)\n}\n"},
     {"clean.go", "package main\n\nimport \"strings\"\n\nfunc normalize(s string) string {\n\treturn strings.TrimSpace(s)\n}\n"},
     "NameDeclaredTwice"},
    {"django migrations",
     {{"shop/migrations/__init__.py", ""},
      {"shop/migrations/0001_initial.py", "from django.db import migrations\n\n\nclass Migration(migrations.Migration):\n    initial = True\n"}},
     {"shop/migrations/0002_order_note.py", migration_adding("note")},
     {"shop/migrations/0002_order_gift.py", migration_adding("gift")},
     "MigrationsForked"},
    {"pytest fixtures",
     {{"tests/conftest.py", "import pytest\n\n\n@pytest.fixture\ndef db_session():\n    return {}\n"}},
     {"tests/conftest.py", "import pytest\n\n\n@pytest.fixture\ndef db():\n    return {}\n"},
     {"tests/test_orders.py", "def test_orders(db_session):\n    assert db_session == {}\n"},
     "NameRemovedElsewhere"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct. Without it a failure would print the struct as raw bytes.
void PrintTo(const NewFilePair& pair, std::ostream* os) { *os << pair.name; }

// Has no SetUp of its own: the base files depend on the parameter, so the test body writes them
// and starts the project itself.
class NewFilesThatBreakTogether : public TeamProjectTest, public ::testing::WithParamInterface<NewFilePair> {};

TEST_P(NewFilesThatBreakTogether, TheSecondWaitsForAPerson) {
  const NewFilePair& c = GetParam();
  for (const auto& [path, text] : c.base) write_text(proj_ / path, text);
  start_project();
  const fs::path a = task("alpha");
  const fs::path b = task("beta");
  write_text(a / c.alpha.first, c.alpha.second);
  seal_in(a, "alpha", "first", true);
  write_text(b / c.beta.first, c.beta.second);
  seal_in(b, "beta", "second", true);

  const nlohmann::json preview = nlohmann::json::parse(ok({"converge-all", "--format", "json"}).out);
  // One escalation and no more: alpha's file must not be reported as well, although it is the
  // other half of the clash. This also protects the indexing below.
  ASSERT_EQ(preview.at("escalations").size(), 1u) << preview.dump(1);
  EXPECT_EQ(preview.at("escalations")[0].at("file_path"), c.beta.first);
  EXPECT_EQ(preview.at("escalations")[0].at("reason"), c.reason);
  const nlohmann::json ws = nlohmann::json::parse(
      run({"converge-workspaces", "alpha", "beta", "--dry-run", "--format", "json"}).out);
  ASSERT_EQ(ws.at("escalations").size(), 1u) << ws.dump(1);
  EXPECT_EQ(ws.at("escalations")[0].at("reason"), c.reason);

  // finish and then an apply are both tried before any choice is made. HEAD must stay put after
  // the first, and beta's file must stay absent after the second.
  const std::string head = git("rev-parse HEAD");
  EXPECT_NE(run({"finish", "--yes"}).status, 0);
  EXPECT_EQ(git("rev-parse HEAD"), head);
  EXPECT_EQ(run({"converge-all", "--apply"}).status, 1);
  EXPECT_FALSE(fs::exists(proj_ / c.beta.first));

  // The person keeps the first; the rest merges.
  ok({"resolve", c.beta.first, "--accept", "left"});
  // "left" is alpha's side, where beta's file does not exist, so accepting it drops the file
  // instead of picking between two texts. The apply then succeeds with alpha's file in place and
  // beta's still absent.
  ok({"converge-all", "--apply"});
  EXPECT_TRUE(fs::exists(proj_ / c.alpha.first));
  EXPECT_FALSE(fs::exists(proj_ / c.beta.first));
}

// The suffix comes from `reason` because GoogleTest does not accept spaces in test names, and a
// `name` such as "go helpers" has one. Two pairs with the same reason would give duplicate names,
// which it rejects too.
INSTANTIATE_TEST_SUITE_P(Pairs, NewFilesThatBreakTogether, ::testing::ValuesIn(kNewFilePairs),
                         [](const auto& info) { return std::string(info.param.reason); });

// The same through every convergence for the brace languages: a project
// in a language, the rename with its callers, and another file's new code
// calling the old form.
struct Scenario {
  // Used as the test's suffix as well as in failure output, so it must be unique within its suite
  // and made of letters, digits and underscores.
  const char* name;
  std::map<std::string, std::string> base;     // path: text
  std::map<std::string, std::string> changed;  // the renamer's versions
  // Must also be a key of `base`: the test looks up the old text with `at`, which throws for an
  // unknown path.
  std::string caller_path;
  std::string caller_text;  // the caller's new version
  // Matched as a fragment, such as "'send_mail' from 'lib/mail.h'", so it must follow the quoting
  // of the message exactly.
  std::string mentions;     // in the recommended action
};

// Lets GoogleTest print a parameter by its name in failure messages instead of by its contents.
std::ostream& operator<<(std::ostream& os, const Scenario& s) { return os << s.name; }

// Each case breaks the call in its own way. In Java the name stays but gains a parameter, so
// `sendMail("a@b")` has one argument too few. In C# the method is renamed and no base file calls
// it. In C the header and the source change together, and the name must be reported from the
// header that main.c includes.
const std::vector<Scenario>& scenarios() {
  // A static inside the function is built on the first call, so it is ready whenever the suite
  // below asks for it, whatever the order in which globals are set up.
  static const std::vector<Scenario> all = {
      {"java",
       {{"src/shop/mail/Mailer.java",
         "package shop.mail;\n\npublic class Mailer {\n    public void sendMail(String to) {\n    }\n}\n"},
        {"src/shop/mail/Welcome.java",
         "package shop.mail;\n\nclass Welcome {\n    void greet(Mailer m) {\n        m.sendMail(\"new\");\n    }\n}\n"},
        {"src/shop/web/Signup.java", "package shop.web;\n\nimport shop.mail.Mailer;\n\npublic class Signup {\n}\n"}},
       {{"src/shop/mail/Mailer.java",
         "package shop.mail;\n\npublic class Mailer {\n    public void sendMail(String to, String subject) {\n    }\n}\n"},
        {"src/shop/mail/Welcome.java",
         "package shop.mail;\n\nclass Welcome {\n    void greet(Mailer m) {\n        m.sendMail(\"new\", \"Hi\");\n    }\n}\n"}},
       "src/shop/web/Signup.java",
       "package shop.web;\n\nimport shop.mail.Mailer;\n\npublic class Signup {\n    void done(Mailer mailer) {\n"
       "        mailer.sendMail(\"a@b\");\n    }\n}\n",
       "'Mailer.sendMail' from 'src/shop/mail/Mailer.java'"},
      {"csharp",
       {{"Mail/Mailer.cs", "namespace Shop.Mail\n{\n    public class Mailer\n    {\n        public void SendMail(string to)\n"
                           "        {\n        }\n    }\n}\n"},
        {"Web/Signup.cs", "using Shop.Mail;\n\nnamespace Shop.Web\n{\n    public class Signup\n    {\n    }\n}\n"}},
       {{"Mail/Mailer.cs", "namespace Shop.Mail\n{\n    public class Mailer\n    {\n        public void Deliver(string to)\n"
                           "        {\n        }\n    }\n}\n"}},
       "Web/Signup.cs",
       "using Shop.Mail;\n\nnamespace Shop.Web\n{\n    public class Signup\n    {\n        public void Done(Mailer mailer)\n"
       "        {\n            mailer.SendMail(\"a@b\");\n        }\n    }\n}\n",
       "'Mailer.SendMail' from 'Mail/Mailer.cs'"},
      {"c",
       {{"lib/mail.h", "#pragma once\n\nint send_mail(const char *to);\n"},
        {"lib/mail.c", "#include \"mail.h\"\n\nint send_mail(const char *to) {\n  return to != 0;\n}\n"},
        {"app/main.c", "#include \"lib/mail.h\"\n\nint main(void) {\n  return 0;\n}\n"}},
       {{"lib/mail.h", "#pragma once\n\nint deliver_mail(const char *to);\n"},
        {"lib/mail.c", "#include \"mail.h\"\n\nint deliver_mail(const char *to) {\n  return to != 0;\n}\n"}},
       "app/main.c",
       "#include \"lib/mail.h\"\n\nint main(void) {\n  send_mail(\"a@b\");\n  return 0;\n}\n",
       "'send_mail' from 'lib/mail.h'"},
  };
  return all;
}

// Serves both suites instantiated from it, so each scenario runs through the task workflow and
// through the two-spec converge.
class CrossFileNamesInBraceLanguages : public TeamProjectTest, public ::testing::WithParamInterface<Scenario> {
 protected:
  void SetUp() override {
    for (const auto& [path, text] : GetParam().base) write_text(proj_ / path, text);
    start_project();
  }
  // Writes only the changed files; the others keep their base text. The root can be a task's
  // workspace or the main project directory, and the two tests use one each.
  void change_in(const fs::path& root) {
    for (const auto& [path, text] : GetParam().changed) write_text(root / path, text);
  }
};

TEST_P(CrossFileNamesInBraceLanguages, EveryConvergenceWaitsForAPerson) {
  const Scenario& s = GetParam();
  const fs::path a = task("alpha");
  const fs::path b = task("omega");
  change_in(a);
  seal_in(a, "alpha", "reshape", true);
  write_text(b / s.caller_path, s.caller_text);
  seal_in(b, "omega", "new caller", true);

  const nlohmann::json preview = nlohmann::json::parse(ok({"converge-all", "--format", "json"}).out);
  ASSERT_EQ(preview.at("escalations").size(), 1u) << preview.dump(1);
  EXPECT_EQ(preview.at("escalations")[0].at("file_path"), s.caller_path);
  EXPECT_EQ(preview.at("escalations")[0].at("reason"), "NameRemovedElsewhere");
  EXPECT_NE(preview.at("escalations")[0].at("recommended_action").get<std::string>().find(s.mentions),
            std::string::npos)
      << preview.dump(1);

  const nlohmann::json ws = nlohmann::json::parse(run({"converge-workspaces", "alpha", "omega", "--dry-run", "--format", "json"}).out);
  ASSERT_EQ(ws.at("escalations").size(), 1u) << ws.dump(1);
  EXPECT_EQ(ws.at("escalations")[0].at("file_path"), s.caller_path);

  EXPECT_EQ(run({"converge-all", "--apply"}).status, 1);
  // Compares with the base text instead of searching for the call, so a half-merged caller file
  // would also fail.
  EXPECT_EQ(read_text(proj_ / s.caller_path), s.base.at(s.caller_path)) << "nothing applied";
}

TEST_P(CrossFileNamesInBraceLanguages, TheTwoSpecConvergeReportsTheCallingFile) {
  const Scenario& s = GetParam();
  const std::string base = read_text(proj_ / ".zorv/workspaces/main/HEAD");
  ok({"spec", "add", "--id", "renamer"});
  ok({"spec", "add", "--id", "caller"});
  // The rename is made and sealed in main itself, which is why the restore further down has to
  // take it out again before the caller's text is written.
  change_in(proj_.path());
  ok({"seal", "-s", "reshape", "--spec", "renamer"});
  // Undoes the reshaped files in the directory, so that the caller's seal holds only its own
  // change on the common base. The id loses its trailing line end first.
  ok({"restore", base.substr(0, base.find_last_not_of("\r\n") + 1), "--force"});
  write_text(proj_ / s.caller_path, s.caller_text);
  ok({"seal", "-s", "new caller", "--spec", "caller"});
  const nlohmann::json two = nlohmann::json::parse(ok({"converge", "renamer", "caller", "--format", "json"}).out);
  EXPECT_FALSE(two.at("is_clean").get<bool>());
  ASSERT_EQ(two.at("conflicts").size(), 1u) << two.dump(1);
  EXPECT_EQ(two.at("conflicts")[0].at("path"), s.caller_path);
}

INSTANTIATE_TEST_SUITE_P(Languages, CrossFileNamesInBraceLanguages, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

// The caller's new use stands on a line after, or inside the code of, a
// literal a weaker reading of strings took for the rest of the line or
// for a string still open: the use must be seen all the same.
Scenario literal_scenario(const char* name, const std::string& lib, const std::string& old_name,
                          const std::string& new_name, const std::string& lib_text, const std::string& caller,
                          const std::string& caller_base, const std::string& added, const std::string& shown) {
  // The search resumes one character after the start of each replacement, so `new_name` must not
  // contain `old_name` beyond its first character: "fetch" to "prefetch" would never end. The
  // caller's base text does not use the old name, so only the library file needs the rename.
  std::string renamed = lib_text;
  for (std::size_t at = renamed.find(old_name); at != std::string::npos; at = renamed.find(old_name, at + 1))
    renamed.replace(at, old_name.size(), new_name);
  // Kotlin and C# members go inside the class; the rest at the end.
  const bool inside = caller.ends_with(".kt") || caller.ends_with(".cs");
  // The last brace closes the class in the Kotlin and C# callers, so the addition goes in just
  // before it. Python text has no brace and gives npos, which does no harm because the position is
  // used only when `inside` holds.
  const std::size_t close = caller_base.rfind('}');
  const std::string caller_text =
      inside ? caller_base.substr(0, close) + added + caller_base.substr(close) : caller_base + added;
  return {name, {{lib, lib_text}, {caller, caller_base}}, {{lib, renamed}}, caller, caller_text,
          "'" + shown + "' from '" + lib + "'"};
}

// The base callers already import or include the library without using the name that will go. The
// added text is therefore the only use that can cause the escalation, and missing it gives none.
const std::vector<Scenario>& literal_scenarios() {
  const std::string py = "def fetch_user(uid):\n    return uid\n\n\ndef other():\n    return 1\n";
  const std::string py_caller = "import util\n\n\ndef show():\n    return util.other()\n";
  const std::string js = "export function fetchUser(uid) {\n  return uid;\n}\n\nexport function other() {\n  return 1;\n}\n";
  const std::string js_caller = "import * as util from './util';\n\nexport function show() {\n  return util.other();\n}\n";
  const std::string go = "package util\n\nfunc FetchUser(uid int) int {\n\treturn uid\n}\n\nfunc Other() int {\n\treturn 1\n}\n";
  const std::string go_caller = "package app\n\nimport \"example.com/m/util\"\n\nfunc Show() int {\n\treturn util.Other()\n}\n";
  const std::string rs = "pub fn fetch_user(uid: u32) -> u32 {\n    uid\n}\n\npub fn other() -> u32 {\n    1\n}\n";
  const std::string rs_caller = "use crate::util;\n\npub fn show() -> u32 {\n    util::other()\n}\n";
  const std::string h = "#pragma once\nint fetch_user(int uid);\nint other_thing();\n";
  const std::string cpp_caller = "#include \"util.h\"\n\nint show() {\n  return other_thing();\n}\n";
  const std::string kt = "package com.ex\n\nobject Util {\n  fun fetchUser(uid: Int): Int = uid\n  fun other(): Int = 1\n}\n";
  const std::string kt_caller = "package com.ex\n\nclass App {\n  fun show(): Int = Util.other()\n}\n";
  const std::string cs = "namespace Ex;\n\npublic static class Util {\n  public static int FetchUser(int uid) { return uid; }\n"
                         "  public static int Other() { return 1; }\n}\n";
  const std::string cs_caller = "namespace Ex;\n\npublic class App {\n  int Show() { return Util.Other(); }\n}\n";
  const std::string ts = "export function helper(x: number): number {\n  return x;\n}\n";
  // `<U>` here opens a type parameter list, but it looks like an opening tag. A reader that took
  // it for one would treat everything up to the later "</p>" as element text and miss the
  // `util.helper(2)` in between.
  const std::string tsx_caller = "import * as util from './util';\n\nexport interface Box {\n"
                                 "  map: <U>(f: (x: number) => U) => U[];\n}\n\nexport const a = 1;\n";
  const std::string widget = "export class Widget {\n  render() {\n    return <p>see /* notes</p>;\n  }\n\n"
                             "  load(id: number): number {\n    return id;\n  }\n}\n";
  const std::string widget_caller = "import { Widget } from './widget';\n\nexport function show(w: Widget) {\n"
                                    "  return w.render();\n}\n";
  // In `int n = 1'000; return fetch_user(n);` the quote only separates digits; taken as the start
  // of a character literal it would hide the call. In Rust `r#"a " b"#` the inner quote ends
  // nothing, because the closing quote needs its `#`. In the C# verbatim string `""` is one quote,
  // so the string runs on to the next line and the call follows its real end.
  static const std::vector<Scenario> all = {
      literal_scenario("python_fstring_field", "util.py", "fetch_user", "load_user", py, "app.py", py_caller,
                       "\n\ndef audit(d):\n    return f\"{d[\"k\"]} {util.fetch_user(7)}\"\n", "fetch_user"),
      literal_scenario("python_after_triple_quotes", "util.py", "fetch_user", "load_user", py, "app.py", py_caller,
                       "\n\ndef audit():\n    s = '''a\n    b'''; return util.fetch_user(7)\n", "fetch_user"),
      literal_scenario("script_template_substitution", "util.js", "fetchUser", "loadUser", js, "app.js", js_caller,
                       "\nexport function audit() {\n  return `a ${`b`} ${util.fetchUser(7)}`;\n}\n", "fetchUser"),
      literal_scenario("script_regex_quote", "util.js", "fetchUser", "loadUser", js, "app.js", js_caller,
                       "\nexport function audit(s) {\n  return /'/.test(s) && util.fetchUser(7);\n}\n", "fetchUser"),
      literal_scenario("jsx_text_apostrophe", "util.jsx", "fetchUser", "loadUser", js, "app.jsx", js_caller,
                       "\nexport function Audit() {\n  return <p>Don't {util.fetchUser(7)} won't</p>;\n}\n", "fetchUser"),
      literal_scenario("go_after_raw_string", "util/util.go", "FetchUser", "LoadUser", go, "app/app.go", go_caller,
                       "\nfunc Audit() int {\n\ts := `a\n\tb`\n\t_ = s; return util.FetchUser(7)\n}\n", "FetchUser"),
      literal_scenario("rust_raw_string", "src/util.rs", "fetch_user", "load_user", rs, "src/app.rs", rs_caller,
                       "\npub fn audit() -> u32 {\n    let s = r#\"a \" b\"#; util::fetch_user(7)\n}\n", "fetch_user"),
      literal_scenario("cpp_digit_separator", "util.h", "fetch_user", "load_user", h, "app.cpp", cpp_caller,
                       "\nint audit() {\n  int n = 1'000; return fetch_user(n);\n}\n", "fetch_user"),
      literal_scenario("cpp_raw_string", "util.h", "fetch_user", "load_user", h, "app.cpp", cpp_caller,
                       "\nint audit() {\n  const char* s = R\"x(a\" b)x\"; return fetch_user(1);\n}\n", "fetch_user"),
      literal_scenario("kotlin_template", "src/Util.kt", "fetchUser", "loadUser", kt, "src/App.kt", kt_caller,
                       "  fun audit(): String = \"${Util.fetchUser(7)}\"\n", "Util.fetchUser"),
      literal_scenario("csharp_verbatim_over_lines", "src/Util.cs", "FetchUser", "LoadUser", cs, "src/App.cs",
                       cs_caller, "  int Audit() {\n    var s = @\"a \"\"\n    b\"; return Util.FetchUser(7);\n  }\n",
                       "Util.FetchUser"),
      literal_scenario("csharp_interpolation", "src/Util.cs", "FetchUser", "LoadUser", cs, "src/App.cs", cs_caller,
                       "  string Audit() => $\"{Util.FetchUser(7)}\";\n", "Util.FetchUser"),
      // The new use stands between a generic function type and a string
      // holding a closing tag.
      {"tsx_generic_function_type",
       {{"util.ts", ts}, {"comp.tsx", tsx_caller + "export const END = \"</p>\";\n"}},
       {{"util.ts", "export function assist(x: number): number {\n  return x;\n}\n"}},
       "comp.tsx",
       tsx_caller + "export const b = util.helper(2);\nexport const END = \"</p>\";\n",
       "'helper' from 'util.ts'"},
      // The renamed method stands after an element whose text holds "/*".
      literal_scenario("tsx_method_after_element", "widget.tsx", "load", "fetch", widget, "app.tsx", widget_caller,
                       "\nexport function audit(w: Widget) {\n  return w.load(7);\n}\n", "load"),
  };
  return all;
}

// A second instantiation of the same tests. The prefix "Literals" keeps these cases apart from
// those under "Languages".
INSTANTIATE_TEST_SUITE_P(Literals, CrossFileNamesInBraceLanguages, ::testing::ValuesIn(literal_scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

// The other way round: the old names written only inside strings and
// comments that span lines reach nothing, and the work merges.
class CrossFileLiterals : public TeamProjectTest {};

TEST_F(CrossFileLiterals, OldNamesOnlyInsideLiteralsMergeClean) {
  // An empty string in the third or fourth place means that side leaves the file alone. Each row
  // is changed by one side only, so no two edits meet in a file, and an escalation could only come
  // from reading an old name where there is no code.
  const std::vector<std::array<std::string, 4>> files = {
      // path, base, the renamer's version, the other side's version
      {"util.py", "def fetch_user(uid):\n    return uid\n", "def load_user(uid):\n    return uid\n", ""},
      {"app.py", "import util\n", "", "import util\n\nDOC = '''\nutil.fetch_user(7)\n'''\n"},
      {"src/util.rs", "pub fn fetch_user(uid: u32) -> u32 {\n    uid\n}\n",
       "pub fn load_user(uid: u32) -> u32 {\n    uid\n}\n", ""},
      {"src/app.rs", "use crate::util;\n", "",
       "use crate::util;\n\n/* a /* nested */\nutil::fetch_user(7)\n*/\nconst DOC: &str = \"\nutil::fetch_user(7)\n\";\n"},
      {"util.h", "#pragma once\nint fetch_user(int uid);\n", "#pragma once\nint load_user(int uid);\n", ""},
      {"app.cpp", "#include \"util.h\"\n", "",
       "#include \"util.h\"\n\nconst char* doc = R\"(\nfetch_user(1);\n)\";\n// see \\\nfetch_user(2);\n"},
      {"src/Util.kt", "package com.ex\n\nobject Util {\n  fun fetchUser(uid: Int): Int = uid\n}\n",
       "package com.ex\n\nobject Util {\n  fun loadUser(uid: Int): Int = uid\n}\n", ""},
      {"src/App.kt", "package com.ex\n\nclass App\n", "",
       "package com.ex\n\n/* a /* nested */\nUtil.fetchUser(7)\n*/\nclass App\n"},
      {"src/Util.cs", "namespace Ex;\n\npublic static class Util {\n  public static int FetchUser(int uid) { return uid; }\n}\n",
       "namespace Ex;\n\npublic static class Util {\n  public static int LoadUser(int uid) { return uid; }\n}\n", ""},
      {"src/App.cs", "namespace Ex;\n\npublic class App {\n}\n", "",
       "namespace Ex;\n\npublic class App {\n  string Doc = @\"\"\"\n  Util.FetchUser(7);\n  \";\n}\n"},
  };
  // The base text of each row goes in before the start, giving one project that mixes the
  // languages. A false hit in one of them is enough to fail the test.
  for (const auto& f : files) write_text(proj_ / f[0], f[1]);
  start_project();
  const fs::path a = task("alpha");
  const fs::path b = task("omega");
  for (const auto& f : files) {
    // Skipping the empty slots matters: writing them would blank the file and so remove its names
    // or its import.
    if (!f[2].empty()) write_text(a / f[0], f[2]);
    if (!f[3].empty()) write_text(b / f[0], f[3]);
  }
  seal_in(a, "alpha", "rename", true);
  seal_in(b, "omega", "docs", true);
  const nlohmann::json preview = nlohmann::json::parse(ok({"converge-all", "--format", "json"}).out);
  EXPECT_TRUE(preview.value("escalations", nlohmann::json::array()).empty()) << preview.dump(1);
  // Succeeds without a resolve, which confirms for the real merge what the preview said.
  ok({"converge-all", "--apply"});
}

}  // namespace
}  // namespace zorv::testing
