/*
 * Turns the records of a convergence into JSON, reads escalations back from their stored text and
 * condenses a finished run into a seal record. Larger records nest smaller ones through the
 * to_json overloads, and floating-point fields go through float_json. Absence takes two forms:
 * some keys stay and hold null, others are left out, and the choice is made field by field.
 * Escalations make a round trip: escalation_regions shrinks conflict regions to positions and
 * counts, pending_escalations_text writes the array, and parse_pending_escalations hands each
 * element to PipelineEscalation::from_json. ConvergenceSealRecord::from_report needs a report
 * whose totals, merge order and changed files are already filled in, since it copies them as they
 * stand.
 */
#include "core/convergence/report.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"

namespace zorv {

namespace {

// One table serves both the writing of a verdict and the reading of its text, so the two
// directions cannot drift apart.
constexpr json::EnumTable<TraceabilityVerdict, 2> kVerdicts{{
    {TraceabilityVerdict::Pass, "Pass", "Pass"},
    {TraceabilityVerdict::Fail, "Fail", "Fail"},
}};

// For keys that stay in the record with null when there is no value; optional fields written under
// an "if" lose their key instead.
json::Json opt_string_or_null(const std::optional<std::string>& v) { return json::value_or_null(v); }

}  // namespace

std::string_view json_text(TraceabilityVerdict verdict) { return json::enum_entry(kVerdicts, verdict).json; }
std::string_view display_name(TraceabilityVerdict verdict) { return json::enum_entry(kVerdicts, verdict).display; }
std::optional<TraceabilityVerdict> traceability_verdict_from_text(std::string_view text) {
  return json::enum_from_text(kVerdicts, text);
}

json::Json float_json(double value) {
  // nlohmann writes a whole double with ".0" and non-finite values as null;
  // the explicit null keeps that independent of the library's choice.
  if (!std::isfinite(value)) return json::Json(nullptr);
  return json::Json(value);
}

json::Json to_json(const MergedFile& r) {
  json::Json j = json::Json::object();
  j["path"] = r.path;
  j["content"] = r.content;
  return j;
}

// left_start and right_start are not written here; they reach JSON through escalation_regions, as
// part of an escalation.
json::Json to_json(const ConflictRegion& r) {
  json::Json j = json::Json::object();
  j["base_start"] = r.base_start;
  j["base_lines"] = json::string_array(r.base_lines);
  j["left_lines"] = json::string_array(r.left_lines);
  j["right_lines"] = json::string_array(r.right_lines);
  return j;
}

json::Json to_json(const FileConflict& r) {
  json::Json j = json::Json::object();
  j["path"] = r.path;
  j["base_content"] = opt_string_or_null(r.base_content);
  j["left_content"] = r.left_content;
  j["right_content"] = r.right_content;
  j["regions"] = json::record_array(r.regions);
  // Unlike base_content above, which is written as null when absent, a missing reason leaves no
  // key at all.
  if (r.reason) j["reason"] = *r.reason;
  return j;
}

json::Json to_json(const ConvergenceReport& r) {
  json::Json j = json::Json::object();
  j["left_spec"] = r.left_spec;
  j["right_spec"] = r.right_spec;
  j["base_seal_id"] = opt_string_or_null(r.base_seal_id);
  j["left_seal_id"] = r.left_seal_id;
  j["right_seal_id"] = r.right_seal_id;
  j["auto_merged"] = json::record_array(r.auto_merged);
  j["conflicts"] = json::record_array(r.conflicts);
  j["left_only"] = json::string_array(r.left_only);
  j["right_only"] = json::string_array(r.right_only);
  j["is_clean"] = r.is_clean;
  return j;
}

json::Json to_json(const ResolutionRecord& r) {
  json::Json j = json::Json::object();
  j["path"] = r.path;
  j["strategy"] = r.strategy;
  if (r.chosen_spec) j["chosen_spec"] = *r.chosen_spec;
  if (r.lost_content_warning) j["lost_content_warning"] = *r.lost_content_warning;
  return j;
}

// auto_merged, conflicts, left_only and right_only are plain counts here, while ConvergenceReport
// writes arrays under the same keys.
json::Json to_json(const MergeStepResult& r) {
  json::Json j = json::Json::object();
  j["left_spec"] = r.left_spec;
  j["right_spec"] = r.right_spec;
  j["auto_merged"] = r.auto_merged;
  j["conflicts"] = r.conflicts;
  j["left_only"] = r.left_only;
  j["right_only"] = r.right_only;
  if (!r.conflict_files.empty()) j["conflict_files"] = json::string_array(r.conflict_files);
  if (!r.resolutions.empty()) j["resolutions"] = json::record_array(r.resolutions);
  j["clean"] = r.clean;
  j["degraded"] = r.degraded;
  if (r.error) j["error"] = *r.error;
  return j;
}

// The six fields written without a condition are the six from_json requires, so a key dropped or
// renamed here makes stored escalations unreadable. The other keys appear when there is something
// to write.
json::Json to_json(const PipelineEscalation& r) {
  json::Json j = json::Json::object();
  j["file_path"] = r.file_path;
  j["reason"] = r.reason;
  j["conflict_class"] = r.conflict_class;
  j["left_spec"] = r.left_spec;
  j["right_spec"] = r.right_spec;
  j["recommended_action"] = r.recommended_action;
  if (r.left_content) j["left_content"] = *r.left_content;
  if (r.right_content) j["right_content"] = *r.right_content;
  if (r.suggested_content) j["suggested_content"] = *r.suggested_content;
  // A confidence that is not finite becomes null, and from_json reads null as absent, so such a
  // value does not survive the round trip.
  if (r.suggestion_confidence) j["suggestion_confidence"] = float_json(*r.suggestion_confidence);
  // The test is for presence, not for text: an empty object id is written as "" and so stays
  // distinct from an id that is not known, which has no key.
  if (r.base_object) j["base_object"] = *r.base_object;
  if (r.left_object) j["left_object"] = *r.left_object;
  if (r.right_object) j["right_object"] = *r.right_object;
  if (r.left_work) j["left_work"] = *r.left_work;
  if (r.right_work) j["right_work"] = *r.right_work;
  // Without regions the key is left out, and from_json then leaves the list empty, so both ends
  // agree.
  if (!r.regions.empty()) {
    json::Json regions = json::Json::array();
    for (const EscalationRegion& region : r.regions) {
      json::Json one = json::Json::object();
      one["left_start"] = region.left_start;
      one["left_lines"] = region.left_lines;
      one["right_start"] = region.right_start;
      one["right_lines"] = region.right_lines;
      regions.push_back(std::move(one));
    }
    j["regions"] = std::move(regions);
  }
  return j;
}

json::Json to_json(const FileAlternative& r) {
  json::Json j = json::Json::object();
  j["spec"] = r.spec;
  j["lines"] = r.lines;
  j["reason"] = r.reason;
  return j;
}

json::Json to_json(const FileDecision& r) {
  json::Json j = json::Json::object();
  j["path"] = r.path;
  j["decision"] = r.decision;
  j["chosen_lines"] = r.chosen_lines;
  if (r.chosen_spec) j["chosen_spec"] = *r.chosen_spec;
  if (!r.alternatives.empty()) j["alternatives"] = json::record_array(r.alternatives);
  if (r.confidence) j["confidence"] = float_json(*r.confidence);
  return j;
}

json::Json to_json(const FileMetricValue& r) {
  json::Json j = json::Json::object();
  j["path"] = r.path;
  j["value"] = r.value;
  return j;
}

json::Json to_json(const ConsistencyCheck& r) {
  json::Json j = json::Json::object();
  j["metric"] = r.metric;
  j["values"] = json::record_array(r.values);
  j["consistent"] = r.consistent;
  if (r.warning) j["warning"] = *r.warning;
  return j;
}

json::Json to_json(const ConvergenceQualityReport& r) {
  json::Json j = json::Json::object();
  j["file_decisions"] = json::record_array(r.file_decisions);
  if (!r.consistency_checks.empty()) j["consistency_checks"] = json::record_array(r.consistency_checks);
  // The score is an integer and is written directly; the two confidences are doubles and need
  // float_json to turn a non-finite value into null.
  j["quality_score"] = r.quality_score;
  j["min_confidence"] = float_json(r.min_confidence);
  j["avg_confidence"] = float_json(r.avg_confidence);
  j["summary"] = r.summary;
  return j;
}

json::Json to_json(const NovelUnit& r) {
  json::Json j = json::Json::object();
  j["name"] = r.name;
  j["unit_kind"] = r.unit_kind;
  // The pair becomes an array of two numbers: a span of 3 and 9 is written as [3, 9].
  j["span"] = json::Json::array({r.span.first, r.span.second});
  return j;
}

json::Json to_json(const UntracedLine& r) {
  json::Json j = json::Json::object();
  j["line_number"] = r.line_number;
  j["content"] = r.content;
  j["best_similarity"] = float_json(r.best_similarity);
  // An untraced line may have no best match at all; source and content then stay as null keys,
  // next to a similarity that is still written.
  j["best_match_source"] = opt_string_or_null(r.best_match_source);
  j["best_match_content"] = opt_string_or_null(r.best_match_content);
  return j;
}

json::Json to_json(const TraceabilityReport& r) {
  json::Json j = json::Json::object();
  j["file_path"] = r.file_path;
  j["verdict"] = json_text(r.verdict);
  j["novel_units"] = json::record_array(r.novel_units);
  j["untraced_lines"] = json::record_array(r.untraced_lines);
  j["lines_checked"] = r.lines_checked;
  j["lines_passed"] = r.lines_passed;
  j["threshold"] = r.threshold;
  j["summary"] = r.summary;
  return j;
}

json::Json to_json(const ConvergenceSealRecord& r) {
  json::Json j = json::Json::object();
  j["seal_id"] = r.seal_id;
  j["timestamp"] = format_rfc3339(r.timestamp);
  j["base_spec"] = r.base_spec;
  j["participating_specs"] = json::string_array(r.participating_specs);
  j["input_seal_hashes"] = json::string_array(r.input_seal_hashes);
  j["pipeline_version"] = r.pipeline_version;
  // Built as an object of its own so that an empty map is written as {} and not as null. The
  // std::map hands over its keys in sorted order.
  json::Json versions = json::Json::object();
  for (const auto& [k, v] : r.pattern_versions) versions[k] = v;
  j["pattern_versions"] = std::move(versions);
  j["configuration_hash"] = r.configuration_hash;
  // When the list is empty its key disappears but traceability_passed below is still written, so a
  // reader cannot tell from that flag alone whether any file was checked.
  if (!r.traceability_reports.empty()) j["traceability_reports"] = json::record_array(r.traceability_reports);
  j["traceability_passed"] = r.traceability_passed;
  j["files_auto_merged"] = r.files_auto_merged;
  j["files_auto_resolved"] = r.files_auto_resolved;
  j["files_escalated"] = r.files_escalated;
  j["degraded"] = r.degraded;
  if (!r.files_changed.empty()) j["files_changed"] = json::string_array(r.files_changed);
  if (r.quality_score) j["quality_score"] = *r.quality_score;
  return j;
}

json::Json to_json(const ConvergeAllReport& r) {
  json::Json j = json::Json::object();
  j["base_spec"] = r.base_spec;
  j["merge_order"] = json::string_array(r.merge_order);
  j["merges"] = json::record_array(r.merges);
  j["strategy"] = r.strategy;
  j["total_auto_merged"] = r.total_auto_merged;
  j["total_conflicts"] = r.total_conflicts;
  j["total_resolutions"] = r.total_resolutions;
  j["is_clean"] = r.is_clean;
  j["degraded"] = r.degraded;
  j["applied"] = r.applied;
  if (!r.warnings.empty()) j["warnings"] = json::string_array(r.warnings);
  if (!r.escalations.empty()) j["escalations"] = json::record_array(r.escalations);
  // The two nested records are optional as a whole: without one, its key is missing.
  if (r.quality_report) j["quality_report"] = to_json(*r.quality_report);
  if (!r.files_changed.empty()) j["files_changed"] = json::string_array(r.files_changed);
  if (r.convergence_record) j["convergence_record"] = to_json(*r.convergence_record);
  return j;
}

std::vector<EscalationRegion> escalation_regions(const std::vector<ConflictRegion>& regions) {
  std::vector<EscalationRegion> out;
  out.reserve(regions.size());
  for (const ConflictRegion& r : regions) {
    out.push_back(EscalationRegion{.left_start = r.left_start,
                                   .left_lines = r.left_lines.size(),
                                   .right_start = r.right_start,
                                   .right_lines = r.right_lines.size()});
  }
  return out;
}

// The counterpart of parse_pending_escalations; an empty list still gives an array, which that
// function accepts.
std::string pending_escalations_text(const std::vector<PipelineEscalation>& escalations) {
  return json::dump_pretty(json::record_array(escalations));
}

// Looks each member's key up in kKeys and lets the index found decide how its value is read and
// where it is stored. The first error ends the reading, so a caller gets a complete escalation or
// none.
Result<PipelineEscalation> PipelineEscalation::from_json(const json::Node& node) {
  if (!node.is_object()) return fail(json::type_error(node, "struct PipelineEscalation"));
  // The positions carry meaning: the first six are the required texts in the order of the pointer
  // array below, and the constants and the optional slots name the rest by number. A key inserted
  // in the middle shifts all of these, so they must change together.
  constexpr std::array<std::string_view, 16> kKeys = {
      "file_path",         "reason",       "conflict_class", "left_spec",
      "right_spec",        "recommended_action", "left_content", "right_content",
      "suggested_content", "suggestion_confidence", "base_object", "left_object",
      "right_object",      "left_work",    "right_work",     "regions"};
  // kRequired is a count, and so also the first optional index; kConfidence and kRegions are
  // indexes into kKeys.
  constexpr std::size_t kRequired = 6;
  constexpr std::size_t kConfidence = 9;
  constexpr std::size_t kRegions = 15;
  std::array<bool, kKeys.size()> seen{};
  PipelineEscalation out;
  std::array<std::string*, 6> required = {&out.file_path, &out.reason, &out.conflict_class,
                                          &out.left_spec, &out.right_spec, &out.recommended_action};
  // The optional texts by key index; the confidence and the regions are
  // read apart.
  std::array<std::optional<std::string>*, kKeys.size()> optional{};
  // Slots 0 to 5, 9 and 15 stay null pointers. The branches in the loop take those indexes before
  // the last one dereferences a slot, so a new key that is not a text needs a branch of its own.
  optional[6] = &out.left_content;
  optional[7] = &out.right_content;
  optional[8] = &out.suggested_content;
  optional[10] = &out.base_object;
  optional[11] = &out.left_object;
  optional[12] = &out.right_object;
  optional[13] = &out.left_work;
  optional[14] = &out.right_work;
  // Members in document order: a repeated known key fails at its second
  // occurrence, other keys are skipped with their values.
  for (std::size_t m = 0; m < node.keys.size(); ++m) {
    std::size_t k = 0;
    while (k < kKeys.size() && kKeys[k] != node.keys[m]) ++k;
    // The search ran to the end without a match, so the key is unknown.
    if (k == kKeys.size()) continue;
    // Falls back to the position of the whole object when the node holds no position for this key.
    const json::Pos pos = m < node.key_positions.size() ? node.key_positions[m] : node.pos;
    if (seen[k]) return fail(json::error_at(pos, fmt::format("duplicate field `{}`", kKeys[k])));
    // Marked before the value is looked at, so a null counts as an occurrence too: "left_content"
    // given first as null and then as a text fails as a duplicate.
    seen[k] = true;
    const json::Node& value = node.values[m];
    // Required keys are handled before the null test, so a null there goes to as_string like any
    // other value and is not taken as absent.
    if (k < kRequired) {
      ZORV_TRY(*required[k], json::as_string(value));
    } else if (value.is_null()) {
      continue;
    } else if (k == kConfidence) {
      ZORV_TRY(auto number, json::as_f64(value));
      out.suggestion_confidence = number;
    } else if (k == kRegions) {
      if (!value.is_array()) return fail(json::type_error(value, "a sequence"));
      for (const json::Node& item : value.items) {
        // Unknown keys are skipped inside a region as well, in line with the escalation around it.
        ZORV_TRY(json::ObjectReader r,
                 json::ObjectReader::open(item, "EscalationRegion", {}, json::UnknownKeys::Skip));
        EscalationRegion region;
        ZORV_TRY(region.left_start, r.u64("left_start"));
        ZORV_TRY(region.left_lines, r.u64("left_lines"));
        ZORV_TRY(region.right_start, r.u64("right_start"));
        ZORV_TRY(region.right_lines, r.u64("right_lines"));
        out.regions.push_back(region);
      }
    } else {
      ZORV_TRY(auto text, json::as_string(value));
      *optional[k] = std::move(text);
    }
  }
  // Runs after all members are read because keys may come in any order. The first gap in kKeys
  // order is reported, at the object's own position: an object holding just "reason" fails with
  // missing field `file_path`.
  for (std::size_t k = 0; k < kRequired; ++k)
    if (!seen[k]) return fail(json::error_at(node.pos, fmt::format("missing field `{}`", kKeys[k])));
  return out;
}

// The text must be one array; an empty one gives an empty list. A single bad element fails the
// whole reading, so no partial list is returned.
Result<std::vector<PipelineEscalation>> parse_pending_escalations(std::string_view text) {
  ZORV_TRY(auto node, json::parse(text));
  if (!node.is_array()) return fail(json::type_error(node, "a sequence"));
  std::vector<PipelineEscalation> out;
  out.reserve(node.items.size());
  for (const auto& item : node.items) {
    ZORV_TRY(auto escalation, PipelineEscalation::from_json(item));
    out.push_back(std::move(escalation));
  }
  return out;
}

// The texts, lists and map taken by value are moved into the record, while the report is read and
// left unchanged.
ConvergenceSealRecord ConvergenceSealRecord::from_report(std::string seal_id, const ConvergeAllReport& report,
                                                         std::vector<TraceabilityReport> traceability_reports,
                                                         std::vector<std::string> input_seal_hashes,
                                                         std::string pipeline_version,
                                                         std::map<std::string, std::string> pattern_versions,
                                                         std::string configuration_hash) {
  ConvergenceSealRecord r;
  r.seal_id = std::move(seal_id);
  // The time is that of this call, not of the merges, so two records built from one report can
  // differ here.
  r.timestamp = now_utc();
  r.base_spec = report.base_spec;
  // The base spec comes first and the others follow in merge order: base "main" with the order
  // "a", "b" gives "main", "a", "b". Duplicates are not removed.
  r.participating_specs.push_back(report.base_spec);
  r.participating_specs.insert(r.participating_specs.end(), report.merge_order.begin(), report.merge_order.end());
  r.input_seal_hashes = std::move(input_seal_hashes);
  r.pipeline_version = std::move(pipeline_version);
  r.pattern_versions = std::move(pattern_versions);
  r.configuration_hash = std::move(configuration_hash);
  // Starts as passed and one failed report is enough to turn it, so a run without traceability
  // reports counts as passed.
  r.traceability_passed = true;
  for (const auto& t : traceability_reports)
    if (t.verdict == TraceabilityVerdict::Fail) r.traceability_passed = false;
  // Has to follow the loop above, which still reads the reports this line moves away.
  r.traceability_reports = std::move(traceability_reports);
  r.files_auto_merged = report.total_auto_merged;
  r.files_auto_resolved = report.total_resolutions;
  // Both totals are unsigned, so a plain subtraction would wrap to a huge number if resolutions
  // exceeded conflicts. Five conflicts with three resolutions give 2; two conflicts with three
  // give 0.
  r.files_escalated =
      report.total_conflicts > report.total_resolutions ? report.total_conflicts - report.total_resolutions : 0;
  r.degraded = report.degraded;
  r.files_changed = report.files_changed;
  // Without a quality report the score stays absent rather than 0, and to_json then omits its key.
  if (report.quality_report) r.quality_score = report.quality_report->quality_score;
  return r;
}

}  // namespace zorv
