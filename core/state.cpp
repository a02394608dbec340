#include "core/state.hpp"

#include <dirent.h>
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

#include "core/fsutil.hpp"
#include "core/hash.hpp"
#include "core/parallel.hpp"
#include "core/stat_cache.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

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
  std::string_view hash;         // empty when the file could not be read
  std::string computed;          // the hash when the file was read
  std::optional<FileStat> stat;  // as taken before the read
};

struct Walk {
  std::vector<Candidate> candidates;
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

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// What the walk shares between its threads.
struct WalkShared {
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
    if (!directory_gone(errno)) w.unlisted.push_back(dir_path);
    return;
  }
  // Another workspace's tree (one stat per directory; the root is the
  // walked workspace itself): its files are not this workspace's.
  struct stat pointer;
  if (!dir_path.empty() && ::fstatat(fd, kWorkspacePointerFile.data(), &pointer, 0) == 0) {
    ::close(fd);
    return;
  }
  std::unique_ptr<DIR, DirCloser> dir_owner(::fdopendir(fd));
  if (!dir_owner) {
    ::close(fd);
    w.unlisted.push_back(dir_path);
    return;
  }
  DIR* dir = dir_owner.get();
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) w.unlisted.push_back(dir_path);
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
    } else if (ctx.root_length + raw.size() >= PATH_MAX) {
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

// Lists the tree on several threads, one directory at a time from a
// shared stack, each thread into its own results, which are then joined.
// The order of the results does not matter: the caller sorts what it
// reports. `stat_files` takes every file's stat data for the cache.
void walk_tree(const std::filesystem::path& root, const IgnoreRules& rules, bool stat_files,
               std::vector<Walk>& parts) {
  parts.resize(1);
  Walk& w = parts[0];
  // The root is opened as given (a link to the project is fine) and is not
  // subject to the name filter: a project folder named like an ignored
  // directory must still see its files.
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    if (!directory_gone(errno)) w.unlisted.emplace_back();
    return;
  }
  const FdCloser root_closer{root_fd};
  // Sealing opens what the walk lists as root/path, so a longer path would
  // be listed here and then fail there.
  const WalkShared ctx{root_fd, root.native().size() + 1, rules, stat_files};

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
  };

  const unsigned hardware = std::thread::hardware_concurrency();
  const unsigned thread_count = std::clamp(hardware == 0 ? 1u : hardware, 1u, 8u);
  parts.resize(thread_count);
  std::vector<std::thread> threads;
  threads.reserve(thread_count);
  for (unsigned k = 1; k < thread_count; ++k) {
    try {
      threads.emplace_back(work, std::ref(parts[k]));
    } catch (...) {
      break;  // no more threads: the ones started do the work
    }
  }
  work(parts[0]);
  for (std::thread& t : threads) t.join();
  if (failed) throw std::bad_alloc();
}

// Hashes every candidate, taking the hash from the cache for a file whose
// stat data match it; a file that cannot be read keeps no hash. Returns
// whether any file had to be read.
bool hash_candidates(const std::filesystem::path& root, const std::vector<Candidate*>& candidates,
                     const StatCache* cache) {
  // Paths are opened relative to the root, which spares every open the
  // lookup of the root's own path.
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const FdCloser root_closer{root_fd};
  std::atomic<bool> read_any = false;
  parallel_for(candidates.size(), [&](std::size_t k) {
    Candidate& c = *candidates[k];
    try {
      if (cache != nullptr && c.stat) {
        if (const auto known = cache->lookup(c.path, *c.stat)) {
          c.hash = *known;
          return;
        }
      }
      read_any.store(true, std::memory_order_relaxed);
      Result<std::string> bytes =
          root_fd >= 0 ? read_regular_file_at(root_fd, c.path) : read_regular_file(root / c.path);
      if (bytes) {
        c.computed = hash_bytes(*bytes);
        c.hash = c.computed;
      }
    } catch (...) {
      // Out of memory for one huge file: treated like an unreadable file.
      c.hash = {};
    }
  });
  return read_any.load();
}

// The cache the scan leaves: one entry per file it hashed with stat data.
// Written when a file had to be read or the set of files changed, so an
// entry too new to trust is trusted after the next scan. Without a read
// every entry came from the cache unchanged, so equal counts mean an equal
// cache.
void update_cache(const std::filesystem::path& file, const StatCache& loaded, bool read_any,
                  const std::vector<Candidate*>& candidates) {
  std::vector<StatCache::Record> next;
  next.reserve(candidates.size());
  for (const Candidate* file : candidates) {
    const Candidate& c = *file;
    if (!c.hash.empty() && c.stat) next.push_back({c.path, *c.stat, c.hash});
  }
  if (!read_any && next.size() == loaded.size()) return;
  (void)StatCache::save(file, std::move(next));
}

bool under_unlisted(const std::string& path, const std::vector<std::string>& unlisted) {
  for (const std::string& dir : unlisted) {
    if (dir.empty()) return true;
    if (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
        path[dir.size()] == '/')
      return true;
  }
  return false;
}

// The scan against the index `index_source` gives, which runs while the
// tree is walked (as does reading the stat cache).
Result<WorkingState> scan_against(const std::filesystem::path& root,
                                  const std::function<Result<const Index*>()>& index_source,
                                  const IgnoreRules& rules,
                                  const std::filesystem::path& stat_cache) {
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
    std::vector<std::function<void()>> beside;
    beside.emplace_back([&] {
      try {
        source = index_source();
      } catch (...) {
        source = fail(ZorvError::other("out of memory while loading the index"));
      }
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
    std::size_t total = 0;
    for (const Walk& part : parts) total += part.candidates.size();
    files.reserve(total);
    const auto append = [](auto& to, auto& from) {
      to.insert(to.end(), std::make_move_iterator(from.begin()),
                std::make_move_iterator(from.end()));
    };
    for (Walk& part : parts) {
      for (Candidate& c : part.candidates) files.push_back(&c);
      append(w.skipped, part.skipped);
      append(w.unlisted, part.unlisted);
      append(w.warnings, part.warnings);
    }
    if (!*source) return fail(std::move(*source).error());
    const Index& index = ***source;
    state.tracked_count = index.entries.size();
    if (!cached) {
      (void)hash_candidates(root, files, nullptr);
    } else {
      const bool read_any = hash_candidates(root, files, &loaded);
      update_cache(stat_cache, loaded, read_any, files);
    }

    // Every path the walk met (also unreadable and skipped files), sorted,
    // for the deleted check.
    std::vector<std::string_view> seen;
    seen.reserve(files.size() + w.skipped.size());
    for (const Candidate* file : files) {
      const Candidate& c = *file;
      seen.push_back(c.path);
      if (c.hash.empty()) continue;  // unreadable: seen, so neither modified nor deleted
      auto it = index.entries.find(c.path);
      if (it == index.entries.end()) {
        state.changes.push_back({c.path, FileStatus::New, std::string(c.hash)});
      } else if (it->second.hash != c.hash) {
        state.changes.push_back({c.path, FileStatus::Modified, std::string(c.hash)});
      }
    }
    for (const std::string& path : w.skipped) seen.push_back(path);
    std::sort(seen.begin(), seen.end());
    for (const auto& [path, entry] : index.entries) {
      if (std::binary_search(seen.begin(), seen.end(), std::string_view(path)) ||
          under_unlisted(path, w.unlisted)) {
        continue;
      }
      state.changes.push_back({path, FileStatus::Deleted, std::nullopt});
    }
  } catch (...) {
    // Only allocation failure gets here. A partial walk would report files
    // it never reached as deleted, so report nothing rather than that.
    state.changes.clear();
    if (source && *source) state.tracked_count = (**source)->entries.size();
  }

  std::stable_sort(state.changes.begin(), state.changes.end(),
                   [](const FileState& a, const FileState& b) { return a.path < b.path; });
  state.warnings = std::move(w.warnings);
  std::sort(state.warnings.begin(), state.warnings.end());
  return state;
}

}  // namespace

WorkingState compute_state(const std::filesystem::path& root, const Index& index,
                           const IgnoreRules& rules, const std::filesystem::path& stat_cache) {
  auto state = scan_against(
      root, [&]() -> Result<const Index*> { return &index; }, rules, stat_cache);
  // The index is at hand, so nothing can fail.
  return state ? std::move(*state) : WorkingState{};
}

Result<WorkingState> compute_state(const std::filesystem::path& root,
                                   const std::function<Result<Index>()>& load_index, Index& index,
                                   const IgnoreRules& rules,
                                   const std::filesystem::path& stat_cache) {
  return scan_against(
      root,
      [&]() -> Result<const Index*> {
        ZORV_TRY(index, load_index());
        return &index;
      },
      rules, stat_cache);
}

}  // namespace zorv
