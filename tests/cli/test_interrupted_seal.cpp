// A seal or restore killed at each step of its writes, through the test
// kill point: the next command sees either no seal (the work still there to
// seal) or the whole of it (HEAD, index, spec head and spec record agree),
// and readers see the completed seal before any writer has settled it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "support/interrupted_test.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class InterruptedSeal : public InterruptedTest {
 protected:
  void SetUp() override { fresh(); }
  // An empty project again, set up as at the start.
  void fresh() {
    start_over({{"README.md", "readme\n"}});
    ok({"init", "--yes"});
    ok({"spec", "add", "--id", "bulk"});
  }

  json::Json spec() const { return json::Json::parse(read_text(proj_ / ".zorv/specs/bulk.json")); }
  static bool holds(const json::Json& list, const std::string& id) {
    return std::ranges::any_of(list, [&](const json::Json& v) { return v.get<std::string>() == id; });
  }
  void expect_clean_state() {
    const RunResult s = run({"state"});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(s.out.find("new") == std::string::npos) << s.out;
  }
  std::vector<std::string> new_seals(const std::vector<std::string>& before) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(proj_ / ".zorv/seals")) {
      const std::string id = e.path().stem().string();
      if (e.path().extension() == ".json" && std::ranges::find(before, id) == before.end()) out.push_back(id);
    }
    return out;
  }
  std::vector<std::string> seals() const { return new_seals({}); }
};

struct KillCase {
  const char* step;
  bool paths_only;
};

// Killed before the seal's file landed there is no seal and the work is
// still to be sealed; killed after it, the seal is there whole.
TEST_F(InterruptedSeal, ASpecSealKilledAtAnyStepIsNoSealOrTheWholeSeal) {
  const KillCase cases[] = {{"move-named", false}, {"seal-file", false}, {"head", false},
                            {"index", false},      {"spec-head", false}, {"spec", false},
                            {"index", true}};
  for (const KillCase& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.paths_only ? " (paths)" : ""));
    fresh();
    const std::string before_head = head_file();
    const std::vector<std::string> before = seals();
    write_text(proj_ / "src/a.txt", "a\n");
    write_text(proj_ / "src/b.txt", "b\n");
    std::vector<std::string> args = {"seal", "-s", "bulk", "--spec", "bulk", "--agent", "worker"};
    if (c.paths_only) args.insert(args.end(), {"--paths", "src"});
    const RunResult k = killed_at(c.step, args);
    ASSERT_EQ(k.status, -1) << "not killed: " << k.out << k.err;

    const std::vector<std::string> landed = new_seals(before);
    if (std::string(c.step) == "move-named") {
      EXPECT_TRUE(landed.empty());
      const RunResult s = run({"state"});
      EXPECT_NE(s.out.find("src/a.txt"), std::string::npos) << s.out;
      EXPECT_EQ(head_file(), before_head);
      ok({"seal", "-s", "again", "--spec", "bulk", "--agent", "worker"});
      EXPECT_TRUE(leftovers().empty()) << leftovers().front();
      EXPECT_EQ(spec()["sealed_by"].size(), 1u);
      continue;
    }
    ASSERT_EQ(landed.size(), 1u);
    const std::string id = landed.front();
    expect_clean_state();
    // The next writer finds the work sealed and completes what the seal
    // had left undone.
    const RunResult again = run({"seal", "-s", "again", "--spec", "bulk", "--agent", "worker"});
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("no changes to seal"), std::string::npos) << again.err;
    EXPECT_EQ(head_file(), id);
    EXPECT_EQ(read_text(ws() / "heads/bulk"), id);
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    const json::Json recorded = spec();
    EXPECT_TRUE(holds(recorded["sealed_by"], id));
    EXPECT_EQ(recorded["sealed_by"].size(), 1u);
    EXPECT_EQ(recorded["status"], c.paths_only ? "pending" : "in-progress");
    const RunResult v = run({"verify"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    const RunResult d = run({"doctor"});
    EXPECT_EQ(d.status, 0) << d.out << d.err;
    // Work goes on from the seal.
    write_text(proj_ / "src/a.txt", "a2\n");
    ok({"seal", "-s", "more", "--spec", "bulk", "--agent", "worker", "--status", "complete"});
    EXPECT_EQ(spec()["status"], "complete");
    EXPECT_EQ(spec()["sealed_by"].size(), 2u);
  }
}

// A reader that takes no lock sees the seal whose file landed, and writes
// nothing; the next writer completes it.
TEST_F(InterruptedSeal, ReadersSeeTheKilledSealCompletedWithoutWriting) {
  const std::string before_head = head_file();
  const std::vector<std::string> before = seals();
  write_text(proj_ / "src/a.txt", "a\n");
  ASSERT_EQ(killed_at("seal-file", {"seal", "-s", "x", "--spec", "bulk", "--agent", "worker"}).status, -1);
  const std::vector<std::string> landed = new_seals(before);
  ASSERT_EQ(landed.size(), 1u);

  const RunResult c = run({"context", "--format", "json"});
  ASSERT_EQ(c.status, 0) << c.err;
  const json::Json context = json::Json::parse(c.out);
  EXPECT_EQ(context["working_state"]["clean"], true) << c.out;
  EXPECT_EQ(head_file(), before_head);
  EXPECT_TRUE(fs::exists(ws() / "move-pending"));

  expect_clean_state();
  EXPECT_TRUE(fs::exists(ws() / "move-pending"));
  EXPECT_NE(run({"seal", "-s", "y", "--agent", "worker"}).status, 0);
  EXPECT_EQ(head_file(), landed.front());
  EXPECT_FALSE(fs::exists(ws() / "move-pending"));
}

// A restore killed among its state files is completed by the next command:
// HEAD, index and spec head all name the restored seal, and the seal it
// undid is off the spec's record.
TEST_F(InterruptedSeal, ARestoreKilledAmongItsStateFilesIsCompleted) {
  for (const char* step : {"move-named", "index", "head"}) {
    SCOPED_TRACE(step);
    fresh();
    write_text(proj_ / "src/a.txt", "a\n");
    ok({"seal", "-s", "one", "--spec", "bulk", "--agent", "worker"});
    const std::string target = head_file();
    write_text(proj_ / "src/a.txt", "a2\n");
    write_text(proj_ / "src/b.txt", "b\n");
    ok({"seal", "-s", "two", "--spec", "bulk", "--agent", "worker"});
    ASSERT_NE(head_file(), target);
    ASSERT_EQ(killed_at(step, {"restore", target, "--force"}).status, -1);

    expect_clean_state();
    EXPECT_NE(run({"seal", "-s", "y", "--agent", "worker"}).status, 0);
    EXPECT_EQ(head_file(), target);
    EXPECT_EQ(read_text(ws() / "heads/bulk"), target);
    EXPECT_EQ(spec()["sealed_by"], json::Json::array({target}));
    EXPECT_EQ(read_text(proj_ / "src/a.txt"), "a\n");
    EXPECT_FALSE(fs::exists(proj_ / "src/b.txt"));
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  }
}

// A git import killed before bridge.json records it: the next command
// records it, so the rerun of init neither imports the commit again nor
// leaves the bridge without its import (an export needs it).
TEST_F(InterruptedSeal, AGitImportKilledBeforeItsRecordIsRecordedOnce) {
  for (const char* step : {"import-named", "move-named", "seal-file", "head", "index", "import-index",
                           "bridge-state"}) {
    SCOPED_TRACE(step);
    start_over({{"README.md", "readme\n"}});
    ASSERT_EQ(killed_at(step, {"init", "--yes"}).status, -1);
    const RunResult d = run({"doctor"});
    EXPECT_NE(d.out.find("main/import-pending (a git import)"), std::string::npos) << d.out;

    ok({"init", "--yes"});
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    std::vector<std::string> imports;
    for (const std::string& id : seals()) {
      const json::Json seal = json::Json::parse(read_text(proj_ / ".zorv/seals" / (id + ".json")));
      if (seal["summary"].get<std::string>().starts_with("bridge import from git")) imports.push_back(id);
    }
    ASSERT_EQ(imports.size(), 1u);
    const json::Json bridge = json::Json::parse(read_text(proj_ / ".zorv/bridge.json"));
    EXPECT_EQ(bridge["last_imported_seal_id"], imports.front());
    // Work goes on and reaches git.
    write_text(proj_ / "src/a.txt", "a\n");
    ok({"seal", "-s", "a", "--agent", "worker"});
    ok({"bridge", "export", "--branch", "zorv-out"});
  }
}

}  // namespace
}  // namespace zorv::testing
