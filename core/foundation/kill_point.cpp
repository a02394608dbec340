/*
 * Sends SIGKILL to its own process at one named step; the environment is read only once, on the
 * first call.
 */
#include "core/foundation/kill_point.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace zorv {

void kill_point(std::string_view step) {
  static const char* const at = std::getenv("ZORV_TEST_KILL_AT");
  if (at != nullptr && step == at) ::kill(::getpid(), SIGKILL);
}

}  // namespace zorv
