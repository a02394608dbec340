// Directory remotes and the git bridge: each method forwards to the core
// operation the remote, push, pull and bridge commands run, so its locks
// and checks hold for Python callers as well.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/foundation/jsonio.hpp"
#include "core/records/bridge.hpp"
#include "core/records/remote.hpp"
#include "core/repo.hpp"
#include "core/repo/git_bridge.hpp"
#include "core/repo/sync.hpp"
#include "core/repo/remotes.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/enums.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "py/repository.hpp"

namespace zorv::py {
namespace {

// A method of one text parameter with a text default; None is refused.
template <class Call>
PyObject* named_method(const char* function, const char* param, const char* fallback,
                       PyObject* args, PyObject* kwargs, Call call) {
  // The reading and the core call both run inside guarded(), so one place handles what either
  // throws.
  return guarded([&]() -> PyObject* {
    // Copies the fallback first; read_args replaces it when the caller supplies the parameter.
    std::string text = fallback;
    if (!read_args(function, args, kwargs, {defaulted(param, &text)})) return nullptr;
    return give(call(text));
  });
}

Result<Ref> remotes_as_dict(const Repository& repo) {
  // A failed listing leaves here and reaches Python through give() in no_arg_method.
  ZORV_TRY(auto remotes, remote_list(repo));
  // The config record's JSON form holds the name-to-entry map as written.
  const json::Json all = to_json(RemoteConfig{.remotes = std::move(remotes)});
  // The wrapping record served just to get the JSON form; the caller receives the map under
  // "remotes", without the rest of the record.
  return json_to_python(all.at("remotes"));
}

Result<Ref> import_git(const Repository& repo, const std::string& git_ref,
                       const std::string& agent_id, const std::string& agent_type) {
  // The type is checked before the core is reached.
  ZORV_TRY(AgentType type, parse_agent_type(agent_type));
  // The text form of agent_type goes no further than this function: the core receives the parsed
  // value inside an AgentIdentity.
  return converted(bridge_import(repo, git_ref, AgentIdentity{agent_id, type}));
}

}  // namespace

// The first parameter is unnamed because a static method has no instance: CPython passes null
// there, so core_of must not be called on it.
PyObject* repo_remote_init(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::filesystem::path path;
    if (!read_args("Repository.remote_init()", args, kwargs, {required("path", &path)}))
      return nullptr;
    // Passed to give() without converted(), unlike push and pull, whose core results must first
    // become Python objects.
    return give(remote_init(path));
  });
}

PyObject* repo_remote_add(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string name;
    // Read as a path and not as text, while the name beside it is plain text.
    std::filesystem::path path;
    if (!read_args("Repository.remote_add()", args, kwargs,
                   {required("name", &name), required("path", &path)}))
      return nullptr;
    // native() hands over the path in the form it was given, neither made absolute nor normalised
    // here.
    return give(remote_add(core_of(self), name, path.native()));
  });
}

PyObject* repo_remote_remove(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string name;
    if (!read_args("Repository.remote_remove()", args, kwargs, {required("name", &name)}))
      return nullptr;
    // Takes the name as given, with no check here; a failure from the core is raised by give().
    return give(remote_remove(core_of(self), name));
  });
}

PyObject* repo_remote_list(PyObject* self, PyObject* args, PyObject* kwargs) {
  // remotes_as_dict already takes a repository and returns a Result<Ref>, so it is passed as it
  // stands, without a lambda.
  return no_arg_method("Repository.remote_list()", self, args, kwargs, remotes_as_dict);
}

PyObject* repo_push(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The lambda captures this reference and runs before named_method returns, so it does not
  // outlive the call. Pull, remote_status and bridge_export follow the same pattern.
  const Repository& repo = core_of(self);
  return named_method("Repository.push()", "remote", "origin", args, kwargs,
                      [&](const std::string& name) { return converted(push(repo, name)); });
}

PyObject* repo_pull(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Repository& repo = core_of(self);
  // Same shape as push: push(repo, "origin") and pull(repo, "origin") are what calls without
  // arguments come to.
  return named_method("Repository.pull()", "remote", "origin", args, kwargs,
                      [&](const std::string& name) { return converted(pull(repo, name)); });
}

PyObject* repo_remote_status(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Repository& repo = core_of(self);
  return named_method(
      "Repository.remote_status()", "remote", "origin", args, kwargs,
      [&](const std::string& name) { return converted(remote_status(repo, name)); });
}

PyObject* repo_bridge_export(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Repository& repo = core_of(self);
  // Here the one parameter is a branch and not a remote; named_method uses `param` as the keyword
  // callers may write, so renaming it breaks calls such as bridge_export(branch="x").
  return named_method(
      "Repository.bridge_export()", "branch", "zorv/export", args, kwargs,
      [&](const std::string& branch) { return converted(bridge_export(repo, branch)); });
}

PyObject* repo_bridge_import(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // The default agent_type is parsed like a caller's own text, so it has to remain a name that
    // parse_agent_type accepts.
    std::string git_ref = "HEAD", agent_id = "bridge", agent_type = "agent";
    if (!read_args("Repository.bridge_import()", args, kwargs,
                   {defaulted("git_ref", &git_ref), defaulted("agent_id", &agent_id),
                    defaulted("agent_type", &agent_type)}))
      return nullptr;
    // import_git runs once the three arguments have been read, so an argument error is reported
    // before an unknown agent type.
    return give(import_git(core_of(self), git_ref, agent_id, agent_type));
  });
}

PyObject* repo_bridge_status(PyObject* self, PyObject* args, PyObject* kwargs) {
  return no_arg_method("Repository.bridge_status()", self, args, kwargs,
                       [](const Repository& repo) { return converted(bridge_status(repo)); });
}

// The three defaults repeat those in repo_bridge_import; Python shows these, while the function
// applies its own, so they must change together.
const PyMethodDef method::bridge_import = {
    "bridge_import", ZORV_KW_METHOD(repo_bridge_import), kInstanceMethod,
    "bridge_import($self, git_ref=\"HEAD\", agent_id=\"bridge\", agent_type=\"agent\")\n--\n\n"
    "Import git state as a zorv baseline seal."};
const PyMethodDef method::bridge_export = {"bridge_export", ZORV_KW_METHOD(repo_bridge_export),
                                           kInstanceMethod,
                                           "bridge_export($self, branch=\"zorv/export\")\n--\n\n"
                                           "Export zorv seals as git commits on a branch."};
const PyMethodDef method::bridge_status = {"bridge_status", ZORV_KW_METHOD(repo_bridge_status),
                                           kInstanceMethod,
                                           "bridge_status($self)\n--\n\nGet bridge sync status."};
// kStaticMethod goes with the unnamed first parameter of repo_remote_init, and the signature line
// leaves out $self to match. With kInstanceMethod the call would need a repository object.
const PyMethodDef method::remote_init = {
    "remote_init", ZORV_KW_METHOD(repo_remote_init), kStaticMethod,
    "remote_init(path)\n--\n\nInitialize a bare remote directory."};
// The order "name, path" must match the order in repo_remote_add, by which positional arguments
// are assigned.
const PyMethodDef method::remote_add = {
    "remote_add", ZORV_KW_METHOD(repo_remote_add), kInstanceMethod,
    "remote_add($self, name, path)\n--\n\nAdd a named remote to this repository's config."};
const PyMethodDef method::remote_remove = {
    "remote_remove", ZORV_KW_METHOD(repo_remote_remove), kInstanceMethod,
    "remote_remove($self, name)\n--\n\nRemove a named remote."};
const PyMethodDef method::remote_list = {
    "remote_list", ZORV_KW_METHOD(repo_remote_list), kInstanceMethod,
    "remote_list($self)\n--\n\nList all configured remotes as a dict."};
// "origin" appears here for display and in repo_push as the value used; the pull and remote_status
// entries repeat it in the same way.
const PyMethodDef method::push = {"push", ZORV_KW_METHOD(repo_push), kInstanceMethod,
                                  "push($self, remote=\"origin\")\n--\n\n"
                                  "Push local state to a named remote."};
const PyMethodDef method::pull = {"pull", ZORV_KW_METHOD(repo_pull), kInstanceMethod,
                                  "pull($self, remote=\"origin\")\n--\n\n"
                                  "Pull remote state into local."};
const PyMethodDef method::remote_status = {
    "remote_status", ZORV_KW_METHOD(repo_remote_status), kInstanceMethod,
    "remote_status($self, remote=\"origin\")\n--\n\nGet sync status with a remote."};

}  // namespace zorv::py
