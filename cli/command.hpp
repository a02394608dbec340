#pragma once
// What every command implementation returns: success, or a command error.
// Only the entry layer prints the error (after "error:", with its hint) and
// ends the process with the error's status; the library never exits.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/context.hpp"
#include "core/foundation/error.hpp"
#include "core/foundation/escape.hpp"

namespace zorv::cli {

struct CommandError {
  // The display text, possibly several lines.
  std::string text;
  // The core error's kind when the failure came from the core or stands for
  // one of its failures; the hint is chosen by it.
  std::optional<ErrorKind> kind;
  // The core error's payload text (an id or name), for hints that name it.
  std::string subject;
  // A hint the command chose itself; it wins over the kind's.
  std::optional<std::string> hint;
  int status = 1;
  // Lines a refusal prints as they are: no "error:" prefix, no hint. Empty
  // for a command that has printed its report already and only fails.
  bool own_lines = false;

  CommandError() = default;
  explicit CommandError(std::string t) : text(std::move(t)) {}
  // A handler's own text for one of the core's failures.
  CommandError(std::string t, ErrorKind k) : text(std::move(t)), kind(k) {}
  // A core error reaching the entry layer shows its message, with any
  // terminal control in it (from a file name, a title or an id that came
  // from outside) escaped: the core's texts are plain.
  CommandError(const ZorvError& e)  // NOLINT: implicit on purpose
      : text(text::escape_controls(e.message(), true)), kind(e.kind()), subject(text::escape_controls(e.text())) {}

  CommandError&& with_hint(std::string h) && {
    hint = std::move(h);
    return std::move(*this);
  }

  // A refusal that prints `lines` unchanged on standard error.
  static CommandError refusal(std::string lines, int status = 1) {
    CommandError e(std::move(lines));
    e.own_lines = true;
    e.status = status;
    return e;
  }
};

using CommandResult = std::expected<void, CommandError>;

inline std::unexpected<CommandError> command_error(std::string text) {
  return std::unexpected(CommandError(std::move(text)));
}
inline std::unexpected<CommandError> command_error(CommandError error) { return std::unexpected(std::move(error)); }

// Refusals that print their own lines (no "error:" prefix added, no hint),
// ending with status 1.
inline std::unexpected<CommandError> refusal(std::string lines) {
  return std::unexpected(CommandError::refusal(std::move(lines)));
}
// A command that has printed its whole report and only has to end with
// status 1.
inline std::unexpected<CommandError> silent_failure() { return refusal({}); }

// A command that works on the current directory's own `.zorv/` (no
// workspace pointer followed) and finds none.
inline CommandError no_local_state() {
  return CommandError("not a zorv repository (no .zorv directory)", ErrorKind::NotARepo);
}

// Visitor built from lambdas, for std::visit over the command records.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace zorv::cli
