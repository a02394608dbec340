// Workspaces and tasks: each method forwards to the core operation the
// workspace and task commands run, so the name rules and the checks on the
// directories created and removed hold for Python callers as well.

#include <filesystem>
#include <optional>
#include <string>

#include "core/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/tasks.hpp"
#include "core/repo/workspaces.hpp"
#include "core/repo/lifecycle.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "py/repository.hpp"

namespace zorv::py {
namespace {

// Parsing, the core call and the conversion all happen inside the callable given to `guarded`, the
// pattern each binding here follows. The callable captures by reference, so it may use `self`,
// `args` and `kwargs` only while this call is running.
PyObject* repo_create_workspace(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string name;
    // Both optionals stay `nullopt` when the caller leaves them out, so the core can tell an
    // omitted value from an empty one. For `create_workspace("w", from_workspace="main")`, `name`
    // is "w", `path` stays `nullopt` and `from_workspace` holds "main".
    std::optional<std::filesystem::path> path;
    std::optional<std::string> from_workspace;
    // The entries stand in the order the signature text in `method::create_workspace` shows, and
    // their names are the keywords documented there; change both together. When parsing fails, the
    // null return is how CPython learns that the call failed, and the core is not reached.
    if (!read_args("Repository.create_workspace()", args, kwargs,
                   {required("name", &name), defaulted("path", &path),
                    defaulted("from_workspace", &from_workspace)}))
      return nullptr;
    return give(converted(create_workspace(core_of(self), name, path, from_workspace)));
  });
}

PyObject* repo_delete_workspace(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string name;
    // This initial value is the default for an omitted argument and has to agree with
    // `keep_files=False` in the signature text.
    bool keep_files = false;
    if (!read_args("Repository.delete_workspace()", args, kwargs,
                   {required("name", &name), defaulted("keep_files", &keep_files)}))
      return nullptr;
    // The name goes on unexamined: the rule that "main" cannot be deleted is not tested here but
    // left to the core call.
    return give(delete_workspace(core_of(self), name, keep_files));
  });
}

PyObject* repo_list_workspaces(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // The empty list declares no parameters, matching `list_workspaces($self)`.
    if (!read_args("Repository.list_workspaces()", args, kwargs, {})) return nullptr;
    return give(converted(list_workspaces(core_of(self))));
  });
}

PyObject* repo_assign_spec_to_workspace(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string spec_id;
    std::string workspace;
    if (!read_args("Repository.assign_spec_to_workspace()", args, kwargs,
                   {required("spec_id", &spec_id), required("workspace", &workspace)}))
      return nullptr;
    // Both arguments are plain strings, so swapping them would still compile; spec first,
    // workspace second.
    return give(assign_spec_to_workspace(core_of(self), spec_id, workspace));
  });
}

// Takes no workspace name: the spec's id alone selects what is undone.
PyObject* repo_unassign_spec_from_workspace(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string spec_id;
    if (!read_args("Repository.unassign_spec_from_workspace()", args, kwargs,
                   {required("spec_id", &spec_id)}))
      return nullptr;
    return give(unassign_spec_from_workspace(core_of(self), spec_id));
  });
}

PyObject* repo_create_task(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string title;
    // Left as `nullopt` when omitted, which asks the core to derive the id from the title.
    std::optional<std::string> id;
    if (!read_args("Repository.create_task()", args, kwargs,
                   {required("title", &title), defaulted("id", &id)}))
      return nullptr;
    return give(converted(create_task(core_of(self), title, id)));
  });
}

}  // namespace

// CPython reads the docstring up to the `--` line as the signature shown by `inspect` and `help`,
// so that line, the blank line after it and the leading method name must stay intact. The
// functions above have internal linkage, so these tables are how the rest of the module reaches
// them.
const PyMethodDef method::create_task = {
    "create_task", ZORV_KW_METHOD(repo_create_task), kInstanceMethod,
    "create_task($self, title, id=None)\n--\n\n"
    "Create a task (spec + workspace) in one shot.\n\n"
    "This is the Python binding for `zorv task \"<title>\"`. It creates a spec,\n"
    "a workspace directory at `workspaces/<id>/`, assigns the spec to the\n"
    "workspace, and ensures `workspaces/` is in `.gitignore`.\n\n"
    "Parameters:\n"
    "- `title`: Task description (used as spec title and prompt suggestion).\n"
    "- `id`: Optional override for the auto-derived spec/workspace ID.\n\n"
    "Returns a dict with spec_id, title, workspace_path, workspace_name,\n"
    "suggested_prompt."};

// The default directory differs from a task's: `.zorv/ws/<name>/` here, `workspaces/<id>/` for
// `create_task`.
const PyMethodDef method::create_workspace = {
    "create_workspace", ZORV_KW_METHOD(repo_create_workspace), kInstanceMethod,
    "create_workspace($self, name, path=None, from_workspace=None)\n--\n\n"
    "Create a new isolated parallel workspace.\n\n"
    "Parameters:\n"
    "- `name`: Workspace name (lowercase, alphanumeric, hyphens).\n"
    "- `path`: Directory for the workspace (default: .zorv/ws/<name>/).\n"
    "- `from_workspace`: Create from another workspace's state instead of main.\n\n"
    "Returns workspace info as a dict with name, path, head_seal, spec_count, is_main."};

const PyMethodDef method::delete_workspace = {
    "delete_workspace", ZORV_KW_METHOD(repo_delete_workspace), kInstanceMethod,
    "delete_workspace($self, name, keep_files=False)\n--\n\n"
    "Delete a workspace. Cannot delete \"main\".\n\n"
    "Parameters:\n"
    "- `name`: Workspace name to delete.\n"
    "- `keep_files`: If True, keep the parallel working directory files."};

const PyMethodDef method::list_workspaces = {
    "list_workspaces", ZORV_KW_METHOD(repo_list_workspaces), kInstanceMethod,
    "list_workspaces($self)\n--\n\n"
    "List all workspaces.\n\n"
    "Returns a list of dicts, each with: name, path, head_seal, spec_count, is_main."};

// The binding does not test that the workspace exists; it passes both strings straight to the core
// operation.
const PyMethodDef method::assign_spec_to_workspace = {
    "assign_spec_to_workspace", ZORV_KW_METHOD(repo_assign_spec_to_workspace), kInstanceMethod,
    "assign_spec_to_workspace($self, spec_id, workspace)\n--\n\n"
    "Assign a spec to a workspace.\n\n"
    "The workspace must exist. The spec's workspace field is set so it\n"
    "appears in workspace-scoped context and convergence."};

const PyMethodDef method::unassign_spec_from_workspace = {
    "unassign_spec_from_workspace", ZORV_KW_METHOD(repo_unassign_spec_from_workspace),
    kInstanceMethod,
    "unassign_spec_from_workspace($self, spec_id)\n--\n\n"
    "Unassign a spec from its workspace, making it globally visible again."};

}  // namespace zorv::py
