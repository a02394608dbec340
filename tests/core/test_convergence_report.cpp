/*
 * Fixes the JSON form of the convergence records: the order of keys, which empty values are
 * written as null and which are left out, and how numbers are spelled. The tests fill a record,
 * turn it into JSON with to_json and compare either its key list, through report_keys, or its
 * exact compact text. Pending escalations are also read back, with checks on what the reader
 * accepts and on the messages it gives for bad input. The last test checks how a seal record is
 * derived from a finished report.
 */
#include "core/convergence/report.hpp"
#include "core/foundation/jsonio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorv {
namespace {

// Returns the keys in iteration order, so comparing the result with a list checks order as well as
// presence. The expected lists are not alphabetical, which means the JSON type must keep the order
// of insertion.
std::vector<std::string> report_keys(const json::Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Fills only the required fields. The optional ones stay unset, so a test can add them one at a
// time and see their effect on the output.
PipelineEscalation minimal_escalation() {
  PipelineEscalation e;
  e.file_path = "src/a.py";
  e.reason = "NoPatternMatch";
  e.conflict_class = "BothModified";
  e.left_spec = "s1";
  e.right_spec = "s2";
  e.recommended_action = "Review";
  return e;
}

TEST(EscalationJson, RequiredOnlyWritesSixKeysAndReadsBack) {
  const auto e = minimal_escalation();
  const auto j = to_json(e);
  EXPECT_EQ(report_keys(j), (std::vector<std::string>{"file_path", "reason", "conflict_class", "left_spec",
                                                  "right_spec", "recommended_action"}));
  auto back = parse_pending_escalations(pending_escalations_text({e}));
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->size(), 1u);
  // Compares whole records, so optional fields that were left out on writing must come back unset,
  // not as empty strings or zero.
  EXPECT_EQ((*back)[0], e);
}

TEST(EscalationJson, FullRecordKeyOrderAndFloatForms) {
  auto e = minimal_escalation();
  e.left_content = "l";
  e.right_content = "r";
  e.suggested_content = "s";
  // A whole number in a floating-point field keeps its decimal part: it is written as 1.0 and not
  // as 1.
  e.suggestion_confidence = 1.0;
  EXPECT_EQ(json::dump_compact(to_json(e)),
            R"({"file_path":"src/a.py","reason":"NoPatternMatch","conflict_class":"BothModified","left_spec":"s1",)"
            R"("right_spec":"s2","recommended_action":"Review","left_content":"l","right_content":"r",)"
            R"("suggested_content":"s","suggestion_confidence":1.0})");
  e.suggestion_confidence = 0.85;
  // The closing brace is part of the search, so the number must end right after 0.85, with no
  // further digits from its binary form.
  EXPECT_NE(json::dump_compact(to_json(e)).find("\"suggestion_confidence\":0.85}"), std::string::npos);
  // JSON has no NaN, so the key stays and its value becomes null. The reader takes null as absent,
  // hence such a value does not survive a round trip.
  e.suggestion_confidence = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(json::dump_compact(to_json(e)).find("\"suggestion_confidence\":null}"), std::string::npos);
}

TEST(EscalationJson, ReaderTolerance) {
  // nulls read as absent, unknown keys skipped, keys in any order
  const std::string text = R"([{"recommended_action":"x","reason":"r","file_path":"f","conflict_class":"c",
    "left_spec":"a","right_spec":"b","left_content":null,"suggestion_confidence":null,
    "future_key":{"nested":[1,2]}}])";
  auto got = parse_pending_escalations(text);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)[0].file_path, "f");
  EXPECT_FALSE((*got)[0].left_content);
  EXPECT_FALSE((*got)[0].suggestion_confidence);
}

TEST(EscalationJson, ReaderErrors) {
  struct Case {
    std::string text;
    // Text that the error must contain. An empty string is found in every message, so the row with
    // trailing text after the array asks only for an error that names a line.
    std::string message_part;
  };
  // The row with file_path 1 lacks all other fields too, yet the type error is expected: a bad
  // value is reported when it is met, before missing fields are looked for.
  const std::vector<Case> cases = {
      {R"([{"file_path":"f","reason":"r","conflict_class":"c","left_spec":"a","right_spec":"b"}])",
       "missing field `recommended_action`"},
      {R"([{"file_path":"f","reason":"r","reason":"q","conflict_class":"c","left_spec":"a","right_spec":"b",
        "recommended_action":"x"}])",
       "duplicate field `reason`"},
      {R"([5])", "invalid type: integer `5`, expected struct PipelineEscalation"},
      {R"([{"file_path":1}])", "invalid type: integer `1`"},
      {R"([{"file_path":"f","reason":"r","conflict_class":"c","left_spec":"a","right_spec":"b",
        "recommended_action":"x","suggestion_confidence":"high"}])",
       "invalid type: string"},
      {R"([] x)", ""},
  };
  for (const auto& c : cases) {
    auto got = parse_pending_escalations(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_NE(got.error().message().find(c.message_part), std::string::npos) << got.error().message();
    EXPECT_NE(got.error().message().find("line"), std::string::npos) << got.error().message();
  }
}

TEST(ReportJson, NullWhenAbsentKeysStay) {
  FileConflict fc;
  fc.path = "a";
  // Here an absent base is written as null and its key stays, unlike the optional fields of an
  // escalation, which are dropped. An empty regions list is written as [].
  EXPECT_EQ(json::dump_compact(to_json(fc)),
            R"({"path":"a","base_content":null,"left_content":"","right_content":"","regions":[]})");
  ConvergenceReport r;
  r.left_spec = "l";
  r.right_spec = "r";
  EXPECT_EQ(report_keys(to_json(r)), (std::vector<std::string>{"left_spec", "right_spec", "base_seal_id", "left_seal_id",
                                                           "right_seal_id", "auto_merged", "conflicts", "left_only",
                                                           "right_only", "is_clean"}));
  EXPECT_TRUE(to_json(r)["base_seal_id"].is_null());
}

TEST(ReportJson, OmittedWhenEmpty) {
  ConvergeAllReport all;
  EXPECT_EQ(report_keys(to_json(all)),
            (std::vector<std::string>{"base_spec", "merge_order", "merges", "strategy", "total_auto_merged",
                                      "total_conflicts", "total_resolutions", "is_clean", "degraded", "applied"}));
  // An empty merges list is written as an empty array, while other empty parts of this report,
  // such as warnings and escalations, are left out.
  EXPECT_TRUE(to_json(all)["merges"].is_array());

  MergeStepResult step;
  EXPECT_EQ(report_keys(to_json(step)), (std::vector<std::string>{"left_spec", "right_spec", "auto_merged", "conflicts",
                                                              "left_only", "right_only", "clean", "degraded"}));
  // The added keys do not simply go to the end: conflict_files and resolutions appear between
  // right_only and clean, and error comes last.
  step.conflict_files = {"x"};
  step.resolutions = {ResolutionRecord{"x", "took left", "s1", std::nullopt}};
  step.error = "boom";
  EXPECT_EQ(report_keys(to_json(step)),
            (std::vector<std::string>{"left_spec", "right_spec", "auto_merged", "conflicts", "left_only",
                                      "right_only", "conflict_files", "resolutions", "clean", "degraded", "error"}));
  // The fourth member of the record is unset, so only three keys are written.
  EXPECT_EQ(report_keys(to_json(step)["resolutions"][0]), (std::vector<std::string>{"path", "strategy", "chosen_spec"}));

  ConvergenceQualityReport q;
  q.min_confidence = 1.0;
  // Infinity has no JSON form either and becomes null like NaN, whereas quality_score is an
  // integer and is written as a plain 0.
  q.avg_confidence = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::dump_compact(to_json(q)),
            R"({"file_decisions":[],"quality_score":0,"min_confidence":1.0,"avg_confidence":null,"summary":""})");
}

TEST(ReportJson, TraceabilityForms) {
  TraceabilityReport t;
  t.file_path = "a.py";
  t.verdict = TraceabilityVerdict::Fail;
  t.novel_units = {NovelUnit{"cache_warm", "function", {3, 7}}};
  // The two unset match fields are written as null instead of being left out. The counters stay at
  // 0 although one untraced line is listed, since to_json writes the stored values and does not
  // count again. The span of a novel unit becomes a two-element array.
  t.untraced_lines = {UntracedLine{4, "  x", 0.0, std::nullopt, std::nullopt}};
  EXPECT_EQ(json::dump_compact(to_json(t)),
            R"({"file_path":"a.py","verdict":"Fail","novel_units":[{"name":"cache_warm","unit_kind":"function",)"
            R"("span":[3,7]}],"untraced_lines":[{"line_number":4,"content":"  x","best_similarity":0.0,)"
            R"("best_match_source":null,"best_match_content":null}],"lines_checked":0,"lines_passed":0,)"
            R"("threshold":0,"summary":""})");
}

TEST(ReportJson, PrettyAndCompactAgree) {
  ConvergeAllReport all;
  all.base_spec = "a";
  all.warnings = {"w"};
  all.escalations = {minimal_escalation()};
  all.quality_report = ConvergenceQualityReport{};
  const auto j = to_json(all);
  auto a = json::parse(json::dump_pretty(j));
  auto b = json::parse(json::dump_compact(j));
  ASSERT_TRUE(a && b);
  // Compares the parsed values, so only layout may differ between the two forms.
  EXPECT_EQ(json::to_json(*a), json::to_json(*b));
  // Looks for the line break and the two-space indent, which the compact form would not have.
  EXPECT_NE(json::dump_pretty(j).find("\n  \"base_spec\": \"a\""), std::string::npos);
}

TEST(SealRecord, FromReport) {
  ConvergeAllReport report;
  report.base_spec = "a";
  // The base spec is named again here. The participating specs are the base followed by the merge
  // order, and repeats are kept: a, b, c, a.
  report.merge_order = {"b", "c", "a"};
  report.total_auto_merged = 4;
  report.total_conflicts = 3;
  // More resolutions than conflicts: 3 - 5 would wrap around in unsigned arithmetic, so
  // files_escalated has to stop at 0. All 5 still count as auto-resolved.
  report.total_resolutions = 5;
  report.degraded = true;
  auto r = ConvergenceSealRecord::from_report("pending", report, {}, {"h1"}, "0.1.0", {{"superset", "1.0"}}, "cfg");
  EXPECT_EQ(r.participating_specs, (std::vector<std::string>{"a", "b", "c", "a"}));
  // With no traceability reports there is nothing that failed, so the record counts as passed.
  EXPECT_TRUE(r.traceability_passed);
  EXPECT_EQ(r.files_escalated, 0u);
  EXPECT_EQ(r.files_auto_resolved, 5u);
  EXPECT_TRUE(r.degraded);
  auto j = to_json(r);
  EXPECT_FALSE(j.contains("traceability_reports"));
  EXPECT_FALSE(j.contains("quality_score"));
  EXPECT_FALSE(j.contains("files_changed"));
  EXPECT_EQ(report_keys(j), (std::vector<std::string>{"seal_id", "timestamp", "base_spec", "participating_specs",
                                                  "input_seal_hashes", "pipeline_version", "pattern_versions",
                                                  "configuration_hash", "traceability_passed", "files_auto_merged",
                                                  "files_auto_resolved", "files_escalated", "degraded"}));

  // Now fewer resolutions than conflicts: 3 - 1 leaves 2 escalated files.
  report.total_resolutions = 1;
  report.quality_report = ConvergenceQualityReport{};
  report.quality_report->quality_score = 77;
  report.files_changed = {"x"};
  TraceabilityReport failed;
  failed.verdict = TraceabilityVerdict::Fail;
  // One failing report among the two is enough to make traceability_passed false.
  r = ConvergenceSealRecord::from_report("pending", report, {TraceabilityReport{}, failed}, {}, "0.1.0", {}, "cfg");
  EXPECT_FALSE(r.traceability_passed);
  EXPECT_EQ(r.files_escalated, 2u);
  EXPECT_EQ(r.quality_score, 77u);
  j = to_json(r);
  // The key appears only now that the report has a quality report; the first record left it out.
  EXPECT_EQ(j["quality_score"], 77);
  EXPECT_EQ(j["traceability_reports"].size(), 2u);
}

}  // namespace
}  // namespace zorv
