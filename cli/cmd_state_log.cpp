// zorv state (the working tree against the index) and zorv log (seal
// history), with the diverged-branch warnings log ends with.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/parallel.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/signature_cache.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv::cli {

namespace {

std::string human_state(const Context& ctx, const WorkingState& state) {
  if (state.changes.empty()) {
    // Skipped paths (named in the warnings) may hold changes: not "clean".
    const std::string verdict =
        state.warnings.empty()
            ? std::string("nothing to seal — working directory clean")
            : fmt::format("nothing to seal — but {} path(s) could not be examined (see the warnings)",
                          state.warnings.size());
    return ctx.dim(verdict) + "\n" + fmt::format("  tracked: {} file(s)\n", state.tracked_count);
  }
  std::string out = ctx.bold(std::to_string(state.changes.size())) +
                    fmt::format(" change(s) detected ({} tracked):\n\n", state.tracked_count);
  for (const FileState& change : state.changes) {
    std::string text;
    Style style;
    switch (change.status) {
      case FileStatus::New: text = "+  new"; style.colour = Colour::Green; break;
      case FileStatus::Modified: text = "~  mod"; style.colour = Colour::Yellow; break;
      case FileStatus::Deleted: text = "-  del"; style.colour = Colour::Red; break;
    }
    out += "  " + ctx.paint(text, style) + "  " + ctx.paint(safe_text(change.path), style) + "\n";
  }
  return out;
}

// The slugs of the specs log lines name, each spec loaded once however many
// seals name it; nothing for a spec that cannot be loaded.
class SpecSlugs {
 public:
  explicit SpecSlugs(const Repository& repo) : repo_(repo) {}
  const std::string& of(std::string_view spec_id) {
    auto it = slugs_.find(spec_id);
    if (it == slugs_.end()) {
      auto spec = repo_.load_spec(std::string(spec_id));
      it = slugs_.emplace(std::string(spec_id), spec ? std::move(spec->slug) : std::string()).first;
    }
    return it->second;
  }

 private:
  const Repository& repo_;
  std::map<std::string, std::string, std::less<>> slugs_;
};

// Each seal's author verdict, found on several threads at once: a signature
// check costs more than all the rest of a log entry. Each thread keeps its
// own SealSigners; `held` (shared) answers for signatures that held before.
template <class S>
std::vector<SignerCheck> author_checks(const Repository& repo, const std::vector<S>& seals,
                                       SignatureCache* held = nullptr) {
  std::vector<SignerCheck> out(seals.size());
  constexpr std::size_t kParts = 8;
  const std::size_t per = (seals.size() + kParts - 1) / kParts;
  const std::size_t parts = per == 0 ? 0 : (seals.size() + per - 1) / per;
  parallel_for(parts, [&](std::size_t part) {
    SealSigners signers(repo, held);
    const std::size_t end = std::min(seals.size(), (part + 1) * per);
    for (std::size_t i = part * per; i < end; ++i) out[i] = signers.check(seals[i]);
  });
  return out;
}

// The lines below are written once for full seals and for the headers the
// history cache gives: both name their fields alike.
template <class S>
std::string brief_log_line(SpecSlugs& slugs, const SignerCheck& author, const S& seal) {
  std::string line = fmt::format("{} {} {}", short_id(seal.id), safe_text(seal.agent.id), safe_text(seal.summary));
  switch (author.verdict) {
    case SignerVerdict::Verified: break;
    case SignerVerdict::Unverified: line += " [unverified]"; break;
    case SignerVerdict::Invalid: line += " [invalid]"; break;
  }
  if (seal.spec_id) {
    line += " spec:" + safe_text(*seal.spec_id);
    if (const std::string& slug = slugs.of(*seal.spec_id); !slug.empty()) line += " (" + safe_text(slug) + ")";
  }
  return line + "\n";
}

template <class S>
std::string human_log_entry(const Context& ctx, SpecSlugs& slugs, const SignerCheck& author, const S& seal) {
  std::string out = ctx.yellow("seal") + " " + ctx.bold_yellow(short_id(seal.id)) + "\n";
  out += "  agent:   " + ctx.cyan(safe_text(seal.agent.id)) + author_note(ctx, author) + "\n";
  out += "  time:    " + ctx.dim(format_utc(seal.timestamp, "%Y-%m-%d %H:%M:%S UTC")) + "\n";
  if (seal.spec_id) {
    out += "  spec:    " + ctx.cyan(safe_text(*seal.spec_id));
    if (const std::string& slug = slugs.of(*seal.spec_id); !slug.empty()) out += ctx.dim("  " + safe_text(slug));
    out += "\n";
  }
  out += "  status:  " + seal_status_word(ctx, seal.status) + "\n";
  out += "  summary: " + safe_text(seal.summary) + "\n";
  out += fmt::format("  changes: {} file(s)\n", seal.changes.size());
  for (const auto& w : seal.warnings) out += "  " + ctx.yellow("WARNING: " + safe_text(w)) + "\n";
  return out;
}

// The brief or human text of a log's seals.
template <class S>
std::string log_text(const Context& ctx, const Repository& repo, const std::vector<S>& seals, bool brief,
                     SignatureCache* held = nullptr) {
  std::string out;
  const std::vector<SignerCheck> authors = author_checks(repo, seals, held);
  SpecSlugs slugs(repo);
  for (std::size_t i = 0; i < seals.size(); ++i) {
    if (brief) {
      out += brief_log_line(slugs, authors[i], seals[i]);
      continue;
    }
    if (i > 0) out += "\n";
    out += human_log_entry(ctx, slugs, authors[i], seals[i]);
  }
  return out;
}

// A log this long or longer, and one without a limit, is read through the
// history cache: opening the cache looks at every seal file, which a short
// log costs more than reading its few seals.
constexpr std::size_t kCachedLogFrom = 256;

// Cuts `seals` to `limit`; the seals cut off.
template <class S>
std::vector<S> cut_to(std::vector<S>& seals, std::optional<std::size_t> limit) {
  std::vector<S> beyond;
  if (!limit || *limit >= seals.size()) return beyond;
  const auto from = seals.begin() + static_cast<std::ptrdiff_t>(*limit);
  beyond.assign(std::make_move_iterator(from), std::make_move_iterator(seals.end()));
  seals.erase(from, seals.end());
  return beyond;
}

}  // namespace

void print_diverged_branch_warnings(const Context& ctx, const Repository& repo,
                                    const reports::KnownSeals& known);

namespace {

// The seals a log read, for the walks of the warnings that follow it, so
// that each seal is read once.
template <class S>
class ShownSeals {
 public:
  // `seals`, and `beyond` the ones read but cut off by a limit.
  ShownSeals(const std::vector<S>& seals, const std::vector<S>& beyond) {
    by_id_.reserve(seals.size() + beyond.size());
    for (const auto* list : {&seals, &beyond}) {
      for (const S& seal : *list) by_id_.emplace(std::string_view(seal.id), &seal);
    }
  }
  reports::KnownSeals lookup() const {
    return [this](const std::string& id) -> std::optional<reports::SealLink> {
      auto it = by_id_.find(id);
      if (it == by_id_.end()) return std::nullopt;
      const S& seal = *it->second;
      std::optional<std::string> parent;
      if (seal.parent) parent = std::string(*seal.parent);
      return reports::SealLink{.parent = std::move(parent), .agent = std::string(seal.agent.id)};
    };
  }

 private:
  std::unordered_map<std::string_view, const S*> by_id_;
};

}  // namespace

CommandResult cmd_state(const Context& ctx, const Commands::State& args) {
  const std::string format = resolve_format(args.format, ctx, "human");
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  note_interrupted_writes(ctx, repo->state_dir());
  auto state = repo->state();
  if (!state) return std::unexpected(CommandError(state.error()));

  if (format == "brief") {
    ctx.write_out(state->brief() + "\n");
  } else if (format == "json" || format == "json-compact") {
    const json::Json value = to_json(*state);
    auto text = format == "json" ? json::checked_dump_pretty(value) : json::checked_dump_compact(value);
    if (!text) return std::unexpected(CommandError(text.error()));
    ctx.write_out(*text + "\n");
  } else {
    ctx.write_out(human_state(ctx, *state));
  }
  for (const std::string& w : state->warnings) ctx.write_err(ctx.bold_yellow("warning:") + " " + w + "\n");
  return {};
}

CommandResult cmd_log(const Context& ctx, const Commands::Log& args) {
  const std::string format = resolve_format(args.format, ctx, "human");
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));

  const std::optional<std::size_t> limit = args.limit;
  const bool json = format == "json" || format == "json-compact";
  if (!json && (!limit || *limit >= kCachedLogFrom)) {
    // What the text shows of each seal, and the author verdicts, come from
    // the caches where they still hold.
    auto seals = args.spec  ? reports::spec_log_headers(*repo, *args.spec, limit)
                 : args.all ? reports::log_all_headers(*repo)
                            : reports::head_log_headers(*repo, limit);
    if (!seals) return std::unexpected(CommandError(seals.error()));
    std::vector<reports::SealHeader> beyond = cut_to(seals->seals, limit);
    if (seals->seals.empty() && format != "brief") {
      ctx.write_out(ctx.dim("no seals yet") + "\n");
      return {};
    }
    SignatureCache held = SignatureCache::open(*repo);
    ctx.write_out(log_text(ctx, *repo, seals->seals, format == "brief", &held));
    (void)held.save();
    seals->save_cache();
    print_diverged_branch_warnings(ctx, *repo, ShownSeals(seals->seals, beyond).lookup());
    return {};
  }

  // A chain is read only as far as it is shown; the union of every chain
  // is sorted by time, so it is read whole.
  auto seals = args.spec  ? spec_log(*repo, *args.spec, limit)
               : args.all ? log_all(*repo)
                          : head_log(*repo, limit);
  if (!seals) return std::unexpected(CommandError(seals.error()));
  std::vector<Seal> beyond = cut_to(*seals, args.limit);

  if (json) {
    auto formatter = make_formatter(format, ctx);
    auto text = formatter->format_seal_log(*seals);
    if (!text) return std::unexpected(CommandError(text.error()));
    ctx.write_out(*text + "\n");
  } else if (format == "brief") {
    ctx.write_out(log_text(ctx, *repo, *seals, true));
  } else {
    if (seals->empty()) {
      ctx.write_out(ctx.dim("no seals yet") + "\n");
      return {};
    }
    ctx.write_out(log_text(ctx, *repo, *seals, false));
  }
  print_diverged_branch_warnings(ctx, *repo, ShownSeals(*seals, beyond).lookup());
  return {};
}

void print_diverged_branch_warnings(const Context& ctx, const Repository& repo) {
  print_diverged_branch_warnings(ctx, repo, reports::KnownSeals{});
}

// `known`: seals the caller read already, which the walks then do not
// read again.
void print_diverged_branch_warnings(const Context& ctx, const Repository& repo,
                                    const reports::KnownSeals& known) {
  // Each spec chain only as far as it meets the HEAD chain: these lines
  // follow every log, however few seals it lists.
  auto branches = reports::diverged_branches_near_head(repo, known);
  if (!branches || branches->empty()) return;

  std::uint64_t total = 0;
  for (const auto& b : *branches) total += b.seal_count;
  std::string out = "\n";
  out += "  " + ctx.bold_yellow("WARNING:") +
         fmt::format(" {} diverged branch(es) with {} seal(s) not reachable from HEAD:\n", branches->size(), total);
  for (const auto& b : *branches) {
    out += "    branch '" + ctx.cyan(safe_text(b.spec_id)) + "': " + fmt::format("{} seal(s) by ", b.seal_count) +
           ctx.cyan(safe_text(fmt::format("{}", fmt::join(b.agents, ", ")))) + " (tip: " + std::string(short_id(b.tip_seal)) +
           ")\n";
  }
  out += "  Run " + ctx.cyan("'zorv converge'") + " to merge, or " + ctx.cyan("'zorv log --spec <id>'") + " to inspect.\n";
  out += "\n";
  ctx.write_err(out);
}

}  // namespace zorv::cli
