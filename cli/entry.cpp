#include "cli/entry.hpp"

#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/dispatch.hpp"
#include "cli/hints.hpp"
#include "cli/output.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/heap.hpp"
#include "core/foundation/parallel.hpp"
#include "core/store/location.hpp"

namespace zorv::cli {

int report_failure(const Context& ctx, const CommandError& error) {
  if (error.own_lines) {
    if (!error.text.empty()) ctx.write_err(error.text);
    return error.status;
  }
  // An error names what it was given or read, which may carry controls.
  std::string text = ctx.bold_red("error:") + " " + safe_text(error.text, true) + "\n";
  if (auto hint = error_hint(error, ctx.location())) {
    text += "  " + ctx.yellow("hint:") + " " + safe_text(*hint, true) + "\n";
  }
  ctx.write_err(text);
  return error.status;
}

namespace {

// A workspace pointer here that is not followed (it belongs to another
// directory) leaves this one plain files: said before any command runs. A
// broken one is the error of every command that needs the place.
void warn_of_unfollowed_pointer(const Context& ctx) {
  const Location& where = ctx.location();
  if (where.kind != LocationKind::UnfollowedPointer) return;
  ctx.write_err(ctx.bold_yellow("warning:") + " " +
                safe_text(fmt::format("{} is not followed, as {}; this directory is not that "
                                      "workspace",
                                      where.pointer_file().string(), where.reason)) +
                "\n");
}

}  // namespace

int run_main(int argc, char** argv) {
  // The reports build their histories in tens of megabytes of small
  // allocations (about 11,000 page faults for a status report at 20,000
  // seals without this).
  prepare_heap(kProgramHeapBytes);
  set_thread_start(prepare_thread_heap);
  // Writing into a closed pipe ends the process quietly, as for any filter.
  std::signal(SIGPIPE, SIG_DFL);

  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  if (args.empty()) args.emplace_back("zorv");

  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  const Context ctx = Context::process(cwd);

  auto parsed = parse_command_line(args, [&](const LiveDefault& live) { return format_default_text(ctx, live); });
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    Output& out = exit->to_stderr ? ctx.err : ctx.out;
    out.write(exit->text);
    (void)out.flush();
    return exit->status;
  }
  const Cli& cli = std::get<Cli>(parsed);

  if (ec) {
    ctx.write_err("error: cannot determine current directory: " + ec.message() + "\n");
    return 1;
  }

  warn_of_unfollowed_pointer(ctx);
  CommandResult result = dispatch(ctx, cli.command);
  (void)ctx.out.flush();
  if (!result) return report_failure(ctx, result.error());
  return 0;
}

}  // namespace zorv::cli
