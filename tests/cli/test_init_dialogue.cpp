// End-to-end runs of `zorv init`'s planning: the dialogue on a real terminal
// (the program runs in a private tmux server and the test types at it), and
// the fallbacks every question takes when standard input is not a terminal.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/prompt.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/store/config.hpp"
#include "core/foundation/text.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Runs `zorv init` against a temporary project and home and checks what it asks, prints and
// writes. One test calls the prompt functions directly with a string as input. The terminal tests
// start the program in tmux, wait for a question to appear on the screen, type the answer and only
// then wait for the next one. The remaining tests run it without a terminal and read its output.
// Project and user configuration are parsed back from disk to see what was decided, so a test that
// needs saved preferences has to write them before its first run.
constexpr std::string_view kUserName = "Dialogue Tester";

// Counts overlapping matches too, because the search resumes one character after each hit: "aa"
// occurs twice in "aaa".
std::size_t occurrences(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

// A summary row: the path in 40 columns, then the text.
std::string row(std::string_view path, std::string_view text) {
  // A path may have at most 40 characters: beyond that the unsigned subtraction wraps and the
  // string constructor throws. ".zorv/config.toml" has 17, so 23 spaces pad it and one more parts
  // it from the text.
  return fmt::format("  {}{} {}\n", path, std::string(40 - path.size(), ' '), text);
}

// A section header: 52 characters wide.
std::string header(std::string_view title) {
  std::string s = fmt::format("── {} ", title);
  // Counts columns instead of bytes, since "─" is one column but three bytes in UTF-8. The 4
  // stands for the two leading dashes and the two spaces around the title: "Summary" starts at 11
  // and gets 41 more dashes. The title must be ASCII, as its size is taken in bytes.
  for (std::size_t width = title.size() + 4; width < 52; ++width) s += "─";
  return s;
}

// A project directory, a home whose git configuration names the user, and
// an empty XDG configuration directory, under one temporary root.
class InitDialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(proj_);
    fs::create_directories(xdg_);
    // This is the name the program is expected to detect and offer as the default.
    write_text(home_ / ".gitconfig",
               fmt::format("[user]\n\tname = {}\n\temail = tester@example.com\n", kUserName));
  }

  RunOptions options() const {
    // Git also looks for settings under XDG_CONFIG_HOME, so an empty directory there keeps those
    // of the machine out of the run.
    return {.env = {{"XDG_CONFIG_HOME", xdg_.string()}, {"TZ", "UTC"}}};
  }
  RunResult run(const std::vector<std::string>& args) const {
    return run_zorv(args, proj_, home_, options());
  }

  // Has to run before `zorv init`: without this file an interactive run starts with the first-run
  // questions.
  void write_user_config(std::string_view text) const {
    write_text(home_ / ".zorv" / "config", text);
  }
  // The saved per-user configuration: the detected name and all three
  // frameworks beside the chosen format and mode.
  void expect_user_config(const std::string& format, const std::string& mode) const {
    GlobalConfig want;
    want.user = UserConfig{.name = std::string(kUserName)};
    want.init =
        InitDefaults{.defaults = InitDefaultValues{.frameworks = {"claude", "codex", "generic"}}};
    want.output = OutputConfig{.format = format};
    want.workflow = WorkflowConfig{.commit_mode = mode, .commit_strategy = {}, .stale_timeout = {}};
    auto saved = GlobalConfig::parse(read_text(home_ / ".zorv" / "config"));
    // Inside a helper this returns from the helper alone; the calling test goes on, already marked
    // as failed.
    ASSERT_TRUE(saved.has_value());
    // Comparing the serialised forms covers every setting that is written out, not just those
    // named above. The two fallbacks differ so that two failed conversions do not count as equal.
    EXPECT_EQ(saved->to_toml().value_or("?"), want.to_toml().value_or("-"));
  }
  ProjectConfig project_config() const {
    auto parsed = ProjectConfig::parse(read_text(proj_ / ".zorv" / "config.toml"));
    // ASSERT cannot be used in a function that returns a value. After a failed parse the caller
    // gets an empty configuration, which is why the tests assert its optional sections before
    // dereferencing them.
    EXPECT_TRUE(parsed.has_value()) << read_text(proj_ / ".zorv" / "config.toml");
    return parsed.value_or(ProjectConfig{});
  }

  // Must stay ahead of the three paths, which are initialised from it in order of declaration.
  TempDir root_;
  // The directory's own name matters: one test expects "proj" as the detected project name.
  fs::path proj_ = root_ / "proj";
  fs::path home_ = root_ / "home";
  fs::path xdg_ = root_ / "xdg";
};

// With these saved, a run skips the questions for name, format and workflow and begins with git.
constexpr std::string_view kSavedPreferences =
    "[user]\nname = \"Saved\"\n\n[init.defaults]\nframeworks = [\"claude\", \"codex\", "
    "\"generic\"]\n\n"
    "[output]\nformat = \"toon\"\n\n[workflow]\ncommit_mode = \"user\"\n";

// ---- the prompts on their own ------------------------------------------------------------

// Runs `ask` with `input` as standard input; what it wrote goes to *shown.
template <class Ask>
auto answer(const std::string& input, bool terminal, Ask ask, std::string* shown = nullptr) {
  cli::StringOutput out;
  cli::StringOutput err;
  std::istringstream in(input);
  // Standard input alone is declared a terminal or not; output and error never are, so the prompts
  // must ask on the strength of the input.
  const cli::Context ctx{.cwd = fs::current_path(),
                         .out = out,
                         .err = err,
                         .in = in,
                         .env = {},
                         .terminal = {.in = terminal, .out = false, .err = false}};
  auto result = ask(ctx);
  // Replaces the earlier content instead of appending, so one string can serve several calls.
  if (shown) *shown = out.text();
  return result;
}

TEST(InitPrompts, AnswersRetriesAndFailures) {
  const std::vector<std::string> items{"toon", "json", "json-compact"};
  auto select = [&](const cli::Context& ctx) {
    // The default is an index from 0, while the user sees numbers from 1: index 1 appears as ">
    // 2." and as "enter = 2".
    return cli::prompt_select(ctx, "Choose", items, 1);
  };
  // `asked` is how often the question must have been printed. In the third row 0 and 4 are out of
  // range and x is no number, so " 1 " is taken at the fourth asking, as index 0. In the last row
  // 9 is refused and the input ends at the second asking, which gives nullopt and not the default.
  const struct {
    std::string input;
    std::optional<std::size_t> chosen;
    std::size_t asked;
  } selections[] = {
      {"\n", 1, 1},
      {"3\n", 2, 1},
      {"0\n4\nx\n 1 \n", 0, 4},
      {"", std::nullopt, 1},
      {"9\n", std::nullopt, 2},
  };
  for (const auto& c : selections) {
    std::string shown;
    EXPECT_EQ(answer(c.input, true, select, &shown), c.chosen) << c.input;
    EXPECT_TRUE(shown.starts_with("    1. toon\n  > 2. json\n    3. json-compact\n")) << shown;
    EXPECT_EQ(occurrences(shown, "Choose [1-3, enter = 2]: "), c.asked) << c.input;
  }

  auto yes_no = [](const cli::Context& ctx) { return cli::prompt_yes_no(ctx, "Go?", false); };
  // Enter takes the default, here no, while the end of the input gives nullopt, so a caller can
  // tell a refusal from a missing answer.
  const struct {
    std::string input;
    std::optional<bool> agreed;
  } answers[] = {
      {"\n", false}, {"YES\n", true}, {" y \n", true}, {"maybe\nn\n", false}, {"", std::nullopt}};
  for (const auto& c : answers) EXPECT_EQ(answer(c.input, true, yes_no), c.agreed) << c.input;

  auto with_default = [](const cli::Context& ctx) {
    return cli::prompt_text(ctx, "Name", "Ann", false);
  };
  auto required = [](const cli::Context& ctx) {
    return cli::prompt_text(ctx, "Name", std::nullopt, false);
  };
  // The last argument permits an empty answer. Without it and without a default the question is
  // repeated.
  auto optional = [](const cli::Context& ctx) {
    return cli::prompt_text(ctx, "Name", std::nullopt, true);
  };
  std::string shown;
  EXPECT_EQ(answer("\n", true, with_default, &shown), "Ann");
  EXPECT_EQ(shown, "Name [Ann]: ");
  // The line ending goes, including the carriage return, but the spaces stay, unlike in the two
  // prompts above, which accept " 1 " and " y ".
  EXPECT_EQ(answer(" Bob \r\n", true, with_default), " Bob ");
  EXPECT_EQ(answer("\n\nCy\n", true, required), "Cy");
  EXPECT_EQ(answer("\n", true, optional), "");
  // The empty line is refused and the input then ends, so there is no answer.
  EXPECT_EQ(answer("\n", true, required), std::nullopt);

  // Without a terminal nothing is asked, whatever the input holds.
  EXPECT_EQ(answer("1\n", false, select, &shown), std::nullopt);
  // The string held "Name [Ann]: " from an earlier call, so finding it empty proves that nothing
  // was printed.
  EXPECT_EQ(shown, "");
  EXPECT_EQ(answer("y\n", false, yes_no), std::nullopt);
  // Even a prompt with a default returns nullopt here; picking the fallback is left to the caller.
  EXPECT_EQ(answer("x\n", false, with_default), std::nullopt);
}

// ---- on a terminal ----------------------------------------------------------------------

// zorv running in a detached tmux session of its own server; the pane keeps
// the whole output and, once zorv ends, a line with its exit status.
class Terminal {
 public:
  Terminal(const fs::path& cwd, const fs::path& home, const RunOptions& options,
           const std::vector<std::string>& args)
      : cwd_(cwd), home_(home), options_(options) {
    static std::atomic<int> counter{0};
    // The process ID separates test programs running side by side, the counter the terminals
    // within one of them. A shared socket name would let one destructor kill another test's
    // server.
    socket_ = fmt::format("zorv-init-test-{}-{}", getpid(), counter++);
    // The tests may be started from inside tmux, and the program should not see that outer
    // session.
    options_.unset.push_back("TMUX");
    std::string script = text::shell_quote(ZORV_BINARY);
    // The words become one line for `sh -c`, so each is quoted to reach zorv as a single argument.
    for (const auto& a : args) script += " " + text::shell_quote(a);
    // tmux closes a session when its command ends, and the output would go with it. The sleep
    // keeps the pane readable until the destructor kills the server.
    script += "; echo \"[exit $?]\"; sleep 600";
    // A failure is only recorded here, because ASSERT cannot return from a constructor;
    // START_TERMINAL checks it through started().
    started_ = tmux({"new-session", "-d", "-s", "t", "-x", "200", "-y", "50", "-c", cwd.string(),
                     "sh", "-c", script})
                   .status == 0;
  }
  // Ends the sleeping shell as well, so no process outlives the test.
  ~Terminal() { (void)tmux({"kill-server"}); }

  bool started() const { return started_; }

  // Types `keys` literally, then Enter.
  void type(std::string_view keys) {
    // With -l the text is typed character by character and not looked up as key names. Enter is
    // such a name, so it needs a call of its own without -l.
    if (!keys.empty()) (void)tmux({"send-keys", "-t", "t", "-l", std::string(keys)});
    (void)tmux({"send-keys", "-t", "t", "Enter"});
  }

  // `-S -` starts at the beginning of the scrollback, so earlier questions remain in the text. -J
  // joins wrapped lines and keeps trailing spaces, which matters because many awaited prompts end
  // in one.
  std::string screen() { return tmux({"capture-pane", "-p", "-J", "-t", "t", "-S", "-"}).out; }

  // Polls until `needle` has appeared `count` times.
  bool wait_for(std::string_view needle, std::size_t count = 1) {
    // The count covers the whole output since the start, not what is new since the last call. To
    // await a repeated question a caller must therefore ask for the total, such as 2 the second
    // time. Typing before the question is seen could send the answer to the wrong prompt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (occurrences(screen(), needle) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Records the failure together with the screen but does not stop the test; callers wrap the
    // call in ASSERT_TRUE for that.
    ADD_FAILURE() << "timed out waiting for \"" << needle << "\" x" << count << "; screen:\n"
                  << screen();
    return false;
  }

  // zorv's exit status once it has ended.
  std::optional<int> exit_status() {
    if (!wait_for("[exit ")) return std::nullopt;
    const std::string s = screen();
    // Skips the six characters of "[exit " and lets stoi stop at the bracket, so "[exit 1]" gives
    // 1.
    return std::stoi(s.substr(s.find("[exit ") + 6));
  }

 private:
  RunResult tmux(std::vector<std::string> args) {
    // A socket of its own and an empty configuration keep the user's running tmux server and key
    // bindings out of the test.
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    // The first call starts the server, and the pane takes its environment from there, so the
    // options have to be complete before new-session runs.
    return run_program("/usr/bin/env", args, cwd_, home_, options_);
  }

  fs::path cwd_;
  fs::path home_;
  RunOptions options_;
  std::string socket_;
  bool started_ = false;
};

bool have_tmux() { return run_capture("command -v tmux >/dev/null 2>&1 && echo yes") == "yes\n"; }

// A macro, because skipping and asserting work by returning from the function they stand in, which
// has to be the test itself. It uses members of the fixture and declares the terminal in the
// caller's scope, where it lives until that scope ends.
#define START_TERMINAL(name, ...)                            \
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed"; \
  Terminal name(proj_, home_, options(), __VA_ARGS__);       \
  ASSERT_TRUE(name.started())

TEST_F(InitDialogue, FirstRunDialogueThenTheFrameworkToggleLoop) {
  START_TERMINAL(term, {"init"});
  // Enter keeps the detected name.
  ASSERT_TRUE(term.wait_for(fmt::format("Your name (for seal attribution) [{}]: ", kUserName)));
  term.type("");
  ASSERT_TRUE(term.wait_for("Choose [1-3, enter = 1]: "));
  term.type("7");  // not an item: asked again
  // The first prompt is still in the scrollback, so the repeated one is recognised by a count of
  // 2.
  ASSERT_TRUE(term.wait_for("Choose [1-3, enter = 1]: ", 2));
  term.type("2");
  ASSERT_TRUE(term.wait_for("  → Agents will receive context in json format by default."));
  ASSERT_TRUE(term.wait_for("Choose [1-2, enter = 1]: "));
  term.type("2");
  ASSERT_TRUE(term.wait_for("  → Workflow: auto mode"));
  ASSERT_TRUE(term.wait_for("Global config written to " + (home_ / ".zorv" / "config").string()));

  // No repository here: the git selection; the second item leaves git out.
  ASSERT_TRUE(
      term.wait_for("Zorv works standalone but works best alongside git for pushing to remotes."));
  // The workflow question has already printed this same prompt once, hence the 2.
  ASSERT_TRUE(term.wait_for("Choose [1-2, enter = 1]: ", 2));
  term.type("2");

  ASSERT_TRUE(term.wait_for("Press enter to accept, or type number to toggle: "));
  EXPECT_TRUE(contains(term.screen(), "  [✓] 2. Codex / OpenAI agents"));
  term.type("2");
  ASSERT_TRUE(term.wait_for("Press enter to accept, or type number to toggle: ", 2));
  // The list is printed again after a toggle; the empty box can only come from the new copy, as
  // the old one showed the mark.
  EXPECT_TRUE(contains(term.screen(), "  [ ] 2. Codex / OpenAI agents"));
  term.type("");

  ASSERT_TRUE(term.wait_for("Proceed? [Y/n] "));
  const std::string summary = term.screen();
  EXPECT_TRUE(contains(summary, row(".zorv/config.toml", "project configuration"))) << summary;
  // The spaces after the name match the padding of a summary row, so a mention of the file
  // elsewhere on the screen does not count.
  EXPECT_FALSE(contains(summary, "AGENTS.md   ")) << "Codex was switched off";
  EXPECT_FALSE(contains(summary, ".gitignore   ")) << "no git";
  EXPECT_TRUE(contains(
      summary,
      "Output format: json (token-optimized)\nWorkflow: auto mode (fully autonomous commits)"));
  term.type("");
  EXPECT_EQ(term.exit_status(), 0) << term.screen();

  // Codex was switched off for this project alone: the user's own defaults still hold all three
  // frameworks.
  expect_user_config("json", "auto");

  const ProjectConfig project = project_config();
  ASSERT_TRUE(project.frameworks && project.git && project.output);
  EXPECT_EQ(project.frameworks->claude, true);
  EXPECT_EQ(project.frameworks->codex, false);
  EXPECT_EQ(project.frameworks->generic, true);
  EXPECT_FALSE(project.git->enabled);
  EXPECT_EQ(project.output->format, "json");
  EXPECT_FALSE(fs::exists(proj_ / "AGENTS.md"));
  EXPECT_FALSE(fs::exists(proj_ / ".git"));
}

TEST_F(InitDialogue, GitInitStaysWhenTheUserDeclinesToProceed) {
  write_user_config(kSavedPreferences);
  START_TERMINAL(term, {"init"});
  ASSERT_TRUE(term.wait_for("Choose [1-2, enter = 1]: "));
  EXPECT_TRUE(
      contains(term.screen(),
               "  > 1. Initialize git here too (runs git init)\n    2. Use zorv without git\n"));
  term.type("");
  // Git is initialised as soon as the item is chosen, before the summary and its final question.
  ASSERT_TRUE(term.wait_for("  ✓ git init complete"));
  ASSERT_TRUE(term.wait_for("Press enter to accept, or type number to toggle: "));
  term.type("");
  ASSERT_TRUE(term.wait_for("Proceed? [Y/n] "));
  EXPECT_TRUE(contains(term.screen(), row(".gitignore", "append .zorv/ and workspaces/ entries")));
  term.type("n");
  EXPECT_EQ(term.exit_status(), 1);
  EXPECT_TRUE(contains(term.screen(), "error: Init cancelled by user."));
  // Declining does not undo the `git init` already done, while zorv's own directory has not been
  // created.
  EXPECT_TRUE(fs::is_directory(proj_ / ".git"));
  EXPECT_FALSE(fs::exists(proj_ / ".zorv"));
}

TEST_F(InitDialogue, ReinitialisationQuestion) {
  write_user_config(kSavedPreferences);
  ASSERT_TRUE(make_git_project(proj_));
  // Sets up an initialised project without any dialogue; --yes answers the questions.
  ASSERT_EQ(run({"init", "--yes", "--bare"}).status, 0);
  const std::string config_before = read_text(proj_ / ".zorv" / "config.toml");

  {
    // The braces end this session before the second one starts in the same project.
    START_TERMINAL(declined, {"init"});
    ASSERT_TRUE(declined.wait_for(
        "Zorv already initialized. Reinitialize? (preserves existing seals) [y/N] "));
    declined.type("maybe");  // neither yes nor no: asked again
    ASSERT_TRUE(declined.wait_for("Reinitialize? (preserves existing seals) [y/N] ", 2));
    declined.type("n");
    EXPECT_EQ(declined.exit_status(), 1);
    EXPECT_TRUE(contains(declined.screen(), "error: Init cancelled — zorv already initialized."));
    EXPECT_EQ(read_text(proj_ / ".zorv" / "config.toml"), config_before);
  }

  // Agreed, with --reconfigure: the saved format and mode can be overridden.
  START_TERMINAL(agreed, {"init", "--reconfigure"});
  ASSERT_TRUE(agreed.wait_for("Reinitialize? (preserves existing seals) [y/N] "));
  agreed.type("y");
  // The project already has a repository, so git is a yes-or-no question here and not the two-item
  // selection of the tests above.
  ASSERT_TRUE(agreed.wait_for("Use git alongside zorv for agentic development? [Y/n] "));
  agreed.type("");
  ASSERT_TRUE(agreed.wait_for("Press enter to accept, or type number to toggle: "));
  agreed.type("");
  ASSERT_TRUE(agreed.wait_for("Override for this project? [enter to keep / type format name]: "));
  // An unknown format is not asked for again, unlike a wrong number in a selection: the saved one
  // stays and the dialogue moves on.
  agreed.type("yaml");
  ASSERT_TRUE(agreed.wait_for("Unknown format 'yaml', keeping 'toon'"));
  ASSERT_TRUE(agreed.wait_for("Override for this project? [enter to keep / type mode name]: "));
  agreed.type("propose");
  ASSERT_TRUE(agreed.wait_for("Proceed? [Y/n] "));
  EXPECT_TRUE(contains(agreed.screen(),
                       "Output format: toon (token-optimized)\nWorkflow: propose mode ()\n"));
  agreed.type("y");
  EXPECT_EQ(agreed.exit_status(), 0) << agreed.screen();
  EXPECT_TRUE(contains(agreed.screen(), "✓ Reinitialized .zorv/ (seals preserved)"));
}

// ---- without a terminal -----------------------------------------------------------------

TEST_F(InitDialogue, OptionsDecideTheProjectConfiguration) {
  // Unborn is a repository without a commit: git counts as present, but there is nothing to take
  // as a baseline.
  enum class Git { Committed, Unborn, None };
  struct Case {
    std::vector<std::string> args;
    Git git;
    // From here on the fields are expected results, not input.
    bool claude, codex, generic;
    std::string format;
    bool git_enabled;
  };
  // The rows with two options settle which one wins: a framework listed by --frameworks stays on
  // despite --no-claude, and --bare switches off even listed ones. Unknown names and names in
  // another case, as in "cursor,Claude", switch nothing on. A format given by option is stored
  // unchecked.
  const std::vector<Case> cases = {
      {{}, Git::Committed, true, true, true, "toon", true},
      {{"--frameworks", "codex"}, Git::Committed, false, true, false, "toon", true},
      {{"--frameworks", "claude", "--no-claude"}, Git::Committed, true, false, false, "toon", true},
      {{"--frameworks", "cursor,Claude"}, Git::None, false, false, false, "toon", false},
      {{"--bare", "--frameworks", "claude,codex"}, Git::None, false, false, false, "toon", false},
      {{"--no-codex", "--no-git"}, Git::Committed, true, false, true, "toon", false},
      {{"--output-format", "json"}, Git::None, true, true, true, "toon", false},
      {{"--reconfigure", "--output-format", "not-a-format"},
       Git::None,
       true,
       true,
       true,
       "not-a-format",
       false},
      {{}, Git::Unborn, true, true, true, "toon", true},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh project but shares the home. The last row, expecting "toon" again,
    // thus also shows that the formats given to earlier rows did not become the user's default.
    TempDir dir;
    const std::string where = fmt::format("init --yes {}", fmt::join(c.args, " "));
    if (c.git == Git::Committed) {
      ASSERT_TRUE(make_git_project(dir.path()));
    }
    if (c.git == Git::Unborn) {
      // `git init` alone leaves HEAD naming a branch that has no commit yet.
      ASSERT_EQ(std::system(("git init -q " + text::shell_quote(dir.path().string())).c_str()), 0);
    }
    std::vector<std::string> args{"init", "--yes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run_zorv(args, dir.path(), home_, options());
    ASSERT_EQ(r.status, 0) << where << "\n" << r.err;
    EXPECT_FALSE(contains(r.out, "Proceed?")) << where;

    auto project = ProjectConfig::parse(read_text(dir / ".zorv" / "config.toml"));
    ASSERT_TRUE(project && project->frameworks && project->git && project->output &&
                project->workflow)
        << where;
    EXPECT_EQ(project->frameworks->claude, c.claude) << where;
    EXPECT_EQ(project->frameworks->codex, c.codex) << where;
    EXPECT_EQ(project->frameworks->generic, c.generic) << where;
    EXPECT_EQ(project->output->format, c.format) << where;
    EXPECT_EQ(project->workflow->commit_mode, "user") << where;
    EXPECT_EQ(project->git->enabled, c.git_enabled) << where;
    // The baseline is the commit HEAD names, when there is one.
    EXPECT_EQ(project->git->baseline_ref.has_value(), c.git_enabled && c.git == Git::Committed)
        << where;
    if (project->git->baseline_ref) {
      // The full hash of 40 hex digits is stored, not an abbreviated one.
      EXPECT_EQ(project->git->baseline_ref->size(), 40u) << where;
    }
    // The Codex choice alone decides whether this file is written, in both directions.
    EXPECT_EQ(fs::exists(dir / "AGENTS.md"), c.codex) << where;
  }
}

TEST_F(InitDialogue, NameOptionNamesTheProjectWhileTheReportShowsTheDetectedName) {
  RunResult r = run({"init", "--yes", "--name", "Other Name"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\n  · Project: proj (from directory name)\n")) << r.out;
  const ProjectConfig project = project_config();
  ASSERT_TRUE(project.project);
  EXPECT_EQ(project.project->name, "Other Name");
}

TEST_F(InitDialogue, SilentFirstRunWithYes) {
  RunResult r = run({"init", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both streams are searched, so the dialogue cannot just have moved to standard error.
  EXPECT_FALSE(contains(r.out + r.err, "Welcome")) << r.out;
  EXPECT_FALSE(contains(r.out + r.err, "Global config")) << r.out;
  // The user configuration is still saved, with the same values as if each default had been
  // accepted.
  expect_user_config("toon", "user");
}

TEST_F(InitDialogue, WithoutATerminalEveryQuestionTakesItsFallback) {
  // Frameworks, format and mode all differ from the built-in defaults, so the checks below can
  // tell a saved preference from a fallback.
  write_user_config(
      "[init.defaults]\nframeworks = [\"codex\"]\n\n[output]\nformat = "
      "\"json\"\n\n[workflow]\ncommit_mode = "
      "\"auto\"\n");
  ASSERT_TRUE(make_git_project(proj_));
  RunResult r = run({"init"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\n  → Using saved preferences: format=json, workflow=auto\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "\n\n" + header("Git Integration") + "\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n\n" + header("Summary") + "\nWill create:\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "Proceed?")) << "a question is only shown where it can be answered";
  const ProjectConfig project = project_config();
  ASSERT_TRUE(project.git && project.frameworks && project.output && project.workflow);
  EXPECT_TRUE(project.git->enabled);  // the git question's default
  EXPECT_EQ(project.frameworks->claude, false);
  EXPECT_EQ(project.frameworks->codex, true);
  EXPECT_EQ(project.frameworks->generic, false);
  EXPECT_EQ(project.output->format, "json");
  EXPECT_EQ(project.workflow->commit_mode, "auto");

  // Initialised now: the re-initialisation question cannot be answered.
  const std::string config_before = read_text(proj_ / ".zorv" / "config.toml");
  // Without --yes and without a terminal the answer falls back to no: the run fails and must leave
  // the project as it was.
  RunResult again = run({"init"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(contains(again.err, "error: Init cancelled — zorv already initialized.\n"))
      << again.err;
  EXPECT_EQ(read_text(proj_ / ".zorv" / "config.toml"), config_before);
}

// Standard output of json mode is the JSON report alone, also when the
// dialogue runs without a terminal: the first-run welcome, the git and
// framework questions and the fallbacks they take go to standard error.
TEST_F(InitDialogue, JsonModeWithoutATerminalKeepsTheDialogueOffStandardOutput) {
  ASSERT_TRUE(make_git_project(proj_));
  RunResult r = run({"init", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The entire output is parsed, so a line of dialogue before or after the report would make this
  // fail.
  auto report = json::parse(r.out);
  ASSERT_TRUE(report) << report.error().message() << "\n" << r.out;
  EXPECT_TRUE(report->is_object());
  EXPECT_TRUE(contains(r.err, "Welcome to zorv")) << r.err;
  EXPECT_TRUE(contains(r.err, "→ Agents will receive context in toon format by default.")) << r.err;
  EXPECT_TRUE(contains(r.err, header("Git Integration"))) << r.err;
  EXPECT_TRUE(contains(r.err, header("Agent Frameworks"))) << r.err;
  expect_user_config("toon", "user");
}

TEST_F(InitDialogue, YesInAnInitialisedProjectOnlyNotifies) {
  write_user_config(kSavedPreferences);
  // This first run only prepares the project; the next one is the re-initialisation under test.
  ASSERT_EQ(run({"init", "--yes", "--bare"}).status, 0);
  RunResult human = run({"init", "--yes", "--bare"});
  ASSERT_EQ(human.status, 0) << human.err;
  // An exact comparison: the notice must be the whole of standard error.
  EXPECT_EQ(human.err, "notice: Reinitializing (--yes, preserving seals)\n");
  EXPECT_FALSE(contains(human.out, "Reinitialize?"));
  EXPECT_FALSE(contains(human.out, "Summary"));

  RunResult js = run({"init", "--yes", "--bare", "--format", "json"});
  ASSERT_EQ(js.status, 0) << js.err;
  // In json mode the notice is dropped altogether, not moved to the other stream.
  EXPECT_EQ(js.err, "");
  // The command succeeds, yet the report says false, since the project was already initialised.
  EXPECT_TRUE(js.out.starts_with("{\n  \"initialized\": false,")) << js.out;
}

TEST_F(InitDialogue, UnreadableUserConfigFallsBackToDefaults) {
  // The table header lacks its closing bracket, so the file is not valid TOML.
  const std::string damaged = "[output\nformat = \"json\"\n";
  write_user_config(damaged);
  RunResult r = run({"init", "--yes", "--bare"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the beginning is fixed, because the parser's own message follows the colon.
  EXPECT_TRUE(r.err.starts_with("warning: could not load global config (~/.zorv/config): "))
      << r.err;
  EXPECT_TRUE(contains(
      r.err, "\n  Using defaults. Fix the file or delete it to re-run first-time setup.\n"));
  EXPECT_FALSE(contains(r.out, "Welcome"));
  // The damaged file must stay byte for byte, as the warning tells the user to fix or delete it.
  EXPECT_EQ(read_text(home_ / ".zorv" / "config"), damaged);
  const ProjectConfig project = project_config();
  ASSERT_TRUE(project.output && project.workflow);
  // The damaged file asks for json; getting toon shows that no part of it was used.
  EXPECT_EQ(project.output->format, "toon");
  EXPECT_EQ(project.workflow->commit_mode, "user");
}

}  // namespace
}  // namespace zorv::testing
