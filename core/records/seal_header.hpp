#pragma once
// What the reports read of a seal, without owning it.
//
// A report over the whole history reads a few fields of every seal; full
// `Seal` records (a heap string per id and hash, a vector of changes each)
// cost more to build and free than the report itself. A header's texts
// point into storage that outlives it: the history cache's bytes for a
// recorded seal, a full seal kept in a `SealStore` for one read from its
// file.
//
// The members are named as `Seal`'s, so code written once serves both.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/records/seal.hpp"

namespace zorv::reports {

struct ChangeRef {
  std::string_view path;
  ChangeType change_type = ChangeType::Modified;
};

struct SealHeader {
  struct Agent {
    std::string_view id;
    AgentType agent_type = AgentType::Agent;
  };

  std::string_view id;
  std::optional<std::string_view> parent;
  Timestamp timestamp{};
  Agent agent;
  std::optional<std::string_view> spec_id;
  TaskStatus status = TaskStatus::InProgress;
  std::span<const ChangeRef> changes;
  Verification verification;
  std::string_view summary;
  std::string_view workspace;
  std::optional<std::string_view> parent_seal_hash;
  std::optional<std::string_view> content_hash;
  std::optional<std::string_view> chain_hash;
  std::optional<std::string_view> signature;
  std::span<const std::string_view> warnings;
  // The seal itself when it was read from its file; nothing for a seal the
  // cache recorded.
  const Seal* full = nullptr;
};

// The hash of the history's tables keyed by seal id. An id is a hex
// digest: its first and last eight bytes hash as well as all 64, for a
// fraction of the work. Any other key is hashed whole.
struct SealIdHash {
  std::size_t operator()(std::string_view id) const noexcept {
    if (id.size() < 16) return std::hash<std::string_view>{}(id);
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::memcpy(&first, id.data(), 8);
    std::memcpy(&last, id.data() + id.size() - 8, 8);
    std::uint64_t h = (first ^ (last * 0x9E3779B97F4A7C15ull) ^ id.size()) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};

inline bool is_secured(const SealHeader& seal) { return seal.content_hash && seal.chain_hash; }

// Storage that never moves for what headers point at: full seals and runs
// of changes. Moving the store keeps every address.
class SealStore {
 public:
  SealStore() = default;
  SealStore(SealStore&&) noexcept = default;
  SealStore& operator=(SealStore&&) noexcept = default;
  SealStore(const SealStore&) = delete;
  SealStore& operator=(const SealStore&) = delete;

  // Room for `n` changes, filled by the caller.
  std::span<ChangeRef> changes(std::size_t n);
  // Room for `n` texts (a seal's warnings), filled by the caller.
  std::span<std::string_view> texts(std::size_t n);
  // Keeps `seal` and gives its header.
  SealHeader keep(Seal seal);

 private:
  std::deque<Seal> seals_;
  std::vector<std::unique_ptr<ChangeRef[]>> blocks_;
  std::size_t used_ = 0;  // of the last block
  std::size_t room_ = 0;  // its length
  std::deque<std::vector<std::string_view>> texts_;  // few seals carry warnings
};

}  // namespace zorv::reports
