#pragma once
// The Python class Repository: one open core Repository per object.

#include "core/repo.hpp"
#include "py/pyref.hpp"

namespace zorv::py {

struct PyRepository {
  PyObject_HEAD
      // Owned; made by open or init, dropped with the object.
      Repository* core;
};

// The class, made once per module initialisation; nullptr with the
// interpreter's error set when it cannot be made.
PyObject* make_repository_type();

// A new Python Repository holding `core`; nullptr with the error set.
PyObject* wrap_repository(Repository core);

// The core Repository that a method's self holds.
inline Repository& core_of(PyObject* self) { return *reinterpret_cast<PyRepository*>(self)->core; }

}  // namespace zorv::py
