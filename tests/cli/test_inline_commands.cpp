// End-to-end runs of the commands the entry layer carries out itself, in
// temporary projects made through the core library: show, state, log,
// diff, plan, summary, restore, verify, security events and doctor.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/history.hpp"
#include "core/repo/project.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/summary.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh project and home directory, as gtest builds a new fixture object for
// every test. SetUp leaves a chain of two seals, root_ and then base_, with a clean tree; counts
// such as "3 seals checked" rest on that start. Tests write files under work_, seal them through
// the library, then run the command and check its status, stdout and stderr, so a wrong result
// points at the command and not at how the history was made.
class InlineProject : public ::testing::Test {
 protected:
  // The files are written before the git project is made so that the import holds them. A fatal
  // failure here keeps the test body from running, so tests can use root_ and base_ without
  // checking them. The log must hold exactly one seal at this point, or front() could be something
  // other than the import.
  void SetUp() override {
    write_text(work_ / "src/app.py", "print(1)\nprint(2)\nprint(3)\n");
    write_text(work_ / "README.md", "# demo\n");
    ASSERT_TRUE(make_git_project(work_.path()));
    auto init = init_project(work_.path());
    ASSERT_TRUE(init) << init.error().message();
    auto log = head_log(repo());
    ASSERT_TRUE(log);
    ASSERT_EQ(log->size(), 1u);
    root_ = log->front().id;
    // The import's tree lacks the .zorvignore initialisation adds to the
    // index; a seal of the index gives the diffs below a tree with it.
    base_ = seal("setup", "setup", std::nullopt, true);
    // Tests below count changed files exactly, so nothing may be left unsealed from the setup
    // itself.
    ASSERT_EQ(run({"state", "--format", "brief"}).out, "clean\n");
  }

  // Opens the repository anew on each call, so a test sees what a command it ran, or its own edit
  // of a file under .zorv, has left on disk.
  Repository repo() const {
    auto r = Repository::open(work_.path());
    EXPECT_TRUE(r) << r.error().message();
    return std::move(*r);
  }

  // Seals the working tree as an agent of type Agent with status InProgress, which is why those
  // words appear in the expected texts, and why the --completed filter finds nothing. Returns the
  // full id; callers cut it to 12 characters to match what is printed. SetUp alone passes
  // allow_empty; the tests change a file before they seal. A failed seal is recorded as a test
  // failure and gives an empty string.
  std::string seal(const std::string& agent, const std::string& summary,
                   const std::optional<std::string>& spec = std::nullopt, bool allow_empty = false) {
    auto s = zorv::seal(repo(), {.agent = AgentIdentity{agent, AgentType::Agent},
                                 .summary = summary,
                                 .spec_id = spec,
                                 .status = TaskStatus::InProgress,
                                 .allow_empty = allow_empty});
    EXPECT_TRUE(s) << s.error().message();
    return s ? s->seal.id : std::string();
  }

  // Makes one spec through the library and returns its id. The commands also take the slug derived
  // from the title, so "Auth login" can be named as auth-login.
  std::string plan_spec(const std::string& title) {
    auto p = zorv::plan(repo(), {title});
    EXPECT_TRUE(p && p->size() == 1);
    return p->front().spec_id;
  }

  // Runs the command with the project as its directory and home_ as its home. The options carry
  // environment changes and the text for standard input.
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_zorv(args, work_.path(), home_.path(), options);
  }

  // Needs the full id, since the file name is built from it; a shortened id that the commands
  // accept would not name a file.
  fs::path seal_file(const std::string& id) const { return work_ / (".zorv/seals/" + id + ".json"); }

  // Rewrites part of a stored seal in place and leaves the hashes recorded in it as they were,
  // which is what the verify tests depend on. Only the first occurrence is replaced. If the text
  // is absent, the assertion fails the test but returns from this helper alone, so the caller
  // still goes on.
  void tamper(const std::string& id, const std::string& from, const std::string& to) {
    std::string text = read_text(seal_file(id));
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    write_text(seal_file(id), text);
  }

  TempDir home_;
  TempDir work_;
  std::string root_;  // the git import
  std::string base_;  // the seal after it, clean tree
};

// ---- show -----------------------------------------------------------------------

TEST_F(InlineProject, ShowPrintsTheSealInEachForm) {
  write_text(work_ / "src/app.py", "print(1)\nprint(22)\nprint(3)\n");
  const std::string id = seal("coder", "change two");

  // Ten characters are enough to find the seal, while the output shows twelve and then the full
  // id.
  RunResult human = run({"show", id.substr(0, 10)});
  ASSERT_EQ(human.status, 0) << human.err;
  EXPECT_TRUE(human.out.starts_with("seal " + id.substr(0, 12) + "\n  full id: " + id + "\n  agent: coder (Agent)\n"))
      << human.out;
  EXPECT_TRUE(contains(human.out, "  parent: " + base_.substr(0, 12) + "\n"));
  EXPECT_TRUE(contains(human.out, "  status: InProgress\n  summary: change two\n  changes: 1 file(s)\n    ~ src/app.py\n"));
  // The seal was made without a spec, so the line for it is left out instead of being printed
  // empty.
  EXPECT_FALSE(contains(human.out, "spec:"));
  EXPECT_FALSE(contains(human.out, "verified"));
  EXPECT_EQ(human.err, "");

  // The import is the first seal and has no parent to name.
  RunResult first = run({"show", root_});
  EXPECT_TRUE(contains(first.out, "  parent: (none — initial seal)\n"));

  // The brief form stays a single line even when --diff is given: the comparison is with the whole
  // output, so any hunk would fail it.
  EXPECT_EQ(run({"show", id, "--format", "brief", "--diff"}).out,
            id.substr(0, 12) + " coder InProgress change two\n");
  // For this command toon gives the same text as the default form, byte for byte.
  EXPECT_EQ(run({"show", id, "--format", "toon"}).out, human.out);
  // Format names are exact: "JSON" is no format, and is refused as such.
  RunResult upper = run({"show", id, "--format", "JSON"});
  // A bad argument value exits with 2, whereas a command that ran and failed, such as show with an
  // unknown seal, exits with 1.
  EXPECT_EQ(upper.status, 2);
  EXPECT_TRUE(contains(upper.err, "not a known format")) << upper.err;

  // Without --diff the seal's own fields are at the top level of the JSON; with it, as below, the
  // seal moves under "seal" and the comparison stands beside it under "diff".
  RunResult json = run({"show", id, "--format", "json"});
  auto parsed = json::parse(json.out);
  ASSERT_TRUE(parsed) << json.out;
  ASSERT_NE(parsed->get("id"), nullptr);
  EXPECT_EQ(parsed->get("id")->string, id);

  RunResult both = run({"show", id, "--diff", "--format", "json-compact"});
  EXPECT_TRUE(both.out.starts_with("{\"seal\":{")) << both.out;
  EXPECT_TRUE(contains(both.out, "\"diff\":{\"description\":\"seal " + id.substr(0, 12) + " vs parent\""));
  // Compact JSON is one line closed by a newline, so the single newline counted here is the final
  // one.
  EXPECT_EQ(std::count(both.out.begin(), both.out.end(), '\n'), 1);
}

TEST_F(InlineProject, ShowDiffListsTheHunks) {
  write_text(work_ / "src/app.py", "print(1)\nprint(22)\nprint(3)\n");
  const std::string id = seal("coder", "change two");
  RunResult r = run({"show", id, "--diff"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The leading newlines pin the blank line between the seal's details and the first file.
  // Changing the middle of three lines leaves one line of context on either side, hence 3 lines in
  // both ranges of the hunk header.
  EXPECT_TRUE(contains(r.out,
                       "\n\n--- a/src/app.py\n+++ b/src/app.py\n@@ -1,3 +1,3 @@\n print(1)\n-print(2)\n+print(22)\n print(3)\n"))
      << r.out;

  // With no parent, the import is compared with an empty tree, so README.md appears as wholly
  // added: 0 old lines and 1 new line in the header.
  RunResult initial = run({"show", root_, "--diff"});
  EXPECT_TRUE(contains(initial.out, "--- a/README.md\n+++ b/README.md\n@@ -1,0 +1,1 @@\n+# demo\n")) << initial.out;
}

TEST_F(InlineProject, ShowFailuresPrintNothingOnStdout) {
  RunResult missing = run({"show", "feedface"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "error: seal not found: 'feedface' — run `zorv log` to see available seals\n"
            "  hint: use `zorv log` to see available seal IDs (prefix match supported)\n");

  write_text(work_ / "README.md", "# changed\n");
  const std::string id = seal("coder", "readme");
  // The new seal's file is intact but its parent's is gone, so the failure belongs to the
  // comparison and not to the lookup of the seal. Stdout must still be empty: a reader of the JSON
  // must not get the seal's half of an object.
  fs::remove(seal_file(base_));
  RunResult broken = run({"show", id, "--diff", "--format", "json"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_TRUE(broken.err.starts_with("error: ")) << broken.err;
}

// ---- state and log ----------------------------------------------------------------

TEST_F(InlineProject, StateShowsTheWorkingTree) {
  RunResult clean = run({"state"});
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_TRUE(clean.out.starts_with("nothing to seal — working directory clean\n  tracked: ")) << clean.out;
  // A clean tree prints two lines, the headline and the tracked count, with no empty list of
  // changes after them.
  EXPECT_EQ(std::count(clean.out.begin(), clean.out.end(), '\n'), 2);
  EXPECT_EQ(run({"state", "--format", "brief"}).out, "clean\n");

  // One change of each kind: a modified, a new and a deleted file. They are listed by path, not by
  // kind, and README.md comes before new.txt because capitals sort before small letters in byte
  // order.
  write_text(work_ / "src/app.py", "changed\n");
  write_text(work_ / "new.txt", "n\n");
  fs::remove(work_ / "README.md");
  RunResult dirty = run({"state"});
  EXPECT_TRUE(contains(dirty.out, "3 change(s) detected ("));
  EXPECT_TRUE(contains(dirty.out, " tracked):\n\n  -  del  README.md\n  +  new  new.txt\n  ~  mod  src/app.py\n"))
      << dirty.out;

  auto json = json::parse(run({"state", "--format", "json"}).out);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->get("changes")->items.size(), 3u);
  // The first newline being the last character means the output is exactly one line. The two sides
  // come from separate runs, so this also needs both runs to print the same length.
  EXPECT_EQ(run({"state", "--format", "json-compact"}).out.find('\n'),
            run({"state", "--format", "json-compact"}).out.size() - 1);
}

// A file name is printed the way stored texts are: a control character in
// it (here a terminal escape that would clear the screen) is escaped, in
// every command that lists changed files.
TEST_F(InlineProject, FileNamesWithControlCharactersArePrintedEscaped) {
  const std::string name = "e\x1b[2Jx.txt";
  // The doubled backslash makes this the four visible characters \x1b, where the name above holds
  // the single escape byte.
  const std::string shown = "e\\x1b[2Jx.txt";
  write_text(work_ / name, "one\n");
  // The order of the cases matters: seal comes last because it records the file, after which state
  // and diff would no longer list it as a change.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"state"}, "  +  new  " + shown},
      {{"diff"}, "+++ b/" + shown},
      {{"diff", "--stat"}, "  + " + shown + " (+1, -0)"},
      {{"diff", "--name-only"}, shown},
      {{"seal", "-s", "escaped name"}, "    + " + shown},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    ASSERT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_TRUE(contains(r.out, c.line + "\n")) << c.args[0] << ":\n" << r.out;
    // Finding the escaped form is not enough, as the raw byte could still be printed elsewhere in
    // the same output; this rules it out for the whole of stdout.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << c.args[0];
  }
}

TEST_F(InlineProject, LogListsHistoryNewestFirst) {
  const std::string spec = plan_spec("Auth login");
  write_text(work_ / "src/app.py", "v2\n");
  const std::string second = seal("coder", "second", spec);

  RunResult human = run({"log"});
  ASSERT_EQ(human.status, 0) << human.err;
  EXPECT_TRUE(human.out.starts_with("seal " + second.substr(0, 12) + "\n  agent:   coder\n  time:    ")) << human.out;
  EXPECT_TRUE(contains(human.out, "  spec:    " + spec + "  auth-login\n  status:  InProgress\n  summary: second\n"
                                   "  changes: 1 file(s)\n\nseal " + base_.substr(0, 12) + "\n"));

  // The import's summary is read back from the repository because the fixture did not choose its
  // text, unlike those of the other two seals.
  EXPECT_EQ(run({"log", "--format", "brief"}).out,
            second.substr(0, 12) + " coder second spec:" + spec + " (auth-login)\n" + base_.substr(0, 12) +
                " setup setup\n" + root_.substr(0, 12) + " zorv-bridge " + repo().load_seal(root_)->summary + "\n");
  EXPECT_EQ(run({"log", "--format", "brief", "-l", "1"}).out,
            second.substr(0, 12) + " coder second spec:" + spec + " (auth-login)\n");
  // A limit of 0 means no seals, not no limit. The human form then uses the wording for an empty
  // history although three seals exist, and brief prints nothing.
  EXPECT_EQ(run({"log", "--limit", "0"}).out, "no seals yet\n");
  EXPECT_EQ(run({"log", "--limit", "0", "--format", "brief"}).out, "");
  EXPECT_EQ(run({"log", "--format", "toon"}).out, human.out);

  auto json = json::parse(run({"log", "--format", "json"}).out);
  ASSERT_TRUE(json);
  ASSERT_EQ(json->type, json::Node::Type::Array);
  EXPECT_EQ(json->items.size(), 3u);

  // The slug works in place of the spec id. The limit still applies together with --all, which
  // does not lift it.
  EXPECT_EQ(run({"log", "--spec", "auth-login", "--all", "--format", "brief", "-l", "1"}).out,
            second.substr(0, 12) + " coder second spec:" + spec + " (auth-login)\n");
}

TEST_F(InlineProject, LogWarnsAboutDivergedSpecBranches) {
  const std::string a = plan_spec("Alpha work");
  const std::string b = plan_spec("Beta work");
  write_text(work_ / "a.txt", "1\n");
  seal("alice", "a1", a);
  write_text(work_ / "b.txt", "1\n");
  const std::string b1 = seal("bob", "b1", b);
  write_text(work_ / "a.txt", "2\n");
  seal("alice", "a2", a);  // from alpha's head: beta's seal leaves the HEAD chain

  // HEAD now leads from a2 to a1 and on to the setup seals, which leaves b1 as the one seal of the
  // one branch outside that chain. The warning is expected on stderr, so the list on stdout can
  // still be read by a script.
  RunResult r = run({"log", "--format", "brief"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "\n  WARNING: 1 diverged branch(es) with 1 seal(s) not reachable from HEAD:\n"
            "    branch '" + b + "': 1 seal(s) by bob (tip: " + b1.substr(0, 12) + ")\n"
            "  Run 'zorv converge' to merge, or 'zorv log --spec <id>' to inspect.\n\n");
  // A limit of 0 silences the warning in the human form but not in JSON, where the text must be
  // the same as in the first run.
  EXPECT_EQ(run({"log", "--limit", "0"}).err, "");
  EXPECT_EQ(run({"log", "--limit", "0", "--format", "json"}).err, r.err);
}

TEST_F(InlineProject, LogAndDiffRefuseAnUnknownOrAmbiguousSpec) {
  plan_spec("Auth login");
  plan_spec("Auth logout");
  // Both commands must look a spec up in the same way, so they share one set of expected messages,
  // down to the hint.
  for (const std::string command : {"log", "diff"}) {
    RunResult unknown = run({command, "--spec", "billing"});
    EXPECT_EQ(unknown.status, 1) << command;
    EXPECT_EQ(unknown.out, "") << command;
    EXPECT_EQ(unknown.err,
              "error: spec not found: 'billing' — run `zorv context` to see available specs\n"
              "  hint: use `zorv spec status` to see available specs, or try a different slug/ID prefix\n");

    // "auth" is a prefix of both auth-login and auth-logout, so the lookup has to refuse and not
    // pick one of them.
    RunResult ambiguous = run({command, "--spec", "auth"});
    EXPECT_EQ(ambiguous.status, 1) << command;
    EXPECT_TRUE(ambiguous.err.starts_with("error: multiple specs match 'auth':\n")) << ambiguous.err;
    EXPECT_TRUE(ambiguous.err.ends_with("\n  hint: use the full spec ID (12 hex chars) to disambiguate\n"))
        << ambiguous.err;
  }
}

// ---- diff -----------------------------------------------------------------------

TEST_F(InlineProject, DiffShowsWorkingChangesInEachForm) {
  write_text(work_ / "src/app.py", "print(0)\nprint(2)\nprint(3)\n");
  RunResult human = run({"diff"});
  ASSERT_EQ(human.status, 0) << human.err;
  EXPECT_EQ(human.out, "--- a/src/app.py\n+++ b/src/app.py\n@@ -1,3 +1,3 @@\n-print(1)\n+print(0)\n print(2)\n print(3)\n");
  EXPECT_EQ(run({"diff", "--format", "toon"}).out, human.out);

  // A replaced line counts once as an addition and once as a deletion, so one edit gives +1 and
  // -1.
  const std::string stat = "  ~ src/app.py (+1, -1)\n\n1 file(s) changed, 1 addition(s), 1 deletion(s)\n";
  EXPECT_EQ(run({"diff", "--stat"}).out, stat);
  EXPECT_EQ(run({"diff", "--format", "brief"}).out, stat);
  // These runs fix which option wins: --stat overrides --format json, and --name-only in turn
  // overrides --stat.
  EXPECT_EQ(run({"diff", "--stat", "--format", "json"}).out, stat);
  EXPECT_EQ(run({"diff", "--stat", "--name-only"}).out, "src/app.py\n");
  // The --file value is compared as written, without normalising the path. "./src/app.py"
  // therefore matches nothing, though src/app.py has changed.
  EXPECT_EQ(run({"diff", "--file", "./src/app.py"}).out, "no changes\n");
  EXPECT_EQ(run({"diff", "--file", "./src/app.py", "--name-only"}).out, "no changes\n");

  auto json = json::parse(run({"diff", "--format", "json"}).out);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->get("description")->string, "working tree vs HEAD");
  EXPECT_EQ(json->get("files")->items.size(), 1u);

  auto filtered = json::parse(run({"diff", "--file", "README.md", "--format", "json"}).out);
  ASSERT_TRUE(filtered);
  // A filter that matches no changed file still gives a full JSON object with an empty list and a
  // count of 0, not an error.
  EXPECT_EQ(filtered->get("files")->items.size(), 0u);
  EXPECT_EQ(filtered->get("files_changed")->uint_value, 0u);
}

TEST_F(InlineProject, DiffBetweenSealsAndItsFilters) {
  // Two seals with nothing in common: alice's changes src/app.py under the spec, bob's adds
  // docs/new.md without one. Each filter below can thus be told apart by which of the two files is
  // left.
  const std::string spec = plan_spec("Auth login");
  write_text(work_ / "src/app.py", "v2\n");
  const std::string a = seal("alice", "app", spec);
  write_text(work_ / "docs/new.md", "# new\n");
  const std::string b = seal("bob", "docs");

  RunResult one_sided = run({"diff", "--from", a});
  EXPECT_EQ(one_sided.status, 1);
  EXPECT_EQ(one_sided.err, "error: must provide both --from and --to, or neither\n");
  EXPECT_EQ(run({"diff", "--from", a, "--to", a}).out, "no changes\n");
  EXPECT_EQ(run({"diff", "--from", base_, "--to", b, "--name-only"}).out, "docs/new.md\nsrc/app.py\n");
  EXPECT_EQ(run({"diff", "--from", base_, "--to", b, "--name-only", "--agent", "bob"}).out, "docs/new.md\n");
  EXPECT_EQ(run({"diff", "--from", base_, "--to", b, "--name-only", "--spec", "auth-login"}).out, "src/app.py\n");
  // Both seals are InProgress, so limiting the comparison to completed work leaves no files.
  EXPECT_EQ(run({"diff", "--from", base_, "--to", b, "--name-only", "--completed"}).out, "no changes\n");
  // With both ends named, --cached and --all change nothing: the list is the same as without them.
  EXPECT_EQ(run({"diff", "--from", base_, "--to", b, "--name-only", "--cached", "--all"}).out,
            "docs/new.md\nsrc/app.py\n");
  EXPECT_EQ(run({"diff", "--from", base_, "--to", b, "--name-only", "--all"}).out, "docs/new.md\nsrc/app.py\n");

  // Once --file is given, the spec and agent no longer narrow the result. docs/new.md was not
  // sealed under auth-login and no agent is called x, yet the file stays; the two values appear
  // only as notes at the end of the description.
  auto json = json::parse(
      run({"diff", "--from", base_, "--to", b, "--format", "json", "--file", "docs/new.md", "--spec", "auth-login",
           "--agent", "x"})
          .out);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->get("files")->items.size(), 1u);
  EXPECT_TRUE(json->get("description")->string.ends_with(" (spec: auth-login) (agent: x)"))
      << json->get("description")->string;

  RunResult bad = run({"diff", "--from", "nope", "--to", b});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(contains(bad.err, "seal not found: 'nope'"));
}

// ---- plan, summary, restore --------------------------------------------------------

TEST_F(InlineProject, PlanCreatesSpecsFromEachSource) {
  RunResult args = run({"plan", " Fix login ", "Add billing"});
  ASSERT_EQ(args.status, 0) << args.err;
  EXPECT_TRUE(args.out.starts_with("\n  2 specs created:\n    ")) << args.out;
  // A title given as an argument keeps its outer spaces, unlike the lines of a file or of standard
  // input below, which are trimmed.
  EXPECT_TRUE(contains(args.out, "  \" Fix login \"\n"));
  EXPECT_TRUE(args.out.ends_with("\n\n  Next: launch your agents. They discover specs via zorv context.\n"
                                 "  Run zorv watch to monitor agent activity in real time.\n"));

  // Covers what the file reader has to drop: a comment, an empty line, spaces around a title and a
  // carriage return from a Windows line ending. Two titles must remain, and a leftover carriage
  // return would show in the first.
  write_text(work_ / "tasks.txt", "# comment\n\n  Write docs  \r\nShip it\n");
  auto json = json::parse(run({"plan", "-f", "tasks.txt", "--format", "json"}).out);
  ASSERT_TRUE(json);
  ASSERT_EQ(json->items.size(), 2u);
  EXPECT_EQ(json->items[0].get("title")->string, "Write docs");
  EXPECT_EQ(json->items[1].get("slug")->string, "ship-it");

  // With neither titles nor -f, the tasks are read from standard input. Here json-compact yields
  // the human text, unlike json above.
  RunResult input = run({"plan", "--format", "json-compact"}, {.env = {}, .unset = {}, .input = "  From stdin \n#x\n"});
  EXPECT_TRUE(contains(input.out, "  1 specs created:\n")) << input.out;
  EXPECT_TRUE(contains(input.out, "  \"From stdin\"\n"));
  // Two specs from arguments, two from the file and one from standard input make five, so the runs
  // add to the list and do not replace it.
  EXPECT_EQ(list_specs(repo())->size(), 5u);
}

TEST_F(InlineProject, PlanWithoutTasksIsRefused) {
  write_text(work_ / "only-comments.txt", "# a\n\n   \n#b\n");
  // A file holding nothing but comments and blanks ends in the same refusal as a bare plan with no
  // input given, including the usage lines.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"plan", "-f", "only-comments.txt"}, {"plan"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: no tasks provided\n"
              "  usage: zorv plan \"Task A\" \"Task B\"\n"
              "  or:    zorv plan -f tasks.txt\n"
              "  or:    cat tasks.txt | zorv plan\n");
  }
  RunResult missing = run({"plan", "-f", "absent.txt"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("error: ")) << missing.err;
  EXPECT_FALSE(contains(missing.err, "I/O error"));
}

TEST_F(InlineProject, SummaryForms) {
  RunResult human = run({"summary"});
  ASSERT_EQ(human.status, 0) << human.err;
  // The rule's character takes several bytes in UTF-8, so it is appended as a string 62 times; the
  // std::string constructor that repeats a single char could not build it.
  const std::string rule = [] {
    std::string r;
    for (int i = 0; i < 62; ++i) r += "═";
    return r;
  }();
  EXPECT_TRUE(human.out.starts_with(rule + "\n  ZORV SESSION SUMMARY\n" + rule + "\n\n  ")) << human.out;
  EXPECT_TRUE(human.out.ends_with("\n  For full PR description: zorv summary --format pr\n\n" + rule + "\n"));
  EXPECT_EQ(run({"summary", "--format", "toon"}).out, human.out);

  RunResult commit = run({"summary", "--format", "commit"});
  // The commit form has to be one line, ready to be used as a commit message.
  EXPECT_TRUE(commit.out.ends_with(" files)\n")) << commit.out;
  EXPECT_EQ(std::count(commit.out.begin(), commit.out.end(), '\n'), 1);
  auto json = json::parse(run({"summary", "--format", "json"}).out);
  ASSERT_TRUE(json);
  EXPECT_NE(json->get("headline"), nullptr);
}

TEST_F(InlineProject, RestoreAsksFirstUnlessForced) {
  write_text(work_ / "src/app.py", "v2\n");
  write_text(work_ / "extra.txt", "x\n");
  seal("coder", "v2");

  // Even "yes" is a refusal; the answer accepted further down is " Y ", so spaces around the
  // letter and its case do not matter. The question and the refusal go to stderr, leaving stdout
  // empty. The warning repeats the id as typed, here 8 characters, while a finished restore prints
  // 12.
  RunResult declined = run({"restore", base_.substr(0, 8)}, {.env = {}, .unset = {}, .input = "yes\n"});
  EXPECT_EQ(declined.status, 1);
  EXPECT_EQ(declined.out, "");
  EXPECT_EQ(declined.err,
            "warning: this will overwrite your working directory to match seal " + base_.substr(0, 8) +
                "\n  any unsealed changes will be lost\ncontinue? [y/N] restore cancelled\n"
                "error: not confirmed: standard input is not a terminal, so nothing was changed\n"
                "  pass --force to go ahead without being asked\n");
  // The status and message alone would not show that the files were left as they were, so the
  // content is checked too.
  EXPECT_EQ(read_text(work_ / "src/app.py"), "v2\n");
  EXPECT_EQ(run({"restore", base_}).err.substr(0, 8), "warning:");  // end of input declines too
  EXPECT_EQ(read_text(work_ / "src/app.py"), "v2\n");

  RunResult done = run({"restore", base_}, {.env = {}, .unset = {}, .input = " Y \n"});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(done.out.starts_with("restored to seal " + base_.substr(0, 12) + "\n")) << done.out;
  // Going back to base_ undoes the later seal: src/app.py gets its three lines again, and
  // extra.txt, which base_ does not contain, is removed.
  EXPECT_TRUE(contains(done.out, "  modified: 1 file(s)\n    ~ src/app.py\n"));
  EXPECT_TRUE(contains(done.out, "  deleted: 1 file(s)\n    - extra.txt\n"));
  EXPECT_EQ(read_text(work_ / "src/app.py"), "print(1)\nprint(2)\nprint(3)\n");
  EXPECT_FALSE(fs::exists(work_ / "extra.txt"));

  // With --force there is no question, so stderr is empty and stdout holds JSON alone. The tree
  // already matches base_, and restoring it again still succeeds.
  RunResult forced = run({"restore", base_, "--force", "--format", "json"});
  EXPECT_EQ(forced.err, "");
  auto json = json::parse(forced.out);
  ASSERT_TRUE(json) << forced.out;
  EXPECT_EQ(json->get("seal_id")->string, base_);

  // --force skips the question but not the lookup: an unknown seal is still an error with a hint.
  RunResult missing = run({"restore", "nope", "--force"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.err, "  hint: use `zorv log`"));
}

// ---- verify ---------------------------------------------------------------------

TEST_F(InlineProject, VerifyReportsAnIntactChain) {
  write_text(work_ / "src/app.py", "v2\n");
  const std::string id = seal("coder", "v2");

  RunResult chain = run({"verify"});
  ASSERT_EQ(chain.status, 0) << chain.err;
  // The three seals are the import, the setup seal and the one made here.
  EXPECT_EQ(chain.out, "chain verification: 3 seals checked, 3 verified, 0 pre-security\n  result: VALID\n");
  EXPECT_EQ(run({"verify", "--chain"}).out, chain.out);
  // The compact format has no form of its own for this command and gives the human text; json
  // does, as the tests below show.
  EXPECT_EQ(run({"verify", "--chain", "--format", "json-compact"}).out, chain.out);

  // --seal takes precedence over --all-chains: one seal is reported, without the chain headings.
  RunResult seal_mode = run({"verify", "--seal", id.substr(0, 9), "--all-chains"});
  EXPECT_EQ(seal_mode.status, 0);
  EXPECT_TRUE(seal_mode.out.starts_with("verify seal " + id.substr(0, 12) + "\n  content_hash: OK — ")) << seal_mode.out;
  // Seals by an agent without a key of its own carry the project's signature.
  EXPECT_TRUE(seal_mode.out.ends_with("  signature:    OK — verified\n  result: VALID\n")) << seal_mode.out;

  // --all-chains wins over --chain. No spec was planned in this test, hence the line saying there
  // are no branches to verify.
  RunResult all = run({"verify", "--all-chains", "--chain"});
  EXPECT_EQ(all.out,
            "=== HEAD chain ===\n  3 seals checked, 3 verified, 0 pre-security\n  result: VALID\n\n"
            "no spec branches to verify\n\noverall: ALL CHAINS VALID\n");
}

TEST_F(InlineProject, VerifyTamperedSealIsInvalidWithStatusOne) {
  write_text(work_ / "src/app.py", "v2\n");
  const std::string id = seal("coder", "honest summary");
  // The summary is part of what content_hash covers. The stored hash still belongs to the old
  // text, so recomputing it over the new one gives a mismatch.
  tamper(id, "honest summary", "forged summary");

  RunResult one = run({"verify", "--seal", id});
  EXPECT_EQ(one.status, 1);
  // An invalid seal is a finding and not a failure of the command: the report goes to stdout,
  // stderr stays empty, and the status of 1 tells a script.
  EXPECT_EQ(one.err, "");
  EXPECT_TRUE(contains(one.out, "  content_hash: FAIL — ")) << one.out;
  EXPECT_TRUE(contains(one.out, "  result: INVALID — content_hash mismatch")) << one.out;

  RunResult json = run({"verify", "--seal", id, "--format", "json"});
  EXPECT_EQ(json.status, 1);
  auto parsed = json::parse(json.out);
  ASSERT_TRUE(parsed) << json.out;
  EXPECT_EQ(parsed->get("valid")->type, json::Node::Type::Bool);
  EXPECT_FALSE(parsed->get("valid")->boolean);

  RunResult chain = run({"verify"});
  EXPECT_EQ(chain.status, 1);
  EXPECT_TRUE(contains(chain.out, "  FAIL " + id.substr(0, 12) + ": ")) << chain.out;
  EXPECT_TRUE(chain.out.ends_with("  result: INVALID (1 error(s))\n")) << chain.out;

  RunResult all = run({"verify", "--all-chains", "--format", "json"});
  EXPECT_EQ(all.status, 1);
  EXPECT_TRUE(contains(all.out, "\"all_valid\": false"));
}

TEST_F(InlineProject, VerifyChecksSignaturesWithTheAgentsRegisteredKey) {
  // Once registered, the agent has a key of its own, so its seals are checked against that key and
  // not the project's.
  ASSERT_TRUE(register_agent(repo(), "signer", "human", TrustLevel::Standard, {}));
  write_text(work_ / "src/app.py", "v2\n");
  const std::string id = seal("signer", "signed work");
  ASSERT_TRUE(repo().load_seal(id)->signature.has_value());

  RunResult good = run({"verify", "--seal", id});
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_TRUE(contains(good.out, "  signature:    OK — verified\n  result: VALID\n")) << good.out;

  // A different signature over the same content: the hashes still hold.
  std::string signature = *repo().load_seal(id)->signature;
  std::string forged = signature;
  // Picks a character sure to differ from the first one: 'a' becomes 'b' and anything else becomes
  // 'a'. A fixed replacement could equal the original and leave the signature valid.
  forged[0] = forged[0] == 'a' ? 'b' : 'a';
  tamper(id, signature, forged);

  RunResult bad = run({"verify", "--seal", id});
  EXPECT_EQ(bad.status, 1);
  // The signature is not part of the hashed content, so the hash line stays OK and the result is
  // invalid on account of the signature alone.
  EXPECT_TRUE(contains(bad.out, "  content_hash: OK"));
  EXPECT_TRUE(contains(bad.out, "  signature:    FAIL — signature verification failed\n")) << bad.out;
  EXPECT_TRUE(contains(bad.out, "  result: INVALID — signature verification failed\n"));

  RunResult chain = run({"verify", "--format", "json"});
  EXPECT_EQ(chain.status, 1);
  auto parsed = json::parse(chain.out);
  ASSERT_TRUE(parsed) << chain.out;
  EXPECT_FALSE(parsed->get("valid")->boolean);
  // One bad seal does not end the walk or spoil the others: of three seals, the import and the
  // setup seal still count as verified, and the failure list names just the third.
  EXPECT_EQ(parsed->get("seals_verified")->uint_value, 2u);
  ASSERT_EQ(parsed->get("failures")->items.size(), 1u);
  EXPECT_EQ(parsed->get("failures")->items[0].get("seal")->string, id.substr(0, 12));
}

TEST_F(InlineProject, VerifyPreSecuritySealAndErrors) {
  write_text(work_ / "src/app.py", "v2\n");
  const std::string id = seal("coder", "old style");
  std::string text = read_text(seal_file(id));
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  json::Json j = json::to_json(*parsed);
  // A seal without content_hash is what the command takes for a pre-security one. It is then
  // reported as N/A with status 0, neither valid nor invalid, and JSON says so in "status".
  j.erase("content_hash");
  write_text(seal_file(id), json::dump_pretty(j));

  RunResult r = run({"verify", "--seal", id});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "verify seal " + id.substr(0, 12) + "\n  status: N/A (pre-security seal)\n");
  auto json = json::parse(run({"verify", "--seal", id, "--format", "json"}).out);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->get("status")->string, "pre-security");

  RunResult missing = run({"verify", "--seal", "zzzz"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.err, "seal not found: 'zzzz'"));
}

// ---- security events and doctor -------------------------------------------------------

TEST_F(InlineProject, SecurityEventsNewestFirstWithFilters) {
  RunResult empty = run({"security", "events", "--severity", "info"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  // When a filter is in force the empty answer names it, so it cannot be mistaken for an empty
  // log.
  EXPECT_EQ(empty.out, "no security events recorded\n  (filtered by severity: info)\n");

  std::string log;
  const char* rows[][3] = {{"warning", "scope_violation", "one"},
                           {"critical", "chain_hash_failure", "two"},
                           {"info", "agent_registered", "three"},
                           {"warning", "scope_violation", "four"},
                           {"warning", "storage_pressure", "five"}};
  int minute = 10;
  // Events are written oldest first, one a minute, from "one" at 03:10 to "five" at 03:14; the
  // command has to reverse them. "five" has no agent_id, which tests that its heading simply ends
  // after the event type.
  for (const auto& row : rows) {
    log += std::string("{\"timestamp\":\"2026-01-02T03:") + std::to_string(minute++) + ":00Z\",\"severity\":\"" +
           row[0] + "\",\"event_type\":\"" + row[1] + "\"" + (std::string(row[2]) == "five" ? "" : ",\"agent_id\":\"bot\"") +
           ",\"details\":\"" + row[2] + "\"}\n";
  }
  write_text(work_ / ".zorv/security/events.jsonl", log);

  // The limit counts from the newest end, so two events means 03:14 and then 03:13.
  RunResult two = run({"security", "events", "-l", "2"});
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out,
            "2 security event(s):\n\n"
            "[WARN] 2026-01-02 03:14:00 UTC storage_pressure\n  five\n\n"
            "[WARN] 2026-01-02 03:13:00 UTC scope_violation agent=bot\n  four\n\n");

  RunResult warnings = run({"security", "events", "--severity", "warning"});
  // Three of the five rows are warnings: "one", "four" and "five".
  EXPECT_TRUE(warnings.out.starts_with("3 security event(s) (severity: warning):\n\n")) << warnings.out;
  EXPECT_FALSE(contains(warnings.out, "CRIT"));

  auto json = json::parse(run({"security", "events", "--event-type", "scope_violation", "--format", "json"}).out);
  ASSERT_TRUE(json);
  ASSERT_EQ(json->items.size(), 2u);
  // The two scope_violation rows are "one" and "four"; newest first holds for JSON as well, so
  // "four" leads.
  EXPECT_EQ(json->items[0].get("details")->string, "four");
  EXPECT_EQ(run({"security", "events", "-l", "0"}).out, "no security events recorded\n");

  // Severity names are matched by exact case. This message has no "error: " in front, unlike the
  // command's other failures checked here.
  RunResult upper = run({"security", "events", "--severity", "WARNING"});
  EXPECT_EQ(upper.status, 1);
  EXPECT_EQ(upper.out, "");
  EXPECT_EQ(upper.err, "unknown severity 'WARNING' — expected info, warning, or critical\n");

  // A line that is not JSON makes the command fail; it is not passed over in silence.
  write_text(work_ / ".zorv/security/events.jsonl", "not json\n");
  RunResult broken = run({"security", "events"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("error: ")) << broken.err;
}

TEST_F(InlineProject, SecurityEventsDoNotFollowAWorkspacePointer) {
  const fs::path ws = work_ / "ws";
  write_text(ws / ".zorv-workspace", "parent = \"" + (work_ / ".zorv").string() + "\"\nworkspace = \"main\"\n");
  // Calls run_zorv directly because the helper would start in the project root, where the command
  // would find .zorv. From ws it must neither follow the pointer nor use the project one level up,
  // so it ends as if there were no repository.
  RunResult r = run_zorv({"security", "events"}, ws, home_.path());
  EXPECT_EQ(r.status, 1);
  // A pointer naming main is main's only in the project root.
  EXPECT_EQ(r.err, "warning: " + (ws / ".zorv-workspace").string() + " is not followed, as it names workspace 'main' of " +
                       (work_ / ".zorv").string() + ", whose files are in " + work_.path().string() +
                       "; this directory is not that workspace\n"
                       "error: not a zorv repository (no .zorv directory)\n  hint: run `zorv init` to create one\n");
}

TEST_F(InlineProject, DoctorReportsChecksAndFailsOnlyInHumanForm) {
  RunResult healthy = run({"doctor"});
  ASSERT_EQ(healthy.status, 0) << healthy.out << healthy.err;
  EXPECT_TRUE(healthy.out.starts_with("  ✓ ")) << healthy.out;
  EXPECT_TRUE(contains(healthy.out, " passed, 0 failed, "));

  // The note about --fix goes to stderr so that the report on stdout stays identical to a plain
  // run.
  RunResult fix = run({"doctor", "--fix"});
  EXPECT_EQ(fix.err, "note: --fix is reserved for a future release. Showing report only.\n");
  EXPECT_EQ(fix.out, healthy.out);

  // Broken TOML in the config must fail one check and no more; the remaining checks still run and
  // are counted in the report.
  write_text(work_ / ".zorv/config.toml", "[[[ not toml");
  RunResult failed = run({"doctor"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "");
  EXPECT_TRUE(contains(failed.out, "  ✗ ")) << failed.out;
  EXPECT_TRUE(contains(failed.out, " passed, 1 failed, ")) << failed.out;

  RunResult json = run({"doctor", "--json"});
  // With --json the status is 0 even though a check failed, so a script has to read the "failed"
  // count instead.
  EXPECT_EQ(json.status, 0);
  auto parsed = json::parse(json.out);
  ASSERT_TRUE(parsed) << json.out;
  EXPECT_EQ(parsed->get("failed")->uint_value, 1u);
}

}  // namespace
}  // namespace zorv::testing
