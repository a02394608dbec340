
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/store/crypto.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/store/keystore.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/foundation/text.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "py/repository.hpp"

namespace zorv::py {
namespace {

// The key the seal's author must have signed with: the one its agent
// record names, or the project's for an agent without one (never the
// `.pub` file beside the record).
Result<PublicKey> agent_key(SealSigners& signers, const Seal& seal) {
  SignerCheck signer = signers.check(seal);
  if (signer.key) return *signer.key;
  return fail(ZorvError::invalid_input(signer.reason));
}

// Only a secured, signed seal has a signature to check.
bool needs_key(const Seal& seal) { return is_secured(seal) && seal.signature.has_value(); }

// A seal whose agent's key is gone (a revoked agent) or unreadable keeps
// its hash checks; its signature is left unchecked and the reason goes
// into its own result, where no other problem is named.
void note_unverifiable(SealVerification& v, const ZorvError& why) {
  v.signature_valid = std::nullopt;
  // The key store's own words, without the error kind's prefix.
  const std::string reason = why.is(ErrorKind::InvalidInput) ? why.text() : why.message();
  if (!v.error) v.error = fmt::format("signature not verifiable: {}", reason);
}

Result<Ref> verify_one(const Repository& repo, const std::string& reference,
                       bool check_signatures) {
  ZORV_TRY(Seal seal, get_seal(repo, reference));
  if (!check_signatures || !needs_key(seal)) return to_pydict(verify_seal(repo, seal, std::nullopt));
  SealSigners signers(repo);
  auto key = agent_key(signers, seal);
  if (!key) {
    SealVerification v = verify_seal(repo, seal, std::nullopt);
    note_unverifiable(v, key.error());
    return to_pydict(v);
  }
  return to_pydict(verify_seal(repo, seal, *key));
}

// The core checks hashes and links; with signatures asked for, each signed
// seal is then checked against its own agent's key, and a forged signature
// makes that seal fail. A seal whose key cannot be had is not failed for
// it: where it fails for another reason, its signature shows unchecked.
Result<ChainVerification> verify_head_chain(const Repository& repo, bool check_signatures) {
  ZORV_TRY(std::optional<std::string> head, repo.read_head());
  std::vector<Seal> seals;
  std::map<std::string, Result<PublicKey>> keys;
  if (check_signatures) {
    seals = chain_seals(repo, head);
    SealSigners signers(repo);
    for (const Seal& seal : seals) {
      if (needs_key(seal) && !keys.contains(seal.agent.id)) {
        keys.emplace(seal.agent.id, agent_key(signers, seal));
      }
    }
  }
  ZORV_TRY(ChainVerification chain, verify_chain(repo));
  if (!check_signatures) return chain;

  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < seals.size(); ++i) position.emplace(seals[i].id, i);
  bool added = false;
  for (const Seal& seal : seals) {
    if (!needs_key(seal)) continue;
    const Result<PublicKey>& key = keys.at(seal.agent.id);
    auto known = std::find_if(chain.failures.begin(), chain.failures.end(),
                              [&](const SealVerification& f) { return f.seal_id == seal.id; });
    if (!key) {
      if (known != chain.failures.end()) note_unverifiable(*known, key.error());
      continue;
    }
    SealVerification checked = verify_seal(repo, seal, *key);
    if (known != chain.failures.end()) {
      known->signature_valid = checked.signature_valid;
      continue;
    }
    if (checked.signature_valid != false) continue;
    if (chain.verified > 0) --chain.verified;
    chain.failures.push_back(std::move(checked));
    added = true;
  }
  if (added) {
    std::stable_sort(chain.failures.begin(), chain.failures.end(),
                     [&](const SealVerification& a, const SealVerification& b) {
                       auto pa = position.find(a.seal_id);
                       auto pb = position.find(b.seal_id);
                       return (pa == position.end() ? seals.size() : pa->second) <
                              (pb == position.end() ? seals.size() : pb->second);
                     });
  }
  chain.valid = chain.failures.empty();
  return chain;
}

}  // namespace

PyObject* repo_verify_seal(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string seal_id;
    bool use_key = false;
    if (!read_args("Repository.verify_seal()", args, kwargs,
                   {required("seal_id", &seal_id), defaulted("use_convergence_key", &use_key)}))
      return nullptr;
    return give(verify_one(core_of(self), seal_id, use_key));
  });
}

PyObject* repo_verify_chain(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    bool use_key = false;
    if (!read_args("Repository.verify_chain()", args, kwargs,
                   {defaulted("use_convergence_key", &use_key)}))
      return nullptr;
    return give(converted(verify_head_chain(core_of(self), use_key)));
  });
}

const PyMethodDef method::verify_chain = {
    "verify_chain", ZORV_KW_METHOD(repo_verify_chain), kInstanceMethod,
    "verify_chain($self, use_convergence_key=False)\n--\n\n"
    "Verify the cryptographic integrity of the seal chain from HEAD.\n\n"
    "Returns a dict with: total_seals, verified, unsecured, failures, valid.\n"
    "If `use_convergence_key` is True, uses the repo's convergence verifying\n"
    "key for signature verification. Otherwise signatures are not checked."};

const PyMethodDef method::verify_seal = {
    "verify_seal", ZORV_KW_METHOD(repo_verify_seal), kInstanceMethod,
    "verify_seal($self, seal_id, use_convergence_key=False)\n--\n\n"
    "Verify a single seal's cryptographic integrity.\n\n"
    "Returns a dict with: seal_id, content_hash_valid, chain_hash_valid,\n"
    "signature_present, signature_valid, error."};

}  // namespace zorv::py
