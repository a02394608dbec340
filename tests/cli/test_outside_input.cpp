// End-to-end: what comes from outside (a copied state directory, names a
// caller chose) writes nowhere it must not and fails saying what to do,
// leaving the state directory as it was.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/repo.hpp"
#include "core/store/hash.hpp"
#include "core/store/object.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class OutsideInput : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(proj_ / "a.txt", "a\n");
    ASSERT_TRUE(make_git_project(proj_.path()));
    ASSERT_EQ(run({"init", "--yes"}).status, 0);
  }
  RunResult run(const std::vector<std::string>& args) { return run_zorv(args, proj_.path(), home_.path()); }
  // run() with 1 GiB of address space: a file of that size read
  // whole fails the program.
  RunResult run_limited(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"-c", "ulimit -v 1048576 && exec \"$0\" \"$@\"", ZORV_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program("/bin/sh", argv, proj_.path(), home_.path());
  }

  TempDir home_;
  TempDir proj_;
  TempDir outside_;
};

// The logs zorv appends to are opened without following a link, so one
// planted in the state directory (a copied project, say) leaves the file
// it names alone; the commands still do their work.
TEST_F(OutsideInput, AppendedLogsAreNeverWrittenThroughALink) {
  const fs::path target = outside_ / "target";
  write_text(target, "precious\n");
  const fs::path events = proj_ / ".zorv/security/events.jsonl";
  fs::create_directories(events.parent_path());
  fs::remove(events);
  fs::create_symlink(target, events);

  ASSERT_EQ(run({"spec", "add", "--id", "s", "--title", "S"}).status, 0);
  write_text(proj_ / "a.txt", "b\n");
  const RunResult sealed = run({"seal", "-s", "b", "--spec", "s"});
  EXPECT_EQ(sealed.status, 0) << sealed.err;
  run({"converge-all", "--dry-run"});
  run({"security", "events"});
  EXPECT_EQ(read_text(target), "precious\n");
  EXPECT_TRUE(fs::is_symlink(events));
}

// The same for the files written in place or holding keys: a link planted
// for one leaves the file it names as it was.
TEST_F(OutsideInput, FilesWrittenInPlaceAreNeverWrittenThroughALink) {
  const fs::path remote = outside_ / "remote";
  ASSERT_EQ(run({"remote", "init", remote.string()}).status, 0);
  struct Case {
    std::string file;  // below .zorv
    std::string content;  // what the file it names holds, readable as the file
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"config.json", "{\"remotes\": {}}", {"remote", "add", "origin", remote.string()}},
      {"sync.json", "{}", {"push"}},
      {"keys/bob.enc", "precious\n", {"agent", "register", "bob"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path target = outside_ / ("target-" + std::to_string(&c - cases.data()));
    write_text(target, c.content);
    const fs::path planted = proj_ / ".zorv" / c.file;
    fs::create_directories(planted.parent_path());
    fs::remove(planted);
    fs::create_symlink(target, planted);
    run(c.args);
    EXPECT_EQ(read_text(target), c.content);
    EXPECT_TRUE(fs::is_symlink(planted));
    fs::remove(planted);
    if (c.file == "config.json") {
      ASSERT_EQ(run(c.args).status, 0);  // the remote the push below needs
    }
  }
}

// A signed seal altered afterwards keeps a signature that verifies over
// its old content hash; a pull must not take it as the signer's work.
TEST_F(OutsideInput, PullRefusesASealAlteredAfterItWasSealed) {
  const fs::path remote = outside_ / "remote";
  ASSERT_EQ(run({"remote", "init", remote.string()}).status, 0);
  ASSERT_EQ(run({"remote", "add", "origin", remote.string()}).status, 0);
  ASSERT_EQ(run({"push"}).status, 0);
  TempDir clone_parent;
  const fs::path clone = clone_parent / "clone";
  fs::copy(proj_.path(), clone, fs::copy_options::recursive);
  write_text(proj_ / "a.txt", "sealed\n");
  ASSERT_EQ(run({"seal", "-s", "real work"}).status, 0);
  ASSERT_EQ(run({"push"}).status, 0);

  const std::string head = read_text(remote / "HEAD");
  const fs::path file = remote / "seals" / (head.substr(0, 64) + ".json");
  std::string text = read_text(file);
  const std::size_t at = text.find("real work");
  ASSERT_NE(at, std::string::npos) << text;
  write_text(file, text.replace(at, 9, "fake work"));

  const auto before = files_below(clone / ".zorv");
  const RunResult pulled = run_zorv({"pull"}, clone, home_.path());
  EXPECT_EQ(pulled.status, 1) << pulled.out;
  EXPECT_TRUE(contains(pulled.err, "was altered after it was sealed")) << pulled.err;
  EXPECT_TRUE(contains(pulled.err, "nothing was pulled")) << pulled.err;
  EXPECT_EQ(files_below(clone / ".zorv"), before);
  EXPECT_EQ(read_text(clone / "a.txt"), "a\n");

  // Put back as it was sealed, the same seal comes in.
  write_text(file, text.replace(at, 9, "real work"));
  const RunResult again = run_zorv({"pull"}, clone, home_.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_text(clone / "a.txt"), "sealed\n");
}

// A record in a remote larger than any zorv writes is refused by name
// before it is read into memory, and the pull takes nothing. The files are
// sparse (nothing of them is on disk), and the program runs with less
// address space than one of them needs, so reading one whole would fail.
TEST_F(OutsideInput, RemoteRecordsLargerThanAnyRealOneAreRefusedUnread) {
  const fs::path remote = outside_ / "remote";
  ASSERT_EQ(run({"remote", "init", remote.string()}).status, 0);
  ASSERT_EQ(run({"remote", "add", "origin", remote.string()}).status, 0);
  ASSERT_EQ(run({"push"}).status, 0);
  const std::string head = read_text(remote / "HEAD");
  const auto limited = [&](const std::vector<std::string>& args) { return run_limited(args); };
  const auto plant = [](const fs::path& file, std::uintmax_t size) {
    if (!fs::exists(file)) write_text(file, "");
    fs::resize_file(file, size);
  };
  struct Case {
    fs::path file;
    std::uintmax_t size;
    std::string says;
  };
  const std::vector<Case> cases = {
      {remote / "seals" / (std::string(64, 'a') + ".json"), (1ull << 30) + 1, "larger than any seal record"},
      {remote / "specs" / "spec-huge.json", (64ull << 20) + 1, "larger than any spec record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    plant(c.file, c.size);
    const auto before = files_below(proj_ / ".zorv");
    const RunResult pulled = limited({"pull"});
    EXPECT_EQ(pulled.status, 1) << pulled.out << pulled.err;
    EXPECT_TRUE(contains(pulled.err, c.says)) << pulled.err;
    EXPECT_TRUE(contains(pulled.err, c.file.filename().string())) << pulled.err;
    EXPECT_EQ(files_below(proj_ / ".zorv"), before);
    // The status of the remote reads no more of it either.
    EXPECT_EQ(limited({"remote", "status"}).status, 0);
    fs::remove(c.file);
  }
  // A HEAD file too large to be one reads as unreadable, which is no head:
  // not read on for a seal id.
  plant(remote / "HEAD", 4097);
  const RunResult no_head = limited({"pull"});
  EXPECT_EQ(no_head.status, 0) << no_head.err;
  EXPECT_FALSE(contains(no_head.err, "does not hold a seal id")) << no_head.err;
  EXPECT_EQ(limited({"remote", "status"}).status, 0);
  write_text(remote / "HEAD", head);
  // A push replaces a huge file in place of one of its seals without
  // reading it.
  const fs::path pushed = remote / "seals" / (head.substr(0, 64) + ".json");
  const std::string sealed = read_text(pushed);
  plant(pushed, (1ull << 30) + 1);
  const RunResult push = limited({"push"});
  EXPECT_EQ(push.status, 0) << push.err;
  EXPECT_EQ(read_text(pushed), sealed);
  EXPECT_EQ(limited({"pull"}).status, 0);
}

// Work-tree files a checkout can bring in as links: an ignore file linked
// to an endless device reads as unreadable (the default rules), not read
// without end; a task does not rewrite a .gitignore leading out of the
// project, which would copy the file it leads to into the project.
TEST_F(OutsideInput, LinkedProjectFilesAreNotReadWithoutEndNorCopiedIn) {
  fs::remove(proj_ / ".zorvignore");
  fs::create_symlink("/dev/zero", proj_ / ".zorvignore");
  const RunResult state = run_limited({"state"});
  EXPECT_EQ(state.status, 0) << state.err;

  write_text(outside_ / "private.txt", "not the project's\n");
  fs::remove(proj_ / ".gitignore");
  fs::create_symlink(outside_ / "private.txt", proj_ / ".gitignore");
  const auto specs_before = files_below(proj_ / ".zorv/specs");
  const RunResult task = run({"task", "do a thing"});
  EXPECT_EQ(task.status, 1) << task.out;
  EXPECT_TRUE(contains(task.err, "outside the project")) << task.err;
  EXPECT_TRUE(fs::is_symlink(proj_ / ".gitignore"));
  EXPECT_EQ(read_text(outside_ / "private.txt"), "not the project's\n");
  EXPECT_EQ(files_below(proj_ / ".zorv/specs"), specs_before);
}

// A copied or checked-out state directory can hold links in place of its
// records: one to an endless device is refused by name, never read on.
TEST_F(OutsideInput, RecordsLinkedToADeviceAreRefusedUnread) {
  ASSERT_EQ(run({"spec", "add", "--id", "spec-one", "--title", "One"}).status, 0);
  ASSERT_EQ(run({"workspace", "create", "feat"}).status, 0);
  const std::string head = read_text(proj_ / ".zorv/workspaces/main/HEAD");
  ASSERT_EQ(head.size(), 64u);
  struct Case {
    fs::path record;
    std::vector<std::string> command;
  };
  const std::vector<Case> cases = {
      {proj_ / ".zorv/seals" / (head + ".json"), {"log"}},
      {proj_ / ".zorv/seals" / (head + ".json"), {"show", head}},
      {proj_ / ".zorv/specs/spec-one.json", {"spec", "show", "spec-one"}},
      {proj_ / ".zorv/workspaces/main/HEAD", {"log"}},
      {proj_ / ".zorv/workspaces/main/index.json", {"state"}},
      {proj_ / ".zorv/workspaces/feat/config.toml", {"workspace", "delete", "feat", "--force"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.front());
    const fs::path kept = outside_ / "kept.json";
    fs::copy_file(c.record, kept, fs::copy_options::overwrite_existing);
    fs::remove(c.record);
    fs::create_symlink("/dev/zero", c.record);
    const RunResult r = run_limited(c.command);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "is a symbolic link")) << r.err;
    fs::remove(c.record);
    fs::copy_file(kept, c.record);
    EXPECT_EQ(run(c.command).status, 0) << run(c.command).err;
  }
}

// A checkout can carry links inside the state directory too: one of its
// directories, or a workspace's, leading out of the project would have
// seals, keys, heads or conflict records written there. The project is
// not opened until the link is gone.
TEST_F(OutsideInput, LinksInTheStateDirectoryOutOfTheProjectAreRefused) {
  ASSERT_EQ(run({"workspace", "create", "feat"}).status, 0);
  for (const std::string part : {"seals", "keys", "conflicts", "workspaces/main/heads", "workspaces/feat"}) {
    SCOPED_TRACE(part);
    const fs::path inside = proj_ / ".zorv" / part;
    const fs::path elsewhere = outside_ / "moved";
    fs::create_directories(inside);
    fs::rename(inside, elsewhere);
    fs::create_directory_symlink(elsewhere, inside);
    const auto before = files_below(elsewhere);
    write_text(proj_ / "a.txt", part + "\n");
    const RunResult r = run({"seal", "-s", "through " + part});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.err, "is a symbolic link")) << r.err;
    EXPECT_EQ(files_below(elsewhere), before);
    fs::remove(inside);
    fs::rename(elsewhere, inside);
    EXPECT_EQ(run({"status"}).status, 0);
  }

  // A file linked out is refused the same way (a rewrite would follow it);
  // one linked to a character device keeps nothing and is left to the
  // readers, which take only regular files.
  const fs::path config = proj_ / ".zorv/config.toml";
  const fs::path kept = outside_ / "config.toml";
  fs::rename(config, kept);
  fs::create_symlink(kept, config);
  const std::string before = read_text(kept);
  const RunResult init = run({"init", "--yes"});
  EXPECT_EQ(init.status, 1) << init.out;
  EXPECT_TRUE(contains(init.err, "is a symbolic link")) << init.err;
  EXPECT_EQ(read_text(kept), before);
  fs::remove(config);
  fs::rename(kept, config);
  fs::create_symlink("/dev/null", proj_ / ".zorv/quiet.log");
  EXPECT_EQ(run({"status"}).status, 0);
}

// A remote is never a project's own state, whichever way its path got into
// the configuration (added by hand, or written into a copied one): a push
// there would write seals and specs into that project.
TEST_F(OutsideInput, APushNeverWritesIntoAProjectsState) {
  const fs::path other = outside_ / "other";
  fs::create_directories(other);
  ASSERT_EQ(run_zorv({"init", "--yes", "--no-git"}, other, home_.path()).status, 0);
  ASSERT_EQ(run({"spec", "add", "--id", "s", "--title", "S"}).status, 0);
  write_text(proj_ / "a.txt", "spec work\n");
  ASSERT_EQ(run({"seal", "-s", "work", "--spec", "s"}).status, 0);
  const auto before = files_below(other / ".zorv");
  for (const fs::path& target : {other / ".zorv", proj_ / ".zorv"}) {
    SCOPED_TRACE(target.string());
    write_text(proj_ / ".zorv/config.json",
               "{\"remotes\": {\"origin\": {\"path\": \"" + target.string() + "\"}}}");
    const RunResult r = run({"push"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.err, "lies inside the zorv project")) << r.err;
  }
  EXPECT_EQ(files_below(other / ".zorv"), before);
}

// The rest of the state directory is read the same way: the collector's
// and convergence's state files, configuration, agent records, keys and
// objects linked to an endless device are refused or passed over, never
// read on; a cache larger than any zorv writes is passed over and rebuilt.
TEST_F(OutsideInput, StateFilesLinkedToADeviceOrHugeAreNotReadWithoutEnd) {
  ASSERT_EQ(run({"spec", "add", "--id", "s", "--title", "S"}).status, 0);
  write_text(proj_ / "a.txt", "spec work\n");
  ASSERT_EQ(run({"seal", "-s", "work", "--spec", "s"}).status, 0);
  ASSERT_EQ(run({"agent", "register", "helper"}).status, 0);
  write_text(proj_ / ".zorv/convergence_state.json", "{}");
  write_text(proj_ / ".zorv/gc/config.json", "{}");
  const std::string object = Repository::open(proj_.path())->objects().object_path(
      hash_bytes("spec work\n")).lexically_relative(proj_.path() / ".zorv").string();
  struct Case {
    std::string file;  // below .zorv
    std::vector<std::string> command;
  };
  const std::vector<Case> cases = {
      {"convergence_state.json", {"gc", "run", "--yes"}},
      {"gc/config.json", {"gc", "status"}},
      {"config.toml", {"status"}},
      {"agents/helper.json", {"agent", "show", "helper"}},
      {"keys/.master", {"seal", "-s", "more"}},
      {"keys/helper.pub", {"verify"}},
      {object, {"verify"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = proj_ / ".zorv" / c.file;
    ASSERT_TRUE(fs::exists(file));
    const fs::path kept = outside_ / "kept";
    fs::copy_file(file, kept, fs::copy_options::overwrite_existing);
    fs::remove(file);
    fs::create_symlink("/dev/zero", file);
    write_text(proj_ / "a.txt", "changed " + c.file + "\n");
    const RunResult r = run_limited(c.command);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
    EXPECT_FALSE(contains(r.err, "bad_alloc")) << r.err;
    fs::remove(file);
    fs::copy_file(kept, file);
  }

  for (const std::string cache : {"history-cache", "signature-cache", "workspaces/main/stat-cache"}) {
    SCOPED_TRACE(cache);
    const fs::path file = proj_ / ".zorv" / cache;
    fs::remove(file);
    write_text(file, "");
    fs::resize_file(file, (1ull << 30) + 1);  // sparse: no disk used
    for (const std::vector<std::string>& command : {std::vector<std::string>{"log"}, {"state"}, {"status"}}) {
      const RunResult r = run_limited(command);
      EXPECT_EQ(r.status, 0) << command.front() << ": " << r.err;
    }
  }
}

// Whoever can write a remote directory may not choose where a push writes
// or a pull reads: a link in place of one of the remote's own parts, or of
// an object fan-out directory, refuses the exchange, and the place it
// leads to stays as it was.
TEST_F(OutsideInput, ARemoteIsNeverWrittenOrReadThroughALinkInIt) {
  ASSERT_EQ(run({"spec", "add", "--id", "s", "--title", "S"}).status, 0);
  write_text(proj_ / "a.txt", "spec work\n");
  ASSERT_EQ(run({"seal", "-s", "work", "--spec", "s"}).status, 0);
  struct Case {
    std::string part;  // relative to the remote
    bool directory;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"specs", true, "specs is a symbolic link, not a plain directory"},
      {"heads", true, "heads is a symbolic link, not a plain directory"},
      {"seals", true, "seals is a symbolic link, not a plain directory"},
      {"HEAD", false, "HEAD is a symbolic link, not a plain file"},
      {"remote.lock", false, "remote.lock: Too many levels of symbolic links"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    const fs::path remote = outside_ / ("remote" + std::to_string(++n));
    ASSERT_EQ(run({"remote", "init", remote.string()}).status, 0);
    ASSERT_EQ(run({"remote", "add", "r" + std::to_string(n), remote.string()}).status, 0);
    const fs::path elsewhere = outside_ / ("elsewhere" + std::to_string(n));
    fs::create_directories(elsewhere);
    write_text(elsewhere / "kept", "kept\n");
    fs::remove_all(remote / c.part);
    fs::create_symlink(c.directory ? elsewhere : elsewhere / "kept", remote / c.part);
    const auto before = files_below(elsewhere);
    const auto state_before = files_below(proj_ / ".zorv");
    for (const char* verb : {"push", "pull"}) {
      const RunResult r = run({verb, "--remote", "r" + std::to_string(n)});
      EXPECT_EQ(r.status, 1) << verb << ": " << r.out;
      EXPECT_TRUE(contains(r.err, c.says)) << verb << ": " << r.err;
    }
    EXPECT_EQ(files_below(elsewhere), before);
    EXPECT_EQ(files_below(proj_ / ".zorv"), state_before);
  }

  // A FIFO in place of the lock file fails the exchange instead of holding
  // it up for a reader that never comes.
  const fs::path piped = outside_ / "piped";
  ASSERT_EQ(run({"remote", "init", piped.string()}).status, 0);
  ASSERT_EQ(run({"remote", "add", "piped", piped.string()}).status, 0);
  fs::remove(piped / "remote.lock");
  ASSERT_EQ(::mkfifo((piped / "remote.lock").c_str(), 0600), 0);
  const RunResult blocked = run({"push", "--remote", "piped"});
  EXPECT_EQ(blocked.status, 1) << blocked.out;
  EXPECT_TRUE(contains(blocked.err, "remote.lock")) << blocked.err;

  // Every fan-out directory the push needs is a link: no object goes
  // through one.
  const fs::path remote = outside_ / "fanned";
  ASSERT_EQ(run({"remote", "init", remote.string()}).status, 0);
  ASSERT_EQ(run({"remote", "add", "fanned", remote.string()}).status, 0);
  const fs::path elsewhere = outside_ / "fan-target";
  fs::create_directories(elsewhere);
  const char* hex = "0123456789abcdef";
  for (int i = 0; i < 256; ++i) {
    fs::create_directory_symlink(elsewhere, remote / "objects" / std::string{hex[i / 16], hex[i % 16]});
  }
  const RunResult pushed = run({"push", "--remote", "fanned"});
  EXPECT_EQ(pushed.status, 1) << pushed.out;
  EXPECT_TRUE(contains(pushed.err, "is a symbolic link, not a directory: no object is written through it"))
      << pushed.err;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(read_text(remote / "HEAD"), "");
}

TEST_F(OutsideInput, OverlongNamesAreRefusedNamingTheLimit) {
  const std::string name(300, 'a');
  const auto before = files_below(proj_ / ".zorv");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"spec", "add", "--id", name, "--title", "x"}, "spec id is 300 bytes long; at most 200"},
      {{"task", "--id", name, "x"}, "at most 200"},
      {{"workspace", "create", name}, "workspace name is 300 bytes long; at most 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_FALSE(contains(r.err, "File name too long")) << r.err;
    EXPECT_EQ(files_below(proj_ / ".zorv"), before);
  }
  // At the limit the name is taken.
  EXPECT_EQ(run({"spec", "add", "--id", std::string(200, 'b'), "--title", "x"}).status, 0);
}

}  // namespace
}  // namespace zorv::testing
