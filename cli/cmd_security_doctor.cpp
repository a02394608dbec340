// zorv security events (the security log, newest first) and zorv doctor
// (health checks of the state directory).

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/admin_handlers.hpp"
#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/maintenance/migrate.hpp"
#include "core/repo.hpp"
#include "core/store/security.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv::cli {

namespace {

// Matches the three lowercase words exactly, so "Warning" or "warn" gives nullopt. The caller
// turns that into a refusal instead of listing events unfiltered.
std::optional<Severity> exact_severity(std::string_view text) {
  if (text == "info") return Severity::Info;
  if (text == "warning") return Severity::Warning;
  if (text == "critical") return Severity::Critical;
  return std::nullopt;
}

// The three words are four letters each, which keeps the text after the bracket aligned whatever
// the severity. The last return is reached only by a value outside the enumerators.
std::string severity_label(const Context& ctx, Severity s) {
  switch (s) {
    case Severity::Critical: return ctx.bold_red("CRIT");
    case Severity::Warning: return ctx.bold_yellow("WARN");
    case Severity::Info: return ctx.dim("INFO");
  }
  return "INFO";
}

}  // namespace

// Severity is filtered by the logger as it reads, the event type here afterwards; then the list is
// reversed and cut, and only then formatted. Each step relies on the one before, so the limit
// counts events that already passed both filters.
CommandResult cmd_security_events(const Context& ctx, const SecurityCommands::Events& args) {
  // The log of this directory's own state: no workspace pointer is followed.
  if (auto usable = admin::place_usable(ctx); !usable) return usable;
  const std::filesystem::path state_dir = ctx.cwd / ".zorv";
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link named .zorv counts as present even when
  // its target is gone. With the error_code overload a failed lookup does not throw: it gives a
  // status that exists() reports as false, and the command answers that there is no local state.
  if (!std::filesystem::exists(std::filesystem::symlink_status(state_dir, ec)) ||
      admin::in_workspace_directory(ctx)) {
    return command_error(no_local_state());
  }

  std::optional<Severity> filter;
  // Checked before the log is read, so a mistyped severity is refused without touching it. Without
  // the option the filter stays empty.
  if (args.severity) {
    filter = exact_severity(*args.severity);
    if (!filter) {
      return refusal("unknown severity '" + *args.severity + "' — expected info, warning, or critical\n");
    }
  }

  const SecurityEventLogger logger(state_dir);
  auto read = logger.read_events(filter);
  if (!read) return std::unexpected(CommandError(read.error()));
  std::vector<SecurityEvent> events;
  for (SecurityEvent& e : *read) {
    // The type is compared as exact text, and one that matches nothing gives an empty list, not a
    // refusal. Matching events are moved out of the read result, which must not be used after this
    // loop.
    if (!args.event_type || e.event_type == *args.event_type) events.push_back(std::move(e));
  }
  // Reversing has to come before the cut. Events read as a, b, c with a limit of 2 become c, b, a
  // and then c, b; cutting first would have kept a and b.
  std::reverse(events.begin(), events.end());
  if (args.limit && *args.limit < events.size()) events.resize(*args.limit);

  // Handled ahead of the empty check, so an empty result is still written as a JSON array and not
  // as a sentence.
  if (args.format == "json") {
    json::Json list = json::Json::array();
    for (const SecurityEvent& e : events) list.push_back(to_json(e));
    auto text = json::checked_dump_pretty(list);
    if (!text) return std::unexpected(CommandError(text.error()));
    ctx.write_out(*text + "\n");
    return {};
  }

  if (events.empty()) {
    std::string out = "no security events recorded\n";
    if (args.severity) out += "  " + ctx.dim("(filtered by severity: " + *args.severity + ")") + "\n";
    ctx.write_out(out);
    return {};
  }
  // The number is taken after the limit, so it counts the events printed below, not those in the
  // log.
  std::string out = ctx.bold(std::to_string(events.size())) + " security event(s)";
  if (args.severity) out += " (severity: " + *args.severity + ")";
  out += ":\n\n";
  for (const SecurityEvent& e : events) {
    out += "[" + severity_label(ctx, e.severity) + "] " + ctx.dim(format_utc(e.timestamp, "%Y-%m-%d %H:%M:%S UTC")) + " " +
           ctx.cyan(safe_text(e.event_type));
    if (e.agent_id) out += " agent=" + ctx.cyan(safe_text(*e.agent_id));
    // Details quote file names an agent chose: escaped, they cannot drive
    // the terminal or start a line of their own.
    out += "\n  " + safe_text(e.details) + "\n\n";
  }
  ctx.write_out(out);
  return {};
}

CommandResult cmd_doctor(const Context& ctx, bool json, bool fix) {
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  const DoctorReport report = DoctorReport::run(repo->state_dir());

  // Sent through write_err, so that with --json the text sent through write_out is the report
  // alone.
  if (fix) ctx.write_err(ctx.yellow("note:") + " --fix is reserved for a future release. Showing report only.\n");

  if (json) {
    auto text = json::checked_dump_pretty(to_json(report));
    if (!text) return std::unexpected(CommandError(text.error()));
    ctx.write_out(*text + "\n");
    return {};
  }

  std::string out;
  for (const DoctorCheck& check : report.checks) {
    std::string mark;
    switch (check.status) {
      case CheckStatus::Pass: mark = ctx.green(glyph::kPass); break;
      case CheckStatus::Fail: mark = ctx.red(glyph::kFail); break;
      case CheckStatus::Warning: mark = ctx.yellow(glyph::kNotice); break;
    }
    out += "  " + mark + " " + check.name + " — " + check.message + "\n";
  }
  out += "\n";
  const std::string failed = std::to_string(report.failed);
  const std::string warnings = std::to_string(report.warnings);
  // Failures and warnings are coloured only above zero, so a clean run shows plain zeros.
  out += "  " + ctx.green(std::to_string(report.passed)) + " passed, " + (report.failed > 0 ? ctx.red(failed) : failed) +
         " failed, " + (report.warnings > 0 ? ctx.yellow(warnings) : warnings) + " warnings\n";
  ctx.write_out(out);
  // Comes after the report is written, so the reader sees which checks failed. Warnings alone
  // leave the command successful.
  if (report.failed > 0) return silent_failure();
  return {};
}

}  // namespace zorv::cli
