#pragma once
// Repository.seal and Repository.seal_with_check.

#include <string_view>

#include "core/error.hpp"
#include "py/pyref.hpp"

namespace zorv::py {

PyObject* repo_seal(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* repo_seal_with_check(PyObject* self, PyObject* args, PyObject* kwargs);

// Refuses a spec id handed to the core unresolved that could leave the
// heads directory: a leading "/" or a ".." part.
Result<void> check_spec_id_path(std::string_view spec_id);

}  // namespace zorv::py
