#pragma once
// Process entry of the command line: parse, dispatch, print, exit status.

#include "cli/command.hpp"
#include "cli/context.hpp"

namespace zorv::cli {

int run_main(int argc, char** argv);

// The one report of a failed command on the context's error stream: the
// "error:" line and its hint, or a refusal's own lines. Returns the status
// the process ends with.
int report_failure(const Context& ctx, const CommandError& error);

}  // namespace zorv::cli
