#include "core/convergence/merge_order.hpp"

#include <gtest/gtest.h>

namespace zorv {
namespace {

using Order = std::vector<std::string>;

TEST(MergeOrder, EmptyAndSingle) {
  EXPECT_TRUE(compute_merge_order({}, {}).empty());
  EXPECT_EQ(compute_merge_order({MergeCandidate{"a", {"x"}, 1}}, {"x"}), Order{"a"});
}

TEST(MergeOrder, LeastOverlapThenSealCountThenId) {
  const std::vector<MergeCandidate> c = {
      {"A", {"x", "y"}, 1},
      {"B", {"z"}, 1},
      {"C", {"x"}, 1},
  };
  EXPECT_EQ(compute_merge_order(c, {"x"}), (Order{"B", "A", "C"}));
  auto more_seals = c;
  more_seals[2].seal_count = 5;
  EXPECT_EQ(compute_merge_order(more_seals, {"x"}), (Order{"B", "C", "A"}));
}

TEST(MergeOrder, TiesByBytesThenInputOrder) {
  EXPECT_EQ(compute_merge_order({{"spec-9", {}, 0}, {"spec-10", {}, 0}}, {}), (Order{"spec-10", "spec-9"}));
  // a proper prefix sorts first
  EXPECT_EQ(compute_merge_order({{"ab", {}, 0}, {"a", {}, 0}}, {}), (Order{"a", "ab"}));
  // complete ties keep input order (same ids appear once each)
  EXPECT_EQ(compute_merge_order({{"s", {"p"}, 2}, {"s", {"p"}, 2}}, {}), (Order{"s", "s"}));
}

TEST(MergeOrder, OverlapIsRecomputedAfterEachChoice) {
  // B goes first (most seals); afterwards D overlaps on p and falls behind E.
  const std::vector<MergeCandidate> c = {
      {"D", {"p"}, 1},
      {"B", {"p"}, 9},
      {"E", {"q"}, 0},
  };
  EXPECT_EQ(compute_merge_order(c, {}), (Order{"B", "E", "D"}));
  // empty file sets never overlap
  EXPECT_EQ(compute_merge_order({{"x", {"m"}, 9}, {"y", {}, 0}, {"z", {}, 3}}, {"m"}), (Order{"z", "y", "x"}));
}

}  // namespace
}  // namespace zorv
