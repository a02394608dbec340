#pragma once
// The context report and its row builders.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/records/context.hpp"
#include "core/records/seal.hpp"
#include "core/records/seal_header.hpp"

namespace zorv {

class Repository;

// The context report for the scope (general, one spec, one agent), with
// at most `seal_limit` recent-seal rows and seals examined for scope
// violations. Records the HEAD it saw in the context-HEAD slot, also when
// it fails after that point. Reads only otherwise; takes no lock.
Result<ContextOutput> context(const Repository& repo, ContextScope scope, std::size_t seal_limit,
                              const ContextFilter& filter);

// What each agent did over `seals` (newest first), "zorv-bridge" left out;
// with a filter, only the admitted paths are owned. Latest agent first.
std::vector<AgentActivity> build_agent_activity(
    std::span<const Seal> seals, const std::function<bool(std::string_view)>& path_filter = {});
std::vector<AgentActivity> build_agent_activity(
    std::span<const reports::SealHeader> seals,
    const std::function<bool(std::string_view)>& path_filter = {});

// Paths changed by at least two agents, most agents first, then by path;
// at most 10 rows.
std::vector<FileContention> build_file_contention(std::span<const Seal> seals);
std::vector<FileContention> build_file_contention(std::span<const reports::SealHeader> seals);

// The chain check of the active workspace's HEAD; nothing when HEAD cannot
// be read or nothing in the chain is secured.
std::optional<ChainIntegritySummary> build_chain_integrity(const Repository& repo);

// The first matching rule: unresolved dependencies, divergence, high
// risk, unsealed changes, all complete; nothing when idle.
std::optional<RecommendedAction> compute_recommended_action(
    const std::optional<std::vector<DepStatus>>& dependencies, bool has_diverged,
    std::size_t diverged_count, const IntegrationRisk& risk, const std::optional<SealNudge>& nudge,
    bool all_complete);

// Items joined with ", " while they fit in `max_len` bytes (the first
// always whole), then ", +N more".
std::string truncate_list(const std::vector<std::string>& items, std::size_t max_len);

}  // namespace zorv
