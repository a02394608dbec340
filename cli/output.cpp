/*
 * Settles the format a command prints in, builds the matching formatter, and writes warnings, seal
 * annotations and the spinner for the terminal. Format choice runs through choose_format:
 * resolve_format keeps only its name, while format_default_text turns name and source into help
 * text. Configuration is read from disk on each call and not kept here. Stored text goes through
 * safe_text before colours or line ends are added. The spinner shares its message, frame and stop
 * flags between its caller and a ticker thread under one mutex.
 */
#include "cli/output.hpp"
#include "core/repo/history.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/foundation/escape.hpp"
#include "core/maintenance/migrate.hpp"
#include "core/store/config.hpp"
#include "core/repo.hpp"
#include "core/foundation/text.hpp"

namespace zorv::cli {

namespace {

// The ten braille frames; the last is what a finished spinner shows.
constexpr std::string_view kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
// Ticking cycles nine frames, so one turn takes about 720 ms.
constexpr auto kTick = std::chrono::milliseconds(80);

}  // namespace

// The result is a view into `id`, so the string behind it must outlive the use.
std::string_view short_id(std::string_view id) { return id.substr(0, 12); }

std::string seal_status_word(const Context& ctx, TaskStatus status) {
  const std::string_view name = display_name(status);
  switch (status) {
    case TaskStatus::InProgress: return ctx.yellow(name);
    case TaskStatus::Complete: return ctx.green(name);
    case TaskStatus::Blocked: return ctx.red(name);
  }
  // Reached only by a value outside the three cases, which then prints uncoloured.
  return std::string(name);
}

// The reason is escaped before it is coloured; the other way round, safe_text would turn the
// colour codes themselves into visible text.
std::string author_note(const Context& ctx, const SignerCheck& signer) {
  switch (signer.verdict) {
    case SignerVerdict::Verified: return "";
    case SignerVerdict::Unverified: return " " + ctx.bold_yellow("(UNVERIFIED: " + safe_text(signer.reason) + ")");
    case SignerVerdict::Invalid: return " " + ctx.bold_red("(INVALID: " + safe_text(signer.reason) + ")");
  }
  return "";
}

std::string safe_text(std::string_view text, bool multiline) {
  return text::escape_controls(text, multiline);
}

void note_interrupted_writes(const Context& ctx, const std::filesystem::path& state_dir) {
  const std::vector<std::string> left = interrupted_writes(state_dir);
  if (left.empty()) return;
  // The joined list is escaped as one field, while the message's own line end stays outside
  // safe_text and still breaks the line.
  ctx.write_err(fmt::format("note: writes cut short are left: {} — the next command that writes "
                            "completes them or puts them back\n",
                            safe_text(fmt::format("{}", fmt::join(left, ", ")))));
}

void warn_of_unreadable_config(const Context& ctx, const std::filesystem::path& state_dir) {
  const auto warn = [&](const std::filesystem::path& file, const ZorvError& error) {
    ctx.write_err(ctx.bold_yellow("warning:") + " " +
                  safe_text(fmt::format("{} cannot be read ({}); its settings are not used, the defaults are",
                                        file.string(), error.message())) +
                  "\n");
  };
  // The two files are checked separately, so one call can print two warnings.
  if (auto loaded = ProjectConfig::load(state_dir); !loaded) warn(state_dir / "config.toml", loaded.error());
  if (auto loaded = GlobalConfig::load(); !loaded) {
    // The warning names its file, so it is given only when the path can be worked out.
    if (auto file = GlobalConfig::path()) warn(*file, loaded.error());
  }
}

FormatChoice choose_format(const std::optional<std::string>& flag, const Context& ctx, std::string_view fallback) {
  // The name is passed on unchecked; the parser has already refused unknown values of an argument
  // whose id is "format".
  if (flag) return {*flag, FormatSource::Flag};

  // An empty value counts as unset. One that is not UTF-8 is passed over without the warning,
  // which would have to quote it.
  if (auto value = ctx.getenv("ZORV_FORMAT"); value && !value->empty() && text::is_valid_utf8(*value)) {
    const std::string_view v(*value);
    if (is_valid_format(v) || v == "pr" || v == "commit" || v == "human" || v == "brief") {
      return {std::string(v), FormatSource::Environment};
    }
    ctx.write_err("warning: ZORV_FORMAT='" + std::string(v) + "' is not a recognized format, ignoring\n");
  }

  ProjectConfig project;
  // Only the configuration is read: opening the repository here would take
  // its lock and stamp version.toml a second time for one command.
  if (auto state_dir = Repository::state_dir_for(ctx.location())) {
    // A configuration that fails to load leaves `project` empty, so the choice moves on to the
    // user's and then to `fallback`.
    if (auto loaded = ProjectConfig::load(*state_dir)) project = std::move(*loaded);
  }
  GlobalConfig user;
  if (auto loaded = GlobalConfig::load()) user = std::move(*loaded);
  // The source is worked out apart from the name, so this order must match the precedence in
  // resolve_output_format; otherwise help would credit the wrong configuration.
  const FormatSource source = project.output && project.output->format ? FormatSource::Project
                              : user.output && user.output->format     ? FormatSource::User
                                                                       : FormatSource::Fallback;
  return {resolve_output_format(std::nullopt, project, user, fallback), source};
}

std::string resolve_format(const std::optional<std::string>& flag, const Context& ctx, std::string_view fallback) {
  return choose_format(flag, ctx, fallback).name;
}

std::string format_default_text(const Context& ctx, const LiveDefault& live) {
  // No flag is passed, because help describes what happens when the user gives none.
  const FormatChoice choice = choose_format(std::nullopt, ctx, live.fallback);
  std::string from;
  switch (choice.source) {
    case FormatSource::Environment: from = "ZORV_FORMAT"; break;
    case FormatSource::Project: from = "the project configuration"; break;
    case FormatSource::User: from = "the user configuration"; break;
    case FormatSource::Flag:
    case FormatSource::Fallback: break;
  }
  const bool rendered = std::ranges::find(live.renders, choice.name) != live.renders.end();
  std::string text = rendered ? choice.name : live.otherwise;
  // If the project configuration names "pr", `renders` lacks it and `otherwise` is "human", the
  // text is: human (the project configuration names "pr", shown as human here).
  if (!from.empty()) {
    text += rendered ? ", from " + from : " (" + from + " names \"" + choice.name + "\", shown as " + live.otherwise + " here)";
  }
  return live.human_on_terminal ? "human on a terminal, else " + text : text;
}

std::unique_ptr<OutputFormatter> make_formatter(std::string_view format, const Context& ctx) {
  const std::filesystem::path& cwd = ctx.cwd;
  std::optional<std::string> name;
  if (auto state_dir = Repository::state_dir_for(ctx.location())) {
    if (auto config = ProjectConfig::load(*state_dir); config && config->project && config->project->name) {
      name = *config->project->name;
    }
  }
  if (!name) {
    std::string last = cwd.filename().string();
    // For "/work/app/" filename() is empty and parent_path() is "/work/app", which gives "app".
    // For "/" both are empty and the formatter gets no name.
    if (last.empty()) last = cwd.parent_path().filename().string();  // a path ending in "/"
    if (!last.empty() && last != "/" && text::is_valid_utf8(last)) name = std::move(last);
  }
  return formatter_for_project(format, std::move(name));
}

// ---- spinner --------------------------------------------------------------------

Spinner::Spinner(const Context& ctx, std::string message)
    : err_(ctx.err),
      frame_style_on_(ctx.colour() ? "\x1b[36m" : ""),
      frame_style_off_(ctx.colour() ? "\x1b[0m" : ""),
      message_(std::move(message)) {
  visible_ = ctx.terminal.err;
  // Without a terminal no thread is started, and finish_and_clear has nothing to join or erase.
  if (!visible_) return;
  {
    std::lock_guard lock(mutex_);
    draw_locked();
  }
  // Started last, since run() uses the mutex, flags and message as soon as it begins.
  ticker_ = std::thread([this] { run(); });
}

// The ticker must be joined before the members it uses go away; destroying a joinable std::thread
// would also end the program.
Spinner::~Spinner() { finish_and_clear(); }

void Spinner::set_message(std::string message) {
  std::lock_guard lock(mutex_);
  message_ = std::move(message);
  if (visible_ && !finished_) draw_locked();
}

void Spinner::finish_and_clear() {
  {
    std::lock_guard lock(mutex_);
    // A second call, such as the destructor's after an explicit clear, does nothing.
    if (finished_) return;
    finished_ = true;
    stop_ = true;
  }
  // The lock is released by now: run() needs the mutex to wake and leave, so joining while holding
  // it would deadlock.
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  if (visible_) {
    err_.write("\r\x1b[2K");
    (void)err_.flush();
  }
}

void Spinner::run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // True means stop was asked for; false means a full tick passed and the next frame is due.
    if (wake_.wait_for(lock, kTick, [this] { return stop_; })) break;
    // The last frame is kept for a finished spinner; ticking cycles the rest.
    frame_ = (frame_ + 1) % (std::size(kFrames) - 1);
    draw_locked();
  }
}

void Spinner::draw_locked() {
  // The old line is erased first, so a shorter message leaves no tail of a longer one.
  std::string line = "\r\x1b[2K";
  // The ticker thread holds no context, only the colour it was made with.
  line += frame_style_on_;
  line += kFrames[frame_];
  line += frame_style_off_;
  line += ' ';
  line += message_;
  err_.write(line);
  (void)err_.flush();
}

std::unique_ptr<Spinner> make_spinner(const Context& ctx, std::string_view message) {
  return std::make_unique<Spinner>(ctx, std::string(message));
}

}  // namespace zorv::cli
