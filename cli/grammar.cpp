// The command table: every command, sub-command and argument of `zorv`,
// in help order. The parser and the help both read only this table.
//
// The grammar checks form only: format names, strategies, statuses and
// similar values are plain text here and the command code judges them.

#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "core/foundation/version.hpp"

namespace zorv {

using cli::ArgDef;
using cli::CommandDef;
using cli::ValueType;
using cli::command;
using cli::flag;
using cli::opt;
using cli::pos;

namespace {

// Shared by the options that std_format builds; the default it mentions has to agree with the one
// set there.
const char* const kStdFormatHelp = "Output format: \"human\" (default) or \"json\"";

// For commands whose format default is the fixed word "human". It is not a live default, so
// ZORV_FORMAT and the configuration do not enter into it here; use resolved_format where they
// should.
ArgDef std_format() { return opt("format", kStdFormatHelp).dflt("human"); }

// A --format whose default comes from ZORV_FORMAT or the configuration
// before `fallback`; help states it as resolved where it runs.
ArgDef resolved_format(std::string help, std::string fallback, std::vector<std::string> renders,
                       std::string otherwise = "human") {
  // The fallback is stated in two places: here for the help, and in dispatch.cpp where
  // resolve_format is called. They have to agree, as "human" does for show and "json" for
  // converge-all, or the help would promise another format than the command uses.
  return opt("format", std::move(help))
      .live(cli::LiveDefault{.fallback = std::move(fallback),
                             .renders = std::move(renders),
                             .otherwise = std::move(otherwise)});
}

// The --format of show, log, state and diff.
ArgDef brief_format() {
  // The four formats appear twice, once in the sentence and once in the list of what the command
  // renders. A format added to one has to be added to the other, and it then applies to all four
  // commands that use this helper.
  return resolved_format("Output format: \"human\", \"json\", \"json-compact\" or \"brief\"", "human",
                         {"human", "json", "json-compact", "brief"});
}

// Starts a command that does no work of its own: it needs a sub-command and is marked to show help
// when given nothing. The caller adds the sub-commands afterwards.
CommandDef group(std::string name, std::string about) {
  CommandDef c = command(std::move(name), std::move(about));
  c.subcommand_required = true;
  c.help_on_empty = true;
  return c;
}

// Settings and about of a group whose sub-commands a builder has added.
CommandDef finish_group(CommandDef c, std::string about) {
  // Sets the same two switches as group, but on a command that already exists. The builders for
  // spec, agent and workspace take a command and return it, so their callers pass an empty about
  // and the real one is put in here. Clearing long_about leaves the short text as the one
  // description.
  c.subcommand_required = true;
  c.help_on_empty = true;
  c.about = std::move(about);
  c.long_about.clear();
  return c;
}

// The longest argument list in the table. Nothing in it is required, so a plain `zorv init` parses
// and the questions are left to the command.
CommandDef init_command() {
  CommandDef c = command("init", "Initialize zorv in this project: detect git, import baseline, install hooks");
  // Adjacent string literals are joined without a space, so each piece that continues a sentence
  // ends with one. The text describes how the prompts behave and has to follow them when they
  // change.
  c.long_about =
      "Initialize zorv in this project: detect git, import baseline, install hooks.\n\n"
      "Without --yes, init asks on the terminal: pick from a numbered list by typing its number and Enter (Enter "
      "alone takes the marked item), answer yes/no questions with y or n (Enter alone takes the capital letter), and "
      "press Enter alone to keep a default shown in brackets. Without a terminal every question takes its default, "
      "except that an initialized project is only reinitialized with --yes.";
  c.arg(std_format());
  // The default is named in the help and set by dflt, and the deprecated install command repeats
  // it; all three have to agree.
  c.arg(opt("profile",
            "Deployment profile for GC configuration. Values: raspberry-pi, development (default), production, "
            "enterprise")
            .dflt("development"));
  c.arg(opt("spec",
            "Create a spec during init (convenience shortcut). Example: --spec auth --title \"Authentication\" "
            "--description \"JWT auth system\""));
  // needs("spec") ties the title to --spec, so `--title "Login"` alone is turned down by the
  // parser and the command does not have to handle a title with no spec to put it on. The
  // description follows the same rule.
  c.arg(opt("title", "Title for the spec created with --spec. Defaults to the spec ID").needs("spec"));
  c.arg(opt("description", "Description for the spec created with --spec").needs("spec"));
  c.arg(flag("yes", "Accept all defaults without prompting (CI-safe)").shrt('y'));
  c.arg(flag("bare", "Create only .zorv/ directory, no framework integration files"));
  c.arg(flag("no_git", "Skip git integration even if git repo detected"));
  c.arg(flag("no_claude", "Skip Claude Code integration"));
  c.arg(flag("no_codex", "Skip Codex / OpenAI integration"));
  c.arg(flag("no_generic", "Skip generic agent instructions"));
  // The value is split at commas, so "claude,codex" arrives as two entries. The names are not
  // checked here.
  c.arg(opt("frameworks", "Comma-separated list of frameworks to enable: claude,codex,generic").split());
  // The option is typed as --output-format, which differs from the id, so longname states it. The
  // id is what the code that reads the parsed values looks for.
  c.arg(opt("output_fmt", "Set output format for this project: toon, json, json-compact").longname("output-format"));
  c.arg(opt("name", "Set project name (default: auto-detected from manifest or directory name)"));
  c.arg(flag("reconfigure", "Re-prompt for project-level settings even if global config exists"));
  return c;
}

CommandDef uninit_command() {
  CommandDef c = command("uninit", "Remove zorv from this project (inverse of init)");
  // One switch with three spellings: --force, --yes and -y all set the value stored under "force".
  c.arg(flag("force", "Skip confirmation prompt").shrt('y').alias("yes"));
  c.arg(flag("keep_zorvignore", "Keep the .zorvignore file"));
  c.arg(std_format());
  return c;
}

CommandDef uninstall_command() {
  CommandDef c = command("uninstall", "Deprecated: use `zorv uninit` instead");
  // A hidden command stays out of the help but remains in the table, so old scripts can still call
  // it and dispatch has a branch for it.
  c.hidden = true;
  // Unlike uninit, this form has neither -y nor --yes.
  c.arg(flag("force", "Skip confirmation prompt"));
  c.arg(flag("keep_zorvignore", "Keep the .zorvignore file"));
  c.arg(std_format());
  return c;
}

// Takes a small part of init's arguments and is hidden in the same way as uninstall. Options added
// to init do not appear here unless they are added by hand.
CommandDef install_command() {
  CommandDef c = command("install", "Deprecated: use `zorv init` instead");
  c.hidden = true;
  c.arg(std_format());
  c.arg(opt("profile", "Deployment profile for GC configuration").dflt("development"));
  c.arg(opt("spec", "Create a spec during install"));
  // The same tie to --spec as in init, so the two commands turn down the same combinations.
  c.arg(opt("title", "Title for the spec created with --spec").needs("spec"));
  c.arg(opt("description", "Description for the spec created with --spec").needs("spec"));
  return c;
}

CommandDef task_command() {
  CommandDef c = command("task", "Create and manage tasks (spec + workspace in one command)");
  c.long_about =
      "Create and manage tasks (spec + workspace in one command).\n\n"
      "Each task gets its own workspace directory at `workspaces/<id>/` where an agent can work without "
      "interfering with other agents.\n\n"
      "Examples:\n"
      "  zorv task \"description\"   Create a new task\n"
      "  zorv task list            List all active tasks";
  // These two settings keep the forms of the command apart: `zorv task list` is the sub-command
  // and needs no description, while `zorv task "fix login"` is a description and no sub-command is
  // looked for after it.
  c.subcommands_negate_reqs = true;
  c.args_negate_subcommands = true;
  // Not marked as required, because run_task in dispatch.cpp refuses a call without a title or
  // sub-command and prints a usage text that shows both forms.
  c.arg(pos("title", "Task description (used as spec title and prompt suggestion)"));
  c.arg(opt("id", "Override the auto-derived spec/workspace ID"));
  c.arg(std_format());
  CommandDef list = command("list", "List all active tasks and their status");
  // The list has a --format of its own, separate from the one on the parent, so it can be typed
  // after the word "list".
  list.arg(std_format());
  c.subcommand(std::move(list));
  return c;
}

CommandDef plan_command() {
  CommandDef c = command("plan",
                         "Create specs in batch from a list of task descriptions. Accepts inline arguments, -f file "
                         "(one task per line), or stdin");
  // Any number of descriptions, including none: the tasks may come from a file or from standard
  // input instead, and the choice between the sources is left to the command.
  c.arg(pos("tasks", "Task descriptions (inline). Each becomes a spec").many());
  c.arg(opt("file", "Read tasks from a file (one per line)").shrt('f'));
  c.arg(std_format());
  return c;
}

CommandDef state_command() {
  CommandDef c = command("state", "Show working directory state");
  // Its default is resolved at run time; dispatch passes the parsed arguments of state on without
  // settling the format first.
  c.arg(brief_format());
  return c;
}

CommandDef seal_command() {
  CommandDef c = command("seal", "Create a seal (structured checkpoint) from current changes");
  // The one required option of a seal. Leaving it out is a parse error, so no seal work starts
  // without a summary.
  c.arg(opt("summary", "Summary of what changed and why").shrt('s').req());
  // No default is set, even though the help names one. dispatch hands the option to resolve_agent,
  // which can consult the settings only if an omitted option looks different from a typed "human".
  c.arg(opt("agent",
            "Agent or human identifier. Uses `default_agent` setting if configured, otherwise defaults to "
            "\"human\" (sets agent_type=human). Any non-\"human\" value sets agent_type=agent"));
  c.arg(opt("spec", "Linked spec ID"));
  // The word is passed on unchecked; only the default is fixed here, so a misspelt status is found
  // by the command and not by the parser.
  c.arg(opt("status", "Task status: in-progress, complete, or blocked").dflt("in-progress"));
  // Split at commas, so "a.txt,b.txt" means two paths. A path that itself contains a comma cannot
  // be given this way, which is what the option below is for.
  c.arg(opt("paths", "Seal only these paths (comma-separated). Remaining changes stay pending").split());
  // One path taken whole, for callers whose paths may hold a comma (the MCP
  // server); joins the --paths list.
  c.arg(opt("path", "Seal only this path, taken whole (repeatable)").repeat().hide());
  // An unsigned 32-bit count, so -1 and 5000000000 do not fit the type. There is no default, which
  // keeps "not reported" apart from a reported 0. The count of failed tests works the same way.
  c.arg(opt("tests_passed", "Number of tests that passed").typed(ValueType::U32));
  c.arg(opt("tests_failed", "Number of tests that failed").typed(ValueType::U32));
  c.arg(flag("linted", "Whether the code was linted"));
  c.arg(flag("allow_empty", "Allow sealing with no file changes (e.g. metadata-only updates)"));
  c.arg(opt("expected_head", "Expected HEAD seal ID (for optimistic conflict detection)"));
  c.arg(flag("enforce_scope", "Reject seals that modify files outside the agent's scope constraints"));
  return c;
}

CommandDef show_command() {
  CommandDef c = command("show", "Inspect a specific seal");
  // The text is taken as typed. Finding the seal that a short prefix stands for needs the
  // repository, so that happens in the command.
  c.arg(pos("seal_id", "Seal ID (supports short prefix)").req());
  c.arg(flag("diff", "Include the diff introduced by this seal"));
  c.arg(brief_format());
  return c;
}

CommandDef log_command() {
  CommandDef c = command("log", "Show seal history");
  c.arg(brief_format());
  // Without the option there is no limit value at all, unlike gc log and context, which both have
  // a default of 10.
  c.arg(opt("limit", "Maximum number of seals to show").shrt('l').typed(ValueType::Usize));
  c.arg(opt("spec", "Show seals for a specific spec (uses spec-scoped head)"));
  c.arg(flag("all",
             "Show seals from ALL branches (global + spec heads), not just HEAD. Useful for seeing work by agents "
             "on diverged branches"));
  return c;
}

CommandDef diff_command() {
  CommandDef c = command("diff", "Show what changed (content-level diff)");
  // --from and --to are declared independently, so either can arrive without the other and the
  // command has to decide what that means.
  c.arg(opt("from", "First seal ID (for seal-to-seal diff)"));
  c.arg(opt("to", "Second seal ID (for seal-to-seal diff)"));
  c.arg(brief_format());
  c.arg(opt("spec", "Filter diff to files changed by a specific spec"));
  c.arg(opt("agent", "Filter diff to files changed by a specific agent"));
  // The filters below are plain switches with no conflicts declared between them. dispatch passes
  // them to cmd_diff one by one as positional arguments, so a new filter needs a change in that
  // call as well.
  c.arg(flag("completed", "Only show changes from completed specs"));
  c.arg(flag("all", "Include in-progress specs (used with --completed to show all)"));
  c.arg(opt("file", "Show diff for a single file only"));
  c.arg(flag("stat", "Summary only: file names and line counts, no diff content"));
  c.arg(flag("name_only", "Show only file names that changed (no line counts, no diff content)"));
  c.arg(flag("cached", "Show changes from completed specs not yet committed to git"));
  return c;
}

CommandDef context_command() {
  CommandDef c = command("context", "Dump structured context for LLM consumption");
  c.arg(opt("spec", "Scope to a specific spec ID"));
  // Two options with similar names: this one narrows the whole context to an agent, while --agent
  // below filters only the seals. Either may be given without the other.
  c.arg(opt("for_agent",
            "Scope entire context to an agent's world (their specs, files, risks). Unlike --agent which filters "
            "seal history, --for-agent scopes everything"));
  // Defaults are written as text and typed separately, so "10" goes with an unsigned type here. A
  // default that does not fit its type would be a mistake in this table.
  c.arg(opt("seal_limit", "Maximum number of recent seals to include").typed(ValueType::Usize).dflt("10"));
  c.arg(opt("status", "Filter seals by task status (in-progress, complete, blocked)"));
  c.arg(opt("agent", "Filter seals by agent ID"));
  // Kept in a variable because one more field has to be set before it is added. The last argument
  // makes "json" the alternative where the other commands use "human".
  ArgDef format = resolved_format(
      "Output format: \"json\", \"json-compact\", \"toon\", \"human\" or \"brief\"", "json",
      {"json", "json-compact", "toon", "human", "brief"}, "json");
  // Tells the help that a terminal gets "human", which mirrors context_format in dispatch.cpp. The
  // dereference relies on resolved_format having filled live_default through live().
  format.live_default->human_on_terminal = true;
  c.arg(std::move(format));
  return c;
}

CommandDef summary_command() {
  CommandDef c = command("summary",
                         "Human-readable summary of all work done in this zorv session. Designed for the "
                         "round-trip: zorv init -> agents work -> zorv summary -> git commit");
  // "commit" and "pr" are formats of this command alone in the table. They are output shapes for
  // git text, so they belong in this list and not in the shared helpers.
  c.arg(resolved_format("Output format: \"human\", \"json\", \"commit\" or \"pr\". \"commit\" outputs a concise "
                        "one-line commit message. \"pr\" outputs a detailed PR description with full spec/agent "
                        "breakdown",
                        "human", {"human", "json", "commit", "pr"}));
  return c;
}

CommandDef status_command() {
  // A hex escape takes in every hex digit that follows it. The space after the last escape ends
  // it; a letter from a to f directly behind would be read as part of the number.
  CommandDef c = command("status",
                         "Fleet-aware project status: agent activity, spec progress, commit readiness. High-level "
                         "porcelain view \xE2\x80\x94 complements `zorv state` (low-level plumbing)");
  c.arg(flag("completed", "Show all completed specs in detail"));
  c.arg(flag("active", "Show all in-progress specs in detail"));
  c.arg(opt("agent", "Filter by agent name"));
  c.arg(opt("spec", "Detail view of one spec"));
  // The help describes the rule that dispatch applies: the live view needs --watch, no --format,
  // and a terminal for both input and output. A change to that test has to be reflected in this
  // sentence.
  c.arg(flag("watch",
             "Live-updating view on a terminal (refresh every 5 seconds by default). Given a --format other than "
             "\"human\", or without a terminal, the report is printed once"));
  // The default is present even when --watch is not given, so a set interval does not show that
  // the user asked for watching.
  c.arg(opt("interval", "Refresh interval in seconds for --watch mode").typed(ValueType::U64).dflt("5"));
  c.arg(resolved_format("Output format: \"human\", \"json\", \"json-compact\" or \"toon\"", "human",
                        {"human", "json", "json-compact", "toon"}));
  return c;
}

CommandDef finish_command() {
  // The command has several forms, chosen by --proposals, --accept, --reject, --propose and
  // --auto. The table does not declare them as exclusive; run_finish in dispatch.cpp tests them in
  // that order with --accept after --proposals, and takes the first one present.
  CommandDef c = command("finish",
                         "Commit completed spec work to git. Shows completed specs, generates commit message(s), and "
                         "creates git commit(s)");
  c.arg(flag("full", "Use the full PR-style description as the commit body instead of a one-liner"));
  c.arg(flag("dry_run", "Dry run: show what would be committed without actually committing"));
  c.arg(flag("yes", "Skip confirmation prompts (for scripts and auto mode)").shrt('y'));
  // The same default as the strategy field of FinishOptions, so a command line without the option
  // and a caller that builds the options itself both get a single commit.
  c.arg(opt("strategy", "Commit strategy: single (default), per-spec, grouped").dflt("single"));
  c.arg(flag("propose", "Create a proposal instead of committing directly (propose mode)"));
  c.arg(flag("proposals", "List pending proposals"));
  // Takes a proposal ID as its value, and its presence alone selects the accepting form. The same
  // holds for --reject.
  c.arg(opt("accept", "Accept a pending proposal by ID (e.g. prop-20260306-143000)"));
  c.arg(opt("reject", "Reject a pending proposal by ID"));
  c.arg(flag("auto", "Auto mode: commit immediately without prompts, using project auto config"));
  // The conflict is declared on both options, each naming the other. Neither flag given is a third
  // case, in which the command may ask.
  c.arg(flag("cleanup", "Auto-clean workspaces after committing (skip cleanup prompt)").conflicts("no_cleanup"));
  c.arg(flag("no_cleanup", "Skip workspace cleanup entirely after committing").conflicts("cleanup"));
  return c;
}

CommandDef restore_command() {
  CommandDef c = command("restore", "Restore working directory to a specific seal's state");
  c.arg(pos("seal_id", "Seal ID to restore to (supports short prefix)").req());
  // Has no short form, unlike the --force of uninit, so -y is not accepted for restore.
  c.arg(flag("force", "Skip confirmation prompt"));
  c.arg(resolved_format("Output format: \"human\" or \"json\"", "human", {"human", "json"}));
  return c;
}

CommandDef converge_command() {
  CommandDef c = command("converge", "Analyze convergence between two specs (three-way merge)");
  // The two specs are told apart by position alone: `zorv converge auth billing` makes auth the
  // left side and billing the right. Results speak of left and right, so swapping the arguments
  // swaps those words too.
  c.arg(pos("left_spec", "Left spec ID").req());
  c.arg(pos("right_spec", "Right spec ID").req());
  // "json" is the fallback here, as it is for the other converge commands, while most people at a
  // terminal would set another with --format.
  c.arg(resolved_format("Output format: \"json\", \"json-compact\", \"human\" or \"brief\"", "json",
                        {"json", "json-compact", "human", "brief"}));
  c.arg(flag("apply", "Apply the convergence result to the working directory (clean merges only)"));
  return c;
}

CommandDef converge_all_command() {
  CommandDef c = command("converge-all",
                         "Converge ALL diverged branches in sequence (newest-first ordering). This is the "
                         "recommended way to merge after multi-agent parallel work");
  c.arg(resolved_format("Output format: \"json\", \"json-compact\" or \"human\"", "json",
                        {"json", "json-compact", "human"}));
  // Declared without a conflict with --dry-run, so both can be set; dispatch passes the two values
  // side by side to cmd_converge_all.
  c.arg(flag("apply",
             "Automatically apply clean merges and resolve conflicts per strategy. A run that can apply nothing "
             "exits with status 1 and keeps its escalations for `zorv resolve`"));
  c.arg(flag("dry_run", "Dry run: show what would be merged without applying"));
  // Has no default on purpose of the lookup in converge_all_strategy: flag first, then the stored
  // setting, then "escalate". With a default here the flag would seem to be given each time and
  // the stored setting would not be reached.
  c.arg(opt("strategy",
            "Fallback strategy for irreconcilable conflicts. Uses `convergence.strategy` setting if configured, "
            "otherwise defaults to \"escalate\". Deterministic patterns always run regardless of strategy"));
  // Separate from --strategy: this switch is handed on as a value of its own, and the threshold
  // named in the help comes from a setting, not from an argument.
  c.arg(flag("auto_resolve",
             "Auto-apply highest-confidence resolutions for escalated conflicts. Uses "
             "`convergence.auto_resolve_min_confidence` setting as threshold (default 0.85). All decisions are "
             "logged to security events for audit"));
  return c;
}

CommandDef converge_workspaces_command() {
  CommandDef c =
      command("converge-workspaces", "Converge work from parallel workspaces back into the main workspace");
  // Accepts any number of names, including none, so the parser does not insist on one and the
  // command has to deal with an empty list.
  c.arg(pos("workspaces", "Workspace names to merge into main").many());
  c.arg(resolved_format("Output format: \"json\" or \"human\"", "json", {"json", "human"}));
  // This default is fixed in the table, in contrast to converge-all, whose strategy can come from
  // the settings. An omitted option therefore reads the same as a typed "three-way-merge".
  c.arg(opt("strategy",
            "Merge strategy for irreconcilable conflicts: \"three-way-merge\" (default), \"most-recent\", or "
            "\"escalate\"")
            .dflt("three-way-merge"));
  // There is no --apply here: this command applies unless it is told not to, which is the opposite
  // of converge-all.
  c.arg(flag("dry_run",
             "Dry run: show what would be merged without applying. Without it, a run whose conflicts leave "
             "nothing applied exits with status 1"));
  return c;
}

CommandDef bridge_command() {
  CommandDef c = group("bridge", "Bridge between git and zorv");
  // Each sub-command is built in full before it is moved into the group, since the local variable
  // should not be used after the move.
  CommandDef import = command("import", "Import git state as a zorv baseline seal");
  import.arg(opt("git_ref", "Git ref to import (default: HEAD)").dflt("HEAD"));
  import.arg(opt("agent", "Agent identifier for the import seal").dflt("bridge"));
  import.arg(std_format());
  // The variable ends in an underscore because export is a C++ keyword; the name the user types is
  // the string.
  CommandDef export_ = command("export", "Export zorv seals as git commits");
  export_.arg(opt("branch", "Git branch to create commits on (default: zorv/export)").dflt("zorv/export"));
  export_.arg(flag("pr_body", "Print a structured PR body summarizing the exported seals"));
  export_.arg(std_format());
  CommandDef status = command("status", "Show bridge sync status");
  status.arg(std_format());
  // subcommand can be chained on its own result. The order of these calls is the order in which
  // the help lists them.
  c.subcommand(std::move(import)).subcommand(std::move(export_)).subcommand(std::move(status));
  return c;
}

// One builder for push and pull, which differ only in name and about. An option added here reaches
// both commands, so one that suits a single direction needs a builder of its own.
CommandDef push_pull_command(std::string name, std::string about) {
  CommandDef c = command(std::move(name), std::move(about));
  c.arg(opt("remote", "Remote name (default: origin)").dflt("origin"));
  c.arg(std_format());
  return c;
}

CommandDef remote_command() {
  CommandDef c = group("remote", "Manage remotes");
  CommandDef init = command("init", "Initialize a bare remote directory");
  // Typed as a path, while the path of `remote add` below is kept as plain text. Both are
  // required.
  init.arg(pos("path", "Path to create the remote at").typed(ValueType::Path).req());
  CommandDef add = command("add", "Add a named remote");
  add.arg(pos("name", "Remote name (e.g. \"origin\")").req());
  add.arg(pos("path", "Filesystem path to the bare remote directory").req());
  CommandDef remove = command("remove", "Remove a named remote");
  remove.arg(pos("name", "Remote name to remove").req());
  CommandDef list = command("list", "List configured remotes");
  CommandDef status = command("status", "Show sync status with a remote");
  // "origin" is also the default for push and pull, so the status shown without an option is that
  // of the remote those commands use.
  status.arg(opt("remote", "Remote name (default: origin)").dflt("origin"));
  status.arg(std_format());
  c.subcommand(std::move(init))
      .subcommand(std::move(add))
      .subcommand(std::move(remove))
      .subcommand(std::move(list))
      .subcommand(std::move(status));
  return c;
}

CommandDef verify_command() {
  CommandDef c = command("verify", "Verify seal chain integrity and signatures");
  // Three ways to choose what is verified, with no conflict declared between them. dispatch passes
  // all of them on, and the command decides what happens when several or none are given.
  c.arg(flag("chain", "Verify the full hash chain from genesis to HEAD"));
  c.arg(flag("all_chains", "Verify HEAD chain plus all spec branch chains"));
  c.arg(opt("seal", "Verify a specific seal by ID (or prefix)"));
  // dispatch does not settle this format before the call, so cmd_verify receives the option as it
  // was parsed and has to resolve an omitted one.
  c.arg(resolved_format("Output format: \"human\" or \"json\"", "human", {"human", "json"}));
  return c;
}

CommandDef security_command() {
  CommandDef c = group("security", "View security events and monitoring data");
  // The single sub-command of the group. dispatch visits it with one lambda, so a second
  // sub-command needs a change there too.
  CommandDef events = command("events", "List recent security events");
  events.arg(opt("severity", "Filter by severity: info, warning, or critical"));
  events.arg(opt("event_type", "Filter by event type (e.g., convergence_started, scope_violation)"));
  // Without a limit the option stays empty; the table gives no number to fall back on.
  events.arg(opt("limit", "Maximum number of events to show").shrt('l').typed(ValueType::Usize));
  events.arg(std_format());
  c.subcommand(std::move(events));
  return c;
}

CommandDef gc_command() {
  CommandDef c = group("gc", "Garbage collection \xE2\x80\x94 lifecycle management and storage cleanup");
  CommandDef run = command("run", "Run garbage collection (generate plan and execute)");
  // The dry run and the prompt are separate switches: --dry-run asks for a plan without execution,
  // and --yes only answers the question that a large cleanup would raise.
  run.arg(flag("dry_run", "Dry run: show what would be cleaned without executing"));
  run.arg(flag("yes", "Skip confirmation prompt for large cleanups"));
  run.arg(std_format());
  CommandDef status = command("status", "Show current storage usage and lifecycle state summary");
  status.arg(std_format());
  CommandDef storage = command("storage", "Show detailed storage breakdown by category");
  storage.arg(std_format());
  CommandDef log = command("log", "Show GC audit history");
  // Shows 10 entries unless told otherwise, for instance 50 with `-l 50`.
  log.arg(opt("limit", "Maximum number of entries to show").shrt('l').typed(ValueType::Usize).dflt("10"));
  log.arg(std_format());
  c.subcommand(std::move(run))
      .subcommand(std::move(status))
      .subcommand(std::move(storage))
      .subcommand(std::move(log));
  return c;
}

CommandDef resolve_command() {
  CommandDef c = command("resolve",
                         "Resolve escalated convergence conflicts. Run without arguments to see pending escalations");
  // Optional because its absence has a meaning: `zorv resolve` alone lists what is pending.
  c.arg(pos("file", "File path to resolve. Omit to list pending escalations"));
  // The four words are the ones accept_choices in escalation_text.cpp offers in its "next:" line.
  // A word renamed here has to be renamed there, or the suggested command would not work.
  c.arg(opt("accept",
            "Quick resolution strategy: left, right, both, or best. \"left\" keeps the base version. \"right\" "
            "keeps the incoming version. \"both\" concatenates both versions. \"best\" uses the "
            "highest-confidence suggestion"));
  c.arg(flag("all", "Resolve all pending escalations at once (requires --accept)"));
  c.arg(std_format());
  return c;
}

CommandDef config_command() {
  CommandDef c = group("config", "Persistent repository settings");
  CommandDef set = command("set", "Set a configuration value");
  // Key and value are both plain text. A dotted key such as "convergence.auto_resolve" is one
  // argument, and whether the key exists and the value suits it is for the command to judge.
  set.arg(pos("key", "Setting key (e.g., \"default_agent\", \"convergence.auto_resolve\")").req());
  set.arg(pos("value", "Setting value").req());
  set.arg(std_format());
  CommandDef get = command("get", "Get a configuration value");
  get.arg(pos("key", "Setting key").req());
  get.arg(std_format());
  CommandDef list = command("list", "List all configuration settings");
  list.arg(std_format());
  // Takes a key and no value, which makes it different from setting an empty value.
  CommandDef unset = command("unset", "Remove a configuration value (reset to default)");
  unset.arg(pos("key", "Setting key").req());
  unset.arg(std_format());
  c.subcommand(std::move(set)).subcommand(std::move(get)).subcommand(std::move(list)).subcommand(std::move(unset));
  return c;
}

CommandDef watch_command() {
  CommandDef c = command("watch", "Monitor for new seals and auto-converge overlapping changes in real-time");
  c.long_about =
      "Monitor for new seals and auto-converge overlapping changes in real-time.\n\n"
      "Runs as a foreground terminal process by default, showing live seal activity and convergence events. "
      "Use --daemon for background mode.";
  // No default is set, because run_watch uses the option only when it is present and otherwise
  // takes the interval from the resolved settings. A default of 5 here would override a configured
  // 30.
  c.arg(opt("interval", "Polling interval in seconds (default: 5, or from config)").typed(ValueType::U64));
  // A switch for turning off only. Merging runs when the settings allow it and this flag is
  // absent.
  c.arg(flag("no_auto_converge", "Disable auto-convergence (watch and report only, don't merge)"));
  c.arg(flag("daemon", "Run as a background daemon process"));
  c.arg(flag("stop", "Stop a running daemon"));
  // The user types --status, while the value is stored as watch_status, the name run_watch reads.
  // longname bridges the two.
  c.arg(flag("watch_status", "Show daemon status and recent activity").longname("status"));
  // The background daemon re-starts the program with this option; it is not
  // meant to be typed, so help leaves it out.
  c.arg(opt("log_file", "Log file of a background watch process").hide());
  return c;
}

CommandDef doctor_command() {
  CommandDef c = command("doctor", "Check repository health and schema version");
  // This command uses a switch in place of the --format option found elsewhere, so the format
  // settings play no part in its arguments.
  c.arg(flag("json", "Output as JSON instead of human-readable"));
  c.arg(flag("fix", "Attempt to fix problems (reserved for future use)"));
  return c;
}

}  // namespace

// Takes the spec command by value, adds its sub-commands and returns it, so the caller decides the
// name and finish_group adds the about text and the group settings afterwards.
CommandDef SpecCommands::add_subcommands(CommandDef spec) {
  CommandDef add = command("add", "Register a new spec");
  add.long_about =
      "Register a new spec.\n\n"
      "Examples:\n"
      "  zorv spec add \"brief task description\"        (auto-generates hash ID)\n"
      "  zorv spec add --id my-id --title \"My task\"    (explicit ID, backward compat)";
  // Optional, because a spec can also be named with --id and --title. The parser therefore accepts
  // `spec add` with neither, and the command has to handle that.
  add.arg(pos("summary", "Task summary (positional). Auto-generates a hash ID and uses this as the title"));
  add.arg(opt("id", "Explicit spec identifier (overrides auto-generation)"));
  add.arg(opt("title", "Spec title (overrides summary when used with --id)"));
  add.arg(opt("description", "Spec description").dflt(""));
  // Criteria are sentences that may hold commas, so the option is repeated for each one. The tech
  // stack below is a list of short names and is split, so "go,redis" gives two entries.
  add.arg(opt("acceptance_criteria", "Acceptance criteria (repeat for multiple)").repeat());
  add.arg(opt("design_notes", "Design notes (repeat for multiple)").repeat());
  add.arg(opt("tech_stack", "Tech stack (comma-separated)").split());
  add.arg(opt("agent", "Agent identity for auto-claiming the created spec"));

  CommandDef status = command("status", "Show all specs and their status");
  // Filters by lifecycle state, which has its own set of words. The --status of update below uses
  // a different set, with "pending" and "blocked" among them.
  status.arg(opt("state", "Filter by lifecycle state: active, stale, completed, cancelled, archived"));
  status.arg(std_format());

  // Builds the sub-commands that take one required ID and nothing else: cancel, complete, show,
  // reopen and unassign. One that needs an option gets its own block, as claim and assign do.
  auto id_only = [](std::string name, std::string about, std::string help) {
    CommandDef c = command(std::move(name), std::move(about));
    c.arg(pos("id", std::move(help)).req());
    return c;
  };

  CommandDef done = command("done",
                            "Mark a spec as done \xE2\x80\x94 all work is complete. Creates a final seal and "
                            "transitions the spec to complete status. If only one active spec exists, the ID is "
                            "auto-detected");
  // Optional here, in contrast to the ID of the other sub-commands that act on a spec, because it
  // can be worked out when a single spec is active.
  done.arg(pos("id", "Spec ID to complete (auto-detected if only one active spec)"));
  done.arg(opt("summary", "Completion summary describing what was accomplished").shrt('s'));
  done.arg(opt("agent", "Agent ID for the final seal"));

  CommandDef update = command("update", "Update a spec's status or metadata");
  // The ID is required, while each field to change is optional and has no default. An option that
  // was left out can thus be told apart from a new value.
  update.arg(pos("id", "Spec ID to update").req());
  update.arg(opt("status", "New status: pending, in-progress, complete, blocked"));
  // The options below replace a whole list and do not add to it: `--depends-on a,b` leaves exactly
  // those two, so entries to be kept have to be typed again.
  update.arg(opt("depends_on", "Replacement dependency list (comma-separated spec IDs)").split());
  update.arg(opt("file_scope", "Replacement file scope list (comma-separated paths)").split());
  update.arg(opt("acceptance_criteria", "Replacement acceptance criteria (repeat for multiple)").repeat());
  update.arg(opt("design_notes", "Replacement design notes (repeat for multiple)").repeat());
  update.arg(opt("tech_stack", "Replacement tech stack (comma-separated)").split());
  update.arg(std_format());

  CommandDef claim = command("claim",
                             "Claim a spec for an agent. Prevents other agents from working on it. On first seal "
                             "with --spec, the spec is auto-claimed");
  claim.arg(pos("id", "Spec ID to claim").req());
  // Optional here, whereas assign below insists on its workspace: an agent can be detected, but a
  // target workspace has to be named.
  claim.arg(opt("agent", "Agent ID claiming this spec (auto-detected if omitted)"));

  CommandDef assign =
      command("assign", "Assign a spec to a workspace. Scopes the spec to that workspace's context");
  assign.arg(pos("id", "Spec ID to assign").req());
  assign.arg(opt("workspace", "Workspace name to assign the spec to").req());

  // The order of these calls sets the order in the help, which is why the short forms from id_only
  // are added between the longer ones.
  spec.subcommand(std::move(add));
  spec.subcommand(std::move(status));
  spec.subcommand(id_only("cancel", "Cancel a spec (transitions lifecycle to Cancelled)", "Spec ID to cancel"));
  spec.subcommand(std::move(done));
  spec.subcommand(id_only("complete",
                          "Complete a spec's lifecycle (transitions to Completed). Requires the spec's user-facing "
                          "status to already be 'complete'",
                          "Spec ID to complete"));
  spec.subcommand(id_only("show", "Show details of a single spec", "Spec ID to show"));
  spec.subcommand(std::move(update));
  spec.subcommand(id_only("reopen",
                          "Reopen a completed spec, returning it to active state. Seal history is preserved. Any "
                          "agent can claim the spec",
                          "Spec ID to reopen"));
  spec.subcommand(std::move(claim));
  spec.subcommand(std::move(assign));
  spec.subcommand(
      id_only("unassign", "Unassign a spec from its workspace, making it globally visible", "Spec ID to unassign"));
  return spec;
}

CommandDef AgentCommands::add_subcommands(CommandDef agent) {
  // Shared by the sub-commands that act on an agent already registered. register has a longer text
  // of its own, since that is where the permitted characters matter.
  const char* const name_help = "Agent identifier";

  CommandDef reg = command("register", "Register a new agent identity");
  reg.arg(pos("name", "Agent identifier (alphanumeric, hyphens, underscores, dots)").req());
  // An agent registered without this option is given "standard". The word is not checked by the
  // parser.
  reg.arg(opt("trust_level", "Trust level: full, standard, restricted, or untrusted").dflt("standard"));
  // Repeated once for each pattern, so a pattern may contain a comma. The --set option of the
  // scope sub-command splits at commas instead.
  reg.arg(opt("scope", "Scope constraint glob pattern (repeatable)").repeat());
  reg.arg(opt("registered_by", "Who is registering this agent").dflt("human"));
  reg.arg(std_format());

  CommandDef list = command("list", "List all registered agents");
  list.arg(std_format());

  CommandDef show = command("show", "Show details for a specific agent");
  show.arg(pos("name", name_help).req());
  show.arg(std_format());

  CommandDef revoke = command("revoke", "Revoke an agent (permanent, removes keys)");
  revoke.arg(pos("name", name_help).req());
  // The reason is required although the agent is already named, because the help calls this step
  // permanent; suspend, which is temporary, asks for the name alone.
  revoke.arg(opt("reason", "Reason for revocation").req());
  // Kept as text, so a malformed time passes the parser and is left to the command.
  revoke.arg(opt("compromise_timestamp",
                 "When the compromise started (RFC 3339). If omitted, assumes now. All seals by this agent after "
                 "this time are flagged as compromised"));

  CommandDef suspend = command("suspend", "Suspend an agent (temporary)");
  suspend.arg(pos("name", name_help).req());

  CommandDef reactivate = command("reactivate", "Reactivate a suspended agent");
  reactivate.arg(pos("name", name_help).req());

  CommandDef scope = command("scope", "Manage an agent's scope constraints");
  scope.arg(pos("name", name_help).req());
  // Adding, removing, listing and replacing are options of one sub-command, not sub-commands of
  // their own. No conflicts are declared, so several can arrive in one call.
  scope.arg(opt("add", "Add a scope constraint glob pattern"));
  scope.arg(opt("remove", "Remove a scope constraint pattern"));
  scope.arg(flag("list", "List current scope constraints"));
  scope.arg(opt("set", "Replace all scope constraints (comma-separated)").split());

  // The command is returned after the chain, which has changed it in place.
  agent.subcommand(std::move(reg))
      .subcommand(std::move(list))
      .subcommand(std::move(show))
      .subcommand(std::move(revoke))
      .subcommand(std::move(suspend))
      .subcommand(std::move(reactivate))
      .subcommand(std::move(scope));
  return agent;
}

CommandDef WorkspaceCommands::add_subcommands(CommandDef workspace) {
  CommandDef create = command("create", "Create a new isolated parallel workspace");
  create.arg(pos("name", "Workspace name (lowercase, alphanumeric, hyphens)").req());
  // Omitted, the directory is left to the command, which is why the help describes the place in
  // words and no default is set; it depends on the workspace name.
  create.arg(opt("path", "Directory for the workspace (default: .zorv/ws/<name>/)").typed(ValueType::Path));
  // Not split, even though it may hold several IDs: the same text can also be a glob, and the
  // command has to see it whole to tell the two apart.
  create.arg(opt("specs", "Assign matching specs (glob or comma-separated IDs)"));
  create.arg(opt("from", "Create from another workspace's state instead of main"));

  CommandDef list = command("list", "List all workspaces");
  list.arg(std_format());

  CommandDef status = command("status", "Show workspace status and details");
  // Optional, as the current workspace can stand in for it. delete below requires the name, so a
  // workspace is not removed by leaving it out.
  status.arg(pos("name", "Workspace name (default: current workspace)"));
  status.arg(std_format());

  // The variable is called del because delete is a C++ keyword. The rule about "main" is stated in
  // the help and not checked by this table.
  CommandDef del = command("delete", "Delete a workspace. Cannot delete \"main\"");
  del.arg(pos("name", "Name of the workspace to delete").req());
  del.arg(flag("keep_files", "Keep the parallel working directory files"));
  del.arg(flag("force", "Skip confirmation prompt"));
  // Kept apart from --force, which skips a question. Losing changes that no seal holds has to be
  // asked for by name.
  del.arg(flag("discard_unsealed",
               "Also remove a directory holding changes no seal records (they are lost)"));

  workspace.subcommand(std::move(create))
      .subcommand(std::move(list))
      .subcommand(std::move(status))
      .subcommand(std::move(del));
  return workspace;
}

// Builds the top level in help order. A command added here also needs an alternative in Commands
// and a branch in dispatch, or it would have nothing to run it.
CommandDef Commands::augment_subcommands(CommandDef root) {
  root.subcommand(init_command());
  root.subcommand(uninit_command());
  root.subcommand(uninstall_command());
  root.subcommand(install_command());
  root.subcommand(task_command());
  root.subcommand(plan_command());
  root.subcommand(state_command());
  root.subcommand(seal_command());
  root.subcommand(show_command());
  root.subcommand(log_command());
  root.subcommand(diff_command());
  root.subcommand(context_command());
  root.subcommand(summary_command());
  root.subcommand(status_command());
  root.subcommand(finish_command());
  root.subcommand(restore_command());
  root.subcommand(converge_command());
  root.subcommand(converge_all_command());
  root.subcommand(converge_workspaces_command());
  // The about text passed to command is empty because finish_group replaces it. The same pattern
  // is used for agent and workspace below.
  root.subcommand(finish_group(SpecCommands::add_subcommands(command("spec", "")), "Manage specs (requirements)"));
  root.subcommand(bridge_command());
  root.subcommand(push_pull_command("push", "Push local state to a remote"));
  root.subcommand(push_pull_command("pull", "Pull remote state into local"));
  root.subcommand(remote_command());
  root.subcommand(verify_command());
  root.subcommand(finish_group(AgentCommands::add_subcommands(command("agent", "")), "Manage agent identities"));
  root.subcommand(security_command());
  root.subcommand(gc_command());
  root.subcommand(resolve_command());
  root.subcommand(config_command());
  // Takes no arguments, so it needs no builder function.
  root.subcommand(command("mcp-serve", "Start the MCP (Model Context Protocol) server for native AI agent integration"));
  CommandDef mcp_install = command("mcp-install", "Write .mcp.json config so Claude Code discovers zorv's MCP tools");
  mcp_install.arg(flag("desktop", "Write to Claude Desktop config instead of project .mcp.json"));
  root.subcommand(std::move(mcp_install));
  root.subcommand(finish_group(WorkspaceCommands::add_subcommands(command("workspace", "")),
                               "Manage isolated parallel workspaces"));
  root.subcommand(watch_command());
  root.subcommand(doctor_command());
  return root;
}

const CommandDef& Cli::command_definition() {
  // Built on the first call and kept for the life of the program, so the parser and the help can
  // hold references into it. Initialization of a local static is thread-safe, and the table does
  // not change afterwards.
  static const CommandDef root = [] {
    CommandDef r = Commands::augment_subcommands(cli::command("zorv", ""));
    // The root behaves like a group: it needs a command and is marked to show help when there is
    // none. These settings come after the sub-commands because the root is passed through the
    // builder first.
    r.subcommand_required = true;
    r.help_on_empty = true;
    r.about = "zorv \xE2\x80\x94 version control for coding agents";
    r.version = std::string(kZorvVersion);
    return r;
  }();
  return root;
}

}  // namespace zorv
