/*
 * Turns the conflict regions of a three-way line merge into classified conflicts. Phase 1 merges
 * the three texts and, when that leaves conflicts, parses the base, left and right lines of each
 * region into structural units with the analyzer chosen by the file's path. Phase 2 compares the
 * unit lists of a region to give it a conflict type, the kinds of unit on both sides and a scope.
 * Regions keep their order through both phases, so a region's index means the same from the line
 * merge on.
 */
#include "core/convergence/phases.hpp"

#include "core/convergence/diff3.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k) out += '\n';
    out += lines[k];
  }
  return out;
}

// A side with no text gets no units, and classify_region reads a count of zero as a side that is
// absent or deleted.
std::vector<StructuralUnit> parse_or_none(const LanguageAnalyzer& analyzer, const std::string& text) {
  if (text.empty()) return {};
  return analyzer.parse_structure(text);
}

std::vector<UnitKind> kinds_without_blanks(const std::vector<StructuralUnit>& units) {
  std::vector<UnitKind> kinds;
  for (const auto& u : units)
    if (u.kind != UnitKind::Blank) kinds.push_back(u.kind);
  return kinds;
}

// The "#[cfg(...)]" lines over a Rust item.
std::vector<std::string_view> cfg_lines(const StructuralUnit& u) {
  std::vector<std::string_view> out;
  std::string_view rest = u.content;
  // Only the attribute lines at the very top count: the first line that does not start with "#["
  // ends the walk. The views point into the unit's content, so the unit must outlive them.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = text::trim(rest.substr(0, end));
    if (!line.starts_with("#[")) break;
    if (line.starts_with("#[cfg(")) out.push_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return out;
}

}  // namespace

bool shares_definition(const std::vector<StructuralUnit>& left, const std::vector<StructuralUnit>& right) {
  // Two items of one name that each stand under a "#[cfg]" of its own are
  // one for each configuration, not the same item twice.
  const auto cfg_twins = [](const StructuralUnit& a, const StructuralUnit& b) {
    if (!a.metadata.contains("decorators") || !b.metadata.contains("decorators")) return false;
    const auto ca = cfg_lines(a), cb = cfg_lines(b);
    // Both lists must be filled and differ: "#[cfg(unix)]" against "#[cfg(windows)]" makes twins,
    // while the same line on both sides leaves one item defined twice.
    return !ca.empty() && !cb.empty() && ca != cb;
  };
  for (const auto& l : left) {
    if (l.kind != UnitKind::Definition || !l.name) continue;
    for (const auto& r : right)
      if (r.kind == UnitKind::Definition && r.name && *r.name == *l.name && !cfg_twins(l, r)) return true;
  }
  return false;
}

std::string units_to_content(const std::vector<StructuralUnit>& units) {
  std::string out;
  for (std::size_t k = 0; k < units.size(); ++k) {
    if (k) out += '\n';
    out += units[k].content;
  }
  return out;
}

StructuralConflictRegion build_structural_region(const ConflictRegion& region, const LanguageAnalyzer& analyzer) {
  StructuralConflictRegion s;
  s.base_units = parse_or_none(analyzer, join_lines(region.base_lines));
  s.left_units = parse_or_none(analyzer, join_lines(region.left_lines));
  s.right_units = parse_or_none(analyzer, join_lines(region.right_lines));
  // The base range counts from the region's place in the base, such as {10, 13} for three lines
  // from 10; the two sides count from the start of their own lines.
  s.base_range = {region.base_start, region.base_start + region.base_lines.size()};
  s.left_range = {0, region.left_lines.size()};
  s.right_range = {0, region.right_lines.size()};
  return s;
}

ClassifiedConflict classify_region(const StructuralConflictRegion& region, const LanguageAnalyzer& analyzer) {
  const std::size_t b = region.base_units.size();
  const std::size_t l = region.left_units.size();
  const std::size_t r = region.right_units.size();
  ConflictType type = ConflictType::BothModified;
  if (b == 0 && l == 0 && r == 0) {
    type = ConflictType::Clean;
  } else if (b > 0 && l == 0) {
    type = r == 0 ? ConflictType::BothDeleted : ConflictType::DeleteVsModify;
  } else if (b > 0 && r == 0) {
    type = ConflictType::DeleteVsModify;
  } else {
    const std::string lt = units_to_content(region.left_units);
    const std::string rt = units_to_content(region.right_units);
    const std::string bt = units_to_content(region.base_units);
    // The order decides. Sides that agree are Clean even when both differ from the base. An empty
    // base must be caught before the base is compared: with b = 0, l = 0 and r = 2 the base and
    // left texts are both empty, and the region is BothInserted rather than RightOnly.
    if (analyzer.are_semantically_equivalent(lt, rt)) type = ConflictType::Clean;
    else if (b == 0) type = ConflictType::BothInserted;
    else if (analyzer.are_semantically_equivalent(bt, lt)) type = ConflictType::RightOnly;
    else if (analyzer.are_semantically_equivalent(bt, rt)) type = ConflictType::LeftOnly;
    else type = ConflictType::BothModified;
  }

  ClassifiedConflict c;
  c.region = region;
  c.left_kinds = kinds_without_blanks(region.left_units);
  c.right_kinds = kinds_without_blanks(region.right_units);
  c.shared_definition = shares_definition(region.left_units, region.right_units);
  c.scope = conflict_scope_from_unit_kinds(c.left_kinds, c.right_kinds);
  c.delete_vs_modify = type == ConflictType::DeleteVsModify;
  c.conflict_type = type;
  return c;
}

namespace phase1 {

StructuralDiff from_regions(std::string_view file_path, const std::vector<ConflictRegion>& regions) {
  const auto analyzer = analyzer_for_path(file_path);
  StructuralDiff diff;
  diff.file_path = std::string(file_path);
  diff.language = analyzer->name();
  diff.regions.reserve(regions.size());
  for (const auto& r : regions) diff.regions.push_back(build_structural_region(r, *analyzer));
  return diff;
}

std::variant<std::string, StructuralDiff> run(std::string_view file_path, std::string_view base,
                                              std::string_view left, std::string_view right) {
  auto merged = three_way_merge(base, left, right);
  if (merged.merged) return std::move(*merged.merged);
  return from_regions(file_path, merged.conflicts);
}

}  // namespace phase1

namespace phase2 {

Phase2Result run(const StructuralDiff& diff) {
  // The diff carries only the analyzer's name, so the analyzer is found again from the same path,
  // which gives both phases the same rules.
  const auto analyzer = analyzer_for_path(diff.file_path);
  Phase2Result out;
  out.file_path = diff.file_path;
  out.language = diff.language;
  out.conflicts.reserve(diff.regions.size());
  for (const auto& r : diff.regions) out.conflicts.push_back(classify_region(r, *analyzer));
  return out;
}

}  // namespace phase2

}  // namespace zorv
