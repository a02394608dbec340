// Placeholder entries until this family is built.
#include "py/methods.hpp"

namespace zorv::py {

const PyMethodDef method::bridge_import = {
    "bridge_import", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
    "bridge_import($self, git_ref=\"HEAD\", agent_id=\"bridge\", agent_type=\"agent\")\n--\n\n"};
const PyMethodDef method::bridge_export = {"bridge_export", ZORV_KW_METHOD(method_not_built),
                                           kInstanceMethod,
                                           "bridge_export($self, branch=\"zorv/export\")\n--\n\n"};
const PyMethodDef method::bridge_status = {"bridge_status", ZORV_KW_METHOD(method_not_built),
                                           kInstanceMethod, "bridge_status($self)\n--\n\n"};
const PyMethodDef method::remote_init = {"remote_init", ZORV_KW_METHOD(method_not_built),
                                         kStaticMethod, "remote_init(path)\n--\n\n"};
const PyMethodDef method::remote_add = {"remote_add", ZORV_KW_METHOD(method_not_built),
                                        kInstanceMethod, "remote_add($self, name, path)\n--\n\n"};
const PyMethodDef method::remote_remove = {"remote_remove", ZORV_KW_METHOD(method_not_built),
                                           kInstanceMethod, "remote_remove($self, name)\n--\n\n"};
const PyMethodDef method::remote_list = {"remote_list", ZORV_KW_METHOD(method_not_built),
                                         kInstanceMethod, "remote_list($self)\n--\n\n"};
const PyMethodDef method::push = {"push", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
                                  "push($self, remote=\"origin\")\n--\n\n"};
const PyMethodDef method::pull = {"pull", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
                                  "pull($self, remote=\"origin\")\n--\n\n"};
const PyMethodDef method::remote_status = {"remote_status", ZORV_KW_METHOD(method_not_built),
                                           kInstanceMethod,
                                           "remote_status($self, remote=\"origin\")\n--\n\n"};

}  // namespace zorv::py
