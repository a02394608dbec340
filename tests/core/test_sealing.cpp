#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/store/crypto.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/maintenance/gc.hpp"
#include "core/store/keystore.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/history_cache.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/records/spec.hpp"
#include "support/matchers.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::ErrorIs;
using zorv::testing::IsOk;
using zorv::testing::read_text;
using zorv::testing::RepoTest;
using zorv::testing::TempDir;
using zorv::testing::write_text;
namespace fs = std::filesystem;

class Sealing : public RepoTest {
 protected:
  Result<Seal> seal(const std::string& summary, std::optional<std::string> spec = std::nullopt) {
    auto sealed = zorv::seal(repo_, {.agent = AgentIdentity{.id = "a1"},
                                     .summary = summary,
                                     .spec_id = spec,
                                     .status = TaskStatus::InProgress,
                                     .allow_empty = false});
    if (!sealed) return fail(std::move(sealed).error());
    return std::move(sealed->seal);
  }
  void add_spec(const std::string& id, std::vector<std::string> scope) {
    Spec s = Spec::with_slug(id, id, id, "");
    s.file_scope = std::move(scope);
    ASSERT_TRUE(save_spec(repo_.state_dir(), s));
  }
  // After a failed seal: HEAD, the seals and the index as `last` left them,
  // and no temporary file beside them.
  void expect_nothing_recorded_since(const Seal& last, const std::string& index_before) {
    EXPECT_EQ(read_text(repo_.workspace_dir() / "HEAD"), last.id);
    EXPECT_EQ(read_text(repo_.index_file()), index_before);
    std::vector<std::string> seals;
    for (const auto& e : fs::directory_iterator(repo_.state_dir() / "seals")) {
      seals.push_back(e.path().filename().string());
    }
    EXPECT_EQ(seals, std::vector<std::string>{last.id + ".json"});
    for (const auto& e : fs::directory_iterator(repo_.workspace_dir())) {
      EXPECT_FALSE(is_temp_file_name(e.path().filename().string())) << e.path();
    }
  }
};

// Whether the agent sealed the spec before decides whether work another
// spec's head recorded is left out of its seal. It counts however deep
// below the spec's head the agent's last seal of it lies, with the history
// cache written or not: the walk goes on through the cache past the first
// seals.
TEST_F(Sealing, EarlierSealOfTheSpecCountsHoweverDeepItLies) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "through the history cache" : "from the files");
    TempDir dir;
    Repository repo = testing::init_repository(dir.path());
    for (const char* id : {"s", "t", "u"}) {
      ASSERT_TRUE(save_spec(repo.state_dir(), Spec::with_slug(id, id, id, "")));
    }
    const auto seal_as = [&](const std::string& agent, const std::string& spec,
                             const std::string& path, const std::string& text) {
      write_text(dir.path() / path, text);
      auto sealed = zorv::seal(repo, {.agent = AgentIdentity{.id = agent},
                                      .summary = agent + " on " + spec,
                                      .spec_id = spec,
                                      .status = TaskStatus::InProgress,
                                      .allow_empty = false});
      EXPECT_THAT(sealed, IsOk());
      std::set<std::string> paths;
      if (sealed) {
        for (const FileChange& c : sealed->seal.changes) paths.insert(c.path);
      }
      return paths;
    };
    seal_as("x", "s", "s.txt", "x\n");
    for (int k = 0; k < 70; ++k) seal_as("y", "s", "s.txt", fmt::format("y {}\n", k));
    // Spec t's work, sealed on top: spec s's head lacks it.
    seal_as("z", "t", "t.txt", "t\n");
    if (cached) {
      auto history = reports::SealHistory::read_cached(repo);
      ASSERT_THAT(history, IsOk());
      history->save_cache();
      ASSERT_TRUE(fs::is_regular_file(reports::HistoryCache::file_in(repo.state_dir())));
    }
    // An agent new to spec s records spec t's file along with its own.
    EXPECT_EQ(seal_as("w", "s", "s.txt", "w\n"), (std::set<std::string>{"s.txt", "t.txt"}));
    // Spec u's work on top; then x, whose last seal of s lies 72 seals
    // below its head, leaves u's file to u.
    seal_as("z", "u", "u.txt", "u\n");
    EXPECT_EQ(seal_as("x", "s", "s.txt", "x again\n"), std::set<std::string>{"s.txt"});
  }
}

TEST_F(Sealing, FirstSealRecordsTreeHeadIndexAndSignature) {
  const KeyStore keys(repo_.state_dir() / "keys");
  ASSERT_TRUE(keys.ensure_master_key());
  KeyPair kp = generate_keypair();
  ASSERT_TRUE(keys.store_agent_key("a1", kp.signing_key, kp.public_key));
  write_text(dir_ / "a.txt", "alpha");
  write_text(dir_ / "src/b.txt", "beta");

  auto s = seal("first");
  ASSERT_THAT(s, IsOk());
  ASSERT_EQ(s->changes.size(), 2u);
  EXPECT_EQ(s->changes[0].path, "a.txt");
  EXPECT_EQ(s->changes[0].change_type, ChangeType::Added);
  EXPECT_EQ(s->changes[1].path, "src/b.txt");
  EXPECT_FALSE(s->parent);
  EXPECT_TRUE(s->warnings.empty());
  EXPECT_EQ(read_text(repo_.workspace_dir() / "HEAD"), s->id);
  auto index = repo_.load_index();
  ASSERT_TRUE(index);
  EXPECT_EQ(index->entries.at("a.txt").size, 5u);
  EXPECT_EQ(load_tree_index(repo_, s->tree).value(), *index);
  EXPECT_EQ(*repo_.load_seal(s->id), *s);

  std::string pub = read_text(repo_.state_dir() / "keys" / "a1.pub");
  while (!pub.empty() && (pub.back() == '\n' || pub.back() == ' ')) pub.pop_back();
  auto key = PublicKey::from_hex(pub);
  ASSERT_TRUE(key);
  auto v = verify_seal(repo_, *s, key);
  EXPECT_TRUE(v.content_hash_valid);
  EXPECT_TRUE(v.signature_present);
  EXPECT_EQ(v.signature_valid, std::optional<bool>(true));
}

TEST_F(Sealing, PublicKeyWithoutLoadableSigningKeyWarns) {
  const KeyStore keys(repo_.state_dir() / "keys");
  ASSERT_TRUE(keys.ensure_master_key());
  KeyPair kp = generate_keypair();
  ASSERT_TRUE(keys.store_agent_key("a1", kp.signing_key, kp.public_key));
  std::filesystem::remove(repo_.state_dir() / "keys" / "a1.enc");
  write_text(dir_ / "a.txt", "alpha");
  auto s = seal("x");
  ASSERT_THAT(s, IsOk());
  EXPECT_FALSE(s->signature);
  ASSERT_EQ(s->warnings.size(), 1u);
  EXPECT_TRUE(s->warnings[0].starts_with("SIGNING_KEY: failed to load signing key for agent 'a1': "));
}

TEST_F(Sealing, UnchangedResealIsNothingToSealAndSecondSealChains) {
  write_text(dir_ / "a.txt", "one");
  auto first = seal("first");
  ASSERT_TRUE(first);
  auto again = seal("again");
  ASSERT_THAT(again, ErrorIs(ErrorKind::NothingToSeal));

  write_text(dir_ / "a.txt", "two");
  auto second = seal("second");
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->parent, std::optional(first->id));
  EXPECT_EQ(second->parent_seal_hash, first->chain_hash);
  ASSERT_EQ(second->changes.size(), 1u);
  EXPECT_EQ(second->changes[0].change_type, ChangeType::Modified);
  EXPECT_EQ(second->changes[0].old_hash, first->changes[0].new_hash);
  EXPECT_TRUE(verify_chain(repo_)->valid);
}

// A content is stored from the scan's own read when it has one, and read
// again when the stat cache vouched for the file: either way the objects
// hold what the files hold.
TEST_F(Sealing, StoredContentsAreTheFilesWhetherReadByTheScanOrNot) {
  write_text(dir_ / "a.txt", "alpha");
  write_text(dir_ / "src/b.txt", std::string(100000, 'b'));
  testing::wait_for_file_clock_tick();
  ASSERT_TRUE(repo_.state());  // the stat cache now vouches for both
  testing::wait_for_file_clock_tick();
  write_text(dir_ / "c.txt", "gamma");
  ASSERT_THAT(seal("mixed"), IsOk());
  auto index = repo_.load_index();
  ASSERT_TRUE(index);
  for (const auto& [path, content] :
       {std::pair{"a.txt", std::string("alpha")}, std::pair{"src/b.txt", std::string(100000, 'b')},
        std::pair{"c.txt", std::string("gamma")}}) {
    const IndexEntry& entry = index->entries.at(path);
    EXPECT_EQ(entry.size, content.size()) << path;
    EXPECT_EQ(repo_.objects().retrieve(entry.hash).value_or("<missing>"), content) << path;
  }
}

// `run` with files limited to `bytes` (a write past it fails with EFBIG).
template <class Run>
auto with_file_size_limit(rlim_t bytes, Run run) {
  struct rlimit old_limit{};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  limit.rlim_cur = bytes;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto result = run();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  return result;
}

// The new index is written before the seal is recorded: when it cannot be,
// the seal fails with HEAD, the seals and the index as they were.
TEST_F(Sealing, IndexThatCannotBeWrittenFailsTheSealBeforeItIsRecorded) {
  for (int k = 0; k < 300; ++k) {
    write_text(dir_ / fmt::format("f{:03}.txt", k), fmt::format("{}", k));
  }
  auto first = seal("first");
  ASSERT_THAT(first, IsOk());
  const std::string index_before = read_text(repo_.index_file());
  write_text(dir_ / "f000.txt", "x");

  // Every file of this seal but the index is smaller than the index.
  const auto second = with_file_size_limit(index_before.size() - 1, [&] { return seal("second"); });
  ASSERT_THAT(second, ErrorIs(ErrorKind::Io));
  expect_nothing_recorded_since(*first, index_before);
  EXPECT_THAT(seal("second"), IsOk());
}

// The seal's file and HEAD are written while its objects are still being
// stored: an object that cannot be stored fails the seal with nothing of it
// recorded, and neither file left behind.
TEST_F(Sealing, ObjectThatCannotBeStoredFailsTheSealBeforeItIsRecorded) {
  write_text(dir_ / "a.txt", "alpha");
  auto first = seal("first");
  ASSERT_THAT(first, IsOk());
  const std::string index_before = read_text(repo_.index_file());
  // Incompressible, so its object is as large as it is.
  std::string noise(1u << 20, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  write_text(dir_ / "big.bin", noise);
  write_text(dir_ / "a.txt", "alpha 2");

  const auto second = with_file_size_limit(512u << 10, [&] { return seal("second"); });
  ASSERT_THAT(second, ErrorIs(ErrorKind::Io));
  expect_nothing_recorded_since(*first, index_before);
  EXPECT_THAT(seal("second"), IsOk());
}

TEST_F(Sealing, InvalidAgentIdIsRefused) {
  write_text(dir_ / "a.txt", "x");
  for (std::string id : {std::string(), std::string(129, 'a'), std::string("a b")}) {
    auto s = zorv::seal(repo_, {.agent = AgentIdentity{.id = id},
                                .summary = "x",
                                .status = TaskStatus::InProgress,
                                .allow_empty = false});
    ASSERT_THAT(s, ErrorIs(ErrorKind::InvalidInput));
  }
}

TEST_F(Sealing, UnreadableAgentRecordRefusesTheSeal) {
  write_text(repo_.state_dir() / "agents" / "a1.json", "{not json");
  write_text(dir_ / "a.txt", "x");
  EXPECT_FALSE(seal("x"));
}

TEST_F(Sealing, FileScopeTable) {
  add_spec("s1", {"src/", "*.md", "lib"});
  struct Row {
    const char* path;
    bool in;
  };
  const Row rows[] = {{"src/x", true},  {"src", true},     {"srcx/y", false}, {"src2/x", false},
                      {"a.md", true},   {"lib", true},     {"lib/z", true},   {"libz", false},
                      {"docs/a.txt", false}};
  std::vector<std::string> paths;
  for (const auto& r : rows) paths.push_back(r.path);
  auto w = check_file_scope(repo_, "s1", paths);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->spec_id, "s1");
  EXPECT_EQ(w->declared_scope, (std::vector<std::string>{"src/", "*.md", "lib"}));
  for (const auto& r : rows) {
    const auto& list = r.in ? w->in_scope_files : w->out_of_scope_files;
    EXPECT_NE(std::find(list.begin(), list.end(), r.path), list.end()) << r.path;
  }
  EXPECT_FALSE(check_file_scope(repo_, "s1", {"src/a"}));
  EXPECT_FALSE(check_file_scope(repo_, "missing", {"x"}));

  write_text(dir_ / "srcx/y", "y");
  auto s = seal("scoped", "s1");
  ASSERT_THAT(s, IsOk());
  ASSERT_FALSE(s->warnings.empty());
  EXPECT_EQ(s->warnings[0], "FILE_SCOPE: 1 file(s) outside declared scope for spec 's1': srcx/y");
  EXPECT_EQ(read_text(repo_.workspace_dir() / "heads" / "s1"), s->id);
  auto spec = repo_.load_spec("s1");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->sealed_by, std::vector<std::string>{s->id});
  EXPECT_EQ(spec->status, SpecStatus::InProgress);
  EXPECT_EQ(spec->claimed_by, std::optional<std::string>("a1"));
}

TEST_F(Sealing, ConcurrentSealsAllLandInTheHeadChain) {
  constexpr int kProcs = 20;
  for (int i = 0; i < kProcs; ++i) write_text(dir_ / ("f" + std::to_string(i)), "c");
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcs; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto r = Repository::open(dir_.path());
      if (!r) _exit(2);
      // Twenty sealers queue on one lock; on a loaded machine the last can
      // wait past the lock's timeout, which is a refusal the caller retries,
      // not a lost seal. Anything else fails the child.
      for (int attempt = 0;; ++attempt) {
        auto s = zorv::seal(*r, {.agent = AgentIdentity{.id = "p" + std::to_string(i)},
                                 .summary = "s",
                                 .paths = std::vector<std::string>{"f" + std::to_string(i)}});
        if (s) _exit(s->seal.changes.size() == 1 ? 0 : 1);
        if (s.error().kind() != ErrorKind::LockTimeout || attempt == 20) _exit(1);
      }
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto log = head_log(repo_);
  ASSERT_THAT(log, IsOk());
  ASSERT_EQ(log->size(), static_cast<std::size_t>(kProcs));
  std::set<std::string> files;
  for (const auto& s : *log) files.insert(s.changes.at(0).path);
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kProcs));
  EXPECT_EQ(repo_.load_index()->entries.size(), static_cast<std::size_t>(kProcs));
  auto v = verify_chain(repo_);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->valid);
  EXPECT_EQ(v->verified, static_cast<std::uint64_t>(kProcs));
}

// The pressure check measures the state directory after each seal; under
// the unlimited budget only a threshold of 0 can be reached.
// The path-list seal and the expected-head check used to be exclusive; a
// request with both must record only the paths and still report the seals
// since the expected head.
TEST_F(Sealing, PathListSealWithExpectedHeadReportsTheSealsSince) {
  write_text(dir_ / "a.txt", "1");
  auto first = seal("first");
  ASSERT_THAT(first, IsOk());
  write_text(dir_ / "a.txt", "2");
  auto second = seal("second");
  ASSERT_THAT(second, IsOk());

  write_text(dir_ / "a.txt", "3");
  write_text(dir_ / "c.txt", "c");
  auto select = [&](std::string path, std::string expected) {
    return zorv::seal(repo_, {.agent = AgentIdentity{.id = "a1"},
                              .summary = "selected " + path,
                              .paths = std::vector<std::string>{path},
                              .expected_head = std::move(expected)});
  };
  auto only_c = select("c.txt", first->id.substr(0, 12));
  ASSERT_THAT(only_c, IsOk());
  ASSERT_EQ(only_c->seal.changes.size(), 1u);
  EXPECT_EQ(only_c->seal.changes[0].path, "c.txt");
  auto pending = repo_.state();
  ASSERT_THAT(pending, IsOk());
  ASSERT_EQ(pending->changes.size(), 1u);
  EXPECT_EQ(pending->changes[0].path, "a.txt");
  EXPECT_EQ(only_c->conflict, (SealConflictWarning{.expected_head = first->id,
                                                   .actual_head = second->id,
                                                   .intervening_seals = {second->id},
                                                   .intervening_files = {"a.txt"},
                                                   .overlapping_files = {},
                                                   .is_clean = true}));

  auto only_a = select("a.txt", first->id);
  ASSERT_THAT(only_a, IsOk());
  EXPECT_EQ(only_a->conflict, (SealConflictWarning{.expected_head = first->id,
                                                   .actual_head = only_c->seal.id,
                                                   .intervening_seals = {only_c->seal.id, second->id},
                                                   .intervening_files = {"a.txt", "c.txt"},
                                                   .overlapping_files = {"a.txt"},
                                                   .is_clean = false}));

  write_text(dir_ / "d.txt", "d");
  auto at_head = select("d.txt", only_a->seal.id);
  ASSERT_THAT(at_head, IsOk());
  EXPECT_EQ(at_head->conflict, std::nullopt);
}

TEST_F(Sealing, StoragePressureEventFollowsBudgetAndThreshold) {
  struct Case {
    std::uint64_t budget;
    std::uint8_t threshold;
    bool event;
  };
  const Case cases[] = {{100, 80, true}, {UINT64_MAX, 80, false}, {UINT64_MAX, 0, true},
                        {0, 50, false}, {UINT64_MAX / 2, 80, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    auto config = GcConfig::load(repo_.state_dir());
    ASSERT_TRUE(config);
    config->budget_bytes = c.budget;
    config->warning_threshold_pct = c.threshold;
    ASSERT_TRUE(config->save(repo_.state_dir()));
    const fs::path events = repo_.state_dir() / "security" / "events.jsonl";
    std::error_code ec;
    fs::remove(events, ec);
    write_text(dir_ / fmt::format("f{}.txt", n++), "x");
    auto sealed = seal("s");
    ASSERT_THAT(sealed, IsOk());
    const std::string log = fs::exists(events) ? read_text(events) : std::string();
    const bool has = log.find("\"storage_pressure\"") != std::string::npos;
    EXPECT_EQ(has, c.event) << log;
    if (c.event && c.budget == 100) {
      // Total bytes are the state directory's size at the check.
      EXPECT_NE(log.find("% of budget ("), std::string::npos);
      EXPECT_NE(log.find(fmt::format("/100 bytes) after seal {}", sealed->id.substr(0, 12))),
                std::string::npos);
    }
    if (c.event && c.threshold == 0) {
      EXPECT_NE(log.find("Storage at 0.0% of budget ("), std::string::npos) << log;
    }
  }
}

// The seal that takes the storage over the threshold is the one that
// warns, and its figure is what the storage report then gives: the seal's
// own measure counts the size cache it saves and the event line it writes.
TEST_F(Sealing, StoragePressureCountsWhatTheStorageReportCounts) {
  write_text(dir_ / "start.txt", "s");
  ASSERT_THAT(seal("start"), IsOk());
  auto config = GcConfig::load(repo_.state_dir());
  ASSERT_TRUE(config);
  auto report = StorageReport::scan(repo_.state_dir(), 0);
  ASSERT_TRUE(report);
  // 80% of the budget lies a few seals of incompressible files ahead.
  config->warning_threshold_pct = 80;
  config->budget_bytes = (report->total_bytes + 3000) * 100 / 80;
  ASSERT_TRUE(config->save(repo_.state_dir()));
  const fs::path events = repo_.state_dir() / "security" / "events.jsonl";
  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  bool warned = false;
  for (int n = 0; n < 12 && !warned; ++n) {
    SCOPED_TRACE(n);
    std::string noise(700, '\0');
    for (char& c : noise) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      c = static_cast<char>(seed >> 56);
    }
    write_text(dir_ / fmt::format("f{}.bin", n), noise);
    auto sealed = seal("s");
    ASSERT_THAT(sealed, IsOk());
    auto after = StorageReport::scan(repo_.state_dir(), config->budget_bytes);
    ASSERT_TRUE(after);
    const std::string log = read_text(events);
    const std::size_t line = log.rfind("\"storage_pressure\"");
    if (line == std::string::npos) {
      EXPECT_LT(static_cast<double>(after->total_bytes) * 100, 80.0 * static_cast<double>(config->budget_bytes))
          << "over the threshold without a warning";
      continue;
    }
    warned = true;
    const std::size_t begin = log.rfind('\n', line) + 1;
    const std::uint64_t line_bytes = log.size() - begin;
    EXPECT_GE(static_cast<double>(after->total_bytes - line_bytes) * 100,
              80.0 * static_cast<double>(config->budget_bytes));
    EXPECT_NE(log.find(fmt::format("({}/{} bytes) after seal {}", after->total_bytes, config->budget_bytes,
                                   sealed->id.substr(0, 12)),
                       begin),
              std::string::npos)
        << log.substr(begin) << "the storage report gives " << after->total_bytes;
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace zorv
