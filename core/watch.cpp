/*
 * Closes the event channel before reporting failure, so a reader of the events sees their end
 * rather than waiting for more.
 */
#include "core/watch.hpp"

namespace zorv::watch {

// Placeholder until the loop lands.
Result<WatchSummary> run_watch_loop(const Repository&, const WatchConfig&,
                                    std::shared_ptr<Channel<WatchEvent>> events,
                                    std::shared_ptr<Channel<StopMessage>>) {
  events->close_sender();
  return fail(ZorvError::other("the watch loop is not written yet"));
}

}  // namespace zorv::watch
