// The merge corpus end to end: every scenario's two specs converged by the
// built program. A merge may escalate, but no engine of zorv may report a
// merge clean whose text is not one of the scenario's right merges; and the
// corpus itself must be valid code where the language's checker is here.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/convergence/syntax.hpp"
#include "core/foundation/parallel.hpp"
#include "support/gen_corpus.hpp"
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

// The generated corpus's judge forgives only what the clean-up may change.
TEST(GeneratedMergeCorpus, LayoutNormalisationIsNarrow) {
  struct Case {
    const char* path;
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"m.py", "x = 1  \n\n\n\ny = 2", "x = 1\n\ny = 2\n", true},
      {"m.py", "# heads f\ndef f():\n    pass\n", "# heads f\n\n\ndef f():\n    pass\n", true},
      {"m.py", "from a import x\nfrom a import y\nprint(x, y)\n", "from a import x, y\nprint(x, y)\n", true},
      {"m.py", "from a import x, unused\nprint(x)\n", "from a import x\nprint(x)\n", true},
      {"m.rs", "use a::x;\nuse a::y;\nfn f() {}\n", "use a::{x, y};\nfn f() {}\n", true},
      // a line changed, lost or moved, a name still in use dropped, a blank
      // line inside a string: all stay differences
      {"m.py", "x = 1\ny = 2\n", "x = 1\ny = 3\n", false},
      {"m.py", "x = 1\ny = 2\n", "y = 2\nx = 1\n", false},
      {"m.py", "from a import x, y\nprint(x, y)\n", "from a import x\nprint(x, y)\n", false},
      {"m.py", "H = \"\"\"\nclass\n\"\"\"\n", "H = \"\"\"\n\nclass\n\"\"\"\n", false},
      {"m.js", "a;\nb;\n", "a;b;\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout_normalised(c.a, c.path) == layout_normalised(c.b, c.path), c.same) << c.a << "\n--\n" << c.b;
  }
}

// The seeds run in the suite, of every kind of edit; the benchmark runs
// thousands more.
constexpr std::uint64_t kFirstSeed = 0;
constexpr std::uint64_t kSeeds = 300;
constexpr std::uint64_t kNewKindSeeds = 200;
constexpr std::uint64_t kThirdKindSeeds = 120;
constexpr std::uint64_t kFourthKindSeeds = 100;
constexpr std::uint64_t kFifthKindSeeds = 100;

// The generated corpus: real source files of this machine edited by both
// sides at unit level, the right merge known by construction. A language
// whose sources are absent is skipped with a note. The later kinds of edit
// (moves, wrapped bodies, changed signatures against new calls...) run on
// code files in all their forms (CRLF, no final newline, retabbed).
void expect_no_clean_wrong(const std::vector<GenKind>& kinds, std::uint64_t seeds, bool variants) {
  const GenSources sources = find_gen_sources(ZORV_TEST_BINARY_DIR);
  for (const GenLanguage l : kGenLanguages) {
    if (!sources.has(l)) std::printf("note: no %s sources on this machine; its cases are skipped\n", gen_language_name(l));
  }
  std::vector<GenCase> cases;
  for (std::uint64_t seed = kFirstSeed; seed < kFirstSeed + seeds; ++seed) {
    if (std::optional<GenCase> c = generate_case(sources, seed, kinds, variants)) cases.push_back(std::move(*c));
  }
  if (cases.empty()) GTEST_SKIP() << "no source files to generate cases from";
  std::vector<MergeScenario> scenarios;
  for (const GenCase& c : cases) scenarios.push_back(c.scenario);
  const std::vector<ScenarioResult> results =
      run_merge_batches(scenarios, ZORV_BINARY, 2, 25);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const MergeScenario& s = scenarios[i];
    SCOPED_TRACE(s.name);
    for (const Engine engine : {Engine::ConvergeAll, Engine::ConvergeAllDefaultIdentity, Engine::Converge}) {
      const EngineResult& e = results[i].of(engine);
      if (e.outcome == Outcome::Broken) ADD_FAILURE() << engine_name(engine) << " did not run: " << e.detail;
      if (e.outcome == Outcome::CleanWrong) {
        ADD_FAILURE() << engine_name(engine) << " reported clean, but the merge is wrong"
                      << (s.expected.empty() ? " (both sides changed one statement: only escalation is right)"
                                             : "")
                      << ":\n"
                      << line_diff(layout_normalised(s.expected.empty() ? s.base : s.expected[0], s.path),
                                   layout_normalised(e.merged, s.path));
      }
    }
  }
}

TEST(GeneratedMergeCorpus, NoMergeIsCleanButWrong) { expect_no_clean_wrong({}, kSeeds, false); }

// The cut of a long Python text into parts that parse on their own, on the
// Python sources of this machine: a text parses part by part exactly when
// it parses whole. One way round, a merged text whose parts parse is taken
// as parsing; the other, a part of a version that parses is taken as
// parsing without being parsed. Each text gets a last line a cut may stand
// before, so that every text is cut.
TEST(GrammarParts, PythonSourcesParseInPartsExactlyWhenWhole) {
  // The standard library the generated corpus draws from, its packages
  // and tests included.
  const GenSources sources = find_gen_sources(ZORV_TEST_BINARY_DIR);
  const auto found = sources.files.find(GenLanguage::Python);
  if (found == sources.files.end() || found->second.empty()) GTEST_SKIP() << "no Python sources on this machine";
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(found->second.front().parent_path(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".py") files.push_back(it->path());
  std::vector<std::string> disagreeing(files.size());
  parallel_for(files.size(), [&](std::size_t i) {
    std::ifstream in(files[i], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > (std::size_t{1} << 20)) return;
    if (text.empty() || text.back() != '\n') text += '\n';
    text += "import os\n";
    const auto whole = ParsedText::parse("a.py", text);
    if (!whole) return;
    const bool parts = parses_clean_in_parts("python", text, 1);
    if (parts != !whole->has_error())
      disagreeing[i] = files[i].string() + (parts ? ": parts parse, the whole does not" : ": the whole parses, a part does not");
  });
  for (const std::string& d : disagreeing)
    if (!d.empty()) ADD_FAILURE() << d;
  std::printf("%zu Python sources read\n", files.size());
}

TEST(GeneratedMergeCorpus, NoMergeOfTheLaterKindsIsCleanButWrong) {
  expect_no_clean_wrong(std::vector<GenKind>(std::begin(kGenNewKinds), std::end(kGenNewKinds)), kNewKindSeeds, true);
}

TEST(GeneratedMergeCorpus, NoMergeOfTheThirdKindsIsCleanButWrong) {
  expect_no_clean_wrong(std::vector<GenKind>(std::begin(kGenThirdKinds), std::end(kGenThirdKinds)), kThirdKindSeeds,
                        true);
}

TEST(GeneratedMergeCorpus, NoMergeOfTheFourthKindsIsCleanButWrong) {
  expect_no_clean_wrong(std::vector<GenKind>(std::begin(kGenFourthKinds), std::end(kGenFourthKinds)),
                        kFourthKindSeeds, true);
}

TEST(GeneratedMergeCorpus, NoMergeOfTheFifthKindsIsCleanButWrong) {
  expect_no_clean_wrong(std::vector<GenKind>(std::begin(kGenFifthKinds), std::end(kGenFifthKinds)), kFifthKindSeeds,
                        true);
}

}  // namespace
}  // namespace zorv::testing
