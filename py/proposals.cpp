// The proposal methods: each hands its arguments to the core's proposal
// store, the one the command line's finish proposals use.

#include <string>
#include <string_view>
#include <vector>

#include "core/records/proposal.hpp"
#include "core/repo.hpp"
#include "core/repo/proposals.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "py/repository.hpp"

namespace zorv::py {
namespace {

// A proposal id is a file name under proposals/: one holding "/" is refused
// as a traversal before the core reads anything (the core refuses the rest
// of what is not a plain file name).
Result<void> check_proposal_id_path(std::string_view id) {
  // An id such as "a/b" ends here with PathTraversal and the id itself as the error's text; "ab"
  // passes on to the core.
  if (id.find('/') != std::string_view::npos) {
    return fail(ZorvError(ErrorKind::PathTraversal, std::string(id)));
  }
  return {};
}

// accept_proposal and reject_proposal: one proposal id, the updated record.
template <class Resolve>
PyObject* resolve_method(const char* function, PyObject* self, PyObject* args, PyObject* kwargs,
                         Resolve resolve) {
  // The lambda below holds this reference. That works because one_text_method runs the lambda
  // before it returns and does not keep it.
  const Repository& repo = core_of(self);
  return one_text_method(function, "proposal_id", args, kwargs,
                         [&](const std::string& id) -> Result<Ref> {
                           // This has to come before resolve(): a failed check leaves the lambda
                           // at once, so the core does not see the id.
                           ZORV_TRY_VOID(check_proposal_id_path(id));
                           return converted(resolve(repo, id));
                         });
}

// The vector and the strings are locals of the lambda, filled by read_args and then moved into the
// core call, so nothing may read them after create_proposal.
PyObject* repo_propose(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::vector<std::string> spec_ids;
    std::string message;
    // These two defaults are written out again in the signature line of the method's doc text;
    // change both together, or help() shows a value the call does not use.
    std::string proposed_by = "cli";
    std::string strategy = "single";
    if (!read_args("Repository.propose()", args, kwargs,
                   {required("spec_ids", &spec_ids), required("message", &message),
                    defaulted("proposed_by", &proposed_by), defaulted("strategy", &strategy)}))
      return nullptr;
    // The core's result is first converted to a Python object; give() then returns that object or
    // raises the failure.
    return give(converted(create_proposal(core_of(self), std::move(spec_ids), std::move(message),
                                          std::move(proposed_by), std::move(strategy))));
  });
}

PyObject* repo_list_proposals(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The repository arrives as the lambda's parameter, because no_arg_method calls core_of(self)
  // itself once it has refused stray arguments.
  return no_arg_method("Repository.list_proposals()", self, args, kwargs,
                       [](const Repository& repo) { return converted(list_proposals(repo)); });
}

PyObject* repo_accept_proposal(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Differs from repo_reject_proposal in the core function it passes and in the name used for
  // argument errors; the id check and the conversion are shared in resolve_method.
  return resolve_method(
      "Repository.accept_proposal()", self, args, kwargs,
      [](const Repository& repo, const std::string& id) { return accept_proposal(repo, id); });
}

PyObject* repo_reject_proposal(PyObject* self, PyObject* args, PyObject* kwargs) {
  return resolve_method(
      "Repository.reject_proposal()", self, args, kwargs,
      [](const Repository& repo, const std::string& id) { return reject_proposal(repo, id); });
}

}  // namespace

// A const object at namespace scope would normally be private to its source file. The extern
// declaration in methods.hpp gives these entries external linkage, so the table builders can reach
// them. The doc text up to "--" and the blank line is the form from which CPython takes the text
// signature; breaking it loses the signature in help() and inspect.
const PyMethodDef method::propose = {
    "propose", ZORV_KW_METHOD(repo_propose), kInstanceMethod,
    "propose($self, spec_ids, message, proposed_by=\"cli\", strategy=\"single\")\n--\n\n"
    "Create a commit proposal for review (propose mode).\n\n"
    "Parameters:\n"
    "- `spec_ids`: List of spec IDs to include in the proposal.\n"
    "- `message`: Proposed commit message.\n"
    "- `proposed_by`: Who created this proposal (agent ID or orchestrator name).\n"
    "- `strategy`: Commit strategy (\"single\" or \"per-spec\").\n\n"
    "Any pending proposals with overlapping specs are automatically superseded.\n"
    "Returns the proposal as a dict."};

const PyMethodDef method::list_proposals = {
    "list_proposals", ZORV_KW_METHOD(repo_list_proposals), kInstanceMethod,
    "list_proposals($self)\n--\n\n"
    "List all proposals, sorted by creation time (newest first).\n"
    "Returns a list of proposal dicts."};

const PyMethodDef method::accept_proposal = {
    "accept_proposal", ZORV_KW_METHOD(repo_accept_proposal), kInstanceMethod,
    "accept_proposal($self, proposal_id)\n--\n\n"
    "Accept a pending proposal: marks it accepted.\n"
    "The actual git commit should be done via `finish()` or externally.\n"
    "Returns the updated proposal as a dict."};

// The name in this entry is what Python callers see; the C++ name of the function can change
// freely.
const PyMethodDef method::reject_proposal = {
    "reject_proposal", ZORV_KW_METHOD(repo_reject_proposal), kInstanceMethod,
    "reject_proposal($self, proposal_id)\n--\n\n"
    "Reject a pending proposal. Specs remain completed for future proposals.\n"
    "Returns the updated proposal as a dict."};

}  // namespace zorv::py
