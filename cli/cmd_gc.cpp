// `zorv gc`: the garbage-collection run with its plan and confirmation,
// and the read-only status, storage and audit-log reports.

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "cli/admin_handlers.hpp"
#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/maintenance/gc.hpp"
#include "core/repo.hpp"
#include "core/repo/maintenance.hpp"
#include "core/repo/specs.hpp"
#include "core/store/security.hpp"
#include "core/foundation/timeutil.hpp"
#include "core/repo/lifecycle.hpp"

namespace zorv::cli {

namespace {

// Dispatches a parsed gc subcommand to one of four handlers, each of which gathers data from the
// state directory or repository and then prints it as JSON or coloured text. The run handler is
// the one that changes things: it plans first, can stop after showing the plan, removes stale
// temporary files, asks for consent, executes, and reports. The helpers above the handlers build
// strings or print finished ones, so formatting stays apart from the work. Failures travel up as
// unexpected values, with library errors wrapped in CommandError, and no handler continues past
// one.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

using admin::megabytes;

// Colour is chosen from the unrounded value while the text is rounded to one decimal, so the two
// can seem to disagree at a boundary: 89.96 prints as "90.0%" but is yellow, because it is still
// below 90. The suffix goes inside the coloured text, straight after the percent sign, so it must
// bring its own leading space.
std::string painted_pct(const Context& ctx, double pct, std::string_view suffix) {
  const std::string text = fmt::format("{:.1f}%{}", pct, suffix);
  if (pct >= 90.0) return ctx.red(text);
  if (pct >= 70.0) return ctx.yellow(text);
  return ctx.green(text);
}

// The caller passes the percentage in, which lets the status report use one computed value for
// this line, its JSON and its threshold warning.
std::string storage_line(const Context& ctx, const StorageReport& storage, double pct) {
  return fmt::format("  {} {} MB / {} MB ({})\n", ctx.dim("storage:"), megabytes(storage.total_bytes),
                     megabytes(storage.budget_bytes), painted_pct(ctx, pct, ""));
}

// Gives each action two lines: label and facts, then the dimmed reason indented to start under the
// facts. The indents are counted by hand from the visible text, without colour codes: "clean-spec"
// is 4 spaces + 10 letters + 2 spaces = 16, "clean-events" is 4 + 12 + 2 = 18, and "prune-objects"
// is 4 + 13 + 2 = 19. Renaming a label means recounting its indent.
std::string action_lines(const Context& ctx, const GcAction& action) {
  return std::visit(
      [&](const auto& a) -> std::string {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, GcAction::CleanSpec>) {
          return fmt::format("    {}  {} ({})\n{}{}\n", ctx.cyan("clean-spec"), ctx.cyan(a.spec_id), a.lifecycle_state,
                             std::string(16, ' '), ctx.dim(a.reason));
        } else if constexpr (std::is_same_v<T, GcAction::TransitionSpec>) {
          return fmt::format("    {}  {}: {} -> {}\n{}{}\n", ctx.cyan("transition"), ctx.cyan(a.spec_id), a.from, a.to,
                             std::string(16, ' '), ctx.dim(a.reason));
        } else if constexpr (std::is_same_v<T, GcAction::CleanSecurityEvents>) {
          return fmt::format("    {}  {} {} event(s)\n{}{}\n", ctx.cyan("clean-events"), a.count, a.severity,
                             std::string(18, ' '), ctx.dim(a.reason));
        } else if constexpr (std::is_same_v<T, GcAction::PruneObjects>) {
          return fmt::format("    {}  {} object(s), {} MB\n{}{}\n", ctx.cyan("prune-objects"), a.count,
                             megabytes(a.total_bytes), std::string(19, ' '), ctx.dim(a.reason));
        } else {
          // This last branch takes whatever alternative is left, which must have count,
          // estimated_savings_bytes and reason to compile. Five spaces follow the label instead of
          // two, so its facts start at column 19 (4 + 10 + 5), in line with those of
          // prune-objects.
          return fmt::format("    {}     {} object(s), ~{} MB savings\n{}{}\n", ctx.cyan("recompress"), a.count,
                             megabytes(a.estimated_savings_bytes), std::string(19, ' '), ctx.dim(a.reason));
        }
      },
      action.value);
}

void print_dry_run(const Context& ctx, const GcPlan& plan) {
  const GcSummary& s = plan.summary;
  std::string out = fmt::format("{} {}\n\n", ctx.bold("GC dry run"), ctx.dim("— " + s.summary_line));
  out += storage_line(ctx, plan.storage, storage_usage_pct(plan.storage));
  out += "\n";
  // An empty plan still shows the storage line built above, so the user sees usage even when there
  // is nothing to do.
  if (plan.actions.empty()) {
    out += "  " + ctx.green("nothing to clean") + "\n";
    ctx.write_out(out);
    return;
  }
  // The brackets have no entry for objects to prune or recompress, so the three counts need not
  // add up to the total; the action lines below show those kinds.
  out += fmt::format("  {} action(s) planned ({} transition(s), {} deletion(s), {} event(s) to clean):\n\n",
                     ctx.bold(std::to_string(s.total_actions)), s.transitions, s.deletions, s.events_to_clean);
  for (const auto& action : plan.actions) out += action_lines(ctx, action);
  ctx.write_out(out);
}

// Builds the whole prompt as one string for confirm(). It ends in a space and no newline, so the
// answer is typed on the same line as the question. Object counts are added only when they are not
// zero, which keeps the usual question short.
std::string confirmation_question(const GcSummary& s) {
  std::string q = s.summary_line + "\n";
  q += fmt::format("{} action(s): {} transition(s), {} deletion(s), {} event(s)", s.total_actions, s.transitions,
                   s.deletions, s.events_to_clean);
  if (s.objects_to_prune != 0) q += fmt::format(", {} object(s) to prune", s.objects_to_prune);
  if (s.objects_to_recompress != 0) q += fmt::format(", {} object(s) to recompress", s.objects_to_recompress);
  q += "\nproceed? [y/N] ";
  return q;
}

// Reports what execution really did, taken from its result and not from the plan, since actions
// may have been skipped. Kinds with nothing done are left out, but the executed line is printed
// even when its count is zero.
void print_run_result(const Context& ctx, const GcExecutionResult& r) {
  std::string out = ctx.bold_green("GC complete") + ":\n";
  out += fmt::format("  {} {} action(s) in {}ms\n", ctx.dim("executed:"), ctx.bold(std::to_string(r.audit.actions_executed)),
                     r.audit.duration_ms);
  if (!r.specs_cleaned.empty()) {
    std::string ids;
    // The separator goes before every id but the first, so ids "a" and "b" give "a, b" with
    // nothing trailing.
    for (std::size_t i = 0; i < r.specs_cleaned.size(); ++i) ids += (i ? ", " : "") + r.specs_cleaned[i];
    out += fmt::format("  {} {}\n", ctx.green("cleaned specs:"), ctx.cyan(ids));
  }
  for (const auto& t : r.transitions_applied) {
    out += fmt::format("  {} {} ({} -> {})\n", ctx.green("transitioned:"), ctx.cyan(t.spec_id), t.from, t.to);
  }
  if (r.events_cleaned != 0) out += fmt::format("  {} {}\n", ctx.green("cleaned events:"), r.events_cleaned);
  if (r.objects_pruned != 0) {
    out += fmt::format("  {} {} object(s), {} MB freed\n", ctx.green("pruned:"), r.objects_pruned,
                       megabytes(r.bytes_freed));
  }
  if (r.objects_recompressed != 0) {
    out += fmt::format("  {} {} object(s), {} MB saved\n", ctx.green("recompressed:"), r.objects_recompressed,
                       megabytes(r.recompression_savings));
  }
  // The count guards the details: reasons are printed only when actions_skipped is not zero, even
  // if the list has entries.
  if (r.audit.actions_skipped != 0) {
    out += fmt::format("  {} {} (safety rules)\n", ctx.yellow("skipped:"), r.audit.actions_skipped);
    for (const auto& skipped : r.audit.skipped_details) {
      out += fmt::format("    {} {}: {}\n", ctx.yellow("-"), skipped.action, skipped.reason);
    }
  }
  ctx.write_out(out);
}

// Config must load before the repository is planned against it, and planning must succeed before
// anything is removed, so an early failure leaves the store as it was. JSON output takes two
// shapes: the plan for a dry run or an empty plan, and the audit record after an execution.
CommandResult cmd_gc_run(const Context& ctx, const GcCommands::Run& a) {
  auto state = admin::local_state_dir(ctx);
  if (!state) return std::unexpected(state.error());
  auto config = GcConfig::load(*state);
  if (!config) return std::unexpected(CommandError(config.error()));
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto planned = plan_gc(*repo, *config);
  if (!planned) return std::unexpected(CommandError(planned.error()));
  // This refers into planned, which also holds the specs handed to execute_plan, so planned has to
  // stay alive and unmoved until the end of the function.
  const GcPlan& plan = planned->plan;

  const bool json_out = a.format == "json";
  // The dry run has to return before the temporary file removal below, or it would change the
  // store.
  if (a.dry_run) {
    if (json_out) return admin::print_json(ctx, to_json(plan));
    print_dry_run(ctx, plan);
    return {};
  }
  // Abandoned temporary files of the store are never anyone's data, so
  // they go without asking, whatever the plan holds.
  auto temps = remove_stale_temp_files(*state, kStaleTempAge);
  if (!temps) return std::unexpected(CommandError(temps.error()));
  // In JSON mode the removal is silent, because an extra text line would break the single JSON
  // document on standard output.
  if (temps->count != 0 && !json_out) {
    ctx.write_out(fmt::format("  {} {} temporary file(s), {} MB freed\n", ctx.green("removed:"), temps->count,
                              megabytes(temps->bytes)));
  }
  if (plan.actions.empty()) {
    if (json_out) return admin::print_json(ctx, to_json(plan));
    // When files were removed, the line printed above already says so, and "nothing to clean"
    // would contradict it.
    if (temps->count == 0) ctx.write_out("nothing to clean\n");
    return {};
  }
  // Declining cancels only the plan; stale temporary files are already gone by now. The notice
  // goes to the error stream and the command still returns success, as a refusal is not a failure.
  if (!a.yes) {
    auto yes = confirm(ctx, confirmation_question(plan.summary));
    if (!yes) return std::unexpected(yes.error());
    if (!*yes) {
      ctx.write_err("gc cancelled\n");
      return {};
    }
  }
  // Execution takes zorv.lock itself and writes the tombstones and the
  // audit record.
  auto result = execute_plan(*state, plan, planned->specs);
  if (!result) return std::unexpected(CommandError(result.error()));
  // The event log is cleaned in a separate step, and only when execution counted events. The
  // config is loaded again here, so the limits used are those in force now and not those read
  // before the prompt. An error in this block is returned after the plan has been carried out, and
  // the result is then not printed.
  if (result->events_cleaned != 0) {
    auto again = GcConfig::load(*state);
    if (!again) return std::unexpected(CommandError(again.error()));
    const SecurityEventLogger events_log(*state);
    if (auto cleaned = events_log.clean_events(again->security_events); !cleaned) {
      return std::unexpected(CommandError(cleaned.error()));
    }
  }
  if (json_out) return admin::print_json(ctx, to_json(result->audit));
  print_run_result(ctx, *result);
  return {};
}

// Opens the repository read-only, as it only reports. The JSON form returns early and holds
// storage, lifecycle counts, mode and budget; the stale candidates and the threshold warning
// belong to the text form alone.
CommandResult cmd_gc_status(const Context& ctx, const GcCommands::Status& a) {
  auto state = admin::local_state_dir(ctx);
  if (!state) return std::unexpected(state.error());
  auto config = GcConfig::load(*state);
  if (!config) return std::unexpected(CommandError(config.error()));
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto specs = list_specs(*repo);
  if (!specs) return std::unexpected(CommandError(specs.error()));
  auto storage = StorageReport::scan(*state, config->budget_bytes);
  if (!storage) return std::unexpected(CommandError(storage.error()));

  const LifecycleCounts counts = count_lifecycles(*specs);
  const double pct = storage_usage_pct(*storage);
  if (a.format == "json") {
    json::Json j = json::Json::object();
    j["storage"] = to_json(*storage);
    j["usage_pct"] = pct;
    j["specs"] = to_json(counts);
    j["mode"] = json_text(config->mode);
    j["budget_bytes"] = config->budget_bytes;
    return admin::print_json(ctx, j);
  }

  std::string out = ctx.bold("GC status") + ":\n\n";
  out += storage_line(ctx, *storage, pct);
  out += fmt::format("  {} {}\n\n", ctx.dim("mode:"), display_name(config->mode));
  out += fmt::format("  specs ({} total):\n", specs->size());
  // Active is shown even at zero, so the list is not empty for a repository without specs; the
  // other states appear only when they have members.
  out += fmt::format("    {}    {}\n", ctx.green("active:"), counts.active);
  if (counts.stale) out += fmt::format("    {}     {}\n", ctx.yellow("stale:"), counts.stale);
  if (counts.completed) out += fmt::format("    {} {}\n", ctx.dim("completed:"), counts.completed);
  if (counts.cancelled) out += fmt::format("    {} {}\n", ctx.dim("cancelled:"), counts.cancelled);
  if (counts.archived) out += fmt::format("    {}  {}\n", ctx.dim("archived:"), counts.archived);
  // The first part is written before the stale scan, so if that scan fails the user has already
  // seen the usage and counts.
  ctx.write_out(out);

  auto candidates = scan_stale_specs(*repo, *config);
  if (!candidates) return std::unexpected(CommandError(candidates.error()));
  out.clear();
  if (!candidates->empty()) {
    out += fmt::format("\n  {}:\n", ctx.yellow("stale candidates"));
    // The idle time is divided by 3600 to turn seconds into hours: 7200 prints as "2h".
    for (const auto& [id, idle] : *candidates) {
      out += fmt::format("    {}: inactive for {}h\n", ctx.yellow(id), idle / 3600);
    }
  }
  // Usage exactly at the threshold warns too. This configured limit is independent of the fixed 70
  // and 90 used for colouring: with a threshold of 60, usage of 65 is painted green above and
  // still brings the warning.
  if (pct >= static_cast<double>(config->warning_threshold_pct)) {
    out += fmt::format("\n  {} storage usage above {}% threshold\n", ctx.bold_yellow("WARNING:"),
                       config->warning_threshold_pct);
    out += fmt::format("  run {} to free space\n", ctx.cyan("`zorv gc run`"));
  }
  // With no candidates and usage under the threshold, the string is empty here and nothing more
  // appears.
  ctx.write_out(out);
  return {};
}

// Works through the repository handle alone and asks for no local state directory, unlike the
// other three handlers.
CommandResult cmd_gc_storage(const Context& ctx, const GcCommands::Storage& a) {
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto report = storage_report(*repo);
  if (!report) return std::unexpected(CommandError(report.error()));
  if (a.format == "json") return admin::print_json(ctx, to_json(*report));

  std::string out = ctx.bold("Storage breakdown") + ":\n\n";
  // The labels are padded by hand to 16 characters, the length of "security events:", so the sizes
  // line up. A longer label would need all the others padded again.
  const std::pair<std::string_view, std::uint64_t> rows[] = {
      {"total:          ", report->total_bytes},   {"seals:          ", report->seal_bytes},
      {"working state:  ", report->working_state_bytes}, {"security events:", report->security_event_bytes},
      {"keys:           ", report->key_bytes},     {"agents:         ", report->agent_bytes},
      {"gc metadata:    ", report->gc_bytes},      {"other:          ", report->other_bytes},
  };
  for (const auto& [label, bytes] : rows) out += fmt::format("  {} {} MB\n", ctx.dim(label), megabytes(bytes));
  if (report->temp_files != 0) {
    // The hour in this text is fixed wording, while cmd_gc_run goes by kStaleTempAge, so a change
    // to that constant must be matched here. Files counted in this line may be too young for the
    // next run to remove.
    out += fmt::format("\n  {} {} abandoned temporary file(s), {} MB in objects/ ({} removes those over an hour old)\n",
                       ctx.yellow("temporary files:"), report->temp_files, megabytes(report->temp_bytes),
                       ctx.cyan("`zorv gc run`"));
  }
  // Compression figures are optional, and the whole block is left out when the report has none.
  if (const auto& c = report->compression) {
    out += fmt::format("\n  {} {} compressed, {} raw, {} legacy\n", ctx.dim("compression:"), c->compressed_objects,
                       c->raw_objects, c->legacy_objects);
    out += fmt::format("    ratio: {} ({} MB content in {} MB on disk)\n",
                       ctx.cyan(fmt::format("{:.1f}x", c->compression_ratio)), megabytes(c->total_content_bytes),
                       megabytes(c->total_disk_bytes));
  }
  out += "\n";
  // The largest 64-bit value marks a store without a budget. It has to be caught before the other
  // branch, which would print it as a huge size with a meaningless percentage near zero.
  if (report->budget_bytes == kUnlimited) {
    out += fmt::format("  {} unlimited (enterprise)\n", ctx.dim("budget:"));
  } else {
    out += fmt::format("  {} {} MB ({})\n", ctx.dim("budget:"), megabytes(report->budget_bytes),
                       painted_pct(ctx, storage_usage_pct(*report), " used"));
  }
  ctx.write_out(out);
  return {};
}

// Reads the audit log from the state directory without opening the repository; the limit is passed
// on to read_last unchanged.
CommandResult cmd_gc_log(const Context& ctx, const GcCommands::Log& a) {
  auto state = admin::local_state_dir(ctx);
  if (!state) return std::unexpected(state.error());
  const GcAuditLogger logger(*state);
  auto records = logger.read_last(a.limit);
  if (!records) return std::unexpected(CommandError(records.error()));
  // JSON is handled before the empty check, so a script gets JSON even when there are no records,
  // and not the sentence meant for people.
  if (a.format == "json") return admin::print_json(ctx, json::record_array(*records));
  if (records->empty()) {
    ctx.write_out("no GC audit records\n");
    return {};
  }
  std::string out = fmt::format("{} GC audit record(s):\n\n", ctx.bold(std::to_string(records->size())));
  for (const auto& r : *records) {
    // Executed is shown against planned, so a run that did 3 of 5 actions reads "3/5 executed",
    // with the skipped count beside it and the reasons listed below.
    out += fmt::format("  {} ({}) — {}/{} executed, {} skipped, {}ms\n", ctx.dim(format_human_utc(r.executed_at)),
                       ctx.cyan(display_name(r.triggered_by)), r.actions_executed, r.actions_planned, r.actions_skipped,
                       r.duration_ms);
    if (r.space_freed_bytes != 0) out += fmt::format("    {} {} MB\n", ctx.green("freed:"), megabytes(r.space_freed_bytes));
    for (const auto& skipped : r.skipped_details) {
      out += fmt::format("    {} {} — {}\n", ctx.yellow("skipped:"), skipped.action, skipped.reason);
    }
  }
  ctx.write_out(out);
  return {};
}

}  // namespace

// The one entry point outside the anonymous namespace. The visitor picks the handler at compile
// time from the subcommand's type, and the final branch takes whatever is not Run, Status or
// Storage. A new subcommand therefore needs its own branch before that one, or it would be passed
// to cmd_gc_log, which expects a Log.
CommandResult run_gc_command(const Context& ctx, const GcCommands& group) {
  return std::visit(
      [&](const auto& sub) -> CommandResult {
        using T = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<T, GcCommands::Run>) return cmd_gc_run(ctx, sub);
        else if constexpr (std::is_same_v<T, GcCommands::Status>) return cmd_gc_status(ctx, sub);
        else if constexpr (std::is_same_v<T, GcCommands::Storage>) return cmd_gc_storage(ctx, sub);
        else return cmd_gc_log(ctx, sub);
      },
      group.value);
}

}  // namespace zorv::cli
