/*
 * Tallies new files per directory, keyed by the directory's last name alone; coming() has to run
 * before the first file is written and added() once per named file.
 */
#include "core/store/added_objects.hpp"

#include <sys/stat.h>

namespace zorv {

AddedObjects::Dir AddedObjects::before_adding(const std::filesystem::path& dir) {
  Dir out;
  struct stat st;
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.before = FileStat::of(st);
  return out;
}

void AddedObjects::coming(const std::filesystem::path& dir) {
  // A repeated call keeps the first stat data, as later data could already reflect new files.
  dirs_.try_emplace(dir.filename().string(), before_adding(dir));
}

void AddedObjects::added(const std::filesystem::path& dir, std::uint64_t bytes) {
  // Only into a directory noted before (an entry made here has no stat data).
  Dir& d = dirs_[dir.filename().string()];
  ++d.files;
  d.bytes += bytes;
}

void AddedObjects::merge(const AddedObjects& other) {
  for (const auto& [name, theirs] : other.dirs_) {
    auto [it, inserted] = dirs_.try_emplace(name, theirs);
    if (inserted) continue;
    Dir& mine = it->second;
    // Differing starting points leave no common base for the summed additions.
    if (mine.before != theirs.before) mine.before.reset();
    mine.files += theirs.files;
    mine.bytes += theirs.bytes;
  }
}

}  // namespace zorv
