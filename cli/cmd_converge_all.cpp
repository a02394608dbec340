// `zorv converge-all`: every diverged spec branch merged in one run, the
// report printed as JSON or as the coloured human form, and, for an applied
// run, the escalations kept in the pending-escalation file for `zorv
// resolve` or written straight into the tree when their suggestion is
// confident enough.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/escalation_text.hpp"
#include "cli/output.hpp"
#include "cli/risk.hpp"
#include "cli/work_handlers.hpp"
#include "core/records/context.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/store/index.hpp"
#include "core/convergence/report.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/converge_all.hpp"
#include "core/repo/merge_step.hpp"
#include "core/repo/pending.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/settlements.hpp"
#include "core/repo/tree_write.hpp"
#include "core/repo/workspaces.hpp"
#include "core/store/security.hpp"
#include "core/store/settings.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;

constexpr double kDefaultMinConfidence = 0.85;
constexpr std::size_t kContextSealLimit = 50;

std::unexpected<CommandError> failed(const ZorvError& e) { return std::unexpected(CommandError(e)); }

bool machine_format(std::string_view format) { return format == "json" || format == "json-compact"; }

// A whole percentage: halves away from zero, held to the unsigned 32-bit range.
std::uint64_t rounded_percent(double fraction) {
  const double v = std::round(fraction * 100.0);
  if (!(v > 0.0)) return 0;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  return v >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint64_t>(v);
}

std::string percent_text(double fraction) { return fmt::format("{:.0f}%", fraction * 100.0); }

std::string count_colour(const Context& ctx, std::uint64_t conflicts) {
  const std::string n = std::to_string(conflicts);
  return conflicts > 0 ? ctx.red(n) : ctx.green(n);
}

std::string score_colour(const Context& ctx, std::uint32_t score) {
  const std::string text = fmt::format("{}/100", score);
  if (score >= 80) return ctx.green(text);
  if (score >= 50) return ctx.yellow(text);
  return ctx.red(text);
}

Result<IntegrationRisk> integration_risk(const Repository& repo) {
  ZORV_TRY(ContextOutput out, context(repo, ContextScope::all(), kContextSealLimit, ContextFilter{}));
  return out.integration_risk;
}

// What the run was asked for, shared by the printers.
struct Run {
  std::string_view format;
  std::string_view strategy_text;
  bool dry_run = false;
  bool applying = false;
  bool auto_resolve = false;
  double min_confidence = kDefaultMinConfidence;
};

// The command that runs the merge again with the same strategy.
std::string rerun_command(const Run& run) {
  std::string command = "zorv converge-all --apply";
  if (run.strategy_text != "escalate") command += " --strategy " + safe_text(run.strategy_text);
  return command;
}

// Whether auto-resolution may write the escalation's suggestion.
bool confident(const PipelineEscalation& e, double threshold) {
  return e.suggested_content && e.suggestion_confidence && *e.suggestion_confidence >= threshold;
}

// "a, b, c" for a few names, the rest only counted.
std::string few_names(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 5;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    out += (i == 0 ? "" : ", ") + safe_text(names[i]);
  }
  if (names.size() > kShown) out += fmt::format(" and {} more", names.size() - kShown);
  return out;
}

// Why an applying run wrote nothing, and the way on; `pending` are the
// escalations left for `zorv resolve`, `settled` the files auto-resolution
// wrote.
struct NothingApplied {
  std::string why;
  std::string way;
};

NothingApplied nothing_applied(const ConvergeAllReport& report,
                               const std::vector<const PipelineEscalation*>& pending, std::size_t settled,
                               const Run& run) {
  std::vector<std::string> failed;
  for (const MergeStepResult& step : report.merges) {
    if (step.error) failed.push_back(step.right_spec);
  }
  std::vector<std::string> files;
  for (const PipelineEscalation* e : pending) files.push_back(e->file_path);

  std::vector<std::string> why;
  std::vector<std::string> way;
  if (!failed.empty()) {
    why.push_back(fmt::format("{} merge step(s) failed (spec {})", failed.size(), few_names(failed)));
    way.push_back("fix what the failed step reports");
  }
  if (!files.empty()) {
    why.push_back(fmt::format("{} file(s) need a decision ({})", files.size(), few_names(files)));
    way.push_back(
        "settle each with `zorv resolve <file> --accept <choice>` (`zorv resolve` alone lists them with "
        "their sides)");
  } else if (settled > 0) {
    why.push_back(fmt::format("{} file(s) were auto-resolved in the working tree only", settled));
    way.push_back("review them");
  }
  if (why.empty()) {
    // Conflicts the run kept no escalation for.
    why.push_back("the merge is not clean (see the CONFLICT lines above)");
    if (run.strategy_text != "escalate") {
      return {fmt::format("{}", fmt::join(why, "; ")),
              "run `zorv converge-all --apply --strategy escalate` to keep what needs a decision for "
              "`zorv resolve`"};
    }
    way.push_back("merge those files by hand and seal the result");
  }
  return {fmt::format("{}", fmt::join(why, "; ")),
          fmt::format("{}, then run `{}` again", fmt::join(way, ", "), rerun_command(run))};
}

std::vector<const PipelineEscalation*> all_of(const std::vector<PipelineEscalation>& escalations) {
  std::vector<const PipelineEscalation*> out;
  for (const PipelineEscalation& e : escalations) out.push_back(&e);
  return out;
}

std::string render_step(const Context& ctx, const MergeStepResult& step, bool applied) {
  std::string out = "  " + ctx.dim("---") + " " + ctx.cyan(safe_text(step.left_spec)) + " " + ctx.dim("<-") + " " +
                    ctx.cyan(safe_text(step.right_spec)) + " " + ctx.dim("---") + "\n";
  if (step.error) return out + "    " + ctx.bold_red("ERROR:") + " " + safe_text(*step.error) + "\n\n";
  out += "    clean: " + (step.clean ? ctx.green("true") : ctx.yellow("false")) + "\n";
  out += "    auto-merged: " + ctx.green(std::to_string(step.auto_merged)) +
         fmt::format(", left-only: {}, right-only: {}, conflicts: ", step.left_only, step.right_only) +
         count_colour(ctx, step.conflicts) + "\n";
  for (const std::string& path : step.conflict_files) {
    out += "      " + ctx.bold_red("CONFLICT:") + " " + ctx.red(safe_text(path)) + "\n";
  }
  for (const ResolutionRecord& r : step.resolutions) {
    out += "      " + ctx.green("resolved:") + " " + safe_text(r.path) + " (strategy: " + safe_text(r.strategy) +
           ", chose: " + (r.chosen_spec ? safe_text(*r.chosen_spec) : std::string("n/a")) + ")\n";
  }
  if (applied && step.clean) out += "    " + ctx.bold_green("applied") + "\n";
  return out + "\n";
}

std::string render_escalations(const Context& ctx, const ConvergeAllReport& report, const Run& run) {
  const auto& escalations = report.escalations;
  std::string out = "  " + ctx.bold_red("ESCALATIONS:") + " " + std::to_string(escalations.size()) +
                    " conflict(s) require review\n";
  for (const PipelineEscalation& e : escalations) out += escalation_block(ctx, e, "    ", {});
  out += "\n  " + ctx.bold("NEXT STEPS") + ":\n";
  if (!run.applying) {
    // Only an applied run keeps escalations for resolve.
    return out + fmt::format(
                     "    A run without --apply keeps nothing: run it with --apply (below) to keep the {} "
                     "escalated file(s) for {}.\n",
                     escalations.size(), ctx.cyan("zorv resolve"));
  }
  int step = 0;
  out += fmt::format("    {}. Decide each escalated file ({} alone lists the sides and conflicting lines):\n",
                     ++step, ctx.cyan("zorv resolve"));
  for (const PipelineEscalation& e : escalations) {
    const std::string choices = accept_choices(e);
    if (choices.empty()) {
      out += "       " + safe_text(e.file_path) +
             ": `zorv resolve` has neither version to write; put the version to keep in place by hand and "
             "seal it\n";
      continue;
    }
    out += "       " + ctx.cyan("zorv resolve " + safe_text(e.file_path) + " --accept " + choices);
    if (run.auto_resolve && confident(e, run.min_confidence)) out += ctx.dim("  (unless auto-resolved below)");
    out += "\n";
  }
  // An auto-resolving run has written what it could already.
  const bool any_confident = std::ranges::any_of(
      escalations, [&](const PipelineEscalation& e) { return confident(e, run.min_confidence); });
  if (any_confident && !run.auto_resolve) {
    out += fmt::format("    {}. Or auto-resolve all at or above {} confidence:\n", ++step,
                       percent_text(run.min_confidence));
    out += "       " + ctx.cyan("zorv converge-all --apply --auto-resolve") + "\n";
  }
  out += fmt::format(
      "    {}. After resolving, run the merge again (what `zorv resolve` settled stays settled, so it "
      "applies whole), then commit it:\n",
      ++step);
  out += "       " + ctx.cyan(rerun_command(run)) + "\n";
  out += "       " + ctx.cyan("zorv finish") + "\n";
  return out;
}

std::string render_quality(const Context& ctx, const ConvergenceQualityReport& q) {
  std::string out = "\n  " + ctx.bold("QUALITY REPORT") + " (score: " + score_colour(ctx, q.quality_score) + ")\n";
  out += "    " + safe_text(q.summary) + "\n";
  if (q.min_confidence < 1.0) {
    out += fmt::format("    confidence: min={}% avg={}%\n", rounded_percent(q.min_confidence),
                       rounded_percent(q.avg_confidence));
  }
  if (!q.file_decisions.empty()) {
    out += "\n    " + ctx.bold("File decisions") + ":\n";
    for (const FileDecision& d : q.file_decisions) {
      out += fmt::format("      {:<30} {:<18} {:>4} lines  (spec: {})\n", safe_text(d.path), safe_text(d.decision),
                         d.chosen_lines, d.chosen_spec ? safe_text(*d.chosen_spec) : std::string("-"));
      for (const FileAlternative& a : d.alternatives) {
        out += "        " + ctx.dim("discarded:") +
               fmt::format(" {} ({} lines) — {}\n", safe_text(a.spec), a.lines, safe_text(a.reason));
      }
    }
  }
  if (!q.consistency_checks.empty()) {
    out += "\n    " + ctx.bold("Consistency checks") + ":\n";
    for (const ConsistencyCheck& c : q.consistency_checks) {
      out += "      " + (c.consistent ? ctx.green("PASS") : ctx.red("FAIL")) + " " + safe_text(c.metric) + "\n";
      if (c.warning) out += "        " + ctx.yellow(safe_text(*c.warning)) + "\n";
    }
  }
  return out;
}

// Everything of the human report up to its tail.
std::string render_report(const Context& ctx, const ConvergeAllReport& report, const Run& run) {
  std::string order;
  for (const std::string& id : report.merge_order) order += (order.empty() ? "" : ", ") + safe_text(id);
  std::string out = ctx.bold("converge-all:") + " " + std::to_string(report.merge_order.size()) +
                    " branch(es), strategy: " + ctx.cyan(safe_text(report.strategy)) + "\n";
  out += "  base: spec '" + ctx.cyan(safe_text(report.base_spec)) + "'\n";
  out += "  merging: " + ctx.cyan(order) + "\n\n";
  if (run.dry_run) {
    out += "  " + ctx.bold_yellow("DRY RUN " + std::string(glyph::kEmDash)) + " showing merge plan without applying:\n\n";
  }
  for (const MergeStepResult& step : report.merges) out += render_step(ctx, step, report.applied);

  if (!report.warnings.empty()) {
    out += "  " + ctx.bold_yellow("WARNINGS") + ":\n";
    for (const std::string& w : report.warnings) out += "    " + ctx.yellow("-") + " " + safe_text(w) + "\n";
    out += "\n";
  }
  out += "  " + ctx.bold("SUMMARY:") + " " + std::to_string(report.merge_order.size()) + " branch(es) processed, " +
         ctx.green(std::to_string(report.total_auto_merged)) + " auto-merged file(s), " +
         count_colour(ctx, report.total_conflicts) + " conflict(s), " + std::to_string(report.total_resolutions) +
         " resolved\n";
  if (report.degraded) {
    out += "  " + ctx.bold_red("STATUS:") + " DEGRADED — most-recent strategy discarded content; review quality report\n";
  }
  if (!report.escalations.empty()) out += render_escalations(ctx, report, run);
  if (report.quality_report) out += render_quality(ctx, *report.quality_report);
  return out;
}

// Specs whose merge main already holds stay candidates until they are
// committed; their run writes nothing, and saying "apply" would send the
// person round in a circle. Held: the run is clean, would write no file,
// and what the work tree has at the merged paths is sealed already.
bool already_in_main(const Repository& repo, const ConvergeAllReport& report) {
  if (!report.is_clean || !report.files_written.empty()) return false;
  auto state = repo.state();
  if (!state) return false;
  const std::set<std::string> merged(report.files_changed.begin(), report.files_changed.end());
  return std::ranges::none_of(state->changes, [&](const FileState& f) { return merged.contains(f.path); });
}

std::string apply_hint(const Context& ctx, const Run& run, bool held) {
  if (held) {
    return "  Main already holds this merge: --apply would write nothing. Run " + ctx.bold_cyan("`zorv finish`") +
           " to commit it.\n";
  }
  return "  Run with --apply to merge: " +
         ctx.cyan("zorv converge-all --apply --strategy " + safe_text(run.strategy_text)) + "\n";
}

// The risk before and after; for a run that wrote nothing only the levels,
// since no risk went away whatever the score says (its last line comes
// after the escalations are kept).
std::string risk_tail(const Context& ctx, const IntegrationRisk& before, const IntegrationRisk& after,
                      bool applied, bool held) {
  std::string out = "\n  " + ctx.bold("INTEGRATION RISK:") + " " + color_risk_level(ctx, before.level) +
                    fmt::format(" ({}) -> ", before.score) + color_risk_level(ctx, after.level) +
                    fmt::format(" ({})\n", after.score);
  if (!applied) return out + "\n";
  if (after.score < before.score) {
    out += "    " + ctx.green("↓") + fmt::format(" Risk reduced by {} points\n", before.score - after.score);
  } else if (after.score == 0) {
    out += "    " + ctx.green("All clear — no remaining integration risk") + "\n";
  }
  out += "\n";
  if (held) {
    return out + "  The work tree already held this merge; no file was written. Run " +
           ctx.bold_cyan("`zorv finish`") + " to commit it.\n";
  }
  out += "  " + ctx.bold_green("All merges applied.") + " Run " + ctx.bold_cyan("`zorv finish`") +
         " to commit the converged result.\n";
  return out;
}

// Whether the suggested file may replace the file as it stands: absent, or
// holding what was last sealed or one side's text, so no unsealed edit is
// lost. A path that may not be written is an error.
Result<bool> may_settle(const fs::path& root, const Index& index, const PipelineEscalation& e) {
  ZORV_TRY(fs::path place, checked_tree_path(root, e.file_path));
  ZORV_TRY(bool parents, check_parents(root, place, e.file_path, false));
  const auto st = parents ? lstat_of(place) : std::nullopt;
  if (!st) return true;
  if (S_ISLNK(st->st_mode)) return fail(ErrorKind::PathTraversal, e.file_path);
  if (!S_ISREG(st->st_mode)) return false;
  ZORV_TRY(std::string text, read_file(place));
  if (text == e.left_content || text == e.right_content) return true;
  auto recorded = index.entries.find(e.file_path);
  return recorded != index.entries.end() && hash_bytes(text) == recorded->second.hash;
}

// What keeping the escalations left: the ones kept for `zorv resolve` and
// the number of files auto-resolution wrote.
struct Kept {
  std::vector<const PipelineEscalation*> pending;
  std::size_t settled = 0;
};

// The escalations an applied run leaves: all of them kept for `zorv
// resolve`, or, with auto-resolution, the confident ones written into the
// tree and only the rest kept. Both happen under the repository lock.
std::expected<Kept, CommandError> keep_escalations(const Context& ctx, const Repository& repo,
                                                   const ConvergeAllReport& report, const Run& run) {
  if (report.escalations.empty()) return Kept{};
  // The workspace's own list in the project's state directory, where
  // resolve run in the workspace's directory finds it.
  const fs::path& zorv_dir = repo.state_dir();
  const std::string& workspace = repo.workspace();
  const bool human = !machine_format(run.format);

  if (!run.auto_resolve) {
    auto kept = update_pending_escalations(
        zorv_dir,
        [&](std::vector<PipelineEscalation>& list) -> Result<void> {
          list = report.escalations;
          return {};
        },
        workspace);
    if (!kept) return failed(kept.error());
    return Kept{.pending = all_of(report.escalations), .settled = 0};
  }

  auto index = repo.load_index();
  if (!index) return failed(index.error());
  const double threshold = run.min_confidence;
  std::size_t settled = 0;
  std::vector<const PipelineEscalation*> pending;
  auto stored = update_pending_escalations(zorv_dir, [&](std::vector<PipelineEscalation>& list) -> Result<void> {
    const SecurityEventLogger events(zorv_dir);
    for (const PipelineEscalation& e : report.escalations) {
      if (!confident(e, threshold)) {
        pending.push_back(&e);
        continue;
      }
      const Result<bool> settle = may_settle(ctx.cwd, *index, e);
      if (!settle || !*settle) {
        ctx.write_err(fmt::format(
            "warning: {}: not auto-resolved: {}\n", safe_text(e.file_path),
            settle ? "it has changes that are not sealed" : safe_text(settle.error().message())));
        pending.push_back(&e);
        continue;
      }
      // A failed write leaves the list as it was, so the file is untouched.
      ZORV_TRY_VOID(write_settled_file(ctx.cwd, e.file_path, *e.suggested_content));
      // Settled like a choice made with `zorv resolve`: the next run takes it.
      if (auto settlement = settlement_for(e, "best", *e.suggested_content, std::nullopt,
                                           index->hash_of(e.file_path).value_or(""))) {
        ZORV_TRY_VOID(store_settlement(zorv_dir, workspace, std::move(*settlement)));
      }
      ++settled;
      discard_result(events.emit_convergence_event(
                         "convergence_auto_resolved", Severity::Info,
                         fmt::format("auto-resolved '{}' (confidence: {}, action: {})", e.file_path,
                                     percent_text(*e.suggestion_confidence), e.recommended_action)),
                     kBestEffortLog);
      if (human) {
        ctx.write_out("  " + ctx.bold_green("AUTO-RESOLVED:") + " " + ctx.green(glyph::kPass) + " " +
                      safe_text(e.file_path) + " (confidence: " + percent_text(*e.suggestion_confidence) + ")\n");
      }
    }
    list.clear();
    for (const PipelineEscalation* e : pending) list.push_back(*e);
    return {};
  }, workspace);
  if (!stored) return failed(stored.error());
  if (human && !pending.empty()) {
    ctx.write_out("  " + ctx.bold_yellow("PENDING:") + " " + std::to_string(pending.size()) +
                  " escalation(s) saved for " + ctx.cyan("`zorv resolve`") + "\n");
  }
  if (human && settled > 0) {
    ctx.write_out("  " + ctx.bold("SUMMARY:") + " " + std::to_string(settled) + " file(s) auto-resolved above " +
                  percent_text(threshold) + " confidence\n");
  }
  return Kept{.pending = std::move(pending), .settled = settled};
}

// The task workspaces whose newest seal main has neither in its history
// nor taken in: work sealed without a spec, or a lone spec's work, which
// converge-all (merging two or more spec branches) never reaches.
std::vector<std::string> unconverged_workspaces(const Repository& repo) {
  std::vector<std::string> names;
  if (repo.workspace() != "main") return names;
  auto rows = list_workspaces(repo);
  if (!rows) return names;
  std::set<std::string> in_main;
  if (auto taken = converged_seals(repo, "main")) in_main = std::move(*taken);
  bool walked = false;
  for (const WorkspaceInfo& row : *rows) {
    if (row.is_main || !row.head_seal || in_main.contains(*row.head_seal)) continue;
    if (!walked) {
      walked = true;
      auto at = repo.read_head();
      std::optional<std::string> next = at ? *at : std::nullopt;
      while (next && in_main.insert(*next).second) {
        auto seal = repo.load_seal(*next);
        if (!seal) break;
        next = seal->parent;
      }
      if (in_main.contains(*row.head_seal)) continue;
    }
    names.push_back(row.name);
  }
  return names;
}

CommandResult print_machine(const Context& ctx, const ConvergeAllReport& report, std::string_view format) {
  const json::Json j = to_json(report);
  auto text = format == "json" ? json::checked_dump_pretty(j) : json::checked_dump_compact(j);
  if (!text) return failed(text.error());
  ctx.write_out(*text + "\n");
  return {};
}

}  // namespace

CommandResult cmd_converge_all(const Context& ctx, std::string_view format, bool apply, bool dry_run,
                               std::string_view strategy_text, bool auto_resolve) {
  const std::optional<ConvergenceStrategy> strategy = strategy_from_name(strategy_text);
  if (!strategy) return command_error(unknown_strategy(strategy_text).message());
  if (*strategy == ConvergenceStrategy::MostRecent) {
    ctx.write_err("warning: 'most-recent' strategy is deprecated and will be removed; use 'escalate' instead\n");
  }

  auto repo = Repository::open_at(ctx.location());
  if (!repo) return failed(repo.error());
  auto before = integration_risk(*repo);
  if (!before) return failed(before.error());

  const ConvergenceSettings& settings = repo->settings().convergence;
  Run run{.format = format,
          .strategy_text = strategy_text,
          .dry_run = dry_run,
          .applying = apply && !dry_run,
          .auto_resolve = auto_resolve || settings.auto_resolve.value_or(false),
          .min_confidence = settings.auto_resolve_min_confidence.value_or(kDefaultMinConfidence)};

  std::unique_ptr<Spinner> spinner;
  if (!machine_format(format)) spinner = make_spinner(ctx, "converging branches...");
  auto report = converge_all(*repo, *strategy, run.applying);
  if (spinner) spinner->finish_and_clear();
  if (!report) return failed(report.error());

  if (report->merges.empty()) {
    if (machine_format(format)) return print_machine(ctx, *report, format);
    ctx.write_out("No diverged branches — nothing to converge.\n");
    if (const std::vector<std::string> names = unconverged_workspaces(*repo); !names.empty()) {
      ctx.write_out(fmt::format("  Workspace(s) {} hold sealed work main does not have yet: run {} to merge it "
                                "into main, or {} to converge and commit it.\n",
                                safe_text(few_names(names)), ctx.cyan("zorv converge-workspaces"),
                                ctx.cyan("zorv finish")));
    }
    return {};
  }

  if (machine_format(format)) {
    if (auto printed = print_machine(ctx, *report, format); !printed) return printed;
  } else {
    ctx.write_out(render_report(ctx, *report, run));
    const bool held = already_in_main(*repo, *report);
    if (run.dry_run) {
      ctx.write_out("  " + ctx.dim("(dry run — no changes applied)") + "\n" + apply_hint(ctx, run, held));
    } else if (run.applying) {
      auto after = integration_risk(*repo);
      if (!after) return failed(after.error());
      ctx.write_out(risk_tail(ctx, *before, *after, report->applied, held));
    } else {
      ctx.write_out(apply_hint(ctx, run, held));
    }
  }

  if (!run.applying) return {};
  auto kept = keep_escalations(ctx, *repo, *report, run);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (report->applied) return {};
  // Nothing applied is no success, in any format. The report is out and
  // the escalations are kept, so what is left is the status and what
  // remains to be done: in the human report's last line, and always on
  // standard error, which is all a caller such as the MCP tool passes on.
  const NothingApplied n = nothing_applied(*report, kept->pending, kept->settled, run);
  const std::string way = fmt::format("{} {} {}", n.why, glyph::kEmDash, n.way);
  if (!machine_format(format)) ctx.write_out("  " + ctx.bold_yellow("Nothing applied:") + " " + way + ".\n");
  return command_error("nothing was applied: " + way);
}

}  // namespace zorv::cli
