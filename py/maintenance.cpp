// Storage, garbage collection, health checks and the schema version record.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/maintenance/gc.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/maintenance/migrate.hpp"
#include "core/repo.hpp"
#include "core/repo/maintenance.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/lifecycle.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "py/repository.hpp"

namespace zorv::py {
namespace {

Result<Ref> storage_dict(const Repository& repo) { return converted(storage_report(repo)); }

// Builds one dict from several separate reads. The first read that fails ends the call with its
// error, so Python never gets a partly filled status.
Result<Ref> gc_status_dict(const Repository& repo) {
  // The configuration is loaded first because later steps depend on it: the storage scan takes its
  // budget, the stale scan takes all of it, and the mode is reported at the end.
  ZORV_TRY(GcConfig config, GcConfig::load(repo.state_dir()));
  ZORV_TRY(std::vector<Spec> specs, list_specs(repo));
  ZORV_TRY(StorageReport storage, StorageReport::scan(repo.state_dir(), config.budget_bytes));
  ZORV_TRY(auto candidates, scan_stale_specs(repo, config));
  // The orphan search is handed these seals, so they must be loaded before it. If loading fails,
  // the call ends before any object is judged orphaned.
  ZORV_TRY(std::vector<Seal> seals, load_all_seals(repo.state_dir()));
  ZORV_TRY(std::vector<OrphanedObject> orphans, find_orphaned_objects(repo.state_dir(), seals));

  json::Json stale = json::Json::array();
  // Each candidate is a pair of spec id and idle time; they are listed in the order the scan
  // returned them.
  for (const auto& [id, idle] : candidates) {
    json::Json item = json::Json::object();
    item["spec_id"] = id;
    item["inactive_seconds"] = idle;
    stale.push_back(std::move(item));
  }
  // Orphans are reported as a count and a total, not by name: two of 100 and 250 bytes give
  // orphaned_objects 2 and orphaned_bytes 350, and none give 0 for both.
  std::uint64_t orphaned_bytes = 0;
  for (const OrphanedObject& orphan : orphans) orphaned_bytes += orphan.size_bytes;

  json::Json out = json::Json::object();
  out["storage"] = to_json(storage);
  out["usage_pct"] = storage_usage_pct(storage);
  out["specs"] = to_json(count_lifecycles(specs));
  out["stale_candidates"] = std::move(stale);
  out["orphaned_objects"] = orphans.size();
  out["orphaned_bytes"] = orphaned_bytes;
  out["mode"] = json_text(config.mode);
  out["budget_bytes"] = config.budget_bytes;
  return json_to_python(out);
}

// Shared by the dry run and the real run, so both plan from a freshly loaded configuration by the
// same rules. The configuration is moved into the planner and must not be used here afterwards.
Result<PlannedGc> planned_gc(const Repository& repo) {
  ZORV_TRY(GcConfig config, GcConfig::load(repo.state_dir()));
  return plan_gc(repo, std::move(config));
}

// Stops after planning: run_gc is not called, and only the plan part of the planned collection is
// returned.
Result<Ref> gc_plan_dict(const Repository& repo) {
  ZORV_TRY(PlannedGc planned, planned_gc(repo));
  return to_pydict(planned.plan);
}

Result<Ref> gc_run_dict(const Repository& repo) {
  // The plan is made anew on each call and not taken over from an earlier gc_dry_run, so the two
  // can differ when the repository changed in between.
  ZORV_TRY(PlannedGc planned, planned_gc(repo));
  ZORV_TRY(GcRun run, run_gc(repo, planned));
  // The execution's own JSON form, with each transition as an object and
  // the count of events the clean-up removed: the plan's count can be
  // stale by then.
  json::Json out = to_json(run.execution);
  json::Json transitions = json::Json::array();
  for (const AppliedTransition& t : run.execution.transitions_applied) {
    json::Json item = json::Json::object();
    item["spec_id"] = t.spec_id;
    item["from"] = t.from;
    item["to"] = t.to;
    transitions.push_back(std::move(item));
  }
  // This and the next assignment must come after to_json has built the object, because they set
  // the final form of keys in it; done earlier, they would be lost when the object is built.
  out["transitions_applied"] = std::move(transitions);
  out["events_cleaned"] = run.events_removed;
  return json_to_python(out);
}

// Failed checks are data, not errors: they come back inside the dict, and nothing is raised for
// them here. A caller has to look at is_healthy, which is added from the report's own verdict.
Result<Ref> doctor_dict(const Repository& repo) {
  const DoctorReport report = DoctorReport::run(repo.state_dir());
  json::Json out = to_json(report);
  out["is_healthy"] = report.is_healthy();
  return json_to_python(out);
}

Result<Ref> version_dict(const Repository& repo) {
  // A missing record and an unreadable one are kept apart: a load error is raised, while an empty
  // result falls through to the placeholder dict below.
  ZORV_TRY(std::optional<RepoVersion> version, RepoVersion::load(repo.state_dir()));
  if (version) return to_pydict(*version);
  json::Json none = json::Json::object();
  // A repository without a record reports schema version 0 and None for the other four keys, so
  // callers can read every documented key without testing whether it exists.
  none["schema_version"] = 0;
  for (const char* key : {"created_by", "last_opened_by", "created_at", "last_opened_at"}) {
    none[key] = nullptr;
  }
  return json_to_python(none);
}

// The handlers from here on differ only in the name they pass and the builder they hand to
// no_arg_method, which calls it with the repository.
PyObject* repo_storage_report(PyObject* self, PyObject* args, PyObject* kwargs) {
  return no_arg_method("Repository.storage_report()", self, args, kwargs, storage_dict);
}

PyObject* repo_gc_status(PyObject* self, PyObject* args, PyObject* kwargs) {
  return no_arg_method("Repository.gc_status()", self, args, kwargs, gc_status_dict);
}

PyObject* repo_gc_dry_run(PyObject* self, PyObject* args, PyObject* kwargs) {
  return no_arg_method("Repository.gc_dry_run()", self, args, kwargs, gc_plan_dict);
}

// The builder is all that separates this from the dry run: gc_run_dict executes the plan,
// gc_plan_dict only returns it. Swapping them would still compile.
PyObject* repo_gc(PyObject* self, PyObject* args, PyObject* kwargs) {
  return no_arg_method("Repository.gc()", self, args, kwargs, gc_run_dict);
}

PyObject* repo_doctor(PyObject* self, PyObject* args, PyObject* kwargs) {
  return no_arg_method("Repository.doctor()", self, args, kwargs, doctor_dict);
}

PyObject* repo_version_info(PyObject* self, PyObject* args, PyObject* kwargs) {
  return no_arg_method("Repository.version_info()", self, args, kwargs, version_dict);
}

}  // namespace

// The keys named in this text are not checked against the dict, whose contents come from the
// report's conversion; a change to the report's fields needs a matching change here.
const PyMethodDef method::storage_report = {
    "storage_report", ZORV_KW_METHOD(repo_storage_report), kInstanceMethod,
    "storage_report($self)\n--\n\n"
    "Get a storage report for this repository.\n\n"
    "Returns a dict with: total_bytes, seal_bytes, working_state_bytes,\n"
    "security_event_bytes, key_bytes, agent_bytes, gc_bytes, other_bytes,\n"
    "budget_bytes."};

const PyMethodDef method::gc_status = {
    "gc_status", ZORV_KW_METHOD(repo_gc_status), kInstanceMethod,
    "gc_status($self)\n--\n\n"
    "Get GC status: storage report, spec lifecycle counts, stale warnings.\n\n"
    "Returns a dict with storage breakdown, per-state spec counts, and\n"
    "stale spec candidates."};

const PyMethodDef method::gc_dry_run = {
    "gc_dry_run", ZORV_KW_METHOD(repo_gc_dry_run), kInstanceMethod,
    "gc_dry_run($self)\n--\n\n"
    "Generate a GC plan without executing it (dry run).\n\n"
    "Returns a dict with: generated_at, storage, actions, summary."};

const PyMethodDef method::gc = {
    "gc", ZORV_KW_METHOD(repo_gc), kInstanceMethod,
    "gc($self)\n--\n\n"
    "Run garbage collection (generate plan and execute).\n\n"
    "Returns a dict with: audit record, specs_cleaned, events_cleaned,\n"
    "transitions_applied."};

const PyMethodDef method::doctor = {"doctor", ZORV_KW_METHOD(repo_doctor), kInstanceMethod,
                                    "doctor($self)\n--\n\n"
                                    "Run health checks on the repository. Returns a dict with:\n"
                                    "  checks: list of {name, status, message}\n"
                                    "  passed: int\n"
                                    "  failed: int\n"
                                    "  warnings: int\n"
                                    "  is_healthy: bool"};

// The same dict shape is returned when no version record exists, with the values set in
// version_dict.
const PyMethodDef method::version_info = {
    "version_info", ZORV_KW_METHOD(repo_version_info), kInstanceMethod,
    "version_info($self)\n--\n\n"
    "Return version metadata for this repository. Returns a dict with:\n"
    "  schema_version: int\n"
    "  created_by: str\n"
    "  last_opened_by: str\n"
    "  created_at: str or None\n"
    "  last_opened_at: str or None"};

}  // namespace zorv::py
