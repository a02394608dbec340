// The 22 tools. Each decodes its record and runs one command of the program
// (zorv_spec_add runs three).
//
// Client texts never become options by accident: every option value is
// attached ("--summary=-fix typo") and positional values come after "--",
// so a seal id "--help" or a task titled "list" is data, not a flag or a
// sub-command.

#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "mcp/params.hpp"
#include "mcp/spec_add.hpp"
#include "mcp/tool.hpp"

namespace zorv::mcp {

namespace {

using Argv = std::vector<std::string>;
// The command line, or the text of a tool error for an input the command
// cannot take.
using Built = std::expected<Argv, std::string>;

// An absent value adds nothing, but a present empty string still gives "--spec=", so the command
// can tell the two apart.
void add_value(Argv& argv, std::string_view option, const std::optional<std::string>& value) {
  if (value) argv.push_back(fmt::format("--{}={}", option, *value));
}

// Absent and false are the same here: no negative form is passed on, and the command's own default
// applies.
void add_flag(Argv& argv, std::string_view option, const std::optional<bool>& value) {
  if (value.value_or(false)) argv.push_back(fmt::format("--{}", option));
}

// Has to be the last step of a builder, because an option pushed after "--" would be read as a
// positional value.
void add_positional(Argv& argv, const std::string& value) {
  argv.push_back("--");
  argv.push_back(value);
}

// The tool error for an input the command cannot take, naming it.
std::unexpected<std::string> unsupported(std::string_view what, std::string_view tool,
                                         std::string_view why) {
  // The text travels through the builder's result to run_built, which turns it into a tool result
  // with the error flag set.
  return std::unexpected(fmt::format("unsupported {} for {}: {}", what, tool, why));
}

Built context_argv(const ToolHost&, const ContextParams& p) {
  Argv argv = {"context", "--format=" + p.format.value_or("toon")};
  add_value(argv, "spec", p.spec);
  return argv;
}

Built seal_argv(const ToolHost& host, const SealParams& p) {
  // An agent named in the call wins over the server's own; spec_done_argv offers no such choice
  // and always uses the server's.
  Argv argv = {"seal", "--summary=" + p.summary, "--agent=" + p.agent.value_or(host.agent_id())};
  add_value(argv, "spec", p.spec);
  // Three cases stay distinct: no list adds nothing, an empty list gives "--paths=", and a filled
  // one gives one "--path=" for each entry, so a file called "a,b.txt" stays one path.
  if (p.paths) {
    // --paths splits at commas; --path takes each path whole.
    if (p.paths->empty()) argv.push_back("--paths=");
    for (const auto& path : *p.paths) argv.push_back("--path=" + path);
  }
  add_flag(argv, "allow-empty", p.allow_empty);
  return argv;
}

Built spec_done_argv(const ToolHost& host, const SpecDoneParams& p) {
  Argv argv = {"spec", "done"};
  add_value(argv, "summary", p.summary);
  argv.push_back("--agent=" + host.agent_id());
  // Without an id not even the "--" is added, and which spec is meant is left to the command.
  if (p.id) add_positional(argv, *p.id);
  return argv;
}

Built status_argv(const ToolHost&, const StatusParams& p) {
  Argv argv = {"status"};
  add_flag(argv, "completed", p.completed);
  add_flag(argv, "active", p.active);
  add_value(argv, "agent", p.agent);
  add_value(argv, "spec", p.spec);
  return argv;
}

Built diff_argv(const ToolHost&, const DiffParams& p) {
  Argv argv = {"diff"};
  add_value(argv, "spec", p.spec);
  add_value(argv, "agent", p.agent);
  add_flag(argv, "stat", p.stat);
  return argv;
}

Built log_argv(const ToolHost&, const LogParams& p) {
  // Dropping the field silently would hand seals of other agents to a client that asked for one
  // agent's.
  if (p.agent) {
    return unsupported("field `agent`", "zorv_log", "the log command cannot filter seals by agent");
  }
  Argv argv = {"log"};
  add_value(argv, "spec", p.spec);
  add_flag(argv, "all", p.all);
  if (p.limit) argv.push_back(fmt::format("--limit={}", *p.limit));
  return argv;
}

Built show_argv(const ToolHost&, const ShowParams& p) {
  Argv argv = {"show"};
  add_flag(argv, "diff", p.diff);
  add_positional(argv, p.seal_id);
  return argv;
}

Built spec_status_argv(const ToolHost&, const SpecStatusParams& p) {
  // An absent state compares unequal to the literal, so it passes. Other values go on unchecked
  // for the command to judge.
  if (p.state == "committed") {
    return unsupported("state 'committed'", "zorv_spec_status",
                       "spec status filters by active, stale, completed, cancelled or archived");
  }
  Argv argv = {"spec", "status"};
  add_value(argv, "state", p.state);
  add_value(argv, "format", p.format);
  return argv;
}

Built spec_show_argv(const ToolHost&, const SpecShowParams& p) {
  Argv argv = {"spec", "show"};
  add_positional(argv, p.id);
  return argv;
}

Built spec_reopen_argv(const ToolHost&, const SpecReopenParams& p) {
  Argv argv = {"spec", "reopen"};
  add_positional(argv, p.id);
  return argv;
}

Built finish_argv(const ToolHost&, const FinishParams& p) {
  // Presence alone is refused, even an empty list, since the command has no way to narrow what it
  // commits.
  if (p.specs) {
    return unsupported("field `specs`", "zorv_finish",
                       "the finish command always commits every completed spec");
  }
  if (p.message) {
    return unsupported("field `message`", "zorv_finish",
                       "the finish command writes the commit message from the specs");
  }
  // The host runs the program with empty standard input, so a question for confirmation could get
  // no answer. The flag is passed for a dry run too.
  Argv argv = {"finish", "--yes"};
  add_value(argv, "strategy", p.strategy);
  add_flag(argv, "dry-run", p.dry_run);
  return argv;
}

Built summary_argv(const ToolHost&, const SummaryParams& p) {
  return Argv{"summary", "--format=" + p.format.value_or("commit")};
}

Built restore_argv(const ToolHost&, const RestoreParams& p) {
  // The flag goes with every call; the client has no parameter that turns it off.
  Argv argv = {"restore", "--force"};
  add_positional(argv, p.seal_id);
  return argv;
}

Built converge_argv(const ToolHost&, const ConvergeParams& p) {
  // Refused here with the accepted names in the message, so the client can correct its call
  // without a run of the program.
  if (p.strategy == "most-complete") {
    return unsupported(
        "strategy 'most-complete'", "zorv_converge",
        "use 'three-way-merge' (the default), 'most-recent', 'escalate', 'manual' or "
        "'orchestrator'");
  }
  Argv argv = {"converge-all"};
  // The default runs converge-all without --strategy, so the project's
  // convergence.strategy setting still applies.
  if (p.strategy && *p.strategy != "three-way-merge") add_value(argv, "strategy", p.strategy);
  // Exactly one of the two modes is always named. A call that leaves out the dry-run field applies
  // the result.
  argv.push_back(p.dry_run.value_or(false) ? "--dry-run" : "--apply");
  return argv;
}

Built verify_argv(const ToolHost&, const VerifyParams& p) {
  Argv argv = {"verify"};
  add_flag(argv, "chain", p.chain);
  add_flag(argv, "all-chains", p.all_chains);
  add_value(argv, "seal", p.seal);
  // A size of one means that only "verify" is there, so nothing was selected. That covers a call
  // with no arguments as well as one with chain set to false, and both end up as "verify --chain".
  if (argv.size() == 1) argv.push_back("--chain");
  return argv;
}

Built doctor_argv(const ToolHost&, const DoctorParams& p) {
  Argv argv = {"doctor"};
  add_flag(argv, "fix", p.fix);
  return argv;
}

// The workspace directory must stay inside the project the server serves
// (its start directory), also where a link on the way leads elsewhere.
bool path_leaves_project(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p(path);
  // Refuses "/tmp/w", and on Windows also a path with just a drive name. Joining such a path to
  // the root below could replace the root.
  if (p.has_root_path()) return true;
  // Folding the dots first settles plain cases without touching the disk: "a/../b" becomes "b" and
  // goes on, while "a/../../b" becomes "../b" and is refused. The test compares a whole component,
  // so a directory called "..data" is not mistaken for a step upwards.
  auto normal = p.lexically_normal();
  if (!normal.empty() && *normal.begin() == "..") return true;
  std::error_code ec;
  const fs::path root = fs::canonical(fs::current_path(ec), ec);
  // A file system error counts as leaving the project: when the place cannot be determined, the
  // answer is a refusal.
  if (ec) return true;
  // The weak form resolves links in the part that exists and accepts a rest that does not, as the
  // directory to be created may not be there yet. With root "/p" and a link "/p/out" to "/tmp",
  // "out/w" resolves to "/tmp/w".
  const fs::path target = fs::weakly_canonical(root / normal, ec);
  if (ec) return true;
  const fs::path inside = target.lexically_relative(root);
  // An empty result means that no relative path exists between the two, as with different drives.
  // In the example above the result is "../tmp/w", whose first component gives it away.
  return inside.empty() || *inside.begin() == "..";
}

Built workspace_create_argv(const ToolHost&, const WorkspaceCreateParams& p) {
  // Without a path there is nothing to check and the option is left out, so the command chooses
  // the directory itself.
  if (p.path && path_leaves_project(*p.path)) {
    return unsupported(fmt::format("`path` \"{}\"", *p.path), "zorv_workspace_create",
                       "the workspace directory must be a relative path inside the project");
  }
  Argv argv = {"workspace", "create"};
  add_value(argv, "path", p.path);
  add_value(argv, "specs", p.specs);
  add_value(argv, "from", p.from);
  add_positional(argv, p.name);
  return argv;
}

Built workspace_list_argv(const ToolHost&, const WorkspaceListParams& p) {
  Argv argv = {"workspace", "list"};
  add_value(argv, "format", p.format);
  return argv;
}

Built workspace_status_argv(const ToolHost&, const WorkspaceStatusParams& p) {
  Argv argv = {"workspace", "status"};
  add_value(argv, "format", p.format);
  if (p.name) add_positional(argv, *p.name);
  return argv;
}

Built workspace_delete_argv(const ToolHost&, const WorkspaceDeleteParams& p) {
  // Passed on every call, whereas keeping files and discarding unsealed work happen only when the
  // client sets those fields to true.
  Argv argv = {"workspace", "delete", "--force"};
  add_flag(argv, "keep-files", p.keep_files);
  add_flag(argv, "discard-unsealed", p.discard_unsealed);
  add_positional(argv, p.name);
  return argv;
}

Built task_argv(const ToolHost&, const TaskParams& p) {
  Argv argv = {"task"};
  add_value(argv, "id", p.id);
  add_positional(argv, p.title);
  return argv;
}

// Joins a builder to the host. A builder's refusal becomes an ordinary tool result flagged as an
// error, not a protocol error, and the program is not started.
template <class R, Built (*Build)(const ToolHost&, const R&)>
ToolOutcome run_built(const ToolHost& host, const R& params) {
  auto argv = Build(host, params);
  if (!argv) return ToolResult{std::move(argv.error()), true};
  return host.run_zorv(*argv);
}

// Arguments that do not fit the record end here as a protocol error, before the tool runs. The
// tool itself therefore sees only a decoded record.
template <class R, ToolOutcome (*Run)(const ToolHost&, const R&)>
ToolOutcome decode_and_run(const ToolHost& host, const json::Json& arguments) {
  auto params = decode_arguments<R>(arguments);
  if (!params) return std::unexpected(std::move(params.error()));
  return Run(host, *params);
}

// Record and handler are template arguments, so each pair yields its own function whose plain
// address fits the route's pointer fields. The name comes from the record, which keeps it tied to
// the schema and the decoder.
template <class R, ToolOutcome (*Run)(const ToolHost&, const R&)>
constexpr ToolRoute route(std::string_view description) {
  return ToolRoute{R::kTool, description, &input_schema_for<R>, &decode_and_run<R, Run>};
}

// For tools that are a single command: wraps the builder in run_built, so a new tool of this kind
// needs only a record and a builder.
template <class R, Built (*Build)(const ToolHost&, const R&)>
constexpr ToolRoute command_route(std::string_view description) {
  return route<R, &run_built<R, Build>>(description);
}

// The order here is the catalogue order. The size is fixed: an extra entry does not compile, but a
// missing one would leave a last route with null pointers, so change the number together with the
// list. zorv_spec_add uses route directly because it has no single command line to build.
const std::array<ToolRoute, 22> kRoutes = {
    command_route<ContextParams, &context_argv>(
        "Get structured project state \xE2\x80\x94 specs, seals, files, agent activity. Run this "
        "FIRST at the "
        "start of every task."),
    command_route<SealParams, &seal_argv>("Create a checkpoint (seal) of your current work. Run "
                                          "after each meaningful unit of progress. Seals are "
                                          "immutable snapshots."),
    route<SpecAddParams, &zorv_spec_add>("Create a task spec from a brief summary of your work. "
                                         "Zorv auto-generates a unique ID. Just pass a "
                                         "short summary like 'Add OAuth2 login endpoint'. Returns "
                                         "the new spec plus a project state summary."),
    command_route<SpecDoneParams, &spec_done_argv>(
        "Mark a task spec as complete. Creates a final seal and transitions the spec to completed "
        "status."),
    command_route<StatusParams, &status_argv>(
        "View project overview \xE2\x80\x94 agent activity, spec progress, commit readiness."),
    command_route<DiffParams, &diff_argv>(
        "Preview file changes across completed or in-progress specs."),
    command_route<LogParams, &log_argv>("View seal history for the project."),
    command_route<ShowParams, &show_argv>(
        "Inspect a specific seal \xE2\x80\x94 metadata, changes, and optional diff."),
    command_route<SpecStatusParams, &spec_status_argv>("View all specs and their current state."),
    command_route<SpecShowParams, &spec_show_argv>(
        "Show details of a single spec \xE2\x80\x94 status, seals, files, acceptance criteria."),
    command_route<SpecReopenParams, &spec_reopen_argv>(
        "Reopen a completed spec, returning it to active state. Seal history is preserved."),
    command_route<FinishParams, &finish_argv>(
        "Promote completed work to a git commit. NOTE: In multi-agent environments, this is "
        "typically run by "
        "the user or orchestrator, not by individual agents."),
    command_route<SummaryParams, &summary_argv>(
        "Generate commit messages or PR descriptions from seal history."),
    command_route<RestoreParams, &restore_argv>("Restore working directory to a previous seal's "
                                                "state. Every seal is an immutable snapshot. Use "
                                                "zorv_log to find the seal ID."),
    command_route<ConvergeParams, &converge_argv>(
        "Run multi-branch convergence across divergent agent work. Use after multiple agents have "
        "completed "
        "work on overlapping files."),
    command_route<VerifyParams, &verify_argv>("Verify seal chain integrity and signatures."),
    command_route<DoctorParams, &doctor_argv>("Check repository health and schema version."),
    command_route<WorkspaceCreateParams, &workspace_create_argv>(
        "Create a new isolated parallel workspace with its own index, HEAD, and working directory. "
        "Shares "
        "object store and specs with other workspaces."),
    command_route<WorkspaceListParams, &workspace_list_argv>(
        "List all workspaces \xE2\x80\x94 names, paths, spec counts, and active status."),
    command_route<WorkspaceStatusParams, &workspace_status_argv>(
        "Show workspace details \xE2\x80\x94 assigned specs, HEAD seal, working directory path."),
    command_route<WorkspaceDeleteParams, &workspace_delete_argv>(
        "Delete a workspace and optionally its working directory. Cannot delete the main "
        "workspace."),
    command_route<TaskParams, &task_argv>("Create a task: spec + workspace + gitignore in one "
                                          "shot. Returns spec ID, workspace path, and a "
                                          "suggested agent prompt."),
};

}  // namespace

// The span views the static array, so it stays valid for the whole run and copies nothing.
std::span<const ToolRoute> tool_catalogue() { return kRoutes; }

}  // namespace zorv::mcp
