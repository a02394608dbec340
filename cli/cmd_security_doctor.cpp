// zorv security events (the security log, newest first) and zorv doctor
// (health checks of the state directory).

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "core/fsutil.hpp"
#include "core/jsonio.hpp"
#include "core/migrate.hpp"
#include "core/repo.hpp"
#include "core/security.hpp"
#include "core/timeutil.hpp"

namespace zorv::cli {

namespace {

std::optional<Severity> exact_severity(std::string_view text) {
  if (text == "info") return Severity::Info;
  if (text == "warning") return Severity::Warning;
  if (text == "critical") return Severity::Critical;
  return std::nullopt;
}

std::string severity_label(Severity s) {
  switch (s) {
    case Severity::Critical: return bold_red("CRIT");
    case Severity::Warning: return bold_yellow("WARN");
    case Severity::Info: return dim("INFO");
  }
  return "INFO";
}

}  // namespace

CommandResult cmd_security_events(const std::filesystem::path& cwd, const SecurityCommands::Events& args) {
  // The log of this directory's own state: no workspace pointer is followed.
  const std::filesystem::path state_dir = cwd / ".zorv";
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(state_dir, ec))) {
    return command_error("not a zorv repository (no .zorv directory)");
  }

  std::optional<Severity> filter;
  if (args.severity) {
    filter = exact_severity(*args.severity);
    if (!filter) {
      write_err("unknown severity '" + *args.severity + "' — expected info, warning, or critical\n");
      std::exit(1);
    }
  }

  const SecurityEventLogger logger(state_dir);
  auto read = logger.read_events(filter);
  if (!read) return std::unexpected(CommandError(read.error()));
  std::vector<SecurityEvent> events;
  for (SecurityEvent& e : *read) {
    if (!args.event_type || e.event_type == *args.event_type) events.push_back(std::move(e));
  }
  std::reverse(events.begin(), events.end());
  if (args.limit && *args.limit < events.size()) events.resize(*args.limit);

  if (args.format == "json") {
    json::Json list = json::Json::array();
    for (const SecurityEvent& e : events) list.push_back(to_json(e));
    auto text = json::checked_dump_pretty(list);
    if (!text) return std::unexpected(CommandError(text.error()));
    write_out(*text + "\n");
    return {};
  }

  if (events.empty()) {
    std::string out = "no security events recorded\n";
    if (args.severity) out += "  " + dim("(filtered by severity: " + *args.severity + ")") + "\n";
    write_out(out);
    return {};
  }
  std::string out = bold(std::to_string(events.size())) + " security event(s)";
  if (args.severity) out += " (severity: " + *args.severity + ")";
  out += ":\n\n";
  for (const SecurityEvent& e : events) {
    out += "[" + severity_label(e.severity) + "] " + dim(format_utc(e.timestamp, "%Y-%m-%d %H:%M:%S UTC")) + " " +
           cyan(e.event_type);
    if (e.agent_id) out += " agent=" + cyan(*e.agent_id);
    out += "\n  " + e.details + "\n\n";
  }
  write_out(out);
  return {};
}

CommandResult cmd_doctor(const std::filesystem::path& cwd, bool json, bool fix) {
  auto repo = Repository::open_from_dir(cwd);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  const DoctorReport report = DoctorReport::run(repo->zorv_dir());

  if (fix) write_err(yellow("note:") + " --fix is reserved for a future release. Showing report only.\n");

  if (json) {
    auto text = json::checked_dump_pretty(to_json(report));
    if (!text) return std::unexpected(CommandError(text.error()));
    write_out(*text + "\n");
    return {};
  }

  std::string out;
  for (const DoctorCheck& check : report.checks) {
    std::string mark;
    switch (check.status) {
      case CheckStatus::Pass: mark = green(glyph::kPass); break;
      case CheckStatus::Fail: mark = red(glyph::kFail); break;
      case CheckStatus::Warning: mark = yellow(glyph::kNotice); break;
    }
    out += "  " + mark + " " + check.name + " — " + check.message + "\n";
  }
  out += "\n";
  const std::string failed = std::to_string(report.failed);
  const std::string warnings = std::to_string(report.warnings);
  out += "  " + green(std::to_string(report.passed)) + " passed, " + (report.failed > 0 ? red(failed) : failed) +
         " failed, " + (report.warnings > 0 ? yellow(warnings) : warnings) + " warnings\n";
  write_out(out);
  if (report.failed > 0) {
    std::fflush(stdout);
    std::exit(1);
  }
  return {};
}

}  // namespace zorv::cli
