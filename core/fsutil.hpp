#pragma once
// File-system helpers: atomic replacement, whole-file reads and in-place
// writes, and the existence test used throughout (metadata readable).

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zorv {

namespace fs = std::filesystem;

// Replaces `path` so a reader sees the old or the new content whole: writes
// a sibling temporary file (extension replaced by, or name extended with,
// "tmp"), syncs it to stable storage, then renames it over the target.
// The target's directory must exist.
Result<void> atomic_write(const fs::path& path, std::string_view bytes);

// The temporary path atomic_write uses for `path`.
fs::path atomic_temp_path(const fs::path& path);

// True when the path's metadata can be read (symbolic links followed); any
// failure counts as absence.
bool path_exists(const fs::path& path);

// Reads the whole file in one buffer.
Result<std::string> read_file(const fs::path& path);
// Reads the whole file and requires valid UTF-8 (invalid text gives Io).
Result<std::string> read_text_file(const fs::path& path);

// Creates or truncates the file and writes all bytes in place (no temporary
// file). `mode` applies only when the file is created, reduced by the umask.
Result<void> write_file(const fs::path& path, std::string_view bytes, unsigned mode = 0666);

// Creates the directory and any missing ancestors.
Result<void> create_dirs(const fs::path& path);

}  // namespace zorv
