// Times push and pull against a directory remote beside git pushing to a
// bare repository and cloning it, on the same shape of history from the
// same run: a push to a fresh remote, a push with nothing new, a pull into
// a fresh project and a pull with nothing new.
//
//   zorv_bench_sync [seal_count [spec_count]]     (defaults 1000 and 20)

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/bench_tree.hpp"
#include "bench/history_gen.hpp"
#include "core/foundation/fsutil.hpp"

namespace {

using namespace zorv::bench;

void row(const std::string& label, double zorv_secs, double git_secs) {
  const auto cell = [](double secs) {
    return secs < 0 ? std::string("-") : fmt::format("{:.3f} s", secs);
  };
  const std::string ratio =
      zorv_secs > 0 && git_secs > 0 ? fmt::format("{:.2f}x", zorv_secs / git_secs) : "";
  fmt::print("  {:<40} {:>10} {:>10} {:>8}\n", label, cell(zorv_secs), cell(git_secs), ratio);
}

std::string quoted(const fs::path& p) { return zorv::text::shell_quote(p.string()); }

int run(const HistoryShape& shape, const fs::path& dir) {
  const fs::path zdir = dir / "zorv";
  const fs::path gdir = dir / "git";
  if (!check(zorv::create_dirs(zdir), "mkdir") || !check(zorv::create_dirs(gdir), "mkdir")) {
    return 1;
  }
  auto generated = generate_history(zdir, shape);
  if (!generated) return 1;
  const bool have_git = generate_git_history(gdir, shape);
  fmt::print("sync benchmark: {} seals, {} specs (history written in {:.2f} s)\n", shape.seals,
             shape.specs, generated->secs);
  fmt::print("  {:<40} {:>10} {:>10} {:>8}\n", "", "zorv", "git", "ratio");

  // A fresh remote each round; only the push is timed.
  BestTime fresh_z;
  BestTime fresh_g;
  for (int round = 0; round < 3; ++round) {
    const fs::path remote = dir / fmt::format("remote-{}", round);
    const fs::path bare = dir / fmt::format("bare-{}.git", round);
    if (!run_zorv(zdir, "remote init " + quoted(remote)) ||
        !run_zorv(zdir, fmt::format("remote add r{} {}", round, quoted(remote)))) {
      fmt::print(stderr, "error: remote setup failed\n");
      return 1;
    }
    fresh_z.add(timed([&] { return run_zorv(zdir, fmt::format("push --remote r{}", round)); }));
    if (have_git && run_git(gdir, "git init -q --bare " + quoted(bare)) &&
        run_git(gdir, "git remote add r" + std::to_string(round) + " " + quoted(bare))) {
      fresh_g.add(timed([&] { return run_git(gdir, fmt::format("git push -q --all r{}", round)); }));
    }
  }
  row("push to a fresh remote / push --all", fresh_z.value(), fresh_g.value());
  row("push, nothing new / push --all",
      best_of(3, [&] { return run_zorv(zdir, "push --remote r0"); }),
      have_git ? best_of(3, [&] { return run_git(gdir, "git push -q --all r0"); }) : -1);

  // A fresh project pulling the whole history each round, beside git clone.
  BestTime pull_z;
  BestTime clone_g;
  for (int round = 0; round < 3; ++round) {
    const fs::path into = dir / fmt::format("clone-{}", round);
    if (!check(zorv::create_dirs(into), "mkdir") || !run_zorv(into, "init --yes") ||
        !run_zorv(into, "remote add origin " + quoted(dir / "remote-0"))) {
      fmt::print(stderr, "error: clone setup failed\n");
      return 1;
    }
    pull_z.add(timed([&] { return run_zorv(into, "pull"); }));
    if (have_git) {
      clone_g.add(timed([&] {
        return run_git(dir, fmt::format("git clone -q {} {}", quoted(dir / "bare-0.git"),
                                        quoted(dir / fmt::format("git-clone-{}", round))));
      }));
    }
  }
  row("pull into a fresh project / clone", pull_z.value(), clone_g.value());
  row("pull, nothing new / pull",
      best_of(3, [&] { return run_zorv(dir / "clone-0", "pull"); }),
      have_git ? best_of(3, [&] { return run_git(dir / "git-clone-0", "git pull -q"); }) : -1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  HistoryShape shape{.seals = 1000, .specs = 20, .diverged = 5, .branch_seals = 5};
  if (argc > 1) shape.seals = std::strtoull(argv[1], nullptr, 10);
  if (argc > 2) shape.specs = std::strtoull(argv[2], nullptr, 10);
  if (shape.seals == 0 || shape.specs == 0 || argc > 3) {
    fmt::print(stderr, "usage: {} [seal_count [spec_count]]\n", argc > 0 ? argv[0] : "bench");
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "zorv-bench-sync-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  return remove_temp_dir(tmpl, run(shape, tmpl));
}
