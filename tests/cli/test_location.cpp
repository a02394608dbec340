// Where a command runs: every state a .zorv-workspace pointer can be in,
// against every part that asks where it runs (opening the repository, the
// pending list and context token, the project's tree walk, the entry's
// warning, and the status, resolve, task and init commands). They must all
// give the answer locate() gives.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/integrations/agent_rules.hpp"
#include "core/repo.hpp"
#include "core/repo/pending.hpp"
#include "core/repo/workspaces.hpp"
#include "core/store/location.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Whole stderr text, prefix and newline included. status prints its hint line straight after it,
// so the checks below match it as a suffix or a substring.
const std::string kNotARepo = "error: not a zorv repository (missing .zorv/) — run `zorv init` to initialize\n";

// Both values go between the quotes unescaped, so a control byte in `parent` reaches the file raw.
// `parent` is the project's .zorv directory, not its root.
std::string pointer_text(const fs::path& parent, const std::string& workspace) {
  return "parent = \"" + parent.string() + "\"\nworkspace = \"" + workspace + "\"\n";
}

// One project with one workspace, built in process through the library. The commands then run as
// zorv processes against the same directories.
class WhereCommandsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto repo = Repository::init(work_.path());
    ASSERT_TRUE(repo) << repo.error().message();
    // Workspace feat keeps its files inside the project's tree, where the
    // project's walk meets its pointer.
    auto feat = create_workspace(*repo, "feat", work_ / "nest/feat", std::nullopt);
    ASSERT_TRUE(feat) << feat.error().message();
  }

  RunResult run_in(const fs::path& dir, const std::vector<std::string>& args) {
    return run_zorv(args, dir, home_.path());
  }

  TempDir home_;
  TempDir work_;
  // Pointers name paths under this directory but nothing may be created in it; the check that ends
  // each case relies on it starting empty.
  TempDir outside_;
};

struct PointerCase {
  std::string name;
  std::string dir;  // below the project root
  // Runs once `dir` exists and before the probe file is written or locate() is asked.
  std::function<void(const fs::path& project, const fs::path& dir, const fs::path& outside)> plant;
  // What locate() must answer; every other expectation for the case is derived from it.
  LocationKind kind;
};

// The cases share one project and leave their directories behind, so order matters: "copy" reads
// the pointer of nest/feat, and later walks still meet the pointers planted earlier.
TEST_F(WhereCommandsRun, EveryConsumerAgreesOnEachPointerState) {
  const fs::path state = work_ / ".zorv";
  const std::vector<PointerCase> cases = {
      {"no pointer", "plain", [](auto&, auto&, auto&) {}, LocationKind::Project},
      {"valid", "nest/feat", [](auto&, auto&, auto&) {}, LocationKind::Workspace},
      {"a subdirectory of a workspace", "nest/feat/sub", [](auto&, auto&, auto&) {}, LocationKind::Project},
      {"copied from its workspace",
       "copy",
       [](const fs::path& project, const fs::path& dir, auto&) {
         // The text still names a real workspace; only the directory holding it is wrong, which
         // makes the pointer unfollowed rather than broken.
         fs::copy_file(project / "nest/feat/.zorv-workspace", dir / ".zorv-workspace");
       },
       LocationKind::UnfollowedPointer},
      {"its workspace deleted, files kept",
       "nest/gone",
       [this](const fs::path& project, auto&, auto&) {
         ASSERT_EQ(run_in(project, {"workspace", "create", "gone", "--path", "nest/gone"}).status, 0);
         // --keep-files leaves the pointer in the tree while the workspace it names is gone.
         const RunResult del = run_in(project, {"workspace", "delete", "gone", "--keep-files", "--force"});
         ASSERT_EQ(del.status, 0) << del.err;
       },
       LocationKind::BrokenPointer},
      {"naming a directory outside the project that is no project",
       "away",
       [](auto&, const fs::path& dir, const fs::path& outside) {
         write_text(dir / ".zorv-workspace", pointer_text(outside / ".zorv", "feat"));
       },
       LocationKind::BrokenPointer},
      {"naming its project by a path that would drive the terminal",
       "escape",
       [](auto&, const fs::path& dir, const fs::path& outside) {
         write_text(dir / ".zorv-workspace", pointer_text(outside / "\x1b[2J" / ".zorv", "feat"));
       },
       LocationKind::BrokenPointer},
      {"naming a workspace outside the state directory",
       "climb",
       [](const fs::path& project, const fs::path& dir, auto&) {
         // Here the parent is right and only the workspace name is bad, as it climbs out through
         // "..".
         write_text(dir / ".zorv-workspace", pointer_text(project / ".zorv", "../../../x"));
       },
       LocationKind::BrokenPointer},
      {"garbage", "garbage", [](auto&, const fs::path& dir, auto&) { write_text(dir / ".zorv-workspace", "not toml ["); },
       LocationKind::BrokenPointer},
      {"not a readable file",
       "unreadable",
       [](auto&, const fs::path& dir, auto&) { fs::create_directories(dir / ".zorv-workspace"); },
       LocationKind::BrokenPointer},
  };
  for (const PointerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = work_ / c.dir;
    fs::create_directories(dir);
    c.plant(work_.path(), dir, outside_.path());
    // Names the probe file after the last path component: "nest/feat/sub" gives
    // "nest/feat/sub/sub.txt". For "plain" rfind returns npos, and npos + 1 wraps to 0, so the
    // whole name is used: "plain/plain.txt".
    const std::string rel = c.dir + "/" + c.dir.substr(c.dir.rfind('/') + 1) + ".txt";
    write_text(work_ / rel, "file\n");

    const Location where = locate(dir);
    // Fatal, since the flags below come from the expected kind and would mislead if locate()
    // disagreed.
    ASSERT_EQ(where.kind, c.kind);
    const bool followed = c.kind == LocationKind::Workspace;
    const bool broken = c.kind == LocationKind::BrokenPointer;
    const bool has_pointer = c.kind != LocationKind::Project;
    // locate()'s own error, in the form the commands print it, is the reference text for every
    // consumer below. It is read only when broken, as a usable location holds no error.
    const std::string broken_error = broken ? "error: " + where.usable().error().message() + "\n" : "";
    if (broken) {
      EXPECT_TRUE(contains(broken_error, (dir / ".zorv-workspace").string() + " cannot be followed: "))
          << broken_error;
      EXPECT_TRUE(contains(broken_error, "Remove .zorv-workspace")) << broken_error;
      EXPECT_FALSE(contains(broken_error, "\x1b")) << broken_error;
    }

    // Opening, the pending list's place and the context token's.
    auto repo = Repository::open_from_dir(dir);
    auto place = pending_place(where);
    auto token = context_token_path(where);
    if (broken) {
      ASSERT_FALSE(repo);
      EXPECT_EQ("error: " + repo.error().message() + "\n", broken_error);
      ASSERT_FALSE(place);
      EXPECT_EQ("error: " + place.error().message() + "\n", broken_error);
      EXPECT_FALSE(token);
    } else {
      ASSERT_TRUE(place);
      // An unfollowed pointer counts as no pointer: the place is the directory's own .zorv, which
      // need not exist yet.
      EXPECT_EQ(place->zorv_dir, followed ? state : dir / ".zorv");
      EXPECT_EQ(place->workspace, followed ? "feat" : "main");
      // The enclosing project at work_ is not picked up from a plain subdirectory, so only the
      // followed pointer opens.
      EXPECT_EQ(repo.has_value(), followed);
      if (followed) {
        EXPECT_EQ(repo->root(), work_.path());
        EXPECT_EQ(repo->workspace(), "feat");
        EXPECT_EQ(repo->work_tree(), dir);
      } else {
        EXPECT_EQ(repo.error().kind(), ErrorKind::NotARepo);
      }
      ASSERT_TRUE(token);
      EXPECT_EQ(*token, followed ? state / "workspaces/feat/.context_token" : dir / ".zorv/.context_token");
    }
    EXPECT_EQ(Repository::state_dir_for(where).has_value(), followed);

    // The project's own walk: a followed pointer's tree is another
    // workspace's; any other is walked, saying why.
    auto project = Repository::open(work_.path());
    ASSERT_TRUE(project);
    auto walked = project->state();
    ASSERT_TRUE(walked) << walked.error().message();
    // Not the same as `followed`: nest/feat/sub has no pointer of its own, yet it lies in feat's
    // tree and the project's walk must leave it out.
    const bool inside_feat = c.dir.starts_with("nest/feat");
    bool seen = false;
    for (const zorv::FileState& f : walked->changes) seen = seen || f.path == rel;
    EXPECT_EQ(seen, !inside_feat);
    bool warned = false;
    for (const std::string& w : walked->warnings) {
      // Warnings about pointers from earlier cases are still in the list, so only this directory's
      // counts.
      if (!w.starts_with("skipped '" + c.dir + "/.zorv-workspace'")) continue;
      warned = true;
      EXPECT_EQ(w, "skipped '" + c.dir + "/.zorv-workspace': the workspace pointer is not followed, as " +
                       where.reason);
    }
    EXPECT_EQ(warned, has_pointer && !followed);

    // The commands, each with the entry's warning before it.
    const std::string entry_warning =
        c.kind == LocationKind::UnfollowedPointer
            ? "warning: " + (dir / ".zorv-workspace").string() + " is not followed, as " + where.reason +
                  "; this directory is not that workspace\n"
            : "";
    // These three must run before init, which creates a .zorv in the plain and unfollowed
    // directories and would change their answers.
    const RunResult status = run_in(dir, {"status"});
    const RunResult resolve = run_in(dir, {"resolve"});
    const RunResult task = run_in(dir, {"task", "another piece"});
    for (const RunResult* r : {&status, &resolve, &task}) {
      // An empty entry_warning matches anything, so this constrains only the unfollowed case.
      EXPECT_TRUE(r->err.starts_with(entry_warning)) << r->err;
      if (broken) {
        EXPECT_EQ(r->status, 1);
        EXPECT_EQ(r->err, broken_error);
      }
    }
    if (!broken) {
      EXPECT_EQ(status.status, followed ? 0 : 1) << status.err;
      if (!followed) {
        // Compared from the end because the entry's warning may come first.
        EXPECT_TRUE(status.err.ends_with(kNotARepo + "  hint: run `zorv init` to create one\n")) << status.err;
      }
      // resolve needs no repository: with no pending list at the place it reports none and
      // succeeds.
      EXPECT_EQ(resolve.status, 0) << resolve.err;
      EXPECT_TRUE(contains(resolve.out, "No pending escalations")) << resolve.out;
      EXPECT_EQ(task.status, 1);
      // Both outcomes are refusals, but for opposite reasons: already in a workspace, or in no
      // project.
      EXPECT_TRUE(contains(task.err, followed ? "refusing to create nested workspace" : kNotARepo)) << task.err;
    }

    const RunResult init = run_in(dir, {"init", "--yes", "--bare"});
    if (broken) {
      EXPECT_EQ(init.status, 1);
      EXPECT_EQ(init.err, broken_error);
    } else if (followed) {
      EXPECT_EQ(init.status, 1);
      EXPECT_TRUE(contains(init.err, "no init needed")) << init.err;
    } else {
      // An unfollowed pointer does not stop init from making a new project here, inside the outer
      // one.
      EXPECT_EQ(init.status, 0) << init.err;
      EXPECT_TRUE(init.err.starts_with(entry_warning)) << init.err;
    }
    // Also shows that no earlier command left a .zorv behind where init refused.
    EXPECT_EQ(fs::exists(dir / ".zorv"), !broken && !followed);
    // A pointer never leads a command to write outside its project.
    EXPECT_TRUE(fs::is_empty(outside_.path()));
  }
}

}  // namespace
}  // namespace zorv::testing
