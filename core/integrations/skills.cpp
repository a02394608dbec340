/*
 * Writes a set of Claude Code skills into a project's .claude/skills directory and takes them out
 * again. The texts are compiled in as string constants, and one table ties each skill name to its
 * SKILL.md text and its reference texts. Generation walks that table and compares each file with
 * what is on disk, so a repeated run rewrites only files that differ. Removal does not consult the
 * table: it goes by the name prefix of the directories it finds, so it also takes skills that the
 * table no longer lists. Both directions stop at the first error and leave the work done so far in
 * place.
 */
#include "core/integrations/skills.hpp"

#include <optional>
#include <system_error>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

namespace fs = std::filesystem;

// Marks a directory under .claude/skills as belonging to the program. remove_skills decides by
// this prefix alone, so each name in templates() has to start with it: a skill named "context"
// would be written by generate_skills but never removed.
constexpr std::string_view kSkillPrefix = "zorv-";

// Shared by generate_skills and remove_skills, so that both work on the same directory.
fs::path skills_dir(const fs::path& root) { return root / ".claude" / "skills"; }

// ---------------------------------------------------------------------------
// The texts. Each SKILL.md starts with its front matter; Claude Code matches
// the description against the task to decide when to load the skill, so the
// descriptions say when to use it, not only what it does.
// ---------------------------------------------------------------------------

constexpr std::string_view kContextSkill = R"md(---
name: "zorv-context"
description: "Understand the current project state, your assigned task, and recent activity. Use when starting a new task, checking what specs exist, or reviewing recent agent activity."
---

# Zorv Context

Shows the project as zorv sees it: the specs, who is working on what, recent seals and the risk of conflicting work.
Run it first, before you change anything.

## Command

```bash
zorv context
```

## After Running Context

1. If a spec is assigned to you (`active_spec`, or a spec whose `claimed_by` is your agent id), work on that spec.
2. Otherwise, if an unclaimed spec fits your task, claim it:
   ```bash
   zorv spec claim <id>
   ```
3. Otherwise create a spec for your task, with a title of 5 to 10 words:
   ```bash
   zorv spec add "brief description of your task"
   ```
4. After each meaningful unit of work, seal it:
   ```bash
   zorv seal -s "what you did"
   ```

## When to Re-Run Context

- After finishing a major piece of work, before starting the next one.
- When you are unsure which spec you are on or what other agents have changed.
- Before `zorv spec done`, to see whether changes are still unsealed.

## Output Format

In a project set up by `zorv init` the output is TOON by default (`--format json` gives JSON).
The key fields are `specs`, `recent_seals` and `integration_risk`; `reading-context.md` explains them and the others.
)md";

// Written beside the zorv-context SKILL.md as reading-context.md. That text points here by file
// name, so a rename has to be made there and in the templates() row. The file on disk begins with
// kGeneratedFileHeader, not with this heading.
constexpr std::string_view kReadingContextRef = R"md(# Reading Zorv Context Output

`zorv context` prints one structured record of the project. These are the fields to read first.

## Key Fields

### `specs`

The units of requested work (listed under `all_specs`; the spec you work on, when there is one, is `active_spec`).
Each has an `id`, a `title`, a `claimed_by` agent once someone claimed it, and a status:
- Pending (`pending`): nobody has started it.
- InProgress (`in-progress`): an agent is working on it and sealing work for it.
- Complete (`complete`): finished with `zorv spec done`; reopen it with `zorv spec reopen <id>` before adding work.

### `unclaimed_specs`

Specs nobody has claimed yet, with their `id` and `title`. When one matches your task, claim it with
`zorv spec claim <id>` instead of creating a new spec.

### `recent_seals`

The newest seals, newest first, with `id`, `agent`, `summary`, `spec_id`, `files_changed` and `timestamp`.
Read them to learn what the other agents did since you last looked.

### `integration_risk`

How likely the parallel work is to collide, from diverged branches, files several agents changed and scope
violations; `score` runs from 0 to 100 and `factors` says why. The field is left out when there is no risk.
- low: nothing overlaps; work as usual.
- medium: some work overlaps; look at `file_contention` before editing the files it names.
- high: heavy overlap; coordinate, and expect conflicts when the work is converged.

### `unsealed_changes`

Changes in the working tree that no seal records yet: `working_state` lists the new, modified and deleted files,
and `seal_nudge` gives their count when there are some. Seal them before you report back:
`zorv seal -s "what you did"`.
)md";

// The raw string keeps quotes, backticks and line breaks as typed, and its md delimiter lets a
// plain closing parenthesis followed by a quote stand in the text. The front matter has to follow
// the opening parenthesis directly, because a line break there would become the first byte of
// SKILL.md. The rule that the spec can be left out with one claimed spec is repeated in
// kSpecDoneSkill.
constexpr std::string_view kSealSkill = R"md(---
name: "zorv-seal"
description: "Checkpoint your current work as an immutable snapshot. Use after completing a meaningful chunk of work, implementing a feature, or fixing a bug."
---

# Zorv Seal

Records your current changes as a signed, hash-chained checkpoint linked to your spec.
Other agents see your seals in `zorv context`.

## Command

```bash
zorv seal -s "what you accomplished"
```

With exactly one claimed spec, `--spec` can be left out: the seal goes to the spec you claimed.
Otherwise name it with `--spec <id>`.

## When to Seal

- After completing a meaningful chunk of work: a function, a fix, a passing test.
- After implementing a feature or fixing a bug, before moving on.
- Before a risky change, so that you can return to a known state.
- Not after every small edit, and not while the code is half-written or broken.

## Writing Good Summaries

Say what changed and why, so that other agents understand it without reading the diff.

- Good: "Add JWT validation to the login handler". Bad: "update".
- Good: "Fix off-by-one in search result pagination". Bad: "fix bug".
- Good: "Move config loading into its own module". Bad: "refactor stuff".

## Options

- `-s "<summary>"`: what changed and why (required).
- `--spec <id>`: the spec the work belongs to; optional when you have claimed one spec.
- `--tests-passed N --tests-failed M`: record your test results with the seal.
- `--paths file1,file2`: seal only these files; the other changes stay pending.

Before sealing, go through `seal-checklist.md`.
)md";

// The test-result options named in step 5 are the ones kSealSkill lists, so a changed option has
// to be edited in both texts.
constexpr std::string_view kSealChecklistRef = R"md(# Pre-Seal Checklist

1. The changes form one logical unit of work that a single summary can describe.
2. No debug leftovers: temporary prints, commented-out code or scratch files.
3. Every file is saved: the seal records what is on disk, not what is open in an editor.
4. The summary says what changed and why, in words another agent understands.
5. When you ran tests, their results go with the seal: `--tests-passed N --tests-failed M`.

## After Sealing

- Read the `hints` in the output: they say what to do next.
- A `file_scope_warning` means you changed files outside your spec's declared file scope; make sure that was intended.
- A seal with 0 changes recorded nothing new: nothing had changed since the previous seal.
)md";

// Stands between sealing and the user's `zorv finish`: it tells the agent to seal first and to
// leave the commit to the user. kCompletionChecklistRef and kFinishSkill give the same instruction
// about finish, so the three have to agree.
constexpr std::string_view kSpecDoneSkill = R"md(---
name: "zorv-spec-done"
description: "Mark your task as complete when all requirements are met. Use when your task is fully finished, tests pass, and all changes are sealed."
---

# Zorv Spec Done

Marks your spec complete once its work is finished and sealed.
Run it before you report your results to the user.

## Command

```bash
zorv spec done
zorv spec done -s "what was accomplished"
```

With one claimed spec the identifier can be left out; otherwise name it: `zorv spec done <id>`.

## When to Call Spec Done

Call it when:
- every requirement of the spec is met;
- the tests pass;
- all changes are sealed (`zorv context` shows nothing unsealed).

Do not call it when:
- work is still missing or tests fail;
- you are only pausing, or you are blocked (seal with `--status blocked` instead);
- changes are still unsealed: seal them first.

## What Happens After Spec Done

1. The spec's status becomes complete.
2. zorv checks whether other specs changed the same files.
3. Overlapping work is converged automatically.
4. The merged result is kept in zorv's object store; your working files stay as they are.
5. The work reaches git when the user runs `zorv finish`; do not run it yourself.

See `completion-checklist.md` before you call it.
)md";

// Repeats the conditions of kSpecDoneSkill as a list to tick off, and adds what the agent does
// afterwards. A condition added to one of the two texts belongs in the other as well.
constexpr std::string_view kCompletionChecklistRef = R"md(# Completion Checklist

1. Every requirement of the spec is met (`zorv spec show <id>` shows what it asks for).
2. The tests pass.
3. All changes are sealed: `zorv context` shows no unsealed changes.
4. The last seal's summary describes the finished state of the work.
5. No scratch files, debug output or temporary code is left behind.

## After Spec Done

- Report your results to the user.
- Do not run `git add`, `git commit`, `git push` or `zorv finish`: the user takes the work into git.
- When more work turns out to be needed, reopen the spec with `zorv spec reopen <id>`.
)md";

// Has no reference file, so its row in templates() carries an empty list and generate_skills
// writes just SKILL.md for it.
constexpr std::string_view kStatusSkill = R"md(---
name: "zorv-status"
description: "Show the project dashboard with all specs, agents, and convergence state"
---

# Zorv Status

The project dashboard: which agents are active, how far each spec has come and what is ready to commit.

## Command

```bash
zorv status
```

## What It Shows

- The agents and how many of them are active.
- The specs in progress, completed and committed.
- How many files changed, and changes not yet tracked.
- Stale specs that have seen no activity for a while.
- The project's commit mode, and completed work that is ready to converge and commit.
)md";

constexpr std::string_view kDiffSkill = R"md(---
name: "zorv-diff"
description: "Show changes since the last seal or between seals"
---

# Zorv Diff

Shows the content-level changes zorv tracks.

## Command

```bash
zorv diff                                # changes since the last seal
zorv diff --spec <id>                    # only the files a spec changed
zorv diff --from <seal-id> --to <seal-id>  # changes between two seals
```
)md";

// kRestoreSkill and kRollbackGuideRef send the agent to `zorv log --all` to find a seal. The
// option matters there because, as the last line says, it also shows seals on spec branches that
// have not been converged.
constexpr std::string_view kLogSkill = R"md(---
name: "zorv-log"
description: "Show the seal history for this project"
---

# Zorv Log

Lists the seals, newest first.

## Command

```bash
zorv log
zorv log --limit 10
zorv log --spec <id>
zorv log --all
```

`--all` also shows the seals on spec branches that have not been converged yet.
)md";

// The `--diff` form described here is the inspection step in kRestoreSkill and kRollbackGuideRef.
// The unique-prefix rule for seal ids is also given for `--seal` in kVerifySkill.
constexpr std::string_view kShowSkill = R"md(---
name: "zorv-show"
description: "Show details of a specific seal including changes and metadata"
---

# Zorv Show

Shows one seal: its author, time, spec, status, summary and changed files.

## Command

```bash
zorv show <seal-id>
zorv show <seal-id> --diff
```

A unique prefix of the seal id is enough; `--diff` adds the changes the seal introduced.
)md";

constexpr std::string_view kSpecStatusSkill = R"md(---
name: "zorv-spec-status"
description: "List all specs and their current status"
---

# Zorv Spec Status

Lists every spec with its status and who claimed it.

## Command

```bash
zorv spec status
```
)md";

// kCompletionChecklistRef uses this command to look up what a spec asks for before it is marked
// complete.
constexpr std::string_view kSpecShowSkill = R"md(---
name: "zorv-spec-show"
description: "Show detailed information about a specific spec"
---

# Zorv Spec Show

Shows one spec in full: its title, status, description, dependencies and seals.

## Command

```bash
zorv spec show <spec-id>
```
)md";

// The way back from `zorv spec done`; kReadingContextRef and kCompletionChecklistRef both name
// this command for adding work to a completed spec.
constexpr std::string_view kSpecReopenSkill = R"md(---
name: "zorv-spec-reopen"
description: "Reopen a completed spec for additional work"
---

# Zorv Spec Reopen

Returns a completed spec to active work; its seal history stays.

## Command

```bash
zorv spec reopen <spec-id>
```

Use it after `zorv spec done` when more work on the spec turns out to be needed.
)md";

// The advice of 5 to 10 words for a title is also in kContextSkill, and the examples keep to it:
// "Add rate limiting to the public API" has 7 words and the settings page example has 9. New
// examples should stay in that range, since agents imitate them.
constexpr std::string_view kSpecAddSkill = R"md(---
name: "zorv-spec-add"
description: "Create a new task spec from your task description"
---

# Zorv Spec Add

Registers the task you are about to work on, so that your seals and other agents can refer to it.

## Command

```bash
zorv spec add "brief description of your task"
```

## When to Use

- At the start of a task when `zorv context` shows no spec assigned to you and no unclaimed spec that fits.
- Use a title of 5 to 10 words; the identifier is generated from it.
- Usually one spec per task: keep sealing to it rather than creating new ones.

## Examples

```bash
zorv spec add "Add rate limiting to the public API"
zorv spec add "Fix crash when config file is empty"
zorv spec add "Migrate user settings page to the new form library"
```
)md";

// Tells agents to leave this command to the user unless asked, in line with kSpecDoneSkill and
// kCompletionChecklistRef. The strategy names and the default given under Options have to match
// the headings of kCommitStrategiesRef.
constexpr std::string_view kFinishSkill = R"md(---
name: "zorv-finish"
description: "Converge completed work and commit to git"
---

# Zorv Finish

Turns completed specs into git commits. This is the user's command: agents should not run it unless the user asks.

## Command

```bash
zorv finish
```

## What It Does

1. Converges the completed, not yet committed specs from their sealed trees.
2. Writes the converged result into the working tree.
3. Commits it to git with a message built from the specs and their seals.
4. Marks the specs as committed.

## Options

- `--auto`: commit at once without prompts, using the project's automatic-mode settings.
- `--dry-run`: show what would be committed without committing.
- `--strategy <name>`: how the specs become commits: `single` (the default), `per-spec` or `grouped`; see `commit-strategies.md`.
)md";

// One heading for each value of `--strategy` listed in kFinishSkill, with `single` marked as the
// default in both places.
constexpr std::string_view kCommitStrategiesRef = R"md(# Commit Strategies

`zorv finish --strategy <name>` decides how the completed specs become git commits.

## single (default)

One commit for all completed specs, with a message summarising them. Suits a session that built one feature or a
handful of small changes.

## per-spec

One commit for each completed spec, holding that spec's files, with the spec's id and title as message.
Keeps the history fine-grained and lets one spec be reverted alone.

## grouped

Specs whose file scopes share a directory prefix are committed together, one commit per group; a group of one
spec gets that spec's message, a larger group its label and one line per spec.
)md";

constexpr std::string_view kSummarySkill = R"md(---
name: "zorv-summary"
description: "Generate a summary of all work done in this session"
---

# Zorv Summary

Summarises the session: the specs, the agents, the seals and the files changed, with a suggested commit message.

## Command

```bash
zorv summary
```

## Options

```bash
zorv summary --format json   # the full record, for programs
zorv summary --format toon   # accepted; summary answers with its readable layout
```

`--format commit` prints a one-line commit message and `--format pr` a pull-request description.
`format-examples.md` shows the output formats.
)md";

// The two samples hold the same record, so an edit to one has to be made in the other. The numbers
// fit together as well: the specs have 3 and 2 seals, which gives total_seals 5, and the bracketed
// counts [2] and [3] in the TOON form equal the number of spec rows and of files listed.
constexpr std::string_view kFormatExamplesRef = R"md(# Output Format Examples

zorv prints its reports for agents in TOON or JSON. The same record in both forms:

## TOON (default)

TOON (Token-Oriented Object Notation) is the format `zorv init` sets up for agents: the same data as JSON in
20 to 33 percent fewer bytes. Objects are indented `key: value` lines, and lists of records become tables with
their field names in the header.

```
headline: 2 specs complete
total_seals: 5
specs_summary[2]{id,title,status,seal_count}:
  auth-login,Add login endpoint,complete,3
  fix-config,Fix crash on empty config,complete,2
files_changed[3]: src/auth.py,src/config.py,tests/test_auth.py
```

## JSON

`--format json` gives the record as JSON, for programs and for tools that parse it.

```json
{
  "headline": "2 specs complete",
  "total_seals": 5,
  "specs_summary": [
    {"id": "auth-login", "title": "Add login endpoint", "status": "complete", "seal_count": 3},
    {"id": "fix-config", "title": "Fix crash on empty config", "status": "complete", "seal_count": 2}
  ],
  "files_changed": ["src/auth.py", "src/config.py", "tests/test_auth.py"]
}
```
)md";

// Gives the short procedure and leaves the precautions to rollback-guide.md. Its last step seals
// the rollback, which is how other agents learn of it.
constexpr std::string_view kRestoreSkill = R"md(---
name: "zorv-restore"
description: "Restore working directory to a previous seal's state"
---

# Zorv Restore

Puts the working directory back to the state recorded by an earlier seal.

## Command

```bash
zorv restore <seal-id>
```

It asks for confirmation before overwriting files; `--force` skips the question.

## How to Use

1. Find the seal to go back to: `zorv log --all`.
2. Check what it holds: `zorv show <seal-id> --diff`.
3. Restore it: `zorv restore <seal-id>`.
4. Seal the rollback so that the other agents see it: `zorv seal -s "rolled back to <seal-id>"`.

The history stays: restoring deletes no seal, and you can restore a later seal again. See `rollback-guide.md`.
)md";

// Carries the warning that a restore loses unsealed changes. Step 3 therefore has to stay ahead of
// step 4: work that was never sealed cannot be brought back afterwards.
constexpr std::string_view kRollbackGuideRef = R"md(# Rollback Guide

## When to Restore

- A change broke the build or the tests and the cause is not quickly found.
- An experiment did not work out and you want the state from before it.
- Files were deleted or overwritten by mistake.

## Steps

1. List the seals, including those on spec branches: `zorv log --all`.
2. Pick the last good seal and inspect it: `zorv show <seal-id> --diff`.
3. Seal or save anything you want to keep: unsealed changes are lost by a restore.
4. Restore the seal: `zorv restore <seal-id>`.
5. Seal the result: `zorv seal -s "rolled back to <seal-id>"`.

## Important

- A restore overwrites the working directory; only sealed work can be brought back.
- The history is kept: the seals after the restored one stay and can be restored in turn.
- Other agents working in the same directory see the files change; tell them through the seal summary.
)md";

// Lists the four strategies in one line each, while kConvergenceStrategiesRef has a section for
// each. Both name `escalate` as the recommended choice, and both call `most-recent` deprecated
// because it discards one side.
constexpr std::string_view kConvergeSkill = R"md(---
name: "zorv-converge"
description: "Preview or apply convergence between specs"
---

# Zorv Converge

Merges the diverged work of parallel specs with a language-aware three-way merge.

## Commands

```bash
zorv converge-all --dry-run                  # preview every merge, change nothing
zorv converge-all --apply --strategy escalate  # merge and apply
zorv converge <left-spec> <right-spec> --apply  # two specs only, clean merges
```

## Strategies

The strategy decides what happens to a conflict that no merge pattern could settle:
- `escalate` (recommended, the default): keep it for a person; `zorv resolve` lists it.
- `manual`: leave it unresolved for you to merge by hand.
- `orchestrator`: leave it unresolved for the orchestrating agent or user.
- `most-recent`: take the newer side and discard the other; deprecated, because it loses work.

See `convergence-strategies.md`.
)md";

// Extends the strategy list of kConvergeSkill with where conflicts are kept and when convergence
// runs. The confidence limit is worded as "above 0.85", so by this text a suggestion at exactly
// 0.85 waits for `zorv resolve` while one at 0.9 is applied under `--auto-resolve`.
constexpr std::string_view kConvergenceStrategiesRef = R"md(# Convergence Strategies

Deterministic merge patterns always run first; the strategy only decides what a conflict that they could not
settle receives. Choose it with `zorv converge-all --strategy <name>` or the setting `convergence.strategy`.

## escalate (recommended)

Unsettled conflicts are escalated: kept in `.zorv/convergence/pending.json` with both sides and, where there is
one, a suggested resolution, for `zorv resolve`. With `--auto-resolve`, suggestions with a confidence above
0.85 (the setting `convergence.auto_resolve_min_confidence`) are applied and logged as security events.

## manual

Unsettled conflicts are reported and left alone: you merge the files by hand and seal the result.

## orchestrator

Unsettled conflicts are reported and left for the orchestrating agent or the user to decide.

## most-recent

The side sealed most recently wins and the other side's lines are discarded; the run is marked degraded.
Deprecated: it loses work, so prefer `escalate`.

## When Convergence Runs

- At spec completion: `zorv spec done` converges overlapping work of the completed specs.
- At finish: `zorv finish` converges the completed specs before committing.
- Manually: `zorv converge-all` or `zorv converge <left-spec> <right-spec>`.
)md";

constexpr std::string_view kVerifySkill = R"md(---
name: "zorv-verify"
description: "Verify seal chain integrity and cryptographic signatures"
---

# Zorv Verify

Checks that the recorded history has not been altered: every seal's content hash, the hash chain linking each
seal to its parent, and the Ed25519 signature of the agent that made it.

## Command

```bash
zorv verify
```

## Options

- `--format json`: the result as JSON.
- `--chain`: verify the full hash chain from the first seal to HEAD.
- `--all-chains`: verify the HEAD chain and every spec branch chain.
- `--seal <id>`: verify one seal (a unique prefix is enough).
)md";

constexpr std::string_view kDoctorSkill = R"md(---
name: "zorv-doctor"
description: "Diagnose zorv repository health and configuration issues"
---

# Zorv Doctor

Checks the health of the `.zorv/` directory and reports each check as pass, warning or fail.

## Command

```bash
zorv doctor
```

It checks the version file and the schema version, the expected directories, the index, the workspace layout,
the configuration, the master key, and that the spec and seal records can be read.
`zorv doctor --json` prints the report as JSON.
)md";

// Steers agents away from separate workspaces unless changes compete for the same files.
// kWorkspaceCreateSkill in turn prefers this command, because it makes the spec and the workspace
// together.
constexpr std::string_view kTaskSkill = R"md(---
name: "zorv-task"
description: "Create a task with workspace isolation for competing rewrites"
---

# Zorv Task

Creates a spec and a workspace directory of its own for it in one step, so that one agent can work apart from
the others.

## Command

```bash
zorv task "description of the task"
```

## When to Use

- Only for competing changes to the same files, such as two alternative rewrites of one module.
- Most work does not need it: agents share one directory, and seals are kept apart by spec.
- `task-naming.md` explains how the task's names are made.
)md";

// Explains how one title yields three names. The spec identifier and the slug are generated from
// it, and the slug then names the directory under `workspaces/`; `--id` replaces the generated
// identifier.
constexpr std::string_view kTaskNamingRef = R"md(# Task Naming

Describe the task in a few words, as you would title it:

- `zorv task "Rewrite the parser with a recursive descent design"`
- `zorv task "Try async IO for the upload service"`
- `zorv task "Replace the ORM layer with raw SQL queries"`

The spec's identifier and slug are generated from the title (`--id <id>` sets the identifier yourself).
The slug names the workspace directory, under `workspaces/` in the project, where the agent then works.
)md";

// The lower-level relative of kTaskSkill: it describes making a workspace without a spec, and so
// points to `zorv task` for the usual case.
constexpr std::string_view kWorkspaceCreateSkill = R"md(---
name: "zorv-workspace-create"
description: "Create an isolated workspace for parallel development"
---

# Zorv Workspace Create

Creates a parallel workspace: a working directory with its own HEAD and index.

## Command

```bash
zorv workspace create <name>
```

## When to Use

- When work must happen apart from the main workspace, for instance a competing rewrite.
- Prefer `zorv task "description"`, which creates the spec and the workspace together and assigns one to the other.
)md";

constexpr std::string_view kWorkspaceListSkill = R"md(---
name: "zorv-workspace-list"
description: "List all workspaces in the project"
---

# Zorv Workspace List

Lists the workspaces with their paths and spec counts.

## Command

```bash
zorv workspace list
```
)md";

constexpr std::string_view kWorkspaceStatusSkill = R"md(---
name: "zorv-workspace-status"
description: "Show the status of a specific workspace"
---

# Zorv Workspace Status

Shows one workspace: its path, its HEAD seal and the specs assigned to it.

## Command

```bash
zorv workspace status <workspace-name>
```

Without a name it shows the workspace you are in.
)md";

// The single list of skills, built on the first call and kept until the program ends, so the
// references and spans handed out stay valid. A row holds the directory name, the SKILL.md text
// and pairs of reference file name and text. The name should equal the `name` in the text's front
// matter and begin with kSkillPrefix. Names are joined to a directory path, so they have to be
// relative. Renaming a row leaves the old directory on disk, because generate_skills deletes
// nothing; remove_skills still finds it by its prefix.
const std::vector<SkillTemplate>& templates() {
  static const std::vector<SkillTemplate> table = {
      {"zorv-context", kContextSkill, {{"reading-context.md", kReadingContextRef}}},
      {"zorv-seal", kSealSkill, {{"seal-checklist.md", kSealChecklistRef}}},
      {"zorv-spec-done", kSpecDoneSkill, {{"completion-checklist.md", kCompletionChecklistRef}}},
      {"zorv-status", kStatusSkill, {}},
      {"zorv-diff", kDiffSkill, {}},
      {"zorv-log", kLogSkill, {}},
      {"zorv-show", kShowSkill, {}},
      {"zorv-spec-status", kSpecStatusSkill, {}},
      {"zorv-spec-show", kSpecShowSkill, {}},
      {"zorv-spec-reopen", kSpecReopenSkill, {}},
      {"zorv-spec-add", kSpecAddSkill, {}},
      {"zorv-finish", kFinishSkill, {{"commit-strategies.md", kCommitStrategiesRef}}},
      {"zorv-summary", kSummarySkill, {{"format-examples.md", kFormatExamplesRef}}},
      {"zorv-restore", kRestoreSkill, {{"rollback-guide.md", kRollbackGuideRef}}},
      {"zorv-converge", kConvergeSkill, {{"convergence-strategies.md", kConvergenceStrategiesRef}}},
      {"zorv-verify", kVerifySkill, {}},
      {"zorv-doctor", kDoctorSkill, {}},
      {"zorv-task", kTaskSkill, {{"task-naming.md", kTaskNamingRef}}},
      {"zorv-workspace-create", kWorkspaceCreateSkill, {}},
      {"zorv-workspace-list", kWorkspaceListSkill, {}},
      {"zorv-workspace-status", kWorkspaceStatusSkill, {}},
  };
  // The 21 rows carry 8 reference files between them, so a first run in an empty project writes 29
  // files.
  return table;
}

// What write_if_different did with one file. generate_skills turns the value for a SKILL.md into
// one of its three counters.
enum class WriteOutcome { Created, Updated, Unchanged };

// Writes `wanted` unless the file already holds exactly these bytes. A file
// that exists but cannot be read is treated as empty, so it is replaced.
Result<WriteOutcome> write_if_different(const fs::path& path, std::string_view wanted) {
  // Existence is tested before the write because afterwards a new file and a replaced one look the
  // same, and the caller counts them separately.
  if (!path_exists(path)) {
    ZORV_TRY_VOID(atomic_write(path, wanted));
    return WriteOutcome::Created;
  }
  // A failed read does not end the call: `current` then tests false, the comparison is skipped and
  // control falls through to the write. The comparison is byte for byte, so a changed line ending
  // or an edit by the user is enough to have the file replaced.
  auto current = read_file(path);
  if (current && *current == wanted) return WriteOutcome::Unchanged;
  ZORV_TRY_VOID(atomic_write(path, wanted));
  return WriteOutcome::Updated;
}

// A listing of the directory, in the order the system gives it.
Result<std::vector<fs::directory_entry>> list_entries(const fs::path& dir) {
  // The whole listing is collected before it is returned, which lets remove_skills delete entries
  // without disturbing an iteration in progress; whether an open directory iterator notices such
  // changes is unspecified.
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  // The error_code overloads keep filesystem errors from being thrown. If opening fails, the
  // iterator equals the end iterator and `ec` is set, so the loop body does not run.
  fs::directory_iterator it(dir, ec);
  // `increment(ec)` is used instead of `++it`, which would throw. A failed step also ends the
  // loop, so `ec` has to be looked at afterwards: without that check a partial listing would pass
  // for a complete one.
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return fail(ZorvError::io(ec, dir));
  return entries;
}

}  // namespace

// A view into the static table, without a copy. It stays valid for the life of the program and
// lists the skills in the order in which generate_skills writes them.
std::span<const SkillTemplate> skill_templates() { return templates(); }

// Brings the files of each skill in line with the table. Running it again is harmless to matching
// files, but edits made by hand to a generated file are overwritten. An error ends the call
// without returning the counts, and the files written up to then stay; the next run finds them
// unchanged and carries on with the rest.
Result<SkillGenerateResult> generate_skills(const fs::path& root) {
  const fs::path dir = skills_dir(root);
  // The parent and then each skill's own directory are created before a file is written into them.
  ZORV_TRY_VOID(create_dirs(dir));
  SkillGenerateResult result;
  for (const SkillTemplate& skill : templates()) {
    const fs::path skill_dir = dir / skill.name;
    ZORV_TRY_VOID(create_dirs(skill_dir));
    // The text goes out without kGeneratedFileHeader, since the front matter has to be the first
    // thing in a SKILL.md.
    ZORV_TRY(const WriteOutcome outcome,
             write_if_different(skill_dir / "SKILL.md", skill.skill_md));
    // Counts skills, not files: each skill adds one to exactly one counter. A first run on an
    // empty project gives created 21, updated 0, skipped 0; a second run gives 0, 0, 21; after an
    // edit to one SKILL.md the next gives 0, 1, 20.
    switch (outcome) {
      case WriteOutcome::Created:
        ++result.created;
        break;
      case WriteOutcome::Updated:
        ++result.updated;
        break;
      case WriteOutcome::Unchanged:
        ++result.skipped;
        break;
    }
    // Reference files are refreshed by the same comparison, but their outcome is dropped. If just
    // seal-checklist.md was changed, it is rewritten while zorv-seal still counts as skipped.
    for (const auto& [file_name, text] : skill.references) {
      // The header is part of the compared text, not added after the comparison. Otherwise the
      // file on disk would differ from `wanted` on each run and be rewritten every time.
      std::string wanted(kGeneratedFileHeader);
      wanted += text;
      ZORV_TRY_VOID(write_if_different(skill_dir / file_name, wanted));
    }
  }
  return result;
}

// Deletes the directories whose names begin with kSkillPrefix, whether or not templates() lists
// them, and returns their names in the order the system listed them. The contents go too,
// including files a user added inside such a directory. An error ends the call without the list of
// names already removed; those directories stay deleted, and another call takes up the remaining
// ones.
Result<std::vector<std::string>> remove_skills(const fs::path& root) {
  const fs::path dir = skills_dir(root);
  std::vector<std::string> removed;
  // A project without a skills directory has nothing to remove, which is an empty list and not an
  // error. Listing the absent directory below would fail instead.
  if (!path_exists(dir)) return removed;

  // This works on a finished list, so the deletions in the loop cannot affect which entries are
  // visited.
  ZORV_TRY(const auto entries, list_entries(dir));
  for (const fs::directory_entry& entry : entries) {
    // The converted name serves for the prefix test and the returned list. The deletion uses
    // `entry.path()`, so a file name that is not valid UTF-8 still leads to the right entry.
    std::string name = text::utf8_lossy(entry.path().filename().native());
    if (!name.starts_with(kSkillPrefix)) continue;
    std::error_code ec;
    // Followed through a link: a link to a skill directory counts as one.
    const fs::file_status target = fs::status(entry.path(), ec);
    // A link whose target is missing can set `ec` too, but its type is then not_found. It is let
    // through here and skipped by the directory test below, so one dangling link does not stop the
    // removal; other failures, such as a denied permission, do.
    if (ec && target.type() != fs::file_type::not_found)
      return fail(ZorvError::io(ec, entry.path()));
    // The prefix alone is not enough: a plain file named zorv-notes.md directly under the skills
    // directory is kept.
    if (!fs::is_directory(target)) continue;
    // remove_all does not follow a link: a linked skill loses the link,
    // never the contents of the directory it points to.
    fs::remove_all(entry.path(), ec);
    // The `ec` tested here is the result of remove_all, which resets it on success, so nothing is
    // left over from the status call.
    if (ec) return fail(ZorvError::io(ec, entry.path()));
    // Recorded after the deletion has succeeded, so the list names nothing that is still there.
    // `name` is moved from and must not be used after this line.
    removed.push_back(std::move(name));
  }

  // Clears away the skills directory itself once nothing is left in it. With zorv-seal and
  // my-skill present, zorv-seal goes, my-skill remains and so does the directory. The .claude
  // directory above it is not touched.
  if (path_exists(dir)) {
    // A second listing is needed because `entries` still holds the state from before the
    // deletions.
    auto left = list_entries(dir);
    // If this listing fails, the directory is left as it is and no error is reported, since the
    // skills themselves are already gone.
    if (left && left->empty()) {
      std::error_code ignored;
      // `fs::remove` deletes a directory only when it is empty, so a file that appears after the
      // listing is not lost: the call fails, the error is ignored and the directory stays.
      fs::remove(dir, ignored);
    }
  }
  return removed;
}

// The counters as a JSON object, one member each. After a successful generate_skills they add up
// to the number of skills in the table, and reference files are not represented.
json::Json to_json(const SkillGenerateResult& v) {
  json::Json j = json::Json::object();
  j["created"] = v.created;
  j["updated"] = v.updated;
  j["skipped"] = v.skipped;
  return j;
}

}  // namespace zorv
