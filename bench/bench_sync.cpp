// Times push and pull against a directory remote beside git pushing to a
// bare repository and cloning it, on the same shape of history from the
// same run: a push to a fresh remote, a push with nothing new, a pull into
// a fresh project and a pull with nothing new. The two programs take turns,
// 11 runs each; each cell is the median wall time with the median CPU time
// (user and system, children included) beside it, and the load average is
// printed before and after: the machine may be shared, and on a loaded one
// the CPU time is the steadier figure.
//
//   zorv_bench_sync [seal_count [spec_count]]     (defaults 1000 and 20)

#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_tree.hpp"
#include "bench/history_gen.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"

namespace {

using namespace zorv::bench;

std::string quoted(const fs::path& p) { return zorv::text::shell_quote(p.string()); }

// One timed run: wall and CPU seconds; a failed run has a negative wall.
struct Run {
  double wall = -1;
  double cpu = 0;
};

double children_cpu() {
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto secs = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

template <class Step>
Run timed_run(Step step) {
  const double cpu = children_cpu();
  const double wall = timed(step);
  return {.wall = wall, .cpu = children_cpu() - cpu};
}

constexpr int kRounds = 11;

// The median of several runs (wall and CPU apart); one failed run fails
// the figure.
struct Runs {
  std::vector<double> walls;
  std::vector<double> cpus;
  bool failed = false;
  void add(Run run) {
    if (run.wall < 0) {
      failed = true;
      return;
    }
    walls.push_back(run.wall);
    cpus.push_back(run.cpu);
  }
  Run value() const {
    if (failed || walls.empty()) return Run{};
    const auto median = [](std::vector<double> v) {
      std::ranges::sort(v);
      const std::size_t n = v.size();
      return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    return {.wall = median(walls), .cpu = median(cpus)};
  }
};

std::string load_average() {
  double load[3] = {};
  if (::getloadavg(load, 3) != 3) return "unknown";
  return fmt::format("{:.2f} {:.2f} {:.2f}", load[0], load[1], load[2]);
}

void print_run_row(const std::string& label, Run zorv_run, Run git_run) {
  const auto cell = [](Run run) {
    return run.wall < 0 ? std::string("-") : fmt::format("{:.3f} s ({:.3f})", run.wall, run.cpu);
  };
  const std::string ratio = zorv_run.wall > 0 && git_run.wall > 0
                                ? fmt::format("{:.2f}x", zorv_run.wall / git_run.wall)
                                : "";
  fmt::print("  {:<40} {:>18} {:>18} {:>8}\n", label, cell(zorv_run), cell(git_run), ratio);
}

int run(const HistoryShape& shape, const fs::path& dir) {
  auto sides = generate_side_by_side(dir, shape);
  if (!sides) return 1;
  const auto& [zdir, gdir, history, have_git] = *sides;
  fmt::print("sync benchmark: {} seals, {} specs (history written in {:.2f} s)\n", shape.seals,
             shape.specs, history.secs);
  fmt::print("  {:<40} {:>18} {:>18} {:>8}\n", "median wall (cpu)", "zorv", "git", "ratio");

  fmt::print("  load average before: {}\n", load_average());

  // A fresh remote each round; only the push is timed.
  Runs fresh_z;
  Runs fresh_g;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path remote = dir / fmt::format("remote-{}", round);
    const fs::path bare = dir / fmt::format("bare-{}.git", round);
    if (!run_zorv(zdir, "remote init " + quoted(remote)) ||
        !run_zorv(zdir, fmt::format("remote add r{} {}", round, quoted(remote)))) {
      fmt::print(stderr, "error: remote setup failed\n");
      return 1;
    }
    fresh_z.add(timed_run([&] { return run_zorv(zdir, fmt::format("push --remote r{}", round)); }));
    if (have_git && run_git(gdir, "git init -q --bare " + quoted(bare)) &&
        run_git(gdir, "git remote add r" + std::to_string(round) + " " + quoted(bare))) {
      fresh_g.add(timed_run([&] { return run_git(gdir, fmt::format("git push -q --all r{}", round)); }));
    }
  }
  print_run_row("push to a fresh remote / push --all", fresh_z.value(), fresh_g.value());
  Runs noop_z;
  Runs noop_g;
  for (int round = 0; round < kRounds; ++round) {
    noop_z.add(timed_run([&] { return run_zorv(zdir, "push --remote r0"); }));
    if (have_git) noop_g.add(timed_run([&] { return run_git(gdir, "git push -q --all r0"); }));
  }
  print_run_row("push, nothing new / push --all", noop_z.value(), have_git ? noop_g.value() : Run{});

  // A fresh project pulling the whole history each round, beside git clone.
  Runs pull_z;
  Runs clone_g;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path into = dir / fmt::format("clone-{}", round);
    // Made as the pushing project was, so no file of its own is in the way.
    if (!check(zorv::create_dirs(into), "mkdir") || !check(zorv::Repository::init(into), "init") ||
        !run_zorv(into, "remote add origin " + quoted(dir / "remote-0"))) {
      fmt::print(stderr, "error: clone setup failed\n");
      return 1;
    }
    pull_z.add(timed_run([&] { return run_zorv(into, "pull"); }));
    if (have_git) {
      clone_g.add(timed_run([&] {
        return run_git(dir, fmt::format("git clone -q {} {}", quoted(dir / "bare-0.git"),
                                        quoted(dir / fmt::format("git-clone-{}", round))));
      }));
    }
  }
  print_run_row("pull into a fresh project / clone", pull_z.value(), clone_g.value());
  Runs pull_noop_z;
  Runs pull_noop_g;
  for (int round = 0; round < kRounds; ++round) {
    pull_noop_z.add(timed_run([&] { return run_zorv(dir / "clone-0", "pull"); }));
    if (have_git) pull_noop_g.add(timed_run([&] { return run_git(dir / "git-clone-0", "git pull -q"); }));
  }
  print_run_row("pull, nothing new / pull", pull_noop_z.value(), have_git ? pull_noop_g.value() : Run{});
  fmt::print("  load average after: {}\n", load_average());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return with_history_dir(argc, argv, "sync",
                          {.seals = 1000, .specs = 20, .diverged = 5, .branch_seals = 5}, run);
}
