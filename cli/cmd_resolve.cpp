// zorv resolve: lists the escalations converge-all kept for this directory
// (the project's, or through a .zorv-workspace pointer the workspace's,
// list in the project's state directory), or writes a chosen version of one
// file (or of all of them) into the working tree and drops it from the
// list. No repository is opened.

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "core/convergence/report.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo/pending.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;

using Escalations = std::vector<PipelineEscalation>;
using Change = std::function<Result<void>(Escalations&)>;

// The file's text for one choice; the texts of the failures are the
// command's own.
Result<std::string> chosen_content(const PipelineEscalation& e, std::string_view choice) {
  const auto missing = [](std::string text) { return fail(ZorvError::other(std::move(text))); };
  if (choice == "left") {
    if (!e.left_content) return missing("no left content available for this conflict");
    return *e.left_content;
  }
  if (choice == "right") {
    if (!e.right_content) return missing("no right content available for this conflict");
    return *e.right_content;
  }
  if (choice == "both") {
    if (!e.left_content) return missing("no left content available");
    if (!e.right_content) return missing("no right content available");
    return *e.left_content + "\n" + *e.right_content;
  }
  if (choice == "best") {
    if (!e.suggested_content) {
      return missing("no suggestion available for this conflict; use --accept left or --accept right");
    }
    return *e.suggested_content;
  }
  return missing(fmt::format("unknown accept value '{}' (expected left, right, both, best)", choice));
}

Result<void> resolve_single(const fs::path& cwd, const PipelineEscalation& e, std::string_view choice) {
  ZORV_TRY(std::string content, chosen_content(e, choice));
  return write_project_file(cwd, e.file_path, content);
}

// Runs `change` on the pending list under the repository lock; without a
// state directory nothing is pending and nothing is stored.
Result<void> change_pending(const PendingPlace& place, const Change& change) {
  std::error_code ec;
  if (!fs::is_directory(place.zorv_dir, ec)) {
    Escalations none;
    return change(none);
  }
  return update_pending_escalations(place.zorv_dir, change, place.workspace);
}

// Resolves every escalation in file order; each one done leaves the list
// at once, so a run stopped by an error keeps only what is left. `done` is
// called after each.
Result<void> resolve_all(const Context& ctx, const PendingPlace& place, const std::string& accept,
                         std::size_t& resolved,
                         const std::function<void(const PipelineEscalation&)>& done) {
  return change_pending(place, [&](Escalations& list) -> Result<void> {
    while (!list.empty()) {
      ZORV_TRY_VOID(resolve_single(ctx.cwd, list.front(), accept));
      done(list.front());
      list.erase(list.begin());
      ++resolved;
    }
    return {};
  });
}

// Resolves the first escalation of `file` and drops every record of it;
// `remaining` is what is left. A failure leaves the list as it was.
Result<void> resolve_file(const Context& ctx, const PendingPlace& place, const std::string& file,
                          const std::string& choice, std::size_t& remaining) {
  return change_pending(place, [&](Escalations& list) -> Result<void> {
    const auto it = std::ranges::find(list, file, &PipelineEscalation::file_path);
    if (it == list.end()) {
      return fail(ZorvError::other("'" + file + "' is not in the pending escalation list"));
    }
    ZORV_TRY_VOID(resolve_single(ctx.cwd, *it, choice));
    std::erase_if(list, [&](const PipelineEscalation& e) { return e.file_path == file; });
    remaining = list.size();
    return {};
  });
}

std::unexpected<CommandError> failed(const ZorvError& e) { return std::unexpected(CommandError(e)); }

CommandResult resolve_json(const Context& ctx, const Commands::Resolve& args, const PendingPlace& place,
                           const Escalations& pending) {
  if (args.all) {
    if (!args.accept) return command_error("--all requires --accept (e.g. --accept best)");
    std::size_t resolved = 0;
    if (auto r = resolve_all(ctx, place, *args.accept, resolved, [](const PipelineEscalation&) {}); !r) {
      return failed(r.error());
    }
    json::Json out = json::Json::object();
    out["resolved"] = resolved;
    out["remaining"] = 0;
    out["accept"] = *args.accept;
    ctx.write_out(json::dump_pretty(out) + "\n");
    return {};
  }
  if (!args.file) {
    ctx.write_out(pending_escalations_text(pending) + "\n");
    return {};
  }
  const std::string choice = args.accept.value_or("best");
  std::size_t remaining = 0;
  if (auto r = resolve_file(ctx, place, *args.file, choice, remaining); !r) return failed(r.error());
  json::Json out = json::Json::object();
  out["resolved"] = *args.file;
  out["accept"] = choice;
  out["remaining"] = remaining;
  ctx.write_out(json::dump_pretty(out) + "\n");
  return {};
}

void print_listing(const Context& ctx, const Escalations& pending) {
  std::string out = ctx.bold(std::to_string(pending.size())) + " pending escalation(s):\n\n";
  for (const PipelineEscalation& e : pending) {
    out += "  " + ctx.red(glyph::kFail) + " " + ctx.red(safe_text(e.file_path)) + " (" + safe_text(e.reason) + ")";
    if (e.suggestion_confidence) {
      out += ctx.dim(fmt::format(" [confidence: {:.0f}%]", *e.suggestion_confidence * 100.0));
    }
    out += "\n    " + ctx.dim("recommended:") + " " + safe_text(e.recommended_action) + "\n";
  }
  out += "\n" + ctx.bold("Resolve with") + ":\n";
  out += "  " + ctx.cyan("zorv resolve <file> --accept left|right|both|best") + " to accept a specific resolution\n";
  out += "  " + ctx.cyan("zorv resolve --all --accept best") + " to resolve all at once\n";
  ctx.write_out(out);
}

CommandResult resolve_human(const Context& ctx, const Commands::Resolve& args, const PendingPlace& place,
                            const Escalations& pending) {
  if (pending.empty()) {
    ctx.write_out("No pending escalations. Run " + ctx.cyan("zorv converge-all --apply") + " first.\n");
    return {};
  }
  if (args.all) {
    if (!args.accept) return command_error("--all requires --accept (left, right, both, or best)");
    std::size_t resolved = 0;
    const auto done = [&](const PipelineEscalation& e) {
      ctx.write_out("  " + ctx.green(glyph::kPass) + " " + safe_text(e.file_path) + " (--accept " + *args.accept +
                    ")\n");
    };
    if (auto r = resolve_all(ctx, place, *args.accept, resolved, done); !r) return failed(r.error());
    ctx.write_out("\n" + ctx.bold_green("resolved") + " " + std::to_string(resolved) + " file(s)\n");
    return {};
  }
  if (!args.file) {
    print_listing(ctx, pending);
    return {};
  }
  std::size_t remaining = 0;
  if (auto r = resolve_file(ctx, place, *args.file, args.accept.value_or("best"), remaining); !r) {
    return failed(r.error());
  }
  std::string out = ctx.bold_green("resolved") + " " + safe_text(*args.file) + "\n";
  if (remaining > 0) out += "  " + std::to_string(remaining) + " remaining escalation(s)\n";
  ctx.write_out(out);
  return {};
}

}  // namespace

CommandResult cmd_resolve(const Context& ctx, const Commands::Resolve& args) {
  auto place = pending_place_for(ctx.cwd);
  if (!place) return failed(place.error());
  // Read before anything else, so a damaged file is reported whatever was asked.
  auto pending = load_pending_escalations(place->zorv_dir, place->workspace);
  if (!pending) return failed(pending.error());
  if (args.format == "json") return resolve_json(ctx, args, *place, *pending);
  return resolve_human(ctx, args, *place, *pending);
}

}  // namespace zorv::cli
