/*
 * Picks the advice that follows a failed command's error line. error_hint is the entry for a whole
 * CommandError and passes the error's kind and subject on to kind_hint, a fixed table from kind to
 * text. One row of that table depends on where the command ran and is delegated to workspace_hint.
 * The functions keep no state and only return text, so printing is left to the caller.
 */
#include "cli/hints.hpp"

namespace zorv::cli {

namespace {

// A spec that already exists, met from inside a workspace: show how to seal
// onto it there.
std::optional<std::string> workspace_hint(std::string_view spec_id, const Location& where) {
  // Elsewhere the spec is not known to belong to the caller's workspace, so the advice would not
  // fit and no hint is given.
  if (!where.followed()) return std::nullopt;
  return "this spec is assigned to your workspace — use it with:\n  zorv seal -s \"your summary\" --spec " +
         std::string(spec_id);
}

}  // namespace

// `subject` and `where` matter only to SpecAlreadyExists; every other row ignores them, so the
// default Location does for those kinds.
std::optional<std::string> kind_hint(ErrorKind kind, std::string_view subject, const Location& where) {
  switch (kind) {
    case ErrorKind::NotARepo: return "run `zorv init` to create one";
    case ErrorKind::AlreadyExists:
      return "this directory already has zorv initialized — use `zorv uninit` first to start fresh";
    case ErrorKind::NothingToSeal:
      // This text holds its own line breaks and indents and runs to four lines, so a caller must
      // not assume that a hint fits on one line.
      return "your working directory matches the last seal. This can happen if:\n"
             "  — another agent in the same directory sealed your files first\n"
             "  — your changes were already captured by a previous seal\n"
             "  Use `--allow-empty` to create a metadata-only seal.";
    case ErrorKind::SealNotFound: return "use `zorv log` to see available seal IDs (prefix match supported)";
    case ErrorKind::SpecNotFound:
      return "use `zorv spec status` to see available specs, or try a different slug/ID prefix";
    case ErrorKind::AmbiguousSpec: return "use the full spec ID (12 hex chars) to disambiguate";
    case ErrorKind::AgentNotFound: return "use `zorv agent list` to see registered agents";
    // The lock goes away when its holder exits; removing a held lock would
    // let two writers run at once, so never suggest deleting it.
    case ErrorKind::LockTimeout:
      return "another zorv process holds `.zorv/zorv.lock` — wait for it to finish, then retry";
    case ErrorKind::NoGitRepo: return "run `git init` first, then `zorv init`";
    case ErrorKind::PushDiverged: return "pull first with `zorv pull`, resolve, then push again";
    case ErrorKind::PullDiverged: return "use `zorv converge-all --apply` to merge diverged branches after pulling";
    case ErrorKind::RemoteNotFound: return "use `zorv remote list` to see configured remotes";
    case ErrorKind::PathTraversal:
      return "zorv does not allow absolute paths or `..` — use relative paths within the project";
    case ErrorKind::DecompressionBomb: return "this object decompresses beyond the safety limit — it may be corrupted";
    case ErrorKind::SpecAlreadyExists: return workspace_hint(subject, where);
    case ErrorKind::ScopeViolation:
      return "seal only the files inside the agent's scope with `zorv seal --paths <file,...>` "
             "(`zorv agent show <agent>` lists it), or have it widened with "
             "`zorv agent scope <agent> --add <pattern>`";
    case ErrorKind::InvalidLifecycleTransition:
      return "`zorv spec show <id>` shows where the spec stands: `zorv spec done` finishes its work, "
             "`zorv spec complete` closes a spec already done, `zorv spec reopen` reopens a "
             "completed one";
    // A kind without a row ends here and simply gets no hint. Because of this default, compilers
    // do not normally warn when a newly added kind is left out of the switch.
    default: return std::nullopt;
  }
}

std::optional<std::string> error_hint(const CommandError& error, const Location& where) {
  // Checked first, so such an error stays without a hint even if its hint or kind is set.
  if (error.own_lines) return std::nullopt;
  // The command knows more about its failure than the general table does, so its text replaces the
  // kind's row and is not added to it.
  if (error.hint) return error.hint;
  if (error.kind) return kind_hint(*error.kind, error.subject, where);
  return std::nullopt;
}

}  // namespace zorv::cli
