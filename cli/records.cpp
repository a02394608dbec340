// Conversion of a parse into the typed records. Each field is taken by the
// id of the argument that fills it; a value of the wrong type means the
// table and the records disagree, a program defect reported as its own
// error kind instead of a guess.

#include <string>

#include "cli/commands.hpp"

namespace zorv {

using cli::ParsedValue;
using cli::ParseResult;
using cli::ValueType;

namespace {

// Thrown inside a conversion and turned into its error result right there.
struct ConversionFailure {
  ConversionError error;
};

// Names a value type for the text of a mismatch. The return after the switch covers a value
// outside the enumerators; without a default label the compiler can still warn about an enumerator
// that has no case.
std::string_view type_name(ValueType t) {
  switch (t) {
    case ValueType::Text: return "text";
    case ValueType::Path: return "path";
    case ValueType::U32: return "u32";
    case ValueType::U64: return "u64";
    case ValueType::Usize: return "usize";
    case ValueType::Flag: return "bool";
  }
  return "unknown";
}

// Ends the conversion when a value's type tag differs from the one the record asks for. Reading
// "limit" as Usize where the table declared Text gives "Could not downcast to text, need to
// downcast to usize": first the type found, then the type wanted.
[[noreturn]] void mismatch(std::string_view id, ValueType want, ValueType got) {
  throw ConversionFailure{{ConversionError::Kind::TypeMismatch,
                           "Mismatch between definition and access of `" + std::string(id) +
                               "`. Could not downcast to " + std::string(type_name(got)) +
                               ", need to downcast to " + std::string(type_name(want))}};
}

// Reads one level of the parse by argument id and empties it on the way, since every getter goes
// through take. The opt_ getters return nothing for an absent value, while text, path, flag,
// number and the getters built on number throw for it. The throwing ones may therefore only run
// inside convert, which turns the exception into an error result.
class Taker {
 public:
  explicit Taker(ParseResult& r) : r_(r) {}

  // An absent id and an entry without values both give nothing. Only the first value is used, so
  // an argument that can occur several times belongs to list or opt_list.
  std::optional<std::string> opt_text(std::string_view id) {
    auto v = take(id, ValueType::Text);
    if (v.empty()) return std::nullopt;
    return std::move(v.front().text);
  }
  // For arguments that have a value in every valid parse, because they are required or have a
  // default. The parser has applied defaults by now, so nothing found here means the table does
  // not guarantee the value the record needs.
  std::string text(std::string_view id) {
    auto v = opt_text(id);
    if (!v) missing(id);
    return std::move(*v);
  }
  std::optional<std::filesystem::path> opt_path(std::string_view id) {
    auto v = take(id, ValueType::Path);
    if (v.empty()) return std::nullopt;
    return std::move(v.front().path);
  }
  std::filesystem::path path(std::string_view id) {
    auto v = opt_path(id);
    if (!v) missing(id);
    return std::move(*v);
  }
  // The parser stores a flag that was not given as false. A missing entry therefore does not mean
  // "off" but an id the command does not declare, and it fails instead of passing as false.
  bool flag(std::string_view id) {
    auto v = take(id, ValueType::Flag);
    if (v.empty()) missing(id);
    return v.front().flag;
  }
  // U32, U64 and Usize values share the 64-bit `number` member, so the expected type is passed
  // along and checked against the tag. The callers narrow the result afterwards.
  std::optional<std::uint64_t> opt_number(std::string_view id, ValueType t) {
    auto v = take(id, t);
    if (v.empty()) return std::nullopt;
    return v.front().number;
  }
  std::uint64_t number(std::string_view id, ValueType t) {
    auto v = opt_number(id, t);
    if (!v) missing(id);
    return *v;
  }
  // The cast relies on a value tagged U32 already fitting 32 bits. It does no check of its own and
  // would wrap a larger number: 4294967296 would become 0.
  std::optional<std::uint32_t> opt_u32(std::string_view id) {
    auto v = opt_number(id, ValueType::U32);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
  }
  std::optional<std::size_t> opt_size(std::string_view id) {
    auto v = opt_number(id, ValueType::Usize);
    if (!v) return std::nullopt;
    return static_cast<std::size_t>(*v);
  }
  std::size_t size(std::string_view id) { return static_cast<std::size_t>(number(id, ValueType::Usize)); }
  std::uint64_t u64(std::string_view id) { return number(id, ValueType::U64); }
  std::optional<std::uint64_t> opt_u64(std::string_view id) { return opt_number(id, ValueType::U64); }

  // Looks the id up before taking it, because take returns the same empty list for an absent entry
  // and for one without values. An absent id gives nothing, an entry without values an empty list,
  // and the values "a" and "b" a list of two in that order.
  OptList opt_list(std::string_view id) {
    auto it = r_.values.find(std::string(id));
    if (it == r_.values.end()) return std::nullopt;
    return list(id);
  }
  // Does not tell an absent argument from an empty one: both give an empty list, and neither is an
  // error. Use opt_list where the record has to know the difference.
  TextList list(std::string_view id) {
    TextList out;
    for (auto& v : take(id, ValueType::Text)) out.push_back(std::move(v.text));
    return out;
  }

  // The matched sub-command's name and its parse; fails the conversion the
  // same way for every group.
  ParseResult& sub() {
    // The returned reference points into the parse tree and not into this Taker, so it stays valid
    // after a temporary Taker is gone, as long as the tree itself lives.
    if (!r_.subcommand) {
      throw ConversionFailure{{ConversionError::Kind::MissingSubcommand,
                               "a subcommand is required but one was not provided"}};
    }
    return *r_.subcommand;
  }

  // The last statement of each group conversion, reached when no record name matched. Being
  // noreturn, it lets those lambdas end without a return value.
  [[noreturn]] static void invalid(const ParseResult& sub) {
    throw ConversionFailure{
        {ConversionError::Kind::InvalidSubcommand, "the subcommand '" + sub.name + "' wasn't recognized"}};
  }

  // The parser keeps the words of an undeclared sub-command under the empty
  // id; the grammar declares none, but a record must never be chosen then.
  static bool is(const ParseResult& sub, std::string_view name) {
    return sub.name == name && sub.values.find("") == sub.values.end();
  }

 private:
  // Moves the values of one id out of the parse and erases the entry, so an id can be read only
  // once: a second read finds nothing, which the required getters report as missing. An id that
  // was not there gives the same empty list. One value of another type fails the conversion, so
  // the getters can read the member belonging to `want` without a check.
  std::vector<ParsedValue> take(std::string_view id, ValueType want) {
    auto it = r_.values.find(std::string(id));
    if (it == r_.values.end()) return {};
    std::vector<ParsedValue> v = std::move(it->second);
    r_.values.erase(it);
    for (const auto& one : v) {
      if (one.type != want) mismatch(id, want, one.type);
    }
    return v;
  }

  // Names the argument by its id, not by the spelling on the command line, because the id is all
  // that a getter knows.
  [[noreturn]] static void missing(std::string_view id) {
    throw ConversionFailure{{ConversionError::Kind::MissingRequiredArgument,
                             "the following required argument was not provided: " + std::string(id)}};
  }

  // Held by reference, so that what is taken disappears from the caller's parse. That parse has to
  // outlive the Taker.
  ParseResult& r_;
};

// The border between the two ways of reporting errors: inside `fn` a failure is thrown from any
// depth of getters, outside it is an ordinary error result. Only ConversionFailure is caught, so
// something like std::bad_alloc passes through. Catching by non-const reference allows the error
// to be moved out.
template <class Record, class Fn>
Converted<Record> convert(Fn&& fn) {
  try {
    return fn();
  } catch (ConversionFailure& f) {
    return std::unexpected(std::move(f.error));
  }
}

// The reverse of convert, for a group nested in another conversion. It throws the inner error
// again, so the outer convert returns it with its kind and message unchanged. Call it only inside
// a function run by convert, or the exception escapes.
template <class Record>
Record unwrap(Converted<Record> r) {
  if (!r) throw ConversionFailure{std::move(r.error())};
  return std::move(*r);
}

}  // namespace

// Converts the sub-command below `task`, and fails when there is none. The caller in
// CommandFamilies::work therefore checks for a sub-command first, since this group can also be
// used without one.
Converted<TaskCommands> TaskCommands::from_parse(ParseResult& task) {
  return convert<TaskCommands>([&]() -> TaskCommands {
    ParseResult& s = Taker(task).sub();
    Taker t(s);
    if (Taker::is(s, List::kCommand)) return {List{t.text("format")}};
    Taker::invalid(s);
  });
}

// Like the other groups, it steps down to the matched sub-command, compares its name with each
// record's kCommand and fills the first that matches. The lambda spells out its return type
// because a braced return gives the compiler nothing to deduce from. A new sub-command needs its
// branch above the final invalid call, otherwise it is rejected as not recognized.
Converted<SpecCommands> SpecCommands::from_parse(ParseResult& group) {
  return convert<SpecCommands>([&]() -> SpecCommands {
    ParseResult& s = Taker(group).sub();
    Taker t(s);
    if (Taker::is(s, Add::kCommand)) {
      Add a;
      a.summary = t.opt_text("summary");
      a.id = t.opt_text("id");
      a.title = t.opt_text("title");
      a.description = t.text("description");
      // These lists stay nothing when not given, so the record keeps "not given" apart from "given
      // without values".
      a.acceptance_criteria = t.opt_list("acceptance_criteria");
      a.design_notes = t.opt_list("design_notes");
      a.tech_stack = t.opt_list("tech_stack");
      a.agent = t.opt_text("agent");
      return {std::move(a)};
    }
    if (Taker::is(s, Status::kCommand)) {
      Status st;
      st.state = t.opt_text("state");
      st.format = t.text("format");
      return {std::move(st)};
    }
    if (Taker::is(s, Cancel::kCommand)) return {Cancel{t.text("id")}};
    if (Taker::is(s, Done::kCommand)) {
      Done d;
      d.id = t.opt_text("id");
      d.summary = t.opt_text("summary");
      d.agent = t.opt_text("agent");
      return {std::move(d)};
    }
    if (Taker::is(s, Complete::kCommand)) return {Complete{t.text("id")}};
    if (Taker::is(s, Show::kCommand)) return {Show{t.text("id")}};
    if (Taker::is(s, Update::kCommand)) {
      Update u;
      // Only the id and the format must have a value. Everything else may stay absent, which lets
      // the command see which fields the user named in this update.
      u.id = t.text("id");
      u.status = t.opt_text("status");
      u.depends_on = t.opt_list("depends_on");
      u.file_scope = t.opt_list("file_scope");
      u.acceptance_criteria = t.opt_list("acceptance_criteria");
      u.design_notes = t.opt_list("design_notes");
      u.tech_stack = t.opt_list("tech_stack");
      u.format = t.text("format");
      return {std::move(u)};
    }
    if (Taker::is(s, Reopen::kCommand)) return {Reopen{t.text("id")}};
    if (Taker::is(s, Claim::kCommand)) {
      Claim c;
      c.id = t.text("id");
      c.agent = t.opt_text("agent");
      return {std::move(c)};
    }
    if (Taker::is(s, Assign::kCommand)) {
      Assign a;
      a.id = t.text("id");
      a.workspace = t.text("workspace");
      return {std::move(a)};
    }
    if (Taker::is(s, Unassign::kCommand)) return {Unassign{t.text("id")}};
    Taker::invalid(s);
  });
}

// Converts the sub-commands that manage agents. The record names such as List, Show and Scope are
// looked up inside AgentCommands first, so they do not clash with the records of the same name in
// other groups.
Converted<AgentCommands> AgentCommands::from_parse(ParseResult& group) {
  return convert<AgentCommands>([&]() -> AgentCommands {
    ParseResult& s = Taker(group).sub();
    Taker t(s);
    if (Taker::is(s, Register::kCommand)) {
      Register r;
      r.name = t.text("name");
      r.trust_level = t.text("trust_level");
      r.scope = t.opt_list("scope");
      r.registered_by = t.text("registered_by");
      r.format = t.text("format");
      return {std::move(r)};
    }
    if (Taker::is(s, List::kCommand)) return {List{t.text("format")}};
    if (Taker::is(s, Show::kCommand)) {
      Show sh;
      sh.name = t.text("name");
      sh.format = t.text("format");
      return {std::move(sh)};
    }
    if (Taker::is(s, Revoke::kCommand)) {
      Revoke r;
      r.name = t.text("name");
      r.reason = t.text("reason");
      r.compromise_timestamp = t.opt_text("compromise_timestamp");
      return {std::move(r)};
    }
    if (Taker::is(s, Suspend::kCommand)) return {Suspend{t.text("name")}};
    if (Taker::is(s, Reactivate::kCommand)) return {Reactivate{t.text("name")}};
    if (Taker::is(s, Scope::kCommand)) {
      Scope sc;
      sc.name = t.text("name");
      // The record takes over add, remove, list and set side by side without checking how they
      // combine. A rule between them has to be enforced elsewhere, by the argument table or by the
      // command.
      sc.add = t.opt_text("add");
      sc.remove = t.opt_text("remove");
      sc.list = t.flag("list");
      sc.set = t.opt_list("set");
      return {std::move(sc)};
    }
    Taker::invalid(s);
  });
}

Converted<WorkspaceCommands> WorkspaceCommands::from_parse(ParseResult& group) {
  return convert<WorkspaceCommands>([&]() -> WorkspaceCommands {
    ParseResult& s = Taker(group).sub();
    Taker t(s);
    if (Taker::is(s, Create::kCommand)) {
      Create c;
      c.name = t.text("name");
      // Read as a Path value, so the table has to declare it with that type; a Text declaration
      // would end in a mismatch. Without it the record holds no path.
      c.path = t.opt_path("path");
      c.specs = t.opt_text("specs");
      c.from = t.opt_text("from");
      return {std::move(c)};
    }
    if (Taker::is(s, List::kCommand)) return {List{t.text("format")}};
    if (Taker::is(s, Status::kCommand)) {
      Status st;
      st.name = t.opt_text("name");
      st.format = t.text("format");
      return {std::move(st)};
    }
    if (Taker::is(s, Delete::kCommand)) {
      Delete d;
      d.name = t.text("name");
      // The three switches are copied one by one and none implies another here, so `force` does
      // not set `discard_unsealed`.
      d.keep_files = t.flag("keep_files");
      d.force = t.flag("force");
      d.discard_unsealed = t.flag("discard_unsealed");
      return {std::move(d)};
    }
    Taker::invalid(s);
  });
}

Converted<GcCommands> GcCommands::from_parse(ParseResult& group) {
  return convert<GcCommands>([&]() -> GcCommands {
    ParseResult& s = Taker(group).sub();
    Taker t(s);
    if (Taker::is(s, Run::kCommand)) {
      Run r;
      r.dry_run = t.flag("dry_run");
      r.yes = t.flag("yes");
      r.format = t.text("format");
      return {std::move(r)};
    }
    if (Taker::is(s, Status::kCommand)) return {Status{t.text("format")}};
    if (Taker::is(s, Storage::kCommand)) return {Storage{t.text("format")}};
    if (Taker::is(s, Log::kCommand)) {
      Log l;
      // Needs a value from the user or from a default and fails without one, unlike the limit of
      // Commands::Log and of the security events, which may be absent.
      l.limit = t.size("limit");
      l.format = t.text("format");
      return {std::move(l)};
    }
    Taker::invalid(s);
  });
}

Converted<BridgeCommands> BridgeCommands::from_parse(ParseResult& group) {
  return convert<BridgeCommands>([&]() -> BridgeCommands {
    ParseResult& s = Taker(group).sub();
    Taker t(s);
    if (Taker::is(s, Import::kCommand)) {
      Import i;
      i.git_ref = t.text("git_ref");
      i.agent = t.text("agent");
      i.format = t.text("format");
      return {std::move(i)};
    }
    if (Taker::is(s, Export::kCommand)) {
      Export e;
      e.branch = t.text("branch");
      e.pr_body = t.flag("pr_body");
      e.format = t.text("format");
      return {std::move(e)};
    }
    if (Taker::is(s, Status::kCommand)) return {Status{t.text("format")}};
    Taker::invalid(s);
  });
}

Converted<ConfigCommands> ConfigCommands::from_parse(ParseResult& group) {
  return convert<ConfigCommands>([&]() -> ConfigCommands {
    ParseResult& s = Taker(group).sub();
    Taker t(s);
    if (Taker::is(s, Set::kCommand)) {
      Set st;
      st.key = t.text("key");
      st.value = t.text("value");
      st.format = t.text("format");
      return {std::move(st)};
    }
    if (Taker::is(s, Get::kCommand)) {
      Get g;
      g.key = t.text("key");
      g.format = t.text("format");
      return {std::move(g)};
    }
    if (Taker::is(s, List::kCommand)) return {List{t.text("format")}};
    if (Taker::is(s, Unset::kCommand)) {
      Unset u;
      u.key = t.text("key");
      u.format = t.text("format");
      return {std::move(u)};
    }
    Taker::invalid(s);
  });
}

Converted<RemoteCommands> RemoteCommands::from_parse(ParseResult& group) {
  return convert<RemoteCommands>([&]() -> RemoteCommands {
    ParseResult& s = Taker(group).sub();
    Taker t(s);
    // The path is taken as a Path here but as Text for Add below. Both use the id "path", but on
    // different sub-commands, and each getter has to agree with the type its own sub-command
    // declares.
    if (Taker::is(s, Init::kCommand)) return {Init{t.path("path")}};
    if (Taker::is(s, Add::kCommand)) {
      Add a;
      a.name = t.text("name");
      a.path = t.text("path");
      return {std::move(a)};
    }
    if (Taker::is(s, Remove::kCommand)) return {Remove{t.text("name")}};
    // This sub-command has no values to take, so the matching name alone is enough.
    if (Taker::is(s, List::kCommand)) return {List{}};
    if (Taker::is(s, Status::kCommand)) {
      Status st;
      st.remote = t.text("remote");
      st.format = t.text("format");
      return {std::move(st)};
    }
    Taker::invalid(s);
  });
}

Converted<SecurityCommands> SecurityCommands::from_parse(ParseResult& group) {
  return convert<SecurityCommands>([&]() -> SecurityCommands {
    ParseResult& s = Taker(group).sub();
    Taker t(s);
    if (Taker::is(s, Events::kCommand)) {
      Events e;
      e.severity = t.opt_text("severity");
      e.event_type = t.opt_text("event_type");
      // Stays nothing when no limit was given, so the command can tell that from a limit of 0.
      e.limit = t.opt_size("limit");
      e.format = t.text("format");
      return {std::move(e)};
    }
    Taker::invalid(s);
  });
}

namespace {

// Derives from Commands only so that the records' names read as they do in
// Commands itself; each family answers nothing for a command not its own.
struct CommandFamilies : Commands {
  static std::optional<Commands> setup(ParseResult& s, Taker& t);
  static std::optional<Commands> work(ParseResult& s, Taker& t);
  static std::optional<Commands> convergence(ParseResult& s, Taker& t);
  static std::optional<Commands> service(ParseResult& s, Taker& t);
};

// Setting zorv up in a project and taking it out again.
std::optional<Commands> CommandFamilies::setup(ParseResult& s, Taker& t) {
  // Shortens the name test for this sub-command. A branch takes values only after its name has
  // matched, so a family that returns nothing has left the parse untouched for the next one.
  const auto is = [&](std::string_view name) { return Taker::is(s, name); };
  if (is(Init::kCommand)) {
    Init c;
    c.format = t.text("format");
    c.profile = t.text("profile");
    c.spec = t.opt_text("spec");
    c.title = t.opt_text("title");
    c.description = t.opt_text("description");
    c.yes = t.flag("yes");
    c.bare = t.flag("bare");
    c.no_git = t.flag("no_git");
    c.no_claude = t.flag("no_claude");
    c.no_codex = t.flag("no_codex");
    c.no_generic = t.flag("no_generic");
    c.frameworks = t.opt_list("frameworks");
    c.output_fmt = t.opt_text("output_fmt");
    c.name = t.opt_text("name");
    c.reconfigure = t.flag("reconfigure");
    return Commands{std::move(c)};
  }
  if (is(Uninit::kCommand) || is(Uninstall::kCommand)) {
    // Both commands have the same three arguments, so they are taken once and kept in locals
    // before the record is chosen.
    bool force = t.flag("force");
    bool keep = t.flag("keep_zorvignore");
    std::string format = t.text("format");
    // The fields are filled by position. The first two are both bool, so exchanging them would
    // still compile and would silently swap their meaning.
    if (is(Uninit::kCommand)) return Commands{Uninit{force, keep, std::move(format)}};
    return Commands{Uninstall{force, keep, std::move(format)}};
  }
  if (is(Install::kCommand)) {
    Install c;
    c.format = t.text("format");
    c.profile = t.text("profile");
    c.spec = t.opt_text("spec");
    c.title = t.opt_text("title");
    c.description = t.opt_text("description");
    return Commands{std::move(c)};
  }
  return std::nullopt;
}

// Recording work and reading it back.
std::optional<Commands> CommandFamilies::work(ParseResult& s, Taker& t) {
  const auto is = [&](std::string_view name) { return Taker::is(s, name); };
  if (is(Task::kCommand)) {
    Task c;
    c.title = t.opt_text("title");
    c.id = t.opt_text("id");
    c.format = t.text("format");
    // The sub-command is optional here. With List, its own arguments are converted from the level
    // below, so its format is separate from the one just read at this level. Without a sub-command
    // `command` stays empty, and TaskCommands::from_parse, which would fail, is not called.
    if (s.subcommand && s.subcommand->name == TaskCommands::List::kCommand) {
      c.command = unwrap(TaskCommands::from_parse(s));
    }
    return Commands{std::move(c)};
  }
  if (is(Plan::kCommand)) {
    Plan c;
    // Gives an empty list when no tasks were named, so the record cannot tell that case from an
    // empty list.
    c.tasks = t.list("tasks");
    c.file = t.opt_text("file");
    c.format = t.text("format");
    return Commands{std::move(c)};
  }
  if (is(State::kCommand)) return Commands{State{t.opt_text("format")}};
  if (is(Seal::kCommand)) {
    Seal c;
    c.summary = t.text("summary");
    c.agent = t.opt_text("agent");
    c.spec = t.opt_text("spec");
    c.status = t.text("status");
    c.paths = t.opt_list("paths");
    // Two arguments feed one field: the values of "path" are appended to those of "paths". With
    // "paths" holding a and b and "path" holding c, the record gets a, b, c.
    if (auto whole = t.opt_list("path")) {
      // Creates the list only when "path" was given without "paths". When neither was given the
      // field stays nothing instead of becoming empty.
      if (!c.paths) c.paths.emplace();
      c.paths->insert(c.paths->end(), whole->begin(), whole->end());
    }
    // Both counts stay nothing when not given, which keeps "not reported" apart from a reported 0.
    c.tests_passed = t.opt_u32("tests_passed");
    c.tests_failed = t.opt_u32("tests_failed");
    c.linted = t.flag("linted");
    c.allow_empty = t.flag("allow_empty");
    c.expected_head = t.opt_text("expected_head");
    c.enforce_scope = t.flag("enforce_scope");
    return Commands{std::move(c)};
  }
  if (is(Show::kCommand)) {
    Show c;
    c.seal_id = t.text("seal_id");
    c.diff = t.flag("diff");
    c.format = t.opt_text("format");
    return Commands{std::move(c)};
  }
  if (is(Log::kCommand)) {
    Log c;
    c.format = t.opt_text("format");
    c.limit = t.opt_size("limit");
    c.spec = t.opt_text("spec");
    c.all = t.flag("all");
    return Commands{std::move(c)};
  }
  if (is(Diff::kCommand)) {
    Diff c;
    c.from = t.opt_text("from");
    c.to = t.opt_text("to");
    c.format = t.opt_text("format");
    c.spec = t.opt_text("spec");
    c.agent = t.opt_text("agent");
    c.completed = t.flag("completed");
    c.all = t.flag("all");
    c.file = t.opt_text("file");
    c.stat = t.flag("stat");
    c.name_only = t.flag("name_only");
    c.cached = t.flag("cached");
    return Commands{std::move(c)};
  }
  if (is(Context::kCommand)) {
    Context c;
    c.spec = t.opt_text("spec");
    c.for_agent = t.opt_text("for_agent");
    // Has to have a value, given or by default. The format below may be absent, and then the
    // record leaves the choice to the command.
    c.seal_limit = t.size("seal_limit");
    c.status = t.opt_text("status");
    c.agent = t.opt_text("agent");
    c.format = t.opt_text("format");
    return Commands{std::move(c)};
  }
  if (is(Summary::kCommand)) return Commands{Summary{t.opt_text("format")}};
  if (is(Status::kCommand)) {
    Status c;
    c.completed = t.flag("completed");
    c.active = t.flag("active");
    c.agent = t.opt_text("agent");
    c.spec = t.opt_text("spec");
    c.watch = t.flag("watch");
    // Required here, so the table has to supply a default for a plain status call. The interval of
    // Watch is optional instead.
    c.interval = t.u64("interval");
    c.format = t.opt_text("format");
    return Commands{std::move(c)};
  }
  return std::nullopt;
}

// Finishing, restoring and converging.
std::optional<Commands> CommandFamilies::convergence(ParseResult& s, Taker& t) {
  const auto is = [&](std::string_view name) { return Taker::is(s, name); };
  if (is(Finish::kCommand)) {
    Finish c;
    c.full = t.flag("full");
    c.dry_run = t.flag("dry_run");
    c.yes = t.flag("yes");
    c.strategy = t.text("strategy");
    c.propose = t.flag("propose");
    c.proposals = t.flag("proposals");
    c.accept = t.opt_text("accept");
    c.reject = t.opt_text("reject");
    // The field has a trailing underscore because auto is a C++ keyword; the argument id is the
    // plain word.
    c.auto_ = t.flag("auto");
    c.cleanup = t.flag("cleanup");
    c.no_cleanup = t.flag("no_cleanup");
    return Commands{std::move(c)};
  }
  if (is(Restore::kCommand)) {
    Restore c;
    c.seal_id = t.text("seal_id");
    c.force = t.flag("force");
    c.format = t.opt_text("format");
    return Commands{std::move(c)};
  }
  if (is(Converge::kCommand)) {
    Converge c;
    c.left_spec = t.text("left_spec");
    c.right_spec = t.text("right_spec");
    c.format = t.opt_text("format");
    c.apply = t.flag("apply");
    return Commands{std::move(c)};
  }
  if (is(ConvergeAll::kCommand)) {
    ConvergeAll c;
    c.format = t.opt_text("format");
    c.apply = t.flag("apply");
    c.dry_run = t.flag("dry_run");
    // May stay absent here, while Finish and ConvergeWorkspaces fail without a strategy value.
    c.strategy = t.opt_text("strategy");
    c.auto_resolve = t.flag("auto_resolve");
    return Commands{std::move(c)};
  }
  if (is(ConvergeWorkspaces::kCommand)) {
    ConvergeWorkspaces c;
    c.workspaces = t.list("workspaces");
    c.format = t.opt_text("format");
    c.strategy = t.text("strategy");
    c.dry_run = t.flag("dry_run");
    return Commands{std::move(c)};
  }
  return std::nullopt;
}

// Specs, bridges, remotes, agents, workspaces and the services around them.
std::optional<Commands> CommandFamilies::service(ParseResult& s, Taker& t) {
  const auto is = [&](std::string_view name) { return Taker::is(s, name); };
  // The groups are converted by their own from_parse, which receives this command's level and
  // steps down once more. unwrap carries an error from there up to the convert around
  // Commands::from_parse.
  if (is(Spec::kCommand)) return Commands{Spec{unwrap(SpecCommands::from_parse(s))}};
  if (is(Bridge::kCommand)) return Commands{Bridge{unwrap(BridgeCommands::from_parse(s))}};
  if (is(Push::kCommand) || is(Pull::kCommand)) {
    std::string remote = t.text("remote");
    std::string format = t.text("format");
    // Both fields are strings filled by position, remote first; swapped arguments would compile
    // without a warning.
    if (is(Push::kCommand)) return Commands{Push{std::move(remote), std::move(format)}};
    return Commands{Pull{std::move(remote), std::move(format)}};
  }
  if (is(Remote::kCommand)) return Commands{Remote{unwrap(RemoteCommands::from_parse(s))}};
  if (is(Verify::kCommand)) {
    Verify c;
    c.chain = t.flag("chain");
    c.all_chains = t.flag("all_chains");
    c.seal = t.opt_text("seal");
    c.format = t.opt_text("format");
    return Commands{std::move(c)};
  }
  if (is(Agent::kCommand)) return Commands{Agent{unwrap(AgentCommands::from_parse(s))}};
  if (is(Security::kCommand)) return Commands{Security{unwrap(SecurityCommands::from_parse(s))}};
  if (is(Gc::kCommand)) return Commands{Gc{unwrap(GcCommands::from_parse(s))}};
  if (is(Resolve::kCommand)) {
    Resolve c;
    c.file = t.opt_text("file");
    c.accept = t.opt_text("accept");
    c.all = t.flag("all");
    c.format = t.text("format");
    return Commands{std::move(c)};
  }
  if (is(Config::kCommand)) return Commands{Config{unwrap(ConfigCommands::from_parse(s))}};
  if (is(McpServe::kCommand)) return Commands{McpServe{}};
  if (is(McpInstall::kCommand)) return Commands{McpInstall{t.flag("desktop")}};
  if (is(Workspace::kCommand)) return Commands{Workspace{unwrap(WorkspaceCommands::from_parse(s))}};
  if (is(Watch::kCommand)) {
    Watch c;
    // Stays nothing when not given, so the record does not settle on an interval itself.
    c.interval = t.opt_u64("interval");
    c.no_auto_converge = t.flag("no_auto_converge");
    c.daemon = t.flag("daemon");
    c.stop = t.flag("stop");
    c.watch_status = t.flag("watch_status");
    c.log_file = t.opt_text("log_file");
    return Commands{std::move(c)};
  }
  if (is(Doctor::kCommand)) {
    Doctor c;
    c.json = t.flag("json");
    c.fix = t.flag("fix");
    return Commands{std::move(c)};
  }
  return std::nullopt;
}

}  // namespace

// Picks the record for the top-level command. Only the chosen sub-command of `root` is looked at;
// values stored at the root level itself are not read.
Converted<Commands> Commands::from_parse(ParseResult& root) {
  return convert<Commands>([&]() -> Commands {
    ParseResult& s = Taker(root).sub();
    Taker t(s);
    // Tries the families in turn until one returns a record. They can share one Taker because a
    // family without a match takes nothing. The order matters only if two families knew the same
    // name; then the first would win. All four need the same signature, or the type of `family`
    // cannot be deduced.
    for (auto* family : {&CommandFamilies::setup, &CommandFamilies::work, &CommandFamilies::convergence,
                         &CommandFamilies::service}) {
      if (auto c = family(s, t)) return std::move(*c);
    }
    Taker::invalid(s);
  });
}

// Needs no convert, since Commands::from_parse already returns its failure as a value. The error
// is wrapped again because the two results are different types.
Converted<Cli> Cli::from_parse(ParseResult& root) {
  auto c = Commands::from_parse(root);
  if (!c) return std::unexpected(std::move(c.error()));
  return Cli{std::move(*c)};
}

// Builds the command's path from the kCommand names of the records, without the program name. For
// a Spec record holding Add it is Spec's name, a space and Add's name.
std::string command_path(const Commands& commands) {
  return std::visit(
      [](const auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        std::string path(C::kCommand);
        // Decided at compile time for each record type, because most records have no `command`
        // member and a plain if would not compile for them. This branch is for groups whose
        // sub-command is always there and sits in a variant called `value`.
        if constexpr (requires { c.command.value; }) {
          path += " ";
          path += std::visit([](const auto& s) { return std::string(std::decay_t<decltype(s)>::kCommand); },
                             c.command.value);
        } else if constexpr (std::is_same_v<C, Commands::Task>) {
          // Task keeps its sub-command in an optional and so needs a test at run time. The name
          // can be written out because List is the one sub-command TaskCommands::from_parse
          // accepts.
          if (c.command) path += " list";
        }
        return path;
      },
      commands.value);
}

namespace cli {

// Runs the two stages in order: the parser checks the words against the table, then the conversion
// fills the typed records. The result is either a command ready to run or the text and status to
// exit with.
std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& argv,
                                                const LiveDefaultText& live) {
  const CommandDef& root = Cli::command_definition();
  ParseOutcome outcome = parse_args(root, argv, live);
  // Help, the version and usage errors end here, before the conversion, which needs a ParseResult;
  // std::get below would throw on any other alternative.
  if (auto* exit = std::get_if<ParseExit>(&outcome)) return std::move(*exit);
  auto cli = Cli::from_parse(std::get<ParseResult>(outcome));
  // A failed conversion is shown like a usage error, on standard error with status 2. The usage is
  // that of the root command, because the error carries a message but not the sub-command it came
  // from.
  if (!cli) return ParseExit{2, render_error(root, root.name, cli.error().message), true};
  return std::move(*cli);
}

}  // namespace cli

}  // namespace zorv
