/*
 * Turns Python objects into core records by recursion over overloads of read_value, chosen by the
 * C++ type being filled. Scalars, pairs, optionals and lists have their own overloads; a record is
 * read through its Table, whose entries pair a key with a reader for one member, and that reader
 * calls read_value again. A Where travels along so that messages can name the field or item.
 * Python exceptions raised on the way are fetched and turned into ZorvError values, so a failed
 * read reports through the Result and not through the interpreter's error state.
 */
#include "py/readers.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "py/errors.hpp"

namespace zorv::py {
namespace {

// Where a value sits, for the messages about a value of the wrong kind.
struct Where {
  std::string_view field;  // empty for the value handed in
  std::optional<std::size_t> item;

  // Keeps the field and replaces the index, so for a list inside a list the message names the
  // innermost position.
  Where at(std::size_t index) const { return {field, index}; }
  // The text starts with a space because callers put it directly after "invalid type" or "invalid
  // value". Field "regions" with item 2 gives " for item 2 of field `regions`"; with neither set
  // it is empty and the message closes up.
  std::string text() const {
    if (field.empty()) return item ? fmt::format(" for item {}", *item) : std::string();
    if (item) return fmt::format(" for item {} of field `{}`", *item, field);
    return fmt::format(" for field `{}`", field);
  }
};

ZorvError reading_error(std::string text) { return ZorvError::other(std::move(text)); }

// For use where no Python exception is pending: it neither fetches nor clears one.
ZorvError wrong_kind(const Where& where, std::string_view expected, PyObject* got) {
  return reading_error(
      fmt::format("invalid type{}: expected {}, got {}", where.text(), expected, type_name(got)));
}

// The exception that a Python call raised while reading (a failing
// __bool__, items() or iteration), cleared and turned into the failure.
ZorvError python_error(const Where& where) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // PyErr_Fetch clears the pending exception and hands over three references, which the Refs below
  // release on return. The raw `value` stays usable because owned_value lives to the end of the
  // function.
  PyErr_Fetch(&type, &value, &traceback);
  Ref owned_type(type), owned_value(value), owned_traceback(traceback);
  std::string text = "error";
  if (value != nullptr) {
    Ref str(PyObject_Str(value));
    Py_ssize_t size = 0;
    const char* utf8 = str ? PyUnicode_AsUTF8AndSize(str.get(), &size) : nullptr;
    if (utf8 != nullptr) {
      text.assign(utf8, static_cast<std::size_t>(size));
    } else {
      // str() of the exception, or its encoding, failed and raised a new exception. It is dropped
      // so that none stays pending, and the text remains "error".
      PyErr_Clear();
    }
  }
  const std::string at = where.text();
  return reading_error(fmt::format("invalid value{}: {}", at, text));
}

// Dicts are settled without an import; other types are asked through the Mapping abstract class,
// so a registered or derived mapping counts too.
Result<bool> is_mapping(PyObject* value, const Where& where) {
  if (PyDict_Check(value)) return true;
  Ref abc(PyImport_ImportModule("collections.abc"));
  Ref mapping(abc ? PyObject_GetAttrString(abc.get(), "Mapping") : nullptr);
  // A failed import or attribute lookup leaves `mapping` null and becomes -1 here, so one check
  // covers the three calls, with the exception still pending for python_error.
  const int is = mapping ? PyObject_IsInstance(value, mapping.get()) : -1;
  if (is < 0) return fail(python_error(where));
  return is == 1;
}

// Expects a str, which callers check first. The buffer belongs to the Python object, so it is
// copied, and by size, which keeps embedded NUL characters. A lone surrogate has no UTF-8 form and
// ends as a failure.
Result<std::string> utf8_text(PyObject* value, const Where& where) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) return fail(python_error(where));
  return std::string(text, static_cast<std::size_t>(size));
}

// An iterator over a list, tuple, other sequence or set; text, bytes and
// mappings are refused, though Python can iterate them.
Result<Ref> list_items(PyObject* value, const Where& where, std::string_view expected) {
  const bool text_like = PyUnicode_Check(value) || PyBytes_Check(value) || PyByteArray_Check(value);
  ZORV_TRY(bool mapping, is_mapping(value, where));
  // Text must be refused by name since it passes the sequence check: "ab" would otherwise read as
  // the list "a", "b". A generator is neither a sequence nor a set and is refused as well.
  if (text_like || mapping || !(PySequence_Check(value) || PyAnySet_Check(value))) {
    return fail(wrong_kind(where, expected, value));
  }
  Ref iter(PyObject_GetIter(value));
  if (!iter) return fail(python_error(where));
  return iter;
}

// One reader per kind of field, chosen by the member's type.
template <class R>
struct Table {};

Result<void> read_value(PyObject* value, const Where& where, std::string& out) {
  if (!PyUnicode_Check(value)) return fail(wrong_kind(where, "str", value));
  // A str subclass is accepted too, and its characters are copied out.
  ZORV_TRY(out, utf8_text(value, where));
  return {};
}

// A flag is any object, by its truth value.
Result<void> read_value(PyObject* value, const Where& where, bool& out) {
  // Truth follows Python's rules, so the non-empty text "false" reads as true, while None, 0 and
  // "" read as false.
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) return fail(python_error(where));
  out = truth == 1;
  return {};
}

Result<void> read_value(PyObject* value, const Where& where, double& out) {
  // bool is a subclass of int in Python, so True passes and reads as 1.0.
  if (!PyFloat_Check(value) && !PyLong_Check(value)) {
    return fail(wrong_kind(where, "float or int", value));
  }
  const double number = PyFloat_AsDouble(value);
  // -1.0 is a valid number as well as the error signal, so the pending exception decides. An int
  // too large for a double, such as 10**400, fails here.
  if (number == -1.0 && PyErr_Occurred()) return fail(python_error(where));
  out = number;
  return {};
}

Result<void> read_value(PyObject* value, const Where& where, std::uint64_t& out) {
  if (!PyLong_Check(value)) return fail(wrong_kind(where, "int", value));
  const unsigned long long number = PyLong_AsUnsignedLongLong(value);
  // 2^64 - 1 is a legal value equal to the error signal, hence the second test. For -1 or 2^64
  // Python raises OverflowError; it is cleared by hand because the message is built here and not
  // by python_error.
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return fail(reading_error(
        fmt::format("invalid value{}: expected an int from 0 to 2^64 - 1", where.text())));
  }
  out = number;
  return {};
}

Result<void> read_value(PyObject* value, const Where& where,
                        std::pair<std::string, std::string>& out) {
  constexpr std::string_view kPair = "a pair of str";
  ZORV_TRY(Ref iter, list_items(value, where, kPair));
  std::vector<Ref> items;
  while (Ref item{PyIter_Next(iter.get())}) {
    // A third item ends the reading at once, so a long input is not walked to its end.
    if (items.size() == 2) return fail(wrong_kind(where, kPair, value));
    items.push_back(std::move(item));
  }
  // PyIter_Next returns null both at the end and on an exception. This test must come before the
  // size test, which would otherwise report a wrong kind and leave the exception pending.
  if (PyErr_Occurred()) return fail(python_error(where));
  if (items.size() != 2 || !PyUnicode_Check(items[0].get()) || !PyUnicode_Check(items[1].get())) {
    return fail(wrong_kind(where, kPair, value));
  }
  ZORV_TRY(out.first, utf8_text(items[0].get(), where));
  ZORV_TRY(out.second, utf8_text(items[1].get(), where));
  return {};
}

// None, or the inner kind.
template <class T>
Result<void> read_value(PyObject* value, const Where& where, std::optional<T>& out) {
  // None is handled before the inner reader sees it; a str reader, for example, would refuse it.
  // The same `where` goes on, so messages read as for a plain field.
  if (value == Py_None) {
    out.reset();
    return {};
  }
  T inner{};
  ZORV_TRY_VOID(read_value(value, where, inner));
  out = std::move(inner);
  return {};
}

template <class T>
Result<void> read_value(PyObject* value, const Where& where, std::vector<T>& out) {
  ZORV_TRY(Ref iter, list_items(value, where, "a list"));
  std::vector<T> items;
  while (Ref item{PyIter_Next(iter.get())}) {
    T read{};
    // items.size() is the zero-based index of the item being read, since it is pushed after its
    // read succeeds: a bad third element is reported as item 2.
    ZORV_TRY_VOID(read_value(item.get(), where.at(items.size()), read));
    items.push_back(std::move(read));
  }
  if (PyErr_Occurred()) return fail(python_error(where));
  // Assigned after the whole list has been read, so a failure leaves `out` as it was.
  out = std::move(items);
  return {};
}

// The primary Table has no `fields`, so a type counts as a record exactly when a specialization
// supplies them. This keeps the record overload apart from those for scalars and lists.
template <class R>
concept Record = requires {
  Table<R>::fields;
};

// Declared ahead of its body, which needs Field; lists, optionals and field() reach it for nested
// records.
template <Record R>
Result<void> read_value(PyObject* value, const Where& where, R& out);

// One key of a record's table: its name, whether it must be present, and
// the reader of its member.
template <class R>
struct Field {
  // A view, so the key must outlive the table; the tables below pass string literals.
  std::string_view key;
  bool required;
  // A plain function pointer gives readers of different member types one type, so they fit in one
  // constexpr array.
  Result<void> (*read)(PyObject*, const Where&, R&);
};

// Recovers the record type from a pointer to member. The primary template has no body, so any
// other argument fails to compile.
template <auto Member>
struct MemberOf;
template <class R, class M, M R::*Member>
struct MemberOf<Member> {
  using Owner = R;
};

template <auto Member>
constexpr Field<typename MemberOf<Member>::Owner> field(std::string_view key,
                                                        bool required = true) {
  using R = typename MemberOf<Member>::Owner;
  // Member is a template argument, so the lambda captures nothing and converts to a function
  // pointer. The member's declared type picks the read_value overload.
  return {key, required, [](PyObject* value, const Where& where, R& out) -> Result<void> {
            return read_value(value, where, out.*Member);
          }};
}

template <Record R>
Result<void> read_value(PyObject* value, const Where& where, R& out) {
  const std::span<const Field<R>> fields(Table<R>::fields);
  ZORV_TRY(bool mapping, is_mapping(value, where));
  if (!mapping) return fail(wrong_kind(where, "a mapping", value));
  // Items in the mapping's own order; a mapping other than dict may name
  // one key twice.
  Ref items(PyMapping_Items(value));
  if (!items) return fail(python_error(where));
  // Runs parallel to `fields`; it serves both the duplicate test and the final check for missing
  // keys.
  std::vector<bool> seen(fields.size(), false);
  const Py_ssize_t count = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);  // borrowed
    // A mapping's own items() may yield pairs that are not tuples, so the generic sequence call is
    // used. It returns a new reference, unlike PyList_GetItem above.
    Ref key(PySequence_GetItem(item, 0));
    Ref member(key ? PySequence_GetItem(item, 1) : nullptr);
    // If the key could not be fetched, `member` is null too, so this one test covers both.
    if (!member) return fail(python_error(where));
    if (!PyUnicode_Check(key.get())) {
      return fail(reading_error(
          fmt::format("invalid field name: expected str, got {}", type_name(key.get()))));
    }
    ZORV_TRY(std::string name, utf8_text(key.get(), where));
    std::size_t index = 0;
    while (index < fields.size() && fields[index].key != name) ++index;
    // The value under an unknown key is not looked at, so its kind does not matter.
    if (index == fields.size()) continue;
    const Field<R>& f = fields[index];
    if (seen[index]) return fail(reading_error(fmt::format("duplicate field `{}`", f.key)));
    seen[index] = true;
    // The position starts afresh with the field's key, so an error deep in a nested record names
    // the innermost field: a bad `base_start` in item 1 of `regions` reads " for field
    // `base_start`".
    ZORV_TRY_VOID(f.read(member.get(), Where{f.key, std::nullopt}, out));
  }
  // An absent optional key is no failure; its member keeps the value it had before the read. An
  // empty mapping for MergedFile reports `path`, the first required entry, and not `content`.
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (fields[index].required && !seen[index]) {
      return fail(reading_error(fmt::format("missing field `{}`", fields[index].key)));
    }
  }
  return {};
}

// The tables, in each record's field order; a nested record's table comes
// before the tables that use it.
template <>
struct Table<MergedFile> {
  static constexpr Field<MergedFile> fields[] = {
      field<&MergedFile::path>("path"),
      field<&MergedFile::content>("content"),
  };
};

template <>
struct Table<ConflictRegion> {
  static constexpr Field<ConflictRegion> fields[] = {
      field<&ConflictRegion::base_start>("base_start"),
      field<&ConflictRegion::base_lines>("base_lines"),
      field<&ConflictRegion::left_lines>("left_lines"),
      field<&ConflictRegion::right_lines>("right_lines"),
  };
};

template <>
struct Table<FileConflict> {
  // `base_content` and `reason` may be left out. Being optional here concerns the key's presence;
  // whether None is accepted depends on the member's type.
  static constexpr Field<FileConflict> fields[] = {
      field<&FileConflict::path>("path"),
      field<&FileConflict::base_content>("base_content", false),
      field<&FileConflict::left_content>("left_content"),
      field<&FileConflict::right_content>("right_content"),
      field<&FileConflict::regions>("regions"),
      field<&FileConflict::reason>("reason", false),
  };
};

template <>
struct Table<ConvergenceReport> {
  static constexpr Field<ConvergenceReport> fields[] = {
      field<&ConvergenceReport::left_spec>("left_spec"),
      field<&ConvergenceReport::right_spec>("right_spec"),
      field<&ConvergenceReport::base_seal_id>("base_seal_id", false),
      field<&ConvergenceReport::left_seal_id>("left_seal_id"),
      field<&ConvergenceReport::right_seal_id>("right_seal_id"),
      field<&ConvergenceReport::auto_merged>("auto_merged"),
      field<&ConvergenceReport::conflicts>("conflicts"),
      field<&ConvergenceReport::left_only>("left_only"),
      field<&ConvergenceReport::right_only>("right_only"),
      field<&ConvergenceReport::is_clean>("is_clean"),
  };
};

template <>
struct Table<SealTreeMergeResult> {
  static constexpr Field<SealTreeMergeResult> fields[] = {
      field<&SealTreeMergeResult::path>("path"),
      field<&SealTreeMergeResult::base_hash>("base_hash"),
      field<&SealTreeMergeResult::spec_versions>("spec_versions"),
      field<&SealTreeMergeResult::merged_hash>("merged_hash"),
      field<&SealTreeMergeResult::confidence>("confidence"),
      field<&SealTreeMergeResult::clean>("clean"),
  };
};

template <>
struct Table<PipelineEscalation> {
  // The last four entries may be absent; the six before them are required.
  static constexpr Field<PipelineEscalation> fields[] = {
      field<&PipelineEscalation::file_path>("file_path"),
      field<&PipelineEscalation::reason>("reason"),
      field<&PipelineEscalation::conflict_class>("conflict_class"),
      field<&PipelineEscalation::left_spec>("left_spec"),
      field<&PipelineEscalation::right_spec>("right_spec"),
      field<&PipelineEscalation::recommended_action>("recommended_action"),
      field<&PipelineEscalation::left_content>("left_content", false),
      field<&PipelineEscalation::right_content>("right_content", false),
      field<&PipelineEscalation::suggested_content>("suggested_content", false),
      field<&PipelineEscalation::suggestion_confidence>("suggestion_confidence", false),
  };
};

template <>
struct Table<SealTreeConvergenceReport> {
  static constexpr Field<SealTreeConvergenceReport> fields[] = {
      field<&SealTreeConvergenceReport::merged_files>("merged_files"),
      field<&SealTreeConvergenceReport::escalations>("escalations"),
      field<&SealTreeConvergenceReport::convergence_seal_id>("convergence_seal_id", false),
      field<&SealTreeConvergenceReport::is_clean>("is_clean"),
      field<&SealTreeConvergenceReport::specs_converged>("specs_converged"),
      field<&SealTreeConvergenceReport::shadow_results>("shadow_results"),
  };
};

template <class T>
Result<T> read_top(PyObject* value) {
  // Value-initialised so that members whose keys are absent hold defaults. On failure the partly
  // filled object is dropped and the caller gets the error alone.
  T out{};
  // The empty Where adds no position, so a wrong outermost value reads "invalid type: expected a
  // mapping".
  ZORV_TRY_VOID(read_value(value, Where{}, out));
  return out;
}

}  // namespace

Result<ConvergenceReport> read_convergence_report(PyObject* value) {
  return read_top<ConvergenceReport>(value);
}

// Stops at the first bad entry. One that is no mapping is named by its index, but a missing key
// inside an entry is reported without it.
Result<std::vector<MergedFile>> read_resolutions(PyObject* value) {
  return read_top<std::vector<MergedFile>>(value);
}

Result<SealTreeConvergenceReport> read_seal_tree_report(PyObject* value) {
  return read_top<SealTreeConvergenceReport>(value);
}

}  // namespace zorv::py
