// Placeholder entries until this family is built.
#include "py/methods.hpp"

namespace zorv::py {

const PyMethodDef method::apply_convergence = {
    "apply_convergence", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "apply_convergence($self, report, resolutions=None)\n--\n\n"};
const PyMethodDef method::materialize_convergence = {
    "materialize_convergence", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "materialize_convergence($self, report)\n--\n\n"};

}  // namespace zorv::py
