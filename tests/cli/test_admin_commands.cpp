// End-to-end runs of the agent, workspace, config, remote, bridge and gc
// command families in throw-away git projects.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/maintenance/gc.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/libcrypto_loader.hpp"
#include "core/foundation/libgit2_loader.hpp"
#include "core/foundation/libicu_loader.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using OJson = json::Json;

// Runs the zorv program as a separate process in temporary git projects and compares its exit
// status, output text and the files it leaves with fixed expectations. AdminProject builds such a
// project and wraps the program run; `expect` takes tables of Case rows, while longer checks take
// the RunResult apart with the line helpers or parse it as JSON. Some steps go through the core
// library instead, to set up seals and specs or to read back what a command stored. Steps inside
// one test share one project and build on each other, so their order matters, while separate tests
// start from new projects. Splitting here yields no empty last piece after a closing newline, so
// "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Compares whole lines, so leading spaces and column padding count: "  Specs:      1" is not found
// in a text that has "  Specs:      10". That makes it stricter than a substring search.
bool has_line(const std::string& text, const std::string& line) {
  for (const auto& l : lines_of(text))
    if (l == line) return true;
  return false;
}

// Text without a newline comes back whole, because `find` then gives npos and `substr` takes
// everything. It lets a check pin the error line without fixing the lines that may follow it.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// One command line with its expected status and lines that must appear in
// its standard output (or standard error for a failure).
struct Case {
  // The arguments after the program name, passed as separate words, so an empty string or a name
  // with spaces needs no quoting.
  std::vector<std::string> args;
  // Also picks the stream that is searched: 0 means standard output, anything else standard error.
  int status;
  // Each entry must equal a whole output line; order and extra lines are not checked. An empty
  // list leaves the status as the sole check, for failures whose wording is not fixed here.
  std::vector<std::string> lines;
  // The default initializer lets a row stop after three values when the command reads no answer.
  std::optional<std::string> input = std::nullopt;
};

// A git project with zorv set up in it, plus a private home directory, both temporary. The program
// is run against it through `run` and `expect`; `open`, `seal` and `add_spec` reach the same
// project through the core library from inside the test process.
class AdminProject {
 public:
  // Builds the project in the order the program needs: clean environment, files, git repository,
  // then `init`. The checks are EXPECT because googletest's ASSERT macros return from the function
  // and cannot be used in a constructor; a failed setup is therefore reported but the test body
  // still runs.
  AdminProject() : root_(dir_.path() / "proj") {
    // Core calls made by the test itself see the same clean environment as
    // the program runs.
    setenv("HOME", home_.path().c_str(), 1);
    // Changes the environment of the whole test process, not just of this object, and nothing here
    // puts it back. Two fixtures living at once would share the HOME of the later one for calls
    // made through the core.
    for (const char* name : {"ZORV_AGENT_ID", "CLAUDE_CODE_SESSION_ID", "CLAUDE_SESSION_ID", "ANTHROPIC_SESSION_ID",
                             "CLAUDECODE", "CODEX_SESSION", "CODEX_SESSION_ID", "ZORV_FORMAT"}) {
      // Each of these variables could be set in the shell that starts the tests. They are removed
      // so that the result does not depend on where the tests run.
      unsetenv(name);
    }
    fs::create_directories(root_);
    // Later checks rely on this content: the bridge test expects exactly two imported files, a.txt
    // and src/main.py, and the workspace tests look for a.txt in a workspace directory. A file
    // added here changes those numbers.
    write_text(root_ / "a.txt", "alpha\n");
    write_text(root_ / "src" / "main.py", "print('hi')\n");
    EXPECT_TRUE(make_git_project(root_));
    auto init = run({"init", "--yes"});
    EXPECT_EQ(init.status, 0) << init.err;
  }

  const fs::path& root() const { return root_; }
  const fs::path& home() const { return home_.path(); }
  // The parent of the project directory, for things that must lie beside the project, such as a
  // remote or a second project.
  const fs::path& scratch() const { return dir_.path(); }

  // Runs the program once, in the project root unless `cwd` names another directory, with the
  // private home. A failing status is returned and not reported, so the caller has to check it.
  RunResult run(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt,
                std::optional<fs::path> cwd = std::nullopt) const {
    RunOptions options;
    options.input = std::move(input);
    return run_zorv(args, cwd.value_or(root_), home_.path(), options);
  }

  // Runs the rows in order against the same project, so a row may depend on what earlier rows did:
  // registering "bot" a second time fails because a previous row registered it. A mismatch is
  // reported with the full command line and the remaining rows still run.
  void expect(const std::vector<Case>& cases) const {
    for (const auto& c : cases) {
      const auto r = run(c.args, c.input);
      const std::string where = fmt::format("zorv {}", fmt::join(c.args, " "));
      EXPECT_EQ(r.status, c.status) << where << "\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
      // Just one stream is searched for the lines. A test that cares about the other one, such as
      // a warning printed by a successful command, has to call `run` itself.
      const std::string& text = c.status == 0 ? r.out : r.err;
      for (const auto& line : c.lines) {
        EXPECT_TRUE(has_line(text, line)) << where << ": missing line [" << line << "] in:\n" << text;
      }
    }
  }

  // Opens the repository anew for each call instead of keeping a handle, so a check made after a
  // program run starts from what that process left on disk.
  Repository open() const {
    auto repo = Repository::open(root_);
    EXPECT_TRUE(repo.has_value());
    return std::move(*repo);
  }

  // A seal of every current change, made through the core.
  std::string seal(std::string_view agent, std::string_view summary, std::string_view file) const {
    // The file is written first because `allow_empty` is false below: the seal needs a change to
    // record. Calls within one test should use different text or files, since the same three
    // arguments would write the same content again.
    write_text(root_ / file, fmt::format("{} {}\n", agent, summary));
    auto repo = open();
    // The qualification is needed: inside this class the plain name `seal` finds the member
    // function and hides the one in the core.
    auto sealed = zorv::seal(repo, {.agent = AgentIdentity{.id = std::string(agent), .agent_type = AgentType::Agent},
                                    .summary = std::string(summary),
                                    .status = TaskStatus::InProgress,
                                    .allow_empty = false});
    EXPECT_TRUE(sealed.has_value()) << (sealed ? "" : sealed.error().message());
    // On failure the check above has already reported the error and the caller gets an empty id,
    // so later comparisons fail as well instead of throwing here.
    return sealed ? sealed->seal.id : std::string();
  }

  // Goes through the core rather than the command line, so the workspace tests do not depend on
  // the output of the spec commands. The id is passed twice, which makes it usable as the fixed
  // name that workspace patterns are matched against.
  void add_spec(const std::string& id, const std::string& title) const {
    auto repo = open();
    auto r = zorv::add_spec(repo, Spec::with_slug(id, id, title, ""));
    EXPECT_TRUE(r.has_value());
  }

 private:
  TempDir home_;
  // Has to stay above `root_`: members are initialized in the order of declaration, and `root_` is
  // computed from this path.
  TempDir dir_;
  fs::path root_;
};

// ---- agents ---------------------------------------------------------------------

TEST(AgentCommands, RegisterListShowAndErrors) {
  // The rows start from an empty registry and fill it. The trust level is accepted in capitals
  // ("FULL"), repeated --scope options add up, and the refused "rogue" must not exist afterwards,
  // which the later `agent show rogue` row confirms.
  AdminProject p;
  p.expect({
      {{"agent", "list"}, 0, {"no registered agents"}},
      {{"agent", "list", "--format", "json"}, 0, {"[]"}},
      {{"agent", "register", "bot"}, 0, {"registered agent 'bot'", "  trust_level: Standard",
                                         "  scope:       unrestricted"}},
      {{"agent", "register", "lead", "--trust-level", "FULL", "--scope", "src/*", "--scope", "docs/"},
       0,
       {"registered agent 'lead'", "  trust_level: Full", "  scope:       src/*, docs/"}},
      {{"agent", "register", "rogue", "--trust-level", "admin"},
       1,
       {"error: invalid trust level 'admin' — use full, standard, restricted, or untrusted"}},
      {{"agent", "register", "bot"}, 1, {"error: agent 'bot' already exists"}},
      {{"agent", "show", "rogue"}, 1, {"error: agent not found: rogue"}},
      {{"agent", "list", "--format", "toon"},
       0,
       {"AGENT                TRUST        STATUS     SCOPE", "bot                  standard     active     unrestricted",
        "lead                 full         active     src/*, docs/"}},
  });

  // The public key line shows 16 hex digits and an ellipsis.
  auto reg = p.run({"agent", "register", "a-very-long-agent-name-x"});
  // The third output line is indexed below, so a failed registration stops the test at this point.
  ASSERT_EQ(reg.status, 0);
  const auto key_line = lines_of(reg.out).at(2);
  EXPECT_EQ(key_line.rfind("  public_key:  ", 0), 0u);
  // The prefix has 15 characters, so the line is 15 + 16 + 3 = 34 long. Together with the check
  // for the trailing dots this fixes the number of digits shown without knowing the key.
  EXPECT_EQ(key_line.size(), std::string("  public_key:  ").size() + 16 + 3);
  EXPECT_TRUE(key_line.ends_with("..."));

  // A long id pushes the rest of its row to the right.
  auto list = p.run({"agent", "list"});
  // This id has 24 characters, more than its column holds. It must be printed in full with one
  // space after it, not cut to keep the columns straight.
  EXPECT_TRUE(has_line(list.out, "a-very-long-agent-name-x standard     active     unrestricted")) << list.out;

  auto shown = p.run({"agent", "show", "lead", "--format", "json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const auto j = OJson::parse(shown.out);
  EXPECT_EQ(j["agent_id"], "lead");
  EXPECT_EQ(j["trust_level"], "full");
  EXPECT_EQ(j["status"], "active");
  EXPECT_EQ(j["registered_by"], "human");
  // The constraints keep the order in which the options were given.
  EXPECT_EQ(j["scope_constraints"], OJson::array({"src/*", "docs/"}));
  // JSON carries the full key of 64 digits, in contrast to the 16 shown at registration.
  EXPECT_EQ(j["public_key"].get<std::string>().size(), 64u);
  EXPECT_TRUE(j["registered_at"].get<std::string>().ends_with("Z"));
  // For an agent that was not revoked the two revocation keys are left out altogether; a null
  // value would fail these checks.
  EXPECT_FALSE(j.contains("revoked_at"));
  EXPECT_FALSE(j.contains("revocation_reason"));
  EXPECT_TRUE(shown.out.ends_with("}\n"));

  auto human = p.run({"agent", "show", "lead"});
  ASSERT_EQ(human.status, 0);
  const auto l = lines_of(human.out);
  // Guards the fixed indexes below. Eight lines are needed because each scope constraint gets a
  // line of its own, here two.
  ASSERT_GE(l.size(), 8u);
  EXPECT_EQ(l[0], "agent: lead");
  EXPECT_EQ(l[1], "  status:        Active");
  EXPECT_EQ(l[2], "  trust_level:   Full");
  EXPECT_EQ(l[3], "  public_key:    " + j["public_key"].get<std::string>());
  // The same moment is written with "+00:00" for people and with "Z" in JSON. Its value changes
  // from run to run, so the two ends of the line are checked and not the time.
  EXPECT_TRUE(l[4].starts_with("  registered_at: ") && l[4].ends_with("+00:00")) << l[4];
  EXPECT_EQ(l[5], "  registered_by: human");
  EXPECT_EQ(l[6], "  scope:         src/*");
  EXPECT_EQ(l[7], "  scope:         docs/");

  auto all = p.run({"agent", "list", "--format", "json"});
  const auto arr = OJson::parse(all.out);
  // Three agents, since the refused registrations added none. The order is by id and not by
  // registration: "a-very-long-agent-name-x" was registered last and comes first.
  ASSERT_EQ(arr.size(), 3u);
  EXPECT_EQ(arr[0]["agent_id"], "a-very-long-agent-name-x");
  EXPECT_EQ(arr[1]["agent_id"], "bot");
  // An unrestricted agent has an empty array here, while the table prints the word "unrestricted".
  EXPECT_EQ(arr[1]["scope_constraints"], OJson::array());
}

TEST(AgentCommands, ScopeEdits) {
  AdminProject p;
  ASSERT_EQ(p.run({"agent", "register", "bot"}).status, 0);
  p.expect({
      {{"agent", "scope", "bot"}, 0, {"scope for 'bot': unrestricted"}},
      {{"agent", "scope", "bot", "--add", "src/*"}, 0, {"added 'src/*' to scope for 'bot'"}},
      {{"agent", "scope", "bot", "--add", "src/*"}, 0, {"added 'src/*' to scope for 'bot'"}},
      {{"agent", "scope", "bot", "--list"}, 0, {"scope for 'bot':", "  src/*"}},
      {{"agent", "scope", "bot", "--remove", "nothing/*"}, 0, {"removed 'nothing/*' from scope for 'bot'"}},
      {{"agent", "scope", "bot", "--list", "--add", "c"}, 0, {"added 'c' to scope for 'bot'"}},
      {{"agent", "scope", "ghost", "--add", "x"}, 1, {"error: agent not found: ghost"}},
  });
  auto agent = load_agent(p.open(), "bot");
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->scope_constraints, (std::vector<std::string>{"src/*", "c"}));

  // --set wins over --add and replaces the list whole.
  auto set = p.run({"agent", "scope", "bot", "--set", "a,b", "--add", "z"});
  ASSERT_EQ(set.status, 0) << set.err;
  // The comma splits the value into two constraints. The whole output is compared, so a message
  // about the ignored "z" would fail too.
  EXPECT_EQ(set.out, "scope for 'bot' set to:\n  a\n  b\n");
  agent = load_agent(p.open(), "bot");
  EXPECT_EQ(agent->scope_constraints, (std::vector<std::string>{"a", "b"}));

  ASSERT_EQ(p.run({"agent", "scope", "bot", "--remove", "a"}).status, 0);
  EXPECT_EQ(load_agent(p.open(), "bot")->scope_constraints, (std::vector<std::string>{"b"}));
}

TEST(AgentCommands, SuspendReactivateRevoke) {
  AdminProject p;
  ASSERT_EQ(p.run({"agent", "register", "bot"}).status, 0);
  ASSERT_EQ(p.run({"agent", "register", "other"}).status, 0);
  // Made before the revocation so that there is a seal inside the compromise window. The agent
  // "other" makes none, which matters for the second count further down.
  const std::string seal_id = p.seal("bot", "bot work", "bot.txt");

  // Reactivating an active agent is accepted as a repeat. The last row has a valid agent and
  // reason but an unreadable time, and must be refused before the agent is changed.
  p.expect({
      {{"agent", "suspend", "bot"}, 0, {"agent 'bot' suspended"}},
      {{"agent", "reactivate", "bot"}, 0, {"agent 'bot' reactivated"}},
      {{"agent", "reactivate", "bot"}, 0, {"agent 'bot' reactivated"}},
      {{"agent", "suspend", "ghost"}, 1, {"error: agent not found: ghost"}},
      {{"agent", "revoke", "bot", "--reason", "leak", "--compromise-timestamp", "yesterday"},
       1,
       {"error: invalid timestamp 'yesterday': expected an RFC 3339 date-time such as 2025-03-01T09:30:00Z"}},
  });
  // Confirms that the refused revocation left the agent untouched.
  EXPECT_EQ(load_agent(p.open(), "bot")->status, AgentStatus::Active);

  // A compromise start with an offset is shown converted to UTC; the seal
  // made since is flagged.
  auto revoke =
      p.run({"agent", "revoke", "bot", "--reason", "leaked key", "--compromise-timestamp", "2000-01-01T02:00:00+02:00"});
  ASSERT_EQ(revoke.status, 0) << revoke.err;
  // Midnight UTC is 02:00 minus the offset of two hours. The window starts in the year 2000, so
  // the seal made a moment ago falls inside it and the count is 1.
  EXPECT_EQ(revoke.out,
            "agent 'bot' revoked: leaked key\n"
            "  1 seal(s) flagged as potentially compromised\n"
            "  compromise window: 2000-01-01T00:00:00+00:00 to now\n");
  auto flagged = p.open().flagged_seal_ids();
  ASSERT_TRUE(flagged);
  EXPECT_TRUE(flagged->contains(seal_id));

  // Revocation is final: neither command may bring the agent back or change its state. The message
  // is left open and the status is what counts.
  p.expect({
      {{"agent", "reactivate", "bot"}, 1, {}},
      {{"agent", "suspend", "bot"}, 1, {}},
  });
  EXPECT_EQ(load_agent(p.open(), "bot")->status, AgentStatus::Revoked);

  auto shown = p.run({"agent", "show", "bot"});
  EXPECT_TRUE(has_line(shown.out, "  status:        Revoked"));
  EXPECT_TRUE(has_line(shown.out, "  reason:        leaked key"));

  // The count covers the whole flagged-seal store; the window without a
  // start is the revocation time.
  auto second = p.run({"agent", "revoke", "other", "--reason", "retired"});
  // "other" has no seals, so the 1 reported here is the seal flagged for "bot" earlier.
  ASSERT_EQ(second.status, 0) << second.err;
  const auto l = lines_of(second.out);
  ASSERT_EQ(l.size(), 3u) << second.out;
  EXPECT_EQ(l[1], "  1 seal(s) flagged as potentially compromised");
  EXPECT_TRUE(l[2].starts_with("  compromise window: ") && l[2].ends_with("+00:00 (revocation time)")) << l[2];
}

// ---- workspaces -----------------------------------------------------------------

TEST(WorkspaceCommands, CreateListStatus) {
  AdminProject p;
  p.add_spec("login-form", "Login form");
  p.add_spec("auth-1", "Auth flow");
  p.add_spec("zz-other", "Other work");
  const std::string ws_path = (p.root() / ".zorv" / "ws" / "feat").string();

  // The pattern "*" takes in all three specs. "*login" is expected to match one spec although none
  // of the three ids ends in "login", so the text after the star need not be the end of the id.
  p.expect({
      {{"workspace", "create", "feat"}, 0, {"✓ Created workspace 'feat' at " + ws_path}},
      {{"workspace", "create", "feat"}, 1, {"error: workspace 'feat' already exists"}},
      {{"workspace", "create", "all", "--specs", "*"}, 0, {"✓ Assigned 3 specs to workspace 'all'"}},
      {{"workspace", "create", "login", "--specs", "*login"}, 0, {"✓ Assigned 1 spec to workspace 'login'"}},
      {{"workspace", "status", "nope"}, 1, {"error: workspace 'nope' not found"}},
  });
  // The pointer file marks the directory as a workspace, and the deletion tests depend on it. The
  // copy of a.txt shows that the project's files were brought in.
  EXPECT_TRUE(fs::exists(fs::path(ws_path) / ".zorv-workspace"));
  EXPECT_TRUE(fs::exists(fs::path(ws_path) / "a.txt"));

  // List form: an exact id, an empty piece and an unknown id.
  auto listed = p.run({"workspace", "create", "mixed", "--specs", "auth-1, ,nope"});
  // An unknown id in a list is a warning on standard error, and the rest of the list is still
  // assigned. The blank piece between the commas is skipped without a warning.
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(has_line(listed.out, "✓ Assigned 1 spec to workspace 'mixed'")) << listed.out;
  EXPECT_NE(listed.err.find("  warning: spec not found: 'nope'"), std::string::npos) << listed.err;

  auto none = p.run({"workspace", "create", "empty", "--specs", "zzz*"});
  // A pattern without a match is not an error either: the workspace is created and has no specs.
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(has_line(none.err, "  warning: no specs matched pattern 'zzz*'")) << none.err;
  EXPECT_TRUE(fs::exists(p.root() / ".zorv" / "workspaces" / "empty"));

  auto list = p.run({"workspace", "list", "--format", "toon"});
  ASSERT_EQ(list.status, 0);
  const auto rows = lines_of(list.out);
  // One row for the base workspace and one each for feat, all, login, mixed and empty. The second
  // attempt to create "feat" failed and adds no row.
  ASSERT_EQ(rows.size(), 6u) << list.out;
  EXPECT_EQ(rows[0], fmt::format("  {:<20} {:<25} {} specs  base workspace", "main", ".", 0));
  // "all" was given three specs, then "login" took one and "mixed" took "auth-1", which leaves 3 -
  // 1 - 1 = 1. A spec belongs to one workspace at a time.
  EXPECT_EQ(rows[1], fmt::format("  {:<20} {:<25} 1 specs", "all", (p.root() / ".zorv/ws/all").string()));

  auto js = p.run({"workspace", "list", "--format", "json"});
  const auto arr = OJson::parse(js.out);
  ASSERT_EQ(arr.size(), 6u);
  EXPECT_EQ(arr[0]["name"], "main");
  EXPECT_EQ(arr[0]["is_main"], true);
  EXPECT_EQ(arr[0]["path"], p.root().string());
  EXPECT_TRUE(arr[0]["head_seal"].is_string());
  // Compared as a sequence, so the order of the keys in the output is part of the check and not
  // just their presence.
  const std::vector<std::string> keys = {"name", "path", "head_seal", "spec_count", "is_main"};
  std::vector<std::string> got;
  for (auto it = arr[1].begin(); it != arr[1].end(); ++it) got.push_back(it.key());
  EXPECT_EQ(got, keys);

  // The last assignment wins: "auth-1" now belongs to "mixed".
  auto st = p.run({"workspace", "status", "mixed"});
  ASSERT_EQ(st.status, 0) << st.err;
  EXPECT_EQ(lines_of(st.out)[0], "Workspace: mixed");
  EXPECT_TRUE(has_line(st.out, "  Specs:      1"));
  EXPECT_TRUE(has_line(st.out, "    auth-1 — Auth flow [pending]")) << st.out;
  EXPECT_FALSE(has_line(st.out, "  Type:       base workspace"));

  // Inside a workspace's directory the status is that workspace's.
  auto inside = p.run({"workspace", "status", "--format", "json"}, std::nullopt, fs::path(ws_path));
  // No name is given here. The program finds the workspace from the current directory, which is
  // the one passed as the last argument of `run`.
  ASSERT_EQ(inside.status, 0) << inside.err;
  const auto info = OJson::parse(inside.out);
  EXPECT_EQ(info["name"], "feat");
  EXPECT_EQ(info["is_main"], false);
  EXPECT_EQ(info["spec_count"], 0);

  auto main_st = p.run({"workspace", "status"});
  // The text form shows the base workspace as a dot, while the JSON listing above gives its
  // absolute path.
  EXPECT_TRUE(has_line(main_st.out, "  Path:       ."));
  EXPECT_TRUE(has_line(main_st.out, "  Type:       base workspace"));
}

TEST(WorkspaceCommands, DeleteAsksAndDeclinesByDefault) {
  AdminProject p;
  ASSERT_EQ(p.run({"workspace", "create", "feat"}).status, 0);
  const fs::path ws = p.root() / ".zorv" / "ws" / "feat";
  // Even "yes" declines, since a single y is what counts as agreement. The workspace is not
  // created again between the rounds, so each refusal has to leave it complete for the next one.
  for (std::optional<std::string> answer : {std::optional<std::string>("yes\n"), std::optional<std::string>("n\n"),
                                            std::optional<std::string>("\n"), std::optional<std::string>("")}) {
    auto r = p.run({"workspace", "delete", "feat"}, answer);
    EXPECT_EQ(r.status, 1);
    // The question goes to standard error and standard output stays empty. As the answer comes
    // from a pipe and is not echoed, "Aborted." follows the prompt on the same line.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("About to delete workspace 'feat'. This removes workspace state.\n"
                         "  The parallel working directory will also be removed.\n"
                         "Continue? [y/N] Aborted.\nerror: not confirmed"),
              std::string::npos)
        << r.err;
    // Both halves of a workspace must survive: its directory, seen by the pointer file, and its
    // record under .zorv/workspaces.
    EXPECT_TRUE(fs::exists(ws / ".zorv-workspace"));
    EXPECT_TRUE(fs::exists(p.root() / ".zorv" / "workspaces" / "feat"));
  }
  // Standard input at end of input (no text at all) also declines.
  auto eof = p.run({"workspace", "delete", "feat", "--keep-files"});
  EXPECT_EQ(eof.status, 1);
  // With --keep-files the directory stays, so the question must not announce its removal.
  EXPECT_EQ(eof.err.find("parallel working directory"), std::string::npos);
  EXPECT_TRUE(eof.err.ends_with("  pass --force to go ahead without being asked\n")) << eof.err;
  EXPECT_TRUE(fs::exists(p.root() / ".zorv" / "workspaces" / "feat"));

  // Spaces around the answer and its case do not matter: " Y \n" counts as y.
  auto yes = p.run({"workspace", "delete", "feat"}, " Y \n");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_EQ(yes.out, "Workspace 'feat' deleted.\n");
  EXPECT_FALSE(fs::exists(ws));
  EXPECT_FALSE(fs::exists(p.root() / ".zorv" / "workspaces" / "feat"));

  // --force skips the question but not the checks: the base workspace and an unknown name are
  // refused all the same.
  p.expect({
      {{"workspace", "delete", "main", "--force"}, 1, {"error: invalid input: cannot delete the main workspace"}},
      {{"workspace", "delete", "feat", "--force"}, 1, {"error: workspace 'feat' does not exist"}},
  });
  // A deletion no answer could let through is refused before anything is
  // asked, whatever the answer would have been.
  for (const auto& [name, why] : std::vector<std::pair<std::string, std::string>>{
           {"main", "error: invalid input: cannot delete the main workspace"},
           {"feat", "error: workspace 'feat' does not exist"},
           {"../x", "error: invalid input"}}) {
    // "y" would have let a deletion through and the empty input would have declined it. Getting
    // the same refusal for both, with no "Continue?" in the output, shows that the checks come
    // before the question.
    for (const std::string answer : {"y\n", ""}) {
      auto refused = p.run({"workspace", "delete", name}, answer);
      EXPECT_EQ(refused.status, 1) << name;
      EXPECT_TRUE(refused.err.starts_with(why)) << name << ": " << refused.err;
      EXPECT_EQ(refused.err.find("Continue?"), std::string::npos) << name;
    }
  }
}

TEST(WorkspaceCommands, CreateRefusesPlacesThatAreNotAWorkspaceOfItsOwn) {
  AdminProject p;
  TempDir outside;
  // A link inside the project that leads out of it. The path "away/hij" looks like a place in the
  // project, while a directory created there would end up in `outside`.
  fs::create_directory_symlink(outside.path(), p.root() / "away");
  const std::string root = p.root().string();
  // The message repeats the path as it was typed, so "nosuch/.." is expected in that form and not
  // resolved.
  const auto refused = [&](const std::string& path, std::string_view why) {
    return fmt::format("error: target directory '{}/{}' {}", root, path, why);
  };
  // A list taken before the refused commands and compared afterwards, which catches a half-made
  // directory or record left anywhere in the project.
  const auto before = files_below(p.root());
  // The first two paths go through a directory that does not exist: "nosuch/.." resolves to the
  // project root, which has a .zorv, and "nosuch/../.." to its parent, which holds the project and
  // so is not empty. The other rows aim at git's or zorv's own storage, or through the link.
  p.expect({
      {{"workspace", "create", "hij", "--path", "nosuch/.."}, 1,
       {refused("nosuch/..", "already contains a .zorv/ directory")}},
      {{"workspace", "create", "hij", "--path", "nosuch/../.."}, 1,
       {refused("nosuch/../..", "already exists and is not empty")}},
      {{"workspace", "create", "hij", "--path", ".git/zw"}, 1,
       {refused(".git/zw", "lies inside a .git/ or .zorv/ directory")}},
      {{"workspace", "create", "hij", "--path", ".zorv/objects/zz"}, 1,
       {refused(".zorv/objects/zz", "lies inside a .git/ or .zorv/ directory")}},
      {{"workspace", "create", "hij", "--path", ".zorv/ws"}, 1,
       {refused(".zorv/ws", "lies inside a .git/ or .zorv/ directory")}},
      {{"workspace", "create", "hij", "--path", "away/hij"}, 1,
       {refused("away/hij", "leads out of the project through a symbolic link")}},
  });
  EXPECT_EQ(files_below(p.root()), before);
  // The project's own file list might not show what was created behind the link, so its target is
  // checked separately.
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // zorv's own area and a directory beside the project are still fine.
  p.expect({
      {{"workspace", "create", "inner", "--path", ".zorv/ws/x/../inner"}, 0,
       {"✓ Created workspace 'inner' at " + root + "/.zorv/ws/inner"}},
      {{"workspace", "create", "beside", "--path", "../beside"}, 0,
       {"✓ Created workspace 'beside' at " + (p.scratch() / "beside").string()}},
  });
}

TEST(WorkspaceCommands, DeleteNeverRemovesUserFiles) {
  AdminProject p;
  // --keep-files leaves the directory.
  ASSERT_EQ(p.run({"workspace", "create", "kept"}).status, 0);
  // --force is needed because no answer is given on standard input.
  ASSERT_EQ(p.run({"workspace", "delete", "kept", "--keep-files", "--force"}).status, 0);
  EXPECT_TRUE(fs::exists(p.root() / ".zorv" / "ws" / "kept" / "a.txt"));

  // A workspace record pointing at the project root is refused whole.
  ASSERT_EQ(p.run({"workspace", "create", "evil"}).status, 0);
  // The record is edited by hand to play the case of a wrong path. If the deletion believed it,
  // the whole project with its .zorv directory would go.
  const fs::path record = p.root() / ".zorv" / "workspaces" / "evil" / "config.toml";
  std::string toml = read_text(record);
  const std::string old_path = (p.root() / ".zorv" / "ws" / "evil").string();
  // The path has to be in the file as plain text. If the format of the record changes, `find`
  // gives npos and `replace` throws, so the test cannot pass without having made the edit.
  toml.replace(toml.find(old_path), old_path.size(), p.root().string());
  write_text(record, toml);
  auto r = p.run({"workspace", "delete", "evil", "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::exists(p.root() / "a.txt"));
  EXPECT_TRUE(fs::exists(p.root() / "src" / "main.py"));
  // Refused whole means that the record stays too, not just the files.
  EXPECT_TRUE(fs::exists(p.root() / ".zorv" / "workspaces" / "evil"));

  // A directory whose pointer was removed holds user files now: refused.
  ASSERT_EQ(p.run({"workspace", "create", "bare", "--path", "bare-dir"}).status, 0);
  // Without the pointer nothing marks the directory as a workspace any more, so the deletion has
  // to leave it alone even though the record still names it.
  fs::remove(p.root() / "bare-dir" / ".zorv-workspace");
  write_text(p.root() / "bare-dir" / "notes.txt", "mine\n");
  auto r2 = p.run({"workspace", "delete", "bare", "--force"});
  EXPECT_EQ(r2.status, 1);
  EXPECT_TRUE(fs::exists(p.root() / "bare-dir" / "notes.txt"));
}

// Changes in a workspace directory that no seal records go with it only
// when the deletion says so; --force only skips the question.
TEST(WorkspaceCommands, DeleteKeepsUnsealedWorkUnlessDiscarded) {
  AdminProject p;
  ASSERT_EQ(p.run({"workspace", "create", "feat"}).status, 0);
  const fs::path ws = p.root() / ".zorv" / "ws" / "feat";
  const fs::path state = p.root() / ".zorv" / "workspaces" / "feat";
  // One new and one changed file, so both kinds of unsealed work have to show up in the message,
  // where they are listed by name.
  write_text(ws / "notes.txt", "draft\n");
  write_text(ws / "a.txt", "alpha, edited\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"workspace", "delete", "feat", "--force"},
        std::vector<std::string>{"workspace", "delete", "feat"}}) {
    // The number of arguments tells the rounds apart in a failure report: 4 with --force and 3
    // without.
    SCOPED_TRACE(args.size());
    auto r = p.run(args, "y\n");
    EXPECT_EQ(r.status, 1);
    // The second round answers "y" and is refused just the same, so agreeing to the question does
    // not count as agreeing to lose the work.
    EXPECT_TRUE(contains(r.err, "error: workspace 'feat' holds changes that no seal records (a.txt, "
                                "notes.txt); seal them in the workspace first, or run `zorv "
                                "workspace delete feat --discard-unsealed`"))
        << r.err;
    EXPECT_EQ(read_text(ws / "notes.txt"), "draft\n");
    EXPECT_TRUE(fs::exists(ws / ".zorv-workspace"));
    EXPECT_TRUE(fs::exists(state / "HEAD"));
  }
  // Sealed, the work is recorded and the workspace may go.
  ASSERT_EQ(p.run({"seal", "-s", "draft"}, std::nullopt, ws).status, 0);
  ASSERT_EQ(p.run({"workspace", "create", "other"}).status, 0);
  write_text(p.root() / ".zorv" / "ws" / "other" / "x.txt", "x\n");
  // The same command that was refused above now succeeds, since the seal is what changed in
  // between. "other" still has its unsealed x.txt and needs the explicit option.
  auto sealed = p.run({"workspace", "delete", "feat", "--force"});
  EXPECT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_FALSE(fs::exists(ws));
  auto discarded = p.run({"workspace", "delete", "other", "--force", "--discard-unsealed"});
  EXPECT_EQ(discarded.status, 0) << discarded.err;
  EXPECT_FALSE(fs::exists(p.root() / ".zorv" / "ws" / "other"));
  EXPECT_FALSE(fs::exists(p.root() / ".zorv" / "workspaces" / "other"));
}

// ---- config ---------------------------------------------------------------------

TEST(ConfigCommands, SetGetListUnset) {
  AdminProject p;
  const fs::path file = p.root() / ".zorv" / "settings.json";
  // Values and names are matched exactly: "TRUE" and "Default_Agent" are refused for their
  // capitals. "toon" is a valid --format elsewhere but not a valid stored default. Reading a
  // setting that was not set shows its default and still succeeds.
  p.expect({
      {{"config", "set", "enforce_scope", "TRUE"}, 1,
       {"error: invalid input: invalid bool 'TRUE' (expected 'true' or 'false')"}},
      {{"config", "set", "default_format", "toon"}, 1,
       {"error: invalid input: invalid format 'toon' (expected 'human' or 'json')"}},
      {{"config", "set", "convergence.strategy", "most-recent"}, 1,
       {"error: invalid input: invalid strategy 'most-recent' (expected 'escalate', 'manual', or 'orchestrator')"}},
      {{"config", "set", "convergence.auto_resolve_min_confidence", "1.5"}, 1,
       {"error: invalid input: confidence must be between 0.0 and 1.0"}},
      {{"config", "set", "convergence.auto_resolve_min_confidence", "high"}, 1,
       {"error: invalid input: invalid float 'high'"}},
      {{"config", "get", "nope"}, 1, {"error: unknown setting 'nope'"}},
      {{"config", "set", "Default_Agent", "x"}, 1, {"error: unknown setting 'Default_Agent'"}},
      {{"config", "list", "--format", "json"}, 0, {"{}"}},
      {{"config", "get", "default_format"}, 0, {"default_format: (not set) (default: human)"}},
  });
  // Holds only because none of the rows above stores a value. A successful `set` added to that
  // table would break this check.
  EXPECT_FALSE(fs::exists(file)) << "a refused value must not write the file";

  // Later checks use the state these rows leave: default_format and the confidence are set, while
  // enforce_scope is set and then removed. Unsetting auto_seal_on_exit, which was not set,
  // succeeds too.
  p.expect({
      {{"config", "set", "default_format", "json"}, 0, {"set default_format = json"}},
      {{"config", "set", "convergence.auto_resolve_min_confidence", "1"}, 0,
       {"set convergence.auto_resolve_min_confidence = 1"}},
      {{"config", "get", "convergence.auto_resolve_min_confidence"}, 0, {"convergence.auto_resolve_min_confidence: 1"}},
      {{"config", "set", "enforce_scope", "true"}, 0, {"set enforce_scope = true"}},
      {{"config", "unset", "enforce_scope"}, 0, {"unset enforce_scope (reset to default)"}},
      {{"config", "unset", "auto_seal_on_exit"}, 0, {"unset auto_seal_on_exit (reset to default)"}},
  });

  auto set = p.run({"config", "set", "convergence.auto_resolve", "false", "--format", "json"});
  ASSERT_EQ(set.status, 0);
  // The reply repeats the value as the text that was typed, "false" in quotes. The settings file
  // holds a real boolean, as the listing below shows.
  EXPECT_EQ(set.out, "{\n  \"key\": \"convergence.auto_resolve\",\n  \"value\": \"false\",\n  \"status\": \"saved\"\n}\n");

  auto list = p.run({"config", "list", "--format", "json"});
  const auto j = OJson::parse(list.out);
  // Dotted names become a nested object. enforce_scope does not appear because unsetting removes
  // the key instead of storing the default.
  EXPECT_EQ(j, OJson::parse(R"({"default_format":"json","convergence":{"auto_resolve":false,"auto_resolve_min_confidence":1.0}})"));
  EXPECT_EQ(OJson::parse(read_text(file)), j);

  auto human = p.run({"config", "list"});
  const auto rows = lines_of(human.out);
  // A header and seven settings, so settings without a stored value are listed as well. The fixed
  // indexes below follow that order, and a new setting moves them.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0], fmt::format("{:<45} {:<15} {}", "KEY", "VALUE", "DEFAULT"));
  EXPECT_EQ(rows[1], fmt::format("{:<45} {:<15} {}", "default_agent", "(not set)", "(not set)"));
  EXPECT_EQ(rows[2], fmt::format("{:<45} {:<15} {}", "default_format", "json", "human"));
  EXPECT_EQ(rows[6], fmt::format("{:<45} {:<15} {}", "convergence.auto_resolve_min_confidence", "1", "0.85"));

  auto get = p.run({"config", "get", "default_agent", "--format", "json"});
  const auto g = OJson::parse(get.out);
  // An unset value is null in JSON, so it cannot be mistaken for a stored text, while the default
  // is still given as text.
  EXPECT_TRUE(g["value"].is_null());
  EXPECT_EQ(g["default"], "(not set)");
  EXPECT_EQ(g["source"], "default");
  auto get2 = OJson::parse(p.run({"config", "get", "default_format", "--format", "json"}).out);
  EXPECT_EQ(get2["value"], "json");
  EXPECT_EQ(get2["source"], "settings");

  auto unset = OJson::parse(p.run({"config", "unset", "default_format", "--format", "json"}).out);
  EXPECT_EQ(unset, OJson::parse(R"({"key":"default_format","status":"unset"})"));

  // Saves replace the file whole: no temporary files are left behind.
  for (const auto& entry : fs::directory_iterator(p.root() / ".zorv"))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(ConfigCommands, EmptyDefaultAgentIsRefused) {
  AdminProject p;
  const fs::path file = p.root() / ".zorv" / "settings.json";
  auto empty = p.run({"config", "set", "default_agent", ""});
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(first_line(empty.err).starts_with("error: invalid input: default_agent cannot be empty")) << empty.err;
  // The refusal must come before the file is created, not just before the value is written.
  EXPECT_FALSE(fs::exists(file));

  ASSERT_EQ(p.run({"config", "set", "default_agent", "alice"}).status, 0);
  const std::string before = read_text(file);
  // A value made of spaces counts as empty. Comparing the file with its earlier text shows that
  // the refused write did not even reformat it.
  EXPECT_EQ(p.run({"config", "set", "default_agent", "  "}).status, 1);
  EXPECT_EQ(read_text(file), before);
  EXPECT_EQ(p.run({"config", "get", "default_agent"}).out, "default_agent: alice\n");
}

TEST(ConfigCommands, MalformedSettingsAndWorkspaceDirectory) {
  AdminProject p;
  const fs::path file = p.root() / ".zorv" / "settings.json";
  write_text(file, "{ not json");
  // A reader falls back to the defaults and does not fail on a file it cannot parse.
  EXPECT_EQ(p.run({"config", "get", "enforce_scope"}).out, "enforce_scope: (not set) (default: false)\n");
  // Read as empty, but never replaced by a write.
  EXPECT_EQ(p.run({"config", "set", "enforce_scope", "true"}).status, 1);
  // The broken text has to survive byte for byte, because a write based on the empty reading would
  // wipe out whatever the user had in the file.
  EXPECT_EQ(read_text(file), "{ not json");

  ASSERT_EQ(p.run({"workspace", "create", "feat"}).status, 0);
  const fs::path ws = p.root() / ".zorv" / "ws" / "feat";
  // A workspace directory has a pointer file but no .zorv of its own, and the config commands do
  // not follow the pointer. Reads and writes are refused alike.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "list"}, {"config", "get", "default_agent"}, {"config", "set", "enforce_scope", "true"}}) {
    auto r = p.run(args, std::nullopt, ws);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(r.err), "error: not a zorv repository (no .zorv directory)");
  }
}

// ---- remotes --------------------------------------------------------------------

TEST(RemoteCommands, InitAddListStatusRemove) {
  AdminProject p;
  const fs::path remote = p.scratch() / "remote";
  const fs::path backup = p.scratch() / "backup";

  // remote init works outside any project.
  auto init = run_zorv({"remote", "init", remote.string()}, p.scratch(), p.home());
  // Called through `run_zorv` directly, because the fixture's `run` would start in the project
  // root unless told otherwise.
  EXPECT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out, "initialized bare remote at " + remote.string() + "\n");
  EXPECT_TRUE(fs::is_directory(remote / "objects") && fs::is_directory(remote / "heads"));
  auto again = run_zorv({"remote", "init", remote.string()}, p.scratch(), p.home());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(first_line(again.err), "error: .zorv/ already exists");
  ASSERT_EQ(run_zorv({"remote", "init", backup.string()}, p.scratch(), p.home()).status, 0);

  p.expect({
      {{"remote", "list"}, 0, {"no remotes configured"}},
      {{"remote", "status"}, 1, {"error: remote not found: 'origin'"}},
      {{"remote", "add", "origin", remote.string()}, 0, {"remote 'origin' added → " + remote.string()}},
      {{"remote", "add", "backup", backup.string()}, 0, {"remote 'backup' added → " + backup.string()}},
      {{"remote", "add", "origin", "/elsewhere"}, 1, {"error: remote 'origin' already exists"}},
      {{"remote", "add", "rel", "../relative"}, 0, {"remote 'rel' added → ../relative"}},
      // A name is one printable word: it is printed by every listing.
      {{"remote", "add", "", "/elsewhere"}, 1, {"error: invalid input: remote name must not be empty"}},
      {{"remote", "add", "../../x", "/elsewhere"}, 1, {"error: invalid input: remote name must not contain '/'"}},
      {{"remote", "add", "a\x1b[2Jb", "/elsewhere"}, 1,
       {"error: invalid input: remote name must not contain control characters"}},
      {{"remote", "add", "a\u009bb", "/elsewhere"}, 1,
       {"error: invalid input: remote name must not contain control characters"}},
  });
  auto list = p.run({"remote", "list"});
  // Sorted by name, although origin was added before backup, with a tab between name and path.
  EXPECT_EQ(list.out, "  backup\t" + backup.string() + "\n  origin\t" + remote.string() + "\n  rel\t../relative\n");
  // One written into the file by hand is listed escaped.
  {
    const fs::path config = p.root() / ".zorv/config.json";
    const std::string kept = read_text(config);
    write_text(config, R"({"remotes":{"x\u001b[2J":{"path":"/p\u001b]0;t\u0007"}}})");
    EXPECT_EQ(p.run({"remote", "list"}).out, "  x\\x1b[2J\t/p\\x1b]0;t\\x07\n");
    // Puts the real remotes back, since the status and remove steps below need origin and backup.
    write_text(config, kept);
  }

  auto head = p.open().read_head();
  // Two levels are checked: the read has to succeed, and there has to be a head seal.
  ASSERT_TRUE(head && *head);
  auto st = p.run({"remote", "status"});
  ASSERT_EQ(st.status, 0) << st.err;
  // The number ahead is taken from the JSON form of the same command, because it depends on how
  // many seals `init` made. The check is thus that both forms agree, with ids cut to 12 digits in
  // this one.
  EXPECT_EQ(st.out, fmt::format("remote 'origin' → {}\n  local HEAD:  {}\n  remote HEAD: (none)\n  ahead:  {}\n  behind: 0\n",
                                remote.string(), (*head)->substr(0, 12), OJson::parse(p.run({"remote", "status", "--format", "json"}).out)["ahead"].get<int>()));

  auto js = OJson::parse(p.run({"remote", "status", "--remote", "backup", "--format", "json"}).out);
  EXPECT_EQ(js["name"], "backup");
  EXPECT_EQ(js["path"], backup.string());
  EXPECT_EQ(js["local_head"], **head);
  EXPECT_TRUE(js["remote_head"].is_null());
  EXPECT_GE(js["ahead"].get<int>(), 1);
  EXPECT_EQ(js["behind"], 0);

  // Nothing was checked when 'rel' was added, so its bad path shows up here, at first use.
  auto invalid = p.run({"remote", "status", "--remote", "rel"});
  EXPECT_EQ(invalid.status, 1);
  EXPECT_TRUE(first_line(invalid.err).starts_with("error: not a valid zorv remote: ")) << invalid.err;

  p.expect({
      {{"remote", "remove", "backup"}, 0, {"remote 'backup' removed"}},
      {{"remote", "remove", "backup"}, 1, {"error: remote not found: 'backup'"}},
  });
}

// ---- bridge ---------------------------------------------------------------------

TEST(BridgeCommands, ImportExportStatus) {
  AdminProject p;
  // The agent id is "human", yet the stored type is still Agent: the type is not derived from the
  // name.
  auto imp = p.run({"bridge", "import", "--agent", "human", "--format", "json"});
  ASSERT_EQ(imp.status, 0) << imp.err;
  const auto ij = OJson::parse(imp.out);
  EXPECT_EQ(ij["git_ref"], "HEAD");
  EXPECT_EQ(ij["git_commit"].get<std::string>().size(), 40u);
  EXPECT_EQ(ij["seal_id"].get<std::string>().size(), 64u);
  // The two files the fixture wrote, a.txt and src/main.py.
  EXPECT_EQ(ij["files_imported"], 2);
  auto sealed = p.open().load_seal(ij["seal_id"].get<std::string>());
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->agent.id, "human");
  EXPECT_EQ(sealed->agent.agent_type, AgentType::Agent);

  auto st = p.run({"bridge", "status"});
  ASSERT_EQ(st.status, 0);
  // Nothing is pending right after an import, so the imported seal itself does not count as work
  // to export.
  EXPECT_EQ(st.out, fmt::format("last import: git {} → seal {}\n  ref: HEAD\npending: 0 seal(s) to export\n",
                                ij["git_commit"].get<std::string>().substr(0, 12),
                                ij["seal_id"].get<std::string>().substr(0, 12)));

  // Importing the same commit again is allowed and reports both files again.
  auto human_imp = p.run({"bridge", "import"});
  ASSERT_EQ(human_imp.status, 0) << human_imp.err;
  const auto hl = lines_of(human_imp.out);
  ASSERT_EQ(hl.size(), 3u);
  EXPECT_TRUE(hl[0].starts_with("imported git " + ij["git_commit"].get<std::string>().substr(0, 12) + " as seal "));
  EXPECT_EQ(hl[1], "  ref:   HEAD");
  EXPECT_EQ(hl[2], "  files: 2");

  p.expect({{{"bridge", "import", "--git-ref", "no-such-ref"}, 1, {}}});

  // Both seals come after the last import, so the export must contain exactly these two, in the
  // order they were made.
  const std::string s1 = p.seal("bot", "first | piped", "one.txt");
  const std::string s2 = p.seal("bot", "second", "two.txt");
  auto exp = p.run({"bridge", "export", "--pr-body", "--format", "json"});
  ASSERT_EQ(exp.status, 0) << exp.err;
  // With --pr-body the output is a JSON document followed by plain text, so it cannot be parsed
  // whole. The match starts at the newline that ends the JSON; `split + 1` gives that newline to
  // the JSON part and starts the body with the blank line.
  const auto split = exp.out.find("\n\n--- PR Body ---\n\n");
  ASSERT_NE(split, std::string::npos) << exp.out;
  const auto ej = OJson::parse(exp.out.substr(0, split + 1));
  EXPECT_EQ(ej["branch"], "zorv/export");
  EXPECT_EQ(ej["seals_exported"], 2);
  ASSERT_EQ(ej["exported"].size(), 2u);
  EXPECT_EQ(ej["exported"][0]["seal_id"], s1);
  EXPECT_EQ(ej["exported"][1]["seal_id"], s2);
  const std::string body = exp.out.substr(split + 1);
  EXPECT_EQ(body, fmt::format("\n--- PR Body ---\n\n## Agent Work Summary\n\n"
                              "Exported 2 seal(s) from zorv to branch `zorv/export`.\n\n"
                              "| Seal | Agent | Summary |\n|------|-------|---------|\n"
                              "| `{}` | bot | first | piped |\n| `{}` | bot | second |\n\n"
                              "*Generated by zorv bridge export*\n",
                              s1.substr(0, 12), s2.substr(0, 12)));

  // Run twice because `expect` looks for one line among others, while the second call compares the
  // whole output and so rules out a PR body.
  p.expect({{{"bridge", "export", "--pr-body"}, 0, {"nothing to export — all seals already synced"}}});
  EXPECT_EQ(p.run({"bridge", "export", "--pr-body"}).out, "nothing to export — all seals already synced\n");

  // The first two seals were exported to another branch and are not sent again, so one seal is
  // expected although "zorv/other" is new.
  const std::string s3 = p.seal("bot", "third", "three.txt");
  auto plain = p.run({"bridge", "export", "--branch", "zorv/other"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto pl = lines_of(plain.out);
  ASSERT_EQ(pl.size(), 2u) << plain.out;
  EXPECT_EQ(pl[0], "exported 1 seal(s) to branch zorv/other");
  EXPECT_TRUE(pl[1].starts_with("  " + s3.substr(0, 12) + " → ") && pl[1].ends_with(" — third")) << pl[1];

  auto sj = OJson::parse(p.run({"bridge", "status", "--format", "json"}).out);
  EXPECT_EQ(sj["initialized"], true);
  EXPECT_EQ(sj["last_export"]["seal_id"], s3);
  EXPECT_EQ(sj["last_export"]["branch"], "zorv/other");
  EXPECT_EQ(sj["pending_export_count"], 0);
}

TEST(BridgeCommands, UninitializedBridge) {
  // Set up by hand through the core's `init` instead of the fixture, which runs `zorv init --yes`.
  // HOME has to be set here for the same reason as in the fixture.
  TempDir home;
  TempDir dir;
  setenv("HOME", home.path().c_str(), 1);
  write_text(dir / "a.txt", "x\n");
  ASSERT_TRUE(make_git_project(dir.path()));
  ASSERT_TRUE(Repository::init(dir.path()).has_value());
  auto st = run_zorv({"bridge", "status"}, dir.path(), home.path());
  EXPECT_EQ(st.status, 0) << st.err;
  EXPECT_EQ(st.out, "bridge not initialized — run `zorv bridge import` first\n");
  // A bridge without an import is an ordinary state for `status`, which succeeds and leaves out
  // last_import, but an error for `export`.
  auto js = OJson::parse(run_zorv({"bridge", "status", "--format", "json"}, dir.path(), home.path()).out);
  EXPECT_EQ(js["initialized"], false);
  EXPECT_FALSE(js.contains("last_import"));
  auto exp = run_zorv({"bridge", "export"}, dir.path(), home.path());
  EXPECT_EQ(exp.status, 1);
  EXPECT_EQ(first_line(exp.err), "error: bridge error: import required before export — run bridge_import first");
  // The home directory is not inside a project, so here even the status command fails.
  auto outside = run_zorv({"bridge", "status"}, home.path(), home.path());
  EXPECT_EQ(outside.status, 1);
}

// A libgit2 that cannot be loaded (here an empty file under its name, found
// first on the library path) fails the commands that need git with the
// loader's reason, and leaves the others working.
TEST(BridgeCommands, UnloadableLibgit2FailsOnlyGitCommands) {
  // The fixture is built first, with the real library, because its `init` needs git. The broken
  // search path is passed in the run options and applies to the program runs made with them.
  AdminProject p;
  TempDir libs;
  write_text(libs / libgit2::soname(), "");
  RunOptions broken;
  broken.env = {{"LD_LIBRARY_PATH", libs.path().string()}};
  const std::string reason = fmt::format("cannot load libgit2 ({}): ", libgit2::soname());

  const auto st = run_zorv({"state"}, p.root(), p.home(), broken);
  EXPECT_EQ(st.status, 0) << st.err;
  const auto imp = run_zorv({"bridge", "import"}, p.root(), p.home(), broken);
  EXPECT_EQ(imp.status, 1);
  EXPECT_NE(imp.err.find(reason), std::string::npos) << imp.err;

  const fs::path fresh = p.scratch() / "fresh";
  write_text(fresh / "a.txt", "x\n");
  ASSERT_TRUE(make_git_project(fresh));
  const auto init = run_zorv({"init", "--yes"}, fresh, p.home(), broken);
  EXPECT_NE(init.status, 0);
  EXPECT_NE(init.err.find(reason), std::string::npos) << init.err;
  // The failing `init` must not leave a partial .zorv behind.
  EXPECT_FALSE(fs::exists(fresh / ".zorv"));
}

// libcrypto and ICU are opened only when a command first needs them: with
// one of them unloadable (an empty file under its name, found first on the
// library path) the commands that need neither still work, and one that
// needs it ends with the loader's reason and status 127, said once, before
// it records anything.
TEST(LazyLibraries, AnUnloadableLibraryEndsOnlyTheCommandsThatNeedIt) {
  AdminProject p;
  // Counts the entries directly inside a directory, which is enough to notice a new seal or spec.
  const auto count = [](const fs::path& dir) {
    return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  };
  const fs::path seals = p.root() / ".zorv" / "seals";
  const fs::path specs = p.root() / ".zorv" / "specs";
  // Local to this test and unrelated to the Case at the top, which it hides here.
  struct Case {
    const char* soname;
    const char* label;
    std::vector<std::string> works;  // after a change to a.txt
    std::vector<std::string> ends;
    // The directory in which the failing command would have left its record.
    fs::path unchanged;
  };
  // The title "Über alles" has a letter outside ASCII, which is what makes that command need ICU.
  // Sealing needs libcrypto but not ICU, so the same kind of command ends in the first row and
  // works in the second.
  const Case cases[] = {
      {libcrypto::soname(), "libcrypto", {"--version"}, {"seal", "-s", "x"}, seals},
      {libicu::soname(), "libicuuc", {"seal", "-s", "y"}, {"spec", "add", "Über alles"}, specs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir libs;
    write_text(libs / c.soname, "");
    RunOptions broken;
    broken.env = {{"LD_LIBRARY_PATH", libs.path().string()}};
    // Gives the seal commands something to record. The text differs in each round, so there is a
    // change in the second one too.
    write_text(p.root() / "a.txt", std::string(c.label) + "\n");

    const auto works = run_zorv(c.works, p.root(), p.home(), broken);
    EXPECT_EQ(works.status, 0) << works.err;
    // Counted after the working command and just before the failing one, so whatever the first
    // recorded cannot blur the comparison.
    const auto before = count(c.unchanged);
    const auto ends = run_zorv(c.ends, p.root(), p.home(), broken);
    EXPECT_EQ(ends.status, 127);
    const std::string reason = fmt::format("zorv: cannot load {} ({}): ", c.label, c.soname);
    const std::size_t at = ends.err.find(reason);
    EXPECT_NE(at, std::string::npos) << ends.err;
    // Searching again from one position further on finds a second copy of the message, if there is
    // one. This is the "said once" part of the rule.
    EXPECT_EQ(ends.err.find(reason, at + 1), std::string::npos) << ends.err;
    EXPECT_EQ(count(c.unchanged), before);
  }
}

// ---- gc -------------------------------------------------------------------------

// Stores content nothing references, so the plan has an object to prune.
std::string store_orphan(const AdminProject& p) {
  auto repo = p.open();
  auto id = repo.objects().store("orphaned content that no seal reaches\n");
  EXPECT_TRUE(id.has_value());
  // A failed store is reported above and gives an empty id.
  return id ? *id : std::string();
}

// Objects lie in directories named after the first two digits of the id, so an id beginning "abcd"
// is the file "cd…" in objects/ab. `substr(2)` throws for an id shorter than two characters.
fs::path object_path(const AdminProject& p, const std::string& id) {
  return p.root() / ".zorv" / "objects" / id.substr(0, 2) / id.substr(2);
}

TEST(GcCommands, RunPlansConfirmsAndExecutes) {
  AdminProject p;
  const fs::path audit = p.root() / ".zorv" / "gc" / "audit.jsonl";
  p.expect({
      {{"gc", "run"}, 0, {"nothing to clean"}},
      {{"gc", "run", "--dry-run"}, 0, {"  nothing to clean"}},
      {{"gc", "log"}, 0, {"no GC audit records"}},
      {{"gc", "log", "--format", "json"}, 0, {"[]"}},
  });
  // Neither an empty run, a dry run nor reading the log may create the audit file.
  EXPECT_FALSE(fs::exists(audit));

  const std::string orphan = store_orphan(p);
  ASSERT_TRUE(fs::exists(object_path(p, orphan))) << object_path(p, orphan);

  // --dry-run wins over --yes: the plan is shown, nothing is asked and the object stays.
  auto dry = p.run({"gc", "run", "--dry-run", "--yes"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err, "");
  const auto dl = lines_of(dry.out);
  ASSERT_EQ(dl.size(), 8u) << dry.out;
  EXPECT_TRUE(dl[0].starts_with("GC dry run — "));
  EXPECT_EQ(dl[1], "");
  // The budget of 5368709120 bytes checked below is 5120 times 1048576, so one MB here is 1024 *
  // 1024 bytes.
  EXPECT_TRUE(dl[2].starts_with("  storage: ") && dl[2].ends_with(" MB / 5120.0 MB (0.0%)")) << dl[2];
  // Pruning counts as one planned action but belongs to none of the three kinds in the brackets,
  // which is why they are all zero.
  EXPECT_EQ(dl[4], "  1 action(s) planned (0 transition(s), 0 deletion(s), 0 event(s) to clean):");
  EXPECT_TRUE(dl[6].starts_with("    prune-objects  1 object(s), 0.0 MB")) << dl[6];
  // The indent of 19 is 4 spaces, the 13 letters of "prune-objects" and 2 more spaces, so the
  // second line of the entry starts under the text of the first.
  EXPECT_TRUE(dl[7].starts_with(std::string(19, ' ')) && dl[7][19] != ' ') << dl[7];
  EXPECT_TRUE(fs::exists(object_path(p, orphan)));

  auto plan = OJson::parse(p.run({"gc", "run", "--dry-run", "--format", "json"}).out);
  ASSERT_EQ(plan["actions"].size(), 1u);
  EXPECT_EQ(plan["actions"][0]["action"], "PruneObjects");
  EXPECT_EQ(plan["actions"][0]["count"], 1);
  EXPECT_EQ(plan["summary"]["objects_to_prune"], 1);
  EXPECT_EQ(plan["storage"]["budget_bytes"], 5368709120ull);

  // Every answer but a lone y declines, end of input included.
  for (const std::optional<std::string>& answer :
       {std::optional<std::string>("yes\n"), std::optional<std::string>("n\n"), std::optional<std::string>("\n"),
        std::optional<std::string>(""), std::optional<std::string>()}) {
    auto r = p.run({"gc", "run"}, answer);
    // Declining is a normal end with status 0 here, unlike `workspace delete`, where it gives 1.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with("1 action(s): 0 transition(s), 0 deletion(s), 0 event(s), 1 object(s) to prune\n"
                                "proceed? [y/N] gc cancelled\n"))
        << r.err;
    EXPECT_TRUE(fs::exists(object_path(p, orphan)));
    // A cancelled run leaves no audit record, which the count of three near the end of this test
    // relies on.
    EXPECT_FALSE(fs::exists(audit));
  }

  // Blanks and tabs around the y are ignored.
  auto run = p.run({"gc", "run"}, " \ty \n");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rl = lines_of(run.out);
  ASSERT_GE(rl.size(), 3u) << run.out;
  EXPECT_EQ(rl[0], "GC complete:");
  EXPECT_TRUE(rl[1].starts_with("  executed: 1 action(s) in ") && rl[1].ends_with("ms")) << rl[1];
  EXPECT_TRUE(rl[2].starts_with("  pruned: 1 object(s), ") && rl[2].ends_with(" MB freed")) << rl[2];
  EXPECT_FALSE(fs::exists(object_path(p, orphan)));
  EXPECT_EQ(lines_of(read_text(audit)).size(), 1u);
  EXPECT_TRUE(fs::exists(p.root() / ".zorv" / "gc" / "tombstones.jsonl"));

  // JSON still asks; the audit record follows on standard output.
  const std::string orphan2 = store_orphan(p);
  auto js = p.run({"gc", "run", "--format", "json"}, "Y\n");
  ASSERT_EQ(js.status, 0) << js.err;
  // The question is the last thing on standard error, and standard output holds nothing but the
  // record, so it can be parsed as it is.
  EXPECT_TRUE(js.err.ends_with("proceed? [y/N] ")) << js.err;
  const auto rec = OJson::parse(js.out);
  EXPECT_EQ(rec["triggered_by"], "manual");
  EXPECT_EQ(rec["actions_planned"], 1);
  EXPECT_EQ(rec["actions_executed"], 1);
  EXPECT_EQ(rec["actions_skipped"], 0);
  EXPECT_EQ(rec["id"].get<std::string>().size(), 16u);
  EXPECT_FALSE(fs::exists(object_path(p, orphan2)));

  store_orphan(p);
  auto yes = p.run({"gc", "run", "--yes", "--format", "toon"});
  EXPECT_EQ(yes.status, 0);
  // With --yes the question is not even printed.
  EXPECT_EQ(yes.err, "");
  EXPECT_EQ(first_line(yes.out), "GC complete:");

  // The audit log, oldest of the last records first.
  auto log = p.run({"gc", "log", "--limit", "2", "--format", "json"});
  const auto records = OJson::parse(log.out);
  // Three runs were carried out by now, and the limit keeps the last two. The first of those is
  // the JSON run, hence the match with its id.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["id"], rec["id"]);
  auto log_human = p.run({"gc", "log"});
  const auto ll = lines_of(log_human.out);
  ASSERT_GE(ll.size(), 3u);
  // The run answered with y, the JSON run and the --yes run. Dry, empty and declined runs are not
  // in the log.
  EXPECT_EQ(ll[0], "3 GC audit record(s):");
  EXPECT_NE(ll[2].find(" UTC (Manual) — 1/1 executed, 0 skipped, "), std::string::npos);
  EXPECT_TRUE(ll[2].ends_with("ms") && ll[2].starts_with("  20"))
      << ll[2];
  // A limit of 0 means no records, not no limit.
  EXPECT_EQ(p.run({"gc", "log", "--limit", "0"}).out, "no GC audit records\n");
}

TEST(GcCommands, StatusStorageAndWorkspaceDirectory) {
  AdminProject p;
  p.add_spec("s-one", "One");
  auto st = p.run({"gc", "status", "--format", "json"});
  ASSERT_EQ(st.status, 0) << st.err;
  const auto j = OJson::parse(st.out);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The keys are compared in output order, as a sequence.
  EXPECT_EQ(keys, (std::vector<std::string>{"storage", "usage_pct", "specs", "mode", "budget_bytes"}));
  // The one spec added above is counted as active, and states without specs are still listed with
  // 0.
  EXPECT_EQ(j["specs"], OJson::parse(R"({"total":1,"active":1,"stale":0,"completed":0,"cancelled":0,"archived":0})"));
  EXPECT_EQ(j["mode"], "manual");
  EXPECT_EQ(j["budget_bytes"], 5368709120ull);
  EXPECT_EQ(j["storage"]["budget_bytes"], 5368709120ull);

  auto human = p.run({"gc", "status"});
  const auto hl = lines_of(human.out);
  ASSERT_GE(hl.size(), 7u) << human.out;
  EXPECT_EQ(hl[0], "GC status:");
  EXPECT_EQ(hl[3], "  mode: Manual");
  EXPECT_EQ(hl[5], "  specs (1 total):");
  EXPECT_EQ(hl[6], "    active:    1");
  EXPECT_EQ(human.out.find("WARNING"), std::string::npos);

  // Enterprise budget: unlimited in storage, 0.0% and a warning at a 0%
  // threshold in status.
  auto config = GcConfig::from_profile("enterprise");
  ASSERT_TRUE(config);
  // The test project uses next to none of the budget, so a threshold of 0 is the practical way to
  // bring out the warning.
  config->warning_threshold_pct = 0;
  ASSERT_TRUE(config->save(p.root() / ".zorv"));
  auto warn = p.run({"gc", "status"});
  // The unlimited budget is the largest 64-bit number, 2^64 - 1. Divided by 2^20 bytes per MB and
  // rounded, it prints as 2^44 = 17592186044416.
  EXPECT_TRUE(lines_of(warn.out)[2].ends_with(" MB / 17592186044416.0 MB (0.0%)")) << warn.out;
  EXPECT_TRUE(has_line(warn.out, "  WARNING: storage usage above 0% threshold"));
  EXPECT_TRUE(has_line(warn.out, "  run `zorv gc run` to free space"));

  auto storage = p.run({"gc", "storage"});
  ASSERT_EQ(storage.status, 0) << storage.err;
  const auto sl = lines_of(storage.out);
  EXPECT_EQ(sl[0], "Storage breakdown:");
  EXPECT_TRUE(sl[2].starts_with("  total:           ")) << sl[2];
  EXPECT_TRUE(sl[5].starts_with("  security events: ")) << sl[5];
  EXPECT_EQ(sl.back(), "  budget: unlimited (enterprise)");

  ASSERT_EQ(p.run({"workspace", "create", "feat"}).status, 0);
  const fs::path ws = p.root() / ".zorv" / "ws" / "feat";
  auto from_ws = p.run({"gc", "storage", "--format", "json"}, std::nullopt, ws);
  EXPECT_EQ(from_ws.status, 0) << from_ws.err;
  // `gc storage` works from a workspace directory and reports the budget saved for the project.
  // The other gc commands in the loop below refuse to run there.
  EXPECT_EQ(OJson::parse(from_ws.out)["budget_bytes"], 18446744073709551615ull);
  for (const auto& args : std::vector<std::vector<std::string>>{{"gc", "run", "--yes"}, {"gc", "status"}, {"gc", "log"}}) {
    auto r = p.run(args, std::nullopt, ws);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(r.err), "error: not a zorv repository (no .zorv directory)");
  }
}

// A killed seal leaves temporary files in the object store that nothing
// reuses: the storage report and the doctor count them, and gc run removes
// those over an hour old (a younger one may belong to a running store).
TEST(GcCommands, AbandonedTemporaryFilesAreCountedAndRemoved) {
  AdminProject p;
  const fs::path objects = p.root() / ".zorv" / "objects";
  // With the two letters of the directory name this makes the 64 characters of an object id, so
  // the names fit those of the store.
  const std::string stem(62, 'a');
  const fs::path old_one = objects / "ab" / (stem + ".tmp.4242.00ff00ff00ff00ff");
  const fs::path older = objects / "cd" / (stem + ".tmp.17.0123456789abcdef");
  const fs::path young = objects / "ab" / (stem + ".tmp.4243.1111111111111111");
  // Ends in ".tmp" but has no object id in front and no numbers after it. It has to be neither
  // counted nor removed.
  const fs::path stray = objects / "ab" / "notes.tmp";
  // The sizes add up to the reported total: 1000 + 24 + 10 = 1034 bytes.
  write_text(old_one, std::string(1000, 'x'));
  write_text(older, std::string(24, 'y'));
  write_text(young, std::string(10, 'z'));
  write_text(stray, "not a temporary file of the store\n");
  // Twice the limit of one hour, so a slow test run does not matter. The time comes from the file
  // clock because `last_write_time` takes time points of that clock.
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(old_one, two_hours_ago);
  fs::last_write_time(older, two_hours_ago);

  auto storage = OJson::parse(p.run({"gc", "storage", "--format", "json"}).out);
  // The young file is counted as well: age decides about removal, not about the report.
  EXPECT_EQ(storage["temp_files"], 3);
  EXPECT_EQ(storage["temp_bytes"], 1034);
  EXPECT_TRUE(has_line(p.run({"gc", "storage"}).out,
                       "  temporary files: 3 abandoned temporary file(s), 0.0 MB in objects/ "
                       "(`zorv gc run` removes those over an hour old)"));
  // Picks the check by its name, so the test does not depend on its place in the doctor's report.
  const auto doctor_directories = [&] {
    const OJson report = OJson::parse(p.run({"doctor", "--json"}).out);
    for (const auto& check : report["checks"]) {
      if (check["name"] == "directories") return check;
    }
    return OJson();
  };
  const auto before = doctor_directories();
  EXPECT_EQ(before["status"], "warning");
  EXPECT_EQ(before["message"],
            "all expected directories present; objects/ holds 3 abandoned temporary file(s), 1034 bytes "
            "(`zorv gc run` removes those over an hour old)");

  auto run = p.run({"gc", "run", "--yes"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has_line(run.out, "  removed: 2 temporary file(s), 0.0 MB freed")) << run.out;
  EXPECT_FALSE(fs::exists(old_one));
  EXPECT_FALSE(fs::exists(older));
  // The young file could belong to a store still in progress, and the stray one does not have the
  // store's name pattern, so both stay.
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(stray));

  // Ageing the same file and running again shows that its age was the one thing that protected it.
  fs::last_write_time(young, two_hours_ago);
  EXPECT_TRUE(has_line(p.run({"gc", "run", "--yes"}).out, "  removed: 1 temporary file(s), 0.0 MB freed"));
  EXPECT_FALSE(fs::exists(young));
  EXPECT_EQ(OJson::parse(p.run({"gc", "storage", "--format", "json"}).out)["temp_files"], 0);
  EXPECT_EQ(doctor_directories()["status"], "pass");
  // The stray file is still in the object store at this point, and it does not count as something
  // to clean.
  EXPECT_EQ(p.run({"gc", "run", "--yes"}).out, "nothing to clean\n");
}

// ---- colour ---------------------------------------------------------------------

std::string strip_colour(const std::string& text) {
  // Matches colour and style codes, an escape character, a bracket, digits or semicolons and an m,
  // such as "\x1b[1;32m". Other escape sequences stay in the text and would show up as a
  // difference.
  static const std::regex escape("\x1b\\[[0-9;]*m");
  return std::regex_replace(text, escape, "");
}

TEST(AdminOutput, ColourOnlyOnRequestAndNeverInPadding) {
  AdminProject p;
  RunOptions forced;
  // The output is captured and not shown on a terminal, so colour has to be forced to be seen at
  // all. The plain runs of the fixture do without this variable.
  forced.env = {{"CLICOLOR_FORCE", "1"}};
  auto created = run_zorv({"workspace", "create", "feat"}, p.root(), p.home(), forced);
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_NE(created.out.find("\x1b["), std::string::npos);
  EXPECT_EQ(strip_colour(created.out),
            "✓ Created workspace 'feat' at " + (p.root() / ".zorv" / "ws" / "feat").string() + "\n");

  // Coloured columns line up exactly like plain ones.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "list"}, {"gc", "status"}, {"gc", "storage"}, {"workspace", "status", "feat"}}) {
    const auto plain = p.run(args);
    const auto painted = run_zorv(args, p.root(), p.home(), forced);
    EXPECT_EQ(plain.out.find("\x1b["), std::string::npos) << args[0];
    EXPECT_NE(painted.out.find("\x1b["), std::string::npos) << args[0];
    // Equal text after removing the codes means that the padding was worked out from the visible
    // characters. If the codes counted towards a column's width, the painted columns would get
    // fewer spaces. The four commands just report, so running each twice gives the same text.
    EXPECT_EQ(strip_colour(painted.out), plain.out) << args[0];
  }
  auto js = run_zorv({"workspace", "list", "--format", "json"}, p.root(), p.home(), forced);
  // Forced colour must not reach JSON, where the codes would end up in the data a program reads.
  EXPECT_EQ(js.out.find("\x1b["), std::string::npos);
}

}  // namespace
}  // namespace zorv::testing
