#include "cli/prompt.hpp"

#include <iostream>
#include <string>

#include "cli/output.hpp"
#include "core/text.hpp"

namespace zorv::cli {

bool is_yes_answer(std::string_view line) {
  const std::string_view answer = text::trim(line);
  return answer == "y" || answer == "Y";
}

std::expected<bool, CommandError> confirm(const Context& ctx, std::string_view question) {
  ctx.write_err(question);
  std::string line;
  if (!std::getline(ctx.in, line)) {
    if (ctx.in.bad()) return std::unexpected(CommandError("failed to read the answer from standard input"));
    return false;  // end of input declines
  }
  return is_yes_answer(line);
}

}  // namespace zorv::cli
