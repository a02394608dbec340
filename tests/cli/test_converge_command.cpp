// End-to-end runs of zorv converge in throw-away projects where two specs
// sealed diverging work on one base seal: the report in each of its forms,
// the refused apply of a conflict, and what a clean apply writes.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store/hash.hpp"
#include "core/foundation/jsonio.hpp"
#include "support/project_test.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;


class ConvergeCommand : public ProjectTest {
 protected:
  void SetUp() override {
    write_text(proj_ / "shared.txt", kSevenLines);
    write_text(proj_ / "other.txt", "x\n");
    write_text(proj_ / "old.txt", "gone\n");
    ASSERT_TRUE(make_git_project(proj_.path()));
    ok({"init", "--yes"});
    // Initialisation configures an output format, for the project and (on the
    // first run) for the user; the command's own default shows only without one.
    set_configured_format("");
    fs::remove(home_ / ".zorv" / "config");
  }
  void set_configured_format(const std::string& format) {
    std::string config = read_text(state() / "config.toml");
    if (const std::size_t at = config.find("[output]\n"); at != std::string::npos) {
      config.erase(at, config.find("\n\n", at) + 2 - at);
    }
    if (!format.empty()) config += "\n[output]\nformat = \"" + format + "\"\n";
    write_text(state() / "config.toml", config);
  }

  // Spec a ("Alpha work") and spec b sealed on the same base seal; HEAD is
  // b's seal.
  void diverge(const Edits& a, const Edits& b) {
    base_ = ws("HEAD");
    ok({"spec", "add", "--id", "a", "--title", "Alpha work"});
    ok({"spec", "add", "--id", "b", "--title", "Beta work"});
    apply_edits(proj_.path(), a);
    ok({"seal", "-s", "work a", "--spec", "a"});
    ok({"restore", base_, "--force"});
    apply_edits(proj_.path(), b);
    ok({"seal", "-s", "work b", "--spec", "b"});
    a_seal_ = ws("heads/a");
    b_seal_ = ws("heads/b");
  }
  void diverge_conflict() {
    diverge({{"shared.txt", "a\nb\nc\nLEFT\ne\nf\ng\n"}, {"added.txt", "new\n"}},
            {{"shared.txt", "a\nb\nc\nRIGHT\ne\nf\ng\n"}});
  }

  fs::path state() const { return proj_ / ".zorv"; }
  std::string ws(const std::string& rel) const {
    return read_text(state() / "workspaces/main" / rel);
  }
  std::string file(const std::string& rel) const { return read_text(proj_ / rel); }
  std::optional<std::string> index_hash(const std::string& rel) const {
    const json::Json index = json::Json::parse(ws("index.json"));
    if (!index["entries"].contains(rel)) return std::nullopt;
    return index["entries"][rel]["hash"].get<std::string>();
  }
  // Every file of the project and of .zorv/, to tell that a run changed
  // nothing.
  std::string snapshot() const {
    std::string s;
    for (const auto& entry : fs::recursive_directory_iterator(proj_.path())) {
      const fs::path rel = fs::relative(entry.path(), proj_.path());
      // Every open records its time in version.toml.
      if (*rel.begin() == ".git" || rel == ".zorv/version.toml" || !entry.is_regular_file())
        continue;
      s += rel.string() + "=" + read_text(entry.path()) + ";";
    }
    return s;
  }

  std::string base_, a_seal_, b_seal_;
};

TEST_F(ConvergeCommand, CleanReportInEachForm) {
  diverge(
      {{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}, {"added.txt", "new\n"}, {"old.txt", std::nullopt}},
      {{"shared.txt", "a\nb\nc\nd\ne\nf\nG\n"}});
  const std::string before = snapshot();

  // JSON is the default; the specs are named by slug and by id prefix.
  const RunResult r = run({"converge", "alpha-work", "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  const json::Json j = json::Json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"left_spec", "right_spec", "base_seal_id",
                                            "left_seal_id", "right_seal_id", "auto_merged",
                                            "conflicts", "left_only", "right_only", "is_clean"}));
  EXPECT_EQ(j["left_spec"], "a");
  EXPECT_EQ(j["right_spec"], "b");
  EXPECT_EQ(j["base_seal_id"], base_);
  EXPECT_EQ(j["left_seal_id"], a_seal_);
  EXPECT_EQ(j["right_seal_id"], b_seal_);
  EXPECT_EQ(j["auto_merged"],
            json::Json::parse(R"([{"path":"shared.txt","content":"A\nb\nc\nd\ne\nf\nG\n"}])"));
  EXPECT_EQ(j["conflicts"], json::Json::array());
  EXPECT_EQ(j["left_only"], json::Json::parse(R"(["added.txt","old.txt"])"));
  EXPECT_EQ(j["right_only"], json::Json::array());
  EXPECT_EQ(j["is_clean"], true);
  EXPECT_EQ(r.out, json::dump_pretty(j) + "\n");

  const RunResult compact = run({"converge", "a", "b", "--format", "json-compact"});
  ASSERT_EQ(compact.status, 0) << compact.err;
  EXPECT_EQ(compact.out, j.dump() + "\n");

  const RunResult brief = run({"converge", "a", "b", "--format", "brief"});
  EXPECT_EQ(brief.out, "a + b = clean (auto:1 conflicts:0 left:2 right:0)\n");
  const RunResult coloured =
      run({"converge", "a", "b", "--format", "brief"}, {.env = {{"CLICOLOR_FORCE", "1"}}});
  EXPECT_EQ(coloured.out,
            "\x1b[36ma\x1b[0m + \x1b[36mb\x1b[0m = \x1b[32mclean\x1b[0m (auto:\x1b[32m1\x1b[0m "
            "conflicts:\x1b[31m0\x1b[0m left:2 right:0)\n");

  const std::string human =
      "convergence: a + b\n"
      "  base: seal " +
      base_.substr(0, 12) +
      "\n\n"
      "  auto-merged (1 file(s)):\n"
      "    ~ shared.txt\n\n"
      "  left only (2 file(s)):\n"
      "    ~ added.txt\n"
      "    ~ old.txt\n\n"
      "  result: clean\n"
      "  run with --apply to write merged files\n";
  for (const char* format : {"human", "toon", "pr"}) {
    const RunResult h = run({"converge", "a", "b", "--format", format});
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(h.out, human) << format;
  }
  // ZORV_FORMAT, then the configured format, stand in for the flag.
  EXPECT_EQ(run({"converge", "a", "b"}, {.env = {{"ZORV_FORMAT", "brief"}}}).out, brief.out);
  EXPECT_EQ(snapshot(), before);
  set_configured_format("human");
  EXPECT_EQ(run({"converge", "a", "b"}).out, human);
}

TEST_F(ConvergeCommand, ConflictIsShownAndItsApplyRefusedWithNothingChanged) {
  diverge_conflict();
  const std::string before = snapshot();

  const std::string report =
      "convergence: a + b\n"
      "  base: seal " +
      base_.substr(0, 12) +
      "\n\n"
      "  left only (1 file(s)):\n"
      "    ~ added.txt\n\n"
      "  conflicts (1 file(s)):\n"
      "    shared.txt:\n"
      "      conflict 1: left line 4, right line 4:\n"
      "        base:  d\n"
      "        left:  LEFT\n"
      "        right: RIGHT\n\n"
      "  result: 1 conflict(s) — resolve before applying\n"
      "  next: zorv converge-all --apply keeps each conflict for zorv resolve <file> --accept left|right|both\n";
  RunResult r = run({"converge", "a", "b", "--format", "human"});
  EXPECT_EQ(r.status, 0) << r.err;  // a conflict alone is no failure
  EXPECT_EQ(r.out, report);
  EXPECT_EQ(run({"converge", "a", "b", "--format", "brief"}).out,
            "a + b = conflict (auto:0 conflicts:1 left:1 right:0)\n");

  const std::string refusal =
      "error: cannot --apply with unresolved conflicts\n"
      "  use JSON output to inspect conflicts and resolve programmatically\n";
  r = run({"converge", "a", "b", "--apply", "--format", "human"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, report);
  EXPECT_EQ(r.err, refusal);
  EXPECT_EQ(snapshot(), before);

  r = run({"converge", "a", "b", "--apply"});
  EXPECT_EQ(r.status, 1);
  const json::Json j = json::Json::parse(r.out);
  EXPECT_EQ(j["is_clean"], false);
  ASSERT_EQ(j["conflicts"].size(), 1u);
  EXPECT_EQ(j["conflicts"][0]["path"], "shared.txt");
  EXPECT_EQ(j["conflicts"][0]["base_content"], kSevenLines);
  EXPECT_FALSE(j["conflicts"][0].contains("reason"));
  EXPECT_EQ(
      j["conflicts"][0]["regions"],
      json::Json::parse(
          R"([{"base_start":4,"base_lines":["d"],"left_lines":["LEFT"],"right_lines":["RIGHT"]}])"));
  EXPECT_EQ(r.err, refusal);
  EXPECT_EQ(snapshot(), before);
}

// Both specs add one function at different places of a file: the lines
// merge without a conflict region, but the file would define it twice, so
// it is a conflict whose reason says so, and nothing is applied.
TEST_F(ConvergeCommand, LineMergeDefiningANameTwiceIsAConflictWithItsReason) {
  const std::string load = "def load():\n    pass\n";
  write_text(proj_ / "app.py", load);
  ok({"seal", "-s", "app"});
  diverge({{"app.py", "def helper(x):\n    return x + 1\n\n\n" + load}},
          {{"app.py", load + "\n\ndef helper(x):\n    return x * 2\n"}});
  const std::string before = snapshot();
  const std::string reason =
      "both sides add a definition of 'helper', which the merged file would hold 2 times; keep one by hand";
  RunResult r = run({"converge", "a", "b", "--apply"});
  EXPECT_EQ(r.status, 1);
  const json::Json j = json::Json::parse(r.out);
  EXPECT_EQ(j["is_clean"], false);
  EXPECT_TRUE(j["auto_merged"].empty());
  ASSERT_EQ(j["conflicts"].size(), 1u);
  EXPECT_EQ(j["conflicts"][0]["path"], "app.py");
  EXPECT_TRUE(j["conflicts"][0]["regions"].empty());
  EXPECT_EQ(j["conflicts"][0]["reason"], reason);
  EXPECT_EQ(snapshot(), before);
  r = run({"converge", "a", "b", "--format", "human"});
  EXPECT_NE(r.out.find("    app.py:\n      " + reason + "\n"), std::string::npos) << r.out;
}

// Each spec adds an else branch to one if chain, one before the comments
// after it and one after them: the lines merge without a conflict region
// into a chain with two else branches, which Python does not parse. A
// conflict naming the line, and nothing applied.
TEST_F(ConvergeCommand, LineMergeThatDoesNotParseIsAConflictNamingTheLine) {
  const std::string chain = "if a:\n    x = 1\nelif b:\n    x = 2\n";
  const std::string notes = "# x is set\n# on every path\n";
  write_text(proj_ / "app.py", chain + notes + "print(x)\n");
  ok({"seal", "-s", "app"});
  diverge({{"app.py", chain + "else:\n    x = 3\n" + notes + "print(x)\n"}},
          {{"app.py", chain + notes + "else:\n    x = 4\n" + "print(x)\n"}});
  const std::string before = snapshot();
  RunResult r = run({"converge", "a", "b", "--apply"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const json::Json j = json::Json::parse(r.out);
  EXPECT_EQ(j["is_clean"], false);
  ASSERT_EQ(j["conflicts"].size(), 1u);
  EXPECT_EQ(j["conflicts"][0]["path"], "app.py");
  EXPECT_EQ(j["conflicts"][0]["reason"],
            "the merged file does not parse at `else:` (left line 5, right line 7) although the base and both "
            "sides parse; merge the edits there by hand");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ConvergeCommand, CleanApplyMovesTheRightHeadToTheLeftTip) {
  diverge({{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}, {"added.txt", "new\n"}},
          {{"shared.txt", "a\nb\nc\nd\ne\nf\nG\n"}});
  const RunResult r = run({"converge", "a", "b", "--apply", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, json::dump_pretty(json::Json::parse(r.out)) + "\n");  // the report alone

  EXPECT_EQ(file("shared.txt"), "A\nb\nc\nd\ne\nf\nG\n");
  EXPECT_EQ(file("added.txt"), "new\n");
  EXPECT_EQ(index_hash("shared.txt"), hash_bytes("A\nb\nc\nd\ne\nf\nG\n"));
  EXPECT_EQ(index_hash("added.txt"), hash_bytes("new\n"));
  EXPECT_EQ(ws("heads/b"), a_seal_);
  EXPECT_EQ(ws("heads/a"), a_seal_);
  EXPECT_EQ(ws("merged-heads"), b_seal_ + "\n");
  EXPECT_EQ(ws("HEAD"), b_seal_);  // nothing is sealed
}

// The seal the apply's last line names records the merge, and a spec that
// converge-all brings in afterwards merges on top of it: the person's seal
// of the merge is not taken for work of main's own that the merge would
// overwrite, and every spec's line reaches the work tree. A line the
// person added to the merge before sealing it is main's own and still
// stops the apply.
class SealedApplyThenConvergeAll : public ConvergeCommand, public ::testing::WithParamInterface<bool> {};

TEST_P(SealedApplyThenConvergeAll, BuildsOnTheMergeButKeepsThePersonsOwnLine) {
  const bool own_line = GetParam();
  diverge({{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}, {"added.txt", "new\n"}},
          {{"shared.txt", "a\nb\nc\nd\ne\nf\nG\n"}});
  ok({"converge", "a", "b", "--apply"});
  if (own_line) apply_edits(proj_.path(), {{"shared.txt", "A\nbe\nc\nd\ne\nf\nG\n"}});
  ok({"seal", "-s", "merged"});
  const json::Json merge = json::Json::parse(run({"log", "--format", "json"}).out).at(0);
  EXPECT_EQ(merge.at("summary"), "merged");
  EXPECT_EQ(merge.at("parent"), b_seal_);
  std::vector<std::string> changed;
  for (const json::Json& c : merge.at("changes")) changed.push_back(c.at("path").get<std::string>());
  EXPECT_EQ(changed, (std::vector<std::string>{"added.txt", "shared.txt"}));
  EXPECT_EQ(run({"seal", "-s", "again"}).status, 1);

  // Spec c changes a line of its own from the common base, then the merge
  // is put back.
  const std::string merged_seal = ws("HEAD");
  ok({"spec", "add", "--id", "c", "--title", "Gamma work"});
  ok({"restore", base_, "--force"});
  apply_edits(proj_.path(), {{"shared.txt", "a\nb\nc\nDD\ne\nf\ng\n"}});
  ok({"seal", "-s", "work c", "--spec", "c"});
  ok({"restore", merged_seal, "--force"});
  const RunResult all = run({"converge-all", "--apply", "--format", "json"});
  if (own_line) {
    EXPECT_EQ(all.status, 1);
    EXPECT_TRUE(contains(all.err, "'shared.txt' holds work sealed in this workspace")) << all.err;
    EXPECT_EQ(file("shared.txt"), "A\nbe\nc\nd\ne\nf\nG\n");
    EXPECT_EQ(ws("HEAD"), merged_seal);
    return;
  }
  ASSERT_EQ(all.status, 0) << all.out << all.err;
  EXPECT_EQ(file("shared.txt"), "A\nb\nc\nDD\ne\nf\nG\n");
  EXPECT_EQ(file("added.txt"), "new\n");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutOwnLine, SealedApplyThenConvergeAll, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "own_line" : "merge_only"; });

TEST_F(ConvergeCommand, CleanDeletionsRemoveFilesAndIndexEntries) {
  // Both specs delete old.txt (an empty merge of a file neither tip holds);
  // a alone deletes other.txt.
  diverge({{"old.txt", std::nullopt},
           {"other.txt", std::nullopt},
           {"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}},
          {{"old.txt", std::nullopt}});
  const RunResult r = run({"converge", "a", "b", "--apply", "--format", "brief"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "a + b = clean (auto:1 conflicts:0 left:2 right:0)\n"
            "\n"
            "  applied — merged files written to working directory\n"
            "  seal with zorv seal to capture the converged state\n");
  EXPECT_FALSE(fs::exists(proj_ / "old.txt"));
  EXPECT_FALSE(fs::exists(proj_ / "other.txt"));
  EXPECT_EQ(index_hash("old.txt"), std::nullopt);
  EXPECT_EQ(index_hash("other.txt"), std::nullopt);
  EXPECT_EQ(file("shared.txt"), "A\nb\nc\nd\ne\nf\ng\n");
}

TEST_F(ConvergeCommand, UnsealedEditInAMergedFileRefusesTheApply) {
  diverge({{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}, {"added.txt", "new\n"}},
          {{"shared.txt", "a\nb\nc\nd\ne\nf\nG\n"}});
  write_text(proj_ / "shared.txt", "someone's unsealed edit\n");
  const std::string before = snapshot();
  const RunResult r = run({"converge", "a", "b", "--apply", "--format", "brief"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a + b = clean (auto:1 conflicts:0 left:1 right:0)\n");
  EXPECT_NE(
      r.err.find("error: converge apply refused: 'shared.txt' has changes that are not sealed"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(fs::exists(proj_ / "added.txt"));
}

TEST_F(ConvergeCommand, UnknownSpecAndMissingRepositoryAreErrors) {
  diverge_conflict();
  const std::string before = snapshot();
  RunResult r = run({"converge", "a", "nope", "--apply"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err.rfind("error: spec not found: 'nope'", 0), 0u) << r.err;
  EXPECT_EQ(snapshot(), before);

  TempDir bare;
  r = run_zorv({"converge", "a", "b"}, bare.path(), home_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: not a zorv repository", 0), 0u) << r.err;
  EXPECT_TRUE(fs::is_empty(bare.path()));
}

}  // namespace
}  // namespace zorv::testing
