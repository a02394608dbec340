// Placeholder entries until this family is built.
#include "py/methods.hpp"

namespace zorv::py {

const PyMethodDef method::propose = {
    "propose", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "propose($self, spec_ids, message, proposed_by=\"cli\", strategy=\"single\")\n--\n\n"};
const PyMethodDef method::list_proposals = {"list_proposals", ZORV_KW_METHOD(method_not_built),
                                            kInstanceMethod, "list_proposals($self)\n--\n\n"};
const PyMethodDef method::accept_proposal = {"accept_proposal", ZORV_KW_METHOD(method_not_built),
                                             kInstanceMethod,
                                             "accept_proposal($self, proposal_id)\n--\n\n"};
const PyMethodDef method::reject_proposal = {"reject_proposal", ZORV_KW_METHOD(method_not_built),
                                             kInstanceMethod,
                                             "reject_proposal($self, proposal_id)\n--\n\n"};

}  // namespace zorv::py
