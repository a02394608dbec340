#pragma once
// How failures reach Python: core errors and the module's own checks as
// zorv.ZorvError, faults inside the module or the core as an exception that
// derives from BaseException, so ordinary `except Exception` does not hide
// them.

#include <exception>
#include <string>
#include <string_view>

#include "core/foundation/error.hpp"
#include "py/pyref.hpp"

namespace zorv::py {

// The one ZorvError class of the process, made on first use; nullptr (with
// the interpreter's error set) when it cannot be made.
PyObject* zorv_error_type();
// The internal-fault class, made on first use like ZorvError.
PyObject* internal_fault_type();

// The name of a value's type, for messages; "?" when it cannot be read.
std::string type_name(PyObject* value);

// Raises ZorvError with the error's display text; always returns nullptr.
PyObject* zorv_err(const ZorvError& error);
PyObject* raise_zorv_error(std::string_view message);
// Raises the internal-fault exception for a C++ exception that escaped
// the core; always returns nullptr.
PyObject* raise_internal_fault(std::string_view description);

// Runs a method body, turning any C++ exception into the internal fault.
template <class F>
PyObject* guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    return raise_internal_fault(e.what());
  } catch (...) {
    return raise_internal_fault("unknown internal fault");
  }
}

}  // namespace zorv::py
