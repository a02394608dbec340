#pragma once
// The total size of the state directory, measured after every seal. The
// object store's fan-out directories hold most of its files, and an object
// file never changes once it has its name, so the sum of a fan-out
// directory's files stays right for as long as the directory's own stat
// data do: adding, renaming or removing an object changes them. Those sums
// are kept in gc/object-sizes between runs; everything else is measured
// afresh each time.
//
// A sum is kept only when the directory was last changed before the
// measurement began (by the file system's coarse clock): a change in the
// same clock tick could leave its times as they were. The file is only ever
// a shortcut: a missing, unreadable or damaged one reads as empty, and a
// failed write is dropped.

#include <cstdint>
#include <filesystem>

namespace zorv {

// The cache file of a state directory.
std::filesystem::path object_sizes_file(const std::filesystem::path& state_dir);

// The same figure as total_file_size(state_dir): the sizes of every regular
// file below it, links not followed, what cannot be measured counting as
// nothing. Updates the cache file when gc/ exists.
std::uint64_t measure_state_total(const std::filesystem::path& state_dir);

}  // namespace zorv
