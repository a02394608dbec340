#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/store/stat_cache.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::read_text;
using zorv::testing::RepoTest;
using zorv::testing::TempDir;
using zorv::testing::write_text;

using Files = std::map<std::string, std::string>;

class RepoRestoreTest : public RepoTest {
 protected:
  Index stored_index(const Files& files) {
    Index index;
    for (const auto& [path, bytes] : files) {
      index.upsert(path, *repo_.objects().store(bytes), bytes.size());
    }
    return index;
  }

  // A seal of the files' tree (nothing written to the working tree).
  std::string make_seal(const Files& files, std::optional<std::string> spec = std::nullopt) {
    const std::string tree = *repo_.objects().store(tree_json(stored_index(files)));
    Seal seal = Seal::create(std::nullopt, tree, AgentIdentity{"agent-1", AgentType::Agent}, spec,
                             TaskStatus::InProgress, {}, {}, "s", {}, std::nullopt);
    seal.secure(nullptr);
    EXPECT_TRUE(Repository::save_seal(repo_.state_dir(), seal));
    return seal.id;
  }

  // Every regular file of the working tree outside .zorv.
  Files working_tree() {
    Files out;
    for (auto it = fs::recursive_directory_iterator(dir_.path()); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->path().filename() == ".zorv") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) {
        out[it->path().lexically_relative(dir_.path()).generic_string()] = read_text(it->path());
      }
    }
    return out;
  }
};

TEST_F(RepoRestoreTest, RoundTripBetweenTwoTrees) {
  const Files first = {{"a.txt", "one\n"}, {"dir/b.txt", "bee\n"}, {"dir/sub/c.txt", "sea\n"}};
  const Files second = {{"a.txt", "ONE\n"}, {"gone/x/y.txt", "why\n"}, {"new.txt", "new\n"}};
  const std::string s1 = make_seal(first, "spec-1");
  const std::string s2 = make_seal(second);

  auto r2 = zorv::restore(repo_, s2);
  ASSERT_TRUE(r2) << r2.error().message();
  EXPECT_EQ(r2->created, (std::vector<std::string>{"a.txt", "gone/x/y.txt", "new.txt"}));
  EXPECT_EQ(working_tree(), second);
  EXPECT_FALSE(fs::exists(dir_ / ".zorv/workspaces/main/heads/spec-1"));

  write_text(dir_ / "new.txt", "edited but untracked in target\n");
  write_text(dir_ / "untracked.txt", "keep\n");
  auto r1 = zorv::restore(repo_, s1);
  ASSERT_TRUE(r1) << r1.error().message();
  EXPECT_EQ(r1->seal_id, s1);
  EXPECT_EQ(r1->created, (std::vector<std::string>{"dir/b.txt", "dir/sub/c.txt"}));
  EXPECT_EQ(r1->modified, (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(r1->deleted, (std::vector<std::string>{"gone/x/y.txt", "new.txt"}));
  EXPECT_EQ(r1->total_files, 3u);

  Files expected = first;
  expected["untracked.txt"] = "keep\n";
  EXPECT_EQ(working_tree(), expected);
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
  EXPECT_TRUE(fs::is_directory(dir_.path()));
  EXPECT_EQ(*repo_.load_index(), stored_index(first));
  EXPECT_EQ(read_text(repo_.workspace_dir() / "HEAD"), s1);
  EXPECT_EQ(read_text(repo_.workspace_dir() / "heads/spec-1"), s1);

  EXPECT_EQ(json::dump_compact(to_json(*r1)),
            "{\"seal_id\":\"" + s1 +
                "\",\"created\":[\"dir/b.txt\",\"dir/sub/c.txt\"],\"modified\":[\"a.txt\"],"
                "\"deleted\":[\"gone/x/y.txt\",\"new.txt\"],\"total_files\":3}");

  // Again on the clean tree: nothing listed.
  auto again = zorv::restore(repo_, s1);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->created.empty() && again->modified.empty() && again->deleted.empty());
  EXPECT_EQ(again->total_files, 3u);
}

// Restore takes a file's hash from the stat cache only where the cache can
// vouch for it: a file whose content changed behind the same size and
// modification time is restored, both after a settled scan and right after
// the scan that recorded it, in the same clock tick or not.
TEST_F(RepoRestoreTest, ContentChangedBehindSameSizeAndTimeIsRestored) {
  const Files files = {{"a.txt", "one\n"}, {"dir/b.txt", "two\n"}, {"dir/c.txt", "sea\n"}};
  const std::string id = make_seal(files);
  ASSERT_TRUE(zorv::restore(repo_, id));
  const fs::path b = dir_ / "dir/b.txt";

  // Swaps b's content for other bytes of the same size and puts its times back.
  const auto change_behind_stat = [&](std::string_view bytes) {
    struct stat before {};
    ASSERT_EQ(::lstat(b.c_str(), &before), 0);
    write_text(b, bytes);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    struct stat after {};
    ASSERT_EQ(::lstat(b.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(nanoseconds(after.st_mtim), nanoseconds(before.st_mtim));
  };
  const auto restored_only_b = [&] {
    auto r = zorv::restore(repo_, id);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->modified, (std::vector<std::string>{"dir/b.txt"}));
    EXPECT_TRUE(r->created.empty() && r->deleted.empty());
    EXPECT_EQ(working_tree(), files);
  };

  // A settled cache: the scan runs once the clock has passed the files' times.
  struct stat newest {};
  ASSERT_EQ(::lstat(b.c_str(), &newest), 0);
  while (file_clock_now_ns() <= nanoseconds(newest.st_ctim) + 1) std::this_thread::yield();
  ASSERT_TRUE(repo_.state());
  change_behind_stat("TWO\n");
  restored_only_b();

  // The scan right after the write, the change right after the scan.
  ASSERT_TRUE(repo_.state());
  change_behind_stat("tw0\n");
  restored_only_b();
}

// What identifies one file's content on disk: replacing or rewriting it
// moves at least one of these.
struct FileMark {
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileMark&) const = default;
};

FileMark mark_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_ino, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// Restoring the seal the tree already holds touches no file: not the
// working files, nor the index, HEAD or spec head, which already hold what
// would be written; the result is the same as ever.
TEST_F(RepoRestoreTest, NothingDiffersWritesNothing) {
  Files files;
  for (int i = 0; i < 48; ++i) files[fmt::format("d{}/sub{}/f{}.txt", i % 6, i % 4, i)] = fmt::format("f {}\n", i);
  const std::string id = make_seal(files, "spec-1");
  ASSERT_TRUE(zorv::restore(repo_, id));
  // Once settled, so the stat cache vouches for every file.
  struct stat newest {};
  ASSERT_EQ(::lstat((dir_ / files.rbegin()->first).c_str(), &newest), 0);
  while (file_clock_now_ns() <= nanoseconds(newest.st_ctim) + 1) std::this_thread::yield();
  ASSERT_TRUE(repo_.state());

  const fs::path ws = repo_.workspace_dir();
  std::vector<fs::path> watched = {ws / "index.json", ws / "HEAD", ws / "heads/spec-1", dir_.path()};
  for (const auto& [path, bytes] : files) watched.push_back(dir_ / path);
  for (int d = 0; d < 6; ++d) watched.push_back(dir_ / fmt::format("d{}", d));
  std::vector<FileMark> before;
  for (const fs::path& p : watched) before.push_back(mark_of(p));
  const std::string index_text = read_text(ws / "index.json");

  auto r = zorv::restore(repo_, id);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(json::dump_compact(to_json(*r)),
            "{\"seal_id\":\"" + id + "\",\"created\":[],\"modified\":[],\"deleted\":[],\"total_files\":48}");
  for (std::size_t k = 0; k < watched.size(); ++k) {
    EXPECT_EQ(mark_of(watched[k]), before[k]) << watched[k];
  }
  EXPECT_EQ(read_text(ws / "index.json"), index_text);
  EXPECT_EQ(read_text(ws / "HEAD"), id);
  EXPECT_FALSE(fs::exists(repo_.state_dir() / "restore-tmp"));
  EXPECT_EQ(working_tree(), files);
}

// A head file that holds the right id in another spelling is written out
// as restore writes it: only the exact bytes are left alone. An index is
// read for its entries, so one holding the tree's entries stays as it is.
TEST_F(RepoRestoreTest, HeadFilesInAnotherSpellingAreRewritten) {
  const Files files = {{"a.txt", "one\n"}, {"dir/b.txt", "two\n"}};
  const std::string id = make_seal(files, "spec-1");
  ASSERT_TRUE(zorv::restore(repo_, id));
  const fs::path ws = repo_.workspace_dir();
  const std::string index_text = read_text(ws / "index.json");
  const Index index = *repo_.load_index();
  const std::vector<std::pair<fs::path, std::string>> respelled = {
      {ws / "HEAD", id + "\n"},
      {ws / "heads/spec-1", " " + id + "\n"},
  };
  for (const auto& [file, text] : respelled) {
    ASSERT_NE(text, read_text(file));
    write_text(file, text);
    ASSERT_EQ(*repo_.load_index(), index);
    auto r = zorv::restore(repo_, id);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->created.empty() && r->modified.empty() && r->deleted.empty());
    EXPECT_EQ(read_text(ws / "index.json"), index_text) << file;
    EXPECT_EQ(read_text(ws / "HEAD"), id) << file;
    EXPECT_EQ(read_text(ws / "heads/spec-1"), id) << file;
  }
  const std::string compact = json::dump_compact(to_json(index));
  write_text(ws / "index.json", compact);
  ASSERT_TRUE(zorv::restore(repo_, id));
  EXPECT_EQ(read_text(ws / "index.json"), compact);
  EXPECT_EQ(*repo_.load_index(), index);
}

// Only the changed files are written, and a tracked directory where the
// target holds a file, or a tracked file where it needs a directory, is
// replaced: its files are listed as deleted and the new file as created.
TEST_F(RepoRestoreTest, WritesOnlyWhatDiffersAndReplacesWhatIsInTheWay) {
  Files from;
  for (int i = 0; i < 20; ++i) from[fmt::format("keep/f{}.txt", i)] = fmt::format("k {}\n", i);
  from["x/inner.txt"] = "dir in the way\n";
  from["x/deeper/more.txt"] = "more\n";
  from["y"] = "file in the way\n";
  Files target = from;
  target.erase("x/inner.txt");
  target.erase("x/deeper/more.txt");
  target.erase("y");
  target["x"] = "now a file\n";
  target["y/z.txt"] = "now below a directory\n";
  const std::string from_id = make_seal(from);
  const std::string target_id = make_seal(target);
  ASSERT_TRUE(zorv::restore(repo_, from_id));
  write_text(dir_ / "keep/f7.txt", "edited\n");
  write_text(dir_ / "keep/f15.txt", "edited too\n");
  ASSERT_TRUE(repo_.state());
  const FileMark untouched = mark_of(dir_ / "keep/f8.txt");

  auto r = zorv::restore(repo_, target_id);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->created, (std::vector<std::string>{"x", "y/z.txt"}));
  EXPECT_EQ(r->modified, (std::vector<std::string>{"keep/f15.txt", "keep/f7.txt"}));
  EXPECT_EQ(r->deleted, (std::vector<std::string>{"x/deeper/more.txt", "x/inner.txt", "y"}));
  EXPECT_EQ(working_tree(), target);
  EXPECT_EQ(mark_of(dir_ / "keep/f8.txt"), untouched);
  EXPECT_EQ(*repo_.load_index(), stored_index(target));
  EXPECT_EQ(read_text(repo_.workspace_dir() / "HEAD"), target_id);
}

// The work tree is checked against a seal's tree while the seal is still
// being read; a seal that then fails to parse refuses the restore before
// anything is written, however sound its tree.
TEST_F(RepoRestoreTest, SealThatDoesNotParseWritesNothing) {
  const std::string first = make_seal({{"a.txt", "one\n"}});
  ASSERT_TRUE(zorv::restore(repo_, first));
  const std::string id = make_seal({{"a.txt", "changed\n"}, {"b.txt", "new\n"}});
  const fs::path file = repo_.state_dir() / "seals" / (id + ".json");
  const std::string text = read_text(file);
  const std::string status = "\"in-progress\"";
  const auto cut = text.find(status);
  ASSERT_NE(cut, std::string::npos);
  write_text(file, text.substr(0, cut) + "\"bogus\"" + text.substr(cut + status.size()));

  auto r = zorv::restore(repo_, id);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Json)) << r.error().message();
  EXPECT_EQ(working_tree(), (Files{{"a.txt", "one\n"}}));
  EXPECT_EQ(read_text(repo_.workspace_dir() / "HEAD"), first);
}

TEST_F(RepoRestoreTest, RefusesPathsLeavingTheProject) {
  TempDir outside;
  for (const std::string bad : {"../zorv-escape", "/etc/zorv-escape", "a/../../zorv-escape",
                                ".zorv/keys/.master", "./.zorv/HEAD",
                                // A file system that folds case takes these
                                // for git's and zorv's own files.
                                ".GIT/config", "sub/.Git/hooks/post-checkout", ".ZORV/keys/.master",
                                "ws/.ZORV-Workspace"}) {
    const std::string id = make_seal({{"!first.txt", "ok\n"}, {bad, "evil\n"}});
    auto r = zorv::restore(repo_, id);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(ErrorKind::PathTraversal)) << r.error().message();
    EXPECT_FALSE(fs::exists(dir_ / "!first.txt")) << bad;  // nothing written before the check
    EXPECT_EQ(read_text(repo_.workspace_dir() / "HEAD"), "");
  }
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "zorv-escape"));

  fs::create_symlink(outside.path(), dir_ / "link");
  auto r = zorv::restore(repo_, make_seal({{"link/x", "evil\n"}}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::PathTraversal)) << r.error().message();
  fs::create_directories(dir_ / "real");
  fs::create_symlink(outside.path(), dir_ / "real/deeper");
  r = zorv::restore(repo_, make_seal({{"real/deeper/sub/x", "evil\n"}}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::PathTraversal)) << r.error().message();
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(RepoRestoreTest, InterruptedRestoreCompletesOnRerun) {
  Files from;
  Files target;
  for (int i = 0; i < 300; ++i) {
    from[fmt::format("d{}/shared{}.txt", i % 7, i)] = fmt::format("old {}\n", i);
    from[fmt::format("d{}/only-old{}.txt", i % 7, i)] = "gone\n";
    target[fmt::format("d{}/shared{}.txt", i % 7, i)] = fmt::format("new {}\n", i);
    target[fmt::format("e{}/only-new{}.txt", i % 5, i)] = fmt::format("fresh {}\n", i);
  }
  const std::string from_id = make_seal(from);
  const std::string target_id = make_seal(target);
  ASSERT_TRUE(zorv::restore(repo_, from_id));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(zorv::restore(repo_, target_id) ? 0 : 1);
  // Kill as soon as the first written file shows up.
  const fs::path first_written = dir_ / target.begin()->first;
  int status = 0;
  bool exited = false;
  while (!fs::exists(first_written) || read_text(first_written) != target.begin()->second) {
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
  }
  if (!exited) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }

  EXPECT_EQ(read_text(repo_.workspace_dir() / "HEAD"), WIFEXITED(status) && WEXITSTATUS(status) == 0 ? target_id : from_id);
  auto rerun = zorv::restore(repo_, target_id);
  ASSERT_TRUE(rerun) << rerun.error().message();
  EXPECT_EQ(working_tree(), target);
  EXPECT_EQ(*repo_.load_index(), stored_index(target));
  EXPECT_EQ(read_text(repo_.workspace_dir() / "HEAD"), target_id);
  EXPECT_FALSE(fs::exists(dir_ / "d0/only-old0.txt"));
}

}  // namespace
}  // namespace zorv
