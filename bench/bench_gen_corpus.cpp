// Runs the generated merge corpus (real source files of this machine made
// into two sides by unit-level edits, the right merge known by
// construction) through converge-all (a standard agent, and the default
// identity), converge and git merge-file --diff3, and prints per engine
// and language how many merges came out clean and correct, clean but
// wrong, or escalated, then per kind of edit where the zorv engines went
// wrong, with the seeds.
//
//   zorv_bench_gen_corpus [--seeds N] [--from SEED] [--kinds LIST] [--variants] [--batch N] [--wrong]
//                         [--dump DIR] [--escalated] [--zorv PROGRAM] [threads]
//
// --seeds runs N seeds (5000) from SEED (0); --kinds takes the kinds of edit
// from LIST: "old" (the default), "new", "third", "fourth", "fifth", "all" or kind names joined by
// commas; --variants gives code files CRLF endings, no final newline or
// their indentation retabbed, by the seed; --batch merges up to N cases
// (20) in one project, 1 runs each alone; --wrong prints a diff of each
// clean but wrong merge of a zorv engine against the right one; --dump
// writes each one's texts (base, left, right, expected, merged) into DIR;
// --escalated writes the escalated cases there too.

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "support/gen_corpus.hpp"

using namespace zorv::testing;

namespace {

bool parse_kinds(std::string_view list, std::vector<GenKind>& into) {
  into.clear();
  while (!list.empty()) {
    const std::string_view name = list.substr(0, list.find(','));
    list.remove_prefix(std::min(list.size(), name.size() + 1));
    if (name == "old" || name == "all") into.insert(into.end(), std::begin(kGenKinds), std::end(kGenKinds));
    if (name == "new" || name == "all") into.insert(into.end(), std::begin(kGenNewKinds), std::end(kGenNewKinds));
    if (name == "third" || name == "all") {
      into.insert(into.end(), std::begin(kGenThirdKinds), std::end(kGenThirdKinds));
    }
    if (name == "fourth" || name == "all") {
      into.insert(into.end(), std::begin(kGenFourthKinds), std::end(kGenFourthKinds));
    }
    if (name == "fifth" || name == "all") {
      into.insert(into.end(), std::begin(kGenFifthKinds), std::end(kGenFifthKinds));
    }
    if (name == "old" || name == "new" || name == "third" || name == "fourth" || name == "fifth" || name == "all") {
      continue;
    }
    const std::optional<GenKind> k = gen_kind_named(name);
    if (!k) return false;
    into.push_back(*k);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool wrong = false, variants = false, escalated = false;
  std::vector<GenKind> kinds;
  std::string dump;
  std::uint64_t seeds = 5000, from = 0, batch = 20;
  std::string program = ZORV_PROGRAM;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--wrong") {
      wrong = true;
    } else if (arg == "--escalated") {
      escalated = true;
    } else if (arg == "--variants") {
      variants = true;
    } else if (arg == "--kinds" && i + 1 < argc) {
      if (!parse_kinds(argv[++i], kinds)) {
        std::fprintf(stderr, "unknown kind of edit in: %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--seeds" && i + 1 < argc) {
      seeds = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--dump" && i + 1 < argc) {
      dump = argv[++i];
    } else if (arg == "--batch" && i + 1 < argc) {
      batch = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--from" && i + 1 < argc) {
      from = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--zorv" && i + 1 < argc) {
      program = argv[++i];
    } else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string_view::npos) {
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[i])));
    } else {
      // An option it does not know (--help among them) must not start a
      // run of thousands of merges.
      std::fprintf(arg == "--help" ? stdout : stderr,
                   "usage: zorv_bench_gen_corpus [--seeds N] [--from SEED] [--kinds old|new|third|fourth|fifth|all|KIND,...] "
                   "[--variants] [--batch N] [--wrong] [--dump DIR] [--escalated] [--zorv PROGRAM] [threads]\n");
      return arg == "--help" ? 0 : 2;
    }
  }
  const GenSources sources = find_gen_sources(ZORV_TEST_BINARY_DIR);
  for (const GenLanguage l : kGenLanguages) {
    const auto it = sources.files.find(l);
    fmt::print("{:<8} {} source files\n", gen_language_name(l), it == sources.files.end() ? 0 : it->second.size());
  }
  std::vector<GenCase> cases;
  for (std::uint64_t seed = from; seed < from + seeds; ++seed) {
    if (std::optional<GenCase> c = generate_case(sources, seed, kinds, variants)) cases.push_back(std::move(*c));
  }
  std::vector<MergeScenario> scenarios;
  for (const GenCase& c : cases) scenarios.push_back(c.scenario);

  const auto start = std::chrono::steady_clock::now();
  const std::vector<ScenarioResult> results = run_merge_batches(scenarios, program, threads, batch);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // counts[engine][language][outcome]
  std::map<std::pair<int, int>, std::array<std::size_t, 4>> counts;
  std::map<std::pair<int, int>, std::vector<std::uint64_t>> wrong_seeds;  // [engine][kind]
  std::map<std::pair<int, int>, std::array<std::size_t, 4>> kind_counts;  // [kind][engine][outcome]
  for (std::size_t i = 0; i < results.size(); ++i) {
    const GenCase& c = cases[i];
    for (const Engine e : kEngines) {
      const EngineResult& x = results[i].of(e);
      ++counts[{static_cast<int>(e), static_cast<int>(c.language)}][static_cast<int>(x.outcome)];
      ++kind_counts[{static_cast<int>(c.kind), static_cast<int>(e)}][static_cast<int>(x.outcome)];
      const bool bad = x.outcome == Outcome::CleanWrong || x.outcome == Outcome::Broken;
      if (e == Engine::GitMergeFile || !(bad || (escalated && x.outcome == Outcome::Escalated))) continue;
      if (bad) wrong_seeds[{static_cast<int>(e), static_cast<int>(c.kind)}].push_back(c.seed);
      if (!dump.empty() && x.outcome != Outcome::Broken) {
        const std::filesystem::path dir = std::filesystem::path(dump) / fmt::format("{}-{}", c.seed, static_cast<int>(e));
        std::filesystem::create_directories(dir);
        const MergeScenario& s = c.scenario;
        for (const auto& [name, text] : {std::pair{"base", s.base}, std::pair{"left", s.left}, std::pair{"right", s.right},
                                         std::pair{"expected", s.expected.empty() ? std::string() : s.expected[0]},
                                         std::pair{"merged", x.merged}}) {
          if (auto written = zorv::write_file(dir / name, text); !written) {
            fmt::print(stderr, "could not write {}: {}\n", (dir / name).string(), written.error().message());
          }
        }
      }
      if (wrong && bad) {
        fmt::print("--- {} {}: {}\n", c.scenario.name, engine_name(e), outcome_name(x.outcome));
        if (x.outcome == Outcome::Broken) {
          fmt::print("    {}\n", x.detail);
        } else {
          const std::string& expected = c.scenario.expected.empty() ? c.scenario.base : c.scenario.expected[0];
          fmt::print("{}", line_diff(layout_normalised(expected, c.scenario.path), layout_normalised(x.merged, c.scenario.path)));
        }
      }
    }
  }
  fmt::print("\ngenerated merge corpus: seeds {}..{}, {} cases, {:.1f} s on {} threads, up to {} a project\nprogram: {}\n",
             from, from + seeds - 1, cases.size(), seconds, threads, batch, program);
  fmt::print("{:<32} {:<8} {:>14} {:>12} {:>10} {:>7}\n", "engine", "language", "clean-correct", "clean-wrong",
             "escalated", "broken");
  for (const Engine e : kEngines) {
    std::array<std::size_t, 4> total{};
    for (const GenLanguage l : kGenLanguages) {
      const auto it = counts.find({static_cast<int>(e), static_cast<int>(l)});
      if (it == counts.end()) continue;
      const auto& n = it->second;
      for (int k = 0; k < 4; ++k) total[k] += n[k];
      fmt::print("{:<32} {:<8} {:>14} {:>12} {:>10} {:>7}\n", engine_name(e), gen_language_name(l), n[0], n[1], n[2],
                 n[3]);
    }
    fmt::print("{:<32} {:<8} {:>14} {:>12} {:>10} {:>7}\n", engine_name(e), "all", total[0], total[1], total[2],
               total[3]);
  }
  fmt::print("\nper kind of edit (clean-correct / clean-wrong / escalated / broken):\n{:<22}", "kind");
  for (const Engine e : kEngines) fmt::print(" {:>24}", engine_name(e));
  fmt::print("\n");
  for (int k = 0; k <= static_cast<int>(GenKind::BothRename); ++k) {
    if (!kind_counts.contains({k, 0})) continue;
    fmt::print("{:<22}", gen_kind_name(static_cast<GenKind>(k)));
    for (const Engine e : kEngines) {
      const auto& n = kind_counts[{k, static_cast<int>(e)}];
      fmt::print(" {:>24}", fmt::format("{}/{}/{}/{}", n[0], n[1], n[2], n[3]));
    }
    fmt::print("\n");
  }
  if (!wrong_seeds.empty()) fmt::print("\nclean but wrong (or broken) per engine and kind of edit:\n");
  for (const auto& [key, list] : wrong_seeds) {
    std::string shown;
    for (std::size_t i = 0; i < list.size() && i < 12; ++i) shown += fmt::format(" {}", list[i]);
    fmt::print("{:<32} {:<15} {:>5}  seeds{}{}\n", engine_name(static_cast<Engine>(key.first)),
               gen_kind_name(static_cast<GenKind>(key.second)), list.size(), shown, list.size() > 12 ? " ..." : "");
  }
  return 0;
}
