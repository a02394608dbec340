// Writing stored trees into a work tree: paths that may never be written,
// entries in the way of a file/directory switch, untracked files under a
// pull, and work trees on another file system.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sync.hpp"
#include "core/repo/workspaces.hpp"
#include "core/repo/remotes.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::RepoTest;
using testing::TempDir;
using testing::write_text;

using Files = std::map<std::string, std::string>;

// A seal of `files` made with the core's own store and sealing, written
// into `state_dir`'s seals (a project's .zorv or a remote directory).
std::string forge_seal(const fs::path& state_dir, const Files& files,
                       std::optional<std::string> parent = std::nullopt) {
  // Objects go in before the index names them, because an entry needs the id the store hands back;
  // the tree is then stored as an object too. Paths are entered exactly as given, which is how a
  // test gets a tree holding a name such as .git/config.
  const ObjectStore store{.objects_dir = state_dir / "objects"};
  Index index;
  for (const auto& [path, bytes] : files) index.upsert(path, *store.store(bytes), bytes.size());
  const std::string tree = *store.store(tree_json(index));
  Seal seal = Seal::create(std::move(parent), tree, AgentIdentity{"agent-1", AgentType::Agent},
                           std::nullopt, TaskStatus::InProgress, {}, {}, "s", {}, std::nullopt);
  seal.secure(nullptr);
  EXPECT_TRUE(Repository::save_seal(state_dir, seal));
  return seal.id;
}

// Regular files below `root` outside .zorv, with their bytes.
Files files_under(const fs::path& root) {
  Files out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // The state directory changes as seals are stored, so the walk steps over it. The match is on
    // the whole name: a .zorv-workspace pointer is still listed.
    if (it->path().filename() == ".zorv") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      out[it->path().lexically_relative(root).generic_string()] = read_text(it->path());
    }
  }
  return out;
}

// The iterator throws if `dir` does not exist, so a count of 0 also means that the directory is
// there.
std::size_t count_files(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) n += entry.is_regular_file();
  return n;
}

// Restores seals forged straight into the project's own .zorv. head() gives the raw bytes of HEAD,
// so an empty string means that it names no seal.
class MaterialiseTest : public RepoTest {
 protected:
  std::string seal(const Files& files) { return forge_seal(repo_.state_dir(), files); }
  std::string head() { return read_text(repo_.workspace_dir() / "HEAD"); }
};

// Names no stored tree may write, whatever its hashes say, in the
// spellings a file system that folds case, ignores code points (HFS+) or
// drops trailers and knows short names (NTFS) takes for them.
const std::vector<std::string> kReservedPaths = {
    ".git/config", "sub/.zorv-workspace", ".zorv-workspace", "./.git/hooks/pre-commit",
    "deep/er/.zorv-workspace/x", ".g\u200cit/config", "\ufeff.git/hooks/post-checkout",
    "sub/.zo\u200drv/config.toml", "sub/.git./config", ".git /config", "GIT~1/config",
    ".git::$INDEX_ALLOCATION/config", "a/ZORV~1/keys", ".Zorv-Workspace", "w/ZORV-W~1"};

TEST_F(MaterialiseTest, RestoreRefusesReservedPathsBeforeWriting) {
  write_text(dir_ / ".git/config", "[core]\n");
  for (const std::string& bad : kReservedPaths) {
    // The harmless !first.txt sorts ahead of the reserved names, as '!' comes before '.', the
    // letters and the bytes of U+FEFF. A restore that checked paths while writing in order would
    // leave it behind, so its absence shows that the whole tree is checked first.
    const std::string id = seal({{"!first.txt", "ok\n"}, {bad, "evil\n"}});
    auto r = zorv::restore(repo_, id);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(ErrorKind::PathTraversal)) << r.error().message();
    EXPECT_FALSE(fs::exists(dir_ / "!first.txt")) << bad;
    EXPECT_EQ(head(), "");
  }
  EXPECT_EQ(read_text(dir_ / ".git/config"), "[core]\n");
  EXPECT_FALSE(fs::exists(dir_ / "sub"));
  EXPECT_FALSE(fs::exists(dir_ / ".zorv-workspace"));
  // A name that only contains a reserved one is an ordinary file.
  EXPECT_TRUE(zorv::restore(
      repo_, seal({{"x.git/config", "1\n"}, {"a/.gitx", "2\n"}, {"git~5", "3\n"}, {".git.orig/x", "4\n"}})));
}

TEST_F(MaterialiseTest, WorkspaceCreationRefusesReservedPathsBeforeWriting) {
  for (const std::string& bad : kReservedPaths) {
    Index index;
    // A new workspace takes its files from the index of the one it is created from, so the
    // reserved name is planted there and no seal is needed. The sizes are the byte counts of the
    // contents, 3 and 5.
    index.upsert("ok.txt", *repo_.objects().store("ok\n"), 3);
    index.upsert(bad, *repo_.objects().store("evil\n"), 5);
    ASSERT_TRUE(index.save(repo_.workspace_dir() / "index.json"));
    TempDir target;
    auto made = create_workspace(repo_, "feature", target / "ws", std::nullopt);
    ASSERT_FALSE(made) << bad;
    EXPECT_TRUE(made.error().is(ErrorKind::PathTraversal)) << made.error().message();
    EXPECT_FALSE(fs::exists(repo_.state_dir() / "workspaces/feature")) << bad;
    EXPECT_FALSE(fs::exists(target / "ws")) << bad;
  }
}

// One switch between two trees, with files written in between. A null `named` makes the test
// expect success, and `reason` is then not read.
struct SwitchCase {
  const char* name;
  Files from;       // restored first
  Files to;         // restored second
  Files obstacles;  // written over the first tree before the second restore
  const char* named;  // path the refusal names; null when the restore goes through
  const char* reason;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SwitchTest : public MaterialiseTest,
                   public ::testing::WithParamInterface<SwitchCase> {};

// The two trees disagree about x: a directory holding y and z/w, or a plain file. keep.txt is the
// same in both, so it must not turn up among the deleted paths.
const Files kDirTree = {{"keep.txt", "k\n"}, {"x/y", "y\n"}, {"x/z/w", "w\n"}};
const Files kFileTree = {{"keep.txt", "k\n"}, {"x", "file x\n"}};

TEST_P(SwitchTest, ObstructionsAreRemovedOnlyWhenTrackedAndClean) {
  const SwitchCase& c = GetParam();
  const std::string from = seal(c.from);
  const std::string to = seal(c.to);
  ASSERT_TRUE(zorv::restore(repo_, from));
  // An obstacle at a path of the first tree, as with x/y, becomes an unsealed edit; at a new path,
  // such as x/z/untracked, it is an untracked file.
  for (const auto& [path, bytes] : c.obstacles) write_text(dir_ / path, bytes);
  const Files before = files_under(dir_.path());

  auto r = zorv::restore(repo_, to);
  if (c.named) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Other);
    // The quotes matter: looking for 'x' with them cannot match a message about 'x/y'.
    EXPECT_NE(r.error().message().find(fmt::format("'{}'", c.named)), std::string::npos)
        << r.error().message();
    EXPECT_NE(r.error().message().find(c.reason), std::string::npos) << r.error().message();
    // A refusal must come before the first removal. With x/z/untracked in the way, the clean x/y
    // and x/z/w have to be there still, and HEAD stays on the first seal.
    EXPECT_EQ(files_under(dir_.path()), before);
    EXPECT_EQ(head(), from);
    return;
  }
  ASSERT_TRUE(r) << r.error().message();
  Files expected = c.to;
  expected.insert(c.obstacles.begin(), c.obstacles.end());
  EXPECT_EQ(files_under(dir_.path()), expected);
  EXPECT_EQ(head(), to);
  // Built in the map's path order, which `deleted` must follow too. From directory to file it is
  // x/y then x/z/w; from file to directory just x.
  std::vector<std::string> gone;
  for (const auto& [path, bytes] : c.from) {
    if (!c.to.contains(path)) gone.push_back(path);
  }
  EXPECT_EQ(r->deleted, gone);

  // And back again.
  ASSERT_TRUE(zorv::restore(repo_, from));
  expected = c.from;
  expected.insert(c.obstacles.begin(), c.obstacles.end());
  EXPECT_EQ(files_under(dir_.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    FileAndDirectory, SwitchTest,
    ::testing::Values(
        SwitchCase{"DirectoryBecomesFile", kDirTree, kFileTree, {}, nullptr, nullptr},
        SwitchCase{"FileBecomesDirectory", kFileTree, kDirTree, {}, nullptr, nullptr},
        SwitchCase{"UntrackedElsewhereStays", kDirTree, kFileTree, {{"other.txt", "o\n"}},
                   nullptr, nullptr},
        SwitchCase{"UntrackedFileInDirectory", kDirTree, kFileTree, {{"x/z/untracked", "u\n"}},
                   "x/z/untracked", "not tracked"},
        SwitchCase{"UnsealedFileInDirectory", kDirTree, kFileTree, {{"x/y", "edited\n"}}, "x/y",
                   "unsealed changes"},
        SwitchCase{"UnsealedFileWhereDirectoryGoes", kFileTree, kDirTree, {{"x", "edited\n"}},
                   "x", "unsealed changes"},
        SwitchCase{"UntrackedFileWhereDirectoryGoes", {{"keep.txt", "k\n"}}, kDirTree,
                   {{"x", "mine\n"}}, "x", "not tracked"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MaterialiseTest, SwitchRefusesLinksAndCompletesAfterInterruption) {
  const std::string dir_id = seal(kDirTree);
  const std::string file_id = seal(kFileTree);

  // A link inside the directory in the way is never tracked.
  ASSERT_TRUE(zorv::restore(repo_, dir_id));
  // The link's target is x/y, tracked and clean, yet the link itself is an entry the index does
  // not know, so removing x would lose it.
  fs::create_symlink("y", dir_ / "x/link");
  auto r = zorv::restore(repo_, file_id);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("'x/link'"), std::string::npos) << r.error().message();
  fs::remove(dir_ / "x/link");

  // A run stopped after the directory went and the file was written.
  fs::remove_all(dir_ / "x");
  // The index still lists x/y and x/z/w, but x already has the bytes the second tree wants. Such a
  // file is no obstacle and the restore simply completes.
  write_text(dir_ / "x", kFileTree.at("x"));
  ASSERT_TRUE(zorv::restore(repo_, file_id));
  EXPECT_EQ(files_under(dir_.path()), kFileTree);

  // A run stopped after the file went and part of the directory was
  // written: the tracked path now holds a directory, which stays.
  fs::remove(dir_ / "x");
  // Now the index tracks x as a file while x is a directory with y in place and z/w missing. The
  // restore has to keep y and add z/w.
  write_text(dir_ / "x/y", kDirTree.at("x/y"));
  r = zorv::restore(repo_, dir_id);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(files_under(dir_.path()), kDirTree);
  // Matching files are not enough: the saved index must equal the one made from the tree, or later
  // checks for tracked and clean paths would go by stale entries.
  EXPECT_EQ(*repo_.load_index(), *load_tree_index(repo_, repo_.load_seal(dir_id)->tree));
}

// A work tree elsewhere: another directory on the same file system, and
// one on a memory file system when the machine has one.
TEST_F(MaterialiseTest, RestoreInWorkspaceElsewhereTouchesOnlyItsDirectory) {
  write_text(dir_ / "main.txt", "main\n");
  const Files main_before = files_under(dir_.path());
  const std::string dir_id = seal(kDirTree);
  const std::string file_id = seal(kFileTree);

  std::vector<std::optional<TempDir>> places(2);
  places[0].emplace();
  struct stat shm {};
  struct stat state {};
  // A differing st_dev means another file system, where rename() from the state directory fails
  // with EXDEV. A restore there cannot prepare files in .zorv and rename them into the work tree.
  if (::stat("/dev/shm", &shm) == 0 && ::stat(repo_.state_dir().c_str(), &state) == 0 &&
      shm.st_dev != state.st_dev && ::access("/dev/shm", W_OK) == 0) {
    // The pointer from getenv() may be invalid once setenv() changes the variable, so the value is
    // copied first.
    const char* old = std::getenv("TMPDIR");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", "/dev/shm", 1);
    // Created while TMPDIR points at /dev/shm; the variable is then put back at once, or unset if
    // it had no value, so that later directories go to the usual place.
    places[1].emplace();
    saved ? ::setenv("TMPDIR", saved->c_str(), 1) : ::unsetenv("TMPDIR");
  }

  int index = 0;
  for (const auto& place : places) {
    if (!place) continue;
    SCOPED_TRACE(place->path().string());
    const std::string name = fmt::format("elsewhere-{}", index++);
    const fs::path ws_dir = place->path() / "ws";
    ASSERT_TRUE(create_workspace(repo_, name, ws_dir, std::nullopt));
    auto ws = Repository::open_from_dir(ws_dir);
    ASSERT_TRUE(ws) << ws.error().message();

    auto r = zorv::restore(*ws, dir_id);
    ASSERT_TRUE(r) << r.error().message();
    r = zorv::restore(*ws, file_id);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->deleted, (std::vector<std::string>{"x/y", "x/z/w"}));
    ASSERT_TRUE(zorv::restore(*ws, dir_id));

    // Nothing but the tree and the pointer, no temporaries, nowhere else.
    Files expected;
    // The snapshot starts one level above the workspace, hence the ws/ prefix; a temporary left
    // beside ws would then show up as an extra file.
    for (const auto& [path, bytes] : kDirTree) expected["ws/" + path] = bytes;
    expected["ws/.zorv-workspace"] = read_text(ws_dir / ".zorv-workspace");
    EXPECT_EQ(files_under(place->path()), expected);
    EXPECT_EQ(files_under(dir_.path()), main_before);
    EXPECT_EQ(read_text(ws->workspace_dir() / "HEAD"), dir_id);
    EXPECT_EQ(read_text(repo_.workspace_dir() / "HEAD"), "");
    // files_under() skips .zorv, so leftovers in the state directory need their own check.
    EXPECT_FALSE(fs::exists(repo_.state_dir() / "restore-tmp"));
  }
}

// A project pulling from a directory remote into which seals are forged.
class PullTest : public RepoTest {
 protected:
  // ASSERT_TRUE cannot be used in a constructor. remote_dir_ is already built when this body runs.
  PullTest() {
    EXPECT_TRUE(remote_init(remote()));
    EXPECT_TRUE(remote_add(repo_, "origin", remote().string()));
  }
  fs::path remote() const { return remote_dir_.path() / "remote"; }
  // The seal and its objects are in place before HEAD names them, so the remote is complete when
  // pull reads it.
  std::string publish(const Files& files) {
    const std::string id = forge_seal(remote(), files);
    write_text(remote() / "HEAD", id);
    return id;
  }
  std::optional<std::string> head() const { return *repo_.read_head(); }

  TempDir remote_dir_;
};

TEST_F(PullTest, ReservedPathsAreRefusedBeforeAnythingIsCopied) {
  write_text(dir_ / ".git/config", "[core]\n");
  const Files before = files_under(dir_.path());
  publish({{"a.txt", "a\n"}, {".git/config", "[core]\n\thooksPath = /tmp/evil\n"},
           {"sub/.zorv-workspace", "parent = \"/\"\nworkspace = \"main\"\n"}});

  auto pull = zorv::pull(repo_, "origin");
  ASSERT_FALSE(pull);
  EXPECT_TRUE(pull.error().is(ErrorKind::PathTraversal)) << pull.error().message();
  EXPECT_EQ(files_under(dir_.path()), before);
  EXPECT_FALSE(fs::exists(dir_ / "sub"));
  EXPECT_EQ(head(), std::nullopt);
  // Counts of 0 show that the remote tree is checked before its objects and seal are copied into
  // the project.
  EXPECT_EQ(count_files(repo_.state_dir() / "objects"), 0u);
  EXPECT_EQ(count_files(repo_.state_dir() / "seals"), 0u);
}

struct PullOverCase {
  const char* name;
  Files local;     // untracked files in the project (ignored by .zorvignore)
  Files incoming;  // the remote seal's tree, beside .zorvignore
  // Path the refusal names; null when the pull goes through.
  const char* named;
};

void PrintTo(const PullOverCase& c, std::ostream* os) { *os << c.name; }

class PullOverTest : public PullTest, public ::testing::WithParamInterface<PullOverCase> {};

TEST_P(PullOverTest, UntrackedFilesAreNeverOverwritten) {
  const PullOverCase& c = GetParam();
  // One ignore file is used on both sides, so .zorvignore is itself an untracked file with
  // identical bytes and does not block the pull.
  const std::string ignore = "local.env\nconf\nbuild/\n";
  write_text(dir_ / ".zorvignore", ignore);
  for (const auto& [path, bytes] : c.local) write_text(dir_ / path, bytes);
  const Files before = files_under(dir_.path());
  Files incoming = c.incoming;
  incoming[".zorvignore"] = ignore;
  const std::string id = publish(incoming);

  auto pull = zorv::pull(repo_, "origin");
  if (c.named) {
    ASSERT_FALSE(pull);
    EXPECT_EQ(pull.error().kind(), ErrorKind::Other);
    EXPECT_NE(pull.error().message().find(fmt::format("pull refused: '{}'", c.named)),
              std::string::npos)
        << pull.error().message();
    EXPECT_EQ(files_under(dir_.path()), before);
    EXPECT_EQ(head(), std::nullopt);
    EXPECT_EQ(count_files(repo_.state_dir() / "seals"), 0u);
    return;
  }
  ASSERT_TRUE(pull) << pull.error().message();
  EXPECT_EQ(head(), id);
  // Exact equality works because the sole case that gets here, IgnoredFileIdentical, has local
  // bytes equal to the incoming ones.
  EXPECT_EQ(files_under(dir_.path()), incoming);
}

// The last case names build/out.o and not build: what would be lost is the file inside the
// directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, PullOverTest,
    ::testing::Values(
        PullOverCase{"IgnoredFileDiffers", {{"local.env", "SECRET=1\n"}},
                     {{"local.env", "SECRET=\n"}}, "local.env"},
        PullOverCase{"IgnoredFileIdentical", {{"local.env", "SECRET=\n"}},
                     {{"local.env", "SECRET=\n"}}, nullptr},
        PullOverCase{"UntrackedFileWhereDirectoryGoes", {{"conf", "mine\n"}},
                     {{"conf/app.toml", "x\n"}}, "conf"},
        PullOverCase{"UntrackedDirectoryWhereFileGoes", {{"build/out.o", "obj\n"}},
                     {{"build", "a file\n"}}, "build/out.o"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorv
