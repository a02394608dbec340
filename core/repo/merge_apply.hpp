#pragma once
// Writing a merge result into the active workspace's work tree: every path
// is checked before the first write, so a refused apply changes nothing,
// and an agent's unsealed edit is never overwritten. Shared by the
// convergence operations that apply what they merged.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/records/seal.hpp"
#include "core/repo/apply_intent.hpp"
#include "core/store/index.hpp"
#include "core/repo/merge_step.hpp"

namespace zorv {

class Repository;

// What leads from one tree to another, in path order: entries added or
// changed, then those removed; the changes an applied merge's seal records.
// Defined with sealing, which records its own changes the same way.
std::vector<FileChange> tree_changes(const Index& from, const Index& to);

// A symbolic link a side holds at a path, and the work tree it stands in.
struct CarriedLink {
  std::filesystem::path target;
  std::filesystem::path tree;
};

// What an apply puts at one path: the merged text, or nothing (a deletion).
struct PlannedWrite {
  std::string path;
  std::filesystem::path target;
  std::optional<std::string> text;
  bool unchanged = false;  // the file on disk already is the merged result
  // The work tree copy the text came from: a file the write creates takes
  // its permission bits, a file replaced keeps its own but becomes
  // executable, or stops being so, as that copy did.
  std::optional<std::filesystem::path> mode_from = std::nullopt;
  // For a deletion, the symbolic link a side put in the file's place (no
  // seal records links, so its seal says deleted): the same link takes the
  // path.
  std::optional<CarriedLink> link = std::nullopt;
  // A directory stands at the path, holding only what the plan removes.
  bool replaces_directory = false;
  // The content's id of the file there, none when no file is.
  std::optional<std::string> before = std::nullopt;
};

// Of one path's copies in the sides' work trees (`trees`; each side's seal
// deleted the file), the symbolic link they hold there, when every link
// among them leads to the same place; two that lead to different places,
// or a link beside a side that deleted the file outright, are a conflict
// no seal can show, and are refused.
Result<std::optional<CarriedLink>> agreeing_link(const std::string& path,
                                                 const std::vector<std::filesystem::path>& trees);

// Whether both are files of which one is executable (by its owner, as git
// reads it) and the other not: a work tree copy that changed that against
// the file an apply replaces.
bool executable_bits_differ(const std::filesystem::path& file, const std::filesystem::path& copy);

// A merged tree cannot hold a path both as a file and as a directory: the
// first directory of `path` that `files` (a set of paths, or a map keyed by
// them) holds as a file, if any.
template <class Files>
std::optional<std::string> file_above(std::string_view path, const Files& files) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    std::string dir(path.substr(0, slash));
    if (files.contains(dir)) return dir;
  }
  return std::nullopt;
}
// The first path `files` holds below `path` as a directory, if any.
template <class Files>
std::optional<std::string> file_below(const std::string& path, const Files& files) {
  const std::string dir = path + "/";
  auto below = files.lower_bound(dir);
  if (below == files.end()) return std::nullopt;
  const std::string& found = [&]() -> const std::string& {
    if constexpr (requires { below->first; }) {
      return below->first;
    } else {
      return *below;
    }
  }();
  if (!found.starts_with(dir)) return std::nullopt;
  return found;
}

// Plans the write of `paths`, each to its text in `merged` (a path missing
// there is a deletion). Refuses, before anything is written: a path that
// may not be written (validate_tree_path; PathTraversal also for a
// symbolic link among its parents), a file or other non-directory standing
// where a parent directory is needed (unless the plan removes that file), a
// path the merge holds both as a file and as the directory of another, a
// directory where a file is to be written that holds anything the plan does
// not remove, another target that is not a regular file,
// and a file whose content is neither its entry in `index` (the last
// recorded content) nor the merged text, or that was deleted since it was
// recorded. A file holding the bytes `settled` names for its path (the
// object id of what `zorv resolve` wrote there) may be replaced too.
// Refusals are Other "<operation> refused: …" naming the path.
Result<std::vector<PlannedWrite>> plan_writes(
    const Repository& repo, const std::set<std::string>& paths, const FileVersions& merged,
    const Index& index, std::string_view operation,
    const std::map<std::string, std::string>* settled = nullptr);

// The paths of a plan whose files it changes on disk, in plan order.
std::vector<std::string> changed_by(const std::vector<PlannedWrite>& plan);

// Carries out a plan: stores the contents (one durability barrier for all),
// updates `index` (entries set or removed; not saved), names the apply
// (`intent`: its operation and tail; the files and the tree are filled in
// here) before the first file changes, writes each changed file atomically
// and removes deleted ones, then syncs each written directory once. The
// caller holds zorv.lock, records the merge (a seal, or the index) and then
// calls finish_apply.
Result<void> write_planned(const Repository& repo, const std::vector<PlannedWrite>& plan,
                           Index& index, ApplyIntent intent);

// The index a plan leaves, from `index`: what write_planned makes of it.
Index planned_index(Index index, const std::vector<PlannedWrite>& plan);

// Seals an applied merge on the workspace HEAD as the project's own agent
// and saves `index` with it: without this seal the merged work would be in
// the work tree and index only, where a seal finds nothing new to record,
// and the history and a bridge export would never see it. Returns the new
// seal's id, or HEAD's when HEAD's tree already is `index` (nothing without
// a HEAD). The caller holds zorv.lock.
Result<std::optional<std::string>> seal_applied_merge(const Repository& repo, const Index& index,
                                                      std::string summary);

}  // namespace zorv
