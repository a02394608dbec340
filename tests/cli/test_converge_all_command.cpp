// End-to-end runs of zorv converge-all in throw-away projects where two specs
// sealed diverging work on one base seal: the report in its forms, what an
// applied run writes, and the escalations it keeps or settles.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/jsonio.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApp = "import os\n\n\ndef f():\n    return os.getcwd()\n";

// The files each spec's seal leaves; nullopt deletes.
using Edits = std::vector<std::pair<std::string, std::optional<std::string>>>;

class ConvergeAllCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(proj_ / "shared.txt", kSevenLines);
    write_text(proj_ / "app.py", kApp);
    write_text(proj_ / "other.txt", "x\n");
    write_text(proj_ / "old.txt", "gone\n");
    ASSERT_TRUE(make_git_project(proj_.path()));
    ok({"init", "--yes"});
  }

  RunResult run(const std::vector<std::string>& args) { return run_zorv(args, dir_, home_.path()); }
  void ok(const std::vector<std::string>& args) {
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  // An applying run that could write nothing: status 1, its report printed
  // and the last line of standard error saying so.
  RunResult unapplied(const std::vector<std::string>& args) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "error: nothing was applied: ")) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    return r;
  }
  void edit(const Edits& edits) {
    for (const auto& [path, text] : edits) {
      if (text) {
        write_text(dir_ / path, *text);
      } else {
        fs::remove(dir_ / path);
      }
    }
  }

  // Spec a (agent ra, standard trust unless said) and spec b (agent la,
  // full trust, complete, so the base of the run) sealed on the same base
  // seal.
  void diverge(const Edits& a, const Edits& b, const std::string& a_trust = "standard") {
    ok({"agent", "register", "la", "--trust-level", "full"});
    ok({"agent", "register", "ra", "--trust-level", a_trust});
    const std::string base = head();
    ok({"spec", "add", "--id", "a"});
    ok({"spec", "add", "--id", "b"});
    edit(a);
    ok({"seal", "-s", "work a", "--spec", "a", "--agent", "ra"});
    ok({"restore", base, "--force"});
    edit(b);
    ok({"seal", "-s", "work b", "--spec", "b", "--status", "complete", "--agent", "la"});
  }
  // Both specs add an import: one escalation with a suggestion at 75%.
  void diverge_imports() {
    diverge({{"app.py", "import os\nimport sys\n\n\ndef f():\n    return os.getcwd()\n"}},
            {{"app.py", "import os\nimport json\n\n\ndef f():\n    return os.getcwd()\n"}});
  }
  void settings(const std::string& json) { write_text(state() / "settings.json", json); }

  fs::path state() const { return proj_ / ".zorv"; }
  fs::path pending() const { return state() / "convergence" / "pending.json"; }
  std::string ws(const std::string& rel) const {
    return read_text(state() / "workspaces" / ws_name_ / rel);
  }
  std::string head() const { return ws("HEAD"); }
  std::string file(const std::string& rel) const { return read_text(proj_ / rel); }
  std::string index_hash(const std::string& rel) const {
    const json::Json index = json::Json::parse(ws("index.json"));
    return index["entries"].contains(rel) ? index["entries"][rel]["hash"].get<std::string>() : "";
  }
  std::vector<json::Json> event_records() const {
    std::vector<json::Json> out;
    std::string all = read_text(state() / "security" / "events.jsonl");
    for (std::size_t start = 0, end; start < all.size(); start = end + 1) {
      end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      out.push_back(json::Json::parse(all.substr(start, end - start)));
    }
    return out;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const json::Json& e : event_records()) out.push_back(e["event_type"].get<std::string>());
    return out;
  }
  // Everything a run may change, to tell that it changed nothing.
  std::string snapshot() const {
    std::string s;
    for (const char* f : {"shared.txt", "app.py", "other.txt"}) s += fs::exists(proj_ / f) ? file(f) : "-";
    s += fs::exists(proj_ / "old.txt") ? "old" : "-";
    s += ws("index.json") + ws("heads/a") + ws("heads/b");
    s += fs::exists(state() / "workspaces/main/merged-heads") ? ws("merged-heads") : "-";
    s += fs::exists(state() / "convergence_state.json") ? "state" : "-";
    s += fs::exists(pending()) ? read_text(pending()) : "-";
    return s;
  }

  TempDir proj_;
  TempDir home_;
  fs::path dir_ = proj_.path();  // where zorv runs and the edits land
  std::string ws_name_ = "main";
};

TEST_F(ConvergeAllCommand, StrategyTextIsMappedBeforeTheRepositoryOpens) {
  struct Case {
    std::string strategy;
    std::string err;
  };
  const std::string deprecated =
      "warning: 'most-recent' strategy is deprecated and will be removed; use 'escalate' instead\n";
  const std::vector<Case> cases = {
      {"Escalate", "error: unknown strategy 'Escalate' (use 'escalate', 'manual', or 'orchestrator')\n"},
      {"three-way-merge", "error: unknown strategy 'three-way-merge' (use 'escalate', 'manual', or 'orchestrator')\n"},
      {"most-recent", deprecated + "error: not a zorv repository"},
      {"manual", "error: not a zorv repository"},
  };
  TempDir bare;
  for (const Case& c : cases) {
    const RunResult r = run_zorv({"converge-all", "--strategy", c.strategy}, bare.path(), home_.path());
    EXPECT_EQ(r.status, 1) << c.strategy;
    EXPECT_TRUE(r.out.empty()) << c.strategy;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.strategy << ": " << r.err;
  }
  EXPECT_TRUE(fs::is_empty(bare.path()));
}

TEST_F(ConvergeAllCommand, NothingDivergedLeavesAPendingFileAlone) {
  fs::create_directories(pending().parent_path());
  write_text(pending(), "[]");
  RunResult r = run({"converge-all", "--apply", "--auto-resolve", "--format", "human"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No diverged branches — nothing to converge.\n");
  EXPECT_EQ(read_text(pending()), "[]");

  r = run({"converge-all", "--format", "json-compact", "--strategy", "orchestrator"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"base_spec":"","merge_order":[],"merges":[],"strategy":"orchestrator","total_auto_merged":0,)"
            R"("total_conflicts":0,"total_resolutions":0,"is_clean":true,"degraded":false,"applied":false})"
            "\n");
}

TEST_F(ConvergeAllCommand, CleanMergeReportedThenApplied) {
  diverge({{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}, {"added.txt", "new by a\n"}, {"old.txt", std::nullopt}},
          {{"shared.txt", "a\nb\nc\nd\ne\nf\nG\n"}});
  write_text(proj_ / "other.txt", "unsealed edit\n");
  const std::string before = snapshot();

  const RunResult dry = run({"converge-all", "--apply", "--dry-run", "--format", "json"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(snapshot(), before);
  const json::Json j = json::Json::parse(dry.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  // No warnings or escalations: both keys are left out.
  EXPECT_EQ(keys, (std::vector<std::string>{"base_spec", "merge_order", "merges", "strategy", "total_auto_merged",
                                            "total_conflicts", "total_resolutions", "is_clean", "degraded", "applied",
                                            "quality_report", "files_changed", "convergence_record"}));
  EXPECT_EQ(j["base_spec"], "b");
  EXPECT_EQ(j["merge_order"], json::Json::parse(R"(["a"])"));
  EXPECT_EQ(j["merges"], json::Json::parse(R"([{"left_spec":"b","right_spec":"a","auto_merged":1,"conflicts":0,)"
                                           R"("left_only":0,"right_only":2,"clean":true,"degraded":false}])"));
  EXPECT_EQ(j["strategy"], "escalate");
  EXPECT_EQ(j["total_auto_merged"], 1);
  EXPECT_EQ(j["is_clean"], true);
  EXPECT_EQ(j["applied"], false);
  // Beside the fixture's files, those init generated for Claude Code's skills, commands and settings.
  json::Json changed = json::Json::array();
  std::size_t claude_files = 0;
  for (const auto& path : j["files_changed"]) {
    if (path.get<std::string>().starts_with(".claude/")) {
      ++claude_files;
    } else {
      changed.push_back(path);
    }
  }
  EXPECT_GT(claude_files, 0u);
  EXPECT_EQ(changed, json::Json::parse(R"([".gitignore",".mcp.json",".zorvignore","AGENTS.md","CLAUDE.md",)"
                                       R"("added.txt","app.py","other.txt","shared.txt"])"));
  EXPECT_EQ(j["convergence_record"]["participating_specs"], json::Json::parse(R"(["b","a"])"));
  EXPECT_EQ(dry.out.back(), '\n');
  EXPECT_FALSE(contains(dry.out.substr(0, dry.out.size() - 1), "\n\n"));

  const std::string b_head = ws("heads/b");
  const std::string a_head = ws("heads/a");
  const RunResult applied = run({"converge-all", "--apply", "--format", "json"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(json::Json::parse(applied.out)["applied"], true);
  const std::string merged = "A\nb\nc\nd\ne\nf\nG\n";
  EXPECT_EQ(file("shared.txt"), merged);
  EXPECT_EQ(file("added.txt"), "new by a\n");
  EXPECT_FALSE(fs::exists(proj_ / "old.txt"));
  EXPECT_EQ(file("other.txt"), "unsealed edit\n");
  EXPECT_EQ(index_hash("shared.txt"), hash_bytes(merged));
  EXPECT_EQ(index_hash("old.txt"), "");
  // The result is sealed on HEAD by the project's own agent, and the merged
  // spec's head names that seal.
  const std::string merge_seal = head();
  EXPECT_NE(merge_seal, b_head);
  const json::Json sealed = json::Json::parse(read_text(state() / "seals" / (merge_seal + ".json")));
  EXPECT_EQ(sealed["agent"]["id"], "convergence");
  EXPECT_EQ(sealed["parent"], b_head);
  EXPECT_EQ(ws("heads/a"), merge_seal);
  EXPECT_EQ(ws("heads/b"), b_head);
  EXPECT_EQ(ws("merged-heads"), a_head + "\n");
  const std::string state_file = read_text(state() / "convergence_state.json");
  EXPECT_TRUE(contains(state_file, "+00:00\"")) << state_file;
  EXPECT_EQ(state_file.back(), '}');
  EXPECT_FALSE(fs::exists(pending()));
  const std::vector<std::string> ev = events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2], "convergence_started");
  EXPECT_EQ(ev.back(), "convergence_completed");
}

TEST_F(ConvergeAllCommand, HumanReportOfAnAppliedCleanRun) {
  diverge({{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}}, {{"shared.txt", "a\nb\nc\nd\ne\nf\nG\n"}});
  const RunResult r = run({"converge-all", "--apply", "--format", "toon"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("  QUALITY REPORT")),
            "converge-all: 1 branch(es), strategy: escalate\n"
            "  base: spec 'b'\n"
            "  merging: a\n"
            "\n"
            "  --- b <- a ---\n"
            "    clean: true\n"
            "    auto-merged: 1, left-only: 0, right-only: 0, conflicts: 0\n"
            "    applied\n"
            "\n"
            "  SUMMARY: 1 branch(es) processed, 1 auto-merged file(s), 0 conflict(s), 0 resolved\n"
            "\n");
  EXPECT_TRUE(contains(r.out, "\n  INTEGRATION RISK: MEDIUM (15) -> LOW (0)\n    ↓ Risk reduced by 15 points\n\n"
                              "  All merges applied. Run `zorv finish` to commit the converged result.\n"))
      << r.out;
}

TEST_F(ConvergeAllCommand, UnsealedEditInAMergedFileRefusesTheApply) {
  diverge({{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}}, {{"shared.txt", "a\nb\nc\nd\ne\nf\nG\n"}});
  write_text(proj_ / "shared.txt", "a\nb\nc\nd\ne\nf\nG\nmine\n");
  const std::string before = snapshot();
  const RunResult r = run({"converge-all", "--apply"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "'shared.txt' has changes that are not sealed")) << r.err;
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ConvergeAllCommand, EscalationsAreKeptOnlyByAnAppliedRun) {
  diverge({{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}}, {{"shared.txt", "B\nb\nc\nd\ne\nf\ng\n"}});
  for (const std::vector<std::string>& args : {std::vector<std::string>{"converge-all"},
                                               std::vector<std::string>{"converge-all", "--apply", "--dry-run"}}) {
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(pending())) << args.size();
  }
  const std::string heads = ws("heads/a") + ws("heads/b");
  const RunResult r = unapplied({"converge-all", "--apply", "--format", "json"});
  const json::Json j = json::Json::parse(r.out);
  EXPECT_EQ(j["applied"], false);
  EXPECT_EQ(j["is_clean"], false);
  // The escalated file counts as unresolved in the quality summary.
  EXPECT_TRUE(j["quality_report"]["summary"].get<std::string>().starts_with(
      "1 file(s) processed: 0 auto-merged, 0 resolved by strategy, 1 unresolved conflict(s), "))
      << j["quality_report"];
  // Standard error names the file and the way on, in every format.
  EXPECT_EQ(r.err,
            "error: nothing was applied: 1 file(s) need a decision (shared.txt) — settle each with `zorv "
            "resolve <file> --accept <choice>` (`zorv resolve` alone lists them with their sides), then run "
            "`zorv converge-all --apply` again\n");
  ASSERT_EQ(j["escalations"].size(), 1u);
  EXPECT_EQ(j["escalations"][0],
            json::Json::parse(R"({"file_path":"shared.txt","reason":"NoPatternMatch",)"
                              R"("conflict_class":"BothModified","left_spec":"b",)"
                              R"("right_spec":"a","recommended_action":"Manual review )"
                              R"(required — no deterministic pattern matched, and the agents' trust )"
                              R"(level caps automatic resolution",)"
                              R"("left_content":"B\nb\nc\nd\ne\nf\ng\n",)"
                              R"("right_content":"A\nb\nc\nd\ne\nf\ng\n",)"
                              R"("base_object":")" + hash_bytes(kSevenLines) + R"(",)"
                              R"("left_object":")" + hash_bytes("B\nb\nc\nd\ne\nf\ng\n") + R"(",)"
                              R"("right_object":")" + hash_bytes("A\nb\nc\nd\ne\nf\ng\n") + R"(",)"
                              R"("left_work":"spec b 'b' by la","right_work":"spec a 'a' by ra",)"
                              R"("regions":[{"left_start":1,"left_lines":1,"right_start":1,"right_lines":1}]})"));
  const std::string kept = read_text(pending());
  EXPECT_EQ(kept, json::dump_pretty(j["escalations"]));
  EXPECT_EQ(kept.back(), ']');
  EXPECT_EQ(file("shared.txt"), "B\nb\nc\nd\ne\nf\ng\n");
  EXPECT_EQ(ws("heads/a") + ws("heads/b"), heads);
  EXPECT_FALSE(fs::exists(state() / "convergence_state.json"));
  EXPECT_EQ(events().back(), "convergence_completed");

  // The human report of the same run names the escalation and only steps
  // that can settle it: the conflict has no suggestion, so the sides.
  fs::remove(pending());
  const RunResult human = unapplied({"converge-all", "--apply", "--format", "human"});
  EXPECT_TRUE(contains(human.out,
                       "  ESCALATIONS: 1 conflict(s) require review\n"
                       "    ✗ shared.txt: both sides changed the same lines, and no rule merges them\n"
                       "      left:  spec b 'b' by la\n"
                       "      right: spec a 'a' by ra\n"
                       "      conflict 1: left line 1, right line 1\n"
                       "      the agents' trust level caps automatic resolution\n\n"
                       "  NEXT STEPS:\n"
                       "    1. Decide each escalated file (zorv resolve alone lists the sides and conflicting "
                       "lines):\n"
                       "       zorv resolve shared.txt --accept left|right|both\n"
                       "    2. After resolving, run the merge again (what `zorv resolve` settled stays settled, "
                       "so it applies whole), then commit it:\n"
                       "       zorv converge-all --apply\n"
                       "       zorv finish\n"))
      << human.out;
  EXPECT_TRUE(human.out.ends_with(
      "  INTEGRATION RISK: MEDIUM (15) -> MEDIUM (15)\n\n"
      "  Nothing applied: 1 file(s) need a decision (shared.txt) — settle each with `zorv resolve <file> "
      "--accept <choice>` (`zorv resolve` alone lists them with their sides), then run `zorv converge-all "
      "--apply` again.\n"))
      << human.out;
  for (const char* claim : {"All merges applied.", "All clear", "Risk reduced", "zorv seal", "--accept best"}) {
    EXPECT_FALSE(contains(human.out, claim)) << claim << " in " << human.out;
  }
  EXPECT_EQ(human.err, r.err);
  EXPECT_EQ(read_text(pending()), kept);

  // A run that keeps nothing says so instead of sending anyone to resolve.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"converge-all", "--apply", "--dry-run", "--format", "human"},
        std::vector<std::string>{"converge-all", "--format", "human"}}) {
    SCOPED_TRACE(args[1]);
    fs::remove(pending());
    const RunResult kept_nothing = run(args);
    EXPECT_EQ(kept_nothing.status, 0) << kept_nothing.err;
    EXPECT_TRUE(contains(kept_nothing.out,
                         "  NEXT STEPS:\n    A run without --apply keeps nothing: run it with --apply (below) to "
                         "keep the 1 escalated file(s) for zorv resolve.\n"))
        << kept_nothing.out;
    EXPECT_FALSE(contains(kept_nothing.out, "zorv resolve shared.txt")) << kept_nothing.out;
    EXPECT_TRUE(kept_nothing.out.ends_with(
        "  Run with --apply to merge: zorv converge-all --apply --strategy escalate\n"))
        << kept_nothing.out;
    EXPECT_FALSE(fs::exists(pending()));
  }
}

// Nothing applied is a failure in every format, and each still keeps the
// escalation for resolve before it returns.
TEST_F(ConvergeAllCommand, AnApplyThatAppliedNothingFailsInEveryFormat) {
  diverge_imports();
  for (const char* format : {"human", "json", "json-compact", "toon"}) {
    SCOPED_TRACE(format);
    fs::remove(pending());
    const RunResult r = unapplied({"converge-all", "--apply", "--format", format});
    ASSERT_TRUE(fs::exists(pending()));
    EXPECT_EQ(json::Json::parse(read_text(pending()))[0]["file_path"], "app.py");
    const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    EXPECT_TRUE(last.starts_with("error: nothing was applied: 1 file(s) need a decision (app.py)")) << r.err;
    if (std::string(format).starts_with("json")) {
      EXPECT_EQ(json::Json::parse(r.out)["applied"], false);
    } else {
      EXPECT_TRUE(contains(r.out, "  ESCALATIONS: 1 conflict(s) require review\n")) << r.out;
    }
  }
}

// The steps offered are the ones that can work: `--accept best` only with a
// suggestion, auto-resolution only when a suggestion reaches the threshold
// and the run did not auto-resolve already.
TEST_F(ConvergeAllCommand, NextStepsNameOnlyCommandsThatCanSettleTheConflicts) {
  struct Case {
    std::string name;
    std::string settings;
    std::string steps;
  };
  const std::string decide =
      "  NEXT STEPS:\n"
      "    1. Decide each escalated file (zorv resolve alone lists the sides and conflicting lines):\n";
  const std::string again =
      ". After resolving, run the merge again (what `zorv resolve` settled stays settled, so it applies "
      "whole), then commit it:\n"
      "       zorv converge-all --apply\n"
      "       zorv finish\n";
  const std::vector<Case> cases = {
      {"suggestion below the threshold", "{}", decide + "       zorv resolve app.py --accept best|left|right|both\n    2" + again},
      {"suggestion at the threshold", R"({"convergence":{"auto_resolve_min_confidence":0.75}})",
       decide + "       zorv resolve app.py --accept best|left|right|both\n"
                "    2. Or auto-resolve all at or above 75% confidence:\n"
                "       zorv converge-all --apply --auto-resolve\n"
                "    3" + again},
      // A file with an unsealed edit stays pending even so.
      {"auto-resolution already on",
       R"({"convergence":{"auto_resolve":true,"auto_resolve_min_confidence":0.75}})",
       decide + "       zorv resolve app.py --accept best|left|right|both  (unless auto-resolved below)\n    2" + again},
  };
  diverge_imports();
  write_text(proj_ / "app.py", "# mine\n" + file("app.py"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings(c.settings);
    const RunResult r = unapplied({"converge-all", "--apply", "--format", "human"});
    EXPECT_TRUE(contains(r.out, "  ESCALATIONS: 1 conflict(s) require review\n"
                                "    ✗ app.py: a rule matched, but not surely enough to apply it [confidence: 75%]\n"
                                "      left:  spec b 'b' by la\n"
                                "      right: spec a 'a' by ra\n"
                                "      conflict 1: left line 2, right line 2\n"
                                "      Review suggestion — the agents' trust level capped its confidence below "
                                "automatic application\n\n" +
                                c.steps + "\n"))
        << r.out;
  }
}

// The converge tool runs the same applied converge-all; one that applied
// nothing is a tool error that says what is left.
TEST_F(ConvergeAllCommand, McpConvergeThatAppliedNothingIsAToolError) {
  diverge({{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}}, {{"shared.txt", "B\nb\nc\nd\ne\nf\ng\n"}});
  const std::string session =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zorv_converge","arguments":{}}})"
      "\n";
  const RunResult r = run_zorv({"mcp-serve"}, dir_, home_.path(), RunOptions{.input = session});
  ASSERT_EQ(r.status, 0) << r.err;
  json::Json answer;
  for (std::size_t start = 0, end; start < r.out.size(); start = end + 1) {
    end = r.out.find('\n', start);
    const json::Json message = json::Json::parse(r.out.substr(start, end - start));
    if (message.value("id", -1) == 1) answer = message;
  }
  ASSERT_TRUE(answer.contains("result")) << r.out;
  EXPECT_EQ(answer["result"]["isError"], true) << r.out;
  EXPECT_TRUE(answer["result"]["content"][0]["text"].get<std::string>().starts_with(
      "error: nothing was applied: 1 file(s) need a decision (shared.txt) — "))
      << answer;
  EXPECT_EQ(json::Json::parse(read_text(pending()))[0]["file_path"], "shared.txt");
}

// Both specs add one function at different places: the lines merge without
// a conflict region, but the file would define it twice. The run escalates
// the file with the reason and leaves it as the base spec sealed it.
TEST_F(ConvergeAllCommand, LineMergeDefiningANameTwiceEscalates) {
  const std::string a = "def helper(x):\n    return x + 1\n\n\n" + std::string(kApp);
  const std::string b = std::string(kApp) + "\n\ndef helper(x):\n    return x * 2\n";
  diverge({{"app.py", a}}, {{"app.py", b}});
  const RunResult r = unapplied({"converge-all", "--apply", "--format", "json"});
  const json::Json j = json::Json::parse(r.out);
  EXPECT_EQ(j["is_clean"], false);
  ASSERT_EQ(j["escalations"].size(), 1u);
  EXPECT_EQ(j["escalations"][0]["file_path"], "app.py");
  EXPECT_EQ(j["escalations"][0]["reason"], "VerificationFailed");
  EXPECT_EQ(j["escalations"][0]["recommended_action"],
            "Verification failed: both sides add a definition of 'helper', which the merged file would hold 2 "
            "times; keep one by hand");
  EXPECT_EQ(file("app.py"), b);
}

// Each spec appends a different else branch to one if chain, by agents the
// trust lets the rule-based merge act for. Keeping both sides' lines would
// balance every bracket and define nothing twice, but the file would not
// parse: the run escalates it naming the line and leaves it as the base
// spec sealed it.
TEST_F(ConvergeAllCommand, MergeThatDoesNotParseEscalatesNamingTheLine) {
  const std::string chain = "if a:\n    x = 1\nelif b:\n    x = 2\n";
  write_text(dir_ / "chain.py", chain);
  ok({"seal", "-s", "chain"});
  diverge({{"chain.py", chain + "else:\n    print(\"none\")\n"}}, {{"chain.py", chain + "else:\n    log(a)\n"}}, "full");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"converge-all", "--apply", "--format", "json"},
        std::vector<std::string>{"converge-all", "--apply", "--auto-resolve", "--format", "json"}}) {
    const RunResult r = unapplied(args);
    const json::Json j = json::Json::parse(r.out);
    EXPECT_EQ(j["is_clean"], false);
    ASSERT_FALSE(j["escalations"].empty()) << r.out;
    bool named = false;
    for (const auto& e : j["escalations"]) {
      EXPECT_EQ(e["file_path"], "chain.py");
      named = named || contains(e["recommended_action"].get<std::string>(),
                                "the merged file does not parse at `else:` (left line 5, right line 5) although the base "
                                "and both sides parse");
    }
    EXPECT_TRUE(named) << args[2] << ": " << r.out;
    EXPECT_EQ(file("chain.py"), chain + "else:\n    log(a)\n");
  }
}

TEST_F(ConvergeAllCommand, AutoResolutionSettlesWhatIsConfidentEnough) {
  struct Case {
    std::string name;
    std::string settings;
    std::vector<std::string> args;
    bool settled;
    std::string lines;  // human lines after the report
    std::string left;   // what the last line says is left to do
  };
  const std::string merged = "import os\nimport json\nimport sys\n\n\ndef f():\n    return os.getcwd()\n";
  // Only the file is written: the merge itself still waits.
  const std::string auto_resolved = "1 file(s) were auto-resolved in the working tree only — review them";
  const std::vector<Case> cases = {
      {"threshold met by the flag", R"({"convergence":{"auto_resolve_min_confidence":0.75}})",
       {"--auto-resolve"}, true,
       "  AUTO-RESOLVED: ✓ app.py (confidence: 75%)\n  SUMMARY: 1 file(s) auto-resolved above 75% confidence\n",
       auto_resolved},
      {"threshold met by the setting", R"({"convergence":{"auto_resolve":true,"auto_resolve_min_confidence":0.7}})",
       {}, true,
       "  AUTO-RESOLVED: ✓ app.py (confidence: 75%)\n  SUMMARY: 1 file(s) auto-resolved above 70% confidence\n",
       auto_resolved},
      {"default threshold", "{}", {"--auto-resolve"}, false, "  PENDING: 1 escalation(s) saved for `zorv resolve`\n",
       "1 file(s) need a decision (app.py) — settle each with `zorv resolve <file> --accept <choice>` (`zorv "
       "resolve` alone lists them with their sides)"},
  };
  diverge_imports();
  const std::string left = file("app.py");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(proj_ / "app.py", left);
    fs::remove(pending());
    settings(c.settings);
    for (const char* format : {"json", "human"}) {
      std::vector<std::string> args{"converge-all", "--apply", "--format", format};
      args.insert(args.end(), c.args.begin(), c.args.end());
      write_text(proj_ / "app.py", left);
      // Each run meets the conflict afresh: what an earlier one settled is
      // forgotten.
      fs::remove(state() / "convergence" / "settled.json");
      const RunResult r = unapplied(args);
      EXPECT_EQ(file("app.py"), c.settled ? merged : left) << format;
      EXPECT_EQ(fs::exists(pending()), !c.settled) << format;
      const std::string way = c.left + ", then run `zorv converge-all --apply` again";
      if (std::string(format) == "json") {
        EXPECT_FALSE(contains(r.out, "AUTO-RESOLVED") || contains(r.out, "PENDING:"));
        EXPECT_TRUE(json::Json::accept(r.out));
        EXPECT_TRUE(contains(r.err, "error: nothing was applied: " + way + "\n")) << r.err;
      } else {
        EXPECT_TRUE(r.out.ends_with(c.lines + "  Nothing applied: " + way + ".\n")) << r.out;
      }
    }
    EXPECT_EQ(events().back(), c.settled ? "convergence_auto_resolved" : "convergence_completed");
  }
  const std::string last = read_text(state() / "security" / "events.jsonl");
  EXPECT_TRUE(contains(last, "auto-resolved 'app.py' (confidence: 75%, action: Review suggestion — the agents' "
                             "trust level capped its confidence below automatic application)"));

  // An auto-resolved file stays settled: the next run applies whole.
  settings(R"({"convergence":{"auto_resolve_min_confidence":0.75}})");
  write_text(proj_ / "app.py", left);
  unapplied({"converge-all", "--apply", "--auto-resolve"});
  const RunResult again = run({"converge-all", "--apply", "--format", "json"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_TRUE(json::Json::parse(again.out)["applied"].get<bool>()) << again.out;
  EXPECT_EQ(file("app.py"), merged);
}

// The pending records hold whole files, so each choice of resolve writes a
// whole file: never the conflict region alone.
TEST_F(ConvergeAllCommand, ResolveWritesWholeFilesFromAnAppliedRun) {
  diverge_imports();
  const std::string left = file("app.py");
  const std::string right = "import os\nimport sys\n\n\ndef f():\n    return os.getcwd()\n";
  const std::string merged =
      "import os\nimport json\nimport sys\n\n\ndef f():\n    return os.getcwd()\n";
  unapplied({"converge-all", "--apply"});
  const std::string kept = read_text(pending());
  const json::Json records = json::Json::parse(kept);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["left_content"], left);
  EXPECT_EQ(records[0]["right_content"], right);
  EXPECT_EQ(records[0]["suggested_content"], merged);
  EXPECT_EQ(records[0]["suggestion_confidence"], 0.75);

  // Both whole files one after the other would define f twice: refused,
  // and nothing is written.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"left", left}, {"right", right}, {"best", merged}, {"both", std::nullopt}};
  for (const auto& [choice, expected] : cases) {
    write_text(pending(), kept);
    write_text(proj_ / "app.py", left);
    const RunResult r = run({"resolve", "app.py", "--accept", choice});
    ASSERT_EQ(r.status, expected ? 0 : 1) << choice << ": " << r.err;
    EXPECT_EQ(file("app.py"), expected.value_or(left)) << choice;
    EXPECT_EQ(fs::exists(pending()), !expected) << choice;
  }
}

// Auto-resolution replaces the whole file, so a file with an edit that was
// never sealed stays pending rather than losing the edit.
TEST_F(ConvergeAllCommand, AutoResolutionKeepsAFileWithUnsealedChanges) {
  diverge_imports();
  settings(R"({"convergence":{"auto_resolve_min_confidence":0.7}})");
  const std::string mine = "# mine\n" + file("app.py");
  write_text(proj_ / "app.py", mine);
  const RunResult r = unapplied({"converge-all", "--apply", "--auto-resolve", "--format", "human"});
  EXPECT_TRUE(
      contains(r.err, "warning: app.py: not auto-resolved: it has changes that are not sealed\n"))
      << r.err;
  EXPECT_TRUE(contains(r.out, "  PENDING: 1 escalation(s) saved for `zorv resolve`\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "AUTO-RESOLVED")) << r.out;
  EXPECT_EQ(file("app.py"), mine);
  EXPECT_EQ(json::Json::parse(read_text(pending())).size(), 1u);
  EXPECT_NE(events().back(), "convergence_auto_resolved");
}

// In a workspace directory the pending list is the workspace's, kept in the
// project's state directory where resolve run there finds it; the directory
// gets no .zorv/ of its own, so the commands that refuse in a workspace
// still do.
TEST_F(ConvergeAllCommand, AWorkspaceKeepsItsEscalationsInTheProjectsState) {
  ok({"workspace", "create", "feat"});
  dir_ = state() / "ws" / "feat";
  ws_name_ = "feat";
  ASSERT_TRUE(fs::exists(dir_ / ".zorv-workspace"));
  diverge({{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}}, {{"shared.txt", "B\nb\nc\nd\ne\nf\ng\n"}});
  unapplied({"converge-all", "--apply"});
  const fs::path own = state() / "workspaces" / "feat" / "convergence" / "pending.json";
  ASSERT_TRUE(fs::exists(own));
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_FALSE(fs::exists(dir_ / ".zorv"));
  EXPECT_EQ(json::Json::parse(read_text(own))[0]["file_path"], "shared.txt");

  const RunResult listed = run({"resolve", "--format", "json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(json::Json::parse(listed.out).size(), 1u);
  ok({"resolve", "shared.txt", "--accept", "right"});
  EXPECT_EQ(read_text(dir_ / "shared.txt"), "A\nb\nc\nd\ne\nf\ng\n");
  EXPECT_EQ(file("shared.txt"), kSevenLines);
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(dir_ / ".zorv"));
  const RunResult state_run = run({"state", "--format", "json"});
  ASSERT_EQ(state_run.status, 0) << state_run.err;
  EXPECT_TRUE(contains(state_run.out, "shared.txt")) << state_run.out;
  EXPECT_FALSE(contains(state_run.out, "pending.json")) << state_run.out;

  // The commands bound to a directory's own state refuse here, also beside
  // a .zorv/ that an older run left, and remove nothing.
  write_text(dir_ / "CLAUDE.md", "notes\n");
  for (const bool stub : {false, true}) {
    SCOPED_TRACE(stub ? "beside a stub" : "no stub");
    if (stub) fs::create_directories(dir_ / ".zorv" / "security");
    const RunResult uninit = run({"uninit", "--force"});
    EXPECT_EQ(uninit.status, 1);
    EXPECT_EQ(uninit.err, "error: no zorv repository found in current directory\n");
    EXPECT_EQ(read_text(dir_ / "CLAUDE.md"), "notes\n");
    EXPECT_TRUE(fs::exists(dir_ / ".zorv-workspace"));
    const RunResult events = run({"security", "events"});
    EXPECT_EQ(events.status, 1);
    EXPECT_TRUE(contains(events.err, "not a zorv repository")) << events.err;
  }
  EXPECT_TRUE(fs::exists(state() / "workspaces" / "feat"));
}

// The checks of the files on disk after an applied run, reported as
// warnings, and the events of each kind a run appends.
TEST_F(ConvergeAllCommand, ValidationFindingsAndEventsOfAppliedRuns) {
  // An unbalanced base that each side closes in its own place.
  write_text(proj_ / "calc.py", "def g(\n    a\n    x\n    y\n    z\n    b\n");
  ok({"seal", "-s", "base", "--agent", "la"});
  const std::string body = "\n\ndef f():\n    return run(os.getcwd())\n";
  diverge({{"shared.txt", "A1\nA2\nA3\nA4\nA5\n"},
           {"calc.py", "def g(\n    a\n)\n    x\n    y\n    z\n    b\n"},
           {"app.py", "import os\n" + body + "# a\n"}},
          {{"shared.txt", "B1\nB2\nB3\nB4\nB5\n"},
           {"calc.py", "def g(\n    a\n    x\n    y\n    z\n    b\n)\n"},
           {"app.py", "from helpers import run\nimport os\n" + body}});
  const auto warnings = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args{"converge-all", "--apply", "--format", "json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = run(args);
    const json::Json j = json::Json::parse(r.out);
    EXPECT_EQ(r.status, j["applied"].get<bool>() ? 0 : 1) << r.err;
    return j.contains("warnings") ? j["warnings"].get<std::vector<std::string>>()
                                  : std::vector<std::string>{};
  };
  const std::string orphan =
      "IMPORT_ORPHAN: app.py: imports 'helpers' but no matching file found — may be orphaned after "
      "merge";
  const std::string brackets =
      "BRACKET_BALANCE: calc.py: merged file has unbalanced brackets (opens=1, closes=2) but both "
      "inputs "
      "were balanced";

  // shared.txt conflicts, so nothing is written: the checks read the left
  // side's files as they stand (b's import of a module nobody has).
  const std::string lost =
      "NO_LOSS: shared.txt: spec 'a' contributed 5 significant lines but only 0% appear in merged "
      "result";
  std::size_t from = events().size();
  EXPECT_EQ(warnings({}), (std::vector<std::string>{orphan, lost}));
  std::vector<json::Json> ev = event_records();
  ev.erase(ev.begin(), ev.begin() + static_cast<std::ptrdiff_t>(from));
  // The base seal came after the import from git, so both specs began on
  // another tree than the bridge's: noted, not refused.
  const auto kinds_of = [](const std::vector<json::Json>& records) {
    std::vector<std::string> kinds;
    for (const json::Json& e : records) kinds.push_back(e["event_type"].get<std::string>());
    return kinds;
  };
  // app.py's import merge is a suggestion capped by the pair's trust (full
  // and standard): the fallback leaves it to a person as well.
  ASSERT_EQ(kinds_of(ev),
            (std::vector<std::string>{"genesis_tree_mismatch", "genesis_tree_mismatch",
                                      "convergence_started", "convergence_escalation",
                                      "convergence_escalation", "convergence_low_confidence",
                                      "convergence_completed"}));
  EXPECT_EQ(ev[0]["details"],
            "spec 'a' genesis tree differs from bridge tree (soft check, allowed)");
  EXPECT_EQ(ev[2]["details"], "Convergence started: 2 specs, base='b', strategy=escalate");
  EXPECT_EQ(ev[3]["severity"], "warning");
  EXPECT_EQ(ev[3]["agent_id"], "b,a");
  EXPECT_EQ(ev[3]["details"], "Escalation in 'app.py': LowConfidence between 'b' and 'a'");
  EXPECT_EQ(ev[4]["details"], "Escalation in 'shared.txt': NoPatternMatch between 'b' and 'a'");
  EXPECT_EQ(ev[5]["details"], "Low confidence detected: min=0%, avg=33%");
  EXPECT_EQ(ev[6]["severity"], "info");
  EXPECT_EQ(
      ev[6]["details"],
      "Convergence completed: 1 merges, 1 auto-merged, 2 conflicts, 0 resolutions, 2 escalations, "
      "clean=false");

  // A declared dependency is no orphan.
  write_text(proj_ / "requirements.txt", "Helpers>=1.0\n");
  EXPECT_EQ(warnings({}), std::vector<std::string>{lost});
  fs::remove(proj_ / "requirements.txt");

  // most-recent settles shared.txt by discarding a's five lines: applied,
  // degraded, and each check speaks of the merged files (decision order).
  from = events().size();
  EXPECT_EQ(warnings({"--strategy", "most-recent"}),
            (std::vector<std::string>{"app.py: Discarded 6 line(s) from 'a' in favor of 'b'",
                                      "shared.txt: Discarded 5 line(s) from 'a' in favor of 'b'",
                                      orphan, brackets, lost}));
  EXPECT_EQ(file("shared.txt"), "B1\nB2\nB3\nB4\nB5\n");
  EXPECT_EQ(file("calc.py"), "def g(\n    a\n)\n    x\n    y\n    z\n    b\n)\n");
  EXPECT_EQ(file("app.py"), "from helpers import run\nimport os\n" + body);
  ev = event_records();
  ev.erase(ev.begin(), ev.begin() + static_cast<std::ptrdiff_t>(from));
  ASSERT_EQ(kinds_of(ev),
            (std::vector<std::string>{"genesis_tree_mismatch", "genesis_tree_mismatch",
                                      "convergence_started", "convergence_escalation",
                                      "convergence_escalation", "convergence_low_confidence",
                                      "convergence_degraded"}));
  EXPECT_EQ(ev[6]["severity"], "warning");
  EXPECT_EQ(ev[6]["details"].get<std::string>().substr(0, 31), "Convergence degraded: 1 merges,");
  EXPECT_TRUE(contains(ev[6]["details"].get<std::string>(), "clean=true")) << ev[6];
}
}  // namespace
}  // namespace zorv::testing
