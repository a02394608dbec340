#pragma once
// The status command's live view, and the few rendering pieces it shares
// with the one-shot report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cli/context.hpp"
#include "cli/commands.hpp"
#include "core/records/status.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv::cli {

// Redraws the report on the terminal (raw mode) until q, Escape or Ctrl+C;
// d and f leave and run the diff or the finish command in its place.
CommandResult run_status_live(const Context& ctx, const Commands::Status& args);

// One spec row of the report on standard output.
void print_spec_brief(const Context& ctx, const SpecBrief& brief);

// "── <title> " filled with "─" to 52 characters.
std::string status_section_header(std::string_view title);
// Padded with spaces on the right to `width` characters; longer text whole.
std::string pad_right(std::string_view text, std::size_t width);
// strftime in the local time zone.
std::string local_time_text(Timestamp t, const char* pattern);
// Whole seconds from `then` to now, negative for a time in the future.
std::int64_t seconds_since(Timestamp then);

// What the live view does with one chunk of terminal input.
enum class LiveKey { Quit, Diff, Finish, Redraw };
LiveKey classify_live_input(std::string_view bytes);

// The redraw interval in seconds: never below one, so the view cannot spin.
std::uint64_t live_interval(std::uint64_t requested);

}  // namespace zorv::cli
