#pragma once
// The history methods, seal lookup, spec heads, the working state and
// restore.

#include "py/pyref.hpp"

namespace zorv::py {

PyObject* repo_log(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* repo_log_all(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* repo_spec_log(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* repo_get_seal(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* repo_spec_head(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* repo_state(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* repo_restore(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace zorv::py
