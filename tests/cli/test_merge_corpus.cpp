// The merge corpus end to end: every scenario's two specs converged by the
// built program. A merge may escalate, but no engine of zorv may report a
// merge clean whose text is not one of the scenario's right merges; and the
// corpus itself must be valid code where the language's checker is here.

#include <gtest/gtest.h>

#include <thread>

#include "support/merge_corpus.hpp"

namespace zorv::testing {
namespace {

TEST(MergeCorpus, NoMergeIsCleanButWrong) {
  const std::vector<ScenarioResult> results =
      run_merge_corpus(ZORV_BINARY, 2 * std::max(1u, std::thread::hardware_concurrency()), true);
  for (const ScenarioResult& r : results) {
    SCOPED_TRACE(r.name());
    for (const std::string& fault : r.corpus_faults) ADD_FAILURE() << "corpus: " << fault;
    for (const Engine engine : {Engine::ConvergeAll, Engine::ConvergeAllDefaultIdentity, Engine::Converge}) {
      const EngineResult& e = r.of(engine);
      if (e.outcome == Outcome::Broken) ADD_FAILURE() << engine_name(engine) << " did not run: " << e.detail;
      if (e.outcome == Outcome::CleanWrong) {
        ADD_FAILURE() << engine_name(engine) << " reported clean, but the merge is wrong:\n"
                      << e.merged << e.detail;
      }
    }
  }
}

}  // namespace
}  // namespace zorv::testing
