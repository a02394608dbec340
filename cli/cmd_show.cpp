// zorv show: one seal's record, optionally with its diff against its parent.

#include <fmt/format.h>

#include <string>

#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv::cli {

namespace {

// Inserts the value as given, without escaping it. Callers pass text from a seal through safe_text
// first and add colour around the result, so that the colour codes themselves are not escaped.
std::string label_line(const Context& ctx, std::string_view label, std::string_view value) {
  return "  " + ctx.dim(label) + " " + std::string(value) + "\n";
}

// One character for each kind of change keeps the paths in the list aligned. The question mark
// covers a value outside the enumerators.
std::string change_glyph(const Context& ctx, ChangeType type) {
  switch (type) {
    case ChangeType::Added: return ctx.green("+");
    case ChangeType::Modified: return ctx.yellow("~");
    case ChangeType::Deleted: return ctx.red("-");
  }
  return "?";
}

// Only builds text: the signer verdict is worked out by the caller and handed in, so nothing here
// reads the repository or can return an error.
std::string human_seal(const Context& ctx, const Seal& seal, const SignerCheck& signer) {
  std::string out = ctx.bold("seal") + " " + ctx.cyan(short_id(seal.id)) + "\n";
  out += label_line(ctx, "full id:", seal.id);
  out += label_line(ctx, "agent:", ctx.cyan(safe_text(seal.agent.id)) + " (" + std::string(display_name(seal.agent.agent_type)) + ")" + author_note(ctx, signer));
  out += label_line(ctx, "time:", ctx.dim(format_utc(seal.timestamp, "%Y-%m-%d %H:%M:%S UTC")));
  // A seal without a parent still gets a parent line, so the start of a chain is stated openly and
  // not left to be inferred from a gap.
  out += seal.parent ? label_line(ctx, "parent:", ctx.cyan(short_id(*seal.parent)))
                     : label_line(ctx, "parent:", ctx.dim("(none — initial seal)"));
  out += label_line(ctx, "tree:", short_id(seal.tree));
  if (seal.spec_id) out += label_line(ctx, "spec:", ctx.cyan(safe_text(*seal.spec_id)));
  out += label_line(ctx, "status:", seal_status_word(ctx, seal.status));
  const Verification& v = seal.verification;
  // The counts are tested for presence, not for value: a recorded 0 prints "0 failed", while an
  // unrecorded count prints nothing. With none of the three set the whole line is left out.
  if (v.tests_passed || v.tests_failed || v.linted) {
    out += "  " + ctx.dim("verified") + ":";
    if (v.tests_passed) out += " " + ctx.green(std::to_string(*v.tests_passed)) + " passed";
    if (v.tests_failed) out += " " + ctx.red(std::to_string(*v.tests_failed)) + " failed";
    if (v.linted) out += " " + ctx.green("linted");
    out += "\n";
  }
  out += label_line(ctx, "summary:", safe_text(seal.summary));
  out += label_line(ctx, "changes:", fmt::format("{} file(s)", seal.changes.size()));
  for (const FileChange& change : seal.changes) {
    out += "    " + change_glyph(ctx, change.change_type) + " " + safe_text(change.path) + "\n";
  }
  if (!seal.warnings.empty()) {
    out += "  " + ctx.yellow("warnings") + ":\n";
    for (const std::string& w : seal.warnings) out += "    " + ctx.yellow("!") + " " + safe_text(w) + "\n";
  }
  return out;
}

// The unified line diff of every file, in the diff's order.
std::string human_diff_files(const Context& ctx, const DiffOutput& diff) {
  std::string out;
  for (const FileDiff& file : diff.files) {
    const std::string path = safe_text(file.path);
    // A binary file gets one line and no hunks, and the loop goes on to the next file.
    if (file.is_binary) {
      out += ctx.dim("Binary file") + " " + ctx.bold(path) + " differs\n";
      continue;
    }
    // Both headers carry the same path, for added and deleted files too; the hunk lines alone show
    // which side is empty.
    out += ctx.bold("--- a/" + path) + "\n";
    out += ctx.bold("+++ b/" + path) + "\n";
    for (const DiffHunk& hunk : file.hunks) {
      // Old side first, then new: a hunk with old start 10, count 3 and new start 10, count 4
      // prints as "@@ -10,3 +10,4 @@".
      out += ctx.cyan(fmt::format("@@ -{},{} +{},{} @@", hunk.old_start, hunk.old_count, hunk.new_start,
                              hunk.new_count)) +
             "\n";
      for (const DiffLine& line : hunk.lines) {
        switch (line.op) {
          // A context line starts with a space, so its content lines up with lines carrying a
          // minus or plus. The newline is added outside the colour calls, which keeps each colour
          // within its own line.
          case LineOp::Context: out += " " + line.content + "\n"; break;
          case LineOp::Remove: out += ctx.red("-" + line.content) + "\n"; break;
          case LineOp::Add: out += ctx.green("+" + line.content) + "\n"; break;
        }
      }
    }
  }
  return out;
}

}  // namespace

// Opens the repository read-only and finds the seal before writing anything, so an unknown id
// produces only an error. A format other than brief, json and json-compact falls through to the
// human text.
CommandResult cmd_show(const Context& ctx, std::string_view seal_id, bool diff,
                       std::string_view format) {
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto seal = get_seal(*repo, seal_id);
  if (!seal) return std::unexpected(CommandError(seal.error()));

  // Returns before the diff flag is looked at, so brief output is one line with or without a diff.
  if (format == "brief") {
    std::string line = fmt::format("{} {} {} {}", short_id(seal->id), safe_text(seal->agent.id),
                                   display_name(seal->status), safe_text(seal->summary));
    if (seal->spec_id) line += " spec:" + safe_text(*seal->spec_id);
    ctx.write_out(line + "\n");
    return {};
  }

  if (format == "json" || format == "json-compact") {
    json::Json value = to_json(*seal);
    // The diff changes the shape of the output: alone, the seal is the top-level value; with a
    // diff, it moves under "seal" beside "diff". Code reading this JSON has to know which was
    // asked for.
    if (diff) {
      // Uses the id of the seal that was found, not the text the user typed, so record and diff
      // speak of the same seal.
      auto d = diff_seal(*repo, seal->id);
      if (!d) return std::unexpected(CommandError(d.error()));
      json::Json both = json::Json::object();
      both["seal"] = std::move(value);
      both["diff"] = to_json(*d);
      value = std::move(both);
    }
    auto text = format == "json" ? json::checked_dump_pretty(value) : json::checked_dump_compact(value);
    if (!text) return std::unexpected(CommandError(text.error()));
    ctx.write_out(*text + "\n");
    return {};
  }

  // Written before the diff is worked out. If the diff then fails, the record has already been
  // shown and the error follows it, whereas the JSON branch writes nothing unless both parts
  // succeed.
  ctx.write_out(human_seal(ctx, *seal, SealSigners(*repo).check(*seal)));
  if (diff) {
    auto d = diff_seal(*repo, seal->id);
    if (!d) return std::unexpected(CommandError(d.error()));
    ctx.write_out("\n" + human_diff_files(ctx, *d));
  }
  return {};
}

}  // namespace zorv::cli
