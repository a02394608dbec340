// End-to-end runs where the file system says no: a store the user may read
// but not write, a full disk, a read-only directory in the way of a
// restore and files or directories the user may not read. Tests run as
// root, so the reader is the user nobody; as another user the test's own
// user is the reader and the fixture takes its own rights away.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/records/seal.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

bool is_root() { return ::geteuid() == 0; }

void shell(const std::string& command) {
  int status = 0;
  run_capture(command + " 2>&1", &status);
  ASSERT_EQ(status, 0) << command;
}

// Commands that only read, each of which must work without write access
// to .zorv/; `seal` is one to show.
std::vector<std::vector<std::string>> reading_commands(const std::string& seal) {
  return {{"log"},    {"status"},  {"verify"},       {"state"},         {"diff"},
          {"doctor"}, {"context"}, {"show", seal},   {"spec", "status"},  {"gc", "storage"}};
}

class Access : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reader must reach the project and have a home of its own.
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(home_.path(), fs::perms(0777));
    fs::create_directories(project_);
    write_text(project_ / "a.txt", "one\n");
    write_text(project_ / "ro/in.txt", "one\n");
    ASSERT_TRUE(make_git_project(project_));
    ASSERT_EQ(run({"init", "--yes", "--bare"}).status, 0);
    if (is_root()) {
      if (!fs::exists(kRunuser)) GTEST_SKIP() << "no runuser to drop privileges with";
      if (as_reader({"--version"}).status != 0) GTEST_SKIP() << "the user nobody cannot run the built program";
    }
  }

  void TearDown() override {
    int status = 0;
    run_capture("chmod -R u+rwX " + project_.string() + " 2>/dev/null", &status);
  }

  RunResult run(const std::vector<std::string>& args) { return run_zorv(args, project_, home_.path()); }

  // Runs zorv as the reader: nobody under root, this user otherwise.
  RunResult as_reader(const std::vector<std::string>& args) {
    if (!is_root()) return run(args);
    std::vector<std::string> full = {"-u", "nobody", "--", "env", "HOME=" + home_.path().string(), ZORV_BINARY};
    full.insert(full.end(), args.begin(), args.end());
    return run_program(kRunuser, full, project_, home_.path());
  }

  // Makes the reader the project's owner, so that only modes stop it.
  void hand_over() {
    if (is_root()) shell("chown -R nobody: " + project_.string());
  }

  std::string head() const { return read_text(project_ / ".zorv/workspaces/main/HEAD"); }

  std::string seal(const std::string& summary) {
    RunResult r = run({"seal", "-s", summary});
    EXPECT_EQ(r.status, 0) << r.err;
    return head();
  }

  static constexpr const char* kRunuser = "/usr/sbin/runuser";
  TempDir dir_;
  TempDir home_;
  const fs::path project_ = dir_ / "proj";
};

// An agent whose key pair's secret cannot be read seals unsigned, and each
// way of making a seal says so in the seal itself.
TEST_F(Access, UnreadableSigningKeyIsNamedInEverySeal) {
  ASSERT_EQ(run({"agent", "register", "bot"}).status, 0);
  hand_over();
  fs::permissions(project_ / ".zorv/keys/bot.enc", fs::perms::none);
  const std::string warning = "SIGNING_KEY: failed to load signing key for agent 'bot': ";
  write_text(project_ / "a.txt", "two\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"seal", "-s", "edit", "--agent", "bot"},
                                               {"bridge", "import", "--agent", "bot"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = as_reader(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto sealed = Seal::parse(read_text(project_ / ".zorv/seals" / (head() + ".json")));
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_EQ(sealed->agent.id, "bot");
    EXPECT_FALSE(sealed->signature);
    ASSERT_EQ(sealed->warnings.size(), 1u) << sealed->summary;
    EXPECT_TRUE(sealed->warnings[0].starts_with(warning)) << sealed->warnings[0];
  }
}

TEST_F(Access, ReadingCommandsNeedNoWriteAccessUnlessTheSchemaMustMove) {
  write_text(project_ / "a.txt", "two\n");
  const std::string id = seal("two");
  shell("chmod -R a+rX,a-w " + (project_ / ".zorv").string());
  const std::string version = read_text(project_ / ".zorv/version.toml");

  for (const auto& args : reading_commands(id)) {
    RunResult r = as_reader(args);
    EXPECT_EQ(r.status, 0) << args[0] << ":\n" << r.err;
    EXPECT_FALSE(contains(r.err, "Permission denied")) << args[0] << ":\n" << r.err;
  }
  EXPECT_EQ(read_text(project_ / ".zorv/version.toml"), version);

  // An older schema must be migrated, which a reader cannot do: it says so.
  shell("chmod -R u+w " + (project_ / ".zorv").string());
  std::string older = version;
  const auto at = older.find("schema_version = 3");
  ASSERT_NE(at, std::string::npos) << older;
  older.replace(at, 18, "schema_version = 1");
  write_text(project_ / ".zorv/version.toml", older);
  shell("chmod -R a-w " + (project_ / ".zorv").string());
  RunResult refused = as_reader({"log"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.err, "this repo uses schema version 1 and must be migrated to 3 first, which needs "
                                    "write access to "))
      << refused.err;
  EXPECT_EQ(read_text(project_ / ".zorv/version.toml"), older);
}

// Every file and directory under .zorv/ with its content, but the context
// token, which each context run writes by design, and the open stamp in
// version.toml, which every open rewrites.
std::string state_dir_snapshot(const fs::path& state_dir) {
  std::vector<std::string> rows;
  for (const auto& entry : fs::recursive_directory_iterator(state_dir)) {
    const fs::path rel = fs::relative(entry.path(), state_dir);
    if (rel == ".context_token" || rel == "version.toml") continue;
    rows.push_back(rel.string() + (entry.is_regular_file() ? "=" + read_text(entry.path()) : "/"));
  }
  std::sort(rows.begin(), rows.end());
  std::string s;
  for (const auto& row : rows) s += row + "\n";
  return s;
}

// A reading command writes nothing else into .zorv/ once the caches it
// keeps hold what it read (state and diff used to take turns rewriting
// the stat cache's index mark).
TEST_F(Access, ReadingCommandsLeaveTheStateDirectoryAsTheyFoundIt) {
  write_text(project_ / "a.txt", "two\n");
  const std::string id = seal("two");
  for (const auto& args : reading_commands(id)) ASSERT_EQ(run(args).status, 0) << args[0];
  const std::string before = state_dir_snapshot(project_ / ".zorv");
  for (const auto& args : reading_commands(id)) {
    ASSERT_EQ(run(args).status, 0) << args[0];
    EXPECT_EQ(state_dir_snapshot(project_ / ".zorv"), before) << args[0];
  }
}

// On a full file system the stamp of an open cannot be written; the
// reading commands go on without it.
TEST_F(Access, ReadingCommandsWorkOnAFullDisk) {
  if (!is_root()) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir mount_point;
  if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point.path()};

  const fs::path full = mount_point / "proj";
  fs::create_directories(full);
  write_text(full / "a.txt", "one\n");
  ASSERT_TRUE(make_git_project(full));
  ASSERT_EQ(run_zorv({"init", "--yes", "--bare"}, full, home_.path()).status, 0);
  write_text(full / "a.txt", "two\n");
  ASSERT_EQ(run_zorv({"seal", "-s", "two"}, full, home_.path()).status, 0);
  const std::string id = read_text(full / ".zorv/workspaces/main/HEAD");
  int status = 0;
  run_capture("dd if=/dev/zero of=" + (mount_point / "filler").string() + " bs=64k 2>/dev/null", &status);
  ASSERT_NE(status, 0) << "the file system did not fill up";

  for (const auto& args : reading_commands(id)) {
    RunResult r = run_zorv(args, full, home_.path());
    EXPECT_EQ(r.status, 0) << args[0] << ":\n" << r.err;
    EXPECT_FALSE(contains(r.err, "No space left")) << args[0] << ":\n" << r.err;
  }
}

// A restore that would stop part way on a directory it may not write in
// is refused before its first write.
TEST_F(Access, RestoreRefusedByAReadOnlyDirectoryChangesNothing) {
  const std::string first = head();
  write_text(project_ / "a.txt", "two\n");
  write_text(project_ / "ro/in.txt", "two\n");
  const std::string second = seal("two");
  ASSERT_NE(first, second);
  hand_over();
  fs::permissions(project_ / "ro", fs::perms(0555));

  RunResult refused = as_reader({"restore", first, "--force"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.err, "cannot write 'ro/in.txt': directory 'ro' is not writable (Permission denied); "
                                    "no file was changed"))
      << refused.err;
  EXPECT_EQ(read_text(project_ / "a.txt"), "two\n");
  EXPECT_EQ(read_text(project_ / "ro/in.txt"), "two\n");
  EXPECT_EQ(head(), second);

  fs::permissions(project_ / "ro", fs::perms(0755));
  RunResult restored = as_reader({"restore", first, "--force"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(read_text(project_ / "a.txt"), "one\n");
  EXPECT_EQ(read_text(project_ / "ro/in.txt"), "one\n");
  EXPECT_EQ(head(), first);
}

// A changed file that cannot be read and a directory that cannot be
// listed are unknown, not clean: each is named in a warning, and neither
// is reported modified or deleted.
TEST_F(Access, UnreadableChangesAreNamedNotCalledClean) {
  write_text(project_ / "a.txt", "changed\n");
  hand_over();
  fs::permissions(project_ / "a.txt", fs::perms::none);
  fs::permissions(project_ / "ro", fs::perms::none);

  RunResult state = as_reader({"state"});
  EXPECT_EQ(state.status, 0) << state.err;
  EXPECT_TRUE(contains(state.err, "warning: skipped 'a.txt': the file cannot be read (Permission denied)\n"))
      << state.err;
  EXPECT_TRUE(contains(state.err, "warning: skipped 'ro/': the directory cannot be listed (Permission denied)\n"))
      << state.err;
  EXPECT_FALSE(contains(state.out, "working directory clean")) << state.out;
  EXPECT_TRUE(contains(state.out, "nothing to seal — but 2 path(s) could not be examined")) << state.out;

  auto json = json::parse(as_reader({"state", "--format", "json"}).out);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->get("changes")->items.size(), 0u);

  // A seal finds nothing it can take, and says what it could not look at.
  RunResult sealed = as_reader({"seal", "-s", "unreadable"});
  EXPECT_EQ(sealed.status, 1);
  EXPECT_TRUE(contains(sealed.err, "warning: skipped 'a.txt': the file cannot be read (Permission denied)\n"))
      << sealed.err;
}

}  // namespace
}  // namespace zorv::testing
