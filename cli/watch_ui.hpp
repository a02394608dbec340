#pragma once
// `zorv watch`: the foreground live event view, the background daemon and
// its status and stop forms.

#include <cstdint>
#include <string>

#include "cli/command.hpp"
#include "cli/context.hpp"
#include "core/watch/watch.hpp"

namespace zorv::cli {

struct WatchRun {
  std::uint64_t interval = 5;
  bool auto_converge = true;
  std::uint32_t max_retries = 3;
  std::string log_file = ".zorv/watch.log";  // as configured
};

CommandResult cmd_watch_foreground(const Context& ctx, const WatchRun& run);
// Started with the hidden --log-file: the daemon child, without a terminal.
CommandResult cmd_watch_daemon_child(const Context& ctx, const WatchRun& run);
CommandResult cmd_watch_daemon(const Context& ctx, const WatchRun& run);
CommandResult cmd_watch_status(const Context& ctx);
CommandResult cmd_watch_stop(const Context& ctx);

// The run's length as the summary shows it: "59s", "1m 1s", "1h 1m".
std::string watch_duration_text(std::uint64_t seconds);
// The line (two for a conflict naming agents) of one event: on a terminal
// in raw mode each starts with "\r" and ends with "\r\n"; in the log they
// end with "\n" alone.
std::string watch_event_lines(const Context& ctx, const watch::WatchEvent& event,
                              bool raw_terminal);

}  // namespace zorv::cli
