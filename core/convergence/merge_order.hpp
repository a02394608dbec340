#pragma once
// The order in which converge-all merges the diverged spec branches.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace zorv {

// One spec branch waiting to be merged by converge-all.
struct MergeCandidate {
  std::string spec_id;
  std::unordered_set<std::string> modified_files;
  std::uint64_t seal_count = 0;  // ties: larger first
};

// Greedy order: at each step the candidate whose files overlap least with
// the files merged so far, then the larger seal count, then the smaller id
// (bytes); a complete tie keeps input order.
std::vector<std::string> compute_merge_order(const std::vector<MergeCandidate>& candidates,
                                             const std::unordered_set<std::string>& already_merged);

}  // namespace zorv
