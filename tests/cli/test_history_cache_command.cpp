// End-to-end runs of the reports that read the history cache: zorv context,
// status and summary print the same bytes with and without it, a seal file
// edited by hand after the cache was written is reported as it is without
// the cache, and reports running at once leave a cache that still serves.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/repo.hpp"
#include "core/repo/history_cache.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class HistoryCacheCommand : public ::testing::Test {
 protected:
  // A base seal, spec a sealed on it, then spec b sealed on the base after
  // a restore: spec a has diverged.
  void SetUp() override {
    write_text(proj_.path() / "app.txt", "one\n");
    write_text(proj_.path() / "notes.txt", "n\n");
    ASSERT_TRUE(make_git_project(proj_.path()));
    ok({"init", "--yes"});
    ok({"spec", "add", "--id", "a"});
    ok({"spec", "add", "--id", "b"});
    write_text(proj_.path() / "notes.txt", "base\n");
    ok({"seal", "-s", "base work", "--agent", "la"});
    base_ = head();
    write_text(proj_.path() / "app.txt", "two\n");
    ok({"seal", "-s", "work a", "--spec", "a", "--agent", "ra"});
    ok({"restore", base_, "--force"});
    write_text(proj_.path() / "notes.txt", "b\n");
    ok({"seal", "-s", "work b", "--spec", "b", "--status", "complete", "--agent", "la"});
    write_text(proj_.path() / "app.txt", "unsealed\n");
    // Records are trusted only for files changed before the run that made
    // them began.
    wait_for_file_clock_tick();
  }

  RunResult run(const std::vector<std::string>& args) {
    return run_zorv(args, proj_.path(), home_.path());
  }
  void ok(const std::vector<std::string>& args) {
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  fs::path state() const { return proj_.path() / ".zorv"; }
  fs::path cache() const { return reports::HistoryCache::file_in(state()); }
  std::string head() const { return read_text(state() / "workspaces" / "main" / "HEAD"); }
  fs::path seal_file(const std::string& id) const { return state() / "seals" / (id + ".json"); }

  // A report without the times of day it prints (the context header's,
  // status's).
  static std::string without_now(const std::string& out) {
    static const std::regex now(R"(timestamp: [0-9T:-]+Z|"timestamp": "[^"]*")");
    return std::regex_replace(out, now, "timestamp: T");
  }
  std::string context() { return without_now(run({"context"}).out); }

  // What each report printed, its exit status and what it wrote to stderr.
  std::string outputs() {
    std::string all;
    const std::vector<std::vector<std::string>> commands = {
        {"context"},
        {"context", "--format", "json"},
        {"context", "--spec", "a", "--format", "human"},
        {"context", "--for-agent", "la", "--format", "brief"},
        {"status", "--format", "json"},
        {"summary"},
        {"summary", "--format", "json"},
    };
    for (const auto& args : commands) {
      const RunResult r = run(args);
      all += args[0] + " " + std::to_string(r.status) + "\n" + without_now(r.out) + r.err;
    }
    return all;
  }
  std::string outputs_without_cache() {
    std::error_code ec;
    fs::remove_all(cache(), ec);
    return outputs();
  }

  TempDir proj_;
  TempDir home_;
  std::string base_;
};

TEST_F(HistoryCacheCommand, ReportsPrintTheSameBytesAndCatchAHandEditedSeal) {
  const std::string cold = outputs_without_cache();
  ASSERT_TRUE(fs::is_regular_file(cache()));
  EXPECT_EQ(outputs(), cold);

  // The base seal's summary edited in place right after a report wrote the
  // cache: same size, same modification time.
  struct stat st {};
  ASSERT_EQ(::stat(seal_file(base_).c_str(), &st), 0);
  std::string text = read_text(seal_file(base_));
  const std::size_t at = text.find("base work");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 9, "base w0rk");
  write_text(seal_file(base_), text);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, seal_file(base_).c_str(), times, 0), 0);

  const std::string edited = outputs();
  EXPECT_NE(edited, cold);
  EXPECT_NE(edited.find("\"valid\": false"), std::string::npos) << edited;
  EXPECT_EQ(edited, outputs_without_cache());
  const RunResult verify = run({"verify"});
  EXPECT_NE(verify.status, 0) << verify.out;
}

TEST_F(HistoryCacheCommand, ReportsRunningAtOnceLeaveAWorkingCache) {
  const std::string expected = context();
  fs::remove(cache());
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 3; ++k) seen[i] += context();
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& s : seen) EXPECT_EQ(s, expected + expected + expected);

  auto repo = Repository::open(proj_.path());
  ASSERT_TRUE(repo);
  reports::HistoryCache cache = reports::HistoryCache::open(*repo);
  reports::SealStore store;
  ASSERT_TRUE(cache.load(*repo, head(), store));
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(context(), expected);
}

}  // namespace
}  // namespace zorv::testing
