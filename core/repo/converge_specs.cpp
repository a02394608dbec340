#include "core/repo/converge_specs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/convergence/cross_file.hpp"
#include "core/store/index.hpp"
#include "core/foundation/lock.hpp"
#include "core/repo.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/converge_all.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/merge_apply.hpp"
#include "core/repo/merge_content.hpp"
#include "core/repo/merge_step.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/seal_intent.hpp"

namespace zorv {

namespace {

constexpr auto kLockTimeout = std::chrono::seconds(5);

Result<Index> tip_tree(const Repository& repo, std::string_view seal_id) {
  ZORV_TRY(Seal seal, repo.load_seal(seal_id));
  return load_tree_index(repo, seal.tree);
}

// The base seal, found as converge-all finds it: on the active workspace's
// history, else (work sealed in other workspaces) the newest seal both
// specs' work descends from.
Result<std::optional<Seal>> find_base(const Repository& repo, const Spec& left, const Spec& right) {
  ZORV_TRY(reports::SealHistory seals, reports::SealHistory::read_cached(repo, true));
  ZORV_TRY(std::optional<std::string> id, common_base_seal(repo, seals, {left, right}));
  if (!id) return std::optional<Seal>{};
  ZORV_TRY(Seal base, repo.load_seal(*id));
  return std::optional<Seal>(std::move(base));
}

Result<void> set_version(const Repository& repo, const Index& tree, const std::string& path,
                         FileVersions& merged) {
  ZORV_TRY(Content bytes, file_bytes_at_tree(repo, tree, path));
  if (bytes) {
    merged[path] = std::move(*bytes);
  } else {
    merged.erase(path);
  }
  return {};
}

// An empty merge of a file that a tip tree no longer holds is that file's
// deletion, unless a tip keeps it as an empty file.
bool merged_to_deletion(const MergedFile& file, const Index& left, const Index& right) {
  if (!file.content.empty()) return false;
  const auto l = left.entries.find(file.path);
  const auto r = right.entries.find(file.path);
  const bool l_held = l != left.entries.end();
  const bool r_held = r != right.entries.end();
  if (l_held && r_held) return false;
  return !(l_held && l->second.size == 0) && !(r_held && r->second.size == 0);
}

// A seal that reached the right spec after the report was made would be
// lost under the moved head. A head already moved to the left tip is a
// repeated apply of the same report.
Result<void> check_right_unchanged(const Repository& repo, const ConvergenceReport& report) {
  ZORV_TRY(Spec right, repo.load_spec(report.right_spec));
  ZORV_TRY(std::optional<std::string> head, repo.read_spec_head(report.right_spec));
  const bool newest_same =
      !right.sealed_by.empty() && right.sealed_by.back() == report.right_seal_id;
  const bool head_same = !head || *head == report.right_seal_id || *head == report.left_seal_id;
  if (newest_same && head_same) return {};
  return fail(ZorvError::other(fmt::format(
      "spec '{}' received a new seal since the convergence was computed — nothing was applied; "
      "run converge again",
      report.right_spec)));
}

// The tree the report's apply writes holds each tip's own changes: where
// it would hold a path both as a file and as the directory of another
// file, that file is a conflict (no tree holds both), its left and right
// content as the tips have it.
void add_file_directory_clashes(const Repository& repo, ConvergenceReport& report, const Index& left_tree,
                                const Index& right_tree) {
  std::set<std::string> merged;
  for (const auto& [path, entry] : left_tree.entries) merged.insert(path);
  for (const std::string& path : report.right_only) {
    if (right_tree.entries.contains(path)) {
      merged.insert(path);
    } else {
      merged.erase(path);
    }
  }
  std::set<std::string> changed(report.left_only.begin(), report.left_only.end());
  changed.insert(report.right_only.begin(), report.right_only.end());
  std::set<std::string> clashing;
  for (const std::string& path : changed) {
    if (!merged.contains(path)) continue;
    if (auto above = file_above(path, merged)) clashing.insert(*above);
    if (file_below(path, merged)) clashing.insert(path);
  }
  const auto shown = [&](const Index& tree, const std::string& path) {
    auto bytes = file_bytes_at_tree(repo, tree, path);
    return bytes && *bytes ? shown_text(**bytes) : std::string();
  };
  for (const std::string& file : clashing) {
    std::erase(report.left_only, file);
    std::erase(report.right_only, file);
    report.conflicts.push_back(FileConflict{
        .path = file,
        .base_content = std::nullopt,
        .left_content = shown(left_tree, file),
        .right_content = shown(right_tree, file),
        .regions = {},
        .reason = fmt::format("'{}' is a file on one side and a directory on the other — rename or "
                              "remove one of them where it was made and seal that",
                              file)});
  }
}

// Each tip's files merge apart, but one tip's new code in one file may
// still reach a name the other tip renamed or removed in another: that
// file is a conflict, its content as each tip has it.
// `read` holds what the merges above read already.
Result<void> add_cross_file_conflicts(const Repository& repo, TreeFiles& read, ConvergenceReport& report,
                                      const Index& base_tree, const Index& left_tree, const Index& right_tree) {
  std::vector<std::string> paths;
  for (const auto* list : {&report.left_only, &report.right_only}) paths.insert(paths.end(), list->begin(), list->end());
  for (const MergedFile& m : report.auto_merged) paths.push_back(m.path);
  if (paths.empty()) return {};
  std::vector<std::array<Content, 3>> texts(paths.size());
  std::vector<ProjectFile> files;
  files.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ZORV_TRY(texts[i][0], read.at(base_tree, paths[i]));
    ZORV_TRY(texts[i][1], read.at(left_tree, paths[i]));
    ZORV_TRY(texts[i][2], read.at(right_tree, paths[i]));
    const auto at = [&](std::size_t k) { return texts[i][k] ? &*texts[i][k] : nullptr; };
    files.push_back({paths[i], at(0), at(1), at(2)});
  }
  const UnchangedFile unchanged = tree_file_reader(repo, base_tree);
  const auto problems = cross_file_problems(files, fmt::format("spec '{}'", report.left_spec),
                                            fmt::format("spec '{}'", report.right_spec), nullptr, &unchanged);
  for (const CrossFileProblem& p : problems) {
    const std::size_t i = static_cast<std::size_t>(std::ranges::find(paths, p.path) - paths.begin());
    std::erase(report.left_only, p.path);
    std::erase(report.right_only, p.path);
    std::erase_if(report.auto_merged, [&](const MergedFile& m) { return m.path == p.path; });
    report.conflicts.push_back(FileConflict{
        .path = p.path,
        .base_content = texts[i][0] ? std::optional<std::string>(shown_text(*texts[i][0])) : std::nullopt,
        .left_content = shown_text(texts[i][1].value_or("")),
        .right_content = shown_text(texts[i][2].value_or("")),
        .regions = {},
        .reason = p.reason});
  }
  return {};
}

}  // namespace

Result<ConvergenceReport> converge(const Repository& repo, std::string_view left_id,
                                   std::string_view right_id) {
  ZORV_TRY(Spec left, repo.load_spec(left_id));
  ZORV_TRY(Spec right, repo.load_spec(right_id));
  if (left.sealed_by.empty()) return fail(ErrorKind::SpecHasNoSeals, std::string(left_id));
  if (right.sealed_by.empty()) return fail(ErrorKind::SpecHasNoSeals, std::string(right_id));

  ZORV_TRY(std::set<std::string> left_changed, spec_modified_files(repo, left.sealed_by));
  ZORV_TRY(std::set<std::string> right_changed, spec_modified_files(repo, right.sealed_by));

  ConvergenceReport report;
  report.left_spec = std::string(left_id);
  report.right_spec = std::string(right_id);
  report.left_seal_id = left.sealed_by.back();
  report.right_seal_id = right.sealed_by.back();
  ZORV_TRY(Seal left_tip, repo.load_seal(report.left_seal_id));
  ZORV_TRY(Seal right_tip, repo.load_seal(report.right_seal_id));

  ZORV_TRY(std::optional<Seal> base, find_base(repo, left, right));
  Index base_tree;
  if (base) {
    ZORV_TRY(base_tree, load_tree_index(repo, base->tree));
    report.base_seal_id = base->id;
  }
  ZORV_TRY(Index left_tree, load_tree_index(repo, left_tip.tree));
  ZORV_TRY(Index right_tree, load_tree_index(repo, right_tip.tree));

  for (const std::string& path : left_changed) {
    if (!right_changed.contains(path)) report.left_only.push_back(path);
  }
  TreeFiles read(repo);  // a file merged here is read again for the checks across files
  for (const std::string& path : right_changed) {
    if (!left_changed.contains(path)) {
      report.right_only.push_back(path);
      continue;
    }
    ZORV_TRY(Content base_bytes, read.at(base_tree, path));
    ZORV_TRY(Content left_bytes, read.at(left_tree, path));
    ZORV_TRY(Content right_bytes, read.at(right_tree, path));
    ContentMerge merged = merge_contents(path, base_bytes, left_bytes, right_bytes);
    // The report holds text; the apply takes the sealed bytes back.
    if (merged.clean) {
      report.auto_merged.push_back(
          MergedFile{.path = path, .content = shown_text(merged.merged.value_or(""))});
    } else {
      report.conflicts.push_back(FileConflict{
          .path = path,
          .base_content =
              base_bytes ? std::optional<std::string>(shown_text(*base_bytes)) : std::nullopt,
          .left_content = shown_text(left_bytes.value_or("")),
          .right_content = shown_text(right_bytes.value_or("")),
          .regions = std::move(merged.regions),
          .reason = merged.problem.empty() ? std::nullopt
                                           : std::optional<std::string>(std::move(merged.problem))});
    }
  }
  add_file_directory_clashes(repo, report, left_tree, right_tree);
  ZORV_TRY_VOID(add_cross_file_conflicts(repo, read, report, base_tree, left_tree, right_tree));
  report.is_clean = report.conflicts.empty();
  return report;
}

Result<void> apply_convergence(const Repository& repo, const ConvergenceReport& report,
                               const std::vector<MergedFile>& resolutions) {
  std::set<std::string_view> resolved;
  for (const MergedFile& r : resolutions) resolved.insert(r.path);
  std::set<std::string_view> conflicted;
  std::size_t open = 0;
  for (const FileConflict& c : report.conflicts) {
    conflicted.insert(c.path);
    if (!resolved.contains(c.path)) ++open;
  }
  if (open > 0) return fail(ZorvError::unresolved_conflicts(open));
  // A resolution settles one conflict: one for another path would put the
  // caller's text over a file the merge never contested.
  for (const std::string_view path : resolved) {
    if (!conflicted.contains(path)) {
      return fail(ZorvError::invalid_input(
          fmt::format("resolution for '{}' names no conflict of the report", path)));
    }
  }

  ZORV_TRY_VOID(repo.checked_work_tree());
  ZORV_TRY(RepoLock lock, lock_for_writing(repo, kLockTimeout));
  ZORV_TRY_VOID(check_right_unchanged(repo, report));
  ZORV_TRY(Index left_tree, tip_tree(repo, report.left_seal_id));
  ZORV_TRY(Index right_tree, tip_tree(repo, report.right_seal_id));

  // Each path's final content (a path missing from `merged` is deleted), in
  // write order so that a later entry replaces an earlier one.
  std::set<std::string> paths;
  FileVersions merged;
  // A report holds text: a file that is not text is written back as one of
  // the tips sealed it, never as its decoded copy.
  const auto as_sealed = [&](const std::string& path, std::string content) -> Result<std::string> {
    ZORV_TRY(Content left, file_bytes_at_tree(repo, left_tree, path));
    ZORV_TRY(Content right, file_bytes_at_tree(repo, right_tree, path));
    return sealed_bytes(std::move(content), {&left, &right});
  };
  for (const MergedFile& file : report.auto_merged) {
    paths.insert(file.path);
    if (merged_to_deletion(file, left_tree, right_tree)) {
      merged.erase(file.path);
    } else {
      ZORV_TRY(merged[file.path], as_sealed(file.path, file.content));
    }
  }
  for (const std::string& path : report.left_only) {
    paths.insert(path);
    ZORV_TRY_VOID(set_version(repo, left_tree, path, merged));
  }
  for (const std::string& path : report.right_only) {
    paths.insert(path);
    ZORV_TRY_VOID(set_version(repo, right_tree, path, merged));
  }
  for (const MergedFile& file : resolutions) {
    paths.insert(file.path);
    ZORV_TRY(merged[file.path], as_sealed(file.path, file.content));
  }

  ZORV_TRY(Index index, repo.load_index());
  ZORV_TRY(std::vector<PlannedWrite> plan,
           plan_writes(repo, paths, merged, index, "converge apply"));
  // The spec head moves once the index holds the merge, and with it when
  // an apply cut short after that is completed.
  ApplyIntent intent{.operation = "converge apply"};
  intent.tail.spec_heads.push_back({report.right_spec, report.left_seal_id});
  intent.tail.summary = true;
  ZORV_TRY_VOID(write_planned(repo, plan, index, std::move(intent)));
  // Both tips' whole work is now in the working tree, and next in the
  // index: a seal of this state, or a later convergence, takes it as merged
  // work rather than as the workspace's own (the recorded files tell
  // whether it still is there). Recorded before the index holds it: an
  // index holding the merge unrecorded would hide it from the next seal,
  // while a record ahead of the index leaves the merge a working change.
  ZORV_TRY_VOID(record_converged_seals(repo, repo.workspace(), {report.left_seal_id, report.right_seal_id},
                                       index, paths));
  ZORV_TRY_VOID(index.save(repo.index_file()));
  kill_point("apply-recorded");
  return finish_apply(repo, &index);
}

}  // namespace zorv
