// The convergence methods: two-spec, converge-all, workspace and seal-tree
// convergence, the diverged branches and the specs a convergence would
// take in, each one core operation with its result as Python data.

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "core/repo.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/converge_all.hpp"
#include "core/repo/converge_specs.hpp"
#include "core/repo/converge_workspaces.hpp"
#include "core/repo/merge_step.hpp"
#include "core/repo/seal_tree.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "py/repository.hpp"

namespace zorv::py {
namespace {

constexpr std::string_view kMostRecentWarning =
    "zorv warning: 'most-recent' strategy is deprecated; use 'escalate' instead\n";

// Strategy names as the command line reads them: a misspelt name is
// refused rather than run as some other strategy.
Result<ConvergenceStrategy> strategy_named(std::string_view name) {
  // No match becomes an error here, which the two callers raise before they touch the repository.
  if (auto strategy = strategy_from_name(name)) return *strategy;
  return fail(unknown_strategy(name));
}

// Straight to descriptor 2: the interpreter's sys.stderr may be replaced
// or buffered, and the line must reach the process's error stream.
void warn_most_recent() {
  std::string_view rest = kMostRecentWarning;
  while (!rest.empty()) {
    // One write may take only part of the line: if 30 of 70 bytes go out, the loop sends the other
    // 40. An interrupted call is repeated.
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // The warning is best effort: with a closed or failing stream the convergence still runs.
    // Stopping on 0 as well keeps the loop from spinning without progress.
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

PyObject* repo_diverged_branches(PyObject* self, PyObject* args, PyObject* kwargs) {
  return no_arg_method("Repository.diverged_branches()", self, args, kwargs,
                       [](const Repository& repo) { return converted(diverged_branches(repo)); });
}

PyObject* repo_finalize_convergence(PyObject* self, PyObject* args, PyObject* kwargs) {
  return no_arg_method(
      "Repository.finalize_convergence()", self, args, kwargs,
      [](const Repository& repo) { return converted(finalize_convergence(repo)); });
}

PyObject* repo_converge(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string left;
    std::string right;
    if (!read_args("Repository.converge()", args, kwargs,
                   {required("left_spec", &left), required("right_spec", &right)}))
      return nullptr;
    // Read from the inside out: the core call yields a record or an error, converted makes the
    // dictionary form, and give returns a new reference or raises.
    return give(converted(converge(core_of(self), left, right)));
  });
}

PyObject* repo_converge_all(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // The presets are the defaults a caller gets, so they have to agree with the signature text in
    // method::converge_all.
    std::string strategy_name = "escalate";
    bool apply = false;
    if (!read_args("Repository.converge_all()", args, kwargs,
                   {defaulted("strategy", &strategy_name), defaulted("apply", &apply)}))
      return nullptr;
    const Result<ConvergenceStrategy> strategy = strategy_named(strategy_name);
    if (!strategy) return raise_zorv_error(strategy.error().message());
    // Comes after the name is accepted and before the core call, so the line is sent even if the
    // convergence then fails.
    if (*strategy == ConvergenceStrategy::MostRecent) warn_most_recent();
    return give(converted(converge_all(core_of(self), *strategy, apply)));
  });
}

PyObject* repo_converge_workspaces(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // A list target refuses a bare str, so converge_workspaces("dev") raises TypeError instead of
    // looking for workspaces d, e and v. An empty list passes the reader and reaches the core
    // call.
    std::vector<std::string> names;
    std::string strategy = "three-way-merge";
    bool dry_run = false;
    if (!read_args("Repository.converge_workspaces()", args, kwargs,
                   {required("workspace_names", &names), defaulted("strategy", &strategy),
                    defaulted("dry_run", &dry_run)}))
      return nullptr;
    // The strategy goes on as plain text, not through strategy_named, so a judgement on the name
    // can only come from the core call.
    return give(converted(converge_workspaces(core_of(self), names, strategy, dry_run)));
  });
}

PyObject* repo_converge_from_seal_trees(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::vector<std::string> spec_ids;
    std::string strategy = "escalate";
    if (!read_args("Repository.converge_from_seal_trees()", args, kwargs,
                   {required("spec_ids", &spec_ids), defaulted("strategy", &strategy)}))
      return nullptr;
    // Parsed before core_of is called, so an unknown name raises without any convergence work.
    const Result<ConvergenceStrategy> mapped = strategy_named(strategy);
    if (!mapped) return raise_zorv_error(mapped.error().message());
    // A SealTreeConvergenceReport has its own TupleShape, so in that record the pairs become
    // tuples, not lists.
    return give(converted(converge_from_seal_trees(core_of(self), spec_ids, *mapped)));
  });
}

// The specs are listed (and their events recorded) before the format is
// looked at.
Result<Ref> eligible_specs(const Repository& repo, const std::string& format) {
  // A failed listing returns at once, so with format "xml" the caller sees the listing's error
  // first and the unknown format only when the listing succeeds.
  ZORV_TRY(std::vector<Spec> specs, convergence_eligible_specs(repo));
  return format_specs(specs, format);
}

PyObject* repo_convergence_eligible_specs(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string format = "dict";
    // The reader checks only that format is a str; an unknown word is refused later, in formatted,
    // as ZorvError.
    if (!read_args("Repository.convergence_eligible_specs()", args, kwargs,
                   {defaulted("format", &format)}))
      return nullptr;
    return give(eligible_specs(core_of(self), format));
  });
}

}  // namespace

// The text up to the "--" line is in CPython's signature form: it becomes __text_signature__,
// which inspect.signature reads, and the rest becomes __doc__. Changing the marker or the blank
// line after it would put the raw signature into the help text. The entries below follow the same
// form.
const PyMethodDef method::diverged_branches = {
    "diverged_branches", ZORV_KW_METHOD(repo_diverged_branches), kInstanceMethod,
    "diverged_branches($self)\n--\n\n"
    "Get diverged branch information for multi-agent convergence."};

// The two names repeat those given to read_args in repo_converge; a keyword shown here but not
// known there would be refused.
const PyMethodDef method::converge = {
    "converge", ZORV_KW_METHOD(repo_converge), kInstanceMethod,
    "converge($self, left_spec, right_spec)\n--\n\n"
    "Analyze convergence between two specs (three-way merge).\n\n"
    "Returns a ConvergenceReport dict with auto_merged, conflicts,\n"
    "left_only, right_only, and is_clean fields."};

// Keep both defaults equal to the presets in repo_converge_all; this text is documentation and
// does not set them.
const PyMethodDef method::converge_all = {
    "converge_all", ZORV_KW_METHOD(repo_converge_all), kInstanceMethod,
    "converge_all($self, strategy=\"escalate\", apply=False)\n--\n\n"
    "Converge ALL diverged branches in sequence.\n\n"
    "Returns a ConvergeAllReport dict with per-step merge results,\n"
    "conflict resolutions, and warnings about potential content loss.\n\n"
    "`strategy` controls the fallback for irreconcilable conflicts:\n"
    "\"escalate\" (default) records full context for review; \"manual\" leaves\n"
    "unresolved; \"most-recent\" (deprecated) picks the most recently sealed\n"
    "version; \"orchestrator\" returns structured data.\n"
    "Deterministic patterns always run regardless of strategy.\n\n"
    "When `apply` is True, merged files are written to the working directory."};

const PyMethodDef method::converge_from_seal_trees = {
    "converge_from_seal_trees", ZORV_KW_METHOD(repo_converge_from_seal_trees), kInstanceMethod,
    "converge_from_seal_trees($self, spec_ids, strategy=\"escalate\")\n--\n\n"
    "V3 seal-tree convergence for specific specs."};

const PyMethodDef method::finalize_convergence = {
    "finalize_convergence", ZORV_KW_METHOD(repo_finalize_convergence), kInstanceMethod,
    "finalize_convergence($self)\n--\n\n"
    "Finalize pending shadow convergence into a seal."};

const PyMethodDef method::convergence_eligible_specs = {
    "convergence_eligible_specs", ZORV_KW_METHOD(repo_convergence_eligible_specs), kInstanceMethod,
    "convergence_eligible_specs($self, format=\"dict\")\n--\n\n"
    "Return specs eligible for convergence right now.\n\n"
    "Useful for debugging convergence pool issues — shows which specs\n"
    "would participate if convergence ran. Includes any spec that has\n"
    "seals, is uncommitted, and is post-epoch."};

// The first two literals after the flags join into one signature line, so no newline may come
// between them.
const PyMethodDef method::converge_workspaces = {
    "converge_workspaces", ZORV_KW_METHOD(repo_converge_workspaces), kInstanceMethod,
    "converge_workspaces($self, workspace_names, strategy=\"three-way-merge\", "
    "dry_run=False)\n--\n\n"
    "Converge work from parallel workspaces back into main.\n\n"
    "Parameters:\n"
    "- `workspace_names`: List of workspace names to merge. Cannot include \"main\".\n"
    "- `strategy`: \"three-way-merge\" (default), \"most-recent\", or \"escalate\".\n"
    "- `dry_run`: If True, preview without applying.\n\n"
    "Returns a ConvergeAllReport dict with merge results, conflicts, and warnings."};

}  // namespace zorv::py
