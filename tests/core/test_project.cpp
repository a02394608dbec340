/*
 * Runs project setup and removal against real temporary directories, with and without git, and
 * checks both the returned report and what is left on disk. Git repositories are built by shelling
 * out to git, then setup is run one or more times on the same directory, because what a run
 * reports depends on the state earlier runs left there. Seal files are counted directly in the
 * state directory, so an import that should be skipped cannot quietly add one. Several
 * expectations compare whole JSON strings, which pins key order and the absence of unset fields as
 * well as the values.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/integrations/hooks.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/git_bridge.hpp"
#include "core/repo/project.hpp"
#include "core/repo/sealing.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::run_capture;
using testing::TempDir;
using testing::write_text;

// Registered during static initialization because gtest needs its environments before
// RUN_ALL_TESTS. gtest owns the object and deletes it, so nothing here may.
const auto* const kInitHome = ::testing::AddGlobalTestEnvironment(new testing::IsolatedGitHome);

// Identity, branch name and signing are passed with -c, so the result does not hang on the
// machine's git settings. args reaches the shell unquoted; a caller must quote anything the shell
// would split or expand.
std::string init_git(const fs::path& dir, const std::string& args) {
  int status = 0;
  std::string out = run_capture(
      fmt::format("cd '{}' && git -c user.name=Tester -c user.email=tester@example.com "
                  "-c init.defaultBranch=main -c commit.gpgsign=false {} 2>&1",
                  dir.string(), args),
      &status);
  // EXPECT rather than ASSERT, since ASSERT macros return void and this function returns a string.
  // stderr is merged into out, so the failure message shows git's own complaint.
  EXPECT_EQ(status, 0) << "git " << args << ": " << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Needs an initialized project: directory_iterator throws when the seals directory does not exist.
std::size_t seal_count(const fs::path& root) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(root / ".zorv" / "seals")) {
    if (e.path().extension() == ".json") ++n;
  }
  return n;
}

TEST(ProjectInit, FreshDirectoryWithoutGit) {
  TempDir dir;
  auto r = init_project(dir.path());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->initialized);
  // Holds only while the temporary directory is not itself inside a git work tree, as detection
  // also finds a repository in a parent directory.
  EXPECT_FALSE(r->git_detected);
  EXPECT_FALSE(r->git_imported);
  EXPECT_TRUE(r->zorvignore_created);
  EXPECT_TRUE(fs::exists(dir / ".zorvignore"));
  // Compared in canonical form because the temporary path may run through a symlink.
  EXPECT_EQ(r->repo_root, fs::canonical(dir.path()).string());

  // Dumped as JSON so that any character needing an escape in the path matches the output below.
  const std::string root_json = json::Json(r->repo_root).dump();
  EXPECT_EQ(json::dump_compact(to_json(*r)),
            "{\"initialized\":true,\"git_detected\":false,\"git_imported\":false,\"repo_root\":" +
                root_json +
                ",\"zorvignore_created\":true,\"already_imported\":false,\"reimported\":false,"
                "\"tracked_files\":0,\"available_operations\":[\"zorv context\",\"zorv state\","
                "\"zorv seal --summary '...'\",\"zorv log\",\"zorv diff\"],"
                "\"frameworks_detected\":[{\"framework\":\"claude-code\",\"detected\":false,"
                "\"indicators\":[]},{\"framework\":\"codex\",\"detected\":false,\"indicators\":[]}]}");

  // A second run opens the state and keeps the ignore file.
  write_text(dir / ".zorvignore", "custom\n");
  auto again = init_project(dir.path());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->initialized);
  EXPECT_FALSE(again->zorvignore_created);
  EXPECT_EQ(read_text(dir / ".zorvignore"), "custom\n");
}

TEST(ProjectInit, DetectsFrameworkMarkersInOrder) {
  TempDir dir;
  write_text(dir / "CLAUDE.md", "x");
  fs::create_directory(dir / ".claude");
  write_text(dir / "AGENTS.md", "x");
  fs::create_directory(dir / ".codex");
  const auto found = detect_frameworks(dir.path());
  // Both frameworks get an entry whether found or not, so a framework's position is fixed and
  // indexing the result is valid even when nothing is detected.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(json::dump_compact(to_json(found[0])),
            R"({"framework":"claude-code","detected":true,"indicators":["CLAUDE.md",".claude/"]})");
  // AGENTS.md was created before .codex, yet comes second: the indicator order does not follow
  // creation order.
  EXPECT_EQ(json::dump_compact(to_json(found[1])),
            R"({"framework":"codex","detected":true,"indicators":[".codex/","AGENTS.md"]})");

  // A file named .claude is not the directory marker.
  TempDir other;
  write_text(other / ".claude", "");
  EXPECT_FALSE(detect_frameworks(other.path())[0].detected);
}

// gtest builds a new fixture for each test, so every test starts from its own repository with a
// single commit.
class ProjectGit : public ::testing::Test {
 protected:
  void SetUp() override {
    init_git(root(), "init -q");
    // Ignoring .zorv/ and .zorvignore keeps setup's own files from making the work tree dirty;
    // without that the zero dirty counts would fail. *.log serves the ignored-file case.
    write_text(root() / ".gitignore", ".zorv/\n.zorvignore\n*.log\n");
    write_text(root() / "a.txt", "a\n");
    write_text(root() / "dir/b.txt", "b\n");
    init_git(root(), "add -A");
    init_git(root(), "commit -q -m one");
  }
  fs::path root() const { return dir_.path(); }
  TempDir dir_;
};

TEST_F(ProjectGit, ImportsHeadOnceAndAgainWhenItMoves) {
  auto first = init_project(root());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->initialized);
  EXPECT_TRUE(first->git_detected);
  EXPECT_TRUE(first->git_imported);
  EXPECT_FALSE(first->reimported);
  // The committed files are .gitignore, a.txt and dir/b.txt.
  EXPECT_EQ(first->imported_files, 3u);
  EXPECT_EQ(first->tracked_files, 3u);
  EXPECT_EQ(first->git_branch, "main");
  EXPECT_EQ(first->git_head_short, init_git(root(), "rev-parse HEAD").substr(0, 12));
  EXPECT_EQ(first->git_dirty, false);
  // The count is optional, so this comparison also fails when no count was reported.
  EXPECT_EQ(first->git_dirty_count, 0u);
  EXPECT_FALSE(first->import_skipped_reason.has_value());
  EXPECT_EQ(seal_count(root()), 1u);
  auto repo = Repository::open(root());
  ASSERT_TRUE(repo);
  auto seal = repo->load_seal(*first->imported_seal_id);
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->agent.id, "zorv-bridge");
  EXPECT_EQ(seal->agent.agent_type, AgentType::Agent);
  EXPECT_TRUE(bridge_epoch_and_tree(*repo).has_value());

  // HEAD has not moved, so no seal is written, but the report still carries the id of the earlier
  // one.
  auto second = init_project(root());
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->initialized);
  EXPECT_TRUE(second->already_imported);
  EXPECT_FALSE(second->git_imported);
  EXPECT_EQ(second->import_skipped_reason, "already synced at " + *first->git_head_short);
  EXPECT_EQ(second->imported_seal_id, first->imported_seal_id);
  EXPECT_FALSE(second->imported_files.has_value());
  EXPECT_EQ(seal_count(root()), 1u);

  write_text(root() / "c.txt", "c\n");
  init_git(root(), "add c.txt");
  init_git(root(), "commit -q -m two");
  auto third = init_project(root());
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->git_imported);
  EXPECT_TRUE(third->reimported);
  EXPECT_FALSE(third->already_imported);
  // Counts the whole tree at the new commit, 3 + 1 = 4, not just the added file.
  EXPECT_EQ(third->imported_files, 4u);
  // The new import is chained onto the previous one instead of starting a fresh history.
  EXPECT_EQ(repo->load_seal(*third->imported_seal_id)->parent, first->imported_seal_id);
}

TEST_F(ProjectGit, DirtyCountsUntrackedButNotIgnored) {
  write_text(root() / "build.log", "ignored\n");
  auto clean = init_project(root());
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->git_dirty_count, 0u);
  EXPECT_EQ(clean->git_dirty, false);

  write_text(root() / "new.txt", "untracked\n");
  write_text(root() / "a.txt", "modified\n");
  auto dirty = init_project(root());
  ASSERT_TRUE(dirty);
  // One untracked file plus one modified file; build.log is still present and still not counted.
  // HEAD is unchanged here, so the count is refreshed without a new commit.
  EXPECT_EQ(dirty->git_dirty_count, 2u);
  EXPECT_EQ(dirty->git_dirty, true);
}

TEST_F(ProjectGit, ProjectInSubdirectoryIsDetectedThroughParent) {
  // Git does not track empty directories, so this adds nothing to the import.
  fs::create_directories(root() / "dir/inner");
  auto r = init_project(root() / "dir");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->git_detected);
  EXPECT_TRUE(r->git_imported) << r->import_error.value_or("");
  // Only the project's own subtree, relative to it.
  EXPECT_EQ(r->imported_files, 1u);
  auto repo = Repository::open(root() / "dir");
  // Index keys are relative to the project, so dir/b.txt in git becomes b.txt.
  EXPECT_TRUE(repo->load_index()->entries.contains("b.txt"));
}

// With no commit HEAD resolves to nothing. Setup as a whole still succeeds, and the failed import
// is reported in the result's fields.
TEST(ProjectInit, EmptyGitRepositoryReportsFailedImport) {
  TempDir dir;
  init_git(dir.path(), "init -q");
  auto r = init_project(dir.path());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->git_detected);
  EXPECT_FALSE(r->git_imported);
  EXPECT_FALSE(r->git_head_short.has_value());
  EXPECT_FALSE(r->git_branch.has_value());
  ASSERT_TRUE(r->import_error.has_value());
  // Only the prefix is checked, because the rest of the text comes from git.
  EXPECT_TRUE(r->import_error->starts_with("git error: cannot resolve 'HEAD': ")) << *r->import_error;
  EXPECT_EQ(r->import_skipped_reason, "import failed: " + *r->import_error);
  EXPECT_TRUE(r->git_dirty_count.has_value());
}

TEST(ProjectUninstall, RemovesStateAndIgnoreFileOnly) {
  TempDir dir;
  ASSERT_TRUE(init_project(dir.path()));
  write_text(dir / "keep.txt", "mine\n");
  {
    auto repo = Repository::open(dir.path());
    ASSERT_TRUE(repo);
    ASSERT_TRUE(zorv::seal(*repo, {.agent = AgentIdentity{"dev", AgentType::Agent},
                                   .summary = "one",
                                   .status = TaskStatus::InProgress,
                                   .allow_empty = false}));
    // With allow_empty false, the second seal needs a real change to record.
    write_text(dir / "keep.txt", "mine 2\n");
    ASSERT_TRUE(zorv::seal(*repo, {.agent = AgentIdentity{"dev", AgentType::Agent},
                                   .summary = "two",
                                   .status = TaskStatus::InProgress,
                                   .allow_empty = false}));
  }
  // Runs after the block above has destroyed its Repository, so no handle is open on the state
  // being deleted.
  auto r = uninstall(dir.path(), false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->zorv_dir_removed);
  EXPECT_TRUE(r->zorvignore_removed);
  EXPECT_EQ(r->seals_existed, 2u);
  EXPECT_EQ(r->tracked_files, 2u);  // keep.txt and .zorvignore
  EXPECT_FALSE(fs::exists(dir / ".zorv"));
  EXPECT_FALSE(fs::exists(dir / ".zorvignore"));
  EXPECT_EQ(read_text(dir / "keep.txt"), "mine 2\n");
  EXPECT_EQ(json::dump_compact(to_json(*r)),
            R"({"zorv_dir_removed":true,"zorvignore_removed":true,"seals_existed":2,"tracked_files":2})");

  // Nothing left: a warning, and the keep flag protects the ignore file.
  write_text(dir / ".zorvignore", "x\n");
  // A missing state directory yields a warning and a successful result, so removal can be
  // repeated.
  auto none = uninstall(dir.path(), true);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->zorv_dir_removed);
  EXPECT_FALSE(none->zorvignore_removed);
  EXPECT_EQ(none->warnings, std::vector<std::string>{"no .zorv/ directory found"});
  EXPECT_TRUE(fs::exists(dir / ".zorvignore"));
  // The warnings key appears only when there is a warning; the earlier output has none.
  EXPECT_EQ(json::dump_compact(to_json(*none)),
            R"({"zorv_dir_removed":false,"zorvignore_removed":false,"seals_existed":0,"tracked_files":0,"warnings":["no .zorv/ directory found"]})");
}

}  // namespace
}  // namespace zorv
