// Runs the merge corpus (the scenarios of the end-to-end test) through
// converge-all (two standard agents, and the default identity), converge
// and git merge-file --diff3, and prints per engine how many merges came out
// clean and correct, clean but wrong, or escalated.
//
//   zorv_bench_merge_corpus [--list] [--wrong] [--check] [--only REGEX] [--zorv PROGRAM] [threads]
//
// --list prints every scenario's outcome per engine; --wrong prints the
// text of each clean but wrong merge of a zorv engine; --check also checks
// the scenarios' own texts with the languages' checkers; --zorv measures
// another build of the program than the one built beside this benchmark;
// --only runs just the scenarios whose name the regular expression finds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "support/merge_corpus.hpp"

using namespace zorv::testing;

int main(int argc, char** argv) {
  bool list = false;
  bool wrong = false;
  bool check = false;
  std::string program = ZORV_PROGRAM;
  std::optional<std::regex> only;
  unsigned threads = 2 * std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--list") {
      list = true;
    } else if (arg == "--wrong") {
      wrong = true;
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "--only" && i + 1 < argc) {
      only.emplace(argv[++i]);
    } else if (arg == "--zorv" && i + 1 < argc) {
      program = argv[++i];
    } else {
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[i])));
    }
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<MergeScenario> chosen;
  for (const MergeScenario& s : merge_corpus()) {
    if (!only || std::regex_search(s.name, *only)) chosen.push_back(s);
  }
  const std::vector<ScenarioResult> results = run_merge_scenarios(chosen, program, threads, check, true);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (list) {
    fmt::print("{:<50} {:<10}", "scenario", "topic");
    for (const Engine e : kEngines) fmt::print(" {:>14.14}", engine_name(e));
    fmt::print("\n");
    for (const ScenarioResult& r : results) {
      fmt::print("{:<50} {:<10}", r.name(), topic_name(r.scenario->topic));
      for (const Engine e : kEngines) fmt::print(" {:>14}", outcome_name(r.of(e).outcome));
      fmt::print("\n");
      for (const std::string& f : r.corpus_faults) fmt::print("    corpus fault: {}\n", f);
    }
    fmt::print("\n");
  }
  if (wrong) {
    for (const ScenarioResult& r : results) {
      for (const Engine e : kEngines) {
        const EngineResult& x = r.of(e);
        if (e == Engine::GitMergeFile || (x.outcome != Outcome::CleanWrong && x.outcome != Outcome::Broken)) continue;
        fmt::print("--- {} [{}] {}: {}\n{}", r.name(), topic_name(r.scenario->topic), engine_name(e),
                   outcome_name(x.outcome), x.merged);
        if (!x.detail.empty()) fmt::print("    ({})\n", x.detail);
      }
    }
    fmt::print("\n");
  }

  fmt::print("merge corpus: {} scenarios, each as written and swapped: {} merges per engine, {:.1f} s on {} threads\n",
             results.size() / 2, results.size(), seconds, threads);
  fmt::print("program: {}\n", program);
  fmt::print("{:<32} {:>14} {:>12} {:>10} {:>7}\n", "engine", "clean-correct", "clean-wrong", "escalated", "broken");
  for (const Engine e : kEngines) {
    std::size_t counts[4] = {};
    for (const ScenarioResult& r : results) ++counts[static_cast<int>(r.of(e).outcome)];
    fmt::print("{:<32} {:>14} {:>12} {:>10} {:>7}\n", engine_name(e), counts[0], counts[1], counts[2], counts[3]);
  }
  std::size_t beats = 0;
  for (const ScenarioResult& r : results) {
    if (r.of(Engine::GitMergeFile).outcome == Outcome::Escalated &&
        r.of(Engine::ConvergeAll).outcome == Outcome::CleanCorrect) {
      ++beats;
    }
  }
  fmt::print("git merge-file conflicts that converge-all merges correctly: {}\n", beats);
  return 0;
}
