// `zorv task`: a spec with a parallel workspace of its own for one agent,
// and the list of specs assigned to workspaces.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "cli/work_handlers.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/tasks.hpp"
#include "core/foundation/text.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;

std::string task_status_word(SpecStatus status) { return text::to_lower(display_name(status)); }

// Counts characters, so multi-byte text aligns. The comparison comes first because the sizes are
// unsigned: width - n would wrap to a huge number for text longer than the column.
std::string pad(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t n = text::count_chars(text);
  if (n < width) out.append(width - n, ' ');
  return out;
}

// Checks the location before anything is created, so a refusal or a "no" leaves the project as it
// was. Only then is the repository opened and the task made.
CommandResult task_create(const Context& ctx, const std::string& title, const OptText& id,
                          const std::string& format) {
  // A task made from inside a workspace would nest one workspace in another
  // (a broken pointer fails as the repository is opened).
  if (ctx.location().followed()) {
    // Goes to the error stream, so standard output still holds nothing but the JSON object when
    // that format is asked for.
    ctx.write_err(ctx.bold_yellow("warning:") + " you're inside an existing workspace.\n" +
              "  Creating a task here would create a nested workspace.\n"
              "  Run `zorv task` from the main project directory instead.\n"
              "\n");
    // Without a terminal on input nobody can answer the question, so this is an error rather than
    // a silent yes or no.
    if (!ctx.terminal.in) {
      return command_error("refusing to create nested workspace in non-interactive mode");
    }
    // There are three outcomes: a prompt that fails is passed on as an error, a "no" returns
    // success with nothing created, and a "yes" falls through to the creation below.
    auto yes = confirm(ctx, "  Continue anyway? [y/N]: ");
    if (!yes) return std::unexpected(yes.error());
    if (!*yes) {
      ctx.write_err("  Cancelled.\n");
      return {};
    }
  }

  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  warn_of_unreadable_config(ctx, repo->state_dir());  // the workspace root is the default then
  auto created = create_task(*repo, title, id);
  if (!created) return std::unexpected(CommandError(created.error()));
  const TaskCreationResult& t = *created;

  if (format == "json") {
    ctx.write_out(json::dump_pretty(to_json(t)) + "\n");
    return {};
  }
  std::string out = ctx.bold_green("task created:") + " " + ctx.cyan(t.spec_id) + "\n";
  out += "  " + ctx.dim("workspace:") + " " + t.workspace_path + "\n\n";
  out += "  Launch an agent in this workspace:\n";
  out += "    " + ctx.cyan("cd " + t.workspace_path) + "\n\n";
  out += "  " + ctx.dim("Suggested prompt:") + " \"" + t.suggested_prompt + "\"\n";
  out += "  " + ctx.dim("Or provide your own prompt for the agent.") + "\n";
  ctx.write_out(out);
  return {};
}

CommandResult task_list(const Context& ctx, const std::string& format) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto specs = list_specs(*repo);
  if (!specs) return std::unexpected(CommandError(specs.error()));
  // Pointers into *specs, which is neither changed nor released before the function returns. A
  // spec counts as a task as soon as it has a workspace, whatever its status, so finished ones
  // stay listed.
  std::vector<const Spec*> tasks;
  for (const Spec& s : *specs) {
    if (s.workspace) tasks.push_back(&s);
  }

  if (format == "json") {
    // JSON is handled before the empty check, so a project without tasks yields an empty array and
    // not the hint meant for people.
    json::Json arr = json::Json::array();
    for (const Spec* s : tasks) {
      json::Json o = json::Json::object();
      o["id"] = s->id;
      o["title"] = s->title;
      o["status"] = task_status_word(s->status);
      o["workspace"] = s->workspace ? json::Json(*s->workspace) : json::Json(nullptr);
      o["seal_count"] = s->sealed_by.size();
      arr.push_back(std::move(o));
    }
    ctx.write_out(json::dump_pretty(arr) + "\n");
    return {};
  }

  if (tasks.empty()) {
    ctx.write_out("No active tasks.\n\n  " + ctx.dim(glyph::kArrow) + " Create one with: " +
              ctx.bold("zorv task \"description\"") + "\n");
    return {};
  }
  std::string out;
  std::size_t complete = 0;
  for (const Spec* s : tasks) {
    const std::size_t n = s->sealed_by.size();
    const std::string seals = n == 1 ? std::string("1 seal") : fmt::format("{} seals", n);
    const bool done = s->status == SpecStatus::Complete;
    if (done) ++complete;
    // The title and workspace say which task an id is without a look-up.
    const std::string status = pad(task_status_word(s->status), 10);
    // The status is padded before it is coloured, so the colour codes do not count towards its ten
    // columns. Title and workspace come last because their lengths vary and nothing has to line up
    // after them.
    out += "  " + pad(safe_text(s->id), 24) + " " + (done ? ctx.green(status) : ctx.yellow(status)) + " " +
           pad(seals, 9) + " " + safe_text(s->title) + "  " +
           ctx.dim("workspace: " + safe_text(s->workspace.value_or(""))) + "\n";
  }
  // The second number is simply the rest, so blocked and pending tasks are in it: five tasks with
  // two complete give "2 complete / 3 in progress".
  out += fmt::format("\n  {} complete / {} in progress\n", complete, tasks.size() - complete);
  ctx.write_out(out);
  return {};
}

}  // namespace

CommandResult run_task_command(const Context& ctx, const Commands::Task& args) {
  if (args.command) {
    // The visitor accepts only List, so adding another subcommand to the variant will not compile
    // until it is handled here. A subcommand needs no title, which is why the title is checked
    // afterwards.
    return std::visit([&](const TaskCommands::List& l) { return task_list(ctx, l.format); }, args.command->value);
  }
  if (!args.title) return command_error("task description is required");
  return task_create(ctx, *args.title, args.id, args.format);
}

}  // namespace zorv::cli
