#include "core/foundation/write_batch.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "core/foundation/fsutil.hpp"

namespace zorv {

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

WriteBatch::~WriteBatch() {
  for (const Staged& staged : staged_) {
    if (!staged.temp.empty()) ::unlink(staged.temp.c_str());
  }
}

Result<void> WriteBatch::add(const fs::path& target, std::string_view bytes) {
  ZORV_TRY(TempFile tmp, create_temp_file(target));
  bool ok = fd_write_all(tmp.fd, bytes) && (kSyncsFileSystems || fd_full_sync(tmp.fd));
  const int err = errno;
  ok = ::close(tmp.fd) == 0 && ok;
  if (!ok) {
    ::unlink(tmp.path.c_str());
    return fail(ZorvError::io_errno(err, tmp.path));
  }
  const std::lock_guard lock(mutex_);
  staged_.push_back(Staged{.target = target, .temp = std::move(tmp.path)});
  return {};
}

Result<void> WriteBatch::commit() {
  std::set<fs::path> dirs;
  for (const Staged& staged : staged_) dirs.insert(staged.target.parent_path());
  // The data first: nothing may be renamed into place before it is whole.
  ZORV_TRY_VOID(sync_file_systems(dirs));
  Result<void> out;
  for (Staged& staged : staged_) {
    if (::rename(staged.temp.c_str(), staged.target.c_str()) != 0) {
      out = fail(ZorvError::io_errno(errno, staged.target));
      break;
    }
    staged.temp.clear();
  }
  auto synced = sync_file_systems(dirs);
  for (Staged& staged : staged_) {
    if (!staged.temp.empty()) ::unlink(staged.temp.c_str());
  }
  staged_.clear();
  if (!out) return out;
  return synced;
}

}  // namespace zorv
