#pragma once
// The plain result records of seal and chain verification. None is stored;
// each has a JSON form with every key present (null for an absent value) in
// field order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/crypto.hpp"
#include "core/foundation/json_read.hpp"

namespace zorv {

// The outcome for one seal.
struct SealVerification {
  std::string seal_id;
  bool content_hash_valid = false;
  bool chain_hash_valid = false;
  bool signature_present = false;
  std::optional<bool> signature_valid;  // absent when not checked
  std::optional<std::string> error;     // absent when the seal passed

  bool operator==(const SealVerification&) const = default;
};

// The outcome for one chain, newest seal first in `failures`.
struct ChainVerification {
  std::uint64_t total_seals = 0;
  std::uint64_t verified = 0;
  std::uint64_t unsecured = 0;
  std::vector<SealVerification> failures;
  bool valid = true;
  // Seals whose author cannot be checked (the reason in `error`), filled by
  // callers that check authors; not part of the JSON form.
  std::vector<SealVerification> unverified{};

  bool operator==(const ChainVerification&) const = default;
};

// The chain from one spec head; `spec_id` is the head file's name.
struct SpecChainResult {
  std::string spec_id;
  ChainVerification chain;

  bool operator==(const SpecChainResult&) const = default;
};

// The HEAD chain and every spec chain of one workspace.
struct WorkspaceChains {
  std::string workspace;
  ChainVerification head_chain{};
  std::vector<SpecChainResult> spec_chains{};  // ascending by spec id
  bool all_valid = true;

  bool operator==(const WorkspaceChains&) const = default;
};

// The HEAD chain and every spec chain of the active workspace, and those of
// every other workspace. A chain of another workspace covers the seals that
// no chain before it covered: it ends at the first seal of an earlier chain
// (whose link to it is still checked), so shared history is checked once.
struct AllChainsVerification {
  ChainVerification head_chain;
  std::vector<SpecChainResult> spec_chains;  // ascending by spec id
  std::vector<WorkspaceChains> workspaces;   // the other workspaces, by name
  bool all_valid = true;

  bool operator==(const AllChainsVerification&) const = default;
};

json::Json to_json(const SealVerification& v);
json::Json to_json(const ChainVerification& v);
json::Json to_json(const SpecChainResult& v);
json::Json to_json(const WorkspaceChains& v);
json::Json to_json(const AllChainsVerification& v);

}  // namespace zorv
