#include "py/history.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/repo/restore.hpp"
#include "core/state.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/repository.hpp"
#include "py/sealing.hpp"

namespace zorv::py {
namespace {

Repository& core_of(PyObject* self) { return *reinterpret_cast<PyRepository*>(self)->core; }

// The whole history is read first, then cut, then formatted, so a history
// error wins over an unknown format.
template <class Load>
Result<Ref> limited_log(Load load, std::optional<std::uint64_t> limit, const std::string& format) {
  ZORV_TRY(std::vector<Seal> seals, load());
  if (limit && *limit < seals.size()) seals.resize(static_cast<std::size_t>(*limit));
  return format_seals(seals, format);
}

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

// A method of one required text argument whose core result is converted.
template <class Call>
PyObject* text_method(const char* function, const char* param, PyObject* args, PyObject* kwargs,
                      Call call) {
  return guarded([&]() -> PyObject* {
    std::string text;
    if (!read_args(function, args, kwargs, {required(param, &text)})) return nullptr;
    return give(call(text));
  });
}

// The spec's head as stored, without resolving the id.
Result<Ref> spec_head_of(const Repository& repo, const std::string& spec_id) {
  ZORV_TRY_VOID(check_spec_id_path(spec_id));
  ZORV_TRY(std::optional<std::string> head, repo.read_spec_head(spec_id));
  if (!head) return Ref::borrow(Py_None);
  return json_to_python(json::Json(*head));
}

}  // namespace

PyObject* repo_log(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Repository& repo = core_of(self);
  return log_method("Repository.log()", args, kwargs, [&] { return head_log(repo); });
}

PyObject* repo_log_all(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Repository& repo = core_of(self);
  return log_method("Repository.log_all()", args, kwargs, [&] { return log_all(repo); });
}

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
    return give(limited_log([&] { return spec_log(repo, spec_id); }, limit, format));
  });
}

PyObject* repo_get_seal(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Repository& repo = core_of(self);
  return text_method("Repository.get_seal()", "seal_id", args, kwargs,
                     [&](const std::string& id) -> Result<Ref> {
                       ZORV_TRY(Seal seal, get_seal(repo, id));
                       return to_pydict(seal);
                     });
}

PyObject* repo_spec_head(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Repository& repo = core_of(self);
  return text_method("Repository.spec_head()", "spec_id", args, kwargs,
                     [&](const std::string& id) { return spec_head_of(repo, id); });
}

PyObject* repo_state(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    if (!read_args("Repository.state()", args, kwargs, {})) return nullptr;
    auto state = core_of(self).state();
    if (!state) return zorv_err(state.error());
    return give(to_pydict(*state));
  });
}

PyObject* repo_restore(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Repository& repo = core_of(self);
  return text_method("Repository.restore()", "seal_id", args, kwargs,
                     [&](const std::string& id) -> Result<Ref> {
                       ZORV_TRY(std::string full, resolve_seal_id(repo, id));
                       ZORV_TRY(RestoreResult result, restore(repo, full));
                       return to_pydict(result);
                     });
}

}  // namespace zorv::py
