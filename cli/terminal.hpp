#pragma once
// The terminal pieces of the full-screen views (`status --watch`, `watch`):
// raw mode that is undone on every way out, waiting for input, and telling
// single keys apart from escape sequences.

#include <csignal>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

namespace zorv::cli {

// Standard input in raw mode (no echo, no line editing, Ctrl+C delivered as
// a key); output processing stays on so every "\n" starts its line in the
// first column. While it is active, SIGTERM, SIGHUP and SIGINT restore the
// saved mode before their default action ends the process. One at a time.
class RawMode {
 public:
  RawMode() = default;
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() { (void)leave(); }

  std::optional<CommandError> enter();
  // Idempotent; the error of restoring the saved mode, if any.
  std::optional<CommandError> leave();

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
  struct sigaction old_actions_[std::size(kSignals)]{};
  struct sigaction old_winch_ {};
  bool handlers_installed_ = false;
};

// Waits up to `timeout_ms` for input on standard input and reads what is
// there: empty on a timeout or an interrupting signal (a resize), an error
// when polling or reading fails or the terminal has gone.
std::expected<std::string, CommandError> read_terminal_input(int timeout_ms);

// One key of a chunk of raw input.
struct KeyPress {
  enum class Kind { Char, Escape, Sequence };
  Kind kind = Kind::Char;
  char ch = 0;  // the byte of a Char
};

// The keys of one read: a lone Escape is the Escape key only when it ends
// the chunk; an escape sequence (arrow, function key, Alt+key) is one
// Sequence.
std::vector<KeyPress> split_keys(std::string_view bytes);

}  // namespace zorv::cli
