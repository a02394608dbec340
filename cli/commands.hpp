/*
 * Models a command line as nested variants: parse_command_line yields either a Cli or what to
 * print and exit with, and the Cli holds a Commands whose variant contains the one command that
 * was typed. Commands with sub-commands hold a further group record with a variant of its own, so
 * handlers choose by type at each level, as with std::visit. The from_parse functions build these
 * records from a parse result and report a mismatch as a ConversionError. The definition functions
 * supply the command table that has to exist before parsing, and the table and records must be
 * changed together. Optional fields keep "not given" apart from a given value, while plain ones
 * have no such state.
 */
#pragma once
// The typed command records: one record per command line, filled from the
// parse by argument id (a field's name is the id of the argument that fills
// it). Every command's code reads its arguments from these fields only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/parser.hpp"

namespace zorv {

using OptText = std::optional<std::string>;
using TextList = std::vector<std::string>;
using OptList = std::optional<std::vector<std::string>>;

// A conversion failure: reachable only when the table and the records
// disagree; rendered like a usage error (status 2).
struct ConversionError {
  // The first three kinds concern an absent or unknown sub-command and an absent argument; the
  // last concerns an argument that is present but of the wrong type.
  enum class Kind : std::uint8_t {
    MissingSubcommand,
    InvalidSubcommand,
    MissingRequiredArgument,
    // A value of another type than the record's field: the table and the
    // records disagree.
    TypeMismatch,
  };
  // Has no initialiser, so code that builds an error must set it; an empty-braced ConversionError
  // would read as MissingSubcommand, the enumerator with value 0.
  Kind kind;
  std::string message;
};

// Holds either the finished record or the reason there is none, so a caller must test it before
// taking the value.
template <class T>
using Converted = std::expected<T, ConversionError>;

struct TaskCommands {
  struct List {
    static constexpr std::string_view kCommand = "list";
    std::string format;
  };
  // A variant even with a single alternative, so this group is visited in the same way as the
  // larger ones and can gain a sub-command without changing shape.
  std::variant<List> value;

  static Converted<TaskCommands> from_parse(cli::ParseResult& task);
};

// Fields differ between sub-commands even where the names match: an id is optional for Add and
// Done but plain for the others that have one, so handlers cannot treat all ids alike.
struct SpecCommands {
  struct Add {
    // The word as typed after the group's name. It is static, so it belongs to the type and can be
    // read without a record, and it takes no space in one.
    static constexpr std::string_view kCommand = "add";
    OptText summary;
    OptText id;
    OptText title;
    std::string description;
    // Being an optional list, it has three states: not given, given but empty, and given with
    // entries.
    OptList acceptance_criteria;
    OptList design_notes;
    OptList tech_stack;
    OptText agent;
  };
  struct Status {
    static constexpr std::string_view kCommand = "status";
    OptText state;
    std::string format;
  };
  struct Cancel {
    static constexpr std::string_view kCommand = "cancel";
    std::string id;
  };
  struct Done {
    static constexpr std::string_view kCommand = "done";
    // Optional here, unlike the id of Complete, so the handler must deal with a missing one.
    OptText id;
    OptText summary;
    OptText agent;
  };
  struct Complete {
    static constexpr std::string_view kCommand = "complete";
    std::string id;
  };
  struct Show {
    static constexpr std::string_view kCommand = "show";
    std::string id;
  };
  struct Update {
    static constexpr std::string_view kCommand = "update";
    std::string id;
    // In an update, an empty optional tells the handler that the field was not mentioned, which is
    // different from a request to set it to an empty text or list.
    OptText status;
    OptList depends_on;
    OptList file_scope;
    OptList acceptance_criteria;
    OptList design_notes;
    OptList tech_stack;
    std::string format;
  };
  struct Reopen {
    static constexpr std::string_view kCommand = "reopen";
    std::string id;
  };
  struct Claim {
    static constexpr std::string_view kCommand = "claim";
    std::string id;
    OptText agent;
  };
  struct Assign {
    static constexpr std::string_view kCommand = "assign";
    std::string id;
    std::string workspace;
  };
  struct Unassign {
    static constexpr std::string_view kCommand = "unassign";
    std::string id;
  };
  // Holds exactly one sub-command at a time. A default-constructed group holds Add, the first
  // alternative, so the held type means something only after a successful conversion.
  std::variant<Add, Status, Cancel, Done, Complete, Show, Update, Reopen, Claim, Assign, Unassign> value;

  // Takes the definition by value and returns the extended one, so the caller must use the result;
  // a definition passed as a copy stays as it was.
  static cli::CommandDef add_subcommands(cli::CommandDef spec);
  // The parse result is passed by non-const reference, so callers should not count on it being
  // unchanged afterwards.
  static Converted<SpecCommands> from_parse(cli::ParseResult& group);
};

struct AgentCommands {
  struct Register {
    static constexpr std::string_view kCommand = "register";
    std::string name;
    // Kept as text, so this record by itself does not restrict the level to a fixed set of values.
    std::string trust_level;
    OptList scope;
    std::string registered_by;
    std::string format;
  };
  struct List {
    static constexpr std::string_view kCommand = "list";
    std::string format;
  };
  struct Show {
    static constexpr std::string_view kCommand = "show";
    std::string name;
    std::string format;
  };
  struct Revoke {
    static constexpr std::string_view kCommand = "revoke";
    std::string name;
    std::string reason;
    // Optional, so a revocation without a timestamp can be told from one that names a moment.
    OptText compromise_timestamp;
  };
  struct Suspend {
    static constexpr std::string_view kCommand = "suspend";
    std::string name;
  };
  struct Reactivate {
    static constexpr std::string_view kCommand = "reactivate";
    std::string name;
  };
  // Carries the possible operations side by side. The type does not stop several from being set
  // together, so which one applies is not settled by the record.
  struct Scope {
    static constexpr std::string_view kCommand = "scope";
    std::string name;
    OptText add;
    OptText remove;
    // Flags start as false so that a record has defined values before it is filled; strings, lists
    // and optionals start empty by themselves and need no initialiser.
    bool list = false;
    OptList set;
  };
  std::variant<Register, List, Show, Revoke, Suspend, Reactivate, Scope> value;

  static cli::CommandDef add_subcommands(cli::CommandDef agent);
  static Converted<AgentCommands> from_parse(cli::ParseResult& group);
};

// Consumed by run_workspace_command, which passes each alternative to its own handler.
struct WorkspaceCommands {
  struct Create {
    static constexpr std::string_view kCommand = "create";
    std::string name;
    std::optional<std::filesystem::path> path;
    // Either a comma-separated list of ids or, when it contains a '*', a pattern matched against
    // the ids of all specs. When absent, no assignment is attempted and no warning about it is
    // printed.
    OptText specs;
    OptText from;
  };
  struct List {
    static constexpr std::string_view kCommand = "list";
    std::string format;
  };
  struct Status {
    static constexpr std::string_view kCommand = "status";
    // When absent, the handler falls back to the workspace the repository was opened in.
    OptText name;
    std::string format;
  };
  struct Delete {
    static constexpr std::string_view kCommand = "delete";
    std::string name;
    // The three flags are independent: this one spares the working directory, force skips only the
    // confirmation, and discard_unsealed accepts the loss of changes that no seal records. Force
    // therefore does not imply discarding.
    bool keep_files = false;
    bool force = false;
    bool discard_unsealed = false;
  };
  std::variant<Create, List, Status, Delete> value;

  static cli::CommandDef add_subcommands(cli::CommandDef workspace);
  static Converted<WorkspaceCommands> from_parse(cli::ParseResult& group);
};

struct GcCommands {
  struct Run {
    static constexpr std::string_view kCommand = "run";
    bool dry_run = false;
    // Separate from dry_run, so the record can carry both at once and the handler has to decide
    // what the pair means.
    bool yes = false;
    std::string format;
  };
  struct Status {
    static constexpr std::string_view kCommand = "status";
    std::string format;
  };
  struct Storage {
    static constexpr std::string_view kCommand = "storage";
    std::string format;
  };
  struct Log {
    static constexpr std::string_view kCommand = "log";
    // The zero only gives the field a defined start. Since the type is not optional, the handler
    // cannot tell a typed 0 from an unfilled field, unlike the limit of the top-level Log.
    std::size_t limit = 0;
    std::string format;
  };
  std::variant<Run, Status, Storage, Log> value;

  static Converted<GcCommands> from_parse(cli::ParseResult& group);
};

struct BridgeCommands {
  struct Import {
    static constexpr std::string_view kCommand = "import";
    // Plain text, so the handler sees a value here and has no "not given" state to test for.
    std::string git_ref;
    std::string agent;
    std::string format;
  };
  struct Export {
    static constexpr std::string_view kCommand = "export";
    std::string branch;
    bool pr_body = false;
    std::string format;
  };
  struct Status {
    static constexpr std::string_view kCommand = "status";
    std::string format;
  };
  std::variant<Import, Export, Status> value;

  static Converted<BridgeCommands> from_parse(cli::ParseResult& group);
};

struct ConfigCommands {
  struct Set {
    static constexpr std::string_view kCommand = "set";
    std::string key;
    // The setting's new value, always text at this level whatever the key; not to be confused with
    // the group's variant of the same name below.
    std::string value;
    std::string format;
  };
  struct Get {
    static constexpr std::string_view kCommand = "get";
    std::string key;
    std::string format;
  };
  struct List {
    static constexpr std::string_view kCommand = "list";
    std::string format;
  };
  struct Unset {
    static constexpr std::string_view kCommand = "unset";
    std::string key;
    std::string format;
  };
  std::variant<Set, Get, List, Unset> value;

  static Converted<ConfigCommands> from_parse(cli::ParseResult& group);
};

struct RemoteCommands {
  struct Init {
    static constexpr std::string_view kCommand = "init";
    // A filesystem path, while the path of Add stays a string exactly as the record received it.
    std::filesystem::path path;
  };
  struct Add {
    static constexpr std::string_view kCommand = "add";
    std::string name;
    std::string path;
  };
  struct Remove {
    static constexpr std::string_view kCommand = "remove";
    std::string name;
  };
  // Has no arguments, so the type held by the variant is all the information there is.
  struct List {
    static constexpr std::string_view kCommand = "list";
  };
  struct Status {
    static constexpr std::string_view kCommand = "status";
    std::string remote;
    std::string format;
  };
  std::variant<Init, Add, Remove, List, Status> value;

  static Converted<RemoteCommands> from_parse(cli::ParseResult& group);
};

struct SecurityCommands {
  struct Events {
    static constexpr std::string_view kCommand = "events";
    OptText severity;
    OptText event_type;
    // Optional, so leaving the limit out is distinct from asking for 0 events.
    std::optional<std::size_t> limit;
    std::string format;
  };
  std::variant<Events> value;

  static Converted<SecurityCommands> from_parse(cli::ParseResult& group);
};

// The 35 top-level commands, alternatives in command-line order (the
// variant index is the command's tag).
struct Commands {
  // Part of these fields reappear in Install: format, profile, spec, title and description. The
  // two are separate types, so a change to one does not reach the other.
  struct Init {
    static constexpr std::string_view kCommand = "init";
    std::string format;
    std::string profile;
    OptText spec;
    OptText title;
    OptText description;
    bool yes = false;
    bool bare = false;
    bool no_git = false;
    bool no_claude = false;
    bool no_codex = false;
    bool no_generic = false;
    OptList frameworks;
    OptText output_fmt;
    OptText name;
    bool reconfigure = false;
  };
  // Has the same fields as Uninstall but is a type of its own, so a visitor can tell which of the
  // two words was typed.
  struct Uninit {
    static constexpr std::string_view kCommand = "uninit";
    bool force = false;
    bool keep_zorvignore = false;
    std::string format;
  };
  struct Uninstall {
    static constexpr std::string_view kCommand = "uninstall";
    bool force = false;
    bool keep_zorvignore = false;
    std::string format;
  };
  struct Install {
    static constexpr std::string_view kCommand = "install";
    std::string format;
    std::string profile;
    OptText spec;
    OptText title;
    OptText description;
  };
  struct Task {
    static constexpr std::string_view kCommand = "task";
    OptText title;
    OptText id;
    std::string format;
    // Unlike the other groups, which hold their record directly, this one may be empty: `task` can
    // be used with its own title and id and no sub-command. Test it before visiting.
    std::optional<TaskCommands> command;
  };
  struct Plan {
    static constexpr std::string_view kCommand = "plan";
    // A plain list, so no tasks given and an empty list look the same to the handler.
    TextList tasks;
    OptText file;
    std::string format;
  };
  struct State {
    static constexpr std::string_view kCommand = "state";
    // Optional here, while many other commands have a plain format: the handler can see that none
    // was typed and choose for itself.
    OptText format;
  };
  struct Seal {
    static constexpr std::string_view kCommand = "seal";
    std::string summary;
    OptText agent;
    OptText spec;
    std::string status;
    OptList paths;
    // Optional counts keep "not reported" apart from a reported 0, so a seal with no test
    // information differs from one with 0 tests passed.
    std::optional<std::uint32_t> tests_passed;
    std::optional<std::uint32_t> tests_failed;
    bool linted = false;
    bool allow_empty = false;
    OptText expected_head;
    bool enforce_scope = false;
  };
  struct Show {
    static constexpr std::string_view kCommand = "show";
    std::string seal_id;
    bool diff = false;
    OptText format;
  };
  struct Log {
    static constexpr std::string_view kCommand = "log";
    OptText format;
    std::optional<std::size_t> limit;
    OptText spec;
    bool all = false;
  };
  struct Diff {
    static constexpr std::string_view kCommand = "diff";
    OptText from;
    OptText to;
    OptText format;
    OptText spec;
    OptText agent;
    bool completed = false;
    bool all = false;
    OptText file;
    bool stat = false;
    bool name_only = false;
    bool cached = false;
  };
  // Inside Commands this name hides the cli::Context that handlers take as their first parameter;
  // code that needs both has to qualify them.
  struct Context {
    static constexpr std::string_view kCommand = "context";
    OptText spec;
    OptText for_agent;
    std::size_t seal_limit = 0;
    OptText status;
    OptText agent;
    OptText format;
  };
  struct Summary {
    static constexpr std::string_view kCommand = "summary";
    OptText format;
  };
  struct Status {
    // The same word also names sub-commands of several groups, so the word alone does not identify
    // a command; the whole path or the record's type does.
    static constexpr std::string_view kCommand = "status";
    bool completed = false;
    bool active = false;
    OptText agent;
    OptText spec;
    bool watch = false;
    std::uint64_t interval = 0;
    OptText format;
  };
  struct Finish {
    static constexpr std::string_view kCommand = "finish";
    bool full = false;
    bool dry_run = false;
    bool yes = false;
    std::string strategy;
    bool propose = false;
    bool proposals = false;
    OptText accept;
    OptText reject;
    bool auto_ = false;  // `auto` is a keyword; the argument id is "auto"
    // Two flags instead of one optional bool: both false means neither was typed, which the
    // handler can tell from an explicit choice.
    bool cleanup = false;
    bool no_cleanup = false;
  };
  struct Restore {
    static constexpr std::string_view kCommand = "restore";
    std::string seal_id;
    bool force = false;
    OptText format;
  };
  struct Converge {
    static constexpr std::string_view kCommand = "converge";
    std::string left_spec;
    std::string right_spec;
    OptText format;
    bool apply = false;
  };
  struct ConvergeAll {
    // The typed word has a hyphen that the type's name lacks, so the word must be read from here
    // and not derived from the type.
    static constexpr std::string_view kCommand = "converge-all";
    OptText format;
    bool apply = false;
    bool dry_run = false;
    // Optional here but plain in ConvergeWorkspaces, so only this command's handler can notice
    // that no strategy was given.
    OptText strategy;
    bool auto_resolve = false;
  };
  struct ConvergeWorkspaces {
    static constexpr std::string_view kCommand = "converge-workspaces";
    TextList workspaces;
    OptText format;
    std::string strategy;
    bool dry_run = false;
  };
  struct Spec {
    static constexpr std::string_view kCommand = "spec";
    SpecCommands command;
  };
  struct Bridge {
    static constexpr std::string_view kCommand = "bridge";
    BridgeCommands command;
  };
  struct Push {
    static constexpr std::string_view kCommand = "push";
    std::string remote;
    std::string format;
  };
  struct Pull {
    static constexpr std::string_view kCommand = "pull";
    std::string remote;
    std::string format;
  };
  struct Remote {
    static constexpr std::string_view kCommand = "remote";
    RemoteCommands command;
  };
  struct Verify {
    static constexpr std::string_view kCommand = "verify";
    bool chain = false;
    bool all_chains = false;
    OptText seal;
    OptText format;
  };
  struct Agent {
    static constexpr std::string_view kCommand = "agent";
    AgentCommands command;
  };
  struct Security {
    static constexpr std::string_view kCommand = "security";
    SecurityCommands command;
  };
  struct Gc {
    static constexpr std::string_view kCommand = "gc";
    GcCommands command;
  };
  struct Resolve {
    static constexpr std::string_view kCommand = "resolve";
    OptText file;
    OptText accept;
    bool all = false;
    std::string format;
  };
  struct Config {
    static constexpr std::string_view kCommand = "config";
    ConfigCommands command;
  };
  struct McpServe {
    static constexpr std::string_view kCommand = "mcp-serve";
  };
  struct McpInstall {
    static constexpr std::string_view kCommand = "mcp-install";
    bool desktop = false;
  };
  struct Workspace {
    static constexpr std::string_view kCommand = "workspace";
    WorkspaceCommands command;
  };
  struct Watch {
    static constexpr std::string_view kCommand = "watch";
    // Optional, unlike the interval of Status, so an omitted interval can be told from any typed
    // number.
    std::optional<std::uint64_t> interval;
    bool no_auto_converge = false;
    bool daemon = false;
    bool stop = false;
    // Named apart from the top-level Status command; like the other flags here it can be set
    // together with stop or daemon as far as the type is concerned.
    bool watch_status = false;
    // Hidden: set only on the command line the watch daemon re-starts
    // itself with, naming the log its output goes to.
    OptText log_file;
  };
  struct Doctor {
    static constexpr std::string_view kCommand = "doctor";
    // A flag instead of the format text used by many other commands.
    bool json = false;
    bool fix = false;
  };

  // Inserting or moving an alternative changes the tag of every one after it: Init is 0, Workspace
  // is 32 and Doctor is 34. A default-constructed Commands holds Init.
  std::variant<Init, Uninit, Uninstall, Install, Task, Plan, State, Seal, Show, Log, Diff, Context, Summary,
               Status, Finish, Restore, Converge, ConvergeAll, ConvergeWorkspaces, Spec, Bridge, Push, Pull,
               Remote, Verify, Agent, Security, Gc, Resolve, Config, McpServe, McpInstall, Workspace, Watch,
               Doctor>
      value;

  // Returns the position of the held alternative, so a Commands holding Task gives 4.
  std::size_t tag() const { return value.index(); }

  // Appends the 35 top-level commands, with their sub-commands, to the root.
  static cli::CommandDef augment_subcommands(cli::CommandDef root);
  // A failure comes back as a ConversionError in place of the record, so no partly filled Commands
  // reaches the caller.
  static Converted<Commands> from_parse(cli::ParseResult& root);
};

// The whole parsed command line.
struct Cli {
  // Since this starts out as Init, a default-made Cli looks like a real command; use one only
  // after a conversion has succeeded.
  Commands command;

  // The finished root definition: root settings, about, version and every
  // command. Built once per process, before parsing.
  static const cli::CommandDef& command_definition();
  static Converted<Cli> from_parse(cli::ParseResult& root);
};

// The command path of a record as typed, without the program name
// ("seal", "spec add", "task list").
std::string command_path(const Commands& commands);

namespace cli {

// Parses a whole argument vector (argv[0] the program name) into the typed
// record, or into what to print and the status to end with; help states
// live defaults through `live`.
std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& argv,
                                                const LiveDefaultText& live = {});

}  // namespace cli

}  // namespace zorv
