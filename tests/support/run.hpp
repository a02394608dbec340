#pragma once
// Runs the program under test for end-to-end tests: in a child process with
// a private HOME and working directory, the variables that pick an agent,
// an output format or colours removed, and stdout, stderr and the exit
// status captured separately.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorv::testing {

struct RunResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Extra settings of one run: variables set after the clean-up (an empty
// value is set empty), variables removed, and text fed to standard input
// (otherwise it reads /dev/null). With `terminal_input` standard input is a
// pseudo-terminal fed that text instead, for prompts shown only at a terminal.
struct RunOptions {
  std::vector<std::pair<std::string, std::string>> env = {};
  std::vector<std::string> unset = {};
  std::optional<std::string> input = {};
  std::optional<std::string> terminal_input = {};
};

// The variables every run removes before applying RunOptions.
inline constexpr const char* kCleanedVariables[] = {
    "ZORV_AGENT_ID", "CLAUDE_CODE_SESSION_ID", "CLAUDE_SESSION_ID", "ANTHROPIC_SESSION_ID", "CLAUDECODE",
    "CODEX_SESSION", "CODEX_SESSION_ID",      "ZORV_FORMAT",       "CLICOLOR_FORCE",       "CLICOLOR",
    "NO_COLOR"};

// Runs `child` in a forked process set up as above (working directory
// `cwd`, HOME `home`); its return value is the exit status. For code that
// must run in-process but out of the test's own process.
RunResult run_forked(const std::function<int()>& child, const std::filesystem::path& cwd,
                     const std::filesystem::path& home, const RunOptions& options = {});

// Executes `program` with `args` (no shell) the same way.
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, const std::filesystem::path& home,
                      const RunOptions& options = {});

#ifdef ZORV_BINARY
// The built zorv program.
inline RunResult run_zorv(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::filesystem::path& home, const RunOptions& options = {}) {
  return run_program(ZORV_BINARY, args, cwd, home, options);
}
#endif

}  // namespace zorv::testing
