// End-to-end runs of zorv resolve against a pending-escalation file the
// test writes itself: the command needs only a .zorv directory, no project.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/records/workspace.hpp"
#include "core/repo/pending.hpp"
#include "core/repo/settlements.hpp"
#include "core/store/hash.hpp"
#include "core/store/object.hpp"
#include "support/escalations.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// One escalation with every version present.
PipelineEscalation full(std::string path) { return escalation_of(std::move(path), "L\n", "R", "S", 0.9); }

// Each test gets a fresh fixture object, so the directories, the pending list and the written
// files of one test are not seen by the next. A test seeds the list with keep, launches the
// command, then checks its exit status and output as well as what is on disk.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(work_ / ".zorv"); }

  // Replaces the whole list. The text comes from the same serializer the expectations use, so a
  // list rewritten by the command can be compared byte for byte. An empty list still writes a
  // file, which is a different starting point from having none.
  void keep(const std::vector<PipelineEscalation>& list) {
    write_text(pending_file(), pending_escalations_text(list));
  }
  fs::path pending_file() const { return work_ / ".zorv/convergence/pending.json"; }
  std::string pending_text() const { return read_text(pending_file()); }
  // Gives the paths in stored order, duplicates included. A file that does not parse fails the
  // test and yields an empty vector; the check before the loop keeps a failed result from being
  // dereferenced.
  std::vector<std::string> pending_paths() const {
    std::vector<std::string> out;
    auto list = parse_pending_escalations(pending_text());
    EXPECT_TRUE(list) << list.error().message();
    if (list) {
      for (const auto& e : *list) out.push_back(e.file_path);
    }
    return out;
  }

  // A workspace directory at its default place, with the pointer that
  // names it: the one place its pointer is followed.
  fs::path registered_workspace(const std::string& name) {
    // Two directories carry the name: the one under ws is where the workspace's files are written,
    // the one under workspaces holds its state, such as its own pending list.
    const fs::path dir = work_ / ".zorv/ws" / name;
    fs::create_directories(dir);
    fs::create_directories(work_ / ".zorv/workspaces" / name);
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a function whose
    // result is void.
    EXPECT_TRUE(write_workspace_pointer(dir / ".zorv-workspace",
                                        WorkspacePointer{.parent = work_ / ".zorv", .workspace = name}));
    return dir;
  }

  // Adds the subcommand and always starts in the project root. Tests that start in a workspace
  // directory call run_zorv themselves and must pass "resolve" as the first argument.
  RunResult run(const std::vector<std::string>& args) {
    std::vector<std::string> full_args = {"resolve"};
    full_args.insert(full_args.end(), args.begin(), args.end());
    return run_zorv(full_args, work_.path(), home_.path());
  }

  TempDir work_;
  TempDir home_;
};

constexpr std::string_view kNothingPending = "No pending escalations. Run zorv converge-all --apply first.\n";
// Closes the human output once the last escalation is settled. While others remain, a line with
// the remaining count stands in its place.
constexpr std::string_view kNextSteps =
    "  next: zorv converge-all --apply (or zorv finish) takes the settled files with the rest of the "
    "work\n";

TEST_F(ResolveTest, NothingPending) {
  // No pending file, a .zorv without one, or a workspace directory whose
  // workspace has none: the human form always says so and succeeds.
  const fs::path workspace = registered_workspace("feat");
  for (const fs::path& dir : {work_.path(), workspace}) {
    // The lists go straight to run_zorv, so they name the subcommand themselves. A path that is in
    // no list also succeeds here, unlike in the JSON form checked at the end of this test.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"resolve"}, {"resolve", "--all"}, {"resolve", "some/file.py"}, {"resolve", "--format", "brief"}}) {
      SCOPED_TRACE(dir.string() + " " + args.back());
      const RunResult r = run_zorv(args, dir, home_.path());
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, kNothingPending);
    }
  }
  // From here on the file exists but holds an empty list, which must read the same to a person as
  // no file at all.
  keep({});
  EXPECT_EQ(run({}).out, kNothingPending);

  const RunResult list = run({"--format", "json"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "[]\n");
  // The choice is not checked when there is nothing to apply it to.
  const RunResult all = run({"--all", "--accept", "anything", "--format", "json"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "{\n  \"resolved\": 0,\n  \"remaining\": 0,\n  \"accept\": \"anything\"\n}\n");
  // The empty list written by keep above was a real file, so this shows that it was cleared away
  // although nothing was settled, not merely that none was created.
  EXPECT_FALSE(fs::exists(pending_file()));

  // A missing choice is an error in JSON form even with nothing pending, while any given value is
  // merely echoed back. The message is worded differently from that of the human form.
  const RunResult no_choice = run({"--all", "--format", "json"});
  EXPECT_EQ(no_choice.status, 1);
  EXPECT_TRUE(contains(no_choice.err, "error: --all requires --accept (e.g. --accept best)")) << no_choice.err;
  EXPECT_EQ(run({"missing.py", "--format", "json"}).err,
            "error: 'missing.py' is not in the pending escalation list\n");
}

// A workspace directory's list is its workspace's, in the project's state
// directory: resolve there reads and settles that one, writes into the
// workspace directory and never makes a .zorv/ of its own.
TEST_F(ResolveTest, AWorkspaceDirectoryUsesItsWorkspacesList) {
  const fs::path workspace = registered_workspace("feat");
  // The project's own list gets a different file, so that reading or settling the wrong list would
  // show up in the listing or in pending_paths below.
  keep({full("main.py")});
  const fs::path own = pending_escalations_path(work_ / ".zorv", "feat");
  EXPECT_EQ(own, work_ / ".zorv/workspaces/feat/convergence/pending.json");
  fs::create_directories(own.parent_path());
  write_text(own, pending_escalations_text({full("a.py"), full("b.py")}));

  const RunResult listed = run_zorv({"resolve", "--format", "json"}, workspace, home_.path());
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, pending_escalations_text({full("a.py"), full("b.py")}) + "\n");
  // Settling one file has to touch three places correctly: the left text lands in the workspace
  // directory, only a.py leaves the workspace's list, and the project's list and root directory
  // stay as they were.
  const RunResult one = run_zorv({"resolve", "a.py", "--accept", "left"}, workspace, home_.path());
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(read_text(workspace / "a.py"), "L\n");
  EXPECT_EQ(read_text(own), pending_escalations_text({full("b.py")}));
  EXPECT_EQ(pending_paths(), std::vector<std::string>{"main.py"});
  EXPECT_FALSE(fs::exists(workspace / ".zorv"));
  EXPECT_FALSE(fs::exists(work_ / "a.py"));

  // A pointer that cannot be read names no list.
  write_text(workspace / ".zorv-workspace", "not toml [");
  // The run must fail and name the pointer, not fall back to the project's list or start a new
  // state directory here.
  const RunResult broken = run_zorv({"resolve"}, workspace, home_.path());
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(contains(broken.err, ".zorv-workspace")) << broken.err;
  EXPECT_FALSE(fs::exists(workspace / ".zorv"));
}

TEST_F(ResolveTest, ListsEscalationsInBothForms) {
  // The first record has only a suggestion, the second has no content at all. So 0.874 is shown as
  // 87% and the first gets an --accept best command, while b.py shows no confidence and is left to
  // be settled by hand.
  keep({escalation_of("src/a.py", std::nullopt, std::nullopt, "S", 0.874), escalation_of("b.py")});
  const std::string listing =
      "2 pending escalation(s):\n"
      "\n"
      "  ✗ src/a.py: both specs changed it [confidence: 87%]\n"
      "    left:  spec-left\n"
      "    right: spec-right\n"
      "    review the two versions\n"
      "    next: zorv resolve src/a.py --accept best (to combine the sides, edit the file after it and seal it)\n"
      "  ✗ b.py: both specs changed it\n"
      "    left:  spec-left\n"
      "    right: spec-right\n"
      "    review the two versions\n"
      "    next: put the version of b.py to keep in place by hand and seal it\n"
      "\n"
      "Resolve with:\n"
      "  zorv resolve <file> --accept left|right to take one side's lines where the two conflict\n"
      "  zorv resolve <file> --accept both to keep the left file, then the right one\n"
      "  zorv resolve <file> --accept best to take the suggested merge\n"
      "  zorv resolve --all --accept left|right to resolve all at once\n"
      "A settled conflict stays settled: then run zorv converge-all --apply or zorv finish.\n";
  // Formats other than "json" are human; --accept alone changes nothing.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--format", "json-compact"}, {"--format", "brief"}, {"--accept", "left"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, listing);
  }
  // The JSON listing is the stored text plus one line break, since the file itself ends without
  // one. Reading the file again afterwards shows that listing does not rewrite it.
  const std::string before = pending_text();
  const RunResult json = run({"--format", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, before + "\n");
  EXPECT_EQ(pending_text(), before);
}

TEST_F(ResolveTest, DamagedPendingFileFailsFirst) {
  // Valid JSON whose record lacks the other fields, so the failure comes from reading the record
  // and not from the JSON syntax.
  write_text(pending_file(), "[{\"file_path\": \"a.py\"}]");
  // A bare --all is an error of its own. That the message does not mention --accept shows that the
  // list is read before the choice is checked.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--all"}, {"--all", "--format", "json"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "missing field")) << r.err;
    EXPECT_FALSE(contains(r.err, "--accept")) << r.err;
  }
}

// One escalation resolved by a choice: the file written, or the command's
// failure with nothing written and the pending file untouched.
struct ChoiceCase {
  // Options placed after the file name a.py; an empty list runs the command with the file alone.
  std::vector<std::string> args;
  PipelineEscalation escalation;
  // Decides which half of the loop applies: a value is the exact content expected in a.py, nullopt
  // means the command must fail.
  std::optional<std::string> written;
  // Compared with the whole of stderr, and only when written is nullopt; the successful cases
  // leave it empty.
  std::string error;
};

TEST_F(ResolveTest, ChoicesOfOneFile) {
  // With no --accept the suggestion is taken, as with best, and its absence is an error that names
  // the other choices. The value is case-sensitive, so LEFT is refused even though the left text
  // is there.
  const std::vector<ChoiceCase> cases = {
      {{"--accept", "left"}, full("a.py"), "L\n", ""},
      {{"--accept", "right"}, full("a.py"), "R", ""},
      // One line break joins the two; none is added at the end.
      {{"--accept", "both"}, full("a.py"), "L\n\nR", ""},
      {{"--accept", "both"}, escalation_of("a.py", "L", "R"), "L\nR", ""},
      {{"--accept", "best"}, full("a.py"), "S", ""},
      {{}, full("a.py"), "S", ""},
      {{"--accept", "left"}, escalation_of("a.py", std::nullopt, "R", "S"), std::nullopt,
       "error: no left content available for this conflict\n"},
      {{"--accept", "right"}, escalation_of("a.py", "L", std::nullopt, "S"), std::nullopt,
       "error: no right content available for this conflict\n"},
      {{"--accept", "both"}, escalation_of("a.py", std::nullopt, "R"), std::nullopt,
       "error: no left content available\n"},
      {{"--accept", "both"}, escalation_of("a.py", "L"), std::nullopt, "error: no right content available\n"},
      {{}, escalation_of("a.py", "L", "R"), std::nullopt,
       "error: no suggestion available for this conflict; use --accept left or --accept right\n"},
      {{"--accept", "LEFT"}, full("a.py"), std::nullopt,
       "error: unknown accept value 'LEFT' (expected left, right, both, best)\n"},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " -> " + c.written.value_or(c.error));
    // A successful case leaves a.py behind. Without removing it, a later failing case could not
    // show that nothing was written; removing a file that is not there is no error.
    fs::remove(work_ / "a.py");
    // The second record keeps the list from becoming empty, which would delete the pending file
    // and change the closing output. It also shows that only the named file's record is dropped.
    keep({c.escalation, full("other.py")});
    const std::string before = pending_text();
    std::vector<std::string> args = {"a.py"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    if (c.written) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "resolved a.py\n  1 remaining escalation(s)\n");
      EXPECT_EQ(read_text(work_ / "a.py"), *c.written);
      EXPECT_EQ(pending_paths(), std::vector<std::string>{"other.py"});
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.error);
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(work_ / "a.py"));
      EXPECT_EQ(pending_text(), before);
    }
  }
}

TEST_F(ResolveTest, ResolvingAFileDropsEveryRecordOfIt) {
  // Two of the three records share a path. The first one in the list supplies the content, both
  // are dropped, and so the remaining count is 1. The directories sub/dir do not exist yet and
  // have to be made by the command.
  keep({escalation_of("sub/dir/new.py", "first"), full("keep.py"), escalation_of("sub/dir/new.py", "second")});
  const RunResult r = run({"sub/dir/new.py", "--accept", "left", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // For a single file "resolved" holds its path; under --all the same key holds a count.
  EXPECT_EQ(r.out, "{\n  \"resolved\": \"sub/dir/new.py\",\n  \"accept\": \"left\",\n  \"remaining\": 1\n}\n");
  EXPECT_EQ(read_text(work_ / "sub/dir/new.py"), "first");
  EXPECT_EQ(pending_paths(), std::vector<std::string>{"keep.py"});
  // The rewritten file has the records as they were, without a final line break.
  EXPECT_EQ(pending_text(), pending_escalations_text({full("keep.py")}));

  // No --accept, so the suggestion is taken. This settles the last record, after which the pending
  // file is deleted and not left holding an empty list.
  const RunResult last = run({"keep.py"});
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(last.out, "resolved keep.py\n" + std::string(kNextSteps));
  EXPECT_FALSE(fs::exists(pending_file()));

  keep({full("a.py")});
  EXPECT_EQ(run({"elsewhere.py"}).err, "error: 'elsewhere.py' is not in the pending escalation list\n");
  EXPECT_EQ(pending_paths(), std::vector<std::string>{"a.py"});
}

TEST_F(ResolveTest, RefusesPathsLeavingTheProject) {
  TempDir outside;
  // Makes away/planted.txt look like a path inside the project while it really lands in the
  // outside directory, which a check of the path's text alone would not notice.
  fs::create_directory_symlink(outside.path(), work_ / "away");
  // Real files with known content, in the project's own repository and in a nested one, so that an
  // overwrite can be told from a refusal.
  write_text(work_ / ".git/config", "[core]\n");
  write_text(work_ / "sub/.git/config", "[core]\n");
  const std::string escape = (outside / "planted.txt").string();
  // Besides paths that climb out, are absolute or reach into state and repository directories,
  // this holds spellings that stay inside the project but are not in plain form: a trailing slash,
  // a "." part and a doubled slash. They are refused too.
  for (const std::string& path : std::vector<std::string>{
           "../planted.txt", "dir/../../planted.txt", escape, ".zorv/config.toml", ".git/config",
           "away/planted.txt", "sub/.git/config", "sub/.zorv/config.toml", "d/", "a/./b", "x//y"}) {
    SCOPED_TRACE(path);
    keep({full(path)});
    const std::string before = pending_text();
    // Both ways to settle must refuse. Each record carries a suggestion, so the error cannot come
    // from missing content, and the list must stay byte for byte as it was.
    for (const auto& args : std::vector<std::vector<std::string>>{{path}, {"--all", "--accept", "best"}}) {
      const RunResult r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(contains(r.err, "error: path rejected (traversal): " + path)) << r.err;
      EXPECT_EQ(pending_text(), before);
    }
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // Where dir/../../planted.txt would end up: dir/.. cancels out and the second .. leaves the
  // project root.
  EXPECT_FALSE(fs::exists(work_.path().parent_path() / "planted.txt"));
  EXPECT_FALSE(fs::exists(work_ / ".zorv/config.toml"));
  EXPECT_EQ(read_text(work_ / ".git/config"), "[core]\n");
  EXPECT_EQ(read_text(work_ / "sub/.git/config"), "[core]\n");
  // Parent directories must not be created before the path is refused, or they would be left
  // behind.
  for (const char* unwritten : {"sub/.zorv", "d", "a", "x"}) EXPECT_FALSE(fs::exists(work_ / unwritten)) << unwritten;
}

// A working file a person replaced by a link, a directory or a FIFO is
// never written through or emptied: the resolve fails naming it, the list
// keeps it, and what is there stays.
TEST_F(ResolveTest, AWorkingFileThatIsNoLongerAFileIsLeftAsItIs) {
  TempDir outside;
  write_text(outside / "target.py", "outside\n");
  fs::create_symlink(outside / "target.py", work_ / "link.py");
  write_text(work_ / "dir.py/inner.txt", "kept\n");
  // Opening a FIFO for writing normally blocks until something reads from it, so a command that
  // did not look at the file type first could hang here.
  ASSERT_EQ(::mkfifo((work_ / "fifo.py").c_str(), 0600), 0);
  // Accepting this side means removing the file and not writing it. With a directory in its place,
  // the removal must not take inner.txt along.
  PipelineEscalation removed = full("dir.py");
  removed.left_object = "";  // the left side deleted the file
  const struct {
    PipelineEscalation escalation;
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {full("link.py"), {"link.py", "--accept", "left"}, "error: path rejected (traversal): link.py"},
      {full("dir.py"), {"dir.py", "--accept", "left"}, "dir.py"},
      {removed, {"dir.py", "--accept", "left"}, "dir.py"},
      {full("fifo.py"), {"fifo.py", "--accept", "right"}, "fifo.py: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    keep({c.escalation});
    const std::string before = pending_text();
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.err, c.said)) << r.err;
    EXPECT_EQ(pending_text(), before);
  }
  // The link's target and the link itself are checked separately: replacing the link by a regular
  // file would leave the target intact and still lose what the person put there.
  EXPECT_EQ(read_text(outside / "target.py"), "outside\n");
  EXPECT_TRUE(fs::is_symlink(work_ / "link.py"));
  EXPECT_EQ(read_text(work_ / "dir.py/inner.txt"), "kept\n");
  EXPECT_TRUE(fs::is_fifo(work_ / "fifo.py"));
}

TEST_F(ResolveTest, ResolvesEverythingAtOnce) {
  keep({full("a.py"), full("sub/b.py")});
  // The extra path is in no list, yet the run succeeds and settles everything: --all decides what
  // is resolved.
  const RunResult human = run({"--all", "--accept", "right", "ignored.py"});
  EXPECT_EQ(human.status, 0) << human.err;
  EXPECT_EQ(human.out,
            "  ✓ a.py (--accept right)\n"
            "  ✓ sub/b.py (--accept right)\n"
            "\n"
            "resolved 2 file(s)\n" +
                std::string(kNextSteps));
  EXPECT_EQ(read_text(work_ / "a.py"), "R");
  EXPECT_EQ(read_text(work_ / "sub/b.py"), "R");
  EXPECT_FALSE(fs::exists(pending_file()));

  // a.py still exists from the run before, so this one also has to settle a path that already
  // holds a regular file.
  keep({full("a.py"), full("c.py")});
  const RunResult json = run({"--all", "--accept", "both", "--format", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"resolved\": 2,\n  \"remaining\": 0,\n  \"accept\": \"both\"\n}\n");
  EXPECT_EQ(read_text(work_ / "c.py"), "L\n\nR");
  EXPECT_FALSE(fs::exists(pending_file()));

  keep({full("a.py")});
  const RunResult no_choice = run({"--all"});
  EXPECT_EQ(no_choice.status, 1);
  EXPECT_EQ(no_choice.err, "error: --all requires --accept (left, right, both, or best)\n");
}

TEST_F(ResolveTest, AStoppedRunKeepsOnlyWhatIsLeft) {
  // The middle record has no suggestion. The run goes in list order, writes a.py, stops at b.py
  // and never reaches c.py, although that one could be settled. Dropping only a.py from the list
  // lets a later run go on from there.
  keep({full("a.py"), escalation_of("b.py", "L", "R"), full("c.py")});
  const RunResult r = run({"--all", "--accept", "best"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "  ✓ a.py (--accept best)\n");
  EXPECT_TRUE(contains(r.err, "no suggestion available for this conflict")) << r.err;
  EXPECT_EQ(read_text(work_ / "a.py"), "S");
  EXPECT_FALSE(fs::exists(work_ / "b.py"));
  EXPECT_FALSE(fs::exists(work_ / "c.py"));
  EXPECT_EQ(pending_paths(), (std::vector<std::string>{"b.py", "c.py"}));
}

// The listing tells a person whose work each side is and where the two
// disagree, with the line numbers of each side's own file.
TEST_F(ResolveTest, ListingShowsTheSidesAndTheConflictingLines) {
  PipelineEscalation e = escalation_of("shop/pricing.py", "def f():\n    return 1\n\n\ndef g():\n    return 2\n",
                                       "import os\n\n\ndef f():\n    return 3\n\n\ndef g():\n    return 2\n");
  e.left_work = "spec 11a4 'Tax' by agent-b";
  e.right_work = "spec 2222 'Discount' by agent-a";
  e.regions = {EscalationRegion{.left_start = 2, .left_lines = 1, .right_start = 5, .right_lines = 1}};
  keep({e});
  const RunResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "    left:  spec 11a4 'Tax' by agent-b\n"
                              "    right: spec 2222 'Discount' by agent-a\n"
                              "    conflict 1: left line 2, right line 5\n"
                              "      left     2 |     return 1\n"
                              "      right    5 |     return 3\n"))
      << r.out;
  // Without a suggestion, no command names --accept best.
  EXPECT_FALSE(contains(r.out, "--accept best")) << r.out;
}

// Both texts one after the other are refused where the file's language
// says the result is broken, and written as they are elsewhere.
TEST_F(ResolveTest, AcceptBothIsRefusedWhereItWouldDefineANameTwice) {
  // Joined, the file would hold two definitions of price, and in Python the later one silently
  // replaces the earlier, so one side's work would be lost without any error.
  const std::string left = "def price(amount):\n    return amount * 0.9\n";
  const std::string right = "def price(amount):\n    return amount * 1.2\n";
  keep({escalation_of("pricing.py", left, right), escalation_of("notes.txt", "a\n", "b\n")});
  const RunResult refused = run({"pricing.py", "--accept", "both"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.err, "--accept both refused for 'pricing.py'")) << refused.err;
  EXPECT_TRUE(contains(refused.err, "price")) << refused.err;
  EXPECT_FALSE(fs::exists(work_ / "pricing.py"));
  EXPECT_EQ(pending_paths(), (std::vector<std::string>{"pricing.py", "notes.txt"}));

  // The refusal before left the whole list in place, so this file can still be settled. Its text
  // becomes "a\n", one joining line break, then "b\n".
  const RunResult text = run({"notes.txt", "--accept", "both"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(read_text(work_ / "notes.txt"), "a\n\nb\n");
}

// A side that is not text is written back from its sealed bytes, also by
// --all, and the settlement keeps the object id, not a decoded copy.
TEST_F(ResolveTest, ANonTextSideIsWrittenByteForByte) {
  // The length is given because the bytes include a zero, at which a plain C string would end. It
  // has to match the literal exactly: 13 here and 10 for the next.
  const std::string left("\x89PNG\r\n\x1a\n\x00left", 13);
  const std::string right("\xff\xd8\xff\x00right\xfe", 10);
  // The records made below carry only object ids and no text, so the bytes must be in the
  // project's store before resolve can write a side.
  const ObjectStore store{.objects_dir = work_ / ".zorv/objects"};
  ASSERT_TRUE(store.store(left));
  ASSERT_TRUE(store.store(right));
  const auto binary = [&](std::string path) {
    PipelineEscalation e = escalation_of(std::move(path));
    e.base_object = "";
    e.left_object = hash_bytes(left);
    e.right_object = hash_bytes(right);
    return e;
  };
  keep({binary("logo.png"), binary("img/photo.jpg")});
  const RunResult listed = run({});
  EXPECT_TRUE(contains(listed.out, "not text: --accept left or --accept right writes that side's sealed bytes"))
      << listed.out;

  const RunResult one = run({"logo.png", "--accept", "right"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(read_text(work_ / "logo.png"), right);
  // Only img/photo.jpg is left at this point, so this run covers --all for bytes and also empties
  // the list.
  const RunResult all = run({"--all", "--accept", "left"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(read_text(work_ / "img/photo.jpg"), left);
  EXPECT_FALSE(fs::exists(pending_file()));

  auto settled = load_settlements(work_ / ".zorv", "main");
  ASSERT_TRUE(settled) << settled.error().message();
  // One settlement for each file, in the order they were settled, although they came from two
  // separate runs. The choice is kept as well as the object id.
  ASSERT_EQ(settled->size(), 2u);
  EXPECT_EQ((*settled)[0].file_path, "logo.png");
  EXPECT_EQ((*settled)[0].choice, "right");
  EXPECT_EQ((*settled)[0].object, hash_bytes(right));
  EXPECT_EQ((*settled)[0].text, std::nullopt);
  EXPECT_EQ((*settled)[1].object, hash_bytes(left));

  // Both texts cannot be joined when a side is not text.
  keep({binary("logo.png")});
  // The sealed bytes are in the store, but joining needs text, so the message is the same as for a
  // side that is absent.
  EXPECT_EQ(run({"logo.png", "--accept", "both"}).err, "error: no left content available\n");
}

// Each write of resolve is remembered with the versions it settled; a
// record that does not name its versions (an older run's) settles nothing
// beyond the file written.
TEST_F(ResolveTest, ASettlementIsRememberedWithItsVersions) {
  PipelineEscalation e = escalation_of("a.py", "L\n", "R\n");
  e.base_object = hash_bytes("B\n");
  e.left_object = hash_bytes("L\n");
  e.right_object = hash_bytes("R\n");
  keep({e, full("old.py")});
  // Both files are written, but only a.py's record names its base, left and right objects. That is
  // why a single settlement is expected below.
  ASSERT_EQ(run({"a.py", "--accept", "right"}).status, 0);
  ASSERT_EQ(run({"old.py", "--accept", "left"}).status, 0);
  auto settled = load_settlements(work_ / ".zorv", "main");
  ASSERT_TRUE(settled) << settled.error().message();
  ASSERT_EQ(settled->size(), 1u);
  const Settlement& s = settled->front();
  EXPECT_EQ(s.file_path, "a.py");
  EXPECT_EQ(s.base_object, hash_bytes("B\n"));
  EXPECT_EQ(s.text, "R\n");
  EXPECT_EQ(s.recorded, "");
  // The lookup takes pointers to the contents, so the texts need named variables. A null base does
  // not match a settlement that has one.
  const std::string base = "B\n";
  const std::string l = "L\n";
  const std::string r = "R\n";
  const std::string other = "R2\n";
  // Found in either orientation, and only for these very versions.
  EXPECT_NE(find_settlement(*settled, "a.py", &base, &l, &r), nullptr);
  // Left and right are swapped here. The remembered outcome is the text itself, so it holds
  // whichever side comes first.
  EXPECT_NE(find_settlement(*settled, "a.py", &base, &r, &l), nullptr);
  EXPECT_EQ(find_settlement(*settled, "a.py", &base, &l, &other), nullptr);
  EXPECT_EQ(find_settlement(*settled, "a.py", nullptr, &l, &r), nullptr);
  EXPECT_EQ(find_settlement(*settled, "b.py", &base, &l, &r), nullptr);
}

// A side accepted takes its lines where the two conflict and keeps the
// other side's changes elsewhere; where the base is not known, or the two
// conflict only as whole files, the side's whole file.
TEST_F(ResolveTest, AnAcceptedSideKeepsTheOtherSidesCleanWork) {
  // Both sides change a, and only the left changes c. Accepting right therefore gives a = 100 from
  // the conflict and keeps c = 30 from the left, a result equal to neither side.
  const std::string base = "a = 1\nb = 2\nc = 3\n";
  const std::string left = "a = 10\nb = 2\nc = 30\n";
  const std::string right = "a = 100\nb = 2\nc = 3\n";
  const ObjectStore store{.objects_dir = work_ / ".zorv/objects"};
  // Only the base has to be stored, since the record holds both sides as text but the base just as
  // an id.
  ASSERT_TRUE(store.store(base));
  PipelineEscalation e = escalation_of("v.py", left, right);
  e.base_object = hash_bytes(base);
  e.left_object = hash_bytes(left);
  e.right_object = hash_bytes(right);
  // The same texts without object ids: with no base to compare against, c = 30 cannot be
  // recognized as the left's own change, and the right file is written whole with c = 3.
  PipelineEscalation unknown = escalation_of("w.py", left, right);
  keep({e, unknown});
  ASSERT_EQ(run({"v.py", "--accept", "right"}).status, 0);
  EXPECT_EQ(read_text(work_ / "v.py"), "a = 100\nb = 2\nc = 30\n");
  ASSERT_EQ(run({"w.py", "--accept", "right"}).status, 0);
  EXPECT_EQ(read_text(work_ / "w.py"), right);

  keep({e});
  ASSERT_EQ(run({"v.py", "--accept", "left"}).status, 0);
  // Here the result equals the whole left file even though the sides are merged, because the
  // right's only change is the conflicting line. The merged content from the first round is
  // replaced.
  EXPECT_EQ(read_text(work_ / "v.py"), left);
}

}  // namespace
}  // namespace zorv::testing
