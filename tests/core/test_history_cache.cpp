// The history cache behind the context report, status and summary: the
// reports read through it give what they give from the seal files, a seal
// file changed by hand is read again, and a damaged cache is only rebuilt.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/store/cache_file.hpp"
#include "core/records/context.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/history_cache.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/summary.hpp"
#include "core/records/status.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using reports::HistoryCache;
using reports::SealHeader;
using reports::SealHistory;
using zorv::testing::RepoWithHomeTest;
using zorv::testing::write_text;

class HistoryCacheTest : public RepoWithHomeTest {
 protected:
  // Two specs by three agents; the spec "login" went on past the HEAD chain
  // after a restore back to docs' head, so one branch has diverged.
  void SetUp() override {
    add_spec("login", {"src/"});
    add_spec("docs");
    write("src/a.txt", "one\n");
    write("README", "readme\n");
    base_ = seal("alice", "first step", std::nullopt).id;
    write("src/a.txt", "two\n");
    seal("alice", "login work", "login", {.tests_passed = 3, .tests_failed = 0, .linted = true});
    write("README", "docs\n");
    const std::string docs_work = seal("bob", "docs work", "docs").id;
    write("src/b.txt", "b\n");
    seal("carol", "more login", "login");
    ASSERT_TRUE(restore(repo_, docs_work));
    write("docs.md", "d\n");
    seal("bob", "docs done", "docs", {}, TaskStatus::Complete);
    write("src/a.txt", "unsealed\n");
    settle();
  }

  void add_spec(const std::string& id, std::vector<std::string> scope = {}) {
    Spec spec = Spec::with_slug(id, id, "Title " + id, "");
    spec.file_scope = std::move(scope);
    ASSERT_TRUE(zorv::add_spec(repo_, spec));
  }
  void write(const std::string& rel, const std::string& content) {
    fs::create_directories((dir_.path() / rel).parent_path());
    write_text(dir_.path() / rel, content);
  }
  Seal seal(const std::string& agent, const std::string& summary, std::optional<std::string> spec,
            Verification verification = {}, TaskStatus status = TaskStatus::InProgress) {
    auto s = zorv::seal(repo_, {.agent = AgentIdentity{.id = agent},
                                .summary = summary,
                                .spec_id = spec,
                                .status = status,
                                .verification = verification,
                                .allow_empty = false});
    EXPECT_TRUE(s) << s.error().message();
    return s ? s->seal : Seal{};
  }
  // Records are trusted only for files changed before the run that made
  // them began; the clock file times come from is coarse.
  static void settle() { testing::wait_for_file_clock_tick(); }

  fs::path cache_file() const { return HistoryCache::file_in(repo_.state_dir()); }
  fs::path seal_file(const std::string& id) const {
    return repo_.state_dir() / "seals" / (id + ".json");
  }
  std::size_t event_count() const {
    auto text = read_file(repo_.state_dir() / "security" / "events.jsonl");
    return text ? static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
  }

  // The JSON forms of the three context views, status (less its time of
  // day) and summary, and the security events they logged.
  struct Reports {
    std::string text;
    std::size_t events = 0;
    bool operator==(const Reports&) const = default;
  };
  Reports reports() {
    const std::size_t before = event_count();
    Reports out;
    for (const ContextScope& scope :
         {ContextScope::all(), ContextScope::for_spec("login"), ContextScope::for_agent("bob")}) {
      auto r = context(repo_, scope, 10, {});
      EXPECT_TRUE(r) << r.error().message();
      if (r) out.text += json::dump_compact(to_json(*r)) + "\n";
    }
    auto st = status(repo_);
    EXPECT_TRUE(st) << st.error().message();
    if (st) {
      json::Json j = to_json(*st);
      j.erase("timestamp");
      out.text += json::dump_compact(j) + "\n";
    }
    auto sum = summary(repo_);
    EXPECT_TRUE(sum) << sum.error().message();
    if (sum) out.text += json::dump_compact(to_json(*sum)) + "\n";
    out.events = event_count() - before;
    return out;
  }
  Reports reports_without_cache() {
    std::error_code ec;
    fs::remove_all(cache_file(), ec);
    fs::remove_all(HistoryCache::extension_in(repo_.state_dir()), ec);
    return reports();
  }
  std::size_t head_chain_length() {
    auto chain = head_log(repo_);
    EXPECT_TRUE(chain);
    return chain ? chain->size() : 0;
  }
  // How many of the HEAD chain's seals a fresh cache gives without reading
  // their files.
  std::size_t head_chain_hits() {
    HistoryCache cache = HistoryCache::open(repo_);
    auto head = repo_.read_head();
    EXPECT_TRUE(head);
    std::optional<std::string> next = head ? *head : std::nullopt;
    reports::SealStore store;
    while (next) {
      auto loaded = cache.load(repo_, *next, store);
      EXPECT_TRUE(loaded) << loaded.error().message();
      if (!loaded) break;
      next = loaded->header.parent;
    }
    return cache.hits();
  }
  // Replaces one byte of a seal file's summary in place, keeping its size
  // and modification time: only the change time tells.
  void tamper_in_place(const std::string& id, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    struct stat st {};
    ASSERT_EQ(::stat(seal_file(id).c_str(), &st), 0);
    auto text = read_file(seal_file(id));
    ASSERT_TRUE(text);
    const std::size_t at = text->find(from);
    ASSERT_NE(at, std::string::npos);
    text->replace(at, from.size(), to);
    ASSERT_TRUE(write_file(seal_file(id), *text));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, seal_file(id).c_str(), times, 0), 0);
  }

  std::string base_;
};

TEST_F(HistoryCacheTest, ReportsReadThroughTheCacheEqualThoseReadFromFiles) {
  const Reports cold = reports_without_cache();
  ASSERT_TRUE(fs::is_regular_file(cache_file()));
  EXPECT_EQ(head_chain_hits(), head_chain_length());
  const Reports warm = reports();
  EXPECT_EQ(warm, cold);

  // A seal made after the cache was written is read from its file.
  write("docs.md", "d2\n");
  seal("dave", "after the cache", "docs");
  settle();
  const Reports with_new_seal = reports();
  EXPECT_NE(with_new_seal.text, cold.text);
  // The new seal's record joins the older ones in the file's order: the
  // whole chain is served from the rewritten cache.
  EXPECT_EQ(head_chain_hits(), head_chain_length());
  EXPECT_EQ(with_new_seal, reports_without_cache());
}

// Seals met after the cache was written are appended to its extension:
// the cache file is not written again, the extended cache gives what one
// built afresh gives, and a seal recorded there and then changed, or an
// extension cut short, is noticed as in the cache file.
TEST_F(HistoryCacheTest, NewSealsExtendTheCacheAndAreCheckedLikeTheRest) {
  const fs::path more = HistoryCache::extension_in(repo_.state_dir());
  (void)reports_without_cache();
  settle();
  const auto bytes_of = [](const fs::path& file) {
    auto text = read_file(file);
    return text ? *text : std::string("(unreadable)");
  };
  const std::string written = bytes_of(cache_file());

  write("docs.md", "d2\n");
  const std::string later = seal("dave", "after the cache", "docs").id;
  write("docs.md", "d3\n");
  seal("erin", "later still", "docs");
  settle();
  const Reports extended = reports();
  EXPECT_EQ(bytes_of(cache_file()), written);
  ASSERT_TRUE(fs::is_regular_file(more));
  settle();
  EXPECT_EQ(head_chain_hits(), head_chain_length());
  EXPECT_EQ(reports(), extended);  // served from both files
  EXPECT_EQ(bytes_of(cache_file()), written);

  tamper_in_place(later, "after the cache", "after the cachE");
  settle();
  const Reports edited = reports();
  EXPECT_NE(edited.text, extended.text);
  settle();
  EXPECT_EQ(head_chain_hits(), head_chain_length());  // the edited seal's new record
  EXPECT_EQ(edited, reports_without_cache());

  // An extension cut short: its records are read from the seal files, and
  // the cache is written whole without it.
  settle();
  write("docs.md", "d4\n");
  seal("dave", "one more", "docs");
  settle();
  const Reports grown = reports();
  auto segments = read_file(more);
  ASSERT_TRUE(segments);
  ASSERT_TRUE(write_file(more, segments->substr(0, segments->size() - 10)));
  EXPECT_EQ(reports(), grown);
  EXPECT_FALSE(fs::exists(more));
  settle();
  EXPECT_EQ(head_chain_hits(), head_chain_length());
  EXPECT_EQ(reports_without_cache(), grown);
}

// Whether a seal is on the HEAD chain is answered near where the chains
// join: with the root's seal file gone, the branch tip past the fork is
// still found off the chain, and seals on it, the root included, on it.
TEST_F(HistoryCacheTest, HeadChainReachesIsAnsweredWhereTheChainsJoin) {
  auto head = repo_.read_head();
  ASSERT_TRUE(head && *head);
  auto tip = repo_.read_spec_head("login");
  ASSERT_TRUE(tip && *tip);
  auto at_head = repo_.load_seal(**head);
  ASSERT_TRUE(at_head && at_head->parent);
  const std::vector<std::pair<std::string, bool>> cases = {
      {**head, true}, {*at_head->parent, true}, {base_, true}, {**tip, false}};
  for (bool root_gone : {false, true}) {
    if (root_gone) fs::remove(repo_.state_dir() / "seals" / (base_ + ".json"));
    for (const auto& [target, expected] : cases) {
      auto reached = reports::head_chain_reaches(repo_, *head, target);
      ASSERT_TRUE(reached) << target << ": " << reached.error().message();
      EXPECT_EQ(*reached, expected) << target << (root_gone ? " (root gone)" : "");
    }
  }
  auto none = reports::head_chain_reaches(repo_, std::nullopt, base_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// The diverged branches found by walking each spec chain only until it
// meets the HEAD chain equal those found over the whole history: a branch
// forking near HEAD or far below it, a spec head deep in the HEAD chain, a
// head file naming no spec, a branch whose chain never meets HEAD's.
TEST_F(HistoryCacheTest, DivergedBranchesNearHeadEqualThoseOverTheWholeHistory) {
  const auto rows_text = [](const Result<std::vector<DivergedBranch>>& rows) {
    if (!rows) return "error: " + rows.error().message();
    std::string out;
    for (const DivergedBranch& row : *rows) out += json::dump_compact(to_json(row)) + "\n";
    return out;
  };
  const auto compare = [&](std::size_t expected_rows) {
    auto whole = SealHistory::read(repo_);
    ASSERT_TRUE(whole);
    const std::string full = rows_text(reports::diverged_branches(repo_, *whole));
    EXPECT_EQ(rows_text(reports::diverged_branches_near_head(repo_)), full);
    auto near = reports::diverged_branches_near_head(repo_);
    ASSERT_TRUE(near);
    EXPECT_EQ(near->size(), expected_rows) << full;

    // Given the seals a caller read already, the walks read no seal file.
    const fs::path seals = repo_.state_dir() / "seals";
    std::map<std::string, reports::SealLink> links;
    for (const auto& entry : fs::directory_iterator(seals)) {
      if (auto seal = repo_.load_seal(entry.path().stem().string())) {
        links.emplace(seal->id, reports::SealLink{.parent = seal->parent, .agent = seal->agent.id});
      }
    }
    const reports::KnownSeals known = [&](const std::string& id) -> std::optional<reports::SealLink> {
      auto it = links.find(id);
      if (it == links.end()) return std::nullopt;
      return it->second;
    };
    const fs::path away = seals.string() + ".away";
    fs::rename(seals, away);
    EXPECT_EQ(rows_text(reports::diverged_branches_near_head(repo_, known)), full);
    fs::rename(away, seals);
  };
  compare(1);  // login, one seal past the fork

  for (int k = 0; k < 12; ++k) {
    write("README", "trunk " + std::to_string(k) + "\n");
    seal(k % 2 == 0 ? "alice" : "bob", "trunk", std::nullopt);
  }
  compare(1);  // the fork now far below HEAD

  const fs::path heads = repo_.workspace_dir() / "heads";
  write_text(heads / "docs", base_ + "\n");  // deep in the HEAD chain
  compare(1);
  auto login = repo_.read_spec_head("login");
  ASSERT_TRUE(login && *login);
  write_text(heads / "nospec", **login + "\n");  // off HEAD, naming no spec
  compare(1);

  // A HEAD chain that shares nothing with the specs' chains.
  auto tip = repo_.load_seal(**login);
  ASSERT_TRUE(tip);
  Seal lone = Seal::create(std::nullopt, tip->tree, AgentIdentity{.id = "zoe"}, std::nullopt,
                           TaskStatus::InProgress, {}, Verification{}, "alone", {}, std::nullopt);
  lone.secure(nullptr);
  write_text(repo_.state_dir() / "seals" / (lone.id + ".json"), json::dump_pretty(to_json(lone)));
  write_text(repo_.workspace_dir() / "HEAD", lone.id);
  compare(2);
}

// Every field a header carries, from the cache or from a seal file, equals
// the seal file's; the chain check gives the same over both.
TEST_F(HistoryCacheTest, HeadersFromTheCacheHoldWhatTheSealFilesHold) {
  const auto expect_same = [](const SealHeader& h, const Seal& s) {
    SCOPED_TRACE(s.summary);
    EXPECT_EQ(h.id, s.id);
    EXPECT_EQ(h.parent, s.parent);
    EXPECT_EQ(h.timestamp, s.timestamp);
    EXPECT_EQ(h.agent.id, s.agent.id);
    EXPECT_EQ(h.agent.agent_type, s.agent.agent_type);
    EXPECT_EQ(h.spec_id, s.spec_id);
    EXPECT_EQ(h.status, s.status);
    ASSERT_EQ(h.changes.size(), s.changes.size());
    for (std::size_t i = 0; i < s.changes.size(); ++i) {
      EXPECT_EQ(h.changes[i].path, s.changes[i].path);
      EXPECT_EQ(h.changes[i].change_type, s.changes[i].change_type);
    }
    EXPECT_EQ(h.verification, s.verification);
    EXPECT_EQ(h.summary, s.summary);
    EXPECT_EQ(h.workspace, s.workspace);
    EXPECT_EQ(h.parent_seal_hash, s.parent_seal_hash);
    EXPECT_EQ(h.content_hash, s.content_hash);
    EXPECT_EQ(h.chain_hash, s.chain_hash);
  };
  const auto compare = [&](std::size_t read_from_files) {
    auto files = SealHistory::read(repo_);
    auto cached = SealHistory::read_cached(repo_);
    ASSERT_TRUE(files && cached);
    auto all_files = files->all();
    auto all_cached = cached->all();
    ASSERT_TRUE(all_files && all_cached);
    ASSERT_EQ(all_cached->size(), all_files->size());
    std::size_t full = 0;
    for (std::size_t i = 0; i < all_files->size(); ++i) {
      const SealHeader& f = (*all_files)[i];
      ASSERT_NE(f.full, nullptr);
      expect_same(f, *f.full);
      expect_same((*all_cached)[i], *f.full);
      if ((*all_cached)[i].full) ++full;
    }
    EXPECT_EQ(full, read_from_files);
    const ChainVerification by_files =
        verify_loaded_chain(repo_, files->head_chain(), files->checker(repo_));
    const ChainVerification by_cache =
        verify_loaded_chain(repo_, cached->head_chain(), cached->checker(repo_));
    EXPECT_EQ(by_cache.verified, by_files.verified);
    EXPECT_EQ(by_cache.failures, by_files.failures);
    EXPECT_EQ(by_cache.total_seals, by_files.total_seals);
    cached->save_cache();
  };

  // No cache file yet: every seal is read from its file.
  std::error_code ec;
  fs::remove_all(cache_file(), ec);
  std::size_t seals = 0;
  if (auto all = log_all(repo_)) seals = all->size();
  ASSERT_GT(seals, 0u);
  compare(seals);
  settle();
  compare(0);
  // A new seal read from its file among recorded ones, a failing check too.
  write("docs.md", "d2\n");
  seal("dave", "after the cache", "docs");
  tamper_in_place(base_, "first step", "first stop");
  compare(2);
}

TEST_F(HistoryCacheTest, HandEditedSealIsReportedAsWithoutTheCache) {
  const Reports clean = reports_without_cache();
  const auto head = repo_.read_head();
  ASSERT_TRUE(head && *head);

  // Right after a report wrote the cache: an old seal edited in place, then
  // another replaced by a rename, each keeping its size.
  tamper_in_place(base_, "first step", "first stop");
  const Reports edited = reports();
  EXPECT_NE(edited.text, clean.text);
  EXPECT_GT(edited.events, 0u);
  EXPECT_EQ(edited, reports_without_cache());
  auto in_report = context(repo_, ContextScope::all(), 10, {});
  ASSERT_TRUE(in_report && in_report->chain_integrity);
  EXPECT_FALSE(in_report->chain_integrity->valid);
  EXPECT_EQ(in_report->chain_integrity->failures, 1u);

  auto text = read_file(seal_file(**head));
  ASSERT_TRUE(text);
  const std::size_t at = text->find("docs done");
  ASSERT_NE(at, std::string::npos);
  text->replace(at, 9, "docs gone");
  const fs::path temp = seal_file(**head).string() + ".new";
  ASSERT_TRUE(write_file(temp, *text));
  fs::rename(temp, seal_file(**head));
  const Reports renamed = reports();
  EXPECT_EQ(renamed, reports_without_cache());
  in_report = context(repo_, ContextScope::all(), 10, {});
  ASSERT_TRUE(in_report && in_report->chain_integrity);
  EXPECT_EQ(in_report->chain_integrity->failures, 2u);

  // Verification reads the files, whatever the cache holds.
  auto verified = verify_all_chains(repo_);
  ASSERT_TRUE(verified);
  EXPECT_FALSE(verified->all_valid);
  EXPECT_EQ(verified->head_chain.failures.size(), 2u);
}

// A seal file removed behind a warm cache: each context view fails or
// reports as it would without the cache, for a seal of the HEAD chain, one
// only the diverged spec branch holds, and one the extension recorded.
TEST_F(HistoryCacheTest, RemovedSealIsReportedAsWithoutTheCache) {
  const auto views = [&] {
    std::string out;
    for (const ContextScope& scope :
         {ContextScope::all(), ContextScope::for_spec("login"), ContextScope::for_agent("bob")}) {
      auto r = context(repo_, scope, 10, {});
      out += r ? json::dump_compact(to_json(*r)) : "error: " + r.error().message();
      out += "\n";
    }
    return out;
  };
  const auto without_cache = [&] {
    std::error_code ec;
    fs::remove(cache_file(), ec);
    fs::remove(HistoryCache::extension_in(repo_.state_dir()), ec);
    return views();
  };
  write("docs.md", "d2\n");
  const std::string extended = seal("dave", "in the extension", "docs").id;
  auto login = repo_.read_spec_head("login");
  ASSERT_TRUE(login && *login);
  auto head = repo_.read_head();
  ASSERT_TRUE(head && *head);
  auto below_head = repo_.load_seal(**head);
  ASSERT_TRUE(below_head && below_head->parent);

  for (const std::string& id : {**login, *below_head->parent, extended}) {
    SCOPED_TRACE(id);
    (void)without_cache();
    settle();
    (void)views();  // the cache and its extension as a warm run leaves them
    write("docs.md", "more " + id + "\n");
    (void)seal("erin", "extends it", "docs");
    const std::string warm = views();
    const std::string kept = read_file(seal_file(id)).value_or("");
    ASSERT_FALSE(kept.empty());
    fs::remove(seal_file(id));
    const std::string removed = views();
    EXPECT_NE(removed, warm);
    EXPECT_EQ(removed, without_cache());
    write_text(seal_file(id), kept);
    const std::string restored = views();
    EXPECT_EQ(restored, without_cache());
  }
}

TEST_F(HistoryCacheTest, DamagedCacheIsIgnoredAndRebuilt) {
  const Reports baseline = reports_without_cache();
  auto good = read_file(cache_file());
  ASSERT_TRUE(good);
  ASSERT_GT(good->size(), 100u);

  struct Damage {
    const char* name;
    std::function<void()> apply;
    bool rebuilt;  // false when something the cache cannot replace is in its place
  };
  const std::vector<Damage> damages = {
      {"missing", [&] { fs::remove(cache_file()); }, true},
      {"empty", [&] { ASSERT_TRUE(write_file(cache_file(), "")); }, true},
      {"truncated",
       [&] { ASSERT_TRUE(write_file(cache_file(), good->substr(0, good->size() / 2))); }, true},
      {"garbage", [&] { ASSERT_TRUE(write_file(cache_file(), std::string(4096, '\x7f'))); }, true},
      {"one byte changed",
       [&] {
         std::string bad = *good;
         bad[bad.find("docs done")] = 'D';
         ASSERT_TRUE(write_file(cache_file(), bad));
       },
       true},
      {"a directory",
       [&] {
         fs::remove(cache_file());
         fs::create_directories(cache_file() / "inside");
       },
       false},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::error_code ec;
    fs::remove_all(cache_file(), ec);
    (void)reports();  // a good cache to damage
    d.apply();
    EXPECT_EQ(reports(), baseline);
    EXPECT_EQ(fs::is_regular_file(cache_file()), d.rebuilt);
    settle();
    EXPECT_EQ(head_chain_hits(), d.rebuilt ? head_chain_length() : 0u);
  }
}

TEST_F(HistoryCacheTest, RecordsNewerThanTheCacheFileAreNotTrusted) {
  (void)reports_without_cache();
  EXPECT_EQ(head_chain_hits(), head_chain_length());
  // As if the cache had been written before the seal files last changed.
  const struct timespec old[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, cache_file().c_str(), old, 0), 0);
  EXPECT_EQ(head_chain_hits(), 0u);
}

// A history longer than one of the cache's chunks: each chunk is read on
// its own, and a chunk table that does not fit the records (under a valid
// checksum) makes the cache read as damaged.
TEST_F(HistoryCacheTest, LongHistoriesAreReadInChunks) {
  for (int k = 0; k < 300; ++k) {
    write("src/a.txt", "step " + std::to_string(k) + "\n");
    seal(k % 2 == 0 ? "alice" : "bob", "step", std::nullopt);
  }
  settle();
  const Reports baseline = reports_without_cache();
  settle();
  EXPECT_EQ(reports(), baseline);
  ASSERT_GT(HistoryCache::open(repo_).size(), 256u);  // three chunks
  EXPECT_EQ(head_chain_hits(), head_chain_length());

  const std::string header = "zorv history cache 4\n";
  auto good = read_file(cache_file());
  ASSERT_TRUE(good);
  const auto body = cache_file::open(*good, header);
  ASSERT_TRUE(body);
  const std::string records(body->records);
  const std::size_t chunks_at = records.find("\nchunks ") + 1;
  const std::size_t chunks_end = records.find('\n', chunks_at);
  const std::string line = records.substr(chunks_at, chunks_end - chunks_at);
  // "chunks <n> <first offset> ...": the first offset one byte off, the
  // count one too high, and the offsets of the first two chunks swapped.
  std::vector<std::string> words;
  for (std::size_t at = 0; at <= line.size();) {
    const std::size_t blank = std::min(line.find(' ', at), line.size());
    words.push_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  ASSERT_GE(words.size(), 4u);
  const auto joined = [](std::vector<std::string> w) {
    std::string out;
    for (const std::string& x : w) out += (out.empty() ? "" : " ") + x;
    return out;
  };
  std::vector<std::string> off_by_one = words;
  off_by_one[2] = std::to_string(std::stoull(words[2]) + 1);
  std::vector<std::string> miscounted = words;
  miscounted[1] = std::to_string(std::stoull(words[1]) + 1);
  std::vector<std::string> swapped = words;
  std::swap(swapped[2], swapped[3]);
  for (const auto& bad : {off_by_one, miscounted, swapped}) {
    const std::string text = header + records.substr(0, chunks_at) + joined(bad) +
                             records.substr(chunks_end);
    ASSERT_TRUE(cache_file::save(cache_file(), text, body->count));
    EXPECT_EQ(HistoryCache::open(repo_).size(), 0u) << joined(bad);
    EXPECT_EQ(reports(), baseline);
    settle();
    EXPECT_EQ(head_chain_hits(), head_chain_length());  // rebuilt
  }
  // A count no file of this size can hold, with a table to match it.
  const std::size_t huge = std::size_t{1} << 40;
  std::vector<std::string> too_many = words;
  too_many[1] = std::to_string((huge - 1) / 128);
  const std::string text =
      header + records.substr(0, chunks_at) + joined(too_many) + records.substr(chunks_end);
  ASSERT_TRUE(cache_file::save(cache_file(), text, huge));
  EXPECT_EQ(HistoryCache::open(repo_).size(), 0u);
  EXPECT_EQ(reports(), baseline);
}

// A record that does not read although the file's checksum holds (a status
// no seal can have) leaves its seal read from its file, and the cache is
// written whole again.
TEST_F(HistoryCacheTest, ARecordThatDoesNotReadIsReadFromItsFile) {
  const Reports baseline = reports_without_cache();
  settle();
  const std::string header = "zorv history cache 4\n";
  auto good = read_file(cache_file());
  ASSERT_TRUE(good);
  const auto body = cache_file::open(*good, header);
  ASSERT_TRUE(body);
  std::string records(body->records);
  const std::size_t at = records.find("11:in-progress");
  ASSERT_NE(at, std::string::npos);
  records[at + 13] = 'X';
  ASSERT_TRUE(cache_file::save(cache_file(), header + records, body->count));
  EXPECT_EQ(reports(), baseline);
  settle();
  EXPECT_EQ(head_chain_hits(), head_chain_length());
  EXPECT_EQ(read_file(cache_file())->find("11:in-progresX"), std::string::npos);
}

}  // namespace
}  // namespace zorv
