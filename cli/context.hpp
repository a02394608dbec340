#pragma once
// What a command runs with: its directory, the streams it writes to, its
// input, the environment it reads and what of it is a terminal. The entry
// layer builds one from the process; an in-process caller (MCP server,
// Python module, tests) builds its own and captures the output.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <istream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/location.hpp"

namespace zorv::cli {

// A stream a command writes to.
class Output {
 public:
  virtual ~Output() = default;
  virtual void write(std::string_view text) = 0;
  // Returns false when what was written could not be delivered.
  virtual bool flush() { return true; }
};

// One of the process's stdio streams.
class StdioOutput final : public Output {
 public:
  explicit StdioOutput(std::FILE* file) : file_(file) {}
  void write(std::string_view text) override;
  bool flush() override;

 private:
  std::FILE* file_;
};

// Keeps what is written, for callers that capture a command's output.
class StringOutput final : public Output {
 public:
  void write(std::string_view text) override;
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// The value of an environment variable, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Which of the three standard streams are terminals.
struct TerminalFacts {
  bool in = false;
  bool out = false;
  bool err = false;
};

enum class Colour : std::uint8_t { None, Red, Green, Yellow, Cyan };

struct Style {
  Colour colour = Colour::None;
  bool bold = false;
  bool dim = false;
};

// Where a command runs, worked out once: the entry's warning, the
// repository it opens and every other consumer see the same answer.
struct LocationSlot {
  std::once_flag once;
  Location location;
};

struct Context {
  std::filesystem::path cwd;
  Output& out;
  Output& err;
  std::istream& in;
  EnvLookup env;
  TerminalFacts terminal;
  // Shared by the copies of one context; Context::at starts afresh.
  std::shared_ptr<LocationSlot> located = std::make_shared<LocationSlot>();

  // locate(cwd), computed on first use.
  const Location& location() const;

  // The process's own streams, environment and terminal facts.
  static Context process(std::filesystem::path cwd);

  // The same context for another directory.
  Context at(std::filesystem::path dir) const;

  std::optional<std::string> getenv(std::string_view name) const { return env ? env(name) : std::nullopt; }

  // Results on the output stream.
  void write_out(std::string_view text) const { out.write(text); }
  // Warnings, notes and prompts: what is pending on the output stream goes
  // first, so the two streams interleave as written.
  void write_err(std::string_view text) const;

  // CLICOLOR_FORCE set and not "0" turns colour on; else NO_COLOR set turns
  // it off; else colour is on when CLICOLOR is not "0" and the output
  // stream is a terminal. The same rule holds for words on the error stream.
  bool colour() const;

  // The text wrapped in the style's escape sequences, or the plain text when
  // colour is off or the style is empty.
  std::string paint(std::string_view text, Style style) const;

  std::string bold(std::string_view t) const { return paint(t, {.bold = true}); }
  std::string dim(std::string_view t) const { return paint(t, {.dim = true}); }
  std::string red(std::string_view t) const { return paint(t, {.colour = Colour::Red}); }
  std::string green(std::string_view t) const { return paint(t, {.colour = Colour::Green}); }
  std::string yellow(std::string_view t) const { return paint(t, {.colour = Colour::Yellow}); }
  std::string cyan(std::string_view t) const { return paint(t, {.colour = Colour::Cyan}); }
  std::string bold_red(std::string_view t) const { return paint(t, {.colour = Colour::Red, .bold = true}); }
  std::string bold_green(std::string_view t) const { return paint(t, {.colour = Colour::Green, .bold = true}); }
  std::string bold_yellow(std::string_view t) const { return paint(t, {.colour = Colour::Yellow, .bold = true}); }
  std::string bold_cyan(std::string_view t) const { return paint(t, {.colour = Colour::Cyan, .bold = true}); }
};

}  // namespace zorv::cli
