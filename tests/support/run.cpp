/*
 * Runs code in a forked child whose output goes through two pipes, which the parent drains to
 * their end before it reaps the child. run_program builds on run_forked: its callback replaces the
 * child by execv, so the streams, environment and directory arranged beforehand carry over to the
 * program. A pipe or terminal that cannot be set up before the fork gives a default RunResult with
 * status -1.
 */
#include "support/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace zorv::testing {

RunResult run_forked(const std::function<int()>& child, const std::filesystem::path& cwd,
                     const std::filesystem::path& home, const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  int in_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  if (options.input && pipe(in_pipe) != 0) return {};
  int master = -1;
  std::string slave_name;
  if (options.terminal_input) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
    slave_name = ptsname(master);
  }
  // Whatever the test has buffered must not be written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (options.terminal_input) {
      close(master);
      const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
      if (slave < 0) _exit(126);
      dup2(slave, STDIN_FILENO);
      close(slave);
    } else if (options.input) {
      dup2(in_pipe[0], STDIN_FILENO);
      close(in_pipe[0]);
      close(in_pipe[1]);
    } else {
      const int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    }
    // The order decides who wins: clean-up first, then `unset`, then `env`. A test passing
    // NO_COLOR=1 in `env` therefore keeps it, and `env` can even replace HOME.
    for (const char* name : kCleanedVariables) unsetenv(name);
    setenv("HOME", home.c_str(), 1);
    for (const auto& name : options.unset) unsetenv(name.c_str());
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int status = child();
    std::fflush(nullptr);
    // _exit skips the exit handlers and static destructors inherited from the test process. It
    // does not flush stdio either, hence the flush just before.
    _exit(status);
  }
  // The parent's copies of the write ends must go, or the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.input) {
    // Small inputs only: the whole text fits in the pipe before the child reads.
    close(in_pipe[0]);
    const ssize_t written = write(in_pipe[1], options.input->data(), options.input->size());
    (void)written;
    close(in_pipe[1]);
  }
  if (options.terminal_input) {
    // The line is buffered by the terminal until the child reads it.
    const ssize_t written = write(master, options.terminal_input->data(), options.terminal_input->size());
    (void)written;
  }
  RunResult r;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    // Waiting on both pipes at once keeps a child that fills one of them from blocking while the
    // parent reads the other.
    if (poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[k].fd);
        // poll skips negative descriptors and reports no events for them, so a finished pipe stays
        // in the array.
        fds[k].fd = -1;
        --open_fds;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  // Held until the child has ended, since closing the master hangs up its terminal.
  if (master >= 0) close(master);
  return r;
}

RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, const std::filesystem::path& home,
                      const RunOptions& options) {
  // The argument vector is built before the fork, so the child only execs.
  std::vector<std::string> strings{program.string()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  return run_forked(
      [&] {
        // execv returns only on failure, and 127 then becomes the exit status.
        execv(argv[0], argv.data());
        return 127;
      },
      cwd, home, options);
}

}  // namespace zorv::testing
