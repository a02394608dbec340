// `zorv push` and `zorv pull`: exchange state with a directory remote and
// report what moved.

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/hints.hpp"
#include "cli/output.hpp"
#include "cli/project_commands.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/remotes.hpp"
#include "core/repo/sync.hpp"

namespace zorv::cli {

namespace {

void print_counts(std::string& out, std::uint64_t objects, std::uint64_t seals, std::uint64_t specs,
                  bool head_updated) {
  if (objects > 0) out += fmt::format("  objects: {}\n", objects);
  if (seals > 0) out += fmt::format("  seals:   {}\n", seals);
  if (specs > 0) out += fmt::format("  specs:   {}\n", specs);
  if (head_updated) out += "  HEAD updated\n";
}

// Spec files the exchange left out: named on the error stream, whatever
// the format, as every warning is.
void warn_all(const Context& ctx, const std::vector<std::string>& warnings) {
  for (const auto& w : warnings) ctx.write_err(ctx.bold_yellow("warning:") + " " + safe_text(w) + "\n");
}

CommandResult print_json(const Context& ctx, const json::Json& value) {
  auto text = json::checked_dump_pretty(value);
  if (!text) return std::unexpected(CommandError(text.error()));
  ctx.write_out(*text + "\n");
  return {};
}

}  // namespace

// "Up to date" is claimed only when nothing at all moved: a run that
// copied only spec records still changed the other side.
std::string render_push(const PushResult& r) {
  if (!r.head_updated && r.objects_pushed == 0 && r.seals_pushed == 0 && r.specs_pushed == 0) {
    return fmt::format("everything up-to-date with '{}'\n", r.remote);
  }
  std::string out = fmt::format("pushed to '{}'\n", r.remote);
  print_counts(out, r.objects_pushed, r.seals_pushed, r.specs_pushed, r.head_updated);
  return out;
}

// Spec conflicts are always shown: a pull that found some is never "up to
// date", even when it copied nothing.
std::string render_pull(const PullResult& r) {
  if (!r.head_updated && r.objects_pulled == 0 && r.seals_pulled == 0 && r.specs_pulled == 0 &&
      r.spec_conflicts.empty()) {
    return fmt::format("already up-to-date with '{}'\n", r.remote);
  }
  std::string out = fmt::format("pulled from '{}'\n", r.remote);
  print_counts(out, r.objects_pulled, r.seals_pulled, r.specs_pulled, r.head_updated);
  if (!r.spec_conflicts.empty()) {
    out += fmt::format("  spec conflicts: {}\n", r.spec_conflicts.size());
    for (const auto& c : r.spec_conflicts) {
      out += fmt::format("    {} — field '{}': local='{}' remote='{}'\n", c.spec_id, c.field, c.local_value,
                         c.remote_value);
    }
  }
  return out;
}

// A refused push whose remote HEAD this project holds already: pulling
// again changes nothing, since a history that forked from the remote's
// (a merge of both is sealed on one parent) never continues it. A HEAD
// the remote's history holds (a restore took it back) is no fork: the
// remote only moves forward, so the restored files go in a seal on top.
std::optional<std::string> pulled_fork_hint(const Repository& repo, std::string_view remote) {
  auto status = remote_status(repo, remote);
  if (!status || !status->remote_head || !repo.load_seal(*status->remote_head)) return std::nullopt;
  if (status->ahead == 0 && status->local_head) {
    const std::string theirs = status->remote_head->substr(0, 12);
    return fmt::format(
        "this project's HEAD ({}) is an earlier seal of the remote's history (a restore took it back), and a "
        "remote only moves forward; to share the files as they are now, keep a copy of them, run `zorv restore "
        "{}` (the remote's HEAD), put them back and seal them, then push",
        status->local_head->substr(0, 12), theirs);
  }
  return std::string(hint::kPulledFork);
}

CommandResult cmd_push(const Context& ctx, const Commands::Push& args) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto result = zorv::push(*repo, args.remote);
  if (!result && result.error().is(ErrorKind::PushDiverged)) {
    if (std::optional<std::string> hint = pulled_fork_hint(*repo, args.remote)) {
      return std::unexpected(CommandError(result.error()).with_hint(std::move(*hint)));
    }
  }
  if (!result) return std::unexpected(CommandError(result.error()));
  warn_all(ctx, result->warnings);
  if (args.format == "json") return print_json(ctx, to_json(*result));
  ctx.write_out(render_push(*result));
  return {};
}

CommandResult cmd_pull(const Context& ctx, const Commands::Pull& args) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return std::unexpected(CommandError(repo.error()));
  auto result = zorv::pull(*repo, args.remote);
  if (!result) return std::unexpected(CommandError(result.error()));
  warn_all(ctx, result->warnings);
  if (args.format == "json") return print_json(ctx, to_json(*result));
  ctx.write_out(render_pull(*result));
  if (!result->unverified_seals.empty()) {
    std::string warn = ctx.bold_yellow("warning:") +
                       fmt::format(" {} pulled seal(s) cannot be tied to their author here; `zorv verify` "
                                   "reports them UNVERIFIED:\n",
                                   result->unverified_seals.size());
    for (const std::string& line : result->unverified_seals) warn += "  " + safe_text(line) + "\n";
    ctx.write_err(warn);
  }
  return {};
}

}  // namespace zorv::cli
