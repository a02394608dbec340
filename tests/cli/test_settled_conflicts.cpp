// End-to-end runs of a true conflict between parallel agents, through the
// built zorv in a throw-away git project with three task workspaces: two
// agents change one function, a third the same file elsewhere, each with a
// test file. Every route a person takes after converge-all escalates (a
// side accepted, converge-all run again, a hand-combined file sealed) must
// end in one git commit holding every agent's clean work and exactly the
// settled version, with the project's own tests passing.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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

constexpr std::string_view kPricing =
    "def price(amount):\n"
    "    return amount\n"
    "\n"
    "\n"
    "def label(name):\n"
    "    return name\n";
constexpr std::string_view kRounded = "    return round(amount, 2)\n";
constexpr std::string_view kFloored = "    return max(amount, 0)\n";
constexpr std::string_view kCombined = "    return max(round(amount, 2), 0)\n";

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The file with the price function's body line `body` and the third
// agent's label change.
std::string settled_pricing(std::string_view body) {
  return replaced(replaced(std::string(kPricing), "    return amount\n", body), "    return name\n",
                  "    return name.upper()\n");
}

// A git project with zorv set up and committed, and the commands run in it.
class ConflictProject : public ProjectTest {
 protected:
  // Commits `files` and what `zorv init` writes.
  void set_up(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, text] : files) write_text(proj_ / path, text);
    int status = 0;
    git("init -q -b main && git config user.name Tester && git config user.email t@example.com && "
        "git add -A && git commit -q -m initial",
        &status);
    ASSERT_EQ(status, 0);
    ok({"init", "--yes"});
    git("add -A && git commit -q -m 'Set up zorv'", &status);
    ASSERT_EQ(status, 0);
  }
  void seal_in(const fs::path& ws, const std::string& spec, const std::string& id) {
    const RunResult r = run_zorv({"seal", "-s", spec, "--spec", spec, "--status", "complete"}, ws,
                                 home_.path(), RunOptions{.env = {{"ZORV_AGENT_ID", id}}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

};

class SettledConflict : public ConflictProject {
 protected:
  void SetUp() override {
    set_up({{"shop/__init__.py", ""}, {"shop/pricing.py", std::string(kPricing)}});
    ok({"task", "Round prices", "--id", "round"});
    ok({"task", "No negative prices", "--id", "floor"});
    ok({"task", "Loud labels", "--id", "loud"});
    agent("round", "agent-a", "    return amount\n", kRounded,
          "from shop.pricing import price\n\n\ndef test_round():\n    assert price(10) == 10\n");
    agent("floor", "agent-b", "    return amount\n", kFloored,
          "from shop.pricing import price\n\n\ndef test_floor():\n    assert price(3) == 3\n");
    agent("loud", "agent-c", "    return name\n", "    return name.upper()\n",
          "from shop.pricing import label\n\n\ndef test_loud():\n    assert label('ab') == 'AB'\n");
  }

  // One agent's work in its workspace: an edit of pricing.py, its own test
  // file, one complete seal.
  void agent(const std::string& spec, const std::string& id, std::string_view from,
             std::string_view to, const std::string& test) {
    const fs::path ws = proj_ / "workspaces" / spec;
    write_text(ws / "shop/pricing.py", replaced(read_text(ws / "shop/pricing.py"), from, to));
    write_text(ws / ("test_" + spec + ".py"), test);
    seal_in(ws, spec, id);
  }

  // converge-all --apply escalates pricing.py and applies nothing; the
  // pending escalation it keeps.
  json::Json escalate() {
    const RunResult r = run({"converge-all", "--apply", "--format", "json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(json::Json::parse(r.out)["applied"].get<bool>());
    const RunResult pending = run({"resolve", "--format", "json"});
    EXPECT_EQ(pending.status, 0) << pending.err;
    const json::Json list = json::Json::parse(pending.out);
    EXPECT_EQ(list.size(), 1u) << pending.out;
    EXPECT_EQ(list.at(0)["file_path"], "shop/pricing.py");
    return list.at(0);
  }

  // The price function's body line of one side of the escalation.
  static std::string body_of(const json::Json& escalation, const char* side) {
    const std::string text = escalation[std::string(side) + "_content"].get<std::string>();
    for (std::string_view body : {kRounded, kFloored}) {
      if (text.find(body) != std::string::npos) return std::string(body);
    }
    ADD_FAILURE() << side << " holds neither agent's price: " << text;
    return "";
  }

  // What reaches git after `finish --yes`: one commit with every agent's
  // work and `pricing` exactly, every spec marked committed, the project's
  // own tests passing in a clean checkout of the commit.
  void expect_committed(const std::string& pricing) {
    const std::string head = finish_head();
    EXPECT_EQ(git("show HEAD:shop/pricing.py"), pricing);
    for (const char* file : {"test_round.py", "test_floor.py", "test_loud.py"}) {
      EXPECT_TRUE(contains(git("show --name-only --format= HEAD"), file)) << file;
    }
    for (const char* id : {"round", "floor", "loud"}) {
      const json::Json s =
          json::Json::parse(read_text(proj_ / ".zorv/specs" / (std::string(id) + ".json")));
      EXPECT_EQ(s["commit_state"], "committed") << id;
      EXPECT_EQ(s["commit_hash"], head) << id;
    }
    TempDir checkout;
    int status = 0;
    git("worktree add -q '" + checkout.path().string() + "/tree' HEAD", &status);
    ASSERT_EQ(status, 0);
    const std::string tests =
        run_capture("cd '" + checkout.path().string() +
                        "/tree' && /usr/bin/python3 -m pytest -q -p no:cacheprovider 2>&1",
                    &status);
    EXPECT_EQ(status, 0) << tests;
    EXPECT_TRUE(contains(tests, "3 passed")) << tests;
  }
  std::string finish_head() {
    const RunResult r = run({"finish", "--yes"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "3 spec(s) marked as committed.")) << r.out;
    return git("rev-parse HEAD").substr(0, 40);
  }
};

// A side accepted, with or without converge-all again before finishing:
// the settled conflict does not come back, and finish commits it with the
// third agent's change.
struct Route {
  const char* accept;
  bool converge_again;
};

class SettledRoute : public SettledConflict, public ::testing::WithParamInterface<Route> {};

TEST_P(SettledRoute, AnAcceptedSideReachesGit) {
  const Route route = GetParam();
  {
    const json::Json escalation = escalate();
    EXPECT_TRUE(escalation.contains("left_work")) << escalation.dump();
    ok({"resolve", "shop/pricing.py", "--accept", route.accept});
    if (route.converge_again) {
      const RunResult again = run({"converge-all", "--apply", "--format", "json"});
      ASSERT_EQ(again.status, 0) << again.out << again.err;
      const json::Json report = json::Json::parse(again.out);
      EXPECT_TRUE(report["applied"].get<bool>());
      EXPECT_TRUE(report["escalations"].empty()) << again.out;
      EXPECT_EQ(run({"resolve", "--format", "json"}).out, "[]\n");
    }
    expect_committed(settled_pricing(body_of(escalation, route.accept)));
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, SettledRoute,
                         ::testing::Values(Route{"left", false}, Route{"right", false},
                                           Route{"left", true}),
                         [](const ::testing::TestParamInfo<Route>& info) {
                           return std::string(info.param.accept) +
                                  (info.param.converge_again ? "ThenConvergeAllAgain" : "ThenFinish");
                         });

// The person combines both agents' changes by hand after resolving, seals
// it, and finish commits the person's file exactly.
TEST_F(SettledConflict, AHandCombinedFileReachesGit) {
  escalate();
  ok({"resolve", "shop/pricing.py", "--accept", "left"});
  std::string mine = read_text(proj_ / "shop/pricing.py");
  for (std::string_view body : {kRounded, kFloored}) mine = replaced(mine, body, kCombined);
  ASSERT_TRUE(contains(mine, kCombined));
  write_text(proj_ / "shop/pricing.py", mine);
  ok({"seal", "-s", "Combine rounding and the floor"});
  expect_committed(settled_pricing(kCombined));
}

// The person combines the sides before resolving, from the file as main
// had it (without the third agent's change). Neither unsealed nor sealed is
// it written over or taken for the merge, which would drop that change:
// resolve refuses, the conflict stays, and the way it names (back to
// before, resolve, combine in the file resolve writes) commits every change.
TEST_F(SettledConflict, AFileCombinedBeforeResolvingIsNeitherLostNorTakenWhole) {
  escalate();
  const fs::path file = proj_ / "shop/pricing.py";
  const std::string early = replaced(std::string(kPricing), "    return amount\n", kCombined);
  write_text(file, early);
  const auto refused = [&](const std::string& why) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"resolve", "shop/pricing.py", "--accept", "right"},
          {"resolve", "--all", "--accept", "left"}}) {
      const RunResult r = run(args);
      EXPECT_EQ(r.status, 1) << args[1];
      EXPECT_TRUE(contains(r.err, "resolve refused: 'shop/pricing.py' " + why)) << r.err;
      EXPECT_TRUE(contains(r.err, "then combine them in the file it writes and seal it")) << r.err;
      EXPECT_EQ(read_text(file), early);
    }
    EXPECT_EQ(json::Json::parse(run({"resolve", "--format", "json"}).out).size(), 1u);
    return run({"resolve", "shop/pricing.py", "--accept", "left"}).err;
  };
  refused("has changes that are not sealed");
  const std::string before = json::Json::parse(run({"log", "--format", "json"}).out).at(0)["id"].get<std::string>();
  ok({"seal", "-s", "Combine early"});
  const std::string err = refused("holds a version sealed here by seal");
  EXPECT_TRUE(contains(err, "(\"Combine early\")")) << err;
  EXPECT_TRUE(contains(err, "`zorv restore " + before.substr(0, 12) + "` does both")) << err;

  ok({"restore", before.substr(0, 12), "--force"});
  ok({"resolve", "shop/pricing.py", "--accept", "left"});
  std::string mine = read_text(file);
  for (std::string_view body : {kRounded, kFloored}) mine = replaced(mine, body, kCombined);
  write_text(file, mine);
  ok({"seal", "-s", "Combine rounding and the floor"});
  expect_committed(settled_pricing(kCombined));
}

// A new seal on a side after the settlement changes the versions: the
// conflict is met afresh, and nothing is applied or committed.
TEST_F(SettledConflict, ANewSealMakesTheSettlementStale) {
  escalate();
  ok({"resolve", "shop/pricing.py", "--accept", "left"});
  const fs::path ws = proj_ / "workspaces/floor";
  write_text(ws / "shop/pricing.py",
             replaced(read_text(ws / "shop/pricing.py"), kFloored, "    return max(amount, 1)\n"));
  seal_in(ws, "floor", "agent-b");
  escalate();
  const std::string before = git("rev-parse HEAD");
  const RunResult finish = run({"finish", "--yes"});
  EXPECT_EQ(finish.status, 1) << finish.out;
  EXPECT_TRUE(contains(finish.err, "shop/pricing.py")) << finish.err;
  EXPECT_EQ(git("rev-parse HEAD"), before);
}

// Both texts one after the other would define price twice: refused, and
// nothing is written.
TEST_F(SettledConflict, AcceptBothIsRefusedOnPython) {
  escalate();
  const std::string before = read_text(proj_ / "shop/pricing.py");
  const RunResult r = run({"resolve", "shop/pricing.py", "--accept", "both"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "--accept both refused for 'shop/pricing.py'")) << r.err;
  EXPECT_TRUE(contains(r.err, "'price'")) << r.err;
  EXPECT_EQ(read_text(proj_ / "shop/pricing.py"), before);
  EXPECT_EQ(json::Json::parse(run({"resolve", "--format", "json"}).out).size(), 1u);
}

// Two agents change one image: the conflict carries both sides' sealed
// bytes, and the right one reaches git byte for byte.
TEST_F(ConflictProject, ABinaryConflictIsSettledByteForByte) {
  const std::string original("\x89PNG\r\n\x1a\n\x00\x01", 10);
  const std::string mine("\x89PNG\r\n\x1a\n\x00\x02\xff", 11);
  const std::string theirs("\x89PNG\r\n\x1a\n\x00\x03\xfe\x00", 12);
  set_up({{"logo.png", original}});
  ok({"task", "Blue logo", "--id", "blue"});
  ok({"task", "Red logo", "--id", "red"});
  write_text(proj_ / "workspaces/blue/logo.png", mine);
  seal_in(proj_ / "workspaces/blue", "blue", "agent-a");
  write_text(proj_ / "workspaces/red/logo.png", theirs);
  seal_in(proj_ / "workspaces/red", "red", "agent-b");

  const RunResult all = run({"converge-all", "--apply", "--format", "json"});
  EXPECT_EQ(all.status, 1) << all.out;
  const json::Json pending = json::Json::parse(run({"resolve", "--format", "json"}).out);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_FALSE(pending[0].contains("right_content")) << pending.dump();
  const RunResult r = run({"resolve", "--all", "--accept", "right"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string right_spec = pending[0]["right_spec"].get<std::string>();
  const std::string& chosen = right_spec == "blue" ? mine : theirs;
  EXPECT_EQ(read_text(proj_ / "logo.png"), chosen);
  const RunResult finish = run({"finish", "--yes"});
  ASSERT_EQ(finish.status, 0) << finish.out << finish.err;
  EXPECT_EQ(run_capture("cd '" + proj_.path().string() + "' && git show HEAD:logo.png"), chosen);
}

}  // namespace
}  // namespace zorv::testing
