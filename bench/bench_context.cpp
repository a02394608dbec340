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
#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"

namespace {

namespace fs = std::filesystem;
using zorv::bench::Clock;
using zorv::bench::seconds_since;

constexpr std::size_t kFiles = 200;
constexpr std::size_t kDiverged = 20;
constexpr std::size_t kBranchSeals = 5;

std::string bench_file(std::size_t k) { return fmt::format("src/m{:02}/f{:04}.txt", k % 20, k); }

// The seal file as the repository writes it, without a flush to stable
// storage per file: the history is scaffolding, not what is timed.
zorv::Result<void> store_seal(const zorv::Repository& repo, const zorv::Seal& seal) {
  return zorv::write_file(repo.state_dir() / "seals" / (seal.id + ".json"),
                          zorv::json::dump_pretty(zorv::to_json(seal)));
}

template <class T>
bool check(const zorv::Result<T>& r, const char* what) {
  if (r) return true;
  fmt::print(stderr, "error: {}: {}\n", what, r.error().message());
  return false;
}

// A secured seal on top of `parent` that changes three of the files.
zorv::Seal make_seal(const zorv::Seal& parent, const std::string& spec_id, std::size_t n) {
  std::vector<zorv::FileChange> changes;
  for (std::size_t j = 0; j < 3; ++j) {
    zorv::FileChange c;
    c.path = bench_file((n * 7 + j * 13) % kFiles);
    c.change_type = zorv::ChangeType::Modified;
    changes.push_back(std::move(c));
  }
  zorv::Seal seal = zorv::Seal::create(
      parent.id, parent.tree, zorv::AgentIdentity{.id = fmt::format("agent-{}", n % 12)}, spec_id,
      zorv::TaskStatus::InProgress, std::move(changes), zorv::Verification{},
      fmt::format("step {} on {}", n, spec_id), {}, parent.chain_hash);
  seal.secure(nullptr);
  return seal;
}

int run(std::size_t seal_count, std::size_t spec_count, const fs::path& dir) {
  for (std::size_t k = 0; k < kFiles; ++k) {
    if (!check(zorv::create_dirs((dir / bench_file(k)).parent_path()), "mkdir")) return 1;
    if (!check(zorv::write_file(dir / bench_file(k), fmt::format("line {}\n", k)), "write")) {
      return 1;
    }
  }
  auto repo = zorv::Repository::init(dir);
  if (!check(repo, "init")) return 1;
  auto base = zorv::seal(*repo, {.agent = zorv::AgentIdentity{.id = "bench"},
                                 .summary = "baseline",
                                 .status = zorv::TaskStatus::InProgress,
                                 .allow_empty = false});
  if (!check(base, "baseline seal")) return 1;

  const auto t_gen = Clock::now();
  std::vector<zorv::Spec> specs;
  for (std::size_t s = 0; s < spec_count; ++s) {
    specs.push_back(zorv::Spec::with_slug(fmt::format("spec{:04}", s), fmt::format("task-{}", s),
                                          fmt::format("Task {}", s), ""));
    specs.back().status = zorv::SpecStatus::InProgress;
    specs.back().file_scope = {fmt::format("src/m{:02}/", s % 20)};
  }
  std::vector<std::string> spec_heads(spec_count);
  zorv::Seal tip = base->seal;
  for (std::size_t n = 0; n < seal_count; ++n) {
    const std::size_t s = n % spec_count;
    zorv::Seal seal = make_seal(tip, specs[s].id, n);
    if (!check(store_seal(*repo, seal), "save seal")) return 1;
    specs[s].sealed_by.push_back(seal.id);
    spec_heads[s] = seal.id;
    tip = std::move(seal);
  }
  if (!check(zorv::atomic_write(repo->workspace_dir() / "HEAD", tip.id), "HEAD")) return 1;
  // Spec branches that went on past the shared history.
  for (std::size_t s = 0; s < kDiverged && s < spec_count; ++s) {
    auto head = repo->load_seal(spec_heads[s]);
    if (!check(head, "load")) return 1;
    zorv::Seal branch = *head;
    for (std::size_t k = 0; k < kBranchSeals; ++k) {
      branch = make_seal(branch, specs[s].id, seal_count + s * kBranchSeals + k);
      if (!check(store_seal(*repo, branch), "save seal")) return 1;
      specs[s].sealed_by.push_back(branch.id);
    }
    spec_heads[s] = branch.id;
  }
  for (std::size_t s = 0; s < spec_count; ++s) {
    if (!check(save_spec(repo->state_dir(), specs[s]), "save spec")) return 1;
    if (!spec_heads[s].empty() &&
        !check(repo->write_spec_head(specs[s].id, spec_heads[s]), "spec head")) {
      return 1;
    }
  }
  const double gen_secs = seconds_since(t_gen);

  for (std::size_t k = 0; k < 3; ++k) {
    if (!check(zorv::write_file(dir / bench_file(k * 50), "changed\n"), "change")) return 1;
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
             seal_count, spec_count, kFiles, gen_secs);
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
  std::size_t seals = 2000;
  std::size_t specs = 200;
  if (argc > 1) seals = std::strtoull(argv[1], nullptr, 10);
  if (argc > 2) specs = std::strtoull(argv[2], nullptr, 10);
  if (seals == 0 || specs == 0 || argc > 3) {
    fmt::print(stderr, "usage: {} [seal_count [spec_count]]\n", argc > 0 ? argv[0] : "bench");
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "zorv-bench-context-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  return zorv::bench::remove_temp_dir(tmpl, run(seals, specs, tmpl));
}
