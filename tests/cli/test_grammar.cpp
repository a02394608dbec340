// The command-line grammar in-process: argument vectors against the typed
// records, the usage errors with their exact texts, help and version.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commands.hpp"

namespace zorv {
namespace {

using cli::ParseExit;

// Puts the program name in front, since parse_command_line reads a full argument vector whose
// first word is the program. The vector is taken by value, so the caller's list stays as it was
// and can still be printed by joined.
std::vector<std::string> with_program(std::vector<std::string> args) {
  args.insert(args.begin(), "zorv");
  return args;
}

// Builds the command line as text for failure messages. The space is added only once s holds
// something, so {"seal", "-s", "x"} gives "seal -s x". Words are not quoted, so an argument that
// contains spaces can't be told apart from several arguments.
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Parses a line that must succeed and hands back its command. A parse that ends in an exit is
// recorded as a non-fatal failure with the parser's own text, because the fatal gtest macros can't
// be used in a function that returns a value.
Commands ok(const std::vector<std::string>& args) {
  auto r = cli::parse_command_line(with_program(args));
  if (auto* exit = std::get_if<ParseExit>(&r)) {
    ADD_FAILURE() << "zorv " << joined(args) << " did not parse:\n" << exit->text;
    // A placeholder so that the caller gets some command. The failure is already recorded; as<T>
    // will then also throw, unless T is McpServe itself.
    return Commands{Commands::McpServe{}};
  }
  return std::move(std::get<Cli>(r).command);
}

// The counterpart of ok: the line must end in a usage error, help or version. If it parses after
// all, the test is marked as failed and the caller gets a value-initialised ParseExit, so its
// later checks may fail as well.
ParseExit exits(const std::vector<std::string>& args) {
  auto r = cli::parse_command_line(with_program(args));
  if (auto* exit = std::get_if<ParseExit>(&r)) return *exit;
  ADD_FAILURE() << "zorv " << joined(args) << " parsed, but should not have";
  return {};
}

// Parses the line and unwraps the record of one top-level command. The type must be named by the
// caller, as in as<Commands::Seal>(...), because it can't be deduced from the arguments.
template <class T>
T as(const std::vector<std::string>& args) {
  Commands c = ok(args);
  // A wrong record leaves no T to return, so this throws. gtest by default reports the exception
  // as a failure of the running test, and the rest of that test is skipped; the message carries
  // the path of the command that was chosen.
  if (!std::holds_alternative<T>(c.value)) {
    throw std::runtime_error("zorv " + joined(args) + " gave " + command_path(c));
  }
  return std::get<T>(std::move(c.value));
}

// Goes one level deeper than as: first the group's record, then the variant inside its command
// member. It fits groups whose sub-command is always there. Task holds its command in an optional,
// so the tests for it read that member directly.
template <class Group, class T>
T sub(const std::vector<std::string>& args) {
  Group g = as<Group>(args);
  if (!std::holds_alternative<T>(g.command.value)) {
    throw std::runtime_error("zorv " + joined(args) + " chose another sub-command");
  }
  return std::get<T>(std::move(g.command.value));
}

// A usage error: stderr, status 2, the message as the first line after
// "error: ", and the usage and help pointer at the end.
void expect_usage_error(const std::vector<std::string>& args, const std::string& message) {
  ParseExit e = exits(args);
  // Placed after the parse, so the trace is attached to the checks below; exits already names the
  // command line in its own failure.
  SCOPED_TRACE("zorv " + joined(args));
  EXPECT_EQ(e.status, 2);
  EXPECT_TRUE(e.to_stderr);
  // rfind with position 0 can match only at the start, so this is a prefix test. The newline in
  // the pattern makes the message end where its line ends; a message may itself span lines, as the
  // ones that list missing arguments do. A tip may follow without failing the check.
  EXPECT_EQ(e.text.rfind("error: " + message + "\n", 0), 0u) << e.text;
  // The leading newline requires the usage to begin a line of its own, not to be quoted inside the
  // message.
  EXPECT_NE(e.text.find("\nUsage: zorv"), std::string::npos) << e.text;
  EXPECT_TRUE(e.text.ends_with("\n\nFor more information, try '--help'.\n")) << e.text;
}

// Runs one minimal line for each command, with just the arguments it can't do without, and checks
// which record came out. A new command or sub-command needs a row here, and inserting one in the
// middle of the order shifts the tags after it.
TEST(Grammar, EveryCommandAndSubCommandReachesItsRecord) {
  struct Case {
    std::vector<std::string> args;
    // Position of the top-level command. Sub-commands of one group share it, for example 19 for
    // both "spec add" and "spec done", so path is needed to tell them apart.
    std::size_t tag;
    // What command_path gives: names only, without arguments. "task" with a title stays "task",
    // while the list sub-command gives "task list".
    std::string path;
  };
  const std::vector<Case> cases = {
      {{"init"}, 0, "init"},
      {{"uninit"}, 1, "uninit"},
      {{"uninstall"}, 2, "uninstall"},
      {{"install"}, 3, "install"},
      {{"task", "write docs"}, 4, "task"},
      {{"task", "list"}, 4, "task list"},
      {{"plan", "a"}, 5, "plan"},
      {{"state"}, 6, "state"},
      {{"seal", "-s", "x"}, 7, "seal"},
      {{"show", "abc"}, 8, "show"},
      {{"log"}, 9, "log"},
      {{"diff"}, 10, "diff"},
      {{"context"}, 11, "context"},
      {{"summary"}, 12, "summary"},
      {{"status"}, 13, "status"},
      {{"finish"}, 14, "finish"},
      {{"restore", "abc"}, 15, "restore"},
      {{"converge", "a", "b"}, 16, "converge"},
      {{"converge-all"}, 17, "converge-all"},
      {{"converge-workspaces"}, 18, "converge-workspaces"},
      {{"spec", "add"}, 19, "spec add"},
      {{"spec", "status"}, 19, "spec status"},
      {{"spec", "cancel", "s"}, 19, "spec cancel"},
      {{"spec", "done"}, 19, "spec done"},
      {{"spec", "complete", "s"}, 19, "spec complete"},
      {{"spec", "show", "s"}, 19, "spec show"},
      {{"spec", "update", "s"}, 19, "spec update"},
      {{"spec", "reopen", "s"}, 19, "spec reopen"},
      {{"spec", "claim", "s"}, 19, "spec claim"},
      {{"spec", "assign", "s", "--workspace", "w"}, 19, "spec assign"},
      {{"spec", "unassign", "s"}, 19, "spec unassign"},
      {{"bridge", "import"}, 20, "bridge import"},
      {{"bridge", "export"}, 20, "bridge export"},
      {{"bridge", "status"}, 20, "bridge status"},
      {{"push"}, 21, "push"},
      {{"pull"}, 22, "pull"},
      {{"remote", "init", "/tmp/r"}, 23, "remote init"},
      {{"remote", "add", "origin", "/tmp/r"}, 23, "remote add"},
      {{"remote", "remove", "origin"}, 23, "remote remove"},
      {{"remote", "list"}, 23, "remote list"},
      {{"remote", "status"}, 23, "remote status"},
      {{"verify"}, 24, "verify"},
      {{"agent", "register", "a"}, 25, "agent register"},
      {{"agent", "list"}, 25, "agent list"},
      {{"agent", "show", "a"}, 25, "agent show"},
      {{"agent", "revoke", "a", "--reason", "r"}, 25, "agent revoke"},
      {{"agent", "suspend", "a"}, 25, "agent suspend"},
      {{"agent", "reactivate", "a"}, 25, "agent reactivate"},
      {{"agent", "scope", "a"}, 25, "agent scope"},
      {{"security", "events"}, 26, "security events"},
      {{"gc", "run"}, 27, "gc run"},
      {{"gc", "status"}, 27, "gc status"},
      {{"gc", "storage"}, 27, "gc storage"},
      {{"gc", "log"}, 27, "gc log"},
      {{"resolve"}, 28, "resolve"},
      {{"config", "set", "k", "v"}, 29, "config set"},
      {{"config", "get", "k"}, 29, "config get"},
      {{"config", "list"}, 29, "config list"},
      {{"config", "unset", "k"}, 29, "config unset"},
      {{"mcp-serve"}, 30, "mcp-serve"},
      {{"mcp-install"}, 31, "mcp-install"},
      {{"workspace", "create", "w"}, 32, "workspace create"},
      {{"workspace", "list"}, 32, "workspace list"},
      {{"workspace", "status"}, 32, "workspace status"},
      {{"workspace", "delete", "w"}, 32, "workspace delete"},
      {{"watch"}, 33, "watch"},
      {{"doctor"}, 34, "doctor"},
  };
  for (const auto& c : cases) {
    // ok returns even when a line doesn't parse, and the checks are non-fatal, so one bad row
    // doesn't hide the results of the rows after it.
    Commands cmd = ok(c.args);
    EXPECT_EQ(cmd.tag(), c.tag) << joined(c.args);
    EXPECT_EQ(command_path(cmd), c.path) << joined(c.args);
  }
}

// Pins what a record holds when an option is not given. The difference between absent, empty and a
// default value matters to whoever reads the records, so a change of any default must be made here
// too.
TEST(Grammar, AbsentOptionalsAndDefaults) {
  auto seal = as<Commands::Seal>({"seal", "-s", "word"});
  EXPECT_EQ(seal.summary, "word");
  EXPECT_EQ(seal.status, "in-progress");
  // An optional converts to bool by presence, not by content. A count of 0 or an empty text that
  // was wrongly filled in would fail here.
  EXPECT_FALSE(seal.agent || seal.spec || seal.expected_head || seal.tests_passed || seal.tests_failed);
  EXPECT_FALSE(seal.paths.has_value());  // absent, not an empty list
  EXPECT_FALSE(seal.linted || seal.allow_empty || seal.enforce_scope);

  EXPECT_EQ(as<Commands::Context>({"context"}).seal_limit, 10u);
  EXPECT_FALSE(as<Commands::Context>({"context"}).format);
  // The two intervals differ: status fills in 5 when the option is missing, while watch leaves its
  // interval absent. In both, a given 0 is kept as 0 and is not read as "not given".
  EXPECT_EQ(as<Commands::Status>({"status"}).interval, 5u);
  EXPECT_EQ(as<Commands::Status>({"status", "--interval", "0"}).interval, 0u);
  EXPECT_FALSE(as<Commands::Watch>({"watch"}).interval);
  // Comparing an optional with 0u also checks presence, because an empty optional is not equal to
  // any value.
  EXPECT_EQ(as<Commands::Watch>({"watch", "--interval", "0"}).interval, 0u);

  // Positional lists are plain lists that are empty when no word is given, unlike the optional
  // list behind --paths of seal.
  auto plan = as<Commands::Plan>({"plan"});
  EXPECT_TRUE(plan.tasks.empty());
  EXPECT_EQ(plan.format, "human");
  EXPECT_EQ(as<Commands::Plan>({"plan", "a", "b", "c"}).tasks, (TextList{"a", "b", "c"}));
  auto cw = as<Commands::ConvergeWorkspaces>({"converge-workspaces"});
  EXPECT_TRUE(cw.workspaces.empty());
  EXPECT_EQ(cw.strategy, "three-way-merge");

  // --output-format and --format are separate options with separate fields. Setting the first to
  // json must leave the second at its default.
  auto init = as<Commands::Init>({"init", "--output-format", "json"});
  EXPECT_EQ(init.output_fmt, "json");
  EXPECT_EQ(init.format, "human");
  EXPECT_EQ(init.profile, "development");
  EXPECT_FALSE(init.frameworks.has_value());

  auto finish = as<Commands::Finish>({"finish"});
  EXPECT_EQ(finish.strategy, "single");
  EXPECT_FALSE(finish.auto_);
  EXPECT_TRUE(as<Commands::Finish>({"finish", "--auto"}).auto_);

  // The --status flag lands in watch_status and must not switch on any of the other modes.
  auto watch = as<Commands::Watch>({"watch", "--status"});
  EXPECT_TRUE(watch.watch_status);
  EXPECT_FALSE(watch.stop || watch.daemon || watch.no_auto_converge);

  EXPECT_EQ(as<Commands::Push>({"push"}).remote, "origin");
  EXPECT_EQ(as<Commands::Pull>({"pull"}).remote, "origin");
  EXPECT_EQ(as<Commands::Resolve>({"resolve"}).file, std::nullopt);
  EXPECT_EQ(as<Commands::Resolve>({"resolve"}).format, "human");

  auto bi = sub<Commands::Bridge, BridgeCommands::Import>({"bridge", "import"});
  EXPECT_EQ(bi.git_ref, "HEAD");
  EXPECT_EQ(bi.agent, "bridge");
  auto be = sub<Commands::Bridge, BridgeCommands::Export>({"bridge", "export"});
  EXPECT_EQ(be.branch, "zorv/export");
  EXPECT_FALSE(be.pr_body);
  // The extra parentheses are needed: the comma between the template arguments would otherwise
  // split the macro's argument in two.
  EXPECT_EQ((sub<Commands::Gc, GcCommands::Log>({"gc", "log"}).limit), 10u);
  auto ev = sub<Commands::Security, SecurityCommands::Events>({"security", "events"});
  EXPECT_FALSE(ev.limit || ev.severity || ev.event_type);
  EXPECT_EQ(ev.format, "human");
  EXPECT_EQ((sub<Commands::Remote, RemoteCommands::Status>({"remote", "status"}).remote), "origin");

  // The first bare word is the summary. The description defaults to a present, empty text, whereas
  // id, title and agent stay absent.
  auto add = sub<Commands::Spec, SpecCommands::Add>({"spec", "add", "Fix-login"});
  EXPECT_EQ(add.summary, "Fix-login");
  EXPECT_EQ(add.description, "");
  EXPECT_FALSE(add.id || add.title || add.agent);
  EXPECT_FALSE(add.acceptance_criteria || add.design_notes || add.tech_stack);
  auto explicit_add =
      sub<Commands::Spec, SpecCommands::Add>({"spec", "add", "--id", "my-id", "--title", "My task"});
  // With --id or --title the positional word may be left out, and nothing is copied into summary
  // from the title.
  EXPECT_FALSE(explicit_add.summary);
  EXPECT_EQ(explicit_add.id, "my-id");
  EXPECT_EQ(explicit_add.title, "My task");

  auto done = sub<Commands::Spec, SpecCommands::Done>({"spec", "done"});
  EXPECT_FALSE(done.id || done.summary || done.agent);
  EXPECT_EQ((sub<Commands::Spec, SpecCommands::Done>({"spec", "done", "-s", "x"}).summary), "x");
  EXPECT_EQ((sub<Commands::Spec, SpecCommands::Done>({"spec", "done", "--summary", "x"}).summary), "x");
  auto update = sub<Commands::Spec, SpecCommands::Update>({"spec", "update", "s1"});
  EXPECT_EQ(update.format, "human");
  EXPECT_FALSE(update.status || update.depends_on || update.file_scope || update.acceptance_criteria ||
               update.design_notes || update.tech_stack);
  // The grammar passes --state on as it stands: "odd" is accepted here, so a check of the state's
  // meaning can't be expected from the parser.
  auto st = sub<Commands::Spec, SpecCommands::Status>({"spec", "status", "--format", "toon", "--state", "odd"});
  EXPECT_EQ(st.format, "toon");
  EXPECT_EQ(st.state, "odd");

  auto reg = sub<Commands::Agent, AgentCommands::Register>({"agent", "register", "bot"});
  EXPECT_EQ(reg.name, "bot");
  EXPECT_EQ(reg.trust_level, "standard");
  EXPECT_EQ(reg.registered_by, "human");
  EXPECT_EQ(reg.format, "human");
  EXPECT_FALSE(reg.scope);
  EXPECT_FALSE((sub<Commands::Agent, AgentCommands::Revoke>({"agent", "revoke", "a", "--reason", "r"})
                    .compromise_timestamp));
  // The four scope options may be given together. The grammar doesn't treat them as exclusive, so
  // the code that uses the record has to cope with any combination.
  auto scope = sub<Commands::Agent, AgentCommands::Scope>({"agent", "scope", "a", "--add", "x", "--remove", "y",
                                                           "--list", "--set", "z"});
  EXPECT_EQ(scope.add, "x");
  EXPECT_EQ(scope.remove, "y");
  EXPECT_TRUE(scope.list);
  EXPECT_EQ(scope.set, (TextList{"z"}));

  auto create = sub<Commands::Workspace, WorkspaceCommands::Create>({"workspace", "create", "w"});
  EXPECT_FALSE(create.path || create.specs || create.from);
  // --specs stays one text: "a,b" is not split, unlike --paths or --tech-stack. An empty value is
  // kept as a present, empty text, while an empty --path of the same command is refused.
  EXPECT_EQ((sub<Commands::Workspace, WorkspaceCommands::Create>({"workspace", "create", "w", "--specs", "a,b"})
                 .specs),
            "a,b");
  EXPECT_EQ((sub<Commands::Workspace, WorkspaceCommands::Create>({"workspace", "create", "w", "--specs", ""})
                 .specs),
            "");
  auto wst = sub<Commands::Workspace, WorkspaceCommands::Status>({"workspace", "status"});
  EXPECT_FALSE(wst.name);
  EXPECT_EQ(wst.format, "human");
  // The name "main" gets no special treatment in the grammar; it reaches the record like any
  // other.
  auto del = sub<Commands::Workspace, WorkspaceCommands::Delete>({"workspace", "delete", "main", "--keep-files",
                                                                  "--force"});
  EXPECT_EQ(del.name, "main");
  EXPECT_TRUE(del.keep_files && del.force);
}

// Each option has its own rule for commas. A splitting option cuts each value at the commas and
// appends the parts, so "a,b" followed by "c" gives a, b, c. One that only accumulates keeps each
// value whole. Changing the rule for an option changes what users' existing command lines mean.
TEST(Grammar, RepeatableAndCommaSplitValuesKeepCommandLineOrder) {
  EXPECT_EQ(as<Commands::Seal>({"seal", "-s", "x", "--paths", "a,b", "--paths", "c"}).paths,
            (TextList{"a", "b", "c"}));
  // The separate and the "=" spelling feed the same list, in the order in which they were given.
  EXPECT_EQ(as<Commands::Init>({"init", "--frameworks", "claude,codex", "--frameworks=generic"}).frameworks,
            (TextList{"claude", "codex", "generic"}));
  // Three list options in one line show both rules: --tech-stack splits, while
  // --acceptance-criteria keeps "one, two" as a single entry, so prose may contain commas.
  auto add = sub<Commands::Spec, SpecCommands::Add>({"spec", "add", "t", "--tech-stack", "a,b", "--tech-stack", "c",
                                                     "--acceptance-criteria", "one, two", "--design-notes", "n1",
                                                     "--design-notes", "n2"});
  EXPECT_EQ(add.tech_stack, (TextList{"a", "b", "c"}));
  EXPECT_EQ(add.acceptance_criteria, (TextList{"one, two"}));  // not split
  EXPECT_EQ(add.design_notes, (TextList{"n1", "n2"}));
  auto up = sub<Commands::Spec, SpecCommands::Update>({"spec", "update", "s", "--depends-on", "a,b", "--file-scope",
                                                       "src/*,docs/*"});
  EXPECT_EQ(up.depends_on, (TextList{"a", "b"}));
  EXPECT_EQ(up.file_scope, (TextList{"src/*", "docs/*"}));
  auto reg = sub<Commands::Agent, AgentCommands::Register>({"agent", "register", "a", "--scope", "src/*,lib/*",
                                                            "--scope", "docs/*"});
  EXPECT_EQ(reg.scope, (TextList{"src/*,lib/*", "docs/*"}));  // accumulates, never split
  EXPECT_EQ((sub<Commands::Agent, AgentCommands::Scope>({"agent", "scope", "a", "--set", "x,y", "--set", "z"}).set),
            (TextList{"x", "y", "z"}));
  // An explicitly empty value is a present list, unlike an absent option.
  EXPECT_EQ(as<Commands::Seal>({"seal", "-s", "x", "--paths="}).paths, (TextList{""}));
}

// The word after "task" decides: "list" in first place is the sub-command, anything else belongs
// to the task itself. A task titled "list" is therefore still possible, but needs an own argument
// or "--" in front.
TEST(Grammar, TaskTakesItsOwnArgumentsOrTheListSubCommand) {
  auto list = as<Commands::Task>({"task", "list"});
  ASSERT_TRUE(list.command.has_value());
  EXPECT_FALSE(list.title || list.id);
  EXPECT_EQ(list.format, "human");
  // The sub-command has a format of its own. A --format after "list" is stored there and not in
  // the outer Task record.
  EXPECT_EQ(std::get<TaskCommands::List>(list.command->value).format, "human");
  EXPECT_EQ(std::get<TaskCommands::List>(as<Commands::Task>({"task", "list", "--format", "json"}).command->value)
                .format,
            "json");

  // An own argument first switches sub-commands off: "list" is the title.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"task", "--id", "x", "list"}, {"task", "--format", "json", "list"}, {"task", "--", "list"}}) {
    // In each of these lines the last word must land in title, with command left empty.
    auto t = as<Commands::Task>(args);
    EXPECT_EQ(t.title, "list") << joined(args);
    EXPECT_FALSE(t.command.has_value()) << joined(args);
  }

  // A bare "task" parses without a title, an id or a sub-command, so whoever handles the record
  // must expect all of them to be missing.
  auto bare = as<Commands::Task>({"task"});
  EXPECT_FALSE(bare.title || bare.command);
  auto titled = as<Commands::Task>({"task", "Add login", "--id", "login"});
  EXPECT_EQ(titled.title, "Add login");
  EXPECT_EQ(titled.id, "login");

  expect_usage_error({"task", "list", "--id", "x"}, "unexpected argument '--id' found");
  // The title is already taken by "a", so "list" is one positional too many. It is no longer
  // looked up as a sub-command.
  expect_usage_error({"task", "a", "list"}, "unexpected argument 'list' found");
}

// Counts accept ASCII digits only: no sign, no spaces, no hex or exponent. Leading zeros are fine
// and stay decimal, so "007" is 7. The table walks the 32-bit limit from both sides: 4294967295
// passes and 4294967296 does not.
TEST(Grammar, IntegersAreStrictDecimalInRange) {
  struct Case {
    std::string value;
    bool accepted;
    std::uint64_t expected;
  };
  const std::vector<Case> u32_cases = {
      {"0", true, 0},          {"4294967295", true, 4294967295u}, {"007", true, 7},
      {"4294967296", false, 0}, {"99999999999999999999999", false, 0}, {"+5", false, 0},
      {"0x10", false, 0},      {"1e3", false, 0},                 {" 5", false, 0},
      {"5 ", false, 0},        {"", false, 0},                    {"٣", false, 0},
  };
  for (const auto& c : u32_cases) {
    // The value is attached with "=" so that words such as " 5" and the empty one reach the number
    // check as values of this option.
    std::vector<std::string> args{"seal", "-s", "x", "--tests-passed=" + c.value};
    if (c.accepted) {
      EXPECT_EQ(as<Commands::Seal>(args).tests_passed, c.expected) << c.value;
    } else {
      ParseExit e = exits(args);
      EXPECT_EQ(e.status, 2) << c.value;
      // Only the part up to the colon is compared, because the reason after it depends on the
      // value: out of range for some, a bad digit for others.
      EXPECT_EQ(e.text.rfind("error: invalid value '" + c.value + "' for '--tests-passed <TESTS_PASSED>': ", 0), 0u)
          << e.text;
    }
  }
  // A negative number after an option that takes a count is named out of range.
  expect_usage_error({"seal", "-s", "x", "--tests-failed", "-1"},
                     "invalid value '-1' for '--tests-failed <TESTS_FAILED>': -1 is not in 0..=4294967295");
  // Attached with "=", the same -1 fails on its minus sign as a digit. The two spellings give
  // different reasons, and both are pinned.
  expect_usage_error({"seal", "-s", "x", "--tests-failed=-1"},
                     "invalid value '-1' for '--tests-failed <TESTS_FAILED>': invalid digit found in string");

  // The interval is a 64-bit count: 18446744073709551615 is the largest value and must arrive
  // without loss, and one more is refused.
  EXPECT_EQ(as<Commands::Status>({"status", "--interval", "18446744073709551615"}).interval,
            18446744073709551615ull);
  expect_usage_error({"status", "--interval", "18446744073709551616"},
                     "invalid value '18446744073709551616' for '--interval <INTERVAL>': 18446744073709551616 is "
                     "not in 0..=18446744073709551615");
  EXPECT_EQ(as<Commands::Log>({"log", "-l", "3"}).limit, 3u);
  // A short option may carry its value in the same word, so -l7 equals -l 7.
  EXPECT_EQ(as<Commands::Log>({"log", "-l7"}).limit, 7u);
  expect_usage_error({"log", "--limit", "abc"},
                     "invalid value 'abc' for '--limit <LIMIT>': invalid digit found in string");
  // The minus sign alone decides: -0 is refused as out of range, though its value would be zero.
  expect_usage_error({"context", "--seal-limit", "-0"},
                     "invalid value '-0' for '--seal-limit <SEAL_LIMIT>': -0 is not in 0..=18446744073709551615");
}

// Options that hold one value, and flags too, may appear once; the last one does not win. Options
// that build lists are exempt, as the test of repeatable values shows.
TEST(Grammar, AnArgumentGivenTwiceIsAnErrorUnlessRepeatable) {
  expect_usage_error({"log", "--format", "json", "--format", "toon"},
                     "the argument '--format <FORMAT>' cannot be used multiple times");
  expect_usage_error({"seal", "-s", "x", "--linted", "--linted"},
                     "the argument '--linted' cannot be used multiple times");
  // -s and --summary are two spellings of one argument and count together. The message uses the
  // long name with its value.
  expect_usage_error({"seal", "-s", "x", "--summary", "y"},
                     "the argument '--summary <SUMMARY>' cannot be used multiple times");
  expect_usage_error({"agent", "scope", "a", "--add", "x", "--add", "y"},
                     "the argument '--add <ADD>' cannot be used multiple times");
  expect_usage_error({"agent", "scope", "a", "--list", "--list"},
                     "the argument '--list' cannot be used multiple times");
  expect_usage_error({"workspace", "delete", "w", "--force", "--force"},
                     "the argument '--force' cannot be used multiple times");
  expect_usage_error({"spec", "add", "--title", "a", "--title", "b"},
                     "the argument '--title <TITLE>' cannot be used multiple times");
  // The hidden alias and the short form are the same argument.
  expect_usage_error({"uninit", "-y", "--yes"}, "the argument '--force' cannot be used multiple times");
  // Short flags can be bundled, so -yy is two uses. Here -y belongs to the --yes option of init
  // itself, whereas for uninit it is a spelling of --force; hence the different name in the
  // message.
  expect_usage_error({"init", "-yy"}, "the argument '--yes' cannot be used multiple times");
}

TEST(Grammar, AttachedValuesAndEndOfOptions) {
  // Any text, also one that begins with "-", passes attached or after "--".
  EXPECT_EQ(as<Commands::Seal>({"seal", "--summary=-rf fix"}).summary, "-rf fix");
  // Only the first "=" separates the option from its value; later ones belong to the text.
  EXPECT_EQ(as<Commands::Seal>({"seal", "--summary=a=b"}).summary, "a=b");
  EXPECT_EQ(as<Commands::Seal>({"seal", "--summary="}).summary, "");
  // Whatever follows the letter in the same word is the value, even if it begins with a dash. One
  // "=" directly after the letter is dropped, so -s=x gives "x" and not "=x".
  EXPECT_EQ(as<Commands::Seal>({"seal", "-s-x"}).summary, "-x");
  EXPECT_EQ(as<Commands::Seal>({"seal", "-s=x"}).summary, "x");
  // A lone dash counts as a value, not as an option, so it needs no "=".
  EXPECT_EQ(as<Commands::Seal>({"seal", "-s", "-"}).summary, "-");
  // A "--" with nothing after it is accepted and adds no argument.
  EXPECT_EQ(as<Commands::Seal>({"seal", "--linted", "-s", "x", "--", }).summary, "x");
  EXPECT_EQ(as<Commands::Show>({"show", "--", "-abc"}).seal_id, "-abc");
  // After "--" even a known option is a plain word, so --format and x become tasks here. Without
  // "--", as in the next check, the option is recognised between the tasks and the words around it
  // stay in order.
  EXPECT_EQ(as<Commands::Plan>({"plan", "a", "--", "--format", "x"}).tasks, (TextList{"a", "--format", "x"}));
  EXPECT_EQ(as<Commands::Plan>({"plan", "a", "--format", "json", "b"}).tasks, (TextList{"a", "b"}));
  EXPECT_EQ((sub<Commands::Spec, SpecCommands::Add>({"spec", "add", "--", "--id"}).summary), "--id");
  // "--" may also come between two positionals: the key is read before it and "-1" after it.
  EXPECT_EQ((sub<Commands::Config, ConfigCommands::Set>({"config", "set", "k", "--", "-1"}).value), "-1");
  EXPECT_EQ(as<Commands::Init>({"init", "-y"}).yes, true);
  // uninit stores the alias --yes and the short -y in force; the record has the same content as
  // with --force.
  EXPECT_EQ(as<Commands::Uninit>({"uninit", "--yes"}).force, true);
  EXPECT_EQ(as<Commands::Uninit>({"uninit", "-y"}).force, true);

  // A separate word that looks like an option is not swallowed as the value. The error tells the
  // user how to attach it instead. For counts it is different: a word like -1 is taken as the
  // value and then refused by the range.
  ParseExit e = exits({"seal", "-s", "-x"});
  EXPECT_EQ(e.text,
            "error: a value is required for '--summary <SUMMARY>' but none was supplied\n\n"
            "  tip: to pass '-x' as the value, use '--summary=-x'\n\n"
            "Usage: zorv seal [OPTIONS] --summary <SUMMARY>\n\n"
            "For more information, try '--help'.\n");
  // A flag takes no value, so even "yes" is an error and not a way of switching it on.
  expect_usage_error({"seal", "-s", "x", "--linted=yes"},
                     "unexpected value 'yes' for '--linted' found; no more were expected");
}

// Compares whole texts, down to blank lines and the final newline, where expect_usage_error leaves
// room for tips. A text has the error, then a tip if there is one, then the usage line of the
// deepest command reached, then the help pointer.
TEST(Grammar, UsageErrorTextsAreExact) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // The rows show when a tip appears: "sael" is close to "seal" and gets one, "frobnicate" gets
  // none. An unknown option with no near match is offered as a value after "--" for plan, which
  // takes free words. When init has a title but no spec, the missing option is listed while the
  // usage line keeps its general form.
  const std::vector<Case> cases = {
      {{"seal"},
       "error: the following required arguments were not provided:\n  --summary <SUMMARY>\n\n"
       "Usage: zorv seal [OPTIONS] --summary <SUMMARY>\n\nFor more information, try '--help'.\n"},
      {{"converge"},
       "error: the following required arguments were not provided:\n  <LEFT_SPEC>\n  <RIGHT_SPEC>\n\n"
       "Usage: zorv converge [OPTIONS] <LEFT_SPEC> <RIGHT_SPEC>\n\nFor more information, try '--help'.\n"},
      {{"init", "--title", "T", "--description", "D"},
       "error: the following required arguments were not provided:\n  --spec <SPEC>\n\n"
       "Usage: zorv init [OPTIONS]\n\nFor more information, try '--help'.\n"},
      {{"sael"},
       "error: unrecognized subcommand 'sael'\n\n  tip: a similar subcommand exists: 'seal'\n\n"
       "Usage: zorv <COMMAND>\n\nFor more information, try '--help'.\n"},
      {{"frobnicate"},
       "error: unrecognized subcommand 'frobnicate'\n\nUsage: zorv <COMMAND>\n\nFor more information, try "
       "'--help'.\n"},
      {{"gc", "purge"},
       "error: unrecognized subcommand 'purge'\n\nUsage: zorv gc <COMMAND>\n\nFor more information, try "
       "'--help'.\n"},
      {{"seal", "--sumary", "x"},
       "error: unexpected argument '--sumary' found\n\n  tip: a similar argument exists: '--summary'\n\n"
       "Usage: zorv seal [OPTIONS] --summary <SUMMARY>\n\nFor more information, try '--help'.\n"},
      {{"plan", "--bogus"},
       "error: unexpected argument '--bogus' found\n\n  tip: to pass '--bogus' as a value, use '-- --bogus'\n\n"
       "Usage: zorv plan [OPTIONS] [TASKS]...\n\nFor more information, try '--help'.\n"},
      {{"resolve", "a.txt", "b.txt"},
       "error: unexpected argument 'b.txt' found\n\nUsage: zorv resolve [OPTIONS] [FILE]\n\n"
       "For more information, try '--help'.\n"},
      {{"spec", "--"},
       "error: 'zorv spec' requires a subcommand but one was not provided\n\nUsage: zorv spec <COMMAND>\n\n"
       "For more information, try '--help'.\n"},
      {{"log", "--limit"},
       "error: a value is required for '--limit <LIMIT>' but none was supplied\n\n"
       "Usage: zorv log [OPTIONS]\n\nFor more information, try '--help'.\n"},
      {{"seal", "-s", "x", "--tests-passed", "4294967296"},
       "error: invalid value '4294967296' for '--tests-passed <TESTS_PASSED>': 4294967296 is not in "
       "0..=4294967295\n\nUsage: zorv seal [OPTIONS] --summary <SUMMARY>\n\nFor more information, try '--help'.\n"},
      {{"finish", "--cleanup", "--no-cleanup"},
       "error: the argument '--cleanup' cannot be used with '--no-cleanup'\n\n"
       "Usage: zorv finish [OPTIONS]\n\nFor more information, try '--help'.\n"},
      {{"task", "list", "--id", "x"},
       "error: unexpected argument '--id' found\n\nUsage: zorv task list [OPTIONS]\n\n"
       "For more information, try '--help'.\n"},
  };
  for (const auto& c : cases) {
    ParseExit e = exits(c.args);
    EXPECT_EQ(e.status, 2) << joined(c.args);
    EXPECT_TRUE(e.to_stderr) << joined(c.args);
    EXPECT_EQ(e.text, c.text) << joined(c.args);
  }
}

// Lists lines that must not parse although they look plausible, mostly because a sibling command
// accepts the same thing. It guards against an option being shared between commands by accident.
TEST(Grammar, WhatEachGrammarRefuses) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Examples of such differences: uninit knows -y but uninstall does not, and --version works at
  // the root but not after seal. Names are matched by case and in full, so "Seal" and the
  // shortened "ad" are both unrecognised. An empty --path counts as no value at all.
  const std::vector<Case> cases = {
      {{"seal", "--version"}, "unexpected argument '--version' found"},
      {{"uninstall", "-y"}, "unexpected argument '-y' found"},
      {{"uninstall", "--yes"}, "unexpected argument '--yes' found"},
      {{"doctor", "--format", "json"}, "unexpected argument '--format' found"},
      {{"remote", "list", "--format", "json"}, "unexpected argument '--format' found"},
      {{"remote", "list", "x"}, "unexpected argument 'x' found"},
      {{"agent", "list", "x"}, "unexpected argument 'x' found"},
      {{"workspace", "list", "x"}, "unexpected argument 'x' found"},
      {{"mcp-serve", "anything"}, "unexpected argument 'anything' found"},
      {{"remote", "init"}, "the following required arguments were not provided:\n  <PATH>"},
      {{"remote", "add", "origin"}, "the following required arguments were not provided:\n  <PATH>"},
      {{"config", "set", "key"}, "the following required arguments were not provided:\n  <VALUE>"},
      {{"spec", "show"}, "the following required arguments were not provided:\n  <ID>"},
      {{"spec", "assign", "s"}, "the following required arguments were not provided:\n  --workspace <WORKSPACE>"},
      {{"agent", "revoke", "a"}, "the following required arguments were not provided:\n  --reason <REASON>"},
      {{"workspace", "delete"}, "the following required arguments were not provided:\n  <NAME>"},
      {{"workspace", "create", "w", "--path", ""}, "a value is required for '--path <PATH>' but none was supplied"},
      {{"install", "--title", "T"}, "the following required arguments were not provided:\n  --spec <SPEC>"},
      {{"Seal", "-s", "x"}, "unrecognized subcommand 'Seal'"},
      {{"spec", "ad"}, "unrecognized subcommand 'ad'"},
      {{"--bogus"}, "unexpected argument '--bogus' found"},
      {{"watch", "--log-file"}, "a value is required for '--log-file <LOG_FILE>' but none was supplied"},
  };
  for (const auto& c : cases) expect_usage_error(c.args, c.message);
}

// Options that hold text refuse bytes that are not valid UTF-8, while options that hold a path
// keep them unchanged, since file names on POSIX systems may be any bytes.
TEST(Grammar, TextMustBeUtf8WhilePathsMayNotBe) {
  // 0xC3 starts a two-byte UTF-8 sequence, but the text ends there, so the sequence is cut short
  // and invalid.
  const std::string bad = "caf\xC3";
  expect_usage_error({"seal", "-s", bad}, "invalid UTF-8 was detected in one or more arguments");
  expect_usage_error({"spec", "add", bad}, "invalid UTF-8 was detected in one or more arguments");
  // One invalid part is enough to refuse a list value, even though "ok" before the comma is fine.
  expect_usage_error({"seal", "-s", "x", "--paths", "ok," + bad},
                     "invalid UTF-8 was detected in one or more arguments");
  EXPECT_EQ((sub<Commands::Remote, RemoteCommands::Init>({"remote", "init", "/tmp/" + bad}).path),
            std::filesystem::path("/tmp/" + bad));
  EXPECT_EQ(
      (sub<Commands::Workspace, WorkspaceCommands::Create>({"workspace", "create", "w", "--path", bad}).path),
      std::filesystem::path(bad));
  // Error texts stay valid UTF-8 even when the offending word is not.
  ParseExit e = exits({"show", "a", bad});
  // The bytes EF BF BD are U+FFFD, the replacement character, put in place of the stray 0xC3. The
  // rest of the word stays readable.
  EXPECT_EQ(e.text.rfind("error: unexpected argument 'caf\xEF\xBF\xBD' found\n", 0), 0u) << e.text;
  EXPECT_EQ(as<Commands::Seal>({"seal", "-s", "naïve — ✓"}).summary, "naïve — ✓");
}

TEST(Grammar, HelpAndVersion) {
  // Version and help that the user asked for are results: status 0, and text that does not go to
  // stderr.
  ParseExit v = exits({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_FALSE(v.to_stderr);
  EXPECT_EQ(v.text, "zorv 0.1.0\n");
  EXPECT_EQ(exits({"-V"}).text, "zorv 0.1.0\n");

  // No arguments at all gives the full help text, but as an error on stderr with status 2, so a
  // script that forgot the command notices.
  ParseExit root = exits({});
  EXPECT_EQ(root.status, 2);
  EXPECT_TRUE(root.to_stderr);
  // The bytes E2 80 94 are an em dash in UTF-8; they are spelled out so the comparison doesn't
  // depend on the encoding of the source.
  EXPECT_EQ(root.text.rfind("zorv \xE2\x80\x94 version control for coding agents\n\nUsage: zorv <COMMAND>\n", 0), 0u);

  ParseExit help = exits({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_FALSE(help.to_stderr);
  EXPECT_EQ(help.text, root.text);
  // A command's entry begins its line with two spaces and ends with a space. Searching for all of
  // that avoids hits inside other names: "\n  install " doesn't match the entry for mcp-install.
  EXPECT_NE(help.text.find("\n  seal "), std::string::npos);
  EXPECT_NE(help.text.find("\n  help "), std::string::npos);
  // install and uninstall are hidden from the list, yet they parse, and help for them is available
  // by name.
  EXPECT_EQ(help.text.find("\n  install "), std::string::npos);
  EXPECT_EQ(help.text.find("\n  uninstall "), std::string::npos);
  EXPECT_NE(help.text.find("-V, --version"), std::string::npos);
  // Commands are listed in command-line order.
  EXPECT_LT(help.text.find("\n  init "), help.text.find("\n  uninit "));
  EXPECT_LT(help.text.find("\n  watch "), help.text.find("\n  doctor "));

  ParseExit seal_help = exits({"help", "seal"});
  EXPECT_EQ(seal_help.status, 0);
  EXPECT_FALSE(seal_help.to_stderr);
  // Help is given before required arguments are checked: "seal --help" has no summary and still
  // succeeds.
  EXPECT_EQ(seal_help.text, exits({"seal", "--help"}).text);
  EXPECT_NE(seal_help.text.find("--status <STATUS>"), std::string::npos);
  EXPECT_NE(seal_help.text.find("[default: in-progress]"), std::string::npos);
  EXPECT_EQ(seal_help.text.find("--version"), std::string::npos);
  // -h also wins on a line that would otherwise parse completely.
  EXPECT_EQ(exits({"seal", "-s", "x", "-h"}).status, 0);

  // These groups need a sub-command. Alone they print their help as an error, and the four ways of
  // asking for it must give the same text. task is not in the list because it is valid on its own.
  for (const std::string g : {"spec", "bridge", "remote", "agent", "security", "gc", "config", "workspace"}) {
    ParseExit empty = exits({g});
    EXPECT_EQ(empty.status, 2) << g;
    EXPECT_TRUE(empty.to_stderr) << g;
    ParseExit asked = exits({g, "--help"});
    EXPECT_EQ(asked.status, 0) << g;
    EXPECT_FALSE(asked.to_stderr) << g;
    EXPECT_EQ(asked.text, empty.text) << g;
    EXPECT_EQ(exits({g, "help"}).text, empty.text) << g;
    EXPECT_EQ(exits({"help", g}).text, empty.text) << g;
  }
  EXPECT_EQ(exits({"mcp-serve", "--help"}).status, 0);
  // help follows a whole path of names, so nested commands are reached as well.
  EXPECT_EQ(exits({"help", "spec", "add"}).text, exits({"spec", "add", "--help"}).text);
  EXPECT_EQ(exits({"help", "install"}).status, 0);  // hidden, still documented on request
  expect_usage_error({"help", "nope"}, "unrecognized subcommand 'nope'");

  // Long about only with --help; the hidden daemon option never shows.
  ParseExit watch_long = exits({"watch", "--help"});
  ParseExit watch_short = exits({"watch", "-h"});
  // The short -h leaves out this sentence, which belongs to the long description; --help includes
  // it.
  EXPECT_NE(watch_long.text.find("Use --daemon for background mode."), std::string::npos);
  EXPECT_EQ(watch_short.text.find("Use --daemon for background mode."), std::string::npos);
  EXPECT_EQ(watch_long.text.find("log-file"), std::string::npos);
  EXPECT_NE(watch_long.text.find("--status"), std::string::npos);
  // Hidden means left out of the help, not refused: --log-file still parses and fills its field.
  EXPECT_EQ(as<Commands::Watch>({"watch", "--interval", "5", "--log-file", ".zorv/watch.log", "--no-auto-converge"})
                .log_file,
            ".zorv/watch.log");
}

// Checks the command definition itself, without parsing. Names are compared as text, help texts by
// size, so an edit that changes a text's length has to be matched by a new number in these tables.
TEST(Grammar, HelpTextsOfTheSpecGroup) {
  const cli::CommandDef* spec = Cli::command_definition().find_subcommand("spec");
  ASSERT_NE(spec, nullptr);
  // The sizes are bytes, not characters, so a non-ASCII character counts more than once. The order
  // of the rows is checked too, because entry i is compared with sub-command i.
  const std::vector<std::pair<std::string, std::size_t>> about_bytes = {
      {"add", 19},     {"status", 31}, {"cancel", 50},  {"done", 167},  {"complete", 119}, {"show", 29},
      {"update", 34},  {"reopen", 110}, {"claim", 120}, {"assign", 73}, {"unassign", 62},
  };
  // Fatal on purpose: with fewer sub-commands than rows, the loops below would index past the end.
  ASSERT_EQ(spec->subcommands.size(), about_bytes.size());
  for (std::size_t i = 0; i < about_bytes.size(); ++i) {
    EXPECT_EQ(spec->subcommands[i].name, about_bytes[i].first);
    EXPECT_EQ(spec->subcommands[i].about.size(), about_bytes[i].second) << about_bytes[i].first;
  }
  EXPECT_EQ(spec->subcommands[0].long_about.size(), 183u);
  // One inner list for each sub-command, in the order of the table above, and in it one size for
  // each argument. The first list belongs to add: eight arguments, the first with a help text of
  // 78 bytes.
  const std::vector<std::vector<std::size_t>> arg_bytes = {
      {78, 52, 50, 16, 41, 34, 28, 49}, {72, 42}, {17}, {59, 51, 27}, {19}, {15}, {17, 51, 54, 51, 53, 46, 40, 42},
      {17},                             {16, 54}, {17, 36}, {19}};
  for (std::size_t i = 0; i < arg_bytes.size(); ++i) {
    const auto& args = spec->subcommands[i].args;
    // This must stop the test as well, since k runs over the real arguments and is used to index
    // the expected sizes.
    ASSERT_EQ(args.size(), arg_bytes[i].size()) << spec->subcommands[i].name;
    for (std::size_t k = 0; k < args.size(); ++k) {
      EXPECT_EQ(args[k].help.size(), arg_bytes[i][k]) << spec->subcommands[i].name << " " << args[k].id;
    }
  }
  // For these two groups only the short descriptions of the sub-commands are compared, by
  // position.
  const std::vector<std::pair<std::string, std::vector<std::size_t>>> groups = {
      {"agent", {29, 26, 33, 41, 28, 28, 35}}, {"workspace", {40, 19, 33, 40}}};
  for (const auto& [name, sizes] : groups) {
    const cli::CommandDef* g = Cli::command_definition().find_subcommand(name);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->subcommands.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(g->subcommands[i].about.size(), sizes[i]);
  }
}

// Calls from_parse on trees built by hand, which a real command line would not produce. The same
// tree is changed step by step, so each case depends on what the steps before it left behind.
TEST(Conversion, DisagreementsBetweenParseAndRecordsAreErrors) {
  cli::ParseResult root;
  root.name = "zorv";
  auto none = Commands::from_parse(root);
  // Fatal, because error() may be read only from a failed result; the later cases do the same.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ConversionError::Kind::MissingSubcommand);
  EXPECT_EQ(none.error().message, "a subcommand is required but one was not provided");

  // The parent owns its sub-command. From here on there is one, so only its name has to change to
  // try the next case.
  root.subcommand = std::make_unique<cli::ParseResult>();
  root.subcommand->name = "frob";
  auto unknown = Commands::from_parse(root);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, ConversionError::Kind::InvalidSubcommand);
  EXPECT_EQ(unknown.error().message, "the subcommand 'frob' wasn't recognized");

  // The grammar normally fills in 10 for this value, so it can be missing only in a tree built by
  // hand. The error names the field's id, not the option's spelling.
  root.subcommand->name = "context";  // seal_limit missing from the parse
  auto missing = Commands::from_parse(root);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ConversionError::Kind::MissingRequiredArgument);
  EXPECT_EQ(missing.error().message, "the following required argument was not provided: seal_limit");

  root.subcommand->name = "gc";  // a group without its sub-command
  auto group = Commands::from_parse(root);
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error().kind, ConversionError::Kind::MissingSubcommand);

  // Words kept under the empty id (an undeclared sub-command) never choose a record.
  root.subcommand->name = "mcp-serve";
  // mcp-serve is a known name and needs no arguments, so it is this entry that causes the refusal.
  // It stays in the tree, so a case added after it would see it too.
  root.subcommand->values[""].push_back({});
  auto external = Commands::from_parse(root);
  ASSERT_FALSE(external);
  EXPECT_EQ(external.error().message, "the subcommand 'mcp-serve' wasn't recognized");
}

// A mismatch between the type that was stored and the type a record reads comes back as an error
// value, so the caller can report it; the process is not ended.
TEST(Conversion, AValueOfTheWrongTypeIsAnErrorNotAnExit) {
  cli::ParseResult root;
  root.subcommand = std::make_unique<cli::ParseResult>();
  root.subcommand->name = "doctor";
  cli::ParsedValue text;  // a text where the record expects a flag
  text.text = "yes";
  root.subcommand->values["json"].push_back(text);
  auto mistyped = Commands::from_parse(root);
  ASSERT_FALSE(mistyped);
  EXPECT_EQ(mistyped.error().kind, ConversionError::Kind::TypeMismatch);
  // The message names the id, then the type that was found, then the type that was wanted: text
  // was stored and bool was asked for.
  EXPECT_EQ(mistyped.error().message,
            "Mismatch between definition and access of `json`. Could not downcast to text, need to "
            "downcast to bool");
}

}  // namespace
}  // namespace zorv
