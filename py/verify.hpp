#pragma once
// Seal and chain verification.

#include "py/pyref.hpp"

namespace zorv::py {

PyObject* repo_verify_seal(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* repo_verify_chain(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace zorv::py
