#pragma once
// The rule-based region resolver: fixed textual rules (import accumulation,
// superset, additive composition, decorator merging) for the conflict regions
// of a line merge, used when the pattern pipeline leaves a region open.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/convergence/types.hpp"

namespace zorv {

class MergeTexts;

// The conflict class of the escalation that says why the rules' merge of a
// file was refused (a name defined or bound twice, one change kept twice,
// a file that fails verification or the no-additions check).
inline constexpr std::string_view kRefusedRuleMerge = "rule-merge-refused";

struct RuleResolutionResult {
  std::string merged_content;
  std::vector<RegionResolution> resolutions;  // one per region, in order
  std::vector<ConflictRegion> unresolved;
  std::vector<PipelineEscalation> escalations;
  bool all_resolved = true;
};

// Resolves each conflict region of three_way_merge(base, left, right) with
// fixed textual rules and rebuilds the file; delete-vs-modify regions are
// always escalated. A rule that would lose a line either side wrote does
// not apply, nor one whose lines would define or bind a name twice, keep
// one change twice or give one attribute two values. The regions at
// `held_regions` (indexes, e.g. the pipeline's trust-held regions) are left
// unresolved: low-trust work is never applied automatically by this
// fallback either. A file whose regions are all resolved must still pass
// verification and the no-additions check; a refusal leaves it unresolved
// with one escalation of class kRefusedRuleMerge saying why.
RuleResolutionResult resolve_conflict_regions(std::string_view file_path, std::string_view base,
                                              std::string_view left, std::string_view right,
                                              const std::vector<ConflictRegion>& regions,
                                              std::string_view left_spec, std::string_view right_spec,
                                              const std::vector<std::size_t>& held_regions = {},
                                              MergeTexts* texts = nullptr);

// The base lines followed by both sides' additions (the first side in spec
// order first); nothing when some base line is missing from a side or
// neither side added anything.
std::optional<std::vector<std::string>> try_additive_composition(const std::vector<std::string>& base_lines,
                                                                 const std::vector<std::string>& left_lines,
                                                                 const std::vector<std::string>& right_lines,
                                                                 bool left_first);

// The side's lines not accounted for by the base lines (trimmed, each base
// line accounting for one side line).
std::vector<std::string> extract_additions(const std::vector<std::string>& side_lines,
                                           const std::vector<std::string>& base_lines);

// Whether the lines are import statements only: import / from-import,
// re-exports (export ... from, export * from), use declarations, bodiless
// mod declarations, #include and require bindings; a statement may span
// several lines inside braces or a Go import block.
bool is_import_statement_region(const std::vector<std::string>& lines);

}  // namespace zorv
