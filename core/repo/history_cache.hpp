#pragma once
// The history cache: what the reports read of each seal file (its header
// fields and the keyless check of its hashes) and what the log shows of it
// (its signature and warnings), keyed by the file's stat data, so the
// context report, status, summary and log neither parse nor hash every
// seal on every call.
//
// A recorded seal is used only when its file's stat data (size,
// modification and change times in nanoseconds, inode, device) still match
// and both times are older than the run that recorded it began and than
// the cache file itself: a file changed after it was read changes its
// change time, so a seal edited by hand is read and checked again. Every
// other seal is read and checked from its file, as without the cache.
//
// The cache is only ever a shortcut: a missing, unreadable or damaged file
// reads as an empty cache, and a failed write is dropped. Verification
// (`zorv verify`) never uses it.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/records/seal_header.hpp"
#include "core/repo/verify.hpp"
#include "core/records/seal.hpp"
#include "core/store/stat_cache.hpp"

namespace zorv {
class Repository;
}

namespace zorv::reports {

class HistoryCache {
 public:
  HistoryCache() = default;
  HistoryCache(HistoryCache&&) noexcept = default;
  HistoryCache& operator=(HistoryCache&&) noexcept = default;

  // The cache file of a state directory, and the file beside it that the
  // records of seals met since it was written are appended to.
  static std::filesystem::path file_in(const std::filesystem::path& zorv_dir);
  static std::filesystem::path extension_in(const std::filesystem::path& zorv_dir);

  // Reads the repository's cache and stats every seal file it records.
  static HistoryCache open(const Repository& repo);

  // What verify_seal without a key found of a seal, less the seal's id.
  struct HashCheck {
    bool content_hash_valid = false;
    bool chain_hash_valid = false;
    bool signature_present = false;
    std::optional<std::string> error;

    static HashCheck of(const SealVerification& v);
    SealVerification of_seal(std::string_view seal_id) const;
  };
  // A seal's header and the check of its own hashes.
  struct Loaded {
    SealHeader header;
    HashCheck check;
  };

  // The seal `id` with the errors of Repository::load_seal. The header of a
  // seal taken from the cache points into this cache; one read from its
  // file is kept in `store`, which also holds the changes of both.
  Result<Loaded> load(const Repository& repo, std::string_view id, SealStore& store);

  // Reads every usable record of the cache file on threads ahead of the
  // load() calls that give them: for a caller about to load nearly all.
  void read_all();

  // The number of seal records in the cache file and its extension.
  std::size_t size() const { return entries_.size() + more_.size(); }
  // Seals load() gave from the cache and from their files.
  std::size_t hits() const { return hits_; }
  std::size_t reads() const { return fresh_.size(); }

  // Records what this run read from seal files: appended to the
  // extension, or the cache file written whole (the extension then
  // removed) once the extension and the records that no longer hold have
  // grown large, or when the file was damaged; false when it could not be
  // written.
  bool save();

 private:
  struct Entry {
    FileStat stat;
    std::size_t begin = 0;  // the record in bytes_, line break included
    std::size_t end = 0;
    std::size_t payload = 0;  // where the fields after the stat data start
    bool usable = false;
  };

  std::filesystem::path file_;
  std::filesystem::path seals_dir_;
  FileBytes bytes_;  // the file as read; entries point into it
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> keys_;  // beside entries_: the leading digits of each id
  // The file's records come in ascending order of seal id, so a seal is
  // found by binary search; fresh records are kept in that order too.
  std::map<std::string, std::string, std::less<>> fresh_;  // seal id -> new record
  // The extension as read: its records that hold or held, one per seal
  // id, in id order, pointing into more_bytes_.
  std::filesystem::path more_file_;
  FileBytes more_bytes_;
  std::vector<Entry> more_;
  // Beside entries_ once read_all ran: each record read (none where it
  // did not read), with the changes of a run of records in a store of its own.
  std::vector<std::optional<Loaded>> read_;
  std::vector<SealStore> read_stores_;
  std::size_t stale_ = 0;  // records of either file that no longer hold
  std::int64_t started_ns_ = 0;
  std::size_t hits_ = 0;
  bool dirty_ = false;  // something to write
  bool whole_ = false;  // written whole when written

  void read_more(int dir_fd);
  bool append_fresh();
};

}  // namespace zorv::reports
