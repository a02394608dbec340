// `zorv status`: the people-facing overview of a project, once as styled
// text or through a formatter, or as the live view on a terminal.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "cli/project_commands.hpp"
#include "cli/status_live.hpp"
#include "core/repo.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/workspaces.hpp"
#include "core/foundation/text.hpp"

namespace zorv::cli {

namespace {

// Text and newline go out in a single write_out call. With no text it writes a blank line, which
// the report uses as a spacer.
void line(const Context& ctx, std::string_view text = {}) {
  std::string s(text);
  s.push_back('\n');
  ctx.write_out(s);
}

// The rest of the line after a section title is filled with "─" up to 52
// characters.
std::string header_text(std::string_view title) {
  // The fill is measured in characters because "─" takes three bytes in UTF-8, so counting bytes
  // would end the line early. For "Stale" the opening part is 9 characters, so 43 dashes follow. A
  // title that already reaches 52 gets none and is not cut.
  std::string s = fmt::format("── {} ", title);
  std::size_t width = text::count_chars(s);
  while (width < 52) {
    s += "─";
    ++width;
  }
  return s;
}

void section(const Context& ctx, std::string_view title) {
  line(ctx);
  line(ctx, ctx.dim(header_text(title)));
}

// An option that is not set lets every row through, and when both are set a row must match both
// exactly. Only the three brief lists of the report go through this; the task and workspace
// sections are built from the full spec list.
bool passes(const SpecBrief& row, const Commands::Status& args) {
  if (args.agent && row.agent != *args.agent) return false;
  if (args.spec && row.id != *args.spec) return false;
  return true;
}

std::string_view task_status_label(SpecStatus status) {
  switch (status) {
    case SpecStatus::Pending: return "pending";
    case SpecStatus::InProgress: return "inprogress";
    case SpecStatus::Complete: return "complete";
    case SpecStatus::Blocked: return "blocked";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new status lacks a label.
  return "pending";
}

// How many rows of each list to print. Neither number may exceed the length of its list, since the
// report uses them as loop bounds for direct indexing.
struct Limits {
  std::size_t in_progress;
  std::size_t completed;
};

// The more specs there are in total (t), the fewer rows are shown, and each flag keeps its own
// list whole. With n=4 and m=8, t is 12: without flags the result is {0, 8}, so work in progress
// shrinks to its count line, while --active gives {4, 8}. With n=10 and m=20 it is {0, 5}, or {10,
// 5} with --active.
Limits display_limits(bool completed, bool active, std::size_t n, std::size_t m) {
  const std::size_t t = n + m;
  // Capped by m so the bound stays inside the list: with three completed specs this is 3.
  const std::size_t five = std::min<std::size_t>(5, m);
  if (completed) {
    // Both flags together land here and show everything, whatever the total, because `completed`
    // is tested before `active`.
    if (t < 6 || active) return {n, m};
    return {0, m};
  }
  if (active) {
    if (t < 16) return {n, m};
    if (t <= 50) return {n, five};
    return {n, 0};
  }
  if (t < 6) return {n, m};
  if (t <= 15) return {0, m};
  if (t <= 50) return {0, five};
  return {0, 0};
}

}  // namespace

// Pads by characters, not bytes, so accented or wide-encoded text still lines up. Text longer than
// the width is returned whole and pushes the later columns to the right.
std::string pad_right(std::string_view text, std::size_t width) {
  std::string s(text);
  for (std::size_t n = text::count_chars(text); n < width; ++n) s.push_back(' ');
  return s;
}

// Returns an empty string when the time cannot be converted. localtime_r fills the local `tm`, so
// no static buffer is shared between threads.
std::string local_time_text(Timestamp t, const char* pattern) {
  const std::time_t secs = static_cast<std::time_t>(unix_seconds(t));
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return {};
  char buf[64];
  // strftime returns 0 when the text and its terminator do not fit in the 64 bytes. The buffer's
  // contents are unspecified then, so the string is built from the length and comes out empty.
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// Whole seconds, with the fraction dropped. The result is negative when `then` lies ahead of this
// machine's clock; print_spec_brief shows that as "just now".
std::int64_t seconds_since(Timestamp then) {
  return std::chrono::duration_cast<std::chrono::seconds>(now_utc() - then).count();
}

// header_text has internal linkage, so this is how other translation units get the same header,
// without the dimming and blank line that section() adds.
std::string status_section_header(std::string_view title) { return header_text(title); }

void print_spec_brief(const Context& ctx, const SpecBrief& brief) {
  // Ages are cut down, not rounded: 59 seconds is "just now", 60 is "1m ago", 3599 is "59m ago"
  // and 7199 is "1h ago". There is no unit above hours, so two days read "48h ago".
  const std::int64_t s = seconds_since(brief.last_activity);
  std::string age;
  if (s < 60) {
    age = "just now";
  } else if (s < 3600) {
    age = fmt::format("{}m ago", s / 60);
  } else {
    age = fmt::format("{}h ago", s / 3600);
  }
  // The singular gets a space where the plural has its "s", so "1 seal " and "2 seals" are equally
  // wide and the age stays in its column.
  line(ctx, fmt::format("  {}  {} {} {} seal{}   {}", safe_text(brief.id), pad_right(safe_text(brief.title), 30),
                   pad_right(safe_text(brief.agent), 8), brief.seal_count, brief.seal_count == 1 ? " " : "s",
                   ctx.dim(age)));
}

namespace {

// Specs that run in a workspace of their own, with how far each has come.
void print_tasks(const Context& ctx, const std::vector<Spec>& specs) {
  std::size_t task_count = 0;
  std::size_t tasks_complete = 0;
  for (const Spec& spec : specs) {
    if (!spec.workspace) continue;
    // The header waits for the first spec that has a workspace, so a project without tasks prints
    // nothing here, not even an empty section.
    if (task_count == 0) section(ctx, "Tasks");
    ++task_count;
    const std::string seals =
        spec.sealed_by.size() == 1 ? std::string("1 seal") : fmt::format("{} seals", spec.sealed_by.size());
    if (spec.status == SpecStatus::Complete) {
      ++tasks_complete;
      line(ctx, fmt::format("  {} {}   ({})", pad_right(safe_text(spec.id), 24), ctx.green("complete"), seals));
    } else {
      line(ctx, fmt::format("  {} {} {}", pad_right(safe_text(spec.id), 24), pad_right(seals, 10),
                       ctx.yellow(task_status_label(spec.status))));
    }
  }
  if (task_count > 0) {
    line(ctx);
    // Whatever is not complete counts as in progress, pending and blocked included: one complete,
    // one blocked and one pending task give "1 complete / 2 in progress".
    line(ctx, fmt::format("  {} complete / {} in progress", tasks_complete, task_count - tasks_complete));
    if (tasks_complete > 0) {
      line(ctx, fmt::format("  Run {} when ready, or {} to converge and commit.", ctx.bold("`zorv converge-all`"),
                       ctx.bold("`zorv finish`")));
    }
  }
}

// Each workspace with how many of its specs are done, once there are two.
CommandResult print_workspaces(const Context& ctx, const Repository& repo, const std::vector<Spec>& specs) {
  auto workspaces = list_workspaces(repo);
  // By now the earlier sections have been written, so a failure here ends a report that is already
  // partly on screen.
  if (!workspaces) return std::unexpected(CommandError(workspaces.error()));
  if (workspaces->size() >= 2) {
    section(ctx, "Workspaces");
    // Columns as wide as their longest entry, so long paths keep the
    // counts in one column.
    std::size_t name_width = 20;
    // These are minimum widths. The main workspace's path is left out of the measuring because its
    // row shows "." instead. Lengths are taken after safe_text, as that is the text printed.
    std::size_t path_width = 25;
    for (const WorkspaceInfo& ws : *workspaces) {
      name_width = std::max(name_width, text::count_chars(safe_text(ws.name)));
      if (!ws.is_main) path_width = std::max(path_width, text::count_chars(safe_text(ws.path)));
    }
    for (const WorkspaceInfo& ws : *workspaces) {
      std::size_t total = 0, done = 0, busy = 0;
      for (const Spec& spec : specs) {
        // A spec without a workspace belongs to the main one; the others are matched by name. A
        // spec naming a workspace that is not in the list is counted in no row.
        const bool mine = spec.workspace ? *spec.workspace == ws.name : ws.is_main;
        if (!mine) continue;
        ++total;
        if (spec.status == SpecStatus::Complete) ++done;
        if (spec.status == SpecStatus::InProgress) ++busy;
      }
      std::string summary;
      // The main workspace is tested first, so it is never called ready to converge, even with all
      // its specs done. In the next branch, total > 0 keeps an empty workspace from passing as
      // finished, since 0 == 0.
      if (ws.is_main) {
        summary = "  base workspace";
      } else if (total > 0 && done == total) {
        summary = fmt::format("  {} complete ← ready to converge", done);
      } else {
        // Pending and blocked specs show up only in the total. Four specs with one complete, two
        // in progress and one blocked read "4 specs  1 complete, 2 in-progress".
        std::vector<std::string> parts;
        if (done > 0) parts.push_back(fmt::format("{} complete", done));
        if (busy > 0) parts.push_back(fmt::format("{} in-progress", busy));
        if (!parts.empty()) summary = "  " + fmt::format("{}", fmt::join(parts, ", "));
      }
      line(ctx, fmt::format("  {} {} {} specs{}", pad_right(safe_text(ws.name), name_width),
                       pad_right(ws.is_main ? "." : safe_text(ws.path), path_width),
                       total, summary));
    }
  }

  return {};
}

CommandResult print_human_report(const Context& ctx, const Repository& repo, const StatusOutput& report,
                                 const std::vector<Spec>& specs, const Commands::Status& args) {
  // These point into the report's own vectors, so the report must outlive them and must not be
  // changed while they are in use.
  std::vector<const SpecBrief*> in_progress;
  std::vector<const SpecBrief*> completed;
  std::vector<const SpecBrief*> stale;
  for (const auto& r : report.specs_in_progress)
    if (passes(r, args)) in_progress.push_back(&r);
  for (const auto& r : report.specs_completed)
    if (passes(r, args)) completed.push_back(&r);
  for (const auto& r : report.stale_specs)
    if (passes(r, args)) stale.push_back(&r);
  // Both counts are taken after filtering, so the row limits and the closing messages depend on
  // what passed the filters, not on the size of the project.
  const std::size_t n = in_progress.size();
  const std::size_t m = completed.size();
  const Limits limits = display_limits(args.completed, args.active, n, m);
  const AgentSummary& agents = report.agents;

  line(ctx);
  line(ctx, ctx.dim(fmt::format("── zorv status ── {} ── {} ────────────", safe_text(report.project_name),
                       local_time_text(report.timestamp, "%-I:%M %p"))));
  line(ctx);

  if (agents.total == 0) {
    line(ctx, "  No agent activity yet.");
  } else {
    if (agents.active > 0) {
      line(ctx, fmt::format("  {}  {:>3} agent{}   {} spec{} in progress", ctx.bold_green("Active"), agents.active,
                       plural(agents.active), n, plural(n)));
    }
    if (agents.done > 0) {
      line(ctx, fmt::format("  {}    {:>3} agent{}   {} spec{} completed (not committed)", ctx.bold_cyan("Done"),
                       agents.done, plural(agents.done), m, plural(m)));
    }
    if (agents.idle > 0) {
      line(ctx, fmt::format("  {}    {:>3} agent{}", ctx.paint("Idle", {.bold = true, .dim = true}), agents.idle,
                       plural(agents.idle)));
    }
  }

  if (m > 0) {
    section(ctx, "Completed (ready to finish)");
    for (std::size_t i = 0; i < limits.completed; ++i) print_spec_brief(ctx, *completed[i]);
    if (m > limits.completed) {
      const std::size_t more = m - limits.completed;
      line(ctx, fmt::format("  {} more completed spec{} (use --completed to see all)", more, plural(more)));
    }
    line(ctx);
    line(ctx, fmt::format("  {} spec{} complete · {} file{} changed · run {} when ready", m, plural(m),
                     report.total_files_changed, plural(report.total_files_changed), ctx.bold("`zorv finish`")));
  }

  if (n > 0) {
    section(ctx, "In Progress");
    // A limit of 0 means the list is collapsed: the rows are skipped and only the count line below
    // stands for them.
    if (limits.in_progress > 0) {
      for (std::size_t i = 0; i < limits.in_progress; ++i) print_spec_brief(ctx, *in_progress[i]);
      if (n > limits.in_progress) {
        line(ctx, fmt::format("  ... {} more (use --active to see all)", n - limits.in_progress));
      }
    }
    line(ctx, fmt::format("  {} spec{} across {} agent{}", n, plural(n), agents.active, plural(agents.active)));
  }

  if (!stale.empty()) {
    section(ctx, "Stale");
    for (const SpecBrief* r : stale) {
      const std::int64_t s = seconds_since(r->last_activity);
      const std::string age = s > 3599 ? fmt::format("last seal {}h ago", s / 3600)
                                       : fmt::format("last seal {}m ago", s / 60);
      line(ctx, fmt::format("  {} {}  {} {} {}", ctx.yellow(glyph::kWarning), safe_text(r->id),
                       pad_right(safe_text(r->title), 30), pad_right(safe_text(r->agent), 8), ctx.dim(age)));
    }
  }

  if (!report.untracked_changes.empty()) {
    section(ctx, "Untracked Changes");
    for (const auto& path : report.untracked_changes) {
      line(ctx, fmt::format("  {}  {}  {}", ctx.yellow(glyph::kWarning), safe_text(path), ctx.dim("(not in any seal)")));
    }
    line(ctx);
    line(ctx, fmt::format("  {}", ctx.dim("These changes have no zorv attribution.")));
    line(ctx, fmt::format("  {}", ctx.dim("They will be included in `zorv finish` but are not tracked by any spec.")));
  }
  (void)ctx.out.flush();

  print_tasks(ctx, specs);
  (void)ctx.out.flush();

  if (auto r = print_workspaces(ctx, repo, specs); !r) return r;

  // all_of is true for an empty range, so the emptiness test is what keeps a brand-new project on
  // the "No specs yet" message.
  const bool all_closed = !specs.empty() && std::ranges::all_of(specs, [](const Spec& spec) {
    return spec.commit_state != CommitState::Uncommitted || spec.lifecycle_state == LifecycleState::Cancelled ||
           spec.lifecycle_state == LifecycleState::Archived;
  });
  if (n == 0 && m == 0 && all_closed) {
    // Every spec is committed, cancelled or archived: "no specs yet" would
    // deny work that is in git.
    line(ctx);
    line(ctx, fmt::format("  No open specs: {} committed or cancelled. Create a new one with {}.",
                          specs.size() == 1 ? std::string("the one spec is") : fmt::format("all {} are", specs.size()),
                          ctx.bold("`zorv spec add`")));
  } else if (n == 0 && m == 0) {
    line(ctx);
    line(ctx, fmt::format("  No specs yet. Create one with {}.", ctx.bold("`zorv spec add`")));
  }
  line(ctx);
  (void)ctx.out.flush();
  return {};
}

}  // namespace

CommandResult cmd_status(const Context& ctx, const Commands::Status& args) {
  // The entry layer hands over the resolved name; resolving again is a no-op
  // then and keeps a direct call honest.
  const std::string format = resolve_format(args.format, ctx, "human");
  // The live view is for people only: with any other format --watch has no effect and the report
  // is written once. This comes before the repository is opened, so the live view does not start
  // with one held here.
  if (args.watch && format == "human") return run_status_live(ctx, args);

  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  warn_of_unreadable_config(ctx, repo->state_dir());
  note_interrupted_writes(ctx, repo->state_dir());
  std::vector<Spec> specs;
  // Besides the report, this fills `specs`, which only the human report needs for its task,
  // workspace and closing lines. Formatters get the report alone, without the agent and spec
  // filters.
  auto report = zorv::status(*repo, &specs);
  if (!report) return std::unexpected(CommandError(report.error()));

  if (format == "json" || format == "toon" || format == "json-compact") {
    auto formatter = make_formatter(format, ctx);
    if (!formatter) return command_error("no formatter for format '" + format + "'");
    auto text = formatter->format_status(*report);
    if (!text) return std::unexpected(CommandError(text.error()));
    ctx.write_out(*text + "\n");
    return {};
  }
  return print_human_report(ctx, *repo, *report, specs, args);
}

}  // namespace zorv::cli
