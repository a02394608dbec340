
/*
 * Serves the read side of a repository to Python, plus restoring the working directory. The three
 * log methods share one path: arguments are read, a loader fetches seals, and limited_log cuts and
 * formats them. The methods taking one id, or no argument, pass a small lambda to a shared wrapper
 * that is given the method's name. Inside the lambdas a failure travels as a Result, and it
 * becomes a Python exception only at the outer edge.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/records/state.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "py/repository.hpp"
#include "py/sealing.hpp"

namespace zorv::py {
namespace {

// The history is read (as far as `load` reads for the limit it is given),
// then cut, then formatted, so a history error wins over an unknown format.
template <class Load>
Result<Ref> limited_log(Load load, std::optional<std::uint64_t> limit, const std::string& format) {
  // An empty value asks the loader for everything. It stays separate from a limit of 0, which is a
  // real limit and gives an empty log.
  std::optional<std::size_t> wanted;
  // Clamping comes before the cast because size_t may be narrower than 64 bits: with a 32-bit
  // size_t, a limit of 4294967296 would otherwise wrap to 0 and return nothing.
  if (limit) wanted = static_cast<std::size_t>(std::min<std::uint64_t>(*limit, SIZE_MAX));
  ZORV_TRY(std::vector<Seal> seals, load(wanted));
  // The loader may return more than was asked, so the cut is made here for every log. With 10
  // seals, a limit of 3 keeps the first 3; with 2 seals, a limit of 5 changes nothing. Without the
  // size test, resize would pad the list with default-built seals.
  if (limit && *limit < seals.size()) seals.resize(static_cast<std::size_t>(*limit));
  return format_seals(seals, format);
}

// Serves the logs whose only arguments are limit and format. The loader is called while this frame
// is still alive, so it may capture the caller's locals by reference.
template <class Load>
PyObject* log_method(const char* function, PyObject* args, PyObject* kwargs, Load load) {
  return guarded([&]() -> PyObject* {
    std::optional<std::uint64_t> limit;
    std::string format = "dict";
    if (!read_args(function, args, kwargs,
                   {defaulted("limit", &limit), defaulted("format", &format)}))
      return nullptr;
    return give(limited_log(load, limit, format));
  });
}

// The spec's head as stored, without resolving the id.
Result<Ref> spec_head_of(const Repository& repo, const std::string& spec_id) {
  // The check runs before the lookup, so a rejected id returns its error here and never reaches
  // read_spec_head.
  ZORV_TRY_VOID(check_spec_id_path(spec_id));
  ZORV_TRY(std::optional<std::string> head, repo.read_spec_head(spec_id));
  // A spec without a stored head gives None, not an error; only a failed check or read raises.
  if (!head) return Ref::borrow(Py_None);
  return json_to_python(json::Json(*head));
}

}  // namespace

PyObject* repo_log(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Repository& repo = core_of(self);
  return log_method("Repository.log()", args, kwargs, [&](std::optional<std::size_t> limit) { return head_log(repo, limit); });
}

PyObject* repo_log_all(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Repository& repo = core_of(self);
  // log_all takes no limit, so the loader ignores the one it is given: even limit=1 loads the
  // whole unified log, and the cut in limited_log does all the trimming.
  return log_method("Repository.log_all()", args, kwargs, [&](std::optional<std::size_t>) { return log_all(repo); });
}

// Reads its own arguments because log_method has no place for the required spec_id; from there on
// it follows the same path through limited_log.
PyObject* repo_spec_log(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string spec_id;
    std::optional<std::uint64_t> limit;
    std::string format = "dict";
    if (!read_args("Repository.spec_log()", args, kwargs,
                   {required("spec_id", &spec_id), defaulted("limit", &limit),
                    defaulted("format", &format)}))
      return nullptr;
    const Repository& repo = core_of(self);
    return give(limited_log([&](std::optional<std::size_t> wanted) { return spec_log(repo, spec_id, wanted); },
                            limit, format));
  });
}

PyObject* repo_get_seal(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Repository& repo = core_of(self);
  return one_text_method("Repository.get_seal()", "seal_id", args, kwargs,
                         [&](const std::string& id) { return converted(get_seal(repo, id)); });
}

PyObject* repo_spec_head(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Repository& repo = core_of(self);
  return one_text_method("Repository.spec_head()", "spec_id", args, kwargs,
                         [&](const std::string& id) { return spec_head_of(repo, id); });
}

PyObject* repo_state(PyObject* self, PyObject* args, PyObject* kwargs) {
  return no_arg_method("Repository.state()", self, args, kwargs,
                       [](const Repository& repo) { return converted(repo.state()); });
}

PyObject* repo_restore(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Repository& repo = core_of(self);
  return one_text_method("Repository.restore()", "seal_id", args, kwargs,
                         [&](const std::string& id) -> Result<Ref> {
                           // The id is resolved first, so restore gets the full form, and an id
                           // that cannot be resolved returns its error before restore is called.
                           ZORV_TRY(std::string full, resolve_seal_id(repo, id));
                           return converted(restore(repo, full));
                         });
}

const PyMethodDef method::state = {"state", ZORV_KW_METHOD(repo_state), kInstanceMethod,
                                   "state($self)\n--\n\nGet working directory state as a dict."};

// Python takes the text before the "--" line as the signature shown by help(). The defaults
// written there are text only: the real ones are set in log_method, so a change to either must be
// made in both.
const PyMethodDef method::log = {
    "log", ZORV_KW_METHOD(repo_log), kInstanceMethod,
    "log($self, limit=None, format=\"dict\")\n--\n\n"
    "Get seal history (newest first).\n\n"
    "`format` controls the return type: \"dict\" (default), \"json\",\n"
    "\"json-compact\", or \"toon\"."};

const PyMethodDef method::spec_log = {
    "spec_log", ZORV_KW_METHOD(repo_spec_log), kInstanceMethod,
    "spec_log($self, spec_id, limit=None, format=\"dict\")\n--\n\n"
    "Get the seal chain for a specific spec, walking from its tip.\n\n"
    "`format` controls the return type: \"dict\" (default), \"json\",\n"
    "\"json-compact\", or \"toon\"."};

const PyMethodDef method::log_all = {
    "log_all", ZORV_KW_METHOD(repo_log_all), kInstanceMethod,
    "log_all($self, limit=None, format=\"dict\")\n--\n\n"
    "Unified log across ALL heads (global + spec branches), deduped, newest-first.\n"
    "Shows seals from diverged branches that `log()` would miss.\n\n"
    "`format` controls the return type: \"dict\" (default), \"json\",\n"
    "\"json-compact\", or \"toon\"."};

const PyMethodDef method::spec_head = {
    "spec_head", ZORV_KW_METHOD(repo_spec_head), kInstanceMethod,
    "spec_head($self, spec_id)\n--\n\nGet the tip seal ID for a specific spec."};

const PyMethodDef method::get_seal = {
    "get_seal", ZORV_KW_METHOD(repo_get_seal), kInstanceMethod,
    "get_seal($self, seal_id)\n--\n\nLoad a seal by full or short ID."};

const PyMethodDef method::restore = {
    "restore", ZORV_KW_METHOD(repo_restore), kInstanceMethod,
    "restore($self, seal_id)\n--\n\nRestore working directory to a specific seal's state."};

}  // namespace zorv::py
