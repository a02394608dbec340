#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/store/ignore.hpp"
#include "core/repo.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/workspaces.hpp"
#include "core/store/index.hpp"
#include "core/store/stat_cache.hpp"
#include "core/records/state.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::TempDir;
using zorv::testing::write_text;

class StatCacheTest : public ::testing::Test {
 protected:
  fs::path tree() const { return dir_.path() / "tree"; }
  fs::path cache_file() const { return dir_.path() / "stat-cache"; }
  void SetUp() override { fs::create_directories(tree()); }

  fs::path index_file() const { return dir_.path() / "index.json"; }

  WorkingState full() const { return compute_state(tree(), index_, rules_); }
  WorkingState cached() const { return compute_state(tree(), index_, rules_, cache_file()); }
  // The scan against the index file, which the cache may stand in for when
  // `wanted` is false.
  // With the index wanted, the contents kept of the files read are checked
  // too (see expect_kept).
  WorkingState from_file(bool wanted = false) const {
    Index read;
    ReadContents contents;
    auto state = compute_state(tree(), index_file(), wanted ? &read : nullptr, rules_, cache_file(),
                               nullptr, &contents);
    EXPECT_TRUE(state) << state.error().message();
    if (wanted) {
      EXPECT_EQ(read, index_);
    } else {
      EXPECT_TRUE(contents.by_path.empty());
    }
    if (state) expect_kept(*state, contents);
    return state ? *state : WorkingState{};
  }
  // Only new or modified files are kept, each exactly as its hash says and
  // as the file holds it.
  void expect_kept(const WorkingState& state, const ReadContents& contents) const {
    for (const auto& [path, bytes] : contents.by_path) {
      const auto change = std::find_if(state.changes.begin(), state.changes.end(),
                                       [&](const FileState& c) { return c.path == path; });
      ASSERT_NE(change, state.changes.end()) << path;
      EXPECT_NE(change->status, FileStatus::Deleted) << path;
      EXPECT_EQ(change->hash, hash_bytes(bytes)) << path;
      EXPECT_EQ(read_file(tree() / path).value_or("<unreadable>"), bytes) << path;
    }
  }
  // Writes the index file and lets the file clock move on, so that its stat
  // data are old enough to be marked.
  void save_index() {
    ASSERT_TRUE(index_.save(index_file()));
    testing::wait_for_file_clock_tick();
  }
  // Every scan must agree with a full one, whatever the cache held (the
  // scan against the index in memory never marks the cache, so the order
  // decides which one meets the other's cache first).
  void expect_same(bool file_first = false) {
    const WorkingState expected = full();
    if (!file_first) {
      EXPECT_EQ(cached(), expected);
    }
    EXPECT_EQ(from_file(), expected);
    EXPECT_EQ(from_file(), expected);  // after the cache the one before left
    EXPECT_EQ(from_file(true), expected);
    if (file_first) {
      EXPECT_EQ(cached(), expected);
    }
  }
  void index_tree() {
    for (const FileState& c : full().changes) {
      if (c.hash) {
        index_.upsert(c.path, *c.hash, fs::file_size(tree() / c.path));
      } else {
        index_.entries.erase(c.path);
      }
    }
    save_index();
  }
  FileStat stat_of(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(::lstat((tree() / rel).c_str(), &st), 0);
    return FileStat::of(st);
  }
  // Sets the cache file's modification time, as if written at `ns`.
  void set_cache_time(std::int64_t ns) {
    const struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                                      {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, cache_file().c_str(), times, 0), 0);
  }

  TempDir dir_;
  Index index_;
  IgnoreRules rules_ = IgnoreRules::defaults();
};

// Random edits, each followed at once by a scan (so most land in the same
// second as the previous scan): the cached scan always equals a full one.
TEST_F(StatCacheTest, RandomEditsGiveTheFullScanResult) {
  std::mt19937 rng(7);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back("d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".txt");
    fs::create_directories((tree() / names.back()).parent_path());
    const std::string content = "content " + std::to_string(i) + "\n";
    write_text(tree() / names.back(), content);
    if (i % 2 == 0) index_.upsert(names.back(), hash_bytes(content), content.size());
  }
  save_index();
  expect_same();
  for (int round = 0; round < 60; ++round) {
    const std::string& name = names[rng() % names.size()];
    const fs::path file = tree() / name;
    switch (rng() % 5) {
      case 0: {  // same size, other bytes
        auto old = read_file(file);
        if (old && !old->empty()) {
          (*old)[0] = (*old)[0] == 'x' ? 'y' : 'x';
          write_text(file, *old);
        }
        break;
      }
      case 1:
        write_text(file, "grown " + std::to_string(round) + "\n");
        break;
      case 2:
        fs::remove(file);
        break;
      case 3: {  // changed, then restored to the old bytes and size
        auto old = read_file(file);
        if (old) {
          write_text(file, std::string(old->size(), 'z'));
          EXPECT_EQ(cached(), full());
          write_text(file, *old);
        }
        break;
      }
      default:  // recreated after a removal
        write_text(file, "back " + std::to_string(round % 3) + "\n");
        break;
    }
    expect_same(round % 2 == 1);
    if (round % 10 == 0) {
      // Seal everything now and then: the index follows the tree.
      index_tree();
      expect_same();
    }
  }
}

// A scan that reads a changed file can hand its content on, up to the
// budget; a file the cache vouches for, or an unchanged one, is not kept.
TEST_F(StatCacheTest, ScanKeepsChangedContentsItReadWithinTheBudget) {
  write_text(tree() / "same.txt", "same\n");
  write_text(tree() / "vouched.txt", "vouched\n");
  index_.upsert("same.txt", hash_bytes("same\n"), 5);
  index_.upsert("vouched.txt", hash_bytes("old\n"), 4);
  index_.upsert("gone.txt", hash_bytes("gone\n"), 5);
  save_index();
  (void)cached();  // the cache learns vouched.txt as it is now
  testing::wait_for_file_clock_tick();
  for (int k = 0; k < 4; ++k) write_text(tree() / fmt::format("new{}.txt", k), "0123456789");

  struct Case {
    std::size_t budget;
    std::size_t kept;
  };
  for (const Case& c : {Case{0, 0}, Case{25, 2}, Case{40, 4}, Case{1000, 5}}) {
    Index read;
    ReadContents contents{.budget = c.budget, .by_path = {}};
    auto state = compute_state(tree(), index_file(), &read, rules_, {}, nullptr, &contents);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->changes.size(), 6u);  // 4 new, vouched.txt modified, gone.txt deleted
    EXPECT_EQ(contents.by_path.size(), c.kept) << "budget " << c.budget;
    expect_kept(*state, contents);
    if (c.budget > 0) {
      EXPECT_FALSE(contents.by_path.contains("same.txt"));
    }
  }
  // Through the cache, vouched.txt is not read, so not kept either.
  Index read;
  ReadContents contents;
  auto state = compute_state(tree(), index_file(), &read, rules_, cache_file(), nullptr, &contents);
  ASSERT_TRUE(state);
  EXPECT_EQ(contents.by_path.size(), 4u);
  EXPECT_FALSE(contents.by_path.contains("vouched.txt"));
}

TEST_F(StatCacheTest, MatchingEntryIsUsedOnlyWhenOlderThanTheCache) {
  write_text(tree() / "a.txt", "real\n");
  const FileStat st = stat_of("a.txt");
  const std::string wrong = hash_bytes("not what the file holds");
  StatCache planted;
  planted.put("a.txt", st, wrong);
  ASSERT_TRUE(planted.save(cache_file()));

  // Written in the same tick as the file's last change: not trusted.
  set_cache_time(st.mtime_ns);
  WorkingState s = cached();
  ASSERT_EQ(s.changes.size(), 1u);
  EXPECT_EQ(s.changes[0].hash, hash_bytes("real\n"));

  // Rewritten by that scan, later than the file: the entry is now the real
  // hash and is used.
  EXPECT_EQ(cached(), full());
  planted.save(cache_file());
  set_cache_time(std::max(st.mtime_ns, st.ctime_ns) + 1'000'000'000);
  s = cached();
  ASSERT_EQ(s.changes.size(), 1u);
  EXPECT_EQ(s.changes[0].hash, wrong);  // the file was not read
}

// A clean scan marks the cache with the index file's stat data; while the
// file keeps them, a scan that does not want the index compares with the
// cache's records instead of reading it.
TEST_F(StatCacheTest, CleanScanMarksTheIndexFileItsRecordsStandFor) {
  write_text(tree() / "a.txt", "a\n");
  write_text(tree() / "b.txt", "b\n");
  index_tree();
  ASSERT_TRUE(from_file().changes.empty());
  struct stat st {};
  ASSERT_EQ(::stat(index_file().c_str(), &st), 0);
  const StatCache marked = StatCache::load(cache_file());
  EXPECT_EQ(marked.index_mark(), FileStat::of(st));
  EXPECT_EQ(StatCache::read_index_mark(cache_file()), FileStat::of(st));
  EXPECT_EQ(marked.size(), 2u);

  // Planted: under a matching mark, a record that disagrees with the index
  // (and whose stat data make the file be read) is taken for the index's
  // entry, which shows the index file was not read.
  StatCache planted;
  for (const StatCache::Record& r : marked.records()) {
    if (r.path == "a.txt") {
      FileStat other = r.stat;
      ++other.inode;
      planted.put(std::string(r.path), other, hash_bytes("x"));
    } else {
      planted.put(std::string(r.path), r.stat, std::string(r.hash));
    }
  }
  planted.set_index_mark(FileStat::of(st));
  ASSERT_TRUE(planted.save(cache_file()));
  set_cache_time(file_clock_now_ns() + 1'000'000'000);
  WorkingState believed = from_file();
  ASSERT_EQ(believed.changes.size(), 1u);
  EXPECT_EQ(believed.changes[0].path, "a.txt");
  EXPECT_EQ(believed.changes[0].status, FileStatus::Modified);
  // A caller that wants the index reads it.
  ASSERT_TRUE(planted.save(cache_file()));
  EXPECT_EQ(from_file(true), full());

  // Any write of the index file moves its stat data: the mark no longer
  // matches and the file is read.
  ASSERT_TRUE(planted.save(cache_file()));
  index_.upsert("c.txt", hash_bytes("c\n"), 2);
  save_index();
  EXPECT_EQ(from_file(), full());
  EXPECT_EQ(full().changes.size(), 1u);
  // Written back as it was, mtime restored: the change time still moved.
  index_.entries.erase("c.txt");
  ASSERT_TRUE(index_.save(index_file()));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, index_file().c_str(), times, 0), 0);
  ASSERT_TRUE(planted.save(cache_file()));
  EXPECT_EQ(from_file(), full());
}

// The mark is only left by a scan that found the tree clean against every
// recorded file; an edit, a new file or a deletion drops it, and the next
// scan reads the index again.
TEST_F(StatCacheTest, ChangesAfterACleanScanAreFoundAndDropTheMark) {
  write_text(tree() / "a.txt", "a\n");
  write_text(tree() / "b.txt", "b\n");
  index_tree();
  ASSERT_TRUE(from_file().changes.empty());
  ASSERT_TRUE(StatCache::load(cache_file()).index_mark());

  const std::vector<std::function<void()>> edits = {
      [&] { write_text(tree() / "a.txt", "edited\n"); },
      [&] { write_text(tree() / "n.txt", "new\n"); },
      [&] { fs::remove(tree() / "b.txt"); },
  };
  for (const auto& edit : edits) {
    edit();
    const WorkingState expected = full();
    ASSERT_FALSE(expected.changes.empty());
    EXPECT_EQ(from_file(), expected);
    EXPECT_FALSE(StatCache::load(cache_file()).index_mark());
    EXPECT_EQ(from_file(), expected);
    index_tree();
    ASSERT_TRUE(from_file().changes.empty());
    EXPECT_TRUE(StatCache::load(cache_file()).index_mark());
  }
  // A file the walk skips leaves no mark either: it is seen, not recorded.
  write_text(tree() / "bad\xff.txt", "skipped\n");
  const WorkingState skipped = from_file();
  EXPECT_EQ(skipped, full());
  EXPECT_EQ(skipped.warnings.size(), 1u);
  EXPECT_FALSE(StatCache::load(cache_file()).index_mark());
}

TEST_F(StatCacheTest, DamagedCacheIsIgnoredAndRebuilt) {
  write_text(tree() / "a.txt", "a\n");
  write_text(tree() / "b.txt", "b\n");
  const WorkingState expected = full();
  ASSERT_EQ(cached(), expected);
  const std::string good = *read_file(cache_file());
  ASSERT_TRUE(good.starts_with("zorv stat cache 3\n"));

  const std::vector<std::string> damaged = {
      "",
      good.substr(0, good.size() / 2),
      good.substr(0, good.size() - 1),
      std::string(good.size(), '\xff'),
      "zorv stat cache 3\nend 0 " + std::string(64, '0') + "\n",
      [&] {
        std::string s = good;
        s[s.find("a.txt") - 3] ^= 1;  // a digit of the stat data
        return s;
      }(),
  };
  for (const std::string& bytes : damaged) {
    write_text(cache_file(), bytes);
    EXPECT_EQ(StatCache::load(cache_file()).size(), 0u);
    EXPECT_EQ(cached(), expected);
    EXPECT_EQ(StatCache::load(cache_file()).size(), 2u);  // rebuilt
  }
  // A directory, or a link, in its place is no cache either.
  fs::remove(cache_file());
  fs::create_directory(cache_file());
  EXPECT_EQ(cached(), expected);
  fs::remove(cache_file());
  fs::create_symlink(dir_.path() / "elsewhere", cache_file());
  EXPECT_EQ(StatCache::load(cache_file()).size(), 0u);
}

TEST_F(StatCacheTest, PathsWithBlanksAndLineBreaksRoundTrip) {
  StatCache cache;
  const FileStat st{.size = 3, .mtime_ns = 1, .ctime_ns = 2, .inode = 3, .device = 4};
  for (const std::string path : {"a b.txt", "line\nbreak", "x:y", "ünï"}) {
    cache.put(path, st, hash_bytes(path));
  }
  ASSERT_TRUE(cache.save(cache_file()));
  EXPECT_EQ(StatCache::load(cache_file()), cache);
}

class WorkspaceStatCacheTest : public zorv::testing::RepoTest {};

// Each workspace keeps its own cache beside its own index; deleting the
// workspace takes its cache along, and main's stays.
TEST_F(WorkspaceStatCacheTest, EachWorkspaceHasItsOwnCache) {
  write_text(dir_.path() / "main.txt", "main\n");
  ASSERT_TRUE(repo_.state());
  const fs::path main_cache = StatCache::file_in(repo_.workspace_dir());
  ASSERT_TRUE(fs::exists(main_cache));
  const std::string main_bytes = *read_file(main_cache);

  ASSERT_TRUE(create_workspace(repo_, "feature", std::nullopt, std::nullopt));
  auto feature = Repository::open_workspace(dir_.path(), "feature");
  ASSERT_TRUE(feature) << feature.error().message();
  write_text(feature->work_tree() / "feature.txt", "feature\n");
  auto state = feature->state();
  ASSERT_TRUE(state);
  const fs::path feature_cache = StatCache::file_in(feature->workspace_dir());
  ASSERT_NE(feature_cache, main_cache);
  ASSERT_TRUE(fs::exists(feature_cache));
  EXPECT_EQ(*read_file(main_cache), main_bytes);  // untouched by the other tree's scan
  EXPECT_EQ(read_file(feature_cache)->find("main.txt"), std::string::npos);

  // feature.txt was never sealed: only a deletion that discards it goes.
  auto deleted = delete_workspace(repo_, "feature", WorkspaceDeletion{.discard_unsealed = true});
  ASSERT_TRUE(deleted && !*deleted);
  EXPECT_FALSE(fs::exists(feature_cache));
  EXPECT_TRUE(fs::exists(main_cache));
}

// A seal writes the new cache while it stores the contents, and is done
// with it before it returns: the cache then records every sealed file, and
// the next scan, which finds the tree clean, marks it with the new index.
TEST_F(WorkspaceStatCacheTest, SealLeavesACacheOfEverySealedFile) {
  for (int k = 0; k < 20; ++k) write_text(dir_.path() / ("f" + std::to_string(k) + ".txt"), "x\n");
  auto sealed = zorv::seal(repo_, {.agent = AgentIdentity{.id = "alice"},
                                   .summary = "all",
                                   .status = TaskStatus::InProgress,
                                   .allow_empty = false});
  ASSERT_TRUE(sealed) << sealed.error().message();
  const fs::path cache = StatCache::file_in(repo_.workspace_dir());
  const StatCache after_seal = StatCache::load(cache);
  ASSERT_TRUE(repo_.load_index());
  EXPECT_EQ(after_seal.size(), repo_.load_index()->entries.size());
  EXPECT_FALSE(after_seal.index_mark());  // the seal's scan found changes
  testing::wait_for_file_clock_tick();
  auto state = repo_.state();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->changes.empty());
  EXPECT_TRUE(StatCache::load(cache).index_mark());
}

}  // namespace
}  // namespace zorv
