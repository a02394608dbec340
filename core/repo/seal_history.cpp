#include "core/repo/seal_history.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <future>
#include <numeric>
#include <set>
#include <system_error>
#include <utility>

#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/parallel.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/specs.hpp"
#include "core/foundation/text.hpp"

namespace zorv::reports {

namespace {

ZorvError loop_error(std::string_view seal_id) {
  return ZorvError::other(fmt::format("seal chain loops back to seal {}", seal_id));
}

}  // namespace

namespace {

// The valid UTF-8 names of the entries of `dir` that `keep` takes (given
// the entry and its name), ascending; Io when `dir` cannot be listed.
template <class Keep>
Result<std::vector<std::string>> entry_names(const fs::path& dir, const Keep& keep) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ZorvError::io(ec, dir));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(ZorvError::io(ec, dir));
    std::string name = it->path().filename().string();
    if (text::is_valid_utf8(name) && keep(*it, name)) names.push_back(std::move(name));
  }
  if (ec) return fail(ZorvError::io(ec, dir));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Result<std::vector<std::string>> list_spec_head_names(const std::filesystem::path& heads) {
  return entry_names(heads, [](const fs::directory_entry& entry, const std::string& name) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || type_ec) return false;
    return !(name.starts_with('.') || name.ends_with(".tmp") || is_temp_file_name(name));
  });
}

Result<std::vector<SpecHeadFile>> read_spec_head_files(const Repository& repo,
                                                       const SpecListing* listing) {
  std::vector<SpecHeadFile> files;
  const fs::path heads = repo.workspace_dir() / "heads";
  if (!path_exists(heads)) return files;
  ZORV_TRY(auto names, list_spec_head_names(heads));
  files.resize(names.size());
  // Hundreds of small files: in parallel.
  parallel_for(names.size(), [&](std::size_t i) {
    SpecHeadFile& file = files[i];
    file.name = std::move(names[i]);
    file.tip = repo.read_spec_head(file.name);
    auto spec = listing ? resolve_spec_in(*listing, file.name) : resolve_spec(repo, file.name);
    if (!spec) {
      file.spec_id = fail(std::move(spec.error()));
      return;
    }
    file.spec_head = spec->id == file.name ? file.tip : repo.read_spec_head(spec->id);
    file.withdrawn = is_withdrawn(spec->lifecycle_state);
    file.spec_id = std::move(spec->id);
  });
  return files;
}

Result<SealHistory> SealHistory::read(const Repository& repo) {
  return read_from(repo, nullptr, false, {});
}

Result<SealHistory> SealHistory::read_cached(const Repository& repo, bool head_chain_only,
                                             const SpecListingSource& listing) {
  return read_from(repo, std::make_unique<HistoryCache>(HistoryCache::open(repo)), head_chain_only,
                   listing);
}

Result<SealHistory> SealHistory::read_from(const Repository& repo,
                                           std::unique_ptr<HistoryCache> cache,
                                           bool head_chain_only, const SpecListingSource& listing) {
  SealHistory h;
  // Seals in collection order; the order of the final list breaks equal
  // times by it, as the repository-wide listing does.
  std::vector<SealHeader> collected;
  std::vector<HistoryCache::HashCheck> checks;  // with the cache, one per collected seal
  // By the id the walk looked up: a parent link of a header, or one of
  // `starts`; the position is in `collected` until the seals are put in
  // their final order.
  std::unordered_map<std::string_view, Met, SealIdHash>& at = h.met_;
  std::deque<std::string>& starts = h.starts_;
  if (cache) {
    // Every chain is walked: the records are read at once on threads first.
    if (!head_chain_only) cache->read_all();
    // A warm cache knows how many seals there are: no header is moved
    // while collecting.
    collected.reserve(cache->size());
    checks.reserve(cache->size());
    at.reserve(cache->size());
  }

  // Every successful load is followed by adding the seal to `collected`.
  const auto load = [&](std::string_view id) -> Result<SealHeader> {
    if (!cache) {
      ZORV_TRY(Seal seal, repo.load_seal(id));
      return h.store_.keep(std::move(seal));
    }
    ZORV_TRY(auto loaded, cache->load(repo, id, h.store_));
    checks.push_back(std::move(loaded.check));
    return loaded.header;
  };

  // Walks from `start` until a seal collected before; every seal met is
  // appended. A seal of the same walk met again is a loop.
  std::size_t walks = 0;
  const auto walk = [&](const std::optional<std::string>& start) -> Result<void> {
    const std::size_t this_walk = ++walks;
    if (!start) return {};
    std::optional<std::string_view> next = starts.emplace_back(*start);
    while (next) {
      if (auto it = at.find(*next); it != at.end()) {
        if (it->second.walk == this_walk) return fail(loop_error(*next));
        return {};
      }
      ZORV_TRY(SealHeader seal, load(*next));
      at.emplace(*next, Met{collected.size(), this_walk});
      next = seal.parent;
      collected.push_back(seal);
    }
    return {};
  };

  ZORV_TRY(auto head, repo.read_head());
  ZORV_TRY_VOID(walk(head));
  const std::size_t head_count = collected.size();

  std::optional<ZorvError> rest_error;
  std::map<std::string, std::string> spec_heads;
  std::optional<Result<std::vector<SpecHeadFile>>> head_files;
  const auto rest = [&]() -> Result<void> {
    const SpecListing* listed = nullptr;
    if (listing && path_exists(repo.workspace_dir() / "heads")) listed = listing();
    head_files = read_spec_head_files(repo, listed);
    if (!*head_files) return fail(head_files->error());
    // Walked in name order, so the first failure in that order is the one
    // reported.
    for (const SpecHeadFile& file : **head_files) {
      if (!file.spec_id && names_no_spec(file.spec_id.error())) continue;  // a stray file
      if (!file.spec_id) return fail(file.spec_id.error());
      ZORV_TRY(auto spec_head, file.spec_head);
      if (spec_head) spec_heads.emplace(*file.spec_id, *spec_head);
      ZORV_TRY_VOID(walk(spec_head));
    }
    const fs::path merged = repo.workspace_dir() / "merged-heads";
    if (path_exists(merged)) {
      ZORV_TRY(std::string content, read_text_file(merged));
      // Archived heads are best effort: a seal that does not load ends its
      // walk and is not tried again.
      std::unordered_set<std::string_view> dead;  // views into `starts` and the headers
      for (std::string_view line : text::split_lines(content)) {
        std::optional<std::string_view> next = starts.emplace_back(text::trim(line));
        while (next && !next->empty() && !at.contains(*next) && !dead.contains(*next)) {
          auto seal = load(*next);
          if (!seal) {
            dead.emplace(*next);
            break;
          }
          at.emplace(*next, Met{collected.size(), 0});
          next = seal->parent;
          collected.push_back(*seal);
        }
      }
    }
    return {};
  };
  if (head_chain_only) {
    // Nothing else is read.
  } else if (auto r = rest(); !r) {
    rest_error = std::move(r.error());
  }

  // Newest first; equal times keep the collection order.
  std::vector<std::size_t> order(collected.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return collected[a].timestamp > collected[b].timestamp;
  });

  // Put in that order in place, cycle by cycle: a second list of every
  // seal would cost more than the rest of the read.
  std::vector<std::size_t> position(collected.size());
  for (std::size_t i = 0; i < order.size(); ++i) position[order[i]] = i;
  const auto arrange = [&order](auto& items) {
    std::vector<bool> placed(order.size(), false);
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (placed[i]) continue;
      auto held = std::move(items[i]);
      std::size_t j = i;
      while (order[j] != i) {
        items[j] = std::move(items[order[j]]);
        placed[j] = true;
        j = order[j];
      }
      items[j] = std::move(held);
      placed[j] = true;
    }
  };
  arrange(collected);
  if (cache) arrange(checks);

  h.all_ = std::move(collected);
  h.checks_ = std::move(checks);
  for (auto& [id, met] : at) met.position = position[met.position];
  h.head_.reserve(head_count);
  h.in_head_.assign(h.all_.size(), false);
  for (std::size_t i = 0; i < head_count; ++i) {
    h.head_.push_back(&h.all_[position[i]]);
    h.in_head_[position[i]] = true;
  }
  h.rest_error_ = std::move(rest_error);
  h.spec_heads_ = std::move(spec_heads);
  h.spec_head_files_ = std::move(head_files);
  h.cache_ = std::move(cache);
  return h;
}

const HistoryCache::HashCheck* SealHistory::check_of(const SealHeader& seal) const {
  if (!checks_.empty()) {
    const std::less<const SealHeader*> before;
    if (!before(&seal, all_.data()) && before(&seal, all_.data() + all_.size())) {
      return &checks_[static_cast<std::size_t>(&seal - all_.data())];
    }
  }
  const auto it = extra_checks_.find(&seal);
  return it == extra_checks_.end() ? nullptr : &it->second;
}

std::function<SealVerification(const SealHeader&)> SealHistory::checker(
    const Repository& repo) const {
  return [this, &repo](const SealHeader& seal) {
    if (const HistoryCache::HashCheck* recorded = check_of(seal)) return recorded->of_seal(seal.id);
    if (seal.full) return verify_seal(repo, *seal.full);
    // Every header has one of the two; checked from the file all the same.
    auto loaded = repo.load_seal(seal.id);
    if (!loaded) {
      SealVerification failed;
      failed.seal_id = std::string(seal.id);
      failed.error = loaded.error().message();
      return failed;
    }
    return verify_seal(repo, *loaded);
  };
}

void SealHistory::save_cache() {
  if (cache_) (void)cache_->save();
}

Result<std::span<const SealHeader>> SealHistory::all() const {
  if (rest_error_) return fail(*rest_error_);
  return std::span<const SealHeader>(all_);
}

const SealHeader* SealHistory::find(std::string_view id) const {
  if (auto it = met_.find(id); it != met_.end()) return &all_[it->second.position];
  auto it = extra_by_id_.find(id);
  return it == extra_by_id_.end() ? nullptr : it->second;
}

bool SealHistory::in_head_chain(std::string_view id) const {
  auto it = met_.find(id);
  return it != met_.end() && in_head_[it->second.position];
}

Result<const SealHeader*> SealHistory::get(const Repository& repo, std::string_view id) {
  if (const SealHeader* seal = find(id)) return seal;
  if (!cache_) {
    ZORV_TRY(Seal seal, repo.load_seal(id));
    extra_.push_back(store_.keep(std::move(seal)));
  } else {
    ZORV_TRY(auto loaded, cache_->load(repo, id, store_));
    extra_.push_back(loaded.header);
    extra_checks_.emplace(&extra_.back(), std::move(loaded.check));
  }
  const SealHeader* kept = &extra_.back();
  extra_by_id_.emplace(kept->id, kept);
  return kept;
}

Result<std::vector<const SealHeader*>> SealHistory::chain(const Repository& repo,
                                                          std::optional<std::string> start) {
  std::vector<const SealHeader*> out;
  // One header per id, so a seal met twice is the same header: a set of
  // pointers spares a copy of every id on a long chain.
  std::unordered_set<const SealHeader*> visited;
  // Headers stay where they are, so each parent id is used in place.
  std::optional<std::string_view> at = start;
  while (at) {
    ZORV_TRY(const SealHeader* seal, get(repo, *at));
    if (!visited.insert(seal).second) return fail(loop_error(*at));
    out.push_back(seal);
    at = seal->parent;
  }
  return out;
}

namespace {

Result<std::optional<std::string>> head_file(const fs::path& file) {
  ZORV_TRY(std::optional<std::string> content, read_text_file_if_present(file, &kHeadFileLimit));
  if (!content) return std::optional<std::string>{};
  const std::string_view id = text::trim(*content);
  if (id.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(id)};
}

}  // namespace

WorkspaceHeads read_workspace_heads(const Repository& repo, std::string name) {
  const fs::path dir = repo.state_dir() / "workspaces" / name;
  WorkspaceHeads ws{.name = std::move(name), .head = head_file(dir / "HEAD"), .spec_heads = {}};
  const fs::path heads = dir / "heads";
  std::vector<WorkspaceHeads::SpecHead> specs;
  if (path_exists(heads)) {
    auto listed = list_spec_head_names(heads);
    if (!listed) {
      ws.spec_heads = fail(std::move(listed.error()));
      return ws;
    }
    for (std::string& spec : *listed) {
      auto tip = head_file(heads / spec);
      specs.push_back({.name = std::move(spec), .tip = std::move(tip)});
    }
  }
  ws.spec_heads = std::move(specs);
  return ws;
}

Result<std::vector<WorkspaceHeads>> other_workspace_heads(const Repository& repo) {
  const fs::path workspaces = repo.state_dir() / "workspaces";
  std::vector<std::string> names;
  if (path_exists(workspaces)) {
    ZORV_TRY(names, entry_names(workspaces, [&](const fs::directory_entry& entry, const std::string& name) {
      std::error_code type_ec;
      return entry.is_directory(type_ec) && !type_ec && name != repo.workspace();
    }));
  }

  std::vector<WorkspaceHeads> out;
  out.reserve(names.size());
  for (std::string& name : names) out.push_back(read_workspace_heads(repo, std::move(name)));
  return out;
}

std::vector<const SealHeader*> other_workspace_seals(const Repository& repo, SealHistory& history,
                                                     const std::unordered_set<std::string_view>& known) {
  std::vector<const SealHeader*> seals;
  std::unordered_set<std::string> walked;
  const auto walk = [&](const Result<std::optional<std::string>>& start) {
    if (!start || !*start) return;
    std::optional<std::string> next = **start;
    while (next && !known.contains(*next) && walked.insert(*next).second) {
      auto seal = history.get(repo, *next);
      if (!seal) return;
      next = (*seal)->parent;
      seals.push_back(*seal);
    }
  };
  auto workspaces = other_workspace_heads(repo);
  if (!workspaces) return seals;
  for (const WorkspaceHeads& ws : *workspaces) {
    walk(ws.head);
    if (!ws.spec_heads) continue;
    for (const WorkspaceHeads::SpecHead& spec : *ws.spec_heads) walk(spec.tip);
  }
  return seals;
}

ReportReads read_for_report(const Repository& repo, bool head_chain_only, StateRead state) {
  std::optional<Result<SpecListing>> listed;
  std::promise<void> listed_promise;
  const std::shared_future<void> listed_ready = listed_promise.get_future().share();
  std::optional<Result<SealHistory>> history;
  Result<WorkingState> working;
  std::vector<std::string> tracked;
  std::vector<std::function<void()>> beside{[&] {
    listed.emplace(list_spec_files(repo));
    listed_promise.set_value();
  }};
  beside.emplace_back([&] {
    working = repo.state_loading(nullptr, nullptr, nullptr,
                                 state == StateRead::StateAndTracked ? &tracked : nullptr);
  });
  // The spec heads' walk waits for the listing rather than reading the
  // same spec files again; without it they are read as before.
  const SealHistory::SpecListingSource listing = [&]() -> const SpecListing* {
    listed_ready.wait();
    return *listed ? &**listed : nullptr;
  };
  run_beside(beside,
             [&] { history.emplace(SealHistory::read_cached(repo, head_chain_only, listing)); });
  Result<std::vector<Spec>> specs;
  if (*listed) {
    specs = std::move((*listed)->specs);
  } else {
    specs = fail(std::move(listed->error()));
  }
  return {.specs = std::move(specs),
          .history = std::move(*history),
          .working = std::move(working),
          .tracked = std::move(tracked)};
}

namespace {

// The seals of the branch from `start` that the HEAD chain lacks, their
// agents each once; everything below the first seal of the HEAD chain is
// in it too.
Result<DivergedBranch> branch_beyond_head(const Repository& repo, SealHistory& history,
                                          const std::string& name, std::string_view tip,
                                          std::optional<std::string> start) {
  DivergedBranch row;
  std::unordered_set<std::string> visited;
  while (start && !history.in_head_chain(*start)) {
    if (!visited.insert(*start).second) return fail(loop_error(*start));
    ZORV_TRY(const SealHeader* seal, history.get(repo, *start));
    ++row.seal_count;
    if (std::find(row.agents.begin(), row.agents.end(), seal->agent.id) == row.agents.end()) {
      row.agents.emplace_back(seal->agent.id);
    }
    start = seal->parent;
  }
  row.spec_id = name;
  row.tip_seal = std::string(text::prefix_chars(tip, 12));
  return row;
}

}  // namespace

namespace {

// Whether a seal of the HEAD chain made since the last applied convergence
// (or HEAD itself) holds in its tree what that convergence wrote: the
// merge was sealed, and work on the same files since does not undo that.
// A restore back before that seal leaves it off the chain.
Result<bool> head_chain_sealed_convergence(const Repository& repo, const ConvergedFiles& written) {
  ZORV_TRY(std::optional<std::string> at, repo.read_head());
  std::error_code ec;
  const fs::path record = repo.workspace_dir() / "converged-files";
  const auto changed = fs::last_write_time(record, ec);
  if (ec) return false;
  const auto applied_at = std::chrono::file_clock::to_sys(changed);
  constexpr std::size_t kMostSealsSince = 256;
  for (std::size_t walked = 0; at && walked < kMostSealsSince; ++walked) {
    ZORV_TRY(const Seal seal, repo.load_seal(*at));
    ZORV_TRY(const Index tree, load_tree_index(repo, seal.tree));
    const bool held = std::ranges::all_of(
        written, [&](const auto& entry) { return tree.hash_of(entry.first) == entry.second; });
    if (held) return true;
    if (walked > 0 && seal.timestamp < applied_at) return false;
    at = seal.parent;
  }
  return false;
}

// Drops the rows whose tip a convergence took in once a seal of the HEAD
// chain holds that convergence. The files are read only when some row's
// tip was taken in.
Result<void> drop_sealed_convergences(const Repository& repo, std::vector<DivergedBranch>& rows) {
  if (rows.empty()) return {};
  ZORV_TRY(const std::set<std::string> taken_in, converged_seals(repo, repo.workspace()));
  if (taken_in.empty()) return {};
  std::vector<std::string> tips(rows.size());
  bool any = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ZORV_TRY(std::optional<std::string> tip, repo.read_spec_head(rows[i].spec_id));
    if (tip && taken_in.contains(*tip)) {
      tips[i] = std::move(*tip);
      any = true;
    }
  }
  if (!any) return {};
  ZORV_TRY(const ConvergedFiles written, converged_files(repo, repo.workspace()));
  if (written.empty()) return {};
  ZORV_TRY(const bool sealed, head_chain_sealed_convergence(repo, written));
  if (!sealed) return {};
  std::vector<DivergedBranch> kept;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (tips[i].empty()) kept.push_back(std::move(rows[i]));
  }
  rows = std::move(kept);
  return {};
}

}  // namespace

Result<std::vector<DivergedBranch>> diverged_branches(const Repository& repo, SealHistory& history,
                                                      std::vector<std::string>* warnings) {
  ZORV_TRY(std::vector<DivergedBranch> rows, branches_off_head(repo, history, warnings));
  ZORV_TRY_VOID(drop_sealed_convergences(repo, rows));
  return rows;
}

Result<std::vector<DivergedBranch>> branches_off_head(const Repository& repo, SealHistory& history,
                                                      std::vector<std::string>* warnings) {
  std::vector<DivergedBranch> rows;
  // The head files as the history's read found them, or read now.
  Result<std::vector<SpecHeadFile>> read_now;
  const std::optional<Result<std::vector<SpecHeadFile>>>& recorded = history.spec_head_files();
  if (!recorded) read_now = read_spec_head_files(repo, nullptr);
  const Result<std::vector<SpecHeadFile>>& files = recorded ? *recorded : read_now;
  if (!files) return fail(files.error());
  const bool have_head = !history.head_chain().empty();
  for (const SpecHeadFile& file : *files) {
    const std::string& name = file.name;
    ZORV_TRY(auto tip, file.tip);
    if (!tip) continue;
    if (have_head && history.in_head_chain(*tip)) continue;
    if (!file.spec_id && names_no_spec(file.spec_id.error())) {
      if (warnings) {
        warnings->push_back(fmt::format("heads/{}: names no spec — skipped", name));
      }
      continue;
    }
    if (!file.spec_id) return fail(file.spec_id.error());
    if (file.withdrawn) continue;
    ZORV_TRY(std::optional<std::string> start, file.spec_head);
    ZORV_TRY(DivergedBranch row, branch_beyond_head(repo, history, name, *tip, std::move(start)));
    if (row.seal_count > 0) rows.push_back(std::move(row));
  }
  // Names come sorted and are unique.
  return rows;
}

namespace {

// The HEAD chain read only as far as asked, each seal once.
// The parent and agent of each seal the walks below reach, read once
// whichever walk reaches it first.
class SealLinks {
 public:
  SealLinks(const Repository& repo, const KnownSeals& known) : repo_(repo), known_(known) {}

  Result<const SealLink*> get(const std::string& id) {
    if (auto it = links_.find(id); it != links_.end()) return &it->second;
    std::optional<SealLink> link;
    if (known_) link = known_(id);
    if (!link) link = peeked(id);
    if (!link) {
      ZORV_TRY(Seal seal, repo_.load_seal(id));
      link = SealLink{.parent = std::move(seal.parent), .agent = std::move(seal.agent.id)};
    }
    return &links_.emplace(id, std::move(*link)).first->second;
  }

 private:
  const Repository& repo_;
  const KnownSeals& known_;
  std::unordered_map<std::string, SealLink> links_;

  // The walks need only a seal's parent and agent, which lead its file:
  // the file's first bytes read for them, the whole file parsed only when
  // they do not show them.
  std::optional<SealLink> peeked(const std::string& id) const {
    if (!is_object_id(id)) return std::nullopt;
    const fs::path path = repo_.state_dir() / "seals" / (id + ".json");
    // As load_seal reads it: no link followed, no FIFO waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::array<char, 1024> buffer{};
    ssize_t got;
    do {
      got = ::pread(fd, buffer.data(), buffer.size(), 0);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    auto peek = peek_seal_link(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    if (!peek) return std::nullopt;
    return SealLink{.parent = std::move(peek->parent), .agent = std::move(peek->agent)};
  }
};

class HeadWalk {
 public:
  HeadWalk(SealLinks& links, std::optional<std::string> head) : links_(links), next_(std::move(head)) {}

  bool contains(const std::string& id) const { return met_.contains(id); }
  bool done() const { return !next_; }
  const std::optional<std::string>& next() const { return next_; }
  // Reads the next seal of the chain; its id.
  Result<std::string> step() {
    std::string id = std::move(*next_);
    if (!met_.insert(id).second) return fail(loop_error(id));
    ZORV_TRY(const SealLink* link, links_.get(id));
    next_ = link->parent;
    return id;
  }

 private:
  SealLinks& links_;
  std::optional<std::string> next_;
  std::unordered_set<std::string> met_;
};

// The seals of the spec chain from `start` that the HEAD chain lacks: the
// spec chain up to, not including, the first seal both chains hold. Each
// step of the spec walk is matched by one of the HEAD walk (while it has
// any), so the two meet at that seal however deep it lies, having read
// about twice the depth of the deeper of its two places.
Result<DivergedBranch> branch_off_head(SealLinks& links, HeadWalk& head,
                                       const std::string& name, std::string_view tip,
                                       std::optional<std::string> start) {
  std::vector<std::string> walked;
  std::vector<std::string> agents_of;  // beside walked
  std::unordered_map<std::string, std::size_t> at;  // spec seal -> place in walked
  std::optional<std::size_t> meet;
  while (!meet && (start || !head.done())) {
    if (start) {
      if (head.contains(*start)) {
        meet = walked.size();
        break;
      }
      if (!at.emplace(*start, walked.size()).second) return fail(loop_error(*start));
      ZORV_TRY(const SealLink* link, links.get(*start));
      walked.push_back(std::move(*start));
      agents_of.push_back(link->agent);
      start = link->parent;
    }
    if (!head.done()) {
      ZORV_TRY(std::string id, head.step());
      if (auto it = at.find(id); it != at.end()) meet = it->second;
    }
  }
  DivergedBranch row;
  row.seal_count = meet ? *meet : walked.size();
  for (std::size_t i = 0; i < row.seal_count; ++i) {
    if (std::find(row.agents.begin(), row.agents.end(), agents_of[i]) == row.agents.end()) {
      row.agents.push_back(agents_of[i]);
    }
  }
  row.spec_id = name;
  row.tip_seal = std::string(text::prefix_chars(tip, 12));
  return row;
}

}  // namespace

Result<bool> head_chain_reaches(const Repository& repo, std::optional<std::string> head,
                                const std::string& target) {
  const KnownSeals none;
  SealLinks links(repo, none);
  HeadWalk walk(links, std::move(head));
  // The target's own chain, walked beside the HEAD chain: once the HEAD
  // walk meets a seal below the target, the chains join below it and the
  // target is not on the HEAD chain. A seal of it that cannot be read only
  // ends this side's walk; the HEAD walk's errors are the answer's.
  std::optional<std::string> below = target;
  std::unordered_set<std::string> under;
  while (below || !walk.done()) {
    if (below) {
      if (walk.contains(*below)) return *below == target;
      auto link = under.insert(*below).second ? links.get(*below) : Result<const SealLink*>(nullptr);
      below = link && *link ? (*link)->parent : std::nullopt;
    }
    if (!walk.done()) {
      if (*walk.next() == target) return true;
      ZORV_TRY(std::string id, walk.step());
      if (under.contains(id)) return false;
    }
  }
  return false;
}

Result<std::vector<DivergedBranch>> diverged_branches_near_head(const Repository& repo,
                                                                const KnownSeals& known) {
  std::vector<DivergedBranch> rows;
  const fs::path heads = repo.workspace_dir() / "heads";
  ZORV_TRY(std::optional<std::string> head_id, repo.read_head());
  if (!path_exists(heads)) return rows;
  ZORV_TRY(auto names, list_spec_head_names(heads));
  SealLinks links(repo, known);
  HeadWalk head(links, std::move(head_id));
  for (const std::string& name : names) {
    ZORV_TRY(std::optional<std::string> tip, repo.read_spec_head(name));
    if (!tip) continue;
    // A tip on the HEAD chain has nothing beyond it.
    ZORV_TRY(DivergedBranch first, branch_off_head(links, head, name, *tip, *tip));
    if (first.seal_count == 0) continue;
    auto spec = resolve_spec(repo, name);
    if (!spec && names_no_spec(spec.error())) continue;  // a stray file
    if (!spec) return fail(std::move(spec.error()));
    if (is_withdrawn(spec->lifecycle_state)) continue;
    std::optional<std::string> start = tip;
    if (spec->id != name) {
      ZORV_TRY(start, repo.read_spec_head(spec->id));
    }
    ZORV_TRY(DivergedBranch row, start == tip ? Result<DivergedBranch>(std::move(first))
                                              : branch_off_head(links, head, name, *tip, start));
    if (row.seal_count > 0) rows.push_back(std::move(row));
  }
  // Names come sorted and are unique.
  ZORV_TRY_VOID(drop_sealed_convergences(repo, rows));
  return rows;
}

Result<void> add_other_workspace_branches(const Repository& repo, SealHistory& history,
                                          std::vector<DivergedBranch>& rows) {
  // A task workspace starts with copies of the spec heads it was made
  // from: a tip listed once is not listed again.
  std::unordered_set<std::string> listed;
  for (const auto& [spec, tip] : history.spec_heads()) listed.insert(tip);
  ZORV_TRY(auto others, other_workspace_heads(repo));
  for (const WorkspaceHeads& ws : others) {
    ZORV_TRY(auto spec_heads, ws.spec_heads);
    for (const WorkspaceHeads::SpecHead& file : spec_heads) {
      ZORV_TRY(auto tip, file.tip);
      if (!tip || history.in_head_chain(*tip) || !listed.insert(*tip).second) continue;
      auto spec = resolve_spec(repo, file.name);
      if (!spec && names_no_spec(spec.error())) continue;  // a stray file
      if (!spec) return fail(std::move(spec.error()));
      if (is_withdrawn(spec->lifecycle_state)) continue;
      ZORV_TRY(DivergedBranch row, branch_beyond_head(repo, history, file.name, *tip, *tip));
      if (row.seal_count > 0) rows.push_back(std::move(row));
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const DivergedBranch& a, const DivergedBranch& b) { return a.spec_id < b.spec_id; });
  return {};
}

}  // namespace zorv::reports
