#pragma once
// What every command implementation returns: success, or a command error
// whose display text (possibly several lines) the entry layer prints after
// "error:" with a hint, ending the process with status 1.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace zorv::cli {

struct CommandError {
  std::string text;

  CommandError() = default;
  explicit CommandError(std::string t) : text(std::move(t)) {}
  // A core error reaching the entry layer shows its message.
  CommandError(const ZorvError& e) : text(e.message()) {}  // NOLINT: implicit on purpose
};

using CommandResult = std::expected<void, CommandError>;

inline std::unexpected<CommandError> command_error(std::string text) {
  return std::unexpected(CommandError(std::move(text)));
}

// Refusals that print their own lines (no "error:" prefix added, no hint):
// writes them to standard error and ends the process with status 1.
[[noreturn]] void exit_with_lines(std::string_view lines);

// Visitor built from lambdas, for std::visit over the command records.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace zorv::cli
