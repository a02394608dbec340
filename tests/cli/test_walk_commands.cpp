// End-to-end runs of state and seal on working trees the walk has to leave
// parts of out: names no path text can carry, and workspaces inside the
// project; and a workspace pointer planted where no workspace is.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using OJson = json::Json;

// Each test gets a new project, made through the library and not through the init command, and
// then runs the real program in it. The helpers read results from two places: the JSON that state
// prints, and the seal file that the main workspace's HEAD points to.
class WalkCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto repo = Repository::init(work_.path());
    ASSERT_TRUE(repo) << repo.error().message();
  }

  RunResult run(const std::vector<std::string>& args) { return run_zorv(args, work_.path(), home_.path()); }
  // Runs from a chosen directory, since the directory a command starts in decides which workspace
  // it works on.
  RunResult run_in(const fs::path& cwd, const std::vector<std::string>& args) {
    return run_zorv(args, cwd, home_.path());
  }

  // The paths a JSON state or seal lists under `changes`.
  static std::vector<std::string> paths(const OJson& record) {
    // The order is kept as recorded, so a test that compares the whole list also checks that
    // nothing else was listed.
    std::vector<std::string> out;
    for (const auto& c : record["changes"]) out.push_back(c["path"].get<std::string>());
    return out;
  }

  OJson head_seal() const {
    // HEAD is used as it stands to build the file name, which works because it holds the bare id
    // with no line feed after it.
    const std::string id = read_text(work_ / ".zorv/workspaces/main/HEAD");
    return OJson::parse(read_text(work_ / (".zorv/seals/" + id + ".json")));
  }

  TempDir home_;
  TempDir work_;
};

// Takes each odd name through state, seal and state again. The normal file beside it must be
// listed and sealed, while the odd one appears only in warnings, in the same words each time.
TEST_F(WalkCommands, AnOddNameIsWarnedAboutAndTheRestIsSealed) {
  struct Case {
    std::string name;
    std::string listed;  // the text an unfixed walk listed it under
    std::string warning;
  };
  // The literals are split after the hex escape because the "d" that follows is a hex digit and
  // would be taken into it. The warnings are raw strings: the byte 0xff is shown as the four
  // characters \xff, and the single backslash in the second name is shown doubled.
  const std::vector<Case> cases = {
      {"b\xff" "d.txt", "b\xef\xbf\xbd" "d.txt", R"(skipped 'b\xffd.txt': the name is not valid UTF-8)"},
      {"a\\b.txt", "a\\b.txt", R"(skipped 'a\\b.txt': the name contains a backslash)"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The index gives each round a new file. Otherwise the second round would find notes.txt
    // already sealed and have no change to report.
    const std::string notes = "notes-" + std::to_string(i) + ".txt";
    write_text(work_ / notes, "notes");
    write_text(work_ / c.name, "odd");

    const RunResult human = run({"state"});
    ASSERT_EQ(human.status, 0) << human.err;
    EXPECT_NE(human.out.find("+  new  " + notes + "\n"), std::string::npos) << human.out;
    EXPECT_EQ(human.out.find(c.listed), std::string::npos) << human.out;
    // Compared whole, so the one warning must be all that state writes to the error stream.
    EXPECT_EQ(human.err, "warning: " + c.warning + "\n");

    const RunResult js = run({"state", "--format", "json"});
    ASSERT_EQ(js.status, 0) << js.err;
    const OJson state = OJson::parse(js.out);
    EXPECT_EQ(state.size(), 2u) << js.out;  // changes and tracked_count only
    const std::vector<std::string> listed = paths(state);
    EXPECT_NE(std::find(listed.begin(), listed.end(), notes), listed.end()) << js.out;
    EXPECT_EQ(std::find(listed.begin(), listed.end(), c.listed), listed.end()) << js.out;
    EXPECT_EQ(js.err, "warning: " + c.warning + "\n");

    const RunResult sealed = run({"seal", "-s", "notes"});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    const OJson seal = head_seal();
    const std::vector<std::string> recorded = paths(seal);
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), notes), recorded.end()) << seal.dump();
    // The seal keeps the warning too, under a SKIPPED_PATH prefix, so the history itself tells
    // that the seal left something out.
    EXPECT_EQ(seal["warnings"], OJson::array({"SKIPPED_PATH: " + c.warning}));
    EXPECT_NE(sealed.err.find("warning: " + c.warning + "\n"), std::string::npos) << sealed.err;

    // Still there after the seal: still warned about, nothing else to seal.
    const RunResult after = run({"state", "--format", "brief"});
    EXPECT_TRUE(after.out.starts_with("clean")) << after.out;
    EXPECT_EQ(after.err, "warning: " + c.warning + "\n");
    // Taken away before the next round, whose exact comparison of the error stream allows for one
    // warning only.
    fs::remove(work_ / c.name);
  }
}

TEST_F(WalkCommands, WorkspacesInsideTheProjectStayOutOfEachOthersState) {
  // The project has no files yet, so --allow-empty is needed to make this first seal.
  ASSERT_EQ(run({"seal", "-s", "baseline", "--allow-empty"}).status, 0);
  const RunResult created = run({"workspace", "create", "t1", "--path", "workspaces/t1"});
  ASSERT_EQ(created.status, 0) << created.err;
  const fs::path ws = work_ / "workspaces/t1";
  // This pointer file is what marks the directory as a workspace, so the checks below mean
  // something only if it exists.
  ASSERT_TRUE(fs::exists(ws / ".zorv-workspace"));
  write_text(ws / "feature.txt", "the task's work");

  const RunResult main_state = run({"state", "--format", "json"});
  ASSERT_EQ(main_state.status, 0) << main_state.err;
  // Other paths would be accepted here; what matters is that nothing inside the nested workspace
  // counts as a change of main.
  for (const std::string& p : paths(OJson::parse(main_state.out))) {
    EXPECT_FALSE(p.starts_with("workspaces/")) << main_state.out;
  }

  const RunResult ws_state = run_in(ws, {"state", "--format", "json"});
  ASSERT_EQ(ws_state.status, 0) << ws_state.err;
  // The workspace sees its own new file by a path relative to itself, and its pointer file is not
  // listed as a change.
  EXPECT_EQ(paths(OJson::parse(ws_state.out)), (std::vector<std::string>{"feature.txt"})) << ws_state.out;
  EXPECT_EQ(ws_state.err, "");
}

TEST_F(WalkCommands, APlantedWorkspacePointerIsPlainContent) {
  // Another project with a workspace, and a workspace of this project
  // registered at its own directory.
  TempDir other;
  ASSERT_TRUE(Repository::init(other.path()));
  ASSERT_EQ(run_in(other.path(), {"workspace", "create", "victim"}).status, 0);
  ASSERT_EQ(run({"workspace", "create", "mine", "--path", "ws/mine"}).status, 0);
  write_text(work_ / "src/app.py", "print('app')\n");
  ASSERT_EQ(run({"seal", "-s", "app"}).status, 0);
  const std::string base = read_text(work_ / ".zorv/workspaces/main/HEAD");

  // The path is made canonical, with symbolic links resolved, so the planted pointer names the
  // real location of the store.
  const std::string ours = fs::canonical(work_ / ".zorv").string();
  struct Case {
    std::string parent;
    std::string workspace;
  };
  // The cases name a workspace of another project, a workspace of this project that is registered
  // at a different directory, and main itself. In each the name is real, but src is not the
  // directory it belongs to.
  const std::vector<Case> cases = {
      {fs::canonical(other / ".zorv").string(), "victim"},
      {ours, "mine"},
      {ours, "main"},
  };
  const std::string warning = "warning: skipped 'src/.zorv-workspace': the workspace pointer is not followed, as ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workspace);
    // Dumping the path as a JSON string adds the quotes and any escapes it needs. Each round
    // overwrites the pointer, so one case never sees another's target.
    write_text(work_ / "src/.zorv-workspace",
               "parent = " + OJson(c.parent).dump() + "\nworkspace = \"" + c.workspace + "\"\n");
    write_text(work_ / "src/secret.env", "TOKEN=1\n");
    // The snapshots are taken before both commands, so the comparison at the end of the round
    // covers state as well as the refused seal.
    const auto other_before = files_below(other.path());
    const auto ours_before = files_below(work_ / ".zorv");

    // Main sees the directory's files as its own: nothing deleted.
    const RunResult state = run({"state", "--format", "json"});
    ASSERT_EQ(state.status, 0) << state.err;
    // If the pointer were followed, src would fall out of main's view and src/app.py would look
    // deleted. Exactly one path, the new file, shows that it is not, and the pointer itself is
    // left out of the list.
    EXPECT_EQ(paths(OJson::parse(state.out)), std::vector<std::string>{"src/secret.env"}) << state.out;
    EXPECT_TRUE(state.err.starts_with(warning)) << state.err;

    // Sealing in the directory itself seals into no workspace.
    const RunResult stolen = run_in(work_ / "src", {"seal", "-s", "steal"});
    EXPECT_EQ(stolen.status, 1) << stolen.out;
    EXPECT_NE(stolen.err.find("warning: " + (work_ / "src/.zorv-workspace").string() + " is not followed"),
              std::string::npos)
        << stolen.err;
    EXPECT_EQ(files_below(other.path()), other_before);
    EXPECT_EQ(files_below(work_ / ".zorv"), ours_before);
  }

  // Main's seal records the new file and deletes nothing.
  const RunResult sealed = run({"seal", "-s", "secret"});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  const OJson seal = head_seal();
  // The parent is still the seal made before the loop, so none of the refused attempts moved
  // main's head.
  EXPECT_EQ(seal["parent"], base);
  EXPECT_EQ(paths(seal), std::vector<std::string>{"src/secret.env"}) << seal.dump();
  ASSERT_EQ(seal["warnings"].size(), 1u) << seal.dump();
  EXPECT_TRUE(seal["warnings"][0].get<std::string>().starts_with("SKIPPED_PATH: skipped 'src/.zorv-workspace'"));

  // The real workspace's own pointer is still followed, inside the project.
  write_text(work_ / "ws/mine/feature.txt", "work\n");
  const RunResult ws_state = run_in(work_ / "ws/mine", {"state", "--format", "json"});
  ASSERT_EQ(ws_state.status, 0) << ws_state.err;
  EXPECT_EQ(paths(OJson::parse(ws_state.out)), (std::vector<std::string>{"feature.txt"})) << ws_state.out;
  EXPECT_EQ(ws_state.err, "");
  // Main is clean although the planted pointer is still in place and the real workspace has an
  // unsealed file: neither counts as a change of main.
  EXPECT_TRUE(run({"state", "--format", "brief"}).out.starts_with("clean"));
}

}  // namespace
}  // namespace zorv::testing
