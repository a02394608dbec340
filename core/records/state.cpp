#include "core/records/state.hpp"

#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/parallel.hpp"
#include "core/store/stat_cache.hpp"
#include "core/foundation/text.hpp"
#include "core/store/location.hpp"

namespace zorv {

namespace {
constexpr json::EnumTable<FileStatus, 3> kFileStatus{{
    {FileStatus::New, "new", "New"},
    {FileStatus::Modified, "modified", "Modified"},
    {FileStatus::Deleted, "deleted", "Deleted"},
}};
}  // namespace

std::string_view json_text(FileStatus status) { return json::enum_entry(kFileStatus, status).json; }
std::string_view display_name(FileStatus status) {
  return json::enum_entry(kFileStatus, status).display;
}
std::optional<FileStatus> file_status_from_text(std::string_view text) {
  return json::enum_from_text(kFileStatus, text);
}

std::string WorkingState::brief() const {
  if (changes.empty()) return "clean";
  std::uint64_t counts[3] = {0, 0, 0};
  for (const FileState& c : changes) ++counts[static_cast<std::size_t>(c.status)];
  std::string parts;
  const FileStatus order[3] = {FileStatus::New, FileStatus::Modified, FileStatus::Deleted};
  for (FileStatus s : order) {
    const std::uint64_t n = counts[static_cast<std::size_t>(s)];
    if (n == 0) continue;
    if (!parts.empty()) parts += ',';
    parts += fmt::format("{}-{}", n, json_text(s));
  }
  return fmt::format("tracked:{} changes:{}", tracked_count, parts);
}

json::Json to_json(const FileState& state) {
  json::Json j = json::Json::object();
  j["path"] = state.path;
  j["status"] = json_text(state.status);
  j["hash"] = json::value_or_null(state.hash);
  return j;
}

json::Json to_json(const WorkingState& state) {
  json::Json j = json::Json::object();
  j["changes"] = json::record_array(state.changes);
  j["tracked_count"] = state.tracked_count;
  return j;
}

namespace {

// A regular file found by the walk, by its path relative to the root
// (names that are not valid UTF-8 are skipped, so the bytes on disk and
// the recorded text are the same).
struct Candidate {
  std::string path;
  std::string_view hash;             // empty when the file could not be read
  std::string computed;              // the hash when the file was read
  std::optional<FileStat> stat;      // as taken before the read
  std::optional<std::string> bytes;  // the content read, when it is kept
  std::string unreadable;            // why the file could not be read, for the warning
};

struct Walk {
  std::vector<Candidate> candidates;
  std::vector<Candidate*> sorted;  // the candidates by path, once the walk is done
  // Files skipped aloud: seen, so what is tracked there is not deleted.
  std::vector<std::string> skipped;
  // Recorded directory paths ("" for the root) that exist but could not be
  // listed: tracked files under them are unknown, not deleted.
  std::vector<std::string> unlisted;
  std::vector<std::string> warnings;
};

// The path bytes as a warning shows them, naming the entry exactly and safe
// to print: a backslash doubled, a byte outside any valid UTF-8 sequence and
// an ASCII control character as \xNN, a C1 control character as \u{NN}.
std::string escaped(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[i]);
    // The length the lead byte announces; 0 for a byte that cannot lead.
    const std::size_t n = c < 0x80                 ? 1
                          : c >= 0xC2 && c <= 0xDF ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    if (n == 0 || n > raw.size() - i || (n > 1 && !text::is_valid_utf8(raw.substr(i, n)))) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xC2 && static_cast<unsigned char>(raw[i + 1]) < 0xA0) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(raw[i + 1]));
    } else {
      out.append(raw.substr(i, n));
    }
    i += n;
  }
  return out;
}

// The directory is gone or is no longer a directory (vanished, replaced by
// a file or a link): its tracked files really are absent.
bool directory_gone(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

// A directory that exists but cannot be listed: what is tracked under it is
// unknown, which the walk says aloud.
void note_unlisted(Walk& w, const std::string& dir_path, int err) {
  w.unlisted.push_back(dir_path);
  w.warnings.push_back(fmt::format("skipped '{}/': the directory cannot be listed ({})",
                                   dir_path.empty() ? std::string(".") : escaped(dir_path),
                                   std::strerror(err)));
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// What the walk shares between its threads.
struct WalkShared {
  const std::filesystem::path& root;
  int root_fd;
  std::size_t root_length;  // the root's path and a separator
  const IgnoreRules& rules;
  bool stat_files;
};

// Lists one directory (relative path, "" for the root) into `w`, adding
// the subdirectories to descend into to `subdirs`. Only names that are
// valid UTF-8 are descended into, so a path's bytes and its recorded text
// are the same.
void list_directory(const WalkShared& ctx, const std::string& dir_path, Walk& w,
                    std::vector<std::string>& subdirs) {
  const std::string_view pointer_name(kWorkspacePointerFile);
  const int fd = dir_path.empty() ? ::fcntl(ctx.root_fd, F_DUPFD_CLOEXEC, 0)
                                  : ::openat(ctx.root_fd, dir_path.c_str(),
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (!directory_gone(errno)) note_unlisted(w, dir_path, errno);
    return;
  }
  // Another workspace's tree (one stat per directory; the root is the
  // walked workspace itself): its files are not this workspace's. Only a
  // pointer that is followed there says so; any other (copied, checked out,
  // planted, broken) is ignored aloud and the directory's files are this
  // tree's as ever.
  struct stat pointer_stat;
  if (!dir_path.empty() && ::fstatat(fd, kWorkspacePointerFile.data(), &pointer_stat, 0) == 0) {
    const Location nested = locate(ctx.root / dir_path);
    if (nested.followed()) {
      ::close(fd);
      return;
    }
    if (nested.kind != LocationKind::Project) {  // not gone in the meantime
      w.warnings.push_back(fmt::format("skipped '{}/{}': the workspace pointer is not followed, as {}",
                                       escaped(dir_path), pointer_name, escaped(nested.reason)));
    }
  }
  std::unique_ptr<DIR, DirCloser> dir_owner(::fdopendir(fd));
  if (!dir_owner) {
    const int err = errno;
    ::close(fd);
    note_unlisted(w, dir_path, err);
    return;
  }
  DIR* dir = dir_owner.get();
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) note_unlisted(w, dir_path, errno);
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == ".." || name == pointer_name) continue;
    const bool valid_name = text::is_valid_utf8(name);
    std::string lossy_name;
    if (!valid_name) lossy_name = text::utf8_lossy(name);
    const std::string_view name_text = valid_name ? name : std::string_view(lossy_name);
    if (ctx.rules.is_ignored_name(name_text)) continue;

    unsigned char type = e->d_type;
    struct stat st;
    bool stated = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      stated = true;
      if (S_ISDIR(st.st_mode)) {
        type = DT_DIR;
      } else if (S_ISREG(st.st_mode)) {
        type = DT_REG;
      } else {
        continue;
      }
    }
    if (type != DT_DIR && type != DT_REG) continue;  // links and special files

    // Patterns see only the file's own name, never its directories.
    const bool is_dir = type == DT_DIR;
    if (!is_dir && ctx.rules.matches_pattern(name_text)) continue;
    // A replacement's temporary file (one of a write that was cut short,
    // or still under way) is never the project's.
    if (!is_dir && parse_temp_file_name(name)) continue;

    const auto joined = [&](std::string_view last) {
      std::string out;
      out.reserve(dir_path.size() + 1 + last.size());
      out += dir_path;
      if (!dir_path.empty()) out += '/';
      out += last;
      return out;
    };
    std::string raw = joined(name);
    // A name no path text can carry (the lossy form would name another
    // file, and "\" separates components in stored paths) or a path too
    // long to open is skipped aloud, and treated like an unreadable entry
    // so what is tracked there is not reported deleted.
    std::string why;
    if (!valid_name) {
      why = "the name is not valid UTF-8";
    } else if (name.find('\\') != std::string_view::npos) {
      why = "the name contains a backslash";
    } else if (raw.size() > max_tracked_path_bytes(ctx.root)) {
      why = fmt::format("the path is too long to open ({} bytes with the root; the limit is {})",
                        ctx.root_length + raw.size(), PATH_MAX - 1);
    }
    if (!why.empty()) {
      w.warnings.push_back(fmt::format("skipped '{}{}': {}", escaped(raw), is_dir ? "/" : "", why));
      // Recorded by its text, which for an invalid name is the lossy form.
      std::string path = valid_name ? std::move(raw) : joined(name_text);
      if (is_dir) {
        w.unlisted.push_back(std::move(path));
      } else {
        w.skipped.push_back(std::move(path));
      }
      continue;
    }
    if (is_dir) {
      subdirs.push_back(std::move(raw));
      continue;
    }
    // The stat data for the cache, taken here by name in the open
    // directory (cheaper than by path later) and before any read.
    if (ctx.stat_files && !stated) {
      stated = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    Candidate& c = w.candidates.emplace_back();
    c.path = std::move(raw);
    if (stated && S_ISREG(st.st_mode)) c.stat = FileStat::of(st);
  }
}

bool by_path(const Candidate* a, const Candidate* b) { return a->path < b->path; }

// Lists the tree on several threads, one directory at a time from a
// shared stack, each thread into its own results, whose files it then puts
// in path order for the caller to merge. `stat_files` takes every file's
// stat data for the cache.
void walk_tree(const std::filesystem::path& root, const IgnoreRules& rules, bool stat_files,
               std::vector<Walk>& parts) {
  parts.resize(1);
  Walk& w = parts[0];
  // The root is opened as given (a link to the project is fine) and is not
  // subject to the name filter: a project folder named like an ignored
  // directory must still see its files.
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    if (!directory_gone(errno)) note_unlisted(w, std::string(), errno);
    return;
  }
  const FdCloser root_closer{root_fd};
  // Sealing opens what the walk lists as root/path, so a longer path would
  // be listed here and then fail there.
  const WalkShared ctx{root, root_fd, root.native().size() + 1, rules, stat_files};

  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::string> pending{std::string()};
  std::size_t busy = 0;  // threads listing a directory
  bool failed = false;   // allocation failure on some thread

  const auto work = [&](Walk& mine) {
    // Reserved, not touched: a large tree's share grows without copies.
    mine.candidates.reserve(8192);
    std::vector<std::string> subdirs;
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return failed || !pending.empty() || busy == 0; });
      if (failed || pending.empty()) break;  // nothing left, nobody can add more
      std::string dir = std::move(pending.back());
      pending.pop_back();
      ++busy;
      lock.unlock();
      bool ok = true;
      try {
        subdirs.clear();
        list_directory(ctx, dir, mine, subdirs);
      } catch (...) {
        ok = false;
      }
      lock.lock();
      --busy;
      if (!ok) failed = true;
      for (std::string& sub : subdirs) pending.push_back(std::move(sub));
      // Waking every thread for each directory costs more than listing it:
      // one per new directory, and all of them once the walk is over.
      if (failed || (pending.empty() && busy == 0)) {
        wake.notify_all();
      } else {
        for (std::size_t k = 0; k < subdirs.size(); ++k) wake.notify_one();
      }
    }
    lock.unlock();
    // Each thread puts its own files in path order; the caller merges.
    try {
      mine.sorted.reserve(mine.candidates.size());
      for (Candidate& c : mine.candidates) mine.sorted.push_back(&c);
      std::sort(mine.sorted.begin(), mine.sorted.end(), by_path);
    } catch (...) {
      lock.lock();
      failed = true;
    }
  };

  const unsigned hardware = std::thread::hardware_concurrency();
  const unsigned thread_count = std::clamp(hardware == 0 ? 1u : hardware, 1u, 8u);
  parts.resize(thread_count);
  {
    // A part no thread can be found for is walked here at once; the parts
    // share one queue of directories, so the walk is complete either way.
    Background helpers;
    for (unsigned k = 1; k < thread_count; ++k) {
      helpers.run([&work, &part = parts[k]] { work(part); });
    }
    work(parts[0]);
  }
  if (failed) throw std::bad_alloc();
}

// Hashes every candidate (in path order), taking the hash from the cache
// for a file whose stat data match it; a file that cannot be read keeps no
// hash. With `read`, the content of a file read that differs from `index`
// is kept with it while the budget lasts. Returns whether any file had to
// be read.
bool hash_candidates(const std::filesystem::path& root, const std::vector<Candidate*>& candidates,
                     const StatCache* cache, const Index* index, ReadContents* read) {
  // Both lists are in path order, so the cache is met in one pass.
  std::vector<Candidate*> unknown;
  if (cache == nullptr) {
    unknown = candidates;
  } else {
    const std::vector<StatCache::Record>& records = cache->records();
    auto r = records.begin();
    for (Candidate* c : candidates) {
      while (r != records.end() && r->path < c->path) ++r;
      if (r != records.end() && r->path == c->path && c->stat) {
        if (const auto known = cache->trusted_hash(*r, *c->stat)) {
          c->hash = *known;
          continue;
        }
      }
      unknown.push_back(c);
    }
  }
  if (unknown.empty()) return false;
  // Paths are opened relative to the root, which spares every open the
  // lookup of the root's own path.
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const FdCloser root_closer{root_fd};
  std::atomic<std::size_t> kept{0};
  const auto keep = [&](const Candidate& c, std::size_t size) {
    if (read == nullptr || index == nullptr) return false;
    const auto it = index->entries.find(c.path);
    if (it != index->entries.end() && it->second.hash == c.computed) return false;
    return kept.fetch_add(size) + size <= read->budget;
  };
  parallel_for(unknown.size(), [&](std::size_t k) {
    Candidate& c = *unknown[k];
    try {
      Result<std::string> bytes =
          root_fd >= 0 ? read_regular_file_at(root_fd, c.path) : read_regular_file(root / c.path);
      if (bytes) {
        c.computed = hash_bytes(*bytes);
        c.hash = c.computed;
        if (keep(c, bytes->size())) c.bytes = std::move(*bytes);
      } else if (const std::error_code code = bytes.error().io_code(); code) {
        // A file removed since the listing is simply gone.
        if (code != std::errc::no_such_file_or_directory) c.unreadable = code.message();
      } else {
        c.unreadable = bytes.error().message();
      }
    } catch (...) {
      // Out of memory for one huge file: treated like an unreadable file.
      c.hash = {};
      c.unreadable = "out of memory";
    }
  });
  return true;
}

// Whether the cache the scan leaves (one entry per file it hashed with stat
// data, and `mark` for the index file when the records are its entries)
// differs from the one it read: it is written when a file had to be read,
// the set of files changed or the mark did, so an entry too new to trust is
// trusted after the next scan. Without a read every entry came from the
// cache unchanged, so equal counts mean equal records.
bool cache_changed(const StatCache& loaded, bool read_any, std::size_t next_size,
                   const std::optional<FileStat>& mark) {
  return read_any || next_size != loaded.size() || mark != loaded.index_mark();
}

// What the tree is compared with: the index, or the stat cache's records
// where they stand in for the index file. Both are in path order.
struct Baseline {
  const Index* index = nullptr;
  const StatCache* records = nullptr;

  std::size_t size() const { return index ? index->entries.size() : records->size(); }
  // Calls `f(path, hash)` for each entry in path order.
  template <class F>
  void for_each(F&& f) const {
    if (index) {
      for (const auto& [path, entry] : index->entries) f(path, entry.hash);
    } else {
      for (const StatCache::Record& r : records->records()) f(r.path, r.hash);
    }
  }
};

bool under_unlisted(std::string_view path, const std::vector<std::string>& unlisted) {
  for (const std::string& dir : unlisted) {
    if (dir.empty()) return true;
    if (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
        path[dir.size()] == '/')
      return true;
  }
  return false;
}

// Where the scan's index comes from.
struct IndexSource {
  std::function<Result<const Index*>()> load;
  std::filesystem::path file;  // the index file; empty for an index given in memory
  bool needed = true;          // false: the stat cache may stand in for it
};

// The stat data of `file` when they are older than this moment, so that any
// later change moves them; none otherwise.
std::optional<FileStat> settled_stat(const std::filesystem::path& file) {
  const std::int64_t before = file_clock_now_ns();
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  const FileStat found = FileStat::of(st);
  if (!found.settled_before(before)) return std::nullopt;
  return found;
}

// Joins the walking threads' findings: their files by pointer in one path
// order, the rest into `w`.
void join_walks(std::vector<Walk>& parts, std::vector<Candidate*>& files, Walk& w) {
  std::size_t total = 0;
  for (const Walk& part : parts) total += part.sorted.size();
  files.reserve(total);
  const auto append = [](auto& to, auto& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()),
              std::make_move_iterator(from.end()));
  };
  // The threads' sorted runs, merged pairwise into one path order.
  std::vector<std::size_t> runs{0};
  for (Walk& part : parts) {
    append(files, part.sorted);
    if (files.size() != runs.back()) runs.push_back(files.size());
    append(w.skipped, part.skipped);
    append(w.unlisted, part.unlisted);
    append(w.warnings, part.warnings);
  }
  const std::size_t run_count = runs.size() - 1;
  for (std::size_t width = 1; width < run_count; width *= 2) {
    for (std::size_t k = 0; k + width < run_count; k += 2 * width) {
      const std::size_t end = std::min(k + 2 * width, run_count);
      std::inplace_merge(files.begin() + runs[k], files.begin() + runs[k + width],
                         files.begin() + runs[end], by_path);
    }
  }
}

// One pass over the files and the baseline, both in path order, recording
// each new, modified and deleted file in `state`.
void compare_with_baseline(std::vector<Candidate*>& files, const Baseline& baseline, const Walk& w,
                           WorkingState& state, ReadContents* read) {
  // A change's content goes to `read` when the file's was kept.
  const auto changed = [&](Candidate& c, FileStatus status) {
    state.changes.push_back({c.path, status, std::string(c.hash)});
    if (c.bytes) read->by_path.insert_or_assign(c.path, std::move(*c.bytes));
  };

  // A tracked path the walk did not meet is deleted unless it was skipped
  // or lies in a directory that could not be listed.
  const auto gone = [&](std::string_view path) {
    if (std::binary_search(w.skipped.begin(), w.skipped.end(), path) ||
        under_unlisted(path, w.unlisted)) {
      return;
    }
    state.changes.push_back({std::string(path), FileStatus::Deleted, std::nullopt});
  };
  auto next_file = files.begin();
  const auto meet = [&](std::string_view path, std::string_view hash) {
    while (next_file != files.end() && (*next_file)->path < path) {
      Candidate& c = **next_file++;
      if (!c.hash.empty()) changed(c, FileStatus::New);
    }
    if (next_file == files.end() || (*next_file)->path != path) return gone(path);
    Candidate& c = **next_file++;
    // An unreadable file is neither modified nor deleted.
    if (!c.hash.empty() && c.hash != hash) {
      changed(c, FileStatus::Modified);
    }
  };
  baseline.for_each(meet);
  for (; next_file != files.end(); ++next_file) {
    Candidate& c = **next_file;
    if (!c.hash.empty()) changed(c, FileStatus::New);
  }
}

// Writes the cache the scan leaves when it differs from the one read, now or
// on `later`. `index_mark` is the index file's mark, carried only when the
// records are exactly the index's entries.
void leave_stat_cache(const std::filesystem::path& stat_cache, Background* later,
                      const std::vector<Candidate*>& files, const WorkingState& state, const Walk& w,
                      std::vector<Walk>& parts, StatCache& loaded, const std::optional<FileStat>& index_mark,
                      bool read_any) {
  std::vector<StatCache::Record> next;
  next.reserve(files.size());
  for (const Candidate* file : files) {
    const Candidate& c = *file;
    if (!c.hash.empty() && c.stat) next.push_back({c.path, *c.stat, c.hash});
  }
  // Clean, with every file seen, hashed and recorded: the records are
  // exactly the index's entries.
  std::optional<FileStat> mark;
  if (state.changes.empty() && w.skipped.empty() && w.unlisted.empty() &&
      next.size() == files.size()) {
    mark = index_mark;
  }
  if (cache_changed(loaded, read_any, next.size(), mark)) {
    if (later == nullptr) {
      (void)StatCache::save(stat_cache, std::move(next), mark);
    } else {
      // The records point into the walk's files and the cache read, so
      // the write takes them along.
      struct CacheWrite {
        std::vector<Walk> parts;
        StatCache loaded;
        std::vector<StatCache::Record> next;
      };
      auto job = std::make_shared<CacheWrite>(
          CacheWrite{std::move(parts), std::move(loaded), std::move(next)});
      later->run([job, file = stat_cache, mark] {
        (void)StatCache::save(file, std::move(job->next), mark);
      });
    }
  }
}

// The scan against the index `index_source` gives, which is read while the
// tree is walked (as is the stat cache).
Result<WorkingState> scan_against(const std::filesystem::path& root,
                                  const IndexSource& index_source, const IgnoreRules& rules,
                                  const std::filesystem::path& stat_cache, Background* later,
                                  ReadContents* read, std::vector<std::string>* tracked) {
  WorkingState state;
  std::optional<Result<const Index*>> source;
  // Each walking thread's findings; the files of all of them by pointer
  // (the lists stay where they were built), the rest joined in `w`.
  std::vector<Walk> parts;
  std::vector<Candidate*> files;
  Walk w;
  try {
    // Hashes taken from the cache point into it, so it lives as long as
    // the candidates are compared.
    StatCache loaded;
    const bool cached = !stat_cache.empty();
    // The index file's stat data as read, for the mark the next cache
    // carries; or the mark under which the cache stands in for the file.
    std::optional<FileStat> index_stat;
    std::optional<FileStat> stand_in;
    const auto load_index = [&] {
      try {
        if (!index_source.file.empty()) index_stat = settled_stat(index_source.file);
        source = index_source.load();
      } catch (...) {
        source = fail(ZorvError::other("out of memory while loading the index"));
      }
    };
    std::vector<std::function<void()>> beside;
    beside.emplace_back([&] {
      if (!index_source.needed && cached) {
        // One look at each file, which spares reading and parsing the index.
        const std::optional<FileStat> mark = StatCache::read_index_mark(stat_cache);
        if (mark) {
          struct stat st;
          if (::stat(index_source.file.c_str(), &st) == 0 && FileStat::of(st) == *mark) {
            stand_in = mark;
            return;
          }
        }
      }
      load_index();
    });
    if (cached) {
      beside.emplace_back([&] {
        try {
          loaded = StatCache::load(stat_cache);
        } catch (...) {
          // Out of memory: no cache, every file is read.
        }
      });
    }
    run_beside(beside, [&] { walk_tree(root, rules, cached, parts); });
    // The cache read in full must carry the mark its head showed: it may
    // have been replaced or found damaged since.
    if (stand_in && loaded.index_mark() != stand_in) {
      stand_in.reset();
      load_index();
    }
    join_walks(parts, files, w);
    std::sort(w.skipped.begin(), w.skipped.end());
    Baseline baseline;
    if (stand_in) {
      baseline.records = &loaded;
    } else {
      if (!*source) return fail(std::move(*source).error());
      baseline.index = **source;
    }
    state.tracked_count = baseline.size();
    if (tracked != nullptr) {
      tracked->reserve(baseline.size());
      baseline.for_each(
          [&](std::string_view path, std::string_view) { tracked->emplace_back(path); });
    }
    const bool read_any =
        hash_candidates(root, files, cached ? &loaded : nullptr, baseline.index, read);
    // A file that could not be read is neither unchanged nor deleted: it
    // is unknown, and said to be.
    for (const Candidate* c : files) {
      if (c->hash.empty() && !c->unreadable.empty()) {
        w.warnings.push_back(
            fmt::format("skipped '{}': the file cannot be read ({})", escaped(c->path), c->unreadable));
      }
    }
    compare_with_baseline(files, baseline, w, state, read);

    if (cached) {
      leave_stat_cache(stat_cache, later, files, state, w, parts, loaded, stand_in ? stand_in : index_stat,
                       read_any);
    }
  } catch (...) {
    // Only allocation failure gets here. A partial walk would report files
    // it never reached as deleted, so report nothing rather than that.
    state.changes.clear();
    if (read != nullptr) read->by_path.clear();
    if (tracked != nullptr) tracked->clear();
    if (source && *source) state.tracked_count = (**source)->entries.size();
  }

  std::stable_sort(state.changes.begin(), state.changes.end(),
                   [](const FileState& a, const FileState& b) { return a.path < b.path; });
  state.warnings = std::move(w.warnings);
  std::sort(state.warnings.begin(), state.warnings.end());
  return state;
}

}  // namespace

std::size_t max_tracked_path_bytes(const std::filesystem::path& root) {
  // With the root and a separator the whole must stay below PATH_MAX.
  const std::size_t root_length = root.native().size() + 1;
  return root_length >= PATH_MAX - 1 ? 0 : PATH_MAX - 1 - root_length;
}

WorkingState compute_state(const std::filesystem::path& root, const Index& index,
                           const IgnoreRules& rules, const std::filesystem::path& stat_cache) {
  const IndexSource source{
      .load = [&]() -> Result<const Index*> { return &index; }, .file = {}, .needed = true};
  auto state = scan_against(root, source, rules, stat_cache, nullptr, nullptr, nullptr);
  // The index is at hand, so nothing can fail.
  return state ? std::move(*state) : WorkingState{};
}

Result<WorkingState> compute_state(const std::filesystem::path& root,
                                   const std::filesystem::path& index_file, Index* index,
                                   const IgnoreRules& rules,
                                   const std::filesystem::path& stat_cache, Background* later,
                                   ReadContents* read, std::vector<std::string>* tracked) {
  Index unwanted;
  Index& into = index != nullptr ? *index : unwanted;
  const IndexSource source{.load = [&]() -> Result<const Index*> {
                             ZORV_TRY(into, Index::load(index_file));
                             return &into;
                           },
                           .file = index_file,
                           .needed = index != nullptr};
  return scan_against(root, source, rules, stat_cache, later, index != nullptr ? read : nullptr,
                      tracked);
}

}  // namespace zorv
