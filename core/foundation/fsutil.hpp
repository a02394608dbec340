#pragma once
// File-system helpers: atomic replacement, whole-file reads and in-place
// writes, and the existence test used throughout (metadata readable).

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/foundation/error.hpp"

namespace zorv {

namespace fs = std::filesystem;

// Replaces `path` so a reader sees the old or the new content whole: writes
// a sibling temporary file of its own (see create_temp_file), syncs it to
// stable storage, renames it over the target and syncs the directory so the
// rename survives a crash. The target's directory must exist. On failure
// the target keeps its old content (a failed directory sync is reported
// although the rename has happened) and the temporary file is removed.
Result<void> atomic_write(const fs::path& path, std::string_view bytes);
// The same for many files: the directory is added to `unsynced_dirs`
// instead of being synced, for the caller to sync each directory once
// after the last write.
Result<void> atomic_write(const fs::path& path, std::string_view bytes,
                          std::set<fs::path>& unsynced_dirs);

// Replaces a file a user keeps and may have shared or restricted, as
// atomically as atomic_write but leaving it as a rewrite in place would: a
// symbolic link is followed and its final target replaced (the link
// stays), and an existing file keeps its permission bits and, where this
// process may set them, its owner and group. A missing file is created as
// atomic_write creates it.
Result<void> atomic_rewrite(const fs::path& path, std::string_view bytes);

// The first half of atomic_write, for a replacement whose content is ready
// before it may take effect: the content is written and synced under the
// temporary name, and publish() renames it over the target and syncs the
// directory. A write never published is removed.
class PendingWrite {
 public:
  // With `keep`, the new file takes the permission bits and (where
  // permitted) the owner and group that `keep` describes.
  static Result<PendingWrite> prepare(const fs::path& path, std::string_view bytes,
                                      const struct stat* keep = nullptr);
  PendingWrite(PendingWrite&& other) noexcept;
  PendingWrite& operator=(PendingWrite&& other) noexcept;
  ~PendingWrite();

  // With `unsynced_dirs` the directory is added there instead of synced.
  Result<void> publish(std::set<fs::path>* unsynced_dirs = nullptr);
  const fs::path& target() const { return target_; }

 private:
  PendingWrite(fs::path target, fs::path temp)
      : target_(std::move(target)), temp_(std::move(temp)) {}
  void discard();

  fs::path target_;
  fs::path temp_;  // empty once published or discarded
};

// Syncs a directory so renames inside it survive a crash; file systems
// that cannot sync a directory count as success.
Result<void> sync_directory(const fs::path& dir);

// The prefix every temporary path for `path` starts with: the target's name
// followed by ".tmp." in the same directory.
fs::path atomic_temp_path(const fs::path& path);

// An open descriptor for a new temporary file beside `target`, named
// "<target name>.tmp.<pid>.<16 hex digits>" and created exclusively so no
// two writers share it; `mode` is reduced by the umask. The caller closes
// the descriptor and renames or removes the file.
struct TempFile {
  int fd = -1;
  fs::path path;
};
Result<TempFile> create_temp_file(const fs::path& target, unsigned mode = 0666);

// True when `name` has the form create_temp_file gives (with any stem), so
// directory listings can tell an abandoned temporary file from a record.
bool is_temp_file_name(std::string_view name);

// The parts of a name exactly as create_temp_file gives it:
// "<target name>.tmp.<pid>.<16 lowercase hex digits>" with a non-empty
// target name. None for any other name.
struct TempFileName {
  std::string_view target;  // the name of the file it was to replace
  long pid = 0;             // the process that created it
};
std::optional<TempFileName> parse_temp_file_name(std::string_view name);

// Removes the temporary files in `dir` that a replacement of one of
// `targets` (file names in `dir`) left behind when its process died before
// putting it in place. A file whose process still runs is left alone.
// Failures are ignored: what stays behind is garbage, never a record.
void remove_stale_temp_files(const fs::path& dir, const std::set<std::string>& targets);

// True when the path's metadata can be read (symbolic links followed); any
// failure counts as absence.
bool path_exists(const fs::path& path);

// Reads the whole file in one buffer.
Result<std::string> read_file(const fs::path& path);
// Like read_file, for a path that must be a regular file: a symbolic link,
// FIFO or other special file is refused instead of followed or waited on.
// With `info`, the stat data of the file that was read are stored there.
Result<std::string> read_regular_file(const fs::path& path, struct stat* info = nullptr);
// What a record of one kind can hold at most, and its name for messages.
struct ReadLimit {
  std::uint64_t bytes;
  std::string_view what;  // "seal record", say
  // Settings files may be shared through a link, which is then followed
  // (to a regular file still).
  bool follow_link = false;
};
// Record sizes no record zorv writes comes near; a file past one is not
// read into memory. A seal lists every file of its tree (1 GiB is millions
// of files); a spec lists its seals; a head holds one seal id; a
// workspace's config.toml holds a few names and a path.
inline constexpr ReadLimit kSealRecordLimit{1u << 30, "seal record"};
inline constexpr ReadLimit kSpecRecordLimit{64u << 20, "spec record"};
inline constexpr ReadLimit kHeadFileLimit{4096, "head file"};
inline constexpr ReadLimit kWorkspaceRecordLimit{1u << 20, "workspace record"};
// An index lists every file of a tree, as a seal does; a cache holds a line
// or two a file or a seal; the other state files (a pending convergence,
// when convergence last ran, the collector's settings) hold a few records.
inline constexpr ReadLimit kIndexFileLimit{1u << 30, "index"};
inline constexpr ReadLimit kCacheFileLimit{1u << 30, "cache file"};
inline constexpr ReadLimit kStateFileLimit{64u << 20, "state file"};
inline constexpr ReadLimit kKeyFileLimit{4096, "key file"};
inline constexpr ReadLimit kSettingsFileLimit{64u << 20, "settings file", true};
// read_regular_file for a record that came from outside: a file of more
// than `limit.bytes` (by its metadata or as read) is Io naming the file,
// without reading on. A link is followed only as `limit` says.
Result<std::string> read_record_file(const fs::path& path, const ReadLimit& limit);
// read_record_file that also requires valid UTF-8, as read_text_file does.
Result<std::string> read_record_text(const fs::path& path, const ReadLimit& limit);
// read_record_file that follows a symbolic link to the regular file it
// names; a FIFO or device there is refused without waiting or reading.
Result<std::string> read_record_file_following(const fs::path& path, const ReadLimit& limit);
// The same for a path relative to an open directory.
Result<std::string> read_regular_file_at(int dir_fd, const std::string& relative);
// Replaces `path` by a temporary file and a rename without syncing either:
// for caches, which a crash may lose but never leave half written. False
// when it could not be written (the temporary file is removed).
bool replace_file_unsynced(const std::filesystem::path& path, std::string_view bytes);
// Readies `size` bytes at `data` that are about to be written in full:
// from a megabyte on, large pages are asked for and every page is faulted
// in with one call, a fraction of the cost of faulting them one by one.
// Only advice: a system that refuses it faults the pages in as they are
// written.
void prepare_for_writing(char* data, std::size_t size);

// A file's bytes, held in memory that is mapped and filled in one step
// when the file is large: the big state files are read by every command,
// and a heap buffer of their size is faulted in page by page.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  std::string_view view() const { return map_ ? std::string_view(map_, size_) : text_; }

 private:
  friend Result<FileBytes> read_file_bytes(const std::filesystem::path&, bool, struct stat*,
                                           const ReadLimit*);
  char* map_ = nullptr;
  std::size_t size_ = 0;    // bytes read into the mapping
  std::size_t mapped_ = 0;  // its length
  std::string text_;        // small files, or one that grew while read
};
// read_file (or, with `regular_only`, read_regular_file with `info`) into
// FileBytes; the same errors. With `limit` (regular files only), a file
// past it is refused as read_record_file refuses it.
Result<FileBytes> read_file_bytes(const std::filesystem::path& path, bool regular_only,
                                  struct stat* info = nullptr, const ReadLimit* limit = nullptr);
// The sum of the sizes of the regular files under `root`, links not
// followed; what cannot be listed or measured counts as nothing. The
// directories directly under `root` named in `skip_dirs` are left out.
std::uint64_t total_file_size(const std::filesystem::path& root,
                              std::initializer_list<std::string_view> skip_dirs = {});
// Reads the whole file and requires valid UTF-8 (invalid text gives Io).
Result<std::string> read_text_file(const fs::path& path);
// Like read_text_file, with nullopt when the file or a directory on its
// path does not exist; with `limit`, read as read_record_text reads.
Result<std::optional<std::string>> read_text_file_if_present(const fs::path& path,
                                                             const ReadLimit* limit = nullptr);

// Creates or truncates the file and writes all bytes in place (no temporary
// file). `mode` applies only when the file is created, reduced by the umask.
// A symbolic link at `path` is not followed (Io).
Result<void> write_file(const fs::path& path, std::string_view bytes, unsigned mode = 0666);

// Creates the directory and any missing ancestors.
Result<void> create_dirs(const fs::path& path);

// Calls fn for every regular file below `root`, depth first. Symbolic links
// are neither followed nor reported, and an entry or directory that cannot
// be read is skipped alone rather than ending the walk.
void for_each_regular_file(const fs::path& root,
                           const std::function<void(const fs::directory_entry&)>& fn);

// Writes all bytes to a descriptor, retrying short and interrupted writes;
// false with errno set on failure.
bool fd_write_all(int fd, std::string_view bytes);
// The strongest sync the platform offers (F_FULLFSYNC where it exists,
// which also empties the drive cache; fsync elsewhere); false with errno.
bool fd_full_sync(int fd);

}  // namespace zorv
