#pragma once
// The one-line yes/no prompt of the destructive commands: the question goes
// to standard error, one line is read from standard input, and only a lone
// "y" or "Y" (white space around it ignored) agrees. End of input declines.

#include <expected>
#include <string_view>

#include "cli/command.hpp"
#include "cli/context.hpp"

namespace zorv::cli {

// Writes `question` (without a line end) to standard error and reads one
// line. True only for "y" or "Y"; false for anything else and at end of
// input; an error when standard input cannot be read.
std::expected<bool, CommandError> confirm(const Context& ctx, std::string_view question);

// The answer rule on its own.
bool is_yes_answer(std::string_view line);

}  // namespace zorv::cli
