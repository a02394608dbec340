#include "core/repo/merge_apply.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string_view>
#include <system_error>

#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/seal_intent.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/tree_write.hpp"
#include "core/store/keystore.hpp"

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

namespace {

// The work tree a side's copy of `path` stands in.
std::filesystem::path work_tree_of(std::filesystem::path copy, const std::string& path) {
  for (const auto& part : std::filesystem::path(path)) {
    (void)part;
    copy = copy.parent_path();
  }
  return copy;
}

}  // namespace

Result<std::optional<std::filesystem::path>> carried_link(const PlannedWrite& w) {
  if (w.text || !w.mode_from) return std::optional<std::filesystem::path>();
  const std::optional<struct stat> from = lstat_of(*w.mode_from);
  if (!from || !S_ISLNK(from->st_mode)) return std::optional<std::filesystem::path>();
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink(*w.mode_from, ec);
  if (ec) return fail(ZorvError::io(ec, *w.mode_from));
  const std::filesystem::path reached =
      (std::filesystem::path(w.path).parent_path() / target).lexically_normal();
  const std::string first = reached.empty() ? std::string() : reached.begin()->string();
  if (target.empty() || target.is_absolute() || first == ".." || first == ".zorv") {
    return fail(ZorvError::other(fmt::format(
        "'{}' became a symbolic link to '{}' in {}, which leads out of the project's files; "
        "nothing was applied — replace it by a link within the project, or by a file and seal that",
        w.path, target.string(), work_tree_of(*w.mode_from, w.path).string())));
  }
  return std::optional<std::filesystem::path>(std::move(target));
}

Result<std::optional<std::filesystem::path>> agreeing_link(const std::string& path,
                                                           const std::vector<std::filesystem::path>& copies) {
  std::optional<std::filesystem::path> first;
  std::filesystem::path first_target;
  std::optional<std::filesystem::path> gone;  // a side that deleted the file outright
  for (const std::filesystem::path& copy : copies) {
    const std::optional<struct stat> st = lstat_of(copy);
    if (!st) {
      if (!gone) gone = copy;
      continue;
    }
    if (!S_ISLNK(st->st_mode)) continue;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(copy, ec);
    if (ec) return fail(ZorvError::io(ec, copy));
    if (!first) {
      first = copy;
      first_target = std::move(target);
    } else if (target != first_target) {
      return fail(ZorvError::other(fmt::format(
          "'{}' became a symbolic link to '{}' in {} and to '{}' in {}, which no seal records; nothing "
          "was applied — make them lead to one place, or put a file there and seal it",
          path, first_target.string(), work_tree_of(*first, path).string(), target.string(),
          work_tree_of(copy, path).string())));
    }
  }
  // One side took the file away, another put a link in its place: both
  // seals say deleted, but which stands is for a person.
  if (first && gone) {
    return fail(ZorvError::other(fmt::format(
        "'{}' was deleted in {} and became a symbolic link to '{}' in {}, which no seal records; nothing "
        "was applied — remove the link, or put a file in its place and seal it",
        path, work_tree_of(*gone, path).string(), first_target.string(), work_tree_of(*first, path).string())));
  }
  return first;
}

Result<void> write_planned(const Repository& repo, const std::vector<PlannedWrite>& plan,
                           Index& index, ApplyIntent intent) {
  // The links deletions carry are checked before anything is written.
  std::map<std::string, std::filesystem::path> links;
  for (const PlannedWrite& w : plan) {
    if (w.unchanged) continue;
    ZORV_TRY(std::optional<std::filesystem::path> link, carried_link(w));
    if (link) links.emplace(w.path, std::move(*link));
  }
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
      intent.files.push_back(AppliedFile{.path = w.path, .before = w.before, .after = std::move(after)});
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
    if (auto link = links.find(w.path); link != links.end()) {
      std::filesystem::create_symlink(link->second, w.target, ec);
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
