/*
 * Checks the helpers that replace, write and read files, working on real files in a temporary
 * directory. A replacement is first written to a temporary file beside its target and then renamed
 * over it, so readers meet either the old content or the new. Pending writes and batches split
 * this into a preparing step and a later publish or commit, and clean up if that step never comes.
 * Many tests list the directory at the end, because a leftover temporary file counts as a failure
 * just as wrong content does. Forked children act as rival writers, and some ownership checks run
 * only as root.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/write_batch.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using testing::TempDir;
using testing::read_text;
using testing::write_text;

// Sorted because directory_iterator gives entries in no fixed order. Every kind of entry is
// listed, so a forgotten temporary file or directory shows up in the comparison.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TempFileTest, NamesAreUniqueAndRecognised) {
  TempDir dir;
  const fs::path target = dir / "summary.json";
  // Returns an open descriptor along with the path, and the caller has to close it.
  auto a = create_temp_file(target);
  auto b = create_temp_file(target);
  ASSERT_TRUE(a && b);
  ::close(a->fd);
  ::close(b->fd);
  EXPECT_NE(a->path, b->path);
  for (const fs::path& p : {a->path, b->path}) {
    // The temporary file must share the target's directory, as a rename cannot cross file systems.
    EXPECT_EQ(p.parent_path(), dir.path());
    EXPECT_TRUE(p.string().starts_with(atomic_temp_path(target).string())) << p;
    EXPECT_TRUE(is_temp_file_name(p.filename().string())) << p;
  }
  EXPECT_TRUE(is_temp_file_name("x.tmp.123.abcd"));
  // A recognised name ends in .tmp., a decimal number, a dot and hex digits. So 12a fails as a
  // number, xyz fails as hex, and x.tmp..ab has no number at all.
  for (const char* name : {"x.tmp", "HEAD", "a.json", "x.tmp.123", "x.tmp.12a.abcd", "x.tmp.1.xyz", "x.tmp..ab"}) {
    EXPECT_FALSE(is_temp_file_name(name)) << name;
  }
}

TEST(AtomicWriteTest, CreatesAndReplacesLeavingOnlyTheTarget) {
  TempDir dir;
  const fs::path target = dir / "index.json";
  ASSERT_TRUE(atomic_write(target, "first"));
  EXPECT_EQ(read_text(target), "first");
  // The content grows from 5 bytes to 100000 and then shrinks to none, so a tail left from the old
  // content would be noticed.
  ASSERT_TRUE(atomic_write(target, std::string(100000, 'z')));
  EXPECT_EQ(read_text(target), std::string(100000, 'z'));
  ASSERT_TRUE(atomic_write(target, ""));
  EXPECT_EQ(read_text(target), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"index.json"});
}

// This target's own name resembles the start of a temporary name and must still be handled as an
// ordinary file.
TEST(AtomicWriteTest, TargetEndingInTmpIsRewrittenInPlace) {
  TempDir dir;
  write_text(dir / "x.tmp", "a much longer old content");
  ASSERT_TRUE(atomic_write(dir / "x.tmp", "new"));
  EXPECT_EQ(read_text(dir / "x.tmp"), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"x.tmp"});
}

TEST(AtomicWriteTest, RelativeTargetInCurrentDirectory) {
  TempDir dir;
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  // A bare name has an empty parent path, so the temporary file has to land in the current
  // directory. The result is kept and asserted only after the old directory is restored, because
  // the current directory belongs to the whole process.
  auto r = atomic_write("HEAD", "abc");
  fs::current_path(old);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(read_text(dir / "HEAD"), "abc");
}

TEST(AtomicWriteTest, FailedRenameGivesIoAndRemovesTheTemporaryFile) {
  TempDir dir;
  // A file cannot be renamed over a directory, so the write gets as far as its last step and then
  // fails, with a temporary file to clear away.
  fs::create_directory(dir / "target.json");
  write_text(dir / "target.json" / "inside", "x");
  auto r = atomic_write(dir / "target.json", "payload");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(fs::is_directory(dir / "target.json"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target.json"});
}

// A prepared replacement leaves the target as it was until it is
// published; one dropped unpublished leaves nothing behind.
TEST(PendingWriteTest, TakesEffectOnlyWhenPublished) {
  TempDir dir;
  const fs::path target = dir / "index.json";
  write_text(target, "old");
  {
    auto dropped = PendingWrite::prepare(target, "never");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the target and the prepared file
  }
  // Leaving the block destroyed the unpublished write, and its prepared file went with it.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"index.json"});

  auto first = PendingWrite::prepare(target, "first");
  // Two replacements of one target are pending together, so they need separate temporary files.
  // The one published last decides the content.
  auto second = PendingWrite::prepare(target, std::string(3 << 20, 's'));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(read_text(target), "old");
  ASSERT_TRUE(first->publish());
  EXPECT_EQ(read_text(target), "first");
  // The move hands over the prepared file; the emptied source must not remove it when it is
  // destroyed.
  PendingWrite moved = std::move(*second);
  ASSERT_TRUE(moved.publish());
  EXPECT_EQ(read_text(target), std::string(3 << 20, 's'));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"index.json"});
}

// A batch puts its files in place only on commit; one dropped uncommitted
// leaves nothing behind, and a failed rename keeps the files placed before
// it and removes the rest.
TEST(WriteBatchTest, CommitPlacesFilesTogetherAndLeavesNoTemporaries) {
  TempDir dir;
  write_text(dir / "a", "old");
  {
    WriteBatch dropped;
    ASSERT_TRUE(dropped.add(dir / "a", "never"));
    // Adding writes only a temporary file, so the old content stays readable until the commit.
    EXPECT_EQ(read_text(dir / "a"), "old");
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a"});

  WriteBatch batch;
  ASSERT_TRUE(batch.add(dir / "a", "new a"));
  ASSERT_TRUE(batch.add(dir / "b", std::string(1 << 20, 'b')));
  EXPECT_EQ(batch.size(), 2u);
  EXPECT_EQ(read_text(dir / "a"), "old");
  ASSERT_TRUE(batch.commit());
  EXPECT_EQ(read_text(dir / "a"), "new a");
  EXPECT_EQ(read_text(dir / "b"), std::string(1 << 20, 'b'));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b"}));

  WriteBatch failing;
  ASSERT_TRUE(failing.add(dir / "c", "c"));
  ASSERT_TRUE(failing.add(dir / "d", "d"));
  ASSERT_TRUE(failing.add(dir / "e", "e"));
  // The obstacle is made after add, so preparing succeeds and only the rename of d fails. In the
  // order c, d, e this leaves c in place, while e never appears and its temporary file is removed.
  fs::create_directory(dir / "d");
  write_text(dir / "d" / "inside", "x");
  auto committed = failing.commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().kind(), ErrorKind::Io);
  EXPECT_NE(committed.error().message().find("d"), std::string::npos);
  EXPECT_EQ(read_text(dir / "c"), "c");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// An empty directory filled by a batch appears whole at the commit, as one
// directory; one that gained an entry meanwhile still gets every file, and
// nothing of the batch is left beside it either way.
TEST(WriteBatchTest, FilledDirectoryAppearsWholeOrFileByFile) {
  TempDir dir;
  const fs::path seals = dir / "seals";
  fs::create_directory(seals);
  // Set explicitly so that the check after the commit can tell whether the directory kept its own
  // mode.
  fs::permissions(seals, fs::perms(0750));
  // Run as root, the directory belongs to someone else, who must keep it.
  const bool other_owner = ::geteuid() == 0 && ::chown(seals.c_str(), 65534, 65534) == 0;
  {
    WriteBatch batch;
    ASSERT_TRUE(batch.fill_empty_dir(seals));
    // The refusal must leave the first call's directory in force, as the files added next still go
    // into it.
    EXPECT_FALSE(batch.fill_empty_dir(seals));  // one directory a batch
    ASSERT_TRUE(batch.add(seals / "a.json", "a"));
    ASSERT_TRUE(batch.add(seals / "b.json", "b"));
    // Files outside the filled directory may belong to the same batch.
    ASSERT_TRUE(batch.add(dir / "other", "o"));
    EXPECT_TRUE(fs::is_empty(seals));
    ASSERT_TRUE(batch.commit());
  }
  EXPECT_EQ(names_in(seals), (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_EQ(read_text(seals / "b.json"), "b");
  // The mode and, further down, the owner must survive even though the directory is put in place
  // as one unit.
  EXPECT_EQ(fs::status(seals).permissions() & fs::perms::all, fs::perms(0750));
  struct stat owned {};
  ASSERT_EQ(::stat(seals.c_str(), &owned), 0);
  if (other_owner) {
    EXPECT_EQ(owned.st_uid, 65534u);
    EXPECT_EQ(owned.st_gid, 65534u);
  } else {
    EXPECT_EQ(owned.st_uid, ::geteuid());
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other", "seals"}));

  // Not empty (nor a link to an empty directory): refused, nothing made.
  fs::create_directory(dir / "empty");
  fs::create_directory_symlink(dir / "empty", dir / "link");
  WriteBatch refused;
  // The directory now holds two files, so it no longer qualifies.
  EXPECT_FALSE(refused.fill_empty_dir(seals));
  EXPECT_FALSE(refused.fill_empty_dir(dir / "link"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"empty", "link", "other", "seals"}));

  const fs::path late = dir / "empty";
  {
    WriteBatch batch;
    ASSERT_TRUE(batch.fill_empty_dir(late));
    ASSERT_TRUE(batch.add(late / "x", "x"));
    // The entry arrives after the directory was accepted as empty, so the commit has to place x
    // singly and leave the other file alone.
    write_text(late / "came-meanwhile", "m");
    ASSERT_TRUE(batch.commit());
  }
  EXPECT_EQ(names_in(late), (std::vector<std::string>{"came-meanwhile", "x"}));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"empty", "link", "other", "seals"}));

  // Dropped, or abandoned by a process that died: nothing stays.
  fs::create_directory(dir / "fresh");
  {
    WriteBatch dropped;
    ASSERT_TRUE(dropped.fill_empty_dir(dir / "fresh"));
    ASSERT_TRUE(dropped.add(dir / "fresh" / "x", "x"));
    dropped.discard();
    // After discard the batch has nothing left to place, and committing it still succeeds.
    EXPECT_TRUE(dropped.commit());
  }
  // A child that exits at once supplies the id of a process that has ended. It must be waited for,
  // because an ended child that has not been collected still holds its id.
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  // Joins the temporary prefix, the ended process's id and sixteen hex digits, giving a name such
  // as a writer that died midway would leave.
  const fs::path abandoned = atomic_temp_path(dir / "fresh").string() + std::to_string(gone) + ".0123456789abcdef";
  fs::create_directory(abandoned);
  write_text(abandoned / "x", "half");
  {
    WriteBatch batch;
    ASSERT_TRUE(batch.fill_empty_dir(dir / "fresh"));
    ASSERT_TRUE(batch.add(dir / "fresh" / "x", "whole"));
    ASSERT_TRUE(batch.commit());
  }
  EXPECT_EQ(read_text(dir / "fresh" / "x"), "whole");
  // The abandoned directory is gone too: filling the same target cleared it away.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"empty", "fresh", "link", "other", "seals"}));
}

// A rank goes in place only after every lower one has: a rename that fails
// in a rank leaves the higher ranks out.
TEST(WriteBatchTest, HigherRanksWaitForLowerOnes) {
  TempDir dir;
  fs::create_directory(dir / "objects");
  WriteBatch batch;
  // Files are added out of rank order, with rank 2 first, so the outcome depends on the ranks and
  // not on the order of calls.
  ASSERT_TRUE(batch.add(dir / "head", "h", 2));
  ASSERT_TRUE(batch.add(dir / "objects" / "o", "o", 0));
  // Sets the rank for later adds that name none: the seal gets 1, while p still takes its explicit
  // 0.
  batch.set_rank(1);
  ASSERT_TRUE(batch.add(dir / "seal", "s"));
  ASSERT_TRUE(batch.add(dir / "objects" / "p", "p", 0));
  fs::create_directory(dir / "seal");
  write_text(dir / "seal" / "inside", "x");
  auto committed = batch.commit();
  ASSERT_FALSE(committed);
  EXPECT_NE(committed.error().message().find("seal"), std::string::npos);
  // Both files of rank 0 are in place, even p, which was added after the seal that fails.
  EXPECT_EQ(names_in(dir / "objects"), (std::vector<std::string>{"o", "p"}));
  // The head has rank 2 and was never placed, and its temporary file is gone as well.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"objects", "seal"}));
}

TEST(PendingWriteTest, FailuresGiveIoAndLeaveNothingBehind) {
  TempDir dir;
  // Preparing already needs the directory for its temporary file, so the error comes here and not
  // at publish. Missing parents are not created.
  auto missing = PendingWrite::prepare(dir / "no" / "such.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);

  // The target became a directory between preparing and publishing.
  auto pending = PendingWrite::prepare(dir / "target.json", "payload");
  ASSERT_TRUE(pending);
  // With a non-empty directory in the way the rename must fail, and the prepared file has to be
  // removed on this path too.
  fs::create_directory(dir / "target.json");
  write_text(dir / "target.json" / "inside", "x");
  auto published = pending->publish();
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().kind(), ErrorKind::Io);
  EXPECT_NE(published.error().message().find("target.json"), std::string::npos);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target.json"});
}

TEST(AtomicWriteTest, MissingDirectoryGivesIo) {
  TempDir dir;
  auto r = atomic_write(dir / "no" / "such.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

// A writer process alternates two large contents while this process reads:
// every read must be one of them whole.
TEST(AtomicWriteTest, ReaderNeverSeesAMixture) {
  TempDir dir;
  const fs::path target = dir / "record.json";
  // The two contents differ in letter and in length, so a mixed or a cut-off read equals neither.
  const std::string a(3 << 20, 'a');
  const std::string b(2 << 20, 'b');
  ASSERT_TRUE(atomic_write(target, a));

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < 60; ++i) {
      // Starts with b because a is already there; even steps write b and odd ones a, so each write
      // changes the content.
      if (!atomic_write(target, i % 2 ? a : b)) _exit(1);
    }
    _exit(0);
  }
  int reads = 0;
  int status = 0;
  // Kept as a flag and checked after the loop, so a bad read does not stop the loop before the
  // child is collected.
  bool mixed = false;
  for (;;) {
    auto got = read_file(target);
    ASSERT_TRUE(got) << got.error().message();
    ++reads;
    if (*got != a && *got != b) mixed = true;
    // WNOHANG returns 0 while the child is still running and its id once it has ended, which is
    // what stops the reading.
    if (waitpid(child, &status, WNOHANG) == child) break;
  }
  EXPECT_FALSE(mixed);
  // Very few reads would mean that reading and writing hardly overlapped, and the result would
  // prove little.
  EXPECT_GT(reads, 10);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Two processes replace one target with different large contents: each
// write lands whole and no temporary file outlives its writer.
TEST(AtomicWriteTest, ConcurrentWritersOfOneTargetNeverMix) {
  TempDir dir;
  const fs::path target = dir / "record.json";
  const std::string a(3 << 20, 'a');
  const std::string b(2 << 20, 'b');
  ASSERT_TRUE(atomic_write(target, a));

  std::vector<pid_t> children;
  for (const std::string* content : {&a, &b}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0; i < 40; ++i) {
        if (!atomic_write(target, *content)) _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  bool mixed = false;
  int reads = 0;
  std::size_t running = children.size();
  while (running > 0) {
    auto got = read_file(target);
    ASSERT_TRUE(got) << got.error().message();
    ++reads;
    if (*got != a && *got != b) mixed = true;
    for (pid_t& child : children) {
      int status = 0;
      // A collected child is marked -1 and skipped from then on. Passing -1 to waitpid would mean
      // any child, so it could collect the other writer and the count would never reach zero.
      if (child > 0 && waitpid(child, &status, WNOHANG) == child) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        child = -1;
        --running;
      }
    }
  }
  EXPECT_FALSE(mixed);
  EXPECT_GT(reads, 10);
  const std::string last = read_text(target);
  // Either writer may finish last, so both contents are acceptable.
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"record.json"});
}

TEST(ReadFileTest, ReadsRegularAndSizelessFilesWhole) {
  TempDir dir;
  std::string big;
  // Since 7 is odd, the low byte runs through all 256 values, zero and line feed among them. A
  // reader that stopped at a zero byte or altered line ends would fail.
  for (int i = 0; i < 300000; ++i) big.push_back(static_cast<char>(i * 7));
  write_text(dir / "big", big);
  auto got = read_file(dir / "big");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, big);
  // The mapped buffer (large files) gives the same bytes, and its stat data.
  struct stat info {};
  // Passing true refuses symbolic links, as the link test further down shows; this file is a
  // regular one and passes.
  auto mapped = read_file_bytes(dir / "big", true, &info);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->view(), big);
  EXPECT_EQ(static_cast<std::size_t>(info.st_size), big.size());
  // Moving hands over the buffer, so the bytes must stay readable through the new owner.
  FileBytes moved = std::move(*mapped);
  EXPECT_EQ(moved.view(), big);
  EXPECT_EQ(read_file_bytes("/proc/self/status", false)->view().find("Pid:") != std::string::npos,
            true);

  // An empty file is a valid result and must not be taken for a failed read.
  write_text(dir / "empty", "");
  EXPECT_EQ(read_file(dir / "empty").value(), "");

  // /proc files report size 0 but have content.
  auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}

TEST(ReadFileTest, FailuresGiveIo) {
  TempDir dir;
  // A directory can be opened for reading on Linux but not read, so the error may come from a
  // later step than for the missing file.
  for (const fs::path& p : {dir / "missing", dir.path()}) {
    auto r = read_file(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  }
  // Neither byte can occur in UTF-8. The text reader checks the encoding, while read_file returned
  // arbitrary bytes unchanged above.
  write_text(dir / "bad", "\xff\xfe");
  auto t = read_text_file(dir / "bad");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind(), ErrorKind::Io);
}

TEST(ReadFileTest, RegularFileReadRefusesLinksAndFifosWithoutBlocking) {
  TempDir dir;
  write_text(dir / "file", "content");
  fs::create_symlink(dir / "file", dir / "link");
  // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
  // here, so a plain open would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_regular_file(dir / "file").value(), "content");
  // Also when the target is large enough to be mapped.
  write_text(dir / "big", std::string(300000, 'x'));
  fs::create_symlink(dir / "big", dir / "big-link");
  // With false the same link is followed, so the refusals below come from the flag and not from
  // the file.
  EXPECT_EQ(read_file_bytes(dir / "big-link", false)->view().size(), 300000u);
  for (const char* name : {"link", "fifo", "big-link"}) {
    auto r = read_regular_file(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    auto bytes = read_file_bytes(dir / name, true);
    ASSERT_FALSE(bytes) << name;
    // Both ways of reading must give the same wording for the same refusal.
    EXPECT_EQ(bytes.error().message(), r.error().message());
    // What was refused is named, not the system's "Too many levels of symbolic links".
    const bool link = std::string_view(name).ends_with("link");
    EXPECT_TRUE(zorv::testing::contains(r.error().message(), link ? "is a symbolic link, which is not followed here"
                                                   : "is not a regular file"))
        << r.error().message();
  }
  EXPECT_FALSE(read_regular_file(dir.path()));
}

TEST(WriteFileTest, WritesInPlaceWithCreationMode) {
  TempDir dir;
  // Fixed so that the modes checked below do not depend on the environment. Mask 022 takes nothing
  // from 0600, and the file written without a mode ends up as 0644.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(write_file(dir / "key", "secret", 0600));
  ASSERT_TRUE(write_file(dir / "cfg", "x"));
  ::umask(old);
  EXPECT_EQ(fs::status(dir / "key").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir / "cfg").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The shorter content must replace the longer one whole, with nothing of "secret" left after the
  // first letter.
  ASSERT_TRUE(write_file(dir / "key", "s"));
  EXPECT_EQ(read_text(dir / "key"), "s");
}

// A rewrite changes what an in-place write would have changed: the final
// target of a chain of links (relative ones resolved from their own
// directory), keeping its mode and owner, and never the links themselves.
TEST(AtomicRewriteTest, FollowsLinksAndKeepsModeAndOwner) {
  TempDir dir;
  fs::create_directory(dir / "shared");
  const fs::path target = dir / "shared" / "settings.json";
  write_text(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // Giving a file to another user needs root, so ownership is checked only then.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  }
  fs::create_symlink("shared/settings.json", dir / "middle");
  fs::create_directory(dir / "state");
  // The link is read from its own directory: ../middle leads from state to middle, and that one's
  // shared/settings.json leads on from the directory holding middle.
  fs::create_symlink("../middle", dir / "state" / "settings.json");

  ASSERT_TRUE(atomic_rewrite(dir / "state" / "settings.json", "new"));
  // Renaming onto the given path would have put a regular file in the link's place.
  EXPECT_TRUE(fs::is_symlink(dir / "state" / "settings.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "middle"));
  EXPECT_EQ(read_text(target), "new");
  struct stat st {};
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  // The mask strips the file type and keeps the permission and special bits, so 0640 must match
  // exactly.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  // The temporary file belongs beside the final target, and none is left there.
  EXPECT_EQ(names_in(dir / "shared"), std::vector<std::string>{"settings.json"});

  // Owner-only stays owner-only; a missing file is created as usual.
  write_text(dir / "config.toml", "[auto]\n");
  ASSERT_EQ(::chmod((dir / "config.toml").c_str(), 0600), 0);
  ASSERT_TRUE(atomic_rewrite(dir / "config.toml", "[auto]\nwebhook_url = \"x\"\n"));
  EXPECT_EQ(fs::status(dir / "config.toml").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const mode_t old = ::umask(022);
  // There is no old mode to keep for a missing file, so the process mask decides and 022 gives
  // 0644.
  ASSERT_TRUE(atomic_rewrite(dir / "fresh.toml", "x"));
  ::umask(old);
  EXPECT_EQ(fs::status(dir / "fresh.toml").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // A dangling link gets its target created; a loop of links is an error.
  fs::create_symlink("made.json", dir / "dangling");
  ASSERT_TRUE(atomic_rewrite(dir / "dangling", "made"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(read_text(dir / "made.json"), "made");
  // Each link names the other, so following them never reaches a file; the call must give up with
  // an error instead of going round for ever.
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  auto r = atomic_rewrite(dir / "loop-a", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

TEST(PathExistsTest, MetadataReadableCountsAsPresent) {
  TempDir dir;
  ASSERT_TRUE(create_dirs(dir / "a" / "b"));
  EXPECT_TRUE(path_exists(dir / "a" / "b"));
  EXPECT_FALSE(path_exists(dir / "nope"));
  // The check follows the link, so one that leads nowhere counts as absent although the link
  // itself exists.
  fs::create_symlink(dir / "nope", dir / "dangling");
  EXPECT_FALSE(path_exists(dir / "dangling"));
  write_text(dir / "file", "x");
  // A regular file stands where a parent directory is needed, so no directory can be made below
  // it.
  auto r = create_dirs(dir / "file" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

TEST(FsUtil, ForEachRegularFileSkipsLinks) {
  TempDir dir;
  write_text(dir / "a", "1");
  std::filesystem::create_directories(dir / "d" / "e");
  write_text(dir / "d" / "e" / "b", "22");
  std::filesystem::create_symlink(dir / "a", dir / "link");
  // Following this link would report the nested file a second time, as dlink/e/b.
  std::filesystem::create_directory_symlink(dir / "d", dir / "dlink");
  std::vector<std::string> names;
  for_each_regular_file(dir.path(), [&](const std::filesystem::directory_entry& e) {
    // Made relative so that the expected names do not depend on where the temporary directory
    // lies.
    names.push_back(e.path().lexically_relative(dir.path()).string());
  });
  // The order of the visit is not relied on, only the set of files; the directories d and d/e are
  // not reported.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "d/e/b"}));
}

}  // namespace
}  // namespace zorv
