// zorv plan (specs in batch), zorv summary (the end-of-work report) and
// zorv restore (the working tree back to a seal's tree).

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/prompt.hpp"
#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/specs.hpp"
#include "core/foundation/text.hpp"
#include "core/repo/summary.hpp"

namespace zorv::cli {

namespace {

// A task line from a file or standard input: trimmed; blank and "#" lines
// are no task.
void add_task_line(std::string_view line, std::vector<std::string>& titles) {
  // Trimming comes first, so an indented "  # later" is skipped as well. The empty test must stand
  // before front(), which is undefined on an empty view.
  const std::string_view t = text::trim(line);
  if (t.empty() || t.front() == '#') return;
  titles.emplace_back(t);
}

// Width is counted in characters, not bytes, so an accented letter takes one column. "abc" padded
// to 5 becomes "abc" and two spaces; longer text is returned uncut. The comparison also keeps the
// unsigned subtraction from wrapping around.
std::string pad_right(std::string_view s, std::size_t width) {
  std::string out(s);
  const std::size_t n = text::count_chars(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

// Takes a string, not a char, because the box-drawing characters are several bytes long in UTF-8.
// The result is 62 characters wide whatever its byte length.
std::string rule(std::string_view ch) {
  std::string out;
  for (int i = 0; i < 62; ++i) out += ch;
  return out;
}

// Any status other than the three named ones, including one unknown here, gets the dim dot.
std::string status_icon(const Context& ctx, std::string_view status) {
  if (status == "complete") return ctx.green("✓");
  if (status == "in-progress") return ctx.yellow("…");
  if (status == "blocked") return ctx.red("✗");
  return ctx.dim("·");
}

std::string safe_list(const std::vector<std::string>& items) {
  return safe_text(fmt::format("{}", fmt::join(items, ", ")));
}

// Builds the whole report as one string and leaves writing to the caller. Sections with no entries
// are left out with their headings. Text taken from the repository goes through safe_text before
// colour is added, so the colour codes are added to already treated text.
std::string human_summary(const Context& ctx, const SummaryOutput& s) {
  const std::size_t changed = s.files_changed.size();
  const std::string headline = safe_text(s.headline);
  std::string out;
  out += ctx.bold(rule("═")) + "\n";
  out += "  " + ctx.bold("ZORV SESSION SUMMARY") + "\n";
  out += ctx.bold(rule("═")) + "\n\n";
  out += "  " + headline + "\n\n";
  if (!s.specs_summary.empty()) {
    out += "  " + ctx.bold("Specs") + ":\n";
    for (const auto& e : s.specs_summary) {
      // The id is padded before it is coloured. Done the other way round, the colour codes would
      // count towards the 25 characters and the columns would not line up.
      out += "    " + status_icon(ctx, e.status) + " " + ctx.cyan(pad_right(safe_text(e.id), 25)) + " [" +
             safe_text(e.status) + "] " + fmt::format("{} seal(s) by ", e.seal_count) + ctx.cyan(safe_list(e.agents)) +
             "\n";
      out += "      " + safe_text(e.title) + "\n";
    }
    out += "\n";
  }
  if (!s.agents.empty()) {
    out += "  " + ctx.bold("Agents") + ":\n";
    for (const auto& a : s.agents) {
      out += "    " + ctx.cyan(pad_right(safe_text(a.id), 20)) + " " + fmt::format("{} seal(s) on ", a.seal_count) +
             ctx.cyan(safe_list(a.specs_touched)) + "\n";
    }
    out += "\n";
  }
  out += "  " + ctx.bold("Total:") + " " + ctx.bold(std::to_string(s.total_seals)) + " seal(s), " +
         ctx.bold(std::to_string(changed)) + " file(s) changed\n";
  if (!s.files_to_stage.empty()) {
    out += fmt::format("\n  Files to stage ({}):\n", s.files_to_stage.size());
    for (const auto& p : s.files_to_stage) out += "    " + safe_text(p) + "\n";
  }
  if (s.convergence_recommended) {
    out += "\n  " + ctx.bold_yellow("⚠") + " " + std::to_string(s.diverged_branch_count) +
           " diverged branch(es) — run " + ctx.cyan("`zorv converge`") + " before committing.\n";
  }
  out += "\n";
  out += ctx.dim(rule("─")) + "\n";
  out += "  Commit message (use " + ctx.cyan("`zorv summary --format commit`") + "):\n";
  out += ctx.dim(rule("─")) + "\n\n";
  // Previews the commit text: "(4 files)" normally, or "(4 files, 2 diverged branch(es))" while
  // convergence is still recommended.
  if (s.convergence_recommended) {
    out += "  " + headline + "\n";
    out += fmt::format("  ({} files, {} diverged branch(es))\n", changed, s.diverged_branch_count);
  } else {
    out += fmt::format("  {} ({} files)\n", headline, changed);
  }
  out += "\n";
  out += "  For full PR description: " + ctx.cyan("zorv summary --format pr") + "\n\n";
  out += ctx.bold(rule("═")) + "\n";
  return out;
}

}  // namespace

// Takes tasks from one source only: arguments first, then the file, then standard input. The
// repository is opened after the titles are known, so a call without tasks gets the usage text
// even outside a project.
CommandResult cmd_plan(const Context& ctx, const Commands::Plan& args) {
  std::vector<std::string> titles;
  if (!args.tasks.empty()) {
    // Arguments are used as given: the trimming and the "#" rule apply only to lines from a file
    // or standard input.
    titles = args.tasks;
  } else if (args.file) {
    auto content = read_file(*args.file);
    if (!content) {
      const ZorvError& e = content.error();
      // For an I/O failure only the message and its kind are carried over; other errors are
      // converted whole.
      return command_error(e.is(ErrorKind::Io) ? CommandError(e.text(), ErrorKind::Io) : CommandError(e));
    }
    // One invalid byte refuses the whole file, before any spec is created.
    if (!text::is_valid_utf8(*content)) return command_error("stream did not contain valid UTF-8");
    for (std::string_view line : text::split_lines(*content)) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      add_task_line(line, titles);
    }
  } else {
    std::string line;
    while (std::getline(ctx.in, line)) {
      // Unlike a file, standard input loses only the line that is not valid UTF-8, and reading
      // goes on with the next.
      if (!text::is_valid_utf8(line)) continue;
      add_task_line(line, titles);
    }
  }

  // A file or input holding nothing but blank lines and comments ends here too.
  if (titles.empty()) {
    return refusal(
        "error: no tasks provided\n"
        "  usage: zorv plan \"Task A\" \"Task B\"\n"
        "  or:    zorv plan -f tasks.txt\n"
        "  or:    cat tasks.txt | zorv plan\n");
  }

  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto results = zorv::plan(*repo, titles);
  if (!results) return std::unexpected(CommandError(results.error()));

  if (args.format == "json") {
    auto text = json::checked_dump_pretty(to_json(*results));
    if (!text) return std::unexpected(CommandError(text.error()));
    ctx.write_out(*text + "\n");
    return {};
  }
  std::string out = "\n  " + ctx.bold(std::to_string(results->size())) + " specs created:\n";
  for (const PlanResult& r : *results) {
    out += "    " + ctx.cyan(safe_text(r.spec_id)) + "  " + ctx.dim(safe_text(r.slug)) + "  \"" + safe_text(r.title) + "\"\n";
  }
  out += "\n";
  out += "  Next: launch your agents. They discover specs via " + ctx.cyan("zorv context") + ".\n";
  out += "  Run " + ctx.cyan("zorv watch") + " to monitor agent activity in real time.\n";
  ctx.write_out(out);
  return {};
}

// Fetches the summary once and prints it in one of four forms. The human form is also what any
// unrecognised format gets.
CommandResult cmd_summary(const Context& ctx, const Commands::Summary& args) {
  const std::string format = resolve_format(args.format, ctx, "human");
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  // The zorv:: prefix is required: the new variable already hides the function of the same name
  // within its own initializer.
  auto summary = zorv::summary(*repo);
  if (!summary) return std::unexpected(CommandError(summary.error()));

  if (format == "json") {
    auto text = json::checked_dump_pretty(to_json(*summary));
    if (!text) return std::unexpected(CommandError(text.error()));
    ctx.write_out(*text + "\n");
  } else if (format == "pr") {
    ctx.write_out(safe_text(summary->commit_message, true) + "\n");
  } else if (format == "commit") {
    // The bracket stays open until the diverged count has had its chance, giving "Add login (3
    // files)" or "Add login (3 files, 2 diverged)".
    std::string line = fmt::format("{} ({} files", safe_text(summary->headline), summary->files_changed.size());
    if (summary->convergence_recommended) line += fmt::format(", {} diverged", summary->diverged_branch_count);
    ctx.write_out(line + ")\n");
  } else {
    ctx.write_out(human_summary(ctx, *summary));
  }
  return {};
}

// Replaces working files with those of a seal, so it asks first unless force is set. Nothing is
// restored until the seal is resolved and the answer accepted.
CommandResult cmd_restore(const Context& ctx, const Commands::Restore& args) {
  const std::string format = resolve_format(args.format, ctx, "human");
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));

  // An unknown seal is an error before any question about overwriting.
  auto id = resolve_seal_id(*repo, args.seal_id);
  if (!id) return std::unexpected(CommandError(id.error()));

  if (!args.force) {
    // The question goes to standard error, so standard output holds only the result, which matters
    // for JSON.
    ctx.write_err("warning: this will overwrite your working directory to match seal " +
              std::string(short_id(args.seal_id)) + "\n  any unsealed changes will be lost\ncontinue? [y/N] ");
    std::string answer;
    // Plain end of input is not an error: the answer stays empty and counts as a no. Only a broken
    // stream is reported through errno.
    if (!std::getline(ctx.in, answer) && ctx.in.bad()) return command_error(std::strerror(errno));
    const std::string_view a = text::trim(answer);
    // Only a single "y" or "Y" confirms. "yes", an empty line and everything else decline.
    if (a != "y" && a != "Y") return declined(ctx, "restore cancelled", "--force");
  }
  auto result = zorv::restore(*repo, *id);
  if (!result) return std::unexpected(CommandError(result.error()));

  if (format == "json") {
    auto text = json::checked_dump_pretty(to_json(*result));
    if (!text) return std::unexpected(CommandError(text.error()));
    ctx.write_out(*text + "\n");
    return {};
  }
  std::string out = "restored to seal " + std::string(short_id(result->seal_id)) + "\n";
  // Appends to the text above, so the order of the calls is the order of the output. An empty list
  // leaves no line at all.
  const auto section = [&](std::string_view name, std::string_view mark, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    out += fmt::format("  {}: {} file(s)\n", name, paths.size());
    for (const auto& p : paths) out += "    " + std::string(mark) + " " + safe_text(p) + "\n";
  };
  section("created", "+", result->created);
  section("modified", "~", result->modified);
  section("deleted", "-", result->deleted);
  out += fmt::format("  total tracked: {} file(s)\n", result->total_files);
  ctx.write_out(out);
  return {};
}

}  // namespace zorv::cli
