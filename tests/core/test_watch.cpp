// The watch loop over real seals: which seals are news, when overlaps are
// looked for and converged, what is remembered across restarts, the
// conflict records of an unclean convergence, and how fast a stop lands.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/crypto.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/converge_all.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/watch/watch.hpp"
#include "support/matchers.hpp"
#include "support/repo_fixture.hpp"

namespace zorv::watch {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using zorv::testing::apply_edits;
using zorv::testing::Edits;
using zorv::testing::IsOk;
using zorv::testing::read_text;
using zorv::testing::RepoTest;
using zorv::testing::write_text;

using Files = std::vector<std::string>;

class WatchTest : public RepoTest {
 protected:
  // The seal every spec's work starts from.
  void base(const Edits& files) {
    apply_edits(dir_.path(), files);
    base_seal_ = seal_as(std::nullopt);
  }
  // The tree put back to the base, the edits sealed for `spec` (added on
  // the base when new); the new seal's id.
  std::string work(const std::string& spec, const Edits& edits) {
    EXPECT_THAT(restore(repo_, base_seal_), IsOk());
    if (!repo_.load_spec(spec)) {
      EXPECT_THAT(add_spec(repo_, Spec::with_slug(spec, spec, "Title " + spec, "")), IsOk());
    }
    apply_edits(dir_.path(), edits);
    return seal_as(spec);
  }
  std::string seal_as(const std::optional<std::string>& spec) {
    auto s = testing::seal_as_spec_agent(repo_, spec, "work on " + spec.value_or("base"));
    EXPECT_THAT(s, IsOk());
    return s ? s->seal.id : std::string();
  }

  // The loop's state as a start would build it.
  void start() {
    auto s = WatchState::load(repo_);
    ASSERT_THAT(s, IsOk());
    state_ = std::move(*s);
  }
  // One cycle; the events it sent.
  std::vector<WatchEvent> cycle(bool auto_converge = true) {
    EXPECT_THAT(
        run_cycle(repo_, auto_converge, ConvergenceStrategy::Escalate, state_, summary_, events_),
        IsOk());
    std::vector<WatchEvent> sent;
    while (auto e = events_.try_receive()) sent.push_back(std::move(*e));
    return sent;
  }
  template <class T>
  static std::vector<T> only(const std::vector<WatchEvent>& events) {
    std::vector<T> out;
    for (const WatchEvent& e : events) {
      if (const T* v = std::get_if<T>(&e)) out.push_back(*v);
    }
    return out;
  }
  // The kinds in the order they were sent.
  static std::vector<std::size_t> kinds(const std::vector<WatchEvent>& events) {
    std::vector<std::size_t> out;
    for (const WatchEvent& e : events) out.push_back(e.index());
    return out;
  }

  std::filesystem::path state_file() const { return repo_.state_dir() / "watch_state.json"; }
  std::string fingerprint_of(const Files& specs) {
    std::string out;
    for (const std::string& id : specs) {
      auto spec = repo_.load_spec(id);
      EXPECT_THAT(spec, IsOk());
      out += (out.empty() ? "" : "|") + id + ":" + spec->sealed_by.back();
    }
    return out;
  }

  std::string base_seal_;
  WatchState state_;
  WatchSummary summary_;
  Channel<WatchEvent> events_;
};

constexpr std::size_t kSeal = 0, kOverlap = 1, kStarted = 2, kCompleted = 3, kFailed = 4,
                      kConflict = 5, kAlready = 6;

TEST_F(WatchTest, OnlySealsMadeAfterTheStartAreReportedOnce) {
  base({{"f.txt", "f\n"}, {"g.txt", "g\n"}});
  work("a", {{"f.txt", "from a\n"}});
  start();
  // The first cycle looks for overlaps (one spec: none) and reports nothing.
  EXPECT_THAT(cycle(), IsEmpty());

  const std::string b = work("b", {{"g.txt", "from b\n"}, {"new.txt", "n\n"}});
  const auto sent = cycle();
  const auto seals = only<SealDetected>(sent);
  // The restore to the base moved HEAD but made no seal: only b's is new.
  ASSERT_EQ(seals.size(), 1u);
  EXPECT_EQ(seals[0].seal_id, b.substr(0, 12));
  EXPECT_EQ(seals[0].agent_id, "agent-b");
  EXPECT_EQ(seals[0].spec_id, "b");
  EXPECT_THAT(seals[0].files, ::testing::UnorderedElementsAre("g.txt", "new.txt"));
  EXPECT_EQ(sent.size(), 1u);  // different files: no overlap

  EXPECT_THAT(cycle(), IsEmpty());
  EXPECT_EQ(summary_.seals_detected, 1u);
  EXPECT_EQ(summary_.cycles, 3u);
  EXPECT_EQ(summary_.overlaps_detected, 0u);
}

TEST_F(WatchTest, FirstCycleLooksForOverlapsWithoutNewSeals) {
  base({{"f.txt", "one\ntwo\nthree\n"}});
  work("a", {{"f.txt", "ONE\ntwo\nthree\n"}});
  work("b", {{"f.txt", "one\ntwo\nTHREE\n"}});
  start();
  const auto first = cycle(false);
  ASSERT_EQ(kinds(first), (std::vector<std::size_t>{kOverlap}));
  const auto overlap = std::get<OverlapDetected>(first[0]);
  EXPECT_EQ(overlap.files, Files{"f.txt"});
  EXPECT_EQ(overlap.specs, (Files{"a", "b"}));
  // Nothing new afterwards: nothing looked at.
  EXPECT_THAT(cycle(false), IsEmpty());
  EXPECT_EQ(summary_.overlaps_detected, 1u);

  // With automatic convergence off nothing is merged or remembered.
  work("c", {{"c.txt", "c\n"}});
  EXPECT_EQ(kinds(cycle(false)), (std::vector<std::size_t>{kSeal, kOverlap}));
  EXPECT_EQ(summary_.convergences_triggered, 0u);
  EXPECT_THAT(state_.converged_fingerprints, IsEmpty());
  EXPECT_FALSE(path_exists(state_file()));
  EXPECT_EQ(read_text(dir_ / "f.txt"), "one\ntwo\nthree\n");
}

TEST_F(WatchTest, EachConstellationConvergesOnce) {
  base({{"f.txt", "one\ntwo\nthree\n"}});
  work("a", {{"f.txt", "ONE\ntwo\nthree\n"}});
  work("b", {{"f.txt", "one\ntwo\nTHREE\n"}});
  start();
  const auto sent = cycle();
  ASSERT_EQ(kinds(sent), (std::vector<std::size_t>{kOverlap, kStarted, kCompleted}));
  EXPECT_EQ(std::get<ConvergenceStarted>(sent[1]).files, Files{"f.txt"});
  EXPECT_EQ(std::get<ConvergenceStarted>(sent[1]).specs, (Files{"a", "b"}));
  const auto done = std::get<ConvergenceCompleted>(sent[2]);
  EXPECT_EQ(done.files, Files{"f.txt"});
  EXPECT_EQ(done.merged_count, 1u);
  EXPECT_EQ(read_text(dir_ / "f.txt"), "ONE\ntwo\nTHREE\n");
  // Run with escalate, never most-recent.
  EXPECT_THAT(read_text(repo_.state_dir() / "security" / "events.jsonl"),
              HasSubstr("strategy=escalate"));

  const std::string first = fingerprint_of({"a", "b"});
  EXPECT_EQ(read_text(state_file()),
            "{\n  \"converged_fingerprints\": [\n    \"" + first + "\"\n  ]\n}");
  EXPECT_EQ(summary_.convergences_triggered, 1u);
  EXPECT_EQ(summary_.convergences_succeeded, 1u);

  // An unrelated seal: the overlap is still there but already converged.
  work("c", {{"c.txt", "c\n"}});
  EXPECT_EQ(kinds(cycle()), (std::vector<std::size_t>{kSeal, kOverlap}));
  // A new seal on one of the overlapping specs is a new constellation.
  work("a", {{"f.txt", "ONE!\ntwo\nthree\n"}});
  EXPECT_EQ(kinds(cycle()), (std::vector<std::size_t>{kSeal, kOverlap, kStarted, kCompleted}));
  EXPECT_EQ(summary_.convergences_triggered, 2u);
  const std::string second = fingerprint_of({"a", "b"});
  EXPECT_NE(first, second);
  EXPECT_EQ(state_.converged_fingerprints, (std::set<std::string>{first, second}));

  // Nor again after a restart, which reads the fingerprints back.
  start();
  EXPECT_EQ(state_.converged_fingerprints, (std::set<std::string>{first, second}));
  EXPECT_EQ(kinds(cycle()), (std::vector<std::size_t>{kOverlap}));
  EXPECT_EQ(summary_.convergences_triggered, 2u);
}

// A new seal whose own convergence succeeded has converged its
// constellation already: it is remembered as converged (here with automatic
// convergence off, so nothing else records it).
TEST_F(WatchTest, SealThatConvergedItselfIsNotConvergedAgain) {
  base({{"f.txt", "one\ntwo\nthree\n"}});
  work("a", {{"f.txt", "ONE\ntwo\nthree\n"}});
  start();
  EXPECT_THAT(cycle(false), IsEmpty());
  const std::string b = work("b", {{"f.txt", "one\ntwo\nTHREE\n"}});
  auto stored = repo_.load_seal(b);
  ASSERT_THAT(stored, IsOk());
  stored->convergence = SealConvergenceResult{.attempted = true,
                                              .succeeded = true,
                                              .files_merged = 1,
                                              .overlaps_detected = 1,
                                              .specs_involved = {"b", "a"},
                                              .message = std::nullopt};
  write_text(repo_.state_dir() / "seals" / (b + ".json"), stored->to_pretty_json());

  const auto sent = cycle(false);
  ASSERT_EQ(kinds(sent), (std::vector<std::size_t>{kSeal, kAlready, kOverlap}));
  const auto already = std::get<AlreadyConverged>(sent[1]);
  EXPECT_EQ(already.seal_id, b.substr(0, 12));
  EXPECT_EQ(already.specs, (Files{"b", "a"}));
  EXPECT_EQ(already.files_merged, 1u);
  EXPECT_EQ(summary_.convergences_triggered, 0u);
  EXPECT_EQ(state_.converged_fingerprints, (std::set<std::string>{fingerprint_of({"a", "b"})}));
}

TEST_F(WatchTest, FailedConvergenceIsRetriedAndNothingIsSaved) {
  base({{"f.txt", "one\ntwo\nthree\n"}, {".zorvignore", ".git\n"}});
  work("a", {{"f.txt", "ONE\ntwo\nthree\n"}, {"draft.txt", "added by a\n"}});
  // Unsealed work in a file the merge would write: the apply is refused.
  work("b", {{"f.txt", "one\ntwo\nTHREE\n"},
             {".zorvignore", ".git\ndraft.txt\n"},
             {"draft.txt", "not sealed by anyone\n"}});
  start();
  const auto sent = cycle();
  ASSERT_EQ(kinds(sent), (std::vector<std::size_t>{kOverlap, kStarted, kFailed}));
  const auto failed = std::get<ConvergenceFailed>(sent[2]);
  EXPECT_EQ(failed.files, Files{"f.txt"});
  EXPECT_THAT(failed.error, StartsWith("converge-all apply refused: 'draft.txt'"));
  EXPECT_EQ(summary_.convergences_failed, 1u);
  EXPECT_EQ(summary_.convergences_succeeded, 0u);
  EXPECT_THAT(state_.converged_fingerprints, IsEmpty());
  EXPECT_FALSE(path_exists(state_file()));
  EXPECT_EQ(read_text(dir_ / "draft.txt"), "not sealed by anyone\n");

  // The next look at the same constellation tries again.
  write_text(dir_ / "c.txt", "c\n");
  ASSERT_THAT(add_spec(repo_, Spec::with_slug("c", "c", "Title c", "")), IsOk());
  ASSERT_FALSE(seal_as("c").empty());
  const auto again = cycle();
  EXPECT_THAT(kinds(again), ::testing::Contains(kStarted));
  EXPECT_EQ(summary_.convergences_triggered, 2u);
}

// Escalated files become conflict records; a run that refused to write its
// result converged nothing, though the constellation counts as handled.
TEST_F(WatchTest, EscalationsBecomeConflictRecords) {
  base({{"f.txt", "one\n"}, {"g.txt", "two\n"}, {"h.txt", "1\n2\n3\n"}});
  const std::string a =
      work("a", {{"f.txt", "one from a\n"}, {"g.txt", "two from a\n"}, {"h.txt", "A\n2\n3\n"}});
  const std::string b =
      work("b", {{"f.txt", "one from b\n"}, {"g.txt", "two from b\n"}, {"h.txt", "1\n2\nB\n"}});
  start();
  const auto sent = cycle();
  EXPECT_EQ(kinds(sent), (std::vector<std::size_t>{kOverlap, kStarted, kConflict, kConflict}));
  EXPECT_EQ(summary_.conflicts, 2u);
  EXPECT_EQ(summary_.convergences_succeeded, 0u);
  EXPECT_EQ(read_text(dir_ / "f.txt"), "one from b\n");
  EXPECT_EQ(read_text(dir_ / "h.txt"), "1\n2\nB\n");
  // The run did merge a file, in memory only.
  auto dry = converge_all(repo_, ConvergenceStrategy::Escalate, false);
  ASSERT_THAT(dry, IsOk());
  EXPECT_GT(dry->total_auto_merged + dry->total_resolutions, 0u);
  EXPECT_FALSE(dry->is_clean);
  EXPECT_TRUE(state_.converged_fingerprints.contains(fingerprint_of({"a", "b"})));
  EXPECT_TRUE(path_exists(state_file()));

  const auto conflicts = only<ConflictRecorded>(sent);
  std::map<std::string, ConflictRecorded> by_path;
  for (const auto& c : conflicts) by_path.emplace(c.file_path, c);
  ASSERT_EQ(by_path.size(), 2u);

  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(repo_.state_dir() / "conflicts")) {
    files.push_back(e.path());
  }
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const std::string text = read_text(file);
    EXPECT_NE(text.back(), '\n');
    auto doc = json::parse(text);
    ASSERT_THAT(doc, IsOk());
    EXPECT_THAT(doc->keys, ElementsAre("id", "file_path", "spec_a", "spec_b", "agent_a", "agent_b",
                                       "seal_a", "seal_b", "reason", "timestamp"));
    const auto member = [&](const char* key) { return doc->get(key)->string; };
    const auto it = by_path.find(member("file_path"));
    ASSERT_NE(it, by_path.end());
    const ConflictRecorded& event = it->second;
    EXPECT_EQ(member("reason"), event.reason);
    EXPECT_EQ(member("timestamp"), format_rfc3339(event.timestamp));
    EXPECT_EQ(member("id"),
              blake3_hex(member("file_path") + ":" + std::to_string(unix_nanos(event.timestamp)) +
                         ":" + event.reason));
    EXPECT_EQ(file.filename().string(), member("id") + ".json");
    EXPECT_EQ(text.find("  \"id\""), 2u);  // two-space indentation
    // The base of the run is a's side or b's; either way both are named.
    const bool a_left = member("spec_a") == "a";
    EXPECT_EQ(member("spec_b"), a_left ? "b" : "a");
    EXPECT_EQ(member("agent_a"), a_left ? "agent-a" : "agent-b");
    EXPECT_EQ(member("seal_a"), a_left ? a : b);
    EXPECT_EQ(member("agent_b"), a_left ? "agent-b" : "agent-a");
    EXPECT_EQ(member("seal_b"), a_left ? b : a);
    EXPECT_THAT(event.agents, ::testing::UnorderedElementsAre("agent-a", "agent-b"));
    // The event names the record's file, below the project root.
    EXPECT_EQ(event.record_file, ".zorv/conflicts/" + file.filename().string());
    EXPECT_TRUE(std::filesystem::equivalent(repo_.root() / event.record_file, file));
  }
}

TEST_F(WatchTest, StateFileReadsOnlyAWellFormedFingerprintList) {
  base({{"f.txt", "f\n"}});
  const struct {
    std::optional<std::string> text;
    std::set<std::string> fingerprints;
  } cases[] = {
      {std::nullopt, {}},
      {R"({"converged_fingerprints": ["a:1|b:2", "c:"], "other": 1})", {"a:1|b:2", "c:"}},
      {R"({"other": ["a:1"]})", {}},
      {R"({"converged_fingerprints": ["a:1"], "converged_fingerprints": ["b:2"]})", {}},
      {R"({"converged_fingerprints": "a:1"})", {}},
      {R"({"converged_fingerprints": [1]})", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(no file)"));
    if (c.text) {
      write_text(state_file(), *c.text);
    } else {
      std::filesystem::remove(state_file());
    }
    auto state = WatchState::load(repo_);
    ASSERT_THAT(state, IsOk());
    EXPECT_EQ(state->converged_fingerprints, c.fingerprints);
    EXPECT_EQ(state->known_seals, (std::set<std::string>{base_seal_}));
    EXPECT_TRUE(state->first_cycle);
  }
}

TEST_F(WatchTest, FingerprintNamesEachSpecWithItsLatestSeal) {
  base({{"f.txt", "f\n"}});
  const std::string a = work("a", {{"f.txt", "from a\n"}});
  const std::string b = work("b", {{"f.txt", "from b\n"}});
  ASSERT_THAT(add_spec(repo_, Spec::with_slug("c", "c", "Title c", "")), IsOk());
  const std::vector<OverlapSet> sets = {
      {.files = {"f.txt"}, .specs = {"b", "c"}, .details = {}},
      {.files = {"g.txt"}, .specs = {"a", "gone", "b"}, .details = {}}};
  EXPECT_EQ(overlap_fingerprint(repo_, sets), "a:" + a + "|b:" + b + "|c:|gone:");
  EXPECT_EQ(lookup_spec_last_agent(repo_, "a"), std::make_pair(std::string("agent-a"), a));
  EXPECT_EQ(lookup_spec_last_agent(repo_, "c"), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(lookup_spec_last_agent(repo_, "gone"), std::make_pair(std::string(), std::string()));
}

// A stop lands within a slice of the wait, whether it is a message or the
// stop channel's sender going away; the loop then closes the event channel.
// An interval too long to count in milliseconds still waits (it does not
// wrap round to a loop without waits).
TEST_F(WatchTest, StopEndsTheWaitWithinASlice) {
  base({{"f.txt", "f\n"}});
  const std::vector<std::pair<bool, std::uint64_t>> cases = {
      {true, 5}, {false, 5}, {true, std::uint64_t{1} << 63}, {true, ~std::uint64_t{0}}, {false, 18446744073709552ull}};
  for (const auto& [by_message, interval] : cases) {
    SCOPED_TRACE(fmt::format("{}, interval {}", by_message ? "stop message" : "sender closed", interval));
    auto events = std::make_shared<Channel<WatchEvent>>();
    auto stop = std::make_shared<Channel<StopMessage>>();
    WatchConfig config;
    config.interval = interval;
    std::promise<void> cycled;
    std::atomic<int> cycles{0};
    config.after_cycle = [&] {
      if (cycles++ == 0) cycled.set_value();
    };
    auto run =
        std::async(std::launch::async, [&] { return run_watch_loop(repo_, config, events, stop); });
    // The stop is asked for once the first cycle is done and the wait begun.
    ASSERT_EQ(cycled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto asked = std::chrono::steady_clock::now();
    if (by_message) {
      ASSERT_TRUE(stop->send(StopMessage{}));
    } else {
      stop->close_sender();
    }
    ASSERT_EQ(run.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(600));
    auto summary = run.get();
    ASSERT_THAT(summary, IsOk());
    EXPECT_EQ(summary->cycles, 1u);
    EXPECT_TRUE(events->drained());
  }
}

TEST_F(WatchTest, LoopThatCannotReadTheHistoryFailsAndClosesTheEvents) {
  write_text(repo_.workspace_dir() / "HEAD", std::string(64, 'a'));
  auto events = std::make_shared<Channel<WatchEvent>>();
  auto stop = std::make_shared<Channel<StopMessage>>();
  EXPECT_FALSE(run_watch_loop(repo_, WatchConfig{}, events, stop));
  EXPECT_TRUE(events->drained());
}

}  // namespace
}  // namespace zorv::watch
