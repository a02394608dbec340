#pragma once
// Running a helper program (git, which, a verify command) without a shell,
// with standard input from /dev/null and both output pipes captured.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/error.hpp"

namespace zorv {

struct ProcessOutput {
  std::optional<int> exit_code;  // absent when a signal ended the child
  std::optional<int> signal;
  bool core_dumped = false;  // with `signal`: the system kept a core image
  std::string out;
  std::string err;

  bool success() const { return exit_code == 0; }
};

// Starts argv[0] (searched on PATH) in `cwd` (the caller's directory when
// empty) and waits for it, reading both pipes concurrently so a chatty
// child cannot block. A child that cannot be started is an `Io` error
// carrying the errno of the failed exec (ENOENT when the program is not
// found); any exit status is a value, for the caller to judge.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                  const std::filesystem::path& cwd = {});

}  // namespace zorv
