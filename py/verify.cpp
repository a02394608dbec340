
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/store/crypto.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/store/keystore.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/records/agent.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/text.hpp"
#include "py/args.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/methods.hpp"
#include "py/repository.hpp"

namespace zorv::py {
namespace {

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

// The command line's verdict for the seal beside the module's own record:
// the author is checked whatever `check_signatures` says.
Result<Ref> verify_one(const Repository& repo, const std::string& reference,
                       bool check_signatures) {
  ZORV_TRY(Seal seal, get_seal(repo, reference));
  SealSigners signers(repo);
  const SignerCheck signer = signers.check(seal);
  SealVerification v;
  if (!check_signatures || !needs_key(seal)) {
    v = verify_seal(repo, seal, std::nullopt);
  } else if (signer.key) {
    v = verify_seal(repo, seal, *signer.key);
  } else {
    v = verify_seal(repo, seal, std::nullopt);
    note_unverifiable(v, ZorvError::invalid_input(signer.reason));
  }
  const std::string_view verdict = seal_verdict(seal, v, signer);
  json::Json out = to_json(v);
  out["verdict"] = std::string(verdict);
  out["unverified_reason"] =
      json::value_or_null(verdict == "unverified" ? std::optional(signer.reason) : std::nullopt);
  return json_to_python(out);
}

// The core checks hashes and links; every seal's author is then checked
// as the command line does (check_chain_authors), which gives the verdict
// and the unverified seals. With signatures asked for, a registered
// agent's seal whose signature does not match joins the failures as well;
// without, the failures are the hash checks' and show signatures unchecked.
Result<Ref> verify_head_chain(const Repository& repo, bool check_signatures) {
  // The chain's seals as the check read them: each is read once.
  std::vector<Seal> seals;
  ZORV_TRY(ChainVerification hashes, verify_chain(repo, std::nullopt, nullptr, &seals));
  SealSigners signers(repo);
  const ChainVerification authors = check_chain_authors(repo, signers, seals, hashes);

  // The counts keep their meaning: a seal whose author cannot be checked
  // is still counted as verified here, and only in the new fields.
  ChainVerification chain = std::move(hashes);
  if (check_signatures) {
    const std::size_t added = authors.failures.size() - chain.failures.size();
    chain.verified -= std::min<std::uint64_t>(added, chain.verified);
    chain.failures = authors.failures;
    // A seal that failed its hashes still has its signature checked under
    // its author's key, where there is one.
    std::map<std::string, const Seal*> by_id;
    for (const Seal& seal : seals) by_id.emplace(seal.id, &seal);
    for (SealVerification& failure : chain.failures) {
      auto seal = by_id.find(failure.seal_id);
      if (seal == by_id.end() || !needs_key(*seal->second) || failure.signature_valid) continue;
      const SignerCheck signer = signers.check(*seal->second);
      if (signer.key) {
        failure.signature_valid = verify_signature(*seal->second->content_hash,
                                                   *seal->second->signature, *signer.key);
      } else {
        note_unverifiable(failure, ZorvError::invalid_input(signer.reason));
      }
    }
  }
  chain.valid = chain.failures.empty();

  // The agent records decide too, as on the command line: one changed by
  // hand makes the verdict invalid.
  const bool records_failed = std::ranges::any_of(
      agent_record_problems(repo.state_dir()), [](const AgentRecordProblem& p) { return p.failed; });
  json::Json out = to_json(chain);
  out["verdict"] = records_failed ? std::string("invalid") : std::string(chain_verdict(authors));
  out["seals_unverified"] = authors.unverified.size();
  json::Json unverified = json::Json::array();
  for (const SealVerification& u : authors.unverified) unverified.push_back(to_json(u));
  out["unverified"] = std::move(unverified);
  return json_to_python(out);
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
    return give(verify_head_chain(core_of(self), use_key));
  });
}

const PyMethodDef method::verify_chain = {
    "verify_chain", ZORV_KW_METHOD(repo_verify_chain), kInstanceMethod,
    "verify_chain($self, use_convergence_key=False)\n--\n\n"
    "Verify the cryptographic integrity of the seal chain from HEAD.\n\n"
    "Returns a dict with: total_seals, verified, unsecured, failures, valid,\n"
    "verdict, seals_unverified, unverified.\n"
    "If `use_convergence_key` is True, each signed seal's signature is checked\n"
    "under its author's key. Otherwise signatures are not checked for\n"
    "`failures` and `valid`. `verdict` is the command line's: 'valid',\n"
    "'unverified' (a seal in `unverified` whose author cannot be checked)\n"
    "or 'invalid'."};

const PyMethodDef method::verify_seal = {
    "verify_seal", ZORV_KW_METHOD(repo_verify_seal), kInstanceMethod,
    "verify_seal($self, seal_id, use_convergence_key=False)\n--\n\n"
    "Verify a single seal's cryptographic integrity.\n\n"
    "Returns a dict with: seal_id, content_hash_valid, chain_hash_valid,\n"
    "signature_present, signature_valid, error, verdict, unverified_reason.\n"
    "`verdict` is the command line's: 'valid', 'unverified' or 'invalid'."};

}  // namespace zorv::py
