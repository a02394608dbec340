#pragma once
// The records in which every convergence reports its outcome, with their
// written JSON forms (field order, omissions and null rules are part of the
// contract: the commands print them, the pending-escalation file stores
// escalations and the Python module hands the same keys to Python).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_fwd.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

struct MergedFile {
  std::string path;
  std::string content;

  bool operator==(const MergedFile&) const = default;
};

// One place where the two sides of a three-way merge disagree: the base
// lines there (none where both only inserted) and each side's text for them.
struct ConflictRegion {
  std::uint64_t base_start = 1;  // 1-based
  std::vector<std::string> base_lines;
  std::vector<std::string> left_lines;
  std::vector<std::string> right_lines;
  // Where the region's lines start in the left and right texts (1-based),
  // so a person finds them in their own files.
  std::uint64_t left_start = 0;
  std::uint64_t right_start = 0;

  bool operator==(const ConflictRegion&) const = default;
};

struct FileConflict {
  std::string path;
  std::optional<std::string> base_content;
  std::string left_content;
  std::string right_content;
  std::vector<ConflictRegion> regions;
  // Why a merge without conflict regions was refused; nothing otherwise.
  std::optional<std::string> reason;
};

struct ConvergenceReport {
  std::string left_spec;
  std::string right_spec;
  std::optional<std::string> base_seal_id;
  std::string left_seal_id;
  std::string right_seal_id;
  std::vector<MergedFile> auto_merged;
  std::vector<FileConflict> conflicts;
  std::vector<std::string> left_only;
  std::vector<std::string> right_only;
  bool is_clean = true;
};

struct ResolutionRecord {
  std::string path;
  std::string strategy;
  std::optional<std::string> chosen_spec = std::nullopt;
  std::optional<std::string> lost_content_warning = std::nullopt;
};

struct MergeStepResult {
  std::string left_spec;
  std::string right_spec;
  std::uint64_t auto_merged = 0;
  std::uint64_t conflicts = 0;
  std::uint64_t left_only = 0;
  std::uint64_t right_only = 0;
  std::vector<std::string> conflict_files;
  std::vector<ResolutionRecord> resolutions;
  bool clean = true;
  bool degraded = false;
  std::optional<std::string> error;
};

// A conflict left for a person; the element of the pending-escalation file.
// Where one conflict region of an escalated file stands in each side's
// file (1-based first line and line count).
struct EscalationRegion {
  std::uint64_t left_start = 0;
  std::uint64_t left_lines = 0;
  std::uint64_t right_start = 0;
  std::uint64_t right_lines = 0;

  bool operator==(const EscalationRegion&) const = default;
};

struct PipelineEscalation {
  std::string file_path;
  std::string reason;
  std::string conflict_class;
  std::string left_spec;
  std::string right_spec;
  std::string recommended_action;
  std::optional<std::string> left_content = std::nullopt;
  std::optional<std::string> right_content = std::nullopt;
  std::optional<std::string> suggested_content = std::nullopt;
  std::optional<double> suggestion_confidence = std::nullopt;
  // The sealed versions the conflict is between, by object id: what a
  // settlement is keyed by, and the bytes a non-text side is written back
  // from. The empty text is a version without the file; absent when not
  // known (a record of an older run).
  std::optional<std::string> base_object = std::nullopt;
  std::optional<std::string> left_object = std::nullopt;
  std::optional<std::string> right_object = std::nullopt;
  // Whose work each side is, for a person choosing between them.
  std::optional<std::string> left_work = std::nullopt;
  std::optional<std::string> right_work = std::nullopt;
  std::vector<EscalationRegion> regions = {};

  // Keys in any order, unknown keys skipped, nulls read as absent.
  static Result<PipelineEscalation> from_json(const json::Node& node);

  bool operator==(const PipelineEscalation&) const = default;
};

// Where each region stands in the two sides' files.
std::vector<EscalationRegion> escalation_regions(const std::vector<ConflictRegion>& regions);

// Reads the pending-escalation file's text: one JSON array of escalations.
Result<std::vector<PipelineEscalation>> parse_pending_escalations(std::string_view text);

struct FileAlternative {
  std::string spec;
  std::uint64_t lines = 0;
  std::string reason;
};

struct FileDecision {
  std::string path;
  std::string decision;
  std::uint64_t chosen_lines = 0;
  std::optional<std::string> chosen_spec = std::nullopt;
  std::vector<FileAlternative> alternatives = {};
  std::optional<double> confidence = std::nullopt;
};

struct FileMetricValue {
  std::string path;
  std::uint64_t value = 0;
};

struct ConsistencyCheck {
  std::string metric;
  std::vector<FileMetricValue> values;
  bool consistent = true;
  std::optional<std::string> warning;
};

struct ConvergenceQualityReport {
  std::vector<FileDecision> file_decisions;
  std::vector<ConsistencyCheck> consistency_checks;
  std::uint32_t quality_score = 0;
  double min_confidence = 0.0;
  double avg_confidence = 0.0;
  std::string summary;
};

enum class TraceabilityVerdict : std::uint8_t { Pass, Fail };

std::string_view json_text(TraceabilityVerdict verdict);
std::string_view display_name(TraceabilityVerdict verdict);
std::optional<TraceabilityVerdict> traceability_verdict_from_text(std::string_view text);

struct NovelUnit {
  std::string name;
  std::string unit_kind;
  std::pair<std::uint64_t, std::uint64_t> span{0, 0};

  bool operator==(const NovelUnit&) const = default;
};

struct UntracedLine {
  std::uint64_t line_number = 0;  // 1-based over all merged lines
  std::string content;
  double best_similarity = 0.0;
  std::optional<std::string> best_match_source;  // "base", "left" or "right"
  std::optional<std::string> best_match_content;

  bool operator==(const UntracedLine&) const = default;
};

struct TraceabilityReport {
  std::string file_path;
  TraceabilityVerdict verdict = TraceabilityVerdict::Pass;
  std::vector<NovelUnit> novel_units;
  std::vector<UntracedLine> untraced_lines;
  std::uint64_t lines_checked = 0;
  std::uint64_t lines_passed = 0;
  std::uint64_t threshold = 0;
  std::string summary;
};

struct ConvergeAllReport;

struct ConvergenceSealRecord {
  std::string seal_id;
  Timestamp timestamp{};
  std::string base_spec;
  std::vector<std::string> participating_specs;
  std::vector<std::string> input_seal_hashes;
  std::string pipeline_version;
  std::map<std::string, std::string> pattern_versions;
  std::string configuration_hash;
  std::vector<TraceabilityReport> traceability_reports;
  bool traceability_passed = true;
  std::uint64_t files_auto_merged = 0;
  std::uint64_t files_auto_resolved = 0;
  std::uint64_t files_escalated = 0;
  bool degraded = false;
  std::vector<std::string> files_changed;
  std::optional<std::uint32_t> quality_score;

  static ConvergenceSealRecord from_report(std::string seal_id, const ConvergeAllReport& report,
                                           std::vector<TraceabilityReport> traceability_reports,
                                           std::vector<std::string> input_seal_hashes,
                                           std::string pipeline_version,
                                           std::map<std::string, std::string> pattern_versions,
                                           std::string configuration_hash);
};

struct ConvergeAllReport {
  std::string base_spec;
  std::vector<std::string> merge_order;
  std::vector<MergeStepResult> merges;
  std::string strategy;
  std::uint64_t total_auto_merged = 0;
  std::uint64_t total_conflicts = 0;
  std::uint64_t total_resolutions = 0;
  bool is_clean = true;
  bool degraded = false;
  bool applied = false;
  std::vector<std::string> warnings;
  std::vector<PipelineEscalation> escalations;
  std::optional<ConvergenceQualityReport> quality_report;
  std::vector<std::string> files_changed;
  std::optional<ConvergenceSealRecord> convergence_record;
  // The paths whose files in the work tree the apply changed (or, when
  // nothing was applied, would change): what git then sees. Not part of
  // the JSON form.
  std::vector<std::string> files_written = {};
};

// A float as the records write it: null when not finite; a whole value keeps
// its fractional part when dumped (nlohmann prints 1.0 as "1.0").
json::Json float_json(double value);

json::Json to_json(const MergedFile& record);
json::Json to_json(const ConflictRegion& record);
json::Json to_json(const FileConflict& record);
json::Json to_json(const ConvergenceReport& record);
json::Json to_json(const ResolutionRecord& record);
json::Json to_json(const MergeStepResult& record);
json::Json to_json(const PipelineEscalation& record);
json::Json to_json(const FileAlternative& record);
json::Json to_json(const FileDecision& record);
json::Json to_json(const FileMetricValue& record);
json::Json to_json(const ConsistencyCheck& record);
json::Json to_json(const ConvergenceQualityReport& record);
json::Json to_json(const NovelUnit& record);
json::Json to_json(const UntracedLine& record);
json::Json to_json(const TraceabilityReport& record);
json::Json to_json(const ConvergenceSealRecord& record);
json::Json to_json(const ConvergeAllReport& record);

// The pending-escalation file's text: the indented array.
std::string pending_escalations_text(const std::vector<PipelineEscalation>& escalations);

}  // namespace zorv
