#include "core/maintenance/platform.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

constexpr const char* kPidFileName = "watch.pid";

fs::path pid_file_path(const fs::path& state_dir) { return state_dir / kPidFileName; }

// The operating system's text for an error number, in the form the rest of
// the core shows it.
std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Unsigned 32-bit decimal with an optional single leading "+"; the error
// texts are the number parser's own.
std::expected<std::uint32_t, std::string> parse_u32(std::string_view s) {
  if (s.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::unexpected(std::string("invalid digit found in string"));
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    if (!overflow) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > UINT32_MAX) overflow = true;
    }
  }
  if (overflow) return std::unexpected(std::string("number too large to fit in target type"));
  return static_cast<std::uint32_t>(value);
}

// Whether the process with this id is the background process described by
// `identity`. Its arguments and its working directory are compared, so a
// recycled id that now belongs to another program, a process that has
// ended and waits to be reaped (its argument vector is empty), or the
// daemon of a copied project (another directory) does not count.
bool matches_identity(std::uint32_t pid, const DaemonIdentity& identity) {
#if defined(__linux__)
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  auto raw = read_file(proc / "cmdline");
  if (!raw) return false;
  std::vector<std::string_view> argv;
  std::string_view rest = *raw;
  while (!rest.empty()) {
    auto nul = rest.find('\0');
    argv.push_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  if (argv.size() < identity.args.size() + 1) return false;
  for (std::size_t i = 0; i < identity.args.size(); ++i) {
    if (argv[i + 1] != identity.args[i]) return false;
  }
  struct stat theirs;
  struct stat ours;
  if (::stat((proc / "cwd").c_str(), &theirs) != 0 || ::stat(identity.dir.c_str(), &ours) != 0) {
    return false;
  }
  return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
#else
  // No portable way to read another process's arguments; the existence
  // test is all there is.
  (void)pid;
  (void)identity;
  return true;
#endif
}

// Signal 0 reaches the process and it is ours.
bool is_our_daemon(std::uint32_t pid, const DaemonIdentity& identity) {
  return send_signal(pid, DaemonSignal::Probe).has_value() && matches_identity(pid, identity);
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

[[noreturn]] void child_fail(int err_fd, int err) {
  ssize_t n;
  do {
    n = ::write(err_fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::_exit(127);
}

// In the child between fork and exec: only async-signal-safe calls. Any
// failure is reported through `err_fd` as an errno value.
[[noreturn]] void exec_child(const char* program, char* const* argv, const char* work_dir,
                             int null_fd, int log_fd, int log_dup_fd, int err_fd, int max_fd) {
  auto die = [err_fd](int err) { child_fail(err_fd, err); };

  // A blocked SIGTERM would survive exec and make the daemon unstoppable.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::setsid() < 0) die(errno);
  // The project directory is part of what identifies the daemon.
  if (::chdir(work_dir) != 0) die(errno);
  // With a standard descriptor closed in the caller, one of ours may itself
  // be 0, 1 or 2; lifting all three above 2 first keeps the dup2 calls from
  // overwriting each other or turning into no-ops.
  null_fd = ::fcntl(null_fd, F_DUPFD, 3);
  log_fd = ::fcntl(log_fd, F_DUPFD, 3);
  log_dup_fd = ::fcntl(log_dup_fd, F_DUPFD, 3);
  if (null_fd < 0 || log_fd < 0 || log_dup_fd < 0) die(errno);
  if (::dup2(null_fd, STDIN_FILENO) < 0) die(errno);
  if (::dup2(log_fd, STDOUT_FILENO) < 0) die(errno);
  if (::dup2(log_dup_fd, STDERR_FILENO) < 0) die(errno);

  // The daemon outlives the caller; it must not keep the caller's lock
  // files or other descriptors open. Everything above standard error is
  // closed on exec (the error pipe included, which tells the parent the
  // exec succeeded).
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
  {
    for (int fd = 3; fd < max_fd; ++fd) {
      if (fd != err_fd) ::close(fd);
    }
  }

  ::execv(program, argv);
  child_fail(err_fd, errno);
}

}  // namespace

Result<std::optional<std::uint32_t>> read_pid_file(const fs::path& state_dir) {
  const fs::path path = pid_file_path(state_dir);
  if (!path_exists(path)) return std::optional<std::uint32_t>{};
  ZORV_TRY(std::string content, read_file(path));
  auto pid = parse_u32(text::trim(content));
  if (!pid) return fail(ZorvError::other(fmt::format("invalid PID in {}: {}", path.string(), pid.error())));
  return std::optional<std::uint32_t>(*pid);
}

Result<void> write_pid_file(const fs::path& state_dir, std::uint32_t pid) {
  return atomic_write(pid_file_path(state_dir), std::to_string(pid));
}

Result<void> remove_pid_file(const fs::path& state_dir) {
  const fs::path path = pid_file_path(state_dir);
  if (!path_exists(path)) return {};
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(ZorvError::io(ec, path));
  return {};
}

Result<void> send_signal(std::uint32_t pid, DaemonSignal signal) {
  // kill() reads 0 as "my process group" and negative ids (what values
  // above INT32_MAX become) as groups or every process; none of them is a
  // single process.
  int err = 0;
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
    err = ESRCH;
  } else if (::kill(static_cast<pid_t>(pid), signal == DaemonSignal::Terminate ? SIGTERM : 0) != 0) {
    err = errno;
  }
  if (err != 0) {
    return fail(ZorvError::other(fmt::format("failed to send signal to PID {}: {}", pid, os_text(err))));
  }
  return {};
}

Result<std::optional<std::pair<std::uint32_t, bool>>> check_daemon(const fs::path& state_dir,
                                                                  const DaemonIdentity& identity) {
  ZORV_TRY(auto pid, read_pid_file(state_dir));
  if (!pid) return std::optional<std::pair<std::uint32_t, bool>>{};
  const bool running = is_our_daemon(*pid, identity);
  if (!running) ZORV_TRY_VOID(remove_pid_file(state_dir));
  return std::optional<std::pair<std::uint32_t, bool>>(std::pair{*pid, running});
}

Result<std::uint32_t> stop_daemon(const fs::path& state_dir, const DaemonIdentity& identity) {
  ZORV_TRY(auto recorded, read_pid_file(state_dir));
  if (!recorded) return fail(ZorvError::other("no daemon running (no PID file found)"));
  const std::uint32_t pid = *recorded;

  if (!is_our_daemon(pid, identity)) {
    ZORV_TRY_VOID(remove_pid_file(state_dir));
    return fail(ZorvError::other(fmt::format("daemon (PID {}) is not running (stale PID file removed)", pid)));
  }

  ZORV_TRY_VOID(send_signal(pid, DaemonSignal::Terminate));

  for (int attempt = 0; attempt < 50; ++attempt) {
    if (!is_our_daemon(pid, identity)) {
      ZORV_TRY_VOID(remove_pid_file(state_dir));
      return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ZORV_TRY_VOID(remove_pid_file(state_dir));
  return fail(ZorvError::other(fmt::format(
      "daemon (PID {}) did not stop within 5 seconds. PID file removed; process may still be running.",
      pid)));
}

Result<std::pair<fs::path, std::uint32_t>> daemonize(const fs::path& program,
                                                     const std::vector<std::string>& args,
                                                     const fs::path& log_file,
                                                     const fs::path& state_dir,
                                                     const fs::path& work_dir) {
  if (log_file.has_parent_path()) ZORV_TRY_VOID(create_dirs(log_file.parent_path()));

  // Every descriptor opened here is close-on-exec; the child gets them only
  // through dup2 onto 0, 1 and 2.
  const int log_fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (log_fd < 0) {
    return fail(ZorvError::other(fmt::format("cannot open log file {}: {}", log_file.string(), os_text(errno))));
  }
  const int log_dup_fd = ::fcntl(log_fd, F_DUPFD_CLOEXEC, 0);
  if (log_dup_fd < 0) {
    const int err = errno;
    close_quietly(log_fd);
    return fail(ZorvError::io_errno(err, log_file));
  }

  auto spawn_failed = [&](int err) {
    close_quietly(log_fd);
    close_quietly(log_dup_fd);
    return fail(ZorvError::other(fmt::format("failed to spawn daemon process: {}", os_text(err))));
  };

  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return spawn_failed(errno);

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int err = errno;
    close_quietly(null_fd);
    return spawn_failed(err);
  }

  // Everything the child needs is prepared before the fork: after it, only
  // async-signal-safe calls are allowed.
  const std::string program_text = program.native();
  const std::string work_dir_text = work_dir.native();
  std::vector<std::string> argv_store;
  argv_store.reserve(args.size() + 1);
  argv_store.push_back(program_text);
  for (const auto& a : args) argv_store.push_back(a);
  std::vector<char*> argv;
  argv.reserve(argv_store.size() + 1);
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  int max_fd = 1024;
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    max_fd = rl.rlim_cur > static_cast<rlim_t>(INT_MAX) ? INT_MAX : static_cast<int>(rl.rlim_cur);
  }

  const pid_t child = ::fork();
  if (child == 0) {
    ::close(err_pipe[0]);
    exec_child(program_text.c_str(), argv.data(), work_dir_text.c_str(), null_fd, log_fd, log_dup_fd,
               err_pipe[1], max_fd);
  }
  const int fork_err = errno;
  ::close(err_pipe[1]);
  close_quietly(null_fd);
  if (child < 0) {
    ::close(err_pipe[0]);
    return spawn_failed(fork_err);
  }

  // End of file means the exec happened; an errno value means the child
  // failed before it and has exited.
  int child_err = 0;
  ssize_t n;
  do {
    n = ::read(err_pipe[0], &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  ::close(err_pipe[0]);
  if (n > 0) {
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return spawn_failed(n == static_cast<ssize_t>(sizeof child_err) ? child_err : EIO);
  }

  close_quietly(log_fd);
  close_quietly(log_dup_fd);
  const auto pid = static_cast<std::uint32_t>(child);
  // The child runs on even when this fails; it is then simply unrecorded.
  ZORV_TRY_VOID(write_pid_file(state_dir, pid));
  return std::pair{pid_file_path(state_dir), pid};
}

}  // namespace zorv
