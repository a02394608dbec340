/*
 * Checks the context report in two layers. The first tests hand small builders a list of seals
 * made in memory, newest first, and check ownership, contention, list shortening and the choice of
 * a recommended action. The later ones drive a temporary repository through a fixture: they write
 * files, seal them, sometimes edit specs or HEAD directly on disk, then ask for a report and
 * compare its fields or its JSON. Those steps depend on their order, because a seal takes in what
 * has changed since the one before and a report is measured against the seals and HEAD of that
 * moment.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/reports.hpp"
#include "core/repo/seal_history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/store/stat_cache.hpp"
#include "core/repo/lifecycle.hpp"
#include "core/repo/remotes.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::RepoTest;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// ---------------------------------------------------------------------------
// Builders over seals in memory

Seal mem_seal(std::string id, std::string agent, std::optional<std::string> spec,
              std::vector<std::pair<std::string, ChangeType>> changes, std::int64_t secs,
              std::string summary = "s") {
  Seal s;
  s.id = std::move(id);
  s.agent.id = std::move(agent);
  s.spec_id = std::move(spec);
  // Offsets count from 2023-11-14T22:13:20 UTC, so a seal made with 20 shows up in JSON as
  // 22:13:40. Callers pass falling offsets to keep a list newest first.
  s.timestamp = from_unix_seconds(1700000000 + secs);
  s.summary = std::move(summary);
  // Only path and change type are filled in; the two remaining fields stay empty, as the builders
  // under test are checked on paths, types, agents and times.
  for (auto& [path, type] : changes) s.changes.push_back(FileChange{path, type, {}, {}});
  return s;
}

constexpr auto kAdd = ChangeType::Added;
constexpr auto kMod = ChangeType::Modified;
constexpr auto kDel = ChangeType::Deleted;

// Ownership goes to the newest seal that adds or modifies a path. Here f was added by y at 20 but
// modified by x at 30, so x owns it. The deletion of g by x at 50 is passed over and the search
// goes on to y. Specs are listed in the order they are met from the newest seal, and s5, which has
// no spec, adds none.
TEST(AgentActivityTest, OwnershipSummariesAndOrder) {
  // Newest first.
  std::vector<Seal> seals = {
      mem_seal("s5", "x", std::nullopt, {{"g", kDel}}, 50, "x deletes g"),
      mem_seal("s4", "zorv-bridge", std::nullopt, {{"h", kAdd}}, 40),
      mem_seal("s3", "x", "spec2", {{"f", kMod}}, 30, "x modifies f"),
      mem_seal("s2", "y", "spec1", {{"f", kAdd}, {"g", kAdd}}, 20, "y adds"),
      mem_seal("s1", "x", "spec1", {{"k", kAdd}}, 10),
      mem_seal("s0", "zorv-bridge2", std::nullopt, {{"z", kAdd}}, 5),
  };
  auto rows = build_agent_activity(seals);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].agent_id, "x");
  EXPECT_EQ(rows[0].files_owned, (std::vector<std::string>{"f", "k"}));
  EXPECT_EQ(rows[0].seal_count, 3u);
  EXPECT_EQ(rows[0].latest_summary, "x deletes g");
  EXPECT_EQ(rows[0].specs_touched, (std::vector<std::string>{"spec2", "spec1"}));
  // A deletion never owns: g stays with y, who added it.
  EXPECT_EQ(rows[1].agent_id, "y");
  EXPECT_EQ(rows[1].files_owned, (std::vector<std::string>{"g"}));
  // Only the exact bridge id is left out.
  EXPECT_EQ(rows[2].agent_id, "zorv-bridge2");
  EXPECT_EQ(json::dump_compact(to_json(rows[1])),
            R"j({"agent_id":"y","files_owned":["g"],"seal_count":1,"latest_summary":"y adds",)j"
            R"j("latest_at":"2023-11-14T22:13:40+00:00","specs_touched":["spec1"]})j");

  // A filter limits ownership; an agent owning nothing keeps its row.
  auto narrowed = build_agent_activity(seals, [](std::string_view p) { return p == "k"; });
  // The filter lets only k through. Agent y loses g and so owns nothing, yet the row count stays
  // at three, because rows come from the seals and not from the owned files.
  ASSERT_EQ(narrowed.size(), 3u);
  EXPECT_EQ(narrowed[0].files_owned, (std::vector<std::string>{"k"}));
  EXPECT_TRUE(narrowed[1].files_owned.empty());
}

// A path is contended when at least two agents other than the bridge sealed it. For p that gives
// three seals by x and one by y, four in all, with the bridge's fifth left out. The path named
// solo has just x once the bridge is ignored, so it gets no row.
TEST(FileContentionTest, CountsAgentsAndKeepsTenBusiest) {
  std::vector<Seal> seals = {
      mem_seal("1", "x", std::nullopt, {{"p", kMod}}, 4),
      mem_seal("2", "x", std::nullopt, {{"p", kMod}, {"solo", kMod}}, 3),
      mem_seal("3", "x", std::nullopt, {{"p", kDel}}, 2),
      mem_seal("4", "y", std::nullopt, {{"p", kAdd}}, 1),
      mem_seal("5", "zorv-bridge", std::nullopt, {{"p", kAdd}, {"solo", kAdd}}, 0),
  };
  auto rows = build_file_contention(seals);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, "p");
  EXPECT_EQ(rows[0].agents, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(rows[0].total_seals, 4u);

  // Twelve contended paths: the three-agent one first, then by path.
  std::vector<Seal> many;
  // Paths are made in falling order, f11 down to f00, so that a result sorted by path cannot come
  // from the order of insertion. Each one gets two agents, a and b.
  for (int i = 0; i < 12; ++i) {
    const std::string path = fmt::format("f{:02}", 11 - i);
    many.push_back(mem_seal("a", "a", std::nullopt, {{path, kMod}}, i));
    many.push_back(mem_seal("b", "b", std::nullopt, {{path, kMod}}, i));
  }
  // The third agent lifts f11 to the top although its name sorts last. The other nine places go to
  // f00 up to f08, and f09 and f10 drop off the end.
  many.push_back(mem_seal("c", "c", std::nullopt, {{"f11", kMod}}, 99));
  rows = build_file_contention(many);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0].path, "f11");
  EXPECT_EQ(rows[1].path, "f00");
  EXPECT_EQ(rows[9].path, "f08");
}

// The limit covers the joined items but not the "+N more" ending. "alpha, beta" is 11 characters
// long, so limits of 11 and 12 both keep two items, while 10 keeps one. The first item is kept
// whole even when it is longer than the limit, and an empty list gives an empty string.
TEST(TruncateListTest, Cases) {
  const std::vector<std::string> abc = {"alpha", "beta", "gamma"};
  EXPECT_EQ(truncate_list(abc, 12), "alpha, beta, +1 more");
  EXPECT_EQ(truncate_list(abc, 100), "alpha, beta, gamma");
  EXPECT_EQ(truncate_list(abc, 11), "alpha, beta, +1 more");
  EXPECT_EQ(truncate_list(abc, 10), "alpha, +2 more");
  EXPECT_EQ(truncate_list({"a-very-long-first-item"}, 3), "a-very-long-first-item");
  EXPECT_EQ(truncate_list({}, 10), "");
}

// The calls switch off one rule after another to show their order: unfinished dependency, diverged
// branches, high risk, unsealed files, all specs complete. In the first call every rule could
// fire, so its answer proves that dependencies come first.
TEST(RecommendedActionTest, FirstMatchingRuleWins) {
  const IntegrationRisk low;
  IntegrationRisk high = IntegrationRisk::compute(4, 0, 0, 1);
  // The level is set by hand so that the risk rule applies whatever level these counts would give.
  // The score stays as computed, and the expected message further down reads it from here.
  high.level = "high";
  // Of the three, only the complete one counts as resolved. A missing spec and a blocked one both
  // hold the work up, so the message names b and c in the order given and leaves out a.
  const std::vector<DepStatus> deps = {DepStatus::not_found("b"),
                                       DepStatus::from_spec("a", SpecStatus::Complete),
                                       DepStatus::from_spec("c", SpecStatus::Blocked)};
  const SealNudge nudge{2, "n"};

  auto a = compute_recommended_action(deps, true, 3, high, nudge, true);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->action, "wait_for_dependency");
  EXPECT_EQ(a->priority, "high");
  EXPECT_EQ(a->message,
            "Blocked by incomplete dependencies: b, c — coordinate with the owning agent or wait "
            "for completion");
  // A single name switches the wording to "dependency". The other inputs are all quiet here, so
  // this also shows that the rule needs nothing else to fire.
  a = compute_recommended_action(std::vector<DepStatus>{DepStatus::not_found("b")}, false, 0, low,
                                 std::nullopt, false);
  EXPECT_EQ(a->message,
            "Blocked by incomplete dependency: b — coordinate with the owning agent or wait for "
            "completion");

  a = compute_recommended_action(std::nullopt, true, 3, high, nudge, true);
  EXPECT_EQ(a->action, "converge");
  EXPECT_EQ(a->message,
            "3 diverged branch(es) detected — run `zorv converge-all` to merge before continuing");

  // An empty dependency list behaves like no list at all. The nudge and the all-complete flag are
  // still set, so risk is shown to win over both of them.
  a = compute_recommended_action(std::vector<DepStatus>{}, false, 0, high, nudge, true);
  EXPECT_EQ(a->action, "review_risk");
  EXPECT_EQ(a->priority, "medium");
  EXPECT_EQ(a->message,
            fmt::format("Integration risk is high (score {}) — review file_contention and "
                        "diverged_branches before starting new work",
                        high.score));

  IntegrationRisk capital = high;
  // The level is compared exactly, case included. "High" is not "high", so the risk rule is
  // skipped and the nudge for two files decides instead.
  capital.level = "High";
  a = compute_recommended_action(std::nullopt, false, 0, capital, nudge, true);
  EXPECT_EQ(a->action, "seal");
  EXPECT_EQ(a->message, "2 file(s) changed since last seal — checkpoint your work with seal()");

  a = compute_recommended_action(std::nullopt, false, 0, low, std::nullopt, true);
  EXPECT_EQ(a->action, "finish");
  EXPECT_EQ(a->priority, "low");
  EXPECT_EQ(a->message, "All specs complete — run `zorv summary` or `zorv finish` to wrap up");

  // With no rule matching, the result is empty rather than some default action, so callers have to
  // test it before reading it.
  EXPECT_FALSE(compute_recommended_action(std::nullopt, false, 0, low, std::nullopt, false));
}

// ---------------------------------------------------------------------------
// Reports on a repository

// Seal ids, hashes and times differ from run to run; the rest of a report
// must not.
std::string normalise(std::string text) {
  text = std::regex_replace(text, std::regex("[0-9a-f]{64}"), "H");
  // The quotes are part of the pattern, so that only a whole JSON string of twelve hex digits is
  // replaced and not a run of hex digits inside a longer text.
  text = std::regex_replace(text, std::regex("\"[0-9a-f]{12}\""), "\"ID\"");
  // Accepts fractions of a second and both ways of writing UTC, so 2023-11-14T22:13:40+00:00 turns
  // into T just as a form ending in Z does.
  text = std::regex_replace(text, std::regex("\\d{4}-\\d\\d-\\d\\dT[0-9:.]+(Z|\\+00:00)"), "T");
  return text;
}

// Thin helpers over the library calls that a test makes again and again, working on the inherited
// repo_ and dir_. Several share their name with the library function and hide it inside the class,
// hence the explicit zorv:: on the calls.
class RepoContextTest : public RepoTest {
 protected:
  Seal seal(const std::string& agent, const std::string& summary,
            std::optional<std::string> spec = std::nullopt,
            TaskStatus status = TaskStatus::InProgress) {
    // Empty seals are not allowed here, so a test writes a file before each call. A seal takes in
    // everything changed in the project, not just the file written last, which decides the
    // expected paths in several tests.
    auto s = zorv::seal(repo_, {.agent = AgentIdentity{.id = agent},
                                .summary = summary,
                                .spec_id = spec,
                                .status = status,
                                .allow_empty = false});
    EXPECT_TRUE(s) << s.error().message();
    return s->seal;
  }
  void add_spec(const std::string& id, std::vector<std::string> scope = {},
                std::vector<std::string> deps = {}) {
    // Slug and title are derived from the id, so the expected JSON can be predicted: "docs" gives
    // the slug "docs" and the title "Title docs".
    Spec spec = Spec::with_slug(id, id, "Title " + id, "");
    spec.file_scope = std::move(scope);
    spec.depends_on = std::move(deps);
    // A fatal assertion can only be used in a function that returns void, and it leaves just this
    // helper: the calling test carries on after a failure.
    ASSERT_TRUE(zorv::add_spec(repo_, spec));
  }
  // Reads the stored record anew each time. Sealing writes to specs too, for instance who claimed
  // them and which seals they have, so editing an older copy and saving it would lose that.
  Spec spec(const std::string& id) { return *repo_.load_spec(id); }
  void save(const Spec& s) { ASSERT_TRUE(save_spec(repo_.state_dir(), s)); }
  void write(const std::string& rel, const std::string& content) {
    // Lets tests use nested paths such as src/c/d.txt right away. Directories that already exist
    // are no error.
    std::filesystem::create_directories((dir_.path() / rel).parent_path());
    write_text(dir_.path() / rel, content);
  }
  ContextOutput context(ContextScope scope = ContextScope::all(), std::size_t limit = 10,
                        const ContextFilter& filter = {}) {
    auto r = zorv::context(repo_, std::move(scope), limit, filter);
    EXPECT_TRUE(r) << r.error().message();
    // A failed report has already been recorded as a test failure, and the empty result lets the
    // test run on without touching a missing value. Tests that expect an error call zorv::context
    // directly.
    return r ? std::move(*r) : ContextOutput{};
  }
};

// Compares a whole report as one string, which fixes the order of keys as well as their values.
// Keys with nothing to say must be absent: docs has no "file_scope" because it declares none, and
// there is no entry for diverged branches.
TEST_F(RepoContextTest, GeneralReportKeysOrderAndOmissions) {
  add_spec("login", {"src/"});
  add_spec("docs");
  write("a.txt", "one\n");
  write("b.txt", "two\n");
  seal("alice", "add files", "login");
  write("a.txt", "one\nmore\n");
  seal("bob", "extend a", "docs");
  write("b.txt", "changed\n");
  write("c.txt", "new\n");

  // How the numbers arise: b.txt had one line replaced and c.txt is new with one line, giving two
  // additions and one deletion. Two files are tracked because c.txt was never sealed. Bob owns
  // a.txt as its latest editor. Alice's seal touched two files outside src/, which makes one
  // violation, while docs declares no scope and so cannot be violated. Specs come out by id,
  // although login was added first.
  const std::string expected =
      R"j({"zorv_version":"0.1.0","all_specs":[)j"
      R"j({"id":"docs","slug":"docs","title":"Title docs","description":"","status":"in-progress",)j"
      R"j("created_at":"T","updated_at":"T","sealed_by":["H"],"last_activity":"T",)j"
      R"j("claimed_by":"bob","genesis_tree":"H"},)j"
      R"j({"id":"login","slug":"login","title":"Title login","description":"",)j"
      R"j("status":"in-progress","file_scope":["src/"],"created_at":"T","updated_at":"T",)j"
      R"j("sealed_by":["H"],"last_activity":"T","claimed_by":"alice","genesis_tree":"H"}],)j"
      R"j("working_state":{"clean":false,"new_files":["c.txt"],"modified_files":["b.txt"],)j"
      R"j("tracked_count":2},)j"
      R"j("recent_seals":[{"id":"ID","timestamp":"T","agent":"bob","summary":"extend a",)j"
      R"j("files_changed":1,"spec_id":"docs","status":"in-progress","changed_paths":["a.txt"]},)j"
      R"j({"id":"ID","timestamp":"T","agent":"alice","summary":"add files","files_changed":2,)j"
      R"j("spec_id":"login","status":"in-progress","changed_paths":["a.txt","b.txt"]}],)j"
      R"j("pending_changes":{"files_changed":2,"total_additions":2,"total_deletions":1,"files":[)j"
      R"j({"path":"b.txt","change_type":"modified","additions":1,"deletions":1},)j"
      R"j({"path":"c.txt","change_type":"added","additions":1,"deletions":0}]},)j"
      R"j("seal_nudge":{"unsealed_file_count":2,"message":"2 file(s) changed since last seal — )j"
      R"j(consider checkpointing with seal()"},)j"
      R"j("file_scope":["a.txt","b.txt"],"tracked_files":2,)j"
      R"j("agent_activity":[{"agent_id":"bob","files_owned":["a.txt"],"seal_count":1,)j"
      R"j("latest_summary":"extend a","latest_at":"T","specs_touched":["docs"]},)j"
      R"j({"agent_id":"alice","files_owned":["b.txt"],"seal_count":1,"latest_summary":"add files",)j"
      R"j("latest_at":"T","specs_touched":["login"]}],)j"
      R"j("file_scope_violations":[{"seal_id":"ID","agent_id":"alice","spec_id":"login",)j"
      R"j("out_of_scope_files":["a.txt","b.txt"],"declared_scope":["src/"]}],)j"
      R"j("file_contention":[{"path":"a.txt","agents":["alice","bob"],"total_seals":2}],)j"
      R"j("integration_risk":{"level":"medium","factors":["1 scope violation(s)"],"score":5},)j"
      R"j("recommended_action":{"action":"seal","message":"2 file(s) changed since last seal — )j"
      R"j(checkpoint your work with seal()","priority":"medium"},)j"
      R"j("chain_integrity":{"valid":true,"total_seals":2,"verified":2,"unsecured":0,"failures":0},)j"
      R"j("available_operations":["state()","seal(summary, agent_id?, spec_id?, status?, )j"
      R"j(allow_empty?)","log(limit?)","diff()","diff_seals(from_id, to_id)","diff_seal(seal_id)",)j"
      R"j("get_seal(seal_id)","restore(seal_id)","context(spec?, seal_limit?, status?, agent?)",)j"
      R"j("add_spec(id, title, description?)","update_spec(id, status?, depends_on?, )j"
      R"j(file_scope?)","list_specs()","converge(left_spec, right_spec)",)j"
      R"j("apply_convergence(report, resolutions?)","push(remote?)","pull(remote?)",)j"
      R"j("remote_init(path)","remote_add(name, path)","remote_status(remote?)",)j"
      R"j("bridge_import(git_ref?)","bridge_export(branch?)","bridge_status()",)j"
      R"j("verify_chain(use_convergence_key?)","verify_seal(seal_id, use_convergence_key?)"]})j";
  EXPECT_EQ(normalise(json::dump_compact(to_json(context()))), expected);
}

// The file scope is the tracked paths the working state was compared with,
// whether the index file was read or the stat cache stood in for it.
TEST_F(RepoContextTest, FileScopeIsTheTrackedPathsWithOrWithoutTheCacheStandingIn) {
  for (const char* rel : {"a.txt", "src/b.txt", "src/c/d.txt"}) write(rel, rel);
  seal("alice", "three files");
  // Clean, so the first report's scan marks the cache and the second one's
  // takes its records for the index.
  const std::vector<std::string> tracked{"a.txt", "src/b.txt", "src/c/d.txt"};
  const auto cache = StatCache::file_in(repo_.workspace_dir());
  for (int round = 0; round < 3; ++round) {
    // The rounds cover three situations: no mark yet, a marked cache, and no cache file at all,
    // where the tracked paths have to come from the index again.
    if (round == 2) std::filesystem::remove(cache);
    // A file time equal to the time of the scan cannot show whether the file changed just
    // afterwards. Waiting a tick separates the two, so the cached records can be relied on.
    testing::wait_for_file_clock_tick();
    const ContextOutput out = context();
    EXPECT_EQ(out.file_scope, tracked) << "round " << round;
    EXPECT_EQ(out.tracked_files, 3u);
    EXPECT_TRUE(out.working_state.clean);
    if (round == 0) {
      EXPECT_TRUE(StatCache::load(cache).index_mark());
    }
  }
}

// Follows the slot that remembers which head the last report named. A report on a project without
// seals empties it, a normal one sets it to HEAD, and a malformed spec id leaves it alone.
TEST_F(RepoContextTest, EmptyProjectAndHeadSlot) {
  repo_.set_context_head("stale");
  ContextOutput out = context();
  // Matching the start of the text shows which keys survive in an empty project. "recent_seals"
  // and "file_scope" are written even as empty lists, while specs, activity, risk and chain
  // integrity are left out entirely.
  EXPECT_TRUE(json::dump_compact(to_json(out))
                  .starts_with(R"j({"zorv_version":"0.1.0","working_state":{"clean":true,)j"
                               R"j("tracked_count":0},"recent_seals":[],"file_scope":[],)j"
                               R"j("tracked_files":0,"available_operations":["state()",)j"));
  EXPECT_FALSE(repo_.last_context_head());

  write("a.txt", "x\n");
  const Seal first = seal("alice", "one");
  context();
  EXPECT_EQ(repo_.last_context_head(), first.id);

  // A spec id that could leave the heads directory: refused before the
  // slot is touched.
  repo_.set_context_head("kept");
  // The names "." and ".." contain no separator, so a check for slashes alone would let them
  // through; the backslash matters on Windows, where it separates directories.
  for (const char* bad : {"../x", "a/b", "..", ".", "a\\b"}) {
    auto r = zorv::context(repo_, ContextScope::for_spec(bad), 10, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::SpecNotFound)) << bad;
    EXPECT_EQ(repo_.last_context_head(), "kept");
  }
  // An unknown spec fails only after the slot took the workspace HEAD.
  auto r = zorv::context(repo_, ContextScope::for_spec("nope"), 10, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::SpecNotFound));
  EXPECT_EQ(repo_.last_context_head(), first.id);
}

// Beside the head it names, a report keeps the workspace HEAD and each
// spec's head, so a later seal of one spec is compared with that spec's head.
TEST_F(RepoContextTest, HeadSlotKeepsEachLineOfWork) {
  add_spec("A");
  add_spec("B");
  add_spec("C");
  write("a.txt", "a\n");
  const Seal a1 = seal("alice", "a1", "A");
  write("b.txt", "b\n");
  const Seal b1 = seal("bob", "b1", "B");

  // HEAD is b1, the later seal, yet A must still map to a1. Otherwise Bob's work would look like a
  // change on Alice's line.
  context();
  EXPECT_EQ(repo_.last_context_head(), b1.id);
  EXPECT_EQ(repo_.context_head_for("A"), a1.id);
  EXPECT_EQ(repo_.context_head_for("B"), b1.id);
  EXPECT_EQ(repo_.context_head_for("C"), b1.id);  // no head yet: it follows HEAD
  EXPECT_EQ(repo_.context_head_for(std::nullopt), b1.id);

  // A view of one spec moves the named head to that spec's head, a1, but the entry for the
  // workspace stays at b1, as does the one for B.
  context(ContextScope::for_spec("A"));
  EXPECT_EQ(repo_.last_context_head(), a1.id);
  EXPECT_EQ(repo_.context_head_for(std::nullopt), b1.id);
  EXPECT_EQ(repo_.context_head_for("B"), b1.id);

  repo_.clear_context_head();
  // Clearing must take the heads kept for each spec along with the named one, or A would still be
  // compared with a1.
  EXPECT_FALSE(repo_.context_head_for("A"));
}

TEST_F(RepoContextTest, RecentSealLimitFiltersAndViolationsLimit) {
  add_spec("s", {"only/"});
  // Even numbers are Alice's and odd ones Bob's; n0 and n3 are blocked. Each seal changes f.txt,
  // which lies outside only/, so there are six violations to be limited.
  for (int i = 0; i < 6; ++i) {
    write("f.txt", fmt::format("{}\n", i));
    seal(i % 2 ? "bob" : "alice", fmt::format("n{}", i), "s",
         i % 3 == 0 ? TaskStatus::Blocked : TaskStatus::InProgress);
  }
  // Five of the six seals are listed, newest first. Only the first three carry their changed
  // paths, which is why index 2 has some and index 3 has none. The same limit cuts the violations
  // from six to five.
  ContextOutput out = context(ContextScope::all(), 5);
  ASSERT_EQ(out.recent_seals.size(), 5u);
  EXPECT_FALSE(out.recent_seals[2].changed_paths.empty());
  EXPECT_TRUE(out.recent_seals[3].changed_paths.empty());
  EXPECT_EQ(out.file_scope_violations.size(), 5u);

  out = context(ContextScope::all(), 0);
  EXPECT_TRUE(out.recent_seals.empty());
  EXPECT_TRUE(out.file_scope_violations.empty());

  // Both conditions must hold at once. Blocked alone would match n0 and n3, and n0 is Alice's, so
  // one seal is left.
  ContextFilter f;
  f.status = TaskStatus::Blocked;
  f.agent = "bob";
  out = context(ContextScope::all(), 10, f);
  ASSERT_EQ(out.recent_seals.size(), 1u);  // n3
  EXPECT_EQ(out.recent_seals[0].summary, "n3");
}

TEST_F(RepoContextTest, SessionCompleteLeavesBridgeSealsOut) {
  add_spec("a");
  add_spec("b");
  write("x1", "1");
  write("x2", "2");
  // This import takes in x1 and x2. x3 is written only afterwards, so that it belongs to Alice's
  // first seal and counts as real work.
  seal("zorv-bridge", "import");
  write("x3", "3");
  seal("alice", "w1", "a");
  write("x1", "changed");
  seal("alice", "w3", "a");
  write("x4", "4");
  seal("bob", "w2", "b");
  // The seals carry the in-progress status, so completion is set directly in the store. Each spec
  // is loaded first, which keeps what sealing recorded in it.
  for (const char* id : {"a", "b"}) {
    Spec s = spec(id);
    s.status = SpecStatus::Complete;
    save(s);
  }
  ContextOutput out = context();
  EXPECT_TRUE(out.session_complete);
  ASSERT_TRUE(out.session_summary);
  EXPECT_EQ(out.session_summary->headline, "2 spec(s) complete — 3 seal(s) by 2 agent(s)");
  EXPECT_EQ(out.session_summary->files_changed, 3u);  // x3, x4, x1; x2 only by the bridge
  EXPECT_EQ(out.session_summary->specs_completed, 2u);
  ASSERT_TRUE(out.recommended_action);
  EXPECT_EQ(out.recommended_action->action, "finish");
  for (const auto& row : out.agent_activity) EXPECT_NE(row.agent_id, "zorv-bridge");
}

// A spec without a workspace shows up in every narrowed view, so W lists both A and B. C belongs
// to X and is hidden, but A depends on it, so it appears under dependencies with its workspace. B
// needs no entry there because it is already listed.
TEST_F(RepoContextTest, WorkspaceNarrowingTaskAndDependencies) {
  add_spec("A", {}, {"B", "C"});
  add_spec("B");
  add_spec("C");
  Spec a = spec("A");
  a.workspace = "W";
  a.status = SpecStatus::InProgress;
  save(a);
  Spec c = spec("C");
  c.workspace = "X";
  save(c);
  ContextFilter f;
  f.workspace = "W";
  ContextOutput out = context(ContextScope::all(), 10, f);
  ASSERT_TRUE(out.all_specs);
  ASSERT_EQ(out.all_specs->size(), 2u);
  EXPECT_EQ((*out.all_specs)[0].id, "A");
  EXPECT_EQ((*out.all_specs)[1].id, "B");
  ASSERT_EQ(out.dependencies.size(), 1u);
  EXPECT_EQ(json::dump_compact(to_json(out.dependencies[0])),
            R"j({"id":"C","title":"Title C","status":"pending","workspace":"X"})j");
  ASSERT_TRUE(out.task);
  // The task writes its status as "inprogress", without the hyphen that the list of specs uses.
  // Readers of the JSON see both forms, so changing either one affects them.
  EXPECT_EQ(json::dump_compact(to_json(*out.task)),
            R"j({"id":"A","title":"Title A","status":"inprogress"})j");
  EXPECT_EQ(out.workspace, "W");
  EXPECT_FALSE(out.session_complete);
}

// Two kinds of field meet in this view. Changed files, pending totals and owned files are cut down
// to src/, so docs/x.md vanishes from them. The tracked count of the working state still covers
// the project and stays at two, while tracked_files counts the one path within the scope.
TEST_F(RepoContextTest, SpecViewNarrowsToDeclaredScope) {
  add_spec("s", {"src/"});
  write("src/a.py", "a\n");
  write("docs/keep.md", "k\n");
  seal("alice", "base", "s");
  write("src/a.py", "a\nb\n");
  write("docs/x.md", "new\n");

  ContextOutput out = context(ContextScope::for_spec("s"));
  EXPECT_FALSE(out.working_state.clean);
  EXPECT_EQ(out.working_state.modified_files, (std::vector<std::string>{"src/a.py"}));
  EXPECT_TRUE(out.working_state.new_files.empty());
  EXPECT_EQ(out.working_state.tracked_count, 2u);
  ASSERT_TRUE(out.seal_nudge);
  EXPECT_EQ(out.seal_nudge->message,
            "1 spec-relevant file(s) changed since last seal — consider checkpointing");
  ASSERT_TRUE(out.pending_changes);
  ASSERT_EQ(out.pending_changes->files.size(), 1u);
  EXPECT_EQ(out.pending_changes->files_changed, 1u);
  EXPECT_EQ(out.pending_changes->total_additions, 1u);
  EXPECT_EQ(out.file_scope, (std::vector<std::string>{"src/"}));
  EXPECT_EQ(out.tracked_files, 1u);
  ASSERT_TRUE(out.active_spec);
  EXPECT_EQ(out.active_spec->id, "s");
  EXPECT_FALSE(out.all_specs);
  ASSERT_EQ(out.recent_seals.size(), 1u);
  // The paths of a listed seal are not narrowed: docs/keep.md stays in, although it lies outside
  // the declared scope.
  EXPECT_EQ(out.recent_seals[0].changed_paths.size(), 2u);
  ASSERT_TRUE(out.spec_progress);
  EXPECT_EQ(out.spec_progress->total_seals, 1u);
  EXPECT_EQ(out.spec_progress->agents_involved, (std::vector<std::string>{"alice"}));
  EXPECT_EQ(out.spec_progress->current_status, "in-progress");
  ASSERT_EQ(out.agent_activity.size(), 1u);
  EXPECT_EQ(out.agent_activity[0].files_owned, (std::vector<std::string>{"src/a.py"}));

  // An entry without "/" is a path, not a directory.
  Spec s = spec("s");
  // "src" now matches only a file of exactly that name, so src/a.py is no longer relevant. The
  // state turns clean and the nudge goes away, but the pending changes remain as an entry with
  // zero totals instead of being dropped.
  s.file_scope = {"src"};
  save(s);
  out = context(ContextScope::for_spec("s"));
  EXPECT_TRUE(out.working_state.clean);
  EXPECT_FALSE(out.seal_nudge);
  ASSERT_TRUE(out.pending_changes);
  EXPECT_TRUE(out.pending_changes->files.empty());
  EXPECT_EQ(out.pending_changes->files_changed, 0u);
  EXPECT_EQ(out.pending_changes->total_additions, 0u);
}

TEST_F(RepoContextTest, SpecViewRelevanceFromSealsOrIndexAndDependencies) {
  add_spec("abc");
  // No spec called zzz is ever added. It has to be reported as not found and unresolved, and that
  // alone is enough to make waiting the recommended action.
  add_spec("s", {}, {"abc", "zzz"});
  write("a.txt", "1\n");
  write("b.txt", "1\n");
  seal("alice", "base");
  Spec abc = spec("abc");
  abc.status = SpecStatus::Complete;
  save(abc);

  // No scope, no seals: every tracked path, general wording.
  write("b.txt", "2\n");
  ContextOutput out = context(ContextScope::for_spec("s"));
  EXPECT_EQ(out.file_scope, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(out.tracked_files, 2u);
  ASSERT_TRUE(out.seal_nudge);
  EXPECT_EQ(out.seal_nudge->message,
            "1 file(s) changed since last seal — consider checkpointing with seal()");
  EXPECT_FALSE(out.spec_progress);
  EXPECT_TRUE(out.recent_seals.empty());
  ASSERT_TRUE(out.dependency_status);
  EXPECT_EQ(json::dump_compact(json::record_array(*out.dependency_status)),
            R"j([{"spec_id":"abc","status":"complete","resolved":true},)j"
            R"j({"spec_id":"zzz","status":"not-found","resolved":false}])j");
  ASSERT_TRUE(out.recommended_action);
  EXPECT_EQ(out.recommended_action->action, "wait_for_dependency");

  // Its seals changed a.txt only: that is what is relevant now.
  write("a.txt", "2\n");
  // b.txt still held its unsealed "2" at this point, so this one seal changes both files, and both
  // become the scope derived from the spec's own seals.
  seal("bob", "work", "s");  // records a.txt and b.txt
  Spec s = spec("s");
  // The total counts the ids listed in the spec, so it rises to two. The agents come from seals
  // that can be loaded, which leaves Bob alone, and the broken id must not make the report fail.
  s.sealed_by.push_back(std::string(64, 'f'));  // a seal that no longer loads
  save(s);
  write("b.txt", "3\n");
  out = context(ContextScope::for_spec("s"));
  EXPECT_EQ(out.file_scope, (std::vector<std::string>{"a.txt", "b.txt"}));
  ASSERT_TRUE(out.spec_progress);
  EXPECT_EQ(out.spec_progress->total_seals, 2u);
  EXPECT_EQ(out.spec_progress->agents_involved, (std::vector<std::string>{"bob"}));
  EXPECT_TRUE(out.spec_progress->latest_seal_at);
  EXPECT_EQ(out.seal_nudge->message,
            "1 spec-relevant file(s) changed since last seal — consider checkpointing");
}

// The scope of an agent joins the declared scopes of the specs it sealed with the paths it changed
// itself: "lib/" from x and "lib/a" from a1. The change to other falls outside both and is left
// out of Alice's working state and nudge.
TEST_F(RepoContextTest, AgentView) {
  add_spec("x", {"lib/"}, {"dep"});
  add_spec("y");
  write("lib/a", "1");
  seal("alice", "a1", "x");
  write("lib/b", "1");
  seal("bob", "b1", "x");
  write("other", "1");
  seal("bob", "b2", "y");
  write("lib/a", "2");
  write("other", "2");

  ContextOutput out = context(ContextScope::for_agent("alice"));
  ASSERT_TRUE(out.all_specs);
  ASSERT_EQ(out.all_specs->size(), 1u);
  EXPECT_EQ(out.file_scope, (std::vector<std::string>{"lib/", "lib/a"}));
  // Bob's seal on alice's spec is listed; his seal on y is not.
  ASSERT_EQ(out.recent_seals.size(), 2u);
  EXPECT_EQ(out.recent_seals[0].summary, "b1");
  EXPECT_FALSE(out.recent_seals[1].changed_paths.empty());
  EXPECT_EQ(out.working_state.modified_files, (std::vector<std::string>{"lib/a"}));
  ASSERT_TRUE(out.seal_nudge);
  EXPECT_EQ(out.seal_nudge->message,
            "1 file(s) in your scope changed since last seal — consider checkpointing");
  ASSERT_TRUE(out.dependency_status);
  EXPECT_EQ(out.dependency_status->at(0).status, "not-found");

  // Asking for an agent's view brings in other agents' seals on its specs; the filter on top
  // removes them, so b1 goes and a1 remains.
  ContextFilter f;
  f.agent = "alice";
  out = context(ContextScope::for_agent("alice"), 10, f);
  ASSERT_EQ(out.recent_seals.size(), 1u);

  // An agent without seals sees the general working state.
  out = context(ContextScope::for_agent("nobody"));
  EXPECT_FALSE(out.all_specs);
  EXPECT_TRUE(out.file_scope.empty());
  EXPECT_EQ(out.tracked_files, 0u);
  EXPECT_TRUE(out.recent_seals.empty());
  EXPECT_FALSE(out.dependency_status);
  ASSERT_TRUE(out.seal_nudge);
  // Both modified files count here, lib/a and other, since there is no scope to narrow them by.
  // The scope itself stays empty instead of falling back to all tracked files.
  EXPECT_EQ(out.seal_nudge->unsealed_file_count, 2u);
}

TEST_F(RepoContextTest, StaleUnclaimedAndAgentViolationLimit) {
  add_spec("old");
  add_spec("new");
  add_spec("done");
  Spec old_spec = spec("old");
  // Exactly at the limit of 7200 seconds, and a little past it once the report runs, so the spec
  // is stale. The next one, at 7000, is 200 seconds short of it.
  old_spec.last_activity = now_utc() - std::chrono::seconds(7200);
  save(old_spec);
  Spec new_spec = spec("new");
  new_spec.last_activity = now_utc() - std::chrono::seconds(7000);
  // A claim alone keeps this spec off the unclaimed list. The third spec has no claim either, but
  // being complete it is neither stale nor unclaimed.
  new_spec.claimed_by = "someone";
  save(new_spec);
  Spec done = spec("done");
  done.status = SpecStatus::Complete;
  save(done);
  // Without a garbage-collection configuration the development time-out
  // (two hours) applies.
  ContextOutput out = context();
  EXPECT_EQ(out.stale_specs, (std::vector<std::string>{"old"}));
  ASSERT_EQ(out.unclaimed_specs.size(), 1u);
  EXPECT_EQ(out.unclaimed_specs[0].id, "old");

  add_spec("x", {"lib/"});
  int n = 0;
  for (const char* agent : {"alice", "bob", "alice", "alice"}) {
    // A new file name each time gives every seal a change of its own, outside lib/, so the four
    // seals make four violations: three by Alice and one by Bob.
    write(fmt::format("out/{}", ++n), "1");
    seal(agent, "w", "x");
  }
  // Only the agent's own seals count towards the limit.
  EXPECT_EQ(context(ContextScope::for_agent("bob"), 2).file_scope_violations.size(), 1u);
  EXPECT_EQ(context(ContextScope::for_agent("alice"), 2).file_scope_violations.size(), 2u);
  out = context(ContextScope::for_spec("x"), 3);
  EXPECT_EQ(out.file_scope_violations.size(), 3u);
  EXPECT_EQ(out.recent_seals.size(), 3u);
}

// A spec branch that went on past HEAD: listed in the general view and in
// the view of an agent on that spec only.
TEST_F(RepoContextTest, DivergedBranchesAndHistoryMatchesLogAll) {
  add_spec("s1");
  add_spec("s2");
  write("f", "1");
  const Seal base = seal("alice", "base", "s1");
  write("f", "2");
  const Seal tip = seal("bob", "branch", "s2");
  // Move HEAD back: s2's head is now off the HEAD chain.
  ASSERT_TRUE(atomic_write(repo_.workspace_dir() / "HEAD", base.id));
  // A merged head outside every chain is listed too.
  Seal loose = Seal::create(std::nullopt, base.tree, AgentIdentity{.id = "carol"}, std::nullopt,
                            TaskStatus::InProgress, {}, {}, "loose", {}, std::nullopt);
  loose.secure(nullptr);
  ASSERT_TRUE(Repository::save_seal(repo_.state_dir(), loose));
  // The file holds one seal id per line. The second id has no stored seal behind it, and reading
  // the history has to get past it without failing.
  write_text(repo_.workspace_dir() / "merged-heads", loose.id + "\n" + std::string(64, 'e') + "\n");

  auto history = reports::SealHistory::read(repo_);
  ASSERT_TRUE(history);
  auto expected = log_all(repo_);
  ASSERT_TRUE(expected);
  auto all = history->all();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), expected->size());
  // Both ways of collecting seals must agree in order as well as in number, since a report shows
  // the newest ones first and cuts the list at its limit.
  for (std::size_t i = 0; i < all->size(); ++i) EXPECT_EQ((*all)[i].id, (*expected)[i].id);
  ASSERT_EQ(history->head_chain().size(), 1u);

  ContextOutput out = context();
  // Only s2 is listed. The loose seal is part of the full history but belongs to no spec, so there
  // is no branch to recommend for merging.
  ASSERT_EQ(out.diverged_branches.size(), 1u);
  // The tip is shown by the first twelve characters of its id. Doubled braces stand for single
  // ones in a format string.
  EXPECT_EQ(json::dump_compact(to_json(out.diverged_branches[0])),
            fmt::format(R"j({{"spec_id":"s2","tip_seal":"{}","seal_count":1,"agents":["bob"],)j"
                        R"j("recommendation":"Run converge() to merge spec 's2' (1 seal(s) by )j"
                        R"j(bob) into the main branch"}})j",
                        tip.id.substr(0, 12)));
  EXPECT_TRUE(out.convergence_recommended);
  EXPECT_EQ(out.recommended_action->action, "converge");
  EXPECT_EQ(out.integration_risk.score, 15u);

  // Bob sealed on s2 and so sees its divergence. Alice worked only on s1, and the same repository
  // gives her no advice to converge.
  EXPECT_TRUE(context(ContextScope::for_agent("bob")).convergence_recommended);
  out = context(ContextScope::for_agent("alice"));
  EXPECT_TRUE(out.diverged_branches.empty());
  EXPECT_FALSE(out.convergence_recommended);
}

TEST_F(RepoContextTest, ChainIntegrity) {
  EXPECT_FALSE(build_chain_integrity(repo_));
  write("f", "1");
  const Seal s = seal("alice", "one");
  auto ok = build_chain_integrity(repo_);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->valid);
  EXPECT_EQ(ok->verified, 1u);

  // A tampered summary breaks the content hash.
  Seal bad = s;
  // The id is left as it was, so the altered copy takes the place of the original file and HEAD
  // still leads to it. Only the stored content no longer fits its hash.
  bad.summary = "tampered";
  const auto path = repo_.state_dir() / "seals" / (s.id + ".json");
  std::filesystem::remove(path);
  ASSERT_TRUE(Repository::save_seal(repo_.state_dir(), bad));
  auto broken = build_chain_integrity(repo_);
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->valid);
  EXPECT_EQ(broken->failures, 1u);
  EXPECT_EQ(broken->verified, 0u);

  // The report checks the chain it already read; it must agree.
  write("f", "2");
  // A sound seal on top does not hide the damage below it: the total rises to two while the one
  // failure remains.
  seal("alice", "two");
  const auto direct = build_chain_integrity(repo_);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->total_seals, 2u);
  EXPECT_EQ(direct->failures, 1u);
  const auto in_report = context().chain_integrity;
  ASSERT_TRUE(in_report);
  EXPECT_EQ(json::dump_compact(to_json(*in_report)), json::dump_compact(to_json(*direct)));

  // A chain of unsecured seals only: nothing to report.
  Seal plain = Seal::create(std::nullopt, s.tree, AgentIdentity{.id = "old"}, std::nullopt,
                            TaskStatus::InProgress, {}, {}, "plain", {}, std::nullopt);
  // This seal has no parent and secure() was never called on it. With HEAD pointing to it, the
  // chain consists of nothing else, so the result is empty, as it is for a project without seals,
  // instead of a valid chain with nothing verified.
  ASSERT_TRUE(Repository::save_seal(repo_.state_dir(), plain));
  ASSERT_TRUE(atomic_write(repo_.workspace_dir() / "HEAD", plain.id));
  EXPECT_FALSE(build_chain_integrity(repo_));
  EXPECT_FALSE(context().chain_integrity);
}

}  // namespace
}  // namespace zorv
