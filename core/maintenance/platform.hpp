#pragma once
// Control of the background watch process: the process-id file
// `.zorv/watch.pid`, starting the program in a new session with its output
// appended to a log file, telling whether the recorded process still runs,
// and stopping it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/error.hpp"

namespace zorv {

enum class DaemonSignal {
  Terminate,  // SIGTERM
  Probe,      // signal 0: existence test only
};

// What a recorded process must look like to count as our background
// process: the arguments after its program name start with `args`, and it
// runs in the project directory `dir` (the same directory, not merely the
// same path: a copy of the project is another project). The program's own
// path is not compared, so a daemon started by another copy of the program
// is still recognised. A process id alone is not enough: after the daemon
// has gone its id may belong to an unrelated process, which must never be
// signalled.
struct DaemonIdentity {
  std::vector<std::string> args;
  std::filesystem::path dir;
};

// The recorded process id, or none when `watch.pid` is absent. Io when it
// exists but cannot be read; Other "invalid PID in {}: {}" for bad contents.
Result<std::optional<std::uint32_t>> read_pid_file(const std::filesystem::path& state_dir);

// Replaces `watch.pid` atomically with the decimal id, no line end.
Result<void> write_pid_file(const std::filesystem::path& state_dir, std::uint32_t pid);

// Removes `watch.pid`; an absent file is not an error.
Result<void> remove_pid_file(const std::filesystem::path& state_dir);

// Sends SIGTERM or signal 0 to exactly one process. Ids that the system
// would read as a process group or "every process" (0, above INT32_MAX) are
// refused like an id with no process.
Result<void> send_signal(std::uint32_t pid, DaemonSignal signal);

// None without a PID file, else (pid, running). Running means the process
// exists and is the background process described by `identity`; when it is
// not, the PID file is removed before returning.
Result<std::optional<std::pair<std::uint32_t, bool>>> check_daemon(
    const std::filesystem::path& state_dir, const DaemonIdentity& identity);

// Sends SIGTERM to the recorded process and waits up to about 5 seconds for
// it to end; returns its id. A recorded process that is gone or is not the
// one described by `identity` is never signalled: the file is removed as
// stale and an error returned.
Result<std::uint32_t> stop_daemon(const std::filesystem::path& state_dir,
                                  const DaemonIdentity& identity);

// Starts `program` with `args` in a new session, in the directory
// `work_dir`, standard input from the null device and standard output and
// error appended to `log_file`, records its id in `watch.pid` and returns
// (path of the PID file, child's id). The child inherits no descriptor of
// the caller beyond those three. The callers that check and start hold a
// lock around both, so that two starts cannot both find no daemon.
Result<std::pair<std::filesystem::path, std::uint32_t>> daemonize(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::filesystem::path& log_file, const std::filesystem::path& state_dir,
    const std::filesystem::path& work_dir);

}  // namespace zorv
