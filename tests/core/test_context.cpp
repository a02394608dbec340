/*
 * Fixes the JSON form of the context report and its rows, the scoring of integration risk, and the
 * steps that turn seals, specs and working state into rows. Records are filled by hand or derived
 * from a seal, passed through to_json and compared as compact text, so key names, key order and
 * omitted keys all count. Most inputs live in memory; dependency_rows alone gets a loader that
 * reads spec files from a temporary directory.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/records/context.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/lifecycle.hpp"
#include "core/repo/remotes.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using testing::TempDir;
using testing::write_text;

// The base second in these tests, 1735787045, is 2025-01-02T03:04:05 UTC. nanos is added on top,
// so 500'000'000 gives 05.500.
Timestamp at(std::int64_t secs, std::int64_t nanos = 0) {
  return from_unix_seconds(secs) + std::chrono::nanoseconds(nanos);
}

std::string compact(const json::Json& j) { return json::dump_compact(j); }

// This can check the written order because iteration follows insertion; an object sorted by key
// could not give zorv_version before task.
std::vector<std::string> keys_of(const json::Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The x in the raw string delimiter is needed because the text itself contains a closing
// parenthesis followed by a quote, as after state(, and that would end a plain raw string. The
// list is compared byte for byte, so a change to an operation's text in the report has to be
// repeated here.
constexpr const char* kOperationsJson =
    R"x(["state()","seal(summary, agent_id?, spec_id?, status?, allow_empty?)","log(limit?)","diff()",)x"
    R"x("diff_seals(from_id, to_id)","diff_seal(seal_id)","get_seal(seal_id)","restore(seal_id)",)x"
    R"x("context(spec?, seal_limit?, status?, agent?)","add_spec(id, title, description?)",)x"
    R"x("update_spec(id, status?, depends_on?, file_scope?)","list_specs()","converge(left_spec, right_spec)",)x"
    R"x("apply_convergence(report, resolutions?)","push(remote?)","pull(remote?)","remote_init(path)",)x"
    R"x("remote_add(name, path)","remote_status(remote?)","bridge_import(git_ref?)","bridge_export(branch?)",)x"
    R"x("bridge_status()","verify_chain(use_convergence_key?)","verify_seal(seal_id, use_convergence_key?)"])x";

// The id is 64 copies of fill, so one letter tells which seal a row came from even after the id is
// shortened. A seal starts with one added file, f_ plus the letter, and with no spec and no
// verification; tests that count files or look for those keys rely on this.
Seal make_seal(char fill, std::string agent, TaskStatus status, std::string workspace = "main") {
  Seal s;
  s.id = std::string(64, fill);
  s.timestamp = at(1735787045);
  s.agent = AgentIdentity{std::move(agent), AgentType::Agent};
  s.status = status;
  s.summary = std::string("seal ") + fill;
  s.workspace = std::move(workspace);
  s.changes.push_back(FileChange{std::string("f_") + fill, ChangeType::Added, std::nullopt, "h"});
  return s;
}

// ---------------------------------------------------------------------------
// ContextOutput writer

TEST(ContextOutputTest, MinimalReportHasSixKeys) {
  // A default report keeps only the keys that are written whatever their value: recent_seals and
  // file_scope appear as empty lists and tracked_files as 0, while other empty lists and unset
  // optional values leave no key.
  ContextOutput out;
  EXPECT_EQ(compact(to_json(out)),
            std::string(R"({"zorv_version":"0.1.0","working_state":{"clean":true,"tracked_count":0},)"
                        R"("recent_seals":[],"file_scope":[],"tracked_files":0,"available_operations":)") +
                kOperationsJson + "}");
}

TEST(ContextOutputTest, FullReportWritesAllKeysInOrder) {
  ContextOutput out;
  out.task = TaskContext{"s1", "Login", "inprogress"};
  out.workspace = "ws-a";
  Spec spec = Spec::with_slug("s1", "login", "Login", "desc");
  out.active_spec = spec;
  out.all_specs = std::vector<Spec>{spec};
  out.working_state.clean = false;
  out.working_state.new_files = {"n"};
  out.recent_seals.push_back(SealSummary::from_seal_with_paths(make_seal('a', "bot", TaskStatus::Complete), true));
  out.pending_changes = DiffSummary{1, 2, 0, {FileDiffSummary{"n", ChangeType::Added, 2, 0}}};
  out.seal_nudge = SealNudge{1, "seal it"};
  out.file_scope = {"src/*"};
  out.tracked_files = 4;
  out.dependency_status = std::vector<DepStatus>{DepStatus::not_found("gone")};
  out.spec_progress = SpecProgress{1, "in-progress", {"bot"}, at(1735787045)};
  out.agent_activity.push_back(AgentActivity{"bot", {"n"}, 1, "seal a", at(1735787045), {"s1"}});
  out.diverged_branches.push_back(DivergedBranchWarning{"s2", "tip", 2, {"x"}, "merge it"});
  out.convergence_recommended = true;
  out.file_scope_violations.push_back(FileScopeViolation{"sid", "bot", "s1", {"b"}, {"src/*"}});
  out.file_contention.push_back(FileContention{"n", {"bot", "x"}, 3});
  // This call scores 15. A risk of zero without factors would be left out, and its key would be
  // missing from the list below.
  out.integration_risk = IntegrationRisk::compute(1, 0, 0, 0);
  out.session_complete = true;
  out.session_summary = SessionSummary{"done", 5, 2, 1, 7, "commit"};
  out.recommended_action = RecommendedAction{"seal", "Seal now", "high"};
  out.chain_integrity = ChainIntegritySummary{false, 3, 1, 1, 1};
  out.stale_specs = {"old"};
  out.unclaimed_specs.push_back(UnclaimedSpec{"u", "Unclaimed"});
  out.dependencies.push_back(DependencyContext{"d", "Dep", "complete", "main"});

  json::Json j = to_json(out);
  // A key shows up only if its omission rule was overcome above: flags true, lists filled,
  // optional values set. A new field in the report has to be filled there and listed here at the
  // position where the writer puts it.
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{
                            "zorv_version", "task", "workspace", "active_spec", "all_specs", "working_state",
                            "recent_seals", "pending_changes", "seal_nudge", "file_scope", "tracked_files",
                            "dependency_status", "spec_progress", "agent_activity", "diverged_branches",
                            "convergence_recommended", "file_scope_violations", "file_contention",
                            "integration_risk", "session_complete", "session_summary", "recommended_action",
                            "chain_integrity", "stale_specs", "unclaimed_specs", "dependencies",
                            "available_operations"}));
  // Embedded specs keep their own record form.
  EXPECT_EQ(j["active_spec"], to_json(spec));
  EXPECT_EQ(j["all_specs"][0], to_json(spec));
  EXPECT_EQ(compact(j["task"]), R"({"id":"s1","title":"Login","status":"inprogress"})");
  EXPECT_EQ(j["convergence_recommended"], true);
  EXPECT_EQ(j["session_complete"], true);
}

// Optional lists and plain lists differ: all_specs is written when set, even if empty, whereas an
// empty plain list such as stale_specs leaves no key.
TEST(ContextOutputTest, OmissionRules) {
  ContextOutput out;
  // Present but empty optional lists are written as [].
  out.all_specs = std::vector<Spec>{};
  out.dependency_status = std::vector<DepStatus>{};
  // j is a snapshot taken before any risk is set, so the later checks on it still describe the
  // first state of the report.
  json::Json j = to_json(out);
  EXPECT_EQ(compact(j["all_specs"]), "[]");
  EXPECT_EQ(compact(j["dependency_status"]), "[]");

  // A zero risk is left out even though its level is "low"; a factor brings it back.
  EXPECT_FALSE(j.contains("integration_risk"));
  out.integration_risk = IntegrationRisk{"low", {"note"}, 0};
  EXPECT_EQ(compact(to_json(out)["integration_risk"]), R"({"level":"low","factors":["note"],"score":0})");
  out.integration_risk = IntegrationRisk{"low", {}, 1};
  EXPECT_TRUE(to_json(out).contains("integration_risk"));

  // Flags are never written as false.
  EXPECT_FALSE(j.contains("convergence_recommended"));
  EXPECT_FALSE(j.contains("session_complete"));
}

// One literal per row record, so a renamed, reordered or wrongly omitted key fails.
TEST(ContextOutputTest, RowRecordForms) {
  SealSummary seal_row;
  seal_row.id = "abcdefabcdef";
  seal_row.timestamp = at(1735787045, 500'000'000);
  seal_row.agent = "bot";
  seal_row.summary = "did it";
  seal_row.files_changed = 2;
  seal_row.spec_id = "s1";
  seal_row.status = TaskStatus::Blocked;
  seal_row.verification = VerificationSummary{3, 0, true};
  seal_row.changed_paths = {"a", "b"};
  SealSummary bare_seal_row = seal_row;
  bare_seal_row.spec_id.reset();
  bare_seal_row.verification.reset();
  bare_seal_row.changed_paths.clear();

  struct Case {
    json::Json value;
    const char* expected;
  };
  // Some records appear twice, once full and once sparse, to show which keys may go. A
  // VerificationSummary with linted false writes no linted key, while DiffSummary keeps its zero
  // counts and an empty files list. The 1'000 nanoseconds in AgentActivity need six fraction
  // digits, so the time ends in 05.000001.
  const Case cases[] = {
      {to_json(seal_row),
       R"({"id":"abcdefabcdef","timestamp":"2025-01-02T03:04:05.500+00:00","agent":"bot","summary":"did it",)"
       R"("files_changed":2,"spec_id":"s1","status":"blocked","verification":{"tests_passed":3,"tests_failed":0,"linted":true},)"
       R"("changed_paths":["a","b"]})"},
      {to_json(bare_seal_row),
       R"({"id":"abcdefabcdef","timestamp":"2025-01-02T03:04:05.500+00:00","agent":"bot","summary":"did it",)"
       R"("files_changed":2,"status":"blocked"})"},
      {to_json(VerificationSummary{std::nullopt, std::nullopt, true}), R"({"linted":true})"},
      {to_json(VerificationSummary{std::nullopt, 2, false}), R"({"tests_failed":2})"},
      {to_json(SealNudge{3, "m"}), R"({"unsealed_file_count":3,"message":"m"})"},
      {to_json(DiffSummary{1, 4, 5, {FileDiffSummary{"p", ChangeType::Deleted, 0, 5}}}),
       R"({"files_changed":1,"total_additions":4,"total_deletions":5,"files":[{"path":"p","change_type":"deleted","additions":0,"deletions":5}]})"},
      {to_json(DiffSummary{}), R"({"files_changed":0,"total_additions":0,"total_deletions":0,"files":[]})"},
      {to_json(DepStatus{"d", "pending", false}), R"({"spec_id":"d","status":"pending","resolved":false})"},
      {to_json(DependencyContext{"i", "t", "complete", "ws"}), R"({"id":"i","title":"t","status":"complete","workspace":"ws"})"},
      {to_json(SpecProgress{2, "complete", {"a", "b"}, at(1735787045)}),
       R"({"total_seals":2,"current_status":"complete","agents_involved":["a","b"],"latest_seal_at":"2025-01-02T03:04:05+00:00"})"},
      {to_json(SpecProgress{0, "pending", {}, std::nullopt}), R"({"total_seals":0,"current_status":"pending","agents_involved":[]})"},
      {to_json(AgentActivity{"a", {"f"}, 1, "sum", at(1735787045, 1'000), {"s"}}),
       R"({"agent_id":"a","files_owned":["f"],"seal_count":1,"latest_summary":"sum","latest_at":"2025-01-02T03:04:05.000001+00:00","specs_touched":["s"]})"},
      {to_json(AgentActivity{"a", {}, 0, std::nullopt, std::nullopt, {}}), R"({"agent_id":"a","files_owned":[],"seal_count":0})"},
      {to_json(DivergedBranchWarning{"s", "t", 2, {"a"}, "r"}),
       R"({"spec_id":"s","tip_seal":"t","seal_count":2,"agents":["a"],"recommendation":"r"})"},
      {to_json(FileScopeViolation{"x", "a", "s", {"o"}, {"d"}}),
       R"({"seal_id":"x","agent_id":"a","spec_id":"s","out_of_scope_files":["o"],"declared_scope":["d"]})"},
      {to_json(FileContention{"p", {"a", "b"}, 4}), R"({"path":"p","agents":["a","b"],"total_seals":4})"},
      {to_json(SessionSummary{"h", 1, 2, 3, 4, "m"}),
       R"({"headline":"h","total_seals":1,"agent_count":2,"specs_completed":3,"files_changed":4,"message":"m"})"},
      {to_json(RecommendedAction{"act", "msg", "low"}), R"({"action":"act","message":"msg","priority":"low"})"},
      {to_json(ChainIntegritySummary{false, 3, 1, 1, 1}),
       R"({"valid":false,"total_seals":3,"verified":1,"unsecured":1,"failures":1})"},
      {to_json(WorkingStateSummary{false, {"n"}, {"m"}, {"d"}, 7}),
       R"({"clean":false,"new_files":["n"],"modified_files":["m"],"deleted_files":["d"],"tracked_count":7})"},
      {to_json(WorkingStateSummary{true, {}, {}, {}, 7}), R"({"clean":true,"tracked_count":7})"},
      {to_json(UnclaimedSpec{"u", "t"}), R"({"id":"u","title":"t"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.value), c.expected);
}

// ---------------------------------------------------------------------------
// Integration risk

TEST(IntegrationRiskTest, ScoreLevelsAndFactors) {
  struct Case {
    std::size_t d, a, v, c;
    std::uint32_t score;
    const char* level;
    std::vector<std::string> factors;
  };
  // The inputs are diverged branches, agents on one file, scope violations and contested files,
  // and their points are added. Up to 3 branches give 15 each, more give a flat 40; 3 or 4 agents
  // give 15, from 5 on 30; up to 5 violations give 5 each, more give a flat 20; 6 or more
  // contested files give 10. A sum of 0 is low, 45 still medium, 50 high. For {2, 3, 1, 0} that is
  // 30 + 15 + 5 = 50, so high.
  const Case cases[] = {
      {0, 0, 0, 0, 0, "low", {}},
      {1, 0, 0, 0, 15, "medium", {"1 diverged branch(es)"}},
      {3, 0, 0, 0, 45, "medium", {"3 diverged branch(es)"}},
      {4, 0, 0, 0, 40, "medium", {"4 diverged branches (>3)"}},
      {0, 2, 0, 0, 0, "low", {}},
      {0, 3, 0, 0, 15, "medium", {"file touched by 3 agents (>=3)"}},
      {0, 4, 0, 0, 15, "medium", {"file touched by 4 agents (>=3)"}},
      {0, 5, 0, 0, 30, "medium", {"file touched by 5 agents (>=5)"}},
      {0, 0, 1, 0, 5, "medium", {"1 scope violation(s)"}},
      {0, 0, 5, 0, 25, "medium", {"5 scope violation(s)"}},
      {0, 0, 6, 0, 20, "medium", {"6 scope violations (>5)"}},
      {0, 0, 0, 5, 0, "low", {}},
      {0, 0, 0, 6, 10, "medium", {"6 contested files"}},
      {3, 0, 1, 0, 50, "high", {"3 diverged branch(es)", "1 scope violation(s)"}},
      {2, 3, 0, 6, 55, "high", {"2 diverged branch(es)", "file touched by 3 agents (>=3)", "6 contested files"}},
      {2, 3, 1, 0, 50, "high", {"2 diverged branch(es)", "file touched by 3 agents (>=3)", "1 scope violation(s)"}},
      {2, 2, 3, 0, 45, "medium", {"2 diverged branch(es)", "3 scope violation(s)"}},
      {3, 5, 5, 6, 100, "high",
       {"3 diverged branch(es)", "file touched by 5 agents (>=5)", "5 scope violation(s)", "6 contested files"}},
      {1000, 1000, 1000, 1000, 100, "high",
       {"1000 diverged branches (>3)", "file touched by 1000 agents (>=5)", "1000 scope violations (>5)",
        "1000 contested files"}},
  };
  for (const auto& c : cases) {
    IntegrationRisk r = IntegrationRisk::compute(c.d, c.a, c.v, c.c);
    SCOPED_TRACE(::testing::Message() << "compute(" << c.d << ", " << c.a << ", " << c.v << ", " << c.c << ")");
    // The score is capped at 100: the row {3, 5, 5, 6} adds up to 45 + 30 + 25 + 10 = 110. The row
    // of thousands reaches 100 exactly, as 40 + 30 + 20 + 10.
    EXPECT_EQ(r.score, c.score);
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.factors, c.factors);
  }
}

// ---------------------------------------------------------------------------
// Row derivations

TEST(SealSummaryTest, FromSeal) {
  Seal s = make_seal('b', "bot", TaskStatus::Complete);
  s.spec_id = "s1";
  s.changes.push_back(FileChange{"g", ChangeType::Modified, "o", "n"});

  // The row shortens the 64-letter id to its first 12 characters and lists the paths in the order
  // of the seal's changes, f_b before g.
  SealSummary row = SealSummary::from_seal_with_paths(s, true);
  EXPECT_EQ(compact(to_json(row)),
            R"({"id":"bbbbbbbbbbbb","timestamp":"2025-01-02T03:04:05+00:00","agent":"bot","summary":"seal b",)"
            R"("files_changed":2,"spec_id":"s1","status":"complete","changed_paths":["f_b","g"]})");

  // Without paths the count has to stay 2: files_changed comes from the seal's changes, not from
  // the list of paths in the row.
  SealSummary no_paths = SealSummary::from_seal_with_paths(s, false);
  EXPECT_TRUE(no_paths.changed_paths.empty());
  EXPECT_EQ(no_paths.files_changed, 2u);
  EXPECT_FALSE(to_json(no_paths).contains("changed_paths"));

  s.spec_id.reset();
  EXPECT_FALSE(to_json(SealSummary::from_seal_with_paths(s, false)).contains("spec_id"));
}

TEST(SealSummaryTest, TimeFractionDigits) {
  struct Case {
    std::int64_t nanos;
    const char* text;
  };
  // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing. 1'500'000
  // nanoseconds are 1.5 milliseconds, too fine for three digits, so six are written as .001500.
  const Case cases[] = {
      {0, "2025-01-02T03:04:05+00:00"},
      {500'000'000, "2025-01-02T03:04:05.500+00:00"},
      {1'500'000, "2025-01-02T03:04:05.001500+00:00"},
      {1, "2025-01-02T03:04:05.000000001+00:00"},
  };
  for (const auto& c : cases) {
    Seal s = make_seal('c', "bot", TaskStatus::InProgress);
    s.timestamp = at(1735787045, c.nanos);
    EXPECT_EQ(to_json(SealSummary::from_seal_with_paths(s, false))["timestamp"], c.text);
  }
}

TEST(SealSummaryTest, VerificationRow) {
  Seal s = make_seal('d', "bot", TaskStatus::InProgress);
  // A seal for which no check was reported gives no verification object at all, rather than an
  // empty one.
  EXPECT_FALSE(SealSummary::from_seal_with_paths(s, false).verification);

  s.verification.tests_passed = 0;  // a reported zero is a value
  auto row = SealSummary::from_seal_with_paths(s, false);
  ASSERT_TRUE(row.verification);
  EXPECT_EQ(compact(to_json(*row.verification)), R"({"tests_passed":0})");

  s.verification = Verification{std::nullopt, std::nullopt, true};
  EXPECT_EQ(compact(to_json(*SealSummary::from_seal_with_paths(s, false).verification)), R"({"linted":true})");
}

TEST(WorkingStateSummaryTest, FromState) {
  WorkingState state;
  state.tracked_count = 5;
  EXPECT_EQ(compact(to_json(WorkingStateSummary::from_state(state))), R"({"clean":true,"tracked_count":5})");

  // clean is derived: no changes gave true above, and these four give false. They are sorted into
  // lists by status and keep their order within a list, so New yields b and then d. tracked_count
  // is taken over as it is and not counted from the entries.
  state.changes = {
      {"a", FileStatus::Deleted, std::nullopt},
      {"b", FileStatus::New, "h1"},
      {"c", FileStatus::Modified, "h2"},
      {"d", FileStatus::New, "h3"},
  };
  EXPECT_EQ(compact(to_json(WorkingStateSummary::from_state(state))),
            R"({"clean":false,"new_files":["b","d"],"modified_files":["c"],"deleted_files":["a"],"tracked_count":5})");
}

TEST(DepStatusTest, FromSpecAndNotFound) {
  // resolved follows from the status, true for Complete and false for InProgress. A spec that was
  // not found gets the status text not-found and stays unresolved.
  EXPECT_EQ(compact(to_json(DepStatus::from_spec("x", SpecStatus::InProgress))),
            R"({"spec_id":"x","status":"in-progress","resolved":false})");
  EXPECT_EQ(compact(to_json(DepStatus::from_spec("x", SpecStatus::Complete))),
            R"({"spec_id":"x","status":"complete","resolved":true})");
  EXPECT_EQ(compact(to_json(DepStatus::not_found("y"))), R"({"spec_id":"y","status":"not-found","resolved":false})");
}

// ---------------------------------------------------------------------------
// List-building steps

TEST(RecentSealRowsTest, LimitAndPaths) {
  std::vector<Seal> log;
  for (char c : std::string("abcde")) log.push_back(make_seal(c, "bot", TaskStatus::InProgress));

  // A limit of 0 means no rows, not that there is no limit.
  EXPECT_TRUE(recent_seal_rows(log, {}, 0).empty());

  auto two = recent_seal_rows(log, {}, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].id, "aaaaaaaaaaaa");
  EXPECT_FALSE(two[0].changed_paths.empty());
  EXPECT_FALSE(two[1].changed_paths.empty());

  auto five = recent_seal_rows(log, {}, 5);
  ASSERT_EQ(five.size(), 5u);
  for (std::size_t k = 0; k < 5; ++k) {
    // Only the first three rows carry changed_paths: of the five, rows 0 to 2 have them and rows 3
    // and 4 do not.
    EXPECT_EQ(five[k].changed_paths.empty(), k >= 3) << k;
  }
  EXPECT_EQ(recent_seal_rows(log, {}, 50).size(), 5u);
}

TEST(RecentSealRowsTest, FilterNarrowsByExactText) {
  std::vector<Seal> log = {
      make_seal('a', "bot", TaskStatus::InProgress, "main"),
      make_seal('b', "bot", TaskStatus::Complete, "ws1"),
      make_seal('c', "human", TaskStatus::Complete, "ws1"),
      make_seal('d', "Bot", TaskStatus::Complete, "ws1"),
      make_seal('e', "bot", TaskStatus::Complete, "ws1"),
  };
  // make_seal repeats one letter through the id, so its first character names the seal and a list
  // of rows reads as a short string.
  auto ids = [](const std::vector<SealSummary>& rows) {
    std::string out;
    for (const auto& r : rows) out += r.id[0];
    return out;
  };
  EXPECT_EQ(ids(recent_seal_rows(log, {}, 10)), "abcde");
  // The filter holds agent, workspace and status, and an unset part lets every seal pass. bot
  // keeps a, b and e; d is left out because its agent is Bot, so upper and lower case matter.
  EXPECT_EQ(ids(recent_seal_rows(log, {std::string("bot"), std::nullopt, std::nullopt}, 10)), "abe");
  EXPECT_EQ(ids(recent_seal_rows(log, {std::nullopt, std::string("ws1"), std::nullopt}, 10)), "bcde");
  EXPECT_EQ(ids(recent_seal_rows(log, {std::nullopt, std::nullopt, TaskStatus::InProgress}, 10)), "a");
  EXPECT_EQ(ids(recent_seal_rows(log, {std::string("bot"), std::string("ws1"), TaskStatus::Complete}, 10)), "be");
  // Paths follow the position among the kept rows, not in the log.
  auto kept = recent_seal_rows(log, {std::nullopt, std::string("ws1"), std::nullopt}, 4);
  // Four rows show that the limit applies after the filter; cutting the log to four first would
  // have left only b, c and d. kept[2] is d, which sits at index 3 of the log and still gets its
  // paths.
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_FALSE(kept[2].changed_paths.empty());
  EXPECT_TRUE(kept[3].changed_paths.empty());
}

TEST(DependencyRowsTest, LoadedAndMissingSpecs) {
  TempDir dir;
  const auto zorv_dir = dir / ".zorv";
  Spec done = Spec::with_slug("done", "done", "Done work", "");
  done.status = SpecStatus::Complete;
  write_text(zorv_dir / "specs" / "done.json", json::dump_pretty(to_json(done)));
  Spec wip = Spec::with_slug("wip", "wip", "Ongoing", "");
  wip.status = SpecStatus::InProgress;
  write_text(zorv_dir / "specs" / "wip.json", json::dump_pretty(to_json(wip)));
  write_text(zorv_dir / "specs" / "broken.json", "{\"id\": \"broken\",");
  write_text(dir / "outside.json", json::dump_pretty(to_json(done)));

  Repository repo(dir.path(), zorv_dir);
  // The loader holds the repository by reference, so repo has to stay alive for as long as load is
  // used.
  const SpecLoader load = [&repo](std::string_view id) { return repo.load_spec(id); };
  const std::vector<std::string> ids = {"wip", "missing", "done", "broken", "../outside"};
  // One row comes back for each id, in the order given, and a failed load becomes a not-found row
  // instead of ending the list. A missing file and one with broken JSON look the same in the
  // result.
  std::vector<DepStatus> rows = dependency_rows(load, ids);
  json::Json list = json::Json::array();
  for (const auto& r : rows) list.push_back(to_json(r));
  EXPECT_EQ(compact(list),
            R"([{"spec_id":"wip","status":"in-progress","resolved":false},)"
            R"({"spec_id":"missing","status":"not-found","resolved":false},)"
            R"({"spec_id":"done","status":"complete","resolved":true},)"
            R"({"spec_id":"broken","status":"not-found","resolved":false},)"
            R"({"spec_id":"../outside","status":"not-found","resolved":false}])");

  EXPECT_TRUE(dependency_rows(load, std::vector<std::string>{}).empty());
}

}  // namespace
}  // namespace zorv
