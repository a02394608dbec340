// The pipeline's classification of a conflict region by type and scope.

#include "core/convergence/phases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/types.hpp"

namespace zorv {
namespace {

TEST(Classify, TypesAndScopes) {
  const auto analyzer = analyzer_for_path("f.txt");
  // The arguments are the base, left and right lines in that order. Each call goes through both
  // steps, building the structural region and then classifying it.
  const auto classify = [&](std::vector<std::string> b, std::vector<std::string> l, std::vector<std::string> r) {
    return classify_region(build_structural_region(ConflictRegion{1, b, l, r}, *analyzer), *analyzer);
  };
  EXPECT_EQ(classify({"a"}, {}, {}).conflict_type, ConflictType::BothDeleted);
  // Deletion is recognized on either side: here the left side is empty, on the next line the
  // right.
  EXPECT_EQ(classify({"a"}, {}, {"b"}).conflict_type, ConflictType::DeleteVsModify);
  EXPECT_TRUE(classify({"a"}, {"b"}, {}).delete_vs_modify);
  EXPECT_EQ(classify({"a"}, {""}, {"b"}).conflict_type, ConflictType::DeleteVsModify);  // one empty line: no units
  // Both sides inserted the same line, so nothing is left to decide; differing insertions give
  // BothInserted.
  EXPECT_EQ(classify({}, {"x"}, {"x"}).conflict_type, ConflictType::Clean);
  EXPECT_EQ(classify({}, {"x"}, {"y"}).conflict_type, ConflictType::BothInserted);
  // Left equals base, so the change came from the right; the next line mirrors this.
  EXPECT_EQ(classify({"a"}, {"a"}, {"b"}).conflict_type, ConflictType::RightOnly);
  EXPECT_EQ(classify({"a"}, {"b"}, {"a"}).conflict_type, ConflictType::LeftOnly);
  EXPECT_EQ(classify({"a"}, {"b"}, {"c"}).conflict_type, ConflictType::BothModified);
  EXPECT_EQ(classify({"a"}, {"b"}, {"c"}).scope, ConflictScope::Mixed);
  // The narrower IntraFunction wins over a plain Statement, while no units at all fall back to
  // Mixed.
  EXPECT_EQ(conflict_scope_from_unit_kinds({UnitKind::Statement}, {UnitKind::IntraFunction}),
            ConflictScope::IntraFunction);
  EXPECT_EQ(conflict_scope_from_unit_kinds({UnitKind::Import}, {}), ConflictScope::Import);
  EXPECT_EQ(conflict_scope_from_unit_kinds({}, {}), ConflictScope::Mixed);
  // Quotes inside the message are escaped, and a reason without a message prints as its bare name.
  EXPECT_EQ(to_text(EscalationReason::internal_error("disk \"full\"")), "InternalError(\"disk \\\"full\\\"\")");
  EXPECT_EQ(to_text(escalation_reason(EscalationReasonKind::LowConfidence)), "LowConfidence");
}

}  // namespace
}  // namespace zorv
