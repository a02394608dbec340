/*
 * Splits a conflict of Mixed scope into two smaller conflicts, one of imports and one of
 * everything else. The base, left and right unit lists are partitioned separately by the same
 * rule, then the three import lists form one sub-conflict and the three remaining lists the other.
 * Kinds, scope and shared definition are worked out afresh for each part, while the conflict type
 * and base range come from the whole region.
 */
#include "core/convergence/decompose.hpp"

#include "core/convergence/phases.hpp"

namespace zorv {

namespace {

bool is_trivia(UnitKind k) { return k == UnitKind::Comment || k == UnitKind::Blank; }

std::vector<UnitKind> kinds_without_blanks(const std::vector<StructuralUnit>& units) {
  std::vector<UnitKind> kinds;
  for (const auto& u : units)
    if (u.kind != UnitKind::Blank) kinds.push_back(u.kind);
  return kinds;
}

}  // namespace

// Import, Blank, Import, Comment, Function gives Import, Blank, Import on the first side and
// Comment, Function on the second, so a comment above code stays with that code. A comment ahead
// of the first import has no neighbour before it and goes to the second side.
std::pair<std::vector<StructuralUnit>, std::vector<StructuralUnit>> partition_units(
    const std::vector<StructuralUnit>& units) {
  std::pair<std::vector<StructuralUnit>, std::vector<StructuralUnit>> out;
  const std::size_t n = units.size();
  for (std::size_t k = 0; k < n; ++k) {
    const UnitKind kind = units[k].kind;
    bool to_imports = kind == UnitKind::Import;
    if (is_trivia(kind)) {
      // Decided by the nearest non-trivia neighbours only.
      std::optional<UnitKind> before, after;
      // Testing before decrementing visits k-1 down to 0 and does nothing at k = 0, so the
      // unsigned index never wraps inside the loop.
      for (std::size_t p = k; p-- > 0;)
        if (!is_trivia(units[p].kind)) {
          before = units[p].kind;
          break;
        }
      for (std::size_t q = k + 1; q < n; ++q)
        if (!is_trivia(units[q].kind)) {
          after = units[q].kind;
          break;
        }
      to_imports = before == UnitKind::Import && (!after || *after == UnitKind::Import);
      // A blank line that opens the region ahead of its imports stays above
      // them: the import part's text comes first.
      if (kind == UnitKind::Blank && !before && after == UnitKind::Import) to_imports = true;
    }
    (to_imports ? out.first : out.second).push_back(units[k]);
  }
  return out;
}

ClassifiedConflict build_sub_conflict(const std::vector<StructuralUnit>& base_units,
                                      const std::vector<StructuralUnit>& left_units,
                                      const std::vector<StructuralUnit>& right_units, LineRange base_range,
                                      ConflictType conflict_type) {
  ClassifiedConflict c;
  c.region.base_units = base_units;
  c.region.left_units = left_units;
  c.region.right_units = right_units;
  c.region.base_range = base_range;
  // These ranges count units within this part, whereas base_range is handed in by the caller.
  c.region.left_range = {0, left_units.size()};
  c.region.right_range = {0, right_units.size()};
  c.left_kinds = kinds_without_blanks(left_units);
  c.right_kinds = kinds_without_blanks(right_units);
  c.shared_definition = shares_definition(left_units, right_units);
  c.scope = conflict_scope_from_unit_kinds(c.left_kinds, c.right_kinds);
  c.delete_vs_modify = false;
  c.conflict_type = conflict_type;
  return c;
}

std::optional<DecomposedRegion> decompose_mixed_region(const ClassifiedConflict& conflict) {
  if (conflict.scope != ConflictScope::Mixed) return std::nullopt;
  const auto& region = conflict.region;
  auto [bi, bb] = partition_units(region.base_units);
  auto [li, lb] = partition_units(region.left_units);
  auto [ri, rb] = partition_units(region.right_units);
  if (bi.empty() && li.empty() && ri.empty()) return std::nullopt;
  // A part exists as soon as one of the three versions has a unit in it, so a sub-conflict may
  // have empty lists for the others.
  if (bb.empty() && lb.empty() && rb.empty()) return std::nullopt;
  DecomposedRegion d;
  d.imports = build_sub_conflict(bi, li, ri, region.base_range, conflict.conflict_type);
  d.body = build_sub_conflict(bb, lb, rb, region.base_range, conflict.conflict_type);
  return d;
}

}  // namespace zorv
