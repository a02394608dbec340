// Placeholder entries until this family is built.
#include "py/methods.hpp"

namespace zorv::py {

const PyMethodDef method::status = {"status", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
                                    "status($self, format=\"dict\")\n--\n\n"};
const PyMethodDef method::diff = {"diff", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
                                  "diff($self, spec=None, agent=None, completed=False, "
                                  "include_all=False, file=None, format=\"dict\")\n--\n\n"};
const PyMethodDef method::diff_seals = {
    "diff_seals", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "diff_seals($self, from_id, to_id, format=\"dict\")\n--\n\n"};
const PyMethodDef method::diff_seal = {"diff_seal", ZORV_KW_METHOD(method_not_built),
                                       kInstanceMethod,
                                       "diff_seal($self, seal_id, format=\"dict\")\n--\n\n"};
const PyMethodDef method::context = {"context", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
                                     "context($self, spec=None, seal_limit=10, status=None, "
                                     "agent=None, for_agent=None, format=\"dict\")\n--\n\n"};
const PyMethodDef method::summary = {"summary", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
                                     "summary($self)\n--\n\n"};

}  // namespace zorv::py
