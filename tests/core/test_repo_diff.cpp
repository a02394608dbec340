/*
 * Checks how differences between the working tree, HEAD and stored seals are computed, totalled
 * and described. A fixture helper builds real seals step by step, storing file contents, tree,
 * seal, index and HEAD, and the tests then run the diff functions on that state. Successive
 * commits chain through HEAD, so the order of the calls decides which seal is the parent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::RepoTest;
using zorv::testing::TempDir;
using zorv::testing::write_text;

class RepoDiffTest : public RepoTest {
 protected:
  // Writes the files, saves them as index and tree, seals on HEAD.
  std::string commit(const std::map<std::string, std::string>& files) {
    // The index starts empty on each call, so the tree holds exactly the files passed in. A file
    // left out here is absent from the new seal even if an earlier commit left it on disk.
    Index index;
    for (const auto& [path, bytes] : files) {
      std::filesystem::create_directories((dir_.path() / path).parent_path());
      write_text(dir_.path() / path, bytes);
      index.upsert(path, *repo_.objects().store(bytes), bytes.size());
    }
    const std::string tree = *repo_.objects().store(tree_json(index));
    // Empty before the first commit, which makes that seal a root; afterwards it holds the
    // previous commit's id.
    auto head = *repo_.read_head();
    Seal seal = Seal::create(head, tree, AgentIdentity{"agent-1", AgentType::Agent}, std::nullopt,
                             TaskStatus::InProgress, {}, {}, "s", {}, std::nullopt);
    seal.secure(nullptr);
    EXPECT_TRUE(Repository::save_seal(repo_.state_dir(), seal));
    EXPECT_TRUE(index.save(repo_.workspace_dir() / "index.json"));
    // HEAD moves last, after the seal it names has been saved.
    EXPECT_TRUE(atomic_write(repo_.workspace_dir() / "HEAD", seal.id));
    return seal.id;
  }
};

TEST_F(RepoDiffTest, WorkingTreeWithoutSealsAndClean) {
  write_text(dir_ / "a.txt", "1\n2\n3\n");
  auto out = zorv::diff(repo_);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->description, "working tree vs empty");
  ASSERT_EQ(out->files.size(), 1u);
  EXPECT_EQ(out->files[0].change_type, ChangeType::Added);
  EXPECT_EQ(out->files_changed, 1u);
  EXPECT_EQ(out->total_additions, 3u);

  commit({{"a.txt", "1\n2\n3\n"}});
  out = zorv::diff(repo_);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->description, "working tree vs HEAD");
  EXPECT_TRUE(out->files.empty());
  EXPECT_EQ(out->total_additions + out->total_deletions + out->files_changed, 0u);

  // One line of three is replaced, which counts as one addition plus one deletion.
  write_text(dir_ / "a.txt", "1\nX\n3\n");
  out = zorv::diff(repo_);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->files.size(), 1u);
  EXPECT_EQ(out->files[0].change_type, ChangeType::Modified);
  EXPECT_EQ(out->total_additions, 1u);
  EXPECT_EQ(out->total_deletions, 1u);
}

TEST_F(RepoDiffTest, BinaryDetectionLooksAtFirst8192Bytes) {
  // The explicit length keeps the zero byte and what follows it; built from the bare literal, the
  // string would end after "ab".
  const std::string early = std::string("ab\0cd\n", 6);
  const FileDiff bin = compute_file_diff("b", ChangeType::Added, "", early);
  EXPECT_TRUE(bin.is_binary);
  EXPECT_TRUE(bin.hunks.empty());
  EXPECT_EQ(bin.additions + bin.deletions, 0u);

  // The zero byte lands at offset 8192, just past the inspected bytes 0 to 8191, so this is still
  // text: one long line, one addition.
  std::string late(8192, 'x');
  late += std::string("\0\n", 2);
  const FileDiff text = compute_file_diff("t", ChangeType::Added, "", late);
  EXPECT_FALSE(text.is_binary);
  EXPECT_EQ(text.additions, 1u);

  const std::string first = commit({{"b.bin", "old\n"}});
  const std::string second = commit({{"b.bin", early}});
  auto out = diff_seal(repo_, second);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->description, "seal " + second.substr(0, 12) + " vs parent");
  ASSERT_EQ(out->files.size(), 1u);
  EXPECT_TRUE(out->files[0].is_binary);
  EXPECT_EQ(out->files_changed, 1u);
  EXPECT_EQ(out->total_additions + out->total_deletions, 0u);
}

TEST_F(RepoDiffTest, SealDiffDescriptionsAndDirections) {
  const std::string a = commit({{"x.txt", "x\n"}});
  // x.txt is repeated unchanged so that y.txt is the only difference; leaving it out would show up
  // as a deletion.
  const std::string b = commit({{"x.txt", "x\n"}, {"y.txt", "y\ny\n"}});

  auto root = diff_seal(repo_, a);
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->description, "seal " + a.substr(0, 12) + " vs empty");
  ASSERT_EQ(root->files.size(), 1u);
  EXPECT_EQ(root->files[0].change_type, ChangeType::Added);

  auto same = diff_seals(repo_, a, a);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->files.empty());

  auto forward = diff_seals(repo_, a, b);
  auto backward = diff_seals(repo_, b, a);
  ASSERT_TRUE(forward && backward);
  EXPECT_EQ(forward->description, "seal " + a.substr(0, 12) + ".." + b.substr(0, 12));
  ASSERT_EQ(forward->files.size(), 1u);
  ASSERT_EQ(backward->files.size(), 1u);
  EXPECT_EQ(forward->files[0].change_type, ChangeType::Added);
  EXPECT_EQ(backward->files[0].change_type, ChangeType::Deleted);
  EXPECT_EQ(forward->total_additions, 2u);
  EXPECT_EQ(backward->total_deletions, 2u);

  // No commit above produced this id, so the lookup has to report SealNotFound.
  auto missing = diff_seal(repo_, std::string(64, 'f'));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::SealNotFound));
}

}  // namespace
}  // namespace zorv
