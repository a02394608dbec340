// End-to-end runs of zorv finish in throw-away git projects: the three
// commit strategies, what reaches git (checked with the git command line),
// the refusals while convergence is unfinished, the prompts, the automatic
// mode with its verify command and batches, and finish proposals.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Splits text at newlines and drops them. A final newline adds no empty last element, so "a\nb\n"
// gives {"a", "b"}, "" gives an empty vector and "\n\n" gives two empty strings. Callers compare
// the result with exact vectors, so this rule is part of what they check.
std::vector<std::string> finish_lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // For a last line without a newline, end becomes text.size() and start then moves to size + 1.
    // The loop condition is therefore a plain less-than: "ab" runs once and stops with start at 3.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

using Files = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Fixture for the finish tests. SetUp builds a git project with two commits and a zorv state
// directory, then each test edits files, completes specs and runs the zorv program as a user
// would. Results are read back from git and from the JSON records on disk, not from the helpers'
// memory. The count of two setup commits is built into subjects(), so a change to SetUp that adds
// a commit must change that too.
class FinishCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each file holds its own path plus " v1", which lets a test derive the untouched content,
    // such as "lib/util.py v1". They are in the first commit, so later edits show as M and
    // removals as D in changes(); a file not listed here shows as A.
    for (const char* f : {"README.md", "shared.txt", "src/auth/login.py", "src/auth/token.py",
                          "docs/guide.md", "docs/api.md", "lib/util.py"}) {
      write_text(proj_ / f, std::string(f) + " v1\n");
    }
    int status = 0;
    // The identity goes into the repository's own configuration, where the proposal test later
    // unsets it to make a commit fail. The branch is named main explicitly because tests spell out
    // refs/heads/main and its lock file.
    git("init -q -b main && git config user.name Tester && git config user.email t@example.com && "
        "git add -A && git commit -q -m initial",
        &status);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // half-built project.
    ASSERT_EQ(status, 0);
    ok({"init", "--yes", "--bare"});
    // Seals here never start a convergence of their own.
    write_text(state() / "config.toml",
               read_text(state() / "config.toml") + "\n[watch]\nauto_converge_on_seal = false\n");
    // What init leaves beside .zorv/ is project content, committed here.
    git("add -A -- . ':(exclude).zorv' && git commit -q -m setup", &status);
    // git commit fails when nothing is staged, so this also proves that init left something
    // outside .zorv/. Without this commit those files would turn up as changes in the first commit
    // finish makes.
    ASSERT_EQ(status, 0);
  }

  // Runs zorv from the project root with the temporary home. The exit status is returned rather
  // than checked, since many tests expect a refusal; ok() is the variant for commands that must
  // succeed.
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_zorv(args, proj_.path(), home_.path(), options);
  }
  RunResult run_in(const fs::path& dir, const std::vector<std::string>& args) {
    return run_zorv(args, dir, home_.path());
  }
  // ASSERT_EQ returns only from this helper, which must be void for that. The calling test carries
  // on with the failure recorded, so a test that needs the command's output, or must stop at once,
  // calls run() and asserts in its own body.
  void ok(const std::vector<std::string>& args) {
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }
  // The arguments are shell text: callers chain commands with &&, writing "git" out for each
  // command after the first. Pass status to learn the exit status; the return value is the printed
  // output.
  std::string git(const std::string& args, int* status = nullptr) {
    return run_git(proj_.path(), home_.path(), args, status);
  }
  // An entry with text writes the file and an entry with nullopt removes it. Removing a path that
  // does not exist is not an error for fs::remove, so a misspelled path shows up only in a test's
  // later checks.
  void edit(const fs::path& dir, const Files& files) {
    for (const auto& [path, text] : files) {
      if (text) {
        write_text(dir / path, *text);
      } else {
        fs::remove(dir / path);
      }
    }
  }
  // A spec "Title <id>" with the scope, whose edits are sealed by `spec done`.
  void done(const std::string& id, const Files& files, const std::string& scope = "") {
    // The order matters: the spec exists and has its scope before the files change, and `spec
    // done` comes last so that it records those changes. The summary is "did <id>", which is where
    // expected subjects such as "a: did a" come from. Tests that want a change no seal holds write
    // it after their last call to done().
    ok({"spec", "add", "--id", id, "--title", "Title " + id});
    if (!scope.empty()) ok({"spec", "update", id, "--file-scope", scope});
    edit(proj_.path(), files);
    ok({"spec", "done", id, "-s", "did " + id, "--agent", "tester"});
  }
  // Three scoped specs: a directory, a glob and none.
  void three_specs() {
    // Spec a both edits and deletes under its directory scope, so committing it correctly needs
    // the scope to cover a file that is no longer on disk.
    done("a", {{"src/auth/login.py", "login v2\n"}, {"src/auth/token.py", std::nullopt}},
         "src/auth/");
    done("b", {{"docs/guide.md", "guide v2\n"}}, "docs/*.md");
    done("c", {{"README.md", "readme v2\n"}});
  }

  // Parses the record anew on every call, so an assertion sees what the last zorv process wrote
  // and not an earlier copy.
  json::Json spec(const std::string& id) const {
    return json::Json::parse(read_text(state() / "specs" / (id + ".json")));
  }
  // Returns "" both when the field is missing and when it is not a string, so comparing with ""
  // means "not marked as committed" in either form. Tests that need the stricter condition look
  // for the key in spec() itself.
  std::string commit_of(const std::string& id) const {
    const json::Json s = spec(id);
    return s.contains("commit_hash") && s["commit_hash"].is_string()
               ? s["commit_hash"].get<std::string>()
               : "";
  }
  // The subjects of the commits made after the fixture's two, newest first.
  std::vector<std::string> subjects() {
    // git log prints the newest commit first, so the two setup commits are the last two entries
    // and are cut from the tail: four commits leave two subjects. The size check keeps the
    // unsigned subtraction from wrapping round to a huge number when there are fewer than two.
    std::vector<std::string> all = finish_lines(git("log --format=%s"));
    all.resize(all.size() >= 2 ? all.size() - 2 : 0);
    return all;
  }
  // at(0) throws when git printed nothing, so a missing answer fails the test instead of letting
  // two empty names compare as equal.
  std::string rev(const std::string& name) { return finish_lines(git("rev-parse " + name)).at(0); }
  // "M\tpath" lines of one commit.
  std::vector<std::string> changes(const std::string& rev) {
    // The empty --format= drops the commit header and leaves only the status lines. git lists them
    // in path order, not in the order of the edits, so expected vectors must be sorted by path.
    return finish_lines(git("show --name-status --format= " + rev));
  }
  // Two checks on whatever finish has written so far: git's own strict verification of the
  // objects, and a walk over the tracked paths to see that neither the state directory nor a
  // workspace marker got in. Both use EXPECT, so one test can report several bad paths.
  void expect_sound_history() {
    int status = 0;
    const std::string fsck = git("fsck --strict", &status);
    EXPECT_EQ(status, 0) << fsck;
    for (const std::string& path : finish_lines(git("ls-files"))) {
      EXPECT_FALSE(path.starts_with(".zorv/") || path.ends_with(".zorv-workspace")) << path;
    }
  }

  fs::path state() const { return proj_ / ".zorv"; }

  // Scratch files that tests keep in home_, such as captured output or a gate, lie outside the
  // project, so they never count as project changes that finish could stage.
  TempDir proj_;
  TempDir home_;
};

TEST_F(FinishCommand, SingleStrategyCommitsEverySpecAtOnce) {
  done("a", {{"src/auth/login.py", "login v2\n"}});
  done("b", {{"docs/guide.md", "guide v2\n"}, {"lib/util.py", std::nullopt}});
  const RunResult r = run({"finish", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The subject takes the first spec's title and counts the others: two specs give "Title a, +1
  // more (2 specs)". Comparing the whole vector also proves that only one commit was made.
  EXPECT_EQ(subjects(),
            (std::vector<std::string>{"zorv: 2 features complete — Title a, +1 more (2 specs)"}));
  const std::string head = rev("HEAD");
  EXPECT_EQ(commit_of("a"), head);
  EXPECT_EQ(commit_of("b"), head);
  EXPECT_EQ(spec("a")["commit_state"], "committed");
  EXPECT_TRUE(contains(r.out, "Committed " + head.substr(0, 8) + " — zorv: 2 features")) << r.out;
  EXPECT_TRUE(contains(r.out, "2 spec(s) marked as committed.")) << r.out;
  EXPECT_TRUE(contains(r.out, "Run `git push` when ready.")) << r.out;
  EXPECT_FALSE(contains(git("ls-files"), "lib/util.py"));
  // Untracked files are left out of this status, so it compares HEAD, the index and the tracked
  // files. An index left out of step with the new commit would show up here even if the commit
  // itself were right.
  EXPECT_EQ(git("status --porcelain --untracked-files=no"), "");
  expect_sound_history();

  // Nothing left: the legacy path finds no change either.
  const RunResult again = run({"finish", "--yes"});
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(contains(again.out, "Nothing to commit — no completed specs and no changes."))
      << again.out;
}

TEST_F(FinishCommand, StateDirectoryNeverReachesGit) {
  // Without the ignore line the state directory is an untracked change like
  // any other; staging still leaves it out.
  write_text(proj_ / ".gitignore", "");
  // The emptied .gitignore was written before this call, so from here on nothing in that file
  // hides .zorv/ from git and only finish's own staging can keep it out.
  done("a", {{"src/auth/login.py", "login v2\n"}});
  ASSERT_EQ(run({"finish", "--yes"}).status, 0);
  write_text(proj_ / "notes.txt", "loose\n");
  ASSERT_EQ(run({"finish", "--yes"}).status, 0);  // the legacy path stages everything
  // One commit comes from the spec and one from the run with no spec left. Expecting exactly two
  // shows that the second run did find the loose file.
  EXPECT_EQ(subjects().size(), 2u);
  expect_sound_history();
  // The positive half of the check: without it, a finish that staged nothing at all would also
  // keep the state directory out.
  EXPECT_TRUE(contains(git("ls-files"), "notes.txt"));
}

TEST_F(FinishCommand, PerSpecStagesEachScopeExpanded) {
  three_specs();
  write_text(proj_ / "lib/util.py", "stray\n");  // in no scope: goes with the unscoped spec
  const RunResult r = run({"finish", "--yes", "--strategy", "per-spec"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Read from the right, the commits were made in the order a, b, c, so HEAD~2 belongs to a,
  // HEAD~1 to b and HEAD to c in the checks below.
  EXPECT_EQ(subjects(), (std::vector<std::string>{"c: did c", "b: did b", "a: did a"}));
  EXPECT_EQ(changes("HEAD~2"),
            (std::vector<std::string>{"M\tsrc/auth/login.py", "D\tsrc/auth/token.py"}));
  EXPECT_EQ(changes("HEAD~1"), (std::vector<std::string>{"M\tdocs/guide.md"}));
  EXPECT_EQ(changes("HEAD"), (std::vector<std::string>{"M\tREADME.md", "M\tlib/util.py"}));
  EXPECT_EQ(commit_of("a"), rev("HEAD~2"));
  EXPECT_EQ(commit_of("b"), rev("HEAD~1"));
  EXPECT_EQ(commit_of("c"), rev("HEAD"));
  EXPECT_TRUE(contains(r.out, rev("HEAD~1").substr(0, 8) + " — b (did b)")) << r.out;
  expect_sound_history();
}

TEST_F(FinishCommand, PerSpecUnscopedSpecsCommitTheirOwnWork) {
  done("a", {{"README.md", "readme v2\n"}});
  done("b", {{"lib/util.py", "util v2\n"}});
  write_text(proj_ / "shared.txt", "loose\n");  // sealed by no spec: goes with the first
  ASSERT_EQ(run({"finish", "--yes", "--strategy", "per-spec"}).status, 0);
  // Two commits are the point here. If the first unscoped spec simply staged everything,
  // lib/util.py would go with it and b would have nothing left of its own to commit.
  EXPECT_EQ(subjects(), (std::vector<std::string>{"b: did b", "a: did a"}));
  // shared.txt appears in a's commit and, by the next check, not in b's: loose work is taken once,
  // by the first unscoped spec.
  EXPECT_EQ(changes("HEAD~1"), (std::vector<std::string>{"M\tREADME.md", "M\tshared.txt"}));
  EXPECT_EQ(changes("HEAD"), (std::vector<std::string>{"M\tlib/util.py"}));
  EXPECT_EQ(commit_of("a"), rev("HEAD~1"));
  EXPECT_EQ(commit_of("b"), rev("HEAD"));
}

// What `git add` leaves out stays out of every strategy's commits: a file
// .gitignore excludes that git does not track yet, though a spec sealed it,
// and a nested repository, which is named in a warning.
class FinishLeavesOut : public FinishCommand, public ::testing::WithParamInterface<const char*> {};

TEST_P(FinishLeavesOut, IgnoredFilesAndNestedRepositories) {
  // Keeps whatever the file already holds and adds one line. It is committed right away, so that
  // the change to .gitignore is not part of what finish is asked to commit.
  write_text(proj_ / ".gitignore", read_text(proj_ / ".gitignore") + "secrets.env\n");
  int status = 0;
  git("add .gitignore && git commit -q -m ignore", &status);
  ASSERT_EQ(status, 0);
  // The file is written before `git init` runs inside vendor/dep, so the inner repository holds an
  // untracked file and has no commit of its own.
  write_text(proj_ / "vendor/dep/dep.c", "int dep;\n");
  git("-C vendor/dep init -q", &status);
  ASSERT_EQ(status, 0);
  // secrets.env is part of a sealed spec and yet ignored by git, which sets the two rules against
  // each other: the seal names the file, the ignore line keeps it out of the commit.
  done("a", {{"README.md", "readme v2\n"}, {"secrets.env", "TOKEN=1\n"}});
  done("b", {{"docs/guide.md", "guide v2\n"}}, "docs/");
  const RunResult r = run({"finish", "--yes", "--strategy", GetParam()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string tracked = git("ls-files");
  EXPECT_FALSE(contains(tracked, "secrets.env")) << tracked;
  EXPECT_FALSE(contains(tracked, "vendor/")) << tracked;
  // Leaving files out must not stop the marking: both specs get a commit even though one file that
  // a sealed never reaches git.
  EXPECT_EQ(commit_of("a").empty(), false);
  EXPECT_EQ(commit_of("b").empty(), false);
  EXPECT_EQ(git("status --porcelain --untracked-files=no"), "");
  // The wording of the warning is checked for the single strategy only; for the other two the test
  // demands just that nothing under vendor/ is tracked.
  if (std::string_view(GetParam()) == "single") {
    EXPECT_TRUE(contains(r.err, "warning: nested git repository 'vendor/dep' left out of the commit"))
        << r.err;
  }
  expect_sound_history();
}

INSTANTIATE_TEST_SUITE_P(Strategies, FinishLeavesOut,
                         ::testing::Values("single", "per-spec", "grouped"));

TEST_F(FinishCommand, GroupedCommitsOneGroupPerDirectory) {
  three_specs();
  done("d", {{"docs/api.md", "api v2\n"}}, "docs/api.md");
  const RunResult r = run({"finish", "--yes", "--strategy", "grouped"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out,
                       "3 groups detected by directory prefix:\n"
                       "    Group 1: \"misc\" (c)\n"
                       "    Group 2: \"docs/\" (b, d)\n"
                       "    Group 3: \"src/auth/\" (a)\n"))
      << r.out;
  // The commits follow the printed group order, misc, docs/, src/auth/, and are read newest first
  // here. A group of one spec uses that spec's "id: summary" as its subject, while the group of
  // two uses its prefix, "docs/".
  EXPECT_EQ(subjects(), (std::vector<std::string>{"a: did a", "docs/", "c: did c"}));
  // The trailers name the specs the commit holds.
  EXPECT_EQ(git("log -1 --format=%B HEAD~1"),
            "docs/\n\nb: did b\nd: did d\n\nZorv-Spec: b\nZorv-Spec: d\n\n");
  // Both docs files are still here although the misc group committed before this one, so the
  // unscoped group's commit did not swallow the work of the scoped groups.
  EXPECT_EQ(changes("HEAD~1"), (std::vector<std::string>{"M\tdocs/api.md", "M\tdocs/guide.md"}));
  // The unscoped group staged everything; the later groups found their
  // changes already committed only where they were not scoped.
  EXPECT_EQ(commit_of("b"), rev("HEAD~1"));
  EXPECT_EQ(commit_of("d"), rev("HEAD~1"));
  EXPECT_EQ(commit_of("a"), rev("HEAD"));
  EXPECT_EQ(changes("HEAD"),
            (std::vector<std::string>{"M\tsrc/auth/login.py", "D\tsrc/auth/token.py"}));
  expect_sound_history();
}

TEST_F(FinishCommand, PromptAnswers) {
  // Only "n" and "no" decline, whatever their case and surrounding spaces. An empty line, the end
  // of the input and "yes" go ahead.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"n\n", false}, {"No\n", false},      {"  NO \n", false},
      {"\n", true},   {std::nullopt, true}, {"yes\n", true}};
  std::size_t commits = 0;
  // The rounds share one project. The first three are declined and leave s0, s1 and s2 complete
  // but uncommitted, so the count stays 0; the fourth round raises it to 1 with a single commit,
  // and the last two bring it to 3.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [answer, proceeds] = cases[i];
    SCOPED_TRACE(answer.value_or("<eof>"));
    const std::string id = "s" + std::to_string(i);
    done(id, {{id + ".txt", id + "\n"}});
    RunOptions options;
    // An absent answer becomes empty input, so the prompt meets the end of the input at once. That
    // differs from "\n", which delivers a line that happens to be empty.
    options.input = answer.value_or("");
    const RunResult r = run({"finish"}, options);
    // Declining is not a failure: the exit status is 0 for both kinds of answer, and only
    // "Aborted." and the missing commit tell them apart.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\nProceed? [Y/n] ")) << r.out;
    EXPECT_EQ(contains(r.out, "Aborted."), !proceeds) << r.out;
    if (proceeds) ++commits;
    EXPECT_EQ(subjects().size(), commits);
    EXPECT_EQ(commit_of(id).empty(), !proceeds);
  }
}

TEST_F(FinishCommand, DryRunChangesNothingWhateverTheStrategy) {
  done("a", {{"README.md", "readme v2\n"}});
  write_text(proj_ / "loose.txt", "x\n");
  // The made-up strategy is only echoed in the preview here. The next test gives the same name to
  // a real run, which refuses it.
  const RunResult r = run({"finish", "--dry-run", "--strategy", "bogus"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Completed specs ready to commit:\n  ✓ a — did a\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Commit message:\n  zorv: Title a\nStrategy: bogus\n")) << r.out;
  // Only loose.txt is counted, because README.md was sealed by the spec. The staged list below
  // holds both, so the two counts, 1 and 2, differ on purpose.
  EXPECT_TRUE(
      contains(r.out, "Warning: 1 file changed but not captured in any seal:\n  ·  loose.txt\n"))
      << r.out;
  // The sealed file and the loose one: what the commit would hold.
  EXPECT_TRUE(contains(r.out,
                       "DRY RUN — no changes made.\n\nFiles that would be staged (2):\n  "
                       "README.md\n  loose.txt\n"))
      << r.out;
  // Both places a run could leave traces are checked: git's history and the spec's record.
  EXPECT_EQ(subjects().size(), 0u);
  EXPECT_EQ(commit_of("a"), "");
}

TEST_F(FinishCommand, UnknownStrategyFailsBeforeCommitting) {
  done("a", {{"README.md", "readme v2\n"}});
  const RunResult r = run({"finish", "--yes", "--strategy", "bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: unknown strategy 'bogus'. Use: single, per-spec, grouped\n");
  // The status and message alone would not show when the name is checked; the empty history shows
  // that it happens before any commit.
  EXPECT_EQ(subjects().size(), 0u);
}

TEST_F(FinishCommand, LegacyPathCommitsChangesWithoutSpecs) {
  write_text(proj_ / "README.md", "changed\n");
  // With no completed spec finish takes its other path, whose preview prints git commands instead
  // of a list of specs. The same change is then committed by the real run, which shows that the
  // preview left it alone.
  const RunResult dry = run({"finish", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(contains(dry.out, "DRY RUN — would execute:\n\n  git add .\n  git commit -m \""))
      << dry.out;
  EXPECT_EQ(subjects().size(), 0u);
  const RunResult r = run({"finish"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(subjects().size(), 1u);
  EXPECT_TRUE(contains(r.out, "Committed " + rev("HEAD").substr(0, 8))) << r.out;
  expect_sound_history();
}

// The repository's pre-commit hook (here where core.hooksPath names it)
// guards finish's commit as it guards `git commit`: it sees what finish
// staged, and a commit it rejects is not made and marks no spec committed;
// once the work passes it, the rerun commits. The legacy path is guarded
// the same way.
TEST_F(FinishCommand, TheGitPreCommitHookGuardsTheCommit) {
  // The hook directory is a separate temporary directory, so the script is not itself a project
  // change that finish would stage.
  TempDir hooks;
  // The script reads the staged diff, so it can refuse only if finish has put its changes into
  // git's index before running it. grep also matches removed lines, but the refused text never
  // reaches HEAD, so the corrected file gives a diff without the word and passes.
  write_text(hooks / "pre-commit",
             "#!/bin/sh\nif git diff --cached | grep -q SECRET; then echo 'a secret is staged' >&2; exit 1; fi\n");
  fs::permissions(hooks / "pre-commit", static_cast<fs::perms>(0755));
  git("config core.hooksPath '" + hooks.path().string() + "'");
  done("a", {{"src/auth/token.py", "token = 'SECRET'\n"}});
  const std::string head = rev("HEAD");
  const RunResult refused = run({"finish", "--yes"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_TRUE(contains(refused.err, "pre-commit hook")) << refused.err;
  EXPECT_TRUE(contains(refused.err, "a secret is staged; this commit was not made")) << refused.err;
  // HEAD has not moved, and the next check asks for the key itself: after a refusal the record has
  // no commit_state at all, not merely a different value.
  EXPECT_EQ(rev("HEAD"), head);
  EXPECT_FALSE(spec("a").contains("commit_state")) << spec("a").dump();

  write_text(proj_ / "src/auth/token.py", "token = env('TOKEN')\n");
  // The corrected file is sealed for the same spec, which is still complete and uncommitted, so
  // the rerun commits it under a and no new spec is needed.
  ok({"seal", "-s", "token from the environment", "--spec", "a", "--agent", "tester"});
  ok({"finish", "--yes"});
  EXPECT_EQ(git("show HEAD:src/auth/token.py"), "token = env('TOKEN')\n");
  EXPECT_EQ(commit_of("a"), rev("HEAD"));

  // Spec a is committed by now and this edit belongs to no spec, so the next run takes the path
  // without specs. That path must meet the same hook.
  write_text(proj_ / "README.md", "SECRET\n");
  const std::string before_legacy = rev("HEAD");
  EXPECT_EQ(run({"finish"}).status, 1);
  EXPECT_EQ(rev("HEAD"), before_legacy);
  expect_sound_history();
}

// The hook is found in the repository's own hooks directory by default,
// and also when no git program can be started: finish does not lean on
// one to find it, so a missing git on PATH does not let a commit past it.
TEST_F(FinishCommand, ThePreCommitHookIsFoundWithoutTheGitProgram) {
  write_text(proj_ / ".git/hooks/pre-commit", "#!/bin/sh\necho 'held by the hook' >&2\nexit 1\n");
  fs::permissions(proj_ / ".git/hooks/pre-commit", static_cast<fs::perms>(0755));
  done("a", {{"src/a.py", "a = 1\n"}});
  const std::string head = rev("HEAD");
  // PATH points nowhere for this one run only; the setup and the later git checks keep their usual
  // environment. The hook still works because it names /bin/sh by its full path and uses nothing
  // but the shell's built-in echo and exit.
  const RunResult refused = run({"finish", "--yes"}, RunOptions{.env = {{"PATH", "/nonexistent"}}});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_TRUE(contains(refused.err, "held by the hook; this commit was not made")) << refused.err;
  EXPECT_EQ(rev("HEAD"), head);
  EXPECT_FALSE(spec("a").contains("commit_state")) << spec("a").dump();
}

// A hook that passes the first of several commits and rejects the next:
// the first stays made, and the refusal names it and says the rest stays
// staged, for each strategy that makes more than one commit. A rerun once
// the hook passes commits the rest.
TEST_F(FinishCommand, AHookRejectingALaterCommitNamesTheCommitsMade) {
  TempDir hooks;
  // The script counts its runs in a file beside itself and refuses only when it reads 1. The first
  // run reads 0 and passes, the second reads 1 and fails, the third reads 2 and passes. That gives
  // one commit made, one refused, and a rerun that succeeds without any change to the hook.
  write_text(hooks / "pre-commit",
             "#!/bin/sh\nn=$(cat \"$0.runs\" 2>/dev/null || echo 0); echo $((n + 1)) > \"$0.runs\"\n"
             "[ \"$n\" -eq 1 ] || exit 0\necho 'second commit held' >&2; exit 1\n");
  fs::permissions(hooks / "pre-commit", static_cast<fs::perms>(0755));
  git("config core.hooksPath '" + hooks.path().string() + "'");
  struct Run {
    const char* strategy;
    const char* first;
    const char* second;
  };
  // Each strategy gets its own pair of specs, because the first round leaves a and b committed and
  // they could not be finished again.
  for (const Run& c : {Run{"per-spec", "a", "b"}, Run{"grouped", "c", "d"}}) {
    SCOPED_TRACE(c.strategy);
    // The two scopes lie in different directories, so that per-spec makes two commits and grouped
    // finds two groups, docs/ and src/.
    done(c.first, {{std::string("docs/") + c.first + ".md", "v2\n"}}, "docs/");
    done(c.second, {{std::string("src/") + c.second + ".py", "v2\n"}}, "src/");
    const std::string head = rev("HEAD");
    // Starts the hook's count again at 0 for this strategy. In the first round the file does not
    // exist yet, which fs::remove accepts.
    fs::remove(hooks / "pre-commit.runs");
    const RunResult refused = run({"finish", "--yes", "--strategy", c.strategy});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    // The old HEAD as the direct parent proves that exactly one commit was made before the
    // refusal. It is an ASSERT because the message and the marks below are judged by that commit.
    ASSERT_EQ(rev("HEAD~1"), head);
    EXPECT_TRUE(contains(refused.err, fmt::format("second commit held; this commit was not made; committed "
                                                  "before it: {} ({}); the changes of '{}' stay staged",
                                                  rev("HEAD").substr(0, 8), c.first, c.second)))
        << refused.err;
    EXPECT_EQ(commit_of(c.first), rev("HEAD"));
    EXPECT_EQ(commit_of(c.second), "");
    // Only the second spec's file is left in the index: the first one's is in HEAD, and the
    // refusal did not unstage the rest.
    EXPECT_EQ(git("diff --cached --name-only"), std::string("src/") + c.second + ".py\n");
    ok({"finish", "--yes", "--strategy", c.strategy});
    EXPECT_EQ(commit_of(c.second), rev("HEAD"));
  }
  expect_sound_history();
}

// The hook runs when git would run it: whenever it may be executed, also
// without the owner's execute bit (as for root, with any execute bit).
TEST_F(FinishCommand, ThePreCommitHookRunsWhenItMayBeExecuted) {
  TempDir hooks;
  write_text(hooks / "pre-commit", "#!/bin/sh\necho 'held by the hook' >&2\nexit 1\n");
  // Mode 0655 gives the owner read and write only, while group and others may execute. An ordinary
  // owner therefore may not run the file, but root may, since some execute bit is set.
  fs::permissions(hooks / "pre-commit", static_cast<fs::perms>(0655));
  git("config core.hooksPath '" + hooks.path().string() + "'");
  done("a", {{"src/a.py", "a = 1\n"}});
  // The expected result is asked of the system instead of being fixed, because it depends on who
  // runs the tests. Where execution is allowed finish must fail with the hook's message; otherwise
  // it must commit with status 0.
  const bool runs = ::access((hooks / "pre-commit").c_str(), X_OK) == 0;
  const RunResult r = run({"finish", "--yes"});
  EXPECT_EQ(r.status, runs ? 1 : 0) << r.out << r.err;
  EXPECT_EQ(contains(r.err, "held by the hook"), runs) << r.err;
}

TEST_F(FinishCommand, SealTreeConflictRefusesTheFinish) {
  // Two completed specs changed one line differently from the same base.
  const std::string base = read_text(state() / "workspaces/main/HEAD");
  // The seal id in base was read before either spec changed anything. Both specs are added up
  // front, so the restore further down goes back to a point before both edits.
  ok({"spec", "add", "--id", "a"});
  ok({"spec", "add", "--id", "b"});
  write_text(proj_ / "shared.txt", "from a\n");
  ok({"spec", "done", "a", "-s", "a"});
  // Without this step b's edit would be sealed on top of a's and simply replace it. Going back to
  // the common base makes the two edits rivals for the same line.
  ok({"restore", base, "--force"});
  write_text(proj_ / "shared.txt", "from b\n");
  ok({"spec", "done", "b", "-s", "b"});
  const RunResult r = run({"finish", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      contains(r.err,
               "Seal-tree convergence found 1 unresolved conflict:\n"
               "  ✗ shared.txt: both specs changed the same lines\n"
               "    left:  a\n"
               "    right: b\n"
               "    conflict 1: left line 1, right line 1\n"
               "    next: zorv converge-all --apply keeps it for zorv resolve shared.txt\n"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "error: convergence has unresolved conflicts")) << r.err;
  // The refusal must come before any git write and any mark, which this check and the next
  // confirm.
  EXPECT_EQ(subjects().size(), 0u);
  EXPECT_EQ(commit_of("a"), "");
}

TEST_F(FinishCommand, WorkspaceConflictRefusesAndKeepsTheWorkspaces) {
  // Both workspaces are created from a main that still has the original shared.txt, and each
  // rewrites its only line, so the two cannot both be merged.
  for (const char* name : {"w1", "w2"}) {
    ok({"workspace", "create", name});
    write_text(state() / "ws" / name / "shared.txt", std::string("changed in ") + name + "\n");
    ASSERT_EQ(run_in(state() / "ws" / name, {"seal", "-s", "work"}).status, 0);
  }
  done("a", {{"README.md", "readme v2\n"}});
  // Clean-up is requested explicitly, which makes the last two checks matter: even then a refused
  // convergence must leave both workspace directories standing.
  const RunResult r = run({"finish", "--yes", "--cleanup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "Converging 2 workspaces...")) << r.out;
  // The conflict is reported under w2 only. The first workspace's change is taken, and the second
  // one's is what collides with it.
  EXPECT_TRUE(
      contains(r.err, "workspace convergence did not merge cleanly:\n  · shared.txt (w2)\n\n"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "error: workspace convergence is not clean")) << r.err;
  EXPECT_EQ(subjects().size(), 0u);
  EXPECT_EQ(commit_of("a"), "");
  EXPECT_TRUE(fs::exists(state() / "ws/w1/.zorv-workspace"));
  EXPECT_TRUE(fs::exists(state() / "ws/w2/.zorv-workspace"));
}

// Two task workspaces change adjacent lines of one function: the line merge
// conflicts, the language-aware merge of converge-all settles it. What agent
// a seals after the converge-all, if anything, and what finish must make of
// it.
struct AfterConvergeAll {
  // Used as the suffix of the GoogleTest name, so it must be unique within the list and made of
  // letters and digits, without spaces or dashes.
  const char* name;
  std::optional<std::string> later;  // app.py as agent a seals it again
  std::optional<std::string> committed;  // nothing: finish refuses
  bool restore_main = false;  // main restored to its seal before the converge-all
};

constexpr const char* kGreet =
    "import sys\n\n\ndef greet(name):\n    word = \"hello\"\n    mark = \"\"\n"
    "    return word + \" \" + name + mark\n\n\nif __name__ == \"__main__\":\n"
    "    print(greet(sys.argv[1]))\n";

// Works on its own copy and replaces the first occurrence only. The searched text must be present:
// find would otherwise return npos, and replace throws std::out_of_range for that position.
std::string greet_with(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// The variants are built from one another instead of being typed out: kBoth starts from kWordA, so
// it must stay below it in this file to be initialised after it.
const std::string kWordA = greet_with(kGreet, "\"hello\"", "\"hi\"");
const std::string kMarkB = greet_with(kGreet, "mark = \"\"", "mark = \"!\"");
const std::string kBoth = greet_with(kWordA, "mark = \"\"", "mark = \"!\"");

class FinishAfterConvergeAll : public FinishCommand,
                               public ::testing::WithParamInterface<AfterConvergeAll> {};

TEST_P(FinishAfterConvergeAll, CommitsTheConvergedResult) {
  // app.py is sealed and committed to git before the tasks exist, so both task workspaces start
  // from the same version and finish only has the agents' edits left to commit.
  write_text(proj_ / "app.py", kGreet);
  ok({"seal", "-s", "base", "--agent", "tester"});
  git("add app.py && git commit -q -m app");
  const std::string base = read_text(state() / "workspaces/main/HEAD");
  ok({"task", "Word", "--id", "a"});
  ok({"task", "Mark", "--id", "b"});
  // Workspaces made by `task` are directories under workspaces/ in the project, unlike those of
  // `workspace create`, which lie under .zorv/ws/. The assertion returns from this lambda only,
  // not from the test.
  const auto seal_in = [&](const std::string& ws, const std::string& text) {
    write_text(proj_ / "workspaces" / ws / "app.py", text);
    const RunResult r = run_in(proj_ / "workspaces" / ws,
                               {"seal", "-s", ws, "--spec", ws, "--status", "complete", "--agent",
                                "agent-" + ws});
    ASSERT_EQ(r.status, 0) << r.err;
  };
  seal_in("a", kWordA);
  seal_in("b", kMarkB);

  const RunResult all = run({"converge-all", "--apply", "--format", "json"});
  ASSERT_EQ(all.status, 0) << all.err;
  ASSERT_EQ(json::Json::parse(all.out)["applied"], true) << all.out;
  // The starting point for the cases is checked first: main must already hold both edits. If it
  // did not, a later failure would say nothing about finish.
  ASSERT_EQ(read_text(proj_ / "app.py"), kBoth);

  const AfterConvergeAll& c = GetParam();
  // The two optional steps are what sets the cases apart; with neither, finish runs directly on
  // the converged state. The later seal goes into a's own workspace, whose file still lacks b's
  // edit.
  if (c.later) seal_in("a", *c.later);
  if (c.restore_main) ok({"restore", base, "--force"});
  const std::string before = rev("HEAD");
  const RunResult r = run({"finish", "--yes"});
  if (c.committed) {
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Read from the commit and not from the working tree, so what is compared is what git
    // received.
    EXPECT_EQ(git("show HEAD:app.py"), *c.committed);
    EXPECT_EQ(commit_of("a"), rev("HEAD"));
    EXPECT_EQ(commit_of("b"), rev("HEAD"));
  } else {
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.err, "the agents' work conflicts and needs a person:\n  ✗ app.py: both sides changed the "
                                "same lines, and no rule merges them\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "    conflict 1: left lines 5-6, right lines 5-6\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "Run `zorv resolve`")) << r.err;
    // The conflict is kept for resolve, which lists it at once.
    EXPECT_TRUE(contains(run({"resolve"}).out, "1 pending escalation(s)"));
    EXPECT_EQ(rev("HEAD"), before);
    EXPECT_EQ(commit_of("a"), "");
    // main's file keeps the earlier converged text. The refused run wrote neither a half-merged
    // result nor conflict markers into it.
    EXPECT_EQ(read_text(proj_ / "app.py"), kBoth);
  }
  // Runs for both outcomes, since a refused finish must leave the seal chains as valid as a
  // successful one.
  const RunResult verify = run({"verify", "--all-chains"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_TRUE(contains(verify.out, "ALL CHAINS VALID")) << verify.out;
  EXPECT_FALSE(contains(verify.out, "FAIL")) << verify.out;
}

INSTANTIATE_TEST_SUITE_P(
    LaterSeals, FinishAfterConvergeAll,
    ::testing::Values(
        AfterConvergeAll{"NothingSealedSince", std::nullopt, kBoth},
        // Carried from the converged seal, not from the workspace's ancestor.
        AfterConvergeAll{"FarApartEditSealedSince",
                         greet_with(kWordA, "sys.argv[1]", "sys.argv[-1]"),
                         greet_with(kBoth, "sys.argv[1]", "sys.argv[-1]")},
        AfterConvergeAll{"ConflictingEditSealedSince",
                         greet_with(kWordA, "mark = \"\"", "mark = \"?\""), std::nullopt},
        // Main lost the converged work: both workspaces are carried again.
        AfterConvergeAll{"MainRestoredSince", std::nullopt, kBoth, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FinishCommand, CleanupRemovesOnlyDirectoriesThatAreTheWorkspace) {
  // Both directories start out as proper workspaces; only w2's marker is overwritten below, so the
  // two differ in nothing but what the marker claims and w1's sealed edit.
  for (const char* name : {"w1", "w2"}) ok({"workspace", "create", name});
  write_text(state() / "ws/w1/lib/util.py", "from w1\n");
  ASSERT_EQ(run_in(state() / "ws/w1", {"seal", "-s", "work"}).status, 0);
  // w2's directory claims to belong to another workspace.
  write_text(state() / "ws/w2/.zorv-workspace",
             "parent = \"" + state().string() + "\"\nworkspace = \"other\"\n");
  done("a", {{"README.md", "readme v2\n"}});

  // No --cleanup is given: --yes alone is enough for finish to remove the workspaces, as the
  // missing w1 directory shows below.
  const RunResult r = run({"finish", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Converged 1 file cleanly.")) << r.out;
  // This count is of workspaces, not of specs: w1 and w2 make 2, while only spec a was completed.
  EXPECT_TRUE(contains(r.out, "2 tasks committed.")) << r.out;
  EXPECT_TRUE(contains(r.out, "removed " + (state() / "ws/w1").string() + "/")) << r.out;
  EXPECT_TRUE(contains(r.err, "warning: could not remove " + (state() / "ws/w2").string()))
      << r.err;
  EXPECT_FALSE(fs::exists(state() / "ws/w1"));
  EXPECT_TRUE(fs::exists(state() / "ws/w2/.zorv-workspace"));
  EXPECT_FALSE(fs::exists(state() / "workspaces/w2"));  // the record goes either way
  // w1's edit reached main and the commit before its directory was removed, so the clean-up lost
  // no sealed work.
  EXPECT_EQ(changes("HEAD"), (std::vector<std::string>{"M\tREADME.md", "M\tlib/util.py"}));
}

TEST_F(FinishCommand, WorkspaceSealedAfterConvergingIsKept) {
  ok({"workspace", "create", "w"});
  done("a", {{"README.md", "readme v2\n"}});
  // While finish waits at its prompt, an agent seals more work in w.
  const fs::path ws = state() / "ws/w";
  // The path is put in quotes here because it is pasted into shell text below. The captured output
  // goes to home_, outside the project, so it cannot become a change that finish would commit.
  const std::string zorv = "'" + std::string(ZORV_BINARY) + "'";
  const std::string out = (home_ / "out.txt").string();
  // The left side of the pipe watches the output file for "Proceed", for at most 400 × 0.05 = 20
  // seconds. It then writes and seals late.txt in w, and its final bare echo sends the empty line
  // that accepts the prompt. The seal must come before that echo, since finish is blocked reading
  // until then. The seal's own output is discarded so that it cannot reach finish as an answer.
  // --cleanup is needed because finish has no terminal here.
  const std::string script = "(i=0; while ! grep -q Proceed '" + out +
                             "' 2>/dev/null && [ $i -lt 400 ]; do sleep 0.05; "
                             "i=$((i+1)); done; echo late > '" +
                             (ws / "late.txt").string() + "'; cd '" + ws.string() + "' && " + zorv +
                             " seal -s late >/dev/null 2>&1 </dev/null; echo) | " + zorv +
                             " finish --cleanup > '" + out + "'; cat '" + out + "'";
  const RunResult r = run_program("/bin/sh", {"-c", script}, proj_.path(), home_.path());
  // The script ends with cat, so this status is cat's; what finish did is judged by the warning,
  // the files and the commit mark below.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "warning: could not remove " + ws.string() +
                                  ": workspace 'w' was sealed again after converging"))
      << r.err;
  EXPECT_TRUE(fs::exists(ws / "late.txt"));
  EXPECT_TRUE(fs::exists(state() / "workspaces/w"));
  // The seal made meanwhile spares the workspace but does not hold up the commit: a is committed
  // and marked as usual.
  EXPECT_EQ(commit_of("a"), rev("HEAD"));
}

TEST_F(FinishCommand, SpecsSealedInTaskWorkspacesAreListedWithTheirSummaries) {
  // Two tasks whose agents seal in their own workspaces (one twice: its
  // newest summary counts), and a spec marked done with a summary of its own.
  const auto workspace = [&](const std::string& id) {
    // The directory is taken from the command's JSON answer, so the test does not depend on where
    // task workspaces are placed.
    const RunResult r = run({"task", "Task " + id, "--id", id, "--format", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return fs::path(json::Json::parse(r.out).at("workspace_path").get<std::string>());
  };
  const fs::path a = workspace("a");
  const fs::path b = workspace("b");
  // Acts as one agent by setting ZORV_AGENT_ID for both commands, a `context` call and then the
  // seal. "seal" is put in front of the arguments, so callers pass only the options. The first
  // seal of a has no --status complete; only the second one completes the spec.
  const auto seal_in = [&](const fs::path& dir, const std::string& agent,
                           std::vector<std::string> args) {
    RunOptions as;
    as.env = {{"ZORV_AGENT_ID", agent}};
    ASSERT_EQ(run_zorv({"context", "--format", "brief"}, dir, home_.path(), as).status, 0);
    args.insert(args.begin(), "seal");
    const RunResult r = run_zorv(args, dir, home_.path(), as);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  };
  write_text(a / "lib/util.py", "util v2\n");
  seal_in(a, "agent-a", {"-s", "First pass", "--spec", "a"});
  write_text(a / "lib/util.py", "util v3\n");
  seal_in(a, "agent-a", {"-s", "Util rewritten", "--spec", "a", "--status", "complete"});
  write_text(b / "docs/api.md", "api v2\n");
  seal_in(b, "agent-b", {"-s", "API documented", "--spec", "b", "--status", "complete"});
  done("c", {{"README.md", "readme v2\n"}});

  const RunResult r = run({"finish", "--yes"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out,
                       "Completed specs ready to commit:\n"
                       "  ✓ a — Util rewritten\n"
                       "  ✓ b — API documented\n"
                       "  ✓ c — did c\n"))
      << r.out;
  // .gitignore is marked A, so it was not tracked before this commit. The test never writes it, so
  // one of the zorv commands above created it. The agents' files are all M because the fixture had
  // committed them.
  EXPECT_EQ(changes("HEAD"), (std::vector<std::string>{"A\t.gitignore", "M\tREADME.md",
                                                       "M\tdocs/api.md", "M\tlib/util.py"}));
}

TEST_F(FinishCommand, NoCleanupAndNoTerminalKeepWorkspaces) {
  ok({"workspace", "create", "w"});
  // Two separate ways to keep a workspace: refusing the clean-up outright, and running without a
  // terminal, where finish must neither ask the question nor take silence as a yes.
  const std::vector<std::vector<std::string>> runs = {{"finish", "--yes", "--no-cleanup"},
                                                      {"finish"}};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string id = "s" + std::to_string(i);
    done(id, {{id + ".txt", "x\n"}});
    RunOptions options;
    // For the plain run this empty line answers "Proceed?"; it is piped input, not a terminal. The
    // run with --yes has no need of it.
    options.input = "\n";
    const RunResult r = run(runs[i], options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "1 task committed.")) << r.out;
    EXPECT_FALSE(contains(r.out, "Clean up workspaces?")) << r.out;
    EXPECT_TRUE(fs::exists(state() / "ws/w/.zorv-workspace"));
    EXPECT_EQ(commit_of(id), rev("HEAD"));
  }
}

TEST_F(FinishCommand, CleanupPromptAtATerminal) {
  ok({"workspace", "create", "w"});
  // The first line answers "Proceed?", the second the clean-up question.
  const std::vector<std::pair<std::string, bool>> cases = {{"\nn\n", false}, {"y\n\n", true}};
  // The order of the cases matters: the first declines the clean-up and leaves w in place, which
  // the second needs in order to remove it. In the second case the empty line counts as yes, the
  // default shown as [Y/n].
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [input, removed] = cases[i];
    SCOPED_TRACE(input);
    const std::string id = "s" + std::to_string(i);
    done(id, {{id + ".txt", "x\n"}});
    RunOptions options;
    // terminal_input takes the place of the piped input used in the test above, and it is this
    // difference that makes the clean-up question appear.
    options.terminal_input = input;
    const RunResult r = run({"finish"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "  Clean up workspaces? [Y/n]: ")) << r.out;
    EXPECT_EQ(commit_of(id), rev("HEAD"));
    EXPECT_EQ(fs::exists(state() / "ws/w"), !removed);
    // The directory and its record go together here: both are kept or both are removed.
    EXPECT_EQ(fs::exists(state() / "workspaces/w"), !removed);
  }
}

// ---- work that must survive finishing -------------------------------------------

// An agent completes its spec in a task workspace and keeps working: the
// sealed part is committed, the rest stays in the workspace, named.
TEST_F(FinishCommand, UnsealedWorkOfATaskWorkspaceIsKeptAndNamed) {
  ok({"workspace", "create", "w"});
  const fs::path ws = state() / "ws/w";
  ok({"spec", "add", "--id", "a", "--title", "Title a"});
  write_text(ws / "lib/util.py", "util v2\n");
  const RunResult sealed =
      run_in(ws, {"seal", "-s", "util", "--spec", "a", "--status", "complete", "--agent", "tester"});
  ASSERT_EQ(sealed.status, 0) << sealed.out << sealed.err;
  // Two kinds of unsealed work are made after the seal: a file no seal knows, and a newer version
  // of a file that was sealed. The warning must list both.
  write_text(ws / "notes.txt", "draft\n");
  write_text(ws / "lib/util.py", "util v3\n");

  const RunResult r = run({"finish", "--yes"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(commit_of("a"), rev("HEAD"));
  // The commit holds the sealed v2 although the workspace's file already says v3, so the merge
  // takes its content from the seal and not from the directory.
  EXPECT_EQ(git("show HEAD:lib/util.py"), "util v2\n");
  EXPECT_TRUE(contains(r.err, "could not remove " + ws.string() +
                                  ": workspace 'w' holds changes no seal records, which are not "
                                  "in the commit:\n      lib/util.py\n      notes.txt\n"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "zorv workspace delete w --discard-unsealed")) << r.err;
  EXPECT_EQ(read_text(ws / "notes.txt"), "draft\n");
  EXPECT_EQ(read_text(ws / "lib/util.py"), "util v3\n");
  EXPECT_TRUE(fs::exists(ws / ".zorv-workspace"));
  // The record is kept along with the directory. With the record gone, the remaining files would
  // no longer belong to a workspace that can seal them.
  EXPECT_TRUE(fs::exists(state() / "workspaces/w/HEAD"));
}

// finish holds at the test gate between reading the workspace heads and
// removing the workspaces; a seal made there keeps the workspace.
TEST_F(FinishCommand, ASealMadeWhileFinishCleansUpIsKept) {
  ok({"workspace", "create", "w"});
  done("a", {{"README.md", "readme v2\n"}});
  const fs::path ws = state() / "ws/w";
  const std::string before = read_text(state() / "workspaces/w/HEAD");
  const std::string gate = (home_ / "gate").string();
  const std::string zorv = "'" + std::string(ZORV_BINARY) + "'";
  // finish runs in the background and creates "<gate>.waiting" when it reaches the gate; the
  // script waits for that for at most 500 × 0.02 = 10 seconds. It then writes and seals late.txt
  // and creates the gate file itself, which lets finish go on. The seal must precede the gate
  // file, or it could come after the removal. `wait` passes on the status of finish, printed as
  // "finish=0".
  const std::string script =
      "ZORV_TEST_CLEANUP_GATE='" + gate + "' " + zorv + " finish --yes > '" +
      (home_ / "out").string() + "' 2>&1 & pid=$!; i=0; while [ ! -e '" + gate +
      ".waiting' ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done; echo late > '" +
      (ws / "late.txt").string() + "'; (cd '" + ws.string() + "' && " + zorv +
      " seal -s late --agent tester) >/dev/null 2>&1 || echo SEAL-FAILED; : > '" + gate +
      "'; wait $pid; echo finish=$?";
  const RunResult r = run_program("/bin/sh", {"-c", script}, proj_.path(), home_.path());
  const std::string out = read_text(home_ / "out");
  ASSERT_TRUE(contains(r.out, "finish=0")) << r.out << r.err << out;
  // A failed seal would leave nothing to protect, so it is reported separately; otherwise a
  // workspace kept for some other reason could pass for success.
  EXPECT_FALSE(contains(r.out, "SEAL-FAILED")) << r.out;
  EXPECT_EQ(commit_of("a"), rev("HEAD"));
  const std::string head = read_text(state() / "workspaces/w/HEAD");
  EXPECT_NE(head, before);
  // It is not enough that the head moved: the seal it names must still have its record, and the
  // file it recorded must still be in the workspace.
  EXPECT_TRUE(fs::exists(state() / "seals" / (head + ".json")));
  EXPECT_EQ(read_text(ws / "late.txt"), "late\n");
  EXPECT_TRUE(contains(out, "workspace 'w' was sealed again after converging")) << out;
}

// A finish killed after its commit but before marking the specs: the
// rerun finds the commit by its trailers and marks them.
TEST_F(FinishCommand, RerunMarksSpecsAnInterruptedFinishCommitted) {
  for (const std::string strategy : {"single", "per-spec", "grouped"}) {
    SCOPED_TRACE(strategy);
    const std::string id = "k-" + strategy;
    done(id, {{id + ".txt", id + "\n"}});
    ok({"finish", "--yes", "--strategy", strategy});
    const std::string commit = rev("HEAD");
    ASSERT_EQ(commit_of(id), commit);
    // As the kill left it: committed in git, not marked.
    json::Json s = spec(id);
    // Puts the record back by hand to how it looks before marking, since finish has already run to
    // its end above. git is not touched, so the commit with this spec's trailer is still at HEAD.
    s["commit_state"] = "uncommitted";
    s.erase("commit_hash");
    s.erase("committed_at");
    write_text(state() / "specs" / (id + ".json"), s.dump(2));

    const RunResult r = run({"finish", "--yes", "--strategy", strategy});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, id + " is already committed in " + commit.substr(0, 8))) << r.out;
    EXPECT_EQ(commit_of(id), commit);
    EXPECT_EQ(spec(id)["commit_state"], "committed");
    // HEAD is unchanged, so the rerun only repaired the record and did not add a second, empty
    // commit.
    EXPECT_EQ(rev("HEAD"), commit);
  }
}

// Finish killed at each step of its git writes and its marks: the rerun
// commits and marks everything, once. A kill while git's library held the
// branch's lock leaves that lock holding the commit the killed run recorded
// (the lock is written as the kill point's run would have left it); the
// rerun clears it as its own. A lock it cannot prove its own it leaves, and
// says what to do.
TEST_F(FinishCommand, KilledAtAnyMomentTheRerunCommitsAndMarksEverything) {
  // One scenario: the step at which the first run is told to kill itself, and whether the test
  // then adds a branch lock by hand to mimic a kill inside git's library.
  struct Kill {
    const char* step;
    bool branch_locked;
  };
  const Kill kills[] = {{"git-staged", false},  {"git-commit-object", false}, {"git-commit-object", true},
                        {"git-ref", false},     {"spec-marked", false}};
  int round = 0;
  for (const Kill& kill : kills) {
    SCOPED_TRACE(std::string(kill.step) + (kill.branch_locked ? " (branch locked)" : ""));
    const std::string a = "r" + std::to_string(round) + "a";
    const std::string b = "r" + std::to_string(round) + "b";
    ++round;
    // README.md gets new text in every round, so each commit changes a file that git already
    // tracks as well as adding new ones.
    done(a, {{a + ".txt", a + "\n"}, {"README.md", "readme " + a + "\n"}});
    done(b, {{b + ".txt", b + "\n"}});
    const std::string before = rev("HEAD");
    const RunResult k = run({"finish", "--yes"}, RunOptions{.env = {{"ZORV_TEST_KILL_AT", kill.step}}});
    // A status of -1 is what a killed run is expected to report. If the step were never reached,
    // finish would end normally and the round would prove nothing, so the test stops here.
    ASSERT_EQ(k.status, -1) << "not killed: " << k.out << k.err;
    const fs::path pending = proj_ / ".git/zorv-commit-pending";
    const fs::path lock = proj_ / ".git/refs/heads/main.lock";
    if (kill.branch_locked) {
      // The record of the pending commit has the branch on its first line and the commit on its
      // second. The lock is given that same commit, and this match is what lets the rerun
      // recognise the lock as left by the killed run.
      const std::vector<std::string> named = finish_lines(read_text(pending));
      ASSERT_EQ(named.at(0), "refs/heads/main");
      write_text(lock, named.at(1) + "\n");
    }
    const RunResult r = run({"finish", "--yes"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(lock));
    // A record of a commit that landed stays until the next commit; it
    // vouches for no lock.
    if (std::string(kill.step) != "git-ref") {
      EXPECT_FALSE(fs::exists(pending));
    }
    // Both the mark and the content are checked: each spec must name a commit, and that commit
    // must hold the spec's own file.
    for (const std::string& id : {a, b}) {
      const std::string commit = commit_of(id);
      ASSERT_FALSE(commit.empty()) << id << ": " << r.out;
      EXPECT_EQ(git("show " + commit + ":" + id + ".txt"), id + "\n");
    }
    // One commit took the work, on top of the one before.
    EXPECT_EQ(rev("HEAD~1"), before);
    EXPECT_EQ(git("show HEAD:README.md"), "readme " + a + "\n");
    // Unlike the status checks elsewhere, this one includes untracked files, so the state
    // directory has to be excluded by hand. Nothing may be left staged, changed or new after the
    // rerun.
    EXPECT_EQ(git("status --porcelain -- . ':(exclude).zorv'"), "");
    // rfind with position 0 is a starts-with test. The branch's log entry must begin with "commit:
    // ", as it does for a commit made with `git commit`.
    EXPECT_EQ(finish_lines(git("reflog -1 --format=%gs main")).at(0).rfind("commit: ", 0), 0u);
  }
  expect_sound_history();
}

// A lock of git's that finish cannot prove it left is never removed: the
// run fails naming it and what to do, and succeeds once it is gone.
TEST_F(FinishCommand, GitLocksOfOthersAreLeftAndNamed) {
  done("a", {{"a.txt", "a\n"}});
  // The two locks guard different things, the index and the branch. One spec serves both rounds,
  // because each refused run leaves it uncommitted.
  for (const char* name : {".git/index.lock", ".git/refs/heads/main.lock"}) {
    SCOPED_TRACE(name);
    const fs::path lock = proj_ / name;
    // The content names no commit that finish recorded, so nothing ties the lock to an earlier run
    // of its own.
    write_text(lock, "held by another git process\n");
    const RunResult r = run({"finish", "--yes"});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.err, "git's lock file " + lock.string() + " is in the way; if no git command is "
                                "running (one that was killed leaves it behind), remove it and run the "
                                "command again"))
        << r.err;
    EXPECT_EQ(read_text(lock), "held by another git process\n");
    // Does what the message tells the user to do. After the second round no lock is left, so the
    // run below must succeed.
    fs::remove(lock);
  }
  ok({"finish", "--yes"});
  EXPECT_FALSE(commit_of("a").empty());
}

// Every file the dry run lists is what finish then commits, including what
// the workspace convergence brings into main.
TEST_F(FinishCommand, DryRunListsWhatFinishCommits) {
  const RunResult task = run({"task", "Task t", "--id", "t", "--format", "json"});
  ASSERT_EQ(task.status, 0) << task.err;
  const fs::path ws = json::Json::parse(task.out).at("workspace_path").get<std::string>();
  write_text(ws / "lib/util.py", "util from t\n");
  const RunResult sealed =
      run_in(ws, {"seal", "-s", "util", "--spec", "t", "--status", "complete", "--agent", "tester"});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  // Together with the workspace's edit this gives the kinds of change a preview must foresee: a
  // file changed only in a workspace, an edit and a deletion sealed in main, and a loose file that
  // no seal holds.
  done("a", {{"README.md", "readme v2\n"}, {"docs/api.md", std::nullopt}});
  write_text(proj_ / "loose.txt", "x\n");

  const RunResult dry = run({"finish", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // The preview has to be taken before the real run, which leaves nothing to list. If the heading
  // were missing, find would return npos and substr would throw, so the test cannot pass without
  // the list.
  const std::string listed = dry.out.substr(dry.out.find("Files that would be staged"));
  ok({"finish", "--yes"});
  // Exactly the files the commit holds, no more: a file the convergences
  // would write with the bytes main already has is not listed.
  std::string expected;
  std::vector<std::string> committed;
  // Cuts off the status letter and the tab, so "M\tREADME.md" becomes "README.md". A deleted file
  // stays in the list, because the preview must name it too.
  for (const std::string& change : changes("HEAD")) committed.push_back(change.substr(change.find('\t') + 1));
  std::ranges::sort(committed);
  for (const std::string& path : committed) expected += "  " + path + "\n";
  // Compares only as many characters as expected has, starting after the heading line. Extra files
  // further down would escape this check, so the next one compares the count in the heading as
  // well.
  EXPECT_EQ(listed.substr(listed.find('\n') + 1, expected.size()), expected) << dry.out;
  EXPECT_TRUE(contains(listed, fmt::format("staged ({}):", committed.size()))) << listed;
  EXPECT_TRUE(contains(listed, "  lib/util.py\n")) << listed;
}

// A sealed file edited afterwards is committed as it is now: finish names it.
TEST_F(FinishCommand, SealedFilesEditedSinceTheirSealAreNamed) {
  done("a", {{"README.md", "readme v2\n"}, {"docs/api.md", "api v2\n"}});
  // Only one of the two sealed files is edited afterwards, so the count of 1 shows that
  // docs/api.md, still as sealed, is not reported.
  write_text(proj_ / "README.md", "readme v3, never sealed\n");
  const RunResult r = run({"finish", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out,
                       "Warning: 1 sealed file changed since the last seal:\n  ·  README.md\n  The "
                       "git commit takes these files as they are now"))
      << r.out;
}

// A workspace seal altered after the fact: nothing is converged or committed.
TEST_F(FinishCommand, WorkWhoseSealsFailVerificationIsRefused) {
  ok({"workspace", "create", "w"});
  const fs::path ws = state() / "ws/w";
  write_text(ws / "lib/util.py", "util v2\n");
  ASSERT_EQ(run_in(ws, {"seal", "-s", "honest"}).status, 0);
  const std::string id = read_text(state() / "workspaces/w/HEAD");
  const fs::path record = state() / "seals" / (id + ".json");
  std::string text = read_text(record);
  // The two words have the same length and only a text value changes, so the record still parses
  // as JSON. What gives it away is that its content no longer matches what was sealed.
  text.replace(text.find("honest"), 6, "forged");
  write_text(record, text);
  done("a", {{"README.md", "readme v2\n"}});
  // Taken after done(), which changes main itself, so a difference later on can only come from
  // finish.
  const std::string main_index = read_text(state() / "workspaces/main/index.json");

  const RunResult r = run({"finish", "--yes"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.err, "seal " + id.substr(0, 12) + " of workspace 'w' fails verification"))
      << r.err;
  EXPECT_EQ(subjects().size(), 0u);
  EXPECT_EQ(commit_of("a"), "");
  EXPECT_EQ(read_text(state() / "workspaces/main/index.json"), main_index);
  // Still the fixture's v1 text: the honest edit in the same workspace was not carried over
  // either, since the whole seal is refused.
  EXPECT_EQ(read_text(proj_ / "lib/util.py"), "lib/util.py v1\n");
}

// ---- automatic mode --------------------------------------------------------------

class FinishAuto : public FinishCommand {
 protected:
  // Appends a new [auto] table to the end of the file. TOML does not allow the same table twice,
  // so a test that needs another table must first put the earlier text back.
  void auto_table(const std::string& body) {
    write_text(state() / "config.toml", read_text(state() / "config.toml") + "\n[auto]\n" + body);
  }
};

TEST_F(FinishAuto, VerifyCommandGuardsTheCommit) {
  struct Case {
    std::string command;
    int status;
    std::vector<std::string> err_parts;
  };
  // The passing command comes last because it commits the only spec. The three failing ones leave
  // a complete and uncommitted, so each following case still has something to finish. The second
  // case also shows that stderr is trimmed: "  broken  " is reported as "broken".
  const std::vector<Case> cases = {
      {"false",
       1,
       {"Auto-commit BLOCKED: verify command failed.\n  Command: false\n  Exit code: exit status: "
        "1\n"}},
      {"echo out; echo '  broken  ' >&2; exit 3",
       1,
       {"  Exit code: exit status: 3\n  stderr: broken\n"}},
      {"kill -9 $$", 1, {"  Exit code: signal: 9\n"}},
      {"read line || exit 0; exit 4", 0, {"  ✓ Verify command passed.\n"}},  // stdin is empty
  };
  done("a", {{"README.md", "readme v2\n"}});
  const std::string config = read_text(state() / "config.toml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Restores the configuration as it was before the loop, so that each case has exactly one
    // [auto] table.
    write_text(state() / "config.toml", config);
    // The command contains quotes and semicolons, so it is written as a JSON string, whose quoting
    // TOML reads the same way for these commands.
    auto_table("verify_command = " + json::Json(c.command).dump() + "\n");
    const RunResult r = run({"finish", "--auto"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(contains(r.err, "Running verify command: " + c.command + "\n")) << r.err;
    for (const std::string& part : c.err_parts) EXPECT_TRUE(contains(r.err, part)) << r.err;
    // The command's own text is printed and contains "out;", which this pattern does not match;
    // "out" directly followed by a newline could come only from the command's standard output.
    EXPECT_FALSE(contains(r.out + r.err, "out\n")) << "captured output shown";
    EXPECT_EQ(subjects().size(), c.status == 0 ? 1u : 0u);
  }
  EXPECT_EQ(commit_of("a"), rev("HEAD"));
}

TEST_F(FinishAuto, ADamagedConfigurationNeverSkipsTheVerifyCommand) {
  // The spec is completed while the configuration is still readable, so the damaged value below is
  // first met by finish itself.
  done("a", {{"README.md", "readme v2\n"}});
  // A value the configuration refuses must not drop the table's verify command.
  auto_table("verify_command = \"false\"\nmax_specs_per_commit = 0\n");
  const RunResult r = run({"finish", "--auto"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "error: cannot run the automatic finish: .zorv/config.toml cannot be read ("))
      << r.err;
  EXPECT_TRUE(subjects().empty());
}

TEST_F(FinishAuto, AVerifyCommandFromAConfigurationGitTracksNeverRuns) {
  done("a", {{"README.md", "readme v2\n"}});
  // The command leaves a file named ran in the project, so whether it was executed can be seen on
  // disk and need not be inferred from messages.
  auto_table("verify_command = \"touch ran\"\n");
  int status = 0;
  // -f adds the file even if git is told to ignore it. This commit and the one further down are
  // made by the test, so the test compares HEAD with a saved value instead of counting subjects.
  git("add -f .zorv/config.toml && git commit -q -m 'state came along'", &status);
  ASSERT_EQ(status, 0);
  const std::string before = rev("HEAD");

  const RunResult refused = run({"finish", "--auto"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.err, "error: not running the [auto] verify_command: git tracks "
                                    ".zorv/config.toml, so the command came with the repository"))
      << refused.err;
  EXPECT_FALSE(contains(refused.err, "Running verify command")) << refused.err;
  EXPECT_FALSE(fs::exists(proj_ / "ran"));
  EXPECT_EQ(rev("HEAD"), before);
  EXPECT_EQ(commit_of("a"), "");

  // Once git no longer tracks it, the command is the user's own again.
  git("rm -q --cached .zorv/config.toml && git commit -q -m 'state out of git'", &status);
  ASSERT_EQ(status, 0);
  // `git rm --cached` took the file out of git but left it on disk, so the same command is
  // configured as before. Only its being tracked has changed, and now it runs.
  const RunResult ran = run({"finish", "--auto"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(fs::exists(proj_ / "ran"));
  EXPECT_EQ(commit_of("a"), rev("HEAD"));
}

TEST_F(FinishAuto, BatchesCommitEverySpec) {
  const std::vector<std::string> files = {"README.md", "shared.txt", "lib/util.py", "docs/guide.md",
                                          "docs/api.md"};
  // The specs are named in the order of the list: s1 is README.md, s2 shared.txt, s3 lib/util.py,
  // s4 docs/guide.md and s5 docs/api.md. The batches below are checked against this order.
  for (std::size_t i = 0; i < files.size(); ++i) {
    done("s" + std::to_string(i + 1), {{files[i], "v2\n"}});
  }
  // Five specs at two to a commit give batches of 2, 2 and 1, hence three commits. notify =
  // "stdout" is what produces the AUTO line checked next; the test below has no such setting and
  // expects an empty standard output.
  auto_table("max_specs_per_commit = 2\nnotify = \"stdout\"\nbranch = \"zorv-auto\"\n");
  const RunResult r = run({"finish", "--auto"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "AUTO: committed 5 spec(s) in 3 batch(es).\n");
  const std::vector<std::string> subs = subjects();
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_TRUE(subs[0].ends_with(" (batch 3/3)")) << subs[0];
  EXPECT_TRUE(subs[2].ends_with(" (batch 1/3)")) << subs[2];
  // The configured branch does not exist beforehand. finish creates it and leaves it checked out,
  // so HEAD and HEAD~n below refer to zorv-auto.
  EXPECT_EQ(finish_lines(git("rev-parse --abbrev-ref HEAD")).at(0), "zorv-auto");
  EXPECT_EQ(changes("HEAD~2"), (std::vector<std::string>{"M\tREADME.md", "M\tshared.txt"}));
  // The second batch is s3 and s4; git lists docs/guide.md first only because it sorts by path.
  EXPECT_EQ(changes("HEAD~1"), (std::vector<std::string>{"M\tdocs/guide.md", "M\tlib/util.py"}));
  EXPECT_EQ(changes("HEAD"), (std::vector<std::string>{"M\tdocs/api.md"}));
  EXPECT_EQ(commit_of("s1"), rev("HEAD~2"));
  EXPECT_EQ(commit_of("s3"), rev("HEAD~1"));
  EXPECT_EQ(commit_of("s5"), rev("HEAD"));
  EXPECT_EQ(git("status --porcelain --untracked-files=no"), "");
  expect_sound_history();
  // Each batch leaves its own event with its number of specs and the full commit name, here 2 for
  // the first batch and 1 for the last.
  const std::string events = read_text(state() / "security/events.jsonl");
  EXPECT_TRUE(contains(events, "\"Auto-committed 2 specs: " + rev("HEAD~2") + "\"")) << events;
  EXPECT_TRUE(contains(events, "\"Auto-committed 1 specs: " + rev("HEAD") + "\"")) << events;

  // With nothing left to do, automatic mode reports it and exits with 0, so a scheduled run does
  // not look like a failure.
  const RunResult again = run({"finish", "--auto"});
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(contains(again.err, "Auto mode: no completed specs to commit.")) << again.err;
}

TEST_F(FinishAuto, MainBranchWarnsAndStillCommits) {
  done("a", {{"README.md", "readme v2\n"}});
  const RunResult r = run({"finish", "--auto"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      contains(r.err, "WARNING: auto mode on main/master. Set [auto] branch in config.toml."))
      << r.err;
  EXPECT_EQ(r.out, "");
  // Compared with the branch main and not with HEAD, since the point is that without a configured
  // branch the commit lands on main.
  EXPECT_EQ(commit_of("a"), rev("main"));
}

// ---- proposals --------------------------------------------------------------------

std::string proposal_id(const std::string& out) {
  // Picks the word after "Proposal " out of the program's output; the 9 is the length of that text
  // with its space. "Proposal p1 saved" would give "p1". If no space follows, the length passed to
  // substr is very large and substr stops at the end of the text. Without a match the result is
  // "".
  const std::size_t at = out.find("Proposal ");
  if (at == std::string::npos) return "";
  const std::size_t start = at + 9;
  return out.substr(start, out.find(' ', start) - start);
}

TEST_F(FinishCommand, ProposalsProposeSupersedeAcceptReject) {
  const RunResult none = run({"finish", "--propose"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(contains(none.err, "No completed specs to propose.")) << none.err;

  done("a", {{"README.md", "readme v2\n"}});
  done("b", {{"lib/util.py", "util v2\n"}});
  // The strategy name is not one that a real run accepts, and yet proposing succeeds: this step
  // does not check it.
  const RunResult first = run({"finish", "--propose", "--strategy", "anything"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string first_id = proposal_id(first.out);
  EXPECT_TRUE(contains(first.out, "  Specs: a, b\n")) << first.out;
  // No spec has changed since the first proposal. Proposing again still creates a new one with its
  // own id, and that alone replaces the first.
  const RunResult second = run({"finish", "--propose"});
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string id = proposal_id(second.out);
  ASSERT_NE(id, first_id);

  const RunResult list = run({"finish", "--proposals"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(contains(list.out, "Pending proposals:")) << list.out;
  EXPECT_TRUE(contains(list.out, "  ID: " + id + "\n")) << list.out;
  EXPECT_FALSE(contains(list.out, "  ID: " + first_id + "\n")) << list.out;
  // The older proposal is kept on disk with a pointer to its successor, not deleted, which is why
  // rejecting it below can report its status instead of "not found".
  const json::Json superseded =
      json::Json::parse(read_text(state() / "proposals" / (first_id + ".json")));
  EXPECT_EQ(superseded["status"], "superseded");
  EXPECT_EQ(superseded["superseded_by"], id);

  const RunResult rejected_old = run({"finish", "--reject", first_id});
  EXPECT_EQ(rejected_old.status, 1);
  EXPECT_TRUE(contains(rejected_old.err, "is not pending (status: Superseded)"))
      << rejected_old.err;
  const RunResult missing = run({"finish", "--reject", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.err, "proposal 'nope' not found")) << missing.err;

  const RunResult accepted = run({"finish", "--accept", id});
  ASSERT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_TRUE(contains(accepted.out, "Proposal " + id + " accepted.")) << accepted.out;
  EXPECT_TRUE(contains(accepted.out, "2 spec(s) marked as committed.")) << accepted.out;
  // Accepting makes the one and only commit; the two proposals and the failed rejections before it
  // made none.
  EXPECT_EQ(subjects().size(), 1u);
  const json::Json stored = json::Json::parse(read_text(state() / "proposals" / (id + ".json")));
  EXPECT_EQ(stored["status"], "accepted");
  EXPECT_EQ(stored["commit_hash"], rev("HEAD"));
  EXPECT_EQ(commit_of("a"), rev("HEAD"));
  EXPECT_EQ(commit_of("b"), rev("HEAD"));
  expect_sound_history();

  // Accepting is a one-time step: the stored status is no longer pending, so a repeat fails and
  // cannot commit the same specs again.
  const RunResult twice = run({"finish", "--accept", id});
  EXPECT_EQ(twice.status, 1);
  EXPECT_TRUE(contains(twice.err, "proposal '" + id + "' is not pending (status: Accepted)"))
      << twice.err;
  const RunResult empty = run({"finish", "--proposals"});
  EXPECT_TRUE(contains(empty.out, "No pending proposals.")) << empty.out;
}

TEST_F(FinishCommand, RejectedProposalKeepsSpecsAndFailedAcceptStaysPending) {
  done("a", {{"README.md", "readme v2\n"}});
  const std::string id = proposal_id(run({"finish", "--propose"}).out);
  ASSERT_FALSE(id.empty());
  const RunResult rejected = run({"finish", "--reject", id});
  ASSERT_EQ(rejected.status, 0) << rejected.err;
  EXPECT_TRUE(contains(rejected.out, "Specs remain completed")) << rejected.out;
  // Rejecting touches the proposal only. The spec stays complete and uncommitted, which is what
  // allows it to be proposed again below.
  EXPECT_EQ(commit_of("a"), "");

  // A commit that cannot be made, or nothing to commit, leaves the
  // proposal pending.
  const std::string pending = proposal_id(run({"finish", "--propose"}).out);
  // The fixture set the identity only in the repository's configuration, so removing it there
  // leaves git without an author and the commit cannot be made.
  git("config --unset user.name && git config --unset user.email");
  const RunResult failed = run({"finish", "--accept", pending});
  EXPECT_EQ(failed.status, 1);
  const json::Json stored =
      json::Json::parse(read_text(state() / "proposals" / (pending + ".json")));
  EXPECT_EQ(stored["status"], "pending");
  EXPECT_EQ(subjects().size(), 0u);

  // Restores the identity and commits the work by hand, so the proposal is still pending but the
  // tree has nothing left to commit.
  git("config user.name Tester && git config user.email t@example.com && git add -A -- . "
      "':(exclude).zorv' && git commit -q -m manual");
  const RunResult nothing = run({"finish", "--accept", pending});
  // Finding nothing to commit is not an error: the status is 0. Even so the proposal is not turned
  // into an accepted one, since there is no commit it could name.
  ASSERT_EQ(nothing.status, 0) << nothing.err;
  EXPECT_TRUE(contains(nothing.out, "Nothing to commit — working tree clean.")) << nothing.out;
  EXPECT_EQ(json::Json::parse(read_text(state() / "proposals" / (pending + ".json")))["status"],
            "pending");
}

}  // namespace
}  // namespace zorv::testing
