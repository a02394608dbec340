/*
 * Builds Python objects from JSON values by walking them recursively, and turns finished results
 * into method return values. The walk carries a list of tuple paths, and step shortens them by one
 * key per level, which tells convert where an array becomes a tuple. Failures travel as ZorvError
 * in a Result, with the interpreter's error indicator cleared, until give raises them.
 */
#include "py/convert.hpp"

#include <fmt/format.h>

#include "py/errors.hpp"

namespace zorv::py {
namespace {

// The paths that continue below `key` (or below an array item for "*"),
// with that first step taken; `here` is set when a path ends at the step.
std::vector<TuplePath> step(std::span<const TuplePath> paths, std::string_view key, bool& here) {
  std::vector<TuplePath> rest;
  for (const TuplePath& p : paths) {
    if (p.empty() || p.front() != key) continue;
    // Only ever sets here to true, so the caller starts it at false for each call. For the path
    // {"shadow_results", "*"}, the key step leaves {"*"}; the array step then uses that up and
    // sets here.
    if (p.size() == 1) {
      here = true;
      continue;
    }
    rest.emplace_back(p.begin() + 1, p.end());
  }
  return rest;
}

ZorvError conversion_error(std::string_view what) {
  return ZorvError::other(fmt::format("cannot convert {} to a Python object", what));
}

Result<Ref> text(const std::string& s) {
  Ref str(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict"));
  if (!str) {
    PyErr_Clear();
    return fail(conversion_error("text that is not valid UTF-8"));
  }
  return str;
}

// An interpreter allocation failed: keep its error out of the indicator and
// report it as the conversion's failure.
ZorvError python_failure() {
  PyErr_Clear();
  return conversion_error("a value (the interpreter refused an object)");
}

Result<Ref> convert(const json::Json& value, std::span<const TuplePath> tuples, bool as_tuple) {
  using V = json::Json::value_t;
  switch (value.type()) {
    case V::null:
      return Ref::borrow(Py_None);
    case V::boolean:
      return Ref::borrow(value.get<bool>() ? Py_True : Py_False);
    case V::number_integer: {
      Ref n(PyLong_FromLongLong(value.get<std::int64_t>()));
      if (!n) return fail(python_failure());
      return n;
    }
    // Values above 9223372036854775807 exist only in the unsigned kind and would not fit the
    // signed read.
    case V::number_unsigned: {
      Ref n(PyLong_FromUnsignedLongLong(value.get<std::uint64_t>()));
      if (!n) return fail(python_failure());
      return n;
    }
    case V::number_float: {
      Ref n(PyFloat_FromDouble(value.get<double>()));
      if (!n) return fail(python_failure());
      return n;
    }
    case V::string:
      return text(value.get_ref<const std::string&>());
    case V::array: {
      bool item_tuples = false;
      const auto below = step(tuples, "*", item_tuples);
      const auto size = static_cast<Py_ssize_t>(value.size());
      // The slots start out null; if an item fails, the Ref frees the part-filled sequence, which
      // the interpreter allows. PyTuple_SetItem also needs seq to have no other owner.
      Ref seq(as_tuple ? PyTuple_New(size) : PyList_New(size));
      if (!seq) return fail(python_failure());
      Py_ssize_t i = 0;
      for (const auto& item : value) {
        ZORV_TRY(Ref converted, convert(item, below, item_tuples));
        // Both setters steal the reference, also on failure.
        const int rc = as_tuple ? PyTuple_SetItem(seq.get(), i, converted.release())
                                : PyList_SetItem(seq.get(), i, converted.release());
        if (rc < 0) return fail(python_failure());
        ++i;
      }
      return seq;
    }
    case V::object: {
      Ref dict(PyDict_New());
      if (!dict) return fail(python_failure());
      for (const auto& [key, member] : value.items()) {
        bool member_tuple = false;
        const auto below = step(tuples, key, member_tuple);
        ZORV_TRY(Ref k, text(key));
        ZORV_TRY(Ref v, convert(member, below, member_tuple));
        // Unlike the sequence setters, this one takes its own references, so k and v keep theirs
        // and drop them here.
        if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return fail(python_failure());
      }
      return dict;
    }
    case V::binary:
      return fail(conversion_error("binary data"));
    case V::discarded:
      break;
  }
  return fail(conversion_error("a discarded JSON value"));
}

// With these, shadow_results [["a", 1]] becomes [("a", 1)], while the outer array stays a list.
// The second path reaches the pairs inside each merged file's spec_versions.
const TuplePath kShadowResults[] = {{"shadow_results", "*"},
                                    {"merged_files", "*", "spec_versions", "*"}};

}  // namespace

// The span points at a static array, so it stays valid after the return.
std::span<const TuplePath> TupleShape<SealTreeConvergenceReport>::paths() { return kShadowResults; }

Result<Ref> json_to_python(const json::Json& value, std::span<const TuplePath> tuples) {
  // The outermost value has no parent step to mark it, so an array there is a list.
  return convert(value, tuples, false);
}

std::unique_ptr<OutputFormatter> formatter_for(std::string_view name) {
  return formatter_for_project(name, std::nullopt);
}

// The lambda runs only for the text formats; "dict" never builds a formatter.
Result<Ref> format_seals(const std::vector<Seal>& seals, std::string_view format) {
  return formatted(seals, format, [](const OutputFormatter& f, const std::vector<Seal>& data) {
    return f.format_seal_log(data);
  });
}

Result<Ref> format_specs(const std::vector<Spec>& specs, std::string_view format) {
  return formatted(specs, format, [](const OutputFormatter& f, const std::vector<Spec>& data) {
    return f.format_spec_list(data);
  });
}

Result<Ref> format_diff(const DiffOutput& diff, std::string_view format) {
  return formatted(diff, format, [](const OutputFormatter& f, const DiffOutput& data) {
    return f.format_diff(data);
  });
}

PyObject* give(Result<Ref> result) {
  if (!result) return zorv_err(result.error());
  // Ownership passes to the interpreter, so the Ref must let go instead of dropping the reference.
  return result->release();
}

PyObject* give(const Result<void>& result) {
  if (!result) return zorv_err(result.error());
  Py_RETURN_NONE;
}

}  // namespace zorv::py
