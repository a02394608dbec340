// End-to-end: a team's day with the built program in a throw-away git
// project. Agents each take a task (a spec and its workspace), seal their
// work several times, some of it overlapping; the person converges it,
// settles the conflicts as they choose, finishes into git and exports the
// seals through the bridge. What must hold is read back from git itself:
// every change that should survive is there once, conflicts as chosen,
// the commit names the specs, and verify, status and log agree.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/text.hpp"
#include "support/team_project.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// The lines of a command's output, as owned texts.
std::vector<std::string> journey_lines(const std::string& text) {
  const std::vector<std::string_view> lines = text::split_lines(text);
  return {lines.begin(), lines.end()};
}

// Project files as text, by path; what the test writes and what it expects.
using JourneyTree = std::map<std::string, std::string>;

constexpr const char* kJourneyApp =
    "import os\n\n\ndef one():\n    return 1\n\n\ndef two():\n    return 2\n\n\ndef three():\n    return 3\n";

class TeamJourney : public TeamProjectTest {
 protected:
  void SetUp() override {
    apply_edits(proj_.path(), {{"app.py", kJourneyApp},
                               {"config.json", "{\n  \"name\": \"app\",\n  \"version\": \"1.0\",\n  \"port\": 80\n}\n"},
                               {"settings.yaml", "name: app\nlevel: info\nworkers: 2\n"},
                               {"old.txt", "old line 1\nold line 2\n"},
                               {"rename_me.txt", "keep me\n"},
                               {"filled.txt", ""},
                               {"blank.txt", ""}});
    write_text(proj_ / "logo.bin", std::string("\x00\x01\x02" "base", 7));
    start_project();
    setup_commits_ = commit_count();
  }

  std::size_t commit_count() { return journey_lines(git("rev-list HEAD")).size(); }

  // The escalated paths, from the pending list.
  std::set<std::string> pending() {
    std::set<std::string> out;
    for (const nlohmann::json& e : nlohmann::json::parse(ok({"resolve", "--format", "json"}).out)) {
      out.insert(e.at("file_path").get<std::string>());
    }
    return out;
  }

  // What git's HEAD commit holds for every path not under a dot directory
  // or a dot file (what init put there is not the team's work).
  JourneyTree git_tree(const std::string& rev) {
    JourneyTree out;
    for (const std::string& path : journey_lines(git("ls-tree -r --name-only " + rev))) {
      if (path.starts_with(".") || path == "AGENTS.md" || path == "CLAUDE.md") continue;
      out[path] = git("show " + rev + ":" + path);
    }
    return out;
  }

  void expect_history_agrees() {
    const nlohmann::json verify = nlohmann::json::parse(ok({"verify", "--format", "json"}).out);
    EXPECT_TRUE(verify.at("valid").get<bool>()) << verify.dump();
    EXPECT_TRUE(verify.at("failures").empty()) << verify.dump();
    const RunResult log = ok({"log"});
    EXPECT_FALSE(contains(log.out + log.err, "diverged")) << log.out << log.err;
  }

  std::size_t setup_commits_ = 0;
};

TEST_F(TeamJourney, ThreeAgentsOverlapSettleAsChosenAndReachGitWhole) {
  const fs::path alpha = task("alpha");
  const fs::path beta = task("beta");
  const fs::path gamma = task("gamma");

  // alpha: a line of code, a JSON value and a YAML value it shares with
  // others; a file of its own in a new directory; deletes old.txt.
  apply_edits(alpha, {{"app.py", std::string(kJourneyApp).replace(std::string(kJourneyApp).find("return 1"), 8, "return 11")}});
  seal_in(alpha, "alpha", "alpha one");
  apply_edits(alpha, {{"config.json", "{\n  \"name\": \"app\",\n  \"version\": \"1.0\",\n  \"port\": 8080\n}\n"},
                      {"settings.yaml", "name: app\nlevel: debug\nworkers: 2\n"},
                      {"alpha_only.txt", "alpha new\n"},
                      {"newdir/sub/file.txt", "deep\n"},
                      {"old.txt", std::nullopt}});
  seal_in(alpha, "alpha", "alpha two", true);

  // beta: other code lines, the same JSON and YAML values differently, edits
  // what alpha deleted, a binary file, a rename, fills an empty file.
  apply_edits(beta, {{"app.py", std::string(kJourneyApp).replace(std::string(kJourneyApp).find("return 3"), 8, "return 33")},
                     {"config.json", "{\n  \"name\": \"app\",\n  \"version\": \"1.0\",\n  \"port\": 9090\n}\n"},
                     {"settings.yaml", "name: app\nlevel: warn\nworkers: 2\n"},
                     {"old.txt", "old line 1\nold line 2 edited\n"}});
  write_text(beta / "logo.bin", std::string("\x00\x01\x03" "beta", 7));
  seal_in(beta, "beta", "beta one");
  fs::rename(beta / "rename_me.txt", beta / "renamed.txt");
  apply_edits(beta, {{"filled.txt", "beta wrote\n"}});
  seal_in(beta, "beta", "beta two", true);

  // gamma: another code line, another YAML line, the binary file, a new
  // empty file in a new directory.
  apply_edits(gamma, {{"app.py", std::string(kJourneyApp).replace(std::string(kJourneyApp).find("return 2"), 8, "return 22")},
                      {"settings.yaml", "name: app\nlevel: info\nworkers: 4\n"},
                      {"assets/placeholder.txt", ""}});
  write_text(gamma / "logo.bin", std::string("\x00\x01\x04" "gamm", 7));
  seal_in(gamma, "gamma", "gamma one", true);

  // The first apply stops at what needs a person and writes no merge.
  const RunResult first = run({"converge-all", "--apply", "--format", "human"});
  EXPECT_EQ(first.status, 1) << first.out << first.err;
  EXPECT_TRUE(contains(first.err, "zorv resolve")) << first.err;
  EXPECT_EQ(pending(), (std::set<std::string>{"config.json", "logo.bin", "old.txt", "settings.yaml"}));
  EXPECT_EQ(read_text(proj_ / "app.py"), kJourneyApp);

  // One by one: each side, and a hand edit sealed after taking a side.
  ok({"resolve", "config.json", "--accept", "right"});
  ok({"resolve", "logo.bin", "--accept", "left"});
  ok({"resolve", "old.txt", "--accept", "right"});
  ok({"resolve", "settings.yaml", "--accept", "left"});
  EXPECT_TRUE(pending().empty());
  write_text(proj_ / "settings.yaml", "name: app\nlevel: warn\nworkers: 4\n");
  ok({"seal", "-s", "hand merge of settings"});

  const RunResult applied = ok({"converge-all", "--apply", "--format", "json"});
  EXPECT_TRUE(nlohmann::json::parse(applied.out).at("applied").get<bool>()) << applied.out;

  // The merge is sealed: nothing is left to seal, and the newest seal of
  // the history holds the merged work.
  EXPECT_EQ(run({"seal", "-s", "again"}).status, 1);
  const nlohmann::json log = nlohmann::json::parse(ok({"log", "--format", "json"}).out);
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(contains(log.at(0).at("summary").get<std::string>(), "converged")) << log.at(0).dump();

  const RunResult finish = ok({"finish", "--yes"});
  EXPECT_EQ(commit_count(), setup_commits_ + 1) << finish.out;

  JourneyTree expected = {
      {"app.py", "import os\n\n\ndef one():\n    return 11\n\n\ndef two():\n    return 22\n\n\ndef three():\n"
                 "    return 33\n"},
      {"config.json", "{\n  \"name\": \"app\",\n  \"version\": \"1.0\",\n  \"port\": 9090\n}\n"},
      {"settings.yaml", "name: app\nlevel: warn\nworkers: 4\n"},
      {"old.txt", "old line 1\nold line 2 edited\n"},
      {"renamed.txt", "keep me\n"},
      {"filled.txt", "beta wrote\n"},
      {"blank.txt", ""},
      {"alpha_only.txt", "alpha new\n"},
      {"newdir/sub/file.txt", "deep\n"},
      {"assets/placeholder.txt", ""},
      // The left side of the binary file is the accumulated one: gamma's bytes.
      {"logo.bin", std::string("\x00\x01\x04" "gamm", 7)},
  };
  EXPECT_EQ(git_tree("HEAD"), expected);
  const std::string message = git("log -1 --format=%B");
  for (const char* spec : {"alpha", "beta", "gamma"}) {
    EXPECT_TRUE(contains(message, std::string("Zorv-Spec: ") + spec)) << message;
  }
  EXPECT_EQ(git("status --porcelain --untracked-files=no"), "");

  expect_history_agrees();
  const std::string head = journey_lines(git("rev-parse HEAD")).at(0);
  for (const char* spec : {"alpha", "beta", "gamma"}) {
    const nlohmann::json record = nlohmann::json::parse(read_text(proj_ / ".zorv/specs" / (std::string(spec) + ".json")));
    EXPECT_EQ(record.at("commit_state"), "committed") << spec;
    EXPECT_EQ(record.at("commit_hash"), head) << spec;
  }

  // The bridge carries the same tree, the merge as the project's own seal
  // and the hand edit as the person's.
  const RunResult exported = ok({"bridge", "export"});
  EXPECT_EQ(git_tree("zorv/export"), expected) << exported.out;
  const std::vector<std::string> authors = journey_lines(git("log --format=%an zorv/export"));
  EXPECT_EQ(authors.at(0), "convergence") << exported.out;
  EXPECT_NE(std::find(authors.begin(), authors.end(), "human"), authors.end());
  const std::string merge_message = git("log -1 --format=%B zorv/export");
  EXPECT_TRUE(contains(merge_message, "Zorv-Seal-Id: " + log.at(0).at("id").get<std::string>())) << merge_message;
  EXPECT_TRUE(contains(merge_message, "Zorv-Status: complete\n")) << merge_message;
}

TEST_F(TeamJourney, ResolveAllTakesOneSideEverywhereAndKeepsTheRest) {
  const fs::path left = task("left");
  const fs::path right = task("right");
  apply_edits(left, {{"config.json", "{\n  \"name\": \"left\",\n  \"version\": \"1.0\",\n  \"port\": 81\n}\n"},
                     {"settings.yaml", "name: app\nlevel: left\nworkers: 2\n"}});
  seal_in(left, "left", "left one", true);
  apply_edits(right, {{"config.json", "{\n  \"name\": \"app\",\n  \"version\": \"1.0\",\n  \"port\": 82\n}\n"},
                      {"settings.yaml", "name: app\nlevel: right\nworkers: 2\n"},
                      {"right_only.txt", "right\n"}});
  seal_in(right, "right", "right one", true);

  EXPECT_EQ(run({"converge-all", "--apply"}).status, 1);
  EXPECT_EQ(pending(), (std::set<std::string>{"config.json", "settings.yaml"}));
  const RunResult all = ok({"resolve", "--all", "--accept", "right", "--format", "json"});
  EXPECT_EQ(nlohmann::json::parse(all.out).at("resolved"), 2) << all.out;
  EXPECT_FALSE(fs::exists(proj_ / ".zorv/convergence/pending.json"));
  ok({"converge-all", "--apply"});
  ok({"finish", "--yes"});

  const JourneyTree tree = git_tree("HEAD");
  // The conflicting lines are the right side's; left's other line stays.
  EXPECT_EQ(tree.at("config.json"), "{\n  \"name\": \"left\",\n  \"version\": \"1.0\",\n  \"port\": 82\n}\n");
  EXPECT_EQ(tree.at("settings.yaml"), "name: app\nlevel: right\nworkers: 2\n");
  EXPECT_EQ(tree.at("right_only.txt"), "right\n");
  EXPECT_EQ(commit_count(), setup_commits_ + 1);
  expect_history_agrees();
  EXPECT_EQ(git_tree("HEAD"), git_tree(ok({"bridge", "export"}).status == 0 ? "zorv/export" : "HEAD"));
}


// Five agents, and conflicts that chain on one file: alpha and beta change
// one line, gamma another line cleanly, delta gamma's line again, epsilon
// a code line delta changed. The person settles one link at a time and
// re-runs converge-all after each: every choice made still stands when
// the next conflict of the same file is settled, and git gets the whole.
TEST_F(TeamJourney, FiveAgentsChainedConflictsSettledOneAtATimeReachGit) {
  const std::string settings = "name: app\nlevel: info\nworkers: 2\n";
  const auto with = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const std::map<std::string, Edits> work = {
      {"alpha", {{"settings.yaml", with(settings, "name: app", "name: alpha")}, {"alpha.txt", "a\n"}}},
      {"beta", {{"settings.yaml", with(settings, "name: app", "name: beta")}}},
      {"gamma", {{"settings.yaml", with(settings, "workers: 2", "workers: 3")}, {"gamma.txt", "g\n"}}},
      {"delta", {{"settings.yaml", with(settings, "workers: 2", "workers: 4")},
                 {"app.py", with(kJourneyApp, "return 1", "return 4")}}},
      {"epsilon", {{"app.py", with(kJourneyApp, "return 1", "return 5")}, {"old.txt", std::nullopt}}},
  };
  for (const auto& [id, edits] : work) {
    const fs::path ws = task(id);
    apply_edits(ws, edits);
    seal_in(ws, id, id + " work", true);
  }
  const auto settle_first = [&](const std::string& path, const std::string& keep) {
    const RunResult r = run({"converge-all", "--apply"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const nlohmann::json& e : nlohmann::json::parse(ok({"resolve", "--format", "json"}).out)) {
      if (e.at("file_path") != path) continue;
      ok({"resolve", path, "--accept", contains(e.value("left_content", ""), keep) ? "left" : "right"});
      return;
    }
    ADD_FAILURE() << path << " is not pending";
  };
  settle_first("settings.yaml", "name: beta");
  settle_first("settings.yaml", "workers: 4");
  EXPECT_EQ(pending(), (std::set<std::string>{"app.py"}));
  settle_first("app.py", "return 5");
  ok({"converge-all", "--apply"});
  ok({"finish", "--yes"});

  JourneyTree expected = git_tree("HEAD~1");
  expected["settings.yaml"] = "name: beta\nlevel: info\nworkers: 4\n";
  expected["app.py"] = with(kJourneyApp, "return 1", "return 5");
  expected["alpha.txt"] = "a\n";
  expected["gamma.txt"] = "g\n";
  expected.erase("old.txt");
  EXPECT_EQ(git_tree("HEAD"), expected);
  EXPECT_EQ(commit_count(), setup_commits_ + 1);
  EXPECT_EQ(git("status --porcelain --untracked-files=no"), "");
  EXPECT_TRUE(contains(ok({"state"}).out, "nothing to seal"));
  EXPECT_TRUE(contains(ok({"verify", "--all-chains"}).out, "ALL CHAINS VALID"));
  int status = 0;
  const std::string fsck = git("fsck --no-progress", &status);
  EXPECT_EQ(status, 0) << fsck;
  expect_history_agrees();
}

}  // namespace
}  // namespace zorv::testing
