// Times the context report, status and summary on a repository with a long
// history: a project of 200 files sealed once, then 2,000 seals over 200
// specs written as records (a shared HEAD chain, 20 spec branches diverged
// from it) and a few unsealed changes in the working tree; in process and
// as the zorv program. Each figure is wall time and, beside it, CPU time
// (user and system, all threads): the machine may be shared. The first run
// after a new seal (the history cache then extends by it) is timed apart.
// Run it at 2,000 and at 50,000 seals to see whether context stays flat.
//
//   zorv_bench_context [seal_count [spec_count]]     (defaults 2000 and 200)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_tree.hpp"
#include "bench/history_gen.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"

namespace {

namespace fs = std::filesystem;
using zorv::bench::Clock;
using zorv::bench::check;
using zorv::bench::seconds_since;

// CPU time (user and system) of this process, its threads and the children
// it has waited for.
double cpu_seconds() {
  const auto secs = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    struct rusage usage {};
    if (getrusage(who, &usage) == 0) total += secs(usage.ru_utime) + secs(usage.ru_stime);
  }
  return total;
}

// The best wall time of `runs` runs of `step` and the CPU time of that run;
// negative when a run fails.
struct Timing {
  double wall = -1;
  double cpu = -1;
};
template <class Step>
Timing best_timing(int runs, Step step) {
  Timing best;
  for (int k = 0; k < runs; ++k) {
    const double cpu = cpu_seconds();
    const auto t = Clock::now();
    if (!step()) return {};
    const double wall = seconds_since(t);
    if (best.wall < 0 || wall < best.wall) best = {wall, cpu_seconds() - cpu};
  }
  return best;
}

int run(std::size_t seal_count, std::size_t spec_count, const fs::path& dir) {
  auto generated = zorv::bench::generate_history(
      dir, {.seals = seal_count, .specs = spec_count, .diverged = 20, .branch_seals = 5});
  if (!generated) return 1;
  zorv::Repository* repo = &*generated->repo;
  const std::vector<zorv::Spec>& specs = generated->specs;
  const double gen_secs = generated->secs;

  for (std::size_t k = 0; k < 3; ++k) {
    if (!check(zorv::write_file(dir / zorv::bench::history_file(k * 50), "changed\n"), "change")) return 1;
  }

  const zorv::ContextFilter none;
  const auto report_of = [&](const zorv::ContextScope& scope) {
    return zorv::context(*repo, scope, zorv::kDefaultContextSealLimit, none);
  };
  // The first run reads every seal file (and records them in the history
  // cache); the best of three after it is what a session start sees.
  const auto time_report = [&](const char* label, const zorv::ContextScope& scope) -> bool {
    const auto t = Clock::now();
    auto report = report_of(scope);
    const double first = seconds_since(t);
    if (!check(report, label)) return false;
    const Timing best = best_timing(3, [&] { return report_of(scope).has_value(); });
    fmt::print(
        "  {:<28} {:>9.3f} s  cpu {:.3f} s   (first run {:.3f} s; {} recent seals, {} diverged, {} "
        "contended files)\n",
        label, best.wall, best.cpu, first, report->recent_seals.size(),
        report->diverged_branches.size(), report->file_contention.size());
    return best.wall >= 0;
  };

  fmt::print("context benchmark: {} seals, {} specs, {} files (history written in {:.2f} s)\n",
             seal_count, spec_count, zorv::bench::kHistoryFiles, gen_secs);
  fmt::print("in process, best of 3:\n");
  if (!time_report("context (general view)", zorv::ContextScope::all())) return 1;
  if (!time_report("context (spec view)", zorv::ContextScope::for_spec(specs[0].id))) return 1;
  if (!time_report("context (agent view)", zorv::ContextScope::for_agent("agent-3"))) return 1;

  // The parts that read seal files: the history from the files and the
  // chain check as run on its own (the report checks the chain in memory).
  const auto row = [](const std::string& label, Timing t) {
    fmt::print("  {:<28} {:>9.3f} s  cpu {:.3f} s\n", label, t.wall, t.cpu);
    return t.wall >= 0;
  };
  if (!row("  seal history from files", best_timing(3, [&] {
             return zorv::reports::SealHistory::read(*repo).has_value();
           }))) {
    return 1;
  }
  (void)row("  chain check from files", best_timing(3, [&] {
              (void)build_chain_integrity(*repo);
              return true;
            }));
  if (!row("status", best_timing(3, [&] { return zorv::status(*repo).has_value(); })) ||
      !row("summary", best_timing(3, [&] { return zorv::summary(*repo).has_value(); }))) {
    return 1;
  }

  // The programs as a session runs them.
  fmt::print("zorv program, best of 3:\n");
  const std::string spec_arg = zorv::text::shell_quote(specs[0].id);
  const std::vector<std::pair<const char*, std::string>> commands = {
      {"zorv context", "context"},
      {"zorv context --spec", "context --spec " + spec_arg},
      {"zorv context --for-agent", "context --for-agent agent-3"},
      {"zorv status", "status"},
      {"zorv summary", "summary"},
  };
  for (const auto& [label, args] : commands) {
    if (!row(label, best_timing(3, [&] { return zorv::bench::run_zorv(dir, args); }))) {
      fmt::print(stderr, "error: {} failed\n", label);
      return 1;
    }
  }

  // What a session start after another agent's seal pays: one file changed
  // and sealed, then the first context run (best of 3 such pairs).
  std::size_t round = 0;
  const auto seal_one = [&] {
    ++round;
    return check(zorv::write_file(dir / zorv::bench::history_file(round), fmt::format("round {}\n", round)),
                 "change") &&
           zorv::bench::run_zorv(dir, fmt::format("seal -s 'round {}'", round));
  };
  Timing after;
  for (int k = 0; k < 3; ++k) {
    if (!seal_one()) {
      fmt::print(stderr, "error: zorv seal failed\n");
      return 1;
    }
    const Timing t = best_timing(1, [&] { return zorv::bench::run_zorv(dir, "context"); });
    if (t.wall < 0) {
      fmt::print(stderr, "error: zorv context after a seal failed\n");
      return 1;
    }
    if (after.wall < 0 || t.wall < after.wall) after = t;
  }
  (void)row("zorv context after a seal", after);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return zorv::bench::with_history_dir(
      argc, argv, "context", {.seals = 2000, .specs = 200, .diverged = 20, .branch_seals = 5},
      [](const zorv::bench::HistoryShape& shape, const fs::path& dir) {
        return run(shape.seals, shape.specs, dir);
      });
}
