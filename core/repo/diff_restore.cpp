// Working-tree and seal diffs, and restore of a seal's tree.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/records/diff.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/write_batch.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/lock.hpp"
#include "core/foundation/parallel.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/tree_write.hpp"
#include "core/store/stat_cache.hpp"
#include "core/records/state.hpp"
#include "core/repo/restored_away.hpp"
#include "core/repo/seal_intent.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

constexpr std::size_t kBinaryProbeBytes = 8192;
constexpr std::size_t kShortIdLength = 12;
constexpr auto kRepoLockTimeout = std::chrono::seconds(5);
// Temporary files of restore live in the state directory, so they can never
// collide with a working-tree path and a leftover from an interrupted run is
// never part of the working tree. A work tree on another file system gets
// its temporaries beside their targets instead, since rename cannot cross.
constexpr std::string_view kRestoreTempDir = "restore-tmp";

bool looks_binary(std::string_view bytes) {
  return bytes.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos;
}

std::string short_id(std::string_view id) {
  return std::string(id.substr(0, std::min(id.size(), kShortIdLength)));
}

DiffOutput make_output(std::string description, std::vector<FileDiff> files) {
  DiffOutput out;
  out.description = std::move(description);
  out.files_changed = files.size();
  for (const FileDiff& f : files) {
    out.total_additions += f.additions;
    out.total_deletions += f.deletions;
  }
  out.files = std::move(files);
  return out;
}

// Where restore puts a file's content before renaming it into place; the
// files are written from several threads at once.
struct TempPlace {
  fs::path dir;                              // the state directory's restore-tmp
  std::atomic<std::uint64_t> sequence{0};    // names the next temporary there
  std::atomic<bool> beside{false};           // set once a rename from `dir` crossed file systems
};

// Writes `bytes` to a temporary file for `target`, in the state
// directory's restore-tmp or, once renames from there cross file systems,
// beside the target; an existing regular file's permission bits are kept.
// The file is not synced here: the data of all of a restore's files is
// made durable at once before any is renamed into place.
Result<fs::path> stage_file(TempPlace& temps, const fs::path& target, std::string_view bytes,
                            std::optional<mode_t> keep_mode) {
  fs::path temp;
  int fd = -1;
  if (temps.beside.load()) {
    ZORV_TRY(TempFile file, create_temp_file(target));
    temp = std::move(file.path);
    fd = file.fd;
  } else {
    temp = temps.dir / fmt::format("{}-{}", ::getpid(), temps.sequence.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return fail(ZorvError::io_errno(errno, temp));
  }
  bool ok = (!keep_mode || ::fchmod(fd, *keep_mode) == 0) && fd_write_all(fd, bytes) &&
            (kSyncsFileSystems || fd_full_sync(fd));
  const int err = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(ZorvError::io_errno(err, target));
  }
  return temp;
}

// Removes what find_obstructions found in the way, files first and then
// their directories, children before parents; a directory that gained an
// entry meanwhile stops the restore. The removed files go to `deleted`.
Result<void> remove_obstructions(const fs::path& tree, const std::vector<Obstruction>& found,
                                 std::vector<std::string>& deleted) {
  for (const Obstruction& obstruction : found) {
    for (const std::string& file : obstruction.files) {
      const fs::path place = tree / file;
      if (::unlink(place.c_str()) != 0 && errno != ENOENT) {
        return fail(ZorvError::io_errno(errno, place));
      }
      deleted.push_back(file);
    }
    if (!obstruction.is_directory) continue;
    std::vector<std::string> dirs(obstruction.subdirs.rbegin(), obstruction.subdirs.rend());
    dirs.push_back(obstruction.path);
    for (const std::string& dir : dirs) {
      const fs::path place = tree / dir;
      if (::rmdir(place.c_str()) != 0 && errno != ENOENT) {
        return fail(ZorvError::io_errno(errno, place));
      }
    }
  }
  return {};
}

// The directory that must be writable for `place` to be created, replaced
// or removed: its parent, or, where directories are still to be made, the
// nearest one that exists (a file in the way counts as missing, since it
// is removed first). Never above `tree`.
fs::path writable_dir_for(const fs::path& tree, const fs::path& place) {
  fs::path dir = place.parent_path();
  while (dir != tree && dir.has_relative_path()) {
    const auto st = lstat_of(dir);
    if (st && S_ISDIR(st->st_mode)) break;
    dir = dir.parent_path();
  }
  return dir;
}

// Refuses, before anything is written, a restore that would fail part way
// on a directory it may not write in (a read-only directory, a read-only
// file system): every directory in `dirs` must allow creating and removing
// entries. `key` names a path that needs each directory.
Result<void> check_writable(const fs::path& tree, const std::map<fs::path, std::string>& dirs) {
  for (const auto& [dir, key] : dirs) {
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) continue;
    const int err = errno;
    if (err == ENOENT) continue;  // made by the restore itself
    const fs::path shown = dir == tree ? fs::path(".") : dir.lexically_relative(tree);
    return fail(ZorvError::io_message(
        fmt::format("cannot write '{}': directory '{}' is not writable ({}); no file was changed", key,
                    shown.string(), std::strerror(err))));
  }
  return {};
}

// Removes empty directories from `dir` upwards while they lie strictly
// below `root` (compared component by component); never `root` itself.
void prune_empty_dirs(const fs::path& root, fs::path dir) {
  const auto strictly_below = [&](const fs::path& p) {
    const fs::path rel = p.lexically_relative(root);
    if (rel.empty()) return false;
    for (const fs::path& component : rel) {
      if (component.empty() || component == ".") continue;
      return component != "..";
    }
    return false;
  };
  while (strictly_below(dir)) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec || it != fs::directory_iterator()) return;
    if (!fs::remove(dir, ec) || ec) return;
    dir = dir.parent_path();
  }
}

}  // namespace

Result<Index> load_tree_index(const Repository& repo, std::string_view tree) {
  ZORV_TRY(std::string bytes, repo.objects().retrieve(tree));
  auto index = parse_tree(bytes);
  if (!index) {
    if (index.error().is(ErrorKind::Json)) return fail(std::move(index).error());
    return fail(ZorvError::json(index.error().message()));
  }
  return std::move(*index);
}

FileDiff compute_file_diff(std::string_view path, ChangeType change_type,
                           std::string_view old_bytes, std::string_view new_bytes) {
  FileDiff diff;
  diff.path = std::string(path);
  diff.change_type = change_type;
  if (looks_binary(old_bytes) || looks_binary(new_bytes)) {
    diff.is_binary = true;
    return diff;
  }
  diff.hunks = compute_line_diff(text::utf8_lossy(old_bytes), text::utf8_lossy(new_bytes),
                                 kDefaultContextLines);
  for (const DiffHunk& hunk : diff.hunks) {
    for (const DiffLine& line : hunk.lines) {
      if (line.op == LineOp::Add) ++diff.additions;
      if (line.op == LineOp::Remove) ++diff.deletions;
    }
  }
  return diff;
}

namespace {

// The file diffs leading from `old_index` to `new_index`, ascending by
// path; contents are retrieved only where the hashes differ.
Result<std::vector<FileDiff>> diff_indices(const Repository& repo, const Index& old_index,
                                           const Index& new_index) {
  std::set<std::string> paths;
  for (const auto& [path, entry] : old_index.entries) paths.insert(path);
  for (const auto& [path, entry] : new_index.entries) paths.insert(path);

  std::vector<FileDiff> files;
  for (const std::string& path : paths) {
    const auto old_it = old_index.entries.find(path);
    const auto new_it = new_index.entries.find(path);
    const bool in_old = old_it != old_index.entries.end();
    const bool in_new = new_it != new_index.entries.end();
    if (in_old && in_new) {
      if (old_it->second.hash == new_it->second.hash) continue;
      ZORV_TRY(std::string old_bytes, repo.objects().retrieve(old_it->second.hash));
      ZORV_TRY(std::string new_bytes, repo.objects().retrieve(new_it->second.hash));
      files.push_back(compute_file_diff(path, ChangeType::Modified, old_bytes, new_bytes));
    } else if (in_old) {
      ZORV_TRY(std::string old_bytes, repo.objects().retrieve(old_it->second.hash));
      files.push_back(compute_file_diff(path, ChangeType::Deleted, old_bytes, ""));
    } else {
      ZORV_TRY(std::string new_bytes, repo.objects().retrieve(new_it->second.hash));
      files.push_back(compute_file_diff(path, ChangeType::Added, "", new_bytes));
    }
  }
  return files;
}

// The workspace's HEAD and its tree; neither without a HEAD.
struct HeadTree {
  std::optional<std::string> head;
  std::optional<Index> tree;
};

Result<HeadTree> load_head_tree(const Repository& repo) {
  HeadTree out;
  ZORV_TRY(out.head, repo.read_head());
  if (out.head) {
    ZORV_TRY(Seal seal, repo.load_seal(*out.head));
    ZORV_TRY(Index tree, load_tree_index(repo, seal.tree));
    out.tree = std::move(tree);
  }
  return out;
}

// The working tree's changes `state` (found against `index`) as diffs
// against HEAD.
Result<DiffOutput> diff_changes(const Repository& repo, const WorkingState& state,
                                const Index& index, const HeadTree& at_head) {
  const std::optional<std::string>& head = at_head.head;
  const std::optional<Index>& head_tree = at_head.tree;
  const auto entry_in = [](const std::optional<Index>& idx,
                           const std::string& path) -> const IndexEntry* {
    if (!idx) return nullptr;
    const auto it = idx->entries.find(path);
    return it == idx->entries.end() ? nullptr : &it->second;
  };
  const auto read_working = [&](const std::string& path) -> Result<std::string> {
    ZORV_TRY(fs::path place, repo.validate_path(path));
    auto bytes = read_file(place);
    if (!bytes) {
      if (bytes.error().is(ErrorKind::Io)) return fail(std::move(bytes).error());
      return fail(ZorvError::io_message(bytes.error().message()));
    }
    return std::move(*bytes);
  };

  std::vector<FileDiff> files;
  for (const FileState& change : state.changes) {
    std::string old_bytes;
    std::string new_bytes;
    ChangeType type = ChangeType::Modified;
    switch (change.status) {
      case FileStatus::New: {
        type = ChangeType::Added;
        ZORV_TRY(new_bytes, read_working(change.path));
        break;
      }
      case FileStatus::Modified: {
        type = ChangeType::Modified;
        const IndexEntry* old_entry = entry_in(head_tree, change.path);
        if (!old_entry) {
          const auto it = index.entries.find(change.path);
          if (it != index.entries.end()) old_entry = &it->second;
        }
        if (old_entry) {
          ZORV_TRY(old_bytes, repo.objects().retrieve(old_entry->hash));
        }
        ZORV_TRY(new_bytes, read_working(change.path));
        break;
      }
      case FileStatus::Deleted: {
        type = ChangeType::Deleted;
        if (const IndexEntry* old_entry = entry_in(head_tree, change.path)) {
          ZORV_TRY(old_bytes, repo.objects().retrieve(old_entry->hash));
        }
        break;
      }
    }
    files.push_back(compute_file_diff(change.path, type, old_bytes, new_bytes));
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const FileDiff& a, const FileDiff& b) { return a.path < b.path; });
  return make_output(head ? "working tree vs HEAD" : "working tree vs empty", std::move(files));
}

}  // namespace

Result<DiffOutput> diff(const Repository& repo) {
  // The scan reads the index file itself, so the stat cache it leaves
  // carries the same index mark as a state scan's and neither rewrites it.
  Index index;
  ZORV_TRY(const WorkingState state, repo.state_loading(&index));
  ZORV_TRY(HeadTree at_head, load_head_tree(repo));
  return diff_changes(repo, state, index, at_head);
}

Result<DiffOutput> diff_working(const Repository& repo, const WorkingState& state,
                                const Index& index) {
  ZORV_TRY(HeadTree at_head, load_head_tree(repo));
  return diff_changes(repo, state, index, at_head);
}

Result<DiffOutput> diff_seal(const Repository& repo, std::string_view seal_id) {
  ZORV_TRY(Seal seal, repo.load_seal(seal_id));
  ZORV_TRY(Index new_tree, load_tree_index(repo, seal.tree));
  Index old_tree;
  if (seal.parent) {
    ZORV_TRY(Seal parent, repo.load_seal(*seal.parent));
    ZORV_TRY(old_tree, load_tree_index(repo, parent.tree));
  }
  ZORV_TRY(std::vector<FileDiff> files, diff_indices(repo, old_tree, new_tree));
  const std::string description = seal.parent
                                      ? fmt::format("seal {} vs parent", short_id(seal_id))
                                      : fmt::format("seal {} vs empty", short_id(seal_id));
  return make_output(description, std::move(files));
}

Result<DiffOutput> diff_seals(const Repository& repo, std::string_view from_seal_id,
                              std::string_view to_seal_id) {
  ZORV_TRY(Seal from, repo.load_seal(from_seal_id));
  ZORV_TRY(Seal to, repo.load_seal(to_seal_id));
  ZORV_TRY(Index from_tree, load_tree_index(repo, from.tree));
  ZORV_TRY(Index to_tree, load_tree_index(repo, to.tree));
  ZORV_TRY(std::vector<FileDiff> files, diff_indices(repo, from_tree, to_tree));
  return make_output(
      fmt::format("seal {}..{}", short_id(from_seal_id), short_id(to_seal_id)), std::move(files));
}

namespace {

// The seals whose changed paths a filter keeps: those of one spec, or by
// one agent and, with `completed`, of complete specs (unless widened to
// every seal). The file rule takes no seal.
struct SealSelector {
  bool by_file = false;
  std::optional<std::string> spec_id;
  std::optional<std::string> agent;
  std::optional<std::set<std::string>> complete_ids;

  bool admits(const Seal& s) const {
    if (by_file) return false;
    if (spec_id) return s.spec_id == *spec_id;
    if (agent && s.agent.id != *agent) return false;
    return !complete_ids || (s.spec_id && complete_ids->contains(*s.spec_id));
  }
};

Result<SealSelector> seal_selector(const Repository& repo, const DiffFilter& filter) {
  SealSelector out;
  if (filter.file) {
    out.by_file = true;
  } else if (filter.spec) {
    ZORV_TRY(Spec spec, resolve_spec(repo, *filter.spec));
    out.spec_id = spec.id;
  } else {
    out.agent = filter.agent;
    if (filter.completed && !filter.include_all) {
      ZORV_TRY(std::vector<Spec> specs, list_specs(repo));
      out.complete_ids.emplace();
      for (const Spec& s : specs) {
        if (s.status == SpecStatus::Complete) out.complete_ids->insert(s.id);
      }
    }
  }
  return out;
}

// The path set of a filter over `seals`.
std::set<std::string> selected_paths(const DiffFilter& filter, const SealSelector& selector,
                                     const std::vector<const Seal*>& seals) {
  std::set<std::string> paths;
  if (filter.file) paths.insert(*filter.file);
  for (const Seal* seal : seals) {
    if (!selector.admits(*seal)) continue;
    for (const FileChange& c : seal->changes) paths.insert(c.path);
  }
  return paths;
}

std::vector<const Seal*> pointers(const std::vector<Seal>& seals) {
  std::vector<const Seal*> out;
  out.reserve(seals.size());
  for (const Seal& s : seals) out.push_back(&s);
  return out;
}

std::vector<FileDiff> kept_files(std::vector<FileDiff> files, const std::set<std::string>& paths) {
  std::erase_if(files, [&](const FileDiff& f) { return !paths.contains(f.path); });
  return files;
}

void replace_files(DiffOutput& diff, std::vector<FileDiff> files) {
  diff = make_output(std::move(diff.description), std::move(files));
}

// The work of each other workspace that the active HEAD chain lacks: the
// tree of its HEAD against the tree of the last seal it shares with the
// active HEAD chain (an empty tree when none), narrowed to the paths the
// filter takes from its own seals. `seals` holds every history (log_all).
Result<std::vector<FileDiff>> other_workspaces_work(const Repository& repo,
                                                    const std::vector<Seal>& seals,
                                                    const DiffFilter& filter,
                                                    const SealSelector& selector,
                                                    std::vector<std::string>& contributors) {
  std::unordered_map<std::string_view, const Seal*> by_id;
  for (const Seal& s : seals) by_id.emplace(s.id, &s);
  const auto find = [&](const std::string& id) -> Result<const Seal*> {
    auto it = by_id.find(id);
    if (it == by_id.end()) return fail(ErrorKind::SealNotFound, id);
    return it->second;
  };

  std::unordered_set<std::string> in_head;
  ZORV_TRY(auto head, repo.read_head());
  for (std::optional<std::string> at = head; at && in_head.insert(*at).second;) {
    ZORV_TRY(const Seal* seal, find(*at));
    at = seal->parent;
  }

  std::vector<FileDiff> files;
  ZORV_TRY(auto others, reports::other_workspace_heads(repo));
  for (const reports::WorkspaceHeads& ws : others) {
    ZORV_TRY(auto ws_head, ws.head);
    if (!ws_head || in_head.contains(*ws_head)) continue;
    std::vector<const Seal*> own;
    std::unordered_set<std::string> visited;
    std::optional<std::string> at = ws_head;
    while (at && !in_head.contains(*at) && visited.insert(*at).second) {
      ZORV_TRY(const Seal* seal, find(*at));
      own.push_back(seal);
      at = seal->parent;
    }
    const std::set<std::string> paths = selected_paths(filter, selector, own);
    if (paths.empty()) continue;
    Index base;
    if (at && in_head.contains(*at)) {
      ZORV_TRY(const Seal* fork, find(*at));
      ZORV_TRY(base, load_tree_index(repo, fork->tree));
    }
    ZORV_TRY(Index tip, load_tree_index(repo, own.front()->tree));
    ZORV_TRY(std::vector<FileDiff> work, diff_indices(repo, base, tip));
    work = kept_files(std::move(work), paths);
    if (work.empty()) continue;
    contributors.push_back(ws.name);
    std::move(work.begin(), work.end(), std::back_inserter(files));
  }
  return files;
}

}  // namespace

Result<void> filter_diff(const Repository& repo, DiffOutput& diff, const DiffFilter& filter) {
  if (!filter.active()) return {};
  ZORV_TRY(SealSelector selector, seal_selector(repo, filter));
  std::vector<Seal> seals;
  if (!filter.file) {
    ZORV_TRY(seals, log_all(repo));
  }
  replace_files(diff, kept_files(std::move(diff.files),
                                 selected_paths(filter, selector, pointers(seals))));
  return {};
}

Result<DiffOutput> filtered_working_diff(const Repository& repo, const DiffFilter& filter) {
  ZORV_TRY(DiffOutput out, diff(repo));
  if (!filter.active()) return out;
  ZORV_TRY(SealSelector selector, seal_selector(repo, filter));
  ZORV_TRY(std::vector<Seal> seals, log_all(repo));
  std::vector<FileDiff> files =
      kept_files(std::move(out.files), selected_paths(filter, selector, pointers(seals)));
  std::vector<std::string> contributors;
  ZORV_TRY(std::vector<FileDiff> work,
           other_workspaces_work(repo, seals, filter, selector, contributors));
  if (!contributors.empty()) {
    std::move(work.begin(), work.end(), std::back_inserter(files));
    std::stable_sort(files.begin(), files.end(),
                     [](const FileDiff& a, const FileDiff& b) { return a.path < b.path; });
    out.description += fmt::format(" (with the work of workspace(s): {})", fmt::join(contributors, ", "));
  }
  replace_files(out, std::move(files));
  return out;
}

namespace {

enum class Seen : unsigned char { Differs, Same, Unread };

// The target's entries in its order, where each one goes, what stood there
// when the tree was checked, and whether that is already as the target has
// it.
struct RestorePlan {
  std::vector<const IndexEntry*> entries;
  std::vector<fs::path> places;  // filled only where something is read or written
  std::vector<std::optional<struct stat>> stats;
  std::vector<Seen> seen;
};

// A file whose stat data the stat cache trusts (times older than the cache
// file, so a change in the same clock tick as the scan is not hidden) has
// the cached hash; the others are read and hashed, at once. A regular file
// found at a target path has sound parents: find_obstructions looked at
// each of them.
Result<void> plan_restore(const fs::path& tree, const StatCache& cache, const Index& target,
                          RestorePlan& plan) {
  std::vector<const IndexEntry*>& entries = plan.entries;
  std::vector<fs::path>& places = plan.places;
  std::vector<Seen>& seen = plan.seen;
  entries.reserve(target.entries.size());
  seen.reserve(target.entries.size());
  places.resize(target.entries.size());
  {
    const std::vector<StatCache::Record>& records = cache.records();
    auto record = records.begin();
    std::size_t k = 0;
    for (const auto& [path, entry] : target.entries) {
      entries.push_back(&entry);
      Seen verdict = Seen::Differs;
      const std::optional<struct stat>& st = plan.stats[k++];
      if (st && S_ISREG(st->st_mode)) {
        verdict = Seen::Unread;
        while (record != records.end() && record->path < path) ++record;
        if (record != records.end() && record->path == path) {
          const auto known = cache.trusted_hash(*record, FileStat::of(*st));
          if (known && *known == entry.hash) verdict = Seen::Same;
        }
      } else if (st && S_ISLNK(st->st_mode)) {
        // A link git holds comes in as a file of its target's path: the
        // link standing there is that entry, never to be replaced by a
        // file of its text.
        std::error_code ec;
        const fs::path to = fs::read_symlink(tree / path, ec);
        if (!ec && hash_bytes(to.native()) == entry.hash) verdict = Seen::Same;
      }
      seen.push_back(verdict);
      if (verdict != Seen::Same) places[k - 1] = tree / path;
    }
  }
  std::vector<std::size_t> unread;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] == Seen::Unread) unread.push_back(i);
  }
  std::vector<std::optional<ZorvError>> read_errors(unread.size());
  parallel_for(unread.size(), [&](std::size_t k) {
    const std::size_t i = unread[k];
    auto existing = read_regular_file(places[i]);
    if (!existing) {
      read_errors[k] = existing.error().is(ErrorKind::Io)
                           ? std::move(existing).error()
                           : ZorvError::io_message(existing.error().message());
      return;
    }
    seen[i] = hash_bytes(*existing) == entries[i]->hash ? Seen::Same : Seen::Differs;
  });
  for (std::optional<ZorvError>& error : read_errors) {
    if (error) return fail(std::move(*error));
  }
  return {};
}

// The tracked paths the target lacks, ascending.
std::vector<std::string_view> dropped_paths(const Index& current, const Index& target) {
  std::vector<std::string_view> out;
  auto in_target = target.entries.begin();
  for (const auto& [path, entry] : current.entries) {
    while (in_target != target.entries.end() && in_target->first < path) ++in_target;
    if (in_target != target.entries.end() && in_target->first == path) continue;
    out.push_back(path);
  }
  return out;
}

// Every directory that something is written into or removed from must be
// writable, so a refused restore changes nothing.
Result<void> check_restore_writable(const Repository& repo, const fs::path& tree, const Index& target,
                                    const std::vector<std::string_view>& dropped,
                                    const RestorePlan& plan,
                                    const std::vector<Obstruction>& obstructions) {
  const std::vector<fs::path>& places = plan.places;
  const std::vector<Seen>& seen = plan.seen;
  std::map<fs::path, std::string> dirs;
  // The files of one directory share the answer.
  std::map<fs::path, fs::path> writable_of;
  const auto need_dir = [&](const fs::path& place, std::string_view key) {
    auto [it, added] = writable_of.try_emplace(place.parent_path());
    if (added) it->second = writable_dir_for(tree, place);
    dirs.try_emplace(it->second, key);
  };
  {
    std::size_t i = 0;
    for (const auto& [path, entry] : target.entries) {
      if (seen[i] != Seen::Same) need_dir(places[i], path);
      ++i;
    }
  }
  for (const Obstruction& obstruction : obstructions) {
    for (const std::string& file : obstruction.files) need_dir(tree / file, file);
    for (const std::string& dir : obstruction.subdirs) need_dir(tree / dir, dir);
    need_dir(tree / obstruction.path, obstruction.path);
  }
  for (std::string_view path : dropped) {
    ZORV_TRY(fs::path place, repo.validate_path(path));
    ZORV_TRY(bool parents_present, check_parents(tree, place, path, false));
    if (!parents_present) continue;
    if (const auto st = lstat_of(place); st && !S_ISDIR(st->st_mode)) need_dir(place, path);
  }
  return check_writable(tree, dirs);
}

Result<void> write_restored_files(const Repository& repo, const fs::path& tree, const Index& target,
                                  const RestorePlan& plan, const fs::path& temp_dir, RestoreResult& result) {
  const std::vector<const IndexEntry*>& entries = plan.entries;
  const std::vector<fs::path>& places = plan.places;
  const std::vector<Seen>& seen = plan.seen;
  // The directories are made in path order, then the files written at
  // once; each directory written in is synced once, after its files.
  struct Write {
    std::size_t at = 0;  // in the target's order
    std::optional<mode_t> keep_mode = std::nullopt;
    bool existed = false;
  };
  std::vector<Write> writes;
  {
    CheckedDirs made;
    std::size_t i = 0;
    for (const auto& [path, entry] : target.entries) {
      const std::size_t at = i++;
      if (seen[at] == Seen::Same) continue;
      ZORV_TRY_VOID(check_parents(tree, places[at], path, true, &made));
      // As found when the tree was checked; a directory there was in the
      // way and is gone by now.
      const std::optional<struct stat>& st = plan.stats[at];
      Write write{.at = at};
      if (st && S_ISREG(st->st_mode)) write.keep_mode = st->st_mode & 07777;
      write.existed = st && !S_ISDIR(st->st_mode);
      writes.push_back(write);
    }
  }
  if (writes.empty()) return {};
  TempPlace temps;
  temps.dir = temp_dir;
  {
    // A work tree on another file system than the state directory gets its
    // temporaries beside their targets from the start.
    struct stat temp_st {};
    struct stat tree_st {};
    if (::stat(temp_dir.c_str(), &temp_st) == 0 && ::stat(tree.c_str(), &tree_st) == 0 &&
        temp_st.st_dev != tree_st.st_dev) {
      temps.beside = true;
    }
  }
  // Every file is written under a temporary name at once, the data of all
  // of them made durable together, and only then are they renamed into
  // place: a crash never leaves a file cut short under its own name.
  std::vector<fs::path> staged(writes.size());
  std::vector<std::optional<ZorvError>> write_errors(writes.size());
  const auto stage_all = [&](const std::vector<std::size_t>& which) {
    parallel_io_for(which.size(), [&](std::size_t n) {
      const std::size_t k = which[n];
      const Write& write = writes[k];
      auto content = repo.objects().retrieve(entries[write.at]->hash);
      if (!content) {
        write_errors[k] = std::move(content).error();
        return;
      }
      auto temp = stage_file(temps, places[write.at], *content, write.keep_mode);
      if (!temp) {
        write_errors[k] = std::move(temp).error();
        return;
      }
      staged[k] = std::move(*temp);
    });
  };
  // Anything else found at a target (a link, a special file) is replaced
  // itself by the rename, never followed.
  const auto place_all = [&](const std::vector<std::size_t>& which, std::set<fs::path>& synced_dirs,
                             std::vector<std::size_t>& crossed) -> Result<void> {
    for (std::size_t k : which) {
      if (!write_errors[k]) synced_dirs.insert(staged[k].parent_path());
    }
    ZORV_TRY_VOID(sync_file_systems(synced_dirs));
    for (std::size_t k : which) {
      if (write_errors[k]) continue;
      if (::rename(staged[k].c_str(), places[writes[k].at].c_str()) == 0) continue;
      const int err = errno;
      ::unlink(staged[k].c_str());
      staged[k].clear();
      if (err == EXDEV && !temps.beside.load()) {
        crossed.push_back(k);
      } else {
        write_errors[k] = ZorvError::io_errno(err, places[writes[k].at]);
      }
    }
    return {};
  };
  std::vector<std::size_t> all(writes.size());
  for (std::size_t k = 0; k < writes.size(); ++k) all[k] = k;
  std::set<fs::path> data_dirs;
  std::vector<std::size_t> crossed;
  stage_all(all);
  ZORV_TRY_VOID(place_all(all, data_dirs, crossed));
  if (!crossed.empty()) {
    // A target on a file system of its own (a mount inside the tree).
    temps.beside = true;
    std::vector<std::size_t> none;
    stage_all(crossed);
    ZORV_TRY_VOID(place_all(crossed, data_dirs, none));
  }
  std::set<fs::path> written_dirs;
  for (std::size_t k = 0; k < writes.size(); ++k) {
    if (!write_errors[k]) written_dirs.insert(places[writes[k].at].parent_path());
  }
  // The renames are made durable together, whatever failed.
  if (!written_dirs.empty()) discard_result(sync_file_systems(written_dirs), "restore renames");
  for (std::optional<ZorvError>& error : write_errors) {
    if (error) return fail(std::move(*error));
  }
  {
    // Both lists in path order, as the target holds them.
    std::vector<std::string_view> paths;
    paths.reserve(target.entries.size());
    for (const auto& [path, entry] : target.entries) paths.push_back(path);
    for (const Write& write : writes) {
      (write.existed ? result.modified : result.created).emplace_back(paths[write.at]);
    }
  }
  return {};
}

// Tracked files the target lacks are removed, and directories left empty.
Result<void> remove_dropped_files(const Repository& repo, const fs::path& tree,
                                  const std::vector<std::string_view>& dropped,
                                  RestoreResult& result) {
  for (std::string_view path : dropped) {
    ZORV_TRY(fs::path place, repo.validate_path(path));
    ZORV_TRY(bool parents_present, check_parents(tree, place, path, false));
    if (!parents_present) continue;
    // A directory there now is not the tracked file: it was replaced by
    // one the target needs (or by something untracked) and stays.
    const auto st = lstat_of(place);
    if (st && !S_ISDIR(st->st_mode)) {
      std::error_code ec;
      fs::remove(place, ec);
      if (ec) return fail(ZorvError::io(ec, place));
      result.deleted.emplace_back(path);
    }
    prune_empty_dirs(tree, place.parent_path());
  }
  return {};
}

// The `tree` member of a seal file, read ahead of the full parse without
// building the record; nothing unless the members before it are plain
// strings or bare words, as a seal file lays them out. Only a hint: the
// parsed seal decides.
std::optional<std::string> peek_seal_tree(const Repository& repo, std::string_view seal_id) {
  if (!is_object_id(seal_id)) return std::nullopt;
  const auto bytes = read_record_file(repo.state_dir() / "seals" / (std::string(seal_id) + ".json"),
                                      kSealRecordLimit);
  if (!bytes) return std::nullopt;
  const std::string_view text = *bytes;
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) ++i;
  };
  const auto at = [&](char c) { return i < text.size() && text[i] == c; };
  // A string without escapes, the quotes dropped.
  const auto plain_string = [&]() -> std::optional<std::string_view> {
    if (!at('"')) return std::nullopt;
    const std::size_t begin = ++i;
    while (i < text.size() && text[i] != '"') {
      if (text[i] == '\\') return std::nullopt;
      ++i;
    }
    if (i == text.size()) return std::nullopt;
    return text.substr(begin, i++ - begin);
  };
  skip_space();
  if (!at('{')) return std::nullopt;
  ++i;
  for (int member = 0; member < 8; ++member) {
    skip_space();
    const auto key = plain_string();
    skip_space();
    if (!key || !at(':')) return std::nullopt;
    ++i;
    skip_space();
    if (*key == "tree") {
      const auto value = plain_string();
      if (!value) return std::nullopt;
      return std::string(*value);
    }
    if (at('"')) {
      if (!plain_string()) return std::nullopt;
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '}') {
        if (text[i] == '{' || text[i] == '[' || text[i] == '"') return std::nullopt;
        ++i;
      }
    }
    skip_space();
    if (!at(',')) return std::nullopt;
    ++i;
  }
  return std::nullopt;
}

// What restore finds before it writes anything: the plan, what is in the
// way, and the tracked paths the target drops.
struct RestorePrep {
  RestorePlan plan;
  std::vector<Obstruction> obstructions;
  std::vector<std::string_view> dropped;  // point into the current index
};

// Every key of the target tree is checked before anything is written: a
// key leaving the project, or reaching into a state directory (which no
// walk of the working tree ever records), refuses the whole restore, and so
// does anything in the way that is not a clean tracked file. What is
// already as the target has it is left alone; the rest must be writable.
Result<RestorePrep> prepare_restore(const Repository& repo, const fs::path& tree, const Index& target,
                                    const Index& current, const StatCache& cache) {
  RestorePrep prep;
  RestorePlan& plan = prep.plan;
  for (const auto& [path, entry] : target.entries) ZORV_TRY_VOID(check_tree_key(path));
  ZORV_TRY(prep.obstructions, find_obstructions(tree, current, target, "restore", {}, &plan.stats));
  ZORV_TRY_VOID(plan_restore(tree, cache, target, plan));
  prep.dropped = dropped_paths(current, target);
  ZORV_TRY_VOID(check_restore_writable(repo, tree, target, prep.dropped, plan, prep.obstructions));
  return prep;
}

}  // namespace

Result<RestoreResult> restore(const Repository& repo, std::string_view seal_id) {
  ZORV_TRY(RepoLock lock, lock_for_writing(repo, kRepoLockTimeout));
  return restore_under_lock(repo, seal_id, true);
}

Result<RestoreResult> restore_under_lock(const Repository& repo, std::string_view seal_id,
                                         bool move_spec_head) {
  ZORV_TRY(const fs::path tree, repo.checked_work_tree());
  // A seal that lists many changes takes long to parse, and the work tree
  // can be checked against its tree meanwhile: the tree id is read ahead
  // from the seal's text, the workspace's index and stat cache beside it,
  // and nothing is written before the parsed seal confirms that tree. The
  // errors come in the order of the steps all the same: the seal's, the
  // tree's, the index's, then those of the checks.
  std::optional<Result<Seal>> loaded_seal;
  std::optional<Result<Index>> loaded_index;
  StatCache cache;
  Background seal_loading;
  seal_loading.run([&] {
    try {
      loaded_seal = repo.load_seal(seal_id);
    } catch (...) {
      loaded_seal = fail(ZorvError::other("out of memory while loading the seal"));
    }
  });
  Background state_loading;
  state_loading.run([&] {
    try {
      loaded_index = repo.load_index();
    } catch (...) {
      loaded_index = fail(ZorvError::other("out of memory while loading the index"));
    }
  });
  state_loading.run([&] {
    try {
      cache = StatCache::load(StatCache::file_in(repo.workspace_dir()));
    } catch (...) {
      // Out of memory: no cache, every file present is read.
    }
  });
  const std::optional<std::string> early_tree = peek_seal_tree(repo, seal_id);
  std::optional<Result<Index>> loaded_target;
  if (early_tree) loaded_target = load_tree_index(repo, *early_tree);
  state_loading.wait();
  std::optional<Result<RestorePrep>> prepared;
  if (loaded_target && *loaded_target && *loaded_index) {
    prepared = prepare_restore(repo, tree, **loaded_target, **loaded_index, cache);
  }
  seal_loading.wait();
  ZORV_TRY(Seal seal, std::move(*loaded_seal));
  if (!early_tree || *early_tree != seal.tree) {
    prepared.reset();
    loaded_target = load_tree_index(repo, seal.tree);
  }
  // Moving the maps keeps their nodes, which the plan points into.
  ZORV_TRY(Index target, std::move(*loaded_target));
  ZORV_TRY(Index current, std::move(*loaded_index));
  if (!prepared) prepared = prepare_restore(repo, tree, target, current, cache);
  ZORV_TRY(RestorePrep prep, std::move(*prepared));
  const RestorePlan& plan = prep.plan;

  // Leftovers of an interrupted run are discarded; the lock keeps any other
  // restore out of the directory meanwhile. It is made only when a file is
  // to be written.
  const fs::path temp_dir = repo.state_dir() / kRestoreTempDir;
  {
    std::error_code ec;
    fs::remove_all(temp_dir, ec);
    if (ec) return fail(ZorvError::io(ec, temp_dir));
  }
  if (std::ranges::any_of(plan.seen, [](Seen s) { return s != Seen::Same; })) {
    ZORV_TRY_VOID(create_dirs(temp_dir));
  }

  RestoreResult result;
  result.seal_id = seal.id;
  result.total_files = target.entries.size();
  ZORV_TRY_VOID(remove_obstructions(tree, prep.obstructions, result.deleted));

  ZORV_TRY_VOID(write_restored_files(repo, tree, target, plan, temp_dir, result));
  ZORV_TRY_VOID(remove_dropped_files(repo, tree, prep.dropped, result));
  std::ranges::sort(result.deleted);

  {
    std::error_code ec;
    fs::remove_all(temp_dir, ec);
  }

  auto head = repo.read_head();
  const std::optional<std::string> head_before = head ? *head : std::nullopt;
  // Which seals the move takes off the chain, before it is named: a pull
  // may not bring them back.
  ZORV_TRY_VOID(note_head_move(repo, head_before, seal));
  // The seal's tree as the index, its id as HEAD and, for a seal of a
  // spec, as the spec head: named first, so a restore killed among them is
  // completed by the next writer. An index that already holds the tree's
  // entries is left as it is, which keeps the stat cache standing in for it.
  ZORV_TRY_VOID(begin_move(repo, PendingMove{.seal_id = seal.id,
                                             .head_before = head_before,
                                             .finish = move_spec_head ? MoveFinish::SpecHead
                                                                      : MoveFinish::Nothing}));
  kill_point("move-named");
  ZORV_TRY_VOID(put_moved_state(repo, seal, target, current, move_spec_head));
  ZORV_TRY_VOID(end_move(repo));
  return result;
}

json::Json to_json(const RestoreResult& result) {
  json::Json j = json::Json::object();
  j["seal_id"] = result.seal_id;
  j["created"] = json::string_array(result.created);
  j["modified"] = json::string_array(result.modified);
  j["deleted"] = json::string_array(result.deleted);
  j["total_files"] = result.total_files;
  return j;
}

}  // namespace zorv
