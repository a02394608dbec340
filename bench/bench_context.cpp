// Times the context report, status and summary on a repository with a long
// history: a project of 200 files sealed once, then 2,000 seals over 200
// specs written as records (a shared HEAD chain, 20 spec branches diverged
// from it) and a few unsealed changes in the working tree; in process and
// as the zorv program.
//
//   zorv_bench_context [seal_count [spec_count]]     (defaults 2000 and 200)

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
    const double best = zorv::bench::best_of(3, [&] { return report_of(scope).has_value(); });
    fmt::print(
        "  {:<28} {:>9.3f} s   (first run {:.3f} s; {} recent seals, {} diverged, {} "
        "contended files)\n",
        label, best, first, report->recent_seals.size(), report->diverged_branches.size(),
        report->file_contention.size());
    return best >= 0;
  };

  fmt::print("context benchmark: {} seals, {} specs, {} files (history written in {:.2f} s)\n",
             seal_count, spec_count, zorv::bench::kHistoryFiles, gen_secs);
  fmt::print("in process, best of 3:\n");
  if (!time_report("context (general view)", zorv::ContextScope::all())) return 1;
  if (!time_report("context (spec view)", zorv::ContextScope::for_spec(specs[0].id))) return 1;
  if (!time_report("context (agent view)", zorv::ContextScope::for_agent("agent-3"))) return 1;

  // The parts that read seal files: the history from the files and the
  // chain check as run on its own (the report checks the chain in memory).
  const auto row = [](const char* label, double secs) {
    fmt::print("  {:<28} {:>9.3f} s\n", label, secs);
    return secs >= 0;
  };
  if (!row("  seal history from files", zorv::bench::best_of(3, [&] {
             return zorv::reports::SealHistory::read(*repo).has_value();
           }))) {
    return 1;
  }
  (void)row("  chain check from files", zorv::bench::best_of(3, [&] {
              (void)build_chain_integrity(*repo);
              return true;
            }));
  if (!row("status", zorv::bench::best_of(3, [&] { return zorv::status(*repo).has_value(); })) ||
      !row("summary", zorv::bench::best_of(3, [&] { return zorv::summary(*repo).has_value(); }))) {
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
    if (!row(label, zorv::bench::best_of(3, [&] { return zorv::bench::run_zorv(dir, args); }))) {
      fmt::print(stderr, "error: {} failed\n", label);
      return 1;
    }
  }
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
