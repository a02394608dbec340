// The live view of `zorv status --watch`: redraws the report at an
// interval on a terminal in raw mode and reacts to single keys.
//
// The terminal is put back into its saved mode on every way out: a key,
// an error while drawing or waiting, and SIGTERM, SIGHUP or SIGINT (whose
// handler restores it before the signal's default action ends the process).

#include "cli/status_live.hpp"

#include "cli/finish.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/dispatch.hpp"
#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "cli/terminal.hpp"
#include "core/repo.hpp"
#include "core/repo/reports.hpp"

namespace zorv::cli {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

void out(std::string& frame, std::string_view text = {}) {
  frame.append(text);
  frame.push_back('\n');
}

// Rows go straight to standard output through print_spec_brief, so the text gathered in `frame` is
// written and cleared first; otherwise the rows would come out above their own heading. The
// closing "more" line goes back into `frame` and is written with whatever follows.
void list_rows(const Context& ctx, std::string& frame, const std::vector<const SpecBrief*>& rows, bool all) {
  // Eight rows without `all` show five and then "... 3 more"; with `all` they show eight and no
  // such line.
  const std::size_t shown = all ? rows.size() : std::min<std::size_t>(5, rows.size());
  ctx.write_out(frame);
  frame.clear();
  for (std::size_t i = 0; i < shown; ++i) print_spec_brief(ctx, *rows[i]);
  if (rows.size() > shown) out(frame, fmt::format("  ... {} more", rows.size() - shown));
}

std::optional<CommandError> write_frame(const Context& ctx, std::string_view text) {
  ctx.write_out(text);
  // The flush is the point where a failed write is noticed, and errno is read straight after it.
  if (!ctx.out.flush()) return CommandError("cannot write to the terminal: " + errno_text(errno));
  return std::nullopt;
}

// Opens the repository afresh for each frame, so changes made by other processes show up at the
// next redraw. An error returned from here ends the live view.
std::optional<CommandError> draw(const Context& ctx, const Commands::Status& args,
                                 std::uint64_t interval) {
  // Clears the screen and moves the cursor to the top left corner; the text that follows is
  // written from there.
  if (auto e = write_frame(ctx, "\x1b[2J\x1b[1;1H")) return e;
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return CommandError(repo.error());
  auto report = zorv::status(*repo);
  if (!report) return CommandError(report.error());

  // A filter that was not given lets every spec through; when both are given, a spec must match
  // both. Only the Completed and In Progress lists are filtered, while the agent summary and the
  // Stale list show the whole report.
  auto passes = [&](const SpecBrief& r) {
    return (!args.agent || r.agent == *args.agent) && (!args.spec || r.id == *args.spec);
  };
  // These point into `report`, which must stay alive and unchanged until the rows are printed.
  std::vector<const SpecBrief*> completed;
  std::vector<const SpecBrief*> in_progress;
  for (const auto& r : report->specs_completed)
    if (passes(r)) completed.push_back(&r);
  for (const auto& r : report->specs_in_progress)
    if (passes(r)) in_progress.push_back(&r);

  std::string frame;
  out(frame, ctx.dim(fmt::format("── zorv status ── {} ── LIVE ({}s) ── {} ────────────", safe_text(report->project_name),
                             interval, local_time_text(now_utc(), "%-I:%M:%S %p"))));
  out(frame);
  const AgentSummary& agents = report->agents;
  if (agents.total == 0) {
    out(frame, "  No agent activity yet.");
  } else {
    // Totals of the whole report, so they can be larger than the filtered lists below.
    const std::size_t n = report->specs_in_progress.size();
    const std::size_t m = report->specs_completed.size();
    if (agents.active > 0) {
      out(frame, fmt::format("  {}  {:>3} agent{}   {} spec{} in progress", ctx.bold_green("Active"), agents.active,
                             plural(agents.active), n, plural(n)));
    }
    if (agents.done > 0) {
      out(frame, fmt::format("  {}    {:>3} agent{}   {} spec{} completed", ctx.bold_cyan("Done"), agents.done,
                             plural(agents.done), m, plural(m)));
    }
  }
  if (!completed.empty()) {
    out(frame);
    out(frame, ctx.dim(status_section_header("Completed")));
    list_rows(ctx, frame, completed, args.completed);
  }
  if (!in_progress.empty()) {
    out(frame);
    out(frame, ctx.dim(status_section_header("In Progress")));
    list_rows(ctx, frame, in_progress, args.active);
  }
  if (!report->stale_specs.empty()) {
    out(frame);
    out(frame, ctx.dim(status_section_header("Stale")));
    for (const auto& r : report->stale_specs) {
      out(frame, fmt::format("  {} {}  {}  (possibly stale)", ctx.yellow(glyph::kWarning), safe_text(r.id),
                             safe_text(r.title)));
    }
  }
  out(frame);
  out(frame, fmt::format("  {}", ctx.dim("Press q to quit · f to finish · d to diff")));
  // Writes only what has gathered since the last list_rows call, then flushes the whole frame.
  return write_frame(ctx, frame);
}

// The finish command as `zorv finish` without options would run it.
CommandResult run_finish_from_status(const Context& ctx) { return cmd_finish(ctx, FinishOptions{}); }

}  // namespace

std::uint64_t live_interval(std::uint64_t requested) { return requested < 1 ? 1 : requested; }

// The first key with a meaning decides and the rest of the chunk is dropped: "xdq" skips x and
// returns Diff. Arrow and function keys arrive as a Sequence and are skipped. Empty input, from a
// timeout or a resize, falls through to Redraw.
LiveKey classify_live_input(std::string_view bytes) {
  for (const KeyPress& key : split_keys(bytes)) {
    if (key.kind == KeyPress::Kind::Escape) return LiveKey::Quit;
    if (key.kind != KeyPress::Kind::Char) continue;
    // 0x03: Ctrl+C, which raw mode delivers as a key
    if (key.ch == 'q' || key.ch == '\x03') return LiveKey::Quit;
    if (key.ch == 'd') return LiveKey::Diff;
    if (key.ch == 'f') return LiveKey::Finish;
  }
  return LiveKey::Redraw;
}

CommandResult run_status_live(const Context& ctx, const Commands::Status& args) {
  const std::uint64_t interval = live_interval(args.interval);
  RawMode raw;
  if (auto e = raw.enter()) return std::unexpected(*e);

  // Kept until raw mode has been left, so the error is reported on a terminal back in its normal
  // mode.
  std::optional<CommandError> failure;
  LiveKey action = LiveKey::Quit;
  for (;;) {
    if (auto e = draw(ctx, args, interval)) {
      failure = std::move(e);
      break;
    }
    // poll takes its timeout as an int of milliseconds. The cap of one day, 86,400,000 ms, fits in
    // one: 5 seconds become 5000, while 100,000 seconds are cut to the cap.
    const int timeout_ms = static_cast<int>(std::min<std::uint64_t>(interval * 1000, 24ull * 3600 * 1000));
    auto input = read_terminal_input(timeout_ms);
    if (!input) {
      failure = std::move(input.error());
      break;
    }
    const LiveKey key = classify_live_input(*input);
    // A key without a meaning also redraws at once, and the wait then starts again with the full
    // interval.
    if (key == LiveKey::Redraw) continue;
    action = key;
    break;
  }

  // Must come before the diff or finish command, which expect line editing, echo and Ctrl+C to
  // work as usual. An error here is returned in place of a drawing or input failure.
  if (auto e = raw.leave()) return std::unexpected(*e);
  if (failure) return std::unexpected(*failure);

  switch (action) {
    case LiveKey::Diff: {
      ctx.write_out("\n");
      const std::string format = resolve_format(std::nullopt, ctx, "human");
      return cmd_diff(ctx, std::nullopt, std::nullopt, format, std::nullopt, std::nullopt, false, false,
                      std::nullopt, false, false, false);
    }
    case LiveKey::Finish:
      ctx.write_out("\n");
      (void)ctx.out.flush();
      return run_finish_from_status(ctx);
    case LiveKey::Quit:
    // The loop continues on Redraw, so it does not arrive here; the case only completes the enum.
    case LiveKey::Redraw:
      break;
  }
  return {};
}

}  // namespace zorv::cli
