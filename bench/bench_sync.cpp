// Times push and pull against a directory remote beside git pushing to a
// bare repository and cloning it, on the same shape of history from the
// same run: a push to a fresh remote, a push with nothing new, a pull into
// a fresh project and a pull with nothing new. Each cell is the best wall
// time with the CPU time (user and system, children included) of that run:
// on a loaded machine the CPU time is the steadier figure.
//
//   zorv_bench_sync [seal_count [spec_count]]     (defaults 1000 and 20)

#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

// The fastest of several runs; one failed run fails the figure.
struct BestRun {
  Run best;
  bool failed = false;
  void add(Run run) {
    if (run.wall < 0) {
      failed = true;
    } else if (best.wall < 0 || run.wall < best.wall) {
      best = run;
    }
  }
  Run value() const { return failed ? Run{} : best; }
};

template <class Step>
Run best_run(int runs, Step step) {
  BestRun best;
  for (int k = 0; k < runs; ++k) best.add(timed_run(step));
  return best.value();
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
  fmt::print("  {:<40} {:>18} {:>18} {:>8}\n", "wall (cpu)", "zorv", "git", "ratio");

  // A fresh remote each round; only the push is timed.
  BestRun fresh_z;
  BestRun fresh_g;
  for (int round = 0; round < 3; ++round) {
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
  print_run_row("push, nothing new / push --all",
                best_run(3, [&] { return run_zorv(zdir, "push --remote r0"); }),
                have_git ? best_run(3, [&] { return run_git(gdir, "git push -q --all r0"); }) : Run{});

  // A fresh project pulling the whole history each round, beside git clone.
  BestRun pull_z;
  BestRun clone_g;
  for (int round = 0; round < 3; ++round) {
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
  print_run_row("pull, nothing new / pull",
                best_run(3, [&] { return run_zorv(dir / "clone-0", "pull"); }),
                have_git ? best_run(3, [&] { return run_git(dir / "git-clone-0", "git pull -q"); }) : Run{});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return with_history_dir(argc, argv, "sync",
                          {.seals = 1000, .specs = 20, .diverged = 5, .branch_seals = 5}, run);
}
