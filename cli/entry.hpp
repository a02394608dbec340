#pragma once
// Process entry of the command line: parse, dispatch, print, exit status.

namespace zorv::cli {

int run_main(int argc, char** argv);

}  // namespace zorv::cli
