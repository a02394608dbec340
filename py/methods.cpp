/*
 * Raises NotImplementedError whatever the arguments and returns nullptr, CPython's failure signal.
 */
#include "py/methods.hpp"

namespace zorv::py {

PyObject* method_not_built(PyObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "this method is not built yet");
  return nullptr;
}

}  // namespace zorv::py
