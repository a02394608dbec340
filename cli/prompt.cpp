/*
 * Asks questions on the terminal and turns one typed line into an answer, both for confirming a
 * destructive command and for the init dialogue. The dialogue prompts share ask_line, whose empty
 * result ends their retry loops, so closed input cannot keep them asking forever. The confirmation
 * reads its line itself, because it also accepts piped input and has to tell a read failure from
 * end of input. A refusal then becomes a command result in declined, which depends on whether
 * standard input is a terminal.
 */
#include "cli/prompt.hpp"

#include <charconv>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "core/foundation/text.hpp"

namespace zorv::cli {

namespace {

// Shows `question` on standard output and reads one line; nothing without a
// terminal to ask on, at end of input or when input cannot be read.
std::optional<std::string> ask_line(const Context& ctx, std::string_view question) {
  if (!ctx.terminal.in) return std::nullopt;
  // The question has no line end, so it is flushed before the read blocks; otherwise it could sit
  // in the buffer while the user waits.
  ctx.write_out(question);
  (void)ctx.out.flush();
  std::string line;
  if (!std::getline(ctx.in, line)) return std::nullopt;
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace

bool is_yes_answer(std::string_view line) {
  const std::string_view answer = text::trim(line);
  return answer == "y" || answer == "Y";
}

std::expected<bool, CommandError> confirm(const Context& ctx, std::string_view question) {
  ctx.write_err(question);
  std::string line;
  if (!std::getline(ctx.in, line)) {
    // getline fails at end of input as well; only the bad state marks a real read error.
    if (ctx.in.bad())
      return std::unexpected(CommandError("failed to read the answer from standard input"));
    return false;  // end of input declines
  }
  return is_yes_answer(line);
}

CommandResult declined(const Context& ctx, std::string_view cancelled, std::string_view flag) {
  if (ctx.terminal.in) {
    ctx.write_err(std::string(cancelled) + "\n");
    return {};
  }
  return refusal(fmt::format(
      "{}\nerror: not confirmed: standard input is not a terminal, so nothing was changed\n"
      "  pass {} to go ahead without being asked\n",
      cancelled, flag));
}

std::optional<std::string> prompt_text(const Context& ctx, std::string_view question,
                                       std::optional<std::string_view> default_value,
                                       bool allow_empty) {
  const std::string shown =
      default_value ? fmt::format("{} {}: ", question, ctx.dim(fmt::format("[{}]", *default_value)))
                    : fmt::format("{}: ", question);
  while (true) {
    auto line = ask_line(ctx, shown);
    if (!line) return std::nullopt;
    // White space alone counts as blank. A default wins over allow_empty, and with neither of them
    // the question is asked again.
    if (!text::trim(*line).empty()) return line;
    if (default_value) return std::string(*default_value);
    if (allow_empty) return line;
  }
}

std::optional<std::size_t> prompt_select(const Context& ctx, std::string_view question,
                                         std::span<const std::string> items,
                                         std::size_t preselected) {
  if (items.empty() || !ctx.terminal.in) return std::nullopt;
  // An index past the end falls back to the first item, so the marker and the Enter answer name an
  // existing one.
  if (preselected >= items.size()) preselected = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string number = fmt::format("{}.", i + 1);
    ctx.write_out(i == preselected ? fmt::format("  {} {} {}\n", ctx.cyan(">"), ctx.bold(number),
                                                 ctx.bold(items[i]))
                                   : fmt::format("    {} {}\n", number, items[i]));
  }
  const std::string shown =
      fmt::format("{} {}: ", question,
                  ctx.dim(fmt::format("[1-{}, enter = {}]", items.size(), preselected + 1)));
  while (true) {
    auto line = ask_line(ctx, shown);
    if (!line) return std::nullopt;
    const std::string_view answer = text::trim(*line);
    if (answer.empty()) return preselected;
    std::size_t chosen = 0;
    const auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), chosen);
    // The whole answer has to be a number in range. With three items "2" returns index 1, while
    // "2x", "0", "4" and a number too large for size_t are asked again.
    if (ec == std::errc() && end == answer.data() + answer.size() && chosen >= 1 &&
        chosen <= items.size()) {
      return chosen - 1;
    }
  }
}

std::optional<bool> prompt_yes_no(const Context& ctx, std::string_view question, bool default_yes) {
  const std::string shown =
      fmt::format("{} {} ", question, ctx.dim(default_yes ? "[Y/n]" : "[y/N]"));
  while (true) {
    auto line = ask_line(ctx, shown);
    if (!line) return std::nullopt;
    const std::string answer = text::to_lower(text::trim(*line));
    if (answer.empty()) return default_yes;
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
  }
}

}  // namespace zorv::cli
