#pragma once
// Terminal prompts.
//
// `confirm` is the one-line yes/no prompt of the destructive commands: the
// question goes to standard error, one line is read from standard input, and
// only a lone "y" or "Y" (white space around it ignored) agrees. End of input
// declines.
//
// The init dialogue asks through the three prompts below. They are line
// based: the question goes to standard output, one line is read, and an
// answer that does not fit is asked again. Each returns nothing when standard
// input is not a terminal or ends, so the caller takes its fallback.
//   - text: "Question [default]: "; Enter alone gives the default, or the
//     empty text when empty answers are allowed;
//   - selection: the items numbered "1." to "N." with the preselected one
//     marked, then "Question [1-N, enter = K]: "; a number picks an item,
//     Enter alone the preselected one;
//   - yes/no: "Question [Y/n] " or "[y/N] "; y, yes, n, no in any case, Enter
//     alone the default.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cli/context.hpp"

namespace zorv::cli {

// Writes `question` (without a line end) to standard error and reads one
// line. True only for "y" or "Y"; false for anything else and at end of
// input; an error when standard input cannot be read.
std::expected<bool, CommandError> confirm(const Context& ctx, std::string_view question);

// What a command does when its confirmation was declined. At a terminal a
// person said no: `cancelled` goes to standard error and the command
// succeeds. Without one nobody could answer, and a script must not take the
// silence for success: the command fails, saying nothing was done and which
// flag (`flag`) confirms in advance.
CommandResult declined(const Context& ctx, std::string_view cancelled, std::string_view flag);

// The answer rule on its own.
bool is_yes_answer(std::string_view line);

// The answer as typed (a trailing carriage return dropped, nothing trimmed).
std::optional<std::string> prompt_text(const Context& ctx, std::string_view question,
                                       std::optional<std::string_view> default_value,
                                       bool allow_empty);

// The index of the chosen item.
std::optional<std::size_t> prompt_select(const Context& ctx, std::string_view question,
                                         std::span<const std::string> items,
                                         std::size_t preselected);

std::optional<bool> prompt_yes_no(const Context& ctx, std::string_view question, bool default_yes);

}  // namespace zorv::cli
