// End-to-end: what a person meets on a first day with the program. A
// confirmation nobody can answer fails loudly, counts and lists say what
// they count, unknown format names and out-of-range numbers are named as
// such, and help shows its examples one per line.

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class FirstDay : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(work_ / "main.py", "print('hi')\n");
    ASSERT_TRUE(make_git_project(work_.path()));
    RunResult init = run({"init", "--yes"});
    ASSERT_EQ(init.status, 0) << init.err;
  }
  RunResult run(const std::vector<std::string>& args, const RunOptions& extra = {}) const {
    RunOptions options = extra;
    options.env.emplace_back("XDG_CONFIG_HOME", (home_ / "xdg").string());
    return run_zorv(args, work_.path(), home_.path(), options);
  }
  RunResult ok(const std::vector<std::string>& args) const {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << args[0] << "\n" << r.err;
    return r;
  }
  std::string head_seal() const {
    const auto log = nlohmann::json::parse(ok({"log", "--format", "json"}).out);
    return log.at(0).at("id").get<std::string>();
  }

  TempDir home_;
  TempDir work_;
};

TEST_F(FirstDay, AConfirmationNobodyCanGiveFailsNamingTheFlag) {
  write_text(work_ / "main.py", "print('v2')\n");
  ok({"seal", "-s", "v2"});
  const std::string seal = head_seal();
  write_text(work_ / "main.py", "print('unsealed')\n");
  ok({"workspace", "create", "feat"});

  struct Case {
    std::vector<std::string> args;
    std::string cancelled;
    std::function<bool()> unchanged;
  };
  const std::vector<Case> cases = {
      {{"restore", seal}, "restore cancelled",
       [&] { return read_text(work_ / "main.py") == "print('unsealed')\n"; }},
      {{"uninit"}, "uninit cancelled", [&] { return fs::exists(work_ / ".zorv" / "config.toml"); }},
      {{"workspace", "delete", "feat"}, "Aborted.",
       [&] { return fs::exists(work_ / ".zorv" / "workspaces" / "feat"); }},
  };
  for (const Case& c : cases) {
    // Standard input from /dev/null, as from a script or a pipeline.
    RunResult silent = run(c.args);
    EXPECT_EQ(silent.status, 1) << c.args[0] << "\n" << silent.err;
    EXPECT_TRUE(contains(silent.err, c.cancelled + "\nerror: not confirmed: standard input is not "
                                                   "a terminal, so nothing was changed\n"
                                                   "  pass --force to go ahead without being asked\n"))
        << silent.err;
    EXPECT_TRUE(c.unchanged()) << c.args[0];
    // A person at a terminal who says no has not failed.
    RunResult declined = run(c.args, {.terminal_input = "n\n"});
    EXPECT_EQ(declined.status, 0) << c.args[0] << "\n" << declined.err;
    EXPECT_TRUE(declined.err.ends_with(c.cancelled + "\n")) << declined.err;
    EXPECT_TRUE(c.unchanged()) << c.args[0];
  }
}

TEST_F(FirstDay, CountsAndListsSayWhatTheyCount) {
  // Two finished specs that changed the same file: one file to finish.
  ok({"spec", "add", "--id", "alpha", "--title", "Alpha"});
  ok({"spec", "add", "--id", "beta", "--title", "Beta"});
  write_text(work_ / "shared.txt", "a\n");
  ok({"seal", "-s", "alpha", "--spec", "alpha", "--status", "complete"});
  write_text(work_ / "shared.txt", "a\nb\n");
  ok({"seal", "-s", "beta", "--spec", "beta", "--status", "complete"});
  RunResult status = ok({"status", "--format", "human"});
  EXPECT_TRUE(contains(status.out, "2 specs complete \u00b7 1 file changed")) << status.out;
  EXPECT_EQ(nlohmann::json::parse(ok({"status", "--format", "json"}).out)["total_files_changed"], 1);

  // A task list names each task and its workspace.
  ok({"task", "Add login page"});
  RunResult tasks = ok({"task", "list"});
  EXPECT_TRUE(contains(tasks.out, "Add login page  workspace: add-login-page\n")) << tasks.out;

  // A workspace with a long path keeps the spec counts in one column.
  const fs::path far = home_ / "elsewhere" / "a-rather-long-directory-name-for-a-workspace";
  ok({"workspace", "create", "long", "--path", far.string()});
  RunResult table = ok({"status", "--format", "human"});
  const std::size_t section = table.out.find("Workspaces");
  ASSERT_NE(section, std::string::npos) << table.out;
  std::vector<std::size_t> columns;  // where each row's spec count starts
  for (std::string_view row : {"\n  main ", "\n  long ", "\n  add-login-page "}) {
    const std::size_t at = table.out.find(row, section);
    ASSERT_NE(at, std::string::npos) << row << "\n" << table.out;
    const std::string_view line =
        std::string_view(table.out).substr(at + 1, table.out.find('\n', at + 1) - at - 1);
    const std::size_t specs = line.find(" specs");
    ASSERT_NE(specs, std::string_view::npos) << line;
    columns.push_back(line.rfind(' ', specs - 1));
  }
  EXPECT_EQ(columns[0], columns[1]) << table.out;
  EXPECT_EQ(columns[1], columns[2]) << table.out;
}

TEST_F(FirstDay, RefusalsNameWhatWasWrong) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
    std::string not_said;
  };
  const std::vector<Case> cases = {
      {{"status", "--format", "yaml"}, 2,
       "invalid value 'yaml' for '--format <FORMAT>': not a known format; the formats are human, "
       "brief, json, json-compact, toon, pr, commit",
       "Specs"},
      {{"log", "--limit", "-1"}, 2, "invalid value '-1' for '--limit <", "none was supplied"},
      // An unknown seal is the error, before any warning about overwriting.
      {{"restore", "0badc0de"}, 1, "error:", "warning: this will overwrite"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_FALSE(contains(r.err + r.out, c.not_said)) << r.err << r.out;
  }
}

TEST_F(FirstDay, HelpShowsItsExamplesOnePerLine) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"task", "--help"},
       {"\nExamples:\n", "\n  zorv task \"description\"   Create a new task\n",
        "\n  zorv task list            List all active tasks\n"}},
      {{"spec", "add", "--help"},
       {"\nExamples:\n", "\n  zorv spec add \"brief task description\"        (auto-generates hash ID)\n",
        "\n  zorv spec add --id my-id --title \"My task\"    (explicit ID, backward compat)\n"}},
  };
  for (const auto& [args, lines] : cases) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& line : lines) EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
  }
}

// The default a --format help states, as "[default: ...]" shows it.
std::string stated_default(const std::string& help) {
  const std::string key = "[default: ";
  const std::size_t at = help.find(key);
  if (at == std::string::npos) return {};
  return help.substr(at + key.size(), help.find(']', at) - at - key.size());
}

// The text with the clock readings of reports taken out.
std::string without_times(const std::string& text) {
  static const std::regex times(R"(\d{4}-\d{2}-\d{2}T[0-9:.+-]+Z?|\d{1,2}:\d{2} [AP]M)");
  return std::regex_replace(text, times, "<time>");
}

// Help states the default format where it runs (environment, project,
// user configuration, the command's own), and the command without
// --format prints exactly what it prints with that format given.
TEST_F(FirstDay, HelpStatesTheDefaultFormatTheCommandPrints) {
  TempDir elsewhere;
  struct Case {
    std::string place;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::pair<std::string, std::string>> expected;  // command, stated default
  };
  const std::vector<Case> cases = {
      {"a project whose format is toon",
       {},
       {{"status", "toon, from the project configuration"},
        {"context", "human on a terminal, else toon, from the project configuration"},
        {"converge-all", "human (the project configuration names \"toon\", shown as human here)"},
        {"converge-workspaces", "human (the project configuration names \"toon\", shown as human here)"},
        {"log", "human (the project configuration names \"toon\", shown as human here)"}}},
      {"ZORV_FORMAT set",
       {{"ZORV_FORMAT", "json"}},
       {{"status", "json, from ZORV_FORMAT"},
        {"context", "human on a terminal, else json, from ZORV_FORMAT"},
        {"converge-all", "json, from ZORV_FORMAT"},
        {"converge-workspaces", "json, from ZORV_FORMAT"},
        {"log", "json, from ZORV_FORMAT"}}},
      // The first init wrote the user configuration, which names toon too.
      {"outside any project", {}, {{"status", "toon, from the user configuration"}}},
  };
  for (const Case& c : cases) {
    const fs::path dir = c.place == "outside any project" ? elsewhere.path() : work_.path();
    RunOptions options{.env = c.env};
    options.env.emplace_back("XDG_CONFIG_HOME", (home_ / "xdg").string());
    for (const auto& [command, stated] : c.expected) {
      const RunResult help = run_zorv({command, "--help"}, dir, home_.path(), options);
      ASSERT_EQ(help.status, 0) << help.err;
      const std::size_t at = help.out.find("--format <FORMAT>");
      ASSERT_NE(at, std::string::npos) << help.out;
      EXPECT_EQ(stated_default(help.out.substr(at, help.out.find('\n', at) - at)), stated) << c.place << ": " << command << "\n" << help.out;
      // Redirected, context prints the name after "else".
      std::string name = stated.substr(stated.rfind("else ") == std::string::npos ? 0 : stated.rfind("else ") + 5);
      name = name.substr(0, name.find_first_of(" ,"));
      const RunResult plain = run_zorv({command}, dir, home_.path(), options);
      const RunResult given = run_zorv({command, "--format", name}, dir, home_.path(), options);
      EXPECT_EQ(plain.status, given.status) << c.place << ": " << command;
      EXPECT_EQ(without_times(plain.out), without_times(given.out)) << c.place << ": " << command << " printed otherwise than " << name;
    }
  }
}

// The quick start as the README leads it: the project stays clean for git
// at every step.
class QuickStart : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(proj_ / "app.py", "def main():\n    return 1\n");
    ASSERT_TRUE(make_git_project(proj_.path()));
    git("config user.name Tester && git config user.email t@example.com");
  }
  RunResult run(const std::vector<std::string>& args, const fs::path& dir = {}) {
    return run_zorv(args, dir.empty() ? proj_.path() : dir, home_.path());
  }
  void ok(const std::vector<std::string>& args, const fs::path& dir = {}) {
    const RunResult r = run(args, dir);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }
  std::string git(const std::string& args) { return run_git(proj_.path(), home_.path(), args); }

  TempDir home_;
  TempDir proj_;
};

// What init writes is committed once; the first task, the agent's work and
// finish leave nothing for git that nobody asked for.
TEST_F(QuickStart, TreeStaysCleanThroughTaskAndFinish) {
  ok({"init", "--yes"});
  git("add -A && git commit -q -m 'Set up zorv'");
  ASSERT_EQ(git("status --porcelain"), "");

  const RunResult task = run({"task", "Add a helper", "--id", "helper", "--format", "json"});
  ASSERT_EQ(task.status, 0) << task.err;
  EXPECT_EQ(git("status --porcelain"), "") << "after task";
  const RunResult status = run({"status", "--format", "human"});
  EXPECT_FALSE(contains(status.out, ".gitignore")) << status.out;

  const fs::path ws = nlohmann::json::parse(task.out).at("workspace_path").get<std::string>();
  write_text(ws / "app.py", "def main():\n    return 1\n\n\ndef helper():\n    return 2\n");
  ok({"seal", "-s", "Add helper()", "--spec", "helper", "--status", "complete", "--agent",
      "agent-a"},
     ws);
  ok({"finish", "--yes"});
  EXPECT_EQ(git("status --porcelain"), "") << "after finish";
  EXPECT_EQ(git("show --stat --format= HEAD"), git("show --stat --format= HEAD -- app.py"))
      << "the feature commit holds the feature only";
}

// Two agents change the same lines of a file, which one of them also
// changed higher up: every report of the conflict names it by its lines in
// each side's file and says what to run next, never by a bare reason code.
TEST_F(QuickStart, ConflictsAreNamedByTheirLinesInEachSidesFile) {
  write_text(proj_ / "notes.txt", "one\ntwo\nthree\nfour\nfive\n");
  git("add -A && git commit -q -m notes");
  ok({"init", "--yes"});
  git("add -A && git commit -q -m 'Set up zorv'");
  const std::vector<std::pair<std::string, std::string>> work = {
      {"left", "top\none\ntwo\nTHREE\nFOUR\nfive\n"},  // its lines 4-5
      {"right", "one\ntwo\n3\n4\n4.5\nfive\n"},        // its lines 3-5
  };
  for (const auto& [id, text] : work) {
    const RunResult task = run({"task", "Change " + id, "--id", id, "--format", "json"});
    ASSERT_EQ(task.status, 0) << task.err;
    const fs::path ws = nlohmann::json::parse(task.out).at("workspace_path").get<std::string>();
    write_text(ws / "notes.txt", text);
    ok({"seal", "-s", "Change " + id, "--spec", id, "--status", "complete", "--agent", "agent-" + id}, ws);
  }
  const std::string places = "conflict 1: left lines 4-5, right lines 3-5\n";
  const std::string resolve_next = "next: zorv resolve notes.txt --accept left|right|both";
  struct Case {
    std::vector<std::string> args;
    bool on_stderr;
    std::string next;
  };
  const std::vector<Case> cases = {
      {{"converge-workspaces", "--strategy", "escalate", "--format", "human"}, false, resolve_next},
      {{"converge-all", "--apply", "--format", "human"}, false, "zorv resolve notes.txt --accept left|right|both\n"},
      {{"resolve"}, false, resolve_next},
      {{"finish", "--yes"}, true, resolve_next},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    const std::string& text = c.on_stderr ? r.err : r.out;
    EXPECT_TRUE(contains(text, "✗ notes.txt: both sides changed the same lines")) << c.args[0] << "\n" << text;
    EXPECT_TRUE(contains(text, places)) << c.args[0] << "\n" << text;
    EXPECT_TRUE(contains(text, c.next)) << c.args[0] << "\n" << text;
    for (const char* code : {"NoPatternMatch", "workspace-conflict", "VerificationFailed"}) {
      EXPECT_FALSE(contains(r.out + r.err, code)) << c.args[0] << "\n" << r.out << r.err;
    }
  }
  // The resolve listing shows those very lines of each side.
  const RunResult listing = run({"resolve"});
  EXPECT_TRUE(contains(listing.out, "      left     4 | THREE\n      left     5 | FOUR\n")) << listing.out;
  EXPECT_TRUE(contains(listing.out, "      right    3 | 3\n      right    4 | 4\n      right    5 | 4.5\n"))
      << listing.out;
}

// ---- the README's own examples -------------------------------------------

// One "$ command" of a README console block and the lines shown after it.
struct ShownCommand {
  std::string command;
  std::vector<std::string> lines;
};

// The console blocks of the README section under "## <title>".
std::vector<ShownCommand> readme_commands(const std::string& title) {
  const fs::path readme = fs::path(__FILE__).parent_path().parent_path().parent_path() / "README.md";
  const std::string text = read_text(readme);
  const std::size_t start = text.find("\n## " + title + "\n");
  if (start == std::string::npos) return {};
  const std::size_t end = text.find("\n## ", start + 1);
  const std::string section = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::vector<ShownCommand> out;
  bool in_block = false;
  std::size_t at = 0;
  while (at < section.size()) {
    std::size_t next = section.find('\n', at);
    if (next == std::string::npos) next = section.size();
    const std::string line = section.substr(at, next - at);
    at = next + 1;
    if (line == "```console") {
      in_block = true;
    } else if (in_block && line == "```") {
      in_block = false;
    } else if (in_block && line.starts_with("$ ")) {
      out.push_back({line.substr(2), {}});
    } else if (in_block && !out.empty()) {
      out.back().lines.push_back(line);
    }
  }
  return out;
}

// Runs a README section's commands in order, as a person would type them
// in `dir` ("cd" moves on), and checks that each command prints the lines
// shown after it, in that order ("..." stands for lines left out). An id
// shown (a run of hex digits) stands for whatever id the program printed
// there, and a later command naming it gets that id.
void run_readme_section(const std::string& title, const fs::path& project, const fs::path& home) {
  fs::path dir = project;
  const std::vector<ShownCommand> commands = readme_commands(title);

  ASSERT_FALSE(commands.empty()) << "README has no console block under " << title;
  static const std::regex hex(R"(\b[0-9a-f]{7,64}\b)");
  std::map<std::string, std::string> ids;  // shown -> printed
  const std::string path = fs::path(ZORV_BINARY).parent_path().string() + ":" + std::getenv("PATH");
  for (const ShownCommand& shown : commands) {
    SCOPED_TRACE("$ " + shown.command);
    std::string command = shown.command;
    for (const auto& [from, to] : ids) command = std::regex_replace(command, std::regex("\\b" + from + "\\b"), to);
    if (command.starts_with("cd ")) {
      dir /= command.substr(3);
      continue;
    }
    const RunResult r = run_program("/bin/bash", {"-c", command + " 2>&1"}, dir, home, {.env = {{"PATH", path}}});
    std::vector<std::string> printed;
    for (std::size_t at = 0; at < r.out.size();) {
      std::size_t next = r.out.find('\n', at);
      if (next == std::string::npos) next = r.out.size();
      printed.push_back(r.out.substr(at, next - at));
      at = next + 1;
    }
    std::size_t from = 0;
    for (std::string line : shown.lines) {
      if (line == "..." || line.empty()) continue;
      // The README's project directory is the fixture's.
      for (std::size_t at; (at = line.find("/home/me/project")) != std::string::npos;) {
        line.replace(at, std::string_view("/home/me/project").size(), project.string());
      }
      // The line as a pattern: its ids stand for any id, caught for later.
      std::string pattern;
      std::vector<std::string> shown_ids;
      std::size_t last = 0;
      for (auto it = std::sregex_iterator(line.begin(), line.end(), hex); it != std::sregex_iterator(); ++it) {
        pattern += std::regex_replace(line.substr(last, it->position() - last), std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                      R"(\$&)");
        // An id met before must be the same one again.
        const auto known = ids.find(it->str());
        pattern += known != ids.end() ? "(" + known->second + ")" : "([0-9a-f]+)";
        shown_ids.push_back(it->str());
        last = it->position() + it->length();
      }
      pattern += std::regex_replace(line.substr(last), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
      const std::regex wanted(pattern + R"(\s*)");
      bool found = false;
      for (; from < printed.size() && !found; ++from) {
        std::smatch m;
        if (!std::regex_match(printed[from], m, wanted)) continue;
        found = true;
        for (std::size_t k = 0; k < shown_ids.size(); ++k) ids.emplace(shown_ids[k], m[k + 1].str());
      }
      EXPECT_TRUE(found) << "not printed: " << line << "\n--- printed:\n" << r.out;
      if (!found) break;
    }
  }
}

// The README's sections after the quick start, each run in a project set up
// the way its text describes.
class Readme : public QuickStart {
 protected:
  // A task whose agent edited `file` with `edit` in its workspace and
  // sealed it; returns the workspace.
  fs::path agent_work(const std::string& title, const std::string& id, const std::string& agent,
                      const std::string& file, const std::function<std::string(std::string)>& edit,
                      const std::string& status = "complete") {
    std::vector<std::string> args = {"task", title, "--format", "json"};
    if (!id.empty()) args.insert(args.begin() + 2, {"--id", id});
    const RunResult task = run(args);
    EXPECT_EQ(task.status, 0) << task.err;
    const fs::path ws = nlohmann::json::parse(task.out).at("workspace_path").get<std::string>();
    write_text(ws / file, edit(read_text(ws / file)));
    const std::string spec = nlohmann::json::parse(task.out).at("workspace_name").get<std::string>();
    ok({"seal", "-s", title, "--spec", id.empty() ? spec : id, "--status", status, "--agent", agent}, ws);
    return ws;
  }
  void set_up(const std::string& file, const std::string& text) {
    write_text(proj_ / file, text);
    git("add -A && git commit -q -m base");
    ok({"init", "--yes"});
    git("add -A && git commit -q -m 'Set up zorv'");
  }
  static std::function<std::string(std::string)> replacing(std::string from, std::string to) {
    return [from, to](std::string text) {
      text.replace(text.find(from), from.size(), to);
      return text;
    };
  }
};

TEST_F(Readme, WhenTwoAgentsChangeTheSameLines) {
  set_up("pricing.py", "def price(amount):\n    return amount\n\n\ndef label(name):\n    return name\n");
  agent_work("Round prices", "round", "agent-a", "pricing.py",
             replacing("    return amount", "    return round(amount, 2)"));
  agent_work("No negative prices", "floor", "agent-b", "pricing.py",
             replacing("    return amount", "    return max(amount, 0)"));
  agent_work("Loud labels", "loud", "agent-c", "pricing.py", replacing("    return name\n", "    return name.upper()\n"));
  run_readme_section("When two agents change the same lines", proj_.path(), home_.path());
}

TEST_F(Readme, UndoingABadSeal) {
  set_up("app.py", "def greet(name):\n    return \"hello \" + name\n");
  write_text(proj_ / "app.py", "def greet(name):\n    return \"hello \" + name.title()\n");
  ok({"seal", "-s", "Title-case the name", "--agent", "agent-a"});
  write_text(proj_ / "app.py", "def greet(name):\n    return \"hello\"\n");
  ok({"seal", "-s", "Simplify greet()", "--agent", "agent-a"});
  run_readme_section("Undoing a bad seal", proj_.path(), home_.path());
  EXPECT_EQ(read_text(proj_ / "app.py"), "def greet(name):\n    return \"hello \" + name.title()\n");
}

TEST_F(Readme, WhenAnAgentStopsMidTask) {
  set_up("app.py", "def greet(name):\n    return \"hello \" + name\n");
  const fs::path ws = agent_work("Add a word count", "", "agent-b", "app.py",
                                 [](std::string text) { return "import collections\n\n\n" + text; }, "in-progress");
  // The agent wrote more, then stopped before sealing it.
  write_text(ws / "app.py", read_text(ws / "app.py") +
                                "\n\ndef word_count(text):\n    return collections.Counter(text.split())\n");
  run_readme_section("When an agent stops mid-task", proj_.path(), home_.path());
  EXPECT_EQ(run({"state"}, ws).out.substr(0, 13), "nothing to se");
}

TEST_F(Readme, RemovingZorvFromAProject) {
  set_up("app.py", "def greet(name):\n    return \"hello \" + name\n");
  const fs::path ws = agent_work("Add a word count", "", "agent-b", "app.py",
                                 [](std::string text) { return "import collections\n\n\n" + text; }, "in-progress");
  run_readme_section("Removing zorv from a project", proj_.path(), home_.path());
  EXPECT_FALSE(fs::exists(proj_ / ".zorv"));
  EXPECT_TRUE(fs::exists(ws / "app.py")) << "the unfinished workspace stays";
  EXPECT_EQ(read_text(proj_ / "app.py"), "def greet(name):\n    return \"hello \" + name\n");
}

}  // namespace
}  // namespace zorv::testing
