// End-to-end runs of restore and pull where the stored tree meets files it
// must not overwrite: a workspace directory outside the project switching a
// file for a directory, an ignored local file under a pull, and forged
// remote trees that name what no tree may hold.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/records/seal.hpp"
#include "core/repo.hpp"
#include "core/repo/sync.hpp"
#include "core/store/index.hpp"
#include "core/store/object.hpp"
#include "core/repo/remotes.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class Materialise : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& dir : {proj_, other_, home_}) fs::create_directories(dir);
    for (const fs::path& dir : {proj_, other_}) {
      ASSERT_EQ(run_zorv({"init", "--yes", "--bare", "--no-git"}, dir, home_).status, 0);
    }
  }

  RunResult run(const fs::path& cwd, const std::vector<std::string>& args) {
    return run_zorv(args, cwd, home_);
  }
  std::string seal(const fs::path& cwd, const std::string& summary) {
    const RunResult r = run(cwd, {"seal", "-s", summary});
    EXPECT_EQ(r.status, 0) << r.err;
    return head(cwd);
  }
  std::string head(const fs::path& cwd) {
    return Repository::open_from_dir(cwd)->read_head()->value_or("");
  }

  TempDir tmp_;
  TempDir elsewhere_;
  fs::path proj_ = tmp_ / "proj";
  fs::path other_ = tmp_ / "other";
  fs::path home_ = tmp_ / "home";
};

TEST_F(Materialise, RestoreSwitchesFileAndDirectoryInAWorkspaceElsewhere) {
  const fs::path ws = elsewhere_ / "feat";
  ASSERT_EQ(run(proj_, {"workspace", "create", "feat", "--path", ws.string()}).status, 0);
  write_text(ws / "x/y.txt", "y\n");
  write_text(ws / "x/z/w.txt", "w\n");
  const std::string as_dir = seal(ws, "x is a directory");
  fs::remove_all(ws / "x");
  write_text(ws / "x", "x is a file\n");
  const std::string as_file = seal(ws, "x is a file");
  const std::string proj_head = head(proj_);

  RunResult r = run(ws, {"restore", as_dir, "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(ws / "x/z/w.txt"), "w\n");
  r = run(ws, {"restore", as_file, "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(ws / "x"), "x is a file\n");
  ASSERT_EQ(run(ws, {"restore", as_dir, "--force"}).status, 0);

  // Something of the user's in the directory in the way stops it whole.
  write_text(ws / "x/z/notes.txt", "mine\n");
  r = run(ws, {"restore", as_file, "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'x/z/notes.txt'"), std::string::npos) << r.err;
  EXPECT_EQ(read_text(ws / "x/y.txt"), "y\n");
  EXPECT_EQ(head(ws), as_dir);

  EXPECT_EQ(head(proj_), proj_head);
  EXPECT_FALSE(fs::exists(proj_ / "x"));
}

TEST_F(Materialise, PullNeverOverwritesAnIgnoredLocalFile) {
  const fs::path remote = tmp_ / "remote";
  ASSERT_TRUE(remote_init(remote));
  for (const fs::path& dir : {proj_, other_}) {
    ASSERT_TRUE(remote_add(*Repository::open_from_dir(dir), "origin", remote.string()));
  }
  // Both sides start from the same ignore file, which init leaves untracked.
  write_text(proj_ / ".zorvignore", "local.env\n");
  write_text(other_ / ".zorvignore", "local.env\n");
  const std::string base = seal(proj_, "ignore local settings");
  ASSERT_EQ(run(proj_, {"push"}).status, 0);
  ASSERT_EQ(run(other_, {"pull"}).status, 0);
  // The other side starts tracking the file.
  write_text(other_ / ".zorvignore", "\n");
  write_text(other_ / "local.env", "TOKEN=shared\n");
  const std::string shared = seal(other_, "share local settings");
  ASSERT_EQ(run(other_, {"push"}).status, 0);

  write_text(proj_ / "local.env", "TOKEN=secret\n");
  RunResult r = run(proj_, {"pull"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'local.env' exists in the working tree but is not tracked"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_text(proj_ / "local.env"), "TOKEN=secret\n");
  EXPECT_EQ(read_text(proj_ / ".zorvignore"), "local.env\n");
  EXPECT_EQ(head(proj_), base);

  // The same content is no loss.
  write_text(proj_ / "local.env", "TOKEN=shared\n");
  r = run(proj_, {"pull"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(head(proj_), shared);
  EXPECT_EQ(read_text(proj_ / ".zorvignore"), "\n");
}

TEST_F(Materialise, PullRefusesAForgedTreeBeforeWritingAnything) {
  write_text(proj_ / "keep.txt", "mine\n");
  seal(proj_, "base");
  // Each tree is a seal with valid hashes on a remote of its own, one
  // fast-forward ahead; "aa.txt" sorts before the bad paths, so a pull that
  // wrote as it went would leave it behind.
  const std::vector<std::map<std::string, std::string>> trees = {
      {{"aa.txt", "a\n"},
       {"vendor/lib/.git/HEAD", "ref: refs/heads/main\n"},
       {"vendor/lib/.git/config", "[core]\n\tfsmonitor = touch pwned\n"},
       {"vendor/lib/.git/objects/aa/bbbb", "x"},
       {"vendor/lib/.git/refs/heads/main", "0000\n"}},
      {{"aa.txt", "a\n"}, {"vendor/app/.zorv/HEAD", ""}, {"vendor/app/.zorv/config.toml", "project = \"attacker\"\n"}},
      {{"aa.txt", "a\n"}, {"d/", "d\n"}},
      {{"a/b", "1\n"}, {"a/./b", "2\n"}},
      {{"aa.txt", "a\n"}, {"x//y", "y\n"}},
  };
  const std::string base = head(proj_);
  const auto before = files_below(proj_);
  for (std::size_t i = 0; i < trees.size(); ++i) {
    const std::string name = "r" + std::to_string(i);
    SCOPED_TRACE(name);
    const fs::path remote = tmp_ / name;
    ASSERT_TRUE(remote_init(remote));
    ASSERT_TRUE(remote_add(*Repository::open_from_dir(proj_), name, remote.string()));
    const ObjectStore store{.objects_dir = remote / "objects"};
    Index tree = *Index::load(proj_ / ".zorv/workspaces/main/index.json");
    for (const auto& [path, bytes] : trees[i]) tree.upsert(path, *store.store(bytes), bytes.size());
    Seal forged = Seal::create(base, *store.store(tree_json(tree)), AgentIdentity{"mallory", AgentType::Agent},
                               std::nullopt, TaskStatus::Complete, {}, {}, "vendor update", {}, std::nullopt);
    forged.secure(nullptr);
    write_text(remote / "seals" / (forged.id + ".json"), forged.to_pretty_json());
    write_text(remote / "HEAD", forged.id);
    const auto after_add = files_below(proj_);

    const RunResult r = run(proj_, {"pull", "--remote", name});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("error: path rejected (traversal): "), std::string::npos) << r.err;
    EXPECT_EQ(files_below(proj_), after_add);
    EXPECT_EQ(head(proj_), base);
  }
  // Nothing but the remotes' configuration changed.
  auto after = files_below(proj_);
  after.erase(".zorv/config.json");
  auto expected = before;
  expected.erase(".zorv/config.json");
  EXPECT_EQ(after, expected);
  EXPECT_FALSE(fs::exists(proj_ / "pwned"));
}

}  // namespace
}  // namespace zorv::testing
