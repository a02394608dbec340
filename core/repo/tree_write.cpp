#include "core/repo/tree_write.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <map>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/records/workspace.hpp"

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

Result<fs::path> checked_tree_path(const fs::path& root, std::string_view relative_path) {
  ZORV_TRY(fs::path place, checked_relative_path(root, relative_path));
  // One spelling per file: an empty or "." component (a doubled or
  // trailing separator, "a/./b") would let two keys name one file, or a
  // file key name a directory. A state directory at any depth, a nested
  // git checkout's included, never comes from the walk of a tree, and
  // writing one would hand git or zorv configuration to whoever made the
  // tree.
  for (std::string_view part : path_components(relative_path)) {
    if (part.empty() || part == "." || part == ".zorv" || part == ".git" ||
        part == kWorkspacePointerFile) {
      return fail(ErrorKind::PathTraversal, std::string(relative_path));
    }
  }
  return place;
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

}  // namespace

Result<std::vector<Obstruction>> find_obstructions(const fs::path& work_tree, const Index& current,
                                                   const Index& target, std::string_view operation,
                                                   TreeWriteCheck check,
                                                   std::vector<std::optional<struct stat>>* stats) {
  std::map<std::string, Obstruction> found;
  // Parents already seen to be directories: each is looked at once.
  std::unordered_set<std::string> dirs;
  if (stats) stats->clear();
  for (const auto& [path, entry] : target.entries) {
    // The parents: each must be a directory, or a clean tracked file that
    // goes to make room for one.
    for (std::size_t cut = path.find('/'); cut != std::string::npos;
         cut = path.find('/', cut + 1)) {
      const std::string parent = path.substr(0, cut);
      if (target.entries.contains(parent)) {
        return fail(ZorvError::json(fmt::format(
            "the tree holds '{}' both as a file and as a directory of '{}'", parent, path)));
      }
      const std::string_view last = std::string_view(parent).substr(parent.rfind('/') + 1);
      if (last.empty() || last == ".") continue;
      if (dirs.contains(parent)) continue;
      const auto st = lstat_of(work_tree / parent);
      if (!st) break;
      if (S_ISDIR(st->st_mode)) {
        dirs.insert(parent);
        continue;
      }
      if (S_ISLNK(st->st_mode)) return fail(ErrorKind::PathTraversal, path);
      ZORV_TRY(auto reason, kept_because(work_tree, current, parent, *st));
      if (reason) return fail(in_the_way(operation, parent, path, *reason));
      Obstruction file;
      file.path = parent;
      file.files = {parent};
      found.try_emplace(parent, std::move(file));
      break;
    }

    const auto st = lstat_of(work_tree / path);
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
