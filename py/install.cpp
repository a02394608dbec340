// Repository.install and the agent-framework module functions: each works
// on a project directory named by its one argument, without an open
// repository.

#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/integrations/hooks.hpp"
#include "core/repo/project.hpp"
#include "core/integrations/skills.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"

namespace zorv::py {
namespace {

// Reads the one required `path` argument, runs `call` on it and hands the
// converted result to Python.
template <class Call>
PyObject* path_function(const char* function, PyObject* args, PyObject* kwargs, Call call) {
  // The guard keeps a C++ exception thrown by the call, such as a filesystem error, from crossing
  // into the interpreter: it is raised as the internal fault instead.
  return guarded([&]() -> PyObject* {
    std::filesystem::path path;
    // Returning nullptr tells Python that an error is set, so this relies on read_args having
    // raised one for a missing or unsuitable argument.
    if (!read_args(function, args, kwargs, {required("path", &path)})) return nullptr;
    return give(call(path));
  });
}

// Set-up as the command line's init does it, including the .gitignore
// entry that keeps the state directory out of git.
Result<Ref> install_project(const std::filesystem::path& root) {
  // Initialisation goes first: when it fails, its error is returned and .gitignore is left alone.
  ZORV_TRY(InitResult result, init_project(root));
  // Only a failure matters here. Whether the entry was added or already there is dropped, and the
  // returned dict describes the initialisation alone. A failure at this step is raised although
  // init_project has already done its work, and nothing here undoes that work.
  ZORV_TRY(bool gitignore_changed, append_gitignore(root));
  (void)gitignore_changed;
  return to_pydict(result);
}

// The first parameter is unnamed because no handler here uses an instance; the directory comes
// from the path argument alone.
PyObject* py_install(PyObject*, PyObject* args, PyObject* kwargs) {
  return path_function("Repository.install()", args, kwargs, install_project);
}

PyObject* py_detect_frameworks(PyObject*, PyObject* args, PyObject* kwargs) {
  return path_function("detect_frameworks()", args, kwargs,
                       [](const std::filesystem::path& root) -> Result<Ref> {
                         // The detected value is converted directly, with no error branch of its
                         // own. The return type is spelled out so that the lambda yields the same
                         // Result<Ref> as install_project.
                         return to_pydict(detect_frameworks(root));
                       });
}

PyObject* py_install_hooks(PyObject*, PyObject* args, PyObject* kwargs) {
  return path_function("install_hooks()", args, kwargs, [](const std::filesystem::path& root) {
    return converted(install_hooks(root));
  });
}

PyObject* py_generate_skills(PyObject*, PyObject* args, PyObject* kwargs) {
  return path_function("generate_skills()", args, kwargs, [](const std::filesystem::path& root) {
    return converted(generate_skills(root));
  });
}

PyObject* py_remove_skills(PyObject*, PyObject* args, PyObject* kwargs) {
  return path_function("remove_skills()", args, kwargs,
                       [](const std::filesystem::path& root) -> Result<Ref> {
                         // The names are unpacked first so that an error is passed on as it is;
                         // when nothing was removed, Python gets an empty list and not None.
                         ZORV_TRY(std::vector<std::string> removed, remove_skills(root));
                         return json_to_python(json::string_array(removed));
                       });
}

}  // namespace

// Static, so Python can call it on the class before any repository has been opened. Its signature
// text therefore has no $self, unlike those of methods that work on an open repository.
const PyMethodDef method::install = {
    "install", ZORV_KW_METHOD(py_install), kStaticMethod,
    "install(path)\n--\n\nOne-command setup: init + detect git + import baseline."};

const PyMethodDef method::detect_frameworks = {
    "detect_frameworks", ZORV_KW_METHOD(py_detect_frameworks), kInstanceMethod,
    "detect_frameworks(path)\n--\n\nDetect agent frameworks in a project directory."};

const PyMethodDef method::install_hooks = {
    "install_hooks", ZORV_KW_METHOD(py_install_hooks), kInstanceMethod,
    "install_hooks(path)\n--\n\nInstall zorv hooks for all detected agent frameworks."};

const PyMethodDef method::generate_skills = {
    "generate_skills", ZORV_KW_METHOD(py_generate_skills), kInstanceMethod,
    "generate_skills(path)\n--\n\nGenerate zorv skill directories in `.claude/skills/`."};

const PyMethodDef method::remove_skills = {"remove_skills", ZORV_KW_METHOD(py_remove_skills),
                                           kInstanceMethod,
                                           "remove_skills(path)\n--\n\n"
                                           "Remove zorv skill directories from `.claude/skills/`.\n"
                                           "Returns a list of removed skill directory names."};

}  // namespace zorv::py
