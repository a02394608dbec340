/*
 * Runs Git2Ops against real repositories in temporary directories and checks the outcome with the
 * git command line, so that the library's view is never the only evidence. The fixture builds the
 * starting state through git(), a test acts through ops(), and then status, index listings or file
 * contents are compared as exact text. Covered are opening, staging, detecting staged changes,
 * committing and switching branches, including what must stay untouched when an operation fails.
 * All tests depend on the isolated home registered before any of them starts.
 */
#include "core/integrations/git_ops.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/matchers.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::ErrorIs;
using ::testing::HasSubstr;
using testing::IsOk;
using testing::read_text;
using testing::run_capture;
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_text;

// git and libgit2 see a throw-away home, so no identity or setting of the
// host leaks in (set before libgit2 starts and reads its search path).
const auto* const kGitOpsHome = ::testing::AddGlobalTestEnvironment(new testing::IsolatedGitHome);

// The value of a result that must hold one.
template <class T>
T ok(Result<T> r) {
  // A failure is recorded but does not stop the test; the default value only lets the caller carry
  // on.
  EXPECT_THAT(r, IsOk());
  return r ? *std::move(r) : T{};
}

// gtest creates a new fixture for each test, so every test gets its own empty directory and must
// call init() or init_committed() before using ops().
class GitOpsTest : public ::testing::Test {
 protected:
  // A repository without commits; with `identity`, user.name and
  // user.email are set in its own configuration.
  void init(bool identity = true) {
    // Names the first branch explicitly, because tests compare against refs/heads/main.
    git("init -q -b main");
    if (identity) {
      git("config user.name Tester");
      git("config user.email tester@example.com");
    }
  }
  // A repository whose one commit holds the given files.
  void init_committed(const std::vector<std::pair<std::string, std::string>>& files) {
    init();
    for (const auto& [path, text] : files) write_text(root() / path, text);
    git("add -A");
    git("commit -q -m initial");
  }

  // Runs through the shell, so args may hold several words and need their own quoting. Error
  // output is merged into the result: a warning from git would therefore break an exact
  // comparison. A non-zero exit is recorded as a failure, and the raw text is returned with its
  // trailing newline.
  std::string git(const std::string& args) {
    int status = 0;
    std::string out =
        run_capture(fmt::format("git -C '{}' {} 2>&1", root().string(), args), &status);
    EXPECT_EQ(status, 0) << "git " << args << ": " << out;
    return out;
  }
  // The first status column is the index against HEAD, the second the work tree against the index.
  // Untracked files are listed one by one instead of being folded into their directory.
  std::string status() { return git("status --porcelain --untracked-files=all"); }
  std::string ls_files() { return git("ls-files"); }

  Git2Ops ops() {
    auto r = Git2Ops::open(root());
    EXPECT_THAT(r, IsOk());
    return *r;
  }
  const fs::path& root() const { return tmp_.path(); }

 private:
  TempDir tmp_;
};

TEST_F(GitOpsTest, OpenTakesOnlyTheExactRepositoryPath) {
  init();
  fs::create_directories(root() / "sub");
  // The path comes back as it was given, not as the .git directory inside it.
  EXPECT_EQ(ops().path(), root());
  EXPECT_THAT(Git2Ops::open(root() / ".git"), IsOk());

  // There is no search upwards: a subdirectory of a work tree is refused even though git itself
  // would find the repository from there.
  const auto sub = Git2Ops::open(root() / "sub");
  ASSERT_THAT(sub, ErrorIs(ErrorKind::Other));
  EXPECT_THAT(sub.error().message(), StartsWith("not a git repository: "));

  // The value keeps only the path: a repository gone afterwards fails the
  // next operation at its reopening.
  const Git2Ops kept = ops();
  // The object was made while the repository still existed, so the error text is that of reopening
  // and differs from the one open() gives above.
  fs::remove_all(root() / ".git");
  const auto gone = kept.stage_all();
  ASSERT_THAT(gone, ErrorIs(ErrorKind::Other));
  EXPECT_THAT(gone.error().message(), StartsWith("failed to open git repository: "));
  EXPECT_THAT(kept.current_branch(), ErrorIs(ErrorKind::Other));
}

TEST_F(GitOpsTest, StageAllCountsEntriesAddedOrRemoved) {
  init_committed({{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"c.txt", "c\n"}});
  write_text(root() / "a.txt", "a2\n");
  write_text(root() / "b.txt", "b2\n");
  auto r = ops().stage_all();
  ASSERT_THAT(r, IsOk());
  // Both files are staged, yet the count is 0, because the index holds three entries before and
  // after.
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(status(), "M  a.txt\nM  b.txt\n");

  git("commit -q -m second");
  fs::remove(root() / "c.txt");
  write_text(root() / "d.txt", "d\n");
  write_text(root() / "sub/e.txt", "e\n");
  r = ops().stage_all();
  ASSERT_THAT(r, IsOk());
  // The count is the difference in entries, not the number of files touched: three entries lose
  // c.txt and gain d.txt and sub/e.txt, which makes four, so the result is 1.
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(status(), "D  c.txt\nA  d.txt\nA  sub/e.txt\n");
}

TEST_F(GitOpsTest, StagingNeverTakesTheRepositoryStateOrWorkspacePointer) {
  init_committed({{"a.txt", "a\n"}});
  // A state file tracked before (forced past any ignore rule) is not refreshed.
  write_text(root() / ".zorv/config.toml", "old\n");
  // Makes the state file a tracked one, the case in which an ordinary add would pick up the new
  // content.
  git("add -f .zorv/config.toml");
  git("commit -q -m tracked");
  write_text(root() / ".zorv/config.toml", "new\n");
  write_text(root() / ".zorv/keys/master.key", "secret\n");
  write_text(root() / ".zorv-workspace", "parent = '/x'\n");
  write_text(root() / "ws/.zorv-workspace", "parent = '/x'\n");
  // Shares only the beginning of its name with the state directory, so it must be staged; the
  // exclusion has to match a whole path component.
  write_text(root() / ".zorvish/kept.txt", "k\n");
  write_text(root() / "new.txt", "n\n");
  // Shows that the exclusion comes from the staging code and not from an ignore file.
  ASSERT_FALSE(fs::exists(root() / ".gitignore"));

  const Git2Ops g = ops();
  // Even naming the paths outright does not stage them. "ws" is an ordinary directory whose only
  // file is a workspace pointer, so it yields nothing either.
  const auto files = g.stage_files({".zorv/keys/master.key", ".zorv-workspace", ".zorv", "ws"});
  ASSERT_THAT(files, IsOk());
  EXPECT_EQ(*files, 0u);
  EXPECT_EQ(ls_files(), ".zorv/config.toml\na.txt\n");

  ASSERT_THAT(g.stage_all(), IsOk());
  // The entry for config.toml stays in the index, since skipping a path must not look like
  // deleting it.
  EXPECT_EQ(ls_files(), ".zorv/config.toml\n.zorvish/kept.txt\na.txt\nnew.txt\n");
  EXPECT_EQ(git("diff --cached --name-only"), ".zorvish/kept.txt\nnew.txt\n");
  // The colon form prints the version in the index, which must still be the old one while the file
  // on disk says "new".
  EXPECT_EQ(git("show :.zorv/config.toml"), "old\n");
}

TEST_F(GitOpsTest, StageFilesAddsChangesAndRecordsDeletions) {
  init_committed({{"a.txt", "a\n"},
                  {"gone.txt", "g\n"},
                  {"old/x.txt", "x\n"},
                  {"old/y.txt", "y\n"},
                  {"src/kept.txt", "k\n"},
                  {"src/lib/dropped.txt", "d\n"}});
  write_text(root() / "a.txt", "a2\n");
  fs::remove(root() / "gone.txt");
  fs::remove_all(root() / "old");
  write_text(root() / "src/new.txt", "n\n");
  write_text(root() / "src/lib/deep/more.txt", "m\n");
  // Matches the ignore rule written below. Status does not list ignored files, hence the separate
  // ls-files check at the end.
  write_text(root() / "src/build.o", "binary\n");
  write_text(root() / ".gitignore", "*.o\n");
  fs::remove(root() / "src/lib/dropped.txt");
  write_text(root() / "untouched.txt", "u\n");

  // The list mixes a changed file, a deleted file, a deleted directory, a directory with a
  // trailing slash, and a path that is neither on disk nor in the index. The last one adds nothing
  // and is no error.
  const auto r = ops().stage_files({"a.txt", "gone.txt", "old", "src/", "never-existed.txt"});
  ASSERT_THAT(r, IsOk());
  // a.txt, gone.txt, old/x.txt, old/y.txt, and under src/ the two new files,
  // the unchanged one and the removed one.
  EXPECT_EQ(*r, 8u);
  // .gitignore and untouched.txt stay untracked because they were not named, although the ignore
  // rules already apply.
  EXPECT_EQ(status(),
            "M  a.txt\n"
            "D  gone.txt\n"
            "D  old/x.txt\n"
            "D  old/y.txt\n"
            "A  src/lib/deep/more.txt\n"
            "D  src/lib/dropped.txt\n"
            "A  src/new.txt\n"
            "?? .gitignore\n"
            "?? untouched.txt\n");
  EXPECT_EQ(git("ls-files src/build.o"), "");
}

// As `git add` without -f: an ignored file git does not track yet is never
// staged (a tracked one is), and a nested repository is left out whole and
// noted, whichever way staging reaches it.
TEST_F(GitOpsTest, StagingLeavesOutIgnoredUntrackedFilesAndNestedRepositories) {
  init_committed({{"a.txt", "a\n"}});
  write_text(root() / "tracked.env", "old\n");
  // Forced in before the ignore rule exists, so there is one file that is both ignored and
  // tracked.
  git("add -f tracked.env");
  git("commit -q -m tracked");
  write_text(root() / ".gitignore", "*.env\nbuild/\n");
  write_text(root() / "a.txt", "a2\n");
  write_text(root() / "tracked.env", "new\n");
  write_text(root() / "secret.env", "TOKEN\n");
  write_text(root() / "conf/local.env", "TOKEN\n");
  write_text(root() / "build/out.o", "o\n");
  write_text(root() / "vendor/dep/dep.c", "int dep;\n");
  // Git applies the second -C relative to the first, so this creates a repository inside the work
  // tree of the outer one.
  git("-C vendor/dep init -q");

  // Names each file directly, including one inside the nested repository as well as the nested
  // repository itself.
  const std::vector<std::string> files = {".gitignore",  "a.txt",           "tracked.env",
                                          "secret.env",  "conf/local.env",  "build/out.o",
                                          "vendor/dep/dep.c", "vendor/dep"};
  // Reaches the same files through their parent directories, so the rules must also hold while
  // walking a tree.
  const std::vector<std::string> dirs = {".gitignore", "a.txt", "tracked.env", "secret.env",
                                         "conf",       "build", "vendor"};
  struct Case {
    std::string name;
    std::function<Result<std::size_t>(const Git2Ops&)> stage;
  };
  const Case cases[] = {
      {"named files", [&](const Git2Ops& g) { return g.stage_files(files); }},
      {"directories", [&](const Git2Ops& g) { return g.stage_files(dirs); }},
      {"everything", [](const Git2Ops& g) { return g.stage_all(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the index back to HEAD, so each way of staging starts from the same state and cannot
    // profit from the round before.
    git("reset -q");
    // A new object for each round, so that nested repositories noted in an earlier round cannot
    // satisfy the check.
    const Git2Ops g = ops();
    ASSERT_THAT(c.stage(g), IsOk());
    EXPECT_EQ(git("diff --cached --name-only"), ".gitignore\na.txt\ntracked.env\n");
    // Listed once, even when two of the named paths lead to it.
    EXPECT_EQ(g.nested_repositories(), (std::vector<std::string>{"vendor/dep"}));
  }
}

TEST_F(GitOpsTest, StageFilesWritesNothingWhenAPathFails) {
  init_committed({{"a.txt", "a\n"}});
  write_text(root() / "a.txt", "a2\n");
  // The raw bytes of the index are kept, because equal status output alone would not prove that
  // the file was left unwritten.
  const std::string before = read_text(root() / ".git/index");

  // An empty list means nothing to stage; it must not be taken as a request for everything.
  const auto empty = ops().stage_files({});
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(*empty, 0u);
  EXPECT_EQ(status(), " M a.txt\n");

  for (const std::string bad : {"../outside.txt", "/etc/hostname"}) {
    // The valid path comes first, so staging path by path and saving as it goes would already have
    // changed the index when the bad one fails.
    const auto r = ops().stage_files({"a.txt", bad});
    ASSERT_THAT(r, ErrorIs(ErrorKind::Other)) << bad;
    EXPECT_THAT(r.error().message(), StartsWith(fmt::format("failed to stage '{}': ", bad)));
    EXPECT_EQ(read_text(root() / ".git/index"), before) << bad;
  }
  EXPECT_EQ(status(), " M a.txt\n");
}

TEST_F(GitOpsTest, HasStagedChangesComparesHeadWithTheIndex) {
  init();
  // Before the first commit there is no HEAD tree to compare with; an empty index then counts as
  // no change, and the first entry added counts as one.
  EXPECT_EQ(ok(ops().has_staged_changes()), false);
  write_text(root() / "a.txt", "a\n");
  EXPECT_EQ(ok(ops().has_staged_changes()), false);
  git("add a.txt");
  EXPECT_EQ(ok(ops().has_staged_changes()), true);

  git("commit -q -m first");
  EXPECT_EQ(ok(ops().has_staged_changes()), false);
  // A change in the work tree alone does not count until it is added.
  write_text(root() / "a.txt", "a2\n");
  EXPECT_EQ(ok(ops().has_staged_changes()), false);
  git("add a.txt");
  EXPECT_EQ(ok(ops().has_staged_changes()), true);
}

TEST_F(GitOpsTest, CurrentBranchIsNoneWhenUnbornOrDetached) {
  init();
  // HEAD already names main here, but the branch has no commit yet, so no branch is reported.
  EXPECT_EQ(ok(ops().current_branch()), std::nullopt);
  write_text(root() / "a.txt", "a\n");
  git("add a.txt");
  git("commit -q -m first");
  EXPECT_EQ(ok(ops().current_branch()), std::optional<std::string>("main"));
  // A name with a slash must come back whole, not just its last part.
  git("checkout -q -b feature/x");
  EXPECT_EQ(ok(ops().current_branch()), std::optional<std::string>("feature/x"));
  git("checkout -q --detach");
  EXPECT_EQ(ok(ops().current_branch()), std::nullopt);
}

TEST_F(GitOpsTest, CommitStartsAndExtendsTheBranch) {
  init();
  write_text(root() / "a.txt", "a\n");
  const Git2Ops g = ops();
  ASSERT_THAT(g.stage_all(), IsOk());
  // Blank lines, indentation and trailing spaces are there to catch any clean-up of the message.
  const std::string message = "Finish spec: first\n\n  body kept as given  \n";
  const auto first = g.commit(message);
  ASSERT_THAT(first, IsOk());
  ASSERT_EQ(first->size(), 40u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(git("rev-parse refs/heads/main"), *first + "\n");
  // The parent list is empty, leaving only the newline, so the first commit is a root commit.
  EXPECT_EQ(git("log -1 --format=%P"), "\n");
  EXPECT_EQ(git("log -1 --format=%an/%ae/%cn/%ce"),
            "Tester/tester@example.com/Tester/tester@example.com\n");
  // In a raw commit object the first blank line ends the headers, and everything after it must
  // equal the message byte for byte.
  EXPECT_EQ(git("cat-file commit HEAD").substr(git("cat-file commit HEAD").find("\n\n") + 2),
            message);

  write_text(root() / "b.txt", "b\n");
  ASSERT_THAT(g.stage_files({"b.txt"}), IsOk());
  const auto second = g.commit("second");
  ASSERT_THAT(second, IsOk());
  // The log runs newest first: the second commit names the first as its parent, and the first
  // names none.
  EXPECT_EQ(git("log --format=%H:%P"), fmt::format("{}:{}\n{}:\n", *second, *first, *first));
  EXPECT_EQ(git("ls-tree -r --name-only HEAD"), "a.txt\nb.txt\n");
  // An empty status shows that the commit, the index and the work tree agree.
  EXPECT_EQ(status(), "");
  // Only the exit status matters here; git() reports a failure if the check finds a damaged
  // object.
  git("fsck --strict");
}

TEST_F(GitOpsTest, CommitWithoutIdentityFailsBeforeReadingTheIndex) {
  init(/*identity=*/false);
  write_text(root() / "a.txt", "a\n");
  git("add a.txt");
  // An unreadable index would fail the next step: the identity is checked first.
  write_text(root() / ".git/index", "not an index");
  const auto r = ops().commit("message");
  ASSERT_THAT(r, ErrorIs(ErrorKind::Other));
  EXPECT_THAT(r.error().message(),
              StartsWith("git user not configured (set user.name and user.email): "));
  // The failed commit must not have created the branch.
  EXPECT_FALSE(fs::exists(root() / ".git/refs/heads/main"));
}

class GitOpsCheckoutTest : public GitOpsTest {
 protected:
  // main holds a.txt and b.txt; "other" changes a.txt; main is checked out
  // with a modified b.txt and a staged new file.
  void SetUp() override {
    init_committed({{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    // Keeps the trailing newline of the output, so it can be compared directly with later
    // rev-parse results.
    main_id_ = git("rev-parse HEAD");
    git("checkout -q -b other");
    write_text(root() / "a.txt", "a on other\n");
    git("commit -q -am other");
    git("checkout -q main");
    write_text(root() / "b.txt", "b local\n");
    write_text(root() / "staged.txt", "s\n");
    git("add staged.txt");
  }
  std::string main_id_;
};

TEST_F(GitOpsCheckoutTest, CurrentOrNewBranchKeepsEveryLocalChange) {
  const std::string before = status();
  ASSERT_EQ(before, " M b.txt\nA  staged.txt\n");
  // Asking for the branch that is already checked out succeeds and leaves the index and files
  // alone.
  ASSERT_THAT(ops().checkout_or_create_branch("main"), IsOk());
  EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/main\n");
  EXPECT_EQ(status(), before);

  ASSERT_THAT(ops().checkout_or_create_branch("zorv/finish"), IsOk());
  EXPECT_EQ(ok(ops().current_branch()), std::optional<std::string>("zorv/finish"));
  // The new branch starts at the current commit, so no file needs to change and both the staged
  // and the unstaged work carry over; main stays where it was.
  EXPECT_EQ(git("rev-parse refs/heads/zorv/finish"), main_id_);
  EXPECT_EQ(git("rev-parse refs/heads/main"), main_id_);
  EXPECT_EQ(status(), before);
  EXPECT_EQ(read_text(root() / "b.txt"), "b local\n");
}

TEST_F(GitOpsCheckoutTest, ExistingBranchUpdatesFilesWithoutLocalChanges) {
  // Only a.txt differs between the branches, and it has no local change, so it can be replaced.
  // b.txt is the same in both commits, so its local edit is kept.
  ASSERT_THAT(ops().checkout_or_create_branch("other"), IsOk());
  EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/other\n");
  EXPECT_EQ(read_text(root() / "a.txt"), "a on other\n");
  EXPECT_EQ(status(), " M b.txt\nA  staged.txt\n");
}

TEST_F(GitOpsCheckoutTest, ExistingBranchThatWouldLoseALocalChangeChangesNothing) {
  // Now the one file that differs between the branches is modified locally, and switching would
  // overwrite it.
  write_text(root() / "a.txt", "a local\n");
  const std::string before = status();
  const auto r = ops().checkout_or_create_branch("other");
  ASSERT_THAT(r, ErrorIs(ErrorKind::Other));
  EXPECT_THAT(r.error().message(), StartsWith("failed to checkout other: "));
  // HEAD must not move when updating the files fails, or the old files would show up as changes
  // against the wrong branch.
  EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/main\n");
  EXPECT_EQ(status(), before);
  EXPECT_EQ(read_text(root() / "a.txt"), "a local\n");
  EXPECT_EQ(read_text(root() / "b.txt"), "b local\n");
}

TEST_F(GitOpsTest, NewBranchNeedsACommitToStartFrom) {
  init();
  const auto r = ops().checkout_or_create_branch("work");
  ASSERT_THAT(r, ErrorIs(ErrorKind::Other));
  EXPECT_THAT(r.error().message(), StartsWith("no HEAD to branch from: "));

  // Running init again on the same directory keeps the repository, so the test can go on from the
  // state without commits.
  init_committed({{"a.txt", "a\n"}});
  // Git forbids two dots in a branch name, so the failure comes from creating the branch, now that
  // there is a commit to start from.
  const auto bad = ops().checkout_or_create_branch("bad..name");
  ASSERT_THAT(bad, ErrorIs(ErrorKind::Other));
  EXPECT_THAT(bad.error().message(), HasSubstr("failed to create branch 'bad..name': "));
}

}  // namespace
}  // namespace zorv
