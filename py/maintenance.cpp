// Placeholder entries until this family is built.
#include "py/methods.hpp"

namespace zorv::py {

const PyMethodDef method::storage_report = {"storage_report", ZORV_KW_METHOD(method_not_built),
                                            kInstanceMethod, "storage_report($self)\n--\n\n"};
const PyMethodDef method::gc_status = {"gc_status", ZORV_KW_METHOD(method_not_built),
                                       kInstanceMethod, "gc_status($self)\n--\n\n"};
const PyMethodDef method::gc_dry_run = {"gc_dry_run", ZORV_KW_METHOD(method_not_built),
                                        kInstanceMethod, "gc_dry_run($self)\n--\n\n"};
const PyMethodDef method::gc = {"gc", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
                                "gc($self)\n--\n\n"};
const PyMethodDef method::doctor = {"doctor", ZORV_KW_METHOD(method_not_built), kInstanceMethod,
                                    "doctor($self)\n--\n\n"};
const PyMethodDef method::version_info = {"version_info", ZORV_KW_METHOD(method_not_built),
                                          kInstanceMethod, "version_info($self)\n--\n\n"};

}  // namespace zorv::py
