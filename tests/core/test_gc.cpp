// Garbage-collection plan and execution: the spec, event and object rules,
// tombstones, the audit record, and above all that nothing still reachable
// is ever deleted.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/maintenance/gc.hpp"
#include "core/store/hash.hpp"
#include "core/store/index.hpp"
#include "core/foundation/lock.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// gtest builds a new fixture object for every test, so each one starts with its own temporary
// directory, an empty object store and a seal counter of zero. Tests mix two routes: helpers that
// write real files under `sd`, and lists of specs or events passed straight to the planner, which
// need not match what is on disk.
class GcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the main workspace exists from the start. A test that needs another one creates its
    // directory itself.
    for (const char* d : {"objects", "seals", "specs", "workspaces/main/heads"})
      fs::create_directories(sd / d);
  }

  // Ages count back from the single `now` taken when the fixture was built. Time only moves on
  // until the plan is made, so an age placed exactly on a threshold has reached it, while cases
  // that must stay below one keep a few seconds of slack.
  Timestamp ago(std::chrono::seconds s) const { return now - s; }

  std::string put(std::string_view content) {
    // The check is EXPECT rather than ASSERT because gtest's ASSERT macros return without a value
    // and so cannot be used in a function that returns a string.
    auto id = store.store(content);
    EXPECT_TRUE(id) << id.error().message();
    return *id;
  }

  // Stores the files' contents and the tree object; returns the tree id.
  std::string put_tree(const std::map<std::string, std::string>& files) {
    Index index;
    // Each file's content becomes an object of its own, and the tree object holds only paths,
    // hashes and sizes. A tree of one file therefore adds two objects, and the content is
    // reachable only by parsing the tree.
    for (const auto& [path, content] : files) index.upsert(path, put(content), content.size());
    return put(tree_json(index));
  }

  // Writes the seal file directly, without taking a lock or touching a workspace index, so the
  // seal is the only thing that refers to `tree` and to the hashes in `changes`. The counter gives
  // every seal of a test a different summary.
  Seal write_seal(const std::string& tree, std::vector<FileChange> changes = {}) {
    Seal seal = Seal::create(std::nullopt, tree, AgentIdentity{"agent-1", AgentType::Agent},
                             std::nullopt, TaskStatus::InProgress, std::move(changes), {},
                             fmt::format("seal {}", ++seal_counter), {}, std::nullopt);
    EXPECT_TRUE(atomic_write(sd / "seals" / (seal.id + ".json"), seal.to_pretty_json()));
    return seal;
  }

  // Builds the spec in memory only; it reaches the disk through `save`. A negative `updated_ago`
  // puts `updated_at` in the future, and leaving out `idle` means the last activity was just now.
  Spec make_spec(std::string id, LifecycleState state, std::chrono::seconds updated_ago,
                 std::chrono::seconds idle = 0s) {
    Spec s = Spec::with_slug(id, id, "Title " + id, "");
    s.lifecycle_state = state;
    s.updated_at = ago(updated_ago);
    s.last_activity = ago(idle);
    return s;
  }

  void save(const Spec& s) {
    ASSERT_TRUE(atomic_write(sd / "specs" / (s.id + ".json"), json::dump_pretty(to_json(s))));
  }

  Spec load(const std::string& id) { return *Spec::parse(read_text(sd / "specs" / (id + ".json"))); }

  // Objects are fanned out by the first two characters of their id: 64 times 'a' lies at
  // objects/aa/ under a name of 62 characters. Tests use this path to plant raw files and to check
  // for deletion.
  fs::path object_file(std::string_view id) const {
    return sd / "objects" / std::string(id.substr(0, 2)) / std::string(id.substr(2));
  }

  // Seals are read from disk again on each call, so the result reflects files written or removed
  // since the last one. Only the hashes are returned, as a set, which lets a test compare the
  // whole result without caring about order.
  std::set<std::string> orphan_ids() {
    auto seals = load_all_seals(sd);
    EXPECT_TRUE(seals) << seals.error().message();
    auto orphans = find_orphaned_objects(sd, *seals);
    EXPECT_TRUE(orphans) << orphans.error().message();
    std::set<std::string> out;
    for (const auto& o : *orphans) out.insert(o.hash);
    return out;
  }

  GcPlan plan(const std::vector<Spec>& specs = {}, const std::vector<SecurityEvent>& events = {},
              const GcConfig& config = GcConfig::development()) {
    auto p = GcPlan::generate(sd, config, specs, events);
    EXPECT_TRUE(p) << p.error().message();
    // A failed plan is recorded as a test failure and replaced by an empty one, so the caller goes
    // on to its own size checks instead of reading a value that is not there.
    return p ? *p : GcPlan{};
  }

  // `specs` is the caller's view of the specs at execution time. It is separate from both the plan
  // and the files on disk, and the tests let the three disagree on purpose.
  GcExecutionResult run(const GcPlan& p, const std::vector<Spec>& specs = {}) {
    auto r = execute_plan(sd, p, specs);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : GcExecutionResult{};
  }

  // Returns the records in file order, so a test can also check which deletion was recorded first.
  std::vector<std::string> tombstone_lines() {
    std::vector<std::string> out;
    std::string text = read_text(sd / "gc/tombstones.jsonl");
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      out.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }

  TempDir tmp;
  // Members are initialised in the order they are declared: `sd` needs `tmp`, and `store` needs
  // `sd`, so these three must stay in this order.
  fs::path sd = tmp / ".zorv";
  ObjectStore store{.objects_dir = sd / "objects"};
  Timestamp now = now_utc();
  int seal_counter = 0;
};

std::vector<json::Json> actions_json(const GcPlan& p) {
  std::vector<json::Json> out;
  for (const auto& a : p.actions) out.push_back(to_json(a));
  return out;
}

// ---- plan: spec and event rules -------------------------------------------------

TEST_F(GcTest, SpecRulesFollowStateAndTheRightClock) {
  struct Case {
    LifecycleState state;
    std::chrono::seconds updated_ago, idle;
    const char* expected;  // compact action JSON, or "" for none
  };
  // The clock that should not matter is set to a misleading value. An active spec updated 99999s
  // ago but idle for 7190s stays, since 7190 is below 7200, and a completed one at 600000s, about
  // 6.9 days, stays below 7 days however long it was idle. The rows at exactly 7200s and 3600s
  // show that reaching the threshold is enough.
  const Case cases[] = {
      {LifecycleState::Active, 0s, 7200s,
       R"j({"action":"TransitionSpec","spec_id":"s","from":"active","to":"stale","reason":"No activity for 2h (threshold: 2h)"})j"},
      {LifecycleState::Active, 99999s, 7190s, ""},
      // Stale and later states go by updated_at, not by last_activity.
      {LifecycleState::Stale, 3600s, 999999s, ""},
      {LifecycleState::Stale, 90000s, 0s,
       R"j({"action":"TransitionSpec","spec_id":"s","from":"stale","to":"cancelled","reason":"Stale for 25h, past expiry timeout of 24h"})j"},
      {LifecycleState::Completed, 691200s, 0s,
       R"j({"action":"CleanSpec","spec_id":"s","lifecycle_state":"completed","reason":"Completed 8d ago, past retention of 7d"})j"},
      {LifecycleState::Completed, 600000s, 999999s, ""},
      {LifecycleState::Cancelled, 3600s, 0s,
       R"j({"action":"CleanSpec","spec_id":"s","lifecycle_state":"cancelled","reason":"Cancelled 1h ago, past grace period of 1h"})j"},
      {LifecycleState::Cancelled, -99999s, 0s, ""},  // updated in the future: age 0
      {LifecycleState::Archived, -99999s, 0s,
       R"j({"action":"CleanSpec","spec_id":"s","lifecycle_state":"archived","reason":"Archived spec eligible for cleanup"})j"},
  };
  for (const auto& c : cases) {
    auto p = plan({make_spec("s", c.state, c.updated_ago, c.idle)});
    // Comparing the compact JSON text pins the order of the keys and the wording of the reason
    // along with the values. An empty plan maps to the empty string used in the table.
    std::string got = p.actions.empty() ? "" : json::dump_compact(to_json(p.actions[0]));
    EXPECT_EQ(got, c.expected) << json_text(c.state) << " " << c.updated_ago.count();
  }

  // A zero threshold cleans even a spec updated in the future.
  GcConfig zero = GcConfig::development();
  // The age of a spec from the future counts as 0, and 0 reaches a threshold of 0. The same spec
  // is kept in the table above, where the grace period is an hour.
  zero.specs.grace_period_secs = 0;
  EXPECT_EQ(plan({make_spec("s", LifecycleState::Cancelled, -99999s)}, {}, zero).actions.size(), 1u);
}

TEST_F(GcTest, ExpiredEventsArePlannedPerSeverity) {
  auto ev = [&](Severity s, std::chrono::seconds age) {
    return SecurityEvent{.timestamp = ago(age), .severity = s, .event_type = "t", .agent_id = {}, .details = ""};
  };
  const auto day = 86400s;
  // Of the Info events, those aged 31, 40 and 400 days are past 30 days, and the fourth misses it
  // by 5 seconds. One Critical event is a day past 730, and the Warning is still within its
  // retention. That gives two actions, with counts 3 and 1, and no action for Warning.
  std::vector<SecurityEvent> events = {
      ev(Severity::Info, 31 * day),      ev(Severity::Info, 40 * day),
      ev(Severity::Info, 400 * day),     ev(Severity::Info, 30 * day - 5s),  // not yet expired
      ev(Severity::Critical, 731 * day), ev(Severity::Warning, 179 * day),
  };
  auto p = plan({}, events);
  ASSERT_EQ(p.actions.size(), 2u);
  EXPECT_EQ(json::dump_compact(to_json(p.actions[0])),
            R"j({"action":"CleanSecurityEvents","count":3,"severity":"info","reason":"3 Info events older than 30d"})j");
  EXPECT_EQ(json::dump_compact(to_json(p.actions[1])),
            R"j({"action":"CleanSecurityEvents","count":1,"severity":"critical","reason":"1 Critical events older than 730d"})j");
  // The summary adds up events across severities, 3 + 1 = 4, rather than counting the two actions.
  EXPECT_EQ(p.summary.events_to_clean, 4u);
  EXPECT_EQ(p.summary.summary_line, "Clean: 4 event(s)");

  // A retention of 0 days expires everything already in the past.
  GcConfig zero = GcConfig::development();
  zero.security_events.retention_warning = 0s;
  EXPECT_EQ(plan({}, {ev(Severity::Warning, 1s)}, zero).summary.events_to_clean, 1u);
}

// ---- plan: object searches ------------------------------------------------------

TEST_F(GcTest, OrphansAndLegacyObjectsAreCountedAndSummarised) {
  // These ids are made up and do not match the contents, which works because the search goes by
  // file name. The sizes are 1048576 + 524288 + 300 + 301 + 0 = 1573465 bytes, shown as 1.5 MB.
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd'), e(64, 'e');
  // The first byte tells the two kinds of object apart: 0 and 1 are tags, anything else marks a
  // legacy object. The zero byte is built with a count because a literal would end at it.
  write_text(object_file(a), std::string(1, '\0') + std::string(1048575, 'x'));
  write_text(object_file(b), std::string(1, '\x01') + std::string(524287, 'y'));
  write_text(object_file(c), std::string(300, 'L'));
  write_text(object_file(d), std::string(301, 'L'));
  write_text(object_file(e), "");                   // an orphan, never legacy
  write_text(sd / "objects/zz", "loose file");      // ignored
  // The name has three characters where a fan-out directory has two. If this file or the loose one
  // above were counted, the plan would show more than 5 objects.
  write_text(sd / "objects/abc" / a, "L");         // ignored directory name
  // These two specs supply the first two actions: an archived spec is cleaned at any age, and an
  // active one idle for 9000s is past the 2h threshold. The object actions follow at positions 2
  // and 3.
  auto p = plan({make_spec("s", LifecycleState::Archived, 0s),
                 make_spec("t", LifecycleState::Active, 0s, 9000s)});
  auto acts = actions_json(p);
  ASSERT_EQ(acts.size(), 4u);
  EXPECT_EQ(json::dump_compact(acts[2]),
            R"j({"action":"PruneObjects","count":5,"total_bytes":1573465,"reason":"5 orphaned object(s), 1.5 MB reclaimable"})j");
  // Only the two files starting with 'L' are legacy. Together they hold 601 bytes, and the
  // estimate of 200 is a third of that, rounded down. Both are also among the 5 orphans, so the
  // two searches may overlap.
  EXPECT_EQ(json::dump_compact(acts[3]),
            R"j({"action":"RecompressObjects","count":2,"estimated_savings_bytes":200,"reason":"2 legacy uncompressed object(s)"})j");
  EXPECT_EQ(p.summary.summary_line,
            "Clean: 1 spec(s), 1 transition(s), 5 object(s) to prune, 2 object(s) to recompress");
  EXPECT_EQ(p.summary.total_actions, 4u);
  // Only the cleaned spec counts as a deletion here; the 5 objects to prune do not add to this
  // number.
  EXPECT_EQ(p.summary.deletions, 1u);
  EXPECT_EQ(p.summary.transitions, 1u);

  auto j = to_json(p);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"generated_at", "storage", "actions", "summary"}));
}

TEST_F(GcTest, NothingToCleanOnAnEmptyRepository) {
  auto p = plan();
  EXPECT_TRUE(p.actions.empty());
  EXPECT_EQ(p.summary.summary_line, "Nothing to clean");
  // The default budget is 5 GiB: 5 * 1024 * 1024 * 1024 = 5368709120.
  EXPECT_EQ(p.storage.budget_bytes, 5368709120u);
}

TEST_F(GcTest, EveryWayOfReachingAnObjectKeepsItOutOfTheOrphans) {
  // Reachable only through a seal's tree entries.
  const std::string tree = put_tree({{"src/a.txt", "tree entry only"}});
  // This object is in no tree. Only the hash inside the seal's change record points to it, so
  // following trees alone would lose it.
  const std::string changed = put("named by a change");
  write_seal(tree, {FileChange{"x", ChangeType::Modified, std::nullopt, changed}});
  // Only through a spec's genesis tree.
  const std::string genesis = put_tree({{"g.txt", "genesis entry only"}});
  Spec spec = make_spec("spec1", LifecycleState::Active, 0s);
  spec.genesis_tree = genesis;
  // The spec has to be on disk, because `orphan_ids` hands over no spec list and the search can
  // only learn of the genesis tree from the file.
  save(spec);
  // Only through a non-main workspace's index.
  const std::string in_index = put("index entry only");
  // The index is saved as a workspace file and never stored as a tree object, so its entry is the
  // sole reference to the content. A search limited to the main workspace would report it as an
  // orphan.
  Index ws;
  ws.upsert("w.txt", in_index, 16);
  fs::create_directories(sd / "workspaces/feature");
  ASSERT_TRUE(ws.save(sd / "workspaces/feature/index.json"));
  // Only through pending convergence records.
  const std::string merged = put("pending merge result");
  const std::string escalated = put("pending escalation");
  // The two pending records differ in shape: here the hash is the second element of a pair, below
  // it is a named field. The doubled braces are how fmt writes a literal brace.
  write_text(sd / "convergence_v3_pending.json",
             fmt::format(R"j({{"shadow_results":[["p","{}"]]}})j", merged));
  write_text(sd / "convergence/pending.json", fmt::format(R"j([{{"merged_hash":"{}"}}])j", escalated));
  // This file holds a time and no hash. It must not make the search fail or change its result.
  write_text(sd / "convergence_state.json", R"j({"last_converged_at":"2026-01-05T09:30:12+00:00"})j");

  const std::string garbage = put("nobody wants me");
  // Equality of the whole set checks both directions: nothing reachable is listed, and the one
  // real orphan is not missed.
  EXPECT_EQ(orphan_ids(), std::set<std::string>{garbage});
}

TEST_F(GcTest, UnreadableReferencesFailTheSearchInsteadOfUndercounting) {
  write_seal(put_tree({{"a", "a"}}));
  const std::string missing_tree(64, '9');
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::function<void()> repair;
  };
  const fs::path spec_file = sd / "specs/s.json";
  // Each case breaks one source of references. The seal cases load without error and fail only
  // when their tree is followed. Their repair empties the whole seals directory, so the good seal
  // written at the start goes too, and later cases run without any seal.
  const Case cases[] = {
      {"seal whose tree object is gone", [&] { write_seal(missing_tree); },
       [&] { fs::remove_all(sd / "seals"); fs::create_directories(sd / "seals"); }},
      {"tree object that is not a tree", [&] { write_seal(put("not a tree")); },
       [&] { fs::remove_all(sd / "seals"); fs::create_directories(sd / "seals"); }},
      {"corrupt spec file", [&] { write_text(spec_file, "{"); }, [&] { fs::remove(spec_file); }},
      {"corrupt workspace index", [&] { write_text(sd / "workspaces/main/index.json", "[1]"); },
       [&] { fs::remove(sd / "workspaces/main/index.json"); }},
      {"corrupt convergence record", [&] { write_text(sd / "convergence/pending.json", "[{"); },
       [&] { fs::remove(sd / "convergence/pending.json"); }},
  };
  // Damage is undone after every case, so a failure can only come from the case being tested. Both
  // the search and the full plan must report an error, since a short list of references would make
  // live objects look like orphans.
  for (const auto& c : cases) {
    c.damage();
    auto seals = load_all_seals(sd);
    ASSERT_TRUE(seals) << c.what;
    EXPECT_FALSE(find_orphaned_objects(sd, *seals)) << c.what;
    EXPECT_FALSE(GcPlan::generate(sd, GcConfig::development(), {}, {})) << c.what;
    c.repair();
  }
  // With all damage repaired the search works again, which shows that the failures above came from
  // the damage and not from the setup.
  EXPECT_TRUE(find_orphaned_objects(sd, *load_all_seals(sd)));

  // A seal file that does not parse fails the whole plan.
  write_text(sd / "seals/broken.json", "{\"id\":");
  auto p = GcPlan::generate(sd, GcConfig::development(), {}, {});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), ErrorKind::Json);
}

// ---- execution ----------------------------------------------------------------

TEST_F(GcTest, ExecutionCarriesOutThePlanAndRecordsIt) {
  // Eight days is past the 7 day retention, so this spec is due for deletion; the one below has
  // been idle for 3h and is due to turn stale. Its description serves to show that rewriting the
  // file keeps unrelated fields.
  Spec done = make_spec("done", LifecycleState::Completed, 8 * 86400s);
  Spec idle = make_spec("idle", LifecycleState::Active, 0s, 3 * 3600s);
  idle.description = "keep me";
  save(done);
  save(idle);
  const std::string garbage = put("orphan");
  const std::string kept_tree = put_tree({{"a", "kept"}});
  write_seal(kept_tree);
  // 800 days is past the retention of both severities used below, including the 730 days for
  // Critical.
  auto ev = [&](Severity s) {
    return SecurityEvent{.timestamp = ago(800 * 86400s), .severity = s, .event_type = "t", .agent_id = {}, .details = ""};
  };
  const std::vector<Spec> specs = {done, idle};
  GcPlan p = plan(specs, {ev(Severity::Info), ev(Severity::Info), ev(Severity::Info), ev(Severity::Critical)});
  // The five are one spec to clean, one transition, one event action each for Info and Critical,
  // and one prune.
  ASSERT_EQ(p.actions.size(), 5u);

  GcExecutionResult r = run(p, specs);
  EXPECT_EQ(r.specs_cleaned, std::vector<std::string>{"done"});
  EXPECT_FALSE(fs::exists(sd / "specs/done.json"));
  EXPECT_EQ(r.transitions_applied, (std::vector<AppliedTransition>{{"idle", "active", "stale"}}));
  Spec staled = load("idle");
  EXPECT_EQ(staled.lifecycle_state, LifecycleState::Stale);
  // The transition refreshes `updated_at`, which is the clock for expiring stale specs, so the
  // countdown to cancellation starts now. `last_activity` keeps its value, because turning stale
  // is not activity.
  EXPECT_GT(staled.updated_at, idle.updated_at);
  EXPECT_EQ(staled.last_activity, idle.last_activity);
  EXPECT_EQ(staled.description, "keep me");
  EXPECT_FALSE(fs::exists(sd / "specs/idle.tmp"));
  // Only the three Info events count. The Critical one is planned but refused at execution, which
  // is why 4 of 5 actions are executed below.
  EXPECT_EQ(r.events_cleaned, 3u);
  EXPECT_EQ(r.objects_pruned, 1u);
  EXPECT_FALSE(fs::exists(object_file(garbage)));
  // The directory may rightly remain if a kept object shares the same two leading characters, so
  // the check only rules out a directory that exists and is empty.
  EXPECT_FALSE(fs::exists(object_file(garbage).parent_path()) &&
               fs::is_empty(object_file(garbage).parent_path()))
      << "an emptied fan-out directory is removed";
  EXPECT_TRUE(store.retrieve(kept_tree));

  const auto lines = tombstone_lines();
  // Only deletions leave a tombstone: the spec first, then the pruned object. The transition and
  // the event actions leave none.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find(R"j({"id":"done","object_type":"spec","final_state":"completed","cleaned_at":")j"), 0u);
  EXPECT_NE(lines[0].find(R"j(,"reason":"Completed 8d ago, past retention of 7d"})j"), std::string::npos);
  EXPECT_EQ(lines[1].find(fmt::format(R"j({{"id":"{}","object_type":"object","final_state":"orphaned")j", garbage)), 0u);

  EXPECT_EQ(r.audit.actions_planned, 5u);
  EXPECT_EQ(r.audit.actions_executed, 4u);
  EXPECT_EQ(r.audit.actions_skipped, 1u);
  EXPECT_EQ(r.audit.space_freed_bytes, r.bytes_freed);
  EXPECT_EQ(r.audit.skipped_details,
            (std::vector<SkippedAction>{{"CleanSecurityEvents (Critical)",
                                         "Critical events are never cleaned (safety rule)"}}));
  auto logged = GcAuditLogger(sd).read_records();
  ASSERT_TRUE(logged);
  // Reading the log back must give exactly one record, equal field by field to the one returned,
  // so this also checks that the record survives being written and parsed.
  EXPECT_EQ(*logged, std::vector<GcAuditRecord>{r.audit});
  EXPECT_FALSE(fs::exists(sd / "security/events.jsonl"));

  auto j = to_json(r);
  EXPECT_EQ(j["transitions_applied"].dump(), R"j([["idle","active","stale"]])j");
}

TEST_F(GcTest, ObjectsReachableOnlyIndirectlySurviveExecution) {
  const std::string entry_tree = put_tree({{"deep/file.txt", "reachable through the tree"}});
  write_seal(entry_tree);
  const std::string genesis = put_tree({{"base.txt", "reachable through genesis"}});
  Spec spec = make_spec("g", LifecycleState::Active, 0s);
  spec.genesis_tree = genesis;
  save(spec);
  const std::string garbage = put("garbage");

  GcExecutionResult r = run(plan({spec}), {spec});
  EXPECT_EQ(r.objects_pruned, 1u);
  EXPECT_FALSE(fs::exists(object_file(garbage)));
  // Checking the tree object alone would not be enough. Each tree is parsed and every entry
  // fetched, as restoring it would require.
  for (const std::string& tree : {entry_tree, genesis}) {
    auto content = store.retrieve(tree);
    ASSERT_TRUE(content);
    auto index = parse_tree(*content);
    ASSERT_TRUE(index);
    for (const auto& [path, entry] : index->entries)
      EXPECT_TRUE(store.retrieve(entry.hash)) << path;
  }
}

TEST_F(GcTest, BrokenReferencesAtExecutionSkipThePrune) {
  write_seal(put_tree({{"a", "a"}}));
  const std::string garbage = put("garbage");
  Spec done = make_spec("done", LifecycleState::Archived, 0s);
  save(done);
  // The plan is made while all references are readable, so it holds both the spec cleanup and the
  // prune. The damage comes afterwards and has to be noticed by the execution itself.
  GcPlan p = plan({done});
  ASSERT_EQ(p.actions.size(), 2u);

  // A seal written after the plan that cannot be read: its objects are
  // unknown, so nothing may be pruned.
  write_text(sd / "seals/late.json", "{ truncated");
  GcExecutionResult r = run(p, {done});
  EXPECT_EQ(r.objects_pruned, 0u);
  EXPECT_TRUE(fs::exists(object_file(garbage)));
  // Unreadable references stop the prune only. The spec cleanup does not depend on them and still
  // goes ahead, giving one executed and one skipped action.
  EXPECT_EQ(r.specs_cleaned, std::vector<std::string>{"done"});
  ASSERT_EQ(r.audit.skipped_details.size(), 1u);
  EXPECT_EQ(r.audit.skipped_details[0].action, "PruneObjects");
  EXPECT_NE(r.audit.skipped_details[0].reason.find("nothing pruned"), std::string::npos);
  EXPECT_EQ(r.audit.actions_executed, 1u);
  EXPECT_EQ(read_text(sd / "gc/tombstones.jsonl").find("orphaned"), std::string::npos);
}

TEST_F(GcTest, AnOrphanReferencedByTheTimeOfExecutionStays) {
  const std::string later = put("referenced later");
  // The single action counts one orphan. The seal written next makes that object reachable, so
  // execution has to search again instead of relying on what was true at planning time.
  GcPlan p = plan();
  ASSERT_EQ(p.actions.size(), 1u);
  Index index;
  index.upsert("f", later, 16);
  write_seal(put(tree_json(index)));
  GcExecutionResult r = run(p);
  EXPECT_EQ(r.objects_pruned, 0u);
  EXPECT_TRUE(store.retrieve(later));
}

TEST_F(GcTest, SpecsThatChangedSinceThePlanAreLeftAlone) {
  struct Case {
    const char* what;
    LifecycleState planned_state;
    std::chrono::seconds planned_age;
    std::chrono::seconds idle;
    std::function<void(Spec&)> change;  // applied to the file after planning
    bool list_reopened;                 // the caller's list shows it active
    const char* reason;
  };
  // Each change touches one thing, so every comparison is tested alone: only the state, only
  // `updated_at`, or only `last_activity`. A cleanup that meets an Active spec, in the list or on
  // disk, gives the "still Active" reason; a transition that meets one reports a changed spec.
  const Case cases[] = {
      {"reopened in the caller's list", LifecycleState::Completed, 8 * 86400s, 0s, nullptr, true,
       "still Active (safety rule)"},
      {"reopened on disk", LifecycleState::Completed, 8 * 86400s, 0s,
       [](Spec& s) { s.lifecycle_state = LifecycleState::Active; }, false, "still Active (safety rule)"},
      {"updated on disk", LifecycleState::Cancelled, 7200s, 0s,
       [](Spec& s) { s.updated_at = now_utc(); }, false, "spec changed since the plan (safety rule)"},
      {"archived spec moved to completed", LifecycleState::Archived, 0s, 0s,
       [](Spec& s) { s.lifecycle_state = LifecycleState::Completed; }, false,
       "spec changed since the plan (safety rule)"},
      {"stale spec reopened before its cancellation", LifecycleState::Stale, 2 * 86400s, 0s,
       [](Spec& s) { s.lifecycle_state = LifecycleState::Active; }, false,
       "spec changed since the plan (safety rule)"},
      {"idle spec that saw new activity", LifecycleState::Active, 0s, 3 * 3600s,
       [](Spec& s) { s.last_activity = now_utc(); }, false, "spec changed since the plan (safety rule)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the directory clears what the previous case left, so the tombstone check and the
    // first audit record below belong to this case alone.
    fs::remove_all(sd / "gc");
    Spec spec = make_spec("s", c.planned_state, c.planned_age, c.idle);
    save(spec);
    GcPlan p = plan({spec});
    ASSERT_EQ(p.actions.size(), 1u);
    // The list passed to execution normally shows the spec as planned. In the first case only the
    // list differs and the file does not, so the list has to be consulted as well as the disk.
    std::vector<Spec> list = {spec};
    if (c.list_reopened) list[0].lifecycle_state = LifecycleState::Active;
    Spec changed = spec;
    if (c.change) {
      c.change(changed);
      save(changed);
    }
    // Taken after the change has been saved, so the later comparison catches any rewrite during
    // execution, even one that only alters the formatting.
    const std::string before = read_text(sd / "specs/s.json");

    GcExecutionResult r = run(p, list);
    EXPECT_TRUE(r.specs_cleaned.empty());
    EXPECT_TRUE(r.transitions_applied.empty());
    EXPECT_EQ(read_text(sd / "specs/s.json"), before);
    ASSERT_EQ(r.audit.skipped_details.size(), 1u);
    EXPECT_EQ(r.audit.skipped_details[0].reason, c.reason);
    EXPECT_EQ(r.audit.skipped_details[0].action,
              fmt::format("{} 's'", std::string(action_name(p.actions[0]))));
    EXPECT_FALSE(fs::exists(sd / "gc/tombstones.jsonl"));
    EXPECT_EQ(GcAuditLogger(sd).read_records()->at(0).skipped_details, r.audit.skipped_details);
  }
}

TEST_F(GcTest, HandWrittenActionsMeetTheSafetyRules) {
  Spec live = make_spec("live", LifecycleState::Stale, 0s);
  save(live);
  // From the specs directory, "../../outside" plus the .json ending leads to exactly this file. It
  // would vanish if an id were joined to the path without being checked.
  write_text(tmp / "outside.json", "{}");
  GcPlan p;
  // The order matters for 'live': the refused move to active comes first and must leave the spec
  // stale, so that the last action can still cancel it. 'ghost' has no file, yet counts as cleaned
  // and gets a tombstone.
  p.actions = {
      {GcAction::CleanSpec{"ghost", "cancelled", "gone already"}},
      {GcAction::TransitionSpec{"live", "stale", "active", "wake up"}},
      {GcAction::TransitionSpec{"missing", "stale", "cancelled", "x"}},
      {GcAction::CleanSpec{"../../outside", "archived", "escape"}},
      {GcAction::TransitionSpec{"../../outside", "stale", "cancelled", "escape"}},
      {GcAction::TransitionSpec{"live", "stale", "cancelled", "expired"}},
  };
  GcExecutionResult r = run(p, {live});
  EXPECT_EQ(r.specs_cleaned, std::vector<std::string>{"ghost"});
  EXPECT_EQ(tombstone_lines().size(), 1u);
  EXPECT_EQ(tombstone_lines()[0].find(R"j({"id":"ghost","object_type":"spec","final_state":"cancelled")j"), 0u);
  EXPECT_TRUE(fs::exists(tmp / "outside.json"));
  EXPECT_EQ(load("live").lifecycle_state, LifecycleState::Cancelled);
  EXPECT_EQ(r.audit.skipped_details,
            (std::vector<SkippedAction>{{"TransitionSpec 'live'", "unknown target state 'active'"},
                                        {"TransitionSpec 'missing'", "spec file not found"},
                                        {"CleanSpec '../../outside'", "invalid spec id (safety rule)"},
                                        {"TransitionSpec '../../outside'", "invalid spec id (safety rule)"}}));
  // The two executed actions are cleaning 'ghost' and cancelling 'live'; the other four are listed
  // as skipped, in plan order.
  EXPECT_EQ(r.audit.actions_executed, 2u);
}

TEST_F(GcTest, LegacyObjectsAreRewrittenInTaggedForm) {
  const std::string small = "tiny text!";  // does not shrink
  std::string big;
  // There are only ten different lines, repeated 500 times each, so this text is sure to shrink a
  // lot, unlike the ten bytes of `small`.
  for (int i = 0; i < 5000; ++i) big += fmt::format("line {} of a long and repetitive text\n", i % 10);
  // The ids are hashes of the plain content without a tag byte. Rewriting an object therefore
  // changes the bytes of its file but not its id, and every reference stays valid.
  const std::string small_id = hash_bytes(small), big_id = hash_bytes(big);
  write_text(object_file(small_id), small);
  write_text(object_file(big_id), big);
  write_seal(put_tree({{"a", "a"}}));
  // Both objects must be referenced from somewhere. Otherwise they would be orphans, and the same
  // run would prune them.
  Index refs;
  refs.upsert("s", small_id, small.size());
  refs.upsert("b", big_id, big.size());
  ASSERT_TRUE(refs.save(sd / "workspaces/main/index.json"));

  GcConfig cfg = GcConfig::development();
  cfg.storage.compression = "none";
  // Execution receives no config argument, so the setting has to be saved to the repository to
  // reach it. Even with "none" configured, the large object ends up with tag 1 below.
  ASSERT_TRUE(cfg.save(sd));
  GcExecutionResult r = run(plan({}, {}, cfg));
  // Only the object that became smaller is counted. The small one is rewritten too, with a 0 byte
  // in front, which makes it one byte longer.
  EXPECT_EQ(r.objects_recompressed, 1u);
  EXPECT_EQ(read_text(object_file(small_id)), std::string(1, '\0') + small);
  const std::string packed = read_text(object_file(big_id));
  EXPECT_EQ(packed[0], '\x01');
  // Savings compare whole files, so the tag byte of the new form is included in the size that is
  // subtracted.
  EXPECT_EQ(r.recompression_savings, big.size() - packed.size());
  EXPECT_EQ(r.audit.space_freed_bytes, r.recompression_savings);
  EXPECT_EQ(*store.retrieve(small_id), small);
  EXPECT_EQ(*store.retrieve(big_id), big);
  EXPECT_TRUE(find_uncompressed_objects(sd)->empty());
}

TEST_F(GcTest, LegacyObjectsOverTheSizeLimitStayRawAndReadable) {
  const std::string huge(64 * 1024, 'z');  // compresses well, but exceeds the limit
  const std::string id = hash_bytes(huge);
  write_text(object_file(id), huge);
  write_seal(put_tree({{"a", "a"}}));
  Index refs;
  refs.upsert("h", id, huge.size());
  ASSERT_TRUE(refs.save(sd / "workspaces/main/index.json"));

  GcConfig cfg = GcConfig::development();
  // The object has 65536 bytes, 16 times this limit. It gets the raw tag and grows to 65537 bytes
  // instead of being compressed, and so is not counted as recompressed.
  cfg.storage.max_object_size_bytes = 4096;
  ASSERT_TRUE(cfg.save(sd));
  GcExecutionResult r = run(plan({}, {}, cfg));
  EXPECT_EQ(r.objects_recompressed, 0u);
  EXPECT_EQ(read_text(object_file(id)), std::string(1, '\0') + huge);
  // Reading goes through a store with the same 4096 byte limit, to show that the rewritten object
  // can be fetched under the limit that was configured.
  const ObjectStore limited{.objects_dir = sd / "objects", .max_object_size = 4096};
  EXPECT_EQ(*limited.retrieve(id), huge);
}

TEST_F(GcTest, EmptyPlanWritesOnlyAnAuditRecord) {
  GcExecutionResult r = run(plan());
  EXPECT_EQ(r.audit.actions_planned, 0u);
  EXPECT_EQ(r.audit.actions_executed, 0u);
  // With nothing skipped the key is left out of the record altogether, rather than written as an
  // empty list.
  EXPECT_EQ(read_text(GcAuditLogger(sd).path()).find("skipped_details"), std::string::npos);
  EXPECT_FALSE(fs::exists(sd / "gc/tombstones.jsonl"));
}

// A child process keeps sealing under zorv.lock, holding the lock a while
// between storing its objects and writing the seal, while the parent plans
// and executes over and over. Afterwards every object of every seal's tree
// must still be there.
TEST_F(GcTest, CollectionBesideALoopOfSealsLeavesEverySealRestorable) {
  // These five objects are unreferenced from the beginning and give the collector certain work,
  // which the minimum of 5 pruned objects at the end relies on.
  for (int i = 0; i < 5; ++i) put(fmt::format("initial garbage {}", i));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ObjectStore s{.objects_dir = sd / "objects"};
    Index index;
    for (int round = 0; round < 25; ++round) {
      {
        auto lock = RepoLock::acquire_named(sd, "zorv.lock", 5s);
        // The child leaves through `_exit`, which skips destructors and exit handlers, so it
        // cannot remove the temporary directory the parent still uses. Each step has its own code,
        // so the status tells where it failed.
        if (!lock) _exit(2);
        for (int f = 0; f < 3; ++f) {
          std::string content = fmt::format("round {} file {}", round, f);
          auto id = s.store(content);
          if (!id) _exit(3);
          // The index lives on across rounds and the same three paths are overwritten each time.
          // Contents of earlier rounds are then reachable only through the trees of their own
          // seals.
          index.upsert(fmt::format("f{}.txt", f), *id, content.size());
        }
        auto tree = s.store(tree_json(index));
        if (!tree) _exit(4);
        // In this pause the new objects are on disk but nothing refers to them yet, so they look
        // just like garbage. A prune that ignored the lock could delete them here.
        std::this_thread::sleep_for(8ms);
        if (!index.save(sd / "workspaces/main/index.json")) _exit(5);
        Seal seal = Seal::create(std::nullopt, *tree, AgentIdentity{"child", AgentType::Agent},
                                 std::nullopt, TaskStatus::InProgress, {}, {},
                                 fmt::format("round {}", round), {}, std::nullopt);
        if (!atomic_write(sd / "seals" / (seal.id + ".json"), seal.to_pretty_json())) _exit(6);
      }  // lock released: give the other process a turn
      std::this_thread::sleep_for(12ms);
    }
    _exit(0);
  }

  int runs = 0, status = 0;
  std::uint64_t pruned = 0;
  for (;;) {
    // The child is polled before the collection, and the loop ends only after it. One full plan
    // and execution therefore always runs after the last seal has been written.
    pid_t done = waitpid(child, &status, WNOHANG);
    auto p = GcPlan::generate(sd, GcConfig::development(), {}, {});
    ASSERT_TRUE(p) << p.error().message();
    auto r = execute_plan(sd, *p, {});
    ASSERT_TRUE(r) << r.error().message();
    pruned += r->objects_pruned;
    ++runs;
    if (done == child) break;
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The child sleeps at least 25 * 20ms = 500ms in total, which leaves room for several
  // collections beside it. The minimum makes sure the two really overlapped.
  EXPECT_GE(runs, 3);
  EXPECT_GE(pruned, 5u);

  auto seals = load_all_seals(sd);
  ASSERT_TRUE(seals);
  // One seal per round, so none was lost or overwritten. Each tree is then followed down to its
  // entries, since a missing content object would not show up in the seal or the tree.
  ASSERT_EQ(seals->size(), 25u);
  for (const auto& seal : *seals) {
    auto tree = store.retrieve(seal.tree);
    ASSERT_TRUE(tree) << seal.summary;
    auto index = parse_tree(*tree);
    ASSERT_TRUE(index);
    for (const auto& [path, entry] : index->entries)
      EXPECT_TRUE(store.retrieve(entry.hash)) << seal.summary << " " << path;
  }
}

}  // namespace
}  // namespace zorv
