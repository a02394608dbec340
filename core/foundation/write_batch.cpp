#include "core/foundation/write_batch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/parallel.hpp"

namespace zorv {

namespace {

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

// Whether `dir` is a directory itself (not a link to one) with no entries.
bool is_empty_dir(const fs::path& dir, struct stat& st) {
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  DirHandle listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return false;
  while (const dirent* e = ::readdir(listing.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") return false;
  }
  return true;
}

}  // namespace

void WriteBatch::remove_abandoned_fills(const fs::path& dir) {
  const fs::path parent = dir.parent_path().empty() ? fs::path(".") : dir.parent_path();
  const std::string name = dir.filename().string();
  DirHandle listing(::opendir(parent.c_str()), ::closedir);
  if (!listing) return;
  std::vector<fs::path> stale;
  while (const dirent* e = ::readdir(listing.get())) {
    const std::optional<TempFileName> temp = parse_temp_file_name(e->d_name);
    if (!temp || temp->target != name) continue;
    if (temp->pid == ::getpid() || ::kill(static_cast<pid_t>(temp->pid), 0) == 0 || errno != ESRCH) continue;
    stale.push_back(parent / e->d_name);
  }
  for (const fs::path& path : stale) {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
}

Result<void> sync_file_systems(const std::set<fs::path>& dirs) {
  std::set<dev_t> synced;
  for (const fs::path& dir : dirs) {
    if (!kSyncsFileSystems) {
      ZORV_TRY_VOID(sync_directory(dir));
      continue;
    }
    const fs::path d = dir.empty() ? fs::path(".") : dir;
    // Most directories of a batch share one file system: a stat tells so
    // without opening each of them.
    struct stat st {};
    if (::stat(d.c_str(), &st) != 0) return fail(ZorvError::io_errno(errno, d));
    if (synced.contains(st.st_dev)) continue;
    const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(ZorvError::io_errno(errno, d));
    bool ok = true;
#ifdef __linux__
    ok = ::syncfs(fd) == 0;
#endif
    const int err = errno;
    ::close(fd);
    if (!ok) return fail(ZorvError::io_errno(err, d));
    synced.insert(st.st_dev);
  }
  return {};
}

WriteBatch::~WriteBatch() { discard(); }

void WriteBatch::discard() {
  const std::lock_guard lock(mutex_);
  for (const Staged& staged : staged_) {
    if (!staged.temp.empty()) ::unlink(staged.temp.c_str());
  }
  staged_.clear();
  if (fill_ && !fill_->placed) ::rmdir(fill_->staging.c_str());
  fill_.reset();
}

bool WriteBatch::fill_empty_dir(const fs::path& dir) {
  if (fill_ || !staged_.empty()) return false;
  struct stat st {};
  if (!is_empty_dir(dir, st)) return false;
  remove_abandoned_fills(dir);
  std::uint64_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return false;
  // Named as a temporary file beside `dir` would be, so listings skip it.
  const fs::path staging =
      atomic_temp_path(dir).string() + fmt::format("{}.{:016x}", ::getpid(), r);
  if (::mkdir(staging.c_str(), st.st_mode & 07777) != 0) return false;
  // The owner, group and mode of the directory it replaces, whatever the
  // umask or the user running this: a directory that passed to another
  // owner could lock its own owner out of it. What cannot be kept so is
  // not filled.
  struct stat made {};
  const bool kept = ::lstat(staging.c_str(), &made) == 0 &&
                    ((made.st_uid == st.st_uid && made.st_gid == st.st_gid) ||
                     ::chown(staging.c_str(), st.st_uid, st.st_gid) == 0) &&
                    ::chmod(staging.c_str(), st.st_mode & 07777) == 0;
  if (!kept) {
    ::rmdir(staging.c_str());
    return false;
  }
  fill_ = Fill{.dir = dir, .staging = staging};
  return true;
}

Result<void> WriteBatch::add(const fs::path& target, std::string_view bytes, std::optional<unsigned> rank) {
  const bool in_fill = fill_ && target.parent_path() == fill_->dir;
  TempFile tmp;
  if (in_fill) {
    // Not visible under `dir` before the whole directory is put in place.
    tmp.path = fill_->staging / target.filename();
    tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (tmp.fd < 0) return fail(ZorvError::io_errno(errno, tmp.path));
  } else {
    ZORV_TRY(tmp, create_temp_file(target));
  }
  bool ok = fd_write_all(tmp.fd, bytes) && (kSyncsFileSystems || fd_full_sync(tmp.fd));
  const int err = errno;
  ok = ::close(tmp.fd) == 0 && ok;
  if (!ok) {
    ::unlink(tmp.path.c_str());
    return fail(ZorvError::io_errno(err, tmp.path));
  }
  const std::lock_guard lock(mutex_);
  staged_.push_back(Staged{.target = target, .temp = std::move(tmp.path), .rank = rank.value_or(rank_), .in_fill = in_fill});
  return {};
}

Result<void> WriteBatch::place_fill(std::vector<Staged*>& files) {
  if (!kSyncsFileSystems) ZORV_TRY_VOID(sync_directory(fill_->staging));
  if (::rename(fill_->staging.c_str(), fill_->dir.c_str()) == 0) {
    fill_->placed = true;
    for (Staged* staged : files) staged->temp.clear();
    return {};
  }
  // Something came into the directory meanwhile: the files go in one by one.
  for (Staged* staged : files) {
    if (::rename(staged->temp.c_str(), staged->target.c_str()) != 0) {
      return fail(ZorvError::io_errno(errno, staged->target));
    }
    staged->temp.clear();
  }
  return {};
}

Result<void> WriteBatch::place_rank(std::vector<Staged*>& rank) {
  // Renames in one directory wait for each other in the kernel; those in
  // different directories need not.
  std::map<fs::path, std::vector<Staged*>> by_dir;
  for (Staged* staged : rank) by_dir[staged->target.parent_path()].push_back(staged);
  std::vector<std::vector<Staged*>*> groups;
  for (auto& [dir, files] : by_dir) groups.push_back(&files);
  std::vector<Result<void>> outcomes(groups.size());
  parallel_io_for(groups.size(), [&](std::size_t g) {
    std::vector<Staged*>& files = *groups[g];
    if (files.front()->in_fill) {
      outcomes[g] = place_fill(files);
      return;
    }
    for (Staged* staged : files) {
      if (::rename(staged->temp.c_str(), staged->target.c_str()) != 0) {
        outcomes[g] = fail(ZorvError::io_errno(errno, staged->target));
        return;
      }
      staged->temp.clear();
    }
  });
  for (Result<void>& outcome : outcomes) {
    if (!outcome) return outcome;
  }
  return {};
}

Result<void> WriteBatch::commit() {
  std::set<fs::path> dirs;
  for (const Staged& staged : staged_) dirs.insert(staged.target.parent_path());
  if (fill_) dirs.insert(fill_->dir.parent_path());
  // The data first: nothing may be renamed into place before it is whole.
  ZORV_TRY_VOID(sync_file_systems(dirs));
  std::map<unsigned, std::vector<Staged*>> ranks;
  for (Staged& staged : staged_) ranks[staged.rank].push_back(&staged);
  Result<void> out;
  for (auto& [rank, files] : ranks) {
    out = place_rank(files);
    if (!out) break;
  }
  auto synced = sync_file_systems(dirs);
  for (Staged& staged : staged_) {
    if (!staged.temp.empty()) ::unlink(staged.temp.c_str());
  }
  staged_.clear();
  if (fill_ && !fill_->placed) ::rmdir(fill_->staging.c_str());
  fill_.reset();
  if (!out) return out;
  return synced;
}

}  // namespace zorv
