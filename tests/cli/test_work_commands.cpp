// The work commands (seal, context, spec, task) run in throw-away projects:
// each handler is called in a forked child with its output captured, the
// way the entry layer calls it, and the stored state is checked afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/identity.hpp"
#include "cli/output.hpp"
#include "cli/risk.hpp"
#include "cli/work_handlers.hpp"
#include "core/integrations/agent_rules.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/history.hpp"
#include "core/repo/workspaces.hpp"
#include "core/foundation/text.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Splits at '\n' and drops the terminators. Blank lines in the middle survive as empty strings,
// while a final line end adds no extra element: "a\n\nb\n" gives "a", "", "b", and an empty text
// gives an empty vector. The exact size checks in the tests below depend on this.
std::vector<std::string> work_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a terminator runs to the end of the text. start then becomes size + 1,
    // which ends the loop.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// What the entry layer does for these four commands: resolve the seal's
// agent and the context's format, call the handler, print a returned
// error as "error: ..." and end with status 1.
cli::CommandResult call_work_handler(const cli::Context& ctx, const Commands& command) {
  if (const auto* seal = std::get_if<Commands::Seal>(&command.value)) {
    return cli::run_seal(ctx, *seal, cli::resolve_agent(seal->agent, ctx));
  }
  if (const auto* context = std::get_if<Commands::Context>(&command.value)) {
    // A format named on the command line is passed on as it stands. The lookup through the context
    // happens only when the option is absent, so the tests can check both ways of choosing one.
    const std::string format = context->format ? *context->format : cli::resolve_format(std::nullopt, ctx, "json");
    return cli::run_context(ctx, *context, format);
  }
  if (const auto* task = std::get_if<Commands::Task>(&command.value)) return cli::run_task_command(ctx, *task);
  if (const auto* spec = std::get_if<Commands::Spec>(&command.value)) return cli::run_spec_command(ctx, spec->command);
  // Another command in the variant comes back as an error result, so a test that calls this helper
  // with the wrong command fails instead of passing silently.
  return cli::command_error("not a work command");
}

// One of the four commands, called in a forked child with the environment
// run_zorv gives the program.
RunResult run_handler(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& home,
                      const RunOptions& options = {}) {
  return run_forked(
      [&] {
        // The parser gets a full argument vector, so the program name has to take the first place
        // before the test's arguments.
        std::vector<std::string> argv{"zorv"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto parsed = cli::parse_command_line(argv);
        // When parsing ends the run, no handler is called. The parser's text goes to the stream it
        // picked and its status becomes the child's result. fputs is used because the text may
        // hold percent signs, which a printf format would interpret.
        if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
          std::fputs(exit->text.c_str(), exit->to_stderr ? stderr : stdout);
          return exit->status;
        }
        // The context is built inside the lambda, so it is made in the child process and not in
        // the test process. The handler's result is then turned into printed text and an exit
        // status below, since a child can hand back nothing richer.
        const cli::CommandResult result =
            call_work_handler(cli::Context::process(cwd), std::get<Cli>(parsed).command);
        if (!result) {
          // A refusal's lines are printed as they are; any other error after "error:".
          if (result.error().own_lines) {
            std::fputs(result.error().text.c_str(), stderr);
          } else {
            std::fprintf(stderr, "error: %s\n", result.error().text.c_str());
          }
          return result.error().status;
        }
        return 0;
      },
      cwd, home, options);
}

// Options carrying one extra environment variable; the tests use it with ZORV_AGENT_ID to act as
// an agent. Without it a run counts as one by a person, unless a flag or the settings name
// somebody.
RunOptions with_env(const std::string& name, const std::string& value) {
  RunOptions o;
  o.env.emplace_back(name, value);
  return o;
}
RunOptions with_input(const std::string& text) {
  RunOptions o;
  o.input = text;
  return o;
}
// The agent identity shared by many tests. It names the agent through the environment, which the
// seal rules treat differently from a name given with --agent.
const RunOptions kAgentA1 = with_env("ZORV_AGENT_ID", "a1");

// Fixture that gives each test its own project and home directory below one temporary directory.
// Commands under test go through run, which calls the handlers, while the checks read the stored
// files or open the repository afresh, so they see what a child process really left on disk.
class Work : public ::testing::Test {
 protected:
  // The two files must exist before the git project is made and init runs, because init seals them
  // as the baseline. That is why a later edit of a.txt is reported as "~" and the removal of
  // src/main.py as "-". A fatal failure here keeps GoogleTest from running the test body.
  void SetUp() override {
    fs::create_directories(proj_ / "src");
    fs::create_directories(home_);
    write_text(proj_ / "a.txt", "alpha\n");
    write_text(proj_ / "src" / "main.py", "print('hi')\n");
    ASSERT_TRUE(make_git_project(proj_));
    const RunResult init = run_zorv({"init", "--yes"}, proj_, home_);
    ASSERT_EQ(init.status, 0) << init.err;
  }

  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_handler(args, proj_, home_, options);
  }
  RunResult run_in(const fs::path& cwd, const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_handler(args, cwd, home_, options);
  }

  fs::path zorv() const { return proj_ / ".zorv"; }
  // The raw file content, with whatever white space surrounds the id. Comparing two such readings
  // shows whether HEAD moved; callers that need the id itself trim it first.
  std::string head() const { return read_text(zorv() / "workspaces" / "main" / "HEAD"); }
  // Counts the .json entries by adding the comparison's 0 or 1, so files with other extensions do
  // not matter. Tests compare the count before and after a refused command to show that no seal
  // was stored.
  std::size_t seal_files() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(zorv() / "seals")) n += e.path().extension() == ".json";
    return n;
  }
  std::string index_text() const { return read_text(zorv() / "workspaces" / "main" / "index.json"); }

  // Loads the seal HEAD names, opening the repository again so that nothing is remembered from
  // before the last command. EXPECT is used because GoogleTest's ASSERT macros cannot return from
  // a function with a result. When the seal cannot be loaded, an empty one is returned and the
  // caller's comparisons go on from there.
  Seal head_seal() const {
    auto repo = Repository::open(proj_);
    EXPECT_TRUE(repo.has_value());
    auto seal = repo->load_seal(text::trim(head()));
    EXPECT_TRUE(seal.has_value());
    return seal ? *seal : Seal{};
  }
  // Reads a spec back from the main project, also when the command ran in a workspace directory.
  // The id is added to the failure message because several tests load more than one spec.
  Spec stored_spec(const std::string& id) const {
    auto repo = Repository::open(proj_);
    auto spec = repo->load_spec(id);
    EXPECT_TRUE(spec.has_value()) << id;
    return spec ? *spec : Spec{};
  }

  // Adds a spec with a fixed id, claimed by `agent` when one is given.
  void add_spec(const std::string& id, const std::optional<std::string>& agent = std::nullopt) {
    std::vector<std::string> args{"spec", "add", "--id", id};
    if (agent) {
      args.push_back("--agent");
      args.push_back(*agent);
    }
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Replaces the token with a plain number of seconds, without a line end. It lets a test backdate
  // the last context run instead of waiting.
  void write_token(std::int64_t value) { write_text(zorv() / ".context_token", std::to_string(value)); }

  // The directory must stay declared first: members are initialised in declaration order, and both
  // paths below are built from it.
  TempDir tmp_;
  fs::path proj_ = tmp_ / "proj";
  fs::path home_ = tmp_ / "home";
};

// Whole seconds as a signed 64-bit value, so that an age can be subtracted from it and the result
// compared with a parsed token.
std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// ---- pure helpers ---------------------------------------------------------------

TEST(RiskLevel, UpperCasedAndColouredOnlyForTheThreeKnownLevels) {
  setenv("CLICOLOR_FORCE", "1", 1);
  EXPECT_EQ(cli::color_risk_level(cli::Context::process({}), "low"), "\x1b[32mLOW\x1b[0m");
  EXPECT_EQ(cli::color_risk_level(cli::Context::process({}), "medium"), "\x1b[33mMEDIUM\x1b[0m");
  EXPECT_EQ(cli::color_risk_level(cli::Context::process({}), "high"), "\x1b[31mHIGH\x1b[0m");
  EXPECT_EQ(cli::color_risk_level(cli::Context::process({}), "High"), "HIGH");
  EXPECT_EQ(cli::color_risk_level(cli::Context::process({}), "critical"), "CRITICAL");
  EXPECT_EQ(cli::color_risk_level(cli::Context::process({}), ""), "");
  // Removed before NO_COLOR is set, so that the last check sees one colour setting and not two
  // competing ones. Both are unset by the end because later tests in this process would otherwise
  // inherit them.
  unsetenv("CLICOLOR_FORCE");
  setenv("NO_COLOR", "1", 1);
  EXPECT_EQ(cli::color_risk_level(cli::Context::process({}), "low"), "LOW");
  unsetenv("NO_COLOR");
}

// ---- seal -----------------------------------------------------------------------

TEST_F(Work, SealByAPersonWithoutSpecWarnsAndSeals) {
  write_text(proj_ / "a.txt", "alpha 2\n");
  write_text(proj_ / "b.txt", "new\n");
  fs::remove(proj_ / "src" / "main.py");
  const RunResult r = run({"seal", "-s", "edit files", "--tests-passed", "3", "--tests-failed", "0", "--linted"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "warning: This seal has no spec. Run `zorv spec add` for tracking.\n");
  const Seal seal = head_seal();
  const auto out = work_lines(r.out);
  // Guards the indexing below, which reaches out[6]. It is a lower bound because lines after the
  // change list are not part of this check.
  ASSERT_GE(out.size(), 7u) << r.out;
  EXPECT_EQ(out[0], "sealed " + seal.id.substr(0, 12));
  EXPECT_EQ(out[1], "  summary: edit files");
  EXPECT_EQ(out[2], "  verified: 3 passed 0 failed linted");
  EXPECT_EQ(out[3], "  changes: 3 file(s)");
  EXPECT_EQ(out[4], "    ~ a.txt");
  EXPECT_EQ(out[5], "    + b.txt");
  EXPECT_EQ(out[6], "    - src/main.py");
  EXPECT_EQ(seal.agent.id, "human");
  EXPECT_EQ(seal.agent.agent_type, AgentType::Human);
  EXPECT_FALSE(seal.spec_id.has_value());
  EXPECT_EQ(seal.verification.tests_failed, 0u);
}

// The rows run in order against one project, so they depend on each other: the first row seals the
// pending edit, which is what leaves "nothing to seal" for the second. Moving or inserting a row
// changes what later rows find.
TEST_F(Work, SealCommandLineTable) {
  // The lists hold fragments that must or must not occur in the output, not whole outputs. An
  // empty list checks nothing.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out_has;
    std::vector<std::string> err_has;
    std::vector<std::string> err_lacks;
  };
  const std::vector<Case> cases = {
      {"unknown status falls back", {"seal", "-s", "x", "--status", "done"}, 0,
       {"  summary: x"}, {"WARNING: unknown status 'done', using 'in-progress'\n"}, {}},
      {"nothing to seal", {"seal", "-s", "again"}, 1, {}, {"error: no changes to seal"}, {}},
      {"spec that does not resolve", {"seal", "-s", "x", "--spec", "nope"}, 1, {},
       {"error: spec not found: 'nope'"}, {"ERROR:", "warning: This seal has no spec"}},
      {"empty seal allowed", {"seal", "-s", "meta", "--allow-empty"}, 0, {"  changes: 0 file(s)"}, {}, {"HINT:"}},
  };
  // The first case consumes the only change; the rest run on a clean tree.
  write_text(proj_ / "a.txt", "changed\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each row, since the successful rows move HEAD. A failing row must leave it
    // where it was.
    const std::string before = head();
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const auto& s : c.out_has) EXPECT_TRUE(contains(r.out, s)) << r.out;
    for (const auto& s : c.err_has) EXPECT_TRUE(contains(r.err, s)) << r.err;
    for (const auto& s : c.err_lacks) EXPECT_FALSE(contains(r.err, s)) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(head(), before);
    }
  }
  // The last row sealed an empty change set, so finding its summary at HEAD shows that
  // --allow-empty stored a real seal.
  EXPECT_EQ(head_seal().summary, "meta");
}

// Called in-process with a captured context, a handler writes only into the
// context's outputs and returns its refusals instead of ending the process.
TEST_F(Work, InProcessCallCapturesOutputAndReturnsRefusals) {
  // Both outputs collect text over the three calls of this test. The later check that out starts
  // with "spec added" therefore also shows that the refused seal before it printed nothing there.
  cli::StringOutput out;
  cli::StringOutput err;
  std::istringstream in;
  // Answers for one variable and reports the rest as unset, so settings in the environment of the
  // test process cannot reach the handler by way of this context.
  const auto lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "ZORV_AGENT_ID") return std::string("a1");
    return std::nullopt;
  };
  const cli::Context ctx{.cwd = proj_, .out = out, .err = err, .in = in, .env = lookup, .terminal = {}};
  // Parses and dispatches like run_handler, but without a fork and without printing a returned
  // error. The caller can therefore look at the error's kind, status and own_lines flag, which a
  // child process would reduce to text and a number.
  const auto call = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{"zorv"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto parsed = cli::parse_command_line(argv);
    EXPECT_TRUE(std::holds_alternative<Cli>(parsed));
    return call_work_handler(ctx, std::get<Cli>(parsed).command);
  };

  write_text(proj_ / "a.txt", "agent work\n");
  const std::string before_head = head();
  const cli::CommandResult refused = call({"seal", "-s", "agent work"});
  ASSERT_FALSE(refused.has_value());
  // own_lines tells the caller to print the text unchanged. run_handler acts on the same flag,
  // which is why this refusal appears as "ERROR: ..." in the forked tests, with no "error: " put
  // in front.
  EXPECT_TRUE(refused.error().own_lines);
  EXPECT_EQ(refused.error().status, 1);
  EXPECT_TRUE(refused.error().text.starts_with("ERROR: No active spec for this seal.\n")) << refused.error().text;
  EXPECT_NE(err.text().find("No `zorv context` run detected"), std::string::npos) << err.text();
  EXPECT_EQ(head(), before_head);

  const cli::CommandResult added = call({"spec", "add", "--id", "inproc"});
  ASSERT_TRUE(added.has_value()) << added.error().text;
  EXPECT_TRUE(out.text().starts_with("spec added: inproc\n")) << out.text();
  // No --agent was given, so the claim shows that the identity came from the context's lookup
  // function.
  EXPECT_EQ(stored_spec("inproc").claimed_by, std::optional<std::string>("a1"));

  const cli::CommandResult missing = call({"spec", "show", "no-such-spec"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::SpecNotFound);
  EXPECT_FALSE(missing.error().own_lines);
}

// Takes HEAD, the number of seals and the index before the refused call and compares them
// afterwards. A refusal that came too late, after writing a seal or updating the index but before
// moving HEAD, would show up in one of the three.
TEST_F(Work, EnvironmentAgentWithoutSpecIsRefusedAndNothingIsWritten) {
  write_text(proj_ / "a.txt", "agent work\n");
  const std::string before_head = head();
  const std::size_t before_seals = seal_files();
  const std::string before_index = index_text();
  const RunResult r = run({"seal", "-s", "agent work"}, kAgentA1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The whole text is compared to pin the order, reminder first and refusal second, and to show
  // that the reminder leaves out its "Seal saved" line when nothing was saved.
  EXPECT_EQ(r.err,
            "warning: No `zorv context` run detected this session.\n"
            "  Run `zorv context` first to get project state.\n"
            "ERROR: No active spec for this seal.\n"
            "  Create one: zorv spec add \"brief description of your task\"\n"
            "  Then retry your seal.\n"
            "\n"
            "  Agents must link seals to specs for tracking and coordination.\n");
  EXPECT_EQ(head(), before_head);
  EXPECT_EQ(seal_files(), before_seals);
  EXPECT_EQ(index_text(), before_index);

  // `--agent human` does not lift the refusal: the environment decides.
  EXPECT_EQ(run({"seal", "-s", "agent work", "--agent", "human"}, kAgentA1).status, 1);
  EXPECT_EQ(head(), before_head);

  // Two claimed specs are no single spec either.
  add_spec("one", "a1");
  add_spec("two", "a1");
  // The specs were added one after the other for the same agent, so the seal has two candidates.
  // It is refused rather than linked to one of them by guess.
  EXPECT_EQ(run({"seal", "-s", "agent work"}, kAgentA1).status, 1);
  EXPECT_EQ(seal_files(), before_seals);
}

TEST_F(Work, EnvironmentAgentSealsIntoItsClaimedSpec) {
  add_spec("login-work", "a1");
  // The context run comes first to leave a fresh token. Without it the reminder would join the
  // hint on stderr and the exact comparison at the end would fail.
  ASSERT_EQ(run({"context", "--format", "json"}, kAgentA1).status, 0);
  write_text(proj_ / "a.txt", "login\n");
  const RunResult r = run({"seal", "-s", "login done", "--status", "complete"}, kAgentA1);
  ASSERT_EQ(r.status, 0) << r.err;
  const Seal seal = head_seal();
  // The spec is printed as its id followed by its slug in brackets. They are equal here because
  // the spec was added with --id alone. No --spec was passed either: the agent's one claimed spec
  // was chosen.
  EXPECT_EQ(work_lines(r.out).at(0), "sealed " + seal.id.substr(0, 12) + "  spec: login-work (login-work)");
  EXPECT_EQ(seal.spec_id, "login-work");
  EXPECT_EQ(seal.agent.id, "a1");
  EXPECT_EQ(seal.agent.agent_type, AgentType::Agent);
  // The spec's first seal, and complete.
  EXPECT_EQ(r.err,
            "  HINT: This is the only seal for spec 'login-work' and it's marked 'complete'.\n"
            "        Consider using --status in-progress for intermediate work,\n"
            "        reserving --status complete for the final checkpoint.\n");
}

TEST_F(Work, LoneCompleteSealHint) {
  // A project whose history starts with the spec's seal (no git baseline),
  // and the fixture's, whose init sealed a baseline first: only the spec's
  // own seals count.
  const fs::path bare = tmp_ / "bare";
  fs::create_directories(bare);
  // Made through the library call and not through the init command, so this project has no
  // baseline seal in front of the spec's first one.
  ASSERT_TRUE(Repository::init(bare).has_value());
  for (const fs::path& dir : {bare, proj_}) {
    SCOPED_TRACE(dir.string());
    // Each directory has its own store, so the same spec id can be added in both without clashing.
    ASSERT_EQ(run_in(dir, {"spec", "add", "--id", "solo"}).status, 0);
    write_text(dir / "f.txt", "1\n");
    const RunResult first = run_in(dir, {"seal", "-s", "one", "--spec", "solo", "--status", "complete"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err,
              "  HINT: This is the only seal for spec 'solo' and it's marked 'complete'.\n"
              "        Consider using --status in-progress for intermediate work,\n"
              "        reserving --status complete for the final checkpoint.\n");
    write_text(dir / "f.txt", "2\n");
    const RunResult second = run_in(dir, {"seal", "-s", "two", "--spec", "solo", "--status", "complete"});
    ASSERT_EQ(second.status, 0) << second.err;
    // By now the spec has two seals. The hint is tied to a complete seal that is the spec's sole
    // one, so the second seal prints nothing on stderr, although it is marked complete as well.
    EXPECT_EQ(second.err, "");
  }
}

// Goes through the states of the token file in turn: too old, unreadable, fresh with white space
// around it, and empty. The spec claimed at the start lets the agent seal without --spec, so the
// stderr text depends on the token and not on a missing spec.
TEST_F(Work, StaleContextTokenNoteAndSealSavedOnlyAfterSaving) {
  add_spec("s1", "a1");
  write_text(proj_ / "a.txt", "x\n");
  // This makes the token 14405 seconds old, and the seal treats it as if no context had been run.
  // The token written further down is 60 seconds old and is accepted.
  write_token(now_seconds() - 14400 - 5);
  const RunResult r = run({"seal", "-s", "x"}, kAgentA1);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "warning: No `zorv context` run detected this session.\n"
            "  Run `zorv context` first to get project state.\n"
            "  Seal saved, but your work may conflict with other agents.\n");

  // A token holding only a sign is no token; a failed seal never claims
  // to have saved anything.
  write_text(zorv() / ".context_token", "+");
  // The file has not changed since the previous seal, so this one fails for lack of changes. The
  // reminder is still printed, but without the line saying that the seal was saved.
  const RunResult failed = run({"seal", "-s", "nothing"}, kAgentA1);
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(contains(failed.err, "No `zorv context` run detected")) << failed.err;
  EXPECT_FALSE(contains(failed.err, "Seal saved")) << failed.err;

  // A fresh token with spaces and a line end around it: no note.
  write_text(zorv() / ".context_token", "  " + std::to_string(now_seconds() - 60) + "\n");
  write_text(proj_ / "a.txt", "y\n");
  const RunResult fresh = run({"seal", "-s", "y"}, kAgentA1);
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.err, "");

  // A person is never reminded.
  write_text(zorv() / ".context_token", "");
  write_text(proj_ / "a.txt", "z\n");
  // Run without an agent in the environment, and with --spec so that the warning about a missing
  // spec stays away too. The empty stderr then shows that an empty token file does not matter to a
  // person.
  const RunResult person = run({"seal", "-s", "z", "--spec", "s1"});
  ASSERT_EQ(person.status, 0) << person.err;
  EXPECT_EQ(person.err, "");
}

TEST_F(Work, OutsideARepositoryTheReminderComesBeforeTheOpenError) {
  // A sibling of the project, so neither this directory nor the one above it holds a repository.
  const fs::path elsewhere = tmp_ / "elsewhere";
  fs::create_directories(elsewhere);
  const RunResult r = run_in(elsewhere, {"seal", "-s", "x"}, kAgentA1);
  EXPECT_EQ(r.status, 1);
  const auto err = work_lines(r.err);
  // Two reminder lines and one error line. The exact count also rules out the "Seal saved" line,
  // and it protects the indexing below.
  ASSERT_EQ(err.size(), 3u) << r.err;
  EXPECT_EQ(err[0], "warning: No `zorv context` run detected this session.");
  EXPECT_EQ(err[1], "  Run `zorv context` first to get project state.");
  EXPECT_TRUE(err[2].starts_with("error: ")) << err[2];
}

// Passes an older seal as the expected head and checks how the seals made since then are compared
// with the pending change. A moved head is reported in the output but does not stop the seal: each
// of these calls still ends with status 0.
TEST_F(Work, ExpectedHeadAndPathSelection) {
  write_text(proj_ / "a.txt", "one\n");
  ASSERT_EQ(run({"seal", "-s", "one"}).status, 0);
  const std::string first = std::string(text::trim(head()));
  write_text(proj_ / "a.txt", "two\n");
  ASSERT_EQ(run({"seal", "-s", "two"}).status, 0);

  write_text(proj_ / "a.txt", "three\n");
  // Between the expected head and the current one lies the seal "two", which changed a.txt, and
  // the pending edit changes a.txt as well. That gives the one overlapping file. The expected head
  // is given here as the first 12 characters of the id, while later calls pass it whole.
  const RunResult overlap = run({"seal", "-s", "three", "--expected-head", first.substr(0, 12)});
  ASSERT_EQ(overlap.status, 0) << overlap.err;
  EXPECT_TRUE(contains(overlap.out,
                       "  WARNING: HEAD moved, 1 overlapping file(s):\n    ! a.txt\n"
                       "  consider running `zorv converge` to reconcile\n"))
      << overlap.out;

  const std::string third = std::string(text::trim(head()));
  write_text(proj_ / "a.txt", "four\n");
  ASSERT_EQ(run({"seal", "-s", "four"}).status, 0);
  write_text(proj_ / "b.txt", "bee\n");
  // The seal "four" is the one made since the expected head. It touched a.txt while b.txt is
  // pending, so there is one intervening seal and no overlap.
  const RunResult clean = run({"seal", "-s", "bee", "--expected-head", third});
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_TRUE(contains(clean.out, "  note: HEAD moved (1 intervening seal(s)), but no file overlap\n")) << clean.out;

  // With --paths the head check still runs; only the path is sealed.
  write_text(proj_ / "a.txt", "five\n");
  write_text(proj_ / "c.txt", "sea\n");
  // Four seals follow the expected one: "two", "three", "four" and "bee". Several of them changed
  // a.txt, and a.txt is pending too, but --paths limits the comparison to c.txt, so no overlap is
  // reported.
  const RunResult paths = run({"seal", "-s", "c only", "--paths", "c.txt", "--expected-head", first});
  ASSERT_EQ(paths.status, 0) << paths.err;
  EXPECT_TRUE(contains(paths.out, "  note: HEAD moved (4 intervening seal(s)), but no file overlap\n")) << paths.out;
  EXPECT_TRUE(contains(paths.out, "  changes: 1 file(s)\n    + c.txt\n")) << paths.out;
  // The edit of a.txt that --paths left out must still be pending. This seal picks it up and so
  // shows that the partial seal did not record it.
  const RunResult rest = run({"seal", "-s", "rest"});
  ASSERT_EQ(rest.status, 0) << rest.err;
  EXPECT_TRUE(contains(rest.out, "    ~ a.txt")) << rest.out;
}

// Two files change but one is reported: src/main.py lies under the spec's scope "src/", a.txt does
// not. The spec's scope gives a notice in the output and the seal is still made.
TEST_F(Work, FileScopeOfTheSpecIsReported) {
  add_spec("scoped");
  ASSERT_EQ(run({"spec", "update", "scoped", "--file-scope", "src/"}).status, 0);
  write_text(proj_ / "a.txt", "outside\n");
  write_text(proj_ / "src" / "main.py", "inside\n");
  const RunResult r = run({"seal", "-s", "x", "--spec", "scoped"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "  SCOPE: 1 file(s) outside spec 'scoped' scope:\n    ! a.txt\n")) << r.out;
}

TEST_F(Work, AgentScopeEnforcementFromEitherSettingOrTheFlag) {
  {
    auto repo = Repository::open(proj_);
    ASSERT_TRUE(repo.has_value());
    // Limits a1 to src/, so the pending edit of a.txt is outside its scope. The enclosing block
    // ends the use of this repository object before the commands run in child processes.
    ASSERT_TRUE(register_agent(*repo, "a1", "human", TrustLevel::Standard, {"src/"}).has_value());
  }
  write_text(proj_ / "a.txt", "out of scope\n");
  const std::string before_head = head();
  const std::size_t before_seals = seal_files();
  const std::string before_index = index_text();

  // A plain init's config.toml turns enforcement on.
  const std::string config = read_text(zorv() / "config.toml");
  // Checks the exact text first because the regex replacement further down depends on it. If the
  // wording in the file changed, the replacement would match nothing and enforcement would stay on
  // unnoticed.
  ASSERT_TRUE(contains(config, "[security]\nscope_enforcement = true\n")) << config;
  // The agent is named by flag and not through the environment. An agent from the environment
  // without a claimed spec would be refused whatever its scope, which would hide the result wanted
  // here.
  const RunResult by_config = run({"seal", "-s", "x", "--agent", "a1"});
  EXPECT_EQ(by_config.status, 1);
  EXPECT_TRUE(contains(by_config.err, "error: scope violation: agent 'a1' modified 1 file(s) outside scope: a.txt"))
      << by_config.err;
  EXPECT_EQ(head(), before_head);
  EXPECT_EQ(seal_files(), before_seals);
  EXPECT_EQ(index_text(), before_index);

  // settings.json alone refuses.
  write_text(zorv() / "config.toml", std::regex_replace(config, std::regex("scope_enforcement = true"),
                                                        "scope_enforcement = false"));
  write_text(zorv() / "settings.json", "{\"enforce_scope\": true}");
  const RunResult by_setting = run({"seal", "-s", "x", "--agent", "a1"});
  EXPECT_EQ(by_setting.status, 1);
  EXPECT_TRUE(contains(by_setting.err, "error: scope violation: agent 'a1' modified 1 file(s) outside scope: a.txt"))
      << by_setting.err;
  EXPECT_EQ(head(), before_head);
  EXPECT_EQ(seal_files(), before_seals);
  EXPECT_EQ(index_text(), before_index);

  // The flag alone refuses.
  write_text(zorv() / "settings.json", "{}");
  const RunResult by_flag = run({"seal", "-s", "x", "--agent", "a1", "--enforce-scope"});
  EXPECT_EQ(by_flag.status, 1);
  EXPECT_TRUE(contains(by_flag.err, "error: scope violation: agent 'a1'")) << by_flag.err;
  EXPECT_EQ(head(), before_head);
  EXPECT_EQ(seal_files(), before_seals);

  // In-scope changes pass the flag; neither flag nor setting only warns.
  write_text(proj_ / "src" / "main.py", "in scope\n");
  // --paths keeps the edit of a.txt out of this seal, so what remains lies inside the scope. It
  // also leaves a.txt pending for the next call, which needs a change outside the scope to warn
  // about.
  const RunResult in_scope = run({"seal", "-s", "src", "--agent", "a1", "--enforce-scope", "--paths", "src"});
  ASSERT_EQ(in_scope.status, 0) << in_scope.err;
  const RunResult warned = run({"seal", "-s", "x", "--agent", "a1"});
  ASSERT_EQ(warned.status, 0) << warned.err;
  const Seal seal = head_seal();
  // With the three switches off, the violation is stored in the seal itself as a warning, so it
  // can be found later and not only in the output of the command.
  ASSERT_EQ(seal.warnings.size(), 1u);
  EXPECT_TRUE(seal.warnings[0].starts_with("AGENT_SCOPE: 1 file(s) outside agent 'a1' scope")) << seal.warnings[0];
}

// ---- context ----------------------------------------------------------------------

TEST_F(Work, ContextFormatsAndToken) {
  add_spec("alpha");
  // Removed first so that the token examined below must come from the context run of this test.
  fs::remove(zorv() / ".context_token");

  const RunResult js = run({"context", "--format", "json"});
  ASSERT_EQ(js.status, 0) << js.err;
  ASSERT_TRUE(js.out.ends_with("}\n"));
  const auto parsed = json::Json::parse(js.out);
  EXPECT_TRUE(parsed.at("working_state").at("clean").get<bool>());
  ASSERT_TRUE(parsed.at("all_specs").is_array());
  EXPECT_EQ(parsed.at("all_specs").at(0).at("id"), "alpha");
  EXPECT_EQ(parsed.at("unclaimed_specs").at(0).at("id"), "alpha");
  EXPECT_FALSE(parsed.contains("integration_risk"));
  const auto token = parse_context_token(read_text(zorv() / ".context_token"));
  ASSERT_TRUE(token.has_value());
  // Five seconds of slack cover the time between the child writing the token and this check, which
  // reads the clock again.
  EXPECT_LE(std::llabs(*token - now_seconds()), 5);
  // The token is written without a line end, even though a seal accepts one with white space
  // around it, as the stale token test shows.
  EXPECT_FALSE(contains(read_text(zorv() / ".context_token"), "\n"));

  const RunResult compact = run({"context", "--format", "json-compact"});
  ASSERT_EQ(compact.status, 0);
  EXPECT_EQ(work_lines(compact.out).size(), 1u);
  // The compact form differs in layout and not in content: it is one line, and the parsed specs
  // equal those of the indented form.
  EXPECT_EQ(json::Json::parse(compact.out)["all_specs"], parsed["all_specs"]);

  // An unknown format name is refused, naming the known ones.
  const RunResult xml = run({"context", "--format", "xml"});
  // The bad format name ends with status 2, unlike the refusals elsewhere in these tests, which
  // end with status 1.
  EXPECT_EQ(xml.status, 2);
  EXPECT_EQ(xml.out, "");
  EXPECT_TRUE(contains(xml.err, "not a known format; the formats are human, brief, json")) << xml.err;

  // Redirected without a format: the configured one (init chose toon).
  const RunResult dflt = run({"context"});
  ASSERT_EQ(dflt.status, 0);
  EXPECT_TRUE(dflt.out.starts_with("# zorv context")) << dflt.out.substr(0, 80);

  write_text(proj_ / "a.txt", "pending\n");
  const RunResult brief = run({"context", "--format", "brief"});
  ASSERT_EQ(brief.status, 0);
  EXPECT_TRUE(brief.out.starts_with("scope:full tracked:")) << brief.out;
  EXPECT_TRUE(contains(brief.out, " changes:1 seals:")) << brief.out;
}

// A context run that fails must not leave a token. Otherwise a later seal would take the agent as
// informed although it received no report. Both failures come from a filter: a status that is not
// known and a spec that does not exist.
TEST_F(Work, ContextErrorsWriteNoToken) {
  fs::remove(zorv() / ".context_token");
  const RunResult bad = run({"context", "--status", "done", "--format", "json"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "error: unknown status filter: 'done' (use in-progress, complete, or blocked)\n");
  EXPECT_EQ(bad.out, "");
  EXPECT_FALSE(fs::exists(zorv() / ".context_token"));
  const RunResult missing = run({"context", "--spec", "nope", "--format", "json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(fs::exists(zorv() / ".context_token"));
}

TEST_F(Work, ContextHumanReport) {
  add_spec("alpha", "a1");
  write_text(proj_ / "a.txt", "work\n");
  // Sealing a.txt before b.txt is written splits the work in two: one seal for the Recent Seals
  // part and one pending new file for the working state.
  ASSERT_EQ(run({"seal", "-s", "alpha work", "--spec", "alpha", "--agent", "a1"}).status, 0);
  write_text(proj_ / "b.txt", "new\n");
  const RunResult r = run({"context", "--format", "human"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = work_lines(r.out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], "");
  EXPECT_TRUE(out[1].starts_with("  zorv context | project | ")) << out[1];
  EXPECT_TRUE(out[1].ends_with(" tracked | 1 spec")) << out[1];
  // Two blanks and sixty line characters. The character takes more than one byte in UTF-8, so the
  // string is built by appending and not with the constructor that repeats a single char.
  std::string divider = "  ";
  for (int i = 0; i < 60; ++i) divider += "─";
  EXPECT_TRUE(contains(r.out, "\n  Specs\n" + divider + "\n")) << r.out;
  // id and slug padded to 30, status to 14, claimant to 16, then the count.
  EXPECT_TRUE(contains(r.out, "  alpha alpha                    inprogress     a1               1 seal\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n  Working state: +1 new\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "  Pending: 1 file(s) changed (+1, -0)\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n  Recent Seals\n" + divider + "\n")) << r.out;
  const Seal seal = head_seal();
  // Seals are shortened to 8 characters of their id in this report, whereas the seal command
  // prints 12.
  EXPECT_TRUE(contains(r.out, "  " + seal.id.substr(0, 8) + "  a1  alpha work  1 file  alpha\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n\n")) << r.out;
  EXPECT_TRUE(fs::exists(zorv() / ".context_token"));
}

// ---- spec -------------------------------------------------------------------------

TEST_F(Work, SpecAddClaimsForWhoeverIsNamed) {
  const RunResult plain = run({"spec", "add", "fix login"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto out = work_lines(plain.out);
  ASSERT_EQ(out.size(), 2u) << plain.out;
  ASSERT_TRUE(out[0].starts_with("spec added: "));
  // Skips "spec added: ", which is 12 characters long. The next check is about a different 12, the
  // length of a generated id.
  const std::string id = out[0].substr(12);
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(out[1], "  title: fix login");
  Spec s = stored_spec(id);
  EXPECT_EQ(s.slug, "fix-login");
  EXPECT_EQ(s.status, SpecStatus::Pending);
  EXPECT_FALSE(s.claimed_by.has_value());

  const RunResult by_env = run({"spec", "add", "--id", "envy"}, kAgentA1);
  ASSERT_EQ(by_env.status, 0);
  EXPECT_EQ(by_env.out, "spec added: envy\n  title: envy\n");
  EXPECT_EQ(stored_spec("envy").claimed_by, "a1");

  // The same summary as the first call gives a second spec and not a duplicate error. --title
  // takes the place of the summary, so the slug is "login" and not "fix-login". A repeated
  // --acceptance-criteria adds to the list, while --tech-stack is split at its commas.
  const RunResult by_flag =
      run({"spec", "add", "fix login", "--title", "Login", "--agent", "b", "--acceptance-criteria", "a",
           "--acceptance-criteria", "b", "--acceptance-criteria", "c", "--tech-stack", "go,rust"});
  ASSERT_EQ(by_flag.status, 0);
  const auto flag_out = work_lines(by_flag.out);
  ASSERT_EQ(flag_out.size(), 4u) << by_flag.out;
  EXPECT_EQ(flag_out[1], "  title: Login");
  EXPECT_EQ(flag_out[2], "  criteria:   a; b; c");
  EXPECT_EQ(flag_out[3], "  tech stack: go, rust");
  s = stored_spec(flag_out[0].substr(12));
  EXPECT_EQ(s.slug, "login");
  EXPECT_EQ(s.claimed_by, "b");

  // A claimant the claim refuses leaves the spec added and says so.
  const RunResult refused = run({"spec", "add", "--id", "sys"}, with_env("ZORV_AGENT_ID", "bridge"));
  ASSERT_EQ(refused.status, 0) << refused.err;
  EXPECT_TRUE(contains(refused.err, "warning: spec added but not claimed by 'bridge': ")) << refused.err;
  EXPECT_FALSE(stored_spec("sys").claimed_by.has_value());

  // Ids must be unique. The second "envy" is refused and prints nothing on stdout.
  const RunResult dup = run({"spec", "add", "--id", "envy"});
  EXPECT_EQ(dup.status, 1);
  EXPECT_EQ(dup.out, "");

  const RunResult none = run({"spec", "add"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "error: provide a task summary or use --id and --title\n"
            "  usage: zorv spec add \"brief task description\"\n"
            "     or: zorv spec add --id my-id --title \"My task\"\n");
  // The directory above the project is no repository. Opening it fails before the missing summary
  // is looked at, so the usage text does not appear.
  const RunResult outside = run_in(tmp_.path(), {"spec", "add"});
  EXPECT_EQ(outside.status, 1);
  EXPECT_FALSE(contains(outside.err, "provide a task summary")) << outside.err;
}

// Goes through three sources for the claimant: the environment, the --agent flag and the settings
// file. A spec held by one agent cannot be taken by another, and the stored claim is read again
// after the refusal to show that it did not change.
TEST_F(Work, SpecClaimUsesTheResolvedIdentity) {
  add_spec("x");
  add_spec("y");
  const RunResult by_env = run({"spec", "claim", "x"}, kAgentA1);
  ASSERT_EQ(by_env.status, 0) << by_env.err;
  EXPECT_EQ(by_env.out, "Claimed spec 'x' for agent 'a1'.\n");
  EXPECT_EQ(stored_spec("x").claimed_by, "a1");
  // Again by the holder: unchanged, confirmed again.
  EXPECT_EQ(run({"spec", "claim", "x", "--agent", "a1"}).out, "Claimed spec 'x' for agent 'a1'.\n");
  const RunResult other = run({"spec", "claim", "x", "--agent", "b2"});
  EXPECT_EQ(other.status, 1);
  EXPECT_TRUE(other.err.starts_with("error: ")) << other.err;
  EXPECT_EQ(stored_spec("x").claimed_by, "a1");

  // The settings' default agent counts for a claim too.
  write_text(zorv() / "settings.json", "{\"default_agent\": \"bot-7\"}");
  // Neither the environment nor a flag names an agent here, so the name comes from default_agent
  // in the file just written.
  EXPECT_EQ(run({"spec", "claim", "y"}).out, "Claimed spec 'y' for agent 'bot-7'.\n");
  EXPECT_EQ(run({"spec", "claim", "zz"}).status, 1);
}

// Without a reference, `spec done` looks for one active spec to complete. The test goes through
// none, one that belongs to somebody else, exactly one, and two, and then names a spec directly.
TEST_F(Work, SpecDoneAutoDetectionAndFinalSeal) {
  // Nothing active.
  const RunResult none = run({"spec", "done"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: no active specs to complete.\nhint: use `zorv spec add` to create a spec first.\n");

  add_spec("one", "a1");
  // A spec is active, but it is claimed by a1. For an agent the search covers its own claims, so
  // this is an error, while the person's call below finds the same spec.
  const RunResult agent_none = run({"spec", "done"}, with_env("ZORV_AGENT_ID", "zed"));
  EXPECT_EQ(agent_none.status, 1);
  EXPECT_TRUE(agent_none.err.starts_with("error: no spec claimed")) << agent_none.err;

  // A person completing an agent's spec seals as that agent.
  write_text(proj_ / "a.txt", "final\n");
  const RunResult done = run({"spec", "done", "-s", "all good"});
  ASSERT_EQ(done.status, 0) << done.err;
  // Only the spec's own seal counts, not the baseline history its chain
  // runs back through.
  EXPECT_EQ(done.out,
            "Auto-detected active spec: one \"one\"\n"
            "\n"
            "  ✓ Spec \"one\" marked as done.\n"
            "  Summary: all good\n"
            "  Seals: 1\n"
            "\n"
            "  → Run `zorv status` to see all completed specs.\n"
            "  → Run `zorv finish` to commit completed work to git.\n");
  const Seal seal = head_seal();
  EXPECT_EQ(seal.agent.id, "a1");
  EXPECT_EQ(seal.agent.agent_type, AgentType::Agent);
  EXPECT_EQ(seal.status, TaskStatus::Complete);
  EXPECT_EQ(seal.summary, "all good");
  const Spec spec = stored_spec("one");
  EXPECT_EQ(spec.status, SpecStatus::Complete);
  EXPECT_EQ(spec.completion_summary, "all good");
  // The completing seal must also be recorded in the spec, as its newest entry. This is what links
  // the spec to the seal at HEAD.
  EXPECT_EQ(spec.sealed_by.back(), seal.id);

  // Two active specs: listed, nothing changes.
  add_spec("p");
  add_spec("q");
  const std::string before = head();
  // Spec "one" is complete by now and no longer counts as active, which leaves exactly p and q.
  const RunResult two = run({"spec", "done"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.err,
            "error: 2 active specs found. Please specify which one:\n"
            "  zorv spec done p -s \"summary\"\n"
            "  zorv spec done q -s \"summary\"\n");
  EXPECT_EQ(head(), before);

  // By reference, with a clean tree: an empty final seal, no Summary line.
  const RunResult named = run({"spec", "done", "p"});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_FALSE(contains(named.out, "Summary:"));
  EXPECT_TRUE(contains(named.out, "  Seals: 1\n")) << named.out;
  EXPECT_EQ(head_seal().summary, "Spec completed");
}

TEST_F(Work, SpecStatusListing) {
  const RunResult empty_json = run({"spec", "status", "--format", "json"});
  ASSERT_EQ(empty_json.status, 0);
  EXPECT_EQ(empty_json.out, "[]\n");
  EXPECT_EQ(run({"spec", "status"}).out, "no specs registered\n");

  add_spec("login", "a1");
  add_spec("zeta");
  // Each of the two seals needs its own edit, because a seal with nothing changed is refused.
  // Together they give the count of 2 expected below.
  write_text(proj_ / "a.txt", "w\n");
  ASSERT_EQ(run({"seal", "-s", "w", "--spec", "login", "--agent", "a1"}).status, 0);
  write_text(proj_ / "a.txt", "w2\n");
  ASSERT_EQ(run({"seal", "-s", "w2", "--spec", "login", "--agent", "a1"}).status, 0);

  const RunResult js = run({"spec", "status", "--format", "json"});
  ASSERT_EQ(js.status, 0);
  const auto arr = json::Json::parse(js.out);
  ASSERT_EQ(arr.size(), 2u);
  EXPECT_EQ(arr[0]["id"], "login");
  // Nobody set this status. The spec was added as pending, like "zeta" below, and sealing into it
  // moved it to in-progress.
  EXPECT_EQ(arr[0]["status"], "in-progress");
  EXPECT_EQ(arr[0]["claimed_by"], "a1");
  EXPECT_EQ(arr[0]["sealed_by"].size(), 2u);
  EXPECT_EQ(arr[1]["id"], "zeta");
  EXPECT_EQ(arr[1]["status"], "pending");
  // Accepts a missing key as well as a null, so the test does not fix how an absent claimant is
  // written.
  EXPECT_TRUE(!arr[1].contains("claimed_by") || arr[1]["claimed_by"].is_null());

  const RunResult compact = run({"spec", "status", "--format", "json-compact"});
  EXPECT_EQ(work_lines(compact.out).size(), 1u);
  EXPECT_EQ(json::Json::parse(compact.out), arr);

  // Unlike the fragment tables in other tests, out and err here are compared as a whole, so an
  // empty string means that the stream must stay empty.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // The toon format gives the same text as no format at all. State names are matched without
  // regard to case: "ACTIVE" selects the active specs, and the error for "Done" quotes it in lower
  // case. A valid state with no matches is a success with a message, not an error.
  const std::vector<Case> cases = {
      {{"spec", "status"}, 0,
       "  > login  login  InProgress  [Active]  (2 seal(s))\n    zeta  zeta  Pending  [Active]  (0 seal(s))\n", ""},
      {{"spec", "status", "--format", "toon"}, 0,
       "  > login  login  InProgress  [Active]  (2 seal(s))\n    zeta  zeta  Pending  [Active]  (0 seal(s))\n", ""},
      {{"spec", "status", "--state", "ACTIVE", "--format", "json-compact"}, 0, compact.out, ""},
      {{"spec", "status", "--state", "stale"}, 0, "no specs with lifecycle state 'stale'\n", ""},
      {{"spec", "status", "--state", "Done", "--format", "json"}, 1, "",
       "error: unknown lifecycle state: 'done'. Valid: active, stale, completed, cancelled, archived\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

TEST_F(Work, SpecShowUpdateAndLifecycle) {
  add_spec("feature");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out_has;
    std::string err_has;
  };
  // The rows work on the same spec in order. The update leaves it in progress, which is why the
  // rows for completing and reopening after it are refused. They also show that "feat" is enough
  // to find "feature" and that an update with json-compact still answers in plain text.
  const std::vector<Case> cases = {
      {{"spec", "show", "feat"}, 0, {"spec: feature\n  title:       feature\n  status:      Pending\n  created:     "}, ""},
      {{"spec", "update", "feature", "--status", "done"}, 1, {}, "error: unknown spec status: 'done'"},
      {{"spec", "update", "feature", "--status", "In_Progress", "--tech-stack", "postgres,redis", "--depends-on",
        "a,b", "--format", "json-compact"},
       0,
       {"spec updated: feature\n  status:     InProgress\n  depends on: a, b\n  tech stack: postgres, redis\n"},
       ""},
      {{"spec", "complete", "feature"}, 1, {}, "status must be 'complete' before lifecycle completion"},
      {{"spec", "reopen", "feature"}, 1, {}, "can only reopen completed specs"},
      {{"spec", "assign", "feature", "--workspace", "ghost"}, 1, {}, "workspace 'ghost' does not exist"},
      {{"spec", "unassign", "feature"}, 0, {"Spec feature \"feature\" is already globally visible.\n"}, ""},
      {{"spec", "show", "nope"}, 1, {}, "error: spec not found: 'nope'"},
  };
  for (const Case& c : cases) {
    // Uses the second and third argument as the label, so a row needs at least three arguments.
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const auto& s : c.out_has) EXPECT_TRUE(contains(r.out, s)) << r.out;
    if (!c.err_has.empty()) {
      EXPECT_TRUE(contains(r.err, c.err_has)) << r.err;
    }
    // A refused command must leave stdout empty, so a script reading it cannot mistake part of an
    // answer for a result.
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
  const Spec updated = stored_spec("feature");
  EXPECT_EQ(updated.tech_stack, (std::vector<std::string>{"postgres", "redis"}));
  EXPECT_EQ(updated.status, SpecStatus::InProgress);

  // Changes one field only. The two tech stack entries set by the table above must still be there,
  // which shows that an update keeps the fields it is not given.
  const RunResult js = run({"spec", "update", "feature", "--design-notes", "n1", "--format", "json"});
  ASSERT_EQ(js.status, 0);
  const auto parsed = json::Json::parse(js.out);
  EXPECT_EQ(parsed["id"], "feature");
  EXPECT_EQ(parsed["status"], "in-progress");
  EXPECT_EQ(parsed["design_notes"][0], "n1");
  EXPECT_EQ(parsed["tech_stack"].size(), 2u);

  // Done, then lifecycle completed, reopened, cancelled.
  ASSERT_EQ(run({"spec", "done", "feature"}).status, 0);
  const RunResult reopen = run({"spec", "reopen", "feat"});
  ASSERT_EQ(reopen.status, 0) << reopen.err;
  // The first line repeats the reference as it was typed, "feat", next to the spec's title. The
  // one seal counted here comes from `spec done`; reopening changes the state but keeps the
  // history.
  EXPECT_EQ(reopen.out,
            "Spec feat \"feature\" reopened.\n"
            "Status: completed → active\n"
            "Any agent can now claim and continue this spec.\n"
            "\n"
            "Previous work preserved in seal chain (1 seals).\n");
  EXPECT_EQ(stored_spec("feature").status, SpecStatus::InProgress);
  // Done a second time because reopening put the status back to in progress, and `spec complete`
  // refuses a spec whose status is not complete.
  ASSERT_EQ(run({"spec", "done", "feature"}).status, 0);
  EXPECT_EQ(run({"spec", "complete", "feat"}).out, "spec 'feature' lifecycle completed\n");
  EXPECT_EQ(stored_spec("feature").lifecycle_state, LifecycleState::Completed);
  const RunResult cancel_done = run({"spec", "cancel", "feature"});
  EXPECT_EQ(cancel_done.status, 1);
  EXPECT_TRUE(contains(cancel_done.err, "already terminal")) << cancel_done.err;

  add_spec("other");
  // The message quotes the typed prefix "oth", whereas `spec complete` above printed the full id.
  // The stored state is checked to make sure the prefix reached the intended spec.
  EXPECT_EQ(run({"spec", "cancel", "oth"}).out, "spec 'oth' cancelled\n");
  EXPECT_EQ(stored_spec("other").lifecycle_state, LifecycleState::Cancelled);
}

TEST_F(Work, SpecAssignAndUnassign) {
  add_spec("feature");
  {
    auto repo = Repository::open(proj_);
    ASSERT_TRUE(create_workspace(*repo, "ws-one", std::nullopt, std::nullopt).has_value());
    ASSERT_TRUE(create_workspace(*repo, "ws-two", std::nullopt, std::nullopt).has_value());
  }
  EXPECT_EQ(run({"spec", "assign", "feature", "--workspace", "ws-one"}).out,
            "Spec feature \"feature\" assigned to workspace 'ws-one'.\n");
  // Assigning the spec to the workspace it is already in succeeds again without a "(was: ...)"
  // line. That line is printed when the workspace really changes, as in the next call.
  EXPECT_EQ(run({"spec", "assign", "feature", "--workspace", "ws-one"}).out,
            "Spec feature \"feature\" assigned to workspace 'ws-one'.\n");
  EXPECT_EQ(run({"spec", "assign", "feature", "--workspace", "ws-two"}).out,
            "Spec feature \"feature\" assigned to workspace 'ws-two'.\n  (was: 'ws-one')\n");
  EXPECT_EQ(run({"spec", "unassign", "feature"}).out,
            "Spec feature \"feature\" unassigned from workspace 'ws-two'. Now globally visible.\n");
  EXPECT_FALSE(stored_spec("feature").workspace.has_value());
}

// ---- task -------------------------------------------------------------------------

TEST_F(Work, TaskCreateAndList) {
  EXPECT_EQ(run({"task", "list"}).out, "No active tasks.\n\n  → Create one with: zorv task \"description\"\n");
  EXPECT_EQ(run({"task", "list", "--format", "json"}).out, "[]\n");

  const RunResult js = run({"task", "Add login page", "--format", "json"});
  ASSERT_EQ(js.status, 0) << js.err;
  const auto created = json::Json::parse(js.out);
  std::vector<std::string> keys;
  // Collects the keys in the order they are iterated. They are expected in an order that is not
  // alphabetical, so this check also requires the JSON type to keep the order of insertion.
  for (const auto& [k, v] : created.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"spec_id", "title", "workspace_path", "workspace_name",
                                            "suggested_prompt"}));
  EXPECT_EQ(created["title"], "Add login page");
  EXPECT_EQ(created["workspace_name"], "add-login-page");
  const std::string spec_id = created["spec_id"];
  // The path is taken from the command's answer and not put together here, so the test does not
  // depend on where workspaces are kept.
  const fs::path ws = created["workspace_path"].get<std::string>();
  EXPECT_TRUE(fs::exists(ws / ".zorv-workspace"));

  const RunResult human = run({"task", "Fix bug", "--id", "fix-bug"});
  ASSERT_EQ(human.status, 0) << human.err;
  const auto lines = work_lines(human.out);
  ASSERT_EQ(lines.size(), 8u) << human.out;
  EXPECT_EQ(lines[0], "task created: fix-bug");
  EXPECT_TRUE(lines[1].starts_with("  workspace: ")) << lines[1];
  // Skips "  workspace: ", which is 13 characters long, to get the path that the "cd" line must
  // repeat.
  const std::string ws_path = lines[1].substr(13);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "  Launch an agent in this workspace:");
  EXPECT_EQ(lines[4], "    cd " + ws_path);
  EXPECT_EQ(lines[5], "");
  EXPECT_TRUE(lines[6].starts_with("  Suggested prompt: \"")) << lines[6];
  EXPECT_EQ(lines[7], "  Or provide your own prompt for the agent.");

  // One seal on the first task, the second completed with its final seal.
  write_text(ws / "a.txt", "ws work\n");
  // Sealed from inside the workspace directory, while the list below is read from the main
  // project. The seal count there shows that both use the same store.
  ASSERT_EQ(run_in(ws, {"seal", "-s", "ws", "--spec", spec_id}).status, 0);
  ASSERT_EQ(run({"spec", "done", "fix-bug"}).status, 0);

  const RunResult list = run({"task", "list"});
  ASSERT_EQ(list.status, 0);
  // The id column is 24 wide: a generated id of 12 characters gets 12 blanks, just as "fix-bug"
  // gets 17. The id must not be longer than 24, because the subtraction is unsigned.
  const std::string first = spec_id + std::string(24 - spec_id.size(), ' ');
  EXPECT_EQ(list.out, "  " + first + " inprogress 1 seal    Add login page  workspace: add-login-page\n"
                      "  fix-bug                  complete   1 seal    Fix bug  workspace: fix-bug\n"
                      "\n"
                      "  1 complete / 1 in progress\n");
  const auto arr = json::Json::parse(run({"task", "list", "--format", "json"}).out);
  ASSERT_EQ(arr.size(), 2u);
  EXPECT_EQ(arr[0]["id"], spec_id);
  // The task list writes this status without a hyphen, while `spec status` writes "in-progress"
  // for the same state.
  EXPECT_EQ(arr[0]["status"], "inprogress");
  EXPECT_EQ(arr[0]["workspace"], "add-login-page");
  EXPECT_EQ(arr[0]["seal_count"], 1);
  EXPECT_EQ(arr[1]["status"], "complete");
}

// Creating a task from inside a workspace is refused when input is piped and needs a confirmation
// at a terminal. The second half checks that a context run from the workspace works on the parent
// project as well.
TEST_F(Work, TaskInsideAWorkspaceAsksOnlyAtATerminal) {
  const RunResult created = run({"task", "Outer", "--format", "json"});
  ASSERT_EQ(created.status, 0) << created.err;
  const fs::path ws = json::Json::parse(created.out)["workspace_path"].get<std::string>();
  // Counted in a lambda called on the spot so that the value can be const. The specs are counted
  // because a refusal that came after storing the spec would leave one behind without a workspace.
  const std::size_t specs_before = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(zorv() / "specs")) n += e.path().extension() == ".json";
    return n;
  }();
  // The piped "y" must not count as consent. Input that is not a terminal gets the refusal without
  // a question, so a script cannot agree by accident.
  const RunResult r = run_in(ws, {"task", "Inner"}, with_input("y\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "warning: you're inside an existing workspace.\n"
            "  Creating a task here would create a nested workspace.\n"
            "  Run `zorv task` from the main project directory instead.\n"
            "\n"
            "error: refusing to create nested workspace in non-interactive mode\n");
  std::size_t specs_after = 0;
  for (const auto& e : fs::directory_iterator(zorv() / "specs")) specs_after += e.path().extension() == ".json";
  EXPECT_EQ(specs_after, specs_before);

  // At a terminal only a lone "y" goes on; the task then lands in the
  // parent project.
  const std::string warning =
      "warning: you're inside an existing workspace.\n"
      "  Creating a task here would create a nested workspace.\n"
      "  Run `zorv task` from the main project directory instead.\n"
      "\n"
      "  Continue anyway? [y/N]: ";
  // "yes" is not the single letter asked for and so declines. Declining is the user's choice and
  // ends with status 0, unlike the refusal above.
  const RunResult declined = run_handler({"task", "Inner"}, ws, home_, {.terminal_input = "yes\n"});
  EXPECT_EQ(declined.status, 0);
  EXPECT_EQ(declined.err, warning + "  Cancelled.\n");
  EXPECT_EQ(declined.out, "");
  // Blanks around the answer and upper case are accepted, so " Y " counts as "y".
  const RunResult agreed = run_handler({"task", "Inner", "--id", "inner"}, ws, home_, {.terminal_input = " Y \n"});
  ASSERT_EQ(agreed.status, 0) << agreed.err;
  EXPECT_EQ(agreed.err, warning);
  EXPECT_TRUE(agreed.out.starts_with("task created: inner\n")) << agreed.out;
  // stored_spec opens the main project, so finding the spec there shows that the task was not
  // stored inside the workspace it was started from.
  EXPECT_EQ(stored_spec("inner").workspace, "inner");

  // Context from the workspace directory: the report of the parent project
  // narrowed to the workspace, and its token with the workspace's state in
  // the project, not in the directory.
  fs::remove(zorv() / ".context_token");
  const RunResult context = run_in(ws, {"context", "--format", "json"});
  ASSERT_EQ(context.status, 0) << context.err;
  EXPECT_EQ(json::Json::parse(context.out).at("workspace"), "outer");
  EXPECT_FALSE(fs::exists(ws / ".zorv"));
  // The token belongs to the workspace's own state. The main project's token must stay absent,
  // because reading the narrowed report in one workspace says nothing about work done in the main
  // one.
  EXPECT_TRUE(fs::exists(zorv() / "workspaces" / "outer" / ".context_token"));
  EXPECT_FALSE(fs::exists(zorv() / ".context_token"));
}

}  // namespace
}  // namespace zorv::testing

namespace zorv::testing {
namespace {

// The real program, once the entry layer hands these commands over.
class WorkEndToEnd : public Work {
 protected:
  // Starts the built program with the fixture's project and home, whereas the inherited run calls
  // the handlers directly. Tests here may still use the inherited helpers to prepare state, since
  // both work on the same store.
  RunResult zorv_run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_zorv(args, proj_, home_, options);
  }
  // Asks with a command that just reads, so the probe leaves the project unchanged for the test
  // that follows.
  bool wired() {
    const RunResult probe = zorv_run({"spec", "status"});
    return !contains(probe.err, "not available yet");
  }
};

TEST_F(WorkEndToEnd, AgentWorkflowThroughTheProgram) {
  // A build that does not pass these commands on is reported as skipped and not as failed, because
  // the handlers themselves are tested above.
  if (!wired()) GTEST_SKIP() << "the work commands are not dispatched in this build";
  const RunOptions agent = with_env("ZORV_AGENT_ID", "e2e-agent");

  const RunResult added = zorv_run({"spec", "add", "wire the program"}, agent);
  ASSERT_EQ(added.status, 0) << added.err;
  ASSERT_TRUE(added.out.starts_with("spec added: "));
  const std::string id = work_lines(added.out).at(0).substr(12);

  const RunResult specs = zorv_run({"spec", "status", "--format", "json"});
  ASSERT_EQ(specs.status, 0) << specs.err;
  const auto arr = json::Json::parse(specs.out);
  ASSERT_EQ(arr.size(), 1u);
  EXPECT_EQ(arr[0].at("id"), id);
  EXPECT_EQ(arr[0].at("claimed_by"), "e2e-agent");

  // Without a context run first: reminded, sealed into the claimed spec.
  write_text(proj_ / "a.txt", "e2e\n");
  // No --spec is given: the spec claimed when it was added is picked up in a separate run of the
  // program, so the claim must have been stored.
  const RunResult sealed = zorv_run({"seal", "-s", "e2e work"}, agent);
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_TRUE(sealed.out.starts_with("sealed ")) << sealed.out;
  EXPECT_TRUE(contains(sealed.out, "  spec: " + id + " (wire-the-program)")) << sealed.out;
  EXPECT_TRUE(contains(sealed.err, "  Seal saved, but your work may conflict with other agents.\n")) << sealed.err;

  const RunResult context = zorv_run({"context", "--format", "brief"}, agent);
  ASSERT_EQ(context.status, 0) << context.err;
  EXPECT_TRUE(context.out.starts_with("scope:full tracked:")) << context.out;
  EXPECT_TRUE(fs::exists(zorv() / ".context_token"));

  // A second agent without a spec is refused by the program with status 1.
  write_text(proj_ / "a.txt", "other\n");
  const std::string before = head();
  // a1 holds no claim in this project. The spec of the other agent must not be used for it,
  // although it is the only spec there is.
  const RunResult refused = zorv_run({"seal", "-s", "no spec"}, with_env("ZORV_AGENT_ID", "a1"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.err, "ERROR: No active spec for this seal.")) << refused.err;
  EXPECT_EQ(head(), before);

  const RunResult tasks = zorv_run({"task", "list", "--format", "json"});
  ASSERT_EQ(tasks.status, 0) << tasks.err;
  // The project has a spec with a seal by now, but it was added without a workspace, and the task
  // list does not show it.
  EXPECT_EQ(tasks.out, "[]\n");

  const RunResult missing = zorv_run({"spec", "show", "no-such-spec"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.err, "spec not found: 'no-such-spec'")) << missing.err;
}

// Two specs whose names overlap make the order of matching visible. "wire" fits the start of the
// id "wirework" and also the start of the slug "wire-the-program", and the id must win.
TEST_F(WorkEndToEnd, ContextForASpecTakesItsIdSlugOrAUniquePrefix) {
  const RunResult added = zorv_run({"spec", "add", "wire the program"});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string id = work_lines(added.out).at(0).substr(12);
  add_spec("wirework");  // its id prefix "wire" is also a prefix of the slug
  write_text(proj_ / "a.txt", "wired\n");
  // The only seal made for either spec belongs to the first one. The number of recent seals
  // therefore tells which spec was found and that the report was narrowed to it.
  ASSERT_EQ(zorv_run({"seal", "-s", "wired", "--spec", id, "--agent", "e2e"}).status, 0);

  struct Case {
    std::string reference;
    std::string id;
    std::size_t seals;
  };
  // The same spec is found by its full id, by its slug in either case, by the first 8 characters
  // of its id and by the start of its slug. The last row expects no seals because nothing was
  // sealed into "wirework".
  const std::vector<Case> cases = {
      {id, id, 1},
      {"wire-the-program", id, 1},
      {"WIRE-THE-PROGRAM", id, 1},
      {id.substr(0, 8), id, 1},
      {"wire-the", id, 1},
      {"wire", "wirework", 0},  // a unique id prefix comes first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const RunResult r = zorv_run({"context", "--spec", c.reference, "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto parsed = json::Json::parse(r.out);
    EXPECT_EQ(parsed.at("active_spec").at("id"), c.id);
    // Must stop the test on a mismatch, since the summary check below reads the first element.
    ASSERT_EQ(parsed.at("recent_seals").size(), c.seals);
    if (c.seals > 0) {
      EXPECT_EQ(parsed.at("recent_seals").at(0).at("summary"), "wired");
    }
  }
  const RunResult missing = zorv_run({"context", "--spec", "nope", "--format", "json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.err, "spec not found: 'nope'")) << missing.err;
  EXPECT_EQ(missing.out, "");
}

}  // namespace
}  // namespace zorv::testing
