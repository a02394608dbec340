#pragma once
// The entries of the Repository method table and the module functions.
// Each family's file defines its own entries (name, function, flags and
// doc text); repository.cpp and module.cpp put them in registration order.

#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/pyref.hpp"
#include "py/repository.hpp"

namespace zorv::py::method {

// Frame (repository.cpp).
extern const PyMethodDef init, open, active_workspace;
// Sealing (sealing.cpp).
extern const PyMethodDef seal, seal_with_check;
// History (history.cpp).
extern const PyMethodDef state, log, spec_log, log_all, spec_head, get_seal, restore;
// Verification (verify.cpp).
extern const PyMethodDef verify_chain, verify_seal;
// Reports and diffs (reports.cpp).
extern const PyMethodDef status, diff, diff_seals, diff_seal, context, summary;
// Maintenance (maintenance.cpp).
extern const PyMethodDef storage_report, gc_status, gc_dry_run, gc, doctor, version_info;
// Specs (specs.cpp).
extern const PyMethodDef add_spec, resolve_spec, get_spec, update_spec, list_specs,
    archive_orphaned_specs, cancel_spec, complete_spec, resolve_spec_for_agent, spec_done,
    reopen_spec, spec_claim, plan;
// Proposals (proposals.cpp).
extern const PyMethodDef propose, list_proposals, accept_proposal, reject_proposal;
// Finishing into git (finish.cpp).
extern const PyMethodDef finish;
// Convergence (convergence.cpp).
extern const PyMethodDef diverged_branches, converge, converge_all, converge_from_seal_trees,
    finalize_convergence, convergence_eligible_specs, converge_workspaces;
// Applying convergence results (apply.cpp).
extern const PyMethodDef apply_convergence, materialize_convergence;
// Workspaces and tasks (workspaces.cpp).
extern const PyMethodDef create_task, create_workspace, delete_workspace, list_workspaces,
    assign_spec_to_workspace, unassign_spec_from_workspace;
// Remotes and the git bridge (remotes.cpp).
extern const PyMethodDef bridge_import, bridge_export, bridge_status, remote_init, remote_add,
    remote_remove, remote_list, push, pull, remote_status;
// Installation (install.cpp): the static method and the module functions.
extern const PyMethodDef install, detect_frameworks, install_hooks, generate_skills, remove_skills;

}  // namespace zorv::py::method

namespace zorv::py {

// Casts a keyword-taking function to the table's function type.
#define ZORV_KW_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))
inline constexpr int kInstanceMethod = METH_VARARGS | METH_KEYWORDS;
inline constexpr int kStaticMethod = METH_VARARGS | METH_KEYWORDS | METH_STATIC;

// A method of one required text parameter `param`: hands the result of
// `call(text)` (a Result<Ref>, or a Result<void> for None) to Python.
template <class Call>
PyObject* one_text_method(const char* function, const char* param, PyObject* args, PyObject* kwargs,
                          Call call) {
  return guarded([&]() -> PyObject* {
    std::string text;
    if (!read_args(function, args, kwargs, {required(param, &text)})) return nullptr;
    return give(call(text));
  });
}

// A method without parameters: refuses any argument, then hands the
// result of `call(repository)` (a Result<Ref>) to Python.
template <class Call>
PyObject* no_arg_method(const char* function, PyObject* self, PyObject* args, PyObject* kwargs,
                        Call call) {
  return guarded([&]() -> PyObject* {
    if (!read_args(function, args, kwargs, {})) return nullptr;
    return give(call(core_of(self)));
  });
}

}  // namespace zorv::py
