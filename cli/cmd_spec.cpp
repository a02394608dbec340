// The `zorv spec` group: creating, claiming and completing specs, and
// listing, showing and moving them through their lifecycle.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "cli/identity.hpp"
#include "cli/output.hpp"
#include "cli/work_handlers.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/foundation/text.hpp"
#include "core/foundation/timeutil.hpp"
#include "core/repo/lifecycle.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;


// Turns a core error into the failed result a handler returns, so each handler can pass on a
// failure in one statement.
CommandResult err(const ZorvError& e) { return std::unexpected(CommandError(e)); }

// The items as they are printed: each made safe for the terminal.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  // The separator goes before every item but the first: "a" and "b" with "; " give "a; b", and an
  // empty list gives an empty string. Only the items are escaped, not the separator.
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += sep;
    out += safe_text(items[i]);
  }
  return out;
}

// Work still to be done: withdrawn (cancelled, archived) specs are not.
bool is_active(const Spec& s) {
  // Both conditions are needed, because progress and lifecycle are separate fields: a cancelled
  // spec may still have the status Pending. Blocked and Complete specs do not count as active
  // either.
  return (s.status == SpecStatus::Pending || s.status == SpecStatus::InProgress) &&
         !is_withdrawn(s.lifecycle_state);
}

// Each mark is two characters wide, blanks included, so the ids after it start in the same column.
std::string_view status_mark(SpecStatus status) {
  switch (status) {
    case SpecStatus::Pending: return "  ";
    case SpecStatus::InProgress: return "> ";
    case SpecStatus::Complete: return "v ";
    case SpecStatus::Blocked: return "x ";
  }
  return "  ";
}

// ---- add, claim, done -------------------------------------------------------------

CommandResult spec_add(const Context& ctx, const SpecCommands::Add& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return err(repo.error());
  // A claimant named on the command line must be one that could seal.
  if (a.agent) {
    // Checked before anything is stored, so a bad name given on the command line leaves no spec
    // behind.
    if (auto checked = check_agent_identity(*a.agent); !checked) return err(checked.error());
  }
  // Either one is enough: a summary can supply both id and title, and an id can serve as its own
  // title.
  if (!a.summary && !a.id) {
    return refusal(
        "error: provide a task summary or use --id and --title\n"
        "  usage: zorv spec add \"brief task description\"\n"
        "     or: zorv spec add --id my-id --title \"My task\"\n");
  }
  // The summary is dereferenced only when no id was given, and the refusal above guarantees that
  // it is present then. An explicit id is used unchanged.
  const std::string id = a.id ? *a.id : generate_spec_id(*a.summary);
  // Falls back from the title to the summary and then to the id: with only the id "login-fix"
  // given, the title is "login-fix" as well. The title check below therefore also covers text that
  // came in as a summary or an id.
  const std::string title = a.title ? *a.title : (a.summary ? *a.summary : id);
  if (auto checked = check_spec_title(title); !checked) return err(checked.error());
  // The slug comes from the title, not from the id, so two specs with different ids can be given
  // the same slug text here.
  Spec spec = Spec::with_slug(id, slugify_title(title), title, a.description);
  // Lists that were not given are left as the new spec has them; the output below skips those that
  // are empty.
  if (a.acceptance_criteria) spec.acceptance_criteria = *a.acceptance_criteria;
  if (a.design_notes) spec.design_notes = *a.design_notes;
  if (a.tech_stack) spec.tech_stack = *a.tech_stack;
  // Must come before the claim, which names the spec by its id and needs it to be in the
  // repository.
  if (auto stored = add_spec(*repo, spec); !stored) return err(stored.error());

  // The settings' default agent is not a claimant: only someone actually
  // named, on the command line or by the environment, takes the spec.
  std::optional<std::string> claimant = a.agent ? a.agent : detect_agent_from_env(ctx);
  // A failed claim is a warning and not an error, because the spec is already stored: reporting
  // failure would invite a second add of the same spec. With no claimant the spec is simply left
  // unclaimed.
  if (claimant) {
    if (auto claimed = spec_claim(*repo, id, *claimant); !claimed) {
      ctx.write_err(ctx.bold_yellow("warning:") + " spec added but not claimed by '" +
                    safe_text(*claimant) + "': " + claimed.error().message() + "\n");
    }
  }

  std::string out = "spec added: " + safe_text(id) + "\n  title: " + safe_text(title) + "\n";
  if (!spec.acceptance_criteria.empty()) out += "  criteria:   " + join(spec.acceptance_criteria, "; ") + "\n";
  if (!spec.design_notes.empty()) out += "  notes:      " + join(spec.design_notes, "; ") + "\n";
  if (!spec.tech_stack.empty()) out += "  tech stack: " + join(spec.tech_stack, ", ") + "\n";
  ctx.write_out(out);
  return {};
}

// Resolves the typed id first, then claims by the id of the spec it found. The inner call has the
// same name but takes a repository, so it reaches the core function and not this handler.
CommandResult spec_claim(const Context& ctx, const SpecCommands::Claim& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return err(repo.error());
  auto spec = resolve_spec(*repo, a.id);
  if (!spec) return err(spec.error());
  // The one acting claims: the option, else the settings' default agent,
  // else the environment's identity, else "human".
  const std::string claimant = resolve_agent(a.agent, ctx);
  if (auto claimed = spec_claim(*repo, spec->id, claimant); !claimed) return err(claimed.error());
  ctx.write_out("Claimed spec '" + safe_text(spec->id) + "' for agent '" + safe_text(claimant) + "'.\n");
  // The claim stands, but a withdrawn spec is no work a seal falls back on.
  if (is_withdrawn(spec->lifecycle_state)) {
    // A warning only: the claim has been made, and the command still succeeds.
    ctx.write_err(ctx.bold_yellow("warning:") + " spec '" + safe_text(spec->id) + "' is " +
                  std::string(display_name(spec->lifecycle_state)) +
                  ": seals do not fall back on it and it cannot be marked done — `zorv context` "
                  "lists the specs open for work\n");
  }
  return {};
}

// Works in three stages: settle which spec is meant, make a final seal for it, then mark it done.
// Everything that can be refused beforehand is checked before the seal, since sealing is the first
// step that changes the repository.
CommandResult spec_done(const Context& ctx, const SpecCommands::Done& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return err(repo.error());

  std::string spec_id;
  if (a.id) {
    auto spec = resolve_spec(*repo, *a.id);
    if (!spec) return err(spec.error());
    spec_id = spec->id;
  } else {
    // Worked out apart from resolve_agent below, which also looks at the settings' default agent.
    // Here only a name from the command line or the environment selects the lookup by agent;
    // otherwise "human" stands and the single active spec is sought.
    std::string detecting = "human";
    if (a.agent) {
      detecting = *a.agent;
    } else if (auto env = detect_agent_from_env(ctx)) {
      detecting = *env;
    }
    if (detecting != "human") {
      // The missing spec argument makes the core choose from what it knows of this agent. If it
      // finds none, the command is refused; it does not go on to the single-active-spec rule.
      auto found = resolve_spec_for_agent(*repo, std::nullopt, detecting);
      // The core's text speaks of a seal's --spec; here the spec is named
      // by position.
      if (!found) {
        return refusal("error: " + found.error().message() +
                       "\nhint: name the spec to complete: `zorv spec done <id>` (`zorv spec status` "
                       "lists them)\n");
      }
      // The lookup returned just an id, so the spec is loaded for the title shown to the user.
      auto spec = repo->load_spec(*found);
      if (!spec) return err(spec.error());
      ctx.write_out("Auto-detected spec: " + safe_text(spec->id) + " \"" + safe_text(spec->title) + "\"\n");
      spec_id = spec->id;
    } else {
      auto specs = list_specs(*repo);
      if (!specs) return err(specs.error());
      // Holds pointers into the list read above, so that list must stay alive and unchanged while
      // they are in use.
      std::vector<const Spec*> active;
      for (const Spec& s : *specs) {
        if (is_active(s)) active.push_back(&s);
      }
      if (active.empty()) {
        return refusal(
            "error: no active specs to complete.\n"
            "hint: use `zorv spec add` to create a spec first.\n");
      }
      // With several candidates nothing is guessed. The refusal prints a ready-made command for
      // each, so two active specs give two lines to choose from.
      if (active.size() > 1) {
        std::string lines = fmt::format("error: {} active specs found. Please specify which one:\n", active.size());
        for (const Spec* s : active) lines += "  zorv spec done " + safe_text(s->id) + " -s \"summary\"\n";
        return refusal(lines);
      }
      ctx.write_out("Auto-detected active spec: " + safe_text(active.front()->id) + " \"" +
                safe_text(active.front()->title) + "\"\n");
      spec_id = active.front()->id;
    }
  }

  std::string sealer = resolve_agent(a.agent, ctx);
  // The ways of choosing a spec meet here with only an id, so the spec is read once more for the
  // checks that follow.
  auto spec = resolve_spec(*repo, spec_id);
  if (!spec) return err(spec.error());
  // Refused before the final seal, so a refusal leaves nothing behind.
  if (auto open = check_spec_can_be_done(*spec); !open) return err(open.error());
  // When the sealer comes out as "human", the spec's claimant is credited instead: a spec claimed
  // by "bot-1" gets its final seal from "bot-1", with the type Agent. An unclaimed spec is sealed
  // as human.
  if (sealer == "human" && spec->claimed_by) sealer = *spec->claimed_by;
  // Has to follow the substitution above, so that a name taken from the claim is checked as well.
  if (auto checked = check_agent_identity(sealer); !checked) return err(checked.error());
  const AgentIdentity identity{sealer, sealer == "human" ? AgentType::Human : AgentType::Agent};

  const std::string summary = a.summary.value_or("Spec completed");
  // allow_empty lets the closing seal be made even when no file has changed since the last one, as
  // when all the work was sealed earlier.
  auto sealed = seal(*repo, {.agent = identity,
                             .summary = summary,
                             .spec_id = spec->id,
                             .status = TaskStatus::Complete,
                             .allow_empty = true});
  if (!sealed) return err(sealed.error());

  // Receives the option itself, not the default text, so "Spec completed" goes into the seal
  // alone. If this step fails, the seal made above remains and the error is returned.
  auto done = mark_spec_done(*repo, spec->id, a.summary);
  if (!done) return err(done.error());

  // The count is only for display. If it cannot be read it stays 0, because the spec is already
  // done and the command should not fail over it.
  std::size_t seals = 0;
  if (auto own = spec_own_seals(*repo, spec->id)) seals = own->size();

  std::string out = "\n  " + ctx.bold_green(glyph::kPass) + " Spec \"" + safe_text(done->title) + "\" marked as done.\n";
  if (done->completion_summary) out += "  Summary: " + safe_text(*done->completion_summary) + "\n";
  out += fmt::format("  Seals: {}\n\n", seals);
  out += "  " + ctx.dim(glyph::kArrow) + " Run `zorv status` to see all completed specs.\n";
  out += "  " + ctx.dim(glyph::kArrow) + " Run `zorv finish` to commit completed work to git.\n";
  ctx.write_out(out);
  return {};
}

// ---- inspection and lifecycle ------------------------------------------------------

CommandResult spec_status(const Context& ctx, const SpecCommands::Status& a) {
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return err(repo.error());
  auto specs = list_specs(*repo);
  if (!specs) return err(specs.error());

  std::vector<Spec> kept;
  if (a.state) {
    // Lowercased before the lookup, so "Active" and "active" select the same state. An unknown
    // word is an error and not an empty list.
    const std::string lowered = text::to_lower(*a.state);
    auto state = lifecycle_state_from_text(lowered);
    if (!state) {
      return command_error("unknown lifecycle state: '" + lowered +
                           "'. Valid: active, stale, completed, cancelled, archived");
    }
    for (Spec& s : *specs) {
      // Moves the matching specs out of the list just read, which is not used again afterwards.
      if (s.lifecycle_state == *state) kept.push_back(std::move(s));
    }
  } else {
    kept = std::move(*specs);
  }

  // Comes before the empty check, so an empty selection still goes through the formatter and
  // yields JSON, not a sentence.
  if (a.format == "json" || a.format == "json-compact") {
    auto formatter = make_formatter(a.format, ctx);
    if (!formatter) return command_error("no formatter for '" + a.format + "'");
    auto text = formatter->format_spec_list(kept);
    if (!text) return err(text.error());
    ctx.write_out(*text + "\n");
    return {};
  }

  if (kept.empty()) {
    ctx.write_out(a.state ? "no specs with lifecycle state '" + *a.state + "'\n" : std::string("no specs registered\n"));
    return {};
  }
  std::string out;
  for (const Spec& s : kept) {
    // A spec without a slug shows its id in that column, so the column is never blank. The
    // progress status and the lifecycle state stand side by side because they can differ.
    out += fmt::format("  {}{}  {}  {}  [{}]  ({} seal(s))\n", status_mark(s.status), ctx.cyan(safe_text(s.id)),
                       ctx.dim(safe_text(s.slug.empty() ? s.id : s.slug)), display_name(s.status), display_name(s.lifecycle_state),
                       s.sealed_by.size());
  }
  ctx.write_out(out);
  return {};
}

// Read-only, and text only. Description, dependencies and seals are left out when empty, so a
// missing line means that nothing is recorded.
CommandResult spec_show(const Context& ctx, const SpecCommands::Show& a) {
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return err(repo.error());
  auto spec = resolve_spec(*repo, a.id);
  if (!spec) return err(spec.error());
  const Spec& s = *spec;
  std::string out = "spec: " + safe_text(s.id) + "\n";
  out += "  title:       " + safe_text(s.title) + "\n";
  out += "  status:      " + std::string(display_name(s.status)) + "\n";
  out += "  created:     " + format_utc(s.created_at, "%Y-%m-%d %H:%M:%S UTC") + "\n";
  if (!s.description.empty()) out += "  description: " + safe_text(s.description) + "\n";
  if (!s.depends_on.empty()) out += "  depends on:  " + join(s.depends_on, ", ") + "\n";
  if (!s.sealed_by.empty()) {
    out += fmt::format("  sealed by:   {} seal(s)\n", s.sealed_by.size());
    for (const std::string& id : s.sealed_by) out += "    " + std::string(short_id(id)) + "\n";
  }
  ctx.write_out(out);
  return {};
}

// Passes the options on as optionals, so the core can tell a field that was not given from one
// given a value.
CommandResult spec_update(const Context& ctx, const SpecCommands::Update& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return err(repo.error());
  std::optional<SpecStatus> status;
  // Parsed before update_spec is called, so an unknown status is refused with none of the other
  // changes made.
  if (a.status) {
    auto parsed = spec_status_from_str(*a.status);
    if (!parsed) return command_error(parsed.error());
    status = *parsed;
  }
  auto updated = update_spec(*repo, a.id, status, a.depends_on, a.file_scope, a.acceptance_criteria, a.design_notes,
                                   a.tech_stack);
  if (!updated) return err(updated.error());
  // Printed from the spec the update returned, so the output also lists fields this command did
  // not touch.
  const Spec& s = *updated;
  if (a.format == "json") {
    ctx.write_out(json::dump_pretty(to_json(s)) + "\n");
    return {};
  }
  std::string out = "spec updated: " + safe_text(s.id) + "\n";
  out += "  status:     " + std::string(display_name(s.status)) + "\n";
  if (!s.depends_on.empty()) out += "  depends on: " + join(s.depends_on, ", ") + "\n";
  if (!s.file_scope.empty()) out += "  file scope: " + join(s.file_scope, ", ") + "\n";
  if (!s.acceptance_criteria.empty()) out += "  criteria:   " + join(s.acceptance_criteria, "; ") + "\n";
  if (!s.design_notes.empty()) out += "  notes:      " + join(s.design_notes, "; ") + "\n";
  if (!s.tech_stack.empty()) out += "  tech stack: " + join(s.tech_stack, ", ") + "\n";
  ctx.write_out(out);
  return {};
}

// Passes the id on as typed, where the handlers below resolve it to a spec first.
CommandResult spec_cancel(const Context& ctx, const SpecCommands::Cancel& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return err(repo.error());
  if (auto r = cancel_spec(*repo, a.id); !r) return err(r.error());
  ctx.write_out("spec '" + a.id + "' cancelled\n");
  return {};
}

// Changes the lifecycle through complete_spec and makes no seal itself, unlike spec_done, which
// seals and then marks the spec done.
CommandResult spec_complete(const Context& ctx, const SpecCommands::Complete& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return err(repo.error());
  auto spec = resolve_spec(*repo, a.id);
  if (!spec) return err(spec.error());
  if (auto r = complete_spec(*repo, spec->id); !r) return err(r.error());
  ctx.write_out("spec '" + safe_text(spec->id) + "' lifecycle completed\n");
  return {};
}

CommandResult spec_reopen(const Context& ctx, const SpecCommands::Reopen& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return err(repo.error());
  auto spec = resolve_spec(*repo, a.id);
  if (!spec) return err(spec.error());
  std::size_t seals = 0;
  // Counted before reopening and used only in the closing message, so a failed count shows as 0
  // and does not stop the command.
  if (auto own = spec_own_seals(*repo, spec->id)) seals = own->size();
  if (auto r = reopen_spec(*repo, spec->id); !r) return err(r.error());
  std::string out = "Spec " + safe_text(a.id) + " \"" + safe_text(spec->title) + "\" reopened.\n";
  out += "Status: completed → active\n";
  out += "Any agent can now claim and continue this spec.\n\n";
  out += fmt::format("Previous work preserved in seal chain ({} seals).\n", seals);
  ctx.write_out(out);
  return {};
}

CommandResult spec_assign(const Context& ctx, const SpecCommands::Assign& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return err(repo.error());
  auto spec = resolve_spec(*repo, a.id);
  if (!spec) return err(spec.error());
  // Taken before the assignment to report the move; "(global)" stands for a spec that had no
  // workspace.
  const std::string previous = spec->workspace.value_or("(global)");
  if (auto r = assign_spec_to_workspace(*repo, spec->id, a.workspace); !r) return err(r.error());
  std::string out = "Spec " + safe_text(spec->id) + " \"" + safe_text(spec->title) + "\" assigned to workspace '" +
                    safe_text(a.workspace) + "'.\n";
  // Shown only for a move between two different workspaces: from "web" to "api" it prints "web",
  // while a spec that was global, or already in "api", gets no such line.
  if (previous != "(global)" && previous != a.workspace) out += "  (was: '" + safe_text(previous) + "')\n";
  ctx.write_out(out);
  return {};
}

CommandResult spec_unassign(const Context& ctx, const SpecCommands::Unassign& a) {
  auto repo = Repository::open_at(ctx.location());
  if (!repo) return err(repo.error());
  auto spec = resolve_spec(*repo, a.id);
  if (!spec) return err(spec.error());
  // Nothing to undo counts as success, so repeating the command does no harm. The return also
  // guarantees that the workspace dereferenced in the last message is present.
  if (!spec->workspace) {
    ctx.write_out("Spec " + safe_text(spec->id) + " \"" + safe_text(spec->title) + "\" is already globally visible.\n");
    return {};
  }
  if (auto r = unassign_spec_from_workspace(*repo, spec->id); !r) return err(r.error());
  // The old workspace name comes from the copy read before the change; the core call received only
  // the id.
  ctx.write_out("Spec " + safe_text(spec->id) + " \"" + safe_text(spec->title) + "\" unassigned from workspace '" +
            safe_text(*spec->workspace) + "'. Now globally visible.\n");
  return {};
}

}  // namespace

CommandResult run_spec_command(const Context& ctx, const SpecCommands& group) {
  using S = SpecCommands;
  // Picks the handler by the type held in the variant. The lambdas each name their type, with no
  // catch-all, so a new subcommand must get its own entry here. Capturing by reference is fine
  // because the chosen lambda runs before visit returns.
  return std::visit(Overloaded{
                        [&](const S::Add& a) { return spec_add(ctx, a); },
                        [&](const S::Status& a) { return spec_status(ctx, a); },
                        [&](const S::Cancel& a) { return spec_cancel(ctx, a); },
                        [&](const S::Done& a) { return spec_done(ctx, a); },
                        [&](const S::Complete& a) { return spec_complete(ctx, a); },
                        [&](const S::Show& a) { return spec_show(ctx, a); },
                        [&](const S::Update& a) { return spec_update(ctx, a); },
                        [&](const S::Reopen& a) { return spec_reopen(ctx, a); },
                        [&](const S::Claim& a) { return spec_claim(ctx, a); },
                        [&](const S::Assign& a) { return spec_assign(ctx, a); },
                        [&](const S::Unassign& a) { return spec_unassign(ctx, a); },
                    },
                    group.value);
}

}  // namespace zorv::cli
