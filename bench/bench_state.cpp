// Times the working-state comparison on a generated tree and, on the same
// tree, `git status --porcelain` and `git add -A`.
//
//   zorv_bench_state [file_count [total_mib]]     (defaults 20000 and 200)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_tree.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/store/ignore.hpp"
#include "core/store/index.hpp"
#include "core/records/state.hpp"

namespace {

using namespace zorv::bench;

void row(const char* label, double secs, std::uint64_t bytes) {
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  if (bytes > 0 && secs > 0) {
    fmt::print("  {:<40} {:>8.3f} s  {:>8.0f} MiB/s\n", label, secs, mib / secs);
  } else {
    fmt::print("  {:<40} {:>8.3f} s\n", label, secs);
  }
}

// Timed runs of zorv state and of git status, taken in turns.
constexpr int kTurns = 5;

int run(const Options& opt, const fs::path& dir) {
  const bool have_git = init_git(dir);

  std::mt19937_64 rng(20240601);
  auto t = Clock::now();
  std::vector<std::string> paths;
  std::uint64_t written = 0;
  if (!generate_tree(dir, opt, rng, paths, written)) return 1;
  const double gen_secs = seconds_since(t);

  // The index as a seal would leave it: every file hashed, nothing stored.
  t = Clock::now();
  zorv::Index index;
  for (const std::string& rel : paths) {
    auto bytes = zorv::read_file(dir / rel);
    if (!bytes) {
      fmt::print(stderr, "error: {}\n", bytes.error().message());
      return 1;
    }
    index.upsert(rel, zorv::hash_bytes(*bytes), bytes->size());
  }
  const double index_secs = seconds_since(t);

  const zorv::IgnoreRules rules = zorv::IgnoreRules::defaults();
  t = Clock::now();
  const zorv::WorkingState first = zorv::compute_state(dir, index, rules);
  const double first_secs = seconds_since(t);

  zorv::WorkingState again;
  const double rerun_secs = best_of(3, [&] {
    again = zorv::compute_state(dir, index, rules);
    return true;
  });

  // The same comparison with the workspace's stat cache: the first scan
  // writes it, the next ones read only what changed.
  const fs::path cache = bench_home() / "stat-cache";
  t = Clock::now();
  const zorv::WorkingState cache_first = zorv::compute_state(dir, index, rules, cache);
  const double cache_first_secs = seconds_since(t);
  zorv::WorkingState cache_again;
  const double cache_rerun_secs = best_of(3, [&] {
    cache_again = zorv::compute_state(dir, index, rules, cache);
    return true;
  });
  std::error_code ec;
  fs::remove(cache, ec);

  // The program as a user runs it, on the tree sealed once: `zorv state`
  // with its cache in place (one run first to write it). Timed below,
  // beside git status.
  const bool zorv_ready =
      run_zorv(dir, "init --yes --bare") && run_zorv(dir, "seal -s base") && run_zorv(dir, "state");
  BestTime zorv_state_best, git_status_best;

  double git_status_untracked = -1, git_add = -1, git_status_after = -1;
  bool git_committed = false;
  if (have_git) {
    t = Clock::now();
    if (run_git(dir, "git status --porcelain")) git_status_untracked = seconds_since(t);
    t = Clock::now();
    if (run_git(dir, "git add -A")) git_add = seconds_since(t);
    // Committed, as zorv's tree is sealed: both compare an unchanged tree.
    // Files written in the index's own second are re-read by git until an
    // index written later trusts them (zorv's cache works the same way), so
    // the index is refreshed once a second has passed.
    git_committed =
        run_git(dir, "git -c user.name=bench -c user.email=bench@example.com commit -q -m base");
    if (git_committed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      (void)run_git(dir, "git update-index -q --refresh");
    }
  }
  // Both commands in turns, once the writes before are on disk, so neither
  // is timed while the other's (or git add's) data are still written back.
  ::sync();
  for (int k = 0; k < kTurns; ++k) {
    if (zorv_ready) zorv_state_best.add(timed([&] { return run_zorv(dir, "state"); }));
    if (git_committed) {
      git_status_best.add(timed([&] { return run_git(dir, "git status --porcelain"); }));
    }
  }
  const double zorv_state = zorv_ready ? zorv_state_best.value() : -1;
  git_status_after = git_committed ? git_status_best.value() : -1;

  fmt::print("working-state benchmark: {} files, {:.1f} MiB, {} hardware threads\n", opt.files,
             static_cast<double>(written) / (1024.0 * 1024.0), std::thread::hardware_concurrency());
  row("generate tree", gen_secs, written);
  row("build index (read + hash, 1 thread)", index_secs, written);
  fmt::print("\n  zorv compute_state (hashes every file)\n");
  row("first run", first_secs, written);
  row("unchanged re-run (best of 3)", rerun_secs, written);
  fmt::print("  result: {} / {}\n", first.brief(), again.brief());
  fmt::print("\n  zorv compute_state with the stat cache\n");
  row("first run (writes the cache)", cache_first_secs, written);
  row("unchanged re-run (best of 3)", cache_rerun_secs, 0);
  fmt::print("\n  end to end, unchanged tree\n");
  if (zorv_state < 0) {
    fmt::print("  {:<40} failed\n", "zorv state (best of 5)");
  } else {
    row("zorv state (best of 5)", zorv_state, 0);
  }
  fmt::print("\n  git (stat cache once the index exists)\n");
  if (!have_git) {
    fmt::print("  git not available: skipped\n");
  } else {
    auto git_row = [&](const char* label, double secs, std::uint64_t bytes) {
      if (secs < 0) {
        fmt::print("  {:<40} failed\n", label);
      } else {
        row(label, secs, bytes);
      }
    };
    git_row("git status --porcelain (all untracked)", git_status_untracked, 0);
    git_row("git add -A (hash + compress + store)", git_add, written);
    git_row("git status --porcelain, committed (best of 5)", git_status_after, 0);
  }
  if (have_git && zorv_state > 0 && git_status_after > 0) {
    fmt::print("  zorv state / git status: {:.2f}\n", zorv_state / git_status_after);
  }
  if (!first.changes.empty() || !again.changes.empty() || cache_first != first ||
      cache_again != first) {
    fmt::print(stderr, "error: the unchanged tree was not reported clean\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return with_temp_dir(argc, argv, "zorv-bench-state", run); }
