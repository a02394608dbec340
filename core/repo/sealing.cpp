// Sealing: recording the working tree as a secured seal, the file-scope
// check, the spec baseline and the storage-pressure check.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/records/agent.hpp"
#include "core/store/config.hpp"
#include "core/store/crypto.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/maintenance/gc.hpp"
#include "core/store/hash.hpp"
#include "core/store/keystore.hpp"
#include "core/foundation/lock.hpp"
#include "core/repo.hpp"
#include "core/repo/merge_apply.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/history_cache.hpp"
#include "core/repo/post_seal.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/seal_intent.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/spec_claims.hpp"
#include "core/store/security.hpp"
#include "core/records/state.hpp"
#include "core/foundation/parallel.hpp"
#include "core/maintenance/storage_total.hpp"

namespace zorv {

bool scope_pattern_matches(std::string_view pattern, std::string_view path) {
  if (!pattern.empty() && pattern.back() == '/') {
    // The directory itself and what lies beneath it; "src/" does not reach
    // into "srcx/".
    const std::string_view dir = pattern.substr(0, pattern.size() - 1);
    return path == dir || path.starts_with(pattern);
  }
  if (pattern.find('*') != std::string_view::npos) return glob_match(pattern, path);
  return path == pattern ||
         (path.size() > pattern.size() && path.starts_with(pattern) && path[pattern.size()] == '/');
}

namespace {

constexpr auto kLockTimeout = std::chrono::seconds(5);

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}


// The registered agent, none when it is not registered. A record that exists
// but cannot be read is an error: agent checks fail closed.
Result<std::optional<RegisteredAgent>> registered_agent(const Repository& repo,
                                                        std::string_view id) {
  auto agent = load_agent(repo, id);
  if (agent) return std::optional<RegisteredAgent>(std::move(*agent));
  if (agent.error().kind() == ErrorKind::AgentNotFound) return std::optional<RegisteredAgent>();
  return fail(std::move(agent).error());
}

// Runs `make` on `on`, its result into `out`: a task must not throw, so
// running out of memory there is the result "out of memory while <what>".
template <class T, class Make>
void run_into(Background& on, std::optional<Result<T>>& out, const char* what, Make make) {
  on.run([&out, what, make] {
    try {
      out = make();
    } catch (const std::bad_alloc&) {
      out = fail(ZorvError::other(fmt::format("out of memory while {}", what)));
    }
  });
}

// The last contents of a seal and the tree of its index, stored on threads
// of their own while the seal's record is made: the tree's id is known as
// soon as its text is hashed, long before it is compressed and on stable
// storage. Nothing may name these objects before `stored()` succeeds. The
// index must not change while the tree is made; the destructor waits for
// both threads.
class StoreInFlight {
 public:
  StoreInFlight(const Repository& repo, const Index& index, std::vector<std::string> contents,
                std::vector<std::string> ids)
      : contents_(std::move(contents)), ids_(std::move(ids)) {
    run_into(threads_, contents_stored_, "storing contents", [this, &repo] {
      const std::vector<std::string_view> views(contents_.begin(), contents_.end());
      return repo.objects().store_batch(views, ids_, &contents_added_);
    });
    threads_.run([this, &repo, &index] { make_tree(repo, index); });
  }

  // The tree's id, once it is hashed.
  Result<std::string> tree_id() {
    std::unique_lock lock(mutex_);
    hashed_.wait(lock, [this] { return tree_id_.has_value(); });
    return *tree_id_;
  }

  // Every object of the seal on stable storage, or the first failure; then
  // what was added to each fan-out directory, for the storage check.
  Result<AddedObjects> stored() {
    threads_.wait();
    if (auto id = tree_id(); !id) return fail(std::move(id).error());
    if (!*contents_stored_) return fail(contents_stored_->error());
    if (!*tree_stored_) return fail(tree_stored_->error());
    AddedObjects all = contents_added_;
    all.merge(tree_added_);
    return all;
  }

 private:
  void make_tree(const Repository& repo, const Index& index) {
    const auto out_of_memory = [] {
      return fail(ZorvError::other("out of memory while storing the tree"));
    };
    std::string text;
    std::string id;
    try {
      text = tree_json(index);
      id = hash_bytes(text);
    } catch (const std::bad_alloc&) {
      announce(out_of_memory());
      return;
    }
    announce(id);
    try {
      const std::string_view view = text;
      tree_stored_ =
          repo.objects().store_batch(std::span(&view, 1), std::span(&id, 1), &tree_added_);
    } catch (const std::bad_alloc&) {
      tree_stored_ = out_of_memory();
    }
  }

  void announce(Result<std::string> id) {
    {
      const std::lock_guard lock(mutex_);
      tree_id_ = std::move(id);
    }
    hashed_.notify_all();
  }

  const std::vector<std::string> contents_;
  const std::vector<std::string> ids_;
  std::optional<Result<void>> contents_stored_;
  std::optional<Result<void>> tree_stored_;
  AddedObjects contents_added_;  // each written by its own thread
  AddedObjects tree_added_;
  std::mutex mutex_;
  std::condition_variable hashed_;
  std::optional<Result<std::string>> tree_id_;
  Background threads_;  // last, so it is waited for before the rest goes
};

struct Applied {
  std::vector<std::optional<IndexEntry>> olds;  // the old index entries, in input order
  std::unique_ptr<StoreInFlight> in_flight;     // the last contents and the tree, when asked for
};

// Applies the working-tree changes to the index in order: stores new or
// modified content, removes deleted paths. A content the scan kept in
// `read` is stored as read there, under the scan's hash of it; the others
// are read now. Contents are stored in batches so each batch pays for one
// durability barrier; a batch is bounded to keep memory in check. With
// `store_tree` the last batch and the tree of the updated index are left in
// flight (`Applied::in_flight`), each on a thread of its own: the tree,
// mostly the largest object, would otherwise finish last, and the seal's
// record can be made meanwhile. `index_final` is called once the index holds
// every change, before the last batch is stored.
Result<Applied> apply_changes(const Repository& repo, Index& index,
                              const std::vector<FileState>& changes, ReadContents& read,
                              bool store_tree, const std::function<void()>& index_final) {
  constexpr std::size_t kBatchBytes = 64u << 20;
  constexpr std::size_t kBatchFiles = 4096;
  Applied out;
  out.olds.reserve(changes.size());
  std::size_t pos = 0;
  do {
    std::vector<std::string> contents;
    std::vector<std::string> ids;
    std::vector<std::size_t> unhashed;  // positions in `contents` read here
    std::size_t bytes = 0;
    std::size_t end = pos;
    for (; end < changes.size() && bytes < kBatchBytes && contents.size() < kBatchFiles; ++end) {
      const FileState& change = changes[end];
      if (change.status == FileStatus::Deleted) continue;
      if (auto kept = read.by_path.find(change.path); kept != read.by_path.end() && change.hash) {
        contents.push_back(std::move(kept->second));
        ids.push_back(*change.hash);
        read.by_path.erase(kept);
      } else {
        ZORV_TRY(auto full, repo.validate_path(change.path));
        ZORV_TRY(std::string data, read_file(full));
        unhashed.push_back(contents.size());
        contents.push_back(std::move(data));
        ids.emplace_back();
      }
      bytes += contents.back().size();
    }
    {
      std::vector<std::string_view> to_hash;
      for (std::size_t k : unhashed) to_hash.push_back(contents[k]);
      ZORV_TRY(std::vector<std::string> hashed, ObjectStore::ids_of(to_hash));
      for (std::size_t k = 0; k < unhashed.size(); ++k) ids[unhashed[k]] = std::move(hashed[k]);
    }
    std::size_t m = 0;
    for (std::size_t i = pos; i < end; ++i) {
      const FileState& change = changes[i];
      std::optional<IndexEntry> old;
      if (auto it = index.entries.find(change.path); it != index.entries.end()) old = it->second;
      if (change.status == FileStatus::Deleted) {
        index.remove(change.path);
      } else {
        index.upsert(change.path, ids[m], contents[m].size());
        ++m;
      }
      out.olds.push_back(std::move(old));
    }
    pos = end;
    if (pos == changes.size() && !changes.empty()) index_final();
    if (store_tree && pos == changes.size()) {
      out.in_flight =
          std::make_unique<StoreInFlight>(repo, index, std::move(contents), std::move(ids));
    } else {
      const std::vector<std::string_view> views(contents.begin(), contents.end());
      ZORV_TRY_VOID(repo.objects().store_batch(views, ids));
    }
  } while (pos < changes.size());
  return out;
}

FileChange make_change(const std::string& path, ChangeType type,
                        std::optional<std::string> old_hash, std::optional<std::string> new_hash) {
  FileChange fc;
  fc.path = path;
  fc.change_type = type;
  fc.old_hash = std::move(old_hash);
  fc.new_hash = std::move(new_hash);
  return fc;
}

FileChange direct_change(const FileState& change, const std::optional<IndexEntry>& old,
                         const Index& index) {
  FileChange fc = make_change(change.path, ChangeType::Modified, std::nullopt, std::nullopt);
  if (old) fc.old_hash = old->hash;
  if (change.status == FileStatus::Deleted) {
    fc.change_type = ChangeType::Deleted;
  } else {
    fc.change_type = change.status == FileStatus::New ? ChangeType::Added : ChangeType::Modified;
    fc.new_hash = index.entries.at(change.path).hash;
  }
  return fc;
}

// One entry's change against the baseline; none when equal.
std::optional<FileChange> against_baseline(const std::string& path, const IndexEntry& entry,
                                           const Index& baseline) {
  auto it = baseline.entries.find(path);
  if (it == baseline.entries.end()) {
    return make_change(path, ChangeType::Added, std::nullopt, entry.hash);
  }
  if (it->second.hash == entry.hash) return std::nullopt;
  return make_change(path, ChangeType::Modified, it->second.hash, entry.hash);
}

// Whether the chain from the spec head holds a seal by this agent for this
// spec. The first seals are read from their files (an agent that sealed
// the spec before is met near its head); a longer walk goes on through the
// history cache where one has been written, which knows each seal's parent,
// agent and spec without reading its file and checks every record against
// its file's stat data, so an agent's first seal on a spec does not read
// every seal file down to the root.
Result<bool> has_sealed_spec_before(const Repository& repo, std::string_view spec_id,
                                    std::string_view agent_id) {
  constexpr std::size_t kFromFiles = 64;
  ZORV_TRY(std::optional<std::string> current, repo.read_spec_head(spec_id));
  for (std::size_t read = 0; current && read < kFromFiles; ++read) {
    ZORV_TRY(Seal s, repo.load_seal(*current));
    if (s.agent.id == agent_id && s.spec_id && *s.spec_id == spec_id) return true;
    current = s.parent;
  }
  if (!current) return false;
  reports::HistoryCache cache = reports::HistoryCache::open(repo);
  reports::SealStore store;
  bool found = false;
  while (current && !found) {
    if (cache.size() == 0) {
      ZORV_TRY(Seal s, repo.load_seal(*current));
      found = s.agent.id == agent_id && s.spec_id && *s.spec_id == spec_id;
      current = s.parent;
      continue;
    }
    ZORV_TRY(auto loaded, cache.load(repo, *current, store));
    const reports::SealHeader& s = loaded.header;
    found = s.agent.id == agent_id && s.spec_id && *s.spec_id == spec_id;
    current = s.parent ? std::optional<std::string>(std::string(*s.parent)) : std::nullopt;
  }
  (void)cache.save();
  return found;
}

// The spec's head must be on the working tree's history (or be a seal
// whose whole work an applied convergence took into this workspace): the
// working tree then holds the spec's earlier work, and a seal of it that
// follows the spec head keeps that work. A spec head on another branch (a
// restore went back past it, or another spec's branch was sealed on an
// older seal) would have the seal record the working tree without that
// work on top of it.
Result<void> check_spec_head_in_history(const Repository& repo, std::string_view spec_id) {
  ZORV_TRY(std::optional<std::string> spec_head, repo.read_spec_head(spec_id));
  if (!spec_head) return {};
  ZORV_TRY(std::optional<std::string> head, repo.read_head());
  ZORV_TRY(const bool reached, reports::head_chain_reaches(repo, head, *spec_head));
  if (reached) return {};
  ZORV_TRY(std::set<std::string> taken_in, converged_seals(repo, repo.workspace()));
  if (taken_in.contains(*spec_head)) return {};
  // converge-all writes over no unsealed edit, and these edits cannot be
  // sealed yet: the way on sets them aside while it merges.
  const std::string short_head = head ? head->substr(0, 12) : std::string("none");
  return fail(ZorvError::other(fmt::format(
      "spec '{}' was last sealed at {}, which is not in the history of this working tree (HEAD "
      "{}): the files here lack that work, and sealing them to the spec would drop it — merge "
      "the spec's branch in first: copy your unsealed edits aside, run {}`zorv converge-all "
      "--apply`, put the edits back into the merged files and seal again",
      spec_id, spec_head->substr(0, 12), short_head,
      head ? fmt::format("`zorv restore {} --force` and ", short_head) : std::string())));
}

// What leads from one tree to another, in path order: entries added or
// changed, then those removed.
std::vector<FileChange> changes_between(const Index& from, const Index& to) {
  std::vector<FileChange> changes;
  for (const auto& [path, entry] : to.entries) {
    if (auto fc = against_baseline(path, entry, from)) changes.push_back(std::move(*fc));
  }
  for (const auto& [path, entry] : from.entries) {
    if (!to.entries.contains(path)) {
      changes.push_back(make_change(path, ChangeType::Deleted, entry.hash, std::nullopt));
    }
  }
  return changes;
}

// What an applied convergence wrote into the index beyond HEAD's tree, when
// the working tree matches the index: its merge (a two-spec apply leaves it
// unsealed), which a seal of the working tree alone would never find. Only
// paths whose index entry is still what the convergence recorded count;
// other differences (a file initialisation put in the index) stay as they
// were. A HEAD or record that cannot be read leaves nothing to add.
std::vector<FileChange> unsealed_index_changes(const Repository& repo,
                                               const std::optional<std::string>& head, const Index& index) {
  auto written = converged_files(repo, repo.workspace());
  if (!written) return {};
  // Most seals stop here, before HEAD's tree is read.
  const bool any_held = std::ranges::any_of(*written, [&](const auto& entry) {
    return index.hash_of(entry.first) == entry.second;
  });
  if (!any_held) return {};
  Index sealed;
  if (head) {
    auto seal = repo.load_seal(*head);
    if (!seal) return {};
    auto tree = load_tree_index(repo, seal->tree);
    if (!tree) return {};
    sealed = std::move(*tree);
  }
  std::vector<FileChange> changes = changes_between(sealed, index);
  std::erase_if(changes, [&](const FileChange& c) {
    const auto w = written->find(c.path);
    return w == written->end() || w->second != c.new_hash;
  });
  return changes;
}

// Path -> new content id of every change of every other spec's head seal.
Result<std::map<std::string, std::string>> collect_other_spec_file_hashes(
    const Repository& repo, std::string_view spec_id) {
  ZORV_TRY(auto specs, list_spec_claims(repo));
  std::map<std::string, std::string> out;
  for (const SpecClaim& spec : specs) {
    if (spec.id == spec_id) continue;
    ZORV_TRY(auto head, repo.read_spec_head(spec.id));
    if (!head) continue;
    auto s = repo.load_seal(*head);
    if (!s) continue;
    for (const auto& c : s->changes) {
      if (c.new_hash) out[c.path] = *c.new_hash;
    }
  }
  return out;
}

// The storage check after a seal: a storage_pressure event when the storage
// use reaches the configured warning threshold of the budget. Never fails.
class StoragePressure {
 public:
  explicit StoragePressure(const Repository& repo) : total_(repo.state_dir()) {
    auto config = GcConfig::load(repo.state_dir());
    if (!config) return;
    budget_ = config->budget_bytes;
    threshold_pct_ = config->warning_threshold_pct;
    // Without a budget the percentage is 0, which only a threshold of 0
    // reaches; then the directory need not be measured at all.
    wanted_ = !(unlimited() && threshold_pct_ > 0);
  }

  // Once the seal's last object is stored: the object store is measured
  // in `later` while the seal goes on (it mostly comes from the sums kept
  // since the last seal, and follows the objects the seal added).
  void objects_stored(Background& later, std::optional<AddedObjects> added) {
    if (!wanted_) return;
    added_ = std::move(added);
    later.run([this] { total_.measure_objects(added_ ? &*added_ : nullptr); });
  }

  // Around the publishing of the seal's own file.
  void seal_file_coming() {
    if (wanted_) total_.seal_file_coming();
  }
  void seal_file_added(const std::filesystem::path& file) {
    if (wanted_) total_.seal_file_added(file);
  }

  // Once everything is written and `later` is done.
  void check(const Repository& repo, const Seal& seal) {
    if (!wanted_) return;
    const std::uint64_t measured = total_.finish();
    if (percent(measured) < static_cast<double>(threshold_pct_)) return;
    SecurityEvent event{
        .timestamp = now_utc(),
        .severity = Severity::Warning,
        .event_type = "storage_pressure",
        .agent_id = seal.agent.id,
        .details = {},
    };
    // The event states the storage as it is once its own line is in the
    // log, the figure the storage report then gives. The line's length
    // depends on the figure it holds, so the two are settled together: the
    // figure only grows and the line with it, until they agree.
    std::uint64_t total = measured;
    for (int round = 0; round < 16; ++round) {
      event.details = fmt::format("Storage at {:.1f}% of budget ({}/{} bytes) after seal {}",
                                  percent(total), total, budget_, seal.id.substr(0, 12));
      const std::uint64_t with_line = measured + json::dump_compact(to_json(event)).size() + 1;
      if (with_line == total) break;
      total = with_line;
    }
    discard_result(SecurityEventLogger(repo.state_dir()).emit_event(event), kBestEffortLog);
  }

 private:
  bool unlimited() const { return budget_ == 0 || budget_ == UINT64_MAX; }
  double percent(std::uint64_t total) const {
    return unlimited() ? 0.0 : static_cast<double>(total) / static_cast<double>(budget_) * 100.0;
  }

  StateTotal total_;
  std::optional<AddedObjects> added_;
  bool wanted_ = false;
  std::uint64_t budget_ = 0;
  std::uint32_t threshold_pct_ = 0;
};

// Agent scope is enforced when either settings.json's enforce_scope (or
// the handle's own switch) or config.toml's [security] scope_enforcement
// turns it on. A config.toml that is absent or cannot be read turns
// nothing on, as for every other reader of that file.
bool agent_scope_enforced(const Repository& repo) {
  if (repo.enforce_scope()) return true;
  auto text = read_text_file_if_present(repo.state_dir() / "config.toml", &kSettingsFileLimit);
  if (!text || !*text) return false;
  auto config = ProjectConfig::parse(**text);
  return config && config->security && config->security->scope_enforcement;
}

// The key a seal by `agent_id` is signed with: the agent's own when it has
// a key pair, else the project's. An agent with a key pair whose secret
// cannot be loaded gets none, and a SIGNING_KEY warning goes to `warnings`.
std::optional<SigningKey> sealing_key(const fs::path& state_dir, std::string_view agent_id,
                                      std::vector<std::string>& warnings) {
  const KeyStore keys(state_dir / "keys");
  if (!keys.has_agent(agent_id)) {
    // The project vouches for the seal: it was made here. A project without
    // its key (a damaged key store, which the doctor reports) seals unsigned.
    auto project = keys.load_project_signing_key();
    if (!project) return std::nullopt;
    return std::move(*project);
  }
  // An agent that has a public key but whose signing key cannot be loaded
  // must not go out unsigned without a word.
  auto own = keys.load_agent_signing_key(agent_id);
  if (!own) {
    warnings.push_back(fmt::format(
        "SIGNING_KEY: failed to load signing key for agent '{}': {} — seal is unsigned", agent_id,
        own.error().message()));
    return std::nullopt;
  }
  return std::move(*own);
}

// A spec seal's changes lead from the parent's tree to this one, so the
// seal never hides what it changed on the spec's line of work. A parent
// that cannot be read (the chain is broken; the seal warns of it) gives way
// to the state last recorded here.
Result<std::vector<FileChange>> spec_seal_changes(const Repository& repo, const AgentIdentity& agent,
                                                  const std::optional<std::string>& spec_id,
                                                  const std::optional<std::string>& parent,
                                                  const std::vector<std::string>* selection, bool allow_empty,
                                                  const WorkingState& working, Index& index, ReadContents& read,
                                                  const std::function<void()>& prepare_index) {
  std::vector<FileChange> changes;
  ZORV_TRY(auto spec_head, repo.read_spec_head(*spec_id));
  if (selection && working.changes.empty() && !allow_empty) {
    return fail(ErrorKind::NothingToSeal);
  }
  Index from;
  if (parent) {
    auto parent_seal = repo.load_seal(*parent);
    if (parent_seal) {
      ZORV_TRY(from, load_tree_index(repo, parent_seal->tree));
    } else if (spec_head) {
      return fail(std::move(parent_seal).error());
    } else {
      from = index;
    }
  }
  // The tree waits: nothing but the contents is stored when it turns out
  // there is nothing to seal.
  ZORV_TRY_VOID(apply_changes(repo, index, working.changes, read, false, prepare_index));
  changes = changes_between(from, index);
  // Work another spec's head already recorded is that spec's, once this
  // agent has sealed this spec before; a path-list seal records what it
  // was given.
  if (!selection && !changes.empty()) {
    ZORV_TRY(bool sealed_before, has_sealed_spec_before(repo, *spec_id, agent.id));
    if (sealed_before) {
      ZORV_TRY(auto others, collect_other_spec_file_hashes(repo, *spec_id));
      std::erase_if(changes, [&](const FileChange& fc) {
        if (!fc.new_hash) return false;
        auto it = others.find(fc.path);
        return it != others.end() && it->second == *fc.new_hash;
      });
    }
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
  if (changes.empty() && !allow_empty) return fail(ErrorKind::NothingToSeal);
  return changes;
}

// The warnings the seal carries, and the security events its paths call
// for; a path outside the agent's scope refuses the seal where scope is
// enforced.
Result<std::vector<std::string>> seal_warnings(const Repository& repo, const AgentIdentity& agent,
                                               std::string_view summary, const std::optional<std::string>& spec_id,
                                               const std::vector<FileChange>& changes,
                                               const WorkingState& working, Background& later) {
  std::vector<std::string> paths;
  for (const auto& c : changes) paths.push_back(c.path);
  std::vector<std::string> warnings;
  // What the walk left out is not in this seal; say so, whatever else is.
  for (const std::string& skipped : working.warnings) warnings.push_back("SKIPPED_PATH: " + skipped);
  const SecurityEventLogger log(repo.state_dir());

  if (spec_id) {
    if (auto scope = check_file_scope(repo, *spec_id, paths)) {
      warnings.push_back(fmt::format("FILE_SCOPE: {} file(s) outside declared scope for spec '{}': {}",
                                     scope->out_of_scope_files.size(), *spec_id,
                                     join(scope->out_of_scope_files)));
      if (auto r = log.emit_scope_violation(agent.id, *spec_id, scope->out_of_scope_files); !r) {
        warnings.push_back(fmt::format("SECURITY_LOG_FAILURE: {}", r.error().message()));
      }
    }
  }
  if (changes.empty() && !summary.empty()) {
    warnings.push_back(
        "GHOST_WORK: seal has a summary but 0 file changes — work may have been captured by "
        "another agent's seal");
  }
  {
    ZORV_TRY(auto registered, registered_agent(repo, agent.id));
    if (!registered) {
      // Its own append and sync need not hold up the seal.
      later.run([dir = repo.state_dir(), id = agent.id] {
        discard_result(SecurityEventLogger(dir).emit_unrecognized_agent(id), kBestEffortLog);
      });
    } else {
      if (registered->status != AgentStatus::Active) {
        warnings.push_back(fmt::format("AGENT_INACTIVE: agent '{}' status is {}", agent.id,
                                       display_name(registered->status)));
      }
      std::vector<std::string> outside;
      for (const auto& p : paths) {
        if (!registered->is_in_scope(p)) outside.push_back(p);
      }
      if (!outside.empty()) {
        discard_result(log.emit_agent_scope_violation(agent.id, outside), kBestEffortLog);
        if (agent_scope_enforced(repo)) {
          return fail(ErrorKind::ScopeViolation,
                      fmt::format("agent '{}' modified {} file(s) outside scope: {}", agent.id,
                                  outside.size(), join(outside)));
        }
        warnings.push_back(fmt::format("AGENT_SCOPE: {} file(s) outside agent '{}' scope: {}",
                                       outside.size(), agent.id, join(outside)));
      }
    }
  }
  return warnings;
}

// `selection` non-null: the path-list seal.
Result<Seal> seal_impl(const Repository& repo, const AgentIdentity& agent,
                       std::string_view summary, const std::optional<std::string>& spec_id,
                       TaskStatus status, const Verification& verification, bool allow_empty,
                       const std::vector<std::string>* selection) {
  ZORV_TRY_VOID(check_seal_agent_id(agent.id));
  {
    ZORV_TRY(auto registered, registered_agent(repo, agent.id));
    if (registered && registered->status != AgentStatus::Active) {
      return fail(ErrorKind::AgentInactive, agent.id);
    }
  }

  ZORV_TRY(RepoLock lock, lock_for_writing(repo, kLockTimeout));
  if (spec_id) ZORV_TRY_VOID(check_spec_head_in_history(repo, *spec_id));

  // The new stat cache is written while the contents are stored, and the
  // object store measured while the seal is written; both are done before
  // the lock is let go (and `later` is done before `storage` goes).
  std::optional<StoragePressure> storage;
  Background later;
  later.run(prepare_hashing);
  Index index;
  ReadContents read;
  // Once the index holds the changes, its new file is written and synced
  // while the contents are stored; it is put in place after HEAD.
  std::optional<Result<PendingWrite>> index_write;
  Background index_writer;
  const auto prepare_index = [&] {
    run_into(index_writer, index_write, "writing the index",
             [&] { return index.prepare_save(repo.index_file()); });
  };
  ZORV_TRY(WorkingState working, repo.state_loading(&index, &later, &read));

  std::vector<FileChange> changes;
  if (selection) {
    std::erase_if(working.changes, [&](const FileState& c) {
      return std::none_of(selection->begin(), selection->end(), [&](const std::string& p) {
        return c.path == p ||
               (c.path.size() > p.size() && c.path.starts_with(p) && c.path[p.size()] == '/');
      });
    });
  }
  std::optional<std::string> tree;
  std::unique_ptr<StoreInFlight> in_flight;
  ZORV_TRY(auto parent, repo.resolve_parent(spec_id));
  if (!spec_id) {
    // Read before the working changes go into the index; a path the work
    // tree changed again is recorded as that change.
    std::vector<FileChange> unsealed = selection ? std::vector<FileChange>{}
                                                 : unsealed_index_changes(repo, parent, index);
    std::erase_if(unsealed, [&](const FileChange& c) {
      return std::ranges::any_of(working.changes, [&](const FileState& w) { return w.path == c.path; });
    });
    if (working.changes.empty() && unsealed.empty() && !allow_empty) return fail(ErrorKind::NothingToSeal);
    if (!working.changes.empty() || unsealed.empty()) {
      ZORV_TRY(Applied applied,
               apply_changes(repo, index, working.changes, read, true, prepare_index));
      for (std::size_t i = 0; i < working.changes.size(); ++i) {
        changes.push_back(direct_change(working.changes[i], applied.olds[i], index));
      }
      in_flight = std::move(applied.in_flight);
      ZORV_TRY(tree, in_flight->tree_id());
    }
    if (!unsealed.empty()) {
      changes.insert(changes.end(), unsealed.begin(), unsealed.end());
      std::ranges::stable_sort(changes, {}, &FileChange::path);
    }
  } else {
    ZORV_TRY(changes, spec_seal_changes(repo, agent, spec_id, parent, selection, allow_empty, working, index,
                                        read, prepare_index));
  }

  if (!tree) {
    ZORV_TRY(tree, repo.objects().store(tree_json(index)));
  }
  if (!selection) storage.emplace(repo);

  ZORV_TRY(std::vector<std::string> warnings,
           seal_warnings(repo, agent, summary, spec_id, changes, working, later));
  // An index that cannot be written fails the seal before anything of it
  // is recorded.
  index_writer.wait();
  if (!index_write) index_write = index.prepare_save(repo.index_file());
  SealWriteSteps steps;
  steps.paths_only = selection != nullptr;
  if (storage) {
    // Before the seal's temporary file changes the seals directory.
    steps.seal_file_coming = [&] { storage->seal_file_coming(); };
    steps.seal_file_added = [&](const fs::path& file) { storage->seal_file_added(file); };
  }
  steps.before_publish = [&]() -> Result<void> {
    // Every object the seal names is on stable storage before the seal is.
    std::optional<AddedObjects> added;
    if (in_flight) {
      ZORV_TRY(added, in_flight->stored());
    }
    // No object is stored after this.
    if (storage) storage->objects_stored(later, std::move(added));
    return {};
  };
  ZORV_TRY(Seal seal, write_seal(repo,
                                 SealDraft{.parent = parent,
                                           .tree = *tree,
                                           .agent = agent,
                                           .spec_id = spec_id,
                                           .status = status,
                                           .changes = std::move(changes),
                                           .verification = verification,
                                           .summary = std::string(summary),
                                           .warnings = std::move(warnings)},
                                 std::move(*index_write), steps));

  later.wait();
  if (storage) storage->check(repo, seal);
  return seal;
}

// The project's own [watch] table decides; a configuration that does not
// load, or has no such table, means no convergence.
bool converge_on_seal(const Repository& repo) {
  auto config = ProjectConfig::load(repo.state_dir());
  return config && config->watch && config->watch->auto_converge_on_seal;
}

// The head the seal is about to follow: the spec head for a spec seal when
// the spec has one, else HEAD.
Result<std::optional<std::string>> head_to_follow(const Repository& repo,
                                                  const std::optional<std::string>& spec_id) {
  std::optional<std::string> head;
  if (spec_id) {
    ZORV_TRY(head, repo.read_spec_head(*spec_id));
  }
  if (!head) {
    ZORV_TRY(head, repo.read_head());
  }
  return head;
}

// The seals from `head` back to, not including, `expected` (id or prefix);
// nothing when it does not resolve or is the head itself. The walk ends at
// the first seal that cannot be loaded.
std::optional<SealConflictWarning> head_conflict(const Repository& repo, const Seal& sealed,
                                                 const std::optional<std::string>& head,
                                                 std::string_view expected_head) {
  auto expected = resolve_seal_id(repo, expected_head);
  if (!expected || !head || *expected == *head) return std::nullopt;

  SealConflictWarning w;
  w.expected_head = *expected;
  w.actual_head = *head;
  std::set<std::string> files;
  std::optional<std::string> current = head;
  while (current && *current != *expected) {
    auto s = repo.load_seal(*current);
    if (!s) break;
    w.intervening_seals.push_back(s->id);
    for (const auto& c : s->changes) files.insert(c.path);
    current = s->parent;
  }
  w.intervening_files.assign(files.begin(), files.end());
  std::set<std::string> overlap;
  for (const auto& c : sealed.changes) {
    if (files.contains(c.path)) overlap.insert(c.path);
  }
  w.overlapping_files.assign(overlap.begin(), overlap.end());
  w.is_clean = w.overlapping_files.empty();
  return w;
}

}  // namespace

std::vector<FileChange> tree_changes(const Index& from, const Index& to) { return changes_between(from, to); }

Result<SealResult> seal(const Repository& repo, const SealRequest& request) {
  // Read before the seal takes the lock: another process sealing in between
  // shows up as a seal between the expected head and this one.
  std::optional<std::string> head;
  if (request.expected_head) {
    ZORV_TRY(head, head_to_follow(repo, request.spec_id));
  }
  // The lock is released when seal_impl returns; converge-all takes it
  // itself.
  ZORV_TRY(Seal sealed, seal_impl(repo, request.agent, request.summary, request.spec_id,
                                  request.status, request.verification, request.allow_empty,
                                  request.paths ? &*request.paths : nullptr));
  // Only the returned seal carries the outcome: the stored record was
  // signed and chained without it and stays as written.
  if (!request.paths && request.spec_id && converge_on_seal(repo)) {
    sealed.convergence = try_post_seal_convergence(repo);
  }
  SealResult out{.seal = std::move(sealed), .conflict = std::nullopt};
  if (request.expected_head) {
    out.conflict = head_conflict(repo, out.seal, head, *request.expected_head);
  }
  return out;
}

std::optional<FileScopeWarning> check_file_scope(const Repository& repo, std::string_view spec_id,
                                                 const std::vector<std::string>& paths) {
  auto spec = repo.load_spec(spec_id);
  if (!spec || spec->file_scope.empty()) return std::nullopt;
  FileScopeWarning w;
  w.spec_id = std::string(spec_id);
  for (const auto& path : paths) {
    const bool in = std::any_of(spec->file_scope.begin(), spec->file_scope.end(),
                                [&](const std::string& p) { return scope_pattern_matches(p, path); });
    (in ? w.in_scope_files : w.out_of_scope_files).push_back(path);
  }
  if (w.out_of_scope_files.empty()) return std::nullopt;
  w.declared_scope = spec->file_scope;
  return w;
}

json::Json to_json(const FileScopeWarning& w) {
  json::Json j = json::Json::object();
  j["spec_id"] = w.spec_id;
  j["declared_scope"] = json::string_array(w.declared_scope);
  j["out_of_scope_files"] = json::string_array(w.out_of_scope_files);
  j["in_scope_files"] = json::string_array(w.in_scope_files);
  return j;
}

json::Json to_json(const SealConflictWarning& w) {
  json::Json j = json::Json::object();
  j["expected_head"] = w.expected_head;
  j["actual_head"] = w.actual_head;
  j["intervening_seals"] = json::string_array(w.intervening_seals);
  j["intervening_files"] = json::string_array(w.intervening_files);
  j["overlapping_files"] = json::string_array(w.overlapping_files);
  j["is_clean"] = w.is_clean;
  return j;
}

Result<Seal> write_seal(const Repository& repo, SealDraft draft, Result<PendingWrite> index,
                        const SealWriteSteps& steps) {
  std::optional<std::string> parent_seal_hash;
  if (draft.parent) {
    auto p = repo.load_seal(*draft.parent);
    if (p) {
      parent_seal_hash = p->chain_hash;
    } else {
      draft.warnings.push_back(fmt::format(
          "CHAIN_BREAK: failed to load parent seal {}: {} — chain integrity may be compromised",
          draft.parent->substr(0, 12), p.error().message()));
    }
  }
  const std::optional<SigningKey> key = sealing_key(repo.state_dir(), draft.agent.id, draft.warnings);
  Seal seal = Seal::create(std::move(draft.parent), std::move(draft.tree), std::move(draft.agent),
                           std::move(draft.spec_id), draft.status, std::move(draft.changes),
                           draft.verification, std::move(draft.summary), std::move(draft.warnings),
                           std::move(parent_seal_hash));
  seal.workspace = repo.workspace();
  seal.secure(key ? &*key : nullptr);

  if (!index) return fail(std::move(index).error());
  if (steps.seal_file_coming) steps.seal_file_coming();
  // The seal's file and HEAD are written and synced at once, then put in
  // place in turn: the seal before the HEAD that names it, the index last.
  std::optional<Result<PendingWrite>> head_write;
  Result<PendingWrite> seal_write = [&] {
    Background beside;
    run_into(beside, head_write, "writing HEAD",
             [&] { return PendingWrite::prepare(repo.workspace_dir() / "HEAD", seal.id); });
    return Repository::prepare_seal(repo.state_dir(), seal);
  }();
  if (!seal_write) return fail(std::move(seal_write).error());
  if (!*head_write) return fail(std::move(*head_write).error());
  if (steps.before_publish) ZORV_TRY_VOID(steps.before_publish());
  // Named before the first file lands: a seal killed among them is
  // completed by the next writer, or dropped when its own file never landed.
  MoveFinish finish = MoveFinish::Nothing;
  if (seal.spec_id) finish = steps.paths_only ? MoveFinish::SpecRecordPathsOnly : MoveFinish::SpecRecord;
  ZORV_TRY(std::optional<std::string> head_before, repo.read_head());
  ZORV_TRY_VOID(begin_move(repo, PendingMove{.seal_id = seal.id, .head_before = std::move(head_before),
                                             .finish = finish}));
  kill_point("move-named");
  ZORV_TRY_VOID(seal_write->publish());
  kill_point("seal-file");
  if (steps.seal_file_added) steps.seal_file_added(seal_write->target());
  ZORV_TRY_VOID((*head_write)->publish());
  kill_point("head");
  ZORV_TRY_VOID(index->publish());
  kill_point("index");
  if (seal.spec_id) ZORV_TRY_VOID(record_seal_in_spec(repo, seal, steps.paths_only));
  ZORV_TRY_VOID(end_move(repo));
  return seal;
}

Result<void> check_seal_agent_id(std::string_view id) {
  if (id.empty() || id.size() > 128) {
    return fail(ZorvError::invalid_input(
        fmt::format("agent ID must be 1-128 chars, got {}", id.size())));
  }
  for (unsigned char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) {
      return fail(ZorvError::invalid_input(
          fmt::format("agent ID contains invalid characters: {}", id)));
    }
  }
  return {};
}

}  // namespace zorv
