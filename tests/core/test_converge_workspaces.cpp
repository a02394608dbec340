// Workspace convergence over real workspaces: each created from main's
// sealed state, changed and sealed in its own directory, then merged into
// main's recorded files and written out under the lock.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/repo.hpp"
#include "core/repo/converge_workspaces.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/workspaces.hpp"
#include "support/matchers.hpp"
#include "support/repo_fixture.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using testing::ErrorIs;
using ::testing::HasSubstr;
using testing::IsOk;
using testing::read_text;
using testing::RepoTest;
using testing::write_text;

constexpr const char* kShared = "a\nb\nc\nd\ne\nf\ng\n";

// Files to write; nullopt deletes.
using EditMap = std::map<std::string, std::optional<std::string>>;

class ConvergeWorkspacesTest : public RepoTest {
 protected:
  void SetUp() override {
    write_text(dir_ / "shared.txt", kShared);
    write_text(dir_ / "other.txt", "x\n");
    seal_in(repo_, {});
  }

  void seal_in(const Repository& repo, const EditMap& edits) {
    for (const auto& [path, text] : edits) {
      if (text) {
        write_text(repo.work_tree() / path, *text);
      } else {
        fs::remove(repo.work_tree() / path);
      }
    }
    ASSERT_THAT(seal(repo, {.agent = AgentIdentity{.id = "agent-" + repo.workspace()},
                            .summary = "work in " + repo.workspace(),
                            .status = TaskStatus::InProgress,
                            .allow_empty = false}),
                IsOk());
  }
  void create(const std::string& name) {
    ASSERT_THAT(create_workspace(repo_, name, std::nullopt, std::nullopt), IsOk());
  }
  // A new workspace with `edits` sealed in it.
  void workspace(const std::string& name, const EditMap& edits) {
    create(name);
    seal_in(name, edits);
  }
  void seal_in(const std::string& name, const EditMap& edits) {
    auto ws = Repository::open_workspace(dir_.path(), name);
    ASSERT_THAT(ws, IsOk());
    seal_in(*ws, edits);
  }

  Result<ConvergeAllReport> converge(const std::vector<std::string>& names,
                                     const std::string& strategy = "three-way-merge",
                                     bool dry_run = false) {
    return converge_workspaces(repo_, names, strategy, dry_run);
  }

  std::string read(const std::string& rel) { return read_text(dir_ / rel); }
  std::string index_hash(const std::string& rel) {
    auto index = repo_.load_index();
    auto it = index->entries.find(rel);
    return it == index->entries.end() ? "" : it->second.hash;
  }
  fs::path events_file() const { return repo_.state_dir() / "security" / "events.jsonl"; }
  std::string events() const {
    return path_exists(events_file()) ? read_text(events_file()) : std::string();
  }
  // Main's files and index, to tell that a run changed neither.
  std::string snapshot() {
    std::string s = read_text(repo_.workspace_dir() / "index.json");
    for (const char* f : {"shared.txt", "other.txt"}) {
      s += path_exists(dir_ / f) ? read(f) : std::string("-");
    }
    return s;
  }
};

TEST_F(ConvergeWorkspacesTest, NoNamesGiveTheEmptyCleanReportAndLogNothing) {
  auto report = converge({});
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->base_spec, "main");
  EXPECT_TRUE(report->merges.empty());
  EXPECT_EQ(report->strategy, "three-way-merge");
  EXPECT_TRUE(report->is_clean);
  EXPECT_FALSE(report->applied);
  EXPECT_EQ(events().find("workspace_convergence"), std::string::npos);
}

TEST_F(ConvergeWorkspacesTest, NamesAreCheckedBeforeAnythingIsRead) {
  create("w1");
  const std::string before = events();
  struct Case {
    std::vector<std::string> names;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"main"}, "cannot converge 'main' into itself — specify non-main workspaces to merge"},
      {{"w1", "nope", "main"}, "workspace 'nope' does not exist"},
      {{"w1", "main"}, "cannot converge 'main' into itself"},
      // Names that are not workspace names never become paths.
      {{"w1", "../main"}, "invalid input"},
      {{"W1"}, "invalid input"},
      {{""}, "invalid input"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(converge(c.names), ErrorIs(ErrorKind::InvalidInput, HasSubstr(c.message)))
        << c.names.back();
  }
  EXPECT_EQ(events(), before);
}

TEST_F(ConvergeWorkspacesTest, UnchangedWorkspaceGivesAnEmptyCleanStep) {
  create("w1");
  auto report = converge({"w1"});
  ASSERT_THAT(report, IsOk());
  ASSERT_EQ(report->merges.size(), 1u);
  const MergeStepResult& step = report->merges[0];
  EXPECT_EQ(step.left_spec, "main");
  EXPECT_EQ(step.right_spec, "w1");
  EXPECT_EQ(step.auto_merged, 0u);
  EXPECT_TRUE(step.clean);
  EXPECT_FALSE(step.error);
  EXPECT_TRUE(report->files_changed.empty());
}

TEST_F(ConvergeWorkspacesTest, DifferentLinesOfOneFileMergeAndAreWrittenToMain) {
  workspace("w1", {{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}, {"new.txt", "new\n"}});
  workspace("w2", {{"shared.txt", "a\nb\nc\nd\ne\nf\nG\n"}});
  write_text(dir_ / "other.txt", "unsealed\n");  // not touched by the run

  const std::string before = snapshot();
  auto dry = converge({"w1", "w2"}, "three-way-merge", true);
  ASSERT_THAT(dry, IsOk());
  EXPECT_FALSE(dry->applied);
  EXPECT_TRUE(dry->is_clean);
  EXPECT_EQ(snapshot(), before);

  auto report = converge({"w1", "w2"});
  ASSERT_THAT(report, IsOk());
  ASSERT_EQ(report->merges.size(), 2u);
  EXPECT_EQ(report->merges[0].auto_merged, 2u);
  EXPECT_EQ(report->merges[0].right_only, 2u);
  EXPECT_EQ(report->merges[1].auto_merged, 1u);
  EXPECT_EQ(report->merges[1].right_only, 0u);
  EXPECT_EQ(report->total_auto_merged, 3u);
  EXPECT_TRUE(report->applied);
  EXPECT_EQ(report->merge_order, (std::vector<std::string>{"w1", "w2"}));
  EXPECT_THAT(report->files_changed, ElementsAre("new.txt", "shared.txt"));

  EXPECT_EQ(read("shared.txt"), "A\nb\nc\nd\ne\nf\nG\n");
  EXPECT_EQ(read("new.txt"), "new\n");
  EXPECT_EQ(read("other.txt"), "unsealed\n");
  EXPECT_EQ(index_hash("shared.txt"), hash_bytes("A\nb\nc\nd\ne\nf\nG\n"));
  EXPECT_EQ(index_hash("new.txt"), hash_bytes("new\n"));
  EXPECT_EQ(index_hash("other.txt"), hash_bytes("x\n"));

  // Nothing is sealed: main's HEAD and the workspaces stay as they were.
  auto w1 = Repository::open_workspace(dir_.path(), "w1");
  ASSERT_THAT(w1, IsOk());
  EXPECT_EQ(read_text(w1->work_tree() / "shared.txt"), "A\nb\nc\nd\ne\nf\ng\n");
}

TEST_F(ConvergeWorkspacesTest, MainChangesSealedAfterCreationAreMergedNotOverwritten) {
  create("w1");
  seal_in(repo_, {{"shared.txt", "MAIN\nb\nc\nd\ne\nf\ng\n"}});
  seal_in("w1", {{"shared.txt", "a\nb\nc\nd\ne\nf\nWS\n"}});

  auto report = converge({"w1"});
  ASSERT_THAT(report, IsOk());
  EXPECT_TRUE(report->is_clean);
  EXPECT_TRUE(report->applied);
  EXPECT_EQ(report->merges[0].auto_merged, 1u);
  EXPECT_EQ(read("shared.txt"), "MAIN\nb\nc\nd\ne\nf\nWS\n");
}

TEST_F(ConvergeWorkspacesTest, MainChangesThatConflictStopTheRun) {
  create("w1");
  seal_in(repo_, {{"shared.txt", "MAIN\nb\nc\nd\ne\nf\ng\n"}});
  seal_in("w1", {{"shared.txt", "WS\nb\nc\nd\ne\nf\ng\n"}});
  const std::string before = snapshot();

  auto report = converge({"w1"});
  ASSERT_THAT(report, IsOk());
  EXPECT_FALSE(report->is_clean);
  EXPECT_FALSE(report->applied);
  EXPECT_THAT(report->merges[0].conflict_files, ElementsAre("shared.txt"));
  EXPECT_EQ(snapshot(), before);
}

// Two workspaces add one function at different places of a file: the lines
// merge without a conflict region, but the file would define it twice, so
// nothing is applied and the escalation says why.
TEST_F(ConvergeWorkspacesTest, LineMergeDefiningANameTwiceIsAConflict) {
  const std::string load = "def load():\n    pass\n";
  seal_in(repo_, {{"app.py", load}});
  workspace("w1", {{"app.py", "def helper(x):\n    return x + 1\n\n\n" + load}});
  workspace("w2", {{"app.py", load + "\n\ndef helper(x):\n    return x * 2\n"}});
  const std::string before = read("app.py");
  auto report = converge({"w1", "w2"}, "escalate");
  ASSERT_THAT(report, IsOk());
  EXPECT_FALSE(report->is_clean);
  EXPECT_FALSE(report->applied);
  ASSERT_EQ(report->escalations.size(), 1u);
  EXPECT_EQ(report->escalations[0].recommended_action,
            "Review the changes to 'app.py' of accumulated and workspace 'w2': both sides add a definition of "
            "'helper', which the merged file would hold 2 times; keep one by hand");
  EXPECT_EQ(read("app.py"), before);
}

TEST_F(ConvergeWorkspacesTest, ConflictsAreSettledByTheStrategy) {
  const std::string w1_text = "a\nb\nc\nONE\ne\nf\ng\n";
  const std::string w2_text = "a\nb\nc\nTWO\ne\nf\ng\n";
  workspace("w1", {{"shared.txt", w1_text}});
  workspace("w2", {{"shared.txt", w2_text}});
  const std::string before = snapshot();

  for (const std::string strategy : {"three-way-merge", "manual", "escalate"}) {
    auto report = converge({"w1", "w2"}, strategy);
    ASSERT_THAT(report, IsOk());
    EXPECT_FALSE(report->is_clean) << strategy;
    EXPECT_FALSE(report->applied) << strategy;
    EXPECT_FALSE(report->merges[1].clean) << strategy;
    EXPECT_EQ(report->total_conflicts, 1u) << strategy;
    EXPECT_EQ(report->strategy, strategy);
    EXPECT_EQ(report->escalations.size(), strategy == "escalate" ? 1u : 0u);
    EXPECT_EQ(snapshot(), before) << strategy;
  }

  auto escalated = converge({"w1", "w2"}, "escalate");
  ASSERT_THAT(escalated, IsOk());
  const PipelineEscalation& e = escalated->escalations.at(0);
  EXPECT_EQ(e.file_path, "shared.txt");
  EXPECT_EQ(e.reason, "workspace-conflict");
  EXPECT_EQ(e.conflict_class, "overlapping-modification");
  EXPECT_EQ(e.left_spec, "accumulated");
  EXPECT_EQ(e.right_spec, "w2");
  EXPECT_EQ(e.recommended_action,
            "Review conflicting changes in 'shared.txt' between accumulated and workspace 'w2'");
  EXPECT_EQ(e.left_content, w1_text);
  EXPECT_EQ(e.right_content, w2_text);
  EXPECT_FALSE(e.suggested_content);

  auto recent = converge({"w1", "w2"}, "most-recent");
  ASSERT_THAT(recent, IsOk());
  EXPECT_TRUE(recent->is_clean);
  EXPECT_TRUE(recent->degraded);
  EXPECT_TRUE(recent->applied);
  EXPECT_EQ(recent->total_resolutions, 1u);
  const std::string lost = "Discarded 7 line(s) from accumulated in favor of workspace 'w2'";
  EXPECT_THAT(recent->warnings, ElementsAre("shared.txt: " + lost));
  const MergeStepResult& step = recent->merges[1];
  EXPECT_TRUE(step.degraded);
  EXPECT_EQ(step.conflicts, 1u);
  ASSERT_EQ(step.resolutions.size(), 1u);
  EXPECT_EQ(step.resolutions[0].strategy, "most-recent");
  EXPECT_EQ(step.resolutions[0].chosen_spec, "w2");
  EXPECT_EQ(step.resolutions[0].lost_content_warning, lost);
  EXPECT_EQ(read("shared.txt"), w2_text);
  EXPECT_THAT(events(), HasSubstr("\"event_type\":\"workspace_convergence_degraded\""));
}

TEST_F(ConvergeWorkspacesTest, DeletionIsAppliedToMainsDirectoryAndIndex) {
  workspace("w1", {{"other.txt", std::nullopt}});
  auto report = converge({"w1"});
  ASSERT_THAT(report, IsOk());
  EXPECT_TRUE(report->applied);
  EXPECT_THAT(report->files_changed, ElementsAre("other.txt"));
  EXPECT_FALSE(path_exists(dir_ / "other.txt"));
  EXPECT_EQ(index_hash("other.txt"), "");
  EXPECT_EQ(read("shared.txt"), kShared);
}

TEST_F(ConvergeWorkspacesTest, UnsealedEditAmongTheWrittenPathsRefusesTheWholeApply) {
  workspace("w1", {{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}, {"new.txt", "new\n"}});
  write_text(dir_ / "shared.txt", "edited in main\n");
  const std::string before = snapshot();

  auto report = converge({"w1"});
  EXPECT_THAT(report, ErrorIs(ErrorKind::Other, HasSubstr("'shared.txt' has changes that are not "
                                                          "sealed")));
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(path_exists(dir_ / "new.txt"));
}

TEST_F(ConvergeWorkspacesTest, StepThatCannotBeReadIsReportedAndNothingIsApplied) {
  workspace("w1", {{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}});
  workspace("w2", {{"new.txt", "new\n"}});
  fs::remove(repo_.state_dir() / "workspaces" / "w1" / "config.toml");
  const std::string before = snapshot();

  auto report = converge({"w1", "w2"});
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->merges[0].error,
            "workspace 'w1' has no config.toml — cannot determine ancestor");
  EXPECT_FALSE(report->merges[0].clean);
  EXPECT_EQ(report->merges[1].auto_merged, 1u);
  EXPECT_FALSE(report->is_clean);
  EXPECT_FALSE(report->applied);
  EXPECT_EQ(snapshot(), before);
  EXPECT_THAT(events(), HasSubstr("Workspace convergence completed: 2 workspaces, 1 auto-merged, "
                                  "0 conflicts, clean=false"));

  write_text(repo_.state_dir() / "workspaces" / "w1" / "config.toml", "name = [\n");
  auto bad = converge({"w1"});
  ASSERT_THAT(bad, IsOk());
  ASSERT_TRUE(bad->merges[0].error);
  EXPECT_THAT(*bad->merges[0].error, HasSubstr("bad config.toml for 'w1': "));
}

TEST_F(ConvergeWorkspacesTest, UnreadableWorkspaceFileIsNotTakenAsADeletion) {
  workspace("w1", {{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}});
  auto ws = Repository::open_workspace(dir_.path(), "w1");
  ASSERT_THAT(ws, IsOk());
  const std::string id = ws->load_index()->entries.at("shared.txt").hash;
  fs::remove(repo_.state_dir() / "objects" / id.substr(0, 2) / id.substr(2));

  auto report = converge({"w1"});
  ASSERT_THAT(report, IsOk());
  ASSERT_TRUE(report->merges[0].error);
  EXPECT_THAT(*report->merges[0].error, HasSubstr("cannot read 'shared.txt'"));
  EXPECT_FALSE(report->applied);
  EXPECT_EQ(read("shared.txt"), kShared);
}

TEST_F(ConvergeWorkspacesTest, BinaryFilesAreCarriedOverByteForByte) {
  const std::string bytes("\x89PNG\r\n\x1a\n\xff\xfe\x00\x01", 12);
  workspace("w1", {{"image.png", bytes}});
  auto report = converge({"w1"});
  ASSERT_THAT(report, IsOk());
  EXPECT_TRUE(report->applied);
  EXPECT_EQ(read("image.png"), bytes);
  EXPECT_EQ(index_hash("image.png"), hash_bytes(bytes));
}

TEST_F(ConvergeWorkspacesTest, RunFromAWorkspaceWritesMainsFilesAndIndex) {
  workspace("w1", {{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}});
  auto ws = Repository::open_workspace(dir_.path(), "w1");
  ASSERT_THAT(ws, IsOk());
  const std::string ws_index = read_text(ws->workspace_dir() / "index.json");

  auto report = converge_workspaces(*ws, {"w1"}, "three-way-merge", false);
  ASSERT_THAT(report, IsOk());
  EXPECT_TRUE(report->applied);
  EXPECT_EQ(read("shared.txt"), "A\nb\nc\nd\ne\nf\ng\n");
  EXPECT_EQ(index_hash("shared.txt"), hash_bytes("A\nb\nc\nd\ne\nf\ng\n"));
  EXPECT_EQ(read_text(ws->workspace_dir() / "index.json"), ws_index);
}

TEST_F(ConvergeWorkspacesTest, EventsCarryTheRunsFigures) {
  workspace("w1", {{"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}});
  ASSERT_THAT(converge({"w1"}, "escalate", true), IsOk());
  const std::string log = events();
  EXPECT_THAT(log, HasSubstr("\"severity\":\"info\",\"event_type\":\"workspace_convergence_"
                             "started\",\"details\":\"Workspace convergence started: 1 "
                             "workspaces into main, strategy=escalate\""));
  EXPECT_THAT(log, HasSubstr("\"severity\":\"info\",\"event_type\":\"workspace_convergence_"
                             "completed\",\"details\":\"Workspace convergence completed: 1 "
                             "workspaces, 1 auto-merged, 0 conflicts, clean=true\""));
}

}  // namespace
}  // namespace zorv
