// Placeholder entries until this family is built.
#include "py/methods.hpp"

namespace zorv::py {

const PyMethodDef method::add_spec = {
    "add_spec", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "add_spec($self, id=None, title=\"\", description=\"\", acceptance_criteria=None, "
    "design_notes=None, tech_stack=None)\n--\n\n"};
const PyMethodDef method::resolve_spec = {"resolve_spec", ZORV_KW_METHOD(method_not_built),
                                          kInstanceMethod, "resolve_spec($self, input)\n--\n\n"};
const PyMethodDef method::get_spec = {"get_spec", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
                                      "get_spec($self, id)\n--\n\n"};
const PyMethodDef method::update_spec = {
    "update_spec", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "update_spec($self, id, status=None, depends_on=None, file_scope=None, "
    "acceptance_criteria=None, design_notes=None, tech_stack=None)\n--\n\n"};
const PyMethodDef method::list_specs = {"list_specs", ZORV_KW_METHOD(method_not_built),
                                        kInstanceMethod,
                                        "list_specs($self, format=\"dict\")\n--\n\n"};
const PyMethodDef method::archive_orphaned_specs = {
    "archive_orphaned_specs", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "archive_orphaned_specs($self)\n--\n\n"};
const PyMethodDef method::cancel_spec = {"cancel_spec", ZORV_KW_METHOD(method_not_built),
                                         kInstanceMethod, "cancel_spec($self, spec_id)\n--\n\n"};
const PyMethodDef method::complete_spec = {"complete_spec", ZORV_KW_METHOD(method_not_built),
                                           kInstanceMethod,
                                           "complete_spec($self, spec_id)\n--\n\n"};
const PyMethodDef method::resolve_spec_for_agent = {
    "resolve_spec_for_agent", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "resolve_spec_for_agent($self, agent_id, spec_id=None)\n--\n\n"};
const PyMethodDef method::spec_done = {
    "spec_done", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "spec_done($self, spec_id=None, summary=None, agent_id=None)\n--\n\n"};
const PyMethodDef method::reopen_spec = {"reopen_spec", ZORV_KW_METHOD(method_not_built),
                                         kInstanceMethod, "reopen_spec($self, spec_id)\n--\n\n"};
const PyMethodDef method::spec_claim = {"spec_claim", ZORV_KW_METHOD(method_not_built),
                                        kInstanceMethod,
                                        "spec_claim($self, spec_id, agent_id)\n--\n\n"};
const PyMethodDef method::plan = {"plan", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
                                  "plan($self, tasks)\n--\n\n"};

}  // namespace zorv::py
