#include "core/repo/converge_workspaces.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/convergence/cross_file.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/text.hpp"
#include "core/store/index.hpp"
#include "core/foundation/lock.hpp"
#include "core/repo.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/merge_apply.hpp"
#include "core/repo/merge_content.hpp"
#include "core/repo/merge_step.hpp"
#include "core/repo/settlements.hpp"
#include "core/repo/seal_intent.hpp"
#include "core/store/hash.hpp"
#include "core/store/security.hpp"
#include "core/records/workspace.hpp"

namespace zorv {

namespace {

namespace fs = std::filesystem;

constexpr auto kLockTimeout = std::chrono::seconds(5);
constexpr std::string_view kMain = "main";

ConvergenceStrategy strategy_from_text(std::string_view text) {
  if (text == "most-recent") return ConvergenceStrategy::MostRecent;
  if (text == "escalate") return ConvergenceStrategy::Escalate;
  return ConvergenceStrategy::Manual;
}

// One path a workspace changed since its ancestor; nullopt is a file the
// version does not have.
struct Change {
  std::string path;
  std::optional<std::string> ancestor;
  std::optional<std::string> workspace;
};

// The state of one run, shared by its steps.
struct Run {
  Run(const Repository& repo, Index main_index, ConvergenceStrategy strategy)
      : repo(repo),
        main(repo, std::move(main_index)),
        strategy(strategy) {}

  const Repository& repo;
  LazyTreeFiles main;  // main's recorded files as the run found them; unreadable counts as missing
  ConvergenceStrategy strategy;
  // What the run made of the touched paths; a touched path missing here
  // was removed.
  FileVersions accumulated;
  std::set<std::string> touched;
  // The seals main has taken in through earlier convergences, and those
  // this run takes in when it applies.
  std::set<std::string> taken_in;
  // What those convergences left recorded at each path of their work.
  ConvergedFiles converged;
  std::vector<std::string> taking_in;
  std::set<std::string> taking_in_paths;  // the paths of their work
  // Where each path's text last came from: a file new to main takes that
  // copy's permission bits.
  std::map<std::string, fs::path> origin;
  // The seals and trees the steps read, each once: the workspaces mostly
  // share the seal they were made from.
  std::map<std::string, Seal, std::less<>> seals;
  std::map<std::string, Index, std::less<>> trees;

  Result<const Seal*> seal(const std::string& id) {
    if (auto at = seals.find(id); at != seals.end()) return &at->second;
    ZORV_TRY(Seal read, repo.load_seal(id));
    return &seals.emplace(id, std::move(read)).first->second;
  }
  Result<const Index*> tree(const std::string& id) {
    if (auto at = trees.find(id); at != trees.end()) return &at->second;
    ZORV_TRY(Index read, load_tree_index(repo, id));
    return &trees.emplace(id, std::move(read)).first->second;
  }
  // The work trees of the workspaces that changed a touched path, for the
  // links a deletion carries (agreeing_link).
  std::map<std::string, std::vector<fs::path>> copies;

  std::uint64_t total_auto_merged = 0;
  std::uint64_t total_conflicts = 0;
  std::uint64_t total_resolutions = 0;
  bool clean = true;
  bool degraded = false;
  std::vector<MergeStepResult> steps;
  std::vector<std::string> warnings;  // each text once, at its first place
  std::set<std::string> warned;
  std::vector<PipelineEscalation> escalations;
  // What the steps read of each code file version, for names across files.
  std::shared_ptr<CrossFileMemo> cross_file_memo = make_cross_file_memo();
  // What people settled with `zorv resolve` in main, and the files it wrote
  // that an apply may replace.
  std::vector<Settlement> settlements;
  std::map<std::string, std::string> settled_files;

  std::optional<std::string> current(const std::string& path) const {
    if (!touched.contains(path)) {
      const std::string* recorded = main.find(path);
      return recorded ? std::optional<std::string>(*recorded) : std::nullopt;
    }
    auto it = accumulated.find(path);
    return it == accumulated.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  void take(const std::string& path, std::optional<std::string> text) {
    touched.insert(path);
    if (text) {
      accumulated.insert_or_assign(path, std::move(*text));
    } else {
      accumulated.erase(path);
    }
  }
};

// What a step reads of one workspace before it changes anything.
struct WorkspaceInput {
  Index ancestor;  // the tree of the seal the workspace was created from
  // The tree of the newest seal of the workspace whose work main took in,
  // when there is one: the changes are taken from there.
  std::optional<Index> taken_in;
  Index workspace;
  // The workspace's HEAD when its recorded index is that seal's tree: the
  // seal whose work an apply of this step takes in whole.
  std::optional<std::string> sealed_as;
  fs::path dir;  // the workspace's work tree
};

bool same_entries(const Index& a, const Index& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (const auto& [path, entry] : a.entries) {
    auto it = b.entries.find(path);
    if (it == b.entries.end() || it->second.hash != entry.hash) return false;
  }
  return true;
}

// The newest seal of the workspace's own history (from `head` down to, not
// including, its ancestor seal) whose work main already took in through an
// applied convergence: main's state holds that seal's work, merged as that
// convergence merged it, so only what the workspace sealed after it is
// still to be carried. Nothing when there is none, or when the history
// cannot be read that far.
std::optional<Seal> newest_taken_in(Run& run, const std::optional<std::string>& head,
                                    const std::optional<std::string>& ancestor) {
  if (run.taken_in.empty()) return std::nullopt;
  std::set<std::string> seen;
  std::optional<std::string> next = head;
  while (next && !next->empty() && next != ancestor && seen.insert(*next).second) {
    auto seal = run.seal(*next);
    if (!seal) return std::nullopt;
    if (run.taken_in.contains((*seal)->id)) return **seal;
    next = (*seal)->parent;
  }
  return std::nullopt;
}

Result<WorkspaceInput> read_workspace(Run& run, const std::string& name) {
  const fs::path dir = run.repo.state_dir() / "workspaces" / name;
  ZORV_TRY(std::optional<std::string> text,
           read_text_file_if_present(dir / "config.toml", &kWorkspaceRecordLimit));
  if (!text) {
    return fail(ZorvError::other(
        fmt::format("workspace '{}' has no config.toml — cannot determine ancestor", name)));
  }
  auto config = WorkspaceConfig::parse(*text);
  if (!config) {
    return fail(ZorvError::other(
        fmt::format("bad config.toml for '{}': {}", name, config.error().message())));
  }
  // HEAD before the index: a seal landing in between makes the two differ,
  // and the step then takes in no seal.
  ZORV_TRY(std::optional<std::string> head_text, read_text_file_if_present(dir / "HEAD", &kHeadFileLimit));
  std::optional<std::string> head;
  if (head_text && !text::trim(*head_text).empty()) head = std::string(text::trim(*head_text));

  WorkspaceInput input;
  input.dir = config->path;
  if (config->ancestor_seal) {
    ZORV_TRY(const Seal* seal, run.seal(*config->ancestor_seal));
    ZORV_TRY(const Index* tree, run.tree(seal->tree));
    input.ancestor = *tree;
  }
  if (std::optional<Seal> taken = newest_taken_in(run, head, config->ancestor_seal)) {
    ZORV_TRY(const Index* tree, run.tree(taken->tree));
    input.taken_in = *tree;
  }
  ZORV_TRY(input.workspace, Index::load(dir / "index.json"));
  if (head) {
    auto seal = run.seal(*head);
    if (seal) {
      auto tree = run.tree((*seal)->tree);
      if (tree && same_entries(**tree, input.workspace)) input.sealed_as = head;
    }
  }
  return input;
}

// Every path whose recorded content differs between the workspace and what
// its changes are taken against, added and removed ones included: the
// taken-in seal's tree where main took one in, else the ancestor's. A path
// where main holds the ancestor's content although the taken-in seal
// changed it (main went back since, by a restore say) has lost that work,
// so there the change is taken against the ancestor again (`main` is
// main's index as the run found it), unless an applied convergence left
// main so (`converged`). An ancestor
// file that cannot be read counts as missing; a workspace file that cannot
// be read fails the step, since taking it as missing would delete main's
// copy.
Result<std::vector<Change>> changed_paths(const Repository& repo, const std::string& name,
                                          const WorkspaceInput& input, const Index& main,
                                          const ConvergedFiles& converged) {
  std::set<std::string> paths;
  for (const auto& [path, entry] : input.ancestor.entries) paths.insert(path);
  if (input.taken_in) {
    for (const auto& [path, entry] : input.taken_in->entries) paths.insert(path);
  }
  for (const auto& [path, entry] : input.workspace.entries) paths.insert(path);

  std::vector<Change> changes;
  for (const std::string& path : paths) {
    const Index* base = &input.ancestor;
    if (input.taken_in) {
      const std::optional<std::string> before = input.ancestor.hash_of(path);
      // A convergence that left main so (a person's choice settled it)
      // is no going back.
      const auto left_so = converged.find(path);
      const bool reverted = input.taken_in->hash_of(path) != before && main.hash_of(path) == before &&
                            (left_so == converged.end() || left_so->second != before);
      if (!reverted) base = &*input.taken_in;
    }
    auto b = base->entries.find(path);
    auto w = input.workspace.entries.find(path);
    if (b != base->entries.end() && w != input.workspace.entries.end() &&
        b->second.hash == w->second.hash) {
      continue;
    }
    auto workspace = file_bytes_at_tree(repo, input.workspace, path);
    if (!workspace) {
      return fail(ZorvError::other(fmt::format("cannot read '{}' recorded in workspace '{}': {}",
                                               path, name, workspace.error().message())));
    }
    auto ancestor = file_bytes_at_tree(repo, *base, path);
    Change c{.path = path,
             .ancestor = ancestor ? std::move(*ancestor) : std::nullopt,
             .workspace = std::move(*workspace)};
    if (c.ancestor != c.workspace) changes.push_back(std::move(c));
  }
  return changes;
}



// A version's object id; "" for a version without the file.
std::string object_id(const std::string* v) { return v ? hash_bytes(*v) : std::string(); }

// A workspace's change that waits for a person: main's version as it
// stands on the left, the workspace's on the right.
PipelineEscalation change_escalation(const Change& change, const std::optional<std::string>& current,
                                     const std::string& name, std::string reason, std::string conflict_class,
                                     std::string action, std::vector<EscalationRegion> regions) {
  const auto object = [](const std::optional<std::string>& v) { return object_id(v ? &*v : nullptr); };
  return PipelineEscalation{.file_path = change.path,
                            .reason = std::move(reason),
                            .conflict_class = std::move(conflict_class),
                            .left_spec = "accumulated",
                            .right_spec = name,
                            .recommended_action = std::move(action),
                            .left_content = offered_text(current),
                            .right_content = offered_text(change.workspace),
                            .base_object = object(change.ancestor),
                            .left_object = object(current),
                            .right_object = object(change.workspace),
                            .left_work = "main as converged so far",
                            .right_work = fmt::format("workspace '{}'", name),
                            .regions = std::move(regions)};
}

// The choice a person made with `zorv resolve` in main between these very
// versions of `path`, taken into the run; false when there is none (or its
// file cannot be read). `keeps` says which results it may settle: a
// choice that would leave the conflict standing settles nothing.
bool take_settled(Run& run, MergeStepResult& step, const std::string& path, const std::string* base,
                  const std::string* left, const std::string* right,
                  const std::function<bool(const std::optional<std::string>&)>& keeps = {}) {
  const Settlement* s = find_settlement(run.settlements, path, base, left, right);
  if (!s) return false;
  auto content = settled_content(run.repo, *s, run.main.index());
  if (!content || (keeps && !keeps(*content))) return false;
  step.resolutions.push_back(ResolutionRecord{.path = path,
                                              .strategy = "settled: zorv resolve --accept " + s->choice,
                                              .chosen_spec = std::nullopt,
                                              .lost_content_warning = std::nullopt});
  ++run.total_resolutions;
  run.settled_files[path] = s->object ? *s->object : hash_bytes(s->text.value_or(""));
  run.take(path, std::move(*content));
  return true;
}

// Carries one changed path into the run. What main holds is compared with
// the ancestor first: when main has moved on since the workspace was made
// (or an earlier workspace of the run changed the path), the two are
// merged, so neither side's sealed change is lost.
void settle(Run& run, MergeStepResult& step, const std::string& name, Change change) {
  const std::optional<std::string> current = run.current(change.path);
  // Only text is merged line by line; anything else both changed is a
  // conflict.
  ContentMerge merged = merge_contents(change.path, change.ancestor, current, change.workspace);
  if (merged.clean) {
    // Nothing to take: main already holds the change, or the workspace
    // changed it back.
    if (merged.merged == current) return;
    run.take(change.path, std::move(merged.merged));
    ++step.auto_merged;
    return;
  }

  step.conflict_files.push_back(change.path);
  ++step.conflicts;
  const auto version = [](const std::optional<std::string>& v) { return v ? &*v : nullptr; };
  if (take_settled(run, step, change.path, version(change.ancestor), version(current),
                   version(change.workspace))) {
    return;
  }
  switch (run.strategy) {
    case ConvergenceStrategy::MostRecent: {
      std::string lost =
          fmt::format("Discarded {} line(s) from accumulated in favor of workspace '{}'",
                      line_count(current.value_or("")), name);
      if (std::string w = fmt::format("{}: {}", change.path, lost); run.warned.insert(w).second) {
        run.warnings.push_back(std::move(w));
      }
      step.resolutions.push_back(ResolutionRecord{.path = change.path,
                                                  .strategy = "most-recent",
                                                  .chosen_spec = name,
                                                  .lost_content_warning = std::move(lost)});
      ++run.total_resolutions;
      step.degraded = true;
      run.take(change.path, std::move(change.workspace));
      return;
    }
    case ConvergenceStrategy::Escalate:
      run.escalations.push_back(change_escalation(
          change, current, name, "workspace-conflict", "overlapping-modification",
          merged.problem.empty()
              ? fmt::format("Review conflicting changes in '{}' between accumulated and workspace '{}'",
                            change.path, name)
              : fmt::format("Review the changes to '{}' of accumulated and workspace '{}': {}", change.path,
                            name, merged.problem),
          conflict_places(merged.regions, change.ancestor, current, change.workspace)));
      step.clean = false;
      return;
    default:
      step.clean = false;
      return;
  }
}

// A path the converged main would hold both as a file and as the
// directory of another file cannot be written: each such file waits for a
// person, whatever the strategy (no side's choice makes a tree of both).
// Offered are the file, on the side that made it (a workspace when the run
// touched it, else main), and no file on the other, which keeps the
// directory; that choice made with `zorv resolve` settles the clash, while
// keeping the file leaves it standing.
void escalate_file_directory_clashes(Run& run) {
  std::set<std::string> tree;
  for (const auto& [path, entry] : run.main.index().entries) tree.insert(path);
  for (const std::string& path : run.touched) {
    if (run.accumulated.contains(path)) {
      tree.insert(path);
    } else {
      tree.erase(path);
    }
  }
  std::map<std::string, std::string> clashing;  // the file, a path below it
  for (const std::string& path : run.touched) {
    if (!tree.contains(path)) continue;
    if (auto above = file_above(path, tree)) clashing.emplace(*above, path);
    if (auto below = file_below(path, tree)) clashing.emplace(path, *below);
  }
  MergeStepResult settling;
  for (const auto& [file, below] : clashing) {
    const std::optional<std::string> text = run.current(file);
    const bool from_workspaces = run.touched.contains(file);
    const std::string* left = from_workspaces ? nullptr : &*text;
    const std::string* right = from_workspaces ? &*text : nullptr;
    const std::string* base = run.main.find(file);
    const auto keeps_directory = [](const std::optional<std::string>& chosen) { return !chosen; };
    if (take_settled(run, settling, file, base, left, right, keeps_directory)) continue;
    const auto offered = [](const std::string* v) { return offered_text(v ? Content(*v) : Content()); };
    run.escalations.push_back(PipelineEscalation{
        .file_path = file,
        .reason = "FileDirectoryClash",
        .conflict_class = "BothModified",
        .left_spec = "accumulated",
        .right_spec = "workspaces",
        .recommended_action = fmt::format(
            "'{}' is a file and also the directory of '{}': keep the directory with `zorv resolve {} "
            "--accept {}`, or rename or remove one of them in the workspace that made it, seal that, "
            "and converge again",
            file, below, file, from_workspaces ? "left" : "right"),
        .left_content = offered(left),
        .right_content = offered(right),
        .base_object = object_id(base),
        .left_object = object_id(left),
        .right_object = object_id(right),
        .left_work = "main as converged so far",
        .right_work = "the workspaces"});
    run.clean = false;
  }
  // What was settled here is no step's own: it is reported with the last.
  if (!settling.resolutions.empty() && !run.steps.empty()) {
    auto& into = run.steps.back().resolutions;
    into.insert(into.end(), settling.resolutions.begin(), settling.resolutions.end());
  }
}

// Each file of a workspace merges into main apart, but one side's new code
// in one file may reach a name the other side renamed or removed in
// another. The reason for each such file; main's own changes are those
// since `base`, the tree the workspace's changes are taken against.
std::map<std::string, CrossFileProblem> cross_file_reasons(const Run& run, const std::string& name,
                                                           const std::vector<Change>& changes, const Index& base) {
  std::map<std::string, std::array<std::optional<std::string>, 3>> texts;
  for (const Change& c : changes) {
    texts[c.path] = {c.ancestor, run.current(c.path), c.workspace};
  }
  // Main's recorded files are compared by their hashes, not read: only
  // those that differ from `base`, and those the run wrote, are looked at.
  std::set<std::string> candidates(run.touched.begin(), run.touched.end());
  for (FileChange& c : tree_changes(base, run.main.index())) candidates.insert(std::move(c.path));
  for (const std::string& path : candidates) {
    if (texts.contains(path)) continue;
    const std::optional<std::string> before = base.hash_of(path);
    std::optional<std::string> now = run.current(path);
    if ((now ? std::optional<std::string>(hash_bytes(*now)) : std::nullopt) == before) continue;
    auto then = file_bytes_at_tree(run.repo, base, path);
    if (!then) continue;
    texts[path] = {*then, std::move(now), *then};
  }
  std::vector<ProjectFile> files;
  for (const auto& [path, t] : texts) {
    const auto at = [&](std::size_t k) { return t[k] ? &*t[k] : nullptr; };
    files.push_back({path, at(0), at(1), at(2)});
  }
  std::map<std::string, CrossFileProblem> out;
  const UnchangedFile unchanged = tree_file_reader(run.repo, base);
  for (CrossFileProblem& p : cross_file_problems(files, "main", fmt::format("workspace '{}'", name),
                                                 run.cross_file_memo.get(), &unchanged)) {
    std::string path = p.path;
    out.emplace(std::move(path), std::move(p));
  }
  return out;
}

// A file cross_file_reasons named waits for a person, whatever the
// strategy, unless a person settled these very versions.
void escalate_cross_file(Run& run, MergeStepResult& step, const std::string& name, Change change,
                         CrossFileProblem problem) {
  step.conflict_files.push_back(change.path);
  ++step.conflicts;
  const std::optional<std::string> current = run.current(change.path);
  const auto version = [](const std::optional<std::string>& v) { return v ? &*v : nullptr; };
  if (take_settled(run, step, change.path, version(change.ancestor), version(current), version(change.workspace)))
    return;
  run.escalations.push_back(
      change_escalation(change, current, name, problem.kind, "BothModified", std::move(problem.reason), {}));
  step.clean = false;
}

MergeStepResult run_step(Run& run, const std::string& name, const WithdrawnWork& withdrawn) {
  MergeStepResult step;
  step.left_spec = std::string(kMain);
  step.right_spec = name;
  if (!withdrawn.specs.empty()) {
    // Its tree mixes the two, and no part of it can be taken alone.
    step.clean = false;
    step.error = fmt::format(
        "workspace '{}' holds the work of withdrawn spec(s) {} beside other work, which cannot be merged "
        "without it — reopen the spec(s), or seal the other work in a workspace of its own",
        name, fmt::join(withdrawn.specs, ", "));
    return step;
  }
  std::optional<std::string> sealed_as;
  fs::path dir;
  std::map<std::string, CrossFileProblem> cross_file;
  auto changes = [&]() -> Result<std::vector<Change>> {
    ZORV_TRY(WorkspaceInput input, read_workspace(run, name));
    sealed_as = input.sealed_as;
    dir = input.dir;
    // Main as the run found it: what an earlier step of the run took in
    // says nothing about what main lost.
    ZORV_TRY(std::vector<Change> found, changed_paths(run.repo, name, input, run.main.index(), run.converged));
    cross_file = cross_file_reasons(run, name, found, input.taken_in ? *input.taken_in : input.ancestor);
    // A file main changed alone stays as main has it, but waits for a
    // person when its new code reaches what the workspace took away.
    for (auto& [path, reason] : cross_file) {
      if (std::ranges::find(found, path, &Change::path) != found.end()) continue;
      ZORV_TRY(Content then, file_bytes_at_tree(run.repo, input.taken_in ? *input.taken_in : input.ancestor, path));
      found.push_back(Change{.path = path, .ancestor = then, .workspace = then});
    }
    return found;
  }();
  if (!changes) {
    step.clean = false;
    step.error = changes.error().message();
    return step;
  }
  for (Change& change : *changes) {
    if (!run.touched.contains(change.path) && change.ancestor != change.workspace) ++step.right_only;
    if (sealed_as) run.taking_in_paths.insert(change.path);
    const std::string path = change.path;
    if (auto reason = cross_file.find(path); reason != cross_file.end()) {
      escalate_cross_file(run, step, name, std::move(change), std::move(reason->second));
    } else {
      settle(run, step, name, std::move(change));
    }
    if (run.touched.contains(path) && !dir.empty()) {
      run.copies[path].push_back(dir);
      // A copy that changed whether the file is executable stays the one that says so.
      auto known = run.origin.find(path);
      if (known == run.origin.end() || !executable_bits_differ(run.repo.work_tree() / path, known->second)) {
        run.origin.insert_or_assign(path, dir / path);
      }
    }
  }
  if (sealed_as) run.taking_in.push_back(*sealed_as);
  return step;
}

// Main, opened as its own workspace when the run's repository is another.
Result<std::optional<Repository>> open_main(const Repository& repo) {
  if (repo.workspace() == kMain) return std::optional<Repository>();
  ZORV_TRY(Repository main, Repository::open_workspace(repo.root(), kMain));
  return std::optional<Repository>(std::move(main));
}

// What an apply would change, for a report that applies nothing. A plan
// the apply would refuse lists every touched path.
std::vector<std::string> would_change(const Repository& repo, const Run& run) {
  auto opened = open_main(repo);
  if (opened) {
    const Repository& main = *opened ? **opened : repo;
    auto plan = plan_writes(main, run.touched, run.accumulated, run.main.index(),
                            "converge-workspaces apply", &run.settled_files);
    if (plan) return changed_by(*plan);
  }
  return std::vector<std::string>(run.touched.begin(), run.touched.end());
}

// Writes the touched paths into main's directory and index and returns
// the paths whose files changed. Main's index is read again under the
// lock: a path a seal changed since the run read it would lose that
// seal's text, so the apply is refused instead.
Result<std::vector<std::string>> apply(const Repository& repo, const Run& run) {
  ZORV_TRY(std::optional<Repository> opened, open_main(repo));
  const Repository& main = opened ? *opened : repo;
  ZORV_TRY_VOID(main.checked_work_tree());
  ZORV_TRY(RepoLock lock, lock_for_writing(main, kLockTimeout));
  ZORV_TRY(Index index, main.load_index());
  for (const std::string& path : run.touched) {
    if (index.hash_of(path) != run.main.index().hash_of(path)) {
      return fail(ZorvError::other(fmt::format(
          "converge-workspaces apply refused: '{}' was sealed in main while converging — "
          "nothing was applied; run converge-workspaces again",
          path)));
    }
  }
  ZORV_TRY(std::vector<PlannedWrite> plan,
           plan_writes(main, run.touched, run.accumulated, index, "converge-workspaces apply",
                       &run.settled_files));
  for (PlannedWrite& w : plan) {
    if (w.text) {
      if (auto from = run.origin.find(w.path); from != run.origin.end()) w.mode_from = from->second;
    } else if (auto copies = run.copies.find(w.path); copies != run.copies.end() && !w.unchanged) {
      ZORV_TRY(w.link, agreeing_link(w.path, copies->second));
    }
  }
  // A clean run carried every change of each workspace: once sealed, main
  // holds the work of the seals their indexes were.
  ApplyIntent intent{.operation = "converge-workspaces apply"};
  intent.tail.converged_seals = run.taking_in;
  intent.tail.converged_paths = run.taking_in_paths;
  ZORV_TRY_VOID(write_planned(main, plan, index, std::move(intent)));
  // Sealed as converge-all seals its merge, so the work reaches the
  // history, finish and the bridge export.
  std::vector<std::string> names;
  for (const MergeStepResult& step : run.steps) names.push_back(step.right_spec);
  ZORV_TRY_VOID(seal_applied_merge(main, index,
                                   fmt::format("converged {} workspace(s): {}", names.size(),
                                               fmt::join(names, ", "))));
  kill_point("apply-recorded");
  ZORV_TRY_VOID(finish_apply(main, &index));
  return changed_by(plan);
}

}  // namespace

Result<ConvergeAllReport> converge_workspaces(const Repository& repo,
                                              const std::vector<std::string>& names,
                                              std::string_view strategy_text, bool dry_run) {
  ConvergeAllReport report;
  report.base_spec = std::string(kMain);
  report.strategy = std::string(strategy_text);
  if (names.empty()) return report;

  // Every name is checked before it becomes a path, and all of them before
  // anything is read.
  for (const std::string& name : names) ZORV_TRY_VOID(validate_workspace_name(name));
  for (const std::string& name : names) {
    std::error_code ec;
    if (!fs::is_directory(repo.state_dir() / "workspaces" / name, ec)) {
      return fail(ZorvError::invalid_input(fmt::format("workspace '{}' does not exist", name)));
    }
    if (name == kMain) {
      return fail(ZorvError::invalid_input(
          "cannot converge 'main' into itself — specify non-main workspaces to merge"));
    }
  }

  ZORV_TRY(Index main_index, Index::load(repo.state_dir() / "workspaces" / "main" / "index.json"));
  const SecurityEventLogger events(repo.state_dir());
  discard_result(
      events.emit_convergence_event_with_agent(
          "workspace_convergence_started", Severity::Info,
          fmt::format("Workspace convergence started: {} workspaces into main, strategy={}",
                      names.size(), strategy_text),
          std::nullopt),
      kBestEffortLog);

  Run run(repo, std::move(main_index), strategy_from_text(strategy_text));
  ZORV_TRY(run.taken_in, converged_seals(repo, kMain));
  ZORV_TRY(run.converged, converged_files(repo, kMain));
  ZORV_TRY(run.settlements, load_settlements(repo.state_dir(), kMain));
  std::vector<std::string> merged_names;
  for (const std::string& name : names) {
    // A workspace whose history cannot be read is reported by its step.
    auto read = withdrawn_work(repo, name);
    const WithdrawnWork withdrawn = read ? std::move(*read) : WithdrawnWork{};
    if (withdrawn.only_withdrawn()) {
      run.warnings.push_back(fmt::format(
          "workspace '{}' holds only the work of withdrawn spec(s) {}: left out of the convergence", name,
          fmt::join(withdrawn.specs, ", ")));
      continue;
    }
    merged_names.push_back(name);
    MergeStepResult step = run_step(run, name, withdrawn);
    run.total_auto_merged += step.auto_merged;
    run.total_conflicts += step.conflicts;
    run.degraded = run.degraded || step.degraded;
    run.clean = run.clean && step.clean;
    run.steps.push_back(std::move(step));
  }

  escalate_file_directory_clashes(run);

  if (!dry_run && run.clean && !merged_names.empty()) {
    ZORV_TRY(report.files_written, apply(repo, run));
    report.applied = true;
  } else if (dry_run) {
    // Only a preview plans what an apply would write; a refused apply wrote nothing.
    report.files_written = would_change(repo, run);
  }

  discard_result(
      events.emit_convergence_event_with_agent(
          run.degraded ? "workspace_convergence_degraded" : "workspace_convergence_completed",
          run.degraded ? Severity::Warning : Severity::Info,
          fmt::format("Workspace convergence {}: {} workspaces, {} auto-merged, {} conflicts, "
                      "clean={}",
                      run.degraded ? "degraded" : "completed", names.size(), run.total_auto_merged,
                      run.total_conflicts, run.clean),
          std::nullopt),
      kBestEffortLog);

  report.merge_order = merged_names;
  report.merges = std::move(run.steps);
  report.total_auto_merged = run.total_auto_merged;
  report.total_conflicts = run.total_conflicts;
  report.total_resolutions = run.total_resolutions;
  report.is_clean = run.clean;
  report.degraded = run.degraded;
  report.warnings = std::move(run.warnings);
  report.escalations = std::move(run.escalations);
  report.files_changed.assign(run.touched.begin(), run.touched.end());
  return report;
}

Result<WithdrawnWork> withdrawn_work(const Repository& repo, const std::string& name) {
  ZORV_TRY_VOID(validate_workspace_name(name));
  const fs::path dir = repo.state_dir() / "workspaces" / name;
  std::optional<std::string> ancestor;
  ZORV_TRY(std::optional<std::string> config_text,
           read_text_file_if_present(dir / "config.toml", &kWorkspaceRecordLimit));
  if (config_text) {
    if (auto config = WorkspaceConfig::parse(*config_text)) ancestor = config->ancestor_seal;
  }
  ZORV_TRY(std::optional<std::string> head_text, read_text_file_if_present(dir / "HEAD", &kHeadFileLimit));
  std::optional<std::string> current;
  if (head_text && !text::trim(*head_text).empty()) current = std::string(text::trim(*head_text));

  WithdrawnWork out;
  std::map<std::string, bool> withdrawn;  // by spec id
  std::set<std::string> seen;
  while (current && current != ancestor && seen.insert(*current).second) {
    ZORV_TRY(Seal seal, repo.load_seal(*current));
    bool of_withdrawn = false;
    if (seal.spec_id) {
      auto known = withdrawn.find(*seal.spec_id);
      if (known == withdrawn.end()) {
        auto spec = repo.load_spec(*seal.spec_id);
        known = withdrawn.emplace(*seal.spec_id, spec && is_withdrawn(spec->lifecycle_state)).first;
      }
      of_withdrawn = known->second;
    }
    if (of_withdrawn) {
      if (std::ranges::find(out.specs, *seal.spec_id) == out.specs.end()) out.specs.push_back(*seal.spec_id);
    } else {
      out.other_work = true;
    }
    current = seal.parent;
  }
  return out;
}

}  // namespace zorv
