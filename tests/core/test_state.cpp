/*
 * Builds small directory trees and checks what compute_state reports for them against an index
 * held in memory. The tests drive the two sides separately, files on disk and entries in the
 * index, so that each kind of change comes from a chosen disagreement between them. The results
 * are then compared as status and path lines, as the brief text, as JSON or field by field. Two
 * free functions support the harder cases: one repeats the scan in a child process with fewer
 * rights, the other recomputes the expected state with a plain sequential walk.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/store/hash.hpp"
#include "core/store/ignore.hpp"
#include "core/store/index.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/records/state.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// "status path" per change, for compact comparisons.
std::vector<std::string> summary(const WorkingState& s) {
  std::vector<std::string> out;
  for (const FileState& c : s.changes) out.push_back(std::string(json_text(c.status)) + " " + c.path);
  return out;
}

// put changes only the disk and track only the index. A file that is put but not tracked is new,
// one tracked but not put is deleted, and one given different content by each is modified. state()
// scans afresh from the current members, so a test may edit files, index or rules between calls.
class StateTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }
  void put(const std::string& rel, std::string_view content) { write_text(root() / rel, content); }
  // Records `content` as the tracked state of `rel`.
  void track(const std::string& rel, std::string_view content) {
    index_.upsert(rel, hash_bytes(content), content.size());
  }
  // Writes the file and tracks it as it is.
  void put_tracked(const std::string& rel, std::string_view content) {
    put(rel, content);
    track(rel, content);
  }
  WorkingState state() const { return compute_state(root(), index_, rules_); }

  TempDir dir_;
  Index index_;
  IgnoreRules rules_ = IgnoreRules::defaults();
};

TEST_F(StateTest, NewFilesInPathOrderWithHashes) {
  // Created in reverse order, so the sorted result cannot come from the order of creation.
  put("b.txt", "bee");
  put("a.txt", "ay");
  WorkingState s = state();
  ASSERT_EQ(s.changes.size(), 2u);
  EXPECT_EQ(s.changes[0], (FileState{"a.txt", FileStatus::New, hash_bytes("ay")}));
  EXPECT_EQ(s.changes[1], (FileState{"b.txt", FileStatus::New, hash_bytes("bee")}));
  // The count is that of index entries, not of files found, so two new files leave it at 0.
  EXPECT_EQ(s.tracked_count, 0u);
  EXPECT_EQ(s.brief(), "tracked:0 changes:2-new");
}

TEST_F(StateTest, ContentDecidesNotSizeOrTime) {
  put_tracked("same.txt", "unchanged");
  put_tracked("touched.txt", "touched");
  put_tracked("resized.txt", "abc");
  put_tracked("samesize.txt", "abc");
  EXPECT_EQ(state().brief(), "clean");

  // Rewrite with identical bytes and a new time: still no change.
  put("touched.txt", "touched");
  // The first entry is the access time, set to now. The second is the modification time, set to
  // 1000000 seconds after the epoch, in January 1970.
  struct timespec times[2] = {{0, UTIME_NOW}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "touched.txt").c_str(), times, 0), 0);
  // "abd" is as long as the tracked "abc", so a comparison of sizes alone would miss this change.
  put("samesize.txt", "abd");
  put("resized.txt", "abcdef");
  WorkingState s = state();
  EXPECT_EQ(summary(s), (std::vector<std::string>{"modified resized.txt", "modified samesize.txt"}));
  EXPECT_EQ(s.changes[1].hash, hash_bytes("abd"));
}

TEST_F(StateTest, MixedChangesSortedByBytesAndBrief) {
  for (const char* p : {"t1", "t2", "t3", "t4", "t5", "t6", "dir/a", "dir0"}) put_tracked(p, p);
  track("gone.txt", "was here");
  track("B", "old");
  put("B", "new upper");
  put("dir/b", "new");
  track("a", "old");
  put("a", "new lower");
  WorkingState s = state();
  // The eight files of the loop plus gone.txt, B and a. A deleted file still counts as tracked,
  // while the new dir/b does not.
  EXPECT_EQ(s.tracked_count, 11u);
  // Byte order puts upper case first: "B" (0x42) comes before "a" (0x61).
  EXPECT_EQ(summary(s),
            (std::vector<std::string>{"modified B", "modified a", "new dir/b", "deleted gone.txt"}));
  EXPECT_EQ(s.brief(), "tracked:11 changes:1-new,2-modified,1-deleted");

  // dir/x sorts before dir0 because "/" is below "0".
  put("dir/x", "x");
  put("dir0x", "y");
  auto paths = summary(state());
  EXPECT_LT(std::find(paths.begin(), paths.end(), "new dir/x"), std::find(paths.begin(), paths.end(), "new dir0x"));
}

TEST_F(StateTest, BriefListsOnlyNonZeroCounts) {
  WorkingState s;
  s.tracked_count = 3;
  s.changes = {{"x", FileStatus::Deleted, std::nullopt}};
  EXPECT_EQ(s.brief(), "tracked:3 changes:1-deleted");
  // Appended after the deletion but printed before it: brief() orders its counts by status, not by
  // position in the list.
  s.changes.push_back({"y", FileStatus::Modified, "h"});
  EXPECT_EQ(s.brief(), "tracked:3 changes:1-modified,1-deleted");
  EXPECT_EQ(WorkingState{}.brief(), "clean");
}

TEST_F(StateTest, LinksAndDirectoriesAreNeverFiles) {
  put_tracked("file_then_link", "x");
  put_tracked("file_then_dir", "y");
  put("outside/real.txt", "real");
  // Hides the directory the links point to, so anything reported from it could only have been
  // reached through a link.
  rules_.names.push_back("outside");
  track("outside/real.txt", "real");  // hidden by the new rule below

  fs::remove(root() / "file_then_link");
  fs::create_symlink(root() / "outside/real.txt", root() / "file_then_link");
  fs::remove(root() / "file_then_dir");
  fs::create_directory(root() / "file_then_dir");
  // A link to a directory is not entered, a link to a file is not read.
  fs::create_directory_symlink(root() / "outside", root() / "dirlink");
  fs::create_symlink(root() / "outside/real.txt", root() / "filelink");
  fs::create_directory(root() / "empty");

  // The two replaced files are deleted because their paths no longer hold regular files. dirlink,
  // filelink and the empty directory add nothing, not even as new entries.
  EXPECT_EQ(summary(state()), (std::vector<std::string>{"deleted file_then_dir", "deleted file_then_link",
                                                        "deleted outside/real.txt"}));
}

TEST_F(StateTest, SpecialFilesProduceNothingAndDoNotBlock) {
  put_tracked("pipe", "was a file");
  fs::remove(root() / "pipe");
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so a scan that
  // opened it like a file would hang the test.
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((root() / "other_pipe").c_str(), 0644), 0);
  EXPECT_EQ(summary(state()), (std::vector<std::string>{"deleted pipe"}));
}

TEST_F(StateTest, IgnoreNamesPruneAndPatternsSeeBaseNamesOnly) {
  put("node_modules/pkg/index.js", "js");
  put("src/target", "a file named like an ignored directory");
  put(".zorv/objects/ab", "store");
  put("logs/app.log", "log");
  put("logs/app.txt", "txt");
  put("x.log/inner.txt", "inside a directory named x.log");
  put("keep.log.bak", "bak");
  // Parsed rules take the place of the defaults, which is why node_modules and src/target show up
  // below. The .zorv directory stays hidden under either set.
  rules_ = IgnoreRules::parse("*.log\nlogs*\n");  // logs* must not hide the directory logs
  EXPECT_EQ(summary(state()), (std::vector<std::string>{"new keep.log.bak", "new logs/app.txt",
                                                        "new node_modules/pkg/index.js", "new src/target",
                                                        "new x.log/inner.txt"}));

  // With the defaults back, src/target disappears although it is a regular file: an ignored name
  // applies to files as well as directories. logs/app.log returns, as the *.log pattern is gone.
  rules_ = IgnoreRules::defaults();
  EXPECT_EQ(summary(state()), (std::vector<std::string>{"new keep.log.bak", "new logs/app.log", "new logs/app.txt",
                                                        "new x.log/inner.txt"}));
}

TEST_F(StateTest, NewlyIgnoredDirectoryReportsItsFilesDeleted) {
  put_tracked("build/out.o", "obj");
  put_tracked("src/main.c", "int main;");
  EXPECT_EQ(state().brief(), "clean");
  // build/out.o is still on disk and in the index. Only the rules change, and a tracked path the
  // walk no longer reaches counts as deleted.
  rules_ = IgnoreRules::parse("build/\n");
  EXPECT_EQ(summary(state()), (std::vector<std::string>{"deleted build/out.o"}));
}

TEST(StateRoot, RootNamedLikeAnIgnoredDirectoryIsStillWalked) {
  TempDir dir;
  // The root's own name is one the default rules ignore. Matching must start with the entries
  // below it, or the whole tree would be skipped and src/lib.rs reported deleted.
  const fs::path root = dir.path() / "target";
  write_text(root / "src/lib.rs", "fn f() {}");
  write_text(root / "target/debug/out", "build output");
  Index index;
  index.upsert("src/lib.rs", hash_bytes("fn f() {}"), 9);
  WorkingState s = compute_state(root, index, IgnoreRules::defaults());
  EXPECT_EQ(s.brief(), "clean");  // target/ below the root stays ignored
}

TEST_F(StateTest, JsonFormsKeepKeysAndNullHash) {
  put_tracked("kept", "k");
  track("gone", "g");
  put("new", "n");
  // The text is compared whole, so the order of the keys matters too. A deletion has no content to
  // hash and must give null rather than leave the key out. The count of 2 covers kept and gone.
  const std::string expected = std::string(R"({"changes":[{"path":"gone","status":"deleted","hash":null},)") +
                               R"({"path":"new","status":"new","hash":")" + hash_bytes("n") +
                               R"("}],"tracked_count":2})";
  EXPECT_EQ(json::dump_compact(to_json(state())), expected);
  EXPECT_EQ(json::dump_pretty(to_json(WorkingState{})), "{\n  \"changes\": [],\n  \"tracked_count\": 0\n}");
  for (FileStatus st : {FileStatus::New, FileStatus::Modified, FileStatus::Deleted}) {
    EXPECT_EQ(file_status_from_text(json_text(st)), st);
  }
  EXPECT_EQ(display_name(FileStatus::Modified), "Modified");
  // Parsing is case-sensitive and takes the JSON text, not the capitalised display name.
  EXPECT_FALSE(file_status_from_text("New").has_value());
}

// Runs compute_state in a child without root's permission override (as
// nobody when running as root) and returns its compact JSON.
std::string state_json_unprivileged(const fs::path& root, const Index& index, const IgnoreRules& rules) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Root can read files whatever their permission bits say, so the locked entries would not be
    // locked for it.
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("nobody");
      const uid_t uid = pw ? pw->pw_uid : 65534;
      const gid_t gid = pw ? pw->pw_gid : 65534;
      // Groups go first: once setuid has given up root, the process may no longer change its
      // groups. If a step fails, the child exits with a nonzero code instead of scanning with too
      // many rights.
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    }
    const std::string out = json::dump_compact(to_json(compute_state(root, index, rules)));
    std::size_t off = 0;
    // A write to a pipe may take only part of the data, so the loop goes on from the offset
    // reached.
    while (off < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) ::_exit(3);
      off += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own write end, otherwise read would never see the end of the data.
  // It drains the pipe before waiting, since a child with more output than the pipe holds would
  // block in write and never exit.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // This text can never equal the expected JSON, so a failed child shows up as a failed
  // comparison.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

TEST_F(StateTest, UnreadableEntriesAreNeitherModifiedNorDeleted) {
  // The child may run as another user, who needs read and search rights on the root to list it at
  // all.
  fs::permissions(root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  put_tracked("open.txt", "visible");
  put_tracked("secret.txt", "tracked then locked");
  put("secret_new.txt", "never tracked");
  put_tracked("locked/inner.txt", "in a directory nobody can list");
  put("locked/untracked.txt", "untracked");
  // Covers a tracked file, an untracked file and a whole directory. The scan can neither hash nor
  // list them, and must not take that for a change or a deletion.
  for (const char* p : {"secret.txt", "secret_new.txt", "locked"}) fs::permissions(root() / p, fs::perms::none);
  put("open.txt", "visible and changed");

  // The edit of open.txt shows that the scan still reports what it can read. The count of 3
  // includes secret.txt and locked/inner.txt, which stay tracked.
  const std::string expected = std::string(R"({"changes":[{"path":"open.txt","status":"modified","hash":")") +
                               hash_bytes("visible and changed") + R"("}],"tracked_count":3})";
  EXPECT_EQ(state_json_unprivileged(root(), index_, rules_), expected);
  // Gives the owner access again, so the directory can be emptied and removed.
  fs::permissions(root() / "locked", fs::perms::owner_all);
}

// Reference result computed one file at a time with std::filesystem.
WorkingState reference_state(const fs::path& root, const Index& index) {
  WorkingState s;
  s.tracked_count = index.entries.size();
  std::set<std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so links have to be ruled out first. No ignore rules are
    // applied here, so the result is comparable only for trees without ignored names.
    if (e.is_symlink() || !e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), root).generic_string();
    seen.insert(rel);
    const std::string h = hash_bytes(zorv::testing::read_text(e.path()));
    auto it = index.entries.find(rel);
    if (it == index.entries.end()) {
      s.changes.push_back({rel, FileStatus::New, h});
    } else if (it->second.hash != h) {
      s.changes.push_back({rel, FileStatus::Modified, h});
    }
  }
  for (const auto& [p, e] : index.entries) {
    if (!seen.contains(p)) s.changes.push_back({p, FileStatus::Deleted, std::nullopt});
  }
  // Directory iteration has no fixed order and the deletions were appended last, so the list is
  // sorted by path to match the scan's.
  std::sort(s.changes.begin(), s.changes.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return s;
}

TEST_F(StateTest, ParallelHashingMatchesOneByOne) {
  for (int k = 0; k < 400; ++k) {
    const std::string rel = "d" + std::to_string(k % 7) + "/e" + std::to_string(k % 13) + "/f" + std::to_string(k);
    // Lengths vary from 0 to just under 5000 bytes: k = 136 gives 5032 % 5000 = 32. Appending k
    // below keeps even the file for k = 0 from being empty.
    const std::string content(static_cast<std::size_t>(k * 37 % 5000), static_cast<char>('a' + k % 26));
    put(rel, content + std::to_string(k));
    if (k % 3 == 0) track(rel, content + std::to_string(k));  // unchanged
    if (k % 3 == 1) track(rel, "stale");                       // modified
  }
  for (int k = 0; k < 20; ++k) track("removed/" + std::to_string(k), "x");
  const WorkingState expected = reference_state(root(), index_);
  // Of the 400 files, the 134 with k % 3 == 0 are unchanged. That leaves 133 modified, 133 new and
  // the 20 deletions, 286 in all.
  ASSERT_EQ(expected.changes.size(), 400u - 134u + 20u);
  EXPECT_EQ(state(), expected);
  // Scans the same tree again, as the result must not vary from one run to the next.
  EXPECT_EQ(state(), expected);
}

}  // namespace
}  // namespace zorv
