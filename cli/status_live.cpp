// The live view of `zorv status --watch`: redraws the report at an
// interval on a terminal in raw mode and reacts to single keys.
//
// The terminal is put back into its saved mode on every way out: a key,
// an error while drawing or waiting, and SIGTERM, SIGHUP or SIGINT (whose
// handler restores it before the signal's default action ends the process).

#include "cli/status_live.hpp"

#include "cli/finish.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/dispatch.hpp"
#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "core/repo.hpp"
#include "core/repo/reports.hpp"

namespace zorv::cli {

namespace {

// Shared with the signal handlers; written only while no handler is installed.
termios g_saved_mode{};
volatile std::sig_atomic_t g_raw_active = 0;
volatile std::sig_atomic_t g_resized = 0;

constexpr int kRestoreSignals[] = {SIGTERM, SIGHUP, SIGINT};

extern "C" void restore_and_reraise(int sig) {
  if (g_raw_active) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

extern "C" void note_resize(int) { g_resized = 1; }

std::string errno_text(int err) { return std::strerror(err); }

// Raw input, but output processing stays on so every "\n" of a frame
// starts its line in the first column.
class RawMode {
 public:
  std::optional<CommandError> enter() {
    if (tcgetattr(STDIN_FILENO, &g_saved_mode) != 0) {
      return CommandError("cannot enable raw mode: " + errno_text(errno));
    }
    termios raw = g_saved_mode;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    struct sigaction restore {};
    restore.sa_handler = restore_and_reraise;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
      sigaction(kRestoreSignals[i], &restore, &old_actions_[i]);
    }
    struct sigaction resize {};
    resize.sa_handler = note_resize;  // no SA_RESTART: the wait wakes up
    sigemptyset(&resize.sa_mask);
    sigaction(SIGWINCH, &resize, &old_winch_);
    handlers_installed_ = true;

    g_raw_active = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
      const int err = errno;
      leave();
      return CommandError("cannot enable raw mode: " + errno_text(err));
    }
    return std::nullopt;
  }

  // Idempotent; the error of restoring the saved mode, if any.
  std::optional<CommandError> leave() {
    std::optional<CommandError> error;
    if (g_raw_active) {
      if (tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode) != 0) {
        error = CommandError("cannot disable raw mode: " + errno_text(errno));
      }
      g_raw_active = 0;
    }
    if (handlers_installed_) {
      for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
        sigaction(kRestoreSignals[i], &old_actions_[i], nullptr);
      }
      sigaction(SIGWINCH, &old_winch_, nullptr);
      handlers_installed_ = false;
    }
    return error;
  }

  ~RawMode() { leave(); }

 private:
  struct sigaction old_actions_[std::size(kRestoreSignals)] {};
  struct sigaction old_winch_ {};
  bool handlers_installed_ = false;
};

void out(std::string& frame, std::string_view text = {}) {
  frame.append(text);
  frame.push_back('\n');
}

void list_rows(const Context& ctx, std::string& frame, const std::vector<const SpecBrief*>& rows, bool all) {
  const std::size_t shown = all ? rows.size() : std::min<std::size_t>(5, rows.size());
  ctx.write_out(frame);
  frame.clear();
  for (std::size_t i = 0; i < shown; ++i) print_spec_brief(ctx, *rows[i]);
  if (rows.size() > shown) out(frame, fmt::format("  ... {} more", rows.size() - shown));
}

std::optional<CommandError> write_frame(const Context& ctx, std::string_view text) {
  ctx.write_out(text);
  if (!ctx.out.flush()) return CommandError("cannot write to the terminal: " + errno_text(errno));
  return std::nullopt;
}

std::optional<CommandError> draw(const Context& ctx, const Commands::Status& args,
                                 std::uint64_t interval) {
  if (auto e = write_frame(ctx, "\x1b[2J\x1b[1;1H")) return e;
  auto repo = Repository::open_from_dir(ctx.cwd);
  if (!repo) return CommandError(repo.error());
  auto report = zorv::status(*repo);
  if (!report) return CommandError(report.error());

  auto passes = [&](const SpecBrief& r) {
    return (!args.agent || r.agent == *args.agent) && (!args.spec || r.id == *args.spec);
  };
  std::vector<const SpecBrief*> completed;
  std::vector<const SpecBrief*> in_progress;
  for (const auto& r : report->specs_completed)
    if (passes(r)) completed.push_back(&r);
  for (const auto& r : report->specs_in_progress)
    if (passes(r)) in_progress.push_back(&r);

  std::string frame;
  out(frame, ctx.dim(fmt::format("── zorv status ── {} ── LIVE ({}s) ── {} ────────────", report->project_name,
                             interval, local_time_text(now_utc(), "%-I:%M:%S %p"))));
  out(frame);
  const AgentSummary& agents = report->agents;
  if (agents.total == 0) {
    out(frame, "  No agent activity yet.");
  } else {
    const std::size_t n = report->specs_in_progress.size();
    const std::size_t m = report->specs_completed.size();
    if (agents.active > 0) {
      out(frame, fmt::format("  {}  {:>3} agent{}   {} spec{} in progress", ctx.bold_green("Active"), agents.active,
                             plural(agents.active), n, plural(n)));
    }
    if (agents.done > 0) {
      out(frame, fmt::format("  {}    {:>3} agent{}   {} spec{} completed", ctx.bold_cyan("Done"), agents.done,
                             plural(agents.done), m, plural(m)));
    }
  }
  if (!completed.empty()) {
    out(frame);
    out(frame, ctx.dim(status_section_header("Completed")));
    list_rows(ctx, frame, completed, args.completed);
  }
  if (!in_progress.empty()) {
    out(frame);
    out(frame, ctx.dim(status_section_header("In Progress")));
    list_rows(ctx, frame, in_progress, args.active);
  }
  if (!report->stale_specs.empty()) {
    out(frame);
    out(frame, ctx.dim(status_section_header("Stale")));
    for (const auto& r : report->stale_specs) {
      out(frame, fmt::format("  {} {}  {}  (possibly stale)", ctx.yellow(glyph::kWarning), r.id, r.title));
    }
  }
  out(frame);
  out(frame, fmt::format("  {}", ctx.dim("Press q to quit · f to finish · d to diff")));
  return write_frame(ctx, frame);
}

// The finish command as `zorv finish` without options would run it.
CommandResult run_finish_from_status(const Context& ctx) { return cmd_finish(ctx, FinishOptions{}); }

}  // namespace

std::uint64_t live_interval(std::uint64_t requested) { return requested < 1 ? 1 : requested; }

LiveKey classify_live_input(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b == 'q' || b == 0x03) return LiveKey::Quit;  // 0x03: Ctrl+C, which raw mode delivers as a key
    if (b == 'd') return LiveKey::Diff;
    if (b == 'f') return LiveKey::Finish;
    if (b != 0x1b) continue;
    if (i + 1 == bytes.size()) return LiveKey::Quit;  // a lone Escape
    // An escape sequence (arrow, function key, Alt+key) is one other key.
    const unsigned char next = static_cast<unsigned char>(bytes[i + 1]);
    if (next == '[' || next == 'O') {
      std::size_t j = i + 2;
      if (next == '[') {
        while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7e)) ++j;
      }
      i = j;
    } else {
      i += 1;
    }
  }
  return LiveKey::Redraw;
}

CommandResult run_status_live(const Context& ctx, const Commands::Status& args) {
  const std::uint64_t interval = live_interval(args.interval);
  RawMode raw;
  if (auto e = raw.enter()) return std::unexpected(*e);

  std::optional<CommandError> failure;
  LiveKey action = LiveKey::Quit;
  for (;;) {
    g_resized = 0;
    if (auto e = draw(ctx, args, interval)) {
      failure = std::move(e);
      break;
    }
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    const int timeout_ms = static_cast<int>(std::min<std::uint64_t>(interval * 1000, 24ull * 3600 * 1000));
    const int ready = poll(&pfd, 1, timeout_ms);
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;  // a resize, or another signal that did not end us
      failure = CommandError("cannot wait for terminal input: " + errno_text(errno));
      break;
    }
    char buf[64];
    const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failure = CommandError("cannot read terminal input: " + errno_text(errno));
      break;
    }
    if (got == 0) {
      // The terminal went away; waiting again would spin.
      failure = CommandError("terminal input closed");
      break;
    }
    const LiveKey key = classify_live_input(std::string_view(buf, static_cast<std::size_t>(got)));
    if (key == LiveKey::Redraw) continue;
    action = key;
    break;
  }

  if (auto e = raw.leave()) return std::unexpected(*e);
  if (failure) return std::unexpected(*failure);

  switch (action) {
    case LiveKey::Diff: {
      ctx.write_out("\n");
      const std::string format = resolve_format(std::nullopt, ctx, "human");
      return cmd_diff(ctx, std::nullopt, std::nullopt, format, std::nullopt, std::nullopt, false, false,
                      std::nullopt, false, false, false);
    }
    case LiveKey::Finish:
      ctx.write_out("\n");
      (void)ctx.out.flush();
      return run_finish_from_status(ctx);
    case LiveKey::Quit:
    case LiveKey::Redraw:
      break;
  }
  return {};
}

}  // namespace zorv::cli
