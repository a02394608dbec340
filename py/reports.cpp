// The report methods: project status, working-tree and seal diffs, the
// context report and the end-of-work summary.

#include <cstdint>
#include <optional>
#include <string>

#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/reports.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "py/repository.hpp"

namespace zorv::py {
namespace {

// The report is built before the format text is used, so a failure in status() is raised even when
// the format is unknown too.
PyObject* repo_status(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string format = "dict";
    if (!read_args("Repository.status()", args, kwargs, {defaulted("format", &format)})) {
      return nullptr;
    }
    auto report = status(core_of(self));
    if (!report) return zorv_err(report.error());
    // The lambda only names the formatter method that fits this report type. repo_context passes
    // format_context in the same place, so a new report of this kind needs just its own lambda.
    return give(formatted(*report, format, [](const OutputFormatter& f, const StatusOutput& r) {
      return f.format_status(r);
    }));
  });
}

// ZORV_TRY leaves the enclosing function with an error Result. The lambda in repo_diff returns
// PyObject*, so the two fallible steps live here, where the return type fits.
Result<Ref> filtered_diff(const Repository& repo, const DiffFilter& filter,
                          const std::string& format) {
  ZORV_TRY(DiffOutput report, filtered_working_diff(repo, filter));
  return format_diff(report, format);
}

PyObject* repo_diff(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // The arguments are read straight into the filter's fields, so an omitted one keeps the value
    // that a fresh DiffFilter starts with.
    DiffFilter filter;
    std::string format = "dict";
    if (!read_args("Repository.diff()", args, kwargs,
                   {defaulted("spec", &filter.spec), defaulted("agent", &filter.agent),
                    defaulted("completed", &filter.completed),
                    defaulted("include_all", &filter.include_all), defaulted("file", &filter.file),
                    defaulted("format", &format)}))
      return nullptr;
    return give(filtered_diff(core_of(self), filter, format));
  });
}

// Both ids pass through resolve_seal_id before anything is compared, which is how short prefixes
// are accepted. from_id is resolved first, so when neither id can be resolved the error is the one
// for from_id.
PyObject* repo_diff_seals(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string from_id;
    std::string to_id;
    std::string format = "dict";
    if (!read_args("Repository.diff_seals()", args, kwargs,
                   {required("from_id", &from_id), required("to_id", &to_id),
                    defaulted("format", &format)}))
      return nullptr;
    const Repository& repo = core_of(self);
    // The inner lambda is called on the spot. It gives the ZORV_TRY steps a scope that returns
    // Result<Ref>, and give() turns whichever outcome arrives into the method's return value.
    return give([&]() -> Result<Ref> {
      ZORV_TRY(std::string from, resolve_seal_id(repo, from_id));
      ZORV_TRY(std::string to, resolve_seal_id(repo, to_id));
      ZORV_TRY(DiffOutput report, diff_seals(repo, from, to));
      return format_diff(report, format);
    }());
  });
}

// Works like repo_diff_seals with a single id: the core picks the other side of the comparison, so
// only this id has to be resolved.
PyObject* repo_diff_seal(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string seal_id;
    std::string format = "dict";
    if (!read_args("Repository.diff_seal()", args, kwargs,
                   {required("seal_id", &seal_id), defaulted("format", &format)}))
      return nullptr;
    const Repository& repo = core_of(self);
    return give([&]() -> Result<Ref> {
      ZORV_TRY(std::string id, resolve_seal_id(repo, seal_id));
      ZORV_TRY(DiffOutput report, diff_seal(repo, id));
      return format_diff(report, format);
    }());
  });
}

// The seal-status filter, compared exactly; nullptr with ValueError raised
// for any other text.
bool parse_status_filter(const std::optional<std::string>& text,
                         std::optional<TaskStatus>& status) {
  // Without text, status is left as it was. repo_context starts it at nullopt, so an omitted
  // argument means no status filter.
  if (!text) return true;
  // Case and punctuation count: "in_progress" and "Complete" both end in the ValueError branch.
  if (*text == "in-progress") {
    status = TaskStatus::InProgress;
  } else if (*text == "complete") {
    status = TaskStatus::Complete;
  } else if (*text == "blocked") {
    status = TaskStatus::Blocked;
  } else {
    const std::string message =
        "unknown status filter: '" + *text + "' (use in-progress, complete, or blocked)";
    // The Python error is already set when false is returned, so the caller must return nullptr at
    // once and not go through zorv_err. The interpreter copies the message, so the local string
    // may go away.
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return false;
  }
  return true;
}

PyObject* repo_context(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::optional<std::string> spec;
    // This default is written out again in the signature text of method::context. Change both
    // together, or help() will show a limit that is not the one applied.
    std::uint64_t seal_limit = 10;
    std::optional<std::string> status_text;
    std::optional<std::string> agent;
    std::optional<std::string> for_agent;
    std::string format = "dict";
    if (!read_args("Repository.context()", args, kwargs,
                   {defaulted("spec", &spec), defaulted("seal_limit", &seal_limit),
                    defaulted("status", &status_text), defaulted("agent", &agent),
                    defaulted("for_agent", &for_agent), defaulted("format", &format)}))
      return nullptr;
    // A spec wins over for_agent: with spec="a" and for_agent="b" the scope is for_spec("a") and
    // "b" is not used. The tests ask whether a value is present, not whether its text is
    // non-empty.
    ContextScope scope = spec        ? ContextScope::for_spec(*spec)
                         : for_agent ? ContextScope::for_agent(*for_agent)
                                     : ContextScope::all();
    // agent and for_agent take different routes. agent="x" alone keeps the scope at all() and only
    // sets this filter, while for_agent="x" changes the scope and leaves filter.agent unset.
    ContextFilter filter{.agent = agent, .workspace = std::nullopt, .status = std::nullopt};
    // Checked before context() runs, so an unknown status raises without a report being built.
    if (!parse_status_filter(status_text, filter.status)) return nullptr;
    auto report = context(core_of(self), scope, static_cast<std::size_t>(seal_limit), filter);
    if (!report) return zorv_err(report.error());
    return give(formatted(*report, format, [](const OutputFormatter& f, const ContextOutput& r) {
      return f.format_context(r);
    }));
  });
}

// There is no format argument here. no_arg_method is handed the method label and the raw
// arguments, and the lambda only has to turn a Repository into a converted result.
PyObject* repo_summary(PyObject* self, PyObject* args, PyObject* kwargs) {
  return no_arg_method("Repository.summary()", self, args, kwargs,
                       [](const Repository& repo) { return converted(summary(repo)); });
}

}  // namespace

// CPython takes the text before "--" as the signature for inspect and help(), so that first line
// must keep its exact shape. make_repository_type copies this entry into the type's table through
// kMethodOrder.
const PyMethodDef method::status = {
    "status", ZORV_KW_METHOD(repo_status), kInstanceMethod,
    "status($self, format=\"dict\")\n--\n\n"
    "Get high-level project status: agent activity, spec progress,\n"
    "commit readiness. Complements `state()` (low-level plumbing)\n"
    "with fleet-aware, progress-oriented porcelain.\n\n"
    "`format` controls the return type: \"dict\" (default), \"json\",\n"
    "\"json-compact\", or \"toon\"."};

// The names, order and defaults in this signature repeat the argument list in repo_diff by hand,
// so an argument added there has to be added here as well.
const PyMethodDef method::diff = {
    "diff", ZORV_KW_METHOD(repo_diff), kInstanceMethod,
    "diff($self, spec=None, agent=None, completed=False, include_all=False, file=None, "
    "format=\"dict\")\n--\n\n"
    "Diff working tree against HEAD with optional filtering.\n\n"
    "Filtering parameters (all optional):\n"
    "- `spec`: Filter to files changed by a specific spec ID.\n"
    "- `agent`: Filter to files changed by a specific agent ID.\n"
    "- `completed`: Only show changes from completed specs.\n"
    "- `include_all`: When combined with `completed`, also include in-progress specs.\n"
    "- `file`: Filter to a single file path.\n\n"
    "`format` controls the return type: \"dict\" (default), \"json\",\n"
    "\"json-compact\", or \"toon\"."};

// from_id and to_id carry no default here because repo_diff_seals reads them as required.
const PyMethodDef method::diff_seals = {
    "diff_seals", ZORV_KW_METHOD(repo_diff_seals), kInstanceMethod,
    "diff_seals($self, from_id, to_id, format=\"dict\")\n--\n\n"
    "Diff between two seals (supports short ID prefixes).\n\n"
    "`format` controls the return type: \"dict\" (default), \"json\",\n"
    "\"json-compact\", or \"toon\"."};

const PyMethodDef method::diff_seal = {
    "diff_seal", ZORV_KW_METHOD(repo_diff_seal), kInstanceMethod,
    "diff_seal($self, seal_id, format=\"dict\")\n--\n\n"
    "Diff a single seal vs its parent (or vs empty for first seal).\n\n"
    "`format` controls the return type: \"dict\" (default), \"json\",\n"
    "\"json-compact\", or \"toon\"."};

const PyMethodDef method::context = {
    "context", ZORV_KW_METHOD(repo_context), kInstanceMethod,
    "context($self, spec=None, seal_limit=10, status=None, agent=None, for_agent=None, "
    "format=\"dict\")\n--\n\n"
    "Get structured context for LLM consumption.\n\n"
    "Optional filters narrow the seal history before `seal_limit` is applied:\n"
    "- `status`: \"in-progress\", \"complete\", or \"blocked\"\n"
    "- `agent`: agent ID string (filters seal history)\n"
    "- `for_agent`: agent ID string (scopes entire context to agent's world)\n\n"
    "`format` controls the return type:\n"
    "- `\"dict\"` (default): returns a parsed Python dict\n"
    "- `\"json\"`: returns a pretty-printed JSON string\n"
    "- `\"json-compact\"`: returns a minified JSON string\n"
    "- `\"toon\"`: returns a TOON string (20-33% fewer bytes than JSON)"};

const PyMethodDef method::summary = {
    "summary", ZORV_KW_METHOD(repo_summary), kInstanceMethod,
    "summary($self)\n--\n\nHuman-readable summary of all work done in this zorv session."};

}  // namespace zorv::py
