// Seal and chain verification, seal lookup and history walks.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/store/crypto.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/parallel.hpp"
#include "core/repo.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/history.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/verify.hpp"
#include "core/maintenance/security.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// Checks seals and the chains their parent links form, and walks those chains for lookups, logs
// and counts. A chain check first loads the seals newest first, then judges each one on its own
// hashes and signature and against the next older entry, whose chain hash it must name. Walks
// remember the ids they have visited, so a looping link cannot run forever. They differ on a
// failed load: logs from a head return the error, chain checks turn it into a failure record, and
// the counting and collecting walks keep what they have. The content check remembers its verdicts,
// so trees that share objects share the reading.
constexpr std::string_view kMissingCrypto = "seal missing crypto fields";
constexpr std::string_view kBadSignature = "signature verification failed";
constexpr std::string_view kSealSuffix = ".json";


// The seal id of a seal file name (<64 hex>.json); nothing for temporary or
// other stray files.
std::optional<std::string> seal_file_stem(std::string_view name) {
  if (!name.ends_with(kSealSuffix)) return std::nullopt;
  name.remove_suffix(kSealSuffix.size());
  // A full id is demanded, so a file such as "notes.json" is not taken for a seal.
  if (!is_object_id(name)) return std::nullopt;
  return std::string(name);
}

// Shared by the strict walk and by chain verification, so both report a loop in the same words.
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

// The chain from `start`, first seal first. Every load failure ends the
// walk with that error; a parent link back to a visited seal is an error
// naming that seal.
Result<std::vector<Seal>> walk_chain(const Repository& repo, std::optional<std::string> start) {
  std::vector<Seal> chain;
  std::unordered_set<std::string> visited;
  std::optional<std::string> next = std::move(start);
  while (next) {
    // The id is recorded before loading. With A -> B -> A the third step finds A already present
    // and fails without loading it again.
    if (!visited.insert(*next).second) return fail(loop_error(*next));
    ZORV_TRY(Seal seal, repo.load_seal(*next));
    // The parent must be copied out first, as the seal is moved into the chain on the next line.
    next = seal.parent;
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
  // Null means that no check took place, because the seal has no signature, no key was given or
  // crypto fields are missing; false means that the check ran and failed.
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

json::Json to_json(const AllChainsVerification& v) {
  json::Json j = json::Json::object();
  j["head_chain"] = to_json(v.head_chain);
  j["spec_chains"] = json::record_array(v.spec_chains);
  j["all_valid"] = v.all_valid;
  return j;
}

// ---- verification ------------------------------------------------------------

SealVerification verify_seal(const Repository& repo, const Seal& seal,
                             const std::optional<PublicKey>& key) {
  SealVerification out;
  out.seal_id = seal.id;
  out.signature_present = seal.signature.has_value();
  // Leaving here protects the dereferences of both hashes below. The two validity flags stay
  // false, while `signature_present` is already set.
  if (!is_secured(seal)) {
    out.error = std::string(kMissingCrypto);
    return out;
  }
  const std::string content = blake3_hex(canonical_bytes(seal));
  out.content_hash_valid = content == *seal.content_hash;
  // Built from the stored content hash, not the one just computed, so the two checks stay
  // independent: a seal whose body changed but whose hashes did not fails the first and can still
  // pass the second.
  const std::string chain = compute_chain_hash(seal.parent_seal_hash, *seal.content_hash);
  out.chain_hash_valid = chain == *seal.chain_hash;
  // The signature covers the stored content hash. Without a signature or a key the result stays
  // absent, which is not a failure.
  if (seal.signature && key) {
    out.signature_valid = verify_signature(*seal.content_hash, *seal.signature, *key);
  }

  // Only the first problem found is put into `error`, in the order content, chain, signature; the
  // flags still show the others. An absent `signature_valid` does not compare equal to false, so
  // an unchecked signature leaves `error` empty. A failed signature is logged only when both
  // hashes hold.
  if (!out.content_hash_valid) {
    out.error = fmt::format("content_hash mismatch: expected {}", content);
  } else if (!out.chain_hash_valid) {
    out.error = fmt::format("chain_hash mismatch: expected {}", chain);
  } else if (out.signature_valid == false) {
    out.error = std::string(kBadSignature);
    (void)SecurityEventLogger(repo.zorv_dir()).emit_authentication_failure(seal.id, kBadSignature);
  }
  return out;
}

// Never returns an error: whatever stops the walk becomes one more failure, and the seals loaded
// up to then are still verified. An empty `start` gives a valid chain of zero seals.
ChainVerification verify_chain_from(const Repository& repo, const std::optional<std::string>& start,
                                    const std::optional<PublicKey>& key) {
  const SecurityEventLogger events(repo.zorv_dir());
  ChainVerification out;

  // Collect newest first; stop at a load failure or at a loop.
  std::vector<Seal> chain;
  std::optional<SealVerification> broken;
  std::unordered_set<std::string> visited;
  std::optional<std::string> next = start;
  while (next) {
    const std::string id = *next;
    if (!visited.insert(id).second) {
      broken = broken_record(id, loop_error(id).message());
      break;
    }
    auto seal = repo.load_seal(id);
    if (!seal) {
      broken = broken_record(
          id, fmt::format("chain broken: seal not found: {} ({})", id, seal.error().message()));
      break;
    }
    // Taken before the seal is moved into the chain.
    next = seal->parent;
    chain.push_back(std::move(*seal));
  }

  // Pointers are taken only once the chain is complete, since growing the vector earlier could
  // move the seals and leave them dangling.
  std::vector<const Seal*> links;
  links.reserve(chain.size());
  for (const Seal& seal : chain) links.push_back(&seal);
  out = verify_loaded_chain(repo, links, key);
  if (broken) {
    (void)events.emit_chain_hash_failure(broken->seal_id, broken->error.value_or(""));
    // The break lies beyond the oldest loaded seal, so appending it keeps failures newest first.
    // It is not part of `total_seals`: with C and B loaded and A missing, the total is 2, and both
    // can be verified although the chain is invalid.
    out.failures.push_back(std::move(*broken));
  }
  // Worked out again because the value from the loaded seals did not yet know of the break.
  out.valid = out.failures.empty();
  return out;
}

namespace {

// Over full seals or headers alike: `verify` gives a seal's own check.
template <class S, class Verify>
ChainVerification verify_chain_in_memory(const Repository& repo, const std::vector<const S*>& chain,
                                         const Verify& verify) {
  const SecurityEventLogger events(repo.zorv_dir());
  ChainVerification out;
  // Whether any seal older than index i is secured: once one is, every
  // newer seal must be secured too.
  std::vector<bool> secured_below(chain.size() + 1, false);
  // Runs from the oldest seal to the newest; the extra last slot stays false as nothing is older
  // than the oldest. For secured, unsecured, secured, unsecured (newest first) the slots become
  // true, true, true, false, false. Index 1 then fails because slot 2 is true, while index 3
  // merely counts as unsecured because slot 4 is false.
  for (std::size_t i = chain.size(); i-- > 0;) {
    secured_below[i] = secured_below[i + 1] || is_secured(*chain[i]);
  }

  const auto record_failure = [&](SealVerification record) {
    (void)events.emit_chain_hash_failure(record.seal_id, record.error.value_or(""));
    out.failures.push_back(std::move(record));
  };

  for (std::size_t i = 0; i < chain.size(); ++i) {
    const S& seal = *chain[i];
    // The list is newest first, so the parent is the next entry. The last seal has none here and
    // its link goes unchecked, whether it is the root or the walk stopped there.
    const S* parent = i + 1 < chain.size() ? chain[i + 1] : nullptr;
    if (!is_secured(seal)) {
      if (secured_below[i + 1]) {
        record_failure(verify(seal));
      } else {
        ++out.unsecured;
      }
      continue;
    }
    SealVerification record = verify(seal);
    // The seal's own hashes come before the link, since `parent_seal_hash` goes into the chain
    // hash and means little if that does not hold. The record already carries its error.
    if (!record.content_hash_valid || !record.chain_hash_valid) {
      record_failure(std::move(record));
      continue;
    }
    if (parent && parent->chain_hash) {
      // Both sides are optional, so a seal that names no parent hash also fails here when its
      // parent has one.
      if (seal.parent_seal_hash != parent->chain_hash) {
        record.error = fmt::format("parent_seal_hash doesn't match parent's chain_hash (expected {})",
                                   *parent->chain_hash);
        record_failure(std::move(record));
        continue;
      }
    } else if (parent && seal.parent_seal_hash) {
      // The parent has no chain hash, so there is nothing the claimed value could match. A secured
      // seal on top of an unsecured parent passes only if it leaves the field empty, as at the
      // point where a chain first becomes secured.
      record.error = std::string("parent_seal_hash points at a parent without chain_hash");
      record_failure(std::move(record));
      continue;
    }
    // Tested after the link, so a seal with both faults is listed once, with the link error
    // replacing the signature error.
    if (record.signature_valid == false) {
      // Already logged as an authentication failure by verify_seal.
      out.failures.push_back(std::move(record));
      continue;
    }
    // Reached also when the signature was absent or not checked.
    ++out.verified;
  }

  // Each seal lands in exactly one group, so at this point the total equals verified plus
  // unsecured plus the number of failures.
  out.total_seals = chain.size();
  out.valid = out.failures.empty();
  return out;
}

}  // namespace

ChainVerification verify_loaded_chain(const Repository& repo, const std::vector<const Seal*>& chain,
                                      const std::optional<PublicKey>& key,
                                      const std::function<SealVerification(const Seal&)>& check) {
  return verify_chain_in_memory(repo, chain, [&](const Seal& seal) {
    // A supplied `check` replaces verify_seal altogether, and `key` is then not used.
    return check ? check(seal) : verify_seal(repo, seal, key);
  });
}

ChainVerification verify_loaded_chain(
    const Repository& repo, const std::vector<const reports::SealHeader*>& chain,
    const std::function<SealVerification(const reports::SealHeader&)>& check) {
  // There is no fallback for headers as there is for full seals, so `check` must hold a function.
  return verify_chain_in_memory(repo, chain, check);
}

Result<ChainVerification> verify_chain(const Repository& repo,
                                       const std::optional<PublicKey>& key) {
  // Only a HEAD that cannot be read is an error for the caller; a damaged chain comes back as a
  // result with failures.
  ZORV_TRY(auto head, repo.read_head());
  return verify_chain_from(repo, head, key);
}

Result<AllChainsVerification> verify_all_chains(const Repository& repo,
                                                const std::optional<PublicKey>& key) {
  AllChainsVerification out;
  ZORV_TRY(auto head, repo.read_head());
  out.head_chain = verify_chain_from(repo, head, key);
  // Starts from the HEAD verdict and can only turn false as spec chains are added.
  out.all_valid = out.head_chain.valid;
  const fs::path heads = repo.workspace_dir() / "heads";
  if (path_exists(heads)) {
    ZORV_TRY(auto names, reports::list_spec_head_names(heads));
    for (std::string& name : names) {
      // The name has to be used here before it is moved into the result below. A head that cannot
      // be read ends the whole run with its error, unlike a broken chain, which is recorded while
      // the rest goes on.
      ZORV_TRY(auto spec_head, repo.read_spec_head(name));
      SpecChainResult result{.spec_id = std::move(name),
                             .chain = verify_chain_from(repo, spec_head, key)};
      out.all_valid = out.all_valid && result.chain.valid;
      out.spec_chains.push_back(std::move(result));
    }
  }
  return out;
}

// ---- contents ----------------------------------------------------------------

std::size_t ContentCheck::KeyHash::operator()(const Key& key) const {
  // The key is a digest already: its first bytes are as good as any hash.
  std::size_t h = 0;
  // Copying the bytes avoids reading them through a size_t pointer, for which the array need not
  // be aligned.
  std::memcpy(&h, key.data(), sizeof h);
  return h;
}

namespace {

// The digest an object id spells; nothing for an id of another form. One
// pass checks and decodes: every entry of every tree comes through here.
std::optional<std::array<unsigned char, 32>> id_key(std::string_view id) {
  static constexpr auto kNibble = [] {
    // One entry for each byte value, so any character can index the table. Upper-case hex digits
    // stay at -1 and are refused like other foreign characters.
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
    // -1 has its sign bit set, so the combined value is negative as soon as either digit is bad.
    if ((high | low) < 0) return std::nullopt;
    // "a3" becomes 10 << 4 | 3 = 163.
    key[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return key;
}

std::string object_problem(const ZorvError& error, std::string_view what, std::string_view id) {
  // A missing object gets a short text of its own; for other errors the message is kept, as it
  // tells what went wrong.
  if (error.is(ErrorKind::ObjectNotFound)) return fmt::format("{} not found: {}", what, id);
  return fmt::format("{} {}: {}", what, id, error.message());
}

}  // namespace

std::optional<std::string> ContentCheck::problem(const std::string& tree) {
  // Good and bad verdicts are both remembered, including a failed read of the tree, so a tree is
  // judged once in the lifetime of this object.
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
    // These views point into the entries of `index`, which outlives them and is not changed here.
    std::unordered_set<std::string_view> queued;
    for (const auto& [path, entry] : index->entries) {
      // An id that is not 64 lower-case hex digits has no key and so never enters the sound set;
      // it is read again for a later tree unless it was found damaged.
      auto key = id_key(entry.hash);
      if (key && sound_.contains(*key)) continue;
      if (damaged_.contains(entry.hash) || !queued.insert(entry.hash).second) continue;
      unread.push_back(entry.hash);
    }
    // One slot per object lets the parallel reads store their results without a lock. The shared
    // sets are changed only afterwards, in the plain loop below.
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
    // Goes over all entries, not just those read now, so an object found damaged through an
    // earlier tree is reported for this one as well.
    for (const auto& [path, entry] : index->entries) {
      auto bad = damaged_.find(entry.hash);
      if (bad == damaged_.end()) continue;
      // Paths are counted, not objects: two files with the same damaged content count as two. With
      // three affected files the text names the first and adds "(and 2 more file(s))".
      if (affected++ == 0) found = fmt::format("file {}: {}", path, bad->second);
    }
    if (affected > 1) *found += fmt::format(" (and {} more file(s))", affected - 1);
  }
  trees_.emplace(tree, found);
  return found;
}

// ---- lookup and history ------------------------------------------------------

Result<std::string> resolve_seal_id(const Repository& repo, std::string_view reference) {
  const fs::path seals = repo.zorv_dir() / "seals";
  // A full-length reference is tested directly, without listing the directory. Its form is checked
  // before it becomes part of a path.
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
    // A shorter reference is a prefix. An empty one matches every seal, so it resolves only when
    // there is exactly one.
    if (stem && stem->starts_with(reference)) candidates.push_back(std::move(*stem));
  }
  // A failing increment can leave the iterator at its end, which skips the check inside the loop.
  // Without this one a partial listing could make an ambiguous prefix look unique.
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

Result<std::vector<Seal>> head_log(const Repository& repo) {
  ZORV_TRY(auto head, repo.read_head());
  return walk_chain(repo, std::move(head));
}

Result<std::vector<Seal>> spec_log(const Repository& repo, std::string_view reference) {
  ZORV_TRY(Spec spec, resolve_spec(repo, reference));
  // The reference may be another form that resolve_spec accepts, so the head is read by the
  // resolved id. Errors from the lookup pass through unchanged, and log_all relies on that to
  // recognise stray files.
  ZORV_TRY(auto spec_head, repo.read_spec_head(spec.id));
  return walk_chain(repo, std::move(spec_head));
}

Result<std::vector<Seal>> log_all(const Repository& repo) {
  std::unordered_set<std::string> seen;
  std::vector<Seal> all;
  const auto add_unseen = [&](std::vector<Seal> chain) {
    for (Seal& seal : chain) {
      // The first chain to bring a seal keeps it; history shared with later chains is dropped
      // here.
      if (seen.insert(seal.id).second) all.push_back(std::move(seal));
    }
  };

  ZORV_TRY(auto head_chain, head_log(repo));
  add_unseen(std::move(head_chain));

  const fs::path heads = repo.workspace_dir() / "heads";
  if (path_exists(heads)) {
    ZORV_TRY(auto names, reports::list_spec_head_names(heads));
    for (const std::string& name : names) {
      auto chain = spec_log(repo, name);
      if (!chain && names_no_spec(chain.error())) continue;  // a stray file
      if (!chain) return fail(std::move(chain.error()));
      add_unseen(std::move(*chain));
    }
  }

  const fs::path merged = repo.workspace_dir() / "merged-heads";
  if (path_exists(merged)) {
    ZORV_TRY(std::string content, read_text_file(merged));
    for (std::string_view line : text::split_lines(content)) {
      std::optional<std::string> next{std::string(text::trim(line))};
      // A merged head that is already known was reached by an earlier walk, so there is no need to
      // follow it again.
      if (next->empty() || seen.contains(*next)) continue;
      // The seen set also ends a walk that loops back on itself.
      while (next && seen.insert(*next).second) {
        auto seal = repo.load_seal(*next);
        // A seal that cannot be loaded ends only this line's walk, whereas a failure in the HEAD
        // chain or a spec chain fails the whole log.
        if (!seal) break;
        next = seal->parent;
        all.push_back(std::move(*seal));
      }
    }
  }

  // Newest first. The stable sort keeps the gathering order for equal timestamps, so within one
  // chain a child stays ahead of its parent.
  std::stable_sort(all.begin(), all.end(),
                   [](const Seal& a, const Seal& b) { return a.timestamp > b.timestamp; });
  return all;
}

std::uint64_t count_seals_between(const Repository& repo, std::string_view from,
                                  std::string_view to) {
  std::uint64_t count = 0;
  std::unordered_set<std::string> visited;
  // `from` is counted and `to` is not: for C -> B -> A, going from C to A gives 2, and equal ids
  // give 0. If `to` is never met, the count runs on to the end of the chain.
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
  // A missing directory, or a path that is not one, counts as no seals instead of an error.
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

// Both hashes are required; a seal with only one of them counts as unsecured.
bool is_secured(const Seal& seal) { return seal.content_hash && seal.chain_hash; }

std::vector<Seal> chain_seals(const Repository& repo, const std::optional<std::string>& start) {
  std::vector<Seal> seals;
  std::unordered_set<std::string> seen;
  for (std::optional<std::string> next = start; next && seen.insert(*next).second;) {
    auto seal = repo.load_seal(*next);
    // Unlike walk_chain, a failed load or a loop is not reported: the caller gets the seals
    // gathered so far, newest first, and cannot tell a cut chain from a complete one by the result
    // alone.
    if (!seal) break;
    next = seal->parent;
    seals.push_back(std::move(*seal));
  }
  return seals;
}

}  // namespace zorv
