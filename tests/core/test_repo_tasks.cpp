// Tasks: a spec, its workspace, the assignment and the prompt in one step.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/tasks.hpp"
#include "core/repo/workspaces.hpp"
#include "support/matchers.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::IsOk;
using zorv::testing::read_text;
using zorv::testing::write_text;

// The base fixture supplies repo_, root_ and zorv(), which the tests below use.
class TasksTest : public testing::ProjectRepoTest {};

TEST_F(TasksTest, TaskMakesSpecWorkspaceAssignmentAndPrompt) {
  auto task = create_task(*repo_, "add login page", std::nullopt);
  ASSERT_THAT(task, IsOk());
  EXPECT_EQ(task->spec_id.size(), 12u);
  EXPECT_EQ(task->workspace_name, "add-login-page");
  // fs::canonical throws when the path doesn't exist, so this line also proves that the directory
  // was made.
  EXPECT_EQ(task->workspace_path, fs::canonical(root_ / "workspaces" / "add-login-page").string());
  EXPECT_EQ(task->suggested_prompt, "Add login page.");
  Spec spec = repo_->load_spec(task->spec_id).value();
  EXPECT_EQ(spec.slug, "add-login-page");
  EXPECT_EQ(spec.workspace, "add-login-page");
  EXPECT_EQ(read_text(root_ / ".gitignore"), "# zorv workspace directories\nworkspaces/\n");
  EXPECT_EQ(json::dump_compact(to_json(*task)),
            "{\"spec_id\":\"" + task->spec_id + "\",\"title\":\"add login page\","
            "\"workspace_path\":\"" + task->workspace_path +
                "\",\"workspace_name\":\"add-login-page\",\"suggested_prompt\":\"Add login page.\"}");

  // Upper-casing the first letter can lengthen the text: ß becomes SS. The title's own full stop
  // is kept and no second one is added. The explicit id t2 becomes the workspace name.
  auto dotted = create_task(*repo_, "ßig fix.", std::string("t2"));
  ASSERT_THAT(dotted, IsOk());
  EXPECT_EQ(dotted->suggested_prompt, "SSig fix.");
  EXPECT_EQ(dotted->workspace_name, "t2");
  // The second task finds the entry the first one wrote, so the block must not appear twice.
  EXPECT_EQ(read_text(root_ / ".gitignore"), "# zorv workspace directories\nworkspaces/\n");
}

TEST_F(TasksTest, TaskWhoseWorkspaceFailsLeavesNoSpec) {
  // One id with characters a name may not hold, then two titles that give no usable name when no
  // id is passed.
  for (const auto& [title, id] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"anything", std::string("Bad_ID")}, {"über größe", std::nullopt}, {"!!!", std::nullopt}}) {
    auto task = create_task(*repo_, title, id);
    ASSERT_FALSE(task) << title;
    EXPECT_TRUE(task.error().is(ErrorKind::InvalidInput)) << task.error().message();
  }
  EXPECT_TRUE(list_specs(*repo_)->empty());
  // A taken workspace name fails too, and the spec goes again.
  ASSERT_TRUE(create_workspace(*repo_, "busy", std::nullopt, std::nullopt));
  EXPECT_EQ(err(create_task(*repo_, "busy", std::nullopt)), "workspace 'busy' already exists");
  EXPECT_TRUE(list_specs(*repo_)->empty());
  // A spec id already taken is the spec's own error; the old spec stays.
  ASSERT_TRUE(add_spec(*repo_, Spec::with_slug("taken", "taken", "Taken", "")));
  // The id argument also becomes the spec's id, which is why it can clash here. Cleaning up after
  // this failure must not delete the spec that was there first.
  EXPECT_TRUE(
      create_task(*repo_, "x", std::string("taken")).error().is(ErrorKind::SpecAlreadyExists));
  EXPECT_TRUE(repo_->load_spec("taken"));
}

TEST_F(TasksTest, TaskUsesConfiguredWorkspacesRoot) {
  write_text(zorv() / "config.toml", "[workspace]\nroot = \"agents-ws\"\n");
  // No newline ends this file, so one has to be added before the blank line that separates the
  // block; otherwise the block would run on from target/.
  write_text(root_ / ".gitignore", "target/");
  auto task = create_task(*repo_, "fix it", std::nullopt);
  ASSERT_THAT(task, IsOk());
  EXPECT_EQ(task->workspace_path, fs::canonical(root_ / "agents-ws" / "fix-it").string());
  EXPECT_EQ(read_text(root_ / ".gitignore"),
            "target/\n\n# zorv workspace directories\nagents-ws/\n");
}

}  // namespace
}  // namespace zorv
