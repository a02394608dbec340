#include "py/repository.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "py/args.hpp"
#include "py/errors.hpp"
#include "py/history.hpp"
#include "py/verify.hpp"
#include "py/sealing.hpp"

namespace zorv::py {
namespace {

// The class object, kept for making instances: it cannot be called.
PyObject* g_repository_type = nullptr;

PyObject* wrap(Repository core) {
  auto* type = reinterpret_cast<PyTypeObject*>(g_repository_type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  auto* self = reinterpret_cast<PyRepository*>(alloc(type, 0));
  if (self == nullptr) return nullptr;
  self->core = new Repository(std::move(core));
  return reinterpret_cast<PyObject*>(self);
}

void dealloc(PyObject* self) {
  auto* type = Py_TYPE(self);
  delete reinterpret_cast<PyRepository*>(self)->core;
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// A relative path is made absolute now, so the object keeps working on the
// directory it was opened on after the process changes its directory.
std::filesystem::path anchored(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? std::filesystem::path(path) : absolute;
}

template <class Opener>
PyObject* open_with(const char* function, PyObject* args, PyObject* kwargs, Opener opener) {
  return guarded([&]() -> PyObject* {
    std::string path;
    if (!read_args(function, args, kwargs, {required("path", &path)})) return nullptr;
    auto repo = opener(anchored(path));
    if (!repo) return zorv_err(repo.error());
    return wrap(std::move(*repo));
  });
}

PyObject* repo_init(PyObject*, PyObject* args, PyObject* kwargs) {
  return open_with("Repository.init()", args, kwargs,
                   [](const std::filesystem::path& p) { return Repository::init(p); });
}

PyObject* repo_open(PyObject*, PyObject* args, PyObject* kwargs) {
  return open_with("Repository.open()", args, kwargs,
                   [](const std::filesystem::path& p) { return Repository::open(p); });
}

PyObject* repo_active_workspace(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    if (!read_args("Repository.active_workspace()", args, kwargs, {})) return nullptr;
    const std::string& name = reinterpret_cast<PyRepository*>(self)->core->workspace();
    return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  });
}

#define ZORV_KW_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

PyMethodDef methods[] = {
    {"init", ZORV_KW_METHOD(repo_init), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "init(path)\n--\n\nInitialize a new zorv repository."},
    {"open", ZORV_KW_METHOD(repo_open), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "open(path)\n--\n\nOpen an existing zorv repository."},
    {"active_workspace", ZORV_KW_METHOD(repo_active_workspace), METH_VARARGS | METH_KEYWORDS,
     "active_workspace($self)\n--\n\nGet the active workspace name."},
    {"seal", ZORV_KW_METHOD(repo_seal), METH_VARARGS | METH_KEYWORDS,
     "seal($self, summary, agent_id=\"human\", agent_type=\"human\", spec_id=None, "
     "status=\"complete\", paths=None, tests_passed=None, tests_failed=None, linted=False, "
     "allow_empty=False)\n--\n\n"
     "Create a seal from current changes.\n\n"
     "If `paths` is provided, only seal matching files (selective seal).\n"
     "Otherwise seals all changes.\n\n"
     "Automatic conflict detection: if `context()` was called before this\n"
     "seal, the HEAD recorded at that time is used to check whether another\n"
     "agent sealed in between. If so, the returned dict includes a\n"
     "`conflict_warning` field with details."},
    {"seal_with_check", ZORV_KW_METHOD(repo_seal_with_check), METH_VARARGS | METH_KEYWORDS,
     "seal_with_check($self, summary, agent_id=\"human\", agent_type=\"human\", spec_id=None, "
     "status=\"complete\", tests_passed=None, tests_failed=None, linted=False, "
     "allow_empty=False, expected_head=None)\n--\n\n"
     "Seal with optimistic conflict detection.\n\n"
     "Returns a dict with `seal` and optional `conflict_warning`."},
    {"log", ZORV_KW_METHOD(repo_log), METH_VARARGS | METH_KEYWORDS,
     "log($self, limit=None, format=\"dict\")\n--\n\n"
     "Get seal history (newest first).\n\n"
     "`format` controls the return type: \"dict\" (default), \"json\",\n"
     "\"json-compact\", or \"toon\"."},
    {"log_all", ZORV_KW_METHOD(repo_log_all), METH_VARARGS | METH_KEYWORDS,
     "log_all($self, limit=None, format=\"dict\")\n--\n\n"
     "Unified log across ALL heads (global + spec branches), deduped, newest-first.\n"
     "Shows seals from diverged branches that `log()` would miss.\n\n"
     "`format` controls the return type: \"dict\" (default), \"json\",\n"
     "\"json-compact\", or \"toon\"."},
    {"spec_log", ZORV_KW_METHOD(repo_spec_log), METH_VARARGS | METH_KEYWORDS,
     "spec_log($self, spec_id, limit=None, format=\"dict\")\n--\n\n"
     "Get the seal chain for a specific spec, walking from its tip.\n\n"
     "`format` controls the return type: \"dict\" (default), \"json\",\n"
     "\"json-compact\", or \"toon\"."},
    {"get_seal", ZORV_KW_METHOD(repo_get_seal), METH_VARARGS | METH_KEYWORDS,
     "get_seal($self, seal_id)\n--\n\nLoad a seal by full or short ID."},
    {"spec_head", ZORV_KW_METHOD(repo_spec_head), METH_VARARGS | METH_KEYWORDS,
     "spec_head($self, spec_id)\n--\n\nGet the tip seal ID for a specific spec."},
    {"state", ZORV_KW_METHOD(repo_state), METH_VARARGS | METH_KEYWORDS,
     "state($self)\n--\n\nGet working directory state as a dict."},
    {"restore", ZORV_KW_METHOD(repo_restore), METH_VARARGS | METH_KEYWORDS,
     "restore($self, seal_id)\n--\n\nRestore working directory to a specific seal's state."},
    {"verify_chain", ZORV_KW_METHOD(repo_verify_chain), METH_VARARGS | METH_KEYWORDS,
     "verify_chain($self, use_convergence_key=False)\n--\n\n"
     "Verify the cryptographic integrity of the seal chain from HEAD.\n\n"
     "Returns a dict with: total_seals, verified, unsecured, failures, valid.\n"
     "If `use_convergence_key` is True, uses the repo's convergence verifying\n"
     "key for signature verification. Otherwise signatures are not checked."},
    {"verify_seal", ZORV_KW_METHOD(repo_verify_seal), METH_VARARGS | METH_KEYWORDS,
     "verify_seal($self, seal_id, use_convergence_key=False)\n--\n\n"
     "Verify a single seal's cryptographic integrity.\n\n"
     "Returns a dict with: seal_id, content_hash_valid, chain_hash_valid,\n"
     "signature_present, signature_valid, error."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// No BASETYPE (no subclasses), no instantiation from Python, and no
// dictionary or weak-reference offsets: the plain heap type refuses all
// three.
// The "builtins." prefix makes the interpreter report the module as
// "builtins" and the name as "Repository".
PyType_Spec spec = {
    "builtins.Repository",
    sizeof(PyRepository),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

}  // namespace

PyObject* make_repository_type() {
  PyObject* type = PyType_FromSpec(&spec);
  if (type == nullptr) return nullptr;
  Py_XDECREF(g_repository_type);
  Py_INCREF(type);
  g_repository_type = type;
  return type;
}

}  // namespace zorv::py
