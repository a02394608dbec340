#pragma once
// Git operations for finished work: staging, the staged-changes test,
// branch switching and committing, through libgit2. Every operation opens
// the repository afresh, so it sees the index and references as they are
// on disk at that moment. Failures are `Other` errors with their own text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"

namespace zorv {

class Git2Ops {
 public:
  // Opens the repository at exactly `path` (a work-tree root or a git
  // directory); parent directories are not searched.
  static Result<Git2Ops> open(const std::filesystem::path& path);

  // Adds the given work-tree paths to the index, all or none: a directory
  // stands for the files under it, a tracked path gone from the work tree
  // is recorded as removed, an untracked one is skipped. As with `git add`
  // without -f, an ignored path not yet tracked is never staged. Returns
  // the number of files staged. `stage_files` and `stage_all` never stage
  // `.zorv/` or a `.zorv-workspace` pointer, nor anything of a nested git
  // repository (noted in `nested_repositories`), nor anything of another
  // workspace's work tree (a directory whose pointer is followed there).
  Result<std::size_t> stage_files(const std::vector<std::string>& paths) const;
  // The checked-out branch's short name; none when detached or unborn.
  Result<std::optional<std::string>> current_branch() const;
  Result<bool> has_staged_changes() const;
  // Switches to the local branch, creating it at HEAD when missing; local
  // changes are kept (a switch that would lose one fails).
  Result<void> checkout_or_create_branch(std::string_view name) const;
  // Commits the index on HEAD; returns the commit id (40 hex digits).
  Result<std::string> commit(std::string_view message) const;
  // Stages every new, modified and deleted work-tree file; returns how
  // many index entries were added or removed.
  Result<std::size_t> stage_all() const;
  // The paths a commit after stage_all would change against HEAD, sorted;
  // the index file is left as it is.
  Result<std::vector<std::string>> paths_stage_all_would_commit() const;

  struct CommitInfo {
    std::string id;  // 40 hex digits
    std::string message;
    std::int64_t time = 0;  // committer time, Unix seconds
  };
  // HEAD's commit and its first parents, newest first, at most `limit`;
  // none on an unborn branch.
  Result<std::vector<CommitInfo>> first_parent_history(std::size_t limit) const;

  const std::filesystem::path& path() const { return path_; }
  // The nested repositories (work-tree relative directories) that staging
  // through this object left out, in the order met, each once.
  const std::vector<std::string>& nested_repositories() const { return nested_; }

 private:
  explicit Git2Ops(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  mutable std::vector<std::string> nested_;
};

// The finish commands reach git only through this.
using GitOps = Git2Ops;

}  // namespace zorv
