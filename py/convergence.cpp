// Placeholder entries until this family is built.
#include "py/methods.hpp"

namespace zorv::py {

const PyMethodDef method::diverged_branches = {"diverged_branches",
                                               ZORV_KW_METHOD(method_not_built), kInstanceMethod,
                                               "diverged_branches($self)\n--\n\n"};
const PyMethodDef method::converge = {"converge", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
                                      "converge($self, left_spec, right_spec)\n--\n\n"};
const PyMethodDef method::converge_all = {
    "converge_all", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "converge_all($self, strategy=\"escalate\", apply=False)\n--\n\n"};
const PyMethodDef method::converge_from_seal_trees = {
    "converge_from_seal_trees", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "converge_from_seal_trees($self, spec_ids, strategy=\"escalate\")\n--\n\n"};
const PyMethodDef method::finalize_convergence = {"finalize_convergence",
                                                  ZORV_KW_METHOD(method_not_built), kInstanceMethod,
                                                  "finalize_convergence($self)\n--\n\n"};
const PyMethodDef method::convergence_eligible_specs = {
    "convergence_eligible_specs", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "convergence_eligible_specs($self, format=\"dict\")\n--\n\n"};
const PyMethodDef method::converge_workspaces = {
    "converge_workspaces", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "converge_workspaces($self, workspace_names, strategy=\"three-way-merge\", "
    "dry_run=False)\n--\n\n"};

}  // namespace zorv::py
