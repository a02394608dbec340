#pragma once
// Core records into Python objects, written once for every method: a
// record goes through its own JSON form (the one the formatters print), so
// the dictionaries have the same keys, order and omissions as the JSON
// output. The `format` argument picks that dictionary form or one of the
// formatters' texts.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/diff.hpp"
#include "core/foundation/error.hpp"
#include "core/records/format.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo/seal_tree.hpp"
#include "core/records/seal.hpp"
#include "core/records/spec.hpp"
#include "py/pyref.hpp"

namespace zorv::py {

// A place in a JSON value whose arrays are fixed pairs (Python tuples):
// object keys, with "*" standing for every item of an array.
using TuplePath = std::vector<std::string_view>;

// The pair positions of a record type's JSON form; most records have none.
template <class T>
struct TupleShape {
  static std::span<const TuplePath> paths() { return {}; }
};

template <>
struct TupleShape<SealTreeConvergenceReport> {
  static std::span<const TuplePath> paths();
};

// A JSON value as new Python objects: objects become dicts in member
// order, arrays lists (tuples at `tuples`), strings str, integers int,
// other numbers float, booleans bool and null None. A failure is a
// ZorvError naming what could not be converted; the interpreter's error
// indicator is left clear.
Result<Ref> json_to_python(const json::Json& value, std::span<const TuplePath> tuples = {});

// The dictionary form of a core record (or of a list of records).
template <class T>
Result<Ref> to_pydict(const T& record) {
  return json_to_python(to_json(record), TupleShape<T>::paths());
}
template <class T>
Result<Ref> to_pydict(const std::vector<T>& records) {
  std::vector<TuplePath> items;
  for (const TuplePath& p : TupleShape<T>::paths()) {
    TuplePath item{"*"};
    item.insert(item.end(), p.begin(), p.end());
    items.push_back(std::move(item));
  }
  return json_to_python(json::record_array(records), items);
}

// The formatter for a format name with no project name; nullptr for names
// other than "json", "json-compact" and "toon".
std::unique_ptr<OutputFormatter> formatter_for(std::string_view name);

// The result for a `format` argument, once the core operation has run:
// the dictionary form for "dict", the formatter's text for the three text
// formats, or ZorvError naming an unknown format. `render` is the
// formatter operation for the report kind.
template <class T, class Render>
Result<Ref> formatted(const T& data, std::string_view format, Render render) {
  if (format == "dict") return to_pydict(data);
  auto formatter = formatter_for(format);
  if (!formatter) {
    return fail(ZorvError::other("unknown format: '" + std::string(format) +
                                 "' (expected 'dict', 'json', 'json-compact', or 'toon')"));
  }
  ZORV_TRY(std::string text, render(*formatter, data));
  Ref str(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!str) {
    PyErr_Clear();
    return fail(ZorvError::other("formatted text is not valid UTF-8"));
  }
  return str;
}

Result<Ref> format_seals(const std::vector<Seal>& seals, std::string_view format);
Result<Ref> format_specs(const std::vector<Spec>& specs, std::string_view format);
Result<Ref> format_diff(const DiffOutput& diff, std::string_view format);

// A converted result handed to Python, or the error raised as ZorvError.
PyObject* give(Result<Ref> result);

// The dictionary form of a core operation's record, or its error.
template <class T>
Result<Ref> converted(Result<T> result) {
  ZORV_TRY(T record, std::move(result));
  return to_pydict(record);
}
// None for a core operation that returns nothing, or its error raised.
PyObject* give(const Result<void>& result);

}  // namespace zorv::py
