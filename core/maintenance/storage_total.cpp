#include "core/maintenance/storage_total.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/foundation/fsutil.hpp"
#include "core/store/cache_file.hpp"
#include "core/foundation/parallel.hpp"
#include "core/store/stat_cache.hpp"

namespace zorv {
namespace {

// In the cache-file frame, one line per kept directory: "<sum> <files>
// <settled> <size> <mtime> <ctime> <inode> <device> <name>" (the number of
// files in it, 1 when its stat data were older than the measurement that
// kept it, the directory's stat data with times in nanoseconds). The name
// is a fan-out directory's, or "seals" for the seals directory.
constexpr std::string_view kHeader = "zorv object sizes 2\n";
constexpr std::string_view kObjects = "objects";
constexpr std::string_view kSeals = "seals";

struct DirSum {
  FileStat stat;
  std::uint64_t total = 0;
  std::uint64_t files = 0;
  bool settled = true;
  bool operator==(const DirSum&) const = default;
};
using Sums = std::map<std::string, DirSum>;

using cache_file::read_number;

// A name the line format can carry as it is.
bool plain_name(std::string_view name) {
  return !name.empty() && name.find_first_of(" \n") == std::string_view::npos;
}

Sums load_sums(const std::filesystem::path& file) {
  auto bytes = read_regular_file(file);
  if (!bytes) return {};
  const auto body = cache_file::open(*bytes, kHeader);
  if (!body) return {};
  const std::size_t count = body->count;

  Sums sums;
  std::string_view in = body->records;
  while (!in.empty()) {
    DirSum d;
    std::uint64_t settled = 0;
    if (!read_number(in, d.total) || !read_number(in, d.files) || !read_number(in, settled) ||
        settled > 1 || !cache_file::read_stat(in, d.stat)) {
      return {};
    }
    d.settled = settled == 1;
    const std::size_t eol = in.find('\n');
    const std::string_view name = in.substr(0, eol);
    if (eol == std::string_view::npos || !plain_name(name)) return {};
    sums.insert_or_assign(std::string(name), d);
    in.remove_prefix(eol + 1);
  }
  if (sums.size() != count) return {};
  return sums;
}

void save_sums(const std::filesystem::path& file, const Sums& sums) {
  std::string out(kHeader);
  for (const auto& [name, d] : sums) {
    fmt::format_to(std::back_inserter(out), "{} {} {} ", d.total, d.files, d.settled ? 1 : 0);
    cache_file::append_stat(out, d.stat);
    out += name;
    out += '\n';
  }
  // Without gc/ there is no place for it, and nothing is written.
  (void)cache_file::save(file, std::move(out), sums.size());
}

struct Listed {
  std::uint64_t total = 0;
  std::uint64_t files = 0;
  // Only finished files: nothing in it can change without changing the
  // directory.
  bool keepable = true;
};

// Sums the files of one kept directory (a fan-out directory, the seals
// directory) the way total_file_size does.
Listed list_kept(int parent_fd, const std::string& name, const std::filesystem::path& path) {
  Listed out;
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {.total = 0, .keepable = false};
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return {.total = 0, .keepable = false};
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      out.keepable = false;
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      out.total += static_cast<std::uint64_t>(st.st_size);
      ++out.files;
      // A temporary file still grows in place.
      if (is_temp_file_name(entry)) out.keepable = false;
    } else if (S_ISDIR(st.st_mode)) {
      // Not the store's layout: measured whole, never kept.
      out.total += total_file_size(path / std::string(entry));
      out.keepable = false;
    }
  }
  ::closedir(d);
  return out;
}

// The number of files in a kept directory by its listing alone (no file
// is looked at); none when anything in it is not a finished file.
std::optional<std::uint64_t> count_files(int parent_fd, const char* name) {
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::optional<std::uint64_t> files = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (e->d_type != DT_REG || is_temp_file_name(entry)) {
      files.reset();
      break;
    }
    ++*files;
  }
  ::closedir(d);
  return files;
}

// The kept sum `was` of a directory grown by exactly the files noted in
// `grew` since: the directory had the stat data `was` was kept for before
// them, and its listing has that many more names, all of finished files.
// With `listed_by_lock`, the caller held zorv.lock from before it noted
// the directory until now, as every writer of that directory does: only
// its own files came in, and the listing is not made.
std::optional<DirSum> followed(const DirSum& was, const AddedObjects::Dir* grew, int parent_fd,
                               const char* name, const FileStat& now, bool listed_by_lock = false) {
  if (grew == nullptr || grew->before != was.stat ||
      (!listed_by_lock && count_files(parent_fd, name) != was.files + grew->files)) {
    return std::nullopt;
  }
  return DirSum{.stat = now, .total = was.total + grew->bytes, .files = was.files + grew->files};
}

// The sum of the object store's files, from the cache where it holds (and
// follows what this process added), and the cache as it should now be.
std::uint64_t objects_total(const std::filesystem::path& objects, const Sums& loaded, Sums& next,
                            const AddedObjects* added) {
  const std::int64_t started = file_clock_now_ns();
  const int fd = ::open(objects.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<std::string> dirs;
  std::uint64_t total = 0;
  if (DIR* d = ::fdopendir(::dup(fd))) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
        dirs.emplace_back(name);
      } else if (e->d_type == DT_REG) {
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
          total += static_cast<std::uint64_t>(st.st_size);
        }
      }
    }
    ::closedir(d);
  }

  std::vector<std::uint64_t> sums(dirs.size(), 0);
  std::vector<std::optional<DirSum>> kept(dirs.size());
  parallel_for(dirs.size(), [&](std::size_t k) {
    struct stat st;
    if (::fstatat(fd, dirs[k].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISREG(st.st_mode)) {  // the listing could not tell
      sums[k] = static_cast<std::uint64_t>(st.st_size);
      return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    const FileStat now = FileStat::of(st);
    if (auto it = loaded.find(dirs[k]); it != loaded.end()) {
      const DirSum& was = it->second;
      if (was.stat == now) {
        sums[k] = was.total;
        kept[k] = was;
        return;
      }
      const AddedObjects::Dir* grew = nullptr;
      if (added != nullptr) {
        if (auto at = added->dirs().find(dirs[k]); at != added->dirs().end()) grew = &at->second;
      }
      if (auto sum = followed(was, grew, fd, dirs[k].c_str(), now)) {
        sums[k] = sum->total;
        if (now.settled_before(started)) kept[k] = *sum;
        return;
      }
    }
    const Listed listed = list_kept(fd, dirs[k], objects / dirs[k]);
    sums[k] = listed.total;
    if (listed.keepable && plain_name(dirs[k]) && now.settled_before(started)) {
      kept[k] = DirSum{.stat = now, .total = listed.total, .files = listed.files};
    }
  });
  ::close(fd);
  for (std::size_t k = 0; k < dirs.size(); ++k) {
    total += sums[k];
    if (kept[k]) next.emplace(dirs[k], *kept[k]);
  }
  return total;
}

// The seals directory's share, from its kept sum where that still holds.
// Seal files are added and removed by rename, so its stat data move with
// every change; every seal adds one, so the sum is kept even while those
// stat data are too recent to rule out a change in the same clock tick,
// and then the directory's count of files has to agree as well. A seal
// file noted as written since (`added`) is followed as in a fan-out
// directory.
std::uint64_t seals_total(const std::filesystem::path& state_dir, const Sums& loaded, Sums& next,
                          const AddedObjects::Dir* added) {
  const std::int64_t started = file_clock_now_ns();
  // Opened as given, as the walk of the rest opens it.
  const int fd = ::open(state_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  // Anything but a directory was measured with the rest.
  if (::fstatat(fd, kSeals.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return 0;
  }
  const FileStat now = FileStat::of(st);
  std::optional<DirSum> sum;
  if (auto it = loaded.find(std::string(kSeals)); it != loaded.end()) {
    const DirSum& kept = it->second;
    if (kept.stat == now) {
      if (kept.settled || count_files(fd, kSeals.data()) == kept.files) sum = kept;
    } else {
      // The directory holds a file per seal of the history: a seal, which
      // writes its file under the lock, follows its one file instead of
      // counting them all.
      sum = followed(kept, added, fd, kSeals.data(), now, true);
    }
  }
  if (!sum) {
    const Listed listed = list_kept(fd, std::string(kSeals), state_dir / kSeals);
    sum = DirSum{.stat = now, .total = listed.total, .files = listed.files};
    if (!listed.keepable) {
      ::close(fd);
      return listed.total;
    }
  }
  ::close(fd);
  sum->settled = now.settled_before(started);
  next.insert_or_assign(std::string(kSeals), *sum);
  return sum->total;
}

// The size of a regular file, links not followed; 0 for anything else.
std::uint64_t regular_file_size(const std::filesystem::path& file) {
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::filesystem::path object_sizes_file(const std::filesystem::path& state_dir) {
  return state_dir / "gc" / "object-sizes";
}

std::uint64_t measure_state_total(const std::filesystem::path& state_dir) {
  StateTotal total(state_dir);
  // The rest of the directory is walked beside the object store.
  std::uint64_t rest = 0;
  std::vector<std::function<void()>> beside{[&] {
    rest = total_file_size(state_dir, {kObjects, kSeals});
  }};
  run_beside(beside, [&] { total.measure_objects(); });
  return total.finish_with(rest);
}

struct StateTotal::Sums {
  zorv::Sums loaded;
  zorv::Sums next;
};

StateTotal::StateTotal(std::filesystem::path state_dir)
    : state_dir_(std::move(state_dir)), sums_(std::make_unique<Sums>()) {}

StateTotal::~StateTotal() = default;

void StateTotal::measure_objects(const AddedObjects* added) {
  sums_->loaded = load_sums(object_sizes_file(state_dir_));
  sums_->next.clear();
  objects_ = objects_total(state_dir_ / kObjects, sums_->loaded, sums_->next, added);
}

void StateTotal::seal_file_coming() { seal_file_ = AddedObjects::before_adding(state_dir_ / kSeals); }

void StateTotal::seal_file_added(const std::filesystem::path& file) {
  struct stat st;
  if (!seal_file_ || ::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    seal_file_.reset();
    return;
  }
  seal_file_->bytes += static_cast<std::uint64_t>(st.st_size);
  ++seal_file_->files;
}

std::uint64_t StateTotal::finish() {
  return finish_with(total_file_size(state_dir_, {kObjects, kSeals}));
}

std::uint64_t StateTotal::finish_with(std::uint64_t rest) {
  rest += seals_total(state_dir_, sums_->loaded, sums_->next, seal_file_ ? &*seal_file_ : nullptr);
  // Saved after the rest is measured, which so counted the file as it was:
  // the figure takes it as saved instead, as the directory now holds it
  // (the old one still, when the save failed).
  if (sums_->next != sums_->loaded) {
    const std::filesystem::path file = object_sizes_file(state_dir_);
    const std::uint64_t was = regular_file_size(file);
    save_sums(file, sums_->next);
    rest = (rest > was ? rest - was : 0) + regular_file_size(file);
  }
  return rest + objects_;
}

}  // namespace zorv
