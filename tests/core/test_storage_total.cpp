#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/foundation/fsutil.hpp"
#include "core/maintenance/storage_total.hpp"
#include "tests/support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::string object_name(char c) { return std::string(62, c); }

class StorageTotalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(sd_ / "config.toml", "x = 1\n");
    write_text(sd_ / "gc" / "config.json", "{}");
    write_text(sd_ / "seals" / "a.json", std::string(100, 's'));
    write_text(sd_ / "security" / "events.jsonl", "{}\n");
    write_text(sd_ / "objects" / "ab" / object_name('1'), std::string(300, 'o'));
    write_text(sd_ / "objects" / "ab" / object_name('2'), std::string(70, 'o'));
    write_text(sd_ / "objects" / "cd" / object_name('3'), std::string(5000, 'o'));
    settle();
  }

  // Past the clock tick of the last change, so the sums can be kept.
  static void settle() { testing::wait_for_file_clock_tick(); }

  // The measurement, checked against a full walk of the directory it
  // leaves behind (its cache file as it saved it included).
  void expect_exact() {
    const std::uint64_t measured = measure_state_total(sd_);
    EXPECT_EQ(measured, total_file_size(sd_));
  }

  TempDir tmp_;
  fs::path sd_ = tmp_ / ".zorv";
};

TEST_F(StorageTotalTest, KeepsSumsAndFollowsEveryChangeOfTheDirectory) {
  expect_exact();  // no cache yet
  ASSERT_TRUE(fs::exists(object_sizes_file(sd_)));
  expect_exact();  // from the cache

  // Objects never change in place, so a sum kept for an unchanged directory
  // is used as it stands: a file cut short behind the store's back is not
  // seen until its directory changes.
  const fs::path one = sd_ / "objects" / "ab" / object_name('1');
  const std::uint64_t before = measure_state_total(sd_);
  fs::resize_file(one, 10);
  EXPECT_EQ(measure_state_total(sd_), before);

  const std::pair<const char*, std::function<void()>> changes[] = {
      {"object added", [&] { write_text(sd_ / "objects" / "ab" / object_name('4'), "new"); }},
      {"object deleted", [&] { fs::remove(sd_ / "objects" / "cd" / object_name('3')); }},
      {"new fan-out directory",
       [&] { write_text(sd_ / "objects" / "ef" / object_name('5'), std::string(40, 'n')); }},
      {"fan-out directory removed", [&] { fs::remove_all(sd_ / "objects" / "ef"); }},
      {"events log appended",
       [&] { std::ofstream(sd_ / "security" / "events.jsonl", std::ios::app) << "{\"a\":1}\n"; }},
      {"object replaced by another size",
       [&] {
         write_text(sd_ / "objects" / "ab" / "tmp", std::string(900, 'r'));
         fs::rename(sd_ / "objects" / "ab" / "tmp", sd_ / "objects" / "ab" / object_name('2'));
       }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    expect_exact();
    settle();
    expect_exact();
  }
}

TEST_F(StorageTotalTest, DamagedOrMissingCacheIsMeasuredAfresh) {
  expect_exact();
  const fs::path cache = object_sizes_file(sd_);
  const std::string good = read_text(cache);
  const std::string damaged[] = {"", "garbage\n", good.substr(0, good.size() / 2),
                                 // A changed sum without a matching trailer.
                                 [&] {
                                   std::string s = good;
                                   s[s.find('\n') + 1] = s[s.find('\n') + 1] == '9' ? '8' : '9';
                                   return s;
                                 }()};
  for (const std::string& text : damaged) {
    write_text(cache, text);
    // The cut-short object shows only when nothing kept hides it.
    fs::resize_file(sd_ / "objects" / "cd" / object_name('3'), text.size() % 7 + 1);
    expect_exact();
  }
  fs::remove(cache);
  expect_exact();
}

TEST_F(StorageTotalTest, TemporaryFilesAndForeignEntriesAreNeverKept) {
  // A temporary object still being written grows in place.
  const fs::path temp = sd_ / "objects" / "cd" / (object_name('6') + ".tmp.1.0123456789abcdef");
  write_text(temp, "a");
  write_text(sd_ / "objects" / "ef" / "sub" / "x", std::string(11, 'x'));
  settle();
  expect_exact();
  std::ofstream(temp, std::ios::app) << std::string(1000, 'b');
  std::ofstream(sd_ / "objects" / "ef" / "sub" / "x", std::ios::app) << "more";
  expect_exact();
}

// Seal files are written once by rename, and a seal notes its own file, so
// the seals directory's kept sum follows it without every seal file being
// measured again; anything else that changes the directory makes it
// measured afresh.
TEST_F(StorageTotalTest, SealsDirectoryFollowsTheSealFilesNotedInIt) {
  expect_exact();
  // The figure with a noted seal file, and the full walk's once it is
  // taken.
  const auto seal_file = [&](const std::string& name, std::size_t size) {
    StateTotal total(sd_);
    total.measure_objects();
    total.seal_file_coming();
    write_text(sd_ / "seals" / name, std::string(size, 'n'));
    total.seal_file_added(sd_ / "seals" / name);
    const std::uint64_t figure = total.finish();
    return std::pair{figure, total_file_size(sd_)};
  };

  // The noted file is added to the kept sum: an old seal file cut short
  // behind the store's back (100 -> 10 bytes) is not seen.
  fs::resize_file(sd_ / "seals" / "a.json", 10);
  const auto [figure, full] = seal_file("b.json", 900);
  EXPECT_EQ(figure, full + 90);
  const std::uint64_t again = measure_state_total(sd_);
  EXPECT_EQ(again, total_file_size(sd_) + 90);

  const std::pair<const char*, std::function<void()>> changes[] = {
      {"a file nobody noted", [&] { write_text(sd_ / "seals" / "c.json", "unnoted"); }},
      {"a file removed", [&] { fs::remove(sd_ / "seals" / "c.json"); }},
      {"a temporary file",
       [&] { write_text(sd_ / "seals" / "d.json.tmp.1.0123456789abcdef", "t"); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    // Measured afresh, before a noted seal file and with one.
    const auto [measured, walked] = seal_file(std::string(what).substr(2, 4) + ".json", 30);
    EXPECT_EQ(measured, walked);
    expect_exact();
    settle();
    expect_exact();
  }
  // A temporary file still grows in place, so nothing is kept while it is there.
  std::ofstream(sd_ / "seals" / "d.json.tmp.1.0123456789abcdef", std::ios::app) << "more";
  expect_exact();
}

// A seal notes the objects it adds, so the kept sums of the fan-out
// directories it wrote into follow them; anything else that changed such a
// directory makes it measured afresh.
TEST_F(StorageTotalTest, FanOutDirectoriesFollowTheObjectsNotedInThem) {
  expect_exact();
  struct New {
    std::string dir;
    char name;
    std::size_t size;
  };
  // Notes the directories, runs `between`, writes and notes the files; the
  // figure, and the full walk's once it is taken.
  const auto add = [&](const std::vector<New>& files,
                       const std::function<void(AddedObjects&)>& between) {
    AddedObjects added;
    for (const New& f : files) added.coming(sd_ / "objects" / f.dir);
    between(added);
    for (const New& f : files) {
      write_text(sd_ / "objects" / f.dir / object_name(f.name), std::string(f.size, 'n'));
      added.added(sd_ / "objects" / f.dir, f.size);
    }
    StateTotal total(sd_);
    total.measure_objects(&added);
    const std::uint64_t figure = total.finish();
    return std::pair{figure, total_file_size(sd_)};
  };
  const auto nothing = [](AddedObjects&) {};

  // The noted files are added to the kept sum: an old object cut short
  // behind the store's back (300 -> 10 bytes) is not seen.
  fs::resize_file(sd_ / "objects" / "ab" / object_name('1'), 10);
  const auto [figure, full] = add({{"ab", '4', 40}, {"ab", '5', 50}, {"cd", '6', 60}}, nothing);
  EXPECT_EQ(figure, full + 290);
  // The sum it kept still hides that; measured afresh from here on.
  fs::remove(object_sizes_file(sd_));

  const fs::path temp = sd_ / "objects" / "ab" / (object_name('8') + ".tmp.1.0123456789abcdef");
  const std::pair<const char*, std::function<void(AddedObjects&)>> changes[] = {
      {"a file nobody noted",
       [&](AddedObjects&) { write_text(sd_ / "objects" / "ab" / object_name('7'), "unnoted"); }},
      {"a file removed",
       [&](AddedObjects&) { fs::remove(sd_ / "objects" / "ab" / object_name('7')); }},
      {"noted beside with other stat data",
       [&](AddedObjects& added) {
         write_text(sd_ / "objects" / "ab" / object_name('9'), std::string(90, 'b'));
         AddedObjects beside;
         beside.coming(sd_ / "objects" / "ab");
         beside.added(sd_ / "objects" / "ab", 90);
         added.merge(beside);
       }},
      {"a temporary file", [&](AddedObjects&) { write_text(temp, "t"); }},
  };
  char next = 'a';
  std::uint64_t shorter = 70;
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    settle();
    expect_exact();  // the sums kept afresh
    // Hidden from a kept sum, seen by a fresh measurement.
    fs::resize_file(sd_ / "objects" / "ab" / object_name('2'), --shorter);
    const auto [measured, walked] = add({{"ab", next++, 30}}, change);
    EXPECT_EQ(measured, walked);
  }
}

TEST_F(StorageTotalTest, WithoutGcDirectoryNothingIsWritten) {
  fs::remove_all(sd_ / "gc");
  expect_exact();
  EXPECT_FALSE(fs::exists(sd_ / "gc"));
  EXPECT_EQ(measure_state_total(tmp_ / "missing"), 0u);
}

// In two steps, as a seal measures: the object store first, then the rest
// once the files written after the last object are in place. The figure is
// the full walk's once the second step is done.
TEST_F(StorageTotalTest, TwoStepsGiveTheFullWalkOfTheLaterDirectory) {
  for (int round = 0; round < 2; ++round) {  // without and with kept sums
    SCOPED_TRACE(round);
    StateTotal total(sd_);
    total.measure_objects();
    write_text(sd_ / "seals" / ("b" + std::to_string(round) + ".json"), std::string(900, 's'));
    write_text(sd_ / "workspaces" / "main" / "HEAD", std::string(64, 'h'));
    const std::uint64_t sizes_before =
        fs::exists(object_sizes_file(sd_)) ? fs::file_size(object_sizes_file(sd_)) : 0;
    const std::uint64_t figure = total.finish();
    EXPECT_EQ(figure, total_file_size(sd_));
    // The kept sums are saved by the second step, and counted as saved.
    if (round == 0) {
      EXPECT_EQ(sizes_before, 0u);
    }
    EXPECT_TRUE(fs::exists(object_sizes_file(sd_)));
    settle();
  }
}

}  // namespace
}  // namespace zorv
