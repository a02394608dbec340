// zorv diff: the working tree against HEAD or one seal against another,
// narrowed to the paths a spec, an agent, the completed specs or one file
// touched, printed as a line diff, a stat list, names or JSON.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"

namespace zorv::cli {

namespace {

// Turns one diff request into one block of text. The command settles on a single DiffOutput, taken
// either from two seals or from the working tree, narrows it by the filter, then passes it to the
// renderer the flags pick. Renderers build the whole string before it is written, and every
// failure returns before any diff text goes out.
std::string_view change_mark(ChangeType type) {
  switch (type) {
    case ChangeType::Added: return "+";
    case ChangeType::Modified: return "~";
    case ChangeType::Deleted: return "-";
  }
  return "?";
}

// Per-file counts come from each entry, but the closing totals are the diff's own counters and are
// not summed here, so whatever narrows the file list must keep those counters in step. A modified
// file with 3 additions and 1 deletion prints as "~ path (+3, -1)".
std::string stat_form(const DiffOutput& diff) {
  if (diff.files.empty()) return "no changes\n";
  std::string out;
  for (const FileDiff& f : diff.files) {
    out += fmt::format("  {} {} (+{}, -{})\n", change_mark(f.change_type), safe_text(f.path), f.additions, f.deletions);
  }
  out += fmt::format("\n{} file(s) changed, {} addition(s), {} deletion(s)\n", diff.files_changed,
                     diff.total_additions, diff.total_deletions);
  return out;
}

std::string human_form(const Context& ctx, const DiffOutput& diff) {
  if (diff.files.empty()) return ctx.dim("no changes") + "\n";
  std::string out;
  for (const FileDiff& f : diff.files) {
    // A binary file gets one line and skips the headers and hunks.
    if (f.is_binary) {
      out += ctx.dim("Binary file " + safe_text(f.path) + " differs") + "\n";
      continue;
    }
    out += ctx.bold("--- a/" + safe_text(f.path)) + "\n";
    out += ctx.bold("+++ b/" + safe_text(f.path)) + "\n";
    for (const DiffHunk& h : f.hunks) {
      // Counts are printed even when they are 1: old 4,1 and new 4,2 give "@@ -4,1 +4,2 @@".
      out += ctx.cyan(fmt::format("@@ -{},{} +{},{} @@", h.old_start, h.old_count, h.new_start, h.new_count)) + "\n";
      for (const DiffLine& line : h.lines) {
        switch (line.op) {
          case LineOp::Add: out += ctx.green("+" + line.content) + "\n"; break;
          case LineOp::Remove: out += ctx.red("-" + line.content) + "\n"; break;
          case LineOp::Context: out += " " + line.content + "\n"; break;
        }
      }
    }
  }
  return out;
}

}  // namespace

CommandResult cmd_diff(const Context& ctx, const OptStr& from, const OptStr& to,
                       std::string_view format, const OptStr& spec, const OptStr& agent, bool completed,
                       bool all, const OptStr& file, bool stat, bool name_only, bool cached) {
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  note_interrupted_writes(ctx, repo->state_dir());

  // Past this check both ends are set or both are absent, so the branch below can test from alone
  // and still dereference to.
  if (from.has_value() != to.has_value()) return command_error("must provide both --from and --to, or neither");
  // cached selects the same narrowing as completed.
  const DiffFilter filter{.file = file,
                          .spec = spec,
                          .agent = agent,
                          .completed = completed || cached,
                          .include_all = all};
  Result<DiffOutput> source = DiffOutput{};
  if (from) {
    auto a = resolve_seal_id(*repo, *from);
    if (!a) return std::unexpected(CommandError(a.error()));
    auto b = resolve_seal_id(*repo, *to);
    if (!b) return std::unexpected(CommandError(b.error()));
    source = diff_seals(*repo, *a, *b);
    // A failed filter replaces source with its error, so the one check after the branches covers
    // both paths.
    if (source && filter.active()) {
      if (auto narrowed = filter_diff(*repo, *source, filter); !narrowed) source = fail(std::move(narrowed.error()));
    }
  } else {
    // The work the other workspaces hold joins the working tree's.
    source = filtered_working_diff(*repo, filter);
  }
  if (!source) return std::unexpected(CommandError(source.error()));
  DiffOutput diff = std::move(*source);

  // Only JSON can carry this suffix, since the text forms never print the description.
  if (filter.active()) {
    if (spec) diff.description += " (spec: " + *spec + ")";
    if (agent) diff.description += " (agent: " + *agent + ")";
  }

  // name_only beats stat, and stat beats format: both flags with format json still print names.
  const std::string_view form = name_only ? "name-only" : stat ? "stat" : format;
  if (form == "json" || form == "json-compact") {
    const json::Json value = to_json(diff);
    auto text = form == "json" ? json::checked_dump_pretty(value) : json::checked_dump_compact(value);
    if (!text) return std::unexpected(CommandError(text.error()));
    ctx.write_out(*text + "\n");
  } else if (form == "stat" || form == "brief") {
    ctx.write_out(stat_form(diff));
  } else if (form == "name-only") {
    if (diff.files.empty()) {
      ctx.write_out("no changes\n");
    } else {
      std::string out;
      for (const FileDiff& f : diff.files) out += safe_text(f.path) + "\n";
      ctx.write_out(out);
    }
  } else {
    // Any format not matched above lands here, unknown names included.
    ctx.write_out(human_form(ctx, diff));
  }
  return {};
}

}  // namespace zorv::cli
