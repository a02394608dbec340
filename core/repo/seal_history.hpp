#pragma once
// The recorded histories of the active workspace read once for the reports.
//
// The context report needs the HEAD chain, every seal of every spec head
// and merged head, spec chains and the diverged spec branches. Walking each
// of them separately reads the shared part of the history once per head;
// here every seal file is read at most once and the walks run in memory.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/store/index.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/history_cache.hpp"
#include "core/records/seal_header.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/verify.hpp"
#include "core/records/seal.hpp"
#include "core/records/spec.hpp"
#include "core/records/state.hpp"

namespace zorv {
class Repository;
}

namespace zorv::reports {

inline constexpr std::string_view kBridgeAgent = "zorv-bridge";

// The history holds headers (see SealHeader): through the cache most point
// into the cache's bytes; a seal read from its file is kept whole and its
// header points into it (`SealHeader::full`).
// A spec head file as a read found it: the head it names, the spec its
// name resolves to, and that spec's own head (the same file when the spec's
// id is the name).
struct SpecHeadFile {
  std::string name;
  Result<std::optional<std::string>> tip;
  Result<std::string> spec_id;
  Result<std::optional<std::string>> spec_head;
  bool withdrawn = false;  // the spec is cancelled or archived
};

// The spec head files of the active workspace, ascending by name (see
// list_spec_head_names), each read and resolved through `listing` when
// given, from the spec files otherwise. Fails only as the listing of the
// heads directory fails; an absent directory has none.
Result<std::vector<SpecHeadFile>> read_spec_head_files(const Repository& repo,
                                                       const SpecListing* listing);

class SealHistory {
 public:
  SealHistory() = default;
  SealHistory(SealHistory&&) noexcept = default;
  SealHistory& operator=(SealHistory&&) noexcept = default;
  SealHistory(const SealHistory&) = delete;
  SealHistory& operator=(const SealHistory&) = delete;

  // Reads the HEAD chain and then the spec-head and merged-head chains.
  // Fails only as the HEAD chain walk fails; a failure of the rest is kept
  // and reported by all(). Every seal is read from its file: each header's
  // `full` is set.
  static Result<SealHistory> read(const Repository& repo);
  // The same through the history cache (see HistoryCache::load). With
  // `head_chain_only` the spec-head and merged-head chains are left out.
  // `listing`, when given, is asked once for the spec files already read,
  // which then name the specs of the spec heads (nullptr: read them).
  using SpecListingSource = std::function<const SpecListing*()>;
  static Result<SealHistory> read_cached(const Repository& repo, bool head_chain_only = false,
                                         const SpecListingSource& listing = {});

  // The check of a seal's own hashes for verify_loaded_chain: the one the
  // cache recorded for a seal of this history, verify_seal otherwise.
  std::function<SealVerification(const SealHeader&)> checker(const Repository& repo) const;
  // Records in the cache file what this read learnt; a report calls it
  // once it has succeeded. Does nothing without the cache.
  void save_cache();

  // The HEAD chain, HEAD first (what Repository::log gives).
  const std::vector<const SealHeader*>& head_chain() const { return head_; }
  // Every seal of the recorded histories, each once, newest first (what
  // Repository::log_all gives), or the error log_all would give.
  Result<std::span<const SealHeader>> all() const;
  bool complete() const { return !rest_error_.has_value(); }
  // The head of each spec with one, by spec id, as the read found them.
  const std::map<std::string, std::string>& spec_heads() const { return spec_heads_; }

  // The seal with this id from the history, or loaded and kept; the load
  // error otherwise.
  Result<const SealHeader*> get(const Repository& repo, std::string_view id);
  // A seal of the history or one loaded before; never reads a file.
  const SealHeader* find(std::string_view id) const;
  // The chain from `start` through parent links, first seal first. A load
  // failure or a link back into the walk is an error.
  Result<std::vector<const SealHeader*>> chain(const Repository& repo,
                                               std::optional<std::string> start);
  bool in_head_chain(std::string_view id) const;
  // The spec head files in name order as the read found them; none when
  // the read left the spec heads out.
  const std::optional<Result<std::vector<SpecHeadFile>>>& spec_head_files() const {
    return spec_head_files_;
  }

 private:
  // What the headers point into; declared first so that it is freed last.
  std::unique_ptr<HistoryCache> cache_;
  SealStore store_;
  std::vector<SealHeader> all_;
  std::vector<const SealHeader*> head_;
  // Where in all_ each seal is, by the id the read looked it up by (a
  // parent link or a start in starts_), and whether it is on the HEAD chain.
  struct Met {
    std::size_t position;
    std::size_t walk;  // while reading: the walk that met it
  };
  std::unordered_map<std::string_view, Met, SealIdHash> met_;
  std::deque<std::string> starts_;
  std::vector<bool> in_head_;
  std::deque<SealHeader> extra_;  // seals loaded after the read, outside the history
  std::unordered_map<std::string_view, const SealHeader*, SealIdHash> extra_by_id_;
  std::optional<ZorvError> rest_error_;
  std::map<std::string, std::string> spec_heads_;
  std::optional<Result<std::vector<SpecHeadFile>>> spec_head_files_;
  std::vector<HistoryCache::HashCheck> checks_;  // with the cache, one per seal of all_
  std::unordered_map<const SealHeader*, HistoryCache::HashCheck> extra_checks_;

  static Result<SealHistory> read_from(const Repository& repo, std::unique_ptr<HistoryCache> cache,
                                       bool head_chain_only, const SpecListingSource& listing);
  const HistoryCache::HashCheck* check_of(const SealHeader& seal) const;
};

// The seals a log shows, read through the history cache: each header
// points into the cache or the store, which a seal read from its file was
// kept in. The cache, once saved, records the seals read from their files.
struct LogHeaders {
  std::unique_ptr<HistoryCache> cache;
  std::unique_ptr<SealStore> store;
  std::vector<SealHeader> seals;

  LogHeaders();
  LogHeaders(LogHeaders&&) noexcept;
  ~LogHeaders();
  void save_cache();
};

// The seals of head_log, spec_log and log_all, in the same order and with
// the same errors, as headers read through the history cache.
Result<LogHeaders> head_log_headers(const Repository& repo, std::optional<std::size_t> limit);
Result<LogHeaders> spec_log_headers(const Repository& repo, std::string_view reference,
                                    std::optional<std::size_t> limit);
Result<LogHeaders> log_all_headers(const Repository& repo);

// The heads of one workspace as its state directory holds them: HEAD and
// each spec head (by head file name, ascending). Each head is trimmed,
// none when absent or empty, Io when unreadable.
struct WorkspaceHeads {
  struct SpecHead {
    std::string name;
    Result<std::optional<std::string>> tip;
  };
  std::string name;
  Result<std::optional<std::string>> head;
  Result<std::vector<SpecHead>> spec_heads;  // Io when heads/ cannot be listed
};

// The heads of the workspace `name` (a directory under workspaces/).
WorkspaceHeads read_workspace_heads(const Repository& repo, std::string name);
// Every workspace of the state directory but the active one, by name.
// Fails only as workspaces/ cannot be listed; an absent one has none.
Result<std::vector<WorkspaceHeads>> other_workspace_heads(const Repository& repo);

// The seals only the other workspaces hold: for every workspace of the
// state directory but the active one, in name order, the chains from its
// HEAD and from each of its spec heads, each walked back until a seal in
// `known` or one walked before; in walking order. Best effort: whatever
// cannot be read ends only its own chain.
std::vector<const SealHeader*> other_workspace_seals(const Repository& repo, SealHistory& history,
                                                     const std::unordered_set<std::string_view>& known);

// Whether a report keeps the tracked paths the working state was compared
// with.
enum class StateRead : std::uint8_t { State, StateAndTracked };

// The reads a report starts from, made at once: the spec list, the
// history through the cache (only the HEAD chain with `head_chain_only`)
// and the working state as `state` asks. Each result is kept for the
// report to check in its own order.
struct ReportReads {
  Result<std::vector<Spec>> specs;
  Result<SealHistory> history;
  Result<WorkingState> working;
  // With StateAndTracked, the paths of the entries `working` was compared
  // with (the index's, or the stat cache's standing in for it).
  std::vector<std::string> tracked;
};
ReportReads read_for_report(const Repository& repo, bool head_chain_only, StateRead state);

// The spec branches of the active workspace whose seals are not all
// reachable from its HEAD, by spec id, over a history already read. A head
// file naming no spec is skipped (named in `warnings` when given).
// The branch of a withdrawn (cancelled or archived) spec is not listed:
// its work is not to be merged. A branch whose tip an applied convergence
// took in (converged_seals) is
// not listed once HEAD's tree holds what that convergence recorded
// (converged_files): a seal captured the merge, and so the branch's work,
// though its tip is not on the HEAD chain.
Result<std::vector<DivergedBranch>> diverged_branches(const Repository& repo, SealHistory& history,
                                                      std::vector<std::string>* warnings = nullptr);
// Every branch off the HEAD chain but a withdrawn spec's, sealed
// convergences included: what a convergence merges from (merging a
// captured one again changes nothing).
Result<std::vector<DivergedBranch>> branches_off_head(const Repository& repo, SealHistory& history,
                                                      std::vector<std::string>* warnings = nullptr);

// The same rows read without the history: each spec chain is walked from
// its head and the HEAD chain beside it, step for step, until the two
// meet (below that seal they are one chain), the HEAD chain's seals walked
// once for all spec heads, each seal read from its file once, unless
// `known` (seals the caller read already) gives its parent and agent. A
// head file naming no spec is skipped. Only a seal the walks reach can
// fail it.
struct SealLink {
  std::optional<std::string> parent;
  std::string agent;
};
using KnownSeals = std::function<std::optional<SealLink>(const std::string& id)>;
// Sealed convergences are left out as by diverged_branches.
Result<std::vector<DivergedBranch>> diverged_branches_near_head(const Repository& repo,
                                                                const KnownSeals& known = {});

// Whether the chain from `head` through parent links holds `target`. The
// target's chain is walked beside it, step for step, so the answer costs
// about twice the distance from the deeper of the two to where the chains
// join, not the whole history.
Result<bool> head_chain_reaches(const Repository& repo, std::optional<std::string> head,
                                const std::string& target);

// Adds to `rows` the spec branches of the other workspaces whose seals the
// active workspace's HEAD chain does not all reach (a tip listed already,
// as a copied head is, once), and sorts them by spec id, the active
// workspace's row first where two share one.
Result<void> add_other_workspace_branches(const Repository& repo, SealHistory& history,
                                          std::vector<DivergedBranch>& rows);

// Spec head names of a heads directory, ascending: regular files whose
// names are valid UTF-8, not hidden and not left over from atomic writes.
Result<std::vector<std::string>> list_spec_head_names(const std::filesystem::path& heads);

}  // namespace zorv::reports
