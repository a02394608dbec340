// The pending-escalation file under the repository lock, and the checked
// write of a chosen version into the project.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/lock.hpp"
#include "core/repo/pending.hpp"
#include "support/escalations.hpp"
#include "support/lock_probe.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::escalation_of;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The paths of the stored escalations, in file order.
std::vector<std::string> pending_paths(const fs::path& zorv_dir) {
  auto list = load_pending_escalations(zorv_dir);
  // A failed load is recorded here and the function still returns an empty list, so the caller's
  // comparison fails as well instead of reading an absent value.
  EXPECT_TRUE(list) << list.error().message();
  std::vector<std::string> out;
  if (list) {
    for (const auto& e : *list) out.push_back(e.file_path);
  }
  return out;
}

// Every entry below `dir`, so a refused write can be shown to leave no trace.
std::vector<std::string> tree_of(const fs::path& dir) {
  std::vector<std::string> out;
  // The iterator does not follow directory symlinks by default, so a link shows up as one entry
  // and whatever lies behind it must be listed separately.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    out.push_back(entry.path().lexically_relative(dir).generic_string());
  }
  // Directory iteration has no fixed order; sorting makes two listings comparable with ==.
  std::ranges::sort(out);
  return out;
}

class PendingFileTest : public ::testing::Test {
 protected:
  // Creates the state directory but not its convergence subdirectory, which leaves that step to
  // the save under test.
  void SetUp() override { fs::create_directories(zorv_dir_); }

  fs::path file() const { return pending_escalations_path(zorv_dir_); }

  // Must stay declared before zorv_dir_, whose initializer reads it; members are initialized in
  // declaration order.
  TempDir dir_;
  fs::path zorv_dir_ = dir_ / ".zorv";
};

TEST_F(PendingFileTest, MissingFileOrStateDirectoryHoldsNothing) {
  auto loaded = load_pending_escalations(zorv_dir_);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->empty());
  auto absent = load_pending_escalations(dir_ / "nowhere" / ".zorv");
  ASSERT_TRUE(absent) << absent.error().message();
  EXPECT_TRUE(absent->empty());
}

TEST_F(PendingFileTest, SaveCreatesTheDirectoryAndWritesTheIndentedArray) {
  PipelineEscalation full = escalation_of("a.py");
  full.left_content = "left\n";
  // 0.5 has an exact binary form, so the equality check after the round trip cannot fail over
  // decimal rounding.
  full.suggestion_confidence = 0.5;
  const std::vector<PipelineEscalation> list = {full, escalation_of("b.py")};
  auto saved = save_pending_escalations(zorv_dir_, list);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(read_text(file()), pending_escalations_text(list));
  EXPECT_FALSE(read_text(file()).ends_with("\n"));
  // The listing must match exactly, so a leftover temporary file would fail here too.
  EXPECT_EQ(tree_of(zorv_dir_ / "convergence"), std::vector<std::string>{"pending.json"});
  auto loaded = load_pending_escalations(zorv_dir_);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, list);
}

TEST_F(PendingFileTest, DamagedFileIsAJsonError) {
  // Four kinds of damage: text that is no JSON, an object where the array belongs, an entry with
  // its other fields missing, and an entry with those fields present but a number as file_path.
  for (const std::string& text : std::vector<std::string>{"not json", "{\"file_path\": \"a.py\"}", "[{\"file_path\": \"a.py\"}]",
                                 "[{\"file_path\": 3, \"reason\": \"\", \"conflict_class\": \"\", "
                                 "\"left_spec\": \"\", \"right_spec\": \"\", \"recommended_action\": \"\"}]"}) {
    SCOPED_TRACE(text);
    write_text(file(), text);
    auto loaded = load_pending_escalations(zorv_dir_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Json);
    // An update never gets to change what it could not read.
    bool called = false;
    auto updated = update_pending_escalations(zorv_dir_, [&](auto&) -> Result<void> {
      called = true;
      return {};
    });
    EXPECT_FALSE(updated);
    EXPECT_FALSE(called);
    EXPECT_EQ(read_text(file()), text);
  }
}

TEST_F(PendingFileTest, UpdateStoresWhatTheChangeLeft) {
  ASSERT_TRUE(save_pending_escalations(zorv_dir_, {escalation_of("a.py"), escalation_of("b.py")}));

  // A change is a replacement, not a rewrite in place: a second link to the
  // old file keeps the old text and no temporary file stays behind.
  const std::string old_text = read_text(file());
  ASSERT_EQ(::link(file().c_str(), (dir_ / "old.json").c_str()), 0);
  auto dropped = update_pending_escalations(zorv_dir_, [](auto& list) -> Result<void> {
    list.erase(list.begin());
    return {};
  });
  ASSERT_TRUE(dropped) << dropped.error().message();
  EXPECT_EQ(read_text(dir_ / "old.json"), old_text);
  EXPECT_EQ(pending_paths(zorv_dir_), std::vector<std::string>{"b.py"});
  EXPECT_EQ(tree_of(zorv_dir_ / "convergence"), std::vector<std::string>{"pending.json"});

  // Unchanged, the file is left exactly as it was written.
  write_text(file(), json::dump_compact(json::record_array(std::vector{escalation_of("b.py")})) + "\n");
  // This text is compact and ends in a newline, while a save writes indented text without one.
  // Rewriting the same records would therefore change the bytes and be noticed below.
  const std::string before = read_text(file());
  ASSERT_TRUE(update_pending_escalations(zorv_dir_, [](auto&) -> Result<void> { return {}; }));
  EXPECT_EQ(read_text(file()), before);

  // Emptied, the file goes.
  ASSERT_TRUE(update_pending_escalations(zorv_dir_, [](auto& list) -> Result<void> {
    list.clear();
    return {};
  }));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PendingFileTest, FailedChangeStillStoresWhatItFinished) {
  ASSERT_TRUE(save_pending_escalations(zorv_dir_, {escalation_of("a.py"), escalation_of("b.py"), escalation_of("c.py")}));
  // The erase comes before the failure, so the caller gets the error and the file still loses
  // a.py. Work finished before a stop is not undone.
  auto stopped = update_pending_escalations(zorv_dir_, [](auto& list) -> Result<void> {
    list.erase(list.begin());
    return fail(ZorvError::other("stopped at b.py"));
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "stopped at b.py");
  EXPECT_EQ(pending_paths(zorv_dir_), (std::vector<std::string>{"b.py", "c.py"}));

  // A change that fails before touching the list leaves the file alone,
  // even an empty list.
  write_text(file(), "[]");
  auto refused = update_pending_escalations(zorv_dir_, [](auto&) -> Result<void> {
    return fail(ZorvError::other("nothing done"));
  });
  ASSERT_FALSE(refused);
  // A successful change that empties the list removes the file. Here the list was empty from the
  // start and stays so, which counts as untouched, and the text survives.
  EXPECT_EQ(read_text(file()), "[]");
}

TEST_F(PendingFileTest, UpdateWaitsForTheRepositoryLock) {
  ASSERT_TRUE(save_pending_escalations(zorv_dir_, {escalation_of("a.py")}));
  // Taken before the writer starts, so the writer is certain to find the lock held.
  auto held = RepoLock::acquire_named(zorv_dir_, "zorv.lock", 0s);
  ASSERT_TRUE(held);

  std::atomic<bool> done = false;
  testing::LockWaitProbe probe;
  // No ASSERT may be added between this line and join(): its early return would destroy a joinable
  // std::thread, and that ends the whole program through std::terminate.
  std::thread writer([&] {
    auto r = update_pending_escalations(zorv_dir_, [](auto& list) -> Result<void> {
      list.push_back(escalation_of("b.py"));
      return {};
    });
    EXPECT_TRUE(r) << r.error().message();
    done = true;
  });
  // Without this wait the next two checks could pass merely because the writer had not reached the
  // lock yet.
  probe.wait_until_parked();
  EXPECT_FALSE(done);
  EXPECT_EQ(pending_paths(zorv_dir_), std::vector<std::string>{"a.py"});
  { RepoLock release = std::move(*held); }
  // The lock has to be released before this join, or this thread would wait for the writer while
  // the writer waits for the lock.
  writer.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(pending_paths(zorv_dir_), (std::vector<std::string>{"a.py", "b.py"}));
}

TEST_F(PendingFileTest, UpdateNeedsTheStateDirectory) {
  // Loading treats a missing state directory as an empty list; updating reports it as an error
  // instead.
  auto r = update_pending_escalations(dir_ / "nowhere", [](auto&) -> Result<void> { return {}; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

class ResolvedFileWriteTest : public ::testing::Test {
 protected:
  TempDir root_;
};

TEST_F(ResolvedFileWriteTest, WritesTheWholeFileAndCreatesItsDirectories) {
  ASSERT_TRUE(write_project_file(root_.path(), "sub/dir/new.py", "one\n"));
  EXPECT_EQ(read_text(root_ / "sub/dir/new.py"), "one\n");

  // An existing file is replaced whole and keeps its permissions.
  ASSERT_EQ(::chmod((root_ / "sub/dir/new.py").c_str(), 0751), 0);
  // The new text is shorter than the old one on purpose: overwriting "one\n" in place without
  // truncating would leave "2ne\n".
  ASSERT_TRUE(write_project_file(root_.path(), "sub/dir/new.py", "2"));
  EXPECT_EQ(read_text(root_ / "sub/dir/new.py"), "2");
  // 0751 has execute bits, which a file newly created with the usual 0666 mode cannot get, so the
  // match shows that the old mode was carried over.
  EXPECT_EQ(fs::status(root_ / "sub/dir/new.py").permissions(), static_cast<fs::perms>(0751));
}

TEST_F(ResolvedFileWriteTest, RefusesPathsLeavingTheProjectWithoutWritingAnything) {
  TempDir outside;
  fs::create_directories(root_ / "real");
  fs::create_directory_symlink(outside.path(), root_ / "real" / "away");
  write_text(outside / "target.txt", "outside");
  fs::create_symlink(outside / "target.txt", root_ / "link.txt");
  // Taken after the links are set up, so it serves as the baseline for every path tried in the
  // loop.
  const std::vector<std::string> before = tree_of(root_.path());

  // The groups are absolute paths, ".." steps with either slash, reserved names at the top or
  // deeper down, unnormalized forms (trailing slash, "." step, empty step), symlinks leading
  // outside, and an embedded NUL. The explicit length 8 keeps the bytes after that NUL, which a
  // plain literal would drop.
  for (const std::string& path : std::vector<std::string>{"/etc/passwd", "\\abs", "../escape.txt", "a/../../escape.txt", "a\\..\\b",
                                 ".zorv/config.toml", "./.zorv/x", ".git/config", "w/.zorv-workspace",
                                 "docs/.zorv/notes", "vendor/lib/.git/config", "d/", "a/./b", "x//y",
                                 "real/away/planted.txt", "real/away/deep/planted.txt", "link.txt",
                                 std::string("nul\0byte", 8)}) {
    SCOPED_TRACE(path);
    auto r = write_project_file(root_.path(), path, "planted");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::PathTraversal);
    // Checked after each path, because a refusal must not leave behind even a parent directory
    // such as "a" or "docs".
    EXPECT_EQ(tree_of(root_.path()), before);
    EXPECT_EQ(tree_of(outside.path()), std::vector<std::string>{"target.txt"});
    // Writing through link.txt would change this text without changing either listing.
    EXPECT_EQ(read_text(outside / "target.txt"), "outside");
  }
  auto empty = write_project_file(root_.path(), "", "x");
  ASSERT_FALSE(empty);
  // An empty path has its own error kind, apart from the paths that leave the project.
  EXPECT_EQ(empty.error().kind(), ErrorKind::InvalidInput);
}

TEST_F(ResolvedFileWriteTest, AFileInPlaceOfADirectoryIsIo) {
  write_text(root_ / "plain", "file");
  // The path itself is acceptable and stays inside the project; the failure comes from the file
  // system, since "plain" cannot hold an entry. Hence Io and not PathTraversal.
  auto r = write_project_file(root_.path(), "plain/inner.txt", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_EQ(read_text(root_ / "plain"), "file");
}

}  // namespace
}  // namespace zorv
