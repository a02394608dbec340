// zorv diff: the working tree against HEAD or one seal against another,
// narrowed to the paths a spec, an agent, the completed specs or one file
// touched, printed as a line diff, a stat list, names or JSON.

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "core/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/repo/specs.hpp"

namespace zorv::cli {

namespace {

std::string_view change_mark(ChangeType type) {
  switch (type) {
    case ChangeType::Added: return "+";
    case ChangeType::Modified: return "~";
    case ChangeType::Deleted: return "-";
  }
  return "?";
}

void add_seal_paths(const Seal& seal, std::set<std::string>& paths) {
  for (const FileChange& c : seal.changes) paths.insert(c.path);
}

std::string stat_form(const DiffOutput& diff) {
  if (diff.files.empty()) return "no changes\n";
  std::string out;
  for (const FileDiff& f : diff.files) {
    out += fmt::format("  {} {} (+{}, -{})\n", change_mark(f.change_type), f.path, f.additions, f.deletions);
  }
  out += fmt::format("\n{} file(s) changed, {} addition(s), {} deletion(s)\n", diff.files_changed,
                     diff.total_additions, diff.total_deletions);
  return out;
}

std::string human_form(const Context& ctx, const DiffOutput& diff) {
  if (diff.files.empty()) return ctx.dim("no changes") + "\n";
  std::string out;
  for (const FileDiff& f : diff.files) {
    if (f.is_binary) {
      out += ctx.dim("Binary file " + f.path + " differs") + "\n";
      continue;
    }
    out += ctx.bold("--- a/" + f.path) + "\n";
    out += ctx.bold("+++ b/" + f.path) + "\n";
    for (const DiffHunk& h : f.hunks) {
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
  auto repo = Repository::open_from_dir(ctx.cwd);
  if (!repo) return std::unexpected(CommandError(repo.error()));

  if (from.has_value() != to.has_value()) return command_error("must provide both --from and --to, or neither");
  Result<DiffOutput> source = DiffOutput{};
  if (from) {
    auto a = resolve_seal_id(*repo, *from);
    if (!a) return std::unexpected(CommandError(a.error()));
    auto b = resolve_seal_id(*repo, *to);
    if (!b) return std::unexpected(CommandError(b.error()));
    source = diff_seals(*repo, *a, *b);
  } else {
    source = zorv::diff(*repo);
  }
  if (!source) return std::unexpected(CommandError(source.error()));
  DiffOutput diff = std::move(*source);

  const bool only_completed = completed || cached;
  if (only_completed || spec || agent || file) {
    std::set<std::string> paths;
    if (file) {
      paths.insert(*file);
    } else if (spec) {
      // A spec that names nothing, or several specs, is the user's mistake
      // and must not pass for an empty diff.
      auto seals = spec_log(*repo, *spec);
      if (!seals) return std::unexpected(CommandError(seals.error()));
      for (const Seal& s : *seals) add_seal_paths(s, paths);
    } else {
      auto seals = log_all(*repo);
      if (!seals) return std::unexpected(CommandError(seals.error()));
      std::set<std::string> complete_ids;
      if (only_completed && !all) {
        auto specs = list_specs(*repo);
        if (!specs) return std::unexpected(CommandError(specs.error()));
        for (const Spec& s : *specs) {
          if (s.status == SpecStatus::Complete) complete_ids.insert(s.id);
        }
      }
      for (const Seal& s : *seals) {
        if (agent && s.agent.id != *agent) continue;
        if (only_completed && !all && !(s.spec_id && complete_ids.contains(*s.spec_id))) continue;
        add_seal_paths(s, paths);
      }
    }

    std::vector<FileDiff> kept;
    diff.total_additions = 0;
    diff.total_deletions = 0;
    for (FileDiff& f : diff.files) {
      if (!paths.contains(f.path)) continue;
      diff.total_additions += f.additions;
      diff.total_deletions += f.deletions;
      kept.push_back(std::move(f));
    }
    diff.files = std::move(kept);
    diff.files_changed = diff.files.size();
    if (spec) diff.description += " (spec: " + *spec + ")";
    if (agent) diff.description += " (agent: " + *agent + ")";
  }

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
      for (const FileDiff& f : diff.files) out += f.path + "\n";
      ctx.write_out(out);
    }
  } else {
    ctx.write_out(human_form(ctx, diff));
  }
  return {};
}

}  // namespace zorv::cli
