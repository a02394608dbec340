// Two-spec convergence over real seals: the report, the base it merges
// over, and the apply with its refusals, deletions and race check.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/lock.hpp"
#include "core/repo.hpp"
#include "core/repo/converge_specs.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/workspaces.hpp"
#include "support/matchers.hpp"
#include "support/repo_fixture.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::ErrorIs;
using ::testing::HasSubstr;
using testing::IsOk;
using testing::read_text;
using testing::RepoTest;
using testing::TempDir;
using testing::write_text;

using testing::apply_edits;
using testing::Edits;

class ConvergeSpecsTest : public RepoTest {
 protected:
  std::string seal(const Repository& repo, const std::string& summary,
                   std::optional<std::string> spec = std::nullopt) {
    auto s = testing::seal_as_spec_agent(repo, spec, summary);
    EXPECT_THAT(s, IsOk());
    return s ? s->seal.id : std::string();
  }
  std::string seal(const std::string& summary, std::optional<std::string> spec = std::nullopt) {
    return seal(repo_, summary, std::move(spec));
  }
  void add_spec(const std::string& id) {
    ASSERT_THAT(zorv::add_spec(repo_, Spec::with_slug(id, id, "Title " + id, "")), IsOk());
  }

  // A base seal, spec "a" sealed on it, the tree put back to the base and
  // spec "b" sealed on the base too (so HEAD is b's tip).
  void diverge(const Repository& repo, const Edits& base, const Edits& a, const Edits& b) {
    apply_edits(repo.work_tree(), base);
    base_seal_ = seal(repo, "base");
    add_spec("a");
    add_spec("b");
    apply_edits(repo.work_tree(), a);
    a_seal_ = seal(repo, "work on a", "a");
    ASSERT_THAT(restore(repo, base_seal_), IsOk());
    apply_edits(repo.work_tree(), b);
    b_seal_ = seal(repo, "work on b", "b");
  }
  void diverge(const Edits& base, const Edits& a, const Edits& b) { diverge(repo_, base, a, b); }

  std::string read(const std::string& rel) { return read_text(dir_ / rel); }
  std::optional<std::string> index_hash(const Repository& repo, const std::string& rel) {
    auto index = repo.load_index();
    EXPECT_THAT(index, IsOk());
    auto it = index->entries.find(rel);
    if (it == index->entries.end()) return std::nullopt;
    return it->second.hash;
  }
  std::optional<std::string> index_hash(const std::string& rel) { return index_hash(repo_, rel); }

  // The work tree's files and the workspace state an apply may change.
  static std::string snapshot(const Repository& repo) {
    std::string s;
    for (const auto& entry : fs::recursive_directory_iterator(repo.work_tree())) {
      const fs::path rel = fs::relative(entry.path(), repo.work_tree());
      if (*rel.begin() == ".zorv" || !entry.is_regular_file()) continue;
      s += rel.string() + "=" + read_text(entry.path()) + ";";
    }
    for (const char* f : {"index.json", "heads/a", "heads/b", "merged-heads", "HEAD"}) {
      const fs::path p = repo.workspace_dir() / f;
      s += std::string(f) + "=" + (fs::exists(p) ? read_text(p) : "-") + ";";
    }
    return s;
  }

  std::string base_seal_, a_seal_, b_seal_;
};

TEST_F(ConvergeSpecsTest, ReportSortsFilesIntoMergedConflictingAndOneSided) {
  diverge({{"f.txt", "one\ntwo\nthree\n"}, {"c.txt", "x\n"}, {"same.txt", "s\n"}, {"g.txt", "g\n"}},
          {{"f.txt", "ONE\ntwo\nthree\n"},
           {"c.txt", "A\n"},
           {"same.txt", "S\n"},
           {"new.txt", "n\n"},
           {"both_new.txt", "left\n"}},
          {{"f.txt", "one\ntwo\nTHREE\n"},
           {"c.txt", "B\n"},
           {"same.txt", "S\n"},
           {"g.txt", std::nullopt},
           {"both_new.txt", "right\n"}});
  const std::string before = snapshot(repo_);

  auto report = converge(repo_, "a", "b");
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->left_spec, "a");
  EXPECT_EQ(report->right_spec, "b");
  EXPECT_EQ(report->base_seal_id, base_seal_);
  EXPECT_EQ(report->left_seal_id, a_seal_);
  EXPECT_EQ(report->right_seal_id, b_seal_);
  EXPECT_EQ(report->auto_merged,
            (std::vector<MergedFile>{{"f.txt", "ONE\ntwo\nTHREE\n"}, {"same.txt", "S\n"}}));
  EXPECT_EQ(report->left_only, (std::vector<std::string>{"new.txt"}));
  EXPECT_EQ(report->right_only, (std::vector<std::string>{"g.txt"}));
  EXPECT_FALSE(report->is_clean);
  ASSERT_EQ(report->conflicts.size(), 2u);

  const FileConflict& added = report->conflicts[0];  // not in the base tree
  EXPECT_EQ(added.path, "both_new.txt");
  EXPECT_EQ(added.base_content, std::nullopt);
  EXPECT_EQ(added.left_content, "left\n");
  EXPECT_EQ(added.right_content, "right\n");

  const FileConflict& c = report->conflicts[1];
  EXPECT_EQ(c.path, "c.txt");
  EXPECT_EQ(c.base_content, "x\n");
  EXPECT_EQ(c.left_content, "A\n");
  EXPECT_EQ(c.right_content, "B\n");
  // Both sides replace the only line "x": one region over it.
  EXPECT_EQ(c.regions,
            (std::vector<ConflictRegion>{
                {.base_start = 1,
                 .base_lines = {"x"},
                 .left_lines = {"A"},
                 .right_lines = {"B"},
                 .left_start = 1,
                 .right_start = 1}}));
  EXPECT_EQ(snapshot(repo_), before);  // converging reads only
}

TEST_F(ConvergeSpecsTest, SpecsAreCheckedLeftFirst) {
  write_text(dir_ / "f.txt", "x\n");
  seal("base");
  add_spec("a");
  add_spec("b");
  EXPECT_THAT(converge(repo_, "nope", "a"), ErrorIs(ErrorKind::SpecNotFound));
  EXPECT_THAT(converge(repo_, "a", "nope"), ErrorIs(ErrorKind::SpecNotFound));
  EXPECT_THAT(converge(repo_, "b", "a"), ErrorIs(ErrorKind::SpecHasNoSeals, HasSubstr("'b'")));
  write_text(dir_ / "f.txt", "y\n");
  seal("a work", "a");
  EXPECT_THAT(converge(repo_, "a", "b"), ErrorIs(ErrorKind::SpecHasNoSeals, HasSubstr("'b'")));
}

TEST_F(ConvergeSpecsTest, BaseIsTheParentOfTheOldestSpecSealOnTheHistory) {
  write_text(dir_ / "f.txt", "zero\n");
  const std::string root = seal("root");
  write_text(dir_ / "f.txt", "base\n");
  const std::string base = seal("base");
  add_spec("a");
  add_spec("b");
  write_text(dir_ / "f.txt", "a1\n");
  seal("a first", "a");
  write_text(dir_ / "f.txt", "a2\n");
  seal("a second", "a");
  write_text(dir_ / "f.txt", "b\n");
  seal("b on top", "b");

  // The history runs root, base, a1, a2, b: a's first seal is the oldest.
  auto report = converge(repo_, "b", "a");
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->base_seal_id, base);
  ASSERT_EQ(report->conflicts.size(), 1u);
  EXPECT_EQ(report->conflicts[0].base_content, "base\n");

  // Back to the root: none of their seals is on the history any more, and
  // the base is the newest seal both specs' work descends from.
  ASSERT_THAT(restore(repo_, root), IsOk());
  report = converge(repo_, "a", "b");
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->base_seal_id, base);
  ASSERT_EQ(report->conflicts.size(), 1u);
  EXPECT_EQ(report->conflicts[0].base_content, "base\n");
}

// Work sealed in two task workspaces lies on no history of main: the base
// is the seal both workspaces started from, so edits apart in one file
// merge cleanly, and one both made differently conflicts against it.
TEST_F(ConvergeSpecsTest, WorkSealedInWorkspacesMergesOverTheSealTheyStartedFrom) {
  write_text(dir_ / "f.txt", "one\ntwo\nthree\nfour\nfive\n");
  write_text(dir_ / "g.txt", "g\n");
  const std::string start = seal("start");
  add_spec("a");
  add_spec("b");
  TempDir holder;
  for (const auto& [name, spec, edits] :
       std::vector<std::tuple<std::string, std::string, Edits>>{
           {"wa", "a", {{"f.txt", "ONE\ntwo\nthree\nfour\nfive\n"}, {"g.txt", "g by a\n"}}},
           {"wb", "b", {{"f.txt", "one\ntwo\nthree\nfour\nFIVE\n"}, {"g.txt", "g by b\n"}}}}) {
    ASSERT_THAT(create_workspace(repo_, name, holder / name, std::nullopt), IsOk());
    auto ws = Repository::open_from_dir(holder / name);
    ASSERT_THAT(ws, IsOk());
    apply_edits(holder / name, edits);
    seal(*ws, spec + " work", spec);
  }

  auto report = converge(repo_, "a", "b");
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->base_seal_id, start);
  ASSERT_EQ(report->auto_merged.size(), 1u);
  EXPECT_EQ(report->auto_merged[0].path, "f.txt");
  EXPECT_EQ(report->auto_merged[0].content, "ONE\ntwo\nthree\nfour\nFIVE\n");
  ASSERT_EQ(report->conflicts.size(), 1u);
  EXPECT_EQ(report->conflicts[0].path, "g.txt");
  EXPECT_EQ(report->conflicts[0].base_content, "g\n");
}

TEST_F(ConvergeSpecsTest, ASpecSealThatIsTheFirstSealGivesNoBase) {
  add_spec("a");
  add_spec("b");
  write_text(dir_ / "f.txt", "a\n");
  seal("a first", "a");
  write_text(dir_ / "g.txt", "b\n");
  seal("b", "b");
  auto report = converge(repo_, "a", "b");
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->base_seal_id, std::nullopt);
  EXPECT_TRUE(report->is_clean);
  EXPECT_EQ(report->left_only, (std::vector<std::string>{"f.txt"}));
  EXPECT_EQ(report->right_only, (std::vector<std::string>{"g.txt"}));
}

TEST_F(ConvergeSpecsTest, CleanApplyWritesFilesIndexAndRetiresTheRightBranch) {
  diverge({{"f.txt", "one\ntwo\nthree\n"},
           {"left_gone.txt", "l\n"},
           {"right_gone.txt", "r\n"},
           {"both_gone.txt", "b\n"}},
          {{"f.txt", "ONE\ntwo\nthree\n"},
           {"new.txt", "n\n"},
           {"left_gone.txt", std::nullopt},
           {"both_gone.txt", std::nullopt}},
          {{"f.txt", "one\ntwo\nTHREE\n"},
           {"right_gone.txt", std::nullopt},
           {"both_gone.txt", std::nullopt}});
  auto report = converge(repo_, "a", "b");
  ASSERT_THAT(report, IsOk());
  ASSERT_TRUE(report->is_clean);
  ASSERT_THAT(apply_convergence(repo_, *report, {}), IsOk());

  EXPECT_EQ(read("f.txt"), "ONE\ntwo\nTHREE\n");
  EXPECT_EQ(index_hash("f.txt"), hash_bytes("ONE\ntwo\nTHREE\n"));
  EXPECT_EQ(read("new.txt"), "n\n");
  EXPECT_EQ(index_hash("new.txt"), hash_bytes("n\n"));
  // Deletions of either side, or of both, are deletions, never empty files.
  for (const char* gone : {"left_gone.txt", "right_gone.txt", "both_gone.txt"}) {
    EXPECT_FALSE(fs::exists(dir_ / gone)) << gone;
    EXPECT_EQ(index_hash(gone), std::nullopt) << gone;
  }
  EXPECT_EQ(*repo_.read_spec_head("b"), a_seal_);
  EXPECT_EQ(*repo_.read_spec_head("a"), a_seal_);
  EXPECT_EQ(read_text(repo_.workspace_dir() / "merged-heads"), b_seal_ + "\n");
  EXPECT_EQ(*repo_.read_head(), b_seal_);  // no seal is made

  // The same report again: the head already stands at the left tip, which
  // is not taken for a seal that landed meanwhile.
  ASSERT_THAT(apply_convergence(repo_, *report, {}), IsOk());
  EXPECT_EQ(read_text(repo_.workspace_dir() / "merged-heads"), b_seal_ + "\n" + a_seal_ + "\n");
}

TEST_F(ConvergeSpecsTest, EmptyMergeOfAFileATipKeepsEmptyStaysAFile) {
  diverge({{"f.txt", "x\n"}}, {{"f.txt", std::nullopt}}, {{"f.txt", ""}});
  auto report = converge(repo_, "a", "b");
  ASSERT_THAT(report, IsOk());
  ASSERT_EQ(report->auto_merged, (std::vector<MergedFile>{{"f.txt", ""}}));
  ASSERT_THAT(apply_convergence(repo_, *report, {}), IsOk());
  ASSERT_TRUE(fs::exists(dir_ / "f.txt"));
  EXPECT_EQ(read("f.txt"), "");
  EXPECT_EQ(index_hash("f.txt"), hash_bytes(""));
}

TEST_F(ConvergeSpecsTest, ConflictsNeedResolutionsBeforeTheLockIsTaken) {
  diverge({{"c1", "x\n"}, {"c2", "x\n"}, {"c3", "x\n"}},
          {{"c1", "a\n"}, {"c2", "a\n"}, {"c3", "a\n"}},
          {{"c1", "b\n"}, {"c2", "b\n"}, {"c3", "b\n"}});
  auto report = converge(repo_, "a", "b");
  ASSERT_THAT(report, IsOk());
  ASSERT_EQ(report->conflicts.size(), 3u);
  const std::string before = snapshot(repo_);
  {
    // Held elsewhere: a refusal must come before the wait for it.
    auto held = RepoLock::acquire_named(repo_.state_dir(), "zorv.lock", std::chrono::seconds(1));
    ASSERT_THAT(held, IsOk());
    EXPECT_THAT(apply_convergence(repo_, *report, {}),
                ErrorIs(ErrorKind::UnresolvedConflicts, HasSubstr("3 unresolved")));
    EXPECT_THAT(apply_convergence(repo_, *report, {{"c1", "r\n"}, {"c3", "r\n"}, {"other", "o\n"}}),
                ErrorIs(ErrorKind::UnresolvedConflicts, HasSubstr("1 unresolved")));
  }
  EXPECT_EQ(snapshot(repo_), before);

  // A resolution for a path the report does not hold as a conflict is
  // refused, whatever else is resolved.
  EXPECT_THAT(apply_convergence(repo_, *report,
                                {{"c1", "r1\n"}, {"c2", "r2\n"}, {"c3", "r3\n"}, {"extra", "e\n"}}),
              ErrorIs(ErrorKind::InvalidInput, HasSubstr("'extra' names no conflict")));
  EXPECT_EQ(snapshot(repo_), before);

  ASSERT_THAT(
      apply_convergence(repo_, *report, {{"c1", "r1\n"}, {"c2", "r2\n"}, {"c3", "r3\n"}}),
      IsOk());
  EXPECT_EQ(read("c2"), "r2\n");
  EXPECT_EQ(index_hash("c2"), hash_bytes("r2\n"));
  EXPECT_FALSE(fs::exists(dir_ / "extra"));
  EXPECT_EQ(*repo_.read_spec_head("b"), a_seal_);
}

TEST_F(ConvergeSpecsTest, ASealLandingBeforeTheApplyRefusesIt) {
  diverge({{"f.txt", "one\ntwo\nthree\n"}}, {{"f.txt", "ONE\ntwo\nthree\n"}},
          {{"f.txt", "one\ntwo\nTHREE\n"}});
  auto report = converge(repo_, "a", "b");
  ASSERT_THAT(report, IsOk());
  write_text(dir_ / "later.txt", "landed\n");
  const std::string later = seal("b again", "b");
  const std::string before = snapshot(repo_);

  EXPECT_THAT(apply_convergence(repo_, *report, {}),
              ErrorIs(ErrorKind::Other, HasSubstr("spec 'b' received a new seal")));
  EXPECT_EQ(snapshot(repo_), before);
  EXPECT_EQ(*repo_.read_spec_head("b"), later);

  // A fresh report takes the new seal in.
  report = converge(repo_, "a", "b");
  ASSERT_THAT(report, IsOk());
  EXPECT_THAT(apply_convergence(repo_, *report, {}), IsOk());
  EXPECT_EQ(read("later.txt"), "landed\n");
}

TEST_F(ConvergeSpecsTest, ApplyRefusesBeforeWritingAnything) {
  diverge({{"f.txt", "one\ntwo\nthree\n"}, {"g.txt", "g\n"}},
          {{"f.txt", "ONE\ntwo\nthree\n"}, {"g.txt", "G\n"}}, {{"f.txt", "one\ntwo\nTHREE\n"}});
  auto clean = converge(repo_, "a", "b");
  ASSERT_THAT(clean, IsOk());
  ASSERT_TRUE(clean->is_clean);

  struct Case {
    const char* name;
    std::vector<MergedFile> merged;       // added to the report's auto-merged files
    std::optional<std::string> unsealed;  // written into f.txt first
    ErrorKind kind;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"state dir", {{".zorv/evil", "x\n"}}, std::nullopt, ErrorKind::PathTraversal, ".zorv/evil"},
      {"git dir",
       {{".git/hooks/pre-commit", "x\n"}},
       std::nullopt,
       ErrorKind::PathTraversal,
       ".git"},
      {"parent", {{"../outside", "x\n"}}, std::nullopt, ErrorKind::PathTraversal, "../outside"},
      {"unsealed edit", {}, "mine\n", ErrorKind::Other, "'f.txt' has changes that are not sealed"},
  };
  for (const Case& c : cases) {
    if (c.unsealed) write_text(dir_ / "f.txt", *c.unsealed);
    ConvergenceReport report = *clean;
    report.auto_merged.insert(report.auto_merged.end(), c.merged.begin(), c.merged.end());
    const std::string before = snapshot(repo_);
    EXPECT_THAT(apply_convergence(repo_, report, {}),
                ErrorIs(c.kind, HasSubstr(c.message)))
        << c.name;
    EXPECT_EQ(snapshot(repo_), before) << c.name;
    EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "outside")) << c.name;
  }
}

TEST_F(ConvergeSpecsTest, ApplyInAWorkspaceUsesItsTreeIndexAndHeads) {
  write_text(dir_ / "keep.txt", "main\n");
  seal("main base");
  TempDir holder;
  const fs::path ws_dir = holder / "ws";
  ASSERT_THAT(create_workspace(repo_, "feature", ws_dir, std::nullopt), IsOk());
  auto ws = Repository::open_from_dir(ws_dir);
  ASSERT_THAT(ws, IsOk());
  diverge(*ws, {{"f.txt", "one\ntwo\nthree\n"}},
          {{"f.txt", "ONE\ntwo\nthree\n"}, {"new.txt", "n\n"}}, {{"f.txt", "one\ntwo\nTHREE\n"}});
  const std::string main_before = snapshot(repo_);

  auto report = converge(*ws, "a", "b");
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->base_seal_id, base_seal_);
  ASSERT_THAT(apply_convergence(*ws, *report, {}), IsOk());

  EXPECT_EQ(read_text(ws_dir / "f.txt"), "ONE\ntwo\nTHREE\n");
  EXPECT_EQ(read_text(ws_dir / "new.txt"), "n\n");
  EXPECT_EQ(index_hash(*ws, "new.txt"), hash_bytes("n\n"));
  EXPECT_EQ(*ws->read_spec_head("b"), a_seal_);
  EXPECT_EQ(read_text(ws->workspace_dir() / "merged-heads"), b_seal_ + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "new.txt"));
  EXPECT_EQ(snapshot(repo_), main_before);
}

// What an apply wrote into the work tree and the index is what the next
// seal records, with a spec (left or right, whose heads now stand at the
// left tip, off HEAD's history) or without; after it nothing is left.
struct SealAfterApplyCase {
  std::optional<std::string> spec;
  std::string parent;  // "base", "a" or "b": whose seal the new one follows
  std::vector<std::string> changed;
  friend void PrintTo(const SealAfterApplyCase& c, std::ostream* os) { *os << c.spec.value_or("no spec"); }
};

class SealAfterApply : public ConvergeSpecsTest, public ::testing::WithParamInterface<SealAfterApplyCase> {};

TEST_P(SealAfterApply, RecordsTheMerge) {
  const SealAfterApplyCase& c = GetParam();
  diverge({{"f.txt", "one\ntwo\nthree\n"}, {"gone.txt", "g\n"}},
          {{"f.txt", "ONE\ntwo\nthree\n"}, {"new.txt", "n\n"}},
          {{"f.txt", "one\ntwo\nTHREE\n"}, {"gone.txt", std::nullopt}});
  auto report = converge(repo_, "a", "b");
  ASSERT_THAT(report, IsOk());
  ASSERT_THAT(apply_convergence(repo_, *report, {}), IsOk());

  auto sealed = testing::seal_as_spec_agent(repo_, c.spec, "merged");
  ASSERT_THAT(sealed, IsOk());
  const Seal& merge = sealed->seal;
  EXPECT_EQ(*repo_.read_head(), merge.id);
  EXPECT_EQ(merge.parent, c.parent == "a" ? a_seal_ : b_seal_);
  std::vector<std::string> changed;
  for (const FileChange& fc : merge.changes) changed.push_back(fc.path);
  EXPECT_EQ(changed, c.changed);
  auto tree = load_tree_index(repo_, merge.tree);
  ASSERT_THAT(tree, IsOk());
  EXPECT_EQ(tree->hash_of("f.txt"), hash_bytes("ONE\ntwo\nTHREE\n"));
  EXPECT_EQ(tree->hash_of("new.txt"), hash_bytes("n\n"));
  EXPECT_EQ(tree->hash_of("gone.txt"), std::nullopt);
  EXPECT_THAT(testing::seal_as_spec_agent(repo_, c.spec, "again"), ErrorIs(ErrorKind::NothingToSeal));
}

INSTANTIATE_TEST_SUITE_P(
    WithAndWithoutSpec, SealAfterApply,
    ::testing::Values(SealAfterApplyCase{std::nullopt, "b", {"f.txt", "new.txt"}},
                      SealAfterApplyCase{"a", "a", {"f.txt", "gone.txt"}},
                      SealAfterApplyCase{"b", "a", {"f.txt", "gone.txt"}}),
    [](const auto& info) { return info.param.spec.value_or("none"); });

}  // namespace
}  // namespace zorv
