/*
 * Matches the arguments of a Python call to a declared parameter list and writes the converted
 * values into the caller's C++ variables. read_args gathers borrowed values into one slot per
 * parameter, checks that the required slots are filled, then sends each filled slot to convert.
 * There the target's pointer type picks the check, and the helpers either write the result or set
 * a Python exception and return false. That exception has to stay set until the method returns
 * null to the interpreter.
 */
#include "py/args.hpp"

#include <limits>
#include <string_view>

#include "py/errors.hpp"

namespace zorv::py {
namespace {

bool refuse(const char* param, std::string_view expected, PyObject* value) {
  PyErr_Format(PyExc_TypeError, "argument '%s': expected %s, got '%s'", param,
               std::string(expected).c_str(), type_name(value).c_str());
  return false;
}

bool to_text(PyObject* value, const char* param, std::string& out) {
  if (!PyUnicode_Check(value)) return refuse(param, "str", value);
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) {
    // A lone surrogate cannot become UTF-8; name the parameter with the cause.
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "argument '%s': str is not valid UTF-8", param);
    return false;
  }
  // The explicit size keeps embedded NUL characters; the path branch of convert depends on seeing
  // them.
  out.assign(text, static_cast<std::size_t>(size));
  return true;
}

bool to_u64(PyObject* value, const char* param, std::uint64_t max, std::uint64_t& out) {
  // Only int and what converts to one losslessly; a float has no index
  // conversion and is refused.
  if (!PyLong_Check(value) && !PyIndex_Check(value)) return refuse(param, "int", value);
  // If the object's own __index__ raises, that exception goes to the caller unchanged. A bool is
  // an int in Python, so True arrives as 1.
  Ref number(PyNumber_Index(value));
  if (!number) return false;
  const unsigned long long v = PyLong_AsUnsignedLongLong(number.get());
  // The all-ones result is both the error marker and the valid value 18446744073709551615, so only
  // the error indicator tells them apart. Passing -1 or 2**64 ends here, and the replaced message
  // names the parameter and its range.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    PyErr_Format(PyExc_OverflowError, "argument '%s': out of range (0 to %llu)", param,
                 static_cast<unsigned long long>(max));
    return false;
  }
  // Bounds the narrower kind: 4294967296 fits 64 bits but is refused for a 32-bit target, whose
  // max is 4294967295.
  if (v > max) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': out of range (0 to %llu)", param,
                 static_cast<unsigned long long>(max));
    return false;
  }
  out = v;
  return true;
}

bool to_text_list(PyObject* value, const char* param, std::vector<std::string>& out) {
  // A str is itself a sequence, so without the first test "abc" would be read as the three items
  // a, b and c.
  if (PyUnicode_Check(value) || !PySequence_Check(value))
    return refuse(param, "a sequence of str", value);
  const Py_ssize_t n = PySequence_Size(value);
  if (n < 0) return false;
  // Items collect in a local vector so that a bad item halfway leaves the caller's list as it was.
  std::vector<std::string> items;
  items.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item(PySequence_GetItem(value, i));
    if (!item) return false;
    if (!PyUnicode_Check(item.get())) {
      PyErr_Format(PyExc_TypeError, "argument '%s': item %zd: expected str, got '%s'", param, i,
                   type_name(item.get()).c_str());
      return false;
    }
    if (!to_text(item.get(), param, items.emplace_back())) return false;
  }
  out = std::move(items);
  return true;
}

// Converts one passed value into its target.
bool convert(PyObject* value, const char* param, const ArgTarget& target) {
  constexpr auto kU32 = std::numeric_limits<std::uint32_t>::max();
  constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
  return std::visit(
      [&](auto* out) -> bool {
        using T = std::remove_pointer_t<decltype(out)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return to_text(value, param, *out);
        } else if constexpr (std::is_same_v<T, bool>) {
          if (!PyBool_Check(value)) return refuse(param, "bool", value);
          *out = value == Py_True;
          return true;
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          std::uint64_t v = 0;
          if (!to_u64(value, param, kU32, v)) return false;
          *out = static_cast<std::uint32_t>(v);
          return true;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          return to_u64(value, param, kU64, *out);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          return to_text_list(value, param, *out);
        } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
          std::string text;
          if (!to_text(value, param, text)) return false;
          if (text.find('\0') != std::string::npos) {
            PyErr_Format(PyExc_TypeError, "argument '%s': path contains a NUL character", param);
            return false;
          }
          *out = std::move(text);
          return true;
        } else if constexpr (std::is_same_v<T, PyObject*>) {
          *out = value;
          return true;
        } else {
          // The optional kinds: None, or the inner kind.
          if (value == Py_None) {
            out->reset();
            return true;
          }
          // The inner pointer type selects the matching plain branch, so the recursion goes one
          // level deep. Passing 5 for an optional 32-bit count runs the to_u64 check, puts 5 in
          // inner and then in the optional; a refusal leaves the optional untouched.
          typename T::value_type inner{};
          if (!convert(value, param, ArgTarget(&inner))) return false;
          *out = std::move(inner);
          return true;
        }
      },
      target);
}

}  // namespace

bool read_args(const char* function, PyObject* args, PyObject* kwargs,
               std::initializer_list<Param> params) {
  const Py_ssize_t count = static_cast<Py_ssize_t>(params.size());
  const Py_ssize_t positional = args != nullptr ? PyTuple_Size(args) : 0;
  if (positional > count) {
    PyErr_Format(PyExc_TypeError, "%s takes %zd positional argument%s but %zd %s given", function,
                 count, count == 1 ? "" : "s", positional, positional == 1 ? "was" : "were");
    return false;
  }
  // A null slot means not passed, while an explicit None is a non-null Py_None and counts as
  // passed. args and kwargs keep the objects alive during the call.
  std::vector<PyObject*> values(params.size(), nullptr);  // borrowed
  for (Py_ssize_t i = 0; i < positional; ++i) values[i] = PyTuple_GetItem(args, i);

  if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      std::string name;
      Py_ssize_t size = 0;
      const char* text = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
      if (text == nullptr) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s keywords must be strings", function);
        return false;
      }
      name.assign(text, static_cast<std::size_t>(size));
      Py_ssize_t index = 0;
      for (const Param& p : params) {
        if (name == p.name) break;
        ++index;
      }
      if (index == count) {
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%s'", function,
                     name.c_str());
        return false;
      }
      // A dict holds a key once, so a filled slot was filled by position, as in converge("a",
      // left_spec="b").
      if (values[index] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", function,
                     name.c_str());
        return false;
      }
      values[index] = value;
    }
  }

  // This check ends before the first conversion, so a missing argument is reported ahead of a
  // wrong type and no target has been written.
  std::size_t i = 0;
  for (const Param& p : params) {
    if (values[i] == nullptr && p.required) {
      PyErr_Format(PyExc_TypeError, "%s missing required argument '%s'", function, p.name);
      return false;
    }
    ++i;
  }
  i = 0;
  for (const Param& p : params) {
    // Stops at the first refusal; targets of earlier parameters have their new values by then, so
    // callers must give up on false.
    if (values[i] != nullptr && !convert(values[i], p.name, p.target)) return false;
    ++i;
  }
  return true;
}

}  // namespace zorv::py
