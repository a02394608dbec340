/*
 * Puts standard input into raw mode and back, waits for a chunk of bytes and splits it into keys.
 * The saved mode and the active flag are file globals because a signal handler has no RawMode
 * object to work on; RawMode::leave and the handler both restore from them. A view enters once,
 * alternates reading and splitting, then leaves.
 */
#include "cli/terminal.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorv::cli {

namespace {

// Shared with the signal handlers; written only while no handler is installed.
termios g_saved_mode{};
volatile std::sig_atomic_t g_raw_active = 0;

// The signal stays blocked while its handler runs, so the raised one takes its default action on
// return and the parent sees a process ended by that signal.
extern "C" void restore_and_reraise(int sig) {
  if (g_raw_active) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Only there so a resize interrupts the wait for input.
extern "C" void note_resize(int) {}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

std::optional<CommandError> RawMode::enter() {
  if (tcgetattr(STDIN_FILENO, &g_saved_mode) != 0) {
    return CommandError("cannot enable raw mode: " + errno_text(errno));
  }
  termios raw = g_saved_mode;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // A read returns as soon as one byte is there; the time limit comes from poll instead.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  struct sigaction restore {};
  restore.sa_handler = restore_and_reraise;
  sigemptyset(&restore.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &restore, &old_actions_[i]);
  }
  struct sigaction resize {};
  resize.sa_handler = note_resize;  // no SA_RESTART: the wait wakes up
  sigemptyset(&resize.sa_mask);
  sigaction(SIGWINCH, &resize, &old_winch_);
  handlers_installed_ = true;

  // Set before the mode changes, so a signal arriving right after the switch still restores it.
  g_raw_active = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    // Saved first because the calls in leave() may overwrite errno.
    const int err = errno;
    (void)leave();
    return CommandError("cannot enable raw mode: " + errno_text(err));
  }
  return std::nullopt;
}

std::optional<CommandError> RawMode::leave() {
  std::optional<CommandError> error;
  // The mode is restored while the handlers are still installed; in the opposite order, a signal
  // in between would end the process with the terminal raw.
  if (g_raw_active) {
    if (tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode) != 0) {
      error = CommandError("cannot disable raw mode: " + errno_text(errno));
    }
    g_raw_active = 0;
  }
  if (handlers_installed_) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], &old_actions_[i], nullptr);
    }
    sigaction(SIGWINCH, &old_winch_, nullptr);
    handlers_installed_ = false;
  }
  return error;
}

std::expected<std::string, CommandError> read_terminal_input(int timeout_ms) {
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  const int ready = poll(&pfd, 1, timeout_ms);
  if (ready == 0) return std::string();
  if (ready < 0) {
    if (errno == EINTR) return std::string();  // a resize, or a signal that did not end us
    return std::unexpected(CommandError("cannot wait for terminal input: " + errno_text(errno)));
  }
  // Longer input, such as a paste, stays queued for the next call.
  char buf[64];
  const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN) return std::string();
    return std::unexpected(CommandError("cannot read terminal input: " + errno_text(errno)));
  }
  // The terminal went away; waiting again would spin.
  if (got == 0) return std::unexpected(CommandError("terminal input closed"));
  return std::string(buf, static_cast<std::size_t>(got));
}

// "\x1b[Aq" gives a Sequence, ending at A, and then the Char q. A sequence cut off by the end of
// the chunk still counts as one Sequence.
std::vector<KeyPress> split_keys(std::string_view bytes) {
  std::vector<KeyPress> keys;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') {
      keys.push_back({KeyPress::Kind::Char, bytes[i]});
      continue;
    }
    if (i + 1 == bytes.size()) {
      keys.push_back({KeyPress::Kind::Escape});
      continue;
    }
    const char next = bytes[i + 1];
    std::size_t end = i + 1;  // Alt+key: the Escape and one byte
    if (next == 'O') {
      end = i + 2;  // SS3: one final byte
    } else if (next == '[') {
      // CSI: parameters up to the final byte in 0x40..0x7e.
      end = i + 2;
      while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
    }
    keys.push_back({KeyPress::Kind::Sequence});
    // Stops on the last byte of the sequence; the loop's increment steps past it.
    i = end;
  }
  return keys;
}

}  // namespace zorv::cli
