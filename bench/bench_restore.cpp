// Times restoring a seal against git checking out the same tree, from the
// same run: when nothing differs, and when a tenth of the files changed
// (each run starts from freshly changed files; only the restore is timed).
//
//   zorv_bench_restore [file_count [total_mib]]     (defaults 20000 and 200)

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_tree.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"
#include "core/repo/sealing.hpp"

namespace {

using namespace zorv::bench;

constexpr const char* kGit = "git -c user.name=b -c user.email=b@zorv.invalid";

int run(const Options& opt, const fs::path& dir) {
  const bool have_git = init_git(dir);
  std::mt19937_64 rng(20240601);
  std::vector<std::string> paths;
  std::uint64_t written = 0;
  if (!generate_tree(dir, opt, rng, paths, written)) return 1;
  auto repo = zorv::Repository::init(dir);
  if (!repo) {
    fmt::print(stderr, "error: init: {}\n", repo.error().message());
    return 1;
  }
  auto sealed = zorv::seal(*repo, {.agent = zorv::AgentIdentity{.id = "bench"},
                                   .summary = "baseline",
                                   .status = zorv::TaskStatus::InProgress,
                                   .allow_empty = false});
  if (!sealed) {
    fmt::print(stderr, "error: seal: {}\n", sealed.error().message());
    return 1;
  }
  const std::string restore = "restore --force " + sealed->seal.id;
  if (have_git && !run_git(dir, fmt::format("git add -A && {} commit -q -m base", kGit))) {
    fmt::print(stderr, "error: git commit failed\n");
    return 1;
  }
  // Settles the stat cache as a session would have it: a state after the
  // seal.
  (void)run_zorv(dir, "state");

  fmt::print("restore benchmark: {} files, {:.1f} MiB\n", paths.size(),
             static_cast<double>(written) / (1024.0 * 1024.0));
  fmt::print("  {:<40} {:>10} {:>10} {:>8}\n", "best of 3", "zorv", "git", "ratio");
  print_row("nothing differs / checkout -- .", best_of(3, [&] { return run_zorv(dir, restore); }),
      have_git ? best_of(3, [&] { return run_git(dir, "git checkout -- ."); }) : -1);
  print_row("state (for scale) / status", best_of(3, [&] { return run_zorv(dir, "state"); }),
      have_git ? best_of(3, [&] { return run_git(dir, "git status --porcelain"); }) : -1);

  // A tenth of the files changed before each timed run.
  const std::size_t changed = std::max<std::size_t>(1, paths.size() / 10);
  const auto change_files = [&](int round) {
    for (std::size_t k = 0; k < changed; ++k) {
      const std::string& path = paths[(k * 10 + static_cast<std::size_t>(round)) % paths.size()];
      if (!zorv::write_file(dir / path, fmt::format("changed {} {}\n", round, k))) return false;
    }
    return true;
  };
  BestTime z;
  BestTime g;
  for (int round = 0; round < 3; ++round) {
    if (!change_files(round)) return 1;
    (void)run_zorv(dir, "state");  // the session sees its changes first
    z.add(timed([&] { return run_zorv(dir, restore); }));
    if (have_git) {
      if (!change_files(round)) return 1;
      g.add(timed([&] { return run_git(dir, "git checkout -- ."); }));
    }
  }
  print_row(fmt::format("{} changed files / checkout -- .", changed), z.value(), g.value());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return with_temp_dir(argc, argv, "restore", run);
}
