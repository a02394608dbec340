// `zorv seal`: records the working tree's changes as a seal, with the
// reminders agents need (context run, spec link) and the report people read.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "cli/identity.hpp"
#include "cli/output.hpp"
#include "cli/work_handlers.hpp"
#include "core/fsutil.hpp"
#include "core/repo.hpp"
#include "core/repo/seal_types.hpp"
#include "core/security.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The token of the directory the command runs in (not the project a
// workspace pointer leads to); unreadable counts as none.
std::optional<std::int64_t> read_context_token(const fs::path& cwd) {
  auto content = read_file(cwd / ".zorv" / ".context_token");
  if (!content) return std::nullopt;
  return parse_context_token(*content);
}

std::optional<TaskStatus> seal_status(std::string_view text) {
  if (text == "in-progress") return TaskStatus::InProgress;
  if (text == "complete") return TaskStatus::Complete;
  if (text == "blocked") return TaskStatus::Blocked;
  return std::nullopt;
}

std::string change_line(const FileChange& c) {
  std::string g;
  switch (c.change_type) {
    case ChangeType::Added: g = green("+"); break;
    case ChangeType::Modified: g = yellow("~"); break;
    case ChangeType::Deleted: g = red("-"); break;
  }
  return "    " + g + " " + c.path + "\n";
}

std::string seal_line(const Repository& repo, const Seal& seal) {
  std::string line = bold_green("sealed") + " " + cyan(short_id(seal.id));
  if (seal.spec_id) {
    auto spec = repo.load_spec(*seal.spec_id);
    if (spec && !spec->slug.empty()) {
      line += "  spec: " + cyan(*seal.spec_id) + " (" + dim(spec->slug) + ")";
    } else {
      line += "  spec: " + cyan(*seal.spec_id);
    }
  }
  return line + "\n";
}

std::string head_check_lines(const SealConflictWarning& w) {
  if (w.is_clean) {
    return fmt::format("  {} HEAD moved ({} intervening seal(s)), but no file overlap\n", dim("note:"),
                       w.intervening_seals.size());
  }
  std::string out =
      fmt::format("  {} HEAD moved, {} overlapping file(s):\n", bold_yellow("WARNING:"), w.overlapping_files.size());
  for (const std::string& f : w.overlapping_files) out += "    " + yellow("!") + " " + red(f) + "\n";
  out += "  consider running " + cyan("`zorv converge`") + " to reconcile\n";
  return out;
}

void print_report(const Repository& repo, const Commands::Seal& args, const Seal& seal,
                  const std::optional<SealConflictWarning>& head_warning) {
  std::string out = seal_line(repo, seal);
  if (head_warning) out += head_check_lines(*head_warning);
  out += "  " + dim("summary:") + " " + seal.summary + "\n";

  if (args.tests_passed || args.tests_failed || args.linted) {
    out += "  " + dim("verified") + ":";
    if (args.tests_passed) out += " " + green(std::to_string(*args.tests_passed)) + " passed";
    if (args.tests_failed) out += " " + red(std::to_string(*args.tests_failed)) + " failed";
    if (args.linted) out += " " + green("linted");
    out += "\n";
  }

  out += fmt::format("  {} {} file(s)\n", dim("changes:"), seal.changes.size());
  for (const FileChange& c : seal.changes) out += change_line(c);

  if (seal.convergence && seal.convergence->attempted) {
    const SealConvergenceResult& cr = *seal.convergence;
    if (cr.succeeded) {
      out += fmt::format("  {} merged {} file(s) across {} specs\n", bold_green("converged:"), cr.files_merged,
                         cr.specs_involved.size());
    } else {
      out += "  " + bold_yellow("convergence:") + " " + cr.message.value_or("incomplete") + "\n";
    }
  }

  if (seal.changes.empty() && !args.allow_empty && !seal.summary.empty()) {
    out += "  " + bold_yellow("HINT:") + " 0 file changes but summary is non-empty.\n";
    out += "        Another agent may have sealed overlapping files first.\n";
    out += "        Check " + cyan("`zorv context`") + " for file ownership.\n";
  }

  if (seal.spec_id) {
    std::vector<std::string> paths;
    paths.reserve(seal.changes.size());
    for (const FileChange& c : seal.changes) paths.push_back(c.path);
    if (auto scope = repo.check_file_scope(*seal.spec_id, paths)) {
      out += fmt::format("  {} {} file(s) outside spec '{}' scope:\n", bold_yellow("SCOPE:"),
                         scope->out_of_scope_files.size(), cyan(*seal.spec_id));
      for (const std::string& f : scope->out_of_scope_files) out += "    " + yellow("!") + " " + red(f) + "\n";
    }
  }
  write_out(out);

  // Stored warnings stay in the record, but what the walk left out of the
  // seal must reach the person who sealed.
  constexpr std::string_view kSkipped = "SKIPPED_PATH: ";
  for (const std::string& w : seal.warnings) {
    if (w.starts_with(kSkipped)) write_err(bold_yellow("warning:") + " " + w.substr(kSkipped.size()) + "\n");
  }

  if (seal.spec_id && seal.status == TaskStatus::Complete) {
    std::vector<Seal> history;
    if (auto log = repo.spec_log(*seal.spec_id)) history = std::move(*log);
    bool other_in_progress = false;
    for (const Seal& s : history) {
      if (s.id != seal.id && s.status == TaskStatus::InProgress) other_in_progress = true;
    }
    if (!other_in_progress && history.size() <= 1) {
      write_err("  " + bold_yellow("HINT:") + " This is the only seal for spec '" + cyan(*seal.spec_id) +
                "' and it's marked 'complete'.\n" +
                "        Consider using --status in-progress for intermediate work,\n"
                "        reserving --status complete for the final checkpoint.\n");
    }
  }
}

}  // namespace

std::optional<std::int64_t> parse_context_token(std::string_view content) {
  while (!content.empty() && is_space(content.front())) content.remove_prefix(1);
  while (!content.empty() && is_space(content.back())) content.remove_suffix(1);
  bool negative = false;
  if (!content.empty() && (content.front() == '+' || content.front() == '-')) {
    negative = content.front() == '-';
    content.remove_prefix(1);
  }
  if (content.empty()) return std::nullopt;
  // Accumulated as a negative number so INT64_MIN is reachable.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : content) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

bool context_token_fresh(std::optional<std::int64_t> token, std::int64_t now) {
  if (!token) return false;
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, *token, &age)) return *token > now;
  return age < kContextTokenMaxAge;
}

CommandResult run_seal(const fs::path& cwd, const Commands::Seal& args, const std::string& agent) {
  const bool env_agent = detect_agent_from_env().has_value();
  const bool stale_context =
      env_agent && !context_token_fresh(read_context_token(cwd), static_cast<std::int64_t>(std::time(nullptr)));
  if (stale_context) {
    write_err(bold_yellow("warning:") + " No `zorv context` run detected this session.\n" +
              "  Run `zorv context` first to get project state.\n");
  }

  auto repo = Repository::open_from_dir(cwd);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  // Enforcement is on when the settings or the flag ask for it; the flag
  // never switches the setting off.
  if (args.enforce_scope) repo->set_enforce_scope(true);

  std::optional<std::string> spec_id;
  if (args.spec) {
    auto spec = repo->resolve_spec(*args.spec);
    if (!spec) return std::unexpected(CommandError(spec.error()));
    spec_id = spec->id;
  } else if (auto claimed = repo->resolve_spec_for_agent(std::nullopt, agent)) {
    spec_id = *claimed;
  } else if (env_agent) {
    write_err(bold_red("ERROR:") + " No active spec for this seal.\n" +
              "  Create one: zorv spec add \"brief description of your task\"\n"
              "  Then retry your seal.\n"
              "\n"
              "  Agents must link seals to specs for tracking and coordination.\n");
    std::fflush(stdout);
    std::exit(1);
  } else {
    write_err(bold_yellow("warning:") + " This seal has no spec. Run `zorv spec add` for tracking.\n");
  }

  const AgentIdentity identity{agent, agent == "human" ? AgentType::Human : AgentType::Agent};

  TaskStatus status = TaskStatus::InProgress;
  if (auto parsed = seal_status(args.status)) {
    status = *parsed;
  } else {
    write_err("WARNING: unknown status '" + args.status + "', using 'in-progress'\n");
  }

  const Verification verification{args.tests_passed, args.tests_failed, args.linted};

  std::optional<SealConflictWarning> head_warning;
  Result<Seal> sealed = [&]() -> Result<Seal> {
    if (args.paths) {
      return repo->seal_paths(identity, args.summary, spec_id, status, verification, args.allow_empty, *args.paths);
    }
    if (args.expected_head) {
      auto checked = repo->seal_with_check(identity, args.summary, spec_id, status, verification, args.allow_empty,
                                           args.expected_head);
      if (!checked) return std::unexpected(checked.error());
      head_warning = std::move(checked->second);
      return std::move(checked->first);
    }
    return repo->seal(identity, args.summary, spec_id, status, verification, args.allow_empty);
  }();
  if (!sealed) return std::unexpected(CommandError(sealed.error()));

  // Only now is it true that the seal was saved.
  if (stale_context) write_err("  Seal saved, but your work may conflict with other agents.\n");

  print_report(*repo, args, *sealed, head_warning);
  return {};
}

}  // namespace zorv::cli
