// Decomposing a mixed region into its imports and its body.

#include "core/convergence/decompose.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "support/structural_unit.hpp"

namespace zorv {
namespace {

using zorv::testing::unit;

TEST(Decompose, PartitionAndSplit) {
  using K = UnitKind;
  // Reduces a partition to its two sizes, so each expected pair below reads as {imports, body}.
  // Only the counts leave the lambda, because the units vector ends with it.
  const auto sides = [](std::vector<UnitKind> kinds) {
    std::vector<StructuralUnit> units;
    for (auto k : kinds) units.push_back(unit(k, "x"));
    const auto [imports, body] = partition_units(units);
    return std::pair{imports.size(), body.size()};
  };
  EXPECT_EQ(sides({K::Import, K::Blank, K::Import}), (std::pair<std::size_t, std::size_t>{3, 0}));
  EXPECT_EQ(sides({K::Import, K::Comment, K::Definition}), (std::pair<std::size_t, std::size_t>{1, 2}));
  // A comment ahead of the import goes to the body, unlike a leading blank, which the {2, 2} case
  // below counts with the imports.
  EXPECT_EQ(sides({K::Comment, K::Import}), (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(sides({K::Import, K::Blank, K::Blank}), (std::pair<std::size_t, std::size_t>{3, 0}));
  // a blank line opening the region ahead of its imports stays above them
  EXPECT_EQ(sides({K::Blank, K::Import, K::Blank, K::Definition}), (std::pair<std::size_t, std::size_t>{2, 2}));
  // An import behind a definition is still pulled out, so the split goes by kind and not by one
  // cut point: 1 import against 2 body units.
  EXPECT_EQ(sides({K::Definition, K::Blank, K::Import}), (std::pair<std::size_t, std::size_t>{1, 2}));

  ClassifiedConflict c;
  c.scope = ConflictScope::Mixed;
  c.conflict_type = ConflictType::DeleteVsModify;
  c.region.left_units = {unit(K::Import, "import a"), unit(K::Comment, "# c")};
  c.region.right_units = {unit(K::Import, "import b")};
  EXPECT_FALSE(decompose_mixed_region(c));  // nothing but imports
  // One definition on one side is enough to make the region splittable; the left side still has
  // only its import and its comment.
  c.region.right_units.push_back(unit(K::Definition, "def f(): pass", "f"));
  const auto d = decompose_mixed_region(c);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->imports->delete_vs_modify);
  EXPECT_EQ(d->imports->conflict_type, ConflictType::DeleteVsModify);
  EXPECT_EQ(d->imports->scope, ConflictScope::Mixed);  // the comment stays with the imports
  EXPECT_EQ(d->body->scope, ConflictScope::Definition);
  // The units are unchanged and were split just above, so this refusal comes from the scope alone.
  c.scope = ConflictScope::Import;
  EXPECT_FALSE(decompose_mixed_region(c));
}

}  // namespace
}  // namespace zorv
