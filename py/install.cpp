// Placeholder entries until this family is built.
#include "py/methods.hpp"

namespace zorv::py {

const PyMethodDef method::install = {"install", ZORV_KW_METHOD(method_not_built), kStaticMethod,
                                     "install(path)\n--\n\n"};
const PyMethodDef method::detect_frameworks = {"detect_frameworks",
                                               ZORV_KW_METHOD(method_not_built), kInstanceMethod,
                                               "detect_frameworks(path)\n--\n\n"};
const PyMethodDef method::install_hooks = {"install_hooks", ZORV_KW_METHOD(method_not_built),
                                           kInstanceMethod, "install_hooks(path)\n--\n\n"};
const PyMethodDef method::generate_skills = {"generate_skills", ZORV_KW_METHOD(method_not_built),
                                             kInstanceMethod, "generate_skills(path)\n--\n\n"};
const PyMethodDef method::remove_skills = {"remove_skills", ZORV_KW_METHOD(method_not_built),
                                           kInstanceMethod, "remove_skills(path)\n--\n\n"};

}  // namespace zorv::py
