// The spec methods: each reads its arguments, runs the core spec operation
// the command line runs (with its lock and checks) and converts the result.

#include <optional>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/summary.hpp"
#include "core/records/spec.hpp"
#include "core/repo/lifecycle.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "py/repository.hpp"

namespace zorv::py {
namespace {

using OptionalList = std::optional<std::vector<std::string>>;

// A method of one required spec text whose core operation returns nothing.
template <class Op>
PyObject* spec_change_method(const char* function, PyObject* self, PyObject* args, PyObject* kwargs,
                             Op op) {
  const Repository& repo = core_of(self);
  // The keyword is fixed as "spec_id" for every method built this way. spec_record_method takes
  // the name as a parameter because get_spec calls its argument "id" and resolve_spec calls it
  // "input".
  return one_text_method(function, "spec_id", args, kwargs,
                         [&](const std::string& spec_id) { return op(repo, spec_id); });
}

// A method of one required spec text whose core operation finds a spec.
template <class Find>
PyObject* spec_record_method(const char* function, const char* param, PyObject* self,
                             PyObject* args, PyObject* kwargs, Find find) {
  const Repository& repo = core_of(self);
  // The core operation returns a Result holding a record, and converted() turns that into a Python
  // value or passes the error on.
  return one_text_method(function, param, args, kwargs,
                         [&](const std::string& text) { return converted(find(repo, text)); });
}

struct AddSpecArgs {
  // Only an absent id asks for a generated one. An id that is given is used exactly as written.
  std::optional<std::string> id;
  // Cannot be read as a required argument: id comes before it and is optional, and
  // add_spec(title="...") must work. An omitted title therefore arrives as "" and add_new_spec
  // refuses it.
  std::string title;
  std::string description;
  // Absent lists leave whatever Spec::with_slug set up, while a given list, even an empty one,
  // replaces it.
  OptionalList acceptance_criteria;
  OptionalList design_notes;
  OptionalList tech_stack;
};

// The result is the record as built: the genesis tree exists only in the
// stored copy.
Result<Ref> add_new_spec(const Repository& repo, const AddSpecArgs& a) {
  // Two messages, depending on what was passed. add_spec("my-id") binds the text to id and leaves
  // the title empty, so it gets the longer one showing the correct call forms. add_spec() gets the
  // short one.
  if (a.title.empty()) {
    return fail(ZorvError::other(
        a.id ? "add_spec requires a title — use add_spec(id=\"my-id\", title=\"My Title\") or "
               "add_spec(title=\"My Title\") for auto-generated ID"
             : "add_spec requires at least a title"));
  }
  // The title is checked before the id and the slug are derived from it, so a refused title
  // produces neither.
  ZORV_TRY_VOID(check_spec_title(a.title));
  const std::string id = a.id ? *a.id : generate_spec_id(a.title);
  // The slug comes from the title even when the caller chose the id, so id="my-id" with title "My
  // Title" has a slug unrelated to the id.
  Spec spec = Spec::with_slug(id, slugify_title(a.title), a.title, a.description);
  if (a.acceptance_criteria) spec.acceptance_criteria = *a.acceptance_criteria;
  if (a.design_notes) spec.design_notes = *a.design_notes;
  if (a.tech_stack) spec.tech_stack = *a.tech_stack;
  // Must succeed before the record is converted, so Python does not receive a spec that the core
  // refused to add.
  ZORV_TRY_VOID(add_spec(repo, spec));
  return to_pydict(spec);
}

// Everything but the id is optional, and absence is carried through to update_spec as nullopt. An
// empty list is a value of its own and is passed on as a list with no elements.
struct UpdateSpecArgs {
  std::string id;
  std::optional<std::string> status;
  OptionalList depends_on;
  OptionalList file_scope;
  OptionalList acceptance_criteria;
  OptionalList design_notes;
  OptionalList tech_stack;
};

Result<Ref> update_existing_spec(const Repository& repo, const UpdateSpecArgs& a) {
  std::optional<SpecStatus> status;
  if (a.status) {
    // The status text is parsed before update_spec is called, so an unknown status fails without
    // any field being changed. The parser's error is plain text and has to be wrapped in a
    // ZorvError for the Result.
    auto parsed = spec_status_from_str(*a.status);
    if (!parsed) return fail(ZorvError::other(parsed.error()));
    status = *parsed;
  }
  return converted(update_spec(repo, a.id, status, a.depends_on, a.file_scope,
                               a.acceptance_criteria, a.design_notes, a.tech_stack));
}

// Without a spec the agent's one claimed open spec is taken; "human" names
// no claimant, so it must name the spec.
Result<Ref> mark_done(const Repository& repo, const std::optional<std::string>& spec_id,
                      const std::optional<std::string>& summary,
                      const std::optional<std::string>& agent_id) {
  // The agent id is checked even when a spec id is given, although the target then comes from
  // spec_id alone. A bad agent id thus fails the call either way.
  if (agent_id) {
    ZORV_TRY_VOID(check_agent_identity(*agent_id));
  }
  std::string target;
  if (spec_id) {
    // Handed to mark_spec_done as written. The claim lookup is skipped, so nothing here compares
    // the spec's claimant with agent_id.
    target = *spec_id;
  } else {
    // A missing agent_id counts as "human", so spec_done() without arguments ends in the error
    // below, just as spec_done(agent_id="human") does.
    const std::string agent = agent_id.value_or("human");
    if (agent == "human") {
      return fail(ZorvError::other(
          "spec_id required for human agents — pass the spec ID or use agent_id for "
          "auto-scoping"));
    }
    // Assigns to the target declared above, so both branches lead to the same final call. The
    // nullopt stands for the missing spec id and makes the lookup go by the agent's claims. If it
    // fails, nothing has been marked done.
    ZORV_TRY(target, resolve_spec_for_agent(repo, std::nullopt, agent));
  }
  return converted(mark_spec_done(repo, target, summary));
}

}  // namespace

// The order of this list matters to positional callers: add_spec("my-id", "My Title") relies on id
// being first and title second.
PyObject* repo_add_spec(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    AddSpecArgs a;
    if (!read_args(
            "Repository.add_spec()", args, kwargs,
            {defaulted("id", &a.id), defaulted("title", &a.title),
             defaulted("description", &a.description),
             defaulted("acceptance_criteria", &a.acceptance_criteria),
             defaulted("design_notes", &a.design_notes), defaulted("tech_stack", &a.tech_stack)}))
      return nullptr;
    return give(add_new_spec(core_of(self), a));
  });
}

// The whole list goes to the core in a single call, so how a failure partway through is handled is
// decided there and not in a loop here.
PyObject* repo_plan(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::vector<std::string> tasks;
    if (!read_args("Repository.plan()", args, kwargs, {required("tasks", &tasks)})) return nullptr;
    return give(converted(plan(core_of(self), tasks)));
  });
}

// Uses load_spec_exact, so a prefix or slug is not accepted here. repo_resolve_spec is the lenient
// counterpart, and the two differ only in the finder and the argument name.
PyObject* repo_get_spec(PyObject* self, PyObject* args, PyObject* kwargs) {
  return spec_record_method("Repository.get_spec()", "id", self, args, kwargs, load_spec_exact);
}

PyObject* repo_resolve_spec(PyObject* self, PyObject* args, PyObject* kwargs) {
  return spec_record_method("Repository.resolve_spec()", "input", self, args, kwargs, resolve_spec);
}

PyObject* repo_list_specs(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string format = "dict";
    if (!read_args("Repository.list_specs()", args, kwargs, {defaulted("format", &format)}))
      return nullptr;
    // The specs are read first, so a listing error wins over an unknown format.
    auto specs = list_specs(core_of(self));
    if (!specs) return zorv_err(specs.error());
    // The format text is first used here, after the listing has succeeded.
    return give(format_specs(*specs, format));
  });
}

// Only id is required. The other fields start out empty in UpdateSpecArgs, so the core can tell an
// omitted argument from one that was given.
PyObject* repo_update_spec(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    UpdateSpecArgs a;
    if (!read_args(
            "Repository.update_spec()", args, kwargs,
            {required("id", &a.id), defaulted("status", &a.status),
             defaulted("depends_on", &a.depends_on), defaulted("file_scope", &a.file_scope),
             defaulted("acceptance_criteria", &a.acceptance_criteria),
             defaulted("design_notes", &a.design_notes), defaulted("tech_stack", &a.tech_stack)}))
      return nullptr;
    return give(update_existing_spec(core_of(self), a));
  });
}

PyObject* repo_spec_claim(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string spec_id;
    std::string agent_id;
    if (!read_args("Repository.spec_claim()", args, kwargs,
                   {required("spec_id", &spec_id), required("agent_id", &agent_id)}))
      return nullptr;
    // The order is spec first, then agent, both here and in the Python signature. Both are plain
    // strings, so swapping them would still compile.
    auto claimed = spec_claim(core_of(self), spec_id, agent_id);
    if (!claimed) return zorv_err(claimed.error());
    // Success has no value to hand back, and the macro returns None with the reference the caller
    // is owed. Failure has already left through zorv_err.
    Py_RETURN_NONE;
  });
}

// The cancel, complete and reopen methods differ only in the label and the core operation passed
// along. Rules about which states allow the change belong to that operation.
PyObject* repo_cancel_spec(PyObject* self, PyObject* args, PyObject* kwargs) {
  return spec_change_method("Repository.cancel_spec()", self, args, kwargs, cancel_spec);
}

PyObject* repo_complete_spec(PyObject* self, PyObject* args, PyObject* kwargs) {
  return spec_change_method("Repository.complete_spec()", self, args, kwargs, complete_spec);
}

PyObject* repo_reopen_spec(PyObject* self, PyObject* args, PyObject* kwargs) {
  return spec_change_method("Repository.reopen_spec()", self, args, kwargs, reopen_spec);
}

// All three arguments are optional to the reader. The rule that a spec or a non-human agent must
// be given is enforced in mark_done, so breaking it raises a ZorvError and not an argument error.
PyObject* repo_spec_done(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::optional<std::string> spec_id;
    std::optional<std::string> summary;
    std::optional<std::string> agent_id;
    if (!read_args("Repository.spec_done()", args, kwargs,
                   {defaulted("spec_id", &spec_id), defaulted("summary", &summary),
                    defaulted("agent_id", &agent_id)}))
      return nullptr;
    return give(mark_done(core_of(self), spec_id, summary, agent_id));
  });
}

PyObject* repo_resolve_spec_for_agent(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string agent_id;
    std::optional<std::string> spec_id;
    if (!read_args("Repository.resolve_spec_for_agent()", args, kwargs,
                   {required("agent_id", &agent_id), defaulted("spec_id", &spec_id)}))
      return nullptr;
    // Python callers pass agent_id first because it is the required one, while the core function
    // takes the spec id first. The swap in this call is deliberate and must be kept.
    auto id = resolve_spec_for_agent(core_of(self), spec_id, agent_id);
    if (!id) return zorv_err(id.error());
    // The id is wrapped as a JSON string so that it reaches Python through the same converter as
    // the larger results.
    return give(json_to_python(json::Json(*id)));
  });
}

PyObject* repo_archive_orphaned_specs(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    if (!read_args("Repository.archive_orphaned_specs()", args, kwargs, {})) return nullptr;
    // The core returns the ids it cancelled, and they become a Python list of strings in the same
    // order.
    auto cancelled = archive_orphaned_specs(core_of(self));
    if (!cancelled) return zorv_err(cancelled.error());
    return give(json_to_python(json::string_array(*cancelled)));
  });
}

// The defaults shown here have to agree with AddSpecArgs: id is None and title is "". The title
// looks optional in this signature, yet add_new_spec refuses an empty one.
const PyMethodDef method::add_spec = {
    "add_spec", ZORV_KW_METHOD(repo_add_spec), kInstanceMethod,
    "add_spec($self, id=None, title=\"\", description=\"\", acceptance_criteria=None, "
    "design_notes=None, tech_stack=None)\n--\n\n"
    "Register a new spec. Returns the created spec as a dict.\n\n"
    "If `id` is omitted (or None), a hash-based ID is auto-generated from the title.\n"
    "A human-readable `slug` is always derived from the title.\n\n"
    "Supports three calling patterns:\n"
    "  add_spec(id=\"my-id\", title=\"My Title\")   — explicit ID (keyword)\n"
    "  add_spec(\"my-id\", \"My Title\")             — explicit ID (positional, backward "
    "compat)\n"
    "  add_spec(title=\"OAuth2 auth\")             — auto-generated ID"};

const PyMethodDef method::plan = {
    "plan", ZORV_KW_METHOD(repo_plan), kInstanceMethod,
    "plan($self, tasks)\n--\n\n"
    "Create multiple specs from a list of task descriptions.\n\n"
    "Each task string becomes a spec with an auto-derived ID (slugified title).\n\n"
    "Parameters:\n"
    "- `tasks`: List of task description strings.\n\n"
    "Returns a list of dicts, each with `spec_id` and `title`."};

const PyMethodDef method::get_spec = {"get_spec", ZORV_KW_METHOD(repo_get_spec), kInstanceMethod,
                                      "get_spec($self, id)\n--\n\nLoad a spec by exact ID."};

const PyMethodDef method::resolve_spec = {
    "resolve_spec", ZORV_KW_METHOD(repo_resolve_spec), kInstanceMethod,
    "resolve_spec($self, input)\n--\n\nResolve a spec by ID, ID prefix, slug, or slug prefix."};

const PyMethodDef method::list_specs = {
    "list_specs", ZORV_KW_METHOD(repo_list_specs), kInstanceMethod,
    "list_specs($self, format=\"dict\")\n--\n\n"
    "List all specs.\n\n"
    "`format` controls the return type: \"dict\" (default), \"json\",\n"
    "\"json-compact\", or \"toon\"."};

// The argument order repeats the list in repo_update_spec, so a field inserted in the middle would
// shift the meaning of positional calls.
const PyMethodDef method::update_spec = {
    "update_spec", ZORV_KW_METHOD(repo_update_spec), kInstanceMethod,
    "update_spec($self, id, status=None, depends_on=None, file_scope=None, "
    "acceptance_criteria=None, design_notes=None, tech_stack=None)\n--\n\n"
    "Update a spec's mutable fields."};

const PyMethodDef method::spec_claim = {
    "spec_claim", ZORV_KW_METHOD(repo_spec_claim), kInstanceMethod,
    "spec_claim($self, spec_id, agent_id)\n--\n\n"
    "Claim a spec for an agent, preventing duplicate work.\n\n"
    "Parameters:\n"
    "- `spec_id`: ID of the spec to claim.\n"
    "- `agent_id`: Agent ID claiming the spec.\n\n"
    "Raises ZorvError if the spec is already claimed by a different agent.\n"
    "Idempotent if the same agent re-claims."};

const PyMethodDef method::cancel_spec = {"cancel_spec", ZORV_KW_METHOD(repo_cancel_spec),
                                         kInstanceMethod,
                                         "cancel_spec($self, spec_id)\n--\n\n"
                                         "Cancel a spec (transition lifecycle to Cancelled).\n\n"
                                         "Allowed from Active or Stale states."};

const PyMethodDef method::complete_spec = {
    "complete_spec", ZORV_KW_METHOD(repo_complete_spec), kInstanceMethod,
    "complete_spec($self, spec_id)\n--\n\n"
    "Complete a spec's lifecycle (transition to Completed).\n\n"
    "Requires the spec's user-facing status to already be 'complete'."};

const PyMethodDef method::reopen_spec = {
    "reopen_spec", ZORV_KW_METHOD(repo_reopen_spec), kInstanceMethod,
    "reopen_spec($self, spec_id)\n--\n\n"
    "Reopen a completed spec, returning it to active/in-progress state.\n\n"
    "Only uncommitted completed specs can be reopened. The seal chain is\n"
    "preserved — a new or existing agent can pick up the spec and continue."};

// The omitted-spec case described here is the branch in mark_done that calls
// resolve_spec_for_agent, the same core lookup that method::resolve_spec_for_agent offers on its
// own.
const PyMethodDef method::spec_done = {
    "spec_done", ZORV_KW_METHOD(repo_spec_done), kInstanceMethod,
    "spec_done($self, spec_id=None, summary=None, agent_id=None)\n--\n\n"
    "Mark a spec as done: sets status to Complete, stores the optional\n"
    "completion summary, and records the completion timestamp.\n\n"
    "If spec_id is omitted and agent_id is provided, auto-scopes to the\n"
    "agent's single claimed in-progress spec (agent-first flow).\n"
    "Returns the updated spec as a dict."};

// agent_id leads in this signature because Python does not allow a parameter without a default to
// follow one that has a default.
const PyMethodDef method::resolve_spec_for_agent = {
    "resolve_spec_for_agent", ZORV_KW_METHOD(repo_resolve_spec_for_agent), kInstanceMethod,
    "resolve_spec_for_agent($self, agent_id, spec_id=None)\n--\n\n"
    "Resolve the spec for an agent when spec_id is omitted.\n\n"
    "If spec_id is provided, resolves it normally (by ID, slug, or prefix).\n"
    "Otherwise, finds the agent's single claimed in-progress spec.\n"
    "Returns the spec ID string.\n\n"
    "Raises an error if the agent has 0 or 2+ claimed in-progress specs\n"
    "and no explicit spec was given."};

const PyMethodDef method::archive_orphaned_specs = {
    "archive_orphaned_specs", ZORV_KW_METHOD(repo_archive_orphaned_specs), kInstanceMethod,
    "archive_orphaned_specs($self)\n--\n\n"
    "Archive orphaned specs (Pending, no seals, no agent).\n\n"
    "Returns a list of spec IDs that were archived (cancelled for GC)."};

}  // namespace zorv::py
