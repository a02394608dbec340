// `zorv converge <left> <right> [--apply]`: the two-spec convergence report
// as JSON (the default), one brief line or the coloured human form, and,
// with --apply, a clean report written into the working tree.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/escalation_text.hpp"
#include "cli/output.hpp"
#include "cli/work_handlers.hpp"
#include "core/convergence/report.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/converge_specs.hpp"
#include "core/repo/merge_content.hpp"
#include "core/repo/specs.hpp"

namespace zorv::cli {

namespace {

// Merges two specs, prints what came of it and, on request, writes the result into the working
// tree. cmd_converge resolves both names, runs converge and passes the report to print_report,
// which picks JSON, the brief line or render_human; the latter is put together from path_section
// and render_conflicts. The apply step comes after printing, so the conflicts are on screen even
// when applying is refused. Errors from the core calls are wrapped by `failed` and end the command
// at once.
std::unexpected<CommandError> failed(const ZorvError& e) {
  return std::unexpected(CommandError(e));
}

// One section of paths: "  <title> (n file(s)):", a "~" line per path and
// an empty line; nothing for no paths.
template <class Items, class PathOf>
std::string path_section(const Context& ctx, std::string_view title, Style style,
                         const Items& items, PathOf path_of) {
  // Each section brings its own trailing empty line, so a section left out leaves no gap.
  // `path_of` lets one template serve both MergedFile entries and bare paths.
  if (items.empty()) return {};
  std::string out = "  " + ctx.paint(title, style) + fmt::format(" ({} file(s)):\n", items.size());
  for (const auto& item : items)
    out += "    " + ctx.paint("~", style) + " " + safe_text(path_of(item)) + "\n";
  return out + "\n";
}

// A file with conflict regions lists the lines of each side; a file without them gets only its
// reason, if there is one, and the changed places.
std::string render_conflicts(const Context& ctx, const std::vector<FileConflict>& conflicts) {
  if (conflicts.empty()) return {};
  std::string out =
      "  " + ctx.bold_red("conflicts") + fmt::format(" ({} file(s)):\n", conflicts.size());
  for (const FileConflict& c : conflicts) {
    out += "    " + ctx.red(safe_text(c.path)) + ":\n";
    if (c.reason) out += "      " + safe_text(*c.reason) + "\n";
    // Without regions (a merge refused as a whole) the place is where
    // each side changed the file.
    if (c.regions.empty()) {
      // c.regions is empty on this path, so the places have to come from comparing the base, left
      // and right contents.
      for (const EscalationRegion& r : conflict_places(c.regions, c.base_content, c.left_content, c.right_content)) {
        out += "      changed: " + region_places(r) + "\n";
      }
    }
    // Numbering starts again at 1 for each file, since the increment comes before the value is
    // used.
    std::size_t number = 0;
    for (const ConflictRegion& r : c.regions) {
      // A side with no lines in the region gets no label at all. Where the left side deleted the
      // lines, only `base:` and `right:` rows appear.
      out += fmt::format("      conflict {}: {}:\n", ++number, region_places(r));
      // Lines keep their tabs; control characters are shown escaped.
      for (const std::string& line : r.base_lines)
        out += "        " + ctx.dim("base:") + "  " + safe_text(line, true) + "\n";
      for (const std::string& line : r.left_lines)
        out += "        " + ctx.cyan("left:") + "  " + safe_text(line, true) + "\n";
      // `right:` is one character longer than `base:` and `left:`, so a single space after it puts
      // the text in the same column as theirs.
      for (const std::string& line : r.right_lines) {
        out += "        " + ctx.cyan("right:") + " " + safe_text(line, true) + "\n";
      }
    }
  }
  return out + "\n";
}

// `apply` changes nothing but the closing hint; the writing itself is done by cmd_converge after
// this text is out.
std::string render_human(const Context& ctx, const ConvergenceReport& report, bool apply) {
  std::string out = ctx.bold("convergence:") + " " + ctx.cyan(safe_text(report.left_spec)) + " + " +
                    ctx.cyan(safe_text(report.right_spec)) + "\n";
  if (report.base_seal_id) {
    out += "  base: seal " + ctx.bold_yellow(safe_text(short_id(*report.base_seal_id))) + "\n";
  } else {
    out += "  base: " + ctx.dim("(empty state)") + "\n";
  }
  out += "\n";
  const Style green{.colour = Colour::Green};
  const Style cyan{.colour = Colour::Cyan};
  // The explicit return type matters: without it the lambda would return a copy of each path
  // instead of a reference.
  const auto same = [](const std::string& path) -> const std::string& { return path; };
  out += path_section(ctx, "auto-merged", green, report.auto_merged,
                      [](const MergedFile& f) -> const std::string& { return f.path; });
  out += path_section(ctx, "left only", cyan, report.left_only, same);
  out += path_section(ctx, "right only", cyan, report.right_only, same);
  out += render_conflicts(ctx, report.conflicts);
  if (report.is_clean) {
    out += "  result: " + ctx.bold_green("clean") + "\n";
    // Left out for an applying run, because cmd_converge goes on to write the files and says so
    // itself.
    if (!apply) out += "  run with " + ctx.cyan("--apply") + " to write merged files\n";
  } else {
    // This counts files and not regions: one file with three conflicting regions adds 1.
    out += "  result: " + ctx.bold_red(std::to_string(report.conflicts.size())) +
           " conflict(s) — resolve before applying\n";
    // This command stores no conflict for later, so the hint leads to converge-all, whose applied
    // run keeps the escalations that `zorv resolve` works on.
    out += "  next: " + ctx.cyan("zorv converge-all --apply") + " keeps each conflict for " +
           ctx.cyan("zorv resolve <file> --accept left|right|both") + "\n";
  }
  return out;
}

// The four numbers are file counts, as in `a + b = conflict (auto:2 conflicts:1 left:0 right:3)`.
std::string render_brief(const Context& ctx, const ConvergenceReport& report) {
  return ctx.cyan(safe_text(report.left_spec)) + " + " + ctx.cyan(safe_text(report.right_spec)) +
         " = " + (report.is_clean ? ctx.green("clean") : ctx.red("conflict")) +
         " (auto:" + ctx.green(std::to_string(report.auto_merged.size())) +
         " conflicts:" + ctx.red(std::to_string(report.conflicts.size())) +
         fmt::format(" left:{} right:{})\n", report.left_only.size(), report.right_only.size());
}

// A format name that is neither JSON nor brief falls through to the human form instead of being
// refused.
CommandResult print_report(const Context& ctx, const ConvergenceReport& report,
                           std::string_view format, bool apply) {
  if (format == "json" || format == "json-compact") {
    const json::Json j = to_json(report);
    auto text = format == "json" ? json::checked_dump_pretty(j) : json::checked_dump_compact(j);
    if (!text) return failed(text.error());
    ctx.write_out(*text + "\n");
  } else if (format == "brief") {
    ctx.write_out(render_brief(ctx, report));
  } else {
    ctx.write_out(render_human(ctx, report, apply));
  }
  return {};
}

}  // namespace

CommandResult cmd_converge(const Context& ctx, const Commands::Converge& args) {
  const std::string format = resolve_format(args.format, ctx, "json");
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return failed(repo.error());
  auto left = resolve_spec(*repo, args.left_spec);
  if (!left) return failed(left.error());
  auto right = resolve_spec(*repo, args.right_spec);
  if (!right) return failed(right.error());

  // The merge gets the ids found by resolve_spec, not the names as typed, so both specs have to
  // resolve before any merging starts.
  auto report = converge(*repo, left->id, right->id);
  if (!report) return failed(report.error());
  if (auto printed = print_report(ctx, *report, format, args.apply); !printed) return printed;
  // Without --apply the command succeeds even when there are conflicts; a caller has to read the
  // report to tell the two outcomes apart.
  if (!args.apply) return {};

  // The refusal comes before apply_convergence is called, so a report with conflicts writes
  // nothing, not even its auto-merged files.
  if (!report->is_clean) {
    return refusal(ctx.bold_red("error:") + " cannot " + ctx.cyan("--apply") +
                   " with unresolved conflicts\n" +
                   "  use JSON output to inspect conflicts and resolve programmatically\n");
  }
  if (auto applied = apply_convergence(*repo, *report, {}); !applied)
    return failed(applied.error());
  if (format != "json") {
    ctx.write_out("\n  " + ctx.bold_green("applied —") +
                  " merged files written to working directory\n" + "  seal with " +
                  ctx.cyan("zorv seal") + " to capture the converged state\n");
  }
  return {};
}

}  // namespace zorv::cli
