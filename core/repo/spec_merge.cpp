// Merging spec records between the project and a directory remote: a spec
// changes on both sides, so the two copies are combined field by field.

#include "core/repo/spec_merge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/write_batch.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/store/hash.hpp"
#include "core/store/index.hpp"

namespace zorv {

namespace {

int status_rank(SpecStatus s) {
  switch (s) {
    case SpecStatus::Pending: return 0;
    case SpecStatus::InProgress: return 1;
    case SpecStatus::Complete: return 2;
    case SpecStatus::Blocked: return 3;
  }
  return 0;
}

SpecStatus merge_status(SpecStatus dest, SpecStatus source) {
  if (dest == SpecStatus::Blocked || source == SpecStatus::Blocked) return SpecStatus::Blocked;
  return status_rank(source) > status_rank(dest) ? source : dest;
}

// The destination's items, then the source's items it does not yet hold.
std::vector<std::string> union_list(const std::vector<std::string>& dest,
                                    const std::vector<std::string>& source) {
  std::vector<std::string> out = dest;
  for (const auto& item : source) {
    if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
  }
  return out;
}

template <class T>
void keep_or_take(std::optional<T>& dest, const std::optional<T>& source) {
  if (!dest) dest = source;
}

// How far a lifecycle state is from being undone by a later copy: a
// cancel or an archive is left only by a reopen (and archived only by
// one), a lifecycle completion only by an explicit move back, while active
// and stale go back and forth with the work.
int lifecycle_rank(LifecycleState s) {
  switch (s) {
    case LifecycleState::Active:
    case LifecycleState::Stale: return 0;
    case LifecycleState::Completed: return 1;
    case LifecycleState::Cancelled: return 2;
    case LifecycleState::Archived: return 3;
  }
  return 0;
}

int commit_rank(CommitState s) { return static_cast<int>(s); }

// Whether `r` is a reopen of the complete spec `other` holds: a reopen
// leaves a spec in progress and active without a completion time, stamps
// updated_at but not last_activity (a seal stamps both), and comes after
// the completion it undoes, from a copy that had seen the spec's seals and
// keeps its completion summary (a reopen leaves it). A copy that simply
// never saw the completion lacks one of these as long as its last change
// was a seal, or the completion came with a summary. Only the completion
// time counts against the reopen: any later change on the other copy (a
// scope edit, say) says nothing about it, and a doubtful case leaves the
// spec in progress, which commits nothing.
bool reopens(const Spec& r, const Spec& other) {
  if (r.status != SpecStatus::InProgress || r.lifecycle_state != LifecycleState::Active ||
      r.completed_at || r.commit_state != CommitState::Uncommitted) {
    return false;
  }
  if (other.status != SpecStatus::Complete || other.commit_state != CommitState::Uncommitted ||
      !other.completed_at) {
    return false;
  }
  if (!(r.updated_at > r.last_activity) || *other.completed_at > r.updated_at) return false;
  if (other.completion_summary && r.completion_summary != other.completion_summary) return false;
  return std::ranges::all_of(other.sealed_by, [&](const std::string& id) {
    return std::ranges::find(r.sealed_by, id) != r.sealed_by.end();
  });
}

bool withdrawn(LifecycleState s) { return s == LifecycleState::Cancelled || s == LifecycleState::Archived; }

// Whether `copy` had seen the work the merged record holds: one of its
// seals or its claim. A copy that saw none of it (one whose own cleanup
// took the spec for an orphan) cannot have meant to withdraw that work.
bool saw_work(const Spec& copy, const Spec& m) {
  if (m.sealed_by.empty() && !m.claimed_by) return true;
  if (m.claimed_by && copy.claimed_by == m.claimed_by) return true;
  return std::ranges::any_of(m.sealed_by, [&](const std::string& id) {
    return std::ranges::find(copy.sealed_by, id) != copy.sealed_by.end();
  });
}

// Status, lifecycle and commit state travel together: a person's cancel,
// archive, lifecycle completion or reopen on one copy reaches the other
// instead of being outvoted by it (a copy that keeps its own lifecycle
// would finish, and so commit, work a person withdrew), and a commit made
// from one copy is not made again from the other. A withdrawal from a copy
// that never saw the spec's work does not win, and a commit of withdrawn
// work is not taken. Lifecycle differences and the commit states taken or
// kept against the other copy are named in `conflicts` from the
// destination's side.
void merge_progress(const Spec& source, const Spec& dest, Spec& m,
                    std::vector<SpecMergeConflict>& conflicts) {
  const auto name = [&](std::string field, std::string_view local, std::string_view remote,
                        std::string resolution) {
    conflicts.push_back({.spec_id = dest.id, .field = std::move(field), .local_value = std::string(local),
                         .remote_value = std::string(remote), .resolution = std::move(resolution)});
  };
  const auto side = [&](const Spec* s) { return s == &source ? "incoming" : "local"; };
  const Spec* reopened = reopens(source, dest) ? &source : reopens(dest, source) ? &dest : nullptr;
  // A reopen is only inferred; a withdrawal is a person's decision and stays.
  if (reopened && !withdrawn(source.lifecycle_state) && !withdrawn(dest.lifecycle_state)) {
    m.status = SpecStatus::InProgress;
    m.lifecycle_state = LifecycleState::Active;
    m.commit_state = CommitState::Uncommitted;
    m.completed_at.reset();
    m.commit_hash.reset();
    m.committed_at.reset();
    name("status", json_text(dest.status), json_text(source.status),
         fmt::format("reopened: the {} copy reopened the spec after it was completed", side(reopened)));
    return;
  }
  m.status = merge_status(dest.status, source.status);
  const int sr = lifecycle_rank(source.lifecycle_state);
  const int dr = lifecycle_rank(dest.lifecycle_state);
  const Spec* life = (sr > dr || (sr == dr && source.updated_at > dest.updated_at)) ? &source : &dest;
  const Spec* other = life == &source ? &dest : &source;
  std::string why;
  if (withdrawn(life->lifecycle_state) && !withdrawn(other->lifecycle_state) && !saw_work(*life, m)) {
    why = fmt::format(" of the {} copy: the {} copy that withdrew the spec held none of its seals or its claim",
                      side(other), side(life));
    life = other;
  }
  m.lifecycle_state = life->lifecycle_state;
  if (source.lifecycle_state != dest.lifecycle_state) {
    name("lifecycle_state", json_text(dest.lifecycle_state), json_text(source.lifecycle_state),
         fmt::format("took {}{}", json_text(m.lifecycle_state), why));
  }
  if (source.commit_state == dest.commit_state) return;
  // A commit made of withdrawn work is not taken in: the copy that keeps
  // the withdrawal would count the work as committed and commit its files
  // with the next spec's.
  const bool take =
      !withdrawn(m.lifecycle_state) && commit_rank(source.commit_state) > commit_rank(dest.commit_state);
  m.commit_state = take ? source.commit_state : dest.commit_state;
  m.commit_hash = take ? source.commit_hash : dest.commit_hash;
  m.committed_at = take ? source.committed_at : dest.committed_at;
  if (take || withdrawn(m.lifecycle_state)) {
    name("commit_state", json_text(dest.commit_state), json_text(source.commit_state),
         take ? fmt::format("took {} from the incoming copy", json_text(m.commit_state))
              : fmt::format("kept {}: the spec is {}", json_text(m.commit_state), json_text(m.lifecycle_state)));
  }
}

Spec merge_spec(const Spec& source, const Spec& dest, std::vector<SpecMergeConflict>& conflicts) {
  Spec m = dest;
  if (m.slug.empty()) m.slug = source.slug;
  if (source.updated_at > dest.updated_at) {
    m.title = source.title;
    m.description = source.description;
  }
  m.depends_on = union_list(dest.depends_on, source.depends_on);
  m.file_scope = union_list(dest.file_scope, source.file_scope);
  m.sealed_by = union_list(dest.sealed_by, source.sealed_by);
  m.acceptance_criteria = union_list(dest.acceptance_criteria, source.acceptance_criteria);
  m.design_notes = union_list(dest.design_notes, source.design_notes);
  m.tech_stack = union_list(dest.tech_stack, source.tech_stack);
  m.created_at = std::min(dest.created_at, source.created_at);
  m.updated_at = std::max(dest.updated_at, source.updated_at);
  m.last_activity = std::max(dest.last_activity, source.last_activity);
  keep_or_take(m.completion_summary, source.completion_summary);
  keep_or_take(m.completed_at, source.completed_at);
  keep_or_take(m.commit_hash, source.commit_hash);
  keep_or_take(m.committed_at, source.committed_at);
  keep_or_take(m.workspace, source.workspace);
  keep_or_take(m.claimed_by, source.claimed_by);
  keep_or_take(m.genesis_tree, source.genesis_tree);
  merge_progress(source, dest, m, conflicts);
  return m;
}

Result<Spec> parse_spec_text(const std::string& text) {
  auto spec = Spec::parse(text);
  if (!spec && !spec.error().is(ErrorKind::Json)) return fail(ZorvError::json(spec.error().message()));
  return spec;
}

}  // namespace

namespace {

using MergeOut = std::pair<std::uint64_t, std::vector<SpecMergeConflict>>;

// The merge proper; each record to write joins `batch`.
// Leaves out of a source spec's sealed_by what is not one of its seals
// (what the destination's record lists already is taken as it is);
// whether anything was.
bool keep_own_seals(Spec& spec, const std::vector<std::string>* known, const SealOfSpec& own,
                    const fs::path& file, std::vector<std::string>* skipped) {
  std::vector<std::string> kept;
  for (std::string& id : spec.sealed_by) {
    const bool listed = known && std::find(known->begin(), known->end(), id) != known->end();
    if (listed || own(id, spec.id)) kept.push_back(std::move(id));
  }
  const std::size_t dropped = spec.sealed_by.size() - kept.size();
  spec.sealed_by = std::move(kept);
  if (dropped != 0 && skipped) {
    skipped->push_back(fmt::format(
        "{}: left out {} seal id(s) of its sealed_by that name no seal of spec '{}'",
        file.string(), dropped, spec.id));
  }
  return dropped != 0;
}

// Holds a source record to what can be shown of the project's states: a
// genesis_tree it brings (a new spec, or one the destination lacks) must
// be known by the creation time the merged record will carry, else it is
// left out; and a local genesis stays the base from the time it was known
// on, so a source's earlier created_at, which would put the spec before
// the others (and its genesis first), is not taken unless that genesis was
// known by then. Whether the source record changed.
bool check_genesis(Spec& source, const Spec* dest, const KnownTree& known, const fs::path& file,
                   std::vector<std::string>* skipped) {
  const auto warn = [&](std::string what) {
    if (skipped) skipped->push_back(fmt::format("{}: {}", file.string(), what));
  };
  if (dest && dest->genesis_tree) {
    if (source.created_at >= dest->created_at || known(*dest->genesis_tree, source.created_at)) {
      return false;
    }
    warn(fmt::format("kept the local created_at of spec '{}': its genesis tree {} is not known to "
                     "have been sealed by the earlier time given",
                     dest->id, dest->genesis_tree->substr(0, 12)));
    source.created_at = dest->created_at;
    return true;
  }
  const Timestamp created = dest ? std::min(dest->created_at, source.created_at) : source.created_at;
  if (!source.genesis_tree || known(*source.genesis_tree, created)) return false;
  warn(fmt::format("left out its genesis_tree {}: no seal here whose author checks had that tree "
                   "when the spec was created",
                   source.genesis_tree->substr(0, 12)));
  source.genesis_tree.reset();
  return true;
}

Result<MergeOut> merge_specs_into(const fs::path& source_dir, const fs::path& dest_dir,
                                  std::vector<std::string>* skipped, WriteBatch& batch,
                                  const SealOfSpec* own, const KnownTree* known_tree) {
  using Out = MergeOut;
  std::error_code ec;

  fs::directory_iterator it(source_dir, ec);
  if (ec) return fail(ZorvError::io(ec, source_dir));
  std::uint64_t count = 0;
  std::vector<SpecMergeConflict> conflicts;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ZorvError::io(ec, source_dir));
    const fs::path name = it->path().filename();
    // Leftovers of an interrupted atomic write on either side are nobody's
    // record and are not spread further.
    if (is_temp_file_name(name.string())) continue;
    const fs::path dest = dest_dir / name;
    // Only regular files are read: a link in a remote must not pull in a
    // file from elsewhere.
    ZORV_TRY(std::string source_bytes, read_record_file(it->path(), kSpecRecordLimit));
    // What the other side holds is read before it is taken: a file that is
    // not the spec its name says would break every command that lists the
    // specs, so it is left where it is and named.
    auto source = parse_spec_text(source_bytes);
    if (!source || name.extension() != ".json" || name.stem().string() != source->id) {
      if (skipped) {
        skipped->push_back(fmt::format(
            "skipped {}: {}", (source_dir.filename() / name).string(),
            source ? fmt::format("it holds spec '{}', not the spec its name says", source->id)
                   : "it is not a spec record (" + source.error().message() + ")"));
      }
      continue;
    }
    std::optional<std::string> dest_bytes;
    if (path_exists(dest)) {
      ZORV_TRY(dest_bytes, read_record_file(dest, kSpecRecordLimit));
    }
    // Only a spec the merge changed is written and counted: the same
    // record again is no news for the other side. A record merged with
    // itself is itself: the same bytes on both sides need no second parse.
    const auto put = [&](const std::string& merged) -> Result<void> {
      if (merged == *dest_bytes) return {};
      ZORV_TRY_VOID(batch.add(dest, merged));
      ++count;
      return {};
    };
    if (dest_bytes && *dest_bytes == source_bytes) {
      ZORV_TRY(std::string same, json::checked_dump_pretty(to_json(*source)));
      ZORV_TRY_VOID(put(same));
      continue;
    }
    std::optional<Spec> existing;
    if (dest_bytes) {
      ZORV_TRY(existing, parse_spec_text(*dest_bytes));
    }
    bool changed = own && keep_own_seals(*source, existing ? &existing->sealed_by : nullptr, *own,
                                         source_dir.filename() / name, skipped);
    if (known_tree && check_genesis(*source, existing ? &*existing : nullptr, *known_tree,
                                    source_dir.filename() / name, skipped)) {
      changed = true;
    }
    if (changed) {
      ZORV_TRY(source_bytes, json::checked_dump_pretty(to_json(*source)));
    }
    if (!existing) {
      ZORV_TRY_VOID(batch.add(dest, source_bytes));
      ++count;
      continue;
    }
    ZORV_TRY(std::string merged, json::checked_dump_pretty(to_json(merge_spec(*source, *existing, conflicts))));
    ZORV_TRY_VOID(put(merged));
  }
  if (ec) return fail(ZorvError::io(ec, source_dir));
  return Out{count, std::move(conflicts)};
}

}  // namespace

Result<std::pair<std::uint64_t, std::vector<SpecMergeConflict>>> merge_specs(
    const fs::path& source_dir, const fs::path& dest_dir, std::vector<std::string>* skipped) {
  // The records are put in place together, also those merged before a
  // failure, which stay written.
  WriteBatch batch;
  auto out = merge_specs(source_dir, dest_dir, batch, skipped);
  auto committed = batch.commit();
  if (!out) return out;
  ZORV_TRY_VOID(committed);
  return out;
}

Result<std::pair<std::uint64_t, std::vector<SpecMergeConflict>>> merge_specs(
    const fs::path& source_dir, const fs::path& dest_dir, WriteBatch& batch,
    std::vector<std::string>* skipped, const SealOfSpec* own, const KnownTree* known_tree) {
  std::error_code ec;
  if (!fs::is_directory(source_dir, ec)) return MergeOut{0, {}};
  return merge_specs_into(source_dir, dest_dir, skipped, batch, own, known_tree);
}

namespace {

// What checked_seal_trees keeps between questions.
struct SealTrees {
  SealTrees(const Repository& r, std::vector<const Seal*> incoming)
      : repo(r), arriving(std::move(incoming)) {}

  // The earliest time a tree was sealed by a seal that vouches for it, over
  // the arriving seals and, once read, the seals held here.
  struct Earliest {
    std::optional<Timestamp> arriving;
    std::optional<std::optional<Timestamp>> held;
  };

  const Repository& repo;
  std::vector<const Seal*> arriving;
  std::string empty_tree = hash_bytes(tree_json(Index{}));
  SealSigners signers{repo};
  std::unordered_map<std::string, Earliest> earliest;
  // The ids of the seals held here by tree, read at the first question
  // that needs them.
  std::optional<std::unordered_map<std::string, std::vector<std::string>>> held_by_tree;

  bool vouched(const Seal& seal) { return seal_doubt(repo, signers, seal).empty(); }

  static void take(std::optional<Timestamp>& into, const Seal& seal) {
    if (!into || seal.timestamp < *into) into = seal.timestamp;
  }

  void read_held() {
    held_by_tree.emplace();
    std::error_code ec;
    for (fs::directory_iterator it(repo.state_dir() / "seals", ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& file = it->path();
      if (file.extension() != ".json" || !is_object_id(file.stem().string())) continue;
      // A seal that cannot be read vouches for nothing.
      if (auto seal = repo.load_seal(file.stem().string())) (*held_by_tree)[seal->tree].push_back(seal->id);
    }
  }

  bool known(const std::string& tree, Timestamp by) {
    if (tree == empty_tree) return true;
    auto [at, fresh] = earliest.try_emplace(tree);
    Earliest& e = at->second;
    if (fresh) {
      for (const Seal* seal : arriving) {
        if (seal->tree == tree && vouched(*seal)) take(e.arriving, *seal);
      }
    }
    if (e.arriving && *e.arriving <= by) return true;
    if (!e.held) {
      if (!held_by_tree) read_held();
      e.held.emplace();
      if (auto found = held_by_tree->find(tree); found != held_by_tree->end()) {
        for (const std::string& id : found->second) {
          if (auto seal = repo.load_seal(id); seal && vouched(*seal)) take(*e.held, *seal);
        }
      }
    }
    return *e.held && **e.held <= by;
  }
};

}  // namespace

KnownTree checked_seal_trees(const Repository& repo, std::vector<const Seal*> arriving) {
  auto state = std::make_shared<SealTrees>(repo, std::move(arriving));
  return [state](const std::string& tree, Timestamp by) { return state->known(tree, by); };
}

}  // namespace zorv
