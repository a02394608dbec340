// Push and pull between the project and a directory remote. Objects and
// seals are immutable and only copied; specs are merged; spec heads and
// HEAD only move forward.
//
// Every copy goes to a temporary name beside its target, is synced and then
// renamed, so an interrupted run never leaves a truncated file under a
// final name, which a later run would take as present and skip for good.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/write_batch.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/lock.hpp"
#include "core/foundation/parallel.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/restored_away.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sync.hpp"
#include "core/repo/sync_marks.hpp"
#include "core/repo/tree_write.hpp"
#include "core/foundation/text.hpp"
#include "core/repo/remotes.hpp"
#include "core/repo/spec_merge.hpp"
#include "core/repo/seal_intent.hpp"
#include "core/records/workspace.hpp"

namespace zorv {

namespace {

constexpr auto kRemoteLockTimeout = std::chrono::seconds(10);
constexpr auto kRepoLockTimeout = std::chrono::seconds(5);
constexpr std::string_view kSealSuffix = ".json";

// The order in which the files of one exchange go in place: what a file
// refers to is in place before it.
constexpr unsigned kObjectsRank = 0;
constexpr unsigned kSealsRank = 1;
constexpr unsigned kSpecsRank = 2;
constexpr unsigned kHeadsRank = 3;

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Only a clean timeout is a lock timeout; any other failure to take the lock
// keeps its own error so the user sees what went wrong.
Result<RepoLock> take_remote_lock(const fs::path& remote) {
  auto lock = RepoLock::acquire_named(remote, "remote.lock", kRemoteLockTimeout);
  if (!lock && lock.error().is(ErrorKind::LockTimeout)) return fail(ErrorKind::RemoteLockTimeout);
  return lock;
}

// The entries of a directory, each with its name; a listing failure is Io.
template <class Fn>
Result<void> for_each_entry(const fs::path& dir, Fn&& fn) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ZorvError::io(ec, dir));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    ZORV_TRY_VOID(fn(*it));
  }
  if (ec) return fail(ZorvError::io(ec, dir));
  return {};
}

bool is_regular(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_regular_file(ec) && !entry.is_symlink(ec);
}

enum class ObjectFile { Sound, Damaged, OverLimit };

// Whether the object file holds content that hashes to `id`; one that
// decodes to more than `limit` bytes is told apart, since the store refuses
// it by name.
ObjectFile check_object_file(const std::string& bytes, std::string_view id, std::uint64_t limit) {
  auto content = decompress_object(bytes, limit);
  if (content) return hash_bytes(*content) == id ? ObjectFile::Sound : ObjectFile::Damaged;
  return content.error().message().starts_with("decompression bomb:") ? ObjectFile::OverLimit
                                                                       : ObjectFile::Damaged;
}

bool object_file_sound(const std::string& bytes, std::string_view id, std::uint64_t limit) {
  return check_object_file(bytes, id, limit) == ObjectFile::Sound;
}

// The seal id a file name stands for, or none when it is not a seal file.
std::optional<std::string> seal_id_of(std::string_view name) {
  if (!name.ends_with(kSealSuffix)) return std::nullopt;
  name.remove_suffix(kSealSuffix.size());
  if (!is_object_id(name)) return std::nullopt;
  return std::string(name);
}

bool seal_file_sound(const std::string& bytes, std::string_view id) {
  auto seal = Seal::parse(bytes);
  return seal && seal->id == id;
}

// A spec head name is one plain component and never an abandoned temporary.
bool is_head_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return !is_temp_file_name(name);
}

// The trimmed seal id a head or HEAD file holds; none when blank.
// Unreadable is Io; anything that is not a seal id is InvalidInput.
Result<std::optional<std::string>> read_head_file(const fs::path& path) {
  ZORV_TRY(std::string text, read_record_file(path, kHeadFileLimit));
  const std::string_view id = text::trim(text);
  if (id.empty()) return std::optional<std::string>{};
  if (!is_object_id(id)) {
    return fail(ZorvError::invalid_input(
        fmt::format("{} does not hold a seal id", path.string())));
  }
  return std::optional<std::string>{std::string(id)};
}

// The remote's HEAD: a missing or unreadable file reads as none, but a
// readable one must hold a seal id, since it is written into the project.
Result<std::optional<std::string>> read_remote_head(const fs::path& remote) {
  const fs::path path = remote / "HEAD";
  if (!path_exists(path)) return std::optional<std::string>{};
  auto head = read_head_file(path);
  if (!head && head.error().is(ErrorKind::Io)) return std::optional<std::string>{};
  return head;
}

// A seal read from the first of the given seal directories that holds it.
std::optional<Seal> find_seal(std::initializer_list<fs::path> dirs, const std::string& id) {
  if (!is_object_id(id)) return std::nullopt;
  for (const fs::path& dir : dirs) {
    auto text = read_record_file(dir / (id + ".json"), kSealRecordLimit);
    if (!text) continue;
    if (auto seal = Seal::parse(*text)) return std::move(*seal);
  }
  return std::nullopt;
}

// Whether `ancestor` lies on the parent chain of `descendant` (itself
// included), the parent of a seal told by `parent_of` (none when the seal
// cannot be read or has no parent).
template <class ParentOf>
bool descends_through(ParentOf&& parent_of, const std::string& descendant, const std::string& ancestor) {
  if (descendant == ancestor) return true;
  std::set<std::string> seen;
  std::string current = descendant;
  while (seen.insert(current).second) {
    std::optional<std::string> parent = parent_of(current);
    if (!parent) return false;
    if (*parent == ancestor) return true;
    current = std::move(*parent);
  }
  return false;
}

// The same reading seals from the given directories. A walk that meets a
// seal of `away` (taken off the chain by a restore) ends there: a line of
// work through it is no descent.
bool descends_in(std::initializer_list<fs::path> dirs, const std::string& descendant,
                 const std::string& ancestor, const std::set<std::string>* away = nullptr) {
  return descends_through(
      [&](const std::string& id) -> std::optional<std::string> {
        if (away && away->contains(id)) return std::nullopt;
        auto seal = find_seal(dirs, id);
        if (!seal) return std::nullopt;
        return seal->parent;
      },
      descendant, ancestor);
}

// HEAD's move in a pull; RestoredAway is a fast-forward only through seals
// a restore took away here, which is refused.
enum class HeadMove { None, Forward, Diverged, RestoredAway };

// The refusal of a pull whose remote HEAD builds on seals a restore took
// away: they are named, with the way to take them back.
ZorvError restored_away_refusal(std::initializer_list<fs::path> dirs, const std::string& theirs,
                                const std::set<std::string>& away) {
  std::vector<std::string> named;
  std::set<std::string> seen;
  std::optional<std::string> current = theirs;
  while (current && seen.insert(*current).second) {
    if (away.contains(*current)) named.emplace_back(text::prefix_chars(*current, 12));
    auto seal = find_seal(dirs, *current);
    if (!seal) break;
    current = seal->parent;
  }
  return ZorvError::other(fmt::format(
      "pull refused: the remote's HEAD {} holds seal(s) {} that a restore here took away — HEAD, the "
      "spec heads and the working tree stay as restored (the remote's seals were copied); run `zorv restore "
      "{}` to take its work back",
      text::prefix_chars(theirs, 12), fmt::join(named, ", "), text::prefix_chars(theirs, 12)));
}

// True when `descendant` is `ancestor` or has it among its parents in the
// local seals. Never fails.
bool is_descendant(const Repository& repo, std::string_view descendant, std::string_view ancestor) {
  return descends_in({repo.state_dir() / "seals"}, std::string(descendant), std::string(ancestor));
}

}  // namespace

namespace {

// The first failure of several steps run at once, in the order of the steps.
Result<void> first_failure(std::vector<Result<void>>& outcomes) {
  for (Result<void>& outcome : outcomes) {
    if (!outcome) return fail(std::move(outcome).error());
  }
  return {};
}

// A regular source file whose copy at the destination is missing or of
// another size.
struct Wanted {
  fs::path source;
  fs::path target;
  std::string id;      // what the file name stands for
  std::size_t pair = 0;  // the directory pair of Agreement it was found in
  bool target_listed = false;  // the destination directory lists the name
};

// The directory pairs one exchange compares file by file, and whether each
// was left with every file of its source at its destination: those pairs
// are recorded in the sync marks once the copies are in place, and a pair
// the marks show agreeing is not looked into at all. Without marks every
// pair is compared and nothing is recorded.
class Agreement {
 public:
  explicit Agreement(SyncMarks* marks) : marks_(marks) {}

  // The pair to compare, or none when the marks show that it still agrees.
  // May be called from several threads at once.
  std::optional<std::size_t> examine(const fs::path& source, const fs::path& destination) {
    std::optional<SyncMarks::Look> seen;
    if (marks_ != nullptr) {
      seen = SyncMarks::look(source);
      const std::optional<SyncMarks::Look> there = SyncMarks::look(destination);
      if (seen && there && marks_->agree(source, *seen, destination, *there)) return std::nullopt;
    }
    const std::lock_guard lock(mutex_);
    pairs_.push_back(Pair{.source = source, .destination = destination, .source_seen = seen});
    return pairs_.size() - 1;
  }
  // A file of the pair that the destination still lacks (one not copied
  // because the source's copy is damaged).
  void missed(std::size_t pair) {
    const std::lock_guard lock(mutex_);
    pairs_[pair].complete = false;
  }
  // Once the copies are in place: records the pairs left agreeing, each
  // with its source as it was before it was listed (a file added since
  // then changes it) and its destination as it is now.
  void record() {
    if (marks_ == nullptr) return;
    for (const Pair& pair : pairs_) {
      if (!pair.complete || !pair.source_seen) continue;
      if (auto there = SyncMarks::look(pair.destination)) {
        marks_->record(pair.source, *pair.source_seen, pair.destination, *there);
      }
    }
  }

 private:
  struct Pair {
    fs::path source;
    fs::path destination;
    std::optional<SyncMarks::Look> source_seen;
    bool complete = true;
  };
  SyncMarks* marks_;
  std::mutex mutex_;
  std::deque<Pair> pairs_;
};

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

// The regular files of `source_dir` that `id_of` names (a file name to an
// id, or none to leave the entry out) and that `target_dir` lacks or holds
// at another size. A file copied before under the same name is taken as
// present when its size is the source's: copies are renamed into place
// whole, so only damage done to the destination since (a cut-off copy by
// another tool, say) leaves another size, and that is read and checked
// before it is kept. Both directories are listed and only the files the
// destination lists are stat'ed, on both sides, so an up-to-date side costs
// two stats a file and no read and a fresh one no stat at all; a pair of
// directories the sync marks show agreeing is not listed at all (see
// Agreement).
template <class IdOf>
Result<void> scan_wanted(const fs::path& source_dir, const fs::path& target_dir, IdOf&& id_of,
                         std::size_t pair, std::vector<Wanted>& out) {
  DirHandle source(::opendir(source_dir.c_str()), ::closedir);
  if (!source) return fail(ZorvError::io_errno(errno, source_dir));
  // A destination that cannot be listed is taken as empty: every file is
  // then copied, and a copy that cannot be made fails.
  DirHandle target(::opendir(target_dir.c_str()), ::closedir);
  std::unordered_set<std::string> listed;
  while (target) {
    const dirent* e = ::readdir(target.get());
    if (e == nullptr) break;
    listed.emplace(e->d_name);
  }
  const int target_fd = target ? ::dirfd(target.get()) : -1;
  const int source_fd = ::dirfd(source.get());
  // errno tells the end of the listing from a failure only when cleared
  // before each step.
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(source.get());
    if (e == nullptr) {
      err = errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    std::optional<std::string> id = id_of(name);
    if (!id) continue;
    const bool there = listed.contains(e->d_name);
    struct stat st {};
    if ((there || e->d_type == DT_UNKNOWN) &&
        (::fstatat(source_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))) {
      continue;
    }
    struct stat at_target {};
    if (there && ::fstatat(target_fd, e->d_name, &at_target, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(at_target.st_mode) && at_target.st_size == st.st_size) {
      continue;
    }
    out.push_back(Wanted{.source = source_dir / name,
                         .target = target_dir / name,
                         .id = std::move(*id),
                         .pair = pair,
                         .target_listed = there});
  }
  if (err != 0) return fail(ZorvError::io_errno(err, source_dir));
  return {};
}

// The names of the subdirectories of `dir` (links not followed).
Result<std::vector<std::string>> subdirectories(const fs::path& dir) {
  std::vector<std::string> out;
  DirHandle listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return fail(ZorvError::io_errno(errno, dir));
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(listing.get());
    if (e == nullptr) {
      if (errno != 0) return fail(ZorvError::io_errno(errno, dir));
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(::dirfd(listing.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    if (is_dir) out.emplace_back(name);
  }
  return out;
}

// Whether a destination file that is there at another size still holds
// what it should (`sound` judges the bytes); an unreadable one, or one
// past `limit`, does not.
template <class Sound>
bool kept_as_is(const Wanted& wanted, Sound&& sound, const ReadLimit* limit = nullptr) {
  if (!wanted.target_listed) return false;
  const fs::path& target = wanted.target;
  auto existing = limit ? read_record_file(target, *limit) : read_regular_file(target);
  return existing && sound(*existing);
}

// Seal files wanted at the destination, read and checked once: each is the
// seal its name says, and the destination lacks it or holds it damaged.
struct IncomingSeal {
  fs::path target;
  std::string bytes;
  Seal seal;
};

// The seal files of `source` the destination lacks or holds at another
// size; none when the sync marks show the two agreeing.
Result<std::vector<Wanted>> wanted_seal_files(const fs::path& source, const fs::path& destination,
                                              Agreement& agreement) {
  std::vector<Wanted> wanted;
  if (!is_dir(source)) return wanted;
  const std::optional<std::size_t> pair = agreement.examine(source, destination);
  if (!pair) return wanted;
  ZORV_TRY_VOID(scan_wanted(source, destination, seal_id_of, *pair, wanted));
  return wanted;
}

// One wanted seal file read and checked to be the seal its name says; none
// when the destination's copy is sound after all or the source's is damaged
// (which is not spread).
Result<std::optional<IncomingSeal>> read_incoming(const Wanted& w, Agreement& agreement) {
  if (kept_as_is(w, [&](const std::string& bytes) { return seal_file_sound(bytes, w.id); },
                 &kSealRecordLimit)) {
    return std::optional<IncomingSeal>{};
  }
  ZORV_TRY(std::string bytes, read_record_file(w.source, kSealRecordLimit));
  auto seal = Seal::parse(bytes);
  if (!seal || seal->id != w.id) {
    agreement.missed(w.pair);
    return std::optional<IncomingSeal>{};
  }
  return std::optional<IncomingSeal>{
      IncomingSeal{.target = w.target, .bytes = std::move(bytes), .seal = std::move(*seal)}};
}

Result<std::vector<IncomingSeal>> incoming_seals(const fs::path& source, const fs::path& destination,
                                                 Agreement& agreement) {
  ZORV_TRY(std::vector<Wanted> wanted, wanted_seal_files(source, destination, agreement));
  std::vector<std::optional<IncomingSeal>> read(wanted.size());
  std::vector<Result<void>> outcomes(wanted.size());
  parallel_for(wanted.size(), [&](std::size_t i) {
    auto one = read_incoming(wanted[i], agreement);
    if (one) read[i] = std::move(*one);
    else outcomes[i] = fail(std::move(one).error());
  });
  ZORV_TRY_VOID(first_failure(outcomes));
  std::vector<IncomingSeal> out;
  for (auto& one : read) {
    if (one) out.push_back(std::move(*one));
  }
  return out;
}

// Writes the checked seal files into `batch`: the number written, also
// when one fails (what was written before it is still put in place by the
// batch's commit, so a rerun skips it).
std::uint64_t stage_seals(const std::vector<IncomingSeal>& seals, WriteBatch& batch, Result<void>& failure) {
  std::vector<Result<void>> outcomes(seals.size());
  std::atomic<std::uint64_t> count{0};
  parallel_io_for(seals.size(), [&](std::size_t i) {
    outcomes[i] = batch.add(seals[i].target, seals[i].bytes, kSealsRank);
    if (outcomes[i]) count.fetch_add(1, std::memory_order_relaxed);
  });
  failure = first_failure(outcomes);
  return count.load();
}

// What the author check found of one incoming seal: what of a secured seal
// no longer matches its content (nothing when all does), and who vouches
// for it.
struct AuthorCheck {
  std::string_view altered;
  SignerCheck signer;
};

AuthorCheck check_author(const Repository& repo, SealSigners& signers, const Seal& seal) {
  AuthorCheck out;
  if (seal.content_hash) {
    const SealVerification own = verify_seal(repo, seal, std::nullopt);
    if (!own.content_hash_valid) out.altered = "content hash";
    else if (!own.chain_hash_valid) out.altered = "chain hash";
    else if (seal.compute_id() != seal.id) out.altered = "id";
  }
  out.signer = signers.check(seal);
  return out;
}

// The verdict on the authors of the seals a pull brings in, each checked by
// check_author. A secured seal whose content no longer matches its hashes
// or id was altered after sealing (its signature, made over the old content
// hash, would still verify) and refuses the pull. A seal naming an agent
// registered here must carry that agent's signature, else the pull is
// refused; any other seal that cannot be tied to its author is let in and
// named in the result ("<id>: <reason>").
Result<std::vector<std::string>> authors_verdict(const std::vector<const Seal*>& seals,
                                                 const std::vector<AuthorCheck>& checks) {
  std::vector<std::string> unverified;
  for (std::size_t i = 0; i < seals.size(); ++i) {
    const Seal& seal = *seals[i];
    if (!checks[i].altered.empty()) {
      return fail(ZorvError::other(fmt::format(
          "pull refused: remote seal {} was altered after it was sealed (its content no longer "
          "matches its {}) — nothing was pulled; remove the seal from the remote or find out who "
          "changed it",
          seal.id.substr(0, 12), checks[i].altered)));
    }
    const SignerCheck& signer = checks[i].signer;
    if (signer.verdict == SignerVerdict::Verified) continue;
    if (signer.registered_agent) {
      return fail(ZorvError::other(fmt::format(
          "pull refused: remote seal {} names agent '{}', who is registered here, but cannot be "
          "tied to that agent ({}) — nothing was pulled; remove the seal from the remote or find "
          "out who made it",
          seal.id.substr(0, 12), seal.agent.id, signer.reason)));
    }
    unverified.push_back(fmt::format("{} by '{}': {}", seal.id.substr(0, 12), seal.agent.id, signer.reason));
  }
  std::ranges::sort(unverified);
  return unverified;
}

// The seals a pull brings in, each read, checked and staged into `batch`
// on one pass: the seal files are split into one slice a core, each with
// its own signer cache (a cache serves one thread). A failure to read ends
// the pass with that failure; the authors' verdict and a failure to stage
// are given beside the seals, and the caller commits nothing unless the
// verdict passed.
struct PulledSeals {
  std::vector<IncomingSeal> seals;
  Result<std::vector<std::string>> unverified;
  Result<void> staged;
};

Result<PulledSeals> pull_seals(const Repository& repo, const std::vector<Wanted>& wanted, Agreement& agreement,
                               WriteBatch& batch) {
  std::vector<std::optional<IncomingSeal>> read(wanted.size());
  std::vector<AuthorCheck> checks(wanted.size());
  std::vector<Result<void>> reads(wanted.size());
  std::vector<Result<void>> stages(wanted.size());
  // The files are made by one thread at a time: makers in one directory
  // only spin in the kernel waiting for each other. A checked seal is
  // queued, and whichever thread finds no other writing writes out the
  // queue, so no thread waits for another to check its next seal.
  std::mutex queue_lock;
  std::vector<std::size_t> queue;
  std::mutex writing;
  const auto write_queued = [&] {
    for (;;) {
      std::vector<std::size_t> taken;
      {
        const std::lock_guard lock(queue_lock);
        taken.swap(queue);
      }
      if (taken.empty()) return;
      for (std::size_t i : taken) stages[i] = batch.add(read[i]->target, read[i]->bytes, kSealsRank);
    }
  };
  const std::size_t slices = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t slice = (wanted.size() + slices - 1) / slices;
  const std::size_t used = slice == 0 ? 0 : (wanted.size() + slice - 1) / slice;
  parallel_for(used, [&](std::size_t k) {
    SealSigners signers(repo);
    const std::size_t end = std::min(wanted.size(), (k + 1) * slice);
    for (std::size_t i = k * slice; i < end; ++i) {
      auto one = read_incoming(wanted[i], agreement);
      if (!one) {
        reads[i] = fail(std::move(one).error());
        continue;
      }
      if (!*one) continue;
      checks[i] = check_author(repo, signers, (*one)->seal);
      read[i] = std::move(*one);
      {
        const std::lock_guard lock(queue_lock);
        queue.push_back(i);
      }
      if (writing.try_lock()) {
        write_queued();
        writing.unlock();
      }
    }
  }, static_cast<unsigned>(used));
  write_queued();  // what was queued after the last writer looked
  ZORV_TRY_VOID(first_failure(reads));
  PulledSeals out;
  std::vector<AuthorCheck> kept_checks;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (!read[i]) continue;
    out.seals.push_back(std::move(*read[i]));
    kept_checks.push_back(std::move(checks[i]));
  }
  std::vector<const Seal*> seals;
  for (const IncomingSeal& one : out.seals) seals.push_back(&one.seal);
  out.unverified = authors_verdict(seals, kept_checks);
  out.staged = first_failure(stages);
  return out;
}

}  // namespace

namespace {

// The object files of `source` (two levels: fan-out directory, object file)
// that `destination` lacks or holds at another size; the fan-out
// directories are compared at once.
Result<std::vector<Wanted>> wanted_objects(const fs::path& source, const fs::path& destination,
                                          Agreement& agreement) {
  std::vector<Wanted> wanted;
  if (!is_dir(source)) return wanted;
  ZORV_TRY(std::vector<std::string> all_fans, subdirectories(source));
  // The pairs the marks vouch for are told apart here, two stats each: an
  // exchange with nothing new then starts no thread.
  std::vector<std::string> fans;
  std::vector<std::size_t> pairs;
  for (std::string& fan : all_fans) {
    if (const std::optional<std::size_t> pair = agreement.examine(source / fan, destination / fan)) {
      fans.push_back(std::move(fan));
      pairs.push_back(*pair);
    }
  }
  std::vector<std::vector<Wanted>> per_fan(fans.size());
  std::vector<Result<void>> scans(fans.size());
  parallel_for(fans.size(), [&](std::size_t i) {
    const std::string& fan = fans[i];
    scans[i] = scan_wanted(source / fan, destination / fan,
                           [&](std::string_view name) -> std::optional<std::string> {
                             // Only object files are exchanged; temporary leftovers and strays stay.
                             std::string id = fan + std::string(name);
                             if (!is_object_id(id)) return std::nullopt;
                             return id;
                           },
                           pairs[i], per_fan[i]);
  });
  ZORV_TRY_VOID(first_failure(scans));
  for (auto& fan : per_fan) std::move(fan.begin(), fan.end(), std::back_inserter(wanted));
  return wanted;
}

// Makes a destination fan-out directory, or finds it there. One that is a
// link (or anything but a directory) would put the objects wherever it
// leads, so nothing is written through it.
Result<void> fan_out_directory(const fs::path& fan) {
  struct stat st {};
  if (::lstat(fan.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(ZorvError::io_errno(errno, fan));
    ZORV_TRY_VOID(create_dirs(fan.parent_path()));
    if (::mkdir(fan.c_str(), 0777) == 0) return {};
    if (errno != EEXIST) return fail(ZorvError::io_errno(errno, fan));
    if (::lstat(fan.c_str(), &st) != 0) return fail(ZorvError::io_errno(errno, fan));
  }
  if (S_ISDIR(st.st_mode)) return {};
  return fail(ZorvError::other(fmt::format(
      "{} is {}, not a directory: no object is written through it — remove it and run again",
      text::utf8_lossy(fan.string()), S_ISLNK(st.st_mode) ? "a symbolic link" : "a file")));
}

// Whether the source objects are checked before they are copied: those
// that come from a remote are (a damaged one would only spread the damage,
// one past the size limit would only surface later as a missing object);
// the project's own are copied as the store holds them.
enum class SourceObjects { Trusted, Checked };

// Writes the wanted objects into `batch`: the number written, also when
// one fails (`failure`), since the batch's commit still puts what was
// written in place and a rerun skips it.
std::uint64_t stage_objects(const Repository& repo, const std::vector<Wanted>& wanted, SourceObjects source,
                            Agreement& agreement, WriteBatch& batch, Result<void>& failure) {
  const std::uint64_t limit = repo.objects().max_object_size;
  // One task a fan-out directory: it makes the directory once, and the
  // files of one directory are not made side by side, which only makes
  // them wait for each other in the kernel.
  std::vector<std::pair<std::size_t, std::size_t>> fans;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (i == 0 || wanted[i].target.parent_path() != wanted[i - 1].target.parent_path()) fans.emplace_back(i, i);
    fans.back().second = i + 1;
  }
  // The fan-out directories are made (or found to be directories, not
  // links) one at a time before any object is staged: makers in one
  // directory wait for each other in the kernel anyway.
  for (const auto& [first, end] : fans) {
    failure = fan_out_directory(wanted[first].target.parent_path());
    if (!failure) return 0;
  }
  std::atomic<std::uint64_t> count{0};
  std::vector<Result<void>> outcomes(wanted.size());
  const auto stage_one = [&](const Wanted& w) -> Result<void> {
    if (kept_as_is(w, [&](const std::string& bytes) { return object_file_sound(bytes, w.id, limit); })) {
      return {};
    }
    ZORV_TRY(std::string bytes, read_regular_file(w.source));
    if (source == SourceObjects::Checked) {
      switch (check_object_file(bytes, w.id, limit)) {
        case ObjectFile::Sound: break;
        case ObjectFile::Damaged: agreement.missed(w.pair); return {};
        case ObjectFile::OverLimit:
          repo.objects().emit_bomb_event(w.id);
          return fail(ZorvError::decompression_bomb(w.id, limit));
      }
    }
    ZORV_TRY_VOID(batch.add(w.target, bytes, kObjectsRank));
    count.fetch_add(1, std::memory_order_relaxed);
    return {};
  };
  // Where each file waits for its own sync many threads help; where the
  // batch syncs them together the files are made in the kernel one at a
  // time whatever the directory (new inodes of one file system contend), so
  // a few threads reading and checking suffice.
  parallel_io_for(fans.size(), [&](std::size_t f) {
    for (std::size_t i = fans[f].first; i < fans[f].second; ++i) {
      outcomes[i] = stage_one(wanted[i]);
      if (!outcomes[i]) return;
    }
  }, kSyncsFileSystems ? 4 : 16);
  failure = first_failure(outcomes);
  return count.load();
}

}  // namespace

namespace {

// stage_objects beside stage_seals (they write into different
// directories); the objects' failure comes first.
Result<void> stage_objects_and_seals(const Repository& repo, const std::vector<Wanted>& objects,
                                     SourceObjects source, const std::vector<IncomingSeal>& seals,
                                     Agreement& agreement, WriteBatch& batch, std::uint64_t& objects_count,
                                     std::uint64_t& seals_count) {
  Result<void> objects_failure;
  Result<void> seals_failure;
  std::vector<std::function<void()>> beside{[&] {
    try {
      seals_count = stage_seals(seals, batch, seals_failure);
    } catch (...) {
      seals_failure = fail(ZorvError::other("out of memory while copying seals"));
    }
  }};
  run_beside(beside, [&] { objects_count = stage_objects(repo, objects, source, agreement, batch, objects_failure); });
  ZORV_TRY_VOID(objects_failure);
  return seals_failure;
}

}  // namespace

namespace {

// The copy steps of one push or pull, each adding its files to one batch,
// so that all of them are made durable together: one sync for their data
// and one for their renames, objects first, then seals, specs and heads.
// A step that fails ends the run, and what the steps wrote before it is
// still put in place: a rerun skips it.
template <class Steps>
Result<void> exchange(Steps&& steps) {
  WriteBatch batch;
  auto copied = steps(batch);
  auto committed = batch.commit();
  ZORV_TRY_VOID(copied);
  return committed;
}

}  // namespace

Result<std::uint64_t> sync_objects(const Repository& repo, const fs::path& source,
                                   const fs::path& destination) {
  Agreement every_file(nullptr);
  ZORV_TRY(std::vector<Wanted> wanted, wanted_objects(source, destination, every_file));
  WriteBatch batch;
  Result<void> failure;
  const std::uint64_t count = stage_objects(repo, wanted, SourceObjects::Checked, every_file, batch, failure);
  auto committed = batch.commit();
  ZORV_TRY_VOID(failure);
  ZORV_TRY_VOID(committed);
  return count;
}

namespace {

// Whether one seal descends from another (itself included).
using Descends = std::function<bool(const std::string& descendant, const std::string& ancestor)>;

// Whether a seal is there to be named, and where a head naming one that
// is not is reported.
struct HeadCheck {
  std::function<bool(const std::string& id)> held;
  std::vector<std::string>* warnings = nullptr;
};

// sync_heads with the heads to write added to `batch`, the relation of two
// seals told by `descends`. With `check`, an incoming head naming a seal
// that is not held is skipped with a warning: a head must lead to a seal.
Result<std::uint64_t> stage_heads(const Repository& repo, const fs::path& source, const fs::path& destination,
                                  std::vector<SpecMergeConflict>* diverged, const Descends& descends,
                                  WriteBatch& batch, const HeadCheck* check = nullptr) {
  if (!is_dir(source)) return std::uint64_t{0};
  if (!is_dir(destination)) ZORV_TRY_VOID(create_dirs(destination));
  std::uint64_t count = 0;
  ZORV_TRY_VOID(for_each_entry(source, [&](const fs::directory_entry& entry) -> Result<void> {
    const std::string name = entry.path().filename().string();
    if (!is_head_name(name) || !is_regular(entry)) return {};
    ZORV_TRY(auto incoming, read_head_file(entry.path()));
    if (!incoming) return {};
    const fs::path target = destination / name;
    std::optional<std::string> current;
    if (path_exists(target)) {
      ZORV_TRY(current, read_head_file(target));
    }
    if (current && *current == *incoming) return {};
    if (check && !check->held(*incoming)) {
      check->warnings->push_back(fmt::format(
          "spec '{}': the remote's head names seal {}, which neither side holds — head left unchanged",
          name, text::prefix_chars(*incoming, 12)));
      return {};
    }
    if (current && !descends(*incoming, *current)) {
      // The destination is ahead (nothing to do) or the two have diverged,
      // which is reported and left for convergence; a head never moves back.
      if (diverged && !descends(*current, *incoming)) {
        const bool pulling = destination == repo.workspace_dir() / "heads";
        diverged->push_back(SpecMergeConflict{
            .spec_id = name,
            .field = "head",
            .local_value = pulling ? *current : *incoming,
            .remote_value = pulling ? *incoming : *current,
            .resolution = "diverged — head left unchanged",
        });
      }
      return {};
    }
    ZORV_TRY_VOID(batch.add(target, *incoming, kHeadsRank));
    ++count;
    return {};
  }));
  return count;
}

Descends local_descent(const Repository& repo) {
  return [&repo](const std::string& descendant, const std::string& ancestor) {
    return is_descendant(repo, descendant, ancestor);
  };
}

}  // namespace

Result<std::uint64_t> sync_heads(const Repository& repo, const fs::path& source,
                                 const fs::path& destination,
                                 std::vector<SpecMergeConflict>* diverged) {
  // The heads are put in place together, also those moved before a failure.
  WriteBatch batch;
  auto count = stage_heads(repo, source, destination, diverged, local_descent(repo), batch);
  auto committed = batch.commit();
  if (!count) return count;
  ZORV_TRY_VOID(committed);
  return count;
}

namespace {

// The objects and seals of a pull staged into `batch`: the objects are
// copied beside the seals, which are read, checked and staged on one pass.
// Nothing is put in place unless the seals' authors check; a failure to
// copy keeps what was staged before it (a rerun skips that).
Result<void> pull_objects_and_seals(const Repository& repo, const fs::path& remote,
                                    const std::vector<Wanted>& seal_files, Agreement& agreement,
                                    WriteBatch& batch, PullResult& result, std::vector<IncomingSeal>& incoming) {
  const fs::path local_seals = repo.state_dir() / "seals";
  // Into an empty seals directory (a first pull) the seals go as one
  // directory put in place whole; what a killed pull left gathering beside
  // it goes (zorv.lock keeps any other pull out).
  WriteBatch::remove_abandoned_fills(local_seals);
  if (!seal_files.empty()) (void)batch.fill_empty_dir(local_seals);
  Result<void> objects_copied;
  std::vector<std::function<void()>> beside{[&] {
    try {
      objects_copied = [&]() -> Result<void> {
        ZORV_TRY(std::vector<Wanted> objects,
                 wanted_objects(remote / "objects", repo.state_dir() / "objects", agreement));
        Result<void> failure;
        result.objects_pulled = stage_objects(repo, objects, SourceObjects::Checked, agreement, batch, failure);
        return failure;
      }();
    } catch (...) {
      objects_copied = fail(ZorvError::other("out of memory while copying objects"));
    }
  }};
  std::optional<Result<PulledSeals>> pulled;
  run_beside(beside, [&] { pulled = pull_seals(repo, seal_files, agreement, batch); });
  const auto refuse = [&](ZorvError error) -> Result<void> {
    batch.discard();
    return fail(std::move(error));
  };
  if (!*pulled) return refuse(std::move(*pulled).error());
  PulledSeals& seals = **pulled;
  if (!seals.unverified) return refuse(std::move(seals.unverified).error());
  result.unverified_seals = std::move(*seals.unverified);
  incoming = std::move(seals.seals);
  ZORV_TRY_VOID(objects_copied);
  ZORV_TRY_VOID(seals.staged);
  result.seals_pulled = incoming.size();
  return {};
}

}  // namespace

Result<PushResult> push(const Repository& repo, std::string_view remote_name) {
  ZORV_TRY(RemoteConfig config, load_remote_config(repo.state_dir()));
  const auto found = config.remotes.find(std::string(remote_name));
  if (found == config.remotes.end()) return fail(ErrorKind::RemoteNotFound, std::string(remote_name));
  const fs::path remote(found->second.path);
  ZORV_TRY_VOID(validate_remote(remote));
  ZORV_TRY(RepoLock lock, take_remote_lock(remote));

  // HEAD is read before the copies: a seal made meanwhile writes its
  // objects and seal file before HEAD, so everything the HEAD read here
  // reaches is already on disk and gets copied, and the remote never names
  // a seal it lacks.
  ZORV_TRY(auto local, repo.read_head());
  ZORV_TRY(auto theirs, read_remote_head(remote));

  PushResult result;
  result.remote = std::string(remote_name);
  SyncMarks marks = SyncMarks::load(repo.state_dir());
  Agreement agreement(&marks);
  ZORV_TRY_VOID(exchange(
      [&](WriteBatch& batch) -> Result<void> {
        ZORV_TRY(std::vector<Wanted> objects,
                 wanted_objects(repo.state_dir() / "objects", remote / "objects", agreement));
        ZORV_TRY(std::vector<IncomingSeal> seals,
                 incoming_seals(repo.state_dir() / "seals", remote / "seals", agreement));
        ZORV_TRY_VOID(stage_objects_and_seals(repo, objects, SourceObjects::Trusted, seals, agreement, batch,
                                              result.objects_pushed, result.seals_pushed));
        batch.set_rank(kSpecsRank);
        ZORV_TRY(auto merged, merge_specs(repo.state_dir() / "specs", remote / "specs", batch, &result.warnings));
        result.specs_pushed = merged.first;
        ZORV_TRY_VOID(stage_heads(repo, repo.workspace_dir() / "heads", remote / "heads", nullptr,
                                  local_descent(repo), batch));
        return {};
      }));
  agreement.record();
  (void)marks.save();  // only a shortcut: without it the next push compares every file

  if (local && (!theirs || (*local != *theirs && is_descendant(repo, *local, *theirs)))) {
    ZORV_TRY_VOID(atomic_write(remote / "HEAD", *local));
    result.head_updated = true;
  } else if (local && theirs && *local != *theirs) {
    return fail(ErrorKind::PushDiverged);
  }

  ZORV_TRY(SyncState sync, load_sync_state(repo.state_dir()));
  sync.last_push_at = now_utc();
  sync.last_push_seal_id = local;
  sync.remote_head = local;
  ZORV_TRY_VOID(save_sync_state(repo.state_dir(), sync));
  return result;
}

namespace {

// Whether the working tree's .gitignore is the incoming tree's with only
// the workspaces entry zorv itself adds (a task's, in a project whose
// set-up wrote none): that change is zorv's, not a person's, and is put
// back after the move instead of holding the pull up.
Result<bool> only_own_gitignore_entry(const Repository& repo, const fs::path& work_tree,
                                      const ObjectStore& remote_objects, const Index& tree) {
  std::optional<std::string> incoming;
  if (const auto at = tree.entries.find(".gitignore"); at != tree.entries.end()) {
    auto bytes = remote_objects.retrieve(at->second.hash);
    if (!bytes) bytes = repo.objects().retrieve(at->second.hash);
    if (!bytes) return false;
    incoming = std::move(*bytes);
  }
  const auto own = with_workspaces_gitignored(incoming, configured_workspaces_dir(repo.state_dir()));
  if (!own) return false;
  // Only a regular file: a link there is a person's doing.
  auto current = read_record_file(work_tree / ".gitignore", kStateFileLimit);
  return current && *current == *own;
}

// A pull's fast-forward to `theirs` rewrites the working tree: the new
// tree's paths (from outside) must all be sound, and nothing unsealed or
// untracked may be lost, before anything is written. True when the only
// change left is zorv's own workspaces entry in .gitignore, to be put back
// after the move.
Result<bool> check_forward_move(const Repository& repo, const fs::path& remote, const fs::path& remote_seals,
                                const fs::path& local_seals, const std::string& theirs) {
  // The new tree's paths come from outside: check them all before
  // anything is written.
  const auto seal = find_seal({remote_seals, local_seals}, theirs);
  if (!seal) return fail(ErrorKind::SealNotFound, theirs);
  const ObjectStore remote_objects{.objects_dir = remote / "objects",
                                   .max_object_size = repo.objects().max_object_size};
  auto tree_text = remote_objects.retrieve(seal->tree);
  if (!tree_text) {
    // Only a tree the remote lacks is looked for here; one it holds but
    // the store refuses (over the size limit, damaged) is that error.
    auto local_tree = repo.objects().retrieve(seal->tree);
    if (!local_tree && !tree_text.error().is(ErrorKind::ObjectNotFound)) {
      return fail(std::move(tree_text).error());
    }
    tree_text = std::move(local_tree);
  }
  if (!tree_text) return fail(std::move(tree_text).error());
  ZORV_TRY(Index tree, parse_tree(*tree_text));
  for (const auto& [path, entry] : tree.entries) {
    ZORV_TRY_VOID(repo.validate_tree_path(path));
  }
  // Moving HEAD rewrites the working tree. It may not overwrite a file the
  // index does not know (an ignored local secret, say), nor remove
  // anything untracked or changed that stands where the tree needs a file
  // or a directory; these refusals name the path.
  ZORV_TRY(Index current, repo.load_index());
  ZORV_TRY(fs::path work_tree, repo.checked_work_tree());
  ZORV_TRY_VOID(find_obstructions(work_tree, current, tree, "pull", {.keep_untracked = true}));
  // Nor may other unsealed work be lost. A change that already matches
  // the new tree (left by an interrupted pull) loses nothing and lets the
  // rerun finish.
  ZORV_TRY(WorkingState working, repo.state());
  std::size_t unsealed = 0;
  bool own_entry = false;
  for (const FileState& change : working.changes) {
    const auto target = tree.entries.find(change.path);
    const bool matches = change.status == FileStatus::Deleted
                             ? target == tree.entries.end()
                             : target != tree.entries.end() && change.hash &&
                                   *change.hash == target->second.hash;
    if (matches) continue;
    if (change.path == ".gitignore" && change.status != FileStatus::Deleted) {
      ZORV_TRY(own_entry, only_own_gitignore_entry(repo, work_tree, remote_objects, tree));
      if (own_entry) continue;
    }
    ++unsealed;
  }
  if (unsealed != 0) {
    return fail(ZorvError::other(fmt::format(
        "pull refused: the working tree has {} unsealed change(s) — seal or restore them "
        "before pulling",
        unsealed)));
  }
  return own_entry;
}

}  // namespace

Result<PullResult> pull(const Repository& repo, std::string_view remote_name) {
  ZORV_TRY(RemoteConfig config, load_remote_config(repo.state_dir()));
  const auto found = config.remotes.find(std::string(remote_name));
  if (found == config.remotes.end()) return fail(ErrorKind::RemoteNotFound, std::string(remote_name));
  const fs::path remote(found->second.path);
  ZORV_TRY_VOID(validate_remote(remote));
  ZORV_TRY(RepoLock remote_lock, take_remote_lock(remote));
  // The pull rewrites local specs, HEAD, the index and the working tree:
  // no seal or restore may run in between.
  ZORV_TRY(RepoLock repo_lock,
           lock_for_writing(repo, kRepoLockTimeout));

  // Both HEADs are fixed while the two locks are held, so the outcome is
  // known before anything is copied.
  ZORV_TRY(auto local, repo.read_head());
  ZORV_TRY(auto theirs, read_remote_head(remote));
  const fs::path remote_seals = remote / "seals";
  const fs::path local_seals = repo.state_dir() / "seals";
  // What restores here took off the chain does not come back.
  const std::set<std::string> away = restored_away(repo);
  HeadMove move = HeadMove::None;
  if (theirs && (!local || *local != *theirs)) {
    if (!local || descends_in({remote_seals, local_seals}, *theirs, *local, &away)) {
      move = HeadMove::Forward;
    } else if (!away.empty() && descends_in({remote_seals, local_seals}, *theirs, *local)) {
      // Only what a restore took off the chain can stand between the two.
      move = HeadMove::RestoredAway;
    } else if (!descends_in({local_seals, remote_seals}, *local, *theirs)) {
      move = HeadMove::Diverged;
    }
  }

  bool own_gitignore_entry = false;
  if (move == HeadMove::Forward) {
    ZORV_TRY(own_gitignore_entry, check_forward_move(repo, remote, remote_seals, local_seals, *theirs));
  }

  PullResult result;
  result.remote = std::string(remote_name);
  // The seals to bring in are read and checked once: what is copied is
  // what passed the author check.
  SyncMarks marks = SyncMarks::load(repo.state_dir());
  Agreement agreement(&marks);
  ZORV_TRY(std::vector<Wanted> seal_files, wanted_seal_files(remote_seals, local_seals, agreement));
  std::vector<IncomingSeal> incoming;
  ZORV_TRY_VOID(exchange([&](WriteBatch& batch) -> Result<void> {
    ZORV_TRY_VOID(pull_objects_and_seals(repo, remote, seal_files, agreement, batch, result, incoming));
    batch.set_rank(kSpecsRank);
    // The specs and heads are judged over the local seals and the incoming
    // ones, which the same batch puts beside them.
    std::unordered_map<std::string_view, const Seal*> arriving;
    for (const IncomingSeal& one : incoming) arriving.emplace(one.seal.id, &one.seal);
    // A seal's parent over the local seals and the incoming ones; none for
    // a seal a restore took away here, so no walk passes through it.
    const auto kept_parent = [&](const std::string& id) -> std::optional<std::string> {
      if (away.contains(id)) return std::nullopt;
      if (auto at = arriving.find(id); at != arriving.end()) return at->second->parent;
      auto seal = find_seal({local_seals}, id);
      if (!seal) return std::nullopt;
      return seal->parent;
    };
    // Whether a seal is, or builds on, one a restore took away: work
    // made on top of it holds it.
    std::map<std::string, bool> on_away;
    const auto builds_on_away = [&](const std::string& id) {
      if (away.empty()) return false;
      std::vector<std::string> walked;
      std::optional<std::string> current = id;
      bool found = false;
      while (current) {
        if (auto known = on_away.find(*current); known != on_away.end()) {
          found = known->second;
          break;
        }
        if (away.contains(*current)) {
          found = true;
          break;
        }
        if (std::ranges::find(walked, *current) != walked.end()) break;
        walked.push_back(*current);
        current = kept_parent(*current);
      }
      for (const std::string& one : walked) on_away[one] = found;
      return found;
    };
    const SealOfSpec own = [&](const std::string& seal_id, const std::string& spec_id) {
      if (builds_on_away(seal_id)) return false;
      if (auto at = arriving.find(seal_id); at != arriving.end()) return at->second->spec_id == spec_id;
      const auto seal = find_seal({local_seals}, seal_id);
      return seal && seal->spec_id == spec_id;
    };
    std::vector<const Seal*> arriving_seals;
    for (const IncomingSeal& one : incoming) arriving_seals.push_back(&one.seal);
    const KnownTree known_tree = checked_seal_trees(repo, std::move(arriving_seals));
    ZORV_TRY(auto merged, merge_specs(remote / "specs", repo.state_dir() / "specs", batch,
                                      &result.warnings, &own, &known_tree));
    result.specs_pulled = merged.first;
    result.spec_conflicts = std::move(merged.second);
    const Descends descends = [&](const std::string& descendant, const std::string& ancestor) {
      return descends_through(kept_parent, descendant, ancestor);
    };
    const HeadCheck check{
        .held = [&](const std::string& id) {
          return arriving.contains(id) || (is_object_id(id) && path_exists(local_seals / (id + ".json")));
        },
        .warnings = &result.warnings};
    ZORV_TRY_VOID(stage_heads(repo, remote / "heads", repo.workspace_dir() / "heads", &result.spec_conflicts,
                              descends, batch, &check));
    return {};
  }));
  agreement.record();
  (void)marks.save();  // only a shortcut: without it the next pull compares every file

  if (move == HeadMove::Diverged) return fail(ErrorKind::PullDiverged);
  if (move == HeadMove::RestoredAway) return fail(restored_away_refusal({local_seals}, *theirs, away));
  if (move == HeadMove::Forward) {
    // Files, then the index, then HEAD: a rerun after an interruption
    // completes the move. Spec heads were brought forward above.
    ZORV_TRY_VOID(restore_under_lock(repo, *theirs, false));
    if (own_gitignore_entry) {
      // Back into the file that was checked: the tree pulled into, which
      // from inside a workspace is not the project's root.
      ZORV_TRY(const fs::path work_tree, repo.checked_work_tree());
      ZORV_TRY_VOID(ensure_workspaces_gitignored(work_tree, configured_workspaces_dir(repo.state_dir())));
    }
    result.head_updated = true;
  }

  ZORV_TRY(SyncState sync, load_sync_state(repo.state_dir()));
  sync.last_pull_at = now_utc();
  sync.last_pull_seal_id = theirs;
  sync.remote_head = theirs;
  ZORV_TRY_VOID(save_sync_state(repo.state_dir(), sync));
  return result;
}

}  // namespace zorv
