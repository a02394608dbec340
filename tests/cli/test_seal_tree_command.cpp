// End-to-end runs of zorv spec done where two specs changed one file from
// the same base: which runs start the convergence of the completed specs,
// the pending record and event it leaves, and the deferred trigger.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "support/project_test.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFiveLines = "a\nb\nc\nd\ne\n";

class SealTreeCommand : public ProjectTest {
 protected:
  void SetUp() override {
    write_text(proj_ / "shared.txt", kFiveLines);
    write_text(proj_ / "other.txt", "x\n");
    ASSERT_TRUE(make_git_project(proj_.path()));
    ok({"init", "--yes"});
    // Only the completion convergence runs, not the one after each seal.
    config("[watch]\nauto_converge_on_seal = false\n");
    ok({"spec", "add", "--id", "a"});
    ok({"spec", "add", "--id", "b"});
    base_ = read_text(state() / "workspaces/main/HEAD");
  }

  void config(const std::string& table) {
    write_text(state() / "config.toml", read_text(state() / "config.toml") + "\n" + table);
  }
  // `zorv spec done a` on a's edit of shared.txt, then b's edit made on the
  // base again, sealed by `zorv spec done b` (blocked first when asked).
  RunResult both_done(const std::string& a_text, const std::string& b_text, bool block_b) {
    write_text(proj_ / "shared.txt", a_text);
    EXPECT_EQ(run({"spec", "done", "a", "-s", "a done"}).status, 0);
    EXPECT_EQ(run({"restore", base_, "--force"}).status, 0);
    write_text(proj_ / "shared.txt", b_text);
    if (block_b) {
      EXPECT_EQ(run({"spec", "update", "b", "--status", "blocked"}).status, 0);
    }
    return run({"spec", "done", "b"});
  }

  // b, blocked, done after a with `b_text`: the pending record and the
  // event of the run, and the work tree left as it was.
  void expect_converged(const std::string& b_text, bool clean, const std::string& severity,
                        const std::string& details) {
    const RunResult r = both_done("A\nb\nc\nd\ne\n", b_text, true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Spec \"b\" marked as done."), std::string::npos) << r.out;
    EXPECT_EQ(spec_status("b"), "complete");

    // The spec done first, then the done spec it overlaps.
    const std::string text = read_text(pending());
    const json::Json record = json::Json::parse(text);
    const std::string timestamp = record.value("timestamp", "");
    EXPECT_EQ(text, fmt::format("{{\n  \"type\": \"convergence_v3\",\n  \"specs\": [\n    \"b\",\n"
                                "    \"a\"\n  ],\n  \"merged_files\": [\n    \"shared.txt\"\n  ],\n"
                                "  \"is_clean\": {},\n  \"timestamp\": \"{}\"\n}}",
                                clean, timestamp));
    EXPECT_TRUE(timestamp.ends_with("+00:00")) << timestamp;
    EXPECT_EQ(events("completion_convergence"),
              (std::vector<std::pair<std::string, std::string>>{{severity, details}}));
    // Nothing is written until the result is materialised.
    EXPECT_EQ(read_text(proj_ / "shared.txt"), b_text);
  }

  fs::path state() const { return proj_ / ".zorv"; }
  fs::path pending() const { return state() / "convergence_v3_pending.json"; }
  std::string spec_status(const std::string& id) const {
    return json::Json::parse(read_text(state() / "specs" / (id + ".json")))["status"];
  }
  // (severity, details) of every event of `type`.
  std::vector<std::pair<std::string, std::string>> events(const std::string& type) const {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string all = read_text(state() / "security" / "events.jsonl");
    for (std::size_t start = 0, end; start < all.size(); start = end + 1) {
      end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      const json::Json e = json::Json::parse(all.substr(start, end - start));
      if (e["event_type"] == type) out.emplace_back(e["severity"], e["details"]);
    }
    return out;
  }

  std::string base_;
};

// The seal that spec done records first completes a spec that is not
// blocked, so marking it done afterwards starts no convergence.
TEST_F(SealTreeCommand, DoneOfAnUnblockedSpecStartsNoConvergence) {
  const RunResult r = both_done("A\nb\nc\nd\ne\n", "a\nb\nc\nd\nE\n", false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(spec_status("a"), "complete");
  EXPECT_EQ(spec_status("b"), "complete");
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_TRUE(events("completion_convergence").empty());
  EXPECT_TRUE(events("completion_convergence_error").empty());
}

// A blocked spec keeps its status through that seal and is marked done in
// full: it converges with the done specs that changed the same file.
TEST_F(SealTreeCommand, DoneOfABlockedSpecConvergesTheOverlappingDoneSpecs) {
  expect_converged("a\nb\nc\nd\nE\n", true, "info",
                   "Spec 'b' completed, convergence fired: 1 files merged, 0 escalations, "
                   "clean=true");
}

TEST_F(SealTreeCommand, AConflictingBlockedSpecLeavesAnUncleanRecord) {
  expect_converged("B\nb\nc\nd\ne\n", false, "warning",
                   "Spec 'b' completed, convergence fired: 1 files merged, 1 escalations, "
                   "clean=false");
}

TEST_F(SealTreeCommand, DeferredTriggerLeavesConvergenceToTheFinish) {
  config("[convergence]\ntrigger = \"deferred\"\n");
  const RunResult r = both_done("A\nb\nc\nd\ne\n", "a\nb\nc\nd\nE\n", true);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(spec_status("b"), "complete");
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_TRUE(events("completion_convergence").empty());
}

}  // namespace
}  // namespace zorv::testing
