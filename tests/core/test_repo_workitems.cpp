/*
 * Checks proposals, workspaces and tasks against a real repository in a temporary directory,
 * together with the .gitignore block that tasks maintain. The fixture initialises the project and
 * can seal files into it, so that a workspace has a head and content to copy. Tests act through
 * the library calls and then read the files under .zorv, because what a call leaves on disk
 * matters as much as what it returns. Where a call is refused, tests often check too that nothing
 * was left behind or removed.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/proposals.hpp"
#include "core/repo/tasks.hpp"
#include "core/repo/workspaces.hpp"
#include "core/records/workspace.hpp"
#include "core/repo/lifecycle.hpp"
#include "support/matchers.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ErrorIs;
using zorv::testing::IsOk;
using zorv::testing::read_text;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// The project sits one level below the temporary directory, so tests can name a sibling or the
// parent of the project without leaving it. Members are destroyed in reverse order, so repo_ goes
// before dir_.
class WorkItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "project";
    fs::create_directories(root_);
    auto repo = Repository::init(root_);
    ASSERT_THAT(repo, IsOk());
    repo_.emplace(std::move(*repo));
  }
  fs::path zorv() const { return root_ / ".zorv"; }
  // Seals the given files into main so workspaces have something to copy.
  Seal seal_files(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, content] : files) {
      fs::create_directories((root_ / path).parent_path());
      write_text(root_ / path, content);
    }
    auto s = zorv::seal(*repo_, {.agent = AgentIdentity{.id = "a1"},
                                 .summary = "files",
                                 .status = TaskStatus::InProgress,
                                 .allow_empty = false});
    EXPECT_THAT(s, IsOk());
    return s->seal;
  }
  // Turns a result into text so that one EXPECT_EQ covers both outcomes: an unexpected success
  // shows up as "ok" next to the message that was wanted.
  std::string err(const auto& r) const { return r ? std::string("ok") : r.error().message(); }

  TempDir dir_;
  fs::path root_;
  std::optional<Repository> repo_;
};

// ---- proposals --------------------------------------------------------------

TEST_F(WorkItemsTest, ProposalsSupersedeOnlyPendingOnesSharingASpec) {
  // The new proposal will name a and b. old_bc shares b, old_d shares nothing, and accepted shares
  // a but is no longer pending, so only old_bc may be superseded.
  auto old_bc = create_proposal(*repo_, {"b", "c"}, "m1", "agent", "squash");
  auto old_d = create_proposal(*repo_, {"d"}, "m2", "agent", "squash");
  auto accepted = create_proposal(*repo_, {"a"}, "m3", "agent", "squash");
  ASSERT_TRUE(old_bc && old_d && accepted);
  ASSERT_TRUE(accept_proposal(*repo_, accepted->id));

  auto fresh = create_proposal(*repo_, {"a", "b"}, "new", "agent", "squash");
  ASSERT_THAT(fresh, IsOk());
  auto bc = load_proposal(*repo_, old_bc->id);
  EXPECT_EQ(bc->status, ProposalStatus::Superseded);
  EXPECT_EQ(bc->superseded_by, fresh->id);
  EXPECT_TRUE(bc->resolved_at);
  EXPECT_EQ(load_proposal(*repo_, old_d->id)->status, ProposalStatus::Pending);
  EXPECT_EQ(load_proposal(*repo_, accepted->id)->status, ProposalStatus::Accepted);
  EXPECT_FALSE(load_proposal(*repo_, accepted->id)->superseded_by);
}

TEST_F(WorkItemsTest, ProposalsInOneSecondGetDistinctIds) {
  std::vector<Proposal> made;
  for (int i = 0; i < 4; ++i) {
    // A spec of its own for each proposal keeps them from superseding one another.
    auto p = create_proposal(*repo_, {"s" + std::to_string(i)}, "m", "agent", "squash");
    ASSERT_THAT(p, IsOk());
    made.push_back(*p);
  }
  std::set<std::string> ids;
  for (const Proposal& p : made) {
    ids.insert(p.id);
    EXPECT_TRUE(p.id.starts_with("prop-")) << p.id;
    EXPECT_EQ(load_proposal(*repo_, p.id)->spec_ids, p.spec_ids) << "overwritten: " << p.id;
  }
  EXPECT_EQ(ids.size(), made.size());
  // Ids within one second carry "-2", "-3" ... after the plain one.
  const std::string base = "prop-" + format_utc(made[0].created_at, "%Y%m%d-%H%M%S");
  EXPECT_EQ(made[0].id, base);
  // The clock may pass a second between the first two calls, and then no suffix is due. substr(5)
  // drops the five characters of "prop-" and leaves the timestamp.
  if (format_utc(made[1].created_at, "%Y%m%d-%H%M%S") == base.substr(5)) {
    EXPECT_EQ(made[1].id, base + "-2");
  }

  auto list = list_proposals(*repo_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ(list->front().id, made.back().id);  // newest first
  EXPECT_EQ(list->back().id, made.front().id);
}

TEST_F(WorkItemsTest, ProposalLifecycleAndErrors) {
  auto p = create_proposal(*repo_, {"x"}, "m", "agent", "squash");
  ASSERT_TRUE(p);
  auto acc = accept_proposal(*repo_, p->id);
  ASSERT_TRUE(acc);
  // An accepted proposal starts with an empty commit_hash that is written to the file, unlike a
  // rejected one, where the field stays unset. update_proposal_hash fills it in later.
  EXPECT_EQ(acc->commit_hash, "");
  EXPECT_NE(read_text(zorv() / "proposals" / (p->id + ".json")).find("\"commit_hash\": \"\""),
            std::string::npos);
  ASSERT_TRUE(update_proposal_hash(*repo_, p->id, "cafe"));
  EXPECT_EQ(load_proposal(*repo_, p->id)->commit_hash, "cafe");
  EXPECT_EQ(err(reject_proposal(*repo_, p->id)),
            "proposal '" + p->id + "' is not pending (status: Accepted)");

  auto q = create_proposal(*repo_, {"y"}, "m", "agent", "squash");
  ASSERT_TRUE(reject_proposal(*repo_, q->id));
  EXPECT_EQ(err(reject_proposal(*repo_, q->id)),
            "proposal '" + q->id + "' is not pending (status: Rejected)");
  EXPECT_FALSE(load_proposal(*repo_, q->id)->commit_hash);

  EXPECT_EQ(err(load_proposal(*repo_, "prop-none")), "proposal 'prop-none' not found");
  // Neither file may count in the listing: it skips JSON that doesn't parse and names without the
  // .json ending, leaving p and q. Loading the broken one by id does report the error.
  write_text(zorv() / "proposals" / "broken.json", "{ nope");
  write_text(zorv() / "proposals" / "notes.txt", "x");
  EXPECT_TRUE(err(load_proposal(*repo_, "broken")).starts_with("failed to parse proposal: "));
  EXPECT_EQ(list_proposals(*repo_)->size(), 2u);

  // Ids never reach outside proposals/.
  write_text(dir_.path() / "outside.json", read_text(zorv() / "proposals" / (p->id + ".json")));
  for (const char* bad : {"../../outside", "a/b", "..", "", "a\\b"}) {
    auto r = load_proposal(*repo_, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(ErrorKind::InvalidInput)) << bad;
    EXPECT_FALSE(update_proposal_hash(*repo_, bad, "h")) << bad;
  }
  // The id in the record itself is checked on saving too. From proposals/ this one would land in
  // .zorv/escape.json, which is why that path is looked at.
  Proposal stray = *p;
  stray.id = "../escape";
  EXPECT_FALSE(save_proposal(zorv(), stray));
  EXPECT_FALSE(fs::exists(zorv() / "escape.json"));
}

// ---- workspaces -------------------------------------------------------------

TEST_F(WorkItemsTest, CreateCopiesStateAndWritesFiles) {
  Seal head = seal_files({{"a.txt", "alpha\n"}, {"src/b.rs", "fn b() {}\n"}});
  // Written by hand so there is a spec head to copy. It doesn't count as an assigned spec, so
  // spec_count stays 0.
  write_text(repo_->workspace_dir() / "heads" / "spec1", head.id);

  auto info = create_workspace(*repo_, "feature-x", std::nullopt, std::nullopt);
  ASSERT_THAT(info, IsOk());
  // With no directory given, the workspace goes under .zorv/ws, while its state is kept apart in
  // .zorv/workspaces.
  const fs::path dir = zorv() / "ws" / "feature-x";
  EXPECT_EQ(info->path, fs::canonical(dir).string());
  EXPECT_EQ(info->head_seal, head.id);
  EXPECT_EQ(info->spec_count, 0u);
  EXPECT_FALSE(info->is_main);
  EXPECT_EQ(read_text(dir / "a.txt"), "alpha\n");
  EXPECT_EQ(read_text(dir / "src/b.rs"), "fn b() {}\n");

  // The pointer file ties the directory to its repository: it names the workspace and the .zorv
  // directory that holds its state.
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

TEST_F(WorkItemsTest, CreateWithoutHeadAndWithRelativeDirectory) {
  // A relative directory is taken from the project root, so ../sibling lands next to project in
  // the temporary directory. Nothing has been sealed, so there is no head to copy.
  auto info = create_workspace(*repo_, "sib", fs::path("../sibling"), std::nullopt);
  ASSERT_THAT(info, IsOk());
  EXPECT_EQ(info->path, fs::canonical(dir_.path() / "sibling").string());
  EXPECT_FALSE(info->head_seal);
  const fs::path state = zorv() / "workspaces" / "sib";
  EXPECT_EQ(read_text(state / "HEAD"), "");
  // Without a head the key is left out altogether, not written as an empty string.
  EXPECT_EQ(read_text(state / "config.toml").find("ancestor_seal"), std::string::npos);
}

TEST_F(WorkItemsTest, CreateRefusesDirectoriesInUse) {
  // The sealed a.txt has the same name as the user's file in mine/, so copying a workspace there
  // would overwrite it.
  seal_files({{"a.txt", "project file\n"}});
  ASSERT_TRUE(create_workspace(*repo_, "first", fs::path("ws-first"), std::nullopt));
  fs::create_directories(root_ / "mine");
  write_text(root_ / "mine" / "a.txt", "user data\n");

  struct Case {
    std::string name;
    fs::path dir;
    std::string message;
  };
  // The project root and ws-first aren't empty either, so the expected messages also fix the order
  // of checks: .zorv/ and an existing workspace are looked for before emptiness.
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
    // A refusal must leave no state directory, so the name stays free.
    EXPECT_FALSE(fs::exists(zorv() / "workspaces" / c.name)) << c.name;
  }
  EXPECT_EQ(read_text(root_ / "mine" / "a.txt"), "user data\n");
  EXPECT_FALSE(fs::exists(root_ / "mine" / ".zorv-workspace"));

  // An existing empty directory is fine.
  fs::create_directories(root_ / "empty");
  EXPECT_TRUE(create_workspace(*repo_, "w-empty", root_ / "empty", std::nullopt));
}

TEST_F(WorkItemsTest, DeleteRemovesOnlyItsOwnDirectory) {
  seal_files({{"a.txt", "x\n"}});
  ASSERT_TRUE(add_spec(*repo_, Spec::with_slug("s1", "s1", "S1", "")));
  ASSERT_TRUE(create_workspace(*repo_, "gone", std::nullopt, std::nullopt));
  ASSERT_TRUE(assign_spec_to_workspace(*repo_, "s1", "gone"));
  ASSERT_TRUE(delete_workspace(*repo_, "gone", false));
  EXPECT_FALSE(fs::exists(zorv() / "workspaces" / "gone"));
  EXPECT_FALSE(fs::exists(zorv() / "ws" / "gone"));
  // Deletion clears the assignment in the spec as well, or s1 would name a workspace that no
  // longer exists.
  EXPECT_FALSE(repo_->load_spec("s1")->workspace);

  // A config whose path was changed to name other directories: each is
  // refused and nothing changes.
  fs::create_directories(root_ / "userdata");
  write_text(root_ / "userdata" / "precious.txt", "keep me\n");
  ASSERT_TRUE(create_workspace(*repo_, "other", std::nullopt, std::nullopt));
  ASSERT_TRUE(create_workspace(*repo_, "victim", std::nullopt, std::nullopt));
  // With this pointer the project root looks like the directory of victim, so a matching pointer
  // alone must not be enough to allow deletion.
  WorkspacePointer forged{fs::canonical(zorv()), "victim"};
  ASSERT_TRUE(write_workspace_pointer(root_ / ".zorv-workspace", forged));
  const fs::path state = zorv() / "workspaces" / "victim";
  const std::string original = read_text(state / "config.toml");
  // In order: a plain user directory, the project root, its parent, another workspace's directory
  // and .zorv itself. Deleting any of them would destroy files that victim doesn't own.
  for (const fs::path& target : {root_ / "userdata", root_, dir_.path(), zorv() / "ws" / "other",
                                 fs::path(zorv())}) {
    WorkspaceConfig config = WorkspaceConfig::parse(original).value();
    config.path = target;
    write_text(state / "config.toml", config.to_toml().value());
    auto r = delete_workspace(*repo_, "victim", false);
    EXPECT_FALSE(r) << target;
    EXPECT_TRUE(fs::exists(state / "HEAD")) << target;
  }
  EXPECT_EQ(read_text(root_ / "userdata" / "precious.txt"), "keep me\n");
  EXPECT_TRUE(fs::exists(root_ / ".zorv" / "seals"));
  EXPECT_TRUE(fs::exists(zorv() / "ws" / "other" / "a.txt"));
  fs::remove(root_ / ".zorv-workspace");

  // keep_files removes the state only, whatever the path names.
  ASSERT_TRUE(delete_workspace(*repo_, "victim", true));
  // The config still names .zorv, the last target of the loop. With keep_files set the path isn't
  // acted on, so the call succeeds and the workspace's real files remain.
  EXPECT_FALSE(fs::exists(state));
  EXPECT_EQ(read_text(root_ / "userdata" / "precious.txt"), "keep me\n");
  EXPECT_TRUE(fs::exists(zorv() / "ws" / "victim" / "a.txt"));

  EXPECT_EQ(err(delete_workspace(*repo_, "main", false)),
            "invalid input: cannot delete the main workspace");
  EXPECT_EQ(err(delete_workspace(*repo_, "ghost", false)), "workspace 'ghost' does not exist");
  // This name would resolve to main's state directory without being equal to "main", so it has to
  // be refused by its form.
  EXPECT_TRUE(
      delete_workspace(*repo_, "../workspaces/main", false).error().is(ErrorKind::InvalidInput));
  EXPECT_TRUE(fs::exists(zorv() / "workspaces" / "main" / "HEAD"));
}

TEST_F(WorkItemsTest, ListPutsMainFirstAndCountsSpecs) {
  ASSERT_TRUE(create_workspace(*repo_, "zeta", std::nullopt, std::nullopt));
  ASSERT_TRUE(create_workspace(*repo_, "alpha", std::nullopt, std::nullopt));
  // zeta loses its config, so the path listed for it has to be the default place under .zorv/ws.
  // The stray file is no directory and must not become a row.
  fs::remove(zorv() / "workspaces" / "zeta" / "config.toml");
  write_text(zorv() / "workspaces" / "stray-file", "x");
  ASSERT_TRUE(add_spec(*repo_, Spec::with_slug("s1", "s1", "S1", "")));
  ASSERT_TRUE(add_spec(*repo_, Spec::with_slug("s2", "s2", "S2", "")));
  ASSERT_TRUE(add_spec(*repo_, Spec::with_slug("s3", "s3", "S3", "")));
  ASSERT_TRUE(assign_spec_to_workspace(*repo_, "s2", "main"));
  ASSERT_TRUE(assign_spec_to_workspace(*repo_, "s3", "alpha"));

  auto rows = list_workspaces(*repo_);
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].name, "main");
  EXPECT_TRUE((*rows)[0].is_main);
  // An unassigned spec counts towards main: s1 has no workspace and s2 is assigned to main, which
  // makes 2.
  EXPECT_EQ((*rows)[0].spec_count, 2u);
  EXPECT_EQ((*rows)[0].path, root_.string());
  EXPECT_EQ((*rows)[1].name, "alpha");
  EXPECT_EQ((*rows)[1].spec_count, 1u);
  EXPECT_EQ((*rows)[2].name, "zeta");
  EXPECT_EQ((*rows)[2].path, (zorv() / "ws" / "zeta").string());
}

// ---- tasks and the .gitignore block ----------------------------------------

TEST_F(WorkItemsTest, TaskMakesSpecWorkspaceAssignmentAndPrompt) {
  auto task = create_task(*repo_, "add login page", std::nullopt);
  ASSERT_THAT(task, IsOk());
  EXPECT_EQ(task->spec_id.size(), 12u);
  EXPECT_EQ(task->workspace_name, "add-login-page");
  // Tasks put their workspaces in workspaces/ at the project root, not in .zorv/ws as a plain
  // create_workspace does, which is why .gitignore needs an entry.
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

  // The id replaces the name derived from the title, while the title still supplies the prompt.
  auto dotted = create_task(*repo_, "ßig fix.", std::string("t2"));
  ASSERT_THAT(dotted, IsOk());
  EXPECT_EQ(dotted->suggested_prompt, "SSig fix.");
  EXPECT_EQ(dotted->workspace_name, "t2");
  EXPECT_EQ(read_text(root_ / ".gitignore"), "# zorv workspace directories\nworkspaces/\n");
}

TEST_F(WorkItemsTest, TaskWhoseWorkspaceFailsLeavesNoSpec) {
  // create_task makes the spec and the workspace in one call, so a name refused for the workspace
  // must leave no spec; the list is checked after all three cases.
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
  // Here the failure comes from adding the spec, so there is nothing of this task to undo, and the
  // spec already stored under that id has to survive.
  EXPECT_TRUE(
      create_task(*repo_, "x", std::string("taken")).error().is(ErrorKind::SpecAlreadyExists));
  EXPECT_TRUE(repo_->load_spec("taken"));
}

TEST_F(WorkItemsTest, TaskUsesConfiguredWorkspacesRoot) {
  // The root setting must be picked up when the task is created, since repo_ was opened before
  // this file was written. The same value names the .gitignore entry.
  write_text(zorv() / "config.toml", "[workspace]\nroot = \"agents-ws\"\n");
  write_text(root_ / ".gitignore", "target/");
  auto task = create_task(*repo_, "fix it", std::nullopt);
  ASSERT_THAT(task, IsOk());
  EXPECT_EQ(task->workspace_path, fs::canonical(root_ / "agents-ws" / "fix-it").string());
  EXPECT_EQ(read_text(root_ / ".gitignore"),
            "target/\n\n# zorv workspace directories\nagents-ws/\n");
}

TEST(GitignoreBlock, Table) {
  struct Case {
    std::optional<std::string> before;
    std::string dir;
    std::string after;
  };
  const std::string block = "# zorv workspace directories\nworkspaces/\n";
  // An absent file gets the bare block, but an empty one counts as lacking its final newline and
  // so starts with two. Trailing slashes in dir are reduced to one, so ws// gives ws/. A line
  // matches after trimming, spaces and a carriage return included, but must then be exactly
  // workspaces/: without the slash, or with one in front, the block is added.
  const std::vector<Case> cases = {
      {std::nullopt, "workspaces", block},
      {std::nullopt, "ws//", "# zorv workspace directories\nws/\n"},
      {std::string("target/\n"), "workspaces/", "target/\n\n" + block},
      {std::string("target/"), "workspaces", "target/\n\n" + block},
      {std::string(""), "workspaces", "\n\n" + block},
      {std::string("  workspaces/  \n"), "workspaces", "  workspaces/  \n"},
      {std::string("a\nworkspaces/\r\nb\n"), "workspaces", "a\nworkspaces/\r\nb\n"},
      {std::string("workspaces\n"), "workspaces", "workspaces\n\n" + block},
      {std::string("/workspaces/\n"), "workspaces", "/workspaces/\n\n" + block},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.before) write_text(dir / ".gitignore", *c.before);
    auto r = ensure_workspaces_gitignored(dir.path(), c.dir);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(read_text(dir / ".gitignore"), c.after) << (c.before ? *c.before : "<none>");
    // The block just written must count as an entry, so a second run changes nothing, whatever
    // form dir was given in.
    ASSERT_TRUE(ensure_workspaces_gitignored(dir.path(), c.dir));
    EXPECT_EQ(read_text(dir / ".gitignore"), c.after) << "second run";
  }
  TempDir dir;
  // A directory in place of the file can't be read or written as text, and that must surface as an
  // Io error.
  fs::create_directories(dir / ".gitignore");
  EXPECT_TRUE(ensure_workspaces_gitignored(dir.path(), "w").error().is(ErrorKind::Io));
}

}  // namespace
}  // namespace zorv
