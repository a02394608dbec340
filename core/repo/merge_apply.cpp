#include "core/repo/merge_apply.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/tree_write.hpp"
#include "core/store/keystore.hpp"

namespace zorv {

Result<std::vector<PlannedWrite>> plan_writes(const Repository& repo,
                                              const std::set<std::string>& paths,
                                              const FileVersions& merged_files, const Index& index,
                                              std::string_view operation,
                                              const std::map<std::string, std::string>* settled) {
  const auto apply_refused = [&](std::string_view why) {
    return ZorvError::other(fmt::format("{} refused: {}", operation, why));
  };
  std::vector<PlannedWrite> plan;
  for (const std::string& path : paths) {
    ZORV_TRY(std::filesystem::path target, repo.validate_tree_path(path));
    // Nothing may lead out of the work tree, and nothing untracked may be
    // in the way of a directory the write needs.
    const std::filesystem::path relative(path);
    std::filesystem::path parent = repo.work_tree();
    for (auto it = relative.begin(); it != relative.end() && std::next(it) != relative.end();
         ++it) {
      parent /= *it;
      auto st = lstat_of(parent);
      if (!st) break;
      if (S_ISLNK(st->st_mode)) return fail(ErrorKind::PathTraversal, path);
      if (!S_ISDIR(st->st_mode)) {
        return fail(apply_refused(
            fmt::format("'{}' is in the way of '{}'",
                        std::filesystem::relative(parent, repo.work_tree()).string(), path)));
      }
    }
    PlannedWrite w{.path = path, .target = target, .text = std::nullopt};
    auto merged = merged_files.find(path);
    if (merged != merged_files.end()) w.text = merged->second;

    auto recorded = index.entries.find(path);
    auto st = lstat_of(target);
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

Result<void> write_planned(const Repository& repo, const std::vector<PlannedWrite>& plan,
                           Index& index) {
  // Contents first, so the index never names an object that is missing;
  // one durability barrier serves every object.
  std::vector<std::string_view> contents;
  for (const PlannedWrite& w : plan) {
    if (w.text) contents.emplace_back(*w.text);
  }
  ZORV_TRY(std::vector<std::string> ids, repo.objects().store_batch(contents));
  std::size_t next_id = 0;
  for (const PlannedWrite& w : plan) {
    if (!w.text) {
      index.remove(w.path);
      continue;
    }
    index.upsert(w.path, std::move(ids[next_id++]), w.text->size());
  }
  // What a write of these files cut short left beside them (a process
  // killed between writing a temporary file and putting it in place) goes
  // first, each directory listed once.
  std::map<std::filesystem::path, std::set<std::string>> targets_by_dir;
  for (const PlannedWrite& w : plan) {
    targets_by_dir[w.target.parent_path()].insert(w.target.filename().string());
  }
  for (const auto& [dir, names] : targets_by_dir) remove_stale_temp_files(dir, names);
  std::set<std::filesystem::path> unsynced_dirs;
  for (const PlannedWrite& w : plan) {
    if (w.unchanged) continue;
    if (w.text) {
      ZORV_TRY_VOID(create_dirs(w.target.parent_path()));
      // The merged file replaces the one there as an edit would: an
      // executable script stays executable, a private file private.
      std::optional<struct stat> was = lstat_of(w.target);
      if (!was && w.mode_from) {
        if (std::optional<struct stat> from = lstat_of(*w.mode_from); from && S_ISREG(from->st_mode)) {
          was = from;
          was->st_uid = ::geteuid();
          was->st_gid = ::getegid();
          was->st_mode &= ~static_cast<mode_t>(07000);
        }
      }
      const struct stat* keep = was && S_ISREG(was->st_mode) ? &*was : nullptr;
      ZORV_TRY(PendingWrite pending, PendingWrite::prepare(w.target, *w.text, keep));
      ZORV_TRY_VOID(pending.publish(&unsynced_dirs));
    } else {
      std::error_code ec;
      std::filesystem::remove(w.target, ec);
      if (ec) return fail(ZorvError::io(ec, w.target));
    }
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
