// `zorv converge-all`: every diverged spec branch merged in one run, the
// report printed as JSON or as the coloured human form, and, for an applied
// run, the escalations kept in the pending-escalation file for `zorv
// resolve` or written straight into the tree when their suggestion is
// confident enough.

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
#include "core/repo/converge_all.hpp"
#include "core/repo/merge_step.hpp"
#include "core/repo/pending.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/tree_write.hpp"
#include "core/maintenance/security.hpp"
#include "core/store/settings.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;

constexpr double kDefaultMinConfidence = 0.85;
constexpr std::size_t kContextSealLimit = 50;

std::unexpected<CommandError> failed(const ZorvError& e) { return std::unexpected(CommandError(e)); }

std::optional<ConvergenceStrategy> strategy_from_text(std::string_view text) {
  if (text == "manual") return ConvergenceStrategy::Manual;
  if (text == "most-recent") return ConvergenceStrategy::MostRecent;
  if (text == "orchestrator") return ConvergenceStrategy::Orchestrator;
  if (text == "escalate") return ConvergenceStrategy::Escalate;
  return std::nullopt;
}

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
  double min_confidence = kDefaultMinConfidence;
};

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
  for (const PipelineEscalation& e : escalations) {
    out += "    " + ctx.red(glyph::kFail) + " " + ctx.red(safe_text(e.file_path)) + ": " + safe_text(e.reason);
    if (e.suggestion_confidence) out += ctx.dim(" [confidence: " + percent_text(*e.suggestion_confidence) + "]");
    out += "\n";
  }
  out += "\n  " + ctx.bold("NEXT STEPS") + ":\n";
  out += fmt::format("    1. Review {} escalated file(s):\n", escalations.size());
  for (const PipelineEscalation& e : escalations) {
    out += "       " + ctx.cyan("zorv resolve " + safe_text(e.file_path) + " --accept best") + "\n";
  }
  out += "    2. Or auto-resolve all above " + percent_text(run.min_confidence) + " confidence:\n";
  out += "       " + ctx.cyan("zorv converge-all --apply --auto-resolve") + "\n";
  out += "    3. After resolving, seal the result:\n";
  out += "       " +
         ctx.cyan(fmt::format("zorv seal -s \"converged {} branch(es)\" --agent <your-id>", report.merge_order.size())) +
         "\n";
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

std::string apply_hint(const Context& ctx, const Run& run) {
  return "  Run with --apply to merge: " +
         ctx.cyan("zorv converge-all --apply --strategy " + safe_text(run.strategy_text)) + "\n";
}

std::string risk_tail(const Context& ctx, const IntegrationRisk& before, const IntegrationRisk& after, bool applied) {
  std::string out = "\n  " + ctx.bold("INTEGRATION RISK:") + " " + color_risk_level(ctx, before.level) +
                    fmt::format(" ({}) -> ", before.score) + color_risk_level(ctx, after.level) +
                    fmt::format(" ({})\n", after.score);
  if (after.score < before.score) {
    out += "    " + ctx.green("↓") + fmt::format(" Risk reduced by {} points\n", before.score - after.score);
  } else if (after.score == 0) {
    out += "    " + ctx.green("All clear — no remaining integration risk") + "\n";
  }
  out += "\n";
  if (applied) {
    out += "  " + ctx.bold_green("All merges applied.") + " Run " + ctx.bold_cyan("`zorv finish`") +
           " to commit the converged result.\n";
  } else {
    // The core writes nothing unless every step came out clean.
    out += "  " + ctx.bold_yellow("Nothing applied:") +
           " the merge is not clean; resolve the conflicts above, then run again.\n";
  }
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

// The escalations an applied run leaves: all of them kept for `zorv
// resolve`, or, with auto-resolution, the confident ones written into the
// tree and only the rest kept. Both happen under the repository lock.
CommandResult keep_escalations(const Context& ctx, const Repository& repo, const ConvergeAllReport& report,
                               const Run& run, bool auto_resolve) {
  if (report.escalations.empty()) return {};
  // The workspace's own list in the project's state directory, where
  // resolve run in the workspace's directory finds it.
  const fs::path& zorv_dir = repo.zorv_dir();
  const std::string& workspace = repo.workspace();
  const bool human = !machine_format(run.format);

  if (!auto_resolve) {
    auto kept = update_pending_escalations(
        zorv_dir,
        [&](std::vector<PipelineEscalation>& list) -> Result<void> {
          list = report.escalations;
          return {};
        },
        workspace);
    if (!kept) return failed(kept.error());
    return {};
  }

  auto index = repo.load_index();
  if (!index) return failed(index.error());
  const double threshold = run.min_confidence;
  std::size_t settled = 0;
  std::vector<PipelineEscalation> pending;
  auto stored = update_pending_escalations(zorv_dir, [&](std::vector<PipelineEscalation>& list) -> Result<void> {
    const SecurityEventLogger events(zorv_dir);
    for (const PipelineEscalation& e : report.escalations) {
      if (!e.suggested_content || !e.suggestion_confidence || *e.suggestion_confidence < threshold) {
        pending.push_back(e);
        continue;
      }
      const Result<bool> settle = may_settle(ctx.cwd, *index, e);
      if (!settle || !*settle) {
        ctx.write_err(fmt::format(
            "warning: {}: not auto-resolved: {}\n", safe_text(e.file_path),
            settle ? "it has changes that are not sealed" : safe_text(settle.error().message())));
        pending.push_back(e);
        continue;
      }
      // A failed write leaves the list as it was, so the file is untouched.
      ZORV_TRY_VOID(write_project_file(ctx.cwd, e.file_path, *e.suggested_content));
      ++settled;
      (void)events.emit_convergence_event(
          "convergence_auto_resolved", Severity::Info,
          fmt::format("auto-resolved '{}' (confidence: {}, action: {})", e.file_path,
                      percent_text(*e.suggestion_confidence), e.recommended_action));
      if (human) {
        ctx.write_out("  " + ctx.bold_green("AUTO-RESOLVED:") + " " + ctx.green(glyph::kPass) + " " +
                      safe_text(e.file_path) + " (confidence: " + percent_text(*e.suggestion_confidence) + ")\n");
      }
    }
    list = pending;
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
  return {};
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
  const std::optional<ConvergenceStrategy> strategy = strategy_from_text(strategy_text);
  if (!strategy) {
    return command_error(
        fmt::format("unknown strategy '{}' (use 'escalate', 'manual', or 'orchestrator')", strategy_text));
  }
  if (*strategy == ConvergenceStrategy::MostRecent) {
    ctx.write_err("warning: 'most-recent' strategy is deprecated and will be removed; use 'escalate' instead\n");
  }

  auto repo = Repository::open_from_dir(ctx.cwd);
  if (!repo) return failed(repo.error());
  auto before = integration_risk(*repo);
  if (!before) return failed(before.error());

  const ConvergenceSettings& settings = repo->settings().convergence;
  Run run{.format = format,
          .strategy_text = strategy_text,
          .dry_run = dry_run,
          .applying = apply && !dry_run,
          .min_confidence = settings.auto_resolve_min_confidence.value_or(kDefaultMinConfidence)};

  std::unique_ptr<Spinner> spinner;
  if (!machine_format(format)) spinner = make_spinner(ctx, "converging branches...");
  auto report = converge_all(*repo, *strategy, run.applying);
  if (spinner) spinner->finish_and_clear();
  if (!report) return failed(report.error());

  if (report->merges.empty()) {
    if (machine_format(format)) return print_machine(ctx, *report, format);
    ctx.write_out("No diverged branches — nothing to converge.\n");
    return {};
  }

  if (machine_format(format)) {
    if (auto printed = print_machine(ctx, *report, format); !printed) return printed;
  } else {
    ctx.write_out(render_report(ctx, *report, run));
    if (run.dry_run) {
      ctx.write_out("  " + ctx.dim("(dry run — no changes applied)") + "\n" + apply_hint(ctx, run));
    } else if (run.applying) {
      auto after = integration_risk(*repo);
      if (!after) return failed(after.error());
      ctx.write_out(risk_tail(ctx, *before, *after, report->applied));
    } else {
      ctx.write_out(apply_hint(ctx, run));
    }
  }

  if (!run.applying) return {};
  return keep_escalations(ctx, *repo, *report, run, auto_resolve || settings.auto_resolve.value_or(false));
}

}  // namespace zorv::cli
