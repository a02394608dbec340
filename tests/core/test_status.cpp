/*
 * Builds status records by hand, converts them with to_json and compares the dumped text exactly,
 * so key order, omitted keys and timestamp format are all pinned. Both helpers use fixed times,
 * which keeps the expected strings independent of the clock. A change to the output's keys or
 * their order has to be made in these literals too.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/foundation/jsonio.hpp"
#include "core/records/status.hpp"

namespace zorv {
namespace {

// The fraction is printed in groups of three digits, as short as the value allows: 0 ns gives
// "05Z", 120'000'000 ns gives "05.120Z" and 1'500'000 ns gives "05.001500Z".
Timestamp status_at(std::int64_t secs, std::int64_t nanos = 0) {
  return from_unix_seconds(secs) + std::chrono::nanoseconds(nanos);
}

SpecBrief brief(std::string id, std::string status) {
  SpecBrief b;
  b.id = std::move(id);
  // Reads b.id because the parameter id has already been moved from.
  b.title = "Title of " + b.id;
  b.agent = "bot";
  b.seal_count = 2;
  b.files_changed = 3;
  b.last_activity = status_at(1735787045, 1'500'000);
  // completion_summary stays unset, so the key is left out unless a test fills it in.
  b.status = std::move(status);
  return b;
}

TEST(StatusOutputTest, EmptyProjectWritesEveryListButUntrackedChanges) {
  StatusOutput s;
  s.project_name = "demo";
  s.timestamp = status_at(1735787045);
  s.commit_mode = "user";
  // The agent counts and the file total are not assigned above, so the zeros also check the
  // defaults of a fresh StatusOutput.
  EXPECT_EQ(json::dump_pretty(to_json(s)),
            "{\n"
            "  \"project_name\": \"demo\",\n"
            "  \"timestamp\": \"2025-01-02T03:04:05Z\",\n"
            "  \"agents\": {\n"
            "    \"active\": 0,\n"
            "    \"done\": 0,\n"
            "    \"idle\": 0,\n"
            "    \"total\": 0\n"
            "  },\n"
            "  \"specs_in_progress\": [],\n"
            "  \"specs_completed\": [],\n"
            "  \"specs_committed\": [],\n"
            "  \"total_files_changed\": 0,\n"
            "  \"stale_specs\": [],\n"
            "  \"commit_mode\": \"user\"\n"
            "}");
}

TEST(StatusOutputTest, FullReportKeyOrder) {
  StatusOutput s;
  s.project_name = "demo";
  s.timestamp = status_at(1735787045, 120'000'000);
  // Positional order is active, done, idle, total; the differing values would expose two swapped
  // fields.
  s.agents = AgentSummary{1, 2, 3, 6};
  s.specs_in_progress.push_back(brief("a", "in-progress"));
  // The only brief given a summary, so the other three show the key absent within the same report.
  SpecBrief done = brief("b", "complete");
  done.completion_summary = "all green";
  s.specs_completed.push_back(done);
  s.specs_committed.push_back(brief("c", "complete"));
  s.total_files_changed = 9;
  s.stale_specs.push_back(brief("d", "pending"));
  s.commit_mode = "auto";
  s.untracked_changes = {"src/x.rs", "z.txt"};
  EXPECT_EQ(json::dump_compact(to_json(s)),
            R"({"project_name":"demo","timestamp":"2025-01-02T03:04:05.120Z",)"
            R"("agents":{"active":1,"done":2,"idle":3,"total":6},)"
            R"("specs_in_progress":[{"id":"a","title":"Title of a","agent":"bot","seal_count":2,"files_changed":3,"last_activity":"2025-01-02T03:04:05.001500Z","status":"in-progress"}],)"
            R"("specs_completed":[{"id":"b","title":"Title of b","agent":"bot","seal_count":2,"files_changed":3,"last_activity":"2025-01-02T03:04:05.001500Z","status":"complete","completion_summary":"all green"}],)"
            R"("specs_committed":[{"id":"c","title":"Title of c","agent":"bot","seal_count":2,"files_changed":3,"last_activity":"2025-01-02T03:04:05.001500Z","status":"complete"}],)"
            R"("total_files_changed":9,)"
            R"("stale_specs":[{"id":"d","title":"Title of d","agent":"bot","seal_count":2,"files_changed":3,"last_activity":"2025-01-02T03:04:05.001500Z","status":"pending"}],)"
            R"("commit_mode":"auto","untracked_changes":["src/x.rs","z.txt"]})");
}

TEST(StatusOutputTest, SpecBriefWithoutCompletionSummaryHasSevenKeys) {
  json::Json j = to_json(brief("a", "blocked"));
  // Must stop the test on a wrong size, since std::prev below is undefined on an empty object.
  ASSERT_EQ(j.size(), 7u);
  // Holds only while keys keep insertion order; sorted keys would end with "title".
  EXPECT_EQ(std::prev(j.end()).key(), "status");
  EXPECT_FALSE(j.contains("completion_summary"));
}

}  // namespace
}  // namespace zorv
