#pragma once
// A corpus of three-way merges as parallel agents make them (base, left,
// right and what a right merge gives), and the runner that drives each one
// through the built program end to end: two specs sealed on one base seal,
// merged by `converge-all --apply` (sealed with the default identity, once
// with it registered as a standard agent and once unregistered) and by
// `converge`, each also with the sides swapped, beside `git merge-file
// --diff3` on the same texts. The end-to-end test and the benchmark both
// read this one corpus and this one runner.

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zorv::testing {

// What a scenario exercises, for grouping results.
enum class Topic {
  Plain,      // edits a plain line merge already joins
  Kept,       // joins a language-aware merge can make where a line merge conflicts
  LineMerge,  // the line merge's handling of neighbouring edits and of line endings
  Fallback,   // the rule-based resolver's handling of what the patterns leave
  BodyLine,   // a body line edited beside an insertion after its unit
  Verifier,   // valid code the verification must accept
  Folding,    // imports folded into one line
  Cleanup,    // the tidying of a merged file
  Conflict,   // changes no tool can join: they must escalate
};
const char* topic_name(Topic topic);

struct MergeScenario {
  std::string name;
  Topic topic;
  std::string path;  // its suffix picks the language
  std::string base;
  std::string left;
  std::string right;
  // Every text a right merge may give; none when only escalation is right.
  std::vector<std::string> expected;
  // Compared modulo what the clean-up may change: trailing whitespace, the
  // final newline, runs of blank lines (and in Python the blank lines before
  // a top-level definition and from-imported names the file does not use;
  // in Python and Rust the folding of one module's imports into one line).
  bool layout_free = false;
  // A second file of the project, for edits that span files (run by
  // run_merge_batches only): its path and texts, and the one text a right
  // merge leaves in it.
  std::string also_path = {}, also_base = {}, also_left = {}, also_right = {}, also_expected = {};
  // The left deletes the file at `path` (its left text is empty); the second
  // file is new on the left, absent from the base and the right.
  bool left_deletes = false, also_new = false;
};

// A text with that made uniform: no trailing whitespace, one blank line for
// each run of them, none at either end, one final newline; in Python (by
// `path`) no blank line before a top-level def, class or decorator outside a
// string, and no from-imported name that the rest of the text does not use;
// in Python and Rust each module's imports, sorted, at its first import.
std::string layout_normalised(const std::string& text, const std::string& path);

const std::vector<MergeScenario>& merge_corpus();
// The corpus's group of everyday Python, JavaScript and TypeScript edits.
std::vector<MergeScenario> script_language_edits();
// The group of everyday edits of systems code and the files beside it.
std::vector<MergeScenario> systems_edits();
// Its second group: more of them, and of the build and data files beside them.
std::vector<MergeScenario> more_systems_edits();
// Its part of module-level edits: framework models and settings, test
// fixtures, typing forms, class hierarchies, hooks, reducers, barrels.
std::vector<MergeScenario> everyday_module_edits();
// The third group of everyday Python, JavaScript and TypeScript edits: API
// models, ORM queries, task groups, command-line tools, enums, exception
// handlers, test suites, pages, services, mapped types and schemas.
std::vector<MergeScenario> round_three_script_edits();
// The fourth group: data scripts, task queues, test set-up, dunder pairs,
// spreads, build configuration, error handlers, schema strings, private
// fields, accessors, symbol keys and declaration merging.
std::vector<MergeScenario> round_four_script_edits();
// The fifth group: one line extended by both sides, handlers and branches
// at one place, boilerplate added twice, decorated functions moved, field
// order, module systems, framework files, stores, stories and overloads.
std::vector<MergeScenario> round_five_script_edits();
// The sixth group: routes with injected dependencies, task schedules,
// migrations, chains, parsers, dispatch, match guards, flags, named tuples,
// patch decorators, route handlers, slices, schemas, pipes and configs.
std::vector<MergeScenario> round_six_script_edits();
// The seventh group: future imports, try clauses and exception groups,
// dataclass hooks, validators, protocols, properties, patch decorators,
// aliases, module hooks, stubs; hook order, effect clean-ups, enums,
// exhaustive switches, index signatures, type-only imports and exports.
std::vector<MergeScenario> round_seven_script_edits();
// The fourth group of systems edits: the languages and files no analyzer
// reads (Kotlin, Swift, Ruby, PHP, shell, infrastructure and documents).
std::vector<MergeScenario> round_four_systems_edits();
// The faults the generated corpus found, written small: defaults against
// new calls, lines replaced among copies, wrapped bodies and broken-up
// calls against an edit inside.
std::vector<MergeScenario> round_five_generated_edits();
// Those the fourth generated set found: a function made to return a pair
// against a new caller taking one value.
std::vector<MergeScenario> round_six_generated_edits();
// Those the fifth generated set found: two sides' own decorators on one
// function where decorators wrap in order.
std::vector<MergeScenario> round_seven_generated_edits();
// The fifth group of systems edits: routers, options, locks, directives,
// conversions, tables, X-macros, member renames, sealed hierarchies,
// controllers, registrations and the build files beside them.
std::vector<MergeScenario> round_five_systems_edits();
// The fifth group of data, configuration and document edits, and of the
// languages no analyzer reads: repeated entries, reordered mappings,
// settings with comments, numbered steps, schemas and service files.
std::vector<MergeScenario> round_five_data_edits();
// The sixth group of them: names one side renames everywhere in manifests,
// pipelines, templates and style sheets, used anew by the other; command
// chains, features, hashed pins, indexes, interfaces and reservations.
std::vector<MergeScenario> round_six_data_edits();
// The seventh group of them: rules where order decides, names and numbers
// given twice, list items set twice, lists whose last item gains a
// separator, closed sets against new matches and one-line lists.
std::vector<MergeScenario> round_seven_data_edits();

// The sixth group of systems edits: field types against new uses, closed
// sets against new switches, members declared twice in reopened scopes,
// routes, placeholders, columns and scans, shadowing and derives.
std::vector<MergeScenario> round_six_systems_edits();

// The seventh group of systems edits: counts bumped alike by both sides,
// parameter types against new calls, scoped constants, ordered blocks,
// tags, annotation arrays and destructuring.
std::vector<MergeScenario> round_seven_systems_edits();

enum class Engine { ConvergeAll, ConvergeAllDefaultIdentity, Converge, GitMergeFile };
inline constexpr Engine kEngines[] = {Engine::ConvergeAll, Engine::ConvergeAllDefaultIdentity, Engine::Converge,
                                      Engine::GitMergeFile};
const char* engine_name(Engine engine);

enum class Outcome {
  CleanCorrect,
  CleanWrong,
  Escalated,
  Broken,  // the run itself failed (a command of the set-up, a report that does not parse)
};
const char* outcome_name(Outcome outcome);

struct EngineResult {
  Outcome outcome = Outcome::Broken;
  std::string merged;  // the clean merge's text
  std::string detail;  // why a run is broken, or what a checker said of a wrong merge
};

// The outcome of one scenario, as written or with its sides swapped.
struct ScenarioResult {
  const MergeScenario* scenario = nullptr;
  bool swapped = false;
  EngineResult engines[std::size(kEngines)];
  // Faults of the corpus itself: a side or an expected text that the
  // language's checker rejects.
  std::vector<std::string> corpus_faults;
  const EngineResult& of(Engine engine) const { return engines[static_cast<int>(engine)]; }
  // The scenario's name, marked when its sides are swapped.
  std::string name() const { return swapped ? scenario->name + " (swapped)" : scenario->name; }
};

// The checker of a path's language on this machine (py_compile, node
// --check, rustc, gofmt -e), absent when there is none.
std::optional<std::vector<std::string>> checker_for(const std::string& path);
// What the path's checker says against `text`; absent when it accepts it or
// there is no checker.
std::optional<std::string> check_text(const std::string& path, const std::string& text);

// Runs every scenario with `zorv` as the program, as written and swapped,
// on up to `threads` threads (they mostly wait for the programs they
// start); results in corpus order, each scenario's swapped run after it. With `check_corpus` each scenario's own texts are checked too.
std::vector<ScenarioResult> run_merge_corpus(const std::filesystem::path& zorv, unsigned threads,
                                             bool check_corpus);
// The same for any scenarios (which must outlive the results), each also
// swapped when `swapped` is set.
std::vector<ScenarioResult> run_merge_scenarios(const std::vector<MergeScenario>& scenarios,
                                                const std::filesystem::path& zorv, unsigned threads,
                                                bool check_corpus, bool swapped);
// The same, as written, with up to `batch` scenarios (whose paths must
// differ) merged in one project: each file merges on its own, so a batch
// gives each file's outcome at a fraction of the commands. converge-all
// applies all or nothing; the files a run that applied nothing would have
// merged run again without the escalated ones.
std::vector<ScenarioResult> run_merge_batches(const std::vector<MergeScenario>& scenarios,
                                              const std::filesystem::path& zorv, unsigned threads,
                                              std::size_t batch);

}  // namespace zorv::testing
