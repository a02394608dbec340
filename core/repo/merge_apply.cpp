#include "core/repo/merge_apply.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string_view>
#include <system_error>

#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/store/ignore.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/seal_intent.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/tree_write.hpp"
#include "core/store/keystore.hpp"
#include "core/store/location.hpp"

namespace zorv {

namespace {

// A directory standing where a file is to be written may give way only
// when it holds nothing but files this plan removes (and directories).
// Returns what keeps it there, relative to the work tree; none when nothing does.
std::optional<std::string> kept_below(const std::filesystem::path& work_tree, const std::filesystem::path& dir,
                                      const std::set<std::string>& removed) {
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(dir, ec), end;
  if (ec) return std::filesystem::relative(dir, work_tree).generic_string();
  for (; it != end; it.increment(ec)) {
    if (ec) return std::filesystem::relative(dir, work_tree).generic_string();
    const std::string rel = std::filesystem::relative(it->path(), work_tree).generic_string();
    const auto type = it->symlink_status(ec).type();
    if (type == std::filesystem::file_type::directory) continue;
    if (type != std::filesystem::file_type::regular || !removed.contains(rel)) return rel;
  }
  return std::nullopt;
}

// Removes the directories from `dir` up to (not including) the work tree
// that are left empty; the first one that is not stops it.
void prune_empty_dirs(const std::filesystem::path& work_tree, std::filesystem::path dir) {
  while (dir != work_tree && dir.native().starts_with(work_tree.native())) {
    if (::rmdir(dir.c_str()) != 0) return;
    dir = dir.parent_path();
  }
}

// Removes a directory holding nothing but empty directories; anything else
// found there fails the removal, so nothing that appeared since the plan
// is lost.
Result<void> remove_empty_tree(const std::filesystem::path& dir) {
  if (!lstat_of(dir)) return {};  // already pruned with what it held
  std::error_code ec;
  std::vector<std::filesystem::path> dirs{dir};
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() == std::filesystem::file_type::directory) dirs.push_back(it->path());
  }
  if (ec) return fail(ZorvError::io(ec, dir));
  // Deepest first: a directory comes after every directory above it.
  for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) {
    if (::rmdir(d->c_str()) != 0) return fail(ZorvError::io(std::error_code(errno, std::generic_category()), *d));
  }
  return {};
}

}  // namespace

bool executable_bits_differ(const std::filesystem::path& file, const std::filesystem::path& copy) {
  const std::optional<struct stat> a = lstat_of(file);
  const std::optional<struct stat> b = lstat_of(copy);
  return a && b && S_ISREG(a->st_mode) && S_ISREG(b->st_mode) &&
         ((a->st_mode ^ b->st_mode) & S_IXUSR) != 0;
}

Result<std::vector<PlannedWrite>> plan_writes(const Repository& repo,
                                              const std::set<std::string>& paths,
                                              const FileVersions& merged_files, const Index& index,
                                              std::string_view operation,
                                              const std::map<std::string, std::string>* settled) {
  const auto apply_refused = [&](std::string_view why) {
    return ZorvError::other(fmt::format("{} refused: {}", operation, why));
  };
  // A file given way to a directory of its name (or the reverse) is
  // removed before anything is written, so only what the plan removes may
  // stand in the way of a write.
  std::set<std::string> removed;
  for (const std::string& path : paths) {
    if (!merged_files.contains(path)) removed.insert(path);
  }
  std::vector<PlannedWrite> plan;
  for (const std::string& path : paths) {
    ZORV_TRY(std::filesystem::path target, repo.validate_tree_path(path));
    PlannedWrite w{.path = path, .target = target, .text = std::nullopt};
    auto merged = merged_files.find(path);
    if (merged != merged_files.end()) w.text = merged->second;
    if (w.text) {
      if (auto dir = file_above(path, merged_files)) {
        return fail(apply_refused(fmt::format(
            "the merge holds '{}' both as a file and as the directory of '{}' — rename or remove one "
            "of them where it was made, seal, and run the convergence again",
            *dir, path)));
      }
    }
    // Nothing may lead out of the work tree, and nothing untracked may be
    // in the way of a directory the write needs.
    const std::filesystem::path relative(path);
    std::filesystem::path parent = repo.work_tree();
    std::string parent_path;
    for (auto it = relative.begin(); it != relative.end() && std::next(it) != relative.end();
         ++it) {
      parent /= *it;
      parent_path += (parent_path.empty() ? "" : "/") + it->string();
      auto st = lstat_of(parent);
      if (!st) break;
      if (S_ISLNK(st->st_mode)) return fail(ErrorKind::PathTraversal, path);
      if (S_ISDIR(st->st_mode)) continue;
      if (!w.text && S_ISREG(st->st_mode)) break;  // nothing of this path is left on disk to remove
      if (S_ISREG(st->st_mode) && removed.contains(parent_path)) break;
      return fail(apply_refused(fmt::format(
          "'{}' is in the way of '{}' — move it away or seal its removal, then run the convergence again",
          parent_path, path)));
    }

    auto recorded = index.entries.find(path);
    auto st = lstat_of(target);
    if (st && S_ISDIR(st->st_mode) && w.text) {
      if (auto kept = kept_below(repo.work_tree(), target, removed)) {
        return fail(apply_refused(fmt::format(
            "'{}' is a directory that still holds '{}' — move that away or seal its removal, then "
            "run the convergence again",
            path, *kept)));
      }
      w.replaces_directory = true;
      plan.push_back(std::move(w));
      continue;
    }
    if (!st) {
      // Gone from disk: fine when nothing was recorded or nothing is wanted.
      if (recorded != index.entries.end() && w.text) {
        return fail(apply_refused(fmt::format(
            "'{}' was deleted after it was last sealed — seal or restore it first", path)));
      }
      w.unchanged = !w.text;
      plan.push_back(std::move(w));
      continue;
    }
    if (!S_ISREG(st->st_mode)) {
      return fail(apply_refused(fmt::format("'{}' is not a regular file", path)));
    }
    ZORV_TRY(std::string disk, read_file(target));
    const auto settled_here = [&](const std::string& hash) {
      if (!settled) return false;
      auto it = settled->find(path);
      return it != settled->end() && it->second == hash;
    };
    if (w.text && disk == *w.text) {
      w.unchanged = true;
    } else if (const std::string hash = hash_bytes(disk);
               (recorded == index.entries.end() || hash != recorded->second.hash) &&
               !settled_here(hash)) {
      return fail(apply_refused(
          fmt::format("'{}' has changes that are not sealed — seal or restore it first", path)));
    } else {
      w.before = hash;
    }
    plan.push_back(std::move(w));
  }
  return plan;
}

std::vector<std::string> changed_by(const std::vector<PlannedWrite>& plan) {
  std::vector<std::string> paths;
  for (const PlannedWrite& w : plan) {
    if (!w.unchanged) paths.push_back(w.path);
  }
  return paths;
}

Index planned_index(Index index, const std::vector<PlannedWrite>& plan) {
  for (const PlannedWrite& w : plan) {
    if (w.text) {
      index.upsert(w.path, hash_bytes(*w.text), w.text->size());
    } else {
      index.remove(w.path);
    }
  }
  return index;
}

Result<std::optional<CarriedLink>> agreeing_link(const std::string& path,
                                                 const std::vector<std::filesystem::path>& trees) {
  std::optional<CarriedLink> first;
  std::optional<std::filesystem::path> gone;  // a side that deleted the file outright
  for (const std::filesystem::path& tree : trees) {
    const std::filesystem::path copy = tree / path;
    const std::optional<struct stat> st = lstat_of(copy);
    if (!st) {
      if (!gone) gone = tree;
      continue;
    }
    if (!S_ISLNK(st->st_mode)) continue;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(copy, ec);
    if (ec) return fail(ZorvError::io(ec, copy));
    if (!first) {
      first = CarriedLink{.target = std::move(target), .tree = tree};
    } else if (target != first->target) {
      return fail(ZorvError::other(fmt::format(
          "'{}' became a symbolic link to '{}' in {} and to '{}' in {}, which no seal records; nothing "
          "was applied — make them lead to one place, or put a file there and seal it",
          path, first->target.string(), first->tree.string(), target.string(), tree.string())));
    }
  }
  // One side took the file away, another put a link in its place: both
  // seals say deleted, but which stands is for a person.
  if (first && gone) {
    return fail(ZorvError::other(fmt::format(
        "'{}' was deleted in {} and became a symbolic link to '{}' in {}, which no seal records; nothing "
        "was applied — remove the link, or put a file in its place and seal it",
        path, gone->string(), first->target.string(), first->tree.string())));
  }
  return first;
}

namespace {

// Why a carried link may not be made, none when it may: it must lead to a
// path of the project's files, named so that no other link bends the way
// there. `..` may only lead (what follows is read downward from where the
// link stands), nothing on the way may be a name no tree tracks (.git, a
// state directory) or the walk of the work tree leaves out, no step may be
// a link in the work tree or one the plan makes, whose own target would
// decide where this one leads, nor another agent's workspace, whose files
// are not the project's until they are converged.
std::optional<std::string> link_doubt(const std::filesystem::path& work_tree, const IgnoreRules& rules,
                                      const PlannedWrite& w, const std::set<std::string>& planned_links) {
  const std::filesystem::path& target = w.link->target;
  if (target.empty() || target.is_absolute()) return "leads out of the project's files";
  bool leading = true;
  for (const auto& part : target) {
    const std::string name = part.string();
    if (name == "..") {
      if (!leading) return "climbs back up after going down, which another link could bend";
      continue;
    }
    leading = false;
    if (rules.is_ignored_name(name)) return "leads into '" + name + "', which holds no project files";
  }
  const std::filesystem::path reached = (std::filesystem::path(w.path).parent_path() / target).lexically_normal();
  if (reached.empty() || reached == "." || reached.begin()->string() == "..") {
    return "leads out of the project's files";
  }
  std::filesystem::path step;
  for (const auto& part : reached) {
    step /= part;
    const std::optional<struct stat> st = lstat_of(work_tree / step);
    if ((st && S_ISLNK(st->st_mode)) || planned_links.contains(step.generic_string())) {
      return "goes through '" + step.generic_string() + "', which is a symbolic link";
    }
    if (st && S_ISDIR(st->st_mode) && path_exists(work_tree / step / std::string(kWorkspacePointerFile)) &&
        locate(work_tree / step).followed()) {
      return "leads into '" + step.generic_string() + "', another workspace";
    }
  }
  return std::nullopt;
}

// The carried links of a plan, checked before anything is written.
Result<void> check_links(const std::filesystem::path& work_tree, const std::vector<PlannedWrite>& plan) {
  std::set<std::string> planned;
  for (const PlannedWrite& w : plan) {
    if (!w.unchanged && w.link) planned.insert(w.path);
  }
  if (planned.empty()) return {};
  const IgnoreRules rules = IgnoreRules::load(work_tree);
  for (const PlannedWrite& w : plan) {
    if (w.unchanged || !w.link) continue;
    if (auto doubt = link_doubt(work_tree, rules, w, planned)) {
      return fail(ZorvError::other(fmt::format(
          "'{}' became a symbolic link to '{}' in {}, which {}; nothing was applied — replace it by a link "
          "within the project, or by a file and seal that",
          w.path, w.link->target.string(), w.link->tree.string(), *doubt)));
    }
  }
  return {};
}

}  // namespace

Result<void> write_planned(const Repository& repo, const std::vector<PlannedWrite>& plan,
                           Index& index, ApplyIntent intent) {
  ZORV_TRY_VOID(check_links(repo.work_tree(), plan));
  // Contents first, so the index never names an object that is missing;
  // one durability barrier serves every object. What a changed file held
  // is kept too, so a killed apply can put it back.
  std::vector<std::string> kept;
  for (const PlannedWrite& w : plan) {
    if (w.unchanged || !w.before || path_exists(repo.objects().object_path(*w.before))) continue;
    ZORV_TRY(std::string disk, read_file(w.target));
    if (hash_bytes(disk) != *w.before) {
      return fail(ZorvError::other(fmt::format("{} refused: '{}' changed while it was applied",
                                               intent.operation, w.path)));
    }
    kept.push_back(std::move(disk));
  }
  std::vector<std::string_view> contents(kept.begin(), kept.end());
  const std::size_t first_text = contents.size();
  for (const PlannedWrite& w : plan) {
    if (w.text) contents.emplace_back(*w.text);
  }
  ZORV_TRY(std::vector<std::string> ids, repo.objects().store_batch(contents));
  std::size_t next_id = first_text;
  for (const PlannedWrite& w : plan) {
    std::optional<std::string> after;
    if (!w.text) {
      index.remove(w.path);
    } else {
      after = ids[next_id++];
      index.upsert(w.path, *after, w.text->size());
    }
    if (!w.unchanged) {
      intent.files.push_back(AppliedFile{
          .path = w.path,
          .before = w.before,
          .after = std::move(after),
          .link = w.link ? std::optional<std::string>(w.link->target.string()) : std::nullopt});
    }
  }
  ZORV_TRY_VOID(begin_apply(repo, std::move(intent), index));
  // What a write of these files cut short left beside them (a process
  // killed between writing a temporary file and putting it in place) goes
  // first, each directory listed once.
  std::map<std::filesystem::path, std::set<std::string>> targets_by_dir;
  for (const PlannedWrite& w : plan) {
    targets_by_dir[w.target.parent_path()].insert(w.target.filename().string());
  }
  for (const auto& [dir, names] : targets_by_dir) remove_stale_temp_files(dir, names);
  // Removals first: a file may give way to a directory of its name, and a
  // directory emptied by them to a file.
  std::set<std::filesystem::path> unsynced_dirs;
  for (const PlannedWrite& w : plan) {
    if (w.unchanged || w.text) continue;
    std::error_code ec;
    std::filesystem::remove(w.target, ec);
    if (ec) return fail(ZorvError::io(ec, w.target));
    if (w.link) {
      std::filesystem::create_symlink(w.link->target, w.target, ec);
      if (ec) return fail(ZorvError::io(ec, w.target));
    } else {
      prune_empty_dirs(repo.work_tree(), w.target.parent_path());
    }
    kill_point("apply-file");
  }
  for (const PlannedWrite& w : plan) {
    if (w.unchanged || !w.text) continue;
    if (w.replaces_directory) ZORV_TRY_VOID(remove_empty_tree(w.target));
    ZORV_TRY_VOID(create_dirs(w.target.parent_path()));
    // The merged file replaces the one there as an edit would: an
    // executable script stays executable, a private file private.
    std::optional<struct stat> was = lstat_of(w.target);
    if (w.mode_from) {
      if (std::optional<struct stat> from = lstat_of(*w.mode_from); from && S_ISREG(from->st_mode)) {
        if (!was) {
          was = from;
          was->st_uid = ::geteuid();
          was->st_gid = ::getegid();
          was->st_mode &= ~static_cast<mode_t>(07000);
        } else if (S_ISREG(was->st_mode) && executable_bits_differ(w.target, *w.mode_from)) {
          // The copy was made executable as this file was, so a copy that
          // differs is that side's change (a script made executable beside
          // its edit): executable where it may be read, as git makes it.
          if (from->st_mode & S_IXUSR) {
            was->st_mode |= (was->st_mode & 0444) >> 2;
          } else {
            was->st_mode &= ~static_cast<mode_t>(0111);
          }
        }
      }
    }
    const struct stat* keep = was && S_ISREG(was->st_mode) ? &*was : nullptr;
    ZORV_TRY(PendingWrite pending, PendingWrite::prepare(w.target, *w.text, keep));
    ZORV_TRY_VOID(pending.publish(&unsynced_dirs));
    kill_point("apply-file");
  }
  for (const std::filesystem::path& dir : unsynced_dirs) ZORV_TRY_VOID(sync_directory(dir));
  return {};
}

Result<std::optional<std::string>> seal_applied_merge(const Repository& repo, const Index& index,
                                                      std::string summary) {
  ZORV_TRY(std::optional<std::string> parent, repo.read_head());
  Index before;
  if (parent) {
    ZORV_TRY(Seal head, repo.load_seal(*parent));
    ZORV_TRY(before, load_tree_index(repo, head.tree));
  }
  std::vector<FileChange> changes = tree_changes(before, index);
  if (changes.empty()) {
    ZORV_TRY_VOID(index.save(repo.index_file()));
    return parent;
  }
  ZORV_TRY(std::string tree, repo.objects().store(tree_json(index)));
  ZORV_TRY(const Seal merged,
           write_seal(repo,
                      SealDraft{.parent = std::move(parent),
                                .tree = std::move(tree),
                                .agent = AgentIdentity{.id = std::string(kProjectKeyAgent),
                                                       .agent_type = AgentType::Agent},
                                .status = TaskStatus::Complete,
                                .changes = std::move(changes),
                                .summary = std::move(summary)},
                      index.prepare_save(repo.index_file())));
  return std::optional<std::string>(merged.id);
}

}  // namespace zorv
