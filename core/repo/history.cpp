// Seal and chain verification, seal lookup and history walks.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <system_error>
#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/store/crypto.hpp"
#include "core/store/hash.hpp"
#include "core/store/keystore.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/parallel.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/history.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/signature_cache.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/verify.hpp"
#include "core/store/security.hpp"
#include "core/records/workspace.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

constexpr std::string_view kMissingCrypto = "seal missing crypto fields";
constexpr std::string_view kBadSignature = "signature verification failed";
constexpr std::string_view kSealSuffix = ".json";


// The seal id of a seal file name (<64 hex>.json); nothing for temporary or
// other stray files.
std::optional<std::string> seal_file_stem(std::string_view name) {
  if (!name.ends_with(kSealSuffix)) return std::nullopt;
  name.remove_suffix(kSealSuffix.size());
  if (!is_object_id(name)) return std::nullopt;
  return std::string(name);
}

ZorvError loop_error(std::string_view seal_id) {
  return ZorvError::other(fmt::format("seal chain loops back to seal {}", seal_id));
}

// The record of a seal the chain walk could not take: nothing confirmed.
SealVerification broken_record(std::string id, std::string error) {
  SealVerification record;
  record.seal_id = std::move(id);
  record.error = std::move(error);
  return record;
}

// A seal's parent link as an owned id, whether the record holds it as text
// or as a view.
template <class S>
std::optional<std::string> parent_id(const S& seal) {
  if (!seal.parent) return std::nullopt;
  return std::string(*seal.parent);
}

// What `load` (an id to a Result of a seal record) gives for one seal.
template <class Load>
using Loaded = typename std::invoke_result_t<const Load&, const std::string&>::value_type;

// The chain from `start`, first seal first, at most `limit` seals of it,
// each read with `load`. Every load failure ends the walk with that error;
// a parent link back to a visited seal is an error naming that seal.
template <class Load>
Result<std::vector<Loaded<Load>>> walk_chain_with(const Load& load, std::optional<std::string> start,
                                                  std::optional<std::size_t> limit) {
  std::vector<Loaded<Load>> chain;
  std::unordered_set<std::string> visited;
  std::optional<std::string> next = std::move(start);
  while (next && (!limit || chain.size() < *limit)) {
    if (!visited.insert(*next).second) return fail(loop_error(*next));
    ZORV_TRY(auto seal, load(*next));
    next = parent_id(seal);
    chain.push_back(std::move(seal));
  }
  return chain;
}

}  // namespace

// ---- records -----------------------------------------------------------------

json::Json to_json(const SealVerification& v) {
  json::Json j = json::Json::object();
  j["seal_id"] = v.seal_id;
  j["content_hash_valid"] = v.content_hash_valid;
  j["chain_hash_valid"] = v.chain_hash_valid;
  j["signature_present"] = v.signature_present;
  j["signature_valid"] = json::value_or_null(v.signature_valid);
  j["error"] = json::value_or_null(v.error);
  return j;
}

json::Json to_json(const ChainVerification& v) {
  json::Json j = json::Json::object();
  j["total_seals"] = v.total_seals;
  j["verified"] = v.verified;
  j["unsecured"] = v.unsecured;
  j["failures"] = json::record_array(v.failures);
  j["valid"] = v.valid;
  return j;
}

json::Json to_json(const SpecChainResult& v) {
  json::Json j = json::Json::object();
  j["spec_id"] = v.spec_id;
  j["chain"] = to_json(v.chain);
  return j;
}

json::Json to_json(const WorkspaceChains& v) {
  json::Json j = json::Json::object();
  j["workspace"] = v.workspace;
  j["head_chain"] = to_json(v.head_chain);
  j["spec_chains"] = json::record_array(v.spec_chains);
  j["all_valid"] = v.all_valid;
  return j;
}

json::Json to_json(const AllChainsVerification& v) {
  json::Json j = json::Json::object();
  j["head_chain"] = to_json(v.head_chain);
  j["spec_chains"] = json::record_array(v.spec_chains);
  j["workspaces"] = json::record_array(v.workspaces);
  j["all_valid"] = v.all_valid;
  return j;
}

// ---- verification ------------------------------------------------------------

SealVerification verify_seal(const Repository& repo, const Seal& seal,
                             const std::optional<PublicKey>& key) {
  SealVerification out;
  out.seal_id = seal.id;
  out.signature_present = seal.signature.has_value();
  if (!is_secured(seal)) {
    out.error = std::string(kMissingCrypto);
    return out;
  }
  const std::string content = blake3_hex(canonical_bytes(seal));
  out.content_hash_valid = content == *seal.content_hash;
  const std::string chain = compute_chain_hash(seal.parent_seal_hash, *seal.content_hash);
  out.chain_hash_valid = chain == *seal.chain_hash;
  if (seal.signature && key) {
    out.signature_valid = verify_signature(*seal.content_hash, *seal.signature, *key);
  }

  if (!out.content_hash_valid) {
    out.error = fmt::format("content_hash mismatch: expected {}", content);
  } else if (!out.chain_hash_valid) {
    out.error = fmt::format("chain_hash mismatch: expected {}", chain);
  } else if (out.signature_valid == false) {
    out.error = std::string(kBadSignature);
    discard_result(
        SecurityEventLogger(repo.state_dir()).emit_authentication_failure(seal.id, kBadSignature),
        kBestEffortLog);
  }
  return out;
}

// ---- authors -----------------------------------------------------------------

const SealSigners::Expected& SealSigners::expected(const std::string& agent_id) {
  if (auto known = agents_.find(agent_id); known != agents_.end()) return known->second;
  Expected out;
  auto agent = load_agent(repo_, agent_id);
  if (agent) {
    out.registered = true;
    out.key = PublicKey::from_hex(agent->public_key);
    if (!out.key) out.problem = fmt::format("the record of agent '{}' holds no valid public key", agent_id);
  } else if (!agent.error().is(ErrorKind::AgentNotFound)) {
    out.registered = true;
    out.problem = fmt::format("the record of agent '{}' does not check", agent_id);
  } else {
    if (!project_) {
      project_.emplace();
      auto key = KeyStore(repo_.state_dir() / "keys").load_project_public_key();
      if (key) {
        project_->key = *key;
      } else {
        project_->problem = "the project key cannot be loaded: " + key.error().message();
      }
    }
    out = *project_;
  }
  return agents_.emplace(agent_id, std::move(out)).first->second;
}

SignerCheck SealSigners::check(const Seal& seal) {
  auto [at, fresh] = checked_.try_emplace(seal.id);
  if (fresh) at->second = check_once(seal);
  return at->second;
}

SignerCheck SealSigners::check(const reports::SealHeader& seal) {
  auto [at, fresh] = checked_.try_emplace(std::string(seal.id));
  if (fresh) at->second = check_once(seal);
  return at->second;
}

void SealSigners::check_all(const std::vector<const Seal*>& seals) {
  std::vector<const Seal*> unchecked;
  std::unordered_set<std::string_view> queued;
  for (const Seal* seal : seals) {
    if (checked_.contains(seal->id) || !queued.insert(seal->id).second) continue;
    // Each author's expected key is found here, on this thread: the
    // threads below only look them up.
    if (is_secured(*seal)) (void)expected(seal->agent.id);
    unchecked.push_back(seal);
  }
  std::vector<SignerCheck> found(unchecked.size());
  parallel_for(unchecked.size(), [&](std::size_t i) { found[i] = check_once(*unchecked[i]); });
  for (std::size_t i = 0; i < unchecked.size(); ++i) {
    checked_.emplace(unchecked[i]->id, std::move(found[i]));
  }
}

template <class S>
SignerCheck SealSigners::check_once(const S& seal) {
  SignerCheck out;
  if (!seal.content_hash || !seal.chain_hash) {
    out.reason = "made before seals were secured";
    return out;
  }
  const Expected& want = expected(std::string(seal.agent.id));
  out.registered_agent = want.registered;
  out.key = want.key;
  if (!seal.signature) {
    out.reason = "not signed";
  } else if (!want.key) {
    out.reason = want.problem;
  } else if (held_ ? held_->verify(*seal.content_hash, *seal.signature, *want.key)
                   : verify_signature(*seal.content_hash, *seal.signature, *want.key)) {
    out.verdict = SignerVerdict::Verified;
  } else if (want.registered) {
    out.verdict = SignerVerdict::Invalid;
    out.reason = fmt::format("signature does not match the registered key of agent '{}'", seal.agent.id);
  } else {
    out.reason = "signed by a key this project does not know";
  }
  return out;
}

namespace {

// What one link of a chain comes to: the seal is pre-security, verified,
// or fails with `failure`, which `logs` says is written as a chain hash
// failure (a failed signature was logged by verify_seal already).
struct LinkJudgement {
  enum class Kind : std::uint8_t { Unsecured, Verified, Failed };
  Kind kind = Kind::Verified;
  std::optional<SealVerification> failure{};
  bool logs = false;
};

// The check of one seal in a chain, its parent being the next seal of the
// chain (none for the oldest) and `secured_below` whether any seal older
// than it is secured: once one is, every newer seal must be secured too.
// Over full seals or headers alike: `verify` gives the seal's own check.
template <class S, class Verify>
LinkJudgement judge_link(const S& seal, const S* parent, bool secured_below, const Verify& verify) {
  using Kind = LinkJudgement::Kind;
  const auto failed = [](SealVerification record, bool logs) {
    return LinkJudgement{.kind = Kind::Failed, .failure = std::move(record), .logs = logs};
  };
  if (!is_secured(seal)) {
    if (secured_below) return failed(verify(seal), true);
    return LinkJudgement{.kind = Kind::Unsecured};
  }
  // A record held elsewhere is copied only when the seal fails.
  const SealVerification& record = verify(seal);
  if (!record.content_hash_valid || !record.chain_hash_valid) return failed(record, true);
  const auto link_failed = [&](std::string error) {
    SealVerification out = record;
    out.error = std::move(error);
    return failed(std::move(out), true);
  };
  if (parent && parent->chain_hash) {
    if (seal.parent_seal_hash != parent->chain_hash) {
      return link_failed(fmt::format("parent_seal_hash doesn't match parent's chain_hash (expected {})",
                                     *parent->chain_hash));
    }
  } else if (parent && seal.parent_seal_hash) {
    return link_failed("parent_seal_hash points at a parent without chain_hash");
  }
  // Already logged as an authentication failure by verify_seal.
  if (record.signature_valid == false) return failed(record, false);
  return LinkJudgement{.kind = Kind::Verified};
}

SealVerification chain_broken_record(const std::string& id, const std::string& error) {
  return broken_record(id, fmt::format("chain broken: seal not found: {} ({})", id, error));
}

// Every seal the chain checks read, each read, hashed and reviewed once
// however many chains hold it (a trunk every spec branch grows from); a
// further chain through it only steps along links already made, in a
// small table of links apart from the seals, so that the steps stay cheap.
class ChainChecker {
 public:
  ChainChecker(const Repository& repo, const std::optional<PublicKey>& key, SealReviewer* reviewer)
      : repo_(repo), key_(key), reviewer_(reviewer), events_(repo.state_dir()) {}

  // The check of verify_chain_from from `start`. With `stop_at_known` the
  // walk ends at the first seal an earlier walk read: that seal is checked
  // as the parent of the last new one, not counted. `seals`, when given,
  // receives the chain's seals, newest first.
  ChainVerification check(const std::optional<std::string>& start, bool stop_at_known,
                          std::vector<Seal>* seals = nullptr);

  // Reads every seal file of the store at once, on several threads, for
  // walks that will take most of them; a seal no walk reaches is never
  // looked at again.
  void read_all_seals();

  // The reviewer's failed signatures are logged chain by chain once every
  // chain's hashes have been checked and logged.
  void finish() {
    for (const std::string& id : authentication_failures_) {
      discard_result(events_.emit_authentication_failure(id, kBadSignature), kBestEffortLog);
    }
    authentication_failures_.clear();
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;     // no parent, or none that loads
  static constexpr std::uint32_t kUnknown = UINT32_MAX - 1;  // not looked up yet

  // What the steps of a walk need of a seal.
  struct Link {
    std::uint32_t parent = kUnknown;
    std::uint32_t walk = 0;        // the last walk that took it
    std::uint32_t first_walk = 0;  // the walk that took it first; 0 for none yet
    // The outcome below `judged_parent`: the same for every chain through
    // the seal unless a loop ends a chain at it.
    std::uint32_t judged_parent = kUnknown;
    LinkJudgement::Kind kind = LinkJudgement::Kind::Verified;
    bool judged = false;
    bool judged_secured_below = false;
    bool secured = false;
    bool reviewed = false;
    bool passes_review = false;
  };
  // The rest, read only where a seal fails.
  struct Node {
    Seal seal;
    std::optional<SealVerification> own{};
    std::optional<SealVerification> failure{};  // of the outcome judged
    bool logs = false;
    SealReview review{};
  };

  // The seal's index, read on first use; kNone when it cannot be read, the
  // reason in `error` (a seal that failed to load is not read again).
  std::uint32_t index_of(const std::string& id, std::string& error) {
    if (auto it = index_.find(id); it != index_.end()) return it->second;
    if (auto it = missing_.find(id); it != missing_.end()) {
      error = it->second;
      return kNone;
    }
    auto seal = repo_.load_seal(id);
    if (!seal) {
      error = seal.error().message();
      missing_.emplace(id, error);
      return kNone;
    }
    return add(id, std::move(*seal));
  }

  std::uint32_t add(const std::string& id, Seal seal) {
    const auto at = static_cast<std::uint32_t>(nodes_.size());
    links_.push_back(Link{.secured = is_secured(seal)});
    nodes_.push_back(Node{.seal = std::move(seal)});
    index_.emplace(id, at);
    return at;
  }

  const SealVerification& own_check(Node& node) {
    if (!node.own) node.own = verify_seal(repo_, node.seal, key_);
    return *node.own;
  }

  // Judges seal `at` below `parent` (kNone for none), once for each such
  // pair; `logs` says whether a failure goes to the security log.
  void judge(std::uint32_t at, std::uint32_t parent, bool secured_below) {
    Link& link = links_[at];
    if (link.judged && link.judged_parent == parent && link.judged_secured_below == secured_below) return;
    Node& node = nodes_[at];
    LinkJudgement judged =
        judge_link(node.seal, parent == kNone ? nullptr : &nodes_[parent].seal, secured_below,
                   [&](const Seal&) -> const SealVerification& { return own_check(node); });
    link.judged = true;
    link.judged_parent = parent;
    link.judged_secured_below = secured_below;
    link.kind = judged.kind;
    node.failure = std::move(judged.failure);
    node.logs = judged.logs;
  }

  void log_failure(const Node& node) const {
    if (!node.logs) return;
    discard_result(events_.emit_chain_hash_failure(node.failure->seal_id, node.failure->error.value_or("")),
                   kBestEffortLog);
  }

  const Repository& repo_;
  const std::optional<PublicKey>& key_;
  SealReviewer* reviewer_;
  const SecurityEventLogger events_;
  std::deque<Node> nodes_;
  std::vector<Link> links_;  // beside nodes_
  std::unordered_map<std::string, std::uint32_t> index_;
  std::unordered_map<std::string, std::string> missing_;
  std::uint32_t walks_ = 0;
  std::vector<std::string> authentication_failures_;
};

void ChainChecker::read_all_seals() {
  std::vector<std::string> ids;
  std::error_code ec;
  const fs::path dir = repo_.state_dir() / "seals";
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto id = seal_file_stem(it->path().filename().string())) ids.push_back(std::move(*id));
  }
  // Anything not read here is read when a walk reaches it, as without this.
  std::vector<std::optional<Seal>> read(ids.size());
  parallel_for(ids.size(), [&](std::size_t i) {
    if (auto seal = repo_.load_seal(ids[i])) read[i] = std::move(*seal);
  });
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (read[i] && !index_.contains(ids[i])) (void)add(ids[i], std::move(*read[i]));
  }
}

ChainVerification ChainChecker::check(const std::optional<std::string>& start, bool stop_at_known,
                                      std::vector<Seal>* seals) {
  const std::uint32_t walk = ++walks_;
  // Collect newest first; stop at a load failure or at a loop.
  std::vector<std::uint32_t> chain;
  std::uint32_t joined = kNone;
  std::uint32_t looped = kNone;  // the seal a loop came back to
  std::optional<SealVerification> broken;
  std::string error;
  std::uint32_t at = start ? index_of(*start, error) : kNone;
  if (start && at == kNone) broken = chain_broken_record(*start, error);
  while (at != kNone) {
    Link& link = links_[at];
    if (link.walk == walk) {
      looped = at;
      broken = broken_record(nodes_[at].seal.id, loop_error(nodes_[at].seal.id).message());
      break;
    }
    if (stop_at_known && link.first_walk != 0) {
      joined = at;
      break;
    }
    if (link.first_walk == 0) link.first_walk = walk;
    link.walk = walk;
    chain.push_back(at);
    if (link.parent == kUnknown) {
      const std::optional<std::string>& parent = nodes_[at].seal.parent;
      // index_of may grow links_: `link` is not used past it.
      const std::uint32_t found = parent ? index_of(*parent, error) : kNone;
      links_[at].parent = found;
      if (parent && found == kNone) {
        broken = chain_broken_record(*parent, error);
        break;
      }
    } else if (links_[at].parent == kNone && nodes_[at].seal.parent) {
      (void)index_of(*nodes_[at].seal.parent, error);
      broken = chain_broken_record(*nodes_[at].seal.parent, error);
      break;
    }
    at = links_[at].parent;
  }

  std::vector<std::uint32_t> fresh;
  for (std::uint32_t link : chain) {
    if (links_[link].first_walk == walk) fresh.push_back(link);
  }
  if (!key_) {
    // Without a key no check writes an event, so the new seals are checked
    // on several threads, in no order, before the steps below take the
    // results in chain order.
    parallel_for(fresh.size(), [&](std::size_t i) {
      Node& node = nodes_[fresh[i]];
      node.own = verify_seal(repo_, node.seal);
    });
  }
  if (reviewer_ && !fresh.empty()) {
    std::vector<const Seal*> first_met;
    first_met.reserve(fresh.size());
    for (std::uint32_t link : fresh) first_met.push_back(&nodes_[link].seal);
    reviewer_->prepare(first_met);
  }

  // The joining seal is the oldest the links below see.
  const std::size_t count = chain.size();
  std::vector<bool> secured_below(count + 1, false);
  if (joined != kNone) secured_below[count] = links_[joined].secured;
  for (std::size_t i = count; i-- > 0;) secured_below[i] = secured_below[i + 1] || links_[chain[i]].secured;

  ChainVerification out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t here = chain[i];
    judge(here, i + 1 < count ? chain[i + 1] : joined, secured_below[i + 1]);
    Link& link = links_[here];
    if (link.kind == LinkJudgement::Kind::Failed) {
      const Node& node = nodes_[here];
      log_failure(node);
      out.failures.push_back(*node.failure);
      continue;
    }
    std::uint64_t& counted = link.kind == LinkJudgement::Kind::Verified ? out.verified : out.unsecured;
    ++counted;
    // A seal a loop came back to is the chain's failure already.
    if (!reviewer_ || here == looped || (link.reviewed && link.passes_review)) continue;
    Node& node = nodes_[here];
    if (!link.reviewed) {
      node.review = reviewer_->review(node.seal);
      link.reviewed = true;
      link.passes_review = node.review.kind == SealReview::Kind::Pass;
      if (link.passes_review) continue;
    }
    --counted;
    if (node.review.kind == SealReview::Kind::Unverified) {
      out.unverified.push_back(node.review.record);
      continue;
    }
    out.failures.push_back(node.review.record);
    if (node.review.kind == SealReview::Kind::BadSignature) authentication_failures_.push_back(node.seal.id);
  }
  if (joined != kNone) {
    // Its outcome is the earlier chain's; its own check still logs.
    Node& node = nodes_[joined];
    LinkJudgement judged =
        judge_link(node.seal, static_cast<const Seal*>(nullptr), false,
                   [&](const Seal&) -> const SealVerification& { return own_check(node); });
    if (judged.kind == LinkJudgement::Kind::Failed && judged.logs) {
      discard_result(events_.emit_chain_hash_failure(judged.failure->seal_id, judged.failure->error.value_or("")),
                     kBestEffortLog);
    }
  }
  if (broken) {
    discard_result(events_.emit_chain_hash_failure(broken->seal_id, broken->error.value_or("")),
                   kBestEffortLog);
    out.failures.push_back(std::move(*broken));
  }
  out.total_seals = count;
  out.valid = out.failures.empty() && out.unverified.empty();
  if (seals) {
    seals->clear();
    seals->reserve(count);
    for (std::uint32_t link : chain) seals->push_back(nodes_[link].seal);
  }
  return out;
}

// The chains of one workspace's heads, through `checker` as above.
Result<WorkspaceChains> verify_heads(const reports::WorkspaceHeads& heads, ChainChecker& checker,
                                     bool stop_at_known) {
  WorkspaceChains out{.workspace = heads.name};
  ZORV_TRY(auto head, heads.head);
  out.head_chain = checker.check(head, stop_at_known);
  out.all_valid = out.head_chain.valid;
  ZORV_TRY(auto spec_heads, heads.spec_heads);
  for (auto& spec : spec_heads) {
    ZORV_TRY(auto tip, spec.tip);
    SpecChainResult result{.spec_id = std::move(spec.name), .chain = checker.check(tip, stop_at_known)};
    out.all_valid = out.all_valid && result.chain.valid;
    out.spec_chains.push_back(std::move(result));
  }
  return out;
}

}  // namespace

ChainVerification verify_chain_from(const Repository& repo, const std::optional<std::string>& start,
                                    const std::optional<PublicKey>& key) {
  ChainChecker checker(repo, key, nullptr);
  return checker.check(start, false);
}

namespace {

// Over full seals or headers alike: `verify` gives a seal's own check.
template <class S, class Verify>
ChainVerification verify_chain_in_memory(const Repository& repo, const std::vector<const S*>& chain,
                                         const Verify& verify) {
  const SecurityEventLogger events(repo.state_dir());
  ChainVerification out;
  std::vector<bool> secured_below(chain.size() + 1, false);
  for (std::size_t i = chain.size(); i-- > 0;) {
    secured_below[i] = secured_below[i + 1] || is_secured(*chain[i]);
  }
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const S* parent = i + 1 < chain.size() ? chain[i + 1] : nullptr;
    LinkJudgement judged = judge_link(*chain[i], parent, secured_below[i + 1], verify);
    switch (judged.kind) {
      case LinkJudgement::Kind::Unsecured: ++out.unsecured; break;
      case LinkJudgement::Kind::Verified: ++out.verified; break;
      case LinkJudgement::Kind::Failed:
        if (judged.logs) {
          discard_result(events.emit_chain_hash_failure(judged.failure->seal_id,
                                                        judged.failure->error.value_or("")),
                         kBestEffortLog);
        }
        out.failures.push_back(std::move(*judged.failure));
        break;
    }
  }
  out.total_seals = chain.size();
  out.valid = out.failures.empty();
  return out;
}

}  // namespace

ChainVerification verify_loaded_chain(const Repository& repo, const std::vector<const Seal*>& chain,
                                      const std::optional<PublicKey>& key,
                                      const std::function<SealVerification(const Seal&)>& check) {
  return verify_chain_in_memory(repo, chain, [&](const Seal& seal) {
    return check ? check(seal) : verify_seal(repo, seal, key);
  });
}

ChainVerification verify_loaded_chain(
    const Repository& repo, const std::vector<const reports::SealHeader*>& chain,
    const std::function<SealVerification(const reports::SealHeader&)>& check) {
  return verify_chain_in_memory(repo, chain, check);
}

Result<ChainVerification> verify_chain(const Repository& repo, const std::optional<PublicKey>& key,
                                       SealReviewer* reviewer, std::vector<Seal>* seals) {
  ZORV_TRY(auto head, repo.read_head());
  ChainChecker checker(repo, key, reviewer);
  ChainVerification out = checker.check(head, false, seals);
  checker.finish();
  return out;
}

namespace {

// One named workspace's chains through a checker shared by a run; a run
// over many reads every seal once, before its first workspace.
Result<WorkspaceChains> named_workspace_chains(const Repository& repo, std::string_view workspace,
                                               ChainChecker& checker, bool read_all_first) {
  ZORV_TRY_VOID(validate_workspace_name(workspace));
  if (!path_exists(repo.state_dir() / "workspaces" / std::string(workspace))) {
    return fail(ZorvError::other(fmt::format("workspace '{}' does not exist", workspace)));
  }
  if (read_all_first) checker.read_all_seals();
  return verify_heads(reports::read_workspace_heads(repo, std::string(workspace)), checker, false);
}

}  // namespace

Result<WorkspaceChains> verify_workspace_chains(const Repository& repo, std::string_view workspace,
                                                const std::optional<PublicKey>& key) {
  ChainChecker checker(repo, key, nullptr);
  return named_workspace_chains(repo, workspace, checker, false);
}

Result<std::vector<WorkspaceChains>> verify_workspaces_chains(const Repository& repo,
                                                              const std::vector<std::string>& names,
                                                              const std::optional<PublicKey>& key) {
  ChainChecker checker(repo, key, nullptr);
  std::vector<WorkspaceChains> out;
  for (const std::string& name : names) {
    ZORV_TRY(WorkspaceChains chains, named_workspace_chains(repo, name, checker, out.empty()));
    out.push_back(std::move(chains));
  }
  return out;
}

Result<AllChainsVerification> verify_all_chains(const Repository& repo,
                                                const std::optional<PublicKey>& key,
                                                SealReviewer* reviewer) {
  AllChainsVerification out;
  ChainChecker checker(repo, key, reviewer);
  // The active workspace's chains in full, as its HEAD and heads read.
  ZORV_TRY(auto head, repo.read_head());
  checker.read_all_seals();
  out.head_chain = checker.check(head, false);
  out.all_valid = out.head_chain.valid;
  const fs::path heads = repo.workspace_dir() / "heads";
  if (path_exists(heads)) {
    ZORV_TRY(auto names, reports::list_spec_head_names(heads));
    for (std::string& name : names) {
      ZORV_TRY(auto spec_head, repo.read_spec_head(name));
      SpecChainResult result{.spec_id = std::move(name), .chain = checker.check(spec_head, false)};
      out.all_valid = out.all_valid && result.chain.valid;
      out.spec_chains.push_back(std::move(result));
    }
  }
  // Then what each other workspace adds to them.
  ZORV_TRY(auto others, reports::other_workspace_heads(repo));
  for (const reports::WorkspaceHeads& ws : others) {
    ZORV_TRY(WorkspaceChains chains, verify_heads(ws, checker, true));
    out.all_valid = out.all_valid && chains.all_valid;
    out.workspaces.push_back(std::move(chains));
  }
  checker.finish();
  return out;
}

// ---- contents ----------------------------------------------------------------

std::size_t ContentCheck::KeyHash::operator()(const Key& key) const {
  // The key is a digest already: its first bytes are as good as any hash.
  std::size_t h = 0;
  std::memcpy(&h, key.data(), sizeof h);
  return h;
}

namespace {

// The digest an object id spells; nothing for an id of another form. One
// pass checks and decodes: every entry of every tree comes through here.
std::optional<std::array<unsigned char, 32>> id_key(std::string_view id) {
  static constexpr auto kNibble = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<signed char>(c - 'a' + 10);
    return table;
  }();
  if (id.size() != 64) return std::nullopt;
  std::array<unsigned char, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = kNibble[static_cast<unsigned char>(id[2 * i])];
    const int low = kNibble[static_cast<unsigned char>(id[2 * i + 1])];
    if ((high | low) < 0) return std::nullopt;
    key[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return key;
}

std::string object_problem(const ZorvError& error, std::string_view what, std::string_view id) {
  if (error.is(ErrorKind::ObjectNotFound)) return fmt::format("{} not found: {}", what, id);
  return fmt::format("{} {}: {}", what, id, error.message());
}

}  // namespace

std::optional<std::string> ContentCheck::problem(const std::string& tree) {
  if (auto known = trees_.find(tree); known != trees_.end()) return known->second;

  std::optional<std::string> found;
  auto text = repo_.objects().retrieve(tree);
  if (!text) {
    found = object_problem(text.error(), "tree object", tree);
  } else if (auto index = parse_tree(*text); !index) {
    found = fmt::format("tree object {}: {}", tree, index.error().message());
  } else {
    // The objects not judged yet are read at once, each once.
    std::vector<std::string> unread;
    std::unordered_set<std::string_view> queued;
    for (const auto& [path, entry] : index->entries) {
      auto key = id_key(entry.hash);
      if (key && sound_.contains(*key)) continue;
      if (damaged_.contains(entry.hash) || !queued.insert(entry.hash).second) continue;
      unread.push_back(entry.hash);
    }
    std::vector<std::optional<std::string>> outcome(unread.size());
    parallel_for(unread.size(), [&](std::size_t i) {
      auto content = repo_.objects().retrieve(unread[i]);
      if (!content) outcome[i] = object_problem(content.error(), "object", unread[i]);
    });
    for (std::size_t i = 0; i < unread.size(); ++i) {
      if (outcome[i]) {
        damaged_.emplace(unread[i], std::move(*outcome[i]));
      } else if (auto key = id_key(unread[i])) {
        sound_.insert(*key);
      }
    }

    // Named by path: the first affected file, and how many more there are.
    std::size_t affected = 0;
    for (const auto& [path, entry] : index->entries) {
      auto bad = damaged_.find(entry.hash);
      if (bad == damaged_.end()) continue;
      if (affected++ == 0) found = fmt::format("file {}: {}", path, bad->second);
    }
    if (affected > 1) *found += fmt::format(" (and {} more file(s))", affected - 1);
  }
  trees_.emplace(tree, found);
  return found;
}

// ---- lookup and history ------------------------------------------------------

Result<std::string> resolve_seal_id(const Repository& repo, std::string_view reference) {
  const fs::path seals = repo.state_dir() / "seals";
  if (reference.size() == 64) {
    if (!is_object_id(reference) || !path_exists(seals / (std::string(reference) + ".json"))) {
      return fail(ErrorKind::SealNotFound, std::string(reference));
    }
    return std::string(reference);
  }

  std::vector<std::string> candidates;
  std::error_code ec;
  fs::directory_iterator it(seals, ec);
  if (ec) return fail(ZorvError::io(ec, seals));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(ZorvError::io(ec, seals));
    auto stem = seal_file_stem(it->path().filename().string());
    if (stem && stem->starts_with(reference)) candidates.push_back(std::move(*stem));
  }
  if (ec) return fail(ZorvError::io(ec, seals));

  if (candidates.empty()) return fail(ErrorKind::SealNotFound, std::string(reference));
  if (candidates.size() > 1) {
    return fail(ZorvError::other(
        fmt::format("ambiguous seal ID '{}' matches {} seals", reference, candidates.size())));
  }
  return std::move(candidates.front());
}

Result<Seal> get_seal(const Repository& repo, std::string_view reference) {
  ZORV_TRY(std::string id, resolve_seal_id(repo, reference));
  return repo.load_seal(id);
}

namespace {

// The spec's head: the active workspace's, else the one of the workspace
// the spec is assigned to, else the first other workspace (by name) that
// holds one. The seals of every workspace are in the one seals/ store.
Result<std::optional<std::string>> spec_head_anywhere(const Repository& repo, const Spec& spec) {
  ZORV_TRY(auto head, repo.read_spec_head(spec.id));
  if (head) return head;
  ZORV_TRY(auto others, reports::other_workspace_heads(repo));
  std::stable_partition(others.begin(), others.end(), [&](const reports::WorkspaceHeads& ws) {
    return spec.workspace && ws.name == *spec.workspace;
  });
  for (const reports::WorkspaceHeads& ws : others) {
    ZORV_TRY(auto spec_heads, ws.spec_heads);
    for (const auto& file : spec_heads) {
      if (file.name != spec.id) continue;
      ZORV_TRY(auto tip, file.tip);
      if (tip) return tip;
    }
  }
  return std::optional<std::string>{};
}

template <class Load>
Result<std::vector<Loaded<Load>>> log_all_with(const Repository& repo, const Load& load) {
  using S = Loaded<Load>;
  // Which walk gathered each seal: a walk ends at a seal an earlier walk
  // gathered, so shared history is read once however many heads and
  // workspaces share it; one of its own seals met again is a loop.
  std::unordered_map<std::string, std::size_t> seen;
  std::vector<S> all;
  std::size_t walks = 0;
  const auto gather = [&](std::optional<std::string> next) -> Result<void> {
    const std::size_t walk = ++walks;
    while (next) {
      if (auto it = seen.find(*next); it != seen.end()) {
        if (it->second == walk) return fail(loop_error(*next));
        return {};
      }
      ZORV_TRY(S seal, load(*next));
      seen.emplace(*next, walk);
      next = parent_id(seal);
      all.push_back(std::move(seal));
    }
    return {};
  };
  // A head file whose name names no spec is a stray file, skipped.
  const auto gather_spec_head = [&](const std::string& name,
                                    const std::function<Result<std::optional<std::string>>(const Spec&)>& tip)
      -> Result<void> {
    auto spec = resolve_spec(repo, name);
    if (!spec && names_no_spec(spec.error())) return {};
    if (!spec) return fail(std::move(spec.error()));
    ZORV_TRY(auto start, tip(*spec));
    return gather(std::move(start));
  };

  ZORV_TRY(auto head, repo.read_head());
  ZORV_TRY_VOID(gather(std::move(head)));

  const fs::path heads = repo.workspace_dir() / "heads";
  if (path_exists(heads)) {
    ZORV_TRY(auto names, reports::list_spec_head_names(heads));
    for (const std::string& name : names) {
      ZORV_TRY_VOID(gather_spec_head(
          name, [&](const Spec& spec) { return repo.read_spec_head(spec.id); }));
    }
  }

  const fs::path merged = repo.workspace_dir() / "merged-heads";
  if (path_exists(merged)) {
    ZORV_TRY(std::string content, read_text_file(merged));
    for (std::string_view line : text::split_lines(content)) {
      std::optional<std::string> next{std::string(text::trim(line))};
      if (next->empty() || seen.contains(*next)) continue;
      // Archived heads are best effort; the seen set also ends a walk that
      // loops back on itself.
      while (next && seen.emplace(*next, 0).second) {
        auto seal = load(*next);
        if (!seal) break;
        next = parent_id(*seal);
        all.push_back(std::move(*seal));
      }
    }
  }

  // The other workspaces' work, from their HEADs and spec heads.
  ZORV_TRY(auto others, reports::other_workspace_heads(repo));
  for (const reports::WorkspaceHeads& ws : others) {
    ZORV_TRY(auto ws_head, ws.head);
    ZORV_TRY_VOID(gather(std::move(ws_head)));
    ZORV_TRY(auto spec_heads, ws.spec_heads);
    for (const auto& file : spec_heads) {
      ZORV_TRY(auto tip, file.tip);
      if (!tip || seen.contains(*tip)) continue;  // most are copies of known heads
      ZORV_TRY_VOID(gather_spec_head(file.name, [&](const Spec&) { return file.tip; }));
    }
  }

  std::stable_sort(all.begin(), all.end(),
                   [](const S& a, const S& b) { return a.timestamp > b.timestamp; });
  return all;
}

// The spec's chain with `load`, as spec_log gives it.
template <class Load>
Result<std::vector<Loaded<Load>>> spec_log_with(const Repository& repo, std::string_view reference,
                                                std::optional<std::size_t> limit, const Load& load) {
  ZORV_TRY(Spec spec, resolve_spec(repo, reference));
  ZORV_TRY(auto spec_head, spec_head_anywhere(repo, spec));
  return walk_chain_with(load, std::move(spec_head), limit);
}

// Reads each seal from its file.
struct FromFiles {
  const Repository& repo;
  Result<Seal> operator()(const std::string& id) const { return repo.load_seal(id); }
};

// Reads each seal through the history cache into `out`'s store.
struct ThroughCache {
  const Repository& repo;
  reports::LogHeaders& out;
  Result<reports::SealHeader> operator()(const std::string& id) const {
    ZORV_TRY(auto loaded, out.cache->load(repo, id, *out.store));
    return std::move(loaded.header);
  }
};

template <class Read>
Result<reports::LogHeaders> read_log_headers(const Repository& repo, const Read& read) {
  reports::LogHeaders out;
  out.cache = std::make_unique<reports::HistoryCache>(reports::HistoryCache::open(repo));
  out.store = std::make_unique<reports::SealStore>();
  ZORV_TRY(out.seals, read(ThroughCache{repo, out}));
  return out;
}

}  // namespace

Result<std::vector<Seal>> head_log(const Repository& repo, std::optional<std::size_t> limit) {
  ZORV_TRY(auto head, repo.read_head());
  return walk_chain_with(FromFiles{repo}, std::move(head), limit);
}

Result<std::vector<Seal>> spec_log(const Repository& repo, std::string_view reference,
                                   std::optional<std::size_t> limit) {
  return spec_log_with(repo, reference, limit, FromFiles{repo});
}

Result<std::vector<Seal>> log_all(const Repository& repo) { return log_all_with(repo, FromFiles{repo}); }

namespace reports {

LogHeaders::LogHeaders() = default;
LogHeaders::LogHeaders(LogHeaders&&) noexcept = default;
LogHeaders::~LogHeaders() = default;

void LogHeaders::save_cache() {
  if (cache) (void)cache->save();
}

Result<LogHeaders> head_log_headers(const Repository& repo, std::optional<std::size_t> limit) {
  ZORV_TRY(auto head, repo.read_head());
  return read_log_headers(repo, [&](const ThroughCache& load) {
    return walk_chain_with(load, head, limit);
  });
}

Result<LogHeaders> spec_log_headers(const Repository& repo, std::string_view reference,
                                    std::optional<std::size_t> limit) {
  return read_log_headers(repo, [&](const ThroughCache& load) {
    return spec_log_with(repo, reference, limit, load);
  });
}

Result<LogHeaders> log_all_headers(const Repository& repo) {
  return read_log_headers(repo, [&](const ThroughCache& load) { return log_all_with(repo, load); });
}

}  // namespace reports

std::uint64_t count_seals_between(const Repository& repo, std::string_view from,
                                  std::string_view to) {
  std::uint64_t count = 0;
  std::unordered_set<std::string> visited;
  std::optional<std::string> next{std::string(from)};
  // A load failure or a loop back to a counted seal ends the walk.
  while (next && *next != to && visited.insert(*next).second) {
    auto seal = repo.load_seal(*next);
    if (!seal) break;
    ++count;
    next = seal->parent;
  }
  return count;
}

Result<std::uint64_t> count_seals_in_dir(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec) || ec) return std::uint64_t{0};
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ZorvError::io(ec, dir));
  std::uint64_t count = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read ends the listing
    if (seal_file_stem(it->path().filename().string())) ++count;
  }
  return count;
}

bool is_secured(const Seal& seal) { return seal.content_hash && seal.chain_hash; }

std::string seal_doubt(const Repository& repo, SealSigners& signers, const Seal& seal) {
  if (!is_secured(seal)) return "made before seals were secured";
  if (seal.compute_id() != seal.id) return "its id does not match its content";
  const SealVerification own = verify_seal(repo, seal, std::nullopt);
  if (!own.content_hash_valid) return "its content hash does not match its content";
  if (!own.chain_hash_valid) return "its chain hash does not match";
  SignerCheck signer = signers.check(seal);
  if (signer.verdict == SignerVerdict::Verified) return {};
  return signer.reason.empty() ? "its author cannot be verified" : std::move(signer.reason);
}

ChainVerification check_chain_authors(const Repository& repo, SealSigners& signers,
                                      const std::vector<Seal>& seals, ChainVerification chain) {
  std::vector<const Seal*> held;
  held.reserve(seals.size());
  for (const Seal& seal : seals) held.push_back(&seal);
  return check_chain_authors(repo, signers, held, std::move(chain));
}

ChainVerification check_chain_authors(const Repository& repo, SealSigners& signers,
                                      const std::vector<const Seal*>& seals,
                                      ChainVerification chain) {
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < seals.size(); ++i) position.emplace(seals[i]->id, i);
  std::unordered_set<std::string> failed;
  for (const auto& f : chain.failures) failed.insert(f.seal_id);

  for (const Seal* held : seals) {
    const Seal& seal = *held;
    if (failed.contains(seal.id) || !is_secured(seal)) continue;
    const SignerCheck signer = signers.check(seal);
    if (signer.verdict == SignerVerdict::Verified) continue;
    if (chain.verified > 0) --chain.verified;
    if (signer.verdict == SignerVerdict::Invalid) {
      // Through the core's check, which logs the authentication failure
      // and names it as every front end does.
      chain.failures.push_back(verify_seal(repo, seal, signer.key));
      continue;
    }
    SealVerification v;
    v.seal_id = seal.id;
    v.content_hash_valid = v.chain_hash_valid = true;
    v.signature_present = seal.signature.has_value();
    v.error = signer.reason;
    chain.unverified.push_back(std::move(v));
  }
  // Failures in chain order, whoever added them; a record for a seal
  // outside `seals` (a broken link) stays last.
  const auto at = [&](const SealVerification& v) {
    auto p = position.find(v.seal_id);
    return p == position.end() ? seals.size() : p->second;
  };
  std::stable_sort(chain.failures.begin(), chain.failures.end(),
                   [&](const auto& a, const auto& b) { return at(a) < at(b); });
  chain.valid = chain.failures.empty() && chain.unverified.empty();
  return chain;
}

std::string_view chain_verdict(const ChainVerification& chain) {
  if (!chain.failures.empty()) return "invalid";
  return chain.unverified.empty() ? "valid" : "unverified";
}

std::string_view seal_verdict(const Seal& seal, const SealVerification& check,
                              const SignerCheck& signer) {
  if (!is_secured(seal)) return "unverified";
  if (!check.content_hash_valid || !check.chain_hash_valid) return "invalid";
  switch (signer.verdict) {
    case SignerVerdict::Verified: return "valid";
    case SignerVerdict::Unverified: return "unverified";
    case SignerVerdict::Invalid: return "invalid";
  }
  return "invalid";
}

}  // namespace zorv
