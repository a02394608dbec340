/*
 * Creates seals for Python callers, either with automatic conflict detection or against a head the
 * caller names. Both methods read their arguments into one SealArgs, and build_request checks the
 * texts and turns them into a SealRequest. seal_auto and seal_checked then differ in how they
 * choose the spec and the expected head before calling the core seal(). seal_result_json adds
 * warnings and hints to the finished seal. The automatic path depends on the context head held by
 * the repository, which it reads before sealing and clears only after success.
 */
#include "py/sealing.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/enums.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "py/repository.hpp"

namespace zorv::py {
namespace {

// Added by seal_result_json when a seal has a summary but no changes. The seal already exists by
// then, so this is advice in the result and not an error.
constexpr const char* kGhostWorkHint =
    "GHOST_WORK: 0 file changes detected but summary is non-empty. Another agent may have sealed "
    "overlapping files first. Check `zorv context` for file ownership.";

// The arguments both methods share, with their defaults.
struct SealArgs {
  std::string summary;
  // This exact text also switches behaviour: seal_auto looks for a claimed spec only when the
  // agent id differs from "human".
  std::string agent_id = "human";
  std::string agent_type = "human";
  std::optional<std::string> spec_id;
  std::string status = "complete";
  // Read only by repo_seal. For seal_with_check it stays empty.
  std::optional<std::vector<std::string>> paths;
  // Optional, so that "not reported" stays distinct from a reported count of 0.
  std::optional<std::uint32_t> tests_passed;
  std::optional<std::uint32_t> tests_failed;
  bool linted = false;
  bool allow_empty = false;
  // Read only by repo_seal_with_check. seal_auto works out its own expected head and does not look
  // at this field.
  std::optional<std::string> expected_head;
};

// The parsed request, before the spec is chosen. A spec id that names no
// spec is refused here: sealing against it would write a head for a spec
// that does not exist.
Result<SealRequest> build_request(const Repository& repo, const SealArgs& a) {
  // The checks run in a fixed order: agent id, agent type, status, then spec. When several
  // arguments are bad, the first in that order decides the error.
  ZORV_TRY_VOID(check_agent_identity(a.agent_id));
  ZORV_TRY(AgentType type, parse_agent_type(a.agent_type));
  ZORV_TRY(TaskStatus status, parse_task_status(a.status));
  SealRequest request;
  request.agent = AgentIdentity{a.agent_id, type};
  request.summary = a.summary;
  request.status = status;
  request.verification = Verification{a.tests_passed, a.tests_failed, a.linted};
  request.allow_empty = a.allow_empty;
  if (a.spec_id) {
    // The path check has to come before load_spec, so that an id such as "../x" is refused before
    // it is used for a lookup.
    ZORV_TRY_VOID(check_spec_id_path(*a.spec_id));
    ZORV_TRY_VOID(repo.load_spec(*a.spec_id));
    request.spec_id = a.spec_id;
  }
  return request;
}

// The seal's JSON form with the warnings and hints the module adds.
json::Json seal_result_json(const Repository& repo, const Seal& seal,
                            const std::optional<SealConflictWarning>& conflict) {
  std::optional<FileScopeWarning> scope;
  std::vector<std::string> hints;
  if (seal.spec_id) {
    std::vector<std::string> paths;
    for (const FileChange& c : seal.changes) paths.push_back(c.path);
    // Only a seal linked to a spec has a scope to be compared with, so an unlinked seal gets no
    // scope warning.
    scope = check_file_scope(repo, *seal.spec_id, paths);
    if (scope) {
      std::string named;
      const auto& out = scope->out_of_scope_files;
      // At most five files are named, while the count covers them all: with 7 files outside the
      // scope the hint says "7 file(s)" and lists the first 5.
      for (std::size_t i = 0; i < out.size() && i < 5; ++i) {
        if (i > 0) named += ", ";
        named += out[i];
      }
      hints.push_back("SCOPE: " + std::to_string(out.size()) + " file(s) outside spec '" +
                      scope->spec_id + "' scope: " + named);
    }
  }
  if (seal.changes.empty() && !seal.summary.empty()) hints.emplace_back(kGhostWorkHint);
  json::Json out = to_json(seal);
  // The extra keys are added only when there is something to report, so Python callers must test
  // for a key before reading it.
  if (conflict) out["conflict_warning"] = to_json(*conflict);
  if (scope) out["file_scope_warning"] = to_json(*scope);
  if (!hints.empty()) out["hints"] = json::string_array(hints);
  return out;
}

Result<Ref> seal_auto(const Repository& repo, const SealArgs& a) {
  ZORV_TRY(SealRequest request, build_request(repo, a));
  if (!a.spec_id && a.agent_id != "human") {
    // A claimed spec links the seal to it; none or several leave it unlinked.
    if (auto claimed = resolve_spec_for_agent(repo, std::nullopt, a.agent_id)) {
      request.spec_id = *claimed;
    }
  }
  // The report's head is compared with the head this seal follows: for a
  // seal of one spec after a report on the whole project, that spec's head
  // as the report saw it, not the workspace HEAD another spec moved.
  const std::optional<std::string> recorded = repo.last_context_head();
  // A selective seal carries no expected head. Otherwise the head is looked up only if a context
  // report recorded one.
  if (a.paths) {
    request.paths = a.paths;
  } else if (recorded) {
    // This must follow the claimed-spec lookup above, because the head depends on request.spec_id,
    // which that lookup may have filled in.
    request.expected_head = repo.context_head_for(request.spec_id);
  }
  ZORV_TRY(SealResult sealed, seal(repo, request));
  // Reached only after a successful seal, since ZORV_TRY returns early on failure. A failed
  // attempt therefore keeps the recorded head, and a retry is still compared with it.
  if (a.paths || recorded) repo.clear_context_head();
  return json_to_python(seal_result_json(repo, sealed.seal, sealed.conflict));
}

// Unlike seal_auto, this neither links a claimed spec nor reads or clears the recorded context
// head. What the caller passed is what is used.
Result<Ref> seal_checked(const Repository& repo, const SealArgs& a) {
  ZORV_TRY(SealRequest request, build_request(repo, a));
  request.expected_head = a.expected_head;
  ZORV_TRY(SealResult sealed, seal(repo, request));
  return json_to_python(seal_result_json(repo, sealed.seal, sealed.conflict));
}

}  // namespace

// Only a whole part equal to ".." counts, so "a..b" passes. For "a/../b" the first part is "a" (0
// to 1), the next starts at 2, ends at 4 and is "..", so the id is refused. An empty id passes
// this check.
Result<void> check_spec_id_path(std::string_view spec_id) {
  bool traversal = spec_id.starts_with("/");
  std::size_t start = 0;
  while (!traversal && start <= spec_id.size()) {
    // Without a further "/" find returns npos, and min turns that into the end of the text. After
    // that last part, start is size + 1 and the loop ends before substr could be called out of
    // range.
    const std::size_t end = std::min(spec_id.find('/', start), spec_id.size());
    traversal = spec_id.substr(start, end - start) == "..";
    start = end + 1;
  }
  if (traversal) return fail(ZorvError(ErrorKind::PathTraversal, std::string(spec_id)));
  return {};
}

PyObject* repo_seal(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    SealArgs a;
    if (!read_args(
            "Repository.seal()", args, kwargs,
            {required("summary", &a.summary), defaulted("agent_id", &a.agent_id),
             defaulted("agent_type", &a.agent_type), defaulted("spec_id", &a.spec_id),
             defaulted("status", &a.status), defaulted("paths", &a.paths),
             defaulted("tests_passed", &a.tests_passed), defaulted("tests_failed", &a.tests_failed),
             defaulted("linted", &a.linted), defaulted("allow_empty", &a.allow_empty)}))
      return nullptr;
    return give(seal_auto(core_of(self), a));
  });
}

PyObject* repo_seal_with_check(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    SealArgs a;
    if (!read_args("Repository.seal_with_check()", args, kwargs,
                   {required("summary", &a.summary), defaulted("agent_id", &a.agent_id),
                    defaulted("agent_type", &a.agent_type), defaulted("spec_id", &a.spec_id),
                    defaulted("status", &a.status), defaulted("tests_passed", &a.tests_passed),
                    defaulted("tests_failed", &a.tests_failed), defaulted("linted", &a.linted),
                    defaulted("allow_empty", &a.allow_empty),
                    defaulted("expected_head", &a.expected_head)}))
      return nullptr;
    return give(seal_checked(core_of(self), a));
  });
}

const PyMethodDef method::seal = {
    "seal", ZORV_KW_METHOD(repo_seal), kInstanceMethod,
    "seal($self, summary, agent_id=\"human\", agent_type=\"human\", spec_id=None, "
    "status=\"complete\", paths=None, tests_passed=None, tests_failed=None, linted=False, "
    "allow_empty=False)\n--\n\n"
    "Create a seal from current changes.\n\n"
    "If `paths` is provided, only seal matching files (selective seal).\n"
    "Otherwise seals all changes.\n\n"
    "`status` defaults to \"complete\", unlike `zorv seal` on the command\n"
    "line (\"in-progress\"): a seal made here marks its spec ready to\n"
    "finish. Pass status=\"in-progress\" for a checkpoint.\n\n"
    "Automatic conflict detection: if `context()` was called before this\n"
    "seal, the HEAD recorded at that time is used to check whether another\n"
    "agent sealed in between. If so, the returned dict includes a\n"
    "`conflict_warning` field with details."};

const PyMethodDef method::seal_with_check = {
    "seal_with_check", ZORV_KW_METHOD(repo_seal_with_check), kInstanceMethod,
    "seal_with_check($self, summary, agent_id=\"human\", agent_type=\"human\", spec_id=None, "
    "status=\"complete\", tests_passed=None, tests_failed=None, linted=False, "
    "allow_empty=False, expected_head=None)\n--\n\n"
    "Seal with optimistic conflict detection.\n\n"
    "`status` defaults to \"complete\", as in `seal()`.\n\n"
    "Returns a dict with `seal` and optional `conflict_warning`."};

}  // namespace zorv::py
