// The pending-move file of a workspace, completing an interrupted move, and
// the spec's part of a spec seal.

#include "core/repo/seal_intent.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/text.hpp"
#include "core/records/seal.hpp"
#include "core/records/spec.hpp"
#include "core/store/hash.hpp"
#include "core/repo.hpp"
#include "core/repo/apply_intent.hpp"
#include "core/repo/git_bridge.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/summary.hpp"

namespace zorv {

namespace {

namespace fs = std::filesystem;

// One word a line: seal id, HEAD before (empty line for none), finish.
constexpr std::string_view kMoveFile = "move-pending";

constexpr std::string_view finish_word(MoveFinish finish) {
  switch (finish) {
    case MoveFinish::Nothing: return "nothing";
    case MoveFinish::SpecHead: return "spec-head";
    case MoveFinish::SpecRecord: return "spec-record";
    case MoveFinish::SpecRecordPathsOnly: return "spec-record-paths";
  }
  return "nothing";
}

fs::path move_file(const Repository& repo) { return repo.workspace_dir() / std::string(kMoveFile); }

// The pending move, none when there is none. A file that cannot be made
// sense of names no move that could be completed.
std::optional<PendingMove> read_move(const Repository& repo) {
  auto text = read_text_file_if_present(move_file(repo), &kStateFileLimit);
  if (!text || !*text) return std::nullopt;
  const std::vector<std::string_view> lines = text::split_lines(**text);
  if (lines.size() < 3 || !is_object_id(lines[0])) return std::nullopt;
  PendingMove move{.seal_id = std::string(lines[0]), .head_before = std::nullopt, .finish = MoveFinish::Nothing};
  if (!lines[1].empty()) move.head_before = std::string(lines[1]);
  for (MoveFinish f : {MoveFinish::Nothing, MoveFinish::SpecHead, MoveFinish::SpecRecord,
                       MoveFinish::SpecRecordPathsOnly}) {
    if (lines[2] == finish_word(f)) move.finish = f;
  }
  return move;
}

// HEAD as its file holds it, without the view of a pending move.
std::optional<std::string> head_on_disk(const Repository& repo) {
  auto text = read_record_file(repo.workspace_dir() / "HEAD", kHeadFileLimit);
  if (!text) return std::nullopt;
  const std::string_view id = text::trim(*text);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

bool holds_exactly(const fs::path& path, std::string_view bytes) {
  const auto text = read_record_file(path, kHeadFileLimit);
  return text && *text == bytes;
}

// Whether the move still applies: HEAD has not gone elsewhere since.
bool still_applies(const Repository& repo, const PendingMove& move) {
  const std::optional<std::string> head = head_on_disk(repo);
  return head == move.head_before || head == move.seal_id;
}

// The temporary files a killed move left of HEAD, the index and its seal.
// Under zorv.lock no other writer of them is at work.
void remove_leftovers(const Repository& repo, const PendingMove& move) {
  const fs::path seal_file = repo.state_dir() / "seals" / (move.seal_id + ".json");
  for (const fs::path& target : {repo.workspace_dir() / "HEAD", repo.index_file(), seal_file}) {
    const std::string prefix = atomic_temp_path(target).filename().string();
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with(prefix)) {
        std::error_code gone;
        fs::remove(it->path(), gone);
      }
    }
  }
}

bool moves_spec_head(MoveFinish finish) { return finish != MoveFinish::Nothing; }

}  // namespace

Result<void> begin_move(const Repository& repo, const PendingMove& move) {
  const std::string text = fmt::format("{}\n{}\n{}\n", move.seal_id, move.head_before.value_or(""),
                                       finish_word(move.finish));
  return atomic_write(move_file(repo), text);
}

Result<void> end_move(const Repository& repo) {
  std::error_code ec;
  fs::remove(move_file(repo), ec);
  if (ec) return fail(ZorvError::io(ec, move_file(repo)));
  return sync_directory(repo.workspace_dir());
}

namespace {

// A file's identity as a stat gives it: a file replaced or rewritten since
// differs in one of these.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{.dev = st.st_dev,
                   .ino = st.st_ino,
                   .size = st.st_size,
                   .mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   .ctime_ns = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

struct MoveMemo {
  std::mutex mutex;
  std::optional<FileStamp> move;
  std::optional<FileStamp> head;
  std::shared_ptr<const MovedTo> moved;
};

std::shared_ptr<const MovedTo> read_interrupted_move(const Repository& repo) {
  const std::optional<PendingMove> move = read_move(repo);
  if (!move || !still_applies(repo, *move)) return nullptr;
  auto seal = repo.load_seal(move->seal_id);
  if (!seal) return nullptr;
  auto index = load_tree_index(repo, seal->tree);
  if (!index) return nullptr;
  return std::make_shared<const MovedTo>(
      MovedTo{.seal = std::move(*seal), .finish = move->finish, .index = std::move(*index)});
}

}  // namespace

std::shared_ptr<const MovedTo> interrupted_move(const Repository& repo) {
  // One stat when no move is pending, the common case.
  const std::optional<FileStamp> move = stamp_of(move_file(repo));
  if (!move) return nullptr;
  // Made with the handle, never here: readers on several threads share it.
  const std::shared_ptr<MoveMemo> memo = std::static_pointer_cast<MoveMemo>(move_memo_of(repo));
  if (!memo) return read_interrupted_move(repo);
  const std::optional<FileStamp> head = stamp_of(repo.workspace_dir() / "HEAD");
  std::lock_guard lock(memo->mutex);
  if (memo->move != move || memo->head != head) {
    memo->moved = read_interrupted_move(repo);
    memo->move = move;
    memo->head = head;
  }
  return memo->moved;
}

std::shared_ptr<void> new_move_memo() { return std::make_shared<MoveMemo>(); }

std::optional<std::string> MovedTo::spec_head() const {
  return moves_spec_head(finish) ? seal.spec_id : std::nullopt;
}

bool MovedTo::records_in(std::string_view spec_id) const {
  return (finish == MoveFinish::SpecRecord || finish == MoveFinish::SpecRecordPathsOnly) &&
         seal.spec_id == spec_id;
}

namespace {

// The spec's seals that a restore takes off its branch: those from the old
// spec head down to the restored seal (or, when that seal is not on the old
// branch, those that are not behind it). Seals of the spec made in other
// workspaces are on no chain walked here and stay.
Result<std::set<std::string>> seals_restored_away(const Repository& repo, const Seal& seal,
                                                  const std::string& old_head) {
  std::set<std::string> away;
  std::optional<std::string> current = old_head;
  bool met = false;
  while (current && !away.contains(*current)) {
    if (*current == seal.id) {
      met = true;
      break;
    }
    ZORV_TRY(Seal s, repo.load_seal(*current));
    if (s.spec_id == seal.spec_id) away.insert(s.id);
    current = s.parent;
  }
  if (met || away.empty()) return away;
  std::optional<std::string> behind = seal.parent;
  while (behind && !away.empty()) {
    away.erase(*behind);
    ZORV_TRY(Seal s, repo.load_seal(*behind));
    behind = s.parent;
  }
  return away;
}

// The spec's record of its seals follows its branch: what the restore took
// off it no longer counts as the spec's work, so its counts and the tips
// convergence merges from are the restored ones. Done before the spec head
// moves, so a restore killed in between drops them when it is completed.
Result<void> drop_restored_away_seals(const Repository& repo, const Seal& seal, const std::string& old_head) {
  ZORV_TRY(const std::set<std::string> away, seals_restored_away(repo, seal, old_head));
  if (away.empty()) return {};
  auto spec = load_spec_exact(repo, *seal.spec_id);
  if (!spec) return {};  // a seal whose spec is gone has no record to keep
  const std::size_t before = spec->sealed_by.size();
  std::erase_if(spec->sealed_by, [&](const std::string& id) { return away.contains(id); });
  if (spec->sealed_by.size() == before) return {};
  return save_spec(repo.state_dir(), *spec);
}

}  // namespace

Result<void> put_moved_state(const Repository& repo, const Seal& seal, const Index& target,
                             const Index& current, bool move_spec_head) {
  if (current != target) {
    ZORV_TRY_VOID(target.save(repo.index_file()));
    kill_point("index");
  }
  const fs::path head_file = repo.workspace_dir() / "HEAD";
  if (!holds_exactly(head_file, seal.id)) {
    ZORV_TRY_VOID(atomic_write(head_file, seal.id));
    kill_point("head");
  }
  if (move_spec_head && seal.spec_id) {
    // Read first: an id that names no plain file is refused as the write
    // would refuse it.
    ZORV_TRY(const auto spec_head, repo.read_spec_head(*seal.spec_id));
    const fs::path spec_head_file = repo.workspace_dir() / "heads" / *seal.spec_id;
    const bool same = spec_head == seal.id && holds_exactly(spec_head_file, seal.id);
    // The head as stored, not as the named move reads it: the seals from
    // there down are what the restore undoes.
    if (!same && path_exists(spec_head_file)) {
      ZORV_TRY(const std::string stored, read_record_file(spec_head_file, kHeadFileLimit));
      const std::string old_head(text::trim(stored));
      if (!old_head.empty() && old_head != seal.id) ZORV_TRY_VOID(drop_restored_away_seals(repo, seal, old_head));
    }
    if (!same) {
      ZORV_TRY_VOID(repo.write_spec_head(*seal.spec_id, seal.id));
      kill_point("spec-head");
    }
  }
  return {};
}

bool take_seal_into_spec(Spec& spec, const Seal& seal, bool paths_only) {
  if (std::ranges::find(spec.sealed_by, seal.id) != spec.sealed_by.end()) return false;
  spec.sealed_by.push_back(seal.id);
  const Timestamp now = now_utc();
  spec.updated_at = now;
  spec.last_activity = now;
  if (paths_only) return true;
  if (!spec.claimed_by || spec.claimed_by->empty()) spec.claimed_by = seal.agent.id;
  // A withdrawn spec keeps its status, as a blocked one does: the seal is
  // kept, but it does not make cancelled work complete.
  if (is_withdrawn(spec.lifecycle_state)) return true;
  if (seal.status == TaskStatus::Complete &&
      (spec.status == SpecStatus::Pending || spec.status == SpecStatus::InProgress)) {
    spec.status = SpecStatus::Complete;
    // When it was completed: what tells a newly completed spec from one a
    // convergence already took in.
    spec.completed_at = now;
  } else if (seal.status == TaskStatus::InProgress && spec.status == SpecStatus::Pending) {
    spec.status = SpecStatus::InProgress;
  }
  return true;
}

Result<void> record_seal_in_spec(const Repository& repo, const Seal& seal, bool paths_only) {
  const std::string& spec_id = *seal.spec_id;
  if (!holds_exactly(repo.workspace_dir() / "heads" / spec_id, seal.id)) {
    ZORV_TRY_VOID(repo.write_spec_head(spec_id, seal.id));
    kill_point("spec-head");
  }
  auto spec = repo.load_spec_as_stored(spec_id);
  if (!spec) return {};
  const SpecStatus status_before = spec->status;
  if (!take_seal_into_spec(*spec, seal, paths_only)) {
    // Recorded already; only the summary may not have followed.
    if (spec->status == SpecStatus::Complete) check_all_specs_complete(repo);
    return {};
  }
  ZORV_TRY_VOID(save_spec(repo.state_dir(), *spec));
  kill_point("spec");
  if (spec->status != status_before) check_all_specs_complete(repo);
  return {};
}

Result<void> settle_interrupted_move(const Repository& repo) {
  if (!path_exists(move_file(repo))) return {};
  const std::optional<PendingMove> move = read_move(repo);
  if (!move) return end_move(repo);
  remove_leftovers(repo, *move);
  if (!still_applies(repo, *move)) return end_move(repo);
  auto seal = repo.load_seal(move->seal_id);
  if (!seal) {
    // The seal's file never landed, so nothing of the move did.
    if (seal.error().is(ErrorKind::SealNotFound)) return end_move(repo);
    return fail(std::move(seal).error());
  }
  ZORV_TRY(Index target, load_tree_index(repo, seal->tree));
  ZORV_TRY(Index current, Index::load(repo.index_file()));
  ZORV_TRY_VOID(put_moved_state(repo, *seal, target, current, move->finish == MoveFinish::SpecHead));
  if (seal->spec_id && (move->finish == MoveFinish::SpecRecord ||
                        move->finish == MoveFinish::SpecRecordPathsOnly)) {
    ZORV_TRY_VOID(record_seal_in_spec(repo, *seal, move->finish == MoveFinish::SpecRecordPathsOnly));
  }
  return end_move(repo);
}

Result<void> settle_pending_move(const Repository& repo) {
  if (!path_exists(move_file(repo)) && !apply_pending(repo) && !import_pending(repo)) return {};
  ZORV_TRY(RepoLock lock, lock_for_writing(repo, std::chrono::seconds(5)));
  return {};
}

Result<RepoLock> lock_for_writing(const Repository& repo, std::chrono::nanoseconds timeout) {
  ZORV_TRY(RepoLock lock, RepoLock::acquire_named(repo.state_dir(), "zorv.lock", timeout));
  // A seal an apply was making lands (or goes) first: it tells whether
  // the apply recorded its merge.
  ZORV_TRY_VOID(settle_interrupted_move(repo));
  ZORV_TRY_VOID(settle_interrupted_apply(repo));
  ZORV_TRY_VOID(settle_interrupted_import(repo));
  return lock;
}

}  // namespace zorv
