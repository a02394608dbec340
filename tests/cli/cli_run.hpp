#pragma once
// Runs the built `zorv` program for end-to-end tests: fork/exec with an
// argument vector (no shell), a clean environment for agent detection and
// output format, a private HOME and working directory, and stdout, stderr
// and the exit status captured separately.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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
// (otherwise it reads /dev/null).
struct RunOptions {
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset;
  std::optional<std::string> input;
};

inline RunResult run_zorv(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::filesystem::path& home, const RunOptions& options = {}) {
  int out_pipe[2];
  int err_pipe[2];
  int in_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  if (options.input && pipe(in_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (options.input) {
      dup2(in_pipe[0], STDIN_FILENO);
      close(in_pipe[0]);
      close(in_pipe[1]);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    }
    for (const char* name : {"ZORV_AGENT_ID", "CLAUDE_CODE_SESSION_ID", "CLAUDE_SESSION_ID", "ANTHROPIC_SESSION_ID",
                             "CLAUDECODE", "CODEX_SESSION", "CODEX_SESSION_ID", "ZORV_FORMAT", "CLICOLOR_FORCE", "CLICOLOR",
                             "NO_COLOR"}) {
      unsetenv(name);
    }
    setenv("HOME", home.c_str(), 1);
    for (const auto& name : options.unset) unsetenv(name.c_str());
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string program = ZORV_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.input) {
    // Small inputs only: the whole text fits in the pipe before the child reads.
    close(in_pipe[0]);
    const std::string& text = *options.input;
    ssize_t written = write(in_pipe[1], text.data(), text.size());
    (void)written;
    close(in_pipe[1]);
  }
  RunResult r;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_fds;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

// A git repository in `dir` with one commit; files written before the call
// are committed with it. Returns false when git failed.
inline bool make_git_project(const std::filesystem::path& dir) {
  const std::string q = "'" + dir.string() + "'";
  const std::string git = "GIT_CONFIG_NOSYSTEM=1 HOME=" + q + " git -C " + q +
                          " -c user.name=Tester -c user.email=tester@example.com -c init.defaultBranch=main ";
  return std::system((git + "init -q").c_str()) == 0 && std::system((git + "add -A").c_str()) == 0 &&
         std::system((git + "commit -q --allow-empty -m initial").c_str()) == 0;
}

}  // namespace zorv::testing
