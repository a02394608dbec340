// `zorv watch` in its four forms: the live view on a terminal, the
// background process (started detached, and the same program run with the
// hidden --log-file as that process), and its status and stop forms.

#include "cli/watch_ui.hpp"

#include <pthread.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "cli/status_live.hpp"
#include "cli/terminal.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/lock.hpp"
#include "core/maintenance/platform.hpp"
#include "core/repo.hpp"
#include "core/foundation/text.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using watch::StopMessage;
using watch::WatchEvent;
using watch::WatchSummary;

constexpr std::string_view kPad = "            ";           // under a time stamp
constexpr std::string_view kStepIndent = "          ";      // then up to the arrow
constexpr std::string_view kDetailIndent = "            ";  // then under the arrow's text

// How long a freshly started background process must stay up to count as
// started: one that fails on its settings, repository or log ends sooner.
constexpr auto kStartupGrace = 300ms;
constexpr auto kStartLockTimeout = std::chrono::seconds(5);

fs::path state_dir(const Context& ctx) { return ctx.cwd / ".zorv"; }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += safe_text(item);
  }
  return out;
}

std::string stamp(const Context& ctx, Timestamp t) {
  return ctx.dim("[" + local_time_text(t, "%-I:%M:%S %p") + "]");
}

std::string files_text(std::uint64_t n) { return fmt::format("{} file{}", n, plural(n)); }

watch::WatchConfig loop_config(const WatchRun& run) {
  watch::WatchConfig config;
  config.interval = run.interval;
  config.max_retries = run.max_retries;
  config.auto_converge = run.auto_converge;
  config.log_file = run.log_file;
  return config;
}

// The program running now, for starting it again as the background process.
Result<fs::path> running_program() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return fail(ZorvError::other(
        fmt::format("cannot determine the path of the running program: {}", ec.message())));
  }
  return self;
}

// The background process is the program started as "watch --interval …"
// in this project's directory, by whichever copy of the program; a
// recorded id whose process looks different is not ours and is never
// signalled.
DaemonIdentity daemon_identity(const Context& ctx) { return DaemonIdentity{{"watch", "--interval"}, ctx.cwd}; }

std::string banner(const Context& ctx, const WatchRun& run) {
  std::string text = "\n";
  text += fmt::format(
      "  {} {}\n", ctx.bold_green("zorv watch active"),
      ctx.dim(fmt::format("— monitoring for new seals ({}s interval)...", run.interval)));
  if (!run.auto_converge) {
    text += fmt::format("  {}\n", ctx.yellow("auto-convergence disabled (watch and report only)"));
  }
  return text;
}

std::string summary_text(const Context& ctx, const WatchSummary& s, std::uint64_t seconds) {
  std::string text = "\n";
  text += fmt::format("  {}\n", ctx.dim("zorv watch stopped."));
  text += fmt::format("    Seals detected:  {}\n", s.seals_detected);
  text += fmt::format("    Cycles:          {}\n", s.cycles);
  if (s.convergences_triggered > 0 || s.convergences_succeeded > 0) {
    text += fmt::format("    Convergences:    {} triggered, {} succeeded, {} failed\n",
                        s.convergences_triggered, s.convergences_succeeded, s.convergences_failed);
  }
  if (s.overlaps_detected > 0)
    text += fmt::format("    Overlaps:        {}\n", s.overlaps_detected);
  if (s.conflicts > 0) {
    text += fmt::format(
        "    Conflicts:       {} {}\n", s.conflicts,
        ctx.dim("(recorded under .zorv/conflicts/; run `zorv converge-all --apply`, then `zorv resolve`)"));
  }
  text += fmt::format("    Duration:        {}\n", watch_duration_text(seconds));
  text += "\n";
  return text;
}

std::uint64_t seconds_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count());
}

// The watch loop on its own thread. A loop that throws instead of
// returning counts as ended abnormally; the event channel is closed either way.
class LoopThread {
 public:
  LoopThread(const Repository& repo, const watch::WatchConfig& config)
      : events_(std::make_shared<Channel<WatchEvent>>()),
        stop_(std::make_shared<Channel<StopMessage>>()),
        thread_([this, &repo, config] {
          try {
            result_ = watch::run_watch_loop(repo, config, events_, stop_);
          } catch (...) {
            panicked_ = true;
          }
          events_->close_sender();
        }) {}
  ~LoopThread() { stop_and_join(); }

  Channel<WatchEvent>& events() { return *events_; }

  void stop_and_join() {
    if (!thread_.joinable()) return;
    (void)stop_->send(StopMessage{});
    stop_->close_sender();
    thread_.join();
  }

  bool panicked() const { return panicked_; }
  // After stop_and_join, unless panicked.
  const Result<WatchSummary>& result() const { return *result_; }

 private:
  std::shared_ptr<Channel<WatchEvent>> events_;
  std::shared_ptr<Channel<StopMessage>> stop_;
  std::optional<Result<WatchSummary>> result_;
  bool panicked_ = false;
  std::thread thread_;  // last: started once everything it uses exists
};

// The summary to print: the loop's, or zeros after its error (shown on the
// error stream, starting with `line_start`).
WatchSummary summary_or_zeros(const Context& ctx, const LoopThread& loop,
                              std::string_view line_start) {
  if (loop.result()) return *loop.result();
  ctx.write_err(fmt::format("{}  {}: {}\n", line_start, ctx.red("watch loop error"),
                            loop.result().error().message()));
  return WatchSummary{};
}

bool stops_view(std::string_view input) {
  for (const KeyPress& key : split_keys(input)) {
    if (key.kind == KeyPress::Kind::Escape) return true;
    // 0x03: Ctrl+C, which raw mode delivers as a key
    if (key.kind == KeyPress::Kind::Char && (key.ch == 'q' || key.ch == '\x03')) return true;
  }
  return false;
}

// Whether a process we started has already ended; reaps it then.
bool child_has_ended(std::uint32_t pid) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<pid_t>(pid);
}

std::vector<std::string> last_lines(std::string_view text, std::size_t count) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

}  // namespace

std::string watch_duration_text(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m {}s", seconds / 60, seconds % 60);
  return fmt::format("{}h {}m", seconds / 3600, seconds % 3600 / 60);
}

std::string watch_event_lines(const Context& ctx, const WatchEvent& event, bool raw_terminal) {
  const std::string_view start = raw_terminal ? "\r  " : "  ";
  const std::string_view end = raw_terminal ? "\r\n" : "\n";
  const std::string step = std::string(kPad) + std::string(kStepIndent) + "→ ";
  auto line = [&](const std::string& body) { return std::string(start) + body + std::string(end); };
  return std::visit(
      Overloaded{
          [&](const watch::SealDetected& e) {
            return line(fmt::format("{} seal {} ({}, {}): {}", stamp(ctx, e.timestamp),
                                    safe_text(e.seal_id.substr(0, 8)), safe_text(e.agent_id),
                                    safe_text(e.spec_id), files_text(e.files.size())));
          },
          [&](const watch::OverlapDetected& e) {
            return line(fmt::format("{} {} overlap detected between specs: {}",
                                    stamp(ctx, e.timestamp), files_text(e.files.size()),
                                    ctx.yellow(joined(e.specs))));
          },
          [&](const watch::ConvergenceStarted& e) {
            return line(step + "auto-converging " + joined(e.specs));
          },
          [&](const watch::ConvergenceCompleted& e) {
            return line(step + ctx.green(fmt::format("convergence complete: {} merged",
                                                     files_text(e.merged_count))));
          },
          [&](const watch::ConvergenceFailed& e) {
            return line(step + ctx.red("convergence failed") + ": " + safe_text(e.error));
          },
          [&](const watch::ConflictRecorded& e) {
            std::string text = line(fmt::format("{}{} {} ({})", step, ctx.bold_yellow("CONFLICT"),
                                                safe_text(e.file_path), safe_text(e.reason)));
            const std::string detail = std::string(kPad) + std::string(kDetailIndent);
            if (!e.agents.empty()) text += line(detail + "agents: " + joined(e.agents));
            // The loop keeps nothing for resolve: converge-all does.
            text += line(detail + (e.record_file.empty() ? std::string()
                                                         : "recorded in " + safe_text(e.record_file) + "; ") +
                         "to settle it run `zorv converge-all --apply`, then `zorv resolve`");
            return text;
          },
          [&](const watch::AlreadyConverged& e) {
            return line(fmt::format("{}{} seal {} already converged {} ({})", step,
                                    ctx.green("handled:"), safe_text(e.seal_id),
                                    files_text(e.files_merged), joined(e.specs)));
          },
      },
      event);
}

namespace {
CommandResult watch_plain(const Context& ctx, const WatchRun& run, std::string_view note);
}  // namespace

CommandResult cmd_watch_foreground(const Context& ctx, const WatchRun& run) {
  if (!ctx.terminal.in) {
    return watch_plain(ctx, run,
                       fmt::format("  {}\n\n", ctx.dim("Standard input is not a terminal: "
                                                        "stop with Ctrl+C or a TERM signal.")));
  }
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return command_error(CommandError(repo.error()));
  const watch::WatchConfig config = loop_config(run);
  const auto started = std::chrono::steady_clock::now();

  ctx.write_out(banner(ctx, run) + fmt::format("  {}\n\n", ctx.dim("Press 'q' to stop.")));
  (void)ctx.out.flush();

  RawMode raw;
  if (auto e = raw.enter()) return command_error(std::move(*e));

  std::optional<CommandError> failure;
  {
    LoopThread loop(*repo, config);
    for (;;) {
      auto input = read_terminal_input(250);
      if (!input) {
        failure = std::move(input.error());
        break;
      }
      if (stops_view(*input)) break;
      while (auto event = loop.events().try_receive()) {
        ctx.write_out(watch_event_lines(ctx, *event, true));
        (void)ctx.out.flush();
      }
    }
    loop.stop_and_join();

    if (loop.panicked()) {
      ctx.write_err(fmt::format("\r  {}\n", ctx.red("watch loop thread panicked")));
      (void)raw.leave();
      return silent_failure();
    }
    const WatchSummary summary = summary_or_zeros(ctx, loop, "\r");
    if (auto e = raw.leave()) return command_error(std::move(*e));
    ctx.write_out(summary_text(ctx, summary, seconds_since(started)));
    (void)ctx.out.flush();
  }
  if (failure) return command_error(std::move(*failure));
  return {};
}

namespace {

// The loop with plain line output until a signal ends it: the daemon's
// (its output is the log file) and the foreground's when standard input is
// no terminal (started from a script), which has no key to stop it.
CommandResult watch_plain(const Context& ctx, const WatchRun& run, std::string_view note) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return command_error(CommandError(repo.error()));
  const auto started = std::chrono::steady_clock::now();

  // The signals that end the process are taken in turn on this thread;
  // the worker inherits the mask and never sees them.
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  struct MaskGuard {
    sigset_t saved;
    ~MaskGuard() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
  } mask_guard{previous};

  // A log that cannot be written at start ends the process at once, so
  // the start reports the failure instead of a daemon nobody can follow.
  ctx.write_out(banner(ctx, run) + std::string(note));
  if (!ctx.out.flush()) {
    return command_error(fmt::format("cannot write to the watch log {}", run.log_file));
  }
  LoopThread loop(*repo, loop_config(run));
  const timespec no_wait{0, 0};
  for (;;) {
    if (auto event = loop.events().receive_for(250ms)) {
      ctx.write_out(watch_event_lines(ctx, *event, false));
      (void)ctx.out.flush();
    }
    if (sigtimedwait(&ending, nullptr, &no_wait) > 0) break;
    if (loop.events().drained()) break;  // the loop has ended on its own
  }
  loop.stop_and_join();
  while (auto event = loop.events().try_receive()) {
    ctx.write_out(watch_event_lines(ctx, *event, false));
  }
  if (loop.panicked()) {
    ctx.write_err(fmt::format("  {}\n", ctx.red("watch loop thread panicked")));
    return silent_failure();
  }
  const WatchSummary summary = summary_or_zeros(ctx, loop, "");
  ctx.write_out(summary_text(ctx, summary, seconds_since(started)));
  (void)ctx.out.flush();
  if (!loop.result()) return silent_failure();
  return {};
}

}  // namespace

CommandResult cmd_watch_daemon_child(const Context& ctx, const WatchRun& run) {
  return watch_plain(ctx, run, "");
}

CommandResult cmd_watch_daemon(const Context& ctx, const WatchRun& run) {
  const fs::path dir = state_dir(ctx);
  const DaemonIdentity identity = daemon_identity(ctx);
  auto program = running_program();
  if (!program) return command_error(CommandError(program.error()));
  std::vector<std::string> args = {"watch", "--interval", std::to_string(run.interval),
                                   "--log-file", run.log_file};
  if (!run.auto_converge) args.emplace_back("--no-auto-converge");
  const fs::path configured(run.log_file);
  const fs::path log_path = configured.is_absolute() ? configured : ctx.cwd / configured;

  std::pair<fs::path, std::uint32_t> spawned;
  {
    // The check and the PID file are one step: two starts at once must not
    // both find no daemon. The lock is released before the new daemon
    // opens the repository (which takes it too).
    auto lock = RepoLock::acquire_named(dir, "zorv.lock", kStartLockTimeout);
    if (!lock) return command_error(CommandError(lock.error()));
    auto state = check_daemon(dir, identity);
    if (!state) return command_error(CommandError(state.error()));
    if (*state && (*state)->second) {
      return refusal(
          fmt::format("{} zorv watch daemon is already running (PID {})\n"
                      "  Run `zorv watch --stop` to stop it first.\n",
                      ctx.bold_red("error:"), (*state)->first));
    }
    auto started = daemonize(*program, args, log_path, dir, ctx.cwd);
    if (!started) return command_error(CommandError(started.error()));
    spawned = std::move(*started);
  }
  const auto& [pid_file, pid] = spawned;

  // A child that ends at once (bad settings, an unwritable log, a
  // repository it cannot open) was never started in any useful sense.
  std::this_thread::sleep_for(kStartupGrace);
  const bool ended = child_has_ended(pid);
  auto alive = check_daemon(dir, identity);
  if (!ended && !alive) return command_error(CommandError(alive.error()));
  if (ended || !*alive || !(*alive)->second) {
    if (ended)
      discard_result(
          remove_pid_file(dir),
          "the error below is what matters; a stale PID file is removed by the next start");
    return command_error(
        fmt::format("zorv watch daemon (PID {}) exited right after starting; see its log file {}",
                    pid, log_path.string()));
  }

  ctx.write_out(
      fmt::format("  {} zorv watch daemon started (PID {})\n", ctx.bold_green("started."), pid));
  ctx.write_out(fmt::format("  PID file: {}\n", pid_file.string()));
  ctx.write_out(fmt::format("  Log file: {}\n", log_path.string()));
  ctx.write_out("  Run `zorv watch --stop` to stop.\n");
  return {};
}

CommandResult cmd_watch_status(const Context& ctx) {
  const fs::path dir = state_dir(ctx);
  auto state = check_daemon(dir, daemon_identity(ctx));
  if (!state) return command_error(CommandError(state.error()));
  if (!*state) {
    ctx.write_out(fmt::format("  {} no zorv watch daemon is running.\n", ctx.dim("status:")));
    return {};
  }
  const auto [pid, running] = **state;
  if (!running) {
    ctx.write_out(fmt::format("  {} daemon is not running (stale PID {} cleaned up).\n",
                              ctx.dim("status:"), pid));
    return {};
  }
  ctx.write_out(
      fmt::format("  {} zorv watch daemon is running (PID {})\n", ctx.bold_green("active"), pid));
  const fs::path log = dir / "watch.log";
  if (!path_exists(log)) return {};
  auto text = read_file(log);
  const auto lines = last_lines(text ? std::string_view(*text) : std::string_view(), 10);
  if (lines.empty()) return {};
  std::string out = fmt::format("\n  {}\n", ctx.dim("Recent activity:"));
  for (const auto& line : lines) out += "    " + line + "\n";
  ctx.write_out(out);
  return {};
}

CommandResult cmd_watch_stop(const Context& ctx) {
  auto stopped = stop_daemon(state_dir(ctx), daemon_identity(ctx));
  if (stopped) {
    ctx.write_out(
        fmt::format("  {} zorv watch daemon stopped (PID {}).\n", ctx.green("stopped."), *stopped));
    return {};
  }
  const std::string message = stopped.error().message();
  auto says = [&](std::string_view words) { return message.find(words) != std::string::npos; };
  if (says("no daemon running")) {
    ctx.write_out(fmt::format("  {} no zorv watch daemon is running.\n", ctx.dim("note:")));
  } else if (says("not running")) {
    ctx.write_out(fmt::format("  {} {}\n", ctx.dim("note:"), message));
  } else if (says("did not stop")) {
    ctx.write_err(fmt::format("{} {}\n", ctx.bold_yellow("warning:"), message));
  } else {
    ctx.write_err(fmt::format("{} {}\n", ctx.bold_red("error:"), message));
  }
  return {};
}

}  // namespace zorv::cli
