// End-to-end runs of zorv in throw-away git projects where specs diverge:
// a seal never records a spec's line of work without that work, finish
// never commits a convergence that the working state no longer holds, and
// applies killed halfway leave no temporary file to be sealed or committed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "support/project_test.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class SealKeepsWork : public ProjectTest {
 protected:
  void SetUp() override {
    write_text(proj_ / "shared.txt", kSevenLines);
    write_text(proj_ / "other.txt", "x\n");
    int status = 0;
    git("init -q -b main && git config user.name Tester && git config user.email t@example.com && "
        "git add -A && git commit -q -m initial",
        &status);
    ASSERT_EQ(status, 0);
    ok({"init", "--yes"});
    git("add -A && git commit -q -m setup", &status);
    ASSERT_EQ(status, 0);
    ok({"spec", "add", "--id", "a"});
    ok({"spec", "add", "--id", "b"});
    base_ = head();
  }

  void seal(const std::string& spec, const std::string& status = "in-progress") {
    ok({"seal", "-s", "work " + spec, "--spec", spec, "--status", status, "--agent", "r" + spec});
  }
  // Spec a seals `a` on the base, the tree goes back to the base, and spec b
  // seals `b` there (complete, so converge-all takes b as its base).
  void diverge(const Edits& a, const Edits& b, const std::string& a_status = "in-progress") {
    apply_edits(proj_.path(), a);
    seal("a", a_status);
    ok({"restore", base_, "--force"});
    apply_edits(proj_.path(), b);
    seal("b", "complete");
  }

  fs::path state() const { return proj_ / ".zorv"; }
  std::string head() const { return read_text(state() / "workspaces/main/HEAD"); }
  json::Json head_seal() const {
    return json::Json::parse(read_text(state() / "seals" / (head() + ".json")));
  }
  static std::vector<std::string> change_paths(const json::Json& seal) {
    std::vector<std::string> paths;
    for (const json::Json& c : seal["changes"]) paths.push_back(c["path"].get<std::string>());
    return paths;
  }
  std::string committed(const std::string& path) { return git("show HEAD:" + path); }

  std::string base_;
};

constexpr const char* kFirstChanged = "A\nb\nc\nd\ne\nf\ng\n";
constexpr const char* kLastChanged = "a\nb\nc\nd\ne\nf\nG\n";
constexpr const char* kBothChanged = "A\nb\nc\nd\ne\nf\nG\n";

// Spec a's head is on a branch the working tree left (a restore went back
// past it): sealing the tree to a would drop a's change, so the seal is
// refused, naming converge-all, and nothing is written. Once the branches
// are merged, the seal lists a's change with the new file, and finish
// commits both.
TEST_F(SealKeepsWork, ASealToASpecWhoseWorkTheTreeLacksIsRefused) {
  diverge({{"shared.txt", kFirstChanged}}, {{"other.txt", "y\n"}});
  write_text(proj_ / "new.txt", "new\n");
  const auto before = files_below(state());

  const RunResult refused = run({"seal", "-s", "more", "--spec", "a", "--agent", "ra"});
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_TRUE(contains(refused.err, "spec 'a' was last sealed at ")) << refused.err;
  EXPECT_TRUE(contains(refused.err, "not in the history of this working tree")) << refused.err;
  EXPECT_TRUE(contains(refused.err, "`zorv converge-all --apply`")) << refused.err;
  EXPECT_EQ(files_below(state()), before);

  // The merge's own seal records a's change; a's next seal its new file.
  ok({"converge-all", "--apply"});
  EXPECT_EQ(change_paths(head_seal()), (std::vector<std::string>{"shared.txt"}));
  seal("a", "complete");
  EXPECT_EQ(change_paths(head_seal()), (std::vector<std::string>{"new.txt"}));
  ok({"finish", "--yes"});
  EXPECT_EQ(committed("shared.txt"), kFirstChanged);
  EXPECT_EQ(committed("other.txt"), "y\n");
  EXPECT_EQ(committed("new.txt"), "new\n");
}

// Two specs sealed in turn in one working tree: b's first seal is left off
// HEAD's history by a's second, so b's next seal is refused. Its message is
// the way on, followed word for word: the edits set aside, the tree back at
// HEAD, converge-all, the edits back; b then seals them, nothing is left
// diverged and finish commits all three changes.
TEST_F(SealKeepsWork, TheWayOnFromAnAlternatingSealRefusalWorksAsItIsWritten) {
  write_text(proj_ / "shared.txt", kFirstChanged);
  seal("a");
  write_text(proj_ / "other.txt", "y\n");
  seal("b");
  write_text(proj_ / "shared.txt", "A\nb\nc\nd\ne\nf\nG\n");
  seal("a");
  // b's own edit, on the same file the merge will write.
  const std::string edited = "A\nb\nc\nD\ne\nf\nG\n";
  write_text(proj_ / "shared.txt", edited);

  const RunResult refused = run({"seal", "-s", "more", "--spec", "b", "--agent", "rb"});
  ASSERT_EQ(refused.status, 1) << refused.out;
  const std::string marker = "`zorv restore ";
  const std::size_t at = refused.err.find(marker);
  ASSERT_NE(at, std::string::npos) << refused.err;
  const std::string target = refused.err.substr(at + marker.size(), 12);
  EXPECT_TRUE(contains(refused.err, "`zorv restore " + target + " --force` and `zorv converge-all "
                                    "--apply`"))
      << refused.err;
  EXPECT_EQ(target, head().substr(0, 12));

  ok({"restore", target, "--force"});
  ok({"converge-all", "--apply"});
  EXPECT_EQ(read_text(proj_ / "other.txt"), "y\n");
  write_text(proj_ / "shared.txt", edited);
  seal("b", "complete");
  EXPECT_EQ(change_paths(head_seal()), (std::vector<std::string>{"shared.txt"}));
  const RunResult log = run({"log"});
  EXPECT_FALSE(contains(log.err, "diverged")) << log.err;
  ok({"spec", "done", "a"});
  ok({"finish", "--yes"});
  EXPECT_EQ(committed("shared.txt"), edited);
  EXPECT_EQ(committed("other.txt"), "y\n");
}

// A restore back to a's good seal takes the bad one off a's record too: the
// spec lists one seal, and converging a with b merges the good seal, not
// the one restored away.
TEST_F(SealKeepsWork, ARestoreTakesTheSealsItUndidOffTheSpec) {
  write_text(proj_ / "shared.txt", kFirstChanged);
  seal("a");
  const std::string good = head();
  write_text(proj_ / "shared.txt", "broken\n");
  seal("a");
  ok({"restore", good, "--force"});
  const json::Json listed = json::Json::parse(run({"spec", "status", "--format", "json"}).out);
  EXPECT_EQ(listed[0]["id"], "a");
  EXPECT_EQ(listed[0]["sealed_by"], json::Json::array({good}));
  EXPECT_TRUE(contains(run({"spec", "status"}).out, "(1 seal(s))"));

  write_text(proj_ / "shared.txt", "A\nb\nc\nd\ne\nf\nG\n");
  seal("b");
  const RunResult merged = run({"converge", "a", "b", "--format", "json"});
  ASSERT_EQ(merged.status, 0) << merged.err;
  const json::Json report = json::Json::parse(merged.out);
  EXPECT_EQ(report["left_seal_id"], good);
  EXPECT_TRUE(report["is_clean"].get<bool>()) << merged.out;
  ok({"converge", "a", "b", "--apply"});
  EXPECT_EQ(read_text(proj_ / "shared.txt"), kBothChanged);
}

// After a clean two-spec apply, a seal without spec captures the merge:
// log, context and the diverged list no longer send anyone to converge,
// also once later seals changed the merged file again.
// Once a restore takes HEAD back before that seal, the branch is reported
// again, since HEAD then lacks its work.
TEST_F(SealKeepsWork, ASealedTwoSpecApplyLeavesNoBranchDiverged) {
  diverge({{"shared.txt", kFirstChanged}}, {{"shared.txt", kLastChanged}});
  const std::string before = head();
  ok({"converge", "a", "b", "--apply"});
  ok({"seal", "-s", "merged"});
  ASSERT_EQ(read_text(proj_ / "shared.txt"), kBothChanged);
  const auto diverged = [&] {
    const RunResult log = run({"log"});
    const json::Json context = json::Json::parse(run({"context", "--format", "json"}).out);
    const bool listed = context.contains("diverged_branches") && !context["diverged_branches"].empty();
    EXPECT_EQ(contains(log.err, "diverged branch"), listed) << log.err;
    return listed;
  };
  EXPECT_FALSE(diverged());
  // Work on the merged file since does not undo the merge.
  write_text(proj_ / "shared.txt", "A\nb\nc\nD\ne\nf\nG\n");
  ok({"seal", "-s", "more"});
  EXPECT_FALSE(diverged());
  ok({"restore", before, "--force"});
  EXPECT_TRUE(diverged());
}

// Cancelling a spec withdraws its work: its branch is no longer reported
// diverged, converge-all leaves it out of the merge, and the context
// offers no cancelled spec as work to take up.
TEST_F(SealKeepsWork, ACancelledSpecsBranchIsNeitherReportedNorMerged) {
  diverge({{"shared.txt", kFirstChanged}}, {{"shared.txt", kLastChanged}});
  ok({"spec", "add", "--id", "c"});
  ok({"spec", "cancel", "a"});
  ok({"spec", "cancel", "c"});
  EXPECT_FALSE(contains(run({"log"}).err, "diverged")) << run({"log"}).err;
  const json::Json context = json::Json::parse(run({"context", "--format", "json"}).out);
  EXPECT_FALSE(context.contains("diverged_branches")) << context.dump();
  EXPECT_FALSE(context.contains("unclaimed_specs")) << context.dump();
  ok({"converge-all", "--apply"});
  EXPECT_EQ(read_text(proj_ / "shared.txt"), kLastChanged);
}

// A spec seal lists what its tree changed from its parent's, also the work
// a seal without spec put on HEAD after the spec's own head: that seal
// leaves HEAD's history with this one.
TEST_F(SealKeepsWork, ASpecSealListsEverythingItsTreeChangedFromItsParent) {
  write_text(proj_ / "a1.txt", "a1\n");
  seal("a");
  write_text(proj_ / "loose.txt", "loose\n");
  ok({"seal", "-s", "no spec"});
  write_text(proj_ / "a2.txt", "a2\n");
  const std::string spec_head = read_text(state() / "workspaces/main/heads/a");
  seal("a");
  const json::Json sealed = head_seal();
  EXPECT_EQ(sealed["parent"], spec_head);
  EXPECT_EQ(change_paths(sealed), (std::vector<std::string>{"a2.txt", "loose.txt"}));
}

// converge-all --apply merged a's and b's changes to one file, a restore put
// b's version back, then finish: the file is merged again instead of being
// taken as converged, and git receives both specs' work.
TEST_F(SealKeepsWork, FinishMergesAgainWhatARestoreTookOutOfTheConvergedTree) {
  diverge({{"shared.txt", kFirstChanged}}, {{"shared.txt", kLastChanged}}, "complete");
  const std::string before = head();
  ok({"converge-all", "--apply"});
  ASSERT_EQ(read_text(proj_ / "shared.txt"), kBothChanged);
  // Back to the seal the merge was sealed on.
  ok({"restore", before, "--force"});
  ASSERT_EQ(read_text(proj_ / "shared.txt"), kLastChanged);

  const RunResult r = run({"finish", "--yes"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "2 spec(s) marked as committed.")) << r.out;
  EXPECT_EQ(committed("shared.txt"), kBothChanged);
}


// The process ids of temporary files, to plant one whose writer is gone
// (dead_pid) and one whose writer still runs (this test).
std::string temp_name(const std::string& target, pid_t pid) {
  return fmt::format("{}.tmp.{}.0123456789abcdef", target, pid);
}

// Every path below the project (but .zorv/ and .git/) that has the form of
// a replacement's temporary file.
std::set<std::string> temp_files(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == ".zorv" || name == ".git")) {
      it.disable_recursion_pending();
      continue;
    }
    if (contains(name, ".tmp.")) out.insert(it->path().lexically_relative(root).string());
  }
  return out;
}

// converge-all --apply killed at random moments while it writes many
// files, plus a temporary file a killed writer left and one of a writer
// that still runs: the next apply removes the dead writer's leftovers only,
// and no temporary file reaches a seal or a git commit.
TEST_F(SealKeepsWork, KilledAppliesLeaveNoTemporaryFileToSealOrCommit) {
  constexpr int kFiles = 120;
  Edits many;
  for (int k = 0; k < kFiles; ++k) {
    write_text(proj_ / fmt::format("d/f{}.txt", k), "base\n");
    many.emplace_back(fmt::format("d/f{}.txt", k), fmt::format("a's version of {}\n", k));
  }
  ok({"seal", "-s", "the files"});
  base_ = head();
  diverge(many, {{"other.txt", "y\n"}}, "complete");
  const std::string stale = temp_name("d/f0.txt", dead_pid());
  const std::string live = temp_name("d/f1.txt", ::getpid());
  write_text(proj_ / stale, "left by a killed write\n");
  write_text(proj_ / live, "being written\n");

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(1, 150);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  const std::string binary = ZORV_BINARY;
  const std::string home = home_.path().string();
  while (std::chrono::steady_clock::now() < until) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::chdir(proj_.path().c_str()) != 0) ::_exit(127);
      for (const char* name : kCleanedVariables) ::unsetenv(name);
      ::setenv("HOME", home.c_str(), 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(binary.c_str(), binary.c_str(), "converge-all", "--apply", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) break;  // it finished before the kill
  }
  ok({"converge-all", "--apply"});
  EXPECT_EQ(temp_files(proj_.path()), (std::set<std::string>{live}));
  EXPECT_EQ(read_text(proj_ / "d/f7.txt"), "a's version of 7\n");

  ok({"seal", "-s", "after", "--allow-empty"});
  for (const std::string& path : change_paths(head_seal())) {
    EXPECT_FALSE(contains(path, ".tmp.")) << path;
  }
  const json::Json index =
      json::Json::parse(read_text(state() / "workspaces/main/index.json"))["entries"];
  for (const auto& [path, entry] : index.items()) EXPECT_FALSE(contains(path, ".tmp.")) << path;

  ok({"finish", "--yes"});
  EXPECT_EQ(committed("d/f7.txt"), "a's version of 7\n");
  EXPECT_FALSE(contains(git("ls-files"), ".tmp.")) << git("ls-files");
  EXPECT_TRUE(fs::exists(proj_ / live));
}

}  // namespace
}  // namespace zorv::testing
