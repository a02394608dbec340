// Times sealing on a generated tree against git on the same tree: the first
// seal / first commit, an unchanged re-seal attempt, and a change of 100
// files.
//
//   zorv_bench_seal [file_count [total_mib]]     (defaults 20000 and 200)

#include <stdlib.h>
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
#include "core/maintenance/gc.hpp"
#include "core/repo.hpp"
#include "core/repo/sealing.hpp"

namespace {

using namespace zorv::bench;

// The identity is given with -c on the command line, so the commit needs no user.name or
// user.email in the git configuration. Only the commit half of each command uses this prefix; `git
// add` runs without it.
constexpr const char* kGit = "git -c user.name=b -c user.email=b@zorv.invalid";

// A negative time stands for a figure that was not taken and prints as "-", which is why the git
// times start at -1. A time of zero still prints as 0.000 s.
void row(const char* label, double zorv_secs, double git_secs) {
  const auto cell = [](double secs) {
    return secs < 0 ? std::string("-") : fmt::format("{:.3f} s", secs);
  };
  fmt::print("  {:<34} {:>12} {:>12}\n", label, cell(zorv_secs), cell(git_secs));
}

zorv::AgentIdentity bench_agent() { return zorv::AgentIdentity{.id = "bench"}; }

// Each measurement starts from the state the one before left: the first seal gives the unchanged
// attempt something to compare with, and the edits come only after both. A failing zorv step ends
// the run with 1, while a failing git command in the first two comparisons only leaves its figure
// at -1.
int run(const Options& opt, const fs::path& dir) {
  const bool have_git = init_git(dir);

  // The seed is fixed, so generate_tree draws from the same random sequence on each run.
  std::mt19937_64 rng(20240601);
  auto t = Clock::now();
  std::vector<std::string> paths;
  std::uint64_t written = 0;
  if (!generate_tree(dir, opt, rng, paths, written)) return 1;
  const double gen_secs = seconds_since(t);

  const zorv::Verification none{};
  // The zorv clock starts before init, so zorv_first holds init, the gc configuration and the
  // seal. init_git ran earlier, so git_first holds only the add and the commit.
  t = Clock::now();
  auto repo = zorv::Repository::init(dir);
  if (!repo) {
    fmt::print(stderr, "error: init: {}\n", repo.error().message());
    return 1;
  }
  // The gc configuration that `zorv init` writes, as a user's project has it.
  if (auto saved = zorv::GcConfig::development().save(repo->state_dir()); !saved) {
    fmt::print(stderr, "error: gc configuration: {}\n", saved.error().message());
    return 1;
  }
  auto first = zorv::seal(*repo, {.agent = bench_agent(),
                                  .summary = "first",
                                  .status = zorv::TaskStatus::InProgress,
                                  .verification = none,
                                  .allow_empty = false});
  const double zorv_first = seconds_since(t);
  if (!first) {
    fmt::print(stderr, "error: first seal: {}\n", first.error().message());
    return 1;
  }

  t = Clock::now();
  auto unchanged = zorv::seal(*repo, {.agent = bench_agent(),
                                      .summary = "again",
                                      .status = zorv::TaskStatus::InProgress,
                                      .verification = none,
                                      .allow_empty = false});
  const double zorv_unchanged = seconds_since(t);
  // This seal has to fail: success is an error here, and so is a failure of another kind. The left
  // test comes first so that error() is read only from a failed result.
  if (unchanged || !unchanged.error().is(zorv::ErrorKind::NothingToSeal)) {
    fmt::print(stderr, "error: unchanged re-seal was not refused as nothing to seal\n");
    return 1;
  }

  double git_first = -1;
  if (have_git) {
    t = Clock::now();
    if (run_git(dir, fmt::format("git add -A && {} commit -q -m x", kGit))) {
      git_first = seconds_since(t);
    }
  }

  // Change 100 files spread over the tree (a line appended to each).
  const std::size_t changed = std::min<std::size_t>(100, paths.size());
  // Each call appends eight more bytes to the same files, so calling it again gives a new
  // difference from whatever was last sealed or committed.
  const auto change_files = [&] {
    for (std::size_t k = 0; k < changed; ++k) {
      // Multiplying before dividing spreads the picks to the end of the list: with 250 paths, k =
      // 1 gives 2 and k = 99 gives 247, where a rounded step of 2 would stop at 198. The picks are
      // distinct because changed is at most paths.size(), and with no paths the loop body, and so
      // the division, is not reached.
      const fs::path p = dir / paths[k * paths.size() / changed];
      auto bytes = zorv::read_file(p);
      if (!bytes) {
        fmt::print(stderr, "error: {}\n", bytes.error().message());
        return false;
      }
      std::string content(bytes->begin(), bytes->end());
      content += "changed\n";
      if (auto r = zorv::write_file(p, content); !r) {
        fmt::print(stderr, "error: {}\n", r.error().message());
        return false;
      }
    }
    return true;
  };
  if (!change_files()) return 1;

  ::sync();
  t = Clock::now();
  auto second = zorv::seal(*repo, {.agent = bench_agent(),
                                   .summary = "change",
                                   .status = zorv::TaskStatus::InProgress,
                                   .verification = none,
                                   .allow_empty = false});
  const double zorv_change = seconds_since(t);
  if (!second) {
    fmt::print(stderr, "error: seal after change: {}\n", second.error().message());
    return 1;
  }

  double git_change = -1;
  if (have_git) {
    ::sync();
    // No edit is made between the zorv seal and this commit, so git takes in the same round of
    // changes.
    t = Clock::now();
    if (run_git(dir, fmt::format("git add -A && {} commit -q -m x", kGit))) {
      git_change = seconds_since(t);
    }
  }

  // A change of 100 files once more, end to end, in turns: the zorv
  // program as a user runs it (the stat cache in place after the seals
  // before), then git on the same change; the best of each. The writes
  // before are put on disk first, so neither is timed flushing the other's.
  constexpr int kProcessRuns = 5;
  BestTime zorv_best, git_best;
  // change_files is part of the loop condition, so each round has fresh edits before either
  // program is timed. The count is tested first, so no sixth round of edits is made.
  for (int k = 0; k < kProcessRuns && change_files(); ++k) {
    ::sync();
    zorv_best.add(timed([&] { return run_zorv(dir, "seal -s again"); }));
    if (zorv_best.failed) {
      fmt::print(stderr, "error: zorv seal failed\n");
      return 1;
    }
    if (have_git) {
      ::sync();
      git_best.add(timed(
          [&] { return run_git(dir, fmt::format("git add -A && {} commit -q -m y", kGit)); }));
    }
  }
  const double zorv_process = zorv_best.value();
  // Without git this stays -1, which prints as "-" and also turns off the ratio below.
  const double git_process = have_git ? git_best.value() : -1;

  fmt::print(
      "seal benchmark: {} files, {:.1f} MiB, {} hardware threads (tree generated in {:.2f} s)\n",
      opt.files, static_cast<double>(written) / (1024.0 * 1024.0),
      std::thread::hardware_concurrency(), gen_secs);
  fmt::print("  {:<34} {:>12} {:>12}\n", "", "zorv", "git");
  row("first seal / first commit", zorv_first, git_first);
  row("unchanged re-seal (NothingToSeal)", zorv_unchanged, -1);
  // The formatted string is a temporary that lives until the call ends, so the pointer row
  // receives is valid while it prints.
  row(fmt::format("seal / commit after {} changes", changed).c_str(), zorv_change, git_change);
  row("zorv seal process / git (best of 5)", zorv_process, git_process);
  // Both times must be positive, which keeps out the -1 marker and a division by zero. Above 1
  // zorv was slower: 0.300 s against 0.200 s prints 1.50.
  if (zorv_process > 0 && git_process > 0) {
    fmt::print("  zorv seal / git add -A && git commit: {:.2f}\n", zorv_process / git_process);
  }
  if (!have_git) fmt::print("  git not available: git figures skipped\n");
  fmt::print("  changes recorded by the second seal: {}\n", second->seal.changes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return with_temp_dir(argc, argv, "zorv-bench-seal", run); }
