// Workspaces: creating, deleting and listing them.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/records/workspace.hpp"
#include "core/repo/lifecycle.hpp"
#include "core/repo/specs.hpp"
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

// Names the suite only; repo_, root_, dir_ and zorv() come from the base fixture. The tests rely
// on root_ being the project directory and a direct child of dir_.path(): relative targets resolve
// against root_, so "../sibling" ends up in dir_.path().
class WorkspacesTest : public testing::ProjectRepoTest {};

TEST_F(WorkspacesTest, CreateCopiesStateAndWritesFiles) {
  Seal head = seal_files({{"a.txt", "alpha\n"}, {"src/b.rs", "fn b() {}\n"}});
  // Written by hand so that the copied state has a spec head in it; without it the later read of
  // state / "heads" / "spec1" would have nothing to find.
  write_text(repo_->workspace_dir() / "heads" / "spec1", head.id);

  // With no directory given the files go to a directory of the workspace's name under zorv() /
  // "ws", and with no source given the state is copied from main, which config->created_from
  // confirms below.
  auto info = create_workspace(*repo_, "feature-x", std::nullopt, std::nullopt);
  ASSERT_THAT(info, IsOk());
  const fs::path dir = zorv() / "ws" / "feature-x";
  EXPECT_EQ(info->path, fs::canonical(dir).string());
  EXPECT_EQ(info->head_seal, head.id);
  EXPECT_EQ(info->spec_count, 0u);
  EXPECT_FALSE(info->is_main);
  EXPECT_EQ(read_text(dir / "a.txt"), "alpha\n");
  EXPECT_EQ(read_text(dir / "src/b.rs"), "fn b() {}\n");

  // A workspace lives in two places: its files in ws/feature-x and its state in
  // workspaces/feature-x. The pointer file ties the first to the second, by workspace name and
  // canonical parent path.
  auto pointer = parse_workspace_pointer(dir / ".zorv-workspace");
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->workspace, "feature-x");
  EXPECT_EQ(pointer->parent, fs::canonical(zorv()));

  const fs::path state = zorv() / "workspaces" / "feature-x";
  EXPECT_EQ(read_text(state / "HEAD"), head.id);
  EXPECT_EQ(read_text(state / "index.json"), read_text(repo_->workspace_dir() / "index.json"));
  EXPECT_EQ(read_text(state / "heads" / "spec1"), head.id);
  auto config = WorkspaceConfig::parse(read_text(state / "config.toml"));
  ASSERT_TRUE(config);
  // The head the workspace started from is recorded apart from its own HEAD; right after creation
  // both hold head.id.
  EXPECT_EQ(config->ancestor_seal, head.id);
  EXPECT_EQ(config->created_from, "main");
  EXPECT_EQ(config->path, dir);

  // The new workspace opens from its directory.
  auto opened = Repository::open_from_dir(dir);
  ASSERT_THAT(opened, IsOk());
  EXPECT_EQ(opened->workspace(), "feature-x");

  EXPECT_EQ(err(create_workspace(*repo_, "feature-x", std::nullopt, std::nullopt)),
            "workspace 'feature-x' already exists");
  EXPECT_EQ(err(create_workspace(*repo_, "other", std::nullopt, std::string("ghost"))),
            "source workspace 'ghost' does not exist");
  EXPECT_TRUE(create_workspace(*repo_, "Bad_Name", std::nullopt, std::nullopt)
                  .error()
                  .is(ErrorKind::InvalidInput));
}

TEST_F(WorkspacesTest, CreateWithoutHeadAndWithRelativeDirectory) {
  auto info = create_workspace(*repo_, "sib", fs::path("../sibling"), std::nullopt);
  ASSERT_THAT(info, IsOk());
  EXPECT_EQ(info->path, fs::canonical(dir_.path() / "sibling").string());
  EXPECT_FALSE(info->head_seal);
  const fs::path state = zorv() / "workspaces" / "sib";
  // With nothing sealed yet HEAD is still written, but empty, while the config leaves the
  // ancestor_seal key out altogether.
  EXPECT_EQ(read_text(state / "HEAD"), "");
  EXPECT_EQ(read_text(state / "config.toml").find("ancestor_seal"), std::string::npos);
}

TEST_F(WorkspacesTest, CreateRefusesDirectoriesInUse) {
  seal_files({{"a.txt", "project file\n"}});
  ASSERT_TRUE(create_workspace(*repo_, "first", fs::path("ws-first"), std::nullopt));
  fs::create_directories(root_ / "mine");
  write_text(root_ / "mine" / "a.txt", "user data\n");

  struct Case {
    std::string name;
    fs::path dir;
    std::string message;
  };
  // Some rows break more than one rule, and the expected message shows which check answers first:
  // root_ and ws-first are not empty either, yet they are reported as holding .zorv/ or as a
  // workspace.
  const std::vector<Case> cases = {
      {"w-root", root_, "target directory '" + root_.string() +
                            "' already contains a .zorv/ directory"},
      {"w-ws", root_ / "ws-first",
       "target directory '" + (root_ / "ws-first").string() + "' is already a zorv workspace"},
      {"w-user", root_ / "mine",
       "target directory '" + (root_ / "mine").string() + "' already exists and is not empty"},
      {"w-parent", dir_.path(),
       "target directory '" + dir_.path().string() + "' already exists and is not empty"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(err(create_workspace(*repo_, c.name, c.dir, std::nullopt)), c.message);
    EXPECT_FALSE(fs::exists(zorv() / "workspaces" / c.name)) << c.name;
  }
  // mine/a.txt has the same name as a sealed project file, so copying the files out before the
  // check would have replaced the user's text.
  EXPECT_EQ(read_text(root_ / "mine" / "a.txt"), "user data\n");
  EXPECT_FALSE(fs::exists(root_ / "mine" / ".zorv-workspace"));

  // An existing empty directory is fine.
  fs::create_directories(root_ / "empty");
  EXPECT_TRUE(create_workspace(*repo_, "w-empty", root_ / "empty", std::nullopt));
}

TEST_F(WorkspacesTest, DeleteRemovesOnlyItsOwnDirectory) {
  seal_files({{"a.txt", "x\n"}});
  ASSERT_TRUE(add_spec(*repo_, Spec::with_slug("s1", "s1", "S1", "")));
  ASSERT_TRUE(create_workspace(*repo_, "gone", std::nullopt, std::nullopt));
  // Assigned so that the deletion has a spec to release: the spec itself survives, with its
  // workspace field cleared.
  ASSERT_TRUE(assign_spec_to_workspace(*repo_, "s1", "gone"));
  ASSERT_TRUE(delete_workspace(*repo_, "gone", false));
  EXPECT_FALSE(fs::exists(zorv() / "workspaces" / "gone"));
  EXPECT_FALSE(fs::exists(zorv() / "ws" / "gone"));
  EXPECT_FALSE(repo_->load_spec("s1")->workspace);

  // A config whose path was changed to name other directories: each is
  // refused and nothing changes.
  fs::create_directories(root_ / "userdata");
  write_text(root_ / "userdata" / "precious.txt", "keep me\n");
  ASSERT_TRUE(create_workspace(*repo_, "other", std::nullopt, std::nullopt));
  ASSERT_TRUE(create_workspace(*repo_, "victim", std::nullopt, std::nullopt));
  // A pointer that names victim is put in root_, so for that target a matching pointer alone is
  // not enough to allow the deletion.
  WorkspacePointer forged{fs::canonical(zorv()), "victim"};
  ASSERT_TRUE(write_workspace_pointer(root_ / ".zorv-workspace", forged));
  const fs::path state = zorv() / "workspaces" / "victim";
  const std::string original = read_text(state / "config.toml");
  for (const fs::path& target : {root_ / "userdata", root_, dir_.path(), zorv() / "ws" / "other",
                                 fs::path(zorv())}) {
    // Parsed afresh from the original text in each round, so that only the path differs from the
    // config that creation wrote.
    WorkspaceConfig config = WorkspaceConfig::parse(original).value();
    config.path = target;
    write_text(state / "config.toml", config.to_toml().value());
    auto r = delete_workspace(*repo_, "victim", false);
    EXPECT_FALSE(r) << target;
    // The state must outlast the refusal too: had it been removed before the path was checked,
    // HEAD would be gone.
    EXPECT_TRUE(fs::exists(state / "HEAD")) << target;
  }
  EXPECT_EQ(read_text(root_ / "userdata" / "precious.txt"), "keep me\n");
  EXPECT_TRUE(fs::exists(root_ / ".zorv" / "seals"));
  EXPECT_TRUE(fs::exists(zorv() / "ws" / "other" / "a.txt"));
  fs::remove(root_ / ".zorv-workspace");

  // keep_files removes the state only, whatever the path names.
  ASSERT_TRUE(delete_workspace(*repo_, "victim", true));
  // The config still named zorv(), the last target of the loop, so the call that was refused there
  // succeeds once the files are to be kept.
  EXPECT_FALSE(fs::exists(state));
  EXPECT_EQ(read_text(root_ / "userdata" / "precious.txt"), "keep me\n");
  EXPECT_TRUE(fs::exists(zorv() / "ws" / "victim" / "a.txt"));

  EXPECT_EQ(err(delete_workspace(*repo_, "main", false)),
            "invalid input: cannot delete the main workspace");
  EXPECT_EQ(err(delete_workspace(*repo_, "ghost", false)), "workspace 'ghost' does not exist");
  // The traversing name would resolve to main's own state directory; it is turned down as invalid
  // input, and main's HEAD is still there.
  EXPECT_TRUE(
      delete_workspace(*repo_, "../workspaces/main", false).error().is(ErrorKind::InvalidInput));
  EXPECT_TRUE(fs::exists(zorv() / "workspaces" / "main" / "HEAD"));
}

TEST_F(WorkspacesTest, ListPutsMainFirstAndCountsSpecs) {
  ASSERT_TRUE(create_workspace(*repo_, "zeta", std::nullopt, std::nullopt));
  ASSERT_TRUE(create_workspace(*repo_, "alpha", std::nullopt, std::nullopt));
  // Without its config zeta must still be listed, its path falling back to ws/zeta; the stray file
  // below is no directory and gets no row, hence three rows in all.
  fs::remove(zorv() / "workspaces" / "zeta" / "config.toml");
  write_text(zorv() / "workspaces" / "stray-file", "x");
  ASSERT_TRUE(add_spec(*repo_, Spec::with_slug("s1", "s1", "S1", "")));
  ASSERT_TRUE(add_spec(*repo_, Spec::with_slug("s2", "s2", "S2", "")));
  ASSERT_TRUE(add_spec(*repo_, Spec::with_slug("s3", "s3", "S3", "")));
  // s1 is left unassigned and counts for main, so main has s1 and s2, which is 2, and alpha has s3
  // alone.
  ASSERT_TRUE(assign_spec_to_workspace(*repo_, "s2", "main"));
  ASSERT_TRUE(assign_spec_to_workspace(*repo_, "s3", "alpha"));

  auto rows = list_workspaces(*repo_);
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].name, "main");
  EXPECT_TRUE((*rows)[0].is_main);
  EXPECT_EQ((*rows)[0].spec_count, 2u);
  EXPECT_EQ((*rows)[0].path, root_.string());
  // zeta was created before alpha, so the rows after main follow the name and not the order of
  // creation.
  EXPECT_EQ((*rows)[1].name, "alpha");
  EXPECT_EQ((*rows)[1].spec_count, 1u);
  EXPECT_EQ((*rows)[2].name, "zeta");
  EXPECT_EQ((*rows)[2].path, (zorv() / "ws" / "zeta").string());
}

}  // namespace
}  // namespace zorv
