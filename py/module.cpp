// The entry point of zorv._native: builds the module once per process and
// adds its attributes in their documented order.

#include <iterator>

#include "core/foundation/libcrypto_loader.hpp"
#include "core/foundation/libicu_loader.hpp"
#include "core/foundation/parallel.hpp"
#include "py/enums.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "py/pyref.hpp"
#include "py/repository.hpp"

namespace {

namespace method = zorv::py::method;

// The module functions in registration order. The module keeps a pointer
// to the table, filled at initialisation: the entries live in other files,
// whose static data may not be set up yet when this file's is.
const PyMethodDef* const kFunctionOrder[] = {&method::detect_frameworks, &method::install_hooks,
                                             &method::generate_skills, &method::remove_skills};
PyMethodDef functions[std::size(kFunctionOrder) + 1] = {};

PyModuleDef native_module = {
    PyModuleDef_HEAD_INIT, "_native", "", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Adds `value` (a new reference, or nullptr for a failed step) as `name`.
bool add(PyObject* module, const char* name, PyObject* value) {
  if (value == nullptr) return false;
  const int rc = PyModule_AddObject(module, name, value);
  if (rc < 0) Py_DECREF(value);
  return rc == 0;
}

PyObject* build() {
  // The module runs the core on the calling thread and starts none of its
  // own: the program that imports it keeps the threads it had.
  zorv::set_run_on_caller(true);
  // The core opens these libraries when first needed and would end the
  // interpreter if one could not be loaded then; the import fails instead.
  for (auto start : {&zorv::libcrypto::start, &zorv::libicu::start}) {
    if (const auto started = start(); !started) {
      PyErr_SetString(PyExc_ImportError, started.error().message().c_str());
      return nullptr;
    }
  }
  zorv::py::Ref module(PyModule_Create(&native_module));
  if (!module) return nullptr;
  PyObject* m = module.get();
  if (!add(m, "Repository", zorv::py::make_repository_type())) return nullptr;
  if (!zorv::py::add_enum_classes(m)) return nullptr;
  PyObject* error = zorv::py::zorv_error_type();
  Py_XINCREF(error);
  if (!add(m, "ZorvError", error)) return nullptr;
  for (std::size_t i = 0; i < std::size(kFunctionOrder); ++i) functions[i] = *kFunctionOrder[i];
  if (PyModule_AddFunctions(m, functions) < 0) return nullptr;
  return module.release();
}

}  // namespace

PyMODINIT_FUNC PyInit__native() {
  static PyObject* built = nullptr;
  if (built != nullptr) {
    Py_INCREF(built);
    return built;
  }
  built = zorv::py::guarded(build);
  Py_XINCREF(built);
  return built;
}
