// zorv resolve: lists the escalations converge-all kept for this directory
// (the project's, or through a .zorv-workspace pointer the workspace's,
// list in the project's state directory), or writes a chosen version of one
// file (or of all of them) into the working tree and drops it from the
// list. No repository is opened.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "cli/escalation_text.hpp"
#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "core/convergence/report.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/language.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/verifier.hpp"
#include "core/records/workspace.hpp"
#include "core/repo/pending.hpp"
#include "core/repo/settlements.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"
#include "core/repo/tree_write.hpp"
#include "core/store/hash.hpp"
#include "core/store/index.hpp"
#include "core/store/object.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;

using Escalations = std::vector<PipelineEscalation>;
using Change = std::function<Result<void>(Escalations&)>;

// The file one choice writes: its bytes, and how a settlement keeps them
// (the text, or the object id of a side that is not text).
struct Chosen {
  std::string bytes;
  std::optional<std::string> text;
  std::optional<std::string> object;
  bool deleted = false;  // the side removed the file: it is removed, not emptied
};

// A side's file: its text, else (a side that is not text) its sealed bytes
// from the object store.
Result<Chosen> side_file(const PendingPlace& place, const std::optional<std::string>& content,
                         const std::optional<std::string>& object, std::string_view missing) {
  if (content) return Chosen{.bytes = *content, .text = *content, .object = std::nullopt};
  if (object && !object->empty()) {
    const ObjectStore store{.objects_dir = place.zorv_dir / "objects"};
    ZORV_TRY(std::string bytes, store.retrieve(*object));
    return Chosen{.bytes = std::move(bytes), .text = std::nullopt, .object = *object};
  }
  return fail(ZorvError::other(std::string(missing)));
}

// One side's lines where the two conflict, each side's changes elsewhere
// kept: the side's whole file would drop the other side's clean work (in a
// run of several specs, the work of every spec merged before). The whole
// file when the base is not known, when the texts conflict as whole files
// (they merge line by line, but the result was refused) or when the result
// would not stand.
Result<Chosen> side_lines(const PendingPlace& place, const PipelineEscalation& e, bool left,
                          Chosen whole) {
  if (!e.left_content || !e.right_content || !e.base_object) return whole;
  std::string base;
  if (!e.base_object->empty()) {
    const ObjectStore store{.objects_dir = place.zorv_dir / "objects"};
    auto bytes = store.retrieve(*e.base_object);
    if (!bytes) return whole;
    base = std::move(*bytes);
  }
  const std::string& l = *e.left_content;
  const std::string& r = *e.right_content;
  const MergePlan plan(base, l, r);
  if (plan.merge().is_clean()) return whole;
  std::string merged = plan.taking_side(left);
  if (!line_merge_problem(e.file_path, base, l, r, merged).empty()) return whole;
  return Chosen{.bytes = merged, .text = merged, .object = std::nullopt};
}

// Both sides one after the other may not stand where the file's language
// says it is broken: one name defined twice, brackets that do not close.
Result<void> check_joined(const PipelineEscalation& e, std::string_view joined) {
  if (language_for_path(e.file_path) == Language::Unknown) return {};
  std::string problem = line_merge_problem(e.file_path, "", *e.left_content, *e.right_content, joined);
  if (problem.empty()) {
    // Only what the joining breaks counts: each side on its own passes.
    const HardenedVerifier verifier(0.9, true);
    const VerificationResult verdict = verifier.verify(joined, e.file_path);
    if (!verdict.passed && verifier.verify(*e.left_content, e.file_path).passed &&
        verifier.verify(*e.right_content, e.file_path).passed) {
      problem = fmt::format("{}", fmt::join(verdict.issues, "; "));
    }
  }
  if (problem.empty()) return {};
  return fail(ZorvError::other(fmt::format(
      "--accept both refused for '{}': the two versions one after the other would not stand "
      "({}); use --accept left or --accept right, then edit the file and seal it",
      e.file_path, problem)));
}

// The file's bytes for one choice; the texts of the failures are the
// command's own.
Result<Chosen> chosen_content(const PendingPlace& place, const PipelineEscalation& e,
                              std::string_view choice) {
  const auto missing = [](std::string text) { return fail(ZorvError::other(std::move(text))); };
  // A side without the file names no object (an empty id, where an empty
  // file has one).
  const auto removed = [](const std::optional<std::string>& object) { return object && object->empty(); };
  if ((choice == "left" && removed(e.left_object)) || (choice == "right" && removed(e.right_object))) {
    return Chosen{.bytes = {}, .text = std::nullopt, .object = std::string(), .deleted = true};
  }
  if (choice == "left") {
    ZORV_TRY(Chosen whole,
             side_file(place, e.left_content, e.left_object, "no left content available for this conflict"));
    return side_lines(place, e, true, std::move(whole));
  }
  if (choice == "right") {
    ZORV_TRY(Chosen whole, side_file(place, e.right_content, e.right_object,
                                     "no right content available for this conflict"));
    return side_lines(place, e, false, std::move(whole));
  }
  if (choice == "both") {
    if (!e.left_content) return missing("no left content available");
    if (!e.right_content) return missing("no right content available");
    std::string joined = *e.left_content + "\n" + *e.right_content;
    ZORV_TRY_VOID(check_joined(e, joined));
    return Chosen{.bytes = joined, .text = joined, .object = std::nullopt};
  }
  if (choice == "best") {
    if (!e.suggested_content) {
      return missing("no suggestion available for this conflict; use --accept left or --accept right");
    }
    return Chosen{.bytes = *e.suggested_content, .text = *e.suggested_content, .object = std::nullopt};
  }
  return missing(fmt::format("unknown accept value '{}' (expected left, right, both, best)", choice));
}

// The workspace index, or none without a state directory (then nothing is
// settled). Resolving writes only working files, so one load serves a run.
Result<std::optional<Index>> load_place_index(const PendingPlace& place) {
  std::error_code ec;
  if (!fs::is_directory(place.zorv_dir, ec)) return std::optional<Index>();
  ZORV_TRY(Index index, Index::load(place.zorv_dir / "workspaces" / place.workspace / "index.json"));
  return std::optional<Index>(std::move(index));
}

// Refuses to write the chosen version over work in the working file: changes
// not sealed yet, or a version the workspace sealed as its own (a hand
// merge sealed before settling). That version was combined from the file
// as it was then, not from what the merge writes, which may hold other
// agents' clean work, so it cannot stand for the merge either: the person
// combines the sides again in the file resolve writes. Nothing is guarded
// without a repository.
Result<void> check_working_file(const Context& ctx, const PendingPlace& place, const Repository* repo,
                                const std::optional<Index>& index, const PipelineEscalation& e) {
  if (!repo || !index) return {};
  ZORV_TRY_VOID(check_tree_key(e.file_path));
  std::error_code ec;
  const fs::path target = ctx.cwd / e.file_path;
  if (!fs::is_regular_file(fs::symlink_status(target, ec))) return {};
  ZORV_TRY(const std::string working, read_file(target));
  if (hash_bytes(working) == index->hash_of(e.file_path).value_or("")) {
    ZORV_TRY(const std::optional<OwnSealedVersion> own, own_sealed_version(*repo, e, *index));
    if (!own) return {};
    return fail(ZorvError::other(fmt::format(
        "resolve refused: '{}' holds a version sealed here by seal {} (\"{}\") that neither side of the "
        "conflict has, and the chosen version would write over it — nothing was written; that version stays "
        "in the history. To combine the sides by hand, put the file back as it was before that seal and seal "
        "it ({}), run this again, then combine them in the file it writes and seal it: that version stands "
        "as the merge",
        e.file_path, own->seal_id.substr(0, 12), safe_text(own->summary),
        own->is_head ? fmt::format("`zorv restore {}` does both", own->parent.substr(0, 12))
                     : std::string("`zorv show " + own->seal_id.substr(0, 12) + " --diff` shows what it changed"))));
  }
  // What this command wrote for the conflict before (any choice, or one
  // settled earlier) may be written over: it is no one's work.
  for (const char* choice : {"left", "right", "both", "best"}) {
    if (auto c = chosen_content(place, e, choice); c && !c->deleted && c->bytes == working) return {};
  }
  ZORV_TRY(const std::vector<Settlement> settled, load_settlements(place.zorv_dir, place.workspace));
  for (const Settlement& s : settled) {
    if (s.file_path == e.file_path && (s.text ? *s.text == working : s.object == hash_bytes(working))) return {};
  }
  return fail(ZorvError::other(fmt::format(
      "resolve refused: '{}' has changes that are not sealed, which the chosen version would overwrite — "
      "nothing was written. To combine the sides by hand, keep a copy of the file, put it back as sealed, "
      "run this again, then combine them in the file it writes and seal it: that version stands as the merge",
      e.file_path)));
}

// Writes the chosen file and remembers the settlement, so that converging
// the same versions again takes this choice. The caller holds zorv.lock.
Result<void> resolve_single(const Context& ctx, const PendingPlace& place, const Repository* repo,
                            const std::optional<Index>& index, const PipelineEscalation& e,
                            std::string_view choice) {
  ZORV_TRY(Chosen chosen, chosen_content(place, e, choice));
  ZORV_TRY_VOID(check_working_file(ctx, place, repo, index, e));
  if (chosen.deleted) {
    ZORV_TRY_VOID(remove_project_file(ctx.cwd, e.file_path));
  } else {
    ZORV_TRY_VOID(write_settled_file(ctx.cwd, e.file_path, chosen.bytes));
  }
  if (!index) return {};
  std::optional<Settlement> settled = settlement_for(e, choice, std::move(chosen.text), std::move(chosen.object),
                                                     index->hash_of(e.file_path).value_or(""));
  if (!settled) return {};
  return store_settlement(place.zorv_dir, place.workspace, std::move(*settled));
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
Result<void> resolve_all(const Context& ctx, const PendingPlace& place, const Repository* repo,
                         const std::string& accept,
                         std::size_t& resolved,
                         const std::function<void(const PipelineEscalation&)>& done) {
  return change_pending(place, [&](Escalations& list) -> Result<void> {
    if (list.empty()) return {};
    ZORV_TRY(const std::optional<Index> index, load_place_index(place));
    while (!list.empty()) {
      ZORV_TRY_VOID(resolve_single(ctx, place, repo, index, list.front(), accept));
      done(list.front());
      list.erase(list.begin());
      ++resolved;
    }
    return {};
  });
}

// Resolves the first escalation of `file` and drops every record of it;
// `remaining` is what is left. A failure leaves the list as it was.
Result<void> resolve_file(const Context& ctx, const PendingPlace& place, const Repository* repo,
                          const std::string& file,
                          const std::string& choice, std::size_t& remaining) {
  return change_pending(place, [&](Escalations& list) -> Result<void> {
    const auto it = std::ranges::find(list, file, &PipelineEscalation::file_path);
    if (it == list.end()) {
      return fail(ZorvError::other("'" + file + "' is not in the pending escalation list"));
    }
    ZORV_TRY(const std::optional<Index> index, load_place_index(place));
    ZORV_TRY_VOID(resolve_single(ctx, place, repo, index, *it, choice));
    std::erase_if(list, [&](const PipelineEscalation& e) { return e.file_path == file; });
    remaining = list.size();
    return {};
  });
}

std::unexpected<CommandError> failed(const ZorvError& e) { return std::unexpected(CommandError(e)); }

CommandResult resolve_json(const Context& ctx, const Commands::Resolve& args, const PendingPlace& place,
                           const Repository* repo, const Escalations& pending) {
  if (args.all) {
    if (!args.accept) return command_error("--all requires --accept (e.g. --accept best)");
    std::size_t resolved = 0;
    if (auto r = resolve_all(ctx, place, repo, *args.accept, resolved, [](const PipelineEscalation&) {}); !r) {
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
  if (auto r = resolve_file(ctx, place, repo, *args.file, choice, remaining); !r) return failed(r.error());
  json::Json out = json::Json::object();
  out["resolved"] = *args.file;
  out["accept"] = choice;
  out["remaining"] = remaining;
  ctx.write_out(json::dump_pretty(out) + "\n");
  return {};
}

// The lines [start, start + count) of `text`, 1-based, each as "      <label> <n> | <line>".
std::string numbered_lines(const Context& ctx, std::string_view label, std::string_view text,
                           std::uint64_t start, std::uint64_t count) {
  std::string out;
  std::uint64_t n = 1;
  std::size_t at = 0;
  while (n < start && at < text.size()) {
    const std::size_t next = text.find('\n', at);
    if (next == std::string_view::npos) return out;
    at = next + 1;
    ++n;
  }
  for (std::uint64_t i = 0; i < count && at <= text.size(); ++i, ++n) {
    const std::size_t next = std::min(text.find('\n', at), text.size());
    out += fmt::format("      {} {:>4} | {}\n", ctx.cyan(std::string(label)), n,
                       safe_text(text.substr(at, next - at)));
    if (next == text.size()) break;
    at = next + 1;
  }
  return out;
}

// One escalation as a person chooses between its sides: whose work each
// side is and where the two disagree, in the lines of each side's file.
std::string describe(const Context& ctx, const PipelineEscalation& e) {
  BlockExtras extras;
  const auto binary = [](const std::optional<std::string>& content, const std::optional<std::string>& object) {
    return !content && object && !object->empty();
  };
  if (binary(e.left_content, e.left_object) || binary(e.right_content, e.right_object)) {
    extras.after_heading =
        "    " + ctx.dim("not text: --accept left or --accept right writes that side's sealed bytes") + "\n";
  }
  extras.under_region = [&](const EscalationRegion& r) {
    std::string out;
    if (e.left_content) out += numbered_lines(ctx, "left ", *e.left_content, r.left_start, r.left_lines);
    if (e.right_content) out += numbered_lines(ctx, "right", *e.right_content, r.right_start, r.right_lines);
    return out;
  };
  return escalation_block(ctx, e, "  ", next_for_kept(ctx, e), extras);
}

// The run that takes settled files on: the workspace convergence for what
// it kept, converge-all for what converge-all kept (which never merges
// workspaces of no spec), both when the list holds both.
std::string continuing(const Context& ctx, const Escalations& settled) {
  const auto from_workspaces = [](const PipelineEscalation& e) { return e.reason == "workspace-conflict"; };
  const bool workspaces = std::ranges::any_of(settled, from_workspaces);
  const bool specs = !std::ranges::all_of(settled, from_workspaces);
  if (workspaces && specs) {
    return ctx.cyan("zorv converge-all --apply") + " and " + ctx.cyan("zorv converge-workspaces");
  }
  return ctx.cyan(workspaces ? "zorv converge-workspaces" : "zorv converge-all --apply");
}

void print_listing(const Context& ctx, const Escalations& pending) {
  std::string out = ctx.bold(std::to_string(pending.size())) + " pending escalation(s):\n\n";
  bool suggestions = false;
  for (const PipelineEscalation& e : pending) {
    out += describe(ctx, e);
    suggestions = suggestions || e.suggested_content.has_value();
  }
  out += "\n" + ctx.bold("Resolve with") + ":\n";
  out += "  " + ctx.cyan("zorv resolve <file> --accept left|right") +
         " to take one side's lines where the two conflict\n";
  out += "  " + ctx.cyan("zorv resolve <file> --accept both") + " to keep the left file, then the right one\n";
  if (suggestions) {
    out += "  " + ctx.cyan("zorv resolve <file> --accept best") + " to take the suggested merge\n";
  }
  out += "  " + ctx.cyan("zorv resolve --all --accept left|right") + " to resolve all at once\n";
  out += "A settled conflict stays settled: then run " + continuing(ctx, pending) + " or " +
         ctx.cyan("zorv finish") + ".\n";
  ctx.write_out(out);
}

std::string next_steps(const Context& ctx, const Escalations& settled) {
  return "next: " + continuing(ctx, settled) + " (or " + ctx.cyan("zorv finish") +
         ") takes the settled files with the rest of the work\n";
}

CommandResult resolve_human(const Context& ctx, const Commands::Resolve& args, const PendingPlace& place,
                            const Repository* repo, const Escalations& pending) {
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
    if (auto r = resolve_all(ctx, place, repo, *args.accept, resolved, done); !r) return failed(r.error());
    ctx.write_out("\n" + ctx.bold_green("resolved") + " " + std::to_string(resolved) + " file(s)\n  " +
                  next_steps(ctx, pending));
    return {};
  }
  if (!args.file) {
    print_listing(ctx, pending);
    return {};
  }
  std::size_t remaining = 0;
  if (auto r = resolve_file(ctx, place, repo, *args.file, args.accept.value_or("best"), remaining); !r) {
    return failed(r.error());
  }
  std::string out = ctx.bold_green("resolved") + " " + safe_text(*args.file) + "\n";
  if (remaining > 0) {
    out += "  " + std::to_string(remaining) + " remaining escalation(s)\n";
  } else {
    Escalations settled;
    std::ranges::copy_if(pending, std::back_inserter(settled),
                         [&](const PipelineEscalation& e) { return e.file_path == *args.file; });
    out += "  " + next_steps(ctx, settled);
  }
  ctx.write_out(out);
  return {};
}

}  // namespace

CommandResult cmd_resolve(const Context& ctx, const Commands::Resolve& args) {
  auto place = pending_place(ctx.location());
  if (!place) return failed(place.error());
  // Read before anything else, so a damaged file is reported whatever was asked.
  auto pending = load_pending_escalations(place->zorv_dir, place->workspace);
  if (!pending) return failed(pending.error());
  // Opened before the pending list's lock is taken, only to read what the
  // working files hold; without a repository nothing is guarded.
  std::optional<Repository> repo;
  if (!pending->empty() && (args.file || args.all)) {
    if (auto opened = Repository::open_at(ctx.location(), RepoAccess::ReadOnly)) repo.emplace(std::move(*opened));
  }
  const Repository* at = repo ? &*repo : nullptr;
  if (args.format == "json") return resolve_json(ctx, args, *place, at, *pending);
  return resolve_human(ctx, args, *place, at, *pending);
}

}  // namespace zorv::cli
