#include "cli/entry.hpp"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.hpp"

namespace zorv::cli {

int run_main(int argc, char** argv) {
  // Writing into a closed pipe ends the process quietly, as for any filter.
  std::signal(SIGPIPE, SIG_DFL);

  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  if (args.empty()) args.emplace_back("zorv");

  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    std::FILE* out = exit->to_stderr ? stderr : stdout;
    std::fwrite(exit->text.data(), 1, exit->text.size(), out);
    std::fflush(out);
    return exit->status;
  }

  // The command handlers come later; say so plainly rather than pretend.
  const Cli& cli = std::get<Cli>(parsed);
  std::string msg = "error: `zorv " + command_path(cli.command) + "` is not available yet\n";
  std::fputs(msg.c_str(), stderr);
  return 1;
}

}  // namespace zorv::cli
