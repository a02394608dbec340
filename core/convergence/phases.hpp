#pragma once
// Phases 1 and 2 of the convergence pipeline: the three-way merge with each
// conflict region parsed into structural units, and the classification of
// every region.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/report.hpp"
#include "core/convergence/types.hpp"

namespace zorv {

struct StructuralDiff {
  std::string file_path;
  std::string language;  // the analyzer's name
  std::vector<StructuralConflictRegion> regions;
};

struct Phase2Result {
  std::string file_path;
  std::string language;
  std::vector<ClassifiedConflict> conflicts;
};

// The units' content joined with "\n"; empty for no units.
std::string units_to_content(const std::vector<StructuralUnit>& units);
// Whether both unit lists define one name (items of one name under two
// different "#[cfg]" are no shared definition).
bool shares_definition(const std::vector<StructuralUnit>& left, const std::vector<StructuralUnit>& right);

StructuralConflictRegion build_structural_region(const ConflictRegion& region, const LanguageAnalyzer& analyzer);
ClassifiedConflict classify_region(const StructuralConflictRegion& region, const LanguageAnalyzer& analyzer);

namespace phase1 {
// The merged text when the merge is clean (nothing is parsed), otherwise
// the structural regions.
std::variant<std::string, StructuralDiff> run(std::string_view file_path, std::string_view base,
                                              std::string_view left, std::string_view right);
// The same from conflict regions already found for the file.
StructuralDiff from_regions(std::string_view file_path, const std::vector<ConflictRegion>& regions);
}  // namespace phase1

namespace phase2 {
Phase2Result run(const StructuralDiff& diff);
}  // namespace phase2

}  // namespace zorv
