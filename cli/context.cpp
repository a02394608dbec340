/*
 * Gives a command the streams, environment and terminal state it runs with, taken from the process
 * or supplied by a caller. Text goes out through the context's two outputs, and write_err flushes
 * the first before it writes to the second. The location is worked out once in a slot that copies
 * of a context share, and paint asks colour before it adds an escape sequence.
 */
#include "cli/context.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace zorv::cli {

void StdioOutput::write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), file_); }

bool StdioOutput::flush() { return std::fflush(file_) == 0; }

void StringOutput::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  text_ += text;
}

std::string StringOutput::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

Context Context::process(std::filesystem::path cwd) {
  // Context holds references to its outputs, so these are static and outlive the returned context
  // and its copies.
  static StdioOutput out(stdout);
  static StdioOutput err(stderr);
  const auto lookup = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return Context{
      .cwd = std::move(cwd),
      .out = out,
      .err = err,
      .in = std::cin,
      .env = lookup,
      .terminal = {.in = ::isatty(STDIN_FILENO) == 1,
                   .out = ::isatty(STDOUT_FILENO) == 1,
                   .err = ::isatty(STDERR_FILENO) == 1},
  };
}

Context Context::at(std::filesystem::path dir) const {
  // located is left to its default initializer, which makes a new slot; passing the old one on
  // would give the location of the old cwd.
  return Context{.cwd = std::move(dir), .out = out, .err = err, .in = in, .env = env, .terminal = terminal};
}

const Location& Context::location() const {
  std::call_once(located->once, [this] { located->location = locate(cwd); });
  return located->location;
}

void Context::write_err(std::string_view text) const {
  (void)out.flush();
  err.write(text);
  (void)err.flush();
}

bool Context::colour() const {
  // A variable set to nothing also counts as set here.
  if (auto force = getenv("CLICOLOR_FORCE"); force && *force != "0") return true;
  if (getenv("NO_COLOR")) return false;
  if (auto c = getenv("CLICOLOR"); c && *c == "0") return false;
  return terminal.out;
}

std::string Context::paint(std::string_view text, Style style) const {
  if (style.colour == Colour::None && !style.bold && !style.dim) return std::string(text);
  if (!colour()) return std::string(text);
  std::string codes;
  const auto add = [&](std::string_view code) {
    if (!codes.empty()) codes += ';';
    codes += code;
  };
  // Codes are joined by ";", so bold with red gives "1;31".
  if (style.bold) add("1");
  if (style.dim) add("2");
  switch (style.colour) {
    case Colour::Red: add("31"); break;
    case Colour::Green: add("32"); break;
    case Colour::Yellow: add("33"); break;
    case Colour::Cyan: add("36"); break;
    case Colour::None: break;
  }
  std::string out = "\x1b[" + codes + "m";
  out += text;
  out += "\x1b[0m";
  return out;
}

}  // namespace zorv::cli
