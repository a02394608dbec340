// A test-only module beside zorv._native: it reaches the module's shared
// conversion and parsing routines directly, on objects that _native made,
// so the tests can check them before the methods that use them exist.

#include <stdexcept>
#include <string>

#include "core/foundation/jsonio.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/specs.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/enums.hpp"
#include "py/errors.hpp"
#include "py/readers.hpp"
#include "py/repository.hpp"

namespace zorv::py {
namespace {

// The core repository of a zorv._native.Repository, or nullptr with
// TypeError set.
Repository* core_of(PyObject* object) {
  // The class is looked up in the imported module at run time, so the check is against the same
  // type that made the object.
  Ref module(PyImport_ImportModule("zorv._native"));
  if (!module) return nullptr;
  Ref type(PyObject_GetAttrString(module.get(), "Repository"));
  if (!type) return nullptr;
  const int is = PyObject_IsInstance(object, type.get());
  // A negative result means the check itself raised and its exception is already set; zero is a
  // plain "no", for which the TypeError has to be set here.
  if (is < 0) return nullptr;
  if (is == 0) {
    PyErr_SetString(PyExc_TypeError, "expected a zorv._native.Repository");
    return nullptr;
  }
  // The cast relies on the instance check above, since any other object would be read with the
  // wrong layout. The pointer is borrowed: the functions here read through it and do not delete
  // it.
  return reinterpret_cast<PyRepository*>(object)->core;
}

PyObject* repo_root(PyObject*, PyObject* arg) {
  Repository* repo = core_of(arg);
  if (repo == nullptr) return nullptr;
  const std::string root = repo->root().string();
  // The length is passed explicitly and the bytes are decoded as UTF-8, so a path that is not
  // UTF-8 gives a null result with a decoding error set.
  return PyUnicode_FromStringAndSize(root.data(), static_cast<Py_ssize_t>(root.size()));
}

// (repo, format="dict") -> the formatted result of one core read.
template <class Read, class Format>
PyObject* report(const char* name, PyObject* args, Read read, Format format_fn) {
  // The shared path of the report functions: parse the arguments, find the core repository, run
  // the read, then format its data. A null return at any step leaves through guarded, which also
  // stands between C++ exceptions and Python.
  return guarded([&]() -> PyObject* {
    PyObject* repo_object = nullptr;
    PyObject* format_object = nullptr;
    // Both references are borrowed, and format_object stays null when the argument is omitted, so
    // "dict" then stands.
    if (!PyArg_ParseTuple(args, "O|O", &repo_object, &format_object)) return nullptr;
    std::string format = "dict";
    if (format_object != nullptr) {
      // Packed alone into a tuple, the format goes through read_args like a real method's
      // argument, and `name` goes along with it.
      Ref one(PyTuple_Pack(1, format_object));
      if (!one || !read_args(name, one.get(), nullptr, {defaulted("format", &format)}))
        return nullptr;
    }
    Repository* repo = core_of(repo_object);
    if (repo == nullptr) return nullptr;
    auto data = read(*repo);
    // The core returns its failures as values, so they have to be turned into a Python error
    // explicitly.
    if (!data) return zorv_err(data.error());
    return give(format_fn(*data, format));
  });
}

PyObject* seal_log(PyObject*, PyObject* args) {
  return report(
      "seal_log()", args, [](const Repository& r) { return head_log(r); }, format_seals);
}

PyObject* spec_list(PyObject*, PyObject* args) {
  return report(
      "spec_list()", args, [](const Repository& r) { return list_specs(r); }, format_specs);
}

PyObject* working_diff(PyObject*, PyObject* args) {
  return report(
      "diff()", args, [](const Repository& r) { return diff(r); }, format_diff);
}

// Needs no repository: it converts a fixed report that agrees with itself. Specs s1 and s2 are
// both the versions merged into a.py and the converged specs, and the file's merged hash m0 is
// also its shadow result.
PyObject* seal_tree_report(PyObject*, PyObject*) {
  SealTreeConvergenceReport report;
  SealTreeMergeResult file;
  file.path = "a.py";
  file.base_hash = "b0";
  file.spec_versions = {{"s1", "h1"}, {"s2", "h2"}};
  file.merged_hash = "m0";
  report.merged_files.push_back(file);
  report.specs_converged = {"s1", "s2"};
  report.shadow_results = {{"a.py", "m0"}};
  return give(to_pydict(report));
}

PyObject* json_value(PyObject*, PyObject* arg) {
  std::string text;
  // METH_O hands over the bare argument, while read_args expects a tuple.
  Ref args(PyTuple_Pack(1, arg));
  if (!read_args("json_value()", args.get(), nullptr, {required("text", &text)})) return nullptr;
  auto node = json::parse(text);
  if (!node) return zorv_err(node.error());
  // The text passes through the core's parsed node and then its JSON value before it becomes
  // Python objects, so both conversions are exercised.
  return give(json_to_python(json::to_json(*node)));
}

// (data) -> the record a reader rebuilds from Python data, as a dict again.
template <class Read>
PyObject* read_back(PyObject* data, Read read) {
  // A test can compare the returned dict with the data it passed in, so a field lost by the reader
  // or by to_pydict shows up as a difference.
  return guarded([&]() -> PyObject* {
    auto record = read(data);
    if (!record) return zorv_err(record.error());
    return give(to_pydict(*record));
  });
}

PyObject* convergence_report_back(PyObject*, PyObject* data) {
  return read_back(data, read_convergence_report);
}

PyObject* resolutions_back(PyObject*, PyObject* data) { return read_back(data, read_resolutions); }

PyObject* seal_tree_report_back(PyObject*, PyObject* data) {
  return read_back(data, read_seal_tree_report);
}

// The core value's JSON text for a parsed agent type or task status.
template <class Parse>
PyObject* parsed(const char* name, PyObject* args, Parse parse) {
  // Going from text to value and back to text shows the spelling the core writes for whatever the
  // parser accepted.
  return guarded([&]() -> PyObject* {
    std::string text;
    if (!read_args(name, args, nullptr, {required("text", &text)})) return nullptr;
    auto value = parse(text);
    if (!value) return zorv_err(value.error());
    // A string_view need not end in a null byte, so its size goes along with its data.
    const std::string_view out = json_text(*value);
    return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
  });
}

PyObject* agent_type(PyObject*, PyObject* args) {
  return parsed("parse_agent_type()", args, parse_agent_type);
}

PyObject* task_status(PyObject*, PyObject* args) {
  return parsed("parse_task_status()", args, parse_task_status);
}

// One parameter of every kind, with the defaults methods use; returns the
// converted values as a tuple.
PyObject* read_kinds(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // These initial values are what omitted arguments yield: read_kinds("x") gives "x", null,
    // false, null, null, 10, null before the conversion to Python.
    std::string text;
    std::optional<std::string> spec;
    bool flag = false;
    std::optional<std::uint32_t> tests_passed;
    std::optional<std::uint64_t> limit;
    std::uint64_t seal_limit = 10;
    std::optional<std::vector<std::string>> paths;
    // read_args fills the locals through their addresses, and just `text` is required.
    if (!read_args("read_kinds()", args, kwargs,
                   {required("text", &text), defaulted("spec", &spec), defaulted("flag", &flag),
                    defaulted("tests_passed", &tests_passed), defaulted("limit", &limit),
                    defaulted("seal_limit", &seal_limit), defaulted("paths", &paths)}))
      return nullptr;
    json::Json out = json::Json::array();
    out.push_back(text);
    out.push_back(json::value_or_null(spec));
    out.push_back(flag);
    out.push_back(json::value_or_null(tests_passed));
    out.push_back(json::value_or_null(limit));
    out.push_back(seal_limit);
    // Keeps an omitted list apart from an empty one: no value becomes null, an empty vector an
    // empty array.
    out.push_back(paths ? json::string_array(*paths) : json::Json(nullptr));
    return give(json_to_python(out));
  });
}

// A C++ exception escaping a method body, as a broken invariant would.
PyObject* fault(PyObject*, PyObject*) {
  // Without guarded the exception would unwind into the interpreter's C code, which cannot handle
  // it.
  return guarded([]() -> PyObject* { throw std::logic_error("broken invariant"); });
}

// Each flag must match its function's signature: METH_NOARGS passes null, METH_O the object
// itself, METH_VARARGS a tuple. read_kinds takes a third parameter for keywords, hence the cast by
// way of a neutral function pointer type. The null entry ends the table.
PyMethodDef functions[] = {
    {"fault", fault, METH_NOARGS, nullptr},
    {"parse_agent_type", agent_type, METH_VARARGS, nullptr},
    {"parse_task_status", task_status, METH_VARARGS, nullptr},
    {"read_kinds", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_kinds)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"repo_root", repo_root, METH_O, nullptr},
    {"seal_log", seal_log, METH_VARARGS, nullptr},
    {"spec_list", spec_list, METH_VARARGS, nullptr},
    {"diff", working_diff, METH_VARARGS, nullptr},
    {"seal_tree_report", seal_tree_report, METH_NOARGS, nullptr},
    {"json_value", json_value, METH_O, nullptr},
    {"read_convergence_report", convergence_report_back, METH_O, nullptr},
    {"read_resolutions", resolutions_back, METH_O, nullptr},
    {"read_seal_tree_report", seal_tree_report_back, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The size -1 says that the module keeps no state of its own per interpreter. The table and this
// definition must outlive the module, so both are static.
PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT, "zorv_probe", nullptr, -1, functions, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace zorv::py

// Python finds this function by name: PyInit_ followed by the module's name, so renaming the
// module means changing both.
PyMODINIT_FUNC PyInit_zorv_probe() { return PyModule_Create(&zorv::py::probe_module); }
