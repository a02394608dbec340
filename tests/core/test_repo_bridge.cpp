/*
 * Tests the bridge between zorv seals and git commits against real git repositories in temporary
 * directories. Import turns a commit's tree into one seal and records the sync point in
 * bridge.json; export writes the seals made since then as a chain of commits on a branch, so it
 * needs an import first. Many tests build odd trees and branches with git's low-level commands,
 * run the bridge, then ask git itself what came out. Refusals are checked for side effects too:
 * HEAD, branches and bridge.json must stay as they were. The last test covers the epoch, the time
 * and tree of the newest import that counts as the project's own.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/store/crypto.hpp"
#include "core/store/hash.hpp"
#include "core/repo.hpp"
#include "core/repo/git_bridge.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/foundation/text.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::run_capture;
using testing::TempDir;
using testing::write_text;

// A namespace-scope initialiser runs before main, so the environment is registered before the
// tests start. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kBridgeHome = ::testing::AddGlobalTestEnvironment(new testing::IsolatedGitHome);

// Wraps text as one shell word. A single quote cannot appear inside single quotes, so each is
// written as close, escaped quote, reopen: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs git in `dir`; output with stderr, trailing newline trimmed.
std::string bridge_git(const fs::path& dir, const std::string& args, int* status = nullptr) {
  // Identity, default branch and signing are set on the command line, so commits work the same
  // whatever git configuration the machine has. The arguments reach the shell unescaped, which
  // lets callers use redirections and $'...' strings; they must quote for themselves.
  const std::string command = fmt::format(
      "git -c user.name=Tester -c user.email=tester@example.com -c init.defaultBranch=main "
      "-c commit.gpgsign=false {} 2>&1",
      args);
  // bash, for the here-strings some plumbing calls use.
  std::string out = run_capture(
      fmt::format("cd {} && exec bash -c {}", quote(dir.string()), quote(command)), status);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Without the newline an object id can be compared directly or pasted into the next command. As
  // stderr is merged in, a failed command returns its error text, so callers check the status or
  // the length of the id.
  return out;
}

// ASSERT needs a function returning void, and it leaves only this helper. The test is marked
// failed but the caller carries on with the next line.
void git_ok(const fs::path& dir, const std::string& args) {
  int status = 0;
  const std::string out = bridge_git(dir, args, &status);
  ASSERT_EQ(status, 0) << "git " << args << ": " << out;
}

const AgentIdentity kDev{"dev", AgentType::Agent};

// Starts each test with one commit of four files (.gitignore, README.md, src/main.cpp, tool.sh)
// and a project on top of it. The counts of 4 in the tests below are these files.
class RepoBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    git_ok(root(), "init -q");
    // Keeps zorv's state out of "add -A", so commits made by the tests do not carry it by
    // accident.
    write_text(root() / ".gitignore", ".zorv/\n");
    write_text(root() / "README.md", "readme\n");
    write_text(root() / "src/main.cpp", "int main() {}\n");
    write_text(root() / "tool.sh", "#!/bin/sh\necho hi\n");
    // Makes git record mode 100755, which the export test later expects to find unchanged.
    fs::permissions(root() / "tool.sh", fs::perms::owner_exec, fs::perm_options::add);
    git_ok(root(), "add -A");
    git_ok(root(), "commit -q -m base");
    // The project is created only now because the git repository has to exist first; hence the
    // optional member.
    repo_.emplace(std::move(*Repository::init(root())));
  }
  fs::path root() const { return dir_.path(); }
  Repository& repo() { return *repo_; }

  // Seals the current work tree as kDev and returns the new id, or an empty string after recording
  // a failure. allow_empty lets a test seal without first changing a file.
  std::string seal(const std::string& summary, const Verification& v = {},
                   const std::optional<std::string>& spec = std::nullopt) {
    auto s = zorv::seal(repo(), {.agent = kDev,
                                 .summary = summary,
                                 .spec_id = spec,
                                 .status = TaskStatus::InProgress,
                                 .verification = v,
                                 .allow_empty = true});
    EXPECT_TRUE(s) << s.error().message();
    return s ? s->seal.id : std::string();
  }

  TempDir dir_;
  std::optional<Repository> repo_;
};

TEST_F(RepoBridgeTest, ImportRecordsCommitTreeAsOneSeal) {
  // Import reads the commit, not the directory, so this file must be missing from the seal while
  // the index still lists it.
  write_text(root() / "untracked.txt", "not in git\n");
  auto imported = bridge_import(repo(), std::nullopt, kDev);
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(imported->git_commit, bridge_git(root(), "rev-parse HEAD"));
  EXPECT_EQ(imported->git_ref, "HEAD");
  EXPECT_EQ(imported->files_imported, 4u);

  auto seal = repo().load_seal(imported->seal_id);
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->summary, "bridge import from git " + imported->git_commit.substr(0, 12));
  EXPECT_EQ(seal->agent, kDev);
  EXPECT_EQ(seal->status, TaskStatus::Complete);
  // As the first seal it has no parent, and each file counts as added with no old hash.
  EXPECT_FALSE(seal->parent.has_value());
  EXPECT_FALSE(seal->spec_id.has_value());
  EXPECT_TRUE(seal->warnings.empty());
  ASSERT_EQ(seal->changes.size(), 4u);
  for (const auto& c : seal->changes) {
    EXPECT_EQ(c.change_type, ChangeType::Added);
    EXPECT_FALSE(c.old_hash.has_value());
    // The work tree still equals the commit, so hashing the files on disk gives what the import
    // must have stored.
    EXPECT_EQ(c.new_hash, hash_bytes(read_text(root() / c.path))) << c.path;
  }
  auto tree = load_tree_index(repo(), seal->tree);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->entries.size(), 4u);
  EXPECT_TRUE(tree->entries.contains("src/main.cpp"));
  EXPECT_FALSE(tree->entries.contains("untracked.txt"));
  EXPECT_EQ(*repo().read_head(), imported->seal_id);

  // The index follows the working tree, the untracked file included.
  EXPECT_TRUE(repo().load_index()->entries.contains("untracked.txt"));
  // Nothing shows as changed although untracked.txt is not in the seal, because the index was
  // refreshed from the work tree.
  EXPECT_TRUE(repo().state()->changes.empty());

  auto state = load_bridge_state(repo());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->last_imported_git_commit, imported->git_commit);
  EXPECT_EQ(state->last_imported_seal_id, imported->seal_id);
  EXPECT_EQ(state->imported_from_ref, "HEAD");
  EXPECT_TRUE(state->last_sync_at.has_value());
  // An import by itself leaves the export half of the bridge state unset.
  EXPECT_FALSE(state->last_exported_seal_id.has_value());
}

// Names no work tree may hold are never imported: a baseline holding one
// could not be restored. That is git's and zorv's directories and the
// workspace pointer at any depth, in every spelling some file system takes
// for them.
TEST_F(RepoBridgeTest, ImportSkipsStateNamesInEverySpellingAndChainsRepeats) {
  // A commit that carries a top-level .zorv, a nested one and a pointer.
  const std::string tree_entry = bridge_git(root(), "hash-object -w --stdin < /dev/null");
  // --cacheinfo puts an entry in git's index without a file on disk and past the ignore rule.
  // Despite its name, tree_entry is the id of an empty blob.
  git_ok(root(), fmt::format("update-index --add --cacheinfo 100644,{},.zorv/junk", tree_entry));
  git_ok(root(), fmt::format("update-index --add --cacheinfo 100644,{},sub/.zorv/keep", tree_entry));
  git_ok(root(), fmt::format("update-index --add --cacheinfo 100644,{},sub/.zorv-workspace", tree_entry));
  git_ok(root(), "commit -q -m state-dirs");
  // git refuses to stage these; a crafted tree holds them all the same, as
  // does one made where a file system takes them for the real names.
  const std::string config_tree =
      bridge_git(root(), fmt::format("mktree <<< $'100644 blob {}\tconfig'", tree_entry));
  // The listing below starts from HEAD's own entries, so the crafted tree keeps the four base
  // files along with .zorv and sub.
  const std::string head_tree = bridge_git(root(), "rev-parse HEAD^{tree}");
  std::string listing = bridge_git(root(), "ls-tree HEAD");
  // The doubled backslashes leave \xe2 and the like as text for bash, whose $'...' turns them into
  // bytes. The list mixes letter case, zero-width characters, trailing dots and spaces, short
  // names such as GIT~1 and stream suffixes after a colon.
  const std::vector<std::string> spellings = {
      ".GIT", ".Zorv", "\\xe2\\x80\\x8c.git", ".g\\xe2\\x80\\x8ci\\xef\\xbb\\xbft",
      ".zo\\xe2\\x80\\x8drv", ".git.", ".git ", ".Git. . ", "GIT~1", "git~1.",
      ".git::$INDEX_ALLOCATION", "ZORV~1", ".zorv-workspace:stream", "ZORV-W~2", ".ZORV-WORKSPACE"};
  for (const std::string& name : spellings) {
    // Each spelling becomes a directory holding a file "config", so the test can also tell whether
    // anything below a skipped name slips through or is reported.
    listing += fmt::format("\n040000 tree {}\t{}", config_tree, name);
  }
  // Near misses stay ordinary files.
  const std::vector<std::string> kept = {".github", ".git.orig", "git~5", ".zorvignore", "zorv~1x",
                                         ".gi\\xe2\\x80\\x8bt"};
  for (const std::string& name : kept) listing += fmt::format("\n100644 blob {}\t{}", tree_entry, name);
  const std::string crafted_tree = bridge_git(root(), fmt::format("mktree <<< $'{}'", listing));
  ASSERT_NE(crafted_tree, head_tree) << crafted_tree;
  const std::string crafted_commit = bridge_git(root(), fmt::format("commit-tree {} -p HEAD -m crafted", crafted_tree));
  git_ok(root(), "update-ref refs/heads/crafted " + crafted_commit);
  // Proves that the odd names really are in the commit, so that their absence later is the
  // import's doing.
  ASSERT_NE(bridge_git(root(), "ls-tree -r --name-only crafted").find(".GIT/config"), std::string::npos);
  auto crafted = bridge_import(repo(), std::string("crafted"), kDev);
  ASSERT_TRUE(crafted) << crafted.error().message();
  auto crafted_index = load_tree_index(repo(), repo().load_seal(crafted->seal_id)->tree);
  std::set<std::string> top;
  // Reduces a path to its first component: src/main.cpp gives "src". Without a slash find returns
  // npos and the whole name is kept.
  for (const auto& [path, entry] : crafted_index->entries) top.insert(path.substr(0, path.find('/')));
  EXPECT_FALSE(top.contains(".zorv") || top.contains("sub")) << "nothing below sub/ but state names";
  for (const char* name : {".GIT", ".git.", "GIT~1", "ZORV~1", ".ZORV-WORKSPACE"}) {
    EXPECT_FALSE(top.contains(name)) << name;
  }
  // Four base files and six near misses make 10.
  EXPECT_EQ(crafted_index->entries.size(), 4u + kept.size()) << "the near misses are all kept";
  EXPECT_TRUE(crafted_index->entries.contains("git~5"));
  EXPECT_TRUE(crafted_index->entries.contains(".git.orig"));
  // Each skipped entry is named once, by its path, with nothing below it.
  EXPECT_EQ(crafted->skipped.size(), 3u + spellings.size());
  for (const char* path : {".zorv", "sub/.zorv", "sub/.zorv-workspace", ".git::$INDEX_ALLOCATION"}) {
    EXPECT_NE(std::find(crafted->skipped.begin(), crafted->skipped.end(), path), crafted->skipped.end()) << path;
  }
  // What was imported is a tree a restore writes.
  auto restored = restore(repo(), crafted->seal_id);
  ASSERT_TRUE(restored) << restored.error().message();

  // HEAD~1 is the base commit, and the default that follows is the commit with the state
  // directories. Both give four files, because the extra entries are skipped.
  auto first = bridge_import(repo(), std::string("HEAD~1"), kDev);
  ASSERT_TRUE(first) << first.error().message();
  auto second = bridge_import(repo(), std::nullopt, kDev);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->files_imported, 4u);
  auto tree = load_tree_index(repo(), repo().load_seal(second->seal_id)->tree);
  EXPECT_FALSE(tree->entries.contains("sub/.zorv/keep"));
  EXPECT_FALSE(tree->entries.contains(".zorv/junk"));
  auto s2 = repo().load_seal(second->seal_id);
  // A repeated import is a child of the seal at HEAD and carries that seal's chain hash, so
  // imports link up like ordinary seals.
  EXPECT_EQ(s2->parent, first->seal_id);
  EXPECT_EQ(s2->parent_seal_hash, repo().load_seal(first->seal_id)->chain_hash);
  EXPECT_EQ(load_bridge_state(repo())->last_imported_seal_id, second->seal_id);
  EXPECT_EQ(load_bridge_state(repo())->imported_from_ref, "HEAD");

  // A missing HEAD seal breaks the chain but not the import.
  fs::remove(repo().state_dir() / "seals" / (second->seal_id + ".json"));
  // HEAD still names the deleted seal. Its id can therefore be recorded as the parent, but its
  // chain hash can no longer be read, which leaves the hash unset and adds one warning.
  auto third = bridge_import(repo(), std::nullopt, kDev);
  ASSERT_TRUE(third) << third.error().message();
  auto s3 = repo().load_seal(third->seal_id);
  EXPECT_EQ(s3->parent, second->seal_id);
  EXPECT_FALSE(s3->parent_seal_hash.has_value());
  ASSERT_EQ(s3->warnings.size(), 1u);
  // Only the start and end of the warning are pinned; the reason for the load failure in between
  // is left open.
  EXPECT_TRUE(s3->warnings[0].starts_with("CHAIN_BREAK: failed to load parent seal " +
                                          second->seal_id.substr(0, 12) + ": "))
      << s3->warnings[0];
  EXPECT_TRUE(s3->warnings[0].ends_with(" — chain integrity may be compromised"));
}

TEST_F(RepoBridgeTest, ImportInputErrors) {
  // The message is compared as a prefix, because the last two cases go on with text that depends
  // on git or on an object id.
  struct Case {
    std::optional<std::string> ref;
    std::string agent;
    ErrorKind kind;
    std::string message;
  };
  // 513 and 0 lie just outside the accepted range of 1 to 512. The last ref does resolve, but to a
  // tree, so it passes the lookup and fails the check for a commit.
  const std::vector<Case> cases = {
      {std::string(513, 'a'), "dev", ErrorKind::InvalidInput,
       "invalid input: git ref must be 1-512 chars, got 513"},
      {std::string(""), "dev", ErrorKind::InvalidInput,
       "invalid input: git ref must be 1-512 chars, got 0"},
      {std::nullopt, "", ErrorKind::InvalidInput, "invalid input: agent ID must be 1-128 chars, got 0"},
      {std::nullopt, "bad id", ErrorKind::InvalidInput,
       "invalid input: agent ID contains invalid characters: bad id"},
      {std::string("no-such-ref"), "dev", ErrorKind::GitError, "git error: cannot resolve 'no-such-ref': "},
      {std::string("HEAD^{tree}"), "dev", ErrorKind::GitError, "git error: not a commit: "},
  };
  for (const Case& c : cases) {
    auto r = bridge_import(repo(), c.ref, AgentIdentity{c.agent, AgentType::Agent});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << c.message;
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
  }
  // Still unset after all six refusals, so none of them left a seal behind as HEAD.
  EXPECT_EQ(*repo().read_head(), std::nullopt);

  TempDir plain;
  auto other = Repository::init(plain.path());
  ASSERT_TRUE(other);
  // Outside git an import reports the missing repository, while an export first asks for an
  // earlier import and so gives a different error.
  EXPECT_EQ(bridge_import(*other, std::nullopt, kDev).error().kind(), ErrorKind::NoGitRepo);
  EXPECT_EQ(bridge_export(*other, std::nullopt).error().message(),
            "bridge error: import required before export — run bridge_import first");
}

TEST_F(RepoBridgeTest, ImportRefusesTreeNamesThatLeaveTheRoot) {
  // git's plumbing accepts a ".." entry; the import must not.
  const std::string blob = bridge_git(root(), "hash-object -w --stdin <<< pwned");
  // Builds the tree from the inside out: a directory with escaped.txt, then a tree naming that
  // directory "..", then a commit. Nothing is checked out, so the work tree stays as it was.
  const std::string inner = bridge_git(root(), "mktree <<< $'100644 blob " + blob + "\tescaped.txt'");
  const std::string outer = bridge_git(root(), "mktree <<< $'040000 tree " + inner + "\t..'");
  const std::string commit = bridge_git(root(), "commit-tree " + outer + " -m evil");
  // A SHA-1 id has 40 digits. Error text from a failed step would otherwise go to the import as a
  // ref and be refused for the wrong reason.
  ASSERT_EQ(commit.size(), 40u) << commit;

  auto r = bridge_import(repo(), commit, kDev);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::PathTraversal) << r.error().message();
  EXPECT_EQ(*repo().read_head(), std::nullopt);
  // This is where ../escaped.txt would have landed.
  EXPECT_FALSE(fs::exists(root().parent_path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(repo().state_dir() / "bridge.json"));

  // Nor a name a restore would not write: a backslash separates components
  // there, so these reach git's and zorv's directories.
  for (const char* name : {".git\\\\config", "sub\\\\.zorv\\\\HEAD", "a\\\\..\\\\..\\\\x"}) {
    // Four backslashes in the source are two for bash and one in the tree, so git holds a single
    // entry named .git\config. The last name climbs out of the root once its backslashes count as
    // separators.
    SCOPED_TRACE(name);
    const std::string tree = bridge_git(root(), fmt::format("mktree <<< $'100644 blob {}\t{}'", blob, name));
    const std::string bad = bridge_git(root(), "commit-tree " + tree + " -m evil");
    auto refused = bridge_import(repo(), bad, kDev);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::PathTraversal) << refused.error().message();
    EXPECT_EQ(*repo().read_head(), std::nullopt);
  }
}

// git's plumbing writes a tree holding one name twice; its index would
// name one file twice, or a file and a directory that no work tree holds
// together, so such a tree is refused whole.
TEST_F(RepoBridgeTest, ImportRefusesATreeHoldingOnePathTwice) {
  const std::string blob = bridge_git(root(), "hash-object -w --stdin <<< twice");
  const std::string inner = bridge_git(root(), "mktree <<< $'100644 blob " + blob + "\tx'");
  struct Case {
    std::string listing;
    std::string says;
  };
  // The first case pairs a file a with a directory holding a/x. The second repeats a file
  // directly. In the third the two directories d are no clash in themselves; it shows only when
  // both yield d/x, so the check has to work on full paths.
  const std::vector<Case> cases = {
      {"100644 blob " + blob + "\ta\n040000 tree " + inner + "\ta", "both as a file and as a directory of 'a/x'"},
      {"100644 blob " + blob + "\ta\n100644 blob " + blob + "\ta", "tree holds 'a' twice"},
      {"040000 tree " + inner + "\td\n040000 tree " + inner + "\td", "tree holds 'd/x' twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const std::string tree = bridge_git(root(), "mktree <<< $'" + c.listing + "'");
    const std::string commit = bridge_git(root(), "commit-tree " + tree + " -m twice");
    ASSERT_EQ(commit.size(), 40u) << commit;
    auto r = bridge_import(repo(), commit, kDev);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::GitError);
    EXPECT_NE(r.error().message().find(c.says), std::string::npos) << r.error().message();
    EXPECT_EQ(*repo().read_head(), std::nullopt);
    // The tree is refused before the sync point is recorded, so a later export still sees no
    // import.
    EXPECT_FALSE(fs::exists(repo().state_dir() / "bridge.json"));
  }
}

// A seal tree from elsewhere (a pull, say) holding a name git or zorv
// takes for its own is never written into a git commit, in any spelling:
// checking out such a commit would hand git's or zorv's directory to
// whoever made the tree.
TEST_F(RepoBridgeTest, ExportRefusesTreesHoldingStateNames) {
  auto imported = bridge_import(repo(), std::nullopt, kDev);
  ASSERT_TRUE(imported);
  const ObjectStore& store = repo().objects();
  // The names cover plain, nested, short-name, trailing-dot-and-space and zero-width forms, for
  // both git's and zorv's directories and for the workspace pointer.
  for (const char* bad : {".git/hooks/post-checkout", "sub/.git/config", "GIT~1/config", ".git. /config",
                          ".g\u200cit/config", "sub/.zorv/keys/master.key", "w/.zorv-workspace"}) {
    SCOPED_TRACE(bad);
    // Each round starts again from the imported tree and adds one bad entry; its size of 5 is the
    // length of "evil\n".
    Index index = *load_tree_index(repo(), repo().load_seal(imported->seal_id)->tree);
    index.upsert(bad, *store.store("evil\n"), 5);
    // The seal is built by hand and its parent is always the import. Once HEAD is moved to it,
    // exactly one seal is pending in each round, and the refusal can only concern the current
    // name.
    Seal forged = Seal::create(imported->seal_id, *store.store(tree_json(index)), kDev, std::nullopt,
                               TaskStatus::InProgress, {}, {}, "forged", {}, std::nullopt);
    forged.secure(nullptr);
    ASSERT_TRUE(Repository::save_seal(repo().state_dir(), forged));
    ASSERT_TRUE(atomic_write(repo().workspace_dir() / "HEAD", forged.id));
    auto exported = bridge_export(repo(), std::nullopt);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error().kind(), ErrorKind::PathTraversal) << exported.error().message();
    // No branch appears, so the refusal comes before a ref is written.
    EXPECT_EQ(bridge_git(root(), "branch --list zorv/export"), "");
  }
}

TEST_F(RepoBridgeTest, ExportWritesOneCommitPerSealWithTrailers) {
  auto imported = bridge_import(repo(), std::nullopt, kDev);
  ASSERT_TRUE(imported);
  // With only the import in history there is nothing to write: the call succeeds, counts zero and
  // creates no branch.
  auto nothing = bridge_export(repo(), std::nullopt);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->seals_exported, 0u);
  EXPECT_EQ(bridge_git(root(), "branch --list zorv/export"), "");

  write_text(root() / "README.md", "readme v2\n");
  const std::string s1 = seal("plain change");
  write_text(root() / "src/new.cpp", "// new\n");
  Verification zero;
  // A count of zero is a recorded result, unlike an unset one. This commit must carry
  // "Zorv-Tests-Passed: 0" but no line for failures or linting.
  zero.tests_passed = 0;
  const std::string s2 = seal("tests recorded", zero);
  ASSERT_TRUE(add_spec(repo(), Spec::with_slug("spec01", "", "Spec one", "")));
  // The third seal's only file change is a deletion, which the exported tree has to reflect.
  fs::remove(root() / "src/main.cpp");
  Verification full;
  full.tests_passed = 12;
  full.tests_failed = 1;
  full.linted = true;
  const std::string s3 = seal("with spec", full, std::string("spec01"));

  auto status = bridge_status(repo());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->initialized);
  // The three seals count; the import does not, since its content is already a git commit.
  EXPECT_EQ(status->pending_export_count, 3u);
  EXPECT_FALSE(status->last_export.has_value());

  auto exported = bridge_export(repo(), std::nullopt);
  ASSERT_TRUE(exported) << exported.error().message();
  EXPECT_EQ(exported->branch, "zorv/export");
  ASSERT_EQ(exported->seals_exported, 3u);
  ASSERT_EQ(exported->exported.size(), 3u);
  EXPECT_EQ(exported->exported[0].seal_id, s1);
  EXPECT_EQ(exported->exported[2].seal_id, s3);
  EXPECT_EQ(exported->exported[0].agent_id, "dev");

  const auto& commits = exported->exported;
  // Walks back from the branch tip one parent at a time. The oldest exported commit must sit on
  // the imported one, which joins the new chain to git's existing history.
  EXPECT_EQ(bridge_git(root(), "rev-parse zorv/export"), commits[2].git_commit);
  EXPECT_EQ(bridge_git(root(), "rev-parse " + commits[2].git_commit + "^"), commits[1].git_commit);
  EXPECT_EQ(bridge_git(root(), "rev-parse " + commits[1].git_commit + "^"), commits[0].git_commit);
  EXPECT_EQ(bridge_git(root(), "rev-parse " + commits[0].git_commit + "^"), imported->git_commit);
  int status_code = 0;
  // Lets git judge the written objects under its strict rules, so a malformed tree or commit would
  // fail here.
  const std::string fsck = bridge_git(root(), "fsck --strict --no-dangling", &status_code);
  EXPECT_EQ(status_code, 0) << fsck;

  // Exact message, author and committer of each commit.
  const Seal seal1 = *repo().load_seal(s1);
  const std::string raw1 = bridge_git(root(), "cat-file commit " + commits[0].git_commit);
  // Name and address are built from the agent id, and the time is the seal's own in UTC, not the
  // moment of export.
  const std::string sig = fmt::format("dev <dev@zorv.invalid> {} +0000", unix_seconds(seal1.timestamp));
  EXPECT_NE(raw1.find("\nauthor " + sig + "\n"), std::string::npos) << raw1;
  EXPECT_NE(raw1.find("\ncommitter " + sig + "\n"), std::string::npos) << raw1;
  // Summary, blank line, then trailers. bridge_git trims trailing newlines, so the comparison ends
  // without one.
  EXPECT_TRUE(raw1.ends_with("\n\nplain change\n\nZorv-Seal-Id: " + s1 + "\nZorv-Status: in-progress"))
      << raw1;
  EXPECT_TRUE(bridge_git(root(), "cat-file commit " + commits[1].git_commit)
                  .ends_with("Zorv-Seal-Id: " + s2 + "\nZorv-Status: in-progress\nZorv-Tests-Passed: 0"));
  // The full set fixes the trailer order: seal id, spec, status, tests passed, tests failed,
  // linted.
  EXPECT_TRUE(bridge_git(root(), "cat-file commit " + commits[2].git_commit)
                  .ends_with("\n\nwith spec\n\nZorv-Seal-Id: " + s3 +
                             "\nZorv-Spec: spec01\nZorv-Status: in-progress\nZorv-Tests-Passed: 12"
                             "\nZorv-Tests-Failed: 1\nZorv-Linted: true"));

  // Trees: blobs match the files, the files the seals wrote 100644, the
  // executable no seal changed keeping its mode, the deletion carried.
  const std::string listing = bridge_git(root(), "ls-tree -r " + commits[2].git_commit);
  // git hash-object computes the blob id from the file on disk, so a match covers content as well
  // as mode.
  EXPECT_NE(listing.find("100755 blob " + bridge_git(root(), "hash-object tool.sh") + "\ttool.sh"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("100644 blob " + bridge_git(root(), "hash-object src/new.cpp") + "\tsrc/new.cpp"),
            std::string::npos);
  EXPECT_EQ(listing.find("src/main.cpp"), std::string::npos);
  EXPECT_EQ(bridge_git(root(), "show " + commits[0].git_commit + ":README.md"), "readme v2");

  // Git's checked-out state is untouched.
  EXPECT_EQ(bridge_git(root(), "rev-parse HEAD"), imported->git_commit);
  EXPECT_EQ(bridge_git(root(), "symbolic-ref HEAD"), "refs/heads/main");

  auto state = load_bridge_state(repo());
  EXPECT_EQ(state->last_exported_seal_id, s3);
  EXPECT_EQ(state->last_exported_git_commit, commits[2].git_commit);
  EXPECT_EQ(state->exported_to_branch, "zorv/export");
  EXPECT_EQ(state->last_imported_seal_id, imported->seal_id);
  status = bridge_status(repo());
  EXPECT_EQ(status->pending_export_count, 0u);
  ASSERT_TRUE(status->last_export.has_value());
  EXPECT_EQ(status->last_export->git_commit, commits[2].git_commit);

  // Nothing new: nothing written. A moved branch is put back on the chain.
  EXPECT_EQ(bridge_export(repo(), std::nullopt)->seals_exported, 0u);
  // Moves the branch back to the imported commit. The next commit must still have the last
  // exported one as its parent, so the chain follows bridge.json and not the branch's position.
  git_ok(root(), "branch -f zorv/export main");
  write_text(root() / "README.md", "readme v3\n");
  const std::string s4 = seal("fourth");
  auto more = bridge_export(repo(), std::nullopt);
  ASSERT_TRUE(more);
  ASSERT_EQ(more->seals_exported, 1u);
  EXPECT_EQ(bridge_git(root(), "rev-parse zorv/export^"), commits[2].git_commit);

  // A new import ends the export record.
  ASSERT_TRUE(bridge_import(repo(), std::nullopt, kDev));
  state = load_bridge_state(repo());
  // The old export belonged to the previous sync point, so all three fields are cleared together.
  EXPECT_FALSE(state->last_exported_seal_id || state->exported_to_branch ||
               state->last_exported_git_commit);
}

TEST_F(RepoBridgeTest, ExportBranchChecks) {
  ASSERT_TRUE(bridge_import(repo(), std::nullopt, kDev));
  struct Case {
    std::string branch;
    std::string message;
  };
  // No seal is pending at this point, so a name that passed the check would give a successful
  // export of zero seals. The errors therefore show that the name is checked even when there is
  // nothing to write.
  const std::vector<Case> refused = {
      {"", "invalid input: branch name must be 1-256 chars, got 0"},
      {std::string(257, 'b'), "invalid input: branch name must be 1-256 chars, got 257"},
      {"a..b", "invalid input: branch name contains forbidden pattern: a..b"},
      {"a\\b", "invalid input: branch name contains forbidden pattern: a\\b"},
      {"topic.lock", "invalid input: branch name contains forbidden pattern: topic.lock"},
      {"a b", "invalid input: branch name contains control or forbidden characters: a b"},
      {"a:b", "invalid input: branch name contains control or forbidden characters: a:b"},
      {"a\tb", "invalid input: branch name contains control or forbidden characters: a\tb"},
      {"a~1", "invalid input: branch name contains control or forbidden characters: a~1"},
      {"a?b", "invalid input: branch name contains control or forbidden characters: a?b"},
      {"a*b", "invalid input: branch name contains control or forbidden characters: a*b"},
      {"a[b", "invalid input: branch name contains control or forbidden characters: a[b"},
      // What git itself refuses as a branch name; "HEAD" would make every
      // later git command warn that the name is ambiguous.
      {"HEAD", "invalid input: branch name contains forbidden pattern: HEAD"},
      {"@", "invalid input: branch name contains forbidden pattern: @"},
      {"-topic", "invalid input: branch name contains forbidden pattern: -topic"},
      {"a@{1}", "invalid input: branch name contains forbidden pattern: a@{1}"},
      {"topic.", "invalid input: branch name contains forbidden pattern: topic."},
      {"a/.b", "invalid input: branch name contains forbidden pattern: a/.b"},
      {".a", "invalid input: branch name contains forbidden pattern: .a"},
      {"a//b", "invalid input: branch name contains forbidden pattern: a//b"},
      {"/a", "invalid input: branch name contains forbidden pattern: /a"},
      {"a/", "invalid input: branch name contains forbidden pattern: a/"},
      {"x.lock/y", "invalid input: branch name contains forbidden pattern: x.lock/y"},
  };
  for (const Case& c : refused) {
    auto r = bridge_export(repo(), c.branch);
    ASSERT_FALSE(r) << c.branch;
    EXPECT_EQ(r.error().message(), c.message);
  }
  write_text(root() / "README.md", "changed\n");
  seal("change");
  // 256 bytes pass the check (split so each file-name part fits on disk).
  auto long_name = bridge_export(repo(), std::string(127, 'b') + "/" + std::string(128, 'b'));
  // 127 + 1 + 128 makes 256, the largest length accepted; the table above refuses 257.
  EXPECT_TRUE(long_name) << long_name.error().message();

  // The checked-out branch would fall out of step with git's index and
  // files: refused, and git is left as it was.
  const std::string head_before = bridge_git(root(), "rev-parse HEAD");
  write_text(root() / "README.md", "changed again\n");
  // Gives the export something to write, so that it would really have to move main.
  seal("again");
  auto checked_out = bridge_export(repo(), std::string("main"));
  ASSERT_FALSE(checked_out);
  EXPECT_EQ(checked_out.error().kind(), ErrorKind::BridgeError);
  EXPECT_EQ(bridge_git(root(), "rev-parse HEAD"), head_before);
  EXPECT_EQ(bridge_git(root(), "rev-parse main"), head_before);
}

TEST_F(RepoBridgeTest, ExportMovesAnExistingBranchOnlyForward) {
  auto imported = bridge_import(repo(), std::nullopt, kDev);
  ASSERT_TRUE(imported);
  write_text(root() / "README.md", "one\n");
  seal("one");
  // A branch that does not exist yet is created.
  auto first = bridge_export(repo(), std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  const std::string c1 = first->exported.back().git_commit;
  EXPECT_EQ(bridge_git(root(), "rev-parse zorv/export"), c1);

  write_text(root() / "README.md", "two\n");
  seal("two");
  // A branch with a commit of its own is left alone and the export refused.
  const std::string own = bridge_git(root(), "commit-tree HEAD^{tree} -p HEAD -m own");
  // This commit has HEAD's tree and HEAD as its parent, but it is not on the bridge's chain.
  // Moving the branch to an exported commit would drop it.
  git_ok(root(), "branch feature " + own);
  const fs::path bridge_file = repo().state_dir() / "bridge.json";
  const std::string bridge_before = read_text(bridge_file);
  auto refused = bridge_export(repo(), std::string("feature"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::BridgeError);
  EXPECT_NE(refused.error().message().find("'feature'"), std::string::npos) << refused.error().message();
  EXPECT_EQ(bridge_git(root(), "rev-parse feature"), own);
  // The bridge state is unchanged, so the seal "two" stays pending and goes out with the next
  // export.
  EXPECT_EQ(read_text(bridge_file), bridge_before);

  // A branch at the bridge's last export, or behind it, moves onto the new commit.
  git_ok(root(), "branch at-export " + c1);
  // Export progress is kept per project, not per branch: only "two" is written here, on top of c1,
  // although c1 was exported to another branch.
  auto moved = bridge_export(repo(), std::string("at-export"));
  ASSERT_TRUE(moved) << moved.error().message();
  const std::string c2 = moved->exported.back().git_commit;
  EXPECT_EQ(bridge_git(root(), "rev-parse at-export"), c2);
  EXPECT_EQ(bridge_git(root(), "rev-parse " + c2 + "^"), c1);

  write_text(root() / "README.md", "three\n");
  seal("three");
  // The chain is now import, c1, c2. This branch starts at the import, so it has to move forward
  // over both older commits as well as the new one.
  git_ok(root(), "branch behind " + imported->git_commit);
  auto forward = bridge_export(repo(), std::string("behind"));
  ASSERT_TRUE(forward) << forward.error().message();
  EXPECT_EQ(bridge_git(root(), "rev-parse behind"), forward->exported.back().git_commit);
  EXPECT_EQ(bridge_git(root(), "rev-parse feature"), own);
}

TEST_F(RepoBridgeTest, ProjectBelowGitTopWorksOnItsSubtree) {
  write_text(root() / "proj/a.txt", "a\n");
  write_text(root() / "proj/d/b.txt", "b\n");
  git_ok(root(), "add -A");
  git_ok(root(), "commit -q -m proj");
  const fs::path proj = root() / "proj";
  // A second project, rooted in a subdirectory of the same git repository; the fixture's own
  // project at the top is not used here.
  auto sub = Repository::init(proj);
  ASSERT_TRUE(sub);

  auto imported = bridge_import(*sub, std::nullopt, kDev);
  ASSERT_TRUE(imported) << imported.error().message();
  // The commit holds six files, of which only the two below proj belong to this project.
  EXPECT_EQ(imported->files_imported, 2u);
  auto tree = load_tree_index(*sub, sub->load_seal(imported->seal_id)->tree);
  ASSERT_TRUE(tree);
  std::vector<std::string> paths;
  for (const auto& [p, e] : tree->entries) paths.push_back(p);
  // Paths are relative to the project, without the "proj/" prefix that git has.
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "d/b.txt"}));
  EXPECT_TRUE(sub->state()->changes.empty());

  write_text(proj / "a.txt", "a2\n");
  write_text(proj / "c.txt", "c\n");
  auto s = zorv::seal(*sub, {.agent = kDev,
                             .summary = "sub change",
                             .status = TaskStatus::Complete,
                             .allow_empty = false});
  ASSERT_TRUE(s) << s.error().message();
  auto exported = bridge_export(*sub, std::nullopt);
  ASSERT_TRUE(exported) << exported.error().message();
  const std::string c = exported->exported.at(0).git_commit;
  // Export puts the prefix back and takes the files outside the project from the imported commit,
  // so README.md is still there.
  EXPECT_EQ(bridge_git(root(), "show " + c + ":proj/a.txt"), "a2");
  EXPECT_EQ(bridge_git(root(), "show " + c + ":proj/c.txt"), "c");
  EXPECT_EQ(bridge_git(root(), "show " + c + ":README.md"), "readme");
  // Exactly the two sealed changes differ, so the rest of the repository came through as it was.
  EXPECT_EQ(bridge_git(root(), "diff --name-only " + imported->git_commit + " " + c),
            "proj/a.txt\nproj/c.txt");
  int code = 0;
  // The comma operator finishes the git call before code is read, so the comparison sees the new
  // status.
  EXPECT_EQ((bridge_git(root(), "fsck --strict --no-dangling", &code), code), 0);
}

TEST_F(RepoBridgeTest, BridgeFileAndEpochRules) {
  auto status = bridge_status(repo());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->initialized);
  EXPECT_EQ(status->pending_export_count, 0u);
  EXPECT_FALSE(bridge_epoch_and_tree(repo()).has_value());

  // Imports under an agent id of the caller's own do not make an epoch.
  ASSERT_TRUE(bridge_import(repo(), std::nullopt, AgentIdentity{"human", AgentType::Human}));
  EXPECT_FALSE(bridge_epoch_and_tree(repo()).has_value());
  // Initialisation's agent and the default import agent both do, and the
  // newest of them is the epoch.
  for (const char* agent : {"zorv-bridge", "bridge"}) {
    // The seal made after each import moves HEAD past it, so the epoch has to be found by
    // searching back and is not simply the newest seal.
    auto epoch_import =
        bridge_import(repo(), std::nullopt, AgentIdentity{agent, AgentType::Agent});
    ASSERT_TRUE(epoch_import);
    write_text(root() / "README.md", std::string("after ") + agent + "\n");
    seal(std::string("after ") + agent);
    const Seal epoch_seal = *repo().load_seal(epoch_import->seal_id);
    auto epoch = bridge_epoch_and_tree(repo());
    ASSERT_TRUE(epoch.has_value()) << agent;
    EXPECT_EQ(epoch->first, epoch_seal.timestamp) << agent;
    EXPECT_EQ(epoch->second, epoch_seal.tree) << agent;
  }

  // A seal that only names the bridge (one a remote brought in, say) does
  // not move the epoch: it must be this project's and unaltered.
  const auto epoch_before = bridge_epoch_and_tree(repo());
  // From here on this value, taken from the "bridge" import above, is what the epoch must stay at
  // or fall back to.
  ASSERT_TRUE(epoch_before.has_value());
  const std::string planted_tree = *repo().objects().store(R"({"entries":{}})");
  const KeyPair foreign = generate_keypair();
  // The null key gives an unsigned seal; the other signs with a key pair generated here, which is
  // not the project's.
  for (const SigningKey* key : {static_cast<const SigningKey*>(nullptr), &foreign.signing_key}) {
    const std::string head = *repo().read_head().value();
    // Agent, summary, parent and chain hash all look like a real import, so only the signature
    // sets this seal apart. Its tree differs from the epoch's, so accepting it would change the
    // result.
    Seal planted = Seal::create(head, planted_tree, AgentIdentity{"zorv-bridge", AgentType::Agent},
                                std::nullopt, TaskStatus::Complete, {}, {}, "bridge import from git 0",
                                {}, repo().load_seal(head)->chain_hash);
    planted.secure(key);
    ASSERT_TRUE(Repository::save_seal(repo().state_dir(), planted));
    write_text(repo().workspace_dir() / "HEAD", planted.id);
    EXPECT_EQ(bridge_epoch_and_tree(repo()), epoch_before) << (key ? "foreign key" : "unsigned");
  }
  // The project's own import, its tree changed on disk afterwards.
  auto own = bridge_import(repo(), std::nullopt, AgentIdentity{"bridge", AgentType::Agent});
  ASSERT_TRUE(own);
  // Makes sure that the untouched import did become the epoch; otherwise the check after the
  // change would pass without proving anything.
  ASSERT_NE(bridge_epoch_and_tree(repo()), epoch_before);
  const fs::path own_file = repo().state_dir() / "seals" / (own->seal_id + ".json");
  Seal altered = *repo().load_seal(own->seal_id);
  // The tree is replaced without calling secure again, so the stored seal no longer matches what
  // was signed. The search must pass over it, and over the two planted seals, back to the earlier
  // import.
  altered.tree = planted_tree;
  write_text(own_file, altered.to_pretty_json());
  EXPECT_EQ(bridge_epoch_and_tree(repo()), epoch_before);

  // An unknown key in bridge.json stops export and status; import rewrites it.
  const fs::path file = repo().state_dir() / "bridge.json";
  // The commit id is real and the file is valid JSON, so the extra key alone is what causes the
  // error.
  write_text(file, "{\"last_imported_git_commit\": \"" + bridge_git(root(), "rev-parse HEAD") +
                       "\", \"surprise\": \"x\"}");
  EXPECT_EQ(bridge_status(repo()).error().kind(), ErrorKind::Json);
  EXPECT_EQ(bridge_export(repo(), std::nullopt).error().kind(), ErrorKind::Json);
  // An import recorded without any seal is refused, not trusted.
  write_text(file, "{\"last_imported_git_commit\": \"" + bridge_git(root(), "rev-parse HEAD") + "\"}");
  // A commit without its seal leaves export no point in seal history to start from, so this is a
  // bridge error and not a JSON one.
  EXPECT_EQ(bridge_status(repo()).error().kind(), ErrorKind::BridgeError);
  EXPECT_EQ(bridge_export(repo(), std::nullopt).error().kind(), ErrorKind::BridgeError);
  // Import succeeds over the rejected file and writes a complete state, which is how a project
  // gets out of this condition.
  ASSERT_TRUE(bridge_import(repo(), std::nullopt, kDev));
  EXPECT_TRUE(bridge_status(repo())->initialized);
}

}  // namespace
}  // namespace zorv
