// Times reading and extending a long history, zorv beside git on the same
// shape of history from the same run: a trunk of seals going round the
// specs, one branch a spec head (a few of them past the trunk). The log
// views, the whole-history check, a one-file seal on top, a spec seal
// refused for being off the trunk, and the context report that follows,
// each as the program a user runs.
//
//   zorv_bench_history [seal_count [spec_count]]     (defaults 10000 and 200)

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

constexpr const char* kGit = "git -c user.name=b -c user.email=b@zorv.invalid";

int run(const HistoryShape& shape, const fs::path& dir) {
  auto sides = generate_side_by_side(dir, shape);
  if (!sides) return 1;
  const auto& [zdir, gdir, history, have_git] = *sides;

  fmt::print("history benchmark: {} seals, {} specs, {} files (written in {:.2f} s)\n",
             shape.seals, shape.specs, kHistoryFiles, history.secs);
  fmt::print("  {:<40} {:>10} {:>10} {:>8}\n", "best of 3", "zorv", "git", "ratio");
  const auto zorv_time = [&](const std::string& args) {
    return best_of(3, [&] { return run_zorv(zdir, args); });
  };
  const auto zorv_time_status = [&](int expected, const auto& run) {
    return best_of(3, [&] { return run() == expected; });
  };
  const auto git_time = [&](const std::string& command_line) {
    if (!have_git) return -1.0;
    return best_of(3, [&] { return run_git(gdir, command_line); });
  };
  const std::string spec = zorv::text::shell_quote(history.specs[0].id);
  print_row("log --limit 10 / log --oneline | head", zorv_time("log --limit 10"),
      git_time("git log --oneline | head -n 10"));
  print_row("log / log", zorv_time("log"), git_time("git log"));
  print_row("log --format brief / log --oneline", zorv_time("log --format brief"),
      git_time("git log --oneline"));
  print_row("log --all / log --all", zorv_time("log --all"), git_time("git log --all"));
  print_row("log --spec / log <branch>", zorv_time("log --spec " + spec), git_time("git log spec0000"));
  print_row("verify --all-chains / fsck", zorv_time("verify --all-chains"), git_time("git fsck"));

  // A one-file change sealed on top, again and again: each run is timed
  // alone (the state differs after it).
  BestTime seal_z;
  BestTime commit_g;
  for (int k = 0; k < 3; ++k) {
    const std::string content = fmt::format("edit {}\n", k);
    if (!check(zorv::write_file(zdir / history_file(1), content), "edit")) return 1;
    seal_z.add(timed([&] {
      return run_zorv(zdir, fmt::format("seal --agent bench -s {}",
                                        zorv::text::shell_quote(fmt::format("edit {}", k))));
    }));
    if (have_git) {
      if (!check(zorv::write_file(gdir / history_file(1), content), "edit")) return 1;
      commit_g.add(timed([&] {
        return run_git(gdir, fmt::format("{} commit -q -a -m 'edit {}'", kGit, k));
      }));
    }
  }
  print_row("one-file seal / commit -a", seal_z.value(), commit_g.value());

  // A seal to a spec whose branch left the trunk (its head is off HEAD's
  // history) is refused: how long the refusal takes to find that out.
  if (shape.diverged > 0) {
    print_row("seal --spec off HEAD's history (refused)", zorv_time_status(1, [&] {
                return zorv_status(zdir, "seal --agent bench -s off --spec " + spec);
              }), -1);
  }

  // The session hook's command, the first time after a new seal and warm.
  BestTime first;
  for (int k = 0; k < 3; ++k) {
    if (!check(zorv::write_file(zdir / history_file(2), fmt::format("context {}\n", k)), "edit") ||
        !run_zorv(zdir, "seal --agent bench -s context")) {
      fmt::print(stderr, "error: seal before context failed\n");
      return 1;
    }
    first.add(timed([&] { return run_zorv(zdir, "context"); }));
  }
  print_row("context, first run after a seal", first.value(), -1);
  print_row("context, warm", zorv_time("context"), -1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return with_history_dir(argc, argv, "history", {.seals = 10000, .specs = 200, .diverged = 20, .branch_seals = 5}, run);
}
