#include "cli/entry.hpp"

#include <cstdio>

namespace zorv::cli {

int run_main(int, char**) {
  std::fputs("error: the command line is not available yet\n", stderr);
  return 1;
}

}  // namespace zorv::cli
