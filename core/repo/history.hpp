#pragma once
// The recorded history: seal and chain verification, seal lookup by id or
// prefix, and the logs.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/store/crypto.hpp"
#include "core/records/diff.hpp"
#include "core/foundation/error.hpp"
#include "core/store/index.hpp"
#include "core/repo/verify.hpp"
#include "core/records/seal.hpp"
#include "core/records/state.hpp"

namespace zorv {

class Repository;
class SignatureCache;
namespace reports {
struct SealHeader;
}

// One seal's hashes, and its signature when a key is given (a failed
// signature is logged as an authentication failure). Never fails.
SealVerification verify_seal(const Repository& repo, const Seal& seal,
                             const std::optional<PublicKey>& key = std::nullopt);

// The chain from `start` (nothing when absent). Every failure is a record
// and a security event. Never fails.
ChainVerification verify_chain_from(const Repository& repo, const std::optional<std::string>& start,
                                    const std::optional<PublicKey>& key = std::nullopt);

// Who vouches for a seal. An agent registered here must have signed it with
// the key its record names (not the `.pub` file beside it); a seal by any
// other agent (unregistered, or zorv's own) must carry the project key's
// signature. Anything else cannot be tied to its author.
enum class SignerVerdict {
  Verified,
  Unverified,  // no signature, a key this project does not know, or an agent
               // record that does not check
  Invalid,     // a registered agent's seal whose signature does not match
};

struct SignerCheck {
  SignerVerdict verdict = SignerVerdict::Unverified;
  std::string reason;              // empty when verified
  std::optional<PublicKey> key;    // the key the seal must verify under
  bool registered_agent = false;   // the seal names an agent registered here
};

// Reads each agent's record and the project key once for many seals, and
// checks each seal once however many chains hold it.
// With `held`, a signature that held in an earlier run is taken from it.
class SealSigners {
 public:
  explicit SealSigners(const Repository& repo, SignatureCache* held = nullptr)
      : repo_(repo), held_(held) {}
  // A seal without both hashes (made before seals were secured) is
  // Unverified.
  SignerCheck check(const Seal& seal);
  SignerCheck check(const reports::SealHeader& seal);
  // Checks at once, the signatures on several threads, every seal of
  // `seals` not checked yet; check() then answers from what was found.
  void check_all(const std::vector<const Seal*>& seals);

 private:
  template <class S>
  SignerCheck check_once(const S& seal);
  struct Expected {
    std::optional<PublicKey> key;
    std::string problem;  // why there is no key
    bool registered = false;
  };
  const Expected& expected(const std::string& agent_id);

  const Repository& repo_;
  SignatureCache* held_ = nullptr;
  std::unordered_map<std::string, Expected> agents_;
  std::optional<Expected> project_;
  std::unordered_map<std::string, SignerCheck> checked_;  // by seal id
};

// Whether the seal carries both hashes a chain check needs.
bool is_secured(const Seal& seal);

// Why a seal is no evidence of what it records: empty when it is secured,
// its hashes and id hold and its author verifies; else the first of those
// that fails. A seal anybody could have written (one a pull let in from a
// signer this project does not know, say) vouches for nothing.
std::string seal_doubt(const Repository& repo, SealSigners& signers, const Seal& seal);

// The author check over a chain the core verified, `seals` being that chain
// newest first (as verify_chain gives them): each secured seal not already
// failed is checked with `signers`. A registered agent's seal whose signature does
// not match joins `failures` (through verify_seal, which logs it), in chain
// order; one whose author cannot be checked joins `unverified`, its reason
// in `error`. Neither counts as verified any longer. `valid` then holds
// only when both lists are empty.
ChainVerification check_chain_authors(const Repository& repo, SealSigners& signers,
                                      const std::vector<Seal>& seals, ChainVerification chain);
// The same over seals held elsewhere (a reader that keeps every seal once).
ChainVerification check_chain_authors(const Repository& repo, SealSigners& signers,
                                      const std::vector<const Seal*>& seals,
                                      ChainVerification chain);

// "invalid" with a failure, else "unverified" with a seal whose author
// cannot be checked, else "valid".
std::string_view chain_verdict(const ChainVerification& chain);

// One seal's verdict from its own check and its author's: "valid" only when
// both hashes hold and the author is verified; "unverified" for a seal made
// before seals were secured.
std::string_view seal_verdict(const Seal& seal, const SealVerification& check,
                              const SignerCheck& signer);

// The checks of verify_chain_from on a chain already in memory, newest
// first, each seal's parent the next element. `check`, when given, stands
// in for verify_seal without a key (a result recorded earlier).
ChainVerification verify_loaded_chain(
    const Repository& repo, const std::vector<const Seal*>& chain,
    const std::optional<PublicKey>& key = std::nullopt,
    const std::function<SealVerification(const Seal&)>& check = {});
// The same over headers, `check` giving each one's own verification.
ChainVerification verify_loaded_chain(
    const Repository& repo, const std::vector<const reports::SealHeader*>& chain,
    const std::function<SealVerification(const reports::SealHeader&)>& check);

// What a caller's own check of a seal found, beside the chain check.
struct SealReview {
  enum class Kind : std::uint8_t {
    Pass,
    Failure,       // `record` joins the failures
    BadSignature,  // the same, and an authentication failure is logged
    Unverified,    // `record` joins `unverified`
  };
  Kind kind = Kind::Pass;
  SealVerification record{};
};

// A caller's further checks of the seals a chain check passes (their
// contents, their authors), asked once per seal however many chains hold
// it. A seal that fails them no longer counts as verified (or pre-security)
// and its record takes its place in chain order.
class SealReviewer {
 public:
  virtual ~SealReviewer() = default;
  // The seals a chain walk met first, before any of them is reviewed.
  virtual void prepare(const std::vector<const Seal*>& seals) { (void)seals; }
  virtual SealReview review(const Seal& seal) = 0;
};

// The chain behind the active workspace's HEAD; Io when HEAD is unreadable.
// With `reviewer`, each seal the check passes is reviewed too (a chain is
// then valid only without failures and unverified seals); `seals`, when
// given, receives the chain's seals, newest first.
Result<ChainVerification> verify_chain(const Repository& repo,
                                       const std::optional<PublicKey>& key = std::nullopt,
                                       SealReviewer* reviewer = nullptr,
                                       std::vector<Seal>* seals = nullptr);

// The HEAD chain and every spec head's chain of the workspace `workspace`
// (InvalidInput for a bad name, Other when it does not exist), each in full.
Result<WorkspaceChains> verify_workspace_chains(const Repository& repo, std::string_view workspace,
                                                const std::optional<PublicKey>& key = std::nullopt);

// verify_workspace_chains for each workspace of `names` (as workspaces/
// lists them) in turn, every chain in full, with the seal store read once
// and each seal checked once however many workspaces hold it.
Result<std::vector<WorkspaceChains>> verify_workspaces_chains(const Repository& repo,
                                                              const std::vector<std::string>& names,
                                                              const std::optional<PublicKey>& key = std::nullopt);

// The HEAD chain and every spec head's chain of the active workspace, then
// what the chains of every other workspace add to them (see
// AllChainsVerification). Io when a head cannot be read. Each seal is read,
// checked and reviewed once, however many chains hold it; its failures are
// still logged once per chain.
Result<AllChainsVerification> verify_all_chains(const Repository& repo,
                                                const std::optional<PublicKey>& key = std::nullopt,
                                                SealReviewer* reviewer = nullptr);

// Checks the contents seals record: the tree object and every file object
// it names must be present and hash back to its id. Each distinct object is
// read once, however many seals or chains name it, so a long chain costs
// what its distinct contents cost.
class ContentCheck {
 public:
  explicit ContentCheck(const Repository& repo) : repo_(repo) {}

  // What is wrong with the contents of tree `tree`: the tree itself, or the
  // first path (and how many more) whose object is missing or damaged.
  // Nothing when all is sound.
  std::optional<std::string> problem(const std::string& tree);

 private:
  using Key = std::array<unsigned char, 32>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };

  const Repository& repo_;
  std::unordered_map<std::string, std::optional<std::string>> trees_;
  std::unordered_set<Key, KeyHash> sound_;
  std::unordered_map<std::string, std::string> damaged_;  // object id: what is wrong
};

// A full seal id or a unique prefix of one, expanded to the full id.
Result<std::string> resolve_seal_id(const Repository& repo, std::string_view reference);

Result<Seal> get_seal(const Repository& repo, std::string_view reference);

// The HEAD chain, HEAD first; all or nothing. With `limit`, only that many
// seals from HEAD are read.
Result<std::vector<Seal>> head_log(const Repository& repo,
                                   std::optional<std::size_t> limit = std::nullopt);

// The chain behind the head of the spec `reference` names (resolved as by
// resolve_spec), the spec head first and down to the root, the history
// before the spec included; empty without a head. All or nothing; with
// `limit`, only that many seals from the head are read.
Result<std::vector<Seal>> spec_log(const Repository& repo, std::string_view reference,
                                   std::optional<std::size_t> limit = std::nullopt);

// HEAD, spec-head and merged-head chains, each seal once, newest first.
// Each spec head's name is resolved as a spec reference; a head file that
// names no spec is skipped.
Result<std::vector<Seal>> log_all(const Repository& repo);

// Seals from `from` down to, not including, `to`. Never fails.
std::uint64_t count_seals_between(const Repository& repo, std::string_view from,
                                  std::string_view to);

// The number of seal files (<64 hex>.json) in a directory; 0 when absent.
Result<std::uint64_t> count_seals_in_dir(const std::filesystem::path& dir);

}  // namespace zorv
