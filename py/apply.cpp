// Repository.apply_convergence and Repository.materialize_convergence: a
// report that Python holds, read back into its core record and written
// into the working tree by the same core operations the commands use, so
// their lock and path checks hold for data a caller may have edited.

#include <vector>

#include "core/repo.hpp"
#include "core/repo/converge_specs.hpp"
#include "core/repo/seal_tree.hpp"
#include "py/args.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "py/readers.hpp"
#include "py/repository.hpp"

namespace zorv::py {
namespace {

// Both Python values are decoded before the core operation starts, so a malformed resolution is
// reported with nothing written yet.
Result<void> apply_from_python(const Repository& repo, PyObject* report_data,
                               PyObject* resolutions_data) {
  ZORV_TRY(ConvergenceReport report, read_convergence_report(report_data));
  std::vector<MergedFile> resolutions;
  // An argument left out and an explicit None both mean no resolutions, and the list stays empty.
  if (resolutions_data != nullptr && resolutions_data != Py_None) {
    ZORV_TRY(resolutions, read_resolutions(resolutions_data));
  }
  return apply_convergence(repo, report, resolutions);
}

PyObject* repo_apply_convergence(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* report = nullptr;
    PyObject* resolutions = nullptr;
    // A null return tells Python that an exception is pending, so read_args has to have set one
    // whenever it gives false.
    if (!read_args("Repository.apply_convergence()", args, kwargs,
                   {required("report", &report), defaulted("resolutions", &resolutions)}))
      return nullptr;
    if (auto applied = apply_from_python(core_of(self), report, resolutions); !applied)
      return zorv_err(applied.error());
    Py_RETURN_NONE;
  });
}

PyObject* repo_materialize_convergence(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* data = nullptr;
    if (!read_args("Repository.materialize_convergence()", args, kwargs,
                   {required("report", &data)}))
      return nullptr;
    // Uses a different reader from apply_convergence, for a seal tree report, so the two methods
    // do not share one report type.
    auto report = read_seal_tree_report(data);
    if (!report) {
      // A report that cannot be read is raised as ValueError with this prefix, while a failure to
      // write goes through zorv_err below. The named string keeps the characters alive during the
      // call that sets the exception.
      const std::string message =
          "failed to deserialize convergence report: " + report.error().message();
      PyErr_SetString(PyExc_ValueError, message.c_str());
      return nullptr;
    }
    if (auto written = materialize_convergence(core_of(self), *report); !written)
      return zorv_err(written.error());
    Py_RETURN_NONE;
  });
}

}  // namespace

// CPython takes the first line of the text, up to the "--" and the blank line, as the signature
// shown by inspect. Keep it in step with the names and defaults given to read_args.
const PyMethodDef method::apply_convergence = {
    "apply_convergence", ZORV_KW_METHOD(repo_apply_convergence), kInstanceMethod,
    "apply_convergence($self, report, resolutions=None)\n--\n\n"
    "Apply a convergence result to the working directory.\n"
    "\n"
    "Writes merged files and resolved conflicts to disk.\n"
    "Does NOT create a seal — call `seal()` after to capture the result.\n"
    "\n"
    "`report` should be the dict returned by `converge()`.\n"
    "`resolutions` is a list of dicts with `path` and `content` keys\n"
    "(only needed if the report has conflicts)."};
// The signature line shows one required argument, matching the single entry that
// repo_materialize_convergence reads.
const PyMethodDef method::materialize_convergence = {
    "materialize_convergence", ZORV_KW_METHOD(repo_materialize_convergence), kInstanceMethod,
    "materialize_convergence($self, report)\n--\n\n"
    "Materialize convergence shadow results to disk."};

}  // namespace zorv::py
