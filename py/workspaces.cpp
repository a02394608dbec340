// Placeholder entries until this family is built.
#include "py/methods.hpp"

namespace zorv::py {

const PyMethodDef method::create_task = {"create_task", ZORV_KW_METHOD(method_not_built),
                                         kInstanceMethod,
                                         "create_task($self, title, id=None)\n--\n\n"};
const PyMethodDef method::create_workspace = {
    "create_workspace", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "create_workspace($self, name, path=None, from_workspace=None)\n--\n\n"};
const PyMethodDef method::delete_workspace = {
    "delete_workspace", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "delete_workspace($self, name, keep_files=False)\n--\n\n"};
const PyMethodDef method::list_workspaces = {"list_workspaces", ZORV_KW_METHOD(method_not_built),
                                             kInstanceMethod, "list_workspaces($self)\n--\n\n"};
const PyMethodDef method::assign_spec_to_workspace = {
    "assign_spec_to_workspace", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "assign_spec_to_workspace($self, spec_id, workspace)\n--\n\n"};
const PyMethodDef method::unassign_spec_from_workspace = {
    "unassign_spec_from_workspace", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "unassign_spec_from_workspace($self, spec_id)\n--\n\n"};

}  // namespace zorv::py
