#include "py/repository.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

#include "py/args.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "core/store/location.hpp"

namespace zorv::py {
namespace {

// The class object, kept for making instances: it cannot be called.
PyObject* g_repository_type = nullptr;

}  // namespace

PyObject* wrap_repository(Repository core) {
  auto* type = reinterpret_cast<PyTypeObject*>(g_repository_type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  auto* self = reinterpret_cast<PyRepository*>(alloc(type, 0));
  if (self == nullptr) return nullptr;
  self->core = new Repository(std::move(core));
  return reinterpret_cast<PyObject*>(self);
}

namespace {

void dealloc(PyObject* self) {
  auto* type = Py_TYPE(self);
  delete reinterpret_cast<PyRepository*>(self)->core;
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// A relative path is made absolute now, so the object keeps working on the
// directory it was opened on after the process changes its directory.
std::filesystem::path anchored(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute;
}

template <class Opener>
PyObject* open_with(const char* function, PyObject* args, PyObject* kwargs, Opener opener) {
  return guarded([&]() -> PyObject* {
    std::filesystem::path path;
    if (!read_args(function, args, kwargs, {required("path", &path)})) return nullptr;
    auto repo = opener(anchored(path));
    if (!repo) return zorv_err(repo.error());
    return wrap_repository(std::move(*repo));
  });
}

PyObject* repo_init(PyObject*, PyObject* args, PyObject* kwargs) {
  return open_with("Repository.init()", args, kwargs,
                   [](const std::filesystem::path& p) { return Repository::init(p); });
}

// The module works in the workspace "main" and follows no pointer: a
// workspace directory is refused as no repository, naming the project to
// open instead of suggesting an init there.
Result<Repository> open_project(const std::filesystem::path& path) {
  auto repo = Repository::open(path);
  if (repo || !repo.error().is(ErrorKind::NotARepo)) return repo;
  auto pointer = parse_workspace_pointer(path / ".zorv-workspace");
  if (!pointer) return repo;
  auto project = pointer_project_root(*pointer);
  if (!project) return repo;
  return fail(ZorvError::other(fmt::format(
      "not a zorv repository (missing .zorv/): '{}' is the directory of workspace '{}' of the "
      "project at '{}' — open the project there (the module works in its workspace \"main\")",
      path.string(), pointer->workspace, project->string())));
}

PyObject* repo_open(PyObject*, PyObject* args, PyObject* kwargs) {
  return open_with("Repository.open()", args, kwargs, open_project);
}

PyObject* repo_active_workspace(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    if (!read_args("Repository.active_workspace()", args, kwargs, {})) return nullptr;
    const std::string& name = core_of(self).workspace();
    return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  });
}

// The class's methods in registration order.
const PyMethodDef* const kMethodOrder[] = {
    &method::init,
    &method::open,
    &method::install,
    &method::state,
    &method::seal,
    &method::seal_with_check,
    &method::log,
    &method::spec_log,
    &method::log_all,
    &method::diverged_branches,
    &method::spec_head,
    &method::status,
    &method::diff,
    &method::diff_seals,
    &method::diff_seal,
    &method::context,
    &method::get_seal,
    &method::restore,
    &method::add_spec,
    &method::resolve_spec,
    &method::get_spec,
    &method::update_spec,
    &method::list_specs,
    &method::converge,
    &method::apply_convergence,
    &method::converge_all,
    &method::converge_from_seal_trees,
    &method::finalize_convergence,
    &method::materialize_convergence,
    &method::archive_orphaned_specs,
    &method::convergence_eligible_specs,
    &method::bridge_import,
    &method::bridge_export,
    &method::bridge_status,
    &method::summary,
    &method::remote_init,
    &method::remote_add,
    &method::remote_remove,
    &method::remote_list,
    &method::push,
    &method::pull,
    &method::remote_status,
    &method::verify_chain,
    &method::verify_seal,
    &method::storage_report,
    &method::gc_status,
    &method::gc_dry_run,
    &method::gc,
    &method::cancel_spec,
    &method::complete_spec,
    &method::finish,
    &method::resolve_spec_for_agent,
    &method::spec_done,
    &method::reopen_spec,
    &method::spec_claim,
    &method::propose,
    &method::list_proposals,
    &method::accept_proposal,
    &method::reject_proposal,
    &method::doctor,
    &method::version_info,
    &method::create_task,
    &method::plan,
    &method::active_workspace,
    &method::create_workspace,
    &method::delete_workspace,
    &method::list_workspaces,
    &method::assign_spec_to_workspace,
    &method::unassign_spec_from_workspace,
    &method::converge_workspaces,
};

// The type keeps a pointer to its table, so it lives as long as the process.
PyMethodDef methods[std::size(kMethodOrder) + 1] = {};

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

const PyMethodDef method::init = {"init", ZORV_KW_METHOD(repo_init), kStaticMethod,
                                  "init(path)\n--\n\nInitialize a new zorv repository."};
const PyMethodDef method::open = {"open", ZORV_KW_METHOD(repo_open), kStaticMethod,
                                  "open(path)\n--\n\nOpen an existing zorv repository."};
const PyMethodDef method::active_workspace = {
    "active_workspace", ZORV_KW_METHOD(repo_active_workspace), kInstanceMethod,
    "active_workspace($self)\n--\n\nGet the active workspace name."};

PyObject* make_repository_type() {
  for (std::size_t i = 0; i < std::size(kMethodOrder); ++i) methods[i] = *kMethodOrder[i];
  PyObject* type = PyType_FromSpec(&spec);
  if (type == nullptr) return nullptr;
  Py_XDECREF(g_repository_type);
  Py_INCREF(type);
  g_repository_type = type;
  return type;
}

}  // namespace zorv::py
