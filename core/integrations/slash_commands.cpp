/*
 * Installs and removes a fixed set of Markdown command files under a project root. Both directions
 * share one directory constant, and the ".md" names built from the template table are the ones the
 * removal test recognises, so the two must change together. Generation compares each file with the
 * text it should hold and writes when they differ, which makes a second run report nothing.
 * Removal goes by file name alone and never looks at content. Errors end either operation at once,
 * and files already written or deleted by then stay that way.
 */
#include "core/integrations/slash_commands.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "core/foundation/fsutil.hpp"
#include "core/integrations/skills.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

namespace fs = std::filesystem;

// Relative on purpose: it is joined to the caller's root to reach the files, and it also starts
// each reported label, so labels read the same wherever the project lies.
constexpr std::string_view kCommandsDir = ".claude/commands";

// Names must keep the "zorv-" prefix, or remove_slash_commands would leave their files behind. The
// array size has to match the number of entries: a larger size would compile and add entries with
// empty names, which would be written as ".md". The raw strings need their "md" delimiter because
// the zorv-summary text contains a parenthesis followed by a quote, which would end a plain raw
// string early. $ARGUMENTS is left as it stands for Claude Code to replace with what the user
// types after the command.
constexpr std::array<SlashCommandTemplate, 20> kTemplates = {{
    {"zorv-context", R"md(Show the current zorv context for this project.

```bash
zorv context
```

Options:
- `--format json`: output as JSON
- `--spec <id>`: scope the context to one spec

Run it when starting a task and again after major work: it lists the specs, who claimed them,
recent seals and the integration risk.
)md"},
    {"zorv-seal", R"md(Seal the current work as a zorv checkpoint.

```bash
zorv seal -s "$ARGUMENTS" --spec <spec-id>
```

Options:
- `-s "<summary>"`: what changed and why (required)
- `--spec <id>`: the spec this work belongs to; may be left out when you have claimed one spec
- `--agent <id>`: the agent making the seal
- `--paths <file1,file2>`: seal only these paths; other changes stay pending
- `--tests-passed N --tests-failed M`: record the test results

Seal after each meaningful piece of work, with a summary that says what was done.
)md"},
    {"zorv-spec-add", R"md(Create a new task spec.

```bash
zorv spec add --id $ARGUMENTS --title "<description>"
```

Options:
- `--id <spec-id>`: the spec identifier
- `--title "<description>"`: a short title for the task
- `--description "<details>"`: a longer description

Without `--id`, `zorv spec add "brief description of the task"` generates the identifier.
)md"},
    {"zorv-spec-done", R"md(Mark a spec as complete.

```bash
zorv spec done $ARGUMENTS
zorv spec done    # with one active spec, the identifier may be left out
```

Options: none.

Call it when all requirements are met, tests pass and the work is sealed.
)md"},
    {"zorv-status", R"md(Show fleet overview: agents, specs, and recent activity.

```bash
zorv status
```

Options:
- `--completed`: show the completed specs in detail
- `--active`: show the in-progress specs in detail
- `--agent <id>`: only one agent's activity
- `--spec <id>`: detail view of one spec
- `--watch`: keep the view updated
- `--interval <secs>`: refresh interval for `--watch` (default 5)
- `--format <fmt>`: human, json, json-compact or toon
)md"},
    {"zorv-diff", R"md(View file changes tracked by zorv.

```bash
zorv diff
```

Options:
- `--spec <id>`: only files changed by one spec
- `--agent <id>`: only files changed by one agent
- `--stat`: file names and line counts, no content
- `--name-only`: file names only
- `--cached`: changes of completed specs not yet committed to git
- `--completed`: only changes of completed specs
- `--all`: with `--completed`, include in-progress specs as well
- `--file <path>`: one file only
)md"},
    {"zorv-log", R"md(Show seal history (checkpoints created by agents).

```bash
zorv log
```

Options:
- `--spec <id>`: the seals of one spec
- `--all`: seals of every branch, not only HEAD
- `--limit <n>` or `-l <n>`: at most n seals
- `--format <fmt>`: human, json, json-compact or brief
)md"},
    {"zorv-show", R"md(Inspect a specific seal (checkpoint) in detail.

```bash
zorv show $ARGUMENTS
```

Options:
- `--diff`: include the diff the seal introduced
- `--format <fmt>`: human, json, json-compact or brief

A unique prefix of the seal id is enough.
)md"},
    {"zorv-spec-status", R"md(List all specs and their current lifecycle state.

```bash
zorv spec status
```

Options:
- `--state <state>`: only specs in one state: active, stale, completed, cancelled or archived
- `--format <fmt>`: human or json
)md"},
    {"zorv-spec-show", R"md(Show detailed information about a specific spec.

```bash
zorv spec show $ARGUMENTS
```

Options: none.
)md"},
    {"zorv-spec-reopen", R"md(Reopen a completed spec to resume work on it.

```bash
zorv spec reopen $ARGUMENTS
```

Options: none.

The spec's seal history is kept, and any agent can claim it again.
)md"},
    {"zorv-finish", R"md(Promote completed specs to git commits.

```bash
zorv finish
```

Note: `zorv finish` is for the human user, who decides when work goes into git. An agent should
not run it unasked.

Options:
- `--full`: use the full PR-style description as the commit body
- `--dry-run`: show what would be committed without committing
- `--yes` or `-y`: skip the confirmation prompts
- `--strategy <strategy>`: single (default), per-spec or grouped
- `--auto`: commit at once with the project's auto settings
)md"},
    {"zorv-summary", R"md(Generate a commit message or PR description from zorv history.

```bash
zorv summary
# a commit with the generated one-line message
git commit -m "$(zorv summary --format commit)"
# a pull request with the generated description
gh pr create --title "<title>" --body "$(zorv summary --format pr)"
```

Options:
- `--format commit`: a one-line commit message
- `--format pr`: a PR description with the spec and agent breakdown
- `--format json`: machine-readable output
- `--format human`: a readable summary
)md"},
    {"zorv-restore", R"md(Rollback the working directory to a previous seal's state.

```bash
zorv restore $ARGUMENTS
```

Options:
- `--force`: skip the confirmation prompt
- `--format <fmt>`: human or json

The seal history stays; seal afterwards to record the rollback.
)md"},
    {"zorv-converge", R"md(Merge diverged branches from parallel agent work.

```bash
# two specs
zorv converge <left-spec> <right-spec> --apply
# every diverged spec: preview first, then apply
zorv converge-all --dry-run
zorv converge-all --apply --strategy escalate
```

Strategies (`converge-all --strategy`):
- `escalate` (default, recommended): conflicts that stay are recorded for `zorv resolve`
- `most-recent`: the most recently sealed spec's version wins a conflict
- `orchestrator`: conflicts are left to the orchestrating agent
- `manual`: conflicts are left for you to resolve

Options:
- `--apply`: write the merged result (`converge` applies clean merges only)
- `--dry-run`: show what would be merged without writing (`converge-all`)
- `--auto-resolve`: apply the highest-confidence resolutions of escalated conflicts (`converge-all`)
- `--format <fmt>`: json (default), json-compact or human
)md"},
    {"zorv-verify", R"md(Verify seal chain integrity and cryptographic signatures.

```bash
zorv verify
```

Options:
- `--chain`: the full hash chain from genesis to HEAD
- `--all-chains`: the HEAD chain and every spec branch chain
- `--seal <id>`: one seal, by id or prefix
- `--format <fmt>`: human or json
)md"},
    {"zorv-doctor", R"md(Run a health check on the zorv repository.

```bash
zorv doctor
```

Options:
- `--json`: output as JSON
- `--fix`: reserved for repairs; for now the report is shown only
)md"},
    {"zorv-workspace-create", R"md(Create an isolated parallel workspace.

```bash
zorv workspace create $ARGUMENTS
```

Options:
- `--path <dir>`: directory of the workspace (default `.zorv/ws/<name>/`)
- `--specs <filter>`: assign the matching specs (glob or comma-separated ids)
- `--from <workspace>`: start from another workspace's state instead of main

Only competing changes to the same files need a workspace; `zorv task "description"` creates a
spec and its workspace together.
)md"},
    {"zorv-workspace-list", R"md(List all workspaces with paths and spec counts.

```bash
zorv workspace list
```

Options:
- `--format <fmt>`: human or json
)md"},
    {"zorv-workspace-status", R"md(Show detailed status for a specific workspace.

```bash
zorv workspace status $ARGUMENTS
```

Options: none.
)md"},
}};

// Joins with a plain slash instead of a path object, giving for example
// ".claude/commands/zorv-log.md".
std::string label_for(std::string_view file_name) {
  std::string label(kCommandsDir);
  label += '/';
  label += file_name;
  return label;
}

// Accepts names by pattern, not by looking them up in kTemplates, so a file left from a command
// that is no longer built in is matched as well. "zorv-old.md" passes, while "zorv-notes.txt" and
// "my-zorv-log.md" do not. A user's own file named in this pattern counts as a command file too.
bool is_command_file_name(std::string_view name) {
  return name.size() > 4 && name.starts_with("zorv-") && name.ends_with(".md");
}

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run of the
// program.
std::span<const SlashCommandTemplate> slash_command_templates() { return kTemplates; }

// On an error the lists of written files are lost with the result, but calling again is enough to
// finish: files that already match are passed over and the rest are written.
Result<SlashCommandsWritten> generate_slash_commands(const std::filesystem::path& root) {
  const fs::path dir = root / kCommandsDir;
  if (!path_exists(dir)) ZORV_TRY_VOID(create_dirs(dir));
  SlashCommandsWritten written;
  for (const SlashCommandTemplate& t : kTemplates) {
    const std::string file_name = std::string(t.name) + ".md";
    const fs::path path = dir / file_name;
    // The header is part of the comparison below, so a change to the header alone makes each
    // existing file count as updated.
    std::string wanted(kGeneratedFileHeader);
    wanted += t.body;
    if (!path_exists(path)) {
      ZORV_TRY_VOID(atomic_write(path, wanted));
      written.created.push_back(label_for(file_name));
      continue;
    }
    // A file that cannot be read may hold the user's work: stop rather than
    // overwrite it unseen.
    ZORV_TRY(std::string current, read_file(path));
    // A matching file is not rewritten and appears in neither list. Any other content, including
    // edits made by the user, is replaced by the built-in text.
    if (current == wanted) continue;
    ZORV_TRY_VOID(atomic_write(path, wanted));
    written.updated.push_back(label_for(file_name));
  }
  return written;
}

// A missing commands directory is a normal case and gives an empty list, so removing twice
// succeeds.
Result<std::vector<std::string>> remove_slash_commands(const std::filesystem::path& root) {
  const fs::path dir = root / kCommandsDir;
  std::vector<std::string> removed;
  if (!path_exists(dir)) return removed;

  // The names decide, so the listing is taken whole before anything goes.
  std::vector<std::pair<fs::path, std::string>> doomed;
  std::error_code ec;
  // The error_code overloads keep the iterator from throwing. When increment fails it turns the
  // iterator into the end iterator, so the loop simply stops; the check of ec after the loop is
  // what tells a failed listing from a finished one, before a single file has been deleted.
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ZorvError::io(ec, dir));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // The lossy conversion serves the name test and the label. Deletion uses the path as listed,
    // so a name that is not valid UTF-8 still leads to the right file.
    std::string name = text::utf8_lossy(it->path().filename().native());
    if (is_command_file_name(name)) doomed.emplace_back(it->path(), std::move(name));
  }
  if (ec) return fail(ZorvError::io(ec, dir));

  for (auto& [path, name] : doomed) {
    // unlink, not remove: a directory of a command's name is not ours to take.
    if (::unlink(path.c_str()) != 0) return fail(ZorvError::io_errno(errno, path));
    removed.push_back(label_for(name));
  }

  // rmdir deletes the directory only when nothing is left in it.
  (void)::rmdir(dir.c_str());
  // The rmdir result is dropped because failure is expected whenever the user keeps other commands
  // in the directory. The parent ".claude" is left in place even if it is now empty.
  return removed;
}

}  // namespace zorv
