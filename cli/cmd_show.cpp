// zorv show: one seal's record, optionally with its diff against its parent.

#include <fmt/format.h>

#include <string>

#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "core/jsonio.hpp"
#include "core/repo.hpp"
#include "core/timeutil.hpp"

namespace zorv::cli {

namespace {

std::string label_line(std::string_view label, std::string_view value) {
  return "  " + dim(label) + " " + std::string(value) + "\n";
}

std::string status_word(TaskStatus status) {
  const std::string_view name = display_name(status);
  switch (status) {
    case TaskStatus::InProgress: return yellow(name);
    case TaskStatus::Complete: return green(name);
    case TaskStatus::Blocked: return red(name);
  }
  return std::string(name);
}

std::string change_glyph(ChangeType type) {
  switch (type) {
    case ChangeType::Added: return green("+");
    case ChangeType::Modified: return yellow("~");
    case ChangeType::Deleted: return red("-");
  }
  return "?";
}

std::string human_seal(const Seal& seal) {
  std::string out = bold("seal") + " " + cyan(short_id(seal.id)) + "\n";
  out += label_line("full id:", seal.id);
  out += label_line("agent:", cyan(safe_text(seal.agent.id)) + " (" + std::string(display_name(seal.agent.agent_type)) + ")");
  out += label_line("time:", dim(format_utc(seal.timestamp, "%Y-%m-%d %H:%M:%S UTC")));
  out += seal.parent ? label_line("parent:", cyan(short_id(*seal.parent)))
                     : label_line("parent:", dim("(none — initial seal)"));
  out += label_line("tree:", short_id(seal.tree));
  if (seal.spec_id) out += label_line("spec:", cyan(safe_text(*seal.spec_id)));
  out += label_line("status:", status_word(seal.status));
  const Verification& v = seal.verification;
  if (v.tests_passed || v.tests_failed || v.linted) {
    out += "  " + dim("verified") + ":";
    if (v.tests_passed) out += " " + green(std::to_string(*v.tests_passed)) + " passed";
    if (v.tests_failed) out += " " + red(std::to_string(*v.tests_failed)) + " failed";
    if (v.linted) out += " " + green("linted");
    out += "\n";
  }
  out += label_line("summary:", safe_text(seal.summary));
  out += label_line("changes:", fmt::format("{} file(s)", seal.changes.size()));
  for (const FileChange& change : seal.changes) {
    out += "    " + change_glyph(change.change_type) + " " + safe_text(change.path) + "\n";
  }
  if (!seal.warnings.empty()) {
    out += "  " + yellow("warnings") + ":\n";
    for (const std::string& w : seal.warnings) out += "    " + yellow("!") + " " + safe_text(w) + "\n";
  }
  return out;
}

// The unified line diff of every file, in the diff's order.
std::string human_diff_files(const DiffOutput& diff) {
  std::string out;
  for (const FileDiff& file : diff.files) {
    const std::string path = safe_text(file.path);
    if (file.is_binary) {
      out += dim("Binary file") + " " + bold(path) + " differs\n";
      continue;
    }
    out += bold("--- a/" + path) + "\n";
    out += bold("+++ b/" + path) + "\n";
    for (const DiffHunk& hunk : file.hunks) {
      out += cyan(fmt::format("@@ -{},{} +{},{} @@", hunk.old_start, hunk.old_count, hunk.new_start,
                              hunk.new_count)) +
             "\n";
      for (const DiffLine& line : hunk.lines) {
        switch (line.op) {
          case LineOp::Context: out += " " + line.content + "\n"; break;
          case LineOp::Remove: out += red("-" + line.content) + "\n"; break;
          case LineOp::Add: out += green("+" + line.content) + "\n"; break;
        }
      }
    }
  }
  return out;
}

}  // namespace

CommandResult cmd_show(const std::filesystem::path& cwd, std::string_view seal_id, bool diff,
                       std::string_view format) {
  auto repo = Repository::open_from_dir(cwd);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto seal = repo->get_seal(seal_id);
  if (!seal) return std::unexpected(CommandError(seal.error()));

  if (format == "brief") {
    std::string line = fmt::format("{} {} {} {}", short_id(seal->id), safe_text(seal->agent.id),
                                   display_name(seal->status), safe_text(seal->summary));
    if (seal->spec_id) line += " spec:" + safe_text(*seal->spec_id);
    write_out(line + "\n");
    return {};
  }

  if (format == "json" || format == "json-compact") {
    json::Json value = to_json(*seal);
    if (diff) {
      auto d = repo->diff_seal(seal->id);
      if (!d) return std::unexpected(CommandError(d.error()));
      json::Json both = json::Json::object();
      both["seal"] = std::move(value);
      both["diff"] = to_json(*d);
      value = std::move(both);
    }
    auto text = format == "json" ? json::checked_dump_pretty(value) : json::checked_dump_compact(value);
    if (!text) return std::unexpected(CommandError(text.error()));
    write_out(*text + "\n");
    return {};
  }

  write_out(human_seal(*seal));
  if (diff) {
    auto d = repo->diff_seal(seal->id);
    if (!d) return std::unexpected(CommandError(d.error()));
    write_out("\n" + human_diff_files(*d));
  }
  return {};
}

}  // namespace zorv::cli
