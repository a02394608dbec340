// `zorv watch` in its four forms.

#include "cli/watch_ui.hpp"

#include "cli/dispatch.hpp"

namespace zorv::cli {

// Placeholders until the watch handlers land.
CommandResult cmd_watch_foreground(const Context&, const WatchRun&) { return not_available("watch"); }
CommandResult cmd_watch_daemon_child(const Context&, const WatchRun&) {
  return not_available("watch");
}
CommandResult cmd_watch_daemon(const Context&, const WatchRun&) {
  return not_available("watch --daemon");
}
CommandResult cmd_watch_status(const Context&) { return not_available("watch --status"); }
CommandResult cmd_watch_stop(const Context&) { return not_available("watch --stop"); }

}  // namespace zorv::cli
