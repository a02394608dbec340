// Times restoring a seal against git checking out the same tree, from the
// same run: when nothing differs, and when a tenth of the files changed
// (each run starts from freshly changed files; only the restore is timed).
// Each row gives the best wall time and, below it, the best CPU time (user
// and system) of the same runs, which a loaded machine disturbs less.
//
//   zorv_bench_restore [file_count [total_mib]]     (defaults 20000 and 200)

#include <sys/resource.h>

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

double children_cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto secs = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// The best wall and the best CPU time of the runs added; -1 once one failed.
struct WallAndCpu {
  BestTime wall;
  BestTime cpu;
  template <class Step>
  void add(Step step) {
    const double cpu_before = children_cpu_seconds();
    const double secs = timed(step);
    wall.add(secs);
    cpu.add(secs < 0 ? -1 : children_cpu_seconds() - cpu_before);
  }
};

template <class Step>
WallAndCpu best_of_both(int runs, Step step) {
  WallAndCpu out;
  for (int k = 0; k < runs; ++k) out.add(step);
  return out;
}

void print_rows(const std::string& label, const WallAndCpu& zorv, const WallAndCpu* git) {
  print_row(label, zorv.wall.value(), git ? git->wall.value() : -1);
  print_row("  (cpu)", zorv.cpu.value(), git ? git->cpu.value() : -1);
}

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
  {
    const WallAndCpu z = best_of_both(3, [&] { return run_zorv(dir, restore); });
    const WallAndCpu g = best_of_both(have_git ? 3 : 0, [&] { return run_git(dir, "git checkout -- ."); });
    print_rows("nothing differs / checkout -- .", z, have_git ? &g : nullptr);
  }
  {
    const WallAndCpu z = best_of_both(3, [&] { return run_zorv(dir, "state"); });
    const WallAndCpu g = best_of_both(have_git ? 3 : 0, [&] { return run_git(dir, "git status --porcelain"); });
    print_rows("state (for scale) / status", z, have_git ? &g : nullptr);
  }

  // A tenth of the files changed before each timed run.
  const std::size_t changed = std::max<std::size_t>(1, paths.size() / 10);
  const auto change_files = [&](int round) {
    for (std::size_t k = 0; k < changed; ++k) {
      const std::string& path = paths[(k * 10 + static_cast<std::size_t>(round)) % paths.size()];
      if (!zorv::write_file(dir / path, fmt::format("changed {} {}\n", round, k))) return false;
    }
    return true;
  };
  WallAndCpu z;
  WallAndCpu g;
  for (int round = 0; round < 3; ++round) {
    if (!change_files(round)) return 1;
    (void)run_zorv(dir, "state");  // the session sees its changes first
    z.add([&] { return run_zorv(dir, restore); });
    if (have_git) {
      if (!change_files(round)) return 1;
      g.add([&] { return run_git(dir, "git checkout -- ."); });
    }
  }
  print_rows(fmt::format("{} changed files / checkout -- .", changed), z, have_git ? &g : nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return with_temp_dir(argc, argv, "restore", run);
}
