#include "core/repo/tree_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <map>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonl.hpp"
#include "core/foundation/parallel.hpp"
#include "core/store/hash.hpp"
#include "core/store/ignore.hpp"

namespace zorv {

std::optional<struct stat> lstat_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

namespace {

// The components of a stored path; "/" and "\\" both separate them.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto cut = path.find_first_of("/\\");
    parts.push_back(path.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    path.remove_prefix(cut + 1);
  }
}

}  // namespace

Result<fs::path> checked_relative_path(const fs::path& root, std::string_view relative_path) {
  const auto refuse = [&] { return fail(ErrorKind::PathTraversal, std::string(relative_path)); };
  if (relative_path.empty()) return root;
  if (relative_path.front() == '/' || relative_path.front() == '\\') return refuse();
  if (relative_path.find('\0') != std::string_view::npos) return refuse();
  for (std::string_view part : path_components(relative_path)) {
    if (part == "..") return refuse();
  }
  return root / fs::path(std::string(relative_path));
}

Result<void> check_tree_key(std::string_view relative_path) {
  const auto refuse = [&] { return fail(ErrorKind::PathTraversal, std::string(relative_path)); };
  if (relative_path.empty()) return refuse();
  if (relative_path.front() == '/' || relative_path.front() == '\\') return refuse();
  if (relative_path.find('\0') != std::string_view::npos) return refuse();
  // One spelling per file: an empty or "." component (a doubled or
  // trailing separator, "a/./b") would let two keys name one file, or a
  // file key name a directory. A state directory at any depth, a nested
  // git checkout's included, or a workspace pointer never comes from the
  // walk of a tree, and writing one would hand git or zorv configuration to
  // whoever made the tree; in no spelling a file system takes for one
  // (".GIT", ".g\u200cit", ".git.", "GIT~1").
  for (std::string_view rest = relative_path;;) {
    const auto cut = rest.find_first_of("/\\");
    const std::string_view part = rest.substr(0, cut);
    if (part.empty() || part == "." || part == ".." || is_never_tracked_name(part)) {
      return refuse();
    }
    if (cut == std::string_view::npos) return {};
    rest.remove_prefix(cut + 1);
  }
}

Result<fs::path> checked_tree_path(const fs::path& root, std::string_view relative_path) {
  ZORV_TRY_VOID(check_tree_key(relative_path));
  return root / fs::path(std::string(relative_path));
}

Result<bool> check_parents(const fs::path& root, const fs::path& target, std::string_view key,
                           bool create, CheckedDirs* checked) {
  const fs::path relative_parent = target.lexically_relative(root).parent_path();
  fs::path current = root;
  for (const fs::path& component : relative_parent) {
    if (component.empty() || component == ".") continue;
    current /= component;
    if (checked && checked->contains(current.native())) continue;
    auto st = lstat_of(current);
    if (!st) {
      if (!create) return false;
      if (::mkdir(current.c_str(), 0777) != 0 && errno != EEXIST) {
        return fail(ZorvError::io_errno(errno, current));
      }
      st = lstat_of(current);
      if (!st) return fail(ZorvError::io_errno(errno, current));
    }
    if (S_ISLNK(st->st_mode)) return fail(ErrorKind::PathTraversal, std::string(key));
    if (!S_ISDIR(st->st_mode)) {
      if (!create) return false;
      return fail(ZorvError::io(std::make_error_code(std::errc::not_a_directory), current));
    }
    if (checked) checked->insert(current.native());
  }
  return true;
}

namespace {

ZorvError in_the_way(std::string_view operation, std::string_view obstacle, std::string_view path,
                     std::string_view reason) {
  return ZorvError::other(
      fmt::format("{} refused: '{}' is in the way of '{}' and {} — move it aside first", operation,
                  obstacle, path, reason));
}

Result<std::string> read_existing(const fs::path& place) {
  auto bytes = read_regular_file(place);
  if (!bytes && !bytes.error().is(ErrorKind::Io)) {
    return fail(ZorvError::io_message(bytes.error().message()));
  }
  return bytes;
}

// Why the entry at `rel` may not be removed, or nullopt when it is a
// tracked file holding exactly its indexed content.
Result<std::optional<std::string_view>> kept_because(const fs::path& work_tree,
                                                      const Index& current, const std::string& rel,
                                                      const struct stat& st) {
  const auto it = current.entries.find(rel);
  // A link or special file is never tracked, whatever the index says.
  if (!S_ISREG(st.st_mode) || it == current.entries.end()) {
    return std::optional<std::string_view>("is not tracked");
  }
  ZORV_TRY(std::string bytes, read_existing(work_tree / rel));
  if (hash_bytes(bytes) != it->second.hash) {
    return std::optional<std::string_view>("has unsealed changes");
  }
  return std::optional<std::string_view>();
}

// The directory at `rel` as an obstruction, when everything below it is a
// clean tracked file.
Result<Obstruction> directory_obstruction(const fs::path& work_tree, const Index& current,
                                          const std::string& rel, std::string_view operation) {
  Obstruction out;
  out.path = rel;
  out.is_directory = true;
  const fs::path dir = work_tree / rel;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec);
  if (ec) return fail(ZorvError::io(ec, dir));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ZorvError::io(ec, dir));
    const std::string inner = rel + "/" + it->path().lexically_relative(dir).generic_string();
    const auto st = lstat_of(it->path());
    if (!st) return fail(ZorvError::io_errno(errno, it->path()));
    if (S_ISDIR(st->st_mode)) {
      out.subdirs.push_back(inner);
      continue;
    }
    ZORV_TRY(auto reason, kept_because(work_tree, current, inner, *st));
    if (reason) return fail(in_the_way(operation, inner, rel, *reason));
    out.files.push_back(inner);
  }
  if (ec) return fail(ZorvError::io(ec, dir));
  return out;
}

// What stands at each target path (links not followed), in the target's
// order. The entries are looked at from several threads, a directory's
// files from one descriptor of it (which spares the kernel the walk from
// the top for each), a lone file from the work tree's; nothing is written
// meanwhile, so the findings are those of one pass in order.
std::vector<std::optional<struct stat>> lstat_targets(const fs::path& work_tree,
                                                      const Index& target) {
  std::vector<std::string_view> paths;
  paths.reserve(target.entries.size());
  for (const auto& [path, entry] : target.entries) paths.push_back(path);
  std::vector<std::optional<struct stat>> out(paths.size());
  const UniqueFd root(::open(work_tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Runs of neighbours in one directory; the empty key (the work tree
  // itself, which fstatat would not name) and a key ending in a separator
  // are looked at alone by their whole path.
  struct Run {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t dir_length = 0;  // 0: by the whole path
  };
  std::vector<Run> runs;
  for (std::size_t k = 0; k < paths.size();) {
    const std::size_t cut = paths[k].rfind('/');
    const std::size_t dir_length = cut == std::string_view::npos || cut + 1 == paths[k].size() ? 0 : cut;
    std::size_t end = k + 1;
    if (dir_length > 0) {
      const std::string_view dir = paths[k].substr(0, dir_length + 1);
      while (end < paths.size() && paths[end].starts_with(dir) &&
             paths[end].find('/', dir.size()) == std::string_view::npos && paths[end].size() > dir.size()) {
        ++end;
      }
    }
    runs.push_back({k, end, end - k > 1 ? dir_length : 0});
    k = end;
  }
  const auto look_alone = [&](std::size_t k) {
    struct stat st {};
    const std::string path(paths[k]);
    const int rc = root.valid() && !path.empty()
                       ? ::fstatat(root.get(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                       : ::lstat((work_tree / path).c_str(), &st);
    if (rc == 0) out[k] = st;
  };
  parallel_for(runs.size(), [&](std::size_t r) {
    const Run& run = runs[r];
    if (run.dir_length == 0 || !root.valid()) {
      for (std::size_t k = run.begin; k < run.end; ++k) look_alone(k);
      return;
    }
    // Opened as lstat would walk it: links among the parents followed.
    const std::string dir(paths[run.begin].substr(0, run.dir_length));
    const UniqueFd dir_fd(::openat(root.get(), dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd.valid()) return;  // missing or no directory: nothing stands at any of them
    for (std::size_t k = run.begin; k < run.end; ++k) {
      const std::string name(paths[k].substr(run.dir_length + 1));
      struct stat st {};
      if (::fstatat(dir_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) out[k] = st;
    }
  });
  return out;
}

}  // namespace

Result<std::vector<Obstruction>> find_obstructions(const fs::path& work_tree, const Index& current,
                                                   const Index& target, std::string_view operation,
                                                   TreeWriteCheck check,
                                                   std::vector<std::optional<struct stat>>* stats) {
  std::map<std::string, Obstruction> found;
  // Parents already seen to be directories: each is looked at once.
  std::unordered_set<std::string_view> dirs;  // prefixes of the target's keys
  const std::vector<std::optional<struct stat>> found_at = lstat_targets(work_tree, target);
  if (stats) stats->clear();
  std::size_t at = 0;
  for (const auto& [path, entry] : target.entries) {
    const std::optional<struct stat>& st = found_at[at++];
    // The parents: each must be a directory, or a clean tracked file that
    // goes to make room for one.
    for (std::size_t cut = path.find('/'); cut != std::string::npos;
         cut = path.find('/', cut + 1)) {
      const std::string_view parent_key = std::string_view(path).substr(0, cut);
      // A directory already found was a parent before, and no file then.
      if (dirs.contains(parent_key)) continue;
      const std::string parent(parent_key);
      if (target.entries.contains(parent)) {
        return fail(ZorvError::json(fmt::format(
            "the tree holds '{}' both as a file and as a directory of '{}'", parent, path)));
      }
      const std::string_view last = std::string_view(parent).substr(parent.rfind('/') + 1);
      if (last.empty() || last == ".") continue;
      const auto parent_st = lstat_of(work_tree / parent);
      if (!parent_st) break;
      if (S_ISDIR(parent_st->st_mode)) {
        dirs.insert(parent_key);
        continue;
      }
      if (S_ISLNK(parent_st->st_mode)) return fail(ErrorKind::PathTraversal, path);
      ZORV_TRY(auto reason, kept_because(work_tree, current, parent, *parent_st));
      if (reason) return fail(in_the_way(operation, parent, path, *reason));
      Obstruction file;
      file.path = parent;
      file.files = {parent};
      found.try_emplace(parent, std::move(file));
      break;
    }

    if (stats) stats->push_back(st);
    if (!st) continue;
    if (S_ISDIR(st->st_mode)) {
      ZORV_TRY(Obstruction dir, directory_obstruction(work_tree, current, path, operation));
      found.try_emplace(path, std::move(dir));
      continue;
    }
    if (check.keep_untracked && !current.entries.contains(path)) {
      bool same = false;
      if (S_ISREG(st->st_mode)) {
        ZORV_TRY(std::string bytes, read_existing(work_tree / path));
        same = hash_bytes(bytes) == entry.hash;
      }
      if (!same) {
        return fail(ZorvError::other(fmt::format(
            "{} refused: '{}' exists in the working tree but is not tracked, and the incoming "
            "seal would overwrite it — move it aside first",
            operation, path)));
      }
    }
  }

  std::vector<Obstruction> out;
  out.reserve(found.size());
  for (auto& [path, obstruction] : found) out.push_back(std::move(obstruction));
  return out;
}

}  // namespace zorv
