// Placeholder entries until this family is built.
#include "py/methods.hpp"

namespace zorv::py {

const PyMethodDef method::finish = {
    "finish", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "finish($self, strategy=\"single\", message=None, dry_run=False, specs=None)\n--\n\n"};

}  // namespace zorv::py
