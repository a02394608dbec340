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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/history_cache.hpp"
#include "core/repo/signature_cache.hpp"
#include "support/project_test.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class HistoryCacheCommand : public ProjectTest {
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
    fs::remove_all(reports::HistoryCache::extension_in(state()), ec);
    return outputs();
  }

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

// After a new seal the reports extend the cache by it instead of reading
// every seal again, and print what a cache built afresh gives.
TEST_F(HistoryCacheCommand, ReportsAfterANewSealMatchACacheBuiltAfresh) {
  (void)outputs();
  const std::string written = read_text(cache());
  write_text(proj_.path() / "notes.txt", "more b\n");
  ok({"seal", "-s", "more work b", "--spec", "b", "--agent", "la"});
  const std::string extended = outputs();
  // The new seal's record went to the extension; the file of the others
  // was not written again.
  EXPECT_EQ(read_text(cache()), written);
  EXPECT_TRUE(fs::is_regular_file(reports::HistoryCache::extension_in(state())));
  auto repo = Repository::open(proj_.path());
  ASSERT_TRUE(repo);
  std::size_t seal_files = 0;
  for (const auto& entry : fs::directory_iterator(state() / "seals")) {
    seal_files += entry.path().extension() == ".json" ? 1 : 0;
  }
  EXPECT_EQ(reports::HistoryCache::open(*repo).size(), seal_files);
  EXPECT_EQ(outputs_without_cache(), extended);
}

// log --limit prints the first entries of the whole log in every format,
// with the same warnings, and reads no further back than it shows.
TEST_F(HistoryCacheCommand, LogLimitPrintsTheStartOfTheWholeLog) {
  // The first `n` entries of a whole log as each format prints them.
  const auto first_entries = [](const std::string& format, const std::string& out, std::size_t n) {
    if (format == "json") {
      auto parsed = json::parse(out);
      EXPECT_TRUE(parsed && parsed->is_array());
      if (!parsed) return std::string();
      const json::Json all = json::to_json(*parsed);
      json::Json cut = json::Json::array();
      for (std::size_t i = 0; i < n && i < all.size(); ++i) cut.push_back(all[i]);
      return json::dump_pretty(cut) + "\n";
    }
    // brief: one line an entry; human: entries begin with "seal " and are
    // parted by an empty line.
    const std::string start = format == "brief" ? "\n" : "\n\nseal ";
    std::size_t end = 0;
    for (std::size_t i = 0; i < n; ++i) {
      end = out.find(start, end + (i == 0 ? 0 : 1));
      if (end == std::string::npos) return out;
    }
    return out.substr(0, end + 1);
  };
  for (const std::string format : {"brief", "json", "human"}) {
    const RunResult all = run({"log", "--format", format});
    ASSERT_EQ(all.status, 0) << all.err;
    for (const std::size_t n : {1u, 2u}) {
      const RunResult cut = run({"log", "--limit", std::to_string(n), "--format", format});
      ASSERT_EQ(cut.status, 0) << cut.err;
      EXPECT_EQ(cut.out, first_entries(format, all.out, n)) << format << " " << n;
      EXPECT_EQ(cut.err, all.err) << format;
    }
  }

  // The oldest seal gone: the whole log fails, the newest entry still shows.
  fs::remove(seal_file(base_));
  EXPECT_NE(run({"log"}).status, 0);
  const RunResult newest = run({"log", "--limit", "1", "--format", "brief"});
  EXPECT_EQ(newest.status, 0) << newest.err;
  EXPECT_NE(newest.out.find("work b"), std::string::npos);
}

// log --all lists every seal of the project once, newest first.
TEST_F(HistoryCacheCommand, LogAllListsEverySealOnceNewestFirst) {
  const RunResult r = run({"log", "--all", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto parsed = json::parse(r.out);
  ASSERT_TRUE(parsed && parsed->is_array());
  const json::Json listed = json::to_json(*parsed);
  std::set<std::string> ids;
  std::string previous;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const json::Json& seal = listed[i];
    EXPECT_TRUE(ids.insert(seal["id"].get<std::string>()).second);
    const std::string timestamp = seal["timestamp"].get<std::string>();
    if (i > 0) {
      EXPECT_LE(timestamp, previous);
    }
    previous = timestamp;
  }
  std::set<std::string> stored;
  for (const auto& entry : fs::directory_iterator(state() / "seals")) {
    if (entry.path().extension() == ".json") stored.insert(entry.path().stem().string());
  }
  EXPECT_EQ(ids, stored);
}

// The log through the caches prints what it printed reading every seal
// file: in every view and text format, warm or cold, and after seal files
// were changed by hand behind the cache (a summary edited in place, a
// signature removed, one damaged). A log shorter than the cached path's
// limit still reads the seal files as before: it is the reference.
TEST_F(HistoryCacheCommand, LogPrintsTheSameBytesThroughTheCaches) {
  // Another workspace's seals, which log --all lists too.
  ok({"workspace", "create", "feat"});
  const fs::path feat = state() / "ws" / "feat";
  write_text(feat / "notes.txt", "feat\n");
  ASSERT_EQ(run_zorv({"seal", "-s", "feat work", "--agent", "fa"}, feat, home_.path()).status, 0);
  wait_for_file_clock_tick();

  const std::vector<std::vector<std::string>> views = {
      {"log"}, {"log", "--all"}, {"log", "--spec", "a"}, {"log", "--spec", "b"}};
  const auto logs = [&](const std::vector<std::string>& limit) {
    std::string all;
    for (const auto& view : views) {
      for (const std::string format : {"human", "brief"}) {
        std::vector<std::string> args = view;
        args.insert(args.end(), {"--format", format});
        args.insert(args.end(), limit.begin(), limit.end());
        const RunResult r = run(args);
        all += std::to_string(r.status) + "\n" + r.out + r.err;
      }
    }
    return all;
  };
  const auto without_caches = [&] {
    std::error_code ec;
    for (const fs::path& f : {cache(), reports::HistoryCache::extension_in(state()),
                              SignatureCache::file_in(state())}) {
      fs::remove(f, ec);
    }
  };
  const auto same_through_caches = [&](const char* when) {
    const std::string reference = logs({"--limit", "100"});
    EXPECT_EQ(logs({}), reference) << when << ": with the caches as they were";
    without_caches();
    EXPECT_EQ(logs({}), reference) << when << ": cold";
    EXPECT_TRUE(fs::is_regular_file(cache())) << when;
    EXPECT_TRUE(fs::is_regular_file(SignatureCache::file_in(state()))) << when;
    EXPECT_EQ(logs({}), reference) << when << ": warm";
    return reference;
  };
  const std::string before = same_through_caches("as sealed");
  EXPECT_NE(before.find("feat work"), std::string::npos) << before;

  // Each change keeps the file's modification time.
  const auto edit = [&](const std::string& id, const std::string& from, const std::string& to) {
    struct stat st {};
    ASSERT_EQ(::stat(seal_file(id).c_str(), &st), 0);
    std::string text = read_text(seal_file(id));
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    write_text(seal_file(id), text);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, seal_file(id).c_str(), times, 0), 0);
  };
  const auto seal_json = [&](const std::string& id) {
    return json::to_json(json::parse(read_text(seal_file(id))).value());
  };
  const std::string spec_b = head();
  const std::string spec_a = read_text(state() / "workspaces" / "main" / "heads" / "a");
  edit(base_, "base work", "base w0rk");
  // Unsigned: the signature's value gone (a null reads as no signature).
  const std::string signature = seal_json(spec_a)["signature"].get<std::string>();
  edit(spec_a, "\"" + signature + "\"", "null");
  // Damaged: a signature that no longer holds.
  const std::string other = seal_json(spec_b)["signature"].get<std::string>();
  std::string damaged = other;
  damaged[0] = damaged[0] == '0' ? '1' : '0';
  edit(spec_b, other, damaged);
  const std::string after = same_through_caches("edited by hand");
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("base w0rk"), std::string::npos) << after;
  EXPECT_NE(after.find("[unverified]"), std::string::npos) << after;
}

}  // namespace
}  // namespace zorv::testing
