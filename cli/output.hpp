#pragma once
// What every command shares for its output (the colour rule and styles
// are the context's): the glyphs of the human forms, the output-format choice, the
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

#include "cli/context.hpp"
#include "cli/parser.hpp"
#include "core/records/format.hpp"

namespace zorv {
struct SignerCheck;
enum class TaskStatus;
}

namespace zorv::cli {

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

// Warns on stderr of a project configuration (.zorv/config.toml under
// `state_dir`) or user configuration that cannot be read, naming the file
// and what is wrong with it (its line where that is known): a command that
// goes on with the default settings must not ignore someone's settings
// without a word.
void warn_of_unreadable_config(const Context& ctx, const std::filesystem::path& state_dir);

// A note on stderr naming the writes cut short under `state_dir` (an apply
// that wrote some files, a seal being moved in): a reading command shows
// the tree as they left it, which the next writer puts back or completes.
void note_interrupted_writes(const Context& ctx, const std::filesystem::path& state_dir);

// What log and show print after a seal's agent: nothing for a verified
// author, else " (UNVERIFIED: why)" or " (INVALID: why)".
std::string author_note(const Context& ctx, const SignerCheck& signer);
// A seal's task status as log and show print it: in progress yellow,
// complete green, blocked red.
std::string seal_status_word(const Context& ctx, TaskStatus status);
// "s" unless the count is exactly 1.
inline std::string_view plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// ---- format choice ----------------------------------------------------------------

// Where a resolved format name came from.
enum class FormatSource : std::uint8_t { Flag, Environment, Project, User, Fallback };

struct FormatChoice {
  std::string name;
  FormatSource source = FormatSource::Fallback;
};

// The flag unchanged when given; else ZORV_FORMAT when it names a known
// format (an unknown value is warned about on the error stream); else the
// project configuration's output.format (project opened from the context's
// directory), else the user configuration's, else `fallback`. Never fails.
FormatChoice choose_format(const std::optional<std::string>& flag, const Context& ctx, std::string_view fallback);
// The name alone.
std::string resolve_format(const std::optional<std::string>& flag, const Context& ctx, std::string_view fallback);

// What help states as the default of a --format resolved as above, here:
// the name the command prints in and where it came from
// ("toon, from the project configuration").
std::string format_default_text(const Context& ctx, const LiveDefault& live);

// The formatter for "json", "json-compact" or "toon" (holding the project's
// name, or the last component of the context's directory), nullptr for
// every other name.
std::unique_ptr<OutputFormatter> make_formatter(std::string_view format, const Context& ctx);

// ---- spinner ----------------------------------------------------------------------

// A braille spinner with a message on the context's error stream, redrawn
// every 80 ms from its own thread. It draws nothing when that stream is not
// a terminal. Clearing (or destroying) it erases its line.
class Spinner {
 public:
  Spinner(const Context& ctx, std::string message);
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

  Output& err_;
  std::string frame_style_on_;
  std::string frame_style_off_;
  std::mutex mutex_;
  std::string message_;
  std::size_t frame_ = 0;
  std::condition_variable wake_;
  bool stop_ = false;
  bool visible_ = false;
  bool finished_ = false;
  std::thread ticker_;
};

std::unique_ptr<Spinner> make_spinner(const Context& ctx, std::string_view message);

}  // namespace zorv::cli
