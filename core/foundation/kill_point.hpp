#pragma once
// For tests of interrupted writes: with ZORV_TEST_KILL_AT naming `step`,
// the process kills itself there, as an outside SIGKILL would.

#include <string_view>

namespace zorv {

void kill_point(std::string_view step);

}  // namespace zorv
