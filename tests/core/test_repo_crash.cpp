// Sealing processes killed at random moments must leave a repository whose
// chains verify, whose history loads and whose HEAD names a stored seal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sealing.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::TempDir;
using zorv::testing::write_text;

// Kills and reaps the child on every way out of the test.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() { kill_and_reap(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // The wait status; the child is gone afterwards.
  int kill_and_reap() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_;
  int status_ = 0;
};

constexpr std::size_t kFiles = 300;
constexpr std::size_t kLarge = 4;  // the first files are large
constexpr int kRounds = 10;

std::string rel_path(std::size_t k) { return fmt::format("d{}/sub{}/f{}.txt", k % 7, k % 3, k); }

std::string contents(std::size_t k, int round, std::mt19937& rng) {
  const std::size_t size = k < kLarge ? 256 * 1024 + rng() % (512 * 1024) : 200 + rng() % 4000;
  std::string out = fmt::format("file {} round {}\n", k, round);
  out.reserve(size);
  while (out.size() < size) out += static_cast<char>('a' + rng() % 26);
  return out;
}

// The child's whole life: open, seal, exit without running the parent's
// exit handlers.
[[noreturn]] void seal_in_child(const std::filesystem::path& root, int round) {
  auto repo = Repository::open(root);
  if (!repo) ::_exit(2);
  auto seal = zorv::seal(*repo, {.agent = AgentIdentity{.id = "crash-agent"},
                                 .summary = fmt::format("round {}", round),
                                 .status = TaskStatus::InProgress,
                                 .allow_empty = false});
  ::_exit(seal ? 0 : 3);
}

// The repository as a fresh process would see it: chains valid, history
// loadable, HEAD on a stored seal that the history lists.
void expect_consistent(const std::filesystem::path& root, bool had_success, int round) {
  SCOPED_TRACE(fmt::format("after round {}", round));
  auto repo = Repository::open(root);
  ASSERT_TRUE(repo) << repo.error().message();
  auto chains = verify_all_chains(*repo);
  ASSERT_TRUE(chains) << chains.error().message();
  EXPECT_TRUE(chains->all_valid);
  for (const auto& failure : chains->head_chain.failures) {
    ADD_FAILURE() << failure.seal_id << ": " << failure.error.value_or("");
  }
  auto all = log_all(*repo);
  ASSERT_TRUE(all) << all.error().message();
  auto head = repo->read_head();
  ASSERT_TRUE(head) << head.error().message();
  if (!*head) {
    EXPECT_FALSE(had_success) << "HEAD went back to empty after a completed seal";
    EXPECT_TRUE(all->empty());
    return;
  }
  auto seal = repo->load_seal(**head);
  ASSERT_TRUE(seal) << seal.error().message();
  EXPECT_TRUE(std::any_of(all->begin(), all->end(),
                          [&](const Seal& s) { return s.id == **head; }));
  EXPECT_EQ(chains->head_chain.total_seals, all->size());
}

TEST(RepoCrash, KilledSealsLeaveAConsistentRepository) {
  TempDir dir;
  const std::filesystem::path root = dir.path();
  std::mt19937 rng(0x5eed);
  for (std::size_t k = 0; k < kFiles; ++k) write_text(root / rel_path(k), contents(k, 0, rng));
  ASSERT_TRUE(Repository::init(root));

  bool had_success = false;
  // Mostly early kills, during hashing and storing; every third round waits
  // long enough to land in the final writes or after a completed seal.
  std::uniform_int_distribution<int> early_ms(2, 60);
  std::uniform_int_distribution<int> late_ms(100, 600);
  for (int round = 1; round <= kRounds; ++round) {
    // Rewrite about half of the files, the large ones included.
    for (std::size_t k = 0; k < kFiles; ++k) {
      if (k < kLarge || rng() % 2 == 0) write_text(root / rel_path(k), contents(k, round, rng));
    }
    const auto delay = std::chrono::milliseconds(round % 3 == 0 ? late_ms(rng) : early_ms(rng));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) seal_in_child(root, round);
    Child child(pid);
    std::this_thread::sleep_for(delay);
    const int status = child.kill_and_reap();
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
      had_success = had_success || WEXITSTATUS(status) == 0;
    }
    expect_consistent(root, had_success, round);
    if (::testing::Test::HasFatalFailure()) return;
    // Seals that ran to completion before the kill landed count as well.
    auto head = Repository::open(root)->read_head();
    if (head && *head) had_success = true;
  }

  write_text(root / rel_path(kFiles - 1), "final\n");
  auto repo = Repository::open(root);
  ASSERT_TRUE(repo) << repo.error().message();
  auto last = zorv::seal(*repo, {.agent = AgentIdentity{.id = "crash-agent"},
                                 .summary = "final",
                                 .status = TaskStatus::Complete,
                                 .allow_empty = false});
  ASSERT_TRUE(last) << last.error().message();
  EXPECT_EQ(repo->read_head().value_or(std::nullopt), last->seal.id);
  expect_consistent(root, true, kRounds + 1);
}

}  // namespace
}  // namespace zorv
