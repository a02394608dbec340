// End-to-end runs of restore and pull where the stored tree meets files it
// must not overwrite: a workspace directory outside the project switching a
// file for a directory, and an ignored local file under a pull.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/repo.hpp"
#include "core/repo/sync.hpp"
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

}  // namespace
}  // namespace zorv::testing
