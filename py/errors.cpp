/*
 * Turns messages into pending Python exceptions. A raise function fetches its class, built on
 * first use and kept in a function-local static, then hands it with the text to one helper that
 * sets the error and returns nullptr, so a method can return the call's result directly.
 */
#include "py/errors.hpp"

#include <string>

namespace zorv::py {
namespace {

// Both classes live for the process: every raise, in every interpreter
// state, uses the same class object.
PyObject* make_once(PyObject*& slot, const char* name, PyObject* base) {
  // A failed creation leaves the slot null, so the next call tries again.
  if (slot == nullptr) slot = PyErr_NewException(name, base, nullptr);
  return slot;
}

PyObject* raise_with(PyObject* type, std::string_view message) {
  if (type == nullptr) return nullptr;
  // "replace" turns invalid UTF-8 into U+FFFD, so a message with stray bytes still raises the
  // intended class, not UnicodeDecodeError.
  Ref text(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

}  // namespace

PyObject* zorv_error_type() {
  static PyObject* type = nullptr;
  return make_once(type, "zorv.ZorvError", PyExc_Exception);
}

PyObject* internal_fault_type() {
  static PyObject* type = nullptr;
  return make_once(type, "zorv.InternalFault", PyExc_BaseException);
}

PyObject* zorv_err(const ZorvError& error) { return raise_zorv_error(error.message()); }

PyObject* raise_zorv_error(std::string_view message) {
  return raise_with(zorv_error_type(), message);
}

PyObject* raise_internal_fault(std::string_view description) {
  return raise_with(internal_fault_type(), description);
}

std::string type_name(PyObject* value) {
  Ref name(PyType_GetName(Py_TYPE(value)));
  Py_ssize_t size = 0;
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return "?";
  }
  return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace zorv::py
