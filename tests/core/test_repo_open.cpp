/*
 * Checks how a project is created, opened and read back: the layout that init leaves under .zorv,
 * migration and refusal by schema version, settings taken at open, and the heads and seals kept in
 * the state directory. Opening starts either from a project root or from a directory whose pointer
 * file names a workspace of a project elsewhere; the pointer is followed when that workspace's
 * record names the same directory. Names and ids that become file names are tried with separators,
 * dot components and NUL bytes, since they are joined to paths in the state directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/maintenance/gc.hpp"
#include "core/store/index.hpp"
#include "core/maintenance/migrate.hpp"
#include "core/repo.hpp"
#include "core/records/seal.hpp"
#include "core/records/workspace.hpp"
#include "support/matchers.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ErrorIs;
using zorv::testing::init_repository;
using zorv::testing::IsOk;
using zorv::testing::read_text;
using zorv::testing::RepoTest;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// Well-formed seal ids, 64 lowercase hex digits. Parentheses are needed: with braces, 64 and 'a'
// would be taken as a list of two characters.
const std::string kSealA(64, 'a');
const std::string kSealB(64, 'b');


TEST(RepoInit, CreatesTheLayoutAndOpensMain) {
  TempDir dir;
  auto repo = Repository::init(dir.path());
  ASSERT_THAT(repo, IsOk());
  const fs::path z = dir / ".zorv";
  for (const char* sub : {"objects", "seals", "specs", "keys", "agents", "workspaces/main/heads"}) {
    EXPECT_TRUE(fs::is_directory(z / sub)) << sub;
  }
  for (const char* file : {"keys/.master", "keys/convergence.pub", "keys/convergence.enc"}) {
    EXPECT_TRUE(fs::is_regular_file(z / file)) << file;
  }
  // An empty HEAD, and not a missing one, is the state before the first seal; read_head() gives no
  // value for it.
  EXPECT_EQ(read_text(z / "workspaces/main/HEAD"), "");
  auto index = Index::load(z / "workspaces/main/index.json");
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->entries.empty());
  auto version = RepoVersion::load(z);
  ASSERT_TRUE(version && *version);
  EXPECT_EQ((*version)->schema_version, 3u);

  EXPECT_EQ(repo->root(), dir.path());
  EXPECT_EQ(repo->state_dir(), z);
  EXPECT_EQ(repo->workspace(), "main");
  EXPECT_EQ(repo->workspace_dir(), z / "workspaces/main");
  EXPECT_FALSE(repo->enforce_scope());
  auto head = repo->read_head();
  ASSERT_TRUE(head);
  EXPECT_FALSE(*head);
}

TEST(RepoInit, SecondInitFailsAndChangesNothing) {
  TempDir dir;
  init_repository(dir.path());
  const std::string version = read_text(dir / ".zorv/version.toml");
  // Keys made anew would differ, so an unchanged public key shows that the second init stopped
  // before replacing them.
  const std::string pub = read_text(dir / ".zorv/keys/convergence.pub");
  auto again = Repository::init(dir.path());
  ASSERT_THAT(again, ErrorIs(ErrorKind::AlreadyExists));
  EXPECT_EQ(read_text(dir / ".zorv/version.toml"), version);
  EXPECT_EQ(read_text(dir / ".zorv/keys/convergence.pub"), pub);
}

TEST(RepoOpen, MissingStateDirIsNotARepo) {
  TempDir dir;
  auto repo = Repository::open(dir.path());
  ASSERT_THAT(repo, ErrorIs(ErrorKind::NotARepo));
}

TEST(RepoOpen, WithoutVersionRecordMigratesToCurrentSchema) {
  TempDir dir;
  // A bare state directory with no version.toml is enough for open() to treat it as a project and
  // write the record.
  fs::create_directories(dir / ".zorv");
  auto repo = Repository::open(dir.path());
  ASSERT_THAT(repo, IsOk());
  auto version = RepoVersion::load(dir / ".zorv");
  ASSERT_TRUE(version && *version);
  EXPECT_EQ((*version)->schema_version, 3u);
  EXPECT_EQ((*version)->last_opened_by, "0.1.0");
}

TEST(RepoOpen, NewerSchemaIsRefusedAndLeftUntouched) {
  TempDir dir;
  init_repository(dir.path());
  RepoVersion v = RepoVersion::create();
  // One above the 3 this code supports. The text is read after the save, so the last comparison
  // covers what open() does: a refused open must not rewrite the record.
  v.schema_version = 4;
  ASSERT_TRUE(v.save(dir / ".zorv"));
  const std::string before = read_text(dir / ".zorv/version.toml");
  auto repo = Repository::open(dir.path());
  ASSERT_THAT(repo, ErrorIs(ErrorKind::Other));
  EXPECT_EQ(repo.error().message(),
            "this repo uses schema version 4, but this binary only supports up to 3 \u2014 please "
            "update zorv");
  EXPECT_EQ(read_text(dir / ".zorv/version.toml"), before);
}

TEST(RepoOpen, EnforceScopeOnlyWhenSetTrue) {
  // A null text means that no settings file is written. The string "yes" does not count as true,
  // and broken JSON turns the setting off without failing the open.
  const std::vector<std::pair<const char*, bool>> cases = {
      {nullptr, false}, {R"({"enforce_scope": true})", true}, {R"({"enforce_scope": false})", false},
      {"{}", false},    {"not json", false},                   {R"({"enforce_scope": "yes"})", false}};
  for (const auto& [text, expected] : cases) {
    TempDir dir;
    init_repository(dir.path());
    if (text) write_text(dir / ".zorv/settings.json", text);
    auto repo = Repository::open(dir.path());
    ASSERT_THAT(repo, IsOk());
    EXPECT_EQ(repo->enforce_scope(), expected) << (text ? text : "(absent)");
  }
}

TEST(RepoOpen, ObjectStoreSettingsComeFromGcConfig) {
  TempDir dir;
  init_repository(dir.path());
  GcConfig config = GcConfig::development();
  config.storage.compression = "none";
  // "none" overrides the level: 19 is configured, but the store opens with 0.
  config.storage.compression_level = 19;
  config.storage.max_object_size_bytes = 1234;
  ASSERT_TRUE(config.save(dir / ".zorv"));
  auto repo = Repository::open(dir.path());
  ASSERT_THAT(repo, IsOk());
  EXPECT_EQ(repo->objects().objects_dir, dir / ".zorv/objects");
  EXPECT_EQ(repo->objects().compression_level, 0);
  EXPECT_EQ(repo->objects().max_object_size, 1234u);
  auto id = repo->objects().store("hello hello hello hello");
  ASSERT_TRUE(id);
  const std::string stored = read_text(repo->objects().object_path(*id));
  ASSERT_FALSE(stored.empty());
  // With level 0 an object file is one zero byte followed by the content as it came, here 1 + 23
  // bytes.
  EXPECT_EQ(stored[0], '\0');
  EXPECT_EQ(stored.substr(1), "hello hello hello hello");

  // An invalid configuration gives the storage defaults.
  write_text(dir / ".zorv/gc/config.json", "{ broken");
  repo = Repository::open(dir.path());
  ASSERT_THAT(repo, IsOk());
  // The default size limit, 104857600 bytes, is 100 * 1024 * 1024. The open itself succeeds in
  // spite of the broken file.
  EXPECT_EQ(repo->objects().compression_level, 3);
  EXPECT_EQ(repo->objects().max_object_size, 104857600u);
}

// A project and a separate directory ws_ that its record for "feature" names. ws_ has no pointer
// file until a test calls point(), so a test can pick the parent and name it holds.
class RepoOpenFromDir : public ::testing::Test {
 protected:
  RepoOpenFromDir() {
    init_repository(project_.path());
    // Workspace "feature" is registered at ws_.
    write_text(project_ / ".zorv/workspaces/feature/config.toml",
               "name = \"feature\"\npath = \"" + ws_.path().string() + "\"\ncreated_from = \"main\"\n");
  }
  void point(const fs::path& parent, std::string name) {
    ASSERT_TRUE(write_workspace_pointer(ws_ / std::string(kWorkspacePointerFile),
                                        WorkspacePointer{parent, std::move(name)}));
  }
  TempDir project_;
  TempDir ws_;
};

TEST_F(RepoOpenFromDir, PointerOpensTheParentProjectsWorkspace) {
  point(project_ / ".zorv", "feature");
  auto repo = Repository::open_from_dir(ws_.path());
  ASSERT_THAT(repo, IsOk());
  EXPECT_EQ(repo->root(), project_.path());
  EXPECT_EQ(repo->workspace(), "feature");
  EXPECT_EQ(repo->workspace_dir(), project_ / ".zorv/workspaces/feature");
}

TEST_F(RepoOpenFromDir, PointerAnywhereButItsWorkspacesDirectoryIsNotFollowed) {
  // The same pointer copied into another directory, and pointers to main
  // or to a workspace without a record (kept in .zorv/ws/<name>): each
  // directory opens as itself, and none is a project.
  TempDir copy;
  // A workspace directory without config.toml has no recorded path, so a pointer to it can match
  // no directory. For "feature" the record names ws_ and not this copy.
  fs::create_directories(project_ / ".zorv/workspaces/bare");
  for (const std::string name : {"feature", "main", "bare"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write_workspace_pointer(copy / std::string(kWorkspacePointerFile),
                                        WorkspacePointer{project_ / ".zorv", name}));
    EXPECT_THAT(Repository::open_from_dir(copy.path()), ErrorIs(ErrorKind::NotARepo));
    EXPECT_EQ(Repository::state_dir_for(locate(copy.path())), std::nullopt);
  }
  point(project_ / ".zorv", "feature");
  EXPECT_EQ(Repository::state_dir_for(locate(ws_.path())), project_ / ".zorv");
}

TEST_F(RepoOpenFromDir, PointerToMissingWorkspaceIsInvalidInput) {
  // "ghost" has no directory under workspaces, unlike "bare" above, and here the open fails with
  // advice to the user instead of passing the pointer over.
  point(project_ / ".zorv", "ghost");
  auto repo = Repository::open_from_dir(ws_.path());
  ASSERT_THAT(repo, ErrorIs(ErrorKind::InvalidInput));
  EXPECT_EQ(repo.error().message(),
            "invalid input: " + (ws_ / ".zorv-workspace").string() +
                " cannot be followed: it names workspace 'ghost' of " + (project_ / ".zorv").string() +
                ", which does not exist. Remove .zorv-workspace (git rm it if git tracks it); this "
                "directory is then plain files");
}

TEST_F(RepoOpenFromDir, PointerWithoutParentDirectoryIsRefused) {
  // A relative path of one component has an empty parent_path(), so there is no project directory
  // to go to.
  point(".zorv", "feature");
  auto repo = Repository::open_from_dir(ws_.path());
  ASSERT_FALSE(repo);
  EXPECT_THAT(repo, ErrorIs(ErrorKind::InvalidInput));
  EXPECT_NE(repo.error().message().find(
                "cannot be followed: .zorv-workspace points to '.zorv' which has no parent directory. "),
            std::string::npos)
      << repo.error().message();
}

TEST_F(RepoOpenFromDir, ProjectRootOpensMainAndSubdirectoryIsNotARepo) {
  auto repo = Repository::open_from_dir(project_.path());
  ASSERT_THAT(repo, IsOk());
  EXPECT_EQ(repo->workspace(), "main");
  fs::create_directories(project_ / "src");
  // open_from_dir() does not climb: a subdirectory of a project is refused even though its parent
  // has a .zorv.
  repo = Repository::open_from_dir(project_ / "src");
  ASSERT_THAT(repo, ErrorIs(ErrorKind::NotARepo));
}

TEST_F(RepoOpenFromDir, WorkspaceNamesMustBeOnePlainComponent) {
  // ".." would otherwise resolve to the state directory itself.
  const std::vector<std::string> names = {"..", ".", "", "feature/../..", "a\\b",
                                          std::string("feature\0x", 9)};
  for (const std::string& name : names) {
    auto repo = Repository::open_workspace(project_.path(), name);
    ASSERT_THAT(repo, ErrorIs(ErrorKind::InvalidInput)) << name;
  }
}

class RepoHeads : public RepoTest {
 protected:
  fs::path ws(std::string_view rel) const { return dir_ / ".zorv/workspaces/main" / rel; }
};

TEST_F(RepoHeads, HeadIsTrimmedAndMissingHeadIsIo) {
  write_text(ws("HEAD"), kSealA + "\n");
  auto head = repo_.read_head();
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, kSealA);
  write_text(ws("HEAD"), " \n\t");
  head = repo_.read_head();
  ASSERT_TRUE(head);
  EXPECT_FALSE(*head);
  // A missing HEAD is an error, since init creates it. A missing spec head is ordinary and gives
  // no value.
  fs::remove(ws("HEAD"));
  head = repo_.read_head();
  ASSERT_THAT(head, ErrorIs(ErrorKind::Io));

  auto spec_head = repo_.read_spec_head("missing");
  ASSERT_TRUE(spec_head);
  EXPECT_FALSE(*spec_head);
}

TEST_F(RepoHeads, WriteSpecHeadCreatesHeadsAndWritesTheIdAsGiven) {
  // The directory is removed to show that the write makes it again. The file then holds the 64
  // digits with no newline.
  fs::remove_all(ws("heads"));
  ASSERT_TRUE(repo_.write_spec_head("spec-1", kSealB));
  EXPECT_EQ(read_text(ws("heads/spec-1")), kSealB);
  auto head = repo_.read_spec_head("spec-1");
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, kSealB);
}

TEST_F(RepoHeads, SpecIdsMustBeOnePlainComponent) {
  // "../HEAD" taken from heads/ would land on this file, so it is filled with another id first and
  // compared after the loop.
  write_text(ws("HEAD"), kSealA);
  const std::vector<std::string> ids = {"", ".", "..", "../HEAD", "a/b", "..\\HEAD",
                                        std::string("a\0b", 3)};
  for (const std::string& id : ids) {
    auto w = repo_.write_spec_head(id, kSealB);
    ASSERT_THAT(w, ErrorIs(ErrorKind::InvalidInput)) << id;
    auto r = repo_.read_spec_head(id);
    ASSERT_THAT(r, ErrorIs(ErrorKind::InvalidInput)) << id;
  }
  EXPECT_EQ(read_text(ws("HEAD")), kSealA);
}

TEST_F(RepoHeads, ResolveParentPrefersTheSpecHead) {
  write_text(ws("HEAD"), kSealA);
  // The fallback in three steps: no spec gives HEAD, a spec without a head of its own gives HEAD
  // too, and once spec-1 has a head that one wins.
  auto parent = repo_.resolve_parent(std::nullopt);
  ASSERT_TRUE(parent);
  EXPECT_EQ(*parent, kSealA);
  parent = repo_.resolve_parent(std::string("spec-1"));
  ASSERT_TRUE(parent);
  EXPECT_EQ(*parent, kSealA);
  ASSERT_TRUE(repo_.write_spec_head("spec-1", kSealB));
  parent = repo_.resolve_parent(std::string("spec-1"));
  ASSERT_TRUE(parent);
  EXPECT_EQ(*parent, kSealB);
}

TEST_F(RepoHeads, SaveSealNeverReplacesAndLoadReadsItBack) {
  Seal seal;
  seal.id = kSealA;
  seal.tree = kSealB;
  seal.summary = "first";
  ASSERT_TRUE(Repository::save_seal(repo_.state_dir(), seal));
  const fs::path file = dir_ / ".zorv/seals" / (kSealA + ".json");
  const std::string written = read_text(file);
  EXPECT_EQ(written, seal.to_pretty_json());
  auto loaded = repo_.load_seal(kSealA);
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ(*loaded, seal);

  seal.summary = "second";
  auto again = Repository::save_seal(repo_.state_dir(), seal);
  ASSERT_THAT(again, ErrorIs(ErrorKind::SealAlreadyExists));
  EXPECT_EQ(again.error().text(), kSealA);
  EXPECT_EQ(read_text(file), written);

  // A file that exists but does not parse is a Json error, which keeps a damaged seal apart from
  // an absent one.
  write_text(dir_ / ".zorv/seals" / (kSealB + ".json"), "{");
  loaded = repo_.load_seal(kSealB);
  ASSERT_THAT(loaded, ErrorIs(ErrorKind::Json));
}

TEST_F(RepoHeads, SealIdsMustBe64LowercaseHex) {
  // "../outside" plus .json, taken from seals/, would reach this file, so a load that joined the
  // id unchecked would find something to read.
  write_text(dir_ / ".zorv/outside.json", "{}");
  const std::string upper(64, 'A');
  const std::vector<std::string> ids = {"", "..", "../outside", kSealA.substr(0, 12), upper,
                                        kSealA + "0", std::string(64, 'g'),
                                        kSealA.substr(0, 63) + std::string(1, '\0')};
  for (const std::string& id : ids) {
    auto loaded = repo_.load_seal(id);
    ASSERT_THAT(loaded, ErrorIs(ErrorKind::SealNotFound)) << id;
    EXPECT_EQ(loaded.error().text(), id);
    Seal seal;
    seal.id = id;
    // The same bad id gives different kinds: loading finds no such seal, saving rejects the input.
    auto saved = Repository::save_seal(repo_.state_dir(), seal);
    ASSERT_THAT(saved, ErrorIs(ErrorKind::InvalidInput)) << id;
  }
  auto absent = repo_.load_seal(kSealB);
  ASSERT_THAT(absent, ErrorIs(ErrorKind::SealNotFound));
  EXPECT_EQ(absent.error().text(), kSealB);
}

TEST_F(RepoHeads, ValidatePath) {
  // Two dots matter as a whole component, so "..a/b.." passes. Backslashes count as separators
  // even where the system allows them in names, which is why "a\..\b" is refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"src/a.rs", true},   {"./src/a.rs", true},   {"a//b", true},       {"..a/b..", true},
      {"/etc/passwd", false}, {"\\windows", false}, {"../x", false},      {"a/../b", false},
      {"a\\..\\b", false},  {"..", false},          {std::string("a\0b", 3), false}};
  for (const auto& [path, ok] : cases) {
    auto joined = repo_.validate_path(path);
    ASSERT_EQ(joined.has_value(), ok) << path;
    if (ok) {
      // The path is joined as given and not normalised: "./src/a.rs" keeps its dot component, and
      // path comparison would notice a missing one.
      EXPECT_EQ(*joined, dir_.path() / path) << path;
    } else {
      EXPECT_EQ(joined.error().kind(), ErrorKind::PathTraversal) << path;
      EXPECT_EQ(joined.error().text(), path);
    }
  }
  // Kept out of the table because joining an empty path adds a trailing slash, and that compares
  // unequal to the plain root expected here.
  auto empty = repo_.validate_path("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, dir_.path());
}

TEST_F(RepoHeads, StateFlagsAndContextHead) {
  write_text(dir_ / "a.txt", "a");
  auto state = repo_.state();
  ASSERT_THAT(state, IsOk());
  ASSERT_EQ(state->changes.size(), 1u);
  EXPECT_EQ(state->changes[0].path, "a.txt");
  auto flagged = repo_.flagged_seal_ids();
  ASSERT_TRUE(flagged);
  EXPECT_TRUE(flagged->empty());

  EXPECT_FALSE(repo_.last_context_head());
  repo_.set_context_head(kSealA);
  // The context head is held by the object, so it has to travel with a move. repo_ is not used
  // after this line.
  Repository moved = std::move(repo_);
  EXPECT_EQ(moved.last_context_head(), kSealA);
  moved.clear_context_head();
  EXPECT_FALSE(moved.last_context_head());
}

}  // namespace
}  // namespace zorv
