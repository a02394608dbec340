/*
 * Scans the waiting candidates once per round, picks one and adds its files to a growing set, so
 * each pick can change the overlaps the next round compares.
 */
#include "core/convergence/merge_order.hpp"

namespace zorv {

std::vector<std::string> compute_merge_order(const std::vector<MergeCandidate>& candidates,
                                             const std::unordered_set<std::string>& already_merged) {
  std::vector<std::string> order;
  if (candidates.empty()) return order;
  // A working copy: it grows below while the caller's set stays as it was.
  std::unordered_set<std::string> merged = already_merged;
  std::vector<const MergeCandidate*> remaining;
  remaining.reserve(candidates.size());
  for (const auto& c : candidates) remaining.push_back(&c);
  const auto overlap = [&](const MergeCandidate& c) {
    std::size_t n = 0;
    // Each file counts 0 or 1: with {a} merged, a candidate of {a, b} scores 1 and one of {c}
    // scores 0, so {c} goes first.
    for (const auto& f : c.modified_files) n += merged.count(f);
    return n;
  };
  while (!remaining.empty()) {
    std::size_t best = 0;
    std::size_t best_overlap = overlap(*remaining[0]);
    for (std::size_t k = 1; k < remaining.size(); ++k) {
      const MergeCandidate& c = *remaining[k];
      const MergeCandidate& b = *remaining[best];
      const std::size_t o = overlap(c);
      const bool better = o < best_overlap ||
                          (o == best_overlap && c.seal_count > b.seal_count) ||
                          (o == best_overlap && c.seal_count == b.seal_count && c.spec_id < b.spec_id);
      if (better) {
        best = k;
        best_overlap = o;
      }
    }
    const MergeCandidate& chosen = *remaining[best];
    order.push_back(chosen.spec_id);
    merged.insert(chosen.modified_files.begin(), chosen.modified_files.end());
    // Erasing shifts the rest down in input order, which complete ties rely on; swapping with the
    // last would break that.
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
  }
  return order;
}

}  // namespace zorv
