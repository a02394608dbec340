#pragma once
// What every command shares for its output: the colour rule and styles,
// the glyphs of the human forms, the output-format choice, the
// machine-readable formatter for a format name, and the terminal spinner.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/format.hpp"

namespace zorv::cli {

// ---- colour -------------------------------------------------------------------

// CLICOLOR_FORCE set and not "0" turns colour on; else NO_COLOR set turns it
// off; else colour is on when CLICOLOR is not "0" and standard output is a
// terminal. The same rule holds for words written to standard error.
bool colour_enabled();

enum class Colour : std::uint8_t { None, Red, Green, Yellow, Cyan };

struct Style {
  Colour colour = Colour::None;
  bool bold = false;
  bool dim = false;
};

// The text wrapped in the style's escape sequences, or the plain text when
// colour is off or the style is empty.
std::string paint(std::string_view text, Style style);

inline std::string bold(std::string_view t) { return paint(t, {.bold = true}); }
inline std::string dim(std::string_view t) { return paint(t, {.dim = true}); }
inline std::string red(std::string_view t) { return paint(t, {.colour = Colour::Red}); }
inline std::string green(std::string_view t) { return paint(t, {.colour = Colour::Green}); }
inline std::string yellow(std::string_view t) { return paint(t, {.colour = Colour::Yellow}); }
inline std::string cyan(std::string_view t) { return paint(t, {.colour = Colour::Cyan}); }
inline std::string bold_red(std::string_view t) { return paint(t, {.colour = Colour::Red, .bold = true}); }
inline std::string bold_green(std::string_view t) { return paint(t, {.colour = Colour::Green, .bold = true}); }
inline std::string bold_yellow(std::string_view t) { return paint(t, {.colour = Colour::Yellow, .bold = true}); }
inline std::string bold_cyan(std::string_view t) { return paint(t, {.colour = Colour::Cyan, .bold = true}); }

// ---- glyphs -------------------------------------------------------------------

namespace glyph {
inline constexpr std::string_view kPass = "✓";
inline constexpr std::string_view kFail = "✗";
inline constexpr std::string_view kArrow = "→";
inline constexpr std::string_view kWarning = "⚠";
inline constexpr std::string_view kDot = "·";
inline constexpr std::string_view kNotice = "!";
inline constexpr std::string_view kEllipsis = "…";
inline constexpr std::string_view kEmDash = "—";
}  // namespace glyph

// ---- small text helpers ---------------------------------------------------------

// The first 12 characters of a seal or object id (a shorter id whole).
std::string_view short_id(std::string_view id);
// Stored text (summaries, titles, ids, paths, warnings) as it may be
// printed in human output: C0 controls, DEL and C1 controls become visible
// escapes ("\x1b", "\u009b"), so text from a pulled seal cannot drive the
// terminal; invalid UTF-8 shows as U+FFFD. A one-line field escapes line
// breaks and tabs too; with `multiline` they stay.
std::string safe_text(std::string_view text, bool multiline = false);
// "s" unless the count is exactly 1.
inline std::string_view plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// Unbuffered-enough writers for the two streams (stdio buffering, no
// locale, no formatting).
void write_out(std::string_view text);
void write_err(std::string_view text);

// ---- format choice ----------------------------------------------------------------

// The flag unchanged when given; else ZORV_FORMAT when it names a known
// format (an unknown value is warned about on standard error); else the
// project configuration's output.format, else the user configuration's,
// else `fallback`. Never fails.
std::string resolve_format(const std::optional<std::string>& flag, const std::filesystem::path& cwd,
                           std::string_view fallback);

// The formatter for "json", "json-compact" or "toon" (holding the project's
// name, or the last component of `cwd`), nullptr for every other name.
std::unique_ptr<OutputFormatter> make_formatter(std::string_view format, const std::filesystem::path& cwd);

// ---- spinner ----------------------------------------------------------------------

// A braille spinner with a message on standard error, redrawn every 80 ms
// from its own thread. It draws nothing when standard error is not a
// terminal. Clearing (or destroying) it erases its line.
class Spinner {
 public:
  explicit Spinner(std::string message);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  void set_message(std::string message);
  // Stops the ticker and erases the spinner's line.
  void finish_and_clear();
  bool visible() const { return visible_; }

 private:
  void run();
  void draw_locked();

  std::mutex mutex_;
  std::string message_;
  std::size_t frame_ = 0;
  std::condition_variable wake_;
  bool stop_ = false;
  bool visible_ = false;
  bool finished_ = false;
  std::thread ticker_;
};

std::unique_ptr<Spinner> make_spinner(std::string_view message);

}  // namespace zorv::cli
